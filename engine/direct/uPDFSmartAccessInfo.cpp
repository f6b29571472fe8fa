// The direct-access file information (encryption, catalog, info entries, form fields, metadata) and its
// standard security handler over the core's key functions.
#include <algorithm>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/fonts/uPDFFontConst.h"

namespace kavrel {

namespace {

// Parent chains of form fields deeper than this are taken as damaged (a loop) and end there.
constexpr int kMaxFieldDepth = 32;

// Any value that is neither AES level falls to RC4, so both RC4 key lengths share one method and
// only the key size tells them apart.
TPDFCryptMethod MethodOfCipher(uint8_t cipher) {
  switch (cipher) {
    case TSmartPDFCrypt::kAES128:
      return TPDFCryptMethod::AESV2;
    case TSmartPDFCrypt::kAES256:
      return TPDFCryptMethod::AESV3;
    default:
      return TPDFCryptMethod::RC4;
  }
}

// A missing or non-numeric value reads as 0, which ReadEncryption relies on: an Encrypt dictionary
// without /V gets version 0 and so state 2.
int32_t IntegerValue(const TPDFObject* object) {
  auto* n = PDFCast<TPDFNumeric>(object);
  return n ? n->GetAsInteger() : 0;
}

// The first string of an /ID array, empty when there is none.
std::string FirstIdentifier(TPDFObject* id) {
  auto* array = PDFCast<TPDFArray>(PDFResolved(id));
  if (!array || array->Count() < 1) return std::string();
  auto* first = PDFCast<TPDFString>(array->GetItem(0));
  return first ? first->Value : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TSmartPDFCrypt

TSmartPDFCrypt::TSmartPDFCrypt(const TSmartPDFEncryption& encryption, uint8_t state, std::string documentID,
                               const TPDFEncryption& handler)
    : Encryption(encryption), State(state), DocumentID(std::move(documentID)), Handler(handler) {
  Handler.Analysed = true;
  // The first identifier goes into the standard key computation, so it must be in place before the
  // first password check.
  Handler.FirstID = DocumentID;
  // There is no object key base until KeepFileKey sets one for an accepted password or a new
  // encryption.
  Handler.FObjectKeyBase.clear();
}

// Copies what the core left in Handler after a computation. It runs whether or not the password
// passed, so ComputedKey is only a candidate; FileKey, the key in force, changes in KeepFileKey
// alone.
void TSmartPDFCrypt::TakeComputation() {
  ComputedKey = Handler.FFileKey;
  PValue = Handler.FPermissions;
  Options = Handler.FStandardPermissions;
  Options2 = Handler.FExtendedPermissions;
  Cipher = Handler.FCipher;
  OwnerKeyOut = Handler.FOwnerEntry;
  UserKeyOut = Handler.FUserEntry;
  OwnerPassword = Handler.FOwnerPassword;
  UserPassword = Handler.FUserPassword;
  PIs16Bit = Handler.FShortPermissions;
}

// The two copies must stay equal: FileKey decides here whether there is anything to encrypt or
// decrypt with, while Handler is what the core functions receive.
void TSmartPDFCrypt::KeepFileKey(const std::string& key) {
  FileKey = key;
  Handler.FObjectKeyBase = key;
}

// Without encryption (state 0) only the empty password passes. State 1 with Algorithm 0 is an
// Encrypt dictionary whose filter or version ReadEncryption did not take, and every password fails
// there.
bool TSmartPDFCrypt::CheckUserPassword(const std::string& password) {
  if (State == 0) return password.empty();
  if (State != 1 || Encryption.Algorithm == 0) return false;
  const bool passed = kavrel::CheckUserPassword(Handler, nullptr, password);
  TakeComputation();
  return passed;
}

bool TSmartPDFCrypt::CheckOwnerPassword(const std::string& password) {
  if (State == 0) return password.empty();
  if (State != 1 || Encryption.Algorithm == 0) return false;
  const bool passed = kavrel::CheckOwnerPassword(Handler, nullptr, password);
  TakeComputation();
  return passed;
}

// The owner check runs only when the user check fails, so ComputedKey comes from the check that
// passed. A refused password clears the accepted one but does not touch FileKey.
void TSmartPDFCrypt::SetPassword(const std::string& password) {
  if (CheckUserPassword(password) || CheckOwnerPassword(password)) {
    // The leading mark tells an accepted empty password, kept as "!", from no accepted password,
    // kept as an empty string. SecurityAnswer takes it off again.
    AcceptedPassword = "!" + password;
    Handler.FAcceptedPassword = AcceptedPassword;
    KeepFileKey(ComputedKey);
  } else {
    AcceptedPassword.clear();
    Handler.FAcceptedPassword.clear();
  }
}

std::string TSmartPDFCrypt::ObjectKey(int32_t number, int32_t generation) const {
  if (FileKey.empty()) return std::string();
  return GetObjectKey(Handler, number, generation, MethodOfCipher(Cipher));
}

// Without a file key the object stays as it is, so callers may pass objects of an unencrypted file
// as well.
void TSmartPDFCrypt::Encrypt(int32_t number, int32_t generation, TPDFObject* object) const {
  if (FileKey.empty() || !object) return;
  EncryptObject(Handler, number, generation, object);
}

void TSmartPDFCrypt::Decrypt(int32_t number, int32_t generation, TPDFObject* object) const {
  if (FileKey.empty() || !object) return;
  DecryptObject(Handler, number, generation, object);
}

std::string TSmartPDFCrypt::DecryptString(int32_t number, int32_t generation, const std::string& bytes) const {
  if (FileKey.empty() || bytes.empty()) return bytes;
  // The strings of the Encrypt dictionary itself are never encrypted, since O and U are needed to
  // find the key in the first place.
  if (number == Handler.EncryptObjectNumber && generation == Handler.EncryptGeneration) return bytes;
  return DecryptStringData(Handler, number, generation, bytes);
}

// Sets up a fresh standard encryption and puts its key in force at once, without a SetPassword.
// State keeps describing the file as it was read; Encrypt goes by FileKey alone.
void TSmartPDFCrypt::SetNewEncryption(const std::string& ownerPassword, const std::string& userPassword, uint8_t level,
                                      uint8_t options, uint8_t options2) {
  // Levels above kAES128 are lowered to it, so a new encryption is never AES-256.
  const uint8_t cipher = std::min<uint8_t>(level, kAES128);
  SetupEncryption(Handler, cipher);
  // The passwords, the identifier and the permissions all enter the key, so they have to be set
  // before ComputeEncryptionKeys.
  Handler.FirstID = DocumentID;
  Handler.FOwnerPassword = ownerPassword;
  Handler.FUserPassword = userPassword;
  Handler.FOwnerEntry.clear();
  Handler.FUserEntry.clear();
  // No object has number -1, so the exemption in DecryptString no longer matches the place of the
  // former Encrypt dictionary.
  Handler.EncryptObjectNumber = -1;
  Handler.EncryptGeneration = 0;
  uint32_t permissions = PermissionsFromSets(options, options2);
  // Revision 2 knows only the first option set: the bits of the second stay set, as the format asks of
  // bits it does not use.
  if (cipher == kRC440) permissions |= 0xF00u;
  SetPermissions(Handler, permissions);
  ComputeEncryptionKeys(Handler);
  Handler.O = Handler.FOwnerEntry;
  Handler.U = Handler.FUserEntry;
  // P is a signed 32-bit number in the format: permissions of 0xFFFFFFFC become -4.
  Handler.P = static_cast<int32_t>(Handler.FPermissions);
  TakeComputation();
  // Cipher and both passwords are set from the arguments again, so they do not depend on what the
  // computation left in the handler.
  Cipher = cipher;
  OwnerPassword = ownerPassword;
  UserPassword = userPassword;
  KeepFileKey(ComputedKey);
}

// The two callbacks run the real password checks, so a question may overwrite ComputedKey, PValue
// and the other computed fields. FileKey is not affected.
int32_t TSmartPDFCrypt::SecurityAnswer(int32_t question) {
  TPDFSecurityFacts facts;
  facts.Rules = TSecurityAnswerRules::DirectAccess;
  facts.State = State;
  facts.Permissions = PValue;
  facts.Cipher = Cipher;
  facts.UserPasswordOpens = [this](const std::string& password) { return CheckUserPassword(password); };
  facts.OwnerPasswordOpens = [this](const std::string& password) { return CheckOwnerPassword(password); };
  // The test also keeps substr(1) from throwing on an empty string.
  if (!AcceptedPassword.empty()) facts.AcceptedPassword = AcceptedPassword.substr(1);
  return kavrel::SecurityAnswer(facts, question);
}

// ---------------------------------------------------------------------------------------------------
// TSmartPDFInfo

TSmartPDFInfo::TSmartPDFInfo(TSmartPDFReader* reader) : Reader(reader) {
  // The hooks are live before Crypt exists, because reading the Encrypt dictionary may already
  // load an object stream; both handlers therefore test Crypt first.
  Reader->OnNewIdentifier = [this](TSmartPDFReader*) { UpdateDocumentID(); };
  Reader->OnObjectStreamLoaded = [this](int32_t number, TPDFStream* stream) { DecryptObjectStream(number, stream); };
  Version = Reader->Version;
  ReadEncryption();
  // The empty password is tried before the catalog is read: many encrypted files open with it, and
  // the catalog may lie in an encrypted object stream.
  Crypt->SetPassword(std::string());
  ReadCatalog();
  ReadForm();
}

// The hooks capture this object, and the reader lives on after it, so they must not stay set.
TSmartPDFInfo::~TSmartPDFInfo() {
  Reader->OnNewIdentifier = nullptr;
  Reader->OnObjectStreamLoaded = nullptr;
}

// Each call parses the object anew into the reader's structure, where it stays as long as the
// reader. Two calls give two separate copies, and a change to one does not show in the other.
TPDFObject* TSmartPDFInfo::Resolved(TPDFObject* value) {
  if (auto* ref = PDFCast<TPDFIndRef>(value)) return Reader->ReadObject(ref->RefObjectNumber, Reader->Structure.get());
  return value;
}

void TSmartPDFInfo::ReadEncryption() {
  EncryptDict = Reader->GetTrailerDictionary("Encrypt");
  TPDFEncryption handler;
  std::string id;
  if (Reader->Trailer) id = FirstIdentifier(Reader->Trailer->GetValue("ID", false));
  if (EncryptDict) {
    auto number = [&](std::string_view key) { return IntegerValue(Resolved(EncryptDict->GetValue(key, false))); };
    auto text = [&](std::string_view key) {
      auto* s = PDFCast<TPDFString>(Resolved(EncryptDict->GetValue(key, false)));
      return s ? s->Value : std::string();
    };
    const std::string filter = EncryptDict->GetName("Filter", false, "");
    const int32_t v = number("V"), r = number("R");
    // For example V 4 with R 4 and V 5 with R 6 are taken, while V 3 is not, whatever its
    // revision.
    const bool classic = (v == 1 || v == 2 || v == 4) && (r == 2 || r == 3 || r == 4);
    const bool aes256 = v == 5 && (r == 5 || r == 6);
    if (filter == "Standard" && (classic || aes256)) {
      Encryption.KeyLength = aes256 ? 256 : v == 1 ? 40 : number("Length");
      Encryption.Revision = r;
      Encryption.Algorithm = v;
      Encryption.OwnerKey = text("O");
      Encryption.UserKey = text("U");
      Encryption.Permissions = number("P");
    }
    // State 1 says only that /V is not zero. With V 3 the state is 1 but Algorithm was never set
    // above, so both password checks refuse; a missing or zero /V gives state 2.
    EncryptionState = v != 0 ? 1 : 2;
    // The core's record, read from a trailer that holds this Encrypt dictionary and the file's /ID.
    TPDFStructure& s = *Reader->Structure;
    // This trailer carries the Encrypt entry alone; the identifier reaches the record through the
    // TSmartPDFCrypt constructor.
    TPDFDictionary* trailer = s.NewDictionary();
    trailer->SetValue("Encrypt", EncryptDict);
    kavrel::ReadEncryption(handler, trailer);
    // The object's place is kept for the exemption in DecryptString. An Encrypt dictionary written
    // directly in the trailer has no number of its own.
    if (TPDFIndRef* ref = Reader->GetTrailerReference("Encrypt")) {
      handler.EncryptObjectNumber = ref->RefObjectNumber;
      handler.EncryptGeneration = ref->RefGeneration;
    }
  }
  // Crypt is made for unencrypted files too, so the other methods use it without a test.
  Crypt = std::make_unique<TSmartPDFCrypt>(Encryption, EncryptionState, id, handler);
}

// Runs from the constructor and again from SetPassword once a new key makes encrypted object
// streams readable.
void TSmartPDFInfo::ReadCatalog() {
  if (!Reader->Trailer) return;
  RootRef = Reader->GetTrailerReference("Root");
  Root = Reader->GetTrailerDictionary("Root");
  InfoRef = Reader->GetTrailerReference("Info");
  InfoDict = Reader->GetTrailerDictionary("Info");
  if (!Root) return;
  // The streams the file specifications hold as embedded files, which EFF may give a method of their own
  // whatever their Type says; known before any of them is deciphered.
  if (EmbeddedFilesHaveOwnMethod(Crypt->Handler)) Crypt->Handler.FEmbeddedFileStreams = EmbeddedFileStreamNumbers(Root);
  // A catalog without /Type is taken as the document takes it; one of another type is not.
  if (Root->IndexOf("Type") >= 0) {
    auto* catalogType = PDFCast<TPDFName>(Resolved(Root->GetValue("Type", false)));
    // Root stays set here, so the form and the metadata are still read from it; only the page tree
    // is left out.
    if (!catalogType || catalogType->Value != "Catalog") return;
  }
  TPDFObject* pages = Root->GetValue("Pages", false);
  if (auto* ref = PDFCast<TPDFIndRef>(pages)) PagesRef = ref;
  auto* node = PDFCast<TPDFDictionary>(Resolved(pages));
  if (!node) return;
  auto* type = PDFCast<TPDFName>(Resolved(node->GetValue("Type", false)));
  // Unlike the catalog, the page tree root must name its type, or PageCount is not set.
  if (!type || type->Value != "Pages") return;
  Pages = node;
  // A negative /Count becomes 0.
  PageCount = std::max(IntegerValue(Resolved(node->GetValue("Count", false))), 0);
}

void TSmartPDFInfo::ReadForm() {
  if (!Root) return;
  AcroForm = PDFCast<TPDFDictionary>(Resolved(Root->GetValue("AcroForm", false)));
  if (!AcroForm) return;
  // This is the plain length of /Fields. ListFormFields counts differently, as it passes over
  // entries that do not match.
  if (auto* fields = PDFCast<TPDFArray>(Resolved(AcroForm->GetValue("Fields", false))))
    FormFieldCount = fields->Count();
}

// Only tests the password: the key in force stays the same, so SetPassword must follow to make the
// file readable.
bool TSmartPDFInfo::CheckPassword(const std::string& password) {
  return Crypt->CheckUserPassword(password) || Crypt->CheckOwnerPassword(password);
}

void TSmartPDFInfo::SetPassword(const std::string& password) {
  Password = password;
  // If the empty user password already opened the file and the owner password comes next, both
  // give the same file key and nothing is read again.
  const std::string before = Crypt->FileKey;
  Crypt->SetPassword(password);
  if (Crypt->FileKey != before && Reader->Encrypted) {
    // Object streams loaded before this key could not be decrypted: they are loaded anew, and what was
    // read from them (the catalog, the page count, the form) is read again.
    Reader->DropObjectStreams();
    // ReadForm returns early without touching the count when there is no form, so an old count
    // would remain.
    FormFieldCount = 0;
    ReadCatalog();
    ReadForm();
  }
}

// Tests the password last given to SetPassword, even one that was refused there.
bool TSmartPDFInfo::CheckOwnerPassword() {
  return Crypt->CheckOwnerPassword(Password);
}

// The object comes first here, but last in the Crypt method it calls.
void TSmartPDFInfo::EncryptObject(TPDFObject* object, int32_t number, int32_t generation) {
  Crypt->Encrypt(number, generation, object);
}

void TSmartPDFInfo::DecryptObject(TPDFObject* object, int32_t number, int32_t generation) {
  Crypt->Decrypt(number, generation, object);
}

std::string TSmartPDFInfo::PlainText(TPDFObject* value, int32_t number, int32_t generation) {
  // Number 0 stands for a value held directly in the trailer, which is not encrypted. Members of
  // an object stream were decrypted together with that stream, and a second pass would garble
  // them.
  const bool decrypt = Crypt->State == 1 && number > 0 && !Reader->IsInObjectStream(number);
  if (auto* s = PDFCast<TPDFString>(value))
    return decrypt ? Crypt->DecryptString(number, generation, s->Value) : s->Value;
  if (auto* st = PDFCast<TPDFStream>(value)) {
    // A stream is always read anew into a structure of the caller: it may be decrypted in place.
    if (decrypt) Crypt->Decrypt(number, generation, st);
    return st->GetDecodedData();
  }
  return std::string();
}

// The key depends on the object that holds the string. A direct value uses the number passed in,
// say 12 for an entry of object 12; a reference to object 15 switches to 15 and its generation.
std::string TSmartPDFInfo::EntryText(TPDFObject* value, int32_t number, int32_t generation) {
  // Owns the object read below, so it must last until the text has been taken out.
  TPDFStructure temporary;
  if (auto* ref = PDFCast<TPDFIndRef>(value)) {
    number = ref->RefObjectNumber;
    generation = ref->RefGeneration;
    value = Reader->ReadObject(number, &temporary);
  }
  return PDFTextToAnsi(PlainText(value, number, generation));
}

std::string TSmartPDFInfo::GetInfoValue(std::string_view key) {
  if (!InfoDict) return std::string();
  return EntryText(InfoDict->GetValue(key, false), InfoRef ? InfoRef->RefObjectNumber : 0,
                   InfoRef ? InfoRef->RefGeneration : 0);
}

std::string TSmartPDFInfo::GetSecurityInfo(int32_t question) {
  return std::to_string(Crypt->SecurityAnswer(question));
}

// Builds the full name from the outermost parent inwards: "street" under a parent "address" gives
// "address.street". Each level keeps its own temporary structure until the levels above it are
// done, since the parent reference belongs to it.
std::string TSmartPDFInfo::FieldName(TPDFIndRef* field, int depth) {
  if (!field || depth > kMaxFieldDepth) return std::string();
  TPDFStructure temporary;
  auto* dict = PDFCast<TPDFDictionary>(Reader->ReadObject(field->RefObjectNumber, &temporary));
  if (!dict) return std::string();
  const std::string own = EntryText(dict->GetValue("T", false), field->RefObjectNumber, field->RefGeneration);
  const std::string parent = FieldName(PDFCast<TPDFIndRef>(dict->GetValue("Parent", false)), depth + 1);
  return parent.empty() ? own : parent + "." + own;
}

// Appends a count and then that many names, keeping what the list already holds. Two matching
// fields added to an empty list give "2" and the two names. Kids of the top-level fields are not
// visited.
void TSmartPDFInfo::ListFormFields(std::vector<std::string>& list) {
  const size_t countAt = list.size();
  // The count holds its place as "0", which is also the answer on each early return.
  list.emplace_back("0");
  if (!AcroForm) return;
  auto* fields = PDFCast<TPDFArray>(Resolved(AcroForm->GetValue("Fields", false)));
  if (!fields) return;
  int32_t count = 0;
  for (int32_t i = 0; i < fields->Count(); ++i) {
    auto* ref = PDFCast<TPDFIndRef>(fields->GetItem(i));
    // FieldName starts from a reference, so a field written directly in the array is passed over.
    if (!ref) continue;
    TPDFStructure temporary;
    auto* field = PDFCast<TPDFDictionary>(Reader->ReadObject(ref->RefObjectNumber, &temporary));
    if (!field) continue;
    auto nameIs = [&](std::string_view key, std::string_view wanted, bool absentPasses) {
      auto* name = PDFCast<TPDFName>(field->GetValue(key, false));
      return name ? name->Value == wanted : absentPasses;
    };
    // A key that is missing, or is not a direct name, passes the test; only a different name rules
    // the field out. A field without its own /FT is thus listed too.
    if (!nameIs("Type", "Annot", true) || !nameIs("Subtype", "Widget", true) || !nameIs("FT", "Sig", true)) continue;
    TPDFObject* v = field->GetValue("V", false);
    // A /V that is a reference or a dictionary is a signature value, so the field is already
    // signed; the list holds those still open.
    if (PDFCast<TPDFIndRef>(v) || PDFCast<TPDFDictionary>(v)) continue;
    list.push_back(FieldName(ref, 0));
    ++count;
  }
  list[countAt] = std::to_string(count);
}

std::string TSmartPDFInfo::GetMetadata() {
  if (!Root) return std::string();
  TPDFObject* value = Root->GetValue("Metadata", false);
  auto* ref = PDFCast<TPDFIndRef>(value);
  // A stream is always an indirect object, and its number is needed below for the key.
  if (!ref) return std::string();
  TPDFStructure temporary;
  auto* stream = PDFCast<TPDFStream>(Reader->ReadObject(ref->RefObjectNumber, &temporary));
  if (!stream) return std::string();
  const TPDFDictionary* d = stream->Dictionary();
  auto nameOf = [&](std::string_view key) {
    auto* name = PDFCast<TPDFName>(Resolved(d->GetValue(key, false)));
    return name ? name->Value : std::string();
  };
  // Both spellings of the subtype key are accepted.
  if (nameOf("Type") != "Metadata" || (nameOf("Subtype") != "XML" && nameOf("SubType") != "XML")) return std::string();
  return PlainText(stream, ref->RefObjectNumber, ref->RefGeneration);
}

// The reader calls this when PrepareTrailer has made an identifier for a file without one. Both
// copies change, because SetNewEncryption takes the identifier from DocumentID; a key computed
// earlier is not computed again.
void TSmartPDFInfo::UpdateDocumentID() {
  if (!Reader->Trailer || !Crypt) return;
  Crypt->DocumentID = FirstIdentifier(Reader->Trailer->GetValue("ID", false));
  Crypt->Handler.FirstID = Crypt->DocumentID;
}

// Without a key the stream stays encrypted in the reader's cache, which is why SetPassword drops
// the object streams when the key changes. Object streams have generation 0 in the format.
void TSmartPDFInfo::DecryptObjectStream(int32_t number, TPDFStream* stream) {
  // A damaged file may keep its Encrypt dictionary in an object stream, loaded before there is a key.
  if (Crypt && Crypt->State == 1) Crypt->Decrypt(number, 0, stream);
}

// Makes the new encryption and returns its dictionary, which the caller has to write as object n
// with its strings unencrypted. PrepareTrailer must come first: it may replace the identifier that
// keys the encryption, and it sets the /Size raised here.
TPDFDictionary* TSmartPDFInfo::CreateEncryptDictionary(const std::string& ownerPassword,
                                                       const std::string& userPassword, uint8_t level, uint8_t options,
                                                       uint8_t options2, int32_t n) {
  TPDFDictionary* trailer = Reader->Trailer;
  if (!trailer) return nullptr;
  // The same limit as in SetNewEncryption, so that the entries written below match the cipher in
  // use.
  level = std::min<uint8_t>(level, TSmartPDFCrypt::kAES128);
  Crypt->SetNewEncryption(ownerPassword, userPassword, level, options, options2);
  TPDFStructure& s = *trailer->Owner;
  trailer->SetValue("Encrypt", s.NewIndRef(n, 0));
  // Makes room for the new object: with a last object number of 10, PrepareTrailer writes 11 and
  // this makes it 12.
  if (auto* size = PDFCast<TPDFNumeric>(trailer->GetValue("Size", false))) size->SetValue(size->Value + 1);
  TPDFDictionary* d = s.NewDictionary();
  auto number = [&](std::string_view key, double value) { d->SetValue(key, s.NewNumeric(value)); };
  auto name = [&](std::string_view key, const char* value) { d->SetValue(key, s.NewName(value)); };
  name("Filter", "Standard");
  // Version 1 has a fixed 40-bit key, so no /Length is written.
  if (level == 0) {
    number("V", 1);
    number("R", 2);
  } else if (level == 1) {
    number("V", 2);
    number("R", 3);
    number("Length", 128);
  } else {
    number("V", 4);
    number("R", 4);
    number("Length", 128);
    // Streams and strings both name the one filter that /CF has to define under the same name.
    name("StmF", "StdCF");
    name("StrF", "StdCF");
    // The standard's key (metadata stays plain; the file key includes the marker for it).
    d->SetValue("EncryptMetadata", s.NewBoolean(false));
    d->SetValue("CF", NewAESV2CryptFilters(s));
  }
  // O and U are raw bytes, so they are written as hexadecimal strings.
  d->SetValue("O", s.NewString(Crypt->OwnerKeyOut, skHex));
  d->SetValue("U", s.NewString(Crypt->UserKeyOut, skHex));
  // Written signed, matching the value the key was computed with; another value here would keep
  // readers from finding the key.
  number("P", static_cast<double>(static_cast<int32_t>(Crypt->PValue)));
  EncryptDict = d;
  return d;
}

}  // namespace kavrel
