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

  // The glyph names the font's encoding gives its codes (after its Differences; for a symbolic font the
  // names its encoding would give, none without one). They let a lookup go from a name to its code and
  // back where the font's cmap needs the other.
  void SetCodeNames(const TGlyphNames& names);

  // Draws the glyph; false, drawing nothing, only when the font holds no glyphs. A name that no lookup
  // finds draws glyph 0. Glyph names: "GID:n" the glyph index n. For a symbolic font "CID:n" (any prefix
  // of four characters) the code n in its (3,0), (1,0) or Unicode subtable, the first that has it, a
  // code below 256 also at 0xF000, 0xF100 or 0xF200 above it; else the post name its encoding gives
  // code n. Any other name: its Unicode value in the Unicode subtable ((3,1), else (3,10), else one of
  // the Unicode platform), its MacRoman code (a Latin glyph name) in the (1,0) subtable, the post name;
  // last the code the encoding gives the name, looked up as a symbolic font's code (in the Unicode
  // subtable first).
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
  // One cmap subtable's codes and their glyphs, made at load.
  struct TSubtable {
    bool Present = false;
    std::unordered_map<uint16_t, uint16_t> Map;  // code -> glyph of the first entry with it
    bool Find(uint32_t code, int32_t& index) const;
  };
  void PrepareSubtables();
  void Use(std::shared_ptr<const TPDFTrueTypeParser> parser);
  // The code in the subtable, a one-byte code also in the private use area above it.
  static bool CodeLookup(const TSubtable& t, uint32_t code, int32_t& index);

  TFontFaceRequest FFont;
  bool FSymbolic = false;
  // The parsed program: this rasterizer's own, or the one every rasterizer of an installed face shares
  // (an installed face stands in for many fonts of a document and is read and parsed once).
  std::shared_ptr<const TPDFTrueTypeParser> FParser;
  TSubtable F30, F10, F31;
  TGlyphNames FCodeNames;
  std::unordered_map<std::string, uint16_t> FNameCodes;  // name -> the first code with it
  std::unordered_map<std::string, std::unique_ptr<TPDFGenericShape>> FCache;
  size_t FCacheBytes = 0;
  int64_t FPointsLeft = kMinOutlinePoints;
};

}  // namespace kavrel
