// poppler's pdfimages as the judge of our image decoding: its image list, its PNG files read by a small
// reader of our own (independent of the engine's PNG code), and the comparison of a decoded bitmap with
// them. Used by the corpus and fixture tests of the image decoder and by the image benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pfBitmap.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
class TPDFStream;
class TPDFObject;
class TPDFIndRef;
}  // namespace kavrel

namespace kavrel::test {

// One row of `pdfimages -list`.
struct TListedImage {
  int32_t Page = 0, Number = 0;  // Number names the output file (prefix-NNN.png)
  std::string Type;              // "image", "mask", "smask" or "stencil"
  int32_t Width = 0, Height = 0;
  std::string Color;  // "gray", "rgb", "cmyk", "lab", "icc", "index", "sep", "devn", "-"
  int32_t Components = 0, Bits = 0;
  std::string Encoding;  // "image" (no image codec), "jpeg", "jpx", "jbig2", "ccitt"
  bool Inline = false;
  // The image XObject: for mask and smask rows the object of the image they belong to.
  int32_t Object = 0, Generation = 0;
};

// The rows of the table; an empty list for any other text.
std::vector<TListedImage> ParsePdfimagesList(const std::string& out);

// An image with 8-bit samples, rows top first: 1 channel (gray) or 3 (red, green, blue); a PNG with alpha
// keeps its colour channels only. 16-bit samples keep their high byte.
struct TPlainImage {
  int32_t Width = 0, Height = 0, Channels = 0;
  std::vector<uint8_t> Samples;
  uint8_t At(int32_t x, int32_t y, int32_t channel) const {
    return Samples[(static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) *
                       static_cast<size_t>(Channels) +
                   static_cast<size_t>(Channels == 1 ? 0 : channel)];
  }
};

// Reads a PNG file: colour types 0, 2, 3, 4, 6; depths 1 to 16; no interlacing (pdfimages writes none).
// False for anything else or damaged data. Sizes are capped at 2^26 pixels.
bool ReadPNG(std::string_view png, TPlainImage& image);

// One run of pdfimages on a file: the list and every image as PNG, in a private folder removed with the
// object. The tools are cut off after a timeout (a few damaged files make them loop).
class TPdfimagesRun {
 public:
  // False when pdfimages is missing, fails, or lists nothing. The images are written as PNG files, or
  // in pdfimages' default formats (PPM, PGM, PBM: far cheaper to write for large images).
  bool Run(const std::string& pdfPath, bool writePNG = true);
  const std::vector<TListedImage>& Rows() const { return FRows; }
  // pdfimages reported syntax errors while writing the images (a damaged file: what it writes is its own
  // repair, no judgement).
  bool Complained() const { return FComplained; }
  // The image file of a row number, read; nothing when pdfimages wrote none or it does not read.
  std::optional<TPlainImage> Image(int32_t number) const;
  // The same image as pdfimages writes it by default (PPM or PGM with 8-bit samples; PBM is not read),
  // from a second run made on first need. -png gets the samples of some 16-bit images wrong (a 16-bit
  // RGB image with a PNG predictor: (247, 255, 0) is written as (63479, 0, 0)); its PPM is right.
  std::optional<TPlainImage> DefaultFormatImage(int32_t number);

 private:
  std::string FPath;
  bool FComplained = false, FPNG = true;
  std::vector<TListedImage> FRows;
  std::optional<TTempDir> FFolder, FDefaultFolder;
};

// How far a decoded bitmap lies from the judge's image.
struct TDifference {
  bool SizeDiffers = false;
  int64_t Samples = 0, Differing = 0;
  int32_t MaxDifference = 0;
  double PSNR = 0;                   // dB over all compared samples; 99 for identical ones
  int32_t FirstX = -1, FirstY = -1;  // the first differing pixel
  uint32_t Ours = 0, Theirs = 0;     // its values (0xRRGGBB, or the gray byte)
  std::string Describe() const;
};

// Reads a binary PBM (P4: 1 black, read as 0), PGM (P5) or PPM (P6) with a maxval of 255; false for
// anything else.
bool ReadPNM(std::string_view pnm, TPlainImage& image);

// Colours of the bitmap (TBitmap::GetPixelColor) against the judge's: a gray judge image is compared
// with each of red, green and blue. Only the first `rows` rows when rows >= 0. Images above 2^20 pixels
// are compared on evenly spread rows (every n-th row, about 2^20 pixels).
TDifference CompareColours(const TBitmap& ours, const TPlainImage& theirs, int32_t rows = -1);
// One channel of ours against a gray judge image: the fourth byte of a 32-bit bitmap (alpha) when
// alpha is set, else the red byte of each pixel. With invert the judge's values count as 255 - value.
TDifference CompareGray(const TBitmap& ours, const TPlainImage& theirs, bool alpha, bool invert, int32_t rows = -1);

// ---- Tolerances ----

// What decides how closely an image can agree with the judge: the codec and the colour conversions on
// its way.
struct TColourFamily {
  bool CMYK = false, Lab = false, ICC = false, Calibrated = false, Tint = false;
};
// Adds the families the colour space leads through: Indexed and ICCBased to their base, Separation and
// DeviceN to their alternate; references followed to a small depth.
void AddColourFamily(TPDFObject* space, TColourFamily& family);

struct TTolerance {
  const char* Case;
  int32_t MaxDifference;  // per sample, 0..255
  double MinPSNR;         // dB
  const char* Why;
};
// The named tolerance, the lossless one for an unknown name.
const TTolerance& ToleranceNamed(std::string_view name);
// The tolerance for an image of the families with the codec ("image", "jpeg", "jpx", "ccitt", "jbig2" as
// pdfimages names them) and bit depth: the first case of the table that applies.
const TTolerance& ToleranceFor(const TColourFamily& family, const std::string& encoding, int32_t bits);
bool Within(const TDifference& d, const TTolerance& t);
// Why the judge's image of a row cannot be compared with ours, empty when it can: pdfimages writes a
// 1-bit one-component image of any colour space other than gray as its samples (0 white, 1 black), not
// its colours.
std::string JudgeSilent(const TListedImage& row);
// "name: max M, PSNR P" for reports.
std::string DescribeTolerance(const TTolerance& t);

}  // namespace kavrel::test
