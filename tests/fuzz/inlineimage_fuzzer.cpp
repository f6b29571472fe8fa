// Inline images: the input is a content text. Every "BI" in it starts an inline image that is parsed,
// loaded into a decoder and drawn onto a recording canvas, as the page renderer and the Type 3
// rasterizer do.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/images/uPDFImageDecoder.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  for (int32_t images = 0; images < 8; ++images) {
    const size_t bi = content.find("BI", from);
    if (bi == std::string_view::npos) break;
    int32_t position = static_cast<int32_t>(bi) + 3;
    TPDFInlineImage image;
    const bool found = ParseInlineImage(content, position, image);
    from = found ? static_cast<size_t>(position) - 1 : bi + 2;
    if (!found) continue;
    try {
      TPDFImageDecoder decoder;
      decoder.SetMaskColor(0x00FF00);
      decoder.LoadInlineImage(image);
      TPDFRecordingCanvas canvas;
      TFloatMatrix matrix;
      decoder.DrawOnCanvas(canvas, matrix);
      decoder.DrawOnCanvas(canvas, matrix);
      (void)decoder.GetCenterColor();
    } catch (const Exception&) {
    }
  }
  return 0;
}
