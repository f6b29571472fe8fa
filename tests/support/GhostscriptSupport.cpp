/*
 * Supports tests that run Ghostscript's library inside the test process: it probes for the
 * library, pins it in memory, redirects the temporary path and the standard streams, and builds
 * two files that are hard to process. The environment and file descriptors 1 and 2 belong to the
 * whole process, so other threads see these changes too.
 */
#include "tests/support/GhostscriptSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/object/uPDFFlate.h"
#include "engine/render/uPDFGhostScript.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

// The leak suppressions of the test executable (LeakSanitizer reads them at exit): only allocations made
// inside Ghostscript's library and the colour-management library it brings (lcms2, which nothing else in
// the tests loads), which Ghostscript 10.0 does not free when an instance is deleted (its ICC profiles).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgs.so.10\nleak:liblcms2.so.2\n";
}

namespace kavrel::test {

bool GhostscriptInstalled() {
  void* handle = dlopen(kDefaultGhostscriptLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

void PinGhostscriptLibrary() {
  // The static makes the load happen once, however often tests call this; a missing library leaves
  // it null without an error.
  static void* const pinned = dlopen(kDefaultGhostscriptLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  (void)pinned;
}

TTemporaryPathIn::TTemporaryPathIn(const std::string& folder) {
  if (const char* old = std::getenv("TMPDIR")) {
    FHadOld = true;
    FOld = old;
  }
  ::setenv("TMPDIR", folder.c_str(), 1);
}

TTemporaryPathIn::~TTemporaryPathIn() {
  // A variable that was unset is removed again, which differs from setting it to an empty text.
  if (FHadOld)
    ::setenv("TMPDIR", FOld.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

std::string DeepPageTreePdf() {
  constexpr int kDepth = 50000;
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // Nodes 2 to 50001 each have the next number as their only kid, and the last one leads to the
  // page, 50002.
  for (int i = 0; i < kDepth; ++i) {
    const int number = 2 + i;
    b.Add(number, "<< /Type /Pages /Count 1 /Kids [" + std::to_string(number + 1) + " 0 R]" +
                      (i ? " /Parent " + std::to_string(number - 1) + " 0 R" : std::string()) + " >>");
  }
  const int page = 2 + kDepth;
  b.Add(page, "<< /Type /Page /Parent " + std::to_string(page - 1) + " 0 R /MediaBox [0 0 200 200] >>");
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

std::string MillionSavesPdf() {
  std::string content;
  content.reserve(2000000);
  for (int i = 0; i < 1000000; ++i) content += "q\n";
  const std::string deflated = FlateEncodeString(content);
  return OnePageDocument("/MediaBox [0 0 200 200] /Contents 4 0 R", "",
                         {{4, "<< /Length " + std::to_string(deflated.size()) + " /Filter /FlateDecode >>\nstream\n" +
                                  deflated + "\nendstream"}});
}

std::string CapturedStreams(const std::function<void()>& call) {
  TTempDir dir;
  const std::string captured = dir.File("streams.txt");
  const int sink = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (sink < 0) return "(no capture file)";
  // Text buffered before the call must reach the real streams first, or it would land in the
  // capture.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(sink, 1);
  ::dup2(sink, 2);
  call();
  // Flushed while 1 and 2 still lead to the file; later the call's buffered output would go to the
  // real streams.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(sink);
  return ReadFileBytes(captured);
}

}  // namespace kavrel::test
