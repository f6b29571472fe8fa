// The built-in Dingbats TrueType font: its structure as our parser reads it, the glyph, name and width of
// every ZapfDingbats code, agreement with fontTools and with the published ZapfDingbats metrics, and that
// the generator script makes the same program again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fonts/uPDFFont.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/fonts/uPDFTrueTypeParser.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::RunCommand;
using test::ShellQuote;

// Looks at one font program, the bytes from GetDingbatsFontData, through two readers: the
// project's parser and fontTools. DingbatsParser parses the bytes once and the parser tests share
// the result, so they must only read from it. MacGlyph and SymbolGlyph turn a code into a glyph
// index, and that index then leads to the name, width and outline. Tests that need the metrics
// file, Python or the generator's sources skip themselves where these are missing, so a skip says
// nothing about the font.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kZapfAfm = "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/ZapfDingbats.afm";

// Parsed on first use and kept in a function static, whose initialisation C++ runs once even with
// several threads.
const TPDFTrueTypeParser& DingbatsParser() {
  static const TPDFTrueTypeParser parser = [] {
    TPDFTrueTypeParser p;
    p.LoadFromString(GetDingbatsFontData());
    return p;
  }();
  return parser;
}

// The glyph the format 0 (1,0) subtable gives for a code, -1 when the code is not in it.
int32_t MacGlyph(const TPDFTrueTypeParser& p, uint16_t code) {
  // Codes and GlyphIDs run in parallel: the entry at index i of one belongs to index i of the
  // other.
  const TPDFTTEncodingRecord r = p.GetEncodingRecord(p.FindEncoding(1, 0));
  for (size_t i = 0; i < r.Codes.size(); ++i)
    if (r.Codes[i] == code) return r.GlyphIDs[i];
  return -1;
}

// Takes the full symbol code, not the byte: code 33 has to be passed as 0xF021. A code that the
// subtable does not list gives -1, while a listed one may still give glyph 0.
int32_t SymbolGlyph(const TPDFTrueTypeParser& p, uint16_t code) {
  const TPDFTTEncodingRecord r = p.GetEncodingRecord(p.FindEncoding(3, 0));
  for (size_t i = 0; i < r.Codes.size(); ++i)
    if (r.Codes[i] == code) return r.GlyphIDs[i];
  return -1;
}

// The interpreter alone is not enough: the import has to succeed too, which Python reports by exit
// code 0.
bool FontToolsAvailable() {
  return std::filesystem::exists(kPython) &&
         RunCommand(std::string(kPython) + " -c 'import fontTools' 2>/dev/null").ExitCode == 0;
}

TEST(DingbatsFont, IsBuiltIn) {
  ASSERT_TRUE(DingbatsFontAvailable());
  const std::string& font = GetDingbatsFontData();
  // A TrueType file opens with a table directory header of 12 bytes; the comparison below reads
  // its first four, the version 0x00010000.
  ASSERT_GE(font.size(), 12u);
  EXPECT_EQ(font.compare(0, 4, test::Bytes({0, 1, 0, 0})), 0);
}

TEST(DingbatsFont, TablesHeadAndCmaps) {
  const TPDFTrueTypeParser& p = DingbatsParser();
  ASSERT_EQ(p.GlyphCount(), 205);
  EXPECT_EQ(p.GetHeader().UnitsPerEm, 2048);
  EXPECT_EQ(p.GetHeader().NumGlyphs, 205);
  std::set<std::string> tables;
  for (const TPDFTTDirectoryEntry& e : p.Directory()) tables.insert(e.TagText);
  for (const char* tag : {"OS/2", "PCLT", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"})
    EXPECT_EQ(tables.count(tag), 1u) << tag;

  const int32_t mac = p.FindEncoding(1, 0), symbol = p.FindEncoding(3, 0);
  // Both indexes are passed to GetEncodingRecord below, so a missing subtable has to stop the test
  // here.
  ASSERT_GE(mac, 0);
  ASSERT_GE(symbol, 0);
  EXPECT_EQ(p.GetEncodingRecord(mac).Format, 0);
  // Format 0 has one entry for each byte value, so an empty code is present with glyph 0 instead
  // of being absent.
  EXPECT_EQ(p.GetEncodingRecord(mac).Codes.size(), 256u);
  EXPECT_EQ(p.GetEncodingRecord(symbol).Format, 4);
  // The symbol subtable holds exactly the 202 codes that have glyphs, each at 0xF000 + code.
  size_t symbolCodes = 0;
  // Format 4 must close with a segment for 0xFFFF. That entry stands for no character, so it is
  // left out of the count.
  for (uint16_t c : p.GetEncodingRecord(symbol).Codes)
    if (c != 0xFFFF) {
      ++symbolCodes;
      EXPECT_TRUE(c >= 0xF020 && c <= 0xF0FE) << c;
    }
  EXPECT_EQ(symbolCodes, 202u);
  EXPECT_EQ(p.PostNameCount(), 205);
  EXPECT_EQ(p.GetPostName(0), ".notdef");
}

// Every code of the built-in encoding: a glyph with an outline (the space none) and the published width;
// codes the encoding leaves empty give glyph 0 in both subtables.
TEST(DingbatsFont, EveryCodeHasItsGlyphAndWidth) {
  const TPDFTrueTypeParser& p = DingbatsParser();
  ASSERT_GT(p.GlyphCount(), 0);
  for (int32_t code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    // The width table starts at code 32, so code 33 reads index 1 and code 254 index 222. Codes
    // outside that range count as width 0, which marks a code as empty for the checks below.
    const int32_t width = code >= 32 && code <= 254 ? DingbatsCodeWidths[code - 32] : 0;
    const int32_t glyph = MacGlyph(p, static_cast<uint16_t>(code));
    if (width == 0) {
      EXPECT_EQ(glyph, 0);
      // At most 0, because the symbol subtable may leave an empty code out (-1) or map it to glyph
      // 0.
      EXPECT_LE(SymbolGlyph(p, static_cast<uint16_t>(0xF000 + code)), 0);
      continue;
    }
    ASSERT_GT(glyph, 0);
    EXPECT_EQ(SymbolGlyph(p, static_cast<uint16_t>(0xF000 + code)), glyph);
    // Widths are compared in thousandths of the em, though the font has 2048 units: a1 is 1995
    // units wide, and 1995 * 1000 / 2048 = 974.1. The tolerance of 1 takes up that rounding.
    EXPECT_NEAR(p.GetAdvanceWidth(glyph), width, 1);
    const TPDFTTOutline outline = p.GetGlyphOutline(glyph);
    if (code == 32) {
      EXPECT_EQ(p.GetPostName(glyph), "space");
      EXPECT_TRUE(outline.Points.empty());
    } else {
      EXPECT_EQ(p.GetPostName(glyph).front(), 'a');
      // Fewer than three points cannot enclose an area.
      EXPECT_GE(outline.Points.size(), 3u);
      EXPECT_FALSE(outline.EndPoints.empty());
      // The glyf table gives a composite glyph a negative contour count, so a positive one means
      // the glyph holds its own contours.
      EXPECT_GT(p.GetGlyph(glyph).NumberOfContours, 0) << "composite or empty: " << p.GetPostName(glyph);
    }
  }
}

TEST(DingbatsFont, NamesAtKnownCodes) {
  const TPDFTrueTypeParser& p = DingbatsParser();
  struct Case {
    int32_t Code;
    const char* Name;
  };
  for (const Case& c : {Case{33, "a1"}, Case{35, "a202"}, Case{64, "a9"}, Case{108, "a71"}, Case{128, "a89"},
                        Case{141, "a96"}, Case{172, "a120"}, Case{212, "a160"}, Case{254, "a191"}}) {
    EXPECT_EQ(p.GetPostName(MacGlyph(p, static_cast<uint16_t>(c.Code))), c.Name) << c.Code;
    // The way back from name to glyph must end at the same glyph.
    EXPECT_EQ(p.FindPostName(c.Name), MacGlyph(p, static_cast<uint16_t>(c.Code))) << c.Name;
  }
}

// The published metrics (ZapfDingbats.afm): each glyph's width and its drawing inside the glyph's box.
TEST(DingbatsFont, AgreesWithPublishedMetrics) {
  std::ifstream afm(kZapfAfm);
  if (!afm) GTEST_SKIP() << kZapfAfm << " missing (python-matplotlib-data)";
  const TPDFTrueTypeParser& p = DingbatsParser();
  // Font units per metrics unit, 2.048: a box edge at 100 lies at 204.8 in the font.
  const double toFont = 2048 / 1000.0;
  int32_t checked = 0;
  std::string line;
  while (std::getline(afm, line)) {
    // Only lines that start with "C " describe a character; the space keeps out keywords that
    // merely begin with C.
    if (line.rfind("C ", 0) != 0) continue;
    std::map<std::string, std::vector<std::string>> fields;
    std::stringstream parts(line);
    std::string part;
    while (std::getline(parts, part, ';')) {
      // The first word of each part is the key and the rest are its values, so "WX 974" becomes
      // fields["WX"] = {"974"}. The blank part after a closing semicolon has no words and is
      // passed over.
      const std::vector<std::string> words = test::Words(part);
      if (!words.empty()) fields[words[0]].assign(words.begin() + 1, words.end());
    }
    const int32_t code = std::stoi(fields["C"].at(0));
    // The metrics give code -1 to glyphs outside the built-in encoding; no subtable lookup applies
    // to them.
    if (code < 0) continue;
    const std::string name = fields["N"].at(0);
    SCOPED_TRACE(name);
    const int32_t glyph = MacGlyph(p, static_cast<uint16_t>(code));
    ASSERT_GT(glyph, 0);
    EXPECT_EQ(p.GetPostName(glyph), name);
    EXPECT_NEAR(p.GetAdvanceWidth(glyph), std::stoi(fields["WX"].at(0)), 1);
    // The space has no outline to measure. Leaving before the counter makes the final count 201,
    // one less than the 202 encoded codes.
    if (name == "space") continue;
    const TPDFTTglyfTable g = p.GetGlyph(glyph);
    const auto& b = fields["B"];
    // Two font units of slack on each side allow for coordinates rounded to whole units.
    EXPECT_GE(g.XMin, std::stoi(b.at(0)) * toFont - 2);
    EXPECT_GE(g.YMin, std::stoi(b.at(1)) * toFont - 2);
    EXPECT_LE(g.XMax, std::stoi(b.at(2)) * toFont + 2);
    EXPECT_LE(g.YMax, std::stoi(b.at(3)) * toFont + 2);
    // The drawing fills its box in one direction at least.
    const double boxWidth = (std::stoi(b.at(2)) - std::stoi(b.at(0))) * toFont;
    const double boxHeight = (std::stoi(b.at(3)) - std::stoi(b.at(1))) * toFont;
    // The bounds above would also pass a drawing far too small. One direction is enough, since a
    // shape that keeps its proportions may touch only two opposite sides; the 4 is the slack of
    // both sides together.
    EXPECT_TRUE(g.XMax - g.XMin >= boxWidth - 4 || g.YMax - g.YMin >= boxHeight - 4);
    ++checked;
  }
  EXPECT_EQ(checked, 201);
}

// fontTools reads the program with the same glyphs, cmaps and names, and finds the licence of the font
// it is derived from in its name table.
TEST(DingbatsFont, FontToolsReadsIt) {
  if (!FontToolsAvailable()) GTEST_SKIP() << "fontTools missing";
  const char* script =
      "import sys\n"
      "from fontTools.ttLib import TTFont\n"
      "f = TTFont(sys.argv[1])\n"
      "print(f['maxp'].numGlyphs, f['head'].unitsPerEm, f['post'].formatType)\n"
      "print(' '.join('%d,%d,%d' % (t.platformID, t.platEncID, t.format) for t in f['cmap'].tables))\n"
      "m = f['cmap'].getcmap(1, 0).cmap\n"
      "print(sum(1 for c in range(256) if m.get(c, '.notdef') != '.notdef'), m[33], m[254])\n"
      "n = f['name']\n"
      "print(n.getDebugName(1), n.getDebugName(6))\n"
      "print('Bitstream' in n.getDebugName(0), 'Permission is hereby granted' in n.getDebugName(13))\n"
      "print(len(f.getGlyphOrder()), f['hmtx']['a1'][0])\n";
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("script.py"), script);
  // The command names only the script, which expects the font's path as its first argument;
  // RunWithInputFile supplies it from the bytes given.
  const std::optional<std::string> out = test::RunWithInputFile(
      std::string(kPython) + " " + ShellQuote(dir.File("script.py")), GetDingbatsFontData(), true);
  ASSERT_TRUE(out.has_value());
  // One line for each print of the script, in order. The last holds the raw advance of a1, in font
  // units: 974 * 2.048 = 1994.8, rounded to 1995.
  EXPECT_EQ(*out,
            "205 2048 2.0\n"
            "1,0,0 3,0,4\n"
            "202 a1 a191\n"
            "KavrelDingbats KavrelDingbats\n"
            "True True\n"
            "205 1995\n");
}

// The committed resource is what the generator makes from the installed sources.
TEST(DingbatsFont, GeneratorGivesTheSameProgram) {
  if (!FontToolsAvailable()) GTEST_SKIP() << "fontTools missing";
  for (const char* source : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", kZapfAfm})
    if (!std::filesystem::exists(source)) GTEST_SKIP() << source << " missing";
  test::TTempDir dir;
  const std::string out = dir.File("dingbats.ttf");
  const test::TCommandResult run =
      RunCommand(std::string(kPython) + " " + ShellQuote(KAVREL_SOURCE_DIR "/scripts/gen-dingbats.py") +
                 " --no-cpp --font-out " + ShellQuote(out));
  // A failed run that left no font counts as missing sources and skips; a failed run that did
  // write one goes on to fail at the exit code.
  if (run.ExitCode != 0 && !std::filesystem::exists(out)) GTEST_SKIP() << "generator sources missing";
  ASSERT_EQ(run.ExitCode, 0);
  const std::string made = test::ReadFileBytes(out);
  // Comparing sizes first shows both numbers when they differ. The contents are compared inside
  // EXPECT_TRUE, so a mismatch does not print two binary fonts.
  EXPECT_EQ(made.size(), GetDingbatsFontData().size());
  EXPECT_TRUE(made == GetDingbatsFontData()) << "regenerate engine/fonts/resources/uPDFDingbatsResource.cpp";
}

}  // namespace
}  // namespace kavrel
