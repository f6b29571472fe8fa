// The quick page preview: pixels of its JPEG (decoded, with room for the JPEG's error) for the mapping of
// page points, fills and their colours, text sizes and advances, images the engine placed; the bounds of
// sizes, widths arrays and content that other readers would meet only in damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/images/uPDFImage.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFPNG.h"
#include "engine/render/uPDFPreview.h"
#include "platform/pfBitmap.h"
#include "platform/pfCanvas.h"
#include "platform/pfClasses.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The preview's JPEG at quality 100, decoded.
TBitmap PreviewPixels(TPDFPreview& preview, const std::string& content, int32_t width, int32_t height,
                      double pageWidth = 612, double pageHeight = 792) {
  std::string jpeg;
  preview.SetJPEGQuality(100);
  preview.RenderToJPEG(width, height, jpeg, content, pageHeight, pageWidth);
  TBitmap bitmap;
  EXPECT_TRUE(DecodeJPEGBytes(jpeg, bitmap));
  EXPECT_EQ(bitmap.Width(), width);
  EXPECT_EQ(bitmap.Height(), height);
  return bitmap;
}

TBitmap PreviewPixels(const std::string& content, int32_t width, int32_t height, double pageWidth = 612,
                      double pageHeight = 792) {
  TPDFPreview preview(nullptr, {});
  return PreviewPixels(preview, content, width, height, pageWidth, pageHeight);
}

// The mean of the three channels of a pixel.
int Gray(const TBitmap& b, int32_t x, int32_t y) {
  const TColor c = b.GetPixelColor(x, y);
  return (TColorRed(c) + TColorGreen(c) + TColorBlue(c)) / 3;
}

bool Near(TColor a, TColor b, int tolerance = 24) {
  return std::abs(TColorRed(a) - TColorRed(b)) <= tolerance && std::abs(TColorGreen(a) - TColorGreen(b)) <= tolerance &&
         std::abs(TColorBlue(a) - TColorBlue(b)) <= tolerance;
}

// The box of the pixels darker than mid-grey: left, top, right, bottom (inclusive); nothing when none.
struct TBox {
  int32_t Left, Top, Right, Bottom;
};
std::optional<TBox> DarkBox(const TBitmap& b, int32_t threshold = 128) {
  std::optional<TBox> box;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (Gray(b, x, y) >= threshold) continue;
      if (!box) box = TBox{x, y, x, y};
      box->Left = std::min(box->Left, x);
      box->Right = std::max(box->Right, x);
      box->Top = std::min(box->Top, y);
      box->Bottom = std::max(box->Bottom, y);
    }
  return box;
}

// A page whose resources hold the fonts and images the tests name, loaded.
struct TPreviewPage {
  explicit TPreviewPage(const std::string& fonts) {
    Loaded = Document.LoadFromString(
        OnePageDocument("/MediaBox [0 0 612 792] /Resources << /Font << " + fonts + " >> >> /Contents 4 0 R", "",
                        {{4, "<< /Length 0 >>\nstream\n\nendstream"},
                         {5, "[600 700]"},
                         {6, "650"},
                         {7, "<< /Type /Font /FirstChar 72 /LastChar 72 /Widths [1000] >>"}}));
    EXPECT_TRUE(Loaded);
  }
  TPDFDictionary* Resources() { return Document.PageTree()->GetPageResources(); }
  TPDFDocument Document;
  bool Loaded = false;
};

}  // namespace

TEST(PDFPreview, EmptyContentGivesTheJPEGOfAWhiteBitmapOfTheSize) {
  struct TCase {
    const char* Name;
    std::string Content;
    int32_t Width, Height;
  };
  const std::vector<TCase> cases = {
      {"nothing", "", 306, 396},
      {"one pixel", "", 1, 1},
      {"blanks and comments", " \r\n\t% a comment\n%another", 17, 5},
      {"operators without paint", "10 10 m 20 20 l 1 0 0 rg 0 0 1 RG BT /F1 12 Tf 5 5 Td ET", 40, 30},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBitmap b = PreviewPixels(c.Content, c.Width, c.Height);
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) ASSERT_GE(Gray(b, x, y), 250) << x << "," << y;
  }
}

TEST(PDFPreview, PagePointsGoToTheirPixels) {
  // 612 x 792 on 306 x 396: (100, 100) is the pixel (50, 346).
  TPDFPreview preview(nullptr, {});
  TBitmap exact;
  preview.RenderToBitmap(306, 396, exact, "100 100 m 140 100 l S", 792, 612);
  EXPECT_EQ(exact.GetPixelColor(50, 346), 0u);
  const std::optional<TBox> box = DarkBox(exact);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->Left, 50);
  EXPECT_EQ(box->Top, 346);
  EXPECT_EQ(box->Bottom, 346);  // one pixel wide, as GDI's pen
  EXPECT_EQ(box->Right, 70);
  // In the JPEG, in the pen's colour.
  const TBitmap b = PreviewPixels(preview, "1 0 0 RG 100 100 m 140 100 l S", 306, 396);
  for (const int32_t x : {50, 58, 66}) {
    const TColor c = b.GetPixelColor(x, 346);
    EXPECT_GT(TColorRed(c), TColorGreen(c) + 60) << x;
    EXPECT_GT(TColorRed(c), TColorBlue(c) + 60) << x;
  }
  EXPECT_GE(Gray(b, 45, 346), 230);
  EXPECT_GE(Gray(b, 60, 342), 230);
  EXPECT_GE(Gray(b, 60, 350), 230);
  // A page of another size scales each direction on its own: (50, 100) of 200 x 400 on 100 x 100.
  TBitmap other;
  preview.RenderToBitmap(100, 100, other, "50 100 m 54 100 l S", 400, 200);
  ASSERT_TRUE(DarkBox(other).has_value());
  EXPECT_EQ(DarkBox(other)->Left, 25);
  EXPECT_EQ(DarkBox(other)->Top, 75);
}

TEST(PDFPreview, FillsFollowTheFillColourAndTheRule) {
  struct TCase {
    const char* Name;
    std::string Content;
    TColor Inside;  // at the middle of the rectangle 100 100 200 200 (pixels 100..299 on a 612 x 792 bitmap)
    TColor Hole;    // at the middle of the inner rectangle 170 170 60 60, when there is one
  };
  const std::string outer = "100 100 200 200 re ";
  const std::string both = "100 100 200 200 re 170 170 60 60 re ";
  const std::vector<TCase> cases = {
      {"black fill leaves it unfilled", "0 0 0 rg " + outer + "f", 0xFFFFFF, 0xFFFFFF},
      {"mid-grey fills it grey", "0.5 0.5 0.5 rg " + outer + "f", 0x808080, 0x808080},
      {"the initial fill colour is silver", outer + "f", 0xC0C0C0, 0xC0C0C0},
      {"F fills as f", "1 0 0 rg " + outer + "F", 0x0000FF, 0x0000FF},
      {"winding fills the inner part", "0 0 1 rg " + both + "f", 0xFF0000, 0xFF0000},
      {"even-odd leaves a hole", "0 0 1 rg " + both + "f*", 0xFF0000, 0xFFFFFF},
      {"B fills even in black", "0 0 0 rg " + outer + "B", 0x000000, 0x000000},
      {"b* closes and leaves a hole", "0 1 0 rg " + both + "b*", 0x00FF00, 0xFFFFFF},
      {"S strokes only the outline", "0 0 1 rg " + outer + "S", 0xFFFFFF, 0xFFFFFF},
      {"a colour over 1 is full", "2 -1 0 rg " + outer + "f", 0x0000FF, 0x0000FF},
      {"K is no fill colour", "0.5 0.5 0.5 rg 0 0 0 0.1 K " + outer + "f", 0x808080, 0x808080},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBitmap b = PreviewPixels(c.Content, 612, 792);
    EXPECT_TRUE(Near(b.GetPixelColor(130, 792 - 130), c.Inside)) << std::hex << b.GetPixelColor(130, 662);
    EXPECT_TRUE(Near(b.GetPixelColor(200, 792 - 200), c.Hole)) << std::hex << b.GetPixelColor(200, 592);
    EXPECT_GE(Gray(b, 90, 792 - 130), 240);  // outside
  }
}

TEST(PDFPreview, CanvasFontSizeFollowsTheFontSizeTextScaleAndBitmapScale) {
  struct TCase {
    double FontSize, TextScale, ScaleX;
    int32_t Expected;
  };
  const std::vector<TCase> cases = {
      {12, 1, 0.5, 3},    // 4.5 rounds to 4, minus 1
      {12, 1, 1, 8},      // 9 - 1
      {100, 1, 0.5, 37},  // 37.5 rounds to 38 (halves to even), minus 1
      {10, 2, 1, 14},     // the text scale of a Tm counts
      {1, 1, 0.1, 1},     // at least 1
      {-50, 1, 1, 1},     // a negative size too
      {1e300, 1e300, 1, 65535},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TPDFPreview::CanvasFontSize(c.FontSize, c.TextScale, c.ScaleX), c.Expected)
        << c.FontSize << " " << c.TextScale << " " << c.ScaleX;
}

TEST(PDFPreview, TextIsDrawnAtItsCanvasSizeAboveThePoint) {
  // "H" of Liberation Sans is 0.688 em high, its baseline 0.905 em below the top the text is placed at,
  // which is the canvas font size above the point; the em is the canvas font size * 4 / 3 pixels.
  struct TCase {
    int32_t Width;
    double FontSize;
  };
  for (const TCase& c : std::vector<TCase>{{612, 100}, {306, 100}, {612, 40}}) {
    SCOPED_TRACE(c.Width);
    const double scale = c.Width / 612.0;
    const int32_t size = TPDFPreview::CanvasFontSize(c.FontSize, 1, scale);
    const double em = size * 4.0 / 3.0;
    const TBitmap b = PreviewPixels("0 0 0 rg BT /F1 " + std::to_string(c.FontSize) + " Tf 100 400 Td (H) Tj ET",
                                    c.Width, static_cast<int32_t>(792 * scale));
    const std::optional<TBox> box = DarkBox(b);
    ASSERT_TRUE(box.has_value());
    const double top = static_cast<int32_t>(792 * scale) - std::nearbyint(400 * scale) - size;
    EXPECT_NEAR(box->Bottom - box->Top + 1, 0.688 * em, 2.0);
    EXPECT_NEAR(box->Bottom + 1, top + 0.905 * em, 2.0);
    EXPECT_NEAR(box->Left, 100 * scale, 0.12 * em);
  }
}

TEST(PDFPreview, TextColourIsTheFillColour) {
  const TBitmap b = PreviewPixels("1 0 0 rg BT /F1 200 Tf 100 400 Td (I) Tj ET", 612, 792);
  const std::optional<TBox> box = DarkBox(b, 200);
  ASSERT_TRUE(box.has_value());
  EXPECT_TRUE(Near(b.GetPixelColor((box->Left + box->Right) / 2, (box->Top + box->Bottom) / 2), 0x0000FF, 48));
}

TEST(PDFPreview, ShownTextAdvancesByTheFontWidths) {
  TPreviewPage page("/F1 7 0 R");
  TPDFPreview preview(page.Resources(), {});
  auto draw = [&](const std::string& text) {
    TBitmap b;
    preview.RenderToBitmap(612, 792, b, "0 0 0 rg BT /F1 100 Tf " + text + " ET", 792, 612);
    return b.Pixels();
  };
  // H is 1000 units wide in the font: the second Tj starts 100 points on.
  const std::string twice = draw("1 0 0 1 100 400 Tm (H) Tj (H) Tj");
  EXPECT_EQ(twice, draw("1 0 0 1 100 400 Tm (H) Tj 1 0 0 1 200 400 Tm (H) Tj"));
  EXPECT_NE(twice, draw("1 0 0 1 100 400 Tm (H) Tj 1 0 0 1 100 400 Tm (H) Tj"));
  // A TJ array advances by its strings and numbers: the Tj after it starts at 100 + 100 - 50 = 150.
  EXPECT_EQ(draw("1 0 0 1 100 400 Tm [(H) 500] TJ (H) Tj"),
            draw("1 0 0 1 100 400 Tm (H) Tj 1 0 0 1 150 400 Tm (H) Tj"));
  // ' and the double quote go to the next line by the leading.
  EXPECT_EQ(draw("1 0 0 1 100 400 Tm 120 TL (H) Tj (H) '"),
            draw("1 0 0 1 100 400 Tm (H) Tj 1 0 0 1 100 280 Tm (H) Tj"));
  EXPECT_EQ(draw("100 400 TD (H) Tj 0 -120 Td (H) Tj"), draw("100 400 Td (H) Tj 0 -120 Td (H) Tj"));
  // A Tm that turns or skews keeps the text scale but moves the text; one that scales sets it.
  EXPECT_EQ(draw("0 1 -1 0 100 400 Tm (H) Tj"), draw("1 0 0 1 100 400 Tm (H) Tj"));
  EXPECT_NE(draw("2 0 0 2 100 400 Tm (H) Tj"), draw("1 0 0 1 100 400 Tm (H) Tj"));
  EXPECT_EQ(draw("0.5 0 0 0.5 0 0 Tm 200 800 Td /F1 200 Tf (H) Tj"), draw("1 0 0 1 100 400 Tm (H) Tj"));
  // Hex strings show as literal ones, also without a blank before the operator.
  EXPECT_EQ(draw("1 0 0 1 100 400 Tm <48>Tj<48 4>Tj"), draw("1 0 0 1 100 400 Tm (H) Tj (H@) Tj"));
  // A font the resources lack has widths of 0: the second H lands on the first.
  EXPECT_EQ(draw("/F9 100 Tf 1 0 0 1 100 400 Tm (H) Tj (H) Tj"), draw("1 0 0 1 100 400 Tm (H) Tj"));
}

TEST(PDFPreview, FontWidthsAreReadForByteCodesOnly) {
  struct TCase {
    const char* Name;
    std::string Font;
    std::vector<std::pair<int, double>> Widths;  // code, width
  };
  const std::vector<TCase> cases = {
      {"a range", "<< /FirstChar 65 /LastChar 67 /Widths [500 600 700] >>", {{64, 0}, {65, 500}, {67, 700}, {68, 0}}},
      {"LastChar beyond a byte",
       "<< /FirstChar 254 /LastChar 2147483647 /Widths [1 2 3 4] >>",
       {{253, 0}, {254, 1}, {255, 2}}},
      {"FirstChar below 0", "<< /FirstChar -2 /LastChar 3 /Widths [9 8 7 6 5 4] >>", {{0, 7}, {1, 6}, {3, 4}}},
      {"Widths shorter than the range", "<< /FirstChar 10 /LastChar 200 /Widths [1] >>", {{10, 1}, {11, 0}}},
      {"entries that are no numbers, and references",
       "<< /FirstChar 0 /LastChar 3 /Widths [(a) 6 0 R /N 4] >>",
       {{0, 0}, {1, 650}, {2, 0}, {3, 4}}},
      {"an indirect Widths array", "<< /FirstChar 32 /LastChar 33 /Widths 5 0 R >>", {{32, 600}, {33, 700}}},
      {"LastChar below FirstChar", "<< /FirstChar 70 /LastChar 60 /Widths [1 2 3] >>", {{60, 0}, {70, 0}}},
      {"no LastChar", "<< /FirstChar 0 /Widths [1 2 3] >>", {{0, 0}, {1, 0}}},
      {"no FirstChar", "<< /LastChar 2 /Widths [1 2 3] >>", {{0, 0}, {2, 0}}},
      {"no Widths", "<< /FirstChar 0 /LastChar 255 >>", {{0, 0}, {255, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPreviewPage page("/F1 " + c.Font);
    TPDFPreview preview(page.Resources(), {});
    const std::array<double, 256>& w = preview.FontWidths("F1");
    for (const auto& [code, width] : c.Widths) EXPECT_EQ(w[static_cast<size_t>(code)], width) << code;
  }
  TPreviewPage page("");
  TPDFPreview preview(page.Resources(), {});
  EXPECT_EQ(preview.FontWidths("F1")[65], 0);
}

TEST(PDFPreview, SizesOutOfBoundsAreRefused) {
  struct TCase {
    int32_t Width, Height;
  };
  for (const TCase& c : std::vector<TCase>{{0, 10},
                                           {10, 0},
                                           {-1, 10},
                                           {10, -2147483647 - 1},
                                           {kMaxCanvasSide + 1, 1},
                                           {1, kMaxCanvasSide + 1},
                                           {20000, 20000}}) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    TPDFPreview preview(nullptr, {});
    std::string data = "old";
    EXPECT_THROW(preview.RenderToJPEG(c.Width, c.Height, data, "1 0 0 rg 0 0 10 10 re f", 792, 612), EPreviewError);
    EXPECT_TRUE(data.empty());
  }
  // A side of the canvas's limit is drawn.
  TPDFPreview preview(nullptr, {});
  std::string data;
  preview.RenderToJPEG(kMaxCanvasSide, 2, data, "0.5 g", 792, 612);
  EXPECT_FALSE(data.empty());
}

TEST(PDFPreview, DamagedContentIsDrawnAsFarAsItReads) {
  struct TCase {
    const char* Name;
    std::string Content;
  };
  const std::vector<TCase> cases = {
      {"an array the end cuts off", "BT /F1 12 Tf 10 10 Td [(abc) 120 (de"},
      {"an array of numbers only", "[1 2 3 4 5"},
      {"a string the end cuts off", "BT (abc\\"},
      {"a hex string without its end", "BT <414"},
      {"an inline image without EI", "BI /W 4 /H 4 ID \x01\x02 m l S"},
      {"operators without operands", "m l c re S f B cm Do Tf Tm Td TD T* ' \" Tj TJ"},
      {"numbers beyond every range",
       "1e400 99999999999999999999999999 -999999999999999999999 m 1e308 1e308 l S "
       "99999999999 0 0 99999999999 -9e99 9e99 cm /Im0 Do "
       "BT /F1 1e300 Tf 0 0 0 0 1e300 1e300 Tm (a) Tj ET"},
      {"a nesting of parentheses", std::string(10000, '(') + "x"},
      {"stray delimiters", ") ) > >> << ] ] [ ] % \r"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFPreview preview(nullptr, {});
    std::string data;
    EXPECT_NO_THROW(preview.RenderToJPEG(64, 64, data, c.Content, 792, 612));
    EXPECT_FALSE(data.empty());
  }
  // A page side that is no positive number draws one pixel to the point.
  for (const double side : {0.0, -612.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    TPDFPreview preview(nullptr, {});
    TBitmap b;
    preview.RenderToBitmap(100, 100, b, "10 10 m 12 10 l S", side, side);
    ASSERT_TRUE(DarkBox(b).has_value()) << side;
    EXPECT_EQ(DarkBox(b)->Left, 10);
    EXPECT_EQ(DarkBox(b)->Top, 90);
  }
}

TEST(PDFPreview, InlineImagesAreSkipped) {
  // What lies between BI and EI is never read as operators.
  const TBitmap b = PreviewPixels("0 0 1 rg BI /W 2 /H 2 ID 0 0 612 792 re f EI 100 100 10 10 re f", 612, 792);
  EXPECT_GE(Gray(b, 300, 300), 240);
  EXPECT_TRUE(Near(b.GetPixelColor(105, 792 - 105), 0xFF0000));
}

TEST(PDFPreview, ContentIsReadInOnePass) {
  // Some megabytes of tokens, strings, comments and an open array: read from a moving position, each
  // byte once (reading by removing from the front would move the rest once a token).
  std::string content;
  for (int i = 0; i < 200000; ++i) content += "12 (ab\\)c) %c\n0.5 ";
  content += "[";
  for (int i = 0; i < 200000; ++i) content += "1 (x) ";
  ASSERT_GT(content.size(), size_t{4} << 20);
  TPDFPreview preview(nullptr, {});
  std::string data;
  const double start = ThreadCpuSeconds();
  preview.RenderToJPEG(32, 32, data, content, 792, 612);
  // Took 0.88 s of CPU under the sanitizers on a busy machine: 23x headroom.
  EXPECT_CPU_WITHIN(start, 20.0);
  EXPECT_FALSE(data.empty());
}

TEST(PDFPreview, ImagesWithKeptDataAreDrawnUprightIntoTheirRectangle) {
  // A 2 x 2 image: the top row red, the bottom row blue.
  TBitmap source;
  source.SetSize(2, 2);
  source.SetPixelColor(0, 0, 0x0000FF);
  source.SetPixelColor(1, 0, 0x0000FF);
  source.SetPixelColor(0, 1, 0xFF0000);
  source.SetPixelColor(1, 1, 0xFF0000);
  TPDFDocument document;
  document.SetNeedImagePreview(true);
  TMemoryStream bmp(source.SaveToBMP());
  TPDFImage* kept = document.AddImage(bmp, 1, 0);
  ASSERT_NE(kept, nullptr);
  TMemoryStream jpegFile;
  {
    TPDFJPEGImage jpeg;
    jpeg.CompressionQuality = 100;
    TBitmap green;
    green.SetSize(16, 16);
    green.Fill(0x00FF00);
    jpeg.Assign(green);
    jpeg.SaveToStream(jpegFile);
  }
  jpegFile.Seek(0, TSeekOrigin::soBeginning);
  TPDFImage* jpegImage = document.AddImage(jpegFile, 1, 0);
  ASSERT_NE(jpegImage, nullptr);
  // A PNG file: drawn from the samples its image was built of.
  TMemoryStream pngFile;
  {
    TBitmap yellow;
    yellow.SetSize(8, 8);
    yellow.Fill(0x00FFFF);
    ASSERT_TRUE(TPNGWriter(yellow).SaveToStream(pngFile));
  }
  pngFile.Seek(0, TSeekOrigin::soBeginning);
  TPDFImage* pngImage = document.AddImage(pngFile, 1, 0);
  ASSERT_NE(pngImage, nullptr);
  ASSERT_EQ(pngImage->ImageType, 4);
  document.SetNeedImagePreview(false);
  TMemoryStream again(source.SaveToBMP());
  TPDFImage* notKept = document.AddImage(again, 1, 0);
  ASSERT_NE(notKept, nullptr);
  ASSERT_TRUE(notKept->StoredData.empty());

  TPDFPreview preview(nullptr, {kept, jpegImage, notKept, pngImage});
  const std::string content = "q 200 0 0 100 100 500 cm /" + kept->ResourceName + " Do Q q 100 0 0 100 400 100 cm /" +
                              jpegImage->ResourceName + " Do Q q 100 0 0 100 100 100 cm /" + notKept->ResourceName +
                              " Do Q q 6 0 0 6 500 700 cm /" + jpegImage->ResourceName +
                              " Do Q q 50 0 0 50 400 300 cm /" + pngImage->ResourceName + " Do Q /Missing Do";
  const TBitmap b = PreviewPixels(preview, content, 612, 792);
  EXPECT_TRUE(Near(b.GetPixelColor(200, 792 - 580), 0x0000FF)) << "the top half red";
  EXPECT_TRUE(Near(b.GetPixelColor(200, 792 - 520), 0xFF0000)) << "the bottom half blue";
  EXPECT_GE(Gray(b, 90, 792 - 550), 240);
  EXPECT_GE(Gray(b, 310, 792 - 550), 240);
  EXPECT_TRUE(Near(b.GetPixelColor(450, 792 - 150), 0x00FF00));
  EXPECT_TRUE(Near(b.GetPixelColor(503, 792 - 703), 0x00FF00))
      << "decoded at half its size for a rectangle of 6 x 6 pixels";
  EXPECT_GE(Gray(b, 150, 792 - 150), 240) << "an image without kept data is not drawn";
  EXPECT_TRUE(Near(b.GetPixelColor(425, 792 - 325), 0x00FFFF)) << "the PNG image";
  EXPECT_GE(Gray(b, 460, 792 - 325), 240);
}

TEST(PDFPreview, ManyDoOperatorsAmongManyImagesCostLittleEach) {
  // Kept JPEG data of some megabytes whose header never ends (its reader goes through all of it), placed
  // by a hundred thousand Do operators among thousands of images of other names of the same length: the
  // header is read and the data looked at once, not at every Do, and each Do finds the images of its
  // name without going through the whole list.
  TPDFDocument document;
  std::vector<std::unique_ptr<TPDFImage>> owned;
  std::vector<const TPDFImage*> images;
  for (int i = 1; i <= 5000; ++i) {
    owned.push_back(std::make_unique<TPDFImage>(document.Structure(), "Im" + std::to_string(100000 + i)));
    images.push_back(owned.back().get());
  }
  owned.push_back(std::make_unique<TPDFImage>(document.Structure(), "Im100000"));
  TPDFImage& damaged = *owned.back();
  damaged.ImageType = 1;
  damaged.StoredData = std::string("\xFF\xD8", 2) + std::string(size_t{4} << 20, '\0');
  images.push_back(&damaged);
  std::string content = "20 0 0 20 100 100 cm";
  for (int i = 0; i < 100000; ++i) content += " /Im100000 Do";
  TPDFPreview preview(nullptr, images);
  TBitmap b;
  const double start = ThreadCpuSeconds();
  preview.RenderToBitmap(612, 792, b, content, 792, 612);
  // Took 0.22 s of CPU under the sanitizers on a busy machine: 92x headroom.
  EXPECT_CPU_WITHIN(start, 20.0);
  EXPECT_FALSE(DarkBox(b, 250).has_value());
}

TEST(PDFPreview, DamagedKeptImageDataIsNotDrawn) {
  TPDFDocument document;
  document.SetNeedImagePreview(true);
  TBitmap source;
  source.SetSize(4, 4);
  source.Fill(0x0000FF);
  TMemoryStream bmp(source.SaveToBMP());
  TPDFImage* image = document.AddImage(bmp, 1, 0);
  ASSERT_NE(image, nullptr);
  const std::string good = image->StoredData;
  std::string huge = good;
  huge.replace(18, 8, std::string("\xFF\xFF\x00\x00\xFF\xFF\x00\x00", 8));  // 65535 x 65535 claimed
  struct TCase {
    const char* Name;
    std::string Data;
    uint8_t Type;
  };
  const std::vector<TCase> cases = {
      {"a header that claims billions of pixels", huge, 2},
      {"a header cut short", good.substr(0, 20), 2},
      {"rows cut short", good.substr(0, good.size() - 20), 2},
      {"no BMP", "GIF89a....", 2},
      {"a JPEG that is none", good, 1},
      {"a JPEG cut after its start", std::string("\xFF\xD8\xFF", 3), 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    image->StoredData = c.Data;
    image->ImageType = c.Type;
    TPDFPreview preview(nullptr, {image});
    TBitmap b;
    const std::string content = "100 0 0 100 100 100 cm /" + image->ResourceName + " Do";
    EXPECT_NO_THROW(preview.RenderToBitmap(612, 792, b, content, 792, 612));
    EXPECT_GE(Gray(b, 150, 792 - 150), 200);
  }
}

TEST(PDFPreview, TextOffTheBitmapIsPassedOverAndTextAcrossItsEdgeIsDrawn) {
  // Shown text whose box lies wholly outside the bitmap costs no glyph outlines: a hundred thousand
  // strings above and right of the page are read in well under the time drawing them would take.
  std::string content = "0 0 0 rg BT /F1 12 Tf 1 0 0 1 100 5000 Tm ";
  for (int i = 0; i < 50000; ++i) content += "(abc) Tj ";
  content += "1 0 0 1 900 100 Tm ";
  for (int i = 0; i < 50000; ++i) content += "(abc) Tj ";
  TPDFPreview preview(nullptr, {});
  TBitmap b;
  const double start = ThreadCpuSeconds();
  preview.RenderToBitmap(612, 792, b, content, 792, 612);
  // Took 0.24 s of CPU under the sanitizers on a busy machine: 33x headroom.
  EXPECT_CPU_WITHIN(start, 8.0);
  EXPECT_FALSE(DarkBox(b).has_value());
  // Text that starts left of the bitmap, or whose top lies above it, shows its part inside.
  struct TCase {
    const char* Name;
    std::string Content;
  };
  for (const TCase& c : std::vector<TCase>{{"across the left edge", "1 0 0 1 -60 400 Tm (HHH) Tj"},
                                           {"across the top edge", "1 0 0 1 100 770 Tm (HHH) Tj"},
                                           {"across the bottom edge", "1 0 0 1 100 -40 Tm (HHH) Tj"}}) {
    SCOPED_TRACE(c.Name);
    TBitmap part;
    preview.RenderToBitmap(612, 792, part, "0 0 0 rg BT /F1 100 Tf " + c.Content + " ET", 792, 612);
    EXPECT_TRUE(DarkBox(part).has_value());
  }
}
