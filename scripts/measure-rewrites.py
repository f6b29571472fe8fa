#!/usr/bin/env python3
"""What the rewrites keep: every PDF file under the given folders is rewritten by the engine (a full save,
a direct-access copy, an encrypted copy; bench/call/rewrite_call.cpp) and what the readers find in the
input is looked for in the output: the page count (pdfinfo, else qpdf), the text of the first ten pages
(pdftotext) and a 36 dpi drawing of the first page (pdftoppm). A rewrite either keeps all of it or fails
the call; anything else is a loss.

Usage: scripts/measure-rewrites.py --call build/release/bin/bench_rewrite_call [--jobs 4] [--timeout 60]
       [--rewrites save,da,encrypt] [--list out.tsv] FOLDER...
Prints the counts per rewrite (files, ok, failed-call, lost, timeout) and the files that lost something.
Files the readers themselves cannot read (no page count) are counted apart: nothing is asked of them.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(args, timeout, capture=True):
    try:
        p = subprocess.run(args, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        return p.returncode, p.stdout if capture else b""
    except subprocess.TimeoutExpired:
        return None, b""


def page_count(path, timeout):
    code, out = run(["pdfinfo", path], timeout)
    if code == 0:
        m = re.search(rb"^Pages:\s+(\d+)", out, re.M)
        if m:
            return int(m.group(1))
    code, out = run(["qpdf", "--show-npages", path], timeout)
    if code in (0, 3) and out.strip().isdigit():
        return int(out.strip())
    return None


def words(path, timeout):
    code, out = run(["pdftotext", "-q", "-f", "1", "-l", "10", path, "-"], timeout)
    if code != 0:
        return None
    counts = {}
    for w in out.split():
        counts[w] = counts.get(w, 0) + 1
    return counts


def drawing(path, folder, name, timeout):
    """The first page at 36 dpi as (width, height, RGB bytes); None when pdftoppm draws nothing."""
    prefix = os.path.join(folder, name)
    code, _ = run(["pdftoppm", "-q", "-r", "36", "-f", "1", "-l", "1", "-singlefile", path, prefix], timeout,
                  capture=False)
    image = prefix + ".ppm"
    if code != 0 or not os.path.exists(image):
        return None
    with open(image, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        return None
    return int(m.group(1)), int(m.group(2)), data[m.end():]


def lost_drawing(a, b):
    """True when drawing b misses what a holds: another size, or a normalised RMSE above 0.05. A blank
    drawing (white only, as a page of no size gives) holds nothing to miss."""
    if a is None or a[2].count(255) == len(a[2]):
        return False
    if b is None or a[0] != b[0] or a[1] != b[1]:
        return True
    pa, pb = a[2], b[2]
    if pa == pb:
        return False
    total = 0
    for x, y in zip(pa, pb):
        d = x - y
        total += d * d
    rmse = (total / max(len(pa), 1)) ** 0.5 / 255.0
    return rmse > 0.05


def facts(path, folder, name, timeout):
    return page_count(path, timeout), words(path, timeout), drawing(path, folder, name, timeout)


def measure(args, path):
    results = []
    folder = tempfile.mkdtemp(prefix="kavrel-rewrite-")
    try:
        pages, text, picture = facts(path, folder, "in", args.timeout)
        if pages is None:
            return path, None
        for rewrite in args.rewrites:
            output = os.path.join(folder, rewrite + ".pdf")
            code, _ = run([args.call, rewrite, path, output], args.timeout, capture=False)
            if code is None:
                results.append((rewrite, "timeout", ""))
                continue
            if code != 0:
                results.append((rewrite, "failed-call", ""))
                continue
            out_pages, out_text, out_picture = facts(output, folder, "out-" + rewrite, args.timeout)
            lost = []
            if out_pages != pages:
                lost.append("pages %s->%s" % (pages, out_pages))
            if text is not None:
                if out_text is None:
                    lost.append("text unreadable")
                else:
                    missing = sum(max(n - out_text.get(w, 0), 0) for w, n in text.items())
                    if missing:
                        lost.append("%d words" % missing)
            if lost_drawing(picture, out_picture):
                lost.append("drawing")
            results.append((rewrite, "lost" if lost else "ok", ", ".join(lost)))
            os.remove(output)
        return path, results
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--call", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--rewrites", default="save,da,encrypt")
    parser.add_argument("--list", help="a TSV line per file and rewrite")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    args.rewrites = args.rewrites.split(",")
    files = []
    for folder in args.folders:
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
    files.sort()
    counts = {r: {"files": 0, "ok": 0, "failed-call": 0, "lost": 0, "timeout": 0} for r in args.rewrites}
    unreadable = 0
    losses = []
    listing = open(args.list, "w") if args.list else None
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, results in pool.map(lambda p: measure(args, p), files):
            if results is None:
                unreadable += 1
                if listing:
                    listing.write("%s\t-\tunreadable\t\n" % path)
                continue
            for rewrite, status, detail in results:
                counts[rewrite]["files"] += 1
                counts[rewrite][status] += 1
                if status in ("lost", "timeout"):
                    losses.append((rewrite, path, status, detail))
                if listing:
                    listing.write("%s\t%s\t%s\t%s\n" % (path, rewrite, status, detail))
                    listing.flush()
    print("files: %d (%d the readers cannot read, left out)" % (len(files), unreadable))
    for rewrite in args.rewrites:
        c = counts[rewrite]
        print("%-8s files %d  ok %d  failed-call %d  lost %d  timeout %d" %
              (rewrite, c["files"], c["ok"], c["failed-call"], c["lost"], c["timeout"]))
    for rewrite, path, status, detail in losses:
        print("%s\t%s\t%s\t%s" % (rewrite, status, path, detail))
    return 0


if __name__ == "__main__":
    sys.exit(main())
