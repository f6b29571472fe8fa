// One save of a document as a user's program saves it: the whole process is timed, start-up, loading the
// file and exit included, as qpdf rewriting the same file is beside it.
//
// Usage: bench_save_call full|file|incremental <input> <output>
// The input is loaded (TPDFDocument::LoadFromStream), then
// - full: saved whole into memory (TPDFDocument::SaveToStream: every object written, unparsed objects
//   checked and copied as they stand, the members of object streams written as objects of their own,
//   one cross-reference table, the trailer), and those bytes written to the output;
// - file: saved whole by TPDFDocument::SaveToFile (a temporary file beside the output, flushed to the
//   disk and renamed over it);
// - incremental: 20 pages spread over the document turned (/Rotate 90), then TPDFDocument::SaveIncToStream
//   into memory (the loaded bytes copied, the changed objects written with their table), and those bytes
//   written to the output.
// Exit code 0 on success, 1 when the file could not be loaded, saved or written, 2 for a wrong call.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "platform/pfClasses.h"

using namespace kavrel;

namespace {

bool WriteBytes(const char* path, const std::string& bytes) {
  FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[1] : "";
  if (mode != "full" && mode != "file" && mode != "incremental") {
    std::fprintf(stderr, "usage: %s full|file|incremental <input> <output>\n", argv[0]);
    return 2;
  }
  try {
    TFileStream input(argv[2]);
    TPDFDocument document;
    if (!document.LoadFromStream(input)) return 1;
    if (mode == "file") return document.SaveToFile(argv[3]) ? 0 : 1;
    TMemoryStream out;
    out.Data().reserve(static_cast<size_t>(input.GetSize()) * (mode == "full" ? 2 : 1) + (1 << 20));
    if (mode == "full") {
      if (!document.SaveToStream(out)) return 1;
    } else {
      TPDFPageTree* tree = document.PageTree();
      if (!tree) return 1;
      const int32_t pages = document.PageCount();
      for (int32_t page = 1; page <= pages; page += std::max(1, pages / 20))
        if (TPDFDictionary* p = tree->GetPage(page)) p->SetValue("Rotate", document.Structure().NewNumeric(90));
      if (!document.SaveIncToStream(out)) return 1;
    }
    return WriteBytes(argv[3], out.Data()) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
