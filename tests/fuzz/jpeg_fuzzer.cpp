// The JPEG image class and the viewer decoding over arbitrary bytes: the header, the decoding in both
// sample senses, quantised and scaled output, and the stored-data reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/uPDFJPEG.h"
#include "platform/pfClasses.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const uint8_t mode = size ? data[size - 1] : 0;
  TPDFJPEGImage image;
  image.PixelFormat = mode & 1;
  image.Grayscale = (mode & 2) != 0;
  image.Scale = (mode >> 2) & 3;
  image.Performance = (mode >> 4) & 1;
  image.LoadFromString(bytes);
  // One decoding in either sample sense (each decoding of a large image costs seconds here).
  if (mode & 0x20) image.DecodePDFSamples();
  const TBitmap& bitmap = image.GetBitmap();
  if (static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > kMaxBitmapPixels) __builtin_trap();
  if (!bitmap.Empty() && (bitmap.Width() > 65535 || bitmap.Height() > 65535)) __builtin_trap();
  TBitmap viewer;
  const bool decoded = DecodeJPEGBytes(bytes, viewer);
  if (decoded != !viewer.Empty() || (decoded && viewer.BitsPerPixel() != 24)) __builtin_trap();
  try {
    TMemoryStream stored(bytes);
    TPDFJPEGImage other;
    other.ReadData(stored);
  } catch (const Exception&) {
  }
  return 0;
}
