// The facade's saving methods: information entries filled in before a save, the answers and error codes
// of every variant, files that survive failed saves, and the results judged by qpdf and pdfinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "tests/support/EncryptedFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Two pages and an information dictionary with a title only.
std::string Source() {
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
  b.Add(5, "<< /Title (Facade title) >>");
  b.EndSection("/Root 1 0 R /Info 5 0 R");
  return b.Text();
}

std::string Information(TKavrel& k, int32_t code) {
  std::string text;
  k.GetInformation(code, text);
  return text;
}

// Information codes of the facade.
constexpr int32_t kAuthor = 1, kTitle = 2, kCreator = 5, kProducer = 6, kCreationDate = 7, kModDate = 8;

// A stream that takes nothing.
class TFullStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

bool QpdfClean(const std::string& path) {
  const TCommandResult r = RunCommand("sh -c 'qpdf --check \"$0\" 2>&1' " + ShellQuote(path));
  return r.ExitCode == 0 && r.Output.find("WARNING") == std::string::npos;
}

}  // namespace

TEST(KavrelSaving, SaveToFileFillsMissingInformationAndSaveIncToFileOnlyTheDate) {
  TTempDir dir;
  const std::string source = dir.File("source.pdf");
  WriteFileBytes(source, Source());
  struct TCase {
    const char* Name;
    bool Incremental;
  };
  for (const TCase c : {TCase{"full", false}, TCase{"incremental", true}}) {
    SCOPED_TRACE(c.Name);
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(source)), 1);
    const std::u16string out = Utf8ToWide(dir.File(std::string("out-") + c.Name + ".pdf"));
    ASSERT_EQ(c.Incremental ? k.SaveIncToFile(out) : k.SaveToFile(out), 1);
    EXPECT_EQ(k.LastErrorCode(), 0);
    TKavrel again;
    ASSERT_EQ(again.LoadFromFile(out), 1);
    EXPECT_EQ(Information(again, kTitle), "Facade title");
    EXPECT_EQ(Information(again, kModDate).rfind("D:", 0), 0u);
    if (c.Incremental) {
      EXPECT_EQ(Information(again, kAuthor), "");
      EXPECT_EQ(Information(again, kProducer), "");
      EXPECT_EQ(ReadFileBytes(WideToUtf8(out)).rfind(Source(), 0), 0u);
    } else {
      EXPECT_EQ(Information(again, kAuthor), "Tarvelin Pro");
      EXPECT_EQ(Information(again, kProducer), kDefaultProducerText);
      EXPECT_EQ(Information(again, kCreator), kDefaultProducerText);
      EXPECT_EQ(Information(again, kCreationDate).rfind("D:", 0), 0u);
    }
    if (ToolAvailable("qpdf")) {
      EXPECT_TRUE(QpdfClean(WideToUtf8(out)));
    }
  }
}

TEST(KavrelSaving, NewDocumentSavedWithEveryVariant) {
  TKavrel k;
  std::string text;
  k.SaveToString(text);
  EXPECT_EQ(k.LastErrorCode(), 0);
  ASSERT_EQ(text.rfind("%PDF-1.4\n", 0), 0u);
  TMemoryStream stream;
  EXPECT_EQ(k.SaveToStream(stream), 1);
  EXPECT_EQ(stream.Data().rfind("%PDF-1.4\n", 0), 0u);
  TKavrel again;
  ASSERT_EQ(again.LoadFromString(stream.Data()), 1);
  EXPECT_EQ(again.PageCount(), 1);
  // A new document has no loaded bytes to update.
  k.SaveIncToString(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(k.LastErrorCode(), 999);
  TMemoryStream inc;
  EXPECT_EQ(k.SaveIncToStream(inc), 0);
  EXPECT_EQ(k.LastErrorCode(), 999);
  EXPECT_TRUE(inc.Data().empty());
  TTempDir dir;
  EXPECT_EQ(k.SaveIncToFile(Utf8ToWide(dir.File("inc.pdf"))), 0);
  EXPECT_FALSE(FileExistsUtf8(dir.File("inc.pdf")));
  // A later save that succeeds clears the code.
  k.SaveToString(text);
  EXPECT_EQ(k.LastErrorCode(), 0);
}

TEST(KavrelSaving, StreamsThatTakeNothing) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(Source()), 1);
  TFullStream full;
  EXPECT_THROW(k.SaveToStream(full), Exception);
  EXPECT_EQ(k.LastErrorCode(), 999);
  EXPECT_EQ(k.SaveIncToStream(full), 0);
  EXPECT_EQ(k.LastErrorCode(), 999);
  TMemoryStream inc;
  EXPECT_EQ(k.SaveIncToStream(inc), 1);
  EXPECT_EQ(k.LastErrorCode(), 0);
  EXPECT_EQ(inc.Data().rfind(Source(), 0), 0u);
}

TEST(KavrelSaving, FilesSurviveFailedSavesAndNamesAreUtf16) {
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(Source()), 1);
  const std::string target = dir.File("kept.pdf");
  WriteFileBytes(target, "kept");
  ::chmod(target.c_str(), 0444);
  EXPECT_EQ(k.SaveToFile(Utf8ToWide(target)), 0);
  EXPECT_EQ(k.SaveIncToFile(Utf8ToWide(target)), 0);
  EXPECT_EQ(k.SaveToFile(Utf8ToWide(dir.Path())), 0);
  EXPECT_EQ(ReadFileBytes(target), "kept");
  const std::u16string name = Utf8ToWide(dir.File("r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.pdf"));
  EXPECT_EQ(k.SaveToFile(name), 1);
  EXPECT_TRUE(FileExistsWide(name));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u);
}

// A document loaded from a file is saved over that file, in full and as an update.
TEST(KavrelSaving, SavesOverTheLoadedFile) {
  TTempDir dir;
  const std::string path = dir.File("doc.pdf");
  for (const bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    WriteFileBytes(path, Source());
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(path)), 1);
    ASSERT_EQ(incremental ? k.SaveIncToFile(Utf8ToWide(path)) : k.SaveToFile(Utf8ToWide(path)), 1);
    TKavrel again;
    ASSERT_EQ(again.LoadFromFile(Utf8ToWide(path)), 1);
    EXPECT_EQ(again.PageCount(), 2);
    EXPECT_EQ(Information(again, kTitle), "Facade title");
    if (ToolAvailable("qpdf")) {
      EXPECT_TRUE(QpdfClean(path));
    }
  }
}

TEST(KavrelSaving, CheckObjectsParsesEveryObject) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(Source()), 1);
  const TPDFIndObjList& objects = k.Document().Objects();
  auto parsed = [&] {
    int32_t n = 0;
    for (int32_t i = 0; i < objects.Count(); ++i) n += objects.GetItem(i)->Parsed ? 1 : 0;
    return n;
  };
  ASSERT_LT(parsed(), objects.Count());
  EXPECT_EQ(k.CheckObjects(), 1);
  EXPECT_EQ(parsed(), objects.Count());
  // Parsing changes nothing that an update would write but the date.
  std::string text;
  k.SaveIncToString(text);
  TKavrel again;
  ASSERT_EQ(again.LoadFromString(text), 1);
  EXPECT_EQ(again.PageCount(), 2);
  // Without a selected document there is nothing to parse.
  k.RemoveDocument(k.SelectedDocument());
  k.RemoveDocument(k.SelectedDocument());
  EXPECT_EQ(k.DocumentCount(), 0);
  EXPECT_EQ(k.CheckObjects(), 1);
}

// An encrypted document ignores changes of its information entries: a full save keeps them as they are.
TEST(KavrelSaving, EncryptedDocumentKeepsItsInformation) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), Source());
  ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "'' o 128 --use-aes=y", dir.File("e.pdf")));
  TKavrel k;
  ASSERT_EQ(k.LoadFromFile(Utf8ToWide(dir.File("e.pdf"))), 1);
  ASSERT_EQ(k.SaveToFile(Utf8ToWide(dir.File("out.pdf"))), 1);
  TKavrel again;
  ASSERT_EQ(again.LoadFromFile(Utf8ToWide(dir.File("out.pdf"))), 1);
  EXPECT_EQ(again.Encrypted(), 1);
  EXPECT_EQ(Information(again, kTitle), "Facade title");
  EXPECT_EQ(Information(again, kAuthor), "");
  EXPECT_EQ(Information(again, kModDate), "");
  EXPECT_TRUE(QpdfClean(dir.File("out.pdf")));
}

// A file whose trailer names its ID array through a reference, its identifier read, then saved: the
// ID the keys were taken from stays, and poppler reads the saved file as it read the loaded one.
TEST(KavrelSaving, EncryptedFileKeepsTheIDItsKeysWereTakenFrom) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("aes.pdf");
  const std::string input = dir.File("indirect-id.pdf"), target = dir.File("target.pdf");
  WriteFileBytes(plain, DamagedPlainEncryptionFile(false));
  ASSERT_TRUE(QpdfEncrypt(plain, "'' owner 128 --use-aes=y", encrypted));
  WriteFileBytes(input, WithIndirectID(ReadFileBytes(encrypted)));
  TKavrel k;
  ASSERT_EQ(k.LoadFromFile(std::u16string(input.begin(), input.end())), 1);
  std::string id;
  k.GetDocumentIdentifier(0, 1, id);
  EXPECT_EQ(id, "0123456789ABCDEF0123456789ABCDEF");
  ASSERT_EQ(k.SaveToFile(std::u16string(target.begin(), target.end())), 1);
  EXPECT_NE(RunCommand("pdftotext -q " + ShellQuote(target) + " -").Output.find("Hello plain"), std::string::npos);
}
