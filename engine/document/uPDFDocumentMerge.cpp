// Moving pages between documents: merging a whole document, copying pages by a page-range text, and
// turning a page into a Form XObject (a captured page).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFObjectCopy.h"

namespace kavrel {

namespace {

uint64_t Key(int32_t number, int32_t generation) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32) | static_cast<uint32_t>(generation);
}

// Copies objects of a source document into a target document. The objects a copied value refers to are
// copied too, once each, through a work list; a reference to a dropped object becomes null.
class TObjectCopier {
 public:
  TObjectCopier(TPDFDocument& target, TPDFDocument& source) : FTarget(target), FSource(source) {}

  void Map(int32_t number, int32_t generation, int32_t targetNumber) {
    FMap.emplace(Key(number, generation), targetNumber);
  }
  void Drop(int32_t number, int32_t generation) { FDropped.insert(Key(number, generation)); }

  // A copy of the value in the target's structure with its references translated; everything it reaches
  // is copied before the call returns.
  TPDFObject* Copy(TPDFObject* value) {
    TPDFObject* copy = CopyPDFObject(FTarget.Structure(), value);
    if (!copy) return nullptr;
    // A reference itself is translated in place.
    if (auto* ref = PDFCast<TPDFIndRef>(copy)) {
      if (!TranslateReference(ref)) copy = FTarget.Structure().NewNull();
    } else {
      Translate(copy);
    }
    Drain();
    return copy;
  }

  // The target's object number for a source object, copying it when needed; 0 when it is dropped.
  int32_t CopyReference(int32_t number, int32_t generation) {
    TPDFIndRef* ref = FTarget.Structure().NewIndRef(number, generation);
    const bool kept = TranslateReference(ref);
    Drain();
    return kept ? ref->RefObjectNumber : 0;
  }

 private:
  struct TPending {
    int32_t Number;
    int32_t Generation;
    TPDFIndObj* Target;
  };

  // False when the reference names a dropped object.
  bool TranslateReference(TPDFIndRef* ref) {
    const uint64_t key = Key(ref->RefObjectNumber, ref->RefGeneration);
    if (FDropped.count(key)) return false;
    auto it = FMap.find(key);
    if (it == FMap.end()) {
      // A number is given at once (to a placeholder), so that cycles end.
      TPDFIndObj* object = FTarget.AddObject(FTarget.Structure().NewNull());
      it = FMap.emplace(key, object->ObjectNumber).first;
      FPending.push_back({ref->RefObjectNumber, ref->RefGeneration, object});
    }
    ref->RefObjectNumber = it->second;
    ref->RefGeneration = 0;
    return true;
  }

  // Translates every reference inside a copied value.
  void Translate(TPDFObject* value) {
    std::vector<TPDFObject*> work{value};
    while (!work.empty()) {
      TPDFObject* v = work.back();
      work.pop_back();
      if (auto* s = PDFCast<TPDFStream>(v)) v = s->Dictionary();
      if (auto* a = PDFCast<TPDFArray>(v)) {
        for (int32_t i = 0; i < a->Count(); ++i) {
          TPDFObject* item = a->GetItem(i);
          if (auto* ref = PDFCast<TPDFIndRef>(item)) {
            if (!TranslateReference(ref)) a->Replace(i, FTarget.Structure().NewNull());
          } else if (item) {
            work.push_back(item);
          }
        }
      } else if (auto* d = PDFCast<TPDFDictionary>(v)) {
        std::vector<std::string> nulled;
        for (int32_t i = 0; i < d->Count(); ++i) {
          const auto [key, item] = d->GetPair(i);
          if (!key || !item) continue;
          if (auto* ref = PDFCast<TPDFIndRef>(item)) {
            if (!TranslateReference(ref)) nulled.push_back(key->Value);
          } else {
            work.push_back(item);
          }
        }
        for (const std::string& key : nulled) d->SetValue(key, FTarget.Structure().NewNull());
      }
    }
  }

  void Drain() {
    while (!FPending.empty()) {
      const TPending p = FPending.back();
      FPending.pop_back();
      // An encrypted source hands out its objects decrypted.
      FSource.GetObjectDecrypted(p.Number, p.Generation);
      TPDFObject* source = nullptr;
      try {
        source = FSource.ResolveObject(p.Number, p.Generation);
      } catch (const std::exception&) {
        source = nullptr;  // an object that cannot be read is copied as null
      }
      if (!source) continue;
      TPDFObject* copy = CopyPDFObject(FTarget.Structure(), source);
      if (!copy) continue;
      if (auto* ref = PDFCast<TPDFIndRef>(copy)) {
        if (!TranslateReference(ref)) continue;
      } else {
        Translate(copy);
      }
      TPDFObject* placeholder = p.Target->Value;
      p.Target->Value = copy;
      copy->SetIndirect(p.Target->ObjectNumber, p.Target->Generation);
      FTarget.Structure().RemoveObject(placeholder);
    }
  }

  TPDFDocument& FTarget;
  TPDFDocument& FSource;
  std::unordered_map<uint64_t, int32_t> FMap;
  std::unordered_set<uint64_t> FDropped;
  std::vector<TPending> FPending;
};

// Whether the document's objects can be read (and written) through its keys: it is not encrypted, or its
// password was accepted. A source that is encrypted can be copied only then (its objects are decrypted as
// they are copied).
bool SourceReadable(TPDFDocument& source) {
  return source.EncryptionState() != 1 || source.PasswordAccepted();
}

TPDFArray* ArrayEntry(TPDFStructure& s, TPDFDictionary* d, std::string_view key) {
  if (auto* a = PDFCast<TPDFArray>(d->GetValue(key, true))) return a;
  TPDFArray* a = s.NewArray();
  d->SetValue(key, a);
  return a;
}

TPDFDictionary* DictionaryEntry(TPDFStructure& s, TPDFDictionary* d, std::string_view key) {
  if (auto* e = PDFCast<TPDFDictionary>(d->GetValue(key, true))) return e;
  TPDFDictionary* e = s.NewDictionary();
  d->SetValue(key, e);
  return e;
}

bool IsTrue(const TPDFObject* value) {
  auto* b = PDFCast<TPDFBoolean>(value);
  return b && b->Value;
}

// Whether a field, or one of the fields and widgets below it, is among the widgets.
bool HasWidgetAmong(TPDFObject* field, const std::unordered_set<const TPDFObject*>& widgets) {
  std::unordered_set<const TPDFObject*> seen;
  std::vector<TPDFObject*> work{PDFResolved(field)};
  while (!work.empty()) {
    auto* d = PDFCast<TPDFDictionary>(work.back());
    work.pop_back();
    if (!d || !seen.insert(d).second) continue;
    if (widgets.count(d)) return true;
    if (auto* kids = PDFCast<TPDFArray>(d->GetValue("Kids", true)))
      for (int32_t i = 0; i < kids->Count(); ++i) work.push_back(PDFResolved(kids->GetItem(i)));
  }
  return false;
}

// Joins the source's form into the target's: the fields and the calculation order are appended (the
// target's own stay), entries the target lacks are taken over, and NeedAppearances is set when either
// form asks for it.
// widgets: when given, only the fields with a widget among them are taken (the pages of the others are
// not copied).
void MergeForm(TPDFDocument& target, TPDFDocument& source, TObjectCopier& copier,
               const std::unordered_set<const TPDFObject*>* widgets = nullptr) {
  TPDFDictionary* sourceCatalog = source.GetCatalog();
  auto* sourceForm = PDFCast<TPDFDictionary>(sourceCatalog->GetValue("AcroForm", true));
  if (!sourceForm) return;
  TPDFStructure& s = target.Structure();
  target.CreateAcroForm();
  auto* form = PDFCast<TPDFDictionary>(target.GetCatalog()->GetValue("AcroForm", true));
  if (!form) return;
  for (int32_t i = 0; i < sourceForm->Count(); ++i) {
    const auto [key, value] = sourceForm->GetPair(i);
    if (!key || !value || key->Value == "Parent") continue;
    if (key->Value == "Fields" || key->Value == "CO") {
      auto* items = PDFCast<TPDFArray>(PDFResolved(value));
      if (!items) continue;
      TPDFArray* into = ArrayEntry(s, form, key->Value);
      for (int32_t k = 0; k < items->Count(); ++k) {
        if (widgets && !HasWidgetAmong(items->GetItem(k), *widgets)) continue;
        if (TPDFObject* copy = copier.Copy(items->GetItem(k)); copy && !PDFCast<TPDFNull>(copy)) into->Add(copy);
      }
    } else if (key->Value == "NeedAppearances") {
      if (IsTrue(PDFResolved(value))) form->SetValue("NeedAppearances", s.NewBoolean(true));
    } else if (key->Value == "DR") {
      auto* sourceResources = PDFCast<TPDFDictionary>(PDFResolved(value));
      if (!sourceResources) continue;
      TPDFDictionary* resources = DictionaryEntry(s, form, "DR");
      for (int32_t k = 0; k < sourceResources->Count(); ++k) {
        const auto [category, entries] = sourceResources->GetPair(k);
        if (!category || !entries) continue;
        auto* sourceEntries = PDFCast<TPDFDictionary>(PDFResolved(entries));
        if (!sourceEntries) {
          if (resources->IndexOf(category->Value) < 0) resources->SetValue(category->Value, copier.Copy(entries));
          continue;
        }
        // Resources of the same name in both: the target's fields keep theirs.
        TPDFDictionary* into = DictionaryEntry(s, resources, category->Value);
        for (int32_t m = 0; m < sourceEntries->Count(); ++m) {
          const auto [name, resource] = sourceEntries->GetPair(m);
          if (name && resource && into->IndexOf(name->Value) < 0) into->SetValue(name->Value, copier.Copy(resource));
        }
      }
    } else if (form->IndexOf(key->Value) < 0) {
      form->SetValue(key->Value, copier.Copy(value));
    }
  }
}

// Adds the source's optional content groups (already copied) to the target's, hidden ones hidden.
void MergeOptionalContent(TPDFDocument& target, TPDFDocument& source, TObjectCopier& copier) {
  auto* properties = PDFCast<TPDFDictionary>(source.GetCatalog()->GetValue("OCProperties", true));
  auto* groups = properties ? PDFCast<TPDFArray>(properties->GetValue("OCGs", true)) : nullptr;
  if (!groups || groups->Count() == 0) return;
  auto* config = PDFCast<TPDFDictionary>(properties->GetValue("D", true));
  auto* off = config ? PDFCast<TPDFArray>(config->GetValue("OFF", true)) : nullptr;
  TPDFStructure& s = target.Structure();
  TPDFDictionary* into = DictionaryEntry(s, target.GetCatalog(), "OCProperties");
  TPDFArray* intoGroups = ArrayEntry(s, into, "OCGs");
  TPDFDictionary* intoConfig = DictionaryEntry(s, into, "D");
  for (int32_t i = 0; i < groups->Count(); ++i) {
    auto* ref = PDFCast<TPDFIndRef>(groups->GetItem(i));
    if (!ref) continue;
    bool hidden = false;
    for (int32_t k = 0; off && k < off->Count() && !hidden; ++k) {
      auto* r = PDFCast<TPDFIndRef>(off->GetItem(k));
      hidden = r && r->RefObjectNumber == ref->RefObjectNumber && r->RefGeneration == ref->RefGeneration;
    }
    const int32_t number = copier.CopyReference(ref->RefObjectNumber, ref->RefGeneration);
    if (number <= 0) continue;
    intoGroups->Add(s.NewIndRef(number, 0));
    if (auto* order = PDFCast<TPDFArray>(intoConfig->GetValue("Order", true))) order->Add(s.NewIndRef(number, 0));
    if (hidden) ArrayEntry(s, intoConfig, "OFF")->Add(s.NewIndRef(number, 0));
  }
}

}  // namespace

void TPDFDocument::TCapturedPageDeleter::operator()(TPDFCapturedPage* page) const {
  delete page;
}

// ---- Page ranges ------------------------------------------------------------------------------------

std::vector<int32_t> TPDFDocument::ParsePageRanges(std::string_view text) {
  std::vector<int32_t> pages;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  enum class TKind { Number, Dash, Comma };
  struct TToken {
    TKind Kind;
    int64_t Value;
  };
  std::vector<TToken> tokens;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      int64_t value = 0;
      // Characters outside the digits, "," and "-" are dropped, so digits on both sides of them join.
      for (; i < text.size(); ++i) {
        const char d = text[i];
        if (d >= '0' && d <= '9')
          value = std::min(kMax, value * 10 + (d - '0'));
        else if (d == ',' || d == '-')
          break;
      }
      tokens.push_back({TKind::Number, value});
      continue;
    }
    if (c == '-') tokens.push_back({TKind::Dash, 0});
    if (c == ',') tokens.push_back({TKind::Comma, 0});
    ++i;
  }
  for (size_t t = 0; t < tokens.size() && pages.size() < kMaxPageRangeEntries; ++t) {
    if (tokens[t].Kind == TKind::Number) {
      if (tokens[t].Value > 0) pages.push_back(static_cast<int32_t>(tokens[t].Value));
    } else if (tokens[t].Kind == TKind::Dash && t + 1 < tokens.size()) {
      const TToken& bound = tokens[++t];
      if (bound.Kind != TKind::Number || bound.Value <= 0) continue;
      for (int64_t n = (pages.empty() ? int64_t{0} : int64_t{pages.back()}) + 1;
           n <= bound.Value && pages.size() < kMaxPageRangeEntries; ++n)
        pages.push_back(static_cast<int32_t>(n));
    }
  }
  return pages;
}

void TPDFDocument::MaterializeAllPages() {
  if (!FPageTree) return;
  // The pages the tree holds, not the count it claims: a Count of billions costs only its pages.
  for (const int32_t number : FPageTree->ExistingPageNumbers()) {
    FPageTree->SelectPage(number);
    FPageTree->MaterializeInheritedAttributes();
  }
}

void TPDFDocument::CopyPageRanges(TPDFDocument& source, const std::string& ranges) {
  if (!SourceReadable(source)) throw Exception("The source document cannot be decrypted");
  // Copies made into an encrypted document whose password is missing would be written in the clear
  // inside the enciphered file.
  if (!SourceReadable(*this)) throw Exception("The document cannot encipher what is copied into it");
  TPDFPageTree* sourceTree = source.PageTree();
  if (!FPageTree || !sourceTree) return;
  const std::vector<int32_t> list = ParsePageRanges(ranges);
  if (list.empty()) return;
  const int32_t before = FPageTree->PageCount();
  // No page can follow a tree that claims the largest count already.
  if (int64_t{before} + static_cast<int64_t>(list.size()) > INT32_MAX) return;
  // The blank page a new document starts with gives way to the copies; a page with content never does.
  const bool placeholder = before == 1 && TPDFPageTree::IsBlankPage(FPageTree->GetPage(1));
  FPageTree->InsertPages(before + 1, static_cast<int32_t>(list.size()), 612, 792);
  if (FPageTree->PageCount() != before + static_cast<int32_t>(list.size())) return;
  if (placeholder) FPageTree->DeletePages(1, 1);
  const int32_t firstNew = placeholder ? 1 : before + 1;

  const int32_t sourceCount = sourceTree->PageCount();
  std::vector<TPDFDictionary*> targets;
  for (size_t j = 0; j < list.size(); ++j) targets.push_back(FPageTree->GetPage(firstNew + static_cast<int32_t>(j)));

  // Each source page that is copied maps to its first copy; the others are dropped.
  TObjectCopier copier(*this, source);
  std::unordered_set<int32_t> listed(list.begin(), list.end());
  std::unordered_set<int32_t> mapped;
  for (size_t j = 0; j < list.size(); ++j) {
    const int32_t p = list[j];
    if (p < 1 || p > sourceCount || !targets[j] || !mapped.insert(p).second) continue;
    TPDFDictionary* page = sourceTree->GetPage(p);
    if (page && page->IsIndirect) copier.Map(page->ObjectNumber, page->Generation, targets[j]->ObjectNumber);
  }
  for (int32_t p = 1; p <= sourceCount; ++p) {
    if (listed.count(p)) continue;
    TPDFDictionary* page = sourceTree->GetPage(p);
    if (page && page->IsIndirect) copier.Drop(page->ObjectNumber, page->Generation);
  }

  std::unordered_set<const TPDFObject*> widgets;
  for (size_t j = 0; j < list.size(); ++j) {
    const int32_t p = list[j];
    TPDFDictionary* target = targets[j];
    if (p < 1 || p > sourceCount || !target) continue;
    TPDFDictionary* page = sourceTree->GetPage(p);
    if (!page) continue;
    if (page->IsIndirect) source.GetObjectDecrypted(page->ObjectNumber, page->Generation);
    auto inherited = [&](std::string_view key) -> TPDFObject* {
      std::unordered_set<const TPDFDictionary*> seen;
      for (TPDFDictionary* d = page; d && seen.insert(d).second;
           d = PDFCast<TPDFDictionary>(d->GetValue("Parent", true))) {
        if (d->IndexOf(key) < 0) continue;
        if (d->IsIndirect) source.GetObjectDecrypted(d->ObjectNumber, d->Generation);
        return d->GetValue(key, false);
      }
      return nullptr;
    };
    if (TPDFObject* box = inherited("MediaBox"))
      target->SetValue("MediaBox", copier.Copy(box));
    else
      target->SetValue("MediaBox", FStructure->NewArrayOfDoubles({0, 0, 612, 792}));
    if (TPDFObject* box = inherited("CropBox"))
      target->SetValue("CropBox", copier.Copy(box));
    else
      target->DeleteKey("CropBox");
    if (TPDFObject* rotate = inherited("Rotate"))
      target->SetValue("Rotate", copier.Copy(rotate));
    else
      target->SetValue("Rotate", FStructure->NewNumeric(0));
    if (TPDFObject* resources = inherited("Resources")) target->SetValue("Resources", copier.Copy(resources));
    if (auto* annots = PDFCast<TPDFArray>(page->GetValue("Annots", true)))
      for (int32_t i = 0; i < annots->Count(); ++i) widgets.insert(PDFResolved(annots->GetItem(i)));
    for (int32_t i = 0; i < page->Count(); ++i) {
      const auto [key, value] = page->GetPair(i);
      if (!key || !value || key->Value == "Parent") continue;
      target->SetValue(key->Value, copier.Copy(value));
    }
  }
  MergeForm(*this, source, copier, &widgets);
  FPageTree->ClearKnownPages();
  FPageTree->SelectPage(firstNew);
}

// ---- Merging --------------------------------------------------------------------------------------------

bool TPDFDocument::MergeDocument(TPDFDocument& source, bool attachDirectly) {
  if (&source == this || !FPageTree || !source.PageTree()) return false;
  auto* rootRef = PDFCast<TPDFIndRef>(GetCatalog()->GetValue("Pages", false));
  auto* sourceRootRef = PDFCast<TPDFIndRef>(source.GetCatalog()->GetValue("Pages", false));
  TPDFDictionary* root = FPageTree->Root();
  if (!rootRef || !sourceRootRef || !root || !PDFCast<TPDFDictionary>(sourceRootRef->Resolve())) return false;
  if (root != rootRef->Resolve() || !root->IsIndirect || (attachDirectly && !FPageTree->GetRootKids())) return false;
  // (Nor into an encrypted document whose password is missing: its new objects would be written in the
  // clear inside the enciphered file.)
  if (!SourceReadable(source) || !SourceReadable(*this)) return false;

  // The pages keep what they inherit once they hang below this document's tree.
  source.MaterializeAllPages();
  const int32_t added = source.PageCount();
  const int32_t before = FPageTree->PageCount();
  TObjectCopier copier(*this, source);
  const int32_t copiedRoot = copier.CopyReference(sourceRootRef->RefObjectNumber, sourceRootRef->RefGeneration);
  auto* copiedRootNode = PDFCast<TPDFDictionary>(ResolveObject(copiedRoot, 0));
  if (!copiedRootNode) return false;
  copiedRootNode->SetValue("Parent", FStructure->NewIndRef(root->ObjectNumber, root->Generation));
  MergeForm(*this, source, copier);
  MergeOptionalContent(*this, source, copier);

  TPDFIndRef* attached = FStructure->NewIndRef(copiedRoot, 0);
  if (attachDirectly) {
    FPageTree->GetRootKids()->Add(attached);
  } else if (!FPageTree->InsertIntermediateNode(attached)) {
    return false;
  }
  FPageTree->SetPageCount(int64_t{before} + added);
  FPageTree->ClearKnownPages();
  return true;
}

// ---- Captured pages ----------------------------------------------------------------------------------

int32_t TPDFDocument::CapturePage(int32_t boxChoice) {
  if (!FPageTree) return 0;
  TPDFDictionary* page = FPageTree->GetPage(FPageTree->SelectedPageNumber());
  if (!page || page != FPageTree->SelectedPage()) return 0;
  FPageTree->CombineLayers();
  FPageTree->MaterializeInheritedAttributes();
  TPDFArray* box = nullptr;
  if (boxChoice == 1) box = PDFCast<TPDFArray>(page->GetValue("CropBox", true));
  if (!box) box = PDFCast<TPDFArray>(page->GetValue("MediaBox", true));
  if (!box || box->Count() != 4) return 0;
  double v[4];
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFNumberItem(box, i);
    if (!n) return 0;
    v[i] = n->Value;
  }
  const std::string name = NewResourceName("cKVLXO");
  const std::string content = FPageTree->GetPageContent();
  FPageTree->SetPageContent(std::string());

  TPDFStream* form = FStructure->NewStream(FlateEncodeString(content));
  TPDFDictionary* d = form->Dictionary();
  d->SetValue("Type", FStructure->SharedName("XObject"));
  d->SetValue("Subtype", FStructure->SharedName("Form"));
  d->SetValue("FormType", FStructure->NewNumeric(1));
  d->SetValue("BBox", CopyPDFObject(*FStructure, box));
  TPDFObject* resources = page->GetValue("Resources", false);
  d->SetValue("Resources",
              resources ? resources : FStructure->ParseObject("<< /ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ] >>"));
  d->SetValue("Filter", FStructure->ParseObject("[ /FlateDecode ]"));
  if (TPDFObject* group = page->GetValue("Group", false)) d->SetValue("Group", CopyPDFObject(*FStructure, group));
  TPDFIndObj* object = AddObject(form);

  std::unique_ptr<TPDFCapturedPage, TCapturedPageDeleter> captured(new TPDFCapturedPage);
  captured->Reference = FStructure->NewIndRef(object->ObjectNumber, object->Generation);
  captured->ResourceName = name;
  captured->Width = std::fabs(v[2] - v[0]);
  captured->Height = std::fabs(v[3] - v[1]);
  captured->Left = std::min(v[0], v[2]);
  captured->Bottom = std::min(v[1], v[3]);
  const int32_t handle = FNextCapturedPageHandle++;
  FCapturedPages.push_back({handle, std::move(captured)});
  return handle;
}

TPDFCapturedPage* TPDFDocument::FindCapturedPage(int32_t handle) const {
  for (const TCapturedPageEntry& e : FCapturedPages)
    if (e.Handle == handle) return e.Page.get();
  return nullptr;
}

bool TPDFDocument::DeleteCapturedPage(int32_t handle) {
  auto it = std::find_if(FCapturedPages.begin(), FCapturedPages.end(),
                         [&](const TCapturedPageEntry& e) { return e.Handle == handle; });
  if (it == FCapturedPages.end()) return false;
  FCapturedPages.erase(it);
  return true;
}

}  // namespace kavrel
