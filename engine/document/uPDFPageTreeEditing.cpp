// Changing the page tree: inserting blank pages, deleting, moving, hiding and cloning pages, and hanging
// the root's pages into a node of their own.
#include <algorithm>
#include <unordered_set>

#include "engine/document/uPDFPageTree.h"
#include "engine/object/uPDFObjectCopy.h"

namespace kavrel {

namespace {

bool HasType(const TPDFDictionary* d, std::string_view type) {
  auto* n = PDFCast<TPDFName>(d->GetValue("Type", true));
  return n && n->Value == type;
}

// The 1-based place of the very item in the array, 0 when it is not there.
int32_t IndexOfItem(const TPDFArray* array, const TPDFObject* item) {
  for (int32_t i = 0; i < array->Count(); ++i)
    if (array->GetItem(i) == item) return i + 1;
  return 0;
}

// One page met by the walk in Kids order.
struct TWalkedPage {
  TPDFDictionary* Page;
  TPDFArray* Kids;       // the array that holds it
  TPDFObject* Entry;     // its entry there (a reference); nullptr for a page given as a direct dictionary
  TPDFDictionary* Node;  // the node whose Kids holds it
};

// Every page below the root in Kids order, each node and page met once, whatever the Counts say.
std::vector<TWalkedPage> WalkPages(TPDFDictionary* root) {
  std::vector<TWalkedPage> pages;
  if (!root || !HasType(root, "Pages")) return pages;
  struct TFrame {
    TPDFDictionary* Node;
    TPDFArray* Kids;
    int32_t Next;
  };
  std::unordered_set<const TPDFDictionary*> seen{root};
  std::vector<TFrame> stack{{root, PDFCast<TPDFArray>(root->GetValue("Kids", true)), 0}};
  while (!stack.empty()) {
    TFrame& f = stack.back();
    if (!f.Kids || f.Next >= f.Kids->Count()) {
      stack.pop_back();
      continue;
    }
    TPDFObject* entry = f.Kids->GetItem(f.Next++);
    auto* kid = PDFCast<TPDFDictionary>(PDFResolved(entry));
    if (!kid || !seen.insert(kid).second) continue;
    const bool reference = PDFCast<TPDFIndRef>(entry) != nullptr;
    if (IsPageTreeNode(kid)) {
      stack.push_back({kid, PDFCast<TPDFArray>(kid->GetValue("Kids", true)), 0});
    } else {
      pages.push_back({kid, f.Kids, reference ? entry : nullptr, f.Node});
    }
  }
  return pages;
}

// Every object the pages reach (through references, containers and stream dictionaries), without going
// up through Parent or into another page.
std::unordered_set<const TPDFObject*> Reached(const std::vector<TPDFDictionary*>& pages) {
  std::unordered_set<const TPDFObject*> reached;
  std::vector<TPDFObject*> work;
  for (TPDFDictionary* page : pages)
    if (reached.insert(page).second) work.push_back(page);
  std::unordered_set<const TPDFObject*> startPages(pages.begin(), pages.end());
  auto visit = [&](TPDFObject* value) {
    TPDFObject* target = PDFResolved(value);
    if (!target || !reached.insert(target).second) return;
    if (auto* d = PDFCast<TPDFDictionary>(target); d && HasType(d, "Page") && !startPages.count(d)) return;
    work.push_back(target);
  };
  while (!work.empty()) {
    TPDFObject* v = work.back();
    work.pop_back();
    if (auto* s = PDFCast<TPDFStream>(v)) v = s->Dictionary();
    if (auto* a = PDFCast<TPDFArray>(v)) {
      for (int32_t i = 0; i < a->Count(); ++i) visit(a->GetItem(i));
    } else if (auto* d = PDFCast<TPDFDictionary>(v)) {
      for (int32_t i = 0; i < d->Count(); ++i) {
        const auto [key, value] = d->GetPair(i);
        if (!key || !value || key->Value == "Parent") continue;
        visit(value);
      }
    }
  }
  return reached;
}

// The content streams of a page.
std::vector<TPDFStream*> ContentStreams(const TPDFDictionary* page) {
  std::vector<TPDFStream*> streams;
  TPDFObject* contents = PDFResolved(page->GetValue("Contents", false));
  if (auto* s = PDFCast<TPDFStream>(contents)) streams.push_back(s);
  if (auto* a = PDFCast<TPDFArray>(contents))
    for (int32_t i = 0; i < a->Count(); ++i)
      if (auto* s = PDFCast<TPDFStream>(PDFResolved(a->GetItem(i)))) streams.push_back(s);
  return streams;
}

constexpr const char* kResourceCategories[] = {"Font", "XObject", "Properties", "ExtGState", "Shading", "ColorSpace"};
constexpr const char* kInheritedKeys[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

// Puts copies of the attributes the page inherits from its ancestors onto the target dictionary (the page
// itself or a copy of it), where the target has none of its own.
void CopyInheritedAttributes(TPDFDictionary* page, TPDFDictionary* target) {
  for (const char* key : kInheritedKeys) {
    if (target->IndexOf(key) >= 0) continue;
    std::unordered_set<const TPDFDictionary*> seen{page};
    for (auto* node = PDFCast<TPDFDictionary>(page->GetValue("Parent", true)); node && seen.insert(node).second;
         node = PDFCast<TPDFDictionary>(node->GetValue("Parent", true))) {
      if (node->IndexOf(key) < 0) continue;
      if (TPDFObject* value = CopyPDFObject(*target->Owner, node->GetValue(key, false))) target->SetValue(key, value);
      break;
    }
  }
}

}  // namespace

void TPDFPageTree::ChangeCounts(TPDFDictionary* node, int32_t delta) {
  ClearKnownPages();
  std::unordered_set<const TPDFDictionary*> seen;
  while (node && seen.insert(node).second) {
    if (auto* count = PDFCast<TPDFNumeric>(node->GetValue("Count", true)))
      count->SetValue(static_cast<double>(SaturatedCount(int64_t{count->GetAsInteger()} + delta)));
    node = PDFCast<TPDFDictionary>(node->GetValue("Parent", true));
  }
}

TPDFDictionary* TPDFPageTree::NewBlankPage(TPDFDictionary* parent, double width, double height) {
  TPDFDictionary* page = FRegistry->NewDictionary();
  page->SetValue("Type", FRegistry->SharedName("Page"));
  if (parent && parent->IsIndirect)
    page->SetValue("Parent", FRegistry->NewIndRef(parent->ObjectNumber, parent->Generation));
  page->SetValue("MediaBox", FRegistry->NewArrayOfDoubles({0, 0, width, height}));
  page->SetValue("CropBox", FRegistry->NewArrayOfDoubles({0, 0, width, height}));
  page->SetValue("Rotate", FRegistry->NewNumeric(0));
  page->SetValue("Resources", FRegistry->ParseObject("<< /ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ] >>"));
  page->SetValue("Contents", FRegistry->NewArrayOfObjects({RegisterObject(NewEngineLayer())}));
  return page;
}

void TPDFPageTree::InsertPages(int32_t position, int32_t count, double width, double height) {
  if (FRoot && count > 0 && !RootIsPage()) {
    const int32_t pages = PageCount();
    TPDFArray* kids = nullptr;
    TPDFDictionary* parent = nullptr;
    int32_t at = 0;  // 0-based insertion index
    if (position == 1 || int64_t{position} == int64_t{pages} + 1) {
      kids = GetRootKids();
      parent = FRoot;
      at = kids ? (position == 1 && pages > 0 ? 0 : kids->Count()) : 0;
    } else if (position > 1 && position <= pages) {
      int32_t index = 0;
      kids = FindPageParent(position - 1, parent, index);
      at = index;
    }
    if (kids && FRegistry->OnAddIndirect) {
      kids->Reserve(count);
      ChangeCounts(parent, count);
      FRegistry->Reserve(26 * count);
      for (int32_t i = 0; i < count; ++i) kids->Insert(at + i, RegisterObject(NewBlankPage(parent, width, height)));
      ClearKnownPages();
    }
  }
  SelectPage(position);
}

bool TPDFPageTree::IsBlankPage(const TPDFDictionary* page) {
  if (!page) return false;
  auto* annots = PDFCast<TPDFArray>(page->GetValue("Annots", true));
  if (annots && annots->Count() > 0) return false;
  for (const TPDFStream* s : ContentStreams(page)) {
    const std::string data = s->GetDecodedData();
    if (data.find_first_not_of(" \t\r\n\f") != std::string::npos) return false;
  }
  return true;
}

void TPDFPageTree::DeletePages(int32_t first, int32_t count) {
  const std::vector<TWalkedPage> walked = WalkPages(FRoot);
  const int64_t total = static_cast<int64_t>(walked.size());
  const int64_t from = std::max<int64_t>(first, 1);
  const int64_t to = std::min<int64_t>(static_cast<int64_t>(first) + count - 1, total);
  if (count <= 0 || from > to) return;

  // What the remaining pages reach stays as it is: content streams a clone or another page shares, and
  // resources used there, directly or inside other resources.
  std::vector<TPDFDictionary*> remaining;
  std::unordered_set<const TPDFDictionary*> deleted;
  for (int64_t i = 0; i < total; ++i) {
    if (i + 1 >= from && i + 1 <= to)
      deleted.insert(walked[static_cast<size_t>(i)].Page);
    else
      remaining.push_back(walked[static_cast<size_t>(i)].Page);
  }
  // A page listed twice in the tree (one object under two entries) stays when one entry stays.
  for (TPDFDictionary* page : remaining) deleted.erase(page);
  const std::unordered_set<const TPDFObject*> kept = Reached(remaining);

  std::unordered_set<const TPDFObject*> emptied;
  for (int64_t i = from; i <= to; ++i) {
    TPDFDictionary* page = walked[static_cast<size_t>(i - 1)].Page;
    if (!deleted.count(page)) continue;
    // Resources only the deleted pages use keep their dictionaries but lose their data.
    if (auto* resources = PDFCast<TPDFDictionary>(PDFResolved(page->GetValue("Resources", false)))) {
      for (const char* category : kResourceCategories) {
        auto* entries = PDFCast<TPDFDictionary>(resources->GetValue(category, true));
        if (!entries) continue;
        for (int32_t k = 0; k < entries->Count(); ++k) {
          auto* stream = PDFCast<TPDFStream>(PDFResolved(entries->GetPair(k).second));
          if (!stream || kept.count(stream) || !emptied.insert(stream).second) continue;
          try {
            stream->StoreData("123", false);
          } catch (const std::exception&) {
            // A resource that cannot be emptied is left; the next one is treated.
          }
        }
      }
    }
    for (TPDFStream* stream : ContentStreams(page))
      if (!kept.count(stream) && emptied.insert(stream).second) stream->StoreData(std::string(), false);
  }

  for (int64_t i = from; i <= to; ++i) {
    const TWalkedPage& w = walked[static_cast<size_t>(i - 1)];
    if (!w.Entry || !w.Kids) continue;
    const int32_t at = IndexOfItem(w.Kids, w.Entry);
    if (at == 0) continue;
    w.Kids->Delete(at - 1);
    ChangeCounts(w.Node, -1);
  }
  ClearKnownPages();
  FSelectedPage = nullptr;
  FSelectedPageNumber = 0;
  FLayers.clear();
  FSelectedLayer = 0;
  SelectPage(std::min<int32_t>(std::max(first, 1), PageCount()));
}

bool TPDFPageTree::MovePage(int32_t pageNumber, int32_t position) {
  if (!FRoot || !PDFCast<TPDFNumeric>(FRoot->GetValue("Count", true))) return false;
  const int32_t count = PageCount();
  if (pageNumber < 1 || pageNumber > count) return false;
  position = std::clamp(position, 1, count);
  if (position == pageNumber) return false;
  TPDFDictionary* node = nullptr;
  int32_t index = 0;
  TPDFArray* kids = FindPageParent(pageNumber, node, index);
  if (!kids || index < 1) return false;
  auto* entry = PDFCast<TPDFIndRef>(kids->GetItem(index - 1));
  if (!entry) return false;

  // The place is found before the page is taken out: next to the page that will be its neighbour, in
  // the numbers of the tree as it is now.
  const bool last = position == count;
  const int32_t anchorNumber = last ? count : (position < pageNumber ? position : position + 1);
  TPDFDictionary* target = nullptr;
  int32_t anchorIndex = 0;
  TPDFArray* targetKids = FindPageParent(anchorNumber, target, anchorIndex);
  if (!targetKids || anchorIndex < 1) return false;
  TPDFObject* anchor = targetKids->GetItem(anchorIndex - 1);

  // A page that changes its node keeps what it inherited from the old one.
  auto* page = PDFCast<TPDFDictionary>(entry->Resolve());
  if (page && target != node) CopyInheritedAttributes(page, page);

  kids->Delete(index - 1);
  ChangeCounts(node, -1);
  const int32_t at = IndexOfItem(targetKids, anchor);  // the anchor's place once the page is out
  targetKids->Insert(last ? at : at - 1, entry);
  ChangeCounts(target, 1);
  if (page && target && target->IsIndirect)
    page->SetValue("Parent", FRegistry->NewIndRef(target->ObjectNumber, target->Generation));
  ClearKnownPages();
  return true;
}

bool TPDFPageTree::HidePage() {
  TPDFDictionary* parent = nullptr;
  int32_t index = 0;
  TPDFArray* kids = FindPageParent(FSelectedPageNumber, parent, index);
  if (!kids || index < 1) return false;
  kids->Delete(index - 1);
  if (parent) ChangeCounts(parent, -1);
  ClearKnownPages();
  return true;
}

TPDFDictionary* TPDFPageTree::ClonePage(int32_t pageNumber) {
  TPDFArray* kids = GetRootKids();
  if (!kids || !FRegistry->OnAddIndirect || !FRoot->IsIndirect) return nullptr;
  TPDFDictionary* page = GetPage(pageNumber);
  if (!page) return nullptr;
  NotifyPageObject();
  auto* copy = PDFCast<TPDFDictionary>(CopyPDFObject(*FRegistry, page));
  if (!copy) return nullptr;
  // The copy hangs below the root: what the page inherited from nodes below the root goes onto it.
  CopyInheritedAttributes(page, copy);
  copy->SetValue("Parent", FRegistry->NewIndRef(FRoot->ObjectNumber, FRoot->Generation));
  // The copy shares the page's content streams; a trailing empty engine layer is dropped, since the
  // copy gets a layer of its own.
  if (auto* contents = PDFCast<TPDFArray>(copy->GetValue("Contents", false))) {
    while (contents->Count() > 1) {
      auto* lastLayer = PDFCast<TPDFStream>(PDFResolved(contents->GetItem(contents->Count() - 1)));
      if (!lastLayer || !IsEngineLayer(lastLayer) || !lastLayer->GetData().empty()) break;
      contents->Delete(contents->Count() - 1);
    }
  }
  kids->Add(RegisterObject(copy));
  ChangeCounts(FRoot, 1);
  return copy;
}

void TPDFPageTree::ClonePages(int32_t first, int32_t last, int32_t repetitions) {
  const int32_t before = PageCount();
  for (int32_t r = 0; r < repetitions; ++r)
    for (int64_t p = first; p <= last; ++p) ClonePage(static_cast<int32_t>(p));
  const int32_t after = PageCount();
  for (int64_t p = int64_t{before} + 1; p <= after; ++p) {
    SelectPage(static_cast<int32_t>(p));
    NewLayer();
  }
  SelectPage(SaturatedCount(int64_t{before} + 1));
}

bool TPDFPageTree::InsertIntermediateNode(TPDFIndRef* other) {
  if (!FRoot || !FRoot->IsIndirect || !FRegistry->OnAddIndirect || !other) return false;
  TPDFDictionary* node = FRegistry->NewDictionary();
  node->SetValue("Type", FRegistry->SharedName("Pages"));
  node->SetValue("Parent", FRegistry->NewIndRef(FRoot->ObjectNumber, FRoot->Generation));
  TPDFIndRef* nodeRef = RegisterObject(node);
  // The entries are held by the new node before the root lets them go.
  for (int32_t i = 0; i < FRoot->Count(); ++i) {
    const auto [key, value] = FRoot->GetPair(i);
    if (!key || key->Value == "Type") continue;
    node->SetValue(key->Value, value);
  }
  for (int32_t i = FRoot->Count() - 1; i >= 0; --i) {
    const auto [key, value] = FRoot->GetPair(i);
    if (!key || key->Value != "Type") FRoot->DeletePair(i);
  }
  if (auto* kids = PDFCast<TPDFArray>(node->GetValue("Kids", true))) {
    for (int32_t i = 0; i < kids->Count(); ++i) {
      auto* kid = PDFCast<TPDFDictionary>(PDFResolved(kids->GetItem(i)));
      if (!kid) continue;
      kid->DeleteKey("Parent");
      kid->SetValue("Parent", FRegistry->NewIndRef(nodeRef->RefObjectNumber, nodeRef->RefGeneration));
    }
  }
  FRoot->SetValue("Kids", FRegistry->NewArrayOfObjects({nodeRef, other}));
  FRoot->SetValue("Count", FRegistry->NewNumeric(0));
  ClearKnownPages();
  return true;
}

}  // namespace kavrel
