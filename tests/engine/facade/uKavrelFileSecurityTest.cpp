// The facade's whole-file encryption and decryption by direct access: the refusals and their codes
// (with the output left as it was), the encrypted copies at every level judged by qpdf (check, cipher,
// key length, permissions), pdftotext and pdfinfo, the header's version, the copy of files with object
// and cross-reference streams, the decryption of qpdf-made files, and writing over the input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/EncryptedFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

const std::string kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<dc:title>Guarded metadata</dc:title></x:xmpmeta><?xpacket end=\"w\"?>";

// Two pages with text, an information dictionary (a text string and a stream value), XML metadata and
// an identifier when asked.
std::string PlainSource(const char* version = "1.4", bool identifier = true) {
  TPdfBuilder b(std::string("%PDF-") + version + "\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 8 0 R >>");
  b.Add(2,
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 400 300] "
        "/Resources << /Font << /F1 9 0 R >> >> >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.AddStream(4, "", "BT /F1 18 Tf 20 150 Td (Guarded first page) Tj ET");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
  b.AddStream(6, "", "BT /F1 18 Tf 20 150 Td (Guarded second page) Tj ET");
  b.Add(7, "<< /Title (Guarded title) /Author (An author) /Producer (Kavrel tests) >>");
  b.AddStream(8, "/Type /Metadata /Subtype /XML", kXmp);
  b.Add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.EndSection(identifier ? "/Root 1 0 R /Info 7 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
                            "<00112233445566778899AABBCCDDEEFF>]"
                          : "/Root 1 0 R /Info 7 0 R");
  return b.Text();
}

int32_t AllowAll() {
  return TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1);
}

// One value of qpdf's JSON output (the text after "key": up to the next comma, line end or brace).
std::string JsonValue(const std::string& json, const std::string& key) {
  const std::regex pattern("\"" + key + "\": (\"[^\"]*\"|[^,\\n}]+)");
  std::smatch m;
  if (!std::regex_search(json, m, pattern)) return "(none)";
  std::string value = m[1];
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// qpdf's view of the encryption of a file opened with the password.
std::string QpdfEncryptionJson(const std::string& path, const std::string& password) {
  const auto json = QpdfOutput("--password=" + ShellQuote(password) + " --json --json-key=encrypt " + ShellQuote(path));
  return json.value_or("");
}

// pdftotext's text of the file (with a password), pages separated by form feeds.
std::string PdfText(const std::string& path, const std::string& password = "") {
  const std::string pw = password.empty() ? "" : "-upw " + ShellQuote(password) + " ";
  return RunCommand("pdftotext " + pw + ShellQuote(path) + " - 2>/dev/null").Output;
}

std::string PdfinfoTitle(const std::string& path, const std::string& password = "") {
  const std::string pw = password.empty() ? "" : "-upw " + ShellQuote(password) + " ";
  const std::string out = RunCommand("pdfinfo " + pw + ShellQuote(path) + " 2>/dev/null").Output;
  std::smatch m;
  static const std::regex title("Title:\\s*([^\\n]*)");
  return std::regex_search(out, m, title) ? std::string(m[1]) : std::string("(none)");
}

bool CheckPasses(const std::string& path, const std::string& password = "") {
  const TCommandResult r = QpdfCheck(path, password);
  return r.ExitCode == 0 && r.Output.find("No syntax or stream encoding errors") != std::string::npos;
}

// The file's last object number and its newest trailer's keys, as the direct-access reader reads them.
struct TShape {
  int32_t LastObject = -1;
  bool HasEncrypt = false;
  bool HasPrev = false;
  std::string Version;
};
TShape ShapeOf(const std::string& path) {
  TShape shape;
  TFileStream file(path);
  TSmartPDFReader reader(&file);
  if (reader.Status != 0 || !reader.Trailer) return shape;
  shape.LastObject = reader.GetLastObjectNumber();
  shape.HasEncrypt = reader.Trailer->IndexOf("Encrypt") >= 0;
  shape.HasPrev = reader.Trailer->IndexOf("Prev") >= 0;
  shape.Version = reader.Version;
  return shape;
}

// The names in a folder, to tell that a refused call left no file behind.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// EncryptFile's refusals: each answers 0 with its code, makes no file and leaves an existing output as it
// was.
TEST(KavrelFileSecurity, EncryptFileRefusals) {
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), PlainSource());
  WriteFileBytes(dir.File("garbage.pdf"), "no PDF here\n");
  {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.Add(3, "<< /Filter /Standard >>");
    b.EndSection("/Root 1 0 R /Encrypt 3 0 R");
    WriteFileBytes(dir.File("no-version.pdf"), b.Text());
  }
  {
    // The table is read, but names no catalog (and, in the second file, no page tree): a copy would
    // hold no pages.
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.EndSection("/Root 4 0 R");
    WriteFileBytes(dir.File("no-catalog.pdf"), b.Text());
    TPdfBuilder c("%PDF-1.4\n");
    c.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    c.EndSection("/Root 1 0 R");
    WriteFileBytes(dir.File("no-pages.pdf"), c.Text());
  }
  {
    TKavrel k;
    ASSERT_EQ(k.EncryptFile(Utf8ToWide(dir.File("plain.pdf")), Utf8ToWide(dir.File("encrypted.pdf")), u"owner", u"", 1,
                            AllowAll()),
              1);
  }
  const std::string kept = "the old output\n";
  struct TCase {
    const char* name;
    const char* input;
    int32_t level;
    int32_t permissions;
    int32_t error;
  };
  const TCase cases[] = {
      {"level 3", "plain.pdf", 3, AllowAll(), 407},
      {"level -1", "plain.pdf", -1, AllowAll(), 407},
      {"check byte of another value", "plain.pdf", 0, AllowAll() ^ 0x10000, 408},
      {"no check byte", "plain.pdf", 2, 0xFF, 408},
      {"level before check byte", "plain.pdf", 5, 0xFF, 407},
      {"missing input", "missing.pdf", 0, AllowAll(), 401},
      {"not a PDF", "garbage.pdf", 0, AllowAll(), 409},
      {"no catalog", "no-catalog.pdf", 1, AllowAll(), 409},
      {"no page tree", "no-pages.pdf", 2, AllowAll(), 409},
      {"already encrypted", "encrypted.pdf", 2, AllowAll(), 406},
      {"encrypted without a version", "no-version.pdf", 0, AllowAll(), 406},
  };
  for (const TCase& c : cases) {
    WriteFileBytes(dir.File("out.pdf"), kept);
    const std::vector<std::string> before = FolderNames(dir.Path());
    TKavrel k;
    EXPECT_EQ(k.EncryptFile(Utf8ToWide(dir.File(c.input)), Utf8ToWide(dir.File("out.pdf")), u"owner", u"user", c.level,
                            c.permissions),
              0)
        << c.name;
    EXPECT_EQ(k.LastErrorCode(), c.error) << c.name;
    EXPECT_EQ(ReadFileBytes(dir.File("out.pdf")), kept) << c.name;
    EXPECT_EQ(FolderNames(dir.Path()), before) << c.name;
    // Without an earlier output no file is made.
    std::filesystem::remove(dir.File("out.pdf"));
    TKavrel fresh;
    fresh.EncryptFile(Utf8ToWide(dir.File(c.input)), Utf8ToWide(dir.File("out.pdf")), u"owner", u"user", c.level,
                      c.permissions);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.pdf"))) << c.name;
  }
}

// Encrypted copies at every level, judged by qpdf (check with the user password, cipher, revision, key
// length, permissions, which password matched), pdftotext and pdfinfo; the header's version follows the
// level; the copy has one object more, the Encrypt dictionary, which the trailer names.
TEST(KavrelFileSecurity, EncryptFileLevelsAgainstQpdf) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext") || !ToolAvailable("pdfinfo"))
    GTEST_SKIP() << "qpdf, pdftotext or pdfinfo is not installed";
  struct TCase {
    const char* name;
    const char* version;
    int32_t level;
    int p[8];             // Permissions arguments
    const char* written;  // the header's version of the copy
    const char* method;   // qpdf's method
    const char* bits;
    const char* revision;
  };
  const TCase cases[] = {
      {"RC4 40, 1.3 stays", "1.3", 0, {1, 1, 1, 1, 1, 1, 1, 1}, "1.3", "RC4", "40", "2"},
      {"RC4 40, print and change only", "1.4", 0, {1, 0, 1, 0, 0, 0, 0, 0}, "1.4", "RC4", "40", "2"},
      {"RC4 128, 1.3 becomes 1.4", "1.3", 1, {1, 0, 0, 1, 1, 0, 1, 0}, "1.4", "RC4", "128", "3"},
      {"RC4 128, 1.7 stays", "1.7", 1, {0, 1, 0, 0, 0, 1, 0, 1}, "1.7", "RC4", "128", "3"},
      {"AES 128, 1.3 becomes 1.6", "1.3", 2, {1, 1, 1, 1, 1, 1, 1, 1}, "1.6", "AESv2", "128", "4"},
      {"AES 128, 1.5 becomes 1.6", "1.5", 2, {1, 0, 0, 0, 0, 0, 0, 1}, "1.6", "AESv2", "128", "4"},
      {"AES 128, 1.7 stays", "1.7", 2, {0, 0, 0, 0, 0, 0, 0, 0}, "1.7", "AESv2", "128", "4"},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    const std::string in = dir.File("plain.pdf"), out = dir.File("encrypted.pdf");
    WriteFileBytes(in, PlainSource(c.version));
    const std::string original = ReadFileBytes(in);
    TKavrel k;
    int32_t last = -1;
    k.OnProgress = [&](TKavrel*, int32_t percent) { last = percent; };
    const int32_t value = TKavrel::Permissions(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7]);
    ASSERT_EQ(k.EncryptFile(Utf8ToWide(in), Utf8ToWide(out), u"owner pw", u"user pw", c.level, value), 1) << c.name;
    EXPECT_EQ(k.LastErrorCode(), 0) << c.name;
    EXPECT_EQ(last, 100) << c.name;
    EXPECT_EQ(ReadFileBytes(in), original) << c.name;

    const TShape input = ShapeOf(in), shape = ShapeOf(out);
    EXPECT_EQ(shape.Version, c.written) << c.name;
    EXPECT_EQ(shape.LastObject, input.LastObject + 1) << c.name;
    EXPECT_TRUE(shape.HasEncrypt) << c.name;
    EXPECT_FALSE(shape.HasPrev) << c.name;
    const auto trailer =
        QpdfOutput("--password=" + ShellQuote("owner pw") + " --show-object=trailer " + ShellQuote(out));
    ASSERT_TRUE(trailer.has_value()) << c.name;
    EXPECT_NE(trailer->find("/Encrypt " + std::to_string(input.LastObject + 1) + " 0 R"), std::string::npos) << c.name;

    EXPECT_TRUE(CheckPasses(out, "user pw")) << c.name << "\n" << QpdfCheck(out, "user pw").Output;
    EXPECT_TRUE(CheckPasses(out, "owner pw")) << c.name;
    EXPECT_FALSE(CheckPasses(out)) << c.name;  // the user password is needed

    const std::string asUser = QpdfEncryptionJson(out, "user pw");
    EXPECT_EQ(JsonValue(asUser, "method"), c.method) << c.name;
    EXPECT_EQ(JsonValue(asUser, "bits"), c.bits) << c.name;
    EXPECT_EQ(JsonValue(asUser, "R"), c.revision) << c.name;
    EXPECT_EQ(JsonValue(asUser, "userpasswordmatched"), "true") << c.name;
    EXPECT_EQ(JsonValue(asUser, "ownerpasswordmatched"), "false") << c.name;
    EXPECT_EQ(JsonValue(QpdfEncryptionJson(out, "owner pw"), "ownerpasswordmatched"), "true") << c.name;
    auto allowed = [&](int k) { return c.p[k] == 1 ? "true" : "false"; };
    EXPECT_EQ(JsonValue(asUser, "printlow"), allowed(0)) << c.name;
    EXPECT_EQ(JsonValue(asUser, "extract"), allowed(1)) << c.name;
    EXPECT_EQ(JsonValue(asUser, "modifyother"), allowed(2)) << c.name;
    EXPECT_EQ(JsonValue(asUser, "modifyannotations"), allowed(3)) << c.name;
    if (c.level > 0) {
      // Revision 3 and on carry the second option set.
      EXPECT_EQ(JsonValue(asUser, "modifyforms"), allowed(4)) << c.name;
      EXPECT_EQ(JsonValue(asUser, "accessibility"), allowed(5)) << c.name;
      EXPECT_EQ(JsonValue(asUser, "modifyassembly"), allowed(6)) << c.name;
      EXPECT_EQ(JsonValue(asUser, "printhigh"), c.p[0] == 1 && c.p[7] == 1 ? "true" : "false") << c.name;
    }
    {
      // The bits of the second option set (256 to 2048) follow it from revision 3 on; revision 2 has no
      // such set and keeps them set (they were cleared with it).
      TFileStream file(out);
      TSmartPDFReader reader(&file);
      TSmartPDFInfo info(&reader);
      const auto p = static_cast<uint32_t>(info.Encryption.Permissions);
      uint32_t second = 0;
      for (int bit = 0; bit < 4; ++bit)
        if (c.p[4 + bit] == 1) second |= 0x100u << bit;
      EXPECT_EQ(p & 0xF00u, c.level == 0 ? 0xF00u : second) << c.name << " P " << p;
      EXPECT_EQ(p & 0x3Cu,
                (c.p[0] == 1 ? 4u : 0) | (c.p[1] == 1 ? 16u : 0) | (c.p[2] == 1 ? 8u : 0) | (c.p[3] == 1 ? 32u : 0))
          << c.name;
    }

    EXPECT_EQ(PdfText(out, "user pw"), PdfText(in)) << c.name;
    EXPECT_NE(PdfText(out, "user pw").find("Guarded second page"), std::string::npos) << c.name;
    EXPECT_EQ(PdfinfoTitle(out, "user pw"), "Guarded title") << c.name;
    if (c.level < 2) {
      // (pdfinfo decrypts metadata that AES leaves plain, so it judges the RC4 levels only.)
      const std::string meta = RunCommand("pdfinfo -meta -upw " + ShellQuote("user pw") + " " + ShellQuote(out)).Output;
      EXPECT_NE(meta.find(kXmp), std::string::npos) << c.name;
    }
    // The page text is never in the clear; the metadata only with AES, which leaves it plain.
    const std::string bytes = ReadFileBytes(out);
    EXPECT_EQ(bytes.find("Guarded first page"), std::string::npos) << c.name;
    EXPECT_EQ(bytes.find("Guarded title"), std::string::npos) << c.name;
    EXPECT_EQ(bytes.find("Guarded metadata") != std::string::npos, c.level == 2) << c.name;
  }
}

// Inputs that keep objects in object streams behind a cross-reference stream, and one without an
// identifier: the copy (a classic table, every object on its own) opens in qpdf with the same text.
TEST(KavrelFileSecurity, EncryptFileOfObjectStreamsAndWithoutIdentifier) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext") || !ToolAvailable("pdfinfo"))
    GTEST_SKIP() << "qpdf, pdftotext or pdfinfo is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), PlainSource("1.5"));
  WriteFileBytes(dir.File("no-id.pdf"), PlainSource("1.4", false));
  RunCommand("qpdf --object-streams=generate " + ShellQuote(dir.File("plain.pdf")) + " " +
             ShellQuote(dir.File("objstm.pdf")));
  ASSERT_TRUE(std::filesystem::exists(dir.File("objstm.pdf")));
  {
    TFileStream file(dir.File("objstm.pdf"));
    TSmartPDFReader reader(&file);
    ASSERT_EQ(reader.Status, 0);
    bool compressed = false;
    for (int32_t n = 1; n <= reader.GetLastObjectNumber(); ++n) compressed = compressed || reader.IsInObjectStream(n);
    ASSERT_TRUE(compressed);
  }
  for (const char* input : {"objstm.pdf", "no-id.pdf"}) {
    for (int32_t level = 0; level <= 2; ++level) {
      const std::string what = std::string(input) + " level " + std::to_string(level);
      const std::string out = dir.File("out.pdf");
      TKavrel k;
      ASSERT_EQ(k.EncryptFile(Utf8ToWide(dir.File(input)), Utf8ToWide(out), u"o", u"u", level, AllowAll()), 1) << what;
      EXPECT_TRUE(CheckPasses(out, "u")) << what << "\n" << QpdfCheck(out, "u").Output;
      EXPECT_EQ(PdfText(out, "u"), PdfText(dir.File("plain.pdf"))) << what;
      EXPECT_EQ(PdfinfoTitle(out, "u"), "Guarded title") << what;
      EXPECT_EQ(ShapeOf(out).LastObject, ShapeOf(dir.File(input)).LastObject + 1) << what;
      EXPECT_EQ(ReadFileBytes(out).find("/ObjStm"), std::string::npos) << what;
    }
  }
}

// DecryptFile of files encrypted by qpdf (RC4 40 and 128, AES 128 and 256, with and without object
// streams, with the user or the owner password): the copy passes qpdf's check without a password, is not
// encrypted, has no Encrypt and no Prev in its trailer, and shows the same text and title.
TEST(KavrelFileSecurity, DecryptFileOfQpdfFiles) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext") || !ToolAvailable("pdfinfo"))
    GTEST_SKIP() << "qpdf, pdftotext or pdfinfo is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, PlainSource("1.4"));
  const std::string text = PdfText(plain);
  struct TCase {
    const char* name;
    const char* arguments;  // user owner length [options]
    const char16_t* password;
    const char* before = "";  // qpdf options before the encryption
  };
  const TCase cases[] = {
      {"RC4 40, user password", "user owner 40", u"user"},
      {"RC4 40, owner password", "user owner 40 --print=n", u"owner"},
      {"RC4 40, empty user password", "'' owner 40", u""},
      {"RC4 128, user password", "user owner 128 --use-aes=n", u"user"},
      {"RC4 128, owner password", "user owner 128 --use-aes=n --modify=none", u"owner"},
      {"AES 128, user password", "user owner 128 --use-aes=y", u"user"},
      {"AES 128, owner password", "user owner 128 --use-aes=y --extract=n", u"owner"},
      {"AES 128, clear metadata", "user owner 128 --use-aes=y --cleartext-metadata", u"user"},
      {"AES 128, object streams", "user owner 128 --use-aes=y", u"user", "--object-streams=generate"},
      {"RC4 128, object streams", "user owner 128 --use-aes=n", u"owner", "--object-streams=generate"},
      {"AES 256", "user owner 256", u"user"},
      {"AES 256, object streams", "user owner 256", u"owner", "--object-streams=generate"},
  };
  for (const TCase& c : cases) {
    const std::string in = dir.File("encrypted.pdf"), out = dir.File("decrypted.pdf");
    ASSERT_TRUE(QpdfRewrite(plain, std::string(c.before) + " --encrypt " + c.arguments, in)) << c.name;
    const std::string original = ReadFileBytes(in);
    TKavrel k;
    ASSERT_EQ(k.DecryptFile(Utf8ToWide(in), Utf8ToWide(out), c.password), 1) << c.name << ": " << k.LastErrorCode();
    EXPECT_EQ(k.LastErrorCode(), 0) << c.name;
    EXPECT_EQ(ReadFileBytes(in), original) << c.name;
    EXPECT_TRUE(CheckPasses(out)) << c.name << "\n" << QpdfCheck(out).Output;
    EXPECT_EQ(RunCommand("qpdf --show-encryption " + ShellQuote(out)).Output, "File is not encrypted\n") << c.name;
    const TShape input = ShapeOf(in), shape = ShapeOf(out);
    EXPECT_FALSE(shape.HasEncrypt) << c.name;
    EXPECT_FALSE(shape.HasPrev) << c.name;
    EXPECT_EQ(shape.Version, input.Version) << c.name;
    EXPECT_EQ(shape.LastObject, input.LastObject) << c.name;
    const auto trailer = QpdfOutput("--show-object=trailer " + ShellQuote(out));
    ASSERT_TRUE(trailer.has_value()) << c.name;
    EXPECT_EQ(trailer->find("/Encrypt"), std::string::npos) << c.name;
    EXPECT_EQ(trailer->find("/Prev"), std::string::npos) << c.name;
    EXPECT_EQ(PdfText(out), text) << c.name;
    EXPECT_EQ(PdfinfoTitle(out), "Guarded title") << c.name;
    // The values read as they are, without any decryption.
    TFileStream file(out);
    TSmartPDFReader reader(&file);
    TSmartPDFInfo info(&reader);
    EXPECT_EQ(info.EncryptionState, 0) << c.name;
    EXPECT_EQ(info.GetInfoValue("Title"), "Guarded title") << c.name;
    EXPECT_EQ(info.GetInfoValue("Author"), "An author") << c.name;
    EXPECT_EQ(info.GetMetadata(), kXmp) << c.name;
  }
}

// An encrypted copy made here decrypts back to the same text and information.
TEST(KavrelFileSecurity, EncryptThenDecrypt) {
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("e.pdf"), decrypted = dir.File("d.pdf");
  WriteFileBytes(plain, PlainSource("1.4"));
  for (int32_t level = 0; level <= 2; ++level) {
    TKavrel k;
    ASSERT_EQ(k.EncryptFile(Utf8ToWide(plain), Utf8ToWide(encrypted), u"\u00e9owner", u"user", level, AllowAll()), 1);
    for (const char16_t* password : {u"user", u"\u00e9owner"}) {
      ASSERT_EQ(k.DecryptFile(Utf8ToWide(encrypted), Utf8ToWide(decrypted), password), 1)
          << level << " " << k.LastErrorCode();
      TFileStream file(decrypted);
      TSmartPDFReader reader(&file);
      ASSERT_EQ(reader.Status, 0);
      TSmartPDFInfo info(&reader);
      EXPECT_EQ(info.EncryptionState, 0) << level;
      EXPECT_EQ(info.GetInfoValue("Title"), "Guarded title") << level;
      EXPECT_EQ(info.GetMetadata(), kXmp) << level;
      EXPECT_EQ(info.PageCount, 2) << level;
      // The place of the Encrypt dictionary holds nothing now.
      EXPECT_EQ(reader.GetLastObjectNumber(), ShapeOf(plain).LastObject + 1) << level;
      EXPECT_EQ(reader.ReadObjectText(reader.GetLastObjectNumber()).find("Standard"), std::string::npos) << level;
      if (ToolAvailable("pdftotext")) {
        EXPECT_EQ(PdfText(decrypted), PdfText(plain)) << level;
      }
    }
  }
}

// DecryptFile of attachments-only files (AESV2 and AESV3 under EFF, strings and streams plain): the
// embedded file comes out plain whether its stream is typed, names its crypt filter or says neither (the
// file specification in the EmbeddedFiles tree tells it), in a flat tree and in one of kids with a cycle.
TEST(KavrelFileSecurity, DecryptFileOfAttachmentsOnlyFiles) {
  TTempDir dir;
  const char* const entries[] = {"", "/Type /EmbeddedFile",
                                 "/Type /EmbeddedFile /Filter [/Crypt] /DecodeParms [<< /Name /StdCF >>]"};
  for (TPDFCryptMethod method : {TPDFCryptMethod::AESV2, TPDFCryptMethod::AESV3})
    for (const char* fileEntries : entries)
      for (bool kids : {false, true}) {
        SCOPED_TRACE(std::string(method == TPDFCryptMethod::AESV2 ? "AESV2 " : "AESV3 ") + "<< " + fileEntries + " >>" +
                     (kids ? ", kids with a cycle" : ""));
        TAttachmentsOnlyForm form;
        form.Method = method;
        form.FileEntries = fileEntries;
        if (kids) {
          form.Tree = "<< /Kids [10 0 R] >>";
          form.TreeObjects = {{10, "<< /Kids [11 0 R 10 0 R] >>"},
                              {11, "<< /Limits [(a.txt) (a.txt)] /Names [(a.txt) 5 0 R] >>"}};
        }
        const std::string in = dir.File("in.pdf"), out = dir.File("out.pdf");
        WriteFileBytes(in, AttachmentsOnlyFile("user", form));
        TKavrel k;
        ASSERT_EQ(k.DecryptFile(Utf8ToWide(in), Utf8ToWide(out), u"user"), 1) << k.LastErrorCode();
        const std::string plain = ReadFileBytes(out);
        EXPECT_NE(plain.find("secret attachment"), std::string::npos);
        if (ToolAvailable("qpdf"))
          EXPECT_EQ(RunCommand("qpdf --show-attachment=a.txt " + ShellQuote(out)).Output, "secret attachment");
      }
}

// DecryptFile's refusals: each answers 0 with its code, makes no file and leaves an existing output.
TEST(KavrelFileSecurity, DecryptFileRefusals) {
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), PlainSource());
  WriteFileBytes(dir.File("garbage.pdf"), "%PDF-1.4\nnothing else\n");
  auto withEncrypt = [&](const char* name, const std::string& dictionary) {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.Add(3, dictionary);
    b.EndSection("/Root 1 0 R /Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00>]");
    WriteFileBytes(dir.File(name), b.Text());
  };
  withEncrypt("no-version.pdf", "<< /Filter /Standard >>");
  withEncrypt("other-handler.pdf", "<< /Filter /Vendor /V 2 /R 3 /Length 128 /O <00> /U <00> /P -4 >>");
  {
    TKavrel k;
    ASSERT_EQ(k.EncryptFile(Utf8ToWide(dir.File("plain.pdf")), Utf8ToWide(dir.File("encrypted.pdf")), u"owner", u"user",
                            2, AllowAll()),
              1);
  }
  const std::string kept = "the old output\n";
  struct TCase {
    const char* name;
    const char* input;
    const char16_t* password;
    int32_t error;
  };
  const TCase cases[] = {
      {"not encrypted", "plain.pdf", u"", 405},
      {"Encrypt without a version", "no-version.pdf", u"", 405},
      {"another security handler", "other-handler.pdf", u"", 405},
      {"wrong password", "encrypted.pdf", u"wrong", 404},
      {"no password", "encrypted.pdf", u"", 404},
      {"missing input", "missing.pdf", u"", 401},
      {"not a PDF", "garbage.pdf", u"", 409},
  };
  for (const TCase& c : cases) {
    WriteFileBytes(dir.File("out.pdf"), kept);
    const std::vector<std::string> before = FolderNames(dir.Path());
    TKavrel k;
    EXPECT_EQ(k.DecryptFile(Utf8ToWide(dir.File(c.input)), Utf8ToWide(dir.File("out.pdf")), c.password), 0) << c.name;
    EXPECT_EQ(k.LastErrorCode(), c.error) << c.name;
    EXPECT_EQ(ReadFileBytes(dir.File("out.pdf")), kept) << c.name;
    EXPECT_EQ(FolderNames(dir.Path()), before) << c.name;
    std::filesystem::remove(dir.File("out.pdf"));
    TKavrel fresh;
    fresh.DecryptFile(Utf8ToWide(dir.File(c.input)), Utf8ToWide(dir.File("out.pdf")), c.password);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.pdf"))) << c.name;
  }
}

// Writing over the input, by its own name or another name of the same file, and over a read-only file
// answers 402 and leaves the file intact.
TEST(KavrelFileSecurity, OutputThatMayNotBeReplaced) {
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
  WriteFileBytes(plain, PlainSource());
  {
    TKavrel k;
    ASSERT_EQ(k.EncryptFile(Utf8ToWide(plain), Utf8ToWide(encrypted), u"owner", u"user", 1, AllowAll()), 1);
  }
  std::filesystem::create_hard_link(plain, dir.File("plain-link.pdf"));
  std::filesystem::create_hard_link(encrypted, dir.File("encrypted-link.pdf"));
  WriteFileBytes(dir.File("locked.pdf"), "locked\n");
  ::chmod(dir.File("locked.pdf").c_str(), 0444);
  const bool rootIgnoresModes = ::geteuid() == 0;
  struct TCase {
    const char* name;
    bool encrypt;  // else decrypt
    const char* input;
    const char* output;
  };
  const TCase cases[] = {
      {"encrypt over the input", true, "plain.pdf", "plain.pdf"},
      {"encrypt over another name of the input", true, "plain.pdf", "plain-link.pdf"},
      {"encrypt over a read-only file", true, "plain.pdf", "locked.pdf"},
      {"decrypt over the input", false, "encrypted.pdf", "encrypted.pdf"},
      {"decrypt over another name of the input", false, "encrypted.pdf", "encrypted-link.pdf"},
      {"decrypt over a read-only file", false, "encrypted.pdf", "locked.pdf"},
  };
  for (const TCase& c : cases) {
    if (rootIgnoresModes && std::string(c.output) == "locked.pdf") continue;
    const std::string before = ReadFileBytes(dir.File(c.output));
    TKavrel k;
    const int32_t answer = c.encrypt
                               ? k.EncryptFile(Utf8ToWide(dir.File(c.input)), Utf8ToWide(dir.File(c.output)), u"owner",
                                               u"user", 0, AllowAll())
                               : k.DecryptFile(Utf8ToWide(dir.File(c.input)), Utf8ToWide(dir.File(c.output)), u"user");
    EXPECT_EQ(answer, 0) << c.name;
    EXPECT_EQ(k.LastErrorCode(), 402) << c.name;
    EXPECT_EQ(ReadFileBytes(dir.File(c.output)), before) << c.name;
  }
  EXPECT_EQ(ReadFileBytes(plain), PlainSource());
}

// Every corpus file, damaged ones included, analysed without a crash; the smaller ones encrypted
// (unencrypted files) or decrypted with the empty password (encrypted files) without a crash; a copy written of a file
// qpdf checks without errors passes qpdf's check too, with the same page count.
TEST(KavrelFileSecurity, CorpusFilesCopiedSoundly) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  constexpr uintmax_t kJudgedSize = 24 * 1024;
  const std::set<std::string> kTablesPointingBeside = {"no-space-in-xref.pdf"};
  auto Name = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
  const bool qpdf = ToolAvailable("qpdf");
  TTempDir dir;
  const std::string out = dir.File("copy.pdf");
  TKavrel k;
  int written = 0, judged = 0;
  std::vector<std::string> unsound;
  for (const std::string& folder : {std::string("qpdf"), std::string("sample-files")}) {
    for (const std::string& path : CorpusFiles(folder)) {
      const TKavrelHandle analysis = k.AnalyseFile(Utf8ToWide(path), u"");
      std::string encrypted;
      k.GetAnalysisInfo(analysis, 20, encrypted);
      k.DeleteAnalysis(analysis);
      // Copies of the smaller files keep the time of the test short (every copy is synced to disk).
      if (std::filesystem::file_size(path) > kJudgedSize) continue;
      std::filesystem::remove(out);
      const int32_t answer = encrypted == "1"
                                 ? k.DecryptFile(Utf8ToWide(path), Utf8ToWide(out), u"")
                                 : k.EncryptFile(Utf8ToWide(path), Utf8ToWide(out), u"o", u"", 2, AllowAll());
      EXPECT_EQ(answer == 1, std::filesystem::exists(out)) << path;
      if (answer != 1) continue;
      ++written;
      // qpdf judges the files that direct access reads as they are: a table that points beside its
      // objects is repaired by qpdf, not by the direct reader.
      // Every fourth copy is judged: each run of a tool costs far more than the copy.
      if (!qpdf || kTablesPointingBeside.count(Name(path)) || written % 4 != 0) continue;
      const TCommandResult source = QpdfCheck(path);
      if (source.ExitCode != 0 || source.Output.find("WARNING") != std::string::npos) continue;
      const int32_t pages = QpdfPageCount(path);
      ++judged;
      const TCommandResult copy = QpdfCheck(out);
      const TCommandResult count = RunCommand("qpdf --show-npages " + ShellQuote(out) + " 2>/dev/null");
      if (copy.ExitCode != 0 || std::atoi(count.Output.c_str()) != pages) unsound.push_back(path);
    }
  }
  EXPECT_GT(written, 100);
  if (qpdf) {
    EXPECT_GT(judged, 40);
  }
  std::string list;
  for (const std::string& path : unsound) list += path + "\n";
  EXPECT_TRUE(unsound.empty()) << unsound.size() << " of " << judged << " copies unsound:\n" << list;
}
