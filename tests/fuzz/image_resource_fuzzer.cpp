// Image files placed as image resources: the kind test, the JPEG header walk, metafile headers and every
// file kind's XObject. The first byte picks the page or frame, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/images/uPDFImage.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  TPDFStructure structure;
  std::vector<TPDFObject*> objects;
  structure.OnAddIndirect = [&](TPDFObject*, int32_t& number, int32_t& generation, TPDFObject* object) {
    objects.push_back(object);
    number = static_cast<int32_t>(objects.size());
    generation = 0;
  };
  TMemoryStream stream(file);
  const TJPEGInfo info = ReadJPEGInfo(stream);
  if (info.Width < 0 || info.Height < 0 || info.Width > 65535 || info.Height > 65535) __builtin_trap();
  if (CountImagePages(stream) < 0) __builtin_trap();
  TPDFImage image(structure, "cKVLIm00000000");
  image.KeepData = (data[0] & 0x80) != 0;
  image.Compression = (data[0] >> 6) & 1;
  try {
    const int32_t result = image.LoadFromStream(stream, data[0] % 4);
    if (result == 1 && (!image.ImageReference || !image.ImageDict)) __builtin_trap();
    if (result == 0 && image.ImageReference) __builtin_trap();
    if (result == 1) {
      image.Reverse(false);
      image.Reverse(false);
      image.SetAsMask(1);
      image.GetMaskKind();
    }
  } catch (const Exception&) {
  }
  return 0;
}
