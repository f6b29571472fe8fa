// Image XObjects: the input is the text of an image dictionary, the separator "\nstream\n" and the
// stored stream data. Objects 1 to 9 of the dictionary text may be referred to: the text after the
// data's own separator "\nobj\n" holds them, one object text per line (streams among them take the
// rest of their line as data). The stream is loaded into a decoder, drawn onto a recording canvas and
// read back as BMP bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\nstream\n");
  if (split == std::string_view::npos) return 0;
  std::string_view rest = input.substr(split + 8);
  std::string_view objectsText;
  if (const size_t objects = rest.find("\nobj\n"); objects != std::string_view::npos) {
    objectsText = rest.substr(objects + 5);
    rest = rest.substr(0, objects);
  }
  try {
    TPDFStructure structure;
    structure.SetObjectLimit(20000);
    std::map<int32_t, TPDFObject*> objects;
    int32_t number = 1;
    for (size_t at = 0; at < objectsText.size() && number <= 9; ++number) {
      size_t end = objectsText.find('\n', at);
      if (end == std::string_view::npos) end = objectsText.size();
      const std::string_view line = objectsText.substr(at, end - at);
      at = end + 1;
      const size_t dataAt = line.find(" stream ");
      if (dataAt != std::string_view::npos) {
        TPDFStream* stream = structure.NewStream(std::string(line.substr(dataAt + 8)));
        if (auto* d = PDFCast<TPDFDictionary>(structure.ParseObject(line.substr(0, dataAt)))) stream->SetDictionary(d);
        objects[number] = stream;
      } else {
        objects[number] = structure.ParseObject(line);
      }
    }
    structure.OnResolve = [&objects](TPDFObject*, int32_t n, int32_t, TPDFObject*& object) {
      const auto found = objects.find(n);
      object = found == objects.end() ? nullptr : found->second;
    };
    auto* dictionary = PDFCast<TPDFDictionary>(structure.ParseObject(input.substr(0, split)));
    if (!dictionary) return 0;
    TPDFStream* image = structure.NewStream(std::string(rest));
    image->SetDictionary(dictionary);
    TPDFImageDecoder decoder;
    decoder.SetMaskColor(0x0000FF);
    decoder.DisplayWidth = 10;
    decoder.DisplayHeight = 10;
    // A JPEG or plain samples are decoded reduced for a small drawing (its matrix known for inputs of odd
    // size), then again for a large one.
    decoder.DrawnWidth = 10;
    decoder.DrawnHeight = 10;
    decoder.DrawnMatrixKnown = size % 2 == 1;
    decoder.DrawnMatrix = TFloatMatrix{10, 0, 0, 10, 0, 0};
    decoder.LoadFromObject(image);
    TPDFRecordingCanvas canvas;
    decoder.DrawOnCanvas(canvas, decoder.DrawnMatrix);
    const TFloatMatrix large{4096, 0, 0, 4096, 0, 0};
    decoder.WantDrawnSize(4096, 4096, &large);
    decoder.DrawOnCanvas(canvas, large);
    (void)decoder.GetCenterColor();
    if (decoder.Bitmap().Width() <= 2048 && decoder.Bitmap().Height() <= 2048) (void)decoder.GetBitmapData();
  } catch (const Exception&) {
  }
  return 0;
}
