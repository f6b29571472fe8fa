#include "uPDFFont.h"

namespace kavrel {

TPDFFont::TPDFFont(TPDFStructure& structure, const std::string& resourceName)
    : FStructure(structure), FResourceName(resourceName) {}
TPDFFont::~TPDFFont() = default;

}  // namespace kavrel
