// One drawing interface that does not care where the drawing goes, the recorded path that font readers
// build once per glyph and replay onto any canvas, and the small geometry routines of page rotation,
// crop boxes and clipping.
//
// All coordinates a canvas receives are in its own device or output space: the caller has applied every
// transformation. None of these operations checks its input; a non-finite coordinate passes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/object/uPDFMatrix.h"

namespace kavrel {

class TBitmap;

// The abstract drawing target. Each implementation keeps its own current point, which MoveTo, LineTo,
// CurveTo and QuadraticCurveTo set to their end point; ClosePath and NewPath leave it unchanged.
class TPDFGenericCanvas {
 public:
  virtual ~TPDFGenericCanvas() = default;
  // Starts a new path, ending the previous one.
  virtual void NewPath() = 0;
  virtual void MoveTo(double x, double y) = 0;
  virtual void LineTo(double x, double y) = 0;
  // A cubic Bezier segment from the current point.
  virtual void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) = 0;
  // A quadratic segment, drawn as the cubic whose control points are current + 2/3 (c - current) and
  // c + 1/3 (end - c).
  virtual void QuadraticCurveTo(double cx, double cy, double x, double y) = 0;
  virtual void ClosePath() = 0;
  // Strokes with the current pen; finish ends the path afterwards.
  virtual void Stroke(bool finish) = 0;
  // Fills with the current fill colour; finish ends the path afterwards (and applies a clip that waited
  // for it), so the next path starts empty.
  virtual void Fill(bool finish) = 0;
  // Fills, then strokes, and ends the path.
  virtual void FillAndStroke() = 0;
  // Draws the bitmap onto the parallelogram whose corners for the image's upper-left, upper-right and
  // lower-left pixels are (x1, y1), (x2, y2) and (x3, y3).
  virtual void DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) = 0;
  // Whether DrawDecodedImage takes bitmaps whose colours are premultiplied by their alpha.
  virtual bool TakesPremultipliedImages() const { return false; }
  // Draws a decoded image, a 32-bit bitmap, onto the parallelogram as DrawImage does (which it calls
  // unless overridden). premultiplied: its colours are premultiplied by the fourth byte (only where
  // TakesPremultipliedImages), else they are straight; interpolate: the image asks to be smoothed when
  // enlarged.
  virtual void DrawDecodedImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3,
                                bool premultiplied, bool interpolate) {
    DrawImage(bitmap, x1, y1, x2, y2, x3, y3);
  }
  // Whether DrawOpacityImage paints: an image mask in one colour is then handed over as its opacities alone.
  virtual bool TakesOpacityImages() const { return false; }
  // Paints the colour through an 8-bit bitmap of opacities (255 the colour whole) laid onto the parallelogram as
  // DrawDecodedImage lays a bitmap. Called only where TakesOpacityImages.
  virtual void DrawOpacityImage(const TBitmap& opacity, uint32_t color, double x1, double y1, double x2, double y2,
                                double x3, double y3, bool interpolate) {}
};

// The quadratic segment from (x0, y0) through the control point (cx, cy) to (x, y) as the cubic a canvas draws
// for it: CurveTo through current + 2/3 (c - current) and c + 1/3 (end - c).
inline void CurveToForQuadratic(TPDFGenericCanvas& canvas, double x0, double y0, double cx, double cy, double x,
                                double y) {
  canvas.CurveTo(x0 + 2.0 / 3.0 * (cx - x0), y0 + 2.0 / 3.0 * (cy - y0), cx + 1.0 / 3.0 * (x - cx),
                 cy + 1.0 / 3.0 * (y - cy), x, y);
}

// A canvas that takes only the segments of a path (outline collectors and writers): painting and images
// draw nothing.
class TPDFOutlineCanvas : public TPDFGenericCanvas {
 public:
  void Stroke(bool) override {}
  void Fill(bool) override {}
  void FillAndStroke() override {}
  void DrawImage(const TBitmap&, double, double, double, double, double, double) override {}
};

// Kinds of recorded path command. A shape records only MoveTo to ClosePath; the replay also takes the
// others.
enum : uint8_t {
  pcNewPath = 0,
  pcMoveTo = 1,
  pcLineTo = 2,
  pcCurveTo = 3,
  pcQuadraticCurveTo = 4,
  pcClosePath = 5,
  pcStroke = 6,
  pcFill = 7,
  pcFillAndStroke = 8,
};

// One recorded command: MoveTo and LineTo use (X1, Y1); CurveTo all six in argument order; a quadratic
// curve the control point (X1, Y1) and the end point (X2, Y2).
struct TPDFPathCommand {
  uint8_t Kind = pcNewPath;
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0;
};

// A recorded path: the outline of one glyph or shape, filled once and replayed any number of times.
// The record array grows in steps of 20 commands and always keeps a free slot.
class TPDFGenericShape {
 public:
  static constexpr int32_t kGrowth = 20;

  TPDFGenericShape() { FCommands.resize(kGrowth); }

  void MoveTo(double x, double y) { Append({pcMoveTo, x, y}); }
  void LineTo(double x, double y) { Append({pcLineTo, x, y}); }
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    Append({pcCurveTo, x1, y1, x2, y2, x3, y3});
  }
  void QuadraticCurveTo(double cx, double cy, double x, double y) { Append({pcQuadraticCurveTo, cx, cy, x, y}); }
  void ClosePath() { Append({pcClosePath}); }

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FCommands.size()); }
  const TPDFPathCommand& Command(int32_t index) const { return FCommands[static_cast<size_t>(index)]; }

 private:
  void Append(const TPDFPathCommand& command);

  std::vector<TPDFPathCommand> FCommands;
  int32_t FCount = 0;
};

// Replays the commands in order onto the canvas, each point mapped through the matrix: path commands,
// NewPath and the painting kinds alike (a stroke or fill always finishes).
void ReplayPathCommands(TPDFGenericCanvas& canvas, std::span<const TPDFPathCommand> commands,
                        const TFloatMatrix& matrix);

// Replays every command of the shape in order onto the canvas, each point mapped through the matrix.
// Starts, paints or ends no path beyond the recorded commands; the shape is not changed.
void DrawGenericShape(TPDFGenericCanvas& canvas, const TPDFGenericShape& shape, const TFloatMatrix& matrix);

// A canvas that records what is drawn on it as path commands (with the painting kinds), in drawing
// order; images are counted. For code that wants a glyph's outline rather than pixels, and for tests.
class TPDFRecordingCanvas : public TPDFGenericCanvas {
 public:
  void NewPath() override { Commands.push_back({pcNewPath}); }
  void MoveTo(double x, double y) override { Commands.push_back({pcMoveTo, x, y}); }
  void LineTo(double x, double y) override { Commands.push_back({pcLineTo, x, y}); }
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override {
    Commands.push_back({pcCurveTo, x1, y1, x2, y2, x3, y3});
  }
  void QuadraticCurveTo(double cx, double cy, double x, double y) override {
    Commands.push_back({pcQuadraticCurveTo, cx, cy, x, y});
  }
  void ClosePath() override { Commands.push_back({pcClosePath}); }
  void Stroke(bool finish) override { Commands.push_back({pcStroke, finish ? 1.0 : 0.0}); }
  void Fill(bool finish) override { Commands.push_back({pcFill, finish ? 1.0 : 0.0}); }
  void FillAndStroke() override { Commands.push_back({pcFillAndStroke}); }
  void DrawImage(const TBitmap&, double, double, double, double, double, double) override { ++Images; }

  std::vector<TPDFPathCommand> Commands;
  int32_t Images = 0;
};

// ---- Geometry --------------------------------------------------------------------------------------------

// The angle reduced to 0, 90, 180 or 270: whole quarter turns toward zero, then into 0..359
// (89 gives 0, -90 gives 270, -1 gives 0).
int32_t NormalizeRotation(int32_t angle);
TFloatRect FloatRect(double x1, double y1, double x2, double y2);
// A copy with X1 <= X2 and Y1 >= Y2.
void NormalizeFloatRect(const TFloatRect& source, TFloatRect& result);
// The intersection of two rectangles taken with X1 <= X2 and Y1 <= Y2: true and written to result when
// not empty (a zero width or height that touches counts), false with result untouched otherwise.
bool IntersectFloatRect(TFloatRect& result, const TFloatRect& a, const TFloatRect& b);
// Both corners mapped through the matrix with its translation; not normalised again.
void TransformRectCorners(const TFloatRect& rect, const TFloatMatrix& matrix, TFloatRect& result);

}  // namespace kavrel
