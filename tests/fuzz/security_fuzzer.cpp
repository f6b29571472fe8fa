// The standard security handler on hostile input.
//
// Input starting with "%PDF" is loaded as it stands. Any other input builds a one-page document whose
// Encrypt dictionary, O, U, OE, UE, Perms, P and ID are taken from it (the layout is below), with an
// encrypted title and page content. Either way the document is then asked for its security state,
// checked against passwords, opened with one and read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

namespace {

// Reads from the input; past its end gives zero bytes.
struct TReader {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  std::string Bytes(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(Byte());
    return out;
  }
  std::string Rest() {
    std::string out(reinterpret_cast<const char*>(Data) + (Pos < Size ? Pos : Size), Pos < Size ? Size - Pos : 0);
    Pos = Size;
    return out;
  }
};

std::string Hex(const std::string& bytes) {
  static const char k[] = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : bytes) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out + ">";
}

// byte 0: handler version (bits 0-2 pick V/R/Length/CFM), bytes 1-4: P, byte 5: password length,
// then the password, O, U (48 bytes each for revisions 5 and 6, else 32), OE, UE (32), Perms (16),
// ID (16), and the rest is the encrypted title and page content, split in half.
std::string BuildDocument(TReader& in, std::string& password) {
  struct TVersion {
    int V, R, Length;
    const char* Cfm;
  };
  static const TVersion kVersions[] = {
      {1, 2, 40, nullptr},   {2, 3, 128, nullptr},  {2, 3, 40, nullptr},   {4, 4, 128, "/V2"},
      {4, 4, 128, "/AESV2"}, {5, 5, 256, "/AESV3"}, {5, 6, 256, "/AESV3"}, {4, 4, 128, "/None"},
  };
  const uint8_t sel = in.Byte();
  const TVersion& v = kVersions[sel & 7];
  const int32_t p =
      static_cast<int32_t>(static_cast<uint32_t>(in.Byte()) | static_cast<uint32_t>(in.Byte()) << 8 |
                           static_cast<uint32_t>(in.Byte()) << 16 | static_cast<uint32_t>(in.Byte()) << 24);
  password = in.Bytes(in.Byte() % 40);
  const size_t keyLen = v.R >= 5 ? 48 : 32;
  const std::string o = in.Bytes(keyLen), u = in.Bytes(keyLen), oe = in.Bytes(32), ue = in.Bytes(32),
                    perms = in.Bytes(16), id = in.Bytes(16);
  const std::string rest = in.Rest();
  const std::string title = rest.substr(0, rest.size() / 2), content = rest.substr(rest.size() / 2);

  std::string encrypt = "<< /Filter /Standard /V " + std::to_string(v.V) + " /R " + std::to_string(v.R) + " /Length " +
                        std::to_string(v.Length) + " /P " + std::to_string(p) + " /O " + Hex(o) + " /U " + Hex(u);
  if (v.R >= 5) encrypt += " /OE " + Hex(oe) + " /UE " + Hex(ue) + " /Perms " + Hex(perms);
  if (v.Cfm)
    encrypt += std::string(" /CF << /StdCF << /CFM ") + v.Cfm + " /Length " + std::to_string(v.Length / 8) +
               " >> >> /StmF /StdCF /StrF /StdCF";
  if (sel & 8) encrypt += " /EncryptMetadata false";
  encrypt += " >>";

  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Title " + Hex(title) + " /Author (" + std::string(title.size() % 7, 'x') + ") >>",
      encrypt,
  };
  std::string pdf = "%PDF-1.7\n";
  std::string xref = "xref\n0 7\n0000000000 65535 f \n";
  int n = 1;
  for (const std::string& obj : objects) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.size());
    xref += line;
    pdf += std::to_string(n++) + " 0 obj\n" + obj + "\nendobj\n";
  }
  const size_t start = pdf.size();
  pdf += xref + "trailer\n<< /Size 7 /Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [ " + Hex(id) + " " + Hex(id) +
         " ] >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string text, password;
  if (raw.substr(0, 4) == "%PDF") {
    text.assign(raw);
    password = "user";
  } else {
    TReader in{data, size};
    text = BuildDocument(in, password);
  }
  try {
    TPDFDocument d;
    if (!d.LoadFromString(text)) return 0;
    d.EncryptionState();
    d.SecurityInfo();
    d.EncryptionStrength();
    d.CheckUserPassword("");
    d.CheckUserPassword(password);
    d.CheckOwnerPassword(password);
    if (!d.PasswordAccepted()) d.SetPassword(password);
    d.GetInformation("Title");
    d.GetInformation("Author");
    if (TPDFPageTree* tree = d.PageTree()) {
      tree->SelectPage(1);
      if (tree->LayerCount() > 0) {
        tree->SelectLayer(tree->LayerCount() - 1);
        tree->GetPageContent();
      }
    }
    for (int32_t n = 1; n <= 8; ++n) d.GetObjectDecrypted(n, 0);
  } catch (const Exception&) {
  }
  return 0;
}
