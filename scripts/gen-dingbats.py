#!/usr/bin/env python3
"""Generates the built-in Dingbats TrueType font of engine/fonts from fonts installed on the machine.

Output (committed, so that the build needs no Python):
  engine/fonts/resources/uPDFDingbatsResource.cpp
      The font program "KavrelDingbats" as one zlib stream in a byte array, with its inflated size.

The font holds the glyphs of the standard font ZapfDingbats under its character codes:
  - glyphs: .notdef, .null, nonmarkingreturn, space and the 201 ZapfDingbats glyphs a1 ... a191 (205 in
    all), in the order of their codes; 2048 units per em;
  - outlines: DejaVu Sans's glyph for the Unicode value of each ZapfDingbats glyph name, composite glyphs
    decomposed, scaled evenly and centred into the glyph's bounding box of the ZapfDingbats metrics;
  - advance widths: the ZapfDingbats metrics (1000 units per em), scaled to 2048 units per em;
  - cmap: (1,0) format 0 over all 256 codes, (3,0) format 4 at 0xF000 + code; codes without a glyph give
    glyph 0;
  - post format 2 with the glyph names; tables OS/2, PCLT, cmap, glyf, head, hhea, hmtx, loca, maxp, name,
    post.
The program is the same on every run: the dates of head are fixed and nothing depends on the clock.

Sources (Debian packages):
  - DejaVu Sans, /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf (fonts-dejavu-core). Its licence allows
    derived fonts under a name without "Bitstream", "Vera" or "Arev"; its copyright and licence are kept
    in the name table.
  - The ZapfDingbats metrics: the Adobe Core 14 AFM file ZapfDingbats.afm (python-matplotlib-data,
    mpl-data/fonts/pdfcorefonts), which gives each glyph's code, name, width and bounding box.
  - The Unicode value of each ZapfDingbats glyph name: Ghostscript's Resource/Decoding/Unicode
    (libgs10-common), the Adobe glyph lists for new fonts and for ZapfDingbats in one table.

Usage: scripts/gen-dingbats.py [--dejavu PATH] [--afm PATH] [--unicode PATH] [--font-out PATH] [--no-cpp]
  --font-out PATH  also writes the font program itself to PATH
  --no-cpp         does not write the C++ resource
Needs python3-fonttools. Run it from anywhere; it writes below the repository that holds it and formats
the C++ with clang-format when that is installed.
"""

import argparse
import glob
import os
import re
import struct
import zlib

from resource_writer import ROOT, afm_char_fields, fail, first_existing, wrap, write_cpp, write_file

FAMILY = "KavrelDingbats"
UNITS_PER_EM = 2048
# 2024-01-01 00:00:00 in seconds since 1904-01-01, the epoch of head's dates.
FIXED_DATE = 3786825600


def read_afm(path):
    """[(code, name, width, (llx, lly, urx, ury))] in code order, from the C lines of an AFM file."""
    glyphs = []
    for fields in afm_char_fields(path):
        code = int(fields["C"][0])
        if code < 0:
            continue
        box = tuple(int(v) for v in fields["B"][:4])
        glyphs.append((code, fields["N"][0], int(round(float(fields["WX"][0]))), box))
    glyphs.sort()
    return glyphs


def read_dingbat_unicodes(path):
    """name -> Unicode value for the names a<number> of Ghostscript's glyph list."""
    values = {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            words = line.split()
            if not words or not words[0].startswith("16#"):
                continue
            for name in words[1:]:
                if re.fullmatch(r"a[0-9]+", name) and name not in values:
                    values[name] = int(words[0][3:], 16)
    return values


def scaled(value):
    return int(round(value * UNITS_PER_EM / 1000.0))


def build_font(dejavu_path, afm_glyphs, unicodes):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.recordingPen import DecomposingRecordingPen
    from fontTools.pens.transformPen import TransformPen
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    from fontTools.pens.boundsPen import ControlBoundsPen
    from fontTools.ttLib import TTFont, newTable
    from fontTools.ttLib.tables import _c_m_a_p
    from fontTools.ttLib.tables.DefaultTable import DefaultTable

    source = TTFont(dejavu_path)
    source_cmap = source.getBestCmap()
    source_glyphs = source.getGlyphSet()
    source_scale = UNITS_PER_EM / source["head"].unitsPerEm

    def outline(glyph_name):
        pen = DecomposingRecordingPen(source_glyphs)
        source_glyphs[glyph_name].draw(pen)
        return pen

    def draw_into(recording, transform):
        pen = TTGlyphPen(None)
        recording.replay(TransformPen(pen, transform))
        return pen.glyph()

    order = [".notdef", ".null", "nonmarkingreturn", "space"]
    glyphs, metrics, code_to_name = {}, {}, {}
    notdef = outline(".notdef")
    glyphs[".notdef"] = draw_into(notdef, (source_scale, 0, 0, source_scale, 0, 0))
    metrics[".notdef"] = (int(round(source["hmtx"][".notdef"][0] * source_scale)), 0)
    for name in (".null", "nonmarkingreturn"):
        glyphs[name] = TTGlyphPen(None).glyph()
        metrics[name] = (0, 0)

    for code, name, width, box in afm_glyphs:
        code_to_name[code] = name
        if name == "space":
            glyphs[name] = TTGlyphPen(None).glyph()
            metrics[name] = (scaled(width), 0)
            continue
        if name not in unicodes:
            fail("no Unicode value for " + name)
        if unicodes[name] not in source_cmap:
            fail("%s lacks U+%04X (%s)" % (dejavu_path, unicodes[name], name))
        order.append(name)
        recording = outline(source_cmap[unicodes[name]])
        bounds = ControlBoundsPen(None)
        recording.replay(bounds)
        if bounds.bounds is None:
            fail("the glyph for %s has no outline" % name)
        sx0, sy0, sx1, sy1 = bounds.bounds
        tx0, ty0, tx1, ty1 = [scaled(v) for v in box]
        # One scale for both directions, so that the drawing keeps its proportions inside the box.
        scale = min((tx1 - tx0) / max(sx1 - sx0, 1), (ty1 - ty0) / max(sy1 - sy0, 1))
        dx = (tx0 + tx1) / 2 - scale * (sx0 + sx1) / 2
        dy = (ty0 + ty1) / 2 - scale * (sy0 + sy1) / 2
        glyphs[name] = draw_into(recording, (scale, 0, 0, scale, dx, dy))
        metrics[name] = (scaled(width), 0)
    if len(order) != 205:
        fail("expected 205 glyphs, made %d" % len(order))

    fb = FontBuilder(UNITS_PER_EM, isTTF=True)
    fb.font.recalcTimestamp = False
    fb.setupGlyphOrder(order)
    fb.setupGlyf(glyphs)
    for name in order:
        glyf = fb.font["glyf"][name]
        metrics[name] = (metrics[name][0], getattr(glyf, "xMin", 0) if glyf.numberOfContours else 0)
    fb.setupHorizontalMetrics(metrics)

    # Font box, ascent and descent of ZapfDingbats (its AFM header and the standard font table).
    bbox = [scaled(v) for v in (-1, -143, 981, 820)]
    ascent, descent = scaled(820), scaled(-143)
    fb.setupHorizontalHeader(ascent=ascent, descent=descent, lineGap=0)

    mac = _c_m_a_p.cmap_format_0(0)
    mac.platformID, mac.platEncID, mac.language = 1, 0, 0
    mac.cmap = {code: code_to_name.get(code, ".notdef") for code in range(256)}
    win = _c_m_a_p.CmapSubtable.newSubtable(4)
    win.platformID, win.platEncID, win.language = 3, 0, 0
    win.cmap = {0xF000 + code: name for code, name in code_to_name.items()}
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    cmap.tables = [mac, win]
    fb.font["cmap"] = cmap

    copyright_text = source["name"].getDebugName(0).strip()
    licence_text = source["name"].getDebugName(13).strip()
    fb.setupNameTable({
        "copyright": FAMILY + " is derived from DejaVu Sans. " + copyright_text,
        "familyName": FAMILY,
        "styleName": "Regular",
        "uniqueFontIdentifier": FAMILY + " Regular 1.0",
        "fullName": FAMILY,
        "version": "Version 1.000",
        "psName": FAMILY,
        "description": "The ZapfDingbats character set drawn with glyphs of DejaVu Sans.",
        "licenseDescription": licence_text,
        "licenseInfoURL": source["name"].getDebugName(14) or "",
    })

    widths = [metrics[n][0] for n in order if metrics[n][0] > 0]
    fb.setupOS2(
        version=4, xAvgCharWidth=int(round(sum(widths) / len(widths))), usWeightClass=400, usWidthClass=5,
        fsType=0, sTypoAscender=ascent, sTypoDescender=descent, sTypoLineGap=0,
        usWinAscent=max(ascent, bbox[3]), usWinDescent=max(-descent, -bbox[1]),
        ulUnicodeRange1=0, ulUnicodeRange2=0, ulUnicodeRange3=0, ulUnicodeRange4=0,
        ulCodePageRange1=1 << 31, ulCodePageRange2=0, achVendID="KVRL", fsSelection=0x40,
        usFirstCharIndex=0xF020, usLastCharIndex=0xF0FE, sxHeight=0, sCapHeight=ascent,
        usDefaultChar=0, usBreakChar=0xF020, usMaxContext=0)
    fb.setupPost(keepGlyphNames=True, italicAngle=0, underlinePosition=scaled(-100),
                 underlineThickness=scaled(50), isFixedPitch=0)
    fb.setupMaxp()
    fb.setupHead(unitsPerEm=UNITS_PER_EM, created=FIXED_DATE, modified=FIXED_DATE, fontRevision=1.0)
    fb.font["head"].macStyle = 0

    # PCLT: the printer metrics (version 1.0), with the symbol set of a dingbat font.
    pclt = DefaultTable("PCLT")
    typeface = FAMILY.encode("ascii")[:16].ljust(16, b" ")
    pclt.data = struct.pack(">IIHHHHHH16s8s6sbbBB", 0x00010000, 0, metrics["space"][0], 0, 0, 0,
                            ascent, 0, typeface, b"\xff" * 8, b"KAVDB0", 0, 0, 0, 0)
    fb.font["PCLT"] = pclt

    from io import BytesIO
    out = BytesIO()
    fb.font.save(out, reorderTables=True)
    return out.getvalue()


# ---- C++ output -----------------------------------------------------------------------------------------

def resource_cpp(font, compressed):
    body = wrap(["0x%02X" % b for b in compressed])
    return """// Generated by scripts/gen-dingbats.py; do not edit. Regenerate with that script.
//
// The built-in Dingbats TrueType font "%s" (zlib stream): the glyphs of the standard font
// ZapfDingbats under its codes, drawn with glyphs of DejaVu Sans. DejaVu Sans is
// Copyright (c) 2003 by Bitstream, Inc. and Copyright (c) 2006 by Tavmjong Bah, DejaVu changes are in
// the public domain; its licence allows derived fonts under another name and is carried whole in the
// font's name table (copyright and licence entries).

#include <cstddef>
#include <cstdint>

#include "engine/fonts/resources/uPDFFontResources.h"

namespace kavrel::resources {

namespace {

const uint8_t kDingbatsFontData[%d] = {
%s
};

}  // namespace

const TFontResource* DingbatsFontResource() {
  static const TFontResource resource{kDingbatsFontData, sizeof kDingbatsFontData, %d};
  return &resource;
}

}  // namespace kavrel::resources
""" % (FAMILY, len(compressed), body, len(font))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dejavu", help="DejaVuSans.ttf")
    parser.add_argument("--afm", help="ZapfDingbats.afm")
    parser.add_argument("--unicode", help="Ghostscript's Resource/Decoding/Unicode")
    parser.add_argument("--font-out", help="also write the font program to this file")
    parser.add_argument("--no-cpp", action="store_true", help="do not write the C++ resource")
    args = parser.parse_args()

    try:
        import fontTools  # noqa: F401
    except ImportError:
        fail("needs fontTools (apt-get install python3-fonttools)")
    dejavu = first_existing([args.dejavu, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"],
                            "DejaVuSans.ttf (apt-get install fonts-dejavu-core)")
    afm = first_existing([args.afm, "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/ZapfDingbats.afm"],
                         "ZapfDingbats.afm (apt-get install python-matplotlib-data)")
    unicode_list = first_existing(
        [args.unicode] + sorted(glob.glob("/usr/share/ghostscript/*/Resource/Decoding/Unicode")),
        "Ghostscript's Resource/Decoding/Unicode (apt-get install libgs10-common)")

    afm_glyphs = read_afm(afm)
    if len(afm_glyphs) != 202 or afm_glyphs[0][:2] != (32, "space"):
        fail("%s does not hold the 202 coded glyphs of ZapfDingbats" % afm)
    font = build_font(dejavu, afm_glyphs, read_dingbat_unicodes(unicode_list))
    compressed = zlib.compress(font, 9)
    if zlib.decompress(compressed) != font:
        fail("zlib round trip failed")

    if args.font_out:
        write_file(args.font_out, font)
    if not args.no_cpp:
        write_cpp(os.path.join(ROOT, "engine/fonts/resources/uPDFDingbatsResource.cpp"),
                  resource_cpp(font, compressed))


if __name__ == "__main__":
    main()
