// The cross-reference reader on a whole file: startxref, the chain of sections and the rebuild.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/object/uPDFStructure.h"
#include "engine/object/uPDFXRef.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    TPDFXRefReader r(text);
    size_t entries = 0, trailers = 0;
    // The handlers hold references to these locals and to the reader, so they are set before
    // ReadSection and serve only within this block.
    r.OnEntry = [&](int32_t, int64_t, int32_t, char) { ++entries; };
    r.OnTrailer = [&](const TPDFDictionary& t) { trailers += t.Count() > 0; };
    r.OnSection = [&](int64_t offset) { r.ReadRange(offset, 16); };
    // The offset goes on unchecked, so ReadSection itself must cope with any value found; an
    // Exception ends the run normally.
    const int64_t start = r.FindStartXRef();
    r.ReadSection(start);
    r.UsesStreamsOnly();
  } catch (const Exception&) {
  }
  return 0;
}
