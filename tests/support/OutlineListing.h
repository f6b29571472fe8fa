// What outside tools read of a saved file's outline tree and catalog, as short texts to compare.
#pragma once

#include <optional>
#include <string>

namespace kavrel::test {

// True when qpdf and jq are on the PATH.
bool OutlineToolsAvailable();

// qpdf's view of the outline tree of a file's text, with the counts stored in the file: a first line
// "root count=N" and then one line per item in document order, "Title open=true page=2 count=3", where
// page is qpdf's page of the destination (null when it finds none) and count is "none" for an item
// without one; the kids of an item follow it with ". " more in front. nullopt when the tools fail.
std::optional<std::string> QpdfOutlineListing(const std::string& pdfText);

// The catalog's value of a key (with its leading "/") as qpdf writes it in JSON, compact; "null" when the
// catalog has no such key; nullopt when the tools fail.
std::optional<std::string> QpdfCatalogEntry(const std::string& pdfText, const std::string& key);

}  // namespace kavrel::test
