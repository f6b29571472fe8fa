// Libraries that only a few questions need, loaded on their first use instead of at start-up: a process
// that decodes no fax or JPEG 2000 image, reads no XFA and signs nothing never maps them, and their
// loading and relocation stay out of every other call.
#pragma once

#include <string>

#include "platform/pfLibrary.h"

namespace kavrel {

// One library's table of functions as its first load left it, or why it could not be had.
template <class T>
struct TLazyTable {
  T Table{};
  bool Loaded = false;  // every function was found
  std::string Failure;  // why not, when not
};

// The table, or ELibraryUnavailable naming the library when it could not be had.
template <class T>
const T* LazyTableOf(const TLazyTable<T>& loaded, const char* fileName) {
  if (!loaded.Loaded) throw ELibraryUnavailable(fileName, loaded.Failure);
  return &loaded.Table;
}

}  // namespace kavrel

// A table of functions of one library, each member named and typed as the function its header declares:
// KAVREL_LAZY_API(TApi, Api, "libfoo.so.1", LIST) with LIST(X) naming X(function) for each one defines
// the table TApi and
// - const TApi* Api(), which loads the library and every function on its first call and raises
//   ELibraryUnavailable (naming the library) when the library or one of the functions is missing; the
//   answer is never nullptr. The outcome of the first load is kept for the process. While a search folder
//   that holds the library's file is set (TLibrarySearchFolder), the library is loaded from there on each
//   call instead, and the kept outcome is left as it is.
// - const TApi* ApiLoaded() noexcept, a table that was had (the search folder's while it is set and its
//   library loaded, else the kept one), nullptr when none was: for destructors and clean-up of objects
//   the library made, which must not raise.
// A program that links the library in gives its functions instead (LinkedLibraryFunctions,
// platform/pfLibrary.h), and nothing is loaded.
#define KAVREL_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
#define KAVREL_LAZY_RESOLVE(name)                                                              \
  table.name = reinterpret_cast<decltype(&::name)>(::kavrel::LibraryFunction(library, #name)); \
  if (table.name == nullptr && missing == nullptr) missing = #name;
#define KAVREL_LAZY_API(Type, accessor, fileName, LIST)                                       \
  struct Type {                                                                               \
    LIST(KAVREL_LAZY_MEMBER)                                                                  \
  };                                                                                          \
  ::kavrel::TLazyTable<Type> accessor##Load(bool searchFolder) {                              \
    ::kavrel::TLazyTable<Type> loaded;                                                        \
    const ::kavrel::TLibraryFunctions library =                                               \
        ::kavrel::OpenLibraryFunctions(fileName, loaded.Failure, searchFolder);               \
    if (!library) return loaded;                                                              \
    Type& table = loaded.Table;                                                               \
    const char* missing = nullptr;                                                            \
    LIST(KAVREL_LAZY_RESOLVE)                                                                 \
    if (missing != nullptr) loaded.Failure = std::string("it lacks the function ") + missing; \
    loaded.Loaded = missing == nullptr;                                                       \
    return loaded;                                                                            \
  }                                                                                           \
  const ::kavrel::TLazyTable<Type>& accessor##Kept() {                                        \
    static const ::kavrel::TLazyTable<Type> kept = accessor##Load(false);                     \
    return kept;                                                                              \
  }                                                                                           \
  ::kavrel::TLazyTable<Type>& accessor##Redirected() {                                        \
    static ::kavrel::TLazyTable<Type> redirected;                                             \
    return redirected;                                                                        \
  }                                                                                           \
  [[maybe_unused]] const Type* accessor##Loaded() noexcept {                                  \
    if (!::kavrel::LibraryInSearchFolder(fileName).empty() && accessor##Redirected().Loaded)  \
      return &accessor##Redirected().Table;                                                   \
    return accessor##Kept().Loaded ? &accessor##Kept().Table : nullptr;                       \
  }                                                                                           \
  [[maybe_unused]] const Type* accessor() {                                                   \
    if (!::kavrel::LibraryInSearchFolder(fileName).empty()) {                                 \
      accessor##Redirected() = accessor##Load(true);                                          \
      return ::kavrel::LazyTableOf(accessor##Redirected(), fileName);                         \
    }                                                                                         \
    return ::kavrel::LazyTableOf(accessor##Kept(), fileName);                                 \
  }
