// Type 1 font resources from a program file and its metrics file, and packaged TrueType fonts.
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

int32_t TPDFFont::LoadPackagedFont(const std::u16string&) {
  return 0;
}

int32_t TPDFFont::LoadType1Font(const std::string&) {
  return 0;
}

}  // namespace kavrel
