// Fixtures and outside judges for the tests of page editing and merging: documents with distinct text on
// every page, the saved text of a document, and the page texts, boxes and checks of the tools.
#pragma once

#include <string>
#include <vector>

namespace kavrel {
class TPDFDocument;
}

namespace kavrel::test {

// A document of `pages` pages; page i shows the text tag + "-page-" + i and has a MediaBox of its own
// ([0 0 200+10i 300+10i]). With `group` > 0 the pages hang in nodes of that many pages below the root and
// take their MediaBox (the node's first page's size), Resources and Rotate from their node; page 2 is
// turned by 90 degrees either way.
std::string TextPagesDocument(int pages, const std::string& tag, int group = 0);

// The document's full save as a text; empty when the save fails.
std::string WrittenDocument(TPDFDocument& document);

// The text pdftotext finds on one page of a file (white space trimmed); empty when the tool fails.
std::string ToolPageText(const std::string& file, int page);
// The per-page lines of pdfinfo -box (sizes, rotation and the five boxes), "Page N" numbering kept.
std::vector<std::string> ToolPageBoxes(const std::string& file);
// The page count pdfinfo reports, -1 when it fails.
int ToolPageCount(const std::string& file);
// qpdf --check (with the password, when one is given): an empty text when the file passes without
// warnings, else what qpdf said.
std::string ToolCheckProblems(const std::string& file, const std::string& password = "");
// The page texts of every page of a file, one entry a page.
std::vector<std::string> ToolPageTexts(const std::string& file);

}  // namespace kavrel::test
