// The facade's DigiSign: result codes, the field's name, visible and invisible signatures in full and
// incremental saves, judged by pdfsig, openssl and qpdf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFDigest.h"
#include "tests/support/OptionalContentProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// 8000 hex digits leave room for 4000 bytes of signed data, and with the angle brackets Contents
// takes 8002 bytes. The same text builds a file that already holds a placeholder and is searched
// for in a save made after a failed signing.
const std::string kPlaceholder(8000, '0');

// A page of 612 x 792 points with a line of text; fields are signature fields with these titles, the
// last of them with a signature dictionary whose Contents is an unsigned placeholder when asked.
std::string SignableFile(const std::vector<std::string>& signatureTitles = {}, bool oldPlaceholder = false) {
  // Objects 1 to 5 are the page and its parts, fields count up from 10 and the old signature
  // dictionary is 99, so the numbers stay apart for the one or two titles the tests pass.
  TPdfBuilder b;
  std::string fields, annots;
  std::vector<std::pair<int, std::string>> objects;
  int number = 10;
  for (const std::string& title : signatureTitles) {
    // One list of references serves as the form's Fields and as the page's Annots, because each
    // object is a field and its widget in one dictionary.
    fields += std::to_string(number) + " 0 R ";
    std::string body = "<< /FT /Sig /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /T (" + title + ")";
    // Comparing addresses instead of texts picks the last element even when an earlier title reads
    // the same. It works because the loop variable is a reference into the vector.
    if (oldPlaceholder && &title == &signatureTitles.back()) {
      body += " /V 99 0 R";
      objects.push_back({99,
                         "<< /Type /Sig /Filter /Adobe.PPKMS /SubFilter /adbe.pkcs7.sha1 /ByteRange [0 0 0 0]"
                         " /Contents <" +
                             kPlaceholder + "> >>"});
    }
    objects.push_back({number++, body + " >>"});
  }
  // Without titles the catalog has no AcroForm at all, so signing such a file also has to bring
  // the form its field belongs to.
  b.Add(1, signatureTitles.empty() ? "<< /Type /Catalog /Pages 2 0 R >>"
                                   : "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>");
  b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
        ">> >>" +
            std::string(signatureTitles.empty() ? "" : " /Annots [" + fields + "]") + " >>");
  b.AddStream(4, "", "BT /F1 24 Tf 72 700 Td (Contract) Tj ET");
  b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (auto& [n, body] : objects) b.Add(n, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

struct TSignature {
  // Start and length of the first covered part, then start and length of the second. With the
  // first part starting at 0, Range[1] is the offset of the '<' of Contents and Range[2] the
  // offset just past its '>'.
  int64_t Range[4] = {0, 0, 0, 0};
  std::string Der;  // the signed data without the padding
};

// The last ByteRange of the file and the signed data it leaves out.
bool ReadSignature(const std::string& file, TSignature& sig) {
  // Searching from the end finds the signature of the newest update. An older ByteRange earlier in
  // the file, such as the one SignableFile can write, is passed over.
  const size_t at = file.rfind("/ByteRange [");
  if (at == std::string::npos) return false;
  // 12 is the length of "/ByteRange [", so the text handed on is just what stands between the
  // brackets.
  const auto numbers = FourNumbers(file.substr(at + 12, file.find(']', at) - at - 12));
  if (!numbers) return false;
  for (int i = 0; i < 4; ++i) sig.Range[i] = static_cast<int64_t>((*numbers)[static_cast<size_t>(i)]);
  const size_t open = static_cast<size_t>(sig.Range[1]), close = static_cast<size_t>(sig.Range[2]);
  // The bounds come first because the two character tests index the file with them. With open at
  // 1000 and close at 9002, the digits are the 8000 characters from 1001 to 9000.
  if (close > file.size() || open + 2 > close || file[open] != '<' || file[close - 1] != '>') return false;
  std::string der = FromHex(file.substr(open + 1, close - open - 2));
  // DER: a SEQUENCE with a long-form length.
  if (der.size() < 4 || static_cast<unsigned char>(der[0]) != 0x30) return false;
  const unsigned char first = static_cast<unsigned char>(der[1]);
  // A first length byte below 0x80 is the length itself, otherwise its low seven bits say how many
  // length bytes follow. For 30 82 0B B8 two bytes follow, the length is 11 * 256 + 184 = 3000 and
  // the header is 4 bytes long.
  size_t length = first, header = 2;
  if (first & 0x80) {
    const size_t bytes = first & 0x7F;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length * 256 + static_cast<unsigned char>(der[2 + i]);
    header = 2 + bytes;
  }
  // The structure must end inside the placeholder. Cutting at its own length drops the zeros that
  // fill up the rest: 3004 of 4000 bytes stay in the example above.
  if (header + length > der.size()) return false;
  sig.Der = der.substr(0, header + length);
  return true;
}

// Gives each test its own folder and a fresh set of certificates made in it. Tests call Sign for
// the usual arguments, or DigiSign directly when the text, image or place matters.
class FacadeSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    Certificates = MakeTestCertificates(Dir);
    // A skip in SetUp also keeps the test body from running, so the tests can use Certificates
    // without asking Made again.
    if (!Certificates.Made) GTEST_SKIP() << "openssl is missing or could not make the test certificates";
  }
  // Returns the code of DigiSign, 0 for success. No image and no contact are given, the position
  // is fixed at 100, 100, and the default size of 0 x 0 asks for an invisible signature.
  int32_t Sign(TKavrel& k, const std::string& output, const std::string& certificate, int32_t width = 0,
               int32_t height = 0, const std::string& password = kTestCertificatePassword) {
    return k.DigiSign(output, "", "Jane Signer", "Approval", "Vienna", "", certificate, password, 100, 100, width,
                      height);
  }
  std::string PdfsigReport(const std::string& file) {
    return RunCommand("pdfsig " + ShellQuote(file) + " 2>&1").Output;
  }
  TTempDir Dir;
  TTestCertificates Certificates;
};

// What a signed file must show: pdfsig finds the signature valid over the whole file, the placeholder
// holds signed data of the SHA-1 digest of the byte ranges that verifies against the root and carries the
// chain, and qpdf finds nothing wrong. An encrypted file is opened with the user password.
void ExpectSignedFile(const TTempDir& dir, const TTestCertificates& certificates, const std::string& file,
                      const std::string& userPassword = "") {
  // The password option is left out altogether when there is none, so plain files and files with
  // an empty user password are checked by the same command.
  const std::string upw = userPassword.empty() ? "" : " -upw " + ShellQuote(userPassword);
  const std::string report = RunCommand("pdfsig" + upw + " " + ShellQuote(file) + " 2>&1").Output;
  EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
  // A valid signature may still cover only a part of a file. This second line of the report is
  // what shows that nothing was added after the covered bytes.
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  const std::string text = ReadFileBytes(file);
  TSignature sig;
  // A failed ASSERT leaves only this helper. The calling test goes on with its own checks, so
  // those must not rely on the signature having been readable.
  ASSERT_TRUE(ReadSignature(text, sig));
  EXPECT_EQ(sig.Range[0], 0);
  // 8000 digits and two angle brackets: the gap between the ranges is exactly the Contents value,
  // whatever the length of the signed data inside it.
  EXPECT_EQ(sig.Range[2], sig.Range[1] + 8002);
  EXPECT_EQ(sig.Range[2] + sig.Range[3], static_cast<int64_t>(text.size()));
  const std::string der = dir.File("contents.der"), content = dir.File("content.bin");
  WriteFileBytes(der, sig.Der);
  // The exit code is 0 only when the signature verifies and its certificates lead to the given
  // root. On the way openssl writes the data that was signed to content.bin, which is compared
  // below; -binary keeps it free of line end conversion.
  EXPECT_EQ(RunCommand("openssl cms -verify -inform DER -binary -in " + ShellQuote(der) + " -CAfile " +
                       ShellQuote(certificates.Root) + " -out " + ShellQuote(content) + " 2>/dev/null")
                .ExitCode,
            0);
  // The two ranges are joined without the Contents value between them, since a signature cannot
  // cover its own bytes.
  const std::string covered =
      text.substr(0, static_cast<size_t>(sig.Range[1])) + text.substr(static_cast<size_t>(sig.Range[2]));
  const TSHA1Digest digest = SHA1String(covered);
  // The signed data is the 20 raw bytes of the digest, not the file, so the comparison is with the
  // bytes and not with hex text.
  EXPECT_EQ(ReadFileBytes(content), std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // Prints the subject of each certificate embedded in the signature. The loop asks that all three
  // are there, in whatever order they were stored.
  const std::string chain = RunCommand("openssl pkcs7 -inform DER -print_certs -noout -in " + ShellQuote(der)).Output;
  for (const char* name : {"leaf", "inter", "root"})
    EXPECT_NE(chain.find(std::string("subject=CN = Kavrel Test ") + name), std::string::npos) << chain;
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(ToolCheckProblems(file, userPassword), "");
  }
}

// The signature field of a signed file: its Rect, whether it has a normal appearance, and the signer's
// name in its signature dictionary.
struct TSignedField {
  std::string Rect;
  bool HasAppearance = false;
  std::string Signer;
  // Stays false when the file does not load, the password is refused, there is no form or no field
  // has the name. Ask it first, as the other members then hold only their defaults.
  bool Found = false;
};

// Reads the file through a facade of its own, so the answer comes from the saved bytes and not
// from what the signing facade remembers.
TSignedField SignedField(const std::string& file, const std::string& name, const std::string& password = "") {
  TSignedField f;
  TKavrel k;
  if (k.LoadFromString(ReadFileBytes(file)) != 1) return f;
  // SetPassword answers 0 for a refused password, 1 for the user's and 2 for the owner's, so
  // either of the two opens the file here.
  if (!password.empty() && k.SetPassword(password) == 0) return f;
  if (!k.Document().LoadForm() || !k.Document().Form()) return f;
  TPDFForm& form = *k.Document().Form();
  for (int32_t i = 0; i < form.GetFieldCount(); ++i) {
    TPDFField* field = form.GetField(i);
    // The search does not stop at a match: if several fields had the name, the Rect of the last
    // one would be reported.
    if (field->Title() != name) continue;
    f.Found = true;
    f.Rect = FlatText(field->Dictionary()->GetValue("Rect", true)->WriteToString());
    auto* ap = PDFCast<TPDFDictionary>(field->Dictionary()->GetValue("AP", true));
    // Only a stream under N counts as an appearance. An AP dictionary without one leaves the
    // answer false, as does a field with no AP at all.
    f.HasAppearance = ap && PDFCast<TPDFStream>(ap->GetValue("N", true));
    if (auto* v = PDFCast<TPDFDictionary>(field->Dictionary()->GetValue("V", true)))
      if (auto* signer = PDFCast<TPDFString>(v->GetValue("Name", true))) f.Signer = signer->Value;
  }
  return f;
}

}  // namespace

// Each case makes a document in one of two ways, signs it once and goes through the same checks.
// Loaded documents must come out as an update behind their old bytes, new ones as a whole file,
// and the size decides whether the field can be seen.
TEST_F(FacadeSigning, SignsInFullAndAsAnUpdateVisibleOrNot) {
  if (!ToolAvailable("pdfsig")) GTEST_SKIP() << "pdfsig is missing";
  // Encrypted documents are signed too: the update (or the whole file) enciphered with the document's
  // keys, the signature's Contents and ByteRange as they stand.
  struct Case {
    const char* what;
    bool loaded;  // loaded from a file's text: saved as an update
    int32_t width, height;
    // Goes with loaded set to true, because a new document does not read the file that qpdf
    // rewrites.
    const char* qpdf = nullptr;  // the loaded file encrypted by qpdf with these options (user "user")
    // -1 stands for no encryption, since every value from 0 up is passed to Encrypt as a level.
    int32_t level = -1;          // the new document encrypted by the facade at this level (user "user")
  };
  const Case cases[] = {
      {"update, invisible", true, 0, 0},
      {"update, visible", true, 200, 60},
      {"full, invisible", false, 0, 40},
      {"full, visible", false, 150, 50},
      {"update of RC4-128, visible", true, 200, 60, "--encrypt user owner 128 --use-aes=n"},
      {"update of AES-128, invisible", true, 0, 0, "--encrypt user owner 128 --use-aes=y"},
      {"update of AES-128 in object streams, visible", true, 120, 40,
       "--object-streams=generate --encrypt user owner 128 --use-aes=y"},
      {"update of AES-256, visible", true, 200, 60, "--encrypt user owner 256"},
      {"full, RC4-128 set up here, visible", false, 150, 50, nullptr, 1},
      {"full, AES-128 set up here, invisible", false, 0, 0, nullptr, 2},
  };
  const std::string plain = SignableFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool encrypted = c.qpdf || c.level >= 0;
    const std::string password = encrypted ? "user" : "";
    std::string original = plain;
    if (c.qpdf) {
      // Leaves out just this case, so the plain ones and those encrypted by the facade still run
      // without qpdf.
      if (!ToolAvailable("qpdf")) continue;
      const std::string in = Dir.File("plain.pdf"), copy = Dir.File("encrypted.pdf");
      WriteFileBytes(in, plain);
      ASSERT_TRUE(QpdfRewrite(in, c.qpdf, copy));
      // From here on the encrypted bytes are the original, and the update has to leave these
      // untouched, not those of the plain file.
      original = ReadFileBytes(copy);
    }
    TKavrel k;
    // Taken before the document is loaded or made. The facade starts with one blank document, so
    // the count goes from 1 to 2 and must be back at 1 after signing.
    const int32_t documents = k.DocumentCount();
    if (c.loaded) {
      ASSERT_EQ(k.LoadFromString(original), 1);
      if (c.qpdf) {
        ASSERT_EQ(k.SetPassword("user"), 1);
      }
    } else {
      k.NewDocument();
      if (c.level >= 0) {
        ASSERT_EQ(k.Encrypt("owner", "user", c.level, TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
      }
    }
    const std::string out = Dir.File("signed.pdf");
    // The cases share one output name, so from the second case on signing also has to replace a
    // file that is already there.
    ASSERT_EQ(Sign(k, out, Certificates.Modern, c.width, c.height), 0);
    // A signed document leaves the facade.
    EXPECT_EQ(k.DocumentCount(), documents);
    ExpectSignedFile(Dir, Certificates, out, password);
    const std::string text = ReadFileBytes(out);
    if (encrypted) {
      // Still encrypted, opening with either password, its signer's name enciphered.
      EXPECT_EQ(text.find("Jane Signer"), std::string::npos);
      for (const auto& [given, answer] : {std::pair{"user", 1}, std::pair{"owner", 2}}) {
        TKavrel reader;
        ASSERT_EQ(reader.LoadFromString(text), 1);
        EXPECT_EQ(reader.Encrypted(), 1);
        EXPECT_EQ(reader.SetPassword(given), answer) << given;
      }
      if (ToolAvailable("qpdf")) {
        // With this option qpdf exits with 0 when the file needs a password other than the one
        // supplied, here none. A file that opens freely gives another code.
        EXPECT_EQ(RunCommand("qpdf --requires-password " + ShellQuote(out)).ExitCode, 0);
      }
      // Only a loaded document has the word on its page, the new one being blank. Finding it shows
      // that the old content still deciphers after the update was added.
      if (c.loaded && ToolAvailable("pdftotext")) {
        const std::string words = RunCommand("pdftotext -upw user " + ShellQuote(out) + " - 2>/dev/null").Output;
        EXPECT_NE(words.find("Contract"), std::string::npos) << words;
      }
    }
    if (c.loaded) {
      // An update may only append, so the signed file has to begin with the loaded bytes,
      // unchanged to the last one.
      EXPECT_EQ(text.compare(0, original.size(), original), 0);
      TSignature sig;
      ASSERT_TRUE(ReadSignature(text, sig));
      // The Contents value has to start behind the loaded bytes, which puts the new signature
      // inside the update.
      EXPECT_GT(sig.Range[1], static_cast<int64_t>(original.size()));
    }
    const TSignedField field = SignedField(out, "Signature1", password);
    ASSERT_TRUE(field.Found);
    // One zero is enough to make the signature invisible: the case of 0 x 40 expects the empty
    // Rect and no appearance, just like 0 x 0.
    const bool visible = c.width != 0 && c.height != 0;
    EXPECT_EQ(field.Rect == "[ 0 0 0 0 ]", !visible) << field.Rect;
    EXPECT_EQ(field.HasAppearance, visible);
    EXPECT_EQ(field.Signer, "Jane Signer");
  }
}

// Encrypted files of other writers (RC4-128 by LibreOffice and Acrobat, AES-128, AES-256 by Acrobat XI)
// are signed as updates over their own bytes, opened with their user passwords.
TEST_F(FacadeSigning, EncryptedCorpusFilesSign) {
  if (!CorpusAvailable()) GTEST_SKIP() << CorpusMissingMessage();
  if (!ToolAvailable("pdfsig")) GTEST_SKIP() << "pdfsig is missing";
  struct Case {
    const char* file;  // below the corpus folder
    const char* user;
  };
  const Case cases[] = {
      {"sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf", "openpassword"},
      {"qpdf/qpdf/qtest/qpdf/enc-R3,V2,U=view,O=master.pdf", "view"},
      {"qpdf/qpdf/qtest/qpdf/V4-aes.pdf", ""},
      {"qpdf/qpdf/qtest/qpdf/enc-XI-R6,V5,U=view,O=master.pdf", "view"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string original = ReadFileBytes(CorpusPath(c.file));
    ASSERT_FALSE(original.empty());
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(original), 1);
    ASSERT_EQ(k.Encrypted(), 1);
    // A file with an empty user password is signed as loaded, without a call to SetPassword.
    if (*c.user) {
      ASSERT_EQ(k.SetPassword(c.user), 1);
    }
    const std::string out = Dir.File("signed.pdf");
    ASSERT_EQ(Sign(k, out, Certificates.Modern, 200, 60), 0);
    ExpectSignedFile(Dir, Certificates, out, c.user);
    const std::string text = ReadFileBytes(out);
    EXPECT_EQ(text.compare(0, original.size(), original), 0);
    EXPECT_EQ(SignedField(out, "Signature1", c.user).Signer, "Jane Signer");
  }
}

TEST_F(FacadeSigning, LegacyCertificateFilesSign) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(SignableFile()), 1);
  const std::string out = Dir.File("legacy.pdf");
  ASSERT_EQ(Sign(k, out, Certificates.Legacy), 0);
  // Without pdfsig the test still asks that the certificate file is accepted and signing returns
  // 0.
  if (ToolAvailable("pdfsig")) ExpectSignedFile(Dir, Certificates, out);
}

TEST_F(FacadeSigning, OneChangedByteIsADigestMismatch) {
  if (!ToolAvailable("pdfsig")) GTEST_SKIP() << "pdfsig is missing";
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(SignableFile()), 1);
  const std::string out = Dir.File("signed.pdf");
  ASSERT_EQ(Sign(k, out, Certificates.Modern, 200, 60), 0);
  std::string text = ReadFileBytes(out);
  // The content stream is written without compression and the update keeps the loaded bytes, so
  // the text can be found as it stands in the file.
  const size_t at = text.find("(Contract)");
  ASSERT_NE(at, std::string::npos);
  // One letter is replaced by another, so the length and the offsets in ByteRange stay right. The
  // signature can still be read and only the digest differs.
  text[at + 1] = 'K';
  const std::string changed = Dir.File("changed.pdf");
  WriteFileBytes(changed, text);
  const std::string report = RunCommand("pdfsig " + ShellQuote(changed) + " 2>&1").Output;
  EXPECT_NE(report.find("Digest Mismatch"), std::string::npos) << report;
}

TEST_F(FacadeSigning, FailuresBeforeSigningKeepTheDocument) {
  struct Case {
    const char* what;
    std::string output, certificate, password;
    int32_t expected;
  };
  const std::string out = Dir.File("out.pdf");
  // Codes 1 to 5 follow the way of the inputs: output name, certificate name, reading the file,
  // opening it with the password, finding the private key. A wrong password and a damaged file
  // share code 4.
  const Case cases[] = {
      {"no output file", "", Certificates.Modern, kTestCertificatePassword, 1},
      {"no certificate file", out, "", kTestCertificatePassword, 2},
      {"missing certificate file", out, Dir.File("none.p12"), kTestCertificatePassword, 3},
      {"a folder", out, Dir.Path(), kTestCertificatePassword, 3},
      {"wrong password", out, Certificates.Modern, "wrong", 4},
      {"damaged", out, Certificates.Damaged, kTestCertificatePassword, 4},
      {"no private key", out, Certificates.NoKey, kTestCertificatePassword, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(SignableFile({"Signature4"})), 1);
    const TKavrelHandle document = k.SelectedDocument();
    EXPECT_EQ(k.DigiSign(c.output, "", "Jane", "", "", "", c.certificate, c.password, 0, 0, 100, 50), c.expected);
    EXPECT_EQ(k.SelectedDocument(), document);
    // The file brings one signature field. A count of 2 would mean that the new field was added
    // before the inputs had been checked.
    EXPECT_EQ(k.FormFieldCount(), 1);
    EXPECT_FALSE(FileExistsUtf8(out));
  }
}

TEST_F(FacadeSigning, TheFieldNameCountsOnFromTheHighestNumber) {
  struct Case {
    std::vector<std::string> titles;
    // Goes with a false result. Having no titles is not such a case, as counting then starts with
    // Signature1.
    const char* expected;  // nullptr: no name
  };
  // All digits of a title, read together, make its number, and the title with the highest number
  // gives the rest of the name. In the GUID the digits join to 325040489113900305823301 and the
  // other characters to Sig{FE-F-D-AC-EC}; one more gives the name ending in 302. Signature10
  // beats Signature9 because values are compared and not texts, and leading zeros are dropped, so
  // Sig007 leads to Sig8.
  const Case cases[] = {
      {{}, "Signature1"},
      {{"Signature1", "Signature2"}, "Signature3"},
      {{"Signature10", "Signature9"}, "Signature11"},
      {{"Approval", "Sig7"}, "Sig8"},
      {{"Approval"}, nullptr},
      // Numbers past 64 bits count on as decimal texts: GUID names, as office suites write them.
      {{"Sig18446744073709551615"}, "Sig18446744073709551616"},
      {{"Sig{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "Signature2"}, "Sig{FE-F-D-AC-EC}325040489113900305823302"},
      {{"S999999999999999999999"}, "S1000000000000000000000"},
      {{"Sig0099", "Sig100"}, "Sig101"},
      {{"Sig007"}, "Sig8"},
  };
  for (const Case& c : cases) {
    std::string name;
    const bool named = TKavrel::NextSignatureFieldName(c.titles, name);
    EXPECT_EQ(named, c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(name, c.expected);
    }
  }
  // Through signing.
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(SignableFile({"Signature10", "Signature9"})), 1);
  const std::string out = Dir.File("eleven.pdf");
  ASSERT_EQ(Sign(k, out, Certificates.Modern), 0);
  EXPECT_TRUE(SignedField(out, "Signature11").Found);
  // A document whose signature field has a GUID name is signed again.
  TKavrel guid;
  ASSERT_EQ(guid.LoadFromString(SignableFile({"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"})), 1);
  const std::string again = Dir.File("guid.pdf");
  ASSERT_EQ(Sign(guid, again, Certificates.Modern), 0);
  EXPECT_TRUE(SignedField(again, "{FE-F-D-AC-EC}325040489113900305823302").Found);
}

TEST_F(FacadeSigning, AFailureWhileSigningKeepsTheDocumentAsItWas) {
  // The chain of certificates goes into the signed data, and this one is deep enough to need more
  // than the 4000 bytes the placeholder holds.
  const std::string deep = MakeDeepChainCertificate(Dir, 6);
  ASSERT_FALSE(deep.empty());
  struct Case {
    const char* what;
    std::vector<std::string> titles;
    std::string certificate;
    bool locked = false;  // encrypted (user password "user") and not opened: nothing can be enciphered
  };
  const Case cases[] = {
      {"no number to count from", {"Approval"}, Certificates.Modern},
      {"signed data longer than the placeholder", {"Signature1"}, deep},
      {"an encrypted document without its password", {"Signature1"}, Certificates.Modern, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Dir.File("failed.pdf");
    std::string file = SignableFile(c.titles);
    if (c.locked) {
      if (!ToolAvailable("qpdf")) continue;
      const std::string in = Dir.File("plain.pdf"), copy = Dir.File("locked.pdf");
      WriteFileBytes(in, file);
      ASSERT_TRUE(QpdfEncrypt(in, "user owner 128 --use-aes=y", copy));
      file = ReadFileBytes(copy);
    }
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(file), 1);
    const TKavrelHandle document = k.SelectedDocument();
    std::string before;
    k.SaveIncToString(before);
    // Code 6 is for failures that come after the output name, the certificate and its key have
    // been accepted, unlike codes 1 to 5.
    EXPECT_EQ(Sign(k, out, c.certificate, 200, 60), 6);
    EXPECT_FALSE(FileExistsUtf8(out));
    // The same document stays selected, with its one field and one page, so the caller can go on
    // working with it.
    EXPECT_EQ(k.SelectedDocument(), document);
    EXPECT_EQ(k.FormFieldCount(), 1);
    EXPECT_EQ(k.Document().PageTree()->PageCount(), 1);
    // A later save holds no trace of the signature: no signature dictionary and no placeholder.
    std::string after;
    k.SaveToString(after);
    // The field from SignableFile has /FT /Sig but no /Type /Sig, and no old placeholder was asked
    // for. A hit could therefore only come from the failed signature.
    EXPECT_EQ(after.find("/Type /Sig"), std::string::npos);
    EXPECT_EQ(after.find(kPlaceholder), std::string::npos);
  }
}

TEST_F(FacadeSigning, AFailureLeavesAnExistingOutputAsItWas) {
  const std::string out = Dir.File("kept.pdf");
  WriteFileBytes(out, "old bytes");
  TKavrel k;
  // A title without a number gives no name to count on from, which makes signing fail with 6 after
  // the certificate has been opened.
  ASSERT_EQ(k.LoadFromString(SignableFile({"Approval"})), 1);
  EXPECT_EQ(Sign(k, out, Certificates.Modern), 6);
  EXPECT_EQ(ReadFileBytes(out), "old bytes");
}

TEST_F(FacadeSigning, AnOlderPlaceholderInTheFileDoesNotWin) {
  // The older Contents is a run of zeros just as long as the new one. Signing that filled the
  // first such run in the file would write into the wrong dictionary.
  const std::string original = SignableFile({"Signature1"}, true);
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(original), 1);
  const std::string out = Dir.File("second.pdf");
  ASSERT_EQ(Sign(k, out, Certificates.Modern), 0);
  const std::string text = ReadFileBytes(out);
  TSignature sig;
  ASSERT_TRUE(ReadSignature(text, sig));
  EXPECT_GT(sig.Range[1], static_cast<int64_t>(original.size()));
  // The older placeholder is untouched.
  EXPECT_EQ(text.compare(0, original.size(), original), 0);
  EXPECT_TRUE(SignedField(out, "Signature2").Found);
}

TEST(FacadeSigningText, TheAppearanceLines) {
  struct Case {
    const char *reason, *location, *contact;
    const char* expected;
  };
  // The name and date lines are there in each case, while an empty reason, location or contact
  // leaves out its whole line. Lines are joined by CR LF with none after the last, and the blanks
  // before the colons count in the comparison.
  const Case cases[] = {
      {"", "", "", "Digitay Signed by : Jane\r\nDate : D:1"},
      {"Approval", "", "", "Digitay Signed by : Jane\r\nDate : D:1\r\nReason  : Approval"},
      {"", "Vienna", "jane@example.com",
       "Digitay Signed by : Jane\r\nDate : D:1\r\nLocation  : Vienna\r\nContact Info : jane@example.com"},
      {"R", "L", "C", "Digitay Signed by : Jane\r\nDate : D:1\r\nReason  : R\r\nLocation  : L\r\nContact Info : C"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TKavrel::SignatureAppearanceText("Jane", "D:1", c.reason, c.location, c.contact), c.expected);
}

TEST_F(FacadeSigning, TheVisibleAppearanceShowsTheText) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is missing";
  for (int32_t origin : {0, 1}) {
    SCOPED_TRACE(origin);
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(SignableFile()), 1);
    k.SetOrigin(origin);
    const std::string out = Dir.File("visible.pdf"), qdf = Dir.File("visible.qdf");
    ASSERT_EQ(k.DigiSign(out, "", "Jane Signer", "", "Vienna", "", Certificates.Modern, kTestCertificatePassword, 100,
                         100, 240, 80),
              0);
    // The qdf form unpacks the streams and writes every object in plain sight, so the appearance's
    // text can be searched for in the bytes.
    ASSERT_EQ(RunCommand("qpdf --qdf --object-streams=disable " + ShellQuote(out) + " " + ShellQuote(qdf)).ExitCode, 0);
    const std::string text = ReadFileBytes(qdf);
    EXPECT_NE(text.find("Digitay Signed by : Jane Signer"), std::string::npos);
    // The text box sets a run of blanks as one.
    EXPECT_NE(text.find("(Location : Vienna)"), std::string::npos);
    EXPECT_EQ(text.find("Reason  :"), std::string::npos);
    if (ToolAvailable("pdftoppm")) {
      // The widget's box (100 points from the left, 240 x 80, its top 100 points from the page's top or
      // bottom edge) shows dark text on white.
      const auto raster = RenderGray(out, 72);
      ASSERT_TRUE(raster.has_value());
      // With origin 0 the box's top is at 100 and its bottom at 100 - 80 = 20. With origin 1 its
      // top is at 792 - 100 = 692 and its bottom at 612.
      const double bottom = origin == 0 ? 20 : 612;
      // White is 255. A mean under 250 needs something dark in the box, and one over 100 rules out
      // a box that is mostly filled.
      EXPECT_LT(raster->MeanGray(100, bottom, 240, 80), 250.0);
      EXPECT_GT(raster->MeanGray(100, bottom, 240, 80), 100.0);
    }
  }
}

TEST_F(FacadeSigning, TheImageFillsTheVisibleAppearance) {
  if (!ToolAvailable("convert") || !ToolAvailable("pdftoppm")) GTEST_SKIP() << "ImageMagick or pdftoppm is missing";
  const std::string image = Dir.File("stamp.png");
  // The stamp is 2 to 1 and the box 3 to 1, in an even grey of 64. Fitted in proportion it would
  // cover 160 of the 240 points, for a mean of about 128; only a stamp stretched over the whole
  // box gets below 100.
  ASSERT_EQ(RunCommand("convert -size 40x20 xc:'#404040' " + ShellQuote(image)).ExitCode, 0);
  struct Case {
    std::string image;
    bool drawn;
  };
  // An image file that is missing does not make signing fail: the result is still 0 and the
  // appearance has its text alone.
  const Case cases[] = {{image, true}, {Dir.File("missing.png"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(SignableFile()), 1);
    k.SetOrigin(1);
    const std::string out = Dir.File("stamped.pdf");
    ASSERT_EQ(
        k.DigiSign(out, c.image, "Jane", "", "", "", Certificates.Modern, kTestCertificatePassword, 100, 100, 240, 80),
        0);
    const auto raster = RenderGray(out, 72);
    ASSERT_TRUE(raster.has_value());
    // A grey stamp under the text, or the text alone on white.
    const double mean = raster->MeanGray(100, 612, 240, 80);
    EXPECT_EQ(mean < 100.0, c.drawn) << mean;
  }
}
