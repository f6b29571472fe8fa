// Every export of Pallow, each called through a file that holds the fuzz input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/pallow/Pallow.h"
#include "tests/fuzz/FuzzSupport.h"

// Queries page and layout properties of one stored copy of the input, one after another, with no
// early exit on a result. Returned values are used but not judged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = kavrel::fuzz::WriteTempPdf(data, size).c_str();
  volatile size_t sink = 0;
  sink = sink + static_cast<size_t>(GetPDFPageWidth(path));
  sink = sink + static_cast<size_t>(GetPDFPageHeight(path));
  sink = sink + static_cast<size_t>(GetPDFFormat(path));
  sink = sink + static_cast<size_t>(GetPDFColourStyle(path));
  sink = sink + static_cast<size_t>(GetPDFLayerCount(path));
  sink = sink + static_cast<size_t>(GetPDFPageLayout(path));
  sink = sink + static_cast<size_t>(GetPDFPageMode(path));
  // Text has no number to cast, so its length joins the sum, after the copy has read every
  // character.
  sink = sink + std::string(GetPDFeFonts(path)).size();
  (void)sink;
  return 0;
}
