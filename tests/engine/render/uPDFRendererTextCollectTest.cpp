// Text collection of the renderer (destination 5) and the page tree's page text: pieces, their positions
// in points from the lower-left corner of the displayed page, and the funnel's outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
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

std::string StreamBody(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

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
      {22, StreamBody("", cmap)},
      {30,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
       "/CharProcs << /a 31 0 R >> /Encoding << /Type /Encoding /Differences [65 /A /B] >> /FirstChar 65 "
       "/LastChar 66 /Widths [100 100] /Resources << >> >>"},
      {31, StreamBody("", "100 0 0 0 100 100 d1 0 0 100 100 re f")},
  };
}

std::string TextPage(const std::string& content, const std::string& box = "/MediaBox [0 0 612 792]",
                     const TObjects& more = {}) {
  TObjects all = FontObjects();
  all.insert(all.end(), more.begin(), more.end());
  all.push_back({4, StreamBody("", content)});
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
  const std::string noFonts =
      OnePageDocument("/MediaBox [0 0 612 792] /Contents 4 0 R", "", {{4, StreamBody("", "BT /F1 10 Tf (abc) Tj ET")}});
  EXPECT_TRUE(Collected(noFonts).empty());
}

// Text inside forms and annotation appearances is collected; the fill colour and the output size come
// with every piece, and an image is neither decoded nor in the way.
TEST(PDFRendererTextCollect, FormsAppearancesColourAndSize) {
  const TObjects more = {
      {5, StreamBody("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 10 20]",
                     "BT /F1 10 Tf 0 0 Td (Inside) Tj ET")},
      {6, StreamBody("/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceRGB "
                     "/BitsPerComponent 8 /Filter /FlateDecode",
                     "not flate")},
      {7, "<< /Type /Annot /Subtype /FreeText /Rect [300 300 400 320] /AP << /N 8 0 R >> >>"},
      {8, StreamBody("/BBox [0 0 100 20] /Resources << /Font << /F1 10 0 R >> >>", "BT /F1 8 Tf 2 5 Td (Note) Tj ET")},
  };
  const std::string file = OnePageDocument(
      "/MediaBox [0 0 612 792] /Annots [7 0 R] /Resources << /Font << /F1 10 0 R >> /XObject << /Fm 5 0 R /Im 6 0 R "
      ">> >> /Contents 4 0 R",
      "", [&] {
        TObjects all = FontObjects();
        all.insert(all.end(), more.begin(), more.end());
        all.push_back({4, StreamBody("", "/Im Do 1 0 0 rg /Fm Do 0 0 1 rg BT /F1 12 Tf 3 0 0 3 50 50 Tm (Big) Tj ET")});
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
  EXPECT_EQ(text, "Hello (World)\r\n\\\"Next\\\"\r\n");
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
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), file);
  ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "u o 256", dir.File("encrypted.pdf")));
  TPDFDocument encrypted;
  ASSERT_TRUE(encrypted.LoadFromString(ReadFileBytes(dir.File("encrypted.pdf"))));
  encrypted.SetPassword("u");
  ASSERT_TRUE(encrypted.PasswordAccepted());
  TPDFPageRendering encryptedRendering(encrypted);
  std::string deciphered;
  encryptedRendering.GetPageText(0, nullptr, deciphered);
  EXPECT_EQ(deciphered, "Hello (World)\r\n\\\"Next\\\"\r\n");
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
