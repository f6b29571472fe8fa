#!/usr/bin/env python3
"""Writes fontTools' drawing of glyphs of TrueType files as lines and cubic splines, for the agreement
test of the glyph outline converter.

Usage: ttfvector_reference.py OUTPUT CHARS FONT...

For each font "F <path>", and for each character of CHARS "G <code point> <advance>" followed by the
pen's segments scaled to 1000 units per em: "M x y", "L x y", "C x1 y1 x2 y2 x3 y3", "Z". Quadratic
segments become cubic ones through fontTools' BasePen (composite glyphs are drawn resolved).
"""
import sys

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont


class CubicPen(BasePen):
    def __init__(self, glyphset, scale, out):
        super().__init__(glyphset)
        self.scale, self.out = scale, out

    def _p(self, *points):
        return " ".join("%r %r" % (x * self.scale, y * self.scale) for x, y in points)

    def _moveTo(self, p):
        self.out.write("M %s\n" % self._p(p))

    def _lineTo(self, p):
        self.out.write("L %s\n" % self._p(p))

    def _curveToOne(self, p1, p2, p3):
        self.out.write("C %s\n" % self._p(p1, p2, p3))

    def _closePath(self):
        self.out.write("Z\n")


def main():
    out_path, chars, fonts = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(out_path, "w") as out:
        for path in fonts:
            font = TTFont(path)
            scale = 1000.0 / (font["head"].unitsPerEm or 2048)
            cmap = font.getBestCmap()
            glyphs = font.getGlyphSet()
            order = font.getGlyphOrder()
            out.write("F %s\n" % path)
            for ch in chars:
                name = cmap.get(ord(ch), order[0])
                out.write("G %d %r\n" % (ord(ch), font["hmtx"][name][0] * scale))
                glyphs[name].draw(CubicPen(glyphs, scale, out))


if __name__ == "__main__":
    main()
