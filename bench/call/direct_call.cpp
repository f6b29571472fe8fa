// One run of the direct-access benchmark's questions (page count, Title and Producer of a file) as a
// program that a user starts: the whole process is timed, start-up and exit included, as the peer
// programs it is compared with are.
//
// Usage: bench_direct_call direct|loader <file> <pages> <title> <producer>
// "direct" reads through TSmartPDFReader and TSmartPDFInfo, "loader" through TPDFDocument. The exit code
// is 0 when the answers are the ones given, 1 when they differ, 2 for a wrong call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFDocument.h"
#include "platform/pfClasses.h"

using namespace kavrel;

int main(int argc, char** argv) {
  if (argc != 6 || (std::strcmp(argv[1], "direct") != 0 && std::strcmp(argv[1], "loader") != 0)) {
    std::fprintf(stderr, "usage: %s direct|loader <file> <pages> <title> <producer>\n", argv[0]);
    return 2;
  }
  const long pages = std::strtol(argv[3], nullptr, 10);
  int32_t count = -1;
  std::string title, producer;
  try {
    TFileStream stream(argv[2]);
    if (std::strcmp(argv[1], "direct") == 0) {
      TSmartPDFReader reader(&stream);
      if (reader.Status != TSmartPDFReader::kReadable) return 1;
      TSmartPDFInfo info(&reader);
      count = info.PageCount;
      title = info.GetInfoValue("Title");
      producer = info.GetInfoValue("Producer");
    } else {
      TPDFDocument document;
      if (!document.LoadFromStream(stream)) return 1;
      count = document.PageCount();
      title = document.GetInformation("Title");
      producer = document.GetInformation("Producer");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("%d\n%s\n%s\n", count, title.c_str(), producer.c_str());
  return count == pages && title == argv[4] && producer == argv[5] ? 0 : 1;
}
