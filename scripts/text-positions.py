#!/usr/bin/env python3
"""How near our word boxes lie to pdftotext's.

  text-positions.py OURS FILE_OR_FOLDER... [--pages first,middle,last] [--tolerance 2] [--worst 15] [--jobs 2]

OURS is a command template with {pdf}, {page} and {out} that writes the page's words as CSV lines
("font",extra,size,x1,y1,x2,y2,x3,y3,x4,y4,"text"; one word a line, in points from the top-left corner of
the page as it is shown), for this project:
  'build/release/bench/bench_text_call {pdf} {page} {out} 4'
Each page is also taken by `pdftotext -raw -bbox -cropbox` (its words in the content's order, as ours).
Our rows that touch on one line (a word and its punctuation in another font) are one word, as they are
for pdftotext. The words of both sides are matched in order (the longest common subsequence of their
texts, lower case, without the punctuation at their ends), and a matched word is within when all four
edges of its box lie within the tolerance of pdftotext's. Prints the share of matched words within and
the pages with the most words off, each with its farthest word.
Python 3 standard library only.
"""

import argparse
import concurrent.futures
import html
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

STRIP = ".,;:!?\"'()[]{}<>-"
WORD_RE = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')
CSV_RE = re.compile(r'^"(?:[^"\\]|\\.)*",[^,]*,[-\d.]+,((?:[-\d.]+,){8})"(.*)"$')


def key(text):
    return text.lower().strip(STRIP)


def page_count(pdf):
    try:
        out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, errors="replace", timeout=30).stdout
    except subprocess.TimeoutExpired:
        return 0
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    return int(m.group(1)) if m else 0


def pages_of(pdf, which):
    n = page_count(pdf)
    pick = {"first": 1, "middle": (n + 1) // 2, "last": n}
    chosen = {pick[w] if w in pick else int(w) for w in which if w in pick or w.isdigit()}
    return sorted(chosen & set(range(1, n + 1)))


def reader_words(pdf, page):
    try:
        out = subprocess.run(["pdftotext", "-raw", "-bbox", "-cropbox", "-f", str(page), "-l", str(page), pdf, "-"],
                             capture_output=True, text=True, errors="replace", timeout=60).stdout
    except subprocess.TimeoutExpired:
        return None
    words = []
    for m in WORD_RE.finditer(out):
        text = html.unescape(m.group(5))
        if key(text):
            words.append((key(text), tuple(float(m.group(i)) for i in range(1, 5))))
    return words


def our_words(template, pdf, page, folder):
    out = os.path.join(folder, "ours.csv")
    cmd = template.format(pdf=shlex.quote(pdf), page=page, out=shlex.quote(out))
    try:
        if subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=60).returncode != 0:
            return None
        data = open(out, "rb").read().decode("cp1252", "replace")
    except (subprocess.TimeoutExpired, OSError):
        return None
    rows = []
    for line in data.split("\r\n"):
        m = CSV_RE.match(line)
        if not m:
            continue
        v = [float(t) for t in m.group(1).rstrip(",").split(",")]
        xs, ys = v[0::2], v[1::2]
        text = m.group(2).replace('\\"', '"')
        box = [min(xs), min(ys), max(xs), max(ys)]
        # The pieces of one word in other fonts or colours (a word and the punctuation after it) are rows
        # of their own that touch on one line: one word for pdftotext, and so here.
        if rows and " " not in text and " " not in rows[-1][0]:
            last = rows[-1][1]
            height = min(last[3] - last[1], box[3] - box[1])
            if height > 0 and abs(last[3] - box[3]) < height / 2 and -0.2 * height <= box[0] - last[2] <= 0.1 * height:
                rows[-1] = (rows[-1][0] + text, [last[0], min(last[1], box[1]), max(last[2], box[2]),
                                                  max(last[3], box[3])])
                continue
        rows.append((text, box))
    words = []
    for text, box in rows:
        # A word of ours may hold what pdftotext splits at a character it lacks: only whole words count.
        for part in text.split():
            if key(part):
                words.append((key(part), tuple(box)))
    return words


def matched_pairs(a, b):
    """The pairs of the longest common subsequence of two word lists (by text)."""
    n, m = len(a), len(b)
    if not n or not m:
        return []
    # Rows of lengths from the end; memory n x m bytes-ish is fine for a page.
    nxt = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n - 1, -1, -1):
        row, below = nxt[i], nxt[i + 1]
        ai = a[i][0]
        for j in range(m - 1, -1, -1):
            row[j] = below[j + 1] + 1 if ai == b[j][0] else max(below[j], row[j + 1])
    pairs, i, j = [], 0, 0
    while i < n and j < m:
        if a[i][0] == b[j][0]:
            pairs.append((a[i], b[j]))
            i += 1
            j += 1
        elif nxt[i + 1][j] >= nxt[i][j + 1]:
            i += 1
        else:
            j += 1
    return pairs


def measure(args):
    template, pdf, page, tolerance = args
    folder = tempfile.mkdtemp(prefix="text-positions-")
    try:
        ours = our_words(template, pdf, page, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    theirs = reader_words(pdf, page)
    if ours is None or theirs is None:
        return pdf, page, None
    pairs = matched_pairs(theirs, ours)
    within, worst, worst_off = 0, "", -1.0
    for (text, r), (_, o) in pairs:
        off = max(abs(r[k] - o[k]) for k in range(4))
        if off <= tolerance:
            within += 1
        if off > worst_off:
            worst_off = off
            worst = f"{text} pdftotext {r[0]:.1f},{r[1]:.1f},{r[2]:.1f},{r[3]:.1f} ours {o[0]:.1f},{o[1]:.1f},{o[2]:.1f},{o[3]:.1f}"
    return pdf, page, (len(theirs), len(pairs), within, worst_off, worst)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("ours")
    ap.add_argument("inputs", nargs="+")
    ap.add_argument("--pages", default="first,middle,last")
    ap.add_argument("--tolerance", type=float, default=2.0)
    ap.add_argument("--worst", type=int, default=15)
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    files = []
    for item in a.inputs:
        if os.path.isdir(item):
            for root, _, names in os.walk(item):
                files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
        else:
            files.append(item)
    which = a.pages.split(",")
    jobs = [(a.ours, f, p, a.tolerance) for f in sorted(files) for p in pages_of(f, which)]
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for r in pool.map(measure, jobs):
            results.append(r)
    words = matched = within = 0
    failed = 0
    rows = []
    for pdf, page, r in results:
        if r is None:
            failed += 1
            continue
        words += r[0]
        matched += r[1]
        within += r[2]
        if r[1]:
            rows.append((r[1] - r[2], r[3], pdf, page, r))
    print(f"{len(results)} pages, {failed} not taken by one side; pdftotext words {words}, matched {matched} "
          f"({matched / max(words, 1):.1%})")
    print(f"matched words within {a.tolerance:g} pt on all edges: {within} ({within / max(matched, 1):.1%})")
    rows.sort(key=lambda t: (-t[0], -t[1]))
    print("pages with the most words off (off, matched, worst distance, worst word):")
    for off, dist, pdf, page, r in rows[: a.worst]:
        if off == 0:
            break
        print(f"  {off:5d} {r[1]:5d} {dist:8.1f}  {pdf} p{page}: {r[4]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
