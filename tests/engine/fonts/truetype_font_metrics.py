# Prints the advance widths and kerning pairs of a TrueType font as a font resource measures them, read
# with fontTools: the widths of the 8-bit codes of code pages 1252 and 1250 (codes the font maps to a
# glyph) and the pairs of the kern table in code page 1252 codes, all scaled to 1000 units per em
# (unrounded, so that the reader can judge ties).
#   W <code page> <code> <width>
#   K <first code> <second code> <amount>
import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
upem = font["head"].unitsPerEm or 2048
scale = 1000.0 / upem
cmap = font.getBestCmap()
hmtx = font["hmtx"]
out = open(sys.argv[2], "w")
codes_of_glyph = {}
for page in ("cp1252", "cp1250"):
    for code in range(32, 256):
        try:
            ch = bytes([code]).decode(page)
        except UnicodeDecodeError:
            continue
        glyph = cmap.get(ord(ch))
        if glyph is None:
            continue
        out.write("W %s %d %.6f\n" % (page[2:], code, hmtx[glyph][0] * scale))
        if page == "cp1252":
            codes_of_glyph.setdefault(glyph, []).append(code)
if "kern" in font:
    for table in font["kern"].kernTables:
        if getattr(table, "format", None) != 0:
            continue
        for (left, right), value in table.kernTable.items():
            for a in codes_of_glyph.get(left, []):
                for b in codes_of_glyph.get(right, []):
                    out.write("K %d %d %.6f\n" % (a, b, value * scale))
out.close()
