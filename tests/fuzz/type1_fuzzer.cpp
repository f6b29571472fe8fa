// The Type 1 reader: the input is a font file (PFB, PFA, or three parts split at lengths taken from its
// first bytes); the built-in encoding and the Private part are read, and every glyph's charstring is
// interpreted and turned into an outline. The same bytes are then loaded as a FontFile stream by the
// rasterizer, which draws every glyph on a recording canvas.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFGlyphCommands.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFStructure.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  TPDFType1Decoder d;
  if (size > 0 && data[0] == 'L' && size >= 4) {
    const int64_t length1 = data[1] * 16, length2 = data[2] * 64;
    d.SplitFontFile(file.substr(4), length1, length2, data[3]);
  } else {
    d.SplitFontProgram(file);
  }
  d.ParseFontDictionary();
  d.ParsePrivateDictionary();
  TGlyphNames names;
  d.GetEncoding(names);
  if (d.ClearTextPart().size() + d.EncryptedPart().size() + d.TrailerPart().size() > size) __builtin_trap();
  if (d.SubrCount() > size) __builtin_trap();
  std::vector<TPDFGlyphPathSegment> path;
  for (const std::string& g : d.GlyphNames()) {
    const bool decoded = d.DecodeType1Glyph(g);
    if (!decoded && !d.GlyphCommands().empty()) __builtin_trap();
    if (static_cast<int64_t>(d.GlyphCommands().size()) > kMaxType1Operations) __builtin_trap();
    path.clear();
    BuildGlyphCommandPath(d.GlyphCommands(), path);
  }

  TPDFStructure structure;
  TPDFStream* stream = structure.NewStream(std::string(file));
  if (size >= 4) {
    stream->Dictionary()->SetValue("Length1", structure.NewNumeric(data[1] * 16));
    stream->Dictionary()->SetValue("Length2", structure.NewNumeric(data[2] * 64));
    stream->Dictionary()->SetValue("Length3", structure.NewNumeric(data[3]));
  }
  TPDFType1Decoder r;
  r.LoadFontFile(stream);
  TPDFRecordingCanvas canvas;
  for (const std::string& g : r.ProgramGlyphNames()) {
    canvas.Commands.clear();
    r.BuildGlyph(canvas, TFloatMatrix(), 1, 2, g);
    const size_t drawn = canvas.Commands.size();
    r.BuildGlyph(canvas, TFloatMatrix(), 1, 2, g);
    if (canvas.Commands.size() != 2 * drawn) __builtin_trap();  // the cached shape replays the same
  }
  if (r.DecodedGlyphCount() > r.ProgramGlyphNames().size()) __builtin_trap();
  return 0;
}
