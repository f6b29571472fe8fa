// Tests of the glyph outline converter: installed Liberation and DejaVu glyphs against fontTools' cubic
// drawing of them, the conversion of native records (lines, quadratic runs) into curves, the size that
// maps to pixels, and the installed family list the font constants take over.

#include "engine/fonts/uPDFTTFVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fonts/uPDFFontConst.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// One part as text, for comparisons and messages: "L x y" or "C x1 y1 x2 y2 x3 y3".
std::vector<double> Values(const TFontCurvePart& part) {
  // get_if yields null when the part is not a line, which leaves the spline. The result has two
  // values for a line and six for a spline, so the size checks in the tests also catch a part of
  // the wrong kind.
  if (const auto* line = std::get_if<TFontLine>(&part)) return {line->X, line->Y};
  const auto& s = std::get<TFontSpline>(part);
  return {s.X1, s.Y1, s.X2, s.Y2, s.X3, s.Y3};
}

// Builds one native record; the spline flag decides whether its points are line ends or the
// controls and end of a quadratic run.
TGlyphOutlineRecord Record(bool spline, std::vector<TGlyphOutlinePoint> points) {
  TGlyphOutlineRecord r;
  r.QSpline = spline;
  r.Points = std::move(points);
  return r;
}

TEST(TTFVector, NativeRecordsBecomeLinesAndSplines) {
  struct TCase {
    const char* Name;
    // The start point, then the records in drawing order; each record continues from where the one
    // before ended.
    TGlyphOutlinePolygon Polygon;
    std::vector<std::vector<double>> Want;  // two values a line, six a spline
  };
  // A quadratic with start p, control c and end e becomes a cubic whose controls lie two thirds of
  // the way from p to c and from e to c. For p = (0,0), c = (30,30), e = (60,0) that gives (20,20)
  // and (40,20). In a longer run, two neighbouring controls imply an end point midway: (30,60) and
  // (90,60) meet at (60,60).
  const TCase cases[] = {
      {"a polygon of straight lines: one line a further point",
       {{0, 0}, {Record(false, {{100, 0}, {100, 100}, {0, 100}})}},
       {{100, 0}, {100, 100}, {0, 100}}},
      {"a run of three points: two splines, the first ending midway",
       {{0, 0}, {Record(true, {{30, 60}, {90, 60}, {120, 0}})}},
       // p = (0,0), c = (30,60), e = (60,60); then p = (60,60), c = (90,60), e = (120,0)
       {{20, 40, 40, 60, 60, 60}, {80, 60, 100, 40, 120, 0}}},
      {"one control and its end: one spline", {{0, 0}, {Record(true, {{30, 30}, {60, 0}})}}, {{20, 20, 40, 20, 60, 0}}},
      {"the current point follows lines into splines",
       {{0, 0}, {Record(false, {{0, 30}}), Record(true, {{30, 60}, {60, 30}})}},
       {{0, 30}, {20, 50, 40, 50, 60, 30}}},
      {"a spline record of one point and a record without points add nothing",
       {{0, 0}, {Record(true, {{5, 5}}), Record(false, {}), Record(false, {{9, 9}})}},
       {{9, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGlyphOutline outline;
    outline.Polygons.push_back(c.Polygon);
    TFontCurveCollection curves;
    AppendGlyphOutlineCurves(outline, curves);
    // One polygon must give exactly one contour; the checks below index contour 0 and rely on it.
    ASSERT_EQ(curves.ContourCount(), 1);
    EXPECT_EQ(curves.StartPoints()[0].X, c.Polygon.Start.X);
    EXPECT_EQ(curves.StartPoints()[0].Y, c.Polygon.Start.Y);
    ASSERT_EQ(curves.Parts()[0].size(), c.Want.size());
    for (size_t i = 0; i < c.Want.size(); ++i) {
      std::vector<double> have = Values(curves.Parts()[0][i]);
      ASSERT_EQ(have.size(), c.Want[i].size()) << "part " << i;
      // Two thirds has no exact binary form, so the values are compared with a tolerance, not for
      // equality.
      for (size_t v = 0; v < have.size(); ++v) EXPECT_NEAR(have[v], c.Want[i][v], 1e-12) << "part " << i;
    }
  }
}

// Parts go to the contour opened last, so AddContour has to come before the first AddLine or
// AddSpline; parts added earlier are dropped without creating a contour.
TEST(TTFVector, CollectionAppendsToTheLastContour) {
  TFontCurveCollection curves;
  curves.AddLine(1, 1);  // no contour yet: nothing to append to
  curves.AddSpline(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(curves.ContourCount(), 0);
  curves.AddContour(0, 0);
  curves.AddLine(1, 0);
  curves.AddContour(5, 5);
  curves.AddSpline(6, 6, 7, 7, 8, 5);
  curves.AddLine(5, 5);
  ASSERT_EQ(curves.ContourCount(), 2);
  EXPECT_EQ(curves.Parts()[0].size(), 1u);
  ASSERT_EQ(curves.Parts()[1].size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TFontSpline>(curves.Parts()[1][0]));
  EXPECT_TRUE(std::holds_alternative<TFontLine>(curves.Parts()[1][1]));
  curves.Clear();
  EXPECT_EQ(curves.ContourCount(), 0);
}

TEST(TTFVector, SizeMapsToPixelsPerEm) {
  TTTFToVectorConverter converter;
  // A new converter has a usable font before any SetFont call; ConversionsAppend relies on these
  // defaults.
  EXPECT_EQ(converter.Font().Face.Family, "Arial");
  EXPECT_EQ(converter.Font().Size, 28);
  struct TCase {
    int32_t Size;
    double Em;
  };
  // The em is the size times 96/72 as a whole number: 750 gives exactly 1000, 28 gives 37.33 and
  // so 37, and 1 gives 1.33 and so 1.
  for (const TCase& c : {TCase{750, 1000}, TCase{28, 37}, TCase{12, 16}, TCase{9, 12}, TCase{1, 1}, TCase{0, 0}}) {
    TTTFVectorFont font;
    font.Size = c.Size;
    converter.SetFont(font);
    EXPECT_EQ(converter.EmPixels(), c.Em) << c.Size;
  }
}

TEST(TTFVector, SpaceGivesNoContourButItsWidth) {
  TTTFToVectorConverter converter;
  TTTFVectorFont font;
  // At size 750 the em is 1000 pixels, so the converter's width can be compared with GetCharWidthW
  // without scaling.
  font.Size = 750;
  converter.SetFont(font);
  converter.Convert(u' ');
  TFontFace face;
  ASSERT_TRUE(FindFontFace(font.Face, face));
  EXPECT_EQ(converter.Curves().ContourCount(), 0);
  EXPECT_EQ(converter.CharWidth(), GetCharWidthW(face, u' '));
  EXPECT_GT(converter.CharWidth(), 0);
  // Size 0 draws nothing and leaves the width.
  font.Size = 0;
  converter.SetFont(font);
  // This must be the same converter as above: the width it still reports is the one left by the
  // space, not one for the 'A'.
  converter.Convert(u'A');
  EXPECT_EQ(converter.Curves().ContourCount(), 0);
  EXPECT_EQ(converter.CharWidth(), GetCharWidthW(face, u' '));
}

// Convert adds to the curves already held, so the same letter twice gives twice the contours. A
// caller who wants one glyph alone needs an empty collection.
TEST(TTFVector, ConversionsAppend) {
  TTTFToVectorConverter converter;
  converter.Convert(u'i');  // two contours: the dot and the stem
  int32_t once = converter.Curves().ContourCount();
  EXPECT_GE(once, 2);
  converter.Convert(u'i');
  EXPECT_EQ(converter.Curves().ContourCount(), 2 * once);
}

// One glyph read from the reference text: the code and advance from its G line, then a letter and
// its numbers for each drawing line that follows.
struct TPenGlyph {
  uint32_t Code = 0;
  double Advance = 0;
  std::vector<std::pair<char, std::vector<double>>> Segments;
};

// For each font the test finds the face, has the Python script write the glyphs' reference
// outlines to a file, reads them back and compares them part by part with the converter's curves.
TEST(TTFVector, GlyphsAgreeWithFontTools) {
  if (test::RunCommand("/usr/bin/python3 -c 'import fontTools.ttLib' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  struct TFontCase {
    const char* Family;
    bool Bold, Italic;
  };
  const TFontCase fonts[] = {{"DejaVu Sans", false, false},
                             {"DejaVu Sans", true, true},
                             {"Liberation Sans", false, false},
                             {"Arial", false, true},
                             {"Liberation Serif", false, false}};
  // The script's glyphs are matched to these by index, so each character must be a single UTF-16
  // unit; one outside the basic plane would take two and upset the count. The closing space covers
  // a glyph without contours.
  const std::u16string chars = u"Ao&g\u00E9%Q8 ";
  int32_t checked = 0;
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.Family);
    TTTFVectorFont font;
    font.Face.Family = f.Family;
    font.Face.Bold = f.Bold;
    font.Face.Italic = f.Italic;
    // Gives an em of 1000 pixels, the scale in which the reference numbers are compared directly.
    font.Size = 750;
    TFontFace face;
    bool exact = false;
    // A substitute face is passed over, not compared, and does not count towards the checked
    // glyphs.
    if (!FindFontFace(font.Face, face, &exact) || !exact) continue;
    test::TTempDir tmp;
    std::string command = "/usr/bin/python3 " +
                          test::ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/fonts/ttfvector_reference.py") + " " +
                          test::ShellQuote(tmp.File("ref.txt")) + " " + test::ShellQuote(WideToUtf8(chars)) + " " +
                          test::ShellQuote(face.Path);
    ASSERT_EQ(test::RunCommand(command).ExitCode, 0) << command;
    std::vector<TPenGlyph> glyphs;
    std::ifstream in(tmp.File("ref.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // Skips the letter and the blank after it. The min matters for a line of one character, such
      // as a bare Z, where substr(2) would throw.
      std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
      if (line[0] == 'G') {
        glyphs.emplace_back();
        s >> glyphs.back().Code >> glyphs.back().Advance;
      } else if (!glyphs.empty() && line[0] != 'F') {
        std::vector<double> v;
        double x;
        while (s >> x) v.push_back(x);
        glyphs.back().Segments.push_back({line[0], v});
      }
    }
    ASSERT_EQ(glyphs.size(), chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
      const TPenGlyph& g = glyphs[i];
      SCOPED_TRACE(g.Code);
      // A new converter for each character, because conversions append and earlier contours would
      // spoil the count.
      TTTFToVectorConverter converter;
      converter.SetFont(font);
      converter.Convert(chars[i]);
      // The converter's width is a whole number, so the reference advance is rounded, with halves
      // going away from zero.
      EXPECT_EQ(converter.CharWidth(), std::lround(g.Advance));
      // The pen's contours: a move, its segments, a close. The pen also draws the closing line back to the
      // start that the native outline leaves implied.
      std::vector<std::vector<std::pair<char, std::vector<double>>>> contours;
      for (const auto& seg : g.Segments) {
        if (seg.first == 'M') contours.emplace_back();
        if (!contours.empty()) contours.back().push_back(seg);
      }
      const TFontCurveCollection& curves = converter.Curves();
      ASSERT_EQ(static_cast<size_t>(curves.ContourCount()), contours.size());
      for (size_t c = 0; c < contours.size(); ++c) {
        auto want = contours[c];
        ASSERT_EQ(want.front().first, 'M');
        // Copied before the move is erased, since the closing line is compared with it further
        // down.
        std::vector<double> start = want.front().second;
        want.erase(want.begin());
        if (!want.empty() && want.back().first == 'Z') want.pop_back();
        // The Z has to go first, as the closing line sits just before it. For example M 0 0, L 10
        // 0, L 10 10, L 0 0, Z leaves the two lines to (10,0) and (10,10).
        if (!want.empty() && want.back().first == 'L' && want.back().second == start) want.pop_back();
        EXPECT_NEAR(curves.StartPoints()[c].X, start[0], 1e-9);
        EXPECT_NEAR(curves.StartPoints()[c].Y, start[1], 1e-9);
        const auto& parts = curves.Parts()[c];
        ASSERT_EQ(parts.size(), want.size()) << "contour " << c;
        for (size_t p = 0; p < want.size(); ++p) {
          std::vector<double> have = Values(parts[p]);
          ASSERT_EQ(have.size(), want[p].second.size()) << "contour " << c << " part " << p;
          for (size_t v = 0; v < have.size(); ++v)
            EXPECT_NEAR(have[v], want[p].second[v], 1e-9) << "contour " << c << " part " << p;
        }
      }
      ++checked;
    }
  }
  // With no exact face found nothing was compared, and the test reports a skip instead of a pass.
  if (checked == 0) GTEST_SKIP() << "no Liberation or DejaVu fonts";
}

TEST(TTFVector, SystemFamiliesHoldTheInstalledFaces) {
  const TCaseSensitiveStringList& families = GetSystemFontFamilies();
  // Checked before the skip below, so this entry is required even where the Liberation fonts are
  // not installed.
  EXPECT_GE(families.IndexOf("Default"), 0);
  if (!std::filesystem::exists("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"))
    GTEST_SKIP() << "fonts-liberation2 is missing";
  // Both Arial and ARIAL must be found, so the lookup has to ignore case whatever the list type is
  // called.
  for (const char* name : {"Arial", "Times New Roman", "Courier New", "Liberation Sans", "ARIAL"})
    EXPECT_GE(families.IndexOf(name), 0) << name;
  EXPECT_LT(families.IndexOf("Nimbus Sans"), 0);
}

}  // namespace
}  // namespace kavrel
