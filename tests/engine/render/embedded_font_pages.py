"""Writes one-page PDF files whose fonts embed small programs made here, one font a row, for judging our
drawing against the readers': python3 embedded_font_pages.py OUT_DIR

  type1-programs.pdf        Type 1 programs: FontMatrix 0.002 and a slanted one, two Subrs arrays, hint
                            replacement, a built-in encoding with f ligatures and no /Encoding, code 32
                            named .notdef
  cidcff-matrices.pdf       CID-keyed CFF programs whose Top DICT and Font DICT matrices differ
  nowidths.pdf              simple fonts without /Widths: Type 1 (hsbw, sbw, a FontMatrix), TrueType, CFF
  cid-fonts.pdf             CID fonts: a CFF charset, /W in both forms with /DW and a CIDToGIDMap stream, a
                            name-keyed CFF program shown with CIDs past its glyphs
  cff-builtin-encoding.pdf  a CFF program whose own encoding holds ff, fi and fl, without /Encoding

The TrueType and CFF programs are DejaVu Sans and URW's Nimbus Sans as installed: a row whose program is not
installed is left out, and so is cff-builtin-encoding without Nimbus Sans or fontTools.
"""
import os
import struct
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

# ---- PDF ------------------------------------------------------------------------------------------------


def stream(entries, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return b"<< " + entries.encode() + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def page(fonts, content, objects, box="[0 0 300 120]"):
    objects = dict(objects)
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox %s /Resources << /Font << %s >> >> /Contents 4 0 R >>" % (
        box, fonts)
    objects[4] = stream("", content)
    data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(data)
        body = objects[number]
        data += b"%d 0 obj\n" % number + (body.encode("latin-1") if isinstance(body, str) else body) + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        data += b"%010d 00000 n \n" % offsets[number] if number in offsets else b"0000000000 65535 f \n"
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(data)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def descriptor(file_key, file_number, flags=32):
    return ("<< /Type /FontDescriptor /FontName /Fixture /Flags %d /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
            "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /%s %d 0 R >>") % (flags, file_key, file_number)


def simple_font(subtype, descriptor_number, entries=""):
    return "<< /Type /Font /Subtype /%s /BaseFont /Fixture /FontDescriptor %d 0 R %s >>" % (
        subtype, descriptor_number, entries)


def type0_font(subtype, descriptor_number, entries):
    return ("<< /Type /Font /Subtype /Type0 /BaseFont /Fixture /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
            "/Subtype /%s /BaseFont /Fixture /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
            "/FontDescriptor %d 0 R %s >>] >>") % (subtype, descriptor_number, entries)


def widths(first, values):
    return "/FirstChar %d /LastChar %d /Widths [%s]" % (first, first + len(values) - 1, " ".join(map(str, values)))


def rows_page(name, rows, programs, step=40, width=300):
    """One font a row, top down: rows are (font object maker taking its descriptor's number, file key,
    descriptor flags, program name, size, shown string); programs by name, each written once."""
    objects, names, content = {}, [], ""
    numbers = {}
    for k, program in enumerate(programs):
        numbers[program] = 100 + k
        objects[100 + k] = programs[program]
    height = step * len(rows) + 20
    for k, (font, key, flags, program, size, shown) in enumerate(rows):
        n = 10 * (k + 1)
        objects[n] = font(n + 1)
        objects[n + 1] = descriptor(key, numbers[program], flags)
        names.append("/F%d %d 0 R" % (k + 1, n))
        content += "BT /F%d %d Tf 10 %d Td %s Tj ET\n" % (k + 1, size, height - step * (k + 1), shown)
    write(name, page(" ".join(names), content, objects, "[0 0 %d %d]" % (width, height)))


def simple(subtype, entries=""):
    return lambda d: simple_font(subtype, d, entries)


def composite(subtype, entries):
    return lambda d: type0_font(subtype, d, entries)


# ---- Type 1 -------------------------------------------------------------------------------------------------


def encrypt(data, key):
    r, cipher = key, bytearray()
    for p in data:
        c = p ^ (r >> 8)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
        cipher.append(c)
    return bytes(cipher)


def number1(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        return bytes([247 + ((v - 108) >> 8), (v - 108) & 255])
    if -1131 <= v <= -108:
        return bytes([251 + ((-v - 108) >> 8), (-v - 108) & 255])
    return b"\xff" + (v & 0xFFFFFFFF).to_bytes(4, "big")


TYPE1_OPERATORS = {"hstem": [1], "vstem": [3], "rlineto": [5], "closepath": [9], "callsubr": [10], "return": [11],
                   "hsbw": [13], "endchar": [14], "rmoveto": [21], "sbw": [12, 7], "callothersubr": [12, 16],
                   "pop": [12, 17], "setcurrentpoint": [12, 33]}


def charstring1(text):
    plain = bytearray(b"\0\0\0\0")
    for t in text.split():
        plain += bytes(TYPE1_OPERATORS[t]) if t in TYPE1_OPERATORS else number1(int(t))
    return encrypt(bytes(plain), 4330)


# The subroutines every hinted program has: flex (0 to 2), a plain return (3) and hint replacement (4).
STANDARD_SUBRS = {0: "3 0 callothersubr pop pop setcurrentpoint return", 1: "0 1 callothersubr return",
                  2: "0 2 callothersubr return", 3: "return", 4: "1 3 callothersubr pop callsubr return"}
SQUARE = "50 0 rmoveto 400 0 rlineto 0 500 rlineto -400 0 rlineto closepath"
TRIANGLE = "50 0 rmoveto 400 0 rlineto -200 500 rlineto closepath"
BAR = "50 0 rmoveto 400 0 rlineto 0 200 rlineto closepath"


def type1_stream(glyphs, subrs_arrays=(STANDARD_SUBRS,), matrix="0.001 0 0 0.001 0 0", encoding=None):
    """A FontFile stream: glyphs by name as charstring texts, each Subrs array by index, the built-in encoding
    by code (StandardEncoding when none)."""
    if encoding is None:
        encoding_text = "/Encoding StandardEncoding def\n"
    else:
        encoding_text = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n" + "".join(
            "dup %d /%s put\n" % item for item in sorted(encoding.items())) + "readonly def\n"
    clear = ("%%!PS-AdobeFont-1.0: Fixture 001.000\n11 dict begin\n/FontName /Fixture def\n%s/PaintType 0 def\n"
             "/FontType 1 def\n/FontMatrix [%s] readonly def\n/FontBBox {0 -200 1000 900} readonly def\n"
             "currentdict end\ncurrentfile eexec\n") % (encoding_text, matrix)
    private = bytearray(b"dup /Private 8 dict dup begin\n/RD {string currentfile exch readstring pop} executeonly def\n"
                        b"/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n/lenIV 4 def\n"
                        b"/MinFeature {16 16} def\n/password 5839 def\n/BlueValues [] def\n")
    for subrs in subrs_arrays:
        private += b"/Subrs %d array\n" % (max(subrs) + 1)
        for index in sorted(subrs):
            data = charstring1(subrs[index])
            private += b"dup %d %d RD " % (index, len(data)) + data + b" NP\n"
        private += b"ND\n"
    all_glyphs = [(".notdef", "0 250 hsbw endchar")] + list(glyphs.items())
    private += b"2 index /CharStrings %d dict dup begin\n" % len(all_glyphs)
    for name, text in all_glyphs:
        data = charstring1(text)
        private += b"/%s %d RD " % (name.encode(), len(data)) + data + b" ND\n"
    private += b"end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n"
    encrypted = encrypt(b"\0\0\0\0" + bytes(private), 55665)
    trailer = ("0" * 64 + "\n") * 8 + "cleartomark\n"
    return stream("/Length1 %d /Length2 %d /Length3 %d" % (len(clear), len(encrypted), len(trailer)),
                  clear.encode() + encrypted + trailer.encode())


plain = {"A": "0 600 hsbw " + SQUARE + " endchar", "B": "0 600 hsbw " + TRIANGLE + " endchar"}
# A second Subrs array (a hybrid font's) is not the one the glyphs call.
first = {**STANDARD_SUBRS, 5: SQUARE + " return", 6: TRIANGLE + " return"}
second = {5: "return", 6: "0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath return"}
# Hint replacement through subroutine 4 and called directly; the subroutine of new hints draws part of A.
hints = {**STANDARD_SUBRS, 5: "0 100 hstem return", 6: "0 200 hstem 100 0 rlineto return"}
type1_programs = {
    "double": type1_stream(plain, matrix="0.002 0 0 0.002 0 0"),
    "slanted": type1_stream(plain, matrix="0.0005 0 0.0002 0.0005 0 0"),
    "two-subrs": type1_stream({"A": "0 600 hsbw 5 callsubr endchar", "B": "0 600 hsbw 6 callsubr endchar"},
                              [first, second]),
    "hints": type1_stream({
        "A": "0 600 hsbw 5 4 callsubr 50 0 rmoveto 6 4 callsubr 300 0 rlineto 0 500 rlineto -400 0 rlineto "
             "closepath endchar",
        "B": "0 600 hsbw 50 0 rmoveto 5 1 3 callothersubr pop callsubr 400 0 rlineto -200 500 rlineto closepath "
             "endchar"}, [hints]),
    # The program's own encoding puts ff and fi at codes 33 and 34.
    "ligatures": type1_stream({"A": "0 600 hsbw " + SQUARE + " endchar", "ff": "0 700 hsbw " + TRIANGLE + " endchar",
                               "fi": "0 500 hsbw " + BAR + " endchar"}, encoding={33: "ff", 34: "fi", 65: "A"}),
    "no-space": type1_stream({"A": "0 600 hsbw " + SQUARE + " endchar"}, encoding={65: "A"}),
}
space_widths = widths(32, [1500] + [0] * 32 + [600])
rows_page("type1-programs.pdf", [
    (simple("Type1", widths(65, [1200, 1200])), "FontFile", 32, "double", 20, "(ABAB)"),
    (simple("Type1", widths(65, [300, 300])), "FontFile", 32, "slanted", 40, "(ABAB)"),
    (simple("Type1", widths(65, [600, 600])), "FontFile", 32, "two-subrs", 30, "(ABAB)"),
    (simple("Type1", widths(65, [600, 600])), "FontFile", 32, "hints", 30, "(ABAB)"),
    # No /Encoding: the program's own.
    (simple("Type1", widths(33, [700, 500] + [0] * 30 + [600])), "FontFile", 32, "ligatures", 30, "(!\"A!\"A)"),
    # Code 32 named .notdef (by Differences, and by a built-in encoding without space) keeps its width.
    (simple("Type1", space_widths + " /Encoding << /Differences [32 /.notdef] >>"), "FontFile", 32, "no-space", 20,
     "(AA A  AAA A)"),
    (simple("Type1", space_widths), "FontFile", 32, "no-space", 20, "(AA A  AAA A)"),
], type1_programs)

# ---- CFF ------------------------------------------------------------------------------------------------


def number2(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        return bytes([247 + ((v - 108) >> 8), (v - 108) & 255])
    if -1131 <= v <= -108:
        return bytes([251 + ((-v - 108) >> 8), (-v - 108) & 255])
    return b"\x1c" + struct.pack(">h", v)


TYPE2_OPERATORS = {"rmoveto": [21], "hlineto": [6], "vlineto": [7], "rlineto": [5], "endchar": [14]}


def charstring2(text):
    return b"".join(bytes(TYPE2_OPERATORS[t]) if t in TYPE2_OPERATORS else number2(int(t)) for t in text.split())


def index(items):
    if not items:
        return b"\0\0"
    offsets = [1]
    for item in items:
        offsets.append(offsets[-1] + len(item))
    return struct.pack(">HB", len(items), 4) + b"".join(struct.pack(">I", o) for o in offsets) + b"".join(items)


def dict_number(v):
    if isinstance(v, float):
        nibbles = [{".": 0xA, "-": 0xE, "e": 0xB}.get(c, None) if not c.isdigit() else int(c) for c in repr(v)]
        nibbles = [n for n in nibbles if n is not None] + [0xF]
        if len(nibbles) % 2:
            nibbles.append(0xF)
        return b"\x1e" + bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))
    return b"\x1d" + struct.pack(">i", v)


def dict_data(entries):
    data = b""
    for operator, values in entries:
        data += b"".join(dict_number(v) for v in values)
        data += bytes([12, operator - 1200]) if operator >= 1200 else bytes([operator])
    return data


def cid_cff(glyphs, cids, top_matrix=None, fd_matrix=None):
    """A CID-keyed CFF program: glyphs as charstring texts (.notdef first), cids the CIDs of the others."""
    charset = b"\x00" + b"".join(struct.pack(">H", c) for c in cids)
    fd_select = b"\x00" + b"\x00" * len(glyphs)
    charstrings = index([charstring2(g) for g in glyphs])

    def dicts(at):
        top = [(1230, [391, 392, 0]), (1234, [max(cids) + 1])]
        if top_matrix:
            top.append((1207, [float(x) for x in top_matrix]))
        top += [(15, [at["charset"]]), (17, [at["charstrings"]]), (1236, [at["fdarray"]]), (1237, [at["fdselect"]])]
        fd = [(1207, [float(x) for x in fd_matrix])] if fd_matrix else []
        return dict_data(top), dict_data(fd + [(18, [0, at["private"]])])

    at = dict.fromkeys(["charset", "charstrings", "fdarray", "fdselect", "private"], 0)
    top, fd = dicts(at)
    head = b"\x01\x00\x04\x04" + index([b"Fixture"]) + index([top]) + index([b"Adobe", b"Identity"]) + index([])
    at["charset"] = len(head)
    at["fdselect"] = at["charset"] + len(charset)
    at["charstrings"] = at["fdselect"] + len(fd_select)
    at["fdarray"] = at["charstrings"] + len(charstrings)
    at["private"] = at["fdarray"] + len(index([fd]))
    top, fd = dicts(at)  # the offsets are five-byte numbers: the sizes stay
    head = b"\x01\x00\x04\x04" + index([b"Fixture"]) + index([top]) + index([b"Adobe", b"Identity"]) + index([])
    return head + charset + fd_select + charstrings + index([fd])


def cff_glyphs(k=1):
    s = lambda v: int(v * k)
    return ["endchar", "%d 0 rmoveto %d hlineto %d vlineto %d hlineto endchar" % (s(50), s(400), s(500), s(-400)),
            "%d 0 rmoveto %d hlineto %d %d rlineto endchar" % (s(50), s(400), s(-200), s(500)),
            "%d 0 rmoveto %d hlineto %d vlineto %d hlineto endchar" % (s(50), s(150), s(700), s(-150))]


unit, thousandth = [1, 0, 0, 1, 0, 0], [0.001, 0, 0, 0.001, 0, 0]
matrix_cases = [("unit-top", 1, unit, thousandth), ("thousandth-top-unit-fd", 1, thousandth, unit),
                ("fd-only", 2, None, [0.0005, 0, 0, 0.0005, 0, 0]), ("top-only", 1, [0.002, 0, 0, 0.002, 0, 0], None),
                ("half-top", 1, [0.5, 0, 0, 0.5, 0, 0], [0.002, 0, 0, 0.002, 0, 0]),
                ("thousandth-both", 1, thousandth, thousandth)]
rows_page("cidcff-matrices.pdf",
          [(composite("CIDFontType0", "/DW 600 /W [300 [700] 7 7 300]"), "FontFile3", 4, label, 20,
            "<00050005012C000700050003>") for label, _, _, _ in matrix_cases],
          {label: stream("/Subtype /CIDFontType0C", cid_cff(cff_glyphs(scale), [5, 300, 7], top, fd))
           for label, scale, top, fd in matrix_cases}, step=45)

# ---- Installed programs -------------------------------------------------------------------------------------


def installed(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


sans = installed("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
otf = installed("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")


def sfnt_table(font, tag):
    count = struct.unpack(">H", font[4:6])[0]
    for k in range(count):
        record = font[12 + 16 * k:28 + 16 * k]
        if record[:4] == tag:
            offset, length = struct.unpack(">II", record[8:16])
            return font[offset:offset + length]
    return None


cff = sfnt_table(otf, b"CFF ") if otf else None
no_widths = {
    "hsbw-sbw": type1_stream({"A": "0 300 hsbw " + SQUARE + " endchar", "B": "0 0 900 0 sbw " + TRIANGLE + " endchar"}),
    "matrix": type1_stream({"A": "0 300 hsbw " + SQUARE + " endchar", "B": "0 900 hsbw " + TRIANGLE + " endchar"},
                           matrix="0.0015 0 0 0.0015 0 0")}
rows = [(simple("Type1"), "FontFile", 32, "hsbw-sbw", 20, "(ABBAAB)"), (simple("Type1"), "FontFile", 32, "matrix", 20, "(ABBAAB)")]
if sans:
    no_widths["sans"] = stream("/Length1 %d" % len(sans), sans)
    rows.append((simple("TrueType", "/Encoding /WinAnsiEncoding"), "FontFile2", 32, "sans", 20, "(Wide MMM iii lll)"))
if cff:
    no_widths["cff"] = stream("/Subtype /Type1C", cff)
    rows.append((simple("Type1", "/Encoding /WinAnsiEncoding"), "FontFile3", 32, "cff", 20, "(Wide MMM iii lll)"))
rows_page("nowidths.pdf", rows, no_widths)

# CIDs through a CFF charset (CIDs 1 to 3 are no glyph's); W in both forms with DW and CIDs 1 to 4 to
# glyphs A to D through a compressed CIDToGIDMap; a name-keyed program as a CID font, whose CIDs are
# glyph indices (those past its 855 glyphs draw nothing).
cid_programs = {"charset": stream("/Subtype /CIDFontType0C", cid_cff(cff_glyphs(), [5, 300, 7]))}
rows = [(composite("CIDFontType0", "/DW 600 /W [300 [700] 1 3 800]"), "FontFile3", 4, "charset", 24,
         "<0005012C00070001000200030005>")]
if sans:
    cid_programs["sans"] = stream("/Length1 %d" % len(sans), sans)
    cid_programs["map"] = stream("/Filter /FlateDecode", zlib.compress(struct.pack(">5H", 0, 36, 37, 38, 39)))
    rows.append((composite("CIDFontType2", "/DW 300 /W [1 [500 1200] 3 4 900] /CIDToGIDMap %d 0 R" %
                           (100 + list(cid_programs).index("map"))), "FontFile2", 4, "sans", 24,
                 "<00010002000300040001>"))
    rows.append((composite("CIDFontType2", "/W [36 37 1000 38 [200 1500]] /CIDToGIDMap /Identity"), "FontFile2", 4,
                 "sans", 24, "<0024002500260027>"))
if cff:
    cid_programs["cff"] = stream("/Subtype /CIDFontType0C", cff)
    rows.append((composite("CIDFontType0", "/DW 600"), "FontFile3", 4, "cff", 24, "<002200230024002503640430 0026>"))
rows_page("cid-fonts.pdf", rows, cid_programs)
if cff:
    # No /Encoding over a CFF program whose own encoding puts ff, fi and fl at codes 33 to 35 (fontTools
    # writes it; without fontTools the page is not written).
    try:
        import io
        from fontTools.ttLib import TTFont
    except ImportError:
        TTFont = None
    if TTFont:
        font = TTFont(io.BytesIO(otf))
        program = font["CFF "].cff
        encoding = [".notdef"] * 256
        for code, name in {33: "ff", 34: "fi", 35: "fl", 65: "A", 66: "B"}.items():
            encoding[code] = name
        program.topDictIndex[0].Encoding = encoding
        data = io.BytesIO()
        program.compile(data, font)
        write("cff-builtin-encoding.pdf", page("/F1 10 0 R", "BT /F1 30 Tf 10 40 Td (!\"#AB!) Tj ET", {
            10: simple_font("Type1", 11, widths(33, [800, 556, 556] + [0] * 29 + [667, 667])),
            11: descriptor("FontFile3", 12, 4), 12: stream("/Subtype /Type1C", data.getvalue())}))
