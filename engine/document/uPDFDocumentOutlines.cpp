// The document's outline (bookmark) tree: its root, its items and their links and counts, the items'
// destinations and actions, and the page numbers of page references.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontConst.h"

namespace kavrel {

TPDFDictionary* TPDFDocument::GetOutlinesRoot() {
  TPDFDictionary* catalog = GetCatalog();
  TPDFObject* value = catalog->GetValue("Outlines", false);
  if (auto* ref = PDFCast<TPDFIndRef>(value)) return PDFCast<TPDFDictionary>(ref->Resolve());
  // A direct dictionary or no entry at all: the root becomes an indirect object of its own.
  catalog->SetValue("Outlines", AddObjectReference(FStructure->NewDictionary()));
  return PDFCast<TPDFDictionary>(catalog->GetValue("Outlines", true));
}

int32_t TPDFDocument::OutlineCount() {
  TPDFDictionary* root = GetOutlinesRoot();
  if (!root) return 0;
  // Each dictionary reached counts once and is followed through First and Next; a reference to anything
  // else counts once and ends that branch. Items met again through a damaged (cyclic) tree are not
  // counted twice, so the walk ends on every file.
  int32_t count = 0;
  std::unordered_set<const TPDFDictionary*> seen;
  std::vector<TPDFDictionary*> pending{root};
  seen.insert(root);
  auto follow = [&](TPDFDictionary* item, const char* key) {
    auto* ref = PDFCast<TPDFIndRef>(item->GetValue(key, false));
    if (!ref) return;
    auto* next = PDFCast<TPDFDictionary>(ref->Resolve());
    if (!next) {
      ++count;
      return;
    }
    if (seen.insert(next).second) pending.push_back(next);
  };
  while (!pending.empty()) {
    TPDFDictionary* item = pending.back();
    pending.pop_back();
    ++count;
    // Next is pushed first so that the children are walked before the siblings.
    follow(item, "Next");
    follow(item, "First");
  }
  return count - 1;
}

// ---------------------------------------------------------------------------------------------------
// Items and their links

namespace {

// A link of an item as object number and generation: what is kept of a link while the entries that hold
// it change.
struct TOutlineLink {
  bool Present = false;
  int32_t Number = 0;
  int32_t Generation = 0;
};

TPDFIndRef* LinkOf(const TPDFDictionary* item, std::string_view key) {
  return item ? PDFCast<TPDFIndRef>(item->GetValue(key, false)) : nullptr;
}

TOutlineLink LinkValue(const TPDFDictionary* item, std::string_view key) {
  const TPDFIndRef* r = LinkOf(item, key);
  return r ? TOutlineLink{true, r->RefObjectNumber, r->RefGeneration} : TOutlineLink{};
}

TOutlineLink LinkValue(const TPDFIndRef* r) {
  return r ? TOutlineLink{true, r->RefObjectNumber, r->RefGeneration} : TOutlineLink{};
}

bool SameLink(const TOutlineLink& a, const TOutlineLink& b) {
  return a.Present && b.Present && a.Number == b.Number && a.Generation == b.Generation;
}

uint64_t LinkKey(int32_t number, int32_t generation) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32) | static_cast<uint32_t>(generation);
}

TPDFDictionary* ItemOf(const TPDFIndRef* item) {
  return item ? PDFCast<TPDFDictionary>(item->Resolve()) : nullptr;
}

// The item's Count as a 64-bit number, 0 when it has none.
int64_t CountOf(const TPDFDictionary* item) {
  const auto* n = PDFCast<TPDFNumeric>(item->GetValue("Count", true));
  return n ? n->GetAsInteger() : 0;
}

void SetCount(TPDFDictionary* item, int64_t count) {
  count = std::clamp<int64_t>(count, INT32_MIN + 1, INT32_MAX);
  if (auto* n = PDFCast<TPDFNumeric>(item->GetValue("Count", false)))
    n->Value = static_cast<double>(count);
  else
    item->SetValue("Count", item->Owner->NewNumeric(static_cast<double>(count)));
}

// What an item stands for in the counts above it: itself and, when it is open, the items it shows.
int32_t ShownBy(const TPDFDictionary* item) {
  const int64_t c = CountOf(item);
  return c > 0 ? static_cast<int32_t>(std::min<int64_t>(c + 1, INT32_MAX)) : 1;
}

// A path of the form the launch action takes: a path with a drive or back slashes turns its separators
// round ("/" written as "\/", "\" as "/") and its drive "d:" into "/d/".
std::string LaunchPath(const std::string& path) {
  if (path.find(':') == std::string::npos && path.find('\\') == std::string::npos) return path;
  const bool drive = path.size() >= 2 && path[1] == ':';
  std::string out;
  out.reserve(path.size() * 2 + 2);
  size_t from = 0;
  if (drive) {
    out.push_back('/');
    out.push_back(path[0]);
    out.push_back('/');
    from = 2;
    // The separator after the drive is the one just written.
    if (from < path.size() && path[from] == '\\') ++from;
  }
  for (size_t i = from; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      out.push_back('\\');
      out.push_back('/');
    } else {
      out.push_back(c == '\\' ? '/' : c);
    }
  }
  return out;
}

// The text the getter finds in the first action of the kind, following A and then each action's Next
// (a dictionary or an array of them); empty when none has one.
template <class TGetter>
std::string FindActionText(const TPDFDictionary* item, std::string_view kind, TGetter getter) {
  std::vector<TPDFObject*> pending{item->GetValue("A", true)};
  std::unordered_set<const TPDFObject*> seen;
  while (!pending.empty()) {
    TPDFObject* value = pending.back();
    pending.pop_back();
    if (!value || !seen.insert(value).second) continue;
    if (auto* list = PDFCast<TPDFArray>(value)) {
      for (int32_t i = list->Count() - 1; i >= 0; --i) pending.push_back(PDFResolved(list->GetItem(i)));
      continue;
    }
    auto* action = PDFCast<TPDFDictionary>(value);
    if (!action) continue;
    const std::string type = action->GetType();
    if ((type.empty() || type == "Action") && action->GetName("S", true, "") == kind) {
      std::string text = getter(action);
      if (!text.empty()) return text;
    }
    pending.push_back(action->GetValue("Next", true));
  }
  return std::string();
}

}  // namespace

TPDFDictionary* TPDFDocument::ReadableDictionary(const TPDFIndRef* reference) {
  if (!reference) return nullptr;
  if (EncryptionState() != 0)
    if (TPDFIndObj* o = FindObject(reference->RefObjectNumber, reference->RefGeneration); o && !o->Plain)
      GateForReading(o);
  return ItemOf(reference);
}

TPDFIndRef* TPDFDocument::AddOutlineItem(TPDFIndRef* parent, const std::string& title, bool withDestination,
                                         int32_t pageNumber, double top) {
  TPDFStructure& s = *FStructure;
  TOutlineLink parentLink;
  TPDFDictionary* parentItem = nullptr;
  if (parent) {
    parentItem = ItemOf(parent);
    parentLink = LinkValue(parent);
  } else {
    parentItem = GetOutlinesRoot();
    parentLink = LinkValue(LinkOf(GetCatalog(), "Outlines"));
  }
  if (!parentItem || !parentLink.Present) return nullptr;
  TPDFDictionary* item = s.NewDictionary();
  item->SetValue("Title", s.NewString(AnsiToPDFText(title), skLiteral));
  item->SetValue("Parent", s.NewIndRef(parentLink.Number, parentLink.Generation));
  if (withDestination) item->SetValue("Dest", NewDestinationArray(pageNumber, top, 0));
  TPDFIndRef* reference = AddObjectReference(item);
  if (TPDFIndRef* last = LinkOf(parentItem, "Last")) {
    item->SetValue("Prev", s.NewIndRef(last->RefObjectNumber, last->RefGeneration));
    if (TPDFDictionary* lastItem = ItemOf(last); lastItem && lastItem != item)
      lastItem->SetValue("Next", s.NewIndRef(reference->RefObjectNumber, reference->RefGeneration));
  } else {
    parentItem->SetValue("First", s.NewIndRef(reference->RefObjectNumber, reference->RefGeneration));
  }
  parentItem->SetValue("Last", s.NewIndRef(reference->RefObjectNumber, reference->RefGeneration));
  ChangeOutlineCounts(parentItem, 1, true);
  return reference;
}

TPDFIndRef* TPDFDocument::NewOutline(TPDFIndRef* parent, const std::string& title, int32_t pageNumber, double top) {
  return AddOutlineItem(parent, title, true, pageNumber, top);
}

TPDFIndRef* TPDFDocument::NewStaticOutline(TPDFIndRef* parent, const std::string& title) {
  return AddOutlineItem(parent, title, false, 0, 0);
}

void TPDFDocument::ChangeOutlineCounts(TPDFDictionary* parent, int32_t amount, bool entering) {
  // An open item shows what enters or leaves below it, so the change goes on to its parent; a closed one
  // hides it (only its own count, the items it would show, changes) and the change ends there.
  std::unordered_set<const TPDFDictionary*> seen;
  for (TPDFDictionary* item = parent; item && amount > 0 && seen.insert(item).second;
       item = ItemOf(LinkOf(item, "Parent"))) {
    const int64_t count = CountOf(item);
    if (count < 0) {
      SetCount(item, std::min<int64_t>(entering ? count - amount : count + amount, 0));
      return;
    }
    SetCount(item, std::max<int64_t>(entering ? count + amount : count - amount, 0));
  }
}

TPDFIndRef* TPDFDocument::GetOutlineReference(int32_t n) {
  if (n <= 0) return nullptr;
  TPDFDictionary* root = GetOutlinesRoot();
  if (!root) return nullptr;
  // The walk and numbering of OutlineCount: the root is 0, each item reached the next number.
  int32_t number = 0;
  TPDFIndRef* found = nullptr;
  std::unordered_set<const TPDFDictionary*> seen{root};
  std::vector<TPDFDictionary*> pending{root};
  std::vector<TPDFIndRef*> references{nullptr};
  auto follow = [&](TPDFDictionary* item, const char* key) {
    auto* ref = PDFCast<TPDFIndRef>(item->GetValue(key, false));
    if (!ref) return;
    auto* next = PDFCast<TPDFDictionary>(ref->Resolve());
    if (!next) {
      if (++number == n) found = ref;
      return;
    }
    if (seen.insert(next).second) {
      pending.push_back(next);
      references.push_back(ref);
    }
  };
  while (!pending.empty() && !found) {
    TPDFDictionary* item = pending.back();
    TPDFIndRef* ref = references.back();
    pending.pop_back();
    references.pop_back();
    if (ref && ++number == n) return ref;
    follow(item, "Next");
    if (found) break;
    follow(item, "First");
  }
  return found;
}

std::string TPDFDocument::GetOutlineTitle(TPDFIndRef* item) {
  try {
    TPDFDictionary* d = ReadableDictionary(item);
    if (!d) return std::string();
    if (auto* title = PDFCast<TPDFString>(d->GetValue("Title", true))) return PDFTextToAnsi(title->Value);
  } catch (const std::exception&) {
  }
  return std::string();
}

void TPDFDocument::SetOutlineTitle(TPDFIndRef* item, const std::string& title) {
  if (TPDFDictionary* d = ReadableDictionary(item))
    d->SetValue("Title", FStructure->NewString(AnsiToPDFText(title), skLiteral));
}

void TPDFDocument::SetOutlineColor(TPDFIndRef* item, double red, double green, double blue) {
  if (TPDFDictionary* d = ItemOf(item)) {
    d->DeleteKey("C");
    d->SetValue("C", FStructure->NewArrayOfDoubles({red, green, blue}));
  }
}

void TPDFDocument::SetOutlineStyle(TPDFIndRef* item, bool italic, bool bold) {
  if (TPDFDictionary* d = ItemOf(item)) d->SetValue("F", FStructure->NewNumeric((italic ? 1 : 0) + (bold ? 2 : 0)));
}

TPDFArray* TPDFDocument::NewDestinationArray(int32_t pageNumber, double top, int32_t zoom) {
  TPDFStructure& s = *FStructure;
  TPDFDictionary* page = FPageTree && pageNumber >= 1 ? FPageTree->GetPage(pageNumber) : nullptr;
  TPDFArray* dest = s.NewArray();
  if (page && page->IsIndirect)
    dest->Add(s.NewIndRef(page->ObjectNumber, page->Generation));
  else
    dest->Add(s.NewNumeric(static_cast<double>(pageNumber) - 1));
  if (zoom == -1) {
    dest->Add(s.NewName("Fit"));
  } else if (zoom == -2) {
    dest->Add(s.NewName("FitH"));
    dest->Add(s.NewNumeric(top));
  } else if (zoom >= 0 && zoom <= 1600) {
    dest->Add(s.NewName("XYZ"));
    dest->Add(s.NewNumeric(0));
    dest->Add(s.NewNumeric(top));
    dest->Add(s.NewNumeric(zoom / 100.0));
  }
  return dest;
}

void TPDFDocument::SetOutlineDestination(TPDFIndRef* item, int32_t pageNumber, double top, int32_t zoom) {
  TPDFDictionary* d = ItemOf(item);
  if (!d) return;
  d->DeleteKey("Dest");
  d->SetValue("Dest", NewDestinationArray(pageNumber, top, zoom));
  d->DeleteKey("A");
}

TPDFObject* TPDFDocument::NewJavaScriptEntry(const std::string& script) {
  if (JavaScriptMode == 1 || JavaScriptMode == 2) {
    TPDFStream* stream = FStructure->NewStream(std::string());
    stream->StoreData(script, JavaScriptMode == 2);
    return AddObjectReference(stream);
  }
  return FStructure->NewString(script, skLiteral);
}

void TPDFDocument::SetOutlineJavaScript(TPDFIndRef* item, const std::string& text) {
  TPDFDictionary* d = ReadableDictionary(item);
  if (!d) return;
  if (auto* action = PDFCast<TPDFIndRef>(d->GetValue("A", false))) ReadableDictionary(action);
  d->DeleteKey("Dest");
  const std::string script = AnsiToPDFText(text);
  // A JavaScript action of the item takes the new script; any other action gives way to a new one, so
  // that the item runs the script whatever it did before.
  auto* action = PDFCast<TPDFDictionary>(d->GetValue("A", true));
  if (action && action->GetName("S", true, "") == "JavaScript") {
    TPDFObject* js = action->GetValue("JS", true);
    if (auto* stream = PDFCast<TPDFStream>(js))
      stream->StoreData(script, JavaScriptMode == 2);
    else if (auto* string = PDFCast<TPDFString>(js))
      string->Value = script;
    else
      action->SetValue("JS", NewJavaScriptEntry(script));
    return;
  }
  TPDFDictionary* js = FStructure->NewDictionary();
  js->SetValue("Type", FStructure->NewName("Action"));
  js->SetValue("S", FStructure->NewName("JavaScript"));
  js->SetValue("JS", NewJavaScriptEntry(script));
  d->DeleteKey("A");
  d->SetValue("A", AddObjectReference(js));
}

void TPDFDocument::SetOutlineWebLink(TPDFIndRef* item, const std::string& uri) {
  TPDFDictionary* d = ReadableDictionary(item);
  if (!d) return;
  d->DeleteKey("Dest");
  d->DeleteKey("A");
  TPDFDictionary* action = FStructure->NewDictionary();
  action->SetValue("Type", FStructure->NewName("Action"));
  action->SetValue("S", FStructure->NewName("URI"));
  action->SetValue("URI", FStructure->NewString(uri, skLiteral));
  d->SetValue("A", action);
}

void TPDFDocument::SetOutlineOpenFile(TPDFIndRef* item, const std::string& path) {
  TPDFDictionary* d = ReadableDictionary(item);
  if (!d) return;
  if (auto* action = PDFCast<TPDFIndRef>(d->GetValue("A", false))) ReadableDictionary(action);
  const std::string file = LaunchPath(path);
  d->DeleteKey("Dest");
  auto* action = PDFCast<TPDFDictionary>(d->GetValue("A", true));
  if (!action) {
    action = FStructure->NewDictionary();
    d->DeleteKey("A");
    d->SetValue("A", AddObjectReference(action));
  }
  action->SetValue("Type", FStructure->NewName("Action"));
  action->SetValue("S", FStructure->NewName("Launch"));
  action->SetValue("F", FStructure->NewString(file, skLiteral));
}

std::string TPDFDocument::GetOutlineOpenFile(TPDFIndRef* item) {
  TPDFDictionary* d = ReadableDictionary(item);
  if (!d) return std::string();
  if (auto* action = PDFCast<TPDFIndRef>(d->GetValue("A", false))) ReadableDictionary(action);
  return FindActionText(d, "Launch", [](const TPDFDictionary* action) {
    TPDFObject* f = action->GetValue("F", true);
    if (auto* s = PDFCast<TPDFString>(f)) return s->Value;
    if (auto* spec = PDFCast<TPDFDictionary>(f)) {
      if (auto* s = PDFCast<TPDFString>(spec->GetValue("F", true))) return s->Value;
      if (auto* s = PDFCast<TPDFString>(spec->GetValue("DOS", true))) return s->Value;
    }
    return std::string();
  });
}

std::string TPDFDocument::GetOutlineWebLink(TPDFIndRef* item) {
  TPDFDictionary* d = ReadableDictionary(item);
  if (!d) return std::string();
  if (auto* action = PDFCast<TPDFIndRef>(d->GetValue("A", false))) ReadableDictionary(action);
  return FindActionText(d, "URI", [](const TPDFDictionary* action) {
    auto* s = PDFCast<TPDFString>(action->GetValue("URI", true));
    return s ? s->Value : std::string();
  });
}

TPDFArray* TPDFDocument::GetOutlineDest(TPDFIndRef* item) {
  TPDFDictionary* d = ReadableDictionary(item);
  if (!d) return nullptr;
  if (auto* action = PDFCast<TPDFIndRef>(d->GetValue("A", false))) ReadableDictionary(action);
  TPDFObject* dest = nullptr;
  if (d->IndexOf("Dest") >= 0) {
    dest = d->GetValue("Dest", true);
  } else if (auto* action = PDFCast<TPDFDictionary>(d->GetValue("A", true));
             action && action->GetName("S", true, "") == "GoTo") {
    dest = action->GetValue("D", true);
  }
  return GetNamedDestination(dest);
}

TPDFIndRef* TPDFDocument::GetFirstOutline() {
  try {
    return LinkOf(GetOutlinesRoot(), "First");
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

TPDFIndRef* LinkOfItem(const TPDFIndRef* item, std::string_view key) {
  try {
    return LinkOf(ItemOf(item), key);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

TPDFIndRef* TPDFDocument::GetFirstChildOutline(TPDFIndRef* item) {
  return LinkOfItem(item, "First");
}

TPDFIndRef* TPDFDocument::GetNextOutline(TPDFIndRef* item) {
  return LinkOfItem(item, "Next");
}

TPDFIndRef* TPDFDocument::GetPrevOutline(TPDFIndRef* item) {
  return LinkOfItem(item, "Prev");
}

TPDFIndRef* TPDFDocument::GetParentOutline(TPDFIndRef* item) {
  return LinkOfItem(item, "Parent");
}

void TPDFDocument::CloseOutline(TPDFIndRef* item) {
  TPDFDictionary* d = ItemOf(item);
  if (!d) return;
  const int64_t count = CountOf(d);
  if (count <= 0) return;
  SetCount(d, -count);
  // The items it showed are hidden from the ancestors that showed them.
  ChangeOutlineCounts(ItemOf(LinkOf(d, "Parent")), static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)), false);
}

void TPDFDocument::OpenOutline(TPDFIndRef* item) {
  TPDFDictionary* d = ItemOf(item);
  if (!d) return;
  const int64_t count = CountOf(d);
  if (count >= 0) return;
  SetCount(d, -count);
  ChangeOutlineCounts(ItemOf(LinkOf(d, "Parent")), static_cast<int32_t>(std::min<int64_t>(-count, INT32_MAX)), true);
}

void TPDFDocument::UnlinkOutline(TPDFDictionary* item, const TPDFIndRef* reference, bool keepChildren) {
  TPDFStructure& s = *FStructure;
  const TOutlineLink self = LinkValue(reference);
  const TOutlineLink next = LinkValue(item, "Next");
  const TOutlineLink prev = LinkValue(item, "Prev");
  const TOutlineLink parent = LinkValue(item, "Parent");
  const int32_t amount = ShownBy(item);
  item->RemoveKey("Next");
  item->RemoveKey("Prev");
  item->RemoveKey("Parent");
  if (!keepChildren) {
    item->RemoveKey("First");
    item->RemoveKey("Last");
  }
  auto dictionaryOf = [&](const TOutlineLink& link) -> TPDFDictionary* {
    if (!link.Present) return nullptr;
    auto* d = PDFCast<TPDFDictionary>(ResolveObject(link.Number, link.Generation));
    return d == item ? nullptr : d;
  };
  auto setLink = [&](TPDFDictionary* d, std::string_view key, const TOutlineLink& link) {
    if (link.Present)
      d->SetValue(key, s.NewIndRef(link.Number, link.Generation));
    else
      d->RemoveKey(key);
  };
  // A neighbour is relinked only when it links back to the item: an item that stands outside the tree
  // (removed before, or never linked in) leaves the items it names as they are.
  if (TPDFDictionary* n = dictionaryOf(next); n && SameLink(LinkValue(n, "Prev"), self)) setLink(n, "Prev", prev);
  if (TPDFDictionary* p = dictionaryOf(prev); p && SameLink(LinkValue(p, "Next"), self)) setLink(p, "Next", next);
  TPDFDictionary* parentItem = dictionaryOf(parent);
  if (!parentItem) return;
  if (SameLink(LinkValue(parentItem, "Last"), self)) setLink(parentItem, "Last", prev);
  if (SameLink(LinkValue(parentItem, "First"), self)) setLink(parentItem, "First", next);
  ChangeOutlineCounts(parentItem, amount, false);
}

namespace {

// True when the reference names the catalog's outline root.
bool IsOutlineRoot(TPDFDocument& document, const TPDFIndRef* item) {
  return SameLink(LinkValue(item), LinkValue(LinkOf(document.GetCatalog(), "Outlines")));
}

}  // namespace

bool TPDFDocument::RemoveOutline(TPDFIndRef* item) {
  TPDFDictionary* d = ItemOf(item);
  if (!d || IsOutlineRoot(*this, item)) return false;
  UnlinkOutline(d, item, false);
  return true;
}

bool TPDFDocument::MoveOutline(TPDFIndRef* item, TPDFIndRef* target, bool before) {
  TPDFDictionary* d = ItemOf(item);
  TPDFDictionary* t = ItemOf(target);
  if (!d || !t || d == t || SameLink(LinkValue(item), LinkValue(target)) || IsOutlineRoot(*this, item)) return false;
  // The target must stand in a tree (it has a parent) and outside the item's own subtree: placing the item
  // beside one of its descendants would link it into itself and lose it from the tree.
  TPDFDictionary* targetParent = ItemOf(LinkOf(t, "Parent"));
  if (!targetParent) return false;
  {
    std::unordered_set<const TPDFDictionary*> seen;
    for (TPDFDictionary* a = t; a && seen.insert(a).second; a = ItemOf(LinkOf(a, "Parent")))
      if (a == d) return false;
    // The descendants as a viewer reaches them, through First and Next.
    std::vector<TPDFDictionary*> pending;
    seen.clear();
    if (TPDFDictionary* first = ItemOf(LinkOf(d, "First"))) pending.push_back(first);
    while (!pending.empty()) {
      TPDFDictionary* x = pending.back();
      pending.pop_back();
      if (x == t) return false;
      if (x == d || !seen.insert(x).second) continue;
      if (TPDFDictionary* n = ItemOf(LinkOf(x, "Next"))) pending.push_back(n);
      if (TPDFDictionary* f = ItemOf(LinkOf(x, "First"))) pending.push_back(f);
    }
  }
  UnlinkOutline(d, item, true);
  TPDFStructure& s = *FStructure;
  const TOutlineLink self = LinkValue(item);
  const TOutlineLink targetLink = LinkValue(target);
  const TOutlineLink targetNext = LinkValue(t, "Next");
  const TOutlineLink targetPrev = LinkValue(t, "Prev");
  const TOutlineLink parentLink = LinkValue(t, "Parent");
  auto ref = [&](const TOutlineLink& link) { return s.NewIndRef(link.Number, link.Generation); };
  if (before) {
    if (targetPrev.Present) {
      if (auto* p = PDFCast<TPDFDictionary>(ResolveObject(targetPrev.Number, targetPrev.Generation)); p && p != d)
        p->SetValue("Next", ref(self));
      d->SetValue("Prev", ref(targetPrev));
    }
    t->SetValue("Prev", ref(self));
    d->SetValue("Next", ref(targetLink));
  } else {
    if (targetNext.Present) {
      if (auto* n = PDFCast<TPDFDictionary>(ResolveObject(targetNext.Number, targetNext.Generation)); n && n != d)
        n->SetValue("Prev", ref(self));
      d->SetValue("Next", ref(targetNext));
    }
    t->SetValue("Next", ref(self));
    d->SetValue("Prev", ref(targetLink));
  }
  if (before && SameLink(LinkValue(targetParent, "First"), targetLink)) targetParent->SetValue("First", ref(self));
  if (!before && SameLink(LinkValue(targetParent, "Last"), targetLink)) targetParent->SetValue("Last", ref(self));
  d->SetValue("Parent", ref(parentLink));
  ChangeOutlineCounts(targetParent, ShownBy(d), true);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Page numbers of page references

int32_t TPDFDocument::PageIndexOfReference(TPDFIndRef* page) {
  if (!page) return -1;
  TPDFDictionary* root = GetPagesRoot();
  int32_t number = page->RefObjectNumber;
  int32_t generation = page->RefGeneration;
  auto* node = PDFCast<TPDFDictionary>(ResolveObject(number, generation));
  if (!node || node == root) return -1;
  // Up the Parent chain: at each level the pages of the kids before the node are counted.
  int64_t before = 0;
  std::unordered_set<uint64_t> seen;
  while (seen.insert(LinkKey(number, generation)).second) {
    TPDFIndRef* parentRef = LinkOf(node, "Parent");
    if (!parentRef) return node == root ? static_cast<int32_t>(std::min<int64_t>(before, INT32_MAX)) : -1;
    auto* parent = PDFCast<TPDFDictionary>(parentRef->Resolve());
    auto* kids = parent ? PDFCast<TPDFArray>(parent->GetValue("Kids", true)) : nullptr;
    if (!kids) return -1;
    bool found = false;
    for (int32_t i = 0; i < kids->Count() && !found; ++i) {
      auto* kid = PDFCast<TPDFIndRef>(kids->GetItem(i));
      if (!kid) continue;
      if (kid->RefObjectNumber == number && kid->RefGeneration == generation) {
        found = true;
        break;
      }
      auto* k = PDFCast<TPDFDictionary>(kid->Resolve());
      if (!k) continue;
      const std::string type = k->GetType();
      if (type == "Pages" || (type.empty() && k->IndexOf("Kids") >= 0))
        before += std::max<int32_t>(k->GetInteger("Count", true, 0), 0);
      else if (type == "Page" || type.empty())
        before += 1;
    }
    if (!found) return -1;
    number = parentRef->RefObjectNumber;
    generation = parentRef->RefGeneration;
    node = parent;
  }
  return -1;
}

int32_t TPDFDocument::GetPageNumber(TPDFIndRef* page) {
  return std::max(PageIndexOfReference(page), 0);
}

}  // namespace kavrel
