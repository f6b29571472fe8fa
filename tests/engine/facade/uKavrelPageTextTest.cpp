// The facade's page text: the text of the selected page in every mode, in the document's units and
// origin, of an encrypted copy, against pdftotext on real pages; the page text of files on disk read by
// direct access with their error codes (the file closed again on every path), against the direct-access
// handle and GetPageText; splitting a page's text from its graphics; search and replace in the page
// content in one pass; UTF-16 PDF text strings; named text styles.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFFlate.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/FontPrograms.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string StreamBody(const std::string& data, const std::string& entries = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data + "\nendstream";
}

// One page of 612 x 792 points with the content (font /F1 is Helvetica), the content compressed when
// asked.
std::string TextPage(const std::string& content, bool compressed = false) {
  const std::string data = compressed ? FlateEncodeString(content) : content;
  return OnePageDocument("/MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R", "",
                         {{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
                          {5, StreamBody(data, compressed ? "/Filter /FlateDecode" : "")}});
}

// "Hello World" at 72, 700 in 12 points, and "Second line" below it.
const std::string kTwoLines =
    "BT /F1 12 Tf 72 700 Td (Hello World) Tj ET\nBT /F1 12 Tf 72 680 Td (Second line) Tj ET\n";

// The lines of a text split at CR LF (a last empty line left out).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  return lines;
}

// The comma-separated fields of a CSV line (quoted fields hold no commas in these fixtures).
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  return fields;
}

// A facade with the file loaded and selected.
struct TLoaded {
  explicit TLoaded(const std::string& file) { Loaded = K.LoadFromString(file) == 1; }
  std::string Text(int32_t mode) {
    std::string text = "stale";
    K.GetPageText(mode, text);
    return text;
  }
  TKavrel K;
  bool Loaded = false;
};

// The open file descriptors of the process.
int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

// The length of the longest common subsequence of two word lists.
size_t CommonWords(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j)
      next[j] = a[i - 1] == b[j - 1] ? row[j - 1] + 1 : std::max(row[j], next[j - 1]);
    std::swap(row, next);
  }
  return row[b.size()];
}

// ---- GetPageText ---------------------------------------------------------------------------------------------

// Modes outside 0..4 give an empty text and reset the last error code; 0 and 1 give the same plain text;
// 2 short CSV in points; 3 CSV blocks; 4 one block a word.
TEST(KavrelPageText, Modes) {
  TLoaded l(TextPage(kTwoLines));
  ASSERT_TRUE(l.Loaded);
  for (int32_t mode : {-1, 5, 100}) {
    std::string missing;
    l.K.ExtractFilePageText(u"/no/such/file.pdf", u"", 1, 0, missing);
    ASSERT_EQ(l.K.LastErrorCode(), 401);
    EXPECT_EQ(l.Text(mode), "") << mode;
    EXPECT_EQ(l.K.LastErrorCode(), 0) << mode;
  }
  const std::string plain = l.Text(0);
  EXPECT_EQ(plain, "Hello World\r\nSecond line\r\n");
  EXPECT_EQ(l.Text(1), plain);

  const std::vector<std::string> shortLines = Lines(l.Text(2));
  ASSERT_EQ(shortLines.size(), 2u);
  EXPECT_EQ(shortLines[0].substr(0, 8), "72.0000,");
  EXPECT_NE(shortLines[0].find(",#000000,\""), std::string::npos) << shortLines[0];
  EXPECT_NE(shortLines[0].find("\",12.00,\"Hello World\""), std::string::npos) << shortLines[0];

  const std::vector<std::string> blocks = Lines(l.Text(3));
  ASSERT_EQ(blocks.size(), 2u);
  const std::vector<std::string> first = Fields(blocks[0]);
  ASSERT_EQ(first.size(), 12u) << blocks[0];
  EXPECT_EQ(first[1], "#000000");
  EXPECT_EQ(first[2], "12.00");
  // The block starts at x 72 and spans the baseline at 700: its lower corners lie below it, its upper
  // ones above; the short CSV line starts at its lower left corner.
  EXPECT_EQ(first[3], "72.0000");
  EXPECT_LT(std::stod(first[4]), 700);
  EXPECT_GT(std::stod(first[10]), 700);
  EXPECT_EQ(shortLines[0].substr(0, 8 + first[4].size()), "72.0000," + first[4]);
  EXPECT_EQ(first[11], "\"Hello World\"");

  const std::vector<std::string> words = Lines(l.Text(4));
  ASSERT_EQ(words.size(), 4u) << l.Text(4);
  const char* expected[] = {"\"Hello\"", "\"World\"", "\"Second\"", "\"line\""};
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(Fields(words[i]).back(), expected[i]) << words[i];
  EXPECT_EQ(Fields(words[0])[3], "72.0000");
}

// Modes 3 and 4 give the corners in the document's units from the corner its origin names; mode 2 stays
// in points from the lower left corner.
TEST(KavrelPageText, UnitsAndOrigin) {
  TLoaded l(TextPage("BT /F1 12 Tf 72 700 Td (Hi) Tj ET"));
  ASSERT_TRUE(l.Loaded);
  const std::string inPoints = l.Text(2);
  const std::vector<std::string> points = Fields(Lines(l.Text(3)).at(0));
  ASSERT_EQ(points.size(), 12u);
  const double bottom = std::stod(points[4]);  // P1.Y in points from the lower left corner
  const double mm = 25.4 / 72, inch = 1.0 / 72;
  const struct {
    int32_t units, origin;
    const char* x;  // P1.X
    double y;       // P1.Y
  } cases[] = {
      {0, 0, "72.0000", bottom},
      {1, 0, "25.4000", bottom * mm},
      {2, 0, "1.0000", bottom * inch},
      {0, 1, "72.0000", 792 - bottom},
      {0, 2, "540.0000", 792 - bottom},
      {0, 3, "540.0000", bottom},
      {1, 1, "25.4000", (792 - bottom) * mm},
      {2, 2, "7.5000", (792 - bottom) * inch},
  };
  for (const auto& c : cases) {
    l.K.SetMeasurementUnits(c.units);
    l.K.SetOrigin(c.origin);
    for (int32_t mode : {3, 4}) {
      const std::vector<std::string> lines = Lines(l.Text(mode));
      ASSERT_EQ(lines.size(), 1u) << c.units << "/" << c.origin;
      const std::vector<std::string> f = Fields(lines[0]);
      ASSERT_EQ(f.size(), 12u);
      EXPECT_EQ(f[3], c.x) << c.units << "/" << c.origin << " mode " << mode;
      EXPECT_NEAR(std::stod(f[4]), c.y, 2e-4) << c.units << "/" << c.origin << " mode " << mode;
    }
    EXPECT_EQ(l.Text(2), inPoints) << c.units << "/" << c.origin;
  }
}

// Origin 1 measures Y from the top of the box the page is shown in, turned by its rotation and cut by its
// crop box: the lower-left corner of a word is where pdftotext -bbox puts its left and bottom edges.
TEST(KavrelPageText, OriginMirrorsInTheShownBox) {
  struct TCase {
    const char* Box;
    double X, Y;  // P1 of "Hi" from the shown box's top-left corner, before the descent
  };
  const TCase cases[] = {
      {"/MediaBox [0 0 612 792]", 72, 92},
      {"/MediaBox [0 0 612 792] /CropBox [50 100 500 750]", 22, 50},
      {"/MediaBox [0 0 612 792] /Rotate 90", 700, 72},
      {"/MediaBox [0 0 612 792] /CropBox [50 100 500 750] /Rotate 90", 600, 22},
      {"/MediaBox [0 0 612 792] /Rotate 270", 92, 540},
  };
  const bool pdftotext = ToolAvailable("pdftotext");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Box);
    const std::string file =
        OnePageDocument(std::string(c.Box) + " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R", "",
                        {{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
                         {5, StreamBody("BT /F1 12 Tf 72 700 Td (Hi) Tj ET")}});
    TLoaded l(file);
    ASSERT_TRUE(l.Loaded);
    l.K.SetOrigin(1);
    const std::vector<std::string> lines = Lines(l.Text(4));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = Fields(lines[0]);
    ASSERT_EQ(f.size(), 12u);
    const double x = std::stod(f[3]), y = std::stod(f[4]);
    // The descent of the standard font lies along the shown page's Y (turned pages: along X).
    EXPECT_LT(std::hypot(x - c.X, y - c.Y), 3) << x << " " << y;
    if (!pdftotext) continue;
    TTempDir dir;
    WriteFileBytes(dir.File("page.pdf"), file);
    const auto words = PdftotextWords(dir.File("page.pdf"), 1);
    ASSERT_TRUE(words.has_value());
    ASSERT_EQ(words->Words.size(), 1u);
    const TPdftotextWord& w = words->Words[0];
    // Upright text starts at the word's left and bottom edges; turned a quarter, it runs down the shown
    // page from its top edge with its descent on the left; turned three quarters, up from its bottom
    // edge with its descent on the right.
    const bool down = std::strstr(c.Box, "Rotate 90") != nullptr;
    const double wordX = std::strstr(c.Box, "Rotate 270") ? w.XMax : w.XMin;
    const double wordY = down ? w.YMin : w.YMax;
    EXPECT_NEAR(y, wordY, 2) << "pdftotext";
    EXPECT_NEAR(x, wordX, 2) << "pdftotext";
  }
}

// The text of a page of an AES-256 copy (qpdf) is the plain file's, in every mode; the content stream
// is compressed so that a reading that skips the decryption finds nothing.
TEST(KavrelPageText, EncryptedCopy) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), TextPage(kTwoLines, true));
  ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "u o 256", dir.File("aes256.pdf")));
  TLoaded plain(ReadFileBytes(dir.File("plain.pdf")));
  TLoaded encrypted(ReadFileBytes(dir.File("aes256.pdf")));
  ASSERT_TRUE(plain.Loaded && encrypted.Loaded);
  ASSERT_EQ(encrypted.K.SetPassword("u"), 1);
  for (int32_t mode = 0; mode <= 4; ++mode) {
    const std::string text = plain.Text(mode);
    EXPECT_NE(text.find("Hello"), std::string::npos) << mode;
    EXPECT_EQ(encrypted.Text(mode), text) << mode;
  }
}

// On real pages the words of the plain text are pdftotext's, in its order: nearly all of pdftotext's
// words appear among ours as a common subsequence (spacing decisions may join or split a few).
TEST(KavrelPageText, AgreesWithPdftotext) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  const struct {
    const char* file;
    int32_t page;
  } pages[] = {
      {"sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 2},
      {"sample-files/011-google-doc-document/google-doc-document.pdf", 1},
      {"sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 1},
  };
  for (const auto& p : pages) {
    const std::string path = CorpusPath(p.file);
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(path)), 1) << p.file;
    ASSERT_EQ(k.SelectPage(p.page), 1) << p.file;
    std::string text;
    k.GetPageText(0, text);
    const TCommandResult tool = RunCommand("pdftotext -raw -f " + std::to_string(p.page) + " -l " +
                                           std::to_string(p.page) + " " + ShellQuote(path) + " -");
    ASSERT_EQ(tool.ExitCode, 0) << p.file;
    const std::vector<std::string> ours = Words(text), theirs = Words(tool.Output);
    ASSERT_GT(theirs.size(), 5u) << p.file;
    EXPECT_GE(CommonWords(ours, theirs) * 10, theirs.size() * 9)
        << p.file << ": " << ours.size() << " words of ours, " << theirs.size() << " of pdftotext\n"
        << text;
  }
}

// ---- Files on disk ---------------------------------------------------------------------------------------------

// The content and text of a page of a file: the right password gives the plain file's answers, a wrong
// one 404, a missing file (or a folder) 401, a file that is no PDF 409, a page the file does not have an
// empty answer with 0. The file is never left open, and a file another handle holds is still read.
TEST(KavrelPageText, FilePageTextAndContent) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("aes256.pdf"), junk = dir.File("junk.pdf");
  WriteFileBytes(plain, TextPage(kTwoLines, true));
  WriteFileBytes(junk, "This is no PDF file at all.\n");
  ASSERT_TRUE(QpdfEncrypt(plain, "u o 256", encrypted));
  const std::string content = kTwoLines;
  const struct {
    const char* name;
    std::string file;
    std::u16string password;
    int32_t page;
    int32_t code;
    bool found;  // the page's content and text are the plain file's
  } cases[] = {
      {"plain", plain, u"", 1, 0, true},
      {"plain, any password", plain, u"whatever", 1, 0, true},
      {"user password", encrypted, u"u", 1, 0, true},
      {"owner password", encrypted, u"o", 1, 0, true},
      {"wrong password", encrypted, u"x", 1, 404, false},
      {"no password", encrypted, u"", 1, 404, false},
      {"page beyond the file", plain, u"", 2, 0, false},
      {"page 0", plain, u"", 0, 0, false},
      {"missing", dir.File("missing.pdf"), u"", 1, 401, false},
      {"a folder", dir.Path(), u"", 1, 401, false},
      {"no PDF", junk, u"", 1, 409, false},
  };
  TKavrel reference;
  std::vector<std::string> texts;
  for (int32_t mode = 0; mode <= 4; ++mode) {
    std::string text;
    reference.ExtractFilePageText(Utf8ToWide(plain), u"", 1, mode, text);
    texts.push_back(text);
  }
  ASSERT_NE(texts[0].find("Hello World"), std::string::npos);
  ASSERT_NE(texts[3].find("\"Hello World\""), std::string::npos);
  // A direct-access handle holds the plain file all along: reading it is still allowed.
  const TKavrelHandle held = reference.DAOpenFile(Utf8ToWide(plain), "");
  ASSERT_NE(held, 0);
  const int before = OpenDescriptors();
  TKavrel k;
  for (const auto& c : cases) {
    std::string answer = "stale";
    k.ExtractFilePageContent(Utf8ToWide(c.file), c.password, c.page, answer);
    EXPECT_EQ(k.LastErrorCode(), c.code) << c.name;
    EXPECT_EQ(answer, c.found ? content : "") << c.name;
    for (int32_t mode = 0; mode <= 4; ++mode) {
      answer = "stale";
      k.ExtractFilePageText(Utf8ToWide(c.file), c.password, c.page, mode, answer);
      EXPECT_EQ(k.LastErrorCode(), c.code) << c.name << " mode " << mode;
      EXPECT_EQ(answer, c.found ? texts[static_cast<size_t>(mode)] : "") << c.name << " mode " << mode;
    }
    EXPECT_EQ(OpenDescriptors(), before) << c.name;
  }
  EXPECT_EQ(reference.DACloseFile(held), 1);
}

// Direct access's renderer modes give what GetPageText gives in points from the lower left corner, through
// the handle and through the file methods alike.
TEST(KavrelPageText, DirectAccessModesAgreeWithGetPageText) {
  TTempDir dir;
  const std::string file = dir.File("page.pdf");
  WriteFileBytes(file, TextPage(kTwoLines + "BT /F1 9 Tf 0.5 0 0 rg 300 100 Td (red \\(small\\) \"text\") Tj ET\n"));
  TLoaded l(ReadFileBytes(file));
  ASSERT_TRUE(l.Loaded);
  const TKavrelHandle h = l.K.DAOpenFile(Utf8ToWide(file), "");
  ASSERT_NE(h, 0);
  const int32_t page = l.K.DAFindPage(h, 1);
  for (int32_t mode : {3, 4}) {
    const std::string expected = l.Text(mode);
    EXPECT_NE(expected.find(",#800000,9.00,300.0000,"), std::string::npos) << expected;
    EXPECT_NE(expected.find(R"(\"text\"")"), std::string::npos) << expected;
    std::string text;
    l.K.DAExtractPageText(h, page, mode, text);
    EXPECT_EQ(text, expected) << mode;
    TKavrel k;
    k.ExtractFilePageText(Utf8ToWide(file), u"", 1, mode, text);
    EXPECT_EQ(text, expected) << mode;
  }
  EXPECT_EQ(l.K.DACloseFile(h), 1);
}

// A Type 1 program whose built-in encoding puts "period" at code 58 (":" in the standard encoding), with
// the glyphs zero, one and period 500 units wide.
std::string PeriodAtColonProgram(std::string& clear, std::string& binary) {
  clear =
      "%!FontType1-1.0: T\n/FontName /T def\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
      "dup 48 /zero put\ndup 49 /one put\ndup 58 /period put\nreadonly def\ncurrentfile eexec\n";
  std::string priv =
      "xxxxdup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
      "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/Subrs 0 array\nND\n"
      "2 index /CharStrings 3 dict dup begin\n";
  for (const char* name : {"zero", "one", "period"}) {
    const std::string glyph = Type1Encrypt("xxxx" + TType1CharString().N(0).N(500).Op(13).Op(14).Bytes, 4330);
    priv += std::string("/") + name + " " + std::to_string(glyph.size()) + " RD " + glyph + " ND\n";
  }
  priv += "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n";
  binary = Type1Encrypt(priv, 55665);
  return clear + binary + "\n0000\ncleartomark\n";
}

// Direct access reads the font programs as the page text does: the built-in encoding of an embedded
// Type 1 program gives its codes their texts in every mode, and a Type 3 font's matrix places its words
// in the renderer's modes.
TEST(KavrelPageText, DirectAccessReadsFontPrograms) {
  std::string clear, binary;
  const std::string program = PeriodAtColonProgram(clear, binary);
  const std::string file = OnePageDocument(
      "/MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R /F2 6 0 R >> >> /Contents 5 0 R", "",
      {{4,
        "<< /Type /Font /Subtype /Type1 /BaseFont /T /FirstChar 48 /LastChar 58 /Widths [500 500 0 0 0 0 0 0 0 0 500] "
        "/FontDescriptor 7 0 R >>"},
       {5, StreamBody("BT /F1 12 Tf 72 700 Td (0:1) Tj ET BT /F2 10 Tf 100 500 Td (AB) Tj ET")},
       {6,
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
        "/CharProcs << /a 8 0 R >> /Encoding << /Type /Encoding /Differences [65 /A /B] >> /FirstChar 65 "
        "/LastChar 66 /Widths [100 100] /Resources << >> >>"},
       {7,
        "<< /Type /FontDescriptor /FontName /T /Flags 4 /FontBBox [0 0 500 700] /ItalicAngle 0 /Ascent 700 "
        "/Descent -200 /CapHeight 700 /StemV 80 /FontFile 9 0 R >>"},
       {8, StreamBody("100 0 0 0 100 100 d1 0 0 100 100 re f")},
       {9,
        StreamBody(program, "/Length1 " + std::to_string(clear.size()) + " /Length2 " + std::to_string(binary.size()) +
                                " /Length3 " + std::to_string(program.size() - clear.size() - binary.size()))}});
  TTempDir dir;
  WriteFileBytes(dir.File("page.pdf"), file);
  TLoaded l(file);
  ASSERT_TRUE(l.Loaded);
  for (int32_t mode = 0; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    std::string text;
    TKavrel k;
    k.ExtractFilePageText(Utf8ToWide(dir.File("page.pdf")), u"", 1, mode, text);
    EXPECT_NE(text.find("0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("0:1"), std::string::npos) << text;
    if (mode < 3) continue;
    // The Type 3 word runs from x 100 to 120: two glyphs of 100 units, a hundredth of the text space
    // each, at 10 points.
    EXPECT_NE(text.find(",100.0000,"), std::string::npos) << text;
    EXPECT_NE(text.find(",120.0000,"), std::string::npos) << text;
    EXPECT_EQ(text, l.Text(mode));
  }
}

// ---- SplitPageText ---------------------------------------------------------------------------------------------

// The text goes into a layer of its own after the graphics (each layer keeps the other's operators with
// nothing shown or painted); drawing afterwards continues the text layer, which keeps the text it was
// given.
TEST(KavrelPageText, SplitPageText) {
  TLoaded l(TextPage("0 0 m 100 100 l S\n" + kTwoLines + "10 10 200 200 re f\n"));
  ASSERT_TRUE(l.Loaded);
  EXPECT_EQ(l.K.SplitPageText(), 1);
  ASSERT_EQ(l.K.LayerCount(), 2);
  // The layers as the page holds them, read without selecting them.
  const TPDFPageTree& tree = *l.K.Document().PageTree();
  ASSERT_EQ(tree.SelectedLayer(), 2);
  const std::string graphics = tree.Layers()[0]->GetDecodedData();
  const std::string text = tree.Layers()[1]->GetDecodedData();
  EXPECT_EQ(graphics.find("Hello"), std::string::npos) << graphics;
  EXPECT_NE(graphics.find("re f"), std::string::npos) << graphics;
  EXPECT_NE(text.find("(Hello World) Tj"), std::string::npos) << text;
  EXPECT_EQ(text.find("re f"), std::string::npos) << text;
  EXPECT_EQ(l.K.DrawText("More", 72, 600), 1);
  EXPECT_EQ(l.Text(0), "Hello World\r\nSecond line\r\nMore\r\n");
}

// ---- ReplaceTag ------------------------------------------------------------------------------------------------

// One pass from the start, searching on behind each replacement: a replacement that holds the search text,
// or forms it with the text after it, is not searched again; an empty search text replaces nothing.
TEST(KavrelPageText, ReplaceTag) {
  const struct {
    const char* name;
    std::string content, search, replacement;
    int32_t count;
    std::string result;
  } cases[] = {
      {"tag replaced", "BT (%NAME%) Tj ET (%NAME%)", "%NAME%", "Anna", 2, "BT (Anna) Tj ET (Anna)"},
      {"not found", "BT (x) Tj ET", "%NAME%", "Anna", 0, "BT (x) Tj ET"},
      {"empty search text", "BT (x) Tj ET", "", "Anna", 0, "BT (x) Tj ET"},
      {"replaced by nothing", "a%T%b%T%", "%T%", "", 2, "ab"},
      {"replacement holds the search text", "(a) (a)", "a", "aa", 2, "(aa) (aa)"},
      {"replacement forms it with what follows", "abb", "ab", "xa", 1, "xab"},
      {"replacement forms it with what precedes", "aab", "ab", "b", 1, "ab"},
      {"overlapping occurrences", "aaa", "aa", "X", 1, "Xa"},
      {"whole content", "abc", "abc", "", 1, ""},
  };
  for (const auto& c : cases) {
    TKavrel k;
    k.SetPageContent(c.content);
    EXPECT_EQ(k.ReplaceTag(c.search, c.replacement), c.count) << c.name;
    std::string content;
    k.GetPageContent(content);
    EXPECT_EQ(content, c.result) << c.name;
  }
}

// The content is written back also when nothing was replaced: a compressed layer is then stored plain.
TEST(KavrelPageText, ReplaceTagWritesBack) {
  TLoaded l(TextPage(kTwoLines, true));
  ASSERT_TRUE(l.Loaded);
  ASSERT_EQ(l.K.SelectLayer(1), 1);
  EXPECT_EQ(l.K.ReplaceTag("%absent%", "x"), 0);
  std::string content;
  l.K.GetPageContent(content);
  EXPECT_EQ(content, kTwoLines);
  std::string saved;
  l.K.SaveToString(saved);
  EXPECT_NE(saved.find("(Hello World) Tj"), std::string::npos);
  EXPECT_EQ(l.Text(0), "Hello World\r\nSecond line\r\n");
}

// Half a million replacements in a megabyte cost one pass; a result beyond 1 GiB raises and leaves the
// content as it was.
TEST(KavrelPageText, ReplaceTagCostsOnePass) {
  std::string content;
  for (int i = 0; i < 500000; ++i) content += "ab";
  TKavrel k;
  k.SetPageContent(content);
  const double start = ThreadCpuSeconds();
  EXPECT_EQ(k.ReplaceTag("a", "aa"), 500000);
  // Took 0.30 s of CPU under the sanitizers on a busy machine: 33x headroom.
  EXPECT_CPU_WITHIN(start, 10.0);
  std::string result;
  k.GetPageContent(result);
  EXPECT_EQ(result.size(), 1500000u);
  EXPECT_EQ(result.substr(0, 6), "aabaab");

  k.SetPageContent(std::string(size_t{2} << 20, 'a'));
  EXPECT_THROW(k.ReplaceTag("a", std::string(1024, 'b')), Exception);
  k.GetPageContent(result);
  EXPECT_EQ(result, std::string(size_t{2} << 20, 'a'));
}

// ---- ToPDFUnicode ----------------------------------------------------------------------------------------------

TEST(KavrelPageText, ToPDFUnicode) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", Bytes({254, 255})},
      {u"A", Bytes({254, 255, 0, 65})},
      {u"\u00E9\u20AC", Bytes({254, 255, 0x00, 0xE9, 0x20, 0xAC})},
      {u"\U0001F600", Bytes({254, 255, 0xD8, 0x3D, 0xDE, 0x00})},
  };
  TKavrel k;
  for (const auto& c : cases) {
    std::string result = "stale";
    k.ToPDFUnicode(c.text, result);
    EXPECT_EQ(ToHex(result), ToHex(c.bytes));
  }
}

// ---- Text styles -----------------------------------------------------------------------------------------------

// Saving twice under one name keeps one style with the second state; applying puts it back; removing
// answers 1 once; a removed or unknown name (names are case-sensitive) applies nothing.
TEST(KavrelPageText, TextStyles) {
  TKavrel k;
  TPDFDocument& d = k.Document();
  ASSERT_EQ(k.SetTextSize(20), 1);
  EXPECT_EQ(k.SaveStyle("heading"), 1);
  ASSERT_EQ(k.SetTextSize(30), 1);
  ASSERT_EQ(k.SetTextAlign(1), 1);
  EXPECT_EQ(k.SaveStyle("heading"), 1);
  ASSERT_EQ(d.Styles().size(), 1u);
  EXPECT_EQ(d.Styles()[0].FontSize, 30);

  ASSERT_EQ(k.SetTextSize(10), 1);
  ASSERT_EQ(k.SetTextAlign(0), 1);
  EXPECT_EQ(k.ApplyStyle("Heading"), 0);
  EXPECT_EQ(k.GetTextSize(), 10);
  EXPECT_EQ(k.ApplyStyle("heading"), 1);
  EXPECT_EQ(k.GetTextSize(), 30);
  EXPECT_EQ(d.PageTree()->Painter().TextAlignment, 1);

  EXPECT_EQ(k.RemoveStyle("heading"), 1);
  EXPECT_EQ(k.RemoveStyle("heading"), 0);
  EXPECT_EQ(k.ApplyStyle("heading"), 0);
  EXPECT_TRUE(d.Styles().empty());
}

}  // namespace
