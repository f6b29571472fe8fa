// The load of a document's cross-reference information: the sections read from the last one back, their
// entries merged (newer sections hide older entries, free entries delete), the trailer taken from the
// newest section, the indirect objects built from the merged entries and, where entries miss their
// objects, repaired from a scan of the file for object headers.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/object/uPDFStructure.h"
#include "engine/object/uPDFXRef.h"

namespace kavrel {

class TPDFDocument;

class TPDFDocumentLoader {
 public:
  // The loader fills the object list and the trailer of the document it belongs to.
  explicit TPDFDocumentLoader(TPDFDocument& document) : FDocument(document) {}
  TPDFDocumentLoader(const TPDFDocumentLoader&) = delete;
  TPDFDocumentLoader& operator=(const TPDFDocumentLoader&) = delete;

  // Forgets what the last load read.
  void Reset();
  // Reads every section from the file's startxref on (or rebuilds the table by a scan), sets the
  // document's trailer and builds its indirect objects. False when no section could be read and the scan
  // found nothing; the objects found are kept either way.
  bool ReadCrossReference();

  // The positions of the sections read, newest first.
  const std::vector<int64_t>& SectionPositions() const { return FSectionPositions; }
  // The offset the file's startxref names; -1 when there is none.
  int64_t StartXRef() const { return FStartXRef; }
  // True when the table was rebuilt from a scan of the file.
  bool Rebuilt() const { return FRebuilt; }

 private:
  void AddXRefEntry(int32_t number, int64_t position, int32_t value, char kind);
  void SetTrailer(const TPDFDictionary& trailer);
  void AddSectionPosition(int64_t offset);
  void BuildIndirectObjects(bool rebuilt);
  void RepairMisplacedObjects();

  TPDFDocument& FDocument;
  std::vector<TPDFXRefEntry> FXRefEntries;
  std::unordered_set<int32_t> FXRefNumbers;
  std::unordered_set<int32_t> FPendingFree;  // numbers freed by the section being read
  int64_t FPendingXRefStm = -1;              // the cross-reference stream that completes that section
  std::vector<int64_t> FSectionPositions;
  int64_t FStartXRef = -1;
  bool FRebuilt = false;
};

}  // namespace kavrel
