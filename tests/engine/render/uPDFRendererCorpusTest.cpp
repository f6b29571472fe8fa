// Pages of the shared corpus, drawn at 150 dpi and compared with pdftoppm's drawing of the same page:
// text of several font kinds, vector drawing, images of several filters and colour spaces, shadings,
// shading and tiling patterns, transparency groups, soft masks and translucent fills. Each page is drawn
// within a generous ceiling of CPU time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

struct TCorpusPage {
  const char* File;  // below the corpus folder
  int32_t Page;      // 1-based
  const char* What;  // what the page exercises
};

const TCorpusPage kPages[] = {
    {"sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 2, "pdflatex text, Type 1 fonts"},
    {"sample-files/003-pdflatex-image/pdflatex-image.pdf", 1, "DCT RGB image beside text"},
    {"sample-files/019-grayscale-image/grayscale-image.pdf", 1, "Flate image in an ICC gray space"},
    {"sample-files/023-cmyk-image/cmyk-image.pdf", 1, "Flate image, Indexed over DeviceCMYK"},
    {"sample-files/011-google-doc-document/google-doc-document.pdf", 1,
     "Type 3 and CID TrueType fonts, images with soft-mask images, table rules"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 40, "Type 3 font, drawings in forms"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 50, "dense vector drawing in a form"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 97, "coloured vector drawing in forms"},
    {"sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 1, "TrueType text"},
    {"sample-files/013-reportlab-overlay/reportlab-overlay.pdf", 1, "TrueType and standard Type 1 text"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 1, "axial and radial shadings"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 13, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 23, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 32, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 33, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 39, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 42, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 43, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 48, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 55, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 79, "patterns"},
    {"qpdf/qpdf/qtest/qpdf/i3.pdf", 1, "isolated groups under luminosity soft masks"},
    {"qpdf/qpdf/qtest/qpdf/nested-images.pdf", 1, "an alpha soft mask over an image"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 24, "a page group"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 57, "fills at ca 0.5"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 81, "fills and strokes at ca 0.5"},
};

}  // namespace

TEST(PDFRendererCorpus, PagesMatchPdftoppmAt150Dpi) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  KAVREL_SKIP_WITHOUT_CORPUS();
  for (const TCorpusPage& c : kPages) {
    const std::string path = CorpusPath(c.File);
    const std::string what = std::string(c.File) + " page " + std::to_string(c.Page) + " (" + c.What + ")";
    SCOPED_TRACE(what);
    const std::string file = ReadFileBytes(path);
    ASSERT_FALSE(file.empty());
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromString(file));
    TPDFFontCollection fonts;
    TPDFRenderer renderer(&fonts);
    renderer.Page = document.PageTree()->GetPage(c.Page);
    ASSERT_NE(renderer.Page, nullptr);
    renderer.Resolution = 150;
    // The renderer puts the page's bottom edge on the last pixel row, pdftoppm its top edge on the first:
    // when the page's height is not a whole number of pixels the two drawings lie up to a pixel apart.
    // A scale that makes the height whole (it changes the size by less than a pixel) lines them up.
    const TFloatRect box = renderer.GetPageBox();
    const double exact = std::fabs(box.Y1 - box.Y2) * 150 / 72;
    if (exact >= 1) renderer.Scale = std::round(exact) / exact;
    const double start = ThreadCpuSeconds();
    renderer.RenderPage();
    const double seconds = ThreadCpuSeconds() - start;
    std::optional<TBitmap> theirs = PdftoppmPage(path, c.Page, 150);
    ASSERT_TRUE(theirs.has_value());
    const double distance = NormalisedRMSE(renderer.Bitmap, *theirs, 4);
    std::printf("%-90s %.4f (%.2f s)\n", what.c_str(), distance, seconds);
    EXPECT_LE(distance, 0.04);
    EXPECT_LT(seconds, 10.0);
  }
}
