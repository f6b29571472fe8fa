// Tests of the glyph command lists: the outline that a list of Type 1 and Type 2 commands draws.

#include "engine/fonts/uPDFGlyphCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel {
namespace {

using Op = TPDFGlyphPathOp;

// One outline segment in comparable form: its kind plus just the coordinates that kind uses, so a
// mismatch in the number of points shows as a size difference.
struct TStep {
  Op Kind;
  std::vector<double> Points;  // x, y pairs: one for a move or line, three for a curve, none to close
};

// Copies from each segment just the fields its kind defines. A move or line takes X1, Y1 alone,
// and a close takes none, so whatever the unused fields hold cannot affect a comparison.
std::vector<TStep> Steps(const std::vector<TPDFGlyphPathSegment>& path) {
  std::vector<TStep> steps;
  for (const TPDFGlyphPathSegment& s : path) {
    switch (s.Op) {
      case Op::MoveTo:
      case Op::LineTo:
        steps.push_back({s.Op, {s.X1, s.Y1}});
        break;
      case Op::CurveTo:
        steps.push_back({s.Op, {s.X1, s.Y1, s.X2, s.Y2, s.X3, s.Y3}});
        break;
      case Op::ClosePath:
        steps.push_back({s.Op, {}});
        break;
    }
  }
  return steps;
}

TEST(GlyphCommands, OutlinesOfCommandLists) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Commands;
    // Expected return value of BuildGlyphCommandPath. It is true for just those lists that contain
    // endchar, and false for a list that merely runs out, the empty one included.
    bool Complete;
    std::vector<TStep> Expected;
  };
  // Coordinates are running sums. In the flex case the reference offset (1,2) joins the next pair
  // (3,4) to give the first control point (4,6), and (5,6) then leads to (9,12). In the first seac
  // case the glyph's own bearing is the 20 of the first hsbw, not the base's 30, so the accent's
  // origin is 100 + 20 - 57 = 63; its hsbw adds 57 and the move 1, giving 121. Text after a
  // closing bracket, such as "cl" or "rr", adds no step.
  const std::vector<TCase> cases = {
      {"Type 1 square from the side bearing",
       {"hsbw(50,500)", "rmoveto(0,100)", "rlineto(200,0)", "closepath", "endchar"},
       true,
       {{Op::MoveTo, {50, 100}}, {Op::LineTo, {250, 100}}, {Op::ClosePath, {}}}},
      {"Type 2 glyph starts at the origin",
       {"hsbw(0,0)", "rmoveto(0, 10)", "rlineto(5,0) cl", "endchar"},
       true,
       {{Op::MoveTo, {0, 10}}, {Op::LineTo, {5, 10}}}},
      {"curve points relative to the one before",
       {"rrcurveto(10,0,10,10,0,10) rr", "rlineto(1,1)"},
       false,
       {{Op::CurveTo, {10, 0, 20, 10, 20, 20}}, {Op::LineTo, {21, 21}}}},
      {"sbw moves to both side bearings", {"sbw(3,4,500,0)", "rlineto(1,1)", "endchar"}, true, {{Op::LineTo, {4, 5}}}},
      {"setcurrentpoint is absolute and draws nothing",
       {"rmoveto(5,5)", "setcurrentpoint(100,200)", "rlineto(1,0)"},
       false,
       {{Op::MoveTo, {5, 5}}, {Op::LineTo, {101, 200}}}},
      {"flex: the reference point is not drawn",
       {"flex(1,2,3,4,5,6,7,8,9,10,11,12,13,14)"},
       false,
       {{Op::CurveTo, {4, 6, 9, 12, 16, 20}}, {Op::CurveTo, {25, 30, 36, 42, 49, 56}}}},
      {"t2flex: two curves, the depth dropped",
       {"t2flex(1,0,1,0,1,0,0,1,0,1,0,1,50)"},
       false,
       {{Op::CurveTo, {1, 0, 2, 0, 3, 0}}, {Op::CurveTo, {3, 1, 3, 2, 3, 3}}}},
      // The accent's origin is (adx + the glyph's side bearing - asb, ady); its own side bearing moves
      // from there, so an accent whose side bearing is asb starts at adx plus the glyph's side bearing.
      {"seac: the accent's side bearing equals asb",
       {"hsbw(20,500)", "hsbw(30,400)", "rmoveto(0,0)", "seac(57,100,300)", "hsbw(57,0)", "rmoveto(1,1)", "endchar"},
       true,
       {{Op::MoveTo, {30, 0}}, {Op::MoveTo, {121, 301}}}},
      {"seac: the accent's side bearing differs from asb",
       {"hsbw(20,500)", "hsbw(30,400)", "rmoveto(0,0)", "seac(5,100,300)", "hsbw(70,0)", "rmoveto(1,1)", "endchar"},
       true,
       {{Op::MoveTo, {30, 0}}, {Op::MoveTo, {186, 301}}}},
      {"seac: an accent without a side bearing starts at its origin",
       {"hsbw(0,0)", "rmoveto(0,0)", "seac(0,50,200)", "rmoveto(5,5)", "endchar"},
       true,
       {{Op::MoveTo, {0, 0}}, {Op::MoveTo, {55, 205}}}},
      {"hints, unknown operators and numbers draw nothing",
       {"hstem(0,10)", "vstem(1,2)", "hintmask(1,0)", "dotsection", "Unknown: 255", "42", "rlineto(1,2)"},
       false,
       {{Op::LineTo, {1, 2}}}},
      {"empty and missing arguments read as 0, decimals as written",
       {"rmoveto(,2.5)", "rlineto(0.125)", "rrcurveto"},
       false,
       {{Op::MoveTo, {0, 2.5}}, {Op::LineTo, {0.125, 2.5}}, {Op::CurveTo, {0.125, 2.5, 0.125, 2.5, 0.125, 2.5}}}},
      {"negative values", {"rmoveto(-10,-20.5)"}, false, {{Op::MoveTo, {-10, -20.5}}}},
      {"empty list", {}, false, {}},
  };
  for (const TCase& c : cases) {
    std::vector<TPDFGlyphPathSegment> path;
    // EXPECT lets the outline be compared even when the completion flag is wrong.
    EXPECT_EQ(BuildGlyphCommandPath(c.Commands, path), c.Complete) << c.Name;
    const std::vector<TStep> steps = Steps(path);
    // The loop below indexes both lists with i, so equal lengths must hold first. A failed ASSERT
    // returns from the test, and the remaining cases do not run.
    ASSERT_EQ(steps.size(), c.Expected.size()) << c.Name;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].Kind, c.Expected[i].Kind) << c.Name << " step " << i;
      // Guards the indexing by k in the same way. A close has no points on either side and passes
      // with its kind alone.
      ASSERT_EQ(steps[i].Points.size(), c.Expected[i].Points.size()) << c.Name << " step " << i;
      for (size_t k = 0; k < steps[i].Points.size(); ++k)
        EXPECT_DOUBLE_EQ(steps[i].Points[k], c.Expected[i].Points[k]) << c.Name << " step " << i << " value " << k;
    }
  }
}

}  // namespace
}  // namespace kavrel
