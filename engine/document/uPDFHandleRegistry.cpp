/*
 * Turns document objects into positive 32-bit handles and back. Two maps lead from a reference key
 * or an object pointer to a handle, and one vector leads back; new handles come from Append, which
 * also puts the object into the keeper array. The methods that hand out handles call Bind first,
 * so a different structure drops the earlier handles, while the lookups only compare the structure
 * and answer nullptr.
 */
#include "engine/document/uPDFHandleRegistry.h"

#include <limits>

namespace kavrel {

void TPDFHandleRegistry::Clear() {
  FStructure = nullptr;
  FKeeper = nullptr;
  FItems.clear();
  FByReference.clear();
  FByObject.clear();
}

void TPDFHandleRegistry::Bind(TPDFStructure& structure) {
  if (FStructure == &structure && FKeeper) return;
  Clear();
  FStructure = &structure;
  // A registered array that no document object refers to: it is never written, and what it holds is
  // never freed before the structure.
  FKeeper = structure.NewArray();
}

int32_t TPDFHandleRegistry::Append(TPDFObject* object) {
  // A handle is the position plus one, so the count must fit an int32_t; a full registry answers 0
  // and keeps nothing.
  if (FItems.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  FKeeper->Add(object);
  FItems.push_back(object);
  return static_cast<int32_t>(FItems.size());
}

void TPDFHandleRegistry::RekeyReferences() {
  FByReference.clear();
  // When two held references now have the same key, emplace keeps the first, so the lower handle
  // wins.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (auto* r = PDFCast<TPDFIndRef>(FItems[i]))
      FByReference.emplace(Key(r->RefObjectNumber, r->RefGeneration), static_cast<int32_t>(i + 1));
}

int32_t TPDFHandleRegistry::ReferenceHandle(TPDFStructure& structure, const TPDFIndRef* reference) {
  if (!reference) return 0;
  Bind(structure);
  const uint64_t key = Key(reference->RefObjectNumber, reference->RefGeneration);
  // A hit can be stale: if handle 3 was keyed as 12 0 but its reference now reads 7 0, the keys
  // are rebuilt and 12 0 is looked up once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = FByReference.find(key);
    if (it == FByReference.end()) break;
    const auto* held = PDFCast<TPDFIndRef>(FItems[static_cast<size_t>(it->second - 1)]);
    if (held && held->RefObjectNumber == reference->RefObjectNumber && held->RefGeneration == reference->RefGeneration)
      return it->second;
    RekeyReferences();
  }
  const int32_t handle = Append(structure.NewIndRef(reference->RefObjectNumber, reference->RefGeneration));
  if (handle) FByReference[key] = handle;
  return handle;
}

TPDFIndRef* TPDFHandleRegistry::Reference(const TPDFStructure& structure, int32_t handle) const {
  return PDFCast<TPDFIndRef>(Object(structure, handle));
}

int32_t TPDFHandleRegistry::ObjectHandle(TPDFStructure& structure, TPDFObject* object) {
  if (!object) return 0;
  Bind(structure);
  auto it = FByObject.find(object);
  if (it != FByObject.end()) return it->second;
  const int32_t handle = Append(object);
  if (handle) FByObject.emplace(object, handle);
  return handle;
}

TPDFObject* TPDFHandleRegistry::Object(const TPDFStructure& structure, int32_t handle) const {
  if (FStructure != &structure || handle <= 0 || static_cast<size_t>(handle) > FItems.size()) return nullptr;
  return FItems[static_cast<size_t>(handle - 1)];
}

}  // namespace kavrel
