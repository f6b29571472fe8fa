// The document: life cycle and the load path.
#include "engine/document/uPDFDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFMetafile.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/images/uPDFImage.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFLexer.h"
#include "engine/object/uPDFUnicode.h"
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
  // Metafile images placed into this document are played by the content layer's player.
  RegisterMetafilePlayer();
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
  FLoader.Reset();
  FCheckXREFMode = 0;
}

void TPDFDocument::Reset() {
  FPageTree.reset();
  FForm.reset();
  FFonts.clear();
  FImages.clear();
  ClearGraphicsStates();
  FObjects.Clear();
  FStreams.Reset();
  FOutlineHandles.Clear();
  FDestinationHandles.Clear();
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
  FCatalogUnread = false;
  FParsedDigests = false;
  FLoadedFromFile = false;
  FFormLoaded = false;
  FHasForm = false;
  FLoader.Reset();
}

void TPDFDocument::CreatePageTree(TPDFDictionary* root) {
  FPageTree.reset();
  FPageTree = std::make_unique<TPDFPageTree>(root);
  FPageTree->OnProgress = FOnProgress;
  if (root) {
    FPageTree->OnObject = [this](int32_t number, int32_t generation) { GetObjectDecrypted(number, generation); };
    FPageTree->OnDirectKid = [this](int32_t number, int32_t generation) {
      const int32_t state = EncryptionState();
      if (state == 0) return true;
      if (state != 1 || !PasswordAccepted()) return false;
      if (TPDFIndObj* holder = number > 0 ? FindObject(number, generation) : nullptr) holder->Decrypt();
      return true;
    };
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
  FLoader.Reset();
  if (!ReadHeader()) return false;
  FStreams.StartLoad(FFileText.size());
  const bool read = FLoader.ReadCrossReference(FFileText, *FStructure, *this);
  ApplyLoadMode();
  if (!read) {
    DigestObjects();
    return false;
  }
  FLoadedFromFile = true;
  FPageTree.reset();
  SetPassword("");
  CheckCatalogRead();
  CreatePageTree(GetPagesRoot());
  // A load whose objects ran out of the budget (the catalog or the page tree among them) does not
  // pass for the document.
  if (FStructure->ObjectLimitReached()) return false;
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

void TPDFDocument::LoadAllObjects() {
  CheckAllPlaces();
  for (int32_t i = 0; i < FObjects.Count(); ++i) FObjects.GetItem(i)->GetObject();
}

std::string_view TPDFDocument::ObjectExtent(const TPDFIndObj& object) {
  auto placed = [this, &object]() -> std::string_view {
    if (object.Compressed || object.Offset <= 0) return {};
    const int64_t n = static_cast<int64_t>(FFileText.size());
    if (object.Offset >= n) return {};
    const int64_t length = std::clamp<int64_t>(object.Length, 0, n - object.Offset);
    return std::string_view(FFileText).substr(static_cast<size_t>(object.Offset), static_cast<size_t>(length));
  };
  const std::string_view extent = placed();
  if (!object.Compressed && !object.Parsed && !object.SwappedOut && FLoader.RepairPending() &&
      FLoader.RepairIfMisplaced(extent, object.ObjectNumber, object.Generation))
    return placed();
  return extent;
}

std::unique_ptr<TPDFIndObj> TPDFDocument::NewPlacedObject(const TPDFObjectPlace& place) {
  auto object = std::make_unique<TPDFIndObj>(this);
  object->ObjectNumber = place.Number;
  object->Generation = place.Generation;
  object->Offset = place.Offset;
  object->Length = place.Length;
  object->Compressed = place.Compressed;
  object->StreamNumber = place.StreamNumber;
  object->StreamIndex = place.StreamIndex;
  return object;
}

void TPDFDocument::PlaceObjects(const std::vector<TPDFObjectPlace>& places) {
  FObjects.Clear();
  FStreams.Clear();
  std::vector<std::unique_ptr<TPDFIndObj>> built;
  built.reserve(places.size());
  for (const TPDFObjectPlace& place : places) built.push_back(NewPlacedObject(place));
  FObjects.AddAll(std::move(built));
}

void TPDFDocument::DeferLoadDigest(TPDFIndObj& object) {
  if (FParsedDigests)
    object.DeferParsedDigest();
  else
    object.DeferDigest();
}

void TPDFDocument::RepairPlaces(const std::vector<TPDFObjectPlace>& places) {
  std::vector<std::unique_ptr<TPDFIndObj>> added;
  for (const TPDFObjectPlace& place : places) {
    if (place.Compressed) continue;
    // The object of the number, of whatever generation (numbers are unique among the places).
    int32_t index = 0;
    FObjects.Find(place.Number, INT32_MAX, index);
    TPDFIndObj* o = index < FObjects.Count() ? FObjects.GetItem(index) : nullptr;
    if (o && o->ObjectNumber == place.Number) {
      if (o->Parsed || o->SwappedOut || o->Compressed) continue;
      o->Generation = place.Generation;
      o->Offset = place.Offset;
      o->Length = place.Length;
      DeferLoadDigest(*o);
      continue;
    }
    added.push_back(NewPlacedObject(place));
    DeferLoadDigest(*added.back());
  }
  if (!added.empty()) FObjects.AddAll(std::move(added));
}

void TPDFDocument::LoadProgress(int32_t percent) {
  if (FOnProgress) FOnProgress(percent);
}

void TPDFDocument::ApplyLoadMode() {
  if (FCheckXREFMode == 2) {
    LoadAllObjects();
  } else if (FCheckXREFMode == 0 && FLoader.StreamsOnly()) {
    // This load takes every object as parsed, without parsing what no question needs: each object is
    // parsed when first asked for, its digest is that of its parsed text (worked out on first need), and
    // the members of object streams count as decrypted from the start, as parsing them makes them (their
    // stream is what is decrypted), so that decrypting what refers to them never walks into them.
    FParsedDigests = true;
    for (int32_t i = 0; i < FObjects.Count(); ++i)
      if (TPDFIndObj* o = FObjects.GetItem(i); o->Compressed) o->Plain = true;
    // Reading a member of an encrypted file decrypts its object stream in place: the streams are read
    // here, in the order of their first members, as parsing every member reads them.
    if (EncryptionState() == 1) {
      CheckAllPlaces();
      for (int32_t i = 0; i < FObjects.Count(); ++i)
        if (const TPDFIndObj* o = FObjects.GetItem(i); o->Compressed) FStreams.ObjectStream(o->StreamNumber);
    }
  }
}

TPDFStream* TPDFDocument::ObjectStreamObject(int32_t number, bool& locked) {
  locked = false;
  TPDFIndObj* holder = FindObject(number, 0);
  auto* stream = holder ? PDFCast<TPDFStream>(holder->GetObject()) : nullptr;
  if (!stream) return nullptr;
  // The cross-reference data names it an object stream: one typed otherwise is still taken when it has
  // the entries of one (N and First), as other readers take it.
  const TPDFDictionary* dict = stream->Dictionary();
  if (dict->GetName("Type", true, "") != "ObjStm" &&
      (!PDFCast<TPDFNumeric>(dict->GetValue("N", true)) || !PDFCast<TPDFNumeric>(dict->GetValue("First", true))))
    return nullptr;
  if (EncryptionState() == 1) {
    FSecurity.TryEmptyPasswordOnce(FTrailer);
    if (!RecheckAcceptedPassword()) {
      locked = true;
      return nullptr;
    }
    // The walk would read the tree through this very stream, which reads as nothing while it is read: it
    // waits for the next stream deciphered.
    const bool held = FEmbeddedFileWalkHeld;
    FEmbeddedFileWalkHeld = true;
    try {
      holder->Decrypt();
    } catch (...) {
      FEmbeddedFileWalkHeld = held;
      throw;
    }
    FEmbeddedFileWalkHeld = held;
  }
  return stream;
}

// The catalog and the root of its page tree as the file names them: unread when the object named is in
// the file but does not read as a dictionary (a missing object, or no Root at all, is a damaged file
// that the load answers with no pages).
void TPDFDocument::CheckCatalogRead() {
  auto unread = [this](TPDFObject* entry) {
    auto* ref = PDFCast<TPDFIndRef>(entry);
    TPDFIndObj* object = ref ? FindObject(ref->RefObjectNumber, ref->RefGeneration) : nullptr;
    return object && !PDFCast<TPDFDictionary>(object->GetObject());
  };
  FCatalogUnread = false;
  TPDFObject* root = FTrailer->GetValue("Root", false);
  if (unread(root)) {
    FCatalogUnread = true;
    return;
  }
  auto* catalog = PDFCast<TPDFDictionary>(PDFResolved(root));
  FCatalogUnread = catalog && unread(catalog->GetValue("Pages", false));
}

std::string TPDFDocument::ReadObjectText(const TPDFIndObj& object) {
  if (!object.Compressed) return std::string(ObjectExtent(object));
  return FStreams.ReadMemberText(object.ObjectNumber, object.Generation, object.StreamNumber, object.StreamIndex);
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

bool TPDFDocument::StreamLocked(const TPDFStream& stream) {
  if (EncryptionState() == 0) return false;
  FindEmbeddedFileStreams();
  return FSecurity.StreamLocked(stream.Dictionary(), stream.IsIndirect ? stream.ObjectNumber : 0);
}

void TPDFDocument::RequireContentKey() {
  if (EncryptionState() == 1 && !PasswordAccepted())
    throw EPDFPasswordError("Password required: the document is encrypted and no password that opens it was given");
}

void TPDFDocument::SetPassword(const std::string& password) {
  const bool locked = !FSecurity.PasswordAccepted();
  FSecurity.SetPassword(FTrailer, password);
  if (locked && FSecurity.PasswordAccepted() && FStreams.HasLockedStreams()) ReadLockedMembersAgain();
  // Pages written directly in Kids arrays were passed over while the document was locked.
  if (locked && FSecurity.PasswordAccepted() && FPageTree) FPageTree->ClearKnownPages();
}

// The members of object streams read before a password was accepted read as null: once one is, they are
// read again on their next use (their load digests are those of members not yet read), and the page
// tree is made anew over the catalog they now give.
void TPDFDocument::ReadLockedMembersAgain() {
  std::unordered_set<int32_t> streams;
  FStreams.TakeLockedStreams(streams);
  for (int32_t i = 0; i < FObjects.Count(); ++i) {
    TPDFIndObj* o = FObjects.GetItem(i);
    if (!o->Compressed || !o->Parsed || !streams.count(o->StreamNumber)) continue;
    o->Parsed = false;
    o->Value = nullptr;
    if (FParsedDigests)
      o->DeferParsedDigest();
    else
      o->SetDigest(MD5String(""));
  }
  if (FLoadedFromFile) {
    CheckCatalogRead();
    CreatePageTree(GetPagesRoot());
  }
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
  if (PDFCast<TPDFStream>(value)) FindEmbeddedFileStreams();
  FSecurity.DecryptObject(number, generation, value);
}

namespace {

// The node or page of the page tree a dictionary is, by its Type: 2 a node, 1 a page, 0 neither.
int PageTreeKind(const TPDFObject* value) {
  auto* d = PDFCast<TPDFDictionary>(value);
  auto* type = d ? PDFCast<TPDFName>(d->GetValue("Type", false)) : nullptr;
  if (!type) return 0;
  return type->Value == "Pages" ? 2 : type->Value == "Page" ? 1 : 0;
}

}  // namespace

void TPDFDocument::GetObjectDecrypted(int32_t number, int32_t generation) {
  if (EncryptionState() != 1 || !PasswordAccepted()) return;
  // The walk stays within what the object needs: a node of the page tree is walked without its Kids
  // (the ancestors of a page give it inherited entries, the other pages are not its business), and a
  // page met through a reference is deciphered itself but walked only when it is asked for itself, so
  // that asking for one page never walks the whole tree (through Parent, or links to other pages).
  struct TPending {
    int32_t Number, Generation;
    bool Start;
  };
  std::vector<TPending> pending{{number, generation, true}};
  // Iterative, so that long chains of references (outlines, page trees) never deepen the stack.
  std::vector<TPDFObject*> walk;
  while (!pending.empty()) {
    const TPending p = pending.back();
    pending.pop_back();
    TPDFIndObj* object = FindObject(p.Number, p.Generation);
    if (!object || object->ReferencesDecrypted) continue;
    if (object->Plain) {
      // A member of an object stream needs no deciphering itself, but the objects it names may: they are
      // walked once, as an enciphered object is walked when it is deciphered. An object deciphered
      // without its walk (a page met through a reference) is walked when it is asked for itself.
      if (!object->Compressed && !p.Start) continue;
      object->GetObject();
    } else {
      object->Decrypt();
    }
    const int kind = PageTreeKind(object->Value);
    if (kind == 1 && !p.Start) continue;
    object->ReferencesDecrypted = true;
    walk.assign(1, object->Value);
    bool top = true;
    while (!walk.empty()) {
      TPDFObject* v = walk.back();
      walk.pop_back();
      if (auto* d = PDFCast<TPDFDictionary>(v)) {
        for (int32_t i = 0; i < d->Count(); ++i) {
          const auto& [key, value] = d->GetPair(i);
          if (top && kind == 2 && key && key->Value == "Kids") continue;
          walk.push_back(value);
        }
      } else if (auto* a = PDFCast<TPDFArray>(v)) {
        for (int32_t i = 0; i < a->Count(); ++i) walk.push_back(a->GetItem(i));
      } else if (auto* r = PDFCast<TPDFIndRef>(v)) {
        pending.push_back({r->RefObjectNumber, r->RefGeneration, false});
      }
      top = false;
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
