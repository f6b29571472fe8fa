// The PDF standard security handler of the document (reading side): reads the trailer's Encrypt
// dictionary, decides whether the document can be opened, tests passwords as user or owner
// password, derives the file key and the object keys, and decrypts the strings and streams of an
// object in place. Supported are RC4 with 40- to 128-bit keys (V 1/2, R 2/3), the crypt filters of
// V 4 / R 4 (RC4 and AES-128) and AES-256 (V 5, R 5 and R 6).
//
// The functions below work on one TPDFEncryption record; those that take the trailer read the
// Encrypt dictionary first when the record is not analysed yet. A document holds its record inside
// a TPDFDocumentSecurity (at the end), which owns the working state and answers the document's
// questions, so that no other class reads the working fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

// How one kind of data (strings, streams, or the streams of one crypt filter) is enciphered.
enum class TPDFCryptMethod : uint8_t {
  None,     // not enciphered (the Identity crypt filter, CFM None)
  RC4,      // CFM V2, and every string and stream of V 1 and V 2
  AESV2,    // AES-128 in CBC mode
  AESV3,    // AES-256 in CBC mode, with the file key itself as the key of every object
  Unknown,  // a crypt filter of a method this handler does not know: its data is left as it is
};

// Cipher codes (TPDFEncryption::FCipher, SecurityInfo).
constexpr uint8_t pcRC4With40BitKey = 0;
constexpr uint8_t pcRC4WithLongKey = 1;
constexpr uint8_t pcAES128 = 2;
constexpr uint8_t pcAES256 = 3;

// Members of TPDFEncryption::FStandardPermissions (bits of the byte) and their P bits.
constexpr uint8_t spPrint = 1;     // P bit value 4
constexpr uint8_t spCopy = 2;      // P bit value 0x10
constexpr uint8_t spModify = 4;    // P bit value 8
constexpr uint8_t spAnnotate = 8;  // P bit value 0x20
// Members of TPDFEncryption::FExtendedPermissions and their P bits.
constexpr uint8_t epFillInForms = 1;              // P bit value 0x100
constexpr uint8_t epExtractForAccessibility = 2;  // P bit value 0x200
constexpr uint8_t epAssemble = 4;                 // P bit value 0x400
constexpr uint8_t epPrintHighQuality = 8;         // P bit value 0x800

// One entry of the Encrypt dictionary's CF dictionary.
struct TPDFCryptFilter {
  std::string Name;
  TPDFCryptMethod Method = TPDFCryptMethod::None;
};

// The Encrypt dictionary as read (ReadEncryption fills these fields and nothing else).
struct TPDFEncryptDictionary {
  bool Encrypted = false;  // the trailer's Encrypt entry resolves to a dictionary
  bool Analysed = false;   // the fields of this group are read; clear it when Encrypt changes
  int32_t KeyLength = 0;   // key length in bits: 0 when not usable, 40 to 128 (RC4), 128 (V 4), 256 (V 5)
  int32_t Revision = 0;    // R, 0 when not usable
  int32_t Version = 0;     // V, 0 when not usable
  std::string O;           // the entries as stored in the file (of any length)
  std::string U;
  int32_t P = 0;  // the P entry's 32-bit pattern
  std::string OE;
  std::string UE;
  std::string Perms;
  bool EncryptMetadata = true;  // V 4 and V 5 only; false leaves /Type /Metadata streams plain
  TPDFCryptMethod StringMethod = TPDFCryptMethod::None;
  TPDFCryptMethod StreamMethod = TPDFCryptMethod::None;
  // V 4 and V 5: the method of the crypt filter EFF names, for embedded file streams without a Crypt
  // filter of their own (StreamMethod without EFF). Unknown leaves such streams as they are. Which streams
  // are embedded files: those typed so, and those FEmbeddedFileStreams names.
  TPDFCryptMethod EmbeddedFileMethod = TPDFCryptMethod::None;
  std::string EmbeddedFileFilter;             // the crypt filter EFF names; empty without EFF
  std::vector<TPDFCryptFilter> CryptFilters;  // V 4 and V 5: the CF dictionary
  std::string FirstID;                        // bytes of the first element of the trailer's ID, or empty
  // The Encrypt dictionary's object when the trailer refers to it (never decrypted); -1 when direct.
  int32_t EncryptObjectNumber = -1;
  int32_t EncryptGeneration = 0;
  // V 2 without a Length entry: KeyLength 40 by default, 128 once a password opens the file so.
  bool KeyLengthDefaulted = false;
};

// The standard security handler's record of the document: the Encrypt dictionary as read, and
// the working state of the password checks and key computations.
struct TPDFEncryption : TPDFEncryptDictionary {
  // ---- working state of the handler ----
  std::string FAcceptedPassword;  // "!" + the password SetPassword accepted last; empty when none
  std::string FObjectKeyBase;     // the file key the object keys derive from (set when a password is accepted)
  std::string FFileKey;           // the file key of the last check or key computation
  uint32_t FPermissions = 0;      // the P value in use
  uint8_t FStandardPermissions = 0;
  uint8_t FExtendedPermissions = 0;
  uint8_t FCipher = 0;      // cipher code (pc... above) of the last check
  std::string FOwnerEntry;  // O as computed or as taken for a check
  std::string FUserEntry;   // U as computed (32 bytes for R 2 to 4)
  // The AES-256 hashes of the last checks (their inputs, then the hash): a document asked again and again
  // for the same password (every object stream read before a password is accepted) computes each once.
  std::vector<std::pair<std::string, std::string>> FHashes;
  std::string FOwnerPassword;
  std::string FUserPassword;
  bool FShortPermissions = false;  // the P given to SetPermissions had no bit above the lowest 16
  // The object numbers of the streams the document's file specifications hold as embedded files (the
  // EF entries of its EmbeddedFiles tree), whatever their Type says; what the document fills in when EFF
  // names another method than StmF, before any of them is deciphered.
  std::unordered_set<int32_t> FEmbeddedFileStreams;
};

// ---- reading the Encrypt dictionary ----

// Reads the trailer's Encrypt entry (resolving a reference) and the first ID string into the
// dictionary fields of the record and sets Analysed. The working state is left alone.
void ReadEncryption(TPDFEncryption& e, const TPDFDictionary* trailer);
// ReadEncryption when the record is not analysed yet.
void EnsureEncryptionRead(TPDFEncryption& e, const TPDFDictionary* trailer);
// 0 not encrypted (no Encrypt dictionary), 1 standard handler in a form this handler reads,
// 2 an Encrypt dictionary it cannot use.
int32_t EncryptionState(TPDFEncryption& e, const TPDFDictionary* trailer);
// The cipher code of the last password check (0 to 3).
int32_t SecurityInfo(TPDFEncryption& e, const TPDFDictionary* trailer);
// KeyLength: 0, 40 to 128, or 256.
int32_t EncryptionStrength(TPDFEncryption& e, const TPDFDictionary* trailer);
// The key length in bytes of the analysed record: 5 for R 2, KeyLength / 8 for R 3 and 4, 32 for
// R 5 and 6, 0 when not usable.
int32_t EncryptionKeyBytes(const TPDFEncryption& e);

// ---- passwords ----

// Tests the password as user password, then as owner password. On success FAcceptedPassword :=
// "!" + password and FObjectKeyBase := the file key; otherwise FAcceptedPassword := empty. A handler
// that leaves strings and streams plain (both take the Identity crypt filter, as files that encipher
// only their embedded files do) opens with the empty password whatever U says, as other readers open
// it: FAcceptedPassword := "!" and no key (FObjectKeyBase empty), so that the streams of its other crypt
// filters stay locked (StreamLocked) until a password that passes is set.
void SetPassword(TPDFEncryption& e, const TPDFDictionary* trailer, const std::string& password);
// True when the handler enciphers neither strings nor streams (V 4 or V 5 with StrF and StmF Identity).
bool LeavesContentPlain(const TPDFEncryption& e);
// True when the stream's data is enciphered by the handler and no key to decipher it is known (no
// password accepted, or the document opened without one as LeavesContentPlain allows). number is the
// stream's object number (0 when not known), which tells an embedded file without a Type.
bool StreamLocked(const TPDFEncryption& e, const TPDFDictionary* streamDictionary, int32_t number = 0);
// True when the password opens the document as user (respectively owner). Both leave FFileKey,
// FCipher, FPermissions and the permission sets describing the document. Without encryption
// (state 0) exactly the empty password passes; in state 2 none does.
bool CheckUserPassword(TPDFEncryption& e, const TPDFDictionary* trailer, const std::string& password);
bool CheckOwnerPassword(TPDFEncryption& e, const TPDFDictionary* trailer, const std::string& password);
// Checks the accepted password again (user, then owner), restoring FFileKey, FCipher and the
// permissions after other checks; false when none was accepted or it no longer passes.
bool RestoreAcceptedPassword(TPDFEncryption& e, const TPDFDictionary* trailer);

// ---- permissions ----

// FPermissions := p; FShortPermissions := p < 0x10000; the two sets from the P bits.
void SetPermissions(TPDFEncryption& e, uint32_t p);
// The P value that grants exactly the given sets: every bit set but the two lowest, then the bit
// of each member that is not in its set cleared.
uint32_t PermissionsFromSets(uint8_t standardPermissions, uint8_t extendedPermissions);

// ---- answers to the security questions ----

// Whose answers are given: the document's (the facade's security questions), or those of direct access
// and the file-level methods built on it, which differ in questions 7 to 10 (see SecurityAnswer).
enum class TSecurityAnswerRules : uint8_t { Document, DirectAccess };

// What the security questions of a document or a file are answered from.
struct TPDFSecurityFacts {
  TSecurityAnswerRules Rules = TSecurityAnswerRules::Document;
  int32_t State = 0;         // as EncryptionState: 0 not encrypted, 1 standard handler, 2 unreadable
  uint32_t Permissions = 0;  // P
  int32_t Cipher = -1;       // the cipher code (pc...) of the last password check; -1 for none
  // The password checks (asked only in state 1) and the password the document was opened with (empty
  // when none was accepted).
  std::function<bool(const std::string&)> UserPasswordOpens;
  std::function<bool(const std::string&)> OwnerPasswordOpens;
  std::string AcceptedPassword;
};

// The answer code to a security question (0 to 10). Not encrypted: 0 to question 0, 2 to 1 and 2, 4 to 3,
// 6 to 4 to 9, 11 to 10 and any other. An unreadable handler: 9 to every question. Standard handler:
//   0 encrypted: 1
//   1 user password: 2 when the empty password opens the document as user, else 3
//   2 owner password: 2 when the empty password, or the one it was opened with, opens it as owner; else 3
//   3 printing: 5 without P bit 4; else 4 with an RC4 40-bit key or P bit 2048 (full quality), else 10
//   4 changing, 5 copying, 6 commenting: 6 with P bit 8, 16, 32 respectively, else 5
//   7 form filling, 8 content extraction, 9 assembly: 6 with P bit 256, 512, 1024 respectively and a
//     cipher that has these bits (any but RC4 with a 40-bit key), else 5
//   10 cipher: 7 RC4 with a 40-bit key, 8 RC4 with a longer one, 12 AES (either key length), 11 else
// Any other question, and any other state: 11.
// Direct access answers questions 7 to 10 by its own rules: 7 to 9 are 6 only for RC4 with a longer key
// and the P bit (so AES files answer 5), and 10 is 7 for RC4 with a 40-bit key, 8 for RC4 with a longer
// one and 11 for AES.
int32_t SecurityAnswer(const TPDFSecurityFacts& facts, int32_t question);

// ---- keys (revisions 2 to 4) ----

// The key computation: when FOwnerEntry is empty, O is computed from FOwnerPassword (or
// FUserPassword when that is empty) into FOwnerEntry; then the file key from FUserPassword,
// FOwnerEntry, FPermissions, FirstID (and the marker of unencrypted metadata) into FFileKey, and U
// into FUserEntry. Revision, key length and EncryptMetadata are those of the record. Does
// nothing but clearing FFileKey for a record that is not of revision 2 to 4.
void ComputeEncryptionKeys(TPDFEncryption& e);
// True when U (32 bytes) is the one a file key and first ID give under revision 2 to 4: all 32 bytes for
// revision 2, the first 16 from revision 3 on. A key that does not give the U it comes with deciphers
// nothing and opens with no password.
bool FileKeyGivesUserEntry(const std::string& fileKey, const std::string& firstID, int32_t revision,
                           const std::string& u);
// Fills the dictionary fields of the record for one of the three set-ups a writer produces:
// pcRC4With40BitKey (V 1, R 2), pcRC4WithLongKey (V 2, R 3, 128 bits) or pcAES128 (V 4, R 4,
// AESV2 for strings and streams, EncryptMetadata false); sets FCipher, Encrypted and Analysed.
// O, U and P are left for ComputeEncryptionKeys.
void SetupEncryption(TPDFEncryption& e, uint8_t cipher);

// The key of one object for the given method, derived from FObjectKeyBase: MD5 of the base, the low
// 3 bytes of the number, the low 2 bytes of the generation (and "sAlT" for AESV2), cut to
// min(base length + 5, 16) bytes; the base itself for AESV3; empty for None and Unknown.
std::string GetObjectKey(const TPDFEncryption& e, int32_t number, int32_t generation, TPDFCryptMethod method);

// The CF entry of an AES-128 Encrypt dictionary: one crypt filter StdCF (AESV2, 16 bytes, on opening).
TPDFDictionary* NewAESV2CryptFilters(TPDFStructure& s);

// ---- decrypting and encrypting ----

// The method that applies to a stream of object number (0 when not known): none for /Type /XRef
// streams and, when EncryptMetadata is false, for /Type /Metadata streams; the crypt filter named by a
// leading /Crypt filter (Identity when it names none); StreamMethod for /Type /ObjStm streams;
// EmbeddedFileMethod for /Type /EmbeddedFile streams and for the numbers of FEmbeddedFileStreams; else
// StreamMethod.
TPDFCryptMethod StreamCryptMethod(const TPDFEncryption& e, const TPDFDictionary* streamDictionary, int32_t number = 0);
// True when the stream's first filter is a Crypt filter (which names the crypt filter of its data).
bool NamesCryptFilter(const TPDFDictionary* streamDictionary);
// The object numbers of the streams that the EF dictionaries of the file specifications in the catalog's
// EmbeddedFiles tree name (the F, UF and other entries), for FEmbeddedFileStreams. Only references are
// read, which are never enciphered: the tree is parsed, not deciphered, so that the set is known before
// any of those streams is. Each node of the tree is read once (a Kids cycle ends there); a part that does
// not parse ends the walk with the numbers found so far.
std::unordered_set<int32_t> EmbeddedFileStreamNumbers(TPDFDictionary* catalog);
// True when the embedded files need FEmbeddedFileStreams to be told from other streams: V 4 or V 5 whose
// EFF names another method than StmF.
bool EmbeddedFilesHaveOwnMethod(const TPDFEncryption& e);
// The data of one string (respectively stream) of object number/generation, decrypted with the
// record's methods and FObjectKeyBase.
std::string DecryptStringData(const TPDFEncryption& e, int32_t number, int32_t generation, const std::string& data);
std::string DecryptStreamData(const TPDFEncryption& e, int32_t number, int32_t generation, const std::string& data,
                              const TPDFDictionary* streamDictionary);
// Decrypts every string and stream of the object tree in place (dictionaries, arrays, stream
// dictionaries; references are not followed); a stream that is the value itself is of object number. Left alone:
// cross-reference streams with their dictionaries, streams whose method is None or Unknown, and the Contents string of
// a signature dictionary (Type Sig or DocTimeStamp with a ByteRange). Nothing happens when no key is known or when
// number/generation is the Encrypt dictionary's object.
void DecryptObject(const TPDFEncryption& e, int32_t number, int32_t generation, TPDFObject* value);
// The mirror of DecryptObject (AES with a fresh random vector per string and stream).
void EncryptObject(const TPDFEncryption& e, int32_t number, int32_t generation, TPDFObject* value);

// Decrypts data in the AES layout of PDF (a 16-byte vector, then CBC blocks) with a 16- or
// 32-byte key. Data shorter than vector and one block gives the empty string; a partial block at
// the end is dropped; padding is removed only when it is well-formed (1 to 16 bytes, all equal
// to their count); other bytes are kept as decrypted.
std::string DecryptAESData(const std::string& key, const std::string& data);

// ---- the security state of a document ----

// The standard security handler's state of one document: its record (dictionary and working
// state) and the memory of an empty password that failed. Every call that takes the trailer is
// given the document's current one and reads its Encrypt dictionary first when the record is not
// analysed yet.
class TPDFDocumentSecurity {
 public:
  // Forgets the Encrypt dictionary (the record is no longer analysed), the accepted password and
  // a failed empty password; the keys of the last computation stay until the next check.
  void Reset();

  // The Encrypt dictionary as read.
  const TPDFEncryptDictionary& Dictionary(const TPDFDictionary* trailer);
  // EncryptionState, SecurityInfo and EncryptionStrength of the record.
  int32_t State(const TPDFDictionary* trailer);
  int32_t CipherInfo(const TPDFDictionary* trailer);
  int32_t Strength(const TPDFDictionary* trailer);
  // The P entry's 32-bit pattern; 0 when the Encrypt dictionary is missing, not usable or has no P.
  uint32_t PermissionBits(const TPDFDictionary* trailer);

  // SetPassword, CheckUserPassword and CheckOwnerPassword of the record.
  void SetPassword(const TPDFDictionary* trailer, const std::string& password);
  bool CheckUserPassword(const TPDFDictionary* trailer, const std::string& password);
  bool CheckOwnerPassword(const TPDFDictionary* trailer, const std::string& password);
  // True when SetPassword accepted a password (the empty one included) and nothing forgot it since.
  bool PasswordAccepted() const { return !FEncryption.FAcceptedPassword.empty(); }
  // The password SetPassword accepted last, as given; empty when none (or the empty one) is.
  std::string AcceptedPassword() const;
  // True when a password is accepted and the keys are its keys: at once while no other check has
  // run since it was accepted (the file key is still the base of the object keys), else after
  // RestoreAcceptedPassword; false when none is accepted or it no longer passes.
  bool RecheckAcceptedPassword(const TPDFDictionary* trailer);
  // Tries the empty password when none is accepted, unless it failed before for the analysed
  // Encrypt dictionary, and remembers whether it failed. What reads object streams calls this for
  // each of them: each try of a revision 6 handler is costly, and a file can hold thousands of
  // streams.
  void TryEmptyPasswordOnce(const TPDFDictionary* trailer);

  // DecryptObject of the record.
  void DecryptObject(int32_t number, int32_t generation, TPDFObject* value) const;
  // True when the document was opened without a key (LeavesContentPlain, see SetPassword): what the key
  // would decipher cannot be taken out of the encryption nor put under another.
  bool OpenedWithoutKey() const { return PasswordAccepted() && FEncryption.FObjectKeyBase.empty(); }
  // StreamLocked of the record (false for a document that is not encrypted, once its Encrypt dictionary is
  // read).
  bool StreamLocked(const TPDFDictionary* streamDictionary, int32_t number) const {
    return kavrel::StreamLocked(FEncryption, streamDictionary, number);
  }
  // True when a password is accepted and the embedded file streams are to be told by the document's
  // file specifications (EmbeddedFilesHaveOwnMethod) but are not known yet.
  bool NeedsEmbeddedFileStreams(const TPDFDictionary* trailer);
  // The object numbers of the embedded file streams (see TPDFEncryption::FEmbeddedFileStreams), known
  // from now until the next reset; AddEmbeddedFileStream adds one that the document gained since.
  void SetEmbeddedFileStreams(std::unordered_set<int32_t> numbers);
  void AddEmbeddedFileStream(int32_t number);
  // Saving
  // EncryptObject of the record.
  void EncryptObject(int32_t number, int32_t generation, TPDFObject* value) const;

  // Encryption
  // The record as it stands: the Encrypt dictionary as last read or set up, and the keys in use.
  const TPDFEncryption& Record() const { return FEncryption; }
  // Sets up the standard handler for writing: the dictionary fields of the cipher's set-up, the
  // passwords and permission sets, O (from the owner password, or the user password when that is
  // empty), the file key from firstID and U. The owner password (the user password when that is
  // empty) counts as accepted, so that the keys serve saving at once.
  void SetUpEncryption(const std::string& ownerPassword, const std::string& userPassword, uint8_t cipher,
                       uint8_t standardPermissions, uint8_t extendedPermissions, const std::string& firstID);
  // Takes a complete set-up (dictionary fields, O, U, P and the file key in FFileKey) as the one in use;
  // the set-up counts as opened.
  void ApplyEncryption(const TPDFEncryption& record);
  // The trailer's Encrypt entry changed: it is read again on the next question. The keys stay.
  void EncryptionChanged() {
    FEncryption.Analysed = false;
    FEmptyPasswordRejected = false;
    FRewritten = true;
  }
  // True when the encryption was set up, applied or removed since the last reset: every object's text
  // then differs from the loaded one in the file, whether its value changed or not.
  bool Rewritten() const { return FRewritten; }

 private:
  TPDFEncryption FEncryption;
  bool FEmptyPasswordRejected = false;
  bool FRewritten = false;
  bool FEmbeddedFileStreamsKnown = false;
};

}  // namespace kavrel
