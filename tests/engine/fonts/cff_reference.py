#!/usr/bin/env python3
"""Writes fontTools' outlines of the glyphs of CFF-flavoured OpenType files, for the CFF agreement test.

Usage: cff_reference.py OUTPUT STEP FONT...

For each font: "F <path> <glyph count>", then for every STEP-th glyph of the CFF charset (index 0, STEP,
2 STEP, ...): "G <name> <charstring width>" followed by one line per pen call: "M x y", "L x y",
"C x1 y1 x2 y2 x3 y3" (closePath and endPath are left out).
"""
import sys

from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont


def main():
    out_path, step, fonts = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with open(out_path, "w") as out:
        for path in fonts:
            font = TTFont(path, lazy=True)
            cff = font["CFF "].cff
            top = cff[cff.fontNames[0]]
            names = top.charset
            out.write("F %s %d\n" % (path, len(names)))
            for index in range(0, len(names), step):
                name = names[index]
                charstring = top.CharStrings[name]
                pen = RecordingPen()
                charstring.draw(pen)
                out.write("G %s %r\n" % (name, float(charstring.width)))
                for op, args in pen.value:
                    if op in ("closePath", "endPath"):
                        continue
                    letter = {"moveTo": "M", "lineTo": "L", "curveTo": "C"}[op]
                    out.write(letter + "".join(" %r %r" % (float(x), float(y)) for x, y in args) + "\n")


if __name__ == "__main__":
    main()
