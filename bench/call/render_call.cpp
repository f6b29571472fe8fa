// One page rendered as a user's program renders it: the whole process is timed, start-up and exit
// included, as pdftoppm and mutool are beside it.
//
// Usage: bench_render_call <file> <page> <dpi> <output> [eps]
// The page goes through TPDFPageRendering into a PNG file, or with "eps" into an EPS file. Exit code 0 on success, 1
// when the page could not be rendered or written, 2 for a wrong call.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/render/uPDFPageRendering.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"

using namespace kavrel;

int main(int argc, char** argv) {
  const bool eps = argc == 6 && std::string(argv[5]) == "eps";
  if (argc != 5 && !eps) {
    std::fprintf(stderr, "usage: %s <file> <page> <dpi> <output> [eps]\n", argv[0]);
    return 2;
  }
  try {
    TFileStream input(argv[1]);
    TPDFDocument document;
    if (!document.LoadFromStream(input)) return 1;
    TPDFPageRendering rendering(document);
    // Written straight into a file beside the output, which takes its place once whole.
    return WriteFileAtomically(argv[4],
                               [&](TStream& output) {
                                 return rendering.RenderPageToStream(
                                     std::strtod(argv[3], nullptr), std::atoi(argv[2]),
                                     eps ? TPDFPageRendering::okEPS : TPDFPageRendering::okPNG, 0, TGDIPlusSettings{},
                                     output, 1, 0);
                               })
               ? 0
               : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
