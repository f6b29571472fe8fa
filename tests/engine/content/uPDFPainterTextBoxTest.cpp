// Wrapped text of the content writer: line breaking and its flags (against the word-by-word, character-by-
// character rule it must agree with), heights, justification and its spacing operators, text boxes, fitting
// boxes, rotated boxes and comb cells; and what pdftotext reads back from saved pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/DrawingProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A document with one page whose content writer has a standard font selected: 0 Courier (every code 600
// units wide, so widths are easy to count), 4 Helvetica.
class TWrapPage {
 public:
  explicit TWrapPage(int32_t standardFont = 0, double size = 10) {
    K.NewDocument();
    K.AddStandardFont(standardFont);
    P().SelectFont(P().GetFont(), size);
  }
  TPDFPainter& P() { return K.Document().PageTree()->Painter(); }
  // Saves the page; the path of the file.
  std::string Save(const TTempDir& dir, const std::string& name) {
    const std::string path = dir.File(name);
    EXPECT_EQ(K.SaveToFile(Utf8ToWide(path)), 1);
    return path;
  }
  TKavrel K;
};

// One line of text the content shows, with the state it is shown in.
struct TShown {
  std::string Text;
  std::string Op;  // "'" or "Tj"
  double Tw = 0;
  double Tc = 0;
  double TmX = 0;
  double TmY = 0;
};

// The text of a literal string line "(...) op", or false when the line is none.
bool ParseShowLine(const std::string& line, std::string& text, std::string& op) {
  if (line.empty() || line[0] != '(') return false;
  text.clear();
  size_t i = 1;
  for (; i < line.size() && line[i] != ')'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      const char c = line[i];
      text += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      text += line[i];
    }
  }
  if (i >= line.size()) return false;
  op = line.substr(i + 1);
  return true;
}

// The numbers of a line before its operator.
std::vector<double> Numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> out;
  std::string token;
  while (in >> token) {
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (end && *end == '\0') out.push_back(v);
  }
  return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<TShown> ShownLines(const std::string& content) {
  std::vector<TShown> shown;
  std::istringstream in(content);
  std::string line;
  double tw = 0;
  double tc = 0;
  double tmX = 0;
  double tmY = 0;
  while (std::getline(in, line)) {
    std::string text;
    std::string op;
    if (ParseShowLine(line, text, op)) {
      shown.push_back({text, op, tw, tc, tmX, tmY});
      continue;
    }
    // Operators with their operands, several to a line ("0 Tc 0 Tw").
    std::istringstream tokens(line);
    std::string token;
    std::vector<double> operands;
    while (tokens >> token) {
      char* end = nullptr;
      const double v = std::strtod(token.c_str(), &end);
      if (end && *end == '\0' && !token.empty()) {
        operands.push_back(v);
        continue;
      }
      if (token == "Tw" && !operands.empty()) tw = operands.back();
      if (token == "Tc" && !operands.empty()) tc = operands.back();
      if (token == "Tm" && operands.size() >= 6) {
        tmX = operands[operands.size() - 2];
        tmY = operands.back();
      }
      operands.clear();
    }
  }
  return shown;
}

// The sizes of the "Tf" lines of the content, in order.
std::vector<double> FontSizes(const std::string& content) {
  std::vector<double> sizes;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line))
    if (EndsWith(line, "Tf")) sizes.push_back(Numbers(line).back());
  return sizes;
}

// The rule wrapping must agree with, built as plainly as it reads: measure each candidate whole, and cut a
// word too wide for the column by taking back one character after the other.
struct TRefLine {
  std::string Text;
  bool ParagraphEnd = false;
  bool WordCut = false;
};
std::vector<TRefLine> ReferenceWrap(const TPDFPainter& p, std::string text, double width, const std::string& brk) {
  std::vector<TRefLine> out;
  std::string line;
  auto tooWide = [&](const std::string& s) { return s.size() >= 2 && p.GetVisibleTextWidth(s) > width; };
  while (!text.empty()) {
    std::string word;
    if (!brk.empty() && text.compare(0, brk.size(), brk) == 0) {
      text.erase(0, brk.size());
      out.push_back({line, true, false});
      line.clear();
      continue;
    }
    const size_t lead = text.find_first_not_of(' ');
    text.erase(0, lead == std::string::npos ? text.size() : lead);
    size_t end = std::min(text.find(' '), brk.empty() ? std::string::npos : text.find(brk));
    if (end == std::string::npos) end = text.size();
    word = text.substr(0, end);
    text.erase(0, end);
    if (word.empty()) continue;
    const std::string candidate = line.empty() ? word : line + " " + word;
    if (!tooWide(candidate)) {
      line = candidate;
    } else if (!line.empty()) {
      out.push_back({line, false, false});
      line.clear();
      text = word + text;
    } else {
      do {
        text.insert(text.begin(), word.back());
        word.pop_back();
      } while (tooWide(word) && word.size() > 1);
      out.push_back({word, false, true});
    }
  }
  if (!line.empty()) out.push_back({line, false, false});
  return out;
}

bool HaveTools(std::initializer_list<const char*> tools) {
  for (const char* t : tools)
    if (!ToolAvailable(t)) return false;
  return true;
}

}  // namespace

// ---- Wrapping -------------------------------------------------------------------------------------------

TEST(PainterWrappedText, WrapsIntoLinesWithTheirFlags) {
  struct TCase {
    const char* Name;
    std::string Text;
    double Width;
    std::string Break;
    std::vector<std::string> Lines;
    std::vector<TPDFTextBlockFlag> Flags;
  };
  // Courier at 10 points: every character 6 points wide.
  const std::vector<TCase> cases = {
      {"a word cut in threes", "AAAAAAAA", 18, "\r\n", {"AAA", "AAA", "AA"}, {{1, false, true}, {1, false, true}, {1}}},
      {"break first", "\r\nab", 100, "\r\n", {"", "ab"}, {{1, true, false}, {1}}},
      {"exact fit", "one two three", 42, "\r\n", {"one two", "three"}, {{2}, {1}}},
      {"bar as break", "ab|cd ef", 1000, "|", {"ab", "cd ef"}, {{1, true, false}, {2}}},
      {"no break string", "a|b\r\nc", 1000, "", {"a|b\r\nc"}, {{1}}},
      {"blanks before a break", "a   \r\nb  ", 100, "\r\n", {"a", "b"}, {{1, true, false}, {1}}},
      {"break at the end", "ab\r\n", 100, "\r\n", {"ab"}, {{1, true, false}}},
      {"two breaks", "a\r\n\r\nb", 100, "\r\n", {"a", "", "b"}, {{1, true, false}, {1, true, false}, {1}}},
      {"blanks collapse", "a    b", 100, "\r\n", {"a b"}, {{2}}},
      {"one character never cut", "W", 1, "\r\n", {"W"}, {{1}}},
      {"width 0 keeps one character a line",
       "ab cd",
       0,
       "\r\n",
       {"a", "b", "c", "d"},
       {{1, false, true}, {1}, {1, false, true}, {1}}},
      {"cut word then words", "ABCDEFG hi", 30, "\r\n", {"ABCDE", "FG hi"}, {{1, false, true}, {2}}},
      {"empty text", "", 100, "\r\n", {}, {}},
      {"only blanks", "    ", 100, "\r\n", {}, {}},
  };
  TWrapPage page;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> lines;
    TPDFTextBlockFlags flags;
    page.P().WrapText(c.Text, lines, c.Width, c.Break, flags);
    EXPECT_EQ(lines, c.Lines);
    ASSERT_EQ(flags.size(), c.Flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
      EXPECT_EQ(flags[i].WordCount, c.Flags[i].WordCount) << i;
      EXPECT_EQ(flags[i].ParagraphEnd, c.Flags[i].ParagraphEnd) << i;
      EXPECT_EQ(flags[i].WordCut, c.Flags[i].WordCut) << i;
    }
    EXPECT_EQ(page.P().GetWrappedTextLineCount(c.Text, c.Break, c.Width), static_cast<int32_t>(c.Lines.size()));
  }
}

// With a proportional font, spacing and scaling, the running widths must cut and break exactly where
// measuring each candidate whole does.
TEST(PainterWrappedText, AgreesWithMeasuringEachCandidateWhole) {
  struct TState {
    double CharSpacing, WordSpacing, Scaling;
  };
  const TState states[] = {{0, 0, 100}, {1.5, 0, 100}, {0, 4, 100}, {0.7, 2, 80}, {0, 0, 150}, {-0.3, 0, 100}};
  const std::string texts[] = {
      "Supercalifragilisticexpialidocious is a word; WWWWWWWWWWWWWWiiiiiiiiiiiii mixed widths",
      "The quick brown fox\r\njumps over the lazy dog.\r\n\r\nAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAV end",
  };
  TWrapPage page(4, 11);
  TPDFPainter& p = page.P();
  for (const TState& s : states) {
    p.SetTextCharSpacing(s.CharSpacing);
    p.SetTextWordSpacing(s.WordSpacing);
    p.SetTextScaling(s.Scaling);
    for (const std::string& text : texts) {
      for (double width = 4; width <= 260; width += 7.3) {
        SCOPED_TRACE(testing::Message() << "cs " << s.CharSpacing << " ws " << s.WordSpacing << " scale " << s.Scaling
                                        << " width " << width << " text " << text.substr(0, 10));
        std::vector<std::string> lines;
        TPDFTextBlockFlags flags;
        p.WrapText(text, lines, width, "\r\n", flags);
        const std::vector<TRefLine> ref = ReferenceWrap(p, text, width, "\r\n");
        ASSERT_EQ(lines.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) {
          EXPECT_EQ(lines[i], ref[i].Text) << i;
          EXPECT_EQ(flags[i].ParagraphEnd, ref[i].ParagraphEnd) << i;
          EXPECT_EQ(flags[i].WordCut, ref[i].WordCut) << i;
          EXPECT_EQ(flags[i].WordCount, TPDFPainter::CountSpaceSeparatedParts(ref[i].Text)) << i;
        }
      }
    }
  }
}

TEST(PainterWrappedText, JoinedResultsAndHeights) {
  TWrapPage page;
  TPDFPainter& p = page.P();
  EXPECT_EQ(p.GetWrappedText("ab cd|ef", "#", 12, "|"), "ab#cd#ef#");
  EXPECT_EQ(p.GetWrappedTextBreakString("ab cd|ef", "#", 12, "|"), "ab#cd|#ef#");
  TPDFTextBlockFlags flags;
  EXPECT_EQ(p.JoinWrappedLines("x|y", "\n", 100, "|", flags), "x\ny\n");
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_TRUE(flags[0].ParagraphEnd);

  const double lh = p.GetTextHeight();
  ASSERT_GT(lh, 0);
  p.SetTextSpacing(3);
  EXPECT_NEAR(p.GetWrappedTextHeight("ab cd ef", "\r\n", 12), 3 * lh + 2 * 3, 1e-9);
  EXPECT_NEAR(p.MeasureWrappedTextHeight("abc", "\r\n", flags, 100), lh, 1e-9);
  // No lines take no room, not minus one line spacing.
  EXPECT_EQ(p.GetWrappedTextHeight("", "\r\n", 100), 0);
}

// A word of 100 000 characters without a break point: every line is cut from it by running widths, so
// thirty fitting rounds over it stay linear.
TEST(PainterWrappedText, UnbrokenTextIsCutInOnePass) {
  TWrapPage page(4, 12);
  TPDFPainter& p = page.P();
  std::string text(100000, 'm');
  for (size_t i = 7; i < text.size(); i += 13) text[i] = 'i';
  const double start = ThreadCpuSeconds();
  p.FitTextBox(text, 1, 20, 800, 500, 700, "\r\n");
  std::vector<std::string> lines;
  p.WrapTextToList(text, lines, "\r\n", 500);
  const double used = ThreadCpuSeconds() - start;
  // Took 0.17 s of CPU under the sanitizers on a busy machine: 172x headroom.
  EXPECT_CPU_TAKEN_WITHIN(used, 30.0);
  size_t total = 0;
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.empty());
    total += line.size();
  }
  EXPECT_EQ(total, text.size());
  EXPECT_EQ(p.GetFontSize(), 12);
}

// ---- Drawing lines ----------------------------------------------------------------------------------------

TEST(PainterWrappedText, JustificationSpreadsTheRightLines) {
  struct TCase {
    uint8_t Align;
    std::vector<bool> Spread;  // per drawn line
  };
  // Lines: "aa bb" "cc dd" (wrapped), "ee ff" ends a paragraph, "gg hh" last.
  const std::string text = "aa bb cc dd ee ff|gg hh";
  const std::vector<TCase> cases = {
      {0, {false, false, false, false}},
      {3, {true, true, false, false}},
      {4, {true, true, true, true}},
      {5, {true, true, false, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Align));
    TWrapPage page;
    TPDFPainter& p = page.P();
    p.TextAlignment = c.Align;
    p.SetContent("");
    p.DrawWrappedText(text, "|", 50, 700, 40);
    const std::vector<TShown> shown = ShownLines(p.ContentText());
    ASSERT_EQ(shown.size(), 4u);
    for (size_t i = 0; i < shown.size(); ++i) {
      const double visible = p.GetVisibleTextWidth(shown[i].Text);
      const double spread = c.Spread[i] ? (40 - visible) : 0;
      EXPECT_NEAR(shown[i].Tw, spread, 1e-3) << shown[i].Text;
      EXPECT_EQ(shown[i].Op, "'");
    }
    // Alignments whose last line may be spread leave the spacing state to be written again.
    EXPECT_EQ(p.IsStatePending(TPDFPainterState::Spacing), c.Align == 4 || c.Align == 5);
  }
}

TEST(PainterWrappedText, SpreadingFollowsScalingAndSingleWords) {
  TWrapPage page;
  TPDFPainter& p = page.P();
  p.TextAlignment = 4;
  // A word spreads its characters; a single character is left alone.
  TPDFTextBlockFlags flags;
  p.SetContent("");
  p.DrawTextLines("\n", "abcd\nx\nab cd", 60, flags, 700, 50);
  EXPECT_EQ(flags.size(), 3u);
  std::vector<TShown> shown = ShownLines(p.ContentText());
  ASSERT_EQ(shown.size(), 3u) << p.ContentText();
  EXPECT_NEAR(shown[0].Tc, (60 - 24) / 3.0, 1e-3);
  EXPECT_NEAR(shown[0].Tw, 0, 1e-9);
  EXPECT_NEAR(shown[1].Tc, 0, 1e-9);
  EXPECT_NEAR(shown[2].Tw, (60 - 30) / 1.0, 1e-3);

  // Word spacing is scaled with the text: at 50 % it must be twice as large.
  p.SetTextScaling(50);
  p.SetContent("");
  flags.clear();
  p.DrawTextLines("\n", "ab cd", 60, flags, 700, 50);
  shown = ShownLines(p.ContentText());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NEAR(shown[0].Tw, (60 - 15) / 0.5, 1e-3);

  // A scaling of 0 spreads nothing (and writes no endless numbers).
  p.SetTextScaling(0);
  p.SetContent("");
  flags.clear();
  p.DrawTextLines("\n", "ab cd\nef gh\nij", 40, flags, 700, 50);
  const std::string content = p.ContentText();
  shown = ShownLines(content);
  ASSERT_EQ(shown.size(), 3u);
  for (const TShown& s : shown) {
    EXPECT_EQ(s.Tw, 0) << content;
    EXPECT_EQ(s.Tc, 0) << content;
  }
  // No spacing operator of its own beyond the pending spacing state.
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    const bool spacingLine = EndsWith(line, "Tw") || EndsWith(line, "Tc");
    if (spacingLine) {
      EXPECT_EQ(line, p.GetSpacingState()) << content;
    }
  }
  EXPECT_EQ(content.find("nan"), std::string::npos);
  EXPECT_EQ(content.find("inf"), std::string::npos);
}

// Wrapped lines are written without kerning pairs ("'" and "Tj"), so they are broken, aligned and spread by
// their widths without kerning even when the kerning switch is on.
TEST(PainterWrappedText, LinesAreMeasuredAsWrittenWithoutKerning) {
  TWrapPage page;
  TPDFPainter& p = page.P();
  auto* font = dynamic_cast<TPDFFont*>(p.GetFont());
  ASSERT_NE(font, nullptr);
  font->SetKerning('A', 'V', -500);
  p.Kerning = true;
  ASSERT_GT(std::abs(p.GetTextWidth("AVAV") - 24), 1);  // the run as DrawText writes it differs
  // Four characters are 24 points wide unkerned: a column of 23 cuts, one of 24 does not.
  EXPECT_EQ(p.GetWrappedText("AVAV", "#", 23, "\r\n"), "AVA#V#");
  EXPECT_EQ(p.GetWrappedText("AVAV", "#", 24, "\r\n"), "AVAV#");
  p.TextAlignment = 4;
  p.SetContent("");
  p.DrawWrappedText("AV AV", "\r\n", 50, 700, 60);
  const std::vector<TShown> shown = ShownLines(p.ContentText());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NEAR(shown[0].Tw, 60 - 30, 1e-3);
  p.TextAlignment = 2;
  p.SetContent("");
  p.DrawMultiLineText("|", "AVAV", 100, 700, 0);
  EXPECT_NEAR(ShownLines(p.ContentText()).at(0).TmX, 100 - 24, 1e-3);
}

TEST(PainterWrappedText, LinesStartWhereTheAlignmentSays) {
  struct TCase {
    uint8_t Align;
    bool Column;
  };
  const TCase cases[] = {{1, false}, {2, false}, {1, true}, {2, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.Align) << " column " << c.Column);
    TWrapPage page;
    TPDFPainter& p = page.P();
    p.TextAlignment = c.Align;
    p.SetContent("");
    if (c.Column)
      p.DrawWrappedText("abc de", "\r\n", 100, 700, 30);
    else
      p.DrawMultiLineText("|", "abc|de", 100, 700, 0);
    const std::vector<TShown> shown = ShownLines(p.ContentText());
    ASSERT_EQ(shown.size(), 2u);
    const double step = p.GetTextHeight();
    for (size_t i = 0; i < 2; ++i) {
      const double w = p.GetVisibleTextWidth(shown[i].Text);
      double x = 0;
      if (c.Column)
        x = c.Align == 1 ? 100 + (30 - w) / 2 : 100 + 30 - w;
      else
        x = c.Align == 1 ? 100 - w / 2 : 100 - w;
      EXPECT_NEAR(shown[i].TmX, x, 1e-3);
      EXPECT_NEAR(shown[i].TmY, 700 - step * static_cast<double>(i), 1e-3);
      EXPECT_EQ(shown[i].Op, "Tj");
    }
  }
}

// Rectangles ("re") and straight lines ("m" ... "l") of the content, read from its operator stream.
struct TDrawnShapes {
  std::vector<std::array<double, 4>> Boxes;  // x, y, w, h as written
  std::vector<std::array<double, 4>> Lines;  // x1, y1, x2, y2
};
TDrawnShapes Shapes(const std::string& content) {
  TDrawnShapes out;
  std::istringstream in(content);
  std::string token;
  std::vector<double> operands;
  double mx = 0;
  double my = 0;
  while (in >> token) {
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (end && *end == '\0') {
      operands.push_back(v);
      continue;
    }
    const size_t n = operands.size();
    if (token == "re" && n >= 4)
      out.Boxes.push_back({operands[n - 4], operands[n - 3], operands[n - 2], operands[n - 1]});
    if (token == "m" && n >= 2) {
      mx = operands[n - 2];
      my = operands[n - 1];
    }
    if (token == "l" && n >= 2) out.Lines.push_back({mx, my, operands[n - 2], operands[n - 1]});
    operands.clear();
  }
  return out;
}

// Highlight boxes and underlines follow their lines, an empty line between moving the next ones down
// with its text; justified lines are decorated over the whole width.
TEST(PainterWrappedText, DecorationsFollowTheirLines) {
  struct TCase {
    uint8_t Underline;
    std::vector<double> Offsets;  // of each underline of a line from its baseline, in units of the size
  };
  const std::vector<TCase> cases = {
      {1, {-0.125}}, {2, {-0.125, -0.25}}, {3, {0.3}}, {4, {0 /* ascent + 0.125, below */}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Underline));
    TWrapPage page;
    TPDFPainter& p = page.P();
    p.HighlightStyle = 1;
    p.UnderlineStyle = c.Underline;
    p.TextAlignment = 4;
    const std::string keptLineColor = p.GetLineColorOperator();
    const double keptWidth = p.GetLineWidth();
    p.SetContent("");
    TPDFTextBlockFlags flags;
    p.DrawTextLines("\n", "ab\n\ncd", 40, flags, 700, 50);
    const TDrawnShapes shapes = Shapes(p.ContentText());
    const double step = p.GetTextHeight();
    const double size = p.GetFontSize();
    const double baselines[] = {700, 700 - 2 * step};
    ASSERT_EQ(shapes.Boxes.size(), 2u);
    ASSERT_EQ(shapes.Lines.size(), 2 * c.Offsets.size());
    for (size_t i = 0; i < 2; ++i) {
      const auto& box = shapes.Boxes[i];
      EXPECT_NEAR(box[0], 50 - 0.5, 1e-3);
      EXPECT_NEAR(box[2], 40 + 1, 1e-3);
      EXPECT_NEAR(box[1] + box[3], baselines[i] + p.GetTextBound(2), 1e-3);
      for (size_t j = 0; j < c.Offsets.size(); ++j) {
        const auto& line = shapes.Lines[i * c.Offsets.size() + j];
        double y = baselines[i] + c.Offsets[j] * size;
        if (c.Underline == 4) y = baselines[i] + p.GetTextAscent() + 0.125 * size;
        EXPECT_NEAR(line[1], y, 1e-3) << i << " " << j;
        EXPECT_NEAR(line[3], y, 1e-3);
        EXPECT_NEAR(line[0], 50, 1e-3);
        EXPECT_NEAR(line[2], 90, 1e-3);
      }
    }
    // The line state is the caller's again, to be written before the next stroke.
    EXPECT_EQ(p.GetLineColorOperator(), keptLineColor);
    EXPECT_EQ(p.GetLineWidth(), keptWidth);
    EXPECT_TRUE(p.IsStatePending(TPDFPainterState::LineColor));
  }
}

// ---- Text boxes -------------------------------------------------------------------------------------------

TEST(PainterWrappedText, TextBoxCodesPlaceAndTruncate) {
  TWrapPage page;
  TPDFPainter& p = page.P();
  const double th = p.GetTextHeight();
  const double top = p.GetTextBound(2);
  const std::string text = "aaaa bbbb cccc dddd";  // four lines in a column of 30
  struct TCase {
    int32_t Code;
    double Height;
    int32_t Lines;
    double FirstBaseline;  // below the top y = 700
  };
  const std::vector<TCase> cases = {
      {1, 100, 4, top},
      {2, 100, 4, 100 - 4 * th + top},
      {0, 100, 4, (100 - 4 * th) / 2 + top},
      {4, 100, 1, top},             // single line, top
      {5, 100, 1, 100 - th + top},  // single line, bottom
      {1, 2.5 * th, 2, top},        // two lines fit
      {1, 0.5 * th, 0, 0},          // not one line fits
      {1, -50, 0, 0},               // a negative height keeps nothing, and removes no more
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.Code << " height " << c.Height);
    p.SetContent("");
    const int32_t drawn = p.DrawTextBox(text, c.Code, 10, 700, 30, c.Height, "\r\n");
    EXPECT_EQ(drawn, c.Lines);
    const std::vector<TShown> shown = ShownLines(p.ContentText());
    ASSERT_EQ(shown.size(), static_cast<size_t>(c.Lines));
    if (c.Lines == 0) continue;
    EXPECT_EQ(shown[0].Text, "aaaa");
    // The text matrix sits one line above the first baseline.
    EXPECT_NEAR(shown[0].TmY, 700 - c.FirstBaseline + th, 1e-3);
  }
  // Empty lines at the end are dropped.
  p.SetContent("");
  EXPECT_EQ(p.DrawTextBox("ab\r\n\r\n\r\n", 1, 10, 700, 30, 100, "\r\n"), 1);
  EXPECT_EQ(p.DrawTextBox("", 1, 10, 700, 30, 100, "\r\n"), 0);
}

TEST(PainterWrappedText, FitTextBoxStepsDownAndNeverAboveTheEntrySize) {
  struct TCase {
    const char* Name;
    std::string Text;
    int32_t Code;
    double Width, Height;
  };
  const std::vector<TCase> cases = {
      {"fits at entry", "short", 1, 200, 100},
      {"taller than the box", "many words in a narrow column that must shrink to fit", 0, 60, 40},
      {"one line to the width", "a single line much too wide", 4, 50, 100},
      {"no cut inside words", "extraordinarily", 101, 40, 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWrapPage page(4, 12);
    TPDFPainter& p = page.P();
    p.SetTextUnderlineWidth(2);
    p.SetTextUnderlineDistance(1.5);
    p.SetContent("");
    p.FitTextBox(c.Text, c.Code, 10, 700, c.Width, c.Height, "\r\n");
    // The entry size is selected again, its state to be written before the next text, and the underline
    // settings are the caller's again.
    EXPECT_EQ(p.GetFontSize(), 12);
    EXPECT_EQ(p.GetTextUnderlineWidth(), 2);
    EXPECT_EQ(p.GetTextUnderlineDistance(), 1.5);
    EXPECT_TRUE(p.IsStatePending(TPDFPainterState::Font));
    const std::vector<double> sizes = FontSizes(p.ContentText());
    ASSERT_FALSE(sizes.empty());
    const double found = sizes.back();
    EXPECT_LE(found, 12 + 1e-9);
    EXPECT_GT(found, 0);
    // What was drawn fits at the size found.
    p.SelectFont(p.GetFont(), found);
    const int32_t code = c.Code % 100;
    if (code > 2) {
      EXPECT_LE(p.GetTextWidth(c.Text), c.Width + 1e-6);
    } else {
      TPDFTextBlockFlags flags;
      EXPECT_LE(p.MeasureWrappedTextHeight(c.Text, "\r\n", flags, c.Width), c.Height + 1e-6);
      if (c.Code >= 100) {
        for (size_t i = 0; i + 1 < flags.size(); ++i) EXPECT_FALSE(flags[i].WordCut);
      }
    }
    if (std::string(c.Name) == "fits at entry") {
      EXPECT_EQ(found, 12);
    } else {
      EXPECT_LT(found, 12);
      // A tenth more would not fit: the search went down at least to steps of a tenth.
      p.SelectFont(p.GetFont(), found + 0.11);
      TPDFTextBlockFlags flags;
      if (code > 2)
        EXPECT_GT(p.GetTextWidth(c.Text), c.Width);
      else
        EXPECT_TRUE(p.MeasureWrappedTextHeight(c.Text, "\r\n", flags, c.Width) > c.Height ||
                    (c.Code >= 100 && std::any_of(flags.begin(), flags.end() - 1,
                                                  [](const TPDFTextBlockFlag& f) { return f.WordCut; })));
    }
  }
}

TEST(PainterWrappedText, RotatedBoxesTurnAboutTheCornerAndPutThePrecisionBack) {
  TWrapPage page;
  TPDFPainter& p = page.P();
  p.SetContent("");
  EXPECT_EQ(p.DrawRotatedTextBox("ab cd", 1, 100, 600, 100, 50, 30, "\r\n"), 1);
  EXPECT_EQ(p.Precision, 4);
  const std::string content = p.ContentText();
  const double c = std::cos(std::numbers::pi / 6);
  const double s = std::sin(std::numbers::pi / 6);
  p.Precision = 8;
  const std::string turn = p.FormatNumber(c) + p.FormatNumber(s) + p.FormatNumber(-s) + p.FormatNumber(c) + " 0 0 cm\n";
  const std::string back = p.FormatNumber(c) + p.FormatNumber(-s) + p.FormatNumber(s) + p.FormatNumber(c) + " 0 0 cm\n";
  p.Precision = 4;
  const size_t at = content.find("1 0 0 1 100 600 cm\n" + turn);
  const size_t end = content.find(back + "1 0 0 1 -100 -600 cm\n");
  ASSERT_NE(at, std::string::npos) << content;
  ASSERT_NE(end, std::string::npos) << content;
  // The box is drawn at the turned origin, between the two.
  const size_t text = content.find("(ab cd)'");
  EXPECT_TRUE(text > at && text < end) << content;
  p.SetContent("");
  p.FitRotatedTextBox("ab", 1, 10, 20, 100, 50, 90, "\r\n");
  EXPECT_NE(p.ContentText().find("0 1 -1 0  0 0 cm"), std::string::npos) << p.ContentText();
  EXPECT_EQ(p.GetFontSize(), 10);
}

TEST(PainterWrappedText, CombCellsCentreOneCharacterEach) {
  TWrapPage page;
  TPDFPainter& p = page.P();
  p.TextAlignment = 2;
  p.SetContent("");
  p.DrawCombText("ABCDEF", 4, 100, 700, 120, 20);
  EXPECT_EQ(p.TextAlignment, 2);
  const std::vector<TShown> shown = ShownLines(p.ContentText());
  ASSERT_EQ(shown.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(shown[i].Text, std::string(1, static_cast<char>('A' + i)));
    // Centred in the cell: its start is the cell's middle less half the character.
    EXPECT_NEAR(shown[i].TmX, 100 + 30 * static_cast<double>(i) + 15 - p.GetVisibleTextWidth(shown[i].Text) / 2, 1e-3);
  }
  p.SetContent("");
  p.DrawCombText("AB", 0, 100, 700, 120, 20);
  EXPECT_TRUE(ShownLines(p.ContentText()).empty());
}

// ---- What pdftotext reads ---------------------------------------------------------------------------------

TEST(PainterWrappedTextTools, LinesBreakAsTheLayoutShows) {
  if (!HaveTools({"pdftotext", "qpdf"})) GTEST_SKIP() << "pdftotext or qpdf missing";
  TTempDir dir;
  TWrapPage page(4, 12);
  TPDFPainter& p = page.P();
  const std::string text =
      "Wrapped text breaks its lines where the next word would pass the edge of the column,\r\nand a break "
      "string starts a new paragraph.";
  p.DrawWrappedText(text, "\r\n", 72, 720, 200);
  std::vector<std::string> lines;
  p.WrapTextToList(text, lines, "\r\n", 200);
  const std::string file = page.Save(dir, "layout.pdf");
  EXPECT_EQ(ToolCheckProblems(file), "");
  std::istringstream in(ToolLayoutText(file));
  std::vector<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    std::string collapsed;
    std::istringstream words(line);
    std::string w;
    while (words >> w) collapsed += (collapsed.empty() ? "" : " ") + w;
    if (!collapsed.empty()) seen.push_back(collapsed);
  }
  EXPECT_EQ(seen, lines);
  EXPECT_GE(lines.size(), 3u);
}

TEST(PainterWrappedTextTools, JustifiedAndAlignedLinesMeetTheColumnEdges) {
  if (!HaveTools({"pdftotext", "qpdf"})) GTEST_SKIP() << "pdftotext or qpdf missing";
  TTempDir dir;
  const std::string text = "Justified lines end at the right edge of their column, every one but the last line.";
  const double left = 72;
  const double width = 180;
  struct TCase {
    uint8_t Align;
    const char* Name;
  };
  const TCase cases[] = {{3, "justified"}, {1, "centre"}, {2, "right"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWrapPage page(4, 12);
    TPDFPainter& p = page.P();
    p.TextAlignment = c.Align;
    p.DrawWrappedText(text, "\r\n", left, 720, width);
    std::vector<std::string> lines;
    p.WrapTextToList(text, lines, "\r\n", width);
    ASSERT_GE(lines.size(), 3u);
    const std::string file = page.Save(dir, std::string(c.Name) + ".pdf");
    EXPECT_EQ(ToolCheckProblems(file), "");
    const std::vector<TToolWord> words = ToolWords(file);
    // Group the words by line (their top edge).
    std::vector<std::vector<TToolWord>> rows;
    for (const TToolWord& w : words) {
      if (rows.empty() || std::abs(rows.back().front().YMin - w.YMin) > 1)
        rows.push_back({w});
      else
        rows.back().push_back(w);
    }
    ASSERT_EQ(rows.size(), lines.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const double xMin = rows[i].front().XMin;
      const double xMax = rows[i].back().XMax;
      const double w = p.GetVisibleTextWidth(lines[i]);
      if (c.Align == 3) {
        EXPECT_NEAR(xMin, left, 0.5) << i;
        if (i + 1 < rows.size())
          EXPECT_NEAR(xMax, left + width, 0.5) << i;
        else
          EXPECT_NEAR(xMax, left + w, 0.5) << i;
      } else if (c.Align == 1) {
        EXPECT_NEAR((xMin + xMax) / 2, left + width / 2, 0.5) << i;
      } else {
        EXPECT_NEAR(xMax, left + width, 0.5) << i;
      }
    }
  }
}

TEST(PainterWrappedTextTools, CombCellsHoldOneCharacterEach) {
  if (!HaveTools({"pdftotext", "qpdf"})) GTEST_SKIP() << "pdftotext or qpdf missing";
  TTempDir dir;
  TWrapPage page(4, 12);
  TPDFPainter& p = page.P();
  p.DrawCombText("K7Q2", 4, 100, 700, 160, 24);
  const std::string file = page.Save(dir, "comb.pdf");
  EXPECT_EQ(ToolCheckProblems(file), "");
  const std::vector<TToolWord> words = ToolWords(file);
  ASSERT_EQ(words.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(words[i].Text, std::string(1, "K7Q2"[i]));
    const double middle = (words[i].XMin + words[i].XMax) / 2;
    EXPECT_NEAR(middle, 100 + 40 * static_cast<double>(i) + 20, 0.5) << i;
  }
}
