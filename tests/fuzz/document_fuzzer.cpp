// Whole-document loading from bytes, then the questions every caller asks first.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

// Bytes that fail to load and bytes that raise Exception both count as a normal run; an error of
// any other type escapes to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TPDFDocument d;
    if (!d.LoadFromString(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    d.PageCount();
    d.GetInformation("Title");
    if (TPDFPageTree* tree = d.PageTree()) {
      // The size calls take no page number, so the selection comes first.
      tree->SelectPage(1);
      tree->PageWidth();
      tree->PageHeight();
    }
    // The result is ignored, so outlines are counted even when no form loads.
    d.LoadForm();
    d.OutlineCount();
  } catch (const Exception&) {
  }
  return 0;
}
