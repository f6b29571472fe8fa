// Fonts a file does not embed drawn with installed faces as pdftoppm and mutool draw them: a composite
// font's CIDs by their characters (its ToUnicode map, or a CJK collection's own map through a predefined
// CMap, in a face of the script), a condensed font the face is much wider than narrowed to its widths;
// and a path begun before a text object that is painted after it.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/fonts/uPDFFontConst.h"
#include "platform/pfFontFaces.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

// A page of 300 x 200 points with the content and the fonts (objects 10, 11, ...) as F1, F2, ...
std::string FontsPage(const std::string& content, const std::vector<std::string>& fonts, TObjects objects = {}) {
  std::string names;
  for (size_t i = 0; i < fonts.size(); ++i) {
    names += "/F" + std::to_string(i + 1) + " " + std::to_string(10 + i) + " 0 R ";
    objects.push_back({static_cast<int>(10 + i), fonts[i]});
  }
  objects.push_back({4, StreamObject("", content)});
  return OnePageDocument("/MediaBox [0 0 300 200] /Resources << /Font << " + names + ">> >> /Contents 4 0 R", "",
                         objects);
}

const char* const kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// Arial Bold with Identity-H and no program: CIDs 1 to 32 the Cyrillic capitals, 33 to 64 the small
// letters, 65 the blank (its ToUnicode map, object 20).
std::string CyrillicFont() {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Arial,Bold /Encoding /Identity-H /ToUnicode 20 0 R "
         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial,Bold /CIDToGIDMap /Identity "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 640 "
         "/FontDescriptor << /Type /FontDescriptor /FontName /Arial,Bold /Flags 32 /FontBBox [-628 -376 2000 1056] "
         "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 153 >> >>] >>";
}
std::string CyrillicToUnicode() {
  return StreamObject("",
                      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Adobe-Identity-UCS def "
                      "/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
                      "2 beginbfrange\n<0001> <0020> <0410>\n<0021> <0040> <0430>\nendbfrange\n"
                      "1 beginbfchar\n<0041> <0020>\nendbfchar\nendcmap CMapName currentdict /CMap defineresource "
                      "pop end end\n");
}
// Two lines of Cyrillic letters and blanks in the font's CIDs.
const char* const kCyrillicText =
    "BT /F1 13 Tf 20 140 Td <0010003000290023003600330041002D00290031> Tj 0 -50 Td "
    "<0007000E000C00130014000A00410039002B00210035> Tj ET";

// A TrueType font named ArialNarrow without a program, its widths Arial Narrow's (82% of Helvetica's).
std::string NarrowFont(const std::string& name) {
  TGlyphNames names;
  GetEncodingGlyphNames(ekWinAnsiEncoding, names);
  TGlyphWidths widths{};
  GetStandardWidths(5, names, widths);
  std::string array;
  for (int code = 32; code <= 126; ++code) array += std::to_string(std::lround(widths[size_t(code)] * 0.82)) + " ";
  return "<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
         " /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 /Widths [" + array +
         "] /FontDescriptor << /Type /FontDescriptor /FontName /" + name +
         " /Flags 32 /FontBBox [-182 -307 1000 1086] /ItalicAngle 0 /Ascent 935 /Descent -212 /StemV 78 >> >>";
}

// Whether an installed face covers Japanese (fonts-droid-fallback, or another CJK package).
bool JapaneseFaceInstalled() {
  TFontFaceRequest request;
  request.Family = "Ryumin-Light";
  request.CharSet = 128;
  TFontFace face;
  TGlyphOutline outline;
  return FindFontFace(request, face) && GetGlyphOutline(face, u'\u3042', 1000, outline) && !outline.Polygons.empty();
}

std::string JapaneseFont(const std::string& encoding) {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /" + encoding +
         " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /DW 1000 "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> "
         "/FontDescriptor << /Type /FontDescriptor /FontName /Ryumin-Light /Flags 6 /FontBBox [-170 -331 1024 903] "
         "/ItalicAngle 0 /Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >> >>] >>";
}

}  // namespace

TEST(PDFRendererSubstituteFaces, DrawnAsTheReadersDrawThem) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is missing";
  struct TCase {
    const char* Name;
    std::string File;
  };
  const std::string narrowText =
      "BT /F1 20 Tf 10 160 Td (The quick brown fox jumps over) Tj 0 -30 Td (the lazy dog, HAMBURGEFONSTIV) Tj "
      "/F2 20 Tf 0 -40 Td (The quick brown fox jumps over) Tj 0 -30 Td (the lazy dog, HAMBURGEFONSTIV) Tj ET";
  const std::vector<TCase> cases = {
      {"Identity-H with a ToUnicode map and no program",
       FontsPage(kCyrillicText, {CyrillicFont()}, {{20, CyrillicToUnicode()}})},
      {"a condensed face that is not installed, narrowed to its widths",
       FontsPage(narrowText, {NarrowFont("ArialNarrow"), NarrowFont("ArialNarrow,Bold")})},
      {"a path begun before BT, stroked after ET",
       FontsPage("4 w 0 0 1 RG 20 20 m 280 180 l BT /F1 30 Tf 40 90 Td (Text) Tj ET S", {kHelvetica})},
      {"a rectangle begun before BT, filled after ET, and a clip",
       FontsPage("1 0 0 rg 20 20 120 60 re BT /F1 30 Tf 40 120 Td (Fill) Tj ET f "
                 "q 160 20 120 160 re W n BT /F1 40 Tf 7 Tr 150 90 Td (Clip) Tj ET 0 0 1 rg 150 20 150 160 re f Q",
                 {kHelvetica})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPageRender r(c.File);
    ASSERT_TRUE(r.Loaded);
    ExpectDrawnNearTheReaders(c.File, r.Render(), 72, false, 1.0 / 3, c.Name);
  }
}

// CJK fonts through predefined CMaps, across and down: pdftoppm draws them with the installed face of the
// script (mutool with its own, where it is built with one).
TEST(PDFRendererSubstituteFaces, CJKFontsDrawnWithAFaceOfTheirScript) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is missing";
  if (!JapaneseFaceInstalled()) GTEST_SKIP() << "no installed face covers Japanese (fonts-droid-fallback)";
  const std::string file = FontsPage(
      "BT /F1 24 Tf 20 160 Td <3042304430463048304A65E5672C8A9E> Tj ET "
      "BT /F2 24 Tf 250 180 Td <6F225B57304B306A> Tj ET",
      {JapaneseFont("UniJIS-UCS2-H"), JapaneseFont("UniJIS-UCS2-V")});
  TPageRender r(file);
  ASSERT_TRUE(r.Loaded);
  ExpectDrawnNearTheReaders(file, r.Render(), 72, true, 1.0 / 3, "Japanese");
}

TEST(PDFRendererSubstituteFaces, EncryptedCopyDrawsAsThePlainOne) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is missing";
  const auto [plain, encrypted] =
      RenderPlainAndEncrypted(FontsPage(kCyrillicText, {CyrillicFont()}, {{20, CyrillicToUnicode()}}));
  ASSERT_EQ(plain.Width(), encrypted.Width());
  EXPECT_TRUE(plain.Pixels() == encrypted.Pixels());
  EXPECT_GT(InkedPixels(plain), 500);
}
