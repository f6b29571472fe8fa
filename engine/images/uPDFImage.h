// An image resource of a document.
#pragma once

#include <string>

namespace kavrel {

class TPDFImage {
 public:
  virtual ~TPDFImage() = default;
  const std::string& GetResourceName() const { return FResourceName; }

 protected:
  std::string FResourceName;
};

}  // namespace kavrel
