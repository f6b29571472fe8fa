// The interactive form of a document: the fields of its AcroForm dictionary.
#pragma once

namespace kavrel {

class TPDFDictionary;

class TPDFForm {
 public:
  explicit TPDFForm(TPDFDictionary* acroForm) : FAcroForm(acroForm) {}

 private:
  TPDFDictionary* FAcroForm;
};

}  // namespace kavrel
