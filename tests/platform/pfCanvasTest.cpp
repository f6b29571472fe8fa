// The canvas over cairo: small drawings judged by pixels at chosen points, the drawings cairo must never
// see (too large, matrices that are not finite or singular, dash patterns that would cost seconds), a
// caller's context left as it was found, text from installed outlines, and the metafile recorder.
#include "platform/pfCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/pfFontFaces.h"
#include "platform/pfLibrary.h"
#include "tests/support/CallerCairo.h"

namespace kavrel {
namespace {

constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0x000000;
// TColor keeps red in its lowest byte and blue in its third, so 0x0000FF is red and 0xFF0000 is
// blue.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kBlue = 0xFF0000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// GTEST_SKIP returns from the function it stands in, so the macro belongs in the test body itself,
// ahead of the first canvas; inside a helper it would leave only the helper and the test would run
// on.
#define REQUIRE_CAIRO() \
  if (!CanvasLibraryAvailable()) GTEST_SKIP() << "cairo is not installed"

// A pixel, counted from 0 at the top left, and the colour expected there.
struct TProbe {
  int32_t X, Y;
  TColor Color;
};

// The tolerance is inclusive and holds for each channel by itself, not for their sum; 0 asks for
// equal red, green and blue.
bool Near(TColor a, TColor b, int tolerance) {
  return std::abs(TColorRed(a) - TColorRed(b)) <= tolerance && std::abs(TColorGreen(a) - TColorGreen(b)) <= tolerance &&
         std::abs(TColorBlue(a) - TColorBlue(b)) <= tolerance;
}

// A miss is recorded with EXPECT, so the remaining probes are still checked. Callers let the
// canvas go out of scope first, so that its drawing has reached the bitmap.
void ExpectProbes(const TBitmap& bitmap, const std::vector<TProbe>& probes, int tolerance = 0) {
  for (const TProbe& p : probes) {
    const TColor got = bitmap.GetPixelColor(p.X, p.Y);
    // std::hex stays in force once streamed, so it comes after the coordinates: they print in
    // decimal, both colours in hex.
    EXPECT_TRUE(Near(got, p.Color, tolerance))
        << "pixel (" << p.X << ", " << p.Y << ") is " << std::hex << got << ", expected " << p.Color;
  }
}

// The format and size are set before the fill, which needs pixels to write to.
TBitmap White(int32_t w, int32_t h, int32_t bits = 24) {
  TBitmap b;
  b.SetPixelFormat(bits);
  b.SetSize(w, h);
  b.Fill(kWhite);
  return b;
}

// Joins five points of a circle in steps of 144 degrees, from the top one on. Five steps make 720
// degrees, two full turns, so the centre has winding number 2: filled by the winding rule, left
// empty by even-odd. Star(20, 20, 18) starts at (20, 2) and goes on to about (30.6, 34.6). It adds
// to the current path without starting a new one.
void Star(TCanvas& c, double cx, double cy, double r) {
  for (int k = 0; k < 5; ++k) {
    const double a = (-90 + 144 * k) * M_PI / 180;
    if (k == 0)
      c.MoveTo(cx + r * std::cos(a), cy + r * std::sin(a));
    else
      c.LineTo(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  // The loop lays four edges; closing the path adds the fifth, back to the top.
  c.ClosePath();
}

// Replaces the current path. The stroke lies half on either side of y: at y 10 a width of 4 covers
// rows 8 to 11.
void HorizontalLine(TCanvas& c, double x1, double x2, double y) {
  c.NewPath();
  c.MoveTo(x1, y);
  c.LineTo(x2, y);
}

// Cap is 0 for butt, 1 for round and 2 for square, as the cases below use it. An empty dash list
// strokes a solid line.
TCanvasPen Pen(double width, int32_t cap = 0, std::vector<double> dashes = {}) {
  TCanvasPen p;
  p.Width = width;
  p.Cap = cap;
  p.Dashes = std::move(dashes);
  return p;
}

// Every case is drawn afresh on 24, 32 and 8 bits and must give the same picture on each, so a new
// case needs colours that the 8-bit palette below also holds.
TEST(Canvas, SmallDrawingsByPixels) {
  REQUIRE_CAIRO();
  // The rotation case holds this bitmap by reference. Its matrix lays the red pixel on x 20 to 30,
  // y 5 to 15, and the blue one on y 15 to 25 beneath it, which is why (25, 10) is red, (25, 20)
  // blue and (15, 10) untouched.
  TBitmap twoPixels = White(2, 1);
  twoPixels.SetPixelColor(0, 0, kRed);
  twoPixels.SetPixelColor(1, 0, kBlue);
  const struct {
    const char* name;
    bool antiAlias;
    std::function<void(TCanvas&)> draw;
    std::vector<TProbe> probes;
    int tolerance;
  } cases[] = {
      {"filled rectangle",
       false,
       [](TCanvas& c) {
         // The arguments are x, y, width and height: pixels 2 to 7 are covered, so (7, 7) is red
         // and (8, 8) is white.
         c.Rectangle(2, 2, 6, 6);
         c.Fill(kRed, 1, TCanvasFillRule::Winding);
       },
       {{2, 2, kRed}, {7, 7, kRed}, {1, 1, kWhite}, {8, 8, kWhite}, {8, 4, kWhite}},
       0},
      {"star even-odd leaves its centre",
       false,
       [](TCanvas& c) {
         Star(c, 20, 20, 18);
         c.Fill(kBlack, 1, TCanvasFillRule::EvenOdd);
       },
       {{20, 21, kWhite}, {20, 5, kBlack}, {2, 2, kWhite}},
       0},
      {"star winding fills its centre",
       false,
       [](TCanvas& c) {
         Star(c, 20, 20, 18);
         c.Fill(kBlack, 1, TCanvasFillRule::Winding);
       },
       {{20, 21, kBlack}, {20, 5, kBlack}, {2, 2, kWhite}},
       0},
      {"butt cap ends at the end point",
       false,
       [](TCanvas& c) {
         // The stroke covers x 10 to 19 and y 8 to 11, so (8, 10), (21, 10) and (15, 13) all lie
         // outside it.
         HorizontalLine(c, 10, 20, 10);
         c.Stroke(kBlack, 1, Pen(4, 0));
       },
       {{15, 10, kBlack}, {8, 10, kWhite}, {21, 10, kWhite}, {15, 13, kWhite}},
       0},
      {"square cap reaches half the width beyond",
       false,
       [](TCanvas& c) {
         // Half the width of 4 is added at both ends, so the stroke covers x 8 to 21 with full
         // corners: (8, 8) is black, (6, 10) is not.
         HorizontalLine(c, 10, 20, 10);
         c.Stroke(kBlack, 1, Pen(4, 2));
       },
       {{15, 10, kBlack}, {8, 10, kBlack}, {21, 10, kBlack}, {8, 8, kBlack}, {6, 10, kWhite}},
       0},
      {"round cap rounds the corners",
       false,
       [](TCanvas& c) {
         // The cap is a circle of radius 3 about (10, 10). The centre of pixel (7, 7) is about 3.5
         // away and stays white, though a square cap would cover it; the centre of (8, 10) is
         // about 1.6 away.
         HorizontalLine(c, 10, 20, 10);
         c.Stroke(kBlack, 1, Pen(6, 1));
       },
       {{8, 10, kBlack}, {7, 7, kWhite}, {15, 7, kBlack}},
       0},
      {"dashes are absolute lengths",
       false,
       [](TCanvas& c) {
         // The line is on from 0 to 6, off to 12, on to 18 and off to 24, whatever the pen's
         // width. Were the lengths multiplied by the width of 4, the first dash would reach 24 and
         // x 8 would be black.
         HorizontalLine(c, 0, 40, 10);
         c.Stroke(kBlack, 1, Pen(4, 0, {6, 6}));
       },
       {{2, 10, kBlack}, {8, 10, kWhite}, {14, 10, kBlack}, {20, 10, kWhite}},
       0},
      {"clip limits the fill",
       false,
       [](TCanvas& c) {
         c.Rectangle(0, 0, 10, 10);
         c.Clip(TCanvasFillRule::Winding);
         // The fill has to take the large rectangle alone, not the one the clip was made from.
         c.NewPath();
         c.Rectangle(0, 0, 40, 40);
         c.Fill(kRed, 1, TCanvasFillRule::Winding);
       },
       {{5, 5, kRed}, {15, 15, kWhite}, {5, 15, kWhite}},
       0},
      {"a restored clip lets everything through again",
       false,
       [](TCanvas& c) {
         // The clip is saved before it is narrowed, since narrowing can only be undone by going
         // back to an earlier clip.
         const TCanvasClip whole = c.SaveClip();
         c.Rectangle(0, 0, 10, 10);
         c.Clip(TCanvasFillRule::Winding);
         c.RestoreClip(whole);
         c.NewPath();
         c.Rectangle(0, 0, 40, 40);
         c.Fill(kRed, 1, TCanvasFillRule::Winding);
       },
       {{5, 5, kRed}, {15, 15, kRed}},
       0},
      {"image under a rotation",
       false,
       [&twoPixels](TCanvas& c) {
         // Image x goes down the page, image y to the left: (u, v) -> (30 - 10 v, 10 u + 5).
         EXPECT_TRUE(c.DrawBitmap(twoPixels, {0, 10, -10, 0, 30, 5}, false, false));
       },
       {{25, 10, kRed}, {25, 20, kBlue}, {15, 10, kWhite}, {25, 30, kWhite}},
       0},
      {"alpha blends with what is there",
       true,
       [](TCanvas& c) {
         // Half-opaque black over white comes to 127 or 128 a channel; the tolerance of 2 accepts
         // either rounding.
         c.Rectangle(0, 0, 40, 40);
         c.Fill(kBlack, 0.5, TCanvasFillRule::Winding);
       },
       {{10, 10, 0x808080}},
       2},
      {"ellipse",
       false,
       [](TCanvas& c) {
         c.Ellipse(0, 10, 40, 30);
         c.Fill(kBlue, 1, TCanvasFillRule::Winding);
       },
       {{20, 20, kBlue}, {2, 20, kBlue}, {2, 12, kWhite}, {20, 8, kWhite}},
       0},
  };
  for (int32_t bits : {24, 32, 8}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(bits) + " bits");
      TBitmap bitmap = White(40, 40, bits);
      if (bits == 8) {
        // A palette that holds every colour the cases draw.
        bitmap.Palette() = {{255, 255, 255, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}, {128, 128, 128, 0}};
        // An 8-bit pixel is an index into the palette, so the fill made under the earlier palette
        // need not mean white under this one.
        bitmap.Fill(kWhite);
      }
      {
        // The inner scope ends the canvas before the probes read the bitmap; its state is checked
        // while it still exists.
        TCanvas canvas(bitmap);
        canvas.SetAntiAlias(c.antiAlias);
        c.draw(canvas);
        EXPECT_TRUE(canvas.Healthy()) << canvas.LastError();
      }
      ExpectProbes(bitmap, c.probes, bits == 8 ? 2 : c.tolerance);
    }
  }
}

TEST(Canvas, ThirtyTwoBitBitmapsAreDrawnInPlace) {
  REQUIRE_CAIRO();
  TBitmap bitmap = White(8, 8, 32);
  TCanvas canvas(bitmap);
  canvas.SetAntiAlias(false);
  canvas.Rectangle(0, 0, 4, 4);
  canvas.Fill(kRed, 1, TCanvasFillRule::Winding);
  // cairo may hold drawing back, so the pixels must be flushed before they are read directly while
  // the canvas lives.
  canvas.Flush();
  // Visible before the canvas goes, with no copy back.
  EXPECT_EQ(bitmap.GetPixelColor(1, 1), kRed);
  EXPECT_EQ(bitmap.GetPixelColor(6, 6), kWhite);
}

TEST(Canvas, RefusesTargetsCairoCannotHold) {
  REQUIRE_CAIRO();
  TBitmap wide;
  // One side is a single step past the limit and the other is 1, so the bitmap is small and it is
  // the side that gets refused, not the area.
  wide.SetSize(kMaxCanvasSide + 1, 1);
  // The braces matter: as a statement, TCanvas(wide) would declare a new variable called wide
  // instead of making a canvas on the bitmap.
  EXPECT_THROW(TCanvas{wide}, ECanvasError);
  TBitmap empty;
  EXPECT_THROW(TCanvas{empty}, ECanvasError);
  EXPECT_THROW(TMetafileRecorder(TMetafileKind::Enhanced, kMaxCanvasSide + 1, 10), ECanvasError);
  EXPECT_THROW(TMetafileRecorder(TMetafileKind::Placeable, 10, 0), ECanvasError);
  // A bare nullptr names no type; the cast picks the constructor that takes a caller's context.
  EXPECT_THROW(TCanvas{static_cast<cairo_t*>(nullptr)}, ECanvasError);
  // The base class of the project catches it.
  try {
    // If the constructor did not throw, FAIL would end the test here. The handler takes the
    // exception by its base type, and the message must name the limit.
    TCanvas canvas(wide);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("32767"), std::string::npos);
  }
}

// A cairo context that has gone into error ignores everything drawn afterwards. Each case
// therefore makes its bad call first, and the red square drawn after it, together with Healthy,
// shows that the context was kept out of error.
TEST(Canvas, SkipsDrawingsThatWouldPutCairoInError) {
  REQUIRE_CAIRO();
  TBitmap image = White(4, 4);
  // The image is black so that a wrongly painted one can show on the white page.
  image.Fill(kBlack);
  const struct {
    const char* name;
    std::function<void(TCanvas&)> draw;
  } cases[] = {
      {"non-finite matrix",
       [&](TCanvas& c) {
         EXPECT_FALSE(c.DrawBitmap(image, {kNaN, 0, 0, 1, 0, 0}, true, false));
       }},
      {"infinite translation",
       [&](TCanvas& c) {
         EXPECT_FALSE(c.DrawBitmap(image, {1, 0, 0, 1, std::numeric_limits<double>::infinity(), 0}, true, false));
       }},
      {"singular matrix",
       [&](TCanvas& c) {
         // The determinant is 2 * 3 - 2 * 3 = 0: the image would collapse onto a line, and cairo
         // needs the inverse of the matrix.
         EXPECT_FALSE(c.DrawBitmap(image, {2, 2, 3, 3, 0, 0}, true, false));
       }},
      {"all-zero matrix",
       [&](TCanvas& c) {
         EXPECT_FALSE(c.DrawBitmap(image, {0, 0, 0, 0, 5, 5}, true, false));
       }},
      {"nearly singular matrix",
       [&](TCanvas& c) {
         // Both scales are finite and not zero, but their product, 1e-400, is below the smallest
         // double and becomes 0, so testing the entries one by one would not catch it.
         EXPECT_FALSE(c.DrawBitmap(image, {1e-200, 0, 0, 1e-200, 0, 0}, true, false));
       }},
      {"non-finite path",
       [](TCanvas& c) {
         c.MoveTo(0, 0);
         c.LineTo(kNaN, 5);
         c.LineTo(40, 40);
         c.Fill(kBlack, 1, TCanvasFillRule::Winding);
         c.Stroke(kBlack, 1, Pen(3));
         c.Clip(TCanvasFillRule::Winding);  // a clip to nothing
         // A default TCanvasClip stands for the clip the canvas began with. Without this call the
         // clip to nothing would also hide the red square drawn afterwards.
         c.RestoreClip(TCanvasClip());
       }},
      {"negative dash",
       [](TCanvas& c) {
         // cairo goes into error on a negative dash length, and likewise on dashes that are all
         // zero. The line at y 35 lies away from both probes, so the test does not judge whether
         // it is skipped or drawn solid.
         HorizontalLine(c, 0, 10, 35);
         c.Stroke(kBlack, 1, Pen(2, 0, {3, -1}));
       }},
      {"all-zero dashes",
       [](TCanvas& c) {
         HorizontalLine(c, 0, 10, 35);
         c.Stroke(kBlack, 1, Pen(2, 0, {0, 0}));
       }},
      {"huge coordinates",
       [](TCanvas& c) {
         c.NewPath();
         // The rectangle runs from -1e300 to 1e300 and so holds the whole page. The clip is left
         // in place: if the coordinates overflowed into an empty clip, the red square would be
         // missing.
         c.Rectangle(-1e300, -1e300, 2e300, 2e300);
         c.Clip(TCanvasFillRule::Winding);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap = White(40, 40);
    {
      TCanvas canvas(bitmap);
      canvas.SetAntiAlias(false);
      c.draw(canvas);
      // The canvas draws on afterwards.
      canvas.NewPath();
      // This covers pixels 20 to 29 both ways: the probe at (25, 25) is inside it, and (2, 10)
      // must still be white.
      canvas.Rectangle(20, 20, 10, 10);
      canvas.Fill(kRed, 1, TCanvasFillRule::Winding);
      EXPECT_TRUE(canvas.Healthy());
    }
    ExpectProbes(bitmap, {{25, 25, kRed}, {2, 10, kWhite}});
  }
}

TEST(Canvas, DashPatternsThatWouldCostSecondsAreBounded) {
  REQUIRE_CAIRO();
  // A period below a pixel strokes solid; of a long array only the first 64 entries count.
  // Cut to 64 entries the pattern repeats after 256 units (on at 256..260, off at 260..264); whole, its
  // 65th entry would be a dash 1000 units long from 256 on.
  std::vector<double> longArray(64, 4.0);
  longArray.push_back(1000);
  // The tail adds only 100 units of length but 100000 entries, which is what would make the stroke
  // slow.
  for (int i = 0; i < 100000; ++i) longArray.push_back(0.001);
  const struct {
    const char* name;
    std::vector<double> dashes;
    std::vector<TProbe> probes;
  } cases[] = {
      {"tiny dashes are solid",
       {0.01, 0.01},
       {{1, 10, kBlack}, {2, 10, kBlack}, {13, 10, kBlack}, {27, 10, kBlack}, {38, 10, kBlack}}},
      {"a tiny odd array is solid", {0.3}, {{1, 10, kBlack}, {20, 10, kBlack}, {38, 10, kBlack}}},
      {"a long array uses its first entries",
       longArray,
       {{2, 10, kBlack}, {6, 10, kWhite}, {10, 10, kBlack}, {258, 10, kBlack}, {262, 10, kWhite}, {270, 10, kWhite}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The width of 300 leaves room past the repeat at 256. There x 258 is 2 into the pattern and
    // on, 262 is 6 in and off, 270 is 14 in and off (12 to 16). With the array left whole, all
    // three would be black.
    TBitmap bitmap = White(300, 20);
    {
      // Anti-aliased, so dashes below a pixel would show as gray.
      TCanvas canvas(bitmap);
      // A width of 2 about y 10 fills rows 9 and 10 exactly, so a solid line is pure black even
      // when anti-aliased and the probes need no tolerance.
      HorizontalLine(canvas, 0, 300, 10);
      canvas.Stroke(kBlack, 1, Pen(2, 0, c.dashes));
    }
    ExpectProbes(bitmap, c.probes);
  }
}

TEST(Canvas, AntiAliasingSwitch) {
  REQUIRE_CAIRO();
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    TBitmap bitmap = White(10, 10);
    {
      TCanvas canvas(bitmap);
      canvas.SetAntiAlias(on);
      canvas.Rectangle(2.5, 2.5, 5, 5);
      canvas.Fill(kBlack, 1, TCanvasFillRule::Winding);
    }
    // The rectangle spans 2.5 to 7.5, so pixel column 2 is half covered, while row 4 is wholly
    // inside. Anti-aliased, that gives middle gray; otherwise the pixel is all or nothing, and the
    // test accepts either.
    const TColor edge = bitmap.GetPixelColor(2, 4);
    if (on)
      EXPECT_TRUE(Near(edge, 0x808080, 3)) << std::hex << edge;
    else
      EXPECT_TRUE(edge == kBlack || edge == kWhite) << std::hex << edge;
  }
}

TEST(Canvas, BitmapAlphaAndFiltering) {
  REQUIRE_CAIRO();
  // A 32-bit source: left pixel red and opaque, right pixel blue and transparent.
  TBitmap source = White(2, 1, 32);
  // The bytes of a pixel run blue, green, red, alpha.
  source.ScanLine(0)[0] = 0;
  source.ScanLine(0)[1] = 0;
  source.ScanLine(0)[2] = 255;
  source.ScanLine(0)[3] = 255;
  // Blue stays at 255 though the alpha is 0, so the colours are not premultiplied; that lets the
  // same pixel come out blue when its alpha is ignored and vanish when it is used.
  source.ScanLine(0)[4] = 255;
  source.ScanLine(0)[5] = 0;
  source.ScanLine(0)[6] = 0;
  source.ScanLine(0)[7] = 0;
  TBitmap withAlpha = White(20, 10), opaque = White(20, 10);
  {
    TCanvas a(withAlpha), b(opaque);
    // Each source pixel becomes a 10 by 10 square, the seam lying at x 10. The last argument says
    // whether the source's alpha counts, the one before it whether to filter smoothly.
    EXPECT_TRUE(a.DrawBitmap(source, {10, 0, 0, 10, 0, 0}, false, true));
    EXPECT_TRUE(b.DrawBitmap(source, {10, 0, 0, 10, 0, 0}, false, false));
  }
  ExpectProbes(withAlpha, {{5, 5, kRed}, {15, 5, kWhite}});
  ExpectProbes(opaque, {{5, 5, kRed}, {15, 5, kBlue}});
  // Smooth filtering blends across the seam, nearest does not.
  TBitmap smooth = White(20, 10);
  {
    TCanvas c(smooth);
    EXPECT_TRUE(c.DrawBitmap(source, {10, 0, 0, 10, 0, 0}, true, false));
  }
  // The centre of this pixel, 10.5, maps to 1.05 in the source, just past midway between the pixel
  // centres 0.5 and 1.5, so red and blue both keep a large share. Nearest filtering would leave no
  // red here.
  const TColor seam = smooth.GetPixelColor(10, 5);
  EXPECT_GT(TColorRed(seam), 40);
  EXPECT_GT(TColorBlue(seam), 40);
}

// A colour painted through 8-bit opacities draws what the same colour premultiplied into a 32-bit bitmap
// draws, laid and filtered alike, whether enlarged, reduced, turned or off the grid; rows padded past an
// odd width are read by their stride.
TEST(Canvas, OpacitiesPaintTheirColourAsTheDrawingWould) {
  REQUIRE_CAIRO();
  constexpr int32_t kW = 7, kH = 5;
  constexpr TColor kColour = 0x3080C0;
  TBitmap opacity;
  opacity.SetPixelFormat(8);
  opacity.SetSize(kW, kH);
  TBitmap premultiplied = White(kW, kH, 32);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      // Neighbours differ by 53 or 97 modulo 256, so opacities are spread over the range and
      // filtering has steep steps to work on; (0, 0) gets 0 and (6, 4) gets 706 % 256 = 194.
      const uint32_t a = (x * 53 + y * 97) % 256;
      opacity.ScanLine(y)[x] = static_cast<uint8_t>(a);
      uint8_t* p = premultiplied.ScanLine(y) + 4 * x;
      // Adding 127 before dividing rounds to the nearest: red 192 at opacity 53 gives (10176 +
      // 127) / 255 = 40, where the exact value is 39.9.
      p[0] = static_cast<uint8_t>((TColorBlue(kColour) * a + 127) / 255);
      p[1] = static_cast<uint8_t>((TColorGreen(kColour) * a + 127) / 255);
      p[2] = static_cast<uint8_t>((TColorRed(kColour) * a + 127) / 255);
      p[3] = static_cast<uint8_t>(a);
    }
  // With rows of exactly 7 bytes, a reader that ignored the stride would pass unnoticed, so
  // padding is made a precondition.
  ASSERT_GT(opacity.RowBytes(), static_cast<size_t>(kW));
  struct TCase {
    const char* Name;
    TCanvasMatrix Matrix;
    bool Interpolate;
  };
  // A matrix {a, b, c, d, e, f} takes (u, v) to (a u + c v + e, b u + d v + f). The enlarged image
  // thus covers x 3 to 45 and y 2 to 42 of the 48 by 44 target; the negative fourth entry in the
  // last case turns the image upside down.
  const std::vector<TCase> cases = {
      {"enlarged", {6, 0, 0, 8, 3, 2}, false},         {"enlarged, interpolated", {6, 0, 0, 8, 3, 2}, true},
      {"reduced", {2.5, 0, 0, 3.5, 0.4, 0.7}, false},  {"turned", {3, 4, -4, 3, 30, 1}, false},
      {"quarter-turned", {0, 6, -7, 0, 40, 0}, false}, {"off the grid", {5.3, 0, 0, -6.1, 1.5, 39.2}, false},
  };
  for (const TCase& c : cases) {
    TBitmap painted = White(48, 44), drawn = White(48, 44);
    {
      TCanvas a(painted), b(drawn);
      EXPECT_TRUE(a.DrawOpacityPixels(opacity, c.Matrix, kColour, c.Interpolate)) << c.Name;
      EXPECT_TRUE(b.DrawPixels(premultiplied, c.Matrix, TCanvasPixels::Premultiplied, c.Interpolate)) << c.Name;
    }
    // worst is the largest difference in any channel over the whole target. painting counts the
    // pixels that are no longer white, so that two blank pictures cannot pass as equal.
    int worst = 0, painting = 0;
    for (int32_t y = 0; y < painted.Height(); ++y)
      for (int32_t x = 0; x < painted.Width(); ++x) {
        const TColor p = painted.GetPixelColor(x, y), d = drawn.GetPixelColor(x, y);
        for (int shift : {0, 8, 16})
          worst = std::max(worst, std::abs(int((p >> shift) & 0xFF) - int((d >> shift) & 0xFF)));
        painting += p != kWhite;
      }
    EXPECT_LE(worst, 2) << c.Name;
    EXPECT_GT(painting, 20) << c.Name;
  }
  // Only 8-bit opacities are taken.
  TBitmap target = White(8, 8);
  TCanvas canvas(target);
  EXPECT_FALSE(canvas.DrawOpacityPixels(premultiplied, {1, 0, 0, 1, 0, 0}, kColour, false));
  EXPECT_FALSE(canvas.DrawOpacityPixels(TBitmap(), {1, 0, 0, 1, 0, 0}, kColour, false));
  // A matrix that is not finite draws nothing, as it does for a 32-bit bitmap.
  EXPECT_FALSE(canvas.DrawOpacityPixels(opacity, {kNaN, 0, 0, 1, 0, 0}, kColour, false));
  EXPECT_FALSE(canvas.DrawPixels(premultiplied, {1, 0, 0, kNaN, 0, 0}, TCanvasPixels::Opaque, false));
}

// Masks laid together are cut at every edge of the target: one that starts left of (or above) the page
// paints only its columns (rows) inside it, as one wholly inside paints all of its own.
TEST(Canvas, MasksCutAtTheTargetEdges) {
  REQUIRE_CAIRO();
  TCanvasMask mask;
  mask.Width = 6;
  mask.Height = 4;
  // One byte for each of the 6 * 4 pixels, all fully covered. The places below point to this mask,
  // so it must outlive them.
  mask.Coverage.assign(24, 255);
  struct TCase {
    const char* Name;
    std::vector<TCanvasMaskPlace> Places;
    std::vector<TProbe> Probes;
  };
  // At x -3 the mask keeps columns 0 to 2, at -5 just column 0. At (-2, -3) it keeps columns 0 to
  // 3 of row 0, at (17, 18) columns 17 to 19 of rows 18 and 19, and at -6 it ends exactly at the
  // edge and paints nothing.
  const std::vector<TCase> cases = {
      {"left of the page", {{&mask, -3, 2}}, {{0, 2, kBlack}, {2, 5, kBlack}, {3, 3, kWhite}, {0, 6, kWhite}}},
      {"left, with one inside",
       {{&mask, 10, 10}, {&mask, -5, 2}},
       {{0, 3, kBlack}, {1, 3, kWhite}, {10, 10, kBlack}, {15, 13, kBlack}, {16, 13, kWhite}}},
      {"above and left", {{&mask, -2, -3}}, {{0, 0, kBlack}, {3, 0, kBlack}, {4, 0, kWhite}, {0, 1, kWhite}}},
      {"right and below", {{&mask, 17, 18}}, {{17, 18, kBlack}, {19, 19, kBlack}, {16, 18, kWhite}}},
      {"wholly left", {{&mask, -6, 2}}, {{0, 2, kWhite}}},
  };
  for (const TCase& c : cases) {
    TBitmap target = White(20, 20);
    {
      TCanvas canvas(target);
      // FillMasks is called only once the canvas has said that it can paint masks.
      ASSERT_TRUE(canvas.PaintsMasks());
      canvas.FillMasks(c.Places.data(), c.Places.size(), kBlack, 1);
    }
    SCOPED_TRACE(c.Name);
    ExpectProbes(target, c.Probes);
  }
}

TEST(Canvas, ClipBoundsAndVisibility) {
  REQUIRE_CAIRO();
  TBitmap bitmap = White(40, 40);
  TCanvas canvas(bitmap);
  double x1, y1, x2, y2;
  ASSERT_TRUE(canvas.ClipBounds(x1, y1, x2, y2));
  EXPECT_EQ(x2, 40);
  const TCanvasClip whole = canvas.SaveClip();
  canvas.Rectangle(5, 6, 10, 4);
  canvas.Clip(TCanvasFillRule::Winding);
  // The bounds are two corners, not a corner and a size: x 5 and width 10 give x2 = 15, y 6 and
  // height 4 give y2 = 10.
  ASSERT_TRUE(canvas.ClipBounds(x1, y1, x2, y2));
  EXPECT_EQ(x1, 5);
  EXPECT_EQ(y1, 6);
  EXPECT_EQ(x2, 15);
  EXPECT_EQ(y2, 10);
  // This rectangle meets the clip only in the unit square from (14, 9) to (15, 10), which is
  // enough to count as visible.
  EXPECT_TRUE(canvas.IsRectVisible(14, 9, 5, 5));
  EXPECT_FALSE(canvas.IsRectVisible(20, 20, 5, 5));
  // The bounds of a saved clip leave the current one alone.
  ASSERT_TRUE(canvas.ClipBounds(whole, x1, y1, x2, y2));
  EXPECT_EQ(x2, 40);
  ASSERT_TRUE(canvas.ClipBounds(x1, y1, x2, y2));
  EXPECT_EQ(x2, 15);
}

// DrawLayer composites by the PDF blend formula on our bitmaps and on a caller's context alike: an
// opaque backdrop (0.8, 0.4, 0.2) under a source (0.5, 0.5, 1.0), opaque and at half alpha.
TEST(Canvas, LayersBlendByTheirMode) {
  REQUIRE_CAIRO();
  test::TCallerCairo lib;
  auto* flush = lib.Get<void(void*)>("cairo_surface_flush");
  auto* get_data = lib.Get<unsigned char*(void*)>("cairo_image_surface_get_data");
  ASSERT_TRUE(lib.Complete() && flush && get_data);
  const double cb[3] = {0.8, 0.4, 0.2}, cs[3] = {0.5, 0.5, 1.0};
  struct TCase {
    TCanvasBlend Blend;
    const char* Name;
    double Blended[3];  // B(Cb, Cs)
  };
  // Worked by hand from the two colours: Multiply gives red 0.8 * 0.5 = 0.4. For Luminosity the
  // difference 0.555 - 0.498 = 0.057 is added to each backdrop channel, so 0.8 becomes 0.857.
  const TCase cases[] = {
      {TCanvasBlend::Normal, "Normal", {0.5, 0.5, 1.0}},
      {TCanvasBlend::Multiply, "Multiply", {0.4, 0.2, 0.2}},
      {TCanvasBlend::Screen, "Screen", {0.9, 0.7, 1.0}},
      {TCanvasBlend::Darken, "Darken", {0.5, 0.4, 0.2}},
      {TCanvasBlend::Lighten, "Lighten", {0.8, 0.5, 1.0}},
      {TCanvasBlend::Difference, "Difference", {0.3, 0.1, 0.8}},
      {TCanvasBlend::Exclusion, "Exclusion", {0.5, 0.5, 0.8}},
      {TCanvasBlend::HardLight, "HardLight", {0.8, 0.4, 1.0}},
      // The backdrop's hue and saturation with the source's luminosity 0.555 (the backdrop's is 0.498).
      {TCanvasBlend::Luminosity, "Luminosity", {0.857, 0.457, 0.257}},
  };
  const auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  for (const TCase& c : cases) {
    for (const double alpha : {1.0, 0.5}) {
      TBitmap layer;
      layer.SetPixelFormat(32);
      layer.SetSize(4, 4);
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
          uint8_t* p = layer.ScanLine(y) + 4 * x;
          // The colours are written unscaled beside the alpha, so DrawLayer is given pixels that
          // are not premultiplied.
          p[0] = static_cast<uint8_t>(byte(cs[2])), p[1] = static_cast<uint8_t>(byte(cs[1]));
          p[2] = static_cast<uint8_t>(byte(cs[0])), p[3] = static_cast<uint8_t>(byte(alpha));
        }
      const TColor backdrop = RGBToTColor(byte(cb[0]), byte(cb[1]), byte(cb[2]));
      TColor expected = 0;
      {
        int rgb[3];
        // The backdrop is opaque, so the result is a plain mix: Multiply at half alpha gives red
        // 0.5 * 0.8 + 0.5 * 0.4 = 0.6, or 153.
        for (int i = 0; i < 3; ++i) rgb[i] = byte((1 - alpha) * cb[i] + alpha * c.Blended[i]);
        expected = RGBToTColor(rgb[0], rgb[1], rgb[2]);
      }
      SCOPED_TRACE(std::string(c.Name) + " at alpha " + std::to_string(alpha));
      // Our bitmap.
      TBitmap target = White(8, 8);
      {
        TCanvas canvas(target);
        canvas.FillRect(0, 0, 8, 8, backdrop);
        // The layer lands on pixels 2 to 5, so (3, 3) shows the blend and (0, 0) must keep the
        // backdrop.
        EXPECT_TRUE(canvas.DrawLayer(layer, {1, 0, 0, 1, 2, 2}, c.Blend));
      }
      ExpectProbes(target, {{3, 3, expected}, {0, 0, backdrop}}, 2);
      // A caller's context.
      void* surface = lib.create_surface(1 /* RGB24 */, 8, 8);
      cairo_t* cr = lib.create(surface);
      {
        // The canvas only borrows the context: the test goes on using it after the canvas has gone
        // and destroys it itself.
        TCanvas canvas(cr);
        canvas.FillRect(0, 0, 8, 8, backdrop);
        EXPECT_TRUE(canvas.DrawLayer(layer, {1, 0, 0, 1, 2, 2}, c.Blend));
      }
      EXPECT_EQ(lib.status(cr), 0);
      flush(surface);
      // This is pixel (3, 3): three rows down by the surface's stride, then 3 * 4 = 12 bytes
      // along.
      const unsigned char* p =
          get_data(surface) + 3 * lib.Get<int(void*)>("cairo_image_surface_get_stride")(surface) + 12;
      EXPECT_TRUE(Near(RGBToTColor(p[2], p[1], p[0]), expected, 2))
          << std::hex << RGBToTColor(p[2], p[1], p[0]) << " for " << expected;
      lib.destroy(cr);
      lib.destroy_surface(surface);
    }
  }
}

// cairo's own calls for the test to make a caller's context, taken from the library the canvas loads.
TEST(Canvas, LeavesACallersContextAsItFoundIt) {
  REQUIRE_CAIRO();
  test::TCallerCairo lib;
  auto* flush = lib.Get<void(void*)>("cairo_surface_flush");
  auto* get_data = lib.Get<unsigned char*(void*)>("cairo_image_surface_get_data");
  auto* get_stride = lib.Get<int(void*)>("cairo_image_surface_get_stride");
  auto* set_width = lib.Get<void(cairo_t*, double)>("cairo_set_line_width");
  auto* get_width = lib.Get<double(cairo_t*)>("cairo_get_line_width");
  auto* translate = lib.Get<void(cairo_t*, double, double)>("cairo_translate");
  auto* rectangle = lib.Get<void(cairo_t*, double, double, double, double)>("cairo_rectangle");
  auto* clip = lib.Get<void(cairo_t*)>("cairo_clip");
  auto* extents = lib.Get<void(cairo_t*, double*, double*, double*, double*)>("cairo_clip_extents");
  auto* set_source = lib.Get<void(cairo_t*, double, double, double)>("cairo_set_source_rgb");
  auto* paint = lib.Get<void(cairo_t*)>("cairo_paint");
  // The names are looked up at run time and may come back null, so all are checked before the
  // first call.
  ASSERT_TRUE(lib.Complete() && flush && get_data && get_stride && set_width && get_width && translate && rectangle &&
              clip && extents && set_source && paint);

  void* surface = lib.create_surface(1 /* RGB24 */, 40, 40);
  cairo_t* cr = lib.create(surface);
  set_source(cr, 1, 1, 1);
  paint(cr);
  // 7 differs from cairo's default width of 2 and from the canvas's pen below, so a width left
  // behind or reset would show.
  set_width(cr, 7);
  translate(cr, 5, 5);
  rectangle(cr, 0, 0, 20, 20);  // device 5..25
  clip(cr);
  {
    TCanvas canvas(cr);
    canvas.SetAntiAlias(false);
    canvas.Rectangle(0, 0, 30, 30);  // user space: clipped to the caller's clip
    canvas.Fill(kRed, 1, TCanvasFillRule::Winding);
    canvas.NewPath();
    // The canvas's own clip is 2 by 2. Restoring the default clip must lead back to the caller's
    // 20 by 20 one, not to an unclipped surface.
    canvas.Rectangle(0, 0, 2, 2);
    canvas.Clip(TCanvasFillRule::Winding);
    canvas.RestoreClip(TCanvasClip());
    canvas.NewPath();
    // In device pixels the line runs from x 5 to 15 about y 5. The caller's clip cuts off its
    // upper half, leaving row 5, and x 8 lies beyond the small clip, so blue there needs that clip
    // to be gone.
    canvas.MoveTo(0, 0);
    canvas.LineTo(10, 0);
    canvas.Stroke(kBlue, 1, Pen(2));
    EXPECT_TRUE(canvas.Healthy());
  }
  EXPECT_EQ(lib.status(cr), 0);
  EXPECT_EQ(get_width(cr), 7);
  double x1, y1, x2, y2;
  extents(cr, &x1, &y1, &x2, &y2);
  EXPECT_EQ(x1, 0);  // user space of the translated context
  EXPECT_EQ(x2, 20);
  flush(surface);
  const unsigned char* data = get_data(surface);
  const int stride = get_stride(surface);
  const auto pixel = [&](int x, int y) {
    const unsigned char* p = data + y * stride + 4 * x;
    return RGBToTColor(p[2], p[1], p[0]);
  };
  EXPECT_EQ(pixel(15, 15), kRed);
  EXPECT_EQ(pixel(28, 28), kWhite);  // outside the caller's clip
  EXPECT_EQ(pixel(8, 5), kBlue);     // the stroke, after the canvas's own clip was restored
  lib.destroy(cr);
  lib.destroy_surface(surface);
}

TEST(Canvas, TextFromInstalledOutlines) {
  REQUIRE_CAIRO();
  TFontFaceRequest request;
  request.Family = "Arial";
  TFontFace face;
  if (!FindFontFace(request, face)) GTEST_SKIP() << "no installed TrueType face";
  TBitmap bitmap = White(60, 40);
  {
    TCanvas canvas(bitmap);
    // This path is never painted, so it adds no dark pixel. Its five commands must still be there
    // after TextOut has drawn its outlines.
    canvas.Rectangle(0, 0, 1, 1);  // the path around the text stays
    EXPECT_TRUE(canvas.TextOut(5, 30, u"HH", request, 24, kBlack));
    EXPECT_EQ(canvas.Path().Commands.size(), 5u);
  }
  // Dark pixels inside the letters' box, none above the cap height or left of the start.
  int dark = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      // The text is black on white, so one channel is enough; the threshold passes over faint
      // anti-aliased edges.
      const bool isDark = TColorRed(bitmap.GetPixelColor(x, y)) < 128;
      if (!isDark) continue;
      if (x >= 5 && x < 45 && y >= 8 && y <= 31)
        ++dark;
      else
        ++outside;
    }
  EXPECT_GT(dark, 60);
  EXPECT_EQ(outside, 0);
}

TEST(Canvas, MetafileRecorderWritesThePage) {
  REQUIRE_CAIRO();
  for (TMetafileKind kind : {TMetafileKind::Enhanced, TMetafileKind::Placeable}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The size is given in points. At 96 dpi, 30 * 96 / 72 = 40 pixels, and 20 * 96 / 72 = 26.7 is
    // rounded to 27.
    TMetafileRecorder recorder(kind, 30, 20);
    {
      TCanvas canvas(recorder);
      canvas.SetAntiAlias(false);
      canvas.Rectangle(0, 0, 10, 10);
      canvas.Fill(kRed, 1, TCanvasFillRule::Winding);
    }
    TMetafile metafile;
    ASSERT_TRUE(recorder.SaveTo(metafile));
    EXPECT_EQ(metafile.Kind(), kind);
    // 30 x 20 points are 40 x 27 pixels at 96 dpi.
    EXPECT_EQ(metafile.Width(), 40);
    EXPECT_EQ(metafile.Height(), 27);
    // The callback captures nothing, so what it finds travels through the context pointer in this
    // struct.
    struct TFound {
      TBitmap Bitmap;
      TMetafileRect Destination;
      int Count = 0;
    } found;
    ASSERT_TRUE(metafile.Enumerate(
        [](const TMetafileRecord& r, void* context) {
          auto* f = static_cast<TFound*>(context);
          if (r.Type() == emrStretchDIBits && r.ReadStretchDIBits(f->Destination, f->Bitmap)) ++f->Count;
          // Returning true goes on to the next record, so a second image would be counted and fail
          // the check for exactly one.
          return true;
        },
        &found));
    ASSERT_EQ(found.Count, 1);
    // The destination is in the recorder's own 30 by 20 units, not in the 40 by 27 pixels of the
    // metafile's size.
    EXPECT_EQ(found.Destination.Right, 30);
    EXPECT_EQ(found.Destination.Bottom, 20);
    ExpectProbes(found.Bitmap, {{5, 5, kRed}, {15, 15, kWhite}, {29, 19, kWhite}});
  }
}

}  // namespace
}  // namespace kavrel
