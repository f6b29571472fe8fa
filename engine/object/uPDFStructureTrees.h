// Two small views over objects of the object model: a rectangle array (MediaBox, CropBox, ...) read as a
// normalised rectangle, and a name tree kept in one "Names" array of its root dictionary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

// A rectangle over the four number objects of a rectangle array. The coordinates are the array's own
// number objects (not copies): later changes of the numbers show in the results, and the rectangle never
// writes to the array. The corners are ordered once, when the rectangle is built.
class TPDFRectangle {
 public:
  // Valid when the object is an array of exactly four numbers (an item that is a reference counts with
  // the number it names; the array itself is not followed). X1/X2 and Y1/Y2 are exchanged when the
  // second value is below the first.
  explicit TPDFRectangle(TPDFObject* object);

  bool IsValid() const { return RectArray != nullptr; }
  // The getters of an invalid rectangle raise EAssertionFailed; callers test IsValid first.
  double Left() const;
  double Bottom() const;
  double Right() const;
  double Top() const;
  double Width() const;
  double Height() const;
  // 0 Left, 1 Top, 2 Width, 3 Height, 4 Right, 5 Bottom; any other kind gives 0.
  double GetCoordinate(uint8_t kind) const;

  TPDFArray* RectArray = nullptr;  // nullptr when the object was not a valid rectangle
  TPDFNumeric* X1 = nullptr;
  TPDFNumeric* Y1 = nullptr;
  TPDFNumeric* X2 = nullptr;
  TPDFNumeric* Y2 = nullptr;
};

// A name tree: string keys at the even positions of "Names" arrays, each value after its key. Keys
// compare as exact bytes. The leaves are the root's own "Names" array or, for a root with "Kids", the
// "Names" arrays of the nodes below it in key order (found by a walk that visits each node once, so a
// cyclic tree ends). A root without either gives a tree without leaves, on which every query finds
// nothing and Add adds nothing.
class TPDFNameTree {
 public:
  // A root without any entry first gets "Names" = a new empty array.
  TPDFNameTree(TPDFStructure* structure, TPDFDictionary* root);

  // Inserts a new literal key string and the reference right after the last pair whose string key sorts
  // before the key, or at the front, in the leaf that covers the key: the leaf whose "Limits" enclose
  // it, else the last leaf whose keys start before it, else the first leaf. The "Limits" of that leaf
  // and of the nodes above it grow to take the key. Existing pairs with the same key are kept.
  void Add(std::string_view key, TPDFIndRef* reference);
  // The leaf position of the key string of the last pair with this key whose value is a reference
  // (not resolved); -1 when none.
  int32_t IndexOf(std::string_view key) const;
  // The value of the pair found by IndexOf, nullptr when none.
  TPDFIndRef* Get(std::string_view key) const;
  // The value (not resolved) of the last pair with this key, whatever it is; nullptr when none.
  TPDFObject* GetValue(std::string_view key) const;
  // True when some pair has this string key, whatever its value.
  bool Contains(std::string_view key) const;
  // The number of pairs whose key is a string.
  int32_t Count() const;
  // The n-th (1-based) string key in leaf order; empty when there are fewer.
  std::string NameAt(int32_t n) const;

  TPDFStructure* Structure;
  TPDFDictionary* Root;
  std::vector<TPDFArray*> Leaves;  // the "Names" arrays in tree order, or empty

 private:
  // The node that holds each leaf and the intermediate nodes above it (root excluded), top first.
  struct TLeafPath {
    TPDFDictionary* Node = nullptr;
    std::vector<TPDFDictionary*> Above;
  };
  std::vector<TLeafPath> FPaths;
  // The leaf and position of the pair IndexOf finds; false when none.
  bool Find(std::string_view key, size_t& leaf, int32_t& position) const;
  size_t LeafFor(std::string_view key) const;
};

// The most nodes a walk over the "Kids" of a name or number tree visits; the rest of a larger (or
// made-up) tree is not read.
constexpr size_t kMaxTreeNodes = 1000000;

}  // namespace kavrel
