// A font resource of a document: its dictionary, names, metrics and widths.
#pragma once

#include <cstdint>
#include <string>

#include "engine/content/uPDFPainter.h"

namespace kavrel {

class TPDFStructure;

class TPDFFont : public TPDFPainterFont {
 public:
  TPDFFont(TPDFStructure& structure, const std::string& resourceName);
  ~TPDFFont() override;
  std::string GetResourceName() const override { return FResourceName; }

 private:
  TPDFStructure& FStructure;
  std::string FResourceName;
};

}  // namespace kavrel
