#!/usr/bin/env python3
"""In-order word recall against pdftotext of every page text mode, by direct access and by the document.

  text-modes.py [--bench build/release/bench/bench_text_call] [--modes 0,1,2,3,4] [--jobs 4]
                [--pages first,middle,last] [--csv OUT.csv] FILE_OR_FOLDER...

For each page (first, middle and last of each file) pdftotext -raw is taken once; then bench_text_call
gives the page's text in each mode by direct access ("dN") and through the document ("N"; mode 1, which
direct access reads as mode 2, is judged against the document's mode 2). The CSV modes
(1 to 4) are read for the text column, the last quoted field of each line, in the order of the lines.
The score is agree.py's: the longest common subsequence of normalised words over pdftotext's words,
summed over the pages with their word counts. Prints, per mode, the recall of each path and the ratio
of the direct path's to the document's (the bar is 0.99), and writes the per-page table when asked.
"""
import argparse
import csv
import importlib.util
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

AGREE = os.environ.get("AGREE_PY", "/work/shared/tools/agree.py")


def load_agree():
    spec = importlib.util.spec_from_file_location("agree", AGREE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.OURS_ENCODING = "cp1252"
    return module


agree = load_agree()


def csv_texts(data):
    """The last quoted field of each CSV line, with backslash-escaped quotes taken as quotes."""
    out = []
    for line in data.split(b"\n"):
        line = line.rstrip(b"\r")
        if not line.endswith(b'"'):
            continue
        # Walk the line field by field, honouring quotes and backslash escapes inside them.
        fields, field, quoted, i = [], bytearray(), False, 0
        while i < len(line):
            c = line[i:i + 1]
            if quoted and c == b"\\" and i + 1 < len(line):
                field += line[i + 1:i + 2]
                i += 2
                continue
            if c == b'"':
                quoted = not quoted
            elif c == b"," and not quoted:
                fields.append(bytes(field))
                field = bytearray()
            else:
                field += c
            i += 1
        fields.append(bytes(field))
        out.append(fields[-1])
    return b"\r\n".join(out)


def ours_words(bench, pdf, page, mode, work):
    out = os.path.join(work, f"m{mode}.txt")
    cmd = f"{shlex.quote(bench)} {shlex.quote(pdf)} {page} {shlex.quote(out)} {mode}"
    rc, _ = agree.run(cmd)
    if rc != 0 or not os.path.exists(out):
        return None
    if mode.lstrip("d") != "0":
        data = open(out, "rb").read()
        with open(out, "wb") as f:
            f.write(csv_texts(data))
    return agree.words(out, "cp1252")


def one_page(args):
    bench, modes, pdf, page = args
    with tempfile.TemporaryDirectory(prefix="text-modes-") as work:
        ref = os.path.join(work, "ppt.txt")
        rc, _ = agree.run(f"pdftotext -raw -enc UTF-8 -f {page} -l {page} {shlex.quote(pdf)} {shlex.quote(ref)}")
        theirs = agree.words(ref) if rc == 0 else []
        row = {"file": pdf, "page": page, "words": len(theirs)}
        for m in modes:
            # Mode 1 is mode 2 by direct access; the document's CSV lines are those of mode 2.
            for key, run_as in ((f"d{m}", f"d{m}"), (m, "2" if m == "1" else m)):
                w = ours_words(bench, pdf, page, run_as, work) if theirs else []
                row[f"recall_{key}"] = (agree.lcs(w, theirs) / len(theirs)) if theirs and w is not None else 0.0
        return row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("inputs", nargs="+")
    ap.add_argument("--bench", default="build/release/bench/bench_text_call")
    ap.add_argument("--modes", default="0,1,2,3,4")
    ap.add_argument("--pages", default="first,middle,last")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--csv", default=None)
    a = ap.parse_args()
    modes = a.modes.split(",")
    files = []
    for i in a.inputs:
        if os.path.isdir(i):
            for root, _, names in os.walk(i):
                files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
        else:
            files.append(i)
    files.sort()
    work = [(a.bench, modes, f, p) for f in files for p in agree.pages_of(f, a.pages.split(","))]
    with ProcessPoolExecutor(a.jobs) as ex:
        rows = list(ex.map(one_page, work, chunksize=4))
    if a.csv:
        with open(a.csv, "w", newline="") as fh:
            w = csv.DictWriter(fh, list(rows[0].keys()) if rows else ["file"])
            w.writeheader()
            w.writerows(rows)
    total = sum(r["words"] for r in rows)
    print(f"{len(rows)} pages of {len(files)} files, {total} pdftotext words")
    print("mode  direct  document  ratio")
    for m in modes:
        d = sum(r["words"] * r[f"recall_d{m}"] for r in rows) / total if total else 1.0
        o = sum(r["words"] * r[f"recall_{m}"] for r in rows) / total if total else 1.0
        print(f"{m:>4}  {d:.4f}  {o:.4f}    {d / o if o else 0:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
