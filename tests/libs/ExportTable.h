// Every export of the four information libraries, for the tests that call them all.
#pragma once

#include <string>
#include <vector>

#include "libs/merrin/Merrin.h"
#include "libs/ostrel/Ostrel.h"
#include "libs/pallow/Pallow.h"
#include "libs/wendak/Wendak.h"

namespace kavrel::test {

// One export of the four libraries.
struct TExportEntry {
  // Typed by hand next to the function pointer in each row; the compiler doesn't check that the
  // two agree, and a wrong name would mislabel a failure message built from it.
  const char* Name;
  const char* Library;
  // Exactly one of Integer and Text is set in each row, the other is nullptr; which one is set
  // tells the return type of the export.
  int (*Integer)(const char*);
  const char* (*Text)(const char*);
  // Kept per export because the library doesn't decide it: Ostrel and Pallow have rows of both
  // kinds, such as GetPDFPageCount (true) beside GetPDFImageCount (false).
  bool Engine;  // answered through the engine (the others search the raw bytes)
};

// The table is built on the first call and lives until the program ends, so callers may keep
// references to its entries.
inline const std::vector<TExportEntry>& AllExports() {
  // Rows fill the fields by position. Integer and Text swapped would not compile, their types
  // differ, but Name and Library swapped would.
  static const std::vector<TExportEntry> exports = {
      {"GetPDFTitle", "Merrin", nullptr, GetPDFTitle, true},
      {"GetPDFSubject", "Merrin", nullptr, GetPDFSubject, true},
      {"GetPDFAuthor", "Merrin", nullptr, GetPDFAuthor, true},
      {"GetPDFCreator", "Merrin", nullptr, GetPDFCreator, true},
      {"GetPDFCreatedWith", "Merrin", nullptr, GetPDFCreatedWith, true},
      {"GetPDFKeywords", "Merrin", nullptr, GetPDFKeywords, true},
      {"GetPDFVersion", "Merrin", nullptr, GetPDFVersion, true},
      {"GetPDFCreDateTime", "Merrin", nullptr, GetPDFCreDateTime, true},
      {"GetPDFModDateTime", "Merrin", nullptr, GetPDFModDateTime, true},
      {"GetPDFPrintA", "Wendak", GetPDFPrintA, nullptr, true},
      {"GetPDFCopyA", "Wendak", GetPDFCopyA, nullptr, true},
      {"GetPDFChangeA", "Wendak", GetPDFChangeA, nullptr, true},
      {"GetPDFCommentA", "Wendak", GetPDFCommentA, nullptr, true},
      {"GetPDFFFieldA", "Wendak", GetPDFFFieldA, nullptr, true},
      {"GetPDFContentA", "Wendak", GetPDFContentA, nullptr, true},
      {"GetPDFDocAssemblyA", "Wendak", GetPDFDocAssemblyA, nullptr, true},
      {"GetPDFUPassw", "Wendak", GetPDFUPassw, nullptr, true},
      {"GetPDFMPassw", "Wendak", GetPDFMPassw, nullptr, true},
      {"GetPDFSecMethod", "Wendak", GetPDFSecMethod, nullptr, true},
      {"GetPDFEncLevel", "Wendak", GetPDFEncLevel, nullptr, true},
      {"GetPDFPageCount", "Ostrel", GetPDFPageCount, nullptr, true},
      {"GetPDFbmCount", "Ostrel", GetPDFbmCount, nullptr, true},
      {"GetPDFffCount", "Ostrel", GetPDFffCount, nullptr, true},
      {"GetPDFImageCount", "Ostrel", GetPDFImageCount, nullptr, false},
      {"GetPDFfwView", "Ostrel", GetPDFfwView, nullptr, false},
      {"GetPDFImages", "Ostrel", GetPDFImages, nullptr, false},
      {"GetPDFDocid", "Ostrel", nullptr, GetPDFDocid, false},
      {"GetPDFwwwlinks", "Ostrel", nullptr, GetPDFwwwlinks, false},
      {"GetPDFCompression", "Ostrel", nullptr, GetPDFCompression, false},
      {"GetPDFjs", "Ostrel", GetPDFjs, nullptr, false},
      {"GetPDFrdf", "Ostrel", GetPDFrdf, nullptr, false},
      {"GetPDFPageWidth", "Pallow", GetPDFPageWidth, nullptr, true},
      {"GetPDFPageHeight", "Pallow", GetPDFPageHeight, nullptr, true},
      {"GetPDFFormat", "Pallow", GetPDFFormat, nullptr, true},
      {"GetPDFLayerCount", "Pallow", GetPDFLayerCount, nullptr, true},
      {"GetPDFColourStyle", "Pallow", GetPDFColourStyle, nullptr, false},
      {"GetPDFPageLayout", "Pallow", GetPDFPageLayout, nullptr, false},
      {"GetPDFPageMode", "Pallow", GetPDFPageMode, nullptr, false},
      {"GetPDFeFonts", "Pallow", nullptr, GetPDFeFonts, false},
  };
  return exports;
}

// The export's answer on the path as a text: integers in decimal, "(null)" for a null text.
inline std::string CallExport(const TExportEntry& e, const char* path) {
  // An entry without Integer is taken to have Text, which is called unchecked below. A page count
  // of 1 comes back as "1".
  if (e.Integer) return std::to_string(e.Integer(path));
  const char* text = e.Text(path);
  // The copy is needed because text exports can share one result buffer that the next call
  // overwrites. Null is tested first, since a std::string can't be built from it, and stays
  // distinct from an empty answer.
  return text ? std::string(text) : std::string("(null)");
}

}  // namespace kavrel::test
