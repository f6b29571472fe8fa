// A stand-in for Ghostscript's library with its six functions: a run writes the bytes of the file that
// $KAVREL_FAKE_GS_OUTPUT names to the run's -sOutputFile (its "%%" read as "%") and answers success, so
// that the checks of what Ghostscript wrote are judged on files Ghostscript cannot be made to write.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int instanceMark = 0;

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
  const char* source = std::getenv("KAVREL_FAKE_GS_OUTPUT");
  constexpr const char kOutput[] = "-sOutputFile=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], kOutput, sizeof kOutput - 1) == 0)
      return source && CopyFile(source, Undoubled(argv[i] + sizeof kOutput - 1)) ? 0 : -1;
  return -1;
}

}  // extern "C"
