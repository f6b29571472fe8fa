// The page tree: counting, finding and selecting pages, inherited attributes, and the content layers of
// the selected page.
#include <gtest/gtest.h>

#include <functional>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFDocumentSecurity.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/object/uPDFFlate.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A document whose catalog is 1 and whose root Pages node is 2 with the given entries.
std::string Tree(const std::string& root, const std::vector<std::pair<int, std::string>>& objects) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages " + root + " >>");
  for (auto& [n, body] : objects) b.Add(n, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

const std::string kPage = "<< /Type /Page /Parent 2 0 R >>";

}  // namespace

TEST(PDFPageTree, CountsFollowTheRootCount) {
  struct Case {
    const char* name;
    std::string root;
    int32_t count;
    std::vector<bool> found;  // pages 1.. that can be found
  };
  const Case cases[] = {
      {"count above the kids", "/Count 3 /Kids [3 0 R 4 0 R]", 3, {true, true, false}},
      {"count below the kids", "/Count 2 /Kids [3 0 R 4 0 R 5 0 R 6 0 R]", 2, {true, true}},
      {"direct page dictionaries are pages", "/Count 2 /Kids [<< /Type /Page >> 3 0 R]", 2, {true, true}},
      {"negative count", "/Count -4 /Kids [3 0 R]", 0, {}},
      {"missing count", "/Kids [3 0 R]", 0, {}},
      {"huge count costs nothing", "/Count 2147483647 /Kids [3 0 R]", 2147483647, {true, false}},
  };
  for (const Case& c : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(Tree(c.root, {{3, kPage}, {4, kPage}, {5, kPage}, {6, kPage}}))) << c.name;
    TPDFPageTree* t = d.PageTree();
    EXPECT_EQ(t->PageCount(), c.count) << c.name;
    for (size_t i = 0; i < c.found.size(); ++i)
      EXPECT_EQ(t->GetPage(static_cast<int32_t>(i + 1)) != nullptr, c.found[i]) << c.name << " page " << i + 1;
    EXPECT_EQ(t->GetPage(0), nullptr);
    if (c.count < INT32_MAX) {
      EXPECT_EQ(t->GetPage(c.count + 1), nullptr);
    }
  }
}

// Pages written in the Kids array itself, as pdftoppm, mutool and qpdf take them: each becomes an object
// of its own when the walk meets it, so that what names a page by its object finds it (the selected
// page's reference, a link to it, a save), and an encrypted copy reads its strings in the clear.
TEST(PDFPageTree, DirectPagesBecomeObjects) {
  const std::string direct =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] "
      "/Contents (note %) >>] >>";
  auto note = [](TPDFDictionary* page) {
    auto* annots = page ? PDFCast<TPDFArray>(page->GetValue("Annots", true)) : nullptr;
    auto* annot = annots ? PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(0))) : nullptr;
    auto* contents = annot ? PDFCast<TPDFString>(annot->GetValue("Contents", true)) : nullptr;
    return contents ? contents->Value : std::string("none");
  };
  auto two = direct, three = direct;
  two.replace(two.find('%'), 1, "two");
  three.replace(three.find('%'), 1, "three");
  const std::string file =
      Tree("/Count 3 /Kids [" + two + " 3 0 R " + three + "]", {{3, "<< /Type /Page /Parent 2 0 R >>"}});
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(file));
  TPDFPageTree* t = d.PageTree();
  ASSERT_EQ(t->PageCount(), 3);
  for (int32_t p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    TPDFDictionary* page = t->GetPage(p);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->IsIndirect);
    auto* ref = PDFCast<TPDFIndRef>(t->GetRootKids()->GetItem(p - 1));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->Resolve(), page);
    t->SelectPage(p);
    ASSERT_NE(t->CurrentPageReference(), nullptr);
    EXPECT_EQ(t->CurrentPageReference()->RefObjectNumber, page->ObjectNumber);
  }
  EXPECT_EQ(t->PageWidth(), 300);
  EXPECT_EQ(note(t->GetPage(1)), "note two");
  // A link to a direct page names its new object.
  t->SelectPage(2);
  t->AddLinkToPage(1, 0, 0, 10, 10, 10, 0);
  auto* annots = PDFCast<TPDFArray>(t->GetPage(2)->GetValue("Annots", true));
  ASSERT_NE(annots, nullptr);
  auto* link = PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(annots->Count() - 1)));
  ASSERT_NE(link, nullptr);
  auto* action = PDFCast<TPDFDictionary>(link->GetValue("A", true));
  ASSERT_NE(action, nullptr);
  auto* dest = PDFCast<TPDFArray>(action->GetValue("D", true));
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(PDFResolved(dest->GetItem(0)), t->GetPage(1));
  // An incremental update writes the new page objects with the node that now refers to them.
  std::string update;
  ASSERT_TRUE(d.SaveIncToString(update));
  TPDFDocument updated;
  ASSERT_TRUE(updated.LoadFromString(update));
  ASSERT_EQ(updated.PageCount(), 3);
  for (int32_t p = 1; p <= 3; ++p) EXPECT_NE(updated.PageTree()->GetPage(p), nullptr) << p;
  EXPECT_EQ(note(updated.PageTree()->GetPage(3)), "note three");

  // A saved copy holds the pages as objects; an encrypted copy made before the walk reached the third
  // page keeps it direct, its strings enciphered with the node's key, and reads them in the clear.
  TPDFDocument e;
  ASSERT_TRUE(e.LoadFromString(file));
  ASSERT_TRUE(e.Encrypt("owner", "user", pcAES128, 15, 15));
  std::string saved;
  ASSERT_TRUE(e.SaveToString(saved));
  EXPECT_EQ(saved.find("(note three)"), std::string::npos);
  TPDFDocument back;
  ASSERT_TRUE(back.LoadFromString(saved));
  back.SetPassword("user");
  ASSERT_TRUE(back.PasswordAccepted());
  ASSERT_EQ(back.PageCount(), 3);
  for (int32_t p : {1, 3}) {
    back.PageTree()->SelectPage(p);
    EXPECT_EQ(note(back.PageTree()->SelectedPage()), p == 1 ? "note two" : "note three");
    EXPECT_EQ(back.PageTree()->PageWidth(), 300);
  }
  if (ToolAvailable("qpdf")) {
    TTempDir dir;
    WriteFileBytes(dir.File("saved.pdf"), saved);
    const auto check = RunCommand("qpdf --password=user --check " + ShellQuote(dir.File("saved.pdf")) + " 2>&1");
    // Clean, or warnings (a direct page) but no errors.
    EXPECT_TRUE(check.ExitCode == 0 || check.ExitCode == 3) << check.ExitCode << ": " << check.Output;
  }
}

TEST(PDFPageTree, RootThatIsAPage) {
  // The catalog's Pages names object 2 with these entries; objects 3 and 4 are pages.
  struct Case {
    const char* name;
    std::string root;
    int32_t count;
    double width;
  };
  const Case cases[] = {
      {"a page without Count is the one page", "/Type /Page /MediaBox [0 0 300 400]", 1, 300},
      {"its Parent does not matter", "/Type /Page /Parent 1 0 R /MediaBox [0 0 300 400]", 1, 300},
      {"a numeric Count decides", "/Type /Page /Count 0 /MediaBox [0 0 300 400]", 0, 612},
      {"a page with Count and Kids is read as a node", "/Type /Page /Count 2 /Kids [3 0 R 4 0 R]", 2, 200},
      {"a dictionary of no type has no pages", "/MediaBox [0 0 300 400]", 0, 612},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< " + c.root + " >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
    b.Add(4, kPage);
    b.EndSection("/Root 1 0 R");
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(b.Text()));
    TPDFPageTree* t = d.PageTree();
    EXPECT_EQ(t->PageCount(), c.count);
    EXPECT_EQ(t->GetPage(c.count + 1), nullptr);
    if (c.count > 0) {
      ASSERT_NE(t->GetPage(1), nullptr);
      EXPECT_EQ(t->GetPage(1) == t->Root(), c.count == 1);
    }
    t->SelectPage(1);
    EXPECT_EQ(t->PageWidth(), c.width);
    if (c.count == 1) {
      EXPECT_EQ(t->SelectedPage(), t->Root());
      ASSERT_NE(t->CurrentPageReference(), nullptr);
      EXPECT_EQ(t->CurrentPageReference()->RefObjectNumber, 2);
      TPDFDictionary* parent = t->Root();
      int32_t index = -1;
      EXPECT_EQ(t->FindPageParent(1, parent, index), nullptr);  // no Kids array holds it
      EXPECT_EQ(parent, nullptr);
      EXPECT_EQ(index, 0);
    }
  }
}

TEST(PDFPageTree, NestedNodesAndSelection) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(Tree("/Count 3 /Kids [3 0 R 4 0 R] /MediaBox [0 0 100 200]",
                                    {{3, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [5 0 R 6 0 R] >>"},
                                     {4, "<< /Type /Page /Parent 2 0 R /MediaBox [612 792 0 0] >>"},
                                     {5, "<< /Type /Page /Parent 3 0 R >>"},
                                     {6, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 50 60] >>"}})));
  TPDFPageTree* t = d.PageTree();
  ASSERT_EQ(t->PageCount(), 3);
  struct Case {
    int32_t page;
    int32_t object;
    double width, height;
  };
  for (const Case& c : {Case{1, 5, 100, 200}, Case{2, 6, 50, 60}, Case{3, 4, 612, 792}}) {
    t->SelectPage(c.page);
    EXPECT_EQ(t->SelectedPageNumber(), c.page);
    EXPECT_EQ(t->SelectedPage()->ObjectNumber, c.object);
    EXPECT_EQ(t->PageWidth(), c.width) << c.page;
    EXPECT_EQ(t->PageHeight(), c.height) << c.page;
  }
  t->SelectPage(9);  // out of range: the selection stays
  EXPECT_EQ(t->SelectedPageNumber(), 3);
  TPDFDictionary* parent = nullptr;
  int32_t index = 0;
  TPDFArray* kids = t->FindPageParent(2, parent, index);
  ASSERT_NE(kids, nullptr);
  EXPECT_EQ(parent->ObjectNumber, 3);
  EXPECT_EQ(index, 2);
}

// A page whose dictionary runs into stream data (its content written into the page itself) reads as a
// stream: its dictionary is the page, as far as its entries go. Another stream is no page.
TEST(PDFPageTree, APageThatRunsIntoStreamDataIsAPage) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(
      Tree("/Count 2 /Kids [3 0 R 4 0 R]",
           {{3,
             "<< /Type /Page /MediaBox [0 0 300 400] /Contents << /Length 10 >>\nstream\n0 0 m f\nendstream\n"
             "/Parent 2 0 R >>"},
            {4, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 3 >>\nstream\nq Q\nendstream"}})));
  TPDFPageTree* t = d.PageTree();
  ASSERT_EQ(t->PageCount(), 2);
  ASSERT_NE(t->GetPage(1), nullptr);
  EXPECT_EQ(t->GetPage(2), nullptr);
  t->SelectPage(1);
  EXPECT_EQ(t->PageWidth(), 300);
  EXPECT_EQ(t->PageHeight(), 400);
}

// Kids whose Type is wrong or missing: a leaf is a page whatever its Type, a dictionary with Kids a node.
TEST(PDFPageTree, KidsAreTakenByTheirShapeWhereTheirTypeIsWrong) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(
      Tree("/Count 4 /Kids [3 0 R 4 0 R 5 0 R]", {{3, "<< /Type /Page /Parent 2 0 R >>"},
                                                  {4, "<< /Type /Template /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
                                                  {5, "<< /Parent 2 0 R /Count 2 /Kids [6 0 R 7 0 R] >>"},
                                                  {6, "<< /Parent 5 0 R /MediaBox [0 0 30 40] >>"},
                                                  {7, kPage}})));
  TPDFPageTree* t = d.PageTree();
  ASSERT_EQ(t->PageCount(), 4);
  const int32_t objects[] = {3, 4, 6, 7};
  for (int32_t page = 1; page <= 4; ++page) {
    TPDFDictionary* found = t->GetPage(page);
    ASSERT_NE(found, nullptr) << page;
    EXPECT_EQ(found->ObjectNumber, objects[page - 1]) << page;
  }
  t->SelectPage(2);
  EXPECT_EQ(t->PageWidth(), 200);
  TPDFDictionary* parent = nullptr;
  int32_t index = 0;
  ASSERT_NE(t->FindPageParent(3, parent, index), nullptr);
  EXPECT_EQ(parent->ObjectNumber, 5);
  EXPECT_EQ(index, 1);
}

TEST(PDFPageTree, CyclicTreesLoadWithEachPageOnce) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(
      Tree("/Count 3 /Kids [3 0 R 4 0 R]", {{3, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [2 0 R 5 0 R 3 0 R] >>"},
                                            {4, "<< /Type /Page /Parent 2 0 R >>"},
                                            {5, "<< /Type /Page /Parent 3 0 R >>"}})));
  TPDFPageTree* t = d.PageTree();
  EXPECT_EQ(t->PageCount(), 3);
  // Node 3 contributes its Count of two positions: page 5, then an empty one (its kids 2 and 3 lead back).
  EXPECT_EQ(t->GetPage(1)->ObjectNumber, 5);
  EXPECT_EQ(t->GetPage(2), nullptr);
  t->SelectPage(3);
  EXPECT_EQ(t->SelectedPageNumber(), 3);
  EXPECT_EQ(t->SelectedPage()->ObjectNumber, 4);
}

// A page listed twice is not a cycle: it is shown at both places, as the other readers show it.
TEST(PDFPageTree, APageListedTwiceIsAtBothPlaces) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(
      Tree("/Count 4 /Kids [3 0 R 3 0 R 5 0 R]", {{3, kPage},
                                                  {5, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [4 0 R 4 0 R] >>"},
                                                  {4, "<< /Type /Page /Parent 5 0 R >>"}})));
  TPDFPageTree* t = d.PageTree();
  ASSERT_EQ(t->PageCount(), 4);
  const int32_t objects[] = {3, 3, 4, 4};
  for (int32_t page = 1; page <= 4; ++page) {
    TPDFDictionary* found = t->GetPage(page);
    ASSERT_NE(found, nullptr) << page;
    EXPECT_EQ(found->ObjectNumber, objects[page - 1]) << page;
  }
}

TEST(PDFPageTree, DefaultSizeAndResources) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(Tree("/Count 2 /Kids [3 0 R 6 0 R] /Resources << /Font << /F1 9 0 R >> >>",
                                    {{3, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [4 0 R] >>"},
                                     {4, "<< /Type /Page /Parent 3 0 R >>"},
                                     {6, "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>"},
                                     {7, "<< /XObject << >> >>"}})));
  TPDFPageTree* t = d.PageTree();
  t->SelectPage(1);
  EXPECT_EQ(t->PageWidth(), 612);
  EXPECT_EQ(t->PageHeight(), 792);
  EXPECT_NE(t->SelectedPage()->GetValue("MediaBox"), nullptr);  // the default is written to the page
  // Resources inherited from the grandparent, not a new empty dictionary.
  TPDFDictionary* resources = t->GetPageResources();
  ASSERT_NE(resources, nullptr);
  EXPECT_NE(resources->GetValue("Font", false), nullptr);
  EXPECT_EQ(t->SelectedPage()->GetValue("Resources", false), nullptr);
  t->SelectPage(2);
  EXPECT_NE(t->GetPageResources()->GetValue("XObject", false), nullptr);
}

TEST(PDFPageTree, SelectionAddsOneEngineLayer) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 5 0 R 7 0 R] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.AddStream(4, "", "0 0 m 10 10 l S");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /Contents [6 0 R] >>");
  b.AddStream(6, "/LC /cKVL", std::string(500001, ' '));
  b.Add(7, "<< /Type /Page /Parent 2 0 R >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  TPDFPageTree* t = d.PageTree();
  t->SelectPage(1);
  EXPECT_EQ(t->LayerCount(), 2);  // the file's stream and a new engine layer
  EXPECT_TRUE(t->IsLayerSafe());
  EXPECT_TRUE(t->EditableLayer());
  t->SelectPage(1);
  EXPECT_EQ(t->LayerCount(), 2);  // not again
  t->SelectPage(2);
  EXPECT_EQ(t->LayerCount(), 2);  // an engine layer above 500000 bytes gets a new one
  t->SelectPage(3);
  EXPECT_EQ(t->LayerCount(), 1);  // no Contents: one new engine layer
  // With the unsafe-layers switch a small foreign stream takes the drawing.
  TPDFDocument u;
  ASSERT_TRUE(u.LoadFromString(b.Text()));
  u.UseUnsafeLayers(true);
  // Page 1 was selected at load (two layers); page 2's engine layer is too large either way.
  u.PageTree()->SelectPage(3);
  EXPECT_EQ(u.PageTree()->LayerCount(), 1);
}

TEST(PDFPageTree, LayerOperations) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 6 0 R] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] >>");
  b.AddStream(4, "", "BT (Hello) Tj ET 0 0 m 5 5 l S");
  const std::string lzw = "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01";  // "-----A---B" in LZW
  b.AddStream(5, "/Filter /LZWDecode", lzw);
  b.Add(6, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  TPDFPageTree* t = d.PageTree();
  t->SelectPage(1);
  ASSERT_EQ(t->LayerCount(), 3);
  t->SelectLayer(0);
  EXPECT_EQ(t->SelectedLayer(), 1);
  t->SelectLayer(99);
  EXPECT_EQ(t->SelectedLayer(), 3);
  t->SelectLayer(2);
  EXPECT_FALSE(t->EditableLayer());  // LZW is not loaded into the painter
  EXPECT_EQ(t->GetPageContent(), "-----A---B");
  t->SetPageContent("q Q");
  EXPECT_EQ(t->GetPageContent(), "q Q");
  t->CompressLayers();
  for (TPDFStream* layer : t->Layers())
    EXPECT_EQ(layer->Dictionary()->GetValue("Filter", false)->WriteToString(), "/FlateDecode");
  // Deleting the middle of three layers leaves layer 1 selected.
  t->SelectLayer(2);
  ASSERT_TRUE(t->DeleteLayer());
  EXPECT_EQ(t->LayerCount(), 2);
  EXPECT_EQ(t->SelectedLayer(), 1);
  EXPECT_EQ(t->NewLayer(), 3);
  EXPECT_TRUE(t->MoveLayer(1, 3));
  ASSERT_TRUE(t->CombineLayers());
  EXPECT_EQ(t->LayerCount(), 1);
  const std::string combined = t->GetPageContent();
  EXPECT_EQ(combined.substr(0, 3), "q\n ");
  EXPECT_EQ(combined.substr(combined.size() - 3), "\nQ\n");

  // Painting goes into the selected layer.
  t->Painter().StartPath(1, 2);
  t->Painter().AddLineToPath(3, 4);
  t->Painter().DrawPath(false, true);
  EXPECT_NE(t->GetPageContent().find("3 4 l"), std::string::npos);

  // Text and graphics on separate layers.
  t->SelectPage(2);
  t->SplitPageText();
  ASSERT_EQ(t->LayerCount(), 2);
  t->SelectLayer(1);
  const std::string graphics = t->GetPageContent();
  t->SelectLayer(2);
  const std::string text = t->GetPageContent();
  EXPECT_NE(graphics.find("()"), std::string::npos);
  EXPECT_EQ(graphics.find("Hello"), std::string::npos);
  EXPECT_NE(text.find("Hello"), std::string::npos);
  EXPECT_EQ(text.find(" S"), std::string::npos);
}

// The selected layer follows the painter after every drawing call, also when its data or dictionary was
// changed behind the painter's back in between (then it is written whole, as the painter has it).
TEST(PDFPageTree, TheLayerFollowsThePainter) {
  const struct {
    const char* Label;
    std::function<void(TPDFStream&)> Change;
  } changes[] = {
      {"nothing", [](TPDFStream&) {}},
      {"other data of the same length", [](TPDFStream& s) { s.SetData(std::string(s.GetData().size(), 'x')); }},
      {"emptied", [](TPDFStream& s) { s.StoreData(std::string(), false); }},
      {"compressed", [](TPDFStream& s) { s.StoreData(s.GetDecodedData(), true); }},
      {"enciphered and deciphered",
       [](TPDFStream& s) {
         const std::string data = s.GetData();
         s.SetData("other");
         s.SetData(data);
       }},
      {"another dictionary", [](TPDFStream& s) { s.SetDictionary(s.Owner->NewDictionary()); }},
  };
  for (const auto& c : changes) {
    TPDFDocument d;
    ASSERT_TRUE(d.NewDocument());
    TPDFPageTree* t = d.PageTree();
    TPDFPainter& p = t->Painter();
    TPDFStream* layer = t->Layers().back();
    p.SelectFont(nullptr, 10);
    p.DrawText("first", 1, 2);
    p.DrawLine(0, 0, 5, 5);
    c.Change(*layer);
    p.DrawLine(1, 1, 6, 6);
    p.DrawText("second", 3, 4);
    p.DrawText("third", 5, 6);  // reopens the text object of "second"
    EXPECT_EQ(layer->GetDecodedData(), p.GetContent()) << c.Label;
    EXPECT_EQ(layer->Dictionary()->GetValue("Filter", false), nullptr) << c.Label;
    auto* length = PDFCast<TPDFNumeric>(layer->Dictionary()->GetValue("Length", false));
    ASSERT_NE(length, nullptr) << c.Label;
    EXPECT_EQ(length->Value, static_cast<double>(layer->GetData().size())) << c.Label;
  }
}

TEST(PDFPageTree, SharedLayersGetPrivateCopies) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R /Contents [5 0 R] >>");
  b.AddStream(5, "", "0 0 m 1 1 l S");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  d.SetCheckXREFMode(2);
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  ASSERT_TRUE(d.RemoveSharedLayers());
  auto* page1 = PDFCast<TPDFDictionary>(d.ResolveObject(3, 0));
  auto* page2 = PDFCast<TPDFDictionary>(d.ResolveObject(4, 0));
  // Page 1 was selected at load, so its Contents became an array; it still holds the shared stream.
  auto* first = PDFCast<TPDFArray>(page1->GetValue("Contents", false));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(PDFCast<TPDFIndRef>(first->GetItem(0))->RefObjectNumber, 5);
  auto* second = PDFCast<TPDFArray>(page2->GetValue("Contents", false));
  ASSERT_NE(second, nullptr);
  auto* copy = PDFCast<TPDFStream>(PDFCast<TPDFIndRef>(second->GetItem(0))->Resolve());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(PDFCast<TPDFIndRef>(second->GetItem(0))->RefObjectNumber, 5);
  EXPECT_EQ(copy->GetDecodedData(), "0 0 m 1 1 l S");
  EXPECT_FALSE(d.RemoveSharedLayers());

  // A page written in the Kids array shares the stream too, and gets its copy.
  TPdfBuilder direct;
  direct.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  direct.Add(2, "<< /Type /Pages /Count 2 /Kids [3 0 R << /Type /Page /Parent 2 0 R /Contents [5 0 R] >>] >>");
  direct.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
  direct.AddStream(5, "", "0 0 m 1 1 l S");
  direct.EndSection("/Root 1 0 R");
  TPDFDocument e;
  ASSERT_TRUE(e.LoadFromString(direct.Text()));
  ASSERT_TRUE(e.RemoveSharedLayers());
  TPDFDictionary* written = e.PageTree()->GetPage(2);
  ASSERT_NE(written, nullptr);
  auto* contents = PDFCast<TPDFArray>(written->GetValue("Contents", false));
  ASSERT_NE(contents, nullptr);
  EXPECT_NE(PDFCast<TPDFIndRef>(contents->GetItem(0))->RefObjectNumber, 5);
}

TEST(PDFPageTree, CompressContentReportsProgress) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R] >>");
  for (int n : {3, 4, 5}) b.Add(n, "<< /Type /Page /Parent 2 0 R >>");
  b.EndSection("/Root 1 0 R");
  std::vector<int32_t> values;
  TPDFDocument d([&](int32_t p) { values.push_back(p); });
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  values.clear();
  EXPECT_TRUE(d.CompressContent());
  EXPECT_EQ(values, (std::vector<int32_t>{33, 66, 100}));
}

// The pages are found by a walk that goes only as far as the pages asked for: a question about the first
// page of a large document reads no other page, and pages asked for in any order are the ones a walk of
// the whole tree finds, on trees whose counts are wrong as on sound ones.
TEST(PDFPageTree, TheWalkGoesOnlyAsFarAsThePagesAskedFor) {
  {
    std::vector<std::pair<int, std::string>> pages;
    std::string kids;
    for (int n = 3; n < 203; ++n) {
      pages.push_back({n, kPage});
      kids += std::to_string(n) + " 0 R ";
    }
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(Tree("/Count 200 /Kids [" + kids + "]", pages)));
    EXPECT_EQ(d.PageTree()->PageCount(), 200);
    EXPECT_TRUE(d.FindObject(3, 0)->Parsed);
    EXPECT_FALSE(d.FindObject(202, 0)->Parsed);
    EXPECT_EQ(d.PageTree()->GetPage(200)->ObjectNumber, 202);
  }
  const std::vector<std::pair<int, std::string>> objects = {
      {3, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [5 0 R 6 0 R] >>"},  // one page too many
      {4, "<< /Type /Pages /Parent 2 0 R /Count 3 /Kids [7 0 R] >>"},        // two too few
      {5, kPage},
      {6, kPage},
      {7, kPage},
      {8, kPage},
      {9, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [9 0 R 10 0 R] >>"},  // leads back to itself
      {10, kPage},
  };
  const std::string roots[] = {"/Count 7 /Kids [3 0 R 4 0 R 8 0 R 9 0 R]", "/Count 3 /Kids [3 0 R 4 0 R 8 0 R]",
                               "/Count 9 /Kids [9 0 R 3 0 R 8 0 R 4 0 R]"};
  for (const std::string& root : roots) {
    TPDFDocument whole;
    ASSERT_TRUE(whole.LoadFromString(Tree(root, objects)));
    whole.PageTree()->BuildKnownPages();
    const int32_t count = whole.PageTree()->PageCount();
    std::vector<int32_t> expected;
    for (int32_t p = 1; p <= count; ++p) {
      const TPDFDictionary* page = whole.PageTree()->GetPage(p);
      expected.push_back(page ? page->ObjectNumber : 0);
    }
    std::vector<int32_t> ascending(static_cast<size_t>(count)), descending = ascending;
    for (int32_t i = 0; i < count; ++i) {
      ascending[static_cast<size_t>(i)] = i + 1;
      descending[static_cast<size_t>(i)] = count - i;
    }
    for (const std::vector<int32_t>& order : {ascending, descending}) {
      TPDFDocument d;
      ASSERT_TRUE(d.LoadFromString(Tree(root, objects)));
      for (int32_t p : order) {
        const TPDFDictionary* page = d.PageTree()->GetPage(p);
        EXPECT_EQ(page ? page->ObjectNumber : 0, expected[static_cast<size_t>(p - 1)]) << root << " page " << p;
      }
    }
  }
}
