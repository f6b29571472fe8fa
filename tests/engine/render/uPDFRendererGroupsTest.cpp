// Transparency groups, blend modes and soft masks in the page renderer: fixtures of every blend mode,
// luminosity and alpha masks, isolated, non-isolated and knockout groups, white inside groups and groups
// reaching past the page, judged against pdftoppm; exact pixels where the compositing rule fixes them;
// the caller's canvas, the destinations that draw groups straight, an encrypted copy, and the bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/support/CallerCairo.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

// A one-page file of 144 x 144 points (300 pixels a side at 150 dpi): the content as object 4.
std::string PageFile(const std::string& content, const std::string& resources, const TObjects& objects = {},
                     const std::string& box = "/MediaBox [0 0 144 144]") {
  TObjects all = objects;
  all.push_back({4, StreamObject("", content)});
  return OnePageDocument(box + " /Resources << " + resources + " >> /Contents 4 0 R", "", all);
}

// Four coloured quarters under everything.
const std::string kBackdrop =
    "0.9 0.2 0.1 rg 0 0 72 72 re f 0.1 0.6 0.9 rg 72 0 72 72 re f "
    "0.95 0.9 0.2 rg 0 72 72 72 re f 0.3 0.3 0.35 rg 72 72 72 72 re f ";
// What the groups paint: colours, a white square and a gray one, leaving parts of the box untouched.
const std::string kShapes =
    "0.2 0.8 0.4 rg 16 16 64 64 re f 0.8 0.3 0.7 rg 56 56 70 70 re f 1 1 1 rg 30 92 30 30 re f "
    "0.5 g 92 16 30 30 re f 0 0 0.6 rg 10 64 20 60 re f";

std::string Form(const std::string& entries, const std::string& content) {
  return StreamObject("/Type /XObject /Subtype /Form " + entries, content);
}

// The same with colours whose two lower channels are equal. pdftoppm's Hue and Saturation lose the
// middle channel of a colour to an overflow (Ghostscript and MuPDF draw the format's formula, as we
// do), so these modes are judged against it on colours that have no middle channel.
const std::string kEvenBackdrop =
    "0.9 0.2 0.2 rg 0 0 72 72 re f 0.1 0.1 0.9 rg 72 0 72 72 re f "
    "0.3 0.95 0.3 rg 0 72 72 72 re f 0.3 0.3 0.35 rg 72 72 72 72 re f ";
const std::string kEvenShapes =
    "0.2 0.8 0.2 rg 16 16 64 64 re f 0.8 0.3 0.3 rg 56 56 70 70 re f 1 1 1 rg 30 92 30 30 re f "
    "0.5 g 92 16 30 30 re f 0 0 0.6 rg 10 64 20 60 re f";

// The backdrop, then the form 5 drawn under the graphics state /S.
std::string GroupPage(const std::string& state, const std::string& formEntries, const std::string& formContent,
                      const TObjects& more = {}, const std::string& backdrop = kBackdrop) {
  TObjects objects = more;
  objects.push_back({5, Form(formEntries, formContent)});
  return PageFile(backdrop + "/S gs /Fm Do", "/ExtGState << /S << " + state + " >> >> /XObject << /Fm 5 0 R >>",
                  objects);
}

const char* const kModes[] = {"Normal",     "Multiply",   "Screen",    "Overlay",   "Darken",     "Lighten",
                              "ColorDodge", "ColorBurn",  "HardLight", "SoftLight", "Difference", "Exclusion",
                              "Hue",        "Saturation", "Color",     "Luminosity"};

// An 8 x 8 RGB image of a colour ramp.
std::string RampImage(int number) {
  std::string pixels;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pixels += {char(x * 32), char(y * 32), char(200)};
  (void)number;
  return StreamObject("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                      pixels);
}

struct TFixture {
  std::string Name;
  std::string File;
};

std::vector<TFixture> Fixtures() {
  std::vector<TFixture> f;
  const std::string group = "/BBox [8 8 136 136] /Group << /S /Transparency >>";
  for (const char* mode : kModes) {
    const bool even = std::string(mode) == "Hue" || std::string(mode) == "Saturation";
    f.push_back(
        {std::string("blend mode ") + mode, GroupPage(std::string("/BM /") + mode, group, even ? kEvenShapes : kShapes,
                                                      {}, even ? kEvenBackdrop : kBackdrop)});
  }
  // Without a group each object blends on its own: the overlapping squares blend with each other too.
  f.push_back({"Exclusion without a group", GroupPage("/BM /Exclusion", "/BBox [8 8 136 136]", kShapes)});
  f.push_back(
      {"strokes with Difference",
       PageFile(kBackdrop + "/S gs 1 1 1 RG 9 w 10 10 m 130 130 l 10 130 l S 0 0 1 RG [12 6] 0 d 20 70 m 130 40 l S",
                "/ExtGState << /S << /BM /Difference >> >>")});
  f.push_back({"Multiply at ca 0.6", GroupPage("/BM /Multiply /ca 0.6", group, kShapes)});
  f.push_back({"Luminosity at ca 0.5, isolated",
               GroupPage("/BM /Luminosity /ca 0.5", group + " /Group << /S /Transparency /I true >>", kShapes)});
  f.push_back({"a form without a group drawn with Screen", GroupPage("/BM /Screen", "/BBox [8 8 136 136]", kShapes)});
  f.push_back({"white stays white in an isolated group",
               GroupPage("/ca 1", "/BBox [8 8 136 136] /Group << /S /Transparency /I true >>", kShapes)});
  f.push_back({"an isolated group at ca 0.5",
               GroupPage("/ca 0.5", "/BBox [8 8 136 136] /Group << /S /Transparency /I true >>", kShapes)});
  f.push_back({"a group whose BBox lies partly outside the page",
               GroupPage("/BM /Multiply /ca 0.7", "/BBox [-60 -60 100 200] /Group << /S /Transparency >>",
                         "0.2 0.5 0.9 rg -60 -60 160 260 re f 1 1 1 rg -20 -20 60 60 re f " + kShapes)});
  f.push_back(
      {"a rotated group, its box normalised",
       PageFile(kBackdrop + "q 0.866 0.5 -0.5 0.866 70 -20 cm /S gs /Fm Do Q",
                "/ExtGState << /S << /BM /Difference >> >> /XObject << /Fm 5 0 R >>", {{5, Form(group, kShapes)}})});
  // Groups inside groups: a Multiply form inside an isolated group blends with the group alone, inside a
  // non-isolated one with the page; knockout groups are drawn as any other (as pdftoppm draws them).
  const std::string inner =
      "/Resources << /ExtGState << /M << /BM /Multiply >> /H << /ca 0.5 >> >> "
      "/XObject << /In 6 0 R >> >>";
  const TObjects innerForm = {
      {6, Form("/BBox [0 0 144 144]", "1 1 0 rg 50 50 80 80 re f 0.2 0.2 1 rg 5 5 30 30 re f")}};
  f.push_back({"Multiply inside an isolated group",
               GroupPage("/ca 1", "/BBox [0 0 144 144] /Group << /S /Transparency /I true >> " + inner,
                         "1 0 0 rg 20 20 70 70 re f /M gs /In Do", innerForm)});
  f.push_back({"Multiply inside a non-isolated group",
               GroupPage("/ca 1", "/BBox [0 0 144 144] /Group << /S /Transparency /I false >> " + inner,
                         "1 0 0 rg 20 20 70 70 re f /M gs /In Do", innerForm)});
  f.push_back({"Multiply inside a non-isolated group at ca 0.8",
               GroupPage("/ca 0.8", "/BBox [0 0 144 144] /Group << /S /Transparency >> " + inner,
                         "1 0 0 rg 20 20 70 70 re f /M gs /In Do", innerForm)});
  f.push_back(
      {"a knockout group", GroupPage("/ca 1", "/BBox [0 0 144 144] /Group << /S /Transparency /K true >> " + inner,
                                     "/H gs 1 0 0 rg 20 20 70 70 re f 0 1 0 rg 50 50 70 70 re f")});
  f.push_back({"a knockout isolated group at ca 0.7",
               GroupPage("/ca 0.7", "/BBox [0 0 144 144] /Group << /S /Transparency /K true /I true >> " + inner,
                         "/H gs 1 0 0 rg 20 20 70 70 re f 0 1 0 rg 50 50 70 70 re f /M gs /In Do", innerForm)});

  // Soft masks: the mask group 6 paints two grays and leaves a corner to the backdrop colour.
  const TObjects maskGroup = {
      {6, Form("/BBox [16 16 128 128] /Group << /S /Transparency /CS /DeviceGray >>",
               "0.9 g 16 16 56 112 re f 0.45 g 72 16 56 56 re f")},
      {7, "<< /FunctionType 2 /Domain [0 1] /C0 [0.15] /C1 [0.95] /N 1 >>"},
      {8, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"},
  };
  const std::string full = "/BBox [0 0 144 144]";
  const std::string red = "1 0 0 rg 0 0 144 144 re f 0 0 1 rg 40 40 60 60 re f";
  f.push_back(
      {"a luminosity mask", GroupPage("/SMask << /Type /Mask /S /Luminosity /G 6 0 R >>", full, red, maskGroup)});
  f.push_back({"a luminosity mask with BC and TR",
               GroupPage("/SMask << /S /Luminosity /G 6 0 R /BC [0.6] /TR 7 0 R >>", full, red, maskGroup)});
  f.push_back({"a luminosity mask with an RGB backdrop colour",
               GroupPage("/SMask << /S /Luminosity /G 9 0 R /BC [0.2 0.9 0.4] >>", full, red,
                         {{9, Form("/BBox [16 16 128 128] /Group << /S /Transparency /CS /DeviceRGB >>",
                                   "1 0.5 0 rg 16 16 56 112 re f")}})});
  const TObjects alphaGroup = {
      {6, Form("/BBox [16 16 128 128] /Group << /S /Transparency >> /Resources << /ExtGState << /A << /ca 0.4 >> >> >>",
               "0 g 16 16 56 112 re f /A gs 0.5 g 60 40 68 68 re f")},
      {8, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"},
  };
  f.push_back({"an alpha mask", GroupPage("/SMask << /S /Alpha /G 6 0 R >>", full, red, alphaGroup)});
  // Outside its BBox the group's alpha is 0, which TR maps as any other value (as Ghostscript reads it;
  // pdftoppm leaves 0 there): the group here covers the page.
  f.push_back({"an alpha mask with TR",
               GroupPage("/SMask << /S /Alpha /G 9 0 R /TR 8 0 R >>", full, red,
                         {{9, Form("/BBox [0 0 144 144] /Group << /S /Transparency >> /Resources << /ExtGState << "
                                   "/A << /ca 0.4 >> >> >>",
                                   "0 g 16 16 56 112 re f /A gs 0.5 g 60 40 68 68 re f")},
                          alphaGroup[1]})});
  // A mask group paints nothing past its BBox: there the mask is the backdrop's (black for luminosity,
  // transparent for alpha), whatever the group's content covers.
  const TObjects wideGroup = {
      {9, Form("/BBox [16 16 72 128] /Group << /S /Transparency /CS /DeviceGray >>", "1 g 0 0 144 144 re f")}};
  f.push_back({"a luminosity mask whose group paints past its BBox",
               GroupPage("/SMask << /S /Luminosity /G 9 0 R >>", full, red, wideGroup)});
  f.push_back({"an alpha mask whose group paints past its BBox",
               GroupPage("/SMask << /S /Alpha /G 9 0 R >>", full, red, wideGroup)});
  f.push_back(
      {"a mask whose G is no group masks nothing", GroupPage("/SMask << /S /Alpha /G 9 0 R >>", full, red,
                                                             {{9, Form("/BBox [0 0 50 50]", "0 g 0 0 50 50 re f")}})});
  f.push_back(
      {"a masked group", GroupPage("/SMask << /S /Luminosity /G 6 0 R /BC [0.2] >>", group, kShapes, maskGroup)});
  f.push_back({"a mask with Multiply and ca 0.7",
               GroupPage("/SMask << /S /Luminosity /G 6 0 R >> /BM /Multiply /ca 0.7", group, kShapes, maskGroup)});
  f.push_back({"SMask None clears the mask",
               PageFile(kBackdrop + "/S gs /N gs /Fm Do",
                        "/ExtGState << /S << /SMask << /S /Luminosity /G 6 0 R >> >> /N << /SMask /None >> >> "
                        "/XObject << /Fm 5 0 R >>",
                        {{5, Form(full, red)}, maskGroup[0]})});
  f.push_back({"a masked image", PageFile(kBackdrop + "/S gs q 120 0 0 120 12 12 cm /Im Do Q",
                                          "/ExtGState << /S << /SMask << /S /Luminosity /G 6 0 R /BC [0.1] >> >> >> "
                                          "/XObject << /Im 10 0 R >>",
                                          {{10, RampImage(10)}, maskGroup[0]})});
  f.push_back(
      {"an image at ca 0.5 with Hard Light",
       PageFile(kBackdrop + "/S gs q 120 0 0 120 12 12 cm /Im Do Q",
                "/ExtGState << /S << /ca 0.5 /BM /HardLight >> >> /XObject << /Im 10 0 R >>", {{10, RampImage(10)}})});
  f.push_back({"a mask set by the group's own gs",
               GroupPage("/ca 1",
                         "/BBox [0 0 144 144] /Group << /S /Transparency /I true >> /Resources << /ExtGState << "
                         "/Own << /SMask << /S /Luminosity /G 6 0 R >> >> >> /XObject << /Im 10 0 R >> >>",
                         "0 0.4 0 rg 0 0 40 144 re f /Own gs q 100 0 0 100 40 20 cm /Im Do Q",
                         {{10, RampImage(10)}, maskGroup[0]})});
  return f;
}

// ---- Fixtures both readers draw alike ------------------------------------------------------------------

// A luminosity mask: white on the left half of the page, 0.3 gray on the right.
const TObjects kHalfMask = {{6, Form("/BBox [0 0 144 144] /Group << /S /Transparency /CS /DeviceGray >>",
                                     "1 g 0 0 72 144 re f 0.3 g 72 0 72 144 re f")}};

// An axial and a radial shading pattern, both extended over the whole page.
const std::string kShadingPatterns =
    "/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 144 144] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.9 0] /C1 [0 0.2 1] /N 1 >> /Extend [true true] >> >> "
    "/P1 << /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [72 72 0 72 72 60] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0.8] /C1 [0.9 0.3 0] /N 1 >> /Extend [true true] >> >> >>";

// A 160 x 160 RGB image (one sample a device pixel at 72 dpi) with its own 160 x 160 soft mask as object 11.
TObjects MaskedImage() {
  std::string pixels, alpha;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) {
      pixels += {char(x * 8 / 5), char(y * 8 / 5), char(200)};
      alpha += char(((x + y) * 4 / 5) & 255);
    }
  return {{10, StreamObject("/Type /XObject /Subtype /Image /Width 160 /Height 160 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8 /SMask 11 0 R",
                            pixels)},
          {11, StreamObject("/Type /XObject /Subtype /Image /Width 160 /Height 160 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8",
                            alpha)}};
}

// Pages on which pdftoppm and mutool agree within 0.005: the edges of images and tiling cells lie off the
// page or on whole pixels (the readers lay those each a pixel their own way).
std::vector<TFixture> ReaderFixtures() {
  std::vector<TFixture> f;
  // An image's own soft mask takes the place of the state's: the state's mask would hide the right half.
  TObjects image = MaskedImage();
  image.push_back(kHalfMask[0]);
  image.push_back({7, Form("/BBox [0 0 144 144] /Group << /S /Transparency >>", "0 g 0 0 72 144 re f")});
  for (const auto& [name, state] :
       {std::pair{"luminosity", "/SMask << /S /Luminosity /G 6 0 R >>"}, {"alpha", "/SMask << /S /Alpha /G 7 0 R >>"}})
    f.push_back({std::string("an image's own soft mask under the state's ") + name + " mask",
                 PageFile(kBackdrop + "/S gs q 160 0 0 160 -8 -8 cm /Im Do Q",
                          std::string("/ExtGState << /S << ") + state + " >> >> /XObject << /Im 10 0 R >>", image)});
  // Inline images take the blend mode, the soft mask and the alpha as image XObjects do (20 x 20 samples,
  // 8 device pixels each, the image's edges off the page).
  std::string samples;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) samples += {char(x * 12), char(y * 12), char(200)};
  for (const auto& [name, state] : {std::pair{"Multiply", "/BM /Multiply"},
                                    {"a soft mask", "/SMask << /S /Luminosity /G 6 0 R >>"},
                                    {"alpha 0.5", "/ca 0.5"}})
    f.push_back(
        {std::string("an inline image with ") + name,
         PageFile(kBackdrop + "/S gs q 160 0 0 160 -8 -8 cm BI /W 20 /H 20 /CS /RGB /BPC 8 ID " + samples + " EI Q",
                  std::string("/ExtGState << /S << ") + state + " >> >>", kHalfMask)});
  // Shading patterns filled and stroked take the blend mode, the soft mask and the alpha.
  const std::pair<const char*, const char*> states[] = {
      {"Multiply", "/BM /Multiply"},
      {"a soft mask", "/SMask << /S /Luminosity /G 6 0 R >>"},
      {"Difference and a soft mask", "/BM /Difference /SMask << /S /Luminosity /G 6 0 R >>"},
      {"alpha 0.5", "/ca 0.5 /CA 0.5"}};
  for (const auto& [name, state] : states) {
    const std::string resources = std::string("/ExtGState << /S << ") + state + " >> >> " + kShadingPatterns;
    f.push_back({std::string("a shading pattern filled with ") + name,
                 PageFile(kBackdrop + "/S gs /Pattern cs /P0 scn 8 8 128 128 re f", resources, kHalfMask)});
    f.push_back({std::string("a shading pattern stroked with ") + name,
                 PageFile(kBackdrop + "/S gs /Pattern CS /P1 SCN 16 w 8 40 m 136 40 l 8 104 m 136 104 l S", resources,
                          kHalfMask)});
  }
  // The same inside a tiling pattern's cell (one cell over the page, its edges off the page).
  for (const auto& [name, state] :
       {std::pair{"Multiply", "/BM /Multiply"}, {"a soft mask", "/SMask << /S /Luminosity /G 6 0 R >>"}}) {
    TObjects cell = kHalfMask;
    cell.push_back({12, StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 160 160] /XStep 170 "
                                     "/YStep 170 /Matrix [1 0 0 1 -8 -8] /Resources << /ExtGState << /S << " +
                                         std::string(state) + " >> >> " + kShadingPatterns + " >>",
                                     "0.2 0.8 0.4 rg 0 0 80 160 re f 0.9 0.6 0.5 rg 80 0 80 160 re f "
                                     "/S gs /Pattern cs /P0 scn 24 24 112 112 re f")});
    f.push_back({std::string("a shading pattern in a tiling cell with ") + name,
                 PageFile(kBackdrop + "/Pattern cs /T scn 0 0 144 144 re f", "/Pattern << /T 12 0 R >>", cell)});
  }
  // A transfer function running from -1 to 2, clamped, over a mask of black and white; the backdrop
  // colour where the mask's group (its BBox within the page) paints nothing.
  const std::string form = "1 0 0 rg 0 0 144 144 re f 0 0 1 rg 40 40 60 60 re f";
  const TObjects blackAndWhite = {{5, Form("/BBox [0 0 144 144]", form)},
                                  {6, Form("/BBox [24 24 120 120] /Group << /S /Transparency /CS /DeviceGray >>",
                                           "1 g 0 0 72 144 re f 0 g 72 0 72 72 re f")},
                                  {7, "<< /FunctionType 2 /Domain [0 1] /C0 [-1] /C1 [2] /N 1 >>"}};
  f.push_back({"a transfer function beyond 0..1, clamped",
               PageFile(kBackdrop + "/S gs 1 0 0 rg 8 8 128 128 re f",
                        "/ExtGState << /S << /SMask << /S /Luminosity /G 6 0 R /TR 7 0 R >> >> >>", blackAndWhite)});
  const TObjects grays = {{5, Form("/BBox [0 0 144 144]", form)},
                          {6, Form("/BBox [16 16 128 128] /Group << /S /Transparency /CS /DeviceGray >>",
                                   "0.9 g 16 16 56 112 re f 0.45 g 72 16 56 56 re f 0.2 g 72 72 56 56 re f")},
                          {9, Form("/BBox [24 24 120 120] /Group << /S /Transparency /CS /DeviceRGB >>",
                                   "0.9 0.9 0.2 rg 0 0 72 144 re f")}};
  f.push_back({"a gray backdrop colour outside the mask's BBox",
               GroupPage("/SMask << /S /Luminosity /G 6 0 R /BC [0.7] >>", "/BBox [0 0 144 144]", form, grays)});
  f.push_back({"a gray backdrop colour outside the mask's BBox over a fill",
               PageFile(kBackdrop + "/S gs 1 0 0 rg 0 0 144 144 re f",
                        "/ExtGState << /S << /SMask << /S /Luminosity /G 6 0 R /BC [0.7] >> >> >>", grays)});
  f.push_back(
      {"an RGB backdrop colour outside the mask's BBox",
       GroupPage("/SMask << /S /Luminosity /G 9 0 R /BC [0.2 0.9 0.6] >>", "/BBox [0 0 144 144]", form, grays)});
  return f;
}

// pdftoppm's drawing of the file at 150 dpi, made once for each file however many tests judge by it.
const std::optional<TBitmap>& Theirs(const std::string& file) {
  static std::map<std::string, std::optional<TBitmap>> drawn;
  if (const auto found = drawn.find(file); found != drawn.end()) return found->second;
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  return drawn.emplace(file, PdftoppmPage(path, 1, 150)).first->second;
}

TBitmap Ours(const std::string& file, double resolution = 150) {
  TPageRender r(file);
  EXPECT_TRUE(r.Loaded);
  r.Renderer.Resolution = resolution;
  return r.Render();
}

// A 100 x 100 point page at 72 dpi, its pixel (x, y) in PDF coordinates (y upwards).
TColor At(const TBitmap& bitmap, int x, int y) {
  return bitmap.GetPixelColor(x, bitmap.Height() - 1 - y);
}

std::string SmallPage(const std::string& content, const std::string& resources, const TObjects& objects) {
  return PageFile(content, resources, objects, "/MediaBox [0 0 100 100]");
}

constexpr TColor kWhite = 0xFFFFFF, kBlue = 0xFF0000, kRed = 0x0000FF;

// A caller's cairo with the calls that read an image surface's pixels back.
struct TReadableCairo : TCallerCairo {
  unsigned char* (*const data)(void*) = Get<unsigned char*(void*)>("cairo_image_surface_get_data");
  void (*const flush)(void*) = Get<void(void*)>("cairo_surface_flush");
  int (*const stride)(void*) = Get<int(void*)>("cairo_image_surface_get_stride");
  bool Reads() const { return data && flush && stride; }
};

}  // namespace

TEST(PDFRendererGroups, FixturesMatchPdftoppm) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  const double start = ThreadCpuSeconds();
  for (const TFixture& c : Fixtures()) {
    SCOPED_TRACE(c.Name);
    const TBitmap ours = Ours(c.File);
    const std::optional<TBitmap>& theirs = Theirs(c.File);
    ASSERT_TRUE(theirs.has_value());
    const double distance = NormalisedRMSE(ours, *theirs, 4);
    std::printf("%-60s %.4f\n", c.Name.c_str(), distance);
    EXPECT_LE(distance, 0.04);
  }
  // Took 3.66 s of CPU under the sanitizers on a busy machine: 33x headroom.
  EXPECT_CPU_WITHIN(start, 120.0);
}

// Where pdftoppm and mutool agree within 0.005, ours lies within 0.01 of each, at 72 dpi: the fixtures whose
// name begins with the text.
void ExpectAsBothReadersDraw(const std::string& prefix) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  int judged = 0;
  for (const TFixture& c : ReaderFixtures()) {
    if (c.Name.compare(0, prefix.size(), prefix) != 0) continue;
    SCOPED_TRACE(c.Name);
    ++judged;
    TTempDir dir;
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, c.File);
    const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72), mupdf = MutoolPage(path, 1, 72);
    ASSERT_TRUE(poppler && mupdf);
    const TBitmap ours = Ours(c.File, 72);
    const double readers = NormalisedRMSE(*poppler, *mupdf, 4), toPoppler = NormalisedRMSE(ours, *poppler, 4),
                 toMupdf = NormalisedRMSE(ours, *mupdf, 4);
    std::printf("%-66s pdftoppm %.4f mutool %.4f readers %.4f\n", c.Name.c_str(), toPoppler, toMupdf, readers);
    ASSERT_LE(readers, 0.005) << "the readers disagree: the fixture judges nothing";
    EXPECT_LE(toPoppler, 0.01);
    EXPECT_LE(toMupdf, 0.01);
  }
  EXPECT_GT(judged, 0);
}

TEST(PDFRendererGroups, ImagesMaskedAndBlendedAsBothReadersDrawThem) {
  ExpectAsBothReadersDraw("an image's own soft mask");
  ExpectAsBothReadersDraw("an inline image");
}

TEST(PDFRendererGroups, ShadingPatternsBlendAndMaskAsBothReadersDrawThem) {
  ExpectAsBothReadersDraw("a shading pattern");
}

TEST(PDFRendererGroups, MaskTransferAndBackdropAsBothReadersDrawThem) {
  ExpectAsBothReadersDraw("a transfer function");
  ExpectAsBothReadersDraw("a gray backdrop");
  ExpectAsBothReadersDraw("an RGB backdrop");
}

// An image's own soft mask, a shading pattern under Multiply and one under a soft mask, read deciphered
// from a copy qpdf encrypts, draw as the plain file does.
TEST(PDFRendererGroups, EncryptedCopyMasksAndBlendsTheSame) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::vector<TFixture> fixtures = ReaderFixtures();
  for (const char* name :
       {"an image's own soft mask under the state's luminosity mask", "a shading pattern filled with Multiply",
        "a shading pattern in a tiling cell with a soft mask"}) {
    SCOPED_TRACE(name);
    const auto found =
        std::find_if(fixtures.begin(), fixtures.end(), [&](const TFixture& f) { return f.Name == name; });
    ASSERT_NE(found, fixtures.end());
    const auto [plain, encrypted] = RenderPlainAndEncrypted(found->File);
    ASSERT_FALSE(plain.Empty());
    EXPECT_EQ(plain.Pixels(), encrypted.Pixels());
  }
}

TEST(PDFRendererGroups, CompositingRulesGiveExactPixels) {
  // Blue page, an isolated group over it (BBox the whole page): a white square, a red one, and nothing
  // elsewhere. White stays white, what the group leaves keeps the page, alpha 1 is opaque, and the group
  // reaches its last row and column.
  const TObjects form = {{5, Form("/BBox [0 0 100 100] /Group << /S /Transparency /I true >>",
                                  "1 1 1 rg 10 10 30 30 re f 1 0 0 rg 60 0 40 100 re f 0 0.5 0 rg 0 60 20 40 re f")}};
  const std::string page = "0 0 1 rg 0 0 100 100 re f /S gs /Fm Do";
  struct TCase {
    const char* State;
    int X, Y;
    TColor Expected;
  };
  const TCase cases[] = {
      {"/ca 1", 25, 25, kWhite},
      {"/ca 1", 50, 50, kBlue},
      {"/ca 1", 99, 0, kRed},
      {"/ca 1", 99, 99, kRed},
      {"/ca 1", 60, 99, kRed},
      {"/ca 1", 5, 80, 0x008000},
      {"/BM /Multiply", 25, 25, kBlue},
      {"/BM /Multiply", 80, 50, 0x000000},
      {"/BM /Screen", 25, 25, kWhite},
      {"/BM /Screen", 80, 50, 0xFF00FF},
      {"/BM /Difference", 25, 25, 0x00FFFF},
  };
  for (const TCase& c : cases) {
    const TBitmap b = Ours(
        SmallPage(page, std::string("/ExtGState << /S << ") + c.State + " >> >> /XObject << /Fm 5 0 R >>", form), 72);
    EXPECT_EQ(At(b, c.X, c.Y), c.Expected) << c.State << " at " << c.X << "," << c.Y;
  }
  // Multiply over a white page shows the form's own colours.
  const TBitmap white =
      Ours(SmallPage("/S gs /Fm Do", "/ExtGState << /S << /BM /Multiply >> >> /XObject << /Fm 5 0 R >>", form), 72);
  EXPECT_EQ(At(white, 80, 50), kRed);
  EXPECT_EQ(At(white, 5, 80), 0x008000u);
  // Text is painted with the blend mode too: the stem of a large red I multiplied into blue is black.
  const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  for (const auto& [state, expected] : {std::pair{"/BM /Multiply", 0x000000u}, {"/BM /Normal", kRed}}) {
    const TBitmap text = Ours(SmallPage("0 0 1 rg 0 0 100 100 re f /S gs BT /F1 120 Tf 1 0 0 rg 20 5 Td (I) Tj ET",
                                        std::string("/ExtGState << /S << ") + state + " >> >> " + font, {}),
                              72);
    EXPECT_EQ(At(text, 36, 40), expected) << state;
  }
  // Half alpha over blue: red and blue mixed evenly.
  const TBitmap half = Ours(SmallPage(page, "/ExtGState << /S << /ca 0.5 >> >> /XObject << /Fm 5 0 R >>", form), 72);
  const TColor mixed = At(half, 80, 50);
  EXPECT_NEAR(TColorRed(mixed), 128, 1);
  EXPECT_NEAR(TColorBlue(mixed), 128, 1);
  EXPECT_EQ(TColorGreen(mixed), 0);
}

TEST(PDFRendererGroups, SoftMasksShapeWhatIsDrawn) {
  // A red page-wide form under a luminosity mask whose group is white on the left half and black on
  // the right: red on the left, the blue page on the right; the alpha of a group painted on the left
  // half only does the same; the transfer function and the backdrop colour change what is left over.
  const TObjects objects = {
      {5, Form("/BBox [0 0 100 100]", "1 0 0 rg 0 0 100 100 re f")},
      {6, Form("/BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >>",
               "1 g 0 0 50 100 re f 0 g 50 0 50 100 re f")},
      {7, Form("/BBox [0 0 50 100] /Group << /S /Transparency >>", "0 g 0 0 50 100 re f")},
      {9, Form("/BBox [0 0 50 100]", "0 g 0 0 50 100 re f")},
      {8, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"},
  };
  struct TCase {
    const char* Mask;
    TColor Left, Right;
  };
  const TCase cases[] = {
      {"/S /Luminosity /G 6 0 R", kRed, kBlue},
      {"/S /Luminosity /G 6 0 R /TR 8 0 R", kBlue, kRed},
      {"/S /Alpha /G 7 0 R", kRed, kBlue},
      {"/S /Alpha /G 7 0 R /TR 8 0 R", kBlue, kRed},
      {"/S /Luminosity /G 7 0 R /BC [1]", kBlue, kRed},  // black where drawn, white backdrop elsewhere
      {"/S /Luminosity /G 7 0 R", kBlue, kBlue},         // black backdrop by default
      {"/S /Other /G 6 0 R", kRed, kRed},                // no mask of that subtype
      {"/S /Luminosity", kRed, kRed},                    // no group: no mask
      {"/S /Alpha /G 9 0 R", kRed, kRed},                // a G that is no group: no mask
  };
  for (const TCase& c : cases) {
    const std::string file = SmallPage(
        "0 0 1 rg 0 0 100 100 re f /S gs /Fm Do",
        std::string("/ExtGState << /S << /SMask << ") + c.Mask + " >> >> >> /XObject << /Fm 5 0 R >>", objects);
    const TBitmap b = Ours(file, 72);
    EXPECT_EQ(At(b, 20, 50), c.Left) << c.Mask;
    EXPECT_EQ(At(b, 80, 50), c.Right) << c.Mask;
  }
}

TEST(PDFRendererGroups, EncryptedCopyRendersTheSame) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const TObjects objects = {
      {5, Form("/BBox [0 0 100 100] /Group << /S /Transparency /I true >>",
               "1 0 0 rg 0 0 100 100 re f 1 1 1 rg 10 10 20 20 re f")},
      {6, Form("/BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >>", "1 g 0 0 50 100 re f")},
  };
  const std::string file = SmallPage(
      "0 0 1 rg 0 0 100 100 re f /S gs /Fm Do",
      "/ExtGState << /S << /BM /Multiply /SMask << /S /Luminosity /G 6 0 R >> >> >> /XObject << /Fm 5 0 R >>", objects);
  const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
  ASSERT_FALSE(plain.Empty());
  ASSERT_EQ(plain.Pixels(), encrypted.Pixels());
  EXPECT_EQ(At(encrypted, 20, 50), 0x000000u);  // red multiplied into blue
  EXPECT_EQ(At(encrypted, 15, 15), kBlue);      // white multiplied into blue
  EXPECT_EQ(At(encrypted, 80, 50), kBlue);      // masked out
}

TEST(PDFRendererGroups, CallersCanvases) {
  const TObjects objects = {
      {5, Form("/BBox [0 0 100 100] /Group << /S /Transparency /I true >>", "1 0 0 rg 0 0 50 100 re f")}};
  const auto file = [&](const char* state) {
    return SmallPage("0 0 1 rg 0 0 100 100 re f /S gs /Fm Do",
                     std::string("/ExtGState << /S << ") + state + " >> >> /XObject << /Fm 5 0 R >>", objects);
  };
  // A canvas on a bitmap of the caller's can be read: Multiply blends.
  {
    TPageRender r(file("/BM /Multiply"));
    TBitmap target;
    target.SetSize(100, 100);
    {
      TCanvas canvas(target);
      r.Renderer.Canvas = &canvas;
      r.Renderer.Destination = TPDFRenderer::rdCanvas;
      r.Renderer.RenderPage();
    }
    EXPECT_EQ(target.GetPixelColor(25, 50), 0x000000u);
    EXPECT_EQ(target.GetPixelColor(75, 50), kBlue);
  }
  // A caller's own cairo context cannot be read: cairo blends the group onto it (Multiply: red into
  // blue is black), its alpha still applied.
  TReadableCairo cairo;
  if (!cairo.Complete()) GTEST_SKIP() << "cairo is not installed";
  ASSERT_TRUE(cairo.Reads());
  struct TCase {
    const char* State;
    int Red, Blue;
  };
  const TCase cases[] = {{"/BM /Multiply", 0, 0}, {"/BM /Screen", 255, 255}, {"/ca 0.5", 128, 127}, {"/ca 1", 255, 0}};
  for (const TCase& c : cases) {
    void* surface = cairo.create_surface(1 /* RGB24 */, 100, 100);
    cairo_t* context = cairo.create(surface);
    {
      TPageRender r(file(c.State));
      TCanvas canvas(context);
      r.Renderer.Canvas = &canvas;
      r.Renderer.Destination = TPDFRenderer::rdCanvas;
      r.Renderer.RenderPage();
    }
    cairo.flush(surface);
    const unsigned char* p = cairo.data(surface) + 50 * cairo.stride(surface) + 4 * 25;
    EXPECT_NEAR(p[2], c.Red, 1) << c.State;
    EXPECT_NEAR(p[0], c.Blue, 1) << c.State;
    EXPECT_EQ(cairo.status(context), 0);
    cairo.destroy(context);
    cairo.destroy_surface(surface);
  }
}

// Every fixture drawn on a caller's own cairo context (an image surface of each format, whose pixels the
// renderer cannot read, so cairo blends there) looks as on our bitmap and as pdftoppm draws it; only a
// non-isolated group drawn as a whole differs, composited as an isolated one (its backdrop unread).
TEST(PDFRendererGroups, BlendModesOnACallersContext) {
  TReadableCairo cairo;
  if (!cairo.Complete()) GTEST_SKIP() << "cairo is not installed";
  ASSERT_TRUE(cairo.Reads());
  const bool judged = ToolAvailable("pdftoppm");
  const double start = ThreadCpuSeconds();
  for (const TFixture& c : Fixtures()) {
    SCOPED_TRACE(c.Name);
    const bool unread = c.Name == "Multiply inside a non-isolated group at ca 0.8";
    const TBitmap ours = Ours(c.File);
    const std::optional<TBitmap> theirs = judged ? Theirs(c.File) : std::nullopt;
    for (const int format : {0 /* ARGB32 */, 1 /* RGB24 */}) {
      SCOPED_TRACE(format);
      void* surface = cairo.create_surface(format, ours.Width(), ours.Height());
      cairo_t* context = cairo.create(surface);
      {
        TPageRender r(c.File);
        TCanvas canvas(context);
        r.Renderer.Canvas = &canvas;
        r.Renderer.Destination = TPDFRenderer::rdCanvas;
        r.Renderer.Resolution = 150;
        r.Renderer.RenderPage();
      }
      EXPECT_EQ(cairo.status(context), 0);
      cairo.flush(surface);
      TBitmap drawn;
      drawn.SetPixelFormat(24);
      drawn.SetSize(ours.Width(), ours.Height());
      for (int32_t y = 0; y < drawn.Height(); ++y) {
        const unsigned char* in =
            cairo.data(surface) + static_cast<size_t>(y) * static_cast<size_t>(cairo.stride(surface));
        uint8_t* out = drawn.ScanLine(y);
        // The page is opaque: the premultiplied bytes are the colour.
        for (int32_t x = 0; x < drawn.Width(); ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
      }
      cairo.destroy(context);
      cairo.destroy_surface(surface);
      const double distance = NormalisedRMSE(drawn, ours, 4);
      std::printf("%-60s %d %.4f\n", c.Name.c_str(), format, distance);
      if (unread) {
        EXPECT_GT(distance, 0.01);
      } else {
        EXPECT_LE(distance, 0.01);
      }
      if (theirs && !unread) {
        EXPECT_LE(NormalisedRMSE(drawn, *theirs, 4), 0.04);
      }
    }
  }
  // Took 8.96 s of CPU under the sanitizers on a busy machine: 13x headroom.
  EXPECT_CPU_WITHIN(start, 120.0);
}

TEST(PDFRendererGroups, OtherDestinationsDrawGroupsStraight) {
  // The image list finds the image inside a masked group; the metafile shows the group's content.
  const std::string file = SmallPage(
      "0 0 1 rg 0 0 100 100 re f /S gs /Fm Do",
      "/ExtGState << /S << /BM /Multiply /SMask << /S /Alpha /G 6 0 R >> >> >> /XObject << /Fm 5 0 R >>",
      {{5, Form("/BBox [0 0 100 100] /Group << /S /Transparency >> /Resources << /XObject << /Im 10 0 R >> >>",
                "1 0 0 rg 0 0 50 100 re f q 20 0 0 20 60 60 cm /Im Do Q")},
       {6, Form("/BBox [0 0 10 10]", "0 g 0 0 10 10 re f")},
       {10, RampImage(10)}});
  TPageRender list(file);
  TPDFImageList images;
  list.Renderer.Destination = TPDFRenderer::rdImageList;
  list.Renderer.ImageList = &images;
  list.Renderer.RenderPage();
  EXPECT_EQ(images.Count(), 1);
  TPageRender metafile(file);
  metafile.Renderer.Destination = TPDFRenderer::rdEnhancedMetafile;
  EXPECT_NO_THROW(metafile.Renderer.RenderPage());
  EXPECT_FALSE(metafile.Renderer.Metafile.Empty());
  // Plain mode draws the group straight: red over blue where it paints.
  TPageRender plain(file);
  plain.Renderer.GDIPlusSettings.UseGDIPlus = 0;
  EXPECT_EQ(At(plain.Render(), 20, 50), kRed);
}

TEST(PDFRendererGroups, BoundsHoldForDeepAndLargeGroups) {
  // Twenty isolated groups each drawing the next (within the content depth), a mask whose group draws
  // the group that uses it, a BBox of 10^9 points, one of zero width and one outside the page, on an
  // output of 2000 x 2000 pixels: each finishes within the layer bounds and draws what it can.
  TObjects chain;
  for (int i = 0; i < 20; ++i)
    chain.push_back({10 + i, Form("/BBox [-1e9 -1e9 1e9 1e9] /Group << /S /Transparency /I true >> /Resources << "
                                  "/ExtGState << /S << /BM /Multiply /ca 0.99 >> >> /XObject << /Next " +
                                      std::to_string(11 + i) + " 0 R >> >>",
                                  "0.9 1 0.9 rg 0 0 100 100 re f /S gs /Next Do")});
  chain.push_back({30, Form("/BBox [0 0 100 100]", "1 0 0 rg 10 10 80 80 re f")});
  chain.push_back({6, Form("/BBox [0 0 100 100] /Group << /S /Transparency >> /Resources << /ExtGState << /L << /SMask "
                           "<< /S /Alpha /G 6 0 R >> >> >> "
                           "/XObject << /Me 7 0 R >> >>",
                           "/L gs /Me Do 0 g 0 0 100 100 re f")});
  chain.push_back({7, Form("/BBox [0 0 100 100] /Group << /S /Transparency /I true >>", "0 0 1 rg 0 0 100 100 re f")});
  chain.push_back({8, Form("/BBox [50 0 50 100] /Group << /S /Transparency /I true >>", "0 1 0 rg 0 0 100 100 re f")});
  chain.push_back(
      {9, Form("/BBox [200 200 300 300] /Group << /S /Transparency /I true >>", "0 1 0 rg 0 0 100 100 re f")});
  const std::string file = PageFile("/Deep Do /M gs /Self Do /Thin Do /Away Do",
                                    "/ExtGState << /M << /SMask << /S /Luminosity /G 6 0 R >> >> >> "
                                    "/XObject << /Deep 10 0 R /Self 7 0 R /Thin 8 0 R /Away 9 0 R >>",
                                    chain, "/MediaBox [0 0 100 100]");
  const double start = ThreadCpuSeconds();
  TPageRender r(file);
  r.Renderer.Resolution = 1440;
  const TBitmap& b = r.Render();
  // Took 7.46 s of CPU under the sanitizers on a busy machine: 8x headroom.
  EXPECT_CPU_WITHIN(start, 60.0);
  ASSERT_EQ(b.Width(), 2000);
  const TColor centre = b.GetPixelColor(1000, 1000);
  EXPECT_GT(TColorRed(centre), 100);  // the red square at the end of the chain shows, multiplied
  EXPECT_LT(TColorGreen(centre), 60);
  EXPECT_LT(TColorBlue(centre), 60);
}
