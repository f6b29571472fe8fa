// Small form documents for the tests of the interactive form: a file with a catalog, one page and an
// AcroForm, and a loaded document with its form.
#pragma once

#include <map>
#include <string>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"

namespace kavrel::test {

// A document with the catalog (1), a page tree root (2) with one page (3) and the AcroForm (4); the
// other objects are given by number and may replace 2 and 3.
std::string FormFile(const std::string& acroForm, const std::map<int, std::string>& objects = {});

// A loaded document and its form (nullptr when it has none); the load is expected to succeed.
struct TFormDoc {
  TPDFDocument Doc;
  TPDFForm* Form = nullptr;
  explicit TFormDoc(const std::string& text);
  TPDFDictionary* Dict(int number);
  TPDFField* Field(int index) { return Form ? Form->GetField(index) : nullptr; }
};

}  // namespace kavrel::test
