// Text runs of the content writer: measures, the operators of a run, and where the tools find the words.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "platform/pfFiles.h"
#include "tests/support/DrawingProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using namespace kavrel::test;

// A facade document with Helvetica selected at 12 points; the painter writes the first page.
struct TTextPage {
  // Owns the document that Painter and Font point into, so neither pointer may be kept once the
  // page is gone. The tests build one in place and don't copy it, since a copy would still point
  // into the first document.
  TKavrel Kavrel;
  TPDFPainter* Painter = nullptr;
  TPDFFont* Font = nullptr;
  // Stays 0 unless a test sets OnChange to a lambda that counts here.
  int Notifications = 0;
  TTextPage() {
    Kavrel.AddStandardFont(4);
    Painter = &Kavrel.Document().PageTree()->Painter();
    // MetricsFont hands out a const font. The cast lets the kerning tests call SetKerning on the
    // very font the painter measures with.
    Font = const_cast<TPDFFont*>(Painter->MetricsFont());
  }
  // The content written since the mark.
  std::string Since(size_t mark) const { return Painter->ContentText().substr(mark); }
  // The checks are EXPECT and not ASSERT because ASSERT can't be used in a function that returns a
  // value. A failed save therefore still returns the path, and the test goes on with it.
  std::string Save(const TTempDir& dir, const std::string& name) {
    const std::string pdf = dir.File(name);
    EXPECT_EQ(Kavrel.SaveToFile(Utf8ToWide(pdf)), 1);
    EXPECT_EQ(ToolCheckProblems(pdf), "");
    return pdf;
  }
};

// A newline ends a line and does not start one, so "a\nET\n" gives two entries with "ET" last,
// while an empty line in the middle is kept as an empty entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search moves on by one character, not by the length of the match, so overlapping matches
  // count: "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- Measures ------------------------------------------------------------------------------------------

TEST(PDFPainterTextMeasure, WidthsSpacingScalingAndFontBox) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  ASSERT_NE(page.Font, nullptr);
  // Glyph widths are in thousandths of the font size, hence the factor 12 / 1000 in the expected
  // values at 12 points.
  const double a = page.Font->GetCharWidth('a'), blank = page.Font->GetCharWidth(' ');
  const double w = page.Font->GetCharWidth('W');
  ASSERT_GT(a, 0);
  ASSERT_GT(blank, 0);
  EXPECT_DOUBLE_EQ(p.GetTextWidth("a"), a * 12 / 1000.0);
  EXPECT_DOUBLE_EQ(p.GetTextWidth("W a"), (w + blank + a) * 12 / 1000.0);
  EXPECT_DOUBLE_EQ(p.GetTextWidth(""), 0);

  // "a b c" has five bytes and two blanks, so "both" adds 5 * 1 + 2 * 2 = 9. At 50 percent the
  // spacing shrinks with the glyphs: (plain + 9) / 2.
  struct TCase {
    const char* name;
    double charSpacing, wordSpacing, scaling;
    double extra;  // added to the plain widths of "a b c" before scaling
  } cases[] = {
      {"word spacing counts each blank", 0, 2, 100, 4},
      {"char spacing counts each byte", 1, 0, 100, 5},
      {"both", 1, 2, 100, 9},
      {"scaling scales all", 1, 2, 50, 9},
  };
  const double plain = (a + page.Font->GetCharWidth('b') + page.Font->GetCharWidth('c') + 2 * blank) * 12 / 1000.0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings stay on the painter from one case to the next, so each case sets all three,
    // also those that go back to 0 or 100.
    p.SetTextCharSpacing(c.charSpacing);
    p.SetTextWordSpacing(c.wordSpacing);
    p.SetTextScaling(c.scaling);
    EXPECT_NEAR(p.GetTextWidth("a b c"), (plain + c.extra) * c.scaling / 100, 1e-9);
    // The spacing after the last character is not seen.
    EXPECT_NEAR(p.GetVisibleTextWidth("a b c"), (plain + c.extra - c.charSpacing) * c.scaling / 100, 1e-9);
  }
  // The last case leaves the scaling at 50. Character and word spacing stay at 1 and 2, which the
  // font box values below don't include.
  p.SetTextScaling(100);
  // The count is the number of blanks plus one: the two blanks in a row enclose an empty part, and
  // an empty text is one part.
  EXPECT_EQ(TPDFPainter::CountSpaceSeparatedParts("a  b"), 3);
  EXPECT_EQ(TPDFPainter::CountSpaceSeparatedParts(""), 1);

  const TPDFFont& f = *page.Font;
  EXPECT_DOUBLE_EQ(p.GetTextAscent(), f.Ascent * 12 / 1000.0);
  EXPECT_DOUBLE_EQ(p.GetTextDescent(), f.Descent * 12 / 1000.0);
  // The height comes from the font box, top minus bottom, and not from ascent minus descent.
  EXPECT_DOUBLE_EQ(p.GetTextHeight(), (f.BBoxTop - f.BBoxBottom) * 12 / 1000.0);
  // In the order of GetTextBound's index, which starts at 1: left, top, right, bottom. An index
  // outside 1 to 4 gives 0.
  const double bounds[] = {f.BBoxLeft * 0.012, f.BBoxTop * 0.012, f.BBoxRight * 0.012, f.BBoxBottom * 0.012};
  for (int n = 1; n <= 4; ++n) EXPECT_DOUBLE_EQ(p.GetTextBound(n), bounds[n - 1]) << n;
  EXPECT_EQ(p.GetTextBound(0), 0);
  EXPECT_EQ(p.GetTextBound(5), 0);
}

TEST(PDFPainterTextMeasure, NoFontMeasuresNothing) {
  // A painter on its own, with no document and no font selected.
  TPDFPainter p;
  EXPECT_EQ(p.MetricsFont(), nullptr);
  EXPECT_EQ(p.GetTextWidth("abc"), 0);
  EXPECT_EQ(p.GetTextHeight(), 0);
  EXPECT_EQ(p.GetTextAscent(), 0);
  EXPECT_EQ(p.GetTextBound(2), 0);
  p.SetTextWordSpacing(3);
  EXPECT_EQ(p.GetTextWidth("a b"), 3);  // spacing still counts
}

TEST(PDFPainterTextMeasure, SelectFontSizeAndUnderlineWidth) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  // A size of 0 is taken as 1. The next call goes back to 12, the size the underline width of 0.75
  // belongs to.
  p.SelectFont(page.Font, 0);
  EXPECT_EQ(p.GetFontSize(), 1);
  p.SelectFont(page.Font, 12);
  EXPECT_DOUBLE_EQ(p.GetTextUnderlineWidth(), 0.75);
  EXPECT_EQ(p.GetTextUnderlineDistance(), 0);
}

// ---- Operators of a run --------------------------------------------------------------------------------

TEST(PDFPainterTextRun, RunsInARowShareOneTextObject) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  p.OnChange = [&](TPDFPainter*) { ++page.Notifications; };
  const size_t mark = p.ContentText().size();
  p.DrawText("one", 10, 700);
  p.DrawText("two", 10, 680);
  const std::string written = page.Since(mark);
  EXPECT_EQ(Count(written, "BT\n"), 1u) << written;
  EXPECT_EQ(Count(written, "ET\n"), 1u) << written;
  EXPECT_EQ(Count(written, " Tm\n"), 2u) << written;
  // The second run has its own absolute position, not an offset from the first. For it to join the
  // text object, the ET after the first run has to give way, and a single ET closes both.
  EXPECT_NE(written.find("1 0 0 1 10 680 Tm\n(two)Tj\nET\n"), std::string::npos) << written;
  EXPECT_EQ(page.Notifications, 2);
  EXPECT_DOUBLE_EQ(p.LastTextEndX, 10 + p.GetTextWidth("two"));
  EXPECT_EQ(p.LastTextY, 680);
  // The state of the first run is written once: the second run finds nothing pending.
  EXPECT_EQ(Count(written, "Tf\n"), 1u) << written;
}

TEST(PDFPainterTextRun, KernedRunWritesItsPairsAndMeasuresThem) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  page.Font->SetKerning('A', 'V', -80);
  page.Font->SetKerning('V', 'A', -80);
  // The pairs are already in the font, but they count only once Kerning is on, so this is the
  // width without them.
  const double plain = p.GetTextWidth("AVA");
  p.Kerning = true;
  const size_t mark = p.ContentText().size();
  p.DrawText("AVA", 0, 0);
  const std::vector<std::string> lines = Lines(page.Since(mark));
  // Only the end of the run is compared, as font and position operators come before it. Each
  // amount stands in front of the glyph it moves, with one piece of the array to a line.
  const std::vector<std::string> expected = {"[", "(A)", "-80 (V)", "-80 (A)] TJ", "ET"};
  // Must stop the test here: with fewer lines, the iterator below would go back past the
  // beginning.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
  // Each pair moves the next glyph by 80 thousandths of the size (right, for a negative amount).
  EXPECT_NEAR(p.GetTextWidth("AVA"), plain + 2 * 80 * 12 / 1000.0, 1e-9);
  EXPECT_NEAR(p.LastTextEndX, p.GetTextWidth("AVA"), 1e-9);
  // An empty text and a run without pairs write "Tj".
  const size_t mark2 = p.ContentText().size();
  // With Kerning on, a text without pairs is still written as an array with one string. A run that
  // joins the text object before it takes the place of that object's ET, so the mark can fall a
  // few bytes into the new text; the search is therefore for the end of the run only.
  p.DrawText("ab", 0, 0);
  EXPECT_NE(page.Since(mark2).find("(ab)] TJ"), std::string::npos);
  const size_t mark3 = p.ContentText().size();
  p.DrawText("", 0, 0);
  EXPECT_NE(page.Since(mark3).find("()Tj"), std::string::npos);
}

TEST(PDFPainterTextRun, AlignmentMovesTheStartByTheVisibleWidth) {
  struct TCase {
    uint8_t align;
    double shift;  // multiple of the visible width
  } cases[] = {{0, 0}, {1, 0.5}, {2, 1}, {3, 0}, {4, 0}, {5, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    TTextPage page;
    TPDFPainter& p = *page.Painter;
    // Makes the visible width 2 less than the full width, so a shift by the full width would fail
    // for alignments 1 and 2.
    p.SetTextCharSpacing(2);
    p.TextAlignment = c.align;
    const double visible = p.GetVisibleTextWidth("Hello");
    const size_t mark = p.ContentText().size();
    p.DrawText("Hello", 300, 400);
    // FormatNumber ends its result with a blank, which is why the 400 follows without one. For
    // alignment 2 the run starts at 300 minus the visible width, for 1 at half of that.
    const std::string expected = "1 0 0 1 " + p.FormatNumber(300 - c.shift * visible) + "400 Tm";
    EXPECT_NE(page.Since(mark).find(expected), std::string::npos) << page.Since(mark);
  }
}

TEST(PDFPainterTextRun, HighlightBoxBehindTheRunAndFillColourKept) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  p.SetFillColor(0, 0, 1);
  p.SetTextHighlightColor(1, 1, 0);
  p.HighlightStyle = 1;
  const size_t mark = p.ContentText().size();
  p.DrawText("Hi", 100, 500);
  const std::string written = page.Since(mark);
  const double top = 500 + p.GetTextBound(2);
  // The box reaches 0.5 past the run on both sides: it starts at 100 - 0.5 and is 1 wider than the
  // visible text. The "re" operator takes the lower corner, so y is the top less the height.
  const std::string box = p.FormatNumber(99.5) + p.FormatNumber(top - p.GetTextHeight()) +
                          p.FormatNumber(p.GetVisibleTextWidth("Hi") + 1) + p.FormatNumber(p.GetTextHeight()) + "re";
  const size_t highlight = written.find("1 1 0 rg");
  const size_t re = written.find(box);
  const size_t bt = written.find("BT");
  ASSERT_NE(highlight, std::string::npos) << written;
  ASSERT_NE(re, std::string::npos) << box << "\n" << written;
  // Later operators paint over earlier ones, so colour, box and text must come in this order for
  // the box to lie behind the glyphs.
  EXPECT_LT(highlight, re);
  EXPECT_LT(re, bt);
  EXPECT_EQ(p.GetFillColorOperator(), "0 0 1 rg");
  // The box put its own colour into the content, so the painter's colour has to count as
  // unwritten, or later fills would come out in the highlight colour.
  EXPECT_TRUE(p.IsStatePending(TPDFPainterState::FillColor));
}

TEST(PDFPainterTextRun, UnderlinesAtTheirHeightsAndTheLineStateComesBack) {
  struct TCase {
    uint8_t style;
    std::vector<double> offsets;  // below or above the baseline, for size 12 and distance 1
  };
  // The cases are built before the loop has a page, so a short-lived one supplies the ascent.
  const double ascent = [] {
    TTextPage page;
    return page.Painter->GetTextAscent();
  }();
  // At size 12 the lines lie 1.5 (an eighth), 3 (a quarter) and 3.6 (three tenths) from the
  // baseline, and the distance moves them further away. The second line of style 2 gets the
  // distance twice: with the baseline at 300 its lines are at 297.5 and 295.
  const TCase cases[] = {
      {1, {-1.5 - 1}},
      {2, {-1.5 - 1, -3 - 2}},
      {3, {3.6 + 1}},
      {4, {ascent + 1.5 + 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    TTextPage page;
    TPDFPainter& p = *page.Painter;
    p.SetLineWidth(3);
    p.SetLineColor(0, 1, 0);
    p.SetTextUnderlineDistance(1);
    p.SetTextUnderlineColor(1, 0, 0);
    p.UnderlineStyle = c.style;
    // Right alignment shows that the line follows the shifted run: it goes from 200 minus the
    // visible width to 200.
    p.TextAlignment = 2;
    const double visible = p.GetVisibleTextWidth("Under");
    const size_t mark = p.ContentText().size();
    p.DrawText("Under", 200, 300);
    const std::string written = page.Since(mark);
    EXPECT_NE(written.find("1 0 0 RG"), std::string::npos) << written;
    EXPECT_NE(written.find("0.75  w"), std::string::npos) << written;
    for (double offset : c.offsets) {
      const std::string line = p.FormatNumber(200 - visible) + p.FormatNumber(300 + offset) + "m " +
                               p.FormatNumber(200) + p.FormatNumber(300 + offset) + "l S";
      EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    }
    // Exactly one stroke for each offset, so style 2 gives two and the others one.
    EXPECT_EQ(Count(written, "l S"), c.offsets.size());
    EXPECT_EQ(p.GetLineWidth(), 3);
    EXPECT_EQ(p.GetLineColorOperator(), "0 1 0 RG");
    // The underline wrote its red into the content, so the painter's green must be written again
    // before the next line that needs it.
    EXPECT_TRUE(p.IsStatePending(TPDFPainterState::LineColor));
  }
}

TEST(PDFPainterTextRun, DashedUnderlineInMultiplesOfItsWidth) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  p.SetLineDash(5, 5);
  // The underline is 0.75 wide at size 12, so 2 and 1 become a dash of 1.5 and a gap of 0.75. The
  // painter's own 5 5 dash is left as it was.
  p.SetTextUnderlineDash(2, 1);
  p.UnderlineStyle = 1;
  const size_t mark = p.ContentText().size();
  p.DrawText("x", 0, 100);
  EXPECT_NE(page.Since(mark).find("[ 1.5 0.75 ] 0 d"), std::string::npos) << page.Since(mark);
  EXPECT_EQ(p.GetLineDashOperator(), "[ 5 5 ] 0 d");
  // Zeros mean a solid underline; it does not fall back on the painter's 5 5 dash.
  p.SetTextUnderlineDash(0, 0);
  const size_t mark2 = p.ContentText().size();
  p.DrawText("x", 0, 100);
  EXPECT_NE(page.Since(mark2).find("[] 0 d"), std::string::npos) << page.Since(mark2);
}

TEST(PDFPainterTextRun, AppendTextContinuesLeftAlignedAndKeepsTheAlignment) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  p.DrawText("ab", 50, 60);
  // Adds to the end of "ab", so the next run starts at 50 + its width + 5.
  p.AdvanceTextPosition(5);
  // If AppendText obeyed this, "cd" would end at the current position and cover "ab". It draws
  // left aligned and leaves the setting in place.
  p.TextAlignment = 2;
  p.AppendText("cd");
  // The run joins the text object of the one before.
  EXPECT_NE(p.ContentText().find("(ab)Tj\n1 0 0 1 " + p.FormatNumber(50 + p.GetTextWidth("ab") + 5) + "60 Tm"),
            std::string::npos)
      << p.ContentText();
  EXPECT_EQ(p.TextAlignment, 2);
}

TEST(PDFPainterTextRun, RotatedRunWritesEightDecimalsAndTurnsBack) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  // At three decimals the cosine of 30 degrees would become 0.866, and a long run would drift from
  // its place.
  p.Precision = 3;
  const size_t mark = p.ContentText().size();
  p.DrawRotatedText("R", 100, 200, 30);
  const std::string written = page.Since(mark);
  // rfind with position 0 tests whether the text starts with the pattern.
  EXPECT_EQ(written.rfind("0.8660254 0.5 -0.5 0.8660254  100 200 cm\n", 0), 0u) << written;
  // Each "cm" acts ahead of the ones before it, so the turn is undone first and the move to (100,
  // 200) second. The other order would leave the page shifted.
  EXPECT_NE(written.find("0.8660254 -0.5 0.5 0.8660254  0 0 cm\n1 0 0 1 -100 -200 cm\n"), std::string::npos) << written;
  EXPECT_EQ(p.Precision, 3);
  // A turn by 90 degrees writes its cosine as 0.
  const size_t mark2 = p.ContentText().size();
  // In floating point this cosine is a tiny number and not 0.
  p.DrawRotatedText("R", 0, 0, 90);
  EXPECT_EQ(page.Since(mark2).rfind("0 1 -1 0  0 0 cm\n", 0), 0u) << page.Since(mark2);
}

TEST(PDFPainterTextRun, TextArcRefusesRadiusAndEmptyTextWritesNothing) {
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  p.OnChange = [&](TPDFPainter*) { ++page.Notifications; };
  const std::string before = p.ContentText();
  // Zero, negative, not a number and infinite are all refused before a byte is written. An empty
  // text, in contrast, succeeds and also writes nothing.
  for (double r : {0.0, -5.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(p.DrawTextArc("abc", 0, 100, 100, r, 0)) << r;
  EXPECT_TRUE(p.DrawTextArc("", 0, 100, 100, 50, 0));
  EXPECT_EQ(p.ContentText(), before);
  EXPECT_EQ(page.Notifications, 0);
  EXPECT_TRUE(p.DrawTextArc("abc", 1, 100, 100, 50, 0));
  // Each character stands at its own angle, so "abc" takes three show operators.
  EXPECT_EQ(Count(p.ContentText(), "Tj"), 3u);
}

// ---- Where the tools find the words --------------------------------------------------------------------

const TToolWord* FindWord(const std::vector<TToolWord>& words, const std::string& text) {
  // Gives the first match, or null. The pointer goes into the caller's vector, so the vector must
  // outlive it.
  for (const TToolWord& w : words)
    if (w.Text == text) return &w;
  return nullptr;
}

TEST(PDFPainterTextTools, WordsLandWhereTheRunsAreMeasured) {
  if (!ToolAvailable("pdftotext") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdftotext or qpdf missing";
  TTempDir dir;
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  page.Font->SetKerning('A', 'V', -120);
  page.Font->SetKerning('V', 'A', -120);
  struct TRun {
    const char* text;
    uint8_t align, underline;
    bool kerning;
    double x, y;
  } runs[] = {
      {"Left", 0, 0, false, 100, 700},       {"Centre", 1, 0, false, 300, 650}, {"Right", 2, 0, false, 500, 600},
      {"Underlined", 0, 1, false, 100, 550}, {"AVAVA", 0, 0, true, 100, 500},   {"Struck", 1, 3, false, 300, 450},
  };
  struct TExpected {
    double left, width;
  };
  std::vector<TExpected> expected;
  for (const TRun& r : runs) {
    p.TextAlignment = r.align;
    p.UnderlineStyle = r.underline;
    p.Kerning = r.kerning;
    // Measured after the three settings, since kerning changes the width: the four pairs of
    // "AVAVA" add 4 * 120 * 12 / 1000 = 5.76.
    const double w = p.GetVisibleTextWidth(r.text);
    expected.push_back({r.x - (r.align == 1 ? w / 2 : r.align == 2 ? w : 0), w});
    p.DrawText(r.text, r.x, r.y);
    EXPECT_NEAR(p.LastTextEndX, expected.back().left + p.GetTextWidth(r.text), 1e-9);
  }
  const std::string pdf = page.Save(dir, "runs.pdf");
  const std::vector<TToolWord> words = ToolWords(pdf);
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i].text);
    const TToolWord* w = FindWord(words, runs[i].text);
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->XMin, expected[i].left, 0.05);
    EXPECT_NEAR(w->XMax - w->XMin, expected[i].width, 0.05);
    // The tool counts y down from the top of a page 792 high, so a baseline at 700 is found at 92,
    // between the top and the bottom of the word's box.
    const double baselineFromTop = 792 - runs[i].y;
    EXPECT_LT(w->YMin, baselineFromTop);
    EXPECT_GT(w->YMax, baselineFromTop);
  }
}

TEST(PDFPainterTextTools, RotatedRunAndUnderlineBoxes) {
  if (!ToolAvailable("pdftotext") || !ToolAvailable("gs")) GTEST_SKIP() << "pdftotext or gs missing";
  TTempDir dir;
  {
    // Turned by 90 degrees about its start, the run goes up the page from (200, 300).
    TTextPage page;
    TPDFPainter& p = *page.Painter;
    const double w = p.GetVisibleTextWidth("Upwards");
    p.DrawRotatedText("Upwards", 200, 300, 90);
    const std::string pdf = page.Save(dir, "rotated.pdf");
    const std::vector<TToolWord> words = ToolWords(pdf);
    const TToolWord* word = FindWord(words, "Upwards");
    ASSERT_NE(word, nullptr);
    // The start of the run is its lowest point on the page, which is the largest y counted from
    // the top: 492. What was the width is now the height of the box.
    EXPECT_NEAR(word->YMax, 792 - 300, 0.05);
    EXPECT_NEAR(word->YMax - word->YMin, w, 0.05);
    // After the turn the tops of the glyphs point left, so the box reaches from left of x = 200 to
    // about the baseline.
    EXPECT_LT(word->XMin, 200);
    EXPECT_GT(word->XMax, 200 - 1);
  }
  {
    // An underline alone: Ghostscript's box of the line is the run's visible width at the underline's
    // height (the glyphs are drawn in mode 3, invisible).
    TTextPage page;
    TPDFPainter& p = *page.Painter;
    p.SetTextMode(3);
    p.UnderlineStyle = 1;
    const double w = p.GetVisibleTextWidth("Line");
    p.DrawText("Line", 100, 400);
    const std::string pdf = page.Save(dir, "underline.pdf");
    const auto box = GhostscriptBBox(pdf);
    ASSERT_TRUE(box);
    // An eighth of the size below the baseline gives 398.5. The line is 0.75 thick, half of it on
    // each side, so the box runs from 398.125 to 398.875.
    const double yu = 400 - 12 * 0.125;
    EXPECT_NEAR(box->Left, 100, 0.1);
    EXPECT_NEAR(box->Right, 100 + w, 0.1);
    EXPECT_NEAR(box->Bottom, yu - 0.375, 0.1);
    EXPECT_NEAR(box->Top, yu + 0.375, 0.1);
  }
}

TEST(PDFPainterTextTools, TextArcCharactersFollowTheCircle) {
  if (!ToolAvailable("gs")) GTEST_SKIP() << "gs missing";
  TTempDir dir;
  // Outside the circle reading clockwise from the top: the glyphs lie between the radius and the radius
  // plus the text height, starting at 12 o'clock and turning right.
  TTextPage page;
  TPDFPainter& p = *page.Painter;
  // Centres the run on the given angle. Angles go clockwise from 12 o'clock, so 90 is 3 o'clock.
  p.TextAlignment = 1;
  ASSERT_TRUE(p.DrawTextArc("OOOO", 0, 300, 400, 100, 90));
  const std::string pdf = page.Save(dir, "arc.pdf");
  const auto box = GhostscriptBBox(pdf);
  ASSERT_TRUE(box);
  // Centred on 3 o'clock: the glyphs stand right of the circle, around y = 400; the ends of the run turn
  // back towards the centre by the half arc it spans.
  const double halfArc = p.GetTextWidth("OOOO") / 2 / 100;
  // Arc length over radius gives the angle in radians. Four O of Helvetica are about 37.3 wide, so
  // the half arc is about 0.187 and the left edge lies near 300 + 98.3.
  EXPECT_GT(box->Left, 300 + 100 * std::cos(halfArc) - 0.5);
  EXPECT_LT(box->Left, 300 + 100 * std::cos(halfArc) + 0.5);
  EXPECT_LT(box->Right, 300 + 100 + p.GetTextHeight() + 1);
  // The run is centred on 3 o'clock, so it reaches equally far above and below the centre's y of
  // 400.
  EXPECT_NEAR((box->Top + box->Bottom) / 2, 400, 1.5);
}

}  // namespace
}  // namespace kavrel
