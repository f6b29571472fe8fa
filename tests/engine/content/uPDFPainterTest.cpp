/*
 * These tests check the content text a TPDFPainter produces: setters and path calls go in, PDF
 * operators come out, and the result is compared as exact strings. The painter keeps an operator
 * text and a pending flag for each of ten states; setters change the text and raise flags, and
 * drawing calls write what is pending before the path. Most tests lower the flags first, so that
 * the flags and operators they see come from their own calls. Later groups save the whole state as
 * tab-separated text and restore it, including from damaged text. The last group wraps one drawn
 * page in a small PDF file and lets qpdf and Poppler judge it, or skips when those tools are
 * absent.
 */
#include "engine/content/uPDFPainter.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using S = TPDFPainterState;

// The smallest font the painter accepts: it supplies the resource name that follows the slash in
// "/F1 12 Tf". Object identifiers and the lookup by identifier come from the base class, so these
// objects are enough to test saving and restoring a font too.
class TTestFont : public TPDFPainterFont {
 public:
  explicit TTestFont(std::string name) : Name(std::move(name)) {}
  std::string GetResourceName() const override { return Name; }
  std::string Name;
};

// PendingStates and LowerAll see just the states listed here. A state added to the painter has to
// be added here as well, and the tests that expect a count of 10 have to change with it.
constexpr S kAllStates[] = {S::TextMode,  S::Font, S::TextColor, S::FillColor, S::LineColor,
                            S::LineState, S::Dash, S::Scaling,   S::Rise,      S::Spacing};

// Returns a set rather than a list so that a test can compare the flags with an expected group
// whatever their order, and can tell from a size of 10 that everything is pending.
std::set<S> PendingStates(const TPDFPainter& p) {
  std::set<S> result;
  for (S s : kAllStates)
    if (p.IsStatePending(s)) result.insert(s);
  return result;
}

// Gives a test a known start. A new painter has every flag raised, so without this call a flag
// raised by a setter could not be told from one that was already up.
void LowerAll(TPDFPainter& p) {
  p.ClearPendingState();
  for (S s : kAllStates) EXPECT_FALSE(p.IsStatePending(s));
}

// A painter that counts its change notifications.
struct TCountingPainter {
  TPDFPainter Painter;
  int Notifications = 0;
  TCountingPainter() {
    // The callback captures the address of this object, so a TCountingPainter has to stay where it
    // was constructed. It counts and also checks that the painter passes itself as the sender.
    Painter.OnChange = [this](TPDFPainter* sender) {
      EXPECT_EQ(sender, &Painter);
      ++Notifications;
    };
  }
};

// ---- Content and formatting ----------------------------------------------------------------------------

TEST(PDFPainterContent, NewPainterAndSetContent) {
  TPDFPainter p;
  // GetContent ends its result with a newline, adding one if the content does not already end that
  // way. That is why an empty painter gives "\n" while ContentText stays empty.
  EXPECT_EQ(p.GetContent(), "\n");
  EXPECT_EQ(p.ContentText(), "");
  EXPECT_EQ(p.Precision, 4);
  EXPECT_EQ(p.GetLineWidth(), 1.0);
  EXPECT_EQ(p.GetLineCap(), 0);
  EXPECT_EQ(p.GetLineJoin(), 0);
  EXPECT_FALSE(p.Kerning);
  EXPECT_FALSE(p.IsPathOpen());
  EXPECT_EQ(p.GetFont(), nullptr);
  EXPECT_EQ(p.GetFontSize(), 0);
  EXPECT_EQ(PendingStates(p).size(), 10u);  // a new painter writes every state before its first use

  // Loaded text ends in one space, so that an operator appended later stays separate from it. "BT"
  // gains a space, "q " keeps the one it has, and a lone space counts as empty. A newline does not
  // replace the space: "0 g\n" becomes "0 g\n ".
  const struct {
    const char* Text;
    const char* Content;
    const char* GetContent;
  } cases[] = {
      {"BT", "BT ", "BT \n"}, {"", "", "\n"}, {" ", "", "\n"}, {"q ", "q ", "q \n"}, {"0 g\n", "0 g\n ", "0 g\n \n"},
  };
  for (const auto& c : cases) {
    TCountingPainter counted;
    counted.Painter.SetContent(c.Text);
    EXPECT_EQ(counted.Painter.ContentText(), c.Content) << c.Text;
    EXPECT_EQ(counted.Painter.GetContent(), c.GetContent) << c.Text;
    EXPECT_EQ(counted.Notifications, 0);
  }

  // Lines are appended after the loaded content; GetContent does not change the content itself.
  p.SetContent("BT");
  // The space added by SetContent separates the two operators. EmitLine brings its own newline, so
  // GetContent has nothing to add here and both texts are equal.
  p.EmitLine("ET");
  EXPECT_EQ(p.GetContent(), "BT ET\n");
  EXPECT_EQ(p.ContentText(), "BT ET\n");
}

// Numbers are cut to the precision, lose the trailing zeros of the fraction and end in a space.
// Values that cannot be written as plain digits, such as NaN, 1e20 or 0.00001 at four places, come
// out as "0 ", because PDF numbers have no exponent form.
TEST(PDFPainterContent, NumberFormatting) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int32_t Precision;
    double X;
    const char* Expected;
  } cases[] = {
      {4, 1.23456, "1.2345 "},  // cut, not rounded
      {4, 0.00001, "0 "},       // would need an exponent
      {4, 12.5, "12.5 "},
      {4, 100, "100 "},  // zeros of the integer part stay
      {4, 0, "0 "},
      {4, -0.25, "-0.25 "},
      {4, -1.99999, "-1.9999 "},
      {4, 612, "612 "},
      {2, 3.14159, "3.14 "},
      {8, 0.123456789, "0.12345678 "},
      {0, 1230.9, "1230 "},
      {4, nan, "0 "},
      {4, 1e20, "0 "},
  };
  for (const auto& c : cases) {
    TPDFPainter p;
    p.Precision = c.Precision;
    EXPECT_EQ(p.FormatNumber(c.X), c.Expected) << c.X << " at " << c.Precision;
    // Emitting twice shows that the trailing space is the separator: 12.5 gives "12.5 12.5 ".
    // Callers need not add one between operands.
    p.EmitNumber(c.X);
    p.EmitNumber(c.X);
    EXPECT_EQ(p.ContentText(), std::string(c.Expected) + c.Expected);
  }
}

// Parentheses, backslashes and the five control characters with a short escape get a backslash;
// other bytes, among them NUL, 0xFF and 0x7F, pass through unchanged. Balanced parentheses are
// escaped too, although PDF would allow them bare.
TEST(PDFPainterContent, LiteralStrings) {
  const struct {
    // These are std::string, not const char*, because one case holds a NUL byte. Its explicit
    // lengths, 6 for the input and 13 for the output, keep the text from ending at that byte.
    std::string Text, Op, Expected;
  } cases[] = {
      {"a(b)\\c", "Tj", "(a\\(b\\)\\\\c)Tj\n"},
      {"x", "", "(x)\n"},
      {"", "Tj", "()Tj\n"},
      {std::string("\b\t\n\f\r", 5), "'", "(\\b\\t\\n\\f\\r)'\n"},
      {std::string("A\0\xFF\x7F B", 6), "] TJ", std::string("(A\0\xFF\x7F B)] TJ\n", 13)},
      {"((()))", "Tj", "(\\(\\(\\(\\)\\)\\))Tj\n"},
  };
  for (const auto& c : cases) {
    TCountingPainter counted;
    counted.Painter.EmitString(c.Text, c.Op);
    EXPECT_EQ(counted.Painter.ContentText(), c.Expected);
    // EmitString adds to the content without a notification; the change callback is tied to
    // drawing calls, as the Notifications test lays out.
    EXPECT_EQ(counted.Notifications, 0);
  }
}

// ---- State setters -------------------------------------------------------------------------------------

TEST(PDFPainterSetters, StateTextsAndFlags) {
  TTestFont font("F1");
  const struct {
    const char* Name;
    std::function<void(TPDFPainter&)> Set;
    // The state whose operator text is compared with Expected. A setter may raise further flags,
    // which Raised covers.
    S State;
    // Several line state texts hold two spaces, as in "2.5  w 0 J 0 j": the formatted number ends
    // in a space and the operator part begins with one. PDF does not mind, but the comparison is
    // exact.
    const char* Expected;
    // The complete set of flags after the call, so a flag too many fails as well as one too few.
    // Fill and text setters raise both FillColor and TextColor because PDF has a single
    // non-stroking colour for the two. Selecting a font raises both as well.
    std::set<S> Raised;
  } cases[] = {
      {"fill rgb clamped",
       [](TPDFPainter& p) { p.SetFillColor(1.5, -2, 0.5); },
       S::FillColor,
       "1 0 0.5 rg",
       {S::FillColor, S::TextColor}},
      {"fill cmyk",
       [](TPDFPainter& p) { p.SetFillColorCMYK(0.1, 0.2, 0.3, 7); },
       S::FillColor,
       "0.1 0.2 0.3 1 k",
       {S::FillColor, S::TextColor}},
      {"fill separation, tint not clamped",
       [](TPDFPainter& p) { p.SetFillColorSep("Spot", 1.5); },
       S::FillColor,
       "/Spot cs 1.5 scn",
       {S::FillColor, S::TextColor}},
      {"fill operator",
       [](TPDFPainter& p) { p.SetFillColorOperator("0.5 g"); },
       S::FillColor,
       "0.5 g",
       {S::FillColor, S::TextColor}},
      {"line rgb", [](TPDFPainter& p) { p.SetLineColor(0, 0.5, 2); }, S::LineColor, "0 0.5 1 RG", {S::LineColor}},
      {"line cmyk",
       [](TPDFPainter& p) { p.SetLineColorCMYK(-1, 0, 0.25, 1); },
       S::LineColor,
       "0 0 0.25 1 K",
       {S::LineColor}},
      {"line separation",
       [](TPDFPainter& p) { p.SetLineColorSep("Spot", 0.25); },
       S::LineColor,
       "/Spot CS 0.25 SCN",
       {S::LineColor}},
      {"line operator", [](TPDFPainter& p) { p.SetLineColorOperator("1 G"); }, S::LineColor, "1 G", {S::LineColor}},
      {"line width", [](TPDFPainter& p) { p.SetLineWidth(2.5); }, S::LineState, "2.5  w 0 J 0 j", {S::LineState}},
      {"line width 1", [](TPDFPainter& p) { p.SetLineWidth(1); }, S::LineState, "1  w 0 J 0 j", {S::LineState}},
      {"line cap", [](TPDFPainter& p) { p.SetLineCap(1); }, S::LineState, "1  w 1 J 0 j", {S::LineState}},
      {"line join", [](TPDFPainter& p) { p.SetLineJoin(2); }, S::LineState, "1  w 0 J 2 j", {S::LineState}},
      {"dash", [](TPDFPainter& p) { p.SetLineDash(3, 2); }, S::Dash, "[ 3 2 ] 0 d", {S::Dash}},
      {"dash with a short gap", [](TPDFPainter& p) { p.SetLineDash(3, 0.05); }, S::Dash, "[] 0 d", {S::Dash}},
      {"dash with a short dash", [](TPDFPainter& p) { p.SetLineDash(0.099, 3); }, S::Dash, "[] 0 d", {S::Dash}},
      {"dash of 0.1", [](TPDFPainter& p) { p.SetLineDash(0.1, 0.1); }, S::Dash, "[ 0.1 0.1 ] 0 d", {S::Dash}},
      {"dash NaN", [](TPDFPainter& p) { p.SetLineDash(std::nan(""), 2); }, S::Dash, "[] 0 d", {S::Dash}},
      {"custom dash", [](TPDFPainter& p) { p.SetCustomLineDash("[2 1] 0"); }, S::Dash, "[2 1] 0 d", {S::Dash}},
      {"dash operator", [](TPDFPainter& p) { p.SetLineDashOperator("[4] 1 d"); }, S::Dash, "[4] 1 d", {S::Dash}},
      {"text rgb",
       [](TPDFPainter& p) { p.SetTextColor(1, 0, 0); },
       S::TextColor,
       "1 0 0 rg",
       {S::TextColor, S::FillColor}},
      {"text cmyk",
       [](TPDFPainter& p) { p.SetTextColorCMYK(0, 0, 0, 1); },
       S::TextColor,
       "0 0 0 1 k",
       {S::TextColor, S::FillColor}},
      {"text separation",
       [](TPDFPainter& p) { p.SetTextColorSep("Gold", 0.5); },
       S::TextColor,
       "/Gold cs 0.5 scn",
       {S::TextColor, S::FillColor}},
      {"text operator",
       [](TPDFPainter& p) { p.SetTextColorOperator("0 g"); },
       S::TextColor,
       "0 g",
       {S::TextColor, S::FillColor}},
      {"scaling", [](TPDFPainter& p) { p.SetTextScaling(80); }, S::Scaling, "80 Tz", {S::Scaling}},
      {"rise", [](TPDFPainter& p) { p.SetTextRise(-2.5); }, S::Rise, "-2.5 Ts", {S::Rise}},
      {"char spacing", [](TPDFPainter& p) { p.SetTextCharSpacing(1); }, S::Spacing, "1 Tc 0 Tw", {S::Spacing}},
      {"word spacing after char spacing",
       [](TPDFPainter& p) {
         // Both spacings share one state text, so the second setter has to rebuild it with the
         // value of the first: 0.5 and then 2 give "0.5 Tc 2 Tw".
         p.SetTextCharSpacing(0.5);
         p.SetTextWordSpacing(2);
       },
       S::Spacing,
       "0.5 Tc 2 Tw",
       {S::Spacing}},
      {"text mode", [](TPDFPainter& p) { p.SetTextMode(3); }, S::TextMode, "3 Tr", {S::TextMode}},
      {"text mode out of range", [](TPDFPainter& p) { p.SetTextMode(8); }, S::TextMode, "0 Tr", {S::TextMode}},
      {"negative text mode", [](TPDFPainter& p) { p.SetTextMode(-1); }, S::TextMode, "0 Tr", {S::TextMode}},
      {"font",
       [&font](TPDFPainter& p) { p.SelectFont(&font, 12); },
       S::Font,
       "/F1 12 Tf",
       {S::Font, S::TextColor, S::FillColor}},
      {"font size 0",
       [&font](TPDFPainter& p) { p.SelectFont(&font, 0); },
       S::Font,
       "/F1 1 Tf",
       {S::Font, S::TextColor, S::FillColor}},
      {"no font",
       [](TPDFPainter& p) { p.SelectFont(nullptr, 10); },
       S::Font,
       "",
       {S::Font, S::TextColor, S::FillColor}},
  };
  for (const auto& c : cases) {
    TCountingPainter counted;
    TPDFPainter& p = counted.Painter;
    LowerAll(p);
    c.Set(p);
    EXPECT_EQ(p.GetStateText(c.State), c.Expected) << c.Name;
    EXPECT_EQ(PendingStates(p), c.Raised) << c.Name;
    // Setters just record the new text and raise flags. The operators reach the content when
    // something is drawn or a WritePending method is called.
    EXPECT_EQ(p.ContentText(), "") << c.Name;
    EXPECT_EQ(counted.Notifications, 0) << c.Name;
  }
}

TEST(PDFPainterSetters, ValuesAndUnflaggedStates) {
  TPDFPainter p;
  LowerAll(p);
  // A text colour setter also sets the underline colour, in its stroking form because underlines
  // are stroked: rg becomes RG, k becomes K, and cs with scn becomes CS with SCN. The tint of 2
  // below shows that separation tints are not clamped here either.
  p.SetTextColor(0, 1, 0);
  EXPECT_EQ(p.GetTextUnderlineColorOperator(), "0 1 0 RG");
  p.SetTextColorCMYK(1, 0, 0, 0);
  EXPECT_EQ(p.GetTextUnderlineColorOperator(), "1 0 0 0 K");
  p.SetTextColorSep("Gold", 2);
  EXPECT_EQ(p.GetTextUnderlineColorOperator(), "/Gold CS 2 SCN");
  // An operator given as text is taken over unchanged for the underline, so "0.2 g" stays a
  // non-stroking operator instead of turning into "0.2 G".
  p.SetTextColorOperator("0.2 g");
  EXPECT_EQ(p.GetTextUnderlineColorOperator(), "0.2 g");

  // The text colours above raised flags. They are lowered again so that the check for no pending
  // states further down speaks for the highlight, underline and spacing setters alone.
  LowerAll(p);
  const struct {
    std::function<void(TPDFPainter&)> Set;
    std::function<std::string(const TPDFPainter&)> Get;
    const char* Expected;
  } cases[] = {
      {[](TPDFPainter& q) { q.SetTextHighlightColor(2, 0.5, 0); },
       [](const TPDFPainter& q) { return q.GetTextHighlightColorOperator(); }, "1 0.5 0 rg"},
      {[](TPDFPainter& q) { q.SetTextHighlightColorCMYK(0, 0, 1, 0); },
       [](const TPDFPainter& q) { return q.GetTextHighlightColorOperator(); }, "0 0 1 0 k"},
      {[](TPDFPainter& q) { q.SetTextHighlightColorSep("Spot", 0.3); },
       [](const TPDFPainter& q) { return q.GetTextHighlightColorOperator(); }, "/Spot cs 0.3 scn"},
      {[](TPDFPainter& q) { q.SetTextHighlightColorOperator("1 1 0 rg"); },
       [](const TPDFPainter& q) { return q.GetTextHighlightColorOperator(); }, "1 1 0 rg"},
      {[](TPDFPainter& q) { q.SetTextUnderlineColor(0, 0, -1); },
       [](const TPDFPainter& q) { return q.GetTextUnderlineColorOperator(); }, "0 0 0 RG"},
      {[](TPDFPainter& q) { q.SetTextUnderlineColorCMYK(0, 1, 0, 0); },
       [](const TPDFPainter& q) { return q.GetTextUnderlineColorOperator(); }, "0 1 0 0 K"},
      {[](TPDFPainter& q) { q.SetTextUnderlineColorSep("Spot", 1); },
       [](const TPDFPainter& q) { return q.GetTextUnderlineColorOperator(); }, "/Spot CS 1 SCN"},
      {[](TPDFPainter& q) { q.SetTextUnderlineColorOperator("0 G"); },
       [](const TPDFPainter& q) { return q.GetTextUnderlineColorOperator(); }, "0 G"},
  };
  for (const auto& c : cases) {
    c.Set(p);
    EXPECT_EQ(c.Get(p), c.Expected);
  }
  p.SetTextSpacing(3);
  p.SetTextUnderlineDash(2, 1);
  p.SetTextUnderlineWidth(0.4);
  p.SetTextUnderlineDistance(1.5);
  // Highlight and underline colours, underline measures and the text spacing belong to none of the
  // ten states. Changing them therefore raises no flag, and the values have to be read through
  // their getters.
  EXPECT_TRUE(PendingStates(p).empty());
  EXPECT_EQ(p.GetTextSpacing(), 3);
  EXPECT_EQ(p.GetTextUnderlineDashOn(), 2);
  EXPECT_EQ(p.GetTextUnderlineDashOff(), 1);
  EXPECT_EQ(p.GetTextUnderlineWidth(), 0.4);
  EXPECT_EQ(p.GetTextUnderlineDistance(), 1.5);

  TTestFont font("F2");
  // SelectFont sets the underline width and distance anew, here from 0.4 and 1.5 to 0.75 and 0.
  // Callers who want their own underline measures must set them after choosing the font.
  p.SelectFont(&font, 12);
  EXPECT_EQ(p.GetFont(), &font);
  EXPECT_EQ(p.GetFontSize(), 12);
  EXPECT_EQ(p.GetTextUnderlineWidth(), 0.75);
  EXPECT_EQ(p.GetTextUnderlineDistance(), 0);
  // Sizes of zero or below become 1, so a selected font is not written with a size that would make
  // the text vanish or turn it over.
  p.SelectFont(&font, -3);
  EXPECT_EQ(p.GetFontSize(), 1);

  // The width is scaled by 1000 and rounded to an integer: 0.0025 gives 2.5 and then 2, while
  // 0.0035 gives 3.5 and then 4.
  p.SetLineWidth(0.0025);
  EXPECT_EQ(p.GetLineWidthThousandths(), 2);  // half to even
  p.SetLineWidth(0.0035);
  EXPECT_EQ(p.GetLineWidthThousandths(), 4);
  p.SetLineWidth(2.25);
  EXPECT_EQ(p.GetLineWidthThousandths(), 2250);
  // 1e30 times 1000 does not fit an int32_t, so the result stops at the largest value instead of
  // overflowing in the conversion.
  p.SetLineWidth(1e30);
  EXPECT_EQ(p.GetLineWidthThousandths(), std::numeric_limits<int32_t>::max());

  // The precision applies when a state text is built, not when it is written.
  p.Precision = 2;
  // With two places 0.129 is cut to 0.12, not rounded to 0.13. Changing Precision later does not
  // alter a state text that has already been built.
  p.SetLineWidth(0.129);
  EXPECT_EQ(p.GetLineState(), "0.12  w 0 J 0 j");
}

// ---- Emission rules ------------------------------------------------------------------------------------

TEST(PDFPainterEmission, FirstPathWritesEveryShapeStateOnce) {
  TCountingPainter counted;
  TPDFPainter& p = counted.Painter;
  p.StartPath(10, 20);
  p.AddLineToPath(30.5, 40);
  p.AddCurveToPath(1, 2, 3, 4, 5, 6);
  p.ClosePath();
  EXPECT_EQ(p.ContentText(), "");  // path building writes nothing yet
  // The current point is the end point of the curve, (5, 6). ClosePath does not move it back to
  // the start of the path at (10, 20).
  EXPECT_EQ(p.GetCurrentPointX(), 5);
  EXPECT_EQ(p.GetCurrentPointY(), 6);
  p.DrawPath(true, true);
  // The state comes first and the path after it, because PDF allows no state operators between the
  // start of a path and its painting. The order is stroke colour, fill colour, line state, dash.
  // The initial line state is plain "1 w"; cap and join appear once a line setter has run.
  EXPECT_EQ(p.ContentText(), "0 0 0 RG\n1 1 1 rg\n1 w\n[] 0 d\n10 20 m\n30.5 40 l\n1 2 3 4 5 6 c\nh\nB\n");
  EXPECT_EQ(counted.Notifications, 1);
  EXPECT_FALSE(p.IsPathOpen());
  // Drawing settles the four shape states and leaves the six text states pending, since no text
  // has been written yet.
  EXPECT_EQ(PendingStates(p), (std::set<S>{S::TextMode, S::Font, S::TextColor, S::Scaling, S::Rise, S::Spacing}));

  // The same state again: nothing but the path.
  p.SetContent("");
  p.StartPath(0, 0);
  p.AddLineToPath(1, 1);
  p.DrawPath(true, false);
  EXPECT_EQ(p.ContentText(), "0 0 m\n1 1 l\nf\n");

  // Only what changed is written, in the shape order, whatever is painted.
  p.SetContent("");
  // The setters run in the order dash, fill, line, yet the output has line, fill, dash: the order
  // is fixed by the painter, not by the calls. The fill colour is written although this path is
  // only stroked.
  p.SetLineDash(3, 2);
  p.SetFillColor(1, 0, 0);
  p.SetLineColor(0, 0, 1);
  p.StartPath(0, 0);
  p.DrawPath(false, true);
  EXPECT_EQ(p.ContentText(), "0 0 1 RG\n1 0 0 rg\n[ 3 2 ] 0 d\n0 0 m\nS\n");
  // One notification for each of the three DrawPath calls; neither SetContent nor the setters add
  // to the count.
  EXPECT_EQ(counted.Notifications, 3);
}

TEST(PDFPainterEmission, PaintingOperators) {
  const struct {
    // The even-odd rule changes just how the inside is filled. With a fill it adds the star, as in
    // "f*" and "B*"; a mere stroke stays "S", and painting neither gives "n" in both forms.
    bool EvenOdd, Fill, Stroke;
    const char* Op;
  } cases[] = {
      {false, true, false, "f"}, {false, false, true, "S"}, {false, true, true, "B"}, {false, false, false, "n"},
      {true, true, false, "f*"}, {true, false, true, "S"},  {true, true, true, "B*"}, {true, false, false, "n"},
  };
  for (const auto& c : cases) {
    TPDFPainter p;
    // With no flag raised the content holds the path and its operator alone, so the comparison
    // needs no state lines.
    LowerAll(p);
    p.StartPath(1, 2);
    p.MovePath(3, 4);  // a second sub-path keeps the first
    p.AddLineToPath(5, 6);
    if (c.EvenOdd)
      p.DrawPathEvenOdd(c.Fill, c.Stroke);
    else
      p.DrawPath(c.Fill, c.Stroke);
    EXPECT_EQ(p.ContentText(), std::string("1 2 m\n3 4 m\n5 6 l\n") + c.Op + "\n") << c.Op;
  }
}

TEST(PDFPainterEmission, PaintingOrClippingWithoutPath) {
  for (int op = 0; op < 4; ++op) {
    TCountingPainter counted;
    TPDFPainter& p = counted.Painter;
    LowerAll(p);
    p.SetFillColor(1, 0, 0);
    p.SetLineWidth(2);
    // SetFillColor has raised TextColor as well. Lowering it here means that when it is found
    // raised after painting, the painting call must have raised it.
    p.SetStatePending(S::TextColor, false);
    if (op == 0) p.DrawPath(true, true);
    if (op == 1) p.DrawPathEvenOdd(true, false);
    if (op == 2) p.SetClippingPath();
    if (op == 3) p.SetClippingPathEvenOdd();
    EXPECT_EQ(p.ContentText(), "") << op;
    EXPECT_EQ(counted.Notifications, 0) << op;
    if (op < 2) {  // painting without a path still settles the flags
      // FillColor and LineState were lowered although nothing was written, and TextColor was
      // raised as it is after a real fill. A caller that paints without a path should not count on
      // the earlier setters still being pending.
      EXPECT_EQ(PendingStates(p), std::set<S>{S::TextColor}) << op;
    } else {  // clipping without a path changes nothing
      EXPECT_EQ(PendingStates(p), (std::set<S>{S::FillColor, S::LineState})) << op;
    }
  }
}

TEST(PDFPainterEmission, ClippingWritesNoPendingState) {
  TCountingPainter counted;
  TPDFPainter& p = counted.Painter;  // everything pending
  p.StartPath(0, 0);
  p.AddLineToPath(10, 0);
  p.AddLineToPath(10, 10);
  p.ClosePath();
  p.SetClippingPath();
  // "W n" marks the path as the clip and ends it without painting. Clipping needs no colour or
  // line state, so none is written and all ten flags stay raised for the next drawing.
  EXPECT_EQ(p.ContentText(), "0 0 m\n10 0 l\n10 10 l\nh\nW n\n");
  EXPECT_EQ(counted.Notifications, 1);
  EXPECT_FALSE(p.IsPathOpen());
  EXPECT_EQ(PendingStates(p).size(), 10u);

  p.SetContent("");
  p.StartPath(1, 1);
  p.SetClippingPathEvenOdd();
  EXPECT_EQ(p.ContentText(), "1 1 m\nW* n\n");
  // The path is consumed: painting now writes nothing.
  p.DrawPath(true, false);
  EXPECT_EQ(p.ContentText(), "1 1 m\nW* n\n");
  // The two clips account for both notifications; the DrawPath without a path adds none.
  EXPECT_EQ(counted.Notifications, 2);
}

TEST(PDFPainterEmission, PathBuildingEdges) {
  TPDFPainter p;
  LowerAll(p);
  p.ClosePath();  // closed path: no "h"
  p.StartPath(0, 0);
  p.AddLineToPath(1, 1);
  p.StartPath(5, 5);  // a new path drops the old segments
  p.DrawPath(true, false);
  EXPECT_EQ(p.ContentText(), "5 5 m\nf\n");

  // Segments added while no path is open do not end up before the next path's first "m".
  p.SetContent("");
  // MovePath opens a path when none is open, and the segment to (7, 7) is dropped at that point.
  // PDF requires a path to begin with "m", so a leading "l" would make the content invalid.
  p.AddLineToPath(7, 7);
  p.MovePath(2, 3);
  EXPECT_TRUE(p.IsPathOpen());
  EXPECT_EQ(p.GetCurrentPointX(), 2);
  EXPECT_EQ(p.GetCurrentPointY(), 3);
  p.AddLineToPath(4, 4);
  p.ClosePath();
  p.DrawPath(false, true);
  EXPECT_EQ(p.ContentText(), "2 3 m\n4 4 l\nh\nS\n");

  // Coordinates follow the precision.
  p.SetContent("");
  p.Precision = 2;
  // Coordinates go through the same cutting as other numbers: 1.005 is cut to 1.00 and written as
  // "1", and -0.999 becomes -0.99, not -1.
  p.StartPath(1.005, -0.999);
  p.DrawPath(true, false);
  EXPECT_EQ(p.ContentText(), "1 -0.99 m\nf\n");
}

TEST(PDFPainterEmission, LineCircleAndRoundedBoxOrders) {
  {  // stroked lines
    TPDFPainter p;
    // Lines need the stroke colour, width and dash but no fill, so FillColor stays pending for the
    // next shape.
    p.WritePendingLineState();
    EXPECT_EQ(p.ContentText(), "0 0 0 RG\n1 w\n[] 0 d\n");
    EXPECT_EQ(PendingStates(p),
              (std::set<S>{S::TextMode, S::Font, S::TextColor, S::FillColor, S::Scaling, S::Rise, S::Spacing}));
    // The first call lowered the three flags, so the second one finds nothing to write and the
    // content stays the same.
    p.WritePendingLineState();
    EXPECT_EQ(p.ContentText(), "0 0 0 RG\n1 w\n[] 0 d\n");
  }
  {  // shapes: all four in order, flags settled
    TPDFPainter p;
    LowerAll(p);
    // The width is set before the colour but written after it, in the same fixed order DrawPath
    // uses. Writing the fill raises TextColor, because text drawn next would otherwise take the
    // green.
    p.SetLineWidth(2);
    p.SetFillColor(0, 1, 0);
    p.WritePendingShapeState();
    EXPECT_EQ(p.ContentText(), "0 1 0 rg\n2  w 0 J 0 j\n");
    EXPECT_EQ(PendingStates(p), std::set<S>{S::TextColor});
  }
  // Unlike DrawPath, a circle writes just the states its painting uses: the fill colour for a
  // fill, and the stroke colour, line state and dash for a stroke. The rest remain pending, as
  // Left lists; with neither fill nor stroke nothing is written or lowered.
  const struct {
    bool Fill, Stroke;
    const char* Content;
    std::set<S> Left;
  } circles[] = {
      {true, false, "1 1 1 rg\n", {S::LineColor, S::LineState, S::Dash, S::TextColor}},
      {false, true, "0 0 0 RG\n1 w\n[] 0 d\n", {S::FillColor, S::TextColor}},
      {true, true, "0 0 0 RG\n1 1 1 rg\n1 w\n[] 0 d\n", {S::TextColor}},
      {false, false, "", {S::LineColor, S::FillColor, S::LineState, S::Dash, S::TextColor}},
  };
  for (const auto& c : circles) {
    TPDFPainter p;
    // Lowers the five text states a circle does not touch. The four shape flags and TextColor stay
    // up from construction, which keeps the expected sets short.
    for (S s : {S::TextMode, S::Font, S::Scaling, S::Rise, S::Spacing}) p.SetStatePending(s, false);
    p.WritePendingCircleState(c.Fill, c.Stroke);
    EXPECT_EQ(p.ContentText(), c.Content) << c.Fill << c.Stroke;
    EXPECT_EQ(PendingStates(p), c.Left) << c.Fill << c.Stroke;
  }
  {  // rounded boxes: colours and line state always, the dash only when pending
    TPDFPainter p;
    LowerAll(p);
    p.WriteRoundedBoxState();
    EXPECT_EQ(p.ContentText(), "0 0 0 RG\n1 1 1 rg\n1 w\n");
    EXPECT_EQ(PendingStates(p), std::set<S>{S::TextColor});
    p.SetContent("");
    p.SetLineDash(1, 1);
    p.SetLineColor(1, 0, 0);
    p.WriteRoundedBoxState();
    EXPECT_EQ(p.ContentText(), "1 0 0 RG\n1 1 1 rg\n1 w\n[ 1 1 ] 0 d\n");
    // Dash was pending and has been settled, but LineColor is still raised although "1 0 0 RG" was
    // written: this method writes the colours without looking at their flags or lowering them. The
    // next path writes the stroke colour once more.
    EXPECT_EQ(PendingStates(p), (std::set<S>{S::LineColor, S::TextColor}));
  }
}

TEST(PDFPainterEmission, TextState) {
  TTestFont font("F1");
  {  // a new painter with a font: mode, then font, colour, scaling, rise, spacing; line state not needed
    TPDFPainter p;
    p.SelectFont(&font, 10);
    p.WritePendingTextState();
    // Mode 0 only fills the glyphs, so the pending stroke colour, line width and dash are not
    // written here.
    EXPECT_EQ(p.ContentText(), "0 Tr\n/F1 10 Tf\n0 0 0 rg\n100 Tz\n0 Ts\n0 Tw 0 Tc\n");
    EXPECT_FALSE(p.IsStatePending(S::TextMode));
    EXPECT_TRUE(p.IsStatePending(S::LineColor));
    // Writing text state and lowering its flags are separate steps, and a caller needs both.
    // Without this call the other text states would be written again before the next text.
    p.LowerTextStateFlags();
    EXPECT_EQ(PendingStates(p), (std::set<S>{S::FillColor, S::LineColor, S::LineState, S::Dash}));
    p.SetContent("");
    p.WritePendingTextState();
    EXPECT_EQ(p.ContentText(), "");
  }
  {  // stroking modes also write the pending stroke state
    // Runs through all the PDF text rendering modes. Modes 1, 2, 5 and 6 draw the outline of the
    // glyphs, so those need the stroke colour before the text.
    for (int mode = 0; mode <= 7; ++mode) {
      TPDFPainter p;
      p.SelectFont(&font, 10);
      LowerAll(p);
      p.SetTextMode(mode);
      p.SetLineColor(0, 0, 1);
      p.WritePendingTextState();
      const bool strokes = mode == 1 || mode == 2 || mode == 5 || mode == 6;
      EXPECT_EQ(p.ContentText(), std::to_string(mode) + " Tr\n" + (strokes ? "0 0 1 RG\n" : "")) << mode;
      // In the modes that do not stroke, LineColor has to stay raised; lowering it would lose the
      // blue for the next stroked path.
      EXPECT_EQ(p.IsStatePending(S::LineColor), !strokes) << mode;
    }
  }
  {  // the order of multi-line text: spacing before rise
    TPDFPainter p;
    LowerAll(p);
    p.SetTextRise(3);
    p.SetTextWordSpacing(1);
    p.SetTextScaling(90);
    p.WritePendingTextState(TPDFTextStateOrder::SpacingBeforeRise);
    EXPECT_EQ(p.ContentText(), "90 Tz\n0 Tc 1 Tw\n3 Ts\n");
    p.SetContent("");
    p.SetTextRise(3);
    p.SetTextWordSpacing(1);
    // The scaling was not set again, yet "90 Tz" appears a second time, because
    // LowerTextStateFlags was not called after the first write. The default order puts the rise
    // before the spacing.
    p.WritePendingTextState();
    EXPECT_EQ(p.ContentText(), "90 Tz\n3 Ts\n0 Tc 1 Tw\n");
  }
}

TEST(PDFPainterEmission, FillAndTextShareTheNonStrokingColour) {
  TTestFont font("F1");
  TPDFPainter p;
  p.SelectFont(&font, 12);
  // Start with no flags, so the two colour setters below are what makes FillColor and TextColor
  // pending. Their shared slot in PDF is what the rest of the test follows.
  LowerAll(p);
  p.SetFillColor(1, 0, 0);
  p.SetTextColor(0, 0, 1);
  p.StartPath(0, 0);
  p.DrawPath(true, false);
  EXPECT_EQ(p.ContentText(), "1 0 0 rg\n0 0 m\nf\n");
  // After a fill the text colour must be written again...
  p.WritePendingTextState();
  // Lowers the text flags and raises FillColor, since the text colour now occupies the slot. The
  // next DrawPath then writes "1 0 0 rg" again with no setter call in between.
  p.LowerTextStateFlags();
  EXPECT_EQ(p.ContentText(), "1 0 0 rg\n0 0 m\nf\n0 0 1 rg\n");
  // ...and after text the fill colour, or the next fill would take the text's colour.
  p.StartPath(5, 5);
  p.DrawPath(true, false);
  EXPECT_EQ(p.ContentText(), "1 0 0 rg\n0 0 m\nf\n0 0 1 rg\n1 0 0 rg\n5 5 m\nf\n");
  // Strokes leave the non-stroking colour alone: text after a stroke-only circle is not rewritten.
  p.SetContent("");
  p.WritePendingTextState();
  p.LowerTextStateFlags();
  // A circle that is only stroked uses RG, not rg, so TextColor is not raised. Its own stroke
  // states are not pending here, and the call writes nothing.
  p.WritePendingCircleState(false, true);
  p.WritePendingTextState();
  EXPECT_EQ(p.ContentText(), "0 0 1 rg\n");
}

TEST(PDFPainterEmission, Notifications) {
  const struct {
    const char* Name;
    std::function<void(TPDFPainter&)> Run;
    // Calls that finish a drawing step or change the saved state notify once each. Setters, path
    // building and the emit methods do not, even where they add to the content, so whoever uses
    // the emit methods directly gets no signal from them.
    int Expected;
  } cases[] = {
      {"Clear", [](TPDFPainter& p) { p.Clear(); }, 1},
      {"SaveState", [](TPDFPainter& p) { p.SaveState(); }, 1},
      {"LoadState", [](TPDFPainter& p) { p.LoadState(); }, 1},
      {"DrawXObject", [](TPDFPainter& p) { p.DrawXObject("X1"); }, 1},
      {"DrawPath",
       [](TPDFPainter& p) {
         p.StartPath(0, 0);
         p.DrawPath(true, false);
       },
       1},
      {"DrawPathEvenOdd",
       [](TPDFPainter& p) {
         p.MovePath(0, 0);
         // Ending a path with "n" paints nothing but still adds to the content, so it notifies
         // like any other painting call.
         p.DrawPathEvenOdd(false, false);
       },
       1},
      {"SetClippingPath",
       [](TPDFPainter& p) {
         p.StartPath(0, 0);
         p.SetClippingPath();
       },
       1},
      {"path building",
       [](TPDFPainter& p) {
         p.StartPath(0, 0);
         p.MovePath(1, 1);
         p.AddLineToPath(2, 2);
         p.AddCurveToPath(1, 1, 2, 2, 3, 3);
         p.ClosePath();
       },
       0},
      {"setters",
       [](TPDFPainter& p) {
         p.SetFillColor(1, 0, 0);
         p.SetLineWidth(3);
         p.SetTextMode(2);
         p.ResetGraphicsState();
         p.MarkStateChanged();
         p.ClearTextFormatting();
         p.RestoreStateFromString(p.SaveStateToString());
       },
       0},
      {"content",
       [](TPDFPainter& p) {
         p.SetContent("x");
         p.EmitLine("y");
         p.EmitNumber(1);
         p.EmitString("z", "Tj");
         p.SetExtGState("GS1");
       },
       0},
      {"emission helpers",
       [](TPDFPainter& p) {
         p.WritePendingShapeState();
         p.WritePendingTextState();
       },
       0},
  };
  for (const auto& c : cases) {
    TCountingPainter counted;
    c.Run(counted.Painter);
    EXPECT_EQ(counted.Notifications, c.Expected) << c.Name;
  }
}

// ---- Graphics state ------------------------------------------------------------------------------------

TEST(PDFPainterGraphicsState, SaveLoadAndResources) {
  TPDFPainter p;
  // Draws once and then lowers the rest, so that everything seen as pending later must come from
  // LoadState.
  p.StartPath(0, 0);
  p.DrawPath(true, false);
  LowerAll(p);
  p.SetContent("");
  p.SaveState();
  p.SetExtGState("GS1");
  p.DrawXObject("Im0");
  EXPECT_TRUE(PendingStates(p).empty());  // none of these needs or changes a state text
  // "Q" brings back the graphics state that held at "q", so operators written between the two no
  // longer apply. The painter raises every flag instead of tracking which of them were affected.
  p.LoadState();
  EXPECT_EQ(p.ContentText(), "q\n/GS1 gs\n/Im0 Do\nQ\n");
  EXPECT_EQ(PendingStates(p).size(), 10u);  // after "Q" every state is written again
  p.SetContent("");
  p.StartPath(0, 0);
  p.DrawPath(true, false);
  EXPECT_EQ(p.ContentText(), "0 0 0 RG\n1 1 1 rg\n1 w\n[] 0 d\n0 0 m\nf\n");
}

TEST(PDFPainterGraphicsState, ClearAndResets) {
  TTestFont font("F1");
  TCountingPainter counted;
  TPDFPainter& p = counted.Painter;
  // The font comes before the underline setters on purpose: SelectFont would reset the 0.3 and 0.7
  // that are checked below.
  p.SelectFont(&font, 12);
  p.SetLineWidth(3);
  p.SetLineCap(1);
  p.SetLineJoin(2);
  p.SetTextColor(1, 0, 0);
  p.SetTextWordSpacing(2);
  p.SetTextCharSpacing(1);
  p.SetTextScaling(50);
  p.SetTextRise(4);
  p.SetTextMode(2);
  p.SetTextSpacing(5);
  p.SetTextUnderlineDash(1, 2);
  p.SetTextUnderlineWidth(0.3);
  p.SetTextUnderlineDistance(0.7);
  p.SetTextHighlightColor(1, 1, 0);
  p.SetTextUnderlineColor(0, 1, 0);
  p.TextAlignment = 2;
  p.UnderlineStyle = 1;
  p.HighlightStyle = 2;
  p.EmitLine("BT");

  // ClearTextFormatting: plain black text, underline width and distance kept, line state untouched.
  LowerAll(p);
  p.ClearTextFormatting();
  EXPECT_EQ(p.GetTextColorOperator(), "0 0 0 rg");
  EXPECT_EQ(p.GetScalingState(), "100 Tz");
  EXPECT_EQ(p.GetSpacingState(), "0 Tc 0 Tw");
  EXPECT_EQ(p.GetRiseState(), "0 Ts");
  EXPECT_EQ(p.GetStateText(S::TextMode), "0 Tr");
  // The highlight falls back to a mid grey, not to black, and the underline to black in its
  // stroking form.
  EXPECT_EQ(p.GetTextHighlightColorOperator(), "0.5 0.5 0.5 rg");
  EXPECT_EQ(p.GetTextUnderlineColorOperator(), "0 0 0 RG");
  // Each text state apart from the font is raised, so the plain values reach the content before
  // the next text. FillColor is not raised here, although the text colour setters do raise it.
  EXPECT_EQ(PendingStates(p), (std::set<S>{S::TextColor, S::Scaling, S::Spacing, S::Rise, S::TextMode}));
  EXPECT_EQ(p.GetTextMode(), 0);
  EXPECT_EQ(p.GetTextScaling(), 100);
  EXPECT_EQ(p.GetTextRise(), 0);
  EXPECT_EQ(p.GetTextCharSpacing(), 0);
  EXPECT_EQ(p.GetTextWordSpacing(), 0);
  EXPECT_EQ(p.GetTextSpacing(), 0);
  EXPECT_EQ(p.GetTextUnderlineDashOn(), 0);
  EXPECT_EQ(p.GetTextUnderlineDashOff(), 0);
  EXPECT_EQ(p.GetTextUnderlineWidth(), 0.3);
  EXPECT_EQ(p.GetTextUnderlineDistance(), 0.7);
  EXPECT_EQ(p.TextAlignment, 0);
  EXPECT_EQ(p.UnderlineStyle, 0);
  EXPECT_EQ(p.HighlightStyle, 0);
  EXPECT_EQ(p.GetLineState(), "3  w 1 J 2 j");
  EXPECT_EQ(p.GetFont(), &font);

  // ResetGraphicsState: the defaults, no flag raised; the default spacing names Tw first.
  p.SetTextMode(3);
  LowerAll(p);
  p.ResetGraphicsState();
  // With no flag raised, the reset by itself leads to no operators. The defaults it puts in place
  // appear in the content when a flag is raised later.
  EXPECT_TRUE(PendingStates(p).empty());
  EXPECT_EQ(p.GetTextColorOperator(), "0 0 0 rg");
  EXPECT_EQ(p.GetFillColorOperator(), "1 1 1 rg");
  EXPECT_EQ(p.GetLineColorOperator(), "0 0 0 RG");
  EXPECT_EQ(p.GetLineState(), "1 w");
  EXPECT_EQ(p.GetLineDashOperator(), "[] 0 d");
  // The default spacing text is a fixed string with Tw first, while a text built by the spacing
  // setters starts with Tc. Both mean the same to a PDF reader, but a string comparison tells them
  // apart.
  EXPECT_EQ(p.GetSpacingState(), "0 Tw 0 Tc");
  EXPECT_EQ(p.GetTextMode(), 0);
  // Width, cap and join agree with the reset line state, so the next setter builds on them.
  EXPECT_EQ(p.GetLineWidth(), 1);
  p.SetLineCap(2);
  // Width and join were 3 and 2 before the reset. Finding 1 and 0 here shows that the numbers were
  // reset along with the text, and were not left to come back with the next setter.
  EXPECT_EQ(p.GetLineState(), "1  w 2 J 0 j");
  EXPECT_EQ(p.GetFont(), &font);  // the font stays until Clear

  // Clear: empty content, no font, everything pending, one notification.
  counted.Notifications = 0;
  p.Clear();
  EXPECT_EQ(p.ContentText(), "");
  EXPECT_EQ(p.GetFont(), nullptr);
  EXPECT_EQ(p.GetFontSize(), 0);
  EXPECT_EQ(p.GetFontState(), "");
  EXPECT_EQ(PendingStates(p).size(), 10u);
  EXPECT_EQ(counted.Notifications, 1);
  EXPECT_EQ(p.GetContent(), "\n");
}

// ---- Whole-state text ----------------------------------------------------------------------------------

TEST(PDFPainterStateText, ExactText) {
  TTestFont font("F1");
  TPDFPainter p;
  p.SelectFont(&font, 12);
  // The text has 24 fields, each ended by a tab, and its order is what RestoreStateFromString
  // reads. Numbers have a fixed count of decimals, so 12 is "12.0000", unlike the short form used
  // in the content. Moving a field would break texts that were saved earlier.
  EXPECT_EQ(p.SaveStateToString(), std::to_string(font.GetFontObjectId()) +
                                       "\t12.0000\t0 0 0 rg\t1 1 1 rg\t0 0 0 RG\t1 w\t[] 0 d\t100.0000\t100 Tz\t"
                                       "0.0000\t0.0000\t0 Tw 0 Tc\t0.5 0.5 0.5 rg\t0 0 0 RG\t0.0000\t0.0000\t"
                                       "0\t0\t0.0000\t0\t0\t0.0000\t0.7500\t0.0000\t");
  TPDFPainter none;
  // The decimals follow Precision, so a size of 0 is "0.00" at two places. The leading 0 is the
  // identifier that stands for no font.
  none.Precision = 2;
  EXPECT_EQ(none.SaveStateToString().substr(0, 7), "0\t0.00\t");
}

TEST(PDFPainterStateText, RoundTrip) {
  TTestFont font("F7");
  TPDFPainter p;
  // The values chosen here fit into four decimals, so the saved text holds them exactly and the
  // snapshots can be compared with ==. A value such as 1/3 would come back cut.
  p.SelectFont(&font, 9.5);
  p.SetTextColorCMYK(0, 1, 0, 0);
  p.SetFillColorSep("Spot", 0.5);
  p.SetLineColor(0, 0, 1);
  p.SetLineWidth(2.5);
  p.SetLineJoin(1);
  p.SetLineDash(4, 2);
  p.SetTextScaling(80);
  p.SetTextCharSpacing(0.25);
  p.SetTextWordSpacing(1.5);
  p.SetTextHighlightColor(1, 1, 0);
  p.SetTextUnderlineColorOperator("0.5 G");
  p.SetTextUnderlineDash(3, 1);
  p.SetTextMode(5);
  p.TextAlignment = 4;
  p.SetTextSpacing(2);
  p.UnderlineStyle = 3;
  p.HighlightStyle = 1;
  p.SetTextRise(-1.25);
  p.SetTextUnderlineWidth(0.5);
  p.SetTextUnderlineDistance(1);

  // Holds what a restore must bring back, as numbers and as operator texts. Both are needed: a
  // number could be restored while the operator built from it still shows the old value.
  struct TSnapshot {
    TPDFPainterFont* Font;
    double Size, Scaling, CharSpacing, WordSpacing, DashOn, DashOff, LineSpacing, Rise, UWidth, UDistance, LineWidth;
    int32_t Mode, LineJoin;
    uint8_t Alignment, Underline, Highlight;
    std::vector<std::string> Texts;
    bool operator==(const TSnapshot&) const = default;
  };
  auto snapshot = [](const TPDFPainter& q) {
    // The values are assigned by position, so their order has to follow the declarations in
    // TSnapshot. Many members are doubles, and the compiler would not notice two that are swapped.
    TSnapshot s{q.GetFont(),
                q.GetFontSize(),
                q.GetTextScaling(),
                q.GetTextCharSpacing(),
                q.GetTextWordSpacing(),
                q.GetTextUnderlineDashOn(),
                q.GetTextUnderlineDashOff(),
                q.GetTextSpacing(),
                q.GetTextRise(),
                q.GetTextUnderlineWidth(),
                q.GetTextUnderlineDistance(),
                q.GetLineWidth(),
                q.GetTextMode(),
                q.GetLineJoin(),
                q.TextAlignment,
                q.UnderlineStyle,
                q.HighlightStyle,
                {}};
    for (S state : kAllStates) s.Texts.push_back(q.GetStateText(state));
    s.Texts.push_back(q.GetTextHighlightColorOperator());
    s.Texts.push_back(q.GetTextUnderlineColorOperator());
    return s;
  };
  const TSnapshot before = snapshot(p);
  const std::string saved = p.SaveStateToString();

  // Change everything, then restore.
  TTestFont other("F9");
  // A different font object makes the restore find the first one again through its identifier.
  // That font has to be alive for this, and it is until the test ends.
  p.SelectFont(&other, 30);
  p.ClearTextFormatting();
  p.ResetGraphicsState();
  p.SetLineWidth(7);
  p.SetTextRise(6);
  p.SetTextColorOperator("1 g");
  LowerAll(p);
  p.RestoreStateFromString(saved);
  EXPECT_EQ(snapshot(p), before);
  // Restoring raises every flag, because the content written so far may have left other values in
  // force than the ones just restored.
  EXPECT_EQ(PendingStates(p).size(), 10u);
  // Saving again gives the identical text, so repeated saving and restoring does not drift.
  EXPECT_EQ(p.SaveStateToString(), saved);

  // The text serves another painter of the process just as well.
  TPDFPainter q;
  q.RestoreStateFromString(saved);
  EXPECT_EQ(snapshot(q), before);
}

TEST(PDFPainterStateText, DamagedAndForeignTexts) {
  TPDFPainter p;
  {  // a font that is gone reads as no font
    // Held by a pointer so the font can be destroyed while the painter still exists. The saved
    // text stores an identifier, not an address, so the lookup finds nothing and the font becomes
    // null; the size of 10 is kept.
    auto font = std::make_unique<TTestFont>("F1");
    p.SelectFont(font.get(), 10);
    const std::string saved = p.SaveStateToString();
    font.reset();
    p.RestoreStateFromString(saved);
    EXPECT_EQ(p.GetFont(), nullptr);
    EXPECT_EQ(p.GetFontState(), "");
    EXPECT_EQ(p.GetFontSize(), 10);
  }
  {  // font objects have their own identifiers, copies included
    TTestFont a("A");
    // The copy must get its own identifier. With a shared one, a saved text could lead to the
    // wrong object, or to one that has already been destroyed.
    TTestFont b(a);
    EXPECT_NE(a.GetFontObjectId(), b.GetFontObjectId());
    EXPECT_EQ(TPDFPainterFont::FindFontObject(a.GetFontObjectId()), &a);
    EXPECT_EQ(TPDFPainterFont::FindFontObject(b.GetFontObjectId()), &b);
    EXPECT_EQ(TPDFPainterFont::FindFontObject(0), nullptr);
    EXPECT_EQ(TPDFPainterFont::FindFontObject(-5), nullptr);
  }
  {  // a short text: missing fields are empty or 0
    p.RestoreStateFromString("0\t14\t1 0 0 rg");
    EXPECT_EQ(p.GetFontSize(), 14);
    EXPECT_EQ(p.GetTextColorOperator(), "1 0 0 rg");
    EXPECT_EQ(p.GetFillColorOperator(), "");
    // A missing number becomes 0, not its usual default: the scaling is 0 here, not 100.
    EXPECT_EQ(p.GetTextScaling(), 0);
    EXPECT_EQ(p.GetTextUnderlineWidth(), 0);
    EXPECT_EQ(PendingStates(p).size(), 10u);
    // Empty state texts are not written as empty lines.
    p.SetContent("");
    p.StartPath(0, 0);
    p.DrawPath(true, true);
    EXPECT_EQ(p.ContentText(), "0 0 m\nB\n");
  }
  {  // nonsense: out-of-range modes and styles become 0, bad numbers 0, no crash
    std::string text;
    // Builds all 24 fields. Fields 0 to 15 and field 18 are "x!", field 16, the text mode, is 12,
    // and the others are 99. The valid modes run from 0 to 7, so 12 is refused, and so is 99 for
    // the alignment and both styles.
    for (int i = 0; i < 24; ++i) text += (i == 16 ? "12" : i >= 17 && i != 18 ? "99" : "x!") + std::string("\t");
    p.RestoreStateFromString(text);
    EXPECT_EQ(p.GetTextMode(), 0);
    EXPECT_EQ(p.TextAlignment, 0);
    EXPECT_EQ(p.UnderlineStyle, 0);
    EXPECT_EQ(p.HighlightStyle, 0);
    // The size field "x!" reads as 0 and is then raised to 1, the same minimum that SelectFont
    // applies.
    EXPECT_EQ(p.GetFontSize(), 1);
    p.RestoreStateFromString("");
    p.RestoreStateFromString(std::string(5000, '\t'));
    // Twenty nines exceed a 64-bit integer and 1e400 exceeds a double. The length of 29 keeps the
    // NUL byte and the tab after it in the string.
    p.RestoreStateFromString(std::string("99999999999999999999\t1e400\t\0\t", 29));
    EXPECT_EQ(p.GetFont(), nullptr);
  }
  {  // a tab inside an operator text cannot shift the fields
    TPDFPainter q;
    // The tab is stored as a space, since a tab would otherwise end the field early. All later
    // fields would move by one, and the underline width would be read from the wrong place.
    q.SetFillColorOperator("1\t0 0 rg");
    q.SetTextUnderlineWidth(0.5);
    TPDFPainter r;
    r.RestoreStateFromString(q.SaveStateToString());
    EXPECT_EQ(r.GetFillColorOperator(), "1 0 0 rg");
    EXPECT_EQ(r.GetTextUnderlineWidth(), 0.5);
  }
  {  // the rise operator and the line width follow the restored values
    TPDFPainter q;
    q.SetTextRise(2);
    q.SetLineWidth(4);
    q.SetLineCap(2);
    const std::string saved = q.SaveStateToString();
    q.SetTextRise(9);
    q.SetLineWidth(0.5);
    q.SetLineCap(0);
    q.RestoreStateFromString(saved);
    EXPECT_EQ(q.GetRiseState(), "2 Ts");
    EXPECT_EQ(q.GetTextRise(), 2);
    // The saved text has no separate fields for width, cap and join. The numbers are recovered
    // from the line state text "4  w 2 J 0 j", and SetLineJoin below then builds on them.
    EXPECT_EQ(q.GetLineState(), "4  w 2 J 0 j");
    EXPECT_EQ(q.GetLineWidth(), 4);
    EXPECT_EQ(q.GetLineCap(), 2);
    q.SetLineJoin(1);
    EXPECT_EQ(q.GetLineState(), "4  w 2 J 1 j");
  }
}

// ---- Judged by qpdf and poppler ------------------------------------------------------------------------

// A one-page PDF of 200 x 200 points whose content is the given text; resources: font F1 (Helvetica),
// graphics state GS1, separation colour space Spot (red), form XObject X1 (a blue 10 x 10 square).
std::string MakePDF(const std::string& content) {
  // The position in this list fixes the object number: the first entry is object 1, the second
  // object 2. References such as "4 0 R" rely on that, so a new object belongs at the end.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> "
      "/ExtGState << /GS1 6 0 R >> /ColorSpace << /Spot 7 0 R >> /XObject << /X1 8 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /ExtGState /CA 1 /ca 1 >>",
      "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]",
  };
  const std::string form = "0 0 1 rg 0 0 10 10 re f";
  // Added last, so it becomes object 8, the number the page resources give for X1.
  objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length " + std::to_string(form.size()) +
                    " >>\nstream\n" + form + "\nendstream");
  // The bytes above 127 in the comment line tell other programs that the file is binary, as the
  // PDF format recommends.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the first digit of "1 0
    // obj". The cross-reference table needs exactly that byte.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count is one higher than the number of objects, because entry 0 is the head of the list of
  // free objects.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // Each entry has to be exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter, a space and the newline. Readers find an entry by multiplying, so a missing space
    // would shift the whole table.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct TPixmap {
  int Width = 0, Height = 0;
  std::string Bytes;  // RGB rows from the top
  // The pixel at (x, y) in PDF points of the 200-point page rendered at 72 dpi (y upwards).
  std::array<int, 3> At(int x, int y) const {
    // Image rows run from the top while PDF counts upwards, so y is flipped. For (30, 30) on a 200
    // x 200 image the row is 169 and the index is (169 * 200 + 30) * 3 = 101490. The point has to
    // lie inside the image.
    const size_t i = (static_cast<size_t>(Height - 1 - y) * Width + x) * 3;
    // The casts keep values above 127 from turning negative where char is signed.
    return {static_cast<unsigned char>(Bytes[i]), static_cast<unsigned char>(Bytes[i + 1]),
            static_cast<unsigned char>(Bytes[i + 2])};
  }
};

// Reads a binary PPM (P6, maxval 255).
bool ReadPPM(const std::string& data, TPixmap& map) {
  size_t pos = 0;
  // Skips white space and returns the next word, leaving pos on the character right after it. The
  // header checks below depend on that end position.
  auto token = [&]() {
    while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    size_t start = pos;
    while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  if (token() != "P6") return false;
  map.Width = std::atoi(token().c_str());
  map.Height = std::atoi(token().c_str());
  if (token() != "255" || map.Width <= 0 || map.Height <= 0) return false;
  // Exactly one white-space byte separates the maximum value from the pixels. Skipping more would
  // swallow pixel bytes that happen to equal a space or a newline.
  ++pos;
  map.Bytes = data.substr(pos);
  // Three bytes per pixel and nothing left over; a file cut short fails here instead of in
  // TPixmap::At.
  return map.Bytes.size() == static_cast<size_t>(map.Width) * map.Height * 3;
}

// Draws one page that uses most of the painter's features and returns its content. The shapes are
// placed so that each has a spot where its colour can be probed without another shape covering it.
std::string JudgedContent() {
  TTestFont font("F1");
  TPDFPainter p;
  p.SelectFont(&font, 12);
  // Red square, filled and stroked with the default black line.
  p.SetFillColor(1, 0, 0);
  p.StartPath(10, 10);
  p.AddLineToPath(50, 10);
  p.AddLineToPath(50, 50);
  p.AddLineToPath(10, 50);
  p.ClosePath();
  p.DrawPath(true, true);
  // Text with characters that need escapes, in the default black.
  p.WritePendingTextState();
  p.EmitLine("BT");
  p.EmitLine("1 0 0 1 10 120 Tm");
  p.EmitString("Hi (there) \\ ok\t!", "Tj");
  p.EmitLine("ET");
  // Raises FillColor after the text. Without it the next square would be filled with the black of
  // the text, which the probe at (170, 30) would show.
  p.LowerTextStateFlags();
  // A fill after the text: red again without a new colour setter.
  p.StartPath(150, 10);
  p.AddLineToPath(190, 10);
  p.AddLineToPath(190, 50);
  p.AddLineToPath(150, 50);
  // No ClosePath is needed before a fill, because PDF closes open sub-paths itself when filling.
  p.DrawPath(true, false);
  // A blue ring by the even-odd rule: the middle stays white.
  p.SetFillColorCMYK(1, 1, 0, 0);
  p.StartPath(60, 10);
  p.AddLineToPath(140, 10);
  p.AddLineToPath(140, 50);
  p.AddLineToPath(60, 50);
  p.ClosePath();
  // MovePath, not StartPath, which would drop the outer rectangle. Both rectangles run in the same
  // direction, so the non-zero rule would fill the middle too; the hole proves that "f*" was used.
  p.MovePath(90, 20);
  p.AddLineToPath(110, 20);
  p.AddLineToPath(110, 40);
  p.AddLineToPath(90, 40);
  p.ClosePath();
  p.DrawPathEvenOdd(true, false);
  // Green inside a clip (10..60 x 140..190) within q/Q.
  p.SaveState();
  p.StartPath(10, 140);
  p.AddLineToPath(60, 140);
  p.AddLineToPath(60, 190);
  p.AddLineToPath(10, 190);
  p.ClosePath();
  p.SetClippingPath();
  p.SetFillColor(0, 1, 0);
  // The green area is larger than the clip. At (80, 165) it would paint without the clip, which
  // ends at x = 60, so a white pixel there shows that the clip works.
  p.StartPath(0, 130);
  p.AddLineToPath(100, 130);
  p.AddLineToPath(100, 200);
  p.AddLineToPath(0, 200);
  p.DrawPath(true, false);
  // Ends the clip. Without it everything drawn afterwards would be cut to the square in the upper
  // left.
  p.LoadState();
  // The separation colour, a dashed thick stroke and a curve, through a graphics state.
  p.SetExtGState("GS1");
  p.SetFillColorSep("Spot", 1);
  p.SetLineColorCMYK(0, 0, 0, 1);
  p.SetLineWidth(3);
  p.SetLineCap(1);
  p.SetLineJoin(1);
  p.SetLineDash(3, 2);
  p.StartPath(140, 140);
  p.AddCurveToPath(150, 130, 180, 130, 190, 140);
  p.AddLineToPath(190, 190);
  p.AddLineToPath(140, 190);
  p.ClosePath();
  p.DrawPath(true, true);
  // A path ended without painting, and the form XObject placed at (95, 95).
  p.StartPath(0, 0);
  p.AddLineToPath(200, 200);
  p.DrawPath(false, false);
  p.SaveState();
  // The shift moves the 10 x 10 form to 95..105 in both directions, around the probe at (100,
  // 100). The q and Q around it keep the shift from reaching the text that follows.
  p.EmitLine("1 0 0 1 95 95 cm");
  p.DrawXObject("X1");
  p.LoadState();
  // A whole-state save and restore around other drawing leaves the state as it was.
  const std::string saved = p.SaveStateToString();
  p.ClearTextFormatting();
  // Restoring raises every flag, so the call below writes the full text state again, with the
  // font, even though none of it differs from before.
  p.RestoreStateFromString(saved);
  p.WritePendingTextState();
  p.EmitLine("BT");
  p.EmitLine("1 0 0 1 10 70 Tm");
  p.EmitString("restored", "Tj");
  p.EmitLine("ET");
  return p.GetContent();
}

TEST(PDFPainterJudge, QpdfAcceptsThePage) {
  if (!test::ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  test::TTempDir dir;
  const std::string file = dir.File("painter.pdf");
  test::WriteFileBytes(file, MakePDF(JudgedContent()));
  const test::TCommandResult result = test::RunCommand("qpdf --check " + test::ShellQuote(file));
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  // The message is checked besides the exit code, so the test also fails if qpdf ends with 0
  // without having confirmed the streams.
  EXPECT_NE(result.Output.find("No syntax or stream encoding errors"), std::string::npos) << result.Output;
}

TEST(PDFPainterJudge, PopplerRendersThePage) {
  if (!test::ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  test::TTempDir dir;
  const std::string file = dir.File("painter.pdf");
  test::WriteFileBytes(file, MakePDF(JudgedContent()));
  // Poppler reports content errors on standard error; the subshell brings them to the captured output.
  const test::TCommandResult result = test::RunCommand("(pdftoppm -r 72 -singlefile " + test::ShellQuote(file) + " " +
                                                       test::ShellQuote(dir.File("page")) + " 2>&1)");
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
  // Poppler can report an error in the content and still exit with 0, so any message counts as a
  // failure.
  EXPECT_EQ(result.Output, "");
  TPixmap map;
  ASSERT_TRUE(ReadPPM(test::ReadFileBytes(dir.File("page.ppm")), map));
  ASSERT_EQ(map.Width, 200);
  ASSERT_EQ(map.Height, 200);

  // Poppler converts CMYK and separations through its own colour model, so the probes test which
  // colour dominates rather than exact values.
  using TCheck = std::function<bool(int r, int g, int b)>;
  const TCheck red = [](int r, int g, int b) { return r > 180 && g < 90 && b < 90; };
  const TCheck green = [](int r, int g, int b) { return g > 180 && r < 90 && b < 90; };
  // Blue is judged mainly by its distance from the other channels, because a converted CMYK blue
  // can be much darker than the pure RGB blue of the form.
  const TCheck blue = [](int r, int g, int b) { return b > 120 && b > r + 60 && b > g + 60; };
  const TCheck white = [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; };
  // The points keep clear of edges, where smoothing blends colours. For the ring, x = 70 lies
  // between the outer edge at 60 and the hole at 90, and x = 100 is in the middle of the hole.
  const struct {
    int X, Y;
    const TCheck& Check;
    const char* What;
  } probes[] = {
      {30, 30, red, "first fill"},        {170, 30, red, "fill after text"},   {70, 30, blue, "even-odd ring (CMYK)"},
      {100, 30, white, "even-odd hole"},  {35, 165, green, "inside the clip"}, {80, 165, white, "outside the clip"},
      {165, 165, red, "separation fill"}, {100, 100, blue, "form XObject"},    {180, 100, white, "background"},
  };
  for (const auto& probe : probes) {
    const auto pixel = map.At(probe.X, probe.Y);
    EXPECT_TRUE(probe.Check(pixel[0], pixel[1], pixel[2]))
        << probe.What << ": " << pixel[0] << " " << pixel[1] << " " << pixel[2];
  }
}

}  // namespace
}  // namespace kavrel
