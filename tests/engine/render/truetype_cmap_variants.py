"""Writes small TrueType programs that differ only in how their cmap and post tables name the glyphs of
"ABC", each cut from the font given: python3 truetype_cmap_variants.py OUT_DIR FONT.

  symbol-f000.ttf  only a (3,0) subtable, the codes at 0xF041..0xF043
  symbol-f100.ttf  only a (3,0) subtable, the codes at 0xF141..0xF143
  mac-only.ttf     only a (1,0) subtable of format 6
  unicode-0.ttf    only a (0,3) subtable
  damaged.ttf      a (3,1) subtable whose offset lies past the cmap table, then a (1,0) one
  unnamed.ttf      its own (3,1) and (0,3) subtables and a post table without names (version 3)
  no-cmap.ttf      no cmap table at all; the post table names the glyphs
  damaged-only.ttf one (3,0) subtable whose offset lies past the cmap table; the post table names the glyphs
"""
import logging
import os
import struct
import sys

from fontTools import subset
from fontTools.ttLib import TTFont, newTable, sfnt
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

logging.getLogger("fontTools").setLevel(logging.ERROR)
out, source = sys.argv[1], sys.argv[2]


def base():
    font = TTFont(source)
    options = subset.Options()
    options.glyph_names = True
    options.notdef_outline = True
    options.layout_features = []
    options.name_IDs = []
    s = subset.Subsetter(options)
    s.populate(unicodes=[0x41, 0x42, 0x43])
    s.subset(font)
    return font


def with_cmap(font, subtables):
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    cmap.tables = []
    for platform, encoding, fmt, mapping in subtables:
        t = CmapSubtable.newSubtable(fmt)
        t.platformID, t.platEncID, t.language = platform, encoding, 0
        t.cmap = mapping
        if fmt == 6:
            t.firstCode = min(mapping)
            t.entryCount = len(mapping)
        cmap.tables.append(t)
    font["cmap"] = cmap


def names(font):
    order = font.getGlyphOrder()
    return {c: order[c - 0x41 + 1] for c in (0x41, 0x42, 0x43)}  # .notdef, A, B, C


def save(font, name):
    font.save(os.path.join(out, name))


f = base()
n = names(f)
with_cmap(f, [(3, 0, 4, {0xF000 + c: g for c, g in n.items()})])
save(f, "symbol-f000.ttf")

f = base()
with_cmap(f, [(3, 0, 4, {0xF100 + c: g for c, g in n.items()})])
save(f, "symbol-f100.ttf")

f = base()
with_cmap(f, [(1, 0, 6, dict(n))])
save(f, "mac-only.ttf")

f = base()
with_cmap(f, [(0, 3, 4, dict(n))])
save(f, "unicode-0.ttf")

f = base()
with_cmap(f, [(1, 0, 6, dict(n))])
save(f, "damaged.ttf")
# One record more, of (3,1), whose offset lies past the table, in front of the others (whose offsets
# move by its 8 bytes).
path = os.path.join(out, "damaged.ttf")
reader = sfnt.SFNTReader(open(path, "rb"))
tables = {tag: reader[tag] for tag in reader.keys()}
reader.close()
raw = tables["cmap"]
version, count = struct.unpack(">HH", raw[:4])
records = b""
for i in range(count):
    platform, encoding, offset = struct.unpack(">HHI", raw[4 + 8 * i:12 + 8 * i])
    records += struct.pack(">HHI", platform, encoding, offset + 8)
bad = struct.pack(">HHI", 3, 1, len(raw) + 4096)
tables["cmap"] = struct.pack(">HH", version, count + 1) + bad + records + raw[4 + 8 * count:]
with open(path, "wb") as file:
    writer = sfnt.SFNTWriter(file, len(tables))
    for tag in sorted(tables):
        writer[tag] = tables[tag]
    writer.close()

f = base()
f["post"].formatType = 3.0
save(f, "unnamed.ttf")

f = base()
del f["cmap"]
save(f, "no-cmap.ttf")

f = base()
with_cmap(f, [(3, 0, 4, {0xF000 + c: g for c, g in n.items()})])
save(f, "damaged-only.ttf")
path = os.path.join(out, "damaged-only.ttf")
reader = sfnt.SFNTReader(open(path, "rb"))
tables = {tag: reader[tag] for tag in reader.keys()}
reader.close()
raw = tables["cmap"]
tables["cmap"] = raw[:8] + struct.pack(">I", len(raw) + 4096) + raw[12:]
with open(path, "wb") as file:
    writer = sfnt.SFNTWriter(file, len(tables))
    for tag in sorted(tables):
        writer[tag] = tables[tag]
    writer.close()
