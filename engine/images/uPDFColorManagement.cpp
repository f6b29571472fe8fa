/*
 * Converts CMYK to RGB by laying each ink over the part black leaves uncovered, then rounds the
 * result to a byte per channel.
 */
#include "engine/images/uPDFColorManagement.h"

#include <algorithm>
#include <cmath>

namespace kavrel {

void TPDFSimpleColorManager::CMYKToRGB(const TCMYKColor& cmyk, TRGBColor& rgb) const {
  const double k = cmyk.K;
  // Cyan 0.5 with black 0.2 covers 0.2 + 0.8 * 0.5 = 0.6, so red is 0.4.
  rgb.R = 1 - std::min(1.0, k + (1 - k) * cmyk.C);
  rgb.G = 1 - std::min(1.0, k + (1 - k) * cmyk.M);
  rgb.B = 1 - std::min(1.0, k + (1 - k) * cmyk.Y);
}

TColor TPDFSimpleColorManager::RGBToColor(const TRGBColor& rgb) const {
  auto byte = [](double v) {
    // NaN and values below 0 give 0.
    const double limited = v >= 1 ? 1.0 : (v > 0 ? v : 0.0);
    return static_cast<uint8_t>(std::nearbyint(limited * 255));
  };
  return RGBToTColor(byte(rgb.R), byte(rgb.G), byte(rgb.B));
}

}  // namespace kavrel
