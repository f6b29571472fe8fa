// Facade methods over the annotations of the selected page and the XFA data of the selected document's
// form.
#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFAnnots.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"

namespace kavrel {

namespace {

// A path starting with this names a whole packet: "getxfa:template" asks the form for packet
// "template" instead of a field.
constexpr std::string_view kGetPacketPrefix = "getxfa:";
constexpr std::string_view kSetPacketPrefix = "setxfa:";

bool HasPrefix(const std::string& text, std::string_view prefix) {
  // A text shorter than the prefix compares unequal, so it needs no length check of its own.
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Annotations

int32_t TKavrel::AnnotationCount() {
  return Document().PageTree()->Annots().AnnotationCount();
}

// Annotations count from 1 here and from 0 in TPDFAnnots, hence the minus one. Codes other than
// 105 to 108 come back as read.
double TKavrel::GetAnnotDblProperty(int32_t annotation, int32_t code) {
  TPDFDocument& d = Document();
  TPDFAnnots& annots = d.PageTree()->Annots();
  annots.SelectAnnot(annotation - 1);
  // No annotation has no rectangle to mirror.
  if (annotation < 1 || annotation > annots.AnnotationCount()) return 0;
  double value = annots.GetDblProperty(code);
  // Mirroring must come before the scaling, since the page size is subtracted from the unscaled
  // value: on a page 600 wide, 100 becomes 500, and only then is UnitFactor applied.
  if (code == 105 && (d.Origin == 2 || d.Origin == 3)) value = d.PageTree()->PageWidth() - value;
  if (code == 106 && (d.Origin == 1 || d.Origin == 2)) value = d.PageTree()->PageHeight() - value;
  if (code >= 105 && code <= 108) value *= d.UnitFactor;
  return value;
}

int32_t TKavrel::GetAnnotIntProperty(int32_t annotation, int32_t code) {
  TPDFAnnots& annots = Document().PageTree()->Annots();
  annots.SelectAnnot(annotation - 1);
  return annots.GetIntProperty(code);
}

void TKavrel::GetAnnotStrProperty(int32_t annotation, int32_t code, std::string& text) {
  // Emptied first, so the caller's old text is gone whatever the lookup does.
  text.clear();
  TPDFAnnots& annots = Document().PageTree()->Annots();
  annots.SelectAnnot(annotation - 1);
  text = annots.GetStrProperty(code);
}

int32_t TKavrel::SetAnnotContents(int32_t annotation, const std::string& text) {
  TPDFAnnots& annots = Document().PageTree()->Annots();
  // A refused change returns here and leaves the selection as it was.
  if (!annots.SetAnnotContents(annotation - 1, text)) return 0;
  // The properties read before are stale now: the next question reads them again.
  annots.SelectAnnot(-1);
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// XFA

TPDFForm* TKavrel::XFAForm() const {
  TPDFDocument& d = Document();
  // The form is asked for only after LoadForm succeeds; callers must test for nullptr.
  return d.LoadForm() ? d.Form() : nullptr;
}

void TKavrel::GetXFAFormFieldValue(const std::string& path, std::string& value) {
  value.clear();
  TPDFForm* form = XFAForm();
  if (!form) return;
  if (HasPrefix(path, kGetPacketPrefix))
    value = form->GetXFAPacket(path.substr(kGetPacketPrefix.size()));
  else
    value = form->GetXFAFieldValue(path);
}

// A packet write reports 1 as soon as there is a form, while a field write reports the form's own
// answer.
int32_t TKavrel::SetXFAFormFieldValue(const std::string& path, const std::string& value) {
  TPDFForm* form = XFAForm();
  if (!form) return 0;
  if (HasPrefix(path, kSetPacketPrefix)) {
    form->SetXFAPacket(path.substr(kSetPacketPrefix.size()), value);
    return 1;
  }
  return form->SetXFAFieldValue(path, value) ? 1 : 0;
}

int32_t TKavrel::SetXFAFormFieldAccess(const std::string& path, int32_t access) {
  static const char* const kAccess[] = {"nonInteractive", "open", "protected", "readOnly"};
  // The range check guards the table index below and comes before any form is loaded; access 3
  // picks kAccess[2], "protected".
  if (access < 1 || access > 4) return 0;
  TPDFForm* form = XFAForm();
  return form && form->SetXFAFieldAccess(path, "access", kAccess[access - 1]) ? 1 : 0;
}

int32_t TKavrel::SetXFAFormFieldBorderWidth(const std::string& path, double width) {
  TPDFForm* form = XFAForm();
  // The width arrives in the document's units and is handed on in points. The && binds tighter
  // than the ?:, so a missing form gives 0.
  return form && form->SetXFAFieldBorderWidth(path, UnitsToPoints(width)) ? 1 : 0;
}

int32_t TKavrel::SetXFAFormFieldBorderColor(const std::string& path, double red, double green, double blue) {
  TPDFForm* form = XFAForm();
  return form && form->SetXFAFieldBorderColor(path, red, green, blue) ? 1 : 0;
}

int32_t TKavrel::SetXFAFormFieldBorderPresence(const std::string& path, int32_t presence) {
  static const char* const kPresence[] = {"visible", "invisible", "hidden"};
  // Numbers start at 1, so 2 gives "invisible"; anything outside the table is refused before the
  // form is touched.
  if (presence < 1 || presence > 3) return 0;
  TPDFForm* form = XFAForm();
  return form && form->SetXFAFieldBorderPresence(path, kPresence[presence - 1]) ? 1 : 0;
}

}  // namespace kavrel
