// The document's object table and its catalog and information accessors.
#include <cstdio>
#include <unordered_set>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontConst.h"
#include "platform/pfTime.h"

namespace kavrel {

namespace {

constexpr std::string_view kStandardInfoKeys = "/Author/Title/Subject/Keywords/Creator/Producer/CreationDate/ModDate";
constexpr std::string_view kStandardCatalogKeys =
    "/Type/Version/Pages/PageLabels/Names/Dests/ViewerPreferences/PageLayout/PageMode/Outlines/Threads/OpenAction/AA"
    "/URI/AcroForm/Metadata/StructTreeRoot/MarkInfo/Lang/SpiderInfo/OutputIntents/PieceInfo/OCProperties/Perms/Legal";

// A key is standard when "/" and the key occur anywhere in the list, so prefixes of listed keys count too.
bool IsStandardKey(std::string_view list, std::string_view key) {
  std::string probe = "/";
  probe += key;
  return list.find(probe) != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Object table

TPDFIndObj* TPDFDocument::AddObject(TPDFObject* value) {
  if (!PDFCast<TPDFNumeric>(FTrailer->GetValue("Size", false))) FTrailer->SetValue("Size", FStructure->NewNumeric(1));
  // A file may hold an object of the largest number: a new object then takes a free lower number, and
  // without one it is refused (nothing is made that the list would not keep).
  const int32_t n = FObjects.NextFreeNumber();
  if (n <= 0) throw EPDFObjectNumbersExhausted("No free object number");
  auto object = std::make_unique<TPDFIndObj>(this);
  TPDFIndObj* result = object.get();
  object->ObjectNumber = n;
  object->Generation = 0;
  object->Value = value;
  object->Parsed = true;
  // A value made in memory holds its strings and streams in plain form: decrypting leaves it alone, and
  // a save of an encrypted document enciphers it like every other plain object.
  object->Plain = true;
  if (FObjects.Add(std::move(object))) throw EPDFObjectNumbersExhausted("Object number taken");
  if (value) value->SetIndirect(n, 0);
  FTrailer->SetValue("Size", FStructure->NewNumeric(static_cast<double>(FObjects.LastNumber()) + 1));
  return result;
}

TPDFIndRef* TPDFDocument::AddObjectReference(TPDFObject* value) {
  TPDFIndObj* o = AddObject(value);
  return FStructure->NewIndRef(o->ObjectNumber, o->Generation);
}

TPDFIndRef* TPDFDocument::NewDictionaryObject() {
  return AddObjectReference(FStructure->NewDictionary());
}

TPDFIndObj* TPDFDocument::FindObject(int32_t number, int32_t generation) {
  TPDFIndObj* o = FObjects.FindObject(number, generation);
  // A reference that finds nothing (no entry of its number, a free one, or one of another generation)
  // shows a table that may miss the object the file holds.
  if (!o && FLoader.RepairIfUnresolved(number)) o = FObjects.FindObject(number, generation);
  return o;
}

TPDFObject* TPDFDocument::ResolveObject(int32_t number, int32_t generation) {
  TPDFIndObj* o = FindObject(number, generation);
  return o ? o->GetObject() : nullptr;
}

int32_t TPDFDocument::PageCount() {
  return FPageTree ? FPageTree->PageCount() : 0;
}

TPDFObject* TPDFDocument::FindInheritedValue(TPDFDictionary* dictionary, std::string_view key) {
  std::unordered_set<const TPDFDictionary*> visited;
  while (dictionary && visited.insert(dictionary).second) {
    if (dictionary->IndexOf(key) >= 0) return dictionary->GetValue(key, true);
    dictionary = PDFCast<TPDFDictionary>(dictionary->GetValue("Parent", true));
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Catalog and information

TPDFDictionary* TPDFDocument::GetCatalog() {
  if (auto* d = PDFCast<TPDFDictionary>(FTrailer->GetValue("Root", true))) return d;
  TPDFDictionary* catalog = FStructure->NewDictionary();
  FTrailer->SetValue("Root", AddObjectReference(catalog));
  return catalog;
}

TPDFDictionary* TPDFDocument::GetPagesRoot() {
  return PDFCast<TPDFDictionary>(GetCatalog()->GetValue("Pages", true));
}

TPDFDictionary* TPDFDocument::GetInfo() {
  if (auto* d = PDFCast<TPDFDictionary>(FTrailer->GetValue("Info", true))) return d;
  TPDFDictionary* info = FStructure->NewDictionary();
  FTrailer->SetValue("Info", AddObjectReference(info));
  return info;
}

TPDFIndObj* TPDFDocument::GetInfoObject() {
  if (auto* ref = PDFCast<TPDFIndRef>(FTrailer->GetValue("Info", false)))
    return FindObject(ref->RefObjectNumber, ref->RefGeneration);
  TPDFDictionary* info = FStructure->NewDictionary();
  TPDFIndObj* o = AddObject(info);
  FTrailer->SetValue("Info", FStructure->NewIndRef(o->ObjectNumber, o->Generation));
  return o;
}

bool TPDFDocument::GateForReading(TPDFIndObj* object) {
  const int32_t state = EncryptionState();
  if (state == 0) return true;
  if (state != 1 || !PasswordAccepted()) return false;
  if (!RecheckAcceptedPassword()) return false;
  if (object) object->Decrypt();
  return true;
}

// The information dictionary's object, decrypted when the document is encrypted and open.
bool TPDFDocument::GateInformation() {
  if (EncryptionState() == 0) return true;
  TPDFIndObj* info = nullptr;
  if (EncryptionState() == 1 && PasswordAccepted()) {
    info = GetInfoObject();
    if (!info) return false;
  }
  return GateForReading(info);
}

// The catalog's object, likewise.
bool TPDFDocument::GateCatalog() {
  TPDFIndObj* catalogObject = nullptr;
  if (auto* ref = PDFCast<TPDFIndRef>(FTrailer->GetValue("Root", false)))
    catalogObject = FindObject(ref->RefObjectNumber, ref->RefGeneration);
  return GateForReading(catalogObject);
}

std::string TPDFDocument::GetInformation(std::string_view key) {
  if (!GateInformation()) return std::string();
  TPDFObject* value = GetInfo()->GetValue(key, true);
  if (auto* s = PDFCast<TPDFString>(value)) return PDFTextToAnsi(s->Value);
  if (auto* st = PDFCast<TPDFStream>(value)) return PDFTextToAnsi(st->GetDecodedData());
  return std::string();
}

void TPDFDocument::SetInformation(std::string_view key, const std::string& text) {
  if (EncryptionState() != 0) return;
  const std::string value = AnsiToPDFText(text);
  TPDFDictionary* info = GetInfo();
  if (text.empty()) {
    info->RemoveKey(key);
    return;
  }
  TPDFObject* current = info->GetValue(key, true);
  if (auto* st = PDFCast<TPDFStream>(current)) {
    st->StoreData(std::string(), false);
    info->SetValue(key, FStructure->NewString(value, skLiteral));
  } else if (auto* s = PDFCast<TPDFString>(current)) {
    s->Value = value;
  } else {
    info->SetValue(key, FStructure->NewString(value, skLiteral));
  }
}

std::string TPDFDocument::GetCatalogInformation(std::string_view key, bool caseSensitive) {
  if (!GateCatalog()) return std::string();
  TPDFObject* value = GetCatalog()->GetValue(key, true, caseSensitive);
  if (auto* s = PDFCast<TPDFString>(value)) return s->Value;
  if (auto* st = PDFCast<TPDFStream>(value)) return st->GetDecodedData();
  return std::string();
}

void TPDFDocument::SetCatalogInformation(std::string_view key, const std::string& value, int kind) {
  if (EncryptionState() != 0) return;
  TPDFDictionary* catalog = GetCatalog();
  if (value.empty()) {
    catalog->RemoveKey(key);
    return;
  }
  TPDFObject* current = catalog->GetValue(key, true);
  if (kind == 0) {
    if (auto* st = PDFCast<TPDFStream>(current)) {
      st->StoreData(std::string(), false);
      catalog->SetValue(key, FStructure->NewString(value, skLiteral));
    } else if (auto* s = PDFCast<TPDFString>(current)) {
      s->Value = value;
    } else {
      catalog->SetValue(key, FStructure->NewString(value, skLiteral));
    }
  } else if (kind == 1 || kind == 2) {
    if (auto* st = PDFCast<TPDFStream>(current)) {
      st->StoreData(value, kind == 2);
    } else {
      TPDFStream* stream = FStructure->NewStream(std::string());
      stream->StoreData(value, kind == 2);
      catalog->SetValue(key, AddObjectReference(stream));
    }
  }
}

namespace {

std::string CustomKeys(const TPDFDictionary* d, std::string_view standard) {
  std::string out;
  for (int32_t i = 0; i < d->Count(); ++i) {
    auto [key, value] = d->GetPair(i);
    if (!key || IsStandardKey(standard, key->Value)) continue;
    out += '"';
    out += key->Value;
    out += "\",";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

std::string TPDFDocument::GetCustomInformationKeys() {
  if (!GateInformation()) return std::string();
  return CustomKeys(GetInfo(), kStandardInfoKeys);
}

std::string TPDFDocument::GetCustomCatalogKeys() {
  if (!GateCatalog()) return std::string();
  return CustomKeys(GetCatalog(), kStandardCatalogKeys);
}

std::string TPDFDocument::GetDocumentMetadata() {
  if (EncryptionState() != 0) return std::string();
  auto* st = PDFCast<TPDFStream>(GetCatalog()->GetValue("Metadata", true));
  if (!st || st->Dictionary()->GetName("Type", true, "") != "Metadata") return std::string();
  if (st->Dictionary()->GetName("Subtype", true, "") == "XML" ||
      st->Dictionary()->GetName("SubType", true, "") == "XML")
    return st->GetDecodedData();
  return std::string();
}

void TPDFDocument::SetDocumentMetadata(const std::string& text) {
  if (EncryptionState() != 0) return;
  TPDFDictionary* catalog = GetCatalog();
  auto* st = PDFCast<TPDFStream>(catalog->GetValue("Metadata", true));
  if (!st) {
    st = FStructure->NewStream(std::string());
    catalog->SetValue("Metadata", AddObjectReference(st));
  }
  st->Dictionary()->SetValue("Type", FStructure->NewName("Metadata"));
  st->Dictionary()->SetValue("Subtype", FStructure->NewName("XML"));
  st->StoreData(text, false);
}

TPDFArray* TPDFDocument::GetID() {
  // An ID written as a reference to its array is that array.
  if (auto* a = PDFCast<TPDFArray>(FTrailer->GetValue("ID", true))) return a;
  // The keys of an encrypted file derive from its first ID as it read (empty when it reads as none): a
  // new one would have every reader derive other keys from the file saved. Its ID is made whole with
  // the bytes it had.
  const bool encrypted = EncryptionState() != 0;
  const std::string bytes = encrypted ? Encryption().FirstID : NewIDBytes();
  FTrailer->DeleteKey("ID");
  TPDFString* id = FStructure->NewString(bytes, skHex);
  TPDFArray* a = FStructure->NewArrayOfObjects({id, id});
  FTrailer->SetValue("ID", a);
  return a;
}

std::string TPDFDocument::GetDocumentIdentifier(int32_t index, int mode) {
  auto* s = PDFCast<TPDFString>(PDFResolved(GetID()->GetItem(index)));
  if (!s) return std::string();
  if (mode != 1) return s->Value;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s->Value.size() * 2);
  for (unsigned char c : s->Value) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Interactive form

bool TPDFDocument::LoadForm() {
  if (!FFormLoaded) {
    FFormLoaded = true;
    FHasForm = false;
    FForm.reset();
    TPDFDictionary* catalog = GetCatalog();
    TPDFObject* entry = catalog->GetValue("AcroForm", false);
    // In an encrypted document the form and everything it refers to is decrypted before the fields read
    // their titles and values.
    if (entry && EncryptionState() != 0) {
      if (auto* ref = PDFCast<TPDFIndRef>(entry)) {
        GetObjectDecrypted(ref->RefObjectNumber, ref->RefGeneration);
      } else if (GateCatalog()) {
        DecryptReferencedObjects(entry);
      }
    }
    if (auto* acroForm = PDFCast<TPDFDictionary>(PDFResolved(entry))) {
      FForm = std::make_unique<TPDFForm>(acroForm);
      FForm->OnRegisterObject = [this](TPDFForm*, TPDFObject* object, int32_t& number, int32_t& generation) {
        TPDFIndObj* added = AddObject(object);
        number = added->ObjectNumber;
        generation = added->Generation;
      };
      FForm->OnStandardFont = [this](int32_t index) { return AddFormStandardFont(index); };
      FHasForm = true;
    }
  }
  return FHasForm;
}

bool TPDFDocument::ReloadForm() {
  FFormLoaded = false;
  FForm.reset();
  return LoadForm();
}

void TPDFDocument::CreateAcroForm() {
  TPDFDictionary* catalog = GetCatalog();
  if (PDFCast<TPDFDictionary>(catalog->GetValue("AcroForm", true))) return;
  TPDFDictionary* form = FStructure->NewDictionary();
  form->SetValue("Fields", FStructure->NewArray());
  catalog->SetValue("AcroForm", AddObjectReference(form));
  // A form looked for before (and not found then) is built by the next LoadForm.
  FFormLoaded = false;
}

}  // namespace kavrel
