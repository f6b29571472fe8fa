// Libraries that only a few questions need, loaded on their first use instead of at start-up: a process
// that decodes no fax or JPEG 2000 image, reads no XFA and signs nothing never maps them, and their
// loading and relocation stay out of every other call.
#pragma once

#include "platform/pfLibrary.h"

// A table of functions of one library, each member named and typed as the function its header declares:
// KAVREL_LAZY_API(TApi, Api, "libfoo.so.1", LIST) with LIST(X) naming X(function) for each one defines
// the table TApi and const TApi* Api(), which loads the library and every function on its first call and
// answers nullptr when the library or one of the functions is missing. A program that links the library in
// gives its functions instead (LinkedLibraryFunctions, platform/pfLibrary.h), and nothing is loaded.
#define KAVREL_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
#define KAVREL_LAZY_RESOLVE(name)                                                              \
  table.name = reinterpret_cast<decltype(&::name)>(::kavrel::LibraryFunction(library, #name)); \
  complete = complete && table.name != nullptr;
#define KAVREL_LAZY_API(Type, accessor, fileName, LIST)                                     \
  struct Type {                                                                             \
    LIST(KAVREL_LAZY_MEMBER)                                                                \
  };                                                                                        \
  const Type* accessor() {                                                                  \
    static const Type* const loaded = []() -> const Type* {                                 \
      static Type table;                                                                    \
      const ::kavrel::TLibraryFunctions library = ::kavrel::OpenLibraryFunctions(fileName); \
      if (!library) return nullptr;                                                         \
      bool complete = true;                                                                 \
      LIST(KAVREL_LAZY_RESOLVE)                                                             \
      return complete ? &table : nullptr;                                                   \
    }();                                                                                    \
    return loaded;                                                                          \
  }
