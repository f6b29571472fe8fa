/*
 * Turns a bitmap into black and white pixel indexes while carrying each pixel's brightness error
 * to its neighbours. DitherToMonochrome drives the walk: it reads the ditherer's column, passes
 * that pixel to Dither, and calls NextLine once after each row. Dither corrects the pixel with the
 * errors waiting for it, asks the lookup for the output colour and hands the difference to
 * Propagate. The error rows, the column and the direction carry over between calls, so one
 * ditherer serves one pass over one bitmap.
 */
#include "engine/images/uPDFDither.h"

#include <algorithm>
#include <utility>

namespace kavrel {

int32_t TMonochromeLookup::Lookup(int32_t red, int32_t green, int32_t blue, int32_t& outRed, int32_t& outGreen,
                                  int32_t& outBlue) {
  // The weights add up to 256, so grey 127 gives 32512, equal to the threshold and still black,
  // while grey 128 gives 32768 and is white.
  const int32_t value = (77 * red + 150 * green + 29 * blue > MonochromeThreshold) ? 255 : 0;
  outRed = outGreen = outBlue = value;
  return value ? 1 : 0;
}

TDitherEngine::TDitherEngine(int32_t width, TColorLookup* lookup) : FLookup(lookup), FWidth(std::max(0, width)) {}

int32_t TDitherEngine::Dither(int32_t red, int32_t green, int32_t blue, int32_t& outRed, int32_t& outGreen,
                              int32_t& outBlue) {
  const int32_t index = FLookup->Lookup(red, green, blue, outRed, outGreen, outBlue);
  FColumn += FDirection;
  return index;
}

void TDitherEngine::NextLine() {
  FDirection = -FDirection;
  FColumn = FDirection > 0 ? 0 : FWidth - 1;
}

T5by3Ditherer::T5by3Ditherer(int32_t width, TColorLookup* lookup) : TDitherEngine(width, lookup) {
  // A row of width 0 still has one column, so that every spread lands inside.
  for (auto& channel : FRows)
    for (auto& row : channel) row.assign(static_cast<size_t>(std::max(FWidth, 1)) + 4, 0);
}

int32_t T5by3Ditherer::Dither(int32_t red, int32_t green, int32_t blue, int32_t& outRed, int32_t& outGreen,
                              int32_t& outBlue) {
  const int32_t half = FDivisor / 2;
  int32_t in[3] = {red, green, blue};
  // With divisor 42, a waiting error of 800 adds (800 + 21) / 42 = 19, and -800 adds -779 / 42 =
  // -18.
  for (int32_t c = 0; c < 3; ++c) in[c] = std::clamp(in[c] + (FRows[c][0][FPosition] + half) / FDivisor, 0, 255);
  const int32_t index = TDitherEngine::Dither(in[0], in[1], in[2], outRed, outGreen, outBlue);
  const int32_t out[3] = {outRed, outGreen, outBlue};
  // The error is measured from the limited value, so whatever the clamp cut off is dropped and
  // cannot build up along the row.
  for (int32_t c = 0; c < 3; ++c)
    Propagate(FRows[c][0].data() + FPosition, FRows[c][1].data() + FPosition, in[c] - out[c],
              FRows[c][2].data() + FPosition);
  // Past either end of the row (a caller that dithers more pixels than the row has) the position stays
  // on the last column, so that a spread never leaves the spare values.
  const int64_t next = static_cast<int64_t>(FPosition) + FDirection;
  if (next >= 2 && next <= static_cast<int64_t>(std::max(FWidth, 1)) + 1) FPosition = static_cast<size_t>(next);
  return index;
}

void T5by3Ditherer::NextLine() {
  for (auto& channel : FRows) {
    // The spent row is zeroed first because the two swaps carry it to the last place, where it
    // collects new errors.
    std::fill(channel[0].begin(), channel[0].end(), 0);
    std::swap(channel[0], channel[1]);
    std::swap(channel[1], channel[2]);
  }
  // The base call reverses FDirection, which the next two lines read, so it has to come first.
  TDitherEngine::NextLine();
  FDoubleDirection = 2 * FDirection;
  FPosition = FDirection > 0 ? 2 : static_cast<size_t>(std::max(FWidth, 1)) + 1;
}

int32_t T5by3Ditherer::PendingError(int32_t channel, int32_t row, int32_t x) const {
  if (channel < 0 || channel > 2 || row < 0 || row > 2 || x < -2 || x > std::max(FWidth, 1) + 1) return 0;
  return FRows[channel][row][static_cast<size_t>(x + 2)];
}

TStuckiDitherer::TStuckiDitherer(int32_t width, TColorLookup* lookup) : T5by3Ditherer(width, lookup) {
  // The twelve weights in Propagate add up to 42, so the whole error is handed on, apart from
  // rounding.
  FDivisor = 42;
}

void TStuckiDitherer::Propagate(int32_t* row0, int32_t* row1, int32_t error, int32_t* row2) {
  if (error == 0) return;
  const int32_t d = FDirection;
  const int32_t dd = FDoubleDirection;
  row0[d] += 8 * error;
  row0[dd] += 4 * error;
  row1[-dd] += 2 * error;
  row1[-d] += 4 * error;
  row1[0] += 8 * error;
  row1[d] += 4 * error;
  row1[dd] += 2 * error;
  row2[-dd] += error;
  row2[-d] += 2 * error;
  row2[0] += 4 * error;
  row2[d] += 2 * error;
  row2[dd] += error;
}

void DitherToMonochrome(const TBitmap& source, TBitmap& target) {
  TBitmap result;
  result.SetPixelFormat(8);
  result.Palette() = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  result.SetSize(source.Width(), source.Height());
  const int32_t width = source.Width();
  if (!result.Empty()) {
    const TBitmap* from = &source;
    TBitmap converted;
    if (source.BitsPerPixel() < 24) {
      converted = source;
      converted.SetPixelFormat(24);
      from = &converted;
    }
    const int32_t bpp = from->BitsPerPixel() / 8;
    TMonochromeLookup lookup;
    TStuckiDitherer ditherer(width, &lookup);
    for (int32_t y = 0; y < source.Height(); ++y) {
      const uint8_t* in = from->ScanLine(y);
      uint8_t* out = result.ScanLine(y);
      // Dither itself moves the column; the row ends when it reaches width going right or -1 going
      // left.
      for (int32_t x = ditherer.Column(); x >= 0 && x < width; x = ditherer.Column()) {
        const uint8_t* p = in + static_cast<size_t>(x) * bpp;
        int32_t r = 0, g = 0, b = 0;
        out[x] = static_cast<uint8_t>(ditherer.Dither(p[2], p[1], p[0], r, g, b));
      }
      ditherer.NextLine();
    }
  }
  target = std::move(result);
}

}  // namespace kavrel
