// Black-and-white output of colour bitmaps by error diffusion: a colour lookup says which output colour
// a pixel gets, a dither engine walks the rows in serpentine order (the first row left to right, the
// next right to left, and so on) and spreads each pixel's error over the neighbours still to come.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pfBitmap.h"

namespace kavrel {

// 77 red + 150 green + 29 blue above this is white: a weighted brightness / 256 above 127.
inline constexpr int32_t MonochromeThreshold = 0x7F00;

// Picks the output colour of a pixel. Channels are 0..255.
class TColorLookup {
 public:
  explicit TColorLookup(int32_t count = 0) : FCount(count) {}
  virtual ~TColorLookup() = default;
  // The number of output colours.
  int32_t Count() const { return FCount; }
  // The index of the output colour for the pixel, with that colour's channels.
  virtual int32_t Lookup(int32_t red, int32_t green, int32_t blue, int32_t& outRed, int32_t& outGreen,
                         int32_t& outBlue) = 0;

 protected:
  int32_t FCount;
};

// Two colours: index 0 black (0, 0, 0), index 1 white (255, 255, 255), white when
// 77 red + 150 green + 29 blue > MonochromeThreshold.
class TMonochromeLookup : public TColorLookup {
 public:
  TMonochromeLookup() : TColorLookup(2) {}
  int32_t Lookup(int32_t red, int32_t green, int32_t blue, int32_t& outRed, int32_t& outGreen,
                 int32_t& outBlue) override;
};

// Walks the columns of one bitmap: created going right (direction +1) at column 0; each Dither moves
// the column by the direction, each NextLine reverses the direction and puts the column at the start of
// the new walk (0 going right, width - 1 going left). The lookup is not owned, must not be null and
// must outlive the engine. A negative width counts as 0.
class TDitherEngine {
 public:
  TDitherEngine(int32_t width, TColorLookup* lookup);
  virtual ~TDitherEngine() = default;
  TDitherEngine(const TDitherEngine&) = delete;
  TDitherEngine& operator=(const TDitherEngine&) = delete;

  // The lookup's answer for the pixel, unchanged by any error.
  virtual int32_t Dither(int32_t red, int32_t green, int32_t blue, int32_t& outRed, int32_t& outGreen,
                         int32_t& outBlue);
  virtual void NextLine();

  int32_t Width() const { return FWidth; }
  int32_t Direction() const { return FDirection; }
  int32_t Column() const { return FColumn; }

 protected:
  TColorLookup* FLookup;
  int32_t FWidth;
  int32_t FDirection = 1;
  int32_t FColumn = 0;
};

// Error diffusion over a window five columns wide and three rows deep. Each channel keeps three error
// rows (the current row, the next and the one after), width + 4 values each with two spare values on
// either side, so that a spread two columns past either edge needs no check.
class T5by3Ditherer : public TDitherEngine {
 public:
  T5by3Ditherer(int32_t width, TColorLookup* lookup);

  // Adds to each channel its current error / divisor (rounded: + divisor div 2, then truncated toward
  // zero), limits it to 0..255, looks the result up and spreads each channel's remaining error through
  // Propagate; then moves on one column. Called more often than the row has columns, it keeps working
  // on the row's last column (Column() still moves on, past the row).
  int32_t Dither(int32_t red, int32_t green, int32_t blue, int32_t& outRed, int32_t& outGreen,
                 int32_t& outBlue) override;
  // Drops the current rows' errors, moves the next rows up and starts the walk back.
  void NextLine() override;

  int32_t Divisor() const { return FDivisor; }
  // The error waiting for column x (-2..width + 1) of row 0, 1 or 2 of channel 0 (red), 1 (green) or
  // 2 (blue); 0 outside.
  int32_t PendingError(int32_t channel, int32_t row, int32_t x) const;

 protected:
  // Spreads an error; each pointer is at the current column of its row (row 0 the current row).
  virtual void Propagate(int32_t* row0, int32_t* row1, int32_t error, int32_t* row2) = 0;

  int32_t FDivisor = 1;
  int32_t FDoubleDirection = 2;

 private:
  // [channel][row], each width + 4 values; column x is element x + 2.
  std::vector<int32_t> FRows[3][3];
  // The current column's element in the rows.
  size_t FPosition = 2;
};

// The Stucki weights over 42:         .   .   X   8   4
//                                     2   4   8   4   2
//                                     1   2   4   2   1     (mirrored when walking left)
class TStuckiDitherer : public T5by3Ditherer {
 public:
  TStuckiDitherer(int32_t width, TColorLookup* lookup);

 protected:
  void Propagate(int32_t* row0, int32_t* row1, int32_t error, int32_t* row2) override;
};

// Dithers the source (any format; colours as GetPixelColor gives them) with TStuckiDitherer and
// TMonochromeLookup into the target: an 8-bit bitmap of the source's size, palette {black, white},
// every pixel index 0 (black) or 1 (white).
void DitherToMonochrome(const TBitmap& source, TBitmap& target);

}  // namespace kavrel
