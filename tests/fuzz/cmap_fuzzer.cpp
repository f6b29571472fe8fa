// The ToUnicode CMap reader and the W-array reader of CID fonts. The input is read as CMap text (with a
// resolver that answers every usecmap with the input itself, so that chains run to their depth limit),
// and as the text of a W array.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/fonts/uPDFFontRasterizer.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TPDFCMap ranges;
  bool twoByte = false;
  ParseToUnicodeCMap(text, ranges, twoByte, [&](std::string_view) { return std::optional<std::string>(text); });
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i - 1].FirstCode > ranges[i].FirstCode) __builtin_trap();
  for (const TPDFCMapRange& r : ranges) {
    if (r.LastCode < r.FirstCode || r.Unicode.empty() || r.Unicode.size() > kMaxCMapDestinationUnits) __builtin_trap();
  }
  (void)CMapRangesToTexts(ranges);
  if (!ranges.empty()) (void)CMapLookup(ranges, ranges.back().LastCode);
  std::string section(text);
  ParseCMapSection(static_cast<int32_t>(size % 4), section, ranges, twoByte);
  try {
    TPDFStructure s;
    const TPDFArray* w = PDFCast<TPDFArray>(s.ParseObject(text));
    const TPDFCIDWidths widths = ReadCIDWidths(w, 1000);
    if (widths.ListedCount() > TPDFCIDWidths::kMaxCID + 1) __builtin_trap();
    (void)widths.Width(0);
    (void)widths.Width(TPDFCIDWidths::kMaxCID);
  } catch (const Exception&) {
  }
  return 0;
}
