// The document's image registry: adding image files as image resources, and registering the image
// XObjects that the pages of a loaded document already use.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/images/uPDFImage.h"
#include "engine/images/uPDFImageDecoder.h"

namespace kavrel {

namespace {

bool HasSubtype(const TPDFDictionary* d, std::string_view subtype) {
  auto* name = PDFCast<TPDFName>(d->GetValue("Subtype", true));
  return name && name->Value == subtype;
}

// Collects the image XObjects a resource dictionary reaches through its XObject entries (references
// only), forms included through their own Resources dictionaries. The walk is iterative and searches a
// form once, so nesting depth and forms that contain themselves cost nothing extra.
class TImageCollector {
 public:
  std::vector<std::pair<std::string, TPDFIndRef*>> Found;

  void Search(TPDFDictionary* resources) {
    std::vector<std::pair<TPDFDictionary*, int32_t>> stack;
    if (auto* xobjects = PDFCast<TPDFDictionary>(resources->GetValue("XObject", true))) stack.emplace_back(xobjects, 0);
    while (!stack.empty()) {
      auto& [xobjects, index] = stack.back();
      if (index >= xobjects->Count()) {
        stack.pop_back();
        continue;
      }
      TPDFObject* value = xobjects->GetPair(index++).second;
      auto* ref = PDFCast<TPDFIndRef>(value);
      if (!ref) continue;
      auto* stream = PDFCast<TPDFStream>(ref->Resolve());
      if (!stream) continue;
      TPDFDictionary* d = stream->Dictionary();
      if (HasSubtype(d, "Image")) {
        std::string key = ref->WriteToString();
        if (FKeys.insert(key).second) Found.emplace_back(std::move(key), ref);
      } else if (HasSubtype(d, "Form") && FForms.insert(stream).second) {
        // The form's own Resources only: a reference there is not followed.
        auto* formResources = PDFCast<TPDFDictionary>(d->GetValue("Resources", false));
        if (!formResources) continue;
        if (auto* inner = PDFCast<TPDFDictionary>(formResources->GetValue("XObject", true)))
          stack.emplace_back(inner, 0);  // invalidates the references above; the loop takes back() again
      }
    }
  }

 private:
  std::unordered_set<std::string> FKeys;
  std::unordered_set<const TPDFStream*> FForms;
};

}  // namespace

TPDFImage* TPDFDocument::AddImage(TStream& stream, int32_t number, int32_t compression) {
  auto image = std::make_unique<TPDFImage>(*FStructure, NewResourceName("cKVLIm"));
  image->Compression = compression;
  image->KeepData = FNeedImagePreview;
  if (image->LoadFromStream(stream, number) != 1) return nullptr;
  FImages.push_back(std::move(image));
  return FImages.back().get();
}

int32_t TPDFDocument::FindImages() {
  // The images' data is what the key deciphers.
  RequireContentKey();
  if (!FPageTree) return 0;
  TImageCollector collector;
  const int32_t pages = FPageTree->PageCount();
  for (int32_t i = 1; i <= pages; ++i) {
    TPDFDictionary* page = FPageTree->GetPage(i);
    if (!page) continue;
    if (auto* resources = PDFCast<TPDFDictionary>(page->GetValue("Resources", true))) collector.Search(resources);
  }
  int32_t added = 0;
  for (const auto& [key, ref] : collector.Found) {
    const int32_t number = ref->RefObjectNumber, generation = ref->RefGeneration;
    GetObjectDecrypted(number, generation);
    auto* stream = PDFCast<TPDFStream>(ref->Resolve());
    if (!stream) continue;
    TPDFImageDecoder decoder;
    decoder.KeepEncoded = true;
    decoder.OnResolveReference = [](TPDFIndRef* r) { return r ? r->Resolve() : nullptr; };
    decoder.LoadFromObject(stream);
    auto image = std::make_unique<TPDFImage>(*FStructure, NewResourceName("cKVLIm"));
    if (decoder.KeptDataKind() == 3) {
      image->ImageType = 3;
      image->StoredData = decoder.KeptData();
    } else {
      image->ImageType = 2;
      image->StoredData = decoder.GetBitmapData();
    }
    image->FillColor = decoder.GetCenterColor();
    image->AssignObject(number, generation, decoder.Width(), decoder.Height());
    FImages.push_back(std::move(image));
    ++added;
  }
  return added;
}

TPDFImage* TPDFDocument::FindImageById(int32_t id) const {
  if (id <= 0) return nullptr;
  for (const auto& image : FImages)
    if (image->ImageId() == id) return image.get();
  return nullptr;
}

}  // namespace kavrel
