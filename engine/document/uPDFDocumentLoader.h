// The load of a document's cross-reference information: the sections read from the last one back, their
// entries merged (newer sections hide older entries, free entries delete), the trailer taken from the
// newest section, the place of every indirect object worked out from the merged entries and, where
// entries miss their objects, repaired from a scan of the file for object headers. The loader owns the
// sections and the merged entries; it knows the document only through its host, which takes the trailer
// and the places of the objects.
//
// A table that the repair finds unsound (an entry that misses its object) is not trusted where it marks
// a number free either: the objects of such numbers that the scan finds are taken too, as a rebuild
// takes every object it finds (a subsection numbered one off marks a live object free).
//
// The repair is made when it is first needed, not at load: a load reads the sections and the catalog
// only, so that a question about one page never reads the header of every object in the file. The
// document asks for it when an object's text does not start with its own header or a reference names a
// number the sections do not, and has every place checked before it walks all its objects (a save).
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
  // The object numbers the sections name: flags by number up to a bound that the file's size sets (most
  // files number their objects densely from 1), a hash set for the numbers beyond it.
  class TNumberSet {
   public:
    void Reset(size_t denseLimit);
    // True when the number was not in the set.
    bool Insert(int32_t number);
    void Erase(int32_t number);
    bool Contains(int32_t number) const;

   private:
    std::vector<bool> FDense;
    size_t FDenseLimit = 0;
    std::unordered_set<int32_t> FSparse;
  };

  // What the load asks of the document it fills.
  class THost {
   public:
    // The trailer of the newest section, a dictionary of the structure the load was given (an empty one
    // when no section gave a trailer). Taken before the objects are placed.
    virtual void TakeTrailer(TPDFDictionary* trailer) = 0;
    // Replaces the document's indirect objects by the ones placed (ordered by offset; no number twice).
    // The trailer's references resolve to them from then on.
    virtual void PlaceObjects(const std::vector<TPDFObjectPlace>& places) = 0;
    // After the repair: the objects take their new places (objects already parsed keep their values), and
    // objects the repair found that the document does not hold yet are added.
    virtual void RepairPlaces(const std::vector<TPDFObjectPlace>& places) = 0;
    // The share of the load done, 1 to 50; told once for each new value of a pass over the entries, while
    // the load is under way.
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
  // hands the trailer (copied into the structure) and the places of the objects to the host, and repairs
  // at once when the catalog or its page tree cannot be reached. False when no section could be read and
  // the scan found nothing; the objects found are placed either way. The text, the structure and the
  // host must stay while the loader may repair (until the next load or Reset).
  bool ReadCrossReference(std::string_view text, TPDFStructure& structure, THost& host);

  // Whether a repair may still be needed: some places come from sections (not only from a rebuild's
  // scan) and were neither repaired nor all checked.
  bool RepairPending() const { return FRepairPending; }
  // While a repair is pending: repairs when the object's text does not start with its own header "N G
  // obj". True when the places changed.
  bool RepairIfMisplaced(std::string_view text, int32_t number, int32_t generation);
  // While a repair is pending: repairs when the sections name no object of the number in use (none, or
  // a free entry). True when the places changed.
  bool RepairIfUnnamed(int32_t number);
  // While a repair is pending: repairs for a reference that found no object of its number and
  // generation, whatever the sections name (an entry of another generation than the object's header
  // and its references give). True when the places changed.
  bool RepairIfUnresolved(int32_t number);
  // While a repair is pending: checks every place (each object's header, the catalog and its page tree)
  // and repairs when one misses. Nothing is pending afterwards.
  void CheckAllPlaces();

  // Where the header "N G obj" of the object (number, generation) ends when the text starts with it
  // (white space before it allowed): the position after "obj"; npos when the text starts otherwise.
  static size_t ObjectHeaderEnd(std::string_view text, int32_t number, int32_t generation);
  // The object headers a scan of the file's text finds, as a rebuild of the table finds them: the
  // offset and generation of each number's newest header. The text is only read during the call.
  using TFoundHeaders = std::unordered_map<int32_t, std::pair<int64_t, int32_t>>;
  static TFoundHeaders ScanObjectHeaders(std::string_view text);

  // The positions of the sections read, newest first.
  const std::vector<int64_t>& SectionPositions() const { return FSectionPositions; }
  // The offset the file's startxref names; -1 when there is none.
  int64_t StartXRef() const { return FStartXRef; }
  // True when the table was rebuilt from a scan of the file.
  bool Rebuilt() const { return FRebuilt; }
  // True when a repair changed the places the sections gave: the loaded table misses objects.
  bool Repaired() const { return FRepaired; }
  // True when every section read was a cross-reference stream.
  bool StreamsOnly() const { return FStreamsOnly; }

 private:
  void AddXRefEntry(int32_t number, int64_t position, int32_t value, char kind);
  void SetTrailer(const TPDFDictionary& trailer);
  void AddSectionPosition(int64_t offset);
  void PlaceObjects(bool rebuilt);
  bool CatalogReachable() const;
  bool Repair();
  std::string_view Extent(const TPDFObjectPlace& place) const;

  std::string_view FText;
  TPDFStructure* FStructure = nullptr;
  THost* FHost = nullptr;
  TPDFDictionary* FTrailer = nullptr;
  std::vector<TPDFXRefEntry> FXRefEntries;
  TNumberSet FXRefNumbers;
  TNumberSet FFreeNumbers;                                // the numbers of FXRefNumbers whose entry taken is free
  std::unordered_set<int32_t> FPendingFree;               // numbers freed by the section being read
  int64_t FPendingXRefStm = -1;                           // the cross-reference stream that completes that section
  std::vector<std::pair<int32_t, int32_t>> FZeroEntries;  // (number, generation) of entries at offset 0
  std::vector<int64_t> FSectionPositions;
  std::vector<TPDFObjectPlace> FPlaces;
  std::vector<int32_t> FPlaceOfEntry;  // the index in FPlaces of each entry's object; -1 when none
  int64_t FStartXRef = -1;
  bool FRebuilt = false;
  bool FStreamsOnly = false;
  bool FRepairPending = false;
  bool FRepaired = false;
  bool FLoading = false;  // within ReadCrossReference
};

}  // namespace kavrel
