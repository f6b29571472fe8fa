// The TIFF reader and the fax decoder: the input is a TIFF file. Every page is read and handed to the
// uncompressed and LZW decoders (the first four); the file also goes whole to the fax decoder, and the first page's
// first strip goes to it again inside the fax maker's file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/uPDFTIFF.h"
#include "platform/pfFaxTIFF.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  TPDFTIFF tiff;
  tiff.LoadFromString(file);
  if (!tiff.Valid() && tiff.PageCount() != 0) __builtin_trap();
  size_t stripBytes = 0;
  for (int32_t i = 1; i <= tiff.PageCount(); ++i) {
    TTIFFPage page;
    if (!tiff.GetPage(i, page)) __builtin_trap();
    for (const auto& strip : page.Strips) stripBytes += strip.size();
    // Each decode may fill a white page of up to 16 Mi pixels: a few pages show every path.
    if (i <= 4) {
      tiff.DecodeUncompressedPage(i);
      tiff.DecodeLZWPage(i);
    }
  }
  if (stripBytes > size) __builtin_trap();
  TBitmap bitmap;
  DecodeFaxTIFF(file, bitmap);
  TTIFFPage first;
  if (tiff.GetPage(1, first) && !first.Strips.empty()) {
    TPDFTIFFMaker maker;
    maker.Data = first.Strips[0];
    maker.Columns = static_cast<int32_t>(first.Width % 4096);
    maker.Rows = first.Height % 4096;
    maker.Coding = first.Compression;
    maker.ByteAligned = first.FillOrder == 2;
    maker.BlackIsZero = first.BlackIsZero;
    const std::string wrapped = maker.WriteToString();
    DecodeFaxTIFF(wrapped, bitmap);
    // Rows packed without byte alignment (one-dimensional data without end-of-line codes).
    DecodeFaxTIFF(wrapped, bitmap, true);
  }
  return 0;
}
