/*
 * Implements the standard security handler of PDF: it turns an Encrypt dictionary into a
 * TPDFEncryption record, checks passwords against it and transforms the strings and streams of
 * objects. Reading comes first and happens once, because the checks and queries work from the
 * record. A check leaves the key it computed in FFileKey, and SetPassword copies it to
 * FObjectKeyBase when the password is accepted; the keys of single objects are derived from that
 * copy, so later checks do not disturb decryption. For writing, SetupEncryption chooses the scheme
 * and ComputeEncryptionKeys fills in the entries and the file key. TPDFDocumentSecurity wraps one
 * such record and remembers what has already been tried or collected for it.
 */
#include "engine/document/uPDFDocumentSecurity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "engine/object/AES_Base.h"
#include "engine/object/AES_CBC.h"
#include "engine/object/AES_Decr.h"
#include "engine/object/uPDFAES.h"
#include "engine/object/uPDFDigest.h"
#include "engine/object/uPDFDigestSHA2.h"
#include "engine/object/uPDFEncrypt.h"
#include "engine/object/uPDFStructureTrees.h"

namespace kavrel {

namespace {

// The padding string of the standard security handler's password (and of the key computation).
constexpr std::array<uint8_t, 32> kPasswordPad = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// The passwords of the AES-256 handler are cut to this many bytes.
constexpr size_t kMaxAES256PasswordBytes = 127;

std::string PadString() {
  return std::string(reinterpret_cast<const char*>(kPasswordPad.data()), kPasswordPad.size());
}

// The password cut to 32 bytes and filled up to 32 bytes with the padding string.
std::string PadPassword(const std::string& password) {
  // A 5-byte password gets the first 27 bytes of the padding, and an empty one becomes the padding
  // string itself. A string that already has 32 bytes comes back unchanged, which OwnerCheckRC4
  // relies on when it passes on an already padded user password.
  std::string result = password.substr(0, 32);
  result.append(reinterpret_cast<const char*>(kPasswordPad.data()), 32 - result.size());
  return result;
}

// s cut to, or filled with zero bytes up to, exactly n bytes: O and U of a damaged file may have
// any length, the algorithms read a fixed number of bytes.
std::string FixedLength(const std::string& s, size_t n) {
  std::string result = s.substr(0, n);
  result.resize(n, '\0');
  return result;
}

std::string MD5Of(std::string_view data) {
  return MD5DigestToString(MD5String(data));
}

// Every byte of the key XORed with i.
std::string XorKey(const std::string& key, uint8_t i) {
  // With i = 0 the key stays as it is, so a loop that counts down to 0 ends with the plain key.
  std::string result = key;
  for (char& c : result) c = char(uint8_t(c) ^ i);
  return result;
}

// ---- revisions 2 to 4 (RC4 and AES-128 files) ----

// The RC4 key that enciphers O: from the owner password (or the user password when the owner
// password is empty), MD5, 50 more MD5 passes over the whole digest from revision 3 on, cut to n.
// Some writers hash only the first n bytes in those passes (as for the file key); with
// firstBytesOnly the key is formed that way.
std::string OwnerKey(const std::string& password, int32_t revision, size_t n, bool firstBytesOnly = false) {
  TMD5Digest h = MD5String(PadPassword(password));
  // An MD5 digest has 16 bytes, so longer requests are capped there. With n = 16 both forms of the
  // key are the same.
  n = std::min(n, h.size());
  if (revision >= 3)
    for (int i = 0; i < 50; ++i) h = MD5Buffer(h.data(), firstBytesOnly ? n : h.size());
  return std::string(reinterpret_cast<const char*>(h.data()), n);
}

std::string ComputeOwnerEntry(const std::string& ownerPassword, const std::string& userPassword, int32_t revision,
                              size_t n) {
  // The key is cut to n bytes, but the enciphered text is the padded password of 32 bytes, and RC4
  // keeps the length, so O has 32 bytes.
  const std::string key = OwnerKey(ownerPassword.empty() ? userPassword : ownerPassword, revision, n);
  std::string entry = RC4Encrypt(key, PadPassword(userPassword));
  // These 19 passes follow the one with the plain key, 20 in all. OwnerCheckRC4 runs the same keys
  // from 19 down to 0 to get the padded user password back.
  if (revision >= 3)
    for (uint8_t i = 1; i <= 19; ++i) entry = RC4Encrypt(XorKey(key, i), entry);
  return entry;
}

// The user password padded, O, P (low byte first), the first ID and, for revision 4 with plain
// metadata, four 0xFF bytes; MD5, from revision 3 on 50 MD5 passes over the first n bytes; cut to n.
std::string ComputeFileKey(const std::string& userPassword, const std::string& ownerEntry, uint32_t p,
                           const std::string& id, int32_t revision, size_t n, bool encryptMetadata) {
  // The order of the parts is fixed by the algorithm, and a change in any of them gives another
  // key. That is why the check needs the stored O, P and ID, not just the password.
  std::string input = PadPassword(userPassword);
  input += ownerEntry;
  // For P = -4, which is 0xFFFFFFFC, the bytes appended are FC FF FF FF.
  for (int i = 0; i < 4; ++i) input += char(uint8_t(p >> (8 * i)));
  input += id;
  if (revision >= 4 && !encryptMetadata) input.append(4, char(0xFF));
  TMD5Digest h = MD5String(input);
  n = std::min(n, h.size());
  if (revision >= 3)
    for (int i = 0; i < 50; ++i) h = MD5Buffer(h.data(), n);
  return std::string(reinterpret_cast<const char*>(h.data()), n);
}

// U for a file key: revision 2 enciphers the padding string; from revision 3 on, MD5 of the
// padding string and the first ID is enciphered in 20 passes and 16 zero bytes follow.
std::string ComputeUserEntry(const std::string& fileKey, const std::string& id, int32_t revision) {
  if (revision < 3) return RC4Encrypt(fileKey, PadString());
  // The digest gives 16 bytes and the zeros below fill the entry up to 32. The zeros carry no
  // information, so UserEntryMatches leaves that half out from revision 3 on.
  std::string entry = RC4Encrypt(fileKey, MD5Of(PadString() + id));
  for (uint8_t i = 1; i <= 19; ++i) entry = RC4Encrypt(XorKey(fileKey, i), entry);
  entry.append(16, '\0');
  return entry;
}

// Revision 2 compares all 32 bytes of U, later revisions only the first 16.
bool UserEntryMatches(const std::string& computed, const std::string& stored, int32_t revision) {
  // The stored entry is brought to 32 bytes so that the comparison stays in range for a short or
  // absent U. The size test on the computed side rejects the empty entry that remains when no key
  // could be computed.
  const size_t count = revision >= 3 ? 16 : 32;
  const std::string expected = FixedLength(stored, 32);
  return computed.size() >= count && computed.compare(0, count, expected, 0, count) == 0;
}

// ---- revisions 5 and 6 (AES-256 files) ----

struct TAESContextGuard {
  // The expanded key lives in this context. The destructor wipes it on leaving the scope, also
  // when an exception does so.
  TAESContext Context{};
  ~TAESContextGuard() { AESWipeContext(Context); }
};

// The hash of revision 6: SHA-256 of password, salt and udata, then rounds of AES-128-CBC over 64
// copies of password + K + udata, each followed by SHA-256, -384 or -512 chosen by the sum of the
// first 16 bytes of the ciphertext modulo 3, until at least 64 rounds are done and the last
// ciphertext byte is at most the round number - 32. Revision 5 stops after the first SHA-256.
std::string HashAES256(const std::string& password, std::string_view salt, std::string_view udata, int32_t revision) {
  TSHA256Context sha;
  SHA256Init(sha);
  SHA256Update(sha, password.data(), password.size());
  SHA256Update(sha, salt.data(), salt.size());
  SHA256Update(sha, udata.data(), udata.size());
  // K has 32 bytes here and 32, 48 or 64 after a round, depending on the hash chosen. It therefore
  // holds at least the 32 bytes that the AES key and the vector take from it.
  std::string k = SHA2DigestToString(SHA256Final(sha));
  if (revision < 6) return k;

  std::string data;
  for (int round = 1;; ++round) {
    // K can change its length from round to round, so the unit is measured anew each time. With an
    // empty password, no udata and a K of 32 bytes the buffer has 32 * 64 = 2048 bytes; 64 copies
    // always make a multiple of 16, so CBC needs no padding.
    const size_t unit = password.size() + k.size() + udata.size();
    data.resize(unit * 64);
    char* p = data.data();
    std::memcpy(p, password.data(), password.size());
    std::memcpy(p + password.size(), k.data(), k.size());
    if (!udata.empty()) std::memcpy(p + password.size() + k.size(), udata.data(), udata.size());
    for (size_t i = 1; i < 64; ++i) std::memcpy(p + i * unit, p, unit);

    TAESBlock iv;
    // The first 16 bytes of K are the AES key and the next 16 the initial vector.
    std::memcpy(iv.data(), k.data() + 16, 16);
    {
      TAESContextGuard guard;
      AESCBCInitEncrypt(k.data(), 128, iv, guard.Context);
      AESCBCEncrypt(data.data(), data.data(), data.size(), guard.Context);
    }
    // The algorithm wants the first 16 bytes, read as one big number, modulo 3. Since 256 leaves
    // the remainder 1 when divided by 3, the sum of the bytes has the same remainder and no
    // big-number arithmetic is needed.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += uint8_t(data[i]);
    switch (sum % 3) {
      case 0:
        k = SHA2DigestToString(SHA256Buffer(data.data(), data.size()));
        break;
      case 1:
        k = SHA2DigestToString(SHA384Buffer(data.data(), data.size()));
        break;
      default:
        k = SHA2DigestToString(SHA512Buffer(data.data(), data.size()));
    }
    // Round 64 ends the loop if the last byte is at most 32, round 65 if it is at most 33, and so
    // on. At round 287 the limit reaches 255, which any byte meets, so the loop always ends.
    if (round >= 64 && int(uint8_t(data.back())) <= round - 32) break;
  }
  // After SHA-384 or SHA-512 K is longer than needed; callers compare or use exactly 32 bytes.
  return k.substr(0, 32);
}

// HashAES256 through the record's few last results: the same password, salt and entry give the same hash.
std::string CachedHashAES256(TPDFEncryption& e, const std::string& password, std::string_view salt,
                             std::string_view udata) {
  // The revision is part of the lookup key because revisions 5 and 6 hash the same input
  // differently.
  std::string key = std::to_string(e.Revision);
  key += '\0';
  key += password;
  key += '\0';
  key.append(salt);
  key.append(udata);
  for (const auto& [input, hash] : e.FHashes)
    if (input == key) return hash;
  std::string hash = HashAES256(password, salt, udata, e.Revision);
  // Checking one password as user and as owner takes at most four hashes: a validation hash and a
  // key hash for each role. Four entries therefore let the same password be checked again without
  // running the rounds. The entry added first is dropped first, and a hit does not change the
  // order.
  constexpr size_t kKept = 4;
  if (e.FHashes.size() >= kKept) e.FHashes.erase(e.FHashes.begin());
  e.FHashes.emplace_back(std::move(key), hash);
  return hash;
}

// UE or OE (32 bytes) decrypted with AES-256-CBC, a zero vector and no padding.
std::string UnwrapFileKey(const std::string& intermediateKey, const std::string& wrapped) {
  // Cutting or filling to 32 bytes gives CBC exactly two blocks, whatever length the entry has.
  // The result is not verified here; callers have compared the validation hash before they unwrap.
  // The intermediate key must have 32 bytes, as HashAES256 returns.
  std::string key = FixedLength(wrapped, 32);
  TAESBlock iv{};
  TAESContextGuard guard;
  AESCBCInitDecrypt(intermediateKey.data(), 256, iv, guard.Context);
  AESCBCDecrypt(key.data(), key.data(), key.size(), guard.Context);
  return key;
}

// ---- reading the dictionary ----

// The entry as a direct value: a reference in its place counts as absent.
TPDFObject* DirectValue(const TPDFDictionary* dict, std::string_view name) {
  // The second argument asks for the entry as it stands, so that a reference can be recognised
  // here instead of being followed.
  TPDFObject* value = dict->GetValue(name, false);
  return PDFCast<TPDFIndRef>(value) ? nullptr : value;
}

// An absent entry, a reference and a value of another type all give an empty string, so a caller's
// comparison with a name simply fails.
std::string DirectName(const TPDFDictionary* dict, std::string_view name) {
  auto* n = PDFCast<TPDFName>(DirectValue(dict, name));
  return n ? n->Value : std::string();
}

std::string DirectString(const TPDFDictionary* dict, std::string_view name) {
  auto* s = PDFCast<TPDFString>(DirectValue(dict, name));
  return s ? s->Value : std::string();
}

// The value, with a reference resolved.
// The number rounded to the nearest integer and taken as its low 32 bits, so that 4294967292 and
// -4 give the same pattern.
int32_t LowWord(double value) {
  // Infinity and NaN have no integer value, and converting them would be undefined, so they become
  // 0.
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign of its argument, so a negative remainder is moved up by 2^32. For -4 this
  // gives 4294967292, or 0xFFFFFFFC, which as a signed value is -4 again. Going through uint32_t
  // keeps the conversion from double in range.
  double r = std::fmod(std::nearbyint(value), 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(r));
}

// Unlike the entries of the Encrypt dictionary read with DirectValue, the ID array and its first
// item may be references. Without a usable ID the string is empty and the keys are computed
// without that part.
std::string ReadFirstID(const TPDFDictionary* trailer) {
  auto* id = PDFCast<TPDFArray>(trailer->GetValue("ID", true));
  if (!id) return std::string();
  auto* first = PDFCast<TPDFString>(PDFResolved(id->GetItem(0)));
  return first ? first->Value : std::string();
}

// The cipher names are tied to the version: V2 and AESV2 count only for version 4, and AESV3 only
// for the other one, version 5. AESV3 in a V 4 dictionary thus gives Unknown, and None is accepted
// in both.
TPDFCryptMethod MethodOfCFM(const std::string& cfm, int32_t version) {
  if (cfm == "None") return TPDFCryptMethod::None;
  if (version == 4) {
    if (cfm == "V2") return TPDFCryptMethod::RC4;
    if (cfm == "AESV2") return TPDFCryptMethod::AESV2;
  } else if (cfm == "AESV3") {
    return TPDFCryptMethod::AESV3;
  }
  return TPDFCryptMethod::Unknown;
}

TPDFCryptMethod FilterMethod(const TPDFEncryption& e, const std::string& name) {
  // Identity is built in and is tested before the list, so a CF entry of that name has no effect.
  // Among entries with the same name the first one wins.
  if (name == "Identity") return TPDFCryptMethod::None;
  for (const TPDFCryptFilter& f : e.CryptFilters)
    if (f.Name == name) return f.Method;
  return TPDFCryptMethod::Unknown;
}

// The CF dictionary, StrF, StmF and EncryptMetadata of a V 4 or V 5 dictionary; false when the
// strings or the streams use a crypt filter this handler cannot apply.
bool ReadCryptFilters(const TPDFDictionary* dict, int32_t version, TPDFEncryption& e) {
  // CF has to be read before StrF, StmF and EFF, because FilterMethod looks their names up in the
  // list filled here.
  if (auto* cf = PDFCast<TPDFDictionary>(dict->GetValue("CF", true))) {
    for (int32_t i = 0; i < cf->Count(); ++i) {
      auto [key, value] = cf->GetPair(i);
      auto* filter = PDFCast<TPDFDictionary>(PDFResolved(value));
      // An entry that is no dictionary is left out, so a StrF or StmF naming it gives Unknown and
      // the whole dictionary is refused.
      if (!key || !filter) continue;
      e.CryptFilters.push_back({key->Value, MethodOfCFM(filter->GetName("CFM", true, "None"), version)});
    }
  }
  // A missing StrF or StmF means Identity: those strings or streams are stored as they are.
  e.StringMethod = FilterMethod(e, dict->GetName("StrF", true, "Identity"));
  e.StreamMethod = FilterMethod(e, dict->GetName("StmF", true, "Identity"));
  const std::string eff = dict->GetName("EFF", true, "");
  e.EmbeddedFileFilter = eff;
  // Without EFF, embedded files are treated like other streams. An EFF that cannot be resolved
  // gives Unknown but does not affect the result of this function; only embedded files are then
  // left untransformed.
  e.EmbeddedFileMethod = eff.empty() ? e.StreamMethod : FilterMethod(e, eff);
  if (auto* b = PDFCast<TPDFBoolean>(dict->GetValue("EncryptMetadata", true))) e.EncryptMetadata = b->Value;
  return e.StringMethod != TPDFCryptMethod::Unknown && e.StreamMethod != TPDFCryptMethod::Unknown;
}

// Only what comes from the dictionary is reset. The accepted password, the keys, the permissions
// and FCipher keep their values, and Analysed becomes false, so callers that have finished reading
// must set it again.
void ClearDictionaryFields(TPDFEncryption& e) {
  e.Encrypted = false;
  e.Analysed = false;
  e.KeyLength = 0;
  e.Revision = 0;
  e.Version = 0;
  e.O.clear();
  e.U.clear();
  e.P = 0;
  e.OE.clear();
  e.UE.clear();
  e.Perms.clear();
  e.EncryptMetadata = true;
  e.StringMethod = TPDFCryptMethod::None;
  e.StreamMethod = TPDFCryptMethod::None;
  e.EmbeddedFileMethod = TPDFCryptMethod::None;
  e.EmbeddedFileFilter.clear();
  e.CryptFilters.clear();
  e.FirstID.clear();
  // -1 says that the Encrypt dictionary is not an object of its own, so TransformObject has no
  // number to skip.
  e.EncryptObjectNumber = -1;
  e.EncryptGeneration = 0;
  e.KeyLengthDefaulted = false;
}

uint8_t CipherOf(const TPDFEncryption& e) {
  // The version decides before the filters do. A V 4 dictionary with V2 filters has a KeyLength of
  // 128 and counts as RC4 with a long key.
  if (e.Version >= 5) return pcAES256;
  if (e.StringMethod == TPDFCryptMethod::AESV2 || e.StreamMethod == TPDFCryptMethod::AESV2) return pcAES128;
  return e.KeyLength == 40 ? pcRC4With40BitKey : pcRC4WithLongKey;
}

// ---- ciphers of strings and streams ----

std::string DecryptData(TPDFCryptMethod method, const std::string& key, const std::string& data) {
  switch (method) {
    case TPDFCryptMethod::RC4:
      return key.empty() ? data : RC4Decrypt(key, data);
    case TPDFCryptMethod::AESV2:
    case TPDFCryptMethod::AESV3:
      // One routine serves both AES methods because it takes the key size from the length of the
      // key.
      return DecryptAESData(key, data);
    default:
      return data;
  }
}

std::string EncryptData(TPDFCryptMethod method, const std::string& key, const std::string& data) {
  switch (method) {
    case TPDFCryptMethod::RC4:
      return key.empty() ? data : RC4Encrypt(key, data);
    case TPDFCryptMethod::AESV2:
      // AES needs a key of exactly the method's size, here 16 bytes and below 32; with any other
      // key the data is returned unchanged.
      return key.size() == 16 ? AESEncryptStringBits(key, data, 128) : data;
    case TPDFCryptMethod::AESV3:
      return key.size() == 32 ? AESEncryptStringBits(key, data, 256) : data;
    default:
      return data;
  }
}

bool Transforms(TPDFCryptMethod method) {
  // Unknown counts as not transforming, the same as None, so data under an unresolved filter
  // passes through untouched.
  return method == TPDFCryptMethod::RC4 || method == TPDFCryptMethod::AESV2 || method == TPDFCryptMethod::AESV3;
}

// The keys of one object, derived once per method on first use.
class TObjectKeys {
 public:
  TObjectKeys(const TPDFEncryption& e, int32_t number, int32_t generation)
      : FEncryption(e), FNumber(number), FGeneration(generation) {}
  const std::string& Get(TPDFCryptMethod method) {
    // Both arrays are indexed by the numeric value of the method, so their size must stay above
    // the largest value of the enumeration.
    const size_t i = static_cast<size_t>(method);
    if (!FDone[i]) {
      FKeys[i] = GetObjectKey(FEncryption, FNumber, FGeneration, method);
      FDone[i] = true;
    }
    return FKeys[i];
  }

 private:
  // The record is held by reference and must outlive this object. Keys already derived do not
  // follow a later change of FObjectKeyBase.
  const TPDFEncryption& FEncryption;
  int32_t FNumber;
  int32_t FGeneration;
  std::array<std::string, 5> FKeys;
  std::array<bool, 5> FDone{};
};

bool IsXRefStream(const TPDFDictionary* dict) {
  return dict && DirectName(dict, "Type") == "XRef";
}

bool IsSignatureDictionary(const TPDFDictionary* dict) {
  // Both the type and a ByteRange are required. Without a ByteRange, Contents is treated like any
  // other string. The dictionary must not be null.
  const std::string type = DirectName(dict, "Type");
  return (type == "Sig" || type == "DocTimeStamp") && dict->GetValue("ByteRange", false) != nullptr;
}

// Walks the object tree without recursion (and without visiting a part twice) and transforms every
// string and stream.
template <bool Decrypting>
void TransformObject(const TPDFEncryption& e, int32_t number, int32_t generation, TPDFObject* value) {
  // Without an adopted key nothing is touched, which also covers documents opened without a key.
  if (!value || e.Version == 0 || e.FObjectKeyBase.empty()) return;
  // The strings of the Encrypt dictionary, O and U among them, are needed to form the key and are
  // stored unenciphered, so the object that holds them is skipped.
  if (e.EncryptObjectNumber >= 0 && number == e.EncryptObjectNumber && generation == e.EncryptGeneration) return;
  auto apply = [](TPDFCryptMethod method, const std::string& key, const std::string& data) {
    return Decrypting ? DecryptData(method, key, data) : EncryptData(method, key, data);
  };

  // Every string and stream nested in the value uses the number and generation of the outermost
  // object, so the keys are shared over the whole walk.
  TObjectKeys keys(e, number, generation);
  // An explicit stack replaces recursion, so deeply nested arrays or dictionaries cannot exhaust
  // the call stack.
  std::vector<TPDFObject*> pending{value};
  std::unordered_set<const TPDFObject*> seen;
  while (!pending.empty()) {
    TPDFObject* object = pending.back();
    pending.pop_back();
    if (!object) continue;
    const TPDFObjectKind kind = object->Kind();
    // Only these four kinds hold or lead to data to transform. References are not followed: their
    // targets are objects with a number, and so a key, of their own.
    if (kind != TPDFObjectKind::String && kind != TPDFObjectKind::Stream && kind != TPDFObjectKind::Dictionary &&
        kind != TPDFObjectKind::Array)
      continue;
    // An object reachable by two paths must be transformed only once, since a second pass would
    // garble data that is already converted.
    if (!seen.insert(object).second) continue;
    switch (kind) {
      case TPDFObjectKind::String:
        // A bracketed string is no string in the file but the text of a fixed-width array (a signature's
        // ByteRange), written as it stands.
        if (Transforms(e.StringMethod) && static_cast<TPDFString*>(object)->StrKind != skBracketed) {
          auto* s = static_cast<TPDFString*>(object);
          s->Value = apply(e.StringMethod, keys.Get(e.StringMethod), s->Value);
        }
        break;
      case TPDFObjectKind::Stream: {
        auto* stream = static_cast<TPDFStream*>(object);
        TPDFDictionary* dict = stream->Dictionary();
        // Cross-reference streams are never enciphered, their dictionary (with the ID) neither.
        if (IsXRefStream(dict)) break;
        // The number is passed on only for the outermost object. A stream met deeper inside gets
        // 0, which switches off the lookup by number in StreamCryptMethod.
        const TPDFCryptMethod method = StreamCryptMethod(e, dict, object == value ? number : 0);
        if (Transforms(method)) stream->SetData(apply(method, keys.Get(method), stream->GetData()));
        // The strings in the stream's dictionary are enciphered too, even when the stream data
        // itself is left plain.
        pending.push_back(dict);
        break;
      }
      case TPDFObjectKind::Dictionary: {
        auto* dict = static_cast<TPDFDictionary*>(object);
        // The signature value of a signature dictionary is stored unencrypted.
        if (IsSignatureDictionary(dict))
          if (auto* contents = PDFCast<TPDFString>(dict->GetValue("Contents", false))) seen.insert(contents);
        // Pushing in reverse makes the entries come off the stack in their own order. The Contents
        // string noted in seen above is pushed as well, but is dropped when it is popped.
        for (int32_t i = dict->Count() - 1; i >= 0; --i) pending.push_back(dict->GetPair(i).second);
        break;
      }
      default: {
        auto* array = static_cast<TPDFArray*>(object);
        for (int32_t i = array->Count() - 1; i >= 0; --i) pending.push_back(array->GetItem(i));
      }
    }
  }
}

// ---- password checks of revisions 2 to 4 ----

bool UserCheckRC4(TPDFEncryption& e, const std::string& password) {
  // SetPermissions must have run before this, because the permissions go into the file key.
  e.FCipher = CipherOf(e);
  e.FUserPassword = password;
  e.FOwnerPassword.clear();
  // The stored O is put in place, and as it is never empty after FixedLength,
  // ComputeEncryptionKeys uses it instead of computing a new one from the passwords.
  e.FOwnerEntry = FixedLength(e.O, 32);
  e.FUserEntry.clear();
  ComputeEncryptionKeys(e);
  return UserEntryMatches(e.FUserEntry, e.U, e.Revision);
}

bool OwnerCheckRC4(TPDFEncryption& e, const std::string& password) {
  e.FCipher = CipherOf(e);
  // The owner password deciphers O into the padded user password, which is then checked. Keys
  // shorter than 16 bytes are tried in both forms of the owner key (see OwnerKey).
  const size_t n = static_cast<size_t>(EncryptionKeyBytes(e));
  const std::string o = FixedLength(e.O, 32);
  // The two forms of the owner key differ only in the 50 extra MD5 passes, which revision 2 does
  // not have, and only when n is below the 16 bytes of the digest. One attempt is enough
  // otherwise.
  const int forms = e.Revision >= 3 && n < 16 ? 2 : 1;
  for (int form = 0; form < forms; ++form) {
    const std::string key = OwnerKey(password, e.Revision, n, form == 1);
    std::string user;
    if (e.Revision == 2) {
      user = RC4Decrypt(key, o);
    } else {
      user = o;
      // This undoes the 20 passes of ComputeOwnerEntry; the last step, with i = 0, uses the plain
      // key.
      for (int i = 19; i >= 0; --i) user = RC4Decrypt(XorKey(key, uint8_t(i)), user);
    }
    e.FOwnerPassword = password;
    // The recovered value is the user password with its padding, 32 bytes long, so it passes
    // through PadPassword unchanged. With a wrong owner password it is noise, and the comparison
    // of U below fails.
    e.FUserPassword = user;
    e.FOwnerEntry = o;
    e.FUserEntry.clear();
    ComputeEncryptionKeys(e);
    if (UserEntryMatches(e.FUserEntry, e.U, e.Revision)) return true;
  }
  return false;
}

// A V 2 dictionary without Length means 40 bits, but some writers leave Length out of 128-bit
// files: when the check fails with the key length in use, the other one is tried, and kept when
// it opens the file.
bool CheckWithEitherDefaultLength(TPDFEncryption& e, const std::string& password,
                                  bool (*check)(TPDFEncryption&, const std::string&)) {
  // The check is handed in as a function so that the user and the owner password share this retry.
  // A check overwrites the keys and entries in the record even when it fails.
  if (check(e, password)) return true;
  if (!e.KeyLengthDefaulted) return false;
  const int32_t inUse = e.KeyLength;
  // After a successful retry the new length stays in the record, so the next check tries it first:
  // a file opened with 128 bits starts with 128 and falls back to 40.
  e.KeyLength = inUse == 40 ? 128 : 40;
  if (check(e, password)) return true;
  e.KeyLength = inUse;
  // The failed attempt set FCipher from the other length, so it is derived again from the restored
  // one.
  e.FCipher = CipherOf(e);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Reading the Encrypt dictionary

void ReadEncryption(TPDFEncryption& e, const TPDFDictionary* trailer) {
  ClearDictionaryFields(e);
  // Set before any early return, so that a trailer without Encrypt is not examined again on each
  // query.
  e.Analysed = true;
  if (!trailer) return;
  // The entry is fetched unresolved because the object number behind a reference is needed:
  // TransformObject must leave that object alone.
  TPDFObject* value = trailer->GetValue("Encrypt", false);
  if (!value) return;
  e.Encrypted = true;
  if (auto* ref = PDFCast<TPDFIndRef>(value)) {
    e.EncryptObjectNumber = ref->RefObjectNumber;
    e.EncryptGeneration = ref->RefGeneration;
    value = ref->Resolve();
  }
  auto* dict = PDFCast<TPDFDictionary>(value);
  // An Encrypt entry that leads to no dictionary counts as no encryption at all, and the object
  // number noted above is taken back.
  if (!dict) {
    e.Encrypted = false;
    e.EncryptObjectNumber = -1;
    e.EncryptGeneration = 0;
    return;
  }
  e.FirstID = ReadFirstID(trailer);
  // Another handler leaves the document marked as encrypted with Version 0, which EncryptionState
  // reports as 2.
  if (DirectName(dict, "Filter") != "Standard") return;

  // An absent entry, a reference or a value that is no number gives 0, and no combination of V and
  // R below accepts 0.
  auto integer = [dict](std::string_view name) {
    auto* n = PDFCast<TPDFNumeric>(DirectValue(dict, name));
    return n ? n->GetAsInteger() : 0;
  };
  const int32_t v = integer("V");
  const int32_t r = integer("R");
  auto* length = PDFCast<TPDFNumeric>(DirectValue(dict, "Length"));
  auto* p = PDFCast<TPDFNumeric>(DirectValue(dict, "P"));

  bool usable = false;
  if ((v == 1 || v == 2) && (r == 2 || r == 3)) {
    // Revision 2 always has a 40-bit key; revision 3 with V 2 takes Length (40 when absent).
    int32_t bits = 40;
    // V 1 with revision 3 stays at 40 bits whatever Length says.
    if (r == 3 && v == 2 && length) bits = length->GetAsInteger();
    e.KeyLengthDefaulted = r == 3 && v == 2 && !length;
    // The key must consist of whole bytes, from 5 to 16 of them. A Length of 128 gives 16 bytes;
    // 44 is refused because it is no multiple of 8, and 16 because it is too short.
    if (bits % 8 == 0 && bits >= 40 && bits <= 128) {
      usable = true;
      e.KeyLength = bits;
      e.StringMethod = e.StreamMethod = TPDFCryptMethod::RC4;
    }
  } else if (v == 4 && r == 4) {
    // From V 4 on the crypt filters choose the cipher. The key length follows from the version
    // alone, and the Length entry is not consulted.
    usable = ReadCryptFilters(dict, v, e);
    e.KeyLength = 128;
  } else if (v == 5 && (r == 5 || r == 6)) {
    usable = ReadCryptFilters(dict, v, e);
    e.KeyLength = 256;
    e.OE = DirectString(dict, "OE");
    e.UE = DirectString(dict, "UE");
    e.Perms = DirectString(dict, "Perms");
  }
  // The filters may have been partly read by now. Everything is cleared so that no half-filled
  // state remains, and only the facts that hold regardless of the scheme are put back: the ID and
  // the place of the dictionary.
  if (!usable) {
    const std::string firstId = e.FirstID;
    const int32_t number = e.EncryptObjectNumber, generation = e.EncryptGeneration;
    ClearDictionaryFields(e);
    e.Analysed = e.Encrypted = true;
    e.FirstID = firstId;
    e.EncryptObjectNumber = number;
    e.EncryptGeneration = generation;
    return;
  }
  // A Version other than 0 is the mark of a usable dictionary, so it is stored only after the
  // tests above have passed.
  e.Revision = r;
  e.Version = v;
  e.O = DirectString(dict, "O");
  e.U = DirectString(dict, "U");
  // P is taken from the floating-point value because some files write it unsigned: 4294967292 does
  // not fit a signed 32-bit integer.
  e.P = p ? LowWord(p->Value) : 0;
}

void EnsureEncryptionRead(TPDFEncryption& e, const TPDFDictionary* trailer) {
  // Once the record is filled the trailer is not looked at again, until Reset clears Analysed.
  if (!e.Analysed) ReadEncryption(e, trailer);
}

int32_t EncryptionState(TPDFEncryption& e, const TPDFDictionary* trailer) {
  EnsureEncryptionRead(e, trailer);
  // 0 means not encrypted, 1 encrypted in a way this handler supports, and 2 encrypted in another
  // way.
  if (!e.Encrypted) return 0;
  return e.Version != 0 ? 1 : 2;
}

int32_t SecurityInfo(TPDFEncryption& e, const TPDFDictionary* trailer) {
  EnsureEncryptionRead(e, trailer);
  // Reading the dictionary does not set FCipher; the password checks and SetupEncryption do.
  // Values beyond the known ciphers are reported as 0.
  return e.FCipher <= pcAES256 ? e.FCipher : 0;
}

int32_t EncryptionStrength(TPDFEncryption& e, const TPDFDictionary* trailer) {
  EnsureEncryptionRead(e, trailer);
  // The strength is in bits and is 0 for a document that is not encrypted or whose scheme is not
  // supported.
  return e.KeyLength;
}

int32_t EncryptionKeyBytes(const TPDFEncryption& e) {
  // The result is in bytes, while KeyLength is in bits: 128 gives 16. Revision 2 is fixed at 5
  // bytes, and a record without a usable revision gives 0.
  switch (e.Revision) {
    case 2:
      return 5;
    case 3:
    case 4:
      return e.KeyLength / 8;
    case 5:
    case 6:
      return 32;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------------
// Passwords

void SetPassword(TPDFEncryption& e, const TPDFDictionary* trailer, const std::string& password) {
  // The owner check runs only when the user check fails, so FFileKey holds the key of the check
  // that succeeded.
  if (CheckUserPassword(e, trailer, password) || CheckOwnerPassword(e, trailer, password)) {
    // The leading mark separates an accepted empty password, stored as a lone exclamation mark,
    // from no accepted password, stored as an empty string. Readers of the field strip the first
    // character.
    e.FAcceptedPassword = "!" + password;
    e.FObjectKeyBase = e.FFileKey;
  } else if (password.empty() && EncryptionState(e, trailer) == 1 && LeavesContentPlain(e)) {
    e.FAcceptedPassword.assign(1, '!');  // the empty password, accepted
    // With an empty key base the transformations return early, which is right here because
    // ordinary strings and streams are stored plain.
    e.FObjectKeyBase.clear();
  } else {
    e.FAcceptedPassword.clear();
  }
}

bool LeavesContentPlain(const TPDFEncryption& e) {
  // Embedded files may still be enciphered under a filter of their own; StreamLocked looks at that
  // case stream by stream.
  return e.Version >= 4 && !Transforms(e.StringMethod) && !Transforms(e.StreamMethod);
}

bool StreamLocked(const TPDFEncryption& e, const TPDFDictionary* streamDictionary, int32_t number) {
  if (!e.Encrypted) return false;
  if (e.Version == 0 || e.FAcceptedPassword.empty()) return true;
  // This concerns a document opened without a key: ordinary streams are readable, but one whose
  // own method is a cipher, such as an attachment under EFF, stays locked.
  return e.FObjectKeyBase.empty() && Transforms(StreamCryptMethod(e, streamDictionary, number));
}

bool CheckUserPassword(TPDFEncryption& e, const TPDFDictionary* trailer, const std::string& password) {
  const int32_t state = EncryptionState(e, trailer);
  // A document without encryption accepts only the empty password; one with an unsupported scheme
  // accepts none.
  if (state == 0) return password.empty();
  if (state != 1) return false;
  // This has to come before the key computation, which hashes FPermissions and not P.
  SetPermissions(e, static_cast<uint32_t>(e.P));
  e.FCipher = CipherOf(e);

  if (e.Revision >= 5) {
    // U has three parts: 32 bytes of hash, 8 bytes of validation salt from offset 32 and 8 bytes
    // of key salt from offset 40. Fixing the length keeps the slices below in range.
    const std::string u = FixedLength(e.U, 48);
    e.FUserPassword = password.substr(0, kMaxAES256PasswordBytes);
    e.FOwnerPassword.clear();
    e.FOwnerEntry = e.O;
    e.FUserEntry = CachedHashAES256(e, e.FUserPassword, std::string_view(u).substr(32, 8), {});
    // Cleared before the comparison, so a rejected password leaves no file key behind.
    e.FFileKey.clear();
    if (e.FUserEntry.compare(0, 32, u, 0, 32) != 0) return false;
    // The second hash uses the key salt and so differs from the one stored in U. It does not
    // encipher data itself but unwraps the file key from UE.
    const std::string intermediate = CachedHashAES256(e, e.FUserPassword, std::string_view(u).substr(40, 8), {});
    e.FFileKey = UnwrapFileKey(intermediate, e.UE);
    return true;
  }

  return CheckWithEitherDefaultLength(e, password, UserCheckRC4);
}

bool CheckOwnerPassword(TPDFEncryption& e, const TPDFDictionary* trailer, const std::string& password) {
  const int32_t state = EncryptionState(e, trailer);
  if (state == 0) return password.empty();
  if (state != 1) return false;
  SetPermissions(e, static_cast<uint32_t>(e.P));
  e.FCipher = CipherOf(e);

  if (e.Revision >= 5) {
    const std::string o = FixedLength(e.O, 48);
    const std::string u = FixedLength(e.U, 48);
    e.FOwnerPassword = password.substr(0, kMaxAES256PasswordBytes);
    e.FUserPassword.clear();
    // The owner hashes also take in all 48 bytes of U, so a changed U invalidates O as well. The
    // user hashes have no such part.
    e.FOwnerEntry = CachedHashAES256(e, e.FOwnerPassword, std::string_view(o).substr(32, 8), u);
    e.FUserEntry = e.U;
    e.FFileKey.clear();
    if (e.FOwnerEntry.compare(0, 32, o, 0, 32) != 0) return false;
    const std::string intermediate = CachedHashAES256(e, e.FOwnerPassword, std::string_view(o).substr(40, 8), u);
    // OE wraps the same kind of file key for the owner that UE wraps for the user.
    e.FFileKey = UnwrapFileKey(intermediate, e.OE);
    return true;
  }

  return CheckWithEitherDefaultLength(e, password, OwnerCheckRC4);
}

// Runs the checks again with the accepted password, so that FFileKey and the entries belong to it
// once more after another password has been tried. FObjectKeyBase is only read here.
bool RestoreAcceptedPassword(TPDFEncryption& e, const TPDFDictionary* trailer) {
  if (e.FAcceptedPassword.empty()) return false;
  const std::string password = e.FAcceptedPassword.substr(1);
  if (CheckUserPassword(e, trailer, password) || CheckOwnerPassword(e, trailer, password)) return true;
  // Opened without a key: nothing the key would decipher is read.
  return e.FObjectKeyBase.empty() && password.empty() && LeavesContentPlain(e);
}

// ---------------------------------------------------------------------------------------------------
// Permissions

void SetPermissions(TPDFEncryption& e, uint32_t p) {
  e.FPermissions = p;
  // True when the upper 16 bits are clear: 0x0FFC is short, while 0xFFFFFFFC is not.
  e.FShortPermissions = p < 0x10000u;
  // Each flag mirrors one bit. 0xFFFFFFFC sets all eight flags, and 0xFFFFF0C0 sets none.
  // PermissionsFromSets goes the other way and must use the same pairs of bit and flag.
  uint8_t standard = 0, extended = 0;
  if (p & 0x4) standard |= spPrint;
  if (p & 0x10) standard |= spCopy;
  if (p & 0x8) standard |= spModify;
  if (p & 0x20) standard |= spAnnotate;
  if (p & 0x100) extended |= epFillInForms;
  if (p & 0x200) extended |= epExtractForAccessibility;
  if (p & 0x400) extended |= epAssemble;
  if (p & 0x800) extended |= epPrintHighQuality;
  e.FStandardPermissions = standard;
  e.FExtendedPermissions = extended;
}

uint32_t PermissionsFromSets(uint8_t standardPermissions, uint8_t extendedPermissions) {
  // All bits start set except the lowest two, and each missing permission clears its own. With
  // printing as the only permission the result is 0xFFFFF0C4; bits that have no flag here stay
  // set.
  uint32_t p = 0xFFFFFFFCu;
  if (!(standardPermissions & spPrint)) p &= ~0x4u;
  if (!(standardPermissions & spModify)) p &= ~0x8u;
  if (!(standardPermissions & spCopy)) p &= ~0x10u;
  if (!(standardPermissions & spAnnotate)) p &= ~0x20u;
  if (!(extendedPermissions & epFillInForms)) p &= ~0x100u;
  if (!(extendedPermissions & epExtractForAccessibility)) p &= ~0x200u;
  if (!(extendedPermissions & epAssemble)) p &= ~0x400u;
  if (!(extendedPermissions & epPrintHighQuality)) p &= ~0x800u;
  return p;
}

// ---------------------------------------------------------------------------------------------------
// Keys

bool FileKeyGivesUserEntry(const std::string& fileKey, const std::string& firstID, int32_t revision,
                           const std::string& u) {
  // Tests a file key directly, without a password. U must have exactly 32 bytes here; unlike in
  // the password checks, a damaged one is refused and not filled up.
  if (revision < 2 || revision > 4 || fileKey.empty() || u.size() != 32) return false;
  return UserEntryMatches(ComputeUserEntry(fileKey, firstID, revision), u, revision);
}

void ComputeEncryptionKeys(TPDFEncryption& e) {
  e.FFileKey.clear();
  const int32_t r = e.Revision;
  if (r < 2 || r > 4) return;
  const size_t n = static_cast<size_t>(EncryptionKeyBytes(e));
  // The steps depend on each other: O goes into the file key, and the file key enciphers U. The
  // caller sets the passwords and FPermissions first, and leaves FOwnerEntry empty to have O
  // computed or filled to keep an existing one.
  if (e.FOwnerEntry.empty()) e.FOwnerEntry = ComputeOwnerEntry(e.FOwnerPassword, e.FUserPassword, r, n);
  e.FFileKey = ComputeFileKey(e.FUserPassword, e.FOwnerEntry, e.FPermissions, e.FirstID, r, n, e.EncryptMetadata);
  e.FUserEntry = ComputeUserEntry(e.FFileKey, e.FirstID, r);
}

void SetupEncryption(TPDFEncryption& e, uint8_t cipher) {
  // The ID is kept over the clearing because it goes into the file key. No key is computed here;
  // that is left to ComputeEncryptionKeys.
  const std::string firstId = e.FirstID;
  ClearDictionaryFields(e);
  e.FirstID = firstId;
  e.Encrypted = e.Analysed = true;
  switch (cipher) {
    case pcRC4With40BitKey:
      e.Version = 1;
      e.Revision = 2;
      e.KeyLength = 40;
      e.StringMethod = e.StreamMethod = TPDFCryptMethod::RC4;
      break;
    case pcRC4WithLongKey:
      e.Version = 2;
      e.Revision = 3;
      e.KeyLength = 128;
      e.StringMethod = e.StreamMethod = TPDFCryptMethod::RC4;
      break;
    default:
      // Any other request, AES-256 included, is set up as AES-128, and FCipher records what was
      // really chosen.
      cipher = pcAES128;
      e.Version = 4;
      e.Revision = 4;
      e.KeyLength = 128;
      e.StringMethod = e.StreamMethod = TPDFCryptMethod::AESV2;
      e.CryptFilters.push_back({"StdCF", TPDFCryptMethod::AESV2});
      // Metadata streams stay readable without a password. The flag also adds the four 0xFF bytes
      // to the hash for the file key, so it must be final before the keys are computed.
      e.EncryptMetadata = false;
  }
  e.FCipher = cipher;
}

std::string GetObjectKey(const TPDFEncryption& e, int32_t number, int32_t generation, TPDFCryptMethod method) {
  // AES-256 uses the file key itself for every object; number and generation play no part.
  if (method == TPDFCryptMethod::AESV3) return e.FObjectKeyBase;
  if (method != TPDFCryptMethod::RC4 && method != TPDFCryptMethod::AESV2) return std::string();
  const std::string& base = e.FObjectKeyBase;
  std::string input;
  // The 9 extra bytes are 3 for the number, 2 for the generation and 4 for the suffix that AESV2
  // adds.
  input.reserve(base.size() + 9);
  input = base;
  const uint32_t n = static_cast<uint32_t>(number);
  const uint32_t g = static_cast<uint32_t>(generation);
  // Low bytes come first: object 300, generation 0, adds 2C 01 00 00 00.
  input += char(uint8_t(n));
  input += char(uint8_t(n >> 8));
  input += char(uint8_t(n >> 16));
  input += char(uint8_t(g));
  input += char(uint8_t(g >> 8));
  if (method == TPDFCryptMethod::AESV2) input += "sAlT";
  const std::string digest = MD5Of(input);
  // The object key is 5 bytes longer than the file key, up to the 16 bytes of the digest: a 5-byte
  // file key gives 10 bytes, and a 16-byte one stays at 16.
  return digest.substr(0, std::min<size_t>(base.size() + 5, 16));
}

// ---------------------------------------------------------------------------------------------------
// Decrypting and encrypting

TPDFDictionary* NewAESV2CryptFilters(TPDFStructure& s) {
  // Builds the CF dictionary that matches the filter SetupEncryption records for AES-128. The
  // Length in it counts bytes, unlike KeyLength, which counts bits.
  TPDFDictionary* filter = s.NewDictionary();
  filter->SetValue("CFM", s.NewName("AESV2"));
  filter->SetValue("Length", s.NewNumeric(16));
  filter->SetValue("AuthEvent", s.NewName("DocOpen"));
  TPDFDictionary* filters = s.NewDictionary();
  filters->SetValue("StdCF", filter);
  return filters;
}

bool EmbeddedFilesHaveOwnMethod(const TPDFEncryption& e) {
  // Only when the two methods differ does it matter which streams are embedded files, and only
  // then are their numbers worth collecting.
  return e.Version >= 4 && e.EmbeddedFileMethod != e.StreamMethod;
}

namespace {

// Whether the stream's first filter is a Crypt filter, and then the parameters beside it (nullptr when
// there are none).
bool LeadingCryptFilter(const TPDFDictionary* streamDictionary, TPDFObject*& parameters) {
  // A Crypt filter must come first in the filter list; its parameters name the crypt filter.
  TPDFObject* filter = streamDictionary->GetValue("Filter", true);
  TPDFObject* parms = streamDictionary->GetValue("DecodeParms", true);
  if (auto* list = PDFCast<TPDFArray>(filter)) {
    // With a list of filters the parameters are a parallel list, so item 0 of one belongs to item
    // 0 of the other. Parameters that are no list cannot be matched to a filter and are dropped.
    filter = PDFResolved(list->GetItem(0));
    auto* parmsList = PDFCast<TPDFArray>(parms);
    parms = parmsList ? PDFResolved(parmsList->GetItem(0)) : nullptr;
  }
  auto* name = PDFCast<TPDFName>(filter);
  parameters = parms;
  return name && name->Value == "Crypt";
}

}  // namespace

std::unordered_set<int32_t> EmbeddedFileStreamNumbers(TPDFDictionary* catalog) {
  // Declared outside the try block, so the numbers found before an exception are still returned.
  std::unordered_set<int32_t> numbers;
  try {
    auto* names = catalog ? PDFCast<TPDFDictionary>(catalog->GetValue("Names", true)) : nullptr;
    auto* root = names ? PDFCast<TPDFDictionary>(names->GetValue("EmbeddedFiles", true)) : nullptr;
    // No structure: the walk adds nothing to a root without entries.
    const TPDFNameTree tree(nullptr, root);
    for (const TPDFArray* leaf : tree.Leaves)
      for (int32_t i = 1; i < leaf->Count(); i += 2) {
        // A leaf alternates names and values, so the values are at the odd indexes 1, 3, 5 and so
        // on.
        auto* spec = PDFCast<TPDFDictionary>(PDFResolved(leaf->GetItem(i)));
        auto* ef = spec ? PDFCast<TPDFDictionary>(spec->GetValue("EF", true)) : nullptr;
        // A file specification can refer to several streams, or to one stream under several keys;
        // the set keeps each number once. A value that is not a reference has no number and is
        // passed over.
        for (int32_t k = 0; ef && k < ef->Count(); ++k)
          if (auto* ref = PDFCast<TPDFIndRef>(ef->GetPair(k).second)) numbers.insert(ref->RefObjectNumber);
      }
  } catch (const std::exception&) {
    // A damaged part of the tree ends the walk.
  }
  return numbers;
}

bool NamesCryptFilter(const TPDFDictionary* streamDictionary) {
  TPDFObject* parameters = nullptr;
  return streamDictionary && LeadingCryptFilter(streamDictionary, parameters);
}

TPDFCryptMethod StreamCryptMethod(const TPDFEncryption& e, const TPDFDictionary* streamDictionary, int32_t number) {
  // Without a dictionary there is nothing to mark an exception, so the default for streams
  // applies.
  if (!streamDictionary) return e.StreamMethod;
  const std::string type = DirectName(streamDictionary, "Type");
  if (type == "XRef") return TPDFCryptMethod::None;
  // The order of the tests matters: cross-reference and plain metadata streams are settled before
  // any crypt filter is looked at.
  if (!e.EncryptMetadata && type == "Metadata") return TPDFCryptMethod::None;
  if (e.Version >= 4) {
    TPDFObject* parms = nullptr;
    if (LeadingCryptFilter(streamDictionary, parms)) {
      auto* p = PDFCast<TPDFDictionary>(parms);
      // A Crypt filter in the stream itself overrides both the stream default and the method for
      // embedded files. Without a Name it means Identity, so the data is plain.
      return FilterMethod(e, p ? p->GetName("Name", true, "Identity") : std::string("Identity"));
    }
    // The Type of an embedded file stream is optional: the file specifications that hold it tell it too.
    // An object stream is never one, whatever they say.
    if (type == "ObjStm") return e.StreamMethod;
    // Numbers of 0 stand for streams met inside another object, so they are not looked up.
    if (type == "EmbeddedFile" || (number > 0 && e.FEmbeddedFileStreams.count(number))) return e.EmbeddedFileMethod;
  }
  return e.StreamMethod;
}

std::string DecryptStringData(const TPDFEncryption& e, int32_t number, int32_t generation, const std::string& data) {
  if (e.Version == 0 || e.FObjectKeyBase.empty() || !Transforms(e.StringMethod)) return data;
  return DecryptData(e.StringMethod, GetObjectKey(e, number, generation, e.StringMethod), data);
}

std::string DecryptStreamData(const TPDFEncryption& e, int32_t number, int32_t generation, const std::string& data,
                              const TPDFDictionary* streamDictionary) {
  const TPDFCryptMethod method = StreamCryptMethod(e, streamDictionary, number);
  // The same conditions as in TransformObject, for one stream whose data is passed separately. The
  // method is found first because the stream's dictionary can exempt it.
  if (e.Version == 0 || e.FObjectKeyBase.empty() || !Transforms(method)) return data;
  return DecryptData(method, GetObjectKey(e, number, generation, method), data);
}

void DecryptObject(const TPDFEncryption& e, int32_t number, int32_t generation, TPDFObject* value) {
  TransformObject<true>(e, number, generation, value);
}

void EncryptObject(const TPDFEncryption& e, int32_t number, int32_t generation, TPDFObject* value) {
  TransformObject<false>(e, number, generation, value);
}

std::string DecryptAESData(const std::string& key, const std::string& data) {
  const unsigned keyBits = static_cast<unsigned>(key.size() * 8);
  // An empty key or one of an unusual length leaves the data as it is.
  if (!AESValidKeyBits(keyBits)) return data;
  // The first 16 bytes are the initial vector, and an incomplete block at the end is ignored: 60
  // bytes hold (60 - 16) / 16 = 2 blocks, and the last 12 bytes are dropped. The size test also
  // keeps the unsigned subtraction from wrapping.
  const size_t blocks = data.size() < AESBlockSize ? 0 : (data.size() - AESBlockSize) / AESBlockSize;
  if (blocks == 0) return std::string();

  TAESBlock iv;
  std::memcpy(iv.data(), data.data(), AESBlockSize);
  std::string result = data.substr(AESBlockSize, blocks * AESBlockSize);
  {
    TAESContextGuard guard;
    AESCBCInitDecrypt(key.data(), keyBits, iv, guard.Context);
    AESCBCDecrypt(result.data(), result.data(), result.size(), guard.Context);
  }
  // The last byte tells the length of the padding, and all the padding bytes must repeat it: after
  // a final 05 the last five bytes must be 05. If they do not match, nothing is removed, so data
  // written without proper padding is kept whole. A full block of 16 is removed completely.
  const size_t pad = uint8_t(result.back());
  if (pad >= 1 && pad <= AESBlockSize) {
    bool wellFormed = true;
    for (size_t i = result.size() - pad; i < result.size(); ++i)
      if (uint8_t(result[i]) != pad) {
        wellFormed = false;
        break;
      }
    if (wellFormed) result.resize(result.size() - pad);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------
// TPDFDocumentSecurity

void TPDFDocumentSecurity::Reset() {
  FEncryption.Encrypted = false;
  // Clearing Analysed makes the next query read the dictionary again, which resets the remaining
  // dictionary fields.
  FEncryption.Analysed = false;
  FEncryption.FAcceptedPassword.clear();
  FEncryption.FEmbeddedFileStreams.clear();
  FEncryption.FHashes.clear();
  FEmptyPasswordRejected = false;
  FRewritten = false;
  FEmbeddedFileStreamsKnown = false;
}

const TPDFEncryptDictionary& TPDFDocumentSecurity::Dictionary(const TPDFDictionary* trailer) {
  // The result refers to the live record, so a later Reset or reading shows through it.
  EnsureEncryptionRead(FEncryption, trailer);
  return FEncryption;
}

int32_t TPDFDocumentSecurity::State(const TPDFDictionary* trailer) {
  return EncryptionState(FEncryption, trailer);
}

int32_t TPDFDocumentSecurity::CipherInfo(const TPDFDictionary* trailer) {
  return SecurityInfo(FEncryption, trailer);
}

int32_t TPDFDocumentSecurity::Strength(const TPDFDictionary* trailer) {
  return EncryptionStrength(FEncryption, trailer);
}

uint32_t TPDFDocumentSecurity::PermissionBits(const TPDFDictionary* trailer) {
  // These are the bits as the dictionary states them, and 0 when there is no usable dictionary.
  return static_cast<uint32_t>(Dictionary(trailer).P);
}

void TPDFDocumentSecurity::SetPassword(const TPDFDictionary* trailer, const std::string& password) {
  // The qualified name is needed: inside the class the plain name would find the member function.
  // The other wrappers of the same name do likewise.
  kavrel::SetPassword(FEncryption, trailer, password);
}

bool TPDFDocumentSecurity::CheckUserPassword(const TPDFDictionary* trailer, const std::string& password) {
  return kavrel::CheckUserPassword(FEncryption, trailer, password);
}

bool TPDFDocumentSecurity::CheckOwnerPassword(const TPDFDictionary* trailer, const std::string& password) {
  return kavrel::CheckOwnerPassword(FEncryption, trailer, password);
}

std::string TPDFDocumentSecurity::AcceptedPassword() const {
  // An accepted empty password and no accepted password both give an empty string;
  // PasswordAccepted tells them apart.
  return PasswordAccepted() ? FEncryption.FAcceptedPassword.substr(1) : std::string();
}

bool TPDFDocumentSecurity::RecheckAcceptedPassword(const TPDFDictionary* trailer) {
  if (FEncryption.FAcceptedPassword.empty()) return false;
  // The keys are current while no other check has run since the password was accepted.
  if (!FEncryption.FObjectKeyBase.empty() && FEncryption.FFileKey == FEncryption.FObjectKeyBase) return true;
  // Reached when another check has replaced or cleared FFileKey, or when the document was opened
  // without a key.
  return RestoreAcceptedPassword(FEncryption, trailer);
}

void TPDFDocumentSecurity::TryEmptyPasswordOnce(const TPDFDictionary* trailer) {
  // A rejection counts only while the record is still the one that was read; after that a new
  // attempt is made. The flag spares repeated key computations for a document that needs a
  // password.
  if (!FEncryption.FAcceptedPassword.empty() || (FEncryption.Analysed && FEmptyPasswordRejected)) return;
  SetPassword(trailer, "");
  FEmptyPasswordRejected = FEncryption.FAcceptedPassword.empty();
}

bool TPDFDocumentSecurity::NeedsEmbeddedFileStreams(const TPDFDictionary* trailer) {
  // Once this returns true the caller is expected to collect the numbers and hand them to
  // SetEmbeddedFileStreams, after which it returns false until Reset.
  if (FEmbeddedFileStreamsKnown || FEncryption.FAcceptedPassword.empty()) return false;
  EnsureEncryptionRead(FEncryption, trailer);
  return FEncryption.Encrypted && EmbeddedFilesHaveOwnMethod(FEncryption);
}

void TPDFDocumentSecurity::SetEmbeddedFileStreams(std::unordered_set<int32_t> numbers) {
  FEncryption.FEmbeddedFileStreams = std::move(numbers);
  FEmbeddedFileStreamsKnown = true;
}

void TPDFDocumentSecurity::AddEmbeddedFileStream(int32_t number) {
  // Adds a single stream without marking the set as known, so a later SetEmbeddedFileStreams still
  // replaces the whole set.
  FEncryption.FEmbeddedFileStreams.insert(number);
}

void TPDFDocumentSecurity::DecryptObject(int32_t number, int32_t generation, TPDFObject* value) const {
  kavrel::DecryptObject(FEncryption, number, generation, value);
}

void TPDFDocumentSecurity::EncryptObject(int32_t number, int32_t generation, TPDFObject* value) const {
  kavrel::EncryptObject(FEncryption, number, generation, value);
}

int32_t SecurityAnswer(const TPDFSecurityFacts& facts, int32_t question) {
  // Without encryption the answers are constant, and neither permissions nor passwords are
  // consulted.
  if (facts.State == 0) {
    if (question == 0) return 0;
    if (question == 1 || question == 2) return 2;
    if (question == 3) return 4;
    if (question >= 4 && question <= 9) return 6;
    return 11;
  }
  if (facts.State == 2) return 9;
  if (facts.State != 1) return 11;
  const uint32_t p = facts.Permissions;
  const bool rc4With40BitKey = facts.Cipher == pcRC4With40BitKey;
  const bool direct = facts.Rules == TSecurityAnswerRules::DirectAccess;
  // The second permission set: any cipher but RC4 with a 40-bit key has it; direct access asks for RC4
  // with a longer key.
  const bool extendedSet = direct ? facts.Cipher == pcRC4WithLongKey : !rc4With40BitKey;
  // 6 stands for a granted permission and 5 for a refused one, throughout the questions below.
  auto allowed = [p](uint32_t bit) { return (p & bit) ? 6 : 5; };
  auto allowedExtended = [p, extendedSet](uint32_t bit) { return extendedSet && (p & bit) ? 6 : 5; };
  switch (question) {
    case 0:
      return 1;
    case 1:
      // 2 says that the empty password opens the document, 3 that it does not or that there is no
      // function to try it with.
      return facts.UserPasswordOpens && facts.UserPasswordOpens("") ? 2 : 3;
    case 2:
      if (!facts.OwnerPasswordOpens) return 3;
      if (facts.OwnerPasswordOpens("")) return 2;
      // The password the document was opened with is tried as owner password too, so 2 also covers
      // a document opened by its owner.
      return !facts.AcceptedPassword.empty() && facts.OwnerPasswordOpens(facts.AcceptedPassword) ? 2 : 3;
    case 3:
      if (!(p & 4)) return 5;
      // Printing has three outcomes. Without bit 4 it is refused; with it, 40-bit RC4 or bit 2048
      // gives 4, and otherwise the answer is 10. For 0xFFFFF7FC and a longer key that is 10, since
      // only bit 2048 is missing.
      return rc4With40BitKey || (p & 2048) ? 4 : 10;
    case 4:
      return allowed(8);
    case 5:
      return allowed(16);
    case 6:
      return allowed(32);
    case 7:
      return allowedExtended(256);
    case 8:
      return allowedExtended(512);
    case 9:
      return allowedExtended(1024);
    case 10:
      switch (facts.Cipher) {
        case pcRC4With40BitKey:
          return 7;
        case pcRC4WithLongKey:
          return 8;
        case pcAES128:
        case pcAES256:
          // Under the direct access rules AES ciphers get 11, the same answer as an unknown
          // cipher. This agrees with extendedSet, which is false for them there, so questions 7 to
          // 9 give 5 whatever the bits say.
          return direct ? 11 : 12;
        default:
          return 11;
      }
    default:
      return 11;
  }
}

}  // namespace kavrel
