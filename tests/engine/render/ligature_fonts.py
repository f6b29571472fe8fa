"""Writes small Type 1 and CFF programs whose glyphs are the f ligatures, each a box of its own size,
named one way or the other: python3 ligature_fonts.py OUT_DIR.

  plain.pfa / plain.cff              ff fi fl ffi ffl
  underscored.pfa / underscored.cff  f_f f_i f_l f_f_i f_f_l

A .pfa file holds the clear-text part, then the encrypted part in binary; its first line says how long
the clear-text part is ("%LENGTH1 n").
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T1CharString
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.misc import eexec

out = sys.argv[1]
PLAIN = ["ff", "fi", "fl", "ffi", "ffl"]
UNDERSCORED = ["f_f", "f_i", "f_l", "f_f_i", "f_f_l"]
# Each box: (width, height), advance = width + 100.
BOXES = [(100, 700), (200, 300), (300, 500), (400, 100), (500, 600)]


def type1(names):
    def box(w, h):
        # hsbw, then a closed rectangle from (50, 0).
        return T1CharString(program=[50, w + 100, "hsbw", 0, 0, "rmoveto", w, 0, "rlineto", 0, h, "rlineto",
                                     -w, 0, "rlineto", "closepath", "endchar"])
    glyphs = [(".notdef", T1CharString(program=[0, 500, "hsbw", "endchar"]))]
    glyphs += [(n, box(w, h)) for n, (w, h) in zip(names, BOXES)]
    clear = ("%!FontType1-1.0: Lig 001\n12 dict begin\n/FontName /Lig def\n/FontType 1 def\n/PaintType 0 def\n"
             "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 0 600 700} readonly def\n"
             "/Encoding StandardEncoding def\ncurrentdict end\ncurrentfile eexec\n")
    priv = b"dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n" \
           b"/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/lenIV 4 def\n" \
           b"/BlueValues [] def\n/MinFeature {16 16} def\n/password 5839 def\n/Subrs 0 array\nND\n"
    priv += b"2 index /CharStrings %d dict dup begin\n" % len(glyphs)
    for name, cs in glyphs:
        cs.compile()
        data, _ = eexec.encrypt(b"\0\0\0\0" + cs.bytecode, 4330)
        priv += b"/%s %d RD " % (name.encode(), len(data)) + data + b" ND\n"
    priv += b"end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n"
    encrypted, _ = eexec.encrypt(b"\0\0\0\0" + priv, 55665)
    return clear.encode(), encrypted


def cff(names):
    fb = FontBuilder(1000, isTTF=False)
    order = [".notdef"] + names
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({})
    charStrings = {}
    pen = T2CharStringPen(500, None)
    charStrings[".notdef"] = pen.getCharString()
    for n, (w, h) in zip(names, BOXES):
        pen = T2CharStringPen(w + 100, None)
        pen.moveTo((50, 0))
        pen.lineTo((50 + w, 0))
        pen.lineTo((50 + w, h))
        pen.lineTo((50, h))
        pen.closePath()
        charStrings[n] = pen.getCharString()
    fb.setupCFF("Lig", {"FullName": "Lig"}, charStrings, {})
    return fb.font["CFF "].compile(fb.font)


for label, names in (("plain", PLAIN), ("underscored", UNDERSCORED)):
    clear, encrypted = type1(names)
    with open(os.path.join(out, label + ".pfa"), "wb") as f:
        f.write(b"%%LENGTH1 %d\n" % len(clear) + clear + encrypted)
    with open(os.path.join(out, label + ".cff"), "wb") as f:
        f.write(cff(names))
