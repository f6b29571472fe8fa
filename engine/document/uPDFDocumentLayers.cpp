// Optional content groups: the catalog's OCProperties with its list of groups and its default
// configuration, the groups' names and visibility, their handles, and the entry of a group in the
// selected page's Properties resources.
#include <atomic>
#include <limits>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFDigest.h"

namespace kavrel {

namespace {

uint64_t ObjectKey(int32_t number, int32_t generation) {
  return static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32 | static_cast<uint32_t>(generation);
}

// Group handles count up over the whole process, so that a handle of one document never names a group of
// another.
int32_t NextGroupHandle() {
  static std::atomic<int32_t> last{0};
  int32_t current = last.load();
  int32_t next = 0;
  do {
    next = current == std::numeric_limits<int32_t>::max() ? 1 : current + 1;
  } while (!last.compare_exchange_weak(current, next));
  return next;
}

TPDFDictionary* Catalog(TPDFDocument& document) {
  TPDFDictionary* trailer = document.Trailer();
  return trailer ? PDFCast<TPDFDictionary>(trailer->GetValue("Root", true)) : nullptr;
}

TPDFDictionary* OCProperties(TPDFDocument& document) {
  TPDFDictionary* catalog = Catalog(document);
  return catalog ? PDFCast<TPDFDictionary>(catalog->GetValue("OCProperties", true)) : nullptr;
}

// The default configuration; nullptr when the catalog, OCProperties or D is no dictionary.
TPDFDictionary* DefaultConfiguration(TPDFDocument& document) {
  TPDFDictionary* properties = OCProperties(document);
  return properties ? PDFCast<TPDFDictionary>(properties->GetValue("D", true)) : nullptr;
}

TPDFArray* ArrayEntry(const TPDFDictionary* d, std::string_view key) {
  return d ? PDFCast<TPDFArray>(d->GetValue(key, true)) : nullptr;
}

// The array under the key, resolved; a new direct array in its place when it is none.
TPDFArray* EnsureArray(TPDFStructure& s, TPDFDictionary* d, std::string_view key) {
  if (TPDFArray* a = ArrayEntry(d, key)) return a;
  TPDFArray* a = s.NewArray();
  d->SetValue(key, a);
  return a;
}

// Whether a configuration shows the group of that reference text. BaseState OFF hides every group not
// listed in ON; any other base state (ON, Unchanged, missing) shows every group not listed in OFF.
bool ShowsGroup(const TPDFDictionary* configuration, const std::string& reference) {
  const TPDFArray* off = ArrayEntry(configuration, "OFF");
  if (off && off->ContainsText(reference)) return false;
  if (configuration->GetName("BaseState", true, "ON") != "OFF") return true;
  const TPDFArray* on = ArrayEntry(configuration, "ON");
  return on && on->ContainsText(reference);
}

struct TOptionalContent {
  TPDFDictionary* Properties = nullptr;
  TPDFDictionary* D = nullptr;
  TPDFArray* OCGs = nullptr;
  TPDFArray* Order = nullptr;
};

// OCProperties with D, OCGs and D's Order, each made when missing; false without a catalog.
bool EnsureOptionalContent(TPDFDocument& document, TOptionalContent& oc) {
  TPDFDictionary* catalog = Catalog(document);
  if (!catalog) return false;
  TPDFStructure& s = document.Structure();
  oc.Properties = PDFCast<TPDFDictionary>(catalog->GetValue("OCProperties", true));
  if (!oc.Properties) {
    oc.Properties = s.NewDictionary();
    catalog->SetValue("OCProperties", document.AddObjectReference(oc.Properties));
  }
  oc.D = PDFCast<TPDFDictionary>(oc.Properties->GetValue("D", true));
  if (!oc.D) {
    oc.D = s.NewDictionary();
    oc.Properties->SetValue("D", oc.D);
  }
  oc.OCGs = EnsureArray(s, oc.Properties, "OCGs");
  oc.Order = EnsureArray(s, oc.D, "Order");
  return true;
}

// Enters a group in OCGs and Order, each array with a reference of its own, and answers a third one.
TPDFIndRef* EnterGroup(TPDFStructure& s, const TOptionalContent& oc, int32_t number, int32_t generation) {
  oc.OCGs->Add(s.NewIndRef(number, generation));
  oc.Order->Add(s.NewIndRef(number, generation));
  return s.NewIndRef(number, generation);
}

}  // namespace

std::unordered_set<uint64_t> TPDFDocument::HiddenOptionalContentGroups(const TPDFDictionary& properties) {
  std::unordered_set<uint64_t> hidden;
  auto* configuration = PDFCast<TPDFDictionary>(properties.GetValue("D", true));
  const TPDFArray* groups = ArrayEntry(&properties, "OCGs");
  if (!configuration || !groups) return hidden;
  auto keys = [](const TPDFArray* a) {
    std::unordered_set<uint64_t> set;
    for (int32_t i = 0; a && i < a->Count(); ++i)
      if (auto* r = PDFCast<TPDFIndRef>(a->GetItem(i))) set.insert(ObjectKey(r->RefObjectNumber, r->RefGeneration));
    return set;
  };
  const std::unordered_set<uint64_t> off = keys(ArrayEntry(configuration, "OFF"));
  const bool baseOff = configuration->GetName("BaseState", true, "ON") == "OFF";
  const std::unordered_set<uint64_t> on =
      baseOff ? keys(ArrayEntry(configuration, "ON")) : std::unordered_set<uint64_t>();
  for (int32_t i = 0; i < groups->Count(); ++i) {
    auto* r = PDFCast<TPDFIndRef>(groups->GetItem(i));
    if (!r) continue;
    const uint64_t key = ObjectKey(r->RefObjectNumber, r->RefGeneration);
    if (off.count(key) > 0 || (baseOff && on.count(key) == 0)) hidden.insert(key);
  }
  return hidden;
}

TPDFIndRef* TPDFDocument::NewOptionalContentGroup(const std::string& name) {
  TOptionalContent oc;
  if (!EnsureOptionalContent(*this, oc)) return nullptr;
  TPDFDictionary* group = FStructure->NewDictionary();
  group->SetValue("Type", FStructure->SharedName("OCG"));
  group->SetValue("Name", FStructure->NewString(AnsiToPDFText(name), skLiteral));
  TPDFIndObj* object = AddObject(group);
  return EnterGroup(*FStructure, oc, object->ObjectNumber, object->Generation);
}

TPDFIndRef* TPDFDocument::AddOptionalContentGroupReference(const TPDFIndRef* reference) {
  if (!reference) return nullptr;
  TOptionalContent oc;
  if (!EnsureOptionalContent(*this, oc)) return nullptr;
  return EnterGroup(*FStructure, oc, reference->RefObjectNumber, reference->RefGeneration);
}

int32_t TPDFDocument::OptionalContentGroupCount() {
  const TPDFArray* groups = ArrayEntry(OCProperties(*this), "OCGs");
  return groups ? groups->Count() : 0;
}

TPDFIndRef* TPDFDocument::GetOptionalContentGroupID(int32_t index) {
  TPDFArray* groups = ArrayEntry(OCProperties(*this), "OCGs");
  if (!groups || index < 1 || index > groups->Count()) return nullptr;
  return PDFCast<TPDFIndRef>(groups->GetItem(index - 1));
}

std::string TPDFDocument::GetOptionalContentGroupName(const TPDFIndRef* reference) {
  auto* group = reference ? PDFCast<TPDFDictionary>(reference->Resolve()) : nullptr;
  auto* name = group ? PDFCast<TPDFString>(group->GetValue("Name", true)) : nullptr;
  return name ? PDFTextToAnsi(name->Value) : std::string();
}

bool TPDFDocument::IsOptionalContentGroupVisible(const TPDFIndRef* reference, bool& visible) {
  TPDFDictionary* configuration = DefaultConfiguration(*this);
  if (!reference || !configuration) return false;
  visible = ShowsGroup(configuration, reference->WriteToString());
  return true;
}

bool TPDFDocument::SetOptionalContentGroupVisible(const TPDFIndRef* reference, bool visible) {
  TPDFDictionary* configuration = DefaultConfiguration(*this);
  if (!reference || !configuration) return false;
  TPDFStructure& s = *FStructure;

  // The groups the configuration hides now, before it is brought to BaseState ON: under another base
  // state they must be listed in OFF to stay hidden.
  std::vector<TPDFIndRef*> hidden;
  const bool baseOn = PDFCast<TPDFName>(configuration->GetValue("BaseState", true)) &&
                      configuration->GetName("BaseState", true, "") == "ON";
  if (!baseOn) {
    if (TPDFArray* groups = ArrayEntry(OCProperties(*this), "OCGs")) {
      for (int32_t i = 0; i < groups->Count(); ++i) {
        auto* group = PDFCast<TPDFIndRef>(groups->GetItem(i));
        if (group && !ShowsGroup(configuration, group->WriteToString())) hidden.push_back(group);
      }
    }
    configuration->SetValue("BaseState", s.SharedName("ON"));
  }
  // ON says nothing under BaseState ON; the array is left to any other holder.
  configuration->RemoveKey("ON");
  TPDFArray* off = EnsureArray(s, configuration, "OFF");
  for (TPDFIndRef* group : hidden)
    if (!off->ContainsText(group->WriteToString())) off->Add(s.NewIndRef(group->RefObjectNumber, group->RefGeneration));

  const std::string text = reference->WriteToString();
  if (visible) {
    // Every listing goes, so that a group listed twice is shown as well.
    for (int32_t i = off->IndexOfText(reference); i >= 0; i = off->IndexOfText(reference)) off->Delete(i);
  } else if (!off->ContainsText(text)) {
    off->Add(s.NewIndRef(reference->RefObjectNumber, reference->RefGeneration));
  }
  return true;
}

bool TPDFDocument::DeleteOptionalContentGroup(const TPDFIndRef* reference) {
  TPDFDictionary* properties = OCProperties(*this);
  if (!reference || !properties) return false;
  TPDFArray* groups = ArrayEntry(properties, "OCGs");
  if (groups) groups->Remove(const_cast<TPDFIndRef*>(reference), true);
  if (TPDFArray* off = ArrayEntry(PDFCast<TPDFDictionary>(properties->GetValue("D", true)), "OFF"))
    off->Remove(const_cast<TPDFIndRef*>(reference), true);
  return groups != nullptr;
}

int32_t TPDFDocument::OptionalContentGroupHandle(const TPDFIndRef* reference) {
  if (!reference) return 0;
  const uint64_t key = ObjectKey(reference->RefObjectNumber, reference->RefGeneration);
  auto found = FGroupHandlesByObject.find(key);
  if (found != FGroupHandlesByObject.end()) return found->second;
  const int32_t handle = NextGroupHandle();
  FGroupHandles[handle] = FStructure->NewIndRef(reference->RefObjectNumber, reference->RefGeneration);
  FGroupHandlesByObject[key] = handle;
  return handle;
}

TPDFIndRef* TPDFDocument::FindOptionalContentGroupHandle(int32_t handle) const {
  auto found = FGroupHandles.find(handle);
  return found == FGroupHandles.end() ? nullptr : found->second;
}

void TPDFDocument::ClearGraphicsStates() {
  FTransparencies.clear();
  FBlendModes.clear();
  FSeparationColors.clear();
  FStyles.clear();
  FGroupHandles.clear();
  FGroupHandlesByObject.clear();
}

// ---- The group on the selected page ----------------------------------------------------------------------

std::string TPDFPageTree::SetLayerOptional(const TPDFIndRef* group) {
  if (!group || !FSelectedPage || !GetPageResources()) return std::string();
  std::string source;
  auto* dictionary = PDFCast<TPDFDictionary>(group->Resolve());
  if (auto* name = dictionary ? PDFCast<TPDFString>(dictionary->GetValue("Name", true)) : nullptr) source = name->Value;
  source += group->WriteToString();
  const std::string resourceName = "cKVLOCG" + MD5DigestToHex(MD5String(source)).substr(0, 8);
  AddResource("Properties", resourceName, group);
  return resourceName;
}

}  // namespace kavrel
