// The one replaceable CMYK converter every image path goes through (CMYK samples, Indexed lookups over
// DeviceCMYK, CMYK JPEG data, colour keys), so that a caller can plug in better colour management.
// Converters hold no state: one instance may serve any number of images.
#pragma once

#include <cstdint>

#include "platform/pfBitmap.h"

namespace kavrel {

// Components in 0..1, in the order cyan, magenta, yellow, black.
struct TCMYKColor {
  double C = 0, M = 0, Y = 0, K = 0;
};
// Components in 0..1, in the order red, green, blue.
struct TRGBColor {
  double R = 0, G = 0, B = 0;
};

class TPDFColorManager {
 public:
  virtual ~TPDFColorManager() = default;
  virtual void CMYKToRGB(const TCMYKColor& cmyk, TRGBColor& rgb) const = 0;
  virtual TColor RGBToColor(const TRGBColor& rgb) const = 0;
  // True when red depends on cyan and black alone, green on magenta and black, blue on yellow and black,
  // and RGBToColor turns each component into its byte alone: converters of many samples may then read
  // the conversion from tables over one ink and black.
  virtual bool SeparateInks() const { return false; }
};

// Each of red, green, blue is 1 - min(1, k + (1 - k) s) with s cyan, magenta or yellow; inputs outside
// 0..1 are not limited. RGBToColor limits each component to 0..1, scales by 255 and rounds half to even.
class TPDFSimpleColorManager : public TPDFColorManager {
 public:
  void CMYKToRGB(const TCMYKColor& cmyk, TRGBColor& rgb) const override;
  TColor RGBToColor(const TRGBColor& rgb) const override;
  bool SeparateInks() const override { return true; }
};

}  // namespace kavrel
