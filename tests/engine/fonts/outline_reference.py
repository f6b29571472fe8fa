#!/usr/bin/env python3
"""Writes fontTools' drawing of every glyph of TrueType files, for the rasterizer's agreement test.

Usage: outline_reference.py OUTPUT FONT...

For each font: "F <path> <glyph count>", then per glyph "G <index>" and one line per segment in
thousandths of an em: "M x y", "L x y", "Q cx cy x y", "C x1 y1 x2 y2 x3 y3", "Z". Composite glyphs
are drawn with their components placed; quadratic splines are split at their implied on-curve points.
"""
import sys

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont


class SegmentPen(BasePen):
    def __init__(self, glyph_set, out, scale):
        super().__init__(glyph_set)
        self.out = out
        self.scale = scale

    def _pt(self, *points):
        return "".join(" %r %r" % (float(x) * self.scale, float(y) * self.scale) for x, y in points)

    def _moveTo(self, p):
        self.out.write("M" + self._pt(p) + "\n")

    def _lineTo(self, p):
        self.out.write("L" + self._pt(p) + "\n")

    def _qCurveToOne(self, p1, p2):
        self.out.write("Q" + self._pt(p1, p2) + "\n")

    def _curveToOne(self, p1, p2, p3):
        self.out.write("C" + self._pt(p1, p2, p3) + "\n")

    def _closePath(self):
        self.out.write("Z\n")

    def _endPath(self):
        self.out.write("Z\n")


class StoredGlyphs:
    """The glyphs as stored in glyf, each drawn without moving it to its hmtx left side bearing."""

    class Glyph:
        def __init__(self, glyf, name):
            self.glyf = glyf
            self.name = name

        def draw(self, pen):
            self.glyf[self.name].draw(pen, self.glyf)

    def __init__(self, glyf):
        self.glyf = glyf

    def __getitem__(self, name):
        return StoredGlyphs.Glyph(self.glyf, name)


def main():
    out_path, fonts = sys.argv[1], sys.argv[2:]
    with open(out_path, "w") as out:
        for path in fonts:
            font = TTFont(path, lazy=True)
            glyphs = StoredGlyphs(font["glyf"])
            order = font.getGlyphOrder()
            scale = 1000.0 / font["head"].unitsPerEm
            out.write("F %s %d\n" % (path, len(order)))
            for index, name in enumerate(order):
                out.write("G %d\n" % index)
                glyphs[name].draw(SegmentPen(glyphs, out, scale))


if __name__ == "__main__":
    main()
