// The text of one page as a user's program extracts it: the whole process is timed, start-up and exit
// included, as pdftotext and mutool are beside it.
//
// Usage: bench_text_call <file> <page> <output.txt> [mode | dmode]
// The page is selected in the page tree and its text taken through TPDFPageRendering.GetPageText: plain
// text without a mode (or mode 0), else the output of the mode (2 short CSV, 3 CSV of blocks, 4 CSV of
// single words); the CSV modes measure Y from the top of the page as it is shown, as pdftotext -bbox does.
// "d0" to "d4" read the page by direct access instead (TSmartPDFDocument.ExtractPageText in that mode).
// Exit code 0 on success, 1 when the text could not be taken or written, 2 for a wrong call.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFTextFunnel.h"
#include "platform/pfClasses.h"

using namespace kavrel;

namespace {

// The page's text by direct access in the mode; false when the file or the page cannot be read.
bool DirectText(const char* path, int32_t page, int32_t mode, std::string& text) {
  TFileStream input(path);
  TSmartPDFReader reader(&input);
  if (reader.Status != TSmartPDFReader::kReadable) return false;
  TSmartPDFInfo info(&reader);
  if (info.EncryptionState != 0 && !(info.EncryptionState == 1 && info.CheckPassword(""))) return false;
  info.SetPassword("");
  TSmartPDFDocument document(&reader);
  document.Info = &info;
  TPDFIndRef* found = document.FindPage(page);
  if (!found) return false;
  text = document.ExtractPageText(found, mode);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool direct = argc == 5 && argv[4][0] == 'd';
  const int mode = argc == 5 ? std::atoi(argv[4] + (direct ? 1 : 0)) : 0;
  if ((argc != 4 && argc != 5) || mode < 0 || mode > 4) {
    std::fprintf(stderr, "usage: %s <file> <page> <output.txt> [mode 0-4 | d0-d4]\n", argv[0]);
    return 2;
  }
  try {
    std::string text;
    if (direct) {
      if (!DirectText(argv[1], std::atoi(argv[2]), mode, text)) return 1;
    } else {
      TFileStream input(argv[1]);
      TPDFDocument document;
      if (!document.LoadFromStream(input) || !document.PageTree()) return 1;
      document.PageTree()->SelectPage(std::atoi(argv[2]));
      TPDFPageRendering rendering(document);
      TPDFTextFunnel funnel;
      funnel.Origin = 1;
      funnel.WordMode = mode == 4;
      if (!rendering.GetPageText(mode, mode >= 2 ? &funnel : nullptr, text)) return 1;
    }
    FILE* out = std::fopen(argv[3], "wb");
    if (!out) return 1;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
