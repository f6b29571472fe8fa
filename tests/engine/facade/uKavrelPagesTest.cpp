// The facade's page methods: range checks and answers, the documents that extracting and merging make
// (judged by the tools on the saved files), page sizes and boxes, file lists and captured pages.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/MetafileFixtures.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The text checks need all three programs. Most tests that call this skip themselves when one is
// missing, while DeletePagesAnswers drops just its text comparison and still checks answers and
// counts.
bool ToolsAvailable() {
  return ToolAvailable("qpdf") && ToolAvailable("pdftotext") && ToolAvailable("pdfinfo");
}

// The page texts of the selected document as pdftotext reads its saved file.
std::vector<std::string> SavedTexts(TKavrel& k, const TTempDir& dir) {
  // The document goes through a real file because the tools read from disk. The check of that file
  // is an EXPECT, so a damaged file is reported and the texts are still returned for the caller's
  // own comparison. The document stays open and can be edited and saved again afterwards.
  std::string text;
  k.SaveToString(text);
  const std::string file = dir.File("saved.pdf");
  WriteFileBytes(file, text);
  EXPECT_EQ(ToolCheckProblems(file), "");
  return ToolPageTexts(file);
}

}  // namespace

// The answer is the number of pages left, or 0 when nothing was deleted. A count past the end is
// cut to the pages there are: 4,10 on five pages deletes pages 4 and 5 and answers 3. A document
// never loses its last page: 1,5 on five pages leaves A-page-5 and answers 1, and deleting the
// single page of a one-page document is refused.
TEST(KavrelPages, DeletePagesAnswers) {
  struct Case {
    int pages;
    int32_t first, count;
    int32_t answer;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {5, 1, 5, 1, {"A-page-5"}},
      {5, 4, 10, 3, {"A-page-1", "A-page-2", "A-page-3"}},
      {5, 2, 2, 3, {"A-page-1", "A-page-4", "A-page-5"}},
      {1, 1, 1, 0, {"A-page-1"}},
      {5, 0, 1, 0, {"A-page-1", "A-page-2", "A-page-3", "A-page-4", "A-page-5"}},
      {5, 6, 1, 0, {"A-page-1", "A-page-2", "A-page-3", "A-page-4", "A-page-5"}},
      {5, 2, 0, 0, {"A-page-1", "A-page-2", "A-page-3", "A-page-4", "A-page-5"}},
  };
  const bool tools = ToolsAvailable();
  TTempDir dir;
  for (const Case& c : cases) {
    // A fresh object for each case keeps an earlier deletion from shifting the page numbers of the
    // next one.
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(TextPagesDocument(c.pages, "A")), 1);
    EXPECT_EQ(k.DeletePages(c.first, c.count), c.answer) << c.first << "," << c.count;
    EXPECT_EQ(k.PageCount(), static_cast<int32_t>(c.texts.size()));
    EXPECT_EQ(k.SelectedPage(), 1);
    if (tools) {
      EXPECT_EQ(SavedTexts(k, dir), c.texts) << c.first << "," << c.count;
    }
  }
}

// Counts of 0 and counts that are too large are refused before any page is made, which the
// unchanged PageCount shows. For InsertPages the edge lies between 9999, accepted, and 10000,
// refused.
TEST(KavrelPages, AddingPagesChecksCounts) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(2, "A")), 1);
  EXPECT_EQ(k.NewPages(100000), 0);
  EXPECT_EQ(k.NewPages(0), 0);
  EXPECT_EQ(k.InsertPages(1, 10000), 0);
  EXPECT_EQ(k.InsertPages(1, 0), 0);
  EXPECT_EQ(k.PageCount(), 2);
  // Page 2 is selected so that the size of the page made by NewPage shows where it came from: it
  // takes the selected page's 220 x 320.
  k.SelectPage(2);  // 220 x 320 points
  EXPECT_EQ(k.NewPage(), 3);
  EXPECT_EQ(k.SelectedPage(), 3);
  EXPECT_DOUBLE_EQ(k.PageWidth(), 220);
  EXPECT_DOUBLE_EQ(k.PageHeight(), 320);
  // The answer is the new page count: 3 pages plus 9999 is 10002. The selection lands on page 1,
  // where the new pages were inserted.
  EXPECT_EQ(k.InsertPages(1, 9999), 10002);
  EXPECT_EQ(k.SelectedPage(), 1);
  // NewPages appends and also answers the total, 10002 + 3 = 10005, but it selects the first of
  // the new pages, 10003, not the last.
  EXPECT_EQ(k.NewPages(3), 10005);
  EXPECT_EQ(k.SelectedPage(), 10003);
}

// The steps build on one another: each expected list starts from the order that the previous move
// or clone left behind, so a step added in the middle changes all the lists after it.
TEST(KavrelPages, MoveHideClone) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(3, "A")), 1);
  k.SelectPage(1);
  EXPECT_EQ(k.MovePage(1), 0);  // onto itself
  EXPECT_EQ(k.MovePage(0), 0);
  EXPECT_EQ(k.MovePage(4), 0);
  // MovePage takes the selected page to the given position and the pages between close up: 1,2,3
  // with page 1 moved to 3 becomes 2,3,1.
  EXPECT_EQ(k.MovePage(3), 1);
  EXPECT_EQ(SavedTexts(k, dir), (std::vector<std::string>{"A-page-2", "A-page-3", "A-page-1"}));
  // The first two arguments are the first and last page. A range that runs backwards is refused,
  // and so is one that ends past page 3; neither is cut to fit.
  EXPECT_EQ(k.ClonePages(2, 1, 1), 0);
  EXPECT_EQ(k.ClonePages(1, 4, 1), 0);
  // The copies go to the end, so pages 1 and 2 of the moved order (A-page-2, A-page-3) appear
  // again as pages 4 and 5, and the first copy becomes the selected page.
  EXPECT_EQ(k.ClonePages(1, 2, 1), 1);
  EXPECT_EQ(k.SelectedPage(), 4);
  EXPECT_EQ(SavedTexts(k, dir), (std::vector<std::string>{"A-page-2", "A-page-3", "A-page-1", "A-page-2", "A-page-3"}));
  // Hiding the last page leaves no page 5 to select, so the selection falls back to page 4.
  k.SelectPage(5);
  EXPECT_EQ(k.HidePage(), 1);
  EXPECT_EQ(k.SelectedPage(), 4);
  EXPECT_EQ(k.PageCount(), 4);
  TKavrel one;
  // A document must keep one visible page, so its only page cannot be hidden.
  ASSERT_EQ(one.LoadFromString(TextPagesDocument(1, "A")), 1);
  EXPECT_EQ(one.HidePage(), 0);
  EXPECT_EQ(one.PageCount(), 1);
}

TEST(KavrelPages, ExtractAndCopyPages) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  struct Case {
    const char* name;
    std::function<int32_t(TKavrel&)> extract;
    std::vector<std::string> texts;
  };
  // ExtractPages takes a first page and a count and cuts the count at the end of the document: 4,9
  // gives pages 4 and 5. ExtractPageRanges does not cut: 4-7 on five pages gives four pages, the
  // last two blank. It also keeps the order and the repeats of the list, so 5,1,1 gives three
  // pages.
  const Case cases[] = {
      {"pages 2 and 3", [](TKavrel& k) { return k.ExtractPages(2, 2); }, {"A-page-2", "A-page-3"}},
      {"count past the end", [](TKavrel& k) { return k.ExtractPages(4, 9); }, {"A-page-4", "A-page-5"}},
      {"ranges past the end", [](TKavrel& k) { return k.ExtractPageRanges("4-7"); }, {"A-page-4", "A-page-5", "", ""}},
      {"ranges in any order",
       [](TKavrel& k) { return k.ExtractPageRanges("5,1,1"); },
       {"A-page-5", "A-page-1", "A-page-1"}},
  };
  for (const Case& c : cases) {
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(TextPagesDocument(5, "A")), 1) << c.name;
    // The source handle is kept because extracting opens a new document and selects it. SavedTexts
    // below therefore reads the extracted pages, and the source has to be selected again before
    // its page count can be checked.
    const TKavrelHandle source = k.SelectedDocument();
    const int32_t documents = k.DocumentCount();
    EXPECT_EQ(c.extract(k), 1) << c.name;
    EXPECT_EQ(k.DocumentCount(), documents + 1) << c.name;
    EXPECT_NE(k.SelectedDocument(), source) << c.name;
    EXPECT_EQ(SavedTexts(k, dir), c.texts) << c.name;
    ASSERT_EQ(k.SelectDocument(source), 1);
    EXPECT_EQ(k.PageCount(), 5) << c.name << ": the source stays";
  }
  // Copying from another open document, not from the selected one itself.
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(3, "S")), 1);
  const TKavrelHandle source = k.SelectedDocument();
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(1, "T")), 1);
  EXPECT_EQ(k.CopyPageRanges(k.SelectedDocument(), "1"), 0);
  EXPECT_EQ(k.CopyPageRanges(9999, "1"), 0);
  // The copied pages are appended to the selected document in the order of the list, page 3 before
  // page 2, behind the page it already had.
  EXPECT_EQ(k.CopyPageRanges(source, "3,2"), 1);
  EXPECT_EQ(SavedTexts(k, dir), (std::vector<std::string>{"T-page-1", "S-page-3", "S-page-2"}));
}

TEST(KavrelPages, MergeDocument) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(2, "B")), 1);
  // The document to be merged is loaded first, so that the later load leaves the A document
  // selected as the target.
  const TKavrelHandle other = k.SelectedDocument();
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(3, "A")), 1);
  const int32_t documents = k.DocumentCount();
  // A document cannot be merged into itself, and an unknown handle is refused. The document count
  // shows that neither attempt closed anything.
  EXPECT_EQ(k.MergeDocument(k.SelectedDocument(), 0), 0);
  EXPECT_EQ(k.MergeDocument(9999, 0), 0);
  EXPECT_EQ(k.DocumentCount(), documents);
  // A successful merge appends the other document's pages to the selected one and closes the
  // other, so its handle must not be used again.
  EXPECT_EQ(k.MergeDocument(other, 0), 1);
  EXPECT_EQ(k.DocumentCount(), documents - 1);
  EXPECT_EQ(k.PageCount(), 5);
  EXPECT_EQ(SavedTexts(k, dir), (std::vector<std::string>{"A-page-1", "A-page-2", "A-page-3", "B-page-1", "B-page-2"}));
  std::string producer;
  k.GetInformation(6, producer);
  EXPECT_EQ(producer, kDefaultProducerText);
}

// Pages merged or copied into an encrypted document loaded without its password would be written in
// the clear inside the enciphered file (qpdf then finds streams that do not inflate): both are refused
// and nothing changes; with the password given they go in, enciphered.
TEST(KavrelPages, NothingGoesIntoAnEncryptedDocumentWithoutItsPassword) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
  WriteFileBytes(plain, TextPagesDocument(2, "A"));
  // The file gets the user password "user" and the owner password "owner", with 128-bit AES. The
  // user password is the one given to SetPassword and to the tools below.
  ASSERT_TRUE(QpdfEncrypt(plain, "user owner 128 --use-aes=y", encrypted));
  for (const bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "MergeDocument" : "CopyPageRanges");
    // Each way of joining needs its own object: MergeDocument closes the source when it succeeds,
    // and the password, once given, would stay in force for the next round.
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(TextPagesDocument(1, "B")), 1);
    const TKavrelHandle source = k.SelectedDocument();
    ASSERT_EQ(k.LoadFromString(ReadFileBytes(encrypted)), 1);
    const int32_t documents = k.DocumentCount();
    // The same call is made twice, before and after SetPassword, so the password is the one thing
    // that differs between the refusal and the success.
    auto join = [&] { return merge ? k.MergeDocument(source, 0) : k.CopyPageRanges(source, "1"); };
    EXPECT_EQ(join(), 0);
    // An unchanged count shows that the refused merge did not close the source, which the second
    // join still needs.
    EXPECT_EQ(k.DocumentCount(), documents);
    EXPECT_EQ(k.PageCount(), 2);
    ASSERT_EQ(k.SetPassword("user"), 1);
    EXPECT_EQ(join(), 1);
    EXPECT_EQ(k.PageCount(), 3);
    std::string text;
    k.SaveToString(text);
    ASSERT_FALSE(text.empty());
    const std::string saved = dir.File("saved.pdf");
    WriteFileBytes(saved, text);
    EXPECT_EQ(ToolCheckProblems(saved, "user"), "");
    // Just page 3, the joined one, is read. Error output is folded into the result so that a
    // failure message shows what pdftotext said.
    const TCommandResult r = RunCommand("pdftotext -upw user -f 3 -l 3 " + ShellQuote(saved) + " - 2>&1");
    EXPECT_NE(r.Output.find("B-page-1"), std::string::npos) << r.Output;
  }
}

// The answer is the number of files merged: of five entries, one is missing and one is no PDF,
// which leaves 3. Bad entries are passed over without stopping the merge, and the good ones keep
// their order in the list.
TEST(KavrelPages, MergeFileListFast) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  WriteFileBytes(dir.File("a.pdf"), TextPagesDocument(2, "A"));
  WriteFileBytes(dir.File("b.pdf"), TextPagesDocument(1, "B", 1));
  WriteFileBytes(dir.File("c.pdf"), TextPagesDocument(2, "C"));
  WriteFileBytes(dir.File("broken.pdf"), "not a PDF file");
  TKavrel k;
  // The merge works beside the open documents: neither their number nor the selected one may
  // change, even when the merge fails.
  const TKavrelHandle selected = k.SelectedDocument();
  const int32_t documents = k.DocumentCount();
  for (const char* name : {"a.pdf", "missing.pdf", "b.pdf", "broken.pdf", "c.pdf"})
    k.AddToFileList(u"list", Utf8ToWide(dir.File(name)));
  const std::string output = dir.File("out.pdf");
  EXPECT_EQ(k.MergeFileListFast(u"list", Utf8ToWide(output)), 3);
  EXPECT_EQ(k.DocumentCount(), documents);
  EXPECT_EQ(k.SelectedDocument(), selected);
  EXPECT_EQ(ToolCheckProblems(output), "");
  EXPECT_EQ(ToolPageTexts(output),
            (std::vector<std::string>{"A-page-1", "A-page-2", "B-page-1", "C-page-1", "C-page-2"}));
  // The report is a file list named after the input list with "Result" added. It has one line for
  // each input in the same order, empty for a file that was merged and the reason for one that was
  // not.
  ASSERT_EQ(k.FileListCount(u"listResult"), 5);
  std::vector<std::u16string> report;
  for (int32_t i = 1; i <= 5; ++i) {
    std::u16string line;
    k.FileListItem(u"listResult", i, line);
    report.push_back(line);
  }
  EXPECT_EQ(report, (std::vector<std::u16string>{u"", u"File does not exist", u"", u"File could not be opened", u""}));
  EXPECT_EQ(k.MergeFileListFast(u"no such list", Utf8ToWide(output)), 0);

  // An output that is not written keeps its bytes: one loadable file is nothing to merge, and an
  // output in a folder that does not exist fails with 403; no file is left beside either.
  WriteFileBytes(output, "old bytes");
  k.AddToFileList(u"one", Utf8ToWide(dir.File("a.pdf")));
  k.AddToFileList(u"one", Utf8ToWide(dir.File("missing.pdf")));
  EXPECT_EQ(k.MergeFileListFast(u"one", Utf8ToWide(output)), 0);
  EXPECT_EQ(ReadFileBytes(output), "old bytes");
  EXPECT_EQ(k.MergeFileListFast(u"list", Utf8ToWide(dir.File("no/such/folder/out.pdf"))), 0);
  EXPECT_EQ(k.LastErrorCode(), 403);
  EXPECT_EQ(k.DocumentCount(), documents);
  std::string listing;
  // The -A option lists names starting with a dot as well, so a leftover temporary file would show
  // up however it is named. The exact list also shows that missing.pdf was not created.
  ASSERT_TRUE(RunCapture("ls -A " + ShellQuote(dir.Path()), listing));
  EXPECT_EQ(Words(listing), (std::vector<std::string>{"a.pdf", "b.pdf", "broken.pdf", "c.pdf", "out.pdf"}));
}

// A list keeps duplicates, its name is case-sensitive and its items are numbered from 1. Clearing
// answers 1 for a list that exists and 0 for an unknown name.
TEST(KavrelPages, FileLists) {
  TKavrel k;
  EXPECT_EQ(k.AddToFileList(u"list1", u"a.pdf"), 1);
  EXPECT_EQ(k.AddToFileList(u"list1", u"a.pdf"), 1);
  EXPECT_EQ(k.FileListCount(u"list1"), 2);
  EXPECT_EQ(k.FileListCount(u"LIST1"), 0);
  // The string starts out non-empty so that the call with index 0 has to clear it; an index out of
  // range must not leave the caller's old text in place.
  std::u16string item = u"x";
  k.FileListItem(u"list1", 0, item);
  EXPECT_EQ(item, u"");
  k.FileListItem(u"list1", 3, item);
  EXPECT_EQ(item, u"");
  k.FileListItem(u"list1", 2, item);
  EXPECT_EQ(item, u"a.pdf");
  EXPECT_EQ(k.ClearFileList(u"LIST1"), 0);
  EXPECT_EQ(k.ClearFileList(u"list1"), 1);
  EXPECT_EQ(k.FileListCount(u"list1"), 0);
}

// Size names are matched without regard to case or surrounding spaces. An unknown or empty name
// answers 0 and leaves the page at 612 x 792. Millimetres become points by / 25.4 * 72, so A4
// landscape is about 841.89 x 595.28; the tolerance allows for rounding in that sum.
TEST(KavrelPages, PageSizes) {
  struct Case {
    const char* name;
    int32_t answer;
    double width, height;
  };
  const Case cases[] = {
      {"a4 landscape", 1, 297 / 25.4 * 72, 210 / 25.4 * 72},
      {"LEDGER LANDSCAPE", 1, 1224, 792},
      {"  Letter ", 1, 612, 792},
      {"A11", 0, 612, 792},
      {"", 0, 612, 792},
  };
  for (const Case& c : cases) {
    TKavrel k;
    EXPECT_EQ(k.SetPageSize(c.name), c.answer) << c.name;
    EXPECT_NEAR(k.PageWidth(), c.width, 1e-9) << c.name;
    EXPECT_NEAR(k.PageHeight(), c.height, 1e-9) << c.name;
  }
}

// GetPageBox takes a box number (1 MediaBox, 2 CropBox) and then the value wanted: 0 left, 1 top,
// 2 width, 3 height, 5 bottom. A box or value number it does not know gives 0. Origin and scale
// carry over from step to step, so the order of the checks matters.
TEST(KavrelPages, PageBoxes) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(OnePageDocument("/MediaBox [0 0 612 792]")), 1);
  EXPECT_DOUBLE_EQ(k.GetPageBox(2, 2), 612);  // no CropBox: the MediaBox
  // HasPageBox answers for the page's own entry: it says 0 for the CropBox although GetPageBox
  // falls back to the MediaBox for its size.
  EXPECT_EQ(k.HasPageBox(2), 0);
  EXPECT_EQ(k.HasPageBox(1), 1);
  EXPECT_EQ(k.HasPageBox(6), 0);
  EXPECT_DOUBLE_EQ(k.GetPageBox(6, 0), 0);
  EXPECT_DOUBLE_EQ(k.GetPageBox(1, 6), 0);
  // With this origin, distances run from the top right corner: the left edge lies 612 away and the
  // top edge at 0.
  k.SetOrigin(2);
  EXPECT_DOUBLE_EQ(k.GetPageBox(1, 0), 612);
  EXPECT_DOUBLE_EQ(k.GetPageBox(1, 1), 0);
  k.SetOrigin(0);
  // The arguments are left, top, width and height. With the origin back at the bottom left, the
  // bottom edge is 700 - 200 = 500.
  EXPECT_EQ(k.SetCropBox(10, 700, 100, 200), 1);
  EXPECT_DOUBLE_EQ(k.GetPageBox(2, 0), 10);
  EXPECT_DOUBLE_EQ(k.GetPageBox(2, 5), 500);
  EXPECT_DOUBLE_EQ(k.GetPageBox(2, 3), 200);
  EXPECT_EQ(k.SetScale(0), 0);
  // At scale 2 one unit covers two points, so the width of 612 reads 306. SetPageDimensions and
  // PageWidth use the same units, which is why 100 comes back as 100.
  EXPECT_EQ(k.SetScale(2), 1);
  EXPECT_DOUBLE_EQ(k.GetPageBox(1, 2), 306);
  EXPECT_EQ(k.SetPageDimensions(100, 50), 1);
  EXPECT_DOUBLE_EQ(k.PageWidth(), 100);
  EXPECT_EQ(k.RotatePage(45), 0);
  EXPECT_EQ(k.RotatePage(180), 1);
  EXPECT_EQ(k.PageRotation(), 180);
  EXPECT_EQ(k.SetPageTransparencyGroup(3, 1, 1), 0);
  EXPECT_EQ(k.SetPageTransparencyGroup(1, 1, 0), 1);
  std::string content;
  EXPECT_EQ(k.SetPageContent("0 0 m 10 10 l S"), 1);
  k.GetPageContent(content);
  EXPECT_EQ(content, "0 0 m 10 10 l S");
}

// Capturing takes the page out of the document, so the count falls from 3 to 2 to 1 and the second
// CapturePage(1) gets what was page 2. The last page cannot be captured. A handle is good until
// its captured page is deleted; deleting it again answers 0.
TEST(KavrelPages, CapturedPages) {
  TKavrel k;
  EXPECT_EQ(k.CapturePage(1), 0);  // the only page
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(3, "A")), 1);
  EXPECT_EQ(k.CapturePage(0), 0);
  EXPECT_EQ(k.CapturePage(4), 0);
  const TKavrelHandle first = k.CapturePageEx(1, 1);
  ASSERT_NE(first, 0);
  EXPECT_EQ(k.PageCount(), 2);
  const TKavrelHandle second = k.CapturePage(1);
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(k.PageCount(), 1);
  EXPECT_EQ(k.DeleteCapturedPage(first), 1);
  EXPECT_EQ(k.DeleteCapturedPage(first), 0);
  // Handles belong to their document.
  const TKavrelHandle owner = k.SelectedDocument();
  ASSERT_NE(k.NewDocument(), 0);
  EXPECT_EQ(k.DeleteCapturedPage(second), 0);
  ASSERT_EQ(k.SelectDocument(owner), 1);
  EXPECT_EQ(k.DeleteCapturedPage(second), 1);
}

// A captured page made optional names the group in its Form XObject's OC entry; handles that name no
// captured page or no group of the document change nothing.
TEST(KavrelPages, CapturedPageMadeOptional) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(3, "A")), 1);
  const TKavrelHandle captured = k.CapturePage(2);
  const TKavrelHandle group = k.NewOptionalContentGroup("Overlay");
  ASSERT_NE(captured, 0);
  ASSERT_NE(group, 0);
  // Adding 1000 gives a handle that nothing here has, so each call has exactly one wrong argument
  // and shows that both are checked.
  EXPECT_EQ(k.SetCapturedPageOptional(captured + 1000, group), 0);
  EXPECT_EQ(k.SetCapturedPageOptional(captured, group + 1000), 0);
  EXPECT_EQ(k.SetCapturedPageOptional(0, 0), 0);
  EXPECT_EQ(k.SetCapturedPageOptional(captured, group), 1);
  const TPDFCapturedPage* page = k.Document().FindCapturedPage(captured);
  ASSERT_NE(page, nullptr);
  auto* form = PDFCast<TPDFStream>(page->Reference->Resolve());
  ASSERT_NE(form, nullptr);
  // The entry is fetched as the reference itself, not as the group it points to, because the cast
  // and the comparison below need its object number.
  auto* oc = PDFCast<TPDFIndRef>(form->Dictionary()->GetValue("OC", false));
  ASSERT_NE(oc, nullptr);
  const TPDFIndRef* expected = k.Document().FindOptionalContentGroupHandle(group);
  // Object numbers are compared, not pointers: two separate reference objects may name the same
  // group.
  EXPECT_EQ(oc->RefObjectNumber, expected->RefObjectNumber);
}

// A page that cannot be captured (no usable box) stays where it is, with its content.
TEST(KavrelPages, FailedCaptureKeepsThePage) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  // The MediaBox has three numbers instead of four, which makes it unusable. The two sound pages
  // after it rule out the other reason for a refusal, that the page is the only one.
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200] /Contents 6 0 R >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  b.AddStream(6, "", "0 0 m 5 5 l S");
  b.EndSection("/Size 7 /Root 1 0 R");
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(b.Text()), 1);
  EXPECT_EQ(k.CapturePage(1), 0);
  EXPECT_EQ(k.PageCount(), 3);
  k.SelectPage(1);
  std::string all;
  // A page's content may be spread over several streams, so the decoded layers are joined before
  // the search.
  for (TPDFStream* layer : k.Document().PageTree()->Layers()) all += layer->GetDecodedData();
  EXPECT_NE(all.find("0 0 m 5 5 l S"), std::string::npos);
}

// The selected image becomes the selected page's thumbnail: qpdf finds it as the Thumb of that page (an
// image XObject whose samples it decodes) and of no other page. Without a selected image, or for a
// metafile (a form, which no thumbnail may be), the answer is 0 and no Thumb is set.
TEST(KavrelPages, SetPageThumbnail) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("convert")) GTEST_SKIP() << "qpdf or convert is not installed";
  TTempDir dir;
  const std::string png = dir.File("thumb.png");
  // The picture is 8-bit RGB without alpha (PNG colour type 2), which fixes the sample size
  // checked at the end. Its unequal sides, 23 and 17, tell width from height.
  ASSERT_EQ(RunCommand("convert -size 23x17 gradient:red-blue -depth 8 -define png:color-type=2 " + ShellQuote(png) +
                       " 2>/dev/null")
                .ExitCode,
            0);
  TKavrel k;
  k.NewDocument();
  EXPECT_EQ(k.SetPageThumbnail(), 0);
  ASSERT_EQ(k.NewPage(), 2);
  // The metafile becomes the selected image when it is added, so the 0 below comes from its kind
  // and not from a lack of selection.
  ASSERT_NE(k.AddImageFromString(PlaceableWmf(100, 50, 1440, ""), 1), 0);
  EXPECT_EQ(k.SetPageThumbnail(), 0);
  ASSERT_NE(k.AddImageFromFile(Utf8ToWide(png), 1), 0);
  // Page and image are selected independently: choosing page 2 keeps the PNG as the selected
  // image.
  ASSERT_EQ(k.SelectPage(2), 1);
  EXPECT_EQ(k.SetPageThumbnail(), 1);
  EXPECT_EQ(k.SetPageThumbnail(), 1);  // set again, it replaces the first

  std::string text;
  k.SaveToString(text);
  const std::string file = dir.File("thumb.pdf");
  WriteFileBytes(file, text);
  EXPECT_EQ(ToolCheckProblems(file), "");
  // "page 2: 5 0 R" -> the page's object, then its Thumb entry, then the image.
  auto numberAfter = [](const std::string& s, const std::string& tag) {
    const size_t at = s.find(tag);
    return at == std::string::npos ? std::string()
                                   : s.substr(at + tag.size(), s.find(' ', at + tag.size()) - at - tag.size());
  };
  const std::string pages = QpdfOutput("--show-pages " + ShellQuote(file)).value_or("");
  const std::string page1 = numberAfter(pages, "page 1: "), page2 = numberAfter(pages, "page 2: ");
  ASSERT_FALSE(page1.empty());
  ASSERT_FALSE(page2.empty());
  EXPECT_EQ(QpdfOutput("--show-object=" + page1 + " " + ShellQuote(file)).value_or("").find("/Thumb"),
            std::string::npos);
  const std::string thumb =
      numberAfter(QpdfOutput("--show-object=" + page2 + " " + ShellQuote(file)).value_or(""), "/Thumb ");
  ASSERT_FALSE(thumb.empty());
  const std::string image = QpdfOutput("--show-object=" + thumb + " " + ShellQuote(file)).value_or("");
  EXPECT_NE(image.find("/Subtype /Image"), std::string::npos) << image;
  EXPECT_NE(image.find("/Width 23"), std::string::npos) << image;
  const std::string samples =
      QpdfOutput("--show-object=" + thumb + " --filtered-stream-data " + ShellQuote(file)).value_or("");
  // Three bytes for each pixel: 23 * 17 * 3 = 1173 once qpdf has undone the stream's filters.
  EXPECT_EQ(samples.size(), 23u * 17u * 3u);
}
