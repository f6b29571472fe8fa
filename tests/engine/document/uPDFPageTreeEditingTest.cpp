// Page tree editing: inserting, deleting, moving, hiding and cloning pages, judged against qpdf's page
// selection of the same request (page texts by pdftotext, boxes by pdfinfo, qpdf --check), and the
// faults of deleting shared content, cloning inherited attributes and moving in inconsistent trees.
#include <gtest/gtest.h>

#include <functional>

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

std::string PageText(TPDFDocument& d, int32_t page) {
  TPDFPageTree& tree = *d.PageTree();
  tree.SelectPage(page);
  std::string text;
  for (TPDFStream* layer : tree.Layers()) text += layer->GetDecodedData();
  return text;
}

}  // namespace

TEST(PDFPageTreeEditing, AgreesWithQpdfPageSelection) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  struct Case {
    const char* name;
    int pages;
    int group;
    std::function<void(TPDFPageTree&)> edit;
    const char* qpdfPages;  // the same pages as qpdf selects them from the source
  };
  const Case cases[] = {
      {"delete 2-3 of 5", 5, 0, [](TPDFPageTree& t) { t.DeletePages(2, 2); }, "1,4-5"},
      {"delete the first of 5 in nodes", 5, 2, [](TPDFPageTree& t) { t.DeletePages(1, 1); }, "2-5"},
      {"delete a run across nodes", 6, 2, [](TPDFPageTree& t) { t.DeletePages(2, 3); }, "1,5-6"},
      {"delete past the end", 4, 0, [](TPDFPageTree& t) { t.DeletePages(3, 10); }, "1-2"},
      {"move 1 to 3 of 3", 3, 0, [](TPDFPageTree& t) { t.MovePage(1, 3); }, "2,3,1"},
      {"move 3 to 1 of 3", 3, 0, [](TPDFPageTree& t) { t.MovePage(3, 1); }, "3,1,2"},
      {"move 2 to 3 of 4", 4, 0, [](TPDFPageTree& t) { t.MovePage(2, 3); }, "1,3,2,4"},
      {"move 1 to the end in nodes", 5, 2, [](TPDFPageTree& t) { t.MovePage(1, 5); }, "2,3,4,5,1"},
      {"move 5 to 2 in nodes", 5, 2, [](TPDFPageTree& t) { t.MovePage(5, 2); }, "1,5,2,3,4"},
      {"move beyond the end clamps", 3, 0, [](TPDFPageTree& t) { t.MovePage(1, 99); }, "2,3,1"},
      {"clone 1-2 twice", 2, 0, [](TPDFPageTree& t) { t.ClonePages(1, 2, 2); }, "1-2,1-2,1-2"},
      {"clone a page that inherits", 4, 2, [](TPDFPageTree& t) { t.ClonePages(3, 3, 1); }, "1-4,3"},
      {"clone the turned page", 3, 2, [](TPDFPageTree& t) { t.ClonePages(2, 2, 1); }, "1-3,2"},
      {"hide page 2 of 3", 3, 0,
       [](TPDFPageTree& t) {
         t.SelectPage(2);
         t.HidePage();
       },
       "1,3"},
  };
  TTempDir dir;
  for (const Case& c : cases) {
    const std::string source = dir.File("source.pdf");
    WriteFileBytes(source, TextPagesDocument(c.pages, "A", c.group));
    const std::string expected = dir.File("expected.pdf");
    ASSERT_TRUE(QpdfOutput("--empty --pages " + ShellQuote(source) + " " + c.qpdfPages + " -- " + ShellQuote(expected)))
        << c.name;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(source))) << c.name;
    c.edit(*d.PageTree());
    const std::string actual = dir.File("actual.pdf");
    WriteFileBytes(actual, WrittenDocument(d));
    EXPECT_EQ(ToolCheckProblems(actual), "") << c.name;
    EXPECT_EQ(ToolPageTexts(actual), ToolPageTexts(expected)) << c.name;
    EXPECT_EQ(ToolPageBoxes(actual), ToolPageBoxes(expected)) << c.name;
  }
}

TEST(PDFPageTreeEditing, InsertPages) {
  struct Case {
    const char* name;
    int pages;
    int group;
    int32_t position;
    int32_t count;
    std::vector<std::string> texts;  // pdftotext per page afterwards ("" for a new page)
    int32_t selected;
  };
  const Case cases[] = {
      {"three at the front of one", 1, 0, 1, 3, {"", "", "", "A-page-1"}, 1},
      {"at the end", 2, 0, 3, 1, {"A-page-1", "A-page-2", ""}, 3},
      {"beyond the end inserts nothing", 2, 0, 5, 1, {"A-page-1", "A-page-2"}, 1},
      {"after a page in a node", 4, 2, 3, 2, {"A-page-1", "A-page-2", "", "", "A-page-3", "A-page-4"}, 3},
      {"position 0 inserts nothing", 2, 0, 0, 1, {"A-page-1", "A-page-2"}, 1},
  };
  const bool tools = ToolsAvailable();
  TTempDir dir;
  for (const Case& c : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(TextPagesDocument(c.pages, "A", c.group))) << c.name;
    TPDFPageTree& tree = *d.PageTree();
    tree.InsertPages(c.position, c.count, 300, 500);
    EXPECT_EQ(tree.PageCount(), static_cast<int32_t>(c.texts.size())) << c.name;
    EXPECT_EQ(tree.SelectedPageNumber(), c.selected) << c.name;
    if (!tools) continue;
    const std::string file = dir.File("inserted.pdf");
    WriteFileBytes(file, WrittenDocument(d));
    EXPECT_EQ(ToolCheckProblems(file), "") << c.name;
    EXPECT_EQ(ToolPageTexts(file), c.texts) << c.name;
    const std::vector<std::string> boxes = ToolPageBoxes(file);
    for (size_t i = 0; i < c.texts.size(); ++i) {
      if (!c.texts[i].empty()) continue;
      const std::string prefix = "Page " + std::string(4 - std::to_string(i + 1).size(), ' ') + std::to_string(i + 1);
      bool found = false;
      for (const std::string& line : boxes)
        if (line.rfind(prefix + " MediaBox:", 0) == 0) {
          found = true;
          EXPECT_EQ(FourNumbers(line.substr(prefix.size() + 10)), (std::array<double, 4>{0, 0, 300, 500})) << c.name;
        }
      EXPECT_TRUE(found) << c.name << " page " << i + 1;
    }
  }
  // The Count of the node that takes the new pages rises with the root's.
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(TextPagesDocument(4, "A", 2)));
  d.PageTree()->InsertPages(3, 1, 612, 792);
  auto* node = PDFCast<TPDFDictionary>(d.ResolveObject(10, 0));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetInteger("Count", true, -1), 3);
  EXPECT_EQ(d.PageTree()->Root()->GetInteger("Count", true, -1), 5);
}

// A page that leaves never takes away content or resources that a remaining page still shows.
TEST(PDFPageTreeEditing, DeleteKeepsWhatRemainingPagesUse) {
  // Content shared by a clone: the original is deleted, the clone still shows the text.
  {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(TextPagesDocument(2, "A")));
    TPDFPageTree& tree = *d.PageTree();
    tree.ClonePages(1, 1, 1);
    tree.DeletePages(1, 1);
    ASSERT_EQ(tree.PageCount(), 2);
    EXPECT_NE(PageText(d, 2).find("A-page-1"), std::string::npos);
  }
  // Two pages with one Contents stream; and resources: an image used directly by the deleted page and
  // inside a form of the remaining one, an image only the deleted page uses.
  const std::string image =
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8";
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /XObject << /Im1 6 0 R /Im2 7 0 R >> >> >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /XObject << /Fm1 8 0 R >> >> >>");
  b.AddStream(5, "", "q 10 0 0 10 0 0 cm /Im1 Do Q");
  b.AddStream(6, image, "A");
  b.AddStream(7, image, "B");
  b.AddStream(8, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im1 6 0 R >> >>", "/Im1 Do");
  b.EndSection("/Size 9 /Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  d.PageTree()->DeletePages(1, 1);
  ASSERT_EQ(d.PageTree()->PageCount(), 1);
  auto data = [&](int32_t n) {
    auto* s = PDFCast<TPDFStream>(d.ResolveObject(n, 0));
    return s ? s->GetData() : std::string("(none)");
  };
  EXPECT_EQ(data(5), "q 10 0 0 10 0 0 cm /Im1 Do Q");  // the shared content
  EXPECT_EQ(data(6), "A");                             // used inside the remaining page's form
  EXPECT_EQ(data(7), "123");                           // the deleted page's own
  EXPECT_EQ(data(8), "/Im1 Do");
}

TEST(PDFPageTreeEditing, CloneTakesInheritedAttributes) {
  TPDFDocument d;
  // Page 2 lies in a node that gives it MediaBox and, through the root, Resources; it turns itself.
  ASSERT_TRUE(d.LoadFromString(TextPagesDocument(3, "A", 2)));
  TPDFPageTree& tree = *d.PageTree();
  TPDFDictionary* copy = tree.ClonePage(2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(FlatText(copy->GetValue("MediaBox", true)->WriteToString()), "[ 0 0 210 310 ]");
  ASSERT_NE(copy->GetValue("Resources", true), nullptr);
  EXPECT_EQ(copy->GetInteger("Rotate", true, -1), 90);
  EXPECT_EQ(tree.PageCount(), 4);
  EXPECT_NE(PageText(d, 4).find("A-page-2"), std::string::npos);
}

// A tree whose Counts claim a page that is not there: the move finds no place and leaves the tree whole.
TEST(PDFPageTreeEditing, MoveWithoutTargetKeepsThePage) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(5, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 2 >>");
  b.Add(4, "<< /Type /Page /Parent 5 0 R >>");
  b.EndSection("/Size 6 /Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  TPDFPageTree& tree = *d.PageTree();
  ASSERT_EQ(tree.PageCount(), 3);
  EXPECT_FALSE(tree.MovePage(1, 3));
  EXPECT_EQ(tree.PageCount(), 3);
  EXPECT_EQ(FlatText(tree.GetRootKids()->WriteToString()), "[ 3 0 R 5 0 R ]");
  EXPECT_EQ(tree.GetPage(1), d.ResolveObject(3, 0));
}

TEST(PDFPageTreeEditing, HideLeavesThePageObject) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(TextPagesDocument(2, "A")));
  TPDFPageTree& tree = *d.PageTree();
  tree.SelectPage(2);
  ASSERT_TRUE(tree.HidePage());
  EXPECT_EQ(tree.PageCount(), 1);
  EXPECT_NE(d.FindObject(102, 0), nullptr);
  EXPECT_NE(d.FindObject(104, 0), nullptr);
}

TEST(PDFPageTreeEditing, IntermediateNodeTakesTheRootsEntries) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(TextPagesDocument(2, "A", 1)));
  TPDFPageTree& tree = *d.PageTree();
  TPDFIndRef* other = d.Structure().NewIndRef(999, 0);
  ASSERT_TRUE(tree.InsertIntermediateNode(other));
  TPDFDictionary* root = tree.Root();
  EXPECT_EQ(root->GetInteger("Count", true, -1), 0);
  auto* kids = PDFCast<TPDFArray>(root->GetValue("Kids", true));
  ASSERT_NE(kids, nullptr);
  ASSERT_EQ(kids->Count(), 2);
  auto* node = PDFCast<TPDFDictionary>(PDFResolved(kids->GetItem(0)));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetInteger("Count", true, -1), 2);
  EXPECT_NE(node->GetValue("Resources", true), nullptr);
  EXPECT_EQ(root->GetValue("Resources", false), nullptr);
  // The old kids name the new node as their parent.
  auto* firstKid = PDFCast<TPDFDictionary>(PDFResolved(PDFCast<TPDFArray>(node->GetValue("Kids", true))->GetItem(0)));
  ASSERT_NE(firstKid, nullptr);
  EXPECT_EQ(firstKid->GetValue("Parent", true), node);
}
