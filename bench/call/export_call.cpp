// One call of one export, as a program that uses a library makes it: loads the library, calls the
// function on the path and prints the answer. The export benchmark runs it as a child process, so that
// the time and the peak memory it measures are those a user sees.
//
// Usage: bench_export_call <library.so> <function> int|text <path>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <library.so> <function> int|text <path>\n", argv[0]);
    return 2;
  }
  void* library = ::dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  void* function = ::dlsym(library, argv[2]);
  if (!function) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  if (std::strcmp(argv[3], "text") == 0) {
    const char* answer = reinterpret_cast<const char* (*)(const char*)>(function)(argv[4]);
    std::printf("%s\n", answer ? answer : "(null)");
  } else {
    std::printf("%d\n", reinterpret_cast<int (*)(const char*)>(function)(argv[4]));
  }
  return 0;
}
