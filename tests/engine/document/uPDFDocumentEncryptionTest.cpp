// Encryption for saving judged by qpdf and pdftotext: documents set up with each cipher open with their
// passwords and read as the original, their strings and streams are not in the clear, removal gives a
// file that needs no password, loaded encrypted files save readable, and fingerprints carry a set-up from
// one document to another while every damaged fingerprint is refused with the document unchanged.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFEncrypt.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

constexpr const char* kPageText = "Marker page text";
constexpr const char* kTitle = "Marker title";

// A plain one-page document with an information dictionary, a shown text and an XMP stream.
std::string PlainSource() {
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 7 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 400 300] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
  b.AddStream(4, "", std::string("BT /F1 18 Tf 20 150 Td (") + kPageText + ") Tj ET");
  b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.Add(6, std::string("<< /Title (") + kTitle + ") /Producer (Kavrel tests) >>");
  b.AddStream(7, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>MarkerXMP</x:xmpmeta>");
  b.EndSection("/Root 1 0 R /Info 6 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The value of one parameter in qpdf's JSON encryption report ("R": 4 -> "4", "method": "AESv2" -> AESv2).
std::string JsonParameter(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\": ";
  const size_t p = json.find(tag);
  if (p == std::string::npos) return std::string();
  size_t b = p + tag.size(), e = b;
  while (e < json.size() && json[e] != ',' && json[e] != '\n') ++e;
  std::string value = json.substr(b, e - b);
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

std::string EncryptionReport(const std::string& path, const std::string& password) {
  return QpdfOutput("--json --json-key=encrypt --password=" + ShellQuote(password) + " " + ShellQuote(path))
      .value_or(std::string());
}

// The text of a file as pdftotext reads it after qpdf decrypted it with the password.
std::string DecryptedText(const TTempDir& dir, const std::string& path, const std::string& password) {
  const std::string plain = dir.File("decrypted.pdf");
  std::filesystem::remove(plain);
  if (!QpdfOutput("--decrypt --stream-data=uncompress --password=" + ShellQuote(password) + " " + ShellQuote(path) +
                  " " + ShellQuote(plain)))
    return "(qpdf --decrypt failed)";
  std::string text;
  if (!RunCapture("pdftotext -q " + ShellQuote(plain) + " -", text)) return "(pdftotext failed)";
  return text;
}

int RequiresPassword(const std::string& path) {
  return RunCommand("qpdf --requires-password " + ShellQuote(path)).ExitCode;
}

bool ToolsAvailable() {
  return ToolAvailable("qpdf") && ToolAvailable("pdftotext");
}

// A fingerprint's plain text from its fields, enciphered under the key as the document writes it.
struct TFingerprintFields {
  std::string Marker = "KVLFINGERPRINT1";
  std::string O, U;
  uint32_t KeyLength = 0, P = 0, V = 0, R = 0;
  std::string ID, Key;
  bool DropKey = false;
};

std::string Number8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

std::string MakeFingerprint(const TFingerprintFields& f,
                            const std::string& key = TPDFDocument::kDefaultFingerprintKey) {
  std::string plain = f.Marker;
  plain += Number8(static_cast<uint32_t>(f.O.size())) + f.O;
  plain += Number8(static_cast<uint32_t>(f.U.size())) + f.U;
  plain += Number8(f.KeyLength) + Number8(f.P) + Number8(f.V) + Number8(f.R);
  plain += Number8(static_cast<uint32_t>(f.ID.size())) + f.ID;
  if (!f.DropKey) plain += Number8(static_cast<uint32_t>(f.Key.size())) + f.Key;
  std::string hex = ToHex(RC4Encrypt(key, plain));
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// The fields of a fingerprint the document made (the inverse of MakeFingerprint).
TFingerprintFields ReadFingerprint(const std::string& fingerprint) {
  const std::string plain = RC4Decrypt(TPDFDocument::kDefaultFingerprintKey, FromHex(fingerprint));
  TFingerprintFields f;
  size_t p = 0;
  auto number = [&] {
    const uint32_t v = static_cast<uint32_t>(std::stoul(plain.substr(p, 8), nullptr, 16));
    p += 8;
    return v;
  };
  auto text = [&] {
    const uint32_t n = number();
    std::string s = plain.substr(p, n);
    p += n;
    return s;
  };
  f.Marker = plain.substr(0, 15);
  p = 15;
  f.O = text();
  f.U = text();
  f.KeyLength = number();
  f.P = number();
  f.V = number();
  f.R = number();
  f.ID = text();
  f.Key = text();
  return f;
}

std::string SaveText(TPDFDocument& d) {
  std::string text;
  EXPECT_TRUE(d.SaveToString(text));
  return text;
}

// Writes the plain source to the path and reads its text back through pdftotext.
bool WriteOriginal(const std::string& path, std::string& text) {
  WriteFileBytes(path, PlainSource());
  return RunCapture("pdftotext -q " + ShellQuote(path) + " -", text);
}

}  // namespace

// Each cipher: qpdf opens the saved file with both passwords and reports the set-up written; decrypted it
// reads as the original; no string or stream is in the clear (the XMP stream only with AES, which leaves
// metadata plain), and an object made after the set-up is enciphered too.
TEST(PDFDocumentEncryption, SavedSetupsOpenInQpdfAndReadAsTheOriginal) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  TTempDir dir;
  const std::string original = dir.File("original.pdf");
  std::string originalText;
  ASSERT_TRUE(WriteOriginal(original, originalText));
  ASSERT_TRUE(Contains(originalText, kPageText));

  struct TCase {
    uint8_t cipher;
    uint8_t standard, extended;
    const char* v;
    const char* r;
    const char* p;
    const char* method;
    const char* bits;
    bool metadataPlain;
  };
  const TCase cases[] = {
      {0, spPrint | spCopy | spModify | spAnnotate, 0, "1", "2", "-3844", "RC4", "40", false},
      {0, spPrint, 0, "1", "2", "-3900", "RC4", "40", false},
      {1, spPrint | spCopy, epFillInForms | epPrintHighQuality, "2", "3", "-1580", "RC4", "128", false},
      {2, spCopy, epExtractForAccessibility | epAssemble, "4", "4", "-2352", "AESv2", "128", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("cipher ") + std::to_string(c.cipher) + " P " + c.p);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(PlainSource()));
    ASSERT_TRUE(d.Encrypt("owner", "user", c.cipher, c.standard, c.extended));
    EXPECT_EQ(d.EncryptionState(), 1);
    // A stream made after the set-up.
    TPDFStructure& s = d.Structure();
    TPDFStream* late = s.NewStream("MarkerLateStream");
    d.GetCatalog()->SetValue("PieceInfo", d.AddObjectReference(late));
    const std::string saved = SaveText(d);
    const std::string path = dir.File("encrypted.pdf");
    WriteFileBytes(path, saved);

    for (const char* password : {"user", "owner"}) {
      const std::string report = EncryptionReport(path, password);
      EXPECT_EQ(JsonParameter(report, "V"), c.v) << password;
      EXPECT_EQ(JsonParameter(report, "R"), c.r) << password;
      EXPECT_EQ(JsonParameter(report, "P"), c.p) << password;
      EXPECT_EQ(JsonParameter(report, "method"), c.method) << password;
      EXPECT_EQ(JsonParameter(report, "bits"), c.bits) << password;
    }
    EXPECT_TRUE(Contains(EncryptionReport(path, "owner"), "\"ownerpasswordmatched\": true"));
    EXPECT_TRUE(Contains(EncryptionReport(path, "user"), "\"userpasswordmatched\": true"));
    EXPECT_EQ(RequiresPassword(path), 0);
    EXPECT_EQ(DecryptedText(dir, path, "user"), originalText);

    EXPECT_FALSE(Contains(saved, kPageText));
    EXPECT_FALSE(Contains(saved, kTitle));
    EXPECT_FALSE(Contains(saved, "MarkerLateStream"));
    EXPECT_EQ(Contains(saved, "MarkerXMP"), c.metadataPlain);
    const std::string decrypted = ReadFileBytes(dir.File("decrypted.pdf"));
    EXPECT_TRUE(Contains(decrypted, "MarkerLateStream"));
    EXPECT_TRUE(Contains(decrypted, "MarkerXMP"));

    // Our own reader opens it the same way.
    TPDFDocument back;
    ASSERT_TRUE(back.LoadFromString(saved));
    EXPECT_FALSE(back.PasswordAccepted());
    EXPECT_TRUE(back.CheckOwnerPassword("owner"));
    back.SetPassword("user");
    ASSERT_TRUE(back.PasswordAccepted());
    EXPECT_EQ(back.GetInformation("Title"), kTitle);
    EXPECT_EQ(back.SecurityInfo(), c.cipher);
  }
}

// An update appends to the loaded bytes: after the set-up was made or applied from a fingerprint it would
// ship the plain original beside the encrypted objects, so every form of it is refused (no file is
// made) and only the full save, which holds nothing in the clear, is written.
TEST(PDFDocumentEncryption, UpdatesAfterASetUpAreRefused) {
  TTempDir dir;
  TPDFDocument source;
  ASSERT_TRUE(source.LoadFromString(PlainSource()));
  ASSERT_TRUE(source.Encrypt("owner", "user", 1, spPrint, 0));
  const std::string fingerprint = source.GetEncryptionFingerprint();
  for (int how = 0; how < 4; ++how) {
    SCOPED_TRACE(how < 3 ? "cipher " + std::to_string(how) : std::string("fingerprint"));
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(PlainSource()));
    std::string update;
    ASSERT_TRUE(d.SaveIncToString(update));  // before the set-up an update is made
    if (how < 3)
      ASSERT_TRUE(d.Encrypt("owner", "user", static_cast<uint8_t>(how), spPrint, 0));
    else
      ASSERT_TRUE(d.EncryptWithFingerprint(fingerprint));
    EXPECT_FALSE(d.SaveIncToString(update));
    EXPECT_TRUE(update.empty());
    TMemoryStream stream;
    EXPECT_FALSE(d.SaveIncToStream(stream));
    EXPECT_EQ(stream.GetSize(), 0);
    const std::string path = dir.File("update.pdf");
    EXPECT_FALSE(d.SaveIncToFile(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string saved = SaveText(d);
    EXPECT_FALSE(Contains(saved, kPageText));
    EXPECT_FALSE(Contains(saved, kTitle));
  }
}

// Without an owner password the user password is the owner password too; without an ID one is made whose
// two elements are equal.
TEST(PDFDocumentEncryption, EmptyOwnerPasswordAndMissingID) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  TTempDir dir;
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  ASSERT_TRUE(d.Encrypt("", "same", 1, spPrint, 0));
  const std::string path = dir.File("e.pdf");
  WriteFileBytes(path, SaveText(d));
  const std::string report = EncryptionReport(path, "same");
  EXPECT_TRUE(Contains(report, "\"ownerpasswordmatched\": true")) << report;
  EXPECT_TRUE(Contains(report, "\"userpasswordmatched\": true")) << report;
  TPDFDocument back;
  ASSERT_TRUE(back.LoadFromString(ReadFileBytes(path)));
  TPDFArray* id = back.GetID();
  ASSERT_EQ(id->Count(), 2);
  EXPECT_EQ(id->GetItem(0)->WriteToString(), id->GetItem(1)->WriteToString());
}

// Files qpdf encrypted (AES-256 included), opened with the user password: saved in full and as an update
// they keep their encryption and read as before; removed, the encryption is gone and the text the same.
TEST(PDFDocumentEncryption, LoadedEncryptedFilesSaveReadableAndUnencrypt) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  TTempDir dir;
  const std::string original = dir.File("original.pdf");
  std::string originalText;
  ASSERT_TRUE(WriteOriginal(original, originalText));

  const std::string packed = dir.File("packed.pdf");
  ASSERT_TRUE(QpdfOutput("--object-streams=generate " + ShellQuote(original) + " " + ShellQuote(packed)));
  struct TCase {
    const char* args;
    const char* r;
    bool objectStreams;
  };
  const TCase cases[] = {{"user owner 40", "2", false},
                         {"user owner 128 --use-aes=n", "3", false},
                         {"user owner 128 --use-aes=y", "4", false},
                         {"user owner 256", "6", false},
                         {"'' owner 128 --use-aes=y", "4", true},
                         {"'' owner 256", "6", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.args) + (c.objectStreams ? " with object streams" : ""));
    const std::string fixture = dir.File("fixture.pdf");
    ASSERT_TRUE(QpdfEncrypt(c.objectStreams ? packed : original, c.args, fixture));
    const std::string bytes = ReadFileBytes(fixture);
    // The object-stream files have an empty user password: the members a load reads before a password is
    // given stay unreadable otherwise (a limit of the loader).
    const std::string user = c.objectStreams ? "" : "user";

    for (const bool incremental : {false, true}) {
      SCOPED_TRACE(incremental ? "incremental" : "full");
      TPDFDocument d;
      ASSERT_TRUE(d.LoadFromString(bytes));
      d.SetPassword(user);
      ASSERT_TRUE(d.PasswordAccepted());
      EXPECT_EQ(d.GetInformation("Title"), kTitle);
      std::string saved;
      ASSERT_TRUE(incremental ? d.SaveIncToString(saved) : d.SaveToString(saved));
      const std::string path = dir.File("saved.pdf");
      WriteFileBytes(path, saved);
      EXPECT_EQ(JsonParameter(EncryptionReport(path, user), "R"), c.r);
      EXPECT_EQ(DecryptedText(dir, path, user), originalText);
    }

    {
      SCOPED_TRACE("unencrypted");
      TPDFDocument d;
      ASSERT_TRUE(d.LoadFromString(bytes));
      d.SetPassword("owner");
      ASSERT_TRUE(d.Unencrypt());
      EXPECT_EQ(d.EncryptionState(), 0);
      EXPECT_EQ(d.GetInformation("Title"), kTitle);
      std::string saved;
      // An update would keep the encrypted revision in the file: only the full save is made.
      EXPECT_FALSE(d.SaveIncToString(saved));
      EXPECT_TRUE(saved.empty());
      ASSERT_TRUE(d.SaveToString(saved));
      const std::string path = dir.File("plain.pdf");
      WriteFileBytes(path, saved);
      EXPECT_EQ(RequiresPassword(path), 2);
      std::string text;
      ASSERT_TRUE(RunCapture("pdftotext -q " + ShellQuote(path) + " -", text));
      EXPECT_EQ(text, originalText);
      TPDFDocument back;
      ASSERT_TRUE(back.LoadFromString(saved));
      EXPECT_EQ(back.EncryptionState(), 0);
      EXPECT_EQ(back.GetInformation("Title"), kTitle);
    }
  }
}

// Removal is refused, changing nothing, without encryption and without an accepted password.
TEST(PDFDocumentEncryption, UnencryptRefusals) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string original = dir.File("original.pdf");
  WriteFileBytes(original, PlainSource());
  TPDFDocument plain;
  ASSERT_TRUE(plain.LoadFromString(PlainSource()));
  EXPECT_FALSE(plain.Unencrypt());

  const std::string fixture = dir.File("fixture.pdf");
  ASSERT_TRUE(QpdfEncrypt(original, "user owner 128", fixture));
  TPDFDocument closed;
  ASSERT_TRUE(closed.LoadFromString(ReadFileBytes(fixture)));
  const std::string before = SaveText(closed);
  EXPECT_FALSE(closed.Unencrypt());
  closed.SetPassword("wrong");
  EXPECT_FALSE(closed.Unencrypt());
  EXPECT_EQ(closed.EncryptionState(), 1);
  EXPECT_EQ(SaveText(closed), before);
}

// A fingerprint taken from an opened file (with either password) puts the same set-up on a plain document:
// the passwords of the source open the result, the first ID is the source's and the second a new one.
// Lower case and separators are read the same.
TEST(PDFDocumentEncryption, FingerprintsCarryTheSetUp) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  TTempDir dir;
  const std::string original = dir.File("original.pdf");
  std::string originalText;
  ASSERT_TRUE(WriteOriginal(original, originalText));

  struct TCase {
    const char* args;
    const char* r;
    bool lowerCase;
  };
  const TCase cases[] = {{"user owner 40", "2", false},
                         {"user owner 128 --use-aes=n", "3", true},
                         {"user owner 128 --use-aes=y", "4", false},
                         {"user owner 128 --use-aes=y --cleartext-metadata", "4", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string fixture = dir.File("fixture.pdf");
    ASSERT_TRUE(QpdfEncrypt(original, c.args, fixture));
    TPDFDocument source;
    ASSERT_TRUE(source.LoadFromString(ReadFileBytes(fixture)));
    EXPECT_EQ(source.GetEncryptionFingerprint(), "");  // no password accepted yet
    source.SetPassword("user");
    const std::string fingerprint = source.GetEncryptionFingerprint();
    ASSERT_FALSE(fingerprint.empty());
    source.SetPassword("owner");
    EXPECT_EQ(source.GetEncryptionFingerprint(), fingerprint);

    std::string spaced;
    for (size_t i = 0; i < fingerprint.size(); i += 2) {
      spaced += c.lowerCase ? static_cast<char>(std::tolower(fingerprint[i])) : fingerprint[i];
      spaced += c.lowerCase ? static_cast<char>(std::tolower(fingerprint[i + 1])) : fingerprint[i + 1];
      spaced += i % 64 == 62 ? "\r\n" : " ";
    }
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(PlainSource()));
    ASSERT_TRUE(d.EncryptWithFingerprint(spaced));
    EXPECT_EQ(d.EncryptionState(), 1);
    const std::string saved = SaveText(d);
    const std::string path = dir.File("from-fingerprint.pdf");
    WriteFileBytes(path, saved);
    EXPECT_FALSE(Contains(saved, kPageText));
    EXPECT_TRUE(Contains(EncryptionReport(path, "owner"), "\"ownerpasswordmatched\": true"));
    EXPECT_TRUE(Contains(EncryptionReport(path, "user"), "\"userpasswordmatched\": true"));
    EXPECT_EQ(JsonParameter(EncryptionReport(path, "user"), "R"), c.r);
    EXPECT_EQ(DecryptedText(dir, path, "user"), originalText);

    TPDFDocument back;
    ASSERT_TRUE(back.LoadFromString(saved));
    TPDFArray* id = back.GetID();
    ASSERT_EQ(id->Count(), 2);
    EXPECT_EQ(id->GetItem(0)->WriteToString(), "<00112233445566778899AABBCCDDEEFF>");
    EXPECT_NE(id->GetItem(1)->WriteToString(), "<00112233445566778899AABBCCDDEEFF>");
    // The round trip: the set-up read back gives the same fingerprint but for the new second ID.
    back.SetPassword("user");
    TFingerprintFields a = ReadFingerprint(fingerprint), r = ReadFingerprint(back.GetEncryptionFingerprint());
    EXPECT_EQ(ToHex(r.Key), ToHex(a.Key));
    EXPECT_EQ(ToHex(r.O), ToHex(a.O));
    EXPECT_EQ(ToHex(r.U), ToHex(a.U));
    EXPECT_EQ(r.P, a.P);
    EXPECT_EQ(r.V, a.V);
    EXPECT_EQ(r.R, a.R);
  }
}

// A document set up by Encrypt gives a fingerprint at once; an AES-256 file and a plain one give none.
TEST(PDFDocumentEncryption, FingerprintOfOwnSetUpAndOfSetUpsWithout) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(PlainSource()));
  EXPECT_EQ(d.GetEncryptionFingerprint(), "");
  ASSERT_TRUE(d.Encrypt("owner", "user", 2, spPrint, 0));
  const TFingerprintFields f = ReadFingerprint(d.GetEncryptionFingerprint());
  EXPECT_EQ(f.V, 4u);
  EXPECT_EQ(f.R, 4u);
  EXPECT_EQ(f.KeyLength, 128u);
  EXPECT_EQ(f.Key.size(), 16u);

  const std::string original = dir.File("original.pdf");
  WriteFileBytes(original, PlainSource());
  const std::string fixture = dir.File("aes256.pdf");
  ASSERT_TRUE(QpdfEncrypt(original, "user owner 256", fixture));
  TPDFDocument aes;
  ASSERT_TRUE(aes.LoadFromString(ReadFileBytes(fixture)));
  aes.SetPassword("user");
  ASSERT_TRUE(aes.PasswordAccepted());
  EXPECT_EQ(aes.GetEncryptionFingerprint(), "");
}

// Every damaged fingerprint is refused before anything changes: the document saves byte for byte as before.
TEST(PDFDocumentEncryption, DamagedFingerprintsAreRefused) {
  TPDFDocument source;
  ASSERT_TRUE(source.LoadFromString(PlainSource()));
  ASSERT_TRUE(source.Encrypt("owner", "user", 1, spPrint, 0));
  const std::string good = source.GetEncryptionFingerprint();
  const TFingerprintFields base = ReadFingerprint(good);

  struct TCase {
    const char* name;
    std::string fingerprint;
  };
  auto with = [&](auto change) {
    TFingerprintFields f = base;
    change(f);
    return MakeFingerprint(f);
  };
  const std::vector<TCase> cases = {
      {"cut short", good.substr(0, good.size() - 10)},
      {"cut after the marker", good.substr(0, 30)},
      {"empty", ""},
      {"no file key", with([](TFingerprintFields& f) { f.DropKey = true; })},
      {"wrong marker", with([](TFingerprintFields& f) { f.Marker = "NOTAFINGERPRINT"; })},
      {"key length 32", with([](TFingerprintFields& f) { f.KeyLength = 32; })},
      {"key length 136", with([](TFingerprintFields& f) { f.KeyLength = 136; })},
      {"key length 44", with([](TFingerprintFields& f) { f.KeyLength = 44; })},
      {"key of another length", with([](TFingerprintFields& f) { f.Key.pop_back(); })},
      {"V 3 R 3", with([](TFingerprintFields& f) { f.V = 3; })},
      {"V 5 R 6", with([](TFingerprintFields& f) {
         f.V = 5;
         f.R = 6;
       })},
      {"V 2 R 4", with([](TFingerprintFields& f) { f.R = 4; })},
      {"ID that does not parse", with([](TFingerprintFields& f) { f.ID = "[<0011"; })},
      {"ID that is no array", with([](TFingerprintFields& f) { f.ID = "/Name"; })},
      {"ID of no strings", with([](TFingerprintFields& f) { f.ID = "[ 1 2 ]"; })},
      {"bytes after the key", good + "0A0B"},
      {"another fingerprint key", [&] { return MakeFingerprint(base, "otherKey1"); }()},
  };
  // The table's fingerprints differ from the good one only where they say.
  EXPECT_EQ(MakeFingerprint(base), good);

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(PlainSource()));
    const std::string before = SaveText(d);
    const int32_t objects = d.Objects().Count();
    EXPECT_FALSE(d.EncryptWithFingerprint(c.fingerprint));
    EXPECT_EQ(d.EncryptionState(), 0);
    EXPECT_EQ(d.Objects().Count(), objects);
    EXPECT_EQ(SaveText(d), before);
  }
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(PlainSource()));
  EXPECT_TRUE(d.EncryptWithFingerprint(good));
}

// A fingerprint whose file key, U or first ID was altered (same lengths) carries a key that does not give
// its U: it is refused, for each method, with the document unchanged. From revision 3 on only the first
// 16 bytes of U are the key's; other writers fill the rest freely, so bytes changed there are accepted.
// The U of revision 2 does not depend on the ID: an altered ID is told from revision 3 on only.
TEST(PDFDocumentEncryption, FingerprintWhoseKeyDoesNotGiveItsUserEntryIsRefused) {
  // A byte of the key, of U or of the first ID's text (counted from its end when negative) changed.
  enum TField { fKey, fU, fID };
  const struct {
    const char* name;
    TField field;
    int at;
    bool acceptedFromRevision3;
    uint32_t fromRevision;
  } changes[] = {
      {"first byte of the key", fKey, 0, false, 2},
      {"last byte of the key", fKey, -1, false, 2},
      {"first byte of U", fU, 0, false, 2},
      {"byte 15 of U", fU, 15, false, 2},
      {"byte 20 of U", fU, 20, true, 2},
      {"a digit of the first ID", fID, 3, false, 3},
  };
  for (uint8_t cipher : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    TPDFDocument source;
    ASSERT_TRUE(source.LoadFromString(PlainSource()));
    ASSERT_TRUE(source.Encrypt("owner", "user", cipher, spPrint, 0));
    const TFingerprintFields base = ReadFingerprint(source.GetEncryptionFingerprint());
    ASSERT_EQ(base.ID.substr(0, 3), "[ <");
    for (const auto& c : changes) {
      if (base.R < c.fromRevision) continue;
      SCOPED_TRACE(std::string(c.name) + " with cipher " + std::to_string(cipher));
      TFingerprintFields f = base;
      std::string& bytes = c.field == fKey ? f.Key : c.field == fU ? f.U : f.ID;
      char& changed = bytes[c.at < 0 ? bytes.size() - 1 : static_cast<size_t>(c.at)];
      changed = c.field == fID ? (changed == '0' ? '1' : '0') : static_cast<char>(changed ^ 0x5A);
      TPDFDocument d;
      ASSERT_TRUE(d.LoadFromString(PlainSource()));
      const std::string before = SaveText(d);
      const bool accepted = c.acceptedFromRevision3 && base.R >= 3;
      EXPECT_EQ(d.EncryptWithFingerprint(MakeFingerprint(f)), accepted);
      if (accepted) {
        TPDFDocument back;
        ASSERT_TRUE(back.LoadFromString(SaveText(d)));
        back.SetPassword("user");
        EXPECT_TRUE(back.PasswordAccepted());
        continue;
      }
      EXPECT_EQ(d.EncryptionState(), 0);
      EXPECT_EQ(SaveText(d), before);
    }
  }
}

// The fingerprint key is a setting: a fingerprint made under one key is read under that key only.
TEST(PDFDocumentEncryption, FingerprintKeySetting) {
  TPDFDocument source;
  ASSERT_TRUE(source.LoadFromString(PlainSource()));
  EXPECT_EQ(source.FingerprintKey(), "wLomBirch");
  source.SetFingerprintKey("Another9");
  ASSERT_TRUE(source.Encrypt("owner", "user", 0, spPrint, 0));
  const std::string fingerprint = source.GetEncryptionFingerprint();
  TPDFDocument byDefault;
  ASSERT_TRUE(byDefault.LoadFromString(PlainSource()));
  EXPECT_FALSE(byDefault.EncryptWithFingerprint(fingerprint));
  TPDFDocument sameKey;
  ASSERT_TRUE(sameKey.LoadFromString(PlainSource()));
  sameKey.SetFingerprintKey("Another9");
  EXPECT_TRUE(sameKey.EncryptWithFingerprint(fingerprint));
}

// With a temporary file, the set-up is written and read again: the document then is the encrypted file,
// open at once when the user password is empty. The passes swap through a store that leaves no file.
TEST(PDFDocumentEncryption, TemporaryFileReloadAndSwapStore) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  TTempDir dir;
  const std::string temp = dir.File("work.tmp");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(PlainSource()));
  ASSERT_TRUE(d.SetTempFile(temp));
  // A large stream goes to the swap store.
  const std::string large(5000, 'x');
  d.GetCatalog()->SetValue("PieceInfo", d.AddObjectReference(d.Structure().NewStream(large)));
  d.DecryptAllObjects(true);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    ++files;
    EXPECT_EQ(entry.path().string(), temp);
  }
  EXPECT_EQ(files, 1);
  const std::string swapped = SaveText(d);
  EXPECT_TRUE(Contains(swapped, large));
  EXPECT_TRUE(Contains(swapped, kPageText));

  ASSERT_TRUE(d.Encrypt("owner", "", 2, spPrint | spCopy, 0));
  ASSERT_TRUE(d.EncryptFile());
  EXPECT_EQ(d.EncryptionState(), 1);
  EXPECT_TRUE(d.PasswordAccepted());
  EXPECT_EQ(d.GetInformation("Title"), kTitle);
  EXPECT_FALSE(Contains(std::string(d.FileText()), kPageText));
  // Reloaded, the document is the encrypted file: an update of it holds nothing in the clear.
  std::string update;
  ASSERT_TRUE(d.SaveIncToString(update));
  EXPECT_FALSE(Contains(update, kPageText));
  const std::string path = dir.File("reloaded.pdf");
  WriteFileBytes(path, SaveText(d));
  EXPECT_TRUE(Contains(EncryptionReport(path, "owner"), "\"ownerpasswordmatched\": true"));
  std::string text;
  ASSERT_TRUE(RunCapture("pdftotext -q " + ShellQuote(path) + " -", text));
  EXPECT_TRUE(Contains(text, kPageText));
}

// The decrypting pass reports its progress: 0 for a single object, up to 100 for many.
TEST(PDFDocumentEncryption, DecryptPassProgress) {
  std::vector<int32_t> reported;
  TPDFDocument d([&](int32_t p) { reported.push_back(p); });
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog >>");
  b.EndSection("/Root 1 0 R");
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  reported.clear();
  d.DecryptAllObjects(false);
  EXPECT_EQ(reported, std::vector<int32_t>{0});
  ASSERT_TRUE(d.LoadFromString(PlainSource()));
  reported.clear();
  d.DecryptAllObjects(false);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), 0);
  EXPECT_EQ(reported.back(), 100);
}

// An encrypted file that is open is set up anew (deciphered with its own keys first); one that is not open,
// and a cipher outside 0..2, are refused with the document unchanged.
TEST(PDFDocumentEncryption, SettingUpAnEncryptedDocument) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  TTempDir dir;
  const std::string original = dir.File("original.pdf");
  std::string originalText;
  ASSERT_TRUE(WriteOriginal(original, originalText));
  const std::string fixture = dir.File("fixture.pdf");
  ASSERT_TRUE(QpdfEncrypt(original, "user owner 128 --use-aes=n", fixture));

  TPDFDocument closed;
  ASSERT_TRUE(closed.LoadFromString(ReadFileBytes(fixture)));
  const std::string before = SaveText(closed);
  EXPECT_FALSE(closed.Encrypt("o2", "u2", 2, spPrint, 0));
  EXPECT_EQ(SaveText(closed), before);

  TPDFDocument plain;
  ASSERT_TRUE(plain.LoadFromString(PlainSource()));
  EXPECT_FALSE(plain.Encrypt("o", "u", 3, spPrint, 0));
  EXPECT_EQ(plain.EncryptionState(), 0);

  TPDFDocument open;
  ASSERT_TRUE(open.LoadFromString(ReadFileBytes(fixture)));
  open.SetPassword("user");
  ASSERT_TRUE(open.Encrypt("o2", "u2", 2, spPrint, 0));
  const std::string path = dir.File("rekeyed.pdf");
  WriteFileBytes(path, SaveText(open));
  EXPECT_EQ(JsonParameter(EncryptionReport(path, "u2"), "R"), "4");
  EXPECT_TRUE(Contains(EncryptionReport(path, "o2"), "\"ownerpasswordmatched\": true"));
  EXPECT_EQ(DecryptedText(dir, path, "u2"), originalText);
  EXPECT_FALSE(Contains(EncryptionReport(path, "user"), "\"userpasswordmatched\": true"));
}
