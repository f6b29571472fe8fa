// Tests of the CFF reader and the Type 2 interpreter: the outlines and widths of the URW base35 OpenType
// fonts against fontTools, and small built programs for the DICT, INDEX, charset and encoding forms, for
// damaged programs (counts, offset sizes, offsets and lengths the data does not hold) and for charstrings
// that misuse the stack or call subroutines without end.

#include "engine/fonts/uPDFCFF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/fonts/uPDFGlyphCommands.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/fonts/uPDFType2Charstring.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/FontPrograms.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// ---- Building programs ------------------------------------------------------------------------------

using test::U16;
using test::U32;

// Lays out a CFF INDEX: a two-byte count, the offset size, one more offset than there are entries,
// then the data. Index({"Test"}) is 2 + 1 + 8 + 4 = 15 bytes with offsets 1 and 5. An empty INDEX
// is the count alone, with no offset size or offsets after it.
std::string Index(const std::vector<std::string>& entries) {
  if (entries.empty()) return U16(0);
  std::string out = U16(static_cast<uint32_t>(entries.size())) + "\x04";
  // Offsets count from the byte before the data, so the first one is 1. Each later one is the end
  // of its entry and also the start of the next.
  uint32_t offset = 1;
  out += U32(offset);
  for (const std::string& e : entries) out += U32(offset += static_cast<uint32_t>(e.size()));
  for (const std::string& e : entries) out += e;
  return out;
}
// A DICT integer in its five-byte form, so that offsets can be laid out before they are known.
std::string DictInt(int32_t v) {
  // The fixed length is what lets Build add up the size of the Top DICT first and fill in the
  // offsets afterwards. A shorter form for small values would move everything behind it.
  return "\x1d" + U32(static_cast<uint32_t>(v));
}
// A charstring number in its three-byte form.
std::string N(int32_t v) {
  // The mask keeps the low 16 bits, so negative numbers come out in two's complement: -107 is
  // written as FF 95. Values outside -32768 to 32767 would wrap.
  return "\x1c" + U16(static_cast<uint32_t>(v & 0xFFFF));
}
std::string Op(int32_t b) {
  return std::string(1, static_cast<char>(b));
}
// Two-byte operators start with the escape byte 12. The parsed DICTs report them as 1200 plus the
// second byte.
std::string Esc(int32_t b) {
  return "\x0c" + Op(b);
}

// Builds a complete CFF program in memory from the parts a test fills in. Parts left empty are
// left out together with their Top DICT entries, so a test states only what it is about. The
// members are not checked: a test may put damaged bytes into them, and Build lays them out as they
// are.
struct TCFFFixture {
  std::string TopExtra;  // Top DICT entries before the offsets
  std::vector<std::string> CharStrings;
  std::string RawCharStrings;  // the CharStrings INDEX as bytes, in place of CharStrings
  std::vector<std::string> LocalSubrs, GlobalSubrs, Strings;
  std::string Charset;                            // bytes of a charset; empty: none
  std::string Encoding;                           // bytes of an encoding; empty: none
  std::string FDSelect;                           // bytes of an FDSelect; empty: none
  std::vector<std::vector<std::string>> FDSubrs;  // one Font DICT per list, its Private naming the list
  std::vector<std::string> FDExtra;               // entries of each Font DICT before its Private; none: none

  // The order is header, names, Top DICT, strings, global subroutines, CharStrings, Private DICT
  // with its subroutines, charset, encoding, FDSelect, and last the Font DICTs with their Private
  // DICTs. Each offset is the sum of the sizes before it, so a new part needs its place in this
  // chain, in the Top DICT size and in the final concatenation.
  std::string Build() const {
    // The length is given because the header holds a zero byte, at which a plain literal would
    // end. The third byte is the size of the header itself.
    const std::string header = std::string("\x01\x00\x04\x04", 4);
    const std::string names = Index({"Test"});
    // Must match the entries appended to the Top DICT below byte for byte, or every later offset
    // is wrong. A five-byte number with a one-byte operator takes 6, with an escaped operator 7,
    // and Private with its two numbers 5 + 5 + 1 = 11. The first 6 is the CharStrings entry, which
    // is always present.
    const size_t topSize = TopExtra.size() + 6 + (Charset.empty() ? 0 : 6) + (Encoding.empty() ? 0 : 6) +
                           (FDSelect.empty() ? 0 : 7) + (FDSubrs.empty() ? 0 : 7) + 11;
    const std::string strings = Index(Strings), gsubrs = Index(GlobalSubrs);
    // Count, offset size and the two four-byte offsets of an INDEX with one entry come before the
    // DICT.
    const size_t topIndexSize = 2 + 1 + 8 + topSize;
    const size_t csOffset = header.size() + names.size() + topIndexSize + strings.size() + gsubrs.size();
    const std::string cs = RawCharStrings.empty() ? Index(CharStrings) : RawCharStrings;
    // Operator 19 gives the subroutines' offset from the start of the Private DICT. The DICT is
    // this one entry of 6 bytes, so 6 points just behind it, where the list is placed.
    const std::string priv = LocalSubrs.empty() ? std::string() : DictInt(6) + Op(19);
    const size_t privOffset = csOffset + cs.size();
    const std::string subrs = LocalSubrs.empty() ? std::string() : Index(LocalSubrs);
    const size_t charsetOffset = privOffset + priv.size() + subrs.size();
    const size_t encodingOffset = charsetOffset + Charset.size();
    std::string top = TopExtra + DictInt(static_cast<int32_t>(csOffset)) + Op(17);
    if (!Charset.empty()) top += DictInt(static_cast<int32_t>(charsetOffset)) + Op(15);
    if (!Encoding.empty()) top += DictInt(static_cast<int32_t>(encodingOffset)) + Op(16);
    const size_t fdSelectOffset = encodingOffset + Encoding.size();
    const size_t fdArrayOffset = fdSelectOffset + FDSelect.size();
    if (!FDSelect.empty()) top += DictInt(static_cast<int32_t>(fdSelectOffset)) + Esc(37);
    std::string fdTail;
    if (!FDSubrs.empty()) {
      top += DictInt(static_cast<int32_t>(fdArrayOffset)) + Esc(36);
      const size_t k = FDSubrs.size();
      auto extra = [&](size_t i) { return i < FDExtra.size() ? FDExtra[i] : std::string(); };
      // The first Font DICT's Private lies behind the whole array: 3 bytes of count and offset
      // size, k + 1 offsets, and 11 bytes of Private entry per Font DICT. The extra entries are
      // added next. With two Font DICTs and no extras that is 3 + 12 + 22 = 37 bytes.
      size_t at = fdArrayOffset + 3 + 4 * (k + 1) + 11 * k;
      for (size_t i = 0; i < k; ++i) at += extra(i).size();
      std::vector<std::string> dicts;
      std::string privates;
      for (size_t i = 0; i < k; ++i) {
        const std::string fdPriv = DictInt(6) + Op(19) + Index(FDSubrs[i]);
        // The Private entry gives the size first (6, without the subroutines) and then an offset
        // from the start of the program. The position then moves on past this Private and its own
        // list to the next one.
        dicts.push_back(extra(i) + DictInt(6) + DictInt(static_cast<int32_t>(at)) + Op(18));
        privates += fdPriv;
        at += fdPriv.size();
      }
      fdTail = Index(dicts) + privates;
    }
    // Written even when there are no local subroutines. It then gives size 0, so the programs here
    // also cover an empty Private DICT.
    top += DictInt(static_cast<int32_t>(priv.size())) + DictInt(static_cast<int32_t>(privOffset)) + Op(18);
    return header + names + Index({top}) + strings + gsubrs + cs + priv + subrs + Charset + Encoding + FDSelect +
           fdTail;
  }
};

std::vector<TPDFGlyphPathSegment> Outline(const TPDFType2Glyph& g) {
  std::vector<TPDFGlyphPathSegment> path;
  BuildGlyphCommandPath(g.Commands, path);
  return path;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// ---- Agreement with fontTools -----------------------------------------------------------------------

// Every glyph of every URW base35 font.
TEST(CFFProgram, OutlinesAndWidthsAgreeWithFontTools) {
  // Importing the module the reference script needs is the check itself: a machine without it
  // skips the test.
  if (test::RunCommand("/usr/bin/python3 -c 'import fontTools.pens.recordingPen' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  const std::vector<std::string> fonts = test::FilesWithExtension("/usr/share/fonts/opentype/urw-base35", ".otf");
  if (fonts.empty()) GTEST_SKIP() << "the URW base35 fonts are missing (fonts-urw-base35)";
  test::TTempDir tmp;
  std::string command = "/usr/bin/python3 " +
                        test::ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/fonts/cff_reference.py") + " " +
                        test::ShellQuote(tmp.File("ref.txt")) + " 1";
  for (const std::string& f : fonts) command += " " + test::ShellQuote(f);
  ASSERT_EQ(test::RunCommand(command).ExitCode, 0) << command;

  std::ifstream in(tmp.File("ref.txt"));
  std::string line, font, name;
  TPDFCFFProgram program;
  std::vector<TPDFGlyphPathSegment> path;
  size_t next = 0;
  int32_t checkedFonts = 0, checkedGlyphs = 0;
  // Run when a new glyph or font begins and once after the loop. Missing segments are caught as
  // they are read, but surplus ones show only when the reference for a glyph is over.
  auto finishGlyph = [&]() { EXPECT_EQ(next, path.size()) << font << " " << name << ": more segments than fontTools"; };
  while (std::getline(in, line)) {
    // The first character gives the kind of line, and the values start at the third. The minimum
    // keeps substr within a line shorter than two characters.
    std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
    const char kind = line.empty() ? ' ' : line[0];
    if (kind == 'F') {
      if (!name.empty()) finishGlyph();
      // Without this, the first glyph of the new font would check the last glyph of the font
      // before a second time.
      name.clear();
      size_t glyphs = 0;
      s >> font >> glyphs;
      program = TPDFCFFProgram();
      const std::string cff = test::CFFTable(test::ReadFileBytes(font));
      ASSERT_FALSE(cff.empty()) << font;
      ASSERT_TRUE(program.ReadCFF(cff));
      // The glyph count is compared before any outline, so a charset or CharStrings INDEX read
      // wrongly stops here and not as a long list of differing segments.
      ASSERT_EQ(program.GlyphNames.size(), glyphs) << font;
      EXPECT_DOUBLE_EQ(program.Scale, 1.0) << font;
      ++checkedFonts;
    } else if (kind == 'G') {
      if (!name.empty()) finishGlyph();
      double width = 0;
      s >> name >> width;
      TPDFType2Glyph g;
      ASSERT_TRUE(DecodeType2Glyph(program, name, g)) << font << " " << name;
      EXPECT_FALSE(g.BudgetExceeded) << font << " " << name;
      EXPECT_NEAR(g.Width, width, 1e-6) << font << " " << name;
      EXPECT_TRUE(BuildGlyphCommandPath(g.Commands, path = {})) << font << " " << name;
      path.clear();
      BuildGlyphCommandPath(g.Commands, path);
      next = 0;
      ++checkedGlyphs;
    } else {
      // Lines of any kind other than M and L are taken as curves. M and L carry one point, a curve
      // three, and the comparison below reads as many numbers as the kind has.
      const TPDFGlyphPathOp op = kind == 'M'   ? TPDFGlyphPathOp::MoveTo
                                 : kind == 'L' ? TPDFGlyphPathOp::LineTo
                                               : TPDFGlyphPathOp::CurveTo;
      ASSERT_LT(next, path.size()) << font << " " << name << ": fewer segments than fontTools";
      const TPDFGlyphPathSegment& seg = path[next++];
      ASSERT_EQ(seg.Op, op) << font << " " << name << " segment " << next - 1;
      const std::vector<double> got = op == TPDFGlyphPathOp::CurveTo
                                          ? std::vector<double>{seg.X1, seg.Y1, seg.X2, seg.Y2, seg.X3, seg.Y3}
                                          : std::vector<double>{seg.X1, seg.Y1};
      for (const double v : got) {
        double want = 0;
        s >> want;
        ASSERT_NEAR(v, want, 1e-4) << font << " " << name << " segment " << next - 1;
      }
    }
  }
  if (!name.empty()) finishGlyph();
  EXPECT_EQ(checkedFonts, static_cast<int32_t>(fonts.size()));
  // Guards against a reference that lists the fonts but hardly any glyphs, with which the loop
  // would pass while checking almost nothing.
  EXPECT_GT(checkedGlyphs, 1000);
}

// ---- DICTs, INDEXes, charsets and encodings ---------------------------------------------------------

TEST(CFFProgram, FontMatrixGivesTheScaleAndKeepsTheEntriesAfterIt) {
  struct TCase {
    const char* Label;
    std::string Matrix;
    double Scale;
  };
  // A single byte from 32 to 246 stands for its value less 139, so 0x8b is 0.
  const std::string zero = std::string("\x8b", 1);
  // A real number is 0x1e followed by half-bytes: digits, a for the point, c for a negative
  // exponent, e for minus and f for the end. So 1c 3f reads as 1E-3. The scale is the first
  // element times 1000, which makes 0.0005 a scale of 0.5. A first element of 0 gives the normal
  // scale of 1.
  const std::vector<TCase> cases = {
      {"0.001", std::string("\x1e\x0a\x00\x1f", 4), 1.0},
      {"0.0005", std::string("\x1e\x0a\x00\x05\xff", 5), 0.5},
      {"1E-3 with its exponent", std::string("\x1e\x1c\x3f", 3), 1.0},
      {"first element 0", zero, 1.0},
      {"-2.5E-4", std::string("\x1e\xe2\xa5\xc4\xff", 5), -0.25},
  };
  for (const TCase& c : cases) {
    TCFFFixture f;
    f.TopExtra = c.Matrix + zero + zero + c.Matrix + zero + zero + Esc(7);
    // The CharStrings offset follows the matrix in the Top DICT. Finding both glyphs therefore
    // shows that the reader came out of the real numbers at the right byte.
    f.CharStrings = {Op(14), N(10) + N(20) + Op(21) + Op(14)};
    TPDFCFFProgram p;
    ASSERT_TRUE(p.ReadCFF(f.Build()));
    EXPECT_DOUBLE_EQ(p.Scale, c.Scale) << c.Label;
    EXPECT_EQ(p.GlyphNames, (std::vector<std::string>{".notdef", "space"})) << c.Label;
  }
}

// A Font DICT's own FontMatrix scales the glyphs it serves (1/2048 here), followed by the Top DICT's
// matrix when the Top DICT gives one; a Font DICT without one takes the Top DICT's.
TEST(CFFProgram, FontDictMatricesScaleTheirGlyphs) {
  const std::string zero = std::string("\x8b", 1);
  const std::string m2048 = std::string("\x1e\x4a\x88\x28\x12\x5c\x4f", 7);  // 4.8828125E-4
  const std::string m1000 = std::string("\x1e\x0a\x00\x1f", 4);              // 0.001
  const std::string one = N(1);
  struct TCase {
    const char* Label;
    std::string TopMatrix;
    std::string FDMatrix;
    double FD0, FD1;
  };
  // The expected scales are products. 1000/2048 is 0.48828125, and a Top matrix of 0.001
  // multiplies it once more. Under a unit Top matrix, 0.001 x 1 x 1000 gives 1 for Font DICT 0,
  // while Font DICT 1 has no matrix, takes the Top DICT's and comes to 1000.
  const std::vector<TCase> cases = {
      {"Font DICT 1/2048, no Top matrix", "", m2048, 0.48828125, 1},
      // A Top DICT matrix applies whatever its values, as FreeType applies it: a 2048th of a thousandth.
      {"Font DICT 1/2048 under a Top matrix of 0.001", m1000, m2048, 0.00048828125, 1},
      {"Font DICT 0.001 under a unit Top matrix", one, m1000, 1, 1000},
      {"no Font DICT matrix", "", "", 1, 1},
  };
  for (const TCase& c : cases) {
    TCFFFixture f;
    // The registry and ordering entry makes the program CID-keyed. The numbers 391 and 392 are the
    // first two strings of the program's own list, as the 391 standard strings take 0 to 390.
    f.TopExtra = DictInt(391) + DictInt(392) + DictInt(0) + Esc(30);
    if (!c.TopMatrix.empty()) f.TopExtra += c.TopMatrix + zero + zero + c.TopMatrix + zero + zero + Esc(7);
    f.Strings = {"Adobe", "Identity"};
    const std::string glyph = N(0) + N(0) + Op(21) + N(100) + Op(6) + Op(14);
    f.CharStrings = {Op(14), glyph, glyph};
    f.Charset = std::string(1, '\0') + U16(5) + U16(9);
    f.FDSelect = std::string("\x03", 1) + U16(2) + U16(0) + std::string(1, '\0') + U16(2) + "\x01" + U16(3);
    f.FDSubrs = {{Op(11)}, {Op(11)}};
    // Only Font DICT 0 gets the matrix. The fixture adds nothing for lists beyond the end of
    // FDExtra, so Font DICT 1 shows what happens without one.
    if (!c.FDMatrix.empty()) f.FDExtra = {c.FDMatrix + zero + zero + c.FDMatrix + zero + zero + Esc(7)};
    TPDFCFFProgram p;
    p.ReadCFF(f.Build());
    ASSERT_EQ(p.FDMatrices.size(), 2u) << c.Label;
    EXPECT_DOUBLE_EQ(p.ScaleFor(0), c.FD0) << c.Label;
    EXPECT_DOUBLE_EQ(p.ScaleFor(1), c.FD1) << c.Label;
    // An index of -1, no Font DICT at all, falls back to the scale of the Top DICT.
    EXPECT_DOUBLE_EQ(p.ScaleFor(-1), p.Scale) << c.Label;
    // The decoder draws each glyph at its Font DICT's scale: the line to x = 100 ends at 100 x scale.
    TPDFType1Decoder decoder("Test");
    ASSERT_TRUE(decoder.LoadCFF(f.Build())) << c.Label;
    for (const auto& [name, scale] : {std::pair{"GID:5", c.FD0}, {"GID:9", c.FD1}}) {
      TPDFRecordingCanvas canvas;
      ASSERT_TRUE(decoder.BuildGlyph(canvas, TFloatMatrix(), 0, 0, name)) << c.Label;
      double right = 0;
      // The largest x reached by a line is enough to read the scale, because the glyph is one
      // horizontal line of 100 units from the origin.
      for (const TPDFPathCommand& command : canvas.Commands)
        if (command.Kind == pcLineTo) right = std::max(right, command.X1);
      EXPECT_NEAR(right, 100 * scale, 1e-6) << c.Label << " " << name;
    }
  }
}

TEST(CFFProgram, DictNumberForms) {
  // The bytes run through the number forms in turn: 1c with two bytes is -1, 1d with four is
  // 65536, f7 00 and fb 00 are the smallest two-byte numbers, 108 and -108, and 1e starts a real.
  // Operator 0c 07 closes the first entry and takes all five operands, so the second entry must
  // hold only its own 0.
  const TPDFCFFDict d =
      TPDFCFFProgram::ParseCFFDict(std::string("\x1c\xff\xff\x1d\x00\x01\x00\x00\xf7\x00\xfb\x00"
                                               "\x1e\x1c\x3f\x0c\x07\x8b\x0d",
                                               19));
  ASSERT_EQ(d.Entries.size(), 2u);
  EXPECT_EQ(d.Entries[0].Operator, 1207);
  EXPECT_EQ(d.Entries[0].Operands, (std::vector<double>{-1, 65536, 108, -108, 1e-3}));
  EXPECT_EQ(d.Entries[1].Operator, 13);
  EXPECT_EQ(d.Entries[1].Operands, (std::vector<double>{0}));
}

TEST(CFFProgram, CharsetsNameTheGlyphs) {
  struct TCase {
    const char* Label;
    std::string TopExtra, Charset;
    std::vector<std::string> Names;
  };
  // Here the strings begin with "Extra" as 391, so the registry and ordering are 392 and 393,
  // unlike in the other CID-keyed fixtures.
  const std::string ros = DictInt(392) + DictInt(393) + DictInt(0) + Esc(30);
  // Glyph 0 is never listed in a charset, so the data starts with glyph 1. In the range formats
  // the number after the first name counts the glyphs that follow it: 34 with 1 left gives A and
  // B. Format 1 stores that count in one byte and format 2 in two. Where the data ends early or
  // the format is unknown, the glyphs keep the name .notdef, and their number does not change.
  const std::vector<TCase> cases = {
      {"predefined ISOAdobe", "", "", {".notdef", "space", "exclam"}},
      {"format 0 SIDs", "", std::string(1, '\0') + U16(34) + U16(391), {".notdef", "A", "Extra"}},
      {"format 1 ranges", "", std::string("\x01", 1) + U16(34) + "\x01", {".notdef", "A", "B"}},
      {"format 2 ranges", "", std::string("\x02", 1) + U16(66) + U16(1), {".notdef", "a", "b"}},
      {"CID-keyed format 0", ros, std::string(1, '\0') + U16(1) + U16(17), {"GID:0", "GID:1", "GID:17"}},
      {"format 0 cut short", "", std::string("\x00\x00", 2), {".notdef", ".notdef", ".notdef"}},
      {"unknown format", "", std::string("\x07", 1) + U16(34), {".notdef", ".notdef", ".notdef"}},
  };
  for (const TCase& c : cases) {
    TCFFFixture f;
    f.TopExtra = c.TopExtra;
    f.Strings = {"Extra", "Adobe", "Identity"};
    f.CharStrings = {Op(14), N(5) + Op(22) + Op(14), N(6) + Op(22) + Op(14)};
    f.Charset = c.Charset;
    TPDFCFFProgram p;
    p.ReadCFF(f.Build());
    EXPECT_EQ(p.GlyphNames, c.Names) << c.Label;
    int32_t fd = 0;
    // The last name must lead to a charstring even where all glyphs share the name .notdef.
    EXPECT_EQ(p.FindCharString(c.Names.back(), fd).empty(), false) << c.Label;
  }
}

TEST(CFFProgram, EncodingsNameTheCodes) {
  TCFFFixture f;
  f.CharStrings = {Op(14), Op(14), Op(14)};
  // Format 0 lists codes for the glyphs from 1 on: code 65 goes to glyph 1 and 66 to glyph 2.
  // Without a charset entry those glyphs are called space and exclam. Code 67 is not listed and
  // stays .notdef.
  f.Encoding = std::string("\x00\x02\x41\x42", 4);
  TPDFCFFProgram p;
  p.ReadCFF(f.Build());
  EXPECT_EQ(p.BuiltinEncoding[65], "space");
  EXPECT_EQ(p.BuiltinEncoding[66], "exclam");
  EXPECT_EQ(p.BuiltinEncoding[67], ".notdef");

  // One range from code 254 with 5 more would reach 259. The table must stop at 255, where the
  // glyphs run out as well.
  f.Encoding = std::string("\x01\x01\xfe\x05", 4);  // a range running past code 255 and past the glyphs
  TPDFCFFProgram ranged;
  ranged.ReadCFF(f.Build());
  EXPECT_EQ(ranged.BuiltinEncoding[254], "space");
  EXPECT_EQ(ranged.BuiltinEncoding[255], "exclam");

  f.Encoding.clear();
  TPDFCFFProgram standard;
  standard.ReadCFF(f.Build());
  // With no encoding entry the standard encoding applies. It names code 65 "A" although this
  // program has no such glyph, so a name in the table does not promise a charstring.
  EXPECT_EQ(standard.BuiltinEncoding[65], "A");
}

TEST(CFFProgram, LocalSubroutinesFollowThePrivateDict) {
  TCFFFixture f;
  f.LocalSubrs = {N(100) + N(0) + Op(5) + Op(11)};
  // The operand of callsubr is the index less the bias. Lists of fewer than 1240 subroutines have
  // bias 107, so -107 calls subroutine 0, whose line of 100 must appear between the moveto and
  // endchar.
  f.CharStrings = {Op(14), N(0) + N(0) + Op(21) + N(-107) + Op(10) + Op(14)};
  TPDFCFFProgram p;
  p.ReadCFF(f.Build());
  ASSERT_EQ(p.TopPrivate.SubrList().size(), 1u);
  TPDFType2Glyph g;
  ASSERT_TRUE(DecodeType2Glyph(p, "space", g));
  EXPECT_EQ(Joined(g.Commands), "hsbw(0,0) rmoveto(0,0) rlineto(100,0) endchar");
}

// Damaged programs: each must read without crashing and without allocating what the data does not hold.
TEST(CFFProgram, DamagedProgramsReadSafely) {
  TCFFFixture f;
  f.CharStrings = {Op(14), N(1) + N(2) + Op(21) + Op(14)};
  const std::string good = f.Build();
  // Offsets of parts of the good program, to damage them.
  const size_t topIndex = 4 + Index({"Test"}).size();
  // The Top DICT's bytes start after its INDEX header: count 2, offset size 1, two offsets of 4.
  // From there the CharStrings offset has its value at +1, the Private size at +7 and the Private
  // offset at +12, each just past the byte that marks a five-byte number.
  const size_t topDict = topIndex + 11;
  struct TCase {
    const char* Label;
    std::string Data;
    size_t Glyphs;
  };
  // Overwrites as many bytes as it is given and keeps the length, so offsets worked out for the
  // good program still hold in the damaged one.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string d = good;
    d.replace(at, bytes.size(), bytes);
    return d;
  };
  const size_t cs = good.size() - (2 + 1 + 12 + 1 + 7) - 0;
  // Glyphs is how many charstrings must survive. Damage that hides the CharStrings leaves 0, while
  // a wrong Private size or offset leaves both glyphs, since their outlines do not depend on it. A
  // Top DICT whose end lies past the data is still read as far as it goes.
  const std::vector<TCase> cases = {
      {"empty", "", 0},
      {"header only", good.substr(0, 4), 0},
      {"header size beyond the data", patched(2, "\xff"), 0},
      {"Top DICT INDEX count 65535", patched(topIndex, "\xff\xff"), 0},
      {"Top DICT INDEX offSize 0", patched(topIndex + 2, std::string("\x00", 1)), 0},
      {"Top DICT INDEX offSize 5", patched(topIndex + 2, "\x05"), 0},
      {"Top DICT last offset beyond the data", patched(topIndex + 7, "\x7f\xff\xff\xff"), 2},
      {"CharStrings offset beyond the data", patched(topDict + 1, "\x7f\xff\xff\xff"), 0},
      {"CharStrings offset negative", patched(topDict + 1, "\xff\xff\xff\xf0"), 0},
      {"Private size 4 GB", patched(topDict + 7, "\xff\xff\xff\xff"), 2},
      {"Private size 2 GB", patched(topDict + 7, "\x7f\xff\xff\xff"), 2},
      {"Private offset beyond the data", patched(topDict + 12, "\x7f\xff\xff\xff"), 2},
      {"CharStrings count 65535", patched(cs, "\xff\xff"), 0},
      {"CharStrings offsets decreasing", patched(cs + 3, "\x00\x00\x00\x05\x00\x00\x00\x02"), 2},
      {"truncated in the CharStrings", good.substr(0, good.size() - 3), 2},
  };
  for (const TCase& c : cases) {
    TPDFCFFProgram p;
    // Reading answers true even for empty data, so a caller has to look at the number of
    // charstrings to know whether it got any.
    EXPECT_TRUE(p.ReadCFF(c.Data)) << c.Label;
    EXPECT_EQ(p.CharStrings.size(), c.Glyphs) << c.Label;
    // Names and charstrings stay the same length in all cases, so an index into one is valid for
    // the other.
    EXPECT_EQ(p.GlyphNames.size(), p.CharStrings.size()) << c.Label;
    for (const std::string& name : p.GlyphNames) {
      // The result is ignored on purpose, as a damaged charstring may fail to decode. What counts
      // is that the call returns.
      TPDFType2Glyph g;
      DecodeType2Glyph(p, name, g);
    }
  }
}

// Damaged programs that would make the reader hold far more than the data: INDEX offsets that go back
// and forth, and a charset that names many glyphs after one long string.
TEST(CFFProgram, DamagedProgramsHoldNoMoreThanTheirData) {
  TCFFFixture backAndForth;
  // Five entries over the same 100 bytes: the first, third and fifth span them all, and the second
  // and fourth run backwards. Copying each entry as its offsets say would hold 300 bytes from a
  // program of 178.
  backAndForth.RawCharStrings = std::string("\x00\x05\x04", 3) + U32(1) + U32(101) + U32(1) + U32(101) + U32(1) +
                                U32(101) + std::string(100, '\x0e');
  TCFFFixture longNames;
  longNames.Strings = {std::string(30000, 'n')};
  longNames.CharStrings.assign(40, Op(14));
  longNames.Charset = std::string(1, '\0');
  // 39 glyphs share one name of 30000 characters. A copy for each would take 1,170,000 bytes,
  // while the limit tested below is 4 x 30352 + 65536 = 186,944.
  for (int i = 1; i < 40; ++i) longNames.Charset += U16(391);
  for (const TCFFFixture* f : {&backAndForth, &longNames}) {
    const std::string data = f->Build();
    TPDFCFFProgram p;
    p.ReadCFF(data);
    size_t held = 0;
    for (const std::string& c : p.CharStrings) held += c.size();
    EXPECT_LE(held, data.size());
    size_t names = 0;
    for (const std::string& n : p.GlyphNames) names += n.size();
    EXPECT_LE(names, 4 * data.size() + 65536);
  }
  TPDFCFFProgram p;
  p.ReadCFF(backAndForth.Build());
  // The limit must not cost what is sound: the count stays 5, the first entry keeps its 100 bytes,
  // and the first long name below is kept whole.
  ASSERT_EQ(p.CharStrings.size(), 5u);
  EXPECT_EQ(p.CharStrings[0].size(), 100u);
  TPDFCFFProgram named;
  named.ReadCFF(longNames.Build());
  EXPECT_EQ(named.GlyphNames[1], longNames.Strings[0]);
}

TEST(CFFProgram, CIDKeyedGlyphsUseTheirFontDictsSubroutines) {
  TCFFFixture f;
  f.TopExtra = DictInt(391) + DictInt(392) + DictInt(0) + Esc(30);
  f.Strings = {"Adobe", "Identity"};
  // Both glyphs share this charstring, which calls subroutine 0. Only the Font DICT picked by
  // FDSelect decides whose subroutine 0 it is, so the lengths 1 and 2 below tell the lists apart.
  const std::string glyph = N(0) + N(0) + Op(21) + N(-107) + Op(10) + Op(14);
  f.CharStrings = {Op(14), glyph, glyph};
  f.Charset = std::string(1, '\0') + U16(5) + U16(9);
  // format 3: glyphs 0 and 1 use Font DICT 0, glyph 2 Font DICT 1
  f.FDSelect = std::string("\x03", 1) + U16(2) + U16(0) + std::string(1, '\0') + U16(2) + "\x01" + U16(3);
  // The subroutines have no return operator. Reaching the end of their bytes must lead back to the
  // caller, as the endchar in the count of four commands shows.
  f.FDSubrs = {{N(1) + N(0) + Op(5)}, {N(2) + N(0) + Op(5)}};
  TPDFCFFProgram p;
  p.ReadCFF(f.Build());
  EXPECT_TRUE(p.CIDKeyed);
  EXPECT_EQ(p.GlyphNames, (std::vector<std::string>{"GID:0", "GID:5", "GID:9"}));
  EXPECT_EQ(p.FDSelect, (std::vector<uint8_t>{0, 0, 1}));
  ASSERT_EQ(p.FDPrivates.size(), 2u);
  struct TCase {
    const char* Name;
    const char* Line;
  };
  for (const TCase& c : std::vector<TCase>{{"GID:5", "rlineto(1,0)"}, {"GID:9", "rlineto(2,0)"}}) {
    TPDFType2Glyph g;
    ASSERT_TRUE(DecodeType2Glyph(p, c.Name, g)) << c.Name;
    ASSERT_EQ(g.Commands.size(), 4u) << c.Name;
    EXPECT_EQ(g.Commands[2], c.Line) << c.Name;
  }
  // an FDSelect of an unknown format leaves every glyph with Font DICT 0
  f.FDSelect[0] = '\x07';
  TPDFCFFProgram unknown;
  unknown.ReadCFF(f.Build());
  EXPECT_EQ(unknown.FDSelect, (std::vector<uint8_t>{0, 0, 0}));
}

// ---- Type 2 charstrings -----------------------------------------------------------------------------

TPDFType2Glyph RunGlyph(const std::string& charstring, const std::vector<std::string>& localSubrs = {},
                        const std::vector<std::string>& globalSubrs = {}) {
  // Glyph 0 must exist, so the tested charstring becomes glyph 1. Without a charset that glyph is
  // called "space", the name decoded below.
  TCFFFixture f;
  f.CharStrings = {Op(14), charstring};
  f.LocalSubrs = localSubrs;
  f.GlobalSubrs = globalSubrs;
  TPDFCFFProgram p;
  p.ReadCFF(f.Build());
  TPDFType2Glyph g;
  EXPECT_TRUE(DecodeType2Glyph(p, "space", g));
  return g;
}

TEST(Type2Charstring, OperatorsWriteTheirCommands) {
  struct TCase {
    const char* Label;
    std::string Charstring;
    std::string Commands;
  };
  // The first operator that clears the stack may carry the width in front of its operands. Opening
  // with a complete moveto settles that, so in the rows using it an odd count belongs to the
  // operator under test.
  const std::string m = N(0) + N(0) + Op(21);
  // The width shows in no command, so hsbw stays (0,0) and 500 vanishes from the output. The flex
  // operators spell out what the charstring leaves implied: hflex returns by -20, hflex1 by -(2 +
  // 4 + 8) = -14. In flex1 the sums are 50 across and 5 up, so the last operand 7 is horizontal
  // and the vertical part closes with -5. The operands before the first hintmask are vertical
  // stems: 2 + 5 = 7 stems take one byte, and AA gives 1,0,1,0,1,0,1.
  const std::vector<TCase> cases = {
      {"width before rmoveto", N(500) + N(10) + N(20) + Op(21), "hsbw(0,0) rmoveto(10,20)"},
      {"hmoveto with a width", N(500) + N(10) + Op(22), "hsbw(0,0) rmoveto(10,0)"},
      {"vmoveto", N(7) + Op(4), "hsbw(0,0) rmoveto(0,7)"},
      {"hlineto odd", m + N(1) + N(2) + N(3) + Op(6), "hsbw(0,0) rmoveto(0,0) rlineto(1,0) rlineto(0,2) rlineto(3,0)"},
      {"vlineto", m + N(1) + N(2) + Op(7), "hsbw(0,0) rmoveto(0,0) rlineto(0,1) rlineto(2,0)"},
      {"rrcurveto with eight operands",
       m + N(1) + N(2) + N(3) + N(4) + N(5) + N(6) + N(7) + N(8) + Op(8) + N(9) + N(9) + Op(5),
       "hsbw(0,0) rmoveto(0,0) rrcurveto(1,2,3,4,5,6) rr rlineto(9,9)"},
      {"rcurveline", m + N(1) + N(2) + N(3) + N(4) + N(5) + N(6) + N(7) + N(8) + Op(24),
       "hsbw(0,0) rmoveto(0,0) rrcurveto(1,2,3,4,5,6) rr rlineto(7,8) cl"},
      {"rlinecurve", m + N(1) + N(2) + N(3) + N(4) + N(5) + N(6) + N(7) + N(8) + Op(25),
       "hsbw(0,0) rmoveto(0,0) rlineto(1,2) rrcurveto(3,4,5,6,7,8) lc"},
      {"vvcurveto odd", m + N(9) + N(1) + N(2) + N(3) + N(4) + Op(26),
       "hsbw(0,0) rmoveto(0,0) rrcurveto(9,1,2,3,0,4) vv"},
      {"hhcurveto odd", m + N(9) + N(1) + N(2) + N(3) + N(4) + Op(27),
       "hsbw(0,0) rmoveto(0,0) rrcurveto(1,9,2,3,4,0) hh"},
      {"vhcurveto five", m + N(1) + N(2) + N(3) + N(4) + N(5) + Op(30),
       "hsbw(0,0) rmoveto(0,0) rrcurveto(0,1,2,3,4,5) vh1"},
      {"hvcurveto eight", m + N(1) + N(2) + N(3) + N(4) + N(5) + N(6) + N(7) + N(8) + Op(31),
       "hsbw(0,0) rmoveto(0,0) rrcurveto(1,0,2,3,0,4) hv1 rrcurveto(0,5,6,7,8,0) hv2"},
      {"vhcurveto with a bad count", m + N(1) + N(2) + N(3) + N(4) + N(5) + N(6) + Op(30), "hsbw(0,0) rmoveto(0,0)"},
      {"hflex", m + N(1) + N(2) + N(20) + N(3) + N(4) + N(5) + N(6) + Esc(34),
       "hsbw(0,0) rmoveto(0,0) t2flex(1,0,2,20,3,0,4,0,5,-20,6,0,50)"},
      {"hflex1", m + N(1) + N(2) + N(3) + N(4) + N(5) + N(6) + N(7) + N(8) + N(9) + Esc(36),
       "hsbw(0,0) rmoveto(0,0) t2flex(1,2,3,4,5,0,6,0,7,8,9,-14,50)"},
      {"flex1 horizontal",
       m + N(10) + N(1) + N(10) + N(1) + N(10) + N(1) + N(10) + N(1) + N(10) + N(1) + N(7) + Esc(37),
       "hsbw(0,0) rmoveto(0,0) t2flex(10,1,10,1,10,1,10,1,10,1,7,-5,50)"},
      {"stems and hintmask",
       N(1) + N(2) + N(3) + N(4) + Op(1) + N(5) + N(6) + N(7) + N(8) + N(9) + N(10) + N(11) + N(12) + N(13) + N(14) +
           Op(19) + "\xaa" + Op(14),
       "hsbw(0,0) hstem(1,2,3,4) vstem(5,6,7,8,9,10,11,12,13,14) hintmask(1,0,1,0,1,0,1) endchar"},
      {"hintmask running past the end", N(1) + N(2) + Op(1) + Op(19), "hsbw(0,0) hstem(1,2)"},
      // The width alone before the mask declares no stem, so the mask has no bytes.
      {"hintmask after a width alone", N(500) + Op(19) + N(10) + N(20) + Op(21),
       "hsbw(0,0) vstem() hintmask rmoveto(10,20)"},
      {"stems after a width alone", N(500) + Op(18) + N(3) + N(4) + Op(23) + Op(19) + "\x80" + N(1) + N(1) + Op(21),
       "hsbw(0,0) hstem() vstem(3,4) hintmask(1) rmoveto(1,1)"},
      {"16.16 number", N(0) + std::string("\xff\x00\x01\x80\x00", 5) + Op(21), "hsbw(0,0) rmoveto(0,1.500000)"},
      {"unknown operator", Op(2) + Op(14), "hsbw(0,0) Unknown: 2 endchar"},
      {"nothing after endchar", Op(14) + N(1) + N(1) + Op(5), "hsbw(0,0) endchar"},
      {"escape in the last byte", m + "\x0c", "hsbw(0,0) rmoveto(0,0)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Joined(RunGlyph(c.Charstring).Commands), c.Commands) << c.Label;
}

// Stack operators; the bottom two entries left become the operands of an rmoveto.
TEST(Type2Charstring, StackOperators) {
  struct TCase {
    const char* Label;
    std::string Before;  // pushed after the marker 0
    std::string Commands;
  };
  // Pushes 1 2 3 and then the count and the shift. Rolling by 1 gives 3 1 2, so the bottom two
  // read (3,1), and rolling by -1 gives 2 3 1. Shifts are taken modulo the count, which makes 4
  // the same as 1 and -7 the same as -1.
  auto roll = [](int32_t n, int32_t j) { return N(1) + N(2) + N(3) + N(n) + N(j) + Esc(30); };
  // Missing operands read as 0, as in the rows that end with (5,0) and (0,0). The ifelse row keeps
  // its first value if the third operand is not above the fourth. Here 2 is above 1, so 8 stays
  // and 7 goes.
  const std::vector<TCase> cases = {
      {"roll 3 1: a b c -> c a b", roll(3, 1), "rmoveto(3,1)"},
      {"roll 3 -1: a b c -> b c a", roll(3, -1), "rmoveto(2,3)"},
      {"roll 3 4 is roll 3 1", roll(3, 4), "rmoveto(3,1)"},
      {"roll 3 -7 is roll 3 -1", roll(3, -7), "rmoveto(2,3)"},
      {"roll 0 changes nothing", roll(0, 1), "rmoveto(1,2)"},
      {"roll beyond the stack changes nothing", roll(9, 1), "rmoveto(1,2)"},
      {"index 0 duplicates the top", N(1) + N(2) + N(0) + Esc(29), "rmoveto(1,2)"},
      {"index 1 copies the entry below", N(1) + N(2) + N(1) + Esc(29), "rmoveto(1,2)"},
      {"index beyond the stack pushes 0", N(1) + N(2) + N(40) + Esc(29), "rmoveto(1,2)"},
      {"exch", N(1) + N(2) + Esc(28), "rmoveto(2,1)"},
      {"div by 0 gives 0", N(7) + N(1) + N(0) + Esc(12), "rmoveto(7,0)"},
      {"div", N(7) + N(3) + N(2) + Esc(12), "rmoveto(7,1.500000)"},
      {"put and get", N(42) + N(32) + Esc(20) + N(5) + N(32) + Esc(21), "rmoveto(5,42)"},
      {"get out of range pushes nothing", N(5) + N(99) + Esc(21), "rmoveto(5,0)"},
      {"ifelse", N(9) + N(7) + N(8) + N(2) + N(1) + Esc(22), "rmoveto(9,8)"},
      {"arithmetic on an empty stack", Esc(10) + Esc(24) + Esc(26), "rmoveto(0,0)"},
  };
  for (const TCase& c : cases) {
    // take the width so that rmoveto's odd count is never read as one
    const std::string cs = N(0) + N(0) + Op(1) + c.Before + Op(21);
    const TPDFType2Glyph g = RunGlyph(cs);
    // Command 0 is hsbw and command 1 the hstem that takes the pair of zeros, so the rmoveto under
    // test is command 2.
    ASSERT_GE(g.Commands.size(), 3u) << c.Label;
    EXPECT_EQ(g.Commands[2], c.Commands) << c.Label;
  }
}

TEST(Type2Charstring, ResultsOfIndexAndRollOnTheWholeStack) {
  // index 1 of 1 2 -> 1 2 1; the rmoveto after the width pair takes the bottom two
  const TPDFType2Glyph g = RunGlyph(N(0) + N(0) + Op(1) + N(1) + N(2) + N(1) + Esc(29) + Esc(18) + Op(21));
  // After index the stack is 1 2 1, and the drop operator removes the copy again. The result (1,2)
  // shows that index added exactly one entry and left those below as they were.
  EXPECT_EQ(g.Commands[2], "rmoveto(1,2)");
}

TEST(Type2Charstring, StackOverflowAndUnderflowAreSafe) {
  std::string pushes;
  for (int i = 0; i < 2000; ++i) pushes += N(1);
  // The first rlineto uses up whatever the stack held, and the operators after it find it empty.
  // They must neither read below the stack nor add a line.
  const TPDFType2Glyph g = RunGlyph(pushes + Op(5) + Op(8) + Op(21) + Op(5) + Op(30) + Esc(35) + Esc(30) + Op(14));
  const std::vector<TPDFGlyphPathSegment> path = Outline(g);
  size_t lines = 0;
  for (const TPDFGlyphPathSegment& s : path) lines += s.Op == TPDFGlyphPathOp::LineTo;
  // Two operands make one line, so the number of lines shows how many pushes were kept: up to the
  // stack limit, with the rest of the 2000 dropped.
  EXPECT_EQ(lines, kMaxType2Stack / 2);
  EXPECT_EQ(g.Commands.back(), "endchar");
}

TEST(Type2Charstring, SubroutinesThatNeverEndAreStopped) {
  struct TCase {
    const char* Label;
    std::vector<std::string> Local, Global;
    std::string Charstring;
  };
  // With bias 107, -107 is index 0 in the local list as well as in the global one.
  const std::string callLocal0 = N(-107) + Op(10);
  const std::string callGlobal0 = N(-107) + Op(29);
  std::string fanOut;  // each level calls the next twice: 2^10 calls within the depth limit
  // With four calls on each level the number of calls grows as 4 to the power of the depth: five
  // levels down there are already 1024. A limit on depth alone would not keep the work small,
  // hence the budget of operations.
  for (int i = 0; i < 4; ++i) fanOut += callLocal0;
  const std::vector<TCase> cases = {
      {"local calls itself", {callLocal0}, {}, callLocal0},
      {"local and global call each other", {N(0) + N(0) + Op(5) + callGlobal0}, {callLocal0}, callLocal0},
      {"every call fans out", {N(1) + N(1) + Op(5) + fanOut}, {}, callLocal0},
      {"callsubr on an empty stack", {N(1) + N(1) + Op(5)}, {}, Op(10) + Op(29) + Op(14)},
  };
  for (const TCase& c : cases) {
    const double before = test::ThreadCpuSeconds();
    const TPDFType2Glyph g = RunGlyph(c.Charstring, c.Local, c.Global);
    // Took 0.06 s of CPU under the sanitizers on a busy machine: 82x headroom.
    EXPECT_CPU_WITHIN(before, 5.0) << c.Label;
    // Endless recursion must be stopped by the budget, so the commands collected on the way cannot
    // outnumber it either.
    EXPECT_LE(g.Commands.size(), static_cast<size_t>(kType2OperationBudget)) << c.Label;
  }
  // Stopping early is reported in the glyph, so a caller can tell a cut outline from a complete
  // one. The decoding itself still answers true, as RunGlyph expects.
  EXPECT_TRUE(RunGlyph(callLocal0, {callLocal0}).BudgetExceeded);
}

TEST(Type2Charstring, SubroutineBias) {
  struct TCase {
    size_t Count;
    int32_t Bias;
  };
  // The counts lie on both sides of each change: 1239 and 1240, 33899 and 33900. An error of one
  // here would make every call in a font of that size reach the wrong subroutine.
  for (const TCase& c : std::vector<TCase>{{0, 107}, {1239, 107}, {1240, 1131}, {33899, 1131}, {33900, 32768}})
    EXPECT_EQ(Type2SubrBias(c.Count), c.Bias) << c.Count;
}

TEST(Type2Charstring, HintmaskInASubroutineCountsTheGlyphsStems) {
  // nine stems in the glyph, the mask (two bytes) in the subroutine
  std::string stems;
  for (int i = 0; i < 9; ++i) stems += N(i) + N(1);
  // Nine stems need nine bits, so the mask takes two bytes, FF and the top bit of 80. If the
  // subroutine counted only its own stems, the mask would have no bytes and these two would be
  // read as part of the charstring.
  const TPDFType2Glyph g = RunGlyph(stems + Op(18) + N(-107) + Op(10) + N(0) + N(0) + Op(21) + Op(14),
                                    {Op(19) + std::string("\xff\x80", 2) + N(4) + N(4) + Op(21) + Op(11)});
  EXPECT_EQ(g.Commands[2], "hintmask(1,1,1,1,1,1,1,1,1)");
  EXPECT_EQ(g.Commands[3], "rmoveto(4,4)");
}

TEST(Type2Charstring, EndcharWithFourOperandsDrawsAnAccentedCharacter) {
  TCFFFixture f;
  // glyphs: .notdef, A (SID 34), grave (SID 124); the charset names them
  f.Charset = std::string("\x00", 1) + U16(34) + U16(124) + U16(391);
  f.Strings = {"Agrave"};
  // The last charstring holds the width 300, the accent's offset 50 and 200, and two codes of the
  // standard encoding: 65 for A and 193 for grave. The codes lead to the parts by glyph name, so
  // the charset has to name both.
  f.CharStrings = {Op(14), N(0) + N(0) + Op(21) + N(100) + Op(6) + Op(14), N(5) + N(5) + Op(21) + N(7) + Op(7) + Op(14),
                   N(300) + N(50) + N(200) + N(65) + N(193) + Op(14)};
  TPDFCFFProgram p;
  p.ReadCFF(f.Build());
  TPDFType2Glyph g;
  ASSERT_TRUE(DecodeType2Glyph(p, "Agrave", g));
  EXPECT_EQ(Joined(g.Commands),
            "hsbw(0,0) rmoveto(0,0) rlineto(100,0) seac(0,50,200) rmoveto(5,5) rlineto(0,7) endchar");
  // the accent is drawn at its offset
  const std::vector<TPDFGlyphPathSegment> path = Outline(g);
  // A move and a line for the base, then the same for the accent. The accent starts at (5,5) in
  // its own charstring and is shifted by (50,200), which gives (55,205).
  ASSERT_EQ(path.size(), 4u);
  EXPECT_DOUBLE_EQ(path[2].X1, 55);
  EXPECT_DOUBLE_EQ(path[2].Y1, 205);
  // Five operands before endchar mean that the first is the width. With only four the accent would
  // be composed without one.
  EXPECT_DOUBLE_EQ(g.Width, 300);

  // an accent the font lacks: only endchar
  f.CharStrings[3] = N(50) + N(200) + N(65) + N(194) + Op(14);
  TPDFCFFProgram missing;
  missing.ReadCFF(f.Build());
  ASSERT_TRUE(DecodeType2Glyph(missing, "Agrave", g));
  // With code 194 naming no glyph of this font, the base letter is left out as well. The glyph
  // object is used a second time here, so decoding must also have dropped the commands of the
  // first glyph.
  EXPECT_EQ(Joined(g.Commands), "hsbw(0,0) endchar");
}

TEST(Type2Charstring, MissingGlyph) {
  TCFFFixture f;
  f.CharStrings = {Op(14)};
  TPDFCFFProgram p;
  p.ReadCFF(f.Build());
  TPDFType2Glyph g;
  EXPECT_FALSE(DecodeType2Glyph(p, "nothere", g));
  // A failed lookup still writes the opening hsbw, so the return value, and not an empty command
  // list, tells that the glyph is missing.
  EXPECT_EQ(Joined(g.Commands), "hsbw(0,0)");
}

}  // namespace
}  // namespace kavrel
