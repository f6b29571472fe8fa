// Text collection of the renderer (destination 5) and the page tree's page text: pieces, their positions
// in points from the lower-left corner of the displayed page, and the funnel's outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/fonts/uPDFTrueTypeParser.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

// F1 Helvetica (standard widths: H 722, e 556, l 222, o 556, space 278, W 944, r 333, d 556); F2 a composite
// font whose ToUnicode gives the codes 0001..0003 the letters A..C, every CID 500 wide but CID 0102 at
// 700; F3 a Type 3 font at a hundredth of the text space per glyph unit whose A and B are 100 units wide.
TObjects FontObjects() {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0001> <0003> <0041> endbfrange\n2 beginbfchar <0010> <> <0011> <00660069> endbfchar\n"
      "endcmap end end\n";
  return {
      {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {20,
       "<< /Type /Font /Subtype /Type0 /BaseFont /Comp /Encoding /Identity-H /DescendantFonts [21 0 R] "
       "/ToUnicode 22 0 R >>"},
      {21,
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Comp /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /DW 500 /W [258 [700]] >>"},
      {22, StreamObject("", cmap)},
      {30,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
       "/CharProcs << /a 31 0 R >> /Encoding << /Type /Encoding /Differences [65 /A /B] >> /FirstChar 65 "
       "/LastChar 66 /Widths [100 100] /Resources << >> >>"},
      {31, StreamObject("", "100 0 0 0 100 100 d1 0 0 100 100 re f")},
  };
}

std::string TextPage(const std::string& content, const std::string& box = "/MediaBox [0 0 612 792]",
                     const TObjects& more = {}) {
  TObjects all = FontObjects();
  all.insert(all.end(), more.begin(), more.end());
  all.push_back({4, StreamObject("", content)});
  return OnePageDocument(box + " /Resources << /Font << /F1 10 0 R /F2 20 0 R /F3 30 0 R >> >> /Contents 4 0 R", "",
                         all);
}

// The blocks of the page's text, and the rotation the page is shown with.
std::vector<TPDFTextFunnelBlock> Collected(const std::string& file, bool wordMode = false,
                                           int32_t* rotation = nullptr) {
  TPageRender r(file);
  EXPECT_TRUE(r.Loaded);
  r.Fonts.BuildRasterizers = true;  // as the page tree's collections do: Type 3 fonts measured by their matrix
  r.Renderer.Destination = TPDFRenderer::rdText;
  r.Renderer.TextFunnel().WordMode = wordMode;
  r.Renderer.RenderPage();
  if (rotation) *rotation = r.Renderer.Rotation;
  return r.Renderer.TextFunnel().Blocks();
}

std::vector<std::string> Texts(const std::vector<TPDFTextFunnelBlock>& blocks) {
  std::vector<std::string> texts;
  for (const auto& b : blocks) texts.push_back(b.Text);
  return texts;
}

// The plain text of page 1 of the file's copy that qpdf encrypts with AES-256 (user password "u"), read
// deciphered; empty, with a test failure, when the copy cannot be made, opened or read.
std::string EncryptedCopyText(const std::string& file) {
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), file);
  TPDFDocument encrypted;
  if (!QpdfEncrypt(dir.File("plain.pdf"), "u o 256", dir.File("encrypted.pdf")) ||
      !encrypted.LoadFromString(ReadFileBytes(dir.File("encrypted.pdf")))) {
    ADD_FAILURE() << "no encrypted copy";
    return "";
  }
  encrypted.SetPassword("u");
  std::string text;
  if (!encrypted.PasswordAccepted() || !TPDFPageRendering(encrypted).GetPageText(0, nullptr, text))
    ADD_FAILURE() << "the encrypted copy gives no text";
  return text;
}

}  // namespace

TEST(PDFRendererTextCollect, ColorToHexText) {
  const std::pair<TColor, const char*> cases[] = {
      {0x0000FF, "#FF0000"}, {0x00FF00, "#00FF00"}, {0xFF0000, "#0000FF"},
      {0x123456, "#563412"}, {0, "#000000"},        {0xFFFFFFFF, "#FFFFFF"},
  };
  for (const auto& [color, text] : cases) EXPECT_EQ(TPDFRenderer::ColorToHexText(color), text) << color;
}

TEST(PDFRendererTextCollect, FindSpaceCodeAndMapCodes) {
  struct TCase {
    const char* Name;
    int CodeSpace, UnicodeSpace;  // where each table has " " (-1 none)
    int Expected;
  };
  const TCase cases[] = {
      {"code text first", 65, 3, 65},
      {"unicode text next", -1, 3, 3},
      {"32 without either", -1, -1, 32},
      {"code 0 does not count", 0, -1, 32},
      {"code 0 of the unicode texts neither", -1, 0, 32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCodeTexts codes, unicode;
    if (c.CodeSpace >= 0) codes[static_cast<size_t>(c.CodeSpace)] = " ";
    if (c.UnicodeSpace >= 0) unicode[static_cast<size_t>(c.UnicodeSpace)] = " ";
    EXPECT_EQ(TPDFRenderer::FindSpaceCode(codes, unicode), c.Expected);
  }
  TCodeTexts codes;
  codes['a'] = "x";
  codes['b'] = "yz";
  EXPECT_EQ(TPDFRenderer::MapCodesToCharacters("abc", codes), "xyc");
}

// Positions are points from the lower-left corner of the page box, turned as the page is shown: what
// pdftotext gives for the same pages.
TEST(PDFRendererTextCollect, PositionsFromTheDisplayedPagesLowerLeftCorner) {
  struct TCase {
    const char* Box;
    double X, Y;  // expected P1 of "Hello", before the descent
  };
  const TCase cases[] = {
      {"/MediaBox [0 0 612 792]", 72, 700},
      {"/MediaBox [0 0 612 792] /CropBox [50 100 500 750]", 22, 600},
      {"/MediaBox [-100 -200 512 792]", 172, 900},
      {"/MediaBox [0 0 612 792] /Rotate 90", 700, 540},
      {"/MediaBox [0 0 612 792] /Rotate 180", 540, 92},
      {"/MediaBox [0 0 612 792] /Rotate 270", 92, 72},
      {"/MediaBox [0 0 612 792] /CropBox [50 100 500 750] /Rotate 90", 600, 428},
  };
  const bool pdftotext = ToolAvailable("pdftotext");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Box);
    const std::string file = TextPage("BT /F1 10 Tf 72 700 Td (Hello) Tj ET", c.Box);
    int32_t rotation = 0;
    const auto blocks = Collected(file, true, &rotation);
    ASSERT_EQ(Texts(blocks), std::vector<std::string>{"Hello"});
    const TPDFTextFunnelBlock& b = blocks[0];
    // The descent of the standard font lies along the page's turned Y.
    const double along = std::hypot(b.P1.X - c.X, b.P1.Y - c.Y);
    EXPECT_LT(along, 3) << b.P1.X << " " << b.P1.Y;
    EXPECT_NEAR(b.Size, 10, 1e-9);
    if (!pdftotext) continue;
    TTempDir dir;
    WriteFileBytes(dir.File("page.pdf"), file);
    auto words = PdftotextWords(dir.File("page.pdf"), 1);
    ASSERT_TRUE(words.has_value());
    const TPositionAgreement agreement = CompareWordPositions(*words, blocks, 2, rotation);
    EXPECT_EQ(agreement.Matched, 1u);
    EXPECT_EQ(agreement.Within, 1u) << agreement.Worst;
  }
}

// A font without a program of its own that names a standard font (or an alias of one) is measured with
// the standard font's ascent and descent, whatever its descriptor says: the word's box lies where
// pdftotext -bbox gives it, on all four edges.
TEST(PDFRendererTextCollect, FontsWithoutProgramsAreMeasuredAsTheStandardFonts) {
  struct TCase {
    const char* Name;
    std::string Font;
    double Ascent, Descent;  // thousandths of the size
  };
  const std::string descriptor = " /FontDescriptor 11 0 R";
  const TCase cases[] = {
      {"a TrueType font without a descriptor", "/Subtype /TrueType /BaseFont /Courier", 629, -157},
      {"a TrueType alias with a descriptor of its own", "/Subtype /TrueType /BaseFont /Arial" + descriptor, 718, -207},
      {"a Type 1 font with a descriptor of its own", "/Subtype /Type1 /BaseFont /Times-Roman" + descriptor, 683, -217},
  };
  const bool pdftotext = ToolAvailable("pdftotext");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = OnePageDocument(
        "/MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R", "",
        {{10, "<< /Type /Font " + c.Font + " /Encoding /WinAnsiEncoding >>"},
         {11,
          "<< /Type /FontDescriptor /FontName /Any /Flags 32 /Ascent 1000 /Descent -400 /FontBBox [0 -400 1000 1000] "
          ">>"},
         {4, StreamObject("", "BT /F1 20 Tf 72 700 Td (Hello) Tj ET")}});
    const auto blocks = Collected(file, true);
    ASSERT_EQ(Texts(blocks), std::vector<std::string>{"Hello"});
    const TPDFTextFunnelBlock& b = blocks[0];
    const double bottom = std::min({b.P1.Y, b.P2.Y, b.P3.Y, b.P4.Y}), top = std::max({b.P1.Y, b.P2.Y, b.P3.Y, b.P4.Y});
    EXPECT_NEAR(bottom, 700 + c.Descent / 50, 1e-6);
    EXPECT_NEAR(top, 700 + c.Ascent / 50, 1e-6);
    if (!pdftotext) continue;
    TTempDir dir;
    WriteFileBytes(dir.File("page.pdf"), file);
    const auto words = PdftotextWords(dir.File("page.pdf"), 1);
    ASSERT_TRUE(words.has_value());
    ASSERT_EQ(words->Words.size(), 1u);
    const TPdftotextWord& w = words->Words[0];
    EXPECT_NEAR(792 - top, w.YMin, 2) << "pdftotext";
    EXPECT_NEAR(792 - bottom, w.YMax, 2) << "pdftotext";
    EXPECT_NEAR(std::min(b.P1.X, b.P2.X), w.XMin, 2) << "pdftotext";
    EXPECT_NEAR(std::max(b.P1.X, b.P2.X), w.XMax, 2) << "pdftotext";
  }
}

// The advances of the text state: word spacing (byte 32 only), character spacing and horizontal scaling,
// and the numbers of a TJ array, seen in where the second word of a word-mode show begins and where the
// first ends.
TEST(PDFRendererTextCollect, TextStateMovesThePieces) {
  struct TCase {
    const char* Name;
    const char* Show;
    double SecondX;   // P1.X of the second block
    double FirstEnd;  // P2.X of the first block
  };
  // "Hello" is 2.278 em, the blank 0.278 em, at 10 points from x 100.
  const TCase cases[] = {
      {"plain", "(Hello World) Tj", 125.56, 122.78},
      {"word spacing", "5 Tw (Hello World) Tj", 130.56, 122.78},
      {"character spacing", "1 Tc (Hello World) Tj", 131.56, 127.78},
      {"horizontal scaling", "50 Tz 4 Tw (Hello World) Tj", 114.78, 111.39},
      {"scaling with character spacing", "50 Tz 2 Tc (Hello World) Tj", 118.78, 116.39},
      {"a TJ number moves what follows", "[(Hello) -1000 (World)] TJ", 132.78, 122.78},
      {"a positive number moves back", "[(Hello) 500 ( World)] TJ", 120.56, 122.78},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto blocks = Collected(TextPage(std::string("BT /F1 10 Tf 100 500 Td ") + c.Show + " ET"), true);
    ASSERT_EQ(Texts(blocks), (std::vector<std::string>{"Hello", "World"}));
    EXPECT_NEAR(blocks[1].P1.X, c.SecondX, 1e-6);
    EXPECT_NEAR(blocks[0].P2.X, c.FirstEnd, 1e-6);
  }
}

TEST(PDFRendererTextCollect, WordModeSplitsAtBlanksAndOffJoinsThem) {
  const std::string file = TextPage("BT /F1 10 Tf 100 500 Td (Hello World) Tj 0 -20 Td (Next) Tj ET");
  EXPECT_EQ(Texts(Collected(file, false)), (std::vector<std::string>{"Hello World", "Next"}));
  EXPECT_EQ(Texts(Collected(file, true)), (std::vector<std::string>{"Hello", "World", "Next"}));
  // Words set with a blank narrower than a fifth of the size stay apart in word mode.
  EXPECT_EQ(Texts(Collected(TextPage("BT /F1 10 Tf 100 500 Td 50 Tz (Hello World) Tj ET"), true)),
            (std::vector<std::string>{"Hello", "World"}));
  // A show continued by the next one joins it.
  EXPECT_EQ(Texts(Collected(TextPage("BT /F1 10 Tf 100 500 Td (Hel) Tj (lo) Tj ET"), true)),
            std::vector<std::string>{"Hello"});
}

TEST(PDFRendererTextCollect, CompositeCodesThroughToUnicodeAndTheLowByte) {
  // 0001 and 0003 lie in the ToUnicode range; 0102 does not and takes the text of its low byte, 02.
  const auto blocks = Collected(TextPage("BT /F2 10 Tf 100 500 Td <000101020003> Tj ET"), true);
  ASSERT_EQ(Texts(blocks), std::vector<std::string>{"ABC"});
  // CID widths: 500, 700 (CID 0102), 500.
  EXPECT_NEAR(blocks[0].P2.X - blocks[0].P1.X, 17, 1e-6);
  // A code neither the map nor its low byte has a text for adds none but still advances (0010: a glyph
  // that is part of another's text), a code of two characters gives both (0011).
  const auto ligature = Collected(TextPage("BT /F2 10 Tf 100 500 Td <0001001000110003> Tj ET"), true);
  ASSERT_EQ(Texts(ligature), std::vector<std::string>{"AfiC"});
  EXPECT_NEAR(ligature[0].P2.X - ligature[0].P1.X, 20, 1e-6);
  // Word spacing does not apply to two-byte codes.
  const auto spaced = Collected(TextPage("BT /F2 10 Tf 5 Tw 100 500 Td <00010003> Tj ET"), true);
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_NEAR(spaced[0].P2.X - spaced[0].P1.X, 10, 1e-6);
}

TEST(PDFRendererTextCollect, Type3WidthsThroughTheFontMatrix) {
  const auto blocks = Collected(TextPage("BT /F3 10 Tf 100 500 Td (AB) Tj (A) Tj ET"));
  ASSERT_EQ(Texts(blocks), std::vector<std::string>{"ABA"});
  EXPECT_NEAR(blocks[0].P1.X, 100, 1e-6);
  EXPECT_NEAR(blocks[0].P2.X, 130, 1e-6);
  EXPECT_NEAR(blocks[0].Size, 10, 1e-6);
}

TEST(PDFRendererTextCollect, SizeZeroAndNoFontCollectNothing) {
  EXPECT_TRUE(Collected(TextPage("BT /F1 0 Tf 100 500 Td (abc) Tj ET")).empty());
  // The text matrix stays: what follows at a real size starts where the size-0 show began.
  const auto after = Collected(TextPage("BT /F1 0 Tf 100 500 Td (abc) Tj /F1 10 Tf (d) Tj ET"));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR(after[0].P1.X, 100, 1e-6);
  const std::string noFonts = OnePageDocument("/MediaBox [0 0 612 792] /Contents 4 0 R", "",
                                              {{4, StreamObject("", "BT /F1 10 Tf (abc) Tj ET")}});
  EXPECT_TRUE(Collected(noFonts).empty());
}

// Text inside forms and annotation appearances is collected; the fill colour and the output size come
// with every piece, and an image is neither decoded nor in the way.
TEST(PDFRendererTextCollect, FormsAppearancesColourAndSize) {
  const TObjects more = {
      {5, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 10 20]",
                       "BT /F1 10 Tf 0 0 Td (Inside) Tj ET")},
      {6, StreamObject("/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8 /Filter /FlateDecode",
                       "not flate")},
      {7, "<< /Type /Annot /Subtype /FreeText /Rect [300 300 400 320] /AP << /N 8 0 R >> >>"},
      {8,
       StreamObject("/BBox [0 0 100 20] /Resources << /Font << /F1 10 0 R >> >>", "BT /F1 8 Tf 2 5 Td (Note) Tj ET")},
  };
  const std::string file = OnePageDocument(
      "/MediaBox [0 0 612 792] /Annots [7 0 R] /Resources << /Font << /F1 10 0 R >> /XObject << /Fm 5 0 R /Im 6 0 R "
      ">> >> /Contents 4 0 R",
      "", [&] {
        TObjects all = FontObjects();
        all.insert(all.end(), more.begin(), more.end());
        all.push_back(
            {4, StreamObject("", "/Im Do 1 0 0 rg /Fm Do 0 0 1 rg BT /F1 12 Tf 3 0 0 3 50 50 Tm (Big) Tj ET")});
        return all;
      }());
  const auto blocks = Collected(file, true);
  ASSERT_EQ(Texts(blocks), (std::vector<std::string>{"Inside", "Big", "Note"}));
  EXPECT_EQ(blocks[0].Extra, "#FF0000");
  EXPECT_NEAR(blocks[0].P1.X, 10, 1e-6);
  EXPECT_NEAR(blocks[0].Size, 20, 1e-6);
  EXPECT_EQ(blocks[1].Extra, "#0000FF");
  EXPECT_NEAR(blocks[1].Size, 36, 1e-6);
  EXPECT_NEAR(blocks[2].P1.X, 302, 1e-6);
  EXPECT_NEAR(blocks[2].Size, 8, 1e-6);
  EXPECT_FALSE(blocks[2].FontName.empty());
  EXPECT_EQ(blocks[2].FontName, blocks[1].FontName);
}

// The page tree's page text in its forms, into the renderer's own funnel or a caller's, plain and on an
// AES-256 encrypted copy.
TEST(PDFRendererTextCollect, PageTreeGetPageText) {
  const std::string file = TextPage("BT /F1 10 Tf 100 500 Td (Hello \\(World\\)) Tj 0 -20 Td (\"Next\") Tj ET");
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(file));
  TPDFPageRendering rendering(document);
  std::string text;
  EXPECT_TRUE(rendering.GetPageText(0, nullptr, text));
  EXPECT_EQ(text, "Hello (World)\r\n\"Next\"\r\n");
  rendering.GetPageText(2, nullptr, text);
  EXPECT_EQ(text.substr(0, text.find(",#")), "100.0000,497.9300");
  EXPECT_NE(text.find("\",10.00,\"Hello (World)\"\r\n"), std::string::npos) << text;
  for (int mode : {3, 4}) {
    rendering.GetPageText(mode, nullptr, text);
    EXPECT_NE(text.find("\",#000000,10.00,100.0000,497.9300,"), std::string::npos) << mode << text;
  }
  // A caller's funnel keeps its settings and gets the blocks.
  TPDFTextFunnel funnel;
  funnel.Origin = 1;
  funnel.PageHeight = 792;
  funnel.WordMode = true;
  rendering.GetPageText(2, &funnel, text);
  EXPECT_EQ(funnel.Blocks().size(), 3u);
  EXPECT_EQ(text.substr(0, text.find(",#")), "100.0000,294.0700");

  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  EXPECT_EQ(EncryptedCopyText(file), "Hello (World)\r\n\"Next\"\r\n");
}

// Damaged text operands and states collect what they can and never crash.
TEST(PDFRendererTextCollect, DamagedTextNeverCrashes) {
  const char* const contents[] = {
      "BT /F1 10 Tf 1e308 0 0 1e308 0 0 Tm (abc) Tj ET",
      "BT /F1 1e308 Tf 1e308 Tz 1e308 Tc (a b) Tj ET",
      "BT /F2 10 Tf <0> Tj <00> Tj (\\) Tj ET",
      "BT /F1 10 Tf [(a) /x (b) 1e400 (c)] TJ ET",
      "BT /Nothing 10 Tf (abc) Tj ET",
      "BT /F3 10 Tf 0 0 0 0 0 0 Tm (AB) Tj ET",
      "Tj TJ ' \" BT ET",
  };
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    const auto blocks = Collected(TextPage(content), true);
    for (const auto& b : blocks) EXPECT_FALSE(b.Text.empty());
  }
}

// The text collection works at 72 dpi whatever the caller set, clears the funnel of a page before, and
// fills a caller's funnel (nullptr goes back to the renderer's own).
TEST(PDFRendererTextCollect, ResolutionFunnelsAndReuse) {
  TPageRender r(TextPage("BT /F1 10 Tf 100 500 Td (Hello) Tj ET"));
  ASSERT_TRUE(r.Loaded);
  r.Renderer.Destination = TPDFRenderer::rdText;
  r.Renderer.Resolution = 300;
  r.Renderer.Scale = 3;
  TPDFTextFunnel mine;
  r.Renderer.SetTextFunnel(&mine);
  EXPECT_EQ(&r.Renderer.TextFunnel(), &mine);
  r.Renderer.RenderPage();
  r.Renderer.RenderPage();
  EXPECT_EQ(r.Renderer.Resolution, 72);
  ASSERT_EQ(Texts(mine.Blocks()), std::vector<std::string>{"Hello"});
  EXPECT_NEAR(mine.Blocks()[0].P1.X, 100, 1e-6);
  EXPECT_EQ(r.Renderer.OutputWidth, 613);
  EXPECT_EQ(r.Renderer.OutputHeight, 793);
  r.Renderer.SetTextFunnel(nullptr);
  EXPECT_NE(&r.Renderer.TextFunnel(), &mine);
  EXPECT_TRUE(r.Renderer.TextFunnel().Blocks().empty());
}

namespace {

// The fonts of the plain-text fixtures beside those of FontObjects: F5 a composite font whose ToUnicode
// gives the codes 0041..007A their ASCII letters and 0100..0102 a ligature, a fullwidth letter and a TAB;
// F6 a Type 3 font whose ToUnicode map spells "guest" with the codes of "HVFTU"; F7 a TrueType font (not
// embedded) whose ToUnicode map gives A the text "x"; F8 a Type 1 font (not embedded) whose codes A to F
// carry glyph names with suffixes and ligature parts; F9 Times-Roman.
TObjects PlainTextFonts() {
  const std::string composite =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0041> <007A> <0041> endbfrange\n"
      "3 beginbfchar <0100> <FB01> <0101> <FF21> <0102> <0009> endbfchar\nendcmap end end\n";
  const std::string guest =
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "5 beginbfchar <48> <0067> <56> <0075> <46> <0065> <54> <0073> <55> <0074> endbfchar\n";
  const std::string x = "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <41> <0078> endbfchar\n";
  std::string type3Widths;
  for (int code = 70; code <= 86; ++code) type3Widths += "100 ";
  return {
      {50,
       "<< /Type /Font /Subtype /Type0 /BaseFont /Lig /Encoding /Identity-H /DescendantFonts [51 0 R] "
       "/ToUnicode 52 0 R >>"},
      {51,
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Lig /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /DW 500 >>"},
      {52, StreamObject("", composite)},
      {60,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
       "/CharProcs << /g1 61 0 R >> /Encoding << /Type /Encoding /Differences [70 /g1 84 /g1 /g1 /g1 72 /g1] >> "
       "/FirstChar 70 /LastChar 86 /Widths [" +
           type3Widths + "] /Resources << >> /ToUnicode 62 0 R >>"},
      {61, StreamObject("", "100 0 0 0 100 100 d1 0 0 100 100 re f")},
      {62, StreamObject("", guest)},
      {70,
       "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /FontDescriptor 71 0 R "
       "/ToUnicode 72 0 R >>"},
      {71,
       "<< /Type /FontDescriptor /FontName /Arial /Flags 32 /Ascent 905 /Descent -212 /FontBBox [0 -212 1000 905] >>"},
      {72, StreamObject("", x)},
      {80,
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /one.os /a.sc /f_f "
       "/uni0041.alt /T_h /eight.oldstyle] >> >>"},
      {90, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"},
  };
}

std::string PlainTextPage(const std::string& content, const std::string& box = "/MediaBox [0 0 612 792]") {
  TObjects all = FontObjects();
  const TObjects more = PlainTextFonts();
  all.insert(all.end(), more.begin(), more.end());
  all.push_back({4, StreamObject("", content)});
  return OnePageDocument(
      box +
          " /Resources << /Font << /F1 10 0 R /F2 20 0 R /F3 30 0 R /F5 50 0 R /F6 60 0 R /F7 70 0 R "
          "/F8 80 0 R /F9 90 0 R >> >> /Contents 4 0 R",
      "", all);
}

// The page's plain text with LF line ends and no empty last line.
std::string PlainText(const std::string& file) {
  TPageRender r(file);
  EXPECT_TRUE(r.Loaded);
  r.Fonts.BuildRasterizers = true;
  r.Renderer.Destination = TPDFRenderer::rdText;
  r.Renderer.RenderPage();
  std::string text, out;
  r.Renderer.TextFunnel().GetPlainText(text);
  for (const char c : text)
    if (c != '\r') out.push_back(c);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// pdftotext -raw's text of the page in the same form (nullopt when it cannot be run).
std::optional<std::string> PdftotextPlain(const std::string& file) {
  if (!ToolAvailable("pdftotext")) return std::nullopt;
  TTempDir dir;
  WriteFileBytes(dir.File("page.pdf"), file);
  auto text = PdftotextRawText(dir.File("page.pdf"), 1);
  if (!text) return std::nullopt;
  std::string out;
  for (const char c : *text)
    if (c != '\f') out.push_back(c);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

// The plain text of pages whose fonts, gaps and lines other readers spell as pdftotext -raw does: each
// case is judged against pdftotext too, where it spells the text in Windows-1252.
TEST(PDFRendererTextCollect, PlainTextAsTheOtherReadersGiveIt) {
  struct TCase {
    const char* Name;
    std::string Content;
    std::string Expected;
    bool Judged;  // pdftotext gives the same (false: it keeps characters Windows-1252 lacks)
    std::string Box = "/MediaBox [0 0 612 792]";
  };
  const std::vector<TCase> cases = {
      {"a ligature and a fullwidth letter spelled out", "BT /F5 10 Tf 100 500 Td <0100007200730074010100420043> Tj ET",
       "firstABC", false},
      {"quotes in words stay as they are", "BT /F1 10 Tf 100 500 Td (import \"bufio\" and \\\"os\\\") Tj ET",
       "import \"bufio\" and \"os\"", true},
      {"a TAB is a blank", "BT /F5 10 Tf 100 500 Td <004100620102004300640065> Tj ET", "Ab Cde", true},
      {"a Type 3 font's ToUnicode map", "BT /F6 10 Tf 100 500 Td (HVFTU) Tj ET", "guest", true},
      {"a TrueType font's ToUnicode map", "BT /F7 10 Tf 100 500 Td (ABA) Tj ET", "xBx", true},
      {"glyph names with suffixes and ligature parts", "BT /F8 10 Tf 100 500 Td (ABCDEF) Tj ET", "1affATh8", true},
      // pdftotext breaks words more than 0.15 em apart.
      {"a TJ gap of 0.16 em is a blank", "BT /F1 10 Tf 100 500 Td [(ab) -160 (cd)] TJ ET", "ab cd", true},
      {"a TJ gap of 0.14 em is none", "BT /F1 10 Tf 100 500 Td [(ab) -140 (cd)] TJ ET", "abcd", true},
      {"a gap between shows", "BT /F1 10 Tf 100 500 Td (ab) Tj 12.72 0 Td (cd) Tj ET", "ab cd", true},
      {"character spacing wider than a word gap", "BT /F1 10 Tf 100 500 Td 1.6 Tc (ab) Tj 0 Tc (cd) Tj ET", "a b cd",
       true},
      {"character spacing within a word", "BT /F1 10 Tf 100 500 Td 1.4 Tc (ab) Tj 0 Tc (cd) Tj ET", "abcd", true},
      {"a narrower gap between shows", "BT /F1 10 Tf 100 500 Td (ab) Tj 12.42 0 Td (cd) Tj ET", "abcd", true},
      // A blank is a word break only by the gap it leaves.
      {"blanks narrowed by negative word spacing", "BT /F1 10 Tf 100 500 Td -2.2 Tw (st a nd ard) Tj ET", "standard",
       true},
      {"a blank widened by word spacing", "BT /F1 10 Tf 100 500 Td 3 Tw (ab cd) Tj ET", "ab cd", true},
      {"narrowed blanks that add up to a word gap", "BT /F1 10 Tf 100 500 Td -2 Tw (a  b) Tj ET", "a b", true},
      {"a blank narrowed by horizontal scaling", "BT /F1 10 Tf 100 500 Td 50 Tz -1 Tw (a b) Tj ET", "ab", true},
      {"a show that starts with a blank over the last glyph",
       "BT /F1 10 Tf 100 500 Td (ab) Tj ET BT /F1 10 Tf 108.4 500 Td ( cd) Tj ET", "abcd", true},
      {"a show that starts with a blank", "BT /F1 10 Tf 100 500 Td (ab) Tj ( cd) Tj ET", "ab cd", true},
      {"a lowered piece that touches the word along the line",
       "BT /F1 8 Tf 100 500 Td 0 -1.4 Td (*) Tj 3.112 1.4 Td (Maze) Tj ET", "*Maze", true},
      {"a lowered piece a word gap before the word", "BT /F1 8 Tf 100 500 Td 0 -1.4 Td (*) Tj 4.5 1.4 Td (Maze) Tj ET",
       "* Maze", true},
      {"a blank and a gap after it", "BT /F1 10 Tf 100 500 Td [(ab ) -400 (cd)] TJ ET", "ab cd", true},
      // Dot leaders: dots of one string, set apart by a TJ array or by character spacing.
      {"leader dots in the string", "BT /F1 10 Tf 100 500 Td (Chapter 1 ........ 5) Tj ET", "Chapter 1 ........ 5",
       true},
      {"leader dots set apart in a TJ array",
       "BT /F1 10 Tf 100 500 Td [(Chapter 1 ) (.) -300 (.) -300 (.) -300 (.) ( 5)] TJ ET", "Chapter 1 . . . . 5", true},
      {"leader dots spaced wider than a word gap",
       "BT /F1 10 Tf 100 500 Td (Chapter 1 ) Tj 2 Tc (......) Tj 0 Tc ( 5) Tj ET", "Chapter 1 . . . . . . 5", true},
      {"leader dots spaced within a word gap",
       "BT /F1 10 Tf 100 500 Td (Chapter 1 ) Tj 1.2 Tc (......) Tj 0 Tc ( 5) Tj ET", "Chapter 1 ...... 5", true},
      {"leader dots that touch the title",
       "BT /F1 10 Tf 100 500 Td (Chapter 1) Tj 2.5 Tc (.........) Tj 0 Tc (5) Tj ET", "Chapter 1. . . . . . . . . 5",
       true},
      {"leader dots of blanks narrowed by word spacing",
       "BT /F1 10 Tf 100 500 Td (Chapter 1) Tj 46 0 Td -2.2 Tw (. . . . .) Tj 0 Tw 30 0 Td (5) Tj ET",
       "Chapter 1 ..... 5", true},
      {"blocks of other fonts that touch", "BT /F1 10 Tf 100 500 Td (0.) Tj /F9 10 Tf (1) Tj /F1 10 Tf ( ab) Tj ET",
       "0.1 ab", true},
      {"a block of another font a little behind", "BT /F1 10 Tf 100 500 Td (0.) Tj /F9 10 Tf 7.34 0 Td (1) Tj ET",
       "0.1", true},
      {"a superscript and the line after it",
       "BT /F1 10 Tf 100 500 Td (ab) Tj /F1 7 Tf 3.6 Ts (1) Tj /F1 10 Tf 0 Ts (cd) Tj ET", "ab1\ncd", true},
      {"a lower superscript stays on the line",
       "BT /F1 10 Tf 100 500 Td (ab) Tj /F1 7 Tf 3 Ts (1) Tj /F1 10 Tf 0 Ts (cd) Tj ET", "ab1cd", true},
      {"a column after the other on shared baselines",
       "BT /F1 10 Tf 100 500 Td (left one) Tj 0 -12 Td (left two) Tj ET "
       "BT /F1 10 Tf 140 500 Td (right one) Tj 0 -12 Td (right two) Tj ET",
       "left one\nleft two\nright one\nright two", true},
      {"a line turned upright after the line it touches",
       "BT /F1 10 Tf 100 500 Td (Across) Tj 0 1 -1 0 132 505 Tm (Up) Tj ET", "Across\nUp", true},
      {"a line turned a little after the line it touches",
       "BT /F1 10 Tf 100 500 Td (Test 16) Tj 0.8 0.6 -0.6 0.8 134 500 Tm (Test 17) Tj ET", "Test 16\nTest 17", false},
      {"a line turned within a few degrees stays one",
       "BT /F1 10 Tf 100 500 Td (Test 16) Tj 0.996 0.087 -0.087 0.996 135 500 Tm (Test 17) Tj ET", "Test 16 Test 17",
       false},
      // pdftotext starts a line after the dot; mutool keeps the line, as the page shows it.
      {"a glyph whose spacing takes it back stays on its line",
       "BT /F1 10 Tf 100 500 Td (signi) Tj -3.5 Tc (.) Tj 0 Tc (ficant) Tj ET", "signi.ficant", false},
      {"a line that goes back far starts a new one", "BT /F1 10 Tf 100 500 Td (abc) Tj -20 0 Td (de) Tj ET", "abc\nde",
       true},
      {"text off the page is left out",
       "BT /F1 10 Tf 20 700 Td (inside) Tj ET BT /F1 10 Tf 20 900 Td (above) Tj ET "
       "BT /F1 10 Tf -100 300 Td (left) Tj ET BT /F1 10 Tf 100 -30 Td (below) Tj ET",
       "inside", true},
      {"text outside the crop box is left out",
       "BT /F1 10 Tf 120 700 Td (shown) Tj ET BT /F1 10 Tf 20 100 Td (cut) Tj ET", "shown", false,
       "/MediaBox [0 0 612 792] /CropBox [100 200 500 750]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = PlainTextPage(c.Content, c.Box);
    EXPECT_EQ(PlainText(file), c.Expected);
    if (!c.Judged) continue;
    if (const auto reader = PdftotextPlain(file)) EXPECT_EQ(*reader, c.Expected) << "pdftotext";
  }
}

// A marked-content sequence with an ActualText gives that text where it shows its glyphs, as pdftotext
// reads it: written inline, in PDFDocEncoding or UTF-16; an empty one, and one of TABs, give nothing (the
// gap gives the blank); a sequence inside it
// ends nothing; one without the entry, and one named in the Properties resources, give their glyphs'
// text. On an encrypted copy too.
TEST(PDFRendererTextCollect, ActualTextStandsForWhatItMarks) {
  const std::string content =
      "BT /F1 10 Tf 100 500 Td (What is my ) Tj /Span << /ActualText (food) >> BDC (color) Tj EMC (?) Tj ET\n"
      "BT /F1 10 Tf 100 480 Td /Span << /ActualText <FEFF0062006C00750065> >> BDC (gr) Tj /Inner BMC (ey) Tj EMC "
      "[(is) -200 (h)] TJ EMC ( cat) Tj ET\n"
      "BT /F1 10 Tf 100 460 Td (ab) Tj /Span << /ActualText () >> BDC (-) Tj EMC (cd) Tj "
      "/Span << /ActualText <FEFF00090009> >> BDC ( ) Tj EMC (ef) Tj ET\n"
      "BT /F1 10 Tf 100 440 Td /Span << /Alt (x) >> BDC (plain) Tj EMC /Span /P1 BDC ( named) Tj EMC ET";
  TObjects objects = FontObjects();
  objects.push_back({4, StreamObject("", content)});
  objects.push_back({40, "<< /ActualText (hidden) >>"});
  const std::string file = OnePageDocument(
      "/MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R >> /Properties << /P1 40 0 R >> >> /Contents 4 0 R",
      "", objects);
  const std::string expected = "What is my food?\nblue cat\nab cd ef\nplain named";
  EXPECT_EQ(PlainText(file), expected);
  if (const auto reader = PdftotextPlain(file)) {
    // pdftotext writes the TABs as they are: each run of blanks and TABs counts as one blank.
    std::string spaced;
    for (const char c : *reader) {
      const char blank = c == '\t' ? ' ' : c;
      if (blank != ' ' || spaced.empty() || spaced.back() != ' ') spaced.push_back(blank);
    }
    EXPECT_EQ(spaced, expected) << "pdftotext";
  }

  // A sequence that a form leaves open ends with the form, one the page leaves open with the page: the
  // page's text after the form and the annotation's show.
  TObjects formObjects = FontObjects();
  formObjects.push_back({4, StreamObject("",
                                         "/Fm Do BT /F1 10 Tf 100 400 Td (after) Tj ET "
                                         "/Span << /ActualText (Open) >> BDC BT /F1 10 Tf 100 380 Td (x) Tj ET")});
  formObjects.push_back({42,
                         "<< /Type /Annot /Subtype /FreeText /Rect [100 300 300 340] /Contents (Note) "
                         "/DA (/Helv 12 Tf 0 g) >>"});
  formObjects.push_back(
      {41, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 10 0 R >> >>",
                        "/Span << /ActualText (Inside) >> BDC BT /F1 10 Tf 100 420 Td (abc) Tj ET")});
  EXPECT_EQ(PlainText(OnePageDocument("/MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R >> /XObject << /Fm "
                                      "41 0 R >> >> /Contents 4 0 R /Annots [42 0 R]",
                                      "", formObjects)),
            "Inside\nafter\nOpen\nNote");

  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  EXPECT_EQ(EncryptedCopyText(file), "What is my food?\r\nblue cat\r\nab cd ef\r\nplain named\r\n");
}

// A CID TrueType font without ToUnicode: each glyph's text is found back through the program's own cmap,
// through the CIDToGIDMap where there is one; a glyph the cmap does not reach gives nothing.
TEST(PDFRendererTextCollect, CIDTrueTypeTextFromTheProgramsCmap) {
  const std::string program = ReadFileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  if (program.empty()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  TPDFTrueTypeParser parser;
  ASSERT_TRUE(parser.LoadFromString(program));
  const TPDFTTEncodingRecord unicode = parser.GetEncodingRecord(parser.FindEncoding(3, 1));
  std::vector<bool> reached(static_cast<size_t>(parser.GlyphCount()), false);
  auto glyph = [&](char16_t c) {
    for (size_t i = 0; i < unicode.Codes.size(); ++i)
      if (unicode.Codes[i] == c) return static_cast<int>(unicode.GlyphIDs[i]);
    return 0;
  };
  for (const uint16_t g : unicode.GlyphIDs)
    if (g < reached.size()) reached[g] = true;
  int unreached = 1;
  while (unreached < parser.GlyphCount() && reached[static_cast<size_t>(unreached)]) ++unreached;
  ASSERT_LT(unreached, parser.GlyphCount());
  auto hex = [](int value) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", value);
    return std::string(digits);
  };
  std::string map(6, '\0');
  for (const auto& [cid, c] : {std::pair{1, u'O'}, std::pair{2, u'k'}}) {
    map[2 * cid] = static_cast<char>(glyph(c) >> 8);
    map[2 * cid + 1] = static_cast<char>(glyph(c) & 0xFF);
  }
  struct TCase {
    const char* Name;
    std::string Map, Codes, Expected;
  };
  const TCase cases[] = {
      {"identity", "", hex(glyph('H')) + hex(glyph('i')), "Hi"},
      {"through the CIDToGIDMap", map, "00010002", "Ok"},
      {"a glyph the cmap does not reach", "", hex(glyph('H')) + hex(unreached) + hex(glyph('i')), "Hi"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TObjects objects = {
        {10,
         "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSansMono /Encoding /Identity-H /DescendantFonts [11 0 R] >>"},
        {11, std::string("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSansMono /CIDSystemInfo << /Registry "
                         "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 12 0 R /DW 602 ") +
                 (c.Map.empty() ? "" : "/CIDToGIDMap 14 0 R ") + ">>"},
        {12,
         "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 1028] /ItalicAngle 0 "
         "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 13 0 R >>"},
        {13, StreamObject("/Length1 " + std::to_string(program.size()), program)},
        {14, StreamObject("", c.Map)},
        {4, StreamObject("", "BT /F1 10 Tf 100 500 Td <" + c.Codes + "> Tj ET")},
    };
    const std::string file =
        OnePageDocument("/MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R", "", objects);
    // (The installed pdftotext gives the glyph numbers of these pages as characters, mutool U+FFFD.)
    EXPECT_EQ(PlainText(file), c.Expected);
  }
}
