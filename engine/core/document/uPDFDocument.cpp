// The document: life cycle and the load path.
#include "engine/core/document/uPDFDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "engine/content/uPDFForm.h"
#include "engine/core/document/uPDFPageTree.h"
#include "engine/core/object/uPDFExtra.h"
#include "engine/core/object/uPDFFlate.h"
#include "engine/core/object/uPDFLexer.h"
#include "engine/core/object/uPDFObjectCopy.h"
#include "engine/core/object/uPDFUnicode.h"
#include "engine/core/object/uPDFXRef.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/images/uPDFImage.h"
#include "platform/pfFiles.h"
#include "platform/pfTime.h"

namespace kavrel {

namespace {

// Round half to even, as the progress values are computed.
int32_t RoundHalfEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace

TPDFDocument::TPDFDocument(TProgressEvent onProgress) : FOnProgress(std::move(onProgress)) {
  Init();
  Reset();
}

TPDFDocument::~TPDFDocument() {
  // The page tree refers to objects of the structure; it goes first.
  FPageTree.reset();
  FForm.reset();
  FFonts.clear();
  FImages.clear();
  FTempStream.reset();
  FObjects.Clear();
  FStructure.reset();
  if (!FTempFileName.empty()) DeleteFileUtf8(FTempFileName);
}

void TPDFDocument::Init() {
  FTempStream.reset();
  FSwapCursor = 0;
  FFileText = {};
  FLoadedFromFile = false;
  FStructure = std::make_unique<TPDFStructure>();
  FObjects.Clear();
  FFormLoaded = false;
  FHasForm = false;
  FTempFileName.clear();
  FXRefEntries.clear();
  FCheckXREFMode = 0;
}

void TPDFDocument::Reset() {
  FPageTree.reset();
  FForm.reset();
  FFonts.clear();
  FImages.clear();
  ClearGraphicsStates();
  FObjects.Clear();
  FObjectStreams.clear();
  FObjectStreamBytes = 0;
  FObjectStreamDecoded = 0;
  FStructure = std::make_unique<TPDFStructure>();
  FStructure->OnResolve = [this](TPDFObject*, int32_t number, int32_t generation, TPDFObject*& object) {
    object = ResolveObject(number, generation);
  };
  FStructure->OnAddIndirect = [this](TPDFObject*, int32_t& number, int32_t& generation, TPDFObject* object) {
    TPDFIndObj* added = AddObject(object);
    number = added->ObjectNumber;
    generation = added->Generation;
  };
  FTrailer = FStructure->NewDictionary();
  FFileText = {};
  FOwnedText = std::string();
  FMapping.Reset();
  CreatePageTree(nullptr);
  // A reset forgets the Encrypt dictionary and the accepted password; the keys of the last computation
  // stay until the next check.
  FSecurity.Reset();
  FLinearized = false;
  FRebuilt = false;
  FParsedDigests = false;
  FLoadedFromFile = false;
  FFormLoaded = false;
  FHasForm = false;
  FSectionPositions.clear();
  FXRefEntries.clear();
  FXRefNumbers.clear();
}

void TPDFDocument::CreatePageTree(TPDFDictionary* root) {
  FPageTree.reset();
  FPageTree = std::make_unique<TPDFPageTree>(root);
  FPageTree->OnProgress = FOnProgress;
  if (root) {
    FPageTree->OnObject = [this](int32_t number, int32_t generation) { GetObjectDecrypted(number, generation); };
    FPageTree->SelectPage(1);
  }
}

void TPDFDocument::Progress(int32_t value, int32_t& last) {
  if (value == last) return;
  last = value;
  if (FOnProgress) FOnProgress(value);
}

bool TPDFDocument::NewDocument() {
  Reset();
  FVersion = "1.4";
  TPDFStructure& s = *FStructure;
  TPDFDictionary* pages = s.NewDictionary();
  AddObject(pages);
  TPDFDictionary* page = s.NewDictionary();
  AddObject(page);
  pages->SetValue("Type", s.NewName("Pages"));
  pages->SetValue("Count", s.NewNumeric(1));
  pages->SetValue("Kids", s.NewArrayOfObjects({s.NewIndRef(page->ObjectNumber, 0)}));
  page->SetValue("Type", s.NewName("Page"));
  page->SetValue("Parent", s.NewIndRef(pages->ObjectNumber, 0));
  page->SetValue("MediaBox", s.NewArrayOfIntegers({0, 0, 612, 792}));
  page->SetValue("CropBox", s.NewArrayOfIntegers({0, 0, 612, 792}));
  TPDFDictionary* resources = s.NewDictionary();
  resources->SetValue("ProcSet", s.NewArrayOfObjects({s.NewName("PDF"), s.NewName("Text"), s.NewName("ImageB"),
                                                      s.NewName("ImageC"), s.NewName("ImageI")}));
  page->SetValue("Resources", resources);
  TPDFDictionary* catalog = s.NewDictionary();
  AddObject(catalog);
  catalog->SetValue("Type", s.NewName("Catalog"));
  catalog->SetValue("Pages", s.NewIndRef(pages->ObjectNumber, 0));
  TPDFDictionary* info = s.NewDictionary();
  AddObject(info);
  FTrailer->SetValue("Root", s.NewIndRef(catalog->ObjectNumber, 0));
  FTrailer->SetValue("Info", s.NewIndRef(info->ObjectNumber, 0));
  TPDFString* id = s.NewString(NewIDBytes(), skHex);
  FTrailer->SetValue("ID", s.NewArrayOfObjects({id, id}));
  CreatePageTree(pages);
  return true;
}

std::string TPDFDocument::NewIDBytes() const {
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", NowLocal());
  return MD5DigestToString(MD5String(text));
}

bool TPDFDocument::LoadFromString(std::string text) {
  FMapping.Reset();
  FOwnedText = std::move(text);
  FFileText = FOwnedText;
  return LoadText();
}

bool TPDFDocument::LoadText() {
  bool ok = false;
  try {
    ok = Parse();
  } catch (...) {
    ok = false;
  }
  if (!ok) Reset();
  try {
    SetPassword("");
  } catch (...) {
  }
  return ok;
}

bool TPDFDocument::LoadFromStream(TStream& stream) {
  // A regular file is mapped instead of copied: a load then reads only the parts of the file that its
  // answers need. Anything else (a pipe, a memory stream, a file that cannot be mapped) is read whole.
  auto* file = dynamic_cast<THandleStream*>(&stream);
  if (file && FMapping.Map(file->Handle())) {
    const std::string_view whole = FMapping.View();
    const int64_t position = std::max<int64_t>(stream.GetPosition(), 0);
    FOwnedText = std::string();
    FFileText = whole.substr(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(position), whole.size())));
    stream.Seek(0, TSeekOrigin::soEnd);
    return LoadText();
  }
  std::string text;
  try {
    text = stream.ReadAll();
  } catch (...) {
    Reset();
    return false;
  }
  return LoadFromString(std::move(text));
}

bool TPDFDocument::Parse() {
  if (!ReadHeader()) return false;
  if (!ReadCrossReference()) {
    DigestObjects();
    return false;
  }
  FLoadedFromFile = true;
  FPageTree.reset();
  SetPassword("");
  CreatePageTree(GetPagesRoot());
  CheckLinearization();
  DigestObjects();
  return true;
}

bool TPDFDocument::ReadHeader() {
  const std::string_view head = std::string_view(FFileText).substr(0, 1024);
  auto versionAt = [&](size_t pos) -> bool {
    std::string_view ten = head.substr(pos, 10);
    size_t k = 0;
    while (k < ten.size() && ((ten[k] >= '0' && ten[k] <= '9') || ten[k] == '.')) ++k;
    std::string_view run = ten.substr(0, k);
    if (!IsPDFNumber(run)) return false;
    FVersion = std::string(run);
    return true;
  };
  size_t pdf = head.find("%PDF-");
  if (pdf != std::string_view::npos) return versionAt(pdf + 5);
  size_t ps = head.find("%!PS-Adobe-");
  if (ps != std::string_view::npos) {
    std::string_view twenty = head.substr(ps + 11, 20);
    size_t marker = twenty.find("PDF-");
    if (marker != std::string_view::npos) return versionAt(ps + 11 + marker + 4);
  }
  return false;
}

bool TPDFDocument::ReadCrossReference() {
  TPDFXRefReader reader(FFileText);
  reader.OnEntry = [this](int32_t number, int64_t position, int32_t value, char kind) {
    AddXRefEntry(number, position, value, kind);
  };
  reader.OnTrailer = [this](const TPDFDictionary& trailer) { SetTrailer(trailer); };
  reader.OnSection = [this](int64_t offset) { AddSectionPosition(offset); };
  FTrailer = nullptr;
  FStartXRef = -1;
  FStartXRef = reader.FindStartXRef();
  FXRefEntries.clear();
  FXRefEntries.reserve(1000);
  FXRefNumbers.clear();
  FPendingFree.clear();
  FPendingXRefStm = -1;
  const bool ok = reader.ReadSection(FStartXRef);
  if (!FTrailer) FTrailer = FStructure->NewDictionary();
  FRebuilt = reader.Rebuilt;
  BuildIndirectObjects(FRebuilt);
  if (!FRebuilt) RepairMisplacedObjects();
  if (FCheckXREFMode == 2) {
    LoadAllObjects();
  } else if (FCheckXREFMode == 0 && reader.UsesStreamsOnly()) {
    // This load takes every object as parsed, without parsing what no question needs: each object is
    // parsed when first asked for, its digest is that of its parsed text (worked out on first need), and
    // the members of object streams count as decrypted from the start, as parsing them makes them (their
    // stream is what is decrypted), so that decrypting what refers to them never walks into them.
    FParsedDigests = true;
    for (int32_t i = 0; i < FObjects.Count(); ++i)
      if (TPDFIndObj* o = FObjects.GetItem(i); o->Compressed) o->Plain = true;
    // Reading a member of an encrypted file decrypts its object stream in place: the streams are read
    // here, in the order of their first members, as parsing every member reads them.
    if (EncryptionState() == 1)
      for (int32_t i = 0; i < FObjects.Count(); ++i)
        if (const TPDFIndObj* o = FObjects.GetItem(i); o->Compressed) ObjectStream(o->StreamNumber);
  }
  return ok;
}

// True when the object's text starts with its own header "N G obj".
static bool HeaderMatches(std::string_view text, int32_t number, int32_t generation) {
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

// Cross-reference tables whose entries point beside their objects (wrong offsets, malformed entry lines)
// would make those objects read as null. When an entry misses its object, the file is scanned for object
// headers as a rebuild does, and every entry that missed takes the position the scan found; objects the
// scan finds that no section names are added.
void TPDFDocument::RepairMisplacedObjects() {
  bool missed = false;
  for (int32_t i = 0; i < FObjects.Count() && !missed; ++i) {
    const TPDFIndObj* o = FObjects.GetItem(i);
    if (!o->Compressed && !HeaderMatches(ObjectExtent(*o), o->ObjectNumber, o->Generation)) missed = true;
  }
  if (!missed) {
    // Entries the sections could not give (malformed lines, a broken chain) show as an unreachable
    // catalog or page tree.
    auto* catalog = PDFCast<TPDFDictionary>(FTrailer->GetValue("Root", true));
    missed = !catalog || !PDFCast<TPDFDictionary>(catalog->GetValue("Pages", true));
  }
  if (!missed) return;
  std::unordered_map<int32_t, std::pair<int64_t, int32_t>> found;  // number -> (offset, generation)
  TPDFXRefReader scan(FFileText);
  scan.OnEntry = [&found](int32_t number, int64_t position, int32_t value, char kind) {
    if (kind == 'n') found.emplace(number, std::make_pair(position, value));  // the newest copy comes first
  };
  scan.OnTrailer = [](const TPDFDictionary&) {};
  scan.OnSection = [](int64_t) {};
  scan.ReadSection(INT64_MAX);  // no section there: the reader scans the text
  bool changed = false;
  for (TPDFDocXRefEntry& e : FXRefEntries) {
    if (e.Compressed) continue;
    TPDFIndObj* o = FindObject(e.ObjectNumber, e.Generation);
    if (o && HeaderMatches(ObjectExtent(*o), o->ObjectNumber, o->Generation)) continue;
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

void TPDFDocument::AddSectionPosition(int64_t offset) {
  // The free entries of a section hide the older entries of their numbers once the section is complete;
  // the cross-reference stream named by a hybrid section's XRefStm still belongs to that section.
  if (offset != FPendingXRefStm) {
    FPendingFree.clear();
    FPendingXRefStm = -1;
  }
  FSectionPositions.push_back(offset);
}

void TPDFDocument::AddXRefEntry(int32_t number, int64_t position, int32_t value, char kind) {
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
void TPDFDocument::SetTrailer(const TPDFDictionary& trailer) {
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

void TPDFDocument::BuildIndirectObjects(bool rebuilt) {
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

  FObjects.Clear();
  FObjectStreams.clear();
  const int64_t textLength = static_cast<int64_t>(FFileText.size());
  const std::string_view text(FFileText);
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
    Progress(RoundHalfEven(static_cast<double>(static_cast<int64_t>(i) * 100 / static_cast<int64_t>(k)) / 2), last);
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
    auto object = std::make_unique<TPDFIndObj>(this);
    object->ObjectNumber = e.ObjectNumber;
    object->Generation = e.Generation;
    object->Offset = e.Compressed ? 0 : offset;
    object->Length = length;
    object->Compressed = e.Compressed;
    object->StreamNumber = e.StreamNumber;
    object->StreamIndex = e.StreamIndex;
    built.push_back(std::move(object));
  }
  FObjects.AddAll(std::move(built));
}

void TPDFDocument::LoadAllObjects() {
  for (int32_t i = 0; i < FObjects.Count(); ++i) FObjects.GetItem(i)->GetObject();
}

std::string_view TPDFDocument::ObjectExtent(const TPDFIndObj& object) const {
  if (object.Compressed || object.Offset <= 0) return {};
  const int64_t n = static_cast<int64_t>(FFileText.size());
  if (object.Offset >= n) return {};
  const int64_t length = std::clamp<int64_t>(object.Length, 0, n - object.Offset);
  return std::string_view(FFileText).substr(static_cast<size_t>(object.Offset), static_cast<size_t>(length));
}

// Objects the parser may make for the members of object streams of a loaded document: a fixed
// allowance and one for every two bytes of the file; past the limit a member's text ends. The objects
// of the file's own text are not held to it (they take two bytes each at least, so the file bounds
// them). A parsed object takes about 100 bytes, so the allowance comes to about 50 MB; ordinary files
// hold far fewer objects (a tenth of their size in bytes at most in the test corpus).
constexpr size_t kMemberObjectAllowance = size_t{1} << 19;

size_t TPDFDocument::MemberObjectLimit() const {
  return FFileText.empty() ? SIZE_MAX : kMemberObjectAllowance + FFileText.size() / 2;
}

namespace {

// Bytes decoded past the start of the last member of an object stream before its end is looked for:
// most objects are far shorter, so an object stream is usually decoded once and whole.
constexpr size_t kObjectStreamSlack = size_t{64} << 10;

size_t SaturatingSum(int64_t a, size_t b) {
  const auto ua = static_cast<size_t>(std::max<int64_t>(a, 0));
  return ua > SIZE_MAX - b ? SIZE_MAX : ua + b;
}

// Reads the header of a decoded object stream: its members (number, offset) when the header holds n
// pairs before `first`.
using TMembers = std::vector<std::pair<int64_t, int64_t>>;

bool ReadObjectStreamHeader(const std::string& data, int64_t first, int64_t n, size_t objectLimit, TMembers& members) {
  members.clear();
  if (first > static_cast<int64_t>(data.size())) return false;
  TPDFStructure scratch;
  // The header needs its 2n numbers; a longer one is not read further.
  scratch.SetObjectLimit(std::min(objectLimit, static_cast<size_t>(std::min<int64_t>(n, INT32_MAX)) * 2 + 16));
  const std::string header = "[ " + data.substr(0, static_cast<size_t>(first)) + " ]";
  auto* items = PDFCast<TPDFArray>(scratch.ParseObject(header));
  if (!items || items->Count() < 2 * n) return false;
  members.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    auto* num = PDFCast<TPDFNumeric>(items->GetItem(static_cast<int32_t>(2 * i)));
    auto* off = PDFCast<TPDFNumeric>(items->GetItem(static_cast<int32_t>(2 * i + 1)));
    // A number or offset out of range (or no number) reads as -1: no object has it, no data starts there.
    const bool numberFits = num && num->Value >= 0 && num->Value <= INT32_MAX;
    const bool offsetFits = off && off->Value >= 0 && off->Value < 9.0e18;
    members.emplace_back(numberFits ? static_cast<int64_t>(num->Value) : -1,
                         offsetFits ? static_cast<int64_t>(off->Value) : -1);
  }
  return true;
}

// Objects a look at a trailing member may make: a member of more is decoded whole at once rather than
// looked at again and again.
constexpr size_t kTrailingLookObjects = size_t{1} << 16;

enum class TTrailingMembers { End, NeedMore, NeedAll };

// Whether every member whose text runs to the end of the decoded data ends before that end, so that
// decoding further would not change what the members read.
TTrailingMembers LookAtTrailingMembers(std::string_view data, int64_t first, const TMembers& members) {
  const size_t count = members.size();
  for (size_t i = 0; i < count; ++i) {
    const bool runsToEnd = i + 1 == count || members[i + 1].second < 0;
    const int64_t offset = members[i].second;
    if (!runsToEnd || offset < 0) continue;
    const size_t from = SaturatingSum(first, static_cast<size_t>(offset));
    if (from >= data.size()) return TTrailingMembers::NeedMore;
    TPDFStructure scratch;
    scratch.SetObjectLimit(kTrailingLookObjects);
    size_t consumed = 0;
    const std::string_view text = data.substr(from);
    // An object cut short (an unfinished string or array) may read as nothing or run to the end.
    try {
      const bool read = scratch.ParseObject(text, consumed) != nullptr;
      if (scratch.ObjectLimitReached()) return TTrailingMembers::NeedAll;
      if (!read || consumed >= text.size()) return TTrailingMembers::NeedMore;
    } catch (...) {
      return TTrailingMembers::NeedMore;
    }
  }
  return TTrailingMembers::End;
}

}  // namespace

void TPDFDocument::ReadObjectStream(const TPDFStream& stream, int64_t first, int64_t n, TObjectStreamCache& cache) {
  // The stream is decoded as far as its members need: the header, every member's start and the end of
  // the members that run to the end of the data. A stream that claims far more (a decompression bomb
  // behind a small member) costs only what its members use; each retry asks for four times as much,
  // so the retries cost at most a third more than the last decode, and a member too large to look at
  // cheaply has the stream decoded whole.
  cache.First = first;
  size_t wanted = SaturatingSum(first, kObjectStreamSlack);
  // The header takes no more objects than the members may still make.
  const size_t held = static_cast<size_t>(FStructure->Count());
  const size_t objectLimit = MemberObjectLimit() > held ? MemberObjectLimit() - held : 0;
  // All object streams of the document together decode at most twice the bound of one decode for the
  // file, and a stream past that still its first bytes: many small streams that each claim a large
  // decode add up to no more than a few large ones.
  const size_t budget = 2 * DecodedSizeLimit(FFileText.size());
  for (;;) {
    const size_t left = budget > FObjectStreamDecoded ? budget - FObjectStreamDecoded : 0;
    const size_t asked = std::min(wanted, std::max(left, kObjectStreamSlack));
    bool whole = true;
    cache.Data = stream.GetDecodedPrefix(asked, whole);
    FObjectStreamDecoded += cache.Data.size();
    cache.Valid = ReadObjectStreamHeader(cache.Data, first, n, objectLimit, cache.Members);
    if (whole || asked < wanted) return;
    if (cache.Valid) {
      int64_t last = 0;
      for (const auto& member : cache.Members) last = std::max(last, member.second);
      const size_t needed = SaturatingSum(first, SaturatingSum(last, kObjectStreamSlack));
      if (needed <= wanted) {
        const TTrailingMembers look = LookAtTrailingMembers(cache.Data, first, cache.Members);
        if (look == TTrailingMembers::End) return;
        if (look == TTrailingMembers::NeedAll) {
          // Once the members have made all the objects they may, more data would read as nothing.
          if (FStructure->ObjectLimitReached()) return;
          wanted = SIZE_MAX;
          continue;
        }
      }
      wanted = std::max(needed, wanted);
    }
    wanted = wanted > SIZE_MAX / 4 ? SIZE_MAX : wanted * 4;
  }
}

const TPDFDocument::TObjectStreamCache& TPDFDocument::ObjectStream(int32_t number) {
  auto found = FObjectStreams.find(number);
  if (found != FObjectStreams.end()) return found->second;
  static const TObjectStreamCache kInvalid;
  // A stream whose own text leads back to itself (through its Length) reads as invalid.
  if (!FObjectStreamsReading.insert(number).second) return kInvalid;
  TObjectStreamCache cache;
  try {
    TPDFIndObj* holder = FindObject(number, 0);
    auto* stream = holder ? PDFCast<TPDFStream>(holder->GetObject()) : nullptr;
    if (stream && stream->Dictionary()->GetName("Type", true, "") == "ObjStm") {
      if (EncryptionState() == 1) {
        FSecurity.TryEmptyPasswordOnce(FTrailer);
        if (RecheckAcceptedPassword()) holder->Decrypt();
      }
      auto* first = PDFCast<TPDFNumeric>(stream->Dictionary()->GetValue("First"));
      auto* count = PDFCast<TPDFNumeric>(stream->Dictionary()->GetValue("N"));
      if (first && count && first->GetAsInteger() > 0 && count->GetAsInteger() > 0)
        ReadObjectStream(*stream, first->GetAsInteger(), count->GetAsInteger(), cache);
    }
  } catch (...) {
    cache = TObjectStreamCache();
  }
  FObjectStreamsReading.erase(number);
  // The decoded streams kept for reuse stay within the bound of one decode of the whole file: past it
  // the kept ones are dropped (and decoded again when asked for), so many small bombs cannot add up.
  // No caller holds an entry across this call, so dropping them here is safe.
  if (FObjectStreamBytes + cache.Data.size() > DecodedSizeLimit(FFileText.size())) {
    FObjectStreams.clear();
    FObjectStreamBytes = 0;
  }
  FObjectStreamBytes += cache.Data.size();
  return FObjectStreams.emplace(number, std::move(cache)).first->second;
}

std::string TPDFDocument::ReadObjectText(const TPDFIndObj& object) {
  if (!object.Compressed) return std::string(ObjectExtent(object));
  std::string header = std::to_string(object.ObjectNumber) + " " + std::to_string(object.Generation) + " obj\r";
  const TObjectStreamCache& cache = ObjectStream(object.StreamNumber);
  const int64_t index = object.StreamIndex;
  if (!cache.Valid || index < 0 || index >= static_cast<int64_t>(cache.Members.size()) ||
      cache.Members[static_cast<size_t>(index)].first != object.ObjectNumber)
    return header + "null\rendobj";
  const int64_t dataLength = static_cast<int64_t>(cache.Data.size());
  const int64_t o = cache.Members[static_cast<size_t>(index)].second;
  int64_t end = dataLength - cache.First;
  if (index + 1 < static_cast<int64_t>(cache.Members.size()) &&
      cache.Members[static_cast<size_t>(index + 1)].second >= 0)
    end = cache.Members[static_cast<size_t>(index + 1)].second;
  const int64_t from = cache.First + o;
  if (o < 0 || from > dataLength) return header + "null\rendobj";
  const int64_t count = std::clamp<int64_t>(end - o, 0, dataLength - from);
  header.append(cache.Data, static_cast<size_t>(from), static_cast<size_t>(count));
  return header;
}

void TPDFDocument::CheckLinearization() {
  const std::string_view head = std::string_view(FFileText).substr(0, 1024);
  if (head.find("/Linearized") == std::string_view::npos) return;
  const size_t obj = head.find(" obj");
  if (obj == std::string_view::npos) return;
  // The two numbers before " obj": object number and generation.
  size_t p = obj;
  auto readBack = [&](int64_t& value) -> bool {
    while (p > 0 && IsPDFWhiteSpace(head[p - 1])) --p;
    size_t end = p;
    while (p > 0 && head[p - 1] >= '0' && head[p - 1] <= '9') --p;
    if (p == end || end - p > 9) return false;
    value = std::stoll(std::string(head.substr(p, end - p)));
    return true;
  };
  int64_t generation = 0, number = 0;
  if (!readBack(generation) || !readBack(number)) return;
  TPDFIndObj* object = FindObject(static_cast<int32_t>(number), static_cast<int32_t>(generation));
  auto* dict = object ? PDFCast<TPDFDictionary>(object->GetObject()) : nullptr;
  if (dict && dict->IndexOf("Linearized") >= 0) {
    FLinearized = true;
    dict->Clear();
  }
}

void TPDFDocument::DigestObjects() {
  const int32_t n = FObjects.Count();
  int32_t last = 50;  // the pass starts where the first one ended
  for (int32_t i = 0; i < n; ++i) {
    Progress(50 + RoundHalfEven(static_cast<double>(static_cast<int64_t>(i) * 100 / n) / 2), last);
    TPDFIndObj* o = FObjects.GetItem(i);
    if (!o->Parsed && FParsedDigests && !o->SwappedOut)
      o->DeferParsedDigest();  // the source stays as it is until the object is swapped out
    else if (!o->Parsed && o->Compressed)
      o->SetDigest(MD5String(""));
    else if (o->Parsed)
      o->SetDigest(MD5String(o->GetText()));
    else if (!o->SwappedOut)
      o->DeferDigest();  // the extent stays as it is until the object is parsed
    else
      o->SetDigest(MD5String(o->GetSourceText()));
  }
}

bool TPDFDocument::SetTempFile(const std::string& fileName) {
  FTempFileName.clear();
  if (FileExistsUtf8(fileName)) {
    DeleteFileUtf8(fileName);
    if (FileExistsUtf8(fileName)) return false;
  }
  try {
    TZeltFileStream create(Utf8ToWide(fileName), fmZeltCreate);
  } catch (...) {
    return false;
  }
  FTempFileName = fileName;
  return true;
}

void TPDFDocument::WriteSwapRecord(int32_t number, const std::string& text) {
  if (!SwapRecordsEnabled() || text.empty()) return;
  FTempStream->Seek(0, TSeekOrigin::soEnd);
  uint8_t head[8];
  const uint32_t n = static_cast<uint32_t>(number), len = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) {
    head[i] = static_cast<uint8_t>(n >> (8 * i));
    head[4 + i] = static_cast<uint8_t>(len >> (8 * i));
  }
  FTempStream->Write(head, 8);
  FTempStream->Write(text.data(), static_cast<int64_t>(text.size()));
}

std::string TPDFDocument::ReadSwapRecord(int32_t number) {
  if (FTempFileName.empty() || !FTempStream) return std::string();
  const int64_t size = FTempStream->GetSize();
  if (size <= 0) return std::string();
  auto search = [&](int64_t from, int64_t to, std::string& out) -> bool {
    int64_t pos = from;
    while (pos + 8 <= to) {
      uint8_t head[8];
      FTempStream->SetPosition(pos);
      if (FTempStream->Read(head, 8) != 8) return false;
      uint32_t n = 0, len = 0;
      for (int i = 0; i < 4; ++i) {
        n |= static_cast<uint32_t>(head[i]) << (8 * i);
        len |= static_cast<uint32_t>(head[4 + i]) << (8 * i);
      }
      if (static_cast<int64_t>(len) > size - pos - 8) return false;
      if (static_cast<int32_t>(n) == number) {
        out.resize(len);
        if (FTempStream->Read(out.data(), len) != static_cast<int64_t>(len)) return false;
        FSwapCursor = static_cast<uint32_t>(pos + 8 + len);
        return true;
      }
      pos += 8 + static_cast<int64_t>(len);
    }
    return false;
  };
  std::string out;
  if (search(FSwapCursor, size, out) || search(0, size, out)) return out;
  return std::string();
}

// ---------------------------------------------------------------------------------------------------
// Standard security handler

int32_t TPDFDocument::EncryptionState() {
  return FSecurity.State(FTrailer);
}

void TPDFDocument::SetPassword(const std::string& password) {
  FSecurity.SetPassword(FTrailer, password);
}

bool TPDFDocument::CheckUserPassword(const std::string& password) {
  return FSecurity.CheckUserPassword(FTrailer, password);
}

bool TPDFDocument::CheckOwnerPassword(const std::string& password) {
  return FSecurity.CheckOwnerPassword(FTrailer, password);
}

int32_t TPDFDocument::SecurityInfo() {
  return FSecurity.CipherInfo(FTrailer);
}

int32_t TPDFDocument::EncryptionStrength() {
  return FSecurity.Strength(FTrailer);
}

const TPDFEncryptDictionary& TPDFDocument::Encryption() {
  return FSecurity.Dictionary(FTrailer);
}

uint32_t TPDFDocument::PermissionBits() {
  return FSecurity.PermissionBits(FTrailer);
}

bool TPDFDocument::RecheckAcceptedPassword() {
  return FSecurity.RecheckAcceptedPassword(FTrailer);
}

void TPDFDocument::DecryptObject(TPDFObject* value, int32_t number, int32_t generation) {
  FSecurity.DecryptObject(number, generation, value);
}

void TPDFDocument::GetObjectDecrypted(int32_t number, int32_t generation) {
  if (EncryptionState() != 1 || !PasswordAccepted()) return;
  std::vector<std::pair<int32_t, int32_t>> pending{{number, generation}};
  // Iterative, so that long chains of references (outlines, page trees) never deepen the stack.
  std::vector<TPDFObject*> walk;
  while (!pending.empty()) {
    auto [n, g] = pending.back();
    pending.pop_back();
    TPDFIndObj* object = FindObject(n, g);
    if (!object || object->Plain) continue;
    object->Decrypt();
    walk.assign(1, object->Value);
    while (!walk.empty()) {
      TPDFObject* v = walk.back();
      walk.pop_back();
      if (auto* d = PDFCast<TPDFDictionary>(v)) {
        for (int32_t i = 0; i < d->Count(); ++i) walk.push_back(d->GetPair(i).second);
      } else if (auto* a = PDFCast<TPDFArray>(v)) {
        for (int32_t i = 0; i < a->Count(); ++i) walk.push_back(a->GetItem(i));
      } else if (auto* r = PDFCast<TPDFIndRef>(v)) {
        pending.emplace_back(r->RefObjectNumber, r->RefGeneration);
      }
    }
  }
}

void TPDFDocument::DecryptReferencedObjects(TPDFObject* value) {
  if (auto* r = PDFCast<TPDFIndRef>(value)) {
    GetObjectDecrypted(r->RefObjectNumber, r->RefGeneration);
  } else if (auto* d = PDFCast<TPDFDictionary>(value)) {
    for (int32_t i = 0; i < d->Count(); ++i) DecryptReferencedObjects(d->GetPair(i).second);
  } else if (auto* a = PDFCast<TPDFArray>(value)) {
    for (int32_t i = 0; i < a->Count(); ++i) DecryptReferencedObjects(a->GetItem(i));
  }
}

}  // namespace kavrel
