// The engine's own PNG code. TPNGReader turns a PNG file into the pieces of an image XObject: size, bit
// depth, colour type, palette, resolution and the samples Flate-compressed without the PNG row filters,
// ready to be the data of a FlateDecode stream. TPNGWriter writes a bitmap, optionally with an alpha
// mask, as a PNG file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"

namespace kavrel {

// The standard CRC-32 of the PNG chunks (reflected polynomial EDB88320, initial FFFFFFFF, final
// complement), continued from crc (0 to start) over the bytes.
uint32_t PNGCrc32(const void* data, size_t size, uint32_t crc = 0);

class TPNGReader {
 public:
  // Output bytes a damaged image (IDAT data ending early) may still be padded to with zero rows. A
  // whole image never needs padding: its samples are no more than its inflated data.
  static constexpr size_t kZeroFillAllowance = size_t{16} << 20;

  // Sizes 0, texts empty, resolution 96 x 96.
  TPNGReader() = default;

  // Reads a PNG file from the stream's position: the signature, then chunks until IEND, the end of
  // the data or a chunk that cannot be read in full. The first chunk must be IHDR, else nothing is
  // read. PLTE gives the palette (at most 256 entries; bytes past the last whole entry dropped), tRNS the
  // transparency (palette alphas, or the colour key of a gray or RGB image), the IDAT chunks the image
  // data, pHYs the resolution (pixels per metre as dots per inch; another unit
  // as an aspect ratio over 96 dpi; a value that comes out below 1 leaves 96); other chunks and the
  // CRCs are read and not checked. A chunk's data is read in pieces, so that memory follows the data
  // actually there, not the length the chunk claims. Raises nothing for bad files.
  //
  // An IHDR the samples cannot be laid out for gives width and height 0 and no data: a zero width or
  // height, more than kMaxBitmapPixels pixels, a bit depth the colour type does not allow (gray 1, 2,
  // 4, 8, 16; palette 1, 2, 4, 8; RGB, gray + alpha, RGBA 8, 16), or an unknown compression, filter
  // or interlace method. A palette image without a PLTE chunk gives no data.
  void ReadFromStream(TStream& stream);

  // The IDAT data -> the plain samples, Flate-compressed (empty when the width, the height or the
  // data is 0 or empty). Rows come top first, without filter bytes, ceil(width x bits per pixel / 8)
  // bytes each; 16-bit samples stay 16 bits, big-endian. Alpha samples (colour types 4 and 6) are
  // taken out and kept, compressed the same way, in AlphaData(); a palette image whose tRNS chunk makes
  // an entry less than opaque gets the alpha of each pixel's entry there (8 bits, 255 for the entries
  // the chunk does not reach). An interlaced (Adam7) image is put together into ordinary rows. Palette
  // indexes not below PaletteCount() become 0.
  //
  // Inflation stops at what the IHDR needs (every row with its filter byte) and at
  // DecodedSizeLimit(idat size). Rows the inflated data does not reach are zero samples, as long as
  // the output (samples and alpha) stays within max(kZeroFillAllowance, inflated bytes); past that
  // the output ends, holding fewer rows than Height() says.
  std::string DecodeImageData(const std::string& idat);

  // "/DeviceRGB " + (PaletteCount() - 1) + "<" + the palette bytes as upper-case hexadecimal + ">";
  // the caller wraps it as "[ /Indexed " + text + " ]". Without a palette: "/DeviceRGB 0 <000000>".
  std::string GetIndexedSpace() const;

  uint32_t Width() const { return FWidth; }
  uint32_t Height() const { return FHeight; }
  int32_t BitDepth() const { return FBitDepth; }
  // 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGB with alpha.
  uint8_t ColorType() const { return FColorType; }
  uint8_t CompressionMethod() const { return FCompressionMethod; }
  uint8_t FilterMethod() const { return FFilterMethod; }
  // 0 none, 1 Adam7.
  uint8_t InterlaceMethod() const { return FInterlaceMethod; }
  int32_t PaletteCount() const { return FPaletteCount; }
  // Red, green, blue per entry, PaletteCount() x 3 bytes.
  const std::string& Palette() const { return FPalette; }
  // Flate-compressed samples, no filter bytes, no alpha (see DecodeImageData).
  const std::string& Data() const { return FData; }
  // Flate-compressed alpha samples (AlphaBitDepth() bits, one per pixel) for colour types 4 and 6 and a
  // palette image with transparent entries (see DecodeImageData), empty otherwise.
  const std::string& AlphaData() const { return FAlphaData; }
  // The bits of an AlphaData() sample: the bit depth for colour types 4 and 6, 8 for palette alphas.
  int32_t AlphaBitDepth() const { return FColorType == 3 ? 8 : FBitDepth; }
  // The tRNS chunk's bytes as read; empty without one.
  const std::string& Transparency() const { return FTransparency; }
  // The colour key of a gray (one value) or RGB (three values) image with a tRNS chunk: the sample
  // values, at the image's bit depth, of the one colour that is fully transparent. Empty for other
  // images, and for a chunk too short for the colour type.
  std::vector<uint32_t> ColorKey() const;
  // Components per pixel in Data(): 3 for colour types 2 and 6, else 1.
  int32_t Colors() const { return FColorType == 2 || FColorType == 6 ? 3 : 1; }
  int32_t ResolutionX() const { return FResolutionX; }
  int32_t ResolutionY() const { return FResolutionY; }

 private:
  bool HeaderUsable() const;
  // The Flate-compressed 8-bit alphas of a palette image's rows of indexes (rowBytes each) by the tRNS
  // entries; empty when no entry the palette has is less than opaque.
  std::string PaletteAlpha(const std::string& indexes, size_t rowBytes) const;

  uint32_t FWidth = 0;
  uint32_t FHeight = 0;
  int32_t FBitDepth = 0;
  uint8_t FColorType = 0;
  uint8_t FCompressionMethod = 0;
  uint8_t FFilterMethod = 0;
  uint8_t FInterlaceMethod = 0;
  int32_t FPaletteCount = 0;
  std::string FPalette;
  std::string FTransparency;
  std::string FData;
  std::string FAlphaData;
  int32_t FResolutionX = 96;
  int32_t FResolutionY = 96;
};

class TPNGWriter {
 public:
  // A 24- or 32-bit bitmap is read where it is (it must outlive the writer and stay as it is; the fourth
  // byte of a 32-bit pixel is not written); other formats are copied as 24 bits per pixel. A bitmap
  // handed over (a temporary) is kept by the writer. No alpha but SetAlphaMask's.
  explicit TPNGWriter(const TBitmap& bitmap);
  explicit TPNGWriter(TBitmap&& bitmap);
  TPNGWriter(const TPNGWriter&) = delete;
  TPNGWriter& operator=(const TPNGWriter&) = delete;

  // Dots per inch written in pHYs (as pixels per metre: dpi x 10000 div 254 + 1); 0 until set.
  void SetResolution(int32_t dpi);

  // With a mask, the image gets an alpha channel: the mask's blue byte (of its 24-bit form), or
  // 255 minus it when invert is set, stretched by nearest pixel to the image (pixel (x, y) takes mask
  // row y x (mask height - 1) div (height - 1), likewise the column; an image extent of 1 takes 0).
  // A null or empty mask changes nothing. The result is always 0.
  int32_t SetAlphaMask(const TBitmap* mask, bool invert);

  // Writes the signature, IHDR (8 bits, colour type 6 with alpha, else 2), pHYs, one IDAT of the rows
  // filtered by Sub and compressed as runs (row by row: no copy of the whole image is made) and IEND. False, with
  // nothing written, when there is no image data to write (an empty bitmap, or the rows cannot be built
  // or compressed).
  bool SaveToStream(TStream& stream);
  // SaveToStream into the named file, replaced atomically; false when it could not be written.
  bool SaveToFile(const std::u16string& name);

 private:
  int32_t FResolution = 0;
  TBitmap FCopy;                     // the bitmap handed over, or as 24 bits when it came in another format
  const TBitmap* FBitmap = nullptr;  // the caller's bitmap or FCopy
  bool FHasAlpha = false;
  std::vector<std::vector<uint8_t>> FAlphaRows;
};

}  // namespace kavrel
