// Pages whose fonts embed small programs (embedded_font_pages.py) drawn as the readers draw them, FreeType
// reading the programs for both: Type 1 programs (FontMatrix, Subrs arrays, hint replacement, built-in
// encodings, code 32 named .notdef), the matrices of CID-keyed CFF programs, simple fonts without Widths,
// CID fonts' widths and glyphs. Each page's encrypted copy draws the same.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/fonts/uPDFFontCollection.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The folder of the pages, written once for all the tests; empty when they cannot be written.
const std::string& PagesFolder() {
  static TTempDir dir;
  static const bool written =
      RunCommand("/usr/bin/python3 " + ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/render/embedded_font_pages.py") +
                 " " + ShellQuote(dir.Path()))
          .ExitCode == 0;
  static const std::string none;
  return written ? dir.Path() : none;
}

bool ToolsMissing() {
  return !ToolAvailable("pdftoppm") || !ToolAvailable("mutool") || !ToolAvailable("qpdf") ||
         RunCommand("/usr/bin/python3 -c pass").ExitCode != 0;
}

struct TPageCase {
  const char* File;
  bool Poppler = true, Mupdf = true;  // the readers judged against
};

// Our drawing of the page within 0.04 of each reader named, and nearer to it than half a blank page's
// distance unless the reader's page is blank itself; the encrypted copy draws the same as the plain one.
void ExpectDrawnAsTheReaders(const TPageCase& c) {
  const std::string path = PagesFolder() + "/" + c.File;
  const std::string file = ReadFileBytes(path);
  if (file.empty()) {
    ADD_FAILURE() << c.File << " was not written";
    return;
  }
  const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
  ASSERT_GT(plain.Width(), 0) << c.File;
  TBitmap blank = plain;
  for (int32_t y = 0; y < blank.Height(); ++y)
    for (int32_t x = 0; x < blank.Width(); ++x) blank.SetPixelColor(x, y, 0xFFFFFF);
  for (const auto& [asked, name] : {std::pair{c.Poppler, "pdftoppm"}, {c.Mupdf, "mutool"}}) {
    if (!asked) continue;
    const std::optional<TBitmap> theirs =
        std::string_view(name) == "pdftoppm" ? PdftoppmPage(path, 1, 72) : MutoolPage(path, 1, 72);
    ASSERT_TRUE(theirs.has_value()) << c.File << ": " << name;
    const double distance = NormalisedRMSE(plain, *theirs, 4);
    const double blankDistance = NormalisedRMSE(blank, *theirs, 4);
    EXPECT_LE(distance, 0.04) << c.File << ": " << name;
    if (blankDistance > 0) EXPECT_LT(distance, blankDistance / 2) << c.File << ": " << name;
  }
  EXPECT_EQ(NormalisedRMSE(plain, encrypted, 1), 0) << c.File;
}

void ExpectPagesDrawnAsTheReaders(const std::vector<TPageCase>& cases) {
  ASSERT_FALSE(PagesFolder().empty()) << "embedded_font_pages.py failed";
  for (const TPageCase& c : cases) ExpectDrawnAsTheReaders(c);
}

// The collection's fonts of the page after drawing it, in the order the page selects them.
std::vector<TGlyphWidths> FontWidths(const std::string& file) {
  TPageRender r(file);
  r.Fonts.BuildRasterizers = true;
  r.Render();
  std::vector<TGlyphWidths> widths;
  for (int32_t i = 0; i < r.Fonts.Count(); ++i) widths.push_back(r.Fonts.Font(i).Widths);
  return widths;
}

}  // namespace

// One font a row: a FontMatrix of 0.002 draws twice as large, a slanted one slanted; a second Subrs
// array (as a hybrid font has) is not the one the glyphs call; hint replacement calls the subroutine of
// the new hints (which here draws part of the glyph); without /Encoding the program's own names its ff
// and fi (a CFF program's too, on a page of its own); code 32 named .notdef advances by its /Widths entry.
TEST(PDFRendererEmbeddedFonts, Type1ProgramsDrawAsTheReadersDrawThem) {
  if (ToolsMissing()) GTEST_SKIP() << "pdftoppm, mutool, qpdf or python3 is missing";
  ExpectPagesDrawnAsTheReaders({{"type1-programs.pdf"}});
  if (!ReadFileBytes(PagesFolder() + "/cff-builtin-encoding.pdf").empty())
    ExpectPagesDrawnAsTheReaders({{"cff-builtin-encoding.pdf"}});
}

// A glyph's matrix is its Font DICT's FontMatrix followed by the Top DICT's whenever the Top DICT gives
// one: a unit Top matrix over 0.001, 0.001 over a unit one, 0.5 over 0.002 all draw at 0.001; 0.001 over
// 0.001 draws a millionth (nothing to see, as both readers show); either matrix alone maps by itself.
TEST(PDFRendererEmbeddedFonts, CIDKeyedCFFMatricesMapTheGlyphsAsTheReadersMapThem) {
  if (ToolsMissing()) GTEST_SKIP() << "pdftoppm, mutool, qpdf or python3 is missing";
  ExpectPagesDrawnAsTheReaders({{"cidcff-matrices.pdf"}});
}

// Without /Widths a simple font advances by its program's widths (hsbw, sbw and a FontMatrix of 0.0015;
// hmtx; the CFF charstring widths), as mutool measures them: pdftoppm takes a standard font's widths
// for Type 1 and TrueType programs instead.
TEST(PDFRendererEmbeddedFonts, SimpleFontsWithoutWidthsAdvanceByTheirPrograms) {
  if (ToolsMissing()) GTEST_SKIP() << "pdftoppm, mutool, qpdf or python3 is missing";
  ExpectPagesDrawnAsTheReaders({{"nowidths.pdf", false, true}});
  const std::vector<TGlyphWidths> fonts = FontWidths(ReadFileBytes(PagesFolder() + "/nowidths.pdf"));
  ASSERT_GE(fonts.size(), 2u);
  EXPECT_EQ(fonts[0]['A'], 300);   // hsbw
  EXPECT_EQ(fonts[0]['B'], 900);   // sbw
  EXPECT_EQ(fonts[0]['C'], 0);     // no glyph of the program: MissingWidth
  EXPECT_EQ(fonts[1]['B'], 1350);  // 900 through the FontMatrix
  if (fonts.size() > 2) {
    EXPECT_EQ(fonts[2]['W'], 988);  // DejaVu Sans's hmtx: 2025 of 2048
    EXPECT_EQ(fonts[2]['i'], 277);
  }
}

// A CFF charset takes CIDs to glyphs (CIDs it lacks draw nothing); W in both its forms with DW, and a
// compressed CIDToGIDMap stream; a name-keyed CFF program whose CIDs are its glyph indices (those past
// its glyphs draw nothing, the others still the program's own).
TEST(PDFRendererEmbeddedFonts, CIDFontsTakeTheirWidthsAndGlyphsAsTheReadersDo) {
  if (ToolsMissing()) GTEST_SKIP() << "pdftoppm, mutool, qpdf or python3 is missing";
  ExpectPagesDrawnAsTheReaders({{"cid-fonts.pdf"}});
}
