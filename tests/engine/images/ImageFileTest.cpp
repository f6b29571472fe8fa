// Image files read into bitmaps for drawing, and the canvas's stream operations that draw them.
#include "engine/images/uPDFImageFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/uPDFVarnel.h"
#include "engine/images/uPDFGIF.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFPNG.h"
#include "platform/pfBitmap.h"
#include "platform/pfCanvas.h"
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
    // Without the reader only BMP and PNM draw.
    const TBitmap plain = draw(nullptr, [&](TPDFVarnel& v) {
      TMemoryStream stream(file.Data);
      v.DrawImageStream(stream, 0, 0, 40, 20);
    });
    const bool ownReader = file.Kind == "BMP" || file.Kind == "PNM";
    EXPECT_EQ(plain.GetPixelColor(5, 10) != kBlue, ownReader);
  }
}

}  // namespace
}  // namespace kavrel
