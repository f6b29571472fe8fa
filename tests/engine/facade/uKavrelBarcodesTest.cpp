#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/content/uPDFBarcode.h"
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/DrawingProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::RunCommand;
using test::ShellQuote;
using test::TTempDir;

TPDFPainter& PainterOf(TKavrel& k) {
  return k.Document().PageTree()->Painter();
}

// ---- Checks and last error codes ----------------------------------------------------------------------------

TEST(KavrelBarcodes, ResultsAndLastErrorCodes) {
  struct Case {
    std::string Text;
    int32_t Type;
    int32_t Options;
    int32_t Result;
    int32_t Error;
  };
  const Case cases[] = {
      {"4006381333931", 2, 0, 1, 0},
      {"4006381333931", 2, 3, 1, 0},
      {"4006381333931", 2, 12, 1, 0},    // narrow bars, option 2
      {"4006381333932", 2, 0, 0, 303},   // wrong check digit
      {"40063813339a1", 2, 0, 0, 302},   // a letter
      {"400638133393", 2, 0, 0, 0},      // twelve digits
      {"4006381333931", 2, 4, 0, 301},   // no option 4
      {"4006381333931/RU", 2, 1, 1, 0},  // suffix removed before the checks
      {"KAVREL", 1, 0, 1, 0},
      {"KAVREL", 1, 1, 0, 301},
      {"kavrel #", 1, 10, 1, 0},
      {"Kavrel 128", 3, 0, 1, 0},
      {"Kavrel\x01", 3, 0, 0, 0},  // below character 32
      {"Kavrel\x7f", 3, 0, 0, 0},  // above character 126
      {"Kavrel", 3, 2, 0, 301},
      {"12345-6789", 4, 0, 1, 0},  // nine digits kept
      {"12345", 4, 0, 1, 0},
      {"1234", 4, 0, 0, 0},
      {"12345678901", 4, 0, 1, 0},
      {"123", 5, 1, 1, 0},  // odd count gets its check digit
      {"123", 5, 0, 0, 0},
      {"1234", 5, 0, 1, 0},
      {"1234", 5, 2, 1, 0},
      {"1234", 5, 3, 0, 0},
      {"1", 5, 0, 0, 0},
      {"12-34", 5, 0, 1, 0},
      {"KAVREL", 6, 0, 0, 301},
      {"KAVREL", 0, 0, 0, 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text + " type " + std::to_string(c.Type) + " options " + std::to_string(c.Options));
    TKavrel k;
    // A failed earlier call must not leave its code behind.
    k.DrawBarcode("4006381333932", 2, 0, 0, 10, 10, 0);
    ASSERT_EQ(k.LastErrorCode(), 303);
    EXPECT_EQ(k.DrawBarcode(c.Text, c.Type, 20, 20, 200, 50, c.Options), c.Result);
    EXPECT_EQ(k.LastErrorCode(), c.Error);
  }
}

TEST(KavrelBarcodes, PainterStateIsKept) {
  TKavrel k;
  k.AddStandardFont(0);
  TPDFPainter& p = PainterOf(k);
  p.TextAlignment = 2;
  p.SetTextColor(0.2, 0.4, 0.6);
  const std::string before = p.SaveStateToString();
  ASSERT_EQ(k.DrawBarcode("4006381333931", 2, 20, 200, 200, 60, 3), 1);
  EXPECT_EQ(p.SaveStateToString(), before);
  ASSERT_EQ(k.DrawBarcode("4006381333932", 2, 20, 200, 200, 60, 3), 0);
  EXPECT_EQ(p.SaveStateToString(), before);
  ASSERT_EQ(k.DrawDataMatrixSymbol("Kavrel", 20, 400, 3, 1, 0, 0), 1);
  EXPECT_EQ(p.SaveStateToString(), before);
}

TEST(KavrelBarcodes, BlackUnlessTheDocumentHasAFillColour) {
  TKavrel k;
  TPDFPainter& p = PainterOf(k);
  ASSERT_EQ(k.DrawBarcode("KAVREL", 1, 20, 200, 200, 60, 0), 1);
  EXPECT_NE(p.ContentText().find("q\n0 0 0 rg\n"), std::string::npos) << p.ContentText();
  EXPECT_FALSE(k.Document().FillColorSet);

  TKavrel red;
  red.Document().FillColorSet = true;
  PainterOf(red).SetFillColor(1, 0, 0);
  ASSERT_EQ(red.DrawBarcode("KAVREL", 1, 20, 200, 200, 60, 0), 1);
  EXPECT_NE(PainterOf(red).ContentText().find("q\n1 0 0 rg\n"), std::string::npos);
}

TEST(KavrelBarcodes, FontGuard) {
  TKavrel k;
  k.NewDocument();
  const int32_t fonts = k.FontCount();
  if (k.SelectedFont() == 0) {
    ASSERT_EQ(k.DrawDataMatrixSymbol("x", 10, 100, 2, 1, 0, 0), 1);
    EXPECT_NE(k.SelectedFont(), 0);
    EXPECT_EQ(k.FontCount(), fonts + 1);
  }
  const int32_t now = k.FontCount();
  ASSERT_EQ(k.DrawBarcode("KAVREL", 1, 20, 200, 200, 60, 0), 1);
  EXPECT_EQ(k.FontCount(), now);
}

TEST(KavrelBarcodes, Widths) {
  struct Case {
    std::string Text;
    int32_t Type;
    double Narrow;
    double Width;
  };
  const Case cases[] = {
      {"ABC", 1, 1, 325.0 / 4},
      {"ABC/RC", 1, 1, 325.0 / 4},  // the suffix is not measured
      {"4006381333931", 2, 0.5, 47.5},
      {"4006381333932", 2, 1, 0},
      {"AB", 3, 2, 114},
      {"12345", 4, 1, 32},
      {"123", 5, 1, 8.0 / 2 + 2 * 16 + 9.0 / 2},  // check digit appended: 4 digits
      {"1234", 5, 1, 8.0 / 2 + 2 * 16 + 9.0 / 2},
      {"", 5, 1, 0},
      {"ABC", 7, 1, 0},
  };
  for (const Case& c : cases) {
    TKavrel k;
    EXPECT_DOUBLE_EQ(k.GetBarcodeWidth(c.Text, c.Type, c.Narrow), c.Width) << c.Text << " type " << c.Type;
  }
  TKavrel k;
  k.GetBarcodeWidth("40063813339a1", 2, 1);
  EXPECT_EQ(k.LastErrorCode(), 302);
  k.GetBarcodeWidth("ABC", 1, 1);
  EXPECT_EQ(k.LastErrorCode(), 302) << "not cleared first";
}

TEST(KavrelBarcodes, DataMatrixArguments) {
  struct Case {
    std::string Text;
    int32_t Encoding;
    int32_t Size;
    int32_t Reserved;
    int32_t Result;
  };
  const Case cases[] = {
      {"Kavrel", 1, 0, 0, 1},
      {"Kavrel", 0, 0, 0, 0},
      {"Kavrel", 2, 0, 0, 0},
      {"Kavrel", 1, -1, 0, 0},
      {"Kavrel", 1, 30, 0, 0},
      {"Kavrel", 1, 29, 0, 1},
      {"Kavrel", 1, 0, 1, 0},
      {"abc", 1, 1, 0, 1},
      {"abcd", 1, 1, 0, 0},                  // four codewords in a 3-codeword size: refused, nothing drawn
      {std::string(1600, 'x'), 1, 0, 0, 0},  // beyond the largest size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 10) + " " + std::to_string(c.Encoding) + " " + std::to_string(c.Size) + " " +
                 std::to_string(c.Reserved));
    TKavrel k;
    k.AddStandardFont(0);
    const std::string before = PainterOf(k).ContentText();
    EXPECT_EQ(k.DrawDataMatrixSymbol(c.Text, 20, 400, 2, c.Encoding, c.Size, c.Reserved), c.Result);
    if (c.Result == 0) {
      EXPECT_EQ(PainterOf(k).ContentText(), before);
    }
  }
}

// ---- Read back by the tools ---------------------------------------------------------------------------------

struct TOrientation {
  const char* Suffix;
  // The box in points, its top left corner from the bottom left of a 612 x 792 page: upright barcodes are
  // wide, turned ones tall.
  double X, Y, W, H;
};
constexpr TOrientation kOrientations[] = {
    {"", 100, 300, 360, 90},
    {"/RC", 250, 600, 90, 360},
    {"/RA", 250, 600, 90, 360},
    {"/RU", 100, 300, 360, 90},
};

TEST(KavrelBarcodesTool, ZbarReadsEveryKindInEveryOrientation) {
  if (!test::ToolAvailable("zbarimg") || !test::ToolAvailable("pdftoppm") || !test::ToolAvailable("qpdf"))
    GTEST_SKIP() << "zbarimg, pdftoppm or qpdf missing";
  struct Case {
    std::string Text;
    int32_t Type;
    int32_t Options;
    std::string Expected;
  };
  const Case cases[] = {
      {"KAVREL-39 $/+%", 1, 0, "CODE-39:KAVREL-39 $/+%"},
      {"code39.", 1, 10, "CODE-39:CODE39."},
      {"0123456789", 5, 0, "I2/5:0123456789"},
      {"123456789", 5, 1, "I2/5:1234567895"},  // check digit 5 appended
      {"12345678", 5, 2, "I2/5:12345678"},     // bearer bars
      {"4006381333931", 2, 0, "EAN-13:4006381333931"},
      {"9780201379624", 2, 1, "EAN-13:9780201379624"},
      {"5901234123457", 2, 11, "EAN-13:5901234123457"},
      {"4006381333931", 2, 2, "EAN-13:4006381333931"},  // digits under the bars
      {"9780201379624", 2, 3, "EAN-13:9780201379624"},  // and the quiet-zone mark
      {"Kavrel 128!", 3, 0, "CODE-128:Kavrel 128!"},
      {"AB12345", 3, 0, "CODE-128:AB12345"},
      {"12345", 3, 0, "CODE-128:12345"},
      {" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", 3, 0, "CODE-128: !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
  };
  TTempDir dir;
  int file = 0;
  for (const Case& c : cases)
    for (const TOrientation& o : kOrientations) {
      SCOPED_TRACE(c.Text + o.Suffix + " options " + std::to_string(c.Options));
      TKavrel k;
      ASSERT_EQ(k.DrawBarcode(c.Text + o.Suffix, c.Type, o.X, o.Y, o.W, o.H, c.Options), 1);
      const std::string pdf = dir.File("barcode" + std::to_string(++file) + ".pdf");
      ASSERT_EQ(k.SaveToFile(Utf8ToWide(pdf)), 1);
      EXPECT_EQ(test::ToolCheckProblems(pdf), "");
      // The box of the barcode with a quiet zone around it.
      const test::TToolBox area{o.X - 30, o.Y - o.H - 30, o.X + o.W + 30, o.Y + 30};
      const auto symbols = test::ZbarSymbols(pdf, 300, area);
      ASSERT_TRUE(symbols);
      EXPECT_EQ(*symbols, std::vector<std::string>{c.Expected});
    }
}

TEST(KavrelBarcodesTool, BarsFillTheBoxInEveryUnitOriginAndOrientation) {
  if (!test::ToolAvailable("gs")) GTEST_SKIP() << "gs missing";
  struct TUnits {
    int32_t Units;
    int32_t Origin;
    double PerPoint;  // units a point
  };
  const TUnits units[] = {{0, 0, 1}, {1, 1, 25.4 / 72}, {2, 0, 1.0 / 72}, {0, 2, 1}, {1, 3, 25.4 / 72}};
  TTempDir dir;
  int file = 0;
  for (const TUnits& u : units)
    for (const TOrientation& o : kOrientations) {
      SCOPED_TRACE(std::string("units ") + std::to_string(u.Units) + " origin " + std::to_string(u.Origin) + " " +
                   o.Suffix);
      TKavrel k;
      k.SetMeasurementUnits(u.Units);
      k.SetOrigin(u.Origin);
      // The box's top left corner in points from the bottom left of the page (o.X, o.Y), given in the
      // document's units and origin (origins 2 and 3 count x from the right, 1 and 2 y from the top).
      const double x = u.Origin == 2 || u.Origin == 3 ? 612 - o.X : o.X;
      const double y = u.Origin == 1 || u.Origin == 2 ? 792 - o.Y : o.Y;
      // Code 128 starts and ends with a bar: the bars reach every edge of the box.
      ASSERT_EQ(k.DrawBarcode(std::string("AB") + o.Suffix, 3, x * u.PerPoint, y * u.PerPoint, o.W * u.PerPoint,
                              o.H * u.PerPoint, 0),
                1);
      const std::string pdf = dir.File("box" + std::to_string(++file) + ".pdf");
      ASSERT_EQ(k.SaveToFile(Utf8ToWide(pdf)), 1);
      EXPECT_EQ(test::ToolCheckProblems(pdf), "");
      const auto box = test::GhostscriptBBox(pdf);
      ASSERT_TRUE(box);
      EXPECT_NEAR(box->Left, o.X, 0.3);
      EXPECT_NEAR(box->Bottom, o.Y - o.H, 0.3);
      EXPECT_NEAR(box->Right, o.X + o.W, 0.3);
      EXPECT_NEAR(box->Top, o.Y, 0.3);
    }
}

TEST(KavrelBarcodesTool, EANDigitsLandUnderTheBars) {
  if (!test::ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  // 95 modules in 190 points: a unit is 2 points. The box's top left is (100, 300) from the bottom left,
  // its bottom 240 from the bottom, 552 from the top.
  TKavrel k;
  ASSERT_EQ(k.DrawBarcode("4006381333931", 2, 100, 300, 190, 60, 3), 1);
  TTempDir dir;
  const std::string pdf = dir.File("ean.pdf");
  ASSERT_EQ(k.SaveToFile(Utf8ToWide(pdf)), 1);
  EXPECT_EQ(test::ToolCheckProblems(pdf), "");
  const std::vector<test::TToolWord> words = test::ToolWords(pdf);
  ASSERT_EQ(words.size(), 4u);
  const double u = 2;
  struct Expect {
    std::string Text;
    double Anchor;  // left edge, centre or right edge, by the alignment
    int Alignment;
  };
  TPDFPainter& p = PainterOf(k);
  p.SelectFont(p.GetFont(), 10);
  const double width6 = p.GetTextWidth("006381");
  p.SelectFont(p.GetFont(), 42 * u / width6 * 10);
  const double mark = std::max(7 * u, p.GetTextWidth(">") + u);
  const Expect expected[] = {
      {"4", 100 - 11 * u, 0}, {"006381", 100 + 24.5 * u, 1}, {"333931", 100 + 70.5 * u, 1}, {">", 290 + mark, 2}};
  for (size_t i = 0; i < 4; ++i) {
    const test::TToolWord& w = words[i];
    EXPECT_EQ(w.Text, expected[i].Text);
    const double at = expected[i].Alignment == 0 ? w.XMin : expected[i].Alignment == 1 ? (w.XMin + w.XMax) / 2 : w.XMax;
    EXPECT_NEAR(at, expected[i].Anchor, 1.0) << w.Text;
    // The digits' tops one unit below the bars.
    EXPECT_NEAR(w.YMin, 552 + u, 1.0) << w.Text;
  }
  // Six digits span 42 units.
  EXPECT_NEAR(words[1].XMax - words[1].XMin, 42 * u, 1.0);
}

TEST(KavrelBarcodesTool, DmtxreadReadsDrawnSymbols) {
  if (!test::ToolAvailable("dmtxread") || !test::ToolAvailable("pdftoppm") || !test::ToolAvailable("qpdf"))
    GTEST_SKIP() << "dmtxread, pdftoppm or qpdf missing";
  struct Case {
    std::string Text;
    int32_t Size;
  };
  const Case cases[] = {
      {"Kavrel", 0},
      {"123456", 1},
      {"A1B2 Data Matrix", 0},
      {"rectangle", 5},
      {"Four regions and more text", 16},
      {std::string(300, 'k'), 0},  // two blocks of Reed-Solomon
  };
  TTempDir dir;
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 20) + " size " + std::to_string(c.Size));
    TKavrel k;
    // Top left corner 100 points from the left and 700 from the bottom of the page.
    ASSERT_EQ(k.DrawDataMatrixSymbol(c.Text, 100, 700, 4, 1, c.Size, 0), 1);
    const std::string pdf = dir.File("matrix" + std::to_string(++file) + ".pdf");
    ASSERT_EQ(k.SaveToFile(Utf8ToWide(pdf)), 1);
    EXPECT_EQ(test::ToolCheckProblems(pdf), "");
    const std::string image = dir.File("matrix" + std::to_string(file));
    ASSERT_EQ(
        RunCommand("pdftoppm -q -r 72 -singlefile -gray -png " + ShellQuote(pdf) + " " + ShellQuote(image)).ExitCode,
        0);
    const test::TCommandResult r = RunCommand("dmtxread -N1 " + ShellQuote(image + ".png"));
    EXPECT_EQ(r.Output, c.Text);
  }
}

}  // namespace
}  // namespace kavrel
