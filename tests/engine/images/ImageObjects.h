// Image XObjects for the decoder tests, built from dictionary entries and stored data, with numbered
// objects that references resolve to.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/object/uPDFStructure.h"

namespace kavrel::test {

class TImageObjects {
 public:
  TImageObjects() {
    Structure.OnResolve = [this](TPDFObject*, int32_t number, int32_t, TPDFObject*& object) {
      const auto found = Objects.find(number);
      object = found == Objects.end() ? nullptr : found->second;
    };
  }
  TPDFStream* Stream(const std::string& entries, const std::string& data, int32_t number = 0) {
    TPDFStream* stream = Structure.NewStream(data);
    stream->SetDictionary(PDFCast<TPDFDictionary>(Structure.ParseObject("<< " + entries + " >>")));
    if (number) Objects[number] = stream;
    return stream;
  }
  void Object(int32_t number, const std::string& text) { Objects[number] = Structure.ParseObject(text); }

  TPDFStructure Structure;
  std::map<int32_t, TPDFObject*> Objects;
};

}  // namespace kavrel::test
