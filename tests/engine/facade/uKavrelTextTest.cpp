// The facade's text output: conversions of units and origins, the range checks and refusals, the width
// guard of the wrapping methods, the line-break text, the text state setters; saved pages checked by qpdf
// and read back by pdftotext.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/DrawingProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The tests read the painter next to the facade because the painter holds lengths in points
// whatever units the document uses. A facade value can so be checked against the painter's value
// times a factor.
TPDFPainter& PainterOf(TKavrel& k) {
  return k.Document().PageTree()->Painter();
}

std::string Content(TKavrel& k) {
  return PainterOf(k).ContentText();
}

// Each shown string of the content ("(...) Tj" or "(...) '") with the last text matrix position before it.
struct TRun {
  std::string Text;
  double X = 0;
  double Y = 0;
};
// Reads the content line by line, so it relies on each text operator ending its own line. A Tm
// line only updates x and y, and a line starting with a parenthesis adds a run at the position
// held then. A string shown without a Tm of its own therefore repeats the position of the one
// before, and a string before the first Tm gets 0, 0.
std::vector<TRun> Runs(const std::string& content) {
  std::vector<TRun> runs;
  std::istringstream in(content);
  std::string line;
  double x = 0;
  double y = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '(') {
      // The search runs from the end of the line, so a closing parenthesis inside the string does
      // not cut it short. Escapes are not undone: the run holds the string as it is written in the
      // content.
      const size_t close = line.rfind(')');
      if (close != std::string::npos) runs.push_back({line.substr(1, close - 1), x, y});
      continue;
    }
    if (line.size() > 3 && line.compare(line.size() - 2, 2, "Tm") == 0) {
      std::istringstream n(line);
      // The six operands of Tm are a b c d e f, and the last two are the translation, hence
      // indexes 4 and 5. Operands that cannot be read leave zeros rather than stray values.
      double v[6] = {};
      for (double& d : v) n >> d;
      x = v[4];
      y = v[5];
    }
  }
  return runs;
}

// A new document with Courier (600 units a character) selected at 12 points: ten characters are 72
// points wide.
void NewCourierDocument(TKavrel& k) {
  // The helper returns void because the ASSERT macros need that. A failed assertion leaves only
  // this helper, not the test that called it, which goes on with the document as it is.
  k.NewDocument();
  ASSERT_NE(k.AddStandardFont(0), 0);
}

}  // namespace

TEST(KavrelText, MeasuresAnswerInTheDocumentsUnits) {
  struct TCase {
    int32_t Units;
    double Expected;  // width of ten Courier characters at 12 points
  };
  // Ten characters of 600/1000 at 12 points make 10 x 7.2 = 72 points, which is 25.4 millimetres
  // or 1 inch. Codes 0, 1 and 2 thus stand for points, millimetres and inches.
  const TCase cases[] = {{0, 72}, {1, 25.4}, {2, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Units);
    TKavrel k;
    NewCourierDocument(k);
    k.SetMeasurementUnits(c.Units);
    // Document units per point: 1, about 0.3528 and about 0.0139. The measures below are taken
    // from the painter in points and multiplied by it, so the test needs no font metrics of its
    // own.
    const double factor = c.Expected / 72;
    EXPECT_NEAR(k.GetTextWidth("0123456789"), c.Expected, 1e-9);
    EXPECT_NEAR(k.GetTextHeight(), PainterOf(k).GetTextHeight() * factor, 1e-9);
    EXPECT_NEAR(k.GetTextAscent(), PainterOf(k).GetTextAscent() * factor, 1e-9);
    EXPECT_NEAR(k.GetTextDescent(), PainterOf(k).GetTextDescent() * factor, 1e-9);
    for (int32_t which = 1; which <= 4; ++which)
      EXPECT_NEAR(k.GetTextBound(which), PainterOf(k).GetTextBound(which) * factor, 1e-9) << which;
    // Bounds are numbered 1 to 4. A number past them answers 0 and leaves the error code at 0, so
    // a caller cannot tell it from a real bound of zero by the error code.
    EXPECT_EQ(k.GetTextBound(5), 0);
    EXPECT_EQ(k.LastErrorCode(), 0);
    // The size stays in points.
    EXPECT_EQ(k.GetTextSize(), 12);
    EXPECT_EQ(k.SetTextSize(20), 1);
    EXPECT_EQ(k.GetTextSize(), 20);
    // Spacing lengths are converted, the rise is not.
    k.SetTextWordSpacing(c.Expected);
    // The value passed is one inch in the units of the case (72, 25.4 or 1), so the painter must
    // hold 72 points each time. Half of it gives 36 for the character spacing below.
    EXPECT_NEAR(PainterOf(k).GetTextWordSpacing(), 72, 1e-9);
    k.SetTextCharSpacing(c.Expected / 2);
    EXPECT_NEAR(PainterOf(k).GetTextCharSpacing(), 36, 1e-9);
    k.SetTextSpacing(c.Expected);
    EXPECT_NEAR(PainterOf(k).GetTextSpacing(), 72, 1e-9);
    // The 3 arrives as 3 even when the document counts in millimetres or inches, unlike the
    // spacings above.
    k.SetTextRise(3);
    EXPECT_EQ(PainterOf(k).GetTextRise(), 3);
  }
}

TEST(KavrelText, PositionsFollowUnitsAndOrigin) {
  struct TCase {
    int32_t Units;
    int32_t Origin;
  };
  // Points and millimetres are run with all four origins. Inches get one origin only, as the unit
  // factor and the flip of the axes are separate steps in the expected values.
  const TCase cases[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "units " << c.Units << " origin " << c.Origin);
    TKavrel k;
    NewCourierDocument(k);
    k.SetMeasurementUnits(c.Units);
    k.SetOrigin(c.Origin);
    const double factor = c.Units == 1 ? 25.4 / 72 : c.Units == 2 ? 1.0 / 72 : 1;
    // The page size comes from the page tree in points, so the expected positions below subtract
    // from it only after the user's value has been divided into points.
    const double w = k.Document().PageTree()->PageWidth();
    const double h = k.Document().PageTree()->PageHeight();
    ASSERT_GT(w, 0);
    const double x = 1.5;
    const double y = 2.5;
    EXPECT_EQ(k.DrawText("A", x, y), 1);
    // Spaced text: character i at x + spacing x i, in the document's units.
    EXPECT_EQ(k.DrawSpacedText("BC", x, y, 0.5), 1);
    // One run comes from DrawText and two from DrawSpacedText, which places its characters one by
    // one. Had it shown "BC" as one string, there would be two runs and the indexes below would be
    // wrong.
    const std::vector<TRun> runs = Runs(Content(k));
    ASSERT_EQ(runs.size(), 3u);
    // Origins 2 and 3 count x from the right edge, origins 1 and 2 count y from the top edge. In
    // millimetres 1.5 becomes 1.5 x 72 / 25.4 = 4.252 points, so x is 4.252 with origins 0 and 1,
    // and the page width less 4.252 with 2 and 3.
    auto toX = [&](double ux) { return (c.Origin == 2 || c.Origin == 3) ? w - ux / factor : ux / factor; };
    auto toY = [&](double uy) { return (c.Origin == 1 || c.Origin == 2) ? h - uy / factor : uy / factor; };
    EXPECT_NEAR(runs[0].X, toX(x), 1e-3);
    EXPECT_NEAR(runs[0].Y, toY(y), 1e-3);
    EXPECT_EQ(runs[1].Text, "B");
    EXPECT_NEAR(runs[1].X, toX(x), 1e-3);
    EXPECT_EQ(runs[2].Text, "C");
    // The spacing is added before the conversion and so follows the direction of the axis: with a
    // right-hand origin C lies to the left of B.
    EXPECT_NEAR(runs[2].X, toX(x + 0.5), 1e-3);
    EXPECT_NEAR(runs[2].Y, toY(y), 1e-3);
  }
}

TEST(KavrelText, RangeChecksAndRefusals) {
  TKavrel k;
  NewCourierDocument(k);
  const int32_t fonts = k.FontCount();
  const std::string before = Content(k);
  // Empty text counts as success for these three methods but must leave no trace, neither in the
  // content nor as an added font. The rotated and arc methods in the table below refuse empty text
  // with 0 instead.
  EXPECT_EQ(k.DrawText("", 10, 10), 1);
  EXPECT_EQ(k.AppendText(""), 1);
  EXPECT_EQ(k.DrawMultiLineText("|", "", 10, 10), 1);
  EXPECT_EQ(Content(k), before);
  EXPECT_EQ(k.FontCount(), fonts);

  struct TCase {
    const char* Name;
    std::function<int32_t()> Call;
    int32_t Expected;
  };
  // The ranges include their ends: angles 0 and 360 draw, while 360.5, -1 and NaN are refused. The
  // arc needs a radius above 0 and an inside flag of 0 or 1. Text boxes take 5 as a code but not 6
  // or -1. The fitting boxes take 2, 100 and 101, but not 3 or 103. Negative heights are refused
  // by the plain, rotated and fitting boxes alike.
  const std::vector<TCase> cases = {
      {"rotated 0", [&] { return k.DrawRotatedText("a", 100, 100, 0); }, 1},
      {"rotated 360", [&] { return k.DrawRotatedText("a", 100, 100, 360); }, 1},
      {"rotated 360.5", [&] { return k.DrawRotatedText("a", 100, 100, 360.5); }, 0},
      {"rotated -1", [&] { return k.DrawRotatedText("a", 100, 100, -1); }, 0},
      {"rotated NaN", [&] { return k.DrawRotatedText("a", 100, 100, std::nan("")); }, 0},
      {"rotated empty", [&] { return k.DrawRotatedText("", 100, 100, 10); }, 0},
      {"arc outside", [&] { return k.DrawTextArc("arc", 300, 400, 50, 0, 0); }, 1},
      {"arc inside", [&] { return k.DrawTextArc("arc", 300, 400, 50, 0, 1); }, 1},
      {"arc inside 2", [&] { return k.DrawTextArc("arc", 300, 400, 50, 0, 2); }, 0},
      {"arc inside -1", [&] { return k.DrawTextArc("arc", 300, 400, 50, 0, -1); }, 0},
      {"arc radius 0", [&] { return k.DrawTextArc("arc", 300, 400, 0, 0, 0); }, 0},
      {"arc radius -5", [&] { return k.DrawTextArc("arc", 300, 400, -5, 0, 1); }, 0},
      {"arc empty", [&] { return k.DrawTextArc("", 300, 400, 50, 0, 0); }, 0},
      {"box code 6", [&] { return k.DrawTextBox("ab", 100, 700, 100, 50, 6); }, 0},
      {"box code -1", [&] { return k.DrawTextBox("ab", 100, 700, 100, 50, -1); }, 0},
      {"box code 5", [&] { return k.DrawTextBox("ab cd", 100, 700, 100, 50, 5); }, 1},
      {"box negative height", [&] { return k.DrawTextBox("ab", 100, 700, 100, -5, 1); }, 0},
      {"rotated box code 6", [&] { return k.DrawRotatedTextBox("ab", 100, 700, 100, 50, 10, 6); }, 0},
      {"rotated box negative height", [&] { return k.DrawRotatedTextBox("ab", 100, 700, 100, -1, 10, 1); }, 0},
      {"rotated box", [&] { return k.DrawRotatedTextBox("ab", 100, 700, 100, 50, 10, 1); }, 1},
      {"fit code 3", [&] { return k.FitTextBox("ab", 100, 700, 100, 50, 3); }, 0},
      {"fit code 103", [&] { return k.FitTextBox("ab", 100, 700, 100, 50, 103); }, 0},
      {"fit code 101", [&] { return k.FitTextBox("ab", 100, 700, 100, 50, 101); }, 1},
      {"fit code 2", [&] { return k.FitTextBox("ab", 100, 700, 100, 50, 2); }, 1},
      {"fit negative height", [&] { return k.FitTextBox("ab", 100, 700, 100, -50, 1); }, 0},
      {"fit rotated code 3", [&] { return k.FitRotatedTextBox("ab", 100, 700, 100, 50, 5, 3); }, 0},
      {"fit rotated negative height", [&] { return k.FitRotatedTextBox("ab", 100, 700, 100, -2, 5, 0); }, 0},
      {"fit rotated", [&] { return k.FitRotatedTextBox("ab", 100, 700, 100, 50, 5, 100); }, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The content grows from case to case, so it is saved anew before each call. Comparing the
    // whole text shows that a refusal happens before the first operator is written, not halfway
    // through.
    const std::string was = Content(k);
    EXPECT_EQ(c.Call(), c.Expected);
    if (c.Expected == 0) {
      EXPECT_EQ(Content(k), was);
    } else {
      EXPECT_NE(Content(k), was);
    }
  }
  // The size chosen at the start has to outlast the whole table, including the accepted fitting
  // calls. A fitting method must not leave another size behind for the caller's next text.
  EXPECT_EQ(k.GetTextSize(), 12);
}

// Spreading divides by the scaling: at 0 the justified drawings refuse, the others draw.
TEST(KavrelText, ScalingZeroIsRefusedWhereLinesWouldBeSpread) {
  TKavrel k;
  NewCourierDocument(k);
  k.SetTextScaling(0);
  // Alignments 3, 4 and 5 are the ones that spread a line to the full width. The same text, width
  // and scaling are used again with alignment 0 below, so only the alignment decides between
  // refusal and drawing.
  for (int32_t align : {3, 4, 5}) {
    SCOPED_TRACE(align);
    k.SetTextAlign(align);
    EXPECT_EQ(k.DrawWrappedText("ab cd ef", 100, 700, 30), 0);
    EXPECT_EQ(k.DrawTextBox("ab cd ef", 100, 700, 30, 100, 1), 0);
    EXPECT_EQ(k.DrawRotatedTextBox("ab cd ef", 100, 700, 30, 100, 45, 1), 0);
    EXPECT_EQ(k.FitTextBox("ab cd ef", 100, 700, 30, 100, 1), 0);
    EXPECT_EQ(k.FitRotatedTextBox("ab cd ef", 100, 700, 30, 100, 45, 1), 0);
  }
  k.SetTextAlign(0);
  EXPECT_EQ(k.DrawWrappedText("ab cd ef", 100, 700, 30), 1);
  EXPECT_GE(k.DrawTextBox("ab cd ef", 100, 700, 30, 100, 1), 1);
}

// The guard compares the wrap width with the width of "W". The test takes that width from the
// facade itself in millimetres (7.2 points are 2.54 mm), so it also shows that the guard works in
// the document's units.
TEST(KavrelText, WidthGuardOfTheWrappingMethods) {
  TKavrel k;
  NewCourierDocument(k);
  k.SetMeasurementUnits(1);
  const double w = k.GetTextWidth("W");
  ASSERT_GT(w, 0);
  // The output string starts with old text, so an empty result proves that the method cleared it
  // and did not just return early.
  std::string text = "stale";
  // Exactly as wide as "W": the measuring methods answer empty, the drawing ones still draw.
  k.GetWrappedText("#", "abc", w, text);
  EXPECT_EQ(text, "");
  text = "stale";
  k.GetWrappedTextBreakString("#", "abc", w, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(k.GetWrappedTextLineCount("abc", w), 0);
  EXPECT_EQ(k.GetWrappedTextHeight("abc", w), 0.0);
  EXPECT_EQ(k.DrawWrappedText("abc", 10, 10, w), 1);
  EXPECT_EQ(Runs(Content(k)).size(), 3u);  // one character a line
  // The drawing box answers the number of lines it drew, here 3 for three characters with room for
  // one a line.
  EXPECT_EQ(k.DrawTextBox("abc", 10, 100, w, 50, 1), 3);
  // Narrower than "W": everything refuses.
  const std::string was = Content(k);
  // One hundredth below the width of "W" is enough for a refusal, although each letter of the text
  // is exactly as wide as the limit in Courier.
  EXPECT_EQ(k.DrawWrappedText("abc", 10, 10, w * 0.99), 0);
  EXPECT_EQ(k.DrawTextBox("abc", 10, 10, w * 0.99, 50, 1), 0);
  EXPECT_EQ(k.DrawRotatedTextBox("abc", 10, 10, w * 0.99, 50, 30, 1), 0);
  EXPECT_EQ(Content(k), was);
  // Wider: the lines and their measures in the document's units.
  k.GetWrappedText("#", "abc", w * 1.01, text);
  // The separator follows each line, the last one included, so three lines give three separators.
  EXPECT_EQ(text, "a#b#c#");
  EXPECT_EQ(k.GetWrappedTextLineCount("abc", w * 1.01), 3);
  EXPECT_NEAR(k.GetWrappedTextHeight("abc", w * 1.01), 3 * k.GetTextHeight(), 1e-9);
  k.GetWrappedText("#", "ab cd", 100, text);
  // The width of 100 is in millimetres, about 283 points. The five characters need 36, so the text
  // stays on one line and keeps its space.
  EXPECT_EQ(text, "ab cd#");
}

TEST(KavrelText, TheLineBreakTextBreaksWrappedLines) {
  TKavrel k;
  NewCourierDocument(k);
  std::string text;
  // A new document breaks at carriage return and line feed. The font drops those codes (they are outside
  // its range), so the break survives only because the text is converted around it.
  k.GetWrappedText("#", "ab\r\ncd|ef", 500, text);
  // The bar stays in the text here because it is not the break text yet. After SetBreakString("|")
  // below, the same character ends a line.
  EXPECT_EQ(text, "ab#cd|ef#");
  EXPECT_EQ(k.GetWrappedTextLineCount("ab\r\ncd", 500), 2);
  EXPECT_EQ(k.DrawTextBox("ab\r\ncd", 100, 700, 500, 100, 1), 2);
  // Empties the page so that the runs counted further down come only from the call being tested.
  PainterOf(k).SetContent("");
  EXPECT_EQ(k.SetBreakString("|"), 1);
  EXPECT_EQ(k.Document().BreakText, "|");
  k.GetWrappedText("#", "ab cd|ef", 500, text);
  EXPECT_EQ(text, "ab cd#ef#");
  k.GetWrappedTextBreakString("#", "ab cd|ef", 500, text);
  // This variant keeps the break text at the end of the line it ended and puts the separator after
  // it, whereas GetWrappedText drops the break text. A line ended by the end of the text has none
  // to keep.
  EXPECT_EQ(text, "ab cd|#ef#");
  EXPECT_EQ(k.GetWrappedTextLineCount("a|b|c", 500), 3);
  EXPECT_EQ(k.DrawWrappedText("one|two", 100, 700, 500), 1);
  const std::vector<TRun> runs = Runs(Content(k));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Text, "one");
  EXPECT_EQ(runs[1].Text, "two");
  // An empty line-break text breaks nothing.
  EXPECT_EQ(k.SetBreakString(""), 1);
  k.GetWrappedText("#", "a|b c", 500, text);
  EXPECT_EQ(text, "a|b c#");
  // Multi-line text splits at its own separator.
  PainterOf(k).SetContent("");
  // The document's break text is still empty at this point, so the three lines can only come from
  // the separator passed in the call.
  EXPECT_EQ(k.DrawMultiLineText("~", "x~y~z", 100, 700), 1);
  EXPECT_EQ(Runs(Content(k)).size(), 3u);
}

TEST(KavrelText, StateSettersReachTheContentWriter) {
  TKavrel k;
  NewCourierDocument(k);
  TPDFPainter& p = PainterOf(k);
  struct TCase {
    const char* Name;
    std::function<void()> Set;
    std::function<int()> Read;
    int Expected;
  };
  // The order of the rows matters. A value out of range must give 0 and not keep the old setting,
  // so each of those rows comes after one that set the same property to something else: align 6
  // after 5, underline 5 after 4, highlight 3 after 2 and mode 9 after 2.
  const std::vector<TCase> cases = {
      {"align 2", [&] { k.SetTextAlign(2); }, [&] { return p.TextAlignment; }, 2},
      {"align 5", [&] { k.SetTextAlign(5); }, [&] { return p.TextAlignment; }, 5},
      {"align 6", [&] { k.SetTextAlign(6); }, [&] { return p.TextAlignment; }, 0},
      {"align -1", [&] { k.SetTextAlign(-1); }, [&] { return p.TextAlignment; }, 0},
      {"underline 4", [&] { k.SetTextUnderline(4); }, [&] { return p.UnderlineStyle; }, 4},
      {"underline 5", [&] { k.SetTextUnderline(5); }, [&] { return p.UnderlineStyle; }, 0},
      {"highlight 2", [&] { k.SetTextHighlight(2); }, [&] { return p.HighlightStyle; }, 2},
      {"highlight 3", [&] { k.SetTextHighlight(3); }, [&] { return p.HighlightStyle; }, 0},
      {"mode 2", [&] { k.SetTextMode(2); }, [&] { return p.GetTextMode(); }, 2},
      {"mode 9", [&] { k.SetTextMode(9); }, [&] { return p.GetTextMode(); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Set();
    EXPECT_EQ(c.Read(), c.Expected);
  }
  EXPECT_EQ(k.SetTextColor(1, 0, 0), 1);
  EXPECT_EQ(p.GetTextColorOperator(), "1 0 0 rg");
  EXPECT_EQ(k.SetTextColorCMYK(0, 1, 0, 0), 1);
  EXPECT_EQ(p.GetTextColorOperator(), "0 1 0 0 k");
  EXPECT_EQ(k.SetTextHighlightColor(0, 0, 1), 1);
  EXPECT_EQ(p.GetTextHighlightColorOperator(), "0 0 1 rg");
  EXPECT_EQ(k.SetTextUnderlineColorCMYK(0, 0, 0, 1), 1);
  // The underline colour uses the stroking operators (K, SCN), while text and highlight use the
  // filling ones (rg, k, scn). Swapping the case would colour the wrong part of the drawing.
  EXPECT_EQ(p.GetTextUnderlineColorOperator(), "0 0 0 1 K");
  EXPECT_EQ(k.SetTextUnderlineDash(2, 1), 1);
  EXPECT_EQ(p.GetTextUnderlineDashOn(), 2);
  EXPECT_EQ(k.SetTextScaling(80), 1);
  EXPECT_EQ(p.GetTextScaling(), 80);
  EXPECT_EQ(k.ClearTextFormatting(), 1);
  EXPECT_EQ(p.GetTextScaling(), 100);
  EXPECT_EQ(p.TextAlignment, 0);

  // Separation colours: only those the document has, entered in the page's resources.
  EXPECT_EQ(k.SetTextColorSep("Missing", 0.5), 0);
  // An unknown name answers 0 for all three setters. The name has to be added to the document
  // first, as the next step does.
  EXPECT_EQ(k.SetTextHighlightColorSep("Missing", 0.5), 0);
  EXPECT_EQ(k.SetTextUnderlineColorSep("Missing", 0.5), 0);
  ASSERT_TRUE(k.Document().AddSeparationColor("Gold", 0, 0.2, 0.8, 0.1));
  // The resource name is chosen by the document, so the test asks for it instead of writing it
  // down. The operators name that resource, not "Gold".
  const std::string resource = k.Document().FindSeparationColor("Gold").ResourceName;
  ASSERT_FALSE(resource.empty());
  EXPECT_EQ(k.SetTextColorSep("Gold", 0.5), 1);
  EXPECT_EQ(p.GetTextColorOperator(), "/" + resource + " cs 0.5 scn");
  EXPECT_EQ(k.SetTextHighlightColorSep("Gold", 0.25), 1);
  EXPECT_EQ(p.GetTextHighlightColorOperator(), "/" + resource + " cs 0.25 scn");
  EXPECT_EQ(k.SetTextUnderlineColorSep("Gold", 1), 1);
  EXPECT_EQ(p.GetTextUnderlineColorOperator(), "/" + resource + " CS 1 SCN");
}

TEST(KavrelText, AppendedTextContinuesTheLastRun) {
  TKavrel k;
  NewCourierDocument(k);
  EXPECT_EQ(k.DrawText("AB", 100, 700), 1);
  EXPECT_EQ(k.AppendSpace(1), 1);
  EXPECT_EQ(k.AppendText("C"), 1);
  const std::vector<TRun> runs = Runs(Content(k));
  ASSERT_EQ(runs.size(), 2u);
  // "AB" ends at 100 + 2 x 7.2 = 114.4, and AppendSpace(1) moves on by one text height without
  // showing a string. That is why there are two runs and not three, and why the height appears in
  // the sum.
  EXPECT_NEAR(runs[1].X, 100 + 14.4 + PainterOf(k).GetTextHeight(), 1e-3);
  EXPECT_NEAR(runs[1].Y, 700, 1e-9);
}

// ---- Saved pages ------------------------------------------------------------------------------------------

TEST(KavrelTextTools, SavedTextLandsWhereTheCallsSay) {
  // The test needs both programs, so it is skipped, not failed, on a machine that lacks either.
  if (!ToolAvailable("pdftotext") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdftotext or qpdf missing";
  TTempDir dir;
  TKavrel k;
  k.NewDocument();
  k.SetMeasurementUnits(1);  // millimetres
  k.SetOrigin(1);            // from the top left
  ASSERT_EQ(k.DrawText("Origin", 30, 40), 1);
  ASSERT_EQ(k.DrawSpacedText("XY", 30, 60, 20), 1);
  ASSERT_EQ(k.SetBreakString("|"), 1);
  ASSERT_EQ(k.DrawWrappedText("first|second", 30, 80, 100), 1);
  ASSERT_EQ(k.DrawTextBox("boxed words here", 30, 120, 60, 30, 1), 1);
  ASSERT_EQ(k.FitTextBox("fitted", 30, 160, 60, 10, 1), 1);
  ASSERT_EQ(k.DrawRotatedText("turned", 150, 200, 90), 1);
  ASSERT_EQ(k.DrawTextArc("arc", 100, 240, 20, 0, 1), 1);
  const std::string file = dir.File("text.pdf");
  ASSERT_EQ(k.SaveToFile(Utf8ToWide(file)), 1);
  EXPECT_EQ(ToolCheckProblems(file), "");
  // Points per millimetre, about 2.835: the calls give millimetres, the word boxes are compared in
  // points.
  const double mm = 72 / 25.4;
  // Gives the first word that matches exactly, so each text drawn above is different. An empty
  // optional means the word was not found, and the callers check that before using its box.
  auto find = [&](const std::string& text) {
    for (const TToolWord& w : ToolWords(file))
      if (w.Text == text) return std::optional<TToolWord>(w);
    return std::optional<TToolWord>();
  };
  const auto origin = find("Origin");
  ASSERT_TRUE(origin);
  EXPECT_NEAR(origin->XMin, 30 * mm, 0.5);
  // The boxes count from the top of the page like the chosen origin. The y of 40 mm (113.4 points)
  // is the baseline, so the box must begin above it and reach down to it, with one point of slack.
  EXPECT_LT(origin->YMin, 40 * mm);
  EXPECT_GT(origin->YMax, 40 * mm - 1);
  const auto x = find("X");
  const auto y = find("Y");
  ASSERT_TRUE(x && y);
  // X and Y stand 20 mm (56.7 points) apart and so are read back as two words. Comparing their
  // left edges checks the spacing alone.
  EXPECT_NEAR(y->XMin - x->XMin, 20 * mm, 0.5);
  const auto first = find("first");
  const auto second = find("second");
  ASSERT_TRUE(first && second);
  EXPECT_NEAR(first->XMin, 30 * mm, 0.5);
  // The break text must have moved "second" to a lower line. Five points is a loose limit that
  // does not depend on the exact line height.
  EXPECT_GT(second->YMin, first->YMin + 5);
  EXPECT_TRUE(find("boxed"));
  EXPECT_TRUE(find("fitted"));
}
