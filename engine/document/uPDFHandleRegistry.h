// Objects of one document handed across the programming interface as 32-bit identifiers, one registry per
// kind of object (outline items, destinations).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

// An object gets the next identifier (from 1) the first time it is handed out and keeps it; identifiers
// are never reused. The registry holds every object it hands out in a container of the document's
// structure, so an identifier names a live object for as long as that structure lives, even after the
// document has stopped referring to the object. 0 names nothing.
class TPDFHandleRegistry {
 public:
  // Forgets every identifier: the structure they belong to is about to go.
  void Clear();
  // The identifier of an indirect reference: references to the same object number and generation share
  // one. The registry keeps a reference of its own.
  int32_t ReferenceHandle(TPDFStructure& structure, const TPDFIndRef* reference);
  // The registry's reference for the identifier; nullptr for one it did not hand out.
  TPDFIndRef* Reference(const TPDFStructure& structure, int32_t handle) const;
  // The identifier of an object itself (the same object always gets the same one).
  int32_t ObjectHandle(TPDFStructure& structure, TPDFObject* object);
  TPDFObject* Object(const TPDFStructure& structure, int32_t handle) const;

 private:
  static uint64_t Key(int32_t number, int32_t generation) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32) | static_cast<uint32_t>(generation);
  }
  // Starts over when the structure is not the one the identifiers were handed out for.
  void Bind(TPDFStructure& structure);
  int32_t Append(TPDFObject* object);
  // The references held may have been renumbered with the whole structure: the keys follow them.
  void RekeyReferences();

  TPDFStructure* FStructure = nullptr;
  TPDFArray* FKeeper = nullptr;
  std::vector<TPDFObject*> FItems;  // identifier - 1 -> object
  std::unordered_map<uint64_t, int32_t> FByReference;
  std::unordered_map<const TPDFObject*, int32_t> FByObject;
};

}  // namespace kavrel
