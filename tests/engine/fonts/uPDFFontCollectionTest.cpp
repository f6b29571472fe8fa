// Tests of the font collection and its factory: standard fonts and their widths, the Dingbats font,
// face names of fonts that are not embedded, encodings and Differences, symbolic TrueType fonts,
// composite fonts (one descendant, none, two, loops of Type0 fonts), reuse of loaded fonts, Widths and
// W arrays beyond their ranges, damaged font programs, and every font of the corpus selected and drawn.
#include "engine/fonts/uPDFFontCollection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/document/uPDFDocument.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/fonts/uPDFTrueTypeRasterizer.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/fonts/uPDFType3.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFontFaces.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/FontPrograms.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// A one-page document with the given objects (font dictionaries from number 4 on).
class TFontDocument {
 public:
  explicit TFontDocument(const std::vector<std::pair<int, std::string>>& objects) {
    Loaded = FDocument.LoadFromString(test::OnePageDocument("", "", objects));
    Collection.BuildRasterizers = true;
  }
  TPDFIndRef* Ref(int number) { return FDocument.Structure().NewIndRef(number, 0); }
  TPDFObject* Object(int number) { return FDocument.ResolveObject(number, 0); }
  // Selects the font by reference; the entry chosen.
  const TPDFFontCollectionData* Select(int number) {
    Collection.SelectFont(Ref(number), Widths, Texts);
    return Collection.CurrentFont();
  }

  bool Loaded = false;
  TPDFFontCollection Collection;
  TGlyphWidths Widths{};
  TCodeTexts Texts;

 private:
  TPDFDocument FDocument;
};

std::string HexStream(const std::string& entries, const std::string& bytes) {
  const std::string hex = test::ToHex(bytes) + ">";
  return "<< " + entries + " /Filter /ASCIIHexDecode /Length " + std::to_string(hex.size()) + " >>\nstream\n" + hex +
         "\nendstream";
}

// A TrueType program of two glyphs: an empty .notdef and a square.
std::string TinyTrueType() {
  using test::I16;
  using test::U16;
  using test::U32;
  const std::string head = U32(0x00010000) + U32(0x00010000) + U32(0) + U32(0x5F0F3CF5) + U16(0) + U16(1000) + U32(0) +
                           U32(0) + U32(0) + U32(0) + I16(0) + I16(0) + I16(100) + I16(100) + U16(0) + U16(8) + I16(2) +
                           I16(1) + I16(0);
  const std::string square = I16(1) + I16(0) + I16(0) + I16(100) + I16(100) + U16(3) + U16(0) + "\x01\x01\x01\x01" +
                             I16(0) + I16(0) + I16(100) + I16(0) + I16(0) + I16(100) + I16(0) + I16(-100);
  return test::Sfnt({{"head", head},
                     {"maxp", U32(0x00005000) + U16(2)},
                     {"loca", U32(0) + U32(0) + U32(static_cast<uint32_t>(square.size()))},
                     {"glyf", square}});
}

// An installed font file, or empty when it is missing.
std::string InstalledFontFile(const std::string& path) {
  return std::filesystem::exists(path) ? test::ReadFileBytes(path) : std::string();
}

TEST(FontCollection, HelveticaGetsStandardWidthsAndMetrics) {
  TFontDocument d({{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                   {5,
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 "
                    "/Widths [500 510 520] >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FontName, "Arial");
  EXPECT_EQ(d.Widths[65], 667);  // "A"
  EXPECT_EQ(d.Widths[32], 278);  // "space"
  EXPECT_EQ(f->Ascent, 718);
  EXPECT_EQ(f->Descent, -207);
  EXPECT_EQ(d.Texts[65], "A");

  f = d.Select(5);
  EXPECT_EQ(d.Widths[64], 0);  // "at": the Widths array leaves it out, so MissingWidth (none: 0)
  EXPECT_EQ(d.Widths[65], 500);
  EXPECT_EQ(d.Widths[66], 510);
  EXPECT_EQ(d.Widths[67], 0);  // beyond LastChar: the extra element is ignored, MissingWidth holds
}

// Ascent and descent that measure a box above and below the baseline, also where the descriptor's are
// missing or have the wrong sign; a Type 3 font's from its FontBBox through its FontMatrix.
TEST(FontCollection, AscentAndDescentMeasureABox) {
  struct TCase {
    const char* Name;
    std::string Font;
    double Ascent, Descent;
  };
  const std::string plain = "<< /Type /Font /Subtype /Type1 /BaseFont /Foo /FontDescriptor << /Type /FontDescriptor ";
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /CharProcs << >> /Encoding << /Differences [65 /A] >> /FirstChar 65 "
      "/LastChar 65 /Widths [100] /Resources << >> ";
  const TCase cases[] = {
      {"as the descriptor gives them", plain + "/Flags 32 /Ascent 900 /Descent -200 /FontBBox [0 -300 1000 1000] >> >>",
       900, -200},
      {"a positive descent", plain + "/Flags 32 /Ascent 900 /Descent 200 /FontBBox [0 -300 1000 1000] >> >>", 900,
       -200},
      {"descent 0: the box's bottom", plain + "/Flags 32 /Ascent 900 /Descent 0 /FontBBox [0 -300 1000 1000] >> >>",
       900, -300},
      {"no descent and a box without one", plain + "/Flags 32 /Ascent 900 /FontBBox [0 0 1000 1000] >> >>", 900, -350},
      {"nothing", plain + "/Flags 32 >> >>", 950, -350},
      {"no descriptor", "<< /Type /Font /Subtype /TrueType /BaseFont /Foo >>", 950, -350},
      {"Type 3 through its matrix", type3 + "/FontBBox [0 -20 100 80] /FontMatrix [0.01 0 0 0.01 0 0] >>", 800, -200},
      {"Type 3 of a larger matrix", type3 + "/FontBBox [0 -2 10 8] /FontMatrix [0.1 0 0 0.1 0 0] >>", 800, -200},
      {"Type 3 with an empty box", type3 + "/FontBBox [0 0 0 0] /FontMatrix [0.01 0 0 0.01 0 0] >>", 950, -350},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFontDocument d({{4, c.Font}});
    ASSERT_TRUE(d.Loaded);
    const TPDFFontCollectionData* f = d.Select(4);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->Ascent, c.Ascent, 1e-9);
    EXPECT_NEAR(f->Descent, c.Descent, 1e-9);
  }
}

// A ToUnicode map gives the texts of the codes it holds for every kind of simple font, the glyph names
// the others' texts.
TEST(FontCollection, ToUnicodeForEveryKindOfFont) {
  const std::string map =
      "<< /Length 85 >>\nstream\n1 begincodespacerange <00> <FF> endcodespacerange "
      "1 beginbfchar <41> <0078> endbfchar\nendstream";
  const std::string fonts[] = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 5 0 R >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor << /Flags 32 >> /ToUnicode 5 0 R >>",
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << >> /Encoding "
      "<< /Differences [65 /A /B] >> /FirstChar 65 /LastChar 66 /Widths [1 1] /Resources << >> /ToUnicode 5 0 R >>",
  };
  for (const std::string& font : fonts) {
    SCOPED_TRACE(font);
    TFontDocument d({{4, font}, {5, map}});
    ASSERT_TRUE(d.Loaded);
    const TPDFFontCollectionData* f = d.Select(4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->UnicodeTexts['A'], "x");
    EXPECT_EQ(d.Texts['A'], "x");
    EXPECT_EQ(f->UnicodeTexts['B'], "B");
  }
}

// For text only, a CID-keyed CFF program is not read (nor an installed face put in its place): the entry
// has its widths and no rasterizer; the program of a simple font is still read for its encoding.
TEST(FontCollection, TextOnlyLeavesCIDKeyedProgramsUnread) {
  const std::vector<std::pair<int, std::string>> objects = {
      {4, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [5 0 R] >>"},
      {5,
       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) /Ordering "
       "(Identity) /Supplement 0 >> /FontDescriptor 6 0 R /DW 500 /W [3 [700]] >>"},
      {6, "<< /Type /FontDescriptor /FontName /C /Flags 4 /FontFile3 7 0 R >>"},
      {7, "<< /Subtype /CIDFontType0C /Length 4 >>\nstream\nJUNK\nendstream"},
  };
  for (const bool textOnly : {false, true}) {
    SCOPED_TRACE(textOnly);
    TFontDocument d(objects);
    ASSERT_TRUE(d.Loaded);
    d.Collection.TextOnly = textOnly;
    const TPDFFontCollectionData* f = d.Select(4);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->CIDWidths, nullptr);
    EXPECT_EQ(f->CIDWidths->Width(3), 700);
    EXPECT_EQ(f->CIDWidths->Width(4), 500);
    EXPECT_EQ(f->Rasterizer == nullptr, textOnly);
  }
}

// A CID TrueType font without ToUnicode takes its texts from its program's Unicode cmap; a program
// without one leaves the codes their own texts.
TEST(FontCollection, CIDTrueTypeTextsFromTheProgramsCmap) {
  const std::string mono = InstalledFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  if (mono.empty()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  for (const bool withCmap : {true, false}) {
    SCOPED_TRACE(withCmap);
    TFontDocument d(
        {{4, "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [5 0 R] >>"},
         {5,
          "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) "
          "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R >>"},
         {6, "<< /Type /FontDescriptor /FontName /C /Flags 32 /FontFile2 7 0 R >>"},
         {7, HexStream("", withCmap ? mono : TinyTrueType())}});
    ASSERT_TRUE(d.Loaded);
    const TPDFFontCollectionData* f = d.Select(4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ToUnicodeFromProgram, withCmap);
    EXPECT_EQ(f->ToUnicode.empty(), !withCmap);
  }
}

TEST(FontCollection, StandardFontAliasesAreContainment) {
  struct TCase {
    const char* BaseFont;
    const char* FontName;
    double Ascent;
  };
  // A font outside the table gets the common ascent.
  const std::vector<TCase> cases = {
      {"Times-Roman", "TimesNewRoman", 683}, {"Roman", "TimesNewRoman", 683},  // found inside the alias "Times-Roman*"
      {"Courier", "CourierNew", 629},        {"Arial", "Arial", 718},         {"NoSuchFont", "NoSuchFont", 950},
  };
  for (const TCase& c : cases) {
    TFontDocument d({{4, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + c.BaseFont + " >>"}});
    ASSERT_TRUE(d.Loaded);
    const TPDFFontCollectionData* f = d.Select(4);
    ASSERT_NE(f, nullptr) << c.BaseFont;
    EXPECT_EQ(f->FontName, c.FontName) << c.BaseFont;
    EXPECT_EQ(f->Ascent, c.Ascent) << c.BaseFont;
    EXPECT_NE(f->Rasterizer, nullptr) << c.BaseFont;  // the substitute or the fallback face
  }
}

// Without URW's programs ZapfDingbats is drawn with the built-in Dingbats font.
TEST(FontCollection, ZapfDingbatsUsesTheBuiltInFont) {
  const test::TURWFoldersGuard none({});
  TFontDocument d({{4, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FontName, "cKVLDingbats");
  EXPECT_EQ(f->GlyphNames[65], "a10");  // the font's own encoding
  EXPECT_EQ(d.Widths[65], 692);
  ASSERT_NE(dynamic_cast<TPDFTrueTypeRasterizer2*>(f->Rasterizer.get()), nullptr);
  if (!DingbatsFontAvailable()) GTEST_SKIP() << "the engine is built without the Dingbats font";
  TPDFRecordingCanvas canvas;
  EXPECT_TRUE(f->Rasterizer->BuildGlyph(canvas, TFloatMatrix(), 0, 0, f->GlyphNames[65]));
  EXPECT_FALSE(canvas.Commands.empty());
}

// The metrics of an AFM file: code -> (glyph name, width) for the glyphs with a code.
std::map<int32_t, std::pair<std::string, int32_t>> AfmMetrics(const std::string& path) {
  std::map<int32_t, std::pair<std::string, int32_t>> metrics;
  std::ifstream afm(path);
  std::string line;
  while (std::getline(afm, line)) {
    if (line.rfind("C ", 0) != 0) continue;
    std::map<std::string, std::string> fields;
    std::stringstream parts(line);
    std::string part;
    while (std::getline(parts, part, ';')) {
      const std::vector<std::string> words = test::Words(part);
      if (words.size() >= 2) fields[words[0]] = words[1];
    }
    const int32_t code = std::stoi(fields["C"]);
    if (code >= 0) metrics[code] = {fields["N"], std::stoi(fields["WX"])};
  }
  return metrics;
}

constexpr const char* kUrwDir = "/usr/share/fonts/type1/urw-base35/";

// Every code of ZapfDingbats draws the glyph the built-in font (which stands in without URW's programs)
// has for it, as fontTools reads the font's (1,0) subtable, and is as wide as the published metrics (the
// URW clone's, which are the same) say.
TEST(FontCollection, ZapfDingbatsDrawsEveryCodeWithItsGlyph) {
  if (!DingbatsFontAvailable()) GTEST_SKIP() << "the engine is built without the Dingbats font";
  const test::TURWFoldersGuard none({});
  TFontDocument d({{4, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  const auto* r = dynamic_cast<const TPDFTrueTypeRasterizer2*>(f->Rasterizer.get());
  ASSERT_NE(r, nullptr);

  const auto metrics = AfmMetrics(std::string(kUrwDir) + "D050000L.afm");
  if (!metrics.empty()) {
    EXPECT_EQ(metrics.size(), 202u);
    for (int32_t code = 0; code < 256; ++code) {
      const auto found = metrics.find(code);
      // A code without a glyph does not advance.
      EXPECT_EQ(d.Widths[static_cast<size_t>(code)], found == metrics.end() ? 0 : found->second.second) << code;
      if (found != metrics.end()) EXPECT_EQ(f->GlyphNames[static_cast<size_t>(code)], found->second.first) << code;
    }
  }

  if (test::RunCommand("/usr/bin/python3 -c 'import fontTools.ttLib' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  const char* script =
      "import sys\n"
      "from fontTools.ttLib import TTFont\n"
      "m = TTFont(sys.argv[1])['cmap'].getcmap(1, 0).cmap\n"
      "for c in range(256):\n"
      "    if m.get(c, '.notdef') != '.notdef': print(c, m[c])\n";
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("script.py"), script);
  const std::optional<std::string> out = test::RunWithInputFile(
      "/usr/bin/python3 " + test::ShellQuote(dir.File("script.py")), GetDingbatsFontData(), true);
  ASSERT_TRUE(out.has_value());
  std::istringstream lines(*out);
  int32_t code = 0, checked = 0;
  std::string glyph;
  while (lines >> code >> glyph) {
    ASSERT_TRUE(code >= 0 && code < 256);
    const int32_t index = r->FindGlyphIndex(f->GlyphNames[static_cast<size_t>(code)]);
    EXPECT_EQ(r->Parser().GetPostName(index), glyph) << code;
    ++checked;
  }
  EXPECT_EQ(checked, 202);
}

// Symbol reads its codes through its own encoding and takes its published widths (the URW clone's AFM);
// a predefined encoding the font names is still read. It is drawn with the installed Type 1 face that
// has its glyphs, at their widths.
TEST(FontCollection, SymbolReadsItsOwnEncodingAndDrawsItsGlyphs) {
  TFontDocument d({{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"},
                   {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding /WinAnsiEncoding >>"},
                   {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding << /Differences [65 /beta] >> >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FontName, "Symbol");
  EXPECT_EQ(f->GlyphNames[65], "Alpha");
  EXPECT_EQ(f->GlyphNames[97], "alpha");
  EXPECT_EQ(f->GlyphNames[0xD6], "radical");
  EXPECT_EQ(d.Widths[97], 631);
  EXPECT_EQ(d.Select(5)->GlyphNames[65], "A");
  EXPECT_EQ(d.Widths[65], 750);  // no Symbol glyph
  EXPECT_EQ(d.Select(6)->GlyphNames[65], "beta");
  EXPECT_EQ(d.Select(6)->GlyphNames[66], "Beta");
  EXPECT_EQ(d.Widths[65], 549);

  f = d.Select(4);
  const auto metrics = AfmMetrics(std::string(kUrwDir) + "StandardSymbolsPS.afm");
  if (metrics.empty()) GTEST_SKIP() << "the URW fonts are missing (fonts-urw-base35)";
  int32_t checked = 0;
  for (int32_t code = 0; code < 256; ++code) {
    const auto found = metrics.find(code);
    // The clone adds "apple" at 128, which the Symbol encoding does not have.
    if (found == metrics.end() || found->second.first == "apple") {
      EXPECT_EQ(f->GlyphNames[static_cast<size_t>(code)], ".notdef") << code;
      EXPECT_EQ(d.Widths[static_cast<size_t>(code)], 0) << code;
      continue;
    }
    EXPECT_EQ(f->GlyphNames[static_cast<size_t>(code)], found->second.first) << code;
    EXPECT_EQ(d.Widths[static_cast<size_t>(code)], found->second.second) << code;
    ++checked;
  }
  EXPECT_EQ(checked, 189);

  if (ReadType1FontFileData("Standard Symbols PS").empty()) GTEST_SKIP() << "no Type 1 face of Standard Symbols PS";
  auto* decoder = dynamic_cast<TPDFType1Decoder*>(f->Rasterizer.get());
  ASSERT_NE(decoder, nullptr);
  for (const auto& [code, metric] : metrics) {
    if (metric.first == "apple") continue;
    SCOPED_TRACE(metric.first);
    TPDFRecordingCanvas canvas;
    EXPECT_TRUE(decoder->BuildGlyph(canvas, TFloatMatrix(), 0, 0, f->GlyphNames[static_cast<size_t>(code)]));
    if (metric.first != "space") EXPECT_FALSE(canvas.Commands.empty());
    const std::optional<double> width = decoder->GlyphWidth(f->GlyphNames[static_cast<size_t>(code)]);
    ASSERT_TRUE(width.has_value());
    EXPECT_NEAR(*width, metric.second, 1);
  }
}

// The standard fonts a file names without embedding them (by their names and the aliases other readers
// take for them, with or without a descriptor) are drawn with URW's programs, their glyphs found by name
// (the Symbol and ZapfDingbats encodings included); a descriptor font without a Widths array is measured
// by the program's glyphs. Names that are no alias keep the installed face, and where no URW folder is
// installed the installed faces stand in as before.
TEST(FontCollection, StandardFontsDrawWithTheirURWFaces) {
  const std::string otfDir = "/usr/share/fonts/opentype/urw-base35/";
  if (test::ReadFileBytes(otfDir + "NimbusSans-Regular.otf").empty())
    GTEST_SKIP() << "the URW fonts are missing (fonts-urw-base35)";
  // The outline of the glyph as the URW program of that name draws it, read from its file.
  auto outline = [&](TPDFFontRasterizer& rasterizer, const std::string& glyph) {
    TPDFRecordingCanvas canvas;
    rasterizer.BuildGlyph(canvas, TFloatMatrix(), 0, 0, glyph);
    std::vector<double> points;
    for (const TPDFPathCommand& c : canvas.Commands)
      points.insert(points.end(), {static_cast<double>(c.Kind), c.X1, c.Y1, c.X2, c.Y2, c.X3, c.Y3});
    return points;
  };
  struct TCase {
    std::string Font;
    const char* Program;                              // the URW program that draws it; null for the installed face
    std::vector<std::pair<int32_t, int32_t>> Widths;  // code and width, from the standard metrics
    bool EveryCodeDrawn = true;                       // every glyph name of the encoding is the program's
  };
  const std::string descriptor = " /FontDescriptor << /Type /FontDescriptor /Flags 32 >> ";
  const std::vector<TCase> cases = {
      {"/Subtype /Type1 /BaseFont /Helvetica", "NimbusSans-Regular", {{65, 667}}},
      {"/Subtype /Type1 /BaseFont /Helvetica-Bold", "NimbusSans-Bold", {{65, 722}}},
      {"/Subtype /Type1 /BaseFont /Helvetica-Oblique", "NimbusSans-Italic", {{65, 667}}},
      {"/Subtype /Type1 /BaseFont /Arial,BoldItalic", "NimbusSans-BoldItalic", {{65, 722}}},
      {"/Subtype /Type1 /BaseFont /Times-Roman", "NimbusRoman-Regular", {{65, 722}}},
      {"/Subtype /Type1 /BaseFont /Times-Italic", "NimbusRoman-Italic", {{65, 611}}},
      {"/Subtype /Type1 /BaseFont /Times-BoldItalic", "NimbusRoman-BoldItalic", {{65, 667}}},
      {"/Subtype /Type1 /BaseFont /Courier", "NimbusMonoPS-Regular", {{65, 600}}},
      {"/Subtype /Type1 /BaseFont /Courier-BoldOblique", "NimbusMonoPS-BoldItalic", {{65, 600}}},
      {"/Subtype /Type1 /BaseFont /Symbol", "StandardSymbolsPS", {{97, 631}}},
      {"/Subtype /Type1 /BaseFont /ZapfDingbats", "D050000L", {{65, 692}}},
      // With a descriptor but no program: the aliases match whole, after the subset tag and "MT" go.
      {"/Subtype /TrueType /BaseFont /Arial,Bold" + descriptor, "NimbusSans-Bold", {{65, 722}, {32, 278}}},
      {"/Subtype /TrueType /BaseFont /ABCDEF+TimesNewRomanPS-BoldMT" + descriptor, "NimbusRoman-Bold", {{65, 722}}},
      {"/Subtype /Type1 /BaseFont /Times#20New#20Roman" + descriptor, "NimbusRoman-Regular", {{65, 722}}},
      {"/Subtype /Type1 /BaseFont /Courier /FirstChar 65 /LastChar 65 /Widths [500]" + descriptor,
       "NimbusMonoPS-Regular",
       {{65, 500}, {66, 0}}},
      // Symbol and ZapfDingbats through their own encodings, unless the font names a predefined one.
      {"/Subtype /TrueType /BaseFont /Symbol" + descriptor, "StandardSymbolsPS", {{97, 631}}},
      {"/Subtype /Type1 /BaseFont /ZapfDingbats" + descriptor, "D050000L", {{65, 692}}},
      {"/Subtype /Type1 /BaseFont /Symbol /Encoding /WinAnsiEncoding" + descriptor,
       "StandardSymbolsPS",
       {{97, 750}},
       false},
      {"/Subtype /TrueType /BaseFont /Roman" + descriptor, nullptr, {}},
      {"/Subtype /TrueType /BaseFont /Verdana" + descriptor, nullptr, {}},
  };
  // URW's OpenType files, its Type 1 files alone (read as such), and none.
  struct TFolders {
    const char* Name;
    std::vector<std::string> Folders;
    const char* Extension;
  };
  const std::vector<TFolders> states = {{"", URWFontFolders(), ".otf"},
                                        {" (Type 1 files only)", {"/usr/share/fonts/type1/urw-base35"}, ".t1"},
                                        {" (no URW folder)", {}, nullptr}};
  for (const TFolders& state : states) {
    const test::TURWFoldersGuard folders(state.Folders);
    const bool installed = state.Extension != nullptr;
    const bool openType = installed && std::string_view(state.Extension) == ".otf";
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Font + state.Name);
      TFontDocument d({{4, "<< /Type /Font " + c.Font + " >>"}});
      ASSERT_TRUE(d.Loaded);
      const TPDFFontCollectionData* f = d.Select(4);
      ASSERT_NE(f, nullptr);
      ASSERT_NE(f->Rasterizer, nullptr);
      auto* decoder = dynamic_cast<TPDFType1Decoder*>(f->Rasterizer.get());
      const std::string program = c.Program ? c.Program : "";
      if (installed && c.Program) {
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->FontKind(), openType ? TPDFType1FontKind::CFF : TPDFType1FontKind::Type1);
        const std::string file =
            test::ReadFileBytes((openType ? otfDir : std::string(kUrwDir)) + program + state.Extension);
        TPDFType1Decoder reference(program);
        if (openType) {
          ASSERT_TRUE(reference.LoadCFF(test::CFFTable(file)));
        } else {
          ASSERT_TRUE(reference.SplitFontProgram(file));
          reference.ParseFontDictionary();
          reference.ParsePrivateDictionary();
        }
        // Every code the encoding names a glyph for draws it, as the program's file draws it.
        for (size_t code = 33; code < 256; ++code) {
          const std::string& name = f->GlyphNames[code];
          if (name.empty() || name == ".notdef" || (program == "StandardSymbolsPS" && name == "apple")) continue;
          const std::vector<double> drawn = outline(*decoder, name);
          if (c.EveryCodeDrawn) EXPECT_FALSE(drawn.empty()) << name;
          EXPECT_EQ(drawn, outline(reference, name)) << name;
        }
      } else if (program == "StandardSymbolsPS" && !c.Font.ends_with(descriptor)) {
        // Symbol's Type 1 face is still found through fontconfig.
        EXPECT_NE(decoder, nullptr);
      } else {
        EXPECT_NE(dynamic_cast<TPDFTrueTypeRasterizer2*>(f->Rasterizer.get()), nullptr);
      }
      if (installed || !c.Font.ends_with(descriptor))
        for (const auto& [code, width] : c.Widths) EXPECT_EQ(d.Widths[static_cast<size_t>(code)], width) << code;
    }
  }
}

// A name URW's program lacks finds its glyph of the same character, as the face's character map would
// (mutool draws these; so did the installed face that stood in before); a name of no character the
// program has draws nothing.
TEST(FontCollection, URWFacesFindGlyphsByTheirCharacters) {
  if (!ReadURWFontProgram("NimbusSans-Regular")) GTEST_SKIP() << "the URW fonts are missing (fonts-urw-base35)";
  TFontDocument d({{4,
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /afii10017 "
                    "/uni0410 /u0410 /Acyrillic /Euro /uni20AC /uniE000 /nosuchglyph] >> >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  auto* decoder = dynamic_cast<TPDFType1Decoder*>(f->Rasterizer.get());
  ASSERT_NE(decoder, nullptr);
  auto outline = [&](const std::string& glyph, bool& found) {
    TPDFRecordingCanvas canvas;
    found = decoder->BuildGlyph(canvas, TFloatMatrix(), 0, 0, glyph);
    return canvas.Commands.size();
  };
  bool found = false;
  const size_t a = outline("afii10017", found);
  ASSERT_TRUE(found);
  ASSERT_GT(a, 0u);
  for (const char* name : {"uni0410", "u0410", "Acyrillic"}) {
    EXPECT_EQ(outline(name, found), a) << name;
    EXPECT_TRUE(found) << name;
  }
  EXPECT_EQ(outline("uni20AC", found), outline("Euro", found));
  EXPECT_TRUE(found);
  for (const char* name : {"uniE000", "nosuchglyph"}) {
    EXPECT_EQ(outline(name, found), 0u) << name;
    EXPECT_FALSE(found) << name;
  }
  // The codes keep their own texts.
  EXPECT_EQ(d.Texts[69], "\x80");  // Euro
}

TEST(FontCollection, NormalizeFontName) {
  const TCaseSensitiveStringList& families = GetSystemFontFamilies();
  auto installed = [&](const std::string& family) {
    for (int32_t i = 0; i < families.Count(); ++i)
      if (families.StringRef(i) == family) return true;
    return false;
  };
  struct TCase {
    const char* Name;
    int32_t Flags;
    std::string Family;
    bool Bold, Italic;
  };
  const std::string verdana = installed("Verdana") ? "Verdana" : "Arial";
  const std::string times = installed("Times New Roman") ? "Times New Roman" : "Arial";
  const std::vector<TCase> cases = {
      {"ABCDEF+Arial,Bold", 0, "Arial", true, false},
      {"ArialMT", 0, "Arial", false, false},
      {"Arial-BoldMT", 0, "Arial", true, false},
      {"Arial-BoldItalicMT", 0, "Arial", true, true},
      {"Verdana-BoldOblique", 0, verdana, true, true},
      {"Verdana-Italic", 0, verdana, false, true},
      {"Times-Roman", 0, times, false, false},
      {"NoSuchFace", 2, "Times New Roman", false, false},
      {"NoSuchFace", 1, "Courier", false, false},
      {"NoSuchFace", 3, "Times New Roman", false, false},  // Serif wins over FixedPitch
      {"NoSuchFace", 64, "Arial", false, true},
      {"NoSuchFace+Tail", 0, "Arial", false, false},
      {"abcdef+Arial", 0, "Arial", false, false},  // a lower-case tag is no subset tag: cut at "+"
      {"", 0, "Arial", false, false},
  };
  for (const TCase& c : cases) {
    TFontFaceRequest font;
    NormalizeFontName(font, c.Name, c.Flags);
    EXPECT_EQ(font.Family, c.Family) << c.Name << " flags " << c.Flags;
    EXPECT_EQ(font.Bold, c.Bold) << c.Name;
    EXPECT_EQ(font.Italic, c.Italic) << c.Name;
  }
}

TEST(FontCollection, EncodingsAndDifferences) {
  struct TCase {
    std::string Encoding;
    int Code;
    std::string GlyphName;
  };
  const std::vector<TCase> cases = {
      {"", 0x27, "quoteright"},
      {"/Encoding /WinAnsiEncoding", 0x80, "Euro"},
      {"/Encoding /MacRomanEncoding", 0x80, "Adieresis"},
      {"/Encoding /StandardEncoding", 0x27, "quoteright"},
      {"/Encoding /Unknown", 0x27, "quoteright"},
      {"/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /B /C] >>", 66, "C"},
      {"/Encoding << /Differences [65 /B] >>", 65, "B"},
      {"/Encoding << /BaseEncoding /WinAnsiEncoding /Differences 5 >>", 65, "A"},
  };
  for (const TCase& c : cases) {
    TFontDocument d({{4, "<< /Type /Font /Subtype /Type1 /BaseFont /SomeFont " + c.Encoding + " >>"}});
    ASSERT_TRUE(d.Loaded);
    d.Collection.BuildRasterizers = false;
    const TPDFFontCollectionData* f = d.Select(4);
    ASSERT_NE(f, nullptr) << c.Encoding;
    EXPECT_EQ(f->GlyphNames[static_cast<size_t>(c.Code)], c.GlyphName) << c.Encoding;
    EXPECT_EQ(f->Rasterizer, nullptr);
  }
}

TEST(FontCollection, SymbolicTrueTypeNamesItsCodes) {
  TFontDocument d({{4,
                    "<< /Type /Font /Subtype /TrueType /BaseFont /Sym /FontDescriptor 5 0 R "
                    "/Encoding << /Differences [65 /B] >> >>"},
                   {5, "<< /Type /FontDescriptor /Flags 4 /FontFile2 6 0 R >>"},
                   {6, HexStream("", TinyTrueType())}});
  ASSERT_TRUE(d.Loaded);
  for (const bool build : {true, false}) {
    TPDFFontCollection collection;
    collection.BuildRasterizers = build;
    collection.SelectFont(d.Ref(4), d.Widths, d.Texts);
    const TPDFFontCollectionData* f = collection.CurrentFont();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GlyphNames[0], "CID:0");
    EXPECT_EQ(f->GlyphNames[65], "CID:65");
    EXPECT_EQ(f->GlyphNames[255], "CID:255");
    EXPECT_EQ(f->UnicodeTexts[65], "B");  // the Differences reach the Unicode texts only
    if (build) {
      const auto* r = dynamic_cast<const TPDFTrueTypeRasterizer2*>(f->Rasterizer.get());
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(r->Symbolic());
    }
  }
}

// A symbolic TrueType font without a ToUnicode map reads its texts through the names its encoding and
// Differences give (the glyph list, "uniXXXX" and "uXXXX" names included), else each code stands for
// itself; a ToUnicode map wins for the codes it holds.
TEST(FontCollection, SymbolicTrueTypeTextsFromItsNames) {
  struct TCase {
    std::string Encoding;
    bool ToUnicode;
    std::vector<std::pair<int, std::string>> Texts;  // code, text
  };
  const std::vector<TCase> cases = {
      {"", false, {{65, "A"}, {0x80, "\x80"}}},
      {"/Encoding /WinAnsiEncoding", false, {{65, "A"}, {0x80, "\x80"}, {0x93, "\x93"}}},
      {"/Encoding << /Differences [65 /uni0042 /u0043 /eacute /g123 /uni00E9012F /uniD800] >>",
       false,
       {{65, "B"}, {66, "C"}, {67, "\xE9"}, {68, "D"}, {69, "\xE9"}, {70, "F"}, {0x80, "\x80"}}},
      {"/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /uni00e9 /u20AC] >>",
       false,
       {{65, "\xE9"}, {66, "\x80"}, {0x93, "\x93"}}},
      {"/Encoding /WinAnsiEncoding", true, {{65, "X"}, {66, "B"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Encoding + (c.ToUnicode ? " with ToUnicode" : ""));
    TFontDocument d({{4, "<< /Type /Font /Subtype /TrueType /BaseFont /Sym /FontDescriptor 5 0 R " + c.Encoding +
                             (c.ToUnicode ? " /ToUnicode 7 0 R" : "") + " >>"},
                     {5, "<< /Type /FontDescriptor /Flags 4 /FontFile2 6 0 R >>"},
                     {6, HexStream("", "not really a font program")},
                     {7, "<< /Length 35 >>\nstream\n1 beginbfchar <41> <0058> endbfchar\nendstream"}});
    ASSERT_TRUE(d.Loaded);
    d.Collection.BuildRasterizers = false;
    const TPDFFontCollectionData* f = d.Select(4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GlyphNames[65], "CID:65");
    for (const auto& [code, text] : c.Texts) {
      EXPECT_EQ(d.Texts[static_cast<size_t>(code)], text) << code;
      EXPECT_EQ(f->UnicodeTexts[static_cast<size_t>(code)], text) << code;
    }
  }
}

TEST(FontCollection, CompositeFontReadsTheDescendant) {
  TFontDocument d({{4,
                    "<< /Type /Font /Subtype /Type0 /BaseFont /Comp /Encoding /Identity-H "
                    "/DescendantFonts [5 0 R] >>"},
                   {5,
                    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Comp /DW 900 "
                    "/W [1 [500 600] 10 20 700 70000 [1]] /CIDToGIDMap 6 0 R >>"},
                   {6, HexStream("", std::string("\0\1\0\2", 4))}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(d.Collection.Count(), 1);
  EXPECT_TRUE(f->IsDescendant);
  EXPECT_TRUE(f->TwoByte);
  EXPECT_EQ(f->ObjectNumber, 4);
  ASSERT_NE(f->CIDWidths, nullptr);
  EXPECT_EQ(f->CIDWidths->Default(), 900);
  EXPECT_EQ(f->CIDWidths->Width(2), 600);
  EXPECT_EQ(f->CIDWidths->Width(15), 700);
  EXPECT_EQ(f->CIDWidths->Width(9), 900);
  EXPECT_EQ(f->CIDToGIDMap, std::string("\0\1\0\2", 4));
  EXPECT_EQ(f->UnicodeTexts[65], "A");  // all empty: each code stands for itself
}

TEST(FontCollection, CompositeFontsWithoutOneUsableDescendantAddNothing) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no descendants", "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>"},
      {"two descendants", "<< /Type /Font /Subtype /Type0 /DescendantFonts [5 0 R 5 0 R] >>"},
      {"itself as descendant", "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>"},
      {"a Type0 descendant", "<< /Type /Font /Subtype /Type0 /DescendantFonts [6 0 R] >>"},
  };
  for (const auto& [what, font] : cases) {
    TFontDocument d({{4, font},
                     {5, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /D >>"},
                     {6, "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] >>"}});
    ASSERT_TRUE(d.Loaded);
    d.Widths.fill(1);
    d.Texts.fill("x");
    EXPECT_EQ(d.Select(4), nullptr) << what;
    EXPECT_EQ(d.Collection.Count(), 0) << what;
    EXPECT_EQ(d.Widths[65], 1) << what;
    EXPECT_EQ(d.Texts[65], "x") << what;
  }
}

TEST(FontCollection, FontsLoadOnceByNumberOrByTheirDictionary) {
  TFontDocument d({{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                   {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* first = d.Select(4);
  EXPECT_EQ(d.Select(4), first);
  EXPECT_EQ(d.Collection.Count(), 1);
  d.Select(5);
  EXPECT_EQ(d.Select(4), first);
  EXPECT_EQ(d.Collection.Count(), 2);
  // The dictionary itself, given directly, is a font of its own, loaded once however often it is chosen.
  TPDFObject* direct = d.Object(4);
  d.Collection.SelectFont(direct, d.Widths, d.Texts);
  const TPDFFontCollectionData* byDictionary = d.Collection.CurrentFont();
  EXPECT_NE(byDictionary, first);
  d.Select(5);
  d.Collection.SelectFont(direct, d.Widths, d.Texts);
  EXPECT_EQ(d.Collection.CurrentFont(), byDictionary);
  EXPECT_EQ(d.Collection.Count(), 3);
  EXPECT_EQ(d.Collection.CurrentFont()->ObjectNumber, -1);
  TPDFObject* other = d.Object(5);
  d.Collection.SelectFont(other, d.Widths, d.Texts);
  d.Collection.SelectFont(other, d.Widths, d.Texts);
  EXPECT_EQ(d.Collection.Count(), 4);
  // Another dictionary of the same text is the same font.
  TPDFDocument copy;
  ASSERT_TRUE(copy.LoadFromString(
      kavrel::test::OnePageDocument("", "", {{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}})));
  d.Collection.SelectFont(copy.ResolveObject(4, 0), d.Widths, d.Texts);
  EXPECT_EQ(d.Collection.Count(), 4);
}

TEST(FontCollection, WidthsArrayBounds) {
  struct TCase {
    const char* Entries;
    std::vector<std::pair<int, double>> Widths;  // code, width
  };
  const std::vector<TCase> cases = {
      {"/FirstChar 250 /LastChar 300 /Widths [1 2 3 4 5 6 7 8 9 10]", {{250, 1}, {255, 6}}},
      // Codes the array leaves out advance by MissingWidth, 0 without one.
      {"/FirstChar -2 /LastChar 1 /Widths [1 2 3 4 5]", {{0, 3}, {1, 4}, {2, 0}}},
      {"/FirstChar 65 /LastChar 65 /Widths [100] /FontDescriptor << /Flags 32 /MissingWidth 250 >>",
       {{64, 250}, {65, 100}, {66, 250}}},
      // Without an array, a code whose glyph is .notdef does not advance; the others keep the default.
      {"/Encoding << /Differences [32 /.notdef] >>", {{32, 0}, {33, 750}}},
      {"/FirstChar 65 /LastChar 67 /Widths [100 /x 300]", {{65, 100}, {66, 0}, {67, 300}}},
      {"/FirstChar 65 /Widths [100]", {{65, 750}}},
      {"/FirstChar 2147483647 /LastChar 2147483647 /Widths [1]", {{255, 0}}},
      {"/FirstChar -2147483648 /LastChar 255 /Widths [1 2]", {{0, 0}}},
      {"/FirstChar 0 /LastChar 255 /Widths 7 0 R", {{0, 11}, {1, 12}}},
  };
  for (const TCase& c : cases) {
    TFontDocument d(
        {{4, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /NoSuch ") + c.Entries + " >>"}, {7, "[11 12]"}});
    ASSERT_TRUE(d.Loaded);
    d.Collection.BuildRasterizers = false;
    ASSERT_NE(d.Select(4), nullptr) << c.Entries;
    for (const auto& [code, width] : c.Widths)
      EXPECT_EQ(d.Widths[static_cast<size_t>(code)], width) << c.Entries << " code " << code;
  }
}

TEST(FontCollection, LastCharAbove255IsRead) {
  TFontDocument d({{4, "<< /Type /Font /Subtype /Type1 /BaseFont /NoSuch /FirstChar 0 /LastChar 300 /Widths [5] >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FirstChar, 0);
  EXPECT_EQ(f->LastChar, 255);
}

TEST(FontCollection, ObjectsThatAreNoFontsGetDefaults) {
  TFontDocument d({{4, "42"}, {5, "<< /Type /Font /Subtype /Type3 /CharProcs << >> >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FontName, "Arial");
  EXPECT_EQ(d.Widths[65], 750);
  EXPECT_EQ(f->Rasterizer, nullptr);
  f = d.Select(5);
  EXPECT_NE(dynamic_cast<TPDFType3Rasterizer*>(f->Rasterizer.get()), nullptr);
  // A reference to nothing is a font object that is no dictionary.
  f = d.Select(99);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Rasterizer, nullptr);
}

TEST(FontCollection, DamagedFontProgramsFallBackToInstalledFaces) {
  TPDFTrueTypeRasterizer2 installed("Arial");
  const bool faces = installed.LoadInstalledFont();
  const std::string broken = "<< /Filter /FlateDecode /Length 10 >>\nstream\n0123456789\nendstream";
  const std::string noGlyphs = HexStream("", test::Sfnt({{"head", std::string(54, '\0')}}));
  // Programs whose filter data is broken, that hold no program, or a program without glyphs: the
  // installed face draws the font, also for a symbolic TrueType font, whose codes then name no glyphs.
  struct TCase {
    const char* Subtype;
    const char* File;
    std::string Stream;
    int32_t Flags;
  };
  const std::vector<TCase> cases = {
      {"/Subtype /TrueType", "/FontFile2 6 0 R", broken, 32},
      {"/Subtype /Type1", "/FontFile 6 0 R", broken, 32},
      {"/Subtype /Type1", "/FontFile3 6 0 R", broken, 32},
      {"/Subtype /TrueType", "/FontFile2 6 0 R", noGlyphs, 32},
      {"/Subtype /TrueType", "/FontFile2 6 0 R", noGlyphs, 4},
      {"/Subtype /TrueType", "/FontFile2 6 0 R", HexStream("", "not really a font program"), 4},
      {"/Subtype /Type1", "/FontFile2 6 0 R", noGlyphs, 32},
      {"/Subtype /Type1", "/FontFile 6 0 R", HexStream("", "%!PS-AdobeFont-1.0: Empty\ncurrentfile eexec\n"), 32},
  };
  for (const TCase& c : cases) {
    const std::string label = std::string(c.Subtype) + " " + c.File + " " + std::to_string(c.Flags);
    TFontDocument d({{4, "<< /Type /Font " + std::string(c.Subtype) + " /BaseFont /Broken /FontDescriptor 5 0 R >>"},
                     {5, "<< /Type /FontDescriptor /Flags " + std::to_string(c.Flags) + " " + c.File + " >>"},
                     {6, c.Stream}});
    ASSERT_TRUE(d.Loaded);
    const TPDFFontCollectionData* f = nullptr;
    EXPECT_NO_THROW(f = d.Select(4)) << label;
    ASSERT_NE(f, nullptr);
    const auto* r = dynamic_cast<const TPDFTrueTypeRasterizer2*>(f->Rasterizer.get());
    ASSERT_NE(r, nullptr) << label;
    EXPECT_FALSE(r->Symbolic()) << label;
    EXPECT_EQ(f->GlyphNames[65], "A") << label;
    if (faces) EXPECT_GT(r->Parser().GlyphCount(), 0) << label;
  }
}

// A program is read as what its bytes are, whatever key holds it and whatever its Subtype says.
TEST(FontCollection, EmbeddedProgramsAreRecognisedByTheirBytes) {
  const std::string otf = InstalledFontFile("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  const std::string t1 = InstalledFontFile("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  const std::string ttf = InstalledFontFile("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
  if (otf.empty() || t1.empty() || ttf.empty()) GTEST_SKIP() << "no URW base35 or Liberation fonts";
  const std::string cff = test::CFFTable(otf);
  ASSERT_FALSE(cff.empty());
  // The Type 1 file with its encrypted part written in hexadecimal, and its lengths given for that.
  const size_t eexec = t1.find("eexec") + 5;
  size_t clear = eexec;
  while (t1[clear] == '\r' || t1[clear] == '\n') ++clear;
  const size_t zeros = t1.find("0000000000", clear);
  std::string hex;
  const std::string binary = t1.substr(clear, zeros - clear);
  for (size_t k = 0; k < binary.size(); k += 32) hex += test::ToHex(binary.substr(k, 32)) + "\n";
  const std::string trailer = t1.substr(zeros);
  const auto lengths = [](size_t l1, size_t l2, size_t l3) {
    return "/Length1 " + std::to_string(l1) + " /Length2 " + std::to_string(l2) + " /Length3 " + std::to_string(l3);
  };
  enum TWant { kCFF, kType1, kTrueType };
  struct TCase {
    const char* Name;
    const char* Subtype;
    const char* Key;
    std::string Stream;
    TWant Want;
  };
  const std::vector<TCase> cases = {
      {"OpenType CFF in FontFile2", "/TrueType", "FontFile2", HexStream("", otf), kCFF},
      {"OpenType CFF in FontFile3", "/Type1", "FontFile3", HexStream("/Subtype /OpenType", otf), kCFF},
      {"OpenType CFF marked Type1C", "/Type1", "FontFile3", HexStream("/Subtype /Type1C", otf), kCFF},
      {"TrueType marked Type1C", "/Type1", "FontFile3", HexStream("/Subtype /Type1C", ttf), kTrueType},
      {"TrueType marked CIDFontType0C", "/Type1", "FontFile3", HexStream("/Subtype /CIDFontType0C", ttf), kTrueType},
      {"TrueType OpenType in FontFile3 of a TrueType font", "/TrueType", "FontFile3",
       HexStream("/Subtype /OpenType", ttf), kTrueType},
      {"bare CFF in FontFile", "/Type1", "FontFile", HexStream("", cff), kCFF},
      {"bare CFF in FontFile2", "/TrueType", "FontFile2", HexStream("", cff), kCFF},
      {"Type 1 in FontFile3", "/Type1", "FontFile3",
       HexStream("/Subtype /Type1C " + lengths(clear, zeros - clear, trailer.size()), t1), kType1},
      {"hexadecimal eexec with its lengths", "/Type1", "FontFile",
       HexStream(lengths(clear, hex.size(), trailer.size()), t1.substr(0, clear) + hex + trailer), kType1},
      {"hexadecimal eexec with Length1 before the line break", "/Type1", "FontFile",
       HexStream(lengths(eexec, clear - eexec + hex.size(), trailer.size()), t1.substr(0, clear) + hex + trailer),
       kType1},
  };
  for (const TCase& c : cases) {
    TFontDocument d({{4, "<< /Type /Font /Subtype " + std::string(c.Subtype) +
                             " /BaseFont /Embedded /FontDescriptor 5 0 R /Encoding /WinAnsiEncoding >>"},
                     {5, "<< /Type /FontDescriptor /Flags 32 /" + std::string(c.Key) + " 6 0 R >>"},
                     {6, c.Stream}});
    ASSERT_TRUE(d.Loaded) << c.Name;
    const TPDFFontCollectionData* f = d.Select(4);
    ASSERT_NE(f, nullptr) << c.Name;
    ASSERT_NE(f->Rasterizer, nullptr) << c.Name;
    const auto* program = dynamic_cast<const TPDFType1Decoder*>(f->Rasterizer.get());
    const auto* trueType = dynamic_cast<const TPDFTrueTypeRasterizer2*>(f->Rasterizer.get());
    if (c.Want == kTrueType) {
      // The embedded program, not the installed face that stands in for fonts without one.
      ASSERT_NE(trueType, nullptr) << c.Name;
      EXPECT_EQ(trueType->Parser().ProgramSize(), ttf.size()) << c.Name;
    } else {
      ASSERT_NE(program, nullptr) << c.Name;
      EXPECT_EQ(program->FontKind(), c.Want == kCFF ? TPDFType1FontKind::CFF : TPDFType1FontKind::Type1) << c.Name;
    }
    TPDFRecordingCanvas canvas;
    EXPECT_TRUE(f->Rasterizer->BuildGlyph(canvas, TFloatMatrix(), 0, 0, f->GlyphNames[65])) << c.Name;
    EXPECT_GT(canvas.Commands.size(), 4u) << c.Name;
  }
}

// A font that is not embedded and names no standard font takes the widths of the installed face that
// stands in for it, as does a standard font's name where URW's programs are not installed.
TEST(FontCollection, NotEmbeddedFontTakesInstalledWidths) {
  const test::TURWFoldersGuard none({});
  TFontDocument d({{4, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >>"}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  auto* r = dynamic_cast<TPDFTrueTypeRasterizer2*>(f->Rasterizer.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Font().Family, "Arial");
  EXPECT_TRUE(r->Font().Bold);
  if (r->Parser().GlyphCount() == 0 || r->Parser().PostNameCount() == 0) GTEST_SKIP() << "no installed Arial face";
  const int32_t a = r->Parser().FindPostName("A");
  ASSERT_GE(a, 0);
  EXPECT_EQ(d.Widths[65], r->Parser().GetAdvanceWidth(a));
}

// A composite font without a program is drawn by an installed face, its CIDs by their characters: those
// of its ToUnicode map (a single code inside a wider range wins, codes past 65535 and ranges without a
// character count for nothing), those of a CJK collection's own map; a font without either keeps its
// CIDs as the face's glyph indexes, as does an embedded program.
TEST(FontCollection, InstalledFacesDrawCIDsByTheirCharacters) {
  const std::string toUnicode =
      test::StreamObject("",
                         "1 begincodespacerange <0000> <FFFF> endcodespacerange\n2 beginbfrange <0001> <0010> <0041>\n"
                         "<FFF0> <FFFF> <0061> endbfrange\n2 beginbfchar <0005> <0062>\n<0020> <D83DDE00> endbfchar\n");
  auto font = [](const std::string& ordering, const std::string& more) {
    return "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H " + more +
           " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry "
           "(Adobe) /Ordering (" +
           ordering +
           ") /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName /Arial /Flags 32 >> >>] >>";
  };
  TFontDocument d(
      {{4, font("Identity", "/ToUnicode 7 0 R")}, {5, font("Identity", "")}, {6, font("Japan1", "")}, {7, toUnicode}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->InstalledFace);
  ASSERT_EQ(f->CIDGlyphUnicode.size(), 65536u);
  EXPECT_EQ(f->CIDGlyphUnicode[0], 0);
  EXPECT_EQ(f->CIDGlyphUnicode[1], u'A');
  EXPECT_EQ(f->CIDGlyphUnicode[5], u'b');
  EXPECT_EQ(f->CIDGlyphUnicode[6], u'F');
  EXPECT_EQ(f->CIDGlyphUnicode[0x10], u'P');
  EXPECT_EQ(f->CIDGlyphUnicode[0x11], 0);
  EXPECT_EQ(f->CIDGlyphUnicode[0x20], 0);  // a surrogate pair: no glyph of the face's 16-bit characters
  EXPECT_EQ(f->CIDGlyphUnicode[0xFFFF], u'a' + 15);

  f = d.Select(5);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->InstalledFace);
  EXPECT_TRUE(f->CIDGlyphUnicode.empty());

  f = d.Select(6);
  ASSERT_NE(f, nullptr);
  const std::shared_ptr<const TPDFCMap> japan = CollectionUnicodeMap("Adobe-Japan1");
  if (!japan || japan->empty()) GTEST_SKIP() << "no Unicode map of Adobe-Japan1 is installed (poppler-data)";
  ASSERT_EQ(f->CIDGlyphUnicode.size(), 65536u);
  for (const uint32_t cid : {34u, 843u, 1125u, 7887u}) {
    const std::u16string text = CMapLookup(*japan, cid);
    EXPECT_EQ(f->CIDGlyphUnicode[cid], text.size() == 1 ? text[0] : 0) << cid;
  }
  // Its face covers the script where one is installed.
  auto* r = dynamic_cast<TPDFTrueTypeRasterizer2*>(f->Rasterizer.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Font().CharSet, 128);
}

// A simple font drawn by an installed face much wider than it is narrowed to its width of m (a condensed
// face that is not installed); a font about as wide as the face, a symbolic one and one without an m keep
// their glyphs as they are.
TEST(FontCollection, CondensedFontsNarrowTheirFace) {
  TGlyphNames names;
  GetEncodingGlyphNames(ekWinAnsiEncoding, names);
  TGlyphWidths helvetica{};
  GetStandardWidths(5, names, helvetica);
  auto font = [&](const std::string& name, double scale, int flags, const std::string& encoding) {
    std::string widths;
    for (int code = 32; code <= 126; ++code)
      widths += std::to_string(std::lround(helvetica[size_t(code)] * scale)) + " ";
    return "<< /Type /Font /Subtype /TrueType /BaseFont /" + name + " /Encoding " + encoding +
           " /FirstChar 32 /LastChar 126 /Widths [" + widths +
           "] /FontDescriptor << /Type /FontDescriptor /FontName /" + name + " /Flags " + std::to_string(flags) +
           " >> >>";
  };
  TFontDocument d({{4, font("ArialNarrow", 0.82, 32, "/WinAnsiEncoding")},
                   {5, font("Verdana", 0.95, 32, "/WinAnsiEncoding")},
                   {6, font("ArialNarrow", 0.82, 4, "/WinAnsiEncoding")},
                   {7, font("ArialNarrow", 0.82, 32, "<< /Differences [109 /n] >>")}});
  ASSERT_TRUE(d.Loaded);
  const TPDFFontCollectionData* f = d.Select(4);
  ASSERT_NE(f, nullptr);
  auto* r = dynamic_cast<TPDFTrueTypeRasterizer2*>(f->Rasterizer.get());
  if (!r || r->Parser().PostNameCount() == 0) GTEST_SKIP() << "no installed face with glyph names";
  const int32_t m = r->Parser().FindPostName("m");
  ASSERT_GE(m, 0);
  EXPECT_NEAR(f->GlyphStretch, std::lround(833 * 0.82) / double(r->Parser().GetAdvanceWidth(m)), 1e-9);
  EXPECT_LT(f->GlyphStretch, 0.9);
  for (const int number : {5, 6, 7}) EXPECT_EQ(d.Select(number)->GlyphStretch, 1) << number;
}

// A font without a program or a Widths array measures each code by the glyph its encoding names once its
// Differences are read: code 65 remapped to W is as wide as W, whichever face stands in (the standard
// metrics, URW's programs, an installed face) and whether the font has a descriptor or not.
TEST(FontCollection, DifferencesChooseTheGlyphsThatMeasureTheCodes) {
  struct TCase {
    std::string Font;
    int32_t Code, Plain;     // the code the Differences give a glyph, and the code of that glyph without them
    bool WithoutURW = true;  // the case holds where URW's programs are missing too
  };
  const std::string descriptor = " /FontDescriptor << /Type /FontDescriptor /Flags 32 >>";
  const std::string symbolic = " /FontDescriptor << /Type /FontDescriptor /Flags 4 >>";
  const std::vector<TCase> cases = {
      {"/Subtype /Type1 /BaseFont /Helvetica", 65, 'W'},
      {"/Subtype /Type1 /BaseFont /Helvetica" + descriptor, 65, 'W'},
      {"/Subtype /Type1 /BaseFont /Helvetica" + descriptor, 66, 'M'},
      {"/Subtype /TrueType /BaseFont /Arial,Bold" + descriptor, 65, 'W'},
      {"/Subtype /TrueType /BaseFont /Times#20New#20Roman" + descriptor, 66, 'M'},
      {"/Subtype /TrueType /BaseFont /Verdana" + descriptor, 65, 'W'},
      {"/Subtype /TrueType /BaseFont /Verdana", 66, 'M'},
      // The font's own encoding first, then the Differences on it (the installed face that stands in
      // without URW's programs reads the standard encoding).
      {"/Subtype /TrueType /BaseFont /Symbol" + symbolic, 65, 'b', false},
  };
  for (const bool urw : {true, false}) {
    const test::TURWFoldersGuard folders(urw ? URWFontFolders() : std::vector<std::string>{});
    for (const TCase& c : cases) {
      if (!urw && !c.WithoutURW) continue;
      SCOPED_TRACE(c.Font + (urw ? "" : " (no URW folder)"));
      const std::string names = c.Font.find("Symbol") != std::string::npos ? "/beta /Beta" : "/W /M";
      TFontDocument d({{4, "<< /Type /Font " + c.Font + " >>"},
                       {5, "<< /Type /Font " + c.Font + " /Encoding << /Differences [65 " + names + "] >> >>"}});
      ASSERT_TRUE(d.Loaded);
      const TPDFFontCollectionData* p = d.Select(4);
      ASSERT_NE(p, nullptr);
      const TGlyphWidths plain = d.Widths;
      const TPDFFontCollectionData* f = d.Select(5);
      ASSERT_NE(f, nullptr);
      ASSERT_NE(f->Rasterizer, nullptr);
      ASSERT_EQ(f->GlyphNames[static_cast<size_t>(c.Code)], p->GlyphNames[static_cast<size_t>(c.Plain)]);
      // The case shows something only where the two glyphs differ in width.
      ASSERT_NE(plain[static_cast<size_t>(c.Code)], plain[static_cast<size_t>(c.Plain)]);
      EXPECT_EQ(d.Widths[static_cast<size_t>(c.Code)], plain[static_cast<size_t>(c.Plain)]);
      EXPECT_EQ(d.Widths[67], plain[67]);  // a code the Differences leave keeps its width
    }
  }
}

// ---- The corpus --------------------------------------------------------------------------------------

TEST(FontCollectionCorpus, EveryFontSelectsAndDraws) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  size_t fonts = 0, drawn = 0, failures = 0;
  for (const std::string& path : test::CorpusFiles("")) {
    TPDFDocument document;
    try {
      if (!document.LoadFromString(test::ReadFileBytes(path))) continue;
    } catch (const Exception&) {
      continue;
    }
    TPDFFontCollection collection;
    collection.BuildRasterizers = true;
    const TPDFIndObjList& objects = document.Objects();
    const double before = test::ThreadCpuSeconds();
    for (int32_t i = 0; i < objects.Count(); ++i) {
      try {
        auto* font = PDFCast<TPDFDictionary>(objects.GetItem(i)->GetObject());
        if (!font || font->GetName("Type", true, "") != "Font" ||
            font->GetName("Subtype", true, "") == "CIDFontType0" ||
            font->GetName("Subtype", true, "") == "CIDFontType2")
          continue;
        TGlyphWidths widths{};
        TCodeTexts texts;
        collection.SelectFont(document.Structure().NewIndRef(objects.GetItem(i)->ObjectNumber, 0), widths, texts);
        const TPDFFontCollectionData* entry = collection.CurrentFont();
        if (!entry) continue;
        ++fonts;
        if (!entry->Rasterizer) continue;
        TPDFRecordingCanvas canvas;
        for (const std::string& name : entry->GlyphNames) {
          try {
            if (entry->Rasterizer->BuildGlyph(canvas, TFloatMatrix(), 0, 0, name)) ++drawn;
          } catch (const Exception&) {
            ++failures;
          }
          canvas.Commands.clear();
        }
      } catch (const Exception&) {
        ++failures;
      }
    }
    // Took 0.82 s of CPU under the sanitizers on a busy machine: 73x headroom.
    EXPECT_CPU_WITHIN(before, 60.0) << path;
  }
  EXPECT_GT(fonts, 0u);
  EXPECT_GT(drawn, 0u);
  RecordProperty("fonts", static_cast<int>(fonts));
  RecordProperty("failures", static_cast<int>(failures));
}

}  // namespace
}  // namespace kavrel
