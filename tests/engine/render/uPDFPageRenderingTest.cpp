// The page tree's rendering entries: every output kind judged by ImageMagick (BMP, JPEG, PNG, GIF) or the
// metafile reader (placeable WMF, EMF), the names of numbered page files, and the failures that must
// pass clearly to the caller.
#include "engine/render/uPDFPageRendering.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"
#include "platform/pfMetafile.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The pages of TextPagesDocument at 36 dpi: page i is (200 + 10i) x (300 + 10i) points, page 2 turned.
int PageWidth(int page) {
  return page == 2 ? 160 : 100 + 5 * page;
}
int PageHeight(int page) {
  return page == 2 ? 110 : 150 + 5 * page;
}

// A page of 100 x 50 points with a red bar and a blue square.
std::string DrawnPage() {
  const std::string content = "1 0 0 rg 0 0 60 20 re f 0 0 1 rg 70 20 20 20 re f";
  return OnePageDocument(
      "/MediaBox [0 0 100 50] /Contents 4 0 R", "",
      {{4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"}});
}

std::string Rendered(TPDFDocument& document, int kind, int page = 1, double dpi = 72, int quality = 90,
                     double scale = 1) {
  TMemoryStream stream;
  EXPECT_TRUE(
      TPDFPageRendering(document).RenderPageToStream(dpi, page, kind, quality, TGDIPlusSettings(), stream, scale, 0));
  return stream.Data();
}

// What identify says of a file in the format (empty when it fails).
std::string Identify(const std::string& path, const std::string& format, const std::string& options = "") {
  std::string out;
  if (!RunCapture("identify " + options + " -format " + ShellQuote(format) + " " + ShellQuote(path) + " 2>/dev/null",
                  out))
    return "";
  return out;
}

// The picture of a rendered metafile: the bitmap of its one stretched-bitmap record.
bool MetafilePicture(const TMetafile& metafile, TBitmap& picture) {
  struct TFound {
    TBitmap* Picture;
    bool Found = false;
  } found{&picture};
  metafile.Enumerate(
      [](const TMetafileRecord& record, void* context) {
        auto* f = static_cast<TFound*>(context);
        TMetafileRect destination;
        if (record.Type() == emrStretchDIBits && record.ReadStretchDIBits(destination, *f->Picture)) f->Found = true;
        return !f->Found;
      },
      &found);
  return found.Found;
}

}  // namespace

TEST(PDFPageRendering, OutputKindsAsTheOutsideToolsReadThem) {
  if (!ToolAvailable("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(DrawnPage()));
  TTempDir dir;
  struct TCase {
    int Kind;
    const char* Format;
  };
  // Kinds past the last, and negative ones, write BMP (ImageMagick names the Windows 3 form BMP3).
  const TCase cases[] = {{0, "BMP3"}, {1, "JPEG"}, {5, "PNG"}, {6, "GIF"}, {7, "BMP3"}, {9, "BMP3"}, {-1, "BMP3"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    const std::string path = dir.File("out" + std::to_string(c.Kind + 1));
    // 144 dpi at half scale: 100 x 50 pixels, the resolution recorded 144.
    WriteFileBytes(path, Rendered(document, c.Kind, 1, 144, 90, 0.5));
    EXPECT_EQ(Identify(path, "%m %w %h"), std::string(c.Format) + " 100 50");
    // The pixels as ImageMagick decodes them: red bar, blue square, white elsewhere.
    TBitmap decoded;
    std::string ppm;
    ASSERT_TRUE(RunCapture("convert " + ShellQuote(path) + " ppm:- 2>/dev/null", ppm));
    ASSERT_TRUE(decoded.LoadFromPNM(ppm));
    const int tolerance = c.Kind == 1 ? 40 : 0;
    const auto near = [&](TColor a, TColor b) {
      return std::abs(TColorRed(a) - TColorRed(b)) <= tolerance &&
             std::abs(TColorGreen(a) - TColorGreen(b)) <= tolerance &&
             std::abs(TColorBlue(a) - TColorBlue(b)) <= tolerance;
    };
    EXPECT_TRUE(near(decoded.GetPixelColor(20, 40), 0x0000FF));
    EXPECT_TRUE(near(decoded.GetPixelColor(80, 20), 0xFF0000));
    EXPECT_TRUE(near(decoded.GetPixelColor(50, 10), 0xFFFFFF));
  }
  const std::string png = dir.File("out6");
  EXPECT_EQ(Identify(png, "%x", "-units PixelsPerInch").substr(0, 3), "144");
  // The JPEG quality given, as ImageMagick estimates it from the quantisation tables.
  const std::string jpeg = dir.File("quality.jpg");
  WriteFileBytes(jpeg, Rendered(document, 1, 1, 72, 37));
  EXPECT_EQ(Identify(jpeg, "%Q"), "37");
}

TEST(PDFPageRendering, MetafilesHoldThePageAsTheBitmapShowsIt) {
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(DrawnPage()));
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.LoadFromBMP(Rendered(document, 0)));
  struct TCase {
    int Kind;
    TMetafileKind Expected;
  };
  for (const TCase c : {TCase{2, TMetafileKind::Placeable}, TCase{3, TMetafileKind::Enhanced}}) {
    SCOPED_TRACE(c.Kind);
    TMetafile metafile;
    ASSERT_TRUE(metafile.LoadFromBytes(Rendered(document, c.Kind)));
    EXPECT_EQ(metafile.Kind(), c.Expected);
    if (c.Expected == TMetafileKind::Placeable) {
      // 72 units per inch: one unit a point of the page.
      EXPECT_EQ(metafile.Header().UnitsPerInch, 72);
      EXPECT_EQ(metafile.Header().Bounds.Right, 100);
      EXPECT_EQ(metafile.Header().Bounds.Bottom, 50);
    } else {
      EXPECT_EQ(metafile.Header().Bounds.Right, 99);
      EXPECT_EQ(metafile.Header().Bounds.Bottom, 49);
    }
    // 100 x 50 points at 96 dpi.
    EXPECT_EQ(metafile.Width(), 133);
    TBitmap picture;
    ASSERT_TRUE(MetafilePicture(metafile, picture));
    ASSERT_EQ(picture.Width(), bitmap.Width());
    ASSERT_EQ(picture.Height(), bitmap.Height());
    picture.SetPixelFormat(24);
    EXPECT_TRUE(picture.Pixels() == bitmap.Pixels());
  }
}

TEST(PDFPageRendering, FailuresPassToTheCaller) {
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(DrawnPage()));
  TMemoryStream stream;
  TPDFPageRendering rendering(document);
  const auto render = [&](double dpi, int page, int kind, double scale) {
    rendering.RenderPageToStream(dpi, page, kind, 90, TGDIPlusSettings(), stream, scale, 0);
  };
  // EPS is the renderer's EPS text, whole.
  render(72, 1, 4, 1);
  EXPECT_EQ(stream.Data().rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u);
  EXPECT_TRUE(stream.Data().ends_with("\r\n%%EOF\r\n"));
  stream.Clear();
  // Output sizes beyond the renderer's bounds, for every kind of destination: a side above 32767
  // pixels, more than 2^28 pixels with both sides allowed, a size that is not finite or empty.
  for (int kind : {0, 1, 2, 3, 5, 6}) {
    SCOPED_TRACE(kind);
    EXPECT_THROW(render(72 * 400, 1, kind, 1), ERenderError);
    EXPECT_THROW(render(72, 1, kind, 300), ERenderError);
    EXPECT_THROW(render(72, 1, kind, std::numeric_limits<double>::quiet_NaN()), ERenderError);
    EXPECT_THROW(render(0, 1, kind, 1), ERenderError);
  }
  // No such page.
  EXPECT_THROW(render(72, 2, 0, 1), ERenderError);
  EXPECT_EQ(stream.GetSize(), 0);
  // A file that cannot be made; an existing target stays as it was when the page cannot be rendered.
  TTempDir dir;
  EXPECT_THROW(rendering.RenderDocumentToFile(72, 1, 1, 0, 90, dir.File("missing/page.bmp"), TGDIPlusSettings(), 1, 0),
               EPageOutputError);
  WriteFileBytes(dir.File("page1.bmp"), "old");
  EXPECT_THROW(rendering.RenderDocumentToFile(72 * 400, 1, 1, 0, 90, dir.File("page.bmp"), TGDIPlusSettings(), 1, 0),
               ERenderError);
  EXPECT_EQ(ReadFileBytes(dir.File("page1.bmp")), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// Whether the library of that file name is mapped in this process (without loading it).
bool Mapped(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// The process's part of LinkedInCairoLoadsNoLibraryToDraw: exits 0 when the page was drawn and none of
// the libraries was mapped before or after, else with the step that failed.
[[noreturn]] void DrawWithoutLoading() {
  auto fail = [](int code, const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(code);
  };
  const char* const libraries[] = {"libcairo.so.2",  "libpixman-1.so.0",   "libX11.so.6",     "libxcb.so.1",
                                   "libpng16.so.16", "libfontconfig.so.1", "libfreetype.so.6"};
  for (const char* library : libraries)
    if (Mapped(library)) fail(1, library);
  TPDFDocument document;
  if (!document.LoadFromString(DrawnPage())) fail(2, "the page did not load");
  TMemoryStream stream;
  if (!TPDFPageRendering(document).RenderPageToStream(72, 1, TPDFPageRendering::okPNG, 0, TGDIPlusSettings(), stream, 1,
                                                      0) ||
      stream.Data().compare(0, 4, "\x89PNG") != 0)
    fail(3, "the page was not drawn");
  for (const char* library : libraries)
    if (Mapped(library)) fail(4, library);
  std::_Exit(0);
}

// A build that links cairo into its programs draws a page without loading a library for it: neither the
// shared cairo nor what that brings (pixman, X11, xcb, libpng), and for a page without text neither
// fontconfig nor FreeType. Judged in a process of its own (the death test runs this test again, alone),
// where nothing was drawn before.
TEST(PDFPageRenderingDeathTest, LinkedInCairoLoadsNoLibraryToDraw) {
#if !KAVREL_CAIRO_LINKED
  GTEST_SKIP() << "this build loads cairo on its first canvas";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DrawWithoutLoading(), ::testing::ExitedWithCode(0), "");
}

TEST(PDFPageRendering, PageFileNames) {
  struct TCase {
    const char* Name;
    int Page;
    const char* Expected;
  };
  const TCase cases[] = {
      {"/out/page.png", 3, "/out/page3.png"},
      {"/out/p%p-of-doc.jpg", 2, "/out/p2-of-doc.jpg"},
      {"/out/%p_%p.%p", 12, "/out/12_12.12"},  // every "%p", the extension's too
      {"/out/page", 4, "/out/page4"},          // no extension
      {"/out.v2/page", 5, "/out.v2/page5"},    // a dot in the folder is no extension
      {"/out/a.b.c", 6, "/out/a.b6.c"},
      {"page.bmp", 7, "page7.bmp"},
      {"/out%p/page.png", 8, "/out%p/page8.png"},  // a pattern in the folder alone: numbered as without one
      {"/out%p/%p", 10, "/out%p/10"},
      {"/out/%q.png", 9, "/out/%q9.png"},
  };
  for (const TCase& c : cases) EXPECT_EQ(TPDFPageRendering::PageFileName(c.Name, c.Page), c.Expected) << c.Name;
}

// A "%p" in the folder alone numbers the files as without a pattern: each page keeps a file of its own.
TEST(PDFPageRendering, DocumentToFilesWithPatternInFolder) {
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(TextPagesDocument(3, "folder")));
  TTempDir dir;
  std::filesystem::create_directory(dir.File("run%p"));
  TPDFPageRendering rendering(document);
  ASSERT_TRUE(rendering.RenderDocumentToFile(18, 1, 3, 0, 90, dir.File("run%p/page.bmp"), TGDIPlusSettings(), 1, 0));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("run%p")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"page1.bmp", "page2.bmp", "page3.bmp"}));
  for (int page = 1; page <= 3; ++page)
    EXPECT_EQ(ReadFileBytes(dir.File("run%p/page" + std::to_string(page) + ".bmp")).substr(0, 2), "BM");
}

TEST(PDFPageRendering, DocumentToNumberedFiles) {
  if (!ToolAvailable("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(TextPagesDocument(4, "files")));
  TTempDir dir;
  TPDFPageRendering rendering(document);
  ASSERT_TRUE(rendering.RenderDocumentToFile(36, 1, 3, 5, 90, dir.File("page.png"), TGDIPlusSettings(), 1, 0));
  ASSERT_TRUE(rendering.RenderDocumentToFile(36, 2, 3, 1, 90, dir.File("p%p-of-doc.jpg"), TGDIPlusSettings(), 1, 0));
  // First above last writes nothing and answers true.
  EXPECT_TRUE(rendering.RenderDocumentToFile(36, 4, 3, 0, 90, dir.File("none.bmp"), TGDIPlusSettings(), 1, 0));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p2-of-doc.jpg", "p3-of-doc.jpg", "page1.png", "page2.png", "page3.png"}));
  for (int page = 1; page <= 3; ++page) {
    const std::string size = std::to_string(PageWidth(page)) + " " + std::to_string(PageHeight(page));
    EXPECT_EQ(Identify(dir.File("page" + std::to_string(page) + ".png"), "%m %w %h"), "PNG " + size);
    if (page >= 2)
      EXPECT_EQ(Identify(dir.File("p" + std::to_string(page) + "-of-doc.jpg"), "%m %w %h"), "JPEG " + size);
  }
}
