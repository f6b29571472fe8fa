#!/usr/bin/env python3
"""Checks the includes of the tree against the layers of cmake/layers.txt.

Every quoted include must name its header by its path from the top of the tree (engine/core/object/...,
platform/..., libs/..., tests/...) and that header must exist. A unit of a layer may include headers of its
own layer and of the layers below it, never of a layer above. Tests and benchmarks may include any layer.
Prints every offending line and exits 1 when there is one."""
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
            theirs = folder_layer.get(os.path.dirname(target))
            if own is None or theirs is None:
                continue
            if theirs not in reachable(own):
                problems.append(f"{where}: layer {own} must not include layer {theirs} (see cmake/layers.txt)")

for p in problems:
    print(p)
if problems:
    print(f"check-layers: {len(problems)} problem(s)", file=sys.stderr)
    sys.exit(1)
print(f"check-layers: {len(sources)} files, includes follow the layers")
