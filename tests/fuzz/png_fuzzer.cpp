// The PNG reader: the input is a PNG file; its chunks are read and its image data inflated, unfiltered
// (Adam7 put together) and compressed again. The decoded samples must hold no more rows than the
// header gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/uPDFPNG.h"
#include "engine/object/uPDFFlate.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  TPNGReader r;
  r.ReadFromStream(stream);
  if (r.PaletteCount() < 0 || r.PaletteCount() > 256) __builtin_trap();
  if (r.Palette().size() != static_cast<size_t>(r.PaletteCount()) * 3) __builtin_trap();
  if (r.Width() == 0 && !r.Data().empty()) __builtin_trap();
  if (!r.Data().empty()) {
    const std::string samples = FlateDecodeString(r.Data());
    const uint64_t row = (static_cast<uint64_t>(r.Width()) * r.Colors() * r.BitDepth() + 7) / 8;
    if (samples.size() % row != 0 || samples.size() / row > r.Height()) __builtin_trap();
  }
  r.GetIndexedSpace();
  return 0;
}
