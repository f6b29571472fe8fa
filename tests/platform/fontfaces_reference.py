#!/usr/bin/env python3
"""Writes fontTools' reading of TrueType files as the installed-face functions give it at 1000 units
per em, for the agreement test of the platform's font faces.

Usage: fontfaces_reference.py OUTPUT CHARS FONT...

For each font:
  "F <path>"
  "M <ascent> <descent> <italic angle, tenths> <fsType> <xMin> <yMax> <xMax> <yMin> <advanceWidthMax>
     <xAvgCharWidth> <fixed pitch 0/1>"
  "W <width of code 32> ... <width of code 255>"   (codes through Windows-1252)
  "K <first code> <second code> <amount>"            (one line a pair, sorted)
  for each character of CHARS: "O <code point> <advance>" and one "C <x> <y> <on 0/1> ..." per contour
  (font units scaled to 1000 per em, not rounded; composite glyphs resolved).
"""
import math
import sys

from fontTools.ttLib import TTFont


def rnd(v):
    return int(math.copysign(math.floor(abs(v) + 0.5), v))


def code_char(c):
    try:
        return bytes([c]).decode("cp1252")
    except UnicodeDecodeError:
        return chr(c)


def main():
    out_path, chars, fonts = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(out_path, "w") as out:
        for path in fonts:
            font = TTFont(path)
            upem = font["head"].unitsPerEm or 2048
            s = lambda v: rnd(v * 1000.0 / upem)
            head, hhea, os2, post = font["head"], font["hhea"], font["OS/2"], font["post"]
            cmap = font.getBestCmap()
            order = font.getGlyphOrder()
            hmtx = font["hmtx"]
            out.write("F %s\n" % path)
            fs = (1 if os2.fsType & 2 else 0) | (2 if os2.fsType & 4 else 0)
            out.write("M %d %d %d %d %d %d %d %d %d %d %d\n" % (
                abs(s(os2.sTypoAscender)), -abs(s(os2.sTypoDescender)), rnd(post.italicAngle * 10), fs,
                s(head.xMin), s(head.yMax), s(head.xMax), s(head.yMin), s(hhea.advanceWidthMax),
                s(os2.xAvgCharWidth), 1 if post.isFixedPitch else 0))
            glyph_of = lambda c: cmap.get(ord(code_char(c)), order[0])
            out.write("W" + "".join(" %d" % s(hmtx[glyph_of(c)][0]) for c in range(32, 256)) + "\n")
            codes = {}
            for c in range(256):
                name = cmap.get(ord(code_char(c)))
                if name is not None:
                    codes.setdefault(name, []).append(c)
            pairs = {}
            if "kern" in font:
                for table in font["kern"].kernTables:
                    if getattr(table, "format", None) != 0 or table.coverage != 1:
                        continue
                    for (left, right), value in table.kernTable.items():
                        for a in codes.get(left, []):
                            for b in codes.get(right, []):
                                pairs[(a, b)] = pairs.get((a, b), 0) + value
            for (a, b) in sorted(pairs):
                out.write("K %d %d %d\n" % (a, b, s(pairs[(a, b)])))
            glyf = font["glyf"]
            for ch in chars:
                name = cmap.get(ord(ch), order[0])
                coords, ends, flags = glyf[name].getCoordinates(glyf)
                out.write("O %d %r\n" % (ord(ch), hmtx[name][0] * 1000.0 / upem))
                start = 0
                for end in ends:
                    out.write("C" + "".join(" %r %r %d" % (x * 1000.0 / upem, y * 1000.0 / upem, f & 1)
                                            for (x, y), f in zip(coords[start:end + 1], flags[start:end + 1])) + "\n")
                    start = end + 1


if __name__ == "__main__":
    main()
