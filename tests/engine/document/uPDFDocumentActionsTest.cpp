// Document actions and scripts: the ways a script is stored, named scripts in flat trees and in trees of
// intermediate nodes (as other producers write them), and what pdfinfo -js finds in a saved file.
#include <gtest/gtest.h>

#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The object's text on one line.
std::string Text(TPDFObject* o) {
  return o ? FlatText(o->WriteToString()) : "nil";
}

TPDFDictionary* Catalog(TPDFDocument& d) {
  return d.GetCatalog();
}

// A one-page document whose Names/JavaScript tree has two leaves below the root, or a cycle when asked.
std::string ScriptTreeDocument(bool cyclic) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Names << /JavaScript 4 0 R >> >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.Add(4, cyclic ? "<< /Kids [5 0 R 4 0 R] >>" : "<< /Kids [5 0 R 6 0 R] >>");
  b.Add(5, std::string("<< /Limits [(a) (c)] /Names [(a) 7 0 R (c) 8 0 R] ") + (cyclic ? "/Kids [4 0 R] " : "") + ">>");
  b.Add(6, "<< /Limits [(m) (p)] /Names [(m) 9 0 R (p) 10 0 R] >>");
  b.Add(7, "<< /S /JavaScript /JS (app.alert\\('a'\\);) >>");
  b.Add(8, "<< /S /JavaScript /JS (var c = 1;) >>");
  b.Add(9, "<< /S /JavaScript /JS (var m = 1;) >>");
  b.Add(10, "<< /S /JavaScript /JS (var p = 1;) >>");
  b.EndSection("/Size 11 /Root 1 0 R");
  return b.Text();
}

}  // namespace

TEST(DocumentActions, ScriptStorageFollowsTheMode) {
  struct Case {
    uint8_t mode;
    const char* jsStart;  // the start of the JS entry's text
    bool compressed;
  };
  const Case cases[] = {{0, "(", false}, {1, "", false}, {2, "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TPDFDocument d;
    ASSERT_TRUE(d.NewDocument());
    d.JavaScriptMode = c.mode;
    const std::string script = "app.alert(\"open\");";
    d.SetOpenActionJavaScript(script);
    EXPECT_EQ(d.GetOpenActionJavaScript(), script);
    auto* action = PDFCast<TPDFDictionary>(Catalog(d)->GetValue("OpenAction", true));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->GetName("S", true, ""), "JavaScript");
    TPDFObject* js = action->GetValue("JS", false);
    if (c.mode == 0) {
      EXPECT_EQ(Text(js).substr(0, 1), c.jsStart);
    } else {
      ASSERT_NE(PDFCast<TPDFIndRef>(js), nullptr);
      auto* stream = PDFCast<TPDFStream>(PDFResolved(js));
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(stream->Dictionary()->GetName("Filter", true, "") == "FlateDecode", c.compressed);
    }
    d.SetDocJavaScriptAction("WP", "print();");
    EXPECT_EQ(d.GetDocJavaScript("WP"), "print();");
    EXPECT_EQ(d.GetDocJavaScript("DC"), "");
  }
}

TEST(DocumentActions, NamedScriptsInAFlatTree) {
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  EXPECT_EQ(d.GlobalJavaScriptCount(), 0);
  d.AddGlobalJavaScript("b", "var b;");
  d.AddGlobalJavaScript("a", "var a;");
  EXPECT_EQ(d.GlobalJavaScriptCount(), 2);
  EXPECT_EQ(d.GlobalJavaScriptPackageName(1), "a");
  EXPECT_EQ(d.GlobalJavaScriptPackageName(2), "b");
  EXPECT_EQ(d.GlobalJavaScriptPackageName(0), "");
  // A name added again keeps its one entry and gets the new script, stored as before.
  d.JavaScriptMode = 2;
  d.AddGlobalJavaScript("a", "var a2;");
  EXPECT_EQ(d.GlobalJavaScriptCount(), 2);
  EXPECT_EQ(d.GetGlobalJavaScript("a"), "var a2;");
  auto* names = PDFCast<TPDFDictionary>(Catalog(d)->GetValue("Names", true));
  ASSERT_NE(names, nullptr);
  auto* root = PDFCast<TPDFDictionary>(names->GetValue("JavaScript", true));
  ASSERT_NE(root, nullptr);
  auto* a = PDFCast<TPDFDictionary>(PDFResolved(PDFCast<TPDFArray>(root->GetValue("Names", true))->GetItem(1)));
  ASSERT_NE(a, nullptr);
  EXPECT_NE(PDFCast<TPDFString>(a->GetValue("JS", true)), nullptr);
}

// Adding to a tree with Kids goes into the leaf that covers the name: the scripts already there stay
// reachable, and the leaf's limits grow.
TEST(DocumentActions, NamedScriptsInATreeWithKids) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ScriptTreeDocument(false)));
  EXPECT_EQ(d.GlobalJavaScriptCount(), 4);
  EXPECT_EQ(d.GetGlobalJavaScript("m"), "var m = 1;");
  d.AddGlobalJavaScript("b", "var b = 2;");
  d.AddGlobalJavaScript("z", "var z = 3;");
  EXPECT_EQ(d.GlobalJavaScriptCount(), 6);
  for (const char* name : {"a", "b", "c", "m", "p", "z"}) EXPECT_NE(d.GetGlobalJavaScript(name), "") << name;
  EXPECT_EQ(Text(d.ResolveObject(4, 0)).find("/Names"), std::string::npos);  // the root got no Names of its own
  const std::string leaf = Text(PDFCast<TPDFDictionary>(d.ResolveObject(5, 0))->GetValue("Names", true));
  EXPECT_EQ(leaf.substr(0, 17), "[ (a) 7 0 R (b) 1") << leaf;
  EXPECT_EQ(leaf.substr(leaf.size() - 11), "(c) 8 0 R ]") << leaf;
  EXPECT_EQ(Text(PDFCast<TPDFDictionary>(d.ResolveObject(6, 0))->GetValue("Limits", true)), "[ (m) (z) ]");
  if (!ToolAvailable("pdfinfo")) return;
  TTempDir dir;
  ASSERT_TRUE(d.SaveToFile(dir.File("js.pdf")));
  TCommandResult r = RunCommand("pdfinfo -js " + ShellQuote(dir.File("js.pdf")));
  ASSERT_EQ(r.ExitCode, 0);
  for (const char* script : {"app.alert('a');", "var b = 2;", "var c = 1;", "var m = 1;", "var p = 1;", "var z = 3;"})
    EXPECT_NE(r.Output.find(script), std::string::npos) << script << "\n" << r.Output;
}

TEST(DocumentActions, CyclicScriptTreeEnds) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ScriptTreeDocument(true)));
  const double start = ThreadCpuSeconds();
  EXPECT_EQ(d.GlobalJavaScriptCount(), 2);
  d.AddGlobalJavaScript("b", "var b;");
  EXPECT_EQ(d.GetGlobalJavaScript("b"), "var b;");
  // Took 0.01 s of CPU under the sanitizers on a busy machine: 500x headroom.
  EXPECT_CPU_WITHIN(start, 5.0);
}

TEST(DocumentActions, MenuActionsAndScriptsAsPdfinfoFindsThem) {
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  d.PageTree()->SelectPage(1);
  EXPECT_TRUE(d.SetPageActionMenu("NextPage"));
  EXPECT_EQ(Text(d.PageTree()->SelectedPage()->GetValue("AA", true)), "<< /O << /S /Named /N /NextPage >> >>");
  // The page's scripts replace the whole AA of a menu action only for their own key.
  d.PageTree()->SetPageJavaScriptAction("C", "closed();", false, true);
  d.PageTree()->SetPageJavaScriptAction("O", "opened();", true, false);
  EXPECT_EQ(d.PageTree()->GetPageJavaScript("O"), "opened();");
  EXPECT_EQ(d.PageTree()->GetPageJavaScript("C"), "closed();");
  EXPECT_EQ(d.PageTree()->GetPageJavaScript("X"), "");
  EXPECT_TRUE(d.SetPageActionMenu("FirstPage"));
  EXPECT_EQ(d.PageTree()->GetPageJavaScript("C"), "");
  d.PageTree()->SetPageJavaScriptAction("C", "closed();", false, true);
  d.SetOpenActionMenu("FullScreen");
  EXPECT_EQ(Text(Catalog(d)->GetValue("OpenAction", true)), "<< /Type /Action /S /Named /N /FullScreen >>");
  d.SetDocJavaScriptAction("DS", "saved();");
  d.AddGlobalJavaScript("init", "startup();");
  if (!ToolAvailable("pdfinfo")) return;
  TTempDir dir;
  ASSERT_TRUE(d.SaveToFile(dir.File("actions.pdf")));
  TCommandResult r = RunCommand("pdfinfo -js " + ShellQuote(dir.File("actions.pdf")));
  ASSERT_EQ(r.ExitCode, 0);
  for (const char* script : {"closed();", "saved();", "startup();"})
    EXPECT_NE(r.Output.find(script), std::string::npos) << script << "\n" << r.Output;
}
