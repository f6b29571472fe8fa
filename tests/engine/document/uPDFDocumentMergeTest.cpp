// Copying pages between documents by page-range texts, merging whole documents and capturing pages,
// judged against qpdf's page selection of the same request, and the faults of the copy: dropped pages,
// encrypted sources, unreached objects, deep reference chains, form fields and the placeholder page.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

bool ToolsAvailable() {
  return ToolAvailable("qpdf") && ToolAvailable("pdftotext") && ToolAvailable("pdfinfo");
}

// The page dictionary a reference inside a copied page names, nullptr for anything else.
TPDFDictionary* PageNamed(TPDFObject* value) {
  return PDFCast<TPDFDictionary>(PDFResolved(value));
}

// A three-page source whose page 1 links to page 3 and to page 2.
std::string LinkedSource() {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Annots [6 0 R 7 0 R] >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(5, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(6, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /P 3 0 R /Dest [5 0 R /Fit] >>");
  b.Add(7, "<< /Type /Annot /Subtype /Link /Rect [20 0 30 10] /Border [0 0 0] /A << /S /GoTo /D [4 0 R /Fit] >> >>");
  b.EndSection("/Size 8 /Root 1 0 R");
  return b.Text();
}

}  // namespace

TEST(PDFDocumentMerge, ParsePageRanges) {
  struct Case {
    const char* text;
    std::vector<int32_t> pages;
  };
  const Case cases[] = {
      {"1,3-5", {1, 3, 4, 5}},
      {"-3", {1, 2, 3}},
      {"5-3", {5}},
      {"2,2", {2, 2}},
      {"0", {}},
      {"2-4,4", {2, 3, 4, 4}},
      {"1--3", {1, 3}},
      {"1 - 3", {1, 2, 3}},
      {"1a2", {12}},
      {"abc", {}},
      {"", {}},
      {"3-", {3}},
      {"1-3-5", {1, 2, 3, 4, 5}},
      {"99999999999999999999", {INT32_MAX}},
  };
  for (const Case& c : cases) EXPECT_EQ(TPDFDocument::ParsePageRanges(c.text), c.pages) << c.text;
  // Long ranges stop at the bound of entries, whatever the numbers claim.
  EXPECT_EQ(TPDFDocument::ParsePageRanges("1-2000000000").size(), TPDFDocument::kMaxPageRangeEntries);
  EXPECT_EQ(TPDFDocument::ParsePageRanges("99999999999-1,5-99999999999").size(), TPDFDocument::kMaxPageRangeEntries);
  const std::vector<int32_t> big = TPDFDocument::ParsePageRanges("2147483640-99999999999");
  EXPECT_EQ(big.back(), INT32_MAX);
  EXPECT_EQ(big.size(), 8u);
}

TEST(PDFDocumentMerge, CopyPageRangesAgreesWithQpdf) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  struct TPart {
    int Source;  // 0: A (5 pages, own boxes), 1: B (4 pages in nodes of 2, inherited attributes)
    const char* Ranges;
    const char* QpdfRanges;
  };
  struct Case {
    const char* name;
    std::vector<TPart> parts;
  };
  const Case cases[] = {
      {"1-3 and 2", {{0, "1-3", "1-3"}, {1, "2", "2"}}},
      {"descending part", {{0, "5-3", "5"}}},
      {"repeats", {{0, "2,2", "2,2"}}},
      {"open start", {{0, "-3", "1-3"}}},
      {"inherited attributes", {{1, "2-4", "2-4"}}},
      {"mixed order", {{1, "4,1", "4,1"}, {0, "2", "2"}}},
      {"blanks inside", {{0, "1 - 2", "1-2"}}},
  };
  TTempDir dir;
  const std::string files[] = {dir.File("a.pdf"), dir.File("b.pdf")};
  WriteFileBytes(files[0], TextPagesDocument(5, "A"));
  WriteFileBytes(files[1], TextPagesDocument(4, "B", 2));
  for (const Case& c : cases) {
    std::string qpdf = "--empty --pages";
    TPDFDocument d;
    ASSERT_TRUE(d.NewDocument());
    std::vector<std::unique_ptr<TPDFDocument>> sources;
    for (const TPart& part : c.parts) {
      qpdf += " " + ShellQuote(files[part.Source]) + " " + part.QpdfRanges;
      auto source = std::make_unique<TPDFDocument>();
      ASSERT_TRUE(source->LoadFromString(ReadFileBytes(files[part.Source]))) << c.name;
      d.CopyPageRanges(*source, part.Ranges);
      sources.push_back(std::move(source));
    }
    const std::string expected = dir.File("expected.pdf");
    ASSERT_TRUE(QpdfOutput(qpdf + " -- " + ShellQuote(expected))) << c.name;
    const std::string actual = dir.File("actual.pdf");
    WriteFileBytes(actual, WrittenDocument(d));
    EXPECT_EQ(ToolCheckProblems(actual), "") << c.name;
    EXPECT_EQ(ToolPageTexts(actual), ToolPageTexts(expected)) << c.name;
    EXPECT_EQ(ToolPageBoxes(actual), ToolPageBoxes(expected)) << c.name;
  }
}

TEST(PDFDocumentMerge, MergeDocumentAgreesWithQpdf) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  struct Case {
    const char* name;
    int targetGroup, sourceGroup;
    bool direct;
  };
  const Case cases[] = {
      {"below a new node", 0, 0, false},
      {"directly", 0, 0, true},
      {"source in nodes", 0, 2, false},
      {"both in nodes, directly", 2, 1, true},
  };
  TTempDir dir;
  for (const Case& c : cases) {
    const std::string a = dir.File("a.pdf"), b = dir.File("b.pdf");
    WriteFileBytes(a, TextPagesDocument(3, "A", c.targetGroup));
    WriteFileBytes(b, TextPagesDocument(2, "B", c.sourceGroup));
    TPDFDocument target, source;
    ASSERT_TRUE(target.LoadFromString(ReadFileBytes(a)));
    ASSERT_TRUE(source.LoadFromString(ReadFileBytes(b)));
    ASSERT_TRUE(target.MergeDocument(source, c.direct)) << c.name;
    EXPECT_EQ(target.PageCount(), 5) << c.name;
    const std::string expected = dir.File("expected.pdf");
    ASSERT_TRUE(QpdfOutput("--empty --pages " + ShellQuote(a) + " " + ShellQuote(b) + " -- " + ShellQuote(expected)));
    const std::string actual = dir.File("actual.pdf");
    WriteFileBytes(actual, WrittenDocument(target));
    EXPECT_EQ(ToolCheckProblems(actual), "") << c.name;
    EXPECT_EQ(ToolPageTexts(actual), ToolPageTexts(expected)) << c.name;
    EXPECT_EQ(ToolPageBoxes(actual), ToolPageBoxes(expected)) << c.name;
  }
}

TEST(PDFDocumentMerge, MergeDocumentStructure) {
  TPDFDocument target, source;
  ASSERT_TRUE(target.LoadFromString(TextPagesDocument(3, "A")));
  ASSERT_TRUE(source.LoadFromString(LinkedSource()));
  ASSERT_TRUE(target.MergeDocument(source, false));
  TPDFPageTree& tree = *target.PageTree();
  auto* kids = tree.GetRootKids();
  ASSERT_NE(kids, nullptr);
  ASSERT_EQ(kids->Count(), 2);
  auto* node = PageNamed(kids->GetItem(0));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetInteger("Count", true, -1), 3);
  EXPECT_EQ(tree.Root()->GetInteger("Count", true, -1), 6);
  // The link of the merged page 1 (page 4 now) leads to the merged page 3 (page 6 now).
  TPDFDictionary* page4 = tree.GetPage(4);
  ASSERT_NE(page4, nullptr);
  auto* annots = PDFCast<TPDFArray>(page4->GetValue("Annots", true));
  ASSERT_NE(annots, nullptr);
  auto* link = PageNamed(annots->GetItem(0));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(PageNamed(PDFCast<TPDFArray>(link->GetValue("Dest", true))->GetItem(0)), tree.GetPage(6));
  EXPECT_EQ(PageNamed(link->GetValue("P", true)), page4);
  // A document without page root merges nothing.
  TPDFDocument empty, other;
  ASSERT_TRUE(empty.LoadFromString(OnePageDocument("")));
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog >>");
  b.EndSection("/Size 2 /Root 1 0 R");
  ASSERT_TRUE(other.LoadFromString(b.Text()));
  EXPECT_FALSE(empty.MergeDocument(other, false));
  EXPECT_EQ(empty.PageCount(), 1);
}

// References to pages that are copied lead to their copies; to pages that are not, they become null.
TEST(PDFDocumentMerge, ReferencesToPages) {
  TPDFDocument d, source;
  ASSERT_TRUE(d.NewDocument());
  ASSERT_TRUE(source.LoadFromString(LinkedSource()));
  d.CopyPageRanges(source, "1,3");
  TPDFPageTree& tree = *d.PageTree();
  ASSERT_EQ(tree.PageCount(), 2);
  auto* annots = PDFCast<TPDFArray>(tree.GetPage(1)->GetValue("Annots", true));
  ASSERT_NE(annots, nullptr);
  auto* toThree = PageNamed(annots->GetItem(0));
  auto* toTwo = PageNamed(annots->GetItem(1));
  ASSERT_NE(toThree, nullptr);
  ASSERT_NE(toTwo, nullptr);
  EXPECT_EQ(PageNamed(PDFCast<TPDFArray>(toThree->GetValue("Dest", true))->GetItem(0)), tree.GetPage(2));
  EXPECT_EQ(PageNamed(toThree->GetValue("P", true)), tree.GetPage(1));
  auto* action = PDFCast<TPDFDictionary>(toTwo->GetValue("A", true));
  ASSERT_NE(action, nullptr);
  EXPECT_NE(PDFCast<TPDFNull>(PDFCast<TPDFArray>(action->GetValue("D", true))->GetItem(0)), nullptr);
  if (!ToolsAvailable()) return;
  TTempDir dir;
  WriteFileBytes(dir.File("links.pdf"), WrittenDocument(d));
  EXPECT_EQ(ToolCheckProblems(dir.File("links.pdf")), "");
}

// Only what the copied pages reach is copied, through a work list: a long chain of references does not
// deepen the stack, and an object nothing reaches stays behind.
TEST(PDFDocumentMerge, CopiesOnlyReachedObjectsWithoutRecursion) {
  const int chain = 20000;
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /PieceInfo 10 0 R >>");
  for (int i = 0; i < chain; ++i)
    b.Add(10 + i, i + 1 < chain ? "<< /Next " + std::to_string(11 + i) + " 0 R >>" : "(end of chain)");
  b.Add(9, "(never reached)");
  b.EndSection("/Size " + std::to_string(10 + chain) + " /Root 1 0 R");
  TPDFDocument d, source;
  ASSERT_TRUE(d.NewDocument());
  ASSERT_TRUE(source.LoadFromString(b.Text()));
  const int32_t before = d.Objects().Count();
  d.CopyPageRanges(source, "1");
  bool end = false, unreached = false;
  for (int32_t i = 0; i < d.Objects().Count(); ++i) {
    const std::string text = d.Objects().GetItem(i)->GetText();
    end = end || text.find("(end of chain)") != std::string::npos;
    unreached = unreached || text.find("(never reached)") != std::string::npos;
  }
  EXPECT_TRUE(end);
  EXPECT_FALSE(unreached);
  // The chain, the page's copy and its layer: nothing beyond what the page reaches.
  EXPECT_LE(d.Objects().Count() - before, chain + 4);
}

TEST(PDFDocumentMerge, EncryptedSourceIsDecryptedBeforeCopying) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, TextPagesDocument(3, "E"));
  struct Case {
    const char* name;
    const char* encrypt;
  };
  const Case cases[] = {
      {"RC4 128", "'' owner 128 --use-aes=n"},
      {"AES 128", "'' owner 128 --use-aes=y"},
      {"RC4 40", "'' owner 40"},
  };
  for (const Case& c : cases) {
    const std::string encrypted = dir.File("encrypted.pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, c.encrypt, encrypted)) << c.name;
    TPDFDocument d, source;
    ASSERT_TRUE(d.NewDocument());
    ASSERT_TRUE(source.LoadFromString(ReadFileBytes(encrypted))) << c.name;
    d.CopyPageRanges(source, "3,1");
    const std::string actual = dir.File("actual.pdf");
    WriteFileBytes(actual, WrittenDocument(d));
    EXPECT_EQ(ToolCheckProblems(actual), "") << c.name;
    EXPECT_EQ(ToolPageTexts(actual), (std::vector<std::string>{"E-page-3", "E-page-1"})) << c.name;
  }
  // A source whose password is not known cannot be copied: nothing is made of its ciphertext.
  const std::string locked = dir.File("locked.pdf");
  ASSERT_TRUE(QpdfEncrypt(plain, "user owner 128", locked));
  TPDFDocument d, source;
  ASSERT_TRUE(d.NewDocument());
  ASSERT_TRUE(source.LoadFromString(ReadFileBytes(locked)));
  EXPECT_THROW(d.CopyPageRanges(source, "1"), Exception);
  EXPECT_EQ(d.PageCount(), 1);
  TPDFDocument target;
  ASSERT_TRUE(target.LoadFromString(TextPagesDocument(1, "T")));
  EXPECT_FALSE(target.MergeDocument(source, false));
  EXPECT_EQ(target.PageCount(), 1);
  // Once the password is given, no page has been handed out decrypted yet: the copy deciphers what it
  // takes.
  source.SetPassword("user");
  ASSERT_TRUE(source.PasswordAccepted());
  d.CopyPageRanges(source, "2-3");
  ASSERT_TRUE(target.MergeDocument(source, true));
  const std::string copied = dir.File("copied.pdf"), merged = dir.File("merged.pdf");
  WriteFileBytes(copied, WrittenDocument(d));
  WriteFileBytes(merged, WrittenDocument(target));
  EXPECT_EQ(ToolPageTexts(copied), (std::vector<std::string>{"E-page-2", "E-page-3"}));
  EXPECT_EQ(ToolPageTexts(merged), (std::vector<std::string>{"T-page-1", "E-page-1", "E-page-2", "E-page-3"}));
}

// A source whose tree claims far more pages than it holds (a root Count of 9999999999 above a node
// that claims 7 for its 2): the merge saturates and never wraps, and the tree written counts what its
// kids hold, so that every reader finds every page (mutool takes a Count it is given to find a page).
// The same through an encrypted target (written enciphered) and an incremental save.
TEST(PDFDocumentMerge, FalseCountsAreNotWrittenOn) {
  if (!ToolsAvailable() || !ToolAvailable("mutool")) GTEST_SKIP() << "qpdf, pdftotext, pdfinfo or mutool missing";
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 9999999999 /MediaBox [0 0 200 200] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
  b.AddStream(4, "", "BT /F1 12 Tf 20 40 Td (S-page-1) Tj ET");
  b.Add(5, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 7 0 R] /Count 7 >>");
  b.Add(6, "<< /Type /Page /Parent 5 0 R /Contents 8 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
  b.Add(7, "<< /Type /Page /Parent 5 0 R /Contents 10 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
  b.AddStream(8, "", "BT /F1 12 Tf 20 40 Td (S-page-2) Tj ET");
  b.Add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.AddStream(10, "", "BT /F1 12 Tf 20 40 Td (S-page-3) Tj ET");
  b.EndSection("/Root 1 0 R");
  // The target: one page, its table and trailer as qpdf finds them clean (an update keeps them).
  TPdfBuilder t;
  t.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  t.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
  t.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
  t.AddStream(4, "", "BT /F1 12 Tf 20 40 Td (T-page-1) Tj ET");
  t.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  t.EndSection("/Root 1 0 R");
  TTempDir dir;
  const std::string plain = dir.File("target.pdf"), encrypted = dir.File("target-aes.pdf");
  WriteFileBytes(plain, t.Text());
  ASSERT_TRUE(QpdfEncrypt(plain, "'' owner 128 --use-aes=y", encrypted));
  const std::vector<std::string> expected = {"T-page-1", "S-page-1", "S-page-2", "S-page-3"};
  for (const std::string& targetFile : {plain, encrypted}) {
    for (const bool incremental : {false, true}) {
      SCOPED_TRACE(targetFile + (incremental ? ", incremental" : ", full"));
      TPDFDocument target, source;
      ASSERT_TRUE(target.LoadFromString(ReadFileBytes(targetFile)));
      ASSERT_TRUE(source.LoadFromString(b.Text()));
      EXPECT_EQ(source.PageCount(), INT32_MAX);
      ASSERT_TRUE(target.MergeDocument(source, true));
      EXPECT_EQ(target.PageCount(), INT32_MAX);
      std::string written;
      ASSERT_TRUE(incremental ? target.SaveIncToString(written) : target.SaveToString(written));
      // The document itself now counts what it holds.
      EXPECT_EQ(target.PageCount(), 4);
      const std::string actual = dir.File("merged.pdf");
      WriteFileBytes(actual, written);
      EXPECT_EQ(ToolCheckProblems(actual), "");
      EXPECT_EQ(ToolPageCount(actual), 4);
      EXPECT_EQ(ToolPageTexts(actual), expected);
      for (int page = 2; page <= 4; ++page) {
        const TCommandResult drawn =
            RunCommand("mutool draw -q -F txt -o - " + ShellQuote(actual) + " " + std::to_string(page) + " 2>&1");
        EXPECT_EQ(drawn.ExitCode, 0) << "page " << page << ": " << drawn.Output;
        EXPECT_NE(drawn.Output.find(expected[static_cast<size_t>(page - 1)]), std::string::npos)
            << "page " << page << ": " << drawn.Output;
      }
      // Read back, the tree holds no count but the true ones.
      TPDFDocument reread;
      ASSERT_TRUE(reread.LoadFromString(written));
      EXPECT_EQ(reread.PageCount(), 4);
      EXPECT_FALSE(reread.PageTree()->RecountNodes());
    }
  }
}

// The blank page a new document starts with gives way to the copies; a real last page never does.
TEST(PDFDocumentMerge, PlaceholderPage) {
  struct Case {
    const char* name;
    bool fresh;  // a new document, else a loaded one-page document with text
    const char* ranges;
    int32_t pages;
  };
  const Case cases[] = {
      {"new document", true, "2-3", 2},
      {"loaded one-page document", false, "2-3", 3},
      {"no page in the ranges", true, "abc", 1},
      {"no page in the ranges, loaded", false, "abc", 1},
  };
  for (const Case& c : cases) {
    TPDFDocument d, source;
    if (c.fresh)
      ASSERT_TRUE(d.NewDocument());
    else
      ASSERT_TRUE(d.LoadFromString(TextPagesDocument(1, "T")));
    ASSERT_TRUE(source.LoadFromString(TextPagesDocument(5, "S")));
    d.CopyPageRanges(source, c.ranges);
    EXPECT_EQ(d.PageCount(), c.pages) << c.name;
    if (!c.fresh) {
      d.PageTree()->SelectPage(1);
      std::string text;
      for (TPDFStream* layer : d.PageTree()->Layers()) text += layer->GetDecodedData();
      EXPECT_NE(text.find("T-page-1"), std::string::npos) << c.name;
    }
  }
}

// The fields of the receiving form stay; those of the source are added.
TEST(PDFDocumentMerge, FormFieldsAreJoined) {
  auto withField = [](const std::string& name) {
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /NeedAppearances true >> >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>");
    b.Add(5, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + name + ") /Rect [0 0 50 20] /P 3 0 R >>");
    b.EndSection("/Size 6 /Root 1 0 R");
    return b.Text();
  };
  auto fieldNames = [](TPDFDocument& d) {
    std::vector<std::string> names;
    auto* form = PDFCast<TPDFDictionary>(d.GetCatalog()->GetValue("AcroForm", true));
    auto* fields = form ? PDFCast<TPDFArray>(form->GetValue("Fields", true)) : nullptr;
    for (int32_t i = 0; fields && i < fields->Count(); ++i)
      if (auto* f = PDFCast<TPDFDictionary>(PDFResolved(fields->GetItem(i))))
        if (auto* t = PDFCast<TPDFString>(f->GetValue("T", true))) names.push_back(t->Value);
    return names;
  };
  {
    TPDFDocument d, source;
    ASSERT_TRUE(d.LoadFromString(withField("mine")));
    ASSERT_TRUE(source.LoadFromString(withField("theirs")));
    d.CopyPageRanges(source, "1");
    EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"mine", "theirs"}));
  }
  {
    TPDFDocument d, source;
    ASSERT_TRUE(d.LoadFromString(withField("mine")));
    ASSERT_TRUE(source.LoadFromString(withField("theirs")));
    ASSERT_TRUE(d.MergeDocument(source, true));
    EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"mine", "theirs"}));
  }
  {
    // Fields whose widgets lie on pages that are not copied stay behind.
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] >> >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /Annots [7 0 R] >>");
    b.Add(4, "<< /Type /Page /Parent 2 0 R /Annots [6 0 R] >>");
    b.Add(5, "<< /FT /Tx /T (on page 1) /Kids [7 0 R] >>");
    b.Add(6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (on page 2) /Rect [0 0 50 20] /P 4 0 R >>");
    b.Add(7, "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [0 0 50 20] /P 3 0 R >>");
    b.EndSection("/Size 8 /Root 1 0 R");
    for (const auto& [ranges, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"1", {"mine", "on page 1"}}, {"2", {"mine", "on page 2"}}, {"2,1", {"mine", "on page 1", "on page 2"}}}) {
      TPDFDocument d, source;
      ASSERT_TRUE(d.LoadFromString(withField("mine")));
      ASSERT_TRUE(source.LoadFromString(b.Text()));
      d.CopyPageRanges(source, ranges);
      EXPECT_EQ(fieldNames(d), names) << ranges;
    }
  }
  {
    // A document without a form takes the source's, NeedAppearances included.
    TPDFDocument d, source;
    ASSERT_TRUE(d.LoadFromString(TextPagesDocument(1, "T")));
    ASSERT_TRUE(source.LoadFromString(withField("theirs")));
    ASSERT_TRUE(d.MergeDocument(source, false));
    EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"theirs"}));
    auto* form = PDFCast<TPDFDictionary>(d.GetCatalog()->GetValue("AcroForm", true));
    ASSERT_NE(form, nullptr);
    auto* need = PDFCast<TPDFBoolean>(form->GetValue("NeedAppearances", true));
    ASSERT_NE(need, nullptr);
    EXPECT_TRUE(need->Value);
  }
}

TEST(PDFDocumentMerge, CapturePage) {
  struct Case {
    const char* name;
    std::string page;
    int32_t box;
    bool made;
    double width, height;
    const char* bbox;
  };
  const Case cases[] = {
      {"crop box chosen", "/CropBox [0 0 300 400]", 1, true, 300, 400, "[ 0 0 300 400 ]"},
      {"media box otherwise", "/CropBox [0 0 300 400]", 0, true, 612, 792, "[ 0 0 612 792 ]"},
      {"no crop box", "", 1, true, 612, 792, "[ 0 0 612 792 ]"},
      {"reversed box", "/CropBox [300 400 0 0]", 1, true, 300, 400, "[ 300 400 0 0 ]"},
      {"a box of three numbers", "/MediaBox [0 0 612]", 0, false, 0, 0, ""},
      {"a box with a name", "/MediaBox [0 0 612 /X]", 0, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    TPDFDocument d;
    const std::string page = "/Contents 4 0 R /Resources << /ProcSet [/PDF] >> " + c.page;
    ASSERT_TRUE(d.LoadFromString(
        OnePageDocument(page, "/MediaBox [0 0 612 792]", {{4, "<< /Length 9 >>\nstream\n0 0 m S Q\nendstream"}})))
        << c.name;
    const int32_t handle = d.CapturePage(c.box);
    EXPECT_EQ(handle != 0, c.made) << c.name;
    if (!handle) {
      EXPECT_NE(d.PageTree()->GetPageContent().find("0 0 m S"), std::string::npos) << c.name << ": content kept";
      continue;
    }
    TPDFCapturedPage* captured = d.FindCapturedPage(handle);
    ASSERT_NE(captured, nullptr) << c.name;
    EXPECT_DOUBLE_EQ(captured->Width, c.width) << c.name;
    EXPECT_DOUBLE_EQ(captured->Height, c.height) << c.name;
    EXPECT_EQ(captured->ResourceName.rfind("cKVLXO", 0), 0u) << c.name;
    EXPECT_EQ(captured->ResourceName.size(), 14u) << c.name;
    auto* form = PDFCast<TPDFStream>(captured->Reference->Resolve());
    ASSERT_NE(form, nullptr) << c.name;
    EXPECT_EQ(FlatText(form->Dictionary()->GetValue("BBox", true)->WriteToString()), c.bbox) << c.name;
    EXPECT_NE(form->GetDecodedData().find("0 0 m S"), std::string::npos) << c.name;
    EXPECT_EQ(d.PageTree()->GetPageContent(), "") << c.name;
    // Handles belong to their document and end with deletion.
    TPDFDocument other;
    ASSERT_TRUE(other.NewDocument());
    EXPECT_FALSE(other.IsCapturedPage(handle)) << c.name;
    EXPECT_TRUE(d.DeleteCapturedPage(handle)) << c.name;
    EXPECT_FALSE(d.DeleteCapturedPage(handle)) << c.name;
    EXPECT_EQ(d.FindCapturedPage(handle), nullptr) << c.name;
  }
}

// Real files: the last page moved to the front by copying, and the whole file merged behind another
// document, give what qpdf's page selection gives.
TEST(PDFDocumentMerge, CorpusCopiesAgreeWithQpdf) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  int compared = 0;
  for (const std::string& file : CorpusFiles("sample-files")) {
    TPDFDocument source;
    if (!source.LoadFromString(ReadFileBytes(file))) continue;
    if (source.EncryptionState() == 1 && !source.PasswordAccepted()) continue;
    const int32_t n = source.PageCount();
    if (n < 1 || n > 30) continue;
    const std::string ranges = n == 1 ? "1" : std::to_string(n) + ",1-" + std::to_string(n - 1);
    const std::string expected = dir.File("expected.pdf");
    if (!QpdfOutput("--empty --pages " + ShellQuote(file) + " " + ranges + " -- " + ShellQuote(expected))) continue;
    TPDFDocument d;
    ASSERT_TRUE(d.NewDocument());
    d.CopyPageRanges(source, ranges);
    const std::string actual = dir.File("actual.pdf");
    WriteFileBytes(actual, WrittenDocument(d));
    EXPECT_EQ(ToolCheckProblems(actual), "") << file;
    // The words of each page, in sorted order: numbers are written with the document's decimals, so
    // a font with a tiny FontMatrix (Type 3 glyphs in some files) spaces its glyphs a little otherwise
    // and pdftotext may group the same words into other lines.
    auto words = [](const std::vector<std::string>& pages) {
      std::vector<std::vector<std::string>> result;
      for (const std::string& page : pages) {
        std::vector<std::string> w = Words(page);
        std::sort(w.begin(), w.end());
        result.push_back(w);
      }
      return result;
    };
    EXPECT_EQ(words(ToolPageTexts(actual)), words(ToolPageTexts(expected))) << file;
    EXPECT_EQ(ToolPageBoxes(actual), ToolPageBoxes(expected)) << file;
    // The whole file merged behind a page of its own.
    const std::string first = dir.File("first.pdf");
    WriteFileBytes(first, TextPagesDocument(1, "T"));
    if (!QpdfOutput("--empty --pages " + ShellQuote(first) + " " + ShellQuote(file) + " -- " + ShellQuote(expected)))
      continue;
    TPDFDocument target, merged;
    ASSERT_TRUE(target.LoadFromString(ReadFileBytes(first)));
    ASSERT_TRUE(merged.LoadFromString(ReadFileBytes(file)));
    ASSERT_TRUE(target.MergeDocument(merged, false)) << file;
    WriteFileBytes(actual, WrittenDocument(target));
    EXPECT_EQ(ToolCheckProblems(actual), "") << file << " merged";
    EXPECT_EQ(words(ToolPageTexts(actual)), words(ToolPageTexts(expected))) << file << " merged";
    EXPECT_EQ(ToolPageBoxes(actual), ToolPageBoxes(expected)) << file << " merged";
    ++compared;
  }
  EXPECT_GT(compared, 10);
}
