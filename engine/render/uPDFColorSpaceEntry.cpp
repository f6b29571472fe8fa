// Colour spaces beyond the device names: colorimetric grey and L*a*b* shown in sRGB, palettes and tint
// transforms into an alternate space.
#include "engine/render/uPDFColorSpaceEntry.h"

#include <algorithm>
#include <cmath>

#include "engine/images/uPDFColorManagement.h"

namespace kavrel {

namespace {

// The white that sRGB is defined against, scaled so that Y is 1.
constexpr double kD65[3] = {0.95047, 1.0, 1.08883};

double Unit(double v) {
  if (!(v > 0)) return 0;  // NaN too
  return v >= 1 ? 1 : v;
}

// Linear light to the sRGB transfer curve.
double SRGBEncoded(double v) {
  // Limiting first keeps a negative value, which an out-of-gamut colour gives, away from std::pow,
  // where a fractional exponent would yield NaN. The two branches meet near 0.04045.
  v = Unit(v);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// out must not be the same array as v, because out[0] is written before the later rows read v[0].
void Multiply(const double m[3][3], const double v[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// XYZ relative to the white point to sRGB: Bradford adaptation to D65, the sRGB primaries, the curve.
void XYZToSRGB(const double xyz[3], const double white[3], double rgb[3]) {
  static constexpr double kBradford[3][3] = {
      {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  static constexpr double kBradfordInverse[3][3] = {
      {0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}};
  static constexpr double kToRGB[3][3] = {
      {3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560}, {0.0556434, -0.2040259, 1.0572252}};
  double source[3], target[3], cone[3], adapted[3];
  Multiply(kBradford, white, source);
  Multiply(kBradford, kD65, target);
  Multiply(kBradford, xyz, cone);
  // Each cone response is scaled by the ratio of the two whites, so a colour equal to the source
  // white lands on D65 and comes out as white. A zero response of the source white leaves that
  // cone unscaled instead of dividing by zero.
  for (int i = 0; i < 3; ++i) cone[i] = source[i] != 0 ? cone[i] * target[i] / source[i] : cone[i];
  Multiply(kBradfordInverse, cone, adapted);
  double linear[3];
  Multiply(kToRGB, adapted, linear);
  for (int i = 0; i < 3; ++i) rgb[i] = SRGBEncoded(linear[i]);
}

// Inverse of the L*a*b* companding curve. The cube and the straight line meet at t = 6/29, which
// is L = 8: both give about 0.00886. L = 0 gives t = 4/29 and so exactly 0.
double LabInverse(double t) {
  constexpr double delta = 6.0 / 29.0;
  return t > delta ? t * t * t : 3 * delta * delta * (t - 4.0 / 29.0);
}

TPDFNumeric* NumberIn(TPDFArray* array, int32_t index, const TPDFColorSpaceEntry::TResolve& resolve) {
  return array && index < array->Count() ? PDFCast<TPDFNumeric>(resolve(array->GetItem(index))) : nullptr;
}

// Reads count finite numbers of the dictionary's array into values; false (values unchanged) otherwise.
bool ReadNumbers(TPDFDictionary* dictionary, const char* key, double* values, int32_t count,
                 const TPDFColorSpaceEntry::TResolve& resolve) {
  auto* array = dictionary ? PDFCast<TPDFArray>(resolve(dictionary->GetValue(key, false))) : nullptr;
  if (!array || array->Count() < count) return false;
  // The four slots bound count. Numbers are gathered here first so that a bad element halfway
  // leaves the caller's defaults whole, not half overwritten.
  double read[4];
  for (int32_t i = 0; i < count; ++i) {
    TPDFNumeric* n = NumberIn(array, i, resolve);
    if (!n || !std::isfinite(n->Value)) return false;
    read[i] = n->Value;
  }
  std::copy(read, read + count, values);
  return true;
}

}  // namespace

// Works by recursion: the base of an Indexed space, the alternate of a DeviceN and the Alternate
// of an ICCBased space are built by the same function one level deeper. The depth limit also ends
// a space that refers back to itself.
std::unique_ptr<TPDFColorSpaceEntry> TPDFColorSpaceEntry::Create(TPDFObject* space, const TResolve& resolve,
                                                                 int32_t depth) {
  if (depth > kMaxNesting) return nullptr;
  space = resolve(space);
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<TPDFColorSpaceEntry> entry(new TPDFColorSpaceEntry());
  // Sets up the entry in place and returns false, leaving it untouched, for other names. The
  // callers test the result before moving the entry out.
  auto device = [&entry](std::string_view name) {
    if (name == "DeviceGray" || name == "G" || name == "CalGray") {
      entry->FKind = TKind::Gray;
      entry->FComponents = 1;
    } else if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") {
      entry->FKind = TKind::RGB;
      entry->FComponents = 3;
    } else if (name == "DeviceCMYK" || name == "CMYK") {
      entry->FKind = TKind::CMYK;
      entry->FComponents = 4;
    } else {
      return false;
    }
    return true;
  };
  if (auto* name = PDFCast<TPDFName>(space)) return device(name->Value) ? std::move(entry) : nullptr;
  auto* array = PDFCast<TPDFArray>(space);
  if (!array || array->Count() < 1) return nullptr;
  auto* family = PDFCast<TPDFName>(resolve(array->GetItem(0)));
  if (!family) return nullptr;
  const std::string& f = family->Value;
  TPDFDictionary* parameters = array->Count() > 1 ? PDFCast<TPDFDictionary>(resolve(array->GetItem(1))) : nullptr;
  if (f == "CalGray") {
    entry->FKind = TKind::CalGray;
    ReadNumbers(parameters, "WhitePoint", entry->FWhite, 3, resolve);
    // A gamma of zero or below is ignored and 1 stays: a negative exponent would turn black into
    // infinity.
    if (auto* gamma = parameters ? PDFCast<TPDFNumeric>(resolve(parameters->GetValue("Gamma", false))) : nullptr)
      if (std::isfinite(gamma->Value) && gamma->Value > 0) entry->FGamma = gamma->Value;
    return entry;
  }
  if (f == "Lab") {
    entry->FKind = TKind::Lab;
    entry->FComponents = 3;
    ReadNumbers(parameters, "WhitePoint", entry->FWhite, 3, resolve);
    ReadNumbers(parameters, "Range", entry->FRange, 4, resolve);
    return entry;
  }
  if (f == "ICCBased") {
    auto* stream = array->Count() > 1 ? PDFCast<TPDFStream>(resolve(array->GetItem(1))) : nullptr;
    TPDFDictionary* d = stream ? stream->Dictionary() : nullptr;
    // An N other than 1, 3 or 4 falls through to the Alternate. Once an Alternate is present its
    // result is final, even nullptr; DeviceRGB is used just when there is none.
    if (auto* n = d ? PDFCast<TPDFNumeric>(resolve(d->GetValue("N", false))) : nullptr) {
      if (n->Value == 1) return device("DeviceGray") ? std::move(entry) : nullptr;
      if (n->Value == 3) return device("DeviceRGB") ? std::move(entry) : nullptr;
      if (n->Value == 4) return device("DeviceCMYK") ? std::move(entry) : nullptr;
    }
    if (TPDFObject* alternate = d ? d->GetValue("Alternate", false) : nullptr)
      return Create(alternate, resolve, depth + 1);
    return device("DeviceRGB") ? std::move(entry) : nullptr;
  }
  if (f == "Indexed" || f == "I") {
    if (array->Count() < 4) return nullptr;
    std::unique_ptr<TPDFColorSpaceEntry> base = Create(array->GetItem(1), resolve, depth + 1);
    TPDFNumeric* hival = NumberIn(array, 2, resolve);
    if (!base || base->FKind == TKind::Indexed || !hival || !std::isfinite(hival->Value)) return nullptr;
    // Clamped before the cast, since converting a negative or huge double to size_t is undefined.
    // hival 15 gives 16 entries, 300 gives 256 and -1 gives 1.
    const size_t count = static_cast<size_t>(std::clamp(std::floor(hival->Value), 0.0, 255.0)) + 1;
    const size_t n = base->FComponents;
    std::string lookup;
    TPDFObject* table = resolve(array->GetItem(3));
    if (auto* text = PDFCast<TPDFString>(table)) {
      lookup = text->Value;
    } else if (auto* stream = PDFCast<TPDFStream>(table)) {
      try {
        bool whole = false;
        // Asks for no more than the palette can use, for example 768 bytes for 256 entries over an
        // RGB base.
        lookup = stream->GetDecodedPrefix(count * n, whole);
      } catch (const Exception&) {
        lookup.clear();  // an undecodable table reads as zeros
      }
    } else {
      return nullptr;
    }
    entry->FKind = TKind::Indexed;
    entry->FComponents = 1;
    entry->FPalette.reserve(count);
    // Large enough for each base: device spaces and Lab have at most 4 components, and a DeviceN
    // is refused above kMaxComponents.
    double components[kMaxComponents];
    for (size_t i = 0; i < count; ++i) {
      for (size_t c = 0; c < n; ++c) {
        const size_t at = i * n + c;
        // The cast to uint8_t keeps bytes above 127 from turning negative where char is signed.
        const double byte = at < lookup.size() ? static_cast<uint8_t>(lookup[at]) : 0;
        double low, high;
        base->ComponentRange(c, low, high);
        // Over a Lab base with the default Range, byte 128 for a* becomes -100 + 128 / 255 * 200,
        // about 0.39.
        components[c] = low + byte / 255.0 * (high - low);
      }
      // Colours are converted once here, so the base space is not needed after Create and painting
      // is a plain lookup.
      entry->FPalette.push_back(base->ToColor(components, n));
    }
    return entry;
  }
  if (f == "Separation" || f == "DeviceN") {
    if (array->Count() < 4) return nullptr;
    size_t n = 1;
    bool none = true;
    auto isNone = [&](TPDFObject* name) {
      const auto* colorant = PDFCast<TPDFName>(resolve(name));
      return colorant && colorant->Value == "None";
    };
    if (f == "DeviceN") {
      auto* names = PDFCast<TPDFArray>(resolve(array->GetItem(1)));
      if (!names || names->Count() < 1 || static_cast<size_t>(names->Count()) > kMaxComponents) return nullptr;
      n = static_cast<size_t>(names->Count());
      // Stops at the first colorant that is not None, since one real colorant is enough to make
      // the space paint.
      for (int32_t i = 0; i < names->Count() && none; ++i) none = isNone(names->GetItem(i));
    } else {
      none = isNone(array->GetItem(1));
    }
    std::unique_ptr<TPDFColorSpaceEntry> alternate = Create(array->GetItem(2), resolve, depth + 1);
    if (!alternate || alternate->FKind == TKind::Indexed) return nullptr;
    entry->FKind = TKind::DeviceN;
    entry->FComponents = n;
    entry->FPaintsNothing = none;
    entry->FAlternate = std::move(alternate);
    entry->FTintTransform = CreatePDFFunction(resolve(array->GetItem(3)));
    return entry;
  }
  // Reached by arrays whose family is itself a device name, such as a one-element DeviceRGB array,
  // and by CalRGB, whose parameters are not read.
  return device(f) ? std::move(entry) : nullptr;
}

void TPDFColorSpaceEntry::ComponentRange(size_t i, double& low, double& high) const {
  low = 0;
  high = 1;
  if (FKind != TKind::Lab) return;
  if (i == 0) {
    high = 100;
  } else if (i <= 2) {
    // FRange holds the a* pair and then the b* pair: i = 1 reads elements 0 and 1, i = 2 reads 2
    // and 3.
    low = FRange[2 * (i - 1)];
    high = FRange[2 * (i - 1) + 1];
  }
}

// Not const, because the DeviceN case writes its work buffers and the remembered colour. Operands
// are read through component, which turns missing and non-finite ones into 0.
void TPDFColorSpaceEntry::ToRGB(const double* components, size_t count, double rgb[3]) {
  auto component = [&](size_t i) {
    const double v = i < count ? components[i] : 0.0;
    return std::isfinite(v) ? v : 0.0;
  };
  switch (FKind) {
    case TKind::Gray:
      rgb[0] = rgb[1] = rgb[2] = Unit(component(0));
      return;
    case TKind::RGB:
      for (size_t i = 0; i < 3; ++i) rgb[i] = Unit(component(i));
      return;
    case TKind::CMYK: {
      TPDFSimpleColorManager manager;
      TRGBColor out;
      manager.CMYKToRGB({Unit(component(0)), Unit(component(1)), Unit(component(2)), Unit(component(3))}, out);
      rgb[0] = Unit(out.R);
      rgb[1] = Unit(out.G);
      rgb[2] = Unit(out.B);
      return;
    }
    case TKind::CalGray:
      // With a gamma of 2.2, 0.5 becomes about 0.218 in linear light and about 0.504 once encoded.
      rgb[0] = rgb[1] = rgb[2] = SRGBEncoded(std::pow(Unit(component(0)), FGamma));
      return;
    case TKind::Lab: {
      const double l = std::clamp(component(0), 0.0, 100.0);
      // The Range may be given in reverse order, and std::clamp requires its low bound not to
      // exceed the high one.
      const double a = std::clamp(component(1), std::min(FRange[0], FRange[1]), std::max(FRange[0], FRange[1]));
      const double b = std::clamp(component(2), std::min(FRange[2], FRange[3]), std::max(FRange[2], FRange[3]));
      // For L = 50 and a* = b* = 0, fy is 66 / 116, about 0.569; its cube, 0.184, scales the white
      // point and gives a grey of about 0.466.
      const double fy = (l + 16) / 116;
      const double xyz[3] = {FWhite[0] * LabInverse(fy + a / 500), FWhite[1] * LabInverse(fy),
                             FWhite[2] * LabInverse(fy - b / 200)};
      XYZToSRGB(xyz, FWhite, rgb);
      return;
    }
    case TKind::Indexed: {
      // An index outside 0..hival (once rounded) paints black.
      const double index = std::nearbyint(component(0));
      // The bounds are tested as doubles, so a huge operand is rejected before the cast to size_t.
      const TColor c =
          index >= 0 && index < static_cast<double>(FPalette.size()) ? FPalette[static_cast<size_t>(index)] : 0;
      rgb[0] = TColorRed(c) / 255.0;
      rgb[1] = TColorGreen(c) / 255.0;
      rgb[2] = TColorBlue(c) / 255.0;
      return;
    }
    case TKind::DeviceN: {
      FInputs.resize(FComponents);
      for (size_t i = 0; i < FComponents; ++i) FInputs[i] = component(i);
      // An empty FLastInputs means nothing has been converted yet. The comparison is reliable
      // because component has already removed NaN, which equals nothing.
      if (!FLastInputs.empty() && FLastInputs == FInputs) {
        std::copy(FLastRGB, FLastRGB + 3, rgb);
        return;
      }
      rgb[0] = rgb[1] = rgb[2] = 0;  // no usable transform: black
      if (FTintTransform) {
        try {
          FTintTransform->Evaluate(FInputs, FOutputs);
          // The alternate may be a DeviceN too, with buffers of its own. Outputs the function did
          // not supply are read as 0 there.
          FAlternate->ToRGB(FOutputs.data(), FOutputs.size(), rgb);
        } catch (const EPDFFunctionError&) {
          rgb[0] = rgb[1] = rgb[2] = 0;
        }
      }
      // Black from a missing or failed transform is remembered as well, so repeating the same tint
      // does not run the function again.
      FLastInputs = FInputs;
      std::copy(rgb, rgb + 3, FLastRGB);
      return;
    }
  }
}

TColor TPDFColorSpaceEntry::ToColor(const double* components, size_t count) {
  double rgb[3];
  ToRGB(components, count, rgb);
  TPDFSimpleColorManager manager;
  return manager.RGBToColor({rgb[0], rgb[1], rgb[2]});
}

}  // namespace kavrel
