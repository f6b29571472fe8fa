#include "engine/images/uPDFPNG.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/object/uPDFFlate.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::RunCapture;
using test::ShellQuote;
using test::TTempDir;

// --- building PNG files by hand ---

std::string BE32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return BE32(static_cast<uint32_t>(data.size())) + body + BE32(PNGCrc32(body.data(), body.size()));
}

std::string Ihdr(uint32_t w, uint32_t h, int depth, int type, int interlace = 0) {
  return Chunk("IHDR", BE32(w) + BE32(h) +
                           std::string{static_cast<char>(depth), static_cast<char>(type), '\0', '\0',
                                       static_cast<char>(interlace)});
}

const std::string kSig("\x89PNG\r\n\x1a\n", 8);

std::string Png(const std::string& chunks) {
  return kSig + chunks + Chunk("IEND", "");
}

TPNGReader Read(const std::string& file) {
  TMemoryStream s(file);
  TPNGReader r;
  r.ReadFromStream(s);
  return r;
}

std::string Samples(const TPNGReader& r) {
  return FlateDecodeString(r.Data());
}

// --- edge cases of the reader ---

TEST(PNGReader, ResolutionFromPhys) {
  struct Case {
    uint32_t x, y;
    int unit;
    int32_t rx, ry;
  } cases[] = {
      {2835, 2835, 1, 72, 72},   // per metre
      {3780, 7560, 1, 96, 192},  // per metre, different axes
      {1, 2, 0, 96, 192},        // aspect only: Y relative to X over 96
      {0, 5, 0, 96, 96},         // aspect with X 0: no resolution
      {1, 1, 1, 96, 96},         // comes out 0 dpi: stays 96
  };
  for (const Case& c : cases) {
    const std::string phys = BE32(c.x) + BE32(c.y) + std::string(1, static_cast<char>(c.unit));
    const TPNGReader r = Read(Png(Ihdr(1, 1, 8, 0) + Chunk("pHYs", phys)));
    EXPECT_EQ(r.ResolutionX(), c.rx) << c.x << " " << c.y << " unit " << c.unit;
    EXPECT_EQ(r.ResolutionY(), c.ry) << c.x << " " << c.y << " unit " << c.unit;
  }
  EXPECT_EQ(Read(Png(Ihdr(1, 1, 8, 0))).ResolutionX(), 96);
}

TEST(PNGReader, RefusesWhatCannotBeLaidOut) {
  const std::string idat = Chunk("IDAT", CompressString(std::string(64, '\0'), 2));
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"first chunk not IHDR", kSig + Chunk("gAMA", BE32(45455)) + Ihdr(2, 2, 8, 0) + idat + Chunk("IEND", "")},
      {"wrong signature", "\x89PNX\r\n\x1a\n" + Ihdr(2, 2, 8, 0).substr(0) + idat},
      {"more pixels than a bitmap may hold", Png(Ihdr(65536, 65536, 1, 0) + idat)},
      {"zero width", Png(Ihdr(0, 2, 8, 0) + idat)},
      {"bit depth 3", Png(Ihdr(2, 2, 3, 0) + idat)},
      {"RGB of 4 bits", Png(Ihdr(2, 2, 4, 2) + idat)},
      {"palette of 16 bits", Png(Ihdr(2, 2, 16, 3) + Chunk("PLTE", "abc") + idat)},
      {"colour type 5", Png(Ihdr(2, 2, 8, 5) + idat)},
      {"interlace method 2", Png(Ihdr(2, 2, 8, 0, 2) + idat)},
  };
  for (const Case& c : cases) {
    const TPNGReader r = Read(c.file);
    EXPECT_EQ(r.Width(), 0u) << c.what;
    EXPECT_EQ(r.Height(), 0u) << c.what;
    EXPECT_TRUE(r.Data().empty()) << c.what;
  }
  // A palette image without PLTE has no colours for its indexes.
  const TPNGReader noPalette = Read(Png(Ihdr(2, 2, 8, 3) + idat));
  EXPECT_EQ(noPalette.Width(), 2u);
  EXPECT_TRUE(noPalette.Data().empty());
  EXPECT_EQ(noPalette.GetIndexedSpace(), "/DeviceRGB 0 <000000>");
}

TEST(PNGReader, TruncatedChunkKeepsWhatWasRead) {
  const std::string rows = std::string("\0\x01\x02", 3) + std::string("\0\x03\x04", 3);
  std::string file = Png(Ihdr(2, 2, 8, 0) + Chunk("IDAT", CompressString(rows, 2)));
  // A chunk claiming 2 GiB - 1 ends the file: only what is there is read, nothing is allocated for it.
  file = file.substr(0, file.size() - 12) + BE32(0x7FFFFFFF) + "tEXt" + "abc";
  const TPNGReader r = Read(file);
  EXPECT_EQ(r.Width(), 2u);
  EXPECT_EQ(Samples(r), "\x01\x02\x03\x04");
}

TEST(PNGReader, InflationStopsAtWhatTheHeaderNeeds) {
  // 4 x 4 gray needs 4 x 5 bytes; the IDAT holds 8 MiB of rows.
  std::string rows;
  for (int i = 0; i < (8 << 20) / 5; ++i) rows += std::string("\0\x10\x20\x30\x40", 5);
  const TPNGReader r = Read(Png(Ihdr(4, 4, 8, 0) + Chunk("IDAT", CompressString(rows, 2))));
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += "\x10\x20\x30\x40";
  EXPECT_EQ(Samples(r), expected);
}

TEST(PNGReader, MissingRowsAreZeroWithinTheAllowance) {
  // Two of four rows present: the other two are zero samples.
  const std::string two = std::string("\0\x05\x06", 3) + std::string("\x02\x01\x01", 3);
  const TPNGReader small = Read(Png(Ihdr(2, 4, 8, 0) + Chunk("IDAT", CompressString(two, 2))));
  EXPECT_EQ(Samples(small), std::string("\x05\x06\x06\x07\0\0\0\0", 8));

  // One row of data claiming 16384 x 16384: the padding stops at the allowance, not at 256 MiB.
  const std::string row = std::string(1, '\0') + std::string(16384, '\x7F');
  const TPNGReader large = Read(Png(Ihdr(16384, 16384, 8, 0) + Chunk("IDAT", CompressString(row, 2))));
  EXPECT_EQ(large.Height(), 16384u);
  const std::string samples = Samples(large);
  EXPECT_EQ(samples.size(), TPNGReader::kZeroFillAllowance);
  EXPECT_EQ(samples.substr(0, 16384), std::string(16384, '\x7F'));
  EXPECT_EQ(samples.find_first_not_of('\0', 16384), std::string::npos);
}

TEST(PNGReader, PaletteIndexesBeyondThePaletteBecomeZero) {
  // Three entries, 2-bit indexes 0 1 2 3 in one row: index 3 has no entry.
  const std::string plte = std::string("\xFF\0\0\0\xFF\0\0\0\xFF", 9);
  const TPNGReader r =
      Read(Png(Ihdr(4, 1, 2, 3) + Chunk("PLTE", plte) + Chunk("IDAT", CompressString(std::string("\0\x1B", 2), 2))));
  EXPECT_EQ(Samples(r), "\x18");
  EXPECT_EQ(r.PaletteCount(), 3);
  EXPECT_EQ(r.GetIndexedSpace(), "/DeviceRGB 2<FF000000FF000000FF>");
}

// tRNS: a palette image's entry alphas become one 8-bit alpha a pixel (entries past the chunk opaque; a
// chunk of opaque entries alone gives none); a gray or RGB image's key is its sample values at the bit
// depth; a chunk too short for the colour type, and one of an image with its own alpha, give no key.
TEST(PNGReader, TransparencyChunk) {
  // 2-bit palette image, 4 x 2: indexes 0 1 2 3 / 3 2 1 0.
  const std::string palette = Chunk("PLTE", std::string(12, '\x40'));
  const std::string rows = FlateEncodeString(std::string("\0\x1B\0\xE4", 4));
  TPNGReader indexed =
      Read(Png(Ihdr(4, 2, 2, 3) + palette + Chunk("tRNS", std::string("\x00\x80", 2)) + Chunk("IDAT", rows)));
  EXPECT_EQ(indexed.AlphaBitDepth(), 8);
  EXPECT_EQ(FlateDecodeString(indexed.AlphaData()), std::string("\x00\x80\xFF\xFF\xFF\xFF\x80\x00", 8));
  EXPECT_TRUE(indexed.ColorKey().empty());
  TPNGReader opaque =
      Read(Png(Ihdr(4, 2, 2, 3) + palette + Chunk("tRNS", std::string("\xFF\xFF", 2)) + Chunk("IDAT", rows)));
  EXPECT_TRUE(opaque.AlphaData().empty());
  const std::string gray = Chunk("IDAT", FlateEncodeString(std::string("\0\x12\x34\0\x56\x78", 6)));
  EXPECT_EQ(Read(Png(Ihdr(1, 2, 16, 0) + Chunk("tRNS", "\x12\x34") + gray)).ColorKey(), std::vector<uint32_t>{0x1234});
  // An 8-bit image takes the low byte's bits as its key (the format stores 16 bits whatever the depth).
  const std::string gray8 = Chunk("IDAT", FlateEncodeString(std::string("\0\x05", 2)));
  EXPECT_EQ(Read(Png(Ihdr(1, 1, 8, 0) + Chunk("tRNS", std::string("\x00\x05", 2)) + gray8)).ColorKey(),
            std::vector<uint32_t>{5});
  const std::string rgb = Chunk("IDAT", FlateEncodeString(std::string("\0\x01\x02\x03", 4)));
  EXPECT_EQ(Read(Png(Ihdr(1, 1, 8, 2) + Chunk("tRNS", std::string("\x00\x01\x00\x02\x00\x03", 6)) + rgb)).ColorKey(),
            (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(Read(Png(Ihdr(1, 1, 8, 2) + Chunk("tRNS", std::string("\x00\x01", 2)) + rgb)).ColorKey().empty());
  const std::string rgba = Chunk("IDAT", FlateEncodeString(std::string("\0\x01\x02\x03\x04", 5)));
  EXPECT_TRUE(Read(Png(Ihdr(1, 1, 8, 6) + Chunk("tRNS", std::string("\x00\x01\x00\x02\x00\x03", 6)) + rgba))
                  .ColorKey()
                  .empty());
}

TEST(PNGReader, IndexedSpaceText) {
  struct Case {
    std::string plte;
    int32_t count;
    std::string text;
  } cases[] = {
      {std::string("\x12\x34\x56\xAB\xCD\xEF", 6), 2, "/DeviceRGB 1<123456ABCDEF>"},
      // Bytes past the last whole entry are dropped; 300 entries keep 256.
      {std::string("\x01\x02\x03\x04", 4), 1, "/DeviceRGB 0<010203>"},
      {std::string(900, '\x11'), 256, "/DeviceRGB 255<" + std::string(256 * 6, '1') + ">"},
  };
  for (const Case& c : cases) {
    const TPNGReader r = Read(Png(Ihdr(1, 1, 8, 3) + Chunk("PLTE", c.plte)));
    EXPECT_EQ(r.PaletteCount(), c.count);
    EXPECT_EQ(r.GetIndexedSpace(), c.text);
  }
}

TEST(PNGReader, AlphaIsTakenOutBeforeUnfiltering) {
  // Gray + alpha, 16 bits, two rows: Sub on the first, Paeth on the second.
  const std::string raw =
      std::string("\x01\x10\x00\x80\x00\x00\x01\x00\x01", 9) + std::string("\x04\x00\x01\x00\x01\x00\x01\x00\x01", 9);
  const TPNGReader r = Read(Png(Ihdr(2, 2, 16, 4) + Chunk("IDAT", CompressString(raw, 2))));
  // Row 1: (0x1000, 0x8000), (0x1001, 0x8001). Row 2 Paeth: a, b, c per byte.
  const std::string colour = Samples(r);
  const std::string alpha = FlateDecodeString(r.AlphaData());
  ASSERT_EQ(colour.size(), 8u);
  ASSERT_EQ(alpha.size(), 8u);
  EXPECT_EQ(colour.substr(0, 4), std::string("\x10\x00\x10\x01", 4));
  EXPECT_EQ(alpha.substr(0, 4), std::string("\x80\x00\x80\x01", 4));
  // Second row, first pixel: Paeth with a = c = 0 picks b (the pixel above); second pixel likewise.
  EXPECT_EQ(colour.substr(4, 4), std::string("\x10\x01\x10\x02", 4));
  EXPECT_EQ(alpha.substr(4, 4), std::string("\x80\x01\x80\x02", 4));
}

// --- the reader judged by ImageMagick ---

bool HaveConvert() {
  return test::ToolAvailable("convert");
}

struct TIMCase {
  const char* name;
  const char* source;  // convert arguments that make the picture
  int depth;
  int colorType;
  bool interlace;
  const char* extra = "";
};

// A picture with detail: the built-in rose, 70 x 46; 16-bit cases are scaled so that the two bytes of a
// sample differ. (No bKGD chunk: its colour would take a palette entry and raise the bit depth.)
const TIMCase kReadCases[] = {
    {"gray1", "rose: -colorspace gray -threshold 50%", 1, 0, false},
    {"gray2", "rose: -colorspace gray -posterize 4", 2, 0, false},
    {"gray4", "rose: -colorspace gray -posterize 16", 4, 0, false},
    {"gray8", "rose: -colorspace gray", 8, 0, false},
    {"gray16", "rose: -colorspace gray -evaluate multiply 0.77", 16, 0, false},
    {"rgb8", "rose:", 8, 2, false},
    {"rgb16", "rose: -evaluate multiply 0.77", 16, 2, false},
    {"palette1", "rose: -colors 2", 1, 3, false},
    {"palette2", "rose: -colors 4", 2, 3, false},
    {"palette4", "rose: -colors 16", 4, 3, false},
    {"palette8", "rose: -colors 200", 8, 3, false},
    {"grayalpha8",
     "rose: ( +clone -colorspace gray -negate ) -alpha off -compose copy_opacity -composite -colorspace gray", 8, 4,
     false},
    {"rgba8", "rose: ( +clone -colorspace gray ) -alpha off -compose copy_opacity -composite", 8, 6, false},
    {"rgba8paeth", "rose: ( +clone -colorspace gray ) -alpha off -compose copy_opacity -composite", 8, 6, false,
     "-define png:compression-filter=4"},
    {"rgba16", "rose: -evaluate multiply 0.77 ( +clone -colorspace gray ) -alpha off -compose copy_opacity -composite",
     16, 6, false},
    {"gray1i", "rose: -colorspace gray -threshold 50%", 1, 0, true},
    {"gray4i", "rose: -colorspace gray -posterize 16", 4, 0, true},
    {"gray16i", "rose: -colorspace gray -evaluate multiply 0.77", 16, 0, true},
    {"rgb8i", "rose:", 8, 2, true},
    {"palette2i", "rose: -colors 4", 2, 3, true},
    {"rgba16i", "rose: -evaluate multiply 0.77 ( +clone -colorspace gray ) -alpha off -compose copy_opacity -composite",
     16, 6, true},
    {"rgb8i3x2", "rose: -resize 3x2!", 8, 2, true},
};

std::string Shell(const char* args) {
  std::string s;
  for (const char* p = args; *p; ++p) {
    if (*p == '(' || *p == ')') s += '\\';
    s += *p;
  }
  return s;
}

// Samples of our Data() as 8-bit values (gray or RGB, palette looked up), or as they are at 16 bits.
std::string Normalised(const TPNGReader& r) {
  const std::string data = Samples(r);
  const int d = r.BitDepth();
  if (d == 16 || (d == 8 && r.ColorType() != 3)) return data;
  const size_t w = r.Width();
  const size_t rowBytes = (w * static_cast<size_t>(d) + 7) / 8;
  std::string out;
  for (size_t y = 0; y < r.Height(); ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t bit = x * static_cast<size_t>(d);
      const auto byte = static_cast<uint8_t>(data.at(y * rowBytes + bit / 8));
      const unsigned v = (byte >> (8 - d - bit % 8)) & ((1u << d) - 1);
      if (r.ColorType() == 3) {
        out += r.Palette().substr(3 * v, 3);
      } else {
        out += static_cast<char>(v * 255 / ((1u << d) - 1));
      }
    }
  }
  return out;
}

TEST(PNGReader, SamplesMatchImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "convert is not installed";
  TTempDir dir;
  for (const TIMCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".png");
    std::string out;
    ASSERT_TRUE(RunCapture("convert " + Shell(c.source) + " -define png:exclude-chunks=bKGD -define png:bit-depth=" +
                               std::to_string(c.depth) + " -define png:color-type=" + std::to_string(c.colorType) +
                               " " + c.extra + (c.interlace ? " -interlace PNG " : " ") + ShellQuote("png:" + file),
                           out));
    TFileStream stream(file);
    TPNGReader r;
    r.ReadFromStream(stream);
    ASSERT_EQ(r.BitDepth(), c.depth);
    ASSERT_EQ(r.ColorType(), c.colorType);
    ASSERT_EQ(r.InterlaceMethod(), c.interlace ? 1 : 0);
    const bool colour = c.colorType == 2 || c.colorType == 3 || c.colorType == 6;
    const int sampleDepth = c.depth == 16 ? 16 : 8;
    std::string expected;
    ASSERT_TRUE(RunCapture("convert " + ShellQuote(file) + " -alpha off -depth " + std::to_string(sampleDepth) +
                               " -endian MSB " + (colour ? "rgb:-" : "gray:-"),
                           expected));
    EXPECT_TRUE(Normalised(r) == expected) << "samples differ from ImageMagick's";
    if (c.colorType == 4 || c.colorType == 6) {
      std::string alpha;
      ASSERT_TRUE(RunCapture("convert " + ShellQuote(file) + " -alpha extract -depth " + std::to_string(sampleDepth) +
                                 " -endian MSB gray:-",
                             alpha));
      EXPECT_TRUE(FlateDecodeString(r.AlphaData()) == alpha) << "alpha differs from ImageMagick's";
    } else {
      EXPECT_TRUE(r.AlphaData().empty());
    }
  }
}

// --- the writer ---

TBitmap Pattern(int32_t w, int32_t h) {
  TBitmap b;
  b.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixelColor(
          x, y,
          RGBToTColor(static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(y * 53), static_cast<uint8_t>(x ^ y)));
  return b;
}

// The chunk of the given type in a PNG file, or "" when there is none.
std::string ChunkData(const std::string& png, const std::string& type) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
                         static_cast<uint8_t>(png[at + 3]);
    if (png.compare(at + 4, 4, type) == 0) return png.substr(at + 8, len);
    at += 12 + len;
  }
  return {};
}

TEST(PNGWriter, PhysFromResolution) {
  struct Case {
    bool set;
    int32_t dpi;
    uint32_t perMetre;
  } cases[] = {{true, 96, 3780}, {true, 72, 2835}, {false, 0, 1}, {true, 300, 11812}};
  for (const Case& c : cases) {
    TPNGWriter w(Pattern(2, 2));
    if (c.set) w.SetResolution(c.dpi);
    TMemoryStream out;
    ASSERT_TRUE(w.SaveToStream(out));
    EXPECT_EQ(ChunkData(out.Data(), "pHYs"), BE32(c.perMetre) + BE32(c.perMetre) + "\x01") << c.dpi;
  }
}

TEST(PNGWriter, EmptyBitmapWritesNothing) {
  TPNGWriter w{TBitmap()};
  TMemoryStream out;
  EXPECT_FALSE(w.SaveToStream(out));
  EXPECT_TRUE(out.Data().empty());
}

TEST(PNGWriter, AlphaTakenFromTheStretchedMask) {
  TBitmap mask;
  mask.SetSize(3, 3);
  mask.Fill(RGBToTColor(0, 0, 200));
  mask.SetPixelColor(0, 0, RGBToTColor(0, 0, 40));
  struct Case {
    int32_t w, h;
    bool invert;
    std::vector<uint8_t> alpha;  // row by row
  } cases[] = {
      {1, 1, false, {40}},                                          // an image of 1 x 1 takes mask pixel (0, 0)
      {1, 1, true, {215}},                                          // inverted
      {3, 3, false, {40, 200, 200, 200, 200, 200, 200, 200, 200}},  // same size: unchanged
      {2, 1, false, {40, 200}},                                     // x 0 -> 0, x 1 -> 2
  };
  for (const Case& c : cases) {
    TPNGWriter w(Pattern(c.w, c.h));
    EXPECT_EQ(w.SetAlphaMask(&mask, c.invert), 0);
    TMemoryStream out;
    ASSERT_TRUE(w.SaveToStream(out));
    const TPNGReader r = Read(out.Data());
    ASSERT_EQ(r.ColorType(), 6);
    const std::string alpha = FlateDecodeString(r.AlphaData());
    EXPECT_EQ(std::vector<uint8_t>(alpha.begin(), alpha.end()), c.alpha) << c.w << "x" << c.h;
  }
  TPNGWriter none(Pattern(2, 2));
  EXPECT_EQ(none.SetAlphaMask(nullptr, false), 0);
  TMemoryStream out;
  ASSERT_TRUE(none.SaveToStream(out));
  EXPECT_EQ(Read(out.Data()).ColorType(), 2);
}

// The bitmap in 32 bits per pixel, as pages are drawn, with a fourth byte the writer must not take.
TBitmap Wide(TBitmap b) {
  b.SetPixelFormat(32);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) b.ScanLine(y)[4 * static_cast<size_t>(x) + 3] = 0x77;
  return b;
}

// A page as drawn: white, a band of one colour, and a block of noise whose compressed rows fill several
// of the writer's output chunks.
TBitmap PageLike(int32_t w, int32_t h) {
  TBitmap b;
  b.SetSize(w, h);
  b.Fill(RGBToTColor(255, 255, 255));
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (y >= h / 4 && y < h / 2) b.SetPixelColor(x, y, RGBToTColor(200, 30, 90));
      if (y >= h / 2 && x < w / 2) {
        seed = seed * 1103515245u + 12345u;
        b.SetPixelColor(x, y, static_cast<TColor>((seed >> 8) & 0xFFFFFF));
      }
    }
  return b;
}

TEST(PNGWriter, ImageMagickReadsThePixels) {
  if (!HaveConvert()) GTEST_SKIP() << "convert is not installed";
  TTempDir dir;
  const struct {
    const char* Name;
    TBitmap Image;
  } images[] = {{"pattern", Pattern(37, 11)}, {"page", Wide(PageLike(300, 240))}};
  for (const auto& [name, image] : images) {
    const int32_t width = image.Width(), height = image.Height();
    TBitmap mask;
    mask.SetSize(width, height);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) mask.SetPixelColor(x, y, RGBToTColor(0, 0, static_cast<uint8_t>(x * 7)));
    for (const bool withAlpha : {false, true}) {
      SCOPED_TRACE(std::string(name) + (withAlpha ? " with alpha" : " without alpha"));
      TPNGWriter w(image);
      w.SetResolution(96);
      if (withAlpha) w.SetAlphaMask(&mask, false);
      const std::string file = dir.File(std::string(name) + (withAlpha ? "-a.png" : "-b.png"));
      ASSERT_TRUE(w.SaveToFile(Utf8ToWide(file)));
      std::string expected;
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const TColor c = image.GetPixelColor(x, y);
          expected += static_cast<char>(TColorRed(c));
          expected += static_cast<char>(TColorGreen(c));
          expected += static_cast<char>(TColorBlue(c));
          if (withAlpha) expected += static_cast<char>(x * 7);
        }
      std::string got;
      ASSERT_TRUE(RunCapture("convert " + ShellQuote(file) + " -depth 8 " + (withAlpha ? "rgba:-" : "rgb:-"), got));
      EXPECT_TRUE(got == expected);
      std::string info;
      ASSERT_TRUE(RunCapture("identify -format '%wx%h %x' " + ShellQuote(file), info));
      const std::string extent = std::to_string(width) + "x" + std::to_string(height);
      EXPECT_EQ(info.substr(0, extent.size()), extent);
      EXPECT_NEAR(std::stod(info.substr(extent.size() + 1)), 37.8, 1e-6) << info;  // 3780 per metre = 37.8 per cm
    }
  }
}

TEST(PNGWriter, OurReaderReadsWhatItWrites) {
  for (const TBitmap& image : {Pattern(5, 3), PageLike(300, 240), Wide(Pattern(5, 3)), Wide(PageLike(300, 240))}) {
    TPNGWriter w(image);
    TMemoryStream out;
    ASSERT_TRUE(w.SaveToStream(out));
    const TPNGReader r = Read(out.Data());
    const auto width = static_cast<size_t>(image.Width()), height = static_cast<size_t>(image.Height());
    EXPECT_EQ(r.Width(), width);
    EXPECT_EQ(r.Height(), height);
    EXPECT_EQ(r.BitDepth(), 8);
    const std::string samples = Samples(r);
    ASSERT_EQ(samples.size(), width * height * 3);
    size_t wrong = 0;
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x) {
        const size_t at = (y * width + x) * 3;
        wrong += RGBToTColor(static_cast<uint8_t>(samples[at]), static_cast<uint8_t>(samples[at + 1]),
                             static_cast<uint8_t>(samples[at + 2])) !=
                 image.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y));
      }
    EXPECT_EQ(wrong, 0u) << width << "x" << height << " at " << image.BitsPerPixel() << " bits";
  }
}

}  // namespace
}  // namespace kavrel
