// The image XObjects of a document, for the image benchmark and the program it times.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel::bench {

// The image XObjects of a loaded document, decrypted; objects that cannot be read are passed over.
inline std::vector<TPDFStream*> ImageStreams(TPDFDocument& document) {
  std::vector<std::pair<int32_t, int32_t>> numbers;
  for (int32_t i = 0; i < document.Objects().Count(); ++i)
    numbers.emplace_back(document.Objects().GetItem(i)->ObjectNumber, document.Objects().GetItem(i)->Generation);
  std::vector<TPDFStream*> images;
  for (const auto& [number, generation] : numbers) {
    try {
      document.GetObjectDecrypted(number, generation);
      auto* stream = PDFCast<TPDFStream>(document.ResolveObject(number, generation));
      if (stream && stream->Dictionary() && stream->Dictionary()->GetName("Subtype", true, "") == "Image")
        images.push_back(stream);
    } catch (const Exception&) {
    }
  }
  return images;
}

}  // namespace kavrel::bench
