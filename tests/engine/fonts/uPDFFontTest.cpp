// Font resources: the standard fonts (against the URW base 35 metrics when they are installed), fonts
// bound to dictionaries, measuring and encoding text, composite fonts with ToUnicode maps and W arrays,
// kerning, flags, encodings and the embedded program.
#include "engine/fonts/uPDFFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestAssertions.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;
using namespace std::string_literals;

namespace {

// Numbered objects with the fonts these tests bind.
struct TFontObjects : TNumberedObjects {
  // A font bound to the dictionary of object 1, the other objects given by number.
  std::unique_ptr<TPDFFont> Bind(const std::string& font, const std::map<int32_t, std::string>& others = {}) {
    // The numbered objects are all added before the font loads, because LoadFromObject follows
    // references such as 2 0 R as it runs. Whatever is needed while loading must therefore be
    // passed in others or placed in Numbered beforehand.
    Add(1, font);
    for (auto& [n, text] : others) Add(n, text);
    auto f = std::make_unique<TPDFFont>(S, "F1");
    f->LoadFromObject(S.NewIndRef(1, 0));
    return f;
  }
  std::unique_ptr<TPDFFont> Standard(int32_t number) {
    auto f = std::make_unique<TPDFFont>(S, "F1");
    // Font numbers run from 1 to 14 while the name array starts at 0, so number 5 reads entry 4.
    // The subscript has no range check here, so a number outside 1 to 14 must not be passed to
    // this helper.
    f->CreateStandardFont(StandardFontNames[static_cast<size_t>(number - 1)], number);
    return f;
  }
};

// Width of a code of a standard font's table (codes 24..255).
int32_t StandardWidth(const TPDFFont& f, int32_t code) {
  // Reads the table directly, so code 65 with FirstChar 24 is entry 41. Unlike GetCharWidth it
  // does not turn a code outside the range into 0; the caller has to stay within FirstChar to
  // LastChar.
  return f.Widths[static_cast<size_t>(code - f.FirstChar)];
}

// The advance widths of an AFM file by glyph name and by code.
struct TAfmWidths {
  std::map<std::string, int32_t> ByName;
  // Holds only the glyphs that have a code in the font's built-in encoding; ByName also has the
  // unencoded ones, which AFM files list with code -1.
  std::map<int32_t, int32_t> ByCode;
};
// A file that cannot be opened gives empty maps and no error, so callers have to check for
// emptiness before they compare widths.
TAfmWidths ReadAfm(const std::string& path) {
  TAfmWidths out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Only the character metric lines start with "C " and a space. The space matters: a header
    // line such as CapHeight also starts with C. The position 0 makes rfind test the prefix alone.
    if (line.rfind("C ", 0) != 0) continue;
    int32_t code = -1, width = 0;
    std::string name;
    std::istringstream parts(line);
    std::string field;
    // A line such as "C 65 ; WX 667 ; N A ;" is cut at the semicolons, and the word stream then
    // skips the blanks left around each piece. That gives code 65, width 667 and name A; other
    // keys are read and ignored.
    while (std::getline(parts, field, ';')) {
      std::istringstream words(field);
      std::string key, value;
      words >> key >> value;
      if (key == "C") code = std::stoi(value);
      // AFM widths may have a fraction while the tables hold integers, so the value is rounded to
      // the nearest one rather than cut off.
      if (key == "WX") width = static_cast<int32_t>(std::lround(std::stod(value)));
      if (key == "N") name = value;
    }
    out.ByName[name] = width;
    if (code >= 0) out.ByCode[code] = width;
  }
  return out;
}

// The trailing slash is required, since file names are appended to this string directly.
const std::string kURW = "/usr/share/fonts/type1/urw-base35/";

}  // namespace

TEST(PDFFont, CreateEmpty) {
  TFontObjects o;
  TPDFFont f(o.S, "cKVLF12345678");
  EXPECT_EQ(f.GetResourceName(), "cKVLF12345678");
  EXPECT_EQ(f.FontKind, 0);
  EXPECT_EQ(f.FontDict, nullptr);
  EXPECT_EQ(f.FontReference, nullptr);
  EXPECT_FALSE(f.CompressEmbedded);
  // Text lookups must tell "A" from "a", as the two letters stand for different glyph codes.
  EXPECT_TRUE(f.UnicodeKeys.CaseSensitive());
  // A font without a dictionary measures and encodes nothing and ignores edits.
  EXPECT_EQ(f.GetCharWidth(65), 0);
  EXPECT_EQ(f.EncodeText("AB"), "");
  // The three setters have no result to check here. What counts is that they return normally while
  // FontDict is null.
  f.SetEncoding("WinAnsiEncoding");
  f.SetName("F1");
  f.SetFlags(true, true, true, true, true, true, true, true);
  EXPECT_EQ(f.GetFontFileSize(), 0);
  EXPECT_EQ(f.SaveToFile(u"/nonexistent/x.ttf"), 0);
}

TEST(PDFFont, StandardFonts) {
  struct Case {
    int32_t number;
    const char* dict;
    int32_t first, last;
    std::vector<std::pair<int32_t, int32_t>> widths;  // (code, width)
  };
  // The text fonts cover codes 24 to 255 and name an Encoding. Symbol and ZapfDingbats cover 32 to
  // 254 and have no Encoding entry, since they use the codes built into the font. A width of 0
  // marks a code without a glyph, such as 127.
  const Case cases[] = {
      {5,
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
       24,
       255,
       {{65, 667}, {32, 278}, {160, 278}, {24, 0}, {31, 0}, {127, 0}, {129, 0}, {173, 0}, {128, 556}, {255, 500}}},
      {1,
       "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
       24,
       255,
       {{65, 600}, {160, 600}, {157, 0}}},
      {10,
       "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>",
       24,
       255,
       {{65, 722}, {97, 500}}},
      {13,
       "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>",
       32,
       254,
       {{32, 250}, {34, 713}, {127, 0}, {159, 0}, {160, 750}, {240, 0}, {254, 494}}},
      {14,
       "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
       32,
       254,
       {{32, 278}, {33, 974}, {127, 0}, {142, 0}, {160, 0}, {240, 0}, {254, 918}}},
  };
  for (const Case& c : cases) {
    // Each case gets its own structure, so object numbering starts again and the new dictionary is
    // expected to be object 100 each time. Sharing one structure between the cases would break
    // that expectation.
    TFontObjects o;
    auto f = o.Standard(c.number);
    const TStandardFont& row = StandardFontTable[static_cast<size_t>(c.number - 1)];
    EXPECT_EQ(FlatText(f->FontDict->WriteToString()), c.dict) << c.number;
    EXPECT_EQ(f->FontKind, 1);
    EXPECT_EQ(f->FontName, StandardFontNames[static_cast<size_t>(c.number - 1)]);
    EXPECT_EQ(f->FirstChar, c.first);
    EXPECT_EQ(f->LastChar, c.last);
    // Both ends of the range count: 255 - 24 + 1 is 232 entries for a text font, and 254 - 32 + 1
    // is 223 for a symbolic one.
    EXPECT_EQ(f->Widths.size(), static_cast<size_t>(c.last - c.first + 1));
    for (auto [code, width] : c.widths) EXPECT_EQ(f->GetCharWidth(code), width) << c.number << " code " << code;
    // The codes just outside the range must give 0 instead of reading before or after the width
    // table.
    EXPECT_EQ(f->GetCharWidth(c.first - 1), 0);
    EXPECT_EQ(f->GetCharWidth(c.last + 1), 0);
    EXPECT_EQ(f->Ascent, row.Ascent);
    EXPECT_EQ(f->Descent, row.Descent);
    // FontBBox is ordered left, bottom, right, top, as in a PDF rectangle.
    EXPECT_EQ(f->BBoxLeft, row.FontBBox[0]);
    EXPECT_EQ(f->BBoxBottom, row.FontBBox[1]);
    EXPECT_EQ(f->BBoxRight, row.FontBBox[2]);
    EXPECT_EQ(f->BBoxTop, row.FontBBox[3]);
    // The dictionary became an indirect object, and the reference names it.
    ASSERT_NE(f->FontReference, nullptr);
    EXPECT_EQ(f->FontReference->RefObjectNumber, 100);
    EXPECT_EQ(f->FontReference->Resolve(), f->FontDict);
  }
  // The loop above compares the font with the same table it is filled from, so a wrong number in
  // the table would pass there. These literal values check one row independently.
  TFontObjects o;
  auto dingbats = o.Standard(14);
  EXPECT_EQ(dingbats->Ascent, 699);
  EXPECT_EQ(dingbats->Descent, -205);
  EXPECT_EQ(dingbats->BBoxLeft, -180);
  EXPECT_EQ(dingbats->BBoxBottom, -293);
  EXPECT_EQ(dingbats->BBoxRight, 1090);
  EXPECT_EQ(dingbats->BBoxTop, 1010);
}

TEST(PDFFont, StandardFontErrors) {
  TPDFStructure s;  // no handler for new indirect objects: the reference is 0 0
  TPDFFont f(s, "F");
  f.CreateStandardFont("Helvetica", 5);
  EXPECT_EQ(f.FontReference->WriteToString(), "0 0 R");
  // 0 and 15 are the nearest numbers on either side of the valid range 1 to 14. The valid name
  // "Helvetica" does not help: the number alone decides.
  for (int32_t number : {0, 15, -1}) {
    TPDFFont g(s, "G");
    EXPECT_THROW(g.CreateStandardFont("Helvetica", number), EPDFFontError) << number;
  }
}

// The standard widths agree with the URW base 35 fonts, which are metric-compatible with the standard
// 14: every WinAnsi code by its glyph name, the symbolic fonts by their built-in codes.
TEST(PDFFont, StandardWidthsAgreeWithURWMetrics) {
  // The order has to match the standard font numbers, because entry number - 1 is compared with
  // font number. The styles are not in the same order in every family: the bold italic comes third
  // for Courier and Helvetica but fourth for Times.
  const char* urw[14] = {
      "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-BoldItalic", "NimbusMonoPS-Italic",
      "NimbusSans-Regular",   "NimbusSans-Bold",   "NimbusSans-BoldItalic",   "NimbusSans-Italic",
      "NimbusRoman-Regular",  "NimbusRoman-Bold",  "NimbusRoman-Italic",      "NimbusRoman-BoldItalic",
      "StandardSymbolsPS",    "D050000L"};
  // Only the last file of the list is probed to decide on skipping. If another one is missing, the
  // assertion on ByName in the loop fails the test.
  if (!ReadFileBytes(kURW + "D050000L.afm").size()) GTEST_SKIP() << "URW base 35 AFM files not installed";
  TGlyphNames winAnsi;
  GetEncodingGlyphNames(ekWinAnsiEncoding, winAnsi);
  // WinAnsi codes that the standard tables give width 0. They are kept apart because they must not
  // be looked up by glyph name in the AFM data.
  const std::vector<int32_t> unmatched = {24, 25, 26, 27, 28, 29, 30, 31, 127, 129, 141, 143, 144, 157, 173};
  for (int32_t number = 1; number <= 14; ++number) {
    TAfmWidths afm = ReadAfm(kURW + urw[number - 1] + ".afm");
    ASSERT_FALSE(afm.ByName.empty()) << urw[number - 1];
    TFontObjects o;
    auto f = o.Standard(number);
    if (number <= 12) {
      for (int32_t code = 24; code <= 255; ++code) {
        const bool none = std::find(unmatched.begin(), unmatched.end(), code) != unmatched.end();
        // Code 160, the no-break space, is measured as an ordinary space, so its name is set here
        // and not taken from the encoding.
        const std::string name = code == 160 ? "space" : winAnsi[static_cast<size_t>(code)];
        // at() throws when the AFM file lacks the glyph name, so a misspelt name fails the test
        // and is not mistaken for width 0.
        const int32_t expected = none ? 0 : afm.ByName.at(name);
        EXPECT_EQ(StandardWidth(*f, code), expected) << urw[number - 1] << " code " << code << " " << name;
      }
    } else {
      const auto& table = number == 13 ? SymbolCodeWidths : DingbatsCodeWidths;
      // The codes without a glyph in the built-in encodings (URW adds an apple logo at Symbol 128).
      auto empty = [number](int32_t code) {
        // The gaps differ between the two fonts: codes 128 to 159 for Symbol, 142 to 160 for
        // ZapfDingbats, with 127 and 240 empty in both.
        return code == 127 || code == 240 || (number == 13 ? code >= 128 && code <= 159 : code >= 142 && code <= 160);
      };
      for (int32_t code = 32; code <= 254; ++code) {
        auto it = afm.ByCode.find(code);
        EXPECT_EQ(table[static_cast<size_t>(code - 32)], it == afm.ByCode.end() || empty(code) ? 0 : it->second)
            << urw[number - 1] << " code " << code;
        // Checks the font as well as the table, so a shift between the two, for example from a
        // wrong FirstChar, is caught too.
        EXPECT_EQ(f->GetCharWidth(code), table[static_cast<size_t>(code - 32)]);
      }
    }
  }
}

TEST(PDFFont, SymbolTableFollowsTheGlyphTable) {
  // The zero fill is needed: a code that no glyph in the table claims then expects width 0.
  std::array<int32_t, 256> byCode{};
  for (const TSymbolGlyph& g : SymbolGlyphTable) byCode[static_cast<size_t>(g.Code)] = g.Width;
  for (int32_t code = 32; code <= 254; ++code)
    EXPECT_EQ(SymbolCodeWidths[static_cast<size_t>(code - 32)], byCode[static_cast<size_t>(code)]) << code;
}

TEST(PDFFont, BuildStandardWidthsByEncoding) {
  TFontObjects o;
  TPDFFont f(o.S, "F");
  // MacRoman 202 is the second space; the code of "Adieresis" differs per encoding.
  f.BuildStandardWidths(ekMacRomanEncoding, 5);
  // The table starts at code 24 whatever the encoding, which is why 24 is subtracted in the
  // lookups below.
  ASSERT_EQ(f.Widths.size(), 232u);
  EXPECT_EQ(f.Widths[202 - 24], 278);
  EXPECT_EQ(f.Widths[128 - 24], 667);  // MacRoman 128 Adieresis
  EXPECT_EQ(f.Widths[160 - 24], 556);  // MacRoman 160 dagger
  f.BuildStandardWidths(ekStandardEncoding, 5);
  // The same entry held 556 after the previous call, so a rebuild must clear codes that the new
  // encoding leaves empty.
  EXPECT_EQ(f.Widths[160 - 24], 0);
  EXPECT_EQ(f.Widths[225 - 24], 1000);  // StandardEncoding 225 AE
  f.BuildStandardWidths(9, 5);          // no such encoding: all 0
  // All 232 entries are 0, so nothing of the StandardEncoding widths survives, yet the table keeps
  // its full size.
  EXPECT_EQ(std::count(f.Widths.begin(), f.Widths.end(), 0), 232);
}

TEST(PDFFont, EncodeTextOfSimpleFonts) {
  TFontObjects o;
  auto helvetica = o.Standard(5);
  // Bytes without a glyph (width 0) and outside FirstChar..LastChar are dropped.
  EXPECT_EQ(helvetica->EncodeText("A\x7F"
                                  "B\x18 \xA0\xAD\xFF"s),
            "AB \xA0\xFF");
  auto symbol = o.Standard(13);
  // 0x1F lies below FirstChar 32 and 0xFF above LastChar 254, while 0x80 and 0xF0 have width 0, so
  // only "a" and 0xFE remain. The literal is split after \x1F because "a" is itself a hex digit
  // and would be taken into the escape.
  EXPECT_EQ(symbol->EncodeText("\x1F"
                               "a\x80\xF0\xFE\xFF"s),
            "a\xFE");
  EXPECT_EQ(helvetica->EncodeText(""), "");
}

TEST(PDFFont, Kerning) {
  TFontObjects o;
  TPDFFont f(o.S, "F");
  EXPECT_FALSE(f.HasKerning());
  // The pairs are added out of order on purpose, so that the check of the keys below proves they
  // are kept sorted.
  f.SetKerning(65, 89, -92);
  f.SetKerning(65, 84, -111);
  f.SetKerning(65, 86, -74);
  f.SetKerning(255, 255, 5);
  f.SetKerning(0, 1, 7);
  ASSERT_EQ(f.KerningPairs.size(), 5u);
  // A key is the first code times 65536 plus the second, so (65, 84) gives 4259840 + 84 = 4259924.
  // The pair (0, 1) was added last but has key 1 and so comes first.
  const int32_t keys[] = {1, 65 * 65536 + 84, 65 * 65536 + 86, 65 * 65536 + 89, 255 * 65536 + 255};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(f.KerningPairs[i].Key, keys[i]);
  f.SetKerning(65, 86, -80);  // replaces
  EXPECT_EQ(f.KerningPairs.size(), 5u);
  EXPECT_EQ(f.GetKerning(65, 86), -80);
  EXPECT_EQ(f.GetKerning(65, 84), -111);
  EXPECT_EQ(f.GetKerning(255, 255), 5);
  // Order matters in a pair: a value for (65, 86) says nothing about (86, 65).
  EXPECT_EQ(f.GetKerning(86, 65), 0);  // never stored
  EXPECT_TRUE(f.HasKerning());
}

TEST(PDFFont, FlagsEncodingAndName) {
  struct Case {
    std::array<bool, 8> on;
    int32_t flags;
  };
  // The third switch chooses between two bits: on sets 4, off sets 32, and never both. With
  // everything off the result is therefore 32 and not 0. Each other switch adds its own bit, as in
  // the last case: 1 + 64 + 262144, plus 32 because the third is off.
  const Case cases[] = {
      {{false, true, true, false, false, false, false, false}, 6},
      {{false, false, false, false, false, false, false, false}, 32},
      {{true, true, true, true, true, true, true, true}, 1 + 2 + 4 + 8 + 64 + 65536 + 131072 + 262144},
      {{true, false, false, false, true, false, false, true}, 1 + 32 + 64 + 262144},
  };
  for (const Case& c : cases) {
    // Runs once with a Flags entry to replace and once without, so both paths have to end in the
    // same value.
    for (const char* descriptor : {"<< /Flags 4 /Ascent 700 >>", "<< /Ascent 700 >>"}) {
      TFontObjects o;
      auto f = o.Bind("<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor 2 0 R >>", {{2, descriptor}});
      f->SetFlags(c.on[0], c.on[1], c.on[2], c.on[3], c.on[4], c.on[5], c.on[6], c.on[7]);
      auto* d = PDFCast<TPDFDictionary>(o.Numbered[2]);
      EXPECT_EQ(d->GetInteger("Flags", true, -1), c.flags) << descriptor;
      // Two entries in either case: Flags was replaced or added exactly once, and Ascent was left
      // alone.
      EXPECT_EQ(d->Count(), 2);
    }
  }
  TFontObjects o;
  auto f = o.Standard(5);
  f->SetEncoding("MacRomanEncoding");
  EXPECT_EQ(f->FontDict->GetName("Encoding", true, ""), "MacRomanEncoding");
  // An empty name removes the entry; it does not store an empty name.
  f->SetEncoding("");
  EXPECT_EQ(f->FontDict->IndexOf("Encoding"), -1);
  f->SetName("cKVLF00000001");
  EXPECT_EQ(f->FontDict->GetName("Name", true, ""), "cKVLF00000001");
  f->SetFlags(true, true, true, true, true, true, true, true);  // no descriptor: nothing
  // SetFlags must not create a descriptor, since the presence of one changes how a Type1 font is
  // classified on loading.
  EXPECT_EQ(f->FontDict->IndexOf("FontDescriptor"), -1);
}

TEST(PDFFont, LoadFromObjectKinds) {
  struct Case {
    const char* name;
    std::string font;
    std::map<int32_t, std::string> others;
    uint8_t kind;
    std::string fontName;
  };
  // The kind follows from Subtype, BaseFont and the descriptor. A Type1 font with a standard name
  // or alias is kind 1 only without a descriptor; with one, even Helvetica becomes 5. TrueType
  // moves from 2 to 3 when the descriptor has FontFile2, although no object 3 is supplied here. A
  // Type0 font takes kind 8 or 9, and its name, from its descendant, so "A" replaces
  // "A-Identity-H".
  const Case cases[] = {
      {"Arial is Helvetica", "<< /Type /Font /Subtype /Type1 /BaseFont /Arial >>", {}, 1, "Arial"},
      {"Times New Roman bold",
       "<< /Type /Font /Subtype /Type1 /BaseFont /TimesNewRoman,Bold >>",
       {},
       1,
       "TimesNewRoman,Bold"},
      {"a name that only ends like an alias", "<< /Type /Font /Subtype /Type1 /BaseFont /Bold >>", {}, 5, "Bold"},
      {"no base font", "<< /Type /Font /Subtype /Type1 >>", {}, 5, ""},
      {"Type1 with descriptor",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 2 0 R >>",
       {{2, "<< /Type /FontDescriptor >>"}},
       5,
       "Helvetica"},
      {"TrueType", "<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>", {}, 2, "Arial"},
      {"TrueType embedded",
       "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor 2 0 R >>",
       {{2, "<< /FontFile2 3 0 R >>"}},
       3,
       "Arial"},
      {"Type3", "<< /Type /Font /Subtype /Type3 >>", {}, 7, ""},
      {"MMType1", "<< /Type /Font /Subtype /MMType1 /BaseFont /X >>", {}, 0, "X"},
      {"CID TrueType",
       "<< /Type /Font /Subtype /Type0 /BaseFont /A-Identity-H /DescendantFonts [2 0 R] >>",
       {{2, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /A >>"}},
       9,
       "A"},
      {"CID Type 0 direct descendant",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType0 /BaseFont /B >>] >>",
       {},
       8,
       "B"},
      {"Type0 without descendants", "<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [] >>", {}, 0, "C"},
      {"descendant bound on its own", "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /D >>", {}, 0, "D"},
  };
  for (const Case& c : cases) {
    TFontObjects o;
    auto f = o.Bind(c.font, c.others);
    EXPECT_EQ(f->FontKind, c.kind) << c.name;
    EXPECT_EQ(f->FontName, c.fontName) << c.name;
    ASSERT_NE(f->FontDict, nullptr) << c.name;
    EXPECT_EQ(f->FontReference->RefObjectNumber, 1);
  }
  // Bound standard fonts take the metrics of their row.
  TFontObjects o;
  // The alias leads to standard font 10, Times-Bold, which is row 9 of the table counted from 0.
  auto f = o.Bind("<< /Type /Font /Subtype /Type1 /BaseFont /TimesNewRoman,Bold >>");
  EXPECT_EQ(f->FirstChar, 24);
  EXPECT_EQ(f->LastChar, 255);
  EXPECT_EQ(f->GetCharWidth(65), 722);
  EXPECT_EQ(f->Ascent, StandardFontTable[9].Ascent);
  EXPECT_EQ(f->BBoxTop, StandardFontTable[9].FontBBox[3]);
}

TEST(PDFFont, LoadFromObjectMetricsAndWidths) {
  TFontObjects o;
  auto f = o.Bind(
      "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 32 /LastChar 36 /Widths [278 /x 556.6 "
      "7 0 R] /FontDescriptor 2 0 R >>",
      {{2, "<< /Ascent 905 /Descent -212 /FontBBox [-665 (x) 2000 1006] /FontFile2 3 0 R >>"}, {7, "500"}});
  EXPECT_EQ(f->FontKind, 3);
  EXPECT_EQ(f->Ascent, 905);
  EXPECT_EQ(f->Descent, -212);
  EXPECT_EQ(f->BBoxLeft, -665);
  EXPECT_EQ(f->BBoxBottom, 0);  // not a number: left as it was
  EXPECT_EQ(f->BBoxRight, 2000);
  EXPECT_EQ(f->BBoxTop, 1006);
  // Codes 32 to 36 need five widths and the array has four: 278 is kept, the name /x counts as 0,
  // 556.6 rounds to 557, 7 0 R resolves to 500, and the missing fifth is 0.
  EXPECT_EQ(f->Widths, (TWidthsArray{278, 0, 557, 500, 0}));
  EXPECT_EQ(f->GetCharWidth(32), 278);
  EXPECT_EQ(f->GetCharWidth(34), 557);
  EXPECT_EQ(f->GetCharWidth(37), 0);
  // "!" and "$" are dropped for their width of 0 and "%" (37) for lying past LastChar, which
  // leaves the space, the quote and the hash.
  EXPECT_EQ(f->EncodeText(" !\"#$%"), " \"#");

  struct Case {
    const char* name;
    std::string font;
    size_t widths;
  };
  // Sizes come from the file and may be absurd. 40 to 39 is an empty range, and the huge ranges
  // must give no table instead of a giant allocation; for the extreme one, last - first does not
  // even fit in 32 bits. No case has a BaseFont, as a standard name would bring its own 232
  // entries.
  const Case sizes[] = {
      {"range below 1", "<< /Subtype /Type1 /FirstChar 40 /LastChar 39 /Widths [1 2] /FontDescriptor << >> >>", 0},
      {"damaged huge range",
       "<< /Subtype /Type1 /FirstChar 0 /LastChar 2147483647 /Widths [1] /FontDescriptor << >> >>", 0},
      {"extreme range", "<< /Subtype /Type1 /FirstChar -2147483648 /LastChar 2147483647 /Widths [1] >>", 0},
      {"widths beyond the range", "<< /Subtype /Type1 /FirstChar 0 /LastChar 0 /Widths [9 9 9] >>", 1},
  };
  for (const Case& c : sizes) {
    TFontObjects p;
    auto g = p.Bind(c.font);
    EXPECT_EQ(g->Widths.size(), c.widths) << c.name;
  }
  TFontObjects q;
  // A box with fewer than four items is ignored as a whole: BBoxLeft stays 0 although the first
  // number is 1. In the four-item box above, only the bad item was passed over.
  auto g = q.Bind("<< /Subtype /Type1 /FontDescriptor << /FontBBox [1 2 3] /Ascent (x) >> >>");
  EXPECT_EQ(g->BBoxLeft, 0);
  EXPECT_EQ(g->Ascent, 0);
}

// A standard font that also carries Widths keeps its table of the codes 24..255 with the file's widths at
// the codes they belong to.
TEST(PDFFont, BoundStandardFontWithWidths) {
  TFontObjects o;
  // The file's widths start at its own FirstChar 64 but belong in a table that starts at 24, so
  // the first one goes to entry 40.
  auto f = o.Bind("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 64 /LastChar 66 /Widths [1 2 3] >>");
  EXPECT_EQ(f->FontKind, 1);
  EXPECT_EQ(f->FirstChar, 24);
  EXPECT_EQ(f->Widths.size(), 232u);
  EXPECT_EQ(f->GetCharWidth(64), 1);
  EXPECT_EQ(f->GetCharWidth(65), 2);
  EXPECT_EQ(f->GetCharWidth(66), 3);
  EXPECT_EQ(f->GetCharWidth(67), 722);  // Helvetica C
}

TEST(PDFFont, LoadFromObjectOfNothing) {
  for (const char* target : {"42", "[1 2]", "null"}) {
    TFontObjects o;
    auto f = o.Bind(target);
    EXPECT_EQ(f->FontKind, 0);
    EXPECT_EQ(f->FontDict, nullptr);
    EXPECT_EQ(f->EncodeText("AB"), "");
    EXPECT_EQ(f->GetCharWidth(65), 0);
    EXPECT_EQ(f->GetKerning(65, 66), 0);
  }
  TFontObjects o;
  TPDFFont f(o.S, "F");
  f.LoadFromObject(o.S.NewIndRef(77, 0));  // names nothing
  EXPECT_EQ(f.FontDict, nullptr);
  // The reference is kept even when it leads to no dictionary, so FontReference can be set while
  // FontDict is null.
  EXPECT_EQ(f.FontReference->RefObjectNumber, 77);
}

TEST(PDFFont, CompositeFontToUnicode) {
  // Builds a Type0 font whose ToUnicode map is the given text; extra goes into the descendant, for
  // instance a W array. The stream has to be object 3 before Bind is called, because Bind loads
  // the font at once.
  auto cmapFont = [](TFontObjects& o, const std::string& cmap, const std::string& extra = "") {
    TPDFStream* s = o.S.NewStream("");
    s->StoreData(cmap, true);
    o.Numbered[3] = s;
    return o.Bind("<< /Type /Font /Subtype /Type0 /BaseFont /F /ToUnicode 3 0 R /DescendantFonts [2 0 R] >>",
                  {{2, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /F " + extra + " >>"}});
  };
  const std::string head =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange\n"
      "<0000> <FFFF>\nendcodespacerange\n";
  const std::string tail = "endcmap CMapName currentdict /CMap defineresource pop end end";
  {
    TFontObjects o;
    // The map ties code 3 to "A" and code 0x11, which is 17, to "B". The W array gives code 3 the
    // width 500 by list and code 17 the width 612 by a range of one.
    auto f =
        cmapFont(o, head + "2 beginbfchar\n<0003> <0041>\n<0011> <0042>\nendbfchar\n" + tail, "/W [3 [500] 17 17 612]");
    EXPECT_EQ(f->FontKind, 9);
    EXPECT_EQ(f->UnicodeKeys.Count(), 2);
    // Codes are written as two bytes, high byte first. The s suffix is needed: without it the
    // literal would end at its leading zero byte.
    EXPECT_EQ(f->EncodeText("A"), "\x00\x03"s);
    EXPECT_EQ(f->EncodeText("BAC"), "\x00\x11\x00\x03"s);
    EXPECT_EQ(f->EncodeText("C"), "");
    // For a composite font with a map, GetCharWidth takes the text character and not the glyph
    // code: "A" leads to code 3 and from there to 500.
    EXPECT_EQ(f->GetCharWidth('A'), 500);
    EXPECT_EQ(f->GetCharWidth('B'), 612);
    EXPECT_EQ(f->GetCharWidth('C'), 0);
  }
  {
    // Every bfchar block counts, whatever follows the keyword.
    TFontObjects o;
    // "A" comes from the first block and "B" from the second, so reading must go on past the first
    // endbfchar. The first block also has no white space after its keywords.
    auto f = cmapFont(o, head + "1 beginbfchar<0003> <0041>endbfchar\n1 beginbfchar\n<0004> <0042>\nendbfchar\n" +
                             "1 beginbfrange\n<0005> <0006> <0043>\nendbfrange\n" + tail);
    EXPECT_EQ(f->EncodeText("AB"), "\x00\x03\x00\x04"s);
  }
  {
    // Without bfchar blocks the font has no code tables: each byte gets a zero byte before it.
    TFontObjects o;
    auto f = cmapFont(o, head + tail);
    EXPECT_EQ(f->UnicodeKeys.Count(), 0);
    EXPECT_EQ(f->EncodeText("AB"),
              "\x00"
              "A\x00"
              "B"s);
  }
  {
    // Pairs that are not two strings are skipped; a last unpaired item is ignored; a damaged block ends
    // nowhere.
    TFontObjects o;
    // The items pair up as <0001> with /x, then <0002> with <0041>, and <0003> is left over. Only
    // the second pair counts, although the block announces three and has no endbfchar.
    auto f = cmapFont(o, "3 beginbfchar <0001> /x <0002> <0041> <0003>");
    EXPECT_EQ(f->UnicodeKeys.Count(), 1);
    EXPECT_EQ(f->EncodeText("A"), "\x00\x02"s);
  }
  {
    // Without ToUnicode: the zero-byte prefix.
    TFontObjects o;
    auto f = o.Bind("<< /Subtype /Type0 /DescendantFonts [2 0 R] >>", {{2, "<< /Subtype /CIDFontType0 >>"}});
    EXPECT_EQ(f->EncodeText("Hi"), "\x00H\x00i"s);
  }
}

TEST(PDFFont, CompositeFontWidths) {
  struct Case {
    const char* name;
    std::string w;
    int32_t first, last;
    std::map<int32_t, int32_t> widths;
    // The expected size of Widths, which is indexed by CID from 0 and so has one entry more than
    // the highest CID stored. 0 means that no table is expected, and the first and last codes are
    // then not checked.
    size_t maxSize;
  };
  // A W array mixes "first last width" with "first [widths]". In the list case /x counts as 0 but
  // still uses up CID 6, so 300 lands on 7. In the third case FirstChar drops from 10 to 2 when
  // the later range arrives. Reading stops at (x), so 5 and 6 are not used. With -1 [7 8] the 7
  // belongs to CID -1 and is dropped, and the 8 goes to CID 0.
  const Case cases[] = {
      {"range", "[1 3 600]", 1, 3, {{0, 0}, {1, 600}, {3, 600}}, 4},
      {"list", "[5 [100 /x 300]]", 5, 7, {{5, 100}, {6, 0}, {7, 300}}, 8},
      {"both, lowest first wins", "[10 [1] 2 4 9]", 2, 10, {{2, 9}, {4, 9}, {10, 1}}, 11},
      {"damaged end", "[1 2 3 (x) 5 6]", 1, 2, {{1, 3}}, 3},
      {"huge range is capped", "[0 4000000000 5]", 0, 65535, {{65535, 5}}, 65536},
      {"negative CIDs are not stored", "[-5 -1 100 -1 [7 8]]", -1, 0, {{0, 8}}, 1},
      {"one item is not read", "[1]", 0, 0, {}, 0},
  };
  for (const Case& c : cases) {
    TFontObjects o;
    auto f =
        o.Bind("<< /Subtype /Type0 /DescendantFonts [2 0 R] >>", {{2, "<< /Subtype /CIDFontType2 /W " + c.w + " >>"}});
    EXPECT_EQ(f->FontKind, 9) << c.name;
    if (c.maxSize) {
      EXPECT_EQ(f->FirstChar, c.first) << c.name;
      EXPECT_EQ(f->LastChar, c.last) << c.name;
    }
    EXPECT_EQ(f->Widths.size(), c.maxSize) << c.name;
    for (auto [cid, width] : c.widths) {
      // Stops the test before the subscript below could read past the end of a table that came out
      // too short.
      ASSERT_LT(static_cast<size_t>(cid), f->Widths.size()) << c.name;
      // Reads by CID directly, because GetCharWidth is given text characters for these fonts.
      EXPECT_EQ(f->Widths[static_cast<size_t>(cid)], width) << c.name;
    }
  }
}

TEST(PDFFont, SubsetString) {
  TFontObjects o;
  auto f = o.Standard(5);
  // Other kinds: the text in the 8-bit code page.
  EXPECT_EQ(f->GetSubsetString(u"A\u00E9\u20AC\u4E00"), "A\xE9\x80?");
  TPDFFont t(o.S, "T3");
  // The kind is set by hand, since loading a Type3 dictionary gives kind 7 and not 6.
  t.FontKind = 6;
  // Glyph names end in the character's four hex digits, so cKVL20AC is the euro sign. A number in
  // Differences restarts the codes: 65 gives "A" and 66 "B". "A" is also at 40, the lower code,
  // and so is written as "(". "C" sits only at 300, which does not fit in a byte, and so yields
  // nothing.
  t.FontDict = o.Dict(
      "<< /Subtype /Type3 /Encoding << /Type /Encoding /Differences [65 /cKVL0041 /cKVL0042 "
      "255 /cKVL20AC 300 /cKVL0043 40 /cKVL0041] >> >>");
  // The first code that holds a name gives it.
  EXPECT_EQ(t.GetSubsetString(u"AB\u20AC"), "(B\xFF");
  EXPECT_EQ(t.GetSubsetString(u"CZ"), "");                                   // no glyph was built for them
  t.FontDict = o.Dict("<< /Encoding << /Differences [65 /cKVL0041] >> >>");  // no Type /Encoding
  EXPECT_EQ(t.GetSubsetString(u"A"), "");
}

TEST(PDFFont, EmbeddedProgram) {
  TTempDir dir;
  // The s suffix keeps the zero bytes; as a plain C string this literal would be empty.
  const std::string program = "\x00\x01\x00\x00 a TrueType program"s;
  struct Case {
    const char* name;
    std::string subtype, key;
    int32_t size;
    int32_t saved;
  };
  // One set of objects serves all cases: the descriptor and the font are added anew under numbers
  // 2 and 1 in each round, while the program stays object 3.
  TFontObjects o;
  TPDFStream* stream = o.S.NewStream("");
  stream->StoreData(program, true);
  o.Numbered[3] = stream;
  // GetFontFileSize is compared with the length of the data as the stream holds it, whereas the
  // saved file is compared with the original program.
  const int32_t stored = static_cast<int32_t>(stream->GetData().size());
  // The descriptor key must suit the subtype: FontFile2 for TrueType, FontFile for Type1. Type1
  // shows that the two methods differ, as its program can be saved although its reported size is
  // 0.
  const Case cases[] = {
      {"TrueType", "TrueType", "FontFile2", stored, 1},
      {"Type1", "Type1", "FontFile", 0, 1},
      {"TrueType with FontFile", "TrueType", "FontFile", 0, 0},
      {"Type1 with FontFile2", "Type1", "FontFile2", 0, 0},
      {"Type3", "Type3", "FontFile2", 0, 0},
  };
  for (const Case& c : cases) {
    o.Add(2, "<< /Type /FontDescriptor /" + c.key + " 3 0 R >>");
    auto f = o.Bind("<< /Type /Font /Subtype /" + c.subtype + " /BaseFont /X /FontDescriptor 2 0 R >>");
    EXPECT_EQ(f->GetFontFileSize(), c.size) << c.name;
    const std::string path = dir.File(std::string(c.name) + ".bin");
    EXPECT_EQ(f->SaveToFile(Utf8ToWide(path)), c.saved) << c.name;
    if (c.saved) {
      EXPECT_TRUE(SameBytes(ReadFileBytes(path), program)) << c.name;
    }
    // A file that cannot be created gives 0 even for the fonts whose program was saved just above.
    EXPECT_EQ(f->SaveToFile(Utf8ToWide(dir.File("missing/dir/x.bin"))), 0) << c.name;
  }
}
