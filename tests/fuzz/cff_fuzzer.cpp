// The CFF reader and Type 2 interpreter: the input is a bare CFF program; it is read and every glyph's
// charstring is interpreted and turned into an outline. Each glyph stays within its operation budget;
// the walk stops once the glyphs together have spent a few dozen budgets, so that an input of many
// glyphs that all run to their budget stays within the time bound. The rasterizer then loads the same
// program and draws its first glyphs (and a few pseudo-names) on a recording canvas.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFCFF.h"
#include "engine/fonts/uPDFGlyphCommands.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/fonts/uPDFType2Charstring.h"
#include "engine/graphics/uPDFGenericCanvas.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view program(reinterpret_cast<const char*>(data), size);
  TPDFCFFProgram p;
  if (!p.ReadCFF(program)) __builtin_trap();
  if (p.GlyphNames.size() != p.CharStrings.size()) __builtin_trap();
  if (p.CIDKeyed && !p.FDPrivates.empty() && p.FDSelect.size() != p.GlyphNames.size()) __builtin_trap();
  TPDFType2Glyph g;
  std::vector<TPDFGlyphPathSegment> path;
  int64_t spent = 0;
  for (const std::string& name : p.GlyphNames) {
    if (spent > 32 * kType2OperationBudget) break;
    DecodeType2Glyph(p, name, g);
    if (g.Operations > kType2OperationBudget + static_cast<int64_t>(kMaxType2Stack) + 1) __builtin_trap();
    spent += g.Operations + 1;
    if (g.Commands.empty() || g.Commands.front() != "hsbw(0,0)") __builtin_trap();
    path.clear();
    BuildGlyphCommandPath(g.Commands, path);
  }

  TPDFType1Decoder r("F");
  r.LoadCFF(program);
  if (r.ProgramGlyphNames().size() != p.GlyphNames.size()) __builtin_trap();
  TPDFRecordingCanvas canvas;
  const size_t drawn = std::min<size_t>(r.ProgramGlyphNames().size(), 24);
  for (size_t i = 0; i < drawn; ++i) {
    canvas.Commands.clear();
    r.BuildGlyph(canvas, TFloatMatrix(), 0, 0, r.ProgramGlyphNames()[i]);
  }
  for (const char* name : {"GID:1", "CID:1", "GID:99999999999999999999", "GID:-1", "CID:"})
    r.BuildGlyph(canvas, TFloatMatrix(), 0, 0, name);
  return 0;
}
