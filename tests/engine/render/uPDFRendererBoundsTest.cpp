// Crafted pages within the renderer's resource bounds: content that draws itself, unbalanced saves,
// page boxes far beyond any bitmap, operands that parse to infinity or make the matrix singular, and
// dash patterns that are dense or long. Each page renders (or fails with ERenderError) quickly and
// without large allocations; the table runs under the sanitizers too, so every case stays small.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/uPDFRenderer.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

std::string Repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Operands of every kind at infinity (1e400 parses to it) and a matrix of zeros, each painted after.
std::string InfiniteOperands() {
  const std::string inf = "1e400 ";
  return "q " + inf + inf + "m " + inf + "0 l S Q q " + Repeated(inf, 6) +
         "cm 0 0 10 10 re f Q q 0 0 0 0 0 0 cm 0 0 10 10 re f " + "10 10 m 90 90 l S Q q " + inf +
         "w 10 10 m 90 90 l S Q q [" + inf + "1] " + inf + "d 10 10 m 90 90 l S Q q " + inf + "g " + inf + inf + "rg " +
         inf + "0 0 0 k 0 0 " + inf + inf + "re f Q q 10 10 m " + Repeated(inf, 6) + "c " + inf + inf + "v h f Q q " +
         inf + "0 0 1 0 0 cm 0 0 10 10 re W n 0 0 100 100 re f Q " + "BT /F1 " + inf + "Tf " + inf + "Tz " + inf +
         "Tc " + inf + "TL " + inf + "Ts " + inf + inf + "Td " + Repeated(inf, 6) + "Tm (ab) Tj [(a) " + inf +
         "(b)] TJ T* ET q " + inf + "i " + inf + "M Q";
}

struct TCase {
  const char* Name;
  std::string Content;
  std::string PageEntries;  // besides the content and the resources
  std::string Resources;
  TObjects Objects;
  double Resolution;
  bool Fails;  // with ERenderError, before any bitmap is made
};

}  // namespace

TEST(PDFRendererBounds, CraftedPagesRenderOrFailCleanly) {
  const std::string box = "/MediaBox [0 0 100 100]";
  const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  const std::vector<TCase> cases = {
      {"a form that draws itself",
       "/X Do 0 0 10 10 re f",
       box,
       "/XObject << /X 5 0 R >>",
       {{5, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /X 5 0 R >> >>",
                         "/X Do 0 0 1 rg 0 0 50 50 re f /X Do")}},
       72,
       false},
      {"an appearance stream that draws itself",
       "",
       box + " /Annots [6 0 R]",
       "",
       {{6, "<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /AP << /N 7 0 R >> >>"},
        {7, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /A 7 0 R >> >>",
                         "/A Do 0 0 50 50 re f /A Do")}},
       72,
       false},
      {"a million q without Q", Repeated("q ", 1000000) + "0 0 10 10 re f", box, "", {}, 72, false},
      {"a MediaBox of 1e9 points at 2400 dpi",
       "0 0 10 10 re f",
       "/MediaBox [0 0 1000000000 1000000000]",
       "",
       {},
       2400,
       true},
      {"a MediaBox of 1e9 by 1 point", "", "/MediaBox [0 0 1000000000 1]", "", {}, 72, true},
      {"operands at infinity and a matrix of zeros", InfiniteOperands(), box, font, {}, 72, false},
      {"dashes of a ten-thousandth over long lines",
       "[0.0001] 0 d " + Repeated("0 0 m 100 100 l 0 100 m 100 0 l ", 100) + "S [0.0001] 0 d 0 50 m 1e7 50 l S",
       box,
       "",
       {},
       72,
       false},
      {"dashes of a pixel over a line of 1e7 points",
       "[1] 0 d 0 50 m 1e7 50 l S -1e7 20 m 1e7 20 l S",
       box,
       "",
       {},
       72,
       false},
      {"a dash array of 100000 entries",
       "[" + Repeated("1 2 ", 50000) + "] 0 d 0 0 m 100 100 l 0 50 m 100 50 l S",
       box,
       "",
       {},
       72,
       false},
  };
  for (const TCase& c : cases) {
    TObjects objects = c.Objects;
    objects.push_back({4, StreamObject("", c.Content)});
    TPageRender r(
        OnePageDocument(c.PageEntries + " /Resources << " + c.Resources + " >> /Contents 4 0 R", "", objects));
    ASSERT_TRUE(r.Loaded) << c.Name;
    r.Renderer.Resolution = c.Resolution;
    const double start = ThreadCpuSeconds();
    if (c.Fails) {
      EXPECT_THROW(r.Render(), ERenderError) << c.Name;
      EXPECT_TRUE(r.Renderer.Bitmap.Empty()) << c.Name;
    } else {
      EXPECT_NO_THROW(r.Render()) << c.Name;
      EXPECT_EQ(r.Renderer.Bitmap.Width(), 100) << c.Name;
      EXPECT_TRUE(r.Renderer.StateStack.empty()) << c.Name;
    }
    // Took 0.26 s of CPU under the sanitizers on a busy machine: 39x headroom.
    EXPECT_CPU_WITHIN(start, 10.0) << c.Name;
  }
}
