// The portable any-map reader: any bytes either give false or a bitmap within the pixel cap that needs
// no more bytes than the data held.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pfBitmap.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  TBitmap b;
  if (!b.LoadFromPNM(file)) {
    if (!b.Empty()) __builtin_trap();
    return 0;
  }
  if (b.Empty() || static_cast<int64_t>(b.Width()) * b.Height() > kMaxBitmapPixels) __builtin_trap();
  const int32_t bits = b.BitsPerPixel();
  if (bits != 1 && bits != 8 && bits != 24) __builtin_trap();
  // A raw bitmap row is a bit a pixel; every other sample takes at least a byte.
  const uint64_t least = bits == 1 ? static_cast<uint64_t>(b.Width() + 7) / 8 * b.Height()
                                   : static_cast<uint64_t>(b.Width()) * b.Height() * (bits / 8);
  if (least > size) __builtin_trap();
  return 0;
}
