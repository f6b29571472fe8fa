#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/images/uPDFDither.h"
#include "engine/images/uPDFImageList.h"
#include "platform/pfBitmap.h"

namespace kavrel {
namespace {

TBitmap Uniform(int32_t width, int32_t height, TColor color, int32_t bits = 24) {
  TBitmap b;
  b.SetPixelFormat(bits);
  b.SetSize(width, height);
  b.Fill(color);
  return b;
}

// The indexes of a dithered bitmap, top row first.
std::vector<int32_t> Indexes(const TBitmap& b) {
  std::vector<int32_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out.push_back(b.ScanLine(y)[x]);
  return out;
}

// ---- Dithering -----------------------------------------------------------------------------------------

TEST(ImageDither, MonochromeLookupThreshold) {
  const struct {
    int32_t R, G, B, Index;
  } cases[] = {
      {128, 128, 128, 1},  // 32768 > 32512
      {127, 127, 127, 0},  // 32512 is not greater
      {255, 0, 0, 0},     {0, 255, 0, 1}, {0, 0, 255, 0},
      {255, 255, 255, 1}, {0, 0, 0, 0},   {255, 100, 0, 1},  // 19635 + 15000
  };
  TMonochromeLookup lookup;
  EXPECT_EQ(lookup.Count(), 2);
  for (const auto& c : cases) {
    int32_t r = -1, g = -1, b = -1;
    EXPECT_EQ(lookup.Lookup(c.R, c.G, c.B, r, g, b), c.Index) << c.R << "," << c.G << "," << c.B;
    const int32_t v = c.Index ? 255 : 0;
    EXPECT_EQ(r, v);
    EXPECT_EQ(g, v);
    EXPECT_EQ(b, v);
  }
}

TEST(ImageDither, EngineWalksInSerpentineOrder) {
  TMonochromeLookup lookup;
  TDitherEngine engine(3, &lookup);
  std::vector<int32_t> columns;
  for (int32_t row = 0; row < 3; ++row) {
    int32_t r, g, b;
    for (int32_t x = engine.Column(); x >= 0 && x < 3; x = engine.Column()) {
      columns.push_back(x);
      engine.Dither(0, 0, 0, r, g, b);
    }
    engine.NextLine();
  }
  EXPECT_EQ(columns, (std::vector<int32_t>{0, 1, 2, 2, 1, 0, 0, 1, 2}));
  EXPECT_EQ(engine.Direction(), -1);
  EXPECT_EQ(engine.Column(), 2);
}

// The Stucki weights land where the table puts them, mirrored on the way back.
TEST(ImageDither, StuckiSpreadsTheError) {
  TMonochromeLookup lookup;
  TStuckiDitherer d(5, &lookup);
  EXPECT_EQ(d.Divisor(), 42);
  int32_t r, g, b;
  d.Dither(0, 0, 0, r, g, b);                  // column 0: no error
  d.Dither(0, 0, 0, r, g, b);                  // column 1: no error
  EXPECT_EQ(d.Dither(100, 0, 0, r, g, b), 0);  // column 2: errors 100, 0 and 0 (nothing spread)
  const int32_t want[3][5] = {{0, 0, 0, 800, 400}, {200, 400, 800, 400, 200}, {100, 200, 400, 200, 100}};
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(d.PendingError(0, row, x), want[row][x]) << row << "," << x;
      EXPECT_EQ(d.PendingError(1, row, x), 0);
    }
  d.Dither(0, 0, 0, r, g, b);  // column 3 takes (800 + 21) / 42 = 19 and gives back 19
  d.Dither(0, 0, 0, r, g, b);
  d.NextLine();
  // The next row moved up; the row after is now the next one and a fresh row waits behind it.
  // Column 4 took (400 + 8 * 19 + 21) / 42 = 13.
  EXPECT_EQ(d.PendingError(0, 0, 2), 800 + 4 * 19 + 2 * 13);
  EXPECT_EQ(d.PendingError(0, 1, 2), 400 + 2 * 19 + 13);
  EXPECT_EQ(d.PendingError(0, 2, 2), 0);
  EXPECT_EQ(d.Column(), 4);
  // Going left, the current row's weights fall to the left of the column.
  TStuckiDitherer back(5, &lookup);
  back.NextLine();
  back.Dither(100, 100, 100, r, g, b);  // column 4, error 100
  EXPECT_EQ(back.PendingError(0, 0, 3), 800);
  EXPECT_EQ(back.PendingError(0, 0, 2), 400);
  EXPECT_EQ(back.PendingError(0, 0, 5), 0);
  EXPECT_EQ(back.PendingError(0, 1, 6), 200);
  EXPECT_EQ(back.PendingError(0, 2, 6), 100);
}

// A ditherer of width 0, or one asked for more pixels than its row has, spreads within its rows.
TEST(ImageDither, WalksPastTheRowStayInside) {
  TMonochromeLookup lookup;
  for (int32_t width : {0, 1, 2}) {
    SCOPED_TRACE(width);
    TStuckiDitherer d(width, &lookup);
    int32_t r, g, b;
    for (int32_t line = 0; line < 3; ++line) {
      for (int32_t i = 0; i < width + 5; ++i) d.Dither(100, 100, 100, r, g, b);
      d.NextLine();
    }
    EXPECT_NE(d.PendingError(0, 0, 0), 0);
  }
}

// 3 x 2 pixels of gray 100, worked through by hand with the weight table:
//   row 0 (right): 100 -> black (e 100); 100 + 19 -> black (e 119); 100 + 32 -> white (e -123)
//   row 1 (left):  column 2: errors 200 + 476 - 984 = -308 -> -6, 94 black (e 94)
//                  column 1: 400 + 952 - 492 + 752 = 1612 -> 38, 138 white (e -117)
//                  column 0: 800 + 476 - 246 + 376 - 936 = 470 -> 11, 111 black
TEST(ImageDither, HandWorkedImage) {
  TBitmap target;
  DitherToMonochrome(Uniform(3, 2, RGBToTColor(100, 100, 100)), target);
  EXPECT_EQ(target.BitsPerPixel(), 8);
  EXPECT_EQ(Indexes(target), (std::vector<int32_t>{0, 0, 1, 0, 1, 0}));
  ASSERT_GE(target.Palette().size(), 2u);
  EXPECT_EQ(target.GetPixelColor(0, 0), 0x000000u);
  EXPECT_EQ(target.GetPixelColor(2, 0), 0xFFFFFFu);
  // One pixel wide: the error only goes down.
  DitherToMonochrome(Uniform(1, 3, RGBToTColor(100, 100, 100)), target);
  EXPECT_EQ(Indexes(target), (std::vector<int32_t>{0, 0, 1}));
}

TEST(ImageDither, UniformImages) {
  const struct {
    TColor Color;
    int32_t Bits;
    int32_t MinWhite, MaxWhite;  // of 32 x 32 pixels
  } cases[] = {
      {0xFFFFFF, 24, 1024, 1024}, {0x000000, 24, 0, 0},     {0xFFFFFF, 32, 1024, 1024},
      {0x000000, 8, 0, 0},        {0x808080, 24, 480, 544}, {0x7F7F7F, 24, 480, 544},
      {0x808080, 32, 480, 544},   {0x808080, 8, 480, 544},  {0x404040, 24, 224, 288},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Color) + "/" + std::to_string(c.Bits));
    TBitmap target;
    DitherToMonochrome(Uniform(32, 32, c.Color, c.Bits), target);
    ASSERT_EQ(target.Width(), 32);
    ASSERT_EQ(target.Height(), 32);
    int32_t white = 0;
    for (int32_t v : Indexes(target)) {
      ASSERT_TRUE(v == 0 || v == 1);
      white += v;
    }
    EXPECT_GE(white, c.MinWhite);
    EXPECT_LE(white, c.MaxWhite);
  }
  TBitmap target = Uniform(2, 2, 0);
  DitherToMonochrome(TBitmap(), target);
  EXPECT_TRUE(target.Empty());
}

// The second row runs from its last column: of two pixels of 130 the one met first turns white
// (33280 > 32512) and its error -125 pulls its neighbour to 130 - 23, black.
TEST(ImageDither, SecondRowRunsBackwards) {
  TBitmap source = Uniform(2, 3, RGBToTColor(130, 130, 130));
  source.SetPixelColor(0, 0, 0xFFFFFF);
  source.SetPixelColor(1, 0, 0xFFFFFF);
  TBitmap target;
  DitherToMonochrome(source, target);
  EXPECT_EQ(Indexes(target)[2], 0);
  EXPECT_EQ(Indexes(target)[3], 1);
}

// ---- Image list ----------------------------------------------------------------------------------------

TEST(ImageList, OneBasedAccessWithCopies) {
  TPDFImageList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetKind(1), 0);
  EXPECT_EQ(list.GetWidth(1), 0);
  EXPECT_EQ(list.GetHeight(1), 0);
  EXPECT_EQ(list.GetData(1), "");
  EXPECT_EQ(list.GetCorner(1, 0, true), 0.0);

  TPDFImageListItem item;
  item.Kind = ilkBMP;
  item.Width = 4;
  item.Height = 5;
  item.Data = "BM1";
  for (int32_t i = 0; i < 8; ++i) item.Corners[i] = 10.0 + i;
  list.Add(item);
  item.Kind = ilkFaxTIFF;
  item.Width = 6;
  item.Data = "II*";
  item.Corners[7] = -1.5;
  list.Add(item);
  item.Data = "changed";  // the list holds copies
  item.Corners[0] = 99;

  EXPECT_EQ(list.Count(), 2);
  const struct {
    int32_t Index;
    uint8_t Kind;
    int32_t Width, Height;
    std::string Data;
    double X0, Y3;
  } cases[] = {
      {1, ilkBMP, 4, 5, "BM1", 10.0, 17.0},
      {2, ilkFaxTIFF, 6, 5, "II*", 10.0, -1.5},
      {3, 0, 0, 0, "", 0, 0},
      {0, 0, 0, 0, "", 0, 0},
      {-1, 0, 0, 0, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    EXPECT_EQ(list.GetKind(c.Index), c.Kind);
    EXPECT_EQ(list.GetWidth(c.Index), c.Width);
    EXPECT_EQ(list.GetHeight(c.Index), c.Height);
    EXPECT_EQ(list.GetData(c.Index), c.Data);
    EXPECT_EQ(list.GetCorner(c.Index, 0, true), c.X0);
    EXPECT_EQ(list.GetCorner(c.Index, 3, false), c.Y3);
  }
  EXPECT_EQ(list.GetCorner(1, 1, true), 12.0);
  EXPECT_EQ(list.GetCorner(1, 1, false), 13.0);
  EXPECT_EQ(list.GetCorner(1, 4, true), 0.0);
  EXPECT_EQ(list.GetCorner(1, -1, false), 0.0);
}

}  // namespace
}  // namespace kavrel
