#include "engine/object/uPDFNameTree.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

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

namespace {

// The "Nums" arrays of the tree below the node in tree order, each with its node and the intermediate
// nodes above it (the node itself excluded); each node is visited once, so a cyclic tree ends.
struct TNumLeaf {
  TPDFArray* Nums;
  TPDFDictionary* Node;
  std::vector<TPDFDictionary*> Above;
};

std::vector<TNumLeaf> NumberTreeLeaves(TPDFDictionary* root) {
  std::vector<TNumLeaf> leaves;
  struct TItem {
    TPDFDictionary* Node;
    std::vector<TPDFDictionary*> Above;
  };
  std::vector<TItem> work{{root, {}}};
  std::unordered_set<const TPDFObject*> visited;
  constexpr size_t kMaxNodes = 1000000;
  while (!work.empty() && visited.size() < kMaxNodes) {
    TItem item = std::move(work.back());
    work.pop_back();
    if (!visited.insert(item.Node).second) continue;
    if (auto* nums = PDFCast<TPDFArray>(item.Node->GetValue("Nums", true))) {
      if (visited.insert(nums).second) leaves.push_back({nums, item.Node, std::move(item.Above)});
      continue;
    }
    auto* kids = PDFCast<TPDFArray>(item.Node->GetValue("Kids", true));
    if (!kids || item.Above.size() >= static_cast<size_t>(kMaxNameTreeDepth)) continue;
    std::vector<TPDFDictionary*> above = item.Above;
    if (item.Node != root) above.push_back(item.Node);
    for (int32_t i = kids->Count() - 1; i >= 0; --i) {
      auto* kid = PDFCast<TPDFDictionary>(PDFResolved(kids->GetItem(i)));
      if (kid && !visited.count(kid)) work.push_back({kid, above});
    }
  }
  return leaves;
}

bool ReadNumLimits(const TPDFDictionary* node, int32_t& low, int32_t& high) {
  auto* limits = PDFCast<TPDFArray>(node->GetValue("Limits", true));
  if (!limits || limits->Count() != 2) return false;
  auto* a = PDFCast<TPDFNumeric>(limits->GetItem(0));
  auto* b = PDFCast<TPDFNumeric>(limits->GetItem(1));
  if (!a || !b) return false;
  low = a->GetAsInteger();
  high = b->GetAsInteger();
  return true;
}

bool NumsRange(const TPDFArray* nums, int32_t& low, int32_t& high) {
  bool any = false;
  for (int32_t i = 0, n = nums->Count() / 2; i < n; ++i) {
    auto* k = PDFCast<TPDFNumeric>(nums->GetItem(2 * i));
    if (!k) continue;
    const int32_t v = k->GetAsInteger();
    if (!any || v < low) low = v;
    if (!any || v > high) high = v;
    any = true;
  }
  return any;
}

void SetNumLimits(TPDFDictionary* node, int32_t low, int32_t high) {
  TPDFStructure* s = node->Owner;
  node->SetValue("Limits", s->NewArrayOfObjects({s->NewNumeric(low), s->NewNumeric(high)}));
}

// Sets the pair in one "Nums" array; see NumberTreeSet.
void SetInNums(TPDFArray* nums, int32_t key, TPDFObject* value) {
  TPDFStructure* structure = nums->Owner;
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

}  // namespace

void NumberTreeSet(TPDFDictionary* node, int32_t key, TPDFObject* value) {
  if (!node || !value) return;
  TPDFStructure* structure = node->Owner;
  if (!PDFCast<TPDFArray>(node->GetValue("Nums", true)) && PDFCast<TPDFArray>(node->GetValue("Kids", true))) {
    // A tree of intermediate nodes: the pair goes into the leaf that covers the key (its Limits, else its
    // keys), else the last leaf whose keys start below it, else the first; the limits follow.
    std::vector<TNumLeaf> leaves = NumberTreeLeaves(node);
    if (!leaves.empty()) {
      size_t chosen = 0;
      for (size_t i = 0; i < leaves.size(); ++i) {
        int32_t low = 0, high = 0;
        if (!ReadNumLimits(leaves[i].Node, low, high) && !NumsRange(leaves[i].Nums, low, high)) continue;
        if (low <= key && key <= high) {
          chosen = i;
          break;
        }
        if (low < key) chosen = i;
      }
      TNumLeaf& leaf = leaves[chosen];
      SetInNums(leaf.Nums, key, value);
      int32_t low = 0, high = 0;
      if (leaf.Node != node && NumsRange(leaf.Nums, low, high)) SetNumLimits(leaf.Node, low, high);
      for (TPDFDictionary* above : leaf.Above) {
        if (!ReadNumLimits(above, low, high)) {
          low = high = key;
        } else {
          low = std::min(low, key);
          high = std::max(high, key);
        }
        SetNumLimits(above, low, high);
      }
      return;
    }
  }
  auto* nums = PDFCast<TPDFArray>(node->GetValue("Nums", true));
  if (!nums) {
    node->SetValue("Nums", structure->NewArrayOfObjects({structure->NewNumeric(key), value}));
    return;
  }
  SetInNums(nums, key, value);
}

TPDFNumTreeList NumberTreeList(TPDFDictionary* node) {
  TPDFNumTreeList result;
  if (!node) return result;
  for (const TNumLeaf& leaf : NumberTreeLeaves(node)) {
    const int32_t pairs = leaf.Nums->Count() / 2;
    result.reserve(result.size() + static_cast<size_t>(pairs));
    for (int32_t i = 0; i < pairs; ++i) {
      if (auto* k = PDFCast<TPDFNumeric>(leaf.Nums->GetItem(2 * i)))
        result.push_back({k->GetAsInteger(), leaf.Nums->GetItem(2 * i + 1)});
    }
  }
  return result;
}

}  // namespace kavrel
