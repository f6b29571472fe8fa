// Pages drawn by pdftoppm and mutool, and the distance between two drawings of a page: the root mean square
// difference of their channels (0..1) after both are shrunk by a box filter, so that edge smoothing
// that differs from one renderer to the next weighs little against what is drawn where.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/pfBitmap.h"

namespace kavrel::test {

// Page 1-based of the PDF file as pdftoppm draws it at the resolution (dpi) as a 24-bit bitmap;
// nothing when pdftoppm is missing or fails.
std::optional<TBitmap> PdftoppmPage(const std::string& pdfPath, int32_t page, int32_t dpi);

// Page 1-based of the PDF file as mutool draws it at the resolution (dpi) as a 24-bit bitmap; nothing
// when mutool is missing or fails.
std::optional<TBitmap> MutoolPage(const std::string& pdfPath, int32_t page, int32_t dpi);

// The bitmap shrunk by the factor: each output pixel the mean of a factor x factor box (boxes cut at
// the right and bottom edges).
TBitmap BoxDownsample(const TBitmap& bitmap, int32_t factor);

// The root mean square difference of the red, green and blue bytes of the two bitmaps over 255, after
// both are shrunk by the factor; the sizes must match within one pixel a side (the common part is
// compared), else the answer is 1.
double NormalisedRMSE(const TBitmap& a, const TBitmap& b, int32_t factor);

// Our drawing of page 1 of the file against pdftoppm's and mutool's at 72 dpi: the two readers agree
// (within 0.04), and ours lies within 0.04 of both and far nearer to them than a blank page does (so that
// leaving things out cannot pass). Test failures name `what`.
void ExpectDrawnAsTheReadersDraw(const std::string& file, const TBitmap& ours, const std::string& what);

// Our drawing of page 1 of the file against pdftoppm's (and mutool's, unless `popplerAlone`) at the
// resolution, without asking the readers to agree: ours lies within 0.04 of each and nearer to it than
// `blankShare` of a blank page's distance.
void ExpectDrawnNearTheReaders(const std::string& file, const TBitmap& ours, int32_t dpi, bool popplerAlone,
                               double blankShare, const std::string& what);

// The largest difference of one channel between two bitmaps of the same size; 256 for different sizes.
inline int MaxDifference(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 256;
  int most = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TColor p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
      most = std::max({most, std::abs(TColorRed(p) - TColorRed(q)), std::abs(TColorGreen(p) - TColorGreen(q)),
                       std::abs(TColorBlue(p) - TColorBlue(q))});
    }
  return most;
}

// The pixels that are not white.
inline int InkedPixels(const TBitmap& b) {
  int count = 0;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) count += (b.GetPixelColor(x, y) & 0xFFFFFF) != 0xFFFFFF;
  return count;
}

}  // namespace kavrel::test
