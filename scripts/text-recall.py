#!/usr/bin/env python3
"""Word recall of page text against pdftotext, weighted by pdftotext's words, from an agree.py text table.

  text-recall.py PAGES.CSV [PAGES.CSV ...]

Prints, for each table, the pages, pdftotext's words and the weighted in-order recall (agree.py's
recall_ppt column times the page's words, summed, over all words), and the pages that differ.
"""
import csv
import sys


def summary(path):
    pages = words = differ = 0
    found = 0.0
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            pages += 1
            w = int(row["words"] or 0)
            words += w
            found += w * float(row["recall_ppt"] or 0)
            differ += row["class"] == "differs"
    return pages, words, found / words if words else 1.0, differ


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for path in sys.argv[1:]:
        pages, words, recall, differ = summary(path)
        print(f"{path}: {pages} pages, {words} words, recall {recall:.4f}, {differ} differ")
    return 0


if __name__ == "__main__":
    sys.exit(main())
