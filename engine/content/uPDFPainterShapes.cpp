// The shapes of the content writer: lines, boxes, rounded boxes, circles, ellipses, circular and elliptic
// arcs and pies, arcs added to a path, captured pages and rotated placements.
#include <cmath>
#include <numbers>

#include "engine/content/uPDFPainter.h"

namespace kavrel {

namespace {

// 4 (sqrt 2 - 1) / 3: the control distance of a quarter circle of radius 1 drawn as one Bezier curve.
constexpr double kQuarterKappa = 4 * (std::numbers::sqrt2 - 1) / 3;

constexpr double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

double Degrees(double radians) {
  return radians * 180.0 / std::numbers::pi;
}

// A sweep of more than a full turn ends where one full turn plus the rest ends: keeping only that much
// bounds the number of pieces whatever the angle. Finite sweeps only.
double BoundedSweep(double sweep) {
  if (std::fabs(sweep) <= 360) return sweep;
  const double rest = std::fmod(std::fabs(sweep), 360.0);
  return std::copysign(360.0 + rest, sweep);
}

// The parametric angle of an ellipse of width w and height h whose point lies on the ray at angle t
// (degrees clockwise from the top), ratio = h / w: arctan(tan t * ratio), moved by half turns into the
// quadrant of t itself.
double EllipseAngle(double t, double ratio) {
  const double p = Degrees(std::atan(std::tan(Radians(t)) * ratio));
  return p + 180.0 * std::nearbyint((t - p) / 180.0);
}

// The paint line of a shape; with neither fill nor stroke "n" ends the shape's path, as DrawPath does, so
// that the stream stays valid. Then the change notification.
void PaintShape(TPDFPainter& p, bool fill, bool stroke) {
  p.EmitLine(fill && stroke ? "B" : fill ? "f" : stroke ? "S" : "n");
  p.NotifyChange();
}

void EmitPoint(TPDFPainter& p, double x, double y, std::string_view op) {
  p.EmitNumber(x);
  p.EmitNumber(y);
  p.EmitLine(op);
}

void EmitCurve(TPDFPainter& p, double x1, double y1, double x2, double y2, double x3, double y3) {
  p.EmitNumber(x1);
  p.EmitNumber(y1);
  p.EmitNumber(x2);
  p.EmitNumber(y2);
  p.EmitNumber(x3);
  p.EmitNumber(y3);
  p.EmitLine("c");
}

// Four quarter curves from the leftmost point down, right, up and back.
void EmitEllipseOutline(TPDFPainter& p, double cx, double cy, double rx, double ry) {
  const double kx = rx * kQuarterKappa, ky = ry * kQuarterKappa;
  EmitPoint(p, cx - rx, cy, "m");
  EmitCurve(p, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  EmitCurve(p, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  EmitCurve(p, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  EmitCurve(p, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
}

// Adds the curves of an arc of radius r about (cx, cy) from angle t1 turning by sweep degrees, in pieces
// of at most a quarter turn; y offsets from the centre are multiplied by yScale (elliptic arcs). False
// when nothing was added.
bool AddArcPieces(TPDFPainter& p, double cx, double cy, double r, double yScale, double t1, double sweep) {
  if (!std::isfinite(sweep) || !std::isfinite(t1) || !std::isfinite(r) || !std::isfinite(yScale) || sweep == 0 ||
      r == 0)
    return false;
  double remaining = BoundedSweep(sweep);
  bool added = false;
  // Every piece but the last is a quarter turn, so the bounded sweep ends the loop within nine pieces.
  while (remaining != 0) {
    const double piece = remaining > 90 ? 90 : remaining < -90 ? -90 : remaining;
    const double t2 = t1 + piece;
    const double ax = r * std::sin(Radians(t1)), ay = r * std::cos(Radians(t1));
    const double bx = r * std::sin(Radians(t2)), by = r * std::cos(Radians(t2));
    const double q1 = ax * ax + ay * ay;
    const double q2 = q1 + ax * bx + ay * by;
    const double cross = ax * by - ay * bx;
    // A piece too small to turn (what floating point leaves of a sweep after whole quarter turns) adds
    // nothing: its control points would come from dividing by almost nothing.
    if (std::fabs(cross) > 1e-12 * q1) {
      const double k2 = 4 * (std::sqrt(2 * q1 * q2) - q2) / (3 * cross);
      p.AddCurveToPath(cx + ax - k2 * ay, cy + (ay + k2 * ax) * yScale, cx + bx + k2 * by, cy + (by - k2 * bx) * yScale,
                       cx + bx, cy + by * yScale);
      added = true;
    }
    remaining -= piece;
    t1 = t2;
  }
  return added;
}

// An arc or pie of the circle of radius r, its y offsets scaled by yScale, painted through DrawPath.
bool DrawArcPath(TPDFPainter& p, bool pie, bool fill, bool close, bool stroke, double cx, double cy, double r,
                 double yScale, double start, double end) {
  const double sweep = end - start;
  // Equal angles, a radius of 0 and values that are not numbers draw nothing: there is no arc, and the
  // pieces would divide by 0.
  if (!std::isfinite(sweep) || sweep == 0 || r == 0 || !std::isfinite(r) || !std::isfinite(cx) || !std::isfinite(cy) ||
      !std::isfinite(yScale))
    return false;
  const double sx = cx + r * std::sin(Radians(start)), sy = cy + r * std::cos(Radians(start)) * yScale;
  if (pie) {
    p.StartPath(cx, cy);
    p.AddLineToPath(sx, sy);
  } else {
    p.StartPath(sx, sy);
  }
  AddArcPieces(p, cx, cy, r, yScale, start, sweep);
  if (pie || close) p.ClosePath();
  p.DrawPath(fill, stroke);
  p.SetStatePending(TPDFPainterState::TextColor, true);
  return true;
}

// The unit scale, the "Do" line and "Q" that end every captured page, then the notification.
void EndCapturedPage(TPDFPainter& p, std::string_view resourceName) {
  p.EmitLine("0.1 0 0 0.1 0 0 cm");
  std::string line = "/";
  line += resourceName;
  line += " Do";
  p.EmitLine(line);
  p.EmitLine("Q");
  p.NotifyChange();
}

}  // namespace

// ---- Lines and closed shapes ---------------------------------------------------------------------------

void TPDFPainter::DrawLine(double x1, double y1, double x2, double y2) {
  WritePendingLineState();
  std::string line;
  AppendNumber(line, x1);
  AppendNumber(line, y1);
  line += "m ";
  AppendNumber(line, x2);
  AppendNumber(line, y2);
  line += "l S";
  EmitLine(line);
  NotifyChange();
}

void TPDFPainter::DrawBox(bool fill, bool stroke, double x, double y, double w, double h) {
  WritePendingShapeState();
  EmitNumber(x);
  EmitNumber(y - h);
  EmitNumber(w);
  EmitNumber(h);
  EmitLine("re");
  PaintShape(*this, fill, stroke);
}

void TPDFPainter::DrawRoundedBox(bool fill, bool stroke, double x, double y, double w, double h, double r) {
  WriteRoundedBoxState();
  const double k = r * kQuarterKappa;
  const double bottom = y - h;
  EmitPoint(*this, x, bottom + r, "m");
  EmitCurve(*this, x, bottom + r - k, x + r - k, bottom, x + r, bottom);
  EmitPoint(*this, x + w - r, bottom, "l");
  EmitCurve(*this, x + w - r + k, bottom, x + w, bottom + r - k, x + w, bottom + r);
  EmitPoint(*this, x + w, y - r, "l");
  EmitCurve(*this, x + w, y - r + k, x + w - r + k, y, x + w - r, y);
  EmitPoint(*this, x + r, y, "l");
  EmitCurve(*this, x + r - k, y, x, y - r + k, x, y - r);
  EmitPoint(*this, x, bottom + r, "l");
  PaintShape(*this, fill, stroke);
}

void TPDFPainter::DrawCircle(bool fill, bool stroke, double cx, double cy, double r) {
  WritePendingCircleState(fill, stroke);
  EmitEllipseOutline(*this, cx, cy, r, r);
  PaintShape(*this, fill, stroke);
}

void TPDFPainter::DrawEllipse(bool fill, bool stroke, double cx, double cy, double w, double h) {
  WritePendingShapeState();
  EmitEllipseOutline(*this, cx, cy, w / 2, h / 2);
  PaintShape(*this, fill, stroke);
}

// ---- Arcs ----------------------------------------------------------------------------------------------

bool TPDFPainter::DrawArc(bool pie, bool fill, bool close, bool stroke, double cx, double cy, double r, double start,
                          double end) {
  return DrawArcPath(*this, pie, fill, close, stroke, cx, cy, r, 1, start, end);
}

bool TPDFPainter::DrawEllipticArc(bool pie, bool fill, bool close, bool stroke, double cx, double cy, double w,
                                  double h, double start, double end) {
  // A flat ellipse has no arc, and a width of 0 would divide.
  if (w == 0 || h == 0 || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(start) || !std::isfinite(end))
    return false;
  const double ratio = h / w;
  return DrawArcPath(*this, pie, fill, close, stroke, cx, cy, w / 2, ratio, EllipseAngle(start, ratio),
                     EllipseAngle(end, ratio));
}

bool TPDFPainter::AddArcToPath(double cx, double cy, double angle) {
  if (!std::isfinite(angle) || angle == 0 || !std::isfinite(cx) || !std::isfinite(cy)) return false;
  const double dx = FCurrentX - cx, dy = FCurrentY - cy;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (!(r > 0) || !std::isfinite(r)) return false;
  // Rounding can take the quotient a hair past 1.
  double t = Degrees(std::asin(std::fmax(-1.0, std::fmin(1.0, dx / r))));
  if (dy < 0) t = 180 - t;
  return AddArcPieces(*this, cx, cy, r, 1, t, angle);
}

// ---- Captured pages and rotation -----------------------------------------------------------------------

std::string TPDFPainter::RotationText(double x, double y, double angle) const {
  const double radians = Radians(angle);
  const double c = std::cos(radians), s = std::sin(radians);
  std::string text;
  AppendNumber(text, c);
  AppendNumber(text, s);
  AppendNumber(text, -s);
  AppendNumber(text, c);
  text += ' ';
  AppendNumber(text, x);
  AppendNumber(text, y);
  return text;
}

void TPDFPainter::RotateCoordinates(double x, double y, double angle) {
  EmitLine(RotationText(x, y, angle));
  EmitLine("cm");
}

bool TPDFPainter::DrawCapturedPage(const TPDFCapturedPage& page, double x, double y, double w, double h) {
  // A page of no extent has no scale that fits it into the box.
  if (!(page.Width > 0) || !(page.Height > 0)) return false;
  const double sx = w / page.Width, sy = h / page.Height;
  EmitLine("q");
  EmitNumber(sx * 10);
  EmitNumber(0);
  EmitNumber(0);
  EmitNumber(sy * 10);
  EmitNumber(x - page.Left * sx);
  EmitNumber(y - h - page.Bottom * sy);
  EmitLine("cm");
  EndCapturedPage(*this, page.ResourceName);
  return true;
}

namespace {

// "q", the turn about (x, y), the scale of a page of pageWidth x pageHeight into w x h (ten times larger)
// with the page's own left and bottom edges moved onto the turning point, and the end.
bool PlaceRotatedPage(TPDFPainter& p, std::string_view resourceName, double x, double y, double w, double h,
                      double pageWidth, double pageHeight, double left, double bottom, double angle) {
  if (!(pageWidth > 0) || !(pageHeight > 0)) return false;
  const double sx = w / pageWidth, sy = h / pageHeight;
  p.EmitLine("q");
  p.EmitLine(p.RotationText(x, y, angle) + "cm");
  p.EmitNumber(w * 10 / pageWidth);
  p.EmitNumber(0);
  p.EmitNumber(0);
  p.EmitNumber(h * 10 / pageHeight);
  // 0 - 0 is +0: a page at the origin writes "0 0" like the plain placement.
  p.EmitNumber(0 - left * sx);
  p.EmitNumber(0 - bottom * sy);
  p.EmitLine("cm");
  EndCapturedPage(p, resourceName);
  return true;
}

}  // namespace

bool TPDFPainter::DrawRotatedCapturedPage(std::string_view resourceName, double x, double y, double w, double h,
                                          double pageWidth, double pageHeight, double angle) {
  return PlaceRotatedPage(*this, resourceName, x, y, w, h, pageWidth, pageHeight, 0, 0, angle);
}

bool TPDFPainter::DrawRotatedCapturedPage(const TPDFCapturedPage& page, double x, double y, double w, double h,
                                          double angle) {
  if (!std::isfinite(page.Left) || !std::isfinite(page.Bottom)) return false;
  return PlaceRotatedPage(*this, page.ResourceName, x, y, w, h, page.Width, page.Height, page.Left, page.Bottom, angle);
}

}  // namespace kavrel
