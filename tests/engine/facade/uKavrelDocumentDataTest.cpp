// The facade's document data: information entries and their dates, custom keys and catalog entries as
// pdfinfo shows them in saved files, metadata, custom data through files, scripts, embedded files and
// page labels by their codes.
#include <gtest/gtest.h>
#include <clocale>

#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Sets the C locale of the process for one test (when the system has the locale) and puts it back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) {
    // A null name only asks for the current locale. The answer is copied into a string because a
    // later setlocale call may overwrite the buffer it points to.
    FOld = std::setlocale(LC_ALL, nullptr);
    // For a locale that the system lacks, setlocale returns null and changes nothing, so FActive
    // stays false and restoring FOld does no harm.
    FActive = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, FOld.c_str()); }
  bool Active() const { return FActive; }

 private:
  std::string FOld;
  bool FActive = false;
};

}  // namespace

TEST(FacadeDocumentData, SetInformationCodes) {
  struct Case {
    int32_t code;
    const char* text;
    int32_t answer;
    int32_t error;
    // A refused value can be checked too: "2.0" answers 0 and the version still reads "1.6", as in
    // a new document.
    const char* readBack;  // GetInformation of the code afterwards; nullptr: not checked
  };
  // The two refusals differ: an unsupported version answers 0 without an error code, while a code
  // outside the settable range answers 0 and sets error 202.
  const Case cases[] = {
      {0, "1.7", 1, 0, "1.7"},
      {0, "2.0", 0, 0, "1.6"},
      {1, "Ann Author", 1, 0, "Ann Author"},
      {2, "A Title", 1, 0, "A Title"},
      {6, "Producer X", 1, 0, "Producer X"},
      {7, "D:20240305061530", 1, 0, "D:20240305061530"},
      {8, "D:20240305061530", 0, 202, nullptr},
      {-1, "x", 0, 202, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A new object for each case keeps the error code and the values of one case out of the next.
    TKavrel k;
    EXPECT_EQ(k.SetInformation(c.code, c.text), c.answer);
    EXPECT_EQ(k.LastErrorCode(), c.error);
    if (c.readBack) {
      std::string text;
      k.GetInformation(c.code, text);
      EXPECT_EQ(text, c.readBack);
    }
  }
}

// Creation dates given as texts are read in the PDF date form or ISO 8601, whatever the locale.
TEST(FacadeDocumentData, CreationDateTexts) {
  struct Case {
    const char* text;
    const char* stored;  // nullptr: the text is refused with an exception
  };
  // Missing parts are filled with the earliest value, so "D:2024" becomes 1 January at midnight.
  // Fractions of a second and zone offsets are dropped without converting the time: 06:15:30+02:00
  // is stored as 06:15:30.
  const Case cases[] = {
      {"D:20240305061530", "D:20240305061530"},
      {"D:20240305061530+01'00'", "D:20240305061530"},
      {"D:2024", "D:20240101000000"},
      {"20240305", "D:20240305000000"},
      {"2024-03-05", "D:20240305000000"},
      {"2024-03-05T06:15", "D:20240305061500"},
      {"2024-03-05 06:15:30", "D:20240305061530"},
      {"2024-03-05T06:15:30.250Z", "D:20240305061530"},
      {"2024-03-05T06:15:30+02:00", "D:20240305061530"},
      {"2024-02-30", nullptr},
      {"2024-13-01", nullptr},
      {"05.03.2024", nullptr},
      {"3/5/2024 6:15 AM", nullptr},
      {"", nullptr},
      {"D:2024030506153x", nullptr},
  };
  for (const char* locale : {"C", "de_DE.UTF-8", "en_US.UTF-8"}) {
    ScopedLocale scope(locale);
    // Locales that are not installed are passed over. "C" exists on every system, so the cases run
    // at least once.
    if (!scope.Active()) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.text);
      TKavrel k;
      // Unlike a bad code, which answers 0, an unreadable date throws, so there is no value to
      // read back.
      if (!c.stored) {
        EXPECT_THROW(k.SetInformation(7, c.text), Exception);
        continue;
      }
      EXPECT_EQ(k.SetInformation(7, c.text), 1);
      std::string text;
      k.GetInformation(7, text);
      EXPECT_EQ(text, c.stored);
    }
  }
}

// The two setters protect different keys: "Title" is refused as a custom information entry but
// accepted in the catalog, "Pages" is the reverse, and an empty key is refused by both.
TEST(FacadeDocumentData, ProtectedKeys) {
  TKavrel k;
  struct Case {
    const char* key;
    int32_t info;     // SetCustomInformation
    int32_t catalog;  // SetCatalogInformation
  };
  const Case cases[] = {
      {"Title", 0, 1},   {"Auth", 0, 1},          {"", 0, 0},     {"CreationDate", 1, 1},
      {"Company", 1, 1}, {"OutputIntents", 1, 0}, {"Lang", 1, 0}, {"Pages", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(k.SetCustomInformation(c.key, "v"), c.info);
    EXPECT_EQ(k.SetCatalogInformation(c.key, "v"), c.catalog);
  }
  std::string text;
  k.GetCatalogInformation("pages", 0, text);
  EXPECT_EQ(text, "");
  k.SetCatalogInformation("MyKey", "catalog value");
  k.GetCatalogInformation("MyKey", 1, text);
  EXPECT_EQ(text, "catalog value");
  // Key lookup respects case. The text still holds "catalog value" from the read before, so this
  // also shows that a missing key empties the output.
  k.GetCatalogInformation("mykey", 1, text);
  EXPECT_EQ(text, "");
}

TEST(FacadeDocumentData, CustomEntriesAndMetadataAsPdfinfoShowsThem) {
  TKavrel k;
  EXPECT_EQ(k.SetCustomInformation("Company", "Acme Ltd"), 1);
  EXPECT_EQ(k.SetCustomInformation("Department", "Research"), 1);
  EXPECT_EQ(k.SetInformation(2, "Custom test"), 1);
  // The third argument chooses the store: 1 is the one SetCustomInformation writes to, as the key
  // list below shows, and 2 is a separate one with its own list.
  EXPECT_EQ(k.StoreCustomData("Reviewer", "Bob", 1, 0), 1);
  EXPECT_EQ(k.StoreCustomData("PrivateData", "stream body", 2, 2), 1);
  // The standard key is protected on this path as well, so the title set above stays "Custom test"
  // and pdfinfo must still print it.
  EXPECT_EQ(k.StoreCustomData("Title", "no", 1, 0), 0);
  EXPECT_EQ(k.StoreCustomData("Anything", "no", 3, 0), 0);
  std::string keys;
  k.GetCustomKeys(1, keys);
  // The title is absent although it was set: only the custom keys are listed.
  EXPECT_EQ(keys, "\"Company\",\"Department\",\"Reviewer\"");
  k.GetCustomKeys(2, keys);
  EXPECT_EQ(keys, "\"PrivateData\"");
  std::string data;
  k.RetrieveCustomData("PrivateData", 2, data);
  EXPECT_EQ(data, "stream body");
  // An entry made by SetCustomInformation is read back here through the custom data method, which
  // ties the two interfaces to the same store.
  k.RetrieveCustomData("Company", 1, data);
  EXPECT_EQ(data, "Acme Ltd");
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>application/pdf</dc:format></rdf:Description>"
      "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  EXPECT_EQ(k.SetDocumentMetadata(xmp), 1);
  std::string meta;
  k.GetDocumentMetadata(meta);
  EXPECT_EQ(meta, xmp);
  // Without pdfinfo the test ends here and counts as passed, since the checks above have already
  // run.
  if (!ToolAvailable("pdfinfo")) return;
  TTempDir dir;
  ASSERT_TRUE(k.Document().SaveToFile(dir.File("custom.pdf")));
  TCommandResult custom = RunCommand("pdfinfo -custom " + ShellQuote(dir.File("custom.pdf")));
  ASSERT_EQ(custom.ExitCode, 0);
  // Labels and values are searched separately, so the column spacing of pdfinfo does not matter.
  for (const char* line : {"Company:", "Acme Ltd", "Department:", "Research", "Reviewer:", "Bob", "Custom test"})
    EXPECT_NE(custom.Output.find(line), std::string::npos) << line << "\n" << custom.Output;
  TCommandResult m = RunCommand("pdfinfo -meta " + ShellQuote(dir.File("custom.pdf")));
  EXPECT_NE(m.Output.find("<dc:format>application/pdf</dc:format>"), std::string::npos) << m.Output;
}

TEST(FacadeDocumentData, CustomDataThroughFiles) {
  TTempDir dir;
  TKavrel k;
  WriteFileBytes(dir.File("in.txt"), std::string("line 1\r\nline 2\0end", 18));
  EXPECT_EQ(k.StoreCustomDataFromFile("FromFile", Utf8ToWide(dir.File("in.txt")), 2, 1), 1);
  // A file that can't be read answers 0 and leaves the data stored under the same key alone, which
  // the next read confirms.
  EXPECT_EQ(k.StoreCustomDataFromFile("FromFile", Utf8ToWide(dir.File("missing.txt")), 2, 1), 0);
  EXPECT_EQ(k.RetrieveCustomDataToFile("FromFile", Utf8ToWide(dir.File("out.txt")), 2), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("out.txt")), std::string("line 1\r\nline 2\0end", 18));
  // Without data no file is made, and a file of the name stays as it was.
  EXPECT_EQ(k.RetrieveCustomDataToFile("Nothing", Utf8ToWide(dir.File("none.txt")), 2), 0);
  EXPECT_FALSE(FileExistsUtf8(dir.File("none.txt")));
  WriteFileBytes(dir.File("kept.txt"), "kept");
  // This asks store 1, where the call above asked store 2, so both are tried with a missing key.
  EXPECT_EQ(k.RetrieveCustomDataToFile("Nothing", Utf8ToWide(dir.File("kept.txt")), 1), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("kept.txt")), "kept");
}

TEST(FacadeDocumentData, ScriptsByName) {
  TKavrel k;
  // The answer is 1 even for 7, and the mode reads 0 afterwards, so the result doesn't tell a
  // caller whether the mode was taken.
  EXPECT_EQ(k.SetJavaScriptMode(7), 1);
  EXPECT_EQ(k.Document().JavaScriptMode, 0);
  // Event codes respect case: "dc" is refused and "DC" accepted.
  EXPECT_EQ(k.DocJavaScriptAction("dc", "x();"), 0);
  EXPECT_EQ(k.DocJavaScriptAction("DC", "closing();"), 1);
  std::string text;
  k.GetDocJavaScript("DC", text);
  EXPECT_EQ(text, "closing();");
  EXPECT_EQ(k.AddGlobalJavaScript("", "x();"), 0);
  EXPECT_EQ(k.SetJavaScriptMode(1), 1);
  EXPECT_EQ(k.AddGlobalJavaScript("Startup", "go();"), 1);
  // The count of 1 also shows that the refused call with an empty name added nothing.
  EXPECT_EQ(k.GlobalJavaScriptCount(), 1);
  // Global scripts are numbered from 1.
  k.GlobalJavaScriptPackageName(1, text);
  EXPECT_EQ(text, "Startup");
  k.GetGlobalJavaScript("Startup", text);
  EXPECT_EQ(text, "go();");
  EXPECT_EQ(k.SetOpenActionJavaScript("this.print();"), 1);
  k.GetOpenActionJavaScript(text);
  EXPECT_EQ(text, "this.print();");
  // The document has one open action, so the menu action replaces the script, and reading the
  // script then gives an empty text.
  EXPECT_EQ(k.SetOpenActionMenu("FullScreen"), 1);
  k.GetOpenActionJavaScript(text);
  EXPECT_EQ(text, "");
  // The selected page opens with a named menu action.
  EXPECT_EQ(k.SetPageActionMenu("NextPage"), 1);
  auto* aa = PDFCast<TPDFDictionary>(k.Document().PageTree()->SelectedPage()->GetValue("AA", true));
  // The pointer is used on the next line, so a missing dictionary has to end the test here.
  ASSERT_NE(aa, nullptr);
  auto* open = PDFCast<TPDFDictionary>(aa->GetValue("O", true));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->GetName("S", true, ""), "Named");
  EXPECT_EQ(open->GetName("N", true, ""), "NextPage");
  EXPECT_EQ(k.PageJavaScriptAction("X", "x();"), 0);
  // The script goes under the same "O" event that held the named action.
  EXPECT_EQ(k.PageJavaScriptAction("O", "opened();"), 1);
  k.GetPageJavaScript("O", text);
  EXPECT_EQ(text, "opened();");
}

TEST(FacadeDocumentData, EmbeddedFilesByTitle) {
  TTempDir dir;
  WriteFileBytes(dir.File("a.csv"), "a,b\n1,2\n");
  TKavrel k;
  EXPECT_EQ(k.EmbedFile("", dir.File("a.csv"), "text/csv"), 0);
  EXPECT_EQ(k.EmbedFile("Table", dir.File("missing.csv"), "text/csv"), 0);
  // Neither the empty title nor the missing file may leave an entry behind.
  EXPECT_EQ(k.EmbeddedFileCount(), 0);
  EXPECT_EQ(k.EmbedFile("Table", dir.File("a.csv"), "text/csv"), 1);
  // Titles are unique: a second file under the same title is refused and the count stays 1.
  EXPECT_EQ(k.EmbedFile("Table", dir.File("a.csv"), "text/csv"), 0);
  EXPECT_EQ(k.EmbeddedFileCount(), 1);
  std::string text;
  // Only the title is fetched by number, counted from 1; the calls below find the file by its
  // title.
  k.GetEmbeddedFileTitle(1, text);
  EXPECT_EQ(text, "Table");
  k.GetEmbeddedFileName("Table", text);
  // The stored name is the file name without its directory.
  EXPECT_EQ(text, "a.csv");
  k.GetEmbeddedFileMimeType("Table", text);
  EXPECT_EQ(text, "text/csv");
  // Two lines of three characters and a line feed each: 4 + 4 = 8 bytes.
  EXPECT_EQ(k.GetEmbeddedFileSize("Table"), 8);
  k.EmbeddedFileToString("Table", text);
  EXPECT_EQ(text, "a,b\n1,2\n");
  EXPECT_EQ(k.EmbeddedFileToFile("Table", Utf8ToWide(dir.File("b.csv"))), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("b.csv")), "a,b\n1,2\n");
  EXPECT_EQ(k.EmbeddedFileToFile("Other", Utf8ToWide(dir.File("c.csv"))), 0);
  EXPECT_FALSE(FileExistsUtf8(dir.File("c.csv")));
}

TEST(FacadeDocumentData, PageLabelsByCode) {
  TKavrel k;
  EXPECT_EQ(k.AddPageLabels(1, 6, 0, ""), 0);
  EXPECT_EQ(k.GetCountPageLabelDefinition(), 0);
  int32_t first = 99, style = 99, start = 99;
  std::string prefix = "unchanged";
  // Definitions are numbered from 0, and a number that doesn't exist leaves the output arguments
  // untouched, hence the marker values 99 and "unchanged".
  EXPECT_EQ(k.GetPageLabelDefinition(0, first, style, start, prefix), 0);
  EXPECT_EQ(first, 99);
  EXPECT_EQ(k.AddPageLabels(1, 3, 0, ""), 1);
  // The range starts at page 5 with decimal numbers from 1, so page 5 is "P-1" and page 6 "P-2".
  // Page 4 still belongs to the first range, in lower case Roman: "iv". Neither range needs the
  // pages to exist in this new document.
  EXPECT_EQ(k.AddPageLabels(5, 1, 0, "P-"), 1);
  std::string label;
  k.GetPageLabel(4, label);
  EXPECT_EQ(label, "iv");
  k.GetPageLabel(6, label);
  EXPECT_EQ(label, "P-2");
  EXPECT_EQ(k.GetPageLabelDefinition(1, first, style, start, prefix), 1);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(style, 1);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(prefix, "P-");
  EXPECT_EQ(k.GetPageLabelDefinition(2, first, style, start, prefix), 0);
  EXPECT_EQ(k.ClearPageLabels(), 1);
  // With no definitions left, the label is the plain page number.
  k.GetPageLabel(7, label);
  EXPECT_EQ(label, "7");
}

TEST(FacadeDocumentData, EncryptedDocumentsRefuseInformation) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  {
    TKavrel k;
    ASSERT_TRUE(k.Document().SaveToFile(dir.File("plain.pdf")));
  }
  // The arguments are the user password, the owner password and the key length. The empty user
  // password lets the file be loaded below without giving one.
  ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "\"\" owner 128", dir.File("enc.pdf")));
  TKavrel k;
  ASSERT_EQ(k.LoadFromFile(Utf8ToWide(dir.File("enc.pdf"))), 1);
  // The encryption check comes before all others: code 8 gives 201 here instead of 202, and "1.7"
  // as a creation date answers 0 instead of throwing.
  for (int32_t code = 0; code <= 8; ++code) {
    EXPECT_EQ(k.SetInformation(code, "1.7"), 0) << code;
    EXPECT_EQ(k.LastErrorCode(), 201) << code;
  }
}

// The identifier in both formats, the linearization the load saw, and the graphics state saved and restored
// in the selected page's content.
TEST(FacadeDocumentData, IdentifierLinearizationAndState) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  // Two different identifier strings show which one is returned, and the zero byte in the second
  // tests the raw format.
  b.EndSection("/Root 1 0 R /ID [<01AB> <FF00>]");
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(b.Text()), 1);
  std::string text;
  // The first argument picks the string, from 0, and the second the format: 1 gives hexadecimal
  // text, 0 the raw bytes.
  k.GetDocumentIdentifier(0, 1, text);
  EXPECT_EQ(text, "01AB");
  k.GetDocumentIdentifier(1, 0, text);
  // The length of 2 keeps the zero byte, which would otherwise end the string.
  EXPECT_EQ(text, std::string("\xFF\x00", 2));
  k.GetDocumentIdentifier(2, 1, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(k.Linearized(), 0);
  EXPECT_EQ(k.SaveState(), 1);
  EXPECT_EQ(k.LoadState(), 1);
  // The page was built without content, so the operators found can only come from the calls made
  // here.
  EXPECT_NE(k.Document().PageTree()->GetPageContent().find("q"), std::string::npos);
  EXPECT_NE(k.Document().PageTree()->GetPageContent().find("Q"), std::string::npos);

  // The checks above have run by now, although the whole test is reported as skipped.
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), b.Text());
  ASSERT_EQ(RunCommand("qpdf --linearize " + ShellQuote(dir.File("plain.pdf")) + " " + ShellQuote(dir.File("lin.pdf")))
                .ExitCode,
            0);
  // The same object loads a second document, so the answer has to follow the newly loaded file and
  // change from 0 to 1.
  ASSERT_EQ(k.LoadFromString(ReadFileBytes(dir.File("lin.pdf"))), 1);
  EXPECT_EQ(k.Linearized(), 1);
}
