// A page rendered to an enhanced metafile, read back and played into the content of a new page, renders
// as the page itself did: the metafile's picture, its frame and the player's bitmap record agree.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/content/uPDFMetafile.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfClasses.h"
#include "platform/pfMetafile.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

constexpr double kDpi = 150;

// A page of shapes in several colours, a dashed stroke, a clip and an even-odd star, 300 x 200 points.
std::string DrawingPage() {
  const std::string content =
      "1 0 0 rg 10 10 120 80 re f 0 0 1 RG 6 w 20 150 m 280 150 l S "
      "0 0.6 0 rg 160 20 m 280 20 l 220 120 l h f "
      "q 200 160 60 30 re W n 1 1 0 rg 150 140 200 100 re f Q "
      "0.2 g 30 100 m 80 190 l 130 100 l 20 160 l 140 160 l h f* "
      "0.5 0 0.5 RG 4 w [12 6] 0 d 20 60 m 280 60 l S 0 0 0 1 k 250 100 30 30 re f";
  return OnePageDocument("/MediaBox [0 0 300 200] /Contents 4 0 R", "", {{4, StreamObject("", content)}});
}

// The page drawn at kDpi.
TBitmap Render(TPDFDocument& document, int32_t page) {
  TPDFFontCollection fonts;
  TPDFRenderer renderer(&fonts);
  renderer.Page = document.PageTree()->GetPage(page);
  renderer.Resolution = kDpi;
  renderer.RenderPage();
  return std::move(renderer.Bitmap);
}

// A page of the width and height (points) whose whole area shows a form with the content, whose box is
// the player's 1000 x 1000 units.
std::string PlayedPage(double width, double height, const std::string& played) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return OnePageDocument(
      "/MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject << /M 4 0 R >> >> /Contents 5 0 R", "",
      {{4, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Matrix [0.001 0 0 0.001 0 0]", played)},
       {5, StreamObject("", "q " + w + " 0 0 " + h + " 0 0 cm /M Do Q")}});
}

void ExpectRoundTrip(const std::string& file, int32_t page) {
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(file));
  const TBitmap original = Render(document, page);
  ASSERT_FALSE(original.Empty());

  TMemoryStream stream;
  TPDFPageRendering rendering(document);
  ASSERT_TRUE(rendering.RenderPageToStream(kDpi, page, TPDFPageRendering::okEnhancedMetafile, 0, TGDIPlusSettings{},
                                           stream, 1, 0));
  TMetafile metafile;
  ASSERT_TRUE(metafile.LoadFromBytes(stream.Data()));
  EXPECT_EQ(metafile.Kind(), TMetafileKind::Enhanced);

  TPDFMetafile player;
  const std::string played = player.Play(metafile);
  ASSERT_NE(played.find(" ID\n"), std::string::npos) << "the page's bitmap was not played";

  TFloatRect box;
  {
    TPDFFontCollection fonts;
    TPDFRenderer renderer(&fonts);
    renderer.Page = document.PageTree()->GetPage(page);
    box = renderer.GetPageBox();
  }
  TPDFDocument again;
  ASSERT_TRUE(again.LoadFromString(PlayedPage(std::fabs(box.X2 - box.X1), std::fabs(box.Y1 - box.Y2), played)));
  const TBitmap replayed = Render(again, 1);
  EXPECT_NEAR(replayed.Width(), original.Width(), 1);
  EXPECT_NEAR(replayed.Height(), original.Height(), 1);
  // The page's bitmap holds a pixel more than its box each way (the box's edges on pixel centres): drawn
  // back on the box, as every image is drawn on its unit square widened to whole pixels, it is shifted
  // and stretched by up to a pixel.
  EXPECT_LE(NormalisedRMSE(original, replayed, 4), 0.06);
  // Not a blank page matching a blank page.
  TBitmap blank;
  blank.SetSize(original.Width(), original.Height());
  EXPECT_GT(NormalisedRMSE(original, blank, 4), 0.05);
}

}  // namespace

TEST(PDFRendererMetafile, DrawingPageRoundTripsThroughAnEnhancedMetafile) {
  ExpectRoundTrip(DrawingPage(), 1);
}

TEST(PDFRendererMetafile, CorpusPageRoundTripsThroughAnEnhancedMetafile) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  const std::string file = ReadFileBytes(CorpusPath("sample-files/003-pdflatex-image/pdflatex-image.pdf"));
  ASSERT_FALSE(file.empty());
  ExpectRoundTrip(file, 1);
}
