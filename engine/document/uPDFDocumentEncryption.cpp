// The writing side of the standard security handler: setting up encryption of a document for saving,
// removing the encryption of an open document, and fingerprints, the texts that carry the security
// set-up of an open encrypted document (O, U, P, the first ID and the file key) so that the same set-up,
// and so the same passwords, can be put on another document without knowing the passwords.
//
// The objects of a document stay in plain form in memory whatever its set-up: a set-up counts every
// object as plain, and saving enciphers the plain objects with the keys in use. So pages being drawn on
// keep working with plain data, and objects made after the set-up are enciphered like the others.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFEncrypt.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// The first 15 characters of a fingerprint's plain text; the last one tells whether the streams of
// /Type /Metadata are enciphered ('1') or left plain ('0'), which enters the file key of AES set-ups.
constexpr std::string_view kMarkerStem = "KVLFINGERPRINT";
constexpr size_t kMarkerLength = 15;

void AppendNumber(std::string& out, uint32_t value) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", value);
  out.append(digits, 8);
}

void AppendField(std::string& out, const std::string& bytes) {
  AppendNumber(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
}

std::string HexText(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    out += kDigits[uint8_t(c) >> 4];
    out += kDigits[uint8_t(c) & 15];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the fields of a fingerprint's plain text front to back. Every field must be complete: a number
// is exactly 8 upper-case hexadecimal digits, a text as many bytes as its length says.
class TFingerprintReader {
 public:
  explicit TFingerprintReader(std::string_view text) : FText(text) {}
  bool Number(uint32_t& value) {
    if (FText.size() - FPos < 8) return false;
    value = 0;
    for (size_t i = 0; i < 8; ++i) {
      const int digit = HexValue(FText[FPos + i]);
      if (digit < 0) return false;
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    FPos += 8;
    return true;
  }
  bool Text(std::string& value) {
    uint32_t length = 0;
    if (!Number(length) || length > FText.size() - FPos) return false;
    value.assign(FText.substr(FPos, length));
    FPos += length;
    return true;
  }
  bool AtEnd() const { return FPos == FText.size(); }

 private:
  std::string_view FText;
  size_t FPos = kMarkerLength;
};

// The set-ups a fingerprint may carry: those the reading side opens and an Encrypt dictionary written
// from the fingerprint describes exactly (a key of 40 bits is written without Length, a longer RC4 key
// only under V 2 with R 3, AES-128 under V 4 with R 4).
bool SoundSetup(int32_t v, int32_t r, int32_t keyLength) {
  if (keyLength < 40 || keyLength > 128 || keyLength % 8 != 0) return false;
  if (v == 4 || r == 4) return v == 4 && r == 4 && keyLength == 128;
  if ((v != 1 && v != 2) || (r != 2 && r != 3)) return false;
  return keyLength == 40 || (v == 2 && r == 3);
}

uint8_t CipherOfSetup(int32_t v, int32_t r, int32_t keyLength) {
  if (keyLength == 40) return pcRC4With40BitKey;
  return v == 4 && r == 4 ? pcAES128 : pcRC4WithLongKey;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The security record

void TPDFDocumentSecurity::SetUpEncryption(const std::string& ownerPassword, const std::string& userPassword,
                                           uint8_t cipher, uint8_t standardPermissions, uint8_t extendedPermissions,
                                           const std::string& firstID) {
  TPDFEncryption& e = FEncryption;
  SetupEncryption(e, cipher);
  e.FirstID = firstID;
  e.FOwnerPassword = ownerPassword;
  e.FUserPassword = userPassword;
  e.FOwnerEntry.clear();
  e.FUserEntry.clear();
  SetPermissions(e, PermissionsFromSets(standardPermissions, extendedPermissions));
  ComputeEncryptionKeys(e);
  e.O = e.FOwnerEntry;
  e.U = e.FUserEntry;
  e.P = static_cast<int32_t>(e.FPermissions);
  e.FObjectKeyBase = e.FFileKey;
  e.FAcceptedPassword = "!" + (ownerPassword.empty() ? userPassword : ownerPassword);
  FEmptyPasswordRejected = false;
}

void TPDFDocumentSecurity::ApplyEncryption(const TPDFEncryption& record) {
  TPDFEncryption& e = FEncryption;
  const std::string accepted = e.FAcceptedPassword;
  SetupEncryption(e, CipherOfSetup(record.Version, record.Revision, record.KeyLength));
  e.Version = record.Version;
  e.Revision = record.Revision;
  e.KeyLength = record.KeyLength;
  e.EncryptMetadata = record.EncryptMetadata;
  e.FirstID = record.FirstID;
  e.O = e.FOwnerEntry = record.O;
  e.U = e.FUserEntry = record.U;
  e.P = record.P;
  SetPermissions(e, static_cast<uint32_t>(record.P));
  e.FOwnerPassword.clear();
  e.FUserPassword.clear();
  e.FFileKey = e.FObjectKeyBase = record.FFileKey;
  // No password is known; the keys count as those of an opened document, so that saving enciphers.
  e.FAcceptedPassword = accepted.empty() ? std::string("!") : accepted;
  FEmptyPasswordRejected = false;
}

// ---------------------------------------------------------------------------------------------------
// Passes over the objects

void TPDFDocument::PassOverObjects(bool swap, bool decrypting) {
  CheckAllPlaces();
  swap = swap && !FTempFileName.empty();
  // The store of an earlier pass stays readable while its objects are read in once more.
  std::unique_ptr<TStream> earlier;
  uint32_t earlierCursor = 0;
  if (swap) {
    // The swap store is private to this process: made by mkstemp (mode 0600) beside the temporary file
    // name and unlinked at once, so that no name is left behind whatever happens to the process.
    std::string name = FTempFileName + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
      swap = false;
    } else {
      ::unlink(name.c_str());
      earlier = std::move(FTempStream);
      earlierCursor = FSwapCursor;
      FTempStream = std::make_unique<TFileStream>(fd);
      FSwapCursor = 0;
    }
  }
  auto useEarlierStore = [&] {
    std::swap(FTempStream, earlier);
    std::swap(FSwapCursor, earlierCursor);
  };
  // Deciphering needs the keys of an open document; an unencrypted document's objects are plain as
  // stored. Anything else (an object stored enciphered with the keys in use) stays as it is.
  const int32_t state = EncryptionState();
  const bool open = decrypting && state == 1 && RecheckAcceptedPassword();
  const bool storedPlain = state == 0;
  const int32_t count = FObjects.Count();
  int32_t last = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (decrypting) Progress(count > 1 ? static_cast<int32_t>(int64_t{i} * 100 / (count - 1)) : 0, last);
    TPDFIndObj* o = FObjects.GetItem(i);
    try {
      if (swap) {
        useEarlierStore();
        try {
          o->GetObject();
        } catch (...) {
          useEarlierStore();
          throw;
        }
        useEarlierStore();
      }
      if (!o->Plain) {
        if (open)
          o->Decrypt();
        else if (storedPlain)
          o->Plain = true;
      }
      if (swap) o->SwapOut();
    } catch (const std::exception&) {
      // The object stays as it was; the pass goes on.
    }
  }
  // A swapped-out value is given up: the page tree is built anew over the values read again.
  if (swap) CreatePageTree(GetPagesRoot());
}

void TPDFDocument::EncryptAllObjects(bool swap) {
  PassOverObjects(swap, false);
}

void TPDFDocument::DecryptAllObjects(bool swap) {
  PassOverObjects(swap, true);
}

bool TPDFDocument::PrepareForNewEncryption() {
  const int32_t state = EncryptionState();
  if (state == 0) {
    PassOverObjects(false, false);
    return true;
  }
  // An encrypted document is set up anew only when its objects can be deciphered with its own keys.
  return state == 1 && Unencrypt();
}

// ---------------------------------------------------------------------------------------------------
// The Encrypt dictionary

void TPDFDocument::WriteEncryptDictionary(bool fingerprintOrder) {
  TPDFStructure& s = *FStructure;
  const TPDFEncryption& e = FSecurity.Record();
  const uint8_t cipher = CipherOfSetup(e.Version, e.Revision, e.KeyLength);
  TPDFDictionary* d = s.NewDictionary();
  d->SetValue("Filter", s.NewName("Standard"));
  d->SetValue("V", s.NewNumeric(e.Version));
  d->SetValue("R", s.NewNumeric(e.Revision));
  if (cipher != pcRC4With40BitKey) d->SetValue("Length", s.NewNumeric(e.KeyLength));
  auto addFilters = [&] {
    if (cipher != pcAES128) return;
    d->SetValue("StmF", s.NewName("StdCF"));
    d->SetValue("StrF", s.NewName("StdCF"));
    if (!e.EncryptMetadata) d->SetValue("EncryptMetadata", s.NewBoolean(false));
    d->SetValue("CF", NewAESV2CryptFilters(s));
  };
  if (!fingerprintOrder) addFilters();
  d->SetValue("O", s.NewString(e.O, skHex));
  d->SetValue("U", s.NewString(e.U, skHex));
  d->SetValue("P", s.NewNumeric(static_cast<double>(e.P)));
  if (fingerprintOrder) addFilters();

  FTrailer->DeleteKey("Encrypt");
  FTrailer->SetValue("Encrypt", AddObjectReference(d));
  FSecurity.EncryptionChanged();
}

// ---------------------------------------------------------------------------------------------------
// Setting up, applying and removing

bool TPDFDocument::Encrypt(const std::string& ownerPassword, const std::string& userPassword, uint8_t cipher,
                           uint8_t standardPermissions, uint8_t extendedPermissions) {
  if (cipher > pcAES128) return false;
  if (!PrepareForNewEncryption()) return false;
  // The first ID enters the keys: a document without one gets one now.
  auto* first = PDFCast<TPDFString>(PDFResolved(GetID()->GetItem(0)));
  FSecurity.SetUpEncryption(ownerPassword, userPassword, cipher, standardPermissions, extendedPermissions,
                            first ? first->Value : std::string());
  WriteEncryptDictionary(false);
  return true;
}

bool TPDFDocument::EncryptFile() {
  if (FTempFileName.empty()) return true;
  std::string text;
  try {
    if (!SaveToString(text)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // The saved text must load before the document gives itself up for it.
  {
    TPDFDocument check;
    check.SetCheckXREFMode(FCheckXREFMode);
    if (!check.LoadFromString(text)) return false;
  }
  const std::string key = FFingerprintKey;
  const bool accepted = PasswordAccepted();
  const std::string password = AcceptedPassword();
  const std::string tempFileName = FTempFileName;
  const uint8_t checkMode = FCheckXREFMode;
  // A load starts from an empty document: nothing of the old one (its table entries, objects, fonts,
  // page tree, swap store) may stay.
  Reset();
  Init();
  Reset();
  FTempFileName = tempFileName;
  FCheckXREFMode = checkMode;
  const bool loaded = LoadFromString(std::move(text));
  FFingerprintKey = key;
  // The document stays open with the password it was open with, so that what is added to it from now on
  // is enciphered when it is saved.
  if (loaded && accepted && !PasswordAccepted()) SetPassword(password);
  return loaded;
}

bool TPDFDocument::Unencrypt() {
  if (EncryptionState() != 1 || !PasswordAccepted() || FSecurity.OpenedWithoutKey()) return false;
  if (!RecheckAcceptedPassword()) return false;
  DecryptAllObjects(false);
  TPDFObject* entry = FTrailer->GetValue("Encrypt", false);
  if (entry) {
    FTrailer->RemoveKey("Encrypt");
    if (auto* ref = PDFCast<TPDFIndRef>(entry)) {
      TPDFIndObj* object = FindObject(ref->RefObjectNumber, ref->RefGeneration);
      FStructure->RemoveObject(ref);
      if (object && PDFCast<TPDFDictionary>(object->GetObject())) FObjects.Extract(object);
    }
  }
  FSecurity.EncryptionChanged();
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Fingerprints

std::string TPDFDocument::GetEncryptionFingerprint() {
  if (EncryptionState() != 1 || !PasswordAccepted() || FSecurity.OpenedWithoutKey() || !RecheckAcceptedPassword())
    return std::string();
  const TPDFEncryption& e = FSecurity.Record();
  if (!SoundSetup(e.Version, e.Revision, e.KeyLength)) return std::string();
  // The ID as the keys took it; a file without one was keyed with an empty first ID.
  std::string id;
  if (auto* a = PDFCast<TPDFArray>(FTrailer->GetValue("ID", true))) {
    id = a->WriteToString();
  } else {
    TPDFStructure scratch;
    id = scratch.NewArrayOfObjects({scratch.NewString("", skHex), scratch.NewString("", skHex)})->WriteToString();
  }

  std::string plain(kMarkerStem);
  plain += e.EncryptMetadata ? '1' : '0';
  AppendField(plain, e.O);
  AppendField(plain, e.U);
  AppendNumber(plain, static_cast<uint32_t>(e.KeyLength));
  AppendNumber(plain, static_cast<uint32_t>(e.P));
  AppendNumber(plain, static_cast<uint32_t>(e.Version));
  AppendNumber(plain, static_cast<uint32_t>(e.Revision));
  AppendField(plain, id);
  AppendField(plain, e.FObjectKeyBase);
  return HexText(RC4Encrypt(FFingerprintKey, plain));
}

bool TPDFDocument::EncryptWithFingerprint(const std::string& text) {
  if (FFingerprintKey.empty()) return false;
  // Hexadecimal digits in pairs, in either case; separators fall away.
  std::string bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (const char c : text) {
    const int digit = HexValue(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes += static_cast<char>(high << 4 | digit);
      high = -1;
    }
  }
  const std::string plain = RC4Decrypt(FFingerprintKey, bytes);
  if (plain.size() < kMarkerLength || plain.compare(0, kMarkerStem.size(), kMarkerStem) != 0) return false;
  const char metadata = plain[kMarkerStem.size()];
  if (metadata != '0' && metadata != '1') return false;

  // Every field is read and checked before anything changes.
  TPDFEncryption record;
  std::string id;
  uint32_t keyLength = 0, p = 0, v = 0, r = 0;
  TFingerprintReader reader(plain);
  if (!reader.Text(record.O) || !reader.Text(record.U) || !reader.Number(keyLength) || !reader.Number(p) ||
      !reader.Number(v) || !reader.Number(r) || !reader.Text(id) || !reader.Text(record.FFileKey) || !reader.AtEnd())
    return false;
  if (keyLength > 128 || v > 4 || r > 4) return false;
  record.KeyLength = static_cast<int32_t>(keyLength);
  record.Version = static_cast<int32_t>(v);
  record.Revision = static_cast<int32_t>(r);
  record.P = static_cast<int32_t>(p);
  record.EncryptMetadata = metadata == '1';
  if (!SoundSetup(record.Version, record.Revision, record.KeyLength)) return false;
  const size_t keyBytes = record.Revision == 2 ? 5 : keyLength / 8;
  if (record.FFileKey.size() != keyBytes || record.O.size() != 32 || record.U.size() != 32) return false;
  {
    // One or two strings, in the text form the fingerprint was written with: a text cut short or
    // damaged reads as something else.
    TPDFStructure scratch;
    auto* a = PDFCast<TPDFArray>(scratch.ParseObject(id));
    if (!a || a->Count() < 1 || a->Count() > 2 || a->WriteToString() != id) return false;
    for (int32_t i = 0; i < a->Count(); ++i)
      if (!PDFCast<TPDFString>(a->GetItem(i))) return false;
    record.FirstID = static_cast<TPDFString*>(a->GetItem(0))->Value;
  }
  // The key must give the U it comes with: a key or U altered would make a file that opens with neither
  // password, or whose data deciphers to noise.
  if (!FileKeyGivesUserEntry(record.FFileKey, record.FirstID, record.Revision, record.U)) return false;
  if (!PrepareForNewEncryption()) return false;

  // The first ID is the one the keys were made with; the second one is new.
  auto* ids = PDFCast<TPDFArray>(FStructure->ParseObject(id));
  FTrailer->DeleteKey("ID");
  FTrailer->SetValue("ID", ids);
  if (ids && ids->Count() == 2) {
    ids->Replace(1, FStructure->NewString(NewIDBytes(), skHex));
  }
  FSecurity.ApplyEncryption(record);
  EncryptAllObjects(false);
  WriteEncryptDictionary(true);
  return true;
}

}  // namespace kavrel
