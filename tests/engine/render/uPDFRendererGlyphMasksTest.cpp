// Glyphs filled in an opaque plain colour are rasterized once for each shape and quarter-pixel position
// and laid again from that mask: the masks built stay bounded by the glyphs and sizes a page shows,
// not by how often it shows them; the pixels stay those of the outlines filled as paths; paintings
// a mask cannot give (strokes, clips, alpha, blend modes, patterns) still fill the outlines. Also the
// averaging of stencils drawn small, which counts a row's bits up to a byte at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/render/uPDFRenderer.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A page of 200 x 100 points with Helvetica as /F1, the graphics states /Half (fill alpha 0.999: the
// outlines are filled as paths, within a level of the opaque fill) and /Multiply, a tiling pattern /P of
// one colour, and the content given.
std::string TextPage(const std::string& content, const std::string& box = "[0 0 200 100]") {
  const std::string resources =
      "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
      "/ExtGState << /Half << /ca 0.999 >> /Multiply << /BM /Multiply >> >> /Pattern << /P 5 0 R >>";
  return OnePageDocument("/MediaBox " + box + " /Resources << " + resources + " >> /Contents 4 0 R", "",
                         {{4, StreamObject("", content)},
                          {5, StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 "
                                           "/YStep 4 /Resources << >>",
                                           "0 0 1 rg 0 0 4 4 re f")}});
}

// Lines of the letters at size 10, every advance 6 points (Helvetica's a, 556 thousandths, and a
// character spacing of 0.44): the glyphs' origins fall on whole points from x = 10.25 on.
std::string Lines(int count, const std::string& letters, const std::string& before = "") {
  std::string content = before + "BT /F1 10 Tf 0.44 Tc 10.25 90 Td ";
  for (int i = 0; i < count; ++i) content += "(" + letters + ") Tj 0 -8 Td ";
  return content + "ET";
}

size_t MasksBuilt(const std::string& content) {
  TPageRender r(TextPage(content));
  EXPECT_TRUE(r.Loaded);
  r.Render();
  return r.Renderer.GlyphMasks().Built();
}

}  // namespace

TEST(PDFRendererGlyphMasks, MasksBuiltGoWithGlyphsAndSizesNotWithShows) {
  // Ten lines of 30 letters a and b: two glyphs at whole points (one quarter each way, 0.25 and 0.0 of a
  // pixel) make two masks however many times they show; the same at a second size two more; a line at
  // every quarter pixel across at most 4 x 4 positions a glyph.
  EXPECT_EQ(MasksBuilt(Lines(10, std::string(15, 'a') + std::string(15, 'b'))), 2u);
  EXPECT_EQ(MasksBuilt(Lines(1, "ab") + " " + Lines(10, std::string(30, 'a'), "q 2 0 0 2 0 -100 cm ") + " Q"), 3u);
  std::string quarters = "BT /F1 10 Tf ";
  for (int i = 0; i < 64; ++i)
    quarters += "1 0 0 1 " + std::to_string(10 + i * 0.25) + " " + std::to_string(50 + (i / 4) * 0.25) + " Tm (a) Tj ";
  EXPECT_EQ(MasksBuilt(quarters + "ET"), 16u);
}

TEST(PDFRendererGlyphMasks, LaidGlyphsPaintTheirOutlinesPixels) {
  // The same glyphs filled opaque (laid from masks) and filled as paths at alpha 0.999 (within a level
  // of each other): in one colour, in two colours shown by turns, and under a clip that cuts glyphs.
  // Digits all advance 6 points, so every origin lies on a quarter pixel. (The clip lies on whole pixels:
  // at a clip's partly covered pixel a mask's coverage is multiplied by the clip's, where a path is cut
  // by it.)
  struct TCase {
    const char* Name;
    std::string Before, Letters;
  };
  const std::vector<TCase> cases = {
      {"black", "", "0123456789876543210123456789"},
      {"two colours", "", "0123) Tj 1 0 0 rg (4567) Tj 0 0 1 rg (89"},
      {"clipped", "40 20 70 50 re W n ", "0123456789876543210123456789"},
  };
  for (const TCase& c : cases) {
    TPageRender laid(TextPage(Lines(8, c.Letters, c.Before)));
    TPageRender filled(TextPage(Lines(8, c.Letters, c.Before + "/Half gs ")));
    const TBitmap& a = laid.Render();
    const TBitmap& b = filled.Render();
    EXPECT_GT(laid.Renderer.GlyphMasks().Built(), 0u) << c.Name;
    EXPECT_EQ(filled.Renderer.GlyphMasks().Built(), 0u) << c.Name;
    EXPECT_GT(InkedPixels(a), 500) << c.Name;
    EXPECT_LE(MaxDifference(a, b), 3) << c.Name;
  }
}

TEST(PDFRendererGlyphMasks, GlyphsMetFirstAreRasterizedTogether) {
  // One show of 26 letters makes its 26 masks in one painting. So do 16 capitals 240 points tall, more
  // than one strip of masks takes, each moved by the TJ numbers to advance 240 points (their origins on
  // whole pixels): they still lay their outlines' pixels. (Where outlines share pixel rows, cairo's scan
  // converter samples a row's edges a little differently: a few edge pixels of curves differ by up to
  // 1/16.)
  TPageRender letters(TextPage("BT /F1 6 Tf 2 50 Td (abcdefghijklmnopqrstuvwxyz) Tj ET"));
  letters.Render();
  EXPECT_EQ(letters.Renderer.GlyphMasks().Built(), 26u);
  EXPECT_EQ(letters.Renderer.GlyphMasks().Batches(), 1u);
  const std::string capitals =
      "BT /F1 240 Tf 10 60 Td [(A) -333 (B) -333 (C) -278 (D) -278 (E) -333 (F) -389 (G) -222 (H) -278 (I) -722 "
      "(J) -500 (K) -333 (L) -444 (M) -167 (N) -278 (O) -222 (P)] TJ ET";
  const std::string box = "[0 0 3860 300]";
  TPageRender laid(TextPage(capitals, box)), filled(TextPage("/Half gs " + capitals, box));
  const TBitmap& a = laid.Render();
  const TBitmap& b = filled.Render();
  EXPECT_EQ(laid.Renderer.GlyphMasks().Built(), 16u);
  EXPECT_EQ(laid.Renderer.GlyphMasks().Batches(), 1u);
  EXPECT_GT(InkedPixels(a), 100000);
  EXPECT_LE(MaxDifference(a, b), 24);
  int apart = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      apart += std::abs(TColorRed(a.GetPixelColor(x, y)) - TColorRed(b.GetPixelColor(x, y))) > 3;
  EXPECT_LT(apart, InkedPixels(a) / 100);
}

TEST(PDFRendererGlyphMasks, PaintingsAMaskCannotGiveFillTheOutlines) {
  struct TCase {
    const char* Name;
    std::string Before, After;
  };
  const std::vector<TCase> cases = {
      {"stroke", "1 Tr ", ""},
      {"fill and stroke", "2 Tr ", ""},
      {"fill and clip", "4 Tr ", " 1 0 0 rg 0 0 200 100 re f"},
      {"alpha", "/Half gs ", ""},
      {"blend mode", "/Multiply gs ", ""},
      {"pattern", "/Pattern cs /P scn ", ""},
  };
  for (const TCase& c : cases) {
    TPageRender r(TextPage(Lines(3, "abcabc", c.Before) + c.After));
    const TBitmap& b = r.Render();
    EXPECT_EQ(r.Renderer.GlyphMasks().Built(), 0u) << c.Name;
    EXPECT_GT(InkedPixels(b), 100) << c.Name;
    EXPECT_LT(InkedPixels(b), 200 * 100 / 2) << c.Name;
  }
}

TEST(PDFRendererGlyphMasks, AnEncryptedCopyLaysTheSameGlyphs) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const auto [plain, encrypted] = RenderPlainAndEncrypted(TextPage(Lines(6, "Glyphs read deciphered")));
  EXPECT_GT(InkedPixels(plain), 500);
  EXPECT_EQ(MaxDifference(plain, encrypted), 0);
}

TEST(PDFRendererGlyphMasks, StencilsDrawnSmallAverageAsEightBitImages) {
  // The same pattern of painted and clear samples as a stencil (one bit a sample, 0 painting black) and
  // as an eight-bit gray image (0 black, 255 white), 203 x 101 samples drawn 61 x 37 points: boxes of
  // about 3 x 3 samples that start at every bit of a byte.
  const int w = 203, h = 101;
  std::string bits, bytes;
  for (int y = 0; y < h; ++y) {
    std::string row((w + 7) / 8, '\0');
    for (int x = 0; x < w; ++x) {
      const bool clear = (x * 7 + y * 3 + x * y) % 5 < 2;
      if (clear)
        row[static_cast<size_t>(x / 8)] = static_cast<char>(row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
      bytes += clear ? '\xFF' : '\0';
    }
    bits += row;
  }
  auto page = [&](const std::string& entries, const std::string& samples) {
    return OnePageDocument("/MediaBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R", "",
                           {{4, StreamObject("", "q 61 0 0 37 20 30 cm /Im Do Q")},
                            {5, StreamObject("/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                                                 " /Height " + std::to_string(h) + " " + entries,
                                             samples)}});
  };
  TPageRender stencil(page("/ImageMask true", bits)), gray(page("/ColorSpace /DeviceGray /BitsPerComponent 8", bytes));
  const TBitmap& a = stencil.Render();
  const TBitmap& b = gray.Render();
  EXPECT_GT(InkedPixels(a), 1000);
  EXPECT_LE(MaxDifference(a, b), 2);
}
