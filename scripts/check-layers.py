#!/usr/bin/env python3
"""Checks the includes of the tree against the layers of cmake/layers.txt.

Every quoted include must name its header by its path from the top of the tree (engine/object/...,
platform/..., libs/..., tests/...) and that header must exist. A unit of a layer may include headers of its
own layer and of the layers below it, never of a layer above. Tests and benchmarks may include any layer.
Units (a header with its sources of the same name) outside the tests and benchmarks must not include each
other in a circle, directly or through others. Prints every offending line and exits 1 when there is one."""
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.chdir(root)

layers = {}  # name -> (below, folders)
for line in open("cmake/layers.txt", encoding="utf-8"):
    if not re.match(r"[a-z]", line):
        continue
    name, below, *folders = line.split()
    layers[name] = ([] if below == "-" else below.split(","), folders)

folder_layer = {f: name for name, (_, folders) in layers.items() for f in folders}
reach = {}


def reachable(name):
    if name not in reach:
        seen = {name}
        for b in layers[name][0]:
            seen |= reachable(b)
        reach[name] = seen
    return reach[name]


for name, (below, _) in layers.items():
    for b in below:
        if b not in layers:
            sys.exit(f"cmake/layers.txt: {name} names an unknown layer {b}")

files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard"], capture_output=True, text=True,
                       check=True).stdout.split()
sources = [f for f in files if re.search(r"\.(h|hpp|c|cpp|inc)$", f) and os.path.exists(f)]
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
problems = []
uses = {}  # unit -> the units whose headers it includes
for f in sources:
    own = folder_layer.get(os.path.dirname(f))
    if own is None and not f.startswith(("tests/", "bench/")):
        problems.append(f"{f}: the folder is in no layer of cmake/layers.txt")
        continue
    with open(f, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            m = include.match(line)
            if not m:
                continue
            target = m.group(1)
            where = f"{f}:{number}: #include \"{target}\""
            if not os.path.isfile(target):
                problems.append(f"{where}: name the header by its path from the top of the tree")
                continue
            if own is not None:
                unit, used = os.path.splitext(f)[0], os.path.splitext(target)[0]
                if used != unit:
                    uses.setdefault(unit, set()).add(used)
            theirs = folder_layer.get(os.path.dirname(target))
            if own is None or theirs is None:
                continue
            if theirs not in reachable(own):
                problems.append(f"{where}: layer {own} must not include layer {theirs} (see cmake/layers.txt)")



def circles(graph):
    """The strongly connected groups of more than one unit (Tarjan's algorithm, with a stack of its own)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


for group in circles(uses):
    problems.append("units include each other in a circle: " + " -> ".join(group))

for p in problems:
    print(p)
if problems:
    print(f"check-layers: {len(problems)} problem(s)", file=sys.stderr)
    sys.exit(1)
print(f"check-layers: {len(sources)} files, includes follow the layers")
