// Glyph outlines of installed TrueType faces as vector contours: straight lines and cubic Bezier splines
// in the face's device units (pixels at its set size, y up from the baseline). The Type 3 font resources
// that draw an installed face as paths take their glyphs from here.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "platform/pfFontFaces.h"

namespace kavrel {

// A straight line from the current point to (X, Y).
struct TFontLine {
  double X = 0, Y = 0;
};

// A cubic Bezier spline from the current point: controls (X1, Y1) and (X2, Y2), end point (X3, Y3).
struct TFontSpline {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0;
};

using TFontCurvePart = std::variant<TFontLine, TFontSpline>;

struct TFontCurvePoint {
  double X = 0, Y = 0;
};

// Contours, each a start point and its parts in drawing order: each part continues from the end of the
// one before, and the contour closes back to its start point.
class TFontCurveCollection {
 public:
  // Starts a new contour at (x, y).
  void AddContour(double x, double y);
  // Append to the last contour; without any contour they add nothing.
  void AddLine(double x, double y);
  void AddSpline(double x1, double y1, double x2, double y2, double x3, double y3);

  int32_t ContourCount() const { return static_cast<int32_t>(FStartPoints.size()); }
  const std::vector<TFontCurvePoint>& StartPoints() const { return FStartPoints; }
  const std::vector<std::vector<TFontCurvePart>>& Parts() const { return FParts; }
  void Clear();

 private:
  std::vector<TFontCurvePoint> FStartPoints;
  std::vector<std::vector<TFontCurvePart>> FParts;  // one list a contour
};

// The installed font a converter draws: the face asked for (a substitute when that family is not
// installed) at a size in points.
struct TTTFVectorFont {
  TFontFaceRequest Face{"Arial"};
  int32_t Size = 28;
};

// Turns characters of an installed face into curves. The size maps to pixels per em at the screen's
// kLogPixelsX: Round(Size * 96 / 72), so the size 750 draws one em as 1000 pixels. The outline is taken
// at the identity transform (no hinting, no adjustment of the matrix).
class TTTFToVectorConverter {
 public:
  // Arial at 28 points.
  TTTFToVectorConverter();
  virtual ~TTTFToVectorConverter() = default;
  TTTFToVectorConverter(const TTTFToVectorConverter&) = delete;
  TTTFToVectorConverter& operator=(const TTTFToVectorConverter&) = delete;

  // Takes the font and looks up its installed face.
  virtual void SetFont(const TTTFVectorFont& font);
  const TTTFVectorFont& Font() const { return FFont; }

  // Appends the character's contours to the curves and sets CharWidth to its advance in pixels. Does
  // nothing when the font has no installed face or a size below 1, or when the face cannot be read; a
  // character without outline (a blank) adds no contour and sets CharWidth. Quadratic runs become cubic
  // splines: each control point c between the current point p and the end point e (the midpoint of two
  // consecutive controls, the run's last point at its end) gives controls (2c + p) / 3 and (2c + e) / 3.
  void Convert(char16_t ch);

  TFontCurveCollection& Curves() { return FCurves; }
  const TFontCurveCollection& Curves() const { return FCurves; }
  int32_t CharWidth() const { return FCharWidth; }
  // The pixels per em of the font's size.
  double EmPixels() const;

 private:
  TTTFVectorFont FFont;
  std::optional<TFontFace> FFace;
  TFontCurveCollection FCurves;
  int32_t FCharWidth = 0;
};

// Appends a native glyph outline to the curves as Convert does.
void AppendGlyphOutlineCurves(const TGlyphOutline& outline, TFontCurveCollection& curves);

}  // namespace kavrel
