#include "engine/images/uPDFJPEG.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/PageImageCompare.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using kavrel::test::MaxDifference;
using kavrel::test::RunCapture;
using kavrel::test::ShellQuote;
using kavrel::test::ToolAvailable;
using kavrel::test::TTempDir;
using kavrel::test::WriteFileBytes;

namespace {

// JPEG data written by libjpeg itself: every row is the same row of samples; setup adjusts the
// compression object after its defaults.
std::string EncodeRows(int width, int height, int components, J_COLOR_SPACE space, const std::vector<uint8_t>& row,
                       const std::function<void(jpeg_compress_struct&)>& setup = {}) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  if (setup) setup(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> samples = row;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = samples.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A uniform JPEG of width x height pixels, every pixel the given components, written by libjpeg at
// quality 100 (uniform blocks come back exactly or within one step).
std::string UniformJPEG(int width, int height, J_COLOR_SPACE space, const std::vector<uint8_t>& pixel,
                        bool adobeMarker = false) {
  std::vector<uint8_t> row;
  for (int x = 0; x < width; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
  return EncodeRows(width, height, static_cast<int>(pixel.size()), space, row, [&](jpeg_compress_struct& cinfo) {
    jpeg_set_quality(&cinfo, 100, TRUE);
    if (space == JCS_CMYK) cinfo.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
  });
}

// A binary PGM (P5) or PPM (P6) with maxval 255.
struct TPnm {
  int Width = 0, Height = 0, Channels = 0;
  std::string Samples;
};

bool ParsePnm(const std::string& text, TPnm& pnm) {
  size_t at = 0;
  auto token = [&]() {
    while (at < text.size()) {
      if (text[at] == '#') {
        while (at < text.size() && text[at] != '\n') ++at;
      } else if (isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
      } else {
        break;
      }
    }
    const size_t start = at;
    while (at < text.size() && !isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(start, at - start);
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  pnm.Channels = magic == "P5" ? 1 : 3;
  pnm.Width = std::atoi(token().c_str());
  pnm.Height = std::atoi(token().c_str());
  if (token() != "255") return false;
  ++at;
  pnm.Samples = text.substr(at);
  return pnm.Samples.size() == static_cast<size_t>(pnm.Width) * pnm.Height * pnm.Channels;
}

// The largest difference of any component between the bitmap and the PNM (gray PNM against each of red,
// green, blue); -1 when the sizes differ.
int MaxDifference(const TBitmap& bitmap, const TPnm& pnm) {
  if (bitmap.Width() != pnm.Width || bitmap.Height() != pnm.Height) return -1;
  int worst = 0;
  for (int y = 0; y < pnm.Height; ++y)
    for (int x = 0; x < pnm.Width; ++x) {
      const TColor c = bitmap.GetPixelColor(x, y);
      const size_t at = (static_cast<size_t>(y) * pnm.Width + x) * pnm.Channels;
      const auto s = [&](int i) { return static_cast<uint8_t>(pnm.Samples[at + (pnm.Channels == 1 ? 0 : i)]); };
      worst = std::max(
          {worst, std::abs(TColorRed(c) - s(0)), std::abs(TColorGreen(c) - s(1)), std::abs(TColorBlue(c) - s(2))});
    }
  return worst;
}

// A PPM with a pattern that exercises every block and both chroma planes.
std::string PatternPpm(int width, int height) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      ppm += static_cast<char>((x * 7) & 0xFF);
      ppm += static_cast<char>((y * 11) & 0xFF);
      ppm += static_cast<char>(((x / 4 + y / 4) % 2) * 200 + 20);
    }
  return ppm;
}

// A 64 x 64 photo-like JPEG of some kilobytes, compressed by TPDFJPEGImage.
std::string NoisyJPEG() {
  TBitmap bitmap;
  bitmap.SetSize(64, 64);
  uint32_t seed = 1;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      seed = seed * 1103515245u + 12345u;
      bitmap.SetPixelColor(
          x, y,
          RGBToTColor(static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4)));
    }
  TPDFJPEGImage image;
  image.Assign(bitmap);
  TMemoryStream out;
  image.SaveToStream(out);
  return out.Data();
}

bool NearColor(TColor a, TColor b, int tolerance) {
  return std::abs(TColorRed(a) - TColorRed(b)) <= tolerance && std::abs(TColorGreen(a) - TColorGreen(b)) <= tolerance &&
         std::abs(TColorBlue(a) - TColorBlue(b)) <= tolerance;
}

// Answers one colour for every CMYK input and counts the calls.
class TFixedColorManager : public TPDFColorManager {
 public:
  void CMYKToRGB(const TCMYKColor&, TRGBColor& rgb) const override {
    ++Calls;
    rgb = {0.2, 0.4, 0.6};
  }
  TColor RGBToColor(const TRGBColor&) const override { return 0; }
  mutable int Calls = 0;
};

}  // namespace

// Four-component data: with PDF sample sense the bytes are ink amounts, without it inverted ink.
TEST(PDFJPEG, CMYKSampleSense) {
  struct Case {
    std::vector<uint8_t> Cmyk;
    TColor PdfSense, Inverted;
  } cases[] = {
      {{0, 0, 0, 0}, 0xFFFFFF, 0x000000},
      {{255, 255, 255, 255}, 0x000000, 0xFFFFFF},
      {{255, 0, 0, 0}, RGBToTColor(0, 255, 255), 0x000000},
      {{0, 0, 0, 255}, 0x000000, 0x000000},
      {{0, 255, 255, 0}, RGBToTColor(255, 0, 0), RGBToTColor(0, 0, 0)},
      {{128, 128, 128, 128}, RGBToTColor(63, 63, 63), RGBToTColor(64, 64, 64)},
      {{0, 0, 0, 128}, RGBToTColor(127, 127, 127), 0x000000},
  };
  for (const Case& c : cases) {
    const std::string jpeg = UniformJPEG(16, 8, JCS_CMYK, c.Cmyk);
    TPDFJPEGImage inverted;
    inverted.LoadFromString(jpeg);
    EXPECT_EQ(inverted.Components(), 4);
    const TBitmap& a = inverted.GetBitmap();
    ASSERT_EQ(a.BitsPerPixel(), 24);
    ASSERT_EQ(a.Width(), 16);
    EXPECT_TRUE(NearColor(a.GetPixelColor(5, 3), c.Inverted, 2)) << std::hex << a.GetPixelColor(5, 3);
    inverted.DecodePDFSamples();
    EXPECT_TRUE(NearColor(inverted.GetBitmap().GetPixelColor(5, 3), c.PdfSense, 2))
        << std::hex << inverted.GetBitmap().GetPixelColor(5, 3);
  }
}

// One-component data shows v, and 255 - v with PDF sample sense.
TEST(PDFJPEG, GraySampleSense) {
  for (int v : {0, 1, 77, 128, 200, 255}) {
    TPDFJPEGImage image;
    image.LoadFromString(UniformJPEG(9, 9, JCS_GRAYSCALE, {static_cast<uint8_t>(v)}));
    EXPECT_EQ(image.Components(), 1);
    EXPECT_EQ(image.GetBitmap().BitsPerPixel(), 8);
    const int shown = TColorRed(image.GetBitmap().GetPixelColor(4, 4));
    EXPECT_NEAR(shown, v, 1) << v;
    image.DecodePDFSamples();
    EXPECT_TRUE(image.PDFSamples());
    const TColor inverted = image.GetBitmap().GetPixelColor(4, 4);
    EXPECT_EQ(TColorRed(inverted), 255 - shown) << v;
    EXPECT_EQ(TColorGreen(inverted), 255 - shown) << v;
    // A second call keeps the decoded bitmap.
    const TBitmap* before = &image.GetBitmap();
    image.DecodePDFSamples();
    EXPECT_EQ(before, &image.GetBitmap());
  }
}

// The converter: a given one is used; null keeps the current one, own or given.
TEST(PDFJPEG, ColorManagerChoice) {
  const std::string jpeg = UniformJPEG(8, 8, JCS_CMYK, {0, 0, 0, 0});
  TFixedColorManager fixed;
  {
    TPDFJPEGImage image;
    image.SetColorManager(nullptr);
    image.LoadFromString(jpeg);
    image.DecodePDFSamples();
    EXPECT_EQ(image.GetBitmap().GetPixelColor(0, 0), 0xFFFFFFu);
  }
  TPDFJPEGImage image;
  image.SetColorManager(&fixed);
  image.SetColorManager(nullptr);
  image.LoadFromString(jpeg);
  EXPECT_TRUE(NearColor(image.GetBitmap().GetPixelColor(7, 7), RGBToTColor(51, 102, 153), 0));
  EXPECT_GT(fixed.Calls, 0);
}

// The viewer stand-in: an Adobe marker means inverted ink, its absence plain ink; gray becomes 24 bits.
TEST(PDFJPEG, ViewerDecodingOfCMYKAndGray) {
  struct Case {
    J_COLOR_SPACE Space;
    std::vector<uint8_t> Pixel;
    bool Adobe;
    TColor Expected;
  } cases[] = {
      {JCS_CMYK, {0, 0, 0, 0}, true, 0x000000},
      {JCS_CMYK, {0, 0, 0, 0}, false, 0xFFFFFF},
      {JCS_CMYK, {255, 0, 0, 255}, true, RGBToTColor(255, 0, 0)},
      {JCS_CMYK, {255, 0, 0, 0}, false, RGBToTColor(0, 255, 255)},
      {JCS_GRAYSCALE, {90}, false, RGBToTColor(90, 90, 90)},
      {JCS_RGB, {10, 200, 30}, false, RGBToTColor(10, 200, 30)},
  };
  for (const Case& c : cases) {
    TBitmap bitmap;
    ASSERT_TRUE(DecodeJPEGBytes(UniformJPEG(24, 16, c.Space, c.Pixel, c.Adobe), bitmap));
    EXPECT_EQ(bitmap.BitsPerPixel(), 24);
    EXPECT_EQ(bitmap.Width(), 24);
    EXPECT_EQ(bitmap.Height(), 16);
    EXPECT_TRUE(NearColor(bitmap.GetPixelColor(20, 10), c.Expected, 2)) << std::hex << bitmap.GetPixelColor(20, 10);
  }
}

// Decoding judged by djpeg (same library, same inverse DCT and upsampling: equal pixels).
TEST(PDFJPEG, DecodingMatchesDjpeg) {
  if (!ToolAvailable("cjpeg") || !ToolAvailable("djpeg")) GTEST_SKIP() << "cjpeg/djpeg missing";
  struct Case {
    const char* Encode;
    const char* Decode;
    uint8_t Scale;
    bool Smoothing;
  } cases[] = {
      {"-quality 75", "", 0, true},
      {"-quality 90 -sample 1x1", "", 0, true},
      {"-quality 50 -progressive", "", 0, true},
      {"-quality 80 -grayscale", "", 0, true},
      {"-quality 80 -optimize -restart 1", "", 0, true},
      {"-quality 85", "-scale 1/2", 1, true},
      {"-quality 85", "-scale 1/8", 3, true},
      {"-quality 60 -arithmetic", "", 0, true},
  };
  TTempDir dir;
  WriteFileBytes(dir.File("in.ppm"), PatternPpm(45, 29));
  for (const Case& c : cases) {
    std::string jpeg, pnm;
    ASSERT_TRUE(RunCapture("cjpeg " + std::string(c.Encode) + " " + ShellQuote(dir.File("in.ppm")), jpeg)) << c.Encode;
    WriteFileBytes(dir.File("x.jpg"), jpeg);
    ASSERT_TRUE(RunCapture("djpeg -pnm " + std::string(c.Decode) + " " + ShellQuote(dir.File("x.jpg")), pnm));
    TPnm expected;
    ASSERT_TRUE(ParsePnm(pnm, expected)) << c.Encode;
    TPDFJPEGImage image;
    image.Scale = c.Scale;
    image.Smoothing = c.Smoothing;
    image.LoadFromString(jpeg);
    EXPECT_EQ(image.Width(), 45);
    EXPECT_EQ(image.Progressive(), std::string(c.Encode).find("progressive") != std::string::npos);
    EXPECT_EQ(MaxDifference(image.GetBitmap(), expected), 0) << c.Encode << " " << c.Decode;
    if (c.Scale == 0) {
      TBitmap viewer;
      ASSERT_TRUE(DecodeJPEGBytes(jpeg, viewer));
      EXPECT_EQ(MaxDifference(viewer, expected), 0) << c.Encode;
    }
  }
}

// 8-bit output: a palette of at most 236 colours, each pixel near the full-colour decoding.
TEST(PDFJPEG, QuantisedOutput) {
  if (!ToolAvailable("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  TTempDir dir;
  WriteFileBytes(dir.File("in.ppm"), PatternPpm(40, 40));
  std::string jpeg;
  ASSERT_TRUE(RunCapture("cjpeg -quality 90 " + ShellQuote(dir.File("in.ppm")), jpeg));
  TPDFJPEGImage full;
  full.LoadFromString(jpeg);
  for (uint8_t performance : {0, 1}) {
    TPDFJPEGImage quantised;
    quantised.PixelFormat = 1;
    quantised.Performance = performance;
    quantised.LoadFromString(jpeg);
    const TBitmap& b = quantised.GetBitmap();
    ASSERT_EQ(b.BitsPerPixel(), 8);
    EXPECT_LE(b.Palette().size(), 236u);
    EXPECT_GE(b.Palette().size(), 16u);
    int64_t total = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const TColor a = b.GetPixelColor(x, y), e = full.GetBitmap().GetPixelColor(x, y);
        total += std::abs(TColorRed(a) - TColorRed(e)) + std::abs(TColorGreen(a) - TColorGreen(e)) +
                 std::abs(TColorBlue(a) - TColorBlue(e));
      }
    EXPECT_LT(total / (40 * 40 * 3), 24) << int{performance};
  }
}

// CMYK files as ImageMagick writes them (Adobe, inverted) against ImageMagick's own RGB.
TEST(PDFJPEG, ImageMagickCMYK) {
  if (!ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick missing";
  TTempDir dir;
  WriteFileBytes(dir.File("in.ppm"), PatternPpm(32, 24));
  std::string ignored, rgb;
  ASSERT_TRUE(RunCapture(
      "convert " + ShellQuote(dir.File("in.ppm")) + " -colorspace CMYK -quality 95 " + ShellQuote(dir.File("c.jpg")),
      ignored));
  ASSERT_TRUE(RunCapture("convert " + ShellQuote(dir.File("c.jpg")) + " -colorspace sRGB -depth 8 ppm:-", rgb));
  TPnm expected;
  ASSERT_TRUE(ParsePnm(rgb, expected));
  const std::string jpeg = kavrel::test::ReadFileBytes(dir.File("c.jpg"));
  TBitmap viewer;
  ASSERT_TRUE(DecodeJPEGBytes(jpeg, viewer));
  EXPECT_LE(MaxDifference(viewer, expected), 2);
  TPDFJPEGImage image;
  image.LoadFromString(jpeg);
  EXPECT_EQ(image.Components(), 4);
  EXPECT_LE(MaxDifference(image.GetBitmap(), expected), 2);
}

// A bitmap assigned and saved: JPEG bytes of its size, read back by djpeg; a second save writes the same
// bytes; quality and gray are honoured.
TEST(PDFJPEG, CompressionReadBackByDjpeg) {
  TBitmap bitmap;
  bitmap.SetSize(50, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x) bitmap.SetPixelColor(x, y, RGBToTColor(x * 5, y * 8, 128));
  struct Case {
    int Quality;
    bool Gray;
    const char* Magic;
  } cases[] = {{90, false, "P6"}, {20, false, "P6"}, {95, true, "P5"}, {0, false, "P6"}, {500, false, "P6"}};
  size_t size90 = 0, size20 = 0;
  TTempDir dir;
  for (const Case& c : cases) {
    TPDFJPEGImage image;
    image.Assign(bitmap);
    EXPECT_FALSE(image.Empty());
    image.CompressionQuality = c.Quality;
    image.Grayscale = c.Gray;
    TMemoryStream first, second;
    image.SaveToStream(first);
    image.CompressionQuality = 10;
    image.SaveToStream(second);
    EXPECT_EQ(first.Data(), second.Data());
    ASSERT_GT(first.Data().size(), 100u);
    EXPECT_EQ(image.Width(), 50);
    EXPECT_EQ(image.Components(), c.Gray ? 1 : 3);
    if (c.Quality == 90) size90 = first.Data().size();
    if (c.Quality == 20) size20 = first.Data().size();
    TPDFJPEGImage reread;
    reread.LoadFromString(first.Data());
    EXPECT_EQ(reread.Width(), 50);
    EXPECT_EQ(reread.Height(), 30);
    if (c.Quality == 90) {
      EXPECT_LE(MaxDifference(reread.GetBitmap(), bitmap), 12);
    }
    if (!ToolAvailable("djpeg")) continue;
    WriteFileBytes(dir.File("out.jpg"), first.Data());
    std::string pnm;
    ASSERT_TRUE(RunCapture("djpeg -pnm " + ShellQuote(dir.File("out.jpg")), pnm));
    TPnm decoded;
    ASSERT_TRUE(ParsePnm(pnm, decoded));
    EXPECT_EQ(pnm.substr(0, 2), c.Magic);
    EXPECT_EQ(decoded.Width, 50);
    EXPECT_EQ(decoded.Height, 30);
  }
  EXPECT_LT(size20, size90);
  // Nothing to compress: nothing written.
  TPDFJPEGImage empty;
  EXPECT_TRUE(empty.Empty());
  TMemoryStream out;
  empty.SaveToStream(out);
  EXPECT_TRUE(out.Data().empty());
  empty.Assign(TBitmap());
  empty.SaveToStream(out);
  EXPECT_TRUE(out.Data().empty());
  EXPECT_TRUE(empty.Empty());
}

// Images assigned from one another report equal until one of them reads new bytes.
TEST(PDFJPEG, SharingAndEquality) {
  const std::string gray = UniformJPEG(8, 8, JCS_GRAYSCALE, {40});
  TPDFJPEGImage a, b;
  a.LoadFromString(gray);
  a.GetBitmap();
  b.Assign(a);
  EXPECT_TRUE(a.Equals(b));
  EXPECT_TRUE(b.Equals(a));
  EXPECT_EQ(b.GetBitmap().Pixels(), a.GetBitmap().Pixels());
  b.LoadFromString(UniformJPEG(8, 8, JCS_GRAYSCALE, {41}));
  EXPECT_FALSE(a.Equals(b));
  // Equal bytes loaded separately are equal too.
  b.LoadFromString(gray);
  EXPECT_TRUE(a.Equals(b));
  // Without bytes: equal only while they share one data block.
  TBitmap bitmap;
  bitmap.SetSize(4, 4);
  TPDFJPEGImage c, d;
  c.Assign(bitmap);
  d.Assign(c);
  EXPECT_TRUE(c.Equals(d));
  d.Assign(bitmap);
  EXPECT_FALSE(c.Equals(d));
  // Assigning to a bitmap gives the decoded one; the width comes from the bitmap once decoded.
  TBitmap target;
  a.AssignTo(target);
  EXPECT_EQ(target.Width(), 8);
  EXPECT_EQ(TColorRed(target.GetPixelColor(3, 3)), TColorRed(a.GetBitmap().GetPixelColor(3, 3)));
}

// Stored data: a 32-bit length and the bytes; short streams raise and change nothing.
TEST(PDFJPEG, StoredDataAndStreams) {
  const std::string jpeg = UniformJPEG(8, 8, JCS_GRAYSCALE, {40});
  TPDFJPEGImage a;
  a.LoadFromString(jpeg);
  TMemoryStream stored;
  a.WriteData(stored);
  ASSERT_EQ(stored.Data().size(), jpeg.size() + 4);
  stored.SetPosition(0);
  TPDFJPEGImage b;
  b.ReadData(stored);
  EXPECT_EQ(b.JPEGBytes(), jpeg);
  EXPECT_EQ(b.Width(), 8);

  TPDFJPEGImage none;
  TMemoryStream zero;
  none.WriteData(zero);
  EXPECT_EQ(zero.Data(), std::string(4, '\0'));

  // A length beyond the stream (up to 4 GiB announced by 4 bytes) raises before anything is allocated.
  for (const std::string& bad : {std::string("\xFF\xFF\xFF\xFF", 4) + jpeg, std::string("\x10\x00", 2),
                                 std::string("\x05\x00\x00\x00\x01", 5)}) {
    TMemoryStream s(bad);
    TPDFJPEGImage c;
    c.LoadFromString(jpeg);
    EXPECT_THROW(c.ReadData(s), EJPEGReadError);
    EXPECT_EQ(c.JPEGBytes(), jpeg);
  }
  // LoadFromStream takes the rest from the current position.
  TMemoryStream prefixed("junk" + jpeg);
  prefixed.SetPosition(4);
  TPDFJPEGImage d;
  d.LoadFromStream(prefixed);
  EXPECT_EQ(d.JPEGBytes(), jpeg);
  EXPECT_EQ(d.Height(), 8);
  // Drawing stretches into the rectangle.
  TBitmap canvas;
  canvas.SetSize(20, 20);
  d.Draw(canvas, 2, 2, 18, 10);
  EXPECT_EQ(TColorRed(canvas.GetPixelColor(10, 5)), TColorRed(d.GetBitmap().GetPixelColor(0, 0)));
  EXPECT_EQ(canvas.GetPixelColor(10, 15), 0xFFFFFFu);
}

// Damaged and hostile data decodes to an empty bitmap or to the rows present, never more.
TEST(PDFJPEG, DamagedData) {
  const std::string good = NoisyJPEG();
  ASSERT_GT(good.size(), 2000u);
  // A baseline header claiming 60000 x 60000 pixels with almost no data.
  std::string huge = good;
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = static_cast<char>(0xEA);
  huge[sof + 6] = static_cast<char>(0x60);
  huge[sof + 7] = static_cast<char>(0xEA);
  huge[sof + 8] = static_cast<char>(0x60);
  // Two components: no colour space for them.
  const std::string twoComponents = EncodeRows(8, 8, 2, JCS_UNKNOWN, std::vector<uint8_t>(16, 9));
  struct Case {
    std::string Name, Data;
    bool Decodes;
  } cases[] = {
      {"empty", "", false},
      {"garbage", "not a jpeg at all", false},
      {"SOI only", "\xFF\xD8", false},
      {"header cut", good.substr(0, sof + 12), false},
      {"huge claim", huge, false},
      {"two components", twoComponents, false},
      {"cut in the scan", good.substr(0, good.size() / 2), true},
      {"trailing garbage", good + "garbage", true},
  };
  for (const Case& c : cases) {
    TPDFJPEGImage image;
    image.LoadFromString(c.Data);
    const TBitmap& b = image.GetBitmap();
    EXPECT_EQ(!b.Empty(), c.Decodes) << c.Name;
    EXPECT_EQ(image.Empty(), c.Data.empty()) << c.Name;
    image.DecodePDFSamples();
    EXPECT_EQ(!image.GetBitmap().Empty(), c.Decodes) << c.Name;
    TBitmap viewer;
    EXPECT_EQ(DecodeJPEGBytes(c.Data, viewer), c.Decodes) << c.Name;
    EXPECT_EQ(viewer.Empty(), !c.Decodes) << c.Name;
    if (c.Decodes) {
      EXPECT_EQ(viewer.Width(), 64) << c.Name;
    }
  }
  // The header still tells the claimed size.
  TPDFJPEGImage claimed;
  claimed.LoadFromString(huge);
  EXPECT_EQ(claimed.Width(), 60000);
  EXPECT_TRUE(claimed.GetBitmap().Empty());
  EXPECT_EQ(claimed.Width(), 0);
}

// Progressive data with more scans than the limit (every band of every component refined bit by bit:
// 3 x 64 x 11 scans) decodes to an empty bitmap; the same picture in the default scans decodes.
TEST(PDFJPEG, ScanLimit) {
  std::vector<jpeg_scan_info> scans;
  for (int component = 0; component < 3; ++component)
    for (int band = 0; band < 64; ++band)
      for (int al = 10; al >= 0; --al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = component;
        scan.Ss = band;
        scan.Se = band;
        scan.Ah = al == 10 ? 0 : al + 1;
        scan.Al = al;
        scans.push_back(scan);
      }
  std::vector<uint8_t> row(48);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 5);
  auto encode = [&](bool manyScans) {
    return EncodeRows(16, 16, 3, JCS_RGB, row, [&](jpeg_compress_struct& cinfo) {
      if (manyScans) {
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
      } else {
        jpeg_simple_progression(&cinfo);
      }
    });
  };
  for (bool many : {false, true}) {
    TPDFJPEGImage image;
    image.LoadFromString(encode(many));
    EXPECT_TRUE(image.Progressive());
    EXPECT_EQ(image.GetBitmap().Empty(), many);
    TBitmap viewer;
    EXPECT_EQ(DecodeJPEGBytes(image.JPEGBytes(), viewer), !many);
  }
}
