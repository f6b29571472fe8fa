#include "engine/content/uPDFBarcode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

std::vector<int> Widths(const TBarArray& bars) {
  std::vector<int> w;
  for (const TBarElement& e : bars) w.push_back(e.Width);
  return w;
}

// The bars as a text: per element its width and "B" or "S" (Postnet: "1" full, "0" half).
std::string PatternText(const TBarArray& bars) {
  std::string out;
  for (const TBarElement& e : bars) out += std::to_string(e.Width) + (e.IsBar ? "B" : "S");
  return out;
}

std::vector<int> Bytes(const std::string& s) {
  std::vector<int> v;
  for (char c : s) v.push_back(static_cast<unsigned char>(c));
  return v;
}

// ---- Code 39 ------------------------------------------------------------------------------------------------

TEST(BarcodeCode39, CountsAndTotals) {
  struct Case {
    std::string Text;
    size_t Elements;
    int Total;
  };
  const int perChar = 3 * 12 + 6 * 4 + 5;
  const Case cases[] = {
      {"abc", 50, 5 * perChar},       // star, A, B, C, star
      {"", 20, 2 * perChar},          // the two stars only
      {"*", 10, perChar},             // one star counts as start and stop
      {"*AB*", 40, 4 * perChar},      // already wrapped
      {"*AB", 50, 5 * perChar},       // only a leading star: wrapped again
      {"A#b~\x80", 40, 4 * perChar},  // characters outside the set are dropped
      {"-. $/+%", 90, 9 * perChar},   // the symbol characters
  };
  for (const Case& c : cases) {
    TBarArray bars;
    EXPECT_EQ(EncodeCode39(c.Text, bars), c.Total) << c.Text;
    EXPECT_EQ(bars.size(), c.Elements) << c.Text;
  }
}

TEST(BarcodeCode39, ElementsAlternateAndEndWithTheGap) {
  TBarArray bars;
  EncodeCode39("K", bars);
  ASSERT_EQ(bars.size(), 30u);
  for (size_t i = 0; i < bars.size(); ++i) {
    const size_t k = i % 10;
    if (k == 9) {
      EXPECT_EQ(bars[i].Width, 5);
      EXPECT_FALSE(bars[i].IsBar);
    } else {
      EXPECT_EQ(bars[i].IsBar, k % 2 == 0) << i;
      EXPECT_TRUE(bars[i].Width == 4 || bars[i].Width == 12) << i;
    }
  }
  // The star: narrow, wide space, narrow, narrow, wide bar, narrow, wide bar, narrow, narrow.
  const std::vector<int> w = Widths(bars);
  EXPECT_EQ(std::vector<int>(w.begin(), w.begin() + 9), (std::vector<int>{4, 12, 4, 4, 12, 4, 12, 4, 4}));
}

// Every Code 39 character has three wide elements of nine: two wide bars and one wide space, except the
// four symbol characters $ / + %, which have three wide spaces.
TEST(BarcodeCode39, EveryPatternHasThreeWideElements) {
  const std::string set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  std::set<std::vector<int>> seen;
  for (char c : set) {
    TBarArray bars;
    EncodeCode39(std::string("*") + c + "*", bars);
    ASSERT_EQ(bars.size(), 30u) << c;
    const std::vector<int> all = Widths(bars);
    std::vector<int> w(all.begin() + 10, all.begin() + 19);
    int wideBars = 0, wideSpaces = 0;
    for (size_t i = 0; i < 9; ++i)
      if (w[i] == 12) (i % 2 == 0 ? wideBars : wideSpaces)++;
    const bool symbol = c == '$' || c == '/' || c == '+' || c == '%';
    EXPECT_EQ(wideBars, symbol ? 0 : 2) << c;
    EXPECT_EQ(wideSpaces, symbol ? 3 : 1) << c;
    EXPECT_TRUE(seen.insert(w).second) << "pattern of " << c << " repeats";
  }
}

// ---- Interleaved 2 of 5 -------------------------------------------------------------------------------------

TEST(BarcodeInterleaved2of5, CountsTotalsAndPairs) {
  struct Case {
    std::string Text;
    size_t Elements;
    int Total;
  };
  const Case cases[] = {
      {"123", 27, 8 + 2 * 32 + 9},  // 0 put in front
      {"12", 17, 8 + 32 + 9},       //
      {"", 7, 17},                  // start and stop only
      {"1a2", 17, 8 + 32 + 9},      // non-digits dropped
      {"0000000000", 57, 8 + 5 * 32 + 9},
  };
  for (const Case& c : cases) {
    TBarArray bars;
    EXPECT_EQ(EncodeInterleaved2of5(c.Text, bars), c.Total) << c.Text;
    EXPECT_EQ(bars.size(), c.Elements) << c.Text;
  }
  // 1 (WNNNW) in the bars and 2 (NWNNW) in the spaces.
  TBarArray bars;
  EncodeInterleaved2of5("12", bars);
  EXPECT_EQ(PatternText(bars),
            "2B2S2B2S"
            "5B2S2B5S2B2S2B2S5B5S"
            "5B2S2B");
}

// ---- EAN-13 -------------------------------------------------------------------------------------------------

TEST(BarcodeEAN13, AlwaysFiftyNineElementsAndNinetyFiveModules) {
  for (const std::string text : {"4006381333931", "0000000000000", "9780201379624", "5901234123457"}) {
    TBarArray bars;
    EXPECT_EQ(EncodeEAN13(text, bars), 95) << text;
    ASSERT_EQ(bars.size(), 59u) << text;
    for (size_t i : {0u, 2u, 28u, 30u, 56u, 58u}) {
      EXPECT_TRUE(bars[i].IsBar) << i;
      EXPECT_EQ(bars[i].Width, 1) << i;
    }
  }
}

TEST(BarcodeEAN13, FirstDigitChoosesTheParityAndGetsNoBars) {
  // Digit 0 left: set A "3S2B1S1B", set B "1S1B2S3B". First digit 1 gives AABABB.
  TBarArray bars;
  EncodeEAN13("1000000000000", bars);
  const std::string p = PatternText(bars);
  const std::string a = "3S2B1S1B", b = "1S1B2S3B", c = "3B2S1B1S";
  EXPECT_EQ(p, "1B1S1B" + a + a + b + a + b + b + "1S1B1S1B1S" + c + c + c + c + c + c + "1B1S1B");
  TBarArray other;
  EncodeEAN13("0000000000000", other);
  EXPECT_EQ(PatternText(other), "1B1S1B" + a + a + a + a + a + a + "1S1B1S1B1S" + c + c + c + c + c + c + "1B1S1B");
}

TEST(BarcodeEAN13, RejectsOtherTexts) {
  for (const std::string text : {"", "400638133393", "40063813339312", "40063813339a1", "4006381333 31"}) {
    TBarArray bars{{3, true}};
    EXPECT_EQ(EncodeEAN13(text, bars), 0) << text;
    EXPECT_TRUE(bars.empty()) << text;
  }
}

// ---- Code 128 -----------------------------------------------------------------------------------------------

TEST(BarcodeCode128, CodeSetChoices) {
  struct Case {
    std::string Text;
    std::vector<int32_t> Data;  // symbols between start and check
    int32_t Start;
  };
  const Case cases[] = {
      {"1234", {12, 34}, 105},
      {"123", {17, 18, 19}, 104},
      {"AB12345", {33, 34, 17, 99, 23, 45}, 104},
      {"12345", {12, 34, 100, 21}, 105},
      {"AB1234", {33, 34, 99, 12, 34}, 104},
      {"", {}, 104},
      {"A\tB\x7f", {33, 34}, 104},  // characters outside 32..126 are dropped
      {"12ab", {17, 18, 65, 66}, 104},
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> s = Code128Symbols(c.Text);
    ASSERT_GE(s.size(), 3u) << c.Text;
    EXPECT_EQ(s.front(), c.Start) << c.Text;
    EXPECT_EQ(std::vector<int32_t>(s.begin() + 1, s.end() - 2), c.Data) << c.Text;
    EXPECT_EQ(s.back(), 106) << c.Text;
    int64_t sum = s[0];
    for (size_t i = 1; i + 2 < s.size(); ++i) sum += s[i] * static_cast<int64_t>(i);
    EXPECT_EQ(s[s.size() - 2], sum % 103) << c.Text;
  }
  EXPECT_EQ(Code128Symbols("AB"), (std::vector<int32_t>{104, 33, 34, 102, 106}));
}

TEST(BarcodeCode128, WidthsOfSymbolsAndStop) {
  TBarArray bars;
  // Start B, A, B, check, stop: 4 x 11 + 13 modules.
  EXPECT_EQ(EncodeCode128("AB", bars), 57);
  EXPECT_EQ(bars.size(), 4u * 6 + 7);
  EXPECT_TRUE(bars.back().IsBar);
  const std::vector<int> w = Widths(bars);
  EXPECT_EQ(std::vector<int>(w.end() - 7, w.end()), (std::vector<int>{2, 3, 3, 1, 1, 1, 2}));
  EXPECT_EQ(std::vector<int>(w.begin(), w.begin() + 6), (std::vector<int>{2, 1, 1, 2, 1, 4}));
}

// Every symbol value is 11 modules wide, its bars add up to an even number of modules, and no two values
// share a pattern.
TEST(BarcodeCode128, EveryPatternIsElevenModulesWithEvenBars) {
  std::set<std::vector<int>> seen;
  std::set<int32_t> values;
  auto check = [&](const std::string& text) {
    const std::vector<int32_t> s = Code128Symbols(text);
    TBarArray bars;
    EncodeCode128(text, bars);
    const std::vector<int> all = Widths(bars);
    for (size_t k = 0; k + 1 < s.size(); ++k) {
      std::vector<int> w(all.begin() + 6 * k, all.begin() + 6 * k + 6);
      int total = 0, barSum = 0;
      for (size_t i = 0; i < 6; ++i) total += w[i], barSum += i % 2 == 0 ? w[i] : 0;
      EXPECT_EQ(total, 11) << "value " << s[k];
      EXPECT_EQ(barSum % 2, 0) << "value " << s[k];
      seen.insert(w);
      values.insert(s[k]);
    }
  };
  std::string printable;
  for (int c = 32; c <= 126; ++c) printable += static_cast<char>(c);
  check(printable);
  std::string pairs;
  for (int v = 0; v < 100; ++v) pairs += std::to_string(v / 10) + std::to_string(v % 10);
  check(pairs);
  check("A1234");  // Code C after B, Code B after C
  check("1234A");
  // The values 0 to 99, Code B, both starts and the checks: as many patterns as values.
  EXPECT_GE(values.size(), 103u);
  EXPECT_EQ(seen.size(), values.size());
}

// ---- Postnet ------------------------------------------------------------------------------------------------

TEST(BarcodePostnet, BarsFollowTheTableAndTheCheckDigit) {
  const char* table[10] = {"11000", "00011", "00101", "00110", "01001", "01010", "01100", "10001", "10010", "10100"};
  struct Case {
    std::string Text;
    int32_t Bars;
    char Check;
  };
  const Case cases[] = {{"12345", 32, '5'},
                        {"123456789", 52, '5'},
                        {"12345678901", 62, '4'},
                        {"00000", 32, '0'},
                        {"12345-6789", 52, '5'}};
  for (const Case& c : cases) {
    TBarArray bars;
    ASSERT_EQ(EncodePostnet(c.Text, bars), c.Bars) << c.Text;
    ASSERT_EQ(bars.size(), static_cast<size_t>(c.Bars));
    std::string digits;
    for (char ch : c.Text)
      if (ch >= '0' && ch <= '9') digits += ch;
    digits += c.Check;
    std::string expected = "1";
    for (char d : digits) expected += table[d - '0'];
    expected += "1";
    std::string got;
    for (const TBarElement& e : bars) {
      got += e.IsBar ? '1' : '0';
      EXPECT_EQ(e.Width, 0);
    }
    EXPECT_EQ(got, expected) << c.Text;
    int sum = 0;
    for (char d : digits) sum += d - '0';
    EXPECT_EQ(sum % 10, 0) << c.Text;
  }
}

// ---- Reed-Solomon and placement -----------------------------------------------------------------------------

TEST(DataMatrixReedSolomon, GeneratorHasTheRootsOneToN) {
  for (int n : {5, 7, 10, 11, 12, 14, 18, 20, 24, 28, 36, 42, 48, 56, 62, 68}) {
    const TReedSolomon rs(10, n);
    const std::vector<int32_t>& g = rs.Generator();
    ASSERT_EQ(g.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(g.back(), 1);
    // g(2^i) = 0 for i = 1..n.
    int32_t root = 1;
    for (int i = 1; i <= n; ++i) {
      root = rs.Multiply(root, 2);
      int32_t value = 0, power = 1;
      for (int32_t c : g) {
        value ^= rs.Multiply(c, power);
        power = rs.Multiply(power, root);
      }
      EXPECT_EQ(value, 0) << "n " << n << " root " << i;
    }
  }
}

TEST(DataMatrixMapping, EveryModuleIsPlacedOnce) {
  for (int32_t index = 1; index <= kDataMatrixSizeCount; ++index) {
    const TDataMatrixSize& s = DataMatrixSize(index);
    TECC200MappingMatrix m;
    m.Build(s.MappingRows, s.MappingColumns, std::string(static_cast<size_t>(s.DataCapacity + s.ErrorCount), '\xff'));
    std::vector<int> uses(static_cast<size_t>(s.DataCapacity + s.ErrorCount) * 8, 0);
    int fixed = 0, unplaced = 0;
    for (int32_t v : m.Assignment()) {
      if (v == 0) {
        ++unplaced;
        continue;
      }
      if (v == 1) {
        ++fixed;
        continue;
      }
      const int chr = v / 10, bit = v % 10;
      ASSERT_GE(chr, 1);
      ASSERT_LE(chr, s.DataCapacity + s.ErrorCount) << "index " << index;
      ASSERT_GE(bit, 1);
      ASSERT_LE(bit, 8);
      uses[(chr - 1) * 8 + bit - 1]++;
    }
    for (size_t i = 0; i < uses.size(); ++i) EXPECT_EQ(uses[i], 1) << "index " << index << " bit " << i;
    // A lower right corner no codeword reaches is the checker square of two dark and two light modules.
    EXPECT_TRUE(fixed == 0 || fixed == 2) << index;
    EXPECT_EQ(unplaced, fixed) << index;
    EXPECT_EQ(static_cast<int>(m.Assignment().size()), (s.DataCapacity + s.ErrorCount) * 8 + fixed + unplaced);
    EXPECT_FALSE(m.GetModule(-1, 0));
    EXPECT_FALSE(m.GetModule(0, s.MappingColumns));
  }
}

// ---- Data Matrix --------------------------------------------------------------------------------------------

TEST(DataMatrix, CodewordsAndSizeChoice) {
  struct Case {
    std::string Text;
    std::vector<int> Data;  // data codewords with pads
    int32_t Size;
  };
  const Case cases[] = {
      {"123456", {142, 164, 186}, 1},
      {"ABCDE", {66, 67, 68, 69, 70}, 2},                        // 12 x 12 before 8 x 18
      {"A1B2", {66, 50, 67, 51, 129}, 2},                        // no digit pair
      {"\xc8", {235, 73, 129}, 1},                               // upper shift
      {"", {129, 175, 70}, 1},                                   // first pad, then the randomised ones
      {std::string(22, 'x'), std::vector<int>(22, 'x' + 1), 9},  // 20 x 20 before 12 x 36
  };
  for (const Case& c : cases) {
    TPDFDataMatrix dm;
    dm.Encode(c.Text);
    EXPECT_EQ(dm.UsedSizeIndex(), c.Size) << c.Text;
    const TDataMatrixSize& s = DataMatrixSize(c.Size);
    const std::vector<int> all = Bytes(dm.Codewords());
    ASSERT_EQ(all.size(), static_cast<size_t>(s.DataCapacity + s.ErrorCount)) << c.Text;
    EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + s.DataCapacity), c.Data) << c.Text;
    EXPECT_EQ(dm.RowCount, s.Rows + 2);
    EXPECT_EQ(dm.ColCount, s.Columns + 2);
    EXPECT_FALSE(dm.CodewordsCut());
    EXPECT_EQ(dm.SizeIndex, 0);
    EXPECT_TRUE(dm.AutomaticSize());
  }
}

TEST(DataMatrix, GivenSizeCutsAndTells) {
  TPDFDataMatrix dm;
  dm.SizeIndex = 1;
  dm.Encode("ABCDEFGHIJ");
  EXPECT_TRUE(dm.CodewordsCut());
  const std::vector<int> codewords = Bytes(dm.Codewords());
  EXPECT_EQ(std::vector<int>(codewords.begin(), codewords.begin() + 3), (std::vector<int>{66, 67, 68}));
  EXPECT_EQ(dm.SizeIndex, 1);
  EXPECT_EQ(dm.RowCount, 12);

  dm.SizeIndex = 5;
  dm.Encode("AB");
  EXPECT_FALSE(dm.CodewordsCut());
  EXPECT_EQ(dm.SizeIndex, 5);
  EXPECT_EQ(dm.RowCount, 10);
  EXPECT_EQ(dm.ColCount, 34);

  // Beyond the largest size the automatic choice cuts as well.
  TPDFDataMatrix big;
  big.Encode(std::string(1600, 'a'));
  EXPECT_EQ(big.UsedSizeIndex(), 30);
  EXPECT_TRUE(big.CodewordsCut());
  EXPECT_EQ(big.SizeIndex, 0);
  TPDFDataMatrix full;
  full.Encode(std::string(3116, '7'));  // 1558 digit pairs fit exactly
  EXPECT_FALSE(full.CodewordsCut());
  EXPECT_EQ(full.UsedSizeIndex(), 30);
}

TEST(DataMatrix, BorderAndFinderModules) {
  TPDFDataMatrix dm;
  dm.Encode("Kavrel");
  EXPECT_FALSE(dm.GetModule(1, 1));
  EXPECT_TRUE(dm.GetModule(2, 2));
  EXPECT_FALSE(dm.GetModule(0, 2));
  EXPECT_FALSE(dm.GetModule(2, dm.ColCount + 1));
  for (int32_t c = 1; c <= dm.ColCount; ++c) {
    EXPECT_FALSE(dm.GetModule(1, c));
    EXPECT_FALSE(dm.GetModule(dm.RowCount, c));
  }
  for (int32_t r = 1; r <= dm.RowCount; ++r) {
    EXPECT_FALSE(dm.GetModule(r, 1));
    EXPECT_FALSE(dm.GetModule(r, dm.ColCount));
  }
  // Solid left and bottom edges.
  for (int32_t r = 2; r <= dm.RowCount - 1; ++r) EXPECT_TRUE(dm.GetModule(r, 2));
  for (int32_t c = 2; c <= dm.ColCount - 1; ++c) EXPECT_TRUE(dm.GetModule(dm.RowCount - 1, c));
}

// ---- Drawing by the content writer --------------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The four numbers of every "re" line.
std::vector<std::array<double, 4>> Rectangles(const std::string& content) {
  std::vector<std::array<double, 4>> boxes;
  for (const std::string& line : Lines(content)) {
    if (line.size() < 3 || line.compare(line.size() - 2, 2, "re") != 0) continue;
    std::istringstream in(line);
    std::array<double, 4> b{};
    in >> b[0] >> b[1] >> b[2] >> b[3];
    boxes.push_back(b);
  }
  return boxes;
}

TEST(PainterBarcode, OrientationLines) {
  struct Case {
    int32_t Orientation;
    double W, H;
    std::string Cm;
    double Thickness;  // the bar height in the turned system
  };
  // Code 128 "AB" is 57 modules: the barcode's length is 57, one point a module.
  const Case cases[] = {
      {0, 57, 20, "1 0 0 1  10 80 cm", 20},  {1, 20, 57, "0 -1 1 0  10 100 cm", 20},
      {2, 20, 57, "0 1 -1 0  30 43 cm", 20}, {3, 57, 20, "-1 0 0 -1  67 100 cm", 20},
      {7, 57, 20, "1 0 0 1  10 80 cm", 20},
  };
  for (const Case& c : cases) {
    TPDFPainter p;
    int notified = 0;
    p.OnChange = [&](TPDFPainter*) { ++notified; };
    p.DrawBarcode("AB", 3, 10, 100, c.W, c.H, 0, c.Orientation, false);
    const std::vector<std::string> lines = Lines(p.ContentText());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "q");
    EXPECT_EQ(lines[1], "1 1 1 rg");  // the fill colour, written whether pending or not
    EXPECT_EQ(lines[2], c.Cm) << c.Orientation;
    const auto boxes = Rectangles(p.ContentText());
    ASSERT_FALSE(boxes.empty());
    // Start B 211214: a bar 2 wide at 0, running from the top down over the whole thickness.
    EXPECT_EQ(boxes.front(), (std::array<double, 4>{0, c.Thickness, 2, -c.Thickness}));
    EXPECT_EQ(lines.back(), "Q");
    EXPECT_EQ(lines[lines.size() - 2], "f");
    EXPECT_GE(notified, 1);
  }
}

TEST(PainterBarcode, NarrowBarsAndScale) {
  TPDFPainter p;
  p.DrawBarcode("AB", 3, 0, 20, 57, 20, 0, 0, true);
  const auto boxes = Rectangles(p.ContentText());
  // The stop's bar of 3 modules at 49: 2.7 wide, shifted by 0.15.
  bool found = false;
  for (const auto& b : boxes)
    if (std::abs(b[0] - 49.15) < 1e-3 && std::abs(b[2] - 2.7) < 1e-3) found = true;
  EXPECT_TRUE(found) << p.ContentText();

  // Twice the length: every unit is 2 points.
  TPDFPainter wide;
  wide.DrawBarcode("AB", 3, 0, 20, 114, 20, 0, 0, false);
  const auto w = Rectangles(wide.ContentText());
  ASSERT_EQ(w.size(), boxes.size());
  // The stop's last bar: 2 modules at 110.
  EXPECT_EQ(w.back(), (std::array<double, 4>{110, 20, 4, -20}));
}

TEST(PainterBarcode, PostnetBarsHaveAFixedSize) {
  for (const double length : {200.0, 400.0}) {
    TPDFPainter p;
    p.DrawBarcode("12345", 4, 0, 30, length, 30, 0, 0, false);
    const auto boxes = Rectangles(p.ContentText());
    ASSERT_EQ(boxes.size(), 32u);
    const double start = (length - (32 * 3.6 - 2.16)) / 2;
    TBarArray bars;
    EncodePostnet("12345", bars);
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_NEAR(boxes[i][0], start + 3.6 * i, 1e-3) << i;
      EXPECT_NEAR(boxes[i][1], 10.5, 1e-3);
      EXPECT_NEAR(boxes[i][2], 1.44, 1e-9);
      EXPECT_NEAR(boxes[i][3], bars[i].IsBar ? 9 : 3.6, 1e-9);
    }
  }
}

TEST(PainterBarcode, EANGuardBarsAndDigitsWithoutAFont) {
  for (int32_t option : {0, 1, 2, 3}) {
    TPDFPainter p;
    p.TextAlignment = 1;
    p.DrawBarcode("4006381333931", 2, 0, 50, 95, 50, option, 0, false);
    const auto boxes = Rectangles(p.ContentText());
    ASSERT_EQ(boxes.size(), 30u) << option;  // 30 bars among the 59 elements
    int longer = 0;
    for (const auto& b : boxes) longer += b[3] == -55 ? 1 : 0;
    EXPECT_EQ(longer, option == 0 ? 0 : 6) << option;
    // No font: the digits cannot be measured and are left out.
    EXPECT_EQ(p.ContentText().find("BT"), std::string::npos) << option;
  }
  // A font the painter cannot measure gives the digits a width of 0: no size can be derived from it, the
  // bars are drawn and the digits left out.
  class TUnmeasuredFont : public TPDFPainterFont {
   public:
    std::string GetResourceName() const override { return "F9"; }
  } font;
  for (int32_t option : {2, 3}) {
    TPDFPainter p;
    p.SelectFont(&font, 12);
    p.DrawBarcode("4006381333931", 2, 0, 50, 95, 50, option, 0, false);
    EXPECT_EQ(Rectangles(p.ContentText()).size(), 30u);
    EXPECT_EQ(p.ContentText().find("BT"), std::string::npos) << option;
    EXPECT_EQ(p.ContentText().find("nan"), std::string::npos) << option;
    EXPECT_EQ(p.ContentText().find("inf"), std::string::npos) << option;
    EXPECT_EQ(p.TextAlignment, 0);
  }
  // A text the encoder refuses draws nothing.
  TPDFPainter p;
  p.DrawBarcode("400638133393", 2, 0, 50, 95, 50, 0, 0, false);
  EXPECT_EQ(p.ContentText(), "");
  p.DrawBarcode("AB", 9, 0, 50, 95, 50, 0, 0, false);
  EXPECT_EQ(p.ContentText(), "");
}

TEST(PainterBarcode, BearerBars) {
  for (int32_t option : {0, 1, 2, 3}) {
    TPDFPainter p;
    p.DrawBarcode("1234", 5, 0, 40, 81, 40, option, 0, false);
    const std::string& c = p.ContentText();
    const bool bearers = option >= 2;
    EXPECT_EQ(c.find("0 34 81 6 re f\n") != std::string::npos, bearers) << c;
    EXPECT_EQ(c.find("0 0 81 6 re f\n") != std::string::npos, bearers) << c;
  }
}

TEST(PainterDataMatrix, BackgroundThenModules) {
  TPDFPainter p;
  p.SetStatePending(TPDFPainterState::FillColor, false);
  p.SetStatePending(TPDFPainterState::TextColor, false);
  int notified = 0;
  p.OnChange = [&](TPDFPainter*) { ++notified; };
  ASSERT_TRUE(p.DrawDataMatrixSymbol("123456", 0, 10, 100, 2));
  EXPECT_EQ(notified, 1);
  TPDFDataMatrix dm;
  dm.Encode("123456");
  int dark = 0;
  for (int32_t r = 1; r <= dm.RowCount; ++r)
    for (int32_t c = 1; c <= dm.ColCount; ++c) dark += dm.GetModule(r, c) ? 1 : 0;
  const std::vector<std::string> lines = Lines(p.ContentText());
  ASSERT_EQ(lines.size(), static_cast<size_t>(dark) + 5);
  EXPECT_EQ(lines[0], "1 1 1 rg");
  EXPECT_EQ(lines[1], "10 76 24 24 re");
  EXPECT_EQ(lines[2], "f");
  EXPECT_EQ(lines[3], "0 0 0 rg");
  EXPECT_EQ(lines[4], "12 96 2 2 re");  // row 2, column 2: the finder's corner
  EXPECT_EQ(lines.back(), "f");
  // The stream's fill colour is black now: the painter's own is written again before the next fill.
  EXPECT_TRUE(p.IsStatePending(TPDFPainterState::FillColor));
  EXPECT_TRUE(p.IsStatePending(TPDFPainterState::TextColor));
}

TEST(PainterDataMatrix, RefusesTextsThatDoNotFit) {
  struct Case {
    std::string Text;
    int32_t Size;
    bool Drawn;
  };
  const Case cases[] = {{"abc", 1, true},
                        {"abcd", 1, false},
                        {std::string(1558, 'a'), 0, true},
                        {std::string(1559, 'a'), 0, false},
                        {"a", 30, true},
                        {"a", 31, false},
                        {"a", -1, false}};
  for (const Case& c : cases) {
    TPDFPainter p;
    int notified = 0;
    p.OnChange = [&](TPDFPainter*) { ++notified; };
    EXPECT_EQ(p.DrawDataMatrixSymbol(c.Text, c.Size, 0, 100, 1), c.Drawn) << c.Text.size() << " " << c.Size;
    EXPECT_EQ(p.ContentText().empty(), !c.Drawn);
    EXPECT_EQ(notified, c.Drawn ? 1 : 0);
  }
}

// ---- Against libdmtx's dmtxwrite ----------------------------------------------------------------------------

std::string SizeText(const TDataMatrixSize& s) {
  return std::to_string(s.Rows) + "x" + std::to_string(s.Columns);
}

// A text of letters and digit pairs that leaves a few pads in the size.
std::string FillText(const TDataMatrixSize& s) {
  const std::string cycle = "Kavrel Data Matrix 42 ";
  std::string text;
  size_t codewords = 0;
  const size_t target = s.DataCapacity > 3 ? static_cast<size_t>(s.DataCapacity) - 3 : 1;
  for (size_t i = 0; codewords < target; ++i) {
    text += cycle[i % cycle.size()];
    codewords = TPDFDataMatrix::EncodeASCII(text).size();
  }
  return text;
}

// dmtxwrite -c: "d:" and "e:" lines, one codeword each.
std::vector<int> ToolCodewords(const std::string& listing) {
  std::vector<int> v;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 2 && (line[0] == 'd' || line[0] == 'e') && line[1] == ':') v.push_back(std::stoi(line.substr(2)));
  return v;
}

// dmtxwrite -p: one row a line after the leading blanks, two characters a module.
std::vector<std::string> ToolGrid(const std::string& preview) {
  std::vector<std::string> rows;
  std::istringstream in(preview);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find('X') == std::string::npos) continue;
    std::string row;
    for (size_t i = 4; i < line.size(); i += 2) row += line[i] == 'X' ? '1' : '0';
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> OurGrid(const TPDFDataMatrix& dm) {
  std::vector<std::string> rows;
  for (int32_t r = 2; r < dm.RowCount; ++r) {
    std::string row;
    for (int32_t c = 2; c < dm.ColCount; ++c) row += dm.GetModule(r, c) ? '1' : '0';
    rows.push_back(row);
  }
  return rows;
}

TEST(DataMatrixTool, CodewordsAndModulesMatchDmtxwriteForEverySize) {
  if (!test::ToolAvailable("dmtxwrite")) GTEST_SKIP() << "dmtxwrite missing";
  for (int32_t index = 1; index <= kDataMatrixSizeCount; ++index) {
    const TDataMatrixSize& s = DataMatrixSize(index);
    const std::string text = FillText(s);
    TPDFDataMatrix dm;
    dm.SizeIndex = static_cast<uint8_t>(index);
    dm.Encode(text);
    ASSERT_FALSE(dm.CodewordsCut()) << index;
    const std::string args = " -e a -s " + SizeText(s);
    const auto listing = test::RunWithInputFile("dmtxwrite -c" + args, text);
    ASSERT_TRUE(listing) << index;
    EXPECT_EQ(Bytes(dm.Codewords()), ToolCodewords(*listing)) << "size " << SizeText(s);
    const auto preview = test::RunWithInputFile("dmtxwrite -p" + args, text);
    ASSERT_TRUE(preview) << index;
    const std::vector<std::string> tool = ToolGrid(*preview);
    ASSERT_EQ(tool.size(), static_cast<size_t>(s.Rows)) << "size " << SizeText(s);
    EXPECT_EQ(OurGrid(dm), tool) << "size " << SizeText(s);
  }
}

TEST(DataMatrixTool, AutomaticCodewordsMatchDmtxwrite) {
  if (!test::ToolAvailable("dmtxwrite")) GTEST_SKIP() << "dmtxwrite missing";
  // dmtxwrite chooses among the square sizes only: texts whose first fitting size is square.
  for (const std::string text : {"123456", "A1B2", "Hello, World", "2026-12-16 04:00:00", "\xc8\xe9t\xe9"}) {
    TPDFDataMatrix dm;
    dm.Encode(text);
    const auto listing = test::RunWithInputFile("dmtxwrite -c -e a", text);
    ASSERT_TRUE(listing) << text;
    EXPECT_EQ(Bytes(dm.Codewords()), ToolCodewords(*listing)) << text;
  }
}

}  // namespace
}  // namespace kavrel
