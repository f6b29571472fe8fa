// The image dictionary, colour spaces, plain samples and drawing of the image decoder. The filter chain
// and the codec paths are in uPDFImageFilters.cpp, the inline-image parser in uPDFInlineImage.cpp.
#include "engine/images/uPDFImageDecoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "engine/graphics/uPDFFunctions.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfCanvas.h"

namespace kavrel {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

double Clip01(double v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

uint8_t ToByte(double v) {
  return static_cast<uint8_t>(std::nearbyint(Clip01(v) * 255.0));
}

std::string NameOf(const TPDFObject* object) {
  if (const auto* n = PDFCast<TPDFName>(object)) return n->Value;
  return {};
}

// Lab to RGB: see the header.
void LabToRGB(const TImageColorSpace& space, const double* c, double* rgb) {
  auto f = [](double t) { return t >= 6.0 / 29.0 ? t * t * t : 108.0 / 841.0 * (t - 4.0 / 29.0); };
  const double t1 = (c[0] + 16.0) / 116.0;
  const double X = f(t1 + c[1] / 500.0) * space.WhitePoint[0];
  const double Y = f(t1) * space.WhitePoint[1];
  const double Z = f(t1 - c[2] / 200.0) * space.WhitePoint[2];
  const auto& m = space.XYZToRGB;
  for (int32_t i = 0; i < 3; ++i) {
    const double v = Clip01(m[i][0] * X + m[i][1] * Y + m[i][2] * Z);
    rgb[i] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  }
}

// The colour of components of the space (after Decode) as RGB 0..1.
void SpaceToRGB(const TImageColorSpace& space, const double* c, double* rgb, const TPDFColorManager& cm,
                int32_t depth = 0) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  if (depth > TPDFImageDecoder::kMaxColorSpaceDepth) return;
  switch (space.Family) {
    case TImageColorSpace::cfGray:
      rgb[0] = rgb[1] = rgb[2] = Clip01(c[0]);
      return;
    case TImageColorSpace::cfRGB:
      for (int32_t i = 0; i < 3; ++i) rgb[i] = Clip01(c[i]);
      return;
    case TImageColorSpace::cfCMYK: {
      TRGBColor out;
      cm.CMYKToRGB({c[0], c[1], c[2], c[3]}, out);
      const TColor color = cm.RGBToColor(out);
      rgb[0] = TColorRed(color) / 255.0;
      rgb[1] = TColorGreen(color) / 255.0;
      rgb[2] = TColorBlue(color) / 255.0;
      return;
    }
    case TImageColorSpace::cfLab:
      LabToRGB(space, c, rgb);
      return;
    case TImageColorSpace::cfIndexed: {
      if (!space.Base || space.High < 0) return;
      double index = std::nearbyint(c[0]);
      if (index < 0) return;
      if (index > space.High) index = space.High;
      const TImageColorSpace& base = *space.Base;
      const size_t n = static_cast<size_t>(base.Components);
      const size_t at = static_cast<size_t>(index) * n;
      if (n == 0 || n > 32 || space.Lookup.size() < at + n) return;
      double comps[32];
      for (size_t i = 0; i < n; ++i) {
        const double v = static_cast<uint8_t>(space.Lookup[at + i]) / 255.0;
        if (base.Family == TImageColorSpace::cfLab)
          comps[i] =
              i == 0 ? v * 100.0 : base.Range[2 * (i - 1)] + v * (base.Range[2 * i - 1] - base.Range[2 * (i - 1)]);
        else
          comps[i] = v;
      }
      SpaceToRGB(base, comps, rgb, cm, depth + 1);
      return;
    }
    case TImageColorSpace::cfTint: {
      if (space.Tint && space.Base) {
        // Reused between pixels: the conversion runs once per pixel of an image that misses the cache.
        static thread_local std::vector<double> in, out;
        in.assign(c, c + space.Components);
        if (space.Tint(in, out) && static_cast<int32_t>(out.size()) >= space.Base->Components) {
          SpaceToRGB(*space.Base, out.data(), rgb, cm, depth + 1);
          return;
        }
      }
      // Without a usable transform: the first colorant as black ink.
      rgb[0] = rgb[1] = rgb[2] = 1.0 - Clip01(c[0]);
      return;
    }
    default:
      return;
  }
}

// The numbers of an array text such as "[ 1 0 ]" (other tokens skipped).
std::vector<double> NumbersOfArrayText(std::string_view text) {
  std::vector<double> result;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '[' || text[i] == ']' || static_cast<unsigned char>(text[i]) <= 32)) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != '[' && text[i] != ']' && static_cast<unsigned char>(text[i]) > 32) ++i;
    if (i > start && IsPDFNumber(text.substr(start, i - start)))
      result.push_back(ParsePDFNumber(text.substr(start, i - start)));
    if (result.size() > 64) break;
  }
  return result;
}

// Sample number s of a row of samples of the given depth (1, 2, 4, 8 or 16).
inline uint32_t SampleAt(const uint8_t* row, size_t s, int32_t bits) {
  switch (bits) {
    case 1:
      return (row[s >> 3] >> (7 - (s & 7))) & 1;
    case 2:
      return (row[s >> 2] >> (2 * (3 - (s & 3)))) & 3;
    case 4:
      return (s & 1) ? row[s >> 1] & 15 : row[s >> 1] >> 4;
    case 8:
      return row[s];
    default:
      return (static_cast<uint32_t>(row[2 * s]) << 8) | row[2 * s + 1];
  }
}

// Converts the samples of one pixel (unscaled, 0..2^bits - 1) to blue, green, red bytes. Samples of up
// to 8 bits go through tables where the space allows: one colour a sample value for one-component spaces
// (Gray, Indexed, one-input tints), a byte a sample value and component for RGB, and for CMYK under a
// manager that keeps the inks apart a byte a pair of ink and black values, filled as pixels need them. What is left
// (CMYK under other managers, Lab, tints of many inputs) is computed once a colour and kept: the last colour, then a
// cache of recent ones.
class TSampleConverter {
 public:
  TSampleConverter(const TImageColorSpace& space, const std::vector<double>& decode, int32_t bits,
                   const TPDFColorManager& cm, bool applyDecode)
      : FSpace(space), FCM(cm), FComponents(std::max(1, space.Components)) {
    const double maxValue = static_cast<double>((1u << std::min(bits, 16)) - 1);
    FScale.resize(static_cast<size_t>(FComponents));
    FOffset.resize(static_cast<size_t>(FComponents));
    for (int32_t i = 0; i < FComponents; ++i) {
      double dmin = 0, dmax = 1;
      if (space.Family == TImageColorSpace::cfIndexed) {
        dmax = maxValue;
      } else if (space.Family == TImageColorSpace::cfLab) {
        if (i == 0)
          dmax = 100;
        else {
          dmin = space.Range[2 * (i - 1)];
          dmax = space.Range[2 * i - 1];
        }
      }
      if (applyDecode && decode.size() >= static_cast<size_t>(2 * FComponents)) {
        dmin = decode[static_cast<size_t>(2 * i)];
        dmax = decode[static_cast<size_t>(2 * i + 1)];
      }
      FOffset[static_cast<size_t>(i)] = dmin;
      FScale[static_cast<size_t>(i)] = maxValue > 0 ? (dmax - dmin) / maxValue : 0;
    }
    const uint32_t values = bits <= 8 ? 1u << std::max(bits, 0) : 0;
    if (FComponents == 1 && values > 0) {
      FTable.resize(values);
      for (uint32_t s = 0; s < FTable.size(); ++s) FTable[s] = Compute(&s);
      FPath = pTable;
    } else if (space.Family == TImageColorSpace::cfRGB && FComponents == 3 && values > 0) {
      // Each component's byte from its own sample.
      for (size_t i = 0; i < 3; ++i)
        for (uint32_t s = 0; s < values; ++s) FBytes[i][s] = ToByte(Clip01(FOffset[i] + s * FScale[i]));
      FPath = pRGB;
    } else if (space.Family == TImageColorSpace::cfCMYK && FComponents == 4 && values > 0 && cm.SeparateInks()) {
      FInkSlots.fill(-1);
      FPath = pInks;
    } else {
      const bool packable = FComponents <= 4 || (bits <= 8 && FComponents <= 8);
      FPath = packable ? pCached : pCompute;
      if (packable) FRecent.resize(kRecentColours);
    }
  }

  // Writes blue, green, red.
  void Convert(const uint32_t* samples, uint8_t* bgr) {
    uint32_t packed;
    switch (FPath) {
      case pTable:
        packed = FTable[samples[0] < FTable.size() ? samples[0] : 0];
        break;
      case pRGB:
        bgr[0] = FBytes[2][samples[2] & 255];
        bgr[1] = FBytes[1][samples[1] & 255];
        bgr[2] = FBytes[0][samples[0] & 255];
        return;
      case pInks:
        Inks(samples[0] & 255, samples[1] & 255, samples[2] & 255, samples[3] & 255, bgr);
        return;
      case pCached:
        packed = Cached(samples);
        break;
      default:
        packed = Compute(samples);
        break;
    }
    bgr[0] = static_cast<uint8_t>(packed >> 16);
    bgr[1] = static_cast<uint8_t>(packed >> 8);
    bgr[2] = static_cast<uint8_t>(packed);
  }

  // Converts a row of width pixels of samples of the depth (1, 2, 4, 8 or 16 bits, shifted right by
  // shift) into blue, green, red bytes.
  void ConvertRow(const uint8_t* row, int32_t width, int32_t bits, int32_t shift, uint8_t* out) {
    // Samples of 8 bits are the row's bytes.
    if (bits == 8 && FPath == pRGB) {
      for (int32_t x = 0; x < width; ++x, row += 3, out += 3) {
        out[0] = FBytes[2][row[2]];
        out[1] = FBytes[1][row[1]];
        out[2] = FBytes[0][row[0]];
      }
      return;
    }
    if (bits == 8 && FPath == pInks) {
      for (int32_t x = 0; x < width; ++x, row += 4, out += 3) Inks(row[0], row[1], row[2], row[3], out);
      return;
    }
    if (bits == 8 && FPath == pTable && FTable.size() == 256) {
      for (int32_t x = 0; x < width; ++x, out += 3) {
        const uint32_t packed = FTable[row[x]];
        out[0] = static_cast<uint8_t>(packed >> 16);
        out[1] = static_cast<uint8_t>(packed >> 8);
        out[2] = static_cast<uint8_t>(packed);
      }
      return;
    }
    uint32_t pixel[kMaxComponents];
    const size_t n = static_cast<size_t>(std::min(FComponents, kMaxComponents));
    size_t s = 0;
    for (int32_t x = 0; x < width; ++x, out += 3) {
      for (size_t c = 0; c < n; ++c) pixel[c] = SampleAt(row, s++, bits) >> shift;
      s += static_cast<size_t>(FComponents) - n;
      Convert(pixel, out);
    }
  }

  static constexpr int32_t kMaxComponents = 32;

 private:
  enum TPath : uint8_t { pTable, pRGB, pInks, pCached, pCompute };
  static constexpr size_t kRecentColours = 4096;  // a power of two

  // The samples as one key: up to four of 16 bits, or eight of 8 bits.
  uint64_t Key(const uint32_t* samples) const {
    const int32_t shift = FComponents <= 4 ? 16 : 8;
    uint64_t key = 0;
    for (int32_t i = 0; i < FComponents; ++i) key = (key << shift) | (samples[i] & ((1u << shift) - 1));
    return key;
  }

  uint32_t Cached(const uint32_t* samples) {
    const uint64_t key = Key(samples);
    if (FHaveLast && key == FLastKey) return FLast;
    // A slot a key; the slot keeps the key with its colour.
    const uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
    TRecent& slot = FRecent[static_cast<size_t>(mixed >> 52) & (kRecentColours - 1)];
    uint32_t packed;
    if (slot.Used && slot.Key == key) {
      packed = slot.Colour;
    } else if (FSpace.Family == TImageColorSpace::cfTint) {
      // Tint transforms cost the most: their colours are also kept beyond the recent ones.
      const auto found = FTints.find(key);
      if (found != FTints.end()) {
        packed = found->second;
      } else {
        packed = Compute(samples);
        if (FTints.size() < 65536) FTints.emplace(key, packed);
      }
      slot = {key, packed, true};
    } else {
      packed = Compute(samples);
      slot = {key, packed, true};
    }
    FHaveLast = true;
    FLastKey = key;
    FLast = packed;
    return packed;
  }

  // Blue, green, red of the sample values of cyan, magenta, yellow and black through the tables: a table
  // a black value met, of the byte of each value of each ink, filled from the conversions of the pixels
  // that first need an entry (one conversion gives the entries of its three inks).
  void Inks(uint32_t c, uint32_t m, uint32_t y, uint32_t k, uint8_t* bgr) {
    if (FInkSlots[k] < 0) {
      FInkSlots[k] = static_cast<int16_t>(FInks.size() / kInkSlot);
      FInks.resize(FInks.size() + kInkSlot, kUnknown);
    }
    uint16_t* slot = &FInks[static_cast<size_t>(FInkSlots[k]) * kInkSlot];
    if (slot[c] == kUnknown || slot[256 + m] == kUnknown || slot[512 + y] == kUnknown) {
      const uint32_t samples[4] = {c, m, y, k};
      const uint32_t packed = Compute(samples);
      slot[c] = static_cast<uint16_t>(packed & 255);
      slot[256 + m] = static_cast<uint16_t>((packed >> 8) & 255);
      slot[512 + y] = static_cast<uint16_t>((packed >> 16) & 255);
    }
    bgr[0] = static_cast<uint8_t>(slot[512 + y]);
    bgr[1] = static_cast<uint8_t>(slot[256 + m]);
    bgr[2] = static_cast<uint8_t>(slot[c]);
  }

  uint32_t Compute(const uint32_t* samples) const {
    double c[32];
    const int32_t n = std::min(FComponents, 32);
    for (int32_t i = 0; i < n; ++i)
      c[i] = FOffset[static_cast<size_t>(i)] + samples[i] * FScale[static_cast<size_t>(i)];
    double rgb[3];
    SpaceToRGB(FSpace, c, rgb, FCM);
    return RGBToTColor(ToByte(rgb[0]), ToByte(rgb[1]), ToByte(rgb[2]));
  }

  struct TRecent {
    uint64_t Key = 0;
    uint32_t Colour = 0;
    bool Used = false;
  };

  const TImageColorSpace& FSpace;
  const TPDFColorManager& FCM;
  int32_t FComponents;
  std::vector<double> FScale, FOffset;
  TPath FPath = pCompute;
  std::vector<uint32_t> FTable;
  uint8_t FBytes[3][256] = {};
  // CMYK under a manager that keeps the inks apart: for each black value met (FInkSlots, -1 when none),
  // kInkSlot entries, the bytes of the 256 values of cyan, then magenta, then yellow, kUnknown until known.
  static constexpr size_t kInkSlot = 3 * 256;
  static constexpr uint16_t kUnknown = 0xFFFF;
  std::vector<uint16_t> FInks;
  std::array<int16_t, 256> FInkSlots{};
  std::vector<TRecent> FRecent;
  bool FHaveLast = false;
  uint64_t FLastKey = 0;
  uint32_t FLast = 0;
  std::unordered_map<uint64_t, uint32_t> FTints;
};

bool SupportedDepth(int32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// An empty indexed bitmap of 1, 4 or 8 bits with a gray ramp palette, at the size (filled white).
TBitmap IndexedBitmap(int32_t bits, int32_t width, int32_t height) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(bits);
  bitmap.SetSize(width, height);
  return bitmap;
}

// Turns a mask bitmap as it looks into its opacity (the gray, or 255 - gray when inverted): indexed
// bitmaps keep their indexes under an opacity palette, direct ones become 8-bit gray (by the red byte).
void MaskToOpacity(TBitmap& bitmap, bool invert) {
  auto opacity = [invert](uint8_t gray) { return invert ? static_cast<uint8_t>(255 - gray) : gray; };
  if (bitmap.BitsPerPixel() <= 8) {
    // Indexes past the palette look black.
    std::vector<TPaletteEntry>& palette = bitmap.Palette();
    palette.resize(size_t{1} << bitmap.BitsPerPixel());
    for (TPaletteEntry& entry : palette) {
      const uint8_t o = opacity(entry.Red);
      entry = {o, o, o, 0};
    }
    return;
  }
  TBitmap gray = IndexedBitmap(8, bitmap.Width(), bitmap.Height());
  const int32_t bpp = bitmap.BitsPerPixel() / 8;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    uint8_t* out = gray.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) out[x] = opacity(in[static_cast<size_t>(x) * bpp + 2]);
  }
  bitmap = std::move(gray);
}

}  // namespace

TPDFImageDecoder::TPDFImageDecoder()
    : FOwnColorManager(std::make_unique<TPDFSimpleColorManager>()), FColorManager(FOwnColorManager.get()) {}

TPDFImageDecoder::~TPDFImageDecoder() = default;

void TPDFImageDecoder::SetColorManager(TPDFColorManager* manager) {
  if (!manager) return;
  FOwnColorManager.reset();
  FColorManager = manager;
}

void TPDFImageDecoder::SetMaskColor(TColor color) {
  FMaskColor = color;
}

TPDFObject* TPDFImageDecoder::ResolveReference(TPDFObject* object) const {
  auto* ref = PDFCast<TPDFIndRef>(object);
  if (!ref) return object;
  if (OnResolveReference) return OnResolveReference(ref);
  return ref->Resolve();
}

namespace {
// The longest row of samples read (a row of 2^28 pixels of 32 components of 16 bits is far past it).
constexpr uint64_t kMaxSampleRowBytes = uint64_t{1} << 28;
}  // namespace

int64_t TPDFImageDecoder::SamplePixelBudget(size_t bytes) const {
  const int64_t byData = static_cast<int64_t>(std::min<size_t>(bytes, size_t{1} << 40)) * kPixelsPerDataByte;
  return std::min(kMaxBitmapPixels, std::max(kMinSamplePixels, byData));
}

// ---- Colour spaces -----------------------------------------------------------------------------------

namespace {

// The matrix from XYZ relative to the white point to linear sRGB: Bradford adaptation of the white point
// to D65, then the sRGB matrix. A white point that is no white (Y not positive, X or Z not positive) is
// taken as D65.
void AdaptedXYZToRGB(const double* white, double (&out)[3][3]) {
  static constexpr double kSRGB[3][3] = {
      {3.240449, -1.537136, -0.498531}, {-0.969265, 1.876011, 0.041556}, {0.055643, -0.204026, 1.057229}};
  static constexpr double kBradford[3][3] = {
      {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  static constexpr double kBradfordInverse[3][3] = {
      {0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}};
  static constexpr double kD65[3] = {0.95047, 1.0, 1.08883};
  const bool usable = white[0] > 0 && white[1] > 0 && white[2] > 0 && std::isfinite(white[0] + white[1] + white[2]);
  const double source[3] = {usable ? white[0] / white[1] : kD65[0], 1.0, usable ? white[2] / white[1] : kD65[2]};
  // Cone responses of both whites, and the adaptation Minv * diag(d / s) * M.
  double s[3], d[3];
  for (int32_t i = 0; i < 3; ++i) {
    s[i] = kBradford[i][0] * source[0] + kBradford[i][1] * source[1] + kBradford[i][2] * source[2];
    d[i] = kBradford[i][0] * kD65[0] + kBradford[i][1] * kD65[1] + kBradford[i][2] * kD65[2];
  }
  double adapt[3][3];
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      double v = 0;
      for (int32_t k = 0; k < 3; ++k) v += kBradfordInverse[i][k] * (s[k] != 0 ? d[k] / s[k] : 1.0) * kBradford[k][j];
      adapt[i][j] = v;
    }
  // XYZ scaled by a white whose Y is not 1 is brought to Y = 1 first.
  const double scale = usable ? 1.0 / white[1] : 1.0;
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      double v = 0;
      for (int32_t k = 0; k < 3; ++k) v += kSRGB[i][k] * adapt[k][j];
      out[i][j] = v * scale;
    }
}

// Reads a colour-space object into the model; depth bounds the nesting of arrays and references.
std::unique_ptr<TImageColorSpace> ReadColorSpace(TPDFObject* object,
                                                 const std::function<TPDFObject*(TPDFObject*)>& resolve,
                                                 int32_t depth) {
  auto space = std::make_unique<TImageColorSpace>();
  if (depth > TPDFImageDecoder::kMaxColorSpaceDepth) return space;
  object = resolve(object);
  std::string family;
  TPDFArray* array = PDFCast<TPDFArray>(object);
  if (array) {
    if (array->Count() < 1) return space;
    family = NameOf(resolve(array->GetItem(0)));
  } else {
    family = NameOf(object);
  }
  auto item = [&](int32_t i) { return array ? resolve(array->GetItem(i)) : nullptr; };
  if (family == "DeviceGray" || family == "CalGray" || family == "G") {
    space->Family = TImageColorSpace::cfGray;
  } else if (family == "DeviceRGB" || family == "CalRGB" || family == "RGB") {
    space->Family = TImageColorSpace::cfRGB;
    space->Components = 3;
  } else if (family == "DeviceCMYK" || family == "CMYK") {
    space->Family = TImageColorSpace::cfCMYK;
    space->Components = 4;
  } else if (family == "Lab") {
    space->Family = TImageColorSpace::cfLab;
    space->Components = 3;
    if (const auto* dict = PDFCast<TPDFDictionary>(item(1))) {
      if (const auto* wp = PDFCast<TPDFArray>(resolve(dict->GetValue("WhitePoint", false))); wp && wp->Count() >= 3)
        for (int32_t i = 0; i < 3; ++i)
          if (const auto* n = PDFCast<TPDFNumeric>(resolve(wp->GetItem(i)))) space->WhitePoint[i] = n->Value;
      if (const auto* r = PDFCast<TPDFArray>(resolve(dict->GetValue("Range", false))); r && r->Count() >= 4)
        for (int32_t i = 0; i < 4; ++i)
          if (const auto* n = PDFCast<TPDFNumeric>(resolve(r->GetItem(i)))) space->Range[i] = n->Value;
    }
    AdaptedXYZToRGB(space->WhitePoint, space->XYZToRGB);
  } else if (family == "ICCBased" && array && array->Count() >= 2) {
    if (const auto* icc = PDFCast<TPDFStream>(item(1)); icc && icc->Dictionary()) {
      TPDFObject* alternate = icc->Dictionary()->GetValue("Alternate", false);
      if (alternate) {
        auto alt = ReadColorSpace(alternate, resolve, depth + 1);
        if (alt->Family != TImageColorSpace::cfUnknown) return alt;
      }
      const auto* n = PDFCast<TPDFNumeric>(resolve(icc->Dictionary()->GetValue("N", false)));
      const int32_t count = n ? n->GetAsInteger() : 0;
      if (count == 1) space->Family = TImageColorSpace::cfGray;
      if (count == 3) space->Family = TImageColorSpace::cfRGB;
      if (count == 4) space->Family = TImageColorSpace::cfCMYK;
      if (count == 1 || count == 3 || count == 4) space->Components = count;
    }
  } else if ((family == "Indexed" || family == "I") && array && array->Count() >= 4) {
    space->Family = TImageColorSpace::cfIndexed;
    space->Base = ReadColorSpace(array->GetItem(1), resolve, depth + 1);
    // An Indexed base of an Indexed space, or a base no case converts: nothing is converted.
    if (space->Base->Family == TImageColorSpace::cfIndexed || space->Base->Family == TImageColorSpace::cfUnknown)
      space->Family = TImageColorSpace::cfUnknown;
    const auto* high = PDFCast<TPDFNumeric>(item(2));
    space->High = high ? std::clamp(high->GetAsInteger(), -1, 65535) : -1;
    TPDFObject* lookup = item(3);
    if (const auto* s = PDFCast<TPDFString>(lookup)) space->Lookup = s->Value;
    if (const auto* s = PDFCast<TPDFStream>(lookup)) space->Lookup = s->GetDecodedData();
  } else if ((family == "Separation" || family == "DeviceN") && array && array->Count() >= 4) {
    space->Family = TImageColorSpace::cfTint;
    TPDFObject* names = item(1);
    if (family == "Separation") {
      const std::string name = NameOf(names);
      space->AllColorant = name == "All";
      space->NoneColorant = name == "None";
    } else if (const auto* list = PDFCast<TPDFArray>(names)) {
      space->Components = std::clamp(list->Count(), 1, 32);
      bool allNone = list->Count() > 0;
      for (int32_t i = 0; i < list->Count(); ++i) allNone = allNone && NameOf(resolve(list->GetItem(i))) == "None";
      space->NoneColorant = allNone;
    }
    space->Base = ReadColorSpace(array->GetItem(2), resolve, depth + 1);
    try {
      std::shared_ptr<TPDFFunction> function(CreatePDFFunction(item(3)).release());
      if (function)
        space->Tint = [function](const std::vector<double>& in, std::vector<double>& out) {
          try {
            function->Evaluate(in, out);
            return true;
          } catch (const Exception&) {
            return false;
          }
        };
    } catch (const Exception&) {
    }
  }
  return space;
}

}  // namespace

std::string TPDFImageDecoder::GetColorSpaceName(TPDFObject* object) {
  auto resolve = [this](TPDFObject* o) { return ResolveReference(o); };
  FSpace = ReadColorSpace(object, resolve, 0);
  FPaintsNothing = FSpace->Family == TImageColorSpace::cfTint && FSpace->NoneColorant;
  object = ResolveReference(object);
  if (const auto* name = PDFCast<TPDFName>(object)) return name->Value;
  const auto* array = PDFCast<TPDFArray>(object);
  if (!array || array->Count() < 1) return {};
  const std::string first = NameOf(ResolveReference(array->GetItem(0)));
  if (first == "CalRGB" || first == "DeviceRGB") return "DeviceRGB";
  if (first == "Separation") return "Separation";
  if (first == "DeviceN") return array->Count() > 2 ? NameOf(ResolveReference(array->GetItem(2))) : std::string();
  if (first == "Indexed") {
    if (array->Count() > 1) {
      TPDFObject* base = ResolveReference(array->GetItem(1));
      if (const auto* n = PDFCast<TPDFName>(base)) {
        FLookupSpace = n->Value;
      } else if (const auto* b = PDFCast<TPDFArray>(base); b && b->Count() > 0) {
        const std::string baseFamily = NameOf(ResolveReference(b->GetItem(0)));
        FLookupSpace = baseFamily == "CalRGB" ? "DeviceRGB" : baseFamily;
        if (baseFamily == "ICCBased" && FSpace->Base) {
          static const char* kNames[] = {"", "DeviceGray", "DeviceRGB", "DeviceCMYK"};
          const auto f = FSpace->Base->Family;
          FLookupSpace = kNames[f == TImageColorSpace::cfGray   ? 1
                                : f == TImageColorSpace::cfRGB  ? 2
                                : f == TImageColorSpace::cfCMYK ? 3
                                                                : 0];
        }
      }
    }
    FIndexHigh = FSpace->High;
    FIndexLookup = FSpace->Lookup;
    return "Indexed";
  }
  if (first == "ICCBased" && array->Count() >= 2) {
    switch (FSpace->Family) {
      case TImageColorSpace::cfGray:
        return "DeviceGray";
      case TImageColorSpace::cfRGB:
        return "DeviceRGB";
      case TImageColorSpace::cfCMYK:
        return "DeviceCMYK";
      default:
        return {};
    }
  }
  return {};
}

// ---- The image dictionary ----------------------------------------------------------------------------

void TPDFImageDecoder::LoadFromObject(TPDFStream* image) {
  FImageObject = image;
  ReadImageDictionary();
}

void TPDFImageDecoder::ReadImageDictionary() {
  if (!FImageObject || !FImageObject->Dictionary()) return;
  TPDFDictionary* dict = FImageObject->Dictionary();
  auto value = [&](std::string_view key) { return ResolveReference(dict->GetValue(key, false)); };
  auto integer = [](TPDFObject* o) {
    const auto* n = PDFCast<TPDFNumeric>(o);
    return n ? n->GetAsInteger() : 0;
  };
  FJBIG2Globals.clear();
  FFailure.clear();
  FDataRefused = false;
  FMaskReduced = false;
  FDrawnForWidth = DrawnWidth;
  FDrawnForHeight = DrawnHeight;
  FReducedForWidth = FReducedForHeight = INT32_MAX;
  FWidth = integer(value("Width"));
  FHeight = integer(value("Height"));
  TPDFObject* decode = value("Decode");
  FDecode = PDFCast<TPDFArray>(decode) ? decode->WriteToString() : std::string();
  TPDFObject* parms = value("DecodeParms");
  FDecodeParms.clear();
  FParmsObject = nullptr;
  if (auto* d = PDFCast<TPDFDictionary>(parms)) {
    FDecodeParms = "[ " + d->WriteToString() + " ]";
    FParmsObject = d;
    TPDFObject* globals = ResolveReference(d->GetValue("JBIG2Globals", false));
    if (const auto* s = PDFCast<TPDFString>(globals)) FJBIG2Globals = s->Value;
    if (const auto* s = PDFCast<TPDFStream>(globals)) FJBIG2Globals = s->GetDecodedData();
  } else if (PDFCast<TPDFArray>(parms)) {
    FDecodeParms = parms->WriteToString();
    FParmsObject = parms;
    // A JBIG2 image's globals may sit in the parameters of an array too.
    const auto* a = PDFCast<TPDFArray>(parms);
    for (int32_t i = 0; i < a->Count(); ++i)
      if (const auto* d = PDFCast<TPDFDictionary>(ResolveReference(a->GetItem(i)))) {
        TPDFObject* globals = ResolveReference(d->GetValue("JBIG2Globals", false));
        if (const auto* s = PDFCast<TPDFString>(globals)) FJBIG2Globals = s->Value;
        if (const auto* s = PDFCast<TPDFStream>(globals)) FJBIG2Globals = s->GetDecodedData();
      }
  }
  const auto* interpolate = PDFCast<TPDFBoolean>(value("Interpolate"));
  FInterpolate = interpolate && interpolate->Value;
  FColorSpace = GetColorSpaceName(dict->GetValue("ColorSpace", false));
  FBitsPerComponent = integer(value("BitsPerComponent"));
  const auto* imageMask = PDFCast<TPDFBoolean>(dict->GetValue("ImageMask", false));
  if (imageMask && imageMask->Value && (FBitsPerComponent == 1 || FBitsPerComponent == 0)) {
    FBitsPerComponent = 1;
    FColorSpace.clear();
    FSpace.reset();
    FPaintsNothing = false;
    if (FIsMask) {
      FDecode = StartsWith(FDecode, "[ 1 0") ? std::string() : std::string("[ 1 0 ]");
      FImageMaskInMask = true;
    } else {
      FMaskKind = mkStencil;
    }
  }
  TPDFObject* filter = value("Filter");
  FFilter = filter ? filter->WriteToString() : std::string();
  FFilterObject = filter;
  FSMaskInData = integer(value("SMaskInData"));
  // DecodeFilters reads the stream's data where it is.
  FData.clear();
  FStoredSize = FImageObject->GetData().size();
  if (!FIsMask) {
    if (FMaskKind == mkNone)
      if (auto* smask = PDFCast<TPDFStream>(value("SMask"))) LoadMask(smask, mkSoftMask);
    if (FMaskKind == mkNone) {
      TPDFObject* mask = value("Mask");
      if (auto* stream = PDFCast<TPDFStream>(mask)) {
        LoadMask(stream, mkMaskImage);
      } else if (const auto* keys = PDFCast<TPDFArray>(mask)) {
        FColorKey.assign(static_cast<size_t>(std::min(keys->Count(), 64)), 0.0);
        for (size_t i = 0; i < FColorKey.size(); ++i)
          if (const auto* n = PDFCast<TPDFNumeric>(ResolveReference(keys->GetItem(static_cast<int32_t>(i)))))
            FColorKey[i] = n->Value;
        FMaskKind = mkColorKey;
      }
    }
  }
  DecodeFilters();
}

void TPDFImageDecoder::LoadMask(TPDFStream* mask, uint8_t kind) {
  if (mask == FImageObject) return;
  TPDFImageDecoder decoder;
  decoder.FIsMask = true;
  // A soft mask is reduced toward the drawn size as the image is.
  decoder.DrawnWidth = DrawnWidth;
  decoder.DrawnHeight = DrawnHeight;
  decoder.DrawnMatrix = DrawnMatrix;
  decoder.DrawnMatrixKnown = DrawnMatrixKnown;
  decoder.FWantedWidth = FWantedWidth;
  decoder.FWantedHeight = FWantedHeight;
  decoder.OnResolveReference = OnResolveReference;
  decoder.SetColorManager(FColorManager);
  decoder.LoadFromObject(mask);
  if (!decoder.FFailure.empty()) {
    FFailure = "its mask: " + decoder.FFailure;
    FDataRefused = decoder.FDataRefused;
  }
  if (!decoder.FDecoded || decoder.FBitmap.Empty()) return;
  FMaskReduced = decoder.FReducedSamples;
  // The mask decoder's bitmap shows the mask as a gray image looks (Decode applied), which is the
  // opacity of a soft mask. An image mask's bitmap shows its samples (sample 0 black) and its Decode
  // was turned round: under the default Decode sample 0 paints, so the opacity is 255 - gray.
  auto bitmap = std::make_unique<TBitmap>(std::move(decoder.FBitmap));
  MaskToOpacity(*bitmap, decoder.FImageMaskInMask && StartsWith(decoder.FDecode, "[ 1 0"));
  FMaskBitmap = std::move(bitmap);
  TPDFObject* decode = mask->Dictionary() ? ResolveReference(mask->Dictionary()->GetValue("Decode", false)) : nullptr;
  FMaskDecode = PDFCast<TPDFArray>(decode) ? decode->WriteToString() : std::string();
  FMaskKind = kind;
}

void TPDFImageDecoder::ColourOneBitSamples() {
  if (!FSpace || FMaskKind == mkStencil || FImageMaskInMask || FBitmap.BitsPerPixel() != 1) return;
  const TImageColorSpace& space = *FSpace;
  if (space.Family == TImageColorSpace::cfGray || space.Family == TImageColorSpace::cfUnknown) return;
  if (space.Family != TImageColorSpace::cfIndexed && space.Components != 1) return;
  // Each entry's gray is its sample (0 or 1); the colour space turns it into the colour shown.
  for (TPaletteEntry& entry : FBitmap.Palette()) {
    const double sample = entry.Red >= 128 ? 1 : 0;
    double rgb[3];
    SpaceToRGB(space, &sample, rgb, *FColorManager);
    entry.Red = ToByte(rgb[0]);
    entry.Green = ToByte(rgb[1]);
    entry.Blue = ToByte(rgb[2]);
  }
}

void TPDFImageDecoder::MakeStencil(TBitmap&& samples) {
  // Sample 0 paints (sample 1 under Decode [1 0]): the opacity is 255 - gray, or the gray.
  FMaskDecode = FDecode;
  FDecode.clear();
  auto mask = std::make_unique<TBitmap>(std::move(samples));
  MaskToOpacity(*mask, !StartsWith(FMaskDecode, "[ 1 0"));
  const int32_t width = mask->Width(), height = mask->Height();
  FMaskBitmap = std::move(mask);
  // The image is the mask colour everywhere: one bit a pixel, both palette entries that colour.
  TBitmap painted;
  painted.SetPixelFormat(1);
  const TPaletteEntry colour{TColorRed(FMaskColor), TColorGreen(FMaskColor), TColorBlue(FMaskColor), 0};
  painted.Palette() = {colour, colour};
  painted.SetSize(width, height);
  FBitmap = std::move(painted);
}

namespace {

// Rows of blue, green and red bytes of a source of sourceWidth x sourceHeight pixels, taken in order, averaged
// into a bitmap of width x height (no larger): each pixel the mean of the source pixels its box covers,
// columns [x W / width, (x + 1) W / width) and rows likewise. The bitmap is 32-bit opaque, or 8-bit gray of
// the red bytes. Holds one row of sums.
class TRowAverager {
 public:
  TRowAverager(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, bool gray)
      : FSourceWidth(sourceWidth),
        FSourceHeight(sourceHeight),
        FGray(gray),
        FBox(static_cast<size_t>(sourceWidth)),
        FBoxColumns(static_cast<size_t>(width), 0),
        FSums(3 * static_cast<size_t>(width), 0) {
    for (int32_t x = 0, c = 0; c < sourceWidth; ++c) {
      while (x + 1 < width && static_cast<int64_t>(x + 1) * sourceWidth / width <= c) ++x;
      FBox[static_cast<size_t>(c)] = x;
      ++FBoxColumns[static_cast<size_t>(x)];
    }
    if (gray) {
      FBitmap = IndexedBitmap(8, width, height);
    } else {
      FBitmap.SetPixelFormat(32);
      FBitmap.SetSize(width, height);
    }
    FRowEnd = RowEnd(0);
  }
  void Add(const uint8_t* bgr) {
    if (FY >= FBitmap.Height()) return;
    for (int32_t c = 0; c < FSourceWidth; ++c, bgr += 3) {
      uint64_t* sum = &FSums[3 * static_cast<size_t>(FBox[static_cast<size_t>(c)])];
      sum[0] += bgr[0], sum[1] += bgr[1], sum[2] += bgr[2];
    }
    ++FRows;
    if (++FRow < FRowEnd) return;
    uint8_t* out = FBitmap.ScanLine(FY);
    for (size_t x = 0; x < FBoxColumns.size(); ++x) {
      const uint64_t count = FRows * std::max<uint32_t>(1, FBoxColumns[x]);
      if (FGray) {
        out[x] = static_cast<uint8_t>((FSums[3 * x + 2] + count / 2) / count);
        continue;
      }
      for (size_t i = 0; i < 3; ++i) out[4 * x + i] = static_cast<uint8_t>((FSums[3 * x + i] + count / 2) / count);
      out[4 * x + 3] = 255;
    }
    std::fill(FSums.begin(), FSums.end(), 0);
    FRows = 0;
    FRowEnd = ++FY < FBitmap.Height() ? RowEnd(FY) : INT32_MAX;
  }
  TBitmap Take() { return std::move(FBitmap); }

 private:
  // The source row after the last one of output row y (at least one row each).
  int32_t RowEnd(int32_t y) const {
    return std::max(FRow + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * FSourceHeight / FBitmap.Height()));
  }
  int32_t FSourceWidth, FSourceHeight;
  bool FGray;
  std::vector<int32_t> FBox;          // the box of each source column
  std::vector<uint32_t> FBoxColumns;  // the source columns of each box
  std::vector<uint64_t> FSums;
  TBitmap FBitmap;
  int32_t FY = 0, FRow = 0, FRowEnd = 0;
  uint64_t FRows = 0;
};

}  // namespace

// ---- Plain samples -----------------------------------------------------------------------------------

uint64_t TPDFImageDecoder::RawRowBytes() const {
  if (FWidth <= 0) return 0;
  const int32_t bits = FBitsPerComponent;
  const bool stencil = FMaskKind == mkStencil || FImageMaskInMask;
  const TImageColorSpace* space = stencil ? nullptr : FSpace.get();
  int32_t components = 1;
  if (space && space->Family != TImageColorSpace::cfUnknown) components = std::max(1, space->Components);
  const uint64_t rowBits = static_cast<uint64_t>(FWidth) * components * (SupportedDepth(bits) ? bits : 8);
  return (rowBits + 7) / 8;
}

void TPDFImageDecoder::DecodeRawSamples() {
  FDecoded = true;
  FInflatedSampleBytes = 0;
  try {
    // An empty image has nothing to decode, and its width alone must not size a row buffer.
    const int64_t pixels = static_cast<int64_t>(std::max(FWidth, 0)) * std::max(FHeight, 0);
    // Streamed samples are counted as they are read (DecodeReducedSamples), the claim settled once
    // they reach `enough` bytes or end.
    const bool counted = FStreamFlate && pixels > kMinSamplePixels;
    const size_t enough =
        counted ? static_cast<size_t>(std::min<int64_t>(pixels, kMaxBitmapPixels) / kPixelsPerDataByte + 1) : 0;
    const size_t dataBytes = counted ? SIZE_MAX : FData.size();
    if (FWidth <= 0 || FHeight <= 0 || pixels > SamplePixelBudget(dataBytes)) {
      FDecoded = false;
      return;
    }
    FBitmap = TBitmap();
    FReducedSamples = false;
    FHeldSampleBytes = FStreamFlate ? 0 : FData.size();
    const int32_t bits = FBitsPerComponent;
    const bool stencil = FMaskKind == mkStencil || FImageMaskInMask;
    const TImageColorSpace* space = stencil ? nullptr : FSpace.get();
    int32_t components = 1;
    if (space && space->Family != TImageColorSpace::cfUnknown) components = std::max(1, space->Components);
    const uint64_t rowLength = RawRowBytes();
    const size_t rowBytes = static_cast<size_t>(rowLength);
    if (rowLength > kMaxSampleRowBytes) {
      FDecoded = false;
      return;
    }
    if (int32_t width = 0, height = 0; ReducedSize(width, height)) {
      DecodeReducedSamples(width, height, rowLength, enough);
      return;
    }
    std::string row(rowBytes + 2, '\0');
    auto loadRow = [&](int32_t y) {
      const size_t at = static_cast<size_t>(y) * rowBytes;
      std::fill(row.begin(), row.end(), '\0');
      if (at < FData.size()) FData.copy(row.data(), std::min(rowBytes, FData.size() - at), at);
      return reinterpret_cast<const uint8_t*>(row.data());
    };
    // Rows of the data as they are (rows the data does not reach are zero samples).
    auto copyRow = [&](int32_t y, uint8_t* out) {
      const size_t at = static_cast<size_t>(y) * rowBytes;
      const size_t have = at < FData.size() ? std::min(rowBytes, FData.size() - at) : 0;
      if (have > 0) FData.copy(reinterpret_cast<char*>(out), have, at);
      std::fill(out + have, out + rowBytes, uint8_t{0});
    };
    if (pixels > 0 && stencil && bits == 1) {
      // Stencils and image masks stay one bit a pixel: the samples as they look, sample 0 black.
      TBitmap samples = IndexedBitmap(1, FWidth, FHeight);
      for (int32_t y = 0; y < FHeight; ++y) copyRow(y, samples.ScanLine(y));
      if (FMaskKind == mkStencil)
        MakeStencil(std::move(samples));
      else
        FBitmap = std::move(samples);  // a mask decoder's image mask (LoadMask turns it into opacity)
      return;
    }
    const bool oneComponentMask = FIsMask && !stencil && components == 1 && space &&
                                  space->Family != TImageColorSpace::cfUnknown && SupportedDepth(bits);
    const std::vector<double> decode = NumbersOfArrayText(FDecode);
    // 16-bit samples convert by their high byte.
    const int32_t shift = bits == 16 ? 8 : 0;
    if (pixels > 0 && oneComponentMask) {
      // A soft mask stays at its depth: the samples as indexes (1 or 4 bits as they are, 2 and 16
      // bits as 8) into a palette of what each sample value looks like.
      TSampleConverter converter(*space, decode, bits == 16 ? 8 : bits, *FColorManager, true);
      FDecodeApplied = true;
      const int32_t held = bits == 1 || bits == 4 ? bits : 8;
      TBitmap mask = IndexedBitmap(held, FWidth, FHeight);
      for (int32_t y = 0; y < FHeight; ++y) {
        uint8_t* out = mask.ScanLine(y);
        if (bits == held) {
          copyRow(y, out);
          continue;
        }
        const uint8_t* samples = loadRow(y);
        for (int32_t x = 0; x < FWidth; ++x)
          out[x] = static_cast<uint8_t>(SampleAt(samples, static_cast<size_t>(x), bits) >> shift);
      }
      std::vector<TPaletteEntry> palette(size_t{1} << held);
      const uint32_t values = 1u << std::min(bits, 8);
      for (uint32_t v = 0; v < values; ++v) {
        // A pixel's samples as the converter reads them: one component here, the rest zero.
        const uint32_t pixel[4] = {v, 0, 0, 0};
        uint8_t bgr[3];
        converter.Convert(pixel, bgr);
        palette[v] = {bgr[2], bgr[1], bgr[0], 0};
      }
      mask.Palette() = std::move(palette);
      FBitmap = std::move(mask);
      return;
    }
    FBitmap.SetSize(1, 1);
    FBitmap.SetSize(std::max(FWidth, 0), std::max(FHeight, 0));
    if (pixels == 0 || stencil) return;
    if (!space || space->Family == TImageColorSpace::cfUnknown || !SupportedDepth(bits)) return;
    TSampleConverter converter(*space, decode, bits == 16 ? 8 : bits, *FColorManager, true);
    FDecodeApplied = true;
    for (int32_t y = 0; y < FHeight; ++y) converter.ConvertRow(loadRow(y), FWidth, bits, shift, FBitmap.ScanLine(y));
    if (FMaskKind == mkColorKey) {
      FData.resize(std::min(FData.size(), rowBytes * static_cast<size_t>(FHeight)));
      BuildColorKeyMask(FData, rowBytes, components, bits);
    }
  } catch (const Exception&) {
    // The bitmap keeps what was converted.
  }
}

bool TPDFImageDecoder::ReducedSize(int32_t& width, int32_t& height) const {
  if (!FImageObject || FImageMaskInMask || FMaskKind == mkStencil || FMaskKind == mkColorKey) return false;
  if (!FSpace || FSpace->Family == TImageColorSpace::cfUnknown || !SupportedDepth(FBitsPerComponent)) return false;
  const int64_t pixels = static_cast<int64_t>(std::max(FWidth, 0)) * std::max(FHeight, 0);
  if (pixels < kReducedFrom || !(DrawnWidth > 0) || !(DrawnHeight > 0)) return false;
  if (DrawnMatrixKnown) {
    // The size that drawing composes the image at, so that the samples become the drawing as they are.
    int64_t w = 0, h = 0;
    DrawingSize(DrawnMatrix, FWidth, FHeight, true, w, h);
    width = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(w, FWantedWidth), 1, FWidth));
    height = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(h, FWantedHeight), 1, FHeight));
  } else {
    auto side = [](double drawn, int32_t full) {
      return static_cast<int32_t>(std::clamp(std::ceil(drawn), 1.0, static_cast<double>(full)));
    };
    width = side(DrawnWidth, FWidth);
    height = side(DrawnHeight, FHeight);
  }
  // A mask is held in 1 byte a pixel either way, an image without a mask in the 4 of its drawing, which it
  // then is; an image with a mask is still joined with it into a drawing, and is held in 4 bytes a pixel
  // against 3 when whole: only worth it when that is less.
  const int64_t reduced = static_cast<int64_t>(width) * height;
  if (FIsMask || (FMaskKind == mkNone && DrawnMatrixKnown)) return true;
  return 4 * reduced < 3 * pixels;
}

void TPDFImageDecoder::DecodeReducedSamples(int32_t width, int32_t height, uint64_t rowBytes, size_t enough) {
  const int32_t bits = FBitsPerComponent;
  TSampleConverter converter(*FSpace, NumbersOfArrayText(FDecode), bits == 16 ? 8 : bits, *FColorManager, true);
  FDecodeApplied = true;
  FReducedSamples = true;
  FReducedForWidth = width;
  FReducedForHeight = height;
  std::unique_ptr<TFlateReader> reader;
  if (FStreamFlate) {
    TPredictorParams p;
    p.Predictor = FStreamPredictor[0], p.Colors = FStreamPredictor[1];
    p.BitsPerComponent = FStreamPredictor[2], p.Columns = FStreamPredictor[3];
    reader = std::make_unique<TFlateReader>(FStreamInput, p, DecodedSizeLimit(FStoredSize));
  }
  const size_t rowLength = static_cast<size_t>(rowBytes);
  std::vector<uint8_t> samples(rowLength + 2, 0), colours(3 * static_cast<size_t>(FWidth));
  if (reader) FHeldSampleBytes = samples.size();
  size_t at = 0;  // of FData, when not streamed
  bool ended = false, zeroConverted = false;
  // The next row of samples into `samples`; once the data ends, zero samples (converted once).
  auto nextRow = [&]() {
    if (ended) {
      if (!zeroConverted) converter.ConvertRow(samples.data(), FWidth, bits, bits == 16 ? 8 : 0, colours.data());
      zeroConverted = true;
      return;
    }
    size_t have = 0;
    const uint8_t* row = samples.data();
    if (reader) {
      while (have < rowLength) {
        const size_t got = reader->Read(samples.data() + have, rowLength - have);
        if (got == 0) break;
        have += got;
      }
      FInflatedSampleBytes += have;
    } else if (at + samples.size() <= FData.size()) {
      // A whole row, with the slack the converter may read past it, is read where it stands.
      row = reinterpret_cast<const uint8_t*>(FData.data()) + at;
      have = rowLength;
      at += have;
    } else if (at < FData.size()) {
      have = std::min(rowLength, FData.size() - at);
      std::copy_n(FData.data() + at, have, samples.data());
      at += have;
    }
    if (have < rowLength) {
      ended = true;
      std::fill(samples.begin() + static_cast<std::ptrdiff_t>(have), samples.end(), uint8_t{0});
    }
    converter.ConvertRow(row, FWidth, bits, bits == 16 ? 8 : 0, colours.data());
    if (ended) {
      std::fill(samples.begin(), samples.end(), uint8_t{0});  // the rows after this one
      zeroConverted = false;
    }
  };
  // A mask keeps its gray alone (LoadMask reads its red byte): 8 bits a pixel.
  TRowAverager averager(FWidth, FHeight, width, height, FIsMask);
  for (int32_t row = 0; row < FHeight; ++row) {
    nextRow();
    // Samples that end short of `enough` bytes do not carry the claim: nothing is decoded.
    const bool shortOfClaim = FInflatedSampleBytes < enough;
    if (ended && shortOfClaim && static_cast<int64_t>(FWidth) * FHeight > SamplePixelBudget(FInflatedSampleBytes)) {
      FDecoded = false;
      FReducedSamples = false;
      return;
    }
    averager.Add(colours.data());
  }
  FBitmap = averager.Take();
}

bool TPDFImageDecoder::DecodeDCTForDrawing(uint8_t scale, int32_t decodedWidth, int32_t decodedHeight) {
  if (!FImageObject || FMaskKind != mkNone || !DrawnMatrixKnown || decodedWidth <= 0 || decodedHeight <= 0 ||
      static_cast<int64_t>(decodedWidth) * decodedHeight < kReducedFrom)
    return false;
  int64_t w = 0, h = 0;
  DrawingSize(DrawnMatrix, decodedWidth, decodedHeight, true, w, h);
  const auto width = static_cast<int32_t>(std::clamp<int64_t>(std::max(w, FWantedWidth), 1, decodedWidth));
  const auto height = static_cast<int32_t>(std::clamp<int64_t>(std::max(h, FWantedHeight), 1, decodedHeight));
  std::unique_ptr<TRowAverager> averager;
  int32_t rows = 0;
  const bool ok = DecodeJPEGRows(FData, scale, [&](const uint8_t* bgr, int32_t rowsWidth, int32_t rowsHeight) {
    if (!averager) {
      if (rowsWidth != decodedWidth || rowsHeight != decodedHeight) return;
      averager = std::make_unique<TRowAverager>(rowsWidth, rowsHeight, width, height, false);
    }
    averager->Add(bgr);
    ++rows;
  });
  if (!ok || !averager) return false;
  // Rows a fatal error left undecoded are white, as in a whole decoding.
  const std::vector<uint8_t> white(3 * static_cast<size_t>(decodedWidth), 0xFF);
  for (; rows < decodedHeight; ++rows) averager->Add(white.data());
  FBitmap = averager->Take();
  FReducedSamples = true;
  FReducedForWidth = width;
  FReducedForHeight = height;
  return true;
}

void TPDFImageDecoder::BuildColorKeyMask(const std::string& data, size_t rowBytes, int32_t components, int32_t bits) {
  if (FColorKey.size() < static_cast<size_t>(2 * components) || !SupportedDepth(bits)) return;
  // One bit a pixel: bit 0 (black) keyed out, bit 1 (white) shown.
  auto mask = std::make_unique<TBitmap>(IndexedBitmap(1, FWidth, FHeight));
  std::string row(rowBytes + 2, '\0');
  for (int32_t y = 0; y < FHeight; ++y) {
    const size_t at = static_cast<size_t>(y) * rowBytes;
    std::fill(row.begin(), row.end(), '\0');
    if (at < data.size()) data.copy(row.data(), std::min(rowBytes, data.size() - at), at);
    const auto* samples = reinterpret_cast<const uint8_t*>(row.data());
    uint8_t* out = mask->ScanLine(y);
    size_t s = 0;
    for (int32_t x = 0; x < FWidth; ++x) {
      bool keyed = true;
      for (int32_t c = 0; c < components; ++c) {
        const double v = SampleAt(samples, s++, bits);
        keyed = keyed && v >= FColorKey[static_cast<size_t>(2 * c)] && v <= FColorKey[static_cast<size_t>(2 * c + 1)];
      }
      if (keyed) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] & ~(0x80 >> (x & 7)));
    }
  }
  FMaskBitmap = std::move(mask);
  FMaskDecode.clear();
  if (FSpace && FSpace->Family == TImageColorSpace::cfIndexed) FMaskKind = mkMaskImage;
}

void TPDFImageDecoder::ConvertSamples(const std::string& samples, int32_t width, int32_t height, int32_t components,
                                      const TImageColorSpace& space, bool applyDecode) {
  FBitmap = TBitmap();
  FBitmap.SetSize(width, height);
  const int32_t used = std::max(1, space.Components);
  TSampleConverter converter(space, NumbersOfArrayText(FDecode), 8, *FColorManager, applyDecode);
  std::vector<uint32_t> pixel(static_cast<size_t>(used));
  const size_t rowBytes = static_cast<size_t>(width) * components;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = FBitmap.ScanLine(y);
    const size_t at = static_cast<size_t>(y) * rowBytes;
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < used; ++c) {
        const size_t i = at + static_cast<size_t>(x) * components + static_cast<size_t>(std::min(c, components - 1));
        pixel[static_cast<size_t>(c)] = i < samples.size() ? static_cast<uint8_t>(samples[i]) : 0;
      }
      converter.Convert(pixel.data(), out + 3 * x);
    }
  }
}

// ---- Output ------------------------------------------------------------------------------------------

std::string TPDFImageDecoder::GetBitmapData() const {
  return FBitmap.SaveToBMP();
}

TColor TPDFImageDecoder::GetCenterColor() const {
  return FBitmap.GetPixelColor(FWidth / 2, FHeight / 2);
}

namespace {

// The 1 bits of each byte (a table: the processor may have no instruction for it).
constexpr std::array<uint8_t, 256> kOnes = [] {
  std::array<uint8_t, 256> ones{};
  for (size_t i = 0; i < ones.size(); ++i) ones[i] = static_cast<uint8_t>((i & 1) + ones[i >> 1]);
  return ones;
}();

// 2^32 / c + 1 for each count c of samples a box may average (0 unused): a division as a product.
constexpr std::array<uint64_t, 1025> kReciprocals = [] {
  std::array<uint64_t, 1025> reciprocals{};
  for (size_t c = 1; c < reciprocals.size(); ++c) reciprocals[c] = (uint64_t{1} << 32) / c + 1;
  return reciprocals;
}();

// Reads the pixels of one bitmap row by row for the drawing: the colour (blue, green, red) and the red
// byte of a pixel, whatever the bitmap's format, indexed formats through their palette.
class TRowReader {
 public:
  explicit TRowReader(const TBitmap& bitmap) : FBitmap(bitmap), FBits(bitmap.BitsPerPixel()) {
    if (FBits <= 8) {
      const std::vector<TPaletteEntry>& palette = bitmap.Palette();
      // Indexes past the palette are black, as GetPixelColor shows them.
      for (size_t i = 0; i < palette.size() && i < 256; ++i) FPalette[i] = palette[i];
    }
  }
  void SetRow(int32_t y) { FRow = FBitmap.ScanLine(y); }
  // 24 or 32 bits a pixel: the bytes a pixel takes (blue, green, red first); 0 for indexed formats.
  size_t DirectBytes() const { return FBits >= 24 ? static_cast<size_t>(FBits / 8) : 0; }
  const uint8_t* Direct(int32_t x) const { return FRow + static_cast<size_t>(x) * (FBits / 8); }
  const TPaletteEntry& Entry(int32_t x) const {
    switch (FBits) {
      case 1:
        return FPalette[(FRow[x >> 3] >> (7 - (x & 7))) & 1];
      case 4:
        return FPalette[(x & 1) ? FRow[x >> 1] & 15 : FRow[x >> 1] >> 4];
      default:
        return FPalette[FRow[x]];
    }
  }
  void Colour(int32_t x, uint8_t* bgr) const {
    if (FBits >= 24) {
      const uint8_t* p = Direct(x);
      bgr[0] = p[0];
      bgr[1] = p[1];
      bgr[2] = p[2];
      return;
    }
    const TPaletteEntry& e = Entry(x);
    bgr[0] = e.Blue;
    bgr[1] = e.Green;
    bgr[2] = e.Red;
  }
  uint8_t Red(int32_t x) const { return FBits >= 24 ? Direct(x)[2] : Entry(x).Red; }
  // One bit a pixel: the palette's two entries, and how many pixels of [from, to) of the row are 1.
  bool OneBit() const { return FBits == 1; }
  const TPaletteEntry& PaletteEntry(int32_t i) const { return FPalette[i & 1]; }
  uint32_t Ones(int32_t from, int32_t to) const {
    uint32_t ones = 0;
    // Up to 8 pixels at a time from the two bytes they lie in (the second only when they reach it).
    while (from < to) {
      const int32_t n = std::min(8, to - from), at = from >> 3, shift = from & 7;
      uint32_t window = uint32_t{FRow[at]} << 8;
      if (shift + n > 8) window |= FRow[at + 1];
      ones += kOnes[((window << shift) & 0xFFFF) >> (16 - n)];
      from += n;
    }
    return ones;
  }
  // One bit a pixel, both palette entries the same colour (a stencil's image): every pixel that colour.
  bool Uniform() const { return FBits == 1 && FPalette[0] == FPalette[1]; }

 private:
  const TBitmap& FBitmap;
  int32_t FBits;
  const uint8_t* FRow = nullptr;
  TPaletteEntry FPalette[256] = {};
};

// The source column (or row) of each of `size` drawing columns over `source` pixels, nearest pixel.
std::vector<int32_t> SourceIndexes(int32_t size, int32_t source) {
  std::vector<int32_t> indexes(static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i)
    indexes[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<int64_t>(i) * source / size);
  return indexes;
}

// The pixels of a source averaged over the boxes of a width x height grid laid on it, one grid row at a
// time: each pixel read is read once, for the row its box lies in (a box holds at least one pixel, and of
// a larger box at most 8 x 8 evenly spread pixels are read).
class TBoxAverager {
 public:
  TBoxAverager(const TBitmap& source, int32_t width, int32_t height)
      : FReader(source),
        FSourceHeight(source.Height()),
        FHeight(height),
        FColumns(static_cast<size_t>(width) + 1),
        FSums(3 * static_cast<size_t>(width)),
        FCounts(static_cast<size_t>(width)),
        FOnes(static_cast<size_t>(width)) {
    for (int32_t x = 0; x <= width; ++x)
      FColumns[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<int64_t>(x) * source.Width() / width);
    // Each box's columns and the step between the columns read, worked out once for every row.
    FBoxes.resize(static_cast<size_t>(width));
    for (size_t x = 0; x < FBoxes.size(); ++x) {
      const int32_t c0 = FColumns[x], c1 = std::max(FColumns[x] + 1, FColumns[x + 1]);
      FBoxes[x] = {c0, c1, std::max(1, (c1 - c0) / kSpread)};
    }
  }
  // Grid row y: blue, green and red of each box, 3 bytes a box.
  void Row(int32_t y, uint8_t* bgr) {
    const auto r0 = static_cast<int32_t>(static_cast<int64_t>(y) * FSourceHeight / FHeight);
    const int32_t r1 = std::max(r0 + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * FSourceHeight / FHeight));
    const size_t width = FColumns.size() - 1;
    if (FReader.Uniform()) {
      const TPaletteEntry& colour = FReader.PaletteEntry(0);
      for (size_t x = 0; x < width; ++x)
        bgr[3 * x] = colour.Blue, bgr[3 * x + 1] = colour.Green, bgr[3 * x + 2] = colour.Red;
      return;
    }
    std::fill(FSums.begin(), FSums.end(), 0);
    std::fill(FCounts.begin(), FCounts.end(), 0);
    // At most kSpread samples a box each way, spread evenly over it: a box of a far larger source costs
    // what a box of kSpread x kSpread samples does.
    const int32_t rowStep = std::max(1, (r1 - r0) / kSpread);
    const size_t direct = FReader.DirectBytes();
    const bool oneBit = FReader.OneBit();
    if (oneBit) std::fill(FOnes.begin(), FOnes.end(), 0);
    for (int32_t r = r0; r < r1; r += rowStep) {
      FReader.SetRow(r);
      for (size_t x = 0; x < width; ++x) {
        const auto [c0, c1, columnStep] = FBoxes[x];
        if (columnStep == 1 && oneBit) {
          // Every pixel of the box's row read: its 1 bits counted a byte at a time (turned into colour
          // sums once the box's rows are read).
          FOnes[x] += FReader.Ones(c0, c1);
          FCounts[x] += static_cast<uint64_t>(c1 - c0);
          continue;
        }
        uint64_t blue = 0, green = 0, red = 0, count = 0;
        if (direct) {
          const uint8_t* p = FReader.Direct(c0);
          const size_t stride = direct * static_cast<size_t>(columnStep);
          for (int32_t c = c0; c < c1; c += columnStep, p += stride, ++count) blue += p[0], green += p[1], red += p[2];
        } else {
          for (int32_t c = c0; c < c1; c += columnStep, ++count) {
            uint8_t p[3];
            FReader.Colour(c, p);
            blue += p[0], green += p[1], red += p[2];
          }
        }
        FSums[3 * x] += blue, FSums[3 * x + 1] += green, FSums[3 * x + 2] += red;
        FCounts[x] += count;
      }
    }
    if (oneBit) {
      const TPaletteEntry &one = FReader.PaletteEntry(1), &zero = FReader.PaletteEntry(0);
      for (size_t x = 0; x < width; ++x) {
        if (FBoxes[x].Step != 1) continue;
        const uint64_t ones = FOnes[x], zeros = FCounts[x] - ones;
        FSums[3 * x] = ones * one.Blue + zeros * zero.Blue;
        FSums[3 * x + 1] = ones * one.Green + zeros * zero.Green;
        FSums[3 * x + 2] = ones * one.Red + zeros * zero.Red;
      }
    }
    for (size_t x = 0; x < width; ++x) {
      const uint64_t count = std::max<uint64_t>(1, FCounts[x]);
      if (count < kReciprocals.size()) {
        // n / count as n times 2^32 / count (rounded up), exact for every n up to 255 count + count / 2.
        const uint64_t reciprocal = kReciprocals[count];
        for (size_t i = 0; i < 3; ++i)
          bgr[3 * x + i] = static_cast<uint8_t>(((FSums[3 * x + i] + count / 2) * reciprocal) >> 32);
        continue;
      }
      for (size_t i = 0; i < 3; ++i) bgr[3 * x + i] = static_cast<uint8_t>((FSums[3 * x + i] + count / 2) / count);
    }
  }

 private:
  static constexpr int32_t kSpread = 8;
  TRowReader FReader;
  int32_t FSourceHeight, FHeight;
  std::vector<int32_t> FColumns;
  struct TBox {
    int32_t From, To, Step;
  };
  std::vector<TBox> FBoxes;
  std::vector<uint64_t> FSums, FCounts;
  std::vector<uint32_t> FOnes;  // the 1 bits of each box of a one-bit source
};

}  // namespace

void TPDFImageDecoder::BuildDrawing(int32_t width, int32_t height, bool premultiplied, bool averaged, bool opacities) {
  FDrawingBuilt = true;
  FDrawingWidth = width;
  FDrawingHeight = height;
  FDrawing = TBitmap();
  FDrawingPremultiplied = false;
  FDrawingOpacities = false;
  try {
    const TBitmap* mask = FMaskBitmap && !FMaskBitmap->Empty() ? FMaskBitmap.get() : nullptr;
    if (opacities && mask) {
      // A stencil: the image is one colour, so the mask's opacities are the whole drawing.
      TBitmap drawing = IndexedBitmap(8, width, height);
      if (averaged && (width < mask->Width() || height < mask->Height())) {
        TBoxAverager alpha(*mask, width, height);
        std::vector<uint8_t> row(3 * static_cast<size_t>(width));
        for (int32_t y = 0; y < height; ++y) {
          alpha.Row(y, row.data());
          uint8_t* out = drawing.ScanLine(y);
          for (size_t x = 0; x < static_cast<size_t>(width); ++x) out[x] = row[3 * x + 2];
        }
      } else {
        const std::vector<int32_t> columns = SourceIndexes(width, mask->Width());
        const std::vector<int32_t> rows = SourceIndexes(height, mask->Height());
        TRowReader alpha(*mask);
        for (int32_t y = 0; y < height; ++y) {
          alpha.SetRow(rows[static_cast<size_t>(y)]);
          uint8_t* out = drawing.ScanLine(y);
          for (int32_t x = 0; x < width; ++x) out[x] = alpha.Red(columns[static_cast<size_t>(x)]);
        }
      }
      FDrawing = std::move(drawing);
      FDrawingOpacities = true;
      return;
    }
    TBitmap drawing;
    drawing.SetPixelFormat(32);
    drawing.SetSize(width, height);
    auto alphaOf = [premultiplied](uint8_t* p, uint32_t a) {
      p[3] = static_cast<uint8_t>(a);
      if (!premultiplied || a == 255) return;
      // Premultiplied (rounded), as the canvas composites it.
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>((p[i] * a + 127) / 255);
    };
    if (averaged && (width < FBitmap.Width() || height < FBitmap.Height() ||
                     (mask && (width < mask->Width() || height < mask->Height())))) {
      // Smaller than a source: each drawing pixel the mean of the source pixels it covers.
      TBoxAverager image(FBitmap, width, height);
      std::unique_ptr<TBoxAverager> alpha = mask ? std::make_unique<TBoxAverager>(*mask, width, height) : nullptr;
      std::vector<uint8_t> colours(3 * static_cast<size_t>(width)), opacities(alpha ? colours.size() : 0);
      for (int32_t y = 0; y < height; ++y) {
        image.Row(y, colours.data());
        if (alpha) alpha->Row(y, opacities.data());
        uint8_t* out = drawing.ScanLine(y);
        for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
          uint8_t* p = out + 4 * x;
          p[0] = colours[3 * x], p[1] = colours[3 * x + 1], p[2] = colours[3 * x + 2];
          alphaOf(p, alpha ? opacities[3 * x + 2] : 255);
        }
      }
      FDrawing = std::move(drawing);
      FDrawingPremultiplied = premultiplied && mask != nullptr;
      return;
    }
    const std::vector<int32_t> imageColumns = SourceIndexes(width, FBitmap.Width());
    const std::vector<int32_t> imageRows = SourceIndexes(height, FBitmap.Height());
    std::vector<int32_t> maskColumns, maskRows;
    if (mask) {
      maskColumns = SourceIndexes(width, mask->Width());
      maskRows = SourceIndexes(height, mask->Height());
    }
    TRowReader image(FBitmap);
    std::unique_ptr<TRowReader> alpha = mask ? std::make_unique<TRowReader>(*mask) : nullptr;
    for (int32_t y = 0; y < height; ++y) {
      image.SetRow(imageRows[static_cast<size_t>(y)]);
      if (alpha) alpha->SetRow(maskRows[static_cast<size_t>(y)]);
      uint8_t* out = drawing.ScanLine(y);
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = out + 4 * static_cast<size_t>(x);
        image.Colour(imageColumns[static_cast<size_t>(x)], p);
        if (!alpha) {
          p[3] = 255;
          continue;
        }
        alphaOf(p, alpha->Red(maskColumns[static_cast<size_t>(x)]));
      }
    }
    FDrawing = std::move(drawing);
    FDrawingPremultiplied = premultiplied && mask != nullptr;
  } catch (const Exception&) {
    FDrawing = TBitmap();
  }
}

void TPDFImageDecoder::WantDrawnSize(double width, double height, const TFloatMatrix* matrix) {
  const bool reduced = FReducedSamples || FMaskReduced;
  if ((FDecodeScale == 0 && !reduced) || !std::isfinite(width) || !std::isfinite(height)) return;
  DrawnWidth = std::max(DrawnWidth, width);
  DrawnHeight = std::max(DrawnHeight, height);
  if (reduced) {
    if (matrix && DrawnMatrixKnown) {
      // What this drawing composes at, kept beside the first drawing's size.
      int64_t w = 0, h = 0;
      DrawingSize(*matrix, FWidth, FHeight, true, w, h);
      FWantedWidth = std::max(FWantedWidth, w);
      FWantedHeight = std::max(FWantedHeight, h);
    }
    int32_t wantedWidth = 0, wantedHeight = 0;
    if (FReducedSamples && DrawnMatrixKnown) {
      ReducedSize(wantedWidth, wantedHeight);
      if (wantedWidth <= FReducedForWidth && wantedHeight <= FReducedForHeight) return;
    } else if (DrawnWidth <= FDrawnForWidth && DrawnHeight <= FDrawnForHeight) {
      return;
    }
    // Image and mask are read again from their streams, at the larger size or whole.
    UnfoldSamples();
    return;
  }
  if (FBitmap.Width() >= DrawnWidth && FBitmap.Height() >= DrawnHeight) return;
  FDrawingBuilt = false;
  FDrawing = TBitmap();
  DecodeDCT();
}

namespace {

// The corners the unit square's (0, 1), (1, 1) and (0, 0) map to.
void MapCorners(const TFloatMatrix& m, double& x1, double& y1, double& x2, double& y2, double& x3, double& y3) {
  x1 = m.C + m.E, y1 = m.D + m.F;
  x2 = m.A + m.C + m.E, y2 = m.B + m.D + m.F;
  x3 = m.E, y3 = m.F;
}

}  // namespace

void TPDFImageDecoder::DrawingSize(const TFloatMatrix& matrix, int64_t jointWidth, int64_t jointHeight,
                                   bool rowsAsTheyAre, int64_t& outWidth, int64_t& outHeight) {
  int64_t width = jointWidth, height = jointHeight;
  if (width * height > kDrawingPixels) {
    // Composed at the size the canvas shows it (the lengths of the matrix's axes, within the joint
    // size), enlarged toward the joint size as far as the allowance goes.
    auto shown = [](double a, double b, int64_t full) {
      const double length = std::ceil(std::hypot(a, b));
      return length >= 1 ? std::min(length, static_cast<double>(full)) : 1.0;  // also when not finite
    };
    const double shownWidth = shown(matrix.A, matrix.B, jointWidth);
    const double shownHeight = shown(matrix.C, matrix.D, jointHeight);
    const double budget = std::min(std::max(static_cast<double>(kDrawingPixels), shownWidth * shownHeight),
                                   static_cast<double>(kMaxBitmapPixels));
    const double grow = std::sqrt(budget / (shownWidth * shownHeight));
    width = std::clamp<int64_t>(static_cast<int64_t>(shownWidth * grow), 1, jointWidth);
    height = std::clamp<int64_t>(static_cast<int64_t>(budget / static_cast<double>(width)), 1, jointHeight);
    // What the height leaves of the allowance goes to the width.
    if (height == jointHeight)
      width = std::clamp<int64_t>(static_cast<int64_t>(budget / static_cast<double>(height)), 1, jointWidth);
  }
  // A canvas that reads the rows as they are: a reduced image is composed at the size it is shown there.
  if (rowsAsTheyAre) {
    auto shown = [](double a, double b) {
      const double length = std::ceil(std::hypot(a, b));
      return std::isfinite(length) ? static_cast<int64_t>(std::clamp(length, 1.0, 1e9)) : INT64_MAX;
    };
    // An upright (or quarter-turned) image is widened to whole pixels there: its sides are those.
    auto fitted = [](double from, double to) {
      const TPixelSpan span = PixelSpan(from, to);
      const double length = span.Hi - span.Lo;
      return std::isfinite(length) ? static_cast<int64_t>(std::clamp(length, 1.0, 1e9)) : INT64_MAX;
    };
    const bool upright = matrix.B == 0 && matrix.C == 0, quarterTurned = matrix.A == 0 && matrix.D == 0;
    width = std::min(width, upright         ? fitted(matrix.E, matrix.E + matrix.A)
                            : quarterTurned ? fitted(matrix.F, matrix.F + matrix.B)
                                            : shown(matrix.A, matrix.B));
    height = std::min(height, upright         ? fitted(matrix.F, matrix.F + matrix.D)
                              : quarterTurned ? fitted(matrix.E, matrix.E + matrix.C)
                                              : shown(matrix.C, matrix.D));
  }
  outWidth = width;
  outHeight = height;
}

void TPDFImageDecoder::UnfoldSamples() {
  FSamplesFolded = false;
  FDrawingBuilt = false;
  FDrawing = TBitmap();
  FMaskBitmap.reset();
  FMaskKind = mkNone;
  FMaskDecode.clear();
  FColorKey.clear();
  ReadImageDictionary();
}

void TPDFImageDecoder::FoldMaskIntoSamples(bool premultiplied) {
  TRowReader alpha(*FMaskBitmap);
  const int32_t width = FBitmap.Width();
  for (int32_t y = 0; y < FBitmap.Height(); ++y) {
    alpha.SetRow(y);
    uint8_t* p = FBitmap.ScanLine(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      const uint32_t a = alpha.Red(x);
      p[3] = static_cast<uint8_t>(a);
      // Premultiplied (rounded), as the canvas composites it.
      if (premultiplied && a != 255)
        for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>((p[i] * a + 127) / 255);
    }
  }
  FSamplesFolded = true;
  FDrawing = TBitmap();
  FDrawingBuilt = false;
  FDrawingPremultiplied = premultiplied;
}

void TPDFImageDecoder::DrawOnCanvas(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix) {
  if (!FDecoded || FPaintsNothing || FBitmap.Empty()) return;
  const TBitmap* mask = FMaskBitmap && !FMaskBitmap->Empty() ? FMaskBitmap.get() : nullptr;
  const int64_t jointWidth = std::max(FBitmap.Width(), mask ? mask->Width() : 0);
  const int64_t jointHeight = std::max(FBitmap.Height(), mask ? mask->Height() : 0);
  int64_t width = 0, height = 0;
  DrawingSize(matrix, jointWidth, jointHeight, canvas.TakesPremultipliedImages(), width, height);
  // Premultiplied for a canvas that takes it (an opaque drawing is the same either way).
  const bool premultiplied = mask && canvas.TakesPremultipliedImages();
  // A stencil's colour is painted by the canvas through its opacities where it can.
  const bool opacities = mask && FMaskKind == mkStencil && canvas.TakesOpacityImages();
  // Reduced samples with a mask of their size, drawn at that size, take the mask into their fourth byte and
  // are the drawing: no second bitmap of the size is made. Drawn otherwise, they are read again.
  const bool ownSize = FReducedSamples && width == FBitmap.Width() && height == FBitmap.Height();
  const bool foldable = ownSize && mask && !opacities && FBitmap.BitsPerPixel() == 32 && mask->Width() == width &&
                        mask->Height() == height;
  if (FSamplesFolded && (!foldable || premultiplied != FDrawingPremultiplied)) {
    UnfoldSamples();
    DrawOnCanvas(canvas, matrix);
    return;
  }
  if (foldable) {
    if (!FSamplesFolded) FoldMaskIntoSamples(premultiplied);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    MapCorners(matrix, x1, y1, x2, y2, x3, y3);
    canvas.DrawDecodedImage(FBitmap, x1, y1, x2, y2, x3, y3, FDrawingPremultiplied, FInterpolate);
    return;
  }
  // Reduced samples drawn at their own size are the drawing as they are.
  if (ownSize && !mask) {
    FDrawing = TBitmap();
    FDrawingBuilt = false;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    MapCorners(matrix, x1, y1, x2, y2, x3, y3);
    canvas.DrawDecodedImage(FBitmap, x1, y1, x2, y2, x3, y3, false, FInterpolate);
    return;
  }
  if (!FDrawingBuilt || width != FDrawingWidth || height != FDrawingHeight || opacities != FDrawingOpacities ||
      (mask && !opacities && premultiplied != FDrawingPremultiplied))
    BuildDrawing(static_cast<int32_t>(width), static_cast<int32_t>(height), premultiplied,
                 canvas.TakesPremultipliedImages(), opacities);
  if (FDrawing.Empty()) return;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  MapCorners(matrix, x1, y1, x2, y2, x3, y3);
  if (FDrawingOpacities)
    canvas.DrawOpacityImage(FDrawing, FMaskColor, x1, y1, x2, y2, x3, y3, FInterpolate);
  else
    canvas.DrawDecodedImage(FDrawing, x1, y1, x2, y2, x3, y3, FDrawingPremultiplied, FInterpolate);
}

}  // namespace kavrel
