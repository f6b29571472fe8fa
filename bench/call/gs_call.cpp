// One Ghostscript method of the facade called as a user's program calls it: the whole process is timed,
// start-up, the library check and exit included, as the gs program is beside it.
//
// Usage: bench_gs_call <png|jpeg|pdfa|linearize> <input.pdf> <output> [page dpi]
// GhostScriptInit with the default library, then GhostScriptGetPagePreview (png: device 1, jpeg: device
// 0), GhostScriptGetPDFA or GhostScriptGetLinearized. Exit code 0 on success, 1 when the method answered
// 0, 2 for a wrong call.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/facade/uKavrel.h"

using namespace kavrel;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s <png|jpeg|pdfa|linearize> <input.pdf> <output> [page dpi]\n", argv[0]);
    return 2;
  }
  try {
    const std::string kind = argv[1], input = argv[2], output = argv[3];
    const int32_t page = argc == 6 ? std::atoi(argv[4]) : 1, dpi = argc == 6 ? std::atoi(argv[5]) : 150;
    TKavrel kavrel;
    if (!kavrel.GhostScriptInit("")) return 1;
    int32_t done = 0;
    if (kind == "png" || kind == "jpeg")
      done = kavrel.GhostScriptGetPagePreview(input, output, "", page, dpi, kind == "png" ? 1 : 0);
    else if (kind == "pdfa")
      done = kavrel.GhostScriptGetPDFA(input, output);
    else if (kind == "linearize")
      done = kavrel.GhostScriptGetLinearized(input, output);
    else
      return 2;
    return done == 1 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
