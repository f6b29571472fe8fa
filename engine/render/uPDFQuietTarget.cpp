#include "engine/render/uPDFQuietTarget.h"

#include "engine/render/uPDFRenderer.h"

namespace kavrel {

void TPDFQuietTarget::DrawForm(TPDFContentPlace& c, TPDFStream* form) {
  R.RenderContent(*this, form, c.CTM);
}

void TPDFQuietTarget::PlaceContent(TPDFObject* content, const TFloatMatrix&, const TFloatMatrix& placed) {
  R.RenderContent(*this, content, placed);
}

void TPDFQuietTarget::EndText(TPDFContentPlace&) {
  // Clipping glyphs clip nothing here: they are let go.
  if (R.TakeTextClip()) R.ForgetTextClip();
}

}  // namespace kavrel
