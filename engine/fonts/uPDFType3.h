// The rasterizer of Type 3 fonts, whose glyphs are small content streams (the CharProcs of the font
// dictionary). It understands the path operators that glyph outlines use, "cm" and inline images, and
// draws straight onto the canvas; other operators draw nothing. The caller multiplies its text matrix by
// FontMatrix before each glyph and sets MaskColor to the current fill colour.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fonts/uPDFFontRasterizer.h"
#include "engine/images/uPDFImageDecoder.h"

namespace kavrel {

class TPDFDictionary;

// Splits a glyph procedure into tokens: a literal string "(...)" with its nesting and escapes, a
// "<...>" string, the one-character tokens "'", "[" and "]", else a run up to the next blank or
// "(", "/", "<", "[", "]" (so /A/B gives /A and /B). A blank is one of the bytes 0, 9, 10, 12, 13, 32.
class TPDFType3Tokenizer {
 public:
  explicit TPDFType3Tokenizer(std::string_view text) : FText(text) {}
  // The next token; empty at the end of the text.
  std::string_view Next();
  size_t Position() const { return FPos; }
  void SetPosition(size_t position) { FPos = position < FText.size() ? position : FText.size(); }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

class TPDFType3Rasterizer : public TPDFFontRasterizer {
 public:
  // The operand stack keeps at most this many tokens; a push beyond drops the oldest.
  static constexpr size_t kMaxOperands = 64;

  explicit TPDFType3Rasterizer(std::string name);

  // Reads FontMatrix (an array of exactly six elements; an element that is not a number keeps the
  // identity value there) and CharProcs: each key with the decoded data of its stream, an empty
  // procedure when the value is no stream. The dictionary is kept, not owned. A null dictionary loads
  // nothing.
  void Load(TPDFDictionary* fontDictionary);

  // Draws the glyph's procedure under the matrix after a translation by (x, y): starts a new path, then
  // m, l, c, h, f and cm as in a content stream (missing operands read as 0); false when the font has no
  // glyph of that name. An inline image (BI ... EI) is drawn on the unit square under the drawing matrix,
  // stencils in MaskColor; each image of a glyph is decoded once and kept (by glyph name and the position
  // of its BI), and reading goes on after its EI. An inline image that cannot be parsed ends the glyph.
  bool BuildGlyph(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix, double x, double y,
                  const std::string& glyphName) override;
  double GetScale() const override { return 1.0; }

  // a, b, c, d, e, f.
  std::array<double, 6> FontMatrix = {1, 0, 0, 1, 0, 0};
  // The colour of image masks drawn inside glyphs.
  int32_t MaskColor = 0;

  const std::vector<std::string>& GlyphNames() const { return FGlyphNames; }
  // Whether the glyph's procedure begins with d1: its shape alone is the glyph, painted in the colour
  // current where it is shown, and the colours it sets are not its own.
  bool Uncoloured(const std::string& glyphName) const;
  // The inline images kept for a glyph (0 when none was drawn).
  size_t CachedImageCount(const std::string& glyphName) const;
  TPDFDictionary* FontDictionary() const { return FFontDictionary; }

 private:
  TPDFDictionary* FFontDictionary = nullptr;
  std::vector<std::string> FGlyphNames;
  std::vector<std::string> FGlyphProcedures;            // parallel to FGlyphNames
  std::unordered_map<std::string, size_t> FGlyphIndex;  // name -> first entry with it
  // Glyph name -> the decoders of its inline images, each with the 0-based position just after its BI;
  // the decoder's ContentPosition is the 1-based position after its EI.
  using TCachedImage = std::pair<size_t, std::unique_ptr<TPDFImageDecoder>>;
  std::unordered_map<std::string, std::vector<TCachedImage>> FImageCache;
};

}  // namespace kavrel
