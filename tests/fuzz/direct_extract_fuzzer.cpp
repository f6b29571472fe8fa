// The direct-access page extraction and merging on a whole file: the page tree rebuilt for a range text,
// the used objects collected and written to memory, then the file merged with itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfSysUtils.h"
#include "tests/fuzz/DirectFuzzSupport.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    fuzz::TDirectFile f(data, size);
    if (!f.Document) return 0;
    TSmartPDFDocument& document = *f.Document;
    static const char* const kRanges[] = {"1", "-2", "2-1,3,3", "1-2147483647", "0,x,--5"};
    document.ExtractPages(kRanges[size % 5]);
    document.GetFormFields();
    document.GetCalculationOrder();
    TMemoryStream out;
    TSmartPDFWriter writer(&out);
    WriteObjectSeries(
        writer, document.UsedObjectCount(),
        [&](int32_t i) {
          const int32_t n = document.GetUsedObject(i);
          return TSmartSeriesItem{n, n, document.WrittenGeneration(n)};
        },
        [&](int32_t n, TPDFStructure& s) { return document.GetObject(n, &s); },
        [&](const TSmartSeriesItem& item, TPDFObject* object) {
          return document.SavedText(item.Source, item.Generation, object);
        },
        nullptr);
  } catch (const Exception&) {
  }
  try {
    TKavrel facade;
    TMemoryStream first(bytes), second(bytes), merged;
    facade.MergeStreams(first, second, merged);
  } catch (const Exception&) {
  }
  return 0;
}
