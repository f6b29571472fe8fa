// Placeholders of the signature value entries until their unit lands; this file goes then.
#include "engine/content/uPDFForm.h"

namespace kavrel {

TPDFDictionary* TPDFField::GetSignatureDictionary() {
  return nullptr;
}
void TPDFField::SetSignatureValue(const std::string&, const std::string&) {}
void TPDFField::SetSignatureByteRange(int64_t, int64_t, int64_t, int64_t) {}
void TPDFField::SetSignatureAppearance(TPDFObject*) {}

}  // namespace kavrel
