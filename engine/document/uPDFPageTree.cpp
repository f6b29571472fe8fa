// The page tree: page count, pages by number, page selection and inherited page attributes.
#include "engine/document/uPDFPageTree.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFAnnots.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

bool HasType(const TPDFDictionary* d, std::string_view type) {
  auto* n = PDFCast<TPDFName>(d->GetValue("Type", true));
  return n && n->Value == type;
}

// A node's Count: a missing, non-numeric or negative Count is 0.
int32_t NodeCount(const TPDFDictionary* d) {
  auto* n = PDFCast<TPDFNumeric>(d ? d->GetValue("Count", true) : nullptr);
  if (!n) return 0;
  return std::max(0, n->GetAsInteger());
}

double NumberItem(const TPDFArray* a, int32_t i) {
  auto* n = PDFNumberItem(a, i);
  return n ? n->Value : 0;
}

// The dictionary of a kid of the page tree. A stream whose dictionary is typed Page is a page whose
// dictionary runs into stream data (content written into the page itself): its dictionary is the page,
// drawn as far as its entries go, as other readers draw it.
TPDFDictionary* KidDictionary(TPDFObject* kid) {
  if (auto* d = PDFCast<TPDFDictionary>(kid)) return d;
  auto* stream = PDFCast<TPDFStream>(kid);
  return stream && HasType(stream->Dictionary(), "Page") ? stream->Dictionary() : nullptr;
}

}  // namespace

bool IsPageTreeNode(const TPDFDictionary* kid) {
  if (HasType(kid, "Pages")) return true;
  return !HasType(kid, "Page") && PDFCast<TPDFArray>(kid->GetValue("Kids", true)) != nullptr;
}

TPDFPageTree::TPDFPageTree(TPDFDictionary* root)
    : FPainter(std::make_unique<TPDFPainter>()), FAnnots(std::make_unique<TPDFAnnots>()) {
  FRoot = root;
  FRegistry = root ? root->Owner : nullptr;
  FPainter->Precision = FRegistry ? FRegistry->Decimals : 4;
}

TPDFPageTree::~TPDFPageTree() = default;

// A catalog whose Pages names a page itself (no node above it, so no Count) has that one page.
bool TPDFPageTree::RootIsPage() const {
  return FRoot && HasType(FRoot, "Page") && !PDFCast<TPDFNumeric>(FRoot->GetValue("Count", true));
}

int32_t TPDFPageTree::RootCount() const {
  if (RootIsPage()) return 1;
  return FRoot ? NodeCount(FRoot) : 0;
}

int32_t TPDFPageTree::PageCount() {
  const int32_t count = RootCount();
  if (FKnownLength != count) StartKnownPages();
  return count;
}

// The known pages are kept sparse: (position, page, reference) for the pages found, so that a node whose
// Count claims far more pages than exist costs nothing.
void TPDFPageTree::StartKnownPages() {
  ClearKnownPages();
  FKnownLength = RootCount();
  FWalkPosition = 0;
  FWalkLastFound = -1;
  if (!FRoot) return;
  if (RootIsPage()) {
    FKnownPages.push_back({0, FRoot, {FRoot->ObjectNumber, FRoot->Generation}});
    FWalkLastFound = 0;
    return;
  }
  FWalkVisited.insert(FRoot);
  const int64_t end = NodeCount(FRoot);
  FWalk.push_back({FRoot, PDFCast<TPDFArray>(FRoot->GetValue("Kids", true)), 0, end, end});
}

void TPDFPageTree::WalkKnownPages(int64_t position) {
  while (!FWalk.empty() && FWalkLastFound < position) {
    TWalkFrame& f = FWalk.back();
    if (!f.Kids || f.Next >= f.Kids->Count()) {
      // The node contributes exactly Count positions: what follows it starts at its end.
      FWalkPosition = f.End;
      FWalk.pop_back();
      continue;
    }
    auto* ref = KidReference(f.Kids, f.Next++, f.Node);
    if (!ref) continue;
    auto* kid = KidDictionary(ref->Resolve());
    if (!kid) continue;
    if (IsPageTreeNode(kid)) {
      // A node met again is a cycle; a page listed twice is a page twice, as the other readers count it.
      if (!FWalkVisited.insert(kid).second) continue;
      const int64_t end = FWalkPosition + NodeCount(kid);
      const int64_t limit = std::min(end, FWalk.back().Limit);
      FWalk.push_back({kid, PDFCast<TPDFArray>(kid->GetValue("Kids", true)), 0, end, limit});
    } else {
      if (FWalkPosition < f.Limit) {
        FKnownPages.push_back({FWalkPosition, kid, {ref->RefObjectNumber, ref->RefGeneration}});
        FWalkLastFound = FWalkPosition;
      }
      ++FWalkPosition;
    }
  }
  if (FWalk.empty()) FWalkVisited.clear();
}

void TPDFPageTree::BuildKnownPages() {
  StartKnownPages();
  WalkKnownPages(INT64_MAX);
}

std::vector<int32_t> TPDFPageTree::ExistingPageNumbers() {
  BuildKnownPages();
  std::vector<int32_t> numbers;
  numbers.reserve(FKnownPages.size());
  for (const TKnownPage& k : FKnownPages)
    if (k.Position < INT32_MAX) numbers.push_back(static_cast<int32_t>(k.Position + 1));
  return numbers;
}

TPDFDictionary* TPDFPageTree::GetPage(int32_t pageNumber) {
  if (pageNumber < 1 || pageNumber > PageCount()) return nullptr;
  return FindPage(pageNumber);
}

TPDFDictionary* TPDFPageTree::FindPage(int32_t pageNumber) {
  const int64_t position = static_cast<int64_t>(pageNumber) - 1;
  if (FKnownLength < 0) StartKnownPages();
  WalkKnownPages(position);
  auto it = std::lower_bound(FKnownPages.begin(), FKnownPages.end(), position,
                             [](const TKnownPage& k, int64_t p) { return k.Position < p; });
  if (it != FKnownPages.end() && it->Position == position) {
    FLastObjectNumber = it->Ref.ObjectNumber;
    FLastGeneration = it->Ref.Generation;
    return it->Page;
  }
  TPDFDictionary* page = CountGuidedSearch(pageNumber, nullptr, nullptr, nullptr);
  if (page && pageNumber <= FKnownLength)
    FKnownPages.insert(it, {position, page, {FLastObjectNumber, FLastGeneration}});
  return page;
}

TPDFIndRef* TPDFPageTree::KidReference(TPDFArray* kids, int32_t i, const TPDFDictionary* node) {
  TPDFObject* item = kids->GetItem(i);
  if (auto* ref = PDFCast<TPDFIndRef>(item)) return ref;
  auto* kid = PDFCast<TPDFDictionary>(item);
  if (!kid || !FRegistry || !FRegistry->OnAddIndirect || !OnDirectKid) return nullptr;
  // The object whose text holds the kid: the Kids array's own when it is indirect, else the node's.
  const TPDFObject* holder = kids->IsIndirect ? static_cast<const TPDFObject*>(kids) : node;
  if (!OnDirectKid(holder && holder->IsIndirect ? holder->ObjectNumber : 0, holder ? holder->Generation : 0))
    return nullptr;
  TPDFIndRef* ref = RegisterObject(kid);
  kids->SetItem(i, ref);
  return ref;
}

TPDFDictionary* TPDFPageTree::CountGuidedSearch(int32_t target, TPDFDictionary** parent, TPDFArray** kidsOut,
                                                int32_t* indexOut) {
  if (!FRoot) return nullptr;
  if (RootIsPage()) {
    // The one page has no node and no Kids array above it.
    if (target != 1) return nullptr;
    FLastObjectNumber = FRoot->ObjectNumber;
    FLastGeneration = FRoot->Generation;
    if (parent) *parent = nullptr;
    if (kidsOut) *kidsOut = nullptr;
    if (indexOut) *indexOut = 0;
    return FRoot;
  }
  TPDFArray* kids = PDFCast<TPDFArray>(FRoot->GetValue("Kids", true));
  TPDFDictionary* node = FRoot;
  int64_t counter = 0;
  std::unordered_set<const TPDFDictionary*> entered{FRoot};
  while (kids) {
    TPDFArray* descend = nullptr;
    for (int32_t i = 0; i < kids->Count(); ++i) {
      auto* ref = KidReference(kids, i, node);
      if (!ref) continue;
      FLastObjectNumber = ref->RefObjectNumber;
      FLastGeneration = ref->RefGeneration;
      auto* kid = KidDictionary(ref->Resolve());
      if (!kid) continue;
      if (!IsPageTreeNode(kid)) {
        if (counter + 1 == target) {
          if (parent) {
            auto* declared = PDFCast<TPDFDictionary>(kid->GetValue("Parent", true));
            *parent = declared ? declared : node;
          }
          if (kidsOut) *kidsOut = kids;
          if (indexOut) *indexOut = i + 1;
          return kid;
        }
        ++counter;
      } else {
        if (parent) *parent = kid;
        const int32_t count = NodeCount(kid);
        if (counter + count < target) {
          counter += count;
          continue;
        }
        if (!entered.insert(kid).second) return nullptr;  // a cycle
        node = kid;
        descend = PDFCast<TPDFArray>(kid->GetValue("Kids", true));
        if (!descend) return nullptr;
        break;
      }
    }
    if (!descend) return nullptr;
    kids = descend;
  }
  return nullptr;
}

TPDFArray* TPDFPageTree::FindPageParent(int32_t pageNumber, TPDFDictionary*& parent, int32_t& index) {
  parent = nullptr;
  index = 0;
  if (pageNumber < 1 || pageNumber > PageCount()) return nullptr;
  TPDFArray* kids = nullptr;
  TPDFDictionary* node = FRoot;
  if (!CountGuidedSearch(pageNumber, &node, &kids, &index)) {
    index = 0;
    return nullptr;
  }
  parent = node;
  return kids;
}

TPDFStream* TPDFPageTree::NewPlainStream() {
  TPDFStream* stream = FRegistry->NewStream(std::string());
  return stream;
}

TPDFStream* TPDFPageTree::NewEngineLayer() {
  TPDFStream* stream = NewPlainStream();
  stream->Dictionary()->SetValue("LC", FRegistry->SharedName("cKVL"));
  return stream;
}

TPDFIndRef* TPDFPageTree::RegisterObject(TPDFObject* object) {
  int32_t number = 0, generation = 0;
  if (FRegistry->OnAddIndirect) FRegistry->OnAddIndirect(object, number, generation, object);
  return FRegistry->NewIndRef(number, generation);
}

bool TPDFPageTree::IsEngineLayer(const TPDFStream* stream) {
  auto* lc = PDFCast<TPDFName>(stream->Dictionary()->GetValue("LC", false));
  return lc && lc->Value == "cKVL";
}

void TPDFPageTree::LoadPainter(const std::string& content) {
  FPainter->Precision = FRegistry ? FRegistry->Decimals : 4;
  FPainter->OnChange = nullptr;
  FPaintedLayer = nullptr;
  FPainter->Clear();
  FPainter->OnChange = [this](TPDFPainter*) { FlushPainter(); };
  FPainter->SetContent(content);
  FEditableLayer = true;
}

void TPDFPageTree::SelectPage(int32_t pageNumber) {
  if (pageNumber < 1 || pageNumber > PageCount()) return;
  FWidthCached = FHeightCached = false;
  FEditableLayer = false;
  TPDFDictionary* page = GetPage(pageNumber);
  if (!page) return;
  // The page about to be selected is handed out through the object event (an encrypted document
  // decrypts it there), whether it came from the search or from the known pages.
  NotifyPageObject();
  FSelectedPage = page;
  FSelectedPageNumber = pageNumber;
  FLayers.clear();

  if (auto* annots = PDFCast<TPDFArray>(page->GetValue("Annots", true)))
    FAnnots->SetAnnotsArray(annots);
  else
    FAnnots->Reset();

  TPDFObject* contents = page->GetValue("Contents", false);
  TPDFArray* array = nullptr;
  if (!contents) {
    array = FRegistry->NewArrayOfObjects({RegisterObject(NewEngineLayer())});
    page->SetValue("Contents", array);
  } else if (auto* ref = PDFCast<TPDFIndRef>(contents)) {
    array = PDFCast<TPDFArray>(ref->Resolve());
    if (!array) {
      array = FRegistry->NewArrayOfObjects({ref});
      page->SetValue("Contents", array);
    }
  } else {
    array = PDFCast<TPDFArray>(contents);
  }
  if (!array) {
    FSelectedLayer = 0;
    return;
  }

  auto* last = PDFCast<TPDFStream>(PDFResolved(array->GetItem(array->Count() - 1)));
  if (!last || (!UnsafeLayers && !IsEngineLayer(last)) || (last->GetData().size() > 500000 && !FLayersCombined))
    array->Add(RegisterObject(NewEngineLayer()));

  for (int32_t i = 0; i < array->Count(); ++i) {
    auto* stream = PDFCast<TPDFStream>(PDFResolved(array->GetItem(i)));
    if (!stream) {
      stream = NewPlainStream();
      array->Replace(i, RegisterObject(stream));
    }
    FLayers.push_back(stream);
  }
  FSelectedLayer = LayerCount();
  LoadPainter(FLayers.back()->GetDecodedData());
}

void TPDFPageTree::FlushPainter() {
  if (FSelectedLayer < 1 || FSelectedLayer > LayerCount()) return;
  TPDFStream* layer = FLayers[static_cast<size_t>(FSelectedLayer - 1)];
  const std::string& content = FPainter->ContentText();
  // The layer holds the painter's content as last written, and a line feed after it unless it ended
  // with one: the part the painter left as it was stays, the rest is written again. A layer someone
  // else has changed since (a save enciphers and deciphers it, a compression filters it) or another
  // layer is written whole.
  if (layer == FPaintedLayer && layer->DataStamp() == FPaintedStamp &&
      !layer->Dictionary()->GetValue("Filter", false)) {
    const size_t keep = std::min(FPainter->UnchangedContentLength(), FPaintedLength);
    layer->ReplaceDataEnd(keep, std::string_view(content).substr(keep));
  } else {
    layer->StoreData(content, false);
  }
  if (content.empty() || content.back() != '\n') layer->ReplaceDataEnd(SIZE_MAX, "\n");
  FPainter->MarkContentTaken();
  FPaintedLayer = layer;
  FPaintedStamp = layer->DataStamp();
  FPaintedLength = content.size();
}

double TPDFPageTree::PageSize(bool width) {
  if (width ? FWidthCached : FHeightCached) return width ? FWidthCache : FHeightCache;
  double value = width ? FDefaultWidth : FDefaultHeight;
  if (FSelectedPage) {
    // The box of that key on the page or its nearest ancestor that has one.
    auto inherited = [this](const char* key) {
      std::unordered_set<const TPDFDictionary*> visited;
      for (TPDFDictionary* d = FSelectedPage; d && visited.insert(d).second;
           d = PDFCast<TPDFDictionary>(d->GetValue("Parent", true)))
        if (auto* box = PDFCast<TPDFArray>(d->GetValue(key, true))) return box;
      return static_cast<TPDFArray*>(nullptr);
    };
    // A box's side along the axis, 0 when it has no area.
    auto side = [width](TPDFArray* box) {
      const double w = std::fabs(NumberItem(box, 2) - NumberItem(box, 0));
      const double h = std::fabs(NumberItem(box, 3) - NumberItem(box, 1));
      const bool area = w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h);
      return area ? (width ? w : h) : 0.0;
    };
    if (TPDFArray* box = inherited("MediaBox")) {
      // A MediaBox without area is drawn as its CropBox where that has area, else as a Letter page, and
      // measures so.
      value = side(box);
      if (value == 0)
        if (TPDFArray* crop = inherited("CropBox")) value = side(crop);
      if (value == 0) value = width ? 612 : 792;
    } else {
      ReadDefaultPageSize();
      FSelectedPage->SetValue("MediaBox", FRegistry->NewArrayOfDoubles({0, 0, FDefaultWidth, FDefaultHeight}));
      value = width ? FDefaultWidth : FDefaultHeight;
    }
  }
  if (width) {
    FWidthCache = value;
    FWidthCached = true;
  } else {
    FHeightCache = value;
    FHeightCached = true;
  }
  return value;
}

double TPDFPageTree::PageWidth() {
  return PageSize(true);
}
double TPDFPageTree::PageHeight() {
  return PageSize(false);
}

void TPDFPageTree::ReadDefaultPageSize() {
  FDefaultWidth = 612;
  FDefaultHeight = 792;
  if (!FRoot) return;
  if (auto* box = PDFCast<TPDFArray>(FRoot->GetValue("MediaBox", true))) {
    FDefaultWidth = std::fabs(NumberItem(box, 2) - NumberItem(box, 0));
    FDefaultHeight = std::fabs(NumberItem(box, 3) - NumberItem(box, 1));
  }
}

TPDFDictionary* TPDFPageTree::GetPageResources() {
  if (!FSelectedPage) return nullptr;
  TPDFObject* resources = FSelectedPage->GetValue("Resources", false);
  if (!resources) {
    // Inherited from the nearest ancestor that has Resources.
    std::unordered_set<const TPDFDictionary*> visited{FSelectedPage};
    for (auto* node = PDFCast<TPDFDictionary>(FSelectedPage->GetValue("Parent", true));
         node && visited.insert(node).second; node = PDFCast<TPDFDictionary>(node->GetValue("Parent", true))) {
      resources = node->GetValue("Resources", false);
      if (resources) break;
    }
  }
  if (!resources) {
    TPDFDictionary* fresh = FRegistry->NewDictionary();
    FSelectedPage->SetValue("Resources", fresh);
    return fresh;
  }
  auto* dict = PDFCast<TPDFDictionary>(PDFResolved(resources));
  if (!dict) {
    dict = FRegistry->NewDictionary();
    FSelectedPage->SetValue("Resources", dict);
  }
  return dict;
}

TPDFIndRef* TPDFPageTree::CurrentPageReference() {
  if (!FSelectedPage || !FSelectedPage->IsIndirect) return nullptr;
  return FRegistry->NewIndRef(FSelectedPage->ObjectNumber, FSelectedPage->Generation);
}

TPDFArray* TPDFPageTree::GetRootKids() {
  return FRoot ? PDFCast<TPDFArray>(FRoot->GetValue("Kids", true)) : nullptr;
}

void TPDFPageTree::SetPageCount(int64_t count) {
  ClearKnownPages();
  if (!FRoot) return;
  if (auto* n = PDFCast<TPDFNumeric>(FRoot->GetValue("Count", true)))
    n->SetValue(static_cast<double>(SaturatedCount(count)));
}

bool TPDFPageTree::RecountNodes() {
  if (!FRoot || RootIsPage()) return false;
  // Depth first, each node's kids before the node: a kid that is a page counts one, a node what it holds;
  // a node met again (a cycle, or a node listed twice) counts nothing there, as the walk reads it.
  struct TFrame {
    TPDFDictionary* Node;
    TPDFArray* Kids;
    int32_t Next;
    int64_t Pages;
  };
  std::vector<TFrame> stack{{FRoot, PDFCast<TPDFArray>(FRoot->GetValue("Kids", true)), 0, 0}};
  std::unordered_set<const TPDFDictionary*> entered{FRoot};
  bool changed = false;
  while (!stack.empty()) {
    TFrame& f = stack.back();
    if (f.Kids && f.Next < f.Kids->Count()) {
      auto* kid = KidDictionary(PDFResolved(f.Kids->GetItem(f.Next++)));
      if (!kid) continue;
      if (!IsPageTreeNode(kid)) {
        ++f.Pages;
      } else if (entered.insert(kid).second) {
        stack.push_back({kid, PDFCast<TPDFArray>(kid->GetValue("Kids", true)), 0, 0});
      }
      continue;
    }
    const TFrame done = f;
    stack.pop_back();
    if (!stack.empty()) stack.back().Pages += done.Pages;
    const int32_t pages = SaturatedCount(done.Pages);
    auto* count = PDFCast<TPDFNumeric>(done.Node->GetValue("Count", false));
    if (count && count->Value == static_cast<double>(pages)) continue;
    done.Node->SetValue("Count", FRegistry->NewNumeric(static_cast<double>(pages)));
    changed = true;
  }
  if (changed) ClearKnownPages();
  return changed;
}

void TPDFPageTree::NotifyPageObject() {
  if (OnObject) OnObject(FLastObjectNumber, FLastGeneration);
}

}  // namespace kavrel
