// The class library's device-independent bitmap: 1, 4, 8, 24 or 32 bits per pixel, a palette for the
// indexed formats, rows stored top row first, each row padded to a multiple of 4 bytes as a Windows DIB
// row is. 24-bit pixels are blue, green, red; 32-bit pixels blue, green, red and a fourth byte (alpha
// where a caller gives it one). Indexed rows hold palette indexes, most significant bits first.
//
// Colours that cross this interface are TColor values, 0x00BBGGRR (red in the lowest byte).
//
// Every size is capped (kMaxBitmapPixels) before anything is allocated; a larger request raises
// EInvalidGraphic and leaves the bitmap as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pfSysUtils.h"

namespace kavrel {

using TColor = uint32_t;

// 2^28 pixels: a 16384 x 16384 page at 24 bits is 768 MiB already.
constexpr int64_t kMaxBitmapPixels = int64_t{1} << 28;

// A bitmap size beyond the cap, a negative size, or graphic data that cannot be read.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

struct TPaletteEntry {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t Flags = 0;
  bool operator==(const TPaletteEntry&) const = default;
};

class TBitmap {
 public:
  // An empty bitmap: 0 x 0 pixels, 24 bits per pixel.
  TBitmap() = default;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // 1, 4, 8, 24 or 32.
  int32_t BitsPerPixel() const { return FBits; }
  // Bytes from one row to the next: the row's pixel bytes rounded up to a multiple of 4.
  size_t RowBytes() const { return FStride; }
  static size_t RowBytesFor(int32_t width, int32_t bits);

  // Changes the size. Pixels that stay inside keep their value; pixels that are new are white (for the
  // indexed formats: the palette entry nearest to white, index 0 when there is no palette).
  void SetSize(int32_t width, int32_t height);
  // Converts every pixel to the new format. Indexed to direct formats look the palette up; direct to
  // indexed formats take the nearest entry of the current palette (a gray ramp of 2, 16 or 256 entries
  // is made first when the bitmap has no palette); 24 to 32 bits sets the fourth byte to 0; 32 to 24 drops it
  // in place (no second copy of the pixels is made).
  void SetPixelFormat(int32_t bits);

  // Row y (0 is the top row); y must lie in 0..Height - 1.
  uint8_t* ScanLine(int32_t y) { return reinterpret_cast<uint8_t*>(FPixels.data()) + static_cast<size_t>(y) * FStride; }
  const uint8_t* ScanLine(int32_t y) const {
    return reinterpret_cast<const uint8_t*>(FPixels.data()) + static_cast<size_t>(y) * FStride;
  }
  // All rows, Height() x RowBytes() bytes.
  const std::string& Pixels() const { return FPixels; }

  // The palette of the indexed formats (at most 2^bits entries are used).
  std::vector<TPaletteEntry>& Palette() { return FPalette; }
  const std::vector<TPaletteEntry>& Palette() const { return FPalette; }

  // Every pixel set to the colour (indexed formats: the nearest palette entry).
  void Fill(TColor color);
  // The colour of pixel (x, y); 0 (black) outside the bitmap.
  TColor GetPixelColor(int32_t x, int32_t y) const;
  // Sets pixel (x, y) to the colour (indexed formats: the nearest palette entry); nothing outside.
  void SetPixelColor(int32_t x, int32_t y, TColor color);
  // The index of the palette entry nearest to the colour (sum of the absolute differences; the first
  // wins ties), 0 without a palette.
  uint8_t NearestIndex(TColor color) const;

  // Redraws the source into this bitmap's whole area, stretched or shrunk by nearest pixel. The bitmap
  // becomes 24 bits per pixel unless it is 32 bits; an empty source leaves it white.
  void StretchFrom(const TBitmap& source);
  // Copies the source onto this bitmap with its top-left pixel at (left, top), clipped to this bitmap,
  // converting colours as GetPixelColor and SetPixelColor do.
  void Draw(const TBitmap& source, int32_t left, int32_t top);

  // The bitmap as a BMP file: BITMAPFILEHEADER, BITMAPINFOHEADER (40 bytes), the palette of an indexed
  // format (2^bits entries), bottom-up rows.
  std::string SaveToBMP() const;
  // Reads a BMP file: core (12-byte) and info headers of 40, 52, 56, 108 or 124 bytes; 1, 4, 8, 16,
  // 24 and 32 bits; RLE4 and RLE8; BI_BITFIELDS (and BI_ALPHABITFIELDS); top-down and bottom-up rows.
  // 16-bit files become 24 bits, 32-bit files stay 32 bits (the fourth byte taken as alpha only when the
  // file gives an alpha mask, 0 otherwise). Bit-field channels narrower than 8 bits are widened by
  // repeating their bits (5-bit 31 is 255). The indexed formats keep their bits; the palette always
  // has 2^bits entries, those past the file's palette black. Uncompressed data must hold every row (the
  // last row may lack its padding), else false. Run-length data: runs past a row end are clipped, data
  // that ends early or moves past the top ends the image, pixels it never sets are index 0; as runs can
  // describe far more pixels than they take bytes, the bitmap may take at most max(16 MiB, 64 x the
  // run-length bytes). False, with the bitmap unchanged, for anything else or for damaged data.
  bool LoadFromBMP(std::string_view data);
  // Reads a portable any-map: P1 to P6, maxval up to 65535 (reduced to 8 bits, rounded; samples above
  // maxval count as maxval). PBM becomes 1 bit per pixel (palette white, black: sample 1 is black), PGM
  // 8 bits with a gray palette, PPM 24 bits. Comments may stand wherever blanks may. Only the first
  // image of the data is read. False, with the bitmap unchanged, for anything else, for a zero size and
  // for data too short to hold every sample (checked before anything is allocated).
  bool LoadFromPNM(std::string_view data);

  void Assign(const TBitmap& other) { *this = other; }

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FBits = 24;
  size_t FStride = 0;
  std::string FPixels;
  std::vector<TPaletteEntry> FPalette;
};

// Colour helpers: TColor from red, green and blue bytes and back.
constexpr TColor RGBToTColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr uint8_t TColorRed(TColor c) {
  return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t TColorGreen(TColor c) {
  return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t TColorBlue(TColor c) {
  return static_cast<uint8_t>((c >> 16) & 0xFF);
}

}  // namespace kavrel
