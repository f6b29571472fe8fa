#include "tests/support/GhostscriptSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "engine/render/uPDFGhostScript.h"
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
  static void* const pinned = dlopen(kDefaultGhostscriptLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  (void)pinned;
}

std::string CapturedStreams(const std::function<void()>& call) {
  TTempDir dir;
  const std::string captured = dir.File("streams.txt");
  const int sink = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (sink < 0) return "(no capture file)";
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(sink, 1);
  ::dup2(sink, 2);
  call();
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
