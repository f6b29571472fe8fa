#!/usr/bin/env python3
"""Writes fontTools' reading of TrueType files as text, for the parser's agreement test.

Usage: truetype_reference.py OUTPUT FONT...

For each font: "F <path> <unitsPerEm> <glyph count>", then per glyph
"G <index> <advance width in font units> <point count>", "E <end point of each contour>" and
"P <x> <y> <on-curve 0/1> ..." with composite glyphs resolved into their components' points.
"""
import sys

from fontTools.ttLib import TTFont


def main():
    out_path, fonts = sys.argv[1], sys.argv[2:]
    with open(out_path, "w") as out:
        for path in fonts:
            font = TTFont(path, lazy=True)
            glyf = font["glyf"]
            hmtx = font["hmtx"]
            order = font.getGlyphOrder()
            out.write("F %s %d %d\n" % (path, font["head"].unitsPerEm, len(order)))
            for index, name in enumerate(order):
                coords, ends, flags = glyf[name].getCoordinates(glyf)
                out.write("G %d %d %d\n" % (index, hmtx[name][0], len(coords)))
                out.write("E" + "".join(" %d" % e for e in ends) + "\n")
                out.write("P" + "".join(" %r %r %d" % (float(x), float(y), f & 1)
                                        for (x, y), f in zip(coords, flags)) + "\n")


if __name__ == "__main__":
    main()
