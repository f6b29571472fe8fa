// The facade's outline, destination and viewer-setting methods: handles of the selected document's
// registries, units and origin, the tree qpdf reads from the saved file, and the settings in the catalog.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "tests/support/OutlineListing.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Five pages of 500 x 700 points (objects 3 to 7) and outline items 11 on with the destinations given.
std::string FivePages(const std::vector<std::string>& destinations = {}, const std::string& catalog = "") {
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R " + catalog + " >>");
  // The page size stands on the Pages node alone, so the five pages inherit it.
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 /MediaBox [0 0 500 700] >>");
  for (int n = 3; n <= 7; ++n) b.Add(n, "<< /Type /Page /Parent 2 0 R >>");
  const int count = static_cast<int>(destinations.size());
  // With no destinations the outline dictionary has neither First nor Last: the tests that build
  // their own items start from an empty tree.
  if (count == 0) {
    b.Add(10, "<< /Type /Outlines >>");
  } else {
    b.Add(10, "<< /Type /Outlines /First 11 0 R /Last " + std::to_string(10 + count) + " 0 R /Count " +
                  std::to_string(count) + " >>");
  }
  // Item i is object 11 + i, so its neighbours are objects 10 + i and 12 + i. For i = 1 that is
  // object 12 between 11 and 13; the first item gets no Prev and the last no Next.
  for (int i = 0; i < count; ++i) {
    std::string body = "<< /Title (d" + std::to_string(i) + ") /Parent 10 0 R /Dest " + destinations[i];
    if (i > 0) body += " /Prev " + std::to_string(10 + i) + " 0 R";
    if (i + 1 < count) body += " /Next " + std::to_string(12 + i) + " 0 R";
    b.Add(11 + i, body + " >>");
  }
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// A failed save is reported as a test failure here, and whatever text there is still goes back to
// the caller.
std::string Saved(TKavrel& k) {
  std::string text;
  EXPECT_TRUE(k.Document().SaveToString(text));
  return text;
}

// Goes from the handle to the registered reference and then to its dictionary; a handle that names
// nothing gives nullptr.
TPDFDictionary* Item(TKavrel& k, TKavrelHandle h) {
  TPDFIndRef* r = k.Document().OutlineFromHandle(h);
  return r ? PDFCast<TPDFDictionary>(r->Resolve()) : nullptr;
}

// A handle without an item and an item without the key both read "nil".
std::string Entry(TKavrel& k, TKavrelHandle h, const char* key) {
  TPDFDictionary* d = Item(k, h);
  TPDFObject* v = d ? d->GetValue(key) : nullptr;
  return v ? FlatText(v->WriteToString()) : "nil";
}

// The text starts out empty, so a handle that names no item reads as "".
std::string Title(TKavrel& k, TKavrelHandle h) {
  std::string t;
  k.OutlineTitle(h, t);
  return t;
}

}  // namespace

TEST(KavrelOutlines, OperationsThroughHandlesAsQpdfReadsTheSavedFile) {
  if (!OutlineToolsAvailable()) GTEST_SKIP() << "qpdf or jq missing";
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  const TKavrelHandle a = k.NewOutline(0, "A", 1, 0);
  const TKavrelHandle b = k.NewOutline(0, "B", 2, 0);
  const TKavrelHandle b1 = k.NewOutline(b, "B1", 3, 0);
  const TKavrelHandle b2 = k.NewStaticOutline(b, "B2");
  const TKavrelHandle c = k.NewOutline(0, "C", 5, 0);
  ASSERT_TRUE(a && b && b1 && b2 && c);
  // The tree starts as A, B (B1, B2), C. This move makes it C, A, B (B1, B2), and the next one
  // takes A under B behind B2, because an item moved after another becomes its sibling.
  EXPECT_EQ(k.MoveOutlineBefore(c, a), 1);
  EXPECT_EQ(k.MoveOutlineAfter(a, b2), 1);
  EXPECT_EQ(k.CloseOutline(b), 1);
  // B2 was made without a destination; the listing shows page=4 only because of this call.
  EXPECT_EQ(k.SetOutlineDestination(b2, 4, 0), 1);
  EXPECT_EQ(k.RemoveOutline(b1), 1);
  EXPECT_EQ(k.SetOutlineTitle(c, "C!"), 1);
  // A closed item carries its hidden children as a negative count, here -2 for B2 and A, and the
  // root then counts only the visible C and B.
  EXPECT_EQ(QpdfOutlineListing(Saved(k)).value_or("qpdf failed"),
            "root count=2\n"
            "C! open=true page=5 count=none\n"
            "B open=false page=2 count=-2\n"
            ". B2 open=true page=4 count=none\n"
            ". A open=true page=1 count=none\n");
  // Opening B makes its two children visible again, so the root's count rises from 2 to 4.
  EXPECT_EQ(k.OpenOutline(b), 1);
  EXPECT_EQ(k.OutlineCount(), 4);
  // The first 13 characters are exactly the root line with its line feed.
  EXPECT_EQ(QpdfOutlineListing(Saved(k)).value_or("qpdf failed").substr(0, 13), "root count=4\n");
}

TEST(KavrelOutlines, WalkAndNumberingAnswerTheSameHandles) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  const TKavrelHandle a = k.NewOutline(0, "A", 1, 0);
  const TKavrelHandle b = k.NewOutline(0, "B", 1, 0);
  const TKavrelHandle c = k.NewOutline(a, "C", 1, 0);
  // Numbers follow the tree depth first from 1, not the order of creation: C was made last but is
  // number 2, since it lies under A. Numbers past the end, zero and negative ones give 0.
  const struct {
    int32_t Number;
    TKavrelHandle Handle;
  } ids[] = {{1, a}, {2, c}, {3, b}, {4, 0}, {0, 0}, {-5, 0}};
  for (const auto& id : ids) EXPECT_EQ(k.OutlineID(id.Number), id.Handle) << id.Number;
  EXPECT_EQ(k.GetFirstOutline(), a);
  EXPECT_EQ(k.GetFirstChildOutline(a), c);
  EXPECT_EQ(k.GetNextOutline(a), b);
  EXPECT_EQ(k.GetPrevOutline(b), a);
  EXPECT_EQ(k.GetParentOutline(c), a);
  EXPECT_EQ(k.GetNextOutline(b), 0);
  EXPECT_EQ(k.GetFirstChildOutline(b), 0);
  // The root is a handle of its own that names no item of the tree.
  const TKavrelHandle root = k.GetParentOutline(a);
  EXPECT_NE(root, 0);
  EXPECT_EQ(k.GetParentOutline(b), root);
  EXPECT_EQ(k.RemoveOutline(root), 0);
  EXPECT_EQ(k.MoveOutlineAfter(root, b), 0);
  EXPECT_EQ(Title(k, a), "A");
}

TEST(KavrelOutlines, HandlesAreIdentifiersOfTheSelectedDocument) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  // Kept so that the test can come back to this document after another one is loaded.
  const TKavrelHandle first = k.SelectedDocument();
  const TKavrelHandle a = k.NewOutline(0, "A", 1, 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(k.NewOutline(0, "B", 1, 0), 2);
  // Handles that were never handed out name nothing, and a parent that names nothing makes nothing.
  for (TKavrelHandle bad : {-1, 3, 1000, 0x7FFFFFFF}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(k.NewOutline(bad, "X", 1, 0), 0);
    EXPECT_EQ(k.NewStaticOutline(bad, "X"), 0);
    EXPECT_EQ(k.SetOutlineTitle(bad, "X"), 0);
    EXPECT_EQ(k.RemoveOutline(bad), 0);
    EXPECT_EQ(k.MoveOutlineAfter(a, bad), 0);
    EXPECT_EQ(k.GetNextOutline(bad), 0);
    EXPECT_EQ(Title(k, bad), "");
    EXPECT_EQ(k.GetDestPage(bad), 0);
  }
  // The refused calls left no item behind: still only A and B.
  EXPECT_EQ(k.OutlineCount(), 2);
  // Another document has registries of its own.
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  // Loading selected the new document, which has handed out no outline handle yet, so the number 1
  // held in a names nothing here.
  EXPECT_EQ(k.GetNextOutline(a), 0);
  EXPECT_EQ(Title(k, a), "");
  // The same number 1 now stands for "Other" in this document, which is why the title read after
  // switching back must be "A".
  EXPECT_EQ(k.NewOutline(0, "Other", 1, 0), 1);
  ASSERT_EQ(k.SelectDocument(first), 1);
  EXPECT_EQ(Title(k, a), "A");
}

TEST(KavrelOutlines, DestinationHandlesOutliveTheEntriesTheyCameFrom) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  const TKavrelHandle a = k.NewOutline(0, "A", 3, 0);
  const TKavrelHandle dest = k.GetOutlineDest(a);
  ASSERT_NE(dest, 0);
  // Asking twice for an unchanged destination answers the same handle instead of registering
  // another.
  EXPECT_EQ(k.GetOutlineDest(a), dest);
  EXPECT_EQ(k.GetDestPage(dest), 3);
  // The item's destination is replaced (its old array leaves the document): the handle still names it.
  EXPECT_EQ(k.SetOutlineDestinationZoom(a, 5, 0, -1), 1);
  // New objects take the room that objects given up leave.
  for (int i = 0; i < 20; ++i) k.SetOutlineDestinationZoom(k.NewOutline(0, "new", 1, 0), 2, 0, -1);
  // The handle keeps answering page 3 and type 1 (XYZ), while the item itself has moved on to page
  // 5 and type 2 (Fit).
  EXPECT_EQ(k.GetDestPage(dest), 3);
  EXPECT_EQ(k.GetDestType(dest), 1);
  EXPECT_EQ(k.GetOutlinePage(a), 5);
  EXPECT_EQ(k.GetDestType(k.GetOutlineDest(a)), 2);
  // A web link takes the place of the destination, so the item has none left to hand out, yet the
  // old handle still answers page 3.
  EXPECT_EQ(k.SetOutlineWebLink(a, "http://x/"), 1);
  EXPECT_EQ(k.GetOutlineDest(a), 0);
  EXPECT_EQ(k.GetDestPage(dest), 3);
}

TEST(KavrelOutlines, StyleZoomAndMoveRules) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  const TKavrelHandle a = k.NewOutline(0, "A", 1, 0);
  const TKavrelHandle a1 = k.NewOutline(a, "A1", 1, 0);
  // F adds 1 for italic and 2 for bold, so both together give 3. Only 1 switches a style on here:
  // a 2 counts as off.
  const struct {
    int32_t Italic, Bold;
    const char* F;
  } styles[] = {{1, 1, "3"}, {0, 1, "2"}, {1, 0, "1"}, {2, 2, "0"}};
  for (const auto& s : styles) {
    EXPECT_EQ(k.SetOutlineStyle(a, s.Italic, s.Bold), 1);
    EXPECT_EQ(Entry(k, a, "F"), s.F);
  }
  EXPECT_EQ(k.SetOutlineColor(a, 0.25, 1, 0), 1);
  EXPECT_EQ(Entry(k, a, "C"), "[ 0.25 1 0 ]");

  // The zoom is a percentage up to 1600, written as a factor: 1600 becomes 16. Two negative values
  // choose a fit instead, -1 the whole page and -2 the width at the given top. The refused 1601
  // and -3 must leave the destination of the row before, so the order of the rows matters. Page 2
  // is object 4.
  const struct {
    int32_t Zoom, Answer;
    const char* Dest;
  } zooms[] = {{-1, 1, "[ 4 0 R /Fit ]"},
               {-2, 1, "[ 4 0 R /FitH 600 ]"},
               {1600, 1, "[ 4 0 R /XYZ 0 600 16 ]"},
               {1601, 0, "[ 4 0 R /XYZ 0 600 16 ]"},
               {-3, 0, "[ 4 0 R /XYZ 0 600 16 ]"}};
  for (const auto& z : zooms) {
    EXPECT_EQ(k.SetOutlineDestinationZoom(a, 2, 600, z.Zoom), z.Answer) << z.Zoom;
    EXPECT_EQ(Entry(k, a, "Dest"), z.Dest) << z.Zoom;
  }
  // An item cannot be moved next to itself, nor next to its own child, which would put it beneath
  // itself; the checks after the moves show the tree unchanged.
  EXPECT_EQ(k.MoveOutlineAfter(a, a), 0);
  EXPECT_EQ(k.MoveOutlineBefore(a, a), 0);
  EXPECT_EQ(k.MoveOutlineAfter(a, a1), 0);
  EXPECT_EQ(k.GetFirstOutline(), a);
  EXPECT_EQ(k.GetFirstChildOutline(a), a1);
  EXPECT_EQ(k.OutlineCount(), 2);
}

TEST(KavrelOutlines, ActionsThroughTheFacade) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  const TKavrelHandle a = k.NewOutline(0, "A", 1, 0);
  std::string text;
  EXPECT_EQ(k.SetOutlineWebLink(a, "http://example.com/?q=1"), 1);
  k.GetOutlineWebLink(a, text);
  EXPECT_EQ(text, "http://example.com/?q=1");
  // The path is stored in the PDF form: the drive colon goes, backslashes become slashes and a
  // slash leads.
  EXPECT_EQ(k.SetOutlineOpenFile(a, "C:\\docs\\x.pdf"), 1);
  k.GetOutlineOpenFile(a, text);
  EXPECT_EQ(text, "/C/docs/x.pdf");
  // An item holds one action at a time, so the file action has displaced the web link and its text
  // reads empty.
  k.GetOutlineWebLink(a, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(k.SetOutlineJavaScript(a, "app.beep(0);"), 1);
  EXPECT_EQ(FlatText(Entry(k, a, "A")).find("/S /JavaScript") != std::string::npos, true);
  // The item was made with page 1 as its destination; with a script in its place it leads to no
  // page.
  EXPECT_EQ(k.GetOutlinePage(a), 0);
}

TEST(KavrelOutlines, DestinationPagesTypesAndValues) {
  TKavrel k;
  // The first item names its page by a zero-based index, so 3 means page 4. Items 8 and 9 name the
  // Pages node and an index beyond the five pages, and so lead to no page.
  ASSERT_EQ(k.LoadFromString(FivePages({"[3 /Fit]", "[4 0 R /FitB]", "[4 0 R /Foo]", "[5 0 R /XYZ 10 20 1.5]",
                                        "[6 0 R /FitR 10 20 110 220]", "[7 0 R /FitH 30]", "[3 0 R /FitV 40]",
                                        "[2 0 R /Fit]", "[9 /Fit]", "[]", "[5 0 R /XYZ null null null]"})),
            1);
  // The items form a flat list, so outline number n is the nth destination given above.
  auto dest = [&](int n) { return k.GetOutlineDest(k.OutlineID(n)); };
  // Types are 1 XYZ, 2 Fit, 3 FitH, 4 FitV, 5 FitR and 6 FitB, with 0 for an unknown name or an
  // empty array. The type is read apart from the page: items 8 and 9 answer page 0 but still type
  // 2.
  const struct {
    int Item;
    int32_t Page, Type;
  } pages[] = {{1, 4, 2}, {2, 2, 6}, {3, 2, 0}, {4, 3, 1},  {5, 4, 5}, {6, 5, 3},
               {7, 1, 4}, {8, 0, 2}, {9, 0, 2}, {10, 0, 0}, {11, 3, 1}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.Item);
    EXPECT_EQ(k.GetDestPage(dest(p.Item)), p.Page);
    EXPECT_EQ(k.GetOutlinePage(k.OutlineID(p.Item)), p.Page);
    EXPECT_EQ(k.GetDestType(dest(p.Item)), p.Type);
  }
  // The page given by its index now names the page.
  EXPECT_EQ(Entry(k, k.OutlineID(1), "Dest"), "[ 6 0 R /Fit ]");

  ASSERT_EQ(k.SetMeasurementUnits(1), 1);  // millimetres
  const double mm = 25.4 / 72;
  const double width = 500 * mm, height = 700 * mm;
  // Kinds are 1 left, 2 top, 3 bottom, 4 right and 5 zoom. Zoom is a percentage that units leave
  // alone: 1.5 gives 150. Origins 2 and 3 measure x from the right edge, 1 and 2 measure y from
  // the top. A value the destination lacks or holds as null, and the kinds 0 and 6, give 0.
  const struct {
    int Item, Kind, Origin;
    double Value;
  } values[] = {
      {4, 5, 0, 150},
      {4, 1, 0, 10 * mm},
      {4, 2, 0, 20 * mm},
      {4, 3, 0, 0},
      {5, 1, 0, 10 * mm},
      {5, 2, 0, 220 * mm},
      {5, 3, 0, 20 * mm},
      {5, 4, 0, 110 * mm},
      {5, 5, 0, 0},
      {5, 1, 2, width - 10 * mm},
      {5, 4, 3, width - 110 * mm},
      {5, 2, 1, height - 220 * mm},
      {5, 3, 2, height - 20 * mm},
      {5, 2, 3, 220 * mm},
      {6, 2, 0, 30 * mm},
      {7, 1, 0, 40 * mm},
      {6, 1, 0, 0},
      {4, 6, 0, 0},
      {4, 0, 0, 0},
      {11, 1, 0, 0},
      {11, 5, 0, 0},
      {10, 1, 0, 0},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(std::to_string(v.Item) + " kind " + std::to_string(v.Kind) + " origin " + std::to_string(v.Origin));
    ASSERT_EQ(k.SetOrigin(v.Origin), 1);
    EXPECT_NEAR(k.GetDestValue(dest(v.Item), v.Kind), v.Value, 1e-9);
  }
}

TEST(KavrelOutlines, OutlinePositionsFollowUnitsAndOrigin) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  ASSERT_EQ(k.SetOrigin(1), 1);
  // With a top-left origin, 100 points down a 700-point page is stored as 600, and reading it back
  // gives 100 again.
  const TKavrelHandle a = k.NewOutline(0, "A", 2, 100);
  EXPECT_EQ(Entry(k, a, "Dest"), "[ 4 0 R /XYZ 0 600 0 ]");
  EXPECT_NEAR(k.GetDestValue(k.GetOutlineDest(a), 2), 100, 1e-9);
  ASSERT_EQ(k.SetMeasurementUnits(2), 1);  // inches
  // One inch is 72 points, so the stored top is 700 - 72 = 628.
  EXPECT_EQ(k.SetOutlineDestination(a, 3, 1), 1);
  EXPECT_EQ(Entry(k, a, "Dest"), "[ 5 0 R /XYZ 0 628 0 ]");
  EXPECT_NEAR(k.GetDestValue(k.GetOutlineDest(a), 2), 1, 1e-9);
}

TEST(KavrelOutlines, ViewerSettingsAsTheSavedCatalogShowsThem) {
  if (!OutlineToolsAvailable()) GTEST_SKIP() << "qpdf or jq missing";
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(FivePages()), 1);
  // Options run from 1 to 7; 0 and 8 are refused. The second value for option 3 and the later ones
  // for option 7 are refused after a good one, to show that a refusal keeps the earlier setting.
  const struct {
    int32_t Option, Value, Answer;
  } preferences[] = {{1, 1, 1}, {2, 0, 1}, {3, 1, 1}, {3, 2, 0},  {4, 1, 1}, {5, 1, 1},
                     {6, 0, 1}, {7, 2, 1}, {7, 3, 0}, {7, -1, 0}, {0, 1, 0}, {8, 1, 0}};
  for (const auto& p : preferences)
    EXPECT_EQ(k.SetViewerPreferences(p.Option, p.Value), p.Answer) << p.Option << " " << p.Value;
  // Indexed by option number: option 3 still holds 1 and option 7 still holds 2, while the refused
  // options 0 and 8 read 0.
  const int32_t expected[] = {0, 1, 0, 1, 1, 1, 0, 2, 0};
  for (int32_t option = 0; option <= 8; ++option) EXPECT_EQ(k.GetViewerPreferences(option), expected[option]) << option;
  EXPECT_EQ(k.SetPageMode(2), 1);
  // Unlike the preferences, a layout of 9 is answered with 1; it reads back as 0 and is saved as
  // SinglePage.
  EXPECT_EQ(k.SetPageLayout(9), 1);
  EXPECT_EQ(k.GetPageMode(), 2);
  EXPECT_EQ(k.GetPageLayout(), 0);
  const std::string saved = Saved(k);
  EXPECT_EQ(QpdfCatalogEntry(saved, "/ViewerPreferences").value_or("qpdf failed"),
            "{\"/CenterWindow\":true,\"/DisplayDocTitle\":false,\"/FitWindow\":true,\"/HideMenubar\":false,"
            "\"/HideToolbar\":true,\"/HideWindowUI\":true,\"/NonFullScreenPageMode\":\"/UseThumbs\"}");
  EXPECT_EQ(QpdfCatalogEntry(saved, "/PageMode").value_or("qpdf failed"), "\"/UseThumbs\"");
  EXPECT_EQ(QpdfCatalogEntry(saved, "/PageLayout").value_or("qpdf failed"), "\"/SinglePage\"");

  EXPECT_EQ(k.GetOpenActionDestination(), 0);
  // The zoom has the same limits as an outline's, and page 6 does not exist in a file of five.
  // None of the three refusals may write an action, so the catalog entry reads "null".
  EXPECT_EQ(k.SetOpenActionDestination(2, 1601), 0);
  EXPECT_EQ(k.SetOpenActionDestination(2, -3), 0);
  EXPECT_EQ(k.SetOpenActionDestination(6, 0), 0);
  EXPECT_EQ(QpdfCatalogEntry(Saved(k), "/OpenAction").value_or("qpdf failed"), "null");
  EXPECT_EQ(k.SetOpenActionDestination(2, 150), 1);
  // Setting the open action also leaves its page selected.
  EXPECT_EQ(k.SelectedPage(), 2);
  const TKavrelHandle open = k.GetOpenActionDestination();
  EXPECT_EQ(k.GetDestPage(open), 2);
  EXPECT_EQ(k.GetDestType(open), 1);
  EXPECT_NEAR(k.GetDestValue(open, 5), 150, 1e-9);
  // The destination starts at the top of the page, y 700, with 150 percent written as 1.5, and is
  // wrapped in a GoTo action.
  EXPECT_EQ(QpdfCatalogEntry(Saved(k), "/OpenAction").value_or("qpdf failed"),
            "{\"/D\":[\"4 0 R\",\"/XYZ\",0,700,1.5],\"/S\":\"/GoTo\",\"/Type\":\"/Action\"}");
}
