// Images painted on the page bitmap: each on its own unit square, an enlarged image keeping its sample
// edges unless it asks to be interpolated, a reduced one smoothed, judged against pdftoppm and mutool;
// JPEGs decoded at the size they are drawn; the bytes the image cache counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/images/uPDFJPEG.h"
#include "engine/object/uPDFFlate.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfFiles.h"
#include "tests/support/Bombs.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A page of 100 x 100 points drawing the image /Im (object 5) with the content; more objects from 6.
std::string ImagePage(const std::string& content, const std::string& imageEntries, const std::string& samples,
                      const std::vector<std::pair<int, std::string>>& more = {}) {
  std::vector<std::pair<int, std::string>> objects = {
      {4, StreamObject("", content)}, {5, StreamObject("/Type /XObject /Subtype /Image " + imageEntries, samples)}};
  objects.insert(objects.end(), more.begin(), more.end());
  return OnePageDocument("/MediaBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R", "",
                         objects);
}

// Gray samples of a side x side image: sample (x, y) from the rule.
template <class TRule>
std::string GraySamples(int side, TRule rule) {
  std::string samples;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) samples += static_cast<char>(rule(x, y));
  return samples;
}

// A 21 x 21 pattern of dark and light modules as a QR code has them (finder squares in three corners,
// pseudo-random modules between).
std::string QRLikeSamples() {
  return GraySamples(21, [](int x, int y) {
    auto finder = [](int fx, int fy) {
      const int ring = std::max(std::abs(fx - 3), std::abs(fy - 3));
      return ring != 2 && ring <= 3;
    };
    if (x < 7 && y < 7) return finder(x, y) ? 0 : 255;
    if (x >= 14 && y < 7) return finder(x - 14, y) ? 0 : 255;
    if (x < 7 && y >= 14) return finder(x, y - 14) ? 0 : 255;
    return ((x * 7 + y * 13 + x * y) % 5) < 2 ? 0 : 255;
  });
}

struct TPaintCase {
  const char* Name;
  std::string File;
};

std::vector<TPaintCase> PaintCases() {
  const std::string gray8 = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
  const std::string checker2 = GraySamples(2, [](int x, int y) { return (x + y) % 2 ? 0 : 255; });
  const std::string nine = GraySamples(3, [](int x, int y) { return (x * 3 + y) * 28; });
  // Stripes one sample wide: drawn four times smaller they average to mid gray.
  const std::string stripes = GraySamples(200, [](int x, int) { return x % 2 ? 0 : 255; });
  const std::string checker8 = GraySamples(8, [](int x, int y) { return (x + y) % 2 ? 40 : 220; });
  return {
      {"1x1 enlarged", ImagePage("q 40 0 0 40 30 30 cm /Im Do Q",
                                 "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", "\xC0\x20\x20")},
      {"2x2 enlarged", ImagePage("q 60 0 0 60 20 20 cm /Im Do Q", "/Width 2 /Height 2 " + gray8, checker2)},
      {"3x3 enlarged", ImagePage("q 60 0 0 60 20 20 cm /Im Do Q", "/Width 3 /Height 3 " + gray8, nine)},
      {"QR-like pattern enlarged",
       ImagePage("q 84 0 0 84 8 8 cm /Im Do Q", "/Width 21 /Height 21 " + gray8, QRLikeSamples())},
      {"Interpolate true",
       ImagePage("q 80 0 0 80 10 10 cm /Im Do Q", "/Width 2 /Height 2 /Interpolate true " + gray8, checker2)},
      {"reduced", ImagePage("q 50 0 0 50 25 25 cm /Im Do Q", "/Width 200 /Height 200 " + gray8, stripes)},
      // A soft mask of four levels over a blue image: the page canvas takes its premultiplied rows.
      {"soft mask", ImagePage("q 60 0 0 60 20 20 cm /Im Do Q",
                              "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R",
                              std::string("\x20\x40\xE0\x20\x40\xE0\x20\x40\xE0\x20\x40\xE0", 12),
                              {{6, StreamObject("/Type /XObject /Subtype /Image /Width 2 /Height 2 " + gray8,
                                                std::string("\x00\x60\xB0\xFF", 4))}})},
      {"rotated", ImagePage("q 52 30 -30 52 40 10 cm /Im Do Q", "/Width 8 /Height 8 " + gray8, checker8)},
  };
}

}  // namespace

// Each image lies within 0.04 of the readers where they agree (of one of them where they do not: they
// smooth an interpolated image each its own way), and far nearer to them than a blank page.
TEST(PDFRendererImagePaint, ImagesPaintAsTheReadersPaintThem) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  for (const TPaintCase& c : PaintCases()) {
    TPageRender ours(c.File);
    ASSERT_TRUE(ours.Loaded) << c.Name;
    const TBitmap& drawn = ours.Render();
    TTempDir dir;
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, c.File);
    const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72), mupdf = MutoolPage(path, 1, 72);
    ASSERT_TRUE(poppler && mupdf) << c.Name;
    TBitmap blank = drawn;
    blank.Fill(0xFFFFFF);
    const bool readersAgree = NormalisedRMSE(*poppler, *mupdf, 4) <= 0.04;
    const double toPoppler = NormalisedRMSE(drawn, *poppler, 4), toMupdf = NormalisedRMSE(drawn, *mupdf, 4);
    if (readersAgree) {
      EXPECT_LE(toPoppler, 0.04) << c.Name;
      EXPECT_LE(toMupdf, 0.04) << c.Name;
    } else {
      EXPECT_LE(std::min(toPoppler, toMupdf), 0.04) << c.Name;
    }
    EXPECT_LT(std::min(toPoppler, toMupdf),
              std::min(NormalisedRMSE(blank, *poppler, 4), NormalisedRMSE(blank, *mupdf, 4)) / 2)
        << c.Name;
    std::printf("%-26s ours to pdftoppm %.4f, to mutool %.4f; readers %.4f\n", c.Name, toPoppler, toMupdf,
                NormalisedRMSE(*poppler, *mupdf, 4));
  }
}

// A reduced image on a page turned by each quarter, its page box and the image's corners at fractions of a
// pixel: turned by 90 or 270 degrees the image is laid on whole pixels as an upright one is, as mutool lays
// it (pdftoppm turns such images its own way, 0.07 from mutool; upright, the readers agree).
TEST(PDFRendererImagePaint, QuarterTurnedPagesLayImagesAsUprightOnes) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  std::string samples;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) samples += static_cast<char>((x / 23 + y / 19) % 2 ? 255 : 0);
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const std::string file = OnePageDocument(
        "/MediaBox [0.4 0.3 100.9 79.7] /Rotate " + std::to_string(rotation) +
            " /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R",
        "",
        {{4, StreamObject("", "q 80.3 0 0 60.2 10.3 8.6 cm /Im Do Q")},
         {5, StreamObject("/Type /XObject /Subtype /Image /Width 300 /Height 200 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8",
                          samples)}});
    TTempDir dir;
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, file);
    const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72), mupdf = MutoolPage(path, 1, 72);
    ASSERT_TRUE(poppler && mupdf);
    TPageRender ours(file);
    const TBitmap& drawn = ours.Render();
    // Turned by a quarter, a layout a fraction of a pixel off costs 0.09.
    EXPECT_LE(NormalisedRMSE(drawn, *mupdf, 4), 0.04);
    if (rotation % 180 == 0) {
      ASSERT_LE(NormalisedRMSE(*poppler, *mupdf, 4), 0.04);
      EXPECT_LE(NormalisedRMSE(drawn, *poppler, 4), 0.04);
    }
  }
}

// An upright image whose edges end inside pixels paints those pixels whole, as pdftoppm and mutool do: a
// one-colour image of 3.84 points on a page of that size fills all four pixels each way (a blend with the
// paper at the edge is most of what so small a page shows), and one from 20.25 to 30.75 fills pixels 20
// to 30 and no more.
TEST(PDFRendererImagePaint, EdgesInsidePixelsPaintThosePixelsWhole) {
  const struct {
    const char* Name;
    std::string Box, Content;
    int32_t First, Last;  // device pixels the image fills, each way
  } cases[] = {
      {"page of 3.84 points", "[0 0 3.84 3.84]", "q 3.84 0 0 3.84 0 0 cm /Im Do Q", 0, 3},
      {"fractional edges", "[0 0 50 50]", "q 10.5 0 0 10.5 20.25 19.25 cm /Im Do Q", 20, 30},
      {"mirrored", "[0 0 50 50]", "q -10.5 0 0 -10.5 30.75 29.75 cm /Im Do Q", 20, 30},
  };
  for (const auto& c : cases) {
    const std::string file =
        OnePageDocument("/MediaBox " + c.Box + " /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R", "",
                        {{4, StreamObject("", c.Content)},
                         {5, StreamObject("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                                          "/BitsPerComponent 8",
                                          "\x20\x40\xC0")}});
    TPageRender ours(file);
    ASSERT_TRUE(ours.Loaded) << c.Name;
    std::vector<std::pair<const char*, TBitmap>> drawings = {{"ours", ours.Render()}};
    TTempDir dir;
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, file);
    if (ToolAvailable("pdftoppm"))
      if (auto b = PdftoppmPage(path, 1, 72)) drawings.emplace_back("pdftoppm", *b);
    if (ToolAvailable("mutool"))
      if (auto b = MutoolPage(path, 1, 72)) drawings.emplace_back("mutool", *b);
    for (const auto& [who, page] : drawings) {
      // The image's column and row through its middle, and the pixels just outside it.
      const int32_t middle = (c.First + c.Last) / 2;
      for (int32_t i = 0; i < page.Width() && i < page.Height(); ++i) {
        const bool inside = i >= c.First && i <= c.Last;
        for (const TColor colour : {page.GetPixelColor(i, middle), page.GetPixelColor(middle, i)}) {
          const int blue = TColorBlue(colour);
          if (inside)
            EXPECT_NEAR(blue, 0xC0, 8) << c.Name << ", " << who << ", pixel " << i;
          else if (i == c.First - 1 || i == c.Last + 1)
            EXPECT_NEAR(blue, 0xFF, 8) << c.Name << ", " << who << ", pixel " << i;
        }
      }
    }
  }
}

// Enlarged without Interpolate, every pixel inside a module of the QR-like pattern (four device pixels a
// module at 72 dpi) is the module's own: pure black or white, none smoothed between. With Interpolate
// the same image drawn the same size shows the grays between.
TEST(PDFRendererImagePaint, EnlargedImagesKeepTheirSampleEdgesUnlessInterpolated) {
  for (const bool interpolate : {false, true}) {
    TPageRender r(ImagePage("q 84 0 0 84 8 8 cm /Im Do Q",
                            std::string("/Width 21 /Height 21 /ColorSpace /DeviceGray /BitsPerComponent 8") +
                                (interpolate ? " /Interpolate true" : ""),
                            QRLikeSamples()));
    const TBitmap& page = r.Render();
    // The image covers device pixels 8..91 across; rows from the top edge at 100 - 92 = 8.
    int between = 0;
    for (int y = 9; y < 91; ++y)
      for (int x = 9; x < 91; ++x) {
        const TColor c = page.GetPixelColor(x, y);
        if (c != 0 && c != 0xFFFFFF) ++between;
      }
    if (interpolate)
      EXPECT_GT(between, 500);
    else
      EXPECT_EQ(between, 0);
  }
}

// The largest of libjpeg's reductions that keeps at least the drawn size along both sides.
TEST(PDFRendererImagePaint, JPEGScaleKeepsTheDrawnSize) {
  const struct {
    int32_t Width, Height;
    double DrawnWidth, DrawnHeight;
    uint8_t Scale;
  } cases[] = {
      {800, 600, 800, 600, 0},    {800, 600, 400, 300, 1}, {800, 600, 401, 300, 0}, {800, 600, 200, 150, 2},
      {800, 600, 100, 75, 3},     {800, 600, 10, 10, 3},   {801, 601, 101, 76, 3},  {801, 601, 101, 77, 2},
      {801, 601, 100.5, 75.2, 3}, {800, 600, 100, 300, 1}, {800, 600, 0, 0, 0},     {800, 600, -5, 10, 0},
      {0, 600, 10, 10, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JPEGScaleFor(c.Width, c.Height, c.DrawnWidth, c.DrawnHeight), c.Scale)
        << c.Width << "x" << c.Height << " drawn " << c.DrawnWidth << "x" << c.DrawnHeight;
  EXPECT_EQ(JPEGScaleFor(800, 600, std::nan(""), 10), 0);
}

namespace {

// A 256 x 256 JPEG of four coloured quarters.
std::string QuartersJPEG() {
  TBitmap bitmap;
  bitmap.SetSize(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      bitmap.SetPixelColor(x, y, x < 128 ? (y < 128 ? 0x0000C0 : 0x00C000) : (y < 128 ? 0xC00000 : 0x808080));
  return EncodeJPEGBytes(bitmap, 95);
}

std::string JPEGPage(const std::string& content) {
  return ImagePage(content, "/Width 256 /Height 256 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                   QuartersJPEG());
}

}  // namespace

// A JPEG drawn small is decoded at the reduction that keeps its drawn size, and drawn as the whole image;
// drawn larger later on the page it is decoded again at the size that needs. One whose decoded rows make
// at least kReducedFrom pixels is averaged row by row into the size its drawing composes, which it then is. The cache
// counts what it holds: the bitmap, the drawing made of it and the JPEG bytes.
TEST(PDFRendererImagePaint, JPEGsAreDecodedAtTheSizeTheyAreDrawn) {
  const std::string jpeg = QuartersJPEG();
  const struct {
    const char* Name;
    const char* Content;
    uint8_t Scale;
    int32_t Side;
  } cases[] = {
      {"40 points", "q 40 0 0 40 30 30 cm /Im Do Q", 2, 64},
      {"a sixth of a point", "q 0.16 0 0 0.16 30 30 cm /Im Do Q", 3, 32},
      {"rotated 90 pixels", "q 0 90 -90 0 95 5 cm /Im Do Q", 1, 128},
      {"small, then larger", "q 20 0 0 20 0 0 cm /Im Do Q q 70 0 0 70 30 30 cm /Im Do Q", 1, 128},
      {"larger than the image", "q 300 0 0 300 -100 -100 cm /Im Do Q", 0, 256},
      {"200 of its 256 pixels", "q 200 0 0 200 -50 -50 cm /Im Do Q", 0, 200},
  };
  for (const auto& c : cases) {
    TPageRender r(JPEGPage(c.Content));
    const TBitmap& page = r.Render();
    ASSERT_EQ(r.Renderer.ImageCache.size(), 1u) << c.Name;
    const TPDFImageDecoder& decoder = *r.Renderer.ImageCache[0].Decoder;
    EXPECT_EQ(decoder.DecodeScale(), c.Scale) << c.Name;
    EXPECT_EQ(decoder.Bitmap().Width(), c.Side) << c.Name;
    EXPECT_EQ(decoder.Bitmap().Height(), c.Side) << c.Name;
    const size_t bytes = decoder.Bitmap().Pixels().size() + decoder.DrawingBitmap().Pixels().size() + jpeg.size();
    EXPECT_EQ(r.Renderer.ImageCacheBytes(), bytes) << c.Name;
    // Decoded whole (256 x 256 samples), its rows are averaged straight into the drawing's size: the
    // bitmap is the drawing.
    if (c.Scale == 0) EXPECT_TRUE(decoder.DrawingBitmap().Empty()) << c.Name;
    if (c.Scale == 2) {
      // The quarters where they are drawn: red top left, gray bottom right (y grows downwards).
      const TColor topLeft = page.GetPixelColor(40, 40), bottomRight = page.GetPixelColor(60, 60);
      EXPECT_GT(TColorRed(topLeft), 0xA0) << c.Name;
      EXPECT_LT(TColorBlue(topLeft), 0x30) << c.Name;
      EXPECT_NEAR(TColorGreen(bottomRight), 0x80, 12) << c.Name;
    }
  }
  // Read again from its data for the larger drawing, deciphered the same way.
  if (ToolAvailable("qpdf")) {
    const auto [plain, encrypted] = RenderPlainAndEncrypted(JPEGPage(cases[3].Content));
    EXPECT_FALSE(plain.Empty());
    EXPECT_EQ(plain.Pixels(), encrypted.Pixels());
  }
}

// A large JPEG drawn smaller takes libjpeg's reduction and then the drawing's size row by row: 1024 x 1024
// samples over 300 x 300 pixels are decoded at half size and held as the 300 x 300 drawing alone.
TEST(PDFRendererImagePaint, LargeJPEGsAreAveragedIntoTheirDrawing) {
  TBitmap bitmap;
  bitmap.SetSize(1024, 1024);
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024; ++x)
      bitmap.SetPixelColor(x, y, x < 512 ? (y < 512 ? 0x0000C0 : 0x00C000) : (y < 512 ? 0xC00000 : 0x808080));
  const std::string jpeg = EncodeJPEGBytes(bitmap, 90);
  const std::string file =
      ImagePage("q 300 0 0 300 -100 -100 cm /Im Do Q",
                "/Width 1024 /Height 1024 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg);
  TPageRender r(file);
  const TBitmap& page = r.Render();
  ASSERT_EQ(r.Renderer.ImageCache.size(), 1u);
  const TPDFImageDecoder& decoder = *r.Renderer.ImageCache[0].Decoder;
  EXPECT_EQ(decoder.DecodeScale(), 1);
  EXPECT_TRUE(decoder.ReducedSamples());
  EXPECT_EQ(decoder.Bitmap().Width(), 300);
  EXPECT_EQ(decoder.Bitmap().Height(), 300);
  EXPECT_TRUE(decoder.DrawingBitmap().Empty());
  EXPECT_EQ(r.Renderer.ImageCacheBytes(), size_t{300 * 300 * 4} + jpeg.size());
  // Page pixel (10, 10) shows sample (375, 375) of the red quarter; (90, 90) the gray one.
  EXPECT_GT(TColorRed(page.GetPixelColor(10, 10)), 0xA0);
  EXPECT_LT(TColorBlue(page.GetPixelColor(10, 10)), 0x30);
  EXPECT_NEAR(TColorGreen(page.GetPixelColor(90, 90)), 0x80, 12);
  if (ToolAvailable("qpdf")) {
    const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
    EXPECT_FALSE(plain.Empty());
    EXPECT_EQ(plain.Pixels(), encrypted.Pixels());
  }
}

// Raw samples are let go once converted: an image drawn twice at one size is decoded once and the cache
// holds its bitmap and its drawing, no more; a budget below that keeps nothing, and the page is drawn
// all the same.
TEST(PDFRendererImagePaint, CacheCountsTheBytesItHolds) {
  const std::string file =
      ImagePage("q 50 0 0 50 0 0 cm /Im Do Q q 50 0 0 50 50 50 cm /Im Do Q",
                "/Width 30 /Height 20 /ColorSpace /DeviceRGB /BitsPerComponent 8", std::string(30 * 20 * 3, '\x60'));
  const size_t bitmapBytes = TBitmap::RowBytesFor(30, 24) * 20, drawingBytes = 30 * 4 * 20;
  for (const size_t budget : {TPDFRenderer::kImageCacheBudget, bitmapBytes + drawingBytes, size_t{1000}}) {
    TPageRender r(file);
    r.Renderer.ImageCacheBudget = budget;
    const TBitmap& page = r.Render();
    const bool fits = budget >= bitmapBytes + drawingBytes;
    EXPECT_EQ(r.Renderer.ImageCache.size(), fits ? 1u : 0u) << budget;
    EXPECT_EQ(r.Renderer.ImageCacheBytes(), fits ? bitmapBytes + drawingBytes : 0) << budget;
    EXPECT_EQ(page.GetPixelColor(25, 75), 0x606060u) << budget;
    EXPECT_EQ(page.GetPixelColor(75, 25), 0x606060u) << budget;
    EXPECT_EQ(page.GetPixelColor(75, 75), 0xFFFFFFu) << budget;
  }
  // Drawn smaller than its samples, an image's drawing takes the size it covers on the page (40 x 25
  // pixels at 72 dpi), its pixels the means of the samples they cover.
  TPageRender reduced(ImagePage("q 40 0 0 25 10 10 cm /Im Do Q",
                                "/Width 400 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                GraySamples(400, [](int x, int) { return x % 2 ? 0x40 : 0xC0; }).substr(0, 40000)));
  reduced.Render();
  ASSERT_EQ(reduced.Renderer.ImageCache.size(), 1u);
  const TPDFImageDecoder& decoder = *reduced.Renderer.ImageCache[0].Decoder;
  EXPECT_EQ(decoder.DrawingBitmap().Width(), 40);
  EXPECT_EQ(decoder.DrawingBitmap().Height(), 25);
  EXPECT_EQ(reduced.Renderer.ImageCacheBytes(), TBitmap::RowBytesFor(400, 24) * 100 + 40 * 25 * 4);
  EXPECT_EQ(decoder.DrawingBitmap().GetPixelColor(20, 12), 0x808080u);
}

namespace {

// 600 x 400 RGB samples whose 10 x 10 boxes average to red 4 bx + 1, green 4 by + 1 (the samples of a box
// alternate 2 apart), blue 0x55.
std::string BoxSamples() {
  std::string samples;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      samples += static_cast<char>(4 * (x / 10) + 2 * (x % 2));
      samples += static_cast<char>(4 * (y / 10) + 2 * (y % 2));
      samples += '\x55';
    }
  return samples;
}

// Rows of PNG Sub filtering (3 bytes a pixel).
std::string PNGSubRows(const std::string& samples, size_t rowBytes) {
  std::string out;
  for (size_t at = 0; at + rowBytes <= samples.size(); at += rowBytes) {
    out += '\x01';
    for (size_t i = 0; i < rowBytes; ++i)
      out += static_cast<char>(samples[at + i] - (i >= 3 ? samples[at + i - 3] : 0));
  }
  return out;
}

// Literal runs of RunLengthDecode.
std::string RunLengthLiterals(const std::string& samples) {
  std::string out;
  for (size_t at = 0; at < samples.size(); at += 128) {
    const size_t n = std::min<size_t>(128, samples.size() - at);
    out += static_cast<char>(n - 1);
    out.append(samples, at, n);
  }
  return out + '\x80';
}

std::string HexOf(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += digits[static_cast<uint8_t>(c) >> 4];
    out += digits[static_cast<uint8_t>(c) & 15];
  }
  return out + '>';
}

}  // namespace

// A large image of plain samples drawn small is read a row at a time and averaged to the size its drawing
// composes (60 x 40 pixels): the cache holds that drawing alone (4 bytes a pixel; no whole bitmap, no
// decoded data, no second drawing), at most one row of samples is held at once where a Flate step comes
// last in the chain, and each pixel is the mean of the samples it covers. Drawn larger later on the page,
// it is read again at that size. An encrypted copy draws the same.
TEST(PDFRendererImagePaint, LargePlainImagesAreReadAtTheSizeTheyAreDrawn) {
  const std::string samples = BoxSamples();
  const std::string entries = "/Width 600 /Height 400 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
  const size_t rowBytes = 600 * 3;
  const struct {
    const char* Name;
    std::string Filter, Data;
    bool Streamed;
  } cases[] = {
      {"Flate", "/Filter /FlateDecode", FlateEncodeString(samples), true},
      {"Flate with PNG rows", "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 600 >>",
       FlateEncodeString(PNGSubRows(samples, rowBytes)), true},
      {"ASCIIHex, then Flate", "/Filter [/ASCIIHexDecode /FlateDecode]", HexOf(FlateEncodeString(samples)), true},
      {"RunLength", "/Filter /RunLengthDecode", RunLengthLiterals(samples), false},
      {"uncompressed", "", samples, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPageRender r(ImagePage("q 60 0 0 40 20 30 cm /Im Do Q", entries + c.Filter, c.Data));
    const TBitmap& page = r.Render();
    ASSERT_EQ(r.Renderer.ImageCache.size(), 1u);
    const TPDFImageDecoder& decoder = *r.Renderer.ImageCache[0].Decoder;
    EXPECT_TRUE(decoder.ReducedSamples());
    EXPECT_EQ(decoder.Bitmap().Width(), 60);
    EXPECT_EQ(decoder.Bitmap().Height(), 40);
    EXPECT_TRUE(decoder.DrawingBitmap().Empty());
    EXPECT_EQ(r.Renderer.ImageCacheBytes(), size_t{60 * 40 * 4});
    if (c.Streamed)
      EXPECT_LE(decoder.HeldSampleBytes(), rowBytes + 2);
    else
      EXPECT_EQ(decoder.HeldSampleBytes(), samples.size());
    for (const auto& [bx, by] : {std::pair{0, 0}, {59, 0}, {0, 39}, {31, 17}, {59, 39}}) {
      const TColor box = page.GetPixelColor(20 + bx, 30 + by);
      EXPECT_EQ(TColorRed(box), 4 * bx + 1) << bx << "," << by;
      EXPECT_EQ(TColorGreen(box), 4 * by + 1) << bx << "," << by;
      EXPECT_EQ(TColorBlue(box), 0x55) << bx << "," << by;
    }
  }
  // Small first, then larger: read again for the larger drawing, which shows its own boxes.
  TPageRender twice(ImagePage("q 30 0 0 20 0 0 cm /Im Do Q q 90 0 0 60 5 35 cm /Im Do Q", entries, samples));
  const TBitmap& page = twice.Render();
  ASSERT_EQ(twice.Renderer.ImageCache.size(), 1u);
  const TPDFImageDecoder& decoder = *twice.Renderer.ImageCache[0].Decoder;
  EXPECT_EQ(decoder.Bitmap().Width(), 90);
  EXPECT_EQ(decoder.Bitmap().Height(), 60);
  // Box (0, 0) of the larger drawing covers samples 0..6 across and 0..6 down: red 4 * 0 + 6 / 7 (mean of
  // 0, 2, 0, 2, 0, 2, 0), rounded.
  EXPECT_NEAR(TColorRed(page.GetPixelColor(5, 5)), 1, 1);
  EXPECT_NEAR(TColorRed(page.GetPixelColor(5 + 89, 5)), 4 * 59 + 1, 2);
  if (ToolAvailable("qpdf")) {
    const std::string file = ImagePage("q 60 0 0 40 20 30 cm /Im Do Q", entries + cases[1].Filter, cases[1].Data);
    const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
    EXPECT_EQ(plain.Pixels(), encrypted.Pixels());
  }
}

// Samples inflated a row at a time are inflated once: the count that settles a large claim (at least one
// byte of data for every 64 pixels) is taken as the rows are read. A claim its data does not carry is not
// drawn; data that would inflate past the decode bound stop at it, the rows past it zero samples, never
// more than a row held at once.
TEST(PDFRendererImagePaint, StreamedSamplesAreInflatedOnceAndWithinTheBound) {
  constexpr size_t kWidth = 4096, kMiB = size_t{1} << 20;
  const size_t enough = 20 * kMiB / 64;  // the least data of a 4096 x 5120 claim
  const std::string white(kMiB, '\xFF');
  const struct {
    const char* Name;
    size_t Height;
    std::string Data;
    size_t Inflated;  // the bytes the decode inflates
    bool Drawn;
  } cases[] = {
      {"whole data", 5120, RepeatBomb("", white, 20), 20 * kMiB, true},
      {"data just carrying the claim", 5120, Deflate(std::string(enough, '\xFF')), enough, true},
      {"data short of the claim", 5120, Deflate(std::string(enough - 1, '\xFF')), enough - 1, false},
      // 64 MiB from about 64 KiB: the fixed allowance of 32 MiB stops it, 8192 of the 10240 rows.
      {"data past the decode bound", 10240, RepeatBomb("", white, 64), kDecodedSizeAllowance, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(DecodedSizeLimit(c.Data.size()), kDecodedSizeAllowance);
    const std::string entries = "/Width 4096 /Height " + std::to_string(c.Height) +
                                " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
    // On a gray page: the image's white samples and the zero samples past the data show apart from it.
    TPageRender r(ImagePage("0.5 g 0 0 100 100 re f q 64 0 0 80 10 10 cm /Im Do Q", entries, c.Data));
    const TBitmap& page = r.Render();
    ASSERT_EQ(r.Renderer.ImageCache.size(), 1u);
    const TPDFImageDecoder& decoder = *r.Renderer.ImageCache[0].Decoder;
    EXPECT_EQ(decoder.InflatedSampleBytes(), c.Inflated);
    EXPECT_LE(decoder.HeldSampleBytes(), kWidth + 2);
    const TColor top = page.GetPixelColor(40, 10), bottom = page.GetPixelColor(40, 88);
    if (!c.Drawn) {
      EXPECT_EQ(top, page.GetPixelColor(5, 5));
      EXPECT_EQ(bottom, page.GetPixelColor(5, 5));
      continue;
    }
    EXPECT_EQ(top, TColor{0xFFFFFF});
    // The bottom rows: past the data of the short and the bounded streams, zero samples.
    EXPECT_EQ(bottom, c.Inflated < c.Height * kWidth ? TColor{0} : TColor{0xFFFFFF});
  }
}

// A large soft mask is averaged to the drawing's size as its image is: the cache holds the image's 32-bit
// pixels, the mask's 8-bit ones and the drawing joining them, each at 60 x 40.
// The mask of reduced samples is read at the same size and folded into their fourth byte: the samples are the
// drawing, no second bitmap of their size is made. Drawn again at another size, both are read again.
TEST(PDFRendererImagePaint, LargeSoftMasksAreReadAtTheSizeTheyAreDrawn) {
  // Masked out on the left third, half shown in the middle, whole on the right.
  std::string mask;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) mask += static_cast<char>(x < 200 ? 0 : x < 400 ? 128 : 255);
  const std::string entries =
      "/Width 600 /Height 400 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R /Filter /FlateDecode";
  const std::vector<std::pair<int, std::string>> more = {
      {6, StreamObject("/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace /DeviceGray "
                       "/BitsPerComponent 8 /Filter /FlateDecode",
                       FlateEncodeString(mask))}};
  const std::string samples = FlateEncodeString(BoxSamples());
  const std::string file = ImagePage("q 60 0 0 40 20 30 cm /Im Do Q", entries, samples, more);
  TPageRender r(file);
  const TBitmap& page = r.Render();
  ASSERT_EQ(r.Renderer.ImageCache.size(), 1u);
  const TPDFImageDecoder& decoder = *r.Renderer.ImageCache[0].Decoder;
  ASSERT_NE(decoder.MaskBitmap(), nullptr);
  EXPECT_EQ(decoder.MaskBitmap()->Width(), 60);
  EXPECT_EQ(decoder.MaskBitmap()->Height(), 40);
  EXPECT_EQ(decoder.MaskBitmap()->BitsPerPixel(), 8);
  EXPECT_TRUE(decoder.DrawingBitmap().Empty());
  EXPECT_EQ(r.Renderer.ImageCacheBytes(), decoder.Bitmap().Pixels().size() + decoder.MaskBitmap()->Pixels().size());
  EXPECT_EQ(r.Renderer.ImageCacheBytes(), size_t{60 * 40 * 4 + TBitmap::RowBytesFor(60, 8) * 40});
  // The left third is masked out, the middle shows its boxes half over the paper, the right third whole.
  EXPECT_EQ(page.GetPixelColor(25, 40), 0xFFFFFFu);
  const int middle = 4 * 30 + 1, right = 4 * 45 + 1;
  EXPECT_NEAR(TColorRed(page.GetPixelColor(20 + 30, 40)), (middle * 128 + 255 * 127 + 127) / 255, 2);
  EXPECT_EQ(TColorRed(page.GetPixelColor(20 + 45, 40)), right);
  // Then smaller: image and mask are read again, and the smaller drawing averages its boxes.
  TPageRender twice(ImagePage("q 60 0 0 40 20 30 cm /Im Do Q q 30 0 0 20 0 0 cm /Im Do Q", entries, samples, more));
  const TBitmap& both = twice.Render();
  EXPECT_EQ(both.GetPixelColor(20 + 45, 40), page.GetPixelColor(20 + 45, 40));
  EXPECT_EQ(both.GetPixelColor(5, 90), 0xFFFFFFu);
  EXPECT_NEAR(TColorRed(both.GetPixelColor(25, 90)), (4 * 50 + 1 + 4 * 51 + 1) / 2, 2);
  if (ToolAvailable("qpdf")) {
    const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
    EXPECT_FALSE(plain.Empty());
    EXPECT_EQ(plain.Pixels(), encrypted.Pixels());
  }
}

// An RGB image of 90 x 60 samples drawn on 30 x 20 pixels: each pixel the rounded mean of its 3 x 3
// samples, channel by channel, exactly.
TEST(PDFRendererImagePaint, ReducedImagesAverageTheirBoxesExactly) {
  const int w = 90, h = 60;
  auto sample = [](int x, int y, int channel) { return (x * 37 + y * 101 + channel * 53 + x * y * 7) % 256; };
  std::string samples;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int channel = 0; channel < 3; ++channel) samples += static_cast<char>(sample(x, y, channel));
  TPageRender r(ImagePage("q 30 0 0 20 10 70 cm /Im Do Q",
                          "/Width 90 /Height 60 /ColorSpace /DeviceRGB /BitsPerComponent 8", samples));
  ASSERT_TRUE(r.Loaded);
  const TBitmap& drawn = r.Render();
  int wrong = 0;
  for (int py = 0; py < 20; ++py)
    for (int px = 0; px < 30; ++px) {
      int mean[3];
      for (int channel = 0; channel < 3; ++channel) {
        int sum = 0;
        for (int y = 3 * py; y < 3 * py + 3; ++y)
          for (int x = 3 * px; x < 3 * px + 3; ++x) sum += sample(x, y, channel);
        mean[channel] = (sum + 4) / 9;
      }
      const TColor c = drawn.GetPixelColor(10 + px, 10 + py);
      wrong += TColorRed(c) != mean[0] || TColorGreen(c) != mean[1] || TColorBlue(c) != mean[2];
    }
  EXPECT_EQ(wrong, 0);
}
