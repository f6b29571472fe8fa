/*
 * Exercises TBitmap in memory and through its BMP and PNM readers and BMP writer. Inputs are
 * bitmaps drawn pixel by pixel, files assembled from parts with chosen flaws, and files written by
 * ImageMagick; results are flattened to a list of colours, top row first, and compared with a list
 * in the test or with a second bitmap. Where ImageMagick is the judge, its BMP reading comes back
 * as PNM and its PNM reading as BMP, so each reader is checked with help from the other. Tests
 * that depend wholly on ImageMagick are skipped when it is not installed. The tests share no
 * state.
 */
#include "platform/pfBitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::RunCapture;
using test::ShellQuote;
using test::TTempDir;

// The braces list the characters one by one, so a zero byte is kept; building from a C string
// would stop at it. Bits above the low 16 are dropped: 0x0821 gives the bytes 21 08.
std::string LE16(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string LE32(uint32_t v) {
  return LE16(v & 0xFFFF) + LE16(v >> 16);
}

// A BMP file from its parts: a 40-byte (or longer, zero-padded) info header, whatever follows it
// (masks, palette) and the pixel data.
struct TBMPParts {
  uint32_t HeaderSize = 40;
  // A negative height marks a file whose first row is the top one.
  int32_t Width = 1;
  int32_t Height = 1;
  uint32_t Bits = 24;
  uint32_t Compression = 0;
  // Zero stands for the full palette of the bit depth.
  uint32_t ColorsUsed = 0;
  std::string AfterHeader;  // masks of a 40-byte header, palette
  std::string Pixels;
  std::string HeaderMasks;  // written at byte 40 of a longer header
  // Added only to the pixel offset field, so a file can point at the wrong place while its bytes
  // stay where they are.
  int64_t OffsetAdjust = 0;

  std::string Build() const {
    // The fields up to the last LE32(0) add up to exactly 40 bytes, which is why HeaderMasks,
    // appended next, starts at byte 40.
    std::string info = LE32(HeaderSize) + LE32(static_cast<uint32_t>(Width)) + LE32(static_cast<uint32_t>(Height)) +
                       LE16(1) + LE16(Bits) + LE32(Compression) + LE32(static_cast<uint32_t>(Pixels.size())) +
                       LE32(2835) + LE32(2835) + LE32(ColorsUsed) + LE32(0);
    info += HeaderMasks;
    // Pads or cuts to HeaderSize. With 108, the 40 fixed bytes and 16 bytes of masks get 52 zero
    // bytes; with the default 40, any HeaderMasks would be cut off again, so they need a larger
    // HeaderSize.
    info.resize(HeaderSize, '\0');
    // 14 is the length of the file header: the signature and three 32-bit fields. Without an
    // adjustment, a 40-byte header and no palette give 54.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + AfterHeader.size() + OffsetAdjust);
    return "BM" + LE32(static_cast<uint32_t>(14 + info.size() + AfterHeader.size() + Pixels.size())) + LE32(0) +
           LE32(offset) + info + AfterHeader + Pixels;
  }
};

// Palette entries in a BMP file are four bytes, blue first and the last one zero, so kRed becomes
// 00 00 FF 00.
std::string Palette(std::initializer_list<TColor> colors) {
  std::string out;
  for (TColor c : colors)
    out += std::string{static_cast<char>(TColorBlue(c)), static_cast<char>(TColorGreen(c)),
                       static_cast<char>(TColorRed(c)), '\0'};
  return out;
}

// Reads through GetPixelColor, so bitmaps of different depths can be compared. Pixels come left to
// right, top row first, the order in which the expected lists are written.
std::vector<TColor> Colors(const TBitmap& b) {
  std::vector<TColor> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelColor(x, y));
  return out;
}

// A TColor keeps red in its low byte, then green, then blue: 0x0080FF is red 255, green 128, blue
// 0.
constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

// ---- The bitmap itself ---------------------------------------------------------------------------------

TEST(pfBitmap, SetSizeKeepsPixelsAndFillsNewOnesWhite) {
  for (int32_t bits : {1, 4, 8, 24, 32}) {
    SCOPED_TRACE(bits);
    TBitmap b;
    b.SetPixelFormat(bits);  // indexed formats get a gray ramp with black first and white last
    b.SetSize(3, 2);
    b.Fill(kBlack);
    // A white pixel in the old corner, next to the area about to be added, shows that old pixels
    // are kept one by one and not just refilled with black.
    b.SetPixelColor(2, 1, kWhite);
    b.SetSize(5, 4);
    EXPECT_EQ(b.RowBytes(), TBitmap::RowBytesFor(5, bits));
    // Five pixels take 15 bytes at 24 bits and 5 bits at 1 bit, so neither fills a multiple of
    // four without padding.
    EXPECT_EQ(b.RowBytes() % 4, 0u);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        const bool old = x < 3 && y < 2;
        // Black is expected only inside the old 3 x 2 area, apart from the white pixel at (2, 1).
        const TColor want = old && !(x == 2 && y == 1) ? kBlack : kWhite;
        EXPECT_EQ(b.GetPixelColor(x, y), want) << x << "," << y;
      }
    b.SetSize(2, 1);
    EXPECT_EQ(Colors(b), (std::vector<TColor>{kBlack, kBlack}));
    EXPECT_THROW(b.SetSize(-1, 2), EInvalidGraphic);
    // 32768 x 8193 is one row more than 2^28 pixels, though each side alone is modest.
    EXPECT_THROW(b.SetSize(1 << 15, (1 << 13) + 1), EInvalidGraphic);
    EXPECT_EQ(b.Width(), 2);  // unchanged after a refused size
  }
}

TEST(pfBitmap, PixelFormatRoundTrips) {
  // Each colour list can be held exactly by the narrower of its two formats, so both the way there
  // and the way back must be lossless. The gray ramp of 4 bits, for instance, has steps of 0x11
  // and so contains 0x111111 and 0xEEEEEE.
  const struct {
    int32_t From, To;
    std::vector<TColor> In;
  } cases[] = {
      {24, 32, {kRed, kGreen, kBlue, 0x123456}},         {32, 24, {kRed, kGreen, kBlue, 0x123456}},
      {24, 8, {0x000000, 0x808080, 0xFFFFFF, 0x404040}},  // grays survive the 256-step ramp
      {24, 1, {kBlack, kWhite, kWhite, kBlack}},         {24, 4, {0x000000, 0x111111, 0xEEEEEE, 0xFFFFFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + "->" + std::to_string(c.To));
    TBitmap b;
    b.SetPixelFormat(c.From);
    b.SetSize(static_cast<int32_t>(c.In.size()), 1);
    for (size_t i = 0; i < c.In.size(); ++i) b.SetPixelColor(static_cast<int32_t>(i), 0, c.In[i]);
    b.SetPixelFormat(c.To);
    EXPECT_EQ(b.BitsPerPixel(), c.To);
    EXPECT_EQ(Colors(b), c.In);
    b.SetPixelFormat(c.From);
    EXPECT_EQ(Colors(b), c.In);
  }
  TBitmap b;
  b.SetSize(1, 1);
  b.Fill(kRed);
  b.SetPixelFormat(32);
  // Widening 24 bits to 32 sets the fourth byte of a pixel to 0, not to 255.
  EXPECT_EQ(b.ScanLine(0)[3], 0);
  // A bitmap cannot hold 16 bits per pixel; files of that depth are loaded as 24 bits, as the BMP
  // tests below expect.
  EXPECT_THROW(b.SetPixelFormat(16), EInvalidGraphic);
  // Widened from a short palette: each index its entry's colour, an index past the palette black.
  for (const int32_t to : {24, 32}) {
    TBitmap indexed;
    indexed.SetPixelFormat(8);
    // Entries in memory are red first, unlike those of a BMP file: the second one, 0, 0x80, 0xFF,
    // is the colour 0xFF8000.
    indexed.Palette() = {{0xFF, 0, 0, 0}, {0, 0x80, 0xFF, 0}};
    indexed.SetSize(3, 1);
    // At 8 bits a pixel is one byte of the row, so the indexes are written directly. Index 7 has
    // no entry in this palette of two.
    indexed.ScanLine(0)[0] = 1, indexed.ScanLine(0)[1] = 0, indexed.ScanLine(0)[2] = 7;
    indexed.SetPixelFormat(to);
    EXPECT_EQ(Colors(indexed), (std::vector<TColor>{0xFF8000, kRed, kBlack})) << to;
  }
}

TEST(pfBitmap, StretchFromByNearestPixel) {
  TBitmap source;
  source.SetSize(2, 2);
  source.SetPixelColor(0, 0, kRed);
  source.SetPixelColor(1, 0, kGreen);
  source.SetPixelColor(0, 1, kBlue);
  source.SetPixelColor(1, 1, kBlack);
  TBitmap big;
  big.SetSize(4, 4);
  // Doubling both sides turns each source pixel into a block of 2 x 2 equal pixels.
  big.StretchFrom(source);
  EXPECT_EQ(Colors(big), (std::vector<TColor>{kRed, kRed, kGreen, kGreen, kRed, kRed, kGreen, kGreen, kBlue, kBlue,
                                              kBlack, kBlack, kBlue, kBlue, kBlack, kBlack}));
  TBitmap small;
  small.SetSize(1, 1);
  // A single target pixel takes the top-left source pixel and no average of the four.
  small.StretchFrom(source);
  EXPECT_EQ(small.GetPixelColor(0, 0), kRed);
  // An indexed target becomes 24 bits; an empty source leaves white.
  TBitmap indexed;
  indexed.SetPixelFormat(8);
  indexed.SetSize(2, 1);
  indexed.StretchFrom(TBitmap());
  EXPECT_EQ(indexed.BitsPerPixel(), 24);
  EXPECT_EQ(Colors(indexed), (std::vector<TColor>{kWhite, kWhite}));
}

TEST(pfBitmap, DrawIsClipped) {
  // Left and Top say where the source's top-left pixel lands. At (-1, -1) only the source pixel
  // (1, 1), black, is left and shows at (0, 0); at (1, -1) the lower source row, blue and black,
  // shows in columns 1 and 2 of the top row. The cases with the largest and lowest int32_t must
  // not wrap around when the source size is added or the position is negated.
  const struct {
    int32_t Left, Top, TargetBits;
    std::vector<TColor> Want;  // 3 x 2 target, white, after drawing a 2 x 2 red/green/blue/black source
  } cases[] = {
      {0, 0, 24, {kRed, kGreen, kWhite, kBlue, kBlack, kWhite}},
      {2, 1, 24, {kWhite, kWhite, kWhite, kWhite, kWhite, kRed}},
      {-1, -1, 24, {kBlack, kWhite, kWhite, kWhite, kWhite, kWhite}},
      {-5, 0, 24, {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite}},
      {3, 0, 24, {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite}},
      {1, -1, 32, {kWhite, kBlue, kBlack, kWhite, kWhite, kWhite}},
      {2147483647, 2147483647, 24, {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite}},
      {-2147483647 - 1, 0, 24, {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite}},
  };
  TBitmap source;
  source.SetSize(2, 2);
  source.SetPixelColor(0, 0, kRed);
  source.SetPixelColor(1, 0, kGreen);
  source.SetPixelColor(0, 1, kBlue);
  source.SetPixelColor(1, 1, kBlack);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Left) + "," + std::to_string(c.Top));
    TBitmap target;
    target.SetPixelFormat(c.TargetBits);
    target.SetSize(3, 2);
    // The target is made anew for each case, so nothing drawn by an earlier case can show.
    target.Draw(source, c.Left, c.Top);
    EXPECT_EQ(Colors(target), c.Want);
  }
}

// ---- BMP files -----------------------------------------------------------------------------------------

TEST(pfBitmapBMP, SaveAndLoadRoundTrip) {
  for (int32_t bits : {1, 4, 8, 24, 32}) {
    SCOPED_TRACE(bits);
    TBitmap b;
    b.SetPixelFormat(bits);
    // Width 5 fills neither a whole byte at 1 or 4 bits nor a multiple of four bytes at 8 or 24,
    // so row padding is part of the round trip.
    b.SetSize(5, 3);
    // Black in two opposite corners only: a row order turned upside down would move them to the
    // other two corners.
    b.SetPixelColor(0, 0, kBlack);
    b.SetPixelColor(4, 2, kBlack);
    // This colour is not a gray, so the default palettes of the indexed formats cannot hold it.
    if (bits >= 24) b.SetPixelColor(2, 1, 0x336699);
    TBitmap back;
    ASSERT_TRUE(back.LoadFromBMP(b.SaveToBMP()));
    EXPECT_EQ(back.BitsPerPixel(), bits);
    EXPECT_EQ(Colors(back), Colors(b));
  }
}

TEST(pfBitmapBMP, SavedFilesReadByImageMagick) {
  if (!test::ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TTempDir dir;
  for (int32_t bits : {1, 4, 8, 24, 32}) {
    SCOPED_TRACE(bits);
    TBitmap b;
    b.SetPixelFormat(bits);
    b.SetSize(7, 3);
    for (int32_t x = 0; x < 7; x += 2) b.SetPixelColor(x, 1, kBlack);
    // At 8 bits the extra pixel must be a gray of the default ramp; at 24 and 32 bits 0x0080FF has
    // three different channels, which shows up swapped red and blue.
    if (bits >= 8) b.SetPixelColor(6, 2, bits == 8 ? 0x808080 : 0x0080FF);
    const std::string file = dir.File("saved" + std::to_string(bits) + ".bmp");
    test::WriteFileBytes(file, b.SaveToBMP());
    std::string ppm;
    // Alpha is switched off because the fourth byte of 32-bit pixels must not affect the colours
    // compared.
    ASSERT_TRUE(RunCapture("convert " + ShellQuote(file) + " -alpha off ppm:-", ppm));
    TBitmap judged;
    ASSERT_TRUE(judged.LoadFromPNM(ppm));
    EXPECT_EQ(Colors(judged), Colors(b));
  }
}

// Files ImageMagick writes from one test pattern (a colour gradient, alpha growing from the top-left
// corner), read by us and by ImageMagick.
TEST(pfBitmapBMP, ReadsWhatImageMagickReads) {
  if (!test::ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TTempDir dir;
  const std::string pattern = dir.File("pattern.png");
  std::string out;
  // The alpha expression runs from 0 in the top row and left column to 1 at the bottom-right
  // corner: pixel (11, 4) of 23 x 9 gets 44 / 176, a quarter.
  ASSERT_TRUE(
      RunCapture("convert -size 23x9 gradient:'#ff0000-#0000ff' \\( -size 9x23 gradient:'#00ff00-#000000' "
                 "-rotate 90 \\) -compose plus -composite -alpha set -channel A -fx '(i*j)/((w-1)*(h-1))' "
                 "+channel " +
                     ShellQuote(pattern),
                 out));
  const struct {
    const char* Name;
    // Ends with ImageMagick's format prefix, such as BMP3:, and the file name is joined to it
    // without a blank.
    const char* Options;
    // The depth expected after loading, not that of the file: the three 16-bit variants come out
    // as 24 bits.
    int32_t Bits;
    bool Alpha;
    TColor Significant = 0xFFFFFF;  // the bits compared
  } cases[] = {
      {"1-bit", "-monochrome BMP3:", 1, false},
      {"4-bit", "-colors 16 -type palette -compress None BMP3:", 4, false},
      {"8-bit", "-colors 64 -type palette -compress None BMP3:", 8, false},
      {"RLE8", "-colors 64 -type palette -compress RLE BMP3:", 8, false},
      {"RGB565", "-alpha off -define bmp:subtype=RGB565 BMP:", 24, false},
      {"RGB555", "-alpha off -define bmp:subtype=RGB555 BMP:", 24, false},
      // ImageMagick widens 4 bits by a shift (15 is 240), we repeat them (15 is 255).
      {"ARGB4444", "-define bmp:subtype=ARGB4444 BMP:", 24, false, 0xF0F0F0},
      {"24-bit", "-alpha off BMP3:", 24, false},
      {"24-bit core header", "-alpha off BMP2:", 24, false},
      {"8-bit core header", "-alpha off -colors 64 -type palette BMP2:", 8, false},
      {"32-bit with alpha", "-alpha on BMP:", 32, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File("case.bmp");
    ASSERT_TRUE(RunCapture("convert " + ShellQuote(pattern) + " " + c.Options + ShellQuote(file), out));
    TBitmap ours;
    ASSERT_TRUE(ours.LoadFromBMP(test::ReadFileBytes(file)));
    EXPECT_EQ(ours.BitsPerPixel(), c.Bits);
    std::string ppm;
    ASSERT_TRUE(RunCapture("convert " + ShellQuote(file) + " -alpha off -depth 8 ppm:-", ppm));
    TBitmap judge;
    ASSERT_TRUE(judge.LoadFromPNM(ppm));
    // The sizes are fatal checks because the alpha loops below run over a fixed 23 x 9.
    ASSERT_EQ(ours.Width(), 23);
    ASSERT_EQ(ours.Height(), 9);
    std::vector<TColor> a = Colors(ours), b = Colors(judge);
    // For ARGB4444 the mask keeps the high four bits of each channel, so 240 and 255 both become
    // 0xF0 and compare equal.
    for (TColor& v : a) v &= c.Significant;
    for (TColor& v : b) v &= c.Significant;
    EXPECT_EQ(a, b);
    if (c.Alpha) {
      std::string pgm;
      ASSERT_TRUE(RunCapture("convert " + ShellQuote(file) + " -alpha extract -depth 8 pgm:-", pgm));
      TBitmap alpha;
      ASSERT_TRUE(alpha.LoadFromPNM(pgm));
      int32_t partial = 0;
      for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 23; ++x) {
          // Alpha is the fourth byte of a 32-bit pixel and is read from the row, since
          // GetPixelColor gives only the colour. The extracted alpha image is gray, so its red
          // channel carries the value.
          const uint8_t a = ours.ScanLine(y)[4 * x + 3];
          EXPECT_EQ(a, TColorRed(alpha.GetPixelColor(x, y))) << x << "," << y;
          partial += a != 0 && a != 255;
        }
      // At least one value strictly between 0 and 255 must occur; otherwise a reader that knows
      // only clear and opaque could pass.
      EXPECT_GT(partial, 0);
    }
  }
}

// Run-length data with every code: runs clipped at the row end, literal pixels with their padding, line
// ends, a move that skips pixels (they keep index 0), the bitmap end. ImageMagick reads the same files.
TEST(pfBitmapBMP, RunLengthCodes) {
  // Palette entries 0 to 4, so that an index in the data reads as the number of its colour.
  const TColor c0 = 0x302010, c1 = kRed, c2 = kGreen, c3 = kBlue, c4 = kWhite;
  const struct {
    const char* Name;
    uint32_t Bits, Compression;
    int32_t Width, Height;
    // The RLE8 case, traced: 2,1 is two pixels of c1; 0,3 announces the literals 2, 3, 4 and a
    // padding byte; 0,0 ends the bottom row; 0,2,2,1 moves two right and one up, from the middle
    // row to column 2 of the top row; 3,2 is three pixels of c2; 0,1 ends the bitmap. The middle
    // row is never written and stays c0. In RLE4 a run alternates the two halves of its byte:
    // 3,0x12 gives c1, c2, c1.
    std::string Data;
    std::vector<TColor> Want;  // top row first
  } cases[] = {
      {"RLE8",
       8,
       1,
       5,
       3,
       test::Bytes({2, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 2, 1, 3, 2, 0, 1}),
       {c0, c0, c2, c2, c2, c0, c0, c0, c0, c0, c1, c1, c2, c3, c4}},
      // Runs past the row end are clipped (ImageMagick spills them into the next row).
      {"Literal run past the row end", 8, 1, 2, 1, test::Bytes({0, 4, 3, 4, 1, 2, 0, 1}), {c3, c4}},
      {"Repeat run past the row end", 8, 1, 3, 1, test::Bytes({1, 3, 9, 2, 0, 1}), {c3, c2, c2}},
      {"Nibble literal past the row end", 4, 2, 4, 1, test::Bytes({3, 0x12, 0, 3, 0x34, 0x10, 0, 1}), {c1, c2, c1, c3}},
      {"No end code", 8, 1, 2, 2, test::Bytes({2, 4}), {c0, c0, c4, c4}},
      {"RLE4",
       4,
       2,
       6,
       2,
       test::Bytes({3, 0x12, 0, 3, 0x34, 0x10, 0, 0, 0, 4, 0x41, 0x32, 2, 0x44, 0, 1}),
       {c4, c1, c3, c2, c4, c4, c1, c2, c1, c3, c4, c1}},
      {"RLE4 odd literal count pads to a word",
       4,
       2,
       6,
       1,
       test::Bytes({0, 5, 0x12, 0x34, 0x10, 0, 1, 0x44, 0, 1}),
       {c1, c2, c3, c4, c1, c4}},
      {"Truncated literal", 8, 1, 4, 1, test::Bytes({0, 4, 1, 2}), {c1, c2, c0, c0}},
      {"Move past the top ends the data", 8, 1, 2, 2, test::Bytes({0, 2, 1, 9, 2, 3}), {c0, c0, c0, c0}},
  };
  // Without ImageMagick the test still runs and checks our reader against the lists; only the
  // second opinion is left out.
  const bool judge = test::ToolAvailable("convert");
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBMPParts parts;
    parts.Width = c.Width;
    parts.Height = c.Height;
    parts.Bits = c.Bits;
    parts.Compression = c.Compression;
    parts.ColorsUsed = 5;
    // Five entries are 20 bytes, matching the ColorsUsed of 5.
    parts.AfterHeader = Palette({c0, c1, c2, c3, c4});
    parts.Pixels = c.Data;
    const std::string file = parts.Build();
    TBitmap b;
    ASSERT_TRUE(b.LoadFromBMP(file));
    EXPECT_EQ(b.BitsPerPixel(), static_cast<int32_t>(c.Bits));
    EXPECT_EQ(Colors(b), c.Want);
    // The case name decides here: only names that begin with RLE go to ImageMagick, so renaming a
    // case can add or drop that check.
    if (judge && std::string(c.Name).find("RLE") == 0) {  // the cases ImageMagick reads as we do
      test::WriteFileBytes(dir.File("rle.bmp"), file);
      std::string ppm;
      ASSERT_TRUE(RunCapture("convert " + ShellQuote(dir.File("rle.bmp")) + " -alpha off -depth 8 ppm:-", ppm));
      TBitmap im;
      ASSERT_TRUE(im.LoadFromPNM(ppm));
      EXPECT_EQ(Colors(im), c.Want) << "ImageMagick";
    }
  }
}

// Run-length pixels may take 16 MiB, or 64 bytes for each byte of run-length data.
TEST(pfBitmapBMP, RunLengthSizeFollowsTheData) {
  // At 8 bits a pixel is a byte, so 4096 x 4096 is exactly 16 MiB and passes with two bytes of
  // data, while 4100 x 4096 does not. 8192 x 4096 is 32 MiB and needs 32 MiB / 64 = 524288 bytes
  // of data, which is 256 * 1024 line ends; one line end fewer is refused.
  const struct {
    int32_t Width, Height;
    size_t LineEnds;  // two bytes each
    bool Ok;
  } cases[] = {
      {4096, 4096, 1, true},
      {4100, 4096, 1, false},
      {8192, 4096, 256 * 1024, true},
      {8192, 4096, 256 * 1024 - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    TBMPParts p;
    p.Bits = 8;
    p.Compression = 1;
    p.Width = c.Width;
    p.Height = c.Height;
    p.AfterHeader = Palette({kRed, kGreen});
    // A pair of zero bytes is the code for a line end. LineEnds must be at least 1, as the first
    // pair is overwritten below.
    p.Pixels.assign(2 * c.LineEnds, '\0');
    p.Pixels[0] = 1;  // one green pixel at the bottom left
    p.Pixels[1] = 1;
    TBitmap b;
    EXPECT_EQ(b.LoadFromBMP(p.Build()), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(b.GetPixelColor(0, c.Height - 1), kGreen);
      // Pixels the data never reaches keep index 0, which is red in this palette.
      EXPECT_EQ(b.GetPixelColor(1, c.Height - 1), kRed);
      EXPECT_EQ(b.GetPixelColor(0, 0), kRed);
    }
  }
}

TEST(pfBitmapBMP, HandMadeVariants) {
  // 2 x 2, bottom row first in the file: blue, white / red, green.
  const std::string rows24 =
      std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8) + std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8);
  const std::vector<TColor> bottomUp = {kRed, kGreen, kBlue, kWhite};
  const std::vector<TColor> topDown = {kBlue, kWhite, kRed, kGreen};
  struct TCase {
    const char* Name;
    TBMPParts Parts;
    int32_t Bits;
    std::vector<TColor> Want;
    // The default of -1 means that the fourth byte is not compared.
    int32_t Alpha = -1;  // the fourth byte of pixel (0, 0) of a 32-bit result
  };
  // Each push_back stores a copy of the parts as they stand, and the next case changes the same p
  // further. The order of the steps therefore matters: a field that is not set again carries over.
  std::vector<TCase> cases;
  {
    TBMPParts p;
    p.Width = 2;
    p.Height = 2;
    p.Pixels = rows24;
    cases.push_back({"24-bit", p, 24, bottomUp});
    // The bytes stay the same; only the sign of the height makes the first row of the file the top
    // one.
    p.Height = -2;
    cases.push_back({"top-down", p, 24, topDown});
    p.Height = 2;
    // A row is 6 bytes of pixels and 2 of padding. Dropping the last 2 bytes of the file removes
    // padding only, so the file must still load.
    p.Pixels.pop_back();
    p.Pixels.pop_back();
    cases.push_back({"last row without its padding", p, 24, bottomUp});
  }
  {
    // 32-bit without masks: the fourth byte is not alpha.
    TBMPParts p;
    p.Width = 2;
    p.Height = 1;
    p.Bits = 32;
    p.Pixels = std::string("\x00\x00\xFF\x7F\x00\xFF\x00\x7F", 8);
    // The file has 0x7F in the fourth byte, but without an alpha mask the loaded byte must be 0.
    cases.push_back({"32-bit BI_RGB", p, 32, {kRed, kGreen}, 0});
    // Alpha bit fields after a 40-byte header, in an unusual order: R G B A from the low byte up.
    p.Compression = 6;
    p.AfterHeader = LE32(0x000000FF) + LE32(0x0000FF00) + LE32(0x00FF0000) + LE32(0xFF000000);
    // Read as a little-endian number the first pixel is 0x400000FF: the masks give red 0xFF and
    // alpha 0x40.
    p.Pixels = std::string("\xFF\x00\x00\x40\x00\x00\xFF\xC0", 8);
    cases.push_back({"32-bit alpha bit fields", p, 32, {kRed, kBlue}, 0x40});
    p.Compression = 3;
    // Leaves the first three masks, 12 bytes, and takes away the alpha mask; with the same pixels
    // the fourth byte must now be 0.
    p.AfterHeader.resize(12);
    cases.push_back({"32-bit bit fields", p, 32, {kRed, kBlue}, 0});
    // The same masks inside a 108-byte header.
    p.HeaderSize = 108;
    // The masks move into the header, so the copy after it has to go. The pixel offset follows by
    // itself, as Build computes it from the sizes.
    p.AfterHeader.clear();
    p.HeaderMasks = LE32(0x000000FF) + LE32(0x0000FF00) + LE32(0x00FF0000) + LE32(0xFF000000);
    cases.push_back({"32-bit masks in the header", p, 32, {kRed, kBlue}, 0x40});
  }
  {
    TBMPParts p;
    p.Width = 3;
    p.Height = 1;
    p.Bits = 16;
    p.Compression = 3;
    p.AfterHeader = LE32(0xF800) + LE32(0x07E0) + LE32(0x001F);
    // 0x0821 has the lowest bit of each channel set. Widened to 8 bits, 1 of 31 becomes 8 and 1 of
    // 63 becomes 4, hence 0x080408. The last LE16(0) pads the row from 6 to 8 bytes.
    p.Pixels = LE16(0xF800) + LE16(0x07E0) + LE16(0x0821) + LE16(0);
    cases.push_back({"16-bit 565", p, 24, {kRed, kGreen, 0x080408}});
    // Without bit fields a 16-bit pixel has five bits per channel, red on top: 0x7C00 is full red.
    p.Compression = 0;
    p.AfterHeader.clear();
    p.Pixels = LE16(0x7C00) + LE16(0x03E0) + LE16(0x001F) + LE16(0);
    cases.push_back({"16-bit default 555", p, 24, {kRed, kGreen, kBlue}});
  }
  {
    // An 8-bit file with a two-entry palette: an index past it shows black.
    TBMPParts p;
    p.Width = 3;
    p.Height = 1;
    p.Bits = 8;
    p.ColorsUsed = 2;
    p.AfterHeader = Palette({kRed, kGreen});
    p.Pixels = test::Bytes({1, 200, 0, 0});
    cases.push_back({"index past the palette", p, 8, {kGreen, kBlack, kRed}});
    // clrUsed larger than the palette room before the pixels.
    p.ColorsUsed = 9;
    // Nine entries would take 36 bytes, but only 8 lie between header and pixels. The entries that
    // are there count and the pixels are still found by their offset.
    cases.push_back({"palette shorter than claimed", p, 8, {kGreen, kBlack, kRed}});
    // 1-bit rows, most significant bit first.
    p.Bits = 1;
    p.Width = 10;
    p.ColorsUsed = 0;
    // 0xA0 is 1010 0000 and 0x40 is 0100 0000, so pixels 0, 2 and 9 have index 1, green. The other
    // two bytes pad the row.
    p.Pixels = test::Bytes({0xA0, 0x40, 0, 0});
    cases.push_back({"1-bit", p, 1, {kGreen, kRed, kGreen, kRed, kRed, kRed, kRed, kRed, kRed, kGreen}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap b;
    ASSERT_TRUE(b.LoadFromBMP(c.Parts.Build()));
    EXPECT_EQ(b.BitsPerPixel(), c.Bits);
    EXPECT_EQ(Colors(b), c.Want);
    if (c.Alpha >= 0) {
      EXPECT_EQ(b.ScanLine(0)[3], c.Alpha);
    }
  }
}

// Damaged or unsupported files give false and leave the bitmap as it was.
TEST(pfBitmapBMP, RefusesDamagedFiles) {
  TBMPParts good;
  good.Width = 2;
  good.Height = 2;
  // Two rows of 8 bytes each, padding included: just what a 2 x 2 image of 24 bits needs, so that
  // a refusal below comes from the change made.
  good.Pixels = std::string(16, '\x10');
  struct TCase {
    const char* Name;
    std::string File;
  };
  std::vector<TCase> cases = {
      {"empty", ""}, {"signature", "BA" + good.Build().substr(2)}, {"header only", good.Build().substr(0, 54)}};
  // Starts from a fresh copy of the good parts each time, so the changes of one case do not reach
  // the next.
  auto with = [&](const char* name, auto change) {
    TBMPParts p = good;
    change(p);
    cases.push_back({name, p.Build()});
  };
  with("header size 64", [](TBMPParts& p) { p.HeaderSize = 64; });
  with("zero width", [](TBMPParts& p) { p.Width = 0; });
  with("zero height", [](TBMPParts& p) { p.Height = 0; });
  with("negative width", [](TBMPParts& p) { p.Width = -2; });
  // The lowest int32_t has no positive counterpart, so it cannot be turned into a row count by
  // negating it as an int32_t.
  with("lowest height", [](TBMPParts& p) { p.Height = -2147483647 - 1; });
  with("2 bits", [](TBMPParts& p) { p.Bits = 2; });
  with("64 bits", [](TBMPParts& p) { p.Bits = 64; });
  with("JPEG inside", [](TBMPParts& p) { p.Compression = 4; });
  with("RLE8 of 4 bits", [](TBMPParts& p) {
    p.Bits = 4;
    p.Compression = 1;
  });
  with("RLE4 of 8 bits", [](TBMPParts& p) {
    p.Bits = 8;
    p.Compression = 2;
  });
  with("bit fields of 24 bits", [](TBMPParts& p) { p.Compression = 3; });
  // Only two bytes follow the header, where the four masks of this compression would take 16.
  with("bit fields cut off", [](TBMPParts& p) {
    p.Bits = 32;
    p.Compression = 6;
    p.Pixels = "\x01\x02";
    p.OffsetAdjust = -2;
  });
  with("top-down RLE", [](TBMPParts& p) {
    p.Bits = 8;
    p.Compression = 1;
    p.Height = -2;
  });
  // 54 - 10 is 44, a place within the info header.
  with("pixels offset inside the header", [](TBMPParts& p) { p.OffsetAdjust = -10; });
  with("pixels offset past the end", [](TBMPParts& p) { p.OffsetAdjust = 100; });
  with("one row short", [](TBMPParts& p) { p.Pixels.resize(8); });
  // 14 bytes would be enough, 8 for the first row and 6 for the pixels of the second; 13 cut into
  // the last pixel.
  with("last row cut in its pixels", [](TBMPParts& p) { p.Pixels.resize(13); });
  with("more pixels than the cap", [](TBMPParts& p) {
    p.Width = 1 << 15;
    p.Height = (1 << 13) + 1;
  });
  // 2^28 pixels claimed over 16 bytes of data.
  with("a large size over few bytes", [](TBMPParts& p) {
    p.Width = 1 << 14;
    p.Height = 1 << 14;
  });
  // The size would take 256 MiB at 8 bits, far more than both 16 MiB and 64 times the 16 bytes of
  // data. The palette has its full 256 entries, 1024 bytes, so it gives no other reason to refuse.
  with("a large RLE size over few bytes", [](TBMPParts& p) {
    p.Bits = 8;
    p.Compression = 1;
    p.Width = 1 << 14;
    p.Height = 1 << 14;
    p.AfterHeader = std::string(1024, '\0');
  });
  {
    // A 12-byte core header with 16-bit sizes: 1 x 1 pixel, one plane, 16 bits. The pixels start
    // at 14 + 12 = 26 and are complete, so the depth is what gets it refused.
    std::string core =
        "BM" + LE32(0) + LE32(0) + LE32(26) + LE32(12) + LE16(1) + LE16(1) + LE16(1) + LE16(16) + std::string(2, '\0');
    cases.push_back({"16-bit core header", core});
    TBMPParts v5 = good;
    v5.HeaderSize = 124;
    // The whole header would end at byte 14 + 124 = 138.
    cases.push_back({"header cut off", v5.Build().substr(0, 100)});
  }
  TBitmap before;
  // Differs from the damaged files in size and colour, so even a partly applied load would show.
  before.SetSize(3, 1);
  before.Fill(kRed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap b = before;
    EXPECT_FALSE(b.LoadFromBMP(c.File));
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(Colors(b), Colors(before));
  }
}

// Every cut and many single-byte changes of real files: no crash, and a result only with what the data
// can fill.
TEST(pfBitmapBMP, CutsAndChangedBytes) {
  TBitmap b;
  b.SetPixelFormat(8);
  b.SetSize(9, 5);
  b.SetPixelColor(3, 3, kBlack);
  std::vector<std::string> files = {b.SaveToBMP()};
  b.SetPixelFormat(4);
  files.push_back(b.SaveToBMP());
  TBMPParts rle;
  rle.Bits = 8;
  rle.Compression = 1;
  rle.Width = 7;
  rle.Height = 3;
  rle.AfterHeader = Palette({kRed, kGreen, kBlue});
  // Includes a padded literal run, a line end and index 9, which lies past the three palette
  // entries.
  rle.Pixels = test::Bytes({3, 1, 0, 3, 2, 0, 1, 0, 0, 0, 2, 1, 1, 9, 2, 0, 1});
  files.push_back(rle.Build());
  for (const std::string& file : files) {
    // Takes each length from 0 up to one byte less than the whole file. A cut file may load or
    // not; only the size of a result is limited.
    for (size_t n = 0; n < file.size(); ++n) {
      TBitmap cut;
      if (cut.LoadFromBMP(std::string_view(file).substr(0, n))) {
        EXPECT_LE(cut.Pixels().size(), 16u << 20);
      }
    }
    for (size_t at = 0; at < file.size(); ++at)
      for (int v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        std::string changed = file;
        changed[at] = static_cast<char>(v);
        TBitmap damaged;
        if (damaged.LoadFromBMP(changed)) {
          // Widened before multiplying, since changed size bytes could give a product that does
          // not fit 32 bits.
          EXPECT_LE(static_cast<int64_t>(damaged.Width()) * damaged.Height(), kMaxBitmapPixels);
          // The limit for run-length files, here counted from the whole file. These files are so
          // short that 16 MiB is the larger of the two.
          EXPECT_LE(damaged.Pixels().size(), std::max<size_t>(16u << 20, 64 * changed.size()));
        }
      }
  }
}

// ---- Portable any-maps ---------------------------------------------------------------------------------

TEST(pfBitmapPNM, Formats) {
  const TColor gray = 0x808080;
  // Samples are scaled to 0..255 and rounded: 1 of maxval 2 is 127.5 and gives 0x80, as does 500
  // of 1000. Samples of a maxval above 255 take two bytes, high byte first. In P1 and P4 a set bit
  // is black. Raw data with zero bytes is given with its length, as the string would otherwise end
  // at the first of them.
  const struct {
    const char* Name;
    std::string Data;
    int32_t Bits;
    std::vector<TColor> Want;
  } cases[] = {
      {"P1 with and without separators",
       "P1\n# c\n3 2\n1 0 1\n011",
       1,
       {kBlack, kWhite, kBlack, kWhite, kBlack, kBlack}},
      {"P4 rows padded to a byte",
       std::string("P4 3 2\n\xA0\x40", 9),
       1,
       {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}},
      {"P2 maxval 2", "P2 2 1 2\n1 2", 8, {gray, kWhite}},
      {"P2 sample above maxval counts as maxval", "P2 2 1 4 9 0", 8, {kWhite, kBlack}},
      {"P5", std::string("P5 3 1 255\n\x00\x80\xFF", 14), 8, {kBlack, gray, kWhite}},
      {"P5 16-bit", std::string("P5 2 1 65535\n\x80\x00\xFF\xFF", 17), 8, {gray, kWhite}},
      {"P3 with comments everywhere", "P3#a\n1#b\n 1 #c\n255\n255 0 #d\n0", 24, {kRed}},
      {"P6", std::string("P6 2 1 255\r\x00\xFF\x00\x00\x00\xFF", 17), 24, {kGreen, kBlue}},
      {"P6 16-bit", std::string("P6 1 1 1000\n\x03\xE8\x00\x00\x01\xF4", 18), 24, {0x8000FF}},
      {"P6 extra data after the image", std::string("P6 1 1 255\n\xFF\x00\x00trailing", 22), 24, {kRed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap b;
    ASSERT_TRUE(b.LoadFromPNM(c.Data));
    EXPECT_EQ(b.BitsPerPixel(), c.Bits);
    EXPECT_EQ(Colors(b), c.Want);
  }
  TBitmap pbm;
  ASSERT_TRUE(pbm.LoadFromPNM("P1 1 1 1"));
  // A loaded bitmap has white at index 0 and black at 1, the reverse of the default ramp, so an
  // index equals the bit in the file.
  EXPECT_EQ(pbm.Palette(), (std::vector<TPaletteEntry>{{255, 255, 255, 0}, {0, 0, 0, 0}}));
}

TEST(pfBitmapPNM, RefusesDamagedFiles) {
  // The short cases miss by little: P6 of 2 x 1 needs 6 bytes and has 5, P5 with two-byte samples
  // needs 4 and has 3, and P4 of width 9 needs two bytes per row, 4 in all, and has 3. Maxval is
  // accepted from 1 to 65535, so 0 and 65536 are refused.
  const struct {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"empty", ""},
      {"P7", "P7\nWIDTH 1\n"},
      {"no size", "P6\n"},
      {"zero width", "P5 0 1 255\n"},
      {"maxval 0", "P5 1 1 0\n\x01"},
      {"maxval 65536", "P5 1 1 65536\n\x01\x01"},
      {"width too long", "P5 99999999999 1 255\n"},
      {"raw without the blank after the header", "P5 1 1 255"},
      {"raw data short", "P6 2 1 255\n\x01\x02\x03\x04\x05"},
      {"raw 16-bit data short", "P5 2 1 65535\n\x01\x02\x03"},
      {"P4 data short", "P4 9 2\n\x01\x02\x03"},
      {"plain data short", "P2 2 2 255\n1 2 3"},
      {"plain non-digit", "P2 2 1 255\n1 x"},
      {"P1 digit 2", "P1 2 1\n12"},
      {"more pixels than the cap", "P4 32768 8193\n"},
      {"a large size over few bytes", "P6 10000 10000 255\n\x01\x02\x03"},
  };
  TBitmap before;
  before.SetSize(2, 1);
  before.Fill(kBlue);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap b = before;
    EXPECT_FALSE(b.LoadFromPNM(c.Data));
    EXPECT_EQ(Colors(b), Colors(before));
  }
}

// Plain and raw any-maps of one pattern, as ImageMagick writes them, against ImageMagick's 24-bit BMP of
// the same file.
TEST(pfBitmapPNM, ReadsWhatImageMagickWrites) {
  if (!test::ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TTempDir dir;
  const std::string pattern = dir.File("pattern.png");
  std::string out;
  // The black point at (3, 2) breaks the smooth gradient, so shifted rows or columns are noticed.
  ASSERT_TRUE(RunCapture(
      "convert -size 17x5 gradient:'#ff8000-#0040ff' -fill black -draw 'point 3,2' " + ShellQuote(pattern), out));
  const struct {
    const char* Options;
    const char* Format;
    int32_t Bits;
    // The largest difference allowed per channel: 0 for the cases with at most 8 bits per sample,
    // 1 where samples may have 16 bits and the two sides round differently.
    int32_t Tolerance;
  } cases[] = {
      {"-compress none -depth 8", "ppm", 24, 0},
      {"-depth 8", "ppm", 24, 0},
      {"-compress none", "ppm", 24, 1},
      {"-depth 16", "ppm", 24, 1},
      {"-compress none", "pgm", 8, 1},
      {"-depth 16", "pgm", 8, 1},
      {"-depth 8", "pgm", 8, 0},
      {"-depth 4", "pgm", 8, 0},
      {"-compress none -monochrome", "pbm", 1, 0},
      {"-monochrome", "pbm", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.Options);
    const std::string file = dir.File(std::string("case.") + c.Format);
    ASSERT_TRUE(RunCapture("convert " + ShellQuote(pattern) + " " + c.Options + " " + ShellQuote(file), out));
    TBitmap ours;
    ASSERT_TRUE(ours.LoadFromPNM(test::ReadFileBytes(file)));
    EXPECT_EQ(ours.BitsPerPixel(), c.Bits);
    const std::string bmp = dir.File("judge.bmp");
    // The judge file is forced to 24 bits, so gray and black-and-white maps are compared by colour
    // as well.
    ASSERT_TRUE(RunCapture("convert " + ShellQuote(file) + " -type truecolor -depth 8 BMP3:" + ShellQuote(bmp), out));
    TBitmap judge;
    ASSERT_TRUE(judge.LoadFromBMP(test::ReadFileBytes(bmp)));
    // ImageMagick cuts 16-bit samples to 8 bits, we round them: 16384 / 65535 of 255 is 63 or 64.
    const std::vector<TColor> a = Colors(ours), b = Colors(judge);
    // Must be fatal, because the loop indexes both lists by the length of the first.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
      for (int32_t shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int32_t>((a[i] >> shift) & 0xFF), static_cast<int32_t>((b[i] >> shift) & 0xFF),
                    c.Tolerance)
            << i;
  }
}

}  // namespace
}  // namespace kavrel
