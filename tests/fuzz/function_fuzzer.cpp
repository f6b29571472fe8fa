// PDF functions: a function object and the objects it names, parsed from arbitrary text, made into a
// function and evaluated at a few inputs.
//
// Input: PDF objects one after another; "n 0 R" names the n-th of them (1-based). Text after a line
// "stream" is the data of the first object, which then becomes a stream with that dictionary.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graphics/uPDFFunctions.h"
#include "engine/object/uPDFStructure.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view streamData;
  bool isStream = false;
  const size_t marker = text.find("\nstream\n");
  if (marker != std::string_view::npos) {
    streamData = text.substr(marker + 8);
    text = text.substr(0, marker);
    isStream = true;
  }
  try {
    TPDFStructure s;
    std::vector<TPDFObject*> objects;
    while (!text.empty() && objects.size() < 32) {
      size_t consumed = 0;
      TPDFObject* o = s.ParseObject(text, consumed);
      if (!o || consumed == 0 || consumed > text.size()) break;
      objects.push_back(o);
      text.remove_prefix(consumed);
    }
    if (objects.empty()) return 0;
    if (isStream) {
      if (auto* dictionary = PDFCast<TPDFDictionary>(objects[0])) {
        TPDFStream* stream = s.NewStream(std::string(streamData));
        stream->SetDictionary(dictionary);
        objects[0] = stream;
      }
    }
    s.OnResolve = [&objects](TPDFObject*, int32_t number, int32_t, TPDFObject*& object) {
      object = number >= 1 && static_cast<size_t>(number) <= objects.size() ? objects[static_cast<size_t>(number) - 1]
                                                                            : nullptr;
    };
    std::unique_ptr<TPDFFunction> f = CreatePDFFunction(objects[0]);
    if (!f) return 0;
    const size_t m = static_cast<size_t>(std::min(f->InputCount(), 16));
    const double probes[] = {0, 0.5, 1, -1, 1e6, std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> outputs;
    for (double probe : probes) {
      std::vector<double> inputs(m, probe);
      try {
        f->Evaluate(inputs, outputs);
      } catch (const EPDFFunctionError&) {
      }
      if (outputs.size() > (1u << 24)) __builtin_trap();
    }
  } catch (const Exception&) {
  }
  return 0;
}
