// Blend modes: the names, the integer table and its HSL conversions by their values, the 24-bit
// bitmap forms with their white pass-through and exact weights, what they refuse, and the layer form
// with real alpha and the masks made from layers.
#include "engine/graphics/uPDFBlendModes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kavrel {
namespace {

// The modes that have a function. Indexes 12 to 14 are empty slots and are left out, since
// blending with them throws.
constexpr int32_t kModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 18};

// Channels are ints because gtest prints a uint8_t as a character, and because sums such as 255 -
// v then need no cast here.
struct TRGB {
  int R, G, B;
};

// A 24-bit bitmap of one colour.
TBitmap Solid(int32_t w, int32_t h, TRGB c) {
  // The pixel format is left at its default, which is the one that BlendBitmaps and
  // BlendThroughMask accept. Bitmaps of other depths come from the two helpers below.
  TBitmap b;
  b.SetSize(w, h);
  b.Fill(RGBToTColor(static_cast<uint8_t>(c.R), static_cast<uint8_t>(c.G), static_cast<uint8_t>(c.B)));
  return b;
}

// A 32-bit bitmap of one pixel value (blue, green, red, fourth byte as given).
TBitmap Pixels32(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(32);
  bitmap.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Rows are fetched one at a time, so nothing depends on how they follow each other in
      // memory. The bytes are stored as given, and it is up to the caller whether they are
      // premultiplied.
      uint8_t* p = bitmap.ScanLine(y) + 4 * x;
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
  return bitmap;
}

// An 8-bit bitmap with one weight per pixel, the form in which BlendLayer takes its mask.
TBitmap Mask8(int32_t w, int32_t h, uint8_t v) {
  TBitmap m;
  m.SetPixelFormat(8);
  m.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) std::memset(m.ScanLine(y), v, static_cast<size_t>(w));
  return m;
}

// The backdrop comes before the source in the argument list, and swapping them would change modes
// such as Overlay and HardLight. The mode must have a function, because the returned pointer is
// called without a check.
TRGB Blended(int32_t mode, TRGB b, TRGB s) {
  uint8_t r, g, bl;
  BlendFunction(mode)(static_cast<uint8_t>(b.R), static_cast<uint8_t>(b.G), static_cast<uint8_t>(b.B),
                      static_cast<uint8_t>(s.R), static_cast<uint8_t>(s.G), static_cast<uint8_t>(s.B), r, g, bl);
  return {r, g, bl};
}

TRGB PixelOf(const TBitmap& b, int32_t x, int32_t y) {
  const TColor c = b.GetPixelColor(x, y);
  return {TColorRed(c), TColorGreen(c), TColorBlue(c)};
}

// Compares without tolerance, so a change in how the integer code rounds or cuts shows up as a
// failure.
void ExpectRGB(TRGB actual, TRGB expected, const std::string& what) {
  EXPECT_EQ(actual.R, expected.R) << what;
  EXPECT_EQ(actual.G, expected.G) << what;
  EXPECT_EQ(actual.B, expected.B) << what;
}

TEST(PDFBlendModes, NamesGiveTheirIndex) {
  // Matching is exact, including case and trailing spaces. A name that is not known gives 0, the
  // same index as Normal, so a caller cannot tell the two apart from the result.
  const std::pair<const char*, int32_t> cases[] = {
      {"Normal", 0},
      {"Multiply", 1},
      {"Screen", 2},
      {"Overlay", 3},
      {"Darken", 4},
      {"Lighten", 5},
      {"ColorDodge", 6},
      {"ColorBurn", 7},
      {"HardLight", 8},
      {"SoftLight", 9},
      {"Difference", 10},
      {"Exclusion", 11},
      {"Hue", 15},
      {"Saturation", 16},
      {"Color", 17},
      {"Luminosity", 18},
      {"normal", 0},
      {"multiply", 0},
      {"", 0},
      {"Compatible", 0},
      {"Multiply ", 0},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(BlendModeIndex(name), index) << name;
  // The empty slots lie inside the table, so a valid index alone is not enough and a caller has to
  // test for null.
  for (int32_t i = 0; i < kBlendModeSlots; ++i) EXPECT_EQ(BlendFunction(i) == nullptr, i >= 12 && i <= 14) << i;
  EXPECT_EQ(BlendFunction(-1), nullptr);
  EXPECT_EQ(BlendFunction(kBlendModeSlots), nullptr);
  EXPECT_EQ(BlendFunction(127 + 12), nullptr);
}

TEST(PDFBlendModes, TableGivesTheIntegerValues) {
  struct TCase {
    const char* Mode;
    TRGB Backdrop, Source, Expected;
  };
  // Overlay doubles the product in the dark half and mirrors it in the light half: 100 with 100
  // gives 20000 / 255, cut to 78, and 200 with 100 gives 255 - 2 * 55 * 155 / 255, about 188.
  // Luminosity uses HSL lightness here: gray 51 is 0.2, and red at that lightness has a largest
  // channel of 0.4, which is 102.
  const TCase cases[] = {
      {"Normal", {10, 20, 30}, {40, 50, 60}, {40, 50, 60}},
      {"Multiply", {128, 128, 128}, {128, 128, 128}, {64, 64, 64}},  // 64.25 cut
      {"Screen", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"Screen", {255, 255, 255}, {7, 100, 254}, {255, 255, 255}},
      {"Overlay", {200, 100, 0}, {100, 100, 255}, {188, 78, 0}},
      {"Darken", {10, 200, 30}, {40, 50, 20}, {10, 50, 20}},
      {"Lighten", {10, 200, 30}, {40, 50, 20}, {40, 200, 30}},
      {"ColorDodge", {100, 100, 0}, {200, 100, 255}, {255, 165, 255}},
      {"ColorBurn", {100, 255, 0}, {0, 128, 255}, {0, 255, 0}},
      {"HardLight", {100, 100, 0}, {200, 100, 255}, {188, 78, 255}},
      {"SoftLight", {128, 0, 255}, {64, 200, 0}, {96, 0, 255}},
      {"Difference", {30, 200, 0}, {200, 30, 0}, {170, 170, 0}},
      {"Exclusion", {200, 0, 255}, {200, 100, 255}, {86, 100, 0}},
      // Hue of red over blue: the source's hue with the backdrop's saturation and lightness.
      {"Hue", {0, 0, 255}, {255, 0, 0}, {255, 0, 0}},
      // Saturation 0 of a gray source over red: lightness 0.5 is 127.5, rounded to the even 128.
      {"Saturation", {255, 0, 0}, {51, 51, 51}, {128, 128, 128}},
      {"Color", {128, 128, 128}, {0, 255, 0}, {1, 255, 1}},
      {"Luminosity", {255, 0, 0}, {51, 51, 51}, {102, 0, 0}},
  };
  for (const TCase& c : cases) ExpectRGB(Blended(BlendModeIndex(c.Mode), c.Backdrop, c.Source), c.Expected, c.Mode);
}

TEST(PDFBlendModes, HSLConversions) {
  struct TCase {
    TRGB Color;
    // Hue is counted in sixths of the circle, so green is at 2 and blue at 4. Saturation and
    // lightness run from 0 to 1.
    float H, S, L;
  };
  const TCase cases[] = {
      {{255, 0, 0}, 0, 1, 0.5f},
      {{0, 255, 0}, 2, 1, 0.5f},
      {{0, 0, 255}, 4, 1, 0.5f},
      {{255, 0, 255}, -1, 1, 0.5f},  // the hue is not wrapped
      {{128, 128, 128}, 0, 0, 128 / 255.0f},
      {{255, 255, 255}, 0, 0, 1},
      {{0, 0, 0}, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    const THSLColor hsl =
        ColorToHSL(static_cast<uint8_t>(c.Color.R), static_cast<uint8_t>(c.Color.G), static_cast<uint8_t>(c.Color.B));
    EXPECT_FLOAT_EQ(hsl.H, c.H);
    EXPECT_FLOAT_EQ(hsl.S, c.S);
    EXPECT_FLOAT_EQ(hsl.L, c.L);
    uint8_t r, g, b;
    // Has to accept the negative hue of magenta as it comes. For these corner colours and grays
    // the way back is exact.
    HSLToColor(hsl, r, g, b);
    ExpectRGB({r, g, b}, c.Color, "round trip");
  }
  // Mixed colours may lose one step through the float form. The step of 15 includes both 0 and
  // 255.
  for (int v = 0; v < 256; v += 15) {
    for (const TRGB c : {TRGB{v, 255 - v, 40}, TRGB{200, v, 255 - v}, TRGB{v, 30, 220}}) {
      uint8_t r, g, b;
      HSLToColor(ColorToHSL(static_cast<uint8_t>(c.R), static_cast<uint8_t>(c.G), static_cast<uint8_t>(c.B)), r, g, b);
      EXPECT_NEAR(r, c.R, 1);
      EXPECT_NEAR(g, c.G, 1);
      EXPECT_NEAR(b, c.B, 1);
    }
  }
}

TEST(PDFBlendModes, BitmapsPassWhiteAndWeighExactly) {
  const TBitmap white = Solid(3, 2, {255, 255, 255}), colour = Solid(3, 2, {10, 120, 240});
  TBitmap result;
  // White is passed through before the mode is applied. Difference of 10 and 255 would be 245, yet
  // the backdrop's 10 is expected for each mode.
  for (int32_t mode : kModes) {
    // A white source leaves the backdrop; a white backdrop takes the source in BlendBitmaps only.
    BlendBitmaps(mode, 255, colour, white, result);
    ExpectRGB(PixelOf(result, 2, 1), {10, 120, 240}, "white source, mode " + std::to_string(mode));
    BlendBitmaps(mode, 255, white, colour, result);
    ExpectRGB(PixelOf(result, 0, 0), {10, 120, 240}, "white backdrop, mode " + std::to_string(mode));
    BlendThroughMask(mode, colour, white, Solid(3, 2, {255, 255, 255}), result);
    ExpectRGB(PixelOf(result, 1, 1), {10, 120, 240}, "masked white source, mode " + std::to_string(mode));
  }
  // Darken of a white backdrop through a mask is blended, not passed.
  BlendThroughMask(BlendModeIndex("Darken"), white, colour, Solid(3, 2, {255, 255, 255}), result);
  ExpectRGB(PixelOf(result, 0, 0), {10, 120, 240}, "white backdrop through a mask");
  // Screen tells the two behaviours apart: blending over white stays white, while a pass-through
  // would give the source colour.
  BlendThroughMask(BlendModeIndex("Screen"), white, colour, Solid(3, 2, {255, 255, 255}), result);
  ExpectRGB(PixelOf(result, 0, 0), {255, 255, 255}, "white backdrop screened");

  // Alpha 255 is opaque: a backdrop of 0 and a blended 255 give 255.
  const TBitmap black = Solid(3, 2, {0, 0, 0}), lit = Solid(3, 2, {255, 254, 128});
  const std::pair<int32_t, TRGB> alphas[] = {
      {255, {255, 254, 128}}, {300, {255, 254, 128}}, {128, {128, 127, 64}}, {0, {0, 0, 0}}, {-5, {0, 0, 0}}};
  // Alpha is held within 0 to 255, so 300 acts as opaque and -5 as nothing. At 128 the value 254
  // gives 127.5, which is cut to 127.
  for (const auto& [alpha, expected] : alphas) {
    BlendBitmaps(0, alpha, black, lit, result);
    ExpectRGB(PixelOf(result, 1, 0), expected, "alpha " + std::to_string(alpha));
  }
  // A white mask weighs 1, a black one 0, a gray one its share.
  const std::pair<TRGB, TRGB> masks[] = {{{255, 255, 255}, {255, 254, 128}},
                                         {{0, 0, 0}, {0, 0, 0}},
                                         {{128, 128, 128}, {128, 127, 64}},
                                         {{255, 0, 129}, {128, 127, 64}}};
  for (const auto& [m, expected] : masks) {
    // A coloured mask gives one weight for the three channels, their plain average: 255, 0 and 129
    // make 128, the same as the gray mask.
    BlendThroughMask(0, black, lit, Solid(3, 2, m), result);
    ExpectRGB(PixelOf(result, 2, 1), expected, "mask");
  }
  TBitmap mask;
  TBitmap mixed = Solid(2, 1, {255, 255, 255});
  // One step away from white in a single channel is enough to count as painted. Pure white becomes
  // black in the mask, and this pixel becomes white.
  mixed.SetPixelColor(1, 0, RGBToTColor(255, 255, 254));
  MakeMaskBitmap(mixed, mask);
  EXPECT_EQ(mask.Width(), 2);
  EXPECT_EQ(mask.GetPixelColor(0, 0), 0u);
  EXPECT_EQ(mask.GetPixelColor(1, 0), 0xFFFFFFu);
}

TEST(PDFBlendModes, RefusesMissingModesAndMismatchedBitmaps) {
  TBitmap a = Solid(4, 3, {1, 2, 3});
  TBitmap result;
  for (int32_t index : {12, 13, 14, -1, 19, 127, 12 + 128})
    EXPECT_THROW(BlendBitmaps(index, 255, a, a, result), EBlendError) << index;
  EXPECT_THROW(BlendThroughMask(13, a, a, a, result), EBlendError);
  // The layer has the right depth and there is no backdrop or mask to mismatch, so only the empty
  // mode can cause the error.
  EXPECT_THROW(BlendLayer(14, 1, nullptr, Pixels32(4, 3, 0, 0, 0, 0), nullptr, result), EBlendError);
  const TBitmap wider = Solid(5, 3, {1, 2, 3}), taller = Solid(4, 4, {1, 2, 3});
  EXPECT_THROW(BlendBitmaps(1, 255, a, wider, result), EBlendError);
  EXPECT_THROW(BlendBitmaps(1, 255, taller, a, result), EBlendError);
  EXPECT_THROW(BlendThroughMask(1, a, a, wider, result), EBlendError);
  EXPECT_THROW(BlendThroughMask(1, a, taller, a, result), EBlendError);
  // Has the same size as the 24-bit bitmap, so the two calls that follow are refused for the depth
  // alone.
  TBitmap thirtyTwo = Pixels32(4, 3, 1, 2, 3, 255);
  EXPECT_THROW(BlendBitmaps(1, 255, a, thirtyTwo, result), EBlendError);
  EXPECT_THROW(MakeMaskBitmap(thirtyTwo, result), EBlendError);
  // These three fail for different reasons: a layer wider than its backdrop, a 32-bit bitmap given
  // as the mask, and a 24-bit bitmap given as the layer.
  EXPECT_THROW(BlendLayer(0, 1, &thirtyTwo, Pixels32(5, 3, 0, 0, 0, 0), nullptr, result), EBlendError);
  EXPECT_THROW(BlendLayer(0, 1, nullptr, thirtyTwo, &thirtyTwo, result), EBlendError);
  EXPECT_THROW(BlendLayer(0, 1, nullptr, a, nullptr, result), EBlendError);
  EXPECT_THROW(BlendBitmaps(0, 255, a, a, a), EBlendError);  // the result may not be an input
}

TEST(PDFBlendModes, LayersCompositeWithRealAlpha) {
  // Layers are premultiplied; backdrops straight; results straight, to be painted over the backdrop.
  struct TCase {
    const char* What;
    int32_t Mode;
    // Runs from 0 to 1 here, unlike the 0 to 255 of BlendBitmaps.
    double Alpha;
    uint8_t Layer[4];     // b g r a, premultiplied
    int Backdrop[4];      // b g r a, straight; -1: no backdrop
    int Mask;             // -1: none
    uint8_t Expected[4];  // b g r a
  };
  // Results are divided by their alpha again: a premultiplied 100 at alpha 128 becomes 199. Mask
  // and alpha multiply, so 102 with 0.5 leaves an alpha of 51. Over a backdrop of alpha 128 only
  // that share is blended: multiplying 255 with black gives 0 for the covered half and 255 for the
  // rest, about 127. Without a backdrop, or over a transparent one, the source colour stays as it
  // is.
  const TCase cases[] = {
      {"white stays white", 0, 1, {255, 255, 255, 255}, {0, 0, 200, 255}, -1, {255, 255, 255, 255}},
      {"untouched stays transparent", 1, 1, {0, 0, 0, 0}, {0, 0, 200, 255}, -1, {0, 0, 0, 0}},
      {"alpha 1 is opaque", 0, 1, {10, 20, 30, 255}, {-1, 0, 0, 0}, -1, {10, 20, 30, 255}},
      {"fill alpha", 0, 0.5, {10, 20, 30, 255}, {-1, 0, 0, 0}, -1, {10, 20, 30, 128}},
      {"premultiplied half", 0, 1, {50, 0, 100, 128}, {-1, 0, 0, 0}, -1, {100, 0, 199, 128}},
      {"mask weighs", 0, 1, {10, 20, 30, 255}, {-1, 0, 0, 0}, 51, {10, 20, 30, 51}},
      {"mask and alpha", 0, 0.5, {10, 20, 30, 255}, {-1, 0, 0, 0}, 102, {10, 20, 30, 51}},
      {"black mask", 0, 1, {10, 20, 30, 255}, {-1, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {"multiply", 1, 1, {255, 128, 0, 255}, {100, 200, 255, 255}, -1, {100, 100, 0, 255}},
      {"multiply without backdrop", 1, 1, {255, 128, 0, 255}, {-1, 0, 0, 0}, -1, {255, 128, 0, 255}},
      {"multiply on a transparent backdrop", 1, 1, {255, 128, 0, 255}, {100, 200, 255, 0}, -1, {255, 128, 0, 255}},
      {"multiply on a half backdrop", 1, 1, {255, 0, 0, 255}, {0, 0, 0, 128}, -1, {127, 0, 0, 255}},
      {"screen", 2, 1, {0, 128, 255, 255}, {128, 128, 0, 255}, -1, {128, 192, 255, 255}},
      {"difference", 10, 1, {255, 255, 255, 255}, {55, 155, 255, 255}, -1, {200, 100, 0, 255}},
      {"luminosity of red over blue", 18, 1, {0, 0, 255, 255}, {255, 0, 0, 255}, -1, {255, 54, 54, 255}},
      {"color of green over gray", 17, 1, {0, 255, 0, 255}, {128, 128, 128, 255}, -1, {0, 217, 0, 255}},
  };
  for (const TCase& c : cases) {
    const TBitmap layer = Pixels32(2, 2, c.Layer[0], c.Layer[1], c.Layer[2], c.Layer[3]);
    // The -1 that stands for no backdrop does not fit a byte and is raised to 0. The bitmap is
    // built in that case too, but the call below passes nullptr instead.
    const TBitmap backdrop =
        Pixels32(2, 2, static_cast<uint8_t>(std::max(c.Backdrop[0], 0)), static_cast<uint8_t>(c.Backdrop[1]),
                 static_cast<uint8_t>(c.Backdrop[2]), static_cast<uint8_t>(c.Backdrop[3]));
    const TBitmap mask = Mask8(2, 2, static_cast<uint8_t>(std::max(c.Mask, 0)));
    TBitmap result;
    BlendLayer(c.Mode, c.Alpha, c.Backdrop[0] < 0 ? nullptr : &backdrop, layer, c.Mask < 0 ? nullptr : &mask, result);
    ASSERT_EQ(result.BitsPerPixel(), 32);
    // Reads the second pixel of the second row, so a fill that stops after the first pixel or row
    // is noticed.
    const uint8_t* p = result.ScanLine(1) + 4;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], c.Expected[i], 1) << c.What << " byte " << i;
  }
}

TEST(PDFBlendModes, LayerFunctionsFollowTheFormat) {
  struct TCase {
    int32_t Mode;
    float B, S, Expected;
  };
  // Dodge and burn differ from the integer table at one end: dodging 0 with a full source stays 0
  // here, while the table gives 255. SoftLight changes its curve at a backdrop of 0.25. At 0.64 it
  // uses the square root, 0.8, and goes half way there for a source of 0.75, giving 0.72.
  const TCase cases[] = {
      {3, 0.25f, 0.5f, 0.25f},
      {3, 0.75f, 0.5f, 0.75f},
      {8, 0.5f, 0.25f, 0.25f},
      {8, 0.5f, 0.75f, 0.75f},
      {6, 0, 1, 0},
      {6, 0.5f, 1, 1},
      {6, 0.25f, 0.5f, 0.5f},
      {7, 1, 0, 1},
      {7, 0.5f, 0, 0},
      {7, 0.75f, 0.5f, 0.5f},
      {9, 0.5f, 0.25f, 0.375f},
      {9, 0.25f, 0.75f, 0.375f},
      {9, 0.64f, 0.75f, 0.72f},
      {11, 0.5f, 0.5f, 0.5f},
      {10, 0.2f, 0.7f, 0.5f},
      {4, 0.2f, 0.7f, 0.2f},
  };
  for (const TCase& c : cases) {
    // The same value fills the three channels, so reading the middle one is enough for modes that
    // treat each channel alone.
    const float cb[3] = {c.B, c.B, c.B}, cs[3] = {c.S, c.S, c.S};
    float out[3];
    LayerBlend(c.Mode, cb, cs, out);
    EXPECT_NEAR(out[1], c.Expected, 1e-5) << c.Mode << " " << c.B << " " << c.S;
  }
  // Luminosity keeps the backdrop's hue at the source's luma, clipped into range.
  const float blue[3] = {0, 0, 1}, red[3] = {1, 0, 0};
  float out[3];
  // Blue has luma 0.11 and red 0.30, so 0.19 is added to each channel of blue and its third one
  // reaches 1.19. Clipping pulls the channels towards the luma until that one is 1. The weighted
  // sum stays at 0.30, and red and green stay equal.
  LayerBlend(18, blue, red, out);
  EXPECT_NEAR(0.30f * out[0] + 0.59f * out[1] + 0.11f * out[2], 0.30f, 1e-5);
  EXPECT_NEAR(out[2], 1.0f, 1e-5);
  EXPECT_NEAR(out[0], out[1], 1e-6);
  // Hue and Saturation through the format's SetSat and SetLum, with three distinct channels.
  const float warm[3] = {0.9f, 0.2f, 0.1f}, cool[3] = {0.2f, 0.8f, 0.4f};
  // Saturation stretches the warm colour to the cool one's spread of 0.6, giving 0.6, 0.075 and 0,
  // and then adds 0.17475 to restore the backdrop's luma of 0.399. Hue does the reverse with the
  // cool colour, and its lowest channel falls below 0, so this row also covers clipping at the
  // dark end.
  const std::pair<int32_t, std::array<float, 3>> nonSeparable[] = {{15, {0.0f, 0.63670f, 0.21223f}},
                                                                   {16, {0.77475f, 0.24975f, 0.17475f}}};
  for (const auto& [mode, expected] : nonSeparable) {
    LayerBlend(mode, warm, cool, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expected[static_cast<size_t>(i)], 1e-4) << mode << " " << i;
  }
  // Saturation of a gray source makes the backdrop gray at its luma.
  const float gray[3] = {0.5f, 0.5f, 0.5f};
  // A gray source has no spread between its channels, so the three become equal, and 0.30 is the
  // luma of pure red.
  LayerBlend(16, red, gray, out);
  for (float v : out) EXPECT_NEAR(v, 0.30f, 1e-5);
}

TEST(PDFBlendModes, MasksFromLayers) {
  uint8_t inverted[256];
  for (int i = 0; i < 256; ++i) inverted[i] = static_cast<uint8_t>(255 - i);
  struct TCase {
    const char* What;
    uint8_t Layer[4];
    TColor Backdrop;
    // A table of 256 entries that is applied to the finished mask value. With nullptr the value is
    // kept as it is.
    const uint8_t* Transfer;
    int Luminosity, Alpha;
  };
  // Pure green weighs 0.59, and 0.59 * 255 gives 150. The layers are premultiplied and laid over
  // the backdrop colour first, so black at alpha 128 over white lets 127 through. The inverting
  // table turns luminosity 100 into 155 and alpha 255 into 0.
  const TCase cases[] = {
      {"nothing drawn over white", {0, 0, 0, 0}, 0xFFFFFF, nullptr, 255, 0},
      {"nothing drawn over black", {0, 0, 0, 0}, 0, nullptr, 0, 0},
      {"gray", {100, 100, 100, 255}, 0, nullptr, 100, 255},
      {"green", {0, 255, 0, 255}, 0, nullptr, 150, 255},
      {"half white over black", {128, 128, 128, 128}, 0, nullptr, 128, 128},
      {"half black over white", {0, 0, 0, 128}, 0xFFFFFF, nullptr, 127, 128},
      {"inverted", {100, 100, 100, 255}, 0, inverted, 155, 0},
  };
  for (const TCase& c : cases) {
    const TBitmap layer = Pixels32(3, 1, c.Layer[0], c.Layer[1], c.Layer[2], c.Layer[3]);
    TBitmap mask;
    LuminosityMask(layer, c.Backdrop, c.Transfer, mask);
    ASSERT_EQ(mask.BitsPerPixel(), 8);
    EXPECT_NEAR(mask.ScanLine(0)[2], c.Luminosity, 1) << c.What;
    // Takes no backdrop, since only the layer's fourth byte counts. It writes into the mask bitmap
    // used just before, so old contents must be replaced.
    AlphaMask(layer, c.Transfer, mask);
    // Alpha is only copied or looked up, so it must match exactly, while the weighted luminosity
    // above may be off by one.
    EXPECT_EQ(mask.ScanLine(0)[1], c.Transfer ? c.Transfer[c.Layer[3]] : c.Alpha) << c.What;
  }
}

}  // namespace
}  // namespace kavrel
