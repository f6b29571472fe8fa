// Every export of Merrin, each called through a file that holds the fuzz input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/merrin/Merrin.h"
#include "tests/fuzz/FuzzSupport.h"

// Puts the input in one file, even when it is empty, and hands the same path to each getter in
// turn. No result is compared with anything, so only a crash or a sanitizer report counts as a
// finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = kavrel::fuzz::WriteTempPdf(data, size).c_str();
  volatile size_t sink = 0;
  // Building a string reads the returned text through to its end.
  sink = sink + std::string(GetPDFTitle(path)).size();
  sink = sink + std::string(GetPDFSubject(path)).size();
  sink = sink + std::string(GetPDFAuthor(path)).size();
  sink = sink + std::string(GetPDFCreator(path)).size();
  sink = sink + std::string(GetPDFCreatedWith(path)).size();
  sink = sink + std::string(GetPDFKeywords(path)).size();
  sink = sink + std::string(GetPDFVersion(path)).size();
  sink = sink + std::string(GetPDFCreDateTime(path)).size();
  sink = sink + std::string(GetPDFModDateTime(path)).size();
  (void)sink;
  return 0;
}
