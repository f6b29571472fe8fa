// The object parser: one PDF object from arbitrary text, written back out, and the string decoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object/uPDFStructure.h"
#include "engine/object/uPDFSyntaxCheck.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The syntax check of Ghostscript's copies, over the same text.
  std::vector<TSyntaxFrame> frames;
  IsPDFSyntax(text, frames);
  try {
    TPDFStructure s;
    size_t consumed = 0;
    TPDFObject* o = s.ParseObject(text, consumed);
    if (consumed > size) __builtin_trap();
    if (o) {
      std::string out;
      o->WriteTo(out);
      // What was written must parse again.
      TPDFStructure again;
      again.ParseObject(out);
    }
    // The rest of the text, as a second object of the same structure.
    if (consumed < size) s.ParseObject(text.substr(consumed));
  } catch (const Exception&) {
  }
  try {
    TPDFStructure::DecodeLiteralString(text);
    TPDFStructure::DecodeHexString(text);
  } catch (const Exception&) {
  }
  return 0;
}
