// Shared libraries loaded at run time, and the file of the module that holds an address.
#pragma once

#include <cstddef>
#include <string>

#include "platform/pfSysUtils.h"

namespace kavrel {

// A library the engine loads at run time cannot be loaded (missing, not a library of this machine, one
// of its own dependencies missing) or lacks a function the engine calls. The message names the
// library's file: "The library libjpeg.so.8 cannot be loaded: <the system's reason>". Readers that leave
// damaged data out never take this for damage: the operation that needs the library fails with it.
class ELibraryUnavailable : public Exception {
 public:
  ELibraryUnavailable(std::string library, const std::string& reason);
  // The library's file name as the engine loads it.
  const std::string& Library() const noexcept { return FLibrary; }

 private:
  std::string FLibrary;
};

// While one lives, a library is opened from this folder when the folder holds a file of the library's
// file name (whatever that file is: a file that is no library fails as a broken installation would),
// before the system's search and before any linked-in copy; libraries the folder lacks load as always.
// The previous folder comes back when it ends. For tests of a broken installation; one at a time per
// thread of tests, nested ones restore in turn.
class TLibrarySearchFolder {
 public:
  explicit TLibrarySearchFolder(std::string folder);
  ~TLibrarySearchFolder();
  TLibrarySearchFolder(const TLibrarySearchFolder&) = delete;
  TLibrarySearchFolder& operator=(const TLibrarySearchFolder&) = delete;

 private:
  std::string FPrevious;
};
// The full file name in the search folder that the library of that file name is opened from, empty when
// no folder is set or it holds no such file.
std::string LibraryInSearchFolder(const char* fileName);

// One dlopen handle, closed by the destructor. Not copyable.
class TDynamicLibrary {
 public:
  TDynamicLibrary() = default;
  ~TDynamicLibrary() { Unload(); }
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // Loads the library by its full file name (RTLD_NOW | RTLD_LOCAL), closing any loaded before; false
  // when it cannot be loaded, with the system's reason in LoadFailure.
  bool Load(const std::string& fileName);
  const std::string& LoadFailure() const { return FFailure; }
  void Unload();
  bool Loaded() const { return FHandle != nullptr; }
  // The address of an exported symbol; nullptr when it is missing or nothing is loaded.
  void* Symbol(const char* name) const;

 private:
  void* FHandle = nullptr;
  std::string FFailure;
};

// The handle of the library of that file name (RTLD_NOW | RTLD_LOCAL), kept open for the rest of the
// process; nullptr when it cannot be loaded. Callers open it once (platform/pfLazyLibrary.h).
void* SharedLibraryHandle(const char* fileName);
// The address of an exported symbol of a handle; nullptr when it is missing.
void* SharedLibrarySymbol(void* handle, const char* name);

// A function of a library that the program links in, by its exported name.
struct TLinkedFunction {
  const char* Name;
  void* Address;
};

// The functions of the library of that file name that the program links in, and their count in count;
// nullptr when the program links none of that library (it is then loaded on first use). The engine's own
// answer is always nullptr: a program that links a library in brings its own definition of this function
// (platform/linked), which takes the place of the engine's at link time.
const TLinkedFunction* LinkedLibraryFunctions(const char* fileName, size_t& count);

// A library whose functions are taken either from the program (linked in) or from a loaded shared object.
struct TLibraryFunctions {
  const TLinkedFunction* Linked = nullptr;
  size_t LinkedCount = 0;
  void* Handle = nullptr;
  explicit operator bool() const { return Linked != nullptr || Handle != nullptr; }
};
// The library of that file name: its linked-in functions when the program has them (nothing is loaded),
// else the shared object, loaded as SharedLibraryHandle loads it; empty when neither is there, with the
// system's reason in failure. With searchFolder, a search folder that holds the file
// (TLibrarySearchFolder) comes first; without, it is passed over.
TLibraryFunctions OpenLibraryFunctions(const char* fileName, std::string& failure, bool searchFolder = true);
// The address of a function of that library by its name; nullptr when it is missing. A linked-in library
// answers only from what is linked in, never from a shared copy of the same library.
void* LibraryFunction(const TLibraryFunctions& library, const char* name);

// The full file name of the module (executable or shared library) that holds the address, empty when
// the system cannot tell.
std::string ModuleFileNameOf(const void* address);
// The folder part of a file name with its trailing "/", empty when there is none.
std::string FolderOf(const std::string& fileName);

}  // namespace kavrel
