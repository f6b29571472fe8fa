// The installed-face readers over font bytes: the input is a font file (a collection's face chosen by the
// last byte when it is one); the table directory, the single-font copy of the face, the metrics, kerning
// pairs, widths and a few glyph outlines are read, and their shapes checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pfFontFaces.h"

using namespace kavrel;

namespace {

void CheckOutline(const TGlyphOutline& o) {
  for (const auto& polygon : o.Polygons) {
    if (polygon.Records.empty()) __builtin_trap();
    for (const auto& r : polygon.Records)
      if (r.Points.empty() || (r.QSpline && r.Points.size() < 2)) __builtin_trap();
  }
}

void ReadAll(std::string_view font, int32_t face, char16_t ch) {
  TOutlineTextMetrics m;
  if (ReadOutlineTextMetrics(font, face, m)) {
    if (m.Descent > 0 || m.Ascent < 0 || m.FirstChar > m.LastChar || m.fsType > 3) __builtin_trap();
  }
  const std::vector<TFontKerningPair> pairs = ReadKerningPairs(font, face);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].First > 255 || pairs[i].Second > 255) __builtin_trap();
    if (i > 0 && (pairs[i - 1].First > pairs[i].First ||
                  (pairs[i - 1].First == pairs[i].First && pairs[i - 1].Second >= pairs[i].Second)))
      __builtin_trap();
  }
  std::vector<int32_t> widths;
  if (ReadCharWidths(font, face, 0, 255, widths) && widths.size() != 256) __builtin_trap();
  const bool tables = ReadCharWidthW(font, face, ch) >= 0;
  if (tables != ReadCharWidths(font, face, 32, 32, widths)) __builtin_trap();
  for (char16_t c : {ch, u'A', u' ', u'\u00E9'}) {
    TGlyphOutline o;
    if (ReadGlyphOutline(font, face, c, 1000, o)) CheckOutline(o);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view font(reinterpret_cast<const char*>(data), size);
  const int32_t face = size > 0 ? data[size - 1] % 3 : 0;
  const char16_t ch = size > 1 ? static_cast<char16_t>(data[size - 2] | (data[0] << 8)) : u'g';
  const bool glyf = HasGlyfOutlines(font, face);
  ReadAll(font, face, ch);
  const std::string single = ExtractFontFace(font, face, 1 << 20);
  if (!single.empty()) {
    if (HasGlyfOutlines(single, 0) != glyf) __builtin_trap();
    ReadAll(single, 0, ch);
  }
  return 0;
}
