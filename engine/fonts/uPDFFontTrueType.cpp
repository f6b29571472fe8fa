// TrueType font resources from installed faces and packaged font files.
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

bool TPDFFont::CreateTrueTypeFont(const std::string&, bool, bool, bool) {
  return false;
}

bool TPDFFont::CreateTrueTypeFontFromFile(const std::string&, bool, bool, bool) {
  return false;
}

}  // namespace kavrel
