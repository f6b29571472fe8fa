// The load of a document's cross-reference information: the sections read from the last one back, their
// entries merged (newer sections hide older entries, free entries delete), the trailer taken from the
// newest section, the place of every indirect object worked out from the merged entries and, where
// entries miss their objects, repaired from a scan of the file for object headers. The loader owns the
// sections and the merged entries; it knows the document only through its host, which takes the trailer
// and the places of the objects.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/object/uPDFStructure.h"
#include "engine/object/uPDFXRef.h"

namespace kavrel {

// Where one indirect object is: its extent in the file, or its place in an object stream.
struct TPDFObjectPlace {
  int32_t Number = 0;
  int32_t Generation = 0;
  int64_t Offset = 0;  // 0 when the object has no extent in the file (and for members of object streams)
  int64_t Length = 0;
  bool Compressed = false;
  int32_t StreamNumber = 0;
  int32_t StreamIndex = 0;
};

class TPDFDocumentLoader {
 public:
  // What the load asks of the document it fills.
  class THost {
   public:
    // The trailer of the newest section, a dictionary of the structure the load was given (an empty one
    // when no section gave a trailer). Taken before the objects are placed.
    virtual void TakeTrailer(TPDFDictionary* trailer) = 0;
    // Replaces the document's indirect objects by the ones placed (ordered by offset; no number twice).
    // The trailer's references resolve to them from then on.
    virtual void PlaceObjects(const std::vector<TPDFObjectPlace>& places) = 0;
    // The share of the load done, 1 to 50; told once for each new value of a pass over the entries.
    virtual void LoadProgress(int32_t percent) = 0;

   protected:
    ~THost() = default;
  };

  TPDFDocumentLoader() = default;
  TPDFDocumentLoader(const TPDFDocumentLoader&) = delete;
  TPDFDocumentLoader& operator=(const TPDFDocumentLoader&) = delete;

  // Forgets what the last load read.
  void Reset();
  // Reads every section of the file's text from its startxref on (or rebuilds the table by a scan),
  // hands the trailer (copied into the structure) and the places of the objects to the host. False when
  // no section could be read and the scan found nothing; the objects found are placed either way. The
  // text must stay as it is while the document reads from it.
  bool ReadCrossReference(std::string_view text, TPDFStructure& structure, THost& host);

  // The positions of the sections read, newest first.
  const std::vector<int64_t>& SectionPositions() const { return FSectionPositions; }
  // The offset the file's startxref names; -1 when there is none.
  int64_t StartXRef() const { return FStartXRef; }
  // True when the table was rebuilt from a scan of the file.
  bool Rebuilt() const { return FRebuilt; }
  // True when every section read was a cross-reference stream.
  bool StreamsOnly() const { return FStreamsOnly; }

 private:
  void AddXRefEntry(int32_t number, int64_t position, int32_t value, char kind);
  void SetTrailer(const TPDFDictionary& trailer);
  void AddSectionPosition(int64_t offset);
  void PlaceObjects(bool rebuilt);
  void RepairMisplacedObjects();
  std::string_view Extent(const TPDFObjectPlace& place) const;

  std::string_view FText;
  TPDFStructure* FStructure = nullptr;
  THost* FHost = nullptr;
  TPDFDictionary* FTrailer = nullptr;
  std::vector<TPDFXRefEntry> FXRefEntries;
  std::unordered_set<int32_t> FXRefNumbers;
  std::unordered_set<int32_t> FPendingFree;  // numbers freed by the section being read
  int64_t FPendingXRefStm = -1;              // the cross-reference stream that completes that section
  std::vector<int64_t> FSectionPositions;
  std::vector<TPDFObjectPlace> FPlaces;
  std::vector<int32_t> FPlaceOfEntry;  // the index in FPlaces of each entry's object; -1 when none
  int64_t FStartXRef = -1;
  bool FRebuilt = false;
  bool FStreamsOnly = false;
};

}  // namespace kavrel
