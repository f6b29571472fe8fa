#include "engine/render/uPDFTextFunnel.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace kavrel;

namespace {

TFloatMatrix Identity() {
  return TFloatMatrix();
}

TFloatMatrix Translation(double x, double y) {
  TFloatMatrix m;
  SetMatrix(m, 1, 0, 0, 1, x, y);
  return m;
}

// A piece of the funnel: text in font F, colour extra, size at (x, y) with width and height 10.
struct TPiece {
  std::string Text;
  double X, Y, Width;
  std::string Extra = "#000000";
  double Size = 12;
  std::string Font = "F";
};

void Add(TPDFTextFunnel& funnel, const TPiece& p) {
  funnel.AddText(Identity(), p.Text, p.Extra, p.Font, p.Size, p.X, p.Y, p.Width, 10);
}

std::vector<std::string> Texts(const TPDFTextFunnel& funnel) {
  std::vector<std::string> texts;
  for (const auto& b : funnel.Blocks()) texts.push_back(b.Text);
  return texts;
}

}  // namespace

// Which pieces join into one block, and how: each row adds its pieces to a fresh funnel.
TEST(PDFTextFunnel, JoinsPiecesThatContinueEachOther) {
  struct TCase {
    const char* Name;
    bool WordMode;
    std::vector<TPiece> Pieces;
    std::vector<std::string> Blocks;
  };
  const std::vector<TCase> cases = {
      {"1 unit apart on a 12-point font: no blank", false, {{"Hel", 0, 0, 20}, {"lo", 21, 0, 10}}, {"Hello"}},
      {"5 units apart on one line: a blank", false, {{"Hello", 0, 0, 20}, {"World", 25, 0, 20}}, {"Hello World"}},
      {"5 units apart in word mode: two blocks", true, {{"Hello", 0, 0, 20}, {"World", 25, 0, 20}}, {"Hello", "World"}},
      {"touching, another colour", false, {{"a", 0, 0, 10}, {"b", 10, 0, 10, "#FF0000"}}, {"a", "b"}},
      {"touching, another font", false, {{"a", 0, 0, 10}, {"b", 10, 0, 10, "#000000", 12, "G"}}, {"a", "b"}},
      {"touching, another size", false, {{"a", 0, 0, 10}, {"b", 10, 0, 10, "#000000", 12.5}}, {"a", "b"}},
      {"5 units apart, not on the same Y", false, {{"a", 0, 0, 10}, {"b", 13, 3, 10}}, {"a", "b"}},
      {"a size apart on one line", false, {{"a", 0, 0, 10}, {"b", 22, 0, 10}}, {"a", "b"}},
      {"within size / 5 off the line", false, {{"a", 0, 0, 10}, {"b", 11, 1, 10}}, {"ab"}},
      {"before the block's start", false, {{"a", 20, 0, 10}, {"b", 0, 0, 10}}, {"a", "b"}},
      {"size 0 never joins", false, {{"a", 0, 0, 10, "#000000", 0}, {"b", 10, 0, 10, "#000000", 0}}, {"a", "b"}},
      {"an empty text adds nothing", false, {{"", 0, 0, 10}, {"a", 50, 0, 10}}, {"a"}},
      // Of the blocks that can take a text the first made wins, also when a later one ends closer; across
      // a word gap only the block of the previous piece takes it (the next column on the same baseline).
      {"the first block that takes it",
       false,
       {{"one", 0, 0, 10}, {"two", 0, 1, 10}, {"far", 300, 300, 10}, {"!", 10, 0.5, 1}},
       {"one!", "two", "far"}},
      {"across a word gap, only the previous piece's block",
       false,
       {{"one", 0, 0, 10}, {"two", 5, 1, 10}, {"far", 300, 300, 10}, {"!", 15, 0, 1}},
       {"one", "two!", "far"}},
      {"a column's line on the same baseline as the other's",
       false,
       {{"left", 0, 0, 20}, {"next", 0, -14, 20}, {"right", 27, 0, 20}},
       {"left", "next", "right"}},
      {"more than 0.15 size apart: a blank", false, {{"ab", 0, 0, 10}, {"cd", 12, 0, 10}}, {"ab cd"}},
      {"more than 0.15 size apart in word mode: two words", true, {{"ab", 0, 0, 10}, {"cd", 12, 0, 10}}, {"ab", "cd"}},
      {"at most 0.15 size apart: no blank", true, {{"ab", 0, 0, 10}, {"cd", 11.7, 0, 10}}, {"abcd"}},
      // But the block of the previous piece, ending near the new start, stands in between.
      {"the previous piece's block when it ends near",
       false,
       {{"one", 0, 0, 10}, {"two", 5, 1, 10}, {"!", 15, 0, 1}},
       {"one", "two!"}},
      {"a word of another font keeps its place in the line",
       false,
       {{"stream", 0, 0, 30}, {"n", 33, 0, 5, "#000000", 12, "I"}, {"contains", 41, 0, 40}},
       {"stream", "n", "contains"}},
      {"an extended block continues from its new end",
       false,
       {{"a", 0, 0, 10}, {"b", 10, 0, 10}, {"c", 20, 0, 10}, {"d", 35, 0, 10}},
       {"abc d"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFTextFunnel funnel;
    funnel.WordMode = c.WordMode;
    for (const TPiece& p : c.Pieces) Add(funnel, p);
    EXPECT_EQ(Texts(funnel), c.Blocks);
  }
}

TEST(PDFTextFunnel, BreakBlockStartsTheNextPieceOnItsOwn) {
  TPDFTextFunnel funnel;
  Add(funnel, {"Hello", 0, 0, 20});
  funnel.BreakBlock();
  Add(funnel, {"World", 21, 0, 20});
  Add(funnel, {"!", 41, 0, 2});
  EXPECT_EQ(Texts(funnel), (std::vector<std::string>{"Hello", "World!"}));
}

TEST(PDFTextFunnel, CornersComeThroughTheMatrixAndJoinsTakeTheNewEnd) {
  TPDFTextFunnel funnel;
  funnel.AddText(Translation(100, 200), "ab", "#000000", "F", 10, 0, -2, 20, 12);
  funnel.AddText(Translation(100, 200), "cd", "#000000", "F", 10, 20, -2, 20, 12);
  ASSERT_EQ(funnel.Blocks().size(), 1u);
  const TPDFTextFunnelBlock& b = funnel.Blocks()[0];
  EXPECT_EQ(b.Text, "abcd");
  EXPECT_DOUBLE_EQ(b.P1.X, 100);
  EXPECT_DOUBLE_EQ(b.P1.Y, 198);
  EXPECT_DOUBLE_EQ(b.P2.X, 140);
  EXPECT_DOUBLE_EQ(b.P2.Y, 198);
  EXPECT_DOUBLE_EQ(b.P3.X, 140);
  EXPECT_DOUBLE_EQ(b.P3.Y, 210);
  EXPECT_DOUBLE_EQ(b.P4.X, 100);
  EXPECT_DOUBLE_EQ(b.P4.Y, 210);
  EXPECT_EQ(b.FontName, "F");
  EXPECT_EQ(b.Extra, "#000000");
  EXPECT_EQ(b.Size, 10);

  // A height of 0 becomes size x 1.3 x 72.
  TPDFTextFunnel zero;
  zero.AddText(Identity(), "a", "", "F", 10, 0, 0, 5, 0);
  ASSERT_EQ(zero.Blocks().size(), 1u);
  EXPECT_DOUBLE_EQ(zero.Blocks()[0].P4.Y, 936);
}

TEST(PDFTextFunnel, OutputsWithOriginsScaleAndEscapes) {
  TPDFTextFunnel funnel;
  funnel.AddText(Identity(), "Say \"hi\"\r\x01", "#00FF00", "Fo\"nt", 12, 72, 700, 10, 10);
  std::string csv, shortCsv, plain;
  funnel.GetCSVText(csv);
  EXPECT_EQ(csv,
            "\"Fo\\\"nt\",#00FF00,12.00,72.0000,700.0000,82.0000,700.0000,82.0000,710.0000,72.0000,710.0000,"
            "\"Say \\\"hi\\\" \"\r\n");
  funnel.GetShortCSVText(shortCsv);
  EXPECT_EQ(shortCsv, "72.0000,700.0000,#00FF00,\"Fo\\\"nt\",12.00,\"Say \\\"hi\\\" \"\r\n");
  // Plain text has no quoted fields: its quotes stay as they are, as pdftotext gives them.
  funnel.GetPlainText(plain);
  EXPECT_EQ(plain, "Say \"hi\" \r\n");

  struct TCase {
    int32_t Origin;
    double Scale;
    const char* Short;
  };
  const TCase cases[] = {
      {0, 1, "72.0000,700.0000"},  {1, 1, "72.0000,92.0000"},    {2, 1, "540.0000,92.0000"},
      {3, 1, "540.0000,700.0000"}, {0, 0.5, "36.0000,350.0000"}, {1, 2, "144.0000,-608.0000"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Origin) + " at " + std::to_string(c.Scale));
    funnel.Origin = c.Origin;
    funnel.Scale = c.Scale;
    funnel.PageWidth = 612;
    funnel.PageHeight = 792;
    funnel.GetShortCSVText(shortCsv);
    EXPECT_EQ(shortCsv.substr(0, shortCsv.find(",#")), c.Short);
  }

  // With bounds (the shown box the coordinates are measured in) the mirroring is against them, not
  // against the page size the caller gave.
  funnel.SetBounds({0, 0, 792, 400});
  const TCase bounded[] = {{1, 1, "72.0000,-300.0000"},
                           {2, 1, "720.0000,-300.0000"},
                           {3, 0.5, "360.0000,350.0000"},
                           {0, 1, "72.0000,700.0000"}};
  for (const TCase& c : bounded) {
    SCOPED_TRACE(std::to_string(c.Origin) + " at " + std::to_string(c.Scale) + " in bounds");
    funnel.Origin = c.Origin;
    funnel.Scale = c.Scale;
    funnel.GetShortCSVText(shortCsv);
    EXPECT_EQ(shortCsv.substr(0, shortCsv.find(",#")), c.Short);
    funnel.GetCSVText(csv);
    EXPECT_NE(csv.find(std::string(",12.00,") + c.Short + ","), std::string::npos) << csv;
  }

  // A TAB and a line feed are blanks, the other control characters are dropped.
  TPDFTextFunnel controls;
  controls.AddText(Identity(),
                   "a\tb\nc\x02"
                   "d",
                   "", "F", 12, 0, 0, 10, 10);
  controls.GetPlainText(plain);
  EXPECT_EQ(plain, "a b cd\r\n");
}

// Which characters lie in the bounds: a baseline that touches the rectangle shows, one wholly outside
// does not; without bounds everything shows.
TEST(PDFTextFunnel, ShowsWhatTouchesTheBounds) {
  TPDFTextFunnel funnel;
  EXPECT_TRUE(funnel.Shows(Translation(-1000, -1000), 0, 1, 0));
  funnel.SetBounds({0, 0, 100, 50});
  struct TCase {
    double X0, X1, Y;
    bool Shows;
  };
  const TCase cases[] = {
      {10, 20, 10, true},    {-5, 0, 10, true},  {-5, -1, 10, false}, {100, 105, 10, true},
      {101, 105, 10, false}, {10, 20, 50, true}, {10, 20, 51, false}, {10, 20, -0.5, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(funnel.Shows(Identity(), c.X0, c.X1, c.Y), c.Shows) << c.X0 << ".." << c.X1 << " at " << c.Y;
  // Through the matrix: a baseline turned upright.
  TFloatMatrix upright;
  SetMatrix(upright, 0, 1, -1, 0, 50, 0);
  EXPECT_TRUE(funnel.Shows(upright, 10, 20, 0));
  EXPECT_FALSE(funnel.Shows(upright, 60, 70, 0));
  funnel.ClearBounds();
  EXPECT_TRUE(funnel.Shows(upright, 60, 70, 0));
}

TEST(PDFTextFunnel, EmptyFunnelAndPlainLines) {
  TPDFTextFunnel funnel;
  std::string text = "old";
  funnel.GetCSVText(text);
  EXPECT_EQ(text, "");
  funnel.GetShortCSVText(text);
  EXPECT_EQ(text, "");
  funnel.GetPlainText(text);
  EXPECT_EQ(text, "\r\n");

  // Blocks on one line are joined by a blank, a new line starts a line of text; a first block at Y -1 is
  // no different from any other. Blocks of other fonts on the same baseline, a raised one, and one that
  // touches the previous block's end, stay on the line: the last without a blank.
  funnel.AddText(Identity(), "first", "", "F", 10, 0, -1, 10, 10);
  funnel.AddText(Identity(), "second", "", "F", 10, 0, 50, 10, 10);
  funnel.AddText(Identity(), "third", "", "G", 10, 100, 50, 10, 10);
  funnel.AddText(Identity(), "fourth", "", "H", 12, 200, 49, 10, 10);
  funnel.AddText(Identity(), "2", "", "I", 7, 210.5, 53, 5, 10);
  funnel.AddText(Identity(), "fifth", "", "F", 10, 0, 30, 10, 10);
  funnel.GetPlainText(text);
  EXPECT_EQ(text, "first\r\nsecond third fourth2\r\nfifth\r\n");

  funnel.Clear();
  EXPECT_TRUE(funnel.Blocks().empty());
  funnel.GetPlainText(text);
  EXPECT_EQ(text, "\r\n");
}

// A page of many pieces costs about linear work: each piece weighs only the blocks ending near it.
TEST(PDFTextFunnel, ManyPiecesCostLinearWork) {
  TPDFTextFunnel funnel;
  constexpr int kLines = 1000, kWords = 100;
  for (int line = 0; line < kLines; ++line)
    for (int word = 0; word < kWords; ++word)
      funnel.AddText(Identity(), "word", "#000000", "F", 10, word * 30.0, line * 12.0, 25, 10);
  EXPECT_EQ(funnel.Blocks().size(), static_cast<size_t>(kLines));
  EXPECT_LT(funnel.Comparisons(), 10u * kLines * kWords);
  std::string text;
  funnel.GetPlainText(text);
  EXPECT_EQ(text.size(), static_cast<size_t>(kLines) * (kWords * 5 - 1 + 2));

  // The same pieces each in a colour of its own: no block can take any other piece.
  TPDFTextFunnel apart;
  for (int i = 0; i < 100000; ++i)
    apart.AddText(Identity(), "w", "#" + std::to_string(i), "F", 10, (i % 100) * 11.0, (i / 100) * 12.0, 10, 10);
  EXPECT_EQ(apart.Blocks().size(), 100000u);
  EXPECT_EQ(apart.Comparisons(), 0u);
}

// Coordinates beyond any page, and ones that are not numbers, neither crash nor join.
TEST(PDFTextFunnel, NonFiniteAndHugeCoordinates) {
  TPDFTextFunnel funnel;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  funnel.AddText(Identity(), "a", "", "F", 10, nan, 0, 10, 10);
  funnel.AddText(Identity(), "b", "", "F", 10, inf, 0, 10, 10);
  funnel.AddText(Identity(), "c", "", "F", 10, 1e300, 0, 1, 10);
  funnel.AddText(Identity(), "d", "", "F", 10, 1e300, 0, 1, 10);
  funnel.AddText(Identity(), "e", "", "F", nan, 0, 0, 10, 10);
  funnel.AddText(Identity(), "f", "", "F", 1e-300, 0, 0, 10, 10);
  funnel.AddText(Identity(), "g", "", "F", 1e-300, 10.5, 0, 10, 10);
  EXPECT_EQ(Texts(funnel), (std::vector<std::string>{"a", "b", "cd", "e", "f", "g"}));
  std::string text;
  funnel.GetCSVText(text);
  EXPECT_FALSE(text.empty());
}
