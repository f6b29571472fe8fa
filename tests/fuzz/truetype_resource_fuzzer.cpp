// TrueType font resources from a font file: the input is written to a private temporary file and bound
// as a font file, embedded and with its kerning pairs. A built font has its dictionary, one width per
// code of its range and, embedded, a program that is the face's TrueType data.
#include <cstddef>
#include <cstdint>

#include "engine/fonts/uPDFFont.h"
#include "engine/object/uPDFStructure.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::WriteTempPdf(data, size);
  for (const bool embed : {true, false}) {
    TPDFStructure s;
    TPDFFont f(s, "F1");
    f.CompressEmbedded = size > 0 && (data[0] & 1) != 0;
    if (!f.CreateTrueTypeFontFromFile(path, embed, true, true)) {
      if (f.FontDict || f.FontReference) __builtin_trap();
      continue;
    }
    if (!f.FontDict || f.FirstChar > f.LastChar || f.FirstChar < 0 || f.LastChar > 255) __builtin_trap();
    if (f.Widths.size() != static_cast<size_t>(f.LastChar - f.FirstChar + 1)) __builtin_trap();
    for (size_t i = 1; i < f.KerningPairs.size(); ++i)
      if (f.KerningPairs[i - 1].Key > f.KerningPairs[i].Key) __builtin_trap();
  }
  return 0;
}
