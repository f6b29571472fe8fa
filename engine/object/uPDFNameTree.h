// Reading name trees with intermediate nodes (named destinations) and setting and listing the entries of a
// number tree's "Nums" array (page labels). String keys compare as exact bytes; number keys are rounded to
// the nearest integer, halves to the even neighbour.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

struct TPDFNumTreeEntry {
  int32_t Key = 0;
  TPDFObject* Value = nullptr;
};

using TPDFNumTreeList = std::vector<TPDFNumTreeEntry>;

// The deepest chain of "Kids" nodes NameTreeLookup follows; deeper (or cyclic) trees find nothing.
constexpr int kMaxNameTreeDepth = 256;

// The value (not resolved) stored under the key in the name tree below the node; nullptr when the key is
// missing or the tree is malformed. A node must have exactly one of "Kids" and "Names". In a "Names" array
// the last pair with the key wins. Of the "Kids", only indirect references to dictionaries whose "Limits"
// are two strings enclosing the key count; the search goes on in the first such kid only.
TPDFObject* NameTreeLookup(TPDFDictionary* node, std::string_view key);

// Stores the value under the key in the node's "Nums" array (keys at even positions): replaces the value
// of an existing pair with the key, or inserts a new pair after the last pair whose key is below it (at
// the front when there is none). A node with "Kids" and no "Nums" takes the pair in the leaf that covers
// the key (its "Limits", else its keys), else the last leaf whose keys start below it, else the first;
// the "Limits" of that leaf and of the nodes above it follow. Any other node without a "Nums" array gets
// Nums [key value].
void NumberTreeSet(TPDFDictionary* node, int32_t key, TPDFObject* value);

// The (key, value) pairs of the tree's "Nums" arrays: the node's own, or those of the nodes below its
// "Kids" in tree order (each node visited once, so a cyclic tree ends); pairs whose key is not a number
// are passed over.
TPDFNumTreeList NumberTreeList(TPDFDictionary* node);

}  // namespace kavrel
