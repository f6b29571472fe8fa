// A colour space of the renderer's colour operators that needs more than a device name: CalGray and Lab
// (colorimetric, shown in sRGB), Indexed (a palette over a base space) and DeviceN (a tint transform
// into an alternate space), with the device spaces they may be built on. An entry turns the operands of
// sc/scn into the colour to paint.
//
// Conversions:
// - CalGray: the luminance A^Gamma (Gamma 1 when missing) as a neutral sRGB grey;
// - Lab: L*a*b* relative to the WhitePoint to XYZ, adapted to D65 (Bradford), then to sRGB; L is limited
//   to 0..100, a* and b* to the Range (-100..100 when missing);
// - Indexed: the index rounded picks one of hival + 1 palette entries of the lookup string or stream
//   (bytes it lacks read as 0), each scaled to the base space's component ranges; an index outside
//   0..hival paints black;
// - DeviceN (and Separation met inside another space): the tint transform's outputs for the n
//   components, in the alternate space; no usable transform, or one that fails, paints black;
// - ICCBased: its N (else its Alternate) as a device space; CalRGB as DeviceRGB.
// Bounds: spaces nest at most kMaxNesting deep; hival is limited to 0..255; a DeviceN takes at most
// kMaxComponents components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/uPDFFunctions.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfBitmap.h"

namespace kavrel {

class TPDFColorSpaceEntry {
 public:
  enum class TKind : uint8_t { Gray, RGB, CMYK, CalGray, Lab, Indexed, DeviceN };
  static constexpr int32_t kMaxNesting = 8;
  static constexpr size_t kMaxComponents = 32;
  using TResolve = std::function<TPDFObject*(TPDFObject*)>;

  // The entry of a colour-space object (a name or an array; references through resolve), nullptr for a
  // space it does not understand (Pattern, a name that is no device space, a broken array).
  static std::unique_ptr<TPDFColorSpaceEntry> Create(TPDFObject* space, const TResolve& resolve, int32_t depth = 0);

  TKind Kind() const { return FKind; }
  // The number of operands sc/scn take.
  size_t Components() const { return FComponents; }
  // The colour of the components (components beyond count read as 0), as red, green, blue in 0..1.
  void ToRGB(const double* components, size_t count, double rgb[3]);
  // As ToRGB, as a TColor.
  TColor ToColor(const double* components, size_t count);
  // A DeviceN whose every colorant is None (or such a Separation): what is painted in it marks nothing.
  bool PaintsNothing() const { return FPaintsNothing; }

 private:
  TPDFColorSpaceEntry() = default;
  // The range of component i: 0..1, for Lab L 0..100 and a*, b* its Range.
  void ComponentRange(size_t i, double& low, double& high) const;

  TKind FKind = TKind::Gray;
  size_t FComponents = 1;
  bool FPaintsNothing = false;
  double FWhite[3] = {0.9505, 1.0, 1.089};
  double FGamma = 1.0;
  double FRange[4] = {-100, 100, -100, 100};
  // Indexed: the palette as colours, hival + 1 of them.
  std::vector<TColor> FPalette;
  // DeviceN: the alternate space and the tint transform, and the last inputs and their colour.
  std::unique_ptr<TPDFColorSpaceEntry> FAlternate;
  std::unique_ptr<TPDFFunction> FTintTransform;
  std::vector<double> FInputs, FOutputs, FLastInputs;
  double FLastRGB[3] = {0, 0, 0};
};

}  // namespace kavrel
