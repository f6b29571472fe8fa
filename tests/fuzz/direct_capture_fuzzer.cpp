// Captured pages of the direct-access document on a whole file: capture the first pages (with either
// box), draw them onto the remaining pages, clear a page's content, then write the update and a
// complete file to memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "tests/fuzz/DirectFuzzSupport.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    fuzz::TDirectFile f(data, size);
    if (!f.Document) return 0;
    TSmartPDFDocument& document = *f.Document;
    // Pages are asked up to a small bound: a claimed count is no reason to walk further.
    const int32_t count = std::min(document.GetPageCount(), 16);
    std::vector<TPDFIndRef*> pages;
    for (int32_t n = 1; n <= count; ++n)
      if (TPDFIndRef* page = document.FindPage(n)) pages.push_back(page);
    std::vector<TPDFIndRef*> forms;
    for (size_t i = 0; i < pages.size() && i < 2; ++i)
      if (TPDFIndRef* form = document.CapturePage(pages[i], static_cast<int32_t>((size + i) % 2)))
        forms.push_back(form);
    for (size_t i = 2; i < pages.size(); ++i) {
      for (TPDFIndRef* form : forms) {
        document.GetFormBBox(form);
        document.DrawCapturedPage(pages[i], form, 10, 20, 100, 50);
        document.RegisterCapturedPage(form, pages[i]);
      }
    }
    // References the file names: a form of the file drawn, and object 1 drawn and cleared.
    TPDFIndRef* any = document.Structure->NewIndRef(static_cast<int32_t>(size % 8) + 1, 0);
    if (!pages.empty()) document.DrawCapturedPage(pages.back(), any, 0, 0, 10, 10);
    document.ClearPageContents(any);
    fuzz::WriteUpdateAndCompleteFile(f);
  } catch (const Exception&) {
  }
  return 0;
}
