// Masks of the image decoder: every kind held at its own depth as its opacity, stencils one bit a pixel,
// the drawing joining image and mask at a size bounded by what is drawn, and the two shapes that used to
// blow up (a tiny image with a huge one-bit soft mask, a CCITT stencil of 113 million pixels) within the
// time and memory bounds of one call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/images/uPDFImage.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/images/uPDFTIFF.h"
#include "engine/object/uPDFStructure.h"
#include "tests/engine/images/ImageObjects.h"
#include "tests/libs/BoundedCall.h"
#include "tests/support/Bombs.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// A canvas that keeps the last bitmap drawn.
class TKeepCanvas : public TPDFRecordingCanvas {
 public:
  void DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) override {
    TPDFRecordingCanvas::DrawImage(bitmap, x1, y1, x2, y2, x3, y3);
    Last = bitmap;
  }
  uint8_t Alpha(int32_t x, int32_t y) const { return Last.ScanLine(y)[4 * x + 3]; }
  TBitmap Last;
};

// A canvas that takes a stencil as its opacities and keeps the last it was given, with its colour.
class TOpacityCanvas : public TPDFRecordingCanvas {
 public:
  bool TakesOpacityImages() const override { return true; }
  void DrawOpacityImage(const TBitmap& opacity, uint32_t color, double, double, double, double, double, double,
                        bool) override {
    ++Opacities;
    Last = opacity;
    Color = color;
  }
  int Opacities = 0;
  TBitmap Last;
  uint32_t Color = 0;
};

// A canvas that notes only the pixels of the largest bitmap drawn (a copy of a large drawing would
// cost the call under test more than the drawing).
class TSizeCanvas : public TPDFRecordingCanvas {
 public:
  void DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) override {
    TPDFRecordingCanvas::DrawImage(bitmap, x1, y1, x2, y2, x3, y3);
    LargestPixels = std::max(LargestPixels, static_cast<int64_t>(bitmap.Width()) * bitmap.Height());
  }
  int64_t LargestPixels = 0;
};

TFloatMatrix Scale(double sx, double sy) {
  TFloatMatrix m;
  m.A = sx;
  m.D = sy;
  return m;
}

// The opacity the mask bitmap gives pixel (x, y).
uint8_t Opacity(const TBitmap& mask, int32_t x, int32_t y) {
  return TColorRed(mask.GetPixelColor(x, y));
}

std::vector<uint8_t> OpacityRow(const TBitmap& mask) {
  std::vector<uint8_t> row;
  for (int32_t x = 0; x < mask.Width(); ++x) row.push_back(Opacity(mask, x, 0));
  return row;
}

TEST(ImageMasks, EveryKindKeepsItsDepthAndGivesItsOpacity) {
  const std::string image = "/Width 4 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
  const std::string gray = "/Width 4 /Height 1 /ColorSpace /DeviceGray ";
  struct TCase {
    const char* Name;
    std::string Entries;  // of the image, whose mask is object 5
    std::string MaskEntries;
    std::string MaskData;  // hexadecimal
    uint8_t Kind;
    int32_t Bits;  // of the mask bitmap
    std::vector<uint8_t> Opacity;
  };
  const std::vector<TCase> cases = {
      {"1-bit SMask", image + "/SMask 5 0 R", gray + "/BitsPerComponent 1", "A0", 3, 1, {255, 0, 255, 0}},
      {"1-bit SMask, Decode [1 0]",
       image + "/SMask 5 0 R",
       gray + "/BitsPerComponent 1 /Decode [1 0]",
       "A0",
       3,
       1,
       {0, 255, 0, 255}},
      {"2-bit SMask", image + "/SMask 5 0 R", gray + "/BitsPerComponent 2", "1B", 3, 8, {0, 85, 170, 255}},
      {"4-bit SMask", image + "/SMask 5 0 R", gray + "/BitsPerComponent 4", "0F8F", 3, 4, {0, 255, 0x88, 255}},
      {"8-bit SMask", image + "/SMask 5 0 R", gray + "/BitsPerComponent 8", "004080FF", 3, 8, {0, 0x40, 0x80, 255}},
      {"8-bit SMask, Decode [1 0]",
       image + "/SMask 5 0 R",
       gray + "/BitsPerComponent 8 /Decode [1 0]",
       "004080FF",
       3,
       8,
       {255, 0xBF, 0x7F, 0}},
      {"16-bit SMask by its high byte",
       image + "/SMask 5 0 R",
       gray + "/BitsPerComponent 16",
       "00FF 4000 80FF FFFF",
       3,
       8,
       {0, 0x40, 0x80, 255}},
      {"image mask as Mask: sample 1 dropped",
       image + "/Mask 5 0 R",
       "/Width 4 /Height 1 /ImageMask true",
       "A0",
       2,
       1,
       {0, 255, 0, 255}},
      {"image mask as Mask, Decode [1 0]",
       image + "/Mask 5 0 R",
       "/Width 4 /Height 1 /ImageMask true /BitsPerComponent 1 /Decode [1 0]",
       "A0",
       2,
       1,
       {255, 0, 255, 0}},
      {"colour key", image + "/Mask [0 16 0 255 0 255]", "", "", 4, 1, {0, 255, 0, 255}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TImageObjects objects;
    if (!c.MaskEntries.empty()) objects.Stream(c.MaskEntries, test::FromHex(c.MaskData), 5);
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream(c.Entries, test::FromHex("100000 FF0000 100000 FF0000")));
    ASSERT_TRUE(decoder.Decoded());
    EXPECT_EQ(decoder.MaskKind(), c.Kind);
    ASSERT_NE(decoder.MaskBitmap(), nullptr);
    EXPECT_EQ(decoder.MaskBitmap()->BitsPerPixel(), c.Bits);
    EXPECT_EQ(OpacityRow(*decoder.MaskBitmap()), c.Opacity);
    // The drawing's alpha is the opacity; the image keeps its colours.
    TKeepCanvas canvas;
    decoder.DrawOnCanvas(canvas, {});
    ASSERT_EQ(canvas.Images, 1);
    ASSERT_EQ(canvas.Last.Width(), 4);
    std::vector<uint8_t> alphas;
    for (int32_t x = 0; x < 4; ++x) alphas.push_back(canvas.Alpha(x, 0));
    EXPECT_EQ(alphas, c.Opacity);
    EXPECT_EQ(canvas.Last.ScanLine(0)[2], 0x10);
  }
}

// The rows (1 bit a pixel, 1 black, rows padded to bytes) coded as CCITT T.6 by libtiff's tiffcp, in
// one strip; empty when that fails.
std::string G4Strip(std::string rows, int32_t width, int32_t height) {
  TPDFTIFFMaker maker;
  maker.Columns = width;
  maker.Rows = static_cast<uint32_t>(height);
  maker.Coding = tcNone;
  maker.Data = std::move(rows);
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("raw.tif"), maker.WriteToString());
  if (test::RunCommand("tiffcp -c g4 -r " + std::to_string(height) + " " + test::ShellQuote(dir.File("raw.tif")) + " " +
                       test::ShellQuote(dir.File("g4.tif")))
          .ExitCode != 0)
    return {};
  TPDFTIFF tiff;
  tiff.LoadFromString(test::ReadFileBytes(dir.File("g4.tif")));
  TTIFFPage page;
  if (!tiff.GetPage(1, page) || page.Compression != tcCCITT6 || page.Strips.size() != 1) return {};
  return page.Strips[0];
}

TEST(ImageMasks, CCITTMasksKeepOneBitAndTheirSense) {
  if (!test::ToolAvailable("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  // 16 x 1 pixels: four black, eight white, four black.
  const std::string strip = G4Strip(test::FromHex("F00F"), 16, 1);
  ASSERT_FALSE(strip.empty());
  const std::string image = "/Width 16 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 ";
  const std::string fax = "/Width 16 /Height 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 >> ";
  struct TCase {
    const char* Name;
    std::string Entries, MaskEntries;
    bool BlackShows;
  };
  const std::vector<TCase> cases = {
      {"soft mask: black is opacity 0", image + "/SMask 5 0 R", fax + "/ColorSpace /DeviceGray /BitsPerComponent 1",
       false},
      {"soft mask, Decode [1 0]", image + "/SMask 5 0 R",
       fax + "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", true},
      {"image mask: black paints", image + "/Mask 5 0 R", fax + "/ImageMask true", true},
      {"image mask, Decode [1 0]", image + "/Mask 5 0 R", fax + "/ImageMask true /Decode [1 0]", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TImageObjects objects;
    objects.Stream(c.MaskEntries, strip, 5);
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream(c.Entries, std::string(16, '\x80')));
    ASSERT_NE(decoder.MaskBitmap(), nullptr);
    EXPECT_EQ(decoder.MaskBitmap()->BitsPerPixel(), 1);
    for (int32_t x = 0; x < 16; ++x) {
      const bool black = x < 4 || x >= 12;
      EXPECT_EQ(Opacity(*decoder.MaskBitmap(), x, 0), black == c.BlackShows ? 255 : 0) << x;
    }
  }
}

TEST(ImageMasks, StencilsStayOneBitAPixel) {
  for (const std::string& decode : {std::string(), std::string("/Decode [1 0]")}) {
    SCOPED_TRACE(decode);
    test::TImageObjects objects;
    TPDFImageDecoder decoder;
    decoder.SetMaskColor(RGBToTColor(0, 0x80, 0xFF));
    decoder.LoadFromObject(objects.Stream("/Width 12 /Height 2 /ImageMask true " + decode, test::FromHex("9F00 0FF0")));
    ASSERT_EQ(decoder.MaskKind(), TPDFImageDecoder::mkStencil);
    // The image: the mask colour, one bit a pixel; as BMP bytes and at its centre too.
    EXPECT_EQ(decoder.Bitmap().BitsPerPixel(), 1);
    EXPECT_EQ(decoder.Bitmap().Width(), 12);
    EXPECT_EQ(decoder.GetCenterColor(), RGBToTColor(0, 0x80, 0xFF));
    TBitmap back;
    ASSERT_TRUE(back.LoadFromBMP(decoder.GetBitmapData()));
    EXPECT_EQ(back.GetPixelColor(11, 1), RGBToTColor(0, 0x80, 0xFF));
    // The mask: sample 0 paints (sample 1 under Decode [1 0]).
    ASSERT_NE(decoder.MaskBitmap(), nullptr);
    EXPECT_EQ(decoder.MaskBitmap()->BitsPerPixel(), 1);
    const bool inverted = !decode.empty();
    const uint8_t shown = 255, dropped = 0;
    const std::vector<uint8_t> first = {dropped, shown,   shown, dropped, dropped, dropped,
                                        dropped, dropped, shown, shown,   shown,   shown};
    for (int32_t x = 0; x < 12; ++x)
      EXPECT_EQ(Opacity(*decoder.MaskBitmap(), x, 0), inverted ? 255 - first[x] : first[x]) << x;
    TKeepCanvas canvas;
    decoder.DrawOnCanvas(canvas, {});
    ASSERT_EQ(canvas.Images, 1);
    for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(canvas.Alpha(x, 0), inverted ? 255 - first[x] : first[x]) << x;
    EXPECT_EQ(canvas.Alpha(0, 1), inverted ? 0 : 255);
    // A canvas that paints the colour through opacities is given those alone, 8 bits a pixel; the drawing
    // is built again for whichever kind of canvas comes next.
    for (int round = 0; round < 2; ++round) {
      TOpacityCanvas opacities;
      decoder.DrawOnCanvas(opacities, {});
      ASSERT_EQ(opacities.Opacities, 1);
      EXPECT_EQ(opacities.Images, 0);
      EXPECT_TRUE(decoder.DrawingOpacities());
      ASSERT_EQ(opacities.Last.BitsPerPixel(), 8);
      ASSERT_EQ(opacities.Last.Width(), 12);
      EXPECT_EQ(opacities.Color, RGBToTColor(0, 0x80, 0xFF));
      for (int32_t x = 0; x < 12; ++x)
        EXPECT_EQ(opacities.Last.ScanLine(0)[x], inverted ? 255 - first[x] : first[x]) << x;
      EXPECT_EQ(opacities.Last.ScanLine(1)[0], inverted ? 0 : 255);
      TKeepCanvas again;
      decoder.DrawOnCanvas(again, {});
      ASSERT_EQ(again.Images, 1);
      EXPECT_FALSE(decoder.DrawingOpacities());
      EXPECT_EQ(again.Last.BitsPerPixel(), 32);
      EXPECT_EQ(again.Alpha(0, 1), inverted ? 0 : 255);
    }
  }
}

// The first row of a mask of width x height whose left half is opaque (one bit a pixel, rows
// repeated): what the size tests draw.
std::string HalfMask(int32_t width, int32_t height) {
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  std::string row(rowBytes, '\0');
  for (int32_t x = 0; x < width / 2; ++x) row[static_cast<size_t>(x) >> 3] |= static_cast<char>(0x80 >> (x & 7));
  std::string data;
  data.reserve(rowBytes * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) data += row;
  return data;
}

TEST(ImageMasks, TheDrawingIsBoundedByWhatIsDrawn) {
  // A small joint size: image and mask join at the larger width and height, whatever the matrix.
  {
    test::TImageObjects objects;
    objects.Stream("/Width 8 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1", HalfMask(8, 4), 5);
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(
        objects.Stream("/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 5 0 R", "\x20\xE0"));
    TKeepCanvas canvas;
    decoder.DrawOnCanvas(canvas, {});
    ASSERT_EQ(canvas.Last.Width(), 8);
    ASSERT_EQ(canvas.Last.Height(), 4);
    for (int32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(canvas.Alpha(x, 3), x < 4 ? 255 : 0) << x;
      EXPECT_EQ(canvas.Last.ScanLine(3)[4 * x], x < 4 ? 0x20 : 0xE0) << x;
    }
  }
  // A joint size beyond the allowance (4 Mi pixels): composed at the size the canvas shows, enlarged
  // within the allowance (or to what is shown when that is more), never beyond the joint size; each
  // new size builds the drawing again.
  constexpr int32_t kWidth = 4096, kHeight = 2048;
  test::TImageObjects objects;
  objects.Stream("/Width 4096 /Height 2048 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
                 test::Deflate(HalfMask(kWidth, kHeight)), 5);
  TPDFImageDecoder decoder;
  decoder.LoadFromObject(objects.Stream("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 5 0 R",
                                        test::FromHex("FF0000 00FF00 0000FF FFFFFF")));
  ASSERT_NE(decoder.MaskBitmap(), nullptr);
  EXPECT_EQ(decoder.MaskBitmap()->BitsPerPixel(), 1);
  EXPECT_EQ(decoder.MaskBitmap()->Width(), kWidth);
  struct TSize {
    TFloatMatrix Matrix;
    int32_t Width, Height;
  };
  const std::vector<TSize> sizes = {
      {{}, 2048, 2048},
      {Scale(3000, 100), 4096, 1024},
      {Scale(1e9, -1e9), kWidth, kHeight},
      {Scale(3000, 3000), 3000, kHeight},
      {Scale(NAN, INFINITY), 2048, 2048},
      {{}, 2048, 2048},
  };
  for (const TSize& s : sizes) {
    TKeepCanvas canvas;
    decoder.DrawOnCanvas(canvas, s.Matrix);
    ASSERT_EQ(canvas.Images, 1);
    EXPECT_EQ(canvas.Last.Width(), s.Width);
    EXPECT_EQ(canvas.Last.Height(), s.Height);
    EXPECT_EQ(decoder.DrawingBitmap().Width(), s.Width);
    const int32_t w = canvas.Last.Width(), h = canvas.Last.Height();
    for (int32_t x : {0, w / 2 - 2, w / 2 + 2, w - 1}) {
      EXPECT_EQ(canvas.Alpha(x, h - 1), x < w / 2 ? 255 : 0) << x << " of " << w;
      // The red byte of the nearest pixel of the 2 x 2 image: red, green over blue, white.
      EXPECT_EQ(canvas.Last.ScanLine(0)[4 * x + 2], x < w / 2 ? 0xFF : 0x00) << x;
      EXPECT_EQ(canvas.Last.ScanLine(h - 1)[4 * x + 2], x < w / 2 ? 0x00 : 0xFF) << x;
    }
  }
}

TEST(ImageMasks, AMaskOfAnEncryptedDocument) {
  if (!test::ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  test::TTempDir dir;
  const std::string mask = test::Deflate(HalfMask(64, 16));
  test::WriteFileBytes(
      dir.File("plain.pdf"),
      test::OnePageDocument(
          "/MediaBox [0 0 100 100] /Resources << /XObject << /Im1 4 0 R >> >>", "",
          {{4,
            "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
            "/SMask 5 0 R /Length 4 >>\nstream\n\x10\x20\x30\x40\nendstream"},
           {5,
            "<< /Type /XObject /Subtype /Image /Width 64 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 "
            "/Filter /FlateDecode /Length " +
                std::to_string(mask.size()) + " >>\nstream\n" + mask + "\nendstream"}}));
  ASSERT_TRUE(test::QpdfEncrypt(dir.File("plain.pdf"), "'' owner 256", dir.File("aes.pdf")));
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(test::ReadFileBytes(dir.File("aes.pdf"))));
  document.GetObjectDecrypted(4, 0);
  document.GetObjectDecrypted(5, 0);
  auto* stream = PDFCast<TPDFStream>(document.ResolveObject(4, 0));
  ASSERT_NE(stream, nullptr);
  TPDFImageDecoder decoder;
  decoder.OnResolveReference = [](TPDFIndRef* r) { return r ? r->Resolve() : nullptr; };
  decoder.LoadFromObject(stream);
  EXPECT_EQ(decoder.Bitmap().GetPixelColor(1, 1), RGBToTColor(0x40, 0x40, 0x40));
  ASSERT_NE(decoder.MaskBitmap(), nullptr);
  EXPECT_EQ(decoder.MaskBitmap()->BitsPerPixel(), 1);
  for (int32_t x : {0, 31, 32, 63}) EXPECT_EQ(Opacity(*decoder.MaskBitmap(), x, 15), x < 32 ? 255 : 0) << x;
}

// ---- The two shapes, in a file, within the bounds of one call -------------------------------------------

std::string StreamObject(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page file that draws image 4 (its entries and data given) over the page, with more objects.
std::string ImageFile(const std::string& entries, const std::string& data,
                      std::vector<std::pair<int, std::string>> more = {}) {
  more.emplace_back(4, StreamObject("/Type /XObject /Subtype /Image " + entries, data));
  more.emplace_back(6, StreamObject("", "q 500 0 0 60 0 0 cm /Im1 Do Q"));
  return test::OnePageDocument("/MediaBox [0 0 600 100] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 6 0 R", "",
                               more);
}

// Runs the calls in a watched child and checks them against the bounds of a call on a file of that
// size; the answers must be "ok".
void ExpectWithinBounds(const std::vector<std::string>& names, const std::vector<test::TBoundedCall>& calls,
                        int64_t fileSize) {
  // The watch's own limit leaves room for the child's set-up in a large test process (resetting the
  // high-water mark walks every page of it); CheckBounds holds each call's own CPU time to the bound.
  test::TBatchOutcome outcome = test::RunBoundedBatch(calls, 6 * test::kSecondsPerCall, test::kResidentCeiling, false);
  // The child is forked from a test process that has run other tests before: what it holds only through
  // state the fork did not carry over (fontconfig's, say) looks leaked there. Leaks are judged where they
  // can be, by the leak check at the end of the test process.
  outcome.Leaked = false;
  EXPECT_EQ(test::CheckBounds(outcome, names, fileSize), "");
  ASSERT_EQ(outcome.Calls.size(), calls.size());
  for (const test::TCallRecord& r : outcome.Calls) {
    EXPECT_STREQ(r.Answer, "ok") << names[static_cast<size_t>(r.Index)];
    std::cout << names[static_cast<size_t>(r.Index)] << ": " << r.CpuSeconds << " s CPU, heap peak "
              << (r.HeapPeak >> 20) << " MiB, resident growth " << (r.ResidentGrowth >> 20) << " MiB\n";
  }
}

// Loads the document and decodes and draws its image 4 as a renderer would (once as it shows on a page
// at 72 dpi, once at the decoder's own scale); what disagrees with `check` is the answer.
std::string DecodeAndDraw(const std::string& file, const std::function<std::string(const TPDFImageDecoder&)>& check) {
  TPDFDocument document;
  if (!document.LoadFromString(file)) return "not loaded";
  auto* stream = PDFCast<TPDFStream>(document.ResolveObject(4, 0));
  if (!stream) return "no image";
  TPDFImageDecoder decoder;
  decoder.OnResolveReference = [](TPDFIndRef* r) { return r ? r->Resolve() : nullptr; };
  decoder.LoadFromObject(stream);
  TSizeCanvas canvas;
  decoder.DrawOnCanvas(canvas, Scale(500, 60));
  decoder.DrawOnCanvas(canvas, {});
  if (canvas.Images != 2) return "drawn " + std::to_string(canvas.Images) + " times";
  const int64_t pixels = canvas.LargestPixels;
  if (pixels > TPDFImageDecoder::kDrawingPixels) return "drawing of " + std::to_string(pixels) + " pixels";
  (void)decoder.GetBitmapData();
  (void)decoder.GetCenterColor();
  return check(decoder);
}

std::string ListImages(const std::string& file) {
  TPDFDocument document;
  if (!document.LoadFromString(file)) return "not loaded";
  if (document.FindImages() != 1) return "not listed";
  return document.GetImage(0)->StoredData.empty() ? "no data" : "ok";
}

TEST(ImageMasks, AHugeOneBitSoftMaskOfATinyImageCostsWhatIsDrawn) {
  constexpr int32_t kWidth = 34862, kHeight = 4332;
  const std::string file =
      ImageFile("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 5 0 R",
                test::FromHex("FF0000 00FF00 0000FF FFFFFF"),
                {{5, StreamObject("/Type /XObject /Subtype /Image /Width 34862 /Height 4332 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 1 /Filter /FlateDecode",
                                  test::Deflate(HalfMask(kWidth, kHeight)))}});
  ASSERT_LT(file.size(), 100000u);
  auto check = [](const TPDFImageDecoder& decoder) -> std::string {
    const TBitmap* mask = decoder.MaskBitmap();
    if (decoder.MaskKind() != TPDFImageDecoder::mkSoftMask || !mask) return "no soft mask";
    if (mask->BitsPerPixel() != 1 || mask->Width() != kWidth || mask->Height() != kHeight) return "mask not 1-bit";
    if (Opacity(*mask, kWidth / 2 - 1, kHeight - 1) != 255 || Opacity(*mask, kWidth / 2, 0) != 0) return "opacity";
    if (decoder.Bitmap().Width() != 2) return "image not at its size";
    return decoder.DrawingBitmap().ScanLine(0)[3] == 255 ? "ok" : "drawing alpha";
  };
  ExpectWithinBounds({"decode and draw", "list images"},
                     {[&] { return DecodeAndDraw(file, check); }, [&] { return ListImages(file); }},
                     static_cast<int64_t>(file.size()));
}

TEST(ImageMasks, ALargeCCITTStencilCostsWhatIsDrawn) {
  if (!test::ToolAvailable("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  // 10630 x 10630 pixels (113 million) of vertical stripes 32 pixels wide, black first, coded by
  // libtiff as CCITT T.6 in one strip.
  constexpr int32_t kSide = 10630;
  const size_t rowBytes = (kSide + 7) / 8;
  std::string row(rowBytes, '\0');
  for (int32_t x = 0; x < kSide; ++x)
    if ((x / 32) % 2 == 0) row[static_cast<size_t>(x) >> 3] |= static_cast<char>(0x80 >> (x & 7));
  std::string rows;
  rows.reserve(rowBytes * kSide);
  for (int32_t y = 0; y < kSide; ++y) rows += row;
  const std::string strip = G4Strip(std::move(rows), kSide, kSide);
  ASSERT_FALSE(strip.empty());
  const std::string file = ImageFile(
      "/Width 10630 /Height 10630 /ImageMask true /Filter /CCITTFaxDecode "
      "/DecodeParms << /K -1 /Columns 10630 /Rows 10630 >>",
      strip);
  auto check = [](const TPDFImageDecoder& decoder) -> std::string {
    const TBitmap* mask = decoder.MaskBitmap();
    if (decoder.MaskKind() != TPDFImageDecoder::mkStencil || !mask) return "no stencil";
    if (mask->BitsPerPixel() != 1 || mask->Width() != kSide || mask->Height() != kSide) return "mask not 1-bit";
    if (decoder.Bitmap().BitsPerPixel() != 1 || decoder.Bitmap().Width() != kSide) return "image not 1-bit";
    // Black stripes paint.
    for (int32_t x : {0, 31, 32, 63, 64, kSide - 1})
      if (Opacity(*mask, x, kSide - 1) != ((x / 32) % 2 == 0 ? 255 : 0)) return "opacity at " + std::to_string(x);
    return decoder.DrawingBitmap().ScanLine(0)[3] == 255 ? "ok" : "drawing alpha";
  };
  ExpectWithinBounds({"decode and draw", "list images"},
                     {[&] { return DecodeAndDraw(file, check); }, [&] { return ListImages(file); }},
                     static_cast<int64_t>(file.size()));
}

}  // namespace
}  // namespace kavrel
