// The text of one page as a user's program extracts it: the whole process is timed, start-up and exit
// included, as pdftotext and mutool are beside it.
//
// Usage: bench_text_call <file> <page> <output.txt>
// The page is selected in the page tree and its plain text taken through TPDFPageRendering.GetPageText.
// Exit code 0 on success, 1 when the text could not be taken or written, 2 for a wrong call.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/render/uPDFPageRendering.h"
#include "platform/pfClasses.h"

using namespace kavrel;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <file> <page> <output.txt>\n", argv[0]);
    return 2;
  }
  try {
    TFileStream input(argv[1]);
    TPDFDocument document;
    if (!document.LoadFromStream(input) || !document.PageTree()) return 1;
    document.PageTree()->SelectPage(std::atoi(argv[2]));
    TPDFPageRendering rendering(document);
    std::string text;
    if (!rendering.GetPageText(0, nullptr, text)) return 1;
    FILE* out = std::fopen(argv[3], "wb");
    if (!out) return 1;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
