#include "platform/pfLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace kavrel {

namespace {

// The folder of TLibrarySearchFolder; empty when none is set.
std::string& SearchFolder() {
  static std::string folder;
  return folder;
}

// The system's reason for the last failed dlopen, or a plain one.
std::string SystemLoadFailure() {
  const char* reason = dlerror();
  return reason ? std::string(reason) : std::string("the system cannot load it");
}

}  // namespace

ELibraryUnavailable::ELibraryUnavailable(std::string library, const std::string& reason)
    : Exception("The library " + library + " cannot be loaded: " + reason), FLibrary(std::move(library)) {}

TLibrarySearchFolder::TLibrarySearchFolder(std::string folder) : FPrevious(std::move(SearchFolder())) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  SearchFolder() = std::move(folder);
}

TLibrarySearchFolder::~TLibrarySearchFolder() {
  SearchFolder() = std::move(FPrevious);
}

std::string LibraryInSearchFolder(const char* fileName) {
  const std::string& folder = SearchFolder();
  if (folder.empty() || fileName == nullptr || fileName[0] == '\0' || std::strchr(fileName, '/') != nullptr) return {};
  const std::string path = folder + fileName;
  return access(path.c_str(), F_OK) == 0 ? path : std::string();
}

bool TDynamicLibrary::Load(const std::string& fileName) {
  Unload();
  FFailure.clear();
  if (fileName.empty() || fileName.find('\0') != std::string::npos) {
    FFailure = "no file name";
    return false;
  }
  FHandle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) FFailure = SystemLoadFailure();
  return FHandle != nullptr;
}

void TDynamicLibrary::Unload() {
  if (FHandle) dlclose(FHandle);
  FHandle = nullptr;
}

void* TDynamicLibrary::Symbol(const char* name) const {
  return FHandle ? dlsym(FHandle, name) : nullptr;
}

void* SharedLibraryHandle(const char* fileName) {
  // Never closed: the functions taken from it stay valid for the life of the process. A second open of
  // the same library gives the same handle.
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* SharedLibrarySymbol(void* handle, const char* name) {
  return handle ? dlsym(handle, name) : nullptr;
}

// Weak: the definition of a program that links a library in takes its place (see the header).
__attribute__((weak)) const TLinkedFunction* LinkedLibraryFunctions(const char* fileName, size_t& count) {
  count = 0;
  return nullptr;
}

TLibraryFunctions OpenLibraryFunctions(const char* fileName, std::string& failure, bool searchFolder) {
  TLibraryFunctions library;
  failure.clear();
  const std::string redirected = searchFolder ? LibraryInSearchFolder(fileName) : std::string();
  if (redirected.empty()) library.Linked = LinkedLibraryFunctions(fileName, library.LinkedCount);
  if (!library.Linked) {
    library.Handle = SharedLibraryHandle(redirected.empty() ? fileName : redirected.c_str());
    if (!library.Handle) failure = SystemLoadFailure();
  }
  return library;
}

void* LibraryFunction(const TLibraryFunctions& library, const char* name) {
  if (library.Linked) {
    // A few dozen names, looked up once each when a table is filled.
    for (size_t i = 0; i < library.LinkedCount; ++i)
      if (std::strcmp(library.Linked[i].Name, name) == 0) return library.Linked[i].Address;
    return nullptr;
  }
  return SharedLibrarySymbol(library.Handle, name);
}

std::string ModuleFileNameOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  // The main program's entry has no name: its file is the process's executable.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
  }
  return map->l_name;
}

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

}  // namespace kavrel
