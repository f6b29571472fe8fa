// The shapes of the content writer: exact operator lines, the state each shape writes, and the geometry
// of arcs (every curve ends on the circle and its middle stays on it).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"

namespace kavrel {
namespace {

using S = TPDFPainterState;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A painter with every state already written, so that only the shape's own lines appear.
struct TQuietPainter {
  TPDFPainter Painter;
  int Notifications = 0;
  TQuietPainter() {
    Painter.ClearPendingState();
    Painter.OnChange = [this](TPDFPainter*) { ++Notifications; };
  }
  const std::string& Text() const { return Painter.ContentText(); }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The numbers of a segment line, without its operator.
std::vector<double> Numbers(const std::string& line) {
  std::vector<double> values;
  std::istringstream in(line);
  for (std::string token; in >> token;) {
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (end && *end == '\0') values.push_back(v);
  }
  return values;
}

int CountOperator(const std::string& text, const std::string& op) {
  int n = 0;
  for (const auto& line : Lines(text))
    if (line.size() >= op.size() && line.compare(line.size() - op.size(), op.size(), op) == 0) ++n;
  return n;
}

double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

// ---- Exact lines -------------------------------------------------------------------------------------

TEST(PDFPainterShapes, LineAndBoxLines) {
  TPDFPainter fresh;
  int notified = 0;
  fresh.OnChange = [&](TPDFPainter*) { ++notified; };
  fresh.DrawBox(true, false, 10, 100, 50, 20);
  // A new painter writes every shape state before the first shape.
  EXPECT_EQ(fresh.ContentText(), "0 0 0 RG\n1 1 1 rg\n1 w\n[] 0 d\n10 80 50 20 re\nf\n");
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(fresh.IsStatePending(S::TextColor));
  EXPECT_FALSE(fresh.IsStatePending(S::FillColor));

  TQuietPainter q;
  q.Painter.SetLineColor(1, 0, 0);
  q.Painter.SetFillColor(0, 0, 1);  // not used by a line: stays pending
  q.Painter.DrawLine(1.5, 2, 30, 40.25);
  EXPECT_EQ(q.Text(), "1 0 0 RG\n1.5 2 m 30 40.25 l S\n");
  EXPECT_TRUE(q.Painter.IsStatePending(S::FillColor));
  EXPECT_FALSE(q.Painter.IsStatePending(S::LineColor));
  EXPECT_EQ(q.Notifications, 1);
}

TEST(PDFPainterShapes, PaintLineOfEveryShape) {
  const struct {
    bool Fill, Stroke;
    const char* Op;
  } paints[] = {{true, false, "f"}, {false, true, "S"}, {true, true, "B"}, {false, false, "n"}};
  for (const auto& paint : paints) {
    TQuietPainter q;
    q.Painter.DrawBox(paint.Fill, paint.Stroke, 0, 10, 10, 10);
    q.Painter.DrawRoundedBox(paint.Fill, paint.Stroke, 0, 10, 10, 10, 2);
    q.Painter.DrawCircle(paint.Fill, paint.Stroke, 5, 5, 5);
    q.Painter.DrawEllipse(paint.Fill, paint.Stroke, 5, 5, 10, 4);
    q.Painter.DrawArc(false, paint.Fill, false, paint.Stroke, 5, 5, 5, 0, 90);
    q.Painter.DrawEllipticArc(false, paint.Fill, false, paint.Stroke, 5, 5, 10, 4, 0, 90);
    EXPECT_EQ(CountOperator(q.Text(), "\n" + std::string(paint.Op)), 0);  // no stray concatenation
    int painted = 0;
    for (const auto& line : Lines(q.Text())) painted += line == paint.Op;
    EXPECT_EQ(painted, 6) << paint.Op << "\n" << q.Text();
    EXPECT_EQ(q.Notifications, 6);
  }
}

TEST(PDFPainterShapes, CircleAndEllipseLines) {
  TQuietPainter q;
  q.Painter.DrawCircle(false, true, 100, 100, 10);
  // k = 10 * 4 (sqrt 2 - 1) / 3 = 5.52284..., cut to four decimals.
  EXPECT_EQ(q.Text(),
            "90 100 m\n"
            "90 94.4771 94.4771 90 100 90 c\n"
            "105.5228 90 110 94.4771 110 100 c\n"
            "110 105.5228 105.5228 110 100 110 c\n"
            "94.4771 110 90 105.5228 90 100 c\n"
            "S\n");

  TQuietPainter e;
  e.Painter.DrawEllipse(true, false, 0, 0, 20, 10);
  EXPECT_EQ(e.Text(),
            "-10 0 m\n"
            "-10 -2.7614 -5.5228 -5 0 -5 c\n"
            "5.5228 -5 10 -2.7614 10 0 c\n"
            "10 2.7614 5.5228 5 0 5 c\n"
            "-5.5228 5 -10 2.7614 -10 0 c\n"
            "f\n");
}

TEST(PDFPainterShapes, RoundedBoxLines) {
  TQuietPainter q;
  q.Painter.DrawRoundedBox(false, true, 10, 100, 50, 20, 5);
  // The line colour, fill colour and line state come even though none is pending; the outline returns to
  // its start with a line, no "h".
  EXPECT_EQ(q.Text(),
            "0 0 0 RG\n1 1 1 rg\n1 w\n"
            "10 85 m\n"
            "10 82.2385 12.2385 80 15 80 c\n"
            "55 80 l\n"
            "57.7614 80 60 82.2385 60 85 c\n"
            "60 95 l\n"
            "60 97.7614 57.7614 100 55 100 c\n"
            "15 100 l\n"
            "12.2385 100 10 97.7614 10 95 c\n"
            "10 85 l\n"
            "S\n");
  EXPECT_TRUE(q.Painter.IsStatePending(S::TextColor));
  EXPECT_EQ(q.Notifications, 1);
}

TEST(PDFPainterShapes, CircleWritesOnlyWhatItPaints) {
  TPDFPainter p;  // everything pending
  p.DrawCircle(false, true, 0, 0, 1);
  const auto lines = Lines(p.ContentText());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "0 0 0 RG");
  EXPECT_EQ(lines[1], "1 w");
  EXPECT_EQ(lines[2], "[] 0 d");
  EXPECT_TRUE(p.IsStatePending(S::FillColor));  // a stroked circle leaves the fill colour pending

  TPDFPainter filled;
  filled.DrawCircle(true, false, 0, 0, 1);
  EXPECT_EQ(Lines(filled.ContentText())[0], "1 1 1 rg");
  EXPECT_TRUE(filled.IsStatePending(S::LineColor));
  EXPECT_TRUE(filled.IsStatePending(S::LineState));
  EXPECT_FALSE(filled.IsStatePending(S::FillColor));
  EXPECT_TRUE(filled.IsStatePending(S::TextColor));
}

TEST(PDFPainterShapes, RotationAndCapturedPages) {
  TQuietPainter q;
  q.Painter.RotateCoordinates(10, 20, 90);
  // cos 90 is written as 0; two blanks before x; "cm" on a line of its own; no notification.
  EXPECT_EQ(q.Text(), "0 1 -1 0  10 20 \ncm\n");
  EXPECT_EQ(q.Notifications, 0);

  TPDFCapturedPage page;
  page.ResourceName = "cKVLXO1";
  page.Width = 200;
  page.Height = 100;
  page.Left = 10;
  page.Bottom = 20;
  TQuietPainter c;
  EXPECT_TRUE(c.Painter.DrawCapturedPage(page, 50, 700, 100, 25));
  // sx = 0.5, sy = 0.25, written ten times larger and scaled back by 0.1.
  EXPECT_EQ(c.Text(), "q\n5 0 0 2.5 45 670 cm\n0.1 0 0 0.1 0 0 cm\n/cKVLXO1 Do\nQ\n");
  EXPECT_EQ(c.Notifications, 1);

  TQuietPainter r;
  EXPECT_TRUE(r.Painter.DrawRotatedCapturedPage("cKVLXO2", 30, 40, 100, 50, 200, 100, 180));
  EXPECT_EQ(r.Text(), "q\n-1 0 0 -1  30 40 cm\n5 0 0 5 0 0 cm\n0.1 0 0 0.1 0 0 cm\n/cKVLXO2 Do\nQ\n");
  EXPECT_EQ(r.Notifications, 1);

  // A page without extent cannot be scaled into the box: nothing is written.
  for (const auto& [w, h] : {std::pair{0.0, 100.0}, {200.0, 0.0}, {-1.0, 5.0}, {kNaN, 5.0}}) {
    TQuietPainter z;
    TPDFCapturedPage empty = page;
    empty.Width = w;
    empty.Height = h;
    EXPECT_FALSE(z.Painter.DrawCapturedPage(empty, 0, 0, 10, 10));
    EXPECT_FALSE(z.Painter.DrawRotatedCapturedPage("X", 0, 0, 10, 10, w, h, 30));
    EXPECT_EQ(z.Text(), "");
    EXPECT_EQ(z.Notifications, 0);
  }
}

// ---- Arcs -----------------------------------------------------------------------------------------------

// The curves of an arc drawn by the painter: each ends at the angle the pieces reach and its middle point
// lies on the circle (the curve formula, not just its end points).
void ExpectCurvesOnCircle(const std::string& text, double cx, double cy, double r, double yScale, double t1,
                          const std::vector<double>& pieces, const std::string& label) {
  std::vector<std::vector<double>> curves;
  double x0 = 0, y0 = 0;
  std::vector<std::pair<double, double>> starts;
  for (const auto& line : Lines(text)) {
    const auto v = Numbers(line);
    if (line.ends_with(" m") || line.ends_with(" l")) {
      x0 = v[0];
      y0 = v[1];
    } else if (line.ends_with(" c")) {
      starts.emplace_back(x0, y0);
      curves.push_back(v);
      x0 = v[4];
      y0 = v[5];
    }
  }
  ASSERT_EQ(curves.size(), pieces.size()) << label << "\n" << text;
  double t = t1;
  for (size_t i = 0; i < curves.size(); ++i) {
    const auto& c = curves[i];
    t += pieces[i];
    EXPECT_NEAR(c[4], cx + r * std::sin(Radians(t)), 2e-4) << label << " piece " << i;
    EXPECT_NEAR(c[5], cy + r * std::cos(Radians(t)) * yScale, 2e-4) << label << " piece " << i;
    // Bezier middle: (P0 + 3 P1 + 3 P2 + P3) / 8, on the (squeezed) circle within the approximation error.
    const double mx = (starts[i].first + 3 * c[0] + 3 * c[2] + c[4]) / 8 - cx;
    const double my = ((starts[i].second + 3 * c[1] + 3 * c[3] + c[5]) / 8 - cy) / yScale;
    EXPECT_NEAR(std::hypot(mx, my), std::fabs(r), 2e-3 * std::fabs(r) + 2e-4) << label << " piece " << i;
  }
}

TEST(PDFPainterShapes, ArcPieces) {
  const struct {
    double Start, End;
    std::vector<double> Pieces;
  } cases[] = {
      {0, 360, {90, 90, 90, 90}},  // a full circle in four curves
      {90, 45, {-45}},             // a negative sweep of less than a quarter: one curve
      {0, 30, {30}},
      {10, 200, {90, 90, 10}},
      {-30, 30, {60}},
      {0, -200, {-90, -90, -20}},        // longer negative sweeps turn in quarter pieces, not one distorted curve
      {0, -180, {-90, -90}},             // one piece of -180 would divide by 0
      {45, 45 + 720, {90, 90, 90, 90}},  // two full turns end where one does
      {0, 450, {90, 90, 90, 90, 90}},
  };
  for (const auto& c : cases) {
    TQuietPainter q;
    q.Painter.DrawArc(false, false, false, true, 100, 200, 50, c.Start, c.End);
    const std::string label = std::to_string(c.Start) + ".." + std::to_string(c.End);
    const auto lines = Lines(q.Text());
    ASSERT_FALSE(lines.empty()) << label;
    const auto start = Numbers(lines[0]);
    EXPECT_NEAR(start[0], 100 + 50 * std::sin(Radians(c.Start)), 2e-4) << label;
    EXPECT_NEAR(start[1], 200 + 50 * std::cos(Radians(c.Start)), 2e-4) << label;
    ExpectCurvesOnCircle(q.Text(), 100, 200, 50, 1, c.Start, c.Pieces, label);
    EXPECT_EQ(lines.back(), "S") << label;
    EXPECT_EQ(q.Notifications, 1) << label;
    EXPECT_TRUE(q.Painter.IsStatePending(S::TextColor));
  }
}

TEST(PDFPainterShapes, ArcExactLinesPieAndClose) {
  TQuietPainter q;
  q.Painter.DrawArc(true, true, false, true, 0, 0, 10, 0, 90);
  // From the centre to 12 o'clock, a quarter clockwise to 3 o'clock, closed back to the centre.
  EXPECT_EQ(q.Text(), "0 0 m\n0 10 l\n5.5228 10 10 5.5228 10 0 c\nh\nB\n");

  TQuietPainter closed;
  closed.Painter.DrawArc(false, false, true, true, 0, 0, 10, 0, 90);
  EXPECT_EQ(closed.Text(), "0 10 m\n5.5228 10 10 5.5228 10 0 c\nh\nS\n");
}

TEST(PDFPainterShapes, EllipticArcAngles) {
  const struct {
    double Start, End;
    double PStart;               // parametric start angle
    std::vector<double> Pieces;  // parametric pieces
  } cases[] = {
      {0, 90, 0, {90}},
      {0, 360, 0, {90, 90, 90, 90}},
      {180, 270, 180, {90}},
      // 400 is 40 degrees past a full turn: atan(tan 40 * h / w) + 360.
      {0, 400, 0, {90, 90, 90, 90, std::atan(std::tan(Radians(40)) * 0.5) * 180 / std::numbers::pi}},
      // A negative angle beyond a quarter stays in its own quadrant.
      {-100, 0, -180 + std::atan(std::tan(Radians(80)) * 0.5) * 180 / std::numbers::pi, {}},
  };
  for (const auto& c : cases) {
    TQuietPainter q;
    q.Painter.DrawEllipticArc(false, true, false, false, 50, 50, 40, 20, c.Start, c.End);
    const std::string label = std::to_string(c.Start) + ".." + std::to_string(c.End);
    const auto lines = Lines(q.Text());
    ASSERT_FALSE(lines.empty()) << label;
    const auto start = Numbers(lines[0]);
    EXPECT_NEAR(start[0], 50 + 20 * std::sin(Radians(c.PStart)), 2e-4) << label;
    EXPECT_NEAR(start[1], 50 + 10 * std::cos(Radians(c.PStart)), 2e-4) << label;
    std::vector<double> pieces = c.Pieces;
    if (pieces.empty()) {
      // From the mapped start up to 0: a quarter and the rest.
      const double sweep = -c.PStart;
      pieces = {90, sweep - 90};
    }
    ExpectCurvesOnCircle(q.Text(), 50, 50, 20, 0.5, c.PStart, pieces, label);
  }
}

TEST(PDFPainterShapes, DegenerateArcsDrawNothing) {
  const struct {
    const char* Label;
    double R, W, H, Start, End;
  } cases[] = {
      {"equal angles", 10, 20, 10, 30, 30},     {"radius and width 0", 0, 0, 10, 0, 90},
      {"radius and height 0", 0, 20, 0, 0, 90}, {"NaN angle", 10, 20, 10, kNaN, 90},
      {"infinite end", 10, 20, 10, 0, kInf},    {"NaN size", kNaN, kNaN, 10, 0, 90},
  };
  for (const auto& c : cases) {
    TPDFPainter p;  // every state pending: a degenerate arc must not write any of it
    int notified = 0;
    p.OnChange = [&](TPDFPainter*) { ++notified; };
    EXPECT_FALSE(p.DrawArc(false, true, false, true, 10, 10, c.R, c.Start, c.End)) << c.Label;
    EXPECT_FALSE(p.DrawArc(true, true, false, true, 10, 10, c.R, c.Start, c.End)) << c.Label;
    EXPECT_FALSE(p.DrawEllipticArc(true, true, true, true, 10, 10, c.W, c.H, c.Start, c.End)) << c.Label;
    EXPECT_EQ(p.ContentText(), "") << c.Label;
    EXPECT_EQ(notified, 0) << c.Label;
    EXPECT_FALSE(p.IsPathOpen()) << c.Label;
    EXPECT_TRUE(p.IsStatePending(S::FillColor)) << c.Label;
  }
}

TEST(PDFPainterShapes, AddArcToPath) {
  // From 12 o'clock of the circle about (0, 0), a quarter clockwise reaches 3 o'clock.
  TQuietPainter q;
  q.Painter.StartPath(0, 10);
  EXPECT_TRUE(q.Painter.AddArcToPath(0, 0, 90));
  EXPECT_DOUBLE_EQ(q.Painter.GetCurrentPointX(), 10);
  EXPECT_NEAR(q.Painter.GetCurrentPointY(), 0, 1e-12);
  q.Painter.DrawPath(false, true);
  EXPECT_EQ(q.Text(), "0 10 m\n5.5228 10 10 5.5228 10 0 c\nS\n");

  const struct {
    double X, Y, Angle, StartAngle;
    std::vector<double> Pieces;
  } cases[] = {
      {0, 10, -90, 0, {-90}},  // counter-clockwise to 9 o'clock
      {10, 0, 200, 90, {90, 90, 20}},
      {0, -10, 45, 180, {45}},                          // below the centre: the angle is taken from 180
      {-10, 0, 360e6 + 45, -90, {90, 90, 90, 90, 45}},  // a million turns: one turn and the rest
      {-10, 0, -1000, -90, {-90, -90, -90, -90, -90, -90, -90, -10}},
      {7.0710678118654755, -7.0710678118654755, 100, 135, {90, 10}},
  };
  for (const auto& c : cases) {
    TQuietPainter a;
    a.Painter.StartPath(c.X, c.Y);
    EXPECT_TRUE(a.Painter.AddArcToPath(0, 0, c.Angle)) << c.Angle;
    EXPECT_TRUE(a.Painter.IsPathOpen());
    a.Painter.DrawPath(false, true);
    ExpectCurvesOnCircle(a.Text(), 0, 0, 10, 1, c.StartAngle, c.Pieces, "angle " + std::to_string(c.Angle));
    EXPECT_EQ(a.Notifications, 1);  // the path's painting; adding the arc does not notify
  }

  // Whatever the rest of a huge angle, at most one turn and the rest is drawn.
  for (const double angle : {1e300, -1e300, std::numeric_limits<double>::max()}) {
    TQuietPainter h;
    h.Painter.StartPath(0, 10);
    EXPECT_TRUE(h.Painter.AddArcToPath(0, 0, angle));
    h.Painter.DrawPath(false, true);
    const int curves = CountOperator(h.Text(), " c");
    EXPECT_GE(curves, 4) << angle;
    EXPECT_LE(curves, 9) << angle;
  }

  // Nothing is added from the centre itself, for a zero angle, or for an angle that is not a number.
  for (const double angle : {90.0, 0.0, kNaN, kInf, -kInf}) {
    TQuietPainter n;
    n.Painter.StartPath(5, 5);
    const bool fromCentre = angle == 90.0;
    EXPECT_FALSE(n.Painter.AddArcToPath(fromCentre ? 5 : 0, fromCentre ? 5 : 0, angle)) << angle;
    n.Painter.DrawPath(false, true);
    EXPECT_EQ(n.Text(), "5 5 m\nS\n") << angle;
  }
}

TEST(PDFPainterShapes, RotationText) {
  TPDFPainter p;
  EXPECT_EQ(p.RotationText(0, 0, 30), "0.866 0.5 -0.5 0.866  0 0 ");
  EXPECT_EQ(p.RotationText(12.5, -3, -90), "0 -1 1 0  12.5 -3 ");
}

TEST(PDFPainterShapes, RotatedCapturedPageFromItsBox) {
  // A page captured from a crop box that starts at (100, 50): its box, not the origin, lands on the
  // turning point.
  TPDFCapturedPage page;
  page.ResourceName = "P";
  page.Width = 200;
  page.Height = 100;
  page.Left = 100;
  page.Bottom = 50;
  TQuietPainter q;
  EXPECT_TRUE(q.Painter.DrawRotatedCapturedPage(page, 30, 40, 100, 50, 90));
  EXPECT_EQ(q.Text(), "q\n0 1 -1 0  30 40 cm\n5 0 0 5 -50 -25 cm\n0.1 0 0 0.1 0 0 cm\n/P Do\nQ\n");
  page.Left = page.Bottom = 0;
  TQuietPainter same;
  EXPECT_TRUE(same.Painter.DrawRotatedCapturedPage(page, 30, 40, 100, 50, 90));
  TQuietPainter byName;
  EXPECT_TRUE(byName.Painter.DrawRotatedCapturedPage("P", 30, 40, 100, 50, 200, 100, 90));
  EXPECT_EQ(same.Text(), byName.Text());
}

}  // namespace
}  // namespace kavrel
