// The rasterizer of TrueType fonts: embedded FontFile2 programs, installed faces that stand in for
// fonts a file does not embed, and the built-in Dingbats font. Each glyph's outline is turned into a
// recorded path once, kept by glyph name, and replayed onto the canvas for every call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fonts/uPDFFontRasterizer.h"
#include "engine/fonts/uPDFTrueTypeParser.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "platform/pfFontFaces.h"

namespace kavrel {

class TPDFTrueTypeRasterizer2 : public TPDFFontRasterizer {
 public:
  // The largest installed font file read, whole collection or single face.
  static constexpr size_t kMaxInstalledFontBytes = 0x6400000;
  // The outline points one font builds into shapes in all: this many, plus kOutlinePointsPerByte for
  // each byte of its program. A glyph that would go beyond draws nothing, and so does every glyph built
  // after it: a damaged program whose glyphs claim millions of points (repeated flags, loca entries
  // sharing one record) costs no more than that.
  static constexpr int64_t kMinOutlinePoints = 1 << 20;
  static constexpr int64_t kOutlinePointsPerByte = 8;
  // The bytes the recorded paths of one font hold; when a new path would go beyond, the paths kept so
  // far are dropped (and built again when asked for).
  static constexpr size_t kMaxShapeCacheBytes = 32 << 20;

  explicit TPDFTrueTypeRasterizer2(std::string name);

  // The installed face to read (set by NormalizeFontName).
  TFontFaceRequest& Font() { return FFont; }
  // Symbolic := the descriptor flag bit of value 4.
  void SetSymbolic(int32_t flags) { FSymbolic = (flags & kFontFlagSymbolic) != 0; }
  bool Symbolic() const { return FSymbolic; }

  // Parses the font program (of a collection, the face with that index); true when it has glyphs.
  bool LoadFromData(std::string_view data, uint32_t faceIndex = 0);
  // Reads the installed face that Font() names: its whole collection file (drawing the face asked for),
  // else the face alone, each only below kMaxInstalledFontBytes. When that gives no glyph outlines
  // (no face, no glyf table, a file too large) the face of "Arial" is read instead, and Font() names it.
  // True when glyphs were loaded.
  bool LoadInstalledFont();

  // For each code whose glyph name is a post-table name, the width becomes that glyph's advance width
  // (thousandths of an em); other codes keep theirs.
  void GetWidthsByGlyphName(const TGlyphNames& names, TGlyphWidths& widths) const;

  // Draws the glyph; false, drawing nothing, only when the font holds no glyphs. A name that no lookup
  // finds draws glyph 0. Glyph names: "GID:n" a glyph index; for a symbolic font "CID:n" (any prefix of
  // four characters) a code of its (3,0), (1,0) or (3,1) subtable, where a code below 256 also matches
  // the codes with that low byte (0x41 finds 0xF041); else the Unicode value of the name in the (3,1)
  // subtable, the MacRoman code of a Latin glyph name in a 256-code (1,0) subtable, the post name. A
  // font without a (3,1) subtable has its (3,10), (0,4) or (0,3) subtable, the first present, stand in
  // for it.
  bool BuildGlyph(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix, double x, double y,
                  const std::string& glyphName) override;
  double GetScale() const override { return 1.0; }

  const TPDFTrueTypeParser& Parser() const { return *FParser; }
  // How many glyph names have a recorded path.
  size_t CachedGlyphCount() const { return FCache.size(); }
  // The bytes of the recorded paths kept.
  size_t CachedShapeBytes() const { return FCacheBytes; }
  // The outline points this font may still build into shapes.
  int64_t OutlinePointsLeft() const { return FPointsLeft; }
  // The glyph index BuildGlyph draws for the name.
  int32_t FindGlyphIndex(const std::string& glyphName) const;
  // The glyph's outline as BuildGlyph records it: thousandths of an em, y up. Contours start at their
  // first on-curve point (at the midpoint of the last and first points when all are off the curve);
  // consecutive off-curve points have an implied on-curve point midway; each contour is closed.
  void BuildShape(int32_t glyphIndex, TPDFGenericShape& shape) const;
  // The outline recorded as BuildShape records it.
  void BuildShape(const TPDFTTOutline& outline, TPDFGenericShape& shape) const;

 private:
  // One cmap subtable's lookups, made at load.
  struct TSubtable {
    bool Present = false;
    std::unordered_map<uint16_t, uint16_t> Last;   // code -> glyph of the last entry with it
    std::unordered_map<uint16_t, uint16_t> First;  // code -> glyph of the first entry with it
    std::array<int32_t, 256> LastByLowByte{};      // low byte -> glyph of the last entry, -1 none
    size_t CodeCount = 0;
  };
  void PrepareSubtables();
  void Use(std::shared_ptr<const TPDFTrueTypeParser> parser);
  static bool SymbolicLookup(const TSubtable& t, uint32_t code, int32_t& index);

  TFontFaceRequest FFont;
  bool FSymbolic = false;
  // The parsed program: this rasterizer's own, or the one every rasterizer of an installed face shares
  // (an installed face stands in for many fonts of a document and is read and parsed once).
  std::shared_ptr<const TPDFTrueTypeParser> FParser;
  TSubtable F30, F10, F31;
  std::unordered_map<std::string, std::unique_ptr<TPDFGenericShape>> FCache;
  size_t FCacheBytes = 0;
  int64_t FPointsLeft = kMinOutlinePoints;
};

}  // namespace kavrel
