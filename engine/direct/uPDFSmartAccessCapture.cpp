// Placeholders until the captured pages land (the owner of this file replaces them).
#include "engine/direct/uPDFSmartAccess.h"

namespace kavrel {

TPDFIndRef* TSmartPDFDocument::CapturePage(TPDFIndRef*, int32_t) {
  return nullptr;
}
void TSmartPDFDocument::ClearPageContents(TPDFIndRef*) {}
void TSmartPDFDocument::DrawCapturedPage(TPDFIndRef*, TPDFIndRef*, double, double, double, double) {}
std::string TSmartPDFDocument::RegisterCapturedPage(TPDFIndRef*, TPDFIndRef*) {
  return std::string();
}
TPDFArray* TSmartPDFDocument::GetFormBBox(TPDFIndRef*) {
  return nullptr;
}

}  // namespace kavrel
