// Every export of Wendak, each called through a file that holds the fuzz input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/wendak/Wendak.h"
#include "tests/fuzz/FuzzSupport.h"

// Writes the input to a temporary file once and passes its path to eleven calls in turn, checking
// no result. The path is a bare pointer into the string behind WriteTempPdf, so that string must
// outlive the first statement and stay unchanged until the last call. The volatile sum keeps each
// result used.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = kavrel::fuzz::WriteTempPdf(data, size).c_str();
  volatile size_t sink = 0;
  sink = sink + static_cast<size_t>(GetPDFPrintA(path));
  sink = sink + static_cast<size_t>(GetPDFCopyA(path));
  sink = sink + static_cast<size_t>(GetPDFChangeA(path));
  sink = sink + static_cast<size_t>(GetPDFCommentA(path));
  sink = sink + static_cast<size_t>(GetPDFFFieldA(path));
  sink = sink + static_cast<size_t>(GetPDFContentA(path));
  sink = sink + static_cast<size_t>(GetPDFDocAssemblyA(path));
  sink = sink + static_cast<size_t>(GetPDFUPassw(path));
  sink = sink + static_cast<size_t>(GetPDFMPassw(path));
  sink = sink + static_cast<size_t>(GetPDFSecMethod(path));
  sink = sink + static_cast<size_t>(GetPDFEncLevel(path));
  (void)sink;
  return 0;
}
