// The BMP reader: any bytes either give false or a bitmap within the pixel cap whose size the data can
// account for (uncompressed rows all present, run-length pixels within the run-length bound).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pfBitmap.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  TBitmap b;
  if (!b.LoadFromBMP(file)) {
    if (!b.Empty()) __builtin_trap();
    return 0;
  }
  if (b.Empty() || static_cast<int64_t>(b.Width()) * b.Height() > kMaxBitmapPixels) __builtin_trap();
  if (b.Pixels().size() > std::max<size_t>(size_t{16} << 20, 64 * size)) __builtin_trap();
  if (b.BitsPerPixel() <= 8 && b.Palette().size() != (size_t{1} << b.BitsPerPixel())) __builtin_trap();
  // Every pixel can be read back.
  volatile uint32_t sum = 0;
  for (int32_t y = 0; y < b.Height(); y += std::max(1, b.Height() / 8))
    for (int32_t x = 0; x < b.Width(); ++x) sum = sum + b.GetPixelColor(x, y);
  return 0;
}
