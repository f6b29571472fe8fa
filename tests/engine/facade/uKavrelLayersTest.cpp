// The facade's layers of the selected page and its optional content groups: the answers of the layer
// methods, the group handles, the groups listed and switched as qpdf reads the saved file, and a layer made
// optional content that pdftoppm draws or leaves out.
#include <gtest/gtest.h>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "tests/support/OptionalContentProbe.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

TPDFPageTree& Tree(TKavrel& k) {
  return *k.Document().PageTree();
}

// A filled black rectangle drawn through the content writer.
void Rectangle(TKavrel& k, double x, double y, double width, double height) {
  TPDFPainter& p = Tree(k).Painter();
  p.SetFillColor(0, 0, 0);
  p.StartPath(x, y);
  p.AddLineToPath(x + width, y);
  p.AddLineToPath(x + width, y + height);
  p.AddLineToPath(x, y + height);
  p.ClosePath();
  p.DrawPath(true, false);
}

// Page 1 holds a content stream of another producer (4, unfiltered) and one in hexadecimal (5); page 2
// shares stream 4.
std::string ForeignLayers() {
  TPdfBuilder b("%PDF-1.7\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 6 0 R] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] >>");
  b.AddStream(4, "", "0 0 m 10 10 l S");
  b.AddStream(5, "/Filter /ASCIIHexDecode", "3020302036203620726520663E");
  b.Add(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

}  // namespace

TEST(KavrelLayers, LayersOfABlankPage) {
  TKavrel k;
  EXPECT_EQ(k.LayerCount(), 1);
  EXPECT_EQ(k.LayerSafe(), 1);
  EXPECT_EQ(k.EditableLayer(), 1);
  EXPECT_EQ(k.DeleteLayer(), 0) << "the only layer stays";
  EXPECT_EQ(k.NewLayer(), 2);
  EXPECT_EQ(k.LayerCount(), 2);
  EXPECT_NE(k.SelectedFont(), 0);
  EXPECT_EQ(Tree(k).Painter().GetFont(), static_cast<TPDFPainterFont*>(k.FindFont(k.SelectedFont())))
      << "the font is selected again";
  EXPECT_EQ(k.DeleteLayer(), 1);
  EXPECT_EQ(k.LayerCount(), 1);

  k.NewLayer();
  struct Case {
    int32_t asked;
    int32_t answer;
    int32_t selected;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{99, 0, 2}, Case{1, 1, 1}, Case{2, 1, 2}, Case{-3, 0, 1}}) {
    EXPECT_EQ(k.SelectLayer(c.asked), c.answer) << c.asked;
    EXPECT_EQ(Tree(k).SelectedLayer(), c.selected) << c.asked;
  }
  for (auto [from, to, answer] : {std::tuple{1, 2, 1}, std::tuple{0, 1, 0}, std::tuple{2, 3, 0}})
    EXPECT_EQ(k.MoveLayer(from, to), answer) << from << " " << to;
  EXPECT_EQ(k.CombineLayers(), 1);
  EXPECT_EQ(k.LayerCount(), 1);
  EXPECT_EQ(k.CombineLayers(), 0);
  EXPECT_EQ(k.UseUnsafeLayers(2), 0);
  EXPECT_EQ(k.UseUnsafeLayers(-1), 0);
  EXPECT_EQ(k.UseUnsafeLayers(0), 1);
}

TEST(KavrelLayers, EncapsulatedLayerKeepsItsWrapWhenDrawingGoesOn) {
  TKavrel k;
  EXPECT_EQ(k.EncapsulateLayer(), 1);
  EXPECT_EQ(Tree(k).GetPageContent(), "q  Q ");
  // Drawing continues after the wrap; what the layer held stays as it was made.
  Rectangle(k, 10, 10, 20, 20);
  const std::string content = Tree(k).GetPageContent();
  EXPECT_EQ(content.rfind("q  Q ", 0), 0u) << content;
  EXPECT_NE(content.find("h\nf\n"), std::string::npos) << content;
}

TEST(KavrelLayers, LayersOfAnotherProducer) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(ForeignLayers()), 1);
  // Selecting the page added an engine layer after the foreign ones.
  EXPECT_EQ(k.LayerCount(), 3);
  EXPECT_EQ(k.LayerSafe(), 1);
  EXPECT_EQ(k.SelectLayer(1), 1);
  EXPECT_EQ(k.LayerSafe(), 0);
  EXPECT_EQ(k.EditableLayer(), 1);
  EXPECT_EQ(k.SelectLayer(2), 1);
  EXPECT_EQ(k.EditableLayer(), 0) << "a hexadecimal stream is not continued";

  // The engine layer that selection appended goes when unsafe layers are switched on while it is
  // selected and empty.
  EXPECT_EQ(k.SelectLayer(3), 1);
  EXPECT_EQ(k.UseUnsafeLayers(1), 1);
  EXPECT_EQ(k.LayerCount(), 2);
  // A layer that is not the last, or not empty, stays.
  k.SelectLayer(1);
  EXPECT_EQ(k.UseUnsafeLayers(1), 1);
  EXPECT_EQ(k.LayerCount(), 2);

  // Page 2 shares stream 4 with page 1.
  EXPECT_EQ(k.RemoveSharedLayers(), 1);
  auto* page2 = k.Document().PageTree()->GetPage(2);
  ASSERT_NE(page2, nullptr);
  EXPECT_NE(FlatText(page2->GetValue("Contents", false)->WriteToString()), "4 0 R");
}

TEST(KavrelLayers, SharedLayersOfAnEncryptedDocumentStay) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), ForeignLayers());
  ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "'' owner 128 --use-aes=n", dir.File("locked.pdf")));
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(ReadFileBytes(dir.File("locked.pdf"))), 1);
  EXPECT_EQ(k.RemoveSharedLayers(), 0);
}

TEST(KavrelLayers, GroupHandles) {
  TKavrel k;
  std::string version;
  k.GetInformation(0, version);
  ASSERT_EQ(version, "1.4");
  const TKavrelHandle a = k.NewOptionalContentGroup("Alpha");
  ASSERT_NE(a, 0);
  k.GetInformation(0, version);
  EXPECT_EQ(version, "1.6");
  const TKavrelHandle b = k.NewOptionalContentGroup("Beta");
  EXPECT_NE(b, a);
  EXPECT_EQ(k.OptionalContentGroupCount(), 2);
  EXPECT_EQ(k.GetOptionalContentGroupID(1), a);
  EXPECT_EQ(k.GetOptionalContentGroupID(2), b);
  EXPECT_EQ(k.GetOptionalContentGroupID(3), 0);
  EXPECT_EQ(k.GetOptionalContentGroupID(0), 0);
  std::string name;
  k.GetOptionalContentGroupName(b, name);
  EXPECT_EQ(name, "Beta");

  // A later version is kept.
  const TKavrelHandle first = k.SelectedDocument();
  TPdfBuilder newer("%PDF-1.7\n");
  newer.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  newer.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  newer.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  newer.EndSection("/Root 1 0 R");
  ASSERT_EQ(k.LoadFromString(newer.Text()), 1);
  const TKavrelHandle c = k.NewOptionalContentGroup("Gamma");
  k.GetInformation(0, version);
  EXPECT_EQ(version, "1.7");

  // Handles of the first document, and made-up ones, name nothing here and change nothing.
  for (TKavrelHandle h : {a, b, TKavrelHandle(0), TKavrelHandle(-7), TKavrelHandle(c + 5000)}) {
    name = "stale";
    k.GetOptionalContentGroupName(h, name);
    EXPECT_EQ(name, "") << h;
    EXPECT_EQ(k.SetOptionalContentGroupVisible(h, 0), 0) << h;
    EXPECT_EQ(k.DeleteOptionalContentGroup(h), 0) << h;
    EXPECT_EQ(k.SetLayerOptional(h), 0) << h;
  }
  EXPECT_EQ(k.OptionalContentGroupCount(), 1);
  EXPECT_EQ(Tree(k).GetPageContent(), "");
  // Back in the first document its handles work again.
  ASSERT_EQ(k.SelectDocument(first), 1);
  k.GetOptionalContentGroupName(a, name);
  EXPECT_EQ(name, "Alpha");
  EXPECT_EQ(k.GetOptionalContentGroupID(1), a);
}

// Groups listed and switched through the facade; after each step the saved file's OCProperties as qpdf
// reads them.
TEST(KavrelLayers, GroupsListedAndSwitchedAsQpdfReadsThem) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("python3")) GTEST_SKIP() << "qpdf or python3 missing";
  struct Step {
    char op;    // 'n' new group, 'h' hide, 's' show, 'x' show with another value, 'd' delete
    int group;  // 0-based index among the groups made
    const char* summary;
  };
  const Step steps[] = {
      {'n', 0, "ocgs=A\norder=A\nbase=none\non=none\noff=none\n"},
      {'n', 1, "ocgs=A,B\norder=A,B\nbase=none\non=none\noff=none\n"},
      {'n', 2, "ocgs=A,B,C\norder=A,B,C\nbase=none\non=none\noff=none\n"},
      {'h', 1, "ocgs=A,B,C\norder=A,B,C\nbase=/ON\non=none\noff=B\n"},
      {'h', 2, "ocgs=A,B,C\norder=A,B,C\nbase=/ON\non=none\noff=B,C\n"},
      {'h', 1, "ocgs=A,B,C\norder=A,B,C\nbase=/ON\non=none\noff=B,C\n"},
      {'s', 1, "ocgs=A,B,C\norder=A,B,C\nbase=/ON\non=none\noff=C\n"},
      {'x', 1, "ocgs=A,B,C\norder=A,B,C\nbase=/ON\non=none\noff=C,B\n"},
      {'d', 2, "ocgs=A,B\norder=A,B,C\nbase=/ON\non=none\noff=B\n"},
      {'d', 0, "ocgs=B\norder=A,B,C\nbase=/ON\non=none\noff=B\n"},
  };
  TKavrel k;
  TTempDir dir;
  std::vector<TKavrelHandle> groups;
  for (const Step& step : steps) {
    switch (step.op) {
      case 'n':
        groups.push_back(k.NewOptionalContentGroup(std::string(1, static_cast<char>('A' + step.group))));
        EXPECT_NE(groups.back(), 0);
        break;
      case 'h':
        EXPECT_EQ(k.SetOptionalContentGroupVisible(groups[static_cast<size_t>(step.group)], 0), 1);
        break;
      case 's':
        EXPECT_EQ(k.SetOptionalContentGroupVisible(groups[static_cast<size_t>(step.group)], 1), 1);
        break;
      case 'x':
        // Only 1 shows: any other value hides.
        EXPECT_EQ(k.SetOptionalContentGroupVisible(groups[static_cast<size_t>(step.group)], 2), 1);
        break;
      case 'd':
        EXPECT_EQ(k.DeleteOptionalContentGroup(groups[static_cast<size_t>(step.group)]), 1);
        break;
    }
    const std::string file = dir.File("groups.pdf");
    ASSERT_TRUE(k.Document().SaveToFile(file));
    const std::optional<std::string> summary = OCPropertiesSummary(file);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, step.summary) << step.op << step.group;
  }
  EXPECT_EQ(k.OptionalContentGroupCount(), 1);
}

// A layer made optional content: its rectangle is drawn while the group is shown and left out while it
// is hidden; what is drawn after it on the layer stays outside the group.
TEST(KavrelLayers, OptionalLayerRendersOnlyWhileShown) {
  TKavrel k;
  Rectangle(k, 100, 500, 200, 100);
  const std::string drawn = Tree(k).GetPageContent();
  const TKavrelHandle group = k.NewOptionalContentGroup("Marked");
  ASSERT_EQ(k.SetLayerOptional(group), 1);
  auto* properties = PDFCast<TPDFDictionary>(Tree(k).GetPageResources()->GetValue("Properties", true));
  ASSERT_NE(properties, nullptr);
  ASSERT_EQ(properties->Count(), 1);
  const std::string name = properties->GetPair(0).first->Value;
  EXPECT_EQ(Tree(k).GetPageContent(), "q /OC /" + name + " BDC " + drawn + " EMC Q ");
  Rectangle(k, 100, 200, 200, 100);
  EXPECT_EQ(Tree(k).GetPageContent().rfind("q /OC /" + name + " BDC " + drawn + " EMC Q ", 0), 0u);

  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  TTempDir dir;
  for (int32_t visible : {1, 0, 1}) {
    ASSERT_EQ(k.SetOptionalContentGroupVisible(group, visible), 1);
    const std::string file = dir.File("layer.pdf");
    ASSERT_TRUE(k.Document().SaveToFile(file));
    const std::optional<TGrayRaster> raster = RenderGray(file, 20);
    ASSERT_TRUE(raster);
    const double marked = raster->MeanGray(110, 510, 180, 80);
    if (visible == 1)
      EXPECT_LT(marked, 40);
    else
      EXPECT_GT(marked, 215);
    EXPECT_LT(raster->MeanGray(110, 210, 180, 80), 40) << "drawn after the group, always shown";
  }
}

TEST(KavrelLayers, NoLayerMadeOptionalWithoutASelectedPage) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 0 /Kids [] >>");
  b.EndSection("/Root 1 0 R");
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(b.Text()), 1);
  ASSERT_EQ(Tree(k).SelectedPage(), nullptr);
  const TKavrelHandle group = k.NewOptionalContentGroup("Alone");
  ASSERT_NE(group, 0);
  EXPECT_EQ(k.SetLayerOptional(group), 0);
  EXPECT_EQ(Tree(k).Painter().ContentText(), "");
  EXPECT_EQ(k.OptionalContentGroupCount(), 1);
}
