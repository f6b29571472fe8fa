// Shared libraries loaded at run time, and the file of the module that holds an address.
#pragma once

#include <string>

namespace kavrel {

// One dlopen handle, closed by the destructor. Not copyable.
class TDynamicLibrary {
 public:
  TDynamicLibrary() = default;
  ~TDynamicLibrary() { Unload(); }
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // Loads the library by its full file name (RTLD_NOW | RTLD_LOCAL), closing any loaded before; false
  // when it cannot be loaded.
  bool Load(const std::string& fileName);
  void Unload();
  bool Loaded() const { return FHandle != nullptr; }
  // The address of an exported symbol; nullptr when it is missing or nothing is loaded.
  void* Symbol(const char* name) const;

 private:
  void* FHandle = nullptr;
};

// The handle of the library of that file name (RTLD_NOW | RTLD_LOCAL), kept open for the rest of the
// process; nullptr when it cannot be loaded. Callers open it once (platform/pfLazyLibrary.h).
void* SharedLibraryHandle(const char* fileName);
// The address of an exported symbol of a handle; nullptr when it is missing.
void* SharedLibrarySymbol(void* handle, const char* name);

// The full file name of the module (executable or shared library) that holds the address, empty when
// the system cannot tell.
std::string ModuleFileNameOf(const void* address);
// The folder part of a file name with its trailing "/", empty when there is none.
std::string FolderOf(const std::string& fileName);

}  // namespace kavrel
