// The direct-access document's page extraction and merging operations: range texts read into the page
// list, the rebuilt page tree with inherited values carried into the pages, the objects listed as used
// (dropped pages listed but nothing below them, cycles, references beyond the file, damaged counts), and
// the form fields, kids and parent grafted from another file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// n pages "Page k" (object 100 + k, content 200 + k) in a flat tree: catalog 1 (with the extra entries),
// root 2 (media box 300 x 400, font resources), font 3, and more objects.
std::string FlatPages(int n, const std::string& catalogExtra = "",
                      const std::vector<std::pair<int, std::string>>& more = {}) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
  std::string kids;
  for (int k = 1; k <= n; ++k) kids += std::to_string(100 + k) + " 0 R ";
  b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
               " /MediaBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >> >>");
  b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int k = 1; k <= n; ++k) {
    b.Add(100 + k, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(200 + k) + " 0 R >>");
    b.AddStream(200 + k, "", "BT /F1 18 Tf 20 60 Td (Page " + std::to_string(k) + ") Tj ET");
  }
  for (const auto& [number, body] : more) b.Add(number, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// The object numbers of the root's kids and its Count.
std::vector<int32_t> RootKids(TSmartPDFDocument& d, int32_t* count = nullptr) {
  std::vector<int32_t> out;
  TPDFStructure s;
  auto* root = PDFCast<TPDFDictionary>(d.GetObject(d.PagesRef->RefObjectNumber, &s));
  if (!root) return out;
  if (count) *count = root->GetInteger("Count", false, -1);
  auto* kids = PDFCast<TPDFArray>(root->GetValue("Kids", false));
  for (int32_t i = 0; kids && i < kids->Count(); ++i) {
    auto* r = PDFCast<TPDFIndRef>(kids->GetItem(i));
    out.push_back(r ? r->RefObjectNumber : 0);
  }
  return out;
}

std::set<int32_t> UsedSet(TSmartPDFDocument& d) {
  std::set<int32_t> out;
  for (int32_t i = 1; i <= d.UsedObjectCount(); ++i) out.insert(d.GetUsedObject(i));
  return out;
}

int32_t ParentOf(TSmartPDFDocument& d, int32_t page) {
  TPDFStructure s;
  auto* p = PDFCast<TPDFDictionary>(d.GetObject(page, &s));
  auto* parent = p ? PDFCast<TPDFIndRef>(p->GetValue("Parent", false)) : nullptr;
  return parent ? parent->RefObjectNumber : 0;
}

TEST(SmartPDFExtract, RangeTextsGiveThePageList) {
  const struct {
    int pages;
    const char* ranges;
    std::vector<int32_t> kept;  // page numbers, in the order of the new kids
  } cases[] = {
      {3, "2", {2}},
      {3, "3-1", {3}},                  // the end before the last number adds nothing
      {3, "-2", {1, 2}},                // a range without a start begins at page 1
      {3, "1a2", {}},                   // the letter goes first: page 12, which a three-page file lacks
      {12, "1a2", {12}},                //
      {3, "3,3", {3, 3}},               // numbers are not deduplicated: a copy of page 3 follows it
      {3, "3,1", {1, 3}},               // but sorted when the tree is rebuilt
      {3, "2-4,4", {2, 3}},             // ends and numbers beyond the count are cut or dropped
      {3, "1--3", {1, 2, 3}},           // a "-" without a number adds nothing
      {3, "-9", {1, 2, 3}},             //
      {3, "2-", {2}},                   //
      {3, ",,2,,", {2}},                //
      {3, "0", {}},                     //
      {3, "", {}},                      //
      {3, "-", {}},                     //
      {3, "99999999999999999999", {}},  // a number past every integer type
      {3, "1,x3", {1, 3}},
  };
  for (const auto& c : cases) {
    TOpened o(FlatPages(c.pages));
    TSmartPDFDocument& d = *o.Document;
    const int32_t last = d.GetLastObjectNumber();
    EXPECT_TRUE(d.ExtractPages(c.ranges)) << c.ranges;
    // A page kept again is a new object (a copy drawing the same content), never the page listed twice.
    std::vector<int32_t> expected;
    std::set<int32_t> listed;
    int32_t copies = 0;
    for (int32_t p : c.kept) expected.push_back(listed.insert(p).second ? 100 + p : last + ++copies);
    int32_t count = -1;
    EXPECT_EQ(RootKids(d, &count), expected) << c.pages << " pages, \"" << c.ranges << "\"";
    EXPECT_EQ(count, static_cast<int32_t>(expected.size())) << c.ranges;
    for (int32_t copy = last + 1; copy <= last + copies; ++copy) {
      TPDFStructure s;
      auto* page = PDFCast<TPDFDictionary>(d.GetObject(copy, &s));
      ASSERT_NE(page, nullptr) << c.ranges;
      EXPECT_EQ(FlatEntry(page, "Contents"), FlatEntry(PDFCast<TPDFDictionary>(d.GetObject(103, &s)), "Contents"));
      EXPECT_EQ(ParentOf(d, copy), 2) << c.ranges;
      EXPECT_EQ(UsedSet(d).count(copy), 1u) << c.ranges;
    }
    const std::set<int32_t> used = UsedSet(d);
    for (int k = 1; k <= c.pages; ++k) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), k) != c.kept.end();
      EXPECT_EQ(used.count(100 + k), kept ? 1u : 0u) << c.ranges << " page " << k;
      EXPECT_EQ(used.count(200 + k), kept ? 1u : 0u) << c.ranges << " content " << k;
      if (kept) {
        EXPECT_EQ(ParentOf(d, 100 + k), 2) << c.ranges << " page " << k;
      }
    }
  }
}

TEST(SmartPDFExtract, UsedObjectsOfOnePage) {
  TOpened o(FlatPages(3));
  TSmartPDFDocument& d = *o.Document;
  std::vector<int32_t> progress;
  d.OnProgress = [&](int32_t p) { progress.push_back(p); };
  d.ExtractPages("2");
  // The catalog, the root, page 2 and what they refer to: the font of the root and page 2's content.
  EXPECT_EQ(UsedSet(d), (std::set<int32_t>{1, 2, 3, 102, 202}));
  EXPECT_EQ(d.UsedObjectCount(), 5);
  EXPECT_EQ(d.GetUsedObject(0), 0);
  EXPECT_EQ(d.GetUsedObject(6), 0);
  EXPECT_EQ(d.GetUsedObject(1), 1);  // collection starts at the catalog
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  for (int32_t p : {33, 66, 88}) EXPECT_NE(std::find(progress.begin(), progress.end(), p), progress.end()) << p;
  // The saved update reads as one page, page 2.
  const std::string saved = WithUpdate(d, FlatPages(3));
  EXPECT_EQ(PageOrderOf(saved), (std::vector<int32_t>{102}));
}

TEST(SmartPDFExtract, DroppedPagesListedButNothingBelowThem) {
  // An outline item and an annotation of page 2 name the dropped pages 1 and 3.
  const std::string text = FlatPages(3, "/Outlines 5 0 R",
                                     {{5, "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>"},
                                      {6, "<< /Title (One) /Parent 5 0 R /Dest [101 0 R /Fit] >>"},
                                      {7, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [103 0 R /Fit] >>"}});
  TOpened o(text);
  TSmartPDFDocument& d = *o.Document;
  d.ExtractPages("2");
  const std::set<int32_t> used = UsedSet(d);
  EXPECT_EQ(used, (std::set<int32_t>{1, 2, 3, 5, 6, 101, 102, 202}));
  // Page 1 is listed, its content is not; page 3 (named only by an annotation no page holds) is not.
  EXPECT_EQ(used.count(201), 0u);
  EXPECT_EQ(used.count(103), 0u);
}

TEST(SmartPDFExtract, CyclesAndDamagedTreesEnd) {
  // References that come back (7 <-> 8, 8 to itself), a node that lists the root and itself, a count
  // that claims every integer, and a reference beyond the file's objects.
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Extra 7 0 R /Far 99999 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [101 0 R 9 0 R] /Count 2147483647 >>");
  b.Add(7, "<< /Next 8 0 R >>");
  b.Add(8, "<< /Next 7 0 R /Self 8 0 R /List [7 0 R 8 0 R [8 0 R]] >>");
  b.Add(9, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 9 0 R 102 0 R] /Count 1 >>");
  b.Add(101, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.Add(102, "<< /Type /Page /Parent 9 0 R /MediaBox [0 0 20 20] >>");
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFDocument& d = *o.Document;
  EXPECT_TRUE(d.ExtractPages("1-2147483647"));
  int32_t count = -1;
  EXPECT_EQ(RootKids(d, &count), (std::vector<int32_t>{101, 102}));
  EXPECT_EQ(count, 2);  // the pages found, not the claim
  const std::set<int32_t> used = UsedSet(d);
  EXPECT_EQ(static_cast<size_t>(d.UsedObjectCount()), used.size());  // each number once
  EXPECT_EQ(used, (std::set<int32_t>{1, 2, 7, 8, 101, 102}));
  EXPECT_EQ(used.count(99999), 0u);
  // Pages within the claim that the tree does not hold: no page is found, and the answer says so.
  TOpened again(b.Text());
  EXPECT_FALSE(again.Document->ExtractPages("50-60"));
  EXPECT_EQ(RootKids(*again.Document), std::vector<int32_t>{});
}

TEST(SmartPDFExtract, PagesKeepWhatTheyInherited) {
  // Six pages: 1 to 3 under node 4 (200 x 250, rotation 90), 4 to 6 under the root (400 x 300), page 6
  // with its own boxes; the root's font resources.
  const std::string six = SixPages();
  TOpened o(six);
  o.Document->ExtractPages("2,5,6");
  const std::string saved = WithUpdate(*o.Document, six);
  TOpened reopened(saved);
  TSmartPDFDocument& d = *reopened.Document;
  ASSERT_EQ(d.GetPageCount(), 3);
  const struct {
    int32_t page, number;
    double width, height;
    int32_t rotation;
  } cases[] = {{1, 12, 200, 250, 90}, {2, 15, 400, 300, 0}, {3, 16, 100, 150, 0}};
  for (const auto& c : cases) {
    TPDFIndRef* p = d.FindPage(c.page);
    ASSERT_NE(p, nullptr) << c.page;
    EXPECT_EQ(p->RefObjectNumber, c.number);
    EXPECT_EQ(d.GetPageWidth(p), c.width) << c.page;
    EXPECT_EQ(d.GetPageHeight(p), c.height) << c.page;
    EXPECT_EQ(d.GetPageRotation(p), c.rotation) << c.page;
    TPDFDictionary* page = d.GetPageDictionary(p);
    EXPECT_EQ(FlatEntry(page, "Resources"), "<< /Font << /F1 3 0 R >> >>") << c.page;
    EXPECT_EQ(ParentOf(d, c.number), 2);
  }
  // Node 4 is no longer reached; page 6 keeps its own crop box.
  EXPECT_EQ(UsedSet(*o.Document).count(4), 0u);
  EXPECT_EQ(FlatEntry(d.GetPageDictionary(d.FindPage(3)), "CropBox"), "[ 0 0 100 150 ]");
}

TEST(SmartPDFExtract, SharedInheritedValuesStayShared) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [4 0 R] /Count 2 >>");
  b.Add(4, "<< /Type /Pages /Parent 2 0 R /Kids [101 0 R 102 0 R] /Count 2 /Resources 40 0 R /MediaBox 41 0 R >>");
  b.Add(40, "<< /Font << /F1 3 0 R >> >>");
  b.Add(41, "[0 0 50 60]");
  b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.Add(101, "<< /Type /Page /Parent 4 0 R >>");
  b.Add(102, "<< /Type /Page /Parent 4 0 R /Resources << >> >>");
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFDocument& d = *o.Document;
  d.ExtractPages("1-2");
  TPDFStructure s;
  auto* p1 = PDFCast<TPDFDictionary>(d.GetObject(101, &s));
  auto* p2 = PDFCast<TPDFDictionary>(d.GetObject(102, &s));
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->GetValue("Resources", false)->WriteToString(), "40 0 R");
  EXPECT_EQ(p1->GetValue("MediaBox", false)->WriteToString(), "41 0 R");
  EXPECT_EQ(FlatEntry(p2, "Resources"), "<< >>");  // its own value stays
  const std::set<int32_t> used = UsedSet(d);
  EXPECT_EQ(used, (std::set<int32_t>{1, 2, 3, 40, 41, 101, 102}));
}

TEST(SmartPDFExtract, FormFieldsMerged) {
  TPDFStructure other;
  TPDFArray* fields = other.NewArrayOfObjects(
      {other.NewIndRef(3, 0), other.NewIndRef(4, 2), other.NewString("x", 0), other.NewIndRef(2147483640, 0)});
  TPDFArray* order = other.NewArrayOfObjects({other.NewIndRef(4, 2)});
  const struct {
    const char* name;
    std::string catalog;
    std::vector<std::pair<int, std::string>> objects;
    int32_t changedHolder;    // the object that holds the edited /Fields, 0 for none
    const char* fieldsAfter;  // the written /Fields of the form after the merge
    const char* orderAfter;
  } cases[] = {
      {"indirect form",
       "/AcroForm 5 0 R",
       {{5, "<< /Fields [6 0 R] /CO [6 0 R] >>"}},
       5,
       "[ 6 0 R 13 0 R 14 2 R ]",
       "[ 6 0 R 14 2 R ]"},
      {"indirect fields array",
       "/AcroForm 5 0 R",
       {{5, "<< /Fields 7 0 R >>"}, {7, "[6 0 R]"}},
       7,
       "[ 6 0 R 13 0 R 14 2 R ]",
       "[ 14 2 R ]"},
      {"form in the catalog", "/AcroForm << /Fields [6 0 R] >>", {}, 1, "[ 6 0 R 13 0 R 14 2 R ]", "[ 14 2 R ]"},
      {"form without fields", "/AcroForm 5 0 R", {{5, "<< /DA (x) >>"}}, 5, "[ 13 0 R 14 2 R ]", "[ 14 2 R ]"},
      {"no form", "", {}, 0, "", ""},
  };
  for (const auto& c : cases) {
    TOpened o(FlatPages(1, c.catalog, c.objects));
    TSmartPDFDocument& d = *o.Document;
    d.MergeFormFields(fields, order, 10);
    if (c.changedHolder == 0) {
      EXPECT_EQ(d.GetFormFields(), nullptr) << c.name;
      EXPECT_EQ(d.ChangedNumbers.Count(), 0) << c.name;
      continue;
    }
    EXPECT_GE(d.ChangedNumbers.IndexOfValue(c.changedHolder), 0) << c.name;
    TPDFArray* own = d.GetFormFields();
    ASSERT_NE(own, nullptr) << c.name;
    EXPECT_EQ(FlatText(own->WriteToString()), c.fieldsAfter) << c.name;
    TPDFArray* co = d.GetCalculationOrder();
    ASSERT_NE(co, nullptr) << c.name;
    EXPECT_EQ(FlatText(co->WriteToString()), c.orderAfter) << c.name;
    // Merging an array into itself doubles it once and ends.
    const int32_t before = own->Count();
    d.MergeFormFields(own, nullptr, 0);
    EXPECT_EQ(d.GetFormFields()->Count(), 2 * before) << c.name;
  }
}

TEST(SmartPDFExtract, GraftingAnotherTree) {
  TOpened o(SixPages());
  TSmartPDFDocument& d = *o.Document;
  d.AppendPageTree(50, 0, 3);
  d.SetPagesParent(7, 1);
  int32_t count = -1;
  EXPECT_EQ(RootKids(d, &count), (std::vector<int32_t>{4, 14, 15, 16, 50}));
  EXPECT_EQ(count, 9);
  TPDFStructure s;
  auto* root = PDFCast<TPDFDictionary>(d.GetObject(2, &s));
  EXPECT_EQ(root->GetValue("Parent", false)->WriteToString(), "7 1 R");
  EXPECT_GE(d.ChangedNumbers.IndexOfValue(2), 0);
  // A count beyond every integer stays at the largest.
  d.AppendPageTree(51, 0, 2147483647);
  RootKids(d, &count);
  EXPECT_EQ(count, 2147483647);
}

}  // namespace
