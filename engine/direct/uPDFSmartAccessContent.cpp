// What a directly accessed page shows: its decoded content and its text.
#include <algorithm>

#include "engine/core/object/uPDFFlate.h"
#include "engine/direct/uPDFSmartAccess.h"

namespace kavrel {

namespace {

// The joined content of one page stops growing here: a page whose content array names one stream
// thousands of times cannot claim memory without end.
constexpr size_t kMaxPageContent = size_t{256} << 20;

}  // namespace

std::string TSmartPDFDocument::GetPageContent(TPDFIndRef* page, TPDFStructure* structure) {
  TPDFStructure& owner = structure ? *structure : *Structure;
  TPDFDictionary* dictionary = GetPageDictionary(page);
  if (!dictionary) return std::string();
  std::vector<TPDFIndRef*> streams;
  TPDFObject* contents = dictionary->GetValue("Contents", false);
  if (auto* ref = PDFCast<TPDFIndRef>(contents)) {
    TPDFObject* target = Reader->ReadObject(ref->RefObjectNumber, &owner);
    if (PDFCast<TPDFStream>(target)) {
      streams.push_back(ref);
    } else {
      contents = target;
    }
  }
  if (auto* list = PDFCast<TPDFArray>(contents)) {
    for (int32_t i = 0; i < list->Count(); ++i)
      if (auto* item = PDFCast<TPDFIndRef>(list->GetItem(i))) streams.push_back(item);
  }
  const bool decrypt = Info && Info->Crypt && Info->Crypt->State == 1;
  std::string result;
  for (TPDFIndRef* ref : streams) {
    // Each stream is parsed anew into a structure of this call, so decrypting it in place leaves every
    // kept object with the bytes the file holds.
    TPDFStructure temporary;
    auto* stream = PDFCast<TPDFStream>(Reader->ReadObject(ref->RefObjectNumber, &temporary));
    if (!stream) continue;
    if (decrypt && !Reader->IsInObjectStream(ref->RefObjectNumber))
      Info->DecryptObject(stream, ref->RefObjectNumber, ref->RefGeneration);
    const std::string data = stream->GetDecodedData();
    if (result.size() + data.size() > kMaxPageContent) break;
    result += data;
  }
  return result;
}

// --- Placeholders until the text extraction lands (the owner of this file replaces them) ---
std::string TSmartPDFDocument::ExtractPageText(TPDFIndRef*, int32_t) {
  return std::string();
}
TPDFObject* TSmartPDFDocument::ResolveObject(TPDFIndRef* reference) {
  return reference ? Reader->ReadObject(reference->RefObjectNumber) : nullptr;
}
TPDFObject* TSmartPDFDocument::ResolveForRendering(TPDFIndRef* reference) {
  return reference && RenderStructure ? Reader->ReadObject(reference->RefObjectNumber, RenderStructure) : nullptr;
}

}  // namespace kavrel
