// The load of the cross-reference information: sections, the merge of their entries, the trailer, the
// indirect objects and their repair.
#include "engine/document/uPDFDocumentLoader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFLexer.h"
#include "engine/object/uPDFObjectCopy.h"

namespace kavrel {

namespace {

// Round half to even, as the progress values are computed.
int32_t RoundHalfEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace

void TPDFDocumentLoader::TNumberSet::Reset(size_t denseLimit) {
  FDense.clear();
  FDense.shrink_to_fit();
  FDenseLimit = denseLimit;
  FSparse.clear();
}

bool TPDFDocumentLoader::TNumberSet::Insert(int32_t number) {
  if (number < 0 || static_cast<size_t>(number) >= FDenseLimit) return FSparse.insert(number).second;
  const size_t n = static_cast<size_t>(number);
  if (n >= FDense.size()) FDense.resize(std::min(FDenseLimit, std::max(n + 1, 2 * FDense.size())));
  if (FDense[n]) return false;
  FDense[n] = true;
  return true;
}

void TPDFDocumentLoader::TNumberSet::Erase(int32_t number) {
  if (number < 0 || static_cast<size_t>(number) >= FDenseLimit) {
    FSparse.erase(number);
    return;
  }
  if (static_cast<size_t>(number) < FDense.size()) FDense[static_cast<size_t>(number)] = false;
}

bool TPDFDocumentLoader::TNumberSet::Contains(int32_t number) const {
  if (number < 0 || static_cast<size_t>(number) >= FDenseLimit) return FSparse.count(number) != 0;
  const size_t n = static_cast<size_t>(number);
  return n < FDense.size() && FDense[n];
}

void TPDFDocumentLoader::Reset() {
  FText = {};
  FStructure = nullptr;
  FHost = nullptr;
  FTrailer = nullptr;
  FXRefEntries.clear();
  FXRefNumbers.Reset(0);
  FFreeNumbers.Reset(0);
  FPendingFree.clear();
  FPendingXRefStm = -1;
  FZeroEntries.clear();
  FSectionPositions.clear();
  FPlaces.clear();
  FPlaceOfEntry.clear();
  FStartXRef = -1;
  FRebuilt = false;
  FStreamsOnly = false;
  FRepairPending = false;
  FRepaired = false;
  FLoading = false;
}

bool TPDFDocumentLoader::ReadCrossReference(std::string_view text, TPDFStructure& structure, THost& host) {
  Reset();
  FText = text;
  // Flags for the numbers up to one for every 8 bytes of the file (at least 2^16): a bit each, so at most
  // a sixty-fourth of the file's size.
  FXRefNumbers.Reset(std::max<size_t>(size_t{1} << 16, text.size() / 8));
  FFreeNumbers.Reset(std::max<size_t>(size_t{1} << 16, text.size() / 8));
  FStructure = &structure;
  FHost = &host;
  TPDFXRefReader reader(FText);
  bool sectionEntries = false;  // entries the chain's sections gave, before any rebuild
  reader.OnEntry = [this, &reader, &sectionEntries](int32_t number, int64_t position, int32_t value, char kind) {
    if (!reader.Rebuilding()) sectionEntries = true;
    AddXRefEntry(number, position, value, kind);
  };
  reader.OnTrailer = [this](const TPDFDictionary& trailer) { SetTrailer(trailer); };
  reader.OnSection = [this](int64_t offset) { AddSectionPosition(offset); };
  FStartXRef = reader.FindStartXRef();
  FXRefEntries.reserve(1000);
  const bool ok = reader.ReadSection(FStartXRef);
  for (const auto& [number, generation] : FZeroEntries) {
    if (FXRefNumbers.Insert(number)) {
      TPDFXRefEntry e;
      e.ObjectNumber = number;
      e.Generation = generation;
      e.InUse = true;
      FXRefEntries.push_back(e);
    }
  }
  FZeroEntries = {};
  if (!FTrailer) FTrailer = FStructure->NewDictionary();
  FHost->TakeTrailer(FTrailer);
  FRebuilt = reader.Rebuilt;
  FStreamsOnly = reader.UsesStreamsOnly();
  FLoading = true;
  PlaceObjects(FRebuilt);
  FHost->PlaceObjects(FPlaces);
  // A rebuild's places come from its scan; but entries that sections gave before the rebuild (a table
  // whose trailer cannot be read) were taken first and may miss their objects just the same.
  FRepairPending = !FRebuilt || sectionEntries;
  // Entries the sections could not give (malformed lines, a broken chain) show as an unreachable catalog
  // or page tree. Reaching them may repair already (a header that misses, a number no section names).
  if (FRepairPending && !CatalogReachable()) Repair();
  FLoading = false;
  return ok;
}

std::string_view TPDFDocumentLoader::Extent(const TPDFObjectPlace& place) const {
  if (place.Compressed || place.Offset <= 0) return {};
  const int64_t n = static_cast<int64_t>(FText.size());
  if (place.Offset >= n) return {};
  const int64_t length = std::clamp<int64_t>(place.Length, 0, n - place.Offset);
  return FText.substr(static_cast<size_t>(place.Offset), static_cast<size_t>(length));
}

size_t TPDFDocumentLoader::ObjectHeaderEnd(std::string_view text, int32_t number, int32_t generation) {
  size_t p = 0;
  auto skip = [&] {
    while (p < text.size() && IsPDFWhiteSpace(text[p])) ++p;
  };
  auto read = [&](int64_t& v) {
    const size_t start = p;
    v = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - start < 10) v = v * 10 + (text[p++] - '0');
    return p > start;
  };
  int64_t n = 0, g = 0;
  skip();
  if (!read(n)) return std::string_view::npos;
  skip();
  if (!read(g)) return std::string_view::npos;
  skip();
  return n == number && g == generation && text.substr(p, 3) == "obj" ? p + 3 : std::string_view::npos;
}

namespace {

// True when the object's text starts with its own header "N G obj".
bool HeaderMatches(std::string_view text, int32_t number, int32_t generation) {
  return TPDFDocumentLoader::ObjectHeaderEnd(text, number, generation) != std::string_view::npos;
}

}  // namespace

bool TPDFDocumentLoader::CatalogReachable() const {
  auto* catalog = PDFCast<TPDFDictionary>(FTrailer->GetValue("Root", true));
  return catalog && PDFCast<TPDFDictionary>(catalog->GetValue("Pages", true));
}

bool TPDFDocumentLoader::RepairIfMisplaced(std::string_view text, int32_t number, int32_t generation) {
  return FRepairPending && !HeaderMatches(text, number, generation) && Repair();
}

bool TPDFDocumentLoader::RepairIfUnnamed(int32_t number) {
  return FRepairPending && number > 0 && (!FXRefNumbers.Contains(number) || FFreeNumbers.Contains(number)) && Repair();
}

bool TPDFDocumentLoader::RepairIfUnresolved(int32_t number) {
  return FRepairPending && number > 0 && Repair();
}

void TPDFDocumentLoader::CheckAllPlaces() {
  if (!FRepairPending) return;
  bool missed = false;
  for (size_t i = 0; i < FPlaces.size() && !missed; ++i) {
    const TPDFObjectPlace& o = FPlaces[i];
    if (!o.Compressed && !HeaderMatches(Extent(o), o.Number, o.Generation)) missed = true;
  }
  // Reaching the catalog may repair already.
  if (missed || (FRepairPending && !CatalogReachable())) Repair();
  FRepairPending = false;
}

TPDFDocumentLoader::TFoundHeaders TPDFDocumentLoader::ScanObjectHeaders(std::string_view text) {
  TFoundHeaders found;  // number -> (offset, generation)
  TPDFXRefReader scan(text);
  scan.OnEntry = [&found](int32_t number, int64_t position, int32_t value, char kind) {
    if (kind == 'n') found.emplace(number, std::make_pair(position, value));  // the newest copy comes first
  };
  scan.OnTrailer = [](const TPDFDictionary&) {};
  scan.OnSection = [](int64_t) {};
  scan.ReadSection(INT64_MAX);  // no section there: the reader scans the text
  return found;
}

// Cross-reference tables whose entries point beside their objects (wrong offsets, malformed entry lines)
// would make those objects read as null. When an entry misses its object, the file is scanned for object
// headers as a rebuild does, and every entry that missed takes the position the scan found; objects the
// scan finds that no section names are added. Made once for a load.
bool TPDFDocumentLoader::Repair() {
  if (!FRepairPending) return false;
  FRepairPending = false;
  const TFoundHeaders found = ScanObjectHeaders(FText);
  bool changed = false;
  bool unsound = false;  // an entry missed its object
  for (size_t i = 0; i < FXRefEntries.size(); ++i) {
    TPDFXRefEntry& e = FXRefEntries[i];
    if (e.Compressed) continue;
    if (const int32_t place = FPlaceOfEntry[i]; place >= 0) {
      const TPDFObjectPlace& o = FPlaces[static_cast<size_t>(place)];
      if (HeaderMatches(Extent(o), o.Number, o.Generation)) continue;
    }
    unsound = true;
    auto it = found.find(e.ObjectNumber);
    if (it == found.end()) {
      // The entry names an object the file does not hold (a row numbered one off names the object of the
      // number before): it keeps no place, so that its number reads as no object rather than as another.
      if (e.Offset != 0) {
        e.Offset = 0;
        changed = true;
      }
      continue;
    }
    e.Offset = it->second.first;
    e.Generation = it->second.second;
    changed = true;
  }
  for (const auto& [number, place] : found) {
    if (FXRefNumbers.Contains(number) && !(unsound && FFreeNumbers.Contains(number))) continue;
    FFreeNumbers.Erase(number);
    TPDFXRefEntry e;
    e.ObjectNumber = number;
    e.Offset = place.first;
    e.Generation = place.second;
    e.InUse = true;
    FXRefEntries.push_back(e);
    FXRefNumbers.Insert(number);
    changed = true;
  }
  if (!changed) return false;
  FRepaired = true;
  PlaceObjects(false);
  FHost->RepairPlaces(FPlaces);
  return true;
}

void TPDFDocumentLoader::AddSectionPosition(int64_t offset) {
  // The free entries of a section hide the older entries of their numbers once the section is complete;
  // the cross-reference stream named by a hybrid section's XRefStm still belongs to that section.
  if (offset != FPendingXRefStm) {
    FPendingFree.clear();
    FPendingXRefStm = -1;
  }
  FSectionPositions.push_back(offset);
}

void TPDFDocumentLoader::AddXRefEntry(int32_t number, int64_t position, int32_t value, char kind) {
  if (kind == 'f') {
    // A free entry of a newer section deletes the object: older entries of its number are not taken.
    if (number > 0 && FXRefNumbers.Insert(number)) {
      FPendingFree.insert(number);
      FFreeNumbers.Insert(number);
    }
    return;
  }
  if (kind != 'n' && kind != 'c') return;
  // An entry in use at offset 0 (where the header stands) places no object: an older section or the
  // rebuild's scan may still place the number, as other readers reconstruct it. Where none does, the
  // entry stands after all the sections are read (see ReadCrossReference).
  if (kind == 'n' && position <= 0) {
    if (!FXRefNumbers.Contains(number)) FZeroEntries.emplace_back(number, value);
    return;
  }
  if (FXRefNumbers.Contains(number)) {
    // Only the companion stream of a hybrid section may fill a number that its own table marks free.
    if (!FPendingFree.erase(number)) return;
    FFreeNumbers.Erase(number);
  } else {
    FXRefNumbers.Insert(number);
  }
  TPDFXRefEntry e;
  e.ObjectNumber = number;
  e.InUse = true;
  if (kind == 'n') {
    e.Offset = position;
    e.Generation = value;
  } else {
    e.Compressed = true;
    e.StreamNumber = static_cast<int32_t>(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX));
    e.StreamIndex = value;
  }
  FXRefEntries.push_back(e);
}

// The reader hands every trailer over parsed: the first one is copied into the document's structure,
// not parsed again (its numbers keep the values their PDF text gives, as PDFWrittenValue tells).
void TPDFDocumentLoader::SetTrailer(const TPDFDictionary& trailer) {
  // Remember the XRefStm of every trailer: that stream completes the section just read.
  auto* x = PDFCast<TPDFNumeric>(trailer.GetValue("XRefStm", false));
  // Only an offset the file can hold counts; a huge or non-finite number names no stream.
  const double v = x ? PDFWrittenValue(*x) : -1;
  FPendingXRefStm = v >= 0 && v < 9.2e18 ? static_cast<int64_t>(v) : -1;
  if (FTrailer) return;
  auto* d = PDFCast<TPDFDictionary>(CopyPDFObject(*FStructure, &trailer));
  if (!d) return;
  for (const char* key : {"Prev", "Type", "W", "Index", "Length", "Filter", "XRefStm"}) d->DeleteKey(key);
  FTrailer = d;
}

void TPDFDocumentLoader::PlaceObjects(bool rebuilt) {
  struct TKey {
    int64_t Offset;
    int32_t Entry;  // -1 for a section position
  };
  std::vector<TKey> keys;
  keys.reserve(FSectionPositions.size() + FXRefEntries.size());
  for (int64_t p : FSectionPositions) keys.push_back({p, -1});
  for (size_t i = 0; i < FXRefEntries.size(); ++i)
    if (FXRefEntries[i].InUse) keys.push_back({FXRefEntries[i].Offset, static_cast<int32_t>(i)});
  std::stable_sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) { return a.Offset < b.Offset; });

  const int64_t textLength = static_cast<int64_t>(FText.size());
  const std::string_view text(FText);
  FPlaces.clear();
  FPlaces.reserve(keys.size());
  FPlaceOfEntry.assign(FXRefEntries.size(), -1);
  int32_t last = 0;
  const size_t k = keys.size();
  size_t next = 0;  // first key with a greater offset than the current one
  // The first "endobj" followed by white space (or the end) at or after the offset it was looked for
  // from: the keys come in offset order, so objects without their own "endobj" share one search.
  size_t endobjFrom = 0, endobjAt = std::string_view::npos;
  bool endobjKnown = false;
  for (size_t i = 0; i < k; ++i) {
    const int32_t percent =
        RoundHalfEven(static_cast<double>(static_cast<int64_t>(i) * 100 / static_cast<int64_t>(k)) / 2);
    if (percent != last) {
      last = percent;
      if (FLoading) FHost->LoadProgress(percent);
    }
    if (keys[i].Entry < 0) continue;
    const TPDFXRefEntry& e = FXRefEntries[static_cast<size_t>(keys[i].Entry)];
    int64_t offset = e.Offset;
    int64_t length = 0;
    if (!e.Compressed) {
      if (!rebuilt && e.Generation < 0) continue;
      if (offset > 0 && offset < textLength) {
        if (rebuilt) {
          const size_t from = static_cast<size_t>(offset);
          if (!endobjKnown || from < endobjFrom || (endobjAt != std::string_view::npos && endobjAt < from)) {
            size_t found = text.find("endobj", from);
            while (found != std::string_view::npos && found + 6 < text.size() && !IsPDFWhiteSpace(text[found + 6]))
              found = text.find("endobj", found + 6);
            endobjFrom = from;
            endobjAt = found;
            endobjKnown = true;
          }
          const size_t end = endobjAt;
          length = end == std::string_view::npos ? textLength - offset
                                                 : static_cast<int64_t>(std::min(end + 7, text.size())) - offset;
        } else {
          if (next <= i) next = i + 1;
          while (next < k && keys[next].Offset <= offset) ++next;
          const int64_t end = next < k ? std::min(keys[next].Offset, textLength) : textLength;
          length = end - offset;
        }
      } else {
        offset = 0;  // outside the text: no extent
      }
    }
    FPlaceOfEntry[static_cast<size_t>(keys[i].Entry)] = static_cast<int32_t>(FPlaces.size());
    FPlaces.push_back(
        {e.ObjectNumber, e.Generation, e.Compressed ? 0 : offset, length, e.Compressed, e.StreamNumber, e.StreamIndex});
  }
}

}  // namespace kavrel
