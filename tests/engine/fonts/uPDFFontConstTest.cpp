// Tests of the font constants: the tables against independent data (Python's code page codecs through a
// generated table; the Adobe Glyph List of fontTools, the Adobe Core 14 AFM files and Ghostscript's
// MacExpertEncoding when they are installed), the encodings, widths and glyph lookups, and the PDF
// text-string conversions.

#include "engine/fonts/uPDFFontConst.h"

#include "engine/fonts/uPDFFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/object/uPDFStructure.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

#include "engine/fonts/resources/uPDFCodePageReference.inc"

using namespace std::string_literals;

// ---- Outside data ------------------------------------------------------------------------------------------

struct TAfmGlyph {
  int Code = -1;
  int Width = 0;
};
using TAfm = std::map<std::string, TAfmGlyph>;

// The glyphs of an AFM file by name; empty when the file cannot be read.
TAfm ReadAfm(const std::string& path) {
  TAfm glyphs;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("C ", 0) != 0) continue;
    TAfmGlyph g;
    std::string name;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ';')) {
      std::stringstream words(field);
      std::string key, value;
      words >> key >> value;
      if (key == "C") g.Code = std::stoi(value);
      if (key == "WX") g.Width = std::stoi(value);
      if (key == "N") name = value;
    }
    glyphs[name] = g;
  }
  return glyphs;
}

const std::string kAdobeAfmDir = "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts/";
const std::string kUrwAfmDir = "/usr/share/fonts/type1/urw-base35/";

// The Latin standard fonts with their Adobe AFM name and the URW clone with the same metrics.
const std::array<std::pair<const char*, const char*>, 12> kLatinAfm = {{
    {"Courier", "NimbusMonoPS-Regular"},
    {"Courier-Bold", "NimbusMonoPS-Bold"},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
    {"Courier-Oblique", "NimbusMonoPS-Italic"},
    {"Helvetica", "NimbusSans-Regular"},
    {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
    {"Helvetica-Oblique", "NimbusSans-Italic"},
    {"Times-Roman", "NimbusRoman-Regular"},
    {"Times-Bold", "NimbusRoman-Bold"},
    {"Times-Italic", "NimbusRoman-Italic"},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
}};

// The Adobe Glyph List as fontTools ships it: name -> first code point.
std::map<std::string, char16_t> ReadFontToolsAgl() {
  std::map<std::string, char16_t> entries;
  std::ifstream in("/usr/lib/python3/dist-packages/fontTools/agl.py");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line.rfind("_aglText = \"\"\"", 0) == 0;
      continue;
    }
    if (line.rfind("\"\"\"", 0) == 0) break;
    if (line.empty() || line[0] == '#') continue;
    size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    entries[line.substr(0, semicolon)] = static_cast<char16_t>(std::stoul(line.substr(semicolon + 1, 4), nullptr, 16));
  }
  return entries;
}

// Ghostscript's MacExpertEncoding vector (256 names), empty when Ghostscript's data is not installed.
std::vector<std::string> ReadGhostscriptMacExpert() {
  std::error_code ec;
  for (const auto& version : std::filesystem::directory_iterator("/usr/share/ghostscript", ec)) {
    std::ifstream in(version.path() / "Resource/Init/gs_mex_e.ps");
    if (!in) continue;
    std::vector<std::string> names;
    std::string line;
    bool inside = false;
    while (std::getline(in, line) && names.size() < 256) {
      line = line.substr(0, line.find('%'));
      std::stringstream words(line);
      std::string word;
      while (words >> word && names.size() < 256) {
        if (!inside) {
          inside = word == "/MacExpertEncoding";
          continue;
        }
        if (word[0] == '/') names.push_back(word.substr(1));
      }
    }
    if (names.size() == 256) return names;
  }
  return {};
}

TGlyphNames Encoding(int32_t kind) {
  TGlyphNames names;
  GetEncodingGlyphNames(kind, names);
  return names;
}

using test::Bytes;

// ---- Tables ------------------------------------------------------------------------------------------------

TEST(FontConstTables, RowsAreSortedByNameAndUnique) {
  auto strictlySorted = [](const auto& table) {
    for (size_t i = 1; i < table.size(); ++i)
      if (!(std::string_view(table[i - 1].Name) < std::string_view(table[i].Name))) return false;
    return true;
  };
  EXPECT_TRUE(strictlySorted(LatinGlyphTable));
  EXPECT_TRUE(strictlySorted(MacExpertGlyphTable));
  EXPECT_TRUE(strictlySorted(SymbolGlyphTable));
  EXPECT_TRUE(strictlySorted(DingbatsGlyphTable));
  EXPECT_STREQ(LatinGlyphTable.front().Name, "A");
  EXPECT_STREQ(LatinGlyphTable.back().Name, "zero");
  EXPECT_STREQ(SymbolGlyphTable.front().Name, "Alpha");
  EXPECT_STREQ(SymbolGlyphTable.back().Name, "zeta");
  EXPECT_STREQ(MacExpertGlyphTable.front().Name, "AEsmall");
  EXPECT_STREQ(MacExpertGlyphTable.back().Name, "zerosuperior");
}

TEST(FontConstTables, EveryCodeOfAnEncodingHasAtMostOneRow) {
  for (int column = 0; column < 4; ++column) {
    std::set<int> seen;
    for (const TLatinGlyph& g : LatinGlyphTable) {
      int code = std::array<int, 4>{g.StandardCode, g.MacRomanCode, g.WinAnsiCode, g.PDFDocCode}[column];
      if (code < 0) continue;
      EXPECT_LE(code, 255) << g.Name;
      EXPECT_TRUE(seen.insert(code).second) << "column " << column << " code " << code;
    }
  }
  std::set<int> symbolCodes;
  for (const TSymbolGlyph& g : SymbolGlyphTable) EXPECT_TRUE(symbolCodes.insert(g.Code).second) << g.Name;
}

// WinAnsiEncoding is Windows code page 1252: every row's WinAnsi code decodes (Python's cp1252) to the
// glyph's Unicode value, and every printable character of the code page has a row.
TEST(FontConstTables, WinAnsiColumnMatchesCodePage1252) {
  std::set<int> rowCodes;
  for (const TLatinGlyph& g : LatinGlyphTable) {
    if (g.WinAnsiCode < 0) continue;
    rowCodes.insert(g.WinAnsiCode);
    EXPECT_EQ(kCp1252Unicode[g.WinAnsiCode], GlyphNameToUnicode(g.Name)) << g.Name;
  }
  for (int code = 32; code < 256; ++code) {
    bool printable = code != 127 && kCp1252Unicode[code] != 0;
    bool secondary = code == 160 || code == 173;  // no-break space and soft hyphen: "space", "hyphen"
    EXPECT_EQ(rowCodes.count(code) == 1, printable && !secondary) << code;
  }
}

// MacRomanEncoding agrees with Python's mac_roman codec except at 219, where the encoding keeps
// "currency" and the later Mac OS Roman has the Euro sign.
TEST(FontConstTables, MacRomanColumnMatchesMacOSRoman) {
  for (const TLatinGlyph& g : LatinGlyphTable) {
    if (g.MacRomanCode < 0) continue;
    if (g.MacRomanCode == 219) {
      EXPECT_STREQ(g.Name, "currency");
      EXPECT_EQ(kMacRomanUnicode[219], 0x20AC);
      continue;
    }
    EXPECT_EQ(kMacRomanUnicode[g.MacRomanCode], GlyphNameToUnicode(g.Name)) << g.Name;
  }
}

// The permutation sends each PDFDoc glyph to its Windows code, and parks the glyphs Windows lacks on
// codes that hold no WinAnsi glyph.
TEST(FontConstTables, PDFDocPermutationFollowsTheGlyphs) {
  std::set<int> winAnsiCodes;
  for (const TLatinGlyph& g : LatinGlyphTable)
    if (g.WinAnsiCode >= 0) winAnsiCodes.insert(g.WinAnsiCode);
  for (const TLatinGlyph& g : LatinGlyphTable) {
    if (g.PDFDocCode < 0) continue;
    int windows = PDFDocToWindows[g.PDFDocCode];
    if (g.WinAnsiCode >= 0) {
      EXPECT_EQ(windows, g.WinAnsiCode) << g.Name;
    } else {
      EXPECT_EQ(winAnsiCodes.count(windows), 0u) << g.Name << " parked on " << windows;
    }
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(WindowsToPDFDoc[PDFDocToWindows[i]], i);
    EXPECT_EQ(PDFDocToWindows[WindowsToPDFDoc[i]], i);
  }
  int changed = 0;
  for (int i = 0; i < 256; ++i) changed += PDFDocToWindows[i] != i;
  EXPECT_EQ(changed, 34);
}

// StandardEncoding codes and the widths against the Adobe Core 14 AFM files (EncodingScheme
// AdobeStandardEncoding for the Latin fonts, the font's own encoding for Symbol); without them, the
// widths against the URW clones, which differ only in the width of "fraction" in Helvetica.
TEST(FontConstTables, MetricsMatchTheAfmFiles) {
  bool adobe = std::filesystem::exists(kAdobeAfmDir + "Helvetica.afm"s);
  bool urw = std::filesystem::exists(kUrwAfmDir + "NimbusSans-Regular.afm"s);
  if (!adobe && !urw) GTEST_SKIP() << "no AFM files of the standard fonts installed";
  for (size_t font = 0; font < kLatinAfm.size(); ++font) {
    const std::string name = kLatinAfm[font].first;
    TAfm afm = ReadAfm(adobe ? kAdobeAfmDir + name + ".afm" : kUrwAfmDir + kLatinAfm[font].second + ".afm"s);
    ASSERT_FALSE(afm.empty()) << name;
    for (size_t row = 0; row < LatinGlyphTable.size(); ++row) {
      const TLatinGlyph& g = LatinGlyphTable[row];
      ASSERT_TRUE(afm.count(g.Name)) << name << " " << g.Name;
      if (!adobe && name.rfind("Helvetica", 0) == 0 && std::string_view(g.Name) == "fraction") continue;
      EXPECT_EQ(StandardFontWidths[font][row], afm[g.Name].Width) << name << " " << g.Name;
      if (adobe) {
        EXPECT_EQ(g.StandardCode, afm[g.Name].Code) << name << " " << g.Name;
      }
    }
  }
  TAfm symbol = ReadAfm(adobe ? kAdobeAfmDir + "Symbol.afm"s : kUrwAfmDir + "StandardSymbolsPS.afm"s);
  ASSERT_FALSE(symbol.empty());
  for (const TSymbolGlyph& g : SymbolGlyphTable) {
    ASSERT_TRUE(symbol.count(g.Name)) << g.Name;
    EXPECT_EQ(g.Width, symbol[g.Name].Width) << g.Name;
    EXPECT_EQ(g.Code, symbol[g.Name].Code) << g.Name;
  }
  if (adobe) {
    size_t coded = 0;
    for (const auto& [name, glyph] : symbol) coded += glyph.Code >= 0;
    EXPECT_EQ(coded, SymbolGlyphTable.size());
  }
  // The ZapfDingbats glyphs: every coded glyph of the AFM, at its code and width.
  TAfm dingbats = ReadAfm(adobe ? kAdobeAfmDir + "ZapfDingbats.afm"s : kUrwAfmDir + "D050000L.afm"s);
  ASSERT_FALSE(dingbats.empty());
  size_t coded = 0;
  for (const auto& [name, glyph] : dingbats) coded += glyph.Code >= 0;
  EXPECT_EQ(coded, DingbatsGlyphTable.size());
  for (const TSymbolGlyph& g : DingbatsGlyphTable) {
    ASSERT_TRUE(dingbats.count(g.Name)) << g.Name;
    EXPECT_EQ(g.Width, dingbats[g.Name].Width) << g.Name;
    EXPECT_EQ(g.Code, dingbats[g.Name].Code) << g.Name;
  }
}

TEST(FontConstTables, MacExpertCodesMatchGhostscript) {
  std::vector<std::string> encoding = ReadGhostscriptMacExpert();
  if (encoding.empty()) GTEST_SKIP() << "Ghostscript's encoding files are not installed";
  for (const TMacExpertGlyph& g : MacExpertGlyphTable) {
    ASSERT_GE(g.Code, 0);
    ASSERT_LE(g.Code, 255);
    EXPECT_EQ(encoding[g.Code], g.Name);
  }
}

TEST(FontConstTables, StandardFontAliasesStartWithTheStandardName) {
  const char* const names[] = {"Courier",     "Courier-Bold",   "Courier-BoldOblique",   "Courier-Oblique",
                               "Helvetica",   "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
                               "Times-Roman", "Times-Bold",     "Times-Italic",          "Times-BoldItalic",
                               "Symbol",      "ZapfDingbats"};
  for (size_t i = 0; i < StandardFontTable.size(); ++i) {
    std::string aliases = StandardFontTable[i].Aliases;
    EXPECT_EQ(aliases.substr(0, aliases.find('*')), names[i]);
    EXPECT_EQ(aliases.back(), '*');
    EXPECT_LT(StandardFontTable[i].Descent, 0);
    EXPECT_LT(StandardFontTable[i].FontBBox[0], StandardFontTable[i].FontBBox[2]);
  }
}

// ---- Glyph names to Unicode -----------------------------------------------------------------------------

// The inflated table keeps its layout: an index of 58 three-byte positions, then 4281 records in byte
// order, each index entry at the first record of its character (or of the next one present).
TEST(FontConstGlyphUnicode, TableLayout) {
  const std::string& table = GlyphUnicodeTable();
  ASSERT_GE(table.size(), 174u);
  auto byte = [&table](size_t i) { return static_cast<unsigned char>(table[i]); };
  std::vector<std::string> names;
  std::map<char, size_t> firstOf;
  size_t pos = 174;
  while (pos < table.size()) {
    size_t length = byte(pos);
    ASSERT_GT(length, 0u);
    ASSERT_LE(pos + 1 + length + 2, table.size());
    names.push_back(table.substr(pos + 1, length));
    firstOf.emplace(names.back()[0], pos + 1);
    pos += length + 3;
  }
  EXPECT_EQ(pos, table.size());
  EXPECT_EQ(names.size(), 4281u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (int c = 'A'; c <= 'z'; ++c) {
    size_t entry = static_cast<size_t>(c - 'A') * 3;
    size_t position = byte(entry) | byte(entry + 1) << 8 | byte(entry + 2) << 16;
    auto next = firstOf.lower_bound(static_cast<char>(c));
    ASSERT_NE(next, firstOf.end());
    EXPECT_EQ(position, next->second) << static_cast<char>(c);
  }
}

TEST(FontConstGlyphUnicode, Lookups) {
  const std::pair<std::string, char16_t> cases[] = {
      {"A", 65},
      {"Euro", 8364},
      {"fi", 64257},
      {"AEsmall", 63462},
      {"space", 32},
      {"zero", 48},
      {"a", 97},
      {"zukatakana", 0x30BA},
      {"dalethatafpatah", 0x05D3},
      // Names outside the list in the forms uniXXXX (the first of several groups) and uXXXX..uXXXXXX.
      {"uni0041", 0x41},
      {"uni20ac", 0x20AC},
      {"uni00E9012F", 0xE9},
      {"uni00E9012", 0},
      {"uni004", 0},
      {"uniD800", 0},
      {"uni0000", 0},
      {"uniXYZW", 0},
      {"u0041", 0x41},
      {"u1F600", 0},  // beyond 16 bits
      {"u041", 0},
      {"u00000041", 0},
      {"uniE9", 0},
      {"a1", 0},
      {".notdef", 0},
      {"", 0},
      {"{brace", 0},
      {"_under", 0},
      {"Z", 90},
      {"Zz", 0},
      {"AA", 0},
      {"fi\0"s, 0},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(GlyphNameToUnicode(name), value) << name;
}

TEST(FontConstGlyphUnicode, MatchesTheFontToolsGlyphList) {
  std::map<std::string, char16_t> agl = ReadFontToolsAgl();
  if (agl.empty()) GTEST_SKIP() << "fontTools is not installed";
  EXPECT_EQ(agl.size(), 4281u);
  for (const auto& [name, value] : agl) EXPECT_EQ(GlyphNameToUnicode(name), value) << name;
}

// ---- Encodings and widths ---------------------------------------------------------------------------------

TEST(FontConstEncodings, GlyphNamesOfCodes) {
  struct TCase {
    int32_t Kind;
    int Code;
    const char* Name;
  };
  const TCase cases[] = {
      {ekWinAnsiEncoding, 0, ".notdef"},
      {ekWinAnsiEncoding, 31, ".notdef"},
      {ekWinAnsiEncoding, 32, "space"},
      {ekWinAnsiEncoding, 127, "bullet"},
      {ekWinAnsiEncoding, 128, "Euro"},
      {ekWinAnsiEncoding, 129, "bullet"},
      {ekWinAnsiEncoding, 141, "bullet"},
      {ekWinAnsiEncoding, 143, "bullet"},
      {ekWinAnsiEncoding, 144, "bullet"},
      {ekWinAnsiEncoding, 149, "bullet"},
      {ekWinAnsiEncoding, 157, "bullet"},
      {ekWinAnsiEncoding, 160, "space"},
      {ekWinAnsiEncoding, 173, "hyphen"},
      {ekWinAnsiEncoding, 39, "quotesingle"},
      {ekStandardEncoding, 160, ".notdef"},
      {ekStandardEncoding, 39, "quoteright"},
      {ekStandardEncoding, 164, "fraction"},
      {ekMacRomanEncoding, 202, "space"},
      {ekMacRomanEncoding, 219, "currency"},
      {ekMacRomanEncoding, 240, ".notdef"},
      {ekPDFDocEncoding, 24, "breve"},
      {ekPDFDocEncoding, 160, "Euro"},
      {ekPDFDocEncoding, 159, ".notdef"},
      {ekPDFDocEncoding, 173, ".notdef"},
      {ekPDFDocEncoding, 138, "minus"},
      {ekMacExpertEncoding, 32, "space"},
      {ekMacExpertEncoding, 33, ".notdef"},
      {ekMacExpertEncoding, 190, "AEsmall"},
      {ekSymbolEncoding, 65, "Alpha"},
      {ekSymbolEncoding, 160, "Euro"},
      {ekSymbolEncoding, 240, ".notdef"},
      {ekDingbatsEncoding, 32, "space"},
      {ekDingbatsEncoding, 33, "a1"},
      {ekDingbatsEncoding, 39, "a119"},
      {ekDingbatsEncoding, 96, "a59"},
      {ekDingbatsEncoding, 128, "a89"},
      {ekDingbatsEncoding, 141, "a96"},
      {ekDingbatsEncoding, 142, ".notdef"},
      {ekDingbatsEncoding, 254, "a191"},
      {ekDingbatsEncoding, 255, ".notdef"},
      {7, 65, ".notdef"},
      {-1, 32, ".notdef"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Encoding(c.Kind)[c.Code], c.Name) << c.Kind << " " << c.Code;
}

TEST(FontConstEncodings, EveryRowCodeGivesItsName) {
  const TGlyphNames standard = Encoding(ekStandardEncoding), mac = Encoding(ekMacRomanEncoding),
                    win = Encoding(ekWinAnsiEncoding), pdf = Encoding(ekPDFDocEncoding);
  for (const TLatinGlyph& g : LatinGlyphTable) {
    const std::pair<int, const TGlyphNames*> columns[] = {
        {g.StandardCode, &standard}, {g.MacRomanCode, &mac}, {g.WinAnsiCode, &win}, {g.PDFDocCode, &pdf}};
    for (const auto& [code, names] : columns) {
      if (code >= 0) {
        EXPECT_EQ((*names)[code], g.Name);
      }
    }
  }
  const TGlyphNames expert = Encoding(ekMacExpertEncoding), symbol = Encoding(ekSymbolEncoding);
  int expertNamed = 0, symbolNamed = 0;
  for (int code = 0; code < 256; ++code) {
    expertNamed += expert[code] != ".notdef";
    symbolNamed += symbol[code] != ".notdef";
  }
  EXPECT_EQ(expertNamed, kMacExpertGlyphCount);
  EXPECT_EQ(symbolNamed, kSymbolGlyphCount);
}

TEST(FontConstEncodings, ApplyDifferences) {
  struct TCase {
    const char* Array;
    std::map<int, std::string> Expected;  // codes that change
  };
  const TCase cases[] = {
      {"[ 5 /a /b 300 /c ]", {{5, "a"}, {6, "b"}}},
      // 2.5 rounds to the even 2; the name at -1 is skipped but still moves the code on.
      {"[ /x 2.5 /y -1 /z /w ]", {{0, "w"}, {2, "y"}}},
      {"[ 254 /p /q /r ]", {{254, "p"}, {255, "q"}}},
      {"[ 10 (str) /s [ 1 ] /t true 3.6 /u ]", {{10, "s"}, {11, "t"}, {4, "u"}}},
      {"[ 2147483647 /big /bigger ]", {}},
      {"[ ]", {}},
  };
  for (const TCase& c : cases) {
    TPDFStructure s;
    auto* array = PDFCast<TPDFArray>(s.ParseObject(c.Array));
    ASSERT_NE(array, nullptr) << c.Array;
    TGlyphNames names = Encoding(ekStandardEncoding);
    const TGlyphNames before = names;
    ApplyDifferences(names, array);
    for (int code = 0; code < 256; ++code) {
      auto it = c.Expected.find(code);
      EXPECT_EQ(names[code], it == c.Expected.end() ? before[code] : it->second) << c.Array << " " << code;
    }
  }
  TGlyphNames names = Encoding(ekStandardEncoding);
  ApplyDifferences(names, nullptr);
  EXPECT_EQ(names, Encoding(ekStandardEncoding));

  // Codes far outside the 32-bit range saturate and stay outside 0..255.
  TPDFStructure s;
  ApplyDifferences(names, s.NewArrayOfObjects({s.NewNumeric(1e30), s.NewName("huge"), s.NewNumeric(-1e30),
                                               s.NewName("tiny"), s.NewName("tinier")}));
  EXPECT_EQ(names, Encoding(ekStandardEncoding));
}

TEST(FontConstEncodings, StandardWidths) {
  TGlyphNames names = Encoding(ekWinAnsiEncoding);
  names[1] = "nosuchglyph";
  names[2] = "Alpha";
  TGlyphWidths widths;
  GetStandardWidths(5, names, widths);
  EXPECT_EQ(widths['A'], 667);
  EXPECT_EQ(widths[' '], 278);
  EXPECT_EQ(widths[0], 750);  // .notdef
  EXPECT_EQ(widths[1], 750);
  EXPECT_EQ(widths[2], 750);    // a Symbol glyph is not in the Latin table
  EXPECT_EQ(widths[128], 556);  // Euro
  for (size_t code = 0; code < 256; ++code) {
    int32_t row = GlyphNameIndex(names[code]);
    EXPECT_EQ(widths[code], row ? StandardFontWidths[4][row - 1] : 750) << code;
  }

  GetStandardWidths(1, names, widths);
  for (size_t code = 0; code < 256; ++code) EXPECT_EQ(widths[code], GlyphNameIndex(names[code]) ? 600 : 750);

  GetStandardWidths(13, names, widths);
  EXPECT_EQ(widths[2], 722);  // Alpha
  EXPECT_EQ(widths[' '], 250);
  EXPECT_EQ(widths['A'], 750);  // "A" is no Symbol glyph

  names[3] = "a1";
  GetStandardWidths(14, names, widths);
  EXPECT_EQ(widths[3], 974);
  EXPECT_EQ(widths[' '], 278);
  EXPECT_EQ(widths['A'], 750);  // "A" is no ZapfDingbats glyph
  const TGlyphNames dingbats = Encoding(ekDingbatsEncoding);
  GetStandardWidths(14, dingbats, widths);
  for (size_t code = 32; code <= 254; ++code)
    EXPECT_EQ(widths[code], DingbatsCodeWidths[code - 32] ? DingbatsCodeWidths[code - 32] : 750) << code;

  for (int32_t font : {0, 15, -1}) {
    TGlyphWidths untouched;
    untouched.fill(-3);
    GetStandardWidths(font, names, untouched);
    for (double w : untouched) EXPECT_EQ(w, -3);
  }
}

TEST(FontConstEncodings, GlyphNameIndexAgreesWithTheList) {
  const TCaseSensitiveStringList& list = GlyphNameList();
  ASSERT_EQ(list.Count(), kLatinGlyphCount);
  for (int32_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.StringRef(i), LatinGlyphTable[i].Name);
    EXPECT_EQ(GlyphNameIndex(list.StringRef(i)), i + 1);
  }
  for (const char* name : {"", "a0", "Zzz", "zerox", "AE ", ".notdef"})
    EXPECT_EQ(GlyphNameIndex(name), list.IndexOf(name) + 1) << name;
  EXPECT_EQ(GlyphNameIndex("nosuch"), 0);
  EXPECT_EQ(GlyphNameIndex("zero"), 229);
  EXPECT_EQ(GlyphNameIndex("zero\0"s), 0);
}

TEST(FontConstEncodings, MapGlyphNamesToWinAnsi) {
  TGlyphNames names;
  names.fill(".notdef");
  const std::pair<std::string, std::string> cases[] = {
      {"bullet", "\x95"},  // Windows-1252's byte of the bullet, not the lowest WinAnsi code named so
      {"space", " "},
      {".notdef", "\0"s},
      {"Euro", "\x80"},
      {"nosuch", "A"},
      {"ffi", "ffi"},
      {"fi", "fi"},
      {"fl", "fl"},
      {"ff", "ff"},
      {"ffl", "ffl"},
      {"hyphen", "-"},
      {"Alpha", "A"},
      {"zcaron", "\x9E"},
      {"minus", "A"},
      {"quotesingle", "'"},
      // Through the glyph list to a character of code page 1252, else the code itself.
      {"uni00E9", "\xE9"},
      {"u20AC", "\x80"},
      {"nbspace", " "},  // a no-break space is a blank in the text
      {"uni0416", "A"},
      {"", "A"},
      // Suffixes and ligature parts: the base name before the first period, the parts between underscores.
      {"one.os", "1"},
      {"eight.oldstyle", "8"},
      {"a.sc", "a"},
      {"f_f", "ff"},
      {"f_i", "fi"},
      {"f_f_l.alt", "ffl"},
      {"uni0041.alt", "A"},
      {"uni00410042", "AB"},
      {"uniFB01", "fi"},
      {"T_h", "Th"},
      {".alt", "A"},
      {"nosuch.sc", "A"},
      {"Alpha.sc", "A"},
      {"a_uni0416", "a"},  // the parts the code page can spell
  };
  TCodeTexts texts;
  for (const auto& [name, expected] : cases) {
    names['A'] = name;
    MapGlyphNamesToWinAnsi(names, texts);
    EXPECT_EQ(texts['A'], expected) << name;
  }
  // The WinAnsi names come back as their own codes, except where another code has the same glyph: the
  // bullet is Windows-1252's 0x95.
  names = Encoding(ekWinAnsiEncoding);
  MapGlyphNamesToWinAnsi(names, texts);
  for (int code = 0; code < 256; ++code) {
    char expected = static_cast<char>(code);
    if (code < 32) expected = '\0';
    if (code == 160) expected = ' ';
    if (code == 173) expected = '-';
    if (names[code] == "bullet") expected = '\x95';
    EXPECT_EQ(texts[code], std::string(1, expected)) << code;
  }
}

TEST(FontConstGlyphUnicode, GlyphNameToText) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"A", u"A"},
      {"one.os", u"1"},
      {"a.sc.alt", u"a"},
      {"f_f_i", u"ffi"},
      {"f_nosuch_i", u"fi"},  // a part of no known form gives nothing
      {"uni0041.alt", u"A"},
      {"uni00410042", u"AB"},
      {"uni0041D800", u""},  // a surrogate group spoils the name
      {"uni004", u""},
      {"u1F600", u"\U0001F600"},
      {"u10FFFF", u"\U0010FFFF"},
      {"u110000", u""},
      {"uD800", u""},
      {"u0041_u0042", u"AB"},
      {"fi", u"\uFB01"},
      {".notdef", u""},
      {"", u""},
      {"_", u""},
      {"a_", u"a"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(GlyphNameToText(name), expected) << name;
}

// ---- Unicode as extracted text ------------------------------------------------------------------------------

TEST(FontConstTextStrings, UnicodeToAnsiTextSpellsCompatibilityCharacters) {
  struct TCase {
    std::u16string In;
    std::string Out;
    bool Lossless;
  };
  const TCase cases[] = {
      {u"plain \u00E9\u20AC", "plain \xE9\x80", true},
      {u"a\u00A0b\u00ADc\u00B2",
       "a b\xAD"
       "c\xB2",
       true},  // a no-break space, a soft hyphen kept
      {u"\uFB01rst \uFB00 \uFB02 \uFB03 \uFB04 \uFB05 \uFB06", "first ff fl ffi ffl st st", true},
      {u"\uFF21\uFF42\uFF43\uFF11\uFF01\uFF5E", "Abc1!~", true},  // fullwidth forms
      {u"\uFFE1\uFFE5", "\xA3\xA5", true},
      {u"a\u2002b\u3000c\u2009d", "a b c d", true},  // typographic blanks
      {u"x\u00B2 x\u2075 H\u2082O", "x\xB2 x5 H2O", true},
      {u"\u2160\u2163\u216B \u2173", "IIVXII iv", true},  // Roman numerals
      {u"\u2460\u2473\u24B6\u249C\u2488", "120A(a)1.", true},
      {u"\u2122\u2116\u2026\u2025", "\x99No\x85..", true},
      {u"\U0001D400\U0001D41A\U0001D7CE\U0001D7FF", "Aa09", true},  // mathematical letters and digits
      {u"\u0132\u01C6\u017F", "IJd\x9Es", true},
      {u"e\u0301A\u030Ac\u0327Z\u030C", "\xE9\xC5\xE7\x8E", true},  // letters with combining accents
      {u"q\u0301", "q?", false},
      {u"\u0416\u2212", "??", false},
      {u"\U0001F600!", "?!", false},
      {u"\xD800"
       u"A",
       "?A", false},  // an unpaired surrogate
      {u"", "", true},
  };
  for (const TCase& c : cases) {
    bool lossless = !c.Lossless;
    EXPECT_EQ(UnicodeToAnsiText(c.In, &lossless), c.Out);
    EXPECT_EQ(lossless, c.Lossless);
  }
}

// ---- PDF text strings ---------------------------------------------------------------------------------------

TEST(FontConstTextStrings, PDFTextToAnsi) {
  const std::pair<std::string, std::string> cases[] = {
      {Bytes({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}), "AB"},
      {Bytes({0xFE, 0xFF, 0x00}), ""},
      {Bytes({0xFE, 0xFF}), ""},
      {Bytes({0xFE, 0xFF, 0x00, 0x41, 0x00}), "A"},                     // odd last byte ignored
      {Bytes({0xFE, 0xFF, 0x20, 0xAC, 0x00, 0xE9}), "\x80\xE9"},        // Euro, e acute
      {Bytes({0xFE, 0xFF, 0x04, 0x10, 0x00, 0x21}), "?!"},              // Cyrillic A has no 1252 byte
      {Bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x41}), "?A"},  // a surrogate pair is one character
      {Bytes({0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41}), "?A"},              // unpaired high surrogate
      {Bytes({0xFE, 0xFF, 0xDC, 0x00}), "?"},                           // unpaired low surrogate
      {Bytes({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x00}), "A?"},              // high surrogate at the end
      {Bytes({0xFE, 0xFF, 0x00, 0x00, 0x00, 0x81}), Bytes({0x00, 0x81})},
      {Bytes({0xFE, 0xFF, 0xFE, 0xFF}), "?"},                              // a second mark is a character
      {Bytes({0xA0}), "\x80"},                                             // PDFDoc Euro
      {Bytes({0x80, 0x93, 0x97, 0x9A}), "\x95\x8D\x8A\xA0"},               // bullet, fi, Scaron, dotlessi
      {Bytes({0xFF, 0xFE, 0x41, 0x00}), Bytes({0xFF, 0xFE, 0x41, 0x00})},  // no UTF-16LE reading
      {Bytes({0xFE}), "\xFE"},
      {"", ""},
      {"Plain title", "Plain title"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(PDFTextToAnsi(in), expected);
}

TEST(FontConstTextStrings, AnsiToPDFText) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x80", "\xA0"},
      {Bytes({0xFE, 0xFF, 0x00, 0x41}), Bytes({0xFE, 0xFF, 0x00, 0x41})},
      {Bytes({0xFE, 0xFF}), Bytes({0xFE, 0xFF})},
      {Bytes({0xFF, 0xFE}), Bytes({0xFF, 0xFE})},
      {Bytes({0xFE}), Bytes({0xFE})},
      {"\x95\x99\x88", "\x80\x92\x1A"},  // bullet, trademark, circumflex
      {"", ""},
      {"Plain title", "Plain title"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(AnsiToPDFText(in), expected);
}

TEST(FontConstTextStrings, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(AnsiToPDFText(PDFTextToAnsi(all)), all);
  EXPECT_EQ(PDFTextToAnsi(AnsiToPDFText(all)), all);
  std::string reversed(all.rbegin(), all.rend());
  EXPECT_EQ(AnsiToPDFText(PDFTextToAnsi(reversed)), reversed);
  EXPECT_EQ(PDFTextToAnsi(AnsiToPDFText(reversed)), reversed);
}

// Every PDFDoc glyph that Windows-1252 holds reads as the same character as its UTF-16 form.
TEST(FontConstTextStrings, PDFDocAndUtf16AgreeOnSharedGlyphs) {
  for (const TLatinGlyph& g : LatinGlyphTable) {
    if (g.PDFDocCode < 0 || g.WinAnsiCode < 0) continue;
    char16_t u = GlyphNameToUnicode(g.Name);
    std::string utf16 = Bytes({0xFE, 0xFF, u >> 8, u & 0xFF});
    EXPECT_EQ(PDFTextToAnsi(std::string(1, static_cast<char>(g.PDFDocCode))), PDFTextToAnsi(utf16)) << g.Name;
  }
}

// ---- Cached items ---------------------------------------------------------------------------------------------

TEST(FontConstCached, SystemFontFamiliesHoldDefault) {
  const TCaseSensitiveStringList& families = GetSystemFontFamilies();
  EXPECT_EQ(&families, &GetSystemFontFamilies());
  EXPECT_GE(families.IndexOf("Default"), 0);
  EXPECT_FALSE(families.CaseSensitive());
  for (int32_t i = 1; i < families.Count(); ++i)
    EXPECT_LE(families.CompareStrings(families.StringRef(i - 1), families.StringRef(i)), 0);
}

TEST(FontConstCached, DingbatsFont) {
  const std::string& font = GetDingbatsFontData();
  EXPECT_EQ(&font, &GetDingbatsFontData());
  if (!DingbatsFontAvailable()) {
    EXPECT_TRUE(font.empty());
    return;
  }
  ASSERT_GE(font.size(), 12u);
  EXPECT_TRUE(font.compare(0, 4, Bytes({0, 1, 0, 0})) == 0 || font.compare(0, 4, "true") == 0);
}

}  // namespace
}  // namespace kavrel
