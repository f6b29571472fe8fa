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
#include "tests/support/CorpusPages.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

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
    // Took 0.61 s of CPU under the sanitizers on a busy machine: 16x headroom.
    EXPECT_CPU_TAKEN_WITHIN(seconds, 10.0);
  }
}
