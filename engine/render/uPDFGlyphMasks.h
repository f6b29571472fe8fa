// The glyph masks of a renderer: a glyph of a font rasterized once for each shape it is drawn in (the
// glyph matrix's scale, turn and skew) and quarter-pixel position, and laid again wherever it shows in
// that shape (TPDFCanvasTarget::PlaceGlyph). The masks kept count their bytes against a budget; past it
// new glyphs are not kept (they are filled as paths), so no mask laid during a page ever goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "platform/pfCanvas.h"

namespace kavrel {

class TPDFGlyphMasks {
 public:
  // Positions a glyph's origin is rounded to, a pixel's width apart (each way).
  static constexpr int32_t kPhases = 4;
  // A glyph whose box is larger than this many pixels a side is filled as a path.
  static constexpr int32_t kMaxSide = 256;
  // The coverage bytes the masks of a page may hold.
  static constexpr size_t kMaxBytes = size_t{16} << 20;

  // A glyph of a font (its rasterizer and its code or glyph index) under the glyph matrix's A to D, its
  // origin at quarter pixel PhaseX, PhaseY (0 to kPhases - 1) of a pixel.
  struct TKey {
    const void* Font = nullptr;
    uint32_t Glyph = 0;
    double A = 0, B = 0, C = 0, D = 0;
    uint8_t PhaseX = 0, PhaseY = 0;
    bool operator==(const TKey&) const = default;
  };

  // A glyph met: its mask (Kept false for a glyph that could not be kept, filled as a path), and the
  // owner that reserved it and has not yet had it rasterized (its coverage is empty until then).
  struct TEntry {
    TCanvasMask Mask;
    bool Kept = false;
    const void* PendingFor = nullptr;
  };

  // The entry of the key; nullptr for a glyph not met yet.
  const TEntry* Find(const TKey& key) const;
  // Enters the key with the mask's box (CanvasMaskBox: its coverage is the owner's to rasterize),
  // counted as built when kept; an empty box, or one whose bytes would pass the budget, is entered as not
  // kept (its glyph is filled as a path).
  TEntry& Reserve(const TKey& key, TCanvasMask&& box, const void* owner);
  // Every mask goes (between pages: the rasterizers are the page's).
  void Clear();

  // Masks rasterized since the renderer was made, the paintings that rasterized them (each all the masks
  // one painting of glyphs met first), and the coverage bytes kept now.
  size_t Built() const { return FBuilt; }
  size_t Batches() const { return FBatches; }
  void CountBatch() { ++FBatches; }
  size_t Bytes() const { return FBytes; }

 private:
  struct THash {
    size_t operator()(const TKey& key) const;
  };
  std::unordered_map<TKey, TEntry, THash> FMasks;
  size_t FBuilt = 0;
  size_t FBatches = 0;
  size_t FBytes = 0;
};

// A canvas that records the outlines glyph builders draw as canvas path commands, one after another, as
// the page canvas's path would hold them (points as single floats, a segment after a closed figure
// starting at the current point). NewPath empties the list, StartOutline only begins a new outline.
// Painting calls draw nothing.
class TGlyphOutlineRecorder final : public TPDFOutlineCanvas {
 public:
  std::vector<TCanvasPathCommand> Commands;

  void NewPath() override {
    Commands.clear();
    StartOutline();
  }
  void StartOutline() { FFigureOpen = false; }
  void MoveTo(double x, double y) override;
  void LineTo(double x, double y) override;
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override;
  void QuadraticCurveTo(double cx, double cy, double x, double y) override;
  void ClosePath() override;

 private:
  void StartFigure();
  double FCurrentX = 0, FCurrentY = 0;
  bool FFigureOpen = false;
};

}  // namespace kavrel
