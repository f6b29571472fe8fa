// Type 3 fonts drawn from the glyph outlines of an installed face: codes and Differences, widths, the
// glyph procedures, the ToUnicode CMap and its blocks, codes for characters beyond 8 bits, and a written
// document judged by pdffonts, qpdf, pdftotext and pdftoppm.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFontFaces.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestAssertions.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

const std::string kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

#define SKIP_WITHOUT_LIBERATION() \
  if (!std::ifstream(kSans).good()) GTEST_SKIP() << "the Liberation fonts are missing (fonts-liberation2)"

TPDFDictionary* Encoding(const TPDFFont& f) {
  return PDFCast<TPDFDictionary>(f.FontDict->GetValue("Encoding", true));
}

// The decoded glyph procedure of a glyph name, "(none)" without one.
std::string GlyphProc(const TPDFFont& f, const std::string& name) {
  auto* procs = PDFCast<TPDFDictionary>(f.FontDict->GetValue("CharProcs", true));
  auto* stream = procs ? PDFCast<TPDFStream>(procs->GetValue(name, true)) : nullptr;
  return stream ? stream->GetDecodedData() : "(none)";
}

std::string ToUnicode(const TPDFFont& f) {
  auto* stream = PDFCast<TPDFStream>(f.FontDict->GetValue("ToUnicode", true));
  return stream ? stream->GetDecodedData() : "(none)";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The width of a character in the installed "Arial" at 1000 units per em.
int32_t ArialWidth(char16_t ch) {
  TFontFace face;
  TFontFaceRequest request;
  request.Family = "Arial";
  if (!FindFontFace(request, face)) return -1;
  return GetCharWidthW(face, ch);
}

}  // namespace

TEST(PDFFontSubset, CodesDifferencesAndWidths) {
  SKIP_WITHOUT_LIBERATION();
  struct Case {
    const char* name;
    std::u16string characters;
    int32_t first, last;
    const char* differences;
    std::vector<int32_t> zeroWidths;  // codes inside FirstChar..LastChar without a glyph
  };
  const Case cases[] = {
      {"two neighbours", u"AB", 65, 66, "[ 65 /cKVL0041 /cKVL0042 ]", {}},
      {"a gap", u"AC", 65, 67, "[ 65 /cKVL0041 67 /cKVL0043 ]", {66}},
      {"given out of order", u"CA", 65, 67, "[ 65 /cKVL0041 67 /cKVL0043 ]", {66}},
      {"beyond 8 bits", u"A\u20AC\u2026", 65, 255, "[ 65 /cKVL0041 254 /cKVL2026 /cKVL20AC ]", {66, 253}},
      // U+0080 has no WinAnsi byte: '?' (63), and once 63 is taken, the highest free code.
      {"no ANSI byte", u"\u0080\u0081?", 63, 255, "[ 63 /cKVL0080 129 /cKVL0081 255 /cKVL003F ]", {64}},
      // A character named twice is drawn and coded once.
      {"twice", u"AAB", 65, 66, "[ 65 /cKVL0041 /cKVL0042 ]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    ASSERT_TRUE(f.CreateSubsettedFont("Arial", 1, c.characters));
    EXPECT_EQ(f.FontKind, fkType3Outlines);
    EXPECT_EQ(f.FontName, "");
    EXPECT_EQ(f.FirstChar, c.first);
    EXPECT_EQ(f.LastChar, c.last);
    EXPECT_EQ(FlatEntry(f.FontDict, "FirstChar"), std::to_string(c.first));
    EXPECT_EQ(FlatEntry(f.FontDict, "LastChar"), std::to_string(c.last));
    EXPECT_EQ(FlatEntry(Encoding(f), "Differences"), c.differences);
    EXPECT_EQ(FlatEntry(Encoding(f), "Type"), "/Encoding");
    ASSERT_EQ(f.Widths.size(), static_cast<size_t>(c.last - c.first + 1));
    for (int32_t code : c.zeroWidths) EXPECT_EQ(f.GetCharWidth(code), 0) << code;
    // Each character's code carries the face's advance, and GetSubsetString finds it.
    std::set<char16_t> seen;
    for (char16_t ch : c.characters) {
      if (!seen.insert(ch).second) continue;
      const std::string code = f.GetSubsetString(std::u16string(1, ch));
      ASSERT_EQ(code.size(), 1u) << static_cast<int>(ch);
      EXPECT_EQ(f.GetCharWidth(static_cast<uint8_t>(code[0])), ArialWidth(ch)) << static_cast<int>(ch);
      EXPECT_EQ(f.EncodeText(code), code);
    }
    auto* procs = PDFCast<TPDFDictionary>(f.FontDict->GetValue("CharProcs", true));
    ASSERT_NE(procs, nullptr);
    EXPECT_EQ(procs->Count(), static_cast<int32_t>(seen.size()));
    // The dictionary's entries, in their order.
    std::string keys;
    for (int32_t i = 0; i < f.FontDict->Count(); ++i) keys += f.FontDict->GetPair(i).first->Value + " ";
    EXPECT_EQ(keys, "Type Subtype FontBBox FontMatrix Encoding CharProcs FirstChar LastChar Widths ToUnicode ");
    EXPECT_EQ(FlatEntry(f.FontDict, "FontMatrix"), "[ 0.001 0 0 0.001 0 0 ]");
    EXPECT_EQ(o.Numbered[f.FontReference->RefObjectNumber], f.FontDict);
  }
  // A character whose glyph was not built gives no code.
  TNumberedObjects o;
  TPDFFont f(o.S, "F1");
  ASSERT_TRUE(f.CreateSubsettedFont("Arial", 1, u"AB"));
  EXPECT_EQ(f.GetSubsetString(u"ABZ"), "AB");
}

TEST(PDFFontSubset, ToUnicodeBlocks) {
  SKIP_WITHOUT_LIBERATION();
  TNumberedObjects o;
  TPDFFont f(o.S, "F1");
  ASSERT_TRUE(f.CreateSubsettedFont("Arial", 1, u"AB"));
  EXPECT_EQ(ToUnicode(f),
            "%!PS-Adobe-3.0 Resource-CMap\r/CIDInit /ProcSet findresource begin\n12 dict begin\n\nbegincmap\n"
            "/CIDSystemInfo 3 dict dup begin\n/Registry (Adobe) def\n/Ordering () def\n/Supplement 0 def\nend def\n\n"
            "/CMapName /Adobe--000 def\n/CMapType 2 def\n\nWMode 0 def\n\n1 begincodespacerange\n<00> <FF>\n"
            "endcodespacerange\n2 beginbfchar\n<41> <0041>\n<42> <0042>\nendbfchar\n\nendcmap\n"
            "CMapName currentdict /CMap\ndefineresource pop\nend\nend");
  auto* stream = PDFCast<TPDFStream>(f.FontDict->GetValue("ToUnicode", true));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(FlatEntry(stream->Dictionary(), "Filter"), "/FlateDecode");
  EXPECT_EQ(FlatEntry(stream->Dictionary(), "Type"), "/CMap");
  EXPECT_EQ(FlatEntry(stream->Dictionary(), "CMapName"), "/Adobe--000");
  EXPECT_EQ(FlatEntry(stream->Dictionary(), "CIDSystemInfo"), "<< /Registry (Adobe) /Ordering () /Supplement 0 >>");
  EXPECT_EQ(FlatEntry(stream->Dictionary(), "WMode"), "0");

  // 60 characters: blocks of 50 and 10 lines; the counts and lines of every block agree.
  struct Case {
    size_t characters;
    std::vector<size_t> blocks;
  };
  for (const Case& c : {Case{50, {50}}, Case{51, {50, 1}}, Case{60, {50, 10}}, Case{120, {50, 50, 20}}}) {
    SCOPED_TRACE(c.characters);
    std::u16string text;
    for (size_t i = 0; i < c.characters; ++i) text += static_cast<char16_t>(0x100 + i);  // codes from 255 down
    TPDFFont g(o.S, "F2");
    ASSERT_TRUE(g.CreateSubsettedFont("Arial", 1, text));
    std::vector<size_t> counts;
    size_t inBlock = 0;
    bool open = false;
    for (const std::string& line : Lines(ToUnicode(g))) {
      if (line.size() > 12 && line.substr(line.size() - 12) == " beginbfchar") {
        counts.push_back(std::stoul(line));
        inBlock = 0;
        open = true;
      } else if (line == "endbfchar") {
        EXPECT_EQ(inBlock, counts.back());
        open = false;
      } else if (open) {
        ++inBlock;
        EXPECT_EQ(line.size(), 11u) << line;  // <XX> <UUUU>
      }
    }
    EXPECT_EQ(counts, c.blocks);
    EXPECT_EQ(g.FirstChar, static_cast<int32_t>(256 - c.characters));
  }
}

TEST(PDFFontSubset, GlyphProcedures) {
  SKIP_WITHOUT_LIBERATION();
  TNumberedObjects o;
  TPDFFont f(o.S, "F1");
  ASSERT_TRUE(f.CreateSubsettedFont("Arial", 1, u" IA"));
  // A blank glyph opens no path: its advance, the empty box and an empty line.
  EXPECT_EQ(GlyphProc(f, "cKVL0020"), std::to_string(ArialWidth(u' ')) + " 0 1000 1000 0 0 d1\n\n");
  // Liberation Sans "I" is the rectangle 189 0 .. 380 1409 at 2048 units per em: 92.29, 0, 185.55,
  // 687.99 in thousandths, written cut to 2 decimals, the box rounded.
  const std::vector<std::string> lines = Lines(GlyphProc(f, "cKVL0049"));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], std::to_string(ArialWidth(u'I')) + " 0 92 0 186 688 d1");
  const std::set<std::string> corners = {"92.28 0", "92.28 687.98", "185.54 687.98", "185.54 0"};
  size_t moves = 0, lineTos = 0;
  for (size_t i = 1; i + 2 < lines.size(); ++i) {
    const std::string& l = lines[i];
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(corners.count(l.substr(0, l.size() - 2)), 1u) << l;
    (l.back() == 'm' ? moves : lineTos) += 1;
  }
  EXPECT_EQ(moves, 1u);
  EXPECT_GE(lineTos, 3u);
  EXPECT_EQ(lines[lines.size() - 2], "h");
  EXPECT_EQ(lines.back(), "f");
  // "A" has two contours of lines and curves: one m per contour, one h each, a single fill.
  const std::string a = GlyphProc(f, "cKVL0041");
  size_t m = 0, h = 0, curves = 0;
  for (const std::string& l : Lines(a)) {
    if (l.size() >= 2 && l.substr(l.size() - 2) == " m") ++m;
    if (l.size() >= 2 && l.substr(l.size() - 2) == " c") ++curves;
    if (l == "h") ++h;
    // No colour or line state: the glyph takes the colour of the text.
    EXPECT_EQ(l.find("rg"), std::string::npos) << l;
  }
  EXPECT_EQ(m, 2u);
  EXPECT_EQ(h, 2u);
  EXPECT_GT(curves, 0u);
  EXPECT_EQ(a.substr(a.size() - 4), "h\nf\n");
  // The font box takes in every glyph's box; the blank one changes nothing.
  EXPECT_EQ(FlatEntry(f.FontDict, "FontBBox"), "[ " + std::to_string(f.BBoxLeft) + " " + std::to_string(f.BBoxBottom) +
                                                   " " + std::to_string(f.BBoxRight) + " " + std::to_string(f.BBoxTop) +
                                                   " ]");
  EXPECT_LE(f.BBoxLeft, 92);
  EXPECT_EQ(f.BBoxBottom, 0);
  EXPECT_GE(f.BBoxTop, 688);
  EXPECT_GT(f.Ascent, 0);
  EXPECT_LT(f.Descent, 0);

  // The style suffix picks the face: the bold "A" is wider.
  TPDFFont bold(o.S, "F2");
  ASSERT_TRUE(bold.CreateSubsettedFont("Arial [Bold]", 1, u"A"));
  TFontFace face;
  ASSERT_TRUE(OpenFontFile("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", face));
  EXPECT_EQ(bold.GetCharWidth('A'), GetCharWidthW(face, u'A'));

  // No characters at all: a font with one empty code.
  TPDFFont empty(o.S, "F3");
  ASSERT_TRUE(empty.CreateSubsettedFont("Arial", 1, u""));
  EXPECT_EQ(empty.FirstChar, 255);
  EXPECT_EQ(empty.LastChar, 255);
  EXPECT_EQ(FlatEntry(Encoding(empty), "Differences"), "[ ]");
}

TEST(PDFFontSubset, WrittenDocumentReadByOtherTools) {
  SKIP_WITHOUT_LIBERATION();
  for (const char* tool : {"pdffonts", "qpdf", "pdftotext", "pdftoppm"})
    if (!ToolAvailable(tool)) GTEST_SKIP() << tool << " is missing (poppler-utils, qpdf)";
  TTempDir tmp;
  const std::u16string text = u"Subset \u0141\u00F3d\u017A \u20AC5";
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  TPDFFont f(d.Structure(), "F1");
  std::u16string characters;
  for (char16_t ch : text)
    if (characters.find(ch) == std::u16string::npos) characters += ch;
  ASSERT_TRUE(f.CreateSubsettedFont("Arial", 1, characters));
  const std::string codes = f.EncodeText(f.GetSubsetString(text));
  ASSERT_EQ(codes.size(), text.size());
  std::string literal;
  for (char c : codes) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\%03o", static_cast<uint8_t>(c));
    literal += buffer;
  }
  d.PageTree()->AddFontResource(&f);
  d.PageTree()->SetPageContent("BT\n/F1 40 Tf\n72 700 Td\n(" + literal + ") Tj\nET\n");
  const std::string path = tmp.File("subset.pdf");
  ASSERT_TRUE(d.SaveToFile(path));

  std::string out;
  ASSERT_TRUE(RunCapture("qpdf --check " + ShellQuote(path) + " 2>&1", out)) << out;
  ASSERT_TRUE(RunCapture("pdffonts " + ShellQuote(path), out));
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  const std::vector<std::string> words = Words(lines[2]);
  ASSERT_GE(words.size(), 7u) << lines[2];
  EXPECT_EQ(words[1] + " " + words[2], "Type 3") << lines[2];
  EXPECT_EQ(words[words.size() - 3], "yes") << lines[2];  // the ToUnicode map
  ASSERT_TRUE(RunCapture("pdftotext " + ShellQuote(path) + " -", out));
  EXPECT_NE(out.find("Subset \xC5\x81\xC3\xB3"
                     "d\xC5\xBA \xE2\x82\xAC"
                     "5"),
            std::string::npos)
      << out;
  ASSERT_TRUE(RunCapture("pdftoppm -r 30 -f 1 -l 1 " + ShellQuote(path), out));
  std::istringstream in(out);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  ASSERT_EQ(magic, "P6");
  in.get();
  const size_t start = static_cast<size_t>(in.tellg());
  ASSERT_LE(start + static_cast<size_t>(width) * height * 3, out.size());
  size_t dark = 0;
  for (size_t i = start; i + 2 < start + static_cast<size_t>(width) * height * 3; i += 3)
    if (static_cast<uint8_t>(out[i]) + static_cast<uint8_t>(out[i + 1]) + static_cast<uint8_t>(out[i + 2]) < 384)
      ++dark;
  EXPECT_GT(dark, 100u);
}
