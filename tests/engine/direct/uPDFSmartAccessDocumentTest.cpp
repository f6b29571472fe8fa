// The direct-access document: finding pages in trees with intermediate nodes, inherited sizes and
// rotation, moving, hiding and adding pages (checked on the saved update by the reader, qpdf and
// pdftotext), sizes and rotation set directly and through indirect objects, inherited boxes resolved into
// copies of each page's own, damaged trees with cycles, information entries, generations other than 0,
// updates over cross-reference streams, files encrypted by qpdf edited and saved both ways, an update
// over places the reader mended, and saving that fails without harming the file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The text of an object as FlatEntry shows it.
std::string Canon(const std::string& text) {
  TPDFStructure s;
  return FlatText(s.ParseObject(text)->WriteToString());
}

TEST(SmartPDFDocument, FindsPagesThroughIntermediateNodes) {
  TOpened o(SixPages());
  TSmartPDFDocument& d = *o.Document;
  EXPECT_EQ(d.GetPageCount(), 6);
  const struct {
    int32_t n;
    int32_t number;  // 0: none
  } cases[] = {{1, 11}, {2, 12}, {3, 13}, {4, 14}, {6, 16}, {0, 0}, {7, 0}, {-1, 0}};
  for (const auto& c : cases) {
    TPDFIndRef* r = d.FindPageByNumber(c.n);
    EXPECT_EQ(r ? r->RefObjectNumber : 0, c.number) << c.n;
    if (r) {
      EXPECT_TRUE(d.IsPage(r)) << c.n;
    }
  }
  // In sequence (the next kid of the previous page's parent, across a node's end too) and out of it.
  const int32_t sequence[] = {5, 6, 3, 4, 1, 2, 3, 4, 7, 1};
  const int32_t expected[] = {15, 16, 13, 14, 11, 12, 13, 14, 0, 11};
  for (size_t i = 0; i < std::size(sequence); ++i) {
    TPDFIndRef* r = d.FindPage(sequence[i]);
    EXPECT_EQ(r ? r->RefObjectNumber : 0, expected[i]) << "step " << i;
  }
  // A reference of another structure or to a node is no page of this document.
  TPDFStructure other;
  EXPECT_FALSE(d.IsPage(other.NewIndRef(11, 0)));
  EXPECT_FALSE(d.IsPage(d.Structure->NewIndRef(4, 0)));
  EXPECT_FALSE(d.IsPage(nullptr));
  EXPECT_EQ(d.ChangedNumbers.Count(), 0);
}

// Pages asked in sequence from one node of many kids: each next page is found from the kids read once,
// so the walk is linear (it read the node again for every page: about 20 s for 16,000 pages); an item
// that is no reference is passed by its count, and a page moved makes the walk see the new order.
TEST(SmartPDFDocument, FindsPagesOfALongNodeInSequence) {
  constexpr int32_t kPages = 20000;
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids = "3 0 R null ";
  for (int32_t n = 4; n < kPages + 3; ++n) kids += std::to_string(n) + " 0 R ";
  b.Add(2, "<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
  for (int32_t n = 3; n < kPages + 3; ++n) b.Add(n, "<< /Type /Page /Parent 2 0 R >>");
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFDocument& d = *o.Document;
  ASSERT_EQ(d.GetPageCount(), kPages);
  const double start = ThreadCpuSeconds();
  int32_t wrong = 0;
  for (int32_t n = 1; n <= kPages; ++n) {
    TPDFIndRef* r = d.FindPage(n);
    if (!r || r->RefObjectNumber != n + 2) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  // Took 1.86 s of CPU under the sanitizers on a busy machine: 11x headroom.
  EXPECT_CPU_WITHIN(start, 20.0);
  EXPECT_EQ(d.FindPage(kPages + 1), nullptr);
  // The last page moved before the second: the walk finds it second, and every later page one further on.
  ASSERT_EQ(d.MovePage(d.FindPageByNumber(kPages), d.FindPageByNumber(2), true), 1);
  const std::vector<int32_t> expected{3, kPages + 2, 4, 5};
  for (size_t i = 0; i < expected.size(); ++i) {
    TPDFIndRef* r = d.FindPage(static_cast<int32_t>(i) + 1);
    EXPECT_EQ(r ? r->RefObjectNumber : 0, expected[i]) << i;
  }
}

TEST(SmartPDFDocument, InheritedSizesAndRotation) {
  TOpened o(SixPages());
  TSmartPDFDocument& d = *o.Document;
  const struct {
    int32_t page;
    double width, height;
    int32_t rotation;
  } cases[] = {{1, 200, 250, 90}, {3, 200, 250, 90}, {4, 400, 300, 0}, {6, 100, 150, 0}};
  for (const auto& c : cases) {
    TPDFIndRef* p = d.FindPage(c.page);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(d.GetPageWidth(p), c.width) << c.page;
    EXPECT_EQ(d.GetPageHeight(p), c.height) << c.page;
    EXPECT_EQ(d.GetPageRotation(p), c.rotation) << c.page;
  }
  EXPECT_EQ(d.ChangedNumbers.Count(), 0);
}

// Moves, checked on the saved update: the order the reader finds, the counts of both nodes, the moved
// page's parent, and the original bytes untouched.
TEST(SmartPDFDocument, MovePage) {
  const std::string original = SixPages();
  const struct {
    const char* name;
    int32_t page, target;
    bool before;
    int32_t result;
    std::vector<int32_t> order;  // pages by their number in the original
    int32_t nodeCount;           // /Count of node 4 afterwards
  } cases[] = {
      {"last before first, across nodes", 6, 1, true, 1, {6, 1, 2, 3, 4, 5}, 4},
      {"last before first under one parent", 3, 1, true, 1, {3, 1, 2, 4, 5, 6}, 3},
      {"first after a page of the root", 1, 5, false, 1, {2, 3, 4, 5, 1, 6}, 2},
      {"within the root", 6, 4, true, 1, {1, 2, 3, 6, 4, 5}, 3},
      {"after the last", 2, 6, false, 1, {1, 3, 4, 5, 6, 2}, 2},
      {"before itself", 2, 2, true, 1, {1, 2, 3, 4, 5, 6}, 3},
      {"after itself", 5, 5, false, 1, {1, 2, 3, 4, 5, 6}, 3},
  };
  for (const auto& c : cases) {
    TOpened o(original);
    TSmartPDFDocument& d = *o.Document;
    TPDFIndRef* page = d.FindPage(c.page);
    TPDFIndRef* target = d.FindPageByNumber(c.target);
    EXPECT_EQ(d.MovePage(page, target, c.before), c.result) << c.name;
    if (c.page == c.target) {
      EXPECT_EQ(d.ChangedNumbers.Count(), 0) << c.name;
    }
    const std::string saved = WithUpdate(d, original);
    EXPECT_EQ(saved.compare(0, original.size(), original), 0) << c.name;
    std::vector<int32_t> expected;
    for (int32_t k : c.order) expected.push_back(10 + k);
    EXPECT_EQ(PageOrderOf(saved), expected) << c.name;
    TOpened back(saved);
    auto* node = PDFCast<TPDFDictionary>(back.Document->GetObject(4));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetInteger("Count", false, -1), c.nodeCount) << c.name;
    EXPECT_EQ(back.Document->GetPageCount(), 6) << c.name;
    auto* moved = PDFCast<TPDFDictionary>(back.Document->GetObject(10 + c.page));
    ASSERT_NE(moved, nullptr);
    auto* parent = PDFCast<TPDFIndRef>(moved->GetValue("Parent", false));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->RefObjectNumber, c.target <= 3 ? 4 : 2) << c.name;
  }
}

// Nothing is unlinked when the target (or the page) is not listed by its parent, has no usable parent or
// is no page: the page is never lost.
TEST(SmartPDFDocument, MovePageChecksBeforeUnlinking) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(5, "<< /Type /Page /Parent 2 0 R >>");  // claims the root, which does not list it
  b.Add(6, "<< /Type /Page /Parent 7 0 R >>");  // parent is no dictionary
  b.Add(7, "[1 2 3]");
  b.Add(8, "<< /Type /Page >>");  // no parent
  b.Add(9, "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 >>");
  b.EndSection("/Root 1 0 R");
  const struct {
    int32_t page, target;
  } cases[] = {{3, 5}, {3, 6}, {3, 8}, {3, 9}, {3, 2}, {5, 3}, {6, 3}, {8, 3}, {3, 99}};
  for (const auto& c : cases) {
    TOpened o(b.Text());
    TSmartPDFDocument& d = *o.Document;
    EXPECT_EQ(d.MovePage(d.Structure->NewIndRef(c.page, 0), d.Structure->NewIndRef(c.target, 0), true), 0)
        << c.page << " to " << c.target;
    EXPECT_EQ(d.ChangedNumbers.Count(), 0) << c.page << " to " << c.target;
    EXPECT_EQ(PageOrder(d), (std::vector<int32_t>{3, 4})) << c.page << " to " << c.target;
  }
  TOpened o(b.Text());
  EXPECT_EQ(o.Document->MovePage(nullptr, o.Document->FindPage(1), true), 0);
}

// Hidden and added pages, saved as an update on disk: qpdf checks the file and counts its pages,
// pdftotext shows them in order.
TEST(SmartPDFDocument, HideAndAddPagesSavedAsUpdate) {
  TTempDir dir;
  const std::string path = dir.File("six.pdf");
  const std::string original = SixPages();
  WriteFileBytes(path, original);
  {
    TOpened o{std::filesystem::path(path)};
    TSmartPDFDocument& d = *o.Document;
    d.HidePage(d.FindPage(2));
    d.HidePage(d.FindPage(4));  // page 5 of the original
    EXPECT_EQ(d.GetPageCount(), 4);
    TPDFIndRef* added = d.NewPages(2);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->RefObjectNumber, 28);  // the file's last object is 26
    EXPECT_EQ(d.GetPageCount(), 6);
    EXPECT_TRUE(d.IsPage(added));
    EXPECT_EQ(d.GetPageWidth(added), 612);
    EXPECT_EQ(PageOrder(d), (std::vector<int32_t>{11, 13, 14, 16, 27, 28}));
    d.AppendUpdate(path);
  }
  const std::string saved = ReadFileBytes(path);
  EXPECT_EQ(saved.compare(0, original.size(), original), 0);
  EXPECT_EQ(PageOrderOf(saved), (std::vector<int32_t>{11, 13, 14, 16, 27, 28}));
  TOpened back(saved);
  auto* node = PDFCast<TPDFDictionary>(back.Document->GetObject(4));
  EXPECT_EQ(node->GetInteger("Count", false, -1), 2);
  EXPECT_EQ(back.Reader->Trailers.size(), 2u);  // the older trailer is reachable through /Prev
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  const TCommandResult check = QpdfCheck(path);
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_EQ(QpdfPageCount(path), 6);
  EXPECT_EQ(PagesAsPdftotext(path), (std::vector<int32_t>{1, 3, 4, 6, 0, 0}));
}

// Kids and counts held as objects of their own: the array and the count object are changed (and saved),
// the root node keeps its references.
TEST(SmartPDFDocument, IndirectKidsAndCount) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids 5 0 R /Count 6 0 R /MediaBox [0 0 100 100] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(5, "[3 0 R 4 0 R]");
  b.Add(6, "2");
  b.EndSection("/Root 1 0 R");
  const std::string original = b.Text();
  TOpened o(original);
  TSmartPDFDocument& d = *o.Document;
  EXPECT_EQ(d.GetPageCount(), 2);
  TPDFIndRef* added = d.NewPage();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(d.GetPageCount(), 3);
  EXPECT_EQ(d.MovePage(added, d.FindPageByNumber(1), true), 1);
  d.HidePage(d.FindPageByNumber(2));  // object 3
  const std::string saved = WithUpdate(d, original);
  TOpened back(saved);
  EXPECT_EQ(PageOrder(*back.Document), (std::vector<int32_t>{7, 4}));
  EXPECT_EQ(FlatText(back.Document->GetObject(6)->WriteToString()), "2");
  auto* root = PDFCast<TPDFDictionary>(back.Document->GetObject(2));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(FlatEntry(root, "Kids"), Canon("[7 0 R 4 0 R]"));
  EXPECT_EQ(FlatText(root->GetValue("Count", false)->WriteToString()), "6 0 R");
}

TEST(SmartPDFDocument, SizeAndRotation) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] /Rotate 180 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");  // inherits everything
  b.Add(4, "<< /Type /Page /Parent 2 0 R /MediaBox 6 0 R /CropBox [1 2 3] /Rotate 7 0 R >>");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 60] /Rotate 90 >>");
  b.Add(6, "[0 0 10 20]");
  b.Add(7, "270");
  b.EndSection("/Root 1 0 R");
  const std::string original = b.Text();
  TOpened o(original);
  TSmartPDFDocument& d = *o.Document;
  TPDFIndRef* p3 = d.FindPage(1);
  TPDFIndRef* p4 = d.FindPage(2);
  TPDFIndRef* p5 = d.FindPage(3);
  EXPECT_EQ(d.GetPageRotation(p3), 180);
  EXPECT_EQ(d.GetPageRotation(p4), 270);
  EXPECT_EQ(d.GetPageWidth(p4), 10);
  d.SetPageSize(p3, 500, 400);
  d.SetPageSize(p4, 120, 130);
  d.SetPageRotation(p4, 90);
  d.SetPageRotation(p5, 0);
  const std::string saved = WithUpdate(d, original);
  TOpened back(saved);
  TSmartPDFDocument& e = *back.Document;
  const struct {
    int32_t number;
    const char* key;
    const char* text;
  } expected[] = {
      {3, "MediaBox", "[0 0 500 400]"},
      {3, "CropBox", "[0 0 500 400]"},
      {4, "MediaBox", "6 0 R"},
      {6, nullptr, "[0 0 120 130]"},
      {4, "CropBox", "[0 0 120 130]"},
      {4, "Rotate", "7 0 R"},
      {7, nullptr, "90"},
      {5, "Rotate", "0"},
      {2, "MediaBox", "[0 0 300 300]"},
  };
  for (const auto& x : expected) {
    TPDFObject* object = e.GetObject(x.number);
    ASSERT_NE(object, nullptr) << x.number;
    if (x.key) object = PDFCast<TPDFDictionary>(object)->GetValue(x.key, false);
    ASSERT_NE(object, nullptr) << x.number << " " << x.key;
    EXPECT_EQ(FlatText(object->WriteToString()), Canon(x.text)) << x.number << " " << (x.key ? x.key : "");
  }
  EXPECT_EQ(e.GetPageWidth(e.FindPage(1)), 500);
  EXPECT_EQ(e.GetPageRotation(e.FindPage(2)), 90);
  EXPECT_EQ(e.GetPageRotation(e.FindPage(1)), 180);
  // The root node was not touched.
  EXPECT_EQ(d.ChangedNumbers.IndexOfValue(2), -1);
}

// Every page gets boxes of its own: copies, so that changing one page's box leaves every other page's.
TEST(SmartPDFDocument, ResolveInheritedPageBoxes) {
  const std::string original = SixPages();
  TOpened o(original);
  TSmartPDFDocument& d = *o.Document;
  d.ResolveInheritedPageBoxes();
  std::vector<TPDFObject*> boxes;
  const struct {
    int32_t page;
    const char* media;
    const char* crop;
    const char* rotate;  // nullptr: no own /Rotate
  } cases[] = {{1, "[0 0 200 250]", "[0 0 200 250]", "90"},
               {3, "[0 0 200 250]", "[0 0 200 250]", "90"},
               {4, "[0 0 400 300]", "[0 0 400 300]", nullptr},
               {6, "[0 0 100 150]", "[0 0 100 150]", nullptr}};
  for (const auto& c : cases) {
    auto* page = d.GetPageDictionary(d.FindPage(c.page));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(FlatEntry(page, "MediaBox"), Canon(c.media)) << c.page;
    EXPECT_EQ(FlatEntry(page, "CropBox"), Canon(c.crop)) << c.page;
    EXPECT_EQ(FlatEntry(page, "Rotate"), c.rotate ? c.rotate : "(none)") << c.page;
    boxes.push_back(page->GetValue("MediaBox", false));
    boxes.push_back(page->GetValue("CropBox", false));
  }
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = i + 1; j < boxes.size(); ++j) EXPECT_NE(boxes[i], boxes[j]) << i << " " << j;
  // Page 6 had everything: it is not changed.
  EXPECT_EQ(d.ChangedNumbers.IndexOfValue(16), -1);
  d.SetPageSize(d.FindPage(1), 10, 10);
  EXPECT_EQ(FlatEntry(d.GetPageDictionary(d.FindPage(2)), "MediaBox"), Canon("[0 0 200 250]"));
  const std::string saved = WithUpdate(d, original);
  EXPECT_EQ(PageOrderOf(saved), (std::vector<int32_t>{11, 12, 13, 14, 15, 16}));
  // Without any media box a page gets the letter size.
  TOpened bare(OnePageDocument(""));
  bare.Document->ResolveInheritedPageBoxes();
  EXPECT_EQ(FlatEntry(bare.Document->GetPageDictionary(bare.Document->FindPage(1)), "MediaBox"),
            Canon("[0 0 612 792]"));
  EXPECT_EQ(FlatEntry(bare.Document->GetPageDictionary(bare.Document->FindPage(1)), "CropBox"), Canon("[0 0 612 792]"));
}

// Damaged trees: cycles through /Kids and /Parent, wrong counts, kids that are no references, a missing
// root. Every operation ends and changes nothing it cannot reach.
TEST(SmartPDFDocument, DamagedTreesEnd) {
  const struct {
    const char* name;
    const char* root;   // object 2
    const char* page;   // object 3
    const char* other;  // object 4
  } cases[] = {
      {"kids cycle", "<< /Type /Pages /Kids [4 0 R] /Count 5 >>", "<< /Type /Page /Parent 4 0 R >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R] /Count 5 >>"},
      {"parent cycle", "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 4 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 >>"},
      {"page is its own parent", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 3 0 R >>",
       "null"},
      {"kids not references", "<< /Type /Pages /Kids [<< /Type /Page >> 5 (x)] /Count 3 >>", "null", "null"},
      {"kids not an array", "<< /Type /Pages /Kids 4 0 R /Count 1 >>", "null", "(no array)"},
      {"count too large", "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>", "<< /Type /Page /Parent 2 0 R >>",
       "null"},
      {"negative count node", "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count -7 >>"},
      {"root no dictionary", "[3 0 R]", "<< /Type /Page /Parent 2 0 R >>", "null"},
  };
  for (const auto& c : cases) {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, c.root);
    b.Add(3, c.page);
    b.Add(4, c.other);
    b.EndSection("/Root 1 0 R");
    TOpened o(b.Text());
    TSmartPDFDocument& d = *o.Document;
    std::vector<TPDFIndRef*> found;
    for (int32_t n : {1, 2, 3, 1, 2}) found.push_back(d.FindPage(n));
    TPDFIndRef* page = d.Structure->NewIndRef(3, 0);
    d.GetPageRotation(page);
    d.GetPageWidth(page);
    d.GetInheritedValue(d.GetPageDictionary(page), "Nothing");
    d.ResolveInheritedPageBoxes();
    d.MovePage(page, d.Structure->NewIndRef(4, 0), true);
    d.HidePage(page);
    d.AdjustPageCount(4, 1);
    d.NewPage();
    const std::string saved = WithUpdate(d, b.Text());
    TOpened back(saved);
    EXPECT_EQ(back.Reader->Status, 0) << c.name;
    PageOrder(*back.Document);
  }
}

TEST(SmartPDFDocument, InformationEntries) {
  const std::string original = SixPages();
  TOpened o(original);
  TSmartPDFDocument& d = *o.Document;
  EXPECT_EQ(d.GetInformation("Title"), "Six pages");
  EXPECT_EQ(d.GetInformation("Missing"), "");
  d.SetInformation("Title", "Caf\xE9 (new)");
  d.SetInformation("Author", "");
  EXPECT_EQ(d.GetInformation("Title"), "Caf\xE9 (new)");
  const std::string saved = WithUpdate(d, original);
  TOpened back(saved);
  EXPECT_EQ(back.Info->GetInfoValue("Title"), "Caf\xE9 (new)");
  EXPECT_EQ(back.Document->GetInformation("Producer"), "tests");
  EXPECT_EQ(FlatEntry(back.Document->InfoDict, "Author"), "()");
  // Without an info dictionary a new one is made, which the update's trailer names.
  const std::string bareText = OnePageDocument("");
  TOpened bare(bareText);
  EXPECT_TRUE(bare.Document->SetInformation("Title", "x"));
  EXPECT_EQ(bare.Document->ChangedNumbers.Count(), 1);
  EXPECT_EQ(bare.Document->GetInformation("Title"), "x");
  TOpened bareBack(WithUpdate(*bare.Document, bareText));
  EXPECT_EQ(bareBack.Info->GetInfoValue("Title"), "x");
  // An /Info that is no reference is kept, and nothing is set.
  TOpened direct(OnePageDocument("", "", {}, "/Info << /Title (kept) >>"));
  EXPECT_FALSE(direct.Document->SetInformation("Title", "x"));
  EXPECT_EQ(direct.Document->ChangedNumbers.Count(), 0);
}

// Objects are written with their own generation; an update over a cross-reference stream ends in a
// classic trailer without the stream's keys. The reader and qpdf read both.
TEST(SmartPDFDocument, GenerationsAndStreamTrailers) {
  const struct {
    const char* name;
    bool xrefStream;
    int generation;
  } cases[] = {{"generation 3", false, 3}, {"cross-reference stream", true, 0}};
  for (const auto& c : cases) {
    const std::string original = SixPages(c.xrefStream, c.generation);
    TOpened o(original);
    TSmartPDFDocument& d = *o.Document;
    TPDFIndRef* second = d.FindPage(2);
    ASSERT_NE(second, nullptr) << c.name;
    EXPECT_EQ(second->RefGeneration, c.generation) << c.name;
    d.SetPageRotation(second, 270);
    d.MovePage(second, d.FindPageByNumber(6), false);
    const std::string saved = WithUpdate(d, original);
    const std::string update = saved.substr(original.size());
    EXPECT_NE(update.find("12 " + std::to_string(c.generation) + " obj"), std::string::npos) << c.name;
    const size_t trailerAt = update.find("trailer");
    ASSERT_NE(trailerAt, std::string::npos) << c.name;
    const std::string trailer = update.substr(trailerAt);
    for (const char* key : {"/W ", "/Index", "/Type", "/Length", "/Filter"})
      EXPECT_EQ(trailer.find(key), std::string::npos) << c.name << " " << key;
    EXPECT_NE(trailer.find("/Root 1 0 R"), std::string::npos) << c.name;
    EXPECT_NE(trailer.find("/Prev " + std::to_string(o.Reader->StartXRef)), std::string::npos) << c.name;
    TOpened back(saved);
    EXPECT_EQ(PageOrder(*back.Document), (std::vector<int32_t>{11, 13, 14, 15, 16, 12})) << c.name;
    EXPECT_EQ(back.Document->GetPageRotation(back.Document->FindPage(6)), 270) << c.name;
    if (!ToolAvailable("qpdf")) continue;
    TTempDir dir;
    WriteFileBytes(dir.File("g.pdf"), saved);
    const TCommandResult check = QpdfCheck(dir.File("g.pdf"));
    EXPECT_EQ(check.ExitCode, 0) << c.name << "\n" << check.Output;
  }
}

// A complete new file: every object once, the changed versions, a classic table; the old file's
// cross-reference stream is not carried over.
TEST(SmartPDFDocument, SaveCompleteFile) {
  TTempDir dir;
  for (bool xrefStream : {false, true}) {
    const std::string target = dir.File(xrefStream ? "complete-xs.pdf" : "complete.pdf");
    TOpened o(SixPages(xrefStream));
    TSmartPDFDocument& d = *o.Document;
    d.MovePage(d.FindPage(6), d.FindPageByNumber(1), true);
    d.HidePage(d.FindPage(4));  // page 3 of the original
    int32_t lastProgress = -1;
    d.OnProgress = [&](int32_t p) { lastProgress = p; };
    d.SaveCompleteFile(target);
    EXPECT_EQ(lastProgress, 100);
    const std::string saved = ReadFileBytes(target);
    EXPECT_EQ(saved.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_EQ(saved.find("/XRef"), std::string::npos);
    EXPECT_EQ(PageOrderOf(saved), (std::vector<int32_t>{16, 11, 12, 14, 15}));
    if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) continue;
    const TCommandResult check = QpdfCheck(target);
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_EQ(QpdfPageCount(target), 5);
    EXPECT_EQ(PagesAsPdftotext(target), (std::vector<int32_t>{6, 1, 2, 4, 5}));
  }
}

// Saving that fails leaves the file as it was: an append over a file that changed size is refused, a
// complete save that fails part-way keeps the old target and leaves no temporary file.
TEST(SmartPDFDocument, FailedSavingKeepsTheFile) {
  TTempDir dir;
  const std::string path = dir.File("six.pdf");
  const std::string original = SixPages();
  WriteFileBytes(path, original);
  TOpened o{std::filesystem::path(path)};
  o.Document->HidePage(o.Document->FindPage(1));
  WriteFileBytes(path, original + "% grown\n");
  EXPECT_THROW(o.Document->AppendUpdate(path), ESmartPDFWriteError);
  EXPECT_EQ(ReadFileBytes(path), original + "% grown\n");
  EXPECT_THROW(o.Document->AppendUpdate(dir.File("missing.pdf")), ESmartPDFWriteError);
  // An append that the file system stops part-way (a file size limit a few bytes past the old end) is
  // cut back: the file keeps exactly its old bytes.
  WriteFileBytes(path, original);
  {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    tight.rlim_cur = original.size() + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    bool raised = false;
    try {
      o.Document->AppendUpdate(path);
    } catch (const ESmartPDFWriteError&) {
      raised = true;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(raised);
  }
  EXPECT_EQ(ReadFileBytes(path), original);
  // A complete save whose writing raises: the target keeps its bytes.
  const std::string target = dir.File("target.pdf");
  WriteFileBytes(target, "old bytes");
  o.Document->OnProgress = [](int32_t p) {
    if (p >= 50) throw ESmartPDFWriteError("stopped");
  };
  EXPECT_THROW(o.Document->SaveCompleteFile(target), ESmartPDFWriteError);
  EXPECT_EQ(ReadFileBytes(target), "old bytes");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // six.pdf and target.pdf
}

// Files encrypted by qpdf: pages moved and added, an information entry set, inherited boxes resolved;
// saved as an update and as a complete file, both of which qpdf checks with the password and pdftotext
// reads in the order asked for. New objects and objects that came out of object streams are encrypted
// with their own keys.
TEST(SmartPDFDocument, EncryptedFilesEditedAndSaved) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, SixPages());
  const struct {
    const char* name;
    const char* args;
    const char* password;
  } cases[] = {
      {"rc4-40", "--encrypt '' owner 40", ""},
      {"rc4-128", "--encrypt user owner 128 --use-aes=n", "user"},
      {"aes-128", "--encrypt '' owner 128 --use-aes=y", ""},
      {"aes-128 object streams", "--object-streams=generate --encrypt user owner 128 --use-aes=y", "user"},
  };
  for (const auto& c : cases) {
    const std::string source = dir.File("enc.pdf");
    ASSERT_TRUE(QpdfRewrite(plain, c.args, source)) << c.name;
    const std::string update = dir.File("update.pdf");
    const std::string complete = dir.File("complete.pdf");
    std::filesystem::copy_file(source, update, std::filesystem::copy_options::overwrite_existing);
    {
      TOpened o{std::filesystem::path(update), c.password};
      ASSERT_EQ(o.Info->EncryptionState, 1) << c.name;
      TSmartPDFDocument& d = *o.Document;
      ASSERT_EQ(d.GetPageCount(), 6) << c.name;
      EXPECT_EQ(d.GetInformation("Title"), "Six pages") << c.name;
      d.MovePage(d.FindPage(6), d.FindPageByNumber(1), true);
      d.HidePage(d.FindPage(3));  // page 2 of the original
      d.NewPage();
      d.SetInformation("Title", "Changed title");
      EXPECT_EQ(d.GetInformation("Title"), "Changed title") << c.name;
      d.ResolveInheritedPageBoxes();
      d.SaveCompleteFile(complete);
      d.AppendUpdate(update);
    }
    const std::string original = ReadFileBytes(source);
    EXPECT_EQ(ReadFileBytes(update).compare(0, original.size(), original), 0) << c.name;
    for (const std::string& file : {update, complete}) {
      const TCommandResult check = QpdfCheck(file, c.password);
      EXPECT_EQ(check.ExitCode, 0) << c.name << " " << file << "\n" << check.Output;
      EXPECT_EQ(PagesAsPdftotext(file, c.password), (std::vector<int32_t>{6, 1, 3, 4, 5, 0})) << c.name << file;
      TOpened back{std::filesystem::path(file), c.password};
      EXPECT_EQ(back.Document->GetInformation("Title"), "Changed title") << c.name << " " << file;
      EXPECT_EQ(back.Info->GetInfoValue("Title"), "Changed title") << c.name << " " << file;
      // The new value is stored encrypted, as every string of the file.
      EXPECT_EQ(ReadFileBytes(file).find("Changed title"), std::string::npos) << c.name << " " << file;
    }
  }
}

// An update over a file whose places the reader mended (its "startxref" leads into the middle of an
// object, over cross-reference and object streams): the update carries a table of its own without /Prev
// that places every number it counts, the objects of the object streams written as objects of their own,
// in the clear and encrypted. qpdf finds it sound, pdftotext reads every page and the new title.
TEST(SmartPDFDocument, UpdateOverMendedPlacesCarriesATableOfItsOwn) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, SixPages());
  const struct {
    const char* name;
    const char* args;
    const char* password;
  } cases[] = {
      {"object streams", "--object-streams=generate", ""},
      {"aes-128 object streams", "--object-streams=generate --encrypt user owner 128 --use-aes=y", "user"},
  };
  for (const auto& c : cases) {
    const std::string source = dir.File("source.pdf");
    ASSERT_TRUE(QpdfRewrite(plain, c.args, source)) << c.name;
    std::string text = ReadFileBytes(source);
    const size_t at = text.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos) << c.name;
    const size_t digits = at + 10, end = text.find('\n', digits);
    text.replace(digits, end - digits, std::to_string(std::stoll(text.substr(digits, end - digits)) / 2));
    const std::string update = dir.File("update.pdf");
    WriteFileBytes(update, text);
    {
      TOpened o{std::filesystem::path(update), c.password};
      ASSERT_EQ(o.Reader->Status, TSmartPDFReader::kReadable) << c.name;
      EXPECT_TRUE(o.Reader->PlacesMended()) << c.name;
      o.Document->SetInformation("Title", "Changed title");
      o.Document->AppendUpdate(update);
    }
    const std::string written = ReadFileBytes(update);
    ASSERT_EQ(written.compare(0, text.size(), text), 0) << c.name;
    const std::string appended = written.substr(text.size());
    EXPECT_EQ(appended.find("/Prev"), std::string::npos) << c.name;
    EXPECT_NE(appended.find("\nxref\n0 "), std::string::npos) << c.name;
    // The page tree was held in an object stream.
    EXPECT_NE(appended.find("/Kids"), std::string::npos) << c.name;
    const TCommandResult check = QpdfCheck(update, c.password);
    EXPECT_EQ(check.ExitCode, 0) << c.name << "\n" << check.Output;
    EXPECT_EQ(PagesAsPdftotext(update, c.password), (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << c.name;
    TOpened back{std::filesystem::path(update), c.password};
    EXPECT_FALSE(back.Reader->PlacesMended()) << c.name;
    EXPECT_EQ(back.Document->GetInformation("Title"), "Changed title") << c.name;
  }
}

// A user password given after the information was made: the object streams loaded without the key are
// loaded again, and the catalog and page count are read anew.
TEST(SmartPDFDocument, PasswordGivenAfterObjectStreamsWereLoaded) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), SixPages());
  RunCommand("qpdf --object-streams=generate --encrypt user owner 128 --use-aes=y -- " +
             ShellQuote(dir.File("plain.pdf")) + " " + ShellQuote(dir.File("enc.pdf")));
  ASSERT_TRUE(std::filesystem::exists(dir.File("enc.pdf")));
  TFileStream file(dir.File("enc.pdf"));
  TSmartPDFReader reader(&file);
  TSmartPDFInfo info(&reader);
  EXPECT_EQ(info.PageCount, 0);
  info.SetPassword("user");
  EXPECT_EQ(info.PageCount, 6);
  EXPECT_EQ(info.GetInfoValue("Title"), "Six pages");
  TSmartPDFDocument d(&reader);
  d.Info = &info;
  EXPECT_EQ(d.GetPageCount(), 6);
  EXPECT_EQ(d.GetInformation("Title"), "Six pages");
}

}  // namespace
