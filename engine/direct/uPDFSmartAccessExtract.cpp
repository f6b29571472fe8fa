// Placeholders until page extraction and merging land (the owner of this file replaces them).
#include "engine/direct/uPDFSmartAccess.h"

namespace kavrel {

void TSmartPDFDocument::ExtractPages(const std::string&) {}
int32_t TSmartPDFDocument::GetUsedObject(int32_t) {
  return 0;
}
int32_t TSmartPDFDocument::UsedObjectCount() const {
  return 0;
}
TPDFArray* TSmartPDFDocument::GetFormFields() {
  return nullptr;
}
TPDFArray* TSmartPDFDocument::GetCalculationOrder() {
  return nullptr;
}
void TSmartPDFDocument::MergeFormFields(TPDFArray*, TPDFArray*, int32_t) {}
void TSmartPDFDocument::AppendPageTree(int32_t, int32_t, int32_t) {}
void TSmartPDFDocument::SetPagesParent(int32_t, int32_t) {}

}  // namespace kavrel
