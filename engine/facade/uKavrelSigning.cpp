// The facade's digital signing: a signature field with its value dictionary and appearance, the document
// saved with a placeholder, the digest of the saved bytes around it signed as PKCS#7 signed data, and the
// signed text written once to the output file.
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFDigest.h"
#include "engine/object/uPDFExtra.h"
#include "platform/pfFiles.h"
#include "platform/pfSigning.h"

namespace kavrel {

namespace {

// The hexadecimal digits kept free for the signed data (4000 bytes of it).
constexpr size_t kPlaceholderDigits = 8000;
// A PKCS#12 file holds a key and a few certificates; anything far larger is not one.
constexpr int64_t kMaxCertificateFileSize = 16 * 1024 * 1024;

enum : int32_t {
  kSigned = 0,
  kNoOutputFile = 1,
  kNoCertificateFile = 2,
  kCertificateMissing = 3,
  kCertificateNotLoaded = 4,
  kNoPrivateKey = 5,
  kSigningFailed = 6
};

class ESignatureFailed : public Exception {
 public:
  using Exception::Exception;
};

// The whole file, at most maxSize bytes; false when it cannot be read or is larger.
bool ReadSmallFile(const std::string& fileName, int64_t maxSize, std::string& bytes) {
  bytes.clear();
  const int fd = OpenRegularFileUtf8(fileName, O_RDONLY);
  if (fd < 0) return false;
  bool ok = true;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (static_cast<int64_t>(bytes.size()) + n > maxSize) {
      ok = false;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// The digits of a title read as one decimal number (every digit in order, the others skipped), kept as
// text without leading zeros so that names of any length (a GUID's digits) compare and count; the other
// characters in order. False without digits.
bool SplitTitle(const std::string& title, std::string& prefix, std::string& number) {
  prefix.clear();
  number.clear();
  bool digits = false;
  for (char c : title) {
    if (c < '0' || c > '9') {
      prefix += c;
      continue;
    }
    digits = true;
    if (number.empty() && c == '0') continue;
    number += c;
  }
  if (digits && number.empty()) number.push_back('0');
  return digits;
}

// Decimal numbers as texts without leading zeros: the longer is the greater, then the byte order.
bool NumberTextLess(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string NumberTextPlusOne(std::string number) {
  for (size_t i = number.size(); i-- > 0;) {
    if (number[i] != '9') {
      ++number[i];
      return number;
    }
    number[i] = '0';
  }
  return '1' + number;
}

// The saved text of the indirect object (number, generation) that starts at or after from: its header's
// offset and that of its "endobj"; false when it is not there.
bool FindObject(const std::string& text, size_t from, int32_t number, int32_t generation, size_t& start, size_t& end) {
  const std::string header = std::to_string(number) + ' ' + std::to_string(generation) + " obj";
  start = std::string::npos;
  for (size_t at = text.find(header, from); at != std::string::npos; at = text.find(header, at + 1)) {
    // The header opens a line (the first object of an update may begin right at from).
    if (at == from || text[at - 1] == '\n' || text[at - 1] == '\r') {
      start = at;
      break;
    }
  }
  if (start == std::string::npos) return false;
  end = text.find("endobj", start);
  return end != std::string::npos;
}

// The offset of the needle inside text[start, end); npos when it is not there or there more than once.
size_t FindOnce(const std::string& text, size_t start, size_t end, const std::string& needle) {
  const size_t at = text.find(needle, start);
  if (at == std::string::npos || at + needle.size() > end) return std::string::npos;
  const size_t again = text.find(needle, at + 1);
  if (again != std::string::npos && again + needle.size() <= end) return std::string::npos;
  return at;
}

}  // namespace

std::string TKavrel::SignatureAppearanceText(const std::string& signerName, const std::string& date,
                                             const std::string& reason, const std::string& location,
                                             const std::string& contactInfo) {
  std::string text = "Digitay Signed by : " + signerName + "\r\nDate : " + date;
  if (!reason.empty()) text += "\r\nReason  : " + reason;
  if (!location.empty()) text += "\r\nLocation  : " + location;
  if (!contactInfo.empty()) text += "\r\nContact Info : " + contactInfo;
  return text;
}

bool TKavrel::NextSignatureFieldName(const std::vector<std::string>& signatureTitles, std::string& name) {
  name.clear();
  if (signatureTitles.empty()) {
    name = "Signature1";
    return true;
  }
  bool found = false;
  std::string bestPrefix, best;
  for (const std::string& title : signatureTitles) {
    std::string prefix, number;
    if (!SplitTitle(title, prefix, number)) continue;
    if (!found || NumberTextLess(best, number)) {
      bestPrefix = std::move(prefix);
      best = std::move(number);
      found = true;
    }
  }
  if (!found) return false;
  name = bestPrefix + NumberTextPlusOne(best);
  return true;
}

int32_t TKavrel::DigiSign(const std::string& outputFile, const std::string& imageFile, const std::string& signerName,
                          const std::string& reason, const std::string& location, const std::string& contactInfo,
                          const std::string& certificateFile, const std::string& certificatePassword, int32_t x,
                          int32_t y, int32_t width, int32_t height) {
  if (outputFile.empty()) return kNoOutputFile;
  if (certificateFile.empty()) return kNoCertificateFile;
  // 8-bit file names are taken as UTF-8, as everywhere in the facade.
  const std::string certificateName = WideToUtf8(Utf8ToWide(certificateFile));
  const std::string outputName = WideToUtf8(Utf8ToWide(outputFile));
  if (!FileExistsUtf8(certificateName)) return kCertificateMissing;

  std::unique_ptr<TPKCS12Signer> signer;
  {
    std::string p12;
    if (!ReadSmallFile(certificateName, kMaxCertificateFileSize, p12)) return kCertificateNotLoaded;
    TSignerLoadResult loaded = TSignerLoadResult::LoadFailed;
    try {
      signer = std::make_unique<TPKCS12Signer>();
      loaded = signer->Load(p12, certificatePassword);
    } catch (const std::exception&) {
      loaded = TSignerLoadResult::LoadFailed;
    }
    if (loaded == TSignerLoadResult::LoadFailed) return kCertificateNotLoaded;
    if (loaded == TSignerLoadResult::NoPrivateKey) return kNoPrivateKey;
  }

  // What the signing adds, taken away again when it fails.
  const TKavrelHandle remembered = SelectedDocument();
  TPDFField* field = nullptr;
  TKavrelHandle captured = 0;
  int32_t addedPage = 0;
  int32_t selectedPage = 0;
  std::string oldNeedAppearances, oldSigFlags;
  bool formTouched = false;
  int32_t result = kSigningFailed;
  try {
    TPDFDocument& d = Document();
    // What signing adds to an encrypted document is written enciphered with its keys: one read without
    // its password (or under a handler this one cannot use) has none to give, and is not signed.
    if (const int32_t state = d.EncryptionState(); state != 0 && !(state == 1 && d.PasswordAccepted()))
      throw ESignatureFailed("The encrypted document is not open");
    TPDFPageTree& tree = *d.PageTree();
    selectedPage = tree.SelectedPageNumber();

    // The field's name.
    std::vector<std::string> titles;
    if (d.LoadForm() && d.Form()) {
      TPDFForm& form = *d.Form();
      for (int32_t i = 0, n = form.GetFieldCount(); i < n; ++i)
        if (TPDFField* f = form.GetField(i); f->GetFieldType() == ftSignature) titles.push_back(f->Title());
    }
    std::string name;
    if (!NextSignatureFieldName(titles, name)) throw ESignatureFailed("No number to name the signature field by");
    if (!d.LoadForm() || !d.Form()) {
      d.CreateAcroForm();
      d.LoadForm();
    }
    if (!d.Form()) throw ESignatureFailed("The document has no form");
    TPDFForm& form = *d.Form();
    TPDFStructure& s = d.Structure();
    if (TPDFObject* v = form.AcroForm()->GetValue("NeedAppearances", false)) oldNeedAppearances = v->WriteToString();
    if (TPDFObject* v = form.AcroForm()->GetValue("SigFlags", false)) oldSigFlags = v->WriteToString();
    formTouched = true;
    form.SetNeedAppearances(false);

    TPDFIndRef* reference = d.NewDictionaryObject();
    field = form.NewField(name, ftSignature, reference);
    if (!field) throw ESignatureFailed("The signature field could not be made");
    tree.AddFormFieldToPage(field);
    field->SetPage(selectedPage, tree.CurrentPageReference());

    const std::string date = FormatPDFDateNow();
    field->SetSignatureValue("Name", signerName);
    field->SetSignatureValue("Reason", reason);
    field->SetSignatureValue("Location", location);
    field->SetSignatureValue("ContactInfo", contactInfo);
    field->SetSignatureValue("M", date);

    if (width != 0 && height != 0) {
      field->SetBounds(XToPoints(x), YToPoints(y), UnitsToPoints(width), UnitsToPoints(height));
      if (NewPage() == 0) throw ESignatureFailed("The appearance page could not be made");
      addedPage = tree.PageCount();
      SetPageDimensions(width, height);
      // The top left corner of the appearance page in the document's origin.
      const double top = d.Origin == 1 || d.Origin == 2 ? 0.0 : static_cast<double>(height);
      if (!imageFile.empty()) {
        const std::u16string image = Utf8ToWide(imageFile);
        if (FileExistsWide(image) && AddImageFromFile(image, 0) != 0) {
          SetImageMask(1, 1, 1, 1, 1, 1);
          DrawImage(0, top, width, height);
        }
      }
      SetTextAlign(2);
      DrawTextBox(SignatureAppearanceText(signerName, date, reason, location, contactInfo), 0, top, width, height, 2);
      captured = CapturePage(addedPage);
      if (captured == 0) throw ESignatureFailed("The appearance page could not be captured");
      addedPage = 0;
      const TPDFCapturedPage* page = d.FindCapturedPage(captured);
      if (!page || !page->Reference) throw ESignatureFailed("The appearance page could not be captured");
      // The widget needs an appearance dictionary to receive its normal appearance.
      if (!PDFCast<TPDFDictionary>(field->Dictionary()->GetValue("AP", true)))
        field->Dictionary()->SetValue("AP", s.NewDictionary());
      field->SetSignatureAppearance(s.NewIndRef(page->Reference->RefObjectNumber, page->Reference->RefGeneration));
      SelectPage(selectedPage);
    } else {
      field->SetBounds(0, 0, 0, 0);
    }

    field->SetSignatureValue("Contents", std::string(kPlaceholderDigits, '0'));
    auto* valueReference = PDFCast<TPDFIndRef>(field->Dictionary()->GetValue("V", false));
    const int32_t number = valueReference ? valueReference->RefObjectNumber : field->Reference()->RefObjectNumber;
    const int32_t generation = valueReference ? valueReference->RefGeneration : field->Reference()->RefGeneration;

    // Saved as an update when the document came from a file, else in full. Only the saved signature
    // dictionary is searched for the placeholders: in an update that is after the loaded bytes.
    TPDFDictionary* signature = field->GetSignatureDictionary();
    const auto rangeText = [&] {
      TPDFObject* range = signature->GetValue("ByteRange", false);
      if (!range) throw ESignatureFailed("The signature dictionary has no byte range");
      return range->WriteToString();
    };
    const std::string unsetRange = rangeText();
    std::string text;
    SaveIncToString(text);
    const bool incremental = !text.empty();
    if (!incremental) SaveToString(text);
    if (text.empty()) throw ESignatureFailed("The document could not be saved");
    const size_t from = incremental ? d.FileText().size() : 0;
    size_t start = 0, end = 0;
    if (!FindObject(text, from, number, generation, start, end))
      throw ESignatureFailed("The signature dictionary was not found");
    const size_t contents = FindOnce(text, start, end, "/Contents <" + std::string(kPlaceholderDigits, '0') + '>');
    const size_t range = FindOnce(text, start, end, unsetRange);
    if (contents == std::string::npos || range == std::string::npos)
      throw ESignatureFailed("The signature placeholder was not found");
    const size_t open = contents + std::strlen("/Contents ");
    const size_t after = open + kPlaceholderDigits + 2;
    const size_t length = text.size();
    field->SetSignatureByteRange(0, static_cast<int64_t>(open), static_cast<int64_t>(after),
                                 static_cast<int64_t>(length - after));

    // The byte range has a fixed width and replaces its placeholder in the saved text, every offset
    // kept. (Saving again would not do: AES enciphers each string with a fresh random vector, and the
    // escapes of a literal string's bytes change its length from one save to the next.)
    const std::string setRange = rangeText();
    if (setRange.size() != unsetRange.size()) throw ESignatureFailed("The byte range does not fit its placeholder");
    text.replace(range, setRange.size(), setRange);

    std::string signedBytes;
    signedBytes.reserve(open + (length - after));
    signedBytes.append(text, 0, open);
    signedBytes.append(text, after, length - after);
    const TSHA1Digest digest = SHA1String(signedBytes);
    const std::string message =
        signer->SignSHA1(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    const std::string hex = BinaryToHex(message);
    if (hex.size() > kPlaceholderDigits) throw ESignatureFailed("The signature does not fit its placeholder");
    text.replace(open + 1, hex.size(), hex);

    if (!WriteBytesAtomically(outputName, text)) throw ESignatureFailed("The signed document could not be written");
    result = kSigned;
  } catch (const std::exception&) {
    result = kSigningFailed;
  }

  // Cleaning up: the signature field and the appearance page go on every path; a signed document is
  // removed from the facade, one that failed stays open and selected as it was.
  try {
    if (FindDocument(remembered)) {
      SelectDocument(remembered);
      TPDFDocument& d = Document();
      if (field && d.Form()) {
        // A failed signature leaves no signature dictionary with its placeholder behind.
        if (result != kSigned)
          if (auto* v = PDFCast<TPDFDictionary>(field->Dictionary()->GetValue("V", true))) v->Clear();
        TPDFForm& form = *d.Form();
        for (int32_t i = 0, n = form.GetFieldCount(); i < n; ++i)
          if (form.GetField(i) == field) {
            DeleteFormField(i + 1);
            break;
          }
      }
      if (captured != 0) DeleteCapturedPage(captured);
      if (addedPage > 0 && addedPage <= d.PageTree()->PageCount()) DeletePages(addedPage, 1);
      if (result != kSigned && formTouched && d.Form()) {
        TPDFDictionary* acroForm = d.Form()->AcroForm();
        TPDFStructure& s = d.Structure();
        if (oldNeedAppearances.empty())
          acroForm->DeleteKey("NeedAppearances");
        else
          d.Form()->SetNeedAppearances(oldNeedAppearances == "true");
        if (oldSigFlags.empty())
          acroForm->DeleteKey("SigFlags");
        else
          acroForm->SetValue("SigFlags", s.NewNumeric(std::strtod(oldSigFlags.c_str(), nullptr)));
      }
      if (selectedPage > 0 && selectedPage <= d.PageTree()->PageCount()) SelectPage(selectedPage);
      if (result == kSigned) RemoveDocument(remembered);
    }
  } catch (const std::exception&) {
    // The signed file is written; what is left to tidy in memory does not change the answer.
  }
  return result;
}

}  // namespace kavrel
