#!/usr/bin/env python3
"""Makes the two figures of the README from a release build and the corpus.

- docs/render-beside-readers.png: one page of a corpus file drawn by the engine (bench_render_call, the
  benchmark's own caller), by pdftoppm and by mutool, side by side with their names (ImageMagick's
  montage puts them together).
- docs/render-speed.svg: the engine's CPU time over pdftoppm's and over mutool's for every page of
  bench_render's first two tables (72 and 150 dpi), as a bar chart written as plain SVG, taken from
  bench_render's output (a saved copy with --bench-output, else bench_render is run with the wide table
  left out).

usage: scripts/make-figures.py [--build build/release] [--corpus ../shared/corpus] [--bench-output FILE]
                               [--page FILE:N] [--dpi N] [--out docs]
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PAGE = "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf:13"


def run(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)


def render_picture(build, corpus, page, dpi, out):
    for tool in ("pdftoppm", "mutool", "montage"):
        if not shutil.which(tool):
            sys.exit(f"make-figures: {tool} is not installed")
    call = os.path.join(build, "bench", "bench_render_call")
    if not os.access(call, os.X_OK):
        sys.exit(f"make-figures: no {call} (build the release tree with its benchmarks: scripts/build.sh)")
    name, number = page.rsplit(":", 1)
    pdf = os.path.join(corpus, name)
    with tempfile.TemporaryDirectory(prefix="kavrel-figures-") as folder:
        engine = os.path.join(folder, "engine.png")
        poppler = os.path.join(folder, "pdftoppm")
        mu = os.path.join(folder, "mutool.png")
        run([call, pdf, number, str(dpi), engine])
        run(["pdftoppm", "-r", str(dpi), "-f", number, "-l", number, "-png", "-singlefile", pdf, poppler])
        run(["mutool", "draw", "-q", "-r", str(dpi), "-o", mu, pdf, number])
        target = os.path.join(out, "render-beside-readers.png")
        # Labelled side by side on white, then reduced to a small palette: the file stays small.
        run(["montage", "-pointsize", "16", "-label", "Kavrel", engine, "-label", "pdftoppm", poppler + ".png", "-label", "mutool", mu,
             "-tile", "3x1", "-geometry", "+12+12", "-background", "white", "-colors", "64",
             "-define", "png:compression-level=9", "PNG8:" + target])
        print(f"{target}: page {number} of {name} at {dpi} dpi")


def bench_output(build, corpus, saved):
    if saved:
        with open(saved, encoding="utf-8") as f:
            return f.read()
    bench = os.path.join(build, "bench", "bench_render")
    if not os.access(bench, os.X_OK):
        sys.exit(f"make-figures: no {bench} (build the release tree with its benchmarks: scripts/build.sh)")
    environment = dict(os.environ, KAVREL_BENCH_WIDE_FILES="0")
    print("running bench_render (its first tables; a few minutes) ...", file=sys.stderr)
    return subprocess.run([bench], check=True, capture_output=True, text=True, env=environment).stdout


def read_ratios(text):
    """The per-page rows of the 72 and 150 dpi tables: {dpi: [(page, over pdftoppm, over mutool)]}."""
    tables = {}
    dpi = None
    for line in text.splitlines():
        header = re.match(r"page \((\d+) dpi, CPU time", line)
        if header:
            dpi = int(header.group(1))
            tables[dpi] = []
            continue
        if dpi is None:
            continue
        if not line.strip() or line.startswith("benchmark pages"):
            dpi = None
            continue
        fields = line.split()
        if len(fields) < 6:
            continue
        page = " ".join(fields[:2])

        def number(text):
            return None if text == "-" else float(text)

        tables[dpi].append((page, number(fields[-4]), number(fields[-2])))
    return {d: rows for d, rows in tables.items() if rows}


def speed_chart(tables, target):
    """A horizontal bar chart: one group per page, bars for each resolution and reader, log scale."""
    if not tables:
        sys.exit("make-figures: no page rows found in the bench_render output")
    bars = [("pdftoppm", 1, "#4c72b0"), ("mutool", 2, "#dd8452")]
    dpis = sorted(tables)
    pages = [row[0] for row in tables[dpis[0]]]
    values = {}
    for dpi in dpis:
        for page, over_poppler, over_mu in tables[dpi]:
            values[(page, dpi, 1)] = over_poppler
            values[(page, dpi, 2)] = over_mu
    lowest = min([v for v in values.values() if v] + [0.1])
    low = 10 ** math.floor(math.log10(lowest))
    high = 2.0
    bar, gap, left, width = 9, 10, 270, 440
    per_page = len(dpis) * len(bars) * bar + gap
    height = 70 + len(pages) * per_page + 40

    def x(value):
        return left + width * (math.log10(value) - math.log10(low)) / (math.log10(high) - math.log10(low))

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 30}" height="{height}" '
           'font-family="DejaVu Sans, sans-serif" font-size="12">',
           '<rect width="100%" height="100%" fill="white"/>',
           f'<text x="10" y="20" font-size="14" font-weight="bold">Rendering one page as a whole process: '
           'Kavrel\'s CPU time over the reader\'s</text>',
           f'<text x="10" y="38" fill="#555">below 1: Kavrel takes less; from bench_render, '
           f'{" and ".join(str(d) for d in dpis)} dpi (lighter bars: {dpis[-1]} dpi)</text>']
    top = 60
    ticks = [t for t in (0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2) if low <= t <= high]
    for t in ticks:
        out.append(f'<line x1="{x(t):.1f}" y1="{top - 6}" x2="{x(t):.1f}" y2="{height - 36}" '
                   f'stroke="{"#000" if t == 1 else "#ddd"}"/>')
        out.append(f'<text x="{x(t):.1f}" y="{height - 20}" text-anchor="middle">{t:g}</text>')
    y = top
    for page in pages:
        group_top = y
        for i, dpi in enumerate(dpis):
            for name, key, colour in bars:
                value = values.get((page, dpi, key))
                opacity = 1.0 if i == 0 else 0.55
                if value:
                    out.append(f'<rect x="{left}" y="{y}" width="{max(x(value) - left, 1):.1f}" height="{bar - 1}" '
                               f'fill="{colour}" fill-opacity="{opacity}"><title>{page}, {dpi} dpi, over {name}: '
                               f'{value:.2f}</title></rect>')
                    out.append(f'<text x="{x(value) + 3:.1f}" y="{y + bar - 1}" font-size="9">{value:.2f}</text>')
                y += bar
        label = page.replace("&", "&amp;").replace("<", "&lt;")
        out.append(f'<text x="{left - 6}" y="{(group_top + y) / 2 + 4:.1f}" text-anchor="end">{label}</text>')
        y += gap
    legend = left
    for name, _, colour in bars:
        out.append(f'<rect x="{legend}" y="{height - 14}" width="10" height="10" fill="{colour}"/>')
        out.append(f'<text x="{legend + 14}" y="{height - 5}">over {name}</text>')
        legend += 130
    out.append("</svg>")
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    print(f"{target}: {len(pages)} pages at {', '.join(str(d) for d in dpis)} dpi")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--corpus", default=os.environ.get("KAVREL_CORPUS_DIR",
                                                           os.path.join(ROOT, "..", "shared", "corpus")))
    parser.add_argument("--bench-output", help="a saved output of bench_render (else it is run)")
    parser.add_argument("--page", default=DEFAULT_PAGE, help="FILE:N, the file below the corpus and its page")
    parser.add_argument("--dpi", type=int, default=72)
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    render_picture(args.build, args.corpus, args.page, args.dpi, args.out)
    speed_chart(read_ratios(bench_output(args.build, args.corpus, args.bench_output)),
                os.path.join(args.out, "render-speed.svg"))


if __name__ == "__main__":
    main()
