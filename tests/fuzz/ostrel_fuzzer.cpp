// Every export of Ostrel, each called through a file that holds the fuzz input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/ostrel/Ostrel.h"
#include "tests/fuzz/FuzzSupport.h"

// Stores the input once and runs counts, flags and text queries on that single path, folding what
// they return into one running sum. The sum has no meaning of its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = kavrel::fuzz::WriteTempPdf(data, size).c_str();
  // Volatile accesses must be kept, so the additions below cannot be optimised away.
  volatile size_t sink = 0;
  // Unsigned addition wraps: an integer result of -1 takes a sum of 5 to 4.
  sink = sink + static_cast<size_t>(GetPDFPageCount(path));
  sink = sink + static_cast<size_t>(GetPDFImageCount(path));
  sink = sink + static_cast<size_t>(GetPDFbmCount(path));
  sink = sink + static_cast<size_t>(GetPDFffCount(path));
  sink = sink + static_cast<size_t>(GetPDFfwView(path));
  sink = sink + static_cast<size_t>(GetPDFImages(path));
  sink = sink + std::string(GetPDFDocid(path)).size();
  sink = sink + std::string(GetPDFwwwlinks(path)).size();
  sink = sink + std::string(GetPDFCompression(path)).size();
  sink = sink + static_cast<size_t>(GetPDFjs(path));
  sink = sink + static_cast<size_t>(GetPDFrdf(path));
  (void)sink;
  return 0;
}
