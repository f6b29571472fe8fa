#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

const char* const kMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The fonts of the pages: F1 Helvetica (an installed face stands in), F2 DejaVu Sans Mono embedded (every
// code 602 wide), F3 a Type 3 font whose A (65) is a filled box of half its 1000-unit advance and whose B
// (66) a bar a tenth as wide, F4 DejaVu Sans Mono as a composite font with the CIDToGIDMap given.
std::string FontResources() {
  return "/Font << /F1 10 0 R /F2 20 0 R /F3 30 0 R /F4 40 0 R >>";
}

TObjects FontObjects(const std::string& cidToGid = std::string("\0\x2C", 2)) {
  std::string widths;
  for (int i = 32; i <= 126; ++i) widths += "602 ";
  std::string type3Widths = "1000";
  for (int i = 33; i < 65; ++i) type3Widths += " 0";
  type3Widths += " 1000 1000";
  const std::string mono = ReadFileBytes(kMonoPath);
  return {
      {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {20, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansMono /FirstChar 32 /LastChar 126 /Widths [" +
               widths + "] /FontDescriptor 21 0 R /Encoding /WinAnsiEncoding >>"},
      {21,
       "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 1028] /ItalicAngle 0 "
       "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 22 0 R >>"},
      {22, StreamObject("/Length1 " + std::to_string(mono.size()), mono)},
      {30,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
       "/CharProcs << /sq 31 0 R /bar 32 0 R >> /Encoding << /Type /Encoding /Differences [32 /space 65 /sq /bar] "
       ">> /FirstChar 32 /LastChar 66 /Widths [" +
           type3Widths + "] /Resources << >> >>"},
      {31, StreamObject("", "1000 0 0 0 500 1000 d1 0 0 m 500 0 l 500 1000 l 0 1000 l h f")},
      {32, StreamObject("", "1000 0 0 0 100 1000 d1 0 0 m 100 0 l 100 1000 l 0 1000 l h f")},
      {40,
       "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSansMono /Encoding /Identity-H /DescendantFonts [41 0 R] >>"},
      {41,
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSansMono /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 21 0 R /DW 602 /CIDToGIDMap 42 0 R >>"},
      {42, StreamObject("", cidToGid)},
  };
}

std::string TextPage(const std::string& content, const std::string& box = "/MediaBox [0 0 200 100]",
                     const TObjects& extra = FontObjects()) {
  TObjects all = extra;
  all.push_back({4, StreamObject("", content)});
  return OnePageDocument(box + " /Resources << " + FontResources() + " >> /Contents 4 0 R", "", all);
}

TBitmap Rendered(const std::string& content, const TObjects& objects = FontObjects()) {
  TPageRender r(TextPage(content, "/MediaBox [0 0 200 100]", objects));
  EXPECT_TRUE(r.Loaded);
  return r.Render();
}

// The pixel at (x, y) in PDF coordinates (y upwards).
TColor At(const TBitmap& bitmap, int x, int y) {
  return bitmap.GetPixelColor(x, bitmap.Height() - 1 - y);
}

bool Dark(TColor c) {
  return TColorRed(c) + TColorGreen(c) + TColorBlue(c) < 3 * 128;
}

// The columns where a run of dark pixels starts on the row (PDF y).
std::vector<int> RunStarts(const TBitmap& bitmap, int y) {
  std::vector<int> starts;
  bool before = false;
  for (int x = 0; x < bitmap.Width(); ++x) {
    const bool dark = Dark(At(bitmap, x, y));
    if (dark && !before) starts.push_back(x);
    before = dark;
  }
  return starts;
}

int DarkCount(const TBitmap& bitmap) {
  int count = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) count += Dark(bitmap.GetPixelColor(x, y));
  return count;
}

bool Near(TColor a, TColor b, int tolerance) {
  return std::abs(TColorRed(a) - TColorRed(b)) <= tolerance && std::abs(TColorGreen(a) - TColorGreen(b)) <= tolerance &&
         std::abs(TColorBlue(a) - TColorBlue(b)) <= tolerance;
}

constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;

// Ours against pdftoppm's drawing of the file, which must lie far closer to ours than to a blank page of
// the same size (so that sparse text cannot pass by being left out).
void ExpectMatchesPdftoppm(const std::string& path, const TBitmap& ours, const std::string& what) {
  std::optional<TBitmap> theirs = PdftoppmPage(path, 1, 72);
  ASSERT_TRUE(theirs.has_value()) << what;
  const double distance = NormalisedRMSE(ours, *theirs, 4);
  TBitmap blank = ours;
  for (int y = 0; y < blank.Height(); ++y)
    for (int x = 0; x < blank.Width(); ++x) blank.SetPixelColor(x, y, 0xFFFFFF);
  EXPECT_LE(distance, 0.04) << what;
  EXPECT_LT(distance, NormalisedRMSE(blank, *theirs, 4) / 2) << what;
}

void ExpectMatchesPdftoppmText(const std::string& file, const TBitmap& ours, const std::string& what) {
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  ExpectMatchesPdftoppm(path, ours, what);
}

// Ours against each reader asked for (pdftoppm, mutool): within 0.04 of it and far closer to it than a
// blank page is.
void ExpectMatchesReaders(const std::string& path, const TBitmap& ours, bool poppler, bool mupdf,
                          const std::string& what) {
  TBitmap blank = ours;
  for (int y = 0; y < blank.Height(); ++y)
    for (int x = 0; x < blank.Width(); ++x) blank.SetPixelColor(x, y, 0xFFFFFF);
  for (const auto& [asked, name] : {std::pair{poppler, "pdftoppm"}, {mupdf, "mutool"}}) {
    if (!asked) continue;
    const std::optional<TBitmap> theirs =
        std::string_view(name) == "pdftoppm" ? PdftoppmPage(path, 1, 72) : MutoolPage(path, 1, 72);
    ASSERT_TRUE(theirs.has_value()) << what << ": " << name;
    const double distance = NormalisedRMSE(ours, *theirs, 4);
    EXPECT_LE(distance, 0.04) << what << ": " << name;
    EXPECT_LT(distance, NormalisedRMSE(blank, *theirs, 4) / 2) << what << ": " << name;
  }
}

bool MonoInstalled() {
  return !ReadFileBytes(kMonoPath).empty();
}

}  // namespace

// ---- Placing glyphs: the Type 3 boxes sit on whole pixels -------------------------------------------------

TEST(PDFRendererText, SpacingScalingRiseAndAdjustments) {
  struct TCase {
    const char* Content;
    std::vector<int> Starts;  // on row 15
  } cases[] = {
      {"/F3 20 Tf 10 10 Td (AA) Tj", {10, 30}},
      {"/F3 20 Tf 5 Tc 10 10 Td (AA) Tj", {10, 35}},
      // Word spacing applies to code 32 (here a glyph without a procedure).
      {"/F3 20 Tf 7 Tw 10 10 Td (A A) Tj", {10, 57}},
      {"/F3 20 Tf 7 Tw 10 10 Td (AA) Tj", {10, 30}},
      // Half-width glyphs at half spacing; the next show starts after the scaled advance.
      {"/F3 20 Tf 50 Tz 10 10 Td (AA) Tj (A) Tj", {10, 20, 30}},
      {"/F3 20 Tf 50 Tz 10 Tc 10 10 Td (A) Tj (A) Tj", {10, 25}},
      {"/F3 20 Tf 50 Tz 10 10 Td [(A) -500 (A)] TJ (A) Tj", {10, 25, 35}},
      {"/F3 20 Tf 10 10 Td [(A) -500 (A) 250 (A)] TJ", {10, 40, 55}},
      {"/F3 20 Tf 10 10 Td [(A)] TJ (A) Tj", {10, 30}},
      {"/F3 20 Tf 10 10 Td (A) Tj 3 Tc (A) ' (A) Tj", {10, 33}},
      // aw ac string ": word spacing 7, character spacing 5, a new line (leading 0), then shown.
      {"/F3 20 Tf 10 10 Td 7 5 (A A) \"", {10, 67}},
      {"/F3 20 Tf 2 0 0 1 10 10 Tm (AA) Tj", {10, 50}},
  };
  for (const TCase& c : cases) {
    const TBitmap b = Rendered(std::string("BT ") + c.Content + " ET");
    EXPECT_EQ(RunStarts(b, 15), c.Starts) << c.Content;
  }
  // The rise lifts the glyphs: their lowest row moves from 10 to 16.
  const TBitmap plain = Rendered("BT /F3 20 Tf 10 10 Td (A) Tj ET");
  const TBitmap risen = Rendered("BT /F3 20 Tf 6 Ts 10 10 Td (A) Tj ET");
  EXPECT_TRUE(Dark(At(plain, 12, 11)));
  EXPECT_FALSE(Dark(At(risen, 12, 12)));
  EXPECT_TRUE(Dark(At(risen, 12, 17)));
  EXPECT_TRUE(Dark(At(risen, 12, 35)));
  EXPECT_FALSE(Dark(At(plain, 12, 31)));
}

TEST(PDFRendererText, FontStateFollowsQAndGraphicsStateFonts) {
  // Q brings back F3's box after a q that chose another font; a gs Font entry chooses by reference.
  struct TCase {
    const char* Content;
    bool WideAt8;  // the box (10 wide) or the bar (2 wide) at x = 10
  } cases[] = {
      {"BT /F3 20 Tf q /F2 20 Tf Q 10 10 Td (A) Tj ET", true},
      {"BT /F3 20 Tf q /F3 20 Tf (B) Tj Q 10 10 Td (A) Tj ET", true},
      {"BT /F3 20 Tf 10 10 Td (B) Tj ET", false},
      {"BT /G1 gs 10 10 Td (A) Tj ET", false},
      // A name the resources lack takes their first font (Helvetica, whose A is wide at its middle).
      {"BT /Missing 20 Tf 10 10 Td (B) Tj ET", false},
  };
  for (const TCase& c : cases) {
    // Font 33, chosen by the gs Font entry, draws the bar for A.
    TObjects objects = FontObjects();
    objects.push_back({33,
                       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                       "/CharProcs << /sq 32 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> "
                       "/FirstChar 65 /LastChar 65 /Widths [1000] >>"});
    objects.push_back({4, StreamObject("", c.Content)});
    TPageRender r(OnePageDocument("/MediaBox [0 0 200 100] /Resources << " + FontResources() +
                                      " /ExtGState << /G1 << /Font [33 0 R 20] >> >> >> /Contents 4 0 R",
                                  "", objects));
    ASSERT_TRUE(r.Loaded);
    const TBitmap& b = r.Render();
    if (std::string(c.Content).find("Missing") != std::string::npos) {
      EXPECT_GT(DarkCount(b), 20) << c.Content;
      continue;
    }
    EXPECT_TRUE(Dark(At(b, 10, 15))) << c.Content;
    EXPECT_EQ(Dark(At(b, 16, 15)), c.WideAt8) << c.Content;
  }
}

// Fonts given as direct dictionaries of the resources are loaded once, however often the content selects
// them: 20 000 shows switching between two of them, each inside q/Q, and a form whose own resources hold
// dictionaries of the same text, leave two fonts in the collection, not one per show.
TEST(PDFRendererText, DirectFontDictionariesAreLoadedOnce) {
  std::string content = "BT 10 10 Td ";
  for (int i = 0; i < 10000; ++i) content += "q /A 9 Tf (a) Tj Q q /B 9 Tf (b) Tj Q ";
  content += "ET /X Do";
  const std::string fonts =
      "/Font << /A << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
      "/B << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >>";
  TObjects objects = {{4, StreamObject("", content)},
                      {5, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources 6 0 R",
                                       "BT /A 9 Tf (a) Tj /B 9 Tf (b) Tj ET")},
                      {6, "<< " + fonts + " >>"}};
  TPageRender r(OnePageDocument(
      "/MediaBox [0 0 100 50] /Resources << " + fonts + " /XObject << /X 5 0 R >> >> /Contents 4 0 R", "", objects));
  ASSERT_TRUE(r.Loaded);
  const double start = ThreadCpuSeconds();
  r.Render();
  // Took 3.30 s of CPU under the sanitizers on a busy machine: 18x headroom.
  EXPECT_CPU_WITHIN(start, 60.0);
  EXPECT_EQ(r.Fonts.Count(), 2);
  EXPECT_GT(DarkCount(r.Renderer.Bitmap), 0);
}

// ---- Render modes -------------------------------------------------------------------------------------------

TEST(PDFRendererText, RenderModesFillStrokeHideAndClip) {
  // An embedded I of DejaVu Sans Mono at size 100: its stem is found from the filled glyph first.
  if (!MonoInstalled()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  const std::string setup = "1 0 0 rg 0 0 1 RG 4 w BT /F2 100 Tf 20 10 Td ";
  const TBitmap filled = Rendered(setup + "(I) Tj ET");
  const std::vector<int> starts = RunStarts(filled, 45);
  ASSERT_EQ(starts.size(), 1u);
  int right = starts[0];
  while (Dark(At(filled, right + 1, 45)) || At(filled, right + 1, 45) != kWhite) ++right;
  const int stemLeft = starts[0], middle = (starts[0] + right) / 2;
  ASSERT_GE(right - stemLeft, 8);  // wide enough for a 4-point pen to leave its middle
  const int edge = stemLeft - 1, outside = right + 20;
  ASSERT_EQ(At(filled, middle, 45), kRed);

  const std::string paintAfter = " 0 1 0 rg 0 0 200 100 re f";
  struct TCase {
    int Mode;
    TColor Middle, Edge;
    bool PaintAfter;
  } cases[] = {
      {0, kRed, kWhite, false},  {1, kWhite, kBlue, false},  {2, kRed, kBlue, false},  {3, kWhite, kWhite, false},
      {4, kGreen, kWhite, true}, {5, kGreen, kBlue, true},   {6, kGreen, kBlue, true}, {7, kGreen, kWhite, true},
      {4, kRed, kWhite, false},  {7, kWhite, kWhite, false},
  };
  for (const TCase& c : cases) {
    const std::string content =
        "q " + setup + std::to_string(c.Mode) + " Tr (I) Tj ET" + (c.PaintAfter ? paintAfter : std::string()) + " Q";
    const TBitmap b = Rendered(content);
    EXPECT_EQ(At(b, middle, 45), c.Middle) << content;
    EXPECT_TRUE(Near(At(b, edge, 45), c.Edge, 60)) << content;
    // The clip modes clip what follows ET to the glyph; the others leave the rectangle whole.
    EXPECT_EQ(At(b, outside, 45), kWhite) << content;
  }
  // The clip is the union of every glyph shown between BT and ET, and Q ends it.
  const TBitmap two = Rendered(
      "q 1 0 0 rg BT /F3 20 Tf 7 Tr 10 10 Td (A) Tj 40 0 Td (A) Tj ET 0 0 1 rg 0 0 200 100 re f Q "
      "0 1 0 rg 150 80 10 10 re f");
  EXPECT_EQ(At(two, 15, 20), kBlue);
  EXPECT_EQ(At(two, 55, 20), kBlue);
  EXPECT_EQ(At(two, 35, 20), kWhite);
  EXPECT_EQ(At(two, 155, 85), kGreen);
}

// ---- Damaged or degenerate text -------------------------------------------------------------------------------

TEST(PDFRendererText, ZeroSizeAndNonFiniteSpacingDrawNothingAndKeepTheMatrix) {
  struct TCase {
    const char* Content;
    std::vector<int> Starts;  // of the glyphs shown at size 20 afterwards
  } cases[] = {
      {"/F3 0 Tf 5 Tc 5 Tw (A A) Tj [(A) -300 (A)] TJ /F3 20 Tf (A) Tj", {10}},
      {"/F1 0 Tf 5 Tc (Hello) Tj /F3 20 Tf (A) Tj", {10}},
      {"/F4 0 Tf 5 Tc <00000001> Tj /F3 20 Tf (A) Tj", {10}},
      {"/F3 0.0 Tf (AA) ' /F3 20 Tf (A) Tj", {10}},
      // A spacing too large for the matrix leaves it where it was.
      {"/F3 20 Tf 1e308 Tc (AA) Tj (A) Tj", {10, 10}},
      {"/F3 20 Tf [(A) -1e308 -1e308 (A)] TJ", {10}},
  };
  for (const TCase& c : cases) {
    TPageRender r(TextPage(std::string("BT 10 10 Td ") + c.Content + " ET"));
    const TBitmap& b = r.Render();
    const std::vector<int> starts = RunStarts(b, 15);
    ASSERT_FALSE(starts.empty()) << c.Content;
    EXPECT_EQ(starts[0], c.Starts[0]) << c.Content;
    const TFloatMatrix& m = r.Renderer.State.TextMatrix;
    EXPECT_TRUE(std::isfinite(m.A) && std::isfinite(m.D) && std::isfinite(m.E) && std::isfinite(m.F)) << c.Content;
  }
}

TEST(PDFRendererText, CIDToGIDMapOfOddLengthEndsItsGlyphs) {
  if (!MonoInstalled()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  // Three bytes map CID 0 to glyph 44; CID 1 would need bytes 2 and 3. Reading past the end would draw
  // glyph 0, DejaVu's box.
  const std::string map("\0\x2C\0", 3);
  const TBitmap mapped = Rendered("BT /F4 60 Tf 20 20 Td <0000> Tj ET", FontObjects(map));
  EXPECT_GT(DarkCount(mapped), 50);
  const TBitmap beyond = Rendered("BT /F4 60 Tf 20 20 Td <0001> Tj <FFFF> Tj ET", FontObjects(map));
  EXPECT_EQ(DarkCount(beyond), 0);
  // The CIDs past the map still advance: the glyph after them sits two widths of 602 further.
  const TBitmap after = Rendered("BT /F4 50 Tf 20 20 Td <00010000> Tj ET", FontObjects(map));
  const TBitmap first = Rendered("BT /F4 50 Tf 20 20 Td <0000> Tj ET", FontObjects(map));
  const std::vector<int> a = RunStarts(after, 40), f = RunStarts(first, 40);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(f.empty());
  EXPECT_NEAR(a[0] - f[0], 30, 1);
}

// ---- Against pdftoppm -------------------------------------------------------------------------------------------

TEST(PDFRendererText, PagesMatchPdftoppm) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  if (!MonoInstalled()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  const char* const contents[] = {
      // A standard font: sizes, spacing, adjustments, rotation, stroked and filled-and-stroked text.
      "BT /F1 24 Tf 10 160 Td (Hamburgefonstiv) Tj 0 -30 Td 3 Tc (spaced out) Tj 0 Tc 10 Tw 0 -30 Td (word space) Tj "
      "0 Tw /F1 16 Tf 0 -24 Td [(A) 120 (V) 80 (AT) -400 (TJ)] TJ 1 0 0 RG 1 Tr 0 -40 Td /F1 36 Tf (Outline) Tj "
      "2 Tr 0 0 1 rg 0 -40 Td (Both) Tj ET "
      "BT 0 Tr 0 g 0.7071 0.7071 -0.7071 0.7071 150 20 Tm /F1 18 Tf (turned) Tj ET",
      // The embedded TrueType font, with horizontal scaling and rise in single shows.
      "BT /F2 20 Tf 10 170 Td (Embedded Mono 123) Tj 0 -30 Td 60 Tz (narrow glyphs) Tj 100 Tz 0 -30 Td 5 Ts (up) Tj "
      "-5 Ts (down) Tj 0 Ts ET BT /F2 40 Tf 0.3 g 10 40 Td (Big) Tj ET",
      // Type 3 boxes in colour, and clipping to text.
      "0 0.5 0 rg BT /F3 30 Tf 10 150 Td (AB AB) Tj ET "
      "q BT /F1 60 Tf 7 Tr 10 30 Td (Clip) Tj ET 1 0 0 rg 0 0 200 200 re f 0 0 1 rg 0 0 200 55 re f Q",
      // The composite font: glyph 44 through the map.
      "BT /F4 40 Tf 20 80 Td <0000 0000> Tj ET",
  };
  for (const char* content : contents) {
    const std::string file = TextPage(content, "/MediaBox [0 0 200 200]");
    TPageRender r(file);
    const TBitmap& ours = r.Render();
    EXPECT_GT(DarkCount(ours), 100) << content;
    ExpectMatchesPdftoppmText(file, ours, content);
  }
}

TEST(PDFRendererText, CorpusTextPageMatchesPdftoppm) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  if (!CorpusAvailable()) GTEST_SKIP() << CorpusMissingMessage();
  const std::string path = CorpusPath("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf");
  const std::string file = ReadFileBytes(path);
  if (file.empty()) GTEST_SKIP() << "no file " << path;
  TPageRender r(file);
  ASSERT_TRUE(r.Loaded);
  const TBitmap& ours = r.Render();
  EXPECT_GT(DarkCount(ours), 1000);
  ExpectMatchesPdftoppm(path, ours, path);
}

TEST(PDFRendererText, EncryptedTextPageRendersAsThePlainOne) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  if (!MonoInstalled()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  const auto [a, b] = RenderPlainAndEncrypted(
      TextPage("BT /F1 20 Tf 10 150 Td (Standard) Tj /F2 20 Tf 0 -40 Td (Embedded) Tj /F3 20 Tf 0 -40 Td (AB A) Tj "
               "/F4 30 Tf 0 -40 Td <0000> Tj ET",
               "/MediaBox [0 0 200 200]"));
  ASSERT_EQ(a.Width(), b.Width());
  EXPECT_GT(DarkCount(a), 300);
  EXPECT_TRUE(a.Pixels() == b.Pixels());
}

// ---- Embedded TrueType programs: glyphs found as the readers find them -----------------------------------

// "ABC" in programs cut from DejaVu Sans whose cmap and post tables differ (truetype_cmap_variants.py):
// symbol codes in the private use area, a Macintosh or a Unicode-platform subtable alone, a damaged
// subtable before a good one, names of no glyph list that stand at codes the cmap has, no cmap or only a
// damaged one (the glyphs found by the post names of the codes). Each is judged
// against the readers that draw it (where one of them draws boxes or nothing, against the other), and
// its encrypted copy draws the same.
TEST(PDFRendererText, EmbeddedTrueTypeGlyphsAreFoundAsTheReadersFindThem) {
  const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (RunCommand("/usr/bin/python3 -c 'import fontTools.ttLib' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  if (ReadFileBytes(sans).empty()) GTEST_SKIP() << "DejaVu Sans is missing (fonts-dejavu-core)";
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool") || !ToolAvailable("qpdf"))
    GTEST_SKIP() << "pdftoppm, mutool or qpdf is missing";
  TTempDir dir;
  const std::string command = "/usr/bin/python3 " +
                              ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/render/truetype_cmap_variants.py") + " " +
                              ShellQuote(dir.Path()) + " " + ShellQuote(sans);
  ASSERT_EQ(RunCommand(command).ExitCode, 0) << command;

  struct TCase {
    const char* Font;
    int Flags;
    const char* Encoding;
    bool Poppler, Mupdf;  // the readers that draw the glyphs
  } cases[] = {
      {"symbol-f000.ttf", 4, "", true, true},
      // Descriptor flags that call it non-symbolic: its one subtable is read by code all the same.
      {"symbol-f000.ttf", 32, "/Encoding /WinAnsiEncoding", true, true},
      {"symbol-f100.ttf", 4, "", true, false},
      {"mac-only.ttf", 32, "/Encoding /WinAnsiEncoding", true, true},
      {"unicode-0.ttf", 32, "/Encoding /WinAnsiEncoding", true, true},
      {"damaged.ttf", 32, "/Encoding /WinAnsiEncoding", false, true},
      {"unnamed.ttf", 32, "/Encoding << /Type /Encoding /Differences [65 /g1 /g2 /g3] >>", true, true},
      // No usable cmap: the post names of the codes' names, the standard ones for a symbolic font.
      {"no-cmap.ttf", 4, "", true, true},
      {"no-cmap.ttf", 32, "/Encoding /WinAnsiEncoding", true, true},
      {"damaged-only.ttf", 4, "", false, true},
      {"damaged-only.ttf", 32, "/Encoding /WinAnsiEncoding", false, true},
  };
  for (const TCase& c : cases) {
    const std::string what = std::string(c.Font) + " flags " + std::to_string(c.Flags);
    const std::string program = ReadFileBytes(dir.File(c.Font));
    ASSERT_FALSE(program.empty()) << what;
    const TObjects objects = {
        {4, StreamObject("", "BT /F1 48 Tf 10 20 Td (ABC) Tj ET")},
        {50, std::string("<< /Type /Font /Subtype /TrueType /BaseFont /Cut /FirstChar 65 /LastChar 67 /Widths [684 "
                         "686 698] ") +
                 c.Encoding + " /FontDescriptor 51 0 R >>"},
        {51, "<< /Type /FontDescriptor /FontName /Cut /Flags " + std::to_string(c.Flags) +
                 " /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 "
                 "/FontFile2 52 0 R >>"},
        {52, StreamObject("/Length1 " + std::to_string(program.size()), program)},
    };
    const std::string file =
        OnePageDocument("/MediaBox [0 0 200 80] /Resources << /Font << /F1 50 0 R >> >> /Contents 4 0 R", "", objects);
    const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, file);
    ExpectMatchesReaders(path, plain, c.Poppler, c.Mupdf, what);
    EXPECT_EQ(NormalisedRMSE(plain, encrypted, 1), 0) << what;
  }
}

// ---- Type 3 glyphs begun with d1 are uncoloured ---------------------------------------------------------

// A glyph that sets its own colour: begun with d1 it paints in the colour it is shown in (its rg, and its
// cs and sc, are ignored), begun with d0 in its own. The page is judged against both readers.
TEST(PDFRendererText, Type3GlyphsBegunWithD1PaintInTheShownColour) {
  struct TCase {
    const char* Procedure;
    TColor Expected;
    bool Poppler;  // pdftoppm draws nothing where a d1 glyph sets a colour space
  } cases[] = {
      {"1000 0 0 0 500 1000 d1 1 0 0 rg 0 0 m 500 0 l 500 1000 l 0 1000 l h f", kBlue, true},
      {"1000 0 0 0 500 1000 d1 /DeviceRGB cs 0 1 0 sc 0 0 m 500 0 l 500 1000 l 0 1000 l h f", kBlue, false},
      {"1000 0 d0 1 0 0 rg 0 0 m 500 0 l 500 1000 l 0 1000 l h f", kRed, true},
      {"1000 0 d0 0 0 m 500 0 l 500 1000 l 0 1000 l h f", kBlue, true},
  };
  for (const TCase& c : cases) {
    TObjects objects = FontObjects();
    for (auto& [number, body] : objects)
      if (number == 31) body = StreamObject("", c.Procedure);
    const std::string content = "BT 0 0 1 rg /F3 40 Tf 10 20 Td (A) Tj ET";
    const TBitmap b = Rendered(content, objects);
    EXPECT_TRUE(Near(At(b, 20, 40), c.Expected, 8)) << c.Procedure;
    TTempDir dir;
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, TextPage(content, "/MediaBox [0 0 200 100]", objects));
    ExpectMatchesReaders(path, b, c.Poppler, true, c.Procedure);
  }
}

// ---- Embedded Type 1 and CFF programs: f ligatures by either name ----------------------------------------

// Five boxes of their own sizes named as f ligatures (ligature_fonts.py), shown by codes 65..69 whose
// Differences name them one way or the other. An encoding's "ff" finds a program's "f_f" (pdftoppm draws
// it; mutool draws nothing), a program's "ff" does not stand for an encoding's "f_f" (neither reader draws
// it), and the names the program has draw as both readers draw them.
TEST(PDFRendererText, LigatureGlyphsAreFoundByTheirOtherNameAsTheReadersFindThem) {
  if (RunCommand("/usr/bin/python3 -c 'import fontTools.fontBuilder' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool") || !ToolAvailable("qpdf"))
    GTEST_SKIP() << "pdftoppm, mutool or qpdf is missing";
  TTempDir dir;
  const std::string command = "/usr/bin/python3 " +
                              ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/render/ligature_fonts.py") + " " +
                              ShellQuote(dir.Path());
  ASSERT_EQ(RunCommand(command).ExitCode, 0) << command;
  const char* const plainNames = "/ff /fi /fl /ffi /ffl";
  const char* const underscoredNames = "/f_f /f_i /f_l /f_f_i /f_f_l";
  struct TCase {
    const char* Program;
    const char* Names;
    bool Poppler, Mupdf;  // the readers that draw the glyphs; neither: the page stays blank
  } cases[] = {
      {"plain", plainNames, true, true},
      {"underscored", underscoredNames, true, true},
      {"underscored", plainNames, true, false},
      {"plain", underscoredNames, false, false},
  };
  for (const bool cff : {false, true}) {
    for (const TCase& c : cases) {
      const std::string what = std::string(cff ? "CFF " : "Type 1 ") + c.Program + " program, encoding " + c.Names;
      std::string program = ReadFileBytes(dir.File(std::string(c.Program) + (cff ? ".cff" : ".pfa")));
      ASSERT_FALSE(program.empty()) << what;
      std::string lengths = "/Subtype /Type1C";
      if (!cff) {
        // The first line gives the clear-text part's length.
        const size_t line = program.find('\n');
        const std::string length1 = program.substr(10, line - 10);
        program.erase(0, line + 1);
        lengths =
            "/Length1 " + length1 + " /Length2 " + std::to_string(program.size() - std::stoul(length1)) + " /Length3 0";
      }
      const TObjects objects = {
          {4, StreamObject("", "BT /F1 40 Tf 10 20 Td (ABCDE) Tj ET")},
          {50, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Lig /FirstChar 65 /LastChar 69 /Widths [200 "
                           "300 400 500 600] /Encoding << /Type /Encoding /Differences [65 ") +
                   c.Names + "] >> /FontDescriptor 51 0 R >>"},
          {51, std::string("<< /Type /FontDescriptor /FontName /Lig /Flags 4 /FontBBox [0 0 600 700] /ItalicAngle 0 "
                           "/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 ") +
                   (cff ? "/FontFile3" : "/FontFile") + " 52 0 R >>"},
          {52, StreamObject(lengths, program)},
      };
      const std::string file = OnePageDocument(
          "/MediaBox [0 0 300 80] /Resources << /Font << /F1 50 0 R >> >> /Contents 4 0 R", "", objects);
      const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
      const std::string path = dir.File("page.pdf");
      WriteFileBytes(path, file);
      if (c.Poppler || c.Mupdf)
        ExpectMatchesReaders(path, plain, c.Poppler, c.Mupdf, what);
      else
        EXPECT_EQ(DarkCount(plain), 0) << what;
      EXPECT_EQ(NormalisedRMSE(plain, encrypted, 1), 0) << what;
    }
  }
}
