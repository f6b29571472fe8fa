// The direct-access file information and its security handler: unencrypted and unusable Encrypt
// dictionaries, files encrypted by qpdf with every set-up (info entries, metadata and object streams read
// in the clear, passwords, answers against qpdf), a new Encrypt dictionary and an encrypted copy written
// with it that qpdf opens, signature fields of a form, and the encrypted corpus files against qpdf and
// pdfinfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFDocument.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A reader and its information over a file text held in memory.
struct TOpened {
  // Takes the whole file text and builds the chain in one step: the stream first, then a reader
  // given the stream's address, then the information given the reader.
  explicit TOpened(std::string text)
      : Stream(std::move(text)),
        Reader(std::make_unique<TSmartPDFReader>(&Stream)),
        Info(std::make_unique<TSmartPDFInfo>(Reader.get())) {}
  // The declaration order matters: members are built from top to bottom and destroyed in reverse,
  // so the reader and the information are gone before the stream they were given. Moving Stream
  // below Reader would hand the reader a stream that is not yet constructed.
  TMemoryStream Stream;
  std::unique_ptr<TSmartPDFReader> Reader;
  std::unique_ptr<TSmartPDFInfo> Info;
};

// The packet starts with "<?xpacket" and is compared whole, byte for byte. The words "Secret
// metadata" are also searched for in raw file text, to tell whether the metadata was written in
// the clear.
const std::string kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<dc:title>Secret metadata</dc:title></x:xmpmeta><?xpacket end=\"w\"?>";

// A plain two-page document with an information dictionary, XML metadata and a content stream.
std::string PlainSource() {
  // Objects 1 to 8 are used without gaps, so 9 is the next free number; the tests that add an
  // Encrypt dictionary count on that.
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 7 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 400 500] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  // The stream has no filter, so the text stands readable in the file until encryption hides it.
  b.AddStream(4, "", "BT /F1 12 Tf (Secret page text) Tj ET");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>");
  // The three kinds of value take different paths when read: Title is a literal string, Author is
  // UTF-16 with a byte order mark (00C9 00E9, expected back as the bytes C9 E9), and Subject
  // refers to a stream whose content is the value.
  b.Add(6, "<< /Title (Encrypted title) /Author <FEFF00C900E9> /Producer (Kavrel tests) /Subject 8 0 R >>");
  b.AddStream(7, "/Type /Metadata /Subtype /XML", kXmp);
  b.AddStream(8, "", "Stream subject");
  // The first /ID string goes into the file key of the standard security handler up to revision 4,
  // so an encrypted copy has to keep the same /ID or its passwords no longer fit.
  b.EndSection("/Root 1 0 R /Info 6 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

// qpdf's permission lines ("print low resolution: allowed") as name -> allowed.
std::map<std::string, bool> QpdfPermissions(const std::string& output) {
  std::map<std::string, bool> out;
  // Only lowercase letters and spaces may stand before the colon, so the other lines of qpdf's
  // report, such as those with P or R values, do not match and are skipped.
  static const std::regex line("^([a-z ]+): (allowed|not allowed)$");
  size_t pos = 0;
  while (pos < output.size()) {
    size_t eol = output.find('\n', pos);
    // A last line without a line break runs to the end of the text; pos then becomes size + 1 and
    // the loop ends.
    if (eol == std::string::npos) eol = output.size();
    std::smatch m;
    // The line needs a named string, since the match results point into it and are read after the
    // match.
    const std::string text = output.substr(pos, eol - pos);
    // "print high resolution: not allowed" is stored as "print high resolution" -> false.
    if (std::regex_match(text, m, line)) out[m[1]] = m[2] == "allowed";
    pos = eol + 1;
  }
  return out;
}

// The answers to questions 3 to 9 that qpdf's permissions give for a cipher.
void ExpectAnswersAsQpdf(TSmartPDFInfo& info, const std::map<std::string, bool>& p, const std::string& what) {
  // A failed ASSERT leaves only this helper, not the calling test. It also keeps the p.at() calls
  // below from throwing when qpdf's report was empty or cut short.
  ASSERT_EQ(p.size(), 9u) << what;
  const uint8_t cipher = info.Crypt->Cipher;
  // Printing has three answers: 5 for none, 4 for full and 10 for low resolution only. Cipher 0
  // (40-bit RC4) has no separate high resolution right, so low alone gives 4 there; a 128-bit file
  // made with --print=low gives 10.
  const int print = !p.at("print low resolution") ? 5 : (cipher == 0 || p.at("print high resolution")) ? 4 : 10;
  EXPECT_EQ(info.GetSecurityInfo(3), std::to_string(print)) << what;
  // For the remaining rights 6 means allowed and 5 means refused.
  auto code = [](bool allowed) { return std::to_string(allowed ? 6 : 5); };
  EXPECT_EQ(info.GetSecurityInfo(4), code(p.at("modify other"))) << what;
  EXPECT_EQ(info.GetSecurityInfo(5), code(p.at("extract for any purpose"))) << what;
  EXPECT_EQ(info.GetSecurityInfo(6), code(p.at("modify annotations"))) << what;
  // Direct access asks the last three of RC4 128-bit files alone: the others answer 5.
  auto extended = [&](const char* name) { return code(cipher == 1 && p.at(name)); };
  EXPECT_EQ(info.GetSecurityInfo(7), extended("modify forms")) << what;
  EXPECT_EQ(info.GetSecurityInfo(8), extended("extract for accessibility")) << what;
  EXPECT_EQ(info.GetSecurityInfo(9), extended("modify document assembly")) << what;
}

// Strips line breaks and spaces from the end only. The emptiness test must come first, because
// back() on an empty string is undefined; a text of blanks alone comes back empty.
std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

TEST(SmartPDFInfo, UnencryptedFile) {
  TOpened o(PlainSource());
  TSmartPDFInfo& info = *o.Info;
  ASSERT_EQ(o.Reader->Status, 0);
  EXPECT_EQ(info.Version, "1.6");
  EXPECT_EQ(info.EncryptionState, 0);
  EXPECT_EQ(info.EncryptDict, nullptr);
  // Without encryption the empty password is the one that fits, and another one is refused rather
  // than ignored.
  EXPECT_TRUE(info.CheckPassword(""));
  EXPECT_FALSE(info.CheckPassword("x"));
  // An accepted password is kept with a "!" in front, so an accepted empty password reads "!" and
  // can be told from "", which means that none was accepted. The refused "x" above has not changed
  // it.
  EXPECT_EQ(info.Crypt->AcceptedPassword, "!");
  EXPECT_EQ(info.PageCount, 2);
  ASSERT_NE(info.Pages, nullptr);
  ASSERT_NE(info.PagesRef, nullptr);
  EXPECT_EQ(info.PagesRef->RefObjectNumber, 2);
  EXPECT_EQ(info.RootRef->RefObjectNumber, 1);
  EXPECT_EQ(info.InfoRef->RefObjectNumber, 6);
  EXPECT_EQ(info.GetInfoValue("Title"), "Encrypted title");
  EXPECT_EQ(info.GetInfoValue("Author"), "\xC9\xE9");
  // A key the dictionary lacks gives an empty string, not an error.
  EXPECT_EQ(info.GetInfoValue("Missing"), "");
  EXPECT_EQ(info.GetInfoValue("Subject"), "Stream subject");
  EXPECT_EQ(info.GetMetadata(), kXmp);
  // Pairs of question and expected answer. An unencrypted file grants every right (4 for printing,
  // 6 for the others); question 10, which asks for the cipher, and the numbers outside the known
  // range give 11.
  const std::pair<int32_t, const char*> answers[] = {{0, "0"},   {1, "2"},   {2, "2"},  {3, "4"}, {4, "6"},
                                                     {5, "6"},   {6, "6"},   {7, "6"},  {8, "6"}, {9, "6"},
                                                     {10, "11"}, {11, "11"}, {-1, "11"}};
  for (const auto& [question, answer] : answers) EXPECT_EQ(info.GetSecurityInfo(question), answer) << question;
  // The list starts with an entry to show that ListFormFields appends and does not clear. Without
  // a form it adds just the count, "0".
  std::vector<std::string> fields{"before"};
  info.ListFormFields(fields);
  EXPECT_EQ(fields, (std::vector<std::string>{"before", "0"}));
  EXPECT_EQ(info.FormFieldCount, 0);
}

TEST(SmartPDFInfo, EncryptDictionariesThisHandlerCannotUse) {
  // State 2 stands for a dictionary whose /V is absent or 0, and there each question gets the same
  // answer. State 1 means encrypted, even if the handler or revision is unknown; -1 in answer
  // picks the separate checks for those cases.
  struct TCase {
    const char* name;
    std::string encrypt;
    uint8_t state;
    int32_t answer;  // to every question
  };
  const TCase cases[] = {
      {"no /V", "<< /Filter /Standard /R 2 /O <00> /U <00> /P -4 >>", 2, 9},
      {"/V 0", "<< /Filter /Standard /V 0 /R 2 /O <00> /U <00> /P -4 >>", 2, 9},
      {"another handler", "<< /Filter /Other /V 1 /R 2 /O <00> /U <00> /P -4 >>", 1, -1},
      {"unknown revision", "<< /Filter /Standard /V 1 /R 9 /O <00> /U <00> /P -4 >>", 1, -1},
  };
  for (const TCase& c : cases) {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.Add(3, c.encrypt);
    b.EndSection("/Root 1 0 R /Encrypt 3 0 R /ID [<01> <01>]");
    TOpened o(b.Text());
    TSmartPDFInfo& info = *o.Info;
    EXPECT_TRUE(o.Reader->Encrypted) << c.name;
    EXPECT_EQ(info.EncryptionState, c.state) << c.name;
    // Each dictionary has an /O entry, yet neither it nor an algorithm is taken over when the
    // dictionary cannot be used.
    EXPECT_EQ(info.Encryption.Algorithm, 0) << c.name;
    EXPECT_EQ(info.Encryption.OwnerKey, "") << c.name;
    // Even the empty password fails here, unlike in an unencrypted file, and AcceptedPassword
    // stays "" without the "!".
    EXPECT_FALSE(info.CheckPassword("")) << c.name;
    EXPECT_EQ(info.Crypt->AcceptedPassword, "") << c.name;
    if (c.answer > 0) {
      // The loop runs past question 9 on purpose: 10 and 11 also answer 9 in this state, not the
      // usual 11.
      for (int32_t q = 0; q <= 11; ++q) EXPECT_EQ(info.GetSecurityInfo(q), std::to_string(c.answer)) << c.name << q;
    } else {
      EXPECT_EQ(info.GetSecurityInfo(0), "1") << c.name;
      EXPECT_EQ(info.GetSecurityInfo(1), "3") << c.name;
    }
  }
}

// Files encrypted by qpdf: the empty or the given user password opens them; information entries (read
// twice: the stored strings stay as they are), metadata and pages read as in the loader; the answers agree
// with qpdf's permissions.
TEST(SmartPDFInfo, QpdfEncryptedFiles) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, PlainSource());
  struct TCase {
    const char* name;
    const char* args;    // qpdf arguments before "--encrypt": user owner length [options]
    const char* user;    // the user password
    int32_t keyLength;   // Encryption.KeyLength
    const char* cipher;  // answer to question 10 (11 for AES: direct access names no AES)
    bool objectStreams;  // the info dictionary in an object stream
  };
  // The '' in the arguments is shell quoting for an empty user password. The owner password is
  // "owner" in each case, which the checks in the loop rely on.
  const TCase cases[] = {
      {"rc4-40", "--encrypt '' owner 40", "", 40, "7", false},
      {"rc4-40 restricted", "--encrypt '' owner 40 --print=n --modify=n --extract=n", "", 40, "7", false},
      {"rc4-128", "--encrypt '' owner 128 --use-aes=n", "", 128, "8", false},
      {"rc4-128 restricted", "--encrypt '' owner 128 --use-aes=n --print=low --annotate=n --form=n", "", 128, "8",
       false},
      {"aes-128", "--encrypt '' owner 128 --use-aes=y", "", 128, "11", false},
      {"aes-128 clear metadata", "--encrypt '' owner 128 --use-aes=y --cleartext-metadata", "", 128, "11", false},
      {"aes-128 object streams", "--object-streams=generate --encrypt '' owner 128 --use-aes=y", "", 128, "11", true},
      {"aes-256", "--encrypt '' owner 256", "", 256, "11", false},
      {"aes-256 restricted", "--encrypt '' owner 256 --print=none --modify=none --extract=n --assemble=n", "", 256,
       "11", false},
      {"aes-256 object streams", "--object-streams=generate --encrypt '' owner 256", "", 256, "11", true},
      {"rc4-128 user password", "--encrypt user owner 128 --use-aes=n", "user", 128, "8", false},
      {"aes-256 user password", "--encrypt user owner 256 --cleartext-metadata", "user", 256, "11", false},
  };
  for (const TCase& c : cases) {
    // All cases write to the same path. The stream, reader and information live inside the loop
    // body, so they are destroyed before the next case overwrites the file.
    const std::string out = dir.File("out.pdf");
    ASSERT_TRUE(QpdfRewrite(plain, c.args, out)) << c.name;
    TFileStream file(out);
    TSmartPDFReader reader(&file);
    ASSERT_EQ(reader.Status, 0) << c.name;
    EXPECT_TRUE(reader.Encrypted) << c.name;
    TSmartPDFInfo info(&reader);
    ASSERT_EQ(info.EncryptionState, 1) << c.name;
    EXPECT_EQ(info.Encryption.KeyLength, c.keyLength) << c.name;
    // Strings inside an object stream are not enciphered one by one, only the stream around them
    // is. These cases would show a reader that deciphers such strings a second time.
    EXPECT_EQ(reader.IsInObjectStream(info.InfoRef->RefObjectNumber), c.objectStreams) << c.name;
    const std::string user = c.user;
    // No password has been set yet: CheckPassword tries a candidate by itself, and the empty one
    // fits just where the user password is empty.
    EXPECT_EQ(info.CheckPassword(""), user.empty()) << c.name;
    EXPECT_TRUE(info.CheckPassword("owner")) << c.name;
    EXPECT_FALSE(info.CheckPassword("wrong")) << c.name;
    // Question 1 tells whether a password is needed to open the file: 2 if the empty one will do,
    // 3 if not.
    EXPECT_EQ(info.GetSecurityInfo(1), user.empty() ? "2" : "3") << c.name;
    // Question 2 answers 3 as long as the owner password is not in force; after
    // SetPassword("owner") further down it turns to 2.
    EXPECT_EQ(info.GetSecurityInfo(2), "3") << c.name;
    // Has to come before the entries are read, since the key of a file with a user password cannot
    // be derived without it.
    info.SetPassword(user);
    EXPECT_EQ(info.Crypt->AcceptedPassword, "!" + user) << c.name;
    EXPECT_FALSE(info.CheckOwnerPassword()) << c.name;
    EXPECT_EQ(info.PageCount, 2) << c.name;
    // A read that deciphered the stored string in place would pass the first round and fail the
    // second, as the plain text would then be run through the cipher again.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(info.GetInfoValue("Title"), "Encrypted title") << c.name << " round " << round;
      EXPECT_EQ(info.GetInfoValue("Author"), "\xC9\xE9") << c.name;
      EXPECT_EQ(info.GetInfoValue("Subject"), "Stream subject") << c.name;
      EXPECT_EQ(info.GetMetadata(), kXmp) << c.name;
    }
    EXPECT_EQ(info.GetSecurityInfo(0), "1") << c.name;
    EXPECT_EQ(info.GetSecurityInfo(10), c.cipher) << c.name;
    const auto shown = QpdfOutput("--show-encryption " + ShellQuote(out));
    ASSERT_TRUE(shown.has_value()) << c.name;
    ExpectAnswersAsQpdf(info, QpdfPermissions(*shown), c.name);
    // The owner password opens as owner.
    info.SetPassword("owner");
    EXPECT_TRUE(info.CheckOwnerPassword()) << c.name;
    EXPECT_EQ(info.GetSecurityInfo(2), "2") << c.name;
    EXPECT_EQ(info.GetInfoValue("Title"), "Encrypted title") << c.name;
    // A wrong password keeps the key in force.
    info.SetPassword("wrong");
    // The failed attempt clears the accepted password but not the file key, which is why the title
    // can still be read below.
    EXPECT_EQ(info.Crypt->AcceptedPassword, "") << c.name;
    EXPECT_EQ(info.GetInfoValue("Title"), "Encrypted title") << c.name;
    // The loader agrees.
    TPDFDocument d;
    // The loader gets the same bytes by its own path. Loading succeeds before a password is given;
    // the password is set afterwards and before the entries are compared.
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(out))) << c.name;
    d.SetPassword(user);
    EXPECT_EQ(d.PageCount(), info.PageCount) << c.name;
    EXPECT_EQ(d.GetInformation("Title"), info.GetInfoValue("Title")) << c.name;
  }
}

TEST(SmartPDFInfo, CreateEncryptDictionary) {
  struct TCase {
    uint8_t level;
    int32_t v, r;
    int32_t length;  // top-level /Length, 0 for none
    uint8_t cipher;
  };
  // Level 0 gives RC4 with a 40-bit key and no /Length, level 1 gives RC4 with 128 bits and level
  // 2 gives AES with 128 bits through a crypt filter.
  const TCase cases[] = {{0, 1, 2, 0, 0}, {1, 2, 3, 128, 1}, {2, 4, 4, 128, 2}};
  for (const TCase& c : cases) {
    TOpened o(PlainSource());
    TSmartPDFInfo& info = *o.Info;
    // The flags 1 | 2 | 8 leave out 4, the change right, which must show up as a cleared bit in /P
    // below. The last argument is the object number for the new dictionary, the first one free
    // after the eight of PlainSource.
    TPDFDictionary* d = info.CreateEncryptDictionary("own", "usr", c.level, 1 | 2 | 8, 8, 9);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(info.EncryptDict, d);
    EXPECT_EQ(d->GetName("Filter", false, ""), "Standard");
    EXPECT_EQ(d->GetInteger("V", false, 0), c.v);
    EXPECT_EQ(d->GetInteger("R", false, 0), c.r);
    EXPECT_EQ(d->IndexOf("Length") >= 0, c.length != 0) << int(c.level);
    if (c.length) {
      EXPECT_EQ(d->GetInteger("Length", false, 0), c.length);
    }
    if (c.level == 2) {
      auto* filters = PDFCast<TPDFDictionary>(d->GetValue("CF", false));
      ASSERT_NE(filters, nullptr);
      auto* standard = PDFCast<TPDFDictionary>(filters->GetValue("StdCF", false));
      ASSERT_NE(standard, nullptr);
      // The crypt filter counts its key length in bytes, the top-level /Length in bits: 16 and 128
      // are the same size.
      EXPECT_EQ(standard->GetInteger("Length", false, 0), 16);
      EXPECT_EQ(standard->GetName("CFM", false, ""), "AESV2");
      auto* clear = PDFCast<TPDFBoolean>(d->GetValue("EncryptMetadata", false));
      ASSERT_NE(clear, nullptr);
      EXPECT_FALSE(clear->Value);
    }
    auto* ownerKey = PDFCast<TPDFString>(d->GetValue("O", false));
    ASSERT_NE(ownerKey, nullptr);
    // The owner entry is 32 bytes for revisions 2 to 4, whatever the key length. It is binary
    // data, hence the hex form.
    EXPECT_EQ(ownerKey->Value.size(), 32u);
    EXPECT_EQ(ownerKey->StrKind, skHex);
    // Print and copy allowed, annotating allowed, changing not.
    const int32_t p = d->GetInteger("P", false, 0);
    // The mask is 60 and the expected value 52: bits 4, 16 and 32 are set and bit 8 is clear. The
    // other bits of /P are not looked at.
    EXPECT_EQ(p & (4 | 16 | 32 | 8), 4 | 16 | 32);
    EXPECT_EQ(info.Crypt->Cipher, c.cipher);
    // 5 bytes are 40 bits, 16 bytes are 128.
    EXPECT_EQ(info.Crypt->FileKey.size(), c.level == 0 ? 5u : 16u);
    // The call has to give the reference itself and not the dictionary behind it, or the cast
    // would return null.
    TPDFIndRef* encrypt = PDFCast<TPDFIndRef>(o.Reader->Trailer->GetValue("Encrypt", false));
    ASSERT_NE(encrypt, nullptr);
    EXPECT_EQ(encrypt->RefObjectNumber, 9);
    // /Size is the highest object number plus one, so adding object 9 raises it to 10.
    EXPECT_EQ(o.Reader->Trailer->GetInteger("Size", false, 0), 10);
  }
}

// An encrypted copy written object by object with the new dictionary's keys: qpdf opens it with the user
// password and reads its text, and this reader reads it back.
TEST(SmartPDFInfo, EncryptedCopyOpensInQpdf) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  for (uint8_t level = 0; level <= 2; ++level) {
    TOpened o(PlainSource());
    TSmartPDFInfo& info = *o.Info;
    TSmartPDFReader& r = *o.Reader;
    // The Encrypt dictionary takes the number after the last object: 8 + 1 = 9 for this source.
    const int32_t n = r.GetLastObjectNumber() + 1;
    TPDFDictionary* encrypt = info.CreateEncryptDictionary("own", "usr", level, 0xFF, 0xFF, n);
    ASSERT_NE(encrypt, nullptr);
    // AES crypt filters came with PDF 1.6, so the header suits all three levels.
    std::string text = "%PDF-1.6\n";
    // Indexed by object number, so entry 0 stays unused and n + 1 places are needed.
    std::vector<size_t> offsets(n + 1, 0);
    for (int32_t k = 1; k < n; ++k) {
      TPDFStructure s;
      TPDFObject* object = r.ReadObject(k, &s);
      ASSERT_NE(object, nullptr) << k;
      // Changes the object in place. The key for each object is derived from its number and
      // generation, so k and 0 must be the same as in the "k 0 obj" header and the table entry;
      // otherwise the object deciphers to garbage.
      info.EncryptObject(object, k, 0);
      // Taken before the object is appended, because the table must point at the first digit of
      // its header.
      offsets[k] = text.size();
      text += std::to_string(k) + " 0 obj\n" + object->WriteToString() + "\nendobj\n";
    }
    offsets[n] = text.size();
    // The Encrypt dictionary goes out without EncryptObject: a reader needs its strings to work
    // out the key, so they have to stay plain.
    text += std::to_string(n) + " 0 obj\n" + encrypt->WriteToString() + "\nendobj\n";
    const size_t table = text.size();
    // With n = 9 the section announces 10 entries, the first being object 0, the head of the free
    // list.
    text += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes: ten digits of offset and the ten bytes that follow,
    // including the blank before the line break.
    for (int32_t k = 1; k <= n; ++k) text += Offset10(offsets[k]) + " 00000 n \n";
    r.Trailer->SetValue("Size", r.Trailer->Owner->NewNumeric(n + 1));
    // The trailer carries over /Root, /Info and /ID of the source along with the new /Encrypt
    // reference, so the file key can be derived again when the copy is opened.
    text += "trailer\n" + r.Trailer->WriteToString() + "\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    const std::string path = dir.File("copy.pdf");
    WriteFileBytes(path, text);
    const std::string what = "level " + std::to_string(level);
    // qpdf exits with 3 when it only has warnings, so asking for 0 also rules out a table it had
    // to repair.
    EXPECT_EQ(RunCommand("qpdf --password=usr --check " + ShellQuote(path) + " >/dev/null").ExitCode, 0) << what;
    // The --qdf form writes streams uncompressed, which lets the plain searches below find their
    // text.
    const auto plainCopy = QpdfOutput("--password=usr --decrypt --qdf " + ShellQuote(path) + " -");
    ASSERT_TRUE(plainCopy.has_value()) << what;
    EXPECT_NE(plainCopy->find("Secret page text"), std::string::npos) << what;
    EXPECT_NE(plainCopy->find("Encrypted title"), std::string::npos) << what;
    EXPECT_NE(plainCopy->find("Secret metadata"), std::string::npos) << what;
    // Metadata stays plain for AES (the dictionary says so), is encrypted for RC4.
    EXPECT_EQ(text.find("Secret metadata") != std::string::npos, level == 2) << what;
    // Opens the text from memory with a new reader, so nothing of the key made while writing is
    // reused.
    TOpened back(text);
    ASSERT_EQ(back.Info->EncryptionState, 1) << what;
    EXPECT_FALSE(back.Info->CheckPassword("")) << what;
    back.Info->SetPassword("usr");
    EXPECT_EQ(back.Info->GetInfoValue("Title"), "Encrypted title") << what;
    EXPECT_EQ(back.Info->GetMetadata(), kXmp) << what;
    EXPECT_EQ(back.Info->GetInfoValue("Subject"), "Stream subject") << what;
    back.Info->SetPassword("own");
    EXPECT_TRUE(back.Info->CheckOwnerPassword()) << what;
  }
}

TEST(SmartPDFInfo, ListFormFieldsNamesEmptySignatureFields) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // Eight entries: six reference fields that test one rule each or the plain case, one is a
  // dictionary written directly in the array, and the last has an indirect name. Object 5 is not
  // listed and is reached only as the parent of 6.
  b.Add(3, "<< /Fields [4 0 R 6 0 R 7 0 R 9 0 R 10 0 R 11 0 R << /FT /Sig >> 12 0 R] >>");
  b.Add(4, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (First) >>");
  b.Add(5, "<< /T (Parent) /Kids [6 0 R] >>");
  b.Add(6, "<< /Parent 5 0 R /T <FEFF004B00EF0064> >>");  // no /FT: counts as a signature field
  b.Add(7, "<< /FT /Sig /T (Signed) /V 8 0 R >>");
  b.Add(8, "<< /Type /Sig >>");
  // A text field is counted in FormFieldCount but not listed.
  b.Add(9, "<< /FT /Tx /T (Text) >>");
  b.Add(10, "<< /FT /Sig /T (Loop) /Parent 10 0 R >>");  // a parent chain that loops ends
  // A signature value written directly in the field marks it as signed just as the reference in
  // object 7 does.
  b.Add(11, "<< /FT /Sig /T (Direct) /V << /Type /Sig >> >>");
  b.Add(12, "<< /FT /Sig /T 13 0 R >>");
  b.Add(13, "(Indirect)");
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFInfo& info = *o.Info;
  // Counts the entries of /Fields as they stand, with signed fields, the text field and the direct
  // dictionary included.
  EXPECT_EQ(info.FormFieldCount, 8);
  ASSERT_NE(info.AcroForm, nullptr);
  std::vector<std::string> list;
  info.ListFormFields(list);
  // The number of names comes first and the names follow, so four unsigned fields make five
  // entries.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], "4");
  EXPECT_EQ(list[1], "First");
  // The name is built from the parent's down, joined by a dot. The literal is split because
  // "\xEFd" would be read as one hex escape that takes in the d.
  EXPECT_EQ(list[2],
            "Parent.K\xEF"
            "d");
  // Only the start is compared, which leaves open how often the looping parent adds its name
  // before the walk ends.
  EXPECT_EQ(list[3].substr(0, 4), "Loop");
  EXPECT_EQ(list[4], "Indirect");
}

TEST(SmartPDFInfo, CatalogEdgeCases) {
  struct TCase {
    const char* name;
    std::string catalog;
    std::string pages;
    int32_t count;
    bool pagesSet;
  };
  // Object 3 holds the number 4, which the first case reads through a reference. A negative count
  // becomes 0 but keeps the page tree, while a wrong /Type in the catalog or the page tree drops
  // both; a catalog with no /Type at all is accepted.
  const TCase cases[] = {
      {"count by reference", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 3 0 R >>", 4, true},
      {"negative count", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count -5 >>", 0, true},
      {"pages not of type Pages", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Page /Count 2 >>", 0, false},
      {"catalog without type", "<< /Pages 2 0 R >>", "<< /Type /Pages /Count 2 >>", 2, true},
      {"catalog of another type", "<< /Type /Page /Pages 2 0 R >>", "<< /Type /Pages /Count 2 >>", 0, false},
      {"pages names the catalog", "<< /Type /Catalog /Pages 1 0 R >>", "<< /Type /Pages /Count 2 >>", 0, false},
  };
  for (const TCase& c : cases) {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, c.catalog);
    b.Add(2, c.pages);
    b.Add(3, "4");
    // Object 99 does not exist, so the information dictionary stays null and its entries must read
    // as empty.
    b.EndSection("/Root 1 0 R /Info 99 0 R");
    TOpened o(b.Text());
    EXPECT_EQ(o.Info->PageCount, c.count) << c.name;
    EXPECT_EQ(o.Info->Pages != nullptr, c.pagesSet) << c.name;
    EXPECT_EQ(o.Info->InfoDict, nullptr) << c.name;
    EXPECT_EQ(o.Info->GetInfoValue("Title"), "") << c.name;
    EXPECT_EQ(o.Info->GetMetadata(), "") << c.name;
  }
}

// The encrypted files of the corpus: passwords (the empty one, and those their names give) are accepted as
// qpdf accepts them; once open, the answers agree with qpdf's permissions, the information entries with
// pdfinfo and the metadata with pdfinfo -meta.
TEST(SmartPDFInfo, EncryptedCorpusAgreesWithQpdfAndPdfinfo) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdfinfo")) GTEST_SKIP() << "qpdf or pdfinfo missing";
  // The second counter goes up for each accepted password, so a file that opens with two of them
  // counts twice.
  int files = 0, opened = 0;
  // From a name containing "U=abc" and "O=def" this takes the passwords "abc" and "def", which are
  // tried after the empty one.
  static const std::regex given("[UO]=([a-z]+)");
  for (const std::string& f : CorpusFiles("")) {
    TFileStream file(f);
    TSmartPDFReader reader(&file);
    if (reader.Status != 0 || !reader.Encrypted) continue;
    TSmartPDFInfo info(&reader);
    if (info.EncryptionState != 1) continue;
    ++files;
    std::vector<std::string> passwords{""};
    const std::string name = std::filesystem::path(f).filename().string();
    for (std::sregex_iterator it(name.begin(), name.end(), given), end; it != end; ++it) passwords.push_back((*it)[1]);
    for (const std::string& password : passwords) {
      const TCommandResult shown = RunCommand("qpdf --show-encryption --password=" + ShellQuote(password) + " " +
                                              ShellQuote(f) + " 2>/dev/null");
      // Exit code 3 means qpdf finished with warnings, and its report is still usable. With other
      // failures there is nothing to compare.
      if (shown.ExitCode != 0 && shown.ExitCode != 3) continue;
      const bool qpdfAccepts = shown.Output.find("Supplied password is") != std::string::npos;
      EXPECT_EQ(info.CheckPassword(password), qpdfAccepts) << f << " password '" << password << "'";
      // A disagreement has been reported by the line above; going on with a password only one side
      // accepts would just add failures that follow from it.
      if (!qpdfAccepts || !info.CheckPassword(password)) continue;
      ++opened;
      info.SetPassword(password);
      ExpectAnswersAsQpdf(info, QpdfPermissions(shown.Output), f);
      const std::string pw = " -upw " + ShellQuote(password) + " ";
      // For files on which poppler does not end, an exit code of -1 stands in for the run and
      // skips the comparison of entries. A run stopped by the time limit also exits non-zero and
      // is skipped.
      const TCommandResult pdfinfo = PopplerLoopsOn(f)
                                         ? TCommandResult{-1, ""}
                                         : RunCommand("timeout 20 pdfinfo -rawdates -enc UTF-8" + pw + ShellQuote(f));
      if (pdfinfo.ExitCode == 0) {
        for (const char* key : {"Title", "Author", "Producer", "Creator", "CreationDate", "ModDate"}) {
          const std::string ours = info.GetInfoValue(key);
          if (ours.find_first_of("?\r\n") != std::string::npos || ours.empty()) continue;
          EXPECT_NE(pdfinfo.Output.find(std::string(key) + ":"), std::string::npos) << f << " " << key;
          // The value is turned from ANSI to UTF-8, the encoding asked of pdfinfo. It may be found
          // anywhere in the output, not necessarily on the line of its key.
          EXPECT_NE(pdfinfo.Output.find(WideToUtf8(AnsiToWide(TrimEnd(ours)))), std::string::npos) << f << " " << key;
        }
      }
      const TCommandResult meta = RunCommand("timeout 20 pdfinfo -meta" + pw + ShellQuote(f));
      if (meta.ExitCode == 0 && !meta.Output.empty() && meta.Output[0] != '<') {
        // pdfinfo deciphers the metadata of files that leave it plain (/EncryptMetadata false), which
        // gives bytes that are no XML; the stream holds the XML as it stands.
        EXPECT_EQ(info.Crypt->Handler.EncryptMetadata, false) << f;
        EXPECT_EQ(info.GetMetadata().compare(0, 9, "<?xpacket"), 0) << f;
      } else if (meta.ExitCode == 0) {
        EXPECT_EQ(TrimEnd(info.GetMetadata()), TrimEnd(meta.Output)) << f;
      }
    }
  }
  std::printf("encrypted files %d, opened with a password %d\n", files, opened);
  // These floors keep the test from passing when the loop skipped nearly everything, for instance
  // because qpdf's wording changed and no password seemed accepted.
  EXPECT_GT(files, 20);
  EXPECT_GT(opened, 20);
}
