// The outline tree: items made, linked, closed, opened, moved and removed, judged by what qpdf reads of
// the saved file (titles, open states, kids, destination pages) and by the counts stored; the items'
// destinations and actions; page numbers of page references; damaged (cyclic) trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/OutlineListing.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Three pages of 600 x 800 points (objects 3, 4, 5) and no outlines; more objects and catalog entries as
// given.
std::string ThreePages(const std::string& catalog = "", const std::vector<std::pair<int, std::string>>& objects = {}) {
  // Objects 1 to 5 are taken by the catalog, the page tree and the pages, so the objects passed in
  // need numbers from 6 up. Page n is object n + 2, which is how the tests below read
  // destinations: page 2 shows up as 4 0 R.
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  // The media box stands on the page tree node and the three pages inherit it.
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 600 800] >>");
  for (int n = 3; n <= 5; ++n) b.Add(n, "<< /Type /Page /Parent 2 0 R >>");
  for (const auto& [n, body] : objects) b.Add(n, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// A null object gives "nil", so an entry that is absent or a destination that can't be found is
// compared as text like any other value instead of being dereferenced.
std::string Text(TPDFObject* o) {
  return o ? o->WriteToString() : "nil";
}

// Writes the item's dictionary and not the reference to it, so a change to its links or its count
// shows in the text.
std::string ItemText(TPDFDocument& d, TPDFIndRef* item) {
  return item ? Text(item->Resolve()) : "nil";
}

// Makes a new reference object on each call, even for an object that the tree already refers to.
// Its pointer therefore says nothing about identity; the object number does.
TPDFIndRef* Ref(TPDFDocument& d, int number) {
  return d.Structure().NewIndRef(number, 0);
}

// One step of an operation sequence on named items: n new item with a destination (under other, or at
// the top level when other is empty), s new item without one, c close, o open, r remove, a move after
// other, b move before other.
struct TStep {
  char Op;
  // Serves both as the key under which later steps find the item and as the title written into the
  // document.
  std::string Name;
  // The item the step relates to: the parent for n and s, the neighbour for a and b. It isn't used
  // by c, o and r.
  std::string Other = "";
  // Counted from 1 and read by n alone. A number past the last page is allowed: page 9 of three
  // gives an item that qpdf lists with page=null.
  int Page = 1;
};

struct TSequence {
  // The expected listing: a line for the root, then a line per item in document order, with ". "
  // once for each level below the top. An item without a /Count has count=none, which differs from
  // count=0, the state of a parent that has lost its only child.
  const char* Name;
  std::vector<TStep> Steps;
  const char* Listing;
};

// The assertions in here return from this function only, so a caller has to check HasFatalFailure
// before it goes on with the document.
void Apply(TPDFDocument& d, const std::vector<TStep>& steps, std::map<std::string, TPDFIndRef*>& items) {
  for (const TStep& s : steps) {
    // A name that no earlier step made throws here, so a mistyped sequence can't pass a null item
    // on unnoticed.
    TPDFIndRef* other = s.Other.empty() ? nullptr : items.at(s.Other);
    switch (s.Op) {
      case 'n':
        // 700 is the top coordinate of the destination. The listing shows only its page.
        items[s.Name] = d.NewOutline(other, s.Name, s.Page, 700);
        ASSERT_NE(items[s.Name], nullptr) << s.Name;
        break;
      case 's':
        items[s.Name] = d.NewStaticOutline(other, s.Name);
        ASSERT_NE(items[s.Name], nullptr) << s.Name;
        break;
      case 'c':
        // Closing hides the item's children from the counts above it but leaves the states of the
        // items below alone. With A, A1 and A11 nested and open the root has 3; closing A1 makes
        // it 2 and closing A makes it 1. Opening A again gives 2, since A1 is still closed with
        // -1.
        d.CloseOutline(items.at(s.Name));
        break;
      case 'o':
        d.OpenOutline(items.at(s.Name));
        break;
      case 'r':
        // The removed item stays in the map, because a later step may move it back into the tree,
        // as RemovedItemMovedBack does.
        ASSERT_TRUE(d.RemoveOutline(items.at(s.Name))) << s.Name;
        break;
      case 'a':
      case 'b':
        // A move carries over what the item shows, not the size of its subtree. An open A with one
        // child adds 2 to a closed B, from -1 to -3, and the root drops from 3 to 1. A closed A
        // with two children adds only 1 to its new parent.
        ASSERT_TRUE(d.MoveOutline(items.at(s.Name), other, s.Op == 'b')) << s.Name << " " << s.Other;
        break;
      default:
        FAIL() << "unknown step " << s.Op;
    }
  }
}

// EXPECT is used because a fatal assertion can't return from a function with a result. After a
// failed save the caller goes on with whatever text was produced.
std::string Saved(TPDFDocument& d) {
  std::string text;
  EXPECT_TRUE(d.SaveToString(text));
  return text;
}

// Counts are those of ISO 32000: an open item counts the items it shows (its children and what open
// children show), a closed one the negative of what it would show; what a closed item hides is not in
// the counts above it.
const TSequence kSequences[] = {
    {"ThreeTopLevel",
     {{'n', "A", "", 1}, {'n', "B", "", 2}, {'n', "C", "", 3}},
     "root count=3\n"
     "A open=true page=1 count=none\n"
     "B open=true page=2 count=none\n"
     "C open=true page=3 count=none\n"},
    {"ChildUnderTheSecond",
     {{'n', "A", "", 1}, {'n', "B", "", 2}, {'n', "C", "", 3}, {'n', "B1", "B", 3}},
     "root count=4\n"
     "A open=true page=1 count=none\n"
     "B open=true page=2 count=1\n"
     ". B1 open=true page=3 count=none\n"
     "C open=true page=3 count=none\n"},
    {"ChildUnderAClosedItemIsHiddenFromAbove",
     {{'n', "A", "", 1}, {'n', "A1", "A", 2}, {'n', "A2", "A", 3}, {'c', "A", ""}, {'n', "A3", "A", 1}},
     "root count=1\n"
     "A open=false page=1 count=-3\n"
     ". A1 open=true page=2 count=none\n"
     ". A2 open=true page=3 count=none\n"
     ". A3 open=true page=1 count=none\n"},
    {"CloseAndOpenAgain",
     {{'n', "A", "", 1}, {'n', "A1", "A", 2}, {'n', "A2", "A", 3}, {'c', "A", ""}, {'o', "A", ""}},
     "root count=3\n"
     "A open=true page=1 count=2\n"
     ". A1 open=true page=2 count=none\n"
     ". A2 open=true page=3 count=none\n"},
    {"NestedCloseThenOuterCloseAndOpen",
     {{'n', "A", "", 1}, {'n', "A1", "A", 2}, {'n', "A11", "A1", 3}, {'c', "A1", ""}, {'c', "A", ""}, {'o', "A", ""}},
     "root count=2\n"
     "A open=true page=1 count=1\n"
     ". A1 open=false page=2 count=-1\n"
     ". . A11 open=true page=3 count=none\n"},
    {"RemoveAnOpenItemWithChildren",
     {{'n', "A", "", 1}, {'n', "B", "", 2}, {'n', "B1", "B", 3}, {'n', "B2", "B", 3}, {'n', "C", "", 3}, {'r', "B"}},
     "root count=2\n"
     "A open=true page=1 count=none\n"
     "C open=true page=3 count=none\n"},
    {"RemoveTheOnlyChild",
     {{'n', "A", "", 1}, {'n', "A1", "A", 2}, {'r', "A1"}},
     "root count=1\n"
     "A open=true page=1 count=0\n"},
    {"RemoveFirstAndLast",
     {{'n', "A", "", 1}, {'n', "B", "", 2}, {'n', "C", "", 3}, {'r', "A"}, {'r', "C"}},
     "root count=1\n"
     "B open=true page=2 count=none\n"},
    {"MoveAfterTheLast",
     {{'n', "A", "", 1}, {'n', "B", "", 2}, {'n', "C", "", 3}, {'a', "A", "C"}},
     "root count=3\n"
     "B open=true page=2 count=none\n"
     "C open=true page=3 count=none\n"
     "A open=true page=1 count=none\n"},
    {"MoveBeforeTheFirst",
     {{'n', "A", "", 1}, {'n', "B", "", 2}, {'n', "C", "", 3}, {'b', "C", "A"}},
     "root count=3\n"
     "C open=true page=3 count=none\n"
     "A open=true page=1 count=none\n"
     "B open=true page=2 count=none\n"},
    {"MoveDownALevel",
     {{'n', "A", "", 1}, {'n', "B", "", 2}, {'n', "B1", "B", 3}, {'a', "A", "B1"}},
     "root count=3\n"
     "B open=true page=2 count=2\n"
     ". B1 open=true page=3 count=none\n"
     ". A open=true page=1 count=none\n"},
    {"MoveAClosedItemWithItsChildren",
     {{'n', "A", "", 1},
      {'n', "A1", "A", 2},
      {'n', "A2", "A", 3},
      {'c', "A", ""},
      {'n', "B", "", 2},
      {'n', "B1", "B", 3},
      {'b', "A", "B1"}},
     "root count=3\n"
     "B open=true page=2 count=2\n"
     ". A open=false page=1 count=-2\n"
     ". . A1 open=true page=2 count=none\n"
     ". . A2 open=true page=3 count=none\n"
     ". B1 open=true page=3 count=none\n"},
    {"MoveAnOpenItemUnderAClosedOne",
     {{'n', "A", "", 1}, {'n', "A1", "A", 2}, {'n', "B", "", 2}, {'n', "B1", "B", 3}, {'c', "B", ""}, {'a', "A", "B1"}},
     "root count=1\n"
     "B open=false page=2 count=-3\n"
     ". B1 open=true page=3 count=none\n"
     ". A open=true page=1 count=1\n"
     ". . A1 open=true page=2 count=none\n"},
    {"MoveUpToTheTop",
     {{'n', "A", "", 1}, {'n', "A1", "A", 2}, {'n', "A11", "A1", 3}, {'a', "A11", "A"}},
     "root count=3\n"
     "A open=true page=1 count=1\n"
     ". A1 open=true page=2 count=0\n"
     "A11 open=true page=3 count=none\n"},
    {"RemovedItemMovedBack",
     {{'n', "A", "", 1}, {'n', "B", "", 2}, {'r', "A"}, {'a', "A", "B"}},
     "root count=2\n"
     "B open=true page=2 count=none\n"
     "A open=true page=1 count=none\n"},
    {"StaticItemAndAPageThatIsMissing",
     {{'s', "S", ""}, {'n', "X", "", 9}, {'s', "S1", "S"}},
     "root count=3\n"
     "S open=true page=null count=1\n"
     ". S1 open=true page=null count=none\n"
     "X open=true page=null count=none\n"},
};

}  // namespace

TEST(PDFDocumentOutlines, SequencesOfOperationsAsQpdfReadsTheSavedFile) {
  if (!OutlineToolsAvailable()) GTEST_SKIP() << "qpdf or jq missing";
  for (const TSequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.Name);
    // A new document for each sequence, so that object numbers and counts don't carry over from
    // the one before.
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ThreePages()));
    std::map<std::string, TPDFIndRef*> items;
    Apply(d, sequence.Steps, items);
    // A failed step leaves the tree half built, and comparing its listing would only add
    // misleading failures.
    if (HasFatalFailure()) return;
    const std::string saved = Saved(d);
    // A listing that couldn't be made becomes a text that equals none of the expected ones, so it
    // fails the comparison instead of ending the test on an empty optional.
    EXPECT_EQ(QpdfOutlineListing(saved).value_or("qpdf failed"), sequence.Listing);
    // The same tree read back by the engine: the count of the items in the tree.
    TPDFDocument again;
    ASSERT_TRUE(again.LoadFromString(saved));
    const std::string listing = sequence.Listing;
    // One line per item plus the root's line, hence the - 1. Items hidden under a closed one count
    // too: ChildUnderAClosedItemIsHiddenFromAbove has five lines and so 4 items, though its root
    // count is 1.
    EXPECT_EQ(again.OutlineCount(), std::count(listing.begin(), listing.end(), '\n') - 1);
  }
}

TEST(PDFDocumentOutlines, OutlinesOfALoadedFileAreKeptAndExtended) {
  if (!OutlineToolsAvailable()) GTEST_SKIP() << "qpdf or jq missing";
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(
      ThreePages("/Outlines 10 0 R", {{10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 3 >>"},
                                      {11,
                                       "<< /Title (One) /Parent 10 0 R /Next 12 0 R /First 13 0 R /Last 13 0 R "
                                       "/Count 1 /Dest [4 0 R /Fit] >>"},
                                      {12, "<< /Title (Two) /Parent 10 0 R /Prev 11 0 R /Dest [5 0 R /Fit] >>"},
                                      {13, "<< /Title (One.One) /Parent 11 0 R /Dest [3 0 R /Fit] >>"}})));
  // One, One.One and Two: the nested item is counted along with the top level.
  EXPECT_EQ(d.OutlineCount(), 3);
  TPDFIndRef* one = d.GetFirstOutline();
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(d.GetOutlineTitle(one), "One");
  EXPECT_EQ(d.GetOutlineTitle(d.GetFirstChildOutline(one)), "One.One");
  EXPECT_EQ(d.GetOutlineTitle(d.GetNextOutline(one)), "Two");
  EXPECT_EQ(d.GetOutlineTitle(d.GetPrevOutline(d.GetNextOutline(one))), "One");
  EXPECT_EQ(d.GetPrevOutline(one), nullptr);
  // The new item under Two takes the root from 3 to 4 and gives Two, which had no count, a count
  // of 1. Closing One then turns its 1 into -1 and takes the root back to 3.
  d.NewOutline(d.GetNextOutline(one), "Two.One", 1, 700);
  d.CloseOutline(one);
  EXPECT_EQ(QpdfOutlineListing(Saved(d)).value_or("qpdf failed"),
            "root count=3\n"
            "One open=false page=2 count=-1\n"
            ". One.One open=true page=1 count=none\n"
            "Two open=true page=3 count=1\n"
            ". Two.One open=true page=1 count=none\n");
}

TEST(PDFDocumentOutlines, DocumentWithoutOutlinesGetsAnIndirectEmptyRoot) {
  TPDFDocument d;
  // The outline root is a direct dictionary inside the catalog here. Items name their parent by
  // reference, so a root that is to hold items has to be an object of its own.
  ASSERT_TRUE(d.LoadFromString(ThreePages("/Outlines << /Count 0 >>")));
  EXPECT_EQ(d.OutlineCount(), 0);
  // With false the stored entry itself is returned instead of what it refers to; otherwise the
  // cast would see the dictionary and not the reference.
  EXPECT_NE(PDFCast<TPDFIndRef>(d.GetCatalog()->GetValue("Outlines", false)), nullptr);
  EXPECT_EQ(d.GetFirstOutline(), nullptr);
  EXPECT_EQ(d.GetOutlineReference(1), nullptr);
}

TEST(PDFDocumentOutlines, ItemsAreNumberedInDocumentOrder) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ThreePages()));
  // Made in the order A, B, C, C1 but numbered by position in the tree: an item comes first, then
  // what is below it, then its next sibling. That gives A, C, C1, B, with C at 2 although it was
  // made after B.
  TPDFIndRef* a = d.NewOutline(nullptr, "A", 1, 0);
  TPDFIndRef* b = d.NewOutline(nullptr, "B", 1, 0);
  TPDFIndRef* c = d.NewOutline(a, "C", 1, 0);
  TPDFIndRef* c1 = d.NewOutline(c, "C1", 1, 0);
  // Numbers start at 1. Zero, negative numbers and the one past the last item give null.
  const struct {
    int N;
    TPDFIndRef* Item;
  } cases[] = {{0, nullptr}, {-1, nullptr}, {1, a}, {2, c}, {3, c1}, {4, b}, {5, nullptr}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.N);
    TPDFIndRef* found = d.GetOutlineReference(k.N);
    // The written text, such as "n 0 R", is compared because the tree may hand out a different
    // reference object for the same item.
    EXPECT_EQ(found ? found->WriteToString() : "nil", k.Item ? k.Item->WriteToString() : "nil");
  }
}

TEST(PDFDocumentOutlines, StyleColourTitleAndDestinations) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ThreePages()));
  TPDFIndRef* a = d.NewOutline(nullptr, "A", 2, 700);
  // This pointer is kept for the whole test, so the setters have to change the dictionary in
  // place; one that put a new dictionary in its place would leave these checks reading the old
  // one.
  auto* item = PDFCast<TPDFDictionary>(a->Resolve());
  // A zoom of 0 in an /XYZ destination means that the viewer keeps its current zoom.
  EXPECT_EQ(Text(item->GetValue("Dest")), "[ 4 0 R /XYZ 0 700 0 ]");

  // Italic adds 1 and bold adds 2, so both give 3. The last row checks that clearing both writes 0
  // over the earlier flags.
  const struct {
    bool Italic, Bold;
    const char* F;
  } styles[] = {{true, true, "3"}, {false, true, "2"}, {true, false, "1"}, {false, false, "0"}};
  for (const auto& s : styles) {
    d.SetOutlineStyle(a, s.Italic, s.Bold);
    EXPECT_EQ(Text(item->GetValue("F")), s.F);
  }
  d.SetOutlineColor(a, 1, 0.5, 0);
  EXPECT_EQ(Text(item->GetValue("C")), "[ 1 0.5 0 ]");
  // A byte above 127 has to come back as the same single byte, whatever form the title is stored
  // in.
  d.SetOutlineTitle(a, "Caf\xE9");
  EXPECT_EQ(d.GetOutlineTitle(a), "Caf\xE9");

  // The zoom is a percentage, so 150 is written as 1.5, while 0 stays 0. The value -1 selects /Fit
  // and -2 selects /FitH with the top coordinate; 1601 leaves the page alone in the array. Page 7
  // doesn't exist and so has no reference; its zero-based index 6 is written instead.
  const struct {
    int Page, Zoom;
    const char* Dest;
  } destinations[] = {
      {3, 150, "[ 5 0 R /XYZ 0 700 1.5 ]"}, {3, 0, "[ 5 0 R /XYZ 0 700 0 ]"}, {1, -1, "[ 3 0 R /Fit ]"},
      {1, -2, "[ 3 0 R /FitH 700 ]"},       {2, 1601, "[ 4 0 R ]"},           {7, -1, "[ 6 /Fit ]"},
  };
  for (const auto& k : destinations) {
    SCOPED_TRACE(k.Dest);
    // The link gives the item an /A entry in each round, so the check at the end of the loop
    // proves that setting a destination takes the action away. An item has either a destination or
    // an action.
    d.SetOutlineWebLink(a, "http://example.com/");
    d.SetOutlineDestination(a, k.Page, 700, k.Zoom);
    EXPECT_EQ(Text(item->GetValue("Dest")), k.Dest);
    EXPECT_EQ(item->GetValue("A"), nullptr);
  }
}

TEST(PDFDocumentOutlines, ActionsWrittenAndReadBack) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ThreePages()));
  TPDFIndRef* a = d.NewOutline(nullptr, "A", 1, 700);
  auto* item = PDFCast<TPDFDictionary>(a->Resolve());

  d.SetOutlineWebLink(a, "http://example.com/a b?x=(1)");
  // The other direction of the same rule: setting an action drops the destination that NewOutline
  // wrote.
  EXPECT_EQ(item->GetValue("Dest"), nullptr);
  // The blank and the parentheses must come back unchanged, although parentheses delimit strings
  // in PDF syntax.
  EXPECT_EQ(d.GetOutlineWebLink(a), "http://example.com/a b?x=(1)");
  // A link action yields an empty text when asked for a file, not its address.
  EXPECT_EQ(d.GetOutlineOpenFile(a), "");

  // Backslashes become slashes and a drive such as C: becomes a leading /C. In a path that has
  // backslashes, a slash already there is escaped, so a\b/c is stored as a/b\/c. The last path has
  // no backslash and is kept as it is.
  const struct {
    const char* Path;
    const char* Stored;
  } paths[] = {{"C:\\dir\\file.pdf", "/C/dir/file.pdf"}, {"a\\b/c", "a/b\\/c"}, {"dir/file.pdf", "dir/file.pdf"}};
  for (const auto& p : paths) {
    d.SetOutlineOpenFile(a, p.Path);
    EXPECT_EQ(d.GetOutlineOpenFile(a), p.Stored) << p.Path;
    EXPECT_EQ(PDFCast<TPDFDictionary>(item->GetValue("A"))->GetName("S", true, ""), "Launch");
  }

  // A script replaces whatever action the item had by a JavaScript action.
  for (uint8_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    // The mode decides how the script is stored: 0 as a string, 2 as a compressed stream.
    d.JavaScriptMode = mode;
    // Puts a link action in place first, so that the missing /URI below shows that nothing of it
    // survives in the script's action.
    d.SetOutlineWebLink(a, "http://example.com/");
    d.SetOutlineJavaScript(a, "app.alert(1);");
    auto* action = PDFCast<TPDFDictionary>(item->GetValue("A"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->GetName("S", true, ""), "JavaScript");
    EXPECT_EQ(action->GetValue("URI"), nullptr);
    TPDFObject* js = action->GetValue("JS");
    if (mode == 0) {
      ASSERT_NE(PDFCast<TPDFString>(js), nullptr);
      EXPECT_EQ(PDFCast<TPDFString>(js)->Value, "app.alert(1);");
    } else {
      ASSERT_NE(PDFCast<TPDFStream>(js), nullptr);
      EXPECT_EQ(PDFCast<TPDFStream>(js)->Dictionary()->GetName("Filter", true, ""), "FlateDecode");
      EXPECT_EQ(PDFCast<TPDFStream>(js)->GetDecodedData(), "app.alert(1);");
    }
    // A second script goes into the same action.
    d.SetOutlineJavaScript(a, "app.alert(2);");
    // The pointers are compared on purpose: the second call must reuse the action dictionary and
    // not put a new one in its place.
    EXPECT_EQ(PDFCast<TPDFDictionary>(item->GetValue("A")), action);
  }
}

TEST(PDFDocumentOutlines, ActionChainsAndFileSpecificationsAreFollowed) {
  // The items here are loose objects that belong to no outline tree; the getters need only the
  // item's own dictionary and what it refers to.
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(
      ThreePages("", {{11, "<< /Title (a) /A 20 0 R >>"},
                      {20, "<< /S /GoTo /D [3 0 R /Fit] /Next [21 0 R 22 0 R] >>"},
                      {21, "<< /Type /Action /S /Launch /F << /Type /Filespec /DOS (c:\\\\x.pdf) >> /Next 20 0 R >>"},
                      {22, "<< /S /URI /URI (http://b/) /Next 22 0 R >>"},
                      {12, "<< /Title (cycle) /A 30 0 R >>"},
                      {30, "<< /S /GoTo /D [3 0 R /Fit] /Next 31 0 R >>"},
                      {31, "<< /S /GoTo /D [3 0 R /Fit] /Next 30 0 R >>"}})));
  // The file is found one step down the chain, 11 to 20 to 21, under the /DOS key of a file
  // specification dictionary. The backslashes are escaped twice, once for C++ and once for the PDF
  // string, so the value is c:\x.pdf.
  EXPECT_EQ(d.GetOutlineOpenFile(Ref(d, 11)), "c:\\x.pdf");
  // Action 21 leads back to 20, so the search must notice the loop and still go on to 22, the
  // second entry of the /Next array. Action 22 then names itself as its successor.
  EXPECT_EQ(d.GetOutlineWebLink(Ref(d, 11)), "http://b/");
  // 30 and 31 follow each other and neither holds a link or a file, so the search can end only by
  // noticing that it has been there before.
  EXPECT_EQ(d.GetOutlineWebLink(Ref(d, 12)), "");
  EXPECT_EQ(d.GetOutlineOpenFile(Ref(d, 12)), "");
}

TEST(PDFDocumentOutlines, DestinationsOfItemsGoThroughNamedDestinations) {
  TPDFDocument d;
  ASSERT_TRUE(
      d.LoadFromString(ThreePages("/Dests << /byname [4 0 R /Fit] /asdict << /D [5 0 R /FitH 10] >> >> "
                                  "/Names << /Dests << /Names [(bystring) [3 0 R /XYZ 1 2 3]] >> >>",
                                  {{11, "<< /Title (a) /Dest /byname >>"},
                                   {12, "<< /Title (b) /Dest (bystring) >>"},
                                   {13, "<< /Title (c) /A << /S /GoTo /D /asdict >> >>"},
                                   {14, "<< /Title (d) /Dest /unknown >>"},
                                   {15, "<< /Title (e) /A << /S /URI /URI (x) >> >>"},
                                   {16, "<< /Title (f) /Dest (byname) >>"},
                                   {17, "<< /Title (g) /Dest 18 0 R >>"},
                                   {18, "[5 0 R /Fit]"}})));
  // Names are looked up in the catalog's /Dests and strings in the /Names tree, and the two aren't
  // mixed: item 16 asks for the string (byname), which exists only as a name, and gets nothing. A
  // destination may also be wrapped in a dictionary under /D, as for 13, or be a reference to an
  // array, as for 17. Object 99 doesn't exist.
  const struct {
    int Item;
    const char* Dest;
  } cases[] = {{11, "[ 4 0 R /Fit ]"},
               {12, "[ 3 0 R /XYZ 1 2 3 ]"},
               {13, "[ 5 0 R /FitH 10 ]"},
               {14, "nil"},
               {15, "nil"},
               {16, "nil"},
               {17, "[ 5 0 R /Fit ]"},
               {99, "nil"}};
  for (const auto& k : cases) EXPECT_EQ(Text(d.GetOutlineDest(Ref(d, k.Item))), k.Dest) << k.Item;
}

TEST(PDFDocumentOutlines, PageNumbersOfPageReferences) {
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The five pages under the inner node 10 lie between pages 3 and 4, so an index has to add up
  // whole subtrees. Page 13 has object 3 before it and then 11 and 12 in its own node, which gives
  // 3; page 4 comes after 1 + 5 pages and gives 6.
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 10 0 R 4 0 R] /Count 7 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.Add(10, "<< /Type /Pages /Parent 2 0 R /Kids [11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] /Count 5 >>");
  for (int n = 11; n <= 15; ++n) b.Add(n, "<< /Type /Page /Parent 10 0 R /MediaBox [0 0 10 10] >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.Add(20, "<< /Type /Page /Parent 2 0 R >>");   // not among the kids
  b.Add(21, "<< /Type /Page /Parent 22 0 R >>");  // a parent chain that turns round
  b.Add(22, "<< /Type /Pages /Parent 23 0 R /Kids [21 0 R] /Count 1 >>");
  b.Add(23, "<< /Type /Pages /Parent 22 0 R /Kids [22 0 R] /Count 1 >>");
  b.Add(24, "(no page)");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  // The -1 rows are a page its parent doesn't list, a page under a ring of parents, a string, the
  // page tree root itself and a missing object.
  const struct {
    int Number;
    int Index;
  } cases[] = {{3, 0}, {11, 1}, {13, 3}, {15, 5}, {4, 6}, {20, -1}, {21, -1}, {24, -1}, {2, -1}, {99, -1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Number);
    EXPECT_EQ(d.PageIndexOfReference(Ref(d, k.Number)), k.Index);
    // This getter returns 0 for a reference that is no page, which is also the first page's index.
    // Callers that must tell the two apart need PageIndexOfReference.
    EXPECT_EQ(d.GetPageNumber(Ref(d, k.Number)), std::max(k.Index, 0));
  }
}

TEST(PDFDocumentOutlines, MoveOutlineRefusesTargetsThatWouldLoseTheItem) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ThreePages("", {{40, "(not an item)"}})));
  TPDFIndRef* a = d.NewOutline(nullptr, "A", 1, 0);
  TPDFIndRef* a1 = d.NewOutline(a, "A1", 1, 0);
  TPDFIndRef* a11 = d.NewOutline(a1, "A11", 1, 0);
  TPDFIndRef* b = d.NewOutline(nullptr, "B", 1, 0);
  TPDFIndRef* orphan = d.NewOutline(nullptr, "Orphan", 1, 0);
  // The reference outlives the removal and still leads to a dictionary, which makes it a target
  // that looks like an item but can't be reached from the root.
  ASSERT_TRUE(d.RemoveOutline(orphan));
  auto root = PDFCast<TPDFIndRef>(d.GetCatalog()->GetValue("Outlines", false));
  // Asks for six items although the tree has four, so that an item added by mistake would replace
  // a "nil" line. The root is included for its first and last links and its count.
  auto snapshot = [&] {
    std::string text;
    for (int n = 1; n <= 6; ++n) text += ItemText(d, d.GetOutlineReference(n)) + "\n";
    return text + Text(root->Resolve());
  };
  const std::string before = snapshot();
  // Moving A next to its own descendant would cut that whole branch off from the root. The second
  // reference to A shows that identity goes by object number, not by pointer.
  const struct {
    const char* Name;
    TPDFIndRef* Item;
    TPDFIndRef* Target;
  } refused[] = {
      {"own child", a, a1},
      {"own grandchild", a, a11},
      {"itself", a, a},
      {"itself by another reference", a, Ref(d, a->RefObjectNumber)},
      {"the root", a, root},
      {"an item outside the tree", a, orphan},
      {"no dictionary", a, Ref(d, 40)},
      {"a missing object", a, Ref(d, 999)},
      {"the root moved", root, b},
  };
  for (const auto& k : refused) {
    for (bool beforeTarget : {false, true}) {
      EXPECT_FALSE(d.MoveOutline(k.Item, k.Target, beforeTarget)) << k.Name;
      // A refusal has to come before the first link is changed; a move that unlinked the item and
      // then failed would show up here.
      EXPECT_EQ(snapshot(), before) << k.Name;
    }
  }
  EXPECT_EQ(d.OutlineCount(), 4);
  EXPECT_FALSE(d.RemoveOutline(root));
  EXPECT_FALSE(d.RemoveOutline(Ref(d, 40)));
  EXPECT_EQ(snapshot(), before);
}

TEST(PDFDocumentOutlines, RemovingAnItemWithoutAParentLeavesTheTreeAlone) {
  TPDFDocument d;
  // 20 names items of the tree as its neighbours but is none of theirs, and has no parent.
  ASSERT_TRUE(d.LoadFromString(
      ThreePages("/Outlines 10 0 R", {{10, "<< /First 11 0 R /Last 12 0 R /Count 2 >>"},
                                      {11, "<< /Title (One) /Parent 10 0 R /Next 12 0 R >>"},
                                      {12, "<< /Title (Two) /Parent 10 0 R /Prev 11 0 R >>"},
                                      {20, "<< /Title (Stray) /Prev 11 0 R /Next 12 0 R /Count 4 >>"}})));
  auto tree = [&] {
    return Text(d.ResolveObject(10, 0)) + Text(d.ResolveObject(11, 0)) + Text(d.ResolveObject(12, 0));
  };
  const std::string before = tree();
  // Removal reports success although there is nothing to unlink. The stray's /Prev, /Next and
  // /Count 4 must not be applied to a tree that doesn't contain it.
  EXPECT_TRUE(d.RemoveOutline(Ref(d, 20)));
  EXPECT_TRUE(d.RemoveOutline(Ref(d, 20)));
  EXPECT_EQ(tree(), before);
  // A removed item removed again changes nothing either.
  EXPECT_TRUE(d.RemoveOutline(Ref(d, 11)));
  const std::string afterRemoval = tree();
  EXPECT_TRUE(d.RemoveOutline(Ref(d, 11)));
  EXPECT_EQ(tree(), afterRemoval);
  EXPECT_EQ(d.OutlineCount(), 1);
  // One was the first item, so /First moves on to Two, which is now both ends of the list, and the
  // count goes from 2 to 1.
  EXPECT_EQ(FlatText(Text(d.ResolveObject(10, 0))), "<< /First 12 0 R /Last 12 0 R /Count 1 >>");
}

TEST(PDFDocumentOutlines, CyclicTreesEnd) {
  const struct {
    const char* Name;
    std::vector<std::pair<int, std::string>> Objects;
    // The number of different items that can be reached, each counted once however many links lead
    // to it. In the third tree 12 names the root as its next sibling, and the root isn't counted
    // as an item.
    int Count;
  } files[] = {
      {"siblings in a ring",
       {{10, "<< /First 11 0 R /Last 12 0 R /Count 2 >>"},
        {11, "<< /Title (a) /Parent 10 0 R /Next 12 0 R /Prev 12 0 R >>"},
        {12, "<< /Title (b) /Parent 10 0 R /Next 11 0 R /Prev 11 0 R >>"}},
       2},
      {"an item that is its own child",
       {{10, "<< /First 11 0 R /Last 11 0 R /Count 1 >>"},
        {11, "<< /Title (a) /Parent 11 0 R /First 11 0 R /Last 11 0 R /Next 11 0 R /Count 1 >>"}},
       1},
      {"parents in a ring",
       {{10, "<< /First 11 0 R /Last 11 0 R /Count 2 >>"},
        {11, "<< /Title (a) /Parent 12 0 R /First 12 0 R /Last 12 0 R /Count 1 >>"},
        {12, "<< /Title (b) /Parent 11 0 R /First 11 0 R /Next 10 0 R >>"}},
       2},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.Name);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ThreePages("/Outlines 10 0 R", f.Objects)));
    EXPECT_EQ(d.OutlineCount(), f.Count);
    for (int n = 1; n <= f.Count; ++n) EXPECT_NE(d.GetOutlineReference(n), nullptr);
    // Numbering must stop after the last different item instead of going round the ring again.
    EXPECT_EQ(d.GetOutlineReference(f.Count + 1), nullptr);
    // Every operation that climbs or walks the links ends.
    EXPECT_NE(d.NewOutline(Ref(d, 11), "new", 1, 0), nullptr);
    d.CloseOutline(Ref(d, 11));
    d.OpenOutline(Ref(d, 11));
    d.NewOutline(Ref(d, 11), "another", 1, 0);
    // The results of the moves and removals aren't checked, because in a damaged tree it isn't
    // laid down which of them are refused. The test asks only that they return and leave a
    // document that can still be counted and saved.
    d.MoveOutline(Ref(d, 11), Ref(d, 12), true);
    d.MoveOutline(Ref(d, 12), Ref(d, 11), false);
    d.RemoveOutline(Ref(d, 12));
    d.RemoveOutline(Ref(d, 11));
    EXPECT_GE(d.OutlineCount(), 0);
    std::string saved;
    EXPECT_TRUE(d.SaveToString(saved));
  }
}

TEST(PDFDocumentOutlines, LongSiblingChainsAreWalkedWithoutRecursion) {
  // Enough siblings that a walk using one call per item would go 50000 calls deep.
  constexpr int kItems = 50000;
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.Add(10, "<< /First 11 0 R /Last " + std::to_string(10 + kItems) + " 0 R /Count " + std::to_string(kItems) + " >>");
  // Item i is object 10 + i, so the chain runs from 11 to 50010. The first item gets no /Prev and
  // the last no /Next, which is what ends a walk in either direction.
  for (int i = 1; i <= kItems; ++i) {
    std::string body = "<< /Title (t" + std::to_string(i) + ") /Parent 10 0 R";
    if (i > 1) body += " /Prev " + std::to_string(10 + i - 1) + " 0 R";
    if (i < kItems) body += " /Next " + std::to_string(10 + i + 1) + " 0 R";
    b.Add(10 + i, body + " >>");
  }
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  // Taken after loading, so that only the outline operations are measured and not the parsing of
  // the file.
  const double start = ThreadCpuSeconds();
  EXPECT_EQ(d.OutlineCount(), kItems);
  // The highest number makes the lookup pass the whole chain.
  EXPECT_EQ(d.GetOutlineTitle(d.GetOutlineReference(kItems)), "t" + std::to_string(kItems));
  // Without a parent the item goes to the end of the top level, behind the 50000 others; the move
  // then brings it to the front, where it becomes number 1.
  TPDFIndRef* last = d.NewOutline(nullptr, "last", 1, 0);
  EXPECT_EQ(d.OutlineCount(), kItems + 1);
  EXPECT_TRUE(d.MoveOutline(last, d.GetFirstOutline(), true));
  EXPECT_EQ(d.GetOutlineTitle(d.GetOutlineReference(1)), "last");
  // Took 1.80 s of CPU under the sanitizers on a busy machine: 17x headroom.
  EXPECT_CPU_WITHIN(start, 30.0);
}

TEST(PDFDocumentOutlines, ItemsOfAnEncryptedDocumentAreReadAndWrittenAsPlainText) {
  if (!OutlineToolsAvailable()) GTEST_SKIP() << "qpdf or jq missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, ThreePages("/Outlines 10 0 R",
                                   {{10, "<< /First 11 0 R /Last 12 0 R /Count 2 >>"},
                                    {11, "<< /Title (Secret one) /Parent 10 0 R /Next 12 0 R /Dest [4 0 R /Fit] >>"},
                                    {12, "<< /Title (Two) /Parent 10 0 R /Prev 11 0 R /A 13 0 R >>"},
                                    {13, "<< /S /URI /URI (http://example.com/two) >>"}}));
  // Three kinds of encryption: 128-bit RC4, 128-bit AES and 40-bit RC4. They derive keys or encode
  // strings differently, so each has to be read and saved in its own round.
  for (const char* args : {"\"\" owner 128 --use-aes=n", "\"\" owner 128 --use-aes=y", "\"\" owner 40"}) {
    SCOPED_TRACE(args);
    const std::string encrypted = dir.File("encrypted.pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, args, encrypted));
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(encrypted)));
    ASSERT_EQ(d.EncryptionState(), 1);
    TPDFIndRef* one = d.GetFirstOutline();
    EXPECT_EQ(d.GetOutlineTitle(one), "Secret one");
    EXPECT_EQ(d.GetOutlineWebLink(d.GetNextOutline(one)), "http://example.com/two");
    // One old item is changed and one is added, while the title of One is left as loaded. The
    // listing thus covers strings that were decrypted on reading next to strings that were plain
    // from the start.
    d.SetOutlineTitle(d.GetNextOutline(one), "Second");
    d.NewOutline(one, "Child", 3, 0);
    // Second has a link action and no destination, hence page=null. The root's count goes from 2
    // to 3 through the child of the open first item.
    EXPECT_EQ(QpdfOutlineListing(Saved(d)).value_or("qpdf failed"),
              "root count=3\n"
              "Secret one open=true page=2 count=1\n"
              ". Child open=true page=3 count=none\n"
              "Second open=true page=null count=none\n");
  }
}

TEST(PDFDocumentOutlines, DeeplyNestedItemsAreWalkedWithoutRecursion) {
  constexpr int kDepth = 30000;
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.Add(10, "<< /First 11 0 R /Last 11 0 R /Count " + std::to_string(kDepth) + " >>");
  // Item i is object 10 + i and its parent is the object before it, so the parent of item 1 is the
  // root, object 10. All items are open, so item i counts the kDepth - i items below it, and the
  // deepest has neither children nor a count.
  for (int i = 1; i <= kDepth; ++i) {
    std::string body = "<< /Title (t" + std::to_string(i) + ") /Parent " + std::to_string(10 + i - 1) + " 0 R";
    if (i < kDepth) {
      const std::string child = std::to_string(10 + i + 1) + " 0 R";
      body += " /First " + child + " /Last " + child + " /Count " + std::to_string(kDepth - i);
    }
    b.Add(10 + i, body + " >>");
  }
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  const double start = ThreadCpuSeconds();
  EXPECT_EQ(d.OutlineCount(), kDepth);
  // Numbering goes down before it goes sideways, so in a single chain the number equals the depth.
  TPDFIndRef* deepest = d.GetOutlineReference(kDepth);
  EXPECT_EQ(d.GetOutlineTitle(deepest), "t" + std::to_string(kDepth));
  // A new item at the bottom raises every count above it; closing the top item hides all of them.
  TPDFIndRef* added = d.NewOutline(deepest, "bottom", 1, 0);
  EXPECT_EQ(FlatText(d.ResolveObject(10, 0)->WriteToString()), "<< /First 11 0 R /Last 11 0 R /Count 30001 >>");
  d.CloseOutline(d.GetFirstOutline());
  // The root now shows the closed top item alone, whose own count has become -30000: the 29999
  // items it had and the new one.
  EXPECT_EQ(PDFCast<TPDFDictionary>(d.ResolveObject(10, 0))->GetInteger("Count", true, 0), 1);
  EXPECT_TRUE(d.MoveOutline(added, d.GetFirstOutline(), false));
  // The added item leaves the bottom of the chain and becomes the top item's next sibling, so the
  // root shows two items.
  EXPECT_EQ(PDFCast<TPDFDictionary>(d.ResolveObject(10, 0))->GetInteger("Count", true, 0), 2);
  // The closed top item loses the one that moved away, from -30000 to -29999; its count stays
  // negative because it remains closed.
  EXPECT_EQ(PDFCast<TPDFDictionary>(d.ResolveObject(11, 0))->GetInteger("Count", true, 0), -(kDepth - 1));
  // Took 1.39 s of CPU under the sanitizers on a busy machine: 22x headroom.
  EXPECT_CPU_WITHIN(start, 30.0);
}
