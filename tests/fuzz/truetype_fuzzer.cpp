// The TrueType parser: the input is a font program (a collection's face chosen by the last byte when it
// is one); every glyph and its outline is read, and the cmap, post and width lookups are walked.
// The walk stops once the glyphs read hold a few million points and components, so that an input of
// many glyphs that all name one large glyph stays within the time bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/fonts/uPDFTrueTypeParser.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view program(reinterpret_cast<const char*>(data), size);
  const uint32_t face = size > 0 ? data[size - 1] % 3 : 0;
  TPDFTrueTypeParser p;
  const bool loaded = p.LoadFromString(program, face);
  if (loaded != (p.GlyphCount() > 0)) __builtin_trap();
  if (p.GetHeader().UnitsPerEm == 0) __builtin_trap();
  int64_t budget = 4 << 20;
  for (int32_t i = 0; i < p.GlyphCount() && budget > 0; ++i) {
    const TPDFTTglyfTable g = p.GetGlyph(i);
    if (g.Points.size() != g.Flags.size()) __builtin_trap();
    const TPDFTTOutline o = p.GetGlyphOutline(i);
    for (int32_t e : o.EndPoints)
      if (e < 0 || static_cast<size_t>(e) >= o.Points.size()) __builtin_trap();
    budget -= 1 + static_cast<int64_t>(g.Points.size() + g.Components.size() + o.Points.size());
    p.GetAdvanceWidth(i);
  }
  for (int32_t i = 0; i < p.EncodingCount(); ++i) {
    const TPDFTTEncodingRecord r = p.GetEncodingRecord(i);
    if (r.Codes.size() != r.GlyphIDs.size() || r.Codes.size() > TPDFTrueTypeParser::kMaxEncodingCodes) __builtin_trap();
  }
  if (p.PostNameCount() > p.GlyphCount()) __builtin_trap();
  if (p.PostNameCount() > 0) p.FindPostName(p.GetPostName(p.PostNameCount() - 1));
  return 0;
}
