// JPEG 2000 decoding (codestreams and JP2 files) over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pfBitmap.h"
#include "platform/pfJPEG2000.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TJPEG2000Image image;
  // Odd sizes keep the coded values of narrow components (as palette indexes are read).
  if (DecodeJPEG2000(std::string_view(reinterpret_cast<const char*>(data), size), image, size % 2 == 1)) {
    if (image.Width <= 0 || image.Height <= 0 || image.Components <= 0 || image.Components > kMaxJPEG2000Components)
      __builtin_trap();
    if (static_cast<int64_t>(image.Width) * image.Height > kMaxBitmapPixels) __builtin_trap();
    if (image.Samples.size() != static_cast<size_t>(image.Width) * image.Height * image.Components) __builtin_trap();
    if (image.ColorSpace < 0 || image.ColorSpace == 3 || image.ColorSpace > 4) __builtin_trap();
  } else if (image.Width != 0 || !image.Samples.empty()) {
    __builtin_trap();
  }
  return 0;
}
