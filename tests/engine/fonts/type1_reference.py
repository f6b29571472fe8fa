#!/usr/bin/env python3
"""Writes fontTools' outlines of Type 1 font files as text, for the Type 1 reader's agreement test.

Usage: type1_reference.py OUTPUT FONT...

For each font: "F <path> <glyph count>", then per glyph (sorted by name) "G <name> <advance width>" and
"P" followed by the pen calls: "M x y", "L x y", "C x1 y1 x2 y2 x3 y3" and "Z" for a closed path.
"""
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.t1Lib import T1Font


def main():
    out_path, fonts = sys.argv[1], sys.argv[2:]
    with open(out_path, "w") as out:
        for path in fonts:
            glyph_set = T1Font(path).getGlyphSet()
            names = sorted(glyph_set.keys())
            out.write("F %s %d\n" % (path, len(names)))
            for name in names:
                glyph = glyph_set[name]
                pen = DecomposingRecordingPen(glyph_set)
                glyph.draw(pen)
                out.write("G %s %r\n" % (name, float(glyph.width)))
                line = ["P"]
                for op, args in pen.value:
                    if op == "moveTo":
                        line.append("M")
                    elif op == "lineTo":
                        line.append("L")
                    elif op == "curveTo":
                        line.append("C")
                    elif op in ("closePath", "endPath"):
                        line.append("Z")
                        continue
                    else:
                        raise SystemExit("unexpected pen call %s" % op)
                    for x, y in args:
                        line.append("%r %r" % (float(x), float(y)))
                out.write(" ".join(line) + "\n")


if __name__ == "__main__":
    main()
