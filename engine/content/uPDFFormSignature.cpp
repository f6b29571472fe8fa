// The signature value dictionary of a signature field (its V entry) and the field's signed appearance.
#include <string>

#include "engine/content/uPDFForm.h"

namespace kavrel {

TPDFDictionary* TPDFField::GetSignatureDictionary() {
  if (auto* v = PDFCast<TPDFDictionary>(FDictionary->GetValue("V", true))) return v;
  TPDFStructure& s = *FStructure;
  TPDFDictionary* sig = s.NewDictionary();
  sig->SetValue("Contents", s.NewString(std::string(1, '\0'), skHex));
  // A fixed-width placeholder: the real byte range replaces it in the saved text without moving a byte.
  sig->SetValue("ByteRange", s.NewString("0 0 0 0", skBracketed));
  sig->SetValue("Type", s.SharedName("Sig"));
  sig->SetValue("Filter", s.NewName("Adobe.PPKMS"));
  sig->SetValue("SubFilter", s.NewName("adbe.pkcs7.sha1"));
  TPDFIndRef* reference = FForm ? FForm->MakeIndirect(sig) : nullptr;
  // Without a way to make it indirect the dictionary is kept in place.
  FDictionary->SetValue("V", reference ? static_cast<TPDFObject*>(reference) : sig);
  return sig;
}

void TPDFField::SetSignatureValue(const std::string& key, const std::string& value) {
  if (key.empty()) return;
  TPDFDictionary* sig = GetSignatureDictionary();
  TPDFStructure& s = *FStructure;
  if (key == "Contents") {
    sig->SetValue("Contents", s.NewString(HexStringToBytes("<" + value + ">"), skHex));
  } else if (key == "Filter" || key == "SubFilter") {
    sig->SetValue(key, s.NewName(value));
  } else {
    sig->SetValue(key, s.NewString(value, skLiteral));
  }
}

void TPDFField::SetSignatureByteRange(int64_t a, int64_t b, int64_t c, int64_t d) {
  TPDFDictionary* sig = GetSignatureDictionary();
  const std::string text =
      std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(c) + ' ' + std::to_string(d);
  sig->SetValue("ByteRange", FStructure->NewString(text, skBracketed));
}

void TPDFField::SetSignatureAppearance(TPDFObject* formXObject) {
  if (!formXObject) return;
  if (TPDFDictionary* ap = OwnAppearance()) ap->SetValue("N", formXObject);
}

}  // namespace kavrel
