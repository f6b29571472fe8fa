/*
 * Wraps two kinds of parsed PDF object without copying their data. A rectangle keeps pointers to
 * the four numbers of its array, ordered once in the constructor, and the coordinate getters read
 * through them after asserting validity. A name tree works on the root's own "Names" array: the
 * constructor puts it in Leaves, and insertion, lookup and enumeration then go over that leaf's
 * key and value pairs. A root that has entries but no "Names" array leaves Leaves empty, so adding
 * does nothing and lookups find nothing.
 */
#include "engine/core/object/uPDFStructureTrees.h"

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
  // The members are set only after all four items proved to be numbers, so a bad array leaves no
  // half-filled rectangle.
  X1 = n[0];
  Y1 = n[1];
  X2 = n[2];
  Y2 = n[3];
  // Only the pointers are swapped; the array keeps its order. [100 200 0 50] gives X1 = 0, X2 =
  // 100, Y1 = 50, Y2 = 200, so Width and Height are not negative.
  if (X2->Value < X1->Value) std::swap(X1, X2);
  if (Y2->Value < Y1->Value) std::swap(Y1, Y2);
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
  return X2->Value - X1->Value;
}

double TPDFRectangle::Height() const {
  KAVREL_ASSERT(IsValid(), kInvalidRect);
  return Y2->Value - Y1->Value;
}

// An unknown kind gives 0 without the validity assertion that the other kinds run into.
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

int32_t PairCount(const TPDFArray* leaf) {
  return leaf->Count() / 2;
}

}  // namespace

TPDFNameTree::TPDFNameTree(TPDFStructure* structure, TPDFDictionary* root) : Structure(structure), Root(root) {
  if (!Root) return;
  if (Root->Count() == 0 && Structure) Root->SetValue("Names", Structure->NewArray());
  if (auto* names = PDFCast<TPDFArray>(Root->GetValue("Names", true))) Leaves.push_back(names);
}

void TPDFNameTree::Add(std::string_view key, TPDFIndRef* reference) {
  if (Leaves.empty() || !reference || !Structure) return;
  TPDFArray* leaf = Leaves.front();
  // The last pair whose key sorts before the new key, -1 for none.
  int32_t after = -1;
  for (int32_t i = 0, n = PairCount(leaf); i < n; ++i) {
    const TPDFString* k = PairKey(leaf, i);
    if (k && std::string_view(k->Value) < key) after = i;
  }
  // With keys a and c, adding b gives after = 0 and position 2: the key becomes item 2, its
  // reference item 3. An equal key does not sort before, so a duplicate goes in ahead of the
  // present pair.
  const int32_t position = after < 0 ? 0 : 2 * after + 2;
  leaf->Insert(position, Structure->NewString(std::string(key), skLiteral));
  leaf->Insert(position + 1, reference);
}

// The result is the item index of the key, not the pair number, which is why Get reads i + 1.
// Pairs whose value is not an indirect reference are passed over, and the last match wins.
int32_t TPDFNameTree::IndexOf(std::string_view key) const {
  int32_t found = -1;
  for (const TPDFArray* leaf : Leaves) {
    for (int32_t i = 0, n = PairCount(leaf); i < n; ++i) {
      const TPDFString* k = PairKey(leaf, i);
      if (k && k->Value == key && PDFCast<TPDFIndRef>(leaf->GetItem(2 * i + 1))) found = 2 * i;
    }
  }
  return found;
}

TPDFIndRef* TPDFNameTree::Get(std::string_view key) const {
  const int32_t i = IndexOf(key);
  return i < 0 || Leaves.empty() ? nullptr : PDFCast<TPDFIndRef>(Leaves.front()->GetItem(i + 1));
}

// Unlike IndexOf, this accepts a value of any type, so it can be true where Get answers nullptr.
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

// n is 1-based and counts string keys only, as Count does; outside 1 to Count() the result is
// empty.
std::string TPDFNameTree::NameAt(int32_t n) const {
  if (n <= 0) return std::string();
  for (const TPDFArray* leaf : Leaves) {
    for (int32_t i = 0, pairs = PairCount(leaf); i < pairs; ++i) {
      const TPDFString* k = PairKey(leaf, i);
      if (k && --n == 0) return k->Value;
    }
  }
  return std::string();
}

}  // namespace kavrel
