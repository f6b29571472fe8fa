/*
 * Replays recorded path commands onto a canvas, and holds the arithmetic for page rotation and
 * rectangles. A shape collects commands through Append; DrawGenericShape hands them as one span to
 * ReplayPathCommands, which maps each point and calls the matching canvas method. The geometry
 * functions keep no state and report through their result.
 */
#include "engine/graphics/uPDFGenericCanvas.h"

#include <algorithm>

namespace kavrel {

// Growth comes after the write, so the slot at FCount exists on entry: the 20th command fills slot
// 19 and the array goes to 40.
void TPDFGenericShape::Append(const TPDFPathCommand& command) {
  FCommands[static_cast<size_t>(FCount)] = command;
  ++FCount;
  if (FCount == Capacity()) FCommands.resize(FCommands.size() + kGrowth);
}

void ReplayPathCommands(TPDFGenericCanvas& canvas, std::span<const TPDFPathCommand> commands, const TFloatMatrix& m) {
  auto x = [&m](double px, double py) { return m.A * px + m.C * py + m.E; };
  auto y = [&m](double px, double py) { return m.B * px + m.D * py + m.F; };
  for (const TPDFPathCommand& c : commands) {
    switch (c.Kind) {
      case pcNewPath:
        canvas.NewPath();
        break;
      case pcMoveTo:
        canvas.MoveTo(x(c.X1, c.Y1), y(c.X1, c.Y1));
        break;
      case pcLineTo:
        canvas.LineTo(x(c.X1, c.Y1), y(c.X1, c.Y1));
        break;
      case pcCurveTo:
        canvas.CurveTo(x(c.X1, c.Y1), y(c.X1, c.Y1), x(c.X2, c.Y2), y(c.X2, c.Y2), x(c.X3, c.Y3), y(c.X3, c.Y3));
        break;
      case pcQuadraticCurveTo:
        canvas.QuadraticCurveTo(x(c.X1, c.Y1), y(c.X1, c.Y1), x(c.X2, c.Y2), y(c.X2, c.Y2));
        break;
      case pcClosePath:
        canvas.ClosePath();
        break;
      case pcStroke:
        canvas.Stroke(true);
        break;
      case pcFill:
        canvas.Fill(true);
        break;
      case pcFillAndStroke:
        canvas.FillAndStroke();
        break;
      default:
        break;
    }
  }
}

void DrawGenericShape(TPDFGenericCanvas& canvas, const TPDFGenericShape& shape, const TFloatMatrix& matrix) {
  // For an empty shape Command(0) is the free slot, so the reference is valid and the span has
  // length 0.
  ReplayPathCommands(canvas, std::span(&shape.Command(0), static_cast<size_t>(shape.Count())), matrix);
}

int32_t NormalizeRotation(int32_t angle) {
  const int32_t quarters = angle / 90;  // toward zero
  // The remainder keeps the sign of the angle: -450 gives -5 quarters, then -1, so -90, which the
  // next line turns into 270.
  int32_t r = (quarters % 4) * 90;
  if (r < 0) r += 360;
  return r;
}

TFloatRect FloatRect(double x1, double y1, double x2, double y2) {
  TFloatRect r;
  r.X1 = x1;
  r.Y1 = y1;
  r.X2 = x2;
  r.Y2 = y2;
  return r;
}

void NormalizeFloatRect(const TFloatRect& source, TFloatRect& result) {
  // Copying first lets source and result be the same object. The Y order produced here is the
  // reverse of the one IntersectFloatRect takes.
  result = source;
  if (result.X1 > result.X2) std::swap(result.X1, result.X2);
  if (result.Y2 > result.Y1) std::swap(result.Y1, result.Y2);
}

bool IntersectFloatRect(TFloatRect& result, const TFloatRect& a, const TFloatRect& b) {
  // The edges are computed before result is written, so result may be a or b.
  const double x1 = std::max(a.X1, b.X1), y1 = std::max(a.Y1, b.Y1);
  const double x2 = std::min(a.X2, b.X2), y2 = std::min(a.Y2, b.Y2);
  if (x2 < x1 || y2 < y1) return false;
  result = FloatRect(x1, y1, x2, y2);
  return true;
}

void TransformRectCorners(const TFloatRect& rect, const TFloatMatrix& m, TFloatRect& result) {
  TransformRect(m, rect, result);
}

}  // namespace kavrel
