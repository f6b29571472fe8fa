// Composite fonts whose codes are read through their encoding CMaps: embedded CMaps (with usecmap, one-
// and two-byte codes mixed), predefined CJK CMaps from the installed CMap folder, and fonts written in
// columns (Identity-V and vertical CMaps, W2 and DW2). Each page is drawn beside pdftoppm and mutool
// and its text taken beside pdftotext, also from an encrypted copy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/fonts/uPDFEncodingCMap.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfFiles.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

const char* const kMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// DejaVu Sans Mono's glyph of a printable ASCII character is the character's code less 29.
const char* const kAsciiCIDs = "1 begincidrange <20> <7E> 3 endcidrange\n";
const char* const kShiftJISSpaces =
    "4 begincodespacerange <00> <80> <8140> <9FFC> <A0> <DF> <E040> <FCFC> endcodespacerange\n";

std::string CMapText(const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n" +
         body + "endcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// One page with F1, a Type 0 font over DejaVu Sans Mono as a CIDFontType2 (CID = glyph index), its
// Encoding, character collection and ToUnicode as given, and the objects 15 and 16 for the CMaps.
struct TFixture {
  const char* Name;
  std::string Encoding;    // the Encoding entry's value
  std::string Collection;  // Registry and Ordering: "(Adobe) /Ordering (Japan1)"
  std::string Extra;       // more entries of the CID font (W2, DW2)
  std::string ToUnicode;   // a CMap text, or none
  TObjects CMaps;          // objects 15 and 16
  std::string Content;
  std::vector<std::string> Words;  // the words pdftotext gives
  const char* Needs = nullptr;     // an installed CMap the fixture reads
};

std::string FixtureFile(const TFixture& f, const std::string& box = "/MediaBox [0 0 200 120]") {
  const std::string mono = ReadFileBytes(kMonoPath);
  TObjects objects = {
      {10, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSansMono /Encoding " + f.Encoding +
               " /DescendantFonts [11 0 R]" + (f.ToUnicode.empty() ? "" : " /ToUnicode 14 0 R") + " >>"},
      {11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSansMono /CIDSystemInfo << /Registry " +
               f.Collection + " /Supplement 2 >> /FontDescriptor 12 0 R /DW 602 /CIDToGIDMap /Identity " + f.Extra +
               " >>"},
      {12,
       "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 1028] /ItalicAngle 0 "
       "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 13 0 R >>"},
      {13, StreamObject("/Length1 " + std::to_string(mono.size()), mono)},
      {4, StreamObject("", f.Content)},
  };
  if (!f.ToUnicode.empty()) objects.push_back({14, StreamObject("", f.ToUnicode)});
  objects.insert(objects.end(), f.CMaps.begin(), f.CMaps.end());
  return OnePageDocument(box + " /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R", "", objects);
}

std::vector<TFixture> Fixtures() {
  const std::string asciiToUnicode = CMapText(
      "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
      "2 beginbfrange <20> <7E> <0020> <8041> <805A> <0041> endbfrange\n");
  return {
      {"embedded CMap with usecmap, one- and two-byte codes",
       "15 0 R",
       "(Adobe) /Ordering (Identity)",
       "",
       asciiToUnicode,
       {{15, StreamObject("/Type /CMap /CMapName /Mixed /UseCMap 16 0 R",
                          CMapText("/Base usecmap\n2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
                                   "1 begincidrange <8041> <805A> 36 endcidrange\n"))},
        {16, StreamObject("/Type /CMap /CMapName /Base",
                          CMapText("2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n" +
                                   std::string(kAsciiCIDs)))}},
       "BT /F1 20 Tf 8 70 Td (Hello ) Tj <8057804F8052804C8044> Tj 0 -40 Td [(mixed) -300 <80438041804D8053>] TJ ET",
       {"Hello", "WORLD", "mixed", "CAMS"}},
      {"embedded CMap naming a predefined one",
       "15 0 R",
       "(Adobe) /Ordering (Japan1)",
       "",
       "",
       {{15, StreamObject("/Type /CMap /CMapName /Own /UseCMap /90ms-RKSJ-H",
                          CMapText(std::string(kShiftJISSpaces) + "1 begincidrange <8140> <8140> 264 endcidrange\n"))}},
       "BT /F1 20 Tf 8 70 Td (Kana) Tj <8140> Tj (ji) Tj ET",
       {"KanaAji"},
       "Adobe-Japan1/90ms-RKSJ-H"},
      {"predefined 90ms-RKSJ-H, text through the collection",
       "/90ms-RKSJ-H",
       "(Adobe) /Ordering (Japan1)",
       "",
       "",
       {},
       "BT /F1 20 Tf 8 70 Td (Hello) Tj <82608261> Tj ( world) Tj ET",
       {"Hello", "world"},
       "Adobe-Japan1/90ms-RKSJ-H"},
      {"predefined UniGB-UCS2-H",
       "/UniGB-UCS2-H",
       "(Adobe) /Ordering (GB1)",
       "",
       "",
       {},
       "BT /F1 20 Tf 8 70 Td <00480065006C006C006F0020004700420031> Tj ET",
       {"Hello", "GB1"},
       "Adobe-GB1/UniGB-UCS2-H"},
      {"predefined GBK-EUC-H, one- and two-byte codes",
       "/GBK-EUC-H",
       "(Adobe) /Ordering (GB1)",
       "",
       "",
       {},
       // The collection gives fullwidth letters for the one-byte codes: no word the code page holds.
       "BT /F1 20 Tf 8 70 Td (GBK) Tj <B0A1> Tj ( text) Tj ET",
       {},
       "Adobe-GB1/GBK-EUC-H"},
      {"predefined UniJIS-UCS2-H",
       "/UniJIS-UCS2-H",
       "(Adobe) /Ordering (Japan1)",
       "",
       "",
       {},
       "BT /F1 20 Tf 8 70 Td <004A0049005300200055004300530032> Tj ET",
       {"JIS", "UCS2"},
       "Adobe-Japan1/UniJIS-UCS2-H"},
  };
}

// Columns down the page, the first on the right as vertical writing reads: Identity-V with DW2 and a W2
// entry for one glyph, and a vertical CMap.
std::vector<TFixture> VerticalFixtures() {
  const std::string toUnicode = CMapText(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0024> <003D> <0041> endbfrange\n");
  return {
      {"Identity-V, W2 and DW2",
       "/Identity-V",
       "(Adobe) /Ordering (Identity)",
       "/DW2 [900 -1000] /W2 [37 [-900 250 880]]",
       toUnicode,
       {},
       "BT /F1 20 Tf 1 0 0 1 140 180 Tm <0024002500260027> Tj ET "
       "BT /F1 20 Tf 1 0 0 1 80 180 Tm [<0028> 500 <0029002A>] TJ 2 Tc <002B002C> Tj ET",
       {"ABCD", "E", "FGHI"}},
      {"vertical CMap 90ms-RKSJ-V",
       "/90ms-RKSJ-V",
       "(Adobe) /Ordering (Japan1)",
       "",
       "",
       {},
       "BT /F1 20 Tf 1 0 0 1 60 180 Tm (Tate) Tj ET",
       {"Tate"},
       "Adobe-Japan1/90ms-RKSJ-V"},
  };
}

bool Ready(const TFixture& f) {
  if (ReadFileBytes(kMonoPath).empty()) return false;
  return !f.Needs || FileExistsUtf8(PredefinedCMapFolder() + "/" + f.Needs);
}

// The plain text of the page as the renderer collects it.
std::string PageText(TPageRender& r) {
  r.Fonts.BuildRasterizers = true;
  r.Renderer.Destination = TPDFRenderer::rdText;
  r.Renderer.RenderPage();
  std::string text;
  r.Renderer.TextFunnel().GetPlainText(text);
  return text;
}

// pdftotext gives the fixture's words, and ours holds all of them in order. Columns are compared with
// pdftotext's reading order, which gives each its line (its raw order gives every character one).
void ExpectTextAsPdftotextGivesIt(const std::string& file, const std::string& ours, const TFixture& f, bool vertical) {
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  const std::optional<std::string> theirs = vertical ? PdftotextReadingOrderText(path, 1) : PdftotextRawText(path, 1);
  ASSERT_TRUE(theirs) << f.Name;
  const std::vector<std::string> words = ComparableWords(*theirs);
  EXPECT_EQ(words, f.Words) << f.Name << ": pdftotext gives " << *theirs;
  EXPECT_EQ(WordsInOrder(words, ours), words.size()) << f.Name << ": ours " << ours << ", pdftotext's " << *theirs;
}

}  // namespace

TEST(PDFRendererCMap, CodesReadByTheEncodingCMapDrawAndReadAsTheReadersDo) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool") || !ToolAvailable("pdftotext"))
    GTEST_SKIP() << "poppler-utils and mupdf-tools are needed";
  std::vector<TFixture> all = Fixtures();
  for (TFixture& f : VerticalFixtures()) all.push_back(std::move(f));
  for (const TFixture& f : all) {
    if (!Ready(f)) {
      ADD_FAILURE() << f.Name << ": DejaVu Sans Mono or " << (f.Needs ? f.Needs : "") << " is not installed";
      continue;
    }
    const bool vertical = f.Encoding.ends_with("-V");
    const std::string file = FixtureFile(f, vertical ? "/MediaBox [0 0 200 200]" : "/MediaBox [0 0 200 120]");
    TPageRender drawn(file);
    ASSERT_TRUE(drawn.Loaded) << f.Name;
    ExpectDrawnAsTheReadersDraw(file, drawn.Render(), f.Name);
    TPageRender read(file);
    ExpectTextAsPdftotextGivesIt(file, PageText(read), f, vertical);
  }
}

TEST(PDFRendererCMap, AColumnOfTextIsOneLine) {
  if (ReadFileBytes(kMonoPath).empty()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  const TFixture f = VerticalFixtures()[0];
  TPageRender r(FixtureFile(f, "/MediaBox [0 0 200 200]"));
  EXPECT_EQ(PageText(r), "ABCD\r\nE FGHI\r\n");
  // The pen moves down by DW2's advance (an em at 20 points), by W2's for CID 37 (0.9 em), by the
  // adjustment and the character spacing: the text matrix after each show is where the next one starts.
  TPageRender m(FixtureFile(f, "/MediaBox [0 0 200 200]"));
  m.Fonts.BuildRasterizers = true;
  m.Renderer.Destination = TPDFRenderer::rdText;
  m.Renderer.TextFunnel().WordMode = true;
  m.Renderer.RenderPage();
  const auto& blocks = m.Renderer.TextFunnel().Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  // ABCD: A, C and D 20 points each, B 18 points; the column runs down from y 180.
  EXPECT_NEAR(blocks[0].P1.Y, 180, 1e-6);
  EXPECT_NEAR(blocks[0].P2.Y, 180 - 20 * 3 - 18, 1e-6);
  EXPECT_NEAR(blocks[0].P1.X, 130, 1e-6);  // half an em left of the pen
  // E, then half an em further down (a positive adjustment moves down a column), FG, then HI 2 points
  // closer each.
  EXPECT_NEAR(blocks[1].P1.Y, 180, 1e-6);
  EXPECT_NEAR(blocks[1].P2.Y, 160, 1e-6);
  EXPECT_NEAR(blocks[2].P1.Y, 150, 1e-6);
  EXPECT_NEAR(blocks[2].P2.Y, 150 - 20 * 2 - 18 * 2, 1e-6);
}

TEST(PDFRendererCMap, EncryptedCopiesDrawAndReadAsTheirPlainFiles) {
  if (!ToolAvailable("qpdf") || ReadFileBytes(kMonoPath).empty()) GTEST_SKIP() << "qpdf or the font is missing";
  // The embedded CMaps (with UseCMap), the collection's text (its CIDSystemInfo strings deciphered) and a
  // column.
  for (const TFixture& f : {Fixtures()[0], Fixtures()[2], VerticalFixtures()[0]}) {
    if (!Ready(f)) continue;
    const std::string file = FixtureFile(f, "/MediaBox [0 0 200 200]");
    const auto [plain, encrypted] = RenderPlainAndEncrypted(file);
    ASSERT_FALSE(plain.Empty()) << f.Name;
    ASSERT_EQ(plain.Width(), encrypted.Width()) << f.Name;
    EXPECT_TRUE(plain.Pixels() == encrypted.Pixels()) << f.Name;
    TTempDir dir;
    WriteFileBytes(dir.File("plain.pdf"), file);
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "u o 256", dir.File("encrypted.pdf")));
    TPageRender p(file);
    TPageRender e(ReadFileBytes(dir.File("encrypted.pdf")), "u");
    ASSERT_TRUE(e.Document.PasswordAccepted()) << f.Name;
    e.Renderer.OnResolve = DecryptingResolver(e.Document);
    const std::string text = PageText(p);
    EXPECT_EQ(PageText(e), text) << f.Name;
    for (const std::string& word : f.Words) EXPECT_NE(text.find(word), std::string::npos) << f.Name << ": " << text;
  }
}

TEST(PDFRendererCMap, UnknownAndUnreadableEncodingsFallBackToTwoByteCodes) {
  if (ReadFileBytes(kMonoPath).empty()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  // A predefined name that no CMap file has, a name that climbs out of the folder, a CMap stream without
  // code space or mappings: codes are two bytes, each its own CID, as Identity-H reads them.
  const std::string toUnicode = CMapText(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0024> <003D> <0041> endbfrange\n");
  const std::string reference = [&] {
    TFixture f{"Identity-H",
               "/Identity-H",
               "(Adobe) /Ordering (Identity)",
               "",
               toUnicode,
               {},
               "BT /F1 20 Tf 8 70 Td <002400250026> Tj ET",
               {}};
    TPageRender r(FixtureFile(f));
    return PageText(r);
  }();
  EXPECT_EQ(reference, "ABC\r\n");
  for (const char* encoding : {"/No-Such-CMap-H", "/..#2F..#2Fetc#2Fpasswd", "15 0 R"}) {
    TFixture f{encoding,
               encoding,
               "(Adobe) /Ordering (Japan1)",
               "",
               toUnicode,
               {{15, StreamObject("/Type /CMap", "%!PS nothing here\n")}},
               "BT /F1 20 Tf 8 70 Td <002400250026> Tj ET",
               {}};
    TPageRender r(FixtureFile(f));
    EXPECT_EQ(PageText(r), reference) << encoding;
  }
}
