// Pages of directly accessed files rendered to the bytes of image files and their images listed: each
// output kind, the drawing as pdftoppm draws it, an encrypted copy that renders and lists as the plain
// file, the list's properties and its owner, the image data as pdfimages decodes it, and the failures
// (kinds not built, sizes out of bounds, damaged files).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfBitmap.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string Render(TSmartPDFDocument& d, int32_t kind, double dpi = 72) {
  return d.RenderPageToString(d.FindPage(1), kind, dpi, 90, TGDIPlusSettings());
}

TBitmap Bmp(const std::string& bytes) {
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.LoadFromBMP(bytes));
  return bitmap;
}

// The first page as the loaded document draws it at 72 dpi (empty when it is not drawn).
TBitmap DocumentPage(TPDFDocument& document) {
  TMemoryStream stream;
  const bool drawn = TPDFPageRendering(document).RenderPageToStream(72, 1, TPDFPageRendering::okBMP, 0,
                                                                    TGDIPlusSettings(), stream, 1, 0);
  EXPECT_TRUE(drawn);
  return drawn ? Bmp(stream.Data()) : TBitmap();
}

// A binary PPM (P6) as pdfimages writes it, as a 24-bit bitmap; empty when it cannot be read.
TBitmap ReadPPM(const std::string& bytes) {
  TBitmap out;
  int width = 0, height = 0, maxValue = 0, consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3 || maxValue != 255)
    return out;
  const size_t start = static_cast<size_t>(consumed) + 1;
  if (width <= 0 || height <= 0 || bytes.size() < start + static_cast<size_t>(width) * height * 3) return out;
  out.SetPixelFormat(24);
  out.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto* p =
          reinterpret_cast<const unsigned char*>(bytes.data() + start + (static_cast<size_t>(y) * width + x) * 3);
      out.SetPixelColor(x, y, static_cast<TColor>(p[0] | (p[1] << 8) | (p[2] << 16)));
    }
  return out;
}

int32_t LargestDifference(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 256;
  int32_t largest = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TColor p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
      for (int32_t shift : {0, 8, 16})
        largest = std::max(
            largest, std::abs(static_cast<int32_t>((p >> shift) & 0xFF) - static_cast<int32_t>((q >> shift) & 0xFF)));
    }
  return largest;
}

}  // namespace

// Glyphs drawn in one operation come from objects that operation read and freed: the next drawing of the
// same fonts (a Type 3 font's glyph procedures, an embedded program) must not reach back into them.
TEST(SmartPDFRender, FontsOfOneDrawingDoNotOutliveIt) {
  const std::string content = "0 g BT /T3 40 Tf 10 10 Td (AB) Tj ET BT /F1 30 Tf 10 100 Td (Hi) Tj ET";
  TOpened o(OnePageDocument(
      "/MediaBox [0 0 200 200] /Resources << /Font << /T3 5 0 R /F1 8 0 R >> >> /Contents 4 0 R", "",
      {{4, StreamObject("", content)},
       {5,
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /sq 6 0 R /bar 7 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq /bar] >> "
        "/FirstChar 65 /LastChar 66 /Widths [1000 1000] /Resources << >> >>"},
       {6, StreamObject("", "1000 0 0 0 1000 1000 d1 0 0 m 900 0 l 900 900 l 0 900 l h f")},
       {7, StreamObject("", "1000 0 0 0 1000 1000 d1 0 0 m 200 0 l 200 900 l 0 900 l h f")},
       {8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}}));
  TSmartPDFDocument& d = *o.Document;
  TPDFIndRef* page = d.FindPage(1);
  const std::string first = d.RenderPageToString(page, 0, 72, 90, TGDIPlusSettings());
  const TBitmap drawn = Bmp(first);
  EXPECT_EQ(drawn.GetPixelColor(25, 200 - 25), 0u);  // inside the first square glyph
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.RenderPageToString(page, 0, 72, 90, TGDIPlusSettings()), first) << i;
    d.GetPageImageList(page);
  }
}

TEST(SmartPDFRender, EachOutputKind) {
  TOpened o(ImagePage());
  TSmartPDFDocument& d = *o.Document;
  const struct {
    int32_t kind;
    const char* starts;  // nullptr: an empty answer
    size_t length;
  } kinds[] = {
      {0, "BM", 2},
      {1, "\xFF\xD8\xFF", 3},
      {5, "\x89PNG\r\n\x1A\n", 8},
      {6, "GIF87a", 6},
      {7, nullptr, 0},
      {-1, nullptr, 0},
      {4, "%!PS-Adobe-3.0 EPSF-3.0\r\n", 25},
  };
  for (const auto& k : kinds) {
    const std::string bytes = Render(d, k.kind);
    if (!k.starts) {
      EXPECT_EQ(bytes, "") << k.kind;
    } else {
      ASSERT_GE(bytes.size(), k.length) << k.kind;
      EXPECT_EQ(bytes.compare(0, k.length, k.starts, k.length), 0) << k.kind;
    }
    EXPECT_EQ(d.RenderStructure, nullptr) << k.kind;
  }
  const TBitmap page = Bmp(Render(d, 0, 144));
  EXPECT_EQ(page.Width(), 400);
  EXPECT_EQ(page.Height(), 400);
  // The metafiles read back as the picture of the page.
  for (const auto& [kind, metafileKind] :
       {std::pair{2, TMetafileKind::Placeable}, std::pair{3, TMetafileKind::Enhanced}}) {
    TMetafile metafile;
    ASSERT_TRUE(metafile.LoadFromBytes(Render(d, kind))) << kind;
    EXPECT_EQ(metafile.Kind(), metafileKind) << kind;
    EXPECT_EQ(d.RenderStructure, nullptr) << kind;
  }
  // EPS text ends whole.
  EXPECT_TRUE(Render(d, 4).ends_with("\r\n%%EOF\r\n"));
  EXPECT_EQ(d.RenderStructure, nullptr);
  // Rendering reads nothing into the document's own structure.
  TPDFIndRef* first = d.FindPage(1);
  const std::string before = d.RenderPageToString(first, 0, 72, 90, TGDIPlusSettings());
  const int32_t kept = d.Structure->Count();
  EXPECT_EQ(d.RenderPageToString(first, 0, 72, 90, TGDIPlusSettings()), before);
  d.GetPageImageList(first);
  EXPECT_EQ(d.Structure->Count(), kept);
}

TEST(SmartPDFRender, SizesOutOfBoundsAndPagesThatAreNone) {
  const struct {
    const char* name;
    const char* box;
    double dpi;
  } cases[] = {
      {"huge page", "[0 0 1000000 1000000]", 72},
      {"huge resolution", "[0 0 100 100]", 1e9},
      {"resolution not a number", "[0 0 100 100]", std::nan("")},
      {"resolution 0", "[0 0 100 100]", 0},
      {"negative resolution", "[0 0 100 100]", -72},
  };
  for (const auto& c : cases) {
    TOpened o(OnePageDocument(std::string("/MediaBox ") + c.box));
    EXPECT_THROW(Render(*o.Document, 0, c.dpi), ERenderError) << c.name;
    EXPECT_EQ(o.Document->RenderStructure, nullptr) << c.name;
  }
  TOpened o(ImagePage());
  // A stream and a number without an object give no page dictionary.
  for (int32_t n : {4, 999}) {
    TPDFIndRef* none = o.Document->Structure->NewIndRef(n, 0);
    EXPECT_THROW(o.Document->RenderPageToString(none, 0, 72, 90, TGDIPlusSettings()), ERenderError) << n;
    EXPECT_THROW(o.Document->GetPageImageList(none), ERenderError) << n;
  }
  EXPECT_THROW(o.Document->RenderPageToString(nullptr, 0, 72, 90, TGDIPlusSettings()), ERenderError);
}

// The page as pdftoppm draws it; the same from a copy that qpdf encrypted with AES-256, whose image list
// is the plain file's too.
TEST(SmartPDFRender, MatchesPdftoppmPlainAndEncrypted) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdftoppm or qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
  WriteFileBytes(plain, ImagePage(true));
  ASSERT_TRUE(QpdfEncrypt(plain, "u o 256", encrypted));
  const std::optional<TBitmap> theirs = PdftoppmPage(plain, 1, 72);
  ASSERT_TRUE(theirs.has_value());
  TOpened p{std::filesystem::path(plain)};
  TOpened e(std::filesystem::path(encrypted), "u");
  ASSERT_TRUE(e.Document);
  const TBitmap ours = Bmp(Render(*p.Document, 0));
  EXPECT_LE(NormalisedRMSE(ours, *theirs, 4), 0.04);
  const TBitmap fromEncrypted = Bmp(Render(*e.Document, 0));
  EXPECT_LE(NormalisedRMSE(fromEncrypted, *theirs, 4), 0.04);
  EXPECT_TRUE(fromEncrypted.Pixels() == ours.Pixels());

  TSmartPDFDocument& pd = *p.Document;
  TSmartPDFDocument& ed = *e.Document;
  TPDFImageList* a = pd.GetPageImageList(pd.FindPage(1));
  TPDFImageList* b = ed.GetPageImageList(ed.FindPage(1));
  ASSERT_EQ(pd.GetImageListCount(a), 5);
  ASSERT_EQ(ed.GetImageListCount(b), 5);
  for (int32_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(pd.GetImageData(a, i), ed.GetImageData(b, i)) << i;
    EXPECT_EQ(pd.GetImageDblProperty(a, i, 501), ed.GetImageDblProperty(b, i, 501)) << i;
  }
  EXPECT_EQ(ed.RenderStructure, nullptr);
}

TEST(SmartPDFRender, ImageListProperties) {
  TOpened o(ImagePage(true));
  TSmartPDFDocument& d = *o.Document;
  TPDFImageList* list = d.GetPageImageList(d.FindPage(1));
  const std::vector<TPlacedImage> expected = ImagePagePlacements(true);
  ASSERT_EQ(d.GetImageListCount(list), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(d.RenderStructure, nullptr);
  // Codes 501 to 508: upper left, upper right, lower right, lower left (x then y).
  const int32_t cornerOfCode[4] = {0, 1, 3, 2};
  for (size_t i = 0; i < expected.size(); ++i) {
    const int32_t n = static_cast<int32_t>(i) + 1;
    const TPlacedImage& e = expected[i];
    EXPECT_EQ(d.GetImageIntProperty(list, n, 400), 2) << e.Name;
    EXPECT_EQ(d.GetImageIntProperty(list, n, 401), e.Width) << e.Name;
    EXPECT_EQ(d.GetImageIntProperty(list, n, 402), e.Height) << e.Name;
    for (int32_t code = 501; code <= 508; ++code) {
      const int32_t corner = cornerOfCode[(code - 501) / 2];
      const double value = e.Corners[2 * corner + (code - 501) % 2];
      EXPECT_NEAR(d.GetImageDblProperty(list, n, code), value, 1e-9) << e.Name << " " << code;
    }
    for (int32_t code : {0, 399, 403, 500, 501, 509}) {
      EXPECT_EQ(d.GetImageIntProperty(list, n, code), 0) << code;
    }
    for (int32_t code : {0, 400, 500, 509}) {
      EXPECT_EQ(d.GetImageDblProperty(list, n, code), 0.0) << code;
    }
  }
  // Indexes out of range.
  for (int32_t i : {0, -1, 6, 1000}) {
    EXPECT_EQ(d.GetImageIntProperty(list, i, 401), 0) << i;
    EXPECT_EQ(d.GetImageDblProperty(list, i, 501), 0.0) << i;
    EXPECT_EQ(d.GetImageData(list, i), "") << i;
  }
  // A list is asked only of the document that made it; every list stays until the document goes.
  TOpened other(ImagePage());
  TPDFImageList* foreign = other.Document->GetPageImageList(other.Document->FindPage(1));
  EXPECT_EQ(d.GetImageListCount(foreign), 0);
  EXPECT_EQ(d.GetImageData(foreign, 1), "");
  EXPECT_EQ(d.GetImageIntProperty(foreign, 1, 401), 0);
  EXPECT_EQ(d.GetImageDblProperty(foreign, 1, 501), 0.0);
  EXPECT_EQ(d.GetImageListCount(nullptr), 0);
  TPDFImageList* second = d.GetPageImageList(d.FindPage(1));
  EXPECT_NE(second, list);
  EXPECT_EQ(d.GetImageListCount(list), d.GetImageListCount(second));
  // The kind answers without bit 7.
  d.ImageLists.push_back(std::make_unique<TPDFImageList>());
  TPDFImageListItem item;
  item.Kind = 130;
  d.ImageLists.back()->Add(item);
  EXPECT_EQ(d.GetImageIntProperty(d.ImageLists.back().get(), 1, 400), 2);
}

// The JPEG image's data decodes to what pdfimages decodes it to.
TEST(SmartPDFRender, JpegImageDataAsPdfimagesDecodesIt) {
  if (!ToolAvailable("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  TTempDir dir;
  const std::string path = dir.File("images.pdf");
  WriteFileBytes(path, ImagePage());
  // pdfimages -j keeps the JPEG as the file holds it; without options it writes the decoded pixels.
  ASSERT_EQ(RunCommand("pdfimages -f 1 -l 1 " + ShellQuote(path) + " " + ShellQuote(dir.File("d"))).ExitCode, 0);
  ASSERT_EQ(RunCommand("pdfimages -j " + ShellQuote(path) + " " + ShellQuote(dir.File("j"))).ExitCode, 0);
  ASSERT_EQ(ReadFileBytes(dir.File("j-001.jpg")), JpegImageBytes());
  const TBitmap theirs = ReadPPM(ReadFileBytes(dir.File("d-001.ppm")));
  ASSERT_EQ(theirs.Width(), 64);
  TOpened o(ImagePage());
  TSmartPDFDocument& d = *o.Document;
  TPDFImageList* list = d.GetPageImageList(d.FindPage(1));
  ASSERT_EQ(d.GetImageIntProperty(list, 2, 401), 64);
  const TBitmap ours = Bmp(d.GetImageData(list, 2));
  EXPECT_LE(LargestDifference(ours, theirs), 2);
  // The plain RGB image is exact.
  const TBitmap rgb = ReadPPM(ReadFileBytes(dir.File("d-000.ppm")));
  EXPECT_EQ(LargestDifference(Bmp(d.GetImageData(list, 1)), rgb), 0);
}

// Files cut short at any point: rendering and listing answer or raise the engine's exception; neither
// crashes nor hangs.
TEST(SmartPDFRender, DamagedFilesNeverCrash) {
  const std::string file = ImagePage(true);
  for (size_t cut = 40; cut < file.size(); cut += file.size() / 37) {
    std::string damaged = file.substr(0, cut) + file.substr(std::min(file.size(), cut + 25));
    TOpened o(damaged);
    if (!o.Document) continue;
    TSmartPDFDocument& d = *o.Document;
    TPDFIndRef* page = d.FindPage(1);
    if (!page) continue;
    try {
      d.RenderPageToString(page, 5, 36, 90, TGDIPlusSettings());
    } catch (const Exception&) {
    }
    try {
      TPDFImageList* list = d.GetPageImageList(page);
      EXPECT_LE(d.GetImageListCount(list), 5);
    } catch (const Exception&) {
    }
    EXPECT_EQ(d.RenderStructure, nullptr);
  }
}

// Fields without appearances (a text field through its parent's value in the form's DA and DR font, a
// checked check box, a list box with a selected option) are drawn from their values as the facade's
// bitmap draws them, from an AES-256 copy as well; without the form the text field has no font.
TEST(SmartPDFRender, FieldsWithoutAppearancesDrawAsTheFacadeDrawsThem) {
  const std::string helv = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [10 0 R 11 0 R 12 0 R] >>");
  const std::vector<std::pair<int, std::string>> objects = {
      {5, helv},
      {6,
       "<< /Fields [9 0 R 11 0 R 12 0 R] /DR << /Font << /Helv 5 0 R /F9 7 0 R >> >> "
       "/DA (/F9 14 Tf 0 0 1 rg) >>"},
      {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"},
      {9, "<< /FT /Tx /T (name) /V (Inherited value) /Kids [10 0 R] >>"},
      {10, "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /Rect [20 160 180 185] >>"},
      {11,
       "<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /V /Yes /AS /Yes /Rect [20 120 45 145] "
       "/MK << /BC [0 0 0] >> >>"},
      {12,
       "<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /Opt [(Apple) (Banana) (Cherry)] /V (Banana) "
       "/Rect [20 20 180 100] /DA (/Helv 14 Tf 0 g) >>"}};
  for (const auto& [number, body] : objects) b.Add(number, body);
  b.EndSection("/Root 1 0 R");
  const std::string file = b.Text();
  TPDFDocument facade;
  ASSERT_TRUE(facade.LoadFromString(file));
  const TBitmap expected = DocumentPage(facade);
  ASSERT_FALSE(expected.Empty());
  TOpened plain(file);
  ASSERT_TRUE(plain.Document);
  const TBitmap ours = Bmp(Render(*plain.Document, 0));
  EXPECT_EQ(LargestDifference(ours, expected), 0);
  // Every field leaves its mark: the text field's blue text (rows 15 to 40), the black bar of the list
  // box's selected option right of its text (rows 118 to 134).
  bool blue = false;
  for (int32_t y = 15; y < 40; ++y)
    for (int32_t x = 20; x < 180; ++x) {
      const TColor c = ours.GetPixelColor(x, y);
      if (static_cast<int32_t>((c >> 16) & 0xFF) - static_cast<int32_t>(c & 0xFF) > 100) blue = true;
    }
  EXPECT_TRUE(blue);
  EXPECT_EQ(ours.GetPixelColor(150, 126), TColor{0});

  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plainPath = dir.File("plain.pdf"), encryptedPath = dir.File("encrypted.pdf");
  WriteFileBytes(plainPath, file);
  ASSERT_TRUE(QpdfEncrypt(plainPath, "u o 256", encryptedPath));
  TOpened encrypted(std::filesystem::path(encryptedPath), "u");
  ASSERT_TRUE(encrypted.Document);
  EXPECT_EQ(LargestDifference(Bmp(Render(*encrypted.Document, 0)), expected), 0);
}

namespace {

// One page of 200 x 200 points whose marks belong to optional content: groups A (object 5) and B (6),
// named in the catalog's OCProperties (object 4, its default configuration the text `config`, object 15).
// Marked content: a red square (A), a blue one (B), a green one (membership 8: all of B off), the texts
// "Alpha" (A) and "Beta" (B). XObjects: image 9 (/OC B), image 12 (/OC A), form 10 (membership 11:
// A and B) drawing a black square. The square annotation 13 belongs to B. Without OCProperties, every
// mark shows.
std::string OptionalContentPage(const std::string& config) {
  const std::string helv = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R" + std::string(config.empty() ? "" : " /OCProperties 4 0 R") + " >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R /Annots [13 0 R] /Resources << "
        "/Properties << /A 5 0 R /B 6 0 R /M 8 0 R >> /XObject << /Im 9 0 R /Im2 12 0 R /Fm 10 0 R >> "
        "/Font << /F1 16 0 R >> >> >>");
  b.Add(4, "<< /OCGs [5 0 R 6 0 R] /D 15 0 R >>");
  b.Add(5, "<< /Type /OCG /Name (Alpha layer) >>");
  b.Add(6, "<< /Type /OCG /Name (Beta layer) >>");
  b.AddStream(7, "",
              "/OC /A BDC 1 0 0 rg 10 10 40 40 re f EMC\n"
              "/OC /B BDC 0 0 1 rg 60 10 40 40 re f EMC\n"
              "/OC /M BDC 0 1 0 rg 110 10 40 40 re f EMC\n"
              "/OC /A BDC 0 g BT /F1 12 Tf 10 120 Td (Alpha) Tj ET EMC\n"
              "/OC /B BDC 0 g BT /F1 12 Tf 10 100 Td (Beta) Tj ET EMC\n"
              "q 40 0 0 40 150 150 cm /Im Do Q q 40 0 0 40 100 150 cm /Im2 Do Q /Fm Do\n");
  b.Add(8, "<< /Type /OCMD /OCGs [6 0 R] /P /AllOff >>");
  const std::string pixels = "\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00";
  b.AddStream(9,
              "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
              "/OC 6 0 R",
              pixels);
  b.AddStream(10, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /OC 11 0 R", "0 g 150 60 30 30 re f");
  b.Add(11, "<< /Type /OCMD /VE [/And 5 0 R 6 0 R] >>");
  b.AddStream(12,
              "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
              "/OC 5 0 R",
              pixels);
  b.Add(13, "<< /Type /Annot /Subtype /Square /Rect [160 100 190 130] /OC 6 0 R /AP << /N 14 0 R >> >>");
  b.AddStream(14, "/Type /XObject /Subtype /Form /BBox [0 0 30 30]", "1 0 1 rg 0 0 30 30 re f");
  b.Add(15, config.empty() ? "<< >>" : config);
  b.Add(16, helv);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

}  // namespace

// What the direct path answers about optional content on a page (its drawing, its image list, the renderer's
// text of it) is what the document answers: groups off in the default configuration (listed off, or off by
// the base state), memberships by their policy and visibility expression, XObjects and annotations of
// hidden groups left out; on copies encrypted by every cipher, classic and in object streams, the same.
TEST(SmartPDFRender, OptionalContentAsTheDocumentAnswersIt) {
  const struct {
    const char* Name;
    const char* Config;
    bool AOn, BOn;
  } cases[] = {
      {"no optional content properties", "", true, true},
      {"B listed off", "<< /Order [5 0 R 6 0 R] /OFF [6 0 R] >>", true, false},
      {"base state off, B on", "<< /BaseState /OFF /ON [6 0 R] >>", false, true},
      {"both on", "<< /ON [5 0 R] >>", true, true},
  };
  const bool qpdf = ToolAvailable("qpdf");
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = OptionalContentPage(c.Config);
    // The document's answers.
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromString(file));
    const TBitmap expected = DocumentPage(document);
    ASSERT_FALSE(expected.Empty());
    document.PageTree()->SelectPage(1);
    std::string expectedText;
    TPDFPageRendering(document).GetPageText(3, nullptr, expectedText);
    // What shows, read in the document's drawing: the squares, the form's square, the images, the annotation.
    auto at = [&](int32_t x, int32_t y) { return expected.GetPixelColor(x, 199 - y); };
    EXPECT_EQ(at(30, 30), c.AOn ? TColor{0x0000FF} : TColor{0xFFFFFF});
    EXPECT_EQ(at(80, 30), c.BOn ? TColor{0xFF0000} : TColor{0xFFFFFF});
    EXPECT_EQ(at(130, 30), c.BOn && *c.Config ? TColor{0xFFFFFF} : TColor{0x00FF00});
    EXPECT_EQ(at(165, 75), c.AOn && c.BOn ? TColor{0} : TColor{0xFFFFFF});
    EXPECT_EQ(at(175, 115), c.BOn ? TColor{0xFF00FF} : TColor{0xFFFFFF});
    EXPECT_EQ(expectedText.find("\"Alpha\"") != std::string::npos, c.AOn) << expectedText;
    EXPECT_EQ(expectedText.find("\"Beta\"") != std::string::npos, c.BOn) << expectedText;
    std::string plainText;
    TPDFPageRendering(document).GetPageText(0, nullptr, plainText);
    EXPECT_EQ(plainText.find("Alpha") != std::string::npos, c.AOn) << plainText;
    EXPECT_EQ(plainText.find("Beta") != std::string::npos, c.BOn) << plainText;

    std::vector<std::pair<std::string, std::unique_ptr<TOpened>>> opened;
    opened.emplace_back("plain", std::make_unique<TOpened>(file));
    if (qpdf) {
      const std::string plainPath = dir.File("plain.pdf");
      WriteFileBytes(plainPath, file);
      for (const TQpdfEncryption& e : kQpdfEncryptions) {
        const std::string path = dir.File(std::string(e.Name) + ".pdf");
        ASSERT_TRUE(QpdfRewrite(plainPath, e.Arguments, path)) << e.Name;
        opened.emplace_back(e.Name, std::make_unique<TOpened>(std::filesystem::path(path), ""));
      }
    }
    for (auto& [name, o] : opened) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(o->Document);
      TSmartPDFDocument& d = *o->Document;
      EXPECT_EQ(LargestDifference(Bmp(Render(d, 0)), expected), 0);
      EXPECT_EQ(d.ExtractPageText(d.FindPage(1), 3), expectedText);
      // The text read without drawing (plain and CSV, laid out as its own) leaves out what the drawing does.
      for (const int32_t mode : {0, 2}) {
        const std::string text = d.ExtractPageText(d.FindPage(1), mode);
        EXPECT_EQ(text.find("Alpha") != std::string::npos, c.AOn) << mode << ": " << text;
        EXPECT_EQ(text.find("Beta") != std::string::npos, c.BOn) << mode << ": " << text;
      }
      TPDFImageList* list = d.GetPageImageList(d.FindPage(1));
      EXPECT_EQ(d.GetImageListCount(list), int32_t{c.AOn} + int32_t{c.BOn});
      EXPECT_EQ(d.RenderStructure, nullptr);
    }
  }
}
