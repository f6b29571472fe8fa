// Colours as the other readers paint them: blend modes over bare paper, Separation and DeviceN tints in
// their alternate spaces, the colorant None, the underlying space of uncoloured tiling patterns, soft
// masks beyond the plain case, stencil masks filled with patterns and pattern cells under unusual
// matrices. Each fixture is drawn beside pdftoppm and mutool; exact pixels where the colour is fixed.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

// A page of 100 x 100 points: the content as object 4, the resources given.
std::string Page(const std::string& content, const std::string& resources, const TObjects& objects = {}) {
  TObjects all = objects;
  all.push_back({4, StreamObject("", content)});
  return OnePageDocument("/MediaBox [0 0 100 100] /Resources << " + resources + " >> /Contents 4 0 R", "", all);
}

std::string Form(const std::string& entries, const std::string& content) {
  return StreamObject("/Type /XObject /Subtype /Form " + entries, content);
}

TBitmap Ours(const std::string& file) {
  TPageRender r(file);
  EXPECT_TRUE(r.Loaded);
  return r.Render();
}

// The pixel (x, y) of a 100-point page at 72 dpi in PDF coordinates (y upwards).
TColor At(const TBitmap& bitmap, int x, int y) {
  return bitmap.GetPixelColor(x, bitmap.Height() - 1 - y);
}

// Our drawing against pdftoppm's and mutool's: where the two agree, ours lies within 0.04 of both and far
// nearer to them than a blank page is. Where the readers disagree, ours is judged against the one named.
void ExpectDrawnAsTheReadersDraw(const std::string& name, const std::string& file, const char* only = nullptr) {
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  const TBitmap ours = Ours(file);
  const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72), mupdf = MutoolPage(path, 1, 72);
  ASSERT_TRUE(poppler && mupdf) << name;
  if (!only) {
    ASSERT_LE(NormalisedRMSE(*poppler, *mupdf, 4), 0.04) << name << ": the readers disagree";
  }
  TBitmap blank = ours;
  for (int y = 0; y < blank.Height(); ++y)
    for (int x = 0; x < blank.Width(); ++x) blank.SetPixelColor(x, y, 0xFFFFFF);
  for (const auto& [theirs, reader] : {std::pair{&*poppler, "pdftoppm"}, {&*mupdf, "mutool"}}) {
    if (only && std::string(only) != reader) continue;
    const double distance = NormalisedRMSE(ours, *theirs, 4);
    std::printf("%-55s %-8s %.4f\n", name.c_str(), reader, distance);
    EXPECT_LE(distance, 0.04) << name << " against " << reader;
    const double blankDistance = NormalisedRMSE(blank, *theirs, 4);
    if (blankDistance > 0.02) {
      EXPECT_LT(distance, blankDistance / 2) << name << " against " << reader;
    }
  }
}

bool ReadersInstalled() {
  return ToolAvailable("pdftoppm") && ToolAvailable("mutool");
}

// ---- Blend modes over bare paper ----------------------------------------------------------------------------

// A gray band on the left (x below 30), then a colour filled over the whole page with the blend mode: the
// band shows the blend, the bare paper the colour itself.
std::string BlendOverPaper(const std::string& mode, const std::string& colour) {
  return Page("0.5 g 0 0 30 100 re f /B gs " + colour + " rg 10 10 80 80 re f",
              "/ExtGState << /B << /BM /" + mode + " >> >>");
}

const char* const kPaperModes[] = {"Screen", "Overlay", "Lighten", "ColorDodge", "ColorBurn", "Color", "Multiply"};

}  // namespace

TEST(PDFRendererColour, BlendModesOverBarePaperShowTheSource) {
  // Over paper nothing was painted on, each mode leaves the source colour as it is (the page is a group
  // over a transparent backdrop); over the gray band it blends.
  for (const char* mode : kPaperModes) {
    const TBitmap b = Ours(BlendOverPaper(mode, "0.2 0.4 0.8"));
    const TColor paper = At(b, 60, 50);
    EXPECT_NEAR(TColorRed(paper), 51, 1) << mode;
    EXPECT_NEAR(TColorGreen(paper), 102, 1) << mode;
    EXPECT_NEAR(TColorBlue(paper), 204, 1) << mode;
    EXPECT_EQ(At(b, 5, 50), 0x808080u) << mode << ": the band outside the fill";
    EXPECT_EQ(At(b, 90, 95), 0xFFFFFFu) << mode << ": paper nothing covers stays white";
  }
  // Over the band: Screen lightens, Multiply darkens, Color takes the band's luminosity.
  const TBitmap screen = Ours(BlendOverPaper("Screen", "0.2 0.4 0.8"));
  EXPECT_GT(TColorRed(At(screen, 20, 50)), 128);
  const TBitmap multiply = Ours(BlendOverPaper("Multiply", "0.2 0.4 0.8"));
  EXPECT_LT(TColorRed(At(multiply, 20, 50)), 51);
  // A page without blend modes is drawn as before: straight onto white.
  const TBitmap normal = Ours(BlendOverPaper("Normal", "0.2 0.4 0.8"));
  EXPECT_EQ(At(normal, 20, 50), At(normal, 60, 50));
}

TEST(PDFRendererColour, BlendModesOverBarePaperMatchTheReaders) {
  if (!ReadersInstalled()) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  for (const char* mode : kPaperModes) ExpectDrawnAsTheReadersDraw(mode, BlendOverPaper(mode, "0.9 0.5 0.1"));
  // A non-isolated group blended onto bare paper, and a blend mode set inside a form only.
  const TObjects group = {{5, Form("/BBox [0 0 100 100] /Group << /S /Transparency >>",
                                   "1 0.6 0 rg 20 20 60 60 re f 0 0 1 rg 50 5 45 45 re f")}};
  ExpectDrawnAsTheReadersDraw("a group with Screen over paper",
                              Page("0.3 g 0 0 40 100 re f /B gs /Fm Do",
                                   "/ExtGState << /B << /BM /Screen >> >> /XObject << /Fm 5 0 R >>", group));
  const TObjects inner = {{5, Form("/BBox [0 0 100 100] /Resources << /ExtGState << /B << /BM /ColorDodge >> >> >>",
                                   "0.4 g 0 0 100 30 re f /B gs 0.2 0.6 0.9 rg 10 10 80 80 re f")}};
  ExpectDrawnAsTheReadersDraw("ColorDodge inside a form", Page("/Fm Do", "/XObject << /Fm 5 0 R >>", inner));
}

// ---- Separation and DeviceN tints ---------------------------------------------------------------------------

namespace {

struct TTintCase {
  const char* Name;
  std::string Space;  // the colour space CS0
  TObjects Objects;
  const char* Operands;  // one tint or a DeviceN's tints
  TColor Expected;       // the colour of the tint, within 2 a channel
  const char* Only;      // the one reader to judge by where the two differ
};

const std::string kDarkening = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";

std::vector<TTintCase> TintCases() {
  const std::string icc = StreamObject("/N 1", "not a profile");
  const std::string sum = "{add 2 div 1 exch sub}";
  return {
      {"a DeviceGray alternate", "[/Separation /Spot /DeviceGray 6 0 R]", {{6, kDarkening}}, "0.5", 0x808080, nullptr},
      {"an ICCBased alternate of one component",
       "[/Separation /Spot [/ICCBased 7 0 R] 6 0 R]",
       {{6, kDarkening}, {7, icc}},
       "0.25",
       0xBFBFBF,
       nullptr},
      // mutool has no colour management for Lab here; pdftoppm converts it as we do.
      {"a Lab alternate",
       "[/Separation /Spot [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>] 6 0 R]",
       {{6, "<< /FunctionType 2 /Domain [0 1] /C0 [100 0 0] /C1 [50 60 40] /N 1 >>"}},
       "1",
       0x373DD9,
       "pdftoppm"},
      {"a DeviceN with a DeviceGray alternate",
       "[/DeviceN [/Spot /Other] /DeviceGray 6 0 R]",
       {{6, StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", sum)}},
       "0.5 0.5",
       0x808080,
       nullptr},
      // The colorant None marks nothing: the blue below shows (mutool paints it; pdftoppm does not).
      {"the colorant None", "[/Separation /None /DeviceGray 6 0 R]", {{6, kDarkening}}, "1", 0xFF0000, "pdftoppm"},
      {"a DeviceN whose colorants are all None",
       "[/DeviceN [/None /None] /DeviceGray 6 0 R]",
       {{6, StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", sum)}},
       "1 1",
       0xFF0000,
       "pdftoppm"},
      // One colorant that is not None paints the whole space (mutool reads the None component as 0).
      {"a DeviceN with one colorant None",
       "[/DeviceN [/None /Spot] /DeviceGray 6 0 R]",
       {{6, StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", sum)}},
       "0.5 0.5",
       0x808080,
       "pdftoppm"},
      // A resource may name a device space of its own.
      {"a resource naming DeviceRGB", "/DeviceRGB", {}, "1 0 0", 0x0000FF, nullptr},
      {"a resource naming DeviceCMYK", "/DeviceCMYK", {}, "0 0 0 0", 0xFFFFFF, nullptr},
  };
}

// Blue under everything, then the tint filled over most of the page and stroked round it.
std::string TintPage(const TTintCase& c) {
  return Page(std::string("0 0 1 rg 0 0 100 100 re f /CS0 cs /CS0 CS ") + c.Operands + " scn " + c.Operands +
                  " SCN 10 10 80 80 re f 6 w 5 5 90 90 re S",
              "/ColorSpace << /CS0 " + c.Space + " >>", c.Objects);
}

void ExpectColour(TColor got, TColor expected, const std::string& what) {
  EXPECT_NEAR(TColorRed(got), TColorRed(expected), 2) << what;
  EXPECT_NEAR(TColorGreen(got), TColorGreen(expected), 2) << what;
  EXPECT_NEAR(TColorBlue(got), TColorBlue(expected), 2) << what;
}

}  // namespace

TEST(PDFRendererColour, TintsGoThroughTheirAlternateSpace) {
  for (const TTintCase& c : TintCases()) {
    const TBitmap b = Ours(TintPage(c));
    ExpectColour(At(b, 50, 50), c.Expected, std::string(c.Name) + ", filled");
    ExpectColour(At(b, 5, 50), c.Expected, std::string(c.Name) + ", stroked");
  }
}

TEST(PDFRendererColour, TintsMatchTheReaders) {
  if (!ReadersInstalled()) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  for (const TTintCase& c : TintCases()) ExpectDrawnAsTheReadersDraw(c.Name, TintPage(c), c.Only);
}

// ---- Uncoloured tiling patterns ---------------------------------------------------------------------------------

namespace {

std::string Tiling(const std::string& entries, const std::string& cell) {
  return StreamObject("/Type /Pattern /PatternType 1 /TilingType 1 " + entries, cell);
}

struct TPatternColourCase {
  const char* Base;      // the underlying space of the Pattern space
  const char* Operands;  // the colour before the pattern's name
  TColor Expected;
};

// The cell fills its whole box, so every painted pixel has the colour given.
std::string UncolouredPage(const TPatternColourCase& c, const std::string& paint = "f") {
  return Page(
      std::string("/Cs cs /Cs CS ") + c.Operands + " /P scn " + c.Operands + " /P SCN 10 w 20 20 60 60 re " + paint,
      std::string("/Pattern << /P 5 0 R >> /ColorSpace << /Cs [/Pattern ") + c.Base + "] >>",
      {{5, Tiling("/PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>", "0 0 10 10 re f")}});
}

const TPatternColourCase kPatternColours[] = {
    {"/DeviceCMYK", "0 0 1 0", 0x00FFFF},
    {"/DeviceGray", "0.5", 0x808080},
    {"/DeviceRGB", "1 0 0", 0x0000FF},
    {"[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]", "0.75", 0x404040},
};

}  // namespace

TEST(PDFRendererColour, UncolouredPatternsTakeTheirUnderlyingSpace) {
  for (const TPatternColourCase& c : kPatternColours) {
    ExpectColour(At(Ours(UncolouredPage(c)), 50, 50), c.Expected, std::string(c.Base) + ", filled");
    ExpectColour(At(Ours(UncolouredPage(c, "S")), 20, 50), c.Expected, std::string(c.Base) + ", stroked");
  }
}

TEST(PDFRendererColour, UncolouredPatternsMatchTheReaders) {
  if (!ReadersInstalled()) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  for (const TPatternColourCase& c : kPatternColours) ExpectDrawnAsTheReadersDraw(c.Base, UncolouredPage(c));
}

// ---- Soft masks -----------------------------------------------------------------------------------------------

namespace {

struct TMaskCase {
  const char* Name;
  std::string File;
  const char* Only = nullptr;  // the one reader to judge by where the two differ
};

// A luminosity mask of the group 5 over a blue page, then the content given (red by default).
std::string MaskedPage(const std::string& maskEntries, const std::string& content, const TObjects& objects,
                       const std::string& resources = "") {
  return Page("0 0 1 rg 0 0 100 100 re f /S gs " + content,
              "/ExtGState << /S << /SMask << /S /Luminosity /G 5 0 R " + maskEntries + " >> >> >> " + resources,
              objects);
}

std::vector<TMaskCase> MaskCases() {
  // White on the left half of the mask group, nothing on the right.
  const TObjects half = {
      {5, Form("/BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >>", "1 g 0 0 50 100 re f")}};
  const std::string axial =
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] "
      "/C0 [1 0 0] /C1 [0 1 0] /N 1 >> >>";
  TObjects shaded = half;
  shaded.push_back({6, axial});
  // The cell's own gs sets a mask of its own group (7): the left half of each cell shows.
  const TObjects cell = {
      {6, StreamObject("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
                       "/Resources << /ExtGState << /S << /SMask << /S /Luminosity /G 7 0 R >> >> >> >>",
                       "/S gs 1 0 0 rg 0 0 20 20 re f")},
      {7, Form("/BBox [0 0 20 20] /Group << /S /Transparency /CS /DeviceGray >>", "1 g 0 0 10 20 re f")}};
  // A CMYK mask group: white (no ink) on the left, half ink in the middle, the backdrop on the right.
  const TObjects cmyk = {{5, Form("/BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceCMYK >>",
                                  "0 0 0 0 k 0 0 40 100 re f 0 0 0 0.5 k 40 0 30 100 re f")}};
  return {
      {"sh under a soft mask", MaskedPage("", "/Sh sh", shaded, "/Shading << /Sh 6 0 R >>")},
      {"a soft mask inside a tiling cell",
       Page("0 0 1 rg 0 0 100 100 re f /Pattern cs /P scn 0 0 100 100 re f", "/Pattern << /P 6 0 R >>", cell)},
      // pdftoppm's CMYK black is not quite black, so the backdrop lets some red through there.
      {"a luminosity mask of a CMYK group without BC", MaskedPage("", "1 0 0 rg 10 10 80 80 re f", cmyk), "mutool"},
  };
}

}  // namespace

TEST(PDFRendererColour, SoftMasksMatchTheReaders) {
  if (!ReadersInstalled()) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  for (const TMaskCase& c : MaskCases()) ExpectDrawnAsTheReadersDraw(c.Name, c.File, c.Only);
}

TEST(PDFRendererColour, SoftMasksShapeShadingsAndCells) {
  const std::vector<TMaskCase> cases = MaskCases();
  // The shading shows on the mask's white half only.
  const TBitmap shaded = Ours(cases[0].File);
  EXPECT_GT(TColorRed(At(shaded, 10, 50)), 200);
  EXPECT_EQ(At(shaded, 75, 50), 0xFF0000u);
  // Each cell shows its left half; the page shows through the right.
  const TBitmap cells = Ours(cases[1].File);
  EXPECT_EQ(At(cells, 5, 50), 0x0000FFu);
  EXPECT_EQ(At(cells, 15, 50), 0xFF0000u);
  EXPECT_EQ(At(cells, 45, 30), 0x0000FFu);
  // A CMYK group's unpainted backdrop is black: red where the group has no ink, half of it at half ink,
  // none where nothing was painted.
  const TBitmap cmyk = Ours(cases[2].File);
  EXPECT_EQ(At(cmyk, 20, 50), 0x0000FFu);
  EXPECT_NEAR(TColorRed(At(cmyk, 55, 50)), 128, 2);
  EXPECT_EQ(At(cmyk, 85, 50), 0xFF0000u);
}

TEST(PDFRendererColour, TransferValuesOutsideTheUnitRangeAreLimited) {
  // The mask group's grays 0.5 and 0.1 map to 1 and -0.6 through each function: red shows in full on the
  // left, nothing on the right.
  const TObjects group = {{5, Form("/BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >>",
                                   "0.5 g 0 0 50 100 re f 0.1 g 50 0 50 100 re f")}};
  const std::string functions[] = {
      "<< /FunctionType 2 /Domain [0 1] /C0 [-1] /C1 [3] /N 1 >>",
      StreamObject("/FunctionType 4 /Domain [0 1] /Range [-4 4]", "{4 mul 1 sub}"),
      "<< /FunctionType 2 /Domain [0 1] /C0 [-1] /C1 [3] /N 1 /Range [-2 2] >>",
  };
  for (const std::string& f : functions) {
    TObjects objects = group;
    objects.push_back({6, f});
    const TBitmap b = Ours(MaskedPage("/TR 6 0 R", "1 0 0 rg 0 0 100 100 re f", objects));
    EXPECT_EQ(At(b, 25, 50), 0x0000FFu) << f;
    EXPECT_EQ(At(b, 75, 50), 0xFF0000u) << f;
  }
}

// ---- Stencil masks filled with patterns ----------------------------------------------------------------------

namespace {

// An 80 x 80 stencil of a ring 10 samples wide, 10 samples in (bit 0 marks), drawn one sample a pixel
// over most of the page in the fill pattern: red and green stripes, or the axial shading of a shading
// pattern.
std::string StencilPage(const std::string& patternKind) {
  std::string bits;
  for (int y = 0; y < 80; ++y) {
    for (int byte = 0; byte < 10; ++byte) {
      unsigned char row = 0;
      for (int bit = 0; bit < 8; ++bit) {
        const int x = byte * 8 + bit;
        const bool inside = x >= 10 && x < 70 && y >= 10 && y < 70, hole = x >= 20 && x < 60 && y >= 20 && y < 60;
        if (!inside || hole) row |= static_cast<unsigned char>(0x80 >> bit);
      }
      bits += static_cast<char>(row);
    }
  }
  const std::string stencil =
      StreamObject("/Type /XObject /Subtype /Image /Width 80 /Height 80 /ImageMask true /BitsPerComponent 1", bits);
  const std::string tiling = StreamObject(
      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
      "1 0 0 rg 0 0 5 10 re f 0 0.6 0 rg 5 0 5 10 re f");
  const std::string shading =
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>";
  return Page("0.9 g 0 0 100 100 re f /Pattern cs /P scn q 80 0 0 80 10 10 cm /Im Do Q",
              "/Pattern << /P 6 0 R >> /XObject << /Im 5 0 R >>",
              {{5, stencil}, {6, patternKind == "tiling" ? tiling : shading}});
}

}  // namespace

TEST(PDFRendererColour, StencilMasksPaintTheirPattern) {
  // The ring (its left side lies 20 to 30 points in) shows the pattern; inside and outside it the page.
  const TBitmap tiled = Ours(StencilPage("tiling"));
  EXPECT_EQ(At(tiled, 22, 50), 0x0000FFu);  // a red stripe
  EXPECT_EQ(At(tiled, 27, 50), 0x009900u);  // a green one
  EXPECT_EQ(At(tiled, 50, 50), 0xE6E6E6u);
  EXPECT_EQ(At(tiled, 5, 50), 0xE6E6E6u);
  const TBitmap shaded = Ours(StencilPage("shading"));
  EXPECT_GT(TColorRed(At(shaded, 25, 50)), 150);
  EXPECT_GT(TColorBlue(At(shaded, 75, 50)), 150);
  EXPECT_EQ(At(shaded, 50, 50), 0xE6E6E6u);
}

TEST(PDFRendererColour, StencilMasksMatchTheReaders) {
  if (!ReadersInstalled()) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  for (const char* kind : {"tiling", "shading"})
    ExpectDrawnAsTheReadersDraw(std::string("a stencil filled with a ") + kind + " pattern", StencilPage(kind));
}

// ---- JPEG 2000 images with a palette of their own ---------------------------------------------------------

namespace {

std::string Box(const std::string& type, const std::string& content) {
  const uint32_t n = static_cast<uint32_t>(8 + content.size());
  return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + type + content;
}

// A JP2 file of 100 x 100 palette indexes (0 on the left half, 1 on the right) whose own palette maps them
// to red and blue, through its channel map; nothing when opj_compress cannot make the codestream.
std::optional<std::string> PalettedJP2() {
  if (!ToolAvailable("opj_compress")) return std::nullopt;
  TTempDir dir;
  std::string pgm = "P5\n100 100\n255\n";
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) pgm += static_cast<char>(x < 50 ? 0 : 1);
  WriteFileBytes(dir.File("in.pgm"), pgm);
  if (RunCommand("opj_compress -n 1 -i " + ShellQuote(dir.File("in.pgm")) + " -o " + ShellQuote(dir.File("in.j2k")) +
                 " >/dev/null 2>&1")
          .ExitCode != 0)
    return std::nullopt;
  const std::string header = Box("ihdr", std::string("\0\0\0\x64\0\0\0\x64\0\x01\x07\x07\0\0", 14)) +
                             Box("colr", std::string("\x01\0\0\0\0\0\x10", 7)) +
                             Box("pclr", std::string("\0\x02\x03\x07\x07\x07\xFF\0\0\0\0\xFF", 12)) +
                             Box("cmap", std::string("\0\0\x01\0\0\0\x01\x01\0\0\x01\x02", 12));
  return Box("jP  ", "\x0D\x0A\x87\x0A") + Box("ftyp", std::string("jp2 \0\0\0\0jp2 ", 12)) + Box("jp2h", header) +
         Box("jp2c", ReadFileBytes(dir.File("in.j2k")));
}

// The image over the whole page, one sample a pixel, in the space given.
std::string JPXPage(const std::string& jp2, const std::string& space) {
  return Page(
      "q 100 0 0 100 0 0 cm /Im Do Q", "/XObject << /Im 5 0 R >>",
      {{5, StreamObject("/Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace " +
                            space + " /Filter /JPXDecode",
                        jp2)}});
}

}  // namespace

TEST(PDFRendererColour, JPXPaletteIndexesTakeTheIndexedSpace) {
  const std::optional<std::string> jp2 = PalettedJP2();
  if (!jp2) GTEST_SKIP() << "opj_compress is not installed";
  // The indexes as coded pick the PDF's palette; without an Indexed space the file's own palette gives
  // its colours.
  const std::string space = "[/Indexed /DeviceRGB 1 <E08080 8080E0>]";
  const TBitmap indexed = Ours(JPXPage(*jp2, space));
  EXPECT_EQ(At(indexed, 25, 50), 0x8080E0u);
  EXPECT_EQ(At(indexed, 75, 50), 0xE08080u);
  const TBitmap own = Ours(JPXPage(*jp2, "/DeviceRGB"));
  EXPECT_EQ(At(own, 25, 50), 0x0000FFu);
  EXPECT_EQ(At(own, 75, 50), 0xFF0000u);
  if (ReadersInstalled()) ExpectDrawnAsTheReadersDraw("a JP2 palette in an Indexed space", JPXPage(*jp2, space));
}

// ---- Pattern cells under unusual matrices -------------------------------------------------------------------

namespace {

// Red on the left half of a 20-point cell, blue on its lower right quarter, under the pattern matrix.
std::string MirroredPage(const std::string& matrix) {
  return Page(
      "/Pattern cs /P scn 0 0 100 100 re f", "/Pattern << /P 6 0 R >>",
      {{6, Tiling("/PaintType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Matrix [" + matrix + "] /Resources << >>",
                  "1 0 0 rg 0 0 10 20 re f 0 0 1 rg 10 0 10 10 re f")}});
}

}  // namespace

TEST(PDFRendererColour, MirroredCellsLieOnTheirOrigin) {
  // Mirrored left and right about x = 33, the cell's red half covers 23 to 33, 43 to 53 ... and its blue
  // quarter 13 to 23: the pixel columns 23 and 32 are red, 33 and 22 are not.
  for (const char* matrix : {"-1 0 0 1 33 0", "-1 0 0 -1 33 47"}) {
    const TBitmap b = Ours(MirroredPage(matrix));
    for (int y : {5, 15, 55}) {
      EXPECT_EQ(At(b, 23, y), 0x0000FFu) << matrix << " at y " << y;
      EXPECT_EQ(At(b, 32, y), 0x0000FFu) << matrix << " at y " << y;
      EXPECT_NE(At(b, 33, y), 0x0000FFu) << matrix << " at y " << y;
      EXPECT_NE(At(b, 22, y), 0x0000FFu) << matrix << " at y " << y;
    }
  }
  // Mirrored up and down, and at twice the size: the same columns hold.
  const TBitmap twice = Ours(MirroredPage("-2 0 0 2 33 0"));
  EXPECT_EQ(At(twice, 13, 50), 0x0000FFu);
  EXPECT_NE(At(twice, 33, 50), 0x0000FFu);
}

TEST(PDFRendererColour, MirroredCellsMatchMutool) {
  // pdftoppm smooths mirrored cells over a pixel on each side; mutool lays them on whole pixels. (Cells
  // upright on the page lie a pixel lower than mutool lays them, as pdftoppm lays them: these are
  // mirrored up and down as well.)
  if (!ReadersInstalled()) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  for (const char* matrix : {"1 0 0 -1 0 47", "-1 0 0 -1 33 47", "-2 0 0 -2 31 47"})
    ExpectDrawnAsTheReadersDraw(std::string("a cell under [") + matrix + "]", MirroredPage(matrix), "mutool");
}

// ---- Strokes under unequal scales -------------------------------------------------------------------------

namespace {

// A horizontal and a vertical line of width 4 (and a dashed diagonal) under the matrix, stroked in red
// or in a red tiling pattern: the pen is the user space's round pen as the matrix maps it.
std::string StrokePage(const std::string& matrix, bool pattern) {
  return Page(
      "q " + matrix + " cm " + (pattern ? "/Pattern CS /P SCN" : "1 0 0 RG") +
          " 4 w 2 20 m 22 20 l 12 40 m 12 90 l S [6 3] 0 d 1 w 2 95 m 22 60 l S Q",
      "/Pattern << /P 6 0 R >>",
      {{6, Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>", "1 0 0 rg 0 0 10 10 re f")}});
}

const char* const kStrokeMatrices[] = {"4 0 0 1 0 0", "1 0 0 0.5 40 10", "2 0 1 1 10 0", "2.5 1.5 -0.6 1 40 -10"};

}  // namespace

TEST(PDFRendererColour, StrokesUnderUnequalScalesTakeTheMappedPen) {
  // Under 4 0 0 1 the vertical line (x = 12) is 16 pixels wide and the horizontal one 4 high, for a
  // colour and for a pattern alike.
  for (bool pattern : {false, true}) {
    const TBitmap b = Ours(StrokePage("4 0 0 1 0 0", pattern));
    int wide = 0;
    for (int x = 0; x < 100; ++x) wide += At(b, x, 50) == 0x0000FFu;
    EXPECT_EQ(wide, 16) << (pattern ? "pattern" : "colour");
    int high = 0;
    for (int y = 0; y < 40; ++y) high += At(b, 40, y) == 0x0000FFu;
    EXPECT_EQ(high, 4) << (pattern ? "pattern" : "colour");
  }
}

TEST(PDFRendererColour, StrokesUnderUnequalScalesMatchTheReaders) {
  if (!ReadersInstalled()) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  for (const char* matrix : kStrokeMatrices)
    for (bool pattern : {false, true})
      ExpectDrawnAsTheReadersDraw(std::string(pattern ? "a pattern" : "a colour") + " stroked under " + matrix,
                                  StrokePage(matrix, pattern));
}
