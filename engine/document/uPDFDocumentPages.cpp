// Document-level operations on the content layers of its pages.
#include <unordered_map>
#include <unordered_set>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"

namespace kavrel {

void TPDFDocument::CompressPage(int32_t pageNumber) {
  if (!FPageTree) return;
  FPageTree->SelectPage(pageNumber);
  FPageTree->CompressLayers();
}

bool TPDFDocument::CompressContent() {
  const int32_t count = PageCount();
  for (int32_t i = 1; i <= count; ++i) {
    CompressPage(i);
    if (FOnProgress) FOnProgress(i * 100 / count);
  }
  return true;
}

void TPDFDocument::UseUnsafeLayers(bool on) {
  FUnsafeLayers = on;
  if (FPageTree) FPageTree->UnsafeLayers = on;
}

namespace {

// The content slots of a page: its Contents reference to a stream, or the reference items of its array.
struct TSlot {
  TPDFArray* Array;  // nullptr: the page's Contents entry itself
  int32_t Index;
  TPDFIndRef* Ref;
};

std::vector<TSlot> ContentSlots(TPDFDictionary* page) {
  std::vector<TSlot> slots;
  TPDFObject* contents = page->GetValue("Contents", false);
  TPDFArray* array = PDFCast<TPDFArray>(contents);
  if (auto* ref = PDFCast<TPDFIndRef>(contents)) {
    TPDFObject* target = ref->Resolve();
    if (PDFCast<TPDFStream>(target)) {
      slots.push_back({nullptr, 0, ref});
      return slots;
    }
    array = PDFCast<TPDFArray>(target);
  }
  if (array)
    for (int32_t i = 0; i < array->Count(); ++i)
      if (auto* r = PDFCast<TPDFIndRef>(array->GetItem(i))) slots.push_back({array, i, r});
  return slots;
}

bool IsPage(const TPDFDictionary* d) {
  auto* t = PDFCast<TPDFName>(d->GetValue("Type", true));
  return t && t->Value == "Page";
}

// The first page below a node, following the first Kids entry downwards. Pages and nodes are met once.
TPDFDictionary* FirstPageBelow(TPDFDictionary* node, std::unordered_set<const TPDFDictionary*>& seen) {
  while (node && seen.insert(node).second) {
    if (IsPage(node)) return node;
    auto* kids = PDFCast<TPDFArray>(node->GetValue("Kids", true));
    auto* ref = kids ? PDFCast<TPDFIndRef>(kids->GetItem(0)) : nullptr;
    node = ref ? PDFCast<TPDFDictionary>(ref->Resolve()) : nullptr;
  }
  return nullptr;
}

// The page after a page: the next item of its parent's Kids, going up while it is the last one.
TPDFDictionary* NextPage(TPDFDictionary* page, std::unordered_set<const TPDFDictionary*>& seen) {
  std::unordered_set<const TPDFDictionary*> climbed;
  for (TPDFDictionary* current = page; current && climbed.insert(current).second;) {
    auto* parent = PDFCast<TPDFDictionary>(current->GetValue("Parent", true));
    auto* kids = parent ? PDFCast<TPDFArray>(parent->GetValue("Kids", true)) : nullptr;
    if (!kids || !current->IsIndirect) return nullptr;
    int32_t at = -1;
    for (int32_t i = 0; i < kids->Count() && at < 0; ++i) {
      auto* r = PDFCast<TPDFIndRef>(kids->GetItem(i));
      if (r && r->RefObjectNumber == current->ObjectNumber && r->RefGeneration == current->Generation) at = i;
    }
    if (at < 0) return nullptr;
    if (at + 1 < kids->Count()) {
      auto* r = PDFCast<TPDFIndRef>(kids->GetItem(at + 1));
      auto* next = r ? PDFCast<TPDFDictionary>(r->Resolve()) : nullptr;
      return next ? FirstPageBelow(next, seen) : nullptr;
    }
    current = parent;
  }
  return nullptr;
}

}  // namespace

bool TPDFDocument::RemoveSharedLayers() {
  TPDFDictionary* pagesRoot = GetPagesRoot();
  if (!pagesRoot) return false;
  // The walk below follows references: pages written in Kids arrays become objects first.
  if (FPageTree) FPageTree->BuildKnownPages();
  std::unordered_set<int32_t> seen;
  std::unordered_map<int32_t, std::string> shared;
  std::vector<TPDFDictionary*> pages;
  {
    std::unordered_set<const TPDFDictionary*> walked;
    for (TPDFDictionary* page = FirstPageBelow(pagesRoot, walked); page; page = NextPage(page, walked))
      pages.push_back(page);
  }
  for (TPDFDictionary* page : pages) {
    for (const TSlot& slot : ContentSlots(page)) {
      const int32_t number = slot.Ref->RefObjectNumber;
      if (seen.insert(number).second) continue;
      if (shared.count(number)) continue;
      auto* stream = PDFCast<TPDFStream>(slot.Ref->Resolve());
      shared.emplace(number, stream ? stream->GetDecodedData() : std::string());
    }
  }
  if (shared.empty()) return false;
  for (size_t p = 1; p < pages.size(); ++p) {
    for (const TSlot& slot : ContentSlots(pages[p])) {
      auto it = shared.find(slot.Ref->RefObjectNumber);
      if (it == shared.end()) continue;
      TPDFStream* copy = FStructure->NewStream(std::string());
      copy->StoreData(it->second, true);
      TPDFIndRef* ref = AddObjectReference(copy);
      if (slot.Array)
        slot.Array->SetItem(slot.Index, ref);
      else
        pages[p]->SetValue("Contents", ref);
    }
  }
  return true;
}

}  // namespace kavrel
