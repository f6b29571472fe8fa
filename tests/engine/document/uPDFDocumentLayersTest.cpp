// Optional content groups: the OCProperties structure a new group makes, the readers on missing or damaged
// structures, showing and hiding groups (judged in memory, by qpdf's view of the saved OCProperties and by
// pdftoppm's rendering of the saved page), deleting groups, the groups' entries in page resources, and
// the handles of groups.
#include <gtest/gtest.h>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "tests/support/OptionalContentProbe.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// One page of 200 x 200 points with the groups A (5), B (6) and C (7). Inside the marked content of each
// group the page fills a black square of 40 points: A at x 10, B at x 80, C at x 150, all at y 10.
std::string GroupsDocument(const std::string& configuration, const std::string& groups = "[5 0 R 6 0 R 7 0 R]",
                           const std::vector<std::pair<int, std::string>>& objects = {}) {
  // Optional content came with PDF 1.5, so a header of 1.6 covers what the file uses.
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs " + groups + " /D " + configuration + " >> >>");
  b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  // The names oc1 to oc3 tie the content stream to the groups: BDC gives a name, and a reader
  // looks it up in the page's Properties. Hiding object 6 therefore hides the square at x 80 and
  // no other.
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /Properties << /oc1 5 0 R /oc2 6 0 R /oc3 7 0 R >> >> >>");
  b.AddStream(4, "",
              "/OC /oc1 BDC 0 g 10 10 40 40 re f EMC\n/OC /oc2 BDC 0 g 80 10 40 40 re f EMC\n"
              "/OC /oc3 BDC 0 g 150 10 40 40 re f EMC\n");
  b.Add(5, "<< /Type /OCG /Name (A) >>");
  b.Add(6, "<< /Type /OCG /Name (B) >>");
  b.Add(7, "<< /Type /OCG /Name (C) >>");
  // A case that puts a value behind a reference adds the target here. Its number must be above 7,
  // since 1 to 7 are taken; the cases below use 9.
  for (const auto& [number, body] : objects) b.Add(number, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// A null pointer becomes a text of its own, so a missing object can be compared like any other
// value and a failed comparison can print it.
std::string Text(const TPDFObject* object) {
  return object ? FlatText(object->WriteToString()) : "(none)";
}

// Callers use the result without a check, so the document must have a catalog, either loaded or
// made by NewDocument.
TPDFDictionary* Catalog(TPDFDocument& d) {
  return PDFCast<TPDFDictionary>(d.Trailer()->GetValue("Root", true));
}

// Both lookups resolve references, so D is found whether it stands inside OCProperties or in an
// object of its own. The result is null if either one is not a dictionary.
TPDFDictionary* Configuration(TPDFDocument& d) {
  auto* properties = PDFCast<TPDFDictionary>(Catalog(d)->GetValue("OCProperties", true));
  return properties ? PDFCast<TPDFDictionary>(properties->GetValue("D", true)) : nullptr;
}

// The visibility of the groups 5, 6 and 7 as "1" shown / "0" hidden, or "?" when it cannot be read.
std::string States(TPDFDocument& d) {
  // One character for each group in the order A, B, C: with just C hidden the text is "110". The
  // references are made anew on each call, so the answers have to come from the object numbers and
  // not from the reference objects the document holds.
  std::string states;
  for (int number : {5, 6, 7}) {
    TPDFIndRef* ref = d.Structure().NewIndRef(number, 0);
    bool visible = false;
    states += d.IsOptionalContentGroupVisible(ref, visible) ? (visible ? '1' : '0') : '?';
  }
  return states;
}

bool ToolsAvailable() {
  return ToolAvailable("qpdf") && ToolAvailable("pdftoppm") && ToolAvailable("python3");
}

}  // namespace

TEST(PDFDocumentLayers, NewGroupMakesTheStructure) {
  TPDFDocument d;
  d.NewDocument();
  // Asked without resolving, so that not even a reference may stand there: the structure checked
  // below must come entirely from the first new group.
  ASSERT_EQ(Catalog(d)->GetValue("OCProperties", false), nullptr);
  TPDFIndRef* first = d.NewOptionalContentGroup("Layer1");
  ASSERT_NE(first, nullptr);
  // OCProperties is an indirect object; D comes before OCGs.
  auto* entry = PDFCast<TPDFIndRef>(Catalog(d)->GetValue("OCProperties", false));
  ASSERT_NE(entry, nullptr);
  // The document chooses the object number of the group, so the expected texts are put together
  // from the reference it returned.
  const std::string g = first->WriteToString();
  // D gets just an Order, without BaseState, ON or OFF. ShowingAndHidingGroups starts from such a
  // configuration as well and expects every group in it to be shown.
  EXPECT_EQ(Text(entry->Resolve()), "<< /D << /Order [ " + g + " ] >> /OCGs [ " + g + " ] >>");
  EXPECT_EQ(Text(first->Resolve()), "<< /Type /OCG /Name (Layer1) >>");
  EXPECT_EQ(d.OptionalContentGroupCount(), 1);

  // A second group joins both lists; names go through the text-string conversion both ways.
  TPDFIndRef* second = d.NewOptionalContentGroup("Ebene \xE4 (2)");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(d.OptionalContentGroupCount(), 2);
  EXPECT_EQ(Text(Configuration(d)->GetValue("Order", true)), "[ " + g + " " + second->WriteToString() + " ]");
  EXPECT_EQ(d.GetOptionalContentGroupName(first), "Layer1");
  // This name is a harder round trip than Layer1: E4 lies outside ASCII, and parentheses are the
  // delimiters of PDF strings.
  EXPECT_EQ(d.GetOptionalContentGroupName(second), "Ebene \xE4 (2)");
  EXPECT_EQ(Text(d.GetOptionalContentGroupID(1)), g);
  EXPECT_EQ(Text(d.GetOptionalContentGroupID(2)), second->WriteToString());
  // Places count from 1 up to the group count, so with two groups 3 is the first one past the end.
  for (int outside : {0, -1, 3}) EXPECT_EQ(d.GetOptionalContentGroupID(outside), nullptr) << outside;

  // A group of another document entered by reference.
  TPDFIndRef* outsider = d.Structure().NewIndRef(40, 2);
  // Number and generation come back unchanged and the count rises from 2 to 3, although this test
  // made no object 40: the reference is entered without asking for its target.
  EXPECT_EQ(Text(d.AddOptionalContentGroupReference(outsider)), "40 2 R");
  EXPECT_EQ(d.OptionalContentGroupCount(), 3);
  EXPECT_EQ(d.AddOptionalContentGroupReference(nullptr), nullptr);
}

TEST(PDFDocumentLayers, ReadersOnMissingOrDamagedStructures) {
  struct Case {
    const char* name;
    std::string catalogEntries;
    std::vector<std::pair<int, std::string>> objects;
    // Counts the items of OCGs, sound or not: [(x) 5 0 R] gives 2, although its first item is no
    // reference and place 1 therefore gives null.
    int32_t count;
    std::string firstID;     // GetOptionalContentGroupID(1)
    bool configurationRead;  // IsOptionalContentGroupVisible answers
    // One more than count in each case. Where OCGs is missing or no array, the new group starts a
    // list of its own, 0 to 1; a readable list keeps its items, even the string in [(x) 5 0 R], 2
    // to 3.
    int32_t countAfterNew;   // after NewOptionalContentGroup
  };
  // The count depends on OCGs and the visibility on D, each without the other. An OCGs that is a
  // string still leaves an empty D readable, so the count is 0 and the query answers; a sound OCGs
  // without a D gives a count of 1 and no answer.
  const Case cases[] = {
      {"no OCProperties", "", {}, 0, "(none)", false, 1},
      {"OCProperties not a dictionary", "/OCProperties 9 0 R", {{9, "[1 2]"}}, 0, "(none)", false, 1},
      {"OCGs not an array", "/OCProperties << /OCGs (x) /D << >> >>", {}, 0, "(none)", true, 1},
      {"OCGs through a reference", "/OCProperties << /OCGs 9 0 R >>", {{9, "[5 0 R]"}}, 1, "5 0 R", false, 2},
      {"a group item that is no reference", "/OCProperties << /OCGs [(x) 5 0 R] >>", {}, 2, "(none)", false, 3},
      {"D not a dictionary", "/OCProperties << /OCGs [5 0 R] /D [1] >>", {}, 1, "5 0 R", false, 2},
      {"D through a reference", "/OCProperties << /OCGs [5 0 R] /D 9 0 R >>", {{9, "<< >>"}}, 1, "5 0 R", true, 2},
  };
  for (const Case& c : cases) {
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R " + c.catalogEntries + " >>");
    b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
    // Present in every case, even where no OCGs names it: the name is read from the group's own
    // object, so it must come back as A however damaged OCProperties is.
    b.Add(5, "<< /Type /OCG /Name (A) >>");
    for (const auto& [number, body] : c.objects) b.Add(number, body);
    b.EndSection("/Root 1 0 R");
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(b.Text())) << c.name;
    EXPECT_EQ(d.OptionalContentGroupCount(), c.count) << c.name;
    EXPECT_EQ(Text(d.GetOptionalContentGroupID(1)), c.firstID) << c.name;
    TPDFIndRef* a = d.Structure().NewIndRef(5, 0);
    bool visible = false;
    EXPECT_EQ(d.IsOptionalContentGroupVisible(a, visible), c.configurationRead) << c.name;
    // Hiding succeeds exactly where the query before it could answer; with a missing or damaged D
    // the switch reports false.
    EXPECT_EQ(d.SetOptionalContentGroupVisible(a, false), c.configurationRead) << c.name;
    EXPECT_EQ(d.GetOptionalContentGroupName(a), "A") << c.name;
    EXPECT_EQ(d.GetOptionalContentGroupName(d.Structure().NewIndRef(2, 0)), "") << c.name;
    // This comes last because it changes the structure that the readers above are judged on.
    TPDFIndRef* fresh = d.NewOptionalContentGroup("New");
    ASSERT_NE(fresh, nullptr) << c.name;
    EXPECT_EQ(d.OptionalContentGroupCount(), c.countAfterNew) << c.name;
    // The new group goes to the end of the list, so the new count is also its place.
    EXPECT_EQ(Text(d.GetOptionalContentGroupID(c.countAfterNew)), fresh->WriteToString()) << c.name;
  }
  // No catalog at all: nothing is made.
  TPDFDocument empty;
  EXPECT_EQ(empty.NewOptionalContentGroup("x"), nullptr);
  EXPECT_EQ(empty.OptionalContentGroupCount(), 0);
}

// Operations on the groups A, B, C, each followed by their expected states ("1" shown). A query never
// changes the configuration; a switch changes only the group switched; the saved file shows the same
// states to qpdf and to pdftoppm.
TEST(PDFDocumentLayers, ShowingAndHidingGroups) {
  struct Step {
    char op;  // 'h' hide, 's' show, '?' only ask
    // The object number, 5 to 7, and not the place in OCGs.
    int group;
    const char* states;
  };
  struct Case {
    const char* name;
    std::string configuration;
    std::vector<std::pair<int, std::string>> objects;
    const char* initial;
    std::vector<Step> steps;
    // These are the zeros of the last step's states, by name: "001" at the end means "A,B" here.
    const char* off;  // the hidden groups qpdf finds in OFF at the end
  };
  // The second case shows why a switch may have to rewrite the configuration. Under BaseState OFF
  // with A in ON the states are "100". Showing C sets BaseState to ON and drops the ON array, so
  // B, hidden until then by the base state alone, must now be listed in OFF to give "101". Hiding
  // A gives "001", showing B gives "011", and OFF ends with A alone.
  const Case cases[] = {
      {"no BaseState",
       "<< /Order [5 0 R 6 0 R 7 0 R] >>",
       {},
       "111",
       {{'?', 6, "111"}, {'h', 6, "101"}, {'h', 6, "101"}, {'s', 6, "111"}, {'h', 5, "011"}},
       "A"},
      {"BaseState OFF with an ON array: the others keep their states",
       "<< /BaseState /OFF /ON [5 0 R] /Order [5 0 R 6 0 R 7 0 R] >>",
       {},
       "100",
       {{'?', 5, "100"}, {'s', 7, "101"}, {'h', 5, "001"}, {'s', 6, "011"}},
       "A"},
      {"BaseState ON with ON and OFF arrays",
       "<< /BaseState /ON /ON [6 0 R] /OFF [7 0 R] >>",
       {},
       "110",
       {{'h', 5, "010"}, {'s', 7, "011"}},
       "A"},
      {"a group listed twice in OFF is shown at once",
       "<< /OFF [6 0 R 6 0 R] >>",
       {},
       "101",
       {{'s', 6, "111"}, {'h', 7, "110"}},
       "C"},
      {"BaseState Unchanged counts as ON",
       "<< /BaseState /Unchanged /OFF [5 0 R] >>",
       {},
       "011",
       {{'h', 6, "001"}},
       "A,B"},
      {"OFF through a reference", "<< /OFF 9 0 R >>", {{9, "[5 0 R]"}}, "011", {{'s', 5, "111"}, {'h', 7, "110"}}, "C"},
      {"a base state that is no name", "<< /BaseState (OFF) >>", {}, "111", {{'h', 7, "110"}}, "C"},
  };
  const bool tools = ToolsAvailable();
  TTempDir dir;
  for (const Case& c : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(GroupsDocument(c.configuration, "[5 0 R 6 0 R 7 0 R]", c.objects))) << c.name;
    EXPECT_EQ(States(d), c.initial) << c.name;
    for (const Step& step : c.steps) {
      TPDFIndRef* group = d.Structure().NewIndRef(step.group, 0);
      const std::string before = Text(Configuration(d));
      if (step.op == '?') {
        bool visible = false;
        EXPECT_TRUE(d.IsOptionalContentGroupVisible(group, visible)) << c.name;
        // The whole text is compared, so a query that merely tidied the dictionary without
        // changing any state would fail as well.
        EXPECT_EQ(Text(Configuration(d)), before) << c.name << ": asking changed the configuration";
      } else {
        // A switch to the state a group already has also reports success: the first case hides B
        // twice and stays at "101".
        EXPECT_TRUE(d.SetOptionalContentGroupVisible(group, step.op == 's')) << c.name;
        // The switched configuration has BaseState ON and no ON array.
        EXPECT_EQ(Configuration(d)->GetName("BaseState", true, ""), "ON") << c.name;
        // The entry itself must be gone; an empty ON array would fail here.
        EXPECT_EQ(Configuration(d)->GetValue("ON", false), nullptr) << c.name;
      }
      const std::string asked = Text(Configuration(d));
      EXPECT_EQ(States(d), step.states) << c.name << ": " << step.op << step.group;
      EXPECT_EQ(Text(Configuration(d)), asked) << c.name;
    }
    // The steps are already judged in memory, so without the tools the loop goes on to the next
    // case instead of skipping the test.
    if (!tools) continue;
    const std::string file = dir.File("groups.pdf");
    ASSERT_TRUE(d.SaveToFile(file)) << c.name;
    const std::optional<std::string> summary = OCPropertiesSummary(file);
    ASSERT_TRUE(summary) << c.name;
    EXPECT_NE(summary->find("ocgs=A,B,C\n"), std::string::npos) << c.name << "\n" << *summary;
    EXPECT_NE(summary->find("base=/ON\n"), std::string::npos) << c.name << "\n" << *summary;
    EXPECT_NE(summary->find("on=none\n"), std::string::npos) << c.name << "\n" << *summary;
    // The line end belongs to the text looked for: without it "off=A" would also be found in
    // "off=A,B".
    EXPECT_NE(summary->find("off=" + std::string(c.off) + "\n"), std::string::npos) << c.name << "\n" << *summary;
    const std::optional<TGrayRaster> raster = RenderGray(file, 20);
    ASSERT_TRUE(raster) << c.name;
    // The file is saved after the last step, so that step's states are the ones to be drawn. Every
    // case therefore needs at least one step.
    const std::string expected = c.steps.back().states;
    const double lefts[] = {10, 80, 150};
    for (int i = 0; i < 3; ++i) {
      // The area lies 5 points inside the square on each side, for A from 15 to 45 within 10 to
      // 50, so that smoothed edges do not count. Black comes out near 0 and white near 255, which
      // leaves room on both sides of the limits 40 and 215.
      const double gray = raster->MeanGray(lefts[i] + 5, 15, 30, 30);
      if (expected[static_cast<size_t>(i)] == '1')
        EXPECT_LT(gray, 40) << c.name << ": group "
                            << "ABC"[i] << " should be drawn";
      else
        EXPECT_GT(gray, 215) << c.name << ": group "
                             << "ABC"[i] << " should be hidden";
    }
  }
}

TEST(PDFDocumentLayers, HiddenGroupDoesNotRender) {
  // Everything checked here is read from a rendered page, so without the tools nothing would be
  // left to test.
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftoppm or python3 missing";
  TTempDir dir;
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(GroupsDocument("<< /Order [5 0 R 6 0 R 7 0 R] >>")));
  TPDFIndRef* a = d.GetOptionalContentGroupID(1);
  ASSERT_NE(a, nullptr);
  // shown, hidden, shown again: the square of A follows, the others stay drawn.
  for (bool visible : {true, false, true}) {
    // The same document is switched in all three rounds, so the last one shows that showing a
    // group fully undoes the hiding before it.
    ASSERT_TRUE(d.SetOptionalContentGroupVisible(a, visible));
    const std::string file = dir.File(visible ? "shown.pdf" : "hidden.pdf");
    ASSERT_TRUE(d.SaveToFile(file));
    const std::optional<TGrayRaster> raster = RenderGray(file, 20);
    ASSERT_TRUE(raster);
    const double square = raster->MeanGray(15, 15, 30, 30);
    if (visible)
      EXPECT_LT(square, 40);
    else
      EXPECT_GT(square, 215);
    EXPECT_LT(raster->MeanGray(85, 15, 30, 30), 40) << visible;
    // This area runs from y 100 to 180, well above the squares, which end at y 50. It tells a page
    // drawn properly from one that came out dark all over.
    EXPECT_GT(raster->MeanGray(60, 100, 80, 80), 215) << "the page outside the squares is white";
  }
}

TEST(PDFDocumentLayers, DeleteKeepsOrder) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(GroupsDocument("<< /Order [5 0 R 6 0 R 7 0 R] /OFF [6 0 R 7 0 R] >>")));
  // A reference made here, not the one held in OCGs: the group to delete is recognised by its
  // number.
  TPDFIndRef* b = d.Structure().NewIndRef(6, 0);
  EXPECT_TRUE(d.DeleteOptionalContentGroup(b));
  EXPECT_EQ(d.OptionalContentGroupCount(), 2);
  auto* properties = PDFCast<TPDFDictionary>(Catalog(d)->GetValue("OCProperties", true));
  EXPECT_EQ(Text(properties->GetValue("OCGs", true)), "[ 5 0 R 7 0 R ]");
  // Order still names group 6. Deleting takes the reference out of OCGs and OFF, where the other
  // entries keep their sequence, and leaves Order as it was.
  EXPECT_EQ(Text(Configuration(d)->GetValue("Order", true)), "[ 5 0 R 6 0 R 7 0 R ]");
  EXPECT_EQ(Text(Configuration(d)->GetValue("OFF", true)), "[ 7 0 R ]");
  EXPECT_EQ(d.DeleteOptionalContentGroup(nullptr), false);

  // Without OCProperties there is nothing to delete from.
  TPDFDocument blank;
  blank.NewDocument();
  EXPECT_FALSE(blank.DeleteOptionalContentGroup(b));
}

TEST(PDFDocumentLayers, PageResourcesOfGroups) {
  struct Case {
    const char* name;
    std::string resources;
    std::vector<std::pair<int, std::string>> objects;
    std::string others;  // Properties entries besides the group's, in order before it
  };
  // A Properties that is no dictionary, directly or through a reference, gives way to a new one
  // holding just the group. A usable one keeps its entries, and the group is added behind them.
  // Object 8 is never defined, since MC0 only has to survive as a reference.
  const Case cases[] = {
      {"no Properties", "<< >>", {}, ""},
      {"Properties a name", "<< /Properties /P >>", {}, ""},
      {"Properties a reference to a number", "<< /Properties 9 0 R >>", {{9, "12"}}, ""},
      {"Properties with other entries", "<< /Properties << /MC0 8 0 R >> >>", {}, "/MC0 8 0 R "},
      {"Properties through a reference", "<< /Properties 9 0 R >>", {{9, "<< /MC0 8 0 R >>"}}, "/MC0 8 0 R "},
  };
  for (const Case& c : cases) {
    TPdfBuilder builder;
    builder.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    builder.Add(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>");
    builder.Add(3, "<< /Type /Page /Parent 2 0 R /Resources " + c.resources + " >>");
    // This page has no Resources of its own, unlike page 1, so the later calls also cover a page
    // that starts with nothing to add to.
    builder.Add(4, "<< /Type /Page /Parent 2 0 R >>");
    for (const auto& [number, body] : c.objects) builder.Add(number, body);
    builder.EndSection("/Root 1 0 R");
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(builder.Text())) << c.name;
    TPDFIndRef* group = d.NewOptionalContentGroup("Layer1");
    TPDFPageTree& tree = *d.PageTree();
    // SetLayerOptional works on the selected page, so the selection has to come before it.
    tree.SelectPage(1);
    const std::string name = tree.SetLayerOptional(group);
    // Seven characters of prefix and eight hexadecimal digits in lower case; the next two checks
    // take the parts one by one.
    ASSERT_EQ(name.size(), 15u) << c.name;
    EXPECT_EQ(name.substr(0, 7), "cKVLOCG") << c.name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 7), std::string::npos) << name;
    auto* resources = PDFCast<TPDFDictionary>(tree.SelectedPage()->GetValue("Resources", true));
    EXPECT_EQ(Text(resources->GetValue("Properties", true)),
              "<< " + c.others + "/" + name + " " + group->WriteToString() + " >>")
        << c.name;
    // The same group on another page: the same name.
    tree.SelectPage(2);
    EXPECT_EQ(tree.SetLayerOptional(group), name) << c.name;
    // Another group: another name.
    EXPECT_NE(tree.SetLayerOptional(d.NewOptionalContentGroup("Layer2")), name) << c.name;
    EXPECT_EQ(tree.SetLayerOptional(nullptr), "") << c.name;
  }
}

TEST(PDFDocumentLayers, GroupHandles) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(GroupsDocument("<< >>")));
  // The configuration of this document is empty: handles need the groups in OCGs but no entry in
  // D.
  const int32_t a = d.OptionalContentGroupHandle(d.GetOptionalContentGroupID(1));
  const int32_t b = d.OptionalContentGroupHandle(d.GetOptionalContentGroupID(2));
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  // The same group by another reference object: the same handle.
  EXPECT_EQ(d.OptionalContentGroupHandle(d.Structure().NewIndRef(5, 0)), a);
  // Handles of groups are above 0, which leaves 0 free to mean no group.
  EXPECT_EQ(d.OptionalContentGroupHandle(nullptr), 0);
  EXPECT_EQ(Text(d.FindOptionalContentGroupHandle(a)), "5 0 R");
  EXPECT_EQ(Text(d.FindOptionalContentGroupHandle(b)), "6 0 R");
  for (int32_t unknown : {0, -1, b + 1000}) EXPECT_EQ(d.FindOptionalContentGroupHandle(unknown), nullptr) << unknown;

  // Another document gives other handles for the groups of the same numbers, and knows none of these.
  TPDFDocument other;
  ASSERT_TRUE(other.LoadFromString(GroupsDocument("<< >>")));
  const int32_t otherA = other.OptionalContentGroupHandle(other.GetOptionalContentGroupID(1));
  // Both documents come from the same text and both groups are 5 0 R, yet the handles differ. A
  // handle passed to the wrong document thus finds nothing instead of the group that happens to
  // have the same number.
  EXPECT_NE(otherA, a);
  EXPECT_EQ(other.FindOptionalContentGroupHandle(a), nullptr);
  EXPECT_EQ(d.FindOptionalContentGroupHandle(otherA), nullptr);

  // A document made anew forgets its handles.
  d.NewDocument();
  // The document object is the same but its content is new. A handle that outlived the change
  // would still lead to 5 0 R, a number that may now belong to something else or to nothing.
  EXPECT_EQ(d.FindOptionalContentGroupHandle(a), nullptr);
}
