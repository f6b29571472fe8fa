// The look settings and appearance streams of the fields of a document's form, from bytes: the default
// appearance read and edited, borders and characteristics read, every kind of appearance stream built.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

namespace {

// Enough fields for every path; the rest of a big form adds nothing but time.
constexpr int32_t kMaxFields = 64;

void Exercise(TPDFField& f) {
  f.GetDAFontName();
  f.GetFontName();
  f.FindFieldFont();
  f.GetTextSize();
  for (int32_t n = 0; n <= 5; ++n) f.GetColor(n);
  f.GetDAColorSpace();
  f.GetBorderStyle();
  for (int32_t kind = 0; kind <= 3; ++kind) f.GetBorderProperty(kind);
  f.GetBorderColor(1);
  f.GetBackgroundColor(3);
  f.GetRotation();
  f.GetCaption();
  f.UpdateAppearanceStream();
  f.GetFlattenAppearance();
  f.GetStateFlattenAppearance();
  const uint8_t type = f.GetFieldType();
  if (type == ftCheckBox || type == ftRadioGroup) {
    f.SetCheckStyle(static_cast<int32_t>(f.Title().size() % 5), 1);
    f.GetStateFlattenAppearance();
  }
  f.SetTextSize(9.5);
  f.SetColor(0.5, 0, 1);
  f.SetFont(1);
  f.SetBorderStyle("B", 1, 0, 0);
  f.SetBackgroundColor(0.9, 0.9, 0.9);
  f.RemoveAppearanceStream();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TPDFDocument d;
    if (!d.LoadFromString(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    if (!d.LoadForm()) return 0;
    TPDFForm* form = d.Form();
    // Built appearances first, then the rule that drops them.
    form->SetNeedAppearances(false);
    const int32_t count = std::min(form->GetFieldCount(), kMaxFields);
    for (int32_t i = 0; i < count; ++i)
      if (TPDFField* f = form->GetField(i)) Exercise(*f);
    form->SetNeedAppearances(true);
    for (int32_t i = 0; i < count; ++i)
      if (TPDFField* f = form->GetField(i)) f->SetValue("x");
  } catch (const Exception&) {
  }
  return 0;
}
