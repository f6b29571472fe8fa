// The image-list destination: every image XObject a page draws (through forms too, the same image as
// often as it is drawn) is listed with its size, its data and the corners of its placement in the
// page's user space; inline images are not; CCITT images keep their data as a TIFF file; pdfimages
// finds the same images; the list's bounds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The page's images listed by a renderer of destination 6.
struct TListed {
  explicit TListed(const std::string& file) {
    Document.LoadFromString(file);
    Renderer.Page = Document.PageTree()->GetPage(1);
    Renderer.Destination = TPDFRenderer::rdImageList;
    Renderer.ImageList = &List;
    Renderer.RenderPage();
  }
  TPDFDocument Document;
  TPDFFontCollection Fonts;
  TPDFRenderer Renderer{&Fonts};
  TPDFImageList List;
};

std::string OneImagePage(const std::string& content, const std::string& image) {
  return OnePageDocument("/MediaBox [0 0 100.4 50.6] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R", "",
                         {{4, StreamObject("", content)}, {5, image}});
}

std::string SmallRGB() {
  return StreamObject("/Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                      std::string(18, '\x40'));
}

}  // namespace

TEST(PDFRendererImages, ListsEveryDrawingWithItsCorners) {
  for (bool rotated : {false, true}) {
    TListed listed(ImagePage(rotated));
    const std::vector<TPlacedImage> expected = ImagePagePlacements(rotated);
    ASSERT_EQ(listed.List.Count(), static_cast<int32_t>(expected.size())) << rotated;
    for (size_t i = 0; i < expected.size(); ++i) {
      const int32_t n = static_cast<int32_t>(i) + 1;
      const TPlacedImage& e = expected[i];
      EXPECT_EQ(listed.List.GetKind(n), ilkBMP) << e.Name;
      EXPECT_EQ(listed.List.GetWidth(n), e.Width) << e.Name;
      EXPECT_EQ(listed.List.GetHeight(n), e.Height) << e.Name;
      for (int32_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(listed.List.GetCorner(n, c, true), e.Corners[2 * c], 1e-9) << e.Name << " corner " << c;
        EXPECT_NEAR(listed.List.GetCorner(n, c, false), e.Corners[2 * c + 1], 1e-9) << e.Name << " corner " << c;
      }
      // The data is the decoded image as a BMP file of its size.
      TBitmap bitmap;
      ASSERT_TRUE(bitmap.LoadFromBMP(listed.List.GetData(n))) << e.Name;
      EXPECT_EQ(bitmap.Width(), e.Width) << e.Name;
      EXPECT_EQ(bitmap.Height(), e.Height) << e.Name;
    }
    // The same image drawn twice: the same data, other corners; decoded once.
    EXPECT_EQ(listed.List.GetData(1), listed.List.GetData(3));
    EXPECT_EQ(listed.Renderer.ImageCache.size(), 3u);
    // Nothing was drawn and no bitmap was made; the output size is the page's right and top edge.
    EXPECT_TRUE(listed.Renderer.Bitmap.Empty());
    EXPECT_EQ(listed.Renderer.OutputWidth, 201);
    EXPECT_EQ(listed.Renderer.OutputHeight, 201);
  }
}

TEST(PDFRendererImages, ListedPlacementsFollowTheContent) {
  const struct {
    const char* name;
    const char* content;
    int32_t count;
    double corners[8];  // of the first item
  } cases[] = {
      {"identity", "/Im Do", 1, {0, 1, 1, 1, 0, 0, 1, 0}},
      {"scaled and moved", "q 30 0 0 20 5 7 cm /Im Do Q", 1, {5, 27, 35, 27, 5, 7, 35, 7}},
      {"flipped", "q 10 0 0 -10 0 10 cm /Im Do Q", 1, {0, 0, 10, 0, 0, 10, 10, 10}},
      {"name with a hex escape", "/I#6d Do", 1, {0, 1, 1, 1, 0, 0, 1, 0}},
      {"unknown name", "/Other Do", 0, {}},
      {"inline image", "q 10 0 0 10 0 0 cm BI /W 2 /H 2 /CS /G /BPC 8 ID abcd EI Q", 0, {}},
      {"twice", "/Im Do 2 0 0 2 0 0 cm /Im Do", 2, {0, 1, 1, 1, 0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    TListed listed(OneImagePage(c.content, SmallRGB()));
    ASSERT_EQ(listed.List.Count(), c.count) << c.name;
    if (c.count == 0) continue;
    for (int32_t k = 0; k < 8; ++k) {
      EXPECT_NEAR(listed.List.GetCorner(1, k / 2, k % 2 == 0), c.corners[k], 1e-9) << c.name << " " << k;
    }
    EXPECT_EQ(listed.Renderer.OutputWidth, 101) << c.name;  // round(100.4) + 1
    EXPECT_EQ(listed.Renderer.OutputHeight, 52) << c.name;  // round(50.6) + 1
  }
}

TEST(PDFRendererImages, FaxImagesKeepTheirDataAsTIFF) {
  const std::string fax = "\x26\xA0\x00\x10\x01";
  TListed listed(OneImagePage(
      "q 8 0 0 8 0 0 cm /Im Do Q",
      StreamObject(
          "/Subtype /Image /Width 8 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
          "/DecodeParms << /K -1 /Columns 8 >>",
          fax)));
  ASSERT_EQ(listed.List.Count(), 1);
  EXPECT_EQ(listed.List.GetKind(1), ilkFaxTIFF);
  EXPECT_EQ(listed.List.GetWidth(1), 8);
  EXPECT_EQ(listed.List.GetHeight(1), 4);
  const std::string data = listed.List.GetData(1);
  ASSERT_GE(data.size(), 8u);
  EXPECT_TRUE(data.compare(0, 4, "II*\0", 4) == 0 || data.compare(0, 4, "MM\0*", 4) == 0);
  EXPECT_NE(data.find(fax), std::string::npos);
}

// A page that draws one image very many times lists at most kMaxListedImages of them; an image that
// cannot be decoded is listed with its size and no data.
TEST(PDFRendererImages, ListBounds) {
  std::string many;
  const int32_t draws = TPDFRenderer::kMaxListedImages + 50;
  many.reserve(static_cast<size_t>(draws) * 7);
  for (int32_t i = 0; i < draws; ++i) many += "/Im Do ";
  TListed listed(OneImagePage(many, SmallRGB()));
  EXPECT_EQ(listed.List.Count(), TPDFRenderer::kMaxListedImages);

  TListed broken(OneImagePage(
      "/Im Do", StreamObject("/Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                             "/DCTDecode",
                             "not a jpeg")));
  ASSERT_EQ(broken.List.Count(), 1);
  EXPECT_EQ(broken.List.GetWidth(1), 4);
}

TEST(PDFRendererImages, NeedsAList) {
  TPDFDocument document;
  document.LoadFromString(OneImagePage("/Im Do", SmallRGB()));
  TPDFFontCollection fonts;
  TPDFRenderer renderer(&fonts);
  renderer.Page = document.PageTree()->GetPage(1);
  renderer.Destination = TPDFRenderer::rdImageList;
  EXPECT_THROW(renderer.RenderPage(), ERenderError);
}

// pdfimages -list finds the images the list holds, in the same order with the same sizes.
TEST(PDFRendererImages, MatchesPdfimages) {
  if (!ToolAvailable("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  TTempDir dir;
  const std::string path = dir.File("images.pdf");
  const std::string file = ImagePage(true);
  WriteFileBytes(path, file);
  const TCommandResult r = RunCommand("pdfimages -list " + ShellQuote(path) + " 2>/dev/null");
  ASSERT_EQ(r.ExitCode, 0);
  std::vector<std::pair<int32_t, int32_t>> theirs;
  std::istringstream in(r.Output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int32_t page = 0, number = 0, width = 0, height = 0;
    std::string type;
    if (fields >> page >> number >> type >> width >> height) theirs.emplace_back(width, height);
  }
  TListed listed(file);
  std::vector<std::pair<int32_t, int32_t>> ours;
  for (int32_t i = 1; i <= listed.List.Count(); ++i)
    ours.emplace_back(listed.List.GetWidth(i), listed.List.GetHeight(i));
  EXPECT_EQ(ours, theirs);
}

// ---- The image cache ----------------------------------------------------------------------------------------

// One renderer over pages that each draw a distinct large image (twice, and the first page's image again
// on the last page): the cache keeps decoded images only within its budget, however many pages it serves,
// and an image let go is decoded again when drawn later. The image-list destination too, whose files of
// the images count against the same budget.
TEST(PDFRendererImages, CacheStaysWithinItsBudgetAcrossPages) {
  constexpr int kPages = 5;
  constexpr int kSide = 256;  // 192 KiB of samples, as much again decoded
  TPdfBuilder builder;
  std::string kids;
  for (int p = 0; p < kPages; ++p) {
    const int page = 10 + 3 * p, content = page + 1, image = page + 2;
    kids += std::to_string(page) + " 0 R ";
    const std::string own = std::to_string(image) + " 0 R";
    const std::string first = std::to_string(12) + " 0 R";
    builder.Add(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im " + own +
                          " /First " + first + " >> >> /Contents " + std::to_string(content) + " 0 R >>");
    const std::string draw = p == kPages - 1 ? "/First Do" : "/Im Do";
    builder.AddStream(content, "", "q 50 0 0 100 0 0 cm /Im Do Q q 50 0 0 100 50 0 cm " + draw + " Q");
    // Page p's image is one grey level p * 40.
    builder.AddStream(image,
                      "/Type /XObject /Subtype /Image /Width " + std::to_string(kSide) + " /Height " +
                          std::to_string(kSide) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                      std::string(size_t{kSide} * kSide * 3, static_cast<char>(p * 40)));
  }
  builder.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  builder.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  builder.EndSection("/Root 1 0 R");
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(builder.Text()));
  for (const uint8_t destination : {TPDFRenderer::rdBitmap, TPDFRenderer::rdImageList}) {
    TPDFFontCollection fonts;
    TPDFRenderer renderer(&fonts);
    TPDFImageList list;
    renderer.Destination = destination;
    renderer.ImageList = &list;
    // Room for one image, not two: on the page each is decoded at the size it is drawn, its drawing of
    // 50 x 100 pixels (20 000 bytes); in the image list whole, 192 KiB of bitmap and 192 KiB of listed file.
    renderer.ImageCacheBudget = destination == TPDFRenderer::rdBitmap ? size_t{30000} : size_t{400} << 10;
    for (int p = 1; p <= kPages; ++p) {
      renderer.Page = document.PageTree()->GetPage(p);
      renderer.RenderPage();
      EXPECT_LE(renderer.ImageCacheBytes(), renderer.ImageCacheBudget) << p;
      EXPECT_LE(renderer.ImageCache.size(), 1u) << p;
      if (destination == TPDFRenderer::rdBitmap) {
        const uint8_t left = static_cast<uint8_t>((p - 1) * 40);
        const uint8_t right = static_cast<uint8_t>(p == kPages ? 0 : left);
        EXPECT_EQ(renderer.Bitmap.GetPixelColor(25, 50), TColor(left * 0x010101u)) << p;
        EXPECT_EQ(renderer.Bitmap.GetPixelColor(75, 50), TColor(right * 0x010101u)) << p;
      }
    }
    if (destination == TPDFRenderer::rdImageList) {
      // Each page lists its two drawings; the first image comes back whole on the last page.
      ASSERT_EQ(list.Count(), 2 * kPages);
      EXPECT_EQ(list.GetData(2 * kPages), list.GetData(1));
      EXPECT_GT(list.GetData(1).size(), size_t{kSide} * kSide * 3);
    }
  }
  // A budget that holds them all keeps every image.
  TPDFFontCollection fonts;
  TPDFRenderer renderer(&fonts);
  for (int p = 1; p <= kPages; ++p) {
    renderer.Page = document.PageTree()->GetPage(p);
    renderer.RenderPage();
  }
  EXPECT_EQ(renderer.ImageCache.size(), size_t{kPages});
}

// An image of more than kImageLetGoBytes is let go after the last of the uses the page's contents hold,
// however much budget is left: drawn once and then followed by many other drawings, or drawn twice, it is
// gone when the page is done while a small image stays. Uses inside a form count each time the form is
// drawn; an image that must be decoded again after it was let go (its uses were more than counted) stays
// from then on. Every drawing shows its image.
TEST(PDFRendererImages, LargeImagesGoAfterTheirLastUseOnThePage) {
  // 600 x 600 samples drawn over 600 x 600 pixels: 1.4 MB of drawing.
  const std::string large = StreamObject(
      "/Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace "
      "/DeviceGray /BitsPerComponent 8",
      std::string(600 * 600, '\x40'));
  const std::string small =
      StreamObject("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                   std::string(16, '\xC0'));
  std::string rectangles;
  for (int i = 0; i < 200; ++i) rectangles += "0 0 1 1 re f ";
  const struct {
    const char* Name;
    std::string Content;
    bool LargeStays;
  } cases[] = {
      {"once, then many drawings", "q 600 0 0 600 0 0 cm /L Do Q " + rectangles + "q 10 0 0 10 0 0 cm /S Do Q", false},
      {"twice",
       "q 600 0 0 600 0 0 cm /L Do Q " + rectangles + "q 600 0 0 600 0 0 cm /L Do Q q 10 0 0 10 0 0 cm /S Do Q", false},
      {"in a form drawn twice", "/F Do /F Do q 10 0 0 10 0 0 cm /S Do Q", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = OnePageDocument(
        "/MediaBox [0 0 600 600] /Resources << /XObject << /L 5 0 R /S 6 0 R /F 7 0 R >> >> /Contents 4 0 R", "",
        {{4, StreamObject("", c.Content)},
         {5, large},
         {6, small},
         {7, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 600 600] /Resources << /XObject << /L 5 0 R >> >>",
                          "q 600 0 0 600 0 0 cm /L Do Q")}});
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromString(file));
    TPDFFontCollection fonts;
    TPDFRenderer renderer(&fonts);
    renderer.Page = document.PageTree()->GetPage(1);
    renderer.RenderPage();
    EXPECT_EQ(renderer.ImageCache.size(), c.LargeStays ? 2u : 1u);
    for (const TPDFImageCollection& entry : renderer.ImageCache) {
      const bool isLarge = entry.Reference && entry.Reference->RefObjectNumber == 5;
      EXPECT_EQ(entry.Bytes > TPDFRenderer::kImageLetGoBytes, isLarge);
    }
    EXPECT_EQ(renderer.Bitmap.GetPixelColor(300, 300), 0x404040u);
    EXPECT_EQ(renderer.Bitmap.GetPixelColor(5, 595), 0xC0C0C0u);
  }
}
