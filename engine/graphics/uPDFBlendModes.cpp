// Blend modes: the integer table of the 24-bit form with its HSL conversions, and the floating-point
// functions of the layer form.
#include "engine/graphics/uPDFBlendModes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace kavrel {

namespace {

// Callers pass results that can leave the byte range, and a plain cast would wrap them.
// ChannelExclusion(255, 255) is 510 - 65025 / 127 = -2, which becomes 0 here and not 254.
uint8_t Byte(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// ---- The separable functions of the table, one channel each --------------------------------------------

int32_t ChannelNormal(int32_t, int32_t s) {
  return s;
}
int32_t ChannelMultiply(int32_t b, int32_t s) {
  return s * b / 255;
}
int32_t ChannelScreen(int32_t b, int32_t s) {
  return 255 - (255 - s) * (255 - b) / 255;
}
// The divisor 127 stretches each half over the whole byte range, so the halves fit at the switch:
// b = 127 with s = 255 gives 255, and b = 128 with s = 0 gives 255 - 127 * 255 / 127 = 0.
int32_t ChannelOverlay(int32_t b, int32_t s) {
  return b >= 128 ? 255 - (255 - b) * (255 - s) / 127 : b * s / 127;
}
int32_t ChannelDarken(int32_t b, int32_t s) {
  return std::min(b, s);
}
int32_t ChannelLighten(int32_t b, int32_t s) {
  return std::max(b, s);
}
// The test for s = 255 comes first because it would make the divisor zero. It also turns a black
// backdrop to 255, where the layer form keeps black at 0. Example: b = 50, s = 155 gives 12800 /
// 100 = 128.
int32_t ChannelColorDodge(int32_t b, int32_t s) {
  return s == 255 ? 255 : std::min(255, b * 256 / (255 - s));
}
// The test for s = 0 avoids a division by zero and gives 0 even for b = 255, where the layer form
// gives full white. Example: b = 200, s = 128 gives 255 - 55 * 256 / 128 = 145.
int32_t ChannelColorBurn(int32_t b, int32_t s) {
  return s == 0 ? 0 : std::max(0, 255 - (255 - b) * 256 / s);
}
int32_t ChannelHardLight(int32_t b, int32_t s) {
  return s >= 128 ? 255 - (255 - b) * (255 - s) / 127 : s * b / 127;
}
// m is the multiply result and c the screen result; the backdrop value sets how far to go from m
// to c. Example: b = 100, s = 200 gives m = 78, c = 222 and 78 + 100 * 144 / 255 = 134.
int32_t ChannelSoftLight(int32_t b, int32_t s) {
  const int32_t m = b * s / 255;
  const int32_t c = 255 - (255 - b) * (255 - s) / 255;
  return m + b * (c - m) / 255;
}
int32_t ChannelDifference(int32_t b, int32_t s) {
  return std::abs(b - s);
}
int32_t ChannelExclusion(int32_t b, int32_t s) {
  return b + s - b * s / 127;
}

// The channel function is a template argument, so each instance has the exact signature of
// TBlendFunction and fits in kTable. F takes the backdrop first and the source second; the order
// matters for the functions that are not symmetric, such as dodge and burn.
template <int32_t (*F)(int32_t, int32_t)>
void Separable(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2, uint8_t& r, uint8_t& g,
               uint8_t& b) {
  r = Byte(F(r1, r2));
  g = Byte(F(g1, g2));
  b = Byte(F(b1, b2));
}

// ---- The HSL functions of the table -------------------------------------------------------------------------

void HSLHue(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2, uint8_t& r, uint8_t& g,
            uint8_t& b) {
  // ColorToHSL gives a grey source the hue 0, which HSLToColor reads as red, so a grey source
  // turns a coloured backdrop red at its own saturation and lightness.
  const THSLColor back = ColorToHSL(r1, g1, b1), source = ColorToHSL(r2, g2, b2);
  HSLToColor({source.H, back.S, back.L}, r, g, b);
}
void HSLSaturation(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2, uint8_t& r, uint8_t& g,
                   uint8_t& b) {
  const THSLColor back = ColorToHSL(r1, g1, b1), source = ColorToHSL(r2, g2, b2);
  // A grey backdrop has hue 0, so a saturated source gives it a red tint here. The layer form
  // differs: SetSat leaves a grey colour without saturation.
  HSLToColor({back.H, source.S, back.L}, r, g, b);
}
void HSLColor(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2, uint8_t& r, uint8_t& g,
              uint8_t& b) {
  const THSLColor back = ColorToHSL(r1, g1, b1), source = ColorToHSL(r2, g2, b2);
  HSLToColor({source.H, source.S, back.L}, r, g, b);
}
void HSLLuminosity(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2, uint8_t& r, uint8_t& g,
                   uint8_t& b) {
  const THSLColor back = ColorToHSL(r1, g1, b1), source = ColorToHSL(r2, g2, b2);
  HSLToColor({back.H, back.S, source.L}, r, g, b);
}

// The position in the array is the mode index, so the order must agree with kNames in
// BlendModeIndex. The three null entries hold slots 12 to 14 and keep HSLHue at 15;
// CheckedFunction turns them into an error.
constexpr std::array<TBlendFunction, kBlendModeSlots> kTable = {
    Separable<ChannelNormal>,
    Separable<ChannelMultiply>,
    Separable<ChannelScreen>,
    Separable<ChannelOverlay>,
    Separable<ChannelDarken>,
    Separable<ChannelLighten>,
    Separable<ChannelColorDodge>,
    Separable<ChannelColorBurn>,
    Separable<ChannelHardLight>,
    Separable<ChannelSoftLight>,
    Separable<ChannelDifference>,
    Separable<ChannelExclusion>,
    nullptr,
    nullptr,
    nullptr,
    HSLHue,
    HSLSaturation,
    HSLColor,
    HSLLuminosity,
};

TBlendFunction CheckedFunction(int32_t index) {
  TBlendFunction f = BlendFunction(index);
  if (!f) throw EBlendError("Blend failure: no blend mode of index " + std::to_string(index));
  return f;
}

void CheckBits(const TBitmap& bitmap, int32_t bits, const char* what) {
  if (bitmap.BitsPerPixel() != bits)
    throw EBlendError(std::string("Blend failure: the ") + what + " has " + std::to_string(bitmap.BitsPerPixel()) +
                      " bits per pixel, not " + std::to_string(bits));
}

void CheckSize(const TBitmap& a, const TBitmap& b, const char* what) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    throw EBlendError(std::string("Blend failure: the ") + what + " is " + std::to_string(b.Width()) + " x " +
                      std::to_string(b.Height()) + " pixels, not " + std::to_string(a.Width()) + " x " +
                      std::to_string(a.Height()));
}

// The result bitmap of the bits and the size, with every byte of its rows written by the caller.
void Prepare(TBitmap& result, int32_t bits, int32_t width, int32_t height) {
  // Callers must have refused a result that is also an input before this point, since the result
  // is reshaped here and then written while the inputs are still being read.
  if (result.BitsPerPixel() != bits) result.SetPixelFormat(bits);
  result.SetSize(width, height);
}

bool PureWhite(const uint8_t* p) {
  return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

// ---- The layer form's functions ------------------------------------------------------------------------------

float Lum(const float c[3]) {
  // The weights add up to 1, so adding the same amount to all three channels changes the luma by
  // that amount. SetLum relies on this. The array is red first, unlike the pixel bytes.
  return 0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

// Pulls the channels towards the luma l until they fit 0..1, which keeps l unchanged. Example:
// (1.2, 0.5, 0.5) has l = 0.71, so the distances shrink by 0.29 / 0.49 and give about (1, 0.586,
// 0.586), again with luma 0.71. l, n and x are taken before the loop because c is overwritten in
// place.
void ClipColor(float c[3]) {
  const float l = Lum(c);
  const float n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    if (n < 0 && l - n > 0) c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1 && x - l > 0) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
  }
}

// The shift gives the wanted luma but may push channels outside 0..1, so ClipColor has to come
// after it.
void SetLum(const float c[3], float l, float out[3]) {
  const float d = l - Lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
  ClipColor(out);
}

float Sat(const float c[3]) {
  return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// Spreads the channels so that the smallest becomes 0 and the largest s, with the middle one in
// proportion. Example: (0.2, 0.8, 0.5) with s = 0.3 gives (0, 0.3, 0.15). The luma changes on the
// way, so callers follow with SetLum.
void SetSat(const float c[3], float s, float out[3]) {
  int maxI = 0, minI = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[maxI]) maxI = i;
    if (c[i] < c[minI]) minI = i;
  }
  // The indices are equal only when all three channels are equal. Leaving here avoids a zero range
  // below and a middle index that would not be the remaining channel.
  if (maxI == minI) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // The indices 0, 1 and 2 add up to 3, so subtracting two of them leaves the third.
  const int midI = 3 - maxI - minI;
  const float range = c[maxI] - c[minI];
  out[midI] = (c[midI] - c[minI]) * s / range;
  out[maxI] = s;
  out[minI] = 0;
}

float SeparableLayer(int32_t mode, float b, float s) {
  switch (mode) {
    case 1:
      return b * s;
    case 2:
      return b + s - b * s;
    case 3:  // Overlay: hard light with the roles exchanged
      return b <= 0.5f ? s * 2 * b : s + (2 * b - 1) - s * (2 * b - 1);
    case 4:
      return std::min(b, s);
    case 5:
      return std::max(b, s);
    case 6:
      // The backdrop test comes before the source test, so black stays black even under a full
      // source; the test for s >= 1 then keeps the divisor above zero.
      if (b <= 0) return 0;
      return s >= 1 ? 1 : std::min(1.0f, b / (1 - s));
    case 7:
      // Mirrors the dodge case: a white backdrop stays white even when s is 0, and only then is s
      // tested before it divides.
      if (b >= 1) return 1;
      return s <= 0 ? 0 : 1 - std::min(1.0f, (1 - b) / s);
    case 8:
      return s <= 0.5f ? b * 2 * s : b + (2 * s - 1) - b * (2 * s - 1);
    case 9: {
      if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
      // The two curves meet at b = 0.25, where both give 0.5, so there is no step in the result.
      const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case 10:
      return std::fabs(b - s);
    case 11:
      return b + s - 2 * b * s;
    default:
      return s;
  }
}

}  // namespace

int32_t BlendModeIndex(std::string_view name) {
  static constexpr std::pair<std::string_view, int32_t> kNames[] = {
      {"Normal", 0},    {"Multiply", 1},    {"Screen", 2},      {"Overlay", 3},
      {"Darken", 4},    {"Lighten", 5},     {"ColorDodge", 6},  {"ColorBurn", 7},
      {"HardLight", 8}, {"SoftLight", 9},   {"Difference", 10}, {"Exclusion", 11},
      {"Hue", 15},      {"Saturation", 16}, {"Color", 17},      {"Luminosity", 18},
  };
  for (const auto& [text, index] : kNames)
    if (text == name) return index;
  // An unknown name cannot be told apart from Normal by the caller, and it raises no error later
  // because slot 0 has a function.
  return 0;
}

TBlendFunction BlendFunction(int32_t index) {
  // The range is tested while the index is still signed; a negative value cast to size_t would
  // become a huge position.
  if (index < 0 || index >= kBlendModeSlots) return nullptr;
  return kTable[static_cast<size_t>(index)];
}

THSLColor ColorToHSL(uint8_t r8, uint8_t g8, uint8_t b8) {
  const float r = r8 / 255.0f, g = g8 / 255.0f, b = b8 / 255.0f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  THSLColor hsl;
  hsl.L = (mx + mn) / 2;
  // A grey leaves with H and S at 0. This also covers black and white, for which a divisor below
  // would be zero.
  if (mx == mn) return hsl;
  const float d = mx - mn;
  hsl.S = hsl.L > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  // Red is tested first, so a tie between red and blue falls in this branch and gives a negative
  // hue: magenta (255, 0, 255) has H = (0 - 1) / 1 = -1. HSLToColor has a branch for H < 0 to
  // match.
  if (mx == r)
    hsl.H = (g - b) / d;
  else if (mx == g)
    hsl.H = (b - r) / d + 2;
  else
    hsl.H = (r - g) / d + 4;
  return hsl;
}

void HSLToColor(const THSLColor& hsl, uint8_t& r, uint8_t& g, uint8_t& b) {
  const auto channel = [](float v) { return Byte(static_cast<int32_t>(std::nearbyint(v * 255.0f))); };
  const float L = hsl.L, S = hsl.S, H = hsl.H;
  if (S == 0) {
    r = g = b = channel(L);
    return;
  }
  // p is the smallest channel and q the largest: their mean is L, and their distance is the d from
  // which ColorToHSL derived S. The two formulas undo its two divisors, so the split at 0.5 must
  // be the same in both functions.
  const float p = L > 0.5f ? L - S * (1 - L) : L * (1 - S);
  const float q = 2 * L - p;
  const float d = q - p;
  float cr, cg, cb;
  // Each unit of H is one sector with a fixed largest and smallest channel; only the third moves
  // between p and q. For (255, 128, 0), p = 0, q = 1 and H is about 0.502, so green comes back as
  // 128.
  if (H < 0) {
    cr = q, cg = p, cb = p - H * d;
  } else if (H < 1) {
    cr = q, cg = p + H * d, cb = p;
  } else if (H < 2) {
    cr = p - (H - 2) * d, cg = q, cb = p;
  } else if (H < 3) {
    cr = p, cg = q, cb = p + (H - 2) * d;
  } else if (H < 4) {
    cr = p, cg = p - (H - 4) * d, cb = q;
  } else {
    cr = p + (H - 4) * d, cg = p, cb = q;
  }
  r = channel(cr);
  g = channel(cg);
  b = channel(cb);
}

void BlendBitmaps(int32_t modeIndex, int32_t alpha, const TBitmap& backdrop, const TBitmap& source, TBitmap& result) {
  const TBlendFunction blend = CheckedFunction(modeIndex);
  CheckBits(backdrop, 24, "backdrop");
  CheckBits(source, 24, "source");
  CheckSize(backdrop, source, "source");
  if (&result == &backdrop || &result == &source) throw EBlendError("Blend failure: the result is an input");
  const int32_t w = backdrop.Width(), h = backdrop.Height();
  Prepare(result, 24, w, h);
  alpha = std::clamp(alpha, 0, 255);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* bd = backdrop.ScanLine(y);
    const uint8_t* sr = source.ScanLine(y);
    uint8_t* out = result.ScanLine(y);
    for (int32_t x = 0; x < w; ++x, bd += 3, sr += 3, out += 3) {
      // The source is tested before the backdrop, so it decides when both are white. The test
      // needs all three channels at 255; a pixel of 255, 255, 254 is blended.
      if (PureWhite(sr)) {
        out[0] = bd[0], out[1] = bd[1], out[2] = bd[2];
        continue;
      }
      if (PureWhite(bd)) {
        out[0] = sr[0], out[1] = sr[1], out[2] = sr[2];
        continue;
      }
      uint8_t r, g, b;
      // Pixels are stored blue, green, red, while blend functions take red first, hence the
      // reversed indices here and the reversed order of mixed below.
      blend(bd[2], bd[1], bd[0], sr[2], sr[1], sr[0], r, g, b);
      const uint8_t mixed[3] = {b, g, r};
      // The difference can be negative, so the sum is done in int. Example: backdrop 200, blended
      // 100, alpha 128 gives 200 - 12800 / 255 = 150. With alpha limited to 0..255 the result lies
      // between the two colours and fits a byte.
      for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(bd[i] + alpha * (mixed[i] - bd[i]) / 255);
    }
  }
}

void BlendThroughMask(int32_t modeIndex, const TBitmap& backdrop, const TBitmap& source, const TBitmap& mask,
                      TBitmap& result) {
  const TBlendFunction blend = CheckedFunction(modeIndex);
  CheckBits(backdrop, 24, "backdrop");
  CheckBits(source, 24, "source");
  CheckBits(mask, 24, "mask");
  CheckSize(backdrop, source, "source");
  CheckSize(backdrop, mask, "mask");
  if (&result == &backdrop || &result == &source || &result == &mask)
    throw EBlendError("Blend failure: the result is an input");
  const int32_t w = backdrop.Width(), h = backdrop.Height();
  Prepare(result, 24, w, h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* bd = backdrop.ScanLine(y);
    const uint8_t* sr = source.ScanLine(y);
    const uint8_t* m = mask.ScanLine(y);
    uint8_t* out = result.ScanLine(y);
    for (int32_t x = 0; x < w; ++x, bd += 3, sr += 3, m += 3, out += 3) {
      // The mask has no say for these pixels. There is no matching shortcut for a white backdrop,
      // unlike in BlendBitmaps.
      if (PureWhite(sr)) {
        out[0] = bd[0], out[1] = bd[1], out[2] = bd[2];
        continue;
      }
      uint8_t r, g, b;
      blend(bd[2], bd[1], bd[0], sr[2], sr[1], sr[0], r, g, b);
      const uint8_t mixed[3] = {b, g, r};
      // The mean is cut to an integer before it is scaled, so a mask pixel of 255, 255, 254 weighs
      // 254 / 255.
      const float weight = static_cast<float>((m[0] + m[1] + m[2]) / 3) / 255.0f;
      for (int i = 0; i < 3; ++i)
        out[i] = Byte(static_cast<int32_t>(std::nearbyint(static_cast<float>(mixed[i] - bd[i]) * weight + bd[i])));
    }
  }
}

void MakeMaskBitmap(const TBitmap& source, TBitmap& mask) {
  CheckBits(source, 24, "source");
  if (&mask == &source) throw EBlendError("Blend failure: the result is an input");
  const int32_t w = source.Width(), h = source.Height();
  Prepare(mask, 24, w, h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = source.ScanLine(y);
    uint8_t* out = mask.ScanLine(y);
    for (int32_t x = 0; x < w; ++x, in += 3, out += 3) {
      // As a mask for BlendThroughMask, 0 keeps the backdrop and 255 takes the blended colour in
      // full.
      const uint8_t v = PureWhite(in) ? 0 : 255;
      out[0] = out[1] = out[2] = v;
    }
  }
}

void LayerBlend(int32_t modeIndex, const float cb[3], const float cs[3], float out[3]) {
  switch (modeIndex) {
    case 15: {  // Hue
      float t[3];
      // The saturation is set before the luma because SetSat moves the smallest channel to 0 and
      // so shifts the luma; the other order would lose the backdrop's luma.
      SetSat(cs, Sat(cb), t);
      SetLum(t, Lum(cb), out);
      return;
    }
    case 16: {  // Saturation
      float t[3];
      SetSat(cb, Sat(cs), t);
      SetLum(t, Lum(cb), out);
      return;
    }
    case 17:  // Color
      SetLum(cs, Lum(cb), out);
      return;
    case 18:  // Luminosity
      SetLum(cb, Lum(cs), out);
      return;
    default:
      for (int i = 0; i < 3; ++i) out[i] = SeparableLayer(modeIndex, cb[i], cs[i]);
  }
}

void BlendLayer(int32_t modeIndex, double alpha, const TBitmap* backdrop, const TBitmap& layer, const TBitmap* mask,
                TBitmap& result) {
  // Called only for its error: the table's integer function is not used, since LayerBlend does the
  // mixing. An index without a function thus fails before the result is touched, and does not
  // reach the default of SeparableLayer, which returns the source.
  CheckedFunction(modeIndex);
  CheckBits(layer, 32, "layer");
  if (backdrop) {
    CheckBits(*backdrop, 32, "backdrop");
    CheckSize(layer, *backdrop, "backdrop");
  }
  if (mask) {
    CheckBits(*mask, 8, "mask");
    CheckSize(layer, *mask, "mask");
  }
  if (&result == &layer || &result == backdrop || &result == mask)
    throw EBlendError("Blend failure: the result is an input");
  const int32_t w = layer.Width(), h = layer.Height();
  Prepare(result, 32, w, h);
  // An alpha that is NaN or infinite, of either sign, counts as opaque.
  const float constant = std::isfinite(alpha) ? static_cast<float>(std::clamp(alpha, 0.0, 1.0)) : 1.0f;
  // Normal needs no mixing: with B equal to Cs, the formula (1 - ab) x Cs + ab x B gives Cs again.
  const bool blends = backdrop && modeIndex != 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = layer.ScanLine(y);
    const uint8_t* bd = backdrop ? backdrop->ScanLine(y) : nullptr;
    const uint8_t* m = mask ? mask->ScanLine(y) : nullptr;
    uint8_t* out = result.ScanLine(y);
    for (int32_t x = 0; x < w; ++x, in += 4, out += 4) {
      const float weight = constant * (m ? m[x] / 255.0f : 1.0f);
      const uint8_t la = in[3];
      const float as = la / 255.0f * weight;
      // Skipping here also keeps la from being a zero divisor in the straight colours below.
      if (la == 0 || as <= 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      // Straight colours from the premultiplied layer, red first.
      float cs[3] = {std::min(1.0f, in[2] / static_cast<float>(la)), std::min(1.0f, in[1] / static_cast<float>(la)),
                     std::min(1.0f, in[0] / static_cast<float>(la))};
      if (blends) {
        // The backdrop row is indexed by x and not advanced in the loop header, because bd is null
        // when there is no backdrop.
        const uint8_t* b = bd + 4 * static_cast<size_t>(x);
        const float ab = b[3] / 255.0f;
        if (ab > 0) {
          const float cb[3] = {b[2] / 255.0f, b[1] / 255.0f, b[0] / 255.0f};
          float mixed[3];
          LayerBlend(modeIndex, cb, cs, mixed);
          // A partly transparent backdrop gets only its share of the blend: with ab = 0.5, a
          // source of 0.8 and a blended value of 0.4 the channel becomes 0.6.
          for (int i = 0; i < 3; ++i) cs[i] = (1 - ab) * cs[i] + ab * std::clamp(mixed[i], 0.0f, 1.0f);
        }
      }
      // The colours are stored without being multiplied by as, so the result is straight although
      // the layer was premultiplied.
      out[0] = static_cast<uint8_t>(std::lround(cs[2] * 255.0f));
      out[1] = static_cast<uint8_t>(std::lround(cs[1] * 255.0f));
      out[2] = static_cast<uint8_t>(std::lround(cs[0] * 255.0f));
      out[3] = static_cast<uint8_t>(std::lround(std::min(as, 1.0f) * 255.0f));
    }
  }
}

void RemoveBackdrop(const TBitmap& onBackdrop, const TBitmap& backdrop, const TBitmap& alone, TBitmap& result) {
  CheckBits(onBackdrop, 32, "group over its backdrop");
  CheckBits(backdrop, 32, "backdrop");
  CheckBits(alone, 32, "group alone");
  CheckSize(alone, onBackdrop, "group over its backdrop");
  CheckSize(alone, backdrop, "backdrop");
  if (&result == &onBackdrop || &result == &backdrop || &result == &alone)
    throw EBlendError("Blend failure: the result is an input");
  const int32_t w = alone.Width(), h = alone.Height();
  Prepare(result, 32, w, h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* n = onBackdrop.ScanLine(y);
    const uint8_t* b = backdrop.ScanLine(y);
    const uint8_t* g = alone.ScanLine(y);
    uint8_t* out = result.ScanLine(y);
    for (int32_t x = 0; x < w; ++x, n += 4, b += 4, g += 4, out += 4) {
      const float ag = g[3] / 255.0f;
      // Both alphas are divisors below, so a zero in either ends the pixel as transparent.
      if (g[3] == 0 || n[3] == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      // k equals a0 x (1 - ag) / ag, the weight of the backdrop still showing through. Example: a0
      // = 1 and ag = 0.5 give k = 1, so Cn = 0.6 over C0 = 0.4 becomes 0.8, and 0.5 x 0.8 + 0.5 x
      // 0.4 is 0.6 again. An opaque group has k = 0 and keeps Cn.
      const float a0 = b[3] / 255.0f, k = a0 / ag - a0;
      for (int i = 0; i < 3; ++i) {
        // The group over its backdrop is premultiplied and must be divided by its own alpha,
        // whereas the backdrop is straight and only needs scaling.
        const float cn = std::min(1.0f, n[i] / static_cast<float>(n[3])), c0 = b[i] / 255.0f;
        const float c = std::clamp(cn + (cn - c0) * k, 0.0f, 1.0f);
        out[i] = static_cast<uint8_t>(std::lround(c * ag * 255.0f));
      }
      out[3] = g[3];
    }
  }
}

void LuminosityMask(const TBitmap& layer, TColor backdrop, const uint8_t* transfer, TBitmap& mask) {
  CheckBits(layer, 32, "layer");
  if (&mask == &layer) throw EBlendError("Blend failure: the result is an input");
  const int32_t w = layer.Width(), h = layer.Height();
  Prepare(mask, 8, w, h);
  const int32_t br = TColorRed(backdrop), bg = TColorGreen(backdrop), bb = TColorBlue(backdrop);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = layer.ScanLine(y);
    uint8_t* out = mask.ScanLine(y);
    for (int32_t x = 0; x < w; ++x, in += 4) {
      // The layer's colours already carry their alpha, so only the backdrop is weighted, by what
      // the alpha leaves over. Example: a channel of 100 with alpha 128 over 255 gives 100 + 127 =
      // 227.
      const int32_t rest = 255 - in[3];
      const float r = in[2] + rest * br / 255.0f, g = in[1] + rest * bg / 255.0f, b = in[0] + rest * bb / 255.0f;
      // A channel larger than its alpha byte can push the sum above 255; the limit keeps v a valid
      // index into the 256 transfer entries.
      const uint8_t v = Byte(static_cast<int32_t>(std::lround(0.30f * r + 0.59f * g + 0.11f * b)));
      out[x] = transfer ? transfer[v] : v;
    }
  }
}

void AlphaMask(const TBitmap& layer, const uint8_t* transfer, TBitmap& mask) {
  CheckBits(layer, 32, "layer");
  if (&mask == &layer) throw EBlendError("Blend failure: the result is an input");
  const int32_t w = layer.Width(), h = layer.Height();
  Prepare(mask, 8, w, h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = layer.ScanLine(y);
    uint8_t* out = mask.ScanLine(y);
    // Only the fourth byte is read, so the layer's colours have no effect on the mask.
    for (int32_t x = 0; x < w; ++x, in += 4) out[x] = transfer ? transfer[in[3]] : in[3];
  }
}

}  // namespace kavrel
