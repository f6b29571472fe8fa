// The standard fonts a file names without embedding them, drawn with URW's faces as pdftoppm and mutool
// draw them (at 150 dpi, where the faces' differences show), also from an encrypted copy; without URW's
// folders the installed faces stand in; and a page whose fonts are all standard or embedded is drawn
// and read without starting fontconfig.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/render/uPDFPageRendering.h"
#include "platform/pfClasses.h"
#include "platform/pfFontFaces.h"
#include "tests/support/FontPrograms.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

const char* const kMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

bool URWInstalled() {
  return ReadURWFontProgram("NimbusSans-Regular") != nullptr;
}

// A page of 360 x 300 points with two lines of 11-point text in each standard font: F1 Helvetica, F2
// Helvetica-Bold, F3 Times-Italic, F4 Courier, F5 Symbol, F6 ZapfDingbats, and as TrueType fonts with a
// descriptor but no program F7 Arial,Bold and (one line) F8 Symbol; more content, fonts and objects.
std::string StandardFontsPage(const std::string& moreContent = "", const std::string& moreFonts = "",
                              TObjects objects = {}) {
  const char* const latin =
      "(The quick brown fox jumps over the lazy dog 0123456789) Tj 0 -14 Td "
      "(HAMBURGEFONSTIV hamburgefonstiv \\(&%$#@!?\\) {x=1;}) Tj 0 -18 Td ";
  const std::string content = std::string("BT 10 282 Td /F1 11 Tf ") + latin + "/F2 11 Tf " + latin + "/F3 11 Tf " +
                              latin + "/F4 11 Tf " + latin +
                              "/F5 11 Tf (abgdezhqiklmnxoprstufcyw ABGDEZHQIKLMNXOPRSTUFCYW) Tj 0 -14 Td "
                              "(\\245\\326\\362\\273\\271\\336 \\050\\051 +-=<>) Tj 0 -18 Td "
                              "/F6 11 Tf (!\"#$%&'\\(\\)*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ) Tj 0 -14 Td "
                              "(abcdefghijklmnopqrstuvwxyz[]^_`{|}~ \\241\\242\\243\\300\\320\\340\\360) Tj 0 -18 Td "
                              "/F7 11 Tf " +
                              latin + "/F8 11 Tf (abgdpqS \\245\\326 ABGDPQ) Tj ET " + moreContent;
  objects.push_back({4, StreamObject("", content)});
  objects.push_back({10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
  objects.push_back({11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"});
  objects.push_back({12, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic >>"});
  objects.push_back({13, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"});
  objects.push_back({14, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"});
  objects.push_back({15, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"});
  objects.push_back({16,
                     "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding "
                     "/FontDescriptor << /Type /FontDescriptor /FontName /Arial,Bold /Flags 32 /Ascent 905 "
                     "/Descent -212 /FontBBox [-628 -376 2000 1018] /ItalicAngle 0 /StemV 80 >> >>"});
  objects.push_back({17,
                     "<< /Type /Font /Subtype /TrueType /BaseFont /Symbol /FontDescriptor << /Type /FontDescriptor "
                     "/FontName /Symbol /Flags 4 /FontBBox [-180 -293 1090 1010] /Ascent 1010 /Descent -293 "
                     "/ItalicAngle 0 /StemV 85 >> >>"});
  return OnePageDocument(
      "/MediaBox [0 0 360 300] /Resources << /Font << /F1 10 0 R /F2 11 0 R /F3 12 0 R /F4 13 0 R /F5 14 0 R "
      "/F6 15 0 R /F7 16 0 R /F8 17 0 R " +
          moreFonts + " >> >> /Contents 4 0 R",
      "", objects);
}

TEST(PDFRendererStandardFonts, DrawnWithURWFacesAsTheReadersDrawThem) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is missing";
  if (!URWInstalled()) GTEST_SKIP() << "the URW fonts are missing (fonts-urw-base35)";
  const std::string file = StandardFontsPage();
  TPageRender r(file);
  ASSERT_TRUE(r.Loaded);
  r.Renderer.Resolution = 150;
  ExpectDrawnNearTheReaders(file, r.Render(), 150, false, 0.5, "150 dpi");
}

TEST(PDFRendererStandardFonts, EncryptedCopyDrawsAsThePlainOne) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftoppm") || !ToolAvailable("mutool"))
    GTEST_SKIP() << "qpdf, pdftoppm or mutool is missing";
  if (!URWInstalled()) GTEST_SKIP() << "the URW fonts are missing (fonts-urw-base35)";
  const std::string file = StandardFontsPage();
  const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
  ASSERT_EQ(plain.Width(), encrypted.Width());
  EXPECT_TRUE(plain.Pixels() == encrypted.Pixels());
  ExpectDrawnNearTheReaders(file, encrypted, 72, false, 0.5, "encrypted, 72 dpi");
}

// Standard fonts without a Widths array whose Differences give codes other glyphs (with a descriptor and
// without, Type 1 and TrueType) advance by those glyphs' widths: drawn as pdftoppm and mutool draw them,
// their words where pdftotext finds them.
TEST(PDFRendererStandardFonts, DifferencesSetTheAdvances) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool") || !ToolAvailable("pdftotext"))
    GTEST_SKIP() << "pdftoppm, mutool or pdftotext is missing";
  if (!URWInstalled()) GTEST_SKIP() << "the URW fonts are missing (fonts-urw-base35)";
  const std::string descriptor =
      " /FontDescriptor << /Type /FontDescriptor /FontName /Any /Flags 32 /FontBBox [-200 -300 1200 1000] /Ascent 900 "
      "/Descent -200 /ItalicAngle 0 /StemV 80 >>";
  const std::string differences = " /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /W /M 97 /m] >>";
  std::string content = "BT 10 160 Td";
  for (int font = 1; font <= 4; ++font) content += " /F" + std::to_string(font) + " 24 Tf (AABBaa Ba) Tj 0 -36 Td";
  const std::string file = OnePageDocument(
      "/MediaBox [0 0 360 180] /Resources << /Font << /F1 10 0 R /F2 11 0 R /F3 12 0 R /F4 13 0 R >> >> "
      "/Contents 4 0 R",
      "",
      {{4, StreamObject("", content + " ET")},
       {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica" + differences + descriptor + " >>"},
       {11, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold" + differences + descriptor + " >>"},
       {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman" + differences + " >>"},
       {13, "<< /Type /Font /Subtype /TrueType /BaseFont /TimesNewRoman,Italic" + differences + descriptor + " >>"}});
  TPageRender r(file);
  ASSERT_TRUE(r.Loaded);
  ExpectDrawnNearTheReaders(file, r.Render(), 72, false, 0.5, "72 dpi");

  TPageRender text(file);
  text.Fonts.BuildRasterizers = true;
  text.Renderer.Destination = TPDFRenderer::rdText;
  text.Renderer.TextFunnel().WordMode = true;
  text.Renderer.RenderPage();
  TTempDir dir;
  WriteFileBytes(dir.File("page.pdf"), file);
  const auto words = PdftotextWords(dir.File("page.pdf"), 1);
  ASSERT_TRUE(words.has_value());
  const TPositionAgreement agreement = CompareWordPositions(*words, text.Renderer.TextFunnel().Blocks(), 1, 0);
  EXPECT_EQ(agreement.Words, 8u);
  EXPECT_EQ(agreement.Matched, 8u);
  EXPECT_EQ(agreement.Within, 8u) << agreement.Worst;
}

// The page drawn at 72 dpi and its text read, through the page rendering entries; false when either fails.
bool DrawnAndRead(const std::string& file, std::string& text) {
  TPDFDocument document;
  if (!document.LoadFromString(file)) return false;
  TMemoryStream stream;
  TPDFPageRendering rendering(document);
  return rendering.RenderPageToStream(72, 1, TPDFPageRendering::okBMP, 0, TGDIPlusSettings(), stream, 1, 0) &&
         !stream.Data().empty() && rendering.GetPageText(0, nullptr, text);
}

// Standard fonts and an embedded one are drawn and read without fontconfig, whose start costs more than
// such a page; without URW's folders the installed faces are found through it as before. Judged in a
// process of its own (the death test runs this test again, alone), where no font was looked for.
TEST(PDFRendererStandardFontsDeathTest, StandardAndEmbeddedFontsNeedNoFontconfig) {
  if (!URWInstalled()) GTEST_SKIP() << "the URW fonts are missing (fonts-urw-base35)";
  const std::string mono = ReadFileBytes(kMonoPath);
  if (mono.empty()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  std::string widths;
  for (int i = 32; i <= 126; ++i) widths += "602 ";
  const std::string file = StandardFontsPage(
      "BT /F9 20 Tf 10 20 Td (Embedded Mono) Tj ET", "/F9 20 0 R",
      {{20, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansMono /FirstChar 32 /LastChar 126 /Widths [" +
                widths + "] /FontDescriptor 21 0 R /Encoding /WinAnsiEncoding >>"},
       {21,
        "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 1028] /ItalicAngle 0 "
        "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 22 0 R >>"},
       {22, StreamObject("/Length1 " + std::to_string(mono.size()), mono)}});
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto fail = [](int code, const char* what) {
          std::fprintf(stderr, "%s\n", what);
          std::_Exit(code);
        };
        if (FontconfigStarted()) fail(1, "started at start-up");
        std::string text;
        if (!DrawnAndRead(file, text)) fail(2, "not drawn or read");
        if (text.find("quick brown fox") == std::string::npos || text.find("Embedded Mono") == std::string::npos)
          fail(3, "the text is missing");
        if (FontconfigStarted()) fail(4, "fontconfig started for standard and embedded fonts");
        {
          const TURWFoldersGuard none({});
          if (!DrawnAndRead(file, text)) fail(5, "not drawn without URW's folders");
        }
        if (!FontconfigStarted()) fail(6, "no installed face stood in without URW's folders");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
