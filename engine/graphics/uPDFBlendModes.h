// Blend modes: pixels of a source mixed into a backdrop by the PDF blend modes, weighted by a constant
// alpha or by a mask.
//
// Two forms exist:
// - the 24-bit form (BlendBitmaps, BlendThroughMask, MakeMaskBitmap) mixes opaque 24-bit bitmaps of one
//   size with the integer blend function table (BlendFunction). A pure white source pixel (255, 255,
//   255) counts as nothing drawn there and leaves the backdrop as it is. Weights are exact at their
//   ends: alpha 255 and a white mask give the blended colour itself, alpha 0 and a black mask the
//   backdrop.
// - the layer form (BlendLayer, LuminosityMask, AlphaMask) works on layers with real alpha, as the page
//   renderer composites transparency groups and soft masks: a layer is a 32-bit bitmap of cairo's kind
//   (colours premultiplied by the fourth byte), a backdrop a 32-bit bitmap with straight alpha, a mask an
//   8-bit bitmap whose bytes are the mask's values. White is a colour like any other there. Its blend
//   functions are the PDF format's in floating point: the separable ones per channel, Hue, Saturation,
//   Color and Luminosity through the luma 0.30 R + 0.59 G + 0.11 B (LayerBlend).
//
// Every function here takes the bitmaps as they are: a bitmap of another pixel format or size than the
// function states raises EBlendError, as does a mode index the table has no function for (12 to 14,
// and anything outside 0 to 18). Pixels are reached row by row; nothing is allocated per pixel.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pfBitmap.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

// Bitmaps of the wrong format or size, or a blend mode index without a function.
class EBlendError : public Exception {
 public:
  using Exception::Exception;
};

// Slots of the blend function table; 12, 13 and 14 are empty.
constexpr int32_t kBlendModeSlots = 19;

// The index of a blend-mode name (exact, case-sensitive): Normal 0, Multiply 1, Screen 2, Overlay 3,
// Darken 4, Lighten 5, ColorDodge 6, ColorBurn 7, HardLight 8, SoftLight 9, Difference 10, Exclusion 11,
// Hue 15, Saturation 16, Color 17, Luminosity 18; any other text 0.
int32_t BlendModeIndex(std::string_view name);

// One blend function of the 24-bit form: the backdrop colour (r1, g1, b1) and the source colour (r2,
// g2, b2) give the blended colour (r, g, b). All arithmetic is on bytes with integer division (the
// quotient cut), the four HSL modes in single precision.
using TBlendFunction = void (*)(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2, uint8_t& r,
                                uint8_t& g, uint8_t& b);

// The table's function for the index; nullptr for an empty slot or an index outside the table.
TBlendFunction BlendFunction(int32_t index);

// A colour in hue, saturation and lightness as the 24-bit HSL modes use them: H from -1 to 5 (not
// wrapped), S and L from 0 to 1.
struct THSLColor {
  float H = 0, S = 0, L = 0;
};
// The channels divided by 255, in single precision.
THSLColor ColorToHSL(uint8_t r, uint8_t g, uint8_t b);
// Each channel round(value x 255), halves to even, limited to 0..255.
void HSLToColor(const THSLColor& hsl, uint8_t& r, uint8_t& g, uint8_t& b);

// The result gets the backdrop's size; every pixel: a pure white source pixel gives the backdrop pixel,
// else a pure white backdrop pixel the source pixel, else the blended colour, mixed into the backdrop
// by alpha / 255 (each channel backdrop + alpha x (blended - backdrop) / 255, cut towards zero; alpha
// limited to 0..255). All three bitmaps 24 bits, backdrop and source of one size.
void BlendBitmaps(int32_t modeIndex, int32_t alpha, const TBitmap& backdrop, const TBitmap& source, TBitmap& result);

// As BlendBitmaps, weighted by the mask pixel: w = ((m1 + m2 + m3) div 3) / 255, each channel
// round((blended - backdrop) x w + backdrop). A pure white source pixel gives the backdrop pixel; a
// white backdrop pixel is blended. All four bitmaps 24 bits, the first three inputs of one size.
void BlendThroughMask(int32_t modeIndex, const TBitmap& backdrop, const TBitmap& source, const TBitmap& mask,
                      TBitmap& result);

// The mask gets the source's size and 24 bits: black where the source pixel is pure white, white
// elsewhere. The source 24 bits.
void MakeMaskBitmap(const TBitmap& source, TBitmap& mask);

// ---- The layer form -----------------------------------------------------------------------------------------

// The PDF blend function of the mode for one pixel, channels 0..1: backdrop cb, source cs, result out.
void LayerBlend(int32_t modeIndex, const float cb[3], const float cs[3], float out[3]);

// What to paint over the backdrop so that the layer lands on it as the PDF compositing formula says:
// with as = layer alpha x alpha x mask / 255 and ab the backdrop's alpha, the result pixel has the colour
// (1 - ab) x Cs + ab x B(Cb, Cs) and the alpha as, straight, so that painting it with the ordinary
// "over" operator gives (1 - as) x Cb + as x ((1 - ab) x Cs + ab x B(Cb, Cs)) where the backdrop is
// opaque. Without a backdrop (nullptr: its pixels cannot be read) the colour is Cs: Normal. The layer
// is 32 bits, premultiplied; the backdrop 32 bits, straight, of the layer's size; the mask nullptr or 8
// bits of the layer's size; alpha 0..1 (1 is opaque). The result gets the layer's size and 32 bits.
void BlendLayer(int32_t modeIndex, double alpha, const TBitmap* backdrop, const TBitmap& layer, const TBitmap* mask,
                TBitmap& result);

// The colour a non-isolated group has of its own: onBackdrop is the group drawn over a copy of its
// backdrop (32 bits, premultiplied), backdrop that copy (32 bits, straight), alone the group drawn on
// nothing (32 bits, premultiplied: its alpha is the group's). With Cn, C0 and the alphas a0 and ag, the
// result (32 bits, premultiplied) has the alpha ag and the colour Cn + (Cn - C0) x (a0 / ag - a0),
// limited to 0..1: the backdrop's share taken out, so that compositing the result over the backdrop
// gives the group drawn over it. All three inputs of one size.
void RemoveBackdrop(const TBitmap& onBackdrop, const TBitmap& backdrop, const TBitmap& alone, TBitmap& result);

// A mask of luminosity: the layer (32 bits, premultiplied) painted over the opaque backdrop colour, each
// pixel's 0.30 R + 0.59 G + 0.11 B, through the transfer table (256 entries; nullptr is the identity),
// into the mask (gets the layer's size and 8 bits).
void LuminosityMask(const TBitmap& layer, TColor backdrop, const uint8_t* transfer, TBitmap& mask);
// A mask of the layer's alpha (32 bits), through the transfer table, into the mask (8 bits).
void AlphaMask(const TBitmap& layer, const uint8_t* transfer, TBitmap& mask);

}  // namespace kavrel
