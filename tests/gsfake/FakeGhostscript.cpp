// A stand-in for Ghostscript's library with its six functions: a run writes the bytes of the file that
// $KAVREL_FAKE_GS_OUTPUT names to the run's -sOutputFile (its "%%" read as "%") and answers success, so
// that the checks of what Ghostscript wrote are judged on files Ghostscript cannot be made to write.
// With $KAVREL_FAKE_GS_RUN a run instead behaves as a runaway that only one watch of the bridge can end:
// "sleep" idles (no CPU time) and "allocate" touches fresh pages up to kAllocationCap; either then idles
// for kIdleSeconds and answers success, so that a run no watch ended is seen as finished.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {
int instanceMark = 0;
constexpr int kIdleSeconds = 10;
constexpr size_t kAllocationCap = size_t{1} << 30;
constexpr size_t kAllocationStep = size_t{8} << 20;

void Idle(int seconds) {
  timespec left = {seconds, 0};
  while (nanosleep(&left, &left) != 0) {
  }
}

// Pages mapped and written, outside any allocator (a sanitizer's would end the process at a failure);
// a mapping the address-space limit refuses stops the growth.
void Allocate() {
  for (size_t total = 0; total < kAllocationCap; total += kAllocationStep) {
    void* block = mmap(nullptr, kAllocationStep, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) break;
    std::memset(block, 0x5A, kAllocationStep);
  }
}

std::string Undoubled(const char* name) {
  std::string text;
  for (const char* c = name; *c; ++c) {
    text += *c;
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  return text;
}

bool CopyFile(const char* from, const std::string& to) {
  FILE* in = std::fopen(from, "rb");
  if (!in) return false;
  FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char buffer[4096];
  size_t length = 0;
  bool written = true;
  while ((length = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    written = written && std::fwrite(buffer, 1, length, out) == length;
  std::fclose(in);
  return std::fclose(out) == 0 && written;
}
}  // namespace

extern "C" {

struct gsapi_revision_t;
int gsapi_revision(gsapi_revision_t*, int) {
  return 0;
}
int gsapi_new_instance(void** instance, void*) {
  *instance = &instanceMark;
  return 0;
}
void gsapi_delete_instance(void*) {}
// The published signatures exactly (the bridge calls through pointers of these types).
using TStdin = int (*)(void*, char*, int);
using TOutput = int (*)(void*, const char*, int);
int gsapi_set_stdio(void*, TStdin, TOutput, TOutput) {
  return 0;
}
int gsapi_exit(void*) {
  return 0;
}
int gsapi_init_with_args(void*, int argc, char** argv) {
  if (const char* run = std::getenv("KAVREL_FAKE_GS_RUN")) {
    if (std::strcmp(run, "allocate") == 0) Allocate();
    Idle(kIdleSeconds);
    return 0;
  }
  const char* source = std::getenv("KAVREL_FAKE_GS_OUTPUT");
  constexpr const char kOutput[] = "-sOutputFile=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], kOutput, sizeof kOutput - 1) == 0)
      return source && CopyFile(source, Undoubled(argv[i] + sizeof kOutput - 1)) ? 0 : -1;
  return -1;
}

}  // extern "C"
