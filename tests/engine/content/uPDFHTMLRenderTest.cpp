// HTML-styled text: the parser's elements, the continuation format, and the layout as the content it
// writes shows it (fonts, sizes, colours, positions, spacings, boxes and underlines of every tag), the
// height limit with its continuation, and odd markup that must neither hang nor crash.
#include "engine/content/uPDFHTMLRender.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "tests/support/CpuCeiling.h"

namespace kavrel {
namespace {

// ---- A small reader of the content written -----------------------------------------------------------

struct TShownRun {
  // Resource name as the last Tf gave it, without its slash, so it can be compared with FontName.
  // ReadContent copies the whole text state into each run at its Tj, so a run can be checked
  // without its neighbours.
  std::string Font;
  double Size = 0;
  std::string Text;
  // Translation of the last Tm, which is the only operator the reader takes a position from. The
  // rise is kept apart in Rise, so a superscript still reports the baseline its Tm names.
  double X = 0;
  double Y = 0;
  std::string Color;  // the non-stroking colour operator in force
  double Rise = 0;
  double WordSpacing = 0;
  double CharSpacing = 0;
};

// A rectangle as its "re" operator gives it, with X and Y at the lower left corner. The colour is
// the one in force when the path is built, so a fill colour has to be written before the rectangle
// to be seen here.
struct TBox {
  double X = 0, Y = 0, W = 0, H = 0;
  std::string Color;
};

// Result of ReadContent. It owns copies of everything read, so the painter can be cleared or asked
// for measurements afterwards without changing it.
struct TContent {
  std::vector<TShownRun> Runs;
  std::vector<TBox> Boxes;
  std::vector<double> StrokedLineYs;  // y of each "m ... l S" line
  // Number of "c" operators. BackgroundsFillTheRunsBox tells a rounded box by its four corner
  // curves, since such a box writes no "re".
  int Curves = 0;
  std::string Text;  // all runs' texts joined

  // The runs of one line, by baseline.
  std::map<double, std::vector<TShownRun>, std::greater<>> Lines() const {
    // PDF y grows upwards, so descending order puts the top line first and lines.begin() is the
    // first line of the text.
    std::map<double, std::vector<TShownRun>, std::greater<>> lines;
    // Rounding to thousandths makes baselines that differ only in floating-point noise share a
    // key. Runs within a line keep the order they were drawn in.
    for (const TShownRun& r : Runs) lines[std::round(r.Y * 1000) / 1000].push_back(r);
    return lines;
  }
  // Gives the first run whose whole text matches, or null. The pointer leads into Runs, so it dies
  // when the TContent is assigned anew; a test that draws again into the same variable must search
  // again.
  const TShownRun* Find(const std::string& text) const {
    for (const TShownRun& r : Runs)
      if (r.Text == text) return &r;
    return nullptr;
  }
};

// Reads content the way PDF is written, operands first: tokens pile up in operands until an
// operator comes, which takes what it needs from the end. State such as font, colour, rise and
// spacing stays in force until the next operator that sets it. Text is picked up from Tj alone.
TContent ReadContent(const std::string& content) {
  TContent out;
  std::vector<std::string> operands;
  std::string font, color;
  double size = 0, rise = 0, tw = 0, tc = 0, tx = 0, ty = 0;
  double mx = 0, my = 0;
  bool lineSegment = false;
  size_t i = 0;
  // Counts from the end: number(1) is the last operand and number(4) the fourth from last. With
  // too few operands at() throws, and stod throws on one that is no number, so malformed content
  // fails the test instead of being read as zeros.
  const auto number = [&](size_t k) { return std::stod(operands.at(operands.size() - k)); };
  while (i < content.size()) {
    const char c = content[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // A literal string ends at its matching parenthesis, not at the first one: "(a(b)c)" gives
    // "a(b)c" because depth goes 1, 2, 1, 0.
    if (c == '(') {
      std::string s;
      int depth = 1;
      ++i;
      while (i < content.size()) {
        char d = content[i++];
        if (d == '\\' && i < content.size()) {
          const char e = content[i++];
          static const std::map<char, char> kEscapes = {
              {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'}, {'f', '\f'}};
          const auto it = kEscapes.find(e);
          // An escape that is not in the table stands for the character itself, which covers the
          // backslash and both parentheses. Octal escapes are not translated, so the reader
          // expects high bytes to stand raw in the string.
          s += it == kEscapes.end() ? e : it->second;
          continue;
        }
        if (d == '(') ++depth;
        // The depth is lowered only when the character is a closing parenthesis. An inner one
        // leaves the depth above 0 and falls through to be added to the text.
        if (d == ')' && --depth == 0) break;
        s += d;
      }
      operands.push_back(s);
      continue;
    }
    // Starting one past the current character guarantees progress on any input. Brackets are
    // tokens of their own, and a slash or parenthesis ends a token even without a blank, so "/F1
    // 10 Tf(x)Tj" is split correctly.
    size_t j = i + 1;
    if (c != '[' && c != ']')
      while (j < content.size() && !std::isspace(static_cast<unsigned char>(content[j])) && content[j] != '(' &&
             content[j] != '/' && content[j] != '[' && content[j] != ']')
        ++j;
    const std::string token = content.substr(i, j - i);
    i = j;
    // Names, brackets and anything that starts like a number wait as operands; every other token
    // is taken as an operator.
    if (token[0] == '/' || token == "[" || token == "]" || std::isdigit(static_cast<unsigned char>(token[0])) ||
        token[0] == '-' || token[0] == '.') {
      operands.push_back(token);
      continue;
    }
    if (token == "Tf") {
      font = operands.at(operands.size() - 2).substr(1);
      size = number(1);
    } else if (token == "rg" || token == "k") {
      // The colour is kept as written, operands and operator together, for example "1 0 0 rg" or
      // "0 0 0 1 k". Comparing that text checks the colour space along with the values.
      color.clear();
      const size_t n = token == "rg" ? 3 : 4;
      for (size_t k = operands.size() - n; k < operands.size(); ++k) color += operands[k] + " ";
      color += token;
    } else if (token == "Ts") {
      rise = number(1);
    } else if (token == "Tw") {
      tw = number(1);
    } else if (token == "Tc") {
      tc = number(1);
    } else if (token == "Tm") {
      // Tm has six operands, and the last two are the horizontal and vertical translation. The
      // scale and slant parts are ignored.
      tx = number(2);
      ty = number(1);
    } else if (token == "Tj") {
      out.Runs.push_back({font, size, operands.back(), tx, ty, color, rise, tw, tc});
      out.Text += operands.back();
    } else if (token == "re") {
      // The operands of "re" are x, y, width and height, so x is the fourth from the end.
      out.Boxes.push_back({number(4), number(3), number(2), number(1), color});
    } else if (token == "c") {
      ++out.Curves;
    } else if (token == "m") {
      mx = number(2);
      my = number(1);
      lineSegment = false;
    } else if (token == "l") {
      // Only a segment that ends at the y it started from counts, which leaves out slanted and
      // upright lines. Both values are parsed from text, so the exact comparison is sound for a
      // horizontal line.
      lineSegment = number(1) == my;
    } else if (token == "S" && lineSegment) {
      out.StrokedLineYs.push_back(my);
      lineSegment = false;
    }
    (void)mx;
    // Operators without a branch above come here too and drop their operands, so nothing left over
    // can be mistaken for an operand of the next operator.
    operands.clear();
  }
  return out;
}

// ---- A page with the four HTML fonts (Helvetica and its styles) ----------------------------------------

class HTMLRender : public ::testing::Test {
 protected:
  // The fonts must be prepared before the painter is asked for them. A failed ASSERT here keeps
  // the test body from running, so the tests can use P and the normal font without checking them.
  void SetUp() override {
    ASSERT_TRUE(Doc.NewDocument());
    Doc.PrepareHTMLFonts();
    // Points at the painter the document's page tree hands out; the fixture does not own it, and
    // it is usable only as long as Doc lives.
    P = &Doc.PageTree()->Painter();
    ASSERT_NE(P->GetHTMLNormalFont(), nullptr);
  }

  // The kind is 0 normal, 1 bold, 2 italic, 3 bold italic, the same numbering Width and the case
  // tables use. It indexes the array unchecked.
  std::string FontName(int kind) const {
    TPDFPainterFont* fonts[4] = {P->GetHTMLNormalFont(), P->GetHTMLBoldFont(), P->GetHTMLItalicFont(),
                                 P->GetHTMLBoldItalicFont()};
    return fonts[kind]->GetResourceName();
  }
  // The default column runs from x 50 to x 250 with its top at y 700, and the expected positions
  // in the tests are worked out from these numbers. Everything not set here keeps the default of
  // THTMLSettings, which is where the 10-point black text comes from.
  THTMLSettings Settings(double left = 50, double top = 700, double width = 200) const {
    THTMLSettings s;
    s.NormalFont = P->GetHTMLNormalFont();
    s.BoldFont = P->GetHTMLBoldFont();
    s.ItalicFont = P->GetHTMLItalicFont();
    s.BoldItalicFont = P->GetHTMLBoldItalicFont();
    s.Left = left;
    s.Top = top;
    s.Width = width;
    return s;
  }
  // Draws into a cleared content and reads what was written.
  TContent Draw(const std::string& text, double width = 200, double height = 0, std::string* rest = nullptr,
                double* used = nullptr) {
    // Without the clearing, the runs of an earlier Draw would be read again. The renderer is new
    // for each call as well, so a continuation can only work through what the remaining text
    // itself carries.
    P->Clear();
    THTMLRenderer r(*P);
    std::string remaining;
    // A height of 0 means no limit, and the final false asks for drawing; true would only measure.
    // The result is the height used.
    const double h = r.Render(text, Settings(50, 700, width), remaining, height, false);
    if (rest) *rest = remaining;
    if (used) *used = h;
    return ReadContent(P->ContentText());
  }
  // Width of a text in a font kind and size, as the painter measures it.
  double Width(const std::string& text, int kind = 0, double size = 10) {
    TPDFPainterFont* fonts[4] = {P->GetHTMLNormalFont(), P->GetHTMLBoldFont(), P->GetHTMLItalicFont(),
                                 P->GetHTMLBoldItalicFont()};
    P->SelectFont(fonts[kind], size);
    // The painter is shared with the drawing, so spacing and scaling are put back to neutral
    // before measuring; otherwise what a justified line left set could enter the expected width.
    P->SetTextCharSpacing(0);
    P->SetTextWordSpacing(0);
    P->SetTextScaling(100);
    return P->GetTextWidth(text);
  }
  // Leaves the normal font selected in the given size, so call it before or after a Draw but do
  // not rely on the painter's font across it.
  double LineHeight(double size = 10) {
    P->SelectFont(P->GetHTMLNormalFont(), size);
    return P->GetTextHeight();
  }

  TPDFDocument Doc;
  TPDFPainter* P = nullptr;
};

// Writes the elements as one comparable line: T for a tag, W for anything else, then the source
// position and the text. For "a<b>c</b>" this is "W1:a|T2:<b>|W5:c|T6:</b>", which shows that
// positions count from 1 in the source.
std::string Describe(const THTMLParser& parser) {
  std::string out;
  for (const auto& e : parser.Elements) {
    if (!out.empty()) out += "|";
    out += dynamic_cast<const THTMLTag*>(e.get()) ? "T" : "W";
    out += std::to_string(e->SourcePos) + ":" + e->AsText();
  }
  return out;
}

// ---- Parser --------------------------------------------------------------------------------------------

TEST(HTMLParser, ElementsOfMarkup) {
  // The rules the table pins down: a "<" without a later ">" is text but starts a new element; a
  // tag runs to the first ">", so "<<p>>" leaves one ">" over; names and values of attributes come
  // back in lower case; a trailing name without a value falls away; blanks and line ends shrink to
  // one blank; "&lt;" and "&gt;" become brackets that open no tag, while "&amp;" stays as it is.
  struct TCase {
    const char* Text;
    const char* Elements;
  };
  const TCase cases[] = {
      {"plain text", "W1:plain text"},
      {"a<b>c</b>", "W1:a|T2:<b>|W5:c|T6:</b>"},
      {"x > y", "W1:x > y"},
      {"a < b", "W1:a |W3:< b"},
      {"<p", "W1:<p"},
      {"a>b<c>d", "W1:a>b|T4:<c>|W7:d"},
      {"<B>X</B>", "T1:<b>|W4:X|T5:</b>"},
      {"<<p>>", "T1:<<p>|W5:>"},
      {"<>", "T1:<>"},
      {"", ""},
      {"<font size=3 COLOR=\"#FF 00\" bold>", "T1:<font size=3 color=\"#ff 00\">"},
      {"<font Bold size=3>", "T1:<font Bold size=3>"},
      {"<font\nsize=3\tcolor=red>", "T1:<font size=3 color=red>"},
      {"&lt;b&gt; &amp;", "W1:<b> &amp;"},
      {" a \r\n\t b ", "W1: a b "},
      {"<a x=\"unterminated>", "T1:<a x=\"unterminated>"},
      {"<a = = =>", "T1:<a = = =>"},
      {"<a ==\"\"=\">", "T1:<a ==\"\"=\">"},
      {"<a \"=\" b=\"c d\" e>", "T1:<a \"=\" b=\">"},
      {"<font a b=\"C d\" e=f g>", "T1:<font a b=\"c d\" e=f>"},
  };
  for (const TCase& c : cases) {
    // A new parser for each case, because Parse adds to the elements already held.
    THTMLParser parser;
    parser.Parse(c.Text);
    EXPECT_EQ(Describe(parser), c.Elements) << c.Text;
  }
}

TEST(HTMLParser, WordsKeepLeadingAndTrailingBlanksAsEmptyWords) {
  THTMLParser parser;
  parser.Parse("  one\r\ntwo  <b> x");
  ASSERT_EQ(parser.Elements.size(), 3u);
  const auto* first = dynamic_cast<const THTMLWords*>(parser.Elements[0].get());
  ASSERT_NE(first, nullptr);
  // The empty strings at the ends record that a blank touched the neighbouring tag. The layout
  // needs that to tell "a <b>b" from "a<b>b". The "\r\n" between the words leaves only a word
  // boundary.
  EXPECT_EQ(first->WordList, (std::vector<std::string>{"", "one", "two", ""}));
  const auto* last = dynamic_cast<const THTMLWords*>(parser.Elements[2].get());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->WordList, (std::vector<std::string>{"", "x"}));
  // Positions count source characters, not shortened ones: two blanks, "one", "\r\n", "two" and
  // two blanks take 1 to 12, the tag 13 to 15, so the words after it start at 16.
  EXPECT_EQ(last->SourcePos, 16);
  // Parse appends; Clear empties.
  parser.Parse("more");
  EXPECT_EQ(parser.Elements.size(), 4u);
  // The position restarts at 1 with each Parse, so it is relative to the text of that call and not
  // to all text parsed so far.
  EXPECT_EQ(parser.Elements[3]->SourcePos, 1);
  parser.Clear();
  EXPECT_TRUE(parser.Elements.empty());
}

// ---- Continuation format -------------------------------------------------------------------------------

TEST_F(HTMLRender, FormatStackTextRoundTrips) {
  // The text is a marker, an eight-digit count, the items and one alignment letter before the end
  // marker. Each item has a fixed 41 characters: font identifier 8, size 8, colour 8, background
  // 8, underline letter 1 and flags 8. The reader depends on these widths, so writer and reader
  // must change together.
  const THTMLSettings s = Settings();
  THTMLStackItem base;
  base.Font = s.NormalFont;
  THTMLStackItem top;
  top.Font = s.BoldFont;
  // 6.6666... is written as "0006.666": the size is cut after three decimals, not rounded. That is
  // why the value read back below is 6.666.
  top.Size = 10.0 * 2 / 3;
  top.Color = "##ff0000";
  top.Background = "00ff0000";
  top.UnderlineStyle = kHTMLUnderlineDouble;
  top.Flags = kHTMLFlagRoundBack | kHTMLFlagSuperscript;
  // Eight hexadecimal digits and the terminator. The identifiers come from the document's fonts,
  // so the expected text has to be built at run time.
  char ids[2][9];
  std::snprintf(ids[0], sizeof ids[0], "%08X", static_cast<unsigned>(s.NormalFont->GetFontObjectId()));
  std::snprintf(ids[1], sizeof ids[1], "%08X", static_cast<unsigned>(s.BoldFont->GetFontObjectId()));
  const std::string text = EncodeHTMLFormatStack({base, top}, kHTMLAlignJustified);
  EXPECT_EQ(text, std::string("<stack><!--00000002") + ids[0] + "0010.000##000000        N00000000" + ids[1] +
                      "0006.666##ff000000ff0000D00000003J--></stack>");

  std::vector<THTMLStackItem> back;
  uint8_t align = 0;
  // The block is found in the middle of other text, and its font identifiers are turned back into
  // fonts through the settings passed in.
  ASSERT_TRUE(DecodeHTMLFormatStack("text before " + text + " after", s, back, align));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(align, kHTMLAlignJustified);
  EXPECT_EQ(back[0].Font, s.NormalFont);
  EXPECT_EQ(back[0].Size, 10);
  // No background is written as eight blanks to keep the item's length, and those blanks must come
  // back as an empty string.
  EXPECT_EQ(back[0].Background, "");
  EXPECT_EQ(back[1].Font, s.BoldFont);
  EXPECT_DOUBLE_EQ(back[1].Size, 6.666);
  EXPECT_EQ(back[1].Color, "##ff0000");
  EXPECT_EQ(back[1].Background, "00ff0000");
  EXPECT_EQ(back[1].UnderlineStyle, kHTMLUnderlineDouble);
  EXPECT_EQ(back[1].Flags, 3);
}

TEST_F(HTMLRender, FormatStackTextReadsOnlyWhatItHolds) {
  const THTMLSettings s = Settings();
  THTMLStackItem item;
  item.Font = s.ItalicFont;
  item.Size = 123456;  // wider than the field: capped so that the item keeps its length
  const std::string good = EncodeHTMLFormatStack({item}, kHTMLAlignCenter);
  EXPECT_NE(good.find("9999.999"), std::string::npos);
  struct TCase {
    // Found tells whether both markers were there in the right order, Items how many could be
    // read. The two differ: a block with damaged content is found and yields no items.
    std::string Text;
    bool Found;
    size_t Items;
    uint8_t Align;
  };
  const std::string foreignFont =
      "<stack><!--00000001" + std::string("7FFFFFFF") + "0012.000##000000        U00000000R--></stack>";
  // The start marker takes 11 characters and the count 8, so good.substr(19) begins at the first
  // item. Putting another count before it damages the count alone.
  const TCase cases[] = {
      {good, true, 1, kHTMLAlignCenter},
      {"<stack><!--00000001", false, 0, 0},                   // no end marker
      {"--></stack><stack><!--00000001", false, 0, 0},        // the end marker comes first
      {"<stack><!--00000009abc--></stack>", true, 0, 0},      // items shorter than their length
      {"<stack><!--zzzzzzzz" + good.substr(19), true, 0, 1},  // a count that is no number reads 0
      {"<stack><!--99999999" + good.substr(19), true, 1, 1},  // a count beyond the items
      {foreignFont, true, 1, kHTMLAlignRight},
  };
  for (const TCase& c : cases) {
    std::vector<THTMLStackItem> stack;
    uint8_t align = 0;
    EXPECT_EQ(DecodeHTMLFormatStack(c.Text, s, stack, align), c.Found) << c.Text;
    EXPECT_EQ(stack.size(), c.Items) << c.Text;
    // The alignment is compared only when an item was read, so the value in the other rows carries
    // no expectation.
    if (c.Found && c.Items > 0) {
      EXPECT_EQ(align, c.Align) << c.Text;
    }
  }
  // A font identifier of no HTML font of the call comes back as the normal font.
  std::vector<THTMLStackItem> stack;
  uint8_t align = 0;
  ASSERT_TRUE(DecodeHTMLFormatStack(foreignFont, s, stack, align));
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0].Font, s.NormalFont);
  EXPECT_EQ(stack[0].UnderlineStyle, kHTMLUnderlineSingle);
  EXPECT_EQ(stack[0].Size, 12);
}

// ---- Layout: formats of the tags -----------------------------------------------------------------------

TEST_F(HTMLRender, PlainTextIsNormalTenPointBlackLeftAligned) {
  double used = 0;
  const TContent c = Draw("Hello world", 200, 0, nullptr, &used);
  ASSERT_EQ(c.Runs.size(), 1u);
  const TShownRun& r = c.Runs[0];
  EXPECT_EQ(r.Text, "Hello world");
  EXPECT_EQ(r.Font, FontName(0));
  EXPECT_EQ(r.Size, 10);
  EXPECT_EQ(r.Color, "0 0 0 rg");
  EXPECT_NEAR(r.X, 50, 1e-3);
  // The baseline sits the font box's top below the column's top; the line uses the box's height.
  P->SelectFont(P->GetHTMLNormalFont(), 10);
  // PDF text is placed by its baseline, while the column is given by its top edge, so the distance
  // from the baseline to the top of the font box has to come off.
  EXPECT_NEAR(r.Y, 700 - P->GetTextBound(2), 1e-3);
  EXPECT_NEAR(used, P->GetTextHeight(), 1e-9);
  EXPECT_TRUE(c.Boxes.empty());
  EXPECT_TRUE(c.StrokedLineYs.empty());
}

TEST_F(HTMLRender, EveryFormatTagSetsItsFontSizeAndColour) {
  // A plain size n gives 2n + 2 points: 3 gives 8, 5 gives 12 and 20 gives 42. A value that is no
  // number counts as 0 and gives 2, as with "12px". With "pt" the number is taken as it stands.
  // Results below 1 are raised to 1, so -5, which would give -8, and "0pt" both end at 1.
  struct TCase {
    const char* Text;  // draws the run "x"
    int Font;          // 0 normal, 1 bold, 2 italic, 3 bold italic
    double Size;
    const char* Color;
    int Rise;  // sign of the rise
  };
  // Superscripts and subscripts use two thirds of the size around them: 10 gives 6.667, and a
  // subscript inside a superscript gives 4.444.
  const double third = 10.0 * 2 / 3;
  const TCase cases[] = {
      {"x", 0, 10, "0 0 0 rg", 0},
      {"<b>x</b>", 1, 10, "0 0 0 rg", 0},
      {"<strong>x</strong>", 1, 10, "0 0 0 rg", 0},
      {"<B>x", 1, 10, "0 0 0 rg", 0},
      {"<i>x</i>", 2, 10, "0 0 0 rg", 0},
      {"<em>x", 2, 10, "0 0 0 rg", 0},
      {"<b><i>x</i></b>", 3, 10, "0 0 0 rg", 0},
      {"<i><b>x", 3, 10, "0 0 0 rg", 0},
      {"<b><i>y</i>x", 1, 10, "0 0 0 rg", 0},
      {"<b><i>y</i></b>x", 0, 10, "0 0 0 rg", 0},
      {"<strong>y</strong>x", 0, 10, "0 0 0 rg", 0},
      {"<em>y</em>x", 0, 10, "0 0 0 rg", 0},
      {"<i><strong>y</strong>x", 2, 10, "0 0 0 rg", 0},
      {"<b><b>x", 1, 10, "0 0 0 rg", 0},
      {"<b>y</font>x", 0, 10, "0 0 0 rg", 0},  // any closing tag pops one level
      {"</b></b>x", 0, 10, "0 0 0 rg", 0},     // the base level stays
      {"<unknown attr=1>x", 0, 10, "0 0 0 rg", 0},
      {"<font size=3>x", 0, 8, "0 0 0 rg", 0},
      {"<font size=\"3\">x", 0, 8, "0 0 0 rg", 0},
      {"<font size=12pt>x", 0, 12, "0 0 0 rg", 0},
      {"<font size=\"12 pt\">x", 0, 12, "0 0 0 rg", 0},
      {"<font size=12px>x", 0, 2, "0 0 0 rg", 0},
      {"<font size=abc>x", 0, 2, "0 0 0 rg", 0},
      {"<font size=0pt>x", 0, 1, "0 0 0 rg", 0},
      {"<font size=-5>x", 0, 1, "0 0 0 rg", 0},
      {"<font size=3><b>x", 1, 8, "0 0 0 rg", 0},
      {"<font size=3><font size=5>y</font>x", 0, 8, "0 0 0 rg", 0},
      {"<font color=#ff0000>x", 0, 10, "1 0 0 rg", 0},
      {"<font color=\"#00FF00\">x", 0, 10, "0 1 0 rg", 0},
      {"<font COLOR=#0000ff>x", 0, 10, "0 0 1 rg", 0},
      {"<font color=ff000000>x", 0, 10, "1 0 0 0 k", 0},
      {"<font color=000000ff>x", 0, 10, "0 0 0 1 k", 0},
      {"<font color=#ff>x", 0, 10, "1 0 0 rg", 0},          // filled with zeros
      {"<font color=#ff0000ffff>x", 0, 10, "1 0 0 rg", 0},  // cut to 8 characters
      {"<font color=zz00ff00>x", 0, 10, "0 0 1 0 k", 0},    // pairs that are no hexadecimal read 0
      {"<font color=#ff0000>y</font>x", 0, 10, "0 0 0 rg", 0},
      {"<font size=5 color=#ff0000><b>x", 1, 12, "1 0 0 rg", 0},
      {"<font size=20>x", 0, 42, "0 0 0 rg", 0},
      {"<sup>x", 0, third, "0 0 0 rg", 1},
      {"<sub>x", 0, third, "0 0 0 rg", -1},
      {"<sup><sup>x", 0, third, "0 0 0 rg", 1},  // a superscript inside one pushes nothing
      {"<sub><sub>x", 0, third, "0 0 0 rg", -1},
      {"<sup><sub>x", 0, third * 2 / 3, "0 0 0 rg", -1},
      {"<sup>y</sup>x", 0, 10, "0 0 0 rg", 0},
      {"<sub>y</sub>x", 0, 10, "0 0 0 rg", 0},
      {"<font color=#ff0000><span background=#00ff00>y</span>x", 0, 10, "1 0 0 rg", 0},
      {"<font color=#ff0000><u>y</u>x", 0, 10, "1 0 0 rg", 0},
      {"<b><sup>x", 1, third, "0 0 0 rg", 1},
  };
  for (const TCase& c : cases) {
    const TContent content = Draw(c.Text);
    // Find wants a run that is exactly "x", so text that only sets the scene is "y" and must end
    // up in a run of its own, which the change of format brings about.
    const TShownRun* r = content.Find("x");
    ASSERT_NE(r, nullptr) << c.Text;
    EXPECT_EQ(r->Font, FontName(c.Font)) << c.Text;
    EXPECT_NEAR(r->Size, c.Size, 1e-3) << c.Text;
    EXPECT_EQ(r->Color, c.Color) << c.Text;
    // Reduces the rise to 1, 0 or -1. The exact amounts are checked in
    // SuperscriptAndSubscriptRise.
    EXPECT_EQ((r->Rise > 0) - (r->Rise < 0), c.Rise) << c.Text;
  }
}

TEST_F(HTMLRender, SuperscriptAndSubscriptRise) {
  const double small = 10.0 * 2 / 3;
  const TShownRun* sup = nullptr;
  TContent c = Draw("<sup>x</sup>");
  sup = c.Find("x");
  ASSERT_NE(sup, nullptr);
  // Measured in the reduced size: a superscript goes up by 6.667 * 2 / 3 = 4.444, a subscript down
  // by 6.667 / 3 = 2.222.
  EXPECT_NEAR(sup->Rise, small * 2 / 3, 1e-3);
  c = Draw("<sub>x</sub>");
  ASSERT_NE(c.Find("x"), nullptr);
  EXPECT_NEAR(c.Find("x")->Rise, -small / 3, 1e-3);
  // After a superscript the rise goes back to 0 for the next run.
  c = Draw("<sup>x</sup>y");
  ASSERT_NE(c.Find("y"), nullptr);
  EXPECT_EQ(c.Find("y")->Rise, 0);
}

TEST_F(HTMLRender, UnderlineStylesDrawTheirLines) {
  P->SelectFont(P->GetHTMLNormalFont(), 10);
  // Overlines sit above the ascent, so it is taken from the same 10-point normal font that the
  // cases draw in.
  const double ascent = P->GetTextAscent();
  struct TCase {
    const char* Text;
    size_t Lines;
    // Offsets for 10-point text, the size of every case: 1.25 below the baseline for an underline,
    // 2.5 for the second line of a double one, 3 above for a strikeout. They would not fit another
    // size.
    double FirstOffset;  // y of the first line relative to the baseline
  };
  const TCase cases[] = {
      {"<u>x</u>", 1, -1.25},
      {"<u style=single>x</u>", 1, -1.25},
      {"<u style=double>x</u>", 2, -1.25},
      {"<u style=\"double\">x</u>", 2, -1.25},
      {"<u STYLE=strikeout>x</u>", 1, 3},
      {"<u style=\"strikeout\">x</u>", 1, 3},
      {"<u style=over>x</u>", 1, ascent + 1.25},
      {"<u style=\"over\">x</u>", 1, ascent + 1.25},
      {"<u>x</u>y", 1, -1.25},
      {"<u>y</u>x", 1, -1.25},  // only "y" is underlined
      {"<u style=double><b>x</b></u>", 2, -1.25},
      {"x", 0, 0},
  };
  for (const TCase& c : cases) {
    const TContent content = Draw(c.Text);
    const TShownRun* r = content.Find("x");
    ASSERT_NE(r, nullptr) << c.Text;
    // An ASSERT, because the lines are indexed below and a missing one must stop the test first.
    ASSERT_EQ(content.StrokedLineYs.size(), c.Lines) << c.Text;
    if (c.Lines > 0) {
      EXPECT_NEAR(content.StrokedLineYs[0] - r->Y, c.FirstOffset, 1e-3) << c.Text;
    }
    if (c.Lines > 1) {
      EXPECT_NEAR(content.StrokedLineYs[1] - r->Y, -2.5, 1e-3) << c.Text;
    }
  }
}

TEST_F(HTMLRender, BackgroundsFillTheRunsBox) {
  const double lh = LineHeight();
  const double w = Width("xy");
  struct TCase {
    const char* Text;
    const char* Color;  // of the box
    bool Rounded;
  };
  const TCase cases[] = {
      {"<span background=#00ff00>xy</span>", "0 1 0 rg", false},
      {"<span background=\"#00ff00\">xy</span>", "0 1 0 rg", false},
      {"<span background=#00ff00 roundback=yes>xy</span>", "0 1 0 rg", true},
      {"<span background=\"#00ff00\" roundback=\"yes\">xy</span>", "0 1 0 rg", true},
      {"<span roundback=no background=ff000000>xy</span>", "1 0 0 0 k", false},
      {"<font background=#0000ff>xy</font>", "0 0 1 rg", false},
      {"<font background=#0000ff roundback=yes>xy</font>", "0 0 1 rg", true},
  };
  for (const TCase& c : cases) {
    const TContent content = Draw(c.Text);
    const TShownRun* r = content.Find("xy");
    ASSERT_NE(r, nullptr) << c.Text;
    EXPECT_EQ(r->Color, "0 0 0 rg") << c.Text;  // the text keeps its own colour
    // A rounded box is drawn with curves and writes no "re", so only its four corners are checked;
    // its colour and extent are compared in no rounded row.
    if (c.Rounded) {
      EXPECT_TRUE(content.Boxes.empty()) << c.Text;
      EXPECT_EQ(content.Curves, 4) << c.Text;
    } else {
      ASSERT_EQ(content.Boxes.size(), 1u) << c.Text;
      const TBox& b = content.Boxes[0];
      EXPECT_EQ(b.Color, c.Color) << c.Text;
      EXPECT_NEAR(b.X, 50, 1e-3) << c.Text;
      // The box is anchored at its lower edge, so y plus height has to reach the column's top at
      // 700.
      EXPECT_NEAR(b.Y + b.H, 700, 1e-3) << c.Text;  // the top edge at the line's top
      EXPECT_NEAR(b.H, lh, 1e-3) << c.Text;
      EXPECT_NEAR(b.W, w, 1e-3) << c.Text;
    }
  }
  // Without a background nothing is filled; after the span the next run has none.
  const TContent after = Draw("<span background=#00ff00>a</span> b");
  EXPECT_EQ(after.Boxes.size(), 1u);
}

TEST_F(HTMLRender, ParagraphAlignmentsPlaceTheLine) {
  // The free space is 200 - w. With a w of 30, for example, centred text would start at 50 + 170 /
  // 2 = 135 and right-aligned text at 50 + 170 = 220. An unknown value such as "middle" falls back
  // to left.
  const double w = Width("ab cd");
  struct TCase {
    const char* Text;
    double X;
  };
  const TCase cases[] = {
      {"<p>ab cd</p>", 50},
      {"<p align=left>ab cd</p>", 50},
      {"<p align=center>ab cd</p>", 50 + (200 - w) / 2},
      {"<p align=\"center\">ab cd</p>", 50 + (200 - w) / 2},
      {"<P ALIGN=RIGHT>ab cd</P>", 50 + 200 - w},
      {"<p align=right>ab cd", 50 + 200 - w},
      {"<p align=middle>ab cd</p>", 50},
  };
  for (const TCase& c : cases) {
    const TContent content = Draw(c.Text);
    ASSERT_FALSE(content.Runs.empty()) << c.Text;
    EXPECT_NEAR(content.Runs[0].X, c.X, 1e-3) << c.Text;
  }
}

TEST_F(HTMLRender, ParagraphsMoveDownByHalfTheSizeExceptTheFirst) {
  const double lh = LineHeight();
  const TContent c = Draw("<p>one</p><p>two</p><p><font size=20>three</font></p>");
  const TShownRun* one = c.Find("one");
  const TShownRun* two = c.Find("two");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  P->SelectFont(P->GetHTMLNormalFont(), 10);
  EXPECT_NEAR(one->Y, 700 - P->GetTextBound(2), 1e-3);  // no space above the first paragraph
  // One line height plus half of the 10-point size. The space is added once between the
  // paragraphs, although one closes and another opens there.
  EXPECT_NEAR(one->Y - two->Y, lh + 5, 1e-3);
}

TEST_F(HTMLRender, BlanksAroundABoldWordAppearOnce) {
  const TContent c = Draw("Text <b>bold</b> more");
  ASSERT_EQ(c.Runs.size(), 3u);
  EXPECT_EQ(c.Runs[0].Text, "Text ");
  EXPECT_EQ(c.Runs[1].Text, "bold");
  // The blank after the bold word belongs to the run that follows it, in the normal font. The
  // width of the gap, and so every x after it, depends on which run holds the blank.
  EXPECT_EQ(c.Runs[2].Text, " more");
  EXPECT_EQ(c.Runs[1].Font, FontName(1));
  EXPECT_NEAR(c.Runs[1].X, 50 + Width("Text "), 1e-3);
  EXPECT_NEAR(c.Runs[2].X, 50 + Width("Text ") + Width("bold", 1), 1e-3);
  EXPECT_EQ(c.Runs[0].Y, c.Runs[2].Y);
}

TEST_F(HTMLRender, EntitiesAreText) {
  TContent c = Draw("&lt;b&gt;x&lt;/b&gt;");
  ASSERT_EQ(c.Runs.size(), 1u);
  EXPECT_EQ(c.Runs[0].Text, "<b>x</b>");
  EXPECT_EQ(c.Runs[0].Font, FontName(0));
  // A joined pair is one word: the column breaks before it, not inside.
  const double column = Width("aaa bb") + 1;
  c = Draw("aaa bb&nbsp;cc", column);
  ASSERT_EQ(c.Runs.size(), 2u);
  EXPECT_EQ(c.Runs[0].Text, "aaa");
  // The literal is split because a hexadecimal escape takes as many digits as follow, and both
  // letters of "cc" would count as digits.
  EXPECT_EQ(c.Runs[1].Text,
            "bb\xA0"
            "cc");
}

TEST_F(HTMLRender, LinesBreakAtTheColumn) {
  // The half point of slack keeps rounding from pushing "two" down, and is far too little to let a
  // third word in.
  const double column = Width("one two") + 0.5;
  const TContent c = Draw("one two six ten", column);
  const auto lines = c.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The blank at which the line breaks belongs to neither line, so the text ends without one.
  EXPECT_EQ(lines.begin()->second[0].Text, "one two");
  EXPECT_EQ(std::next(lines.begin())->second[0].Text, "six ten");
  EXPECT_NEAR(lines.begin()->first - std::next(lines.begin())->first, LineHeight(), 1e-3);
}

TEST_F(HTMLRender, AWordWiderThanTheColumnBreaksBetweenCharacters) {
  // Room for three characters and a little slack, so each cut of the long word takes exactly
  // three.
  const double column = Width("abc") + 0.1;
  const TContent c = Draw("abcdefgh ij", column);
  std::vector<std::string> texts;
  for (const TShownRun& r : c.Runs) texts.push_back(r.Text);
  // "abc" and "def" are cut from the word; "gh" fits, but "gh ij" does not.
  EXPECT_EQ(texts, (std::vector<std::string>{"abc", "def", "gh", "ij"}));
  EXPECT_EQ(c.Lines().size(), 4u);
  // Every line starts at the left edge.
  for (const TShownRun& r : c.Runs) EXPECT_NEAR(r.X, 50, 1e-3);
}

// Keeping one character per line whatever the width is what guarantees progress. A line allowed to
// stay empty would leave the same text for the next line without end.
TEST_F(HTMLRender, ACharacterWiderThanTheColumnStillTakesOneALine) {
  // The column holds no character at all: each line keeps one, and the layout ends.
  const TContent c = Draw("abc de", 1);
  std::vector<std::string> texts;
  for (const TShownRun& r : c.Runs) texts.push_back(r.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(c.Lines().size(), 5u);
}

// The rule that a line takes at least one character may hold only for an empty line. Applied to a
// line already full, it would squeeze the single "x" in past the column's edge.
TEST_F(HTMLRender, AOneCharacterRunAfterAFullLineMovesToTheNextLine) {
  const double column = Width("aaaa") + 0.1;
  const TContent c = Draw("aaaa<b>x</b>", column);
  const TShownRun* x = c.Find("x");
  ASSERT_NE(x, nullptr);
  EXPECT_NEAR(x->X, 50, 1e-3);
  EXPECT_EQ(c.Lines().size(), 2u);
}

TEST_F(HTMLRender, BreaksAndEmptyLines) {
  const double lh = LineHeight();
  struct TCase {
    const char* Text;
    // Each "br" or "li" moves down one line, so n of them in a row give a gap of n and not one
    // collapsed gap. "li" behaves like "br" here and adds no indent or mark.
    double Gap;  // baseline distance from "a" to "b" in line heights
  };
  const TCase cases[] = {
      {"a<br>b", 1}, {"a<br><br>b", 2}, {"a<br><br><br>b", 3}, {"a<BR><br>b", 2},
      {"a<li>b", 1}, {"a<li><li>b", 2}, {"a<br>x<br>b", 2},
  };
  for (const TCase& c : cases) {
    const TContent content = Draw(c.Text);
    const TShownRun* a = content.Find("a");
    const TShownRun* b = content.Find("b");
    ASSERT_NE(a, nullptr) << c.Text;
    ASSERT_NE(b, nullptr) << c.Text;
    EXPECT_NEAR(a->Y - b->Y, c.Gap * lh, 1e-3) << c.Text;
    EXPECT_NEAR(b->X, 50, 1e-3) << c.Text;
  }
}

// The word or character spacing of each line, top to bottom.
std::vector<double> LineSpacings(const TContent& c) {
  std::vector<double> out;
  // A stretched line uses word spacing, or character spacing when it has a single word, so the sum
  // is above 0 in either case. The first run stands for its line.
  for (const auto& [y, runs] : c.Lines()) out.push_back(runs[0].WordSpacing + runs[0].CharSpacing);
  return out;
}

TEST_F(HTMLRender, JustifiedKindsStretchTheirLines) {
  // Two points to spare over "aa bb cc", shared by two blanks, stretch each by 1, well above the
  // threshold of 0.01 used below.
  const double column = Width("aa bb cc") + 2;
  // Three lines: two wrapped ones, a line ended by "br", then the paragraph's last line.
  const std::string body = "aa bb cc dd ee ff gg<br>hh ii<br>jj kk";
  struct TCase {
    const char* Align;
    // One entry per drawn line. The body makes five: "aa bb cc", "dd ee ff", "gg", "hh ii" and "jj
    // kk". The third and fourth end at a "br", the fifth ends the paragraph. "justified" stretches
    // only lines that were wrapped, "lastjustified" adds the paragraph's end, and "forcejustified"
    // takes them all.
    std::vector<bool> Stretched;
  };
  const TCase cases[] = {
      {"justified", {true, true, false, false, false}},   {"\"justified\"", {true, true, false, false, false}},
      {"forcejustified", {true, true, true, true, true}}, {"lastjustified", {true, true, false, false, true}},
      {"left", {false, false, false, false, false}},
  };
  for (const TCase& c : cases) {
    const std::string text = std::string("<p align=") + c.Align + ">" + body + "</p>";
    const TContent content = Draw(text, column);
    const std::vector<double> spacing = LineSpacings(content);
    ASSERT_EQ(spacing.size(), c.Stretched.size()) << text;
    for (size_t i = 0; i < spacing.size(); ++i) {
      EXPECT_EQ(spacing[i] > 0.01, c.Stretched[i]) << text << " line " << i;
    }
  }
}

TEST_F(HTMLRender, AJustifiedLineEndsAtTheColumnEdge) {
  // The column is measured in the normal font, so the extra width of the bold "bb" comes out of
  // the 7 spare points. The expected spacing below therefore measures each run in its own font.
  const double column = Width("aa bb cc") + 7;
  const TContent c = Draw("<p align=justified>aa <b>bb</b> cc dd ee</p>", column);
  const auto lines = c.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const auto& first = lines.begin()->second;
  ASSERT_EQ(first.size(), 3u);
  // Each run starts where the one before ended with its stretched blanks.
  const double tw = first[0].WordSpacing;
  // The line has two blanks, one in "aa " and one in " cc", and they share the free space equally
  // even though they lie in different runs.
  EXPECT_NEAR(tw, (column - Width("aa ") - Width("bb", 1) - Width(" cc")) / 2, 1e-3);
  EXPECT_GT(tw, 1);
  EXPECT_NEAR(first[1].X, 50 + Width("aa ") + tw, 1e-3);
  EXPECT_NEAR(first[2].X, first[1].X + Width("bb", 1), 1e-3);
  // The last run holds one stretched blank, so its plain width plus one tw must end at the
  // column's right edge.
  EXPECT_NEAR(first[2].X + Width(" cc") + tw, 50 + column, 1e-3);
}

TEST_F(HTMLRender, AOneWordJustifiedLineIsStretchedByCharacters) {
  const double column = 100;
  TContent c = Draw("<p align=forcejustified>abcd</p>", column);
  ASSERT_EQ(c.Runs.size(), 1u);
  // Four characters have three gaps between them, and the free width is divided by 3.
  EXPECT_NEAR(c.Runs[0].CharSpacing, (column - Width("abcd")) / 3, 1e-3);
  EXPECT_EQ(c.Runs[0].WordSpacing, 0);
  // Across runs of two fonts the gap between them is stretched too, so that the word ends at the edge.
  c = Draw("<p align=forcejustified>ab<b>cd</b></p>", column);
  ASSERT_EQ(c.Runs.size(), 2u);
  const double tc = (column - Width("ab") - Width("cd", 1)) / 3;
  EXPECT_NEAR(c.Runs[0].CharSpacing, tc, 1e-3);
  // Two of the three gaps lie before "cd": the one inside "ab" and the one between the runs.
  // Leaving out the second would end the word short of the edge.
  EXPECT_NEAR(c.Runs[1].X, 50 + Width("ab") + 2 * tc, 1e-3);
  // A single character is not stretched.
  c = Draw("<p align=forcejustified>a</p>", column);
  ASSERT_EQ(c.Runs.size(), 1u);
  // One character has no gap to share the space, so the spacing must stay 0 and not come from a
  // division by zero.
  EXPECT_EQ(c.Runs[0].CharSpacing, 0);
}

// ---- Height limit and continuation ---------------------------------------------------------------------

TEST_F(HTMLRender, AHeightLimitHandsBackTheRestWithItsFormat) {
  const double lh = LineHeight();
  const double column = Width("word word") + 1;
  const std::string text =
      "<font color=#ff0000><sup>word word word word word word word word word word word word word word word word "
      "word word word word</sup> tail</font> end";
  std::string rest;
  double used = 0;
  // The limit is deliberately no whole number of lines, so the layout has to stop at a line that
  // would only partly fit, within the superscript.
  const TContent first = Draw(text, column, 2.2 * lh, &rest, &used);
  ASSERT_EQ(rest.rfind("<stack><!--", 0), 0u) << rest;
  // The size travels in the format block, cut to 6.666, since the rest no longer contains the tags
  // that set it.
  EXPECT_NE(rest.find("0006.666"), std::string::npos) << rest;
  EXPECT_LE(used, 2.2 * lh);
  ASSERT_FALSE(first.Runs.empty());
  // The rest continues in the same format.
  const TContent second = Draw(rest, column, 0);
  ASSERT_FALSE(second.Runs.empty());
  EXPECT_EQ(second.Runs[0].Color, "1 0 0 rg");
  // The continued size is 6.666 instead of 6.6667; the difference of about 0.0007 is just inside
  // the tolerance.
  EXPECT_NEAR(second.Runs[0].Size, 10.0 * 2 / 3, 1e-3);
  EXPECT_GT(second.Runs[0].Rise, 0);
  // Together the two boxes show the text once.
  const TContent whole = Draw(text, column, 0);
  EXPECT_EQ(first.Text + second.Text, whole.Text);
}

TEST_F(HTMLRender, ContinuationKeepsTheBlanksOfTheText) {
  const double lh = LineHeight();
  const double column = Width("aa bb") + 1;
  struct TCase {
    const char* Text;
  };
  // A word followed directly by a tag must not gain a blank when it is handed on.
  const TCase cases[] = {{"aa bb cc dd<b>ee</b> ff"}, {"aa bb cc&lt;dd<i>x</i>"}, {"aa bb <b>cc dd ee</b>"}};
  for (const TCase& c : cases) {
    std::string rest;
    // One and a half line heights leave room for one line, so the break falls inside the text of
    // each case.
    const TContent first = Draw(c.Text, column, 1.5 * lh, &rest);
    ASSERT_FALSE(rest.empty()) << c.Text;
    const TContent second = Draw(rest, column);
    const TContent whole = Draw(c.Text, column);
    EXPECT_EQ(first.Text + second.Text, whole.Text) << c.Text << " / " << rest;
    ASSERT_EQ(first.Runs.size() + second.Runs.size(), whole.Runs.size()) << c.Text;
    for (size_t i = 0; i < whole.Runs.size(); ++i) {
      // Joins the runs of both boxes into one sequence, so that run i can be compared with run i
      // of the text drawn in one go. The equal counts asserted above keep the index in range.
      const TShownRun& r = i < first.Runs.size() ? first.Runs[i] : second.Runs[i - first.Runs.size()];
      EXPECT_EQ(r.Font, whole.Runs[i].Font) << c.Text << " run " << i;
      EXPECT_EQ(r.Size, whole.Runs[i].Size) << c.Text << " run " << i;
    }
  }
}

TEST_F(HTMLRender, TheLastElementsRestKeepsAFormatOtherThanThePlainOne) {
  const double lh = LineHeight();
  const double column = Width("aa bb") + 1;
  std::string rest;
  Draw("aa bb cc dd", column, 1.5 * lh, &rest);
  // The block is left out when the format is the plain one. The words are written with a blank
  // after each, which is why the rest ends in a blank that the source does not have.
  EXPECT_EQ(rest, "cc dd ");  // plain text: just the words
  Draw("<b>aa bb cc dd", column, 1.5 * lh, &rest);
  ASSERT_EQ(rest.rfind("<stack><!--", 0), 0u);
  // The last six characters are "cc dd ", so the words follow the format block directly.
  EXPECT_EQ(rest.substr(rest.size() - 6), "cc dd ");
  const TContent second = Draw(rest, column);
  ASSERT_FALSE(second.Runs.empty());
  EXPECT_EQ(second.Runs[0].Font, FontName(1));
}

TEST_F(HTMLRender, BoxesSmallerThanALineStillMoveOn) {
  // Each call draws at least one line, so handing the rest on from box to box ends.
  std::string text = "<b>one two three</b> <i>four</i><br><br><font size=30>five six</font>";
  std::string all;
  int boxes = 0;
  // The 100 only keeps a rest that never shrinks from looping for ever; the real expectation is
  // the smaller bound checked afterwards.
  while (!text.empty() && boxes < 100) {
    std::string rest;
    // A height of 1 is a limit, unlike 0, yet is too small for any line here. Each box must draw
    // one line all the same, or the rest would equal its input.
    const TContent c = Draw(text, 60, 1, &rest);
    all += c.Text;
    text = rest;
    ++boxes;
  }
  EXPECT_TRUE(text.empty());
  EXPECT_LT(boxes, 20);
  // Every box ends a line, so blanks at the boxes' edges may fall away; the words are all there once.
  std::string whole = Draw("<b>one two three</b> <i>four</i><br><br><font size=30>five six</font>", 60).Text;
  std::erase(all, ' ');
  std::erase(whole, ' ');
  EXPECT_EQ(all, whole);
}

TEST_F(HTMLRender, MeasuringDrawsNothingAndAnswersTheSameHeight) {
  const std::string text = "<p align=justified>one <b>two</b> three four five six seven</p><p>eight<br><br>nine</p>";
  double drawn = 0;
  Draw(text, 80, 0, nullptr, &drawn);
  // Draw leaves its content in the painter, so it has to be cleared before checking that measuring
  // writes nothing.
  P->Clear();
  THTMLRenderer r(*P);
  std::string rest;
  // Measured at 0, 0 and drawn at 50, 700: the height must depend on the text and the width alone.
  const double measured = r.Render(text, Settings(0, 0, 80), rest, 0, true);
  EXPECT_NEAR(measured, drawn, 1e-9);
  EXPECT_TRUE(rest.empty());
  const TContent c = ReadContent(P->ContentText());
  EXPECT_TRUE(c.Runs.empty());
  EXPECT_TRUE(c.Boxes.empty());
  EXPECT_GT(measured, 4 * LineHeight());
}

// ---- Odd markup ----------------------------------------------------------------------------------------

TEST_F(HTMLRender, OddMarkupNeitherHangsNorCrashes) {
  // The sizes go to the limits of the number type: doubling 1e308 already overflows a double, so
  // the result checks below need the size to be bounded. The string with zero bytes is given its
  // length of 11, as it would otherwise end at the first of them.
  const std::string cases[] = {
      "<",
      ">",
      "<<<<<<<<",
      ">>>>>>>>",
      "<><><><>",
      "</></></>",
      "<b",
      "<font size=",
      "<font size=\"",
      "<font color=\"#",
      "<font \"\"\"\"\"\" = = = \"=\"=\"=>x",
      "<font size=1e308>x</font>",
      "<font size=99999999999pt>x y</font>",
      "<font size=-99999999999>x</font>",
      "<span background=>x</span>",
      "<p align=>x</p>",
      "<stack><!--",
      "<stack><!----></stack>x",
      "<stack><!--99999999--></stack>x",
      "<stack><!--00000002zzzzzzzz--></stack>x",
      "&nbsp;&nbsp;&nbsp;",
      "&lt;&gt;&lt",
      "\r\n\t \r\n",
      std::string("a\0b<b>\0</b>", 11),
      "\xFF\xFE<\xFF>\x80",
      "<sup><sup><sub><sub></sub></sub></sup></sup>x",
      "<br><br><br><li><li><p><p></p></p>",
      "<p align=justified><br><br></p>",
      "<p align=forcejustified> </p>",
  };
  for (const std::string& text : cases) {
    // Each text runs through nine combinations. Width 0 holds no character at all, and limit 0
    // means none while limit 1 is below a line, which brings the forced character and the forced
    // line together.
    for (double width : {0.0, 1.0, 100.0}) {
      for (double limit : {0.0, 1.0, 50.0}) {
        std::string rest;
        P->Clear();
        THTMLRenderer r(*P);
        const double h = r.Render(text, Settings(0, 700, width), rest, limit, false);
        EXPECT_TRUE(std::isfinite(h)) << text;
        EXPECT_GE(h, 0) << text;
        // The rest may be longer than the input, because a format block is put before it. The
        // allowance only catches a rest that grows out of all proportion.
        EXPECT_LE(rest.size(), text.size() + 100000) << text;
      }
    }
  }
}

TEST_F(HTMLRender, RandomMarkupHandedFromBoxToBoxEnds) {
  // Texts pieced together from fragments of the markup; each is handed on from box to box until nothing
  // is left, which must happen within a bound of boxes.
  const char* const fragments[] = {"<",
                                   ">",
                                   "b",
                                   "/",
                                   "font size=",
                                   "\"",
                                   "=",
                                   " ",
                                   "word",
                                   "&lt;",
                                   "&nbsp;",
                                   "<stack><!--",
                                   "--></stack>",
                                   "<p align=justified>",
                                   "<br>",
                                   "<sup>",
                                   "</sup>",
                                   "<b>",
                                   "</b>",
                                   "<font color=#ff0000 background=\"#00ff00\" roundback=yes>",
                                   "</font>",
                                   "<u style=double>",
                                   "</u>",
                                   "<li>",
                                   "</p>",
                                   "\n",
                                   "longerwordthanthecolumn"};
  // A fixed seed gives the same 300 texts on each run, so a failure can be repeated. Changing the
  // order of the calls to random, or the list of fragments, changes all texts.
  uint32_t seed = 12345;
  const auto random = [&seed](uint32_t n) {
    // The unsigned product wraps at 32 bits, which the generator relies on. The upper half is used
    // because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const uint32_t pieces = 1 + random(40);
    for (uint32_t i = 0; i < pieces; ++i) text += fragments[random(std::size(fragments))];
    const double width = 1 + random(120);
    // Gives 0, 6, 12 or 18, so about a quarter of the rounds have no limit and should finish in
    // one box.
    const double height = random(4) * 6.0;
    std::string remaining = text;
    int boxes = 0;
    // The bound turns an endless hand-over into a failure: the loop stops and the check after it
    // finds text left.
    while (!remaining.empty() && boxes < 500) {
      std::string rest;
      P->Clear();
      THTMLRenderer r(*P);
      r.Render(remaining, Settings(0, 700, width), rest, height, false);
      remaining = std::move(rest);
      ++boxes;
    }
    // The original text is kept in text for this message, as remaining has been replaced by each
    // rest in turn.
    EXPECT_TRUE(remaining.empty()) << text << " width " << width << " height " << height;
  }
}

TEST_F(HTMLRender, LargeInputsTakeTimeInProportion) {
  // Inputs that a rescan of the remaining text for every element or attribute, or a copy of the whole
  // content for every line drawn, would take minutes on.
  const std::string big(200000, 'a');
  // Many short elements, to catch work per tag that grows with the text still to come; attrs below
  // does the same for the attributes within a single tag.
  std::string manyTags;
  for (int i = 0; i < 40000; ++i) manyTags += "<b>w</b> ";
  std::string spaces;
  for (int i = 0; i < 100000; ++i) spaces += "&nbsp;";
  std::string attrs = "<font";
  for (int i = 0; i < 100000; ++i) attrs += " a";
  attrs += " size=3>x";
  const std::string cases[] = {
      big,                       // one word broken into many lines
      spaces,                    // one word of no-break spaces
      std::string(200000, '<'),  // no ">" anywhere
      "<" + std::string(200000, '<') + ">",
      std::string(200000, '>') + "<",
      manyTags,
      attrs,
      "<font " + std::string(200000, '=') + ">",
      "<font " + std::string(200000, '"') + ">",
  };
  // CPU time and not elapsed time, so that waiting for other processes does not count against the
  // limit.
  const double start = test::ThreadCpuSeconds();
  for (const std::string& text : cases) {
    std::string rest;
    P->Clear();
    THTMLRenderer r(*P);
    // Each text is laid out three times: measured without a limit, measured with one so that a
    // rest has to be built, and drawn. The first two never touch the content, so only the third
    // shows the cost of writing it.
    r.Render(text, Settings(0, 700, 300), rest, 0, true);
    r.Render(text, Settings(0, 700, 300), rest, 400, true);
    // Drawn, each line written into the page's content as it is laid out.
    P->Clear();
    r.Render(text, Settings(0, 700, 300), rest, 0, false);
  }
  // Took 13.65 s of CPU under the sanitizers on a busy machine: 9x headroom.
  EXPECT_CPU_WITHIN(start, 120.0);
}

}  // namespace
}  // namespace kavrel
