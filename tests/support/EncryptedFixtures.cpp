/*
 * Writes small PDF files as byte strings for tests of encryption. AttachmentsOnlyFile fills an
 * encryption state, enciphers one stream with it as object 6, and lets TPdfBuilder lay out the
 * objects, closing the file either with the builder's own section or with an object stream and
 * cross-reference stream made here. WithIndirectID works on finished text and appends an update to
 * it. The object number, ID and Encrypt dictionary written must agree with what the key was made
 * from, or the attachment cannot be deciphered.
 */
#include "tests/support/EncryptedFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/object/AES_CBC.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel::test {

namespace {

// The AES-256 (revision 6) entries of the user password "user" and owner password "owner" over the first
// ID 00112233445566778899AABBCCDDEEFF, P -4, and the file key they give.
constexpr const char* kR6O =
    "a7475ba54687142f6ec9c8cb223d695e0452bedff14054ca51307718948a998ec4d66001147a48048b1caf865773a6d4";
constexpr const char* kR6U =
    "6385cc28e979daf2acf0376dce7334b1e32a091074084119c2857c32a83dec056da98a5d6a5e3aa6839a3ffa3e91ced3";
constexpr const char* kR6OE = "23f37129e09f34356212f02fa6657dfe9bd35378d79f90977a06a66bf164416b";
constexpr const char* kR6UE = "0ec44c8d28ca42b8979dd201fa9ab513cb59697cd70b02ee4112c2c0fb48063d";
// OE and UE above hold this key enciphered, so none of the five strings can be changed alone.
constexpr const char* kR6Key = "0fa5fbad06738a8fc7e019afda845e0d52b0247ccfb7a411a556e62862434a03";

// The Perms entry of revision 6: P, four bytes FF, T (metadata enciphered) and "adb", enciphered as one
// AES-256 block with the file key.
std::string R6Perms(const std::string& key, int32_t p) {
  std::string block = U32(static_cast<uint32_t>(p));
  std::reverse(block.begin(), block.end());
  // 4 bytes of P, 4 of FF, 1 for T, 3 for adb and 4 of filler make the 16 bytes of one block. T
  // agrees with the AESV3 dictionary, which leaves EncryptMetadata at its default, true.
  block += std::string(4, '\xFF') + "Tadb0000";
  TAESContext context;
  // With a zero IV, CBC over a single block gives the same bytes as ECB, the mode the standard
  // asks for here.
  const TAESBlock iv{};
  AESCBCInitEncrypt(key.data(), 256, iv, context);
  AESCBCEncrypt(block.data(), block.data(), block.size(), context);
  return block;
}

}  // namespace

std::string AttachmentsOnlyFile(const std::string& userPassword, const TAttachmentsOnlyForm& form,
                                const std::string& attachment) {
  const std::string id = "00112233445566778899AABBCCDDEEFF";
  TPDFEncryption e;
  std::string encrypt;
  if (form.Method == TPDFCryptMethod::AESV3) {
    // The fixed entries know no other user password. A different one fails the test here, but the
    // file is still built.
    EXPECT_EQ(userPassword, "user");
    e.Version = 5;
    e.Revision = 6;
    e.Encrypted = e.Analysed = true;
    e.FObjectKeyBase = FromHex(kR6Key);
    encrypt =
        "<< /Filter /Standard /V 5 /R 6 /Length 256 /CF << /StdCF << /CFM /AESV3 /AuthEvent /EFOpen /Length 32 "
        ">> >> /EFF /StdCF /O <" +
        std::string(kR6O) + "> /U <" + kR6U + "> /OE <" + kR6OE + "> /UE <" + kR6UE + "> /P -4 /Perms <" +
        ToHex(R6Perms(e.FObjectKeyBase, -4)) + "> >>";
  } else {
    SetupEncryption(e, pcAES128);
    SetPermissions(e, 0xFFFFFFFCu);
    e.P = static_cast<int32_t>(e.FPermissions);
    // Revision 4 mixes the first ID into the key, so it must be the one the trailer gets and be
    // set before the keys are computed.
    e.FirstID = FromHex(id);
    e.FUserPassword = userPassword;
    e.FOwnerPassword = "owner";
    e.FOwnerEntry.clear();
    ComputeEncryptionKeys(e);
    e.FObjectKeyBase = e.FFileKey;
    encrypt =
        "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /AuthEvent /EFOpen /Length 16 "
        ">> >> /EFF /StdCF /EncryptMetadata false /O <" +
        ToHex(e.FOwnerEntry) + "> /U <" + ToHex(e.FUserEntry) + "> /P " + std::to_string(e.P) + " >>";
  }
  // Only the file's stream is enciphered here, with the crypt filter's method whatever its dictionary says.
  e.CryptFilters = {{"StdCF", form.Method}};
  // The dictionary names no StrF, so readers take strings as plain, and any in the stream's
  // dictionary must stay so.
  e.StringMethod = TPDFCryptMethod::None;
  e.StreamMethod = e.EmbeddedFileMethod = form.Method;
  TPDFStructure s;
  TPDFStream* file = s.NewStream(attachment);
  file->SetDictionary(PDFCast<TPDFDictionary>(s.ParseObject("<< " + form.FileEntries + " >>")));
  file->SetData(file->GetData());
  // AESV2 derives the stream's key from its object and generation numbers, so 6 and 0 must be
  // those it is written under below; AESV3 uses the file key as it is.
  EncryptObject(e, 6, 0, file);
  // The catalog, the file specification and the tree's nodes: in the file, or members of object stream 20.
  std::vector<std::pair<int, std::string>> members = {
      {1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles " + form.Tree + " >> >>"},
      {5, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R /UF 6 0 R >> >>"}};
  // These numbers must stay clear of the ones added below. In the object stream form they must
  // also lie below 20, as 20 and 21 are taken and the table ends there.
  members.insert(members.end(), form.TreeObjects.begin(), form.TreeObjects.end());
  TPdfBuilder b;
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Annots [8 0 R] >>");
  b.AddStream(4, "", "0 0 1 rg 10 10 50 50 re f");
  b.Add(6, file->WriteToString());
  // Stream 6 and the Encrypt dictionary stay outside the object stream in both forms: the format
  // allows neither as a member.
  b.Add(7, encrypt);
  b.Add(8, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (plain note) >>");
  const std::string trailer = "/Root 1 0 R /Encrypt 7 0 R /ID [<" + id + "> <" + id + ">]";
  if (!form.ObjectStream) {
    for (const auto& [number, body] : members) b.Add(number, body);
    b.EndSection(trailer);
    return b.Text();
  }
  std::string header, data;
  for (const auto& [number, body] : members) {
    // Offsets count from First, the end of this header. With the default form the catalog takes 90
    // bytes and a line break, so the header is "1 0 5 91 " and First is 9.
    header += std::to_string(number) + " " + std::to_string(data.size()) + " ";
    data += body + "\n";
  }
  b.AddStream(20, "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(header.size()),
              header + data);
  // A cross-reference stream (21) of entries 1 byte of type, 4 of offset or stream, 2 of index.
  std::string text = b.Text();
  // The cross-reference stream starts where the text ends now; its own row and startxref both need
  // this offset.
  const size_t xref = text.size();
  std::string rows;
  auto row = [&rows](int type, uint32_t field2, uint32_t field3) { rows += XRefStreamRow(type, field2, field3); };
  // The dictionary has no Index, so there must be one row for each number from 0 to 21: 22 rows of
  // 7 bytes, 154 in all. Members point to stream 20 and their place in it, objects in the file to
  // their offset, and unused numbers are free.
  for (int n = 0; n <= 21; ++n) {
    const auto member = std::find_if(members.begin(), members.end(), [n](const auto& m) { return m.first == n; });
    if (n == 21)
      row(1, static_cast<uint32_t>(xref), 0);
    else if (member != members.end())
      row(2, 20, static_cast<uint32_t>(member - members.begin()));
    else if (b.OffsetOf(n) >= 0)
      row(1, static_cast<uint32_t>(b.OffsetOf(n)), 0);
    else
      row(0, 0, n == 0 ? 65535 : 0);
  }
  text += "21 0 obj\n<< /Type /XRef /Size 22 /W [1 4 2] " + trailer + " /Length " + std::to_string(rows.size()) +
          " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

// Moves the ID array of the last trailer into a new object and appends a section holding just that
// object, whose Prev leads back to the old table. The bytes already in the file stay as they are,
// so its offsets remain valid.
std::string WithIndirectID(const std::string& file) {
  const size_t trailer = file.rfind("trailer");
  const size_t startxref = file.rfind("startxref");
  if (trailer == std::string::npos || startxref == std::string::npos || startxref < trailer) return std::string();
  std::string entries = file.substr(trailer + 7, startxref - trailer - 7);
  const size_t open = entries.find("<<"), close = entries.rfind(">>");
  const size_t id = entries.find("/ID");
  const size_t size = entries.find("/Size");
  if (open == std::string::npos || close == std::string::npos || id == std::string::npos || size == std::string::npos)
    return std::string();
  const size_t arrayStart = entries.find('[', id), arrayEnd = entries.find(']', id);
  if (arrayStart == std::string::npos || arrayEnd == std::string::npos) return std::string();
  const std::string array = entries.substr(arrayStart, arrayEnd + 1 - arrayStart);
  // Size is one more than the highest object number, so it is the next free one: with Size 9 the
  // array becomes object 9 and the new Size is 10.
  const int number = std::atoi(entries.c_str() + size + 5);
  entries.replace(id, arrayEnd + 1 - id, "/ID " + std::to_string(number) + " 0 R");
  // The position found for Size still holds because it stands before the ID in the trailer; this
  // order is a precondition.
  const size_t sizeEnd = entries.find_first_not_of(" 0123456789", size + 5);
  entries.replace(size, sizeEnd - size, "/Size " + std::to_string(number + 1) + " ");
  // The closing brackets are searched for again, as both replacements can change the length.
  entries = entries.substr(open, entries.rfind(">>") - open);
  const long previous = std::atol(file.c_str() + startxref + 9);
  std::string out = file;
  if (out.back() != '\n') out += '\n';
  const size_t at = out.size();
  out += std::to_string(number) + " 0 obj\n" + array + "\nendobj\n";
  const size_t table = out.size();
  // A table entry must be exactly 20 bytes, hence the blank before the line break after n.
  out += "xref\n" + std::to_string(number) + " 1\n" + Offset10(at) + " 00000 n \ntrailer\n" + entries + " /Prev " +
         std::to_string(previous) + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  return out;
}

std::string DamagedPlainEncryptionFile(bool damaged) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
        ">> >> >>");
  b.AddStream(4, "", "BT /F1 24 Tf 20 40 Td (Hello plain) Tj ET");
  b.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string trailer = "/Root 1 0 R /ID [<0123456789abcdef0123456789abcdef><0123456789abcdef0123456789abcdef>]";
  if (damaged) {
    // 64 hex digits give the 32 bytes that O and U have at revision 4, so only their content is
    // wrong, not their length.
    const std::string zeros(64, '0');
    b.Add(6,
          "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /AuthEvent /DocOpen /Length 16 "
          ">> >> /StmF /Identity /StrF /Identity /O <" +
              zeros + "> /U <" + zeros + "> /P -4 >>");
    trailer += " /Encrypt 6 0 R";
  }
  b.EndSection(trailer);
  return b.Text();
}

}  // namespace kavrel::test
