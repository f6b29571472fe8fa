/*
 * Checks the GIF decoder and writer, first with files built byte by byte, then against ImageMagick
 * and giftext where those are installed. Screen, Control and Image return the bytes of one file
 * part each; tests join them in file order, hand the string to Load, and compare the drawn bitmap
 * with expected colours. Since Image compresses with the project's own encoder, the hand-built
 * decoder cases cannot reveal a mistake that encoder and decoder share; the ImageMagick tests give
 * the independent verdict. Writer tests pin exact byte offsets, then read saved files back with
 * the tools and with the decoder.
 */
#include "engine/images/uPDFGIF.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::RunCapture;
using test::ShellQuote;
using test::TTempDir;

// --- building GIF files by hand ---

// A byte string from a literal, zero bytes included.
template <size_t N>
std::string B(const char (&s)[N]) {
  // N counts the literal's closing NUL, so N - 1 drops that one and keeps zeros inside:
  // B("\x00\x11") is two bytes, where a plain const char* conversion would give an empty string.
  return std::string(s, N - 1);
}

// Low byte first, as GIF stores its 16-bit fields: 258 becomes 02 01. Bits above the 16th are
// dropped silently, so 65535 is the largest value that survives.
std::string W16(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Writes just the entries given, with no padding. The size fields set in Screen and Image can only
// state powers of two from 2 to 256, so a table of any other length would make the reader take the
// following bytes as colours.
std::string Table(const std::vector<TPDFGIFColor>& colours) {
  std::string t;
  for (const TPDFGIFColor& c : colours)
    t += std::string{static_cast<char>(c.Red), static_cast<char>(c.Green), static_cast<char>(c.Blue)};
  return t;
}

// Header and logical screen; the global table's size field is log2(size) - 1.
std::string Screen(uint32_t w, uint32_t h, const std::vector<TPDFGIFColor>& global, uint8_t background = 0,
                   uint8_t aspect = 0, const char* version = "89a") {
  // 0x70 sets the three colour resolution bits; the table flag 0x80 and the size bits are added
  // only when there is a global table.
  uint8_t flags = 0x70;
  if (!global.empty()) {
    // Smallest n with 2 << n entries or more: 4 colours give n = 1, the 16 of the ramp below give
    // n = 3.
    int n = 0;
    while ((2u << n) < global.size()) ++n;
    flags |= static_cast<uint8_t>(0x80 | n);
  }
  return std::string("GIF") + version + W16(w) + W16(h) + static_cast<char>(flags) + static_cast<char>(background) +
         static_cast<char>(aspect) + Table(global);
}

// An image block whose indexes are LZW-compressed by our encoder (judged against ImageMagick below).
std::string Image(uint32_t left, uint32_t top, uint32_t w, uint32_t h, const std::string& indexes,
                  const std::vector<TPDFGIFColor>& local = {}, bool interlace = false) {
  // In an image descriptor 0x40 marks interlaced rows and 0x80 a local table, whose size goes in
  // the low three bits as in Screen.
  uint8_t flags = interlace ? 0x40 : 0;
  if (!local.empty()) {
    int n = 0;
    while ((2u << n) < local.size()) ++n;
    flags |= static_cast<uint8_t>(0x80 | n);
  }
  std::string data;
  // The indexes go in as a single row, since LZW data knows no row ends. Their number is therefore
  // independent of w * h, which lets a test supply too little data. The code size is fixed at 8
  // whatever the table's length, so an index past the table, such as 5 of 4, can be encoded as
  // well.
  TGIFEncoder().Encode(data, 8, static_cast<int32_t>(indexes.size()), 1,
                       reinterpret_cast<const uint8_t*>(indexes.data()));
  return "," + W16(left) + W16(top) + W16(w) + W16(h) + static_cast<char>(flags) + Table(local) + data;
}

// The size argument changes only the byte that states the length; four bytes of content follow in
// any case, so 5 yields a damaged block. The whole is 8 bytes with the terminator last, hence
// substr(0, 7) cuts off just the terminator.
std::string Control(bool transparent, uint8_t index, uint8_t size = 4) {
  return std::string("!\xF9", 2) + static_cast<char>(size) + static_cast<char>(transparent ? 1 : 0) + W16(0) +
         static_cast<char>(index) + std::string(1, '\0');
}

// The stream dies on return while the decoder lives on, so drawing later must work from what
// LoadFromStream kept. Nothing is asserted here: callers check Valid() themselves, as some files
// are meant to fail.
TPDFGIFDecoder Load(const std::string& file) {
  TMemoryStream s(file);
  TPDFGIFDecoder d;
  d.LoadFromStream(s);
  return d;
}

// The bitmap's pixels, row by row, as TColor.
std::vector<TColor> Pixels(const TBitmap& b) {
  std::vector<TColor> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelColor(x, y));
  return out;
}

TColor C(const TPDFGIFColor& c) {
  return RGBToTColor(c.Red, c.Green, c.Blue);
}

// Four distinct colours, a length the size field can state exactly. Tests refer to entries by
// position, so reordering them changes the expected pixels.
const std::vector<TPDFGIFColor> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};

// --- the decoder's cases ---

TEST(GIFDecoder, DrawsBlocksWithTheirTables) {
  const std::vector<TPDFGIFColor> local = {{1, 2, 3}, {4, 5, 6}};
  const TColor r = C(kFour[0]), g = C(kFour[1]), b = C(kFour[2]), bg = C(kFour[3]);
  // Two kinds of unpainted pixel are told apart here. Inside a block whose data ran out, a pixel
  // takes the background entry; where no block reaches, the screen stays white (0xFFFFFF) although
  // the background index is 3. In the clipped case only the first index of the 3 x 3 block lands
  // on the screen, at (1, 1), and it is 0, red.
  struct Case {
    const char* what;
    std::string body;
    std::vector<TColor> pixels;
  } cases[] = {
      {"global table, 2 x 2", Image(0, 0, 2, 2, B("\x00\x01\x02\x03")), {r, g, b, bg}},
      {"local table",
       Image(0, 0, 2, 2, std::string("\x01\x00\x00\x01", 4), local),
       {C(local[1]), C(local[0]), C(local[0]), C(local[1])}},
      // The second frame, 1 x 2 at (1, 0), covers the right column.
      {"two frames", Image(0, 0, 2, 2, std::string(4, '\0')) + Image(1, 0, 1, 2, B("\x02\x02")), {r, b, r, b}},
      // Indexes past the data show the background (entry 3: 10, 20, 30).
      {"data too short", Image(0, 0, 2, 2, B("\x01")), {g, bg, bg, bg}},
      // Index 5 is past the table of 4: black.
      {"index past the table", Image(0, 0, 2, 2, B("\x05\x01\x05\x01")), {0, g, 0, g}},
      // A block reaching past the screen is clipped; one beyond it draws nothing.
      {"clipped",
       Image(1, 1, 3, 3, B("\x00\x01\x02\x01\x01\x01\x02\x02\x02")) + Image(5, 0, 1, 1, B("\x00")),
       {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, r}},
  };
  for (const Case& c : cases) {
    const TPDFGIFDecoder d = Load(Screen(2, 2, kFour, 3) + c.body + ";");
    ASSERT_TRUE(d.Valid()) << c.what;
    // Drawing from a copy also checks that a copied decoder carries its tables and blocks along.
    TPDFGIFDecoder copy = d;
    TBitmap bitmap;
    copy.Draw(bitmap);
    EXPECT_EQ(bitmap.BitsPerPixel(), 24) << c.what;
    EXPECT_EQ(Pixels(bitmap), c.pixels) << c.what;
  }
}

TEST(GIFDecoder, InterlacedRowsComeInFourPasses) {
  // Red equals the index, so the red value of a drawn pixel tells which data row it came from.
  std::vector<TPDFGIFColor> ramp;
  for (int i = 0; i < 16; ++i) ramp.push_back({static_cast<uint8_t>(i), 0, 0});
  // The passes take every 8th row from 0, every 8th from 4, every 4th from 2 and every 2nd from 1.
  // Height 10 gives 0 8, then 4, then 2 6, then 1 3 5 7 9; at height 3 the second pass is empty,
  // and at height 1 all but the first are.
  struct Case {
    uint32_t height;
    std::vector<uint32_t> rows;  // the image row of each data row
  } cases[] = {{10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}, {3, {0, 2, 1}}, {1, {0}}};
  for (const Case& c : cases) {
    std::string indexes;
    for (uint32_t k = 0; k < c.height; ++k) indexes += static_cast<char>(k);
    TPDFGIFDecoder d = Load(Screen(1, c.height, ramp) + Image(0, 0, 1, c.height, indexes, {}, true) + ";");
    TBitmap bitmap;
    d.Draw(bitmap);
    for (uint32_t k = 0; k < c.height; ++k)
      EXPECT_EQ(TColorRed(bitmap.GetPixelColor(0, static_cast<int32_t>(c.rows[k]))), k) << "height " << c.height;
  }
}

TEST(GIFDecoder, HeaderFields) {
  // A nonzero aspect byte means (value + 15) / 64: 49 gives 64 / 64 = 1 and 113 gives 128 / 64 =
  // 2. Zero means no ratio is given and reads as 1.
  struct Case {
    uint8_t aspect;
    double ratio;
  } cases[] = {{49, 1.0}, {0, 1.0}, {113, 2.0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(Load(Screen(1, 1, kFour, 0, c.aspect) + ";").PixelAspectRatio(), c.ratio);
  const TPDFGIFDecoder d = Load(Screen(3, 4, kFour, 2, 0, "87a") + ";");
  EXPECT_EQ(d.Version(), "87a");
  EXPECT_EQ(d.ScreenWidth(), 3);
  EXPECT_EQ(d.ScreenHeight(), 4);
  EXPECT_EQ(d.GlobalColorTableSize(), 4);
  EXPECT_EQ(d.BackgroundColorIndex(), 2);
}

TEST(GIFDecoder, EmptyForWhatIsNoGIF) {
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"version 88a", Screen(2, 2, kFour, 0, 0, "88a") + Image(0, 0, 2, 2, B("\x00\x01\x02\x03")) + ";"},
      {"not GIF", "PNG89a" + Screen(2, 2, kFour).substr(6)},
      {"too short", "GIF8"},
      {"empty", ""},
      // 65535 x 65535 claimed by a few bytes: no 12 GiB bitmap.
      {"screen beyond the cap", Screen(65535, 65535, kFour) + Image(0, 0, 2, 2, B("\x00\x01\x02\x03")) + ";"},
  };
  for (const Case& c : cases) {
    TPDFGIFDecoder d = Load(c.file);
    EXPECT_FALSE(d.Valid()) << c.what;
    EXPECT_EQ(d.BlockCount(), 0u) << c.what;
    EXPECT_EQ(d.ScreenWidth(), 0) << c.what;
    TBitmap bitmap, alpha;
    // Starting from a 5 x 5 bitmap makes the Empty() check below meaningful: Draw has to clear the
    // target, and merely leaving it alone would fail.
    bitmap.SetSize(5, 5);
    d.Draw(bitmap, &alpha);
    EXPECT_TRUE(bitmap.Empty()) << c.what;
    EXPECT_TRUE(alpha.Empty()) << c.what;
  }
}

TEST(GIFDecoder, ReadingEndsAtDamage) {
  const std::string first = Image(0, 0, 2, 2, B("\x00\x01\x02\x03"));
  // None of these files has the ';' trailer, yet each must be valid with the blocks read before
  // the end or the damage. The extension literal is split after \x03 because a, b and c are hex
  // digits and would otherwise join the escape.
  struct Case {
    const char* what;
    std::string body;
    size_t blocks;
  } cases[] = {
      {"graphic control of size 5", first + Control(false, 0, 5) + first, 1},
      {"graphic control without terminator", first + Control(false, 0).substr(0, 7) + "x" + first, 1},
      {"comment and application extensions skipped",
       std::string("!\xFE\x03"
                   "abc\x00!\xFF\x01z\x00",
                   12) +
           first,
       1},
      {"unknown bytes between blocks skipped", B("\x00\x11") + first + first, 2},
      {"file cut inside the data", first + first.substr(0, first.size() - 3), 2},
  };
  for (const Case& c : cases) {
    TPDFGIFDecoder d = Load(Screen(2, 2, kFour) + c.body);
    EXPECT_TRUE(d.Valid()) << c.what;
    EXPECT_EQ(d.BlockCount(), c.blocks) << c.what;
    TBitmap bitmap;
    d.Draw(bitmap);
    // Pixel (1, 0) has index 1 in each block, even the cut one. Its data is clear, 0, 1, 2, 3,
    // end: six 9-bit codes in 7 bytes plus a terminator. Losing 3 bytes leaves 40 bits, enough for
    // the codes up to index 2.
    EXPECT_EQ(bitmap.GetPixelColor(1, 0), C(kFour[1])) << c.what;
  }
}

TEST(GIFDecoder, TransparencyAndAlpha) {
  const TColor r = C(kFour[0]), g = C(kFour[1]);
  // Frame 1 paints the left column opaque (index 1 is transparent there, so its right column stays
  // uncovered); frame 2 is all index 1 with index 1 transparent plus one opaque pixel.
  const std::string file = Screen(2, 2, kFour) + Control(true, 1) + Image(0, 0, 2, 2, B("\x00\x01\x00\x01")) +
                           Control(true, 1) + Image(0, 0, 2, 2, B("\x01\x01\x01\x00")) + ";";
  TPDFGIFDecoder d = Load(file);
  ASSERT_EQ(d.BlockCount(), 2u);
  EXPECT_TRUE(d.HasTransparency());
  TBitmap bitmap, alpha;
  d.Draw(bitmap, &alpha);
  ASSERT_EQ(alpha.Width(), 2);
  ASSERT_EQ(alpha.BitsPerPixel(), 8);
  // Alpha gathers over the frames: a pixel is 255 once some frame paints it opaque. Only (1, 0) is
  // index 1 in both frames, so it alone stays 0.
  EXPECT_EQ(Pixels(alpha), (std::vector<TColor>{0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF}));
  // Opaque pixels of frame 1 stay under transparent ones of frame 2.
  EXPECT_EQ(bitmap.GetPixelColor(0, 0), r);
  EXPECT_EQ(bitmap.GetPixelColor(0, 1), r);
  EXPECT_EQ(bitmap.GetPixelColor(1, 1), r);
  EXPECT_EQ(bitmap.GetPixelColor(1, 0), g);  // never opaque: the transparent index's colour

  // The control block still names index 1, but its transparency flag is off, so the index must be
  // ignored.
  const TPDFGIFDecoder plain =
      Load(Screen(2, 2, kFour) + Control(false, 1) + Image(0, 0, 2, 2, B("\x00\x01\x00\x01")) + ";");
  EXPECT_FALSE(plain.HasTransparency());
}

TEST(GIFDecoder, HugeBlockOnASmallScreen) {
  // A block of 65535 x 65535 (4 G indexes) over a 4 x 2 screen: only what the screen shows is decoded.
  const std::string row = std::string(65535, '\x02');
  std::string data;
  // Two full rows are the least that fill a screen 2 high, because the second row starts only at
  // index 65535. The other 65533 rows the descriptor claims have no data.
  const std::string rows = row + row;
  TGIFEncoder().Encode(data, 8, static_cast<int32_t>(rows.size()), 1, reinterpret_cast<const uint8_t*>(rows.data()));
  const std::string file =
      Screen(4, 2, kFour) + "," + W16(0) + W16(0) + W16(65535) + W16(65535) + std::string(1, '\0') + data + ";";
  TPDFGIFDecoder d = Load(file);
  TBitmap bitmap;
  d.Draw(bitmap);
  EXPECT_EQ(Pixels(bitmap), std::vector<TColor>(8, C(kFour[2])));
}

// --- the decoder judged by ImageMagick ---

bool HaveConvert() {
  return test::ToolAvailable("convert");
}

std::string Shell(const std::string& args) {
  // Escapes parentheses only, which convert uses for grouping and the shell would take as a
  // subshell. Spaces stay bare so that the arguments still split.
  std::string s;
  for (char ch : args) {
    if (ch == '(' || ch == ')') s += '\\';
    s += ch;
  }
  return s;
}

std::string RGBOf(const TBitmap& b) {
  std::string out;
  for (const TColor c : Pixels(b)) {
    out += static_cast<char>(TColorRed(c));
    out += static_cast<char>(TColorGreen(c));
    out += static_cast<char>(TColorBlue(c));
  }
  return out;
}

TEST(GIFDecoder, PixelsMatchImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "convert is not installed";
  TTempDir dir;
  struct Case {
    const char* name;
    std::string make;  // convert arguments before the output file
    bool lastFrame;    // compare with the last coalesced frame
  } cases[] = {
      {"two colours", "rose: -colors 2", false},
      {"sixteen colours", "rose: -colors 16", false},
      {"full palette", "rose: -colors 256", false},
      {"interlaced", "rose: -colors 64 -interlace GIF", false},
      {"odd interlaced", "rose: -resize 13x11! -colors 8 -interlace GIF", false},
      {"transparent", "rose: -colors 32 -fuzz 20% -transparent white", false},
      {"two frames", "rose: ( rose: -flip -resize 30x20! -repage +7+5 ) -colors 128", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("x.gif");
    std::string out;
    ASSERT_TRUE(RunCapture("convert " + Shell(c.make) + " " + ShellQuote("gif:" + file), out));
    TFileStream stream(file);
    TPDFGIFDecoder d;
    d.LoadFromStream(stream);
    ASSERT_TRUE(d.Valid());
    TBitmap bitmap, alpha;
    d.Draw(bitmap, &alpha);
    std::string expected;
    // Draw paints all frames over each other, so the match for an animation is its last coalesced
    // frame. Reversing puts that frame first, and -delete 1--1 removes the rest.
    ASSERT_TRUE(RunCapture(
        "convert " + ShellQuote(file) + (c.lastFrame ? " -coalesce -reverse -delete 1--1" : "") + " -depth 8 rgba:-",
        expected));
    const std::string ours = RGBOf(bitmap);
    // ImageMagick sends four bytes per pixel and RGBOf gives three. The loop below indexes both
    // strings by pixel, so the sizes must agree before it runs.
    ASSERT_EQ(expected.size(), ours.size() / 3 * 4);
    size_t differing = 0, transparent = 0;
    for (size_t i = 0; i < ours.size() / 3; ++i) {
      const bool opaque = static_cast<uint8_t>(expected[4 * i + 3]) == 255;
      // Colours are compared for opaque pixels only; under a transparent pixel just the alpha
      // value is checked.
      if (!opaque) {
        ++transparent;
        if (d.HasTransparency()) {
          EXPECT_EQ(alpha.ScanLine(static_cast<int32_t>(i / bitmap.Width()))[i % bitmap.Width()], 0);
        }
        continue;
      }
      if (d.HasTransparency()) {
        EXPECT_EQ(alpha.ScanLine(static_cast<int32_t>(i / bitmap.Width()))[i % bitmap.Width()], 255);
      }
      if (expected.compare(4 * i, 3, ours, 3 * i, 3) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(transparent > 0, d.HasTransparency());
  }
}

// --- the writer ---

TEST(GIFWriter, DataOfTinyImages) {
  // 1 x 1: clear (256), index 0, end (257) in 9-bit codes; 0 x 0: only the end code.
  const uint32_t bits = 256u | (0u << 9) | (257u << 18);
  const std::string one = std::string{'\x04', static_cast<char>(bits), static_cast<char>(bits >> 8),
                                      static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
  struct Case {
    int32_t w, h;
    std::string data;  // sub-blocks after the minimum code size
  } cases[] = {{1, 1, one}, {0, 0, std::string("\x02\x01\x01", 3)}};
  for (const Case& c : cases) {
    TBitmap b;
    if (c.w > 0) {
      b.SetSize(c.w, c.h);
      b.Fill(RGBToTColor(12, 34, 56));
    }
    TPDFGIFWriter w;
    w.SetBitmap(b);
    TMemoryStream out;
    ASSERT_TRUE(w.SaveToStream(out));
    const std::string& gif = out.Data();
    // The compressed data starts at 791: 13 bytes of header and screen, 10 of image descriptor,
    // 256 * 3 = 768 of local table. The flag byte 0x87 announces that table, and 0x70 that there
    // is no global one.
    ASSERT_GE(gif.size(), 792u);
    EXPECT_EQ(gif.substr(0, 13), "GIF87a" + W16(c.w) + W16(c.h) + std::string("\x70\0\0", 3));
    EXPECT_EQ(gif.substr(13, 10), "," + W16(0) + W16(0) + W16(c.w) + W16(c.h) + "\x87");
    EXPECT_EQ(gif.substr(791), "\x08" + c.data + std::string("\0;", 2)) << c.w;
  }
}

TEST(GIFWriter, OneColourGivesOneEntry) {
  TBitmap b;
  b.SetSize(3, 2);
  b.Fill(RGBToTColor(200, 100, 50));
  TPDFGIFWriter w;
  w.SetBitmap(b);
  TMemoryStream out;
  ASSERT_TRUE(w.SaveToStream(out));
  // The table starts at 23, after the 13-byte screen part and the 10-byte descriptor. Its 255
  // unused entries must be zero.
  EXPECT_EQ(out.Data().substr(23, 768), std::string("\xC8\x64\x32", 3) + std::string(765, '\0'));
}

TEST(GIFWriter, RefusesSizesTheFormatCannotHold) {
  // A writer never given a bitmap refuses, whereas one given an empty bitmap writes a 0 x 0 file,
  // as the tiny-image test shows.
  TPDFGIFWriter none;
  TMemoryStream out;
  EXPECT_FALSE(none.SaveToStream(out));
  // 65536 is one more than a 16-bit size field can hold; width and height are tried separately.
  for (const auto& [w, h] : {std::pair{65536, 1}, std::pair{1, 65536}}) {
    TBitmap b;
    b.SetPixelFormat(8);
    b.SetSize(w, h);
    TPDFGIFWriter writer;
    writer.SetBitmap(b);
    EXPECT_EQ(b.BitsPerPixel(), 24);  // the caller's bitmap is made 24 bits
    EXPECT_FALSE(writer.SaveToStream(out));
  }
  // All three refused writers shared this stream, so a refusal must come before the first byte is
  // written.
  EXPECT_TRUE(out.Data().empty());
}

TEST(GIFWriter, LookupCells) {
  // Two entries in one 5-5-5 cell: the cell answers the first; other colours search the nearest.
  const std::vector<TPaletteEntry> palette = {{8, 8, 8, 0}, {9, 9, 9, 0}, {200, 0, 0, 0}};
  TFastColorLookup lookup(palette);
  // 8 and 9 both shift down to 1 in five bits, so the exact entry 1 loses to entry 0 here. A
  // search can still find entry 1, as the last check shows: 100 is 91 away from 9 but 92 from 8.
  EXPECT_EQ(lookup.Lookup(9, 9, 9), 0);
  EXPECT_EQ(lookup.Lookup(190, 10, 0), 2);
  EXPECT_EQ(lookup.Lookup(191, 12, 1), 2);  // same cell: cached answer
  EXPECT_EQ(lookup.Lookup(100, 100, 100), 1);
}

// The raw generator output is used because the standard fixes the mt19937 sequence, so a seed
// gives the same picture everywhere. The colour count must lie between 1 and 256: zero would
// divide by zero, and the index is kept in one byte. Index 0x5A becomes red 160, green 80.
TBitmap Noise(int32_t w, int32_t h, int colours, uint32_t seed) {
  std::mt19937 rng(seed);
  TBitmap b;
  b.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const auto v = static_cast<uint8_t>(rng() % static_cast<uint32_t>(colours));
      // Colours in distinct 5-5-5 cells, so that the cached lookup keeps them apart.
      b.SetPixelColor(x, y, RGBToTColor(static_cast<uint8_t>((v & 15) * 16), static_cast<uint8_t>((v >> 4) * 16), 128));
    }
  return b;
}

TEST(GIFWriter, ToolsReadTheFile) {
  if (!HaveConvert() || !test::ToolAvailable("giftext")) GTEST_SKIP() << "convert or giftext is not installed";
  TTempDir dir;
  struct Case {
    const char* name;
    TBitmap bitmap;
    bool exact;  // at most 256 colours: the file holds the source's pixels
  } cases[] = {
      // Random indexes of 256 colours: thousands of strings, so clear codes come mid-data.
      {"noise of 256 colours", Noise(211, 97, 256, 7), true},
      {"noise of 5 colours", Noise(64, 300, 5, 9), true},
      {"gradient of many colours", Noise(1, 1, 1, 1), false},
  };
  // Turns the 1 x 1 placeholder into the gradient. Each of its 9600 pixels has its own colour, far
  // over 256, and the largest channel value is 238, so no byte wraps.
  cases[2].bitmap.SetSize(120, 80);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 120; ++x)
      cases[2].bitmap.SetPixelColor(
          x, y, RGBToTColor(static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x + y)));
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap source = c.bitmap;
    TPDFGIFWriter w;
    w.SetBitmap(source);
    const std::string file = dir.File("w.gif");
    ASSERT_TRUE(w.SaveToFile(Utf8ToWide(file)));
    std::string text;
    ASSERT_TRUE(RunCapture("giftext " + ShellQuote(file), text));
    const std::string size =
        "Width = " + std::to_string(source.Width()) + ", Height = " + std::to_string(source.Height());
    EXPECT_NE(text.find("Screen Size - " + size), std::string::npos) << text;
    EXPECT_NE(text.find("Image Size - Left = 0, Top = 0, " + size), std::string::npos) << text;
    EXPECT_NE(text.find("Image Has Color Map"), std::string::npos) << text;
    EXPECT_NE(text.find("GIF file terminated normally"), std::string::npos) << text;

    std::string got;
    ASSERT_TRUE(RunCapture("convert " + ShellQuote(file) + " -depth 8 rgb:-", got));
    std::string expected;
    if (c.exact) {
      expected = RGBOf(source);
    } else {
      // With too many colours the source cannot come back unchanged, so the expected pixels come
      // from quantizing it to 256 colours here. The comparison holds only while the writer reduces
      // colours in the same way.
      TColorQuantizer q(256, 8);
      const TBitmap quantized = q.Quantize(source);
      expected = RGBOf(quantized);
    }
    // A plain truth check keeps a mismatch from printing both binary strings, 61401 bytes each for
    // the 211 x 97 picture.
    EXPECT_TRUE(got == expected);

    // Our decoder reads it back the same way.
    TFileStream stream(file);
    TPDFGIFDecoder d;
    d.LoadFromStream(stream);
    TBitmap back;
    d.Draw(back);
    EXPECT_TRUE(RGBOf(back) == expected);
  }
}

}  // namespace
}  // namespace kavrel
