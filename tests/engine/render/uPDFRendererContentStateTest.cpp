// Content and graphics state as the other readers draw them: comments that end a token, optional
// content (marked content, XObjects and annotations of groups that are off), ExtGState entries (D, BM
// arrays, soft masks that stay), forms and appearances clipped to their BBox, clips set before their
// path, and page boxes without area. Each page is drawn beside pdftoppm and mutool.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/render/uPDFRenderer.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

// Groups 10 (on), 11 (off) and 12 (on), listed in OCGs with the default configuration given.
std::string OCProperties(const std::string& configuration) {
  return "/OCProperties << /OCGs [10 0 R 11 0 R 12 0 R] /D << " + configuration + " >> >>";
}
const TObjects kGroups = {{10, "<< /Type /OCG /Name (On) >>"},
                          {11, "<< /Type /OCG /Name (Off) >>"},
                          {12, "<< /Type /OCG /Name (Other) >>"},
                          {13, "<< /Type /OCG /Name (Unlisted) >>"}};
const char* const kProperties = "/Properties << /On 10 0 R /Off 11 0 R /Other 12 0 R /Unlisted 13 0 R >>";

struct TFixture {
  const char* Name;
  std::string Catalog;    // more catalog entries
  std::string Resources;  // the page's resource entries
  std::string Content;
  TObjects Objects;
  std::string Page = "/MediaBox [0 0 120 120]";  // more page entries
};

std::string FixtureFile(const TFixture& f) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R " + f.Catalog + " >>");
  b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R " + f.Page + " /Resources << " + f.Resources + " >> /Contents 4 0 R >>");
  b.AddStream(4, "", f.Content);
  for (const auto& [n, body] : f.Objects) b.Add(n, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// The renderer on page 1 reading the document's optional content as the page rendering entries do.
struct TDrawing : TPageRender {
  explicit TDrawing(const std::string& file, const std::string& password = "") : TPageRender(file, password) {
    if (!password.empty()) Renderer.OnResolve = DecryptingResolver(Document);
    Renderer.OptionalContent = Renderer.CatalogOptionalContent(
        PDFCast<TPDFDictionary>(Renderer.Resolved(Document.Trailer()->GetValue("Root", false))));
  }
};

TObjects WithGroups(TObjects more) {
  more.insert(more.end(), kGroups.begin(), kGroups.end());
  return more;
}

// A red square over most of the page, then a small blue one in the middle: hidden content is the red.
const char* const kRed = "1 0 0 rg 10 10 100 100 re f ";
const char* const kBlue = "0 0 1 rg 45 45 30 30 re f";

std::vector<TFixture> OptionalContentFixtures() {
  const std::string off = OCProperties("/OFF [11 0 R]");
  const std::string red = kRed, blue = kBlue;
  return {
      {"marked content of a group that is off", off, kProperties, "/OC /Off BDC " + red + "EMC " + blue,
       WithGroups({})},
      {"marked content of a group that is on", off, kProperties, "/OC /On BDC " + red + "EMC " + blue, WithGroups({})},
      {"BaseState OFF hides what ON does not list", OCProperties("/BaseState /OFF /ON [10 0 R]"), kProperties,
       "/OC /Other BDC " + red + "EMC /OC /On BDC 0 1 0 rg 20 20 20 20 re f EMC " + blue, WithGroups({})},
      {"a group OCGs does not list shows", OCProperties("/BaseState /OFF"), kProperties,
       "/OC /Unlisted BDC " + red + "EMC " + blue, WithGroups({})},
      {"marked content nested inside hidden content stays hidden; an extra EMC ends nothing", off, kProperties,
       "/OC /Off BDC /Span BMC 0 1 0 rg 10 10 40 40 re f EMC /Tag << /MCID 0 >> BDC " + red +
           "EMC EMC EMC EMC 0 1 0 rg 70 70 40 40 re f " + blue,
       WithGroups({})},
      {"a form and an image whose OC is off", off, "/XObject << /Fm 20 0 R /Im 21 0 R /Shown 22 0 R >>",
       "/Fm Do q 100 0 0 100 10 10 cm /Im Do Q /Shown Do",
       WithGroups({{20, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 120 120] /OC 11 0 R", red)},
                   {21, StreamObject("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                                     "/BitsPerComponent 8 /OC 11 0 R",
                                     std::string("\xFF\x00\x00", 3))},
                   {22, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 120 120] /OC 10 0 R", blue)}})},
      {"an annotation whose OC is off", off, "", blue,
       WithGroups({{20, "<< /Type /Annot /Subtype /Square /Rect [10 10 110 110] /OC 11 0 R /AP << /N 21 0 R >> >>"},
                   {21, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "1 0 0 rg 0 0 100 100 re f")},
                   {22, "<< /Type /Annot /Subtype /Square /Rect [0 0 20 20] /OC 10 0 R /AP << /N 23 0 R >> >>"},
                   {23, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 1 0 rg 0 0 20 20 re f")}}),
       "/MediaBox [0 0 120 120] /Annots [20 0 R 22 0 R]"},
  };
}

// Shapes where mutool draws otherwise (it shows AllOn and Not members of a group that is off, and
// hides AnyOff ones): judged against pdftoppm.
std::vector<TFixture> MembershipFixtures() {
  const std::string off = OCProperties("/OFF [11 0 R]");
  const std::string blue = kBlue;
  return {
      {"membership dictionaries: AllOn, AnyOff, AllOff and a VE expression", off,
       std::string(kProperties, std::string(kProperties).size() - 3) +
           " /AllOn 20 0 R /AnyOff 21 0 R /AllOff 22 0 R /Not 23 0 R /AnyOn 24 0 R >>",
       "/OC /AllOn BDC 1 0 0 rg 0 0 60 60 re f EMC /OC /AnyOff BDC 0 1 0 rg 60 0 60 60 re f EMC "
       "/OC /AllOff BDC 1 1 0 rg 0 60 60 60 re f EMC /OC /Not BDC 1 0 1 rg 60 60 60 60 re f EMC "
       "/OC /AnyOn BDC " +
           blue + " EMC",
       WithGroups({{20, "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOn >>"},
                   {21, "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOff >>"},
                   {22, "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOff >>"},
                   {23, "<< /Type /OCMD /OCGs 10 0 R /VE [/Not [/Or 10 0 R 11 0 R]] >>"},
                   {24, "<< /Type /OCMD /OCGs [11 0 R 10 0 R] >>"}})},
  };
}

std::vector<TFixture> StateFixtures() {
  const std::string red = kRed, blue = kBlue;
  // A luminosity soft mask that shows the left half of the page.
  const TObjects mask = {
      {20, "<< /Type /ExtGState /SMask << /S /Luminosity /G 21 0 R >> >>"},
      {21, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 120 120] /Group << /S /Transparency /CS "
                        "/DeviceRGB >>",
                        "1 g 0 0 60 120 re f")},
      {22, "<< /Type /ExtGState /CA 1 /ca 1 >>"},
      {23, "<< /Type /ExtGState /SMask /None >>"}};
  return {
      {"a comment right after an operator or operand ends it",
       "",
       "",
       "1 0 0 rg% red\n10 10 50 50 re% note\nf 0 0 1 rg 60 60 40 40 re f%fill\n0 1 0 rg 70%x\n10 30 30 re f",
       {}},
      {"W before the path it clips", "", "", "W 10 10 50 50 re n 1 0 0 rg 0 0 120 120 re f", {}},
      {"W before the path, clipping at the painting",
       "",
       "",
       "W 10 10 50 50 re f 1 0 0 rg 0 0 120 120 re f 0 0 1 rg 30 30 90 90 re f",
       {}},
      {"ExtGState D sets the dash",
       "",
       "/ExtGState << /Dash 20 0 R >>",
       "/Dash gs 0 0 1 RG 10 60 m 110 60 l S",
       {{20, "<< /Type /ExtGState /LW 8 /D [[12 8] 4] >>"}}},
      {"a gs without SMask keeps the soft mask, SMask None removes it", "",
       "/ExtGState << /Mask 20 0 R /Opaque 22 0 R /None 23 0 R >>",
       "q /Mask gs /Opaque gs 1 0 0 rg 10 70 100 40 re f /None gs 0 0 1 rg 10 10 100 40 re f Q", mask},
      {"a form is clipped to its BBox through its Matrix",
       "",
       "/XObject << /Fm 20 0 R >>",
       "1 0 0 rg 0 0 10 10 re f /Fm Do",
       {{20, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [0.7071 0.7071 -0.7071 0.7071 60 "
                          "15]",
                          "0 0 1 rg -50 -50 200 200 re f")}}},
      {"an annotation appearance is clipped to its BBox",
       "",
       "",
       blue,
       {{20, "<< /Type /Annot /Subtype /Square /Rect [10 10 60 60] /AP << /N 21 0 R >> >>"},
        {21, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "1 0 0 rg -40 -40 200 200 re f")}},
       "/MediaBox [0 0 120 120] /Annots [20 0 R]"},
      {"a MediaBox without area draws a Letter page", "", "", "1 0 0 rg 10 10 100 100 re f", {}, "/MediaBox [0 0 0 0]"},
  };
}

TEST(PDFRendererContentState, PagesDrawAsTheReadersDraw) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool"))
    GTEST_SKIP() << "poppler-utils and mupdf-tools are needed";
  std::vector<TFixture> all = OptionalContentFixtures();
  for (TFixture& f : StateFixtures()) all.push_back(std::move(f));
  for (const TFixture& f : all) {
    const std::string file = FixtureFile(f);
    TDrawing drawn(file);
    ASSERT_TRUE(drawn.Loaded) << f.Name;
    ExpectDrawnAsTheReadersDraw(file, drawn.Render(), f.Name);
  }
}

// Our drawing within 0.04 of pdftoppm's, and far nearer to it than a blank page.
void ExpectDrawnAsPdftoppmDraws(const std::string& file, const TBitmap& ours, const std::string& what) {
  TTempDir dir;
  WriteFileBytes(dir.File("page.pdf"), file);
  const std::optional<TBitmap> poppler = PdftoppmPage(dir.File("page.pdf"), 1, 72);
  ASSERT_TRUE(poppler) << what;
  TBitmap blank = ours;
  for (int y = 0; y < blank.Height(); ++y)
    for (int x = 0; x < blank.Width(); ++x) blank.SetPixelColor(x, y, 0xFFFFFF);
  const double distance = NormalisedRMSE(ours, *poppler, 4);
  EXPECT_LE(distance, 0.04) << what;
  EXPECT_LT(distance, NormalisedRMSE(blank, *poppler, 4) / 2) << what;
}

TEST(PDFRendererContentState, MembershipDictionariesDrawAsPdftoppmDraws) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  for (const TFixture& f : MembershipFixtures()) {
    const std::string file = FixtureFile(f);
    TDrawing drawn(file);
    const TBitmap& ours = drawn.Render();
    ExpectDrawnAsPdftoppmDraws(file, ours, f.Name);
    // AnyOff (bottom right) and AnyOn (the middle) show; AllOn, AllOff and Not hide.
    EXPECT_EQ(ours.GetPixelColor(90, 90), TColor{0x00FF00}) << f.Name;
    EXPECT_EQ(ours.GetPixelColor(60, 60), TColor{0xFF0000}) << f.Name;
    for (const auto& [x, y] : {std::pair{30, 90}, {30, 30}, {90, 30}})
      EXPECT_EQ(ours.GetPixelColor(x, y), TColor{0xFFFFFF}) << f.Name << " at " << x << "," << y;
  }
}

// A form whose resources lack a name takes it from the content it is drawn in, as pdftoppm draws it (mutool
// finds nothing): the form Inner and the graphics state Half come from the page's resources, Other from the
// form's own.
TEST(PDFRendererContentState, NamesAFormLacksComeFromTheContentItIsDrawnIn) {
  const TFixture f{"a form without some of its resources",
                   "",
                   "/XObject << /Fm 20 0 R /Inner 22 0 R >> /ExtGState << /Half 23 0 R >>",
                   "/Fm Do",
                   {{20, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 120 120] /Resources << /XObject << "
                                      "/Other 21 0 R >> >>",
                                      "/Other Do /Inner Do /Half gs 0 0 1 rg 60 60 40 40 re f")},
                    {21, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 120 120]", "1 0 0 rg 0 0 40 40 re f")},
                    {22, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 120 120]", "0 1 0 rg 60 0 40 40 re f")},
                    {23, "<< /Type /ExtGState /ca 0.5 >>"}}};
  const std::string file = FixtureFile(f);
  TDrawing drawn(file);
  const TBitmap& ours = drawn.Render();
  EXPECT_EQ(ours.GetPixelColor(20, 99), TColor{0x0000FF});      // red, the form's own
  EXPECT_EQ(ours.GetPixelColor(80, 99), TColor{0x00FF00});      // green, the page's
  EXPECT_NEAR(TColorRed(ours.GetPixelColor(80, 39)), 0x80, 2);  // blue at half, the page's state
  EXPECT_NEAR(TColorBlue(ours.GetPixelColor(80, 39)), 0xFF, 2);
  if (ToolAvailable("pdftoppm")) ExpectDrawnAsPdftoppmDraws(file, ours, f.Name);
}

// A BM array takes its first mode that is known: Multiply after a name no reader knows, as pdftoppm
// draws it (mutool reads the first item alone and paints Normal); an item that is no name ends the
// array, as both readers end it. Yellow times cyan is green. The page-level question (is the page drawn
// over a transparent backdrop for its blending?) answers as the drawing does, on every case.
TEST(PDFRendererContentState, ABlendModeArrayTakesItsFirstKnownMode) {
  struct TCase {
    const char* Modes;
    bool Blends;  // Multiply is drawn, and the page counts as one that blends
  } cases[] = {
      {"/Multiply", true},
      {"/NoSuchMode", false},
      {"21 0 R", true},
      {"[/NoSuchMode /Multiply /Screen]", true},
      {"[/Multiply]", true},
      {"[21 0 R]", true},
      {"[/NoSuchMode]", false},
      {"[/NoSuchMode /OtherMode]", false},
      {"[]", false},
      {"[/Normal /Multiply]", false},
      {"[/Compatible /Multiply]", false},
      {"[1 /Multiply]", false},
      {"[/NoSuchMode [/Multiply] /Multiply]", false},
  };
  for (const TCase& c : cases) {
    const std::string file =
        FixtureFile({c.Modes,
                     "",
                     "/ExtGState << /Mode 20 0 R >>",
                     "1 1 0 rg 10 10 100 100 re f /Mode gs 0 1 1 rg 40 40 70 70 re f",
                     {{20, std::string("<< /Type /ExtGState /BM ") + c.Modes + " >>"}, {21, "/Multiply"}}});
    TDrawing r(file);
    EXPECT_EQ(r.Renderer.PageBlends(PDFCast<TPDFDictionary>(r.Renderer.Page)), c.Blends) << c.Modes;
    const TBitmap& ours = r.Render();
    EXPECT_EQ(ours.GetPixelColor(60, 60), TColor{c.Blends ? 0x00FF00u : 0xFFFF00u}) << c.Modes;  // 0x00BBGGRR
    EXPECT_EQ(ours.GetPixelColor(20, 100), TColor{0x00FFFF}) << c.Modes;                         // yellow alone
    if (ToolAvailable("pdftoppm")) ExpectDrawnAsPdftoppmDraws(file, ours, c.Modes);
  }
}

// Hidden optional content reads as it draws in an encrypted copy too.
TEST(PDFRendererContentState, HiddenContentStaysHiddenInAnEncryptedCopy) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  std::vector<TFixture> all = OptionalContentFixtures();
  for (TFixture& f : MembershipFixtures()) all.push_back(std::move(f));
  for (const TFixture& f : all) {
    const std::string file = FixtureFile(f);
    TTempDir dir;
    const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
    WriteFileBytes(plain, file);
    ASSERT_TRUE(QpdfEncrypt(plain, "u o 256", encrypted)) << f.Name;
    TDrawing p(file), e(ReadFileBytes(encrypted), "u");
    ASSERT_TRUE(e.Loaded && e.Document.PasswordAccepted()) << f.Name;
    const TBitmap& a = p.Render();
    const TBitmap& b = e.Render();
    EXPECT_EQ(NormalisedRMSE(a, b, 1), 0) << f.Name;
  }
}

// Hidden content decodes no image: an image whose data its codec refuses is left out with a warning
// where it shows (the rest of the page is drawn, as the other readers draw it), and costs nothing where
// it is hidden (by its own OC, or inside hidden marked content, inline too).
TEST(PDFRendererContentState, HiddenImagesAreNotDecoded) {
  const std::string broken = StreamObject(
      "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
      "/JBIG2Decode",
      "not JBIG2 data");
  const std::string off = OCProperties("/OFF [11 0 R]");
  const std::string inlineImage = "q 10 0 0 10 0 0 cm BI /W 8 /H 8 /CS /G /BPC 1 /F /JBIG2Decode ID 0123456789 EI Q";
  struct TCase {
    const char* Name;
    std::string Content;
    std::string ImageEntries;
    size_t Warnings;
  } cases[] = {
      {"shown", "/Im Do /Im Do", "", 1},  // drawn twice, decoded and named once
      {"its OC is off", "/Im Do", "/OC 11 0 R", 0},
      {"inside hidden marked content", "/OC /Off BDC /Im Do EMC", "", 0},
      {"inline, shown", inlineImage, "", 1},
      {"inline, inside hidden marked content", "/OC /Off BDC " + inlineImage + " EMC", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string image = broken;
    image.replace(image.find("/Filter"), 0, c.ImageEntries + " ");
    TDrawing r(FixtureFile({c.Name, off, std::string(kProperties) + " /XObject << /Im 20 0 R >>",
                            c.Content + " " + kBlue, WithGroups({{20, image}})}));
    ASSERT_NO_THROW(r.Render());
    ASSERT_EQ(r.Renderer.Warnings.size(), c.Warnings);
    if (c.Warnings > 0) EXPECT_NE(r.Renderer.Warnings[0].find("left out"), std::string::npos) << r.Renderer.Warnings[0];
    // What follows the image is drawn.
    EXPECT_EQ(r.Renderer.Bitmap.GetPixelColor(60, 60), TColor{0xFF0000});
  }
}

// Hidden text gives no text but moves the pen as shown text does: the text after it stands where
// pdftotext puts it.
TEST(PDFRendererContentState, HiddenTextGivesNoText) {
  const TFixture f{"hidden text",
                   OCProperties("/OFF [11 0 R]"),
                   std::string(kProperties) + " /Font << /F1 20 0 R >>",
                   "BT /F1 12 Tf 10 60 Td (Before ) Tj /OC /Off BDC (Hidden ) Tj [(Secret)] TJ EMC "
                   "/OC /On BDC (After) Tj EMC ET",
                   WithGroups({{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}}),
                   "/MediaBox [0 0 300 120]"};
  const std::string file = FixtureFile(f);
  TDrawing r(file);
  r.Renderer.Destination = TPDFRenderer::rdText;
  r.Renderer.TextFunnel().WordMode = true;
  r.Renderer.RenderPage();
  const auto& blocks = r.Renderer.TextFunnel().Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Text, "Before");
  EXPECT_EQ(blocks[1].Text, "After");
  // Courier advances 0.6 em a character: "After" starts 20 characters (144 points) after "Before".
  EXPECT_NEAR(blocks[1].P1.X - blocks[0].P1.X, 144, 0.01);
  if (!ToolAvailable("pdftotext")) return;
  TTempDir dir;
  WriteFileBytes(dir.File("page.pdf"), file);
  const std::optional<std::string> theirs = PdftotextRawText(dir.File("page.pdf"), 1);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(ComparableWords(*theirs), (std::vector<std::string>{"Before", "After"})) << *theirs;
}

}  // namespace
