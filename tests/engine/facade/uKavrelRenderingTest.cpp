// The facade's rendering methods: page numbers clamped, the selected page kept (also when the rendering
// raises), progress as one part, the drawing options, a caller's cairo context left as it was, whole
// pages against pdftoppm, and an encrypted copy rendered as the plain file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/facade/uKavrel.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfBitmap.h"
#include "platform/pfCanvas.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"
#include "tests/support/CallerCairo.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// TextPagesDocument's pages at 36 dpi: page i is (200 + 10i) x (300 + 10i) points, page 2 turned.
int PageWidth(int page) {
  return page == 2 ? 160 : 100 + 5 * page;
}

std::string Stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Paths, colours, a dashed stroke, a clip and a form on a 200 x 200 page.
std::string DrawingFile() {
  return OnePageDocument(
      "/MediaBox [0 0 200 200] /Resources << /XObject << /Fm 5 0 R >> >> /Contents [4 0 R 6 0 R]", "",
      {{4, Stream("1 0 0 rg 10 10 60 40 re f 0 0 1 RG 4 w 20 120 m 180 120 l S "
                  "0 0.6 0 rg 100 100 m 160 100 l 130 160 l h f "
                  "0.2 g 10 150 m 60 190 l 110 150 l 10 175 l 110 175 l h f* "
                  "q 140 150 40 40 re W n 1 1 0 rg 120 130 80 80 re f Q "
                  "0.5 0 0.5 RG 6 w [12 6] 0 d 20 80 m 180 80 l S")},
       {5, "<< /Subtype /Form /BBox [0 0 50 50] /Length 23 >>\nstream\n1 0 1 rg 0 0 30 30 re f\nendstream"},
       {6, Stream("q 1 0 0 1 150 20 cm /Fm Do Q")}});
}

// Loads the file as the selected document; 1 when it loaded.
int32_t LoadText(TKavrel& k, const std::string& text) {
  return k.LoadFromString(text);
}

TBitmap RenderedBitmap(TKavrel& k, int32_t dpi, int32_t page, double zoom = 1, double rotation = 0) {
  std::string bmp;
  k.RenderPageToString(dpi, page, 0, zoom, rotation, bmp);
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.LoadFromBMP(bmp));
  return bitmap;
}

// Pixels other than pure black and white: the edges anti-aliasing leaves.
size_t SmoothedPixels(const TBitmap& bitmap) {
  size_t count = 0;
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      const TColor c = bitmap.GetPixelColor(x, y);
      if (c != 0 && c != 0xFFFFFF) ++count;
    }
  return count;
}

}  // namespace

TEST(KavrelRendering, PageNumbersAreClampedAndTheSelectedPageKept) {
  TKavrel k;
  ASSERT_EQ(LoadText(k, TextPagesDocument(6, "clamp")), 1);
  ASSERT_EQ(k.SelectPage(3), 1);
  struct TCase {
    int32_t Page, Rendered;
  };
  for (const TCase c : {TCase{0, 1}, TCase{-5, 1}, TCase{1, 1}, TCase{2, 2}, TCase{6, 6}, TCase{7, 6}, TCase{999, 6}}) {
    SCOPED_TRACE(c.Page);
    EXPECT_EQ(RenderedBitmap(k, 36, c.Page).Width(), PageWidth(c.Rendered));
    EXPECT_EQ(k.SelectedPage(), 3);
  }
  // Zoom multiplies the resolution; the rotation is added to the page's own.
  const TBitmap zoomed = RenderedBitmap(k, 36, 1, 2.0);
  EXPECT_EQ(zoomed.Width(), 2 * PageWidth(1));
  const TBitmap turned = RenderedBitmap(k, 36, 1, 1, 90);
  EXPECT_EQ(turned.Height(), PageWidth(1));
  // Kinds past the last write BMP.
  for (int32_t kind : {7, -1}) {
    std::string data;
    k.RenderPageToString(36, 1, kind, 1, 0, data);
    EXPECT_EQ(data.substr(0, 2), "BM") << kind;
  }
}

TEST(KavrelRendering, FailuresPassAfterThePageIsSelectedAgain) {
  TKavrel k;
  ASSERT_EQ(LoadText(k, TextPagesDocument(3, "fail")), 1);
  ASSERT_EQ(k.SelectPage(2), 1);
  std::string data;
  // EPS output renders another page and selects the page again; outputs beyond the renderer's bounds
  // fail, never crash, and select it again too.
  k.RenderPageToString(72, 1, 4, 1, 0, data);
  EXPECT_EQ(data.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u);
  EXPECT_EQ(k.SelectedPage(), 2);
  struct TCase {
    int32_t DPI;
    double Zoom;
  };
  for (const TCase c : {TCase{100000, 1}, TCase{72, 150}, TCase{0, 1}, TCase{-72, 1}, TCase{72, 1e300}}) {
    SCOPED_TRACE(c.DPI);
    EXPECT_THROW(k.RenderPageToString(c.DPI, 3, 0, c.Zoom, 0, data), ERenderError);
    EXPECT_EQ(k.SelectedPage(), 2);
    TMemoryStream stream;
    EXPECT_THROW(k.RenderPageToStream(c.DPI, 1, 5, stream, c.Zoom, 0), ERenderError);
    EXPECT_EQ(stream.GetSize(), 0);
    TTempDir dir;
    EXPECT_THROW(k.RenderDocumentToFile(c.DPI, 1, 3, 0, dir.File("p.bmp"), c.Zoom, 0), ERenderError);
    EXPECT_EQ(k.SelectedPage(), 2);
  }
  if (CanvasLibraryAvailable()) {
    EXPECT_THROW(k.RenderPage(72, 1, nullptr, 1, 0), ECanvasError);
    EXPECT_EQ(k.SelectedPage(), 2);
  }
}

TEST(KavrelRendering, DocumentToFilesExchangesAndCutsThePageRange) {
  TKavrel k;
  ASSERT_EQ(LoadText(k, TextPagesDocument(6, "range")), 1);
  ASSERT_EQ(k.SelectPage(6), 1);
  TTempDir dir;
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Pages 5..2 are pages 2..5; with "%p" the number replaces it, without it goes before the extension.
  EXPECT_EQ(k.RenderDocumentToFile(36, 5, 2, 0, dir.File("at-%p.bmp"), 1, 0), 1);
  EXPECT_EQ(files(), (std::vector<std::string>{"at-2.bmp", "at-3.bmp", "at-4.bmp", "at-5.bmp"}));
  for (int page = 2; page <= 5; ++page) {
    TBitmap b;
    ASSERT_TRUE(b.LoadFromBMP(ReadFileBytes(dir.File("at-" + std::to_string(page) + ".bmp"))));
    EXPECT_EQ(b.Width(), PageWidth(page));
  }
  EXPECT_EQ(k.SelectedPage(), 6);
  std::filesystem::remove_all(dir.Path());
  std::filesystem::create_directory(dir.Path());
  // Beyond the page count the range is cut; a first page below 1 becomes 1.
  EXPECT_EQ(k.RenderDocumentToFile(36, 9, 5, 5, dir.File("page.png"), 1, 0), 1);
  EXPECT_EQ(k.RenderDocumentToFile(36, -3, 1, 5, dir.File("first.png"), 1, 0), 1);
  EXPECT_EQ(files(), (std::vector<std::string>{"first1.png", "page5.png", "page6.png"}));
  EXPECT_EQ(k.SelectedPage(), 6);
}

TEST(KavrelRendering, ProgressRunsAsOnePart) {
  TKavrel k;
  ASSERT_EQ(LoadText(k, DrawingFile()), 1);
  std::vector<int32_t> reports;
  k.OnProgress = [&](TKavrel*, int32_t percent) { reports.push_back(percent); };
  // What an earlier operation left: three parts of four, a scale of 0.
  k.Progress().Scale = 0;
  k.Progress().Part = 3;
  k.Progress().Parts = 4;
  std::string data;
  k.RenderPageToString(72, 1, 0, 1, 0, data);
  EXPECT_EQ(k.Progress().Parts, 1);
  EXPECT_EQ(k.Progress().Part, 1);
  EXPECT_EQ(k.Progress().Scale, 1.0);
  EXPECT_EQ(k.Progress().Offset, 0.0);
  ASSERT_FALSE(reports.empty());
  EXPECT_GE(*std::max_element(reports.begin(), reports.end()), 50);  // not held at 0 by the old scale
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST(KavrelRendering, DrawingOptions) {
  TKavrel k;
  // A black triangle: its slanted edges are smoothed only with anti-aliasing in full mode.
  ASSERT_EQ(LoadText(k, OnePageDocument("/MediaBox [0 0 60 60] /Contents 4 0 R", "",
                                        {{4, Stream("0 g 5 5 m 55 10 l 20 55 l h f")}})),
            1);
  EXPECT_GT(SmoothedPixels(RenderedBitmap(k, 72, 1)), 20u);
  struct TCase {
    int32_t Option, Value, Answer;
    bool Smoothed;
  };
  const TCase cases[] = {
      {1, 0, 1, false},                    // anti-aliasing off
      {1, 1, 1, true},  {0, 0, 1, false},  // plain mode: never smoothed
      {1, 1, 1, false},                    // the anti-alias switch does not matter in plain mode
      {0, 1, 1, true},  {2, 1, 0, true},  {1, 2, 0, true}, {0, -1, 0, true}, {-1, 0, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Option) + "," + std::to_string(c.Value));
    EXPECT_EQ(k.SetGDIPlusOptions(c.Option, c.Value), c.Answer);
    EXPECT_EQ(SmoothedPixels(RenderedBitmap(k, 72, 1)) > 0, c.Smoothed);
  }
  // The library name: only an existing file's is kept.
  EXPECT_EQ(k.GDIPlusFileName(), "gdiplus.dll");
  TTempDir dir;
  EXPECT_EQ(k.SetGDIPlusFileName(dir.File("missing.dll")), 0);
  EXPECT_EQ(k.GDIPlusFileName(), "gdiplus.dll");
  WriteFileBytes(dir.File("present.dll"), "x");
  EXPECT_EQ(k.SetGDIPlusFileName(dir.File("present.dll")), 1);
  EXPECT_EQ(k.GDIPlusFileName(), dir.File("present.dll"));
  EXPECT_GT(SmoothedPixels(RenderedBitmap(k, 72, 1)), 20u);
}

namespace {

// cairo's own calls for the test to make a caller's context, taken from the library the canvas loads.
}  // namespace

TEST(KavrelRendering, RendersOntoACallersContextAndLeavesItAsFound) {
  if (!CanvasLibraryAvailable()) GTEST_SKIP() << "cairo is not installed";
  TCallerCairo lib;
  auto* flush = lib.Get<void(void*)>("cairo_surface_flush");
  auto* get_data = lib.Get<unsigned char*(void*)>("cairo_image_surface_get_data");
  auto* get_stride = lib.Get<int(void*)>("cairo_image_surface_get_stride");
  auto* set_width = lib.Get<void(cairo_t*, double)>("cairo_set_line_width");
  auto* get_width = lib.Get<double(cairo_t*)>("cairo_get_line_width");
  auto* translate = lib.Get<void(cairo_t*, double, double)>("cairo_translate");
  auto* to_device = lib.Get<void(cairo_t*, double*, double*)>("cairo_user_to_device");
  auto* set_source = lib.Get<void(cairo_t*, double, double, double)>("cairo_set_source_rgb");
  auto* paint = lib.Get<void(cairo_t*)>("cairo_paint");
  auto* move_to = lib.Get<void(cairo_t*, double, double)>("cairo_move_to");
  auto* has_point = lib.Get<int(cairo_t*)>("cairo_has_current_point");
  ASSERT_TRUE(lib.Complete() && flush && get_data && get_stride && set_width && get_width && translate && to_device &&
              set_source && paint && move_to && has_point);

  TKavrel k;
  // A 100 x 50 page with a red square in its lower left corner.
  ASSERT_EQ(LoadText(k, OnePageDocument("/MediaBox [0 0 100 50] /Contents 4 0 R", "",
                                        {{4, Stream("1 0 0 rg 0 0 20 20 re f")}})),
            1);
  void* surface = lib.create_surface(1 /* RGB24 */, 130, 80);
  cairo_t* cr = lib.create(surface);
  set_source(cr, 0.5, 0.5, 0.5);
  paint(cr);
  set_source(cr, 0, 1, 0);
  set_width(cr, 7);
  translate(cr, 10, 10);
  move_to(cr, 3, 4);
  EXPECT_EQ(k.RenderPage(72, 1, cr, 1, 0), 1);
  EXPECT_EQ(lib.status(cr), 0);
  EXPECT_EQ(get_width(cr), 7);
  double x = 0, y = 0;
  to_device(cr, &x, &y);
  EXPECT_EQ(x, 10);  // the caller's matrix
  EXPECT_EQ(y, 10);
  EXPECT_TRUE(has_point(cr));  // and its path
  paint(cr);                   // and its source: green over the whole surface
  flush(surface);
  const unsigned char* data = get_data(surface);
  const int stride = get_stride(surface);
  const auto pixel = [&](int px, int py) {
    const unsigned char* p = data + py * stride + 4 * px;
    return RGBToTColor(p[2], p[1], p[0]);
  };
  EXPECT_EQ(pixel(0, 0), 0x00FF00);
  lib.destroy(cr);

  // The page itself, in the caller's user space.
  cr = lib.create(surface);
  set_source(cr, 0.5, 0.5, 0.5);
  paint(cr);
  translate(cr, 10, 10);
  EXPECT_EQ(k.RenderPage(72, 1, cr, 1, 0), 1);
  flush(surface);
  data = get_data(surface);
  EXPECT_EQ(pixel(5, 5), 0x808080);    // outside the page: the caller's
  EXPECT_EQ(pixel(60, 20), 0xFFFFFF);  // the page's white
  EXPECT_EQ(pixel(15, 55), 0x0000FF);  // the red square, 40..60 down
  EXPECT_EQ(pixel(35, 55), 0xFFFFFF);
  EXPECT_EQ(pixel(115, 20), 0x808080);
  lib.destroy(cr);
  lib.destroy_surface(surface);
}

// A caller's context that goes into error while the page is drawn (its surface was finished) fails the
// rendering rather than answering success over a page that was not drawn.
TEST(KavrelRendering, ACallersContextInErrorFailsTheRendering) {
  if (!CanvasLibraryAvailable()) GTEST_SKIP() << "cairo is not installed";
  TCallerCairo lib;
  auto* finish = lib.Get<void(void*)>("cairo_surface_finish");
  ASSERT_TRUE(lib.Complete() && finish);
  TKavrel k;
  ASSERT_EQ(LoadText(k, OnePageDocument("/MediaBox [0 0 100 50] /Contents 4 0 R", "",
                                        {{4, Stream("1 0 0 rg 0 0 20 20 re f")}})),
            1);
  void* surface = lib.create_surface(1 /* RGB24 */, 130, 80);
  cairo_t* cr = lib.create(surface);
  finish(surface);  // the context is still well; its first drawing puts it into error
  ASSERT_EQ(lib.status(cr), 0);
  EXPECT_THROW(k.RenderPage(72, 1, cr, 1, 0), ERenderError);
  lib.destroy(cr);
  lib.destroy_surface(surface);
}

TEST(KavrelRendering, WholePageMatchesPdftoppm) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  TTempDir dir;
  const std::string path = dir.File("drawing.pdf");
  WriteFileBytes(path, DrawingFile());
  TKavrel k;
  ASSERT_EQ(k.LoadFromFile(Utf8ToWide(path)), 1);
  std::optional<TBitmap> theirs = PdftoppmPage(path, 1, 72);
  ASSERT_TRUE(theirs.has_value());
  const TBitmap ours = RenderedBitmap(k, 72, 1);
  EXPECT_EQ(ours.Width(), 200);
  EXPECT_LE(NormalisedRMSE(ours, *theirs, 4), 0.04);
}

TEST(KavrelRendering, EncryptedCopyRendersAsThePlainFile) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
  WriteFileBytes(plain, DrawingFile());
  ASSERT_TRUE(QpdfEncrypt(plain, "u o 256", encrypted));
  TKavrel k;
  ASSERT_EQ(k.LoadFromFile(Utf8ToWide(plain)), 1);
  const TKavrelHandle p = k.SelectedDocument();
  ASSERT_EQ(k.LoadFromFile(Utf8ToWide(encrypted)), 1);
  const TKavrelHandle e = k.SelectedDocument();
  k.SelectDocument(p);
  const TBitmap a = RenderedBitmap(k, 72, 1);
  k.SelectDocument(e);
  ASSERT_EQ(k.SetPassword("u"), 1);
  const TBitmap b = RenderedBitmap(k, 72, 1);
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  EXPECT_TRUE(a.Pixels() == b.Pixels());
  EXPECT_EQ(b.GetPixelColor(165, 165), 0xFF00FF);  // the form's square: deciphered too
}
