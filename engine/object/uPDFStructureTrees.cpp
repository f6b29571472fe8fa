/*
 * Reads rectangle arrays through their own number objects, and answers lookups and insertions on
 * PDF name trees. Building a name tree walks it once and flattens it into Leaves, with FPaths
 * holding the nodes of each leaf at the same index, so the two vectors must stay in step. Queries
 * scan the leaves from front to back and do not rely on sorted keys. Add picks one leaf, inserts
 * the pair there and then uses FPaths to bring the "Limits" up to date. Nodes linked into the tree
 * after construction are not seen.
 */
#include "engine/object/uPDFStructureTrees.h"

#include <unordered_set>
#include <utility>

#include "platform/pfSysUtils.h"

namespace kavrel {

// ---------------------------------------------------------------------------------------------------
// TPDFRectangle

TPDFRectangle::TPDFRectangle(TPDFObject* object) {
  auto* array = PDFCast<TPDFArray>(object);
  if (!array || array->Count() != 4) return;
  TPDFNumeric* n[4];
  for (int32_t i = 0; i < 4; ++i) {
    n[i] = PDFNumberItem(array, i);
    if (!n[i]) return;
  }
  X1 = n[0];
  Y1 = n[1];
  X2 = n[2];
  Y2 = n[3];
  // Only the pointers change places, so the array keeps its order: for [100 0 20 50], X1 becomes
  // the item 20 and X2 the item 100.
  if (X2->Value < X1->Value) std::swap(X1, X2);
  if (Y2->Value < Y1->Value) std::swap(Y1, Y2);
  // Set last, so that every early return above leaves IsValid false.
  RectArray = array;
}

namespace {
constexpr const char* kInvalidRect = "Invalid rectangle";
}

double TPDFRectangle::Left() const {
  KAVREL_ASSERT(IsValid(), kInvalidRect);
  return X1->Value;
}

double TPDFRectangle::Bottom() const {
  KAVREL_ASSERT(IsValid(), kInvalidRect);
  return Y1->Value;
}

double TPDFRectangle::Right() const {
  KAVREL_ASSERT(IsValid(), kInvalidRect);
  return X2->Value;
}

double TPDFRectangle::Top() const {
  KAVREL_ASSERT(IsValid(), kInvalidRect);
  return Y2->Value;
}

double TPDFRectangle::Width() const {
  KAVREL_ASSERT(IsValid(), kInvalidRect);
  // Can turn negative when the numbers are changed after construction, because the corners are not
  // ordered again.
  return X2->Value - X1->Value;
}

double TPDFRectangle::Height() const {
  KAVREL_ASSERT(IsValid(), kInvalidRect);
  return Y2->Value - Y1->Value;
}

double TPDFRectangle::GetCoordinate(uint8_t kind) const {
  switch (kind) {
    case 0:
      return Left();
    case 1:
      return Top();
    case 2:
      return Width();
    case 3:
      return Height();
    case 4:
      return Right();
    case 5:
      return Bottom();
    default:
      // No getter runs on this path, so an unknown kind gives 0 even for an invalid rectangle.
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------------
// TPDFNameTree

namespace {

// The string key of pair i of a leaf (items 2i and 2i + 1), nullptr when the key is not a string.
const TPDFString* PairKey(const TPDFArray* leaf, int32_t i) {
  return PDFCast<TPDFString>(leaf->GetItem(2 * i));
}

// The division drops a trailing key without a value: 5 items give 2 pairs, so item 2i + 1 exists
// for every pair counted.
int32_t PairCount(const TPDFArray* leaf) {
  return leaf->Count() / 2;
}

}  // namespace

namespace {

// The deepest chain of intermediate nodes the walk follows.
constexpr size_t kMaxTreeDepth = 256;

// The two string limits of a node, false when it has none.
bool ReadLimits(const TPDFDictionary* node, std::string& low, std::string& high) {
  auto* limits = PDFCast<TPDFArray>(node->GetValue("Limits", true));
  if (!limits || limits->Count() != 2) return false;
  auto* a = PDFCast<TPDFString>(limits->GetItem(0));
  auto* b = PDFCast<TPDFString>(limits->GetItem(1));
  if (!a || !b) return false;
  low = a->Value;
  high = b->Value;
  return true;
}

// The first and last string keys of a leaf, false when it has none.
bool LeafRange(const TPDFArray* leaf, std::string& low, std::string& high) {
  bool any = false;
  for (int32_t i = 0, n = PairCount(leaf); i < n; ++i) {
    const TPDFString* k = PairKey(leaf, i);
    if (!k) continue;
    // Every key is compared instead of trusting the order, so an unsorted leaf still gives its
    // true range. The test of any makes the first string key count whatever the caller's strings
    // held.
    if (!any || k->Value < low) low = k->Value;
    if (!any || k->Value > high) high = k->Value;
    any = true;
  }
  return any;
}

void SetLimits(TPDFStructure* structure, TPDFDictionary* node, const std::string& low, const std::string& high) {
  node->SetValue("Limits", structure->NewArrayOfObjects(
                               {structure->NewString(low, skLiteral), structure->NewString(high, skLiteral)}));
}

}  // namespace

TPDFNameTree::TPDFNameTree(TPDFStructure* structure, TPDFDictionary* root) : Structure(structure), Root(root) {
  if (!Root) return;
  // Must come before the walk, which then finds the new array as a leaf and so gives Add a place
  // to insert.
  if (Root->Count() == 0 && Structure) Root->SetValue("Names", Structure->NewArray());
  // Depth first, kids in order; each node once.
  struct TItem {
    TPDFDictionary* Node;
    std::vector<TPDFDictionary*> Above;
  };
  std::vector<TItem> work{{Root, {}}};
  std::unordered_set<const TPDFObject*> visited;
  // visited holds the "Names" arrays as well as the nodes, so a leaf node with its own array uses
  // two places of the limit.
  while (!work.empty() && visited.size() < kMaxTreeNodes) {
    TItem item = std::move(work.back());
    work.pop_back();
    // A node can be queued more than once before it is first taken, so this test, not the one made
    // when queueing, ensures that it is handled once.
    if (!visited.insert(item.Node).second) continue;
    // A node with "Names" is a leaf, and any "Kids" it also has are ignored.
    if (auto* names = PDFCast<TPDFArray>(item.Node->GetValue("Names", true))) {
      // An array shared by two nodes is listed for the first one only; otherwise its pairs would
      // be counted twice.
      if (visited.insert(names).second) {
        Leaves.push_back(names);
        FPaths.push_back({item.Node, std::move(item.Above)});
      }
      continue;
    }
    auto* kids = PDFCast<TPDFArray>(item.Node->GetValue("Kids", true));
    if (!kids || item.Above.size() >= kMaxTreeDepth) continue;
    std::vector<TPDFDictionary*> above = item.Above;
    // The root is left out because Add rewrites the "Limits" of every node in this list, and the
    // root of a name tree carries none.
    if (item.Node != Root) above.push_back(item.Node);
    // The stack hands back the last item first, so kids A, B, C are pushed as C, B, A to be
    // visited in tree order.
    for (int32_t i = kids->Count() - 1; i >= 0; --i) {
      auto* kid = PDFCast<TPDFDictionary>(PDFResolved(kids->GetItem(i)));
      if (kid && !visited.count(kid)) work.push_back({kid, above});
    }
  }
}

size_t TPDFNameTree::LeafFor(std::string_view key) const {
  size_t chosen = 0;
  for (size_t i = 0; i < Leaves.size(); ++i) {
    std::string low, high;
    // Stored limits take precedence over the keys themselves; a leaf held by the root, or one
    // without usable limits, is judged by its keys.
    const bool limits = FPaths[i].Node != Root && ReadLimits(FPaths[i].Node, low, high);
    // A leaf with neither limits nor string keys cannot be placed; it is used only as the default
    // when it is the first leaf.
    if (!limits && !LeafRange(Leaves[i], low, high)) continue;
    if (low <= key && key <= high) return i;
    // With leaves a to f and m to r, the key "h" stays with the first leaf since "m" is not below
    // it, while "z" moves on to the second.
    if (low < key) chosen = i;
  }
  return chosen;
}

void TPDFNameTree::Add(std::string_view key, TPDFIndRef* reference) {
  if (Leaves.empty() || !reference || !Structure) return;
  const size_t index = LeafFor(key);
  TPDFArray* leaf = Leaves[index];
  // The last pair whose key sorts before the new key, -1 for none.
  int32_t after = -1;
  // The loop does not stop at the first greater key, so in an unsorted leaf the last smaller key
  // decides.
  for (int32_t i = 0, n = PairCount(leaf); i < n; ++i) {
    const TPDFString* k = PairKey(leaf, i);
    if (k && std::string_view(k->Value) < key) after = i;
  }
  // A pair takes two items, so after = 2 gives position 6, the key place of pair 3. Inserting at
  // an even position keeps keys and values aligned.
  const int32_t position = after < 0 ? 0 : 2 * after + 2;
  leaf->Insert(position, Structure->NewString(std::string(key), skLiteral));
  leaf->Insert(position + 1, reference);
  // The limits of the leaf's node follow its keys; the nodes above grow to take the new key.
  const TLeafPath& path = FPaths[index];
  if (path.Node != Root) {
    std::string low, high;
    // Recomputed from the keys, which include the new one by now, so limits that were missing are
    // created and inexact ones are corrected.
    if (LeafRange(leaf, low, high)) SetLimits(Structure, path.Node, low, high);
  }
  for (TPDFDictionary* node : path.Above) {
    std::string low, high;
    if (!ReadLimits(node, low, high)) {
      low = high = std::string(key);
    } else {
      if (key < low) low = std::string(key);
      if (key > high) high = std::string(key);
    }
    SetLimits(Structure, node, low, high);
  }
}

// Runs through all leaves without stopping, since a later match replaces an earlier one. The
// outputs are untouched when nothing matches.
bool TPDFNameTree::Find(std::string_view key, size_t& leaf, int32_t& position) const {
  bool found = false;
  for (size_t l = 0; l < Leaves.size(); ++l) {
    const TPDFArray* names = Leaves[l];
    for (int32_t i = 0, n = PairCount(names); i < n; ++i) {
      const TPDFString* k = PairKey(names, i);
      if (k && k->Value == key && PDFCast<TPDFIndRef>(names->GetItem(2 * i + 1))) {
        leaf = l;
        position = 2 * i;
        found = true;
      }
    }
  }
  return found;
}

// The position counts within its own leaf, which is why Get calls Find to learn the leaf too.
int32_t TPDFNameTree::IndexOf(std::string_view key) const {
  size_t leaf = 0;
  int32_t position = -1;
  return Find(key, leaf, position) ? position : -1;
}

TPDFIndRef* TPDFNameTree::Get(std::string_view key) const {
  size_t leaf = 0;
  int32_t position = -1;
  if (!Find(key, leaf, position)) return nullptr;
  // Find accepted this pair only after the same cast succeeded, so the result is not nullptr here.
  return PDFCast<TPDFIndRef>(Leaves[leaf]->GetItem(position + 1));
}

TPDFObject* TPDFNameTree::GetValue(std::string_view key) const {
  TPDFObject* found = nullptr;
  for (const TPDFArray* leaf : Leaves) {
    for (int32_t i = 0, n = PairCount(leaf); i < n; ++i) {
      const TPDFString* k = PairKey(leaf, i);
      // Unlike in Find, the value's type plays no part: a later pair holding a plain dictionary
      // wins here, while Get still returns an earlier reference.
      if (k && k->Value == key) found = leaf->GetItem(2 * i + 1);
    }
  }
  return found;
}

bool TPDFNameTree::Contains(std::string_view key) const {
  for (const TPDFArray* leaf : Leaves) {
    for (int32_t i = 0, n = PairCount(leaf); i < n; ++i) {
      const TPDFString* k = PairKey(leaf, i);
      if (k && k->Value == key) return true;
    }
  }
  return false;
}

int32_t TPDFNameTree::Count() const {
  int32_t count = 0;
  for (const TPDFArray* leaf : Leaves)
    for (int32_t i = 0, n = PairCount(leaf); i < n; ++i)
      if (PairKey(leaf, i)) ++count;
  return count;
}

std::string TPDFNameTree::NameAt(int32_t n) const {
  if (n <= 0) return std::string();
  for (const TPDFArray* leaf : Leaves) {
    for (int32_t i = 0, pairs = PairCount(leaf); i < pairs; ++i) {
      const TPDFString* k = PairKey(leaf, i);
      // n is lowered only for string keys, so the numbering matches Count and valid values run
      // from 1 to Count().
      if (k && --n == 0) return k->Value;
    }
  }
  return std::string();
}

}  // namespace kavrel
