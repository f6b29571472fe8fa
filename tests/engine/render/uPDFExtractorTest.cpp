// The direct text extractor: blanks and line breaks from positions (Td, TD, Tm, T*, the quote
// operators), kerning and character spacing in TJ arrays, colours, CSV lines and their quoting, the
// final clean-up, fonts of the resources (widths, base font names, space codes, Type0 fonts with
// ToUnicode), and damaged content (unbalanced strings, lone tokens, huge numbers, inline images,
// comments, results that would grow without bound).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/render/uPDFExtractor.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string Extract(const std::string& content, int32_t mode = 0) {
  TPDFExtractor extractor(nullptr, nullptr);
  return extractor.ExtractText(content, mode);
}

// Resources of a small file held by a direct-access reader (references resolve through it), with a font
// collection over them.
struct TResources {
  explicit TResources(const std::string& resources, const std::vector<std::pair<int, std::string>>& objects)
      : File(OnePageDocument("/Resources " + resources, "", objects)), Reader(&File) {
    auto* page = PDFCast<TPDFDictionary>(Reader.ReadObject(3));
    Dictionary = page ? PDFCast<TPDFDictionary>(PDFResolved(page->GetValue("Resources", false))) : nullptr;
  }
  std::string Extract(const std::string& content, int32_t mode = 0) {
    TPDFExtractor extractor(Dictionary, &Fonts);
    return extractor.ExtractText(content, mode);
  }
  TMemoryStream File;
  TSmartPDFReader Reader;
  TPDFDictionary* Dictionary = nullptr;
  TPDFFontCollection Fonts;
};

std::string Repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

std::string StreamObject(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string FormStream(const std::string& data, const std::string& entries) {
  return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data + "\nendstream";
}

TEST(PDFExtractor, PlainTextBlanksAndLineBreaks) {
  // Without resources every glyph is 750 wide and the blank 280: at size 12 a glyph advances 9 points, a
  // move of 1.68 makes a blank, a vertical move of 10.2 a line break and one of 20.4 (upwards for Td and
  // TD, either way for Tm) a second one.
  const struct {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"one string", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET", "Hello"},
      {"next line 14 down", "BT /F1 12 Tf 72 700 Td (A) Tj 0 -14 Td (B) Tj ET", "A \r\nB"},
      {"30 down: one break", "BT /F1 12 Tf 72 700 Td (A) Tj 0 -30 Td (B) Tj ET", "A \r\nB"},
      {"30 up: two breaks", "BT /F1 12 Tf 72 700 Td (A) Tj 0 30 Td (B) Tj ET", "A \r\n\r\nB"},
      {"just after the string", "BT /F1 12 Tf 72 700 Td (A) Tj 9 0 Td (B) Tj ET", "AB"},
      {"a gap on the line", "BT /F1 12 Tf 72 700 Td (A) Tj 20 0 Td (B) Tj ET", "A B"},
      {"small vertical move", "BT /F1 12 Tf 72 700 Td (A) Tj 9 -5 Td (B) Tj ET", "AB"},
      {"strings in a row", "BT (A) Tj (B) Tj ET", "AB"},
      {"TD sets the leading for T*", "BT /F1 12 Tf 72 700 TD (A) Tj 0 -14 TD (B) Tj T* (C) Tj ET", "A\r\nB\r\nC"},
      {"TD: a blank for a gap forwards", "BT /F1 12 Tf 0 0 TD (A) Tj 30 0 TD (B) Tj ET", "A B"},
      {"TD: none for a move back", "BT /F1 12 Tf 0 0 TD (A) Tj -30 0 TD (B) Tj ET", "AB"},
      {"Td: a blank either way", "BT /F1 12 Tf 0 0 Td (A) Tj -30 0 Td (B) Tj ET", "A B"},
      {"TL and T*", "BT 14 TL (A) Tj T* (B) Tj ET", "A\r\nB"},
      {"quote operator", "BT (A) Tj (B) ' ET", "A\r\nB"},
      {"double-quote operator", "BT (A) Tj 1 2 (B) \" ET", "A\r\nB"},
      {"quote after a break adds none", "BT (A) Tj T* (B) ' ET", "A\r\nB"},
      {"Tm with a scale", "BT /F1 1 Tf 12 0 0 12 72 700 Tm (A) Tj 12 0 0 12 72 686 Tm (B) Tj ET", "A \r\nB"},
      {"Tm 30 down: two breaks", "BT /F1 12 Tf 1 0 0 1 72 700 Tm (A) Tj 1 0 0 1 72 670 Tm (B) Tj ET", "A \r\n\r\nB"},
      {"Tm on the same line", "BT /F1 12 Tf 1 0 0 1 72 700 Tm (A) Tj 1 0 0 1 81 700 Tm (B) Tj ET", "AB"},
      {"BT keeps the position", "BT 72 700 Td (A) Tj ET BT 0 0 Td (B) Tj ET", "A \r\nB"},
      {"hex strings", "BT <48 69> Tj ET", "Hi"},
      {"escapes", "BT (a\\(b\\)\\\\c\\101) Tj ET", "a(b)\\cA"},
  };
  for (const auto& c : cases) EXPECT_EQ(Extract(c.content), c.text) << c.name;
}

TEST(PDFExtractor, ArraysKerningAndCharacterSpacing) {
  const struct {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"kerning -300 makes a blank", "BT /F1 12 Tf [(A) -300 (B)] TJ ET", "A B"},
      {"kerning -100 does not", "BT /F1 12 Tf [(A) -100 (B)] TJ ET", "AB"},
      {"kerning just past half a blank", "BT [(A) -141 (B)] TJ ET", "A B"},
      {"kerning of exactly half a blank", "BT [(A) -140 (B)] TJ ET", "AB"},
      {"positive kerning", "BT [(A) 500 (B)] TJ ET", "AB"},
      {"wide character spacing", "BT /F1 10 Tf 5 Tc [(AB)] TJ ET", "A B"},
      {"narrow character spacing", "BT /F1 10 Tf 2 Tc [(AB)] TJ ET", "AB"},
      {"array position drives the next move", "BT /F1 12 Tf 72 700 Td [(AB)] TJ 18 0 Td (C) Tj ET", "ABC"},
      {"array without TJ is not shown", "BT [(A)] ET", ""},
      {"names inside are passed over", "BT [(A) /X (B)] TJ ET", "AB"},
      {"array to the end", "BT [(A) -300 (B)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Extract(c.content), c.text) << c.name;
}

TEST(PDFExtractor, CSVLines) {
  const struct {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"one string", "BT /F1 12 Tf 72 700.5 Td (Hello) Tj ET", "72.00,700.50,#000000,12.00,\"\",\"Hello\""},
      {"rg 1 0 0 is blue-green-red", "1 0 0 rg BT (A) Tj ET", "0.00,0.00,#0000FF,12.00,\"\",\"A\""},
      {"rg order", "0 0.2 1 rg BT (A) Tj ET", "0.00,0.00,#FF3300,12.00,\"\",\"A\""},
      {"g 0.5 rounds to 128", "0.5 g BT (A) Tj ET", "0.00,0.00,#808080,12.00,\"\",\"A\""},
      {"components out of range are clamped", "2 -1 0.5 rg BT (A) Tj ET", "0.00,0.00,#8000FF,12.00,\"\",\"A\""},
      {"stroking colours are not followed", "1 0 0 RG 1 G BT (A) Tj ET", "0.00,0.00,#000000,12.00,\"\",\"A\""},
      {"double quotes get a backslash", "BT (say \"hi\") Tj ET", "0.00,0.00,#000000,12.00,\"\",\"say \\\"hi\\\"\""},
      {"TJ at the array's start", "BT 10 20 Td [(A) -300 (B)] TJ ET", "10.00,20.00,#000000,12.00,\"\",\"A B\""},
      {"position after a string", "BT 10 20 Td (AB) Tj (C) Tj ET",
       "10.00,20.00,#000000,12.00,\"\",\"AB\"\r\n28.00,20.00,#000000,12.00,\"\",\"C\""},
      {"no blanks or breaks of their own", "BT 0 -100 Td T* (A) Tj ET", "0.00,-100.00,#000000,12.00,\"\",\"A\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Extract(c.content, TPDFExtractor::kCSV), c.text) << c.name;
}

TEST(PDFExtractor, OtherModesGiveNothing) {
  for (int32_t mode : {-1, 1, 3, 4, 5, 100}) EXPECT_EQ(Extract("BT (Hello) Tj ET", mode), "") << mode;
}

TEST(PDFExtractor, CleanUp) {
  const struct {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"blank lines of one blank collapse", "(A) Tj T* ( ) Tj T* (B) Tj", "A\r\nB"},
      {"repeatedly", "(A) Tj T* ( ) Tj T* ( ) Tj T* ( ) Tj T* (B) Tj", "A\r\nB"},
      {"three breaks become two", "(A) Tj T* T* T* (B) Tj", "A\r\n\r\nB"},
      {"five breaks become two", "(A) Tj T* T* T* T* T* (B) Tj", "A\r\n\r\nB"},
      {"both rules", "(A) Tj T* ( ) Tj T* T* T* (B) Tj", "A\r\n\r\nB"},
      {"NUL becomes a blank", "(A\\000B) Tj", "A B"},
      {"trimmed", "( \t A \001) Tj T* T*", "A"},
      {"only white space", "( ) Tj T*", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Extract(c.content), c.text) << c.name;
}

TEST(PDFExtractor, DamagedContent) {
  const struct {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"empty", "", ""},
      {"white space only", " \r\n\t\f", ""},
      {"unterminated string", "BT (A) Tj (unterminated", "A"},
      {"escaped closing parenthesis", "BT (A\\) Tj ET", ""},
      {"unterminated hex string", "BT (A) Tj <4142", "A"},
      {"lone operator", "Tj", ""},
      {"lone quote", "'", ""},
      {"last single byte", "(A) Tj (", "A"},
      {"operators without operands", "Tf Td TD Tm rg g TL Tc Tw TJ ] [", ""},
      {"huge numbers", "BT /F1 99999999999999999999 Tf 1e400 -1e400 Td 9999999999.5 Tc (A) Tj ET", "A"},
      {"huge kerning", "BT [(A) -2147483647 (B) 2147483647 (C)] TJ ET", "A BC"},
      {"kerning past 32 bits keeps its value", "BT [(A) -999999999999 (B)] TJ ET", "A B"},
      {"numbers that are no numbers", "BT /F1 x Tf 1-2 3..4 Td (A) Tj ET", "A"},
      {"angle brackets in a string", "BT (a>b) Tj (x<y) Tj ET", "a>bx<y"},
      {"a string in a dictionary", "/P <</T (a>>b)>> BDC BT (A) Tj ET EMC", "A"},
      {"comments", "% (not shown\nBT (A) Tj % ) Tj\n(B) Tj ET", "AB"},
      {"inline image", "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01(\xff)EIx\nEI (After) Tj", "After"},
      {"inline image without an end", "(A) Tj BI ID (B) Tj", "A"},
      {"binary bytes", "\x80\xff\x01 (A) Tj \x7f", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Extract(c.content), c.text) << c.name;
  for (const auto& c : cases) EXPECT_NO_THROW(Extract(c.content, TPDFExtractor::kCSV)) << c.name;
}

TEST(PDFExtractor, Tokens) {
  const std::string content = " /F1 12 Tf[(a(b)c)<41 42>]TJ <</A (x>) >>BDC %c\n/N/M 1.5(z";
  std::vector<std::string> tokens;
  size_t position = 0;
  for (std::string_view t = TPDFExtractor::NextToken(content, position); !t.empty();
       t = TPDFExtractor::NextToken(content, position))
    tokens.emplace_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"/F1", "12", "Tf", "[", "(a(b)c)", "<41 42>", "]", "TJ", "<</A (x>) >>",
                                              "BDC", "/N", "/M", "1.5", "(z"}));
  EXPECT_EQ(position, content.size());
}

// An operator or operand ends at any delimiter, not only at white space: what pdfTeX writes
// ("]TJ/F2 9.96 Tf") and a name straight after an operator give the text pdftotext finds.
TEST(PDFExtractor, TokensEndAtDelimiters) {
  const std::vector<std::pair<int, std::string>> objects = {
      {20, "<< /F1 5 0 R /F2 6 0 R >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}};
  TResources r("<< /Font 20 0 R >>", objects);
  ASSERT_NE(r.Dictionary, nullptr);
  const struct {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"a name after Tj", "BT/F1 12 Tf 72 700 Td(Alpha)Tj/F2 12 Tf( Beta)Tj ET", "Alpha Beta"},
      {"a name after TJ", "BT/F1 12 Tf 72 700 Td[(Al)-20(pha)]TJ/F2 9.96 Tf 0 -20 Td[(Beta)]TJ ET", "Alpha \r\nBeta"},
      {"a string after Td", "BT/F1 12 Tf 72 700 Td(Alpha)Tj 0 -20 Td(Beta)Tj ET", "Alpha \r\nBeta"},
      {"an array after Tf", "BT/F2 12 Tf 72 700 Td[(Alpha)]TJ 0 -20 Td<42657461>Tj ET", "Alpha \r\nBeta"},
      {"stray closing delimiters", "BT/F1 12 Tf 72 700 Td)>}{(Alpha)Tj ET", "Alpha"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(r.Extract(c.content), c.text) << c.name;
    if (!ToolAvailable("pdftotext")) continue;
    std::vector<std::pair<int, std::string>> file = objects;
    file.emplace_back(9, StreamObject(c.content));
    const std::string path = dir.File("tokens.pdf");
    WriteFileBytes(path, OnePageDocument("/Resources << /Font 20 0 R >> /Contents 9 0 R", "", file));
    const std::optional<std::string> theirs = PdftotextRawText(path, 1);
    ASSERT_TRUE(theirs.has_value()) << c.name;
    EXPECT_EQ(ComparableWords(r.Extract(c.content)), ComparableWords(*theirs)) << c.name;
  }
}

// What the page shows beyond its own text operators, as pdftotext reads it: forms (with resources of
// their own or those in force, nested, one that shows itself taken once), two-byte codes of a Type0 font
// under Identity-H, a blank the font's Widths leave without width, horizontal scaling, character spacing
// in text space units, and a shown string set apart by wide character spacing.
TEST(PDFExtractor, FormsCompositeCodesAndSpacing) {
  const std::string cmap =
      "1 begincodespacerange <0000> <FFFF> endcodespacerange 4 beginbfchar <0001> <0048> <0002> <0069> "
      "<0003> <0021> <0141> <005A> endbfchar";
  const std::vector<std::pair<int, std::string>> objects = {
      {20, "<< /F1 5 0 R /F2 6 0 R /F3 9 0 R /F4 13 0 R /F5 15 0 R /F6 18 0 R >>"},
      {18, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {21, "<< /X1 7 0 R /X3 11 0 R /Im 14 0 R >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
      {7, FormStream("BT /F9 12 Tf 72 650 Td (Inside) Tj ET /X2 Do",
                     "/Type /XObject /Subtype /Form /BBox [0 0 300 800] /Resources << /Font << /F9 6 0 R >> "
                     "/XObject << /X2 8 0 R >> >>")},
      {8, FormStream("BT /F9 12 Tf 72 600 Td (Nested) Tj ET", "/Type /XObject /Subtype /Form /BBox [0 0 300 800]")},
      {9,
       "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [10 0 R] "
       "/ToUnicode 12 0 R >>"},
      {10,
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /DW 600 >>"},
      {11,
       FormStream("/X3 Do BT /F1 12 Tf 72 550 Td (Once) Tj ET", "/Type /XObject /Subtype /Form /BBox [0 0 300 800]")},
      {12, StreamObject(cmap)},
      // Codes 36 to 90 only: the blank (code 255, made one) has no width.
      {13, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 36 /LastChar 90 /Widths [" +
               Repeated(" 600", 55) + "] >>"},
      {15,
       "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-V /DescendantFonts [10 0 R] "
       "/ToUnicode 12 0 R >>"},
      {14, FormStream("0",
                      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                      "/ColorSpace /DeviceGray")},
  };
  const std::string resources = "<< /Font 20 0 R /XObject 21 0 R >>";
  TResources r(resources, objects);
  ASSERT_NE(r.Dictionary, nullptr);
  const struct {
    const char* name;
    const char* content;
    const char* text;
  } cases[] = {
      {"a form with its own fonts and a nested form",
       "BT /F1 12 Tf 72 700 Td (Before) Tj ET /X1 Do BT /F1 12 Tf 72 500 Td (After) Tj ET",
       "Before \r\nInside \r\nNested \r\nAfter"},
      {"a form that shows itself", "/X3 Do /Im Do /Missing Do", "Once"},
      // Code 0141 is "Z"; its bytes one by one would be nothing and "A".
      {"two-byte codes", "BT /F3 20 Tf 72 700 Td <0001000201410003> Tj ET", "HiZ!"},
      {"a blank without width", "BT /F4 1 Tf 0 10 -10 0 100 700 Tm [(D) -0.2 (O) -0.8 (C)] TJ ET", "DOC"},
      {"horizontal scaling", "BT /F2 12.8 Tf 50 Tz 72 700 Td (We) Tj 14 0 Td (have) Tj ET", "We have"},
      {"character spacing in text space units", "BT /F2 10 Tf 72 700 Td 0.5 Tc (AAAA) Tj 0 Tc 26 0 Td (B) Tj ET",
       "AAAAB"},
      {"wide character spacing in a shown string", "BT /F1 10 Tf 72 700 Td 8 Tc (ABC) Tj ET", "A B C"},
      // Courier's blank is 0.6 of the size: the word gap readers see (0.15) counts.
      {"a gap in a monospaced font", "BT /F2 12 Tf 72 700 Td (of) Tj 16.5 0 Td (re) Tj ET", "of re"},
      // WinAnsi names the bullet at 0x7F too; Windows-1252 holds it at 0x95.
      {"a bullet", "BT /F6 12 Tf 72 700 Td (\\225 item \\177 two) Tj ET", "\x95 item \x95 two"},
      {"a font written in columns", "BT /F5 20 Tf 72 700 Td <00010002> Tj ET", "H\r\ni"},
      {"a blank narrowed by negative word spacing", "BT /F1 8 Tf 72 700 Td -1.7 Tw (st a) Tj ET", "sta"},
      // The comma ends at 6.22 - 1.2, where the next string starts.
      {"a gap from the glyph's end", "BT /F1 8 Tf 72 700 Td 1.2 Tc (,) Tj 0 Tc 2.22 0 Td (2) Tj ET", ",2"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(r.Extract(c.content), c.text) << c.name;
    if (!ToolAvailable("pdftotext")) continue;
    std::vector<std::pair<int, std::string>> file = objects;
    file.emplace_back(30, StreamObject(c.content));
    const std::string path = dir.File("forms.pdf");
    WriteFileBytes(path, OnePageDocument("/Resources " + resources + " /Contents 30 0 R", "", file));
    const std::optional<std::string> theirs = PdftotextRawText(path, 1);
    ASSERT_TRUE(theirs.has_value()) << c.name;
    EXPECT_EQ(ComparableWords(r.Extract(c.content)), ComparableWords(*theirs)) << c.name;
  }
}

// Forms nested past the depth limit stop there; a page that shows one form many times interprets it
// each time, within the bytes all forms may take.
TEST(PDFExtractor, FormsAreBounded) {
  std::vector<std::pair<int, std::string>> objects;
  std::string xobjects = "<<";
  for (int i = 0; i < 40; ++i) {
    xobjects += " /X" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R";
    objects.emplace_back(100 + i, FormStream("BT (" + std::to_string(i) + ") Tj ET /X" + std::to_string(i + 1) + " Do",
                                             "/Type /XObject /Subtype /Form /BBox [0 0 1 1]"));
  }
  xobjects += " >>";
  objects.emplace_back(20, xobjects);
  TResources r("<< /XObject 20 0 R >>", objects);
  ASSERT_NE(r.Dictionary, nullptr);
  const std::string deep = r.Extract("/X0 Do");
  EXPECT_EQ(deep, "01234567891011");
  std::string many;
  for (int i = 0; i < 100; ++i) many += "/X38 Do ";
  EXPECT_EQ(r.Extract(many), Repeated("3839", 100));
}

// The result stays within its limit whatever the content repeats: kerning numbers, wide character
// spacing, codes that stand for long texts, long font names in CSV lines.
TEST(PDFExtractor, ResultIsBounded) {
  std::string kerning = "BT [";
  for (int i = 0; i < 200000; ++i) kerning += "(A) -999 -999 ";
  kerning += "] TJ ET";
  const std::string spaced = "BT 1000 Tc [(" + std::string(300000, 'A') + ")] TJ ET";
  for (const auto& [content, blanks] : {std::pair{kerning, 200000 - 1}, std::pair{spaced, 300000 - 1}}) {
    const std::string text = Extract(content);
    // One blank for each kerning number and between spaced characters, the last ones trimmed.
    ASSERT_EQ(text.size(), static_cast<size_t>(2 * blanks + 1 + (content == kerning ? blanks : 0)));
    EXPECT_EQ(text.substr(0, 7), content == kerning ? "A  A  A" : "A A A A");
  }
  // Code A of a Type0 font stands for 200 characters.
  std::string cmap = "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <";
  for (int i = 0; i < 200; ++i) cmap += "0058";
  cmap += "> endbfchar";
  const std::string longName = std::string(400, 'N');
  TResources r("<< /Font << /F1 5 0 R /F2 8 0 R >> >>",
               {{5,
                 "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [6 0 R] "
                 "/ToUnicode 7 0 R >>"},
                {6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 1000 >>"},
                {7, StreamObject(cmap)},
                {8, "<< /Type /Font /Subtype /Type1 /BaseFont /" + longName + " >>"}});
  const std::string many = "BT /F1 12 Tf (" + std::string(100000, 'A') + ") Tj ET";
  const std::string text = r.Extract(many);
  EXPECT_EQ(text.substr(0, 400), std::string(400, 'X'));
  EXPECT_LE(text.size(), TPDFExtractor::ResultLimit(many.size()));
  EXPECT_GT(text.size(), TPDFExtractor::ResultLimit(many.size()) - 200);
  std::string lines = "BT /F2 12 Tf";
  for (int i = 0; i < 100000; ++i) lines += "(a)Tj";
  const std::string csv = r.Extract(lines, TPDFExtractor::kCSV);
  EXPECT_EQ(csv.substr(0, 30), "0.00,0.00,#000000,12.00,\"" + longName.substr(0, 5));
  EXPECT_LE(csv.size(), TPDFExtractor::ResultLimit(lines.size()));
  EXPECT_GT(csv.size(), TPDFExtractor::ResultLimit(lines.size()) - 1024);
}

// Fonts of the resources: widths (here a narrow glyph), the base font names of CSV lines, fonts whose
// code 32 is no blank (the space code is then the first code that is one, code 255 made one when the
// font ends below it), a Type0 font mapping codes through its ToUnicode CMap, and fonts that are
// missing or direct.
TEST(PDFExtractor, FontsOfTheResources) {
  TResources r("<< /Font 20 0 R >>",
               {{20,
                 "<< /F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> "
                 "/F5 9 0 R /F6 11 0 R >>"},
                {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                // Code 65 is 100 wide; code 32 is "A", code 66 a blank of width 500.
                {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Narrow /FirstChar 32 /LastChar 66 /Widths [250" +
                        Repeated(" 0", 32) + " 100 500] /Encoding << /Differences [32 /A 66 /space] >> >>"},
                // No blank at all and LastChar below 255: code 255 becomes the blank.
                {7,
                 "<< /Type /Font /Subtype /Type1 /BaseFont /NoBlank /FirstChar 65 /LastChar 66 /Widths [600 600] "
                 "/Encoding << /Differences [32 /A] >> >>"},
                {9,
                 "<< /Type /Font /Subtype /Type0 /BaseFont /Composite /Encoding /Identity-H "
                 "/DescendantFonts [10 0 R] /ToUnicode 12 0 R >>"},
                {10, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Composite /DW 1000 >>"},
                {11, "<< /Type /Font /Subtype /Type0 /BaseFont /Broken /DescendantFonts [] >>"},
                {12, StreamObject("1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0001> <0048> "
                                  "<0002> <0069> endbfchar")}});
  ASSERT_NE(r.Dictionary, nullptr);
  const struct {
    const char* name;
    const char* content;
    int32_t mode;
    const char* text;
  } cases[] = {
      {"base font name", "BT /F1 10 Tf 5 6 Td (Hi) Tj ET", 2, "5.00,6.00,#000000,10.00,\"Helvetica\",\"Hi\""},
      {"Helvetica widths: i is narrow", "BT /F1 10 Tf 0 0 Td (Hi) Tj (x) Tj ET", 2,
       "0.00,0.00,#000000,10.00,\"Helvetica\",\"Hi\"\r\n9.44,0.00,#000000,10.00,\"Helvetica\",\"x\""},
      {"narrow glyph advances little", "BT /F2 10 Tf 0 0 Td (AAAAA) Tj 5 0 Td (C) Tj ET", 0, "AAAAAC"},
      // Code 66 is the space code, 500 wide: TJ kerning past 250 inserts it, and it maps to a blank.
      {"space code of the font", "BT /F2 10 Tf [(A) -260 (A)] TJ ET", 0, "A A"},
      // Half of a wide blank is more than the word gap readers see (0.15 of the size): that gap counts.
      {"a wide blank: the word gap", "BT /F2 10 Tf [(A) -240 (A)] TJ ET", 0, "A A"},
      {"less than the word gap", "BT /F2 10 Tf [(A) -140 (A)] TJ ET", 0, "AA"},
      {"code 32 maps to A", "BT /F2 10 Tf ( ) Tj ET", 0, "A"},
      {"code 255 made a blank", "BT /F3 10 Tf [(A) -300 (B)] TJ (\\377B) Tj ET", 0, "A B B"},
      {"direct font dictionary: standard state", "BT /F4 10 Tf 5 6 Td (A) Tj ET", 2,
       "5.00,6.00,#000000,10.00,\"Courier\",\"A\""},
      {"missing font", "BT /F9 10 Tf (A) Tj ET", 2, "0.00,0.00,#000000,10.00,\"\",\"A\""},
      // Identity-H reads two bytes a code.
      {"Type0 through ToUnicode", "BT /F5 10 Tf <00010002> Tj ET", 0, "Hi"},
      {"broken Type0 keeps the font in force", "BT /F1 10 Tf /F6 12 Tf 0 0 Td (Hi) Tj (x) Tj ET", 2,
       "0.00,0.00,#000000,12.00,\"Broken\",\"Hi\"\r\n11.32,0.00,#000000,12.00,\"Broken\",\"x\""},
      {"fonts switched back and forth", "BT /F1 10 Tf (H) Tj /F5 10 Tf <0001> Tj /F1 10 Tf (i) Tj ET", 0, "HHi"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Extract(c.content, c.mode), c.text) << c.name;

  // Base font names are looked up once per extractor and kept, also when there is none.
  TPDFExtractor extractor(r.Dictionary, &r.Fonts);
  extractor.ExtractText("/F1 1 Tf /F9 1 Tf /F1 1 Tf", TPDFExtractor::kCSV);
  EXPECT_EQ(extractor.BaseFontKeys, (std::vector<std::string>{"F1", "F9"}));
  EXPECT_EQ(extractor.BaseFontValues, (std::vector<std::string>{"Helvetica", ""}));
  EXPECT_EQ(extractor.GetBaseFontName("F2"), "Narrow");
  EXPECT_NE(extractor.GetFontReference("F1"), nullptr);
  EXPECT_EQ(extractor.GetFontReference("F4"), nullptr);  // direct, not a reference
  // The state of the last extraction: Helvetica at size 1.
  EXPECT_DOUBLE_EQ(extractor.TextWidth("Hi"), (722 + 222) / 1000.0);
  EXPECT_EQ(extractor.MapCodes("Hi"), "Hi");
}

// An embedded symbolic TrueType font without a ToUnicode map gives its text through the names of its
// encoding and Differences ("uniXXXX" names included), as pdftotext reads it.
TEST(PDFExtractor, SymbolicTrueTypeWithoutToUnicode) {
  const std::string program = ReadFileBytes("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
  if (program.empty()) GTEST_SKIP() << "the Liberation fonts are missing (fonts-liberation2)";
  const std::string content = "BT /F1 12 Tf 72 700 Td (Caf\\351 \\200) Tj 0 -20 Td /F2 12 Tf (ABC) Tj ET";
  const std::vector<std::pair<int, std::string>> objects = {
      {20, "<< /F1 5 0 R /F2 6 0 R >>"},
      {5,
       "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 255 "
       "/Widths [" +
           Repeated(" 600", 224) + "] /Encoding /WinAnsiEncoding /FontDescriptor 7 0 R >>"},
      {6,
       "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 255 "
       "/Widths [" +
           Repeated(" 600", 224) +
           "] /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /uni00C9 /u0058] >> "
           "/FontDescriptor 7 0 R >>"},
      {7,
       "<< /Type /FontDescriptor /FontName /LiberationSans /Flags 4 /FontBBox [-544 -303 1302 980] "
       "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>"},
      {8, "<< /Length " + std::to_string(program.size()) + " /Length1 " + std::to_string(program.size()) +
              " >>\nstream\n" + program + "\nendstream"},
      {9, StreamObject(content)}};
  TResources r("<< /Font 20 0 R >>", objects);
  ASSERT_NE(r.Dictionary, nullptr);
  const std::string text = r.Extract(content);
  EXPECT_EQ(text, "Caf\xE9 \x80 \r\n\xC9XC");

  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext is missing (poppler-utils)";
  TTempDir dir;
  WriteFileBytes(dir.File("symbolic.pdf"),
                 OnePageDocument("/Resources << /Font 20 0 R >> /Contents 9 0 R", "", objects));
  std::string out;
  ASSERT_TRUE(RunCapture("pdftotext " + ShellQuote(dir.File("symbolic.pdf")) + " -", out));
  for (const char* line : {"Caf\xE9 \x80", "\xC9XC"})
    EXPECT_NE(out.find(WideToUtf8(AnsiToWide(line)) + "\n"), std::string::npos) << out;
}

// Extraction goes through OnResolve when it is set: the resources' font dictionary is read through it.
TEST(PDFExtractor, ReadsThroughOnResolve) {
  TResources r("<< /Font 20 0 R >>",
               {{20, "<< /F1 5 0 R >>"}, {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
  TPDFExtractor extractor(r.Dictionary, &r.Fonts);
  std::vector<int32_t> asked;
  extractor.OnResolve = [&](TPDFIndRef* reference) {
    asked.push_back(reference->RefObjectNumber);
    return reference->RefObjectNumber == 20 ? nullptr : reference->Resolve();
  };
  EXPECT_EQ(extractor.ExtractText("BT /F1 10 Tf (A) Tj ET", TPDFExtractor::kCSV), "0.00,0.00,#000000,10.00,\"\",\"A\"");
  EXPECT_EQ(asked, (std::vector<int32_t>{20}));
}

// Text inside "/OC /name BDC" ... "EMC" whose Properties entry ContentHidden finds off gives nothing, to
// the sequence's own EMC (nested sequences counted); other marked content, an inline properties
// dictionary, a name the resources lack and an EMC without its opening leave the text as it is.
TEST(PDFExtractor, HiddenOptionalContentGivesNoText) {
  TResources r("<< /Properties << /Off 5 0 R /On 6 0 R /Odd#20Name 5 0 R >> >>",
               {{5, "<< /Type /OCG /Name (off) >>"}, {6, "<< /Type /OCG /Name (on) >>"}});
  struct TCase {
    const char* Content;
    const char* Plain;
  } cases[] = {
      {"BT (A) Tj /OC /Off BDC (B) Tj EMC (C) Tj ET", "AC"},
      {"BT (A) Tj /OC /On BDC (B) Tj EMC (C) Tj ET", "ABC"},
      {"BT /OC /Off BDC (A) Tj /Span BMC (B) Tj EMC /OC /On BDC (C) Tj EMC (D) Tj EMC (E) Tj ET", "E"},
      {"BT /OC /On BDC /OC /Off BDC (A) Tj EMC (B) Tj EMC (C) Tj ET", "BC"},
      {"BT /OC /Odd#20Name BDC (A) Tj EMC (B) Tj ET", "B"},
      {"BT /OC /Missing BDC (A) Tj EMC /OC << /Type /OCG >> BDC (B) Tj EMC ET", "AB"},
      {"BT /Tag /Off BDC (A) Tj EMC ET", "A"},
      {"BT EMC EMC /OC /Off BDC (A) Tj EMC (B) Tj ET", "B"},
      // The hidden text's moves and line breaks give nothing either.
      {"BT (A) Tj /OC /Off BDC 0 -30 Td (B) Tj T* (C) ' EMC (D) Tj ET", "AD"},
      {"BT /OC /Off BDC (A) Tj ET", ""},
  };
  TPDFExtractor extractor(r.Dictionary, &r.Fonts);
  std::vector<int32_t> asked;
  extractor.ContentHidden = [&](TPDFObject* entry) {
    auto* reference = PDFCast<TPDFIndRef>(entry);
    asked.push_back(reference ? reference->RefObjectNumber : 0);
    return reference && reference->RefObjectNumber == 5;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Content);
    EXPECT_EQ(extractor.ExtractText(c.Content, TPDFExtractor::kPlainText), c.Plain);
    const std::string csv = extractor.ExtractText(c.Content, TPDFExtractor::kCSV);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '"') / 4, static_cast<long>(std::string(c.Plain).size())) << csv;
  }
  // Without the event everything shows.
  TPDFExtractor plain(r.Dictionary, &r.Fonts);
  EXPECT_EQ(plain.ExtractText(cases[0].Content, TPDFExtractor::kPlainText), "ABC");
  EXPECT_FALSE(asked.empty());
}

// Every extraction starts from the same state: colour, font, size and position do not carry over.
TEST(PDFExtractor, EachExtractionStartsAfresh) {
  TPDFExtractor extractor(nullptr, nullptr);
  EXPECT_EQ(extractor.ExtractText("1 0 0 rg BT /F1 30 Tf 5 5 Td (A) Tj ET", TPDFExtractor::kCSV),
            "5.00,5.00,#0000FF,30.00,\"\",\"A\"");
  EXPECT_EQ(extractor.FontColor, "#0000FF");
  EXPECT_EQ(extractor.ExtractText("BT (B) Tj ET", TPDFExtractor::kCSV), "0.00,0.00,#000000,12.00,\"\",\"B\"");
}

// Long content with many line breaks, blanks and font switches takes time in proportion to its size.
TEST(PDFExtractor, LinearInTheContent) {
  TResources r("<< /Font << /F1 5 0 R /F2 6 0 R >> >>", {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                                         {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}});
  std::string content = "BT ";
  for (int i = 0; i < 100000; ++i) content += "/F1 10 Tf (a) Tj T* ( ) Tj T* T* T* /F2 9 Tf 0 -12 Td (b) Tj ";
  content += "ET";
  const double start = ThreadCpuSeconds();
  const std::string text = r.Extract(content);
  // Took 2.55 s of CPU under the sanitizers on a busy machine: 8x headroom.
  EXPECT_CPU_WITHIN(start, 20.0);
  EXPECT_EQ(text.substr(0, 12), "a\r\n\r\nba\r\n\r\nb");
}

}  // namespace
