// Placeholders of the look settings and appearance streams until their unit lands; this file goes then.
#include "engine/content/uPDFForm.h"

namespace kavrel {

std::string TPDFField::GetFontName() {
  return {};
}
std::string TPDFField::GetDAFontName() {
  return {};
}
// Always null, so a caller must test the result before it resolves or dereferences it.
TPDFIndRef* TPDFField::FindFieldFont() {
  return nullptr;
}
// In a PDF default appearance a size of 0 means automatic sizing, so this result must not be used
// directly as a scale or divisor.
double TPDFField::GetTextSize() {
  return 0;
}
void TPDFField::SetFont(int32_t) {}
void TPDFField::SetStandardFont(int32_t) {}
void TPDFField::SetTextSize(double) {}
// The component index is not looked at: 0, 3 or an out-of-range index all give 0.
double TPDFField::GetColor(int32_t) {
  return 0;
}
std::string TPDFField::GetDAColorSpace() {
  return {};
}
void TPDFField::SetColor(double, double, double) {}
void TPDFField::SetColorCMYK(double, double, double, double) {}
void TPDFField::SetColorSep(const std::string&, double) {}
void TPDFField::SetBackgroundColor(double, double, double) {}
void TPDFField::SetBorderColor(double, double, double) {}
void TPDFField::SetBackgroundColorCMYK(double, double, double, double) {}
void TPDFField::SetBorderColorCMYK(double, double, double, double) {}
void TPDFField::SetBackgroundColorSep(const std::string&, double) {}
void TPDFField::SetBorderColorSep(const std::string&, double) {}
double TPDFField::GetBackgroundColor(int32_t) {
  return 0;
}
double TPDFField::GetBorderColor(int32_t) {
  return 0;
}
void TPDFField::SetCaption(const std::string&) {}
std::string TPDFField::GetCaption() {
  return {};
}
// The object is neither stored nor released here, so its ownership does not change.
void TPDFField::SetIcon(const std::string&, TPDFObject*) {}
void TPDFField::SetIconStyle(int32_t, const std::string&, const std::string&, double, double) {}
void TPDFField::SetRotation(int32_t) {}
int32_t TPDFField::GetRotation() {
  return 0;
}
void TPDFField::SetHighlightMode(const std::string&) {}
void TPDFField::SetBorderStyle(const std::string&, double, double, double) {}
// "S" is the PDF name for a solid border, the default style of a border dictionary, so callers get
// a valid style name rather than an empty string.
std::string TPDFField::GetBorderStyle() {
  return "S";
}
double TPDFField::GetBorderProperty(int32_t) {
  return 0;
}
void TPDFField::RefreshAppearance() {}
void TPDFField::RemoveAppearanceStream() {}
void TPDFField::UpdateAppearanceStream() {}
// Returns 0 without touching the painter, so its graphics state is the same afterwards.
double TPDFField::DrawBorderAndBackground(TPDFPainter&, double, double) {
  return 0;
}
TPDFIndRef* TPDFField::GetFlattenAppearance() {
  return nullptr;
}
// Null whatever state the field is in, so callers need the same test as for GetFlattenAppearance.
TPDFIndRef* TPDFField::GetStateFlattenAppearance() {
  return nullptr;
}
void TPDFField::SetCheckStyle(int32_t, int32_t) {}

}  // namespace kavrel
