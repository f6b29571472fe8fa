// The GIF decoder: the input is a GIF file; it is loaded and every block drawn onto the screen bitmap
// with the alpha bitmap.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/uPDFGIF.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  TPDFGIFDecoder d;
  d.LoadFromStream(stream);
  if (!d.Valid() && (d.BlockCount() != 0 || d.ScreenWidth() != 0)) __builtin_trap();
  TBitmap bitmap, alpha;
  d.Draw(bitmap, &alpha);
  if (bitmap.Width() != d.ScreenWidth() && !bitmap.Empty()) __builtin_trap();
  if (alpha.Width() != bitmap.Width() || alpha.Height() != bitmap.Height()) __builtin_trap();
  return 0;
}
