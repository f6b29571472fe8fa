// The facade's drawing methods: conversions into the content, the range checks, colours, dash patterns,
// graphics states, PostScript XObjects and captured pages; and every shape drawn in every unit and origin
// measured by Ghostscript's bounding box, an arc rendered by pdftoppm, and qpdf's check of every file.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/DrawingProbe.h"
#include "tests/support/OptionalContentProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Content(TKavrel& k) {
  std::string text;
  k.GetPageContent(text);
  return text;
}

// The content written since the mark.
std::string ContentAfter(TKavrel& k, size_t mark) {
  const std::string text = Content(k);
  return mark <= text.size() ? text.substr(mark) : std::string();
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Saves the selected document and checks the file with qpdf; the file name.
std::string SaveChecked(TKavrel& k, const TTempDir& dir, const std::string& name) {
  const std::string file = dir.File(name);
  EXPECT_EQ(k.SaveToFile(Utf8ToWide(file)), 1) << name;
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(ToolCheckProblems(file), "") << name;
  }
  return file;
}

}  // namespace

// ---- Range checks and the lines they write ---------------------------------------------------------------

TEST(KavrelDrawing, ArcRangesAndDegenerateArcs) {
  TKavrel k;
  const size_t start = Content(k).size();
  const struct {
    const char* Label;
    std::function<int32_t()> Call;
  } refused[] = {
      {"angles 400 apart", [&] { return k.DrawArc(100, 100, 50, 0, 400, 0, 0); }},
      {"elliptic angles 400 apart", [&] { return k.DrawEllipticArc(100, 100, 50, 20, 0, 400, 0, 0); }},
      {"equal angles", [&] { return k.DrawArc(100, 100, 50, 30, 30, 1, 2); }},
      {"elliptic equal angles", [&] { return k.DrawEllipticArc(100, 100, 50, 20, 30, 30, 1, 2); }},
      {"radius 0", [&] { return k.DrawArc(100, 100, 0, 0, 90, 0, 0); }},
      {"radius below 0", [&] { return k.DrawArc(100, 100, -5, 0, 90, 0, 0); }},
      {"width 0", [&] { return k.DrawEllipticArc(100, 100, 0, 20, 0, 90, 0, 0); }},
      {"height 0", [&] { return k.DrawEllipticArc(100, 100, 50, 0, 0, 90, 0, 0); }},
      {"NaN angle", [&] { return k.DrawArc(100, 100, 50, kNaN, 90, 0, 0); }},
      {"elliptic NaN angle", [&] { return k.DrawEllipticArc(100, 100, 50, 20, 0, kNaN, 0, 0); }},
      {"arc angle 0", [&] { return k.AddArcToPath(0, 0, 0); }},
  };
  for (const auto& c : refused) {
    k.StartPath(10, 10);
    EXPECT_EQ(c.Call(), 0) << c.Label;
    k.DrawPath(0);
    EXPECT_EQ(ContentAfter(k, start).find(" c\n"), std::string::npos) << c.Label;
  }
  EXPECT_EQ(k.DrawArc(100, 100, 50, 0, 360, 0, 0), 1);
  EXPECT_EQ(k.DrawArc(100, 100, 50, 360, 0, 1, 3), 1);
  EXPECT_EQ(k.DrawEllipticArc(100, 100, 50, 20, -10, 350, 0, 1), 1);
  EXPECT_EQ(k.DrawCircle(100, 100, 0, 1), 1);  // a circle of radius 0 divides by nothing: allowed
  EXPECT_EQ(k.DrawBox(100, 100, 0, 0, 1), 1);

  // The current point on the centre has no radius to turn.
  k.StartPath(50, 60);
  EXPECT_EQ(k.AddArcToPath(50, 60, 90), 0);
  // A huge angle ends after one turn and its rest: at most nine curves.
  const size_t mark = Content(k).size();
  k.StartPath(50, 60);
  EXPECT_EQ(k.AddArcToPath(50, 0, 1e300), 1);
  k.DrawPath(0);
  const std::string arc = ContentAfter(k, mark);
  EXPECT_GE(Count(arc, " c\n"), 4);
  EXPECT_LE(Count(arc, " c\n"), 9);
}

TEST(KavrelDrawing, DrawOptionsChooseThePainting) {
  // Shapes: 0 stroke, 1 fill, 2 both; arcs add 3, both with the outline closed; anything else paints
  // neither and ends the path unpainted.
  const struct {
    int32_t Option;
    const char* Shape;
    const char* Arc;
  } cases[] = {
      {0, "S", "S"}, {1, "f", "f"}, {2, "B", "B"}, {3, "n", "h\nB"}, {4, "n", "n"}, {-1, "n", "n"},
  };
  for (const auto& c : cases) {
    const std::string option = "option " + std::to_string(c.Option);
    TKavrel k;
    size_t mark = Content(k).size();
    EXPECT_EQ(k.DrawBox(10, 100, 20, 20, c.Option), 1);
    EXPECT_TRUE(ContentAfter(k, mark).ends_with(" re\n" + std::string(c.Shape) + "\n")) << option;
    mark = Content(k).size();
    EXPECT_EQ(k.DrawEllipse(50, 50, 20, 10, c.Option), 1);
    EXPECT_TRUE(ContentAfter(k, mark).ends_with(" c\n" + std::string(c.Shape) + "\n")) << option;
    mark = Content(k).size();
    EXPECT_EQ(k.DrawArc(50, 50, 20, 0, 90, 0, c.Option), 1);
    EXPECT_TRUE(ContentAfter(k, mark).ends_with(" c\n" + std::string(c.Arc) + "\n")) << option;
    mark = Content(k).size();
    EXPECT_EQ(k.DrawArc(50, 50, 20, 0, 90, 1, c.Option), 1);  // a pie is always closed
    const std::string pie = ContentAfter(k, mark);
    EXPECT_NE(pie.find("50 50 m\n50 70 l\n"), std::string::npos) << option << pie;
    EXPECT_NE(pie.find(" c\nh\n"), std::string::npos) << option << pie;
    mark = Content(k).size();
    k.StartPath(0, 0);
    k.AddLineToPath(10, 0);
    k.AddLineToPath(10, 10);
    EXPECT_EQ(k.DrawPathEvenOdd(c.Option), 1);
    const std::string evenOdd = c.Option == 1 ? "f*" : c.Option == 2 ? "B*" : c.Shape;
    EXPECT_TRUE(ContentAfter(k, mark).ends_with("10 10 l\n" + evenOdd + "\n")) << option;
  }
}

TEST(KavrelDrawing, ConvertedLinesInMillimetresFromTheTop) {
  TKavrel k;
  ASSERT_EQ(k.SetPageDimensions(600, 800), 1);
  ASSERT_EQ(k.SetMeasurementUnits(1), 1);  // millimetres
  ASSERT_EQ(k.SetOrigin(1), 1);            // top left
  const double mm = 25.4 / 72;             // one point in millimetres
  const size_t start = Content(k).size();
  EXPECT_EQ(k.SetLineWidth(2 * mm), 1);
  EXPECT_EQ(k.DrawLine(10 * mm, 20 * mm, 110 * mm, 20 * mm), 1);
  EXPECT_EQ(k.DrawBox(10 * mm, 100 * mm, 50 * mm, 20 * mm, 1), 1);
  const std::string text = ContentAfter(k, start);
  EXPECT_NE(text.find("2  w 0 J 0 j\n"), std::string::npos) << text;
  EXPECT_NE(text.find("10 780 m 110 780 l S\n"), std::string::npos) << text;
  EXPECT_NE(text.find("10 680 50 20 re\nf\n"), std::string::npos) << text;
}

TEST(KavrelDrawing, LineStyleAndDashPatterns) {
  TKavrel k;
  EXPECT_EQ(k.SetLineCap(4), 0);
  EXPECT_EQ(k.SetLineCap(-1), 0);
  EXPECT_EQ(k.SetLineJoin(4), 0);
  EXPECT_EQ(k.SetLineCap(1), 1);
  EXPECT_EQ(k.SetLineJoin(2), 1);
  TPDFPainter& painter = k.Document().PageTree()->Painter();
  EXPECT_EQ(painter.GetLineState(), "1  w 1 J 2 j");

  const struct {
    const char* Pattern;
    double Phase;
    int32_t Result;
    const char* Dash;  // the dash state afterwards
  } cases[] = {
      {"3,2", 0, 1, "[ 3.0000 2.0000 ] 0.0000 d"},
      {"4, 0, 3", 1, 1, "[ 4.0000 ] 1.0000 d"},  // the list ends at the first length not above 0
      {" 5 , 1.5", 0.5, 1, "[ 5.0000 1.5000 ] 0.5000 d"},
      {"0,3", 0, 0, "[ 5.0000 1.5000 ] 0.5000 d"},  // no length: nothing changes
      {"", 0, 0, "[ 5.0000 1.5000 ] 0.5000 d"},
      {"x,2", 0, 0, "[ 5.0000 1.5000 ] 0.5000 d"},
      {"2,,3", 0, 1, "[ 2.0000 ] 0.0000 d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k.SetCustomLineDash(c.Pattern, c.Phase), c.Result) << c.Pattern;
    EXPECT_EQ(painter.GetLineDashOperator(), c.Dash) << c.Pattern;
  }
  // Lengths are converted: inches.
  ASSERT_EQ(k.SetMeasurementUnits(2), 1);
  EXPECT_EQ(k.SetCustomLineDash("0.5,0.25", 0), 1);
  EXPECT_EQ(painter.GetLineDashOperator(), "[ 36.0000 18.0000 ] 0.0000 d");
  EXPECT_EQ(k.SetLineDash(1, 0.5), 1);
  EXPECT_EQ(painter.GetLineDashOperator(), "[ 72 36 ] 0 d");
}

TEST(KavrelDrawing, ColoursSeparationsAndGraphicsStates) {
  TTempDir dir;
  TKavrel k;
  TPDFDocument& d = k.Document();
  EXPECT_FALSE(d.FillColorSet);
  EXPECT_EQ(k.SetLineColor(1, 0, 0), 1);
  EXPECT_FALSE(d.FillColorSet);
  EXPECT_EQ(k.SetFillColorCMYK(0, 1, 0, 0), 1);
  EXPECT_TRUE(d.FillColorSet);
  d.FillColorSet = false;
  EXPECT_EQ(k.SetFillColor(0, 0, 1), 1);
  EXPECT_TRUE(d.FillColorSet);
  d.FillColorSet = false;

  EXPECT_EQ(k.SetFillColorSep("Gold", 0.5), 0);
  EXPECT_EQ(k.AddSeparationColor("Gold", 0, 0.2, 0.9, 0), 1);
  EXPECT_EQ(k.AddSeparationColor("Gold", 0, 0, 0, 1), 0);
  const size_t start = Content(k).size();
  EXPECT_EQ(k.SetFillColorSep("Gold", 0.5), 1);
  EXPECT_FALSE(d.FillColorSet);  // a separation fill is not remembered
  k.DrawBox(100, 700, 100, 100, 1);
  EXPECT_EQ(k.SetLineColorSep("Gold", 1), 1);
  EXPECT_EQ(k.SetLineColorSep("Silver", 1), 0);
  k.DrawLine(100, 500, 300, 500);
  const std::string name = d.FindSeparationColor("Gold").ResourceName;
  ASSERT_FALSE(name.empty());
  const std::string text = ContentAfter(k, start);
  EXPECT_NE(text.find("/" + name + " cs 0.5 scn\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/" + name + " CS 1 SCN\n"), std::string::npos) << text;

  EXPECT_EQ(k.SetTransparency(101), 0);
  EXPECT_EQ(k.SetTransparency(-1), 0);
  EXPECT_EQ(k.SetBlendMode(16), 0);
  EXPECT_EQ(k.SetBlendMode(-1), 0);
  const size_t states = Content(k).size();
  EXPECT_EQ(k.SetTransparency(25), 1);
  EXPECT_EQ(k.SetTransparency(25), 1);
  EXPECT_EQ(k.SetBlendMode(1), 1);
  k.DrawBox(150, 650, 100, 100, 1);
  const std::string gs = ContentAfter(k, states);
  // The same opacity selects the same graphics state twice.
  const size_t first = gs.find(" gs\n");
  ASSERT_NE(first, std::string::npos) << gs;
  const std::string line = gs.substr(0, first + 4);
  EXPECT_EQ(gs.find(line, first + 4), first + 4) << gs;
  const std::string file = SaveChecked(k, dir, "colours.pdf");
  const std::string saved = ReadFileBytes(file);
  EXPECT_NE(saved.find("/ca 0.75"), std::string::npos);
  EXPECT_NE(saved.find("/BM /Multiply"), std::string::npos);
  EXPECT_NE(saved.find("/Separation /Gold"), std::string::npos);
}

TEST(KavrelDrawing, PostScriptXObjects) {
  TTempDir dir;
  TKavrel k;
  EXPECT_EQ(k.DrawPostScriptXObject(0), 0);
  EXPECT_EQ(k.DrawPostScriptXObject(1), 0);
  const TKavrelHandle ps = k.NewPostScriptXObject("  0 0 moveto  \r\n");
  ASSERT_NE(ps, 0);
  EXPECT_EQ(k.DrawPostScriptXObject(ps + 1), 0);
  EXPECT_EQ(k.DrawPostScriptXObject(ps), 1);
  // The resource name is the MD5 digest of the handle's decimal text: "1" for the document's first.
  EXPECT_EQ(ps, 1);
  EXPECT_NE(Content(k).find("/c4ca4238a0b923820dcc509a6f75849b Do\n"), std::string::npos) << Content(k);
  // Handles belong to their document.
  const TKavrelHandle owner = k.SelectedDocument();
  ASSERT_NE(k.NewDocument(), 0);
  EXPECT_EQ(k.DrawPostScriptXObject(ps), 0);
  ASSERT_EQ(k.SelectDocument(owner), 1);
  const std::string file = SaveChecked(k, dir, "postscript.pdf");
  const std::string saved = ReadFileBytes(file);
  EXPECT_NE(saved.find("/Subtype /PS"), std::string::npos);
  // The code is the trimmed text and one line feed.
  if (ToolAvailable("qpdf")) {
    const std::string plain = RunCommand("qpdf --qdf --object-streams=disable " + ShellQuote(file) + " -").Output;
    EXPECT_NE(plain.find("stream\n0 0 moveto\nendstream"), std::string::npos) << plain;
  }
}

TEST(KavrelDrawing, CapturedPageHandlesAndLines) {
  TKavrel k;
  EXPECT_EQ(k.DrawCapturedPage(1, 0, 0, 10, 10), 0);
  EXPECT_EQ(k.DrawRotatedCapturedPage(1, 0, 0, 10, 10, 90), 0);
  ASSERT_EQ(k.SetPageDimensions(400, 200), 1);
  k.DrawBox(10, 190, 50, 50, 1);
  ASSERT_GT(k.NewPage(), 1);
  const TKavrelHandle page = k.CapturePage(1);
  ASSERT_NE(page, 0);
  EXPECT_EQ(k.DrawCapturedPage(page + 1000, 0, 0, 10, 10), 0);
  const size_t start = Content(k).size();
  EXPECT_EQ(k.DrawCapturedPage(page, 50, 500, 200, 100), 1);
  EXPECT_EQ(k.DrawRotatedCapturedPage(page, 300, 100, 200, 100, 90), 1);
  const std::string text = ContentAfter(k, start);
  const std::string resource = k.Document().FindCapturedPage(page)->ResourceName;
  EXPECT_NE(text.find("q\n5 0 0 5 50 400 cm\n0.1 0 0 0.1 0 0 cm\n/" + resource + " Do\nQ\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("q\n0 1 -1 0  300 100 cm\n5 0 0 5 0 0 cm\n0.1 0 0 0.1 0 0 cm\n/" + resource + " Do\nQ\n"),
            std::string::npos)
      << text;
  // The handle of a deleted captured page draws nothing.
  ASSERT_EQ(k.DeleteCapturedPage(page), 1);
  EXPECT_EQ(k.DrawCapturedPage(page, 50, 500, 200, 100), 0);
}

// ---- What Ghostscript sees --------------------------------------------------------------------------

namespace {

// A shape to draw in points (origin bottom left) and the box it covers; Draw receives converters from
// points into the selected units and origin.
struct TConv {
  double Factor;  // units per point
  double PageWidth, PageHeight;
  int32_t Origin;
  double X(double x) const { return (Origin == 2 || Origin == 3 ? PageWidth - x : x) * Factor; }
  double Y(double y) const { return (Origin == 1 || Origin == 2 ? PageHeight - y : y) * Factor; }
  double L(double length) const { return length * Factor; }
};

struct TShape {
  const char* Name;
  std::function<int32_t(TKavrel&, const TConv&, TKavrelHandle plain, TKavrelHandle cropped)> Draw;
  TToolBox Expected;
  double LineWidth = 0;  // of a stroked shape: the box grows by up to half of it
};

// A document whose page 1 is the drawing page and whose captured pages are: plain, a page of the same
// size with a box [100, 400, 300, 500]; cropped, the same page captured through that box as its crop box.
struct TCaptureSetup {
  TKavrelHandle Plain = 0;
  TKavrelHandle Cropped = 0;
};

TCaptureSetup PrepareCapturedPages(TKavrel& k) {
  TCaptureSetup setup;
  EXPECT_EQ(k.SetPageDimensions(600, 800), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(k.NewPage(), 1);
    EXPECT_EQ(k.SetPageDimensions(600, 800), 1);
    k.SetFillColor(0, 0, 0);
    k.DrawBox(100, 500, 200, 100, 1);
    if (i == 1) k.SetCropBox(100, 500, 200, 100);
  }
  setup.Plain = k.CapturePageEx(2, 0);
  setup.Cropped = k.CapturePageEx(2, 1);
  EXPECT_NE(setup.Plain, 0);
  EXPECT_NE(setup.Cropped, 0);
  EXPECT_EQ(k.PageCount(), 1);
  EXPECT_EQ(k.SelectPage(1), 1);
  return setup;
}

const TShape kShapes[] = {
    {"line",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       k.SetLineWidth(c.L(2));
       return k.DrawLine(c.X(100), c.Y(100), c.X(300), c.Y(200));
     },
     {100, 100, 300, 200},
     2},
    {"box",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       return k.DrawBox(c.X(100), c.Y(500), c.L(200), c.L(100), 1);
     },
     {100, 400, 300, 500}},
    {"rounded box",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       return k.DrawRoundedBox(c.X(100), c.Y(500), c.L(200), c.L(100), c.L(20), 1);
     },
     {100, 400, 300, 500}},
    {"stroked box",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       k.SetLineWidth(c.L(4));
       return k.DrawBox(c.X(100), c.Y(500), c.L(200), c.L(100), 0);
     },
     {98, 398, 302, 502}},
    {"circle",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       return k.DrawCircle(c.X(300), c.Y(400), c.L(50), 1);
     },
     {250, 350, 350, 450}},
    {"ellipse",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       return k.DrawEllipse(c.X(300), c.Y(400), c.L(200), c.L(100), 1);
     },
     {200, 350, 400, 450}},
    {"arc",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       // From 12 to 3 o'clock, filled between the chord and the arc.
       return k.DrawArc(c.X(300), c.Y(400), c.L(100), 0, 90, 0, 1);
     },
     {300, 400, 400, 500}},
    {"pie",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       return k.DrawArc(c.X(300), c.Y(400), c.L(100), 90, 180, 1, 1);
     },
     {300, 300, 400, 400}},
    {"long arc",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       // From 9 o'clock against the clock round to 12 o'clock: three quarters of a pie.
       return k.DrawArc(c.X(300), c.Y(400), c.L(100), 270, 0, 1, 1);
     },
     {200, 300, 400, 500}},
    {"elliptic pie",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       return k.DrawEllipticArc(c.X(300), c.Y(400), c.L(200), c.L(100), 0, 180, 1, 1);
     },
     {300, 350, 400, 450}},
    {"elliptic arc",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       // 180 to 360: the left half, closed along the vertical axis.
       return k.DrawEllipticArc(c.X(300), c.Y(400), c.L(200), c.L(100), 180, 360, 0, 1);
     },
     {200, 350, 300, 450}},
    {"path with arc",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle) {
       k.StartPath(c.X(300), c.Y(500));
       const int32_t added = k.AddArcToPath(c.X(300), c.Y(400), 180);  // down the right side
       k.ClosePath();
       k.DrawPath(1);
       return added;
     },
     {300, 300, 400, 500}},
    {"captured page",
     [](TKavrel& k, const TConv& c, TKavrelHandle plain, TKavrelHandle) {
       // Half size: the box [100, 400, 300, 500] lands at 50 + [50, 150], 700 - 400 + [200, 250].
       return k.DrawCapturedPage(plain, c.X(50), c.Y(700), c.L(300), c.L(400));
     },
     {100, 500, 200, 550}},
    {"cropped captured page",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle cropped) {
       return k.DrawCapturedPage(cropped, c.X(50), c.Y(700), c.L(100), c.L(50));
     },
     {50, 650, 150, 700}},
    {"rotated captured page",
     [](TKavrel& k, const TConv& c, TKavrelHandle plain, TKavrelHandle) {
       // Half size turned a quarter about (400, 100): (x, y) -> (400 - y, 100 + x).
       return k.DrawRotatedCapturedPage(plain, c.X(400), c.Y(100), c.L(300), c.L(400), 90);
     },
     {150, 150, 200, 250}},
    {"rotated cropped captured page",
     [](TKavrel& k, const TConv& c, TKavrelHandle, TKavrelHandle cropped) {
       return k.DrawRotatedCapturedPage(cropped, c.X(400), c.Y(100), c.L(100), c.L(50), 90);
     },
     {350, 100, 400, 200}},
};

}  // namespace

namespace {

// The bounding boxes of every page of a file from one Ghostscript run (the bbox device writes one box a
// page to standard error); nothing when Ghostscript fails.
std::optional<std::vector<TToolBox>> AllPageBoxes(const std::string& file) {
  const TCommandResult r = RunCommand("(gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox " + ShellQuote(file) + " 2>&1)");
  if (r.ExitCode != 0) return std::nullopt;
  std::vector<TToolBox> boxes;
  const std::string key = "%%HiResBoundingBox:";
  for (size_t at = r.Output.find(key); at != std::string::npos; at = r.Output.find(key, at + key.size())) {
    std::istringstream in(r.Output.substr(at + key.size(), 80));
    TToolBox box;
    if (!(in >> box.Left >> box.Bottom >> box.Right >> box.Top)) return std::nullopt;
    boxes.push_back(box);
  }
  return boxes;
}

}  // namespace

// One document a unit and origin, one page a shape: page n holds shape n.
TEST(KavrelDrawingJudge, EveryShapeInEveryUnitAndOrigin) {
  if (!ToolAvailable("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  TTempDir dir;
  const double factors[] = {1.0, 25.4 / 72, 1.0 / 72};
  const size_t shapeCount = sizeof kShapes / sizeof kShapes[0];
  for (int32_t unit = 0; unit < 3; ++unit) {
    for (int32_t origin = 0; origin < 4; ++origin) {
      const std::string where = " unit " + std::to_string(unit) + " origin " + std::to_string(origin);
      TKavrel k;
      const TCaptureSetup setup = PrepareCapturedPages(k);
      ASSERT_EQ(k.SetMeasurementUnits(unit), 1);
      ASSERT_EQ(k.SetOrigin(origin), 1);
      const TConv conv{factors[unit], 600, 800, origin};
      for (size_t i = 0; i < shapeCount; ++i) {
        if (i > 0) {
          ASSERT_EQ(k.NewPage(), static_cast<int32_t>(i + 1));
          ASSERT_EQ(k.SetPageDimensions(600 * conv.Factor, 800 * conv.Factor), 1);
        }
        k.SetFillColor(0, 0, 0);
        EXPECT_EQ(kShapes[i].Draw(k, conv, setup.Plain, setup.Cropped), 1) << kShapes[i].Name << where;
      }
      const std::string file = SaveChecked(k, dir, "shapes-" + std::to_string(unit) + std::to_string(origin) + ".pdf");
      const auto boxes = AllPageBoxes(file);
      ASSERT_TRUE(boxes.has_value()) << where;
      ASSERT_EQ(boxes->size(), shapeCount) << where;
      for (size_t i = 0; i < shapeCount; ++i) {
        const TShape& shape = kShapes[i];
        const TToolBox& box = (*boxes)[i];
        const std::string label = shape.Name + where;
        const double tolerance = 0.6 + shape.LineWidth / 2;
        EXPECT_NEAR(box.Left, shape.Expected.Left, tolerance) << label;
        EXPECT_NEAR(box.Bottom, shape.Expected.Bottom, tolerance) << label;
        EXPECT_NEAR(box.Right, shape.Expected.Right, tolerance) << label;
        EXPECT_NEAR(box.Top, shape.Expected.Top, tolerance) << label;
      }
      // The one-page probe agrees.
      const auto first = GhostscriptBBox(file, 1);
      ASSERT_TRUE(first.has_value()) << where;
      EXPECT_NEAR(first->Left, (*boxes)[0].Left, 1e-6) << where;
      EXPECT_NEAR(first->Top, (*boxes)[0].Top, 1e-6) << where;
    }
  }
}

TEST(KavrelDrawingJudge, RenderedArcIsDarkOnItsLineAndLightInside) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.SetPageDimensions(600, 800), 1);
  k.SetLineWidth(4);
  k.SetLineColor(0, 0, 0);
  // Three quarters of a circle about (300, 400), stroked only, from 12 o'clock clockwise to 9 o'clock.
  ASSERT_EQ(k.DrawArc(300, 400, 100, 0, 270, 0, 0), 1);
  const std::string file = SaveChecked(k, dir, "arc.pdf");
  const auto raster = RenderGray(file, 72);
  ASSERT_TRUE(raster.has_value());
  const double r45 = 100 * std::sqrt(0.5);
  // On the line at 45 and 180 degrees: dark.
  EXPECT_LT(raster->MeanGray(300 + r45 - 1, 400 + r45 - 1, 2, 2), 100);
  EXPECT_LT(raster->MeanGray(299, 299, 2, 2), 100);
  // The centre, and the missing quarter (between 9 and 12 o'clock): light.
  EXPECT_GT(raster->MeanGray(298, 398, 4, 4), 200);
  EXPECT_GT(raster->MeanGray(300 - r45 - 1, 400 + r45 - 1, 2, 2), 200);
}

// ---- What drawing adds and who reads it ------------------------------------------------------------------

namespace {

// The texts of the "(...) Tj" runs of a content, joined (letters only, so no escapes).
std::string ShownText(const std::string& content) {
  std::string out;
  for (size_t open = content.find('('); open != std::string::npos; open = content.find('(', open + 1)) {
    const size_t close = content.find(')', open);
    if (close == std::string::npos) break;
    if (content.compare(close, 3, ")Tj") == 0 || content.compare(close, 4, ") Tj") == 0)
      out.append(content, open + 1, close - open - 1);
    open = close;
  }
  return out;
}

// The content with the resource names of the fonts, which differ from run to run, as "/F".
std::string WithPlainFontNames(const std::string& content) {
  std::string out;
  const std::string prefix = "/cKVLF";
  size_t from = 0;
  for (size_t at = content.find(prefix); at != std::string::npos; at = content.find(prefix, from)) {
    out.append(content, from, at - from);
    out += "/F";
    from = at + prefix.size();
    while (from < content.size() && std::isxdigit(static_cast<unsigned char>(content[from]))) ++from;
  }
  out.append(content, from);
  return out;
}

// The content of n calls, made of the contents of one and two calls: the part that the second call
// inserted, repeated.
std::string Repeated(const std::string& one, const std::string& two, size_t n) {
  size_t prefix = 0;
  while (prefix < one.size() && one[prefix] == two[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix + prefix < one.size() && one[one.size() - 1 - suffix] == two[two.size() - 1 - suffix]) ++suffix;
  const std::string unit = two.substr(prefix, two.size() - prefix - suffix);
  std::string out = one.substr(0, prefix);
  for (size_t i = 1; i < n; ++i) out += unit;
  out += one.substr(prefix);
  return out;
}

// Whether one of the content layers of the page holds exactly the content.
bool SomeLayerHolds(TKavrel& k, int32_t page, const std::string& content) {
  TPDFPageTree* tree = k.Document().PageTree();
  tree->SelectPage(page);
  for (TPDFStream* layer : tree->Layers())
    if (layer->GetDecodedData() == content) return true;
  return false;
}

// A word of n letters, a to z over and over.
std::string LongWord(size_t n) {
  std::string word(n, 'a');
  for (size_t i = 0; i < n; ++i) word[i] = static_cast<char>('a' + i % 26);
  return word;
}

}  // namespace

// Every reader between drawing calls sees the whole content: the content after each call (as this writer
// has always produced it), the same after a save, a reload and a compression of the content in between.
TEST(KavrelDrawing, ReadersBetweenCallsSeeTheWholeContent) {
  TKavrel k;
  ASSERT_EQ(k.SelectFont(k.AddStandardFont(0)), 1);
  k.SetTextSize(12);
  // Each step drops the last bytes of the content before it (a text reopens the text object that the
  // content ends with) and appends its own.
  const struct {
    const char* Label;
    std::function<void()> Call;
    size_t Dropped;
    const char* Added;
  } steps[] = {
      {"text", [&] { k.DrawText("One", 10, 20); }, 0,
       "0 Tr\n/F 12 Tf\n0 0 0 rg\n100 Tz\n0 Ts\n0 Tw 0 Tc\nBT\n1 0 0 1 10 20 Tm\n(One)Tj\nET\n"},
      {"text in the same object", [&] { k.DrawText("Two", 10, 40); }, 3, "1 0 0 1 10 40 Tm\n(Two)Tj\nET\n"},
      {"box", [&] { k.DrawBox(5, 5, 30, 20, 1); }, 0, "0 0 0 RG\n1 1 1 rg\n1 w\n[] 0 d\n5 -15 30 20 re\nf\n"},
      {"underlined text",
       [&] {
         k.SetTextUnderline(1);
         k.DrawText("Under", 50, 60);
         k.SetTextUnderline(0);
       },
       0,
       "0 0 0 rg\nBT\n1 0 0 1 50 60 Tm\n(Under)Tj\nET\n0 0 0 RG\n0.75  w 0 J 0 j\n[] 0 d\n"
       "50 58.5 m 86 58.5 l S\n"},
      {"compressed, then HTML with a broken word",
       [&] {
         ASSERT_EQ(k.CompressContent(), 1);
         k.DrawHTMLText("<b>Bold</b> <font color=#FF0000>red</font> " + LongWord(40), 10, 100, 60);
       },
       0,
       " 0 Tr\n/F 10 Tf\n0 0 0 rg\n100 Tz\n0 Ts\n0 Tc 0 Tw\nBT\n1 0 0 1 10 90.38 Tm\n"
       "(Bold)Tj\nET\n/F 10 Tf\n0 0 0 rg\n100 Tz\n0 Ts\n0 Tc 0 Tw\nBT\n"
       "1 0 0 1 32.22 90.38 Tm\n( )Tj\nET\n/F 10 Tf\n1 0 0 rg\n100 Tz\n0 Ts\n0 Tc 0 Tw\nBT\n"
       "1 0 0 1 35 90.38 Tm\n(red)Tj\nET\n/F 10 Tf\n0 0 0 rg\n100 Tz\n0 Ts\n0 Tc 0 Tw\nBT\n"
       "1 0 0 1 10 78.79 Tm\n(abcdefghijkl)Tj\nET\n/F 10 Tf\n0 0 0 rg\n100 Tz\n0 Ts\n"
       "0 Tc 0 Tw\nBT\n1 0 0 1 10 67.23 Tm\n(mnopqrstuvw)Tj\nET\n/F 10 Tf\n0 0 0 rg\n100 Tz\n"
       "0 Ts\n0 Tc 0 Tw\nBT\n1 0 0 1 10 55.67 Tm\n(xyzabcdefghi)Tj\nET\n/F 10 Tf\n0 0 0 rg\n"
       "100 Tz\n0 Ts\n0 Tc 0 Tw\nBT\n1 0 0 1 10 44.11 Tm\n(jklmn)Tj\nET\n"},
      {"text after all", [&] { k.DrawText("Three", 10, 200); }, 0,
       "0 Tr\n0 0 0 rg\n100 Tz\n0 Ts\n0 Tw 0 Tc\nBT\n1 0 0 1 10 200 Tm\n(Three)Tj\nET\n"},
      {"text box in the same object", [&] { k.DrawTextBox("Boxed words", 10, 300, 100, 50, 1); }, 3,
       "1 0 0 1 10 300 Tm\n0 TL\n(Boxed words)'\nET\n"},
  };
  std::string expected;
  for (const auto& step : steps) {
    step.Call();
    const std::string content = Content(k);
    expected.resize(expected.size() - std::min(step.Dropped, expected.size()));
    expected += step.Added;
    EXPECT_EQ(WithPlainFontNames(content), expected) << step.Label;
    // The saved document holds the same content.
    std::string saved;
    k.SaveToString(saved);
    TKavrel other;
    ASSERT_EQ(other.LoadFromString(saved), 1) << step.Label;
    EXPECT_TRUE(SomeLayerHolds(other, 1, content)) << step.Label;
  }
}

// Drawing costs what it adds: 16 000 texts, 16 000 boxes and one HTML word of 100 000 letters in a narrow
// column, each on a page of its own, take seconds of CPU time (a copy of the whole content per call or
// line took minutes), and their content is what one and two calls give, repeated.
// The same on a document encrypted for its save: saved, read again with the password, drawn on again and
// saved again, the content is whole, and pdftotext reads the texts.
TEST(KavrelDrawing, ManyCallsCostWhatTheyAdd) {
  const std::string textOne =
      "0 Tr\n/F 12 Tf\n0 0 0 rg\n100 Tz\n0 Ts\n0 Tw 0 Tc\nBT\n1 0 0 1 100 700 Tm\n(Many)Tj\nET\n";
  const std::string textTwo =
      "0 Tr\n/F 12 Tf\n0 0 0 rg\n100 Tz\n0 Ts\n0 Tw 0 Tc\nBT\n1 0 0 1 100 700 Tm\n(Many)Tj\n"
      "1 0 0 1 100 700 Tm\n(Many)Tj\nET\n";
  const std::string boxOne = "0 0 0 RG\n1 1 1 rg\n1 w\n[] 0 d\n20 10 10 10 re\nf\n";
  const std::string boxTwo = "0 0 0 RG\n1 1 1 rg\n1 w\n[] 0 d\n20 10 10 10 re\nf\n20 10 10 10 re\nf\n";
  constexpr size_t kCalls = 16000;
  const std::string word = LongWord(100000);
  TTempDir dir;
  for (const bool encrypted : {false, true}) {
    const std::string label = encrypted ? "encrypted" : "plain";
    const double start = test::ThreadCpuSeconds();
    TKavrel k;
    if (encrypted) ASSERT_EQ(k.Encrypt("owner", "user", 2, TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
    ASSERT_EQ(k.SelectFont(k.AddStandardFont(0)), 1);
    k.SetTextSize(12);
    // Page 1: texts; page 2: boxes; page 3: the word.
    std::string small[2];
    for (size_t i = 0; i < kCalls; ++i) {
      k.DrawText("Many", 100, 700);
      if (i < 2) small[i] = WithPlainFontNames(Content(k));
    }
    EXPECT_EQ(small[0], textOne) << label;
    EXPECT_EQ(small[1], textTwo) << label;
    const std::string texts = Content(k);
    EXPECT_EQ(WithPlainFontNames(texts), Repeated(textOne, textTwo, kCalls)) << label;
    ASSERT_EQ(k.NewPage(), 2);
    for (size_t i = 0; i < kCalls; ++i) {
      k.DrawBox(20, 20, 10, 10, 1);
      if (i < 2) small[i] = WithPlainFontNames(Content(k));
    }
    EXPECT_EQ(small[0], boxOne) << label;
    EXPECT_EQ(small[1], boxTwo) << label;
    const std::string boxes = Content(k);
    EXPECT_EQ(WithPlainFontNames(boxes), Repeated(boxOne, boxTwo, kCalls)) << label;
    ASSERT_EQ(k.NewPage(), 3);
    // A column a few letters wide: some 30 000 lines.
    ASSERT_EQ(k.DrawHTMLText(word, 20, 780, 20), 1);
    const std::string html = Content(k);
    EXPECT_EQ(ShownText(html), word) << label;
    // Took 1.81 s of CPU under the sanitizers on a busy machine: 33x headroom.
    EXPECT_CPU_WITHIN(start, 60.0) << label;

    // Saved, read again, drawn on again (a text at the end of each page) and saved again.
    const std::string first = dir.File(label + "-1.pdf");
    ASSERT_EQ(k.SaveToFile(Utf8ToWide(first)), 1) << label;
    if (encrypted) EXPECT_EQ(ReadFileBytes(first).find("(Many) Tj"), std::string::npos);
    TKavrel again;
    ASSERT_EQ(again.LoadFromFile(Utf8ToWide(first)), 1) << label;
    if (encrypted) ASSERT_EQ(again.SetPassword("user"), 1) << label;
    ASSERT_EQ(again.PageCount(), 3) << label;
    EXPECT_TRUE(SomeLayerHolds(again, 1, texts)) << label;
    EXPECT_TRUE(SomeLayerHolds(again, 2, boxes)) << label;
    EXPECT_TRUE(SomeLayerHolds(again, 3, html)) << label;
    std::string added[3];
    for (int32_t page = 1; page <= 3; ++page) {
      ASSERT_EQ(again.SelectPage(page), 1) << label;
      ASSERT_EQ(again.SelectFont(again.AddStandardFont(0)), 1);
      again.DrawText("Marker" + std::to_string(page), 100, 100);
      added[page - 1] = Content(again);
    }
    const std::string second = dir.File(label + "-2.pdf");
    ASSERT_EQ(again.SaveToFile(Utf8ToWide(second)), 1) << label;
    TKavrel last;
    ASSERT_EQ(last.LoadFromFile(Utf8ToWide(second)), 1) << label;
    if (encrypted) ASSERT_EQ(last.SetPassword("user"), 1) << label;
    for (int32_t page = 1; page <= 3; ++page) EXPECT_TRUE(SomeLayerHolds(last, page, added[page - 1])) << label;

    if (!ToolAvailable("pdftotext")) continue;
    const std::string password = encrypted ? "-upw user " : "";
    for (int32_t page = 1; page <= 3; ++page) {
      const TCommandResult r = RunCommand("pdftotext " + password + "-f " + std::to_string(page) + " -l " +
                                          std::to_string(page) + " " + ShellQuote(second) + " - 2>/dev/null");
      ASSERT_EQ(r.ExitCode, 0) << label;
      EXPECT_NE(r.Output.find("Marker" + std::to_string(page)), std::string::npos) << label << " page " << page;
      if (page == 1) EXPECT_NE(r.Output.find("Many"), std::string::npos) << label;
      if (page == 3) EXPECT_NE(r.Output.find(word.substr(0, 3)), std::string::npos) << label;
    }
  }
}
