// Image files read into bitmaps for drawing: every kind a document places, and PNM. The input is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/uPDFImageFile.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  TBitmap bitmap;
  if (ReadImageFile(file, bitmap) && (bitmap.BitsPerPixel() != 32 || bitmap.Empty())) __builtin_trap();
  return 0;
}
