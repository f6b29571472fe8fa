#!/usr/bin/env python3
"""Generates the font constant data of engine/fonts from public data installed on the machine.

Outputs (all committed, so that the build needs no Python):
  engine/fonts/resources/uPDFGlyphUnicodeResource.cpp
      The glyph-name-to-Unicode table as one zlib stream in a byte array. Inflated, it is:
        bytes 0..173  58 entries of 3 bytes (little-endian), one for each initial character from "A" (65)
                      to "z" (122): the 1-based position in the inflated string of the first record whose
                      name begins with that character (characters without records point to the next record
                      that follows them in byte order);
        bytes 174..   records sorted by name in byte order: 1 byte name length n, n bytes of name,
                      2 bytes (little-endian) of the glyph's Unicode value (the first code point when the
                      list gives several).
      Source: the Adobe Glyph List (glyphlist.txt, 4281 names) as shipped by fontTools (fontTools/agl.py,
      its _aglText; Debian package python3-fonttools).
  engine/fonts/uPDFFontConstTables.cpp
      LatinGlyphTable, MacExpertGlyphTable, SymbolGlyphTable, DingbatsGlyphTable and StandardFontWidths.
      Sources: the encoding vectors of Ghostscript (Resource/Init/gs_std_e.ps, gs_il1_e.ps, gs_wan_e.ps,
      gs_mro_e.ps, gs_pdf_e.ps, gs_mex_e.ps, gs_sym_e.ps; Debian package libgs10-common), which carry
      StandardEncoding, MacRomanEncoding, WinAnsiEncoding, PDFDocEncoding, MacExpertEncoding and the Symbol
      encoding as the PDF format publishes them, and the Adobe Core 14 AFM files (Debian package
      python-matplotlib-data, mpl-data/fonts/pdfcorefonts) for the widths and for the ZapfDingbats font's
      built-in encoding.
  engine/fonts/resources/uPDFCodePageReference.inc
      Windows code page 1252 and Mac OS Roman as Unicode, from Python's own cp1252 and mac_roman codecs;
      the unit tests compare the encoding tables with them.

Usage: scripts/gen-glyphlist.py [--agl PATH] [--gs-init DIR] [--afm-dir DIR]
Run it from anywhere; it writes below the repository that holds it and formats the C++ with clang-format
when that is installed.
"""

import argparse
import ast
import glob
import os
import zlib

from resource_writer import ROOT, afm_char_fields, fail, first_existing, wrap, write_cpp, write_text

# The MacExpertEncoding glyphs the engine knows by name (the others of that encoding give ".notdef").
MAC_EXPERT_NAMES = """
AEsmall Aacutesmall Acircumflexsmall Acutesmall Adieresissmall Agravesmall Aringsmall Asmall Atildesmall
Brevesmall Bsmall Caronsmall Ccedillasmall Cedillasmall Circumflexsmall Csmall Dieresissmall Dotaccentsmall
Dsmall Eacutesmall Ecircumflexsmall Edieresissmall Egravesmall Esmall Ethsmall Fsmall Gravesmall Gsmall Hsmall
Hungarumlautsmall Iacutesmall Icircumflexsmall Idieresissmall Igravesmall Ismall Jsmall Ksmall Lslashsmall
Lsmall Macronsmall Msmall Nsmall Ntildesmall OEsmall Oacutesmall Ocircumflexsmall Odieresissmall Ogoneksmall
Ogravesmall Oslashsmall Osmall Otildesmall Psmall Qsmall Ringsmall Rsmall Scaronsmall Ssmall Thornsmall
Tildesmall Tsmall Uacutesmall Ucircumflexsmall Udieresissmall Ugravesmall Usmall Vsmall Wsmall Xsmall
Yacutesmall seveninferior sevenoldstyle sevensuperior sixinferior sixoldstyle sixsuperior space ssuperior
threeeighths threeinferior threeoldstyle threequarters threequartersemdash threesuperior tsuperior
twodotenleader twoinferior twooldstyle twosuperior twothirds zeroinferior zerooldstyle zerosuperior
""".split()

# Codes at which an encoding repeats a glyph that it already has at its own code. The published table of
# the Latin character set names them only in footnotes, so they are not the rows' codes: WinAnsiEncoding
# has "space" again at 160, "hyphen" at 173 and "bullet" at its unused codes; MacRomanEncoding has "space"
# again at 202.
SECONDARY_CODES = {
    "WinAnsiEncoding": {160: "space", 173: "hyphen", 127: "bullet", 129: "bullet", 141: "bullet",
                        143: "bullet", 144: "bullet", 157: "bullet"},
    "MacRomanEncoding": {202: "space"},
}

# The AFM file of each Latin standard font, in the order of StandardFontWidths (numbers 1 to 12).
LATIN_FONTS = ["Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Helvetica",
               "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique", "Times-Roman", "Times-Bold",
               "Times-Italic", "Times-BoldItalic"]


# ---- Adobe Glyph List ---------------------------------------------------------------------------------

def read_agl(path):
    """Returns (entries, licence): entries maps name -> first code point."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    text = None
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "_aglText"
                                                for t in node.targets):
            text = ast.literal_eval(node.value)
    if text is None:
        fail(path + " has no _aglText")
    entries = {}
    licence = []
    for line in text.splitlines():
        if not line:
            continue
        if line.startswith("#"):
            licence.append(line)
            continue
        name, codes = line.split(";")
        value = int(codes.split()[0], 16)
        if name in entries:
            fail("duplicate glyph name " + name)
        if value > 0xFFFF:
            fail("glyph " + name + " is outside the 16-bit range")
        entries[name] = value
    if len(entries) != 4281:
        fail("expected 4281 glyph names, found %d" % len(entries))
    return entries, licence


def build_glyph_resource(entries):
    names = sorted(entries, key=lambda n: n.encode("ascii"))
    records = bytearray()
    first = {}
    for name in names:
        raw = name.encode("ascii")
        if not 0 < len(raw) < 256:
            fail("bad glyph name length: " + name)
        first.setdefault(raw[0], 174 + len(records))
        records.append(len(raw))
        records += raw
        records += entries[name].to_bytes(2, "little")
    index = bytearray()
    # A character without records points to the next record in byte order (or just past the end).
    for ch in range(65, 123):
        later = [first[c] for c in first if c >= ch]
        offset = min(later) if later else 174 + len(records)
        index += (offset + 1).to_bytes(3, "little")
    data = bytes(index + records)
    assert len(index) == 174
    return data


# ---- Ghostscript encoding vectors ---------------------------------------------------------------------

def read_gs_encodings(init_dir):
    encodings = {}

    def load(file_name, name):
        with open(os.path.join(init_dir, file_name), encoding="latin-1") as f:
            lines = [line.split("%")[0] for line in f.read().splitlines()]
        tokens = " ".join(lines).split()
        k = tokens.index("/" + name) + 1
        vector = []
        while len(vector) < 256:
            t = tokens[k]
            if t.startswith("/"):
                vector.append(t[1:])
                k += 1
            elif t in encodings and tokens[k + 3:k + 6] == ["getinterval", "aload", "pop"]:
                start, count = int(tokens[k + 1]), int(tokens[k + 2])
                vector += encodings[t][start:start + count]
                k += 6
            else:
                fail("unexpected token %r in %s" % (t, file_name))
        if len(vector) != 256:
            fail(name + " does not have 256 codes")
        encodings[name] = vector

    load("gs_std_e.ps", "StandardEncoding")
    load("gs_il1_e.ps", "ISOLatin1Encoding")
    load("gs_wan_e.ps", "WinAnsiEncoding")
    load("gs_mro_e.ps", "MacRomanEncoding")
    load("gs_pdf_e.ps", "PDFDocEncoding")
    load("gs_mex_e.ps", "MacExpertEncoding")
    load("gs_sym_e.ps", "SymbolEncoding")
    return encodings


def primary_codes(encodings, name):
    """name -> code of an encoding, without the secondary codes; every glyph must have one code."""
    secondary = SECONDARY_CODES.get(name, {})
    codes = {}
    for code, glyph in enumerate(encodings[name]):
        if glyph == ".notdef":
            continue
        if code in secondary:
            if secondary[code] != glyph:
                fail("%s %d is %s, expected %s" % (name, code, glyph, secondary[code]))
            continue
        if glyph in codes:
            fail("%s has %s at %d and %d" % (name, glyph, codes[glyph], code))
        codes[glyph] = code
    return codes


# ---- AFM metrics ----------------------------------------------------------------------------------------

def read_afm(path):
    widths, codes = {}, {}
    for fields in afm_char_fields(path):
        name = fields["N"][0]
        widths[name] = int(round(float(fields["WX"][0])))
        codes[name] = int(fields["C"][0])
    return widths, codes


# ---- C++ output -----------------------------------------------------------------------------------------

HEADER = """// Generated by scripts/gen-glyphlist.py; do not edit. Regenerate with that script.
"""


def glyph_resource_cpp(data, compressed, licence):
    notice = "\n".join("// " + line.lstrip("#").strip() if line.strip("# ") else "//" for line in licence)
    body = wrap(["0x%02X" % b for b in compressed])
    return (HEADER + """//
// The glyph-name-to-Unicode table (zlib stream), built from the Adobe Glyph List, which carries this
// notice:
%s

#include <cstddef>
#include <cstdint>

#include "engine/fonts/resources/uPDFFontResources.h"

namespace kavrel::resources {

namespace {

const uint8_t kGlyphUnicodeData[%d] = {
%s
};

}  // namespace

const TFontResource& GlyphUnicodeResource() {
  static const TFontResource resource{kGlyphUnicodeData, sizeof kGlyphUnicodeData, %d};
  return resource;
}

}  // namespace kavrel::resources
""") % (notice, len(compressed), body, len(data))


def tables_cpp(latin, latin_widths, mac_expert, symbol, dingbats):
    out = [HEADER, """//
// The encoding and metric tables of the standard fonts. Encodings: the PDF format's StandardEncoding,
// MacRomanEncoding, WinAnsiEncoding, PDFDocEncoding, MacExpertEncoding and the Symbol font's encoding;
// widths and the ZapfDingbats font's encoding: the Adobe Core 14 AFM files.

#include "engine/fonts/uPDFFontConst.h"

namespace kavrel {

const std::array<TLatinGlyph, kLatinGlyphCount> LatinGlyphTable = {{
"""]
    for name, std, mac, win, pdf in latin:
        out.append('    {"%s", %d, %d, %d, %d},\n' % (name, std, mac, win, pdf))
    out.append("}};\n\nconst std::array<TMacExpertGlyph, kMacExpertGlyphCount> MacExpertGlyphTable = {{\n")
    for name, code in mac_expert:
        out.append('    {"%s", %d},\n' % (name, code))
    out.append("}};\n\nconst std::array<TSymbolGlyph, kSymbolGlyphCount> SymbolGlyphTable = {{\n")
    for name, code, width in symbol:
        out.append('    {"%s", %d, %d},\n' % (name, code, width))
    out.append("}};\n\nconst std::array<TSymbolGlyph, kDingbatsGlyphCount> DingbatsGlyphTable = {{\n")
    for name, code, width in dingbats:
        out.append('    {"%s", %d, %d},\n' % (name, code, width))
    out.append("}};\n\nconst std::array<std::array<int16_t, kLatinGlyphCount>, 12> StandardFontWidths = {{\n")
    for font, widths in zip(LATIN_FONTS, latin_widths):
        out.append("    // %s\n    {{\n%s\n    }},\n" % (font, wrap([str(w) for w in widths], "        ")))
    out.append("}};\n\n}  // namespace kavrel\n")
    return "".join(out)


def codepage_inc():
    def table(codec):
        values = []
        for b in range(256):
            try:
                values.append("0x%04X" % ord(bytes([b]).decode(codec)))
            except UnicodeDecodeError:
                values.append("0x0000")
        return wrap(values, "    ")

    return (HEADER + """// The Unicode value of every byte of Windows code page 1252 and of Mac OS Roman, taken from Python's
// cp1252 and mac_roman codecs (0 where cp1252 leaves a byte undefined). Test data.

constexpr char16_t kCp1252Unicode[256] = {
%s
};

constexpr char16_t kMacRomanUnicode[256] = {
%s
};
""") % (table("cp1252"), table("mac_roman"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--agl", help="fontTools/agl.py")
    parser.add_argument("--gs-init", help="Ghostscript's Resource/Init folder")
    parser.add_argument("--afm-dir", help="folder of the Adobe Core 14 AFM files")
    args = parser.parse_args()

    agl_path = first_existing([args.agl, "/usr/lib/python3/dist-packages/fontTools/agl.py"],
                              "fontTools/agl.py (apt-get install python3-fonttools)")
    gs_init = first_existing([args.gs_init] + sorted(glob.glob("/usr/share/ghostscript/*/Resource/Init")),
                             "Ghostscript's Resource/Init (apt-get install libgs10-common)")
    afm_dir = first_existing([args.afm_dir, "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts"],
                             "the Core 14 AFM files (apt-get install python-matplotlib-data)")

    # Glyph list resource.
    entries, licence = read_agl(agl_path)
    data = build_glyph_resource(entries)
    compressed = zlib.compress(data, 9)
    if zlib.decompress(compressed) != data:
        fail("zlib round trip failed")

    # Latin character set: every glyph of the four Latin encodings, rows in byte order of the name.
    encodings = read_gs_encodings(gs_init)
    columns = ["StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding", "PDFDocEncoding"]
    codes = [primary_codes(encodings, c) for c in columns]
    names = sorted(set().union(*codes), key=lambda n: n.encode("ascii"))
    if len(names) != 229:
        fail("expected 229 Latin glyphs, found %d" % len(names))
    latin = [(n,) + tuple(c.get(n, -1) for c in codes) for n in names]

    latin_widths = []
    for font in LATIN_FONTS:
        widths, _ = read_afm(os.path.join(afm_dir, font + ".afm"))
        missing = [n for n in names if n not in widths]
        if missing:
            fail(font + " lacks " + " ".join(missing))
        latin_widths.append([widths[n] for n in names])

    expert_codes = primary_codes(encodings, "MacExpertEncoding")
    if len(MAC_EXPERT_NAMES) != 93 or MAC_EXPERT_NAMES != sorted(MAC_EXPERT_NAMES, key=str.encode):
        fail("MacExpert name list is damaged")
    mac_expert = [(n, expert_codes[n]) for n in MAC_EXPERT_NAMES]

    symbol_codes = primary_codes(encodings, "SymbolEncoding")
    symbol_widths, _ = read_afm(os.path.join(afm_dir, "Symbol.afm"))
    if len(symbol_codes) != 189:
        fail("expected 189 Symbol glyphs, found %d" % len(symbol_codes))
    symbol = [(n, symbol_codes[n], symbol_widths[n]) for n in sorted(symbol_codes, key=str.encode)]

    dingbat_widths, dingbat_codes = read_afm(os.path.join(afm_dir, "ZapfDingbats.afm"))
    dingbats = [(n, dingbat_codes[n], dingbat_widths[n]) for n in sorted(dingbat_codes, key=str.encode)
                if 0 <= dingbat_codes[n] <= 255]
    if len(dingbats) != 202:
        fail("expected 202 ZapfDingbats glyphs, found %d" % len(dingbats))

    write_cpp(os.path.join(ROOT, "engine/fonts/resources/uPDFGlyphUnicodeResource.cpp"),
              glyph_resource_cpp(data, compressed, licence))
    write_cpp(os.path.join(ROOT, "engine/fonts/uPDFFontConstTables.cpp"),
              tables_cpp(latin, latin_widths, mac_expert, symbol, dingbats))
    write_text(os.path.join(ROOT, "engine/fonts/resources/uPDFCodePageReference.inc"), codepage_inc())


if __name__ == "__main__":
    main()
