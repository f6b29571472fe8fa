// The appearances of annotations and form fields that have none, built from their entries: every
// annotation of the first pages of a document from bytes, with and without the document's form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/content/uPDFAnnotationLook.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

namespace {

// Enough pages and annotations for every path; the rest of a big file adds nothing but time.
constexpr int32_t kMaxPages = 4;
constexpr int32_t kMaxAnnotations = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TPDFDocument d;
    if (!d.LoadFromString(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    TPDFDictionary* trailer = d.Trailer();
    auto* catalog = trailer ? PDFCast<TPDFDictionary>(PDFResolved(trailer->GetValue("Root", false))) : nullptr;
    auto* acroForm = catalog ? PDFCast<TPDFDictionary>(PDFResolved(catalog->GetValue("AcroForm", false))) : nullptr;
    const int32_t pages = std::min(d.PageTree() ? d.PageTree()->PageCount() : 0, kMaxPages);
    for (int32_t p = 1; p <= pages; ++p) {
      TPDFDictionary* page = d.PageTree()->GetPage(p);
      auto* annots = page ? PDFCast<TPDFArray>(PDFResolved(page->GetValue("Annots", false))) : nullptr;
      if (!annots) continue;
      TPDFAnnotationLook withForm(acroForm, nullptr), without(nullptr, nullptr);
      for (int32_t i = 0; i < std::min(annots->Count(), kMaxAnnotations); ++i) {
        auto* annotation = PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(i)));
        if (!annotation) continue;
        withForm.NormalAppearance(annotation);
        withForm.BuiltContent(annotation);
        without.BuiltContent(annotation);
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
