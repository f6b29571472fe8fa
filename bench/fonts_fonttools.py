#!/usr/bin/env python3
"""The fontTools side of bench_fonts: loads each font and draws every glyph with a RecordingPen.

Usage: fonts_fonttools.py FILE...

A FILE ending in .ttf is read through its glyf table, .otf through its CFF table, .t1 or .pfa as a Type 1
font, .cff as a bare CFF program. Prints the seconds spent (interpreter start and imports excluded) and
the number of glyphs drawn.
"""
import io
import sys
import time

from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import RecordingPen
from fontTools.t1Lib import T1Font
from fontTools.ttLib import TTFont


def draw_all(path):
    if path.endswith(".ttf"):
        font = TTFont(path)
        glyph_set = font.getGlyphSet()
    elif path.endswith(".otf"):
        font = TTFont(path)
        glyph_set = font.getGlyphSet()
    elif path.endswith(".cff"):
        cff = CFFFontSet()
        with open(path, "rb") as f:
            cff.decompile(io.BytesIO(f.read()), None)
        glyph_set = cff.topDictIndex[0].CharStrings
    else:
        glyph_set = T1Font(path).getGlyphSet()
    drawn = 0
    for name in list(glyph_set.keys()):
        pen = RecordingPen()
        glyph_set[name].draw(pen)
        drawn += 1
    return drawn


def main():
    start = time.perf_counter()
    drawn = 0
    for path in sys.argv[1:]:
        try:
            drawn += draw_all(path)
        except Exception:
            pass
    print("%.9f %d" % (time.perf_counter() - start, drawn))


if __name__ == "__main__":
    main()
