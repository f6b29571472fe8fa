// What a directly accessed page shows: its decoded content (one stream, arrays of streams joined
// directly, an indirect array, compressed data, references that give no stream, pages that give no
// dictionary) and its text in every mode, with resources inherited from the page tree, fonts read
// through the operation's own owner, files encrypted by qpdf (RC4 40 and 128, AES-128, object streams)
// whose content and font streams are decrypted, and pdftotext as the judge of the page texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/object/uPDFFlate.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string StreamObject(const std::string& data, const std::string& entries = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data + "\nendstream";
}

// A page of the one-page file (object 3) as a reference the document finds.
TPDFIndRef* PageOne(TOpened& o) {
  return o.Document->FindPage(1);
}

std::string Trimmed(const std::string& text) {
  return std::string(TrimText(text));
}

TEST(SmartPDFContent, PageContent) {
  const std::string compressed = FlateEncodeString("BT (Z) Tj ET");
  const struct {
    const char* name;
    std::string contents;  // the page's /Contents entry
    std::string content;
  } cases[] = {
      {"one stream", "/Contents 5 0 R", "BT (A) Tj ET"},
      {"two streams joined directly", "/Contents [5 0 R 6 0 R]", "BT (A) Tj ETq 1 0 0 1 0 0 cm Q"},
      {"indirect array", "/Contents 7 0 R", "q 1 0 0 1 0 0 cm QBT (A) Tj ET"},
      {"compressed stream", "/Contents 8 0 R", "BT (Z) Tj ET"},
      {"one stream twice", "/Contents [5 0 R 5 0 R]", "BT (A) Tj ETBT (A) Tj ET"},
      {"items that are no streams", "/Contents [9 0 R 5 0 R 40 0 R (x) 6]", "BT (A) Tj ET"},
      {"reference to a dictionary", "/Contents 9 0 R", ""},
      {"reference to nothing", "/Contents 40 0 R", ""},
      {"direct stream-less value", "/Contents (BT (A) Tj ET)", ""},
      {"no contents", "", ""},
  };
  for (const auto& c : cases) {
    TOpened o(OnePageDocument(c.contents, "",
                              {{5, StreamObject("BT (A) Tj ET")},
                               {6, StreamObject("q 1 0 0 1 0 0 cm Q")},
                               {7, "[6 0 R 5 0 R]"},
                               {8, StreamObject(compressed, "/Filter /FlateDecode")},
                               {9, "<< /Type /Font >>"}}));
    TPDFIndRef* page = PageOne(o);
    ASSERT_NE(page, nullptr) << c.name;
    // Read into a structure of the caller, the document's own structure stays as it is.
    TPDFStructure temporary;
    const int32_t kept = o.Document->Structure->Count();
    EXPECT_EQ(o.Document->GetPageContent(page, &temporary), c.content) << c.name;
    EXPECT_EQ(o.Document->Structure->Count(), kept) << c.name;
    EXPECT_EQ(o.Document->GetPageContent(page), c.content) << c.name;
  }
}

// A small file whose content array names one compressed stream of 1 MiB a hundred times: the joined
// content stops at 64 MiB (the file is far smaller than a sixteenth of that), before the stream that would
// pass it.
TEST(SmartPDFContent, PageContentIsBounded) {
  const std::string data = FlateEncodeString(std::string(size_t{1} << 20, '\0'));
  std::string array = "/Contents [";
  for (int i = 0; i < 100; ++i) array += "5 0 R ";
  array += "]";
  TOpened o(OnePageDocument(array, "", {{5, StreamObject(data, "/Filter /FlateDecode")}}));
  const std::string content = o.Document->GetPageContent(PageOne(o));
  EXPECT_EQ(content.size(), size_t{64} << 20);
}

// A reference that names no dictionary, or nothing, gives no content and no text.
TEST(SmartPDFContent, PagesThatGiveNoDictionary) {
  TOpened o(SixPages());
  TSmartPDFDocument& d = *o.Document;
  for (int32_t number : {21, 999, 0, -1}) {
    TPDFIndRef* page = d.Structure->NewIndRef(number, 0);
    EXPECT_EQ(d.GetPageContent(page), "") << number;
    for (int32_t mode : {0, 2}) EXPECT_EQ(d.ExtractPageText(page, mode), "") << number << " " << mode;
  }
  EXPECT_EQ(d.GetPageContent(nullptr), "");
  EXPECT_EQ(d.ExtractPageText(nullptr, 0), "");
  // Nothing was read for them: the font collection was never needed.
  EXPECT_EQ(d.Fonts, nullptr);
}

// The six pages in every mode. Their font is named in the resources of the root node only.
TEST(SmartPDFContent, PageTextInEveryMode) {
  TOpened o(SixPages());
  TSmartPDFDocument& d = *o.Document;
  for (int32_t k = 1; k <= 6; ++k) {
    TPDFIndRef* page = d.FindPage(k);
    ASSERT_NE(page, nullptr);
    const std::string text = "Page " + std::to_string(k);
    const std::string csv = "20.00,60.00,#000000,18.00,\"Helvetica\",\"" + text + "\"";
    const struct {
      int32_t mode;
      std::string text;
    } cases[] = {{0, text}, {1, csv}, {2, csv}, {5, ""}, {-1, ""}};
    for (const auto& c : cases) EXPECT_EQ(d.ExtractPageText(page, c.mode), c.text) << k << " mode " << c.mode;
    EXPECT_EQ(d.RenderStructure, nullptr);
    // The renderer's text collection: one block of the line in mode 3, one a word in mode 4, in black at
    // 18 points.
    const std::string line = d.ExtractPageText(page, 3);
    EXPECT_NE(line.find(",#000000,18.00,"), std::string::npos) << k << ": " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << k << ": " << line;
    EXPECT_EQ(line.substr(line.size() - text.size() - 4), "\"" + text + "\"\r\n") << k << ": " << line;
    const std::string words = d.ExtractPageText(page, 4);
    EXPECT_EQ(std::count(words.begin(), words.end(), '\n'), 2) << k << ": " << words;
    EXPECT_NE(words.find(",\"Page\"\r\n"), std::string::npos) << k << ": " << words;
    EXPECT_NE(words.find(",\"" + std::to_string(k) + "\"\r\n"), std::string::npos) << k << ": " << words;
    EXPECT_EQ(d.RenderStructure, nullptr);
  }
}

// Resources: the page's own, else those of the nearest node above it; an indirect resource dictionary
// and an indirect font dictionary are read; a page without any gives the standard state.
TEST(SmartPDFContent, InheritedResources) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /Resources << /Font << /F1 20 0 R >> >> >>");
  b.Add(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Resources 30 0 R >>");
  b.Add(4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 >>");
  b.Add(5, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>");
  b.Add(6, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R /Resources << /Font 31 0 R >> >>");
  b.Add(7, "<< /Type /Page /Parent 4 0 R /Contents 10 0 R >>");
  b.Add(8, "<< /Type /Page /Parent 4 0 R /Contents 10 0 R /Resources << >> >>");
  b.AddStream(10, "", "BT /F1 10 Tf (Hi) Tj ET");
  b.Add(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.Add(21, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  b.Add(22, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  b.Add(30, "<< /Font << /F1 21 0 R >> >>");
  b.Add(31, "<< /F1 22 0 R >>");
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFDocument& d = *o.Document;
  const char* expected[] = {"Courier", "Times-Roman", "Helvetica", ""};
  for (int32_t k = 1; k <= 4; ++k) {
    TPDFIndRef* page = d.FindPage(k);
    ASSERT_NE(page, nullptr) << k;
    EXPECT_EQ(d.ExtractPageText(page, 2), "0.00,0.00,#000000,10.00,\"" + std::string(expected[k - 1]) + "\",\"Hi\"")
        << k;
  }
}

// Each operation reads into its own owner: repeated extraction leaves the document's structure as it
// is, keeps the fonts it loaded, and gives the same text every time.
TEST(SmartPDFContent, RepeatedExtractionKeepsTheDocumentSmall) {
  TOpened o(SixPages());
  TSmartPDFDocument& d = *o.Document;
  TPDFIndRef* page = d.FindPage(4);
  ASSERT_EQ(d.ExtractPageText(page, 0), "Page 4");
  ASSERT_NE(d.Fonts, nullptr);
  const int32_t kept = d.Structure->Count();
  const int32_t fonts = d.Fonts->Count();
  EXPECT_EQ(fonts, 1);
  // The kept fonts hold nothing of the freed owners: no rasterizer was built over their objects.
  EXPECT_EQ(d.Fonts->Font(0).Rasterizer, nullptr);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(d.ExtractPageText(page, i % 2 == 0 ? 0 : 2).substr(0, 6), i % 2 == 0 ? "Page 4" : "20.00,");
    EXPECT_EQ(d.RenderStructure, nullptr);
  }
  EXPECT_EQ(d.Structure->Count(), kept);
  EXPECT_EQ(d.Fonts->Count(), fonts);
  // Between operations nothing is read for rendering.
  EXPECT_EQ(d.ResolveForRendering(d.Structure->NewIndRef(3, 0)), nullptr);
  EXPECT_NE(PDFCast<TPDFDictionary>(d.ResolveObject(d.Structure->NewIndRef(3, 0))), nullptr);
}

// A file whose reads fail once armed.
class TFailingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* buffer, int64_t count) override {
    if (Armed) throw Exception("read failed");
    return TMemoryStream::Read(buffer, count);
  }
  bool Armed = false;
};

// A failure while the page is read passes on to the caller (no text is made up), and the operation's
// owner is gone: RenderStructure is nullptr again and the next call works.
TEST(SmartPDFContent, FailureLeavesNoOperationRunning) {
  TFailingStream file(SixPages());
  TSmartPDFReader reader(&file);
  TSmartPDFInfo info(&reader);
  TSmartPDFDocument d(&reader);
  d.Info = &info;
  TPDFIndRef* page = d.FindPage(2);
  ASSERT_NE(page, nullptr);
  file.Armed = true;
  EXPECT_THROW(d.ExtractPageText(page, 0), Exception);
  EXPECT_EQ(d.RenderStructure, nullptr);
  file.Armed = false;
  EXPECT_EQ(d.ExtractPageText(page, 0), "Page 2");
  EXPECT_EQ(d.RenderStructure, nullptr);
}

// Changed page dictionaries are the ones whose content is read; the content streams are the file's.
TEST(SmartPDFContent, ChangedPageDictionary) {
  TOpened o(SixPages());
  TSmartPDFDocument& d = *o.Document;
  TPDFIndRef* page = d.FindPage(1);
  auto* copy = PDFCast<TPDFDictionary>(d.GetObject(page->RefObjectNumber));
  ASSERT_NE(copy, nullptr);
  copy->SetValue("Contents", d.Structure->NewIndRef(23, 0));
  d.SetChangedObject(page->RefObjectNumber, copy);
  EXPECT_EQ(d.ExtractPageText(page, 0), "Page 3");
}

// A page whose fonts map codes through a ToUnicode CMap of a Type0 font and a second page with a
// compressed, indirect content array: both as qpdf encrypts them (with and without object streams).
std::string FontFile() {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def "
      "1 begincodespacerange <0000> <FFFF> endcodespacerange "
      "3 beginbfchar <0001> <0048> <0002> <0069> <0003> <0021> endbfchar endcmap end end";
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 100] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 6 0 R /F2 9 0 R >> >> >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R /Resources << /Font << /F2 9 0 R >> >> >>");
  b.AddStream(5, "", "BT /F1 20 Tf 20 40 Td <000100020003> Tj ET");
  b.Add(6,
        "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [7 0 R] "
        "/ToUnicode 8 0 R >>");
  b.Add(7,
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 13 0 R /DW 600 >>");
  b.AddStream(8, "", cmap);
  b.Add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.Add(10, "[11 0 R 12 0 R]");
  b.AddStream(11, "/Filter /FlateDecode", FlateEncodeString("BT /F2 16 Tf 20 40 Td"));
  b.AddStream(12, "", " (Second page) Tj ET");
  b.Add(13,
        "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
        "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>");
  b.EndSection("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

// What a page shows besides its content's text operators: a form its content draws, the appearances of
// its annotations (a hidden one left out), a page of annotations only, and a content stream whose filter
// is given by reference. Each page's words agree with pdftotext's, in the plain file and in qpdf's
// encrypted copies.
std::string AnnotatedFile() {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /Contents 10 0 R /Resources << /Font << /F1 6 0 R >> /XObject << /X1 11 0 R "
        ">> >> /Annots [12 0 R 13 0 R] >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R /Annots [12 0 R] >>");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /Contents 15 0 R /Resources << /Font << /F1 6 0 R >> >> >>");
  b.Add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.AddStream(10, "", "BT /F1 12 Tf 20 250 Td (Page text) Tj ET /X1 Do");
  b.AddStream(11, "/Type /XObject /Subtype /Form /BBox [0 0 300 300]", "BT /F1 12 Tf 20 200 Td (Form text) Tj ET");
  b.Add(12,
        "<< /Type /Annot /Subtype /FreeText /Rect [20 100 200 130] /F 4 /Contents (Shown note) "
        "/DA (/F1 12 Tf 0 g) /AP << /N 14 0 R >> >>");
  b.Add(13,
        "<< /Type /Annot /Subtype /FreeText /Rect [20 50 200 80] /F 2 /Contents (Hidden note) "
        "/DA (/F1 12 Tf 0 g) /AP << /N 16 0 R >> >>");
  b.AddStream(14, "/Type /XObject /Subtype /Form /BBox [0 0 180 30] /Resources << /Font << /F1 6 0 R >> >>",
              "BT /F1 12 Tf 2 10 Td (Shown note) Tj ET");
  b.AddStream(16, "/Type /XObject /Subtype /Form /BBox [0 0 180 30] /Resources << /Font << /F1 6 0 R >> >>",
              "BT /F1 12 Tf 2 10 Td (Hidden note) Tj ET");
  b.AddStream(15, "/Filter 17 0 R", FlateEncodeString("BT /F1 12 Tf 20 250 Td (Filter by reference) Tj ET"));
  b.Add(17, "/FlateDecode");
  b.EndSection("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

TEST(SmartPDFContent, FormsAnnotationsAndFilters) {
  const std::vector<std::string> texts = {"Page text \r\nForm text\r\nShown note", "Shown note", "Filter by reference"};
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), AnnotatedFile());
  std::vector<std::pair<std::string, std::string>> files = {{"plain", dir.File("plain.pdf")}};
  if (ToolAvailable("qpdf")) {
    for (const auto& e : {kQpdfEncryptions[0], kQpdfEncryptions[2], kQpdfEncryptions[5]}) {
      const std::string path = dir.File(std::string("enc") + std::to_string(files.size()) + ".pdf");
      ASSERT_TRUE(QpdfRewrite(dir.File("plain.pdf"), e.Arguments, path)) << e.Name;
      files.emplace_back(e.Name, path);
    }
  }
  for (const auto& [name, path] : files) {
    TOpened o{std::filesystem::path(path)};
    TSmartPDFDocument& d = *o.Document;
    ASSERT_EQ(d.GetPageCount(), 3) << name;
    for (int32_t k = 1; k <= 3; ++k) {
      const std::string text = d.ExtractPageText(d.FindPage(k), 0);
      EXPECT_EQ(text, texts[static_cast<size_t>(k - 1)]) << name << " " << k;
      // The CSV lines hold the same texts.
      const std::string csv = d.ExtractPageText(d.FindPage(k), 2);
      EXPECT_NE(csv.find(k == 3 ? "\"Filter by reference\"" : "\"Shown note\""), std::string::npos) << name << " " << k;
      EXPECT_EQ(csv.find("Hidden"), std::string::npos) << name << " " << k;
      if (!ToolAvailable("pdftotext")) continue;
      const std::optional<std::string> theirs = PdftotextRawText(path, k);
      ASSERT_TRUE(theirs.has_value()) << name << " " << k;
      EXPECT_EQ(ComparableWords(text), ComparableWords(*theirs)) << name << " " << k;
    }
  }
}

// A text field without an appearance, its form written in the catalog itself: its value is shown, as
// pdftotext builds its appearance.
TEST(SmartPDFContent, FieldOfAFormInTheCatalog) {
  TPdfBuilder b;
  b.Add(1,
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /NeedAppearances true /DA (/Helv 12 Tf 0 g) "
        "/DR << /Font << /Helv 5 0 R >> >> >> >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>");
  b.Add(4,
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled value) /Rect [20 100 250 130] /F 4 "
        "/P 3 0 R >>");
  b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  const std::string text = o.Document->ExtractPageText(o.Document->FindPage(1), 0);
  EXPECT_EQ(text, "Filled value");
  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  TTempDir dir;
  WriteFileBytes(dir.File("field.pdf"), b.Text());
  const std::optional<std::string> theirs = PdftotextRawText(dir.File("field.pdf"), 1);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(ComparableWords(text), ComparableWords(*theirs));
}

TEST(SmartPDFContent, EncryptedFiles) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  TTempDir dir;
  const struct {
    const char* name;
    std::string source;
    const char* args;
    const char* password;
  } cases[] = {
      {"six pages rc4-40", "six", "--encrypt '' owner 40", ""},
      {"six pages rc4-128", "six", "--encrypt user owner 128 --use-aes=n", "user"},
      {"six pages aes-128", "six", "--encrypt '' owner 128 --use-aes=y", ""},
      {"six pages aes-128 object streams", "six", "--object-streams=generate --encrypt user owner 128 --use-aes=y",
       "user"},
      {"fonts rc4-40", "fonts", "--encrypt '' owner 40", ""},
      {"fonts rc4-128", "fonts", "--encrypt user owner 128 --use-aes=n", "user"},
      {"fonts aes-128", "fonts", "--encrypt '' owner 128 --use-aes=y", ""},
      {"fonts aes-128 object streams", "fonts", "--object-streams=generate --encrypt user owner 128 --use-aes=y",
       "user"},
  };
  WriteFileBytes(dir.File("six.pdf"), SixPages());
  WriteFileBytes(dir.File("fonts.pdf"), FontFile());
  for (const auto& c : cases) {
    const std::string file = dir.File("enc.pdf");
    ASSERT_TRUE(QpdfRewrite(dir.File(c.source + ".pdf"), c.args, file)) << c.name;
    const bool six = c.source == "six";
    const std::vector<std::string> texts =
        six ? std::vector<std::string>{"Page 1", "Page 2", "Page 3", "Page 4", "Page 5", "Page 6"}
            : std::vector<std::string>{"Hi!", "Second page"};
    // The plain file's content as the reference of the decrypted one.
    TOpened plain(ReadFileBytes(dir.File(c.source + ".pdf")));
    TOpened o{std::filesystem::path(file), c.password};
    ASSERT_EQ(o.Info->EncryptionState, 1) << c.name;
    TSmartPDFDocument& d = *o.Document;
    ASSERT_EQ(d.GetPageCount(), static_cast<int32_t>(texts.size())) << c.name;
    for (size_t k = 1; k <= texts.size(); ++k) {
      TPDFIndRef* page = d.FindPage(static_cast<int32_t>(k));
      ASSERT_NE(page, nullptr) << c.name << " " << k;
      EXPECT_EQ(d.GetPageContent(page),
                plain.Document->GetPageContent(plain.Document->FindPage(static_cast<int32_t>(k))))
          << c.name << " " << k;
      EXPECT_EQ(d.ExtractPageText(page, 0), texts[k - 1]) << c.name << " " << k;
      EXPECT_NE(d.ExtractPageText(page, 2).find("\"" + texts[k - 1] + "\""), std::string::npos) << c.name << " " << k;
      // The renderer's text collection reads the decrypted page, fonts and all, as in the plain file.
      for (int32_t mode : {3, 4}) {
        const std::string expected =
            plain.Document->ExtractPageText(plain.Document->FindPage(static_cast<int32_t>(k)), mode);
        EXPECT_NE(expected, "") << c.name << " " << k;
        EXPECT_EQ(d.ExtractPageText(page, mode), expected) << c.name << " " << k << " mode " << mode;
      }
      // pdftotext reads the same text from the page.
      const std::string pw = *c.password ? std::string("-upw ") + c.password + " " : "";
      const TCommandResult r = RunCommand("pdftotext " + pw + "-f " + std::to_string(k) + " -l " + std::to_string(k) +
                                          " " + ShellQuote(file) + " - 2>/dev/null");
      EXPECT_EQ(Trimmed(r.Output), texts[k - 1]) << c.name << " " << k;
    }
  }
}

// On the plain font file: the Type0 font maps its two-byte codes byte by byte through the ToUnicode
// CMap (the high bytes map to nothing), as on the encrypted copies; the page text agrees with pdftotext.
TEST(SmartPDFContent, PlainFontFileAgreesWithPdftotext) {
  TOpened o(FontFile());
  TSmartPDFDocument& d = *o.Document;
  EXPECT_EQ(d.ExtractPageText(d.FindPage(1), 0), "Hi!");
  EXPECT_EQ(d.ExtractPageText(d.FindPage(2), 0), "Second page");
  EXPECT_EQ(d.ExtractPageText(d.FindPage(1), 2), "20.00,40.00,#000000,20.00,\"Helvetica\",\"Hi!\"");
  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  TTempDir dir;
  WriteFileBytes(dir.File("fonts.pdf"), FontFile());
  for (int k = 1; k <= 2; ++k) {
    const TCommandResult r = RunCommand("pdftotext -f " + std::to_string(k) + " -l " + std::to_string(k) + " " +
                                        ShellQuote(dir.File("fonts.pdf")) + " - 2>/dev/null");
    EXPECT_EQ(Trimmed(r.Output), d.ExtractPageText(d.FindPage(k), 0)) << k;
  }
}

}  // namespace

namespace {

// The letters and digits of a text, the rest dropped: what two extractors that space and break lines
// differently still agree on.
std::string Alphanumerics(const std::string& text) {
  std::string out;
  for (const char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// Every corpus file that opens (encrypted ones with the empty password): the first pages give their text
// in both modes within a generous CPU budget, raising nothing. On a sample, the letters and digits of
// page 1 agree with pdftotext's on two pages in three or more (the extractor maps each byte through the
// font's own codes, so two-byte fonts without a byte-wise ToUnicode differ by design).
TEST(SmartPDFContent, CorpusPagesGiveTextWithinBounds) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  const bool judge = ToolAvailable("pdftotext");
  int files = 0, pages = 0, compared = 0, agreed = 0;
  const std::vector<std::string> corpus = CorpusFiles("");
  for (size_t i = 0; i < corpus.size(); ++i) {
    const std::string& f = corpus[i];
    TOpened o{std::filesystem::path(f), ""};
    if (o.Reader->Status != 0) continue;
    if (o.Info->EncryptionState != 0 && !o.Info->CheckPassword("")) continue;
    ++files;
    TSmartPDFDocument& d = *o.Document;
    const double start = ThreadCpuSeconds();
    std::string first;
    for (int32_t k = 1; k <= std::min(d.GetPageCount(), 3); ++k) {
      TPDFIndRef* page = d.FindPage(k);
      if (!page) continue;
      ++pages;
      std::string text;
      EXPECT_NO_THROW(text = d.ExtractPageText(page, 0)) << f << " page " << k;
      EXPECT_NO_THROW(d.ExtractPageText(page, 2)) << f << " page " << k;
      EXPECT_EQ(d.RenderStructure, nullptr) << f;
      if (k == 1) first = text;
    }
    // Took 0.19 s of CPU under the sanitizers on a busy machine: 53x headroom.
    EXPECT_CPU_WITHIN(start, 10.0) << f;
    if (!judge || i % 6 != 0 || o.Info->EncryptionState != 0 || PopplerLoopsOn(f)) continue;
    const TCommandResult r = RunCommand("timeout 20 pdftotext -q -f 1 -l 1 " + ShellQuote(f) + " - 2>/dev/null");
    const std::string theirs = Alphanumerics(r.Output);
    if (r.ExitCode != 0 || theirs.empty()) continue;
    ++compared;
    if (Alphanumerics(first) == theirs) ++agreed;
  }
  std::printf("files %d, pages %d, compared with pdftotext %d, agreed %d\n", files, pages, compared, agreed);
  EXPECT_GT(files, 500);
  if (compared > 0) {
    EXPECT_GE(agreed * 3, compared * 2);
  }
}

// The renderer's text collection on the first page of every corpus file the reader opens: an answer or
// the engine's own exception within a generous CPU budget, never a crash or a hang, and no operation left
// running; most pages with text give some.
TEST(SmartPDFContent, CorpusPagesGiveRendererTextWithinBounds) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  int files = 0, withText = 0, refused = 0;
  for (const std::string& f : CorpusFiles("")) {
    TOpened o{std::filesystem::path(f), ""};
    if (o.Reader->Status != 0) continue;
    if (o.Info->EncryptionState != 0 && !o.Info->CheckPassword("")) continue;
    TSmartPDFDocument& d = *o.Document;
    TPDFIndRef* page = d.FindPage(1);
    if (!page) continue;
    ++files;
    const double start = ThreadCpuSeconds();
    bool text = false;
    for (int32_t mode : {3, 4}) {
      try {
        text = !d.ExtractPageText(page, mode).empty() || text;
      } catch (const Exception&) {
        ++refused;
      }
      EXPECT_EQ(d.RenderStructure, nullptr) << f;
    }
    if (text) ++withText;
    // Took 0.29 s of CPU under the sanitizers on a busy machine: 35x headroom.
    EXPECT_CPU_WITHIN(start, 10.0) << f;
  }
  std::printf("files %d, with text %d, refused %d\n", files, withText, refused);
  EXPECT_GT(files, 500);
  EXPECT_GT(withText, files / 2);
}

}  // namespace
