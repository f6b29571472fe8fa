// The document's registry of font and image resources.
#include "engine/fonts/uPDFFont.h"
#include "engine/images/uPDFImage.h"
#include "uPDFDocument.h"

namespace kavrel {

TPDFFont* TPDFDocument::AddStandardFont(int32_t index) {
  (void)index;
  return nullptr;
}

TPDFFont* TPDFDocument::GetFont(int32_t index) const {
  // The range check comes before the cast, since a negative index would turn into a huge size_t.
  // The registry keeps ownership of the font returned.
  return index >= 0 && index < FontCount() ? FFonts[static_cast<size_t>(index)].get() : nullptr;
}

bool TPDFDocument::IsFont(const void* object) const {
  // Only addresses are compared and the pointer is not dereferenced, so it may point to an object
  // of any type.
  for (const auto& f : FFonts)
    if (f.get() == object) return true;
  return false;
}

TPDFImage* TPDFDocument::GetImage(int32_t index) const {
  return index >= 0 && index < ImageCount() ? FImages[static_cast<size_t>(index)].get() : nullptr;
}

bool TPDFDocument::IsImage(const void* object) const {
  for (const auto& i : FImages)
    if (i.get() == object) return true;
  return false;
}

}  // namespace kavrel
