// The facade's quick page preview: the JPEG of the selected page, its file written whole or not at all,
// sizes refused, the layers joined without moving the selection; a page the engine drew itself covers
// the area pdftoppm paints at the same size, and its encrypted copy previews as the plain one (its
// images too, in the session that encrypted it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFPNG.h"
#include "engine/render/uPDFPreview.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

TBitmap Decoded(const std::string& jpeg) {
  TBitmap bitmap;
  EXPECT_TRUE(DecodeJPEGBytes(jpeg, bitmap));
  return bitmap;
}

TBitmap Preview(TKavrel& k, int32_t width, int32_t height) {
  std::string jpeg;
  k.GetPagePreview(width, height, jpeg);
  return Decoded(jpeg);
}

bool Painted(const TBitmap& b, int32_t x, int32_t y) {
  const TColor c = b.GetPixelColor(x, y);
  return std::min({TColorRed(c), TColorGreen(c), TColorBlue(c)}) < 190;
}

TColor At(const TBitmap& b, int32_t x, int32_t y) {
  return b.GetPixelColor(x, y);
}

// The painted cells of a grid of cell x cell pixels: a cell is painted when any pixel in it is.
std::vector<bool> CoverageMask(const TBitmap& b, int32_t cell) {
  const int32_t columns = (b.Width() + cell - 1) / cell, rows = (b.Height() + cell - 1) / cell;
  std::vector<bool> mask(static_cast<size_t>(columns * rows), false);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      if (Painted(b, x, y)) mask[static_cast<size_t>((y / cell) * columns + x / cell)] = true;
  return mask;
}

struct TBox {
  int32_t Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
};
TBox PaintedBox(const TBitmap& b) {
  TBox box;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      if (Painted(b, x, y)) {
        box.Left = std::min(box.Left, x), box.Right = std::max(box.Right, x);
        box.Top = std::min(box.Top, y), box.Bottom = std::max(box.Bottom, y);
      }
  return box;
}

// A 2 x 2 BMP: the top row green, the bottom row blue.
std::string TwoRowBMP() {
  TBitmap b;
  b.SetSize(2, 2);
  b.SetPixelColor(0, 0, 0x00FF00);
  b.SetPixelColor(1, 0, 0x00FF00);
  b.SetPixelColor(0, 1, 0xFF0000);
  b.SetPixelColor(1, 1, 0xFF0000);
  return b.SaveToBMP();
}

// An 8 x 8 PNG file, all yellow.
std::string YellowPNG() {
  TBitmap b;
  b.SetSize(8, 8);
  b.Fill(0x00FFFF);
  TMemoryStream png;
  EXPECT_TRUE(TPNGWriter(b).SaveToStream(png));
  return png.Data();
}

// A 612 x 792 page drawn with the facade's own methods (origin top left): a red box, a thick blue line,
// black text and two images added while the preview switch is on (a BMP file at 320, 500 and a PNG
// file, drawn from its samples, at 60, 520).
void DrawEnginePage(TKavrel& k) {
  ASSERT_EQ(k.SetOrigin(1), 1);
  k.SetFillColor(1, 0, 0);
  k.DrawBox(60, 80, 200, 120, 1);
  k.SetLineColor(0, 0, 1);
  k.SetLineWidth(6);
  k.DrawLine(60, 300, 550, 300);
  k.SetFillColor(0, 0, 0);
  k.SetTextSize(36);
  k.DrawText("Preview 123", 60, 420);
  k.NeedImagePreview(1);
  ASSERT_NE(k.AddImageFromString(TwoRowBMP(), 1), 0);
  k.DrawImage(320, 500, 200, 200);
  ASSERT_NE(k.AddImageFromString(YellowPNG(), 1), 0);
  k.DrawImage(60, 520, 150, 150);
}

// Page 1 of the file as pdftoppm draws it at exactly width x height pixels.
std::optional<TBitmap> PdftoppmScaled(const std::string& path, int32_t width, int32_t height) {
  std::string ppm;
  if (!RunCapture("pdftoppm -f 1 -l 1 -scale-to-x " + std::to_string(width) + " -scale-to-y " + std::to_string(height) +
                      " " + ShellQuote(path),
                  ppm))
    return std::nullopt;
  TBitmap bitmap;
  if (!bitmap.LoadFromPNM(ppm)) return std::nullopt;
  return bitmap;
}

}  // namespace

TEST(KavrelRenderingPreview, GivesTheJPEGOfTheSelectedPage) {
  TKavrel k;
  EXPECT_EQ(k.Encrypt("o", "u", 7, 0), 0);
  ASSERT_NE(k.LastErrorCode(), 0);
  k.SetFillColor(0, 0, 1);
  k.DrawBox(0, 792, 306, 396, 1);  // the upper left quarter (top left corner given, y upwards)
  std::string jpeg = "old";
  k.GetPagePreview(100, 120, jpeg);
  EXPECT_EQ(k.LastErrorCode(), 0);
  const TBitmap b = Decoded(jpeg);
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 120);
  EXPECT_FALSE(Painted(b, 75, 90));  // white where nothing is drawn
  EXPECT_FALSE(Painted(b, 25, 90));
  EXPECT_FALSE(Painted(b, 75, 30));
  EXPECT_TRUE(Painted(b, 25, 30));
  EXPECT_GT(TColorBlue(At(b, 25, 30)), 200);
  // The facade's JPEG quality.
  ASSERT_EQ(k.SetJPEGQuality(100), 1);
  std::string fine;
  k.GetPagePreview(100, 120, fine);
  ASSERT_EQ(k.SetJPEGQuality(5), 1);
  std::string coarse;
  k.GetPagePreview(100, 120, coarse);
  EXPECT_LT(coarse.size(), fine.size());
}

TEST(KavrelRenderingPreview, SizesOutOfBoundsAreRefused) {
  TKavrel k;
  TTempDir dir;
  const std::string path = dir.File("preview.jpg");
  WriteFileBytes(path, "kept");
  for (const auto& [width, height] :
       std::vector<std::pair<int32_t, int32_t>>{{0, 100}, {100, -1}, {40000, 10}, {20000, 20000}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    std::string jpeg = "old";
    EXPECT_THROW(k.GetPagePreview(width, height, jpeg), EPreviewError);
    EXPECT_TRUE(jpeg.empty());
    EXPECT_EQ(k.SavePagePreview(width, height, Utf8ToWide(path)), 0);
    EXPECT_EQ(ReadFileBytes(path), "kept") << "the file is not touched";
  }
}

TEST(KavrelRenderingPreview, SavePagePreviewWritesTheSameBytesWholeOrNothing) {
  TKavrel k;
  k.SetFillColor(0, 1, 0);
  k.DrawBox(100, 700, 200, 200, 1);
  TTempDir dir;
  const std::string path = dir.File("preview.jpg");
  WriteFileBytes(path, "an older file");
  ASSERT_EQ(k.SavePagePreview(61, 79, Utf8ToWide(path)), 1);
  std::string jpeg;
  k.GetPagePreview(61, 79, jpeg);
  EXPECT_EQ(ReadFileBytes(path), jpeg);
  EXPECT_EQ(k.SavePagePreview(61, 79, Utf8ToWide(dir.File("missing/preview.jpg"))), 0);
  EXPECT_EQ(k.SavePagePreview(61, 79, Utf8ToWide(dir.Path())), 0) << "a folder is no file";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"preview.jpg"}) << "no temporary file is left";
}

TEST(KavrelRenderingPreview, LayersAreJoinedAndTheSelectedLayerStays) {
  TKavrel k;
  k.SetFillColor(1, 0, 0);
  k.DrawBox(0, 792, 100, 100, 1);
  ASSERT_EQ(k.NewLayer(), 2);
  k.SetFillColor(0, 0, 1);
  k.DrawBox(500, 100, 100, 100, 1);
  ASSERT_EQ(k.SelectLayer(1), 1);
  std::string before;
  k.GetPageContent(before);
  const TBitmap b = Preview(k, 612, 792);
  EXPECT_GT(TColorRed(At(b, 50, 50)), 200);
  EXPECT_LT(TColorBlue(At(b, 50, 50)), 80);
  EXPECT_GT(TColorBlue(At(b, 550, 742)), 200);
  EXPECT_LT(TColorRed(At(b, 550, 742)), 80);
  EXPECT_EQ(k.Document().PageTree()->SelectedLayer(), 1);
  // What is drawn next goes on the layer that was selected.
  k.SetFillColor(0, 1, 0);
  k.DrawBox(300, 400, 10, 10, 1);
  std::string after;
  k.GetPageContent(after);
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_GT(after.size(), before.size());
}

TEST(KavrelRenderingPreview, EngineDrawnPageCoversTheAreaPdftoppmPaints) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  TKavrel k;
  DrawEnginePage(k);
  TTempDir dir;
  const std::string path = dir.File("drawn.pdf");
  ASSERT_EQ(k.SaveToFile(Utf8ToWide(path)), 1);
  struct TSize {
    int32_t Width, Height;
  };
  for (const TSize size : std::vector<TSize>{{306, 396}, {612, 792}, {200, 400}}) {
    SCOPED_TRACE(std::to_string(size.Width) + " x " + std::to_string(size.Height));
    const TBitmap ours = Preview(k, size.Width, size.Height);
    const std::optional<TBitmap> theirs = PdftoppmScaled(path, size.Width, size.Height);
    ASSERT_TRUE(theirs.has_value());
    ASSERT_EQ(theirs->Width(), size.Width);
    ASSERT_EQ(theirs->Height(), size.Height);
    const TBox a = PaintedBox(ours), b = PaintedBox(*theirs);
    const int32_t slack = 3 + size.Width / 100;
    EXPECT_NEAR(a.Left, b.Left, slack);
    EXPECT_NEAR(a.Top, b.Top, slack);
    EXPECT_NEAR(a.Right, b.Right, slack);
    EXPECT_NEAR(a.Bottom, b.Bottom, slack);
    const std::vector<bool> m1 = CoverageMask(ours, 8), m2 = CoverageMask(*theirs, 8);
    size_t differ = 0, painted = 0;
    for (size_t i = 0; i < m1.size(); ++i) {
      differ += m1[i] != m2[i];
      painted += m1[i] || m2[i];
    }
    ASSERT_GT(painted, 20u);
    EXPECT_LE(differ * 100, painted * 12) << differ << " of " << painted << " cells";
    // The expected pixels: the box in red, the image upright (green above blue).
    const double sx = size.Width / 612.0, sy = size.Height / 792.0;
    const TColor box = At(ours, static_cast<int32_t>(160 * sx), static_cast<int32_t>(140 * sy));
    EXPECT_GT(TColorRed(box), 200);
    EXPECT_LT(TColorGreen(box), 80);
    const TColor top = At(ours, static_cast<int32_t>(420 * sx), static_cast<int32_t>(550 * sy));
    const TColor bottom = At(ours, static_cast<int32_t>(420 * sx), static_cast<int32_t>(650 * sy));
    EXPECT_GT(TColorGreen(top), 200);
    EXPECT_GT(TColorBlue(bottom), 200);
  }
}

TEST(KavrelRenderingPreview, EncryptedCopyPreviewsAsThePlainFile) {
  TKavrel k;
  DrawEnginePage(k);
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
  ASSERT_EQ(k.SaveToFile(Utf8ToWide(plain)), 1);
  const TBitmap drawn = Preview(k, 306, 396);
  for (const int32_t level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    TKavrel e;
    DrawEnginePage(e);
    ASSERT_EQ(e.Encrypt("owner", "user", level, TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
    ASSERT_EQ(e.SaveToFile(Utf8ToWide(encrypted)), 1);
    // The session that encrypted it still has its images: they are drawn as in the plain session, the
    // BMP upright (green above blue) and the PNG from its samples.
    const TBitmap same = Preview(e, 306, 396);
    EXPECT_TRUE(same.Pixels() == drawn.Pixels());
    EXPECT_GT(TColorGreen(At(same, 210, 275)), 200);
    EXPECT_LT(TColorBlue(At(same, 210, 275)), 80);
    EXPECT_GT(TColorBlue(At(same, 210, 325)), 200);
    EXPECT_LT(TColorGreen(At(same, 210, 325)), 80);
    EXPECT_GT(std::min(TColorRed(At(same, 67, 297)), TColorGreen(At(same, 67, 297))), 200);
    EXPECT_LT(TColorBlue(At(same, 67, 297)), 80);
    TKavrel p, r;
    ASSERT_EQ(p.LoadFromFile(Utf8ToWide(plain)), 1);
    ASSERT_EQ(r.LoadFromFile(Utf8ToWide(encrypted)), 1);
    ASSERT_EQ(r.SetPassword("user"), 1);
    ASSERT_NE(ReadFileBytes(encrypted).find("/Encrypt"), std::string::npos);
    const TBitmap a = Preview(p, 306, 396), b = Preview(r, 306, 396);
    EXPECT_TRUE(a.Pixels() == b.Pixels());
    // The text and the box are there: the content was read deciphered.
    EXPECT_GT(TColorRed(At(b, 80, 70)), 200);
    EXPECT_LT(TColorGreen(At(b, 80, 70)), 80);
    int32_t dark = 0;
    for (int32_t y = 180; y < 215; ++y)
      for (int32_t x = 30; x < 200; ++x) dark += std::max({TColorRed(At(b, x, y)), TColorGreen(At(b, x, y))}) < 100;
    EXPECT_GT(dark, 50) << "the text";
  }
}

TEST(KavrelRenderingPreview, CopiesQpdfEnciphersPreviewAsThePlainFile) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TKavrel k;
  DrawEnginePage(k);
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  ASSERT_EQ(k.SaveToFile(Utf8ToWide(plain)), 1);
  TKavrel p;
  ASSERT_EQ(p.LoadFromFile(Utf8ToWide(plain)), 1);
  const TBitmap expected = Preview(p, 153, 198);
  for (const TQpdfEncryption& e : kQpdfEncryptions) {
    SCOPED_TRACE(e.Name);
    const std::string copy = dir.File(std::string(e.Name) + ".pdf");
    ASSERT_TRUE(QpdfRewrite(plain, e.Arguments, copy));
    for (const bool owner : {false, true}) {
      TKavrel r;
      ASSERT_EQ(r.LoadFromFile(Utf8ToWide(copy)), 1);
      if (owner) ASSERT_NE(r.SetPassword("owner"), 0);
      const TBitmap b = Preview(r, 153, 198);
      EXPECT_TRUE(b.Pixels() == expected.Pixels()) << (owner ? "opened with the owner password" : "as loaded");
    }
  }
}
