// The direct-access document on a whole file: find every page, read sizes and rotation, resolve the
// inherited boxes, move, hide and add pages, set information entries, then write the update and a
// complete file to memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/direct/uPDFSmartAccess.h"
#include "tests/fuzz/DirectFuzzSupport.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    fuzz::TDirectFile f(data, size);
    if (!f.Document) return 0;
    TSmartPDFDocument& document = *f.Document;
    // Pages are asked up to a small bound: a claimed count is no reason to walk further.
    const int32_t count = std::min(document.GetPageCount(), 64);
    TPDFIndRef* first = nullptr;
    TPDFIndRef* last = nullptr;
    for (int32_t n = 1; n <= count + 1; ++n) {
      TPDFIndRef* page = document.FindPage(n);
      if (!page) continue;
      if (!first) first = page;
      last = page;
      document.GetPageWidth(page);
      document.GetPageHeight(page);
      document.GetPageRotation(page);
      document.IsPage(page);
    }
    document.FindPageByNumber(2);
    document.GetInformation("Title");
    document.ResolveInheritedPageBoxes();
    if (first && last) {
      document.MovePage(last, first, size % 2 == 0);
      document.SetPageSize(first, 100, 200);
      document.SetPageRotation(last, 90);
      document.HidePage(first);
    }
    document.NewPages(2);
    document.SetInformation("Title", "fuzz");
    fuzz::WriteUpdateAndCompleteFile(f);
  } catch (const Exception&) {
  }
  return 0;
}
