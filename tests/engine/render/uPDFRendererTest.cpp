#include "engine/render/uPDFRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

// A one-page file: the content as object 4, the resources and further page entries given, more objects.
std::string PageFile(const std::string& content, const std::string& resources = "", const TObjects& objects = {},
                     const std::string& pageEntries = "/MediaBox [0 0 100 100]") {
  TObjects all = objects;
  all.push_back({4, StreamObject("", content)});
  return OnePageDocument(pageEntries + " /Resources << " + resources + " >> /Contents 4 0 R", "", all);
}

// The pixel at (x, y) of a 100 x 100 page in PDF coordinates (y upwards).
TColor At(const TBitmap& bitmap, int x, int y) {
  return bitmap.GetPixelColor(x, bitmap.Height() - 1 - y);
}

TBitmap Rendered(const std::string& content, const std::string& resources = "", const TObjects& objects = {}) {
  TPageRender r(PageFile(content, resources, objects));
  EXPECT_TRUE(r.Loaded);
  return r.Render();
}

constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0x000000;
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;

bool Near(TColor a, TColor b, int tolerance) {
  return std::abs(TColorRed(a) - TColorRed(b)) <= tolerance && std::abs(TColorGreen(a) - TColorGreen(b)) <= tolerance &&
         std::abs(TColorBlue(a) - TColorBlue(b)) <= tolerance;
}

// A type 2 function from C0 to C1 for Separation spaces.
std::string Type2(const std::string& c0, const std::string& c1) {
  return "<< /FunctionType 2 /Domain [0 1] /C0 [" + c0 + "] /C1 [" + c1 + "] /N 1 >>";
}

// The page tree hands a page's content over as an array, which the renderer brackets by q and Q: a last q
// of the content makes that Q bring back the state the content left.
std::string Observed(const std::string& content) {
  return content + " q";
}

}  // namespace

// ---- Data model ----------------------------------------------------------------------------------------

TEST(PDFRenderer, FormatsPostScriptNumbers) {
  const std::pair<double, const char*> cases[] = {{0.5, "0.5 "},      {1, "1 "},         {0, "0 "},     {-2, "-2 "},
                                                  {0.1239, "0.123 "}, {12.25, "12.25 "}, {0.0001, "0 "}};
  for (auto& [value, text] : cases) EXPECT_EQ(FormatPSNumber(value), text) << value;
}

TEST(PDFRenderer, PageSizeRotationAndBoxes) {
  struct TCase {
    const char* Page;
    double ExtraRotation;
    int32_t Width, Height, Rotation;
  } cases[] = {
      {"", 0, 612, 792, 0},
      {"/MediaBox [0 0 100.5 50]", 0, 101, 50, 0},
      {"/MediaBox [0 0 100 50] /Rotate 90", 0, 50, 100, 90},
      {"/MediaBox [0 0 100 50] /Rotate -270", 0, 50, 100, 90},
      {"/MediaBox [0 0 100 50] /Rotate 45", 0, 100, 50, 0},
      {"/MediaBox [0 0 100 50] /Rotate 270", 90, 100, 50, 0},
      {"/MediaBox [0 0 200 200] /CropBox [50 50 150 120]", 0, 100, 70, 0},
      {"/MediaBox [200 0 0 100]", 0, 200, 100, 0},
      {"/MediaBox [0 0 x 100]", 0, 612, 792, 0},
      // Boxes without area fall back to the MediaBox, then to Letter; a CropBox that shares no area with
      // the MediaBox stands as it is.
      {"/MediaBox [0 0 0 0]", 0, 612, 792, 0},
      {"/MediaBox [10 10 10 300]", 0, 612, 792, 0},
      {"/MediaBox [0 0 0 0] /CropBox [0 0 0 0]", 0, 612, 792, 0},
      {"/MediaBox [0 0 100 50] /CropBox [20 20 20 20]", 0, 100, 50, 0},
      {"/MediaBox [0 0 0 0] /CropBox [0 0 40 30]", 0, 40, 30, 0},
      {"/MediaBox [0 0 100 50] /CropBox [200 200 300 300]", 0, 100, 100, 0},
      {"/MediaBox [0 0 100 50] /CropBox [100 0 150 50]", 0, 50, 50, 0},
  };
  for (const TCase& c : cases) {
    TPageRender r(PageFile("", "", {}, c.Page));
    r.Renderer.ExtraRotation = c.ExtraRotation;
    TBitmap& b = r.Render();
    EXPECT_EQ(b.Width(), c.Width) << c.Page;
    EXPECT_EQ(b.Height(), c.Height) << c.Page;
    EXPECT_EQ(r.Renderer.Rotation, c.Rotation) << c.Page;
    EXPECT_EQ(r.Renderer.OutputWidth, c.Width);
  }
}

TEST(PDFRenderer, InheritedAttributesFollowParents) {
  TPageRender r(OnePageDocument("/Contents 4 0 R", "/MediaBox [0 0 30 40] /Rotate 180 /Resources << >>",
                                {{4, StreamObject("", "0 0 10 10 re f")}}));
  auto* page = PDFCast<TPDFDictionary>(r.Renderer.Page);
  ASSERT_NE(page, nullptr);
  EXPECT_NE(PDFCast<TPDFArray>(r.Renderer.GetInheritedAttribute(page, "MediaBox")), nullptr);
  EXPECT_EQ(r.Renderer.GetInheritedAttribute(page, "Missing"), nullptr);
  EXPECT_THROW(r.Renderer.GetInheritedAttribute(nullptr, "MediaBox"), ERenderError);
  TBitmap& b = r.Render();
  ASSERT_EQ(b.Width(), 30);
  ASSERT_EQ(b.Height(), 40);
  // Turned by 180 degrees: the page's lower-left corner is the bitmap's upper-right corner.
  EXPECT_EQ(b.GetPixelColor(25, 5), kBlack);
  EXPECT_EQ(b.GetPixelColor(5, 35), kWhite);
}

TEST(PDFRenderer, QuarterTurnPutsTheLowerLeftCornerTopLeft) {
  TPageRender r(PageFile("0 0 10 10 re f", "", {}, "/MediaBox [0 0 100 50] /Rotate 90"));
  TBitmap& b = r.Render();
  ASSERT_EQ(b.Width(), 50);
  EXPECT_EQ(b.GetPixelColor(5, 5), kBlack);
  EXPECT_EQ(b.GetPixelColor(45, 95), kWhite);
}

TEST(PDFRenderer, ZoomKeepsThePageBoxInTheOutput) {
  TPageRender r(PageFile("100 100 10 10 re f", "", {}, "/MediaBox [100 100 200 200]"));
  r.Renderer.Scale = 2;
  TBitmap& b = r.Render();
  ASSERT_EQ(b.Width(), 200);
  EXPECT_EQ(b.GetPixelColor(10, 190), kBlack);
  EXPECT_EQ(b.GetPixelColor(30, 170), kWhite);
}

TEST(PDFRenderer, DestinationsNotBuiltAreRefused) {
  for (uint8_t destination : {8, 200}) {
    TPageRender r(PageFile("0 0 10 10 re f"));
    r.Renderer.Destination = destination;
    try {
      r.Renderer.RenderPage();
      ADD_FAILURE() << int(destination) << " was not refused";
    } catch (const ERenderError& e) {
      EXPECT_STREQ(e.what(), "Rendering failure: Destination type not supported") << int(destination);
    }
  }
  TPageRender r(PageFile("0 0 10 10 re f"));
  r.Renderer.Destination = TPDFRenderer::rdCanvas;
  EXPECT_THROW(r.Renderer.RenderPage(), ERenderError);  // no canvas
  r.Renderer.Destination = TPDFRenderer::rdPrinter;
  EXPECT_THROW(r.Renderer.RenderPage(), ERenderError);  // no printer with a running job
  r.Renderer.Page = nullptr;
  r.Renderer.Destination = TPDFRenderer::rdBitmap;
  EXPECT_THROW(r.Renderer.RenderPage(), ERenderError);
}

// The metafile destinations: one picture of the page as the bitmap destination draws it, of the output
// size (a turned page's too), at 72 units per inch; a page that fails leaves no picture behind.
TEST(PDFRenderer, MetafileDestinationsHoldThePagePicture) {
  const std::string file = PageFile("0 0 1 rg 10 10 50 30 re f", "", {}, "/MediaBox [0 0 100 60] /Rotate 90");
  TPageRender bitmap(file);
  const TBitmap& expected = bitmap.Render();
  struct TCase {
    uint8_t Destination;
    TMetafileKind Kind;
  };
  for (const TCase c : {TCase{TPDFRenderer::rdMetafile, TMetafileKind::Placeable},
                        TCase{TPDFRenderer::rdEnhancedMetafile, TMetafileKind::Enhanced}}) {
    SCOPED_TRACE(int(c.Destination));
    TPageRender r(file);
    r.Renderer.Destination = c.Destination;
    r.Renderer.RenderPage();
    EXPECT_EQ(r.Renderer.OutputWidth, 60);
    EXPECT_EQ(r.Renderer.OutputHeight, 100);
    ASSERT_EQ(r.Renderer.Metafile.Kind(), c.Kind);
    if (c.Kind == TMetafileKind::Placeable) EXPECT_EQ(r.Renderer.Metafile.Header().UnitsPerInch, 72);
    struct TFound {
      TBitmap Picture;
      int Pictures = 0;
    } found;
    r.Renderer.Metafile.Enumerate(
        [](const TMetafileRecord& record, void* context) {
          auto* f = static_cast<TFound*>(context);
          TMetafileRect destination;
          if (record.Type() == emrStretchDIBits && record.ReadStretchDIBits(destination, f->Picture)) ++f->Pictures;
          return true;
        },
        &found);
    ASSERT_EQ(found.Pictures, 1);
    found.Picture.SetPixelFormat(24);
    EXPECT_TRUE(found.Picture.Pixels() == expected.Pixels());
    // A page beyond the bounds: no picture left from the one before.
    r.Renderer.Resolution = 72 * 1000;
    EXPECT_THROW(r.Renderer.RenderPage(), ERenderError);
    EXPECT_TRUE(r.Renderer.Metafile.Empty());
  }
}

TEST(PDFRenderer, PlainModeFillsWithoutSmoothing) {
  TPageRender r(PageFile("0 0 1 rg 10.3 10.3 50 50 re f 1 0 0 RG 0 90 m 100 90 l S"));
  r.Renderer.GDIPlusSettings.UseGDIPlus = 0;
  TBitmap& b = r.Render();
  EXPECT_EQ(At(b, 30, 30), kBlue);
  EXPECT_EQ(At(b, 80, 80), kWhite);
  EXPECT_EQ(At(b, 50, 90), kRed);
}

TEST(PDFRenderer, ARendererServesSeveralPages) {
  // The first page leaves saved states behind (with the clip of a canvas that is gone); they end with it,
  // so the second page's Q's restore nothing of them. Images are decoded once while the cache holds them.
  const std::string image = StreamObject(
      "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", std::string("\x00\x00\xFF", 3));
  TPageRender first(PageFile("q q 10 10 20 20 re W n /Im Do q", "/XObject << /Im 5 0 R >>", {{5, image}}));
  TBitmap& a = first.Render();
  EXPECT_EQ(At(a, 50, 50), kWhite);
  EXPECT_EQ(first.Renderer.ImageCache.size(), 1u);
  EXPECT_TRUE(first.Renderer.StateStack.empty());
  first.Render();
  EXPECT_EQ(first.Renderer.ImageCache.size(), 1u);
  TPDFDocument second;
  ASSERT_TRUE(second.LoadFromString(PageFile("Q Q Q Q Q 0 0 1 rg 0 0 100 100 re f")));
  first.Renderer.Page = second.PageTree()->GetPage(1);
  TBitmap& b = first.Render();
  EXPECT_EQ(At(b, 50, 50), kBlue);
  EXPECT_EQ(At(b, 15, 15), kBlue);
}

TEST(PDFRenderer, DrawsOnACallersCanvas) {
  TPageRender r(PageFile("1 0 0 rg 0 0 50 100 re f"));
  TBitmap target;
  target.SetSize(100, 100);
  target.Fill(kBlue);
  {
    TCanvas canvas(target);
    r.Renderer.Canvas = &canvas;
    r.Renderer.Destination = TPDFRenderer::rdCanvas;
    r.Renderer.RenderPage();
  }
  EXPECT_EQ(target.GetPixelColor(25, 50), kRed);
  EXPECT_EQ(target.GetPixelColor(75, 50), kWhite);
}

// ---- Output size ------------------------------------------------------------------------------------------

TEST(PDFRenderer, OutputSizeOutOfBoundsFailsBeforeAllocating) {
  struct TCase {
    const char* Box;
    double Resolution, Scale;
  } cases[] = {
      {"/MediaBox [0 0 40000 10]", 72, 1},            // a side above 32767
      {"/MediaBox [0 0 20000 20000]", 72, 1},         // 4 x 10^8 pixels
      {"/MediaBox [0 0 100 100]", 1e300, 1e300},      // infinite
      {"/MediaBox [0 0 100 100]", 72, std::nan("")},  // not a number
      {"/MediaBox [0 0 100 100]", 72, -1},            // empty
      {"/MediaBox [0 0 100 100]", 72, 0},             // a scale of 0
      {"/MediaBox [0 0 100 100]", 72, std::numeric_limits<double>::infinity()},
  };
  for (const TCase& c : cases) {
    TPageRender r(PageFile("0 0 10 10 re f", "", {}, c.Box));
    r.Renderer.Resolution = c.Resolution;
    r.Renderer.Scale = c.Scale;
    EXPECT_THROW(r.Renderer.RenderPage(), ERenderError) << c.Box << " " << c.Resolution << " " << c.Scale;
    EXPECT_TRUE(r.Renderer.Bitmap.Empty());
  }
}

// Destinations that make no pixels take the page's right and top edge as their size, held within the
// 32-bit integers for edges beyond them.
TEST(PDFRenderer, OutputSidesWithoutPixelsStayWithinRange) {
  for (const uint8_t destination : {TPDFRenderer::rdEPS, TPDFRenderer::rdText, TPDFRenderer::rdImageList}) {
    for (const auto& [box, width, height] :
         {std::tuple{"[0 0 99.6 49.4]", 101, 50},
          {"[0 0 3000000000 -3000000000]", INT32_MAX, 1},
          {"[-4000000000 -4000000000 -3000000000 -3000000000]", INT32_MIN, INT32_MIN}}) {
      SCOPED_TRACE(std::to_string(destination) + " " + box);
      TPageRender r(PageFile("", "", {}, std::string("/MediaBox ") + box));
      TPDFImageList list;
      r.Renderer.ImageList = &list;
      r.Renderer.Destination = destination;
      r.Renderer.RenderPage();
      EXPECT_EQ(r.Renderer.OutputWidth, width);
      EXPECT_EQ(r.Renderer.OutputHeight, height);
    }
  }
}

TEST(PDFRenderer, PrinterMatrixStaysFiniteForEmptySides) {
  TPDFFontCollection fonts;
  TPDFRenderer renderer(&fonts);
  renderer.Resolution = 300;
  const TPrinterPage paper{2400, 3300, 2550, 3300, 75, 0};
  const TPrinterPage noPrintable{0, 0, 2550, 3300, 0, 0};
  for (uint8_t fit : {0, 1, 2}) {
    for (bool rotate : {false, true}) {
      renderer.FitMode = fit;
      renderer.AutoRotate = rotate;
      for (const TFloatRect& box : {FloatRect(0, 0, 0, 0), FloatRect(0, 792, 0, 0), FloatRect(0, 792, 612, 0)}) {
        for (const TPrinterPage& p : {paper, noPrintable}) {
          const TFloatMatrix m = renderer.PrinterPageMatrix(box, p);
          for (double v : {m.A, m.B, m.C, m.D, m.E, m.F}) EXPECT_TRUE(std::isfinite(v));
          EXPECT_GT(std::fabs(m.A * m.D - m.B * m.C), 0) << int(fit) << rotate;
        }
      }
    }
  }
  // Fitting a letter page onto the printable area of a letter sheet shrinks it a little.
  renderer.FitMode = 1;
  renderer.AutoRotate = false;
  const TFloatMatrix fitted = renderer.PrinterPageMatrix(FloatRect(0, 792, 612, 0), paper);
  EXPECT_NEAR(fitted.A, 300.0 / 72 * (2400.0 * 72 / 300 / 612), 1e-9);
  renderer.Resolution = 0;
  EXPECT_THROW(renderer.PrinterPageMatrix(FloatRect(0, 792, 612, 0), paper), ERenderError);
}

// ---- Tokens --------------------------------------------------------------------------------------------------

TEST(PDFRenderer, TokensFollowTheContentRules) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Tokens;
  } cases[] = {
      {"(a(b)c) Tj", {"(a(b)c)", "Tj"}},
      {"(a\\)b) x", {"(a\\)b)", "x"}},
      {"/A/B 1", {"/A", "/B", "1"}},
      {"<< /A << /B 1 >> >> BDC", {"<< /A << /B 1 >> >>", "BDC"}},
      {"<</A <1F> >>/N", {"<</A <1F> >>", "/N"}},
      {"<414243> Tj", {"<414243>", "Tj"}},
      {"% a comment\n1 0 0 RG", {"1", "0", "0", "RG"}},
      {"0 0 10 10 re% note\nf", {"0", "0", "10", "10", "re", "f"}},
      {"1%a\n/N%b\n(s)%c\n]%d", {"1", "/N", "(s)", "]"}},
      {"[1 2]TJ", {"[", "1", "2", "]", "TJ"}},
      {"12'", {"12'"}},
      {"a\x0b"
       "b",
       {"a\x0b"
        "b"}},
      {"x y", {"x", "y"}},
      {"  q", {"q"}},
      {"(unterminated", {"(unterminated"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> tokens;
    size_t position = 0;
    const std::string text = c.Text;
    for (std::string_view t = TPDFRenderer::NextToken(text, position); !t.empty();
         t = TPDFRenderer::NextToken(text, position))
      tokens.emplace_back(t);
    EXPECT_EQ(tokens, c.Tokens) << c.Text;
  }
}

// ---- Painting ------------------------------------------------------------------------------------------------

TEST(PDFRenderer, FillsARectangleInEachColourSpace) {
  const std::string spaces =
      "/ColorSpace << /RGB [/ICCBased 10 0 R] /CMYK [/ICCBased 11 0 R] /Cal [/CalRGB << /WhitePoint [1 1 1] >>] "
      "/CalG [/CalGray << /WhitePoint [1 1 1] >>] /Sep [/Separation /Red /DeviceCMYK 12 0 R] "
      "/SepRGB [/Separation /Blue /DeviceRGB " +
      Type2("1 1 1", "0 0 1") +
      "] "
      "/N [/DeviceN [/Cyan /Magenta] /DeviceCMYK 13 0 R] /NRGB [/DeviceN [/A /B /C] [/ICCBased 10 0 R] 14 0 R] "
      "/Idx [/Indexed /DeviceRGB 1 <FF0000 00FF00>] /IdxS [/Indexed [/ICCBased 11 0 R] 2 15 0 R] "
      "/IdxShort [/Indexed /DeviceRGB 1000000000 <0000FF>] /IdxNone [/Indexed /DeviceRGB 1] "
      "/Lab [/Lab << /WhitePoint [0.9505 1 1.089] >>] /Lab50 [/Lab << /WhitePoint [0.9642 1 0.8249] >>] "
      "/LabR [/Lab << /WhitePoint [0.9505 1 1.089] /Range [0 10 0 10] >>] >>";
  const TObjects objects = {
      {10, StreamObject("/N 3", "")},
      {11, StreamObject("/N 4", "")},
      {12, Type2("0 0 0 0", "0 1 1 0")},
      // c m -> c m 0 0, and a b c -> c a b
      {13, StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{0 0}")},
      {14, StreamObject("/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1]", "{3 1 roll}")},
      {15, StreamObject("", std::string("\0\0\0\0\0\xFF\xFF\0\xFF\0\xFF\0", 12))}};
  struct TCase {
    const char* Colour;
    TColor Expected;
  } cases[] = {
      {"1 0 0 rg", kRed},
      {"0.5 g", 0x808080},
      {"0 1 1 0 k", kRed},
      {"0 0 0 1 k", kBlack},
      {"/DeviceRGB cs 0 0 1 sc", kBlue},
      {"/DeviceCMYK cs 1 0 1 0 scn", kGreen},
      {"/RGB cs 0 1 0 scn", kGreen},
      {"/CMYK cs 0 1 1 0 sc", kRed},
      {"/Cal cs 0 0 1 sc", kBlue},
      {"/CalG cs 1 0 0.5 sc", 0xBCBCBC},  // one component: luminance 0.5 as an sRGB grey
      {"/Sep cs 1 scn", kRed},
      {"/Sep cs 0.5 scn", 0x8080FF},
      {"/SepRGB cs 1 scn", kBlue},
      // DeviceN: its own components through the tint transform into the alternate space.
      {"/N cs 0 1 scn", 0xFF00FF},
      {"/N cs 1 1 scn", kBlue},
      {"/NRGB cs 1 0 0 scn", kGreen},
      {"/NRGB cs 0 0 1 scn", kRed},
      // Indexed: one index into the palette, rounded; outside 0..hival black.
      {"0 0 1 rg /Idx cs 1 sc", kGreen},
      {"/Idx cs 0 sc", kRed},
      {"/Idx cs 0.4 sc", kRed},
      {"/Idx cs 1.4 sc", kGreen},
      {"/Idx cs 7 sc", kBlack},
      {"/Idx cs -3 sc", kBlack},
      {"/IdxS cs 1 sc", kRed},  // a stream palette over a four-component base
      {"/IdxS cs 2 sc", kGreen},
      {"/IdxShort cs 0 sc", kBlue},
      {"/IdxShort cs 5 sc", kBlack},     // beyond the lookup's bytes: zeros
      {"/IdxNone cs 0.5 sc", 0x808080},  // no lookup: not a usable space (DeviceGray)
      // Lab: L*a*b* relative to the white point, in sRGB.
      {"/Lab cs 50 0 0 sc", 0x777777},
      {"/Lab cs 60 40 -30 sc", 0xC677BD},
      {"/Lab50 cs 50 0 0 sc", 0x777777},
      {"/Lab50 cs 70 -50 60 sc", 0x2CC15B},
      {"/LabR cs 50 -40 30 sc", 0x66767E},  // a* and b* limited to the Range: 50 0 10
      {"1 1 1 rg", 0xFFFFFF},               // white is drawn white
  };
  for (const TCase& c : cases) {
    TBitmap b = Rendered(std::string(c.Colour) + " 10 10 80 80 re f", spaces, objects);
    EXPECT_TRUE(Near(At(b, 50, 50), c.Expected, 1)) << c.Colour << " gave " << std::hex << At(b, 50, 50);
    EXPECT_EQ(At(b, 5, 5), kWhite) << c.Colour;
  }
}

TEST(PDFRenderer, StrokeColoursInEachSpace) {
  struct TCase {
    const char* Colour;
    TColor Expected;
  } cases[] = {{"1 0 0 RG", kRed}, {"0 0 1 0 K", 0x00FFFF}, {"0.5 G", 0x808080}, {"/DeviceRGB CS 0 1 0 SC", kGreen}};
  for (const TCase& c : cases) {
    TBitmap b = Rendered(std::string(c.Colour) + " 20 w 0 50 m 100 50 l S");
    EXPECT_TRUE(Near(At(b, 50, 50), c.Expected, 1)) << c.Colour;
    EXPECT_EQ(At(b, 50, 80), kWhite);
  }
}

TEST(PDFRenderer, ZeroWidthLinesAreOnePixelInTheStrokeColour) {
  TBitmap b = Rendered("1 0 0 rg 0 0 1 RG 0 w 0 50.5 m 100 50.5 l S");
  EXPECT_EQ(At(b, 50, 50), kBlue);
  EXPECT_EQ(At(b, 50, 51), kWhite);
  EXPECT_EQ(At(b, 50, 49), kWhite);
}

TEST(PDFRenderer, EvenOddAndNonzeroRules) {
  // Two squares drawn in the same direction: the inner one is inside twice.
  const std::string path = "10 10 m 90 10 l 90 90 l 10 90 l h 30 30 m 70 30 l 70 70 l 30 70 l h ";
  TBitmap nonzero = Rendered(path + "f");
  TBitmap evenOdd = Rendered(path + "f*");
  EXPECT_EQ(At(nonzero, 50, 50), kBlack);
  EXPECT_EQ(At(evenOdd, 50, 50), kWhite);
  EXPECT_EQ(At(nonzero, 20, 20), kBlack);
  EXPECT_EQ(At(evenOdd, 20, 20), kBlack);
  TBitmap both = Rendered("1 0 0 RG 0 0 1 rg 4 w " + path + "B*");
  EXPECT_EQ(At(both, 50, 50), kWhite);
  EXPECT_EQ(At(both, 20, 20), kBlue);
  EXPECT_EQ(At(both, 10, 50), kRed);
}

TEST(PDFRenderer, ClipsToThePath) {
  TBitmap b = Rendered("20 20 30 30 re W n 0 0 1 rg 0 0 100 100 re f");
  EXPECT_EQ(At(b, 30, 30), kBlue);
  EXPECT_EQ(At(b, 80, 80), kWhite);
  TBitmap evenOdd = Rendered("10 10 80 80 re 30 30 40 40 re W* n 0 0 100 100 re f");
  EXPECT_EQ(At(evenOdd, 20, 20), kBlack);
  EXPECT_EQ(At(evenOdd, 50, 50), kWhite);
}

TEST(PDFRenderer, SaveAndRestoreBringBackColourClipAndMatrix) {
  TBitmap colour = Rendered("q 1 0 0 rg Q 10 10 80 80 re f");
  EXPECT_EQ(At(colour, 50, 50), kBlack);
  TBitmap clip = Rendered("q 0 0 10 10 re W n Q 20 20 60 60 re f");
  EXPECT_EQ(At(clip, 50, 50), kBlack);
  TBitmap matrix = Rendered("q 2 0 0 2 0 0 cm Q 10 10 20 20 re f");
  EXPECT_EQ(At(matrix, 20, 20), kBlack);
  EXPECT_EQ(At(matrix, 45, 45), kWhite);
  // A Q without its q keeps the state.
  TBitmap unbalanced = Rendered("Q Q 0 0 1 rg Q 10 10 80 80 re f");
  EXPECT_EQ(At(unbalanced, 50, 50), kBlue);
}

TEST(PDFRenderer, ConcatenatesTheMatrix) {
  TBitmap b = Rendered("1 0 0 1 50 50 cm 0 0 20 20 re f");
  EXPECT_EQ(At(b, 60, 60), kBlack);
  EXPECT_EQ(At(b, 20, 20), kWhite);
  TBitmap scaled = Rendered("0.5 0 0 0.5 0 0 cm 1 0 0 1 20 20 cm 0 0 40 40 re f");
  EXPECT_EQ(At(scaled, 15, 15), kBlack);
  EXPECT_EQ(At(scaled, 35, 35), kWhite);
}

TEST(PDFRenderer, StrokesDashedLines) {
  struct TCase {
    const char* Dash;
    std::vector<std::pair<int, TColor>> Pixels;  // x along the line at y = 50
  } cases[] = {
      {"[20 20] 0 d", {{10, kBlack}, {30, kWhite}, {50, kBlack}, {70, kWhite}}},
      {"[20] 0 d", {{10, kBlack}, {30, kWhite}, {50, kBlack}}},
      {"[20 20] 20 d", {{10, kWhite}, {30, kBlack}}},
      {"[] 0 d", {{10, kBlack}, {30, kBlack}, {70, kBlack}}},
      {"[0.01 0.01] 0 d", {{10, kBlack}, {30, kBlack}, {71, kBlack}}},  // below a pixel: solid
      // Zero-length dashes stay zero: dots with round caps, nothing with butt caps; zeros alone are solid.
      {"1 J [0 20] 0 d", {{0, kBlack}, {20, kBlack}, {10, kWhite}, {30, kWhite}, {40, kBlack}}},
      {"0 J [0 20] 0 d", {{1, kWhite}, {21, kWhite}, {42, kWhite}}},
      {"[0 0] 0 d", {{10, kBlack}, {11, kBlack}, {31, kBlack}}},
      // Dash lengths are user-space lengths: under a matrix of scale 2 the dashes are 20 pixels long.
      {"2 0 0 2 0 0 cm 5 w [10 10] 0 d 0 25 m 50 25 l S 0.5 0 0 0.5 0 0 cm",
       {{5, kBlack}, {15, kBlack}, {30, kWhite}, {50, kBlack}, {70, kWhite}}},
  };
  for (const TCase& c : cases) {
    const std::string dash = c.Dash;
    TBitmap b = Rendered(dash.find(" S") != std::string::npos ? dash : "10 w " + dash + " 0 50 m 100 50 l S");
    for (auto& [x, colour] : c.Pixels) EXPECT_TRUE(Near(At(b, x, 50), colour, 2)) << c.Dash << " at " << x;
  }
}

TEST(PDFRenderer, DashOperandsFollowTheirCount) {
  struct TCase {
    const char* Content;
    std::vector<double> Array;
  } cases[] = {{"[3] 0 d", {3, 3}},
               {"[2 0] 0 d", {2, 0}},
               {"[0 0] 0 d", {0, 0}},
               {"[] 0 d", {}},
               {"[1 2 3] 0 d", {1, 2, 3, 1, 2, 3}}};
  for (const TCase& c : cases) {
    TPageRender r(PageFile(Observed(c.Content)));
    r.Render();
    EXPECT_EQ(r.Renderer.State.DashArray, c.Array) << c.Content;
  }
}

TEST(PDFRenderer, LongDashArraysAreCappedAndStrokeQuickly) {
  std::string content = "[";
  for (int i = 0; i < 20000; ++i) content += "0.7 ";
  content += "] 0 d ";
  for (int i = 0; i < 200; ++i) content += "q ";
  content += "5 w 0 50 m 100 50 l S";
  TPageRender r(PageFile(content));
  const double start = ThreadCpuSeconds();
  r.Render();
  // Took 0.01 s of CPU under the sanitizers on a busy machine: 417x headroom.
  EXPECT_CPU_WITHIN(start, 5.0);
  EXPECT_LE(r.Renderer.State.DashArray.size(), kMaxDashEntries);
  for (const auto& s : r.Renderer.StateStack) EXPECT_LE(s.DashArray.size(), kMaxDashEntries);
}

TEST(PDFRenderer, ExtendedGraphicsState) {
  const std::string resources =
      "/ExtGState << /Wide << /LW 20 /LC 1 >> /Half << /Type /ExtGState /ca 0.5 /CA 0.5 >> "
      "/Masked << /SMask << /Type /Mask /S /Luminosity /G 9 0 R >> >> /Plain << >> /Wrong << /Type /Font /LW 30 >> "
      "/NoMask << /SMask /None >> "
      "/Font << /Font [7 0 R 24] >> >>";
  TPageRender wide(PageFile(Observed("/Wide gs 0 50 m 100 50 l S"), resources));
  TBitmap& w = wide.Render();
  EXPECT_EQ(At(w, 50, 58), kBlack);
  EXPECT_EQ(At(w, 50, 65), kWhite);
  EXPECT_EQ(wide.Renderer.State.LineCap, 1);
  TBitmap half = Rendered("/Half gs 10 10 80 80 re f", resources);
  EXPECT_TRUE(Near(At(half, 50, 50), 0x808080, 3)) << std::hex << At(half, 50, 50);
  TPageRender masks(PageFile(Observed("/Masked gs"), resources));
  masks.Render();
  EXPECT_NE(masks.Renderer.State.SoftMask, nullptr);
  TPageRender kept(PageFile(Observed("/Masked gs /Plain gs /Wrong gs /Font gs"), resources));
  kept.Render();
  EXPECT_NE(kept.Renderer.State.SoftMask, nullptr);  // a state without SMask leaves it as it is
  EXPECT_EQ(kept.Renderer.State.LineWidth, 1.0);     // a dictionary of another type does nothing
  EXPECT_EQ(kept.Renderer.State.FontName, "7 0 R");
  EXPECT_EQ(kept.Renderer.State.FontSize, 24);
  TPageRender unmasked(PageFile(Observed("/Masked gs /Plain gs /NoMask gs"), resources));
  unmasked.Render();
  EXPECT_EQ(unmasked.Renderer.State.SoftMask, nullptr);  // SMask /None takes it away
}

TEST(PDFRenderer, DrawsInlineImages) {
  // 8 x 8 pixels: red, green above; blue, white below.
  std::string pixels;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool top = y < 4, left = x < 4;
      pixels += top ? (left ? std::string("\xFF\x00\x00", 3) : std::string("\x00\xFF\x00", 3))
                    : (left ? std::string("\x00\x00\xFF", 3) : std::string("\xFF\xFF\xFF", 3));
    }
  const std::string image = "BI /W 8 /H 8 /CS /RGB /BPC 8 ID " + pixels + " EI";
  TBitmap b = Rendered("q 80 0 0 80 10 10 cm " + image + " Q 0 0 1 rg 0 0 5 5 re f");
  EXPECT_TRUE(Near(At(b, 25, 75), kRed, 8)) << std::hex << At(b, 25, 75);
  EXPECT_TRUE(Near(At(b, 75, 75), kGreen, 8));
  EXPECT_TRUE(Near(At(b, 25, 25), kBlue, 8));
  EXPECT_EQ(At(b, 75, 25), kWhite);
  EXPECT_EQ(At(b, 2, 2), kBlue);  // the content goes on after the image
  // A named colour space of the resources.
  TBitmap named = Rendered("q 80 0 0 80 10 10 cm BI /W 1 /H 1 /CS /Cs1 /BPC 8 ID \x01 EI Q",
                           "/ColorSpace << /Cs1 [/Indexed /DeviceRGB 1 <FF0000 0000FF>] >>");
  EXPECT_TRUE(Near(At(named, 50, 50), kBlue, 8)) << std::hex << At(named, 50, 50);
}

TEST(PDFRenderer, SeparationTintsAreCachedPerResourceName) {
  const std::string resources =
      "/ColorSpace << /CS0 [/Separation /Gold /DeviceCMYK 5 0 R] /CS1 [/Separation /Gold /DeviceCMYK 5 0 R] >>";
  TPageRender r(PageFile(Observed("/CS0 cs 0.3 scn /CS0 cs 0.3 scn 0.3 scn 1 scn /CS1 cs 0.3 scn"), resources,
                         {{5, Type2("0 0 0 0", "0 0.2 1 0")}}));
  r.Render();
  ASSERT_EQ(r.Renderer.SeparationColors.size(), 2u);
  TPDFSeparationColor& gold = *r.Renderer.SeparationColors[0];
  EXPECT_EQ(gold.Colorant, "Gold");
  EXPECT_EQ(gold.AlternateSpace, "DeviceCMYK");
  EXPECT_EQ(gold.CacheSize(), 2u);
  EXPECT_EQ(gold.Evaluations(), 2u);
  gold.SetTint(0.5);
  EXPECT_EQ(gold.Text, "0 0.2 1 0 (Gold) findcmykcustomcolor 0.5 setcustomcolor");
  EXPECT_EQ(r.Renderer.State.FillColorSpace, "Separation2");
  // No usable tint transform: black, and the grey PostScript text.
  TPDFSeparationColor none(nullptr, "/X");
  none.SetTint(0.4);
  EXPECT_EQ(none.Color, 0u);
  EXPECT_EQ(none.Text, "0.5 setgray");
}

TEST(PDFRenderer, ColourOperandsFollowTheSpace) {
  struct TCase {
    const char* Content;
    TColor Fill;
    const char* Space;
  } cases[] = {
      {"/Pattern cs /P1 scn", 0, "Pattern"},
      {"/Unknown cs 0.5 sc", 0x808080, "DeviceGray"},  // an unknown resource is DeviceGray
      {"/C4 cs 0 1 1 0 sc", kRed, "DeviceCMYK"},
      {"/C3 cs 1 0 0 scn", kRed, "DeviceRGB"},
      {"0.5 g", 0x808080, "DeviceGray"},
  };
  for (const TCase& c : cases) {
    TPageRender r(PageFile(Observed(c.Content), "/ColorSpace << /C4 [/ICCBased 6 0 R] /C3 [/ICCBased 7 0 R] >>",
                           {{6, StreamObject("/N 4", "")}, {7, StreamObject("/Alternate /DeviceRGB", "")}}));
    r.Render();
    EXPECT_EQ(r.Renderer.State.FillColor, c.Fill) << c.Content;
    EXPECT_EQ(r.Renderer.State.FillColorSpace, c.Space) << c.Content;
  }
}

TEST(PDFRenderer, DrawsFormXObjectsAndAnnotations) {
  const TObjects objects = {
      {5, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 40 40]",
                       "0 0 1 rg 0 0 10 10 re f")},
      {6, "<< /Type /Annot /Subtype /Square /Rect [70 70 90 90] /AP << /N 7 0 R >> >>"},
      {7, StreamObject("/BBox [0 0 20 20]", "1 0 0 rg 0 0 20 20 re f")},
      {8, "<< /Type /Annot /Subtype /Square /F 2 /Rect [0 70 20 90] /AP << /N 7 0 R >> >>"},
  };
  TPageRender r(
      OnePageDocument("/MediaBox [0 0 100 100] /Resources << /XObject << /Fm 5 0 R >> >> "
                      "/Contents 4 0 R /Annots [6 0 R 8 0 R]",
                      "", [&] {
                        TObjects all = objects;
                        all.push_back({4, StreamObject("", "/Fm Do 5 5 10 10 re f")});
                        return all;
                      }()));
  TBitmap& b = r.Render();
  EXPECT_EQ(At(b, 45, 45), kBlue);
  EXPECT_EQ(At(b, 10, 10), kBlack);  // the form's colour and matrix end with it
  EXPECT_EQ(At(b, 80, 80), kRed);
  EXPECT_EQ(At(b, 10, 80), kWhite);  // hidden
  EXPECT_TRUE(r.Renderer.AnnotationVisible(0));
  r.Renderer.Destination = TPDFRenderer::rdPrinter;
  EXPECT_FALSE(r.Renderer.AnnotationVisible(0));
  EXPECT_TRUE(r.Renderer.AnnotationVisible(4));
}

TEST(PDFRenderer, AppearancesAreFittedToTheirRect) {
  // The appearance: red on its left half, blue on its right half.
  const std::string halves = "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 0 10 10 re f";
  struct TCase {
    const char* Name;
    const char* Rect;
    const char* Form;  // BBox and Matrix entries
    std::vector<std::tuple<int, int, TColor>> Pixels;
  } cases[] = {
      {"the BBox stretched onto the Rect",
       "[10 10 90 50]",
       "/BBox [0 0 20 10]",
       {{30, 30, kRed}, {70, 30, kBlue}, {50, 60, kWhite}, {5, 30, kWhite}}},
      {"a BBox away from the origin", "[10 10 50 30]", "/BBox [100 100 120 110]", {{20, 20, kWhite}, {45, 20, kWhite}}},
      {"the Matrix turns the box before the fit",
       "[10 10 30 50]",
       "/BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]",
       {{20, 20, kRed}, {20, 40, kBlue}, {40, 20, kWhite}}},
      {"a reversed Rect", "[90 50 10 10]", "/BBox [0 0 20 10]", {{30, 30, kRed}, {70, 30, kBlue}}},
  };
  for (const TCase& c : cases) {
    TPageRender r(
        PageFile("", "",
                 {{6, std::string("<< /Type /Annot /Subtype /Square /Rect ") + c.Rect + " /AP << /N 7 0 R >> >>"},
                  {7, StreamObject(c.Form, halves)}},
                 "/MediaBox [0 0 100 100] /Annots [6 0 R]"));
    TBitmap& b = r.Render();
    for (auto& [x, y, colour] : c.Pixels) EXPECT_EQ(At(b, x, y), colour) << c.Name << " at " << x << "," << y;
  }
}

// In EPS each appearance is written between q and Q, which put back what it set: the next appearance
// starts from the page's state, so its fill colour and a gs width equal to the first's are written.
TEST(PDFRenderer, EPSAppearancesStartFromThePageState) {
  const TObjects objects = {
      {6, "<< /Type /Annot /Subtype /Square /Rect [10 10 30 30] /AP << /N 7 0 R >> >>"},
      {7, StreamObject("/BBox [0 0 20 20]", "5 w 1 0 0 rg 0 0 20 20 re f")},
      {8, "<< /Type /Annot /Subtype /Square /Rect [50 10 70 30] /AP << /N 9 0 R >> >>"},
      {9, StreamObject("/BBox [0 0 20 20] /Resources << /ExtGState << /G0 << /LW 5 >> >> >>", "/G0 gs 0 0 20 20 re B")},
  };
  TPageRender r(PageFile("", "", objects, "/MediaBox [0 0 100 100] /Annots [6 0 R 8 0 R]"));
  r.Renderer.Destination = TPDFRenderer::rdEPS;
  r.Renderer.RenderPage();
  const std::string& eps = r.Renderer.EPSCanvas.Text();
  const size_t second = eps.find("\r\n[ 1 0 0 1 50 10 ] cm\r\n");
  ASSERT_NE(second, std::string::npos) << eps;
  const std::string tail = eps.substr(second);
  EXPECT_NE(tail.find("\r\n5 w\r\n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("\r\n0 setgray\r\n"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("setrgbcolor"), std::string::npos) << tail;
}

// On a bitmap too: the first appearance's fill colour and clip end with it, so the second fills its whole
// rectangle in the default black.
TEST(PDFRenderer, AppearancesStartFromThePageState) {
  const TObjects objects = {
      {6, "<< /Type /Annot /Subtype /Square /Rect [10 10 30 30] /AP << /N 7 0 R >> >>"},
      {7, StreamObject("/BBox [0 0 20 20]", "0 0 5 5 re W n 1 0 0 rg 0 0 20 20 re f")},
      {8, "<< /Type /Annot /Subtype /Square /Rect [50 10 70 30] /AP << /N 9 0 R >> >>"},
      {9, StreamObject("/BBox [0 0 20 20]", "0 0 20 20 re f")},
  };
  TPageRender r(PageFile("", "", objects, "/MediaBox [0 0 100 100] /Annots [6 0 R 8 0 R]"));
  const TBitmap& b = r.Render();
  EXPECT_EQ(b.GetPixelColor(12, 88), 0x0000FFu);  // inside the first appearance's clip: red
  EXPECT_EQ(b.GetPixelColor(25, 75), 0xFFFFFFu);  // outside it
  EXPECT_EQ(b.GetPixelColor(60, 80), 0x000000u);  // the second appearance: black, not clipped away
}

// ---- Faults ----------------------------------------------------------------------------------------------------

TEST(PDFRenderer, FormsThatDrawThemselvesAreDrawnOnce) {
  struct TCase {
    const char* Name;
    TObjects Objects;
  } cases[] = {
      {"itself",
       {{5, StreamObject("/Subtype /Form /Resources << /XObject << /A 5 0 R >> >>", "0 0 1 rg 0 0 10 10 re f /A Do")}}},
      {"cycle",
       {{5, StreamObject("/Subtype /Form /Resources << /XObject << /B 6 0 R >> >>", "0 0 1 rg 0 0 10 10 re f /B Do")},
        {6,
         StreamObject("/Subtype /Form /Resources << /XObject << /A 5 0 R >> >>", "1 0 0 rg 20 0 10 10 re f /A Do")}}},
      {"through parent resources",
       {{5, StreamObject("/Type /XObject /Subtype /Form", "0 0 1 rg 0 0 10 10 re f /A Do")}}},
  };
  for (const TCase& c : cases) {
    TPageRender r(PageFile("/A Do", "/XObject << /A 5 0 R >>", c.Objects));
    const double start = ThreadCpuSeconds();
    TBitmap& b = r.Render();
    // Took 0.01 s of CPU under the sanitizers on a busy machine: 200x headroom.
    EXPECT_CPU_WITHIN(start, 2.0) << c.Name;
    EXPECT_EQ(At(b, 5, 5), kBlue) << c.Name;
    EXPECT_EQ(r.Renderer.Depth, 0);
  }
}

TEST(PDFRenderer, FormNestingIsBounded) {
  for (int levels : {10, 60}) {
    TObjects objects;
    for (int i = 0; i < levels; ++i) {
      const int number = 10 + i;
      const std::string next = i + 1 < levels ? "/N Do" : "0 0 1 rg 0 0 10 10 re f";
      objects.push_back({number, StreamObject("/Subtype /Form /Resources << /XObject << /N " +
                                                  std::to_string(number + 1) + " 0 R >> >>",
                                              next)});
    }
    TPageRender r(PageFile("/N Do", "/XObject << /N 10 0 R >>", objects));
    TBitmap& b = r.Render();
    EXPECT_EQ(At(b, 5, 5), levels < TPDFRenderer::kMaxContentDepth ? kBlue : kWhite) << levels;
  }
}

TEST(PDFRenderer, FormsDrawingOthersManyTimesOverAreBounded) {
  // Each of 22 forms draws the next one twice: 4 million drawings of the last one unless bounded. The
  // work is counted: the content objects interpreted stop at the bound (a smaller one than a page's
  // default, so that the test stays short), and the page's own content goes on after them.
  TObjects objects;
  const int levels = 22;
  for (int i = 0; i < levels; ++i) {
    const int number = 10 + i;
    const std::string body = i + 1 < levels ? "/N Do /N Do" : "0 0 1 rg 0 0 10 10 re f";
    objects.push_back({number, StreamObject("/Subtype /Form /Resources << /XObject << /N " +
                                                std::to_string(number + 1) + " 0 R >> >>",
                                            body)});
  }
  TPageRender r(PageFile("/N Do 1 0 0 rg 50 50 10 10 re f", "/XObject << /N 10 0 R >>", objects));
  const uint64_t bound = 4096;
  r.Renderer.MaxContentCalls = bound;
  TBitmap& b = r.Render();
  // Each content object past the bound is refused where it is asked for: at most one refusal a level.
  EXPECT_GT(r.Renderer.ContentCalls(), bound);
  EXPECT_LE(r.Renderer.ContentCalls(), bound + 2 * levels);
  EXPECT_EQ(At(b, 5, 5), kBlue);
  EXPECT_EQ(At(b, 55, 55), kRed);  // the page's own content goes on
}

TEST(PDFRenderer, MatricesWithMissingOperandsAreSkipped) {
  struct TCase {
    const char* Content;
    TColor Centre;
  } cases[] = {
      {"1 0 0 1 cm 10 10 80 80 re f", kBlack},  // four operands: no matrix of zeros
      {"cm 10 10 80 80 re f", kBlack},
      {"1 0 0 1 x 0 cm 10 10 80 80 re f", kBlack},
      {"0 0 0 0 0 0 cm 10 10 80 80 re f", kWhite},  // singular: nothing is painted
      {"0 0 0 0 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI 10 10 80 80 re f", kWhite},
  };
  for (const TCase& c : cases) {
    TBitmap b = Rendered(c.Content);
    EXPECT_EQ(At(b, 50, 50), c.Centre) << c.Content;
  }
}

TEST(PDFRenderer, ProgressCountsPastTwoGigabytesOfPercent) {
  // 22 MB of content: position x 100 no longer fits 32 bits.
  std::string content = "0 0 1 rg 0 0 10 10 re f %";
  content.append(22u << 20, 'x');
  content += "\n0 0 m";
  TPageRender r(PageFile(content));
  std::vector<int32_t> reported;
  r.Renderer.OnProgress = [&](int32_t percent) { reported.push_back(percent); };
  TBitmap& b = r.Render();
  ASSERT_FALSE(reported.empty());
  for (size_t i = 0; i < reported.size(); ++i) {
    EXPECT_GE(reported[i], 0);
    EXPECT_LE(reported[i], 100);
    if (i > 0) {
      EXPECT_GT(reported[i], reported[i - 1]);
    }
  }
  EXPECT_GE(reported.back(), 99);
  EXPECT_EQ(At(b, 5, 5), kBlue);
}

TEST(PDFRenderer, DeepSaveStacksAndManyOperandsStayBounded) {
  std::string content;
  for (int i = 0; i < 10000; ++i) content += "q ";
  for (int i = 0; i < 200000; ++i) content += "1 ";
  for (int i = 0; i < 10000; ++i) content += "Q ";
  content += "0 0 1 rg 10 10 80 80 re f";
  TPageRender r(PageFile(content));
  TBitmap& b = r.Render();
  EXPECT_EQ(At(b, 50, 50), kBlue);
  EXPECT_TRUE(r.Renderer.StateStack.empty());
}

TEST(PDFRenderer, LongContentIsReadOnce) {
  // 100000 small fills through q, cm and Q, and a form drawn 2000 times: the work is linear in the content.
  std::string content;
  for (int i = 0; i < 100000; ++i) content += "q 1 0 0 1 " + std::to_string(i % 90) + " 5 cm 0 0 1 1 re f Q\n";
  for (int i = 0; i < 2000; ++i) content += "/Fm Do\n";
  std::string form;
  for (int i = 0; i < 2000; ++i) form += "% a form whose content is long but draws little\n";
  form += "0 0 1 rg 0 50 10 10 re f";
  TPageRender r(PageFile(content, "/XObject << /Fm 5 0 R >>",
                         {{5, StreamObject("/Subtype /Form /Filter /ASCIIHexDecode", ToHex(form) + ">")}}));
  const double start = ThreadCpuSeconds();
  TBitmap& b = r.Render();
  const double seconds = ThreadCpuSeconds() - start;
  // Took 5.11 s of CPU under the sanitizers on a busy machine: 12x headroom.
  EXPECT_CPU_TAKEN_WITHIN(seconds, 60.0);
  EXPECT_EQ(At(b, 5, 55), kBlue);
  EXPECT_EQ(At(b, 50, 5), kBlack);
}

TEST(PDFRenderer, ContentArraysAreJoined) {
  TPageRender r(OnePageDocument("/MediaBox [0 0 100 100] /Contents [4 0 R 5 0 R 6 0 R] /Resources << >>", "",
                                {{4, StreamObject("", "0 0 1 rg")},
                                 {5, StreamObject("/Filter /ASCIIHexDecode", ToHex("10 10 80 80 re") + ">")},
                                 {6, StreamObject("", "f")}}));
  int calls = 0;
  r.Renderer.OnContentStream = [&](TPDFStream*, TPDFIndRef*) { ++calls; };
  TBitmap& b = r.Render();
  // The page tree may add a layer of its own to the array; every stream item gets one call.
  auto* contents = PDFCast<TPDFArray>(PDFCast<TPDFDictionary>(r.Renderer.Page)->GetValue("Contents", false));
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(calls, contents->Count());
  EXPECT_EQ(At(b, 50, 50), kBlue);                // the streams are joined with blanks
  EXPECT_EQ(r.Renderer.State.FillColor, kBlack);  // the joined content is bracketed by q and Q
}

// ---- Other renderers ----------------------------------------------------------------------------------------------

namespace {

std::string DrawingPage() {
  return "1 0 0 rg 10 10 60 40 re f "
         "0 0 1 RG 4 w 20 120 m 180 120 l S "
         "0 0.6 0 rg 100 100 m 160 100 l 130 160 l h f "
         "q 0 0 0.5 rg 1 0 0 1 120 20 cm 0 0 m 0 30 30 30 30 0 c 30 -30 0 -30 0 0 c f Q "
         "0.2 g 10 150 m 60 190 l 110 150 l 10 175 l 110 175 l h f* "
         "q 140 150 40 40 re W n 1 1 0 rg 120 130 80 80 re f Q "
         "0.5 0 0.5 RG 6 w [12 6] 0 d 20 80 m 180 80 l S "
         "0 0 0 1 k 150 40 20 20 re f";
}

void ExpectMatchesPdftoppm(const std::string& file, const TBitmap& ours) {
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  std::optional<TBitmap> theirs = PdftoppmPage(path, 1, 72);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_LE(NormalisedRMSE(ours, *theirs, 4), 0.04);
}

}  // namespace

TEST(PDFRenderer, PagesMatchPdftoppm) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  const std::string pages[] = {
      PageFile(DrawingPage(), "", {}, "/MediaBox [0 0 200 200]"),
      PageFile(DrawingPage(), "", {}, "/MediaBox [0 0 200 200] /Rotate 90"),
      PageFile("q 0.7071 0.7071 -0.7071 0.7071 100 0 cm " + DrawingPage() + " Q", "", {}, "/MediaBox [0 0 180 190]"),
  };
  for (const std::string& file : pages) {
    TPageRender r(file);
    ExpectMatchesPdftoppm(file, r.Render());
  }
  // Colour spaces, transparency, images and forms. Colours converted from CMYK are left out (the
  // renderer's conversion is the plain one, poppler's is not), and the images have more pixels than
  // they cover, as smoothing and the edges of few large image pixels are drawn differently.
  std::string pixels;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) pixels += {char(x * 2), char(y * 2), char(255 - x)};
  std::string gray;
  for (int i = 0; i < 80 * 80; ++i) gray += char(i / 80 * 3);
  const std::string content =
      "/Sep cs 1 scn 10 10 50 50 re f /Sep cs 0.4 scn 70 10 50 50 re f /N cs 0.9 0.9 0 scn 130 10 50 50 re f "
      "/Half gs 0 0 1 rg 30 30 60 60 re f /Opaque gs "
      "q 60 0 0 60 20 120 cm /Im Do Q q 40 0 0 40 100 130 cm BI /W 16 /H 16 /CS /G /BPC 8 ID " +
      gray +
      " EI Q "
      "q 1 0 0 1 150 150 cm /Fm Do Q";
  const std::string rich = PageFile(
      content,
      "/ColorSpace << /Sep [/Separation /Gold /DeviceRGB " + Type2("1 1 1", "1 0.8 0") +
          "] /N [/DeviceN [/Red /Green /Blue] /DeviceRGB 6 0 R] >> "
          "/ExtGState << /Half << /ca 0.5 >> /Opaque << /ca 1 >> >> /XObject << /Im 5 0 R /Fm 7 0 R >>",
      {{5, StreamObject("/Subtype /Image /Width 120 /Height 120 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixels)},
       {6, StreamObject("/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1]", "{}")},
       {7, StreamObject("/Subtype /Form /BBox [0 0 40 40]",
                        "1 0 0 RG 3 w 0 0 m 40 40 l S 0.2 0.8 0.2 rg 20 0 20 20 re f")}},
      "/MediaBox [0 0 200 200]");
  TPageRender r(rich);
  ExpectMatchesPdftoppm(rich, r.Render());
}

TEST(PDFRenderer, PageBoxesOfFractionalSidesLieOnTheOutputCorner) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  // A page box whose origin and sides are no whole number of pixels, in each orientation: the corner the
  // rotation brings to the top left lies on the output's corner, as both readers place it, and only the
  // last row and column are partly page. Squares in the box's corners, a bar and a line show a shift of
  // a fraction of a pixel; compared pixel for pixel, without shrinking.
  const std::string content =
      "0 0 0 rg 0.5 40.5 10 10 re f 90.75 0.25 10 10 re f 30.3 20.6 20.2 7.7 re f 0 0 1 RG 1.5 w 10 5 m 90 45 l S";
  for (int rotation : {0, 90, 180, 270}) {
    const std::string file =
        PageFile(content, "", {}, "/MediaBox [0.5 0.25 100.75 50.5] /Rotate " + std::to_string(rotation));
    TTempDir dir;
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, file);
    const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72), mupdf = MutoolPage(path, 1, 72);
    ASSERT_TRUE(poppler && mupdf) << rotation;
    TPageRender r(file);
    const TBitmap& ours = r.Render();
    // The readers differ by about 0.035 here (poppler draws the line snapped to whole pixels); a shift
    // of half a pixel costs 0.09 or more.
    for (const TBitmap* theirs : {&*poppler, &*mupdf}) {
      EXPECT_EQ(ours.Width(), theirs->Width()) << rotation;
      EXPECT_EQ(ours.Height(), theirs->Height()) << rotation;
      EXPECT_LE(NormalisedRMSE(ours, *theirs, 1), 0.05) << rotation;
    }
  }
}

TEST(PDFRenderer, ColourSpacesAndAppearancesMatchPdftoppm) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  // Rows of CalGray, Lab, DeviceN and Indexed fills, and two annotations whose appearances are fitted
  // to their Rect, one through a turning Matrix. No CMYK: poppler converts it its own way.
  std::string content;
  const char* fills[] = {"/CG cs 0.2 sc",        "/CG cs 0.5 sc",        "/CG cs 0.9 sc",       "/L65 cs 50 0 0 sc",
                         "/L65 cs 60 40 -30 sc", "/L50 cs 70 -50 60 sc", "/L50 cs 30 20 40 sc", "/L65 cs 90 -10 -20 sc",
                         "/N cs 0.2 0.9 scn",    "/N cs 1 0 scn",        "/N cs 0.5 0.5 scn",   "/N cs 0 0.3 scn",
                         "/I cs 0 sc",           "/I cs 1 sc",           "/I cs 2 sc",          "/I cs 9 sc",
                         "/IS cs 0 sc",          "/IS cs 1 sc",          "/IL cs 0 sc",         "/IL cs 1 sc"};
  int i = 0;
  for (const char* fill : fills) {
    content += std::string(fill) + " " + std::to_string(10 + (i % 5) * 36) + " " + std::to_string(150 - (i / 5) * 30) +
               " 30 24 re f ";
    ++i;
  }
  const std::string file = PageFile(
      content,
      "/ColorSpace << /CG [/CalGray << /WhitePoint [0.9642 1 0.8249] /Gamma 2.2 >>] "
      "/L65 [/Lab << /WhitePoint [0.9505 1 1.089] >>] /L50 [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 "
      "-128 127] >>] /N [/DeviceN [/A /B] /DeviceRGB 5 0 R] /I [/Indexed /DeviceRGB 2 <FF8000 2040C0 10E0E0>] "
      "/IS [/Indexed /DeviceGray 1 6 0 R] /IL [/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] >>] 1 <80FF00 C04080>] "
      ">>",
      {{5, StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{exch 0.5}")},
       {6, StreamObject("", std::string("\x40\xC0", 2))},
       {8, "<< /Type /Annot /Subtype /Square /Rect [10 10 90 30] /AP << /N 9 0 R >> >>"},
       {9, StreamObject("/BBox [0 0 20 10]", "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 0 10 10 re f")},
       {10, "<< /Type /Annot /Subtype /Square /Rect [110 5 150 35] /AP << /N 11 0 R >> >>"},
       {11, StreamObject("/BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]",
                         "0 0.6 0 rg 0 0 10 10 re f 0.6 0 0.6 rg 10 0 10 10 re f")}},
      "/MediaBox [0 0 200 200] /Annots [8 0 R 10 0 R]");
  TPageRender r(file);
  ExpectMatchesPdftoppm(file, r.Render());
}

TEST(PDFRenderer, EncryptedPageRendersAsThePlainOne) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const auto [a, b] = RenderPlainAndEncrypted(
      OnePageDocument("/MediaBox [0 0 200 200] /Resources << /XObject << /Fm 5 0 R >> >> /Contents [4 0 R 6 0 R]", "",
                      {{4, StreamObject("", DrawingPage())},
                       {5, StreamObject("/Subtype /Form /BBox [0 0 50 50]", "1 0 1 rg 0 0 30 30 re f")},
                       {6, StreamObject("", "/Fm Do")}}));
  ASSERT_EQ(a.Width(), b.Width());
  EXPECT_TRUE(a.Pixels() == b.Pixels());
  EXPECT_EQ(At(b, 10, 10), 0xFF00FF);
}
