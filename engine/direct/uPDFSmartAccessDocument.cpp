// The direct-access document: changed objects, the incremental update and the complete file, and the
// editing of the page tree.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFObjectCopy.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// The index of the first kid that refers to (number, generation); -1 when none does.
int32_t IndexOfReference(const TPDFArray* kids, int32_t number, int32_t generation) {
  for (int32_t i = 0; i < kids->Count(); ++i) {
    const auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i));
    if (ref && ref->RefObjectNumber == number && ref->RefGeneration == generation) return i;
  }
  return -1;
}

// A page count as a node holds it: never below 0, and within the 32-bit counts of this engine.
int32_t ClampedCount(int64_t count) {
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, std::numeric_limits<int32_t>::max()));
}

// True when the object is or holds (directly, through arrays and dictionaries) a string or a stream.
bool HoldsStringOrStream(const TPDFObject* object) {
  std::vector<const TPDFObject*> parts{object};
  while (!parts.empty()) {
    const TPDFObject* part = parts.back();
    parts.pop_back();
    if (PDFCast<TPDFString>(part) || PDFCast<TPDFStream>(part)) return true;
    if (auto* array = PDFCast<TPDFArray>(part)) {
      for (int32_t i = 0; i < array->Count(); ++i)
        if (const TPDFObject* item = array->GetItem(i)) parts.push_back(item);
    } else if (auto* dictionary = PDFCast<TPDFDictionary>(part)) {
      for (int32_t i = 0; i < dictionary->Count(); ++i)
        if (const TPDFObject* value = dictionary->GetPair(i).second) parts.push_back(value);
    }
  }
  return false;
}

}  // namespace

TSmartPDFDocument::TSmartPDFDocument(TSmartPDFReader* reader)
    : Structure(std::make_unique<TPDFStructure>()), Reader(reader) {
  // References inside the kept objects resolve through the changed objects first.
  Structure->OnResolve = [this](TPDFObject*, int32_t number, int32_t, TPDFObject*& object) {
    object = GetObject(number);
  };
  ReadCatalog();
  ReadAcroForm();
}

TSmartPDFDocument::~TSmartPDFDocument() {
  Structure->OnResolve = nullptr;
}

// ---- Object bookkeeping -------------------------------------------------------------------------------

void TSmartPDFDocument::ReadCatalog() {
  FPageCountKnown = false;
  if (!Reader->Trailer) return;
  if (TPDFIndRef* r = Reader->GetTrailerReference("Root")) {
    RootRef = Structure->NewIndRef(r->RefObjectNumber, r->RefGeneration);
    Root = PDFCast<TPDFDictionary>(GetObject(r->RefObjectNumber));
  }
  if (!Root) Root = Reader->GetTrailerDictionary("Root");
  if (TPDFIndRef* r = Reader->GetTrailerReference("Info")) {
    InfoRef = Structure->NewIndRef(r->RefObjectNumber, r->RefGeneration);
    InfoDict = PDFCast<TPDFDictionary>(GetObject(r->RefObjectNumber));
  }
  // A catalog without /Type is taken as the document takes it; one of another type is not.
  if (!Root || (Root->IndexOf("Type") >= 0 && Root->GetName("Type", false, "") != "Catalog")) return;
  if (auto* p = PDFCast<TPDFIndRef>(Root->GetValue("Pages", false))) {
    PagesRef = Structure->NewIndRef(p->RefObjectNumber, p->RefGeneration);
    Pages = PDFCast<TPDFDictionary>(GetObject(p->RefObjectNumber));
  }
}

void TSmartPDFDocument::ReadAcroForm() {
  if (!Root) return;
  if (auto* a = PDFCast<TPDFIndRef>(Root->GetValue("AcroForm", false))) {
    AcroFormRef = Structure->NewIndRef(a->RefObjectNumber, a->RefGeneration);
    AcroForm = PDFCast<TPDFDictionary>(GetObject(a->RefObjectNumber));
  }
}

TPDFObject* TSmartPDFDocument::GetObject(int32_t n, TPDFStructure* structure) {
  auto it = FChangedIndex.find(n);
  if (it != FChangedIndex.end()) return ChangedObjects[it->second];
  return Reader->ReadObject(n, structure ? structure : Structure.get());
}

void TSmartPDFDocument::SetChangedObject(int32_t n, TPDFObject* object) {
  if (n < 1 || !object) return;
  if (PagesRef && n == PagesRef->RefObjectNumber) FPageCountKnown = false;
  auto it = FChangedIndex.find(n);
  if (it != FChangedIndex.end()) {
    ChangedObjects[it->second] = object;
    return;
  }
  FChangedIndex.emplace(n, ChangedObjects.size());
  ChangedObjects.push_back(object);
  ChangedNumbers.AddValue(n);
  FHighestChanged = std::max(FHighestChanged, n);
}

TPDFIndRef* TSmartPDFDocument::AddObject(TPDFObject* object) {
  const int32_t last = GetLastObjectNumber();
  if (last >= std::numeric_limits<int32_t>::max() - 1)
    throw ESmartPDFWriteError("No object number is left for a new object");
  const int32_t n = last + 1;
  SetChangedObject(n, object);
  FNewNumbers.insert(n);
  return Structure->NewIndRef(n, 0);
}

int32_t TSmartPDFDocument::GetLastObjectNumber() const {
  return std::max(Reader->GetLastObjectNumber(), FHighestChanged);
}

int32_t TSmartPDFDocument::GetGeneration(int32_t n) const {
  return Reader->GetGeneration(n);
}

int32_t TSmartPDFDocument::WrittenGeneration(int32_t n) const {
  return Reader->WrittenGeneration(n);
}

int32_t TSmartPDFDocument::FileGeneration(int32_t n) const {
  return Reader->FileGeneration(n);
}

TPDFObject* TSmartPDFDocument::Editable(int32_t n) {
  if (n < 1) return nullptr;
  auto it = FChangedIndex.find(n);
  if (it != FChangedIndex.end()) return ChangedObjects[it->second];
  TPDFObject* object = Reader->ReadObject(n, Structure.get());
  if (object) SetChangedObject(n, object);
  return object;
}

TPDFObject* TSmartPDFDocument::Read(TPDFObject* value, TPDFStructure& structure) {
  if (auto* ref = PDFCast<TPDFIndRef>(value)) return GetObject(ref->RefObjectNumber, &structure);
  return value;
}

bool TSmartPDFDocument::Encrypting() const {
  return Info && Info->Crypt && Info->Crypt->State == 1;
}

bool TSmartPDFDocument::HeldInClear(int32_t n) const {
  return FNewNumbers.count(n) > 0 || Reader->IsInObjectStream(n);
}

std::string TSmartPDFDocument::SavedText(int32_t n, int32_t generation, const TPDFObject* object, bool renumber) {
  if (!object) return "null";
  const bool encrypt = Encrypting() && HeldInClear(n);
  // An object the file encrypted with the keys of a generation it is not written with.
  const bool rekey = Encrypting() && !HeldInClear(n) && generation != FileGeneration(n) &&
                     Info->Crypt->Handler.EncryptObjectNumber != n;
  renumber = renumber && Reader->RenumbersGenerations();
  if (!encrypt && !rekey && !renumber && object->Kind() != TPDFObjectKind::Stream) return object->WriteToString();
  TPDFStructure temporary;
  TPDFObject* copy = CopyPDFObject(temporary, object);
  if (renumber) Reader->RenumberReferences(copy);
  if (rekey) {
    if (Info->Crypt->FileKey.empty() && HoldsStringOrStream(object))
      throw ESmartPDFWriteError("Object " + std::to_string(n) + " cannot be encrypted anew: no key is known");
    Info->DecryptObject(copy, n, FileGeneration(n));
    Info->EncryptObject(copy, n, generation);
  }
  if (encrypt) {
    // (An object without strings and streams has nothing to encrypt: it needs no key.)
    if (Info->Crypt->FileKey.empty() && HoldsStringOrStream(object))
      throw ESmartPDFWriteError("Object " + std::to_string(n) + " cannot be encrypted: no key is known");
    Info->EncryptObject(copy, n, generation);
  }
  if (auto* stream = PDFCast<TPDFStream>(copy)) {
    stream->Dictionary()->SetValue("Length", temporary.NewNumeric(static_cast<double>(stream->GetData().size())));
  }
  return copy->WriteToString();
}

TPDFDictionary* TSmartPDFDocument::UpdateTrailer(int32_t highest) {
  auto* trailer = PDFCast<TPDFDictionary>(CopyPDFObject(*Structure, Reader->FirstTrailer()));
  if (!trailer) trailer = Structure->NewDictionary();
  TSmartPDFWriter::RemoveStreamKeys(trailer);
  for (const char* key : {"Root", "Info", "Encrypt"}) {
    if (trailer->IndexOf(key) >= 0) continue;
    if (TPDFIndRef* r = Reader->GetTrailerReference(key))
      trailer->SetValue(key, Structure->NewIndRef(r->RefObjectNumber, r->RefGeneration));
  }
  // An info dictionary that SetInformation made.
  if (InfoRef && trailer->IndexOf("Info") < 0)
    trailer->SetValue("Info", Structure->NewIndRef(InfoRef->RefObjectNumber, InfoRef->RefGeneration));
  if (trailer->IndexOf("ID") < 0 && Reader->Trailer && Reader->Trailer != Reader->FirstTrailer()) {
    if (TPDFObject* id = Reader->Trailer->GetValue("ID", false)) trailer->SetValue("ID", CopyPDFObject(*Structure, id));
  }
  trailer->RemoveKey("Size");
  trailer->SetValue("Size", Structure->NewNumeric(static_cast<double>(highest) + 1));
  trailer->RemoveKey("Prev");
  trailer->SetValue("Prev", Structure->NewNumeric(static_cast<double>(Reader->StartXRef)));
  return trailer;
}

TPDFDictionary* TSmartPDFDocument::WriteChangedObjects(TSmartPDFWriter& writer) {
  int32_t m = Reader->GetLastObjectNumber();
  for (size_t i = 0; i < ChangedObjects.size(); ++i) {
    const int32_t n = ChangedNumbers.GetValue(static_cast<int32_t>(i));
    m = std::max(m, n);
    if (Reader->GenerationRenumbered(n))
      throw ESmartPDFWriteError("Object " + std::to_string(n) + " has a generation no table line can hold");
    const int32_t generation = FileGeneration(n);
    writer.WriteObject(n, generation, SavedText(n, generation, ChangedObjects[i]));
  }
  return UpdateTrailer(m);
}

void TSmartPDFDocument::AppendUpdate(const std::string& fileName) {
  int error = 0;
  const int fd = OpenRegularFileUtf8(fileName, O_RDWR, &error);
  if (fd < 0) throw ESmartPDFWriteError("The file cannot be opened for writing: " + std::string(std::strerror(error)));
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || static_cast<int64_t>(size) != Reader->FileSize())
    throw ESmartPDFWriteError("The file is not the one the reader opened (its size changed)");
  TMemoryStream update;
  // The update starts on a line of its own: a file that ends without a line end ("%%EOF" as its last
  // bytes) gets one first, which the offsets of the update count.
  char last = '\n';
  if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1)
    throw ESmartPDFWriteError("The end of the file cannot be read: " + std::string(std::strerror(errno)));
  if (last != '\n' && last != '\r') update.Write("\n", 1);
  const int64_t lead = update.GetSize();
  // The update is made whole before the file is touched; only the append itself can fail half-way.
  auto make = [&] {
    update.Data().resize(static_cast<size_t>(lead));
    update.SetPosition(lead);
    TSmartPDFWriter writer(&update);
    TPDFDictionary* trailer = WriteChangedObjects(writer);
    // The file's table no longer leads to the places the reader mended: an update that pointed back to
    // it (/Prev) would leave readers the same damage to mend, so it carries a complete table of its own
    // and no /Prev. Every number it counts is placed there: the objects it leaves at their mended places
    // (their headers checked there), those it writes at their new ones; an object of an object stream, which a classic
    // table cannot name, is written as an object of its own. (Not while an object has a generation no table line holds:
    // the update cannot name it, and the file's table, which readers mend as the reader did, still leads to it.)
    const bool complete = Reader->PlacesMended() && !Reader->RenumbersGenerations();
    if (complete) {
      TSmartRenewedStructure temporary;
      const int32_t highest = Reader->GetLastObjectNumber();
      for (int32_t n = 1; n <= highest; ++n) {
        if (FChangedIndex.count(n)) continue;
        const TSmartXRefEntry& e = Reader->Entries[static_cast<size_t>(n)];
        if (e.Kind == 'n') {
          // (A place that does not hold its object, which a table the scan read may still give, is free.)
          if (Reader->HoldsObjectHeader(n)) writer.KeepPlace(n, e.Generation, e.Offset);
        } else if (e.Kind == 'c') {
          if (TPDFObject* object = GetObject(n, &temporary.Next()))
            writer.WriteObject(n, FileGeneration(n), SavedText(n, FileGeneration(n), object));
        }
      }
      trailer->RemoveKey("Prev");
    }
    writer.WriteTrailer(trailer, size, complete);
  };
  // A repair while the update is made (an object of an object stream read for it needs an object no
  // section places) moves places some lines were made from: the update is made again over the new ones.
  const int32_t changes = Reader->PlaceChanges();
  make();
  if (Reader->PlaceChanges() != changes) make();
  const std::string& bytes = update.Data();
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok) {
    const int cause = errno;
    // The old file stays readable: everything appended is cut away again.
    if (::ftruncate(fd, size) != 0) {
      // Nothing more can be done here; the failure below is reported either way.
    }
    throw ESmartPDFWriteError("The update could not be appended: " + std::string(std::strerror(cause)));
  }
}

TPDFDictionary* TSmartPDFDocument::CompleteTrailer(TPDFStructure& structure) {
  auto* trailer = PDFCast<TPDFDictionary>(CopyPDFObject(structure, Reader->Trailer));
  if (!trailer) trailer = structure.NewDictionary();
  TSmartPDFWriter::RemoveStreamKeys(trailer);
  trailer->RemoveKey("Prev");
  for (const char* key : {"Root", "Info", "Encrypt"}) {
    if (trailer->IndexOf(key) >= 0) continue;
    if (TPDFIndRef* r = Reader->GetTrailerReference(key))
      trailer->SetValue(key, structure.NewIndRef(r->RefObjectNumber, r->RefGeneration));
  }
  if (InfoRef && trailer->IndexOf("Info") < 0)
    trailer->SetValue("Info", structure.NewIndRef(InfoRef->RefObjectNumber, InfoRef->RefGeneration));
  Reader->RenumberReferences(trailer);
  return trailer;
}

void TSmartPDFDocument::WriteCompleteFile(TSmartPDFWriter& writer, const std::string& version) {
  writer.WriteHeader(version);
  const int32_t last = GetLastObjectNumber();
  TSmartRenewedStructure temporary;
  for (int32_t i = 1; i <= last; ++i) {
    if (OnProgress) OnProgress(static_cast<int32_t>(static_cast<int64_t>(i) * 100 / last));
    TPDFObject* object = GetObject(i, &temporary.Next());
    // A number without an object is a free entry of the new table. Cross-reference streams and object
    // streams describe the old file only: the new one has its own table and holds every object by itself.
    if (!object || IsStorageStream(object)) continue;
    const int32_t generation = WrittenGeneration(i);
    writer.WriteObject(i, generation, SavedText(i, generation, object));
  }
  if (OnProgress) OnProgress(100);
  TPDFStructure trailerStructure;
  writer.WriteTrailer(CompleteTrailer(trailerStructure), 0, true);
}

void TSmartPDFDocument::SaveCompleteFile(const std::string& fileName, const std::string& version) {
  const bool written = WriteFileAtomically(fileName, [&](TStream& out) {
    TSmartPDFWriter writer(&out);
    WriteCompleteFile(writer, version);
    return true;
  });
  if (!written) throw ESmartPDFWriteError("The file could not be written: " + fileName);
}

// ---- Pages --------------------------------------------------------------------------------------------

TPDFDictionary* TSmartPDFDocument::GetPageDictionary(TPDFIndRef* page) {
  return page ? PDFCast<TPDFDictionary>(GetObject(page->RefObjectNumber)) : nullptr;
}

int32_t TSmartPDFDocument::GetPageCount() {
  if (!PagesRef) return 1;
  if (FPageCountKnown) return FPageCount;
  TPDFStructure temporary;
  auto* root = PDFCast<TPDFDictionary>(GetObject(PagesRef->RefObjectNumber, &temporary));
  auto* count = root ? PDFCast<TPDFNumeric>(Read(root->GetValue("Count", false), temporary)) : nullptr;
  // A root node of many kids is long: it is read once, not on every call.
  FPageCount = count ? count->GetAsInteger() : 1;
  FPageCountKnown = true;
  return FPageCount;
}

TPDFIndRef* TSmartPDFDocument::PageBelow(int32_t nodeNumber, int32_t nodeGeneration, int32_t n) {
  TPDFStructure temporary;
  std::unordered_set<int32_t> visited;
  int32_t current = nodeNumber;
  int32_t currentGeneration = nodeGeneration;
  for (int32_t depth = 0; depth < kMaxTreeDepth && visited.insert(current).second; ++depth) {
    auto* node = PDFCast<TPDFDictionary>(GetObject(current, &temporary));
    if (!node) return nullptr;
    auto* kids = PDFCast<TPDFArray>(Read(node->GetValue("Kids", false), temporary));
    if (!kids) return nullptr;
    int64_t sum = 0;
    TPDFIndRef* last = nullptr;
    bool lastIsPage = false;
    int64_t lastCount = 0;
    for (int32_t i = 0; i < kids->Count() && sum < n; ++i) {
      auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i));
      auto* kid = ref ? PDFCast<TPDFDictionary>(GetObject(ref->RefObjectNumber, &temporary)) : nullptr;
      int64_t count = 0;
      bool isPage = false;
      if (kid) {
        const std::string type = kid->GetName("Type", false, "");
        if (type == "Page") {
          count = 1;
          isPage = true;
        } else if (type == "Pages") {
          auto* c = PDFCast<TPDFNumeric>(Read(kid->GetValue("Count", false), temporary));
          count = c ? std::max<int64_t>(c->GetAsInteger(), 0) : 0;
        }
      }
      if (count == 0) continue;
      sum += count;
      last = ref;
      lastIsPage = isPage;
      lastCount = count;
    }
    if (!last || sum < n) return nullptr;
    if (lastIsPage) return sum == n ? Structure->NewIndRef(last->RefObjectNumber, last->RefGeneration) : nullptr;
    // Descend into the node that holds page n.
    n -= static_cast<int32_t>(sum - lastCount);
    current = last->RefObjectNumber;
    currentGeneration = last->RefGeneration;
  }
  (void)currentGeneration;
  return nullptr;
}

TPDFIndRef* TSmartPDFDocument::FindPageByNumber(int32_t n) {
  if (!PagesRef || n < 1) return nullptr;
  return PageBelow(PagesRef->RefObjectNumber, PagesRef->RefGeneration, n);
}

TPDFIndRef* TSmartPDFDocument::FindNextPage(int32_t n, TPDFIndRef* previous) {
  if (previous) {
    TPDFStructure temporary;
    const std::pair<int32_t, int32_t> at{previous->RefObjectNumber, previous->RefGeneration};
    if (FFoundParent == 0 || FFoundIndex >= FFoundKids.size() || FFoundKids[FFoundIndex] != at) {
      // The node that lists previous, read once for the pages that follow it there.
      FFoundParent = 0;
      FFoundKids.clear();
      auto* page = PDFCast<TPDFDictionary>(GetObject(at.first, &temporary));
      auto* parentRef = page ? PDFCast<TPDFIndRef>(page->GetValue("Parent", false)) : nullptr;
      auto* parent = parentRef ? PDFCast<TPDFDictionary>(GetObject(parentRef->RefObjectNumber, &temporary)) : nullptr;
      auto* kids = parent ? PDFCast<TPDFArray>(Read(parent->GetValue("Kids", false), temporary)) : nullptr;
      if (kids) {
        FFoundKids.reserve(static_cast<size_t>(kids->Count()));
        for (int32_t i = 0; i < kids->Count(); ++i) {
          auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i));
          FFoundKids.emplace_back(ref ? ref->RefObjectNumber : 0, ref ? ref->RefGeneration : 0);
        }
        const auto found = std::find(FFoundKids.begin(), FFoundKids.end(), at);
        if (found != FFoundKids.end()) {
          FFoundParent = parentRef->RefObjectNumber;
          FFoundIndex = static_cast<size_t>(found - FFoundKids.begin());
        }
      }
    }
    if (FFoundParent != 0 && FFoundIndex + 1 < FFoundKids.size()) {
      const auto [number, generation] = FFoundKids[FFoundIndex + 1];
      auto* kid = number > 0 ? PDFCast<TPDFDictionary>(GetObject(number, &temporary)) : nullptr;
      const std::string type = kid ? kid->GetName("Type", false, "") : std::string();
      if (type == "Page") {
        ++FFoundIndex;
        return Structure->NewIndRef(number, generation);
      }
      // An intermediate node: its first page, listed by another node.
      if (type == "Pages") {
        if (TPDFIndRef* first = PageBelow(number, generation, 1)) return first;
      }
    }
  }
  return FindPageByNumber(n);
}

TPDFIndRef* TSmartPDFDocument::FindPage(int32_t n) {
  TPDFIndRef* result = (LastPageRef && n == LastPageNumber + 1) ? FindNextPage(n, LastPageRef) : FindPageByNumber(n);
  LastPageNumber = n;
  LastPageRef = result;
  return result;
}

bool TSmartPDFDocument::IsPage(TPDFIndRef* reference) {
  if (!reference || reference->Owner != Structure.get()) return false;
  TPDFStructure temporary;
  auto* d = PDFCast<TPDFDictionary>(GetObject(reference->RefObjectNumber, &temporary));
  return d && d->GetName("Type", false, "") == "Page";
}

TPDFArray* TSmartPDFDocument::EditableKids(int32_t node) {
  TPDFDictionary* d = EditableDictionary(node);
  if (!d) return nullptr;
  TPDFObject* value = d->GetValue("Kids", false);
  if (auto* ref = PDFCast<TPDFIndRef>(value)) return PDFCast<TPDFArray>(Editable(ref->RefObjectNumber));
  return PDFCast<TPDFArray>(value);
}

TPDFArray* TSmartPDFDocument::GetRootKids() {
  if (!PagesRef) return nullptr;
  TPDFArray* kids = EditableKids(PagesRef->RefObjectNumber);
  Pages = EditableDictionary(PagesRef->RefObjectNumber);
  return kids;
}

void TSmartPDFDocument::SetCount(TPDFDictionary* node, int32_t value) {
  FPageCountKnown = false;
  TPDFObject* count = node->GetValue("Count", false);
  if (auto* ref = PDFCast<TPDFIndRef>(count)) {
    if (auto* number = PDFCast<TPDFNumeric>(Editable(ref->RefObjectNumber))) {
      number->SetValue(value);
      return;
    }
  }
  node->SetValue("Count", Structure->NewNumeric(value));
}

TPDFIndRef* TSmartPDFDocument::NewPages(int32_t n) {
  TPDFArray* kids = GetRootKids();
  if (!kids || n < 1) return nullptr;
  ForgetFoundPage();
  const int32_t before = GetPageCount();
  TPDFIndRef* last = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    TPDFDictionary* page = Structure->NewDictionary();
    page->SetValue("Type", Structure->NewName("Page"));
    page->SetValue("Parent", Structure->NewIndRef(PagesRef->RefObjectNumber, PagesRef->RefGeneration));
    page->SetValue("MediaBox", Structure->NewArrayOfIntegers({0, 0, 612, 792}));
    page->SetValue("Resources", Structure->NewDictionary());
    last = AddObject(page);
    kids->Add(Structure->NewIndRef(last->RefObjectNumber, 0));
  }
  SetCount(Pages, ClampedCount(static_cast<int64_t>(before) + n));
  return last;
}

TPDFIndRef* TSmartPDFDocument::NewPage() {
  return NewPages(1);
}

void TSmartPDFDocument::AdjustPageCount(int32_t nodeNumber, int32_t delta) {
  std::unordered_set<int32_t> visited;
  int32_t current = nodeNumber;
  for (int32_t depth = 0; depth < kMaxTreeDepth && current > 0 && visited.insert(current).second; ++depth) {
    TPDFDictionary* node = EditableDictionary(current);
    if (!node) return;
    TPDFStructure temporary;
    auto* count = PDFCast<TPDFNumeric>(Read(node->GetValue("Count", false), temporary));
    SetCount(node, ClampedCount(static_cast<int64_t>(count ? count->GetAsInteger() : 0) + delta));
    auto* parent = PDFCast<TPDFIndRef>(node->GetValue("Parent", false));
    current = parent ? parent->RefObjectNumber : 0;
  }
}

int32_t TSmartPDFDocument::ListingParent(int32_t page, int32_t& generation) {
  TPDFStructure temporary;
  auto* d = PDFCast<TPDFDictionary>(GetObject(page, &temporary));
  if (!d || d->GetName("Type", false, "") != "Page") return 0;
  auto* parentRef = PDFCast<TPDFIndRef>(d->GetValue("Parent", false));
  if (!parentRef) return 0;
  auto* parent = PDFCast<TPDFDictionary>(GetObject(parentRef->RefObjectNumber, &temporary));
  auto* kids = parent ? PDFCast<TPDFArray>(Read(parent->GetValue("Kids", false), temporary)) : nullptr;
  if (!kids) return 0;
  generation = parentRef->RefGeneration;
  return parentRef->RefObjectNumber;
}

void TSmartPDFDocument::ForgetFoundPage() {
  FPageCountKnown = false;
  LastPageRef = nullptr;
  LastPageNumber = 0;
  FFoundParent = 0;
  FFoundKids.clear();
}

void TSmartPDFDocument::Unlink(int32_t page, int32_t generation, int32_t parent) {
  ForgetFoundPage();
  TPDFArray* kids = EditableKids(parent);
  if (!kids) return;
  const int32_t at = IndexOfReference(kids, page, generation);
  if (at < 0) return;
  kids->Delete(at);
  AdjustPageCount(parent, -1);
}

void TSmartPDFDocument::HidePage(TPDFIndRef* page) {
  if (!page) return;
  TPDFStructure temporary;
  auto* d = PDFCast<TPDFDictionary>(GetObject(page->RefObjectNumber, &temporary));
  auto* parentRef = d ? PDFCast<TPDFIndRef>(d->GetValue("Parent", false)) : nullptr;
  if (!parentRef || !PDFCast<TPDFDictionary>(GetObject(parentRef->RefObjectNumber, &temporary))) return;
  Unlink(page->RefObjectNumber, page->RefGeneration, parentRef->RefObjectNumber);
}

int32_t TSmartPDFDocument::MovePage(TPDFIndRef* page, TPDFIndRef* target, bool before) {
  if (!page || !target) return 0;
  // Everything is checked before anything is unlinked: both pages, their parents, and both listed.
  int32_t targetParentGeneration = 0, pageParentGeneration = 0;
  const int32_t targetParent = ListingParent(target->RefObjectNumber, targetParentGeneration);
  const int32_t pageParent = ListingParent(page->RefObjectNumber, pageParentGeneration);
  if (targetParent == 0 || pageParent == 0) return 0;
  {
    TPDFStructure temporary;
    auto* tp = PDFCast<TPDFDictionary>(GetObject(targetParent, &temporary));
    auto* tk = PDFCast<TPDFArray>(Read(tp->GetValue("Kids", false), temporary));
    auto* pp = PDFCast<TPDFDictionary>(GetObject(pageParent, &temporary));
    auto* pk = PDFCast<TPDFArray>(Read(pp->GetValue("Kids", false), temporary));
    if (IndexOfReference(tk, target->RefObjectNumber, target->RefGeneration) < 0 ||
        IndexOfReference(pk, page->RefObjectNumber, page->RefGeneration) < 0)
      return 0;
  }
  if (page->RefObjectNumber == target->RefObjectNumber) return 1;
  Unlink(page->RefObjectNumber, page->RefGeneration, pageParent);
  TPDFArray* kids = EditableKids(targetParent);
  const int32_t at = kids ? IndexOfReference(kids, target->RefObjectNumber, target->RefGeneration) : -1;
  if (at < 0) return 0;  // cannot happen after the checks above
  kids->Insert(before ? at : at + 1, Structure->NewIndRef(page->RefObjectNumber, page->RefGeneration));
  AdjustPageCount(targetParent, 1);
  if (TPDFDictionary* moved = EditableDictionary(page->RefObjectNumber))
    moved->SetValue("Parent", Structure->NewIndRef(targetParent, targetParentGeneration));
  return 1;
}

TPDFObject* TSmartPDFDocument::GetInheritedValue(TPDFDictionary* dictionary, std::string_view key) {
  std::unordered_set<int32_t> visited;
  TPDFDictionary* current = dictionary;
  for (int32_t depth = 0; current && depth < kMaxTreeDepth; ++depth) {
    if (TPDFObject* value = current->GetValue(key, false)) return value;
    auto* parent = PDFCast<TPDFIndRef>(current->GetValue("Parent", false));
    if (!parent || !visited.insert(parent->RefObjectNumber).second) return nullptr;
    current = EditableDictionary(parent->RefObjectNumber);
  }
  return nullptr;
}

TPDFObject* TSmartPDFDocument::GetInheritedAttribute(TPDFIndRef* page, std::string_view key, TPDFStructure* structure) {
  if (!page) return nullptr;
  TPDFStructure& s = structure ? *structure : *Structure;
  std::unordered_set<int32_t> visited{page->RefObjectNumber};
  auto* current = PDFCast<TPDFDictionary>(GetObject(page->RefObjectNumber, &s));
  for (int32_t depth = 0; current && depth < kMaxTreeDepth; ++depth) {
    if (TPDFObject* value = current->GetValue(key, false)) return Read(value, s);
    auto* parent = PDFCast<TPDFIndRef>(current->GetValue("Parent", false));
    if (!parent || !visited.insert(parent->RefObjectNumber).second) return nullptr;
    current = PDFCast<TPDFDictionary>(GetObject(parent->RefObjectNumber, &s));
  }
  return nullptr;
}

namespace {

// The normalised width and height of a box of four numbers; false for anything else.
bool BoxSize(TSmartPDFDocument& document, TPDFObject* box, TPDFStructure& s, double& width, double& height) {
  auto* array = PDFCast<TPDFArray>(box);
  if (!array || array->Count() < 4) return false;
  double v[4];
  for (int32_t i = 0; i < 4; ++i) {
    TPDFObject* item = array->GetItem(i);
    if (auto* ref = PDFCast<TPDFIndRef>(item)) item = document.GetObject(ref->RefObjectNumber, &s);
    auto* number = PDFCast<TPDFNumeric>(item);
    if (!number) return false;
    v[i] = number->GetValue();
  }
  width = std::fabs(v[2] - v[0]);
  height = std::fabs(v[3] - v[1]);
  return true;
}

}  // namespace

double TSmartPDFDocument::GetPageWidth(TPDFIndRef* page) {
  TPDFStructure temporary;
  double width = 0, height = 0;
  return BoxSize(*this, GetInheritedAttribute(page, "MediaBox", &temporary), temporary, width, height) ? width : 0;
}

double TSmartPDFDocument::GetPageHeight(TPDFIndRef* page) {
  TPDFStructure temporary;
  double width = 0, height = 0;
  return BoxSize(*this, GetInheritedAttribute(page, "MediaBox", &temporary), temporary, width, height) ? height : 0;
}

void TSmartPDFDocument::SetPageSize(TPDFIndRef* page, double width, double height) {
  if (!page || !GetPageDictionary(page)) return;
  TPDFDictionary* d = EditableDictionary(page->RefObjectNumber);
  if (!d) return;
  for (const char* key : {"MediaBox", "CropBox"}) {
    TPDFArray* box = nullptr;
    if (auto* ref = PDFCast<TPDFIndRef>(d->GetValue(key, false)))
      box = PDFCast<TPDFArray>(Editable(ref->RefObjectNumber));
    if (!box) box = PDFCast<TPDFArray>(d->GetValue(key, false));
    if (!box) {
      box = Structure->NewArray();
      d->SetValue(key, box);
    }
    box->Clear();
    for (double v : {0.0, 0.0, width, height}) box->Add(Structure->NewNumeric(v));
  }
}

int32_t TSmartPDFDocument::GetPageRotation(TPDFIndRef* page) {
  TPDFStructure temporary;
  auto* rotate = PDFCast<TPDFNumeric>(GetInheritedAttribute(page, "Rotate", &temporary));
  return rotate ? rotate->GetAsInteger() : 0;
}

void TSmartPDFDocument::SetPageRotation(TPDFIndRef* page, int32_t angle) {
  if (!page || !GetPageDictionary(page)) return;
  TPDFDictionary* d = EditableDictionary(page->RefObjectNumber);
  if (auto* ref = PDFCast<TPDFIndRef>(d->GetValue("Rotate", false))) {
    TPDFStructure temporary;
    if (PDFCast<TPDFNumeric>(GetObject(ref->RefObjectNumber, &temporary))) {
      PDFCast<TPDFNumeric>(Editable(ref->RefObjectNumber))->SetValue(angle);
      return;
    }
  }
  d->SetValue("Rotate", Structure->NewNumeric(angle));
}

void TSmartPDFDocument::ResolveInheritedPageBoxes() {
  if (!PagesRef) return;
  // A walk of the tree that carries the inherited values down: each node is read once, and every page
  // that lacks a value gets a copy of its own.
  struct TInherited {
    int32_t Node;
    int32_t Depth;
    TPDFObject* MediaBox;
    TPDFObject* CropBox;
    TPDFObject* Rotate;
  };
  TPDFStructure temporary;
  std::unordered_set<int32_t> visited;
  std::vector<TInherited> pending{{PagesRef->RefObjectNumber, 0, nullptr, nullptr, nullptr}};
  auto own = [&](TPDFDictionary* d, const char* key, TPDFObject* inherited) {
    TPDFObject* value = d->GetValue(key, false);
    return value ? Read(value, temporary) : inherited;
  };
  while (!pending.empty()) {
    const TInherited at = pending.back();
    pending.pop_back();
    if (at.Depth > kMaxTreeDepth || !visited.insert(at.Node).second) continue;
    try {
      auto* d = PDFCast<TPDFDictionary>(GetObject(at.Node, &temporary));
      if (!d) continue;
      const std::string type = d->GetName("Type", false, "");
      if (type == "Page") {
        const bool needMedia = d->IndexOf("MediaBox") < 0, needCrop = d->IndexOf("CropBox") < 0;
        const bool needRotate = d->IndexOf("Rotate") < 0 && at.Rotate;
        if (!needMedia && !needCrop && !needRotate) continue;
        TPDFDictionary* page = EditableDictionary(at.Node);
        if (!page) continue;
        if (needMedia) {
          TPDFObject* media = PDFCast<TPDFArray>(at.MediaBox) ? CopyPDFObject(*Structure, at.MediaBox)
                                                              : Structure->NewArrayOfIntegers({0, 0, 612, 792});
          page->SetValue("MediaBox", media);
        }
        if (needCrop) {
          TPDFObject* crop = at.CropBox ? at.CropBox : Read(page->GetValue("MediaBox", false), temporary);
          if (crop) crop = CopyPDFObject(*Structure, crop);
          if (crop) page->SetValue("CropBox", crop);
        }
        if (needRotate) page->SetValue("Rotate", CopyPDFObject(*Structure, at.Rotate));
        continue;
      }
      auto* kids = PDFCast<TPDFArray>(Read(d->GetValue("Kids", false), temporary));
      if (!kids) continue;
      const TInherited inherited{0, at.Depth + 1, own(d, "MediaBox", at.MediaBox), own(d, "CropBox", at.CropBox),
                                 own(d, "Rotate", at.Rotate)};
      // Pushed in reverse, so that pages are taken in their order.
      for (int32_t i = kids->Count() - 1; i >= 0; --i) {
        if (auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i))) {
          TInherited kid = inherited;
          kid.Node = ref->RefObjectNumber;
          pending.push_back(kid);
        }
      }
    } catch (const Exception&) {
      // A page that cannot be handled keeps what it has; the next one is taken.
    }
  }
}

// ---- Information ----------------------------------------------------------------------------------------

std::string TSmartPDFDocument::GetInformation(std::string_view key) {
  if (!InfoDict) return std::string();
  TPDFStructure temporary;
  TPDFObject* value = InfoDict->GetValue(key, false);
  int32_t number = InfoRef ? InfoRef->RefObjectNumber : 0;
  int32_t generation = InfoRef ? InfoRef->RefGeneration : 0;
  if (auto* ref = PDFCast<TPDFIndRef>(value)) {
    number = ref->RefObjectNumber;
    generation = ref->RefGeneration;
    value = GetObject(number, &temporary);
  }
  const bool decrypt = Encrypting() && number > 0 && !HeldInClear(number);
  std::string text;
  if (auto* s = PDFCast<TPDFString>(value)) {
    text = decrypt ? Info->Crypt->DecryptString(number, generation, s->GetValue()) : s->GetValue();
  } else if (auto* st = PDFCast<TPDFStream>(value)) {
    // Decrypted in a copy: the stored stream keeps its bytes.
    auto* copy = PDFCast<TPDFStream>(CopyPDFObject(temporary, st));
    if (decrypt) Info->DecryptObject(copy, number, generation);
    text = copy->GetDecodedData();
  } else {
    return std::string();
  }
  return PDFTextToAnsi(text);
}

bool TSmartPDFDocument::SetInformation(std::string_view key, const std::string& value) {
  if (!InfoRef) {
    // A file without an info dictionary gets a new one, which the trailer of either save names; a
    // trailer that holds /Info as something other than a reference keeps it.
    for (TPDFDictionary* trailer : Reader->Trailers)
      if (trailer && trailer->IndexOf("Info") >= 0) return false;
    TPDFIndRef* added = AddObject(Structure->NewDictionary());
    InfoRef = Structure->NewIndRef(added->RefObjectNumber, 0);
    InfoDict = PDFCast<TPDFDictionary>(GetObject(added->RefObjectNumber));
  }
  TPDFDictionary* info = EditableDictionary(InfoRef->RefObjectNumber);
  if (!info) return false;
  InfoDict = info;
  std::string bytes = value.empty() ? std::string() : AnsiToPDFText(value);
  const int32_t number = InfoRef->RefObjectNumber;
  TPDFString* text = Structure->NewString(std::string(), skLiteral);
  if (!bytes.empty() && Encrypting() && !HeldInClear(number)) {
    // Encrypted as the file's strings of this object are; the clear objects are encrypted on saving.
    text->SetValue(bytes);
    Info->EncryptObject(text, number, FileGeneration(number));
  } else {
    text->SetValue(bytes);
  }
  info->SetValue(key, text);
  return true;
}

}  // namespace kavrel
