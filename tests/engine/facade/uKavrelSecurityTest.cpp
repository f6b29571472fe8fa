// The facade's security methods: the answers and error codes of Encrypt, SetPassword, Unencrypt and the
// fingerprint methods, the fingerprint key setting, and encryption through a temporary file, with the
// saved files judged by qpdf.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string PlainSource(const char* version = "1.4") {
  TPdfBuilder b(std::string("%PDF-") + version + "\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 400 300] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.AddStream(4, "", "BT /F1 18 Tf 20 150 Td (Facade marker) Tj ET");
  b.Add(5, "<< /Title (Facade title) >>");
  b.EndSection("/Root 1 0 R /Info 5 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

int32_t AllowAll() {
  return TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1);
}

std::string Saved(TKavrel& k) {
  std::string text;
  EXPECT_TRUE(k.Document().SaveToString(text));
  return text;
}

}  // namespace

// Encrypt's refusals: a level outside 0..2 (101), a permission value with a wrong check byte (102, after a
// version below 1.6 was raised for AES), an encrypted document (103); nothing is set up in those cases.
TEST(KavrelSecurity, EncryptAnswersAndErrorCodes) {
  struct TCase {
    const char* name;
    int32_t level;
    int32_t permissions;
    int32_t answer;
    int32_t error;
    const char* version;  // after the call
    int32_t encrypted;
  };
  const TCase cases[] = {
      {"level 3", 3, AllowAll(), 0, 101, "1.4", 0},
      {"level -1", -1, AllowAll(), 0, 101, "1.4", 0},
      {"wrong check byte, AES", 2, AllowAll() ^ 0x10000, 0, 102, "1.6", 0},
      {"no check byte, RC4", 1, 0xFF, 0, 102, "1.4", 0},
      {"RC4 40", 0, AllowAll(), 1, 0, "1.4", 1},
      {"RC4 128", 1, TKavrel::Permissions(1, 0, 0, 0, 0, 0, 0, 0), 1, 0, "1.4", 1},
      {"AES 128", 2, AllowAll(), 1, 0, "1.6", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(PlainSource()), 1);
    EXPECT_EQ(k.Encrypt("owner", "user", c.level, c.permissions), c.answer);
    EXPECT_EQ(k.LastErrorCode(), c.error);
    EXPECT_EQ(k.Document().Version(), c.version);
    EXPECT_EQ(k.Encrypted(), c.encrypted);
    if (c.encrypted) {
      EXPECT_EQ(k.Encrypt("owner", "user", c.level, c.permissions), 0);
      EXPECT_EQ(k.LastErrorCode(), 103);
      EXPECT_EQ(k.SecurityInfo(10), c.level == 2 ? 12 : c.level == 1 ? 8 : 7);
    }
  }
}

// SetPassword's answers on files qpdf made: user only, owner only, both, neither, not encrypted.
TEST(KavrelSecurity, SetPasswordAnswers) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, PlainSource());
  const std::string distinct = dir.File("distinct.pdf"), same = dir.File("same.pdf");
  ASSERT_TRUE(QpdfEncrypt(plain, "user owner 128", distinct));
  ASSERT_TRUE(QpdfEncrypt(plain, "both both 40", same));

  struct TCase {
    const std::string* file;
    const char* password;
    int32_t answer;
    bool opens;
  };
  const TCase cases[] = {
      {&plain, "", 3, true},         {&plain, "any", 3, true},       {&distinct, "user", 1, true},
      {&distinct, "owner", 2, true}, {&distinct, "wrong", 0, false}, {&same, "both", 5, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(*c.file) + " / " + c.password);
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(ReadFileBytes(*c.file)), 1);
    EXPECT_EQ(k.SetPassword(c.password), c.answer);
    std::string title;
    k.GetInformation(2, title);
    EXPECT_EQ(title, c.opens ? "Facade title" : "");
  }
}

// Unencrypt: refused for a plain document and a closed one; for an open one the encryption is gone and the
// saved file needs no password.
TEST(KavrelSecurity, Unencrypt) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, PlainSource());
  const std::string encrypted = dir.File("encrypted.pdf");
  ASSERT_TRUE(QpdfEncrypt(plain, "user owner 256", encrypted));

  TKavrel k;
  ASSERT_EQ(k.LoadFromString(PlainSource()), 1);
  EXPECT_EQ(k.Unencrypt(), 0);
  ASSERT_EQ(k.LoadFromString(ReadFileBytes(encrypted)), 1);
  EXPECT_EQ(k.Unencrypt(), 0);
  EXPECT_EQ(k.Encrypted(), 1);
  EXPECT_EQ(k.SetPassword("user"), 1);
  EXPECT_EQ(k.Unencrypt(), 1);
  EXPECT_EQ(k.Encrypted(), 0);
  EXPECT_EQ(k.SelectedPage(), 1);
  const std::string out = dir.File("out.pdf");
  WriteFileBytes(out, Saved(k));
  EXPECT_EQ(RunCommand("qpdf --requires-password " + ShellQuote(out)).ExitCode, 2);
}

// Fingerprints through the facade: made of an opened encrypted document, refused on an encrypted one
// (103), applied to a plain one; the key is a setting that making and reading must share.
TEST(KavrelSecurity, FingerprintsAndTheirKey) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(PlainSource()), 1);
  std::string fingerprint;
  k.GetEncryptionFingerprint(fingerprint);
  EXPECT_EQ(fingerprint, "");
  EXPECT_EQ(k.SetFingerprintKey(""), 0);
  ASSERT_EQ(k.SetFingerprintKey("Facade-Key"), 1);
  ASSERT_EQ(k.Encrypt("owner", "user", 1, AllowAll()), 1);
  k.GetEncryptionFingerprint(fingerprint);
  ASSERT_FALSE(fingerprint.empty());
  EXPECT_EQ(k.EncryptWithFingerprint(fingerprint), 0);
  EXPECT_EQ(k.LastErrorCode(), 103);

  ASSERT_EQ(k.LoadFromString(PlainSource()), 1);
  ASSERT_EQ(k.EncryptWithFingerprint(fingerprint), 1);
  EXPECT_EQ(k.LastErrorCode(), 0);
  const std::string out = dir.File("fingerprinted.pdf");
  WriteFileBytes(out, Saved(k));
  auto report = QpdfOutput("--show-encryption --password=owner " + ShellQuote(out));
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(report->find("Supplied password is owner password"), std::string::npos) << *report;

  // Under another key the fingerprint is no fingerprint.
  TKavrel other;
  ASSERT_EQ(other.LoadFromString(PlainSource()), 1);
  EXPECT_EQ(other.EncryptWithFingerprint(fingerprint), 0);
  EXPECT_EQ(other.Encrypted(), 0);
}

// With a temporary file the document is written encrypted and read again: it stays selectable and open,
// and what is added afterwards is enciphered too.
TEST(KavrelSecurity, EncryptThroughTheTemporaryFile) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(PlainSource()), 1);
  ASSERT_EQ(k.SetTempFile(dir.File("swap.tmp")), 1);
  ASSERT_EQ(k.Encrypt("owner", "user", 2, AllowAll()), 1);
  EXPECT_EQ(k.Encrypted(), 1);
  EXPECT_EQ(k.SelectedPage(), 1);
  EXPECT_EQ(k.FontCount(), 1);
  EXPECT_GT(k.SelectedFont(), 0);
  std::string title;
  k.GetInformation(2, title);
  EXPECT_EQ(title, "Facade title");
  TPDFDocument& d = k.Document();
  d.GetCatalog()->SetValue("PieceInfo", d.AddObjectReference(d.Structure().NewStream("Added afterwards")));
  const std::string saved = Saved(k);
  EXPECT_EQ(saved.find("Facade marker"), std::string::npos);
  EXPECT_EQ(saved.find("Added afterwards"), std::string::npos);
  const std::string out = dir.File("out.pdf");
  WriteFileBytes(out, saved);
  const std::string decrypted = dir.File("decrypted.pdf");
  ASSERT_TRUE(QpdfOutput("--decrypt --stream-data=uncompress --password=user " + ShellQuote(out) + " " +
                         ShellQuote(decrypted)));
  const std::string plain = ReadFileBytes(decrypted);
  EXPECT_NE(plain.find("Facade marker"), std::string::npos);
  EXPECT_NE(plain.find("Added afterwards"), std::string::npos);
}

// An encrypted document saved to a file through the facade: qpdf opens the file with the user password;
// a save that cannot replace its target (a directory in its place) leaves what is there alone.
TEST(KavrelSecurity, EncryptedSaveToFile) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(PlainSource()), 1);
  ASSERT_EQ(k.Encrypt("owner", "user", 0, AllowAll()), 1);
  const std::string out = dir.File("out.pdf");
  WriteFileBytes(out, "old bytes");
  ASSERT_EQ(k.SaveToFile(Utf8ToWide(out)), 1);
  const std::string saved = ReadFileBytes(out);
  EXPECT_EQ(saved.find("Facade marker"), std::string::npos);
  auto report = QpdfOutput("--show-encryption --password=user " + ShellQuote(out));
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(report->find("R = 2"), std::string::npos) << *report;

  const std::string blocked = dir.File("blocked");
  std::filesystem::create_directory(blocked);
  EXPECT_EQ(k.SaveToFile(Utf8ToWide(blocked)), 0);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ(ReadFileBytes(out), saved);
}
