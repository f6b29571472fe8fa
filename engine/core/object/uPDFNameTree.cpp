#include "engine/core/object/uPDFNameTree.h"

#include <unordered_set>

namespace kavrel {

namespace {

// The value of pair i (items 2i and 2i + 1) of a "Names" array whose key equals the key; the last equal
// pair wins.
TPDFObject* LookupInNames(const TPDFArray* names, std::string_view key) {
  TPDFObject* result = nullptr;
  for (int32_t i = 0, n = names->Count() / 2; i < n; ++i) {
    auto* k = PDFCast<TPDFString>(names->GetItem(2 * i));
    if (k && k->Value == key) result = names->GetItem(2 * i + 1);
  }
  return result;
}

// The first kid (an indirect reference to a dictionary) whose "Limits" enclose the key, nullptr when none.
TPDFDictionary* ChooseKid(const TPDFArray* kids, std::string_view key) {
  for (int32_t i = 0, n = kids->Count(); i < n; ++i) {
    auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i));
    if (!ref) continue;
    auto* kid = PDFCast<TPDFDictionary>(ref->Resolve());
    if (!kid) continue;
    auto* limits = PDFCast<TPDFArray>(kid->GetValue("Limits", true));
    if (!limits || limits->Count() != 2) continue;
    auto* low = PDFCast<TPDFString>(limits->GetItem(0));
    auto* high = PDFCast<TPDFString>(limits->GetItem(1));
    if (!low || !high) continue;
    if (std::string_view(low->Value) <= key && key <= std::string_view(high->Value)) return kid;
  }
  return nullptr;
}

}  // namespace

TPDFObject* NameTreeLookup(TPDFDictionary* node, std::string_view key) {
  // Only one kid is followed at each level, so the walk is a chain: a set of the nodes seen ends cycles,
  // the depth bound ends chains a resolver makes up as it goes.
  std::unordered_set<const TPDFDictionary*> visited;
  for (int depth = 0; node && depth < kMaxNameTreeDepth; ++depth) {
    if (!visited.insert(node).second) return nullptr;
    TPDFObject* kidsEntry = node->GetValue("Kids", false);
    TPDFObject* namesEntry = node->GetValue("Names", false);
    if ((kidsEntry != nullptr) == (namesEntry != nullptr)) return nullptr;
    if (namesEntry) {
      auto* names = PDFCast<TPDFArray>(node->GetValue("Names", true));
      return names ? LookupInNames(names, key) : nullptr;
    }
    auto* kids = PDFCast<TPDFArray>(node->GetValue("Kids", true));
    if (!kids) return nullptr;
    node = ChooseKid(kids, key);
  }
  return nullptr;
}

void NumberTreeSet(TPDFDictionary* node, int32_t key, TPDFObject* value) {
  if (!node || !value) return;
  TPDFStructure* structure = node->Owner;
  auto* nums = PDFCast<TPDFArray>(node->GetValue("Nums", true));
  if (!nums) {
    node->SetValue("Nums", structure->NewArrayOfObjects({structure->NewNumeric(key), value}));
    return;
  }
  // Keys stand at the even positions; a value that happens to be a number is not a key.
  int32_t lower = -2;
  int32_t equal = -1;
  for (int32_t i = 0, n = nums->Count() / 2; i < n; ++i) {
    auto* k = PDFCast<TPDFNumeric>(nums->GetItem(2 * i));
    if (!k) continue;
    const int32_t v = k->GetAsInteger();
    if (v < key) {
      lower = 2 * i;
      equal = -1;
    } else if (v == key) {
      equal = 2 * i;
    }
  }
  if (equal >= 0) {
    nums->Replace(equal + 1, value);
    return;
  }
  nums->Insert(lower + 2, value);
  nums->Insert(lower + 2, structure->NewNumeric(key));
}

TPDFNumTreeList NumberTreeList(TPDFDictionary* node) {
  TPDFNumTreeList result;
  if (!node) return result;
  auto* nums = PDFCast<TPDFArray>(node->GetValue("Nums", true));
  if (!nums) return result;
  const int32_t pairs = nums->Count() / 2;
  result.reserve(static_cast<size_t>(pairs));
  for (int32_t i = 0; i < pairs; ++i) {
    if (auto* k = PDFCast<TPDFNumeric>(nums->GetItem(2 * i)))
      result.push_back({k->GetAsInteger(), nums->GetItem(2 * i + 1)});
  }
  return result;
}

}  // namespace kavrel
