// The page canvas over the platform canvas: the two attach modes judged by pixels, the full mode's pen
// for a zero width, its two-point completion, clips that wait for the path's end, saved regions, absolute
// dashes, images with alpha and colour keys, and the settings record.
#include "engine/graphics/uPDFVarnel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kavrel {
namespace {

// The low byte of a TColor is red and the high one blue, the reverse of the usual RRGGBB notation.
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0x000000;
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body; in a helper the test would carry on.
#define REQUIRE_CAIRO() \
  if (!CanvasLibraryAvailable()) GTEST_SKIP() << "cairo is not installed"

TBitmap White(int32_t w, int32_t h) {
  TBitmap b;
  b.SetSize(w, h);
  b.Fill(kWhite);
  return b;
}

// Just the anti-aliasing differs between tests; the other settings keep their defaults.
TGDIPlusSettings Settings(bool antiAlias) {
  TGDIPlusSettings s;
  s.AntiAlias = antiAlias ? 1 : 0;
  return s;
}

// Draws with a varnel in the mode on a white bitmap and answers the bitmap.
TBitmap Draw(uint8_t mode, const std::function<void(TPDFVarnel&)>& draw, int32_t w = 40, int32_t h = 40,
             bool antiAlias = false) {
  TBitmap bitmap = White(w, h);
  {
    // The inner block ends the varnel and then the canvas before the bitmap is returned, so
    // neither is still attached to it. For vmNone nothing is attached, and the drawing calls have
    // to cope with that.
    TCanvas canvas(bitmap);
    TPDFVarnel varnel;
    if (mode == TPDFVarnel::vmGDI) varnel.AttachGDI(canvas);
    if (mode == TPDFVarnel::vmGDIPlus) varnel.AttachGDIPlus(canvas, Settings(antiAlias));
    draw(varnel);
  }
  return bitmap;
}

// Adds a closed figure and does not start a path, so two calls can build one path with two boxes.
// Both run in the same direction when their corners are given in the same order, which the winding
// tests depend on.
void Box(TPDFGenericCanvas& v, double x1, double y1, double x2, double y2) {
  v.MoveTo(x1, y1);
  v.LineTo(x2, y1);
  v.LineTo(x2, y2);
  v.LineTo(x1, y2);
  v.ClosePath();
}

TEST(uPDFVarnel, SettingsAndStateAfterConstruction) {
  const TGDIPlusSettings settings;
  EXPECT_EQ(settings.LibraryName, "gdiplus.dll");
  EXPECT_EQ(settings.AntiAlias, 1);
  EXPECT_EQ(settings.UseGDIPlus, 1);
  const TPDFVarnel v;
  EXPECT_EQ(v.Mode(), TPDFVarnel::vmNone);
  EXPECT_EQ(v.FillAlpha(), 1.0);
  EXPECT_EQ(v.StrokeAlpha(), 1.0);
  EXPECT_EQ(v.LineWidth(), 0.0);
  EXPECT_EQ(v.FillMode(), 0);
  EXPECT_FALSE(v.ClipPending());
}

TEST(uPDFVarnel, ColorToARGB) {
  // The colour bytes change places, 0x563412 to 0x123456, and alpha times 255 becomes the top
  // byte. An alpha of 0 still keeps the colour.
  const struct {
    TColor color;
    double alpha;
    uint32_t argb;
  } cases[] = {
      {0x0000FF, 1.0, 0xFFFF0000u},
      {0x0000FF, 0.5, 0x80FF0000u},  // 127.5 rounds to even
      {0x563412, 0.0, 0x00123456u},
      {0xFFFFFF, 1.0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(TPDFVarnel::ColorToARGB(c.color, c.alpha), c.argb) << c.alpha;
}

TEST(uPDFVarnel, DrawingsInBothModes) {
  REQUIRE_CAIRO();
  // A probe names one pixel and the exact colour expected there. That works because these drawings
  // run without anti-aliasing.
  struct TProbe {
    int32_t X, Y;
    TColor Color;
  };
  const struct {
    const char* name;
    uint8_t mode;
    std::function<void(TPDFVarnel&)> draw;
    std::vector<TProbe> probes;
  } cases[] = {
      {"nothing attached draws nothing",
       TPDFVarnel::vmNone,
       [](TPDFVarnel& v) {
         v.NewPath();
         Box(v, 0, 0, 40, 40);
         v.Fill(true);
         v.Stroke(true);
       },
       {{20, 20, kWhite}}},
      {"plain fill rounds the corners to whole pixels",
       TPDFVarnel::vmGDI,
       [](TPDFVarnel& v) {
         v.SetFillColor(kRed);
         v.NewPath();
         Box(v, 2.4, 2.4, 7.6, 7.6);  // 2 .. 8
         v.Fill(true);
       },
       {{2, 2, kRed}, {7, 7, kRed}, {8, 8, kWhite}}},
      {"plain fills are even-odd whatever the mode",
       TPDFVarnel::vmGDI,
       [](TPDFVarnel& v) {
         v.SetFillColor(kBlack);
         // Asks for the winding rule, yet the middle must stay white: plain mode fills even-odd
         // regardless.
         v.SetFillMode(1);
         v.NewPath();
         Box(v, 0, 0, 30, 30);
         Box(v, 10, 10, 20, 20);
         v.Fill(true);
       },
       {{5, 5, kBlack}, {15, 15, kWhite}}},
      {"full fill by the winding rule",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetFillColor(kBlack);
         // Both boxes turn the same way, so the count in the middle is 2. That is not zero and
         // gets filled, while the even-odd case below leaves it as a hole.
         v.SetFillMode(1);
         v.NewPath();
         Box(v, 0, 0, 30, 30);
         Box(v, 10, 10, 20, 20);
         v.Fill(true);
       },
       {{5, 5, kBlack}, {15, 15, kBlack}}},
      {"full fill by the even-odd rule",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetFillColor(kBlack);
         v.SetFillMode(0);
         v.NewPath();
         Box(v, 0, 0, 30, 30);
         Box(v, 10, 10, 20, 20);
         v.Fill(true);
       },
       {{5, 5, kBlack}, {15, 15, kWhite}}},
      {"zero width strokes one pixel in the stroke colour",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetFillColor(kRed);
         v.SetStrokeColor(kBlue);
         v.SetLineWidth(0);
         v.NewPath();
         // y = 10.5 is the centre of pixel row 10, so a line one pixel wide covers that row and
         // neither neighbour.
         v.MoveTo(0, 10.5);
         v.LineTo(40, 10.5);
         v.Stroke(true);
       },
       {{20, 10, kBlue}, {20, 9, kWhite}, {20, 11, kWhite}}},
      {"stroke colour at a width",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetFillColor(kRed);
         v.SetStrokeColor(kBlue);
         // A width of 4 around y = 10 covers 8 to 12, that is the pixel rows 8 to 11.
         v.SetLineWidth(4);
         v.NewPath();
         v.MoveTo(0, 10);
         v.LineTo(40, 10);
         v.Stroke(true);
       },
       {{20, 8, kBlue}, {20, 11, kBlue}, {20, 12, kWhite}}},
      {"dashes are not multiplied by the width",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetStrokeColor(kBlack);
         v.SetLineWidth(4);
         // The pattern is on from 0 to 6, off to 12 and on to 18. Multiplied by the width of 4 the
         // first dash would reach 24, and the pixel at 9 would be black.
         v.SetDash({6, 6}, 0);
         v.NewPath();
         v.MoveTo(0, 10);
         v.LineTo(40, 10);
         v.Stroke(true);
       },
       {{3, 10, kBlack}, {9, 10, kWhite}, {15, 10, kBlack}}},
      {"the dash phase shifts the pattern",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetStrokeColor(kBlack);
         v.SetLineWidth(4);
         // A phase of 6 skips the first dash, so the line starts with the gap and the pixels at 3
         // and 9 change roles.
         v.SetDash({6, 6}, 6);
         v.NewPath();
         v.MoveTo(0, 10);
         v.LineTo(40, 10);
         v.Stroke(true);
       },
       {{3, 10, kWhite}, {9, 10, kBlack}}},
      {"projecting caps in full mode",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetStrokeColor(kBlack);
         v.SetLineWidth(4);
         // Projecting caps add half the width at both ends, so the line from 10 to 20 covers 8 to
         // 22.
         v.SetLineCap(2);
         v.NewPath();
         v.MoveTo(10, 10);
         v.LineTo(20, 10);
         v.Stroke(true);
       },
       {{8, 10, kBlack}, {21, 10, kBlack}, {6, 10, kWhite}}},
      {"plain strokes ignore dashes and alpha",
       TPDFVarnel::vmGDI,
       [](TPDFVarnel& v) {
         v.SetStrokeColor(kBlack);
         v.SetStrokeAlpha(0.2);
         v.SetLineWidth(4);
         // If dashes were used as given, x = 3 would lie in a gap; if multiplied by the width, 8
         // on and 8 off, x = 9 would. Both must be black.
         v.SetDash({2, 2}, 0);
         v.NewPath();
         v.MoveTo(0, 10);
         v.LineTo(40, 10);
         v.Stroke(true);
       },
       {{3, 10, kBlack}, {5, 10, kBlack}, {9, 10, kBlack}}},
      {"a pending clip applies at NewPath",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.NewPath();
         Box(v, 0, 0, 10, 10);
         v.SetClip(1);
         v.NewPath();  // nothing painted, the clip still applies
         EXPECT_FALSE(v.ClipPending());
         v.SetFillColor(kRed);
         // This box belongs to the path begun by the second NewPath, after the clip took effect,
         // so just its part inside 10 x 10 is painted.
         Box(v, 0, 0, 40, 40);
         v.Fill(true);
       },
       {{5, 5, kRed}, {15, 15, kWhite}}},
      {"a pending clip applies after a finishing fill",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetFillColor(kBlue);
         v.NewPath();
         Box(v, 0, 0, 10, 10);
         v.SetClip(0);
         // The fill ends the path, and the waiting clip then takes effect for the drawing that
         // follows.
         v.Fill(true);
         v.SetFillColor(kRed);
         v.NewPath();
         Box(v, 0, 0, 40, 40);
         v.Fill(true);
       },
       {{5, 5, kRed}, {15, 15, kWhite}}},
      {"plain mode does not clip",
       TPDFVarnel::vmGDI,
       [](TPDFVarnel& v) {
         v.NewPath();
         Box(v, 0, 0, 10, 10);
         v.SetClip(1);
         v.NewPath();
         v.SetFillColor(kRed);
         Box(v, 0, 0, 40, 40);
         v.Fill(true);
       },
       {{5, 5, kRed}, {15, 15, kRed}}},
      {"a restored region undoes the clip",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         // The answers are compared as pointers: an unchanged clip gives the same region again,
         // and so does restoring it further down.
         const TCanvasClip* whole = v.SaveClip();
         // A failed ASSERT leaves just this lambda, so the probes of the case are still checked
         // afterwards.
         ASSERT_NE(whole, nullptr);
         EXPECT_EQ(v.SaveClip(), whole);  // unchanged: the same region
         v.NewPath();
         Box(v, 0, 0, 10, 10);
         v.SetClip(1);
         // Ends the path without painting, which is enough to bring the waiting clip into force.
         v.EndPath();
         const TCanvasClip* small = v.SaveClip();
         EXPECT_NE(small, whole);
         TVarnelRect bounds;
         ASSERT_TRUE(v.GetRegionBounds(small, bounds));
         EXPECT_EQ(bounds.Width, 10);
         EXPECT_TRUE(v.IsRectVisible(5, 5, 2, 2));
         EXPECT_FALSE(v.IsRectVisible(20, 20, 2, 2));
         v.RestoreClip(whole);
         EXPECT_EQ(v.SaveClip(), whole);
         v.SetFillColor(kRed);
         v.NewPath();
         Box(v, 0, 0, 40, 40);
         v.Fill(true);
       },
       {{5, 5, kRed}, {15, 15, kRed}}},
      {"ellipse",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetFillColor(kGreen);
         v.NewPath();
         // Takes two opposite corners, not a centre and radii, and leaves the current point at the
         // second. The probe at (2, 12) is inside that rectangle but outside the curve.
         v.AddEllipse(0, 10, 40, 30);
         EXPECT_EQ(v.CurrentX(), 40);
         EXPECT_EQ(v.CurrentY(), 30);
         v.Fill(true);
       },
       {{20, 20, kGreen}, {2, 20, kGreen}, {2, 12, kWhite}}},
      {"quadratic curve through the cubic",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetFillColor(kBlack);
         v.NewPath();
         v.MoveTo(0, 40);
         v.QuadraticCurveTo(20, -40, 40, 40);  // reaches y = 0 at x = 20
         v.ClosePath();
         v.Fill(true);
       },
       {{20, 2, kBlack}, {20, 30, kBlack}, {3, 5, kWhite}}},
      {"fill and stroke",
       TPDFVarnel::vmGDIPlus,
       [](TPDFVarnel& v) {
         v.SetFillColor(kRed);
         v.SetStrokeColor(kBlue);
         // The stroke on the edge x = 10 covers 8 to 12, half of it over the filled area. Blue at
         // pixel 10 therefore shows that the stroke is painted after the fill.
         v.SetLineWidth(4);
         v.NewPath();
         Box(v, 10, 10, 30, 30);
         v.FillAndStroke();
       },
       {{20, 20, kRed}, {10, 20, kBlue}, {30, 20, kBlue}, {5, 5, kWhite}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TBitmap bitmap = Draw(c.mode, c.draw);
    for (const TProbe& p : c.probes)
      EXPECT_EQ(bitmap.GetPixelColor(p.X, p.Y), p.Color) << "pixel (" << p.X << ", " << p.Y << ")";
  }
}

TEST(uPDFVarnel, AlphaAndAntiAliasFollowTheSettings) {
  REQUIRE_CAIRO();
  for (bool antiAlias : {false, true}) {
    SCOPED_TRACE(antiAlias);
    const TBitmap bitmap = Draw(
        TPDFVarnel::vmGDIPlus,
        [](TPDFVarnel& v) {
          v.SetFillColor(kBlack);
          v.SetFillAlpha(0.5);
          v.NewPath();
          // The left edge at 2.5 cuts pixel column 2 in half, which makes that column show whether
          // anti-aliasing is on.
          Box(v, 2.5, 2.5, 30, 30);
          v.Fill(true);
        },
        40, 40, antiAlias);
    // Black at half alpha over white gives 255 x 0.5, about 128, in both settings.
    const TColor inside = bitmap.GetPixelColor(10, 10);
    EXPECT_NEAR(TColorRed(inside), 128, 2);
    // With anti-aliasing half coverage times half alpha is a quarter of black, 255 x 0.75 or about
    // 191. Without it the pixel is either untouched or takes the full half alpha.
    const TColor edge = bitmap.GetPixelColor(2, 10);
    if (antiAlias)
      EXPECT_NEAR(TColorRed(edge), 191, 3);
    else
      EXPECT_TRUE(TColorRed(edge) == 255 || std::abs(TColorRed(edge) - 128) <= 2);
  }
}

TEST(uPDFVarnel, TwoPointPathsGetAZeroLengthLine) {
  REQUIRE_CAIRO();
  TBitmap bitmap = White(10, 10);
  TCanvas canvas(bitmap);
  TPDFVarnel v;
  v.AttachGDIPlus(canvas, Settings(true));
  v.NewPath();
  v.MoveTo(1, 1);
  v.LineTo(5, 6);
  ASSERT_EQ(v.Path()->Commands.size(), 2u);
  // The argument false keeps the path after painting, so its commands can still be counted. The
  // third one is a line from (5, 6) to itself.
  v.Stroke(false);
  ASSERT_EQ(v.Path()->Commands.size(), 3u);
  const TCanvasPathCommand& added = v.Path()->Commands.back();
  EXPECT_EQ(added.Kind, TCanvasPathCommand::Line);
  EXPECT_EQ(added.X1, 5);
  EXPECT_EQ(added.Y1, 6);
  // A path of three points is left alone.
  v.NewPath();
  v.MoveTo(1, 1);
  v.LineTo(5, 6);
  v.LineTo(8, 2);
  v.Fill(false);
  EXPECT_EQ(v.Path()->Commands.size(), 3u);
  // A segment after ClosePath starts at the current point, not at the closed figure's start.
  v.NewPath();
  v.MoveTo(1, 1);
  v.LineTo(5, 1);
  v.LineTo(5, 5);
  v.ClosePath();
  // ClosePath leaves the current point at (5, 5). A Move to it has to come before this line, or
  // the line would start at (1, 1), where the closed figure began.
  v.LineTo(9, 9);
  const auto& commands = v.Path()->Commands;
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[commands.size() - 2].Kind, TCanvasPathCommand::Move);
  EXPECT_EQ(commands[commands.size() - 2].X1, 5);
  EXPECT_EQ(commands[commands.size() - 2].Y1, 5);
}

TEST(uPDFVarnel, PlainModeAnswers) {
  REQUIRE_CAIRO();
  TBitmap bitmap = White(10, 10);
  TCanvas canvas(bitmap);
  TPDFVarnel v;
  v.AttachGDI(canvas);
  // Plain mode has no regions to offer. Saving gives null, and handing that null back to
  // RestoreClip must be accepted, so save and restore pairs work in both modes.
  EXPECT_EQ(v.SaveClip(), nullptr);
  v.RestoreClip(nullptr);
  EXPECT_FALSE(v.IsRectVisible(0, 0, 5, 5));
  TVarnelRect bounds;
  EXPECT_FALSE(v.GetRegionBounds(nullptr, bounds));
  EXPECT_EQ(v.Path(), nullptr);
}

TEST(uPDFVarnel, Images) {
  REQUIRE_CAIRO();
  // 32 bits: red opaque, blue with alpha 0.
  TBitmap image;
  image.SetPixelFormat(32);
  image.SetSize(2, 1);
  // The bytes of a pixel run blue, green, red, alpha. The second pixel keeps its blue value under
  // an alpha of 0, which shows whether a call respects the alpha: DrawImage leaves white there,
  // DrawBitmap paints blue.
  const uint8_t pixels[8] = {0, 0, 255, 255, 255, 0, 0, 0};
  std::copy(pixels, pixels + 8, image.ScanLine(0));
  TBitmap bmpSource = White(2, 1);
  bmpSource.SetPixelColor(0, 0, kRed);
  bmpSource.SetPixelColor(1, 0, kGreen);
  // A red pixel on the left and a green one on the right, so the probes can tell the two halves of
  // the drawn image apart.
  const std::string bmp = bmpSource.SaveToBMP();
  struct TProbe {
    int32_t X, Y;
    TColor Color;
  };
  const struct {
    const char* name;
    uint8_t mode;
    std::function<void(TPDFVarnel&)> draw;
    std::vector<TProbe> probes;
  } cases[] = {
      {"DrawImage keeps the alpha",
       TPDFVarnel::vmGDIPlus,
       [&](TPDFVarnel& v) { v.DrawImage(image, 0, 0, 40, 0, 0, 20); },
       {{5, 10, kRed}, {30, 10, kWhite}, {5, 30, kWhite}}},
      {"DrawImage onto a turned parallelogram",
       TPDFVarnel::vmGDIPlus,
       [&](TPDFVarnel& v) { v.DrawImage(image, 20, 0, 20, 40, 0, 0); },  // image x down, y to the left
       {{10, 5, kRed}, {10, 30, kWhite}, {30, 5, kWhite}}},
      {"DrawImage draws nothing in plain mode",
       TPDFVarnel::vmGDI,
       [&](TPDFVarnel& v) { v.DrawImage(image, 0, 0, 40, 0, 0, 20); },
       {{5, 10, kWhite}}},
      {"a singular parallelogram draws nothing",
       TPDFVarnel::vmGDIPlus,
       [&](TPDFVarnel& v) {
         // The three corners lie on one line, so the area is zero; the next call has a coordinate
         // that is not a number.
         v.DrawImage(image, 0, 0, 40, 0, 80, 0);
         v.DrawImage(image, NAN, 0, 40, 0, 0, 20);
         // The blue box proves that the two rejected calls left the canvas usable.
         v.SetFillColor(kBlue);
         v.NewPath();
         Box(v, 30, 30, 40, 40);
         v.Fill(true);
       },
       {{5, 10, kWhite}, {35, 35, kBlue}}},
      {"DrawBitmap is opaque, rounded in plain mode",
       TPDFVarnel::vmGDI,
       [&](TPDFVarnel& v) { v.DrawBitmap(image, 0.4, 0.4, 40, 20); },
       {{0, 0, kRed}, {5, 10, kRed}, {30, 10, kBlue}, {5, 30, kWhite}}},
      {"DrawBitmap in full mode",
       TPDFVarnel::vmGDIPlus,
       [&](TPDFVarnel& v) { v.DrawBitmap(image, 0, 0, 40, 20); },
       {{5, 10, kRed}, {35, 10, kBlue}, {5, 30, kWhite}}},
      {"a BMP stream into a rectangle",
       TPDFVarnel::vmGDIPlus,
       [&](TPDFVarnel& v) {
         TMemoryStream stream(bmp);
         v.DrawImageStream(stream, 0, 0, 40, 20);
       },
       {{5, 10, kRed}, {35, 10, kGreen}}},
      {"a BMP stream onto a parallelogram",
       TPDFVarnel::vmGDIPlus,
       [&](TPDFVarnel& v) {
         TMemoryStream stream(bmp);
         // The corners are top left, top right and bottom left, so the image fills the lower half
         // from y = 20 to 40 and the upper half stays white.
         v.DrawImageStreamToParallelogram(stream, 0, 20, 40, 20, 0, 40);
       },
       {{5, 30, kRed}, {35, 30, kGreen}, {5, 10, kWhite}}},
      {"a colour key makes its range transparent",
       TPDFVarnel::vmGDIPlus,
       [&](TPDFVarnel& v) {
         TMemoryStream stream(bmp);
         // The two last values bound the key range per channel. Opaque red, 0xFFFF0000, lies
         // inside it and vanishes, while green fails on the red and green channels and stays.
         v.DrawColorKeyedImageStream(stream, 2, 0, 0, 40, 0, 0, 20, 1, 0xFFF00000u, 0xFFFF1010u);
       },
       {{5, 10, kWhite}, {35, 10, kGreen}}},
      {"streams draw nothing in plain mode or when they do not read",
       TPDFVarnel::vmGDI,
       [&](TPDFVarnel& v) {
         TMemoryStream stream(bmp);
         v.DrawImageStream(stream, 0, 0, 40, 20);
       },
       {{5, 10, kWhite}}},
      {"damaged stream",
       TPDFVarnel::vmGDIPlus,
       [&](TPDFVarnel& v) {
         // 30 bytes are fewer than the 54 that the usual two BMP headers take, so the stream
         // breaks off before any pixel.
         TMemoryStream stream(bmp.substr(0, 30));
         v.DrawImageStream(stream, 0, 0, 40, 20);
       },
       {{5, 10, kWhite}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new white bitmap for each case, so no drawing can affect the probes of another.
    const TBitmap bitmap = Draw(c.mode, c.draw);
    for (const TProbe& p : c.probes)
      EXPECT_EQ(bitmap.GetPixelColor(p.X, p.Y), p.Color) << "pixel (" << p.X << ", " << p.Y << ")";
  }
}

TEST(uPDFVarnel, ReplaysRecordedShapes) {
  REQUIRE_CAIRO();
  TPDFGenericShape shape;
  shape.MoveTo(0, 0);
  shape.LineTo(1, 0);
  shape.LineTo(1, 1);
  shape.LineTo(0, 1);
  shape.ClosePath();
  const TBitmap bitmap = Draw(TPDFVarnel::vmGDIPlus, [&](TPDFVarnel& v) {
    v.SetFillColor(kBlue);
    // The replay adds segments to the current path and does not begin one, so NewPath comes first
    // and Fill after it.
    v.NewPath();
    // Scales the unit square by 10 and moves it by 5, so it covers 5 to 15: pixel 10 is inside and
    // pixel 16 outside.
    DrawGenericShape(v, shape, TFloatMatrix{10, 0, 0, 10, 5, 5});
    v.Fill(true);
  });
  EXPECT_EQ(bitmap.GetPixelColor(10, 10), kBlue);
  EXPECT_EQ(bitmap.GetPixelColor(16, 16), kWhite);
}

}  // namespace
}  // namespace kavrel
