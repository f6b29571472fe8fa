// Encrypted documents through the whole load: files made by qpdf with every standard-handler set-up open
// with the empty user password, and their information entries, pages and streams read in the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFDocumentSecurity.h"
#include "engine/document/uPDFPageTree.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "tests/support/EncryptedFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A plain two-page document with an information dictionary and a content stream.
std::string PlainSource() {
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 400 500] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.AddStream(4, "", "BT /F1 12 Tf (Secret page text) Tj ET");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>");
  b.Add(6, "<< /Title (Encrypted title) /Author <FEFF00C900E9> /Producer (Kavrel tests) >>");
  b.EndSection("/Root 1 0 R /Info 6 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

struct TCase {
  const char* name;
  const char* args;  // qpdf --encrypt arguments: user owner length [options]
  bool opens;        // with the empty password
  int32_t strength;
};

}  // namespace

TEST(PDFDocumentEncrypted, QpdfSetupsOpenWithTheEmptyPassword) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, PlainSource());
  const TCase cases[] = {
      {"rc4-40", "'' owner 40", true, 40},
      {"rc4-40 restricted", "'' owner 40 --print=n --modify=n", true, 40},
      {"rc4-128", "'' owner 128 --use-aes=n", true, 128},
      {"aes-128", "'' owner 128 --use-aes=y", true, 128},
      {"aes-128 clear metadata", "'' owner 128 --use-aes=y --cleartext-metadata", true, 128},
      {"aes-256", "'' owner 256", true, 256},
      {"aes-256 restricted", "'' owner 256 --print=none --modify=none --extract=n", true, 256},
      {"user password rc4", "user owner 128 --use-aes=n", false, 128},
      {"user password aes-256", "user owner 256", false, 256},
  };
  for (const TCase& c : cases) {
    const std::string out = dir.File("out.pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, c.args, out)) << c.name;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(out))) << c.name;
    EXPECT_EQ(d.EncryptionState(), 1) << c.name;
    EXPECT_EQ(d.EncryptionStrength(), c.strength) << c.name;
    EXPECT_EQ(d.PasswordAccepted(), c.opens) << c.name;
    EXPECT_EQ(d.PageCount(), 2) << c.name;
    if (!c.opens) {
      EXPECT_EQ(d.GetInformation("Title"), "") << c.name;
      d.SetPassword("user");
      EXPECT_TRUE(d.PasswordAccepted()) << c.name;
    }
    EXPECT_EQ(d.GetInformation("Title"), "Encrypted title") << c.name;
    EXPECT_EQ(d.GetInformation("Author"), "\xC9\xE9") << c.name;
    // The selected page is decrypted when it is handed out: its content reads in the clear.
    d.PageTree()->SelectPage(1);
    ASSERT_GE(d.PageTree()->LayerCount(), 2) << c.name;
    d.PageTree()->SelectLayer(1);
    EXPECT_EQ(d.PageTree()->GetPageContent(), "BT /F1 12 Tf (Secret page text) Tj ET") << c.name;
    d.PageTree()->SelectPage(2);
    EXPECT_EQ(d.PageTree()->PageWidth(), 300) << c.name;
  }
}

TEST(PDFDocumentEncrypted, CorpusEncryptedFilesLoad) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  int opened = 0, encrypted = 0;
  for (const std::string& f : CorpusFiles("qpdf/qpdf/qtest/qpdf")) {
    const std::string text = ReadFileBytes(f);
    if (text.find("/Encrypt") == std::string::npos) continue;
    TPDFDocument d;
    d.LoadFromString(text);
    if (d.EncryptionState() != 1) continue;
    ++encrypted;
    if (!d.PasswordAccepted()) continue;
    ++opened;
    d.GetInformation("Title");
    for (int32_t p = 1; p <= std::min(d.PageCount(), 3); ++p) {
      d.PageTree()->SelectPage(p);
      d.PageTree()->GetPageContent();
    }
  }
  EXPECT_GT(encrypted, 10);
  EXPECT_GT(opened, 5);
}

// What the document tells of its security state without handing out the handler's working fields: the
// password it accepted (and forgets on a reset) and the P entry's bits.
TEST(PDFDocumentEncrypted, AcceptedPasswordAndPermissionBits) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, PlainSource());
  struct TPasswordCase {
    const char* args;
    const char* password;  // given to SetPassword after the load
    bool accepted;
    uint32_t granted;  // P bits that must be set
    uint32_t denied;   // P bits that must be clear
  };
  const TPasswordCase cases[] = {
      {"'' owner 128 --use-aes=y", "", true, 0x4 | 0x8 | 0x10 | 0x20, 0},
      {"user owner 128 --use-aes=n", "user", true, 0x4 | 0x8, 0},
      {"user owner 128 --use-aes=n", "owner", true, 0x4 | 0x8, 0},
      {"user owner 256", "owner", true, 0x4 | 0x10, 0},
      {"user owner 256", "wrong", false, 0, 0},
      {"'' owner 40 --print=n --modify=n", "", true, 0x10 | 0x20, 0x4 | 0x8},
      {"'' owner 256 --print=none --extract=n", "", true, 0x8, 0x4 | 0x10},
  };
  for (const TPasswordCase& c : cases) {
    const std::string out = dir.File("out.pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, c.args, out)) << c.args;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(out))) << c.args;
    d.SetPassword(c.password);
    EXPECT_EQ(d.PasswordAccepted(), c.accepted) << c.args << " / " << c.password;
    EXPECT_EQ(d.AcceptedPassword(), c.accepted ? c.password : "") << c.args << " / " << c.password;
    const uint32_t p = d.PermissionBits();
    EXPECT_EQ(p, static_cast<uint32_t>(d.Encryption().P)) << c.args;
    EXPECT_EQ(p & c.granted, c.granted) << c.args;
    EXPECT_EQ(p & c.denied, 0u) << c.args;
    // A reset forgets the Encrypt dictionary and the password.
    d.Reset();
    EXPECT_FALSE(d.PasswordAccepted()) << c.args;
    EXPECT_EQ(d.AcceptedPassword(), "") << c.args;
    EXPECT_EQ(d.PermissionBits(), 0u) << c.args;
    EXPECT_EQ(d.EncryptionState(), 0) << c.args;
  }
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ReadFileBytes(plain)));
  EXPECT_TRUE(d.PasswordAccepted());
  EXPECT_EQ(d.AcceptedPassword(), "");
  EXPECT_EQ(d.PermissionBits(), 0u);
}

// A file with a user password whose objects sit in object streams: nothing of a member can be read before
// the password is given, and everything reads once it is (the streams are not kept undeciphered).
TEST(PDFDocumentEncrypted, ObjectStreamMembersReadOnceThePasswordIsGiven) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), packed = dir.File("packed.pdf");
  WriteFileBytes(plain, PlainSource());
  ASSERT_EQ(RunCommand("qpdf --object-streams=generate " + ShellQuote(plain) + " " + ShellQuote(packed)).ExitCode, 0);
  for (const char* args : {"user owner 128 --use-aes=y", "user owner 128 --use-aes=n", "user owner 256"}) {
    const std::string out = dir.File("out.pdf");
    ASSERT_TRUE(QpdfEncrypt(packed, args, out)) << args;
    for (uint8_t mode : {0, 1}) {
      TPDFDocument d;
      d.SetCheckXREFMode(mode);
      ASSERT_TRUE(d.LoadFromString(ReadFileBytes(out))) << args;
      ASSERT_FALSE(d.PasswordAccepted()) << args;
      EXPECT_EQ(d.GetInformation("Title"), "") << args;
      d.SetPassword("user");
      ASSERT_TRUE(d.PasswordAccepted()) << args;
      EXPECT_EQ(d.GetInformation("Title"), "Encrypted title") << args << " mode " << int(mode);
      EXPECT_EQ(d.PageCount(), 2) << args << " mode " << int(mode);
    }
  }
}

// A page of an encrypted document is deciphered with what it needs, not with everything it reaches: its
// Parent leads to every page of the tree and each page links to the next one, yet selecting the first
// page parses only a few objects, and the pages met on the way read in the clear when asked for.
TEST(PDFDocumentEncrypted, SelectingAPageDecryptsItsBranchOnly) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  constexpr int kNodes = 20, kPerNode = 50, kPages = kNodes * kPerNode;
  // Objects: 1 catalog, 2 root, 3.. nodes, then per page: page, content, link annotation.
  auto pageObject = [](int page) { return 3 + kNodes + 3 * page; };
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string nodes;
  for (int n = 0; n < kNodes; ++n) nodes += std::to_string(3 + n) + " 0 R ";
  b.Add(2, "<< /Type /Pages /Kids [" + nodes + "] /Count " + std::to_string(kPages) + " /MediaBox [0 0 400 500] >>");
  for (int n = 0; n < kNodes; ++n) {
    std::string kids;
    for (int k = 0; k < kPerNode; ++k) kids += std::to_string(pageObject(n * kPerNode + k)) + " 0 R ";
    b.Add(3 + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + std::to_string(kPerNode) + " >>");
  }
  for (int p = 0; p < kPages; ++p) {
    const int o = pageObject(p);
    const std::string next = std::to_string(pageObject((p + 1) % kPages));
    b.Add(o, "<< /Type /Page /Parent " + std::to_string(3 + p / kPerNode) + " 0 R /Contents " + std::to_string(o + 1) +
                 " 0 R /Annots [" + std::to_string(o + 2) + " 0 R] >>");
    b.AddStream(o + 1, "", "BT (Page " + std::to_string(p + 1) + ") Tj ET");
    b.Add(o + 2, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Contents (to the next page) /Dest [" + next +
                     " 0 R /Fit] >>");
  }
  b.EndSection("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, b.Text());
  auto content = [](TPDFDocument& d, int32_t page) {
    d.PageTree()->SelectPage(page);
    d.PageTree()->SelectLayer(1);
    return d.PageTree()->GetPageContent();
  };
  for (const TQpdfEncryption& e : kQpdfEncryptions) {
    const std::string out = dir.File("out.pdf");
    ASSERT_TRUE(QpdfRewrite(plain, e.Arguments, out)) << e.Name;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(out))) << e.Name;
    ASSERT_TRUE(d.PasswordAccepted()) << e.Name;
    EXPECT_EQ(d.PageCount(), kPages) << e.Name;
    int32_t parsed = 0;
    for (int32_t i = 0; i < d.Objects().Count(); ++i) parsed += d.Objects().GetItem(i)->Parsed ? 1 : 0;
    // The catalog, the root, one node, the first page with its content and link, the next page: a
    // walk through every Parent and link would parse all 3000 of them.
    EXPECT_LT(parsed, 40) << e.Name;
    EXPECT_EQ(content(d, 1), "BT (Page 1) Tj ET") << e.Name;
    // The page the first one links to was deciphered on the way, without its content: asked for, it
    // reads in the clear, as do a page of another branch and the last one.
    EXPECT_EQ(content(d, 2), "BT (Page 2) Tj ET") << e.Name;
    EXPECT_EQ(content(d, 777), "BT (Page 777) Tj ET") << e.Name;
    EXPECT_EQ(content(d, kPages), "BT (Page 1000) Tj ET") << e.Name;
    auto* annots = PDFCast<TPDFArray>(d.PageTree()->SelectedPage()->GetValue("Annots", true));
    auto* link = annots ? PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(0))) : nullptr;
    ASSERT_NE(link, nullptr) << e.Name;
    auto* text = PDFCast<TPDFString>(link->GetValue("Contents", true));
    ASSERT_NE(text, nullptr) << e.Name;
    EXPECT_EQ(text->Value, "to the next page") << e.Name;
  }
}

// A handler that leaves strings and streams plain opens without its password, as pdftoppm and mutool
// open it: the pages read, the embedded file it enciphers stays locked until the password is given, and
// a wrong password locks the document as it locks any other.
TEST(PDFDocumentEncrypted, AttachmentsOnlyEncryptionOpensWithoutThePassword) {
  const std::string text = AttachmentsOnlyFile("attachment");
  {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(text));
    EXPECT_EQ(d.EncryptionState(), 1);
    ASSERT_TRUE(d.PasswordAccepted());
    EXPECT_EQ(d.AcceptedPassword(), "");
    ASSERT_EQ(d.PageCount(), 1);
    d.PageTree()->SelectPage(1);
    ASSERT_FALSE(d.PageTree()->Layers().empty());
    EXPECT_EQ(d.PageTree()->Layers()[0]->GetDecodedData(), "0 0 1 rg 10 10 50 50 re f");
    auto* annots = PDFCast<TPDFArray>(d.PageTree()->SelectedPage()->GetValue("Annots", true));
    ASSERT_NE(annots, nullptr);
    auto* note = PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(0)));
    ASSERT_NE(note, nullptr);
    auto* contents = PDFCast<TPDFString>(note->GetValue("Contents", true));
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->Value, "plain note");
    EXPECT_EQ(d.EmbeddedFileToString("a.txt"), "");  // locked, not handed out enciphered
    TMemoryStream out;
    EXPECT_FALSE(d.EmbeddedFileToStream("a.txt", out));
    // Without the key nothing is taken out of the encryption nor put under another: the file would
    // lose its attachment.
    EXPECT_FALSE(d.Unencrypt());
    EXPECT_FALSE(d.Encrypt("owner", "user", pcAES128, 15, 15));
    EXPECT_EQ(d.GetEncryptionFingerprint(), "");
    // A save without the key writes the locked file as it was read.
    std::string keyless;
    ASSERT_TRUE(d.SaveToString(keyless));
    TPDFDocument copy;
    ASSERT_TRUE(copy.LoadFromString(keyless));
    EXPECT_EQ(copy.PageCount(), 1);
    copy.SetPassword("attachment");
    EXPECT_EQ(copy.EmbeddedFileToString("a.txt"), "secret attachment");
    d.SetPassword("attachment");
    ASSERT_TRUE(d.PasswordAccepted());
    EXPECT_EQ(d.EmbeddedFileToString("a.txt"), "secret attachment");
    EXPECT_EQ(d.PageCount(), 1);
    // With the key, a save keeps the attachment enciphered as it was.
    std::string saved;
    ASSERT_TRUE(d.SaveToString(saved));
    EXPECT_EQ(saved.find("secret attachment"), std::string::npos);
    TPDFDocument back;
    ASSERT_TRUE(back.LoadFromString(saved));
    EXPECT_EQ(back.PageCount(), 1);
    back.SetPassword("attachment");
    EXPECT_EQ(back.EmbeddedFileToString("a.txt"), "secret attachment");
  }
  {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(text));
    d.SetPassword("wrong");
    EXPECT_FALSE(d.PasswordAccepted());
  }
  // The other readers agree: qpdf takes the password, pdftoppm draws the page without it.
  TTempDir dir;
  const std::string in = dir.File("in.pdf");
  WriteFileBytes(in, text);
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(RunCommand("qpdf --password=attachment --check " + ShellQuote(in) + " >/dev/null 2>&1").ExitCode, 0);
    EXPECT_EQ(RunCommand("qpdf --password=attachment --show-attachment=a.txt " + ShellQuote(in)).Output,
              "secret attachment");
  }
  if (ToolAvailable("pdftoppm"))
    EXPECT_EQ(RunCommand("pdftoppm -r 10 -png " + ShellQuote(in) + " " + ShellQuote(dir.File("page"))).ExitCode, 0);
}

// Attachments-only files of either AES crypt filter: the embedded file reads plain once the password is
// given, whether its stream is typed EmbeddedFile, names its crypt filter or says neither (the Type is
// optional: the file specification that holds it tells it), and whether the EmbeddedFiles tree is flat
// or a tree of kids with a cycle. Before the password it stays locked, never handed out enciphered. A
// full and an incremental save write it enciphered again, and typed, so that qpdf (which tells embedded
// files by their Type only) reads it back plain as our reader does.
TEST(PDFDocumentEncrypted, AttachmentsOnlyFilesOfAnyStreamTypeReadAndSavePlain) {
  const std::string kidsTree = "<< /Kids [10 0 R] >>";
  const std::vector<std::pair<int, std::string>> kidsObjects = {
      {10, "<< /Kids [11 0 R 12 0 R] >>"},
      {11, "<< /Limits [(a.txt) (a.txt)] /Names [(a.txt) 5 0 R] >>"},
      {12, "<< /Kids [10 0 R 12 0 R] >>"},  // back to its parent and to itself
  };
  const struct {
    const char* name;
    std::string entries;
  } streams[] = {
      {"untyped", ""},
      {"untyped, with a subtype", "/Subtype /text#2Fplain"},
      {"typed", "/Type /EmbeddedFile"},
      {"typed, with a Crypt filter", "/Type /EmbeddedFile /Filter [/Crypt] /DecodeParms [<< /Name /StdCF >>]"},
  };
  const bool qpdf = ToolAvailable("qpdf");
  TTempDir dir;
  for (TPDFCryptMethod method : {TPDFCryptMethod::AESV2, TPDFCryptMethod::AESV3})
    for (const auto& stream : streams)
      for (bool kids : {false, true}) {
        SCOPED_TRACE(std::string(method == TPDFCryptMethod::AESV2 ? "AESV2 " : "AESV3 ") + stream.name +
                     (kids ? ", kids with a cycle" : ", flat tree"));
        TAttachmentsOnlyForm form;
        form.Method = method;
        form.FileEntries = stream.entries;
        if (kids) {
          form.Tree = kidsTree;
          form.TreeObjects = kidsObjects;
        }
        const std::string text = AttachmentsOnlyFile("user", form);
        TPDFDocument d;
        ASSERT_TRUE(d.LoadFromString(text));
        ASSERT_TRUE(d.PasswordAccepted());
        EXPECT_EQ(d.EmbeddedFileCount(), 1);
        EXPECT_EQ(d.EmbeddedFileToString("a.txt"), "");  // locked, not handed out enciphered
        d.SetPassword("user");
        ASSERT_TRUE(d.PasswordAccepted());
        EXPECT_EQ(d.EmbeddedFileToString("a.txt"), "secret attachment");
        // A changed dictionary makes the incremental save write the stream again.
        TPDFStream* file = d.GetEmbeddedFileStream("a.txt");
        ASSERT_NE(file, nullptr);
        file->Dictionary()->SetValue("Params", d.Structure().ParseObject("<< /Size 17 >>"));
        for (bool incremental : {false, true}) {
          SCOPED_TRACE(incremental ? "incremental save" : "full save");
          std::string saved;
          ASSERT_TRUE(incremental ? d.SaveIncToString(saved) : d.SaveToString(saved));
          EXPECT_EQ(saved.find("secret attachment"), std::string::npos);
          TPDFDocument back;
          ASSERT_TRUE(back.LoadFromString(saved));
          EXPECT_EQ(back.EmbeddedFileToString("a.txt"), "");
          back.SetPassword("user");
          EXPECT_EQ(back.EmbeddedFileToString("a.txt"), "secret attachment");
          EXPECT_EQ(back.GetEmbeddedFileSize("a.txt"), 17);
          if (!qpdf) continue;
          const std::string in = dir.File("saved.pdf"), plain = dir.File("plain.pdf");
          WriteFileBytes(in, saved);
          EXPECT_EQ(RunCommand("qpdf --password=user --show-attachment=a.txt " + ShellQuote(in)).Output,
                    "secret attachment");
          const std::string encryption = RunCommand("qpdf --password=user --show-encryption " + ShellQuote(in)).Output;
          EXPECT_NE(encryption.find("stream encryption method: none"), std::string::npos) << encryption;
          EXPECT_NE(encryption.find(method == TPDFCryptMethod::AESV2 ? "file encryption method: AESv2"
                                                                     : "file encryption method: AESv3"),
                    std::string::npos)
              << encryption;
          std::filesystem::remove(plain);
          RunCommand("qpdf --password=user --decrypt " + ShellQuote(in) + " " + ShellQuote(plain));
          TPDFDocument decrypted;
          ASSERT_TRUE(decrypted.LoadFromString(ReadFileBytes(plain)));
          EXPECT_EQ(decrypted.EncryptionState(), 0);
          EXPECT_EQ(decrypted.EmbeddedFileToString("a.txt"), "secret attachment");
        }
      }
}

// An attachments-only file whose catalog, file specification and tree (kids with a cycle) are members of
// an object stream: the object stream, deciphered first, does not hide the tree from the walk that tells
// the embedded files, and the untyped file reads plain.
TEST(PDFDocumentEncrypted, AttachmentsOnlyFileInObjectStreamReadsPlain) {
  for (TPDFCryptMethod method : {TPDFCryptMethod::AESV2, TPDFCryptMethod::AESV3}) {
    SCOPED_TRACE(method == TPDFCryptMethod::AESV2 ? "AESV2" : "AESV3");
    TAttachmentsOnlyForm form;
    form.Method = method;
    form.FileEntries = "";
    form.Tree = "<< /Kids [10 0 R] >>";
    form.TreeObjects = {{10, "<< /Kids [11 0 R 10 0 R] >>"},
                        {11, "<< /Limits [(a.txt) (a.txt)] /Names [(a.txt) 5 0 R] >>"}};
    form.ObjectStream = true;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(AttachmentsOnlyFile("user", form)));
    ASSERT_TRUE(d.PasswordAccepted());
    ASSERT_EQ(d.PageCount(), 1);
    EXPECT_EQ(d.EmbeddedFileCount(), 1);
    EXPECT_EQ(d.EmbeddedFileToString("a.txt"), "");
    d.SetPassword("user");
    EXPECT_EQ(d.EmbeddedFileToString("a.txt"), "secret attachment");
    std::string saved;
    ASSERT_TRUE(d.SaveToString(saved));
    TPDFDocument back;
    ASSERT_TRUE(back.LoadFromString(saved));
    back.SetPassword("user");
    EXPECT_EQ(back.EmbeddedFileToString("a.txt"), "secret attachment");
  }
}

// A file embedded into an attachments-only document gets no Type: it is enciphered with the embedded
// files' crypt filter all the same, and reads back plain with the password.
TEST(PDFDocumentEncrypted, FileEmbeddedIntoAttachmentsOnlyDocumentIsEnciphered) {
  TTempDir dir;
  const std::string added = dir.File("b.txt");
  WriteFileBytes(added, "added attachment");
  for (TPDFCryptMethod method : {TPDFCryptMethod::AESV2, TPDFCryptMethod::AESV3}) {
    SCOPED_TRACE(method == TPDFCryptMethod::AESV2 ? "AESV2" : "AESV3");
    TAttachmentsOnlyForm form;
    form.Method = method;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(AttachmentsOnlyFile("user", form)));
    d.SetPassword("user");
    ASSERT_TRUE(d.EmbedFile("b.txt", Utf8ToWide(added), "text/plain"));
    EXPECT_EQ(d.EmbeddedFileToString("b.txt"), "added attachment");
    std::string saved;
    ASSERT_TRUE(d.SaveToString(saved));
    TPDFDocument back;
    ASSERT_TRUE(back.LoadFromString(saved));
    EXPECT_EQ(back.EmbeddedFileToString("b.txt"), "");
    back.SetPassword("user");
    EXPECT_EQ(back.EmbeddedFileToString("a.txt"), "secret attachment");
    EXPECT_EQ(back.EmbeddedFileToString("b.txt"), "added attachment");
    if (ToolAvailable("qpdf")) {
      const std::string in = dir.File("saved.pdf");
      WriteFileBytes(in, saved);
      EXPECT_EQ(RunCommand("qpdf --password=user --show-attachment=b.txt " + ShellQuote(in)).Output,
                "added attachment");
    }
  }
}
