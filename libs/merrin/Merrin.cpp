// The exports of Merrin: one information entry of the document each, through the facade.
#include "libs/merrin/Merrin.h"

#include "engine/facade/uKavrel.h"
#include "libs/contract/uExportContract.h"

using namespace kavrel;
using namespace kavrel::exports;

namespace {

// Each export below passes a fixed entry code and path form to this helper, which has EngineText
// run the checks, load the file into a facade made for the call, and ask the question. The text is
// returned by value because the facade is gone before the caller reads the result; the pointer
// answered leads into the library-wide result text, which the next call overwrites.
const char* Information(const char* path, TPathForm form, int32_t code) {
  return EngineText(path, form, [code](TKavrel& facade) {
    std::string text;
    // The text starts empty, so an entry the facade does not write is answered as an empty text.
    facade.GetInformation(code, text);
    return text;
  });
}

}  // namespace

// Title and subject check the path untrimmed: " a.pdf" gives "9001" unless a file has that very
// name, blank included.
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFTitle(const char* path) {
  return Information(path, TPathForm::Given, 2);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFSubject(const char* path) {
  return Information(path, TPathForm::Given, 3);
}
// With the trimmed form, " a.pdf " is checked as "a.pdf".
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFAuthor(const char* path) {
  return Information(path, TPathForm::Trimmed, 1);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFCreator(const char* path) {
  return Information(path, TPathForm::Trimmed, 5);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFCreatedWith(const char* path) {
  return Information(path, TPathForm::Trimmed, 6);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFKeywords(const char* path) {
  return Information(path, TPathForm::Trimmed, 4);
}
// Code 0 is an entry of its own, the version, not a mark for none.
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFVersion(const char* path) {
  return Information(path, TPathForm::Trimmed, 0);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFCreDateTime(const char* path) {
  return Information(path, TPathForm::Trimmed, 7);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFModDateTime(const char* path) {
  return Information(path, TPathForm::Trimmed, 8);
}
