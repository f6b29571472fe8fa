// The encoding CMap reader of composite fonts. The input is read as CMap text (its usecmap answered by
// the input itself, to a bounded depth) and as a CMap stream whose UseCMap entry names another stream of
// the same text; then its own bytes are read as codes. A code is never longer than four bytes nor than
// what is left, and every byte is read once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/fonts/uPDFEncodingCMap.h"
#include "engine/object/uPDFStructure.h"

using namespace kavrel;

namespace {

void ReadCodes(const TPDFEncodingCMap& cmap, std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    uint32_t code = 0;
    const size_t length = cmap.ReadCode(bytes, at, code);
    if (length < 1 || length > TPDFEncodingCMap::kMaxCodeBytes || length > bytes.size() - at) __builtin_trap();
    (void)cmap.CID(code, length);
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int depth = 0;
  TEncodingCMapResolver resolver;
  resolver = [&](std::string_view) -> std::shared_ptr<const TPDFEncodingCMap> {
    if (depth >= kMaxEncodingCMapDepth) return nullptr;
    ++depth;
    auto parent = ParseEncodingCMap(text, resolver);
    --depth;
    return parent;
  };
  const auto cmap = ParseEncodingCMap(text, resolver);
  if (!cmap || cmap->WMode() < 0 || cmap->WMode() > 1) __builtin_trap();
  ReadCodes(*cmap, text);
  static const std::string kPatterns = std::string("\x00\x01\x7F\x80\x81\x40\xFF\xFF\xFF\xA1\xB0\xA1\x8E", 13);
  ReadCodes(*cmap, kPatterns);

  TPDFStructure s;
  TPDFStream* first = s.NewStream(std::string(text));
  TPDFStream* second = s.NewStream(std::string(text));
  first->SetDictionary(s.NewDictionary());
  second->SetDictionary(s.NewDictionary());
  first->Dictionary()->SetValue("UseCMap", second);
  second->Dictionary()->SetValue("UseCMap", first);
  if (const auto chained = ReadEncodingCMapStream(first, nullptr)) ReadCodes(*chained, text);
  return 0;
}
