// Image files read into bitmaps for drawing, and the canvas's stream operations that draw them (every
// canvas through the image layer's reader), with PNG and TIFF transparency judged by ImageMagick.
#include "engine/images/uPDFImageFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/uPDFVarnel.h"
#include "engine/images/uPDFGIF.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFPNG.h"
#include "engine/object/uPDFFlate.h"
#include "platform/pfBitmap.h"
#include "platform/pfCanvas.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF, kBlue = 0xFF0000;

bool Near(TColor a, TColor b, int tolerance = 24) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// 8 x 4 pixels: the left half red, the right half green.
TBitmap RedGreen() {
  TBitmap b;
  b.SetSize(8, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) b.SetPixelColor(x, y, x < 4 ? kRed : kGreen);
  return b;
}

// The same picture in a file of each kind a document places, made by our writers or ImageMagick; the
// right half transparent where the kind carries transparency.
struct TImageFile {
  std::string Kind;
  std::string Data;
  bool RightTransparent = false;
};

std::vector<TImageFile> ImageFiles() {
  std::vector<TImageFile> files;
  files.push_back({"BMP", RedGreen().SaveToBMP()});
  {
    TMemoryStream png;
    TBitmap b = RedGreen();
    TPNGWriter writer(b);
    EXPECT_TRUE(writer.SaveToStream(png));
    files.push_back({"PNG", png.Data()});
  }
  {
    TMemoryStream png;
    TBitmap b = RedGreen(), mask;
    mask.SetSize(8, 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) mask.SetPixelColor(x, y, x < 4 ? kWhite : 0);
    TPNGWriter writer(b);
    writer.SetAlphaMask(&mask, false);
    EXPECT_TRUE(writer.SaveToStream(png));
    files.push_back({"PNG with alpha", png.Data(), true});
  }
  files.push_back({"JPEG", EncodeJPEGBytes(RedGreen(), 95)});
  {
    TMemoryStream gif;
    TBitmap b = RedGreen();
    TPDFGIFWriter writer;
    writer.SetBitmap(b);
    EXPECT_TRUE(writer.SaveToStream(gif));
    files.push_back({"GIF", gif.Data()});
  }
  files.push_back({"PNM", std::string("P6\n8 4\n255\n") + [] {
                     std::string rgb;
                     for (int32_t y = 0; y < 4; ++y)
                       for (int32_t x = 0; x < 8; ++x)
                         rgb += x < 4 ? std::string("\xFF\0\0", 3) : std::string("\0\xFF\0", 3);
                     return rgb;
                   }()});
  if (test::ToolAvailable("convert")) {
    test::TTempDir dir;
    test::WriteFileBytes(dir.File("in.bmp"), RedGreen().SaveToBMP());
    const struct {
      const char* Kind;
      const char* Options;
      const char* Name;
      bool RightTransparent;
    } made[] = {
        {"TIFF", "-compress none", "out.tif", false},
        {"TIFF LZW", "-compress lzw", "lzw.tif", false},
        {"TIFF CMYK", "-colorspace CMYK -compress none", "cmyk.tif", false},
        {"GIF with transparency", "-transparent '#00FF00'", "t.gif", true},
    };
    for (const auto& m : made) {
      const std::string command = "convert " + test::ShellQuote(dir.File("in.bmp")) + " " + m.Options + " " +
                                  test::ShellQuote(dir.File(m.Name)) + " 2>/dev/null";
      if (test::RunCommand(command).ExitCode == 0)
        files.push_back({m.Kind, test::ReadFileBytes(dir.File(m.Name)), m.RightTransparent});
      else
        ADD_FAILURE() << command;
    }
  }
  return files;
}

TEST(ImageFiles, EveryPlacedKindReadsAsItShows) {
  for (const TImageFile& file : ImageFiles()) {
    SCOPED_TRACE(file.Kind);
    TBitmap bitmap;
    ASSERT_TRUE(ReadImageFile(file.Data, bitmap));
    ASSERT_EQ(bitmap.BitsPerPixel(), 32);
    ASSERT_EQ(bitmap.Width(), 8);
    ASSERT_EQ(bitmap.Height(), 4);
    for (const int32_t x : {1, 6}) {
      const uint8_t* p = bitmap.ScanLine(2) + 4 * x;
      const bool transparent = x == 6 && file.RightTransparent;
      EXPECT_EQ(p[3], transparent ? 0 : 255) << x;
      if (!transparent) {
        EXPECT_TRUE(Near(bitmap.GetPixelColor(x, 2), x < 4 ? kRed : kGreen)) << x;
      }
    }
  }
  // Data that is no image, a damaged one and a metafile (no bitmap) read nothing and leave the bitmap.
  TBitmap kept;
  kept.SetSize(3, 3);
  const std::string bmp = RedGreen().SaveToBMP();
  for (const std::string& data : {std::string(), std::string("not an image"), bmp.substr(0, 40),
                                  std::string("\xD7\xCD\xC6\x9A", 4) + std::string(40, '\0')}) {
    EXPECT_FALSE(ReadImageFile(data, kept));
    EXPECT_EQ(kept.Width(), 3);
  }
}

// The canvas's stream operations draw every kind through the image layer's reader, with the file's own
// transparency; without a reader they read only what the bitmap reads itself.
TEST(ImageFiles, CanvasStreamsDrawEveryPlacedKind) {
  if (!CanvasLibraryAvailable()) GTEST_SKIP() << "cairo is not installed";
  auto draw = [](TImageFileReader reader, const std::function<void(TPDFVarnel&)>& paint) {
    TBitmap page;
    page.SetSize(40, 40);
    page.Fill(kBlue);
    {
      TCanvas canvas(page);
      TPDFVarnel varnel(reader);
      TGDIPlusSettings settings;
      settings.AntiAlias = 0;
      varnel.AttachGDIPlus(canvas, settings);
      paint(varnel);
    }
    return page;
  };
  for (const TImageFile& file : ImageFiles()) {
    SCOPED_TRACE(file.Kind);
    const TColor right = file.RightTransparent ? kBlue : kGreen;
    const TBitmap rectangle = draw(&ReadImageFile, [&](TPDFVarnel& v) {
      TMemoryStream stream(file.Data);
      v.DrawImageStream(stream, 0, 0, 40, 20);
    });
    EXPECT_TRUE(Near(rectangle.GetPixelColor(5, 10), kRed));
    EXPECT_TRUE(Near(rectangle.GetPixelColor(35, 10), right));
    EXPECT_EQ(rectangle.GetPixelColor(5, 30), kBlue);
    const TBitmap parallelogram = draw(&ReadImageFile, [&](TPDFVarnel& v) {
      TMemoryStream stream(file.Data);
      v.DrawImageStreamToParallelogram(stream, 0, 20, 40, 20, 0, 40);
    });
    EXPECT_TRUE(Near(parallelogram.GetPixelColor(5, 30), kRed));
    EXPECT_TRUE(Near(parallelogram.GetPixelColor(35, 30), right));
    EXPECT_EQ(parallelogram.GetPixelColor(5, 10), kBlue);
    // The red range keyed out: the left half shows the page, the right half as the file has it.
    const TBitmap keyed = draw(&ReadImageFile, [&](TPDFVarnel& v) {
      TMemoryStream stream(file.Data);
      v.DrawColorKeyedImageStream(stream, 8, 0, 0, 40, 0, 0, 20, 4, 0xFFC00000u, 0xFFFF3030u);
    });
    EXPECT_EQ(keyed.GetPixelColor(5, 10), kBlue);
    EXPECT_TRUE(Near(keyed.GetPixelColor(35, 10), right));
    // A canvas given no reader reads every kind as well: the image layer's reader is every canvas's.
    const TBitmap plain = draw(nullptr, [&](TPDFVarnel& v) {
      TMemoryStream stream(file.Data);
      v.DrawImageStream(stream, 0, 0, 40, 20);
    });
    EXPECT_TRUE(Near(plain.GetPixelColor(5, 10), kRed));
    EXPECT_TRUE(Near(plain.GetPixelColor(35, 10), right));
  }
  EXPECT_EQ(DefaultImageFileReader(), &ReadImageFile);
  // With the default taken away, only what the bitmap reads itself draws (BMP and PNM), opaque.
  SetDefaultImageFileReader(nullptr);
  for (const TImageFile& file : ImageFiles()) {
    SCOPED_TRACE(file.Kind);
    const TBitmap own = draw(nullptr, [&](TPDFVarnel& v) {
      TMemoryStream stream(file.Data);
      v.DrawImageStream(stream, 0, 0, 40, 20);
    });
    EXPECT_EQ(own.GetPixelColor(5, 10) != kBlue, file.Kind == "BMP" || file.Kind == "PNM");
  }
  SetDefaultImageFileReader(&ReadImageFile);
}

// ---- Transparency of PNG and TIFF files, judged by ImageMagick's composite ----------------------------------

constexpr int32_t kSide = 32;
constexpr const char* kBackground = "#3050A0";  // TColor 0xA05030

// Colours and alphas of the fixtures' pixels: a part fully transparent, a ramp, a part opaque.
uint8_t RedAt(int32_t x, int32_t) {
  return static_cast<uint8_t>(x * 8);
}
uint8_t GreenAt(int32_t, int32_t y) {
  return static_cast<uint8_t>((y / 8) * 64);
}
uint8_t BlueAt(int32_t x, int32_t y) {
  return static_cast<uint8_t>(255 - x * 4 - y);
}
uint8_t AlphaAt(int32_t x, int32_t y) {
  return x < 4 ? 0 : static_cast<uint8_t>(std::min(255, x * 9 + y * 2));
}

std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return test::U32(static_cast<uint32_t>(data.size())) + body + test::U32(PNGCrc32(body.data(), body.size()));
}

// A PNG file of kSide x kSide pixels: sample(x, y, channel) gives each sample (at the bit depth, packed
// when below 8 bits), rows unfiltered.
std::string PngFile(int depth, int colorType, const std::function<uint32_t(int32_t, int32_t, int)>& sample,
                    const std::string& palette = "", const std::string& transparency = "") {
  const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  std::string rows;
  for (int32_t y = 0; y < kSide; ++y) {
    rows.push_back('\0');
    uint32_t bits = 0, count = 0;
    for (int32_t x = 0; x < kSide; ++x)
      for (int c = 0; c < channels; ++c) {
        const uint32_t v = sample(x, y, c);
        if (depth == 16) {
          rows.push_back(static_cast<char>(v >> 8));
          rows.push_back(static_cast<char>(v));
        } else {
          bits = (bits << depth) | v;
          count += static_cast<uint32_t>(depth);
          if (count == 8) {
            rows.push_back(static_cast<char>(bits));
            bits = count = 0;
          }
        }
      }
    if (count > 0) rows.push_back(static_cast<char>(bits << (8 - count)));
  }
  std::string header = test::U32(kSide) + test::U32(kSide);
  header += std::string{static_cast<char>(depth), static_cast<char>(colorType), 0, 0, 0};
  std::string file = "\x89PNG\r\n\x1A\n" + Chunk("IHDR", header);
  if (!palette.empty()) file += Chunk("PLTE", palette);
  if (!transparency.empty()) file += Chunk("tRNS", transparency);
  return file + Chunk("IDAT", FlateEncodeString(rows)) + Chunk("IEND", "");
}

// A little-endian TIFF file of kSide x kSide pixels, uncompressed, in two strips: samples per pixel of
// 8 or 16 bits, the photometric interpretation, and ExtraSamples (absent when negative).
std::string TiffFile(int bits, int samples, int photometric, int extra,
                     const std::function<uint32_t(int32_t, int32_t, int)>& sample) {
  std::string data;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x)
      for (int c = 0; c < samples; ++c) {
        const uint32_t v = sample(x, y, c);
        data.push_back(static_cast<char>(v));
        if (bits == 16) data.push_back(static_cast<char>(v >> 8));
      }
  auto le16 = [](uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  const uint32_t half = static_cast<uint32_t>(data.size() / 2);
  std::vector<std::array<uint32_t, 4>> entries = {{256, 3, 1, kSide}, {257, 3, 1, kSide}};
  // BitsPerSample of every sample: in the entry for one or two, else at offset 8 + data; the strips
  // start at 8.
  const uint32_t bitsAt = 8 + static_cast<uint32_t>(data.size());
  const uint32_t b = static_cast<uint32_t>(bits);
  entries.push_back({258, 3, static_cast<uint32_t>(samples), samples == 1 ? b : samples == 2 ? b | b << 16 : bitsAt});
  entries.push_back({259, 3, 1, 1});
  entries.push_back({262, 3, 1, static_cast<uint32_t>(photometric)});
  const uint32_t offsetsAt = bitsAt + 2 * static_cast<uint32_t>(samples), countsAt = offsetsAt + 8;
  entries.push_back({273, 4, 2, offsetsAt});
  entries.push_back({277, 3, 1, static_cast<uint32_t>(samples)});
  entries.push_back({278, 3, 1, kSide / 2});
  entries.push_back({279, 4, 2, countsAt});
  if (extra >= 0) entries.push_back({338, 3, 1, static_cast<uint32_t>(extra)});
  std::string file = "II" + le16(42) + le32(countsAt + 8);
  file += data;
  for (int c = 0; c < samples; ++c) file += le16(static_cast<uint32_t>(bits));
  file += le32(8) + le32(8 + half) + le32(half) + le32(static_cast<uint32_t>(data.size()) - half);
  file += le16(static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) file += le16(e[0]) + le16(e[1]) + le32(e[2]) + le32(e[3]);
  return file + le32(0);
}

struct TTransparentFile {
  std::string Kind;
  std::string Data;
  std::string Name;  // file name, its extension telling ImageMagick the kind
};

std::vector<TTransparentFile> TransparentFiles(test::TTempDir& dir) {
  std::vector<TTransparentFile> files;
  auto rgb = [](int32_t x, int32_t y, int c) -> uint32_t {
    return c == 0 ? RedAt(x, y) : c == 1 ? GreenAt(x, y) : BlueAt(x, y);
  };
  auto rgba = [&](int32_t x, int32_t y, int c) -> uint32_t { return c == 3 ? AlphaAt(x, y) : rgb(x, y, c); };
  std::string palette;
  for (int i = 0; i < 8; ++i)
    palette += std::string{static_cast<char>(i * 32), static_cast<char>(255 - i * 30), static_cast<char>(i * 16 + 40)};
  const std::string palAlpha("\x00\x40\x80\xC8\xFF\x1E", 6);  // entries 6 and 7 not given: opaque
  files.push_back(
      {"PNG palette, tRNS alphas",
       PngFile(
           8, 3, [](int32_t x, int32_t y, int) -> uint32_t { return static_cast<uint32_t>(x / 8 + 4 * (y / 16)); },
           palette, palAlpha),
       "palette.png"});
  files.push_back({"PNG 2-bit palette, short tRNS",
                   PngFile(
                       2, 3, [](int32_t x, int32_t, int) -> uint32_t { return static_cast<uint32_t>((x / 8) % 4); },
                       palette.substr(0, 12), std::string("\x00\x64", 2)),
                   "palette2.png"});
  files.push_back(
      {"PNG gray, colour key",
       PngFile(
           8, 0, [](int32_t x, int32_t y, int) -> uint32_t { return static_cast<uint32_t>((x / 8) * 64 + y / 16); }, "",
           test::U16(64)),
       "graykey.png"});
  files.push_back(
      {"PNG 16-bit gray, colour key",
       PngFile(
           16, 0, [](int32_t x, int32_t y, int) -> uint32_t { return static_cast<uint32_t>((x / 8) * 16384 + y / 16); },
           "", test::U16(16384)),
       "graykey16.png"});
  files.push_back({"PNG RGB, colour key",
                   PngFile(
                       8, 2,
                       [](int32_t x, int32_t y, int c) -> uint32_t {
                         return c == 0 ? (x / 8) * 64 : c == 1 ? (y / 16) * 128 : 100;
                       },
                       "", test::U16(64) + test::U16(0) + test::U16(100)),
                   "rgbkey.png"});
  files.push_back({"PNG RGBA", PngFile(8, 6, rgba), "rgba.png"});
  files.push_back({"PNG RGBA 16-bit", PngFile(16, 6, [&](int32_t x, int32_t y, int c) { return rgba(x, y, c) * 257; }),
                   "rgba16.png"});
  auto grayAlpha = [](int32_t x, int32_t y, int c) -> uint32_t { return c == 0 ? RedAt(x, y) : AlphaAt(x, y); };
  files.push_back({"PNG gray with alpha", PngFile(8, 4, grayAlpha), "grayalpha.png"});
  files.push_back({"PNG 16-bit gray with alpha",
                   PngFile(16, 4, [&](int32_t x, int32_t y, int c) { return grayAlpha(x, y, c) * 257; }),
                   "grayalpha16.png"});
  files.push_back({"TIFF RGBA, unassociated alpha", TiffFile(8, 4, 2, 2, rgba), "rgba.tif"});
  files.push_back({"TIFF RGBA, associated alpha",
                   TiffFile(8, 4, 2, 1,
                            [&](int32_t x, int32_t y, int c) -> uint32_t {
                              return c == 3 ? AlphaAt(x, y) : (rgb(x, y, c) * AlphaAt(x, y) + 127) / 255;
                            }),
                   "premultiplied.tif"});
  files.push_back({"TIFF gray with alpha", TiffFile(8, 2, 1, 2, grayAlpha), "grayalpha.tif"});
  files.push_back({"TIFF 16-bit RGBA",
                   TiffFile(16, 4, 2, 2, [&](int32_t x, int32_t y, int c) { return rgba(x, y, c) * 257; }),
                   "rgba16.tif"});
  for (auto& f : files) test::WriteFileBytes(dir.File(f.Name), f.Data);
  // ImageMagick's own: LZW RGBA, and bitonal fax pages in strips of 8 rows (T.6 and T.4).
  test::WriteFileBytes(dir.File("fax.pbm"), [] {
    std::string pbm = "P4\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n";
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t b = 0; b < kSide / 8; ++b) pbm.push_back(static_cast<char>(((y / 4 + b) % 2) ? 0xF0 : 0x3C ^ y));
    return pbm;
  }());
  const struct {
    const char* Kind;
    const char* Command;
    const char* Name;
  } made[] = {
      {"TIFF LZW RGBA (ImageMagick)", "convert rgba.png -compress lzw", "lzw.tif"},
      {"TIFF CCITT T.6 in strips (ImageMagick)", "convert fax.pbm -compress Group4 -define tiff:rows-per-strip=8",
       "g4.tif"},
      {"TIFF CCITT T.4 in strips (ImageMagick)", "convert fax.pbm -compress Fax -define tiff:rows-per-strip=8",
       "g3.tif"},
  };
  for (const auto& m : made) {
    const std::string command =
        "cd " + test::ShellQuote(dir.Path()) + " && " + m.Command + " " + m.Name + " 2>/dev/null";
    if (test::RunCommand(command).ExitCode == 0)
      files.push_back({m.Kind, test::ReadFileBytes(dir.File(m.Name)), m.Name});
    else
      ADD_FAILURE() << command;
  }
  return files;
}

// ImageMagick's drawings of the files, in one run: each over the background (name.over.ppm) and its
// colours alone (name.plain.ppm); false when convert fails.
bool ImageMagickComposites(const test::TTempDir& dir, const std::vector<TTransparentFile>& files) {
  const std::string size = std::to_string(kSide) + "x" + std::to_string(kSide);
  std::string command = "cd " + test::ShellQuote(dir.Path()) + " && convert";
  for (const TTransparentFile& f : files) {
    const std::string name = test::ShellQuote(f.Name);
    command += " \\( -size " + size + " 'xc:" + kBackground + "' " + name +
               " -composite -depth 8 -write ppm:" + test::ShellQuote(f.Name + ".over.ppm") + " +delete \\)";
    command +=
        " \\( " + name + " -alpha off -depth 8 -write ppm:" + test::ShellQuote(f.Name + ".plain.ppm") + " +delete \\)";
  }
  return test::RunCommand(command + " -size 1x1 xc:none null: 2>/dev/null").ExitCode == 0;
}

TBitmap ReadPPM(const std::string& path) {
  TBitmap b;
  if (!b.LoadFromPNM(test::ReadFileBytes(path))) return TBitmap();
  b.SetPixelFormat(24);
  return b;
}

// The canvas's stream operations draw PNG transparency (tRNS palette alphas and colour keys, alpha
// channels of every depth), TIFF alpha (unassociated, associated, gray, 16-bit, LZW) and fax pages stored
// in several strips, each on a canvas given no reader, as ImageMagick composites the same file over the
// same background; an opaque drawing of the transparent ones lies far from it.
TEST(ImageFiles, CanvasDrawsTransparencyAsImageMagickComposites) {
  if (!CanvasLibraryAvailable()) GTEST_SKIP() << "cairo is not installed";
  if (!test::ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  test::TTempDir dir;
  const std::vector<TTransparentFile> files = TransparentFiles(dir);
  ASSERT_TRUE(ImageMagickComposites(dir, files));
  for (const TTransparentFile& file : files) {
    SCOPED_TRACE(file.Kind);
    const TBitmap theirs = ReadPPM(dir.File(file.Name + ".over.ppm"));
    ASSERT_FALSE(theirs.Empty());
    const bool fax = file.Kind.find("CCITT") != std::string::npos;
    if (!fax) {
      // The fixture shows its transparency: ImageMagick's composite is far from the colours alone.
      const TBitmap opaque = ReadPPM(dir.File(file.Name + ".plain.ppm"));
      ASSERT_FALSE(opaque.Empty());
      EXPECT_GT(test::NormalisedRMSE(opaque, theirs, 4), 0.05);
    }
    TBitmap page;
    page.SetSize(kSide, kSide);
    page.Fill(0xA05030);
    {
      TCanvas canvas(page);
      TPDFVarnel varnel;
      TGDIPlusSettings settings;
      settings.AntiAlias = 0;
      varnel.AttachGDIPlus(canvas, settings);
      TMemoryStream stream(file.Data);
      varnel.DrawImageStream(stream, 0, 0, kSide, kSide);
    }
    page.SetPixelFormat(24);
    EXPECT_LT(test::NormalisedRMSE(page, theirs, 4), 0.02);
    EXPECT_LT(test::NormalisedRMSE(page, theirs, 1), 0.03);
  }
}

}  // namespace
}  // namespace kavrel
