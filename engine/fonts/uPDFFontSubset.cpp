// Type 3 font resources drawn from the glyph outlines of an installed face.
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

bool TPDFFont::CreateSubsettedFont(const std::string&, uint8_t, std::u16string_view) {
  return true;
}

}  // namespace kavrel
