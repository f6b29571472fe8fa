#!/usr/bin/env python3
"""Writes fontTools' outlines of CFF programs, for the agreement test of the Type 1 and CFF rasterizer.

Usage: cff_program_reference.py OUTPUT FILE...

A FILE ending in .otf is an OpenType font whose CFF table is read; any other FILE is a bare CFF program.
For each file: "F <path> <glyph count>", or "X <path>" when fontTools cannot read it; then per glyph
"G <name> <width>" followed by one line per pen call: "M x y", "L x y", "C x1 y1 x2 y2 x3 y3", "Z". The
glyphs of a CID-keyed program are named "GID:" and their CID. Accented characters are decomposed; a glyph
that fontTools cannot draw is written as "E <name>".
"""
import io
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont


def top_dict(path):
    if path.endswith(".otf"):
        return TTFont(path)["CFF "].cff.topDictIndex[0]
    cff = CFFFontSet()
    with open(path, "rb") as f:
        data = f.read()
    cff.decompile(io.BytesIO(data), None)  # read lazily: the stream must outlive the call
    return cff.topDictIndex[0]


def main():
    out_path, files = sys.argv[1], sys.argv[2:]
    with open(out_path, "w") as out:
        for path in files:
            try:
                top = top_dict(path)
                names = list(top.charset)
                cid = hasattr(top, "ROS")
                strings = top.CharStrings
            except Exception:
                out.write("X %s\n" % path)
                continue
            out.write("F %s %d\n" % (path, len(names)))
            for name in names:
                shown = "GID:%d" % int(name[3:]) if cid and name.startswith("cid") else name
                if cid and name == ".notdef":
                    shown = "GID:0"
                try:
                    charstring = strings[name]
                    pen = DecomposingRecordingPen(strings)
                    charstring.draw(pen)
                    width = float(charstring.width)
                except Exception:
                    out.write("E %s\n" % shown)
                    continue
                out.write("G %s %r\n" % (shown, width))
                for op, args in pen.value:
                    if op in ("closePath", "endPath"):
                        out.write("Z\n")
                        continue
                    letter = {"moveTo": "M", "lineTo": "L", "curveTo": "C"}[op]
                    out.write(letter + "".join(" %r %r" % (float(x), float(y)) for x, y in args) + "\n")


if __name__ == "__main__":
    main()
