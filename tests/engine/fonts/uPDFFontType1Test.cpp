// Type 1 and packaged font resources: the PFM, AFM, PFB/PFA and packaged-file readers on small hand-made
// files (damaged lengths and offsets included), and fonts built from the URW base 35 files written into
// documents that pdffonts, qpdf, pdftotext and pdftoppm judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The file names are appended directly, so the trailing slash has to stay. Tests that read from
// this directory first look for one file in it and skip when it is absent.
const std::string kUrwType1 = "/usr/share/fonts/type1/urw-base35/";

// Stores the low 16 bits of v with the low byte first: 700 is 0x02BC and becomes BC 02. It
// overwrites in place and never grows the string, so at + 1 must already lie inside it.
void PutU16(std::string& d, size_t at, uint32_t v) {
  d[at] = static_cast<char>(v & 0xFF);
  d[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Writes the low half first and the high half two bytes later, so 0xFFFFFFF0 becomes F0 FF FF FF.
// Four bytes must already exist at the position.
void PutU32(std::string& d, size_t at, uint32_t v) {
  PutU16(d, at, v & 0xFFFF);
  PutU16(d, at + 2, v >> 16);
}

// A printer font metrics file: the header, extended metrics at 130, the face name at 160 and the
// extent table at 180.
struct TPfmSpec {
  // The defaults together make a file whose header checks pass, so a test can change one field and
  // know that this field caused the result. The reader is expected to take versions 256 and 512
  // and to refuse 300 and 1.
  uint32_t Version = 256;
  uint32_t Type = 129;
  uint8_t Italic = 0;
  uint8_t CharSet = 0;
  uint8_t Pitch = 0x21;  // variable pitch, Swiss
  int16_t CapHeight = 700;
  int16_t Ascent = 720;
  int16_t Descent = -210;
  // Tenths of a degree: -120 is read as an ItalicAngle of -12.
  int16_t Slant = 0;
  // Both ends are included, so 32 to 35 means four entries in the extent table.
  uint8_t First = 32;
  uint8_t Last = 35;
  std::string Face = "TestFace";
  int32_t SizeDelta = 0;  // added to dfSize
  // The three offsets change only the pointers in the header. MakePfm still writes the data at
  // 160, 130 and 180, so another value here makes the reader look in the wrong place.
  uint32_t FaceOffset = 160;
  uint32_t ExtOffset = 130;
  uint32_t ExtentOffset = 180;
  size_t CutWidths = 0;  // bytes cut from the end (inside the extent table)
};

// Builds the file in a zero-filled string, so the header bytes not set here read as 0. The default
// spec gives 180 + 2 * 4 = 188 bytes.
std::string MakePfm(const TPfmSpec& s) {
  // The comparison comes first because a Last below First, such as 39 after 40, would otherwise
  // give a wrong count; it gives an empty table instead.
  const size_t count = s.Last >= s.First ? s.Last - s.First + 1u : 0u;
  std::string d(180 + 2 * count - s.CutWidths, '\0');
  PutU16(d, 0, s.Version);
  // The size is taken after CutWidths has shortened the string, so a cut file still states its
  // true length and passes the size check. Only SizeDelta makes the field disagree: a delta of 1
  // claims 189 for 188 bytes.
  PutU32(d, 2, static_cast<uint32_t>(static_cast<int64_t>(d.size()) + s.SizeDelta));
  PutU16(d, 66, s.Type);
  d[80] = static_cast<char>(s.Italic);
  d[85] = static_cast<char>(s.CharSet);
  d[90] = static_cast<char>(s.Pitch);
  PutU16(d, 91, 500);
  PutU16(d, 93, 1000);
  d[95] = static_cast<char>(s.First);
  d[96] = static_cast<char>(s.Last);
  PutU32(d, 105, s.FaceOffset);
  PutU32(d, 119, s.ExtOffset);
  PutU32(d, 123, s.ExtentOffset);
  PutU16(d, 130, 52);
  // Signed metrics are stored as 16-bit two's complement: a descent of -210 is written as 0xFF2E,
  // and the reader has to restore the sign.
  PutU16(d, 130 + 14, static_cast<uint16_t>(s.CapHeight));
  PutU16(d, 130 + 18, static_cast<uint16_t>(s.Ascent));
  PutU16(d, 130 + 20, static_cast<uint16_t>(s.Descent));
  PutU16(d, 130 + 22, static_cast<uint16_t>(s.Slant));
  // The name may fill bytes 160 to 178 at most, which leaves byte 179 as its terminating zero
  // before the extent table at 180. Longer names are cut.
  for (size_t i = 0; i < s.Face.size() && 160 + i < 179; ++i) d[160 + i] = s.Face[i];
  // Width i is 250 + 100 * i, so the default table is 250, 350, 450, 550. An entry is written only
  // when both of its bytes fit: with CutWidths 3 the file has 185 bytes, the entries at 180 and
  // 182 are kept, and the one at 184 is left out.
  for (size_t i = 0; i < count; ++i)
    if (180 + 2 * i + 2 <= d.size()) PutU16(d, 180 + 2 * i, static_cast<uint32_t>(250 + 100 * i));
  return d;
}

// One PFB segment: the marker 128, the type, a four-byte length and the body. A claimed length of
// 0 or more replaces the real one in the header without changing the body, which is how a test
// makes a segment that runs past the end of the file.
std::string Segment(int type, const std::string& body, int64_t claimed = -1) {
  // All six header bytes must exist before PutU32 fills in the last four.
  std::string s = {static_cast<char>(128), static_cast<char>(type), 0, 0, 0, 0};
  PutU32(s, 2, static_cast<uint32_t>(claimed >= 0 ? claimed : static_cast<int64_t>(body.size())));
  return s + body;
}

// A packaged font file.
struct TPackageSpec {
  // The default has two widths because MakePackage always writes 65 and 66 as the first and last
  // character.
  std::string Name = "Packaged-Font";
  std::string Program = "PROGRAM";
  std::vector<int32_t> Widths = {600, 700};
  int64_t NameLength = -1;  // claimed lengths, -1: the real ones
  int64_t ProgramLength = -1;
  int64_t WidthCount = -1;
  size_t Cut = 0;  // bytes cut from the end
};

// Lays out the length and bytes of the name, the length and bytes of the program, twelve metrics,
// the width count and the widths. Every number is a 32-bit value with the low byte first, and a
// claimed length changes only its number, never the bytes that follow.
std::string MakePackage(const TPackageSpec& p) {
  std::string d;
  auto i32 = [&d](int64_t v) {
    std::string b(4, '\0');
    PutU32(b, 0, static_cast<uint32_t>(v));
    d += b;
  };
  // Only -1 selects the real length. Other negative values go into the file as they are, so that
  // the reader can be tested with them.
  i32(p.NameLength >= 0 || p.NameLength < -1 ? p.NameLength : static_cast<int64_t>(p.Name.size()));
  d += p.Name;
  i32(p.ProgramLength != -1 ? p.ProgramLength : static_cast<int64_t>(p.Program.size()));
  d += p.Program;
  // The order is what the reader relies on: the four box values, italic angle, cap height, ascent,
  // descent, maximum width, average width, first and last character.
  for (int32_t v : {-50, -200, 1000, 900, -12, 700, 720, -210, 1000, 500, 65, 66}) i32(v);
  i32(p.WidthCount != -1 ? p.WidthCount : static_cast<int64_t>(p.Widths.size()));
  for (int32_t w : p.Widths) i32(w);
  // Cut must not exceed the size, since the subtraction is unsigned. With the default two widths
  // the count and widths take 12 bytes, so a cut of 30 also removes 18 bytes of the metrics.
  d.resize(d.size() - p.Cut);
  return d;
}

// A PFB file made of the three parts of a PFA program, the binary part split in two segments.
std::string PfbOfPfa(const std::string& pfa, TPFBFile& parts) {
  // The split comes from the reader under test, and the parts are handed back so that the caller
  // can compare lengths with them. The program holds the three parts end to end, so Length1 and
  // Length2 are enough to find each boundary.
  parts = ReadPFBFromBytes(pfa);
  const std::string clear = parts.Program.substr(0, static_cast<size_t>(parts.Length1));
  const std::string binary =
      parts.Program.substr(static_cast<size_t>(parts.Length1), static_cast<size_t>(parts.Length2));
  const std::string trailer = parts.Program.substr(static_cast<size_t>(parts.Length1 + parts.Length2));
  // Two binary segments in a row make the reader add up their lengths into one Length2. For an odd
  // size the second half is one byte longer.
  const size_t half = binary.size() / 2;
  // The end segment is only the marker and type 3; it has neither a length nor a body, so Segment
  // cannot be used for it.
  return Segment(1, clear) + Segment(2, binary.substr(0, half)) + Segment(2, binary.substr(half)) +
         Segment(1, trailer) + std::string{static_cast<char>(128), 3};
}

// Reads FontDict without a null check, so it may be called only on a font that was built. The
// result can be null, which callers should assert before using it.
TPDFDictionary* Descriptor(const TPDFFont& f) {
  return PDFCast<TPDFDictionary>(f.FontDict->GetValue("FontDescriptor", true));
}

// A missing or non-numeric entry gives INT32_MIN, a value no test expects, so the comparison fails
// with a message instead of a null pointer being read. The dictionary itself must not be null.
int32_t IntOf(TPDFDictionary* d, const char* key) {
  auto* n = PDFCast<TPDFNumeric>(d->GetValue(key, true));
  return n ? n->GetAsInteger() : INT32_MIN;
}

// pdffonts' row of the font name: type words, encoding, emb, sub, uni.
std::string PdffontsRow(const std::string& file, const std::string& name) {
  // The row starts at the first place the name occurs and stops before the line break. When the
  // name is not found the result is empty, so the callers' searches for a type or " yes " fail and
  // show it.
  TCommandResult r = RunCommand("pdffonts " + ShellQuote(file));
  size_t at = r.Output.find(name);
  if (at == std::string::npos) return std::string();
  const size_t end = r.Output.find('\n', at);
  return r.Output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A one-page document with the text in the selected font of the facade, written to the file.
bool WriteHello(TKavrel& k, const std::string& file, const std::string& text) {
  // The resource name has to be fetched first, because the content stream selects the font by it.
  // The text goes into a PDF literal string without escaping, so it must not hold unbalanced
  // parentheses or backslashes.
  std::string ref;
  k.FontReference(ref);
  if (k.SetPageContent("BT /" + ref + " 24 Tf 72 700 Td (" + text + ") Tj ET") != 1) return false;
  return k.SaveToFile(Utf8ToWide(file)) == 1;
}

}  // namespace

// ---- PFM --------------------------------------------------------------------------------------------------

TEST(PDFFontType1, PfmMetricsAndChecks) {
  // Valid tells whether the header checks pass. If they do not, name and widths must be empty too;
  // if they do, the four metrics can still be 0 while name and widths are read as usual.
  struct TCase {
    const char* Name;
    TPfmSpec Spec;
    int32_t Angle, Cap, Ascent, Descent;
    bool Valid;
  };
  std::vector<TCase> cases;
  // Returns a default spec with one change applied, so that each case differs from the plain file
  // only where its name says.
  auto with = [](auto change) {
    TPfmSpec s;
    change(s);
    return s;
  };
  cases.push_back({"plain", TPfmSpec{}, 0, 700, 720, -210, true});
  cases.push_back({"slant -120", with([](TPfmSpec& s) { s.Slant = -120; }), -12, 700, 720, -210, true});
  // -125 tenths are -12.5 degrees, cut toward zero to -12 and not rounded to -13.
  cases.push_back({"slant -125 truncated", with([](TPfmSpec& s) { s.Slant = -125; }), -12, 700, 720, -210, true});
  cases.push_back({"positive descent negated", with([](TPfmSpec& s) { s.Descent = 210; }), 0, 700, 720, -210, true});
  // One metric out of range discards the whole extended group: the slant of -120 is valid by
  // itself, but the angle is expected to be 0 as well.
  cases.push_back({"cap height 2500", with([](TPfmSpec& s) {
                     s.CapHeight = 2500;
                     s.Slant = -120;
                   }),
                   0, 0, 0, 0, true});
  cases.push_back({"negative ascent", with([](TPfmSpec& s) { s.Ascent = -1; }), 0, 0, 0, 0, true});
  cases.push_back({"descent -600", with([](TPfmSpec& s) { s.Descent = -600; }), 0, 0, 0, 0, true});
  // The offset lies 16 below the 32-bit limit, so adding a field position such as 18 in 32 bits
  // would wrap round to the start of the file and seem to be inside it.
  cases.push_back({"extended metrics outside", with([](TPfmSpec& s) { s.ExtOffset = 0xFFFFFFF0u; }), 0, 0, 0, 0, true});
  cases.push_back({"version 300", with([](TPfmSpec& s) { s.Version = 300; }), 0, 0, 0, 0, false});
  cases.push_back({"version 512", with([](TPfmSpec& s) { s.Version = 512; }), 0, 700, 720, -210, true});
  cases.push_back({"size field wrong", with([](TPfmSpec& s) { s.SizeDelta = 1; }), 0, 0, 0, 0, false});
  cases.push_back({"type 128", with([](TPfmSpec& s) { s.Type = 128; }), 0, 0, 0, 0, false});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPFMInfo m = ReadPFMInfoFromBytes(MakePfm(c.Spec));
    EXPECT_EQ(m.ItalicAngle, c.Angle);
    EXPECT_EQ(m.CapHeight, c.Cap);
    EXPECT_EQ(m.Ascent, c.Ascent);
    EXPECT_EQ(m.Descent, c.Descent);
    if (c.Valid) {
      EXPECT_EQ(m.FontName, "TestFace");
      EXPECT_EQ(m.FirstChar, 32);
      EXPECT_EQ(m.LastChar, 35);
      EXPECT_EQ(m.Widths, (TWidthsArray{250, 350, 450, 550}));
      EXPECT_EQ(m.AvgWidth, 500);
      EXPECT_EQ(m.MaxWidth, 1000);
    } else {
      EXPECT_TRUE(m.FontName.empty());
      EXPECT_TRUE(m.Widths.empty());
      EXPECT_EQ(m.MaxWidth, 0);
      EXPECT_EQ(m.LastChar, 0);
    }
  }
  // Shorter than the fixed header, and empty.
  EXPECT_TRUE(ReadPFMInfoFromBytes(MakePfm({}).substr(0, 126)).Widths.empty());
  EXPECT_TRUE(ReadPFMInfoFromBytes("").FontName.empty());
}

TEST(PDFFontType1, PfmSwitchesAndDamagedOffsets) {
  struct TCase {
    uint8_t Pitch, CharSet, Italic;
    bool Serif, Fixed, Script, Symbol, IsItalic;
  };
  // The last row has Italic 2 and expects false, so a reader that took any nonzero byte for italic
  // would fail. Its pitch byte sets 32 without 16, which is neither serif nor fixed.
  const TCase cases[] = {
      {0x11, 0, 0, true, false, false, false, false},  // 16 set, 32 clear: serif
      {0x31, 0, 1, false, true, false, false, true},   // 16 and 32: fixed pitch
      {0x41, 2, 0, false, false, true, true, false},   // 64: script; character set 2: symbol
      {0x21, 0, 2, false, false, false, false, false},
  };
  for (const TCase& c : cases) {
    TPfmSpec s;
    s.Pitch = c.Pitch;
    s.CharSet = c.CharSet;
    s.Italic = c.Italic;
    const TPFMInfo m = ReadPFMInfoFromBytes(MakePfm(s));
    EXPECT_EQ(m.Serif, c.Serif) << int(c.Pitch);
    EXPECT_EQ(m.FixedPitch, c.Fixed) << int(c.Pitch);
    EXPECT_EQ(m.Script, c.Script) << int(c.Pitch);
    EXPECT_EQ(m.Symbol, c.Symbol) << int(c.Pitch);
    EXPECT_EQ(m.Italic, c.IsItalic) << int(c.Pitch);
  }
  // A face name outside the file stays empty; one without a zero byte ends with the file.
  TPfmSpec s;
  s.FaceOffset = 0x7FFFFFFF;
  EXPECT_EQ(ReadPFMInfoFromBytes(MakePfm(s)).FontName, "");
  // A width table that runs past the end reads 0 for the missing entries; one far outside reads all 0.
  s = {};
  s.CutWidths = 3;
  s.First = 32;
  s.Last = 35;
  EXPECT_EQ(ReadPFMInfoFromBytes(MakePfm(s)).Widths, (TWidthsArray{250, 350, 0, 0}));
  s = {};
  // The number of widths comes from First and Last and not from what the file can supply, so an
  // unreachable table still gives four entries, all 0.
  s.ExtentOffset = 0xFFFFFFFFu;
  EXPECT_EQ(ReadPFMInfoFromBytes(MakePfm(s)).Widths, (TWidthsArray{0, 0, 0, 0}));
  // LastChar below FirstChar: no widths.
  s = {};
  s.First = 40;
  s.Last = 39;
  EXPECT_TRUE(ReadPFMInfoFromBytes(MakePfm(s)).Widths.empty());
}

// ---- AFM --------------------------------------------------------------------------------------------------

TEST(PDFFontType1, AfmMetrics) {
  // The name line ends in CR LF and the others in LF, so the carriage return must not become part
  // of the name. Code 39 belongs to quoteright and 169 to quotesingle here, which differs from
  // WinAnsi and shows whether glyphs are placed by name or by code.
  const std::string afm =
      "StartFontMetrics 4.1\n"
      "FontName Test-Regular\r\n"
      "FontBBox -100 -200 1000 900\n"
      "ItalicAngle -12.5\n"
      "CapHeight 700\n"
      "Ascender 720\n"
      "Descender -210\n"
      "IsFixedPitch true\n"
      "EncodingScheme AdobeStandardEncoding\n"
      "StartCharMetrics 5\n"
      "C 32 ; WX 250 ; N space ; B 0 0 0 0 ;\n"
      "C 39 ; WX 222 ; N quoteright ; B 65 497 158 729 ;\n"
      "C 65 ; WX 667 ; N A ; B 0 0 600 700 ;\n"
      "C 169 ; WX 191 ; N quotesingle ;\n"
      "C -1 ; WX 556 ; N Euro ;\n"
      "EndCharMetrics\n"
      "EndFontMetrics\n";
  const TPFMInfo m = ReadAFMInfoFromBytes(afm);
  EXPECT_EQ(m.FontName, "Test-Regular");
  EXPECT_EQ(m.ItalicAngle, -12);
  // The file has no italic switch of its own; the angle is the only sign of a slant.
  EXPECT_TRUE(m.Italic);
  EXPECT_TRUE(m.FixedPitch);
  EXPECT_FALSE(m.Symbol);
  EXPECT_EQ(m.CapHeight, 700);
  EXPECT_EQ(m.Ascent, 720);
  EXPECT_EQ(m.Descent, -210);
  // The file states no maximum width, so this is the widest glyph listed, the A with 667.
  EXPECT_EQ(m.MaxWidth, 667);
  // Placed at the WinAnsi codes of the glyph names: quotesingle at 39, Euro at 128, quoteright at 146.
  ASSERT_EQ(m.FirstChar, 32);
  ASSERT_EQ(static_cast<int32_t>(m.Widths.size()), m.LastChar - m.FirstChar + 1);
  // Gives -1 outside the range and the stored width inside it, so that a code beyond the array can
  // be told from a gap, such as 66, whose width is 0.
  auto width = [&m](int32_t code) {
    return code >= m.FirstChar && code <= m.LastChar ? m.Widths[static_cast<size_t>(code - m.FirstChar)] : -1;
  };
  EXPECT_EQ(width(32), 250);
  EXPECT_EQ(width(39), 191);
  EXPECT_EQ(width(65), 667);
  EXPECT_EQ(width(128), 556);
  EXPECT_EQ(width(146), 222);
  EXPECT_EQ(width(66), 0);

  // A font-specific encoding keeps the codes of the file; no Ascender/Descender take the FontBBox.
  const std::string symbolic =
      "StartFontMetrics 2.0\nFontName Sym\nFontBBox -10 -300 900 1010\nEncodingScheme FontSpecific\n"
      "StartCharMetrics 2\nC 33 ; WX 500 ; N a1 ;\nC 40 ; WX 700 ; N a2 ;\nEndCharMetrics\n";
  const TPFMInfo s = ReadAFMInfoFromBytes(symbolic);
  EXPECT_TRUE(s.Symbol);
  EXPECT_EQ(s.FirstChar, 33);
  EXPECT_EQ(s.LastChar, 40);
  // Codes 33 to 40 are eight entries although the file has two glyphs; the six codes between them
  // are filled in.
  EXPECT_EQ(s.Widths.size(), 8u);
  EXPECT_EQ(s.Widths.front(), 500);
  EXPECT_EQ(s.Widths.back(), 700);
  EXPECT_EQ(s.Ascent, 1010);
  EXPECT_EQ(s.Descent, -300);

  // Not an AFM file, and damaged lines.
  EXPECT_TRUE(ReadAFMInfoFromBytes("%!PS-AdobeFont-1.0").FontName.empty());
  // Of the damaged lines, one has neither code nor width, one has a width too large for a double,
  // and one ends before its width. Each must be passed over without ending the reading or adding a
  // width.
  const TPFMInfo d = ReadAFMInfoFromBytes(
      "StartFontMetrics 3\nStartCharMetrics\nC 300 ; WX 5 ; N x ;\nC ; WX ;\nC 70 ; WX 1e999 ;\nC 70\n");
  // Only the glyph x (outside the code range but named) has a usable width: at its WinAnsi code.
  EXPECT_EQ(d.FirstChar, 'x');
  EXPECT_EQ(d.Widths, TWidthsArray{5});
  EXPECT_TRUE(ReadAFMInfoFromBytes("StartFontMetrics 3\nStartCharMetrics\nEndCharMetrics\n").Widths.empty());
}

// ---- PFB --------------------------------------------------------------------------------------------------

TEST(PDFFontType1, PfbSegments) {
  // The box has a fraction on purpose: -20.5 must be read as -20. All cases keep this clear part
  // whole, so name and box are expected even when the segments after it are damaged.
  const std::string clear = "%!FontType1\n/FontName /Test-Font def\n/FontBBox {-10 -20.5 300 400} readonly def\neexec";
  struct TCase {
    const char* Name;
    std::string File;
    std::string Program;
    int64_t L1, L2, L3;
  };
  const std::string end = {static_cast<char>(128), 3};
  // Text segments before the binary part count toward Length1 and those after it toward Length3.
  // An unknown type is skipped as two bytes and reading goes on, while a byte that is not the
  // marker 128 ends it.
  const TCase cases[] = {
      {"three segments", Segment(1, clear) + Segment(2, "BINARY") + Segment(1, "000cleartomark") + end,
       clear + "BINARY000cleartomark", static_cast<int64_t>(clear.size()), 6, 14},
      {"split binary", Segment(1, clear) + Segment(2, "BIN") + Segment(2, "ARY") + Segment(1, "T") + end,
       clear + "BINARYT", static_cast<int64_t>(clear.size()), 6, 1},
      {"no end segment", Segment(1, clear) + Segment(2, "BINARY"), clear + "BINARY", static_cast<int64_t>(clear.size()),
       6, 0},
      {"after the end segment", Segment(1, clear) + end + Segment(2, "BINARY"), clear,
       static_cast<int64_t>(clear.size()), 0, 0},
      {"segment past the end is cut", Segment(1, clear) + Segment(2, "BIN", 0xFFFFFFFF), clear + "BIN",
       static_cast<int64_t>(clear.size()), 3, 0},
      {"unknown segment type", Segment(1, clear) + std::string{static_cast<char>(128), 7} + Segment(2, "B") + end,
       clear + "B", static_cast<int64_t>(clear.size()), 1, 0},
      {"stray byte ends", Segment(1, clear) + "X" + Segment(2, "B"), clear, static_cast<int64_t>(clear.size()), 0, 0},
      {"header cut", Segment(1, clear) + std::string{static_cast<char>(128), 2, 1}, clear,
       static_cast<int64_t>(clear.size()), 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPFBFile p = ReadPFBFromBytes(c.File);
    EXPECT_EQ(p.Program, c.Program);
    EXPECT_EQ(p.Length1, c.L1);
    EXPECT_EQ(p.Length2, c.L2);
    EXPECT_EQ(p.Length3, c.L3);
    EXPECT_EQ(p.FontName, "Test-Font");
    EXPECT_EQ(p.FontBBox, (std::array<int32_t, 4>{-10, -20, 300, 400}));
  }
  // Without the entries: empty name and zero box; a box with fewer numbers keeps 0 for the rest.
  const TPFBFile bare = ReadPFBFromBytes(Segment(1, "/FontBBox {1 2") + Segment(2, "X"));
  EXPECT_EQ(bare.FontName, "");
  EXPECT_EQ(bare.FontBBox, (std::array<int32_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ(ReadPFBFromBytes(Segment(1, "/FontName")).FontName, "");
  EXPECT_TRUE(ReadPFBFromBytes("").Program.empty());
  EXPECT_TRUE(ReadPFBFile(u"/nonexistent/font.pfb").Program.empty());
}

TEST(PDFFontType1, PfaProgramOfUrwFile) {
  const std::string path = kUrwType1 + "NimbusSans-Regular.t1";
  if (!FileExistsUtf8(path)) GTEST_SKIP() << "fonts-urw-base35 missing";
  const std::string pfa = ReadFileBytes(path);
  const TPFBFile p = ReadPFBFile(Utf8ToWide(path));
  EXPECT_EQ(p.FontName, "NimbusSans-Regular");
  EXPECT_EQ(p.FontBBox, (std::array<int32_t, 4>{-210, -299, 1032, 1075}));
  ASSERT_GT(p.Length2, 1000);
  EXPECT_EQ(p.Program.size(), static_cast<size_t>(p.Length1 + p.Length2 + p.Length3));
  // Length1 includes the line break after eexec, so the encrypted part starts exactly at its first
  // byte.
  EXPECT_EQ(p.Program.substr(static_cast<size_t>(p.Length1) - 6, 6), "eexec\n");
  // The zeros and cleartomark after a binary encrypted part are the trailer.
  const std::string trailer = p.Program.substr(static_cast<size_t>(p.Length1 + p.Length2));
  EXPECT_GE(std::count(trailer.begin(), trailer.end(), '0'), 512);
  EXPECT_NE(trailer.find("cleartomark"), std::string::npos);
  // The search starts at Length1, so a match would mean that the trailer had been counted into the
  // encrypted part.
  EXPECT_EQ(p.Program.substr(0, static_cast<size_t>(p.Length1 + p.Length2))
                .find("cleartomark", static_cast<size_t>(p.Length1)),
            std::string::npos);
  // A hexadecimal encrypted part becomes bytes.
  const std::string hex = "%!FontType1\n/FontName /Hex def\ncurrentfile eexec\n0A1b 2C3d\nff\n%%trailer\n";
  // Upper and lower case digits, a blank and line breaks are mixed here. The ten digits give the
  // five bytes 0A 1B 2C 3D FF, and the percent sign, which is no hexadecimal digit, starts the
  // trailer.
  const TPFBFile h = ReadPFBFromBytes(hex);
  EXPECT_EQ(h.Program.substr(static_cast<size_t>(h.Length1), static_cast<size_t>(h.Length2)), "\x0A\x1B\x2C\x3D\xFF");
  EXPECT_EQ(h.Program.substr(static_cast<size_t>(h.Length1 + h.Length2)), "%%trailer\n");
  EXPECT_EQ(h.FontName, "Hex");
  // The same program as a PFB file gives the same parts.
  TPFBFile parts;
  const TPFBFile again = ReadPFBFromBytes(PfbOfPfa(pfa, parts));
  EXPECT_EQ(again.Program, p.Program);
  EXPECT_EQ(again.Length1, p.Length1);
  EXPECT_EQ(again.Length2, p.Length2);
  EXPECT_EQ(again.Length3, p.Length3);
}

// ---- Packaged font files ----------------------------------------------------------------------------------

TEST(PDFFontType1, PackagedFileReader) {
  const TPackagedFont p = ReadPackagedFontFromBytes(MakePackage({}));
  EXPECT_EQ(p.Name, "Packaged-Font");
  EXPECT_EQ(p.Program, "PROGRAM");
  EXPECT_EQ(p.FontBBox, (std::array<int32_t, 4>{-50, -200, 1000, 900}));
  EXPECT_EQ(p.ItalicAngle, -12);
  EXPECT_EQ(p.CapHeight, 700);
  EXPECT_EQ(p.Ascent, 720);
  EXPECT_EQ(p.Descent, -210);
  EXPECT_EQ(p.MaxWidth, 1000);
  EXPECT_EQ(p.AvgWidth, 500);
  EXPECT_EQ(p.FirstChar, 65);
  EXPECT_EQ(p.LastChar, 66);
  EXPECT_EQ(p.Widths, (TWidthsArray{600, 700}));
  // Bytes after the last width are not read.
  EXPECT_EQ(ReadPackagedFontFromBytes(MakePackage({}) + "trailing").Widths.size(), 2u);

  struct TCase {
    const char* Name;
    TPackageSpec Spec;
  };
  auto with = [](auto change) {
    TPackageSpec s;
    change(s);
    return s;
  };
  // The negative width count is written as 4294967295 because -1 would select the real count in
  // MakePackage; the four bytes in the file are still those of -1.
  const TCase bad[] = {
      {"name longer than the file", with([](TPackageSpec& s) { s.NameLength = 0x7FFFFFFF; })},
      {"negative name length", with([](TPackageSpec& s) { s.NameLength = -5; })},
      {"program longer than the file", with([](TPackageSpec& s) { s.ProgramLength = 1 << 30; })},
      {"negative program length", with([](TPackageSpec& s) { s.ProgramLength = -2; })},
      {"width count beyond the file", with([](TPackageSpec& s) { s.WidthCount = 0x7FFFFFFF; })},
      {"negative width count", with([](TPackageSpec& s) { s.WidthCount = -1 & 0xFFFFFFFF; })},
      {"last width cut", with([](TPackageSpec& s) { s.Cut = 1; })},
      {"cut inside the metrics", with([](TPackageSpec& s) { s.Cut = 30; })},
  };
  for (const TCase& c : bad) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW(ReadPackagedFontFromBytes(MakePackage(c.Spec)), EPDFFontError);
  }
  EXPECT_THROW(ReadPackagedFontFromBytes(""), EPDFFontError);
}

TEST(PDFFontType1, PackagedFontInADocument) {
  const std::string ttf = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  if (!FileExistsUtf8(ttf)) GTEST_SKIP() << "fonts-liberation2 missing";
  TTempDir dir;
  TPackageSpec spec;
  spec.Name = "LiberationSans";
  spec.Program = ReadFileBytes(ttf);
  spec.Widths = {667, 667};
  const std::string file = dir.File("font.pkg");
  WriteFileBytes(file, MakePackage(spec));
  // Both runs must give the same decoded program; compression may change only the Filter entry and
  // the stored size.
  for (int32_t compress : {0, 1}) {
    SCOPED_TRACE(compress);
    TKavrel k;
    k.NewDocument();
    ASSERT_EQ(k.CompressFonts(compress), 1);
    ASSERT_NE(k.AddPackagedFont(file), 0);
    EXPECT_EQ(k.FontType(), 5);
    TPDFFont* f = k.FindFont(k.SelectedFont());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FontName, "LiberationSans");
    EXPECT_EQ(f->GetCharWidth(65), 667);
    // 67 lies just past the last character, 66, so its width is 0.
    EXPECT_EQ(f->GetCharWidth(67), 0);
    TPDFDictionary* d = Descriptor(*f);
    ASSERT_NE(d, nullptr);
    // 34 is 32 (nonsymbolic) plus 2 (serif).
    EXPECT_EQ(IntOf(d, "Flags"), 34);
    auto* program = PDFCast<TPDFStream>(d->GetValue("FontFile2", true));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetDecodedData(), spec.Program);
    EXPECT_EQ(IntOf(program->Dictionary(), "Length1"), static_cast<int32_t>(spec.Program.size()));
    EXPECT_EQ(program->Dictionary()->IndexOf("Filter") >= 0, compress == 1);
    // FontSize counts the bytes stored in the stream, so with compression it is the compressed
    // size, whereas Length1 remains the size of the font file.
    EXPECT_EQ(k.FontSize(), static_cast<int32_t>(program->GetData().size()));
    // The embedded program comes back whole.
    const std::string saved = dir.File("saved.ttf");
    EXPECT_EQ(k.SaveFontToFile(saved), 1);
    EXPECT_EQ(ReadFileBytes(saved), spec.Program);

    // The checks above need no tools and have already run; without the tools only the rest of this
    // round is left out.
    if (!ToolAvailable("pdffonts") || !ToolAvailable("qpdf")) continue;
    const std::string pdf = dir.File("packaged.pdf");
    ASSERT_TRUE(WriteHello(k, pdf, "AB"));
    const std::string row = PdffontsRow(pdf, "LiberationSans");
    EXPECT_NE(row.find("TrueType"), std::string::npos) << row;
    EXPECT_NE(row.find(" yes "), std::string::npos) << row;
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(pdf)).ExitCode, 0);
    if (ToolAvailable("pdftoppm")) {
      EXPECT_GT(DarkPixelsOfFirstPage(pdf), 10);  // a blank page has none
    }
  }
}

// ---- Type 1 fonts from the URW files and from PFM/PFB fixtures ---------------------------------------------

TEST(PDFFontType1, UrwFontsInADocument) {
  if (!FileExistsUtf8(kUrwType1 + "NimbusSans-Regular.afm")) GTEST_SKIP() << "fonts-urw-base35 missing";
  TTempDir dir;
  struct TCase {
    const char* File;
    const char* Name;
    bool Symbolic;
    int32_t Angle;
  };
  const TCase cases[] = {
      {"NimbusSans-Regular", "NimbusSans-Regular", false, 0},
      {"NimbusRoman-Italic", "NimbusRoman-Italic", false, -15},
      {"StandardSymbolsPS", "StandardSymbolsPS", true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TKavrel k;
    k.NewDocument();
    // Only the metrics file is named. The program is expected to come from the .t1 file with the
    // same base name, which is read again below for comparison.
    ASSERT_NE(k.AddType1Font(kUrwType1 + c.File + ".afm"), 0);
    EXPECT_EQ(k.FontType(), 6);
    TPDFFont* f = k.FindFont(k.SelectedFont());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FontName, c.Name);
    EXPECT_EQ(f->FontDict->IndexOf("Encoding") >= 0, !c.Symbolic);
    TPDFDictionary* d = Descriptor(*f);
    ASSERT_NE(d, nullptr);
    // The mask 36 keeps bits 4 (symbolic) and 32 (nonsymbolic), exactly one of which must be set.
    // Other flags, such as italic, do not affect the comparison.
    EXPECT_EQ(IntOf(d, "Flags") & 36, c.Symbolic ? 4 : 32);
    EXPECT_EQ(IntOf(d, "ItalicAngle"), c.Angle);
    auto* program = PDFCast<TPDFStream>(d->GetValue("FontFile", true));
    ASSERT_NE(program, nullptr);
    const TPFBFile pfb = ReadPFBFile(Utf8ToWide(kUrwType1 + c.File + ".t1"));
    EXPECT_EQ(program->GetDecodedData(), pfb.Program);
    EXPECT_EQ(IntOf(program->Dictionary(), "Length2"), static_cast<int32_t>(pfb.Length2));
    // FontBBox is ordered left, bottom, right, top, so index 2 is the right edge and index 1 the
    // bottom.
    EXPECT_EQ(f->BBoxRight, pfb.FontBBox[2]);
    EXPECT_EQ(f->BBoxBottom, pfb.FontBBox[1]);
    // The widths of the metrics file at the WinAnsi codes (H, and quotesingle at 39 in the text fonts).
    if (!c.Symbolic) {
      EXPECT_EQ(f->GetCharWidth('H'), 722);
      EXPECT_GT(f->GetCharWidth(39), 0);
      EXPECT_GT(f->GetCharWidth(146), 0);
    }

    if (!ToolAvailable("pdffonts") || !ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) continue;
    const std::string pdf = dir.File(std::string(c.File) + ".pdf");
    ASSERT_TRUE(WriteHello(k, pdf, "Hello"));
    const std::string row = PdffontsRow(pdf, c.Name);
    EXPECT_NE(row.find("Type 1 "), std::string::npos) << row;
    EXPECT_EQ(row.find("Type 1C"), std::string::npos) << row;
    EXPECT_NE(row.find(" yes "), std::string::npos) << row;
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(pdf)).ExitCode, 0);
    if (!c.Symbolic) {
      TCommandResult text = RunCommand("pdftotext " + ShellQuote(pdf) + " -");
      EXPECT_NE(text.Output.find("Hello"), std::string::npos) << text.Output;
    }
    // The embedded program draws the text (the symbol font's letters are Greek ones).
    if (ToolAvailable("pdftoppm")) {
      EXPECT_GT(DarkPixelsOfFirstPage(pdf), 10);  // a blank page has none
    }
  }
}

TEST(PDFFontType1, PfmAndPfbFixtures) {
  const std::string t1 = kUrwType1 + "NimbusSans-Regular.t1";
  if (!FileExistsUtf8(t1)) GTEST_SKIP() << "fonts-urw-base35 missing";
  TTempDir dir;
  TPFBFile parts;
  const std::string pfb = PfbOfPfa(ReadFileBytes(t1), parts);
  struct TCase {
    const char* Name;
    uint8_t CharSet, Pitch, Italic;
    int32_t Flags;
    bool Encoding;
  };
  // The flags add up 1 fixed pitch, 2 serif, 4 symbolic, 32 nonsymbolic and 64 italic. The first
  // row expects no 64 although every case has a slant of -120: the italic flag follows the Italic
  // byte and not the angle.
  const TCase cases[] = {
      {"ansi sans", 0, 0x21, 0, 32, true},
      {"ansi serif italic", 0, 0x11, 1, 32 + 2 + 64, true},
      {"symbol set fixed", 2, 0x31, 0, 4 + 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPfmSpec s;
    s.CharSet = c.CharSet;
    s.Pitch = c.Pitch;
    s.Italic = c.Italic;
    s.Slant = -120;
    WriteFileBytes(dir.File("f.pfm"), MakePfm(s));
    // Program and metrics need the same base name in the same directory, and both must be written
    // before AddType1Font is called.
    WriteFileBytes(dir.File("f.pfb"), pfb);
    TPDFDocument doc;
    ASSERT_TRUE(doc.NewDocument());
    TPDFFont* f = doc.AddType1Font(dir.File("f.pfm"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FontName, "NimbusSans-Regular");  // the program's name before the metrics' face
    EXPECT_EQ(f->FontKind, 5);
    EXPECT_EQ(f->FirstChar, 32);
    EXPECT_EQ(f->LastChar, 35);
    EXPECT_EQ(f->GetCharWidth(33), 350);
    EXPECT_EQ(f->Ascent, 720);
    EXPECT_EQ(f->Descent, -210);
    EXPECT_EQ(f->FontDict->IndexOf("Encoding") >= 0, c.Encoding);
    TPDFDictionary* d = Descriptor(*f);
    EXPECT_EQ(IntOf(d, "Flags"), c.Flags);
    EXPECT_EQ(IntOf(d, "ItalicAngle"), -12);
    EXPECT_EQ(IntOf(d, "MissingWidth"), 750);
    auto* program = PDFCast<TPDFStream>(d->GetValue("FontFile", true));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(IntOf(program->Dictionary(), "Length1"), static_cast<int32_t>(parts.Length1));
    EXPECT_EQ(IntOf(program->Dictionary(), "Length2"), static_cast<int32_t>(parts.Length2));
    EXPECT_EQ(IntOf(program->Dictionary(), "Length3"), static_cast<int32_t>(parts.Length3));
  }
}

TEST(PDFFontType1, MissingFilesAndNamelessFonts) {
  TTempDir dir;
  TPfmSpec s;
  WriteFileBytes(dir.File("only.pfm"), MakePfm(s));
  TPDFDocument doc;
  ASSERT_TRUE(doc.NewDocument());
  // The later checks compare with this starting count, so they hold whatever number of fonts a new
  // document has.
  const int32_t fonts = doc.FontCount();
  // A missing metrics file, and a metrics file without its program: nothing registered, the counter
  // still raised.
  EXPECT_EQ(doc.AddType1Font(dir.File("missing.pfm")), nullptr);
  EXPECT_EQ(doc.AddType1Font(dir.File("only.pfm")), nullptr);
  EXPECT_EQ(doc.FontCount(), fonts);
  EXPECT_EQ(doc.ResourceCounter(), 2);
  // A metrics file that fails its checks and a program without a FontName: refused with an error.
  s.Version = 1;
  WriteFileBytes(dir.File("bad.pfm"), MakePfm(s));
  WriteFileBytes(dir.File("bad.pfb"), Segment(1, "%!FontType1\n") + Segment(2, "XXXX"));
  EXPECT_THROW(doc.AddType1Font(dir.File("bad.pfm")), EPDFFontError);
  EXPECT_EQ(doc.FontCount(), fonts);
  // The counter goes up even when the call throws, so it counts attempts, whereas FontCount counts
  // registered fonts.
  EXPECT_EQ(doc.ResourceCounter(), 3);
  // The metrics' face name serves when the program has none; a failed metrics file gives no widths.
  s = {};
  WriteFileBytes(dir.File("face.pfm"), MakePfm(s));
  WriteFileBytes(dir.File("face.pfb"), Segment(1, "%!FontType1\n") + Segment(2, "XXXX"));
  TPDFFont* f = doc.AddType1Font(dir.File("face.pfm"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FontName, "TestFace");
  // Packaged files: a missing one and a damaged one raise and register nothing.
  EXPECT_ANY_THROW(doc.AddPackagedFont(dir.File("missing.pkg")));
  // The name claims 1000 bytes in a file far shorter than that.
  WriteFileBytes(dir.File("bad.pkg"), MakePackage({.NameLength = 1000}));
  EXPECT_THROW(doc.AddPackagedFont(dir.File("bad.pkg")), EPDFFontError);
  EXPECT_EQ(doc.FontCount(), fonts + 1);
  // Six calls were made: two that returned null, one that threw, one that succeeded and two for
  // packaged files. Only the successful one added a font.
  EXPECT_EQ(doc.ResourceCounter(), 6);
}
