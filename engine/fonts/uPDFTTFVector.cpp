/*
 * Collects glyph contours as lines and cubic splines, and fills them from an installed face.
 * SetFont looks up the face, Convert fetches one character's native outline, and
 * AppendGlyphOutlineCurves turns its records into curve parts. Results pile up in one collection
 * over successive Convert calls until the caller clears it.
 */
#include "engine/fonts/uPDFTTFVector.h"

#include <cmath>

namespace kavrel {

void TFontCurveCollection::AddContour(double x, double y) {
  // Both lists grow together, so the parts at an index belong to the start point at that index.
  FStartPoints.push_back({x, y});
  FParts.emplace_back();
}

void TFontCurveCollection::AddLine(double x, double y) {
  if (FParts.empty()) return;
  FParts.back().push_back(TFontLine{x, y});
}

void TFontCurveCollection::AddSpline(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (FParts.empty()) return;
  FParts.back().push_back(TFontSpline{x1, y1, x2, y2, x3, y3});
}

void TFontCurveCollection::Clear() {
  FStartPoints.clear();
  FParts.clear();
}

TTTFToVectorConverter::TTTFToVectorConverter() {
  SetFont(TTTFVectorFont());
}

void TTTFToVectorConverter::SetFont(const TTTFVectorFont& font) {
  FFont = font;
  // Dropping the old face first means a failed lookup leaves none, and Convert then does nothing.
  FFace.reset();
  TFontFace face;
  if (FindFontFace(FFont.Face, face)) FFace = face;
}

double TTTFToVectorConverter::EmPixels() const {
  // The font height in pixels as the size in points gives it, rounded half away from zero.
  return std::round(static_cast<double>(FFont.Size) * kLogPixelsX / 72.0);
}

void TTTFToVectorConverter::Convert(char16_t ch) {
  double em = EmPixels();
  if (!FFace || em < 1) return;
  TGlyphOutline outline;
  // An early return keeps the CharWidth of the character before.
  if (!GetGlyphOutline(*FFace, ch, em, outline)) return;
  FCharWidth = outline.CellIncX;
  AppendGlyphOutlineCurves(outline, FCurves);
}

void AppendGlyphOutlineCurves(const TGlyphOutline& outline, TFontCurveCollection& curves) {
  for (const auto& polygon : outline.Polygons) {
    curves.AddContour(polygon.Start.X, polygon.Start.Y);
    TGlyphOutlinePoint current = polygon.Start;
    for (const auto& record : polygon.Records) {
      const auto& p = record.Points;
      if (!record.QSpline) {
        for (const auto& point : p) {
          curves.AddLine(point.X, point.Y);
          current = point;
        }
        continue;
      }
      // A run of n points gives n - 1 splines: with controls c0, c1 and end e, the first ends
      // midway between c0 and c1, the second at e.
      for (size_t k = 0; k + 1 < p.size(); ++k) {
        const TGlyphOutlinePoint& control = p[k];
        TGlyphOutlinePoint end =
            k + 2 == p.size() ? p[k + 1] : TGlyphOutlinePoint{(p[k].X + p[k + 1].X) / 2, (p[k].Y + p[k + 1].Y) / 2};
        // From (0, 0) with control (3, 6) and end (6, 0), the cubic controls are (2, 4) and (4,
        // 4).
        curves.AddSpline((2 * control.X + current.X) / 3, (2 * control.Y + current.Y) / 3, (2 * control.X + end.X) / 3,
                         (2 * control.Y + end.Y) / 3, end.X, end.Y);
        current = end;
      }
    }
  }
}

}  // namespace kavrel
