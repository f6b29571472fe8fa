// TIFF files: a reader of every page's description and strips that decodes uncompressed and LZW pages
// into a bitmap, and a maker of a minimal one-page TIFF file around CCITT fax data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"

namespace kavrel {

// Compression codes of TTIFFPage and TPDFTIFFMaker (TIFF Compression tag values in brackets).
enum : uint8_t {
  tcUnknown = 0,    // any other value, or no Compression tag
  tcCCITT6 = 1,     // CCITT T.6 (4)
  tcNone = 2,       // no compression (1)
  tcLZW = 3,        // LZW (5)
  tcCCITT4 = 4,     // CCITT T.4, one-dimensional (3; 2 for byte-aligned rows in the maker)
  tcCCITT4_2D = 5,  // CCITT T.4, two-dimensional (3 with T4Options bit 0)
  tcPackBits = 6    // PackBits (32773)
};

// One page (IFD) of a TIFF file.
struct TTIFFPage {
  uint32_t Width = 0, Height = 0;
  uint8_t Compression = 0;  // tc... code
  uint8_t Photometric = 0;  // low byte of PhotometricInterpretation
  // Dots per inch (centimetre units converted, rounded half to even); 0 when the file gives none.
  uint32_t ResolutionX = 0, ResolutionY = 0;
  // 0 when absent; 0 in the file, or a value above the height, becomes the height.
  int32_t RowsPerStrip = 0;
  bool BlackIsZero = false;  // PhotometricInterpretation 1
  bool BigEndian = false;    // the file's byte order ("MM"), that of its 16-bit samples too
  // The first BitsPerSample value (8 when absent); values above 32 become 0; a PackBits page with 0 gets 1.
  int32_t BitsPerSample = 8, SamplesPerPixel = 1, Predictor = 1, FillOrder = 0;
  // The first ExtraSamples (338) value: 0 unspecified, 1 associated (premultiplied) alpha, 2 unassociated
  // alpha; -1 when the tag is absent.
  int32_t ExtraSample = -1;
  // The bytes of every strip, in order; empty when the offset and byte count arrays disagree. A strip
  // that reaches past the data keeps the bytes inside it.
  std::vector<std::string> Strips;
};

// How the decoders read a page's pixels: Samples per pixel of SampleBytes each (in the file's byte
// order), of which the first Out (1 gray or palette, 3 RGB, 4 RGB with alpha or CMYK) make the
// bitmap's pixel.
struct TTIFFLayout {
  int32_t Samples = 1, SampleBytes = 1, Out = 1;
  bool BigEndian = false;
  // The sample that is the pixel's alpha (the first extra sample after the colour samples); -1 for none.
  int32_t Alpha = -1;
};

// Reads all pages of a TIFF file. Every read is bounds-checked: the IFD chain ends at a loop, at an
// offset outside the data and after 65535 pages; entries and arrays are read only as far as the data
// holds them; all pages' strips together copy at most as many bytes as the file has (strips beyond
// that stay empty), so overlapping strips cannot multiply the file.
class TPDFTIFF {
 public:
  TPDFTIFF() = default;

  // Reads the whole stream from its start.
  void LoadFromStream(TStream& stream);
  // Replaces everything read before.
  void LoadFromString(const std::string& data);

  // The header was "II" or "MM" with 42.
  bool Valid() const { return FValid; }
  uint16_t PageCount() const { return FPageCount; }
  // Copies page number (1-based) into page; false, page untouched, outside 1..PageCount().
  bool GetPage(int32_t number, TTIFFPage& page) const;

  // Decode the page's strips into Bitmap(): 1 bit (palette from the photometric sense: WhiteIsZero
  // gives {white, black}, else {black, white}), 8 bits gray (gray palette), 24 bits (blue, green,
  // red) or 32 bits (blue, green, red, alpha; separated (CMYK) pixels stored reversed: K, Y, M, C).
  // Short strips read as white. A page outside the range, a size beyond kMaxBitmapPixels, one larger
  // than max(16 Mi, 64 x its stored strip bytes) pixels or whose samples take more than four times
  // that in bytes, or a layout the decoder does not know leaves an empty bitmap.
  // Layouts: 8-bit samples, 1, 3 or 4 per pixel as they are; 8- or 16-bit samples (16 by their high
  // byte) of gray (Photometric 0, 1), RGB (2) or CMYK (5) followed by extra samples (at most 16 in
  // all): the colour samples, and the first extra sample of RGB as alpha; uncompressed 1-bit gray.
  // Either decoder also gives the page's alpha in Alpha() when a colour page (gray, RGB or CMYK) has an
  // extra sample after its colour samples, whatever ExtraSamples calls it (as other readers take it).
  void DecodeUncompressedPage(int32_t number);
  // LZW pages of those layouts but 1-bit; predictor 1 or 2 (others leave an empty bitmap).
  void DecodeLZWPage(int32_t number);

  TBitmap& Bitmap() { return FBitmap; }
  // The alpha of the last decoded page, one byte a pixel, rows top first (16-bit samples by their high
  // byte), as the file stores it (premultiplied colours stay so: AlphaAssociated); empty when the page
  // has no alpha sample.
  const std::string& Alpha() const { return FAlpha; }
  // ExtraSamples said the alpha is associated: the colour samples are premultiplied by it.
  bool AlphaAssociated() const { return FAlphaAssociated; }

 private:
  bool PreparePage(int32_t number, int32_t& bits, size_t& rowBytes, int32_t& rowsPerStrip, TTIFFLayout& layout);

  bool FValid = false;
  uint16_t FPageCount = 0;
  std::vector<TTIFFPage> FPages;
  TBitmap FBitmap;
  std::string FAlpha;
  bool FAlphaAssociated = false;
};

// True when CCITT coded data opens with an end-of-line code: eleven zero bits or more (no run code of
// one-dimensional T.4 starts with more than seven).
bool FaxDataStartsWithEOL(const std::string& data);

// Builds a one-page little-endian TIFF file around CCITT (or other) coded data: the data at offset 128
// as one strip, the resolution rationals after it and the IFD last. Entries: width, length,
// BitsPerSample 1, Compression (tcCCITT6 -> 4, tcLZW -> 5, tcCCITT4 -> 2 when the data does not open
// with an end-of-line code (Compression 2 rows have none; rows not byte-aligned are decoded with
// DecodeFaxTIFF's packedRows), else 3,
// tcCCITT4_2D -> 3; none for other codes), Photometric (1 when BlackIsZero, else 0), FillOrder 1, the
// strip, SamplesPerPixel 1, RowsPerStrip = Rows, the resolutions, T4Options (4 for tcCCITT4, 5 for
// tcCCITT4_2D), T6Options 0 (tcCCITT6), ResolutionUnit inch.
class TPDFTIFFMaker {
 public:
  std::string Data;
  int32_t Columns = 0;
  uint32_t Rows = 0;
  uint8_t Coding = 0;
  bool ByteAligned = false;
  bool BlackIsZero = false;
  int32_t ResolutionX = 96, ResolutionY = 96;

  // Appends the complete file at the stream's position (an empty stream is expected). Data longer
  // than 4 GiB - 1 KiB cannot be described by the file's 32-bit offsets: nothing is written.
  void WriteToStream(TMemoryStream& stream);
  // The complete file; empty for data too long.
  std::string WriteToString();
};

}  // namespace kavrel
