// The load of the cross-reference information: sections, the merge of their entries, the trailer, the
// indirect objects and their repair.
#include "engine/document/uPDFDocumentLoader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "engine/document/uPDFDocument.h"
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

void TPDFDocumentLoader::Reset() {
  FXRefEntries.clear();
  FXRefNumbers.clear();
  FPendingFree.clear();
  FPendingXRefStm = -1;
  FSectionPositions.clear();
  FStartXRef = -1;
  FRebuilt = false;
}

bool TPDFDocumentLoader::ReadCrossReference() {
  TPDFXRefReader reader(FDocument.FFileText);
  reader.OnEntry = [this](int32_t number, int64_t position, int32_t value, char kind) {
    AddXRefEntry(number, position, value, kind);
  };
  reader.OnTrailer = [this](const TPDFDictionary& trailer) { SetTrailer(trailer); };
  reader.OnSection = [this](int64_t offset) { AddSectionPosition(offset); };
  FDocument.FTrailer = nullptr;
  FStartXRef = -1;
  FStartXRef = reader.FindStartXRef();
  FXRefEntries.clear();
  FXRefEntries.reserve(1000);
  FXRefNumbers.clear();
  FPendingFree.clear();
  FPendingXRefStm = -1;
  const bool ok = reader.ReadSection(FStartXRef);
  if (!FDocument.FTrailer) FDocument.FTrailer = FDocument.FStructure->NewDictionary();
  FRebuilt = reader.Rebuilt;
  BuildIndirectObjects(FRebuilt);
  if (!FRebuilt) RepairMisplacedObjects();
  if (FDocument.FCheckXREFMode == 2) {
    FDocument.LoadAllObjects();
  } else if (FDocument.FCheckXREFMode == 0 && reader.UsesStreamsOnly()) {
    // This load takes every object as parsed, without parsing what no question needs: each object is
    // parsed when first asked for, its digest is that of its parsed text (worked out on first need), and
    // the members of object streams count as decrypted from the start, as parsing them makes them (their
    // stream is what is decrypted), so that decrypting what refers to them never walks into them.
    FDocument.FParsedDigests = true;
    for (int32_t i = 0; i < FDocument.FObjects.Count(); ++i)
      if (TPDFIndObj* o = FDocument.FObjects.GetItem(i); o->Compressed) o->Plain = true;
    // Reading a member of an encrypted file decrypts its object stream in place: the streams are read
    // here, in the order of their first members, as parsing every member reads them.
    if (FDocument.EncryptionState() == 1)
      for (int32_t i = 0; i < FDocument.FObjects.Count(); ++i)
        if (const TPDFIndObj* o = FDocument.FObjects.GetItem(i); o->Compressed)
          FDocument.FStreams.ObjectStream(o->StreamNumber);
  }
  return ok;
}

// True when the object's text starts with its own header "N G obj".
namespace {

bool HeaderMatches(std::string_view text, int32_t number, int32_t generation) {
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
  if (!read(n)) return false;
  skip();
  if (!read(g)) return false;
  skip();
  return n == number && g == generation && text.substr(p, 3) == "obj";
}

}  // namespace

// Cross-reference tables whose entries point beside their objects (wrong offsets, malformed entry lines)
// would make those objects read as null. When an entry misses its object, the file is scanned for object
// headers as a rebuild does, and every entry that missed takes the position the scan found; objects the
// scan finds that no section names are added.
void TPDFDocumentLoader::RepairMisplacedObjects() {
  bool missed = false;
  for (int32_t i = 0; i < FDocument.FObjects.Count() && !missed; ++i) {
    const TPDFIndObj* o = FDocument.FObjects.GetItem(i);
    if (!o->Compressed && !HeaderMatches(FDocument.ObjectExtent(*o), o->ObjectNumber, o->Generation)) missed = true;
  }
  if (!missed) {
    // Entries the sections could not give (malformed lines, a broken chain) show as an unreachable
    // catalog or page tree.
    auto* catalog = PDFCast<TPDFDictionary>(FDocument.FTrailer->GetValue("Root", true));
    missed = !catalog || !PDFCast<TPDFDictionary>(catalog->GetValue("Pages", true));
  }
  if (!missed) return;
  std::unordered_map<int32_t, std::pair<int64_t, int32_t>> found;  // number -> (offset, generation)
  TPDFXRefReader scan(FDocument.FFileText);
  scan.OnEntry = [&found](int32_t number, int64_t position, int32_t value, char kind) {
    if (kind == 'n') found.emplace(number, std::make_pair(position, value));  // the newest copy comes first
  };
  scan.OnTrailer = [](const TPDFDictionary&) {};
  scan.OnSection = [](int64_t) {};
  scan.ReadSection(INT64_MAX);  // no section there: the reader scans the text
  bool changed = false;
  for (TPDFDocXRefEntry& e : FXRefEntries) {
    if (e.Compressed) continue;
    TPDFIndObj* o = FDocument.FindObject(e.ObjectNumber, e.Generation);
    if (o && HeaderMatches(FDocument.ObjectExtent(*o), o->ObjectNumber, o->Generation)) continue;
    auto it = found.find(e.ObjectNumber);
    if (it == found.end()) continue;
    e.Offset = it->second.first;
    e.Generation = it->second.second;
    changed = true;
  }
  for (const auto& [number, place] : found) {
    if (FXRefNumbers.count(number)) continue;
    TPDFDocXRefEntry e;
    e.ObjectNumber = number;
    e.Offset = place.first;
    e.Generation = place.second;
    e.InUse = true;
    FXRefEntries.push_back(e);
    FXRefNumbers.insert(number);
    changed = true;
  }
  if (changed) BuildIndirectObjects(false);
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
    if (number > 0 && FXRefNumbers.insert(number).second) FPendingFree.insert(number);
    return;
  }
  if (kind != 'n' && kind != 'c') return;
  if (FXRefNumbers.count(number)) {
    // Only the companion stream of a hybrid section may fill a number that its own table marks free.
    if (!FPendingFree.erase(number)) return;
  } else {
    FXRefNumbers.insert(number);
  }
  TPDFDocXRefEntry e;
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
  if (FDocument.FTrailer) return;
  auto* d = PDFCast<TPDFDictionary>(CopyPDFObject(*FDocument.FStructure, &trailer));
  if (!d) return;
  for (const char* key : {"Prev", "Type", "W", "Index", "Length", "Filter", "XRefStm"}) d->DeleteKey(key);
  FDocument.FTrailer = d;
}

void TPDFDocumentLoader::BuildIndirectObjects(bool rebuilt) {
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

  FDocument.FObjects.Clear();
  FDocument.FStreams.Clear();
  const int64_t textLength = static_cast<int64_t>(FDocument.FFileText.size());
  const std::string_view text(FDocument.FFileText);
  std::vector<std::unique_ptr<TPDFIndObj>> built;
  built.reserve(keys.size());
  int32_t last = 0;
  const size_t k = keys.size();
  size_t next = 0;  // first key with a greater offset than the current one
  // The first "endobj" followed by white space (or the end) at or after the offset it was looked for
  // from: the keys come in offset order, so objects without their own "endobj" share one search.
  size_t endobjFrom = 0, endobjAt = std::string_view::npos;
  bool endobjKnown = false;
  for (size_t i = 0; i < k; ++i) {
    FDocument.Progress(RoundHalfEven(static_cast<double>(static_cast<int64_t>(i) * 100 / static_cast<int64_t>(k)) / 2),
                       last);
    if (keys[i].Entry < 0) continue;
    const TPDFDocXRefEntry& e = FXRefEntries[static_cast<size_t>(keys[i].Entry)];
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
    auto object = std::make_unique<TPDFIndObj>(&FDocument);
    object->ObjectNumber = e.ObjectNumber;
    object->Generation = e.Generation;
    object->Offset = e.Compressed ? 0 : offset;
    object->Length = length;
    object->Compressed = e.Compressed;
    object->StreamNumber = e.StreamNumber;
    object->StreamIndex = e.StreamIndex;
    built.push_back(std::move(object));
  }
  FDocument.FObjects.AddAll(std::move(built));
}

}  // namespace kavrel
