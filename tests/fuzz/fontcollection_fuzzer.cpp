// The font factory on the font dictionaries of a PDF file: every object that is a font is selected
// with rasterizers built, and every glyph name of its 256 codes is drawn on a recording canvas. At
// most a few fonts per input, so that fonts that fall back to installed faces stay within the time
// bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TPDFDocument document;
    if (!document.LoadFromString(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    TPDFFontCollection collection;
    collection.BuildRasterizers = true;
    const TPDFIndObjList& objects = document.Objects();
    int32_t fonts = 0;
    for (int32_t i = 0; i < objects.Count() && fonts < 8; ++i) {
      auto* font = PDFCast<TPDFDictionary>(objects.GetItem(i)->GetObject());
      if (!font || font->GetName("Type", true, "") != "Font") continue;
      ++fonts;
      TGlyphWidths widths{};
      TCodeTexts texts;
      collection.SelectFont(document.Structure().NewIndRef(objects.GetItem(i)->ObjectNumber, 0), widths, texts);
      const TPDFFontCollectionData* entry = collection.CurrentFont();
      if (!entry || !entry->Rasterizer) continue;
      if (entry->CIDToGIDMap.size() > TPDFFontCollection::kMaxCIDToGIDMapBytes) __builtin_trap();
      TPDFRecordingCanvas canvas;
      for (const std::string& name : entry->GlyphNames) {
        try {
          entry->Rasterizer->BuildGlyph(canvas, TFloatMatrix(), 0, 0, name);
        } catch (const Exception&) {
        }
        canvas.Commands.clear();
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
