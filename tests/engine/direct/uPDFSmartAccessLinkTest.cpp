// The direct-access handle: which files open (missing, not a PDF file, no cross-reference data, an
// Encrypt dictionary this handler cannot use, passwords of files encrypted by qpdf), the lock that keeps a
// second handle off an open file while others still read it, and opening over a caller's stream.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/direct/uPDFSmartAccess.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::unique_ptr<TSmartPDFLink> OpenFile(const std::string& path, const std::string& password = "") {
  return TSmartPDFLink::CreateFromFile(Utf8ToWide(path), Utf8ToWide(password));
}

// Opened, or not, with every part present exactly when opened.
void ExpectState(const TSmartPDFLink& link, bool opened, const std::string& what) {
  EXPECT_EQ(link.Opened, opened) << what;
  EXPECT_EQ(link.Document != nullptr, opened) << what;
  EXPECT_EQ(link.Info != nullptr, opened) << what;
  EXPECT_EQ(link.Reader != nullptr, opened) << what;
  EXPECT_EQ(link.Stream != nullptr, opened) << what;
}

// A trailer whose /Encrypt names an object the file does not hold.
std::string UnreadableEncryptFile() {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.EndSection("/Root 1 0 R /Encrypt 9 0 R /ID [<01> <01>]");
  return b.Text();
}

std::string StateTwoFile() {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Add(3, "<< /Filter /Standard /R 2 /O <00> /U <00> /P -4 >>");
  b.EndSection("/Root 1 0 R /Encrypt 3 0 R /ID [<01> <01>]");
  return b.Text();
}

}  // namespace

// Files that do not open leave nothing open and raise nothing; a sound file opens with its parts.
TEST(SmartPDFLink, WhichFilesOpen) {
  TTempDir dir;
  const struct {
    const char* name;
    std::string text;  // empty: no file at all
    bool opened;
  } cases[] = {
      {"missing file", "", false},
      {"not a PDF file", "Hello, this is text.\n", false},
      {"no objects", "%PDF-1.4\n1 0 xxx << /Type /Catalog >> endxxx\n", false},
      // Read as the document reads it: the objects found by a scan, the catalog giving the trailer.
      {"no cross-reference data", SixPages().substr(0, SixPages().rfind("xref")), true},
      {"header only", "%PDF-1.4\n", false},
      {"Encrypt dictionary without /V", StateTwoFile(), false},
      {"Encrypt dictionary that cannot be read", UnreadableEncryptFile(), false},
      {"six pages", SixPages(), true},
      {"six pages, cross-reference stream", SixPages(true), true},
  };
  int k = 0;
  for (const auto& c : cases) {
    const std::string path = dir.File("case" + std::to_string(k++) + ".pdf");
    if (!c.text.empty()) WriteFileBytes(path, c.text);
    for (const char* password : {"", "anything"}) {
      auto link = OpenFile(path, password);
      ASSERT_NE(link, nullptr) << c.name;
      ExpectState(*link, c.opened, std::string(c.name) + " / password '" + password + "'");
      EXPECT_EQ(WideToUtf8(link->FileName), path) << c.name;
      if (link->Opened) {
        EXPECT_EQ(link->Document->GetPageCount(), 6) << c.name;
      }
    }
    // A file that did not open is not held: it can be replaced at once.
    if (!c.opened && !c.text.empty()) {
      const int fd = OpenRegularFileUtf8(path, O_RDWR);
      ASSERT_GE(fd, 0) << c.name;
      EXPECT_TRUE(LockFileDescriptor(fd, true)) << c.name;
      ::close(fd);
    }
  }
  EXPECT_FALSE(OpenFile(dir.Path())->Opened);  // a directory
}

// A file the caller may not write does not open (the handle asks for write access).
TEST(SmartPDFLink, ReadOnlyFileDoesNotOpen) {
  if (::geteuid() == 0) GTEST_SKIP() << "the super-user writes read-only files";
  TTempDir dir;
  const std::string path = dir.File("ro.pdf");
  WriteFileBytes(path, SixPages());
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  ExpectState(*OpenFile(path), false, "read-only");
}

// Passwords of files encrypted by qpdf: the empty user password opens with the empty password (and with
// the owner password); a set user password opens with itself or the owner password and nothing else.
TEST(SmartPDFLink, Passwords) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, SixPages());
  const struct {
    const char* name;
    const char* arguments;
    const char* opens[3];
    const char* refused[3];
  } cases[] = {
      {"rc4-40 empty user", "'' owner 40", {"", "owner", nullptr}, {"user", "Owner", nullptr}},
      {"rc4-128 user", "user owner 128 --use-aes=n", {"user", "owner", nullptr}, {"", "wrong", "use"}},
      {"aes-128 user", "user owner 128 --use-aes=y", {"user", "owner", nullptr}, {"", "wrong", "owner "}},
      {"aes-128 empty user", "'' owner 128 --use-aes=y", {"", "owner", nullptr}, {"user", nullptr, nullptr}},
  };
  int k = 0;
  for (const auto& c : cases) {
    const std::string path = dir.File("enc" + std::to_string(k++) + ".pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, c.arguments, path)) << c.name;
    for (const char* password : c.opens) {
      if (!password) continue;
      auto link = OpenFile(path, password);
      ExpectState(*link, true, std::string(c.name) + " opens with '" + password + "'");
      if (!link->Opened) continue;
      EXPECT_EQ(link->Info->EncryptionState, 1) << c.name;
      EXPECT_FALSE(link->Info->Crypt->FileKey.empty()) << c.name;
      EXPECT_EQ(link->Document->GetInformation("Title"), "Six pages") << c.name << " " << password;
      EXPECT_EQ(link->Document->GetPageCount(), 6) << c.name;
    }
    for (const char* password : c.refused) {
      if (!password) continue;
      ExpectState(*OpenFile(path, password), false, std::string(c.name) + " refuses '" + password + "'");
    }
  }
}

// An open handle holds the file: a second handle (of this process or another) is refused until the first
// is freed; reading the file stays possible for everyone.
TEST(SmartPDFLink, OpenFileIsHeld) {
  TTempDir dir;
  const std::string path = dir.File("six.pdf");
  const std::string text = SixPages();
  WriteFileBytes(path, text);
  auto first = OpenFile(path);
  ASSERT_TRUE(first->Opened);
  EXPECT_TRUE(first->NamesOpenFile());
  ExpectState(*OpenFile(path), false, "second handle");
  // Another process that asks for the lock does not get it.
  if (ToolAvailable("flock")) {
    const TCommandResult other = RunCommand("flock -n -x " + ShellQuote(path) + " true; echo $?");
    EXPECT_NE(std::atoi(other.Output.c_str()), 0) << other.Output;
  }
  // Readers are not kept out: plain reads, another reader and the loader's shared use.
  EXPECT_EQ(ReadFileBytes(path), text);
  {
    TFileStream stream(path);
    TSmartPDFReader reader(&stream);
    EXPECT_EQ(reader.Status, TSmartPDFReader::kReadable);
  }
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(QpdfPageCount(path), 6);
  }
  first.reset();
  auto again = OpenFile(path);
  EXPECT_TRUE(again->Opened);
}

// The name is compared with the open file, not trusted: a rename or a replacement is noticed.
TEST(SmartPDFLink, NamesOpenFile) {
  TTempDir dir;
  const std::string path = dir.File("six.pdf");
  WriteFileBytes(path, SixPages());
  auto link = OpenFile(path);
  ASSERT_TRUE(link->Opened);
  EXPECT_TRUE(link->NamesOpenFile());
  std::filesystem::rename(path, dir.File("moved.pdf"));
  EXPECT_FALSE(link->NamesOpenFile());
  WriteFileBytes(path, SixPages());  // another file under the old name
  EXPECT_FALSE(link->NamesOpenFile());
  EXPECT_EQ(link->Document->GetPageCount(), 6);  // still reading the file it opened
}

// Opening over a caller's stream: the same steps, nothing kept in Stream, no file name.
TEST(SmartPDFLink, CreateOverStream) {
  const struct {
    const char* name;
    std::string text;
    bool opened;
  } cases[] = {
      {"six pages", SixPages(), true},
      {"not a PDF file", "nothing\n", false},
      {"Encrypt dictionary without /V", StateTwoFile(), false},
  };
  for (const auto& c : cases) {
    TMemoryStream stream(c.text);
    auto link = TSmartPDFLink::Create(&stream, "");
    EXPECT_EQ(link->Opened, c.opened) << c.name;
    EXPECT_EQ(link->Document != nullptr, c.opened) << c.name;
    EXPECT_EQ(link->Stream, nullptr) << c.name;
    EXPECT_TRUE(link->FileName.empty()) << c.name;
    EXPECT_FALSE(link->NamesOpenFile()) << c.name;
  }
  EXPECT_FALSE(TSmartPDFLink::Create(nullptr, "")->Opened);
}
