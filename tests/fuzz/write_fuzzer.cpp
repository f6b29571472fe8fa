// Writing what was read: a document loaded from the bytes is saved in full and as an update, and the full
// save loads again; inputs whose first byte's low bits are 2 or 3 are a page-range text or an encryption
// fingerprint instead (the texts callers hand to the page and security methods).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFStructure.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    switch (data[0] & 3) {
      case 2:
        TPDFDocument::ParsePageRanges(bytes.substr(1));
        break;
      case 3: {
        TPDFDocument d;
        d.NewDocument();
        if (d.EncryptWithFingerprint(std::string(bytes.substr(1)))) {
          std::string saved;
          d.SaveToString(saved);
        }
        break;
      }
      default: {
        TPDFDocument d;
        if (!d.LoadFromString(std::string(bytes))) return 0;
        std::string full, update;
        d.SaveIncToString(update);
        if (d.SaveToString(full)) {
          TPDFDocument again;
          again.LoadFromString(full);
          again.PageCount();
        }
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
