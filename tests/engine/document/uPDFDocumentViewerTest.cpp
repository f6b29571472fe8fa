// Viewer settings (page mode, page layout, viewer preferences, the open action's destination) as the saved
// catalog shows them to qpdf, and named destinations as pdfinfo lists them.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "tests/support/OutlineListing.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Three pages (objects 3, 4, 5); page 2 is 800 points high, the others 400.
std::string ThreePages(const std::string& catalog = "", const std::vector<std::pair<int, std::string>>& objects = {}) {
  // The catalog text is spliced into object 1 as it stands, so a test can add any entry there.
  // Extra objects follow the fixed five, and callers number theirs from 6 up to keep clear of
  // them.
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  // This page's own MediaBox overrides the one inherited from the Pages node, while objects 3 and
  // 5 have none and take 400 from there. The open action test tells the two heights apart by the
  // top it expects: 800 for page 2, 400 for page 3.
  b.Add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
  b.Add(5, "<< /Type /Page /Parent 2 0 R >>");
  for (const auto& [n, body] : objects) b.Add(n, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// A failed save is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller goes on with whatever text there is.
std::string Saved(TPDFDocument& d) {
  std::string text;
  EXPECT_TRUE(d.SaveToString(text));
  return text;
}

// Each call saves the document anew, so the answer reflects all changes made up to that moment.
// The fallback text is not JSON and so cannot match an expected entry by accident.
std::string Catalog(TPDFDocument& d, const std::string& key) {
  return QpdfCatalogEntry(Saved(d), key).value_or("qpdf failed");
}

// Page counts from 1, as pdfinfo prints it, and Type is the bare word without a slash, ready to
// compare with the value of a name object.
struct TListedDestination {
  int Page = 0;
  std::string Type;
  std::string Name;
};

// The lines of pdfinfo -dests: page, "[ Type ... ]", "name".
std::vector<TListedDestination> PdfinfoDests(const std::string& pdfText) {
  std::vector<TListedDestination> result;
  auto out = RunWithInputFile("pdfinfo -dests", pdfText, true);
  // A failed run gives an empty list, which the caller must rule out by checking the count.
  if (!out) return result;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t open = line.find('[');
    const size_t quote = line.find('"');
    // Heading lines lack the bracket or the quote and are passed over.
    if (open == std::string::npos || quote == std::string::npos) continue;
    TListedDestination d;
    // A line such as 2 [ Fit ] "alpha" gives page 2, type Fit and name alpha: atoi stops after the
    // leading number, and the stream extraction skips the blank after the bracket.
    d.Page = std::atoi(line.c_str());
    std::istringstream words(line.substr(open + 1));
    words >> d.Type;
    // Searching for the closing quote from the end keeps a name that itself contains a quote
    // whole.
    d.Name = line.substr(quote + 1, line.rfind('"') - quote - 1);
    result.push_back(d);
  }
  return result;
}

}  // namespace

TEST(PDFDocumentViewer, PageModeAndLayoutAsTheSavedCatalogShowsThem) {
  if (!OutlineToolsAvailable()) GTEST_SKIP() << "qpdf or jq missing";
  const struct {
    int Code;
    const char* Mode;
    const char* Layout;
  } cases[] = {{0, "\"/UseNone\"", "\"/SinglePage\""},
               {1, "\"/UseOutlines\"", "\"/OneColumn\""},
               {2, "\"/UseThumbs\"", "\"/TwoColumnLeft\""},
               {3, "\"/FullScreen\"", "\"/TwoColumnRight\""},
               {7, "\"/UseNone\"", "\"/SinglePage\""}};
  // One document runs through all the cases, so each setting has to replace the one before. It
  // starts with the names of code 1, so code 0 must overwrite an entry already present.
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ThreePages("/PageMode /UseOutlines /PageLayout /OneColumn")));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Code);
    // Code 7 has no name of its own, yet the setters accept it and write what they write for 0.
    EXPECT_TRUE(d.SetPageMode(k.Code));
    EXPECT_TRUE(d.SetPageLayout(k.Code));
    const std::string saved = Saved(d);
    EXPECT_EQ(QpdfCatalogEntry(saved, "/PageMode").value_or("qpdf failed"), k.Mode);
    EXPECT_EQ(QpdfCatalogEntry(saved, "/PageLayout").value_or("qpdf failed"), k.Layout);
    TPDFDocument again;
    ASSERT_TRUE(again.LoadFromString(saved));
    // After a reload the code comes back from the saved name, so 7 reads as 0 while 0 to 3 read as
    // themselves.
    EXPECT_EQ(again.GetPageMode(), k.Code > 3 ? 0 : k.Code);
    EXPECT_EQ(again.GetPageLayout(), k.Code > 3 ? 0 : k.Code);
  }
}

TEST(PDFDocumentViewer, NamesTheCodesDoNotCoverReadAsZero) {
  const struct {
    const char* Catalog;
    int Mode, Layout;
  } cases[] = {{"", 0, 0},
               {"/PageMode /UseAttachments /PageLayout /TwoPageLeft", 0, 0},
               {"/PageMode /UseOC /PageLayout /TwoPageRight", 0, 0},
               {"/PageMode /FullScreen /PageLayout /TwoColumnRight", 3, 3},
               {"/PageMode (UseThumbs) /PageLayout 2", 0, 0},
               {"/PageMode /usethumbs /PageLayout /onecolumn", 0, 0}};
  // Zero stands for a missing entry, a name without a code, a value that is no name (the string
  // and the number 2), and a name in the wrong case, as names are matched exactly.
  for (const auto& k : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ThreePages(k.Catalog)));
    EXPECT_EQ(d.GetPageMode(), k.Mode) << k.Catalog;
    EXPECT_EQ(d.GetPageLayout(), k.Layout) << k.Catalog;
  }
}

TEST(PDFDocumentViewer, ViewerPreferencesAsTheSavedCatalogShowsThem) {
  if (!OutlineToolsAvailable()) GTEST_SKIP() << "qpdf or jq missing";
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ThreePages("/ViewerPreferences << /Direction /R2L >>")));
  EXPECT_TRUE(d.SetViewerPreferenceFlag("HideToolbar", true));
  EXPECT_TRUE(d.SetViewerPreferenceFlag("FitWindow", true));
  // Setting the flag again replaces its value, and false is written out rather than the key being
  // removed.
  EXPECT_TRUE(d.SetViewerPreferenceFlag("FitWindow", false));
  EXPECT_TRUE(d.SetViewerPreferenceName("NonFullScreenPageMode", "UseThumbs"));
  // Direction, present at loading, must survive the changes. The expected text has the keys in
  // alphabetical order, not in the order they were set.
  EXPECT_EQ(Catalog(d, "/ViewerPreferences"),
            "{\"/Direction\":\"/R2L\",\"/FitWindow\":false,\"/HideToolbar\":true,"
            "\"/NonFullScreenPageMode\":\"/UseThumbs\"}");
  auto* flag = PDFCast<TPDFBoolean>(d.GetViewerPreferences("FitWindow"));
  ASSERT_NE(flag, nullptr);
  EXPECT_FALSE(flag->Value);
  // A preference that is not set answers null, which keeps it distinct from one set to false.
  EXPECT_EQ(d.GetViewerPreferences("CenterWindow"), nullptr);

  // Preferences held in an object of their own are replaced by a direct dictionary with the new key only.
  TPDFDocument indirect;
  ASSERT_TRUE(indirect.LoadFromString(ThreePages("/ViewerPreferences 30 0 R", {{30, "<< /HideMenubar true >>"}})));
  // Reading follows the reference to object 30, so the old preference is visible until the first
  // change.
  ASSERT_NE(PDFCast<TPDFBoolean>(indirect.GetViewerPreferences("HideMenubar")), nullptr);
  EXPECT_TRUE(indirect.SetViewerPreferenceFlag("CenterWindow", true));
  EXPECT_EQ(Catalog(indirect, "/ViewerPreferences"), "{\"/CenterWindow\":true}");
}

TEST(PDFDocumentViewer, NamedDestinationsAnswerAsPdfinfoListsThem) {
  if (!ToolAvailable("pdfinfo")) GTEST_SKIP() << "pdfinfo missing";
  // The seven destinations cover the forms a value can take: a direct array, a dictionary holding
  // the array under D, and a reference to either. Three sit in the catalog's Dests dictionary and
  // two in each leaf of the name tree.
  const std::string file = ThreePages(
      "/Dests << /alpha [4 0 R /Fit] /beta << /D [5 0 R /FitH 300] >> /gamma 24 0 R >> /Names << /Dests 20 0 R >>",
      {{20, "<< /Kids [21 0 R 22 0 R] >>"},
       {21, "<< /Limits [(apple) (kiwi)] /Names [(apple) [3 0 R /XYZ 0 500 0] (kiwi) 23 0 R] >>"},
       {22, "<< /Limits [(pear) (zebra)] /Names [(pear) << /D [5 0 R /Fit] >> (zebra) [4 0 R /FitV 10]] >>"},
       {23, "<< /D [4 0 R /FitR 1 2 3 4] >>"},
       {24, "[3 0 R /FitB]"}});
  const std::vector<TListedDestination> listed = PdfinfoDests(file);
  // Without this check an empty listing would let the loop below pass without testing anything.
  ASSERT_EQ(listed.size(), 7u);
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(file));
  TPDFStructure& s = d.Structure();
  for (const TListedDestination& l : listed) {
    SCOPED_TRACE(l.Name);
    // The names of the catalog's Dests dictionary are found as names, those of the tree as strings, and
    // neither under the other kind.
    const bool isName = l.Name == "alpha" || l.Name == "beta" || l.Name == "gamma";
    TPDFObject* asName = s.NewName(l.Name);
    TPDFObject* asString = s.NewString(l.Name, skLiteral);
    TPDFArray* dest = d.GetNamedDestination(isName ? asName : asString);
    EXPECT_EQ(d.GetNamedDestination(isName ? asString : asName), nullptr);
    ASSERT_NE(dest, nullptr);
    // The page index counts from 0 and pdfinfo from 1: alpha points to object 4, index 1, listed
    // as page 2.
    EXPECT_EQ(d.PageIndexOfReference(PDFCast<TPDFIndRef>(dest->GetItem(0))) + 1, l.Page);
    auto* type = PDFCast<TPDFName>(dest->GetItem(1));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Value, l.Type);
  }
  const struct {
    TPDFObject* Value;
    const char* Answer;
  } others[] = {{s.NewString("nothing", skLiteral), "nil"},
                {s.NewName("nothing"), "nil"},
                {s.NewNumeric(1), "nil"},
                {nullptr, "nil"},
                {s.NewArrayOfIntegers({1, 2}), "[ 1 2 ]"}};
  // Unknown names, a number and a null pointer all answer null. An array is taken as the
  // destination itself and returned even though its first item is no page reference.
  for (const auto& k : others) {
    TPDFArray* a = d.GetNamedDestination(k.Value);
    EXPECT_EQ(a ? a->WriteToString() : "nil", k.Answer);
  }
}

TEST(PDFDocumentViewer, OpenActionDestination) {
  if (!OutlineToolsAvailable()) GTEST_SKIP() << "qpdf or jq missing";
  const struct {
    int Page, Zoom;
    const char* Action;
  } cases[] = {
      {2, 150, "{\"/D\":[\"4 0 R\",\"/XYZ\",0,800,1.5],\"/S\":\"/GoTo\",\"/Type\":\"/Action\"}"},
      {2, -1, "{\"/D\":[\"4 0 R\",\"/Fit\"],\"/S\":\"/GoTo\",\"/Type\":\"/Action\"}"},
      {3, -2, "{\"/D\":[\"5 0 R\",\"/FitH\",400],\"/S\":\"/GoTo\",\"/Type\":\"/Action\"}"},
  };
  // A positive zoom is a percentage, so 150 becomes the factor 1.5 with the page's top as the
  // position. Of the negative codes, -1 gives Fit and -2 gives FitH at the page's top.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Action);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ThreePages("/OpenAction [3 0 R /Fit]")));
    // The loaded open action is a bare destination array, not a go-to action, and so answers null
    // until the setter replaces it.
    EXPECT_EQ(d.GetOpenActionDestination(), nullptr);
    EXPECT_TRUE(d.SetOpenActionDestination(k.Page, k.Zoom));
    // Setting the open action also selects the page concerned.
    EXPECT_EQ(d.PageTree()->SelectedPageNumber(), k.Page);
    EXPECT_EQ(Catalog(d, "/OpenAction"), k.Action);
    TPDFArray* dest = d.GetOpenActionDestination();
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(d.PageIndexOfReference(PDFCast<TPDFIndRef>(dest->GetItem(0))) + 1, k.Page);
    // Pages out of range change nothing.
    EXPECT_FALSE(d.SetOpenActionDestination(0, 0));
    // With three pages, 4 is the first number past the end.
    EXPECT_FALSE(d.SetOpenActionDestination(4, 0));
    EXPECT_EQ(Catalog(d, "/OpenAction"), k.Action);
  }
  // A go-to action that names its destination answers the array named.
  TPDFDocument named;
  ASSERT_TRUE(
      named.LoadFromString(ThreePages("/OpenAction << /S /GoTo /D /there >> /Dests << /there [5 0 R /Fit] >>")));
  TPDFArray* dest = named.GetOpenActionDestination();
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(FlatText(dest->WriteToString()), "[ 5 0 R /Fit ]");
  TPDFDocument other;
  // The destination is a valid one, but a dictionary whose Type is something other than Action is
  // not taken as an action. The one above has no Type and is accepted.
  ASSERT_TRUE(other.LoadFromString(ThreePages("/OpenAction << /Type /Annot /S /GoTo /D [5 0 R /Fit] >>")));
  EXPECT_EQ(other.GetOpenActionDestination(), nullptr);
}

// Named destinations of an encrypted document: the keys of the Dests tree are strings, enciphered in the
// file, and are found once the tree is deciphered.
TEST(PDFDocumentViewer, NamedDestinationsOfEncryptedDocuments) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  // Here the root of the name tree holds its Names array directly, without Kids or Limits.
  WriteFileBytes(dir.File("plain.pdf"),
                 ThreePages("/Names 6 0 R", {{6, "<< /Dests 7 0 R >>"},
                                             {7, "<< /Names [(chapter) [4 0 R /Fit] (end) [5 0 R /XYZ 0 0 0]] >>"}}));
  // The variants are 128-bit keys without and with AES, then 256-bit keys.
  for (const char* args : {"'' owner 128 --use-aes=n", "'' owner 128 --use-aes=y", "'' owner 256"}) {
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), args, dir.File("out.pdf"))) << args;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(dir.File("out.pdf")))) << args;
    for (const auto& [name, pageNumber] : {std::pair<const char*, int32_t>{"chapter", 2}, {"end", 3}}) {
      TPDFArray* destination = d.GetNamedDestination(d.Structure().NewString(name, skLiteral));
      ASSERT_NE(destination, nullptr) << args << " " << name;
      auto* page = PDFCast<TPDFIndRef>(destination->GetItem(0));
      ASSERT_NE(page, nullptr) << args << " " << name;
      // qpdf may renumber objects when it writes the file, so the expected number comes from the
      // loaded page tree and not from the 4 and 5 of the plain text.
      EXPECT_EQ(page->RefObjectNumber, d.PageTree()->GetPage(pageNumber)->ObjectNumber) << args << " " << name;
    }
  }
}
