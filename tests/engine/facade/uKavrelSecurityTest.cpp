// The facade's security methods: the answers and error codes of Encrypt, SetPassword, Unencrypt and the
// fingerprint methods, the fingerprint key setting, and encryption through a temporary file, with the
// saved files judged by qpdf; the security answers of each caller; what needs the password of an
// encrypted document before it draws or reads its content.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "platform/pfPrinter.h"
#include "tests/support/GhostscriptSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PrivateCups.h"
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

// The one answer table gives each caller its own answers: the facade's SecurityInfo names AES (12) and
// asks questions 7 to 9 of every cipher but RC4 40-bit; direct access (the file analysis' lines and the
// direct-access information) answers 11 for AES and asks 7 to 9 of RC4 128-bit alone, so that an AES
// file answers 5 to them. Files encrypted by qpdf with forms allowed and assembly refused; the
// permissions both callers read agree with qpdf's.
TEST(KavrelSecurity, EachCallerAnswersByItsOwnRules) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, PlainSource("1.7"));
  struct TCase {
    const char* name;
    const char* arguments;  // qpdf --encrypt arguments
    // Answers to questions 0 to 10: the facade's, then direct access's.
    std::vector<int32_t> facade, direct;
  };
  const TCase cases[] = {
      {"RC4 40",
       "'' owner 40 --print=n --modify=n",
       {1, 2, 3, 5, 5, 6, 6, 5, 5, 5, 7},
       {1, 2, 3, 5, 5, 6, 6, 5, 5, 5, 7}},
      {"RC4 128",
       "'' owner 128 --use-aes=n --print=low --assemble=n",
       {1, 2, 3, 10, 6, 6, 6, 6, 6, 5, 8},
       {1, 2, 3, 10, 6, 6, 6, 6, 6, 5, 8}},
      {"AES 128",
       "'' owner 128 --use-aes=y --print=low --assemble=n",
       {1, 2, 3, 10, 6, 6, 6, 6, 6, 5, 12},
       {1, 2, 3, 10, 6, 6, 6, 5, 5, 5, 11}},
      {"AES 256",
       "'' owner 256 --assemble=n --annotate=n",
       {1, 2, 3, 4, 6, 6, 5, 6, 6, 5, 12},
       {1, 2, 3, 4, 6, 6, 5, 5, 5, 5, 11}},
  };
  for (const TCase& c : cases) {
    const std::string path = dir.File("encrypted.pdf");
    ASSERT_TRUE(QpdfRewrite(plain, std::string("--encrypt ") + c.arguments, path)) << c.name;
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(path)), 1) << c.name;
    TFileStream file(path);
    TSmartPDFReader reader(&file);
    ASSERT_EQ(reader.Status, 0) << c.name;
    TSmartPDFInfo info(&reader);
    const TKavrelHandle analysis = k.AnalyseFile(Utf8ToWide(path), u"");
    ASSERT_NE(analysis, 0) << c.name;
    for (int32_t q = 0; q <= 10; ++q) {
      EXPECT_EQ(k.SecurityInfo(q), c.facade[static_cast<size_t>(q)]) << c.name << " question " << q;
      const std::string direct = std::to_string(c.direct[static_cast<size_t>(q)]);
      EXPECT_EQ(info.GetSecurityInfo(q), direct) << c.name << " question " << q;
      std::string line;
      k.GetAnalysisInfo(analysis, 20 + q, line);
      EXPECT_EQ(line, direct) << c.name << " analysis line " << 20 + q;
    }
    EXPECT_EQ(k.SecurityInfo(11), 11) << c.name;
    EXPECT_EQ(info.GetSecurityInfo(11), "11") << c.name;
    // The permissions the answers read are those qpdf shows.
    const auto shown = QpdfOutput("--show-encryption " + ShellQuote(path));
    ASSERT_TRUE(shown.has_value()) << c.name;
    if (c.facade[10] == 7) continue;  // RC4 40-bit has no such permissions
    EXPECT_NE(shown->find("modify document assembly: not allowed"), std::string::npos) << c.name;
    EXPECT_NE(shown->find("modify forms: allowed"), std::string::npos) << c.name;
  }
}

namespace {

// An AES-256 copy (revision 6) with the user password "user" of a one-page document with text and an
// image, whose page tree reads without the key (its dictionaries hold no strings); with judge, pdftoppm is
// seen to refuse it without the password and draw it with it. Empty when qpdf could not make it.
std::string LockedFile(const TTempDir& dir, bool judge) {
  TPdfBuilder b("%PDF-1.7\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
        "/BaseFont /Helvetica >> >> /XObject << /Im1 5 0 R >> >> >>");
  b.AddStream(4, "", "BT /F1 14 Tf 10 60 Td (Locked marker) Tj ET q 40 0 0 20 10 10 cm /Im1 Do Q");
  b.AddStream(5, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
              std::string("\x00\x80\x80\x00", 4));
  b.EndSection("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  const std::string plain = dir.File("plain.pdf"), locked = dir.File("locked.pdf");
  WriteFileBytes(plain, b.Text());
  if (!QpdfRewrite(plain, "--encrypt user owner 256", locked)) return {};
  const auto shown = QpdfOutput("--password=user --show-encryption " + ShellQuote(locked));
  EXPECT_TRUE(shown.has_value() && shown->find("R = 6") != std::string::npos);
  if (judge && ToolAvailable("pdftoppm")) {
    EXPECT_NE(RunCommand("pdftoppm -r 10 -f 1 -l 1 " + ShellQuote(locked) + " >/dev/null").ExitCode, 0);
    EXPECT_EQ(RunCommand("pdftoppm -r 10 -f 1 -l 1 -upw user " + ShellQuote(locked) + " >/dev/null").ExitCode, 0);
  }
  return locked;
}

}  // namespace

// The locked file of LockedFile: everything that needs its deciphered content fails with the password
// error, or answers 0 where the method answers failures so, until the password is given; then the same
// calls draw, read and find what the plain file holds.
TEST(KavrelSecurity, ContentNeedsThePasswordOfAnEncryptedDocument) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string locked = LockedFile(dir, true);
  ASSERT_FALSE(locked.empty());

  struct TOperation {
    const char* name;
    bool raises;                                       // fails by the password error; otherwise by answering 0
    std::function<bool(TKavrel&, bool password)> run;  // true when the call did its work
  };
  const std::string pngPattern = dir.File("page%p.png"), preview = dir.File("preview.jpg");
  const std::vector<TOperation> operations = {
      {"render (BMP)", true,
       [](TKavrel& k, bool) {
         std::string bmp;
         k.RenderPageToString(36, 1, 0, 1.0, 0, bmp);
         return bmp.size() > 54 && bmp.compare(0, 2, "BM") == 0;
       }},
      {"render (EPS)", true,
       [](TKavrel& k, bool) {
         std::string eps;
         k.RenderPageToString(36, 1, 4, 1.0, 0, eps);
         return eps.compare(0, 4, "%!PS") == 0;
       }},
      {"render to files", true,
       [&](TKavrel& k, bool) {
         return k.RenderDocumentToFile(36, 1, 1, 5, pngPattern, 1.0, 0) == 1 &&
                std::filesystem::exists(dir.File("page1.png"));
       }},
      {"page text", true,
       [](TKavrel& k, bool) {
         std::string text;
         k.GetPageText(0, text);
         return text.find("Locked marker") != std::string::npos;
       }},
      {"preview", true,
       [](TKavrel& k, bool) {
         std::string jpeg;
         k.GetPagePreview(40, 20, jpeg);
         return jpeg.size() > 2 && jpeg.compare(0, 2, "\xFF\xD8") == 0;
       }},
      {"saved preview", false,
       [&](TKavrel& k, bool) {
         return k.SavePagePreview(40, 20, Utf8ToWide(preview)) == 1 && std::filesystem::exists(preview);
       }},
      {"image list", true, [](TKavrel& k, bool) { return k.FindImages() == 1 && k.ImageCount() == 1; }},
  };
  for (const bool password : {false, true}) {
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(locked)), 1);
    EXPECT_EQ(k.Document().PageCount(), 1) << "the page tree reads without the key";
    if (password) ASSERT_EQ(k.SetPassword("user"), 1);
    for (const TOperation& op : operations) {
      SCOPED_TRACE(std::string(op.name) + (password ? " with the password" : " without it"));
      if (password || !op.raises) {
        EXPECT_EQ(op.run(k, password), password);
        continue;
      }
      try {
        op.run(k, password);
        ADD_FAILURE() << "no password error";
      } catch (const EPDFPasswordError& e) {
        EXPECT_NE(std::string(e.what()).find("Password required"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(std::filesystem::exists(dir.File("page1.png")), password) << "no file is written without it";
  }
}

// Printing the locked file of LockedFile raises the password error before a job is made, until the
// password is given; then the job reaches the private print server with the page drawn.
TEST(KavrelSecurity, PrintingNeedsThePasswordOfAnEncryptedDocument) {
  KAVREL_SKIP_WITHOUT_CUPS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string locked = LockedFile(dir, false);
  ASSERT_FALSE(locked.empty());
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password ? "with the password" : "without it");
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(locked)), 1);
    if (password) ASSERT_EQ(k.SetPassword("user"), 1);
    const int before = k.Printer().JobId();
    if (!password) {
      EXPECT_THROW(k.PrintDocument(kPrinterA, 1, 1, 0), EPDFPasswordError);
      EXPECT_EQ(k.Printer().JobId(), before) << "no job is made";
      continue;
    }
    ASSERT_EQ(k.PrintDocument(kPrinterA, 1, 1, 0), 1);
    TStoredJob job;
    ASSERT_TRUE(TPrivateCups::Instance()->WaitForJob(k.Printer().JobId(), job));
    EXPECT_GT(DarkPixelsOfFirstPage(job.Document), 0);
  }
}

// Ghostscript's preview of the locked file of LockedFile answers 0 and writes nothing without the
// password, and draws the page with it.
TEST(KavrelSecurity, GhostscriptNeedsThePasswordOfAnEncryptedFile) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  PinGhostscriptLibrary();
  TTempDir dir;
  const std::string locked = LockedFile(dir, false);
  ASSERT_FALSE(locked.empty());
  TKavrel k;
  ASSERT_EQ(k.GhostScriptInit(kDefaultGhostscriptLibrary), 1);
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password ? "with the password" : "without it");
    const std::string out = dir.File(password ? "given.png" : "none.png");
    EXPECT_EQ(k.GhostScriptGetPagePreview(locked, out, password ? "user" : "", 1, 36, 1), password ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(out), password);
  }
}
