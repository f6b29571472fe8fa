// Direct access to a PDF file that stays open: a reader that never loads the whole file (it reads the
// header, the cross-reference sections and then single objects on demand through fixed windows), and the
// file information with its standard security handler (passwords, file and object keys, decryption of
// what it hands out, security answers, a new Encrypt dictionary for an encrypted copy).
//
// The reader shares the object model, the parser and the stream filters with the document core, and the
// file information shares the core's key functions (engine/document/uPDFDocumentSecurity.h); none of
// this goes through TPDFDocument. Every read is bounded by the stream's size: damaged data ends a walk
// (Prev chains and object-stream lookups keep visited sets), allocations follow the data present in the
// file, and file positions are 64-bit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/document/uPDFDocumentSecurity.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/graphics/uPDFVarnel.h"
#include "engine/images/uPDFImageList.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfClasses.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

class TSmartPDFReader;

// One cross-reference entry, indexed by object number in TSmartPDFReader::Entries.
struct TSmartXRefEntry {
  int32_t Number = 0;  // the object number the entry was stored for; 0 while the slot is empty
  // Kind 'n': byte offset of the object header; 'c': number of the object stream; 'f': next free number.
  int64_t Offset = 0;
  // Kinds 'n' and 'f': the generation; 'c': the index of the object inside its object stream.
  int32_t Generation = 0;
  char Kind = 0;  // 'n' in use, 'f' free, 'c' compressed; 0 while the slot is empty
};

using TSmartNewIdentifierEvent = std::function<void(TSmartPDFReader* sender)>;
using TSmartObjectStreamEvent = std::function<void(int32_t objectNumber, TPDFStream* stream)>;

// Reads a PDF file through a stream that stays open (not owned; it must outlive the reader). The
// constructor reads the header and the cross-reference data at once and sets Status; a reader whose
// Status is not 0 answers nothing useful and is only freed.
//
// Objects are fetched by seeking to their offset and reading up to the next higher known offset (object
// or cross-reference section); objects in object streams are cut out of the decoded object stream,
// which is cached. A damaged file is read whole once, where the windows cannot serve: for sections they
// do not find, and for the repair of entries that miss their objects (ReadObjectText); a sound file is
// never read whole. Objects are parsed anew on every ReadObject (no cache); they belong to the structure
// they were parsed into (Structure by default) and live as long as it. The reader decrypts nothing:
// OnObjectStreamLoaded lets the file information decrypt an object stream before it is decoded.
//
// Structure's OnResolve reads referenced objects through ReadObject (into Structure), so that
// TPDFDictionary::GetValue(..., resolve) and TPDFIndRef::Resolve work on the reader's objects; nested
// resolving is bounded in depth.
class TSmartPDFReader {
 public:
  // Status values.
  static constexpr uint8_t kReadable = 0;
  static constexpr uint8_t kNoHeader = 1;
  static constexpr uint8_t kNoCrossReference = 2;
  // The windows of the fixed reads.
  static constexpr int64_t kHeaderWindow = 1024;
  static constexpr int64_t kTailWindow = 2048;
  static constexpr int64_t kSectionWindow = 40;
  static constexpr int64_t kSubsectionWindow = 20;
  static constexpr int64_t kTrailerWindow = 2048;
  static constexpr int64_t kStreamDictionaryWindow = 1024;

  // The constructor reads the sections through the windows; when that fails (a section that is not at
  // its offset, a table that cannot be read), the file is read whole by the document's cross-reference
  // reader, which rebuilds the table from a scan where it must.
  explicit TSmartPDFReader(TStream* stream);
  virtual ~TSmartPDFReader();
  TSmartPDFReader(const TSmartPDFReader&) = delete;
  TSmartPDFReader& operator=(const TSmartPDFReader&) = delete;

  std::string Version;                       // version text of the header ("1.4"); empty when no header was recognised
  TStream* Stream;                           // the open file; not owned
  std::unique_ptr<TPDFStructure> Structure;  // owner of the objects parsed without another owner
  TPDFDictionary* Trailer = nullptr;         // the newest trailer (the one "startxref" leads to)
  uint8_t Status = kReadable;                // 0 readable, 1 no PDF header, 2 no usable cross-reference
  // Cached object streams, their data decoded (all of them together within twice the bound of one
  // decode of the file's size; past it a stream keeps the first 64 KiB of its data).
  std::vector<TPDFStream*> ObjectStreams;
  std::vector<int32_t> ObjectStreamNumbers;  // the object number of each cached object stream
  int64_t StartXRef = 0;                     // the offset after "startxref"
  TSmartNewIdentifierEvent OnNewIdentifier;  // raised by PrepareTrailer when it makes a new ID array
  // Raised when an object stream is loaded for the first time while Encrypted is set, before it is
  // decoded: the handler decrypts the stream's raw data in place.
  TSmartObjectStreamEvent OnObjectStreamLoaded;
  bool Encrypted = false;                 // the main trailer has an Encrypt entry
  std::vector<TSmartXRefEntry> Entries;   // by object number; entry 0 is never filled
  std::vector<int64_t> Offsets;           // every in-use object offset and section offset, ascending
  std::vector<TPDFDictionary*> Trailers;  // every trailer (or xref stream dictionary) read, newest first

  // Length of Entries minus 1 (0 when empty).
  int32_t GetLastObjectNumber() const;
  // The generation of entry n for 0 < n < length of Entries, else 0.
  int32_t GetGeneration(int32_t n) const;
  // The generation object n is written with: the table's generation of an in-use or free entry when a
  // table line may hold it (0 to 65535); 0 for a generation beyond (the object is renumbered, and its
  // references with it: RenumberReferences), for a compressed entry and a number without an entry.
  int32_t WrittenGeneration(int32_t n) const;
  // The generation the file gives object n: the table's of an in-use or free entry; 0 for a compressed
  // entry and a number without an entry. Objects read from the file carry the keys of this generation.
  int32_t FileGeneration(int32_t n) const;
  // True when object n is written with another generation than the file gives it.
  bool GenerationRenumbered(int32_t n) const;
  // True when some object is (RenumberReferences has work to do).
  bool RenumbersGenerations() const { return FHighGenerations; }
  // Gives every reference inside the object (its arrays, dictionaries and a stream's dictionary) that
  // names a renumbered object with the file's generation the written one, so that a copy's references
  // find the objects as written. Nothing happens for a file without such objects.
  void RenumberReferences(TPDFObject* object) const;
  // True when entry n is compressed (false out of range).
  bool IsInObjectStream(int32_t n) const;
  // A reference (number, generation) that an object read needs: when the places were not repaired yet
  // and no section names that object in use (no entry, an empty slot, a free entry, or an entry of
  // another generation), the places are repaired as ReadObjectText repairs them. True when they changed.
  // ReadObject asks this for every reference of the object it parsed, so that an object the file holds
  // is found whatever the table says of it.
  bool RepairIfUnresolved(int32_t number, int32_t generation);
  // How many times the places changed after the constructor (0 or 1: the repair is made once). A copy
  // of every object that sees it change while it runs has written some objects from the old places and
  // is made again.
  int32_t PlaceChanges() const { return FPlaceChanges; }
  // True when the places are not those that the newest section and its /Prev chain give as read through
  // the windows: the sections were read whole (the windows could not serve), the table was rebuilt from a
  // scan, or a repair changed an entry. A table that leads to these places is then no longer sound, so an
  // update names every object itself (TSmartPDFDocument::AppendUpdate).
  bool PlacesMended() const { return FMended; }
  // The raw text of object n after its "obj" keyword, up to the next known offset (or the file's end);
  // for a compressed object its text inside the object stream. Empty when n is out of range, free,
  // unknown or not found. The text at the entry's offset must start with the object's own header "n g
  // obj"; when it does not, the places are repaired once as the document repairs them (the file read
  // whole and scanned for object headers: every entry that misses its object takes the place the scan
  // found, and objects that no section names are added; when some entry missed its object, the table is
  // not trusted where it marks a number free either, and the objects of such numbers that the scan finds
  // are taken too), and the object is read again.
  std::string ReadObjectText(int32_t n);
  // True when entry n is in use and its offset holds the object's own header "n g obj" (the window of
  // the repair's check read there; nothing is repaired).
  bool HoldsObjectHeader(int32_t n);
  // Object n parsed into structure (Structure when nullptr); a dictionary followed by stream data becomes
  // a TPDFStream. The result carries no object number. nullptr when not found. The references of the
  // object are checked (RepairIfUnresolved) until the places are repaired.
  TPDFObject* ReadObject(int32_t n, TPDFStructure* structure = nullptr);
  // The value of a trailer key as a dictionary (a reference read): the main trailer's, else that of the
  // first trailer in Trailers whose value gives an object; nullptr unless the result is a dictionary.
  TPDFDictionary* GetTrailerDictionary(std::string_view name);
  // The main trailer's value of the key, else that of the first trailer that has the key; nullptr unless
  // it is a reference.
  TPDFIndRef* GetTrailerReference(std::string_view name);
  // Entry 0 of Trailers, nullptr when none.
  TPDFDictionary* FirstTrailer() const { return Trailers.empty() ? nullptr : Trailers.front(); }
  // Readies Trailer for writing a complete new file: /Size from the last object number, /Info and /Root
  // taken from older trailers when missing, a new second /ID string (or a new /ID array, raising
  // OnNewIdentifier), /Prev removed. Does nothing without a trailer.
  void PrepareTrailer();
  // Finds the data of a stream object in its raw text (as ReadObjectText gives it) as the document finds
  // it: the keyword "stream" after the dictionary and a line end, then the data of /Length bytes (a
  // number, or a reference to one) when "endstream" follows them, else the data up to the first
  // "endstream" (a missing, short, long or zero /Length). False without the keywords. ReadObject gives
  // the stream the /Length of the data found.
  bool LocateStreamData(std::string_view text, size_t& start, size_t& length);
  // The text of object n, entry index of object stream s; empty when s is no sound object stream, n is
  // not among its members, or s is itself compressed or being loaded. An index that names another member
  // (a writer's field too narrow for the place, wrapped round) is passed over: n is then found by its
  // number in the stream's header.
  std::string ReadFromObjectStream(int32_t s, int32_t n, int32_t index);
  // Forgets the cached object streams (their objects stay with their structure), so that they are loaded
  // and decrypted again: for a key that became known after they were loaded. Nothing happens while an
  // object stream is being loaded.
  void DropObjectStreams();
  // True when the text reads as a floating-point number with "." as separator (the whole text).
  static bool IsPDFVersionNumber(std::string_view text);

  // The stream's size in bytes (0 when it cannot tell).
  int64_t FileSize() const { return FSize; }
  // The highest object number Entries may grow to: derived from the file size, so that counts in damaged
  // tables cannot claim memory the data does not back.
  int64_t EntryLimit() const;

 private:
  void Open();
  void SortOffsets();
  // The file's bytes; empty when they cannot all be read.
  std::string WholeFile();
  // The cross-reference data read from the whole file (see the constructor); true with a trailer.
  bool ReadWholeCrossReference();
  // True when the text holds a classic table ("xref") or an object header at the offset.
  static bool SectionStartsAt(std::string_view text, int64_t offset);
  // The repair of ReadObjectText (made once); true when an entry changed.
  bool Repair();
  // RepairIfUnresolved for every reference inside the object (a parsed dictionary or array; a stream's
  // dictionary is checked before the stream is made), until the places are repaired.
  void CheckReferences(const TPDFObject* object);
  bool ReadHeader();
  bool ReadCrossReference();
  // Reads the section at the offset and returns the /Prev offset to follow (0 for none); false on failure.
  bool ReadSection(int64_t offset, int64_t& prev, bool entriesOnly);
  bool ReadClassicTable(int64_t position, int64_t& prev);
  bool ReadStreamSection(int64_t position, int64_t& prev, bool entriesOnly);
  TPDFDictionary* ReadTrailerAt(int64_t position);
  void StoreEntry(int64_t number, char kind, int64_t offset, int32_t generation);
  bool GrowEntries(int64_t size);
  // Reads up to count bytes at the position (fewer at the end of the file).
  std::string ReadAt(int64_t position, int64_t count);
  int64_t NextGreaterOffset(int64_t offset) const;
  TPDFObject* ResolveThrough(int32_t number);
  void AddOffset(int64_t offset) { Offsets.push_back(offset); }
  void AddSectionStart(int64_t offset) {
    Offsets.push_back(offset);
    FSectionStarts.push_back(offset);
  }

  // The header of a loaded object stream: /First, then the pairs of object number and offset; empty when
  // the stream is no sound object stream.
  static std::vector<int64_t> ObjectStreamHeader(const TPDFStream& stream);
  static constexpr size_t kCutObjectStream = 64 * 1024;
  // The bytes at an entry's offset the repair looks at for the object's header.
  static constexpr size_t kHeaderCheckWindow = 1024;
  // Table rows read at once.
  static constexpr int64_t kTableRowsPerRead = 4096;
  static constexpr int32_t kLargestWrittenGeneration = 65535;

  int64_t FSize = 0;
  bool FRepaired = false;                                  // the places were repaired (or come from a scan already)
  int32_t FPlaceChanges = 0;                               // see PlaceChanges
  bool FMended = false;                                    // see PlacesMended
  bool FOpened = false;                                    // the constructor has ended
  bool FHighGenerations = false;                           // an entry has a generation beyond kLargestWrittenGeneration
  size_t FCachedBytes = 0;                                 // decoded bytes of the cached object streams
  std::vector<std::vector<int64_t>> FObjectStreamHeaders;  // per cached object stream
  // Per cached object stream, the first member index of each object number, made on the first index
  // that names another member.
  std::unordered_map<size_t, std::unordered_map<int64_t, int64_t>> FMembersByNumber;
  int32_t FDepth = 0;                    // nesting of ReadObject calls (references, object streams)
  std::vector<int32_t> FLoadingStreams;  // object streams being loaded
  // Section offsets read (a chain that comes back ends), and the slot of each cached object stream.
  std::unordered_set<int64_t> FSectionsRead;
  std::vector<int64_t> FSectionStarts;  // where the sections read start (their keyword or object header)
  std::unordered_map<int32_t, size_t> FStreamSlots;
};

// The values of the Encrypt dictionary of the standard handler: filled only when /Filter is /Standard and
// /V and /R are a pair this handler reads (V 1, 2 or 4 with R 2, 3 or 4; V 5 with R 5 or 6); otherwise
// every field stays 0 or empty.
struct TSmartPDFEncryption {
  int32_t KeyLength = 0;    // bits: 40, /Length for V 2 and 4 (0 when absent), 256 for V 5
  int32_t Revision = 0;     // /R
  int32_t Algorithm = 0;    // /V
  std::string OwnerKey;     // /O
  std::string UserKey;      // /U
  int32_t Permissions = 0;  // /P
};

// The standard security handler of direct access. The key computations and the decryption of objects are
// those of the document core (uPDFDocumentSecurity.h), working on Handler: the record of the Encrypt
// dictionary as the core reads it. FileKey is the key in force (the base of every object key).
class TSmartPDFCrypt {
 public:
  // Cipher values.
  static constexpr uint8_t kRC440 = 0;
  static constexpr uint8_t kRC4128 = 1;
  static constexpr uint8_t kAES128 = 2;
  static constexpr uint8_t kAES256 = 3;

  // handler is the core's record of the file's Encrypt dictionary (analysed); state the encryption state.
  TSmartPDFCrypt(const TSmartPDFEncryption& encryption, uint8_t state, std::string documentID,
                 const TPDFEncryption& handler = TPDFEncryption());

  std::string FileKey;           // the key in force after a password was accepted
  std::string ComputedKey;       // the key of the last computation
  std::string AcceptedPassword;  // "!" + the accepted password; empty when none
  TSmartPDFEncryption Encryption;
  uint8_t State = 0;        // 0 no Encrypt, 1 encrypted, 2 Encrypt without a /V
  uint32_t PValue = 0;      // the permission value of the last computation
  uint8_t Options = 0;      // bits 1 print (P 4), 2 copy (16), 4 change (8), 8 annotate (32)
  uint8_t Options2 = 0;     // bits 1 fill forms (256), 2 accessibility (512), 4 assemble (1024), 8 HQ print (2048)
  uint8_t Cipher = 0;       // 0 RC4 40-bit, 1 RC4 128-bit, 2 AES-128, 3 AES-256
  std::string OwnerKeyOut;  // /O of the last computation
  std::string UserKeyOut;   // /U of the last computation
  std::string OwnerPassword;
  std::string UserPassword;
  bool PIs16Bit = false;   // the file's /P, read as unsigned, is below 65536
  std::string DocumentID;  // the first string of the trailer's /ID
  TPDFEncryption Handler;  // the core's record and working state

  // Accepts the password when the user or else the owner check passes it: AcceptedPassword = "!" +
  // password and FileKey = the computed key. Otherwise AcceptedPassword is cleared and FileKey kept.
  void SetPassword(const std::string& password);
  // State 0: true exactly for the empty password; state 2 (and a handler that cannot be used): false.
  bool CheckUserPassword(const std::string& password);
  bool CheckOwnerPassword(const std::string& password);
  // The key of one object (number, generation) for the file's cipher, from FileKey; the file key itself
  // for AES-256; empty while no key is known.
  std::string ObjectKey(int32_t number, int32_t generation) const;
  // Encrypt or decrypt every string and stream of the object in place with the keys of (number,
  // generation), as the core does (crypt filters, metadata left plain when the file says so, xref streams
  // and signature contents left alone). Nothing happens while no key is known.
  void Encrypt(int32_t number, int32_t generation, TPDFObject* object) const;
  void Decrypt(int32_t number, int32_t generation, TPDFObject* object) const;
  // The bytes of one string of (number, generation) decrypted; the bytes as given while no key is known.
  std::string DecryptString(int32_t number, int32_t generation, const std::string& bytes) const;
  // Sets up a new encryption for writing: level 0 RC4 40-bit (V 1 R 2), 1 RC4 128-bit (V 2 R 3), 2 AES-128
  // (V 4 R 4, metadata left plain); computes /O, /U and the key, which becomes FileKey. The permissions
  // come from both option sets; at level 0 (revision 2, which has no second set) the bits 256 to 2048
  // stay set whatever options2 holds.
  void SetNewEncryption(const std::string& ownerPassword, const std::string& userPassword, uint8_t level,
                        uint8_t options, uint8_t options2);
  // The numeric answer to a security question 0 to 10 (encrypted, user password, owner password, print,
  // change, copy, annotate, fill forms, accessibility, assemble, cipher). Without encryption: 0, 2, 2, 4,
  // then 6, and 11 for the cipher; state 2 answers 9 and another state 11 to everything. Encrypted: 1;
  // 2 when the empty password passes (3 otherwise); 2 when the empty or the accepted password is the
  // owner's (3 otherwise); printing 5 refused, 4 allowed (RC4 40-bit, or high quality allowed), 10 low
  // quality only; the permissions 6 allowed, 5 refused (the last three are asked of RC4 128-bit files
  // alone: RC4 40-bit and AES answer 5); cipher 7 RC4 40-bit, 8 RC4 128-bit, 11 AES. Questions out of
  // range: 11. (The document's answers differ in questions 7 to 10: TSecurityAnswerRules.)
  int32_t SecurityAnswer(int32_t question);

 private:
  void TakeComputation();
  void KeepFileKey(const std::string& key);
};

// What the direct-access engine knows of a file before it touches pages: encryption, catalog, info
// dictionary, page count, form and metadata. Hooks the reader's events (and unhooks them when freed); the
// reader must outlive it. Objects it reads belong to the reader's structure.
class TSmartPDFInfo {
 public:
  explicit TSmartPDFInfo(TSmartPDFReader* reader);
  virtual ~TSmartPDFInfo();
  TSmartPDFInfo(const TSmartPDFInfo&) = delete;
  TSmartPDFInfo& operator=(const TSmartPDFInfo&) = delete;

  int32_t PageCount = 0;  // /Count of the root page-tree node; 0 when not found
  TPDFDictionary* Root = nullptr;
  TPDFIndRef* RootRef = nullptr;
  TPDFDictionary* InfoDict = nullptr;
  TPDFIndRef* InfoRef = nullptr;
  TPDFDictionary* Pages = nullptr;  // only when the catalog has no /Type or /Type /Catalog
  TPDFIndRef* PagesRef = nullptr;
  TPDFDictionary* EncryptDict = nullptr;  // as read, or as CreateEncryptDictionary built it
  TPDFDictionary* AcroForm = nullptr;
  TSmartPDFReader* Reader;  // not owned
  std::string Version;
  uint8_t EncryptionState = 0;  // 0 no /Encrypt; 1 /Encrypt with a /V other than 0; 2 without /V or V 0
  TSmartPDFEncryption Encryption;
  std::string Password;  // the password last given to SetPassword
  int32_t FormFieldCount = 0;
  std::unique_ptr<TSmartPDFCrypt> Crypt;

  // True when the password passes the user or the owner check.
  bool CheckPassword(const std::string& password);
  // Gives the password to Crypt. When that changes the key in force, the reader's object streams are
  // loaded anew (they could not be decrypted before) and the catalog and form are read again.
  void SetPassword(const std::string& password);
  bool CheckOwnerPassword();
  void EncryptObject(TPDFObject* object, int32_t number, int32_t generation);
  void DecryptObject(TPDFObject* object, int32_t number, int32_t generation);
  // Sets up the new encryption (TSmartPDFCrypt::SetNewEncryption), points the main trailer's /Encrypt to
  // object n (and grows a numeric /Size by 1) and returns the new Encrypt dictionary (made in the
  // trailer's structure, also kept in EncryptDict) for the caller to write as object n. nullptr without a
  // trailer.
  TPDFDictionary* CreateEncryptDictionary(const std::string& ownerPassword, const std::string& userPassword,
                                          uint8_t level, uint8_t options, uint8_t options2, int32_t n);
  // The info entry as 8-bit text, decrypted for reading (the stored value keeps its bytes); a string's
  // bytes or a stream's decoded data, converted from PDF text. Empty without the entry.
  std::string GetInfoValue(std::string_view key);
  // The decimal text of Crypt->SecurityAnswer.
  std::string GetSecurityInfo(int32_t question);
  // Appends the count of empty signature fields and then their full names (the count first, as decimal).
  void ListFormFields(std::vector<std::string>& list);
  // The catalog's XML metadata stream's decoded data, decrypted unless the file leaves metadata plain;
  // empty when there is none.
  std::string GetMetadata();
  // Handler of OnNewIdentifier: the document identifier becomes the first /ID string of the trailer.
  void UpdateDocumentID();
  // Handler of OnObjectStreamLoaded: decrypts the stream's raw data with the keys of (number, 0).
  void DecryptObjectStream(int32_t number, TPDFStream* stream);

 private:
  void ReadEncryption();
  void ReadCatalog();
  void ReadForm();
  // The value resolved through the reader when it is a reference (into the reader's structure).
  TPDFObject* Resolved(TPDFObject* value);
  // The text of a string or stream value held by object (number, generation), decrypted for reading.
  std::string PlainText(TPDFObject* value, int32_t number, int32_t generation);
  // The text of an entry held by object (number, generation), a reference read (the key then that of the
  // referenced object), decrypted for reading and converted from PDF text.
  std::string EntryText(TPDFObject* value, int32_t number, int32_t generation);
  std::string FieldName(TPDFIndRef* field, int depth);
};

// The temporary structure of a walk over many objects: Next() answers the structure for the next object
// to read, a fresh one after every `perStructure` objects, so that a long walk never holds every object it
// passed; Current() is the structure the last object was read into.
class TSmartRenewedStructure {
 public:
  explicit TSmartRenewedStructure(int32_t perStructure = 100) : FPerStructure(perStructure) {}
  TPDFStructure& Next() {
    if (++FRead > FPerStructure) {
      FStructure = std::make_unique<TPDFStructure>();
      FRead = 0;
    }
    return *FStructure;
  }
  TPDFStructure& Current() { return *FStructure; }

 private:
  int32_t FPerStructure;
  int32_t FRead = 0;
  std::unique_ptr<TPDFStructure> FStructure = std::make_unique<TPDFStructure>();
};

// Writer
// A failure while direct access writes a file: a short write, a position no cross-reference table can
// hold, an object number that names no object, a file that changed under the open reader.
class ESmartPDFWriteError : public Exception {
 public:
  using Exception::Exception;
};

// An object an update's table names where the existing file holds it.
struct TSmartKeptPlace {
  int32_t Number = 0;
  int32_t Generation = 0;
  int64_t Offset = 0;
};

// Writes PDF text object by object to an output stream (not owned; it must outlive the writer) and ends
// it with a classic cross-reference table, the trailer, "startxref" and "%%EOF". One writer serves one
// saving: WriteHeader (complete files only), WriteObject in any order, then one WriteTrailer. Object text
// goes to the stream at once; only the three lists are kept. Every write that the stream does not take
// whole raises ESmartPDFWriteError.
class TSmartPDFWriter {
 public:
  explicit TSmartPDFWriter(TStream* output);
  virtual ~TSmartPDFWriter();
  TSmartPDFWriter(const TSmartPDFWriter&) = delete;
  TSmartPDFWriter& operator=(const TSmartPDFWriter&) = delete;

  TStream* Output;  // not owned
  // Entry i of each describes the i-th object written: its position in Output before its header (64-bit),
  // its generation, its number.
  std::vector<int64_t> ObjectPositions;
  TIntegerList ObjectGenerations;
  TIntegerList ObjectNumbers;
  // Objects the table names at a place of the existing file without writing them (KeepPlace).
  std::vector<TSmartKeptPlace> KeptPlaces;

  // "%PDF-" version LF, then "%" and the bytes E2 E3 CF D3 and LF.
  void WriteHeader(const std::string& version);
  // Records number, generation and position, then writes "n g obj" LF, the body, LF unless the body ends
  // with one, and "endobj" LF. The number must be 1 or more and the generation 0 to 65535 (else
  // ESmartPDFWriteError and nothing is written); a number written twice is listed at its last position.
  void WriteObject(int32_t number, int32_t generation, std::string_view body);
  // The table and the trailer. base is added to every recorded position and to "startxref" (0 for a
  // complete file, the size of the existing file for an update). complete: one subsection from 0 to the
  // highest number m written or kept (KeepPlace), free lines chaining the numbers neither written nor
  // kept, and trailer /Size set to m + 1.
  // Update: the line of 0, then a subsection per run of consecutive written numbers; the trailer is
  // written as given. A shifted position past 10 digits raises ESmartPDFWriteError.
  void WriteTrailer(TPDFDictionary* trailer, int64_t base, bool complete);
  // Names object number (of the generation) at the offset of the existing file in the table, unshifted
  // by the base: an update with a complete table of its own (complete in WriteTrailer) lists the objects
  // it leaves where they are beside those it writes. A number also written is listed where it was
  // written. The number must be 1 or more, the generation 0 to 65535 and the offset not negative (else
  // ESmartPDFWriteError).
  void KeepPlace(int32_t number, int32_t generation, int64_t offset);
  // Removes from a trailer copied from a cross-reference stream (or a hybrid section) the keys that
  // describe that stream: Type, W, Index, Filter, DecodeParms, Length, DL, F, FFilter, FDecodeParms and
  // XRefStm. The trailer of a classic table must not carry them.
  static void RemoveStreamKeys(TPDFDictionary* trailer);

 private:
  void Put(std::string_view bytes);
};

// True for the streams that only describe how a file stores its objects (cross-reference streams and
// object streams): a file written with a classic table and every object by itself leaves them out.
bool IsStorageStream(const TPDFObject* object);

// One object of a series that WriteObjectSeries copies: its number in the source, and the number and
// generation it is written with.
struct TSmartSeriesItem {
  int32_t Source = 0;
  int32_t Target = 0;
  int32_t Generation = 0;
};

// Copies count objects one at a time, each parsed into a temporary structure that is renewed after
// every 100 objects, so that a file of any size is copied with a bounded number of parsed objects. For
// i = 1 .. count: item (i) names the object; read (source number, structure) parses it (nullptr when
// there is none); text (item, object) gives the PDF text written for an object that was read (it may
// change the object in place first: encrypt, decrypt, shift its references); an object that was not read
// is written as "null". progress (when set) gets i * 100 div count after each object and 100 at the end.
void WriteObjectSeries(TSmartPDFWriter& writer, int32_t count, const std::function<TSmartSeriesItem(int32_t i)>& item,
                       const std::function<TPDFObject*(int32_t number, TPDFStructure& structure)>& read,
                       const std::function<std::string(const TSmartSeriesItem& item, TPDFObject* object)>& text,
                       const std::function<void(int32_t percent)>& progress);

// Document
using TSmartProgressEvent = std::function<void(int32_t percent)>;

// Edits a file opened for direct access without loading it. Objects are read through the reader on
// demand (GetObject); every object the document changes or creates is kept in ChangedObjects, keyed by
// number, and is from then on the object GetObject hands out for that number. Saving writes either the
// changed objects alone as an update appended to the file, or a complete new file in which each number
// takes its changed version when there is one.
//
// The reader (and Info, when set) must outlive the document; in an encrypted file the document is made
// after the password was given (it reads the catalog and the root node when it is made). Objects the document keeps
// live in Structure; read-only walks read into temporary structures. Every walk of /Parent links and /Kids arrays keeps
// a visited set, so cycles in damaged trees end the walk. In an encrypted file the objects read from the file keep
// their encrypted strings and streams; objects held in the clear (new objects, and objects that came out of object
// streams, which were decrypted as a whole) are encrypted with their own object keys when they are written. Missing
// catalog, root node, kids or page dictionaries make the page operations do nothing and answer nullptr, false or 0;
// nothing is raised for them.
class TSmartPDFDocument {
 public:
  explicit TSmartPDFDocument(TSmartPDFReader* reader);
  virtual ~TSmartPDFDocument();
  TSmartPDFDocument(const TSmartPDFDocument&) = delete;
  TSmartPDFDocument& operator=(const TSmartPDFDocument&) = delete;

  std::unique_ptr<TPDFStructure> Structure;  // owner of what the document creates and keeps
  TPDFDictionary* Root = nullptr;
  TPDFIndRef* RootRef = nullptr;
  TPDFDictionary* InfoDict = nullptr;
  TPDFIndRef* InfoRef = nullptr;
  TPDFIndRef* PagesRef = nullptr;
  TPDFDictionary* Pages = nullptr;  // the root node as last read (GetObject of PagesRef gives the current one)
  TPDFIndRef* AcroFormRef = nullptr;
  TPDFDictionary* AcroForm = nullptr;       // only when /AcroForm is an indirect reference
  TSmartPDFReader* Reader;                  // not owned
  std::vector<TPDFObject*> ChangedObjects;  // same index as ChangedNumbers
  TIntegerList ChangedNumbers;              // each number at most once
  TSmartPDFInfo* Info = nullptr;            // set by the owner after creation; not owned
  TSmartProgressEvent OnProgress;
  int32_t LastPageNumber = 0;         // the page number last asked of FindPage
  TPDFIndRef* LastPageRef = nullptr;  // what FindPage answered for it
  TIntegerList UsedObjects;

  // Object bookkeeping.
  void ReadCatalog();
  void ReadAcroForm();
  bool HasAcroForm() const { return AcroForm != nullptr; }
  // The changed object of n when there is one; else the reader's object n parsed into structure
  // (Structure when nullptr). nullptr when neither exists.
  TPDFObject* GetObject(int32_t n, TPDFStructure* structure = nullptr);
  // Makes the object (of Structure) the changed object of n, replacing an earlier one. n < 1 is ignored.
  void SetChangedObject(int32_t n, TPDFObject* object);
  // The object becomes the changed object of a new number (GetLastObjectNumber + 1, generation 0); the
  // answer is a new reference to it. Raises ESmartPDFWriteError when no 32-bit number is left.
  TPDFIndRef* AddObject(TPDFObject* object);
  int32_t GetLastObjectNumber() const;
  int32_t GetGeneration(int32_t n) const;
  // The generation object n is written with in a copy (TSmartPDFReader::WrittenGeneration): the file's
  // generation of an in-use or free entry while a table line may hold it, 0 for a compressed entry or a
  // new number. The objects kept in memory carry the file's generations (FileGeneration), in their
  // references and keys; a copy renumbers them as it writes them.
  int32_t WrittenGeneration(int32_t n) const;
  int32_t FileGeneration(int32_t n) const;
  // Writes every changed object (with its own generation) and answers the update's trailer (made in
  // Structure): a copy of the reader's newest trailer without cross-reference-stream keys, /Root, /Info
  // and /Encrypt taken from older trailers when missing, /Size the highest number + 1 and /Prev the
  // reader's StartXRef. The caller writes the table with the file size as offset base. An update keeps
  // the file's generations: a changed object whose generation no table line may hold raises
  // ESmartPDFWriteError (the references of the file's older objects would miss it renumbered).
  TPDFDictionary* WriteChangedObjects(TSmartPDFWriter& writer);
  // The PDF text object n is saved with in generation `generation`: encrypted with its object key when it
  // is held in the clear in an encrypted file, its encryption moved to the keys of the written
  // generation when that is not the file's, a stream's /Length set to its data, and (with renumber) its
  // references renumbered as the reader renumbers generations. Raises ESmartPDFWriteError when an object
  // must be encrypted and no key is known (an object without strings and streams is written as it is).
  std::string SavedText(int32_t n, int32_t generation, const TPDFObject* object, bool renumber = true);

  // Saving. AppendUpdate writes the changed objects as an update appended to the file (it must be the
  // file the reader reads, unchanged in size): the update is made in memory first and appended in one
  // write; on any failure the file is cut back to its old size and the failure passes on. After the reader
  // mended its places (PlacesMended) the update carries a complete table of its own and no /Prev, unless
  // an object has a generation no table line holds. SaveCompleteFile
  // writes every object 1 to GetLastObjectNumber (its changed version when there is one) to a new file
  // through a temporary file beside it that replaces the target only when complete; a number without an
  // object, and the file's cross-reference streams and object streams, become free entries of the new
  // table. Both raise ESmartPDFWriteError
  // (or the platform's exception) on failure; the document stays usable.
  void AppendUpdate(const std::string& fileName);
  void SaveCompleteFile(const std::string& fileName, const std::string& version = "1.4");
  // The complete file's text written to the writer (header, objects, table); the progress goes from 0 to
  // 100 through OnProgress.
  void WriteCompleteFile(TSmartPDFWriter& writer, const std::string& version);

  // Pages. A page argument is a reference to the page object.
  TPDFDictionary* GetPageDictionary(TPDFIndRef* page);
  // The root node's /Count; 1 when there is no root node or no number. Read once and kept until the page
  // tree changes (a count set, the root node changed or replaced, ForgetFoundPage).
  int32_t GetPageCount();
  // A new reference (of Structure) to page n (1-based), nullptr when there is none.
  TPDFIndRef* FindPage(int32_t n);
  // The walks of the page tree follow nodes to any depth other readers follow (thousands of levels);
  // each walk keeps a visited set and so takes no more steps than the file has objects. This bound only
  // ends a walk that no file of fewer than 2^24 objects can make.
  static constexpr int32_t kMaxTreeDepth = 1 << 24;
  // The page FindPage found last may no longer stand where it stood once the tree changes: every change
  // of the page tree calls this, and the next FindPage walks from the root.
  void ForgetFoundPage();
  TPDFIndRef* FindPageByNumber(int32_t n);
  // The kid after previous in previous's parent (descending to its first page when it is a node); else
  // FindPageByNumber (n).
  TPDFIndRef* FindNextPage(int32_t n, TPDFIndRef* previous);
  // True when the reference is owned by Structure and names a dictionary of /Type /Page.
  bool IsPage(TPDFIndRef* reference);
  // The root node's /Kids array (read when indirect), its holder recorded as changed; nullptr when none.
  TPDFArray* GetRootKids();
  TPDFIndRef* NewPage();
  // Appends n new pages; the answer is the reference of the last one (nullptr when none was made). The
  // root's count grows by n, held at 2^31 - 1.
  TPDFIndRef* NewPages(int32_t n);
  // Unlinks the page from its parent's kids and lowers the counts of its ancestors; the page object stays.
  void HidePage(TPDFIndRef* page);
  // Moves the page before or after the target page. Both must be pages whose /Parent nodes list them in
  // their /Kids; otherwise nothing changes and the answer is 0. A page moved before or after itself
  // answers 1 and changes nothing.
  int32_t MovePage(TPDFIndRef* page, TPDFIndRef* target, bool before);
  // Adds delta to /Count of the node (object number) and of each ancestor, each sum held within 0 ..
  // 2^31 - 1; each node (and an indirect count object) is recorded as changed.
  void AdjustPageCount(int32_t nodeNumber, int32_t delta);
  // The key's value in the dictionary or the nearest ancestor that has it (read into Structure); every
  // ancestor read is recorded as changed. nullptr when none has it.
  TPDFObject* GetInheritedValue(TPDFDictionary* dictionary, std::string_view key);
  // The same walk from the page, a reference value read, nothing recorded; the result lives in structure
  // (Structure when nullptr).
  TPDFObject* GetInheritedAttribute(TPDFIndRef* page, std::string_view key, TPDFStructure* structure = nullptr);
  double GetPageWidth(TPDFIndRef* page);
  double GetPageHeight(TPDFIndRef* page);
  void SetPageSize(TPDFIndRef* page, double width, double height);
  int32_t GetPageRotation(TPDFIndRef* page);
  void SetPageRotation(TPDFIndRef* page, int32_t angle);
  // Gives every page its own /MediaBox, /CropBox and (when inherited) /Rotate: copies of the inherited
  // values, [0 0 612 792] without any media box, the media box as crop box without any. Each page gets
  // copies of its own, never an object shared with another page.
  void ResolveInheritedPageBoxes();

  // Information entries: the value as 8-bit text (decrypted for reading), and a new value (encrypted
  // with the info object's key in an encrypted file, unless the info object is held in the clear). A
  // file without /Info gets a new info dictionary (a new object, named by the trailer of either save);
  // false, and nothing set, when /Info names no dictionary or is no reference.
  std::string GetInformation(std::string_view key);
  bool SetInformation(std::string_view key, const std::string& value);

  // Content
  // Page content and text. Each operation reads into a temporary owner that RenderStructure points to
  // while it runs (nullptr between operations); Fonts lives as long as the document.
  TPDFStructure* RenderStructure = nullptr;
  std::unique_ptr<TPDFFontCollection> Fonts;
  // The decoded data of the page's content streams, as the file holds them (changed copies are not
  // used), decrypted in an encrypted file, joined without a separator; the page and the objects read go
  // to structure (Structure when nullptr). Empty when the page gives no dictionary. The joined content
  // stops before the stream that would take it past max(64 MiB, 16 x the file size) or 256 MiB.
  std::string GetPageContent(TPDFIndRef* page, TPDFStructure* structure = nullptr);
  // The text of the page through the direct text extractor (engine/render/uPDFExtractor.h): mode 0
  // plain text, 1 and 2 CSV lines; any other mode but 3 and 4 gives an empty text. The page's own
  // /Resources are used, else the nearest ancestor's. Modes 3 and 4 render the page (its current
  // dictionary, as RenderPageToString takes it) to the renderer's text collection and answer its CSV
  // lines (TPDFTextFunnel::GetCSVText) in points of the page's user space; mode 4 with the funnel's word
  // mode on, every word a block of its own. In every mode optional content that is off in the catalog's
  // default configuration gives no text, as the renderer leaves it out (TPDFRenderer::ContentHidden). In
  // modes 0 to 2 the normal appearances of the annotations the page shows (TPDFRenderer::AnnotationShown,
  // on screen; built by TPDFAnnotationLook where a field has none) follow the content, as forms the
  // content shows are followed. Empty without a page dictionary, or without content and annotations (no
  // extractor or renderer is made then). Everything read
  // goes to a temporary owner freed at the end
  // (RenderStructure while it runs), decrypted as ResolveForRendering decrypts; the extractor's fonts are
  // kept in Fonts, which is made on first use with ResolveForRendering as its reader and without
  // rasterizers (BuildRasterizers false: the fonts' entries hold widths and texts only, nothing of the
  // objects they were read from; embedded Type 1 and CFF programs are read for their encodings), while
  // the renderer's fonts, which keep pointers into what they were made from and are built with their
  // rasterizers, live in a collection of the operation's own. The renderer's failures pass on.
  std::string ExtractPageText(TPDFIndRef* page, int32_t mode);
  // The form dictionary the page text builds field appearances with: AcroForm, else the catalog's own
  // (written in place, or read for the operation).
  TPDFDictionary* FormForOperation();
  // The reader's object of the reference, read into the reader's own structure.
  TPDFObject* ResolveObject(TPDFIndRef* reference);
  // The reader's object of the reference, read into RenderStructure and, in an encrypted file, decrypted
  // with the key of the reference's number and generation unless it comes from an object stream; nullptr
  // when no operation runs.
  TPDFObject* ResolveForRendering(TPDFIndRef* reference);

  // Rendering
  // Pages rendered and their images listed (engine/render/uPDFRenderer.h). Like the text operations,
  // each reads into a temporary owner (RenderStructure while it runs) through ResolveForRendering, so an
  // encrypted file's objects are decrypted as they are read and nothing read stays after the call. The
  // page dictionary is the document's current one (a changed page with its new size or rotation); what
  // it refers to is read as the file holds it.
  //
  // Output kinds: 0 BMP, 1 JPEG of the quality, 2 metafile, 3 enhanced metafile, 4 EPS, 5 PNG with the
  // dpi as its resolution, 6 GIF; any other kind renders a bitmap and answers nothing. The renderer's
  // failures pass on (ERenderError): a page size or dpi that gives no output or one beyond the renderer's bounds, a
  // reference that gives no page dictionary.
  std::string RenderPageToString(TPDFIndRef* page, int32_t kind, double dpi, int32_t quality,
                                 const TGDIPlusSettings& settings);
  // A new list of the images the page draws (its image XObjects, in drawing order, with their corners in
  // the page's user space), kept by the document until it is freed. Raises as RenderPageToString.
  TPDFImageList* GetPageImageList(TPDFIndRef* page);
  // The image lists ask only lists this document made (else 0, empty, 0.0); i is 1-based. Integer
  // properties: 400 the kind (bit 7 cleared), 401 width, 402 height. Double properties: 501/502 x/y of
  // the upper-left corner, 503/504 the upper-right, 505/506 the lower-right, 507/508 the lower-left.
  // Other codes give 0.
  std::vector<std::unique_ptr<TPDFImageList>> ImageLists;
  int32_t GetImageListCount(const TPDFImageList* list) const;
  std::string GetImageData(const TPDFImageList* list, int32_t i) const;
  int32_t GetImageIntProperty(const TPDFImageList* list, int32_t i, int32_t code) const;
  double GetImageDblProperty(const TPDFImageList* list, int32_t i, int32_t code) const;

  // Capture
  // Captured pages. A captured page is a new Form XObject (a changed object until the document is saved)
  // that holds what the page drew; in an encrypted file it is held in the clear and encrypted with its
  // own key when saved.
  //
  // Moves the page into a new Form XObject and answers its reference (nullptr when the reference names no
  // dictionary): the page's content as it stands now (changed and new streams included), decoded and
  // decrypted, Flate-compressed again; /BBox the four numbers of the inherited crop box when
  // cropBoxSwitch is 1 and that is a box of four numbers, else of the inherited media box (no /BBox when
  // neither is); /Resources a copy of the inherited resources dictionary (its strings re-keyed for the
  // new object). Then the page's content is cleared (ClearPageContents) and the page unlinked from the
  // tree (HidePage). The next FindPage walks from the root.
  TPDFIndRef* CapturePage(TPDFIndRef* page, int32_t cropBoxSwitch);
  // Empties the page's content streams (its /Contents stream, or each stream of its /Contents array):
  // empty data without a filter (encrypted with the stream's key when the file's stream is saved as it
  // stands), each recorded as changed. A stream that another page of the tree draws as well keeps its
  // data: the page's /Contents becomes an array of the streams that were emptied, so no other page loses
  // what it shows. Finding those streams reads every page of the tree once; later captures and clearings
  // reuse what was read while no other operation changed objects in between.
  void ClearPageContents(TPDFIndRef* page);
  // Draws the captured page scaled into the rectangle whose lower-left corner is (x, y) and whose size is
  // width x height, in the page's default user space (points): a new stream "q sx 0 0 sy tx ty cm /name
  // Do Q " (numbers with 5 decimals) appended to the page's content: a new /Contents array when it has
  // none (or names nothing drawable), appended to a direct array or to an array object, or a new array
  // of the old stream and the new one. The name comes from RegisterCapturedPage. Nothing is drawn or
  // changed when the form's /BBox is not four numbers with a width and height above 0, or when a
  // coordinate is not finite, the size is 0, or the scaled placement is not finite; the answer is true
  // exactly when the page was drawn on.
  bool DrawCapturedPage(TPDFIndRef* page, TPDFIndRef* captured, double x, double y, double width, double height);
  // The name under which the page's /XObject resources refer to the captured page: the name of an entry
  // whose value is the captured reference, else a new entry "cKVLCap" + (highest number already used
  // after that prefix + 1). Missing resources and XObject dictionaries are added (a page without its own
  // resources gets a copy of the inherited ones, so its content keeps what it uses); the innermost
  // indirect holder of the XObject dictionary is recorded as changed. Empty when the page names no
  // dictionary.
  std::string RegisterCapturedPage(TPDFIndRef* captured, TPDFIndRef* page);
  // The /BBox array of the captured Form XObject (read when indirect; the object lives in Structure), or
  // nullptr.
  TPDFArray* GetFormBBox(TPDFIndRef* captured);

  // Extraction and merging
  // Rebuilds the page tree to hold only the pages of the range text and lists in UsedObjects every
  // object still reachable, for writing an extract of the file (each number of UsedObjects through
  // GetObject). The text keeps only "0123456789,-"; a number 1 .. page count adds that page, "-" followed
  // by a number e adds the pages after the last one added (from 1 when none was) up to e (at most the
  // page count); other tokens add nothing, numbers are neither sorted nor deduplicated here ("3,3" keeps
  // page 3 twice), and at most kMaxExtractedEntries entries are kept. The pages are then taken in
  // ascending order as the root's only kids, each with its inherited MediaBox, CropBox, Rotate and
  // Resources copied into it (references stay references) and its Parent set to the root; a page kept
  // more than once is a kid once itself and then once per repetition as a copy of it (a new object held
  // in the clear, sharing the page's references), so that no page object is listed twice; the root's
  // Count becomes the number of kids. The catalog, the root and the kept pages are recorded as changed.
  // Collection starts from the catalog, the info dictionary and the trailer's Encrypt dictionary; it
  // follows references (a work list, each number once) except below a page that was not kept, which is
  // listed itself when something refers to it; numbers above GetLastObjectNumber are not listed.
  // Progress through OnProgress when set: 0 to 33 finding pages, to 66 the pages edited, 88 before the
  // info dictionary, 100 at the end. UsedObjects grows with every call and is never cleared. The answer
  // is false when the range named pages (within the root's count) and the tree gave none of them: an
  // extract of no pages is no answer to that request. (A count that claims more pages than the tree
  // holds still gives the pages found.)
  static constexpr int32_t kMaxExtractedEntries = 1 << 20;
  bool ExtractPages(const std::string& ranges);
  // The object number of the i-th object collected (1-based); 0 out of range.
  int32_t GetUsedObject(int32_t i);
  int32_t UsedObjectCount() const;
  // The form's /Fields (respectively /CO) array for editing: read when indirect (that array recorded as
  // changed), a new empty array set when missing; the form dictionary (indirect, or direct in the
  // catalog) is recorded as changed. nullptr without a form, or when the entry is no array.
  TPDFArray* GetFormFields();
  TPDFArray* GetCalculationOrder();
  // Appends every reference of the given /Fields array to this form's /Fields with its number raised by
  // offset (same generation), and the same for the given /CO (this form's /CO made when missing).
  // Nothing without a form here or without fields given; a number that would leave 1 .. 2^31 - 1 is
  // left out.
  void MergeFormFields(TPDFArray* fields, TPDFArray* calculationOrder, int32_t offset);
  // Appends a reference (number, generation) to the root's kids and sets the root's Count to pageCount
  // plus the page count (at most 2^31 - 1); the root is recorded as changed.
  void AppendPageTree(int32_t number, int32_t generation, int32_t pageCount);
  // Sets the root's Parent to a reference (number, generation); the root is recorded as changed.
  void SetPagesParent(int32_t number, int32_t generation);

 private:
  // The object of n as a container the document keeps: the changed object, or the one read now, which
  // then becomes the changed object. nullptr when n names nothing.
  TPDFObject* Editable(int32_t n);
  TPDFDictionary* EditableDictionary(int32_t n) { return PDFCast<TPDFDictionary>(Editable(n)); }
  // A reference value read into structure; other values as they are.
  TPDFObject* Read(TPDFObject* value, TPDFStructure& structure);
  // The /Kids array of node n for editing (the node, or an indirect array, recorded as changed).
  TPDFArray* EditableKids(int32_t node);
  // Page n below the node (its first page when n is 1); the walk of FindPageByNumber.
  TPDFIndRef* PageBelow(int32_t nodeNumber, int32_t nodeGeneration, int32_t n);
  // The parent reference of page (number), checked to be a node that lists the page; 0 when not.
  int32_t ListingParent(int32_t page, int32_t& generation);
  void Unlink(int32_t page, int32_t generation, int32_t parent);
  void SetCount(TPDFDictionary* node, int32_t value);
  // True when object n is kept unencrypted in memory while the file is encrypted.
  bool HeldInClear(int32_t n) const;
  bool Encrypting() const;
  TPDFDictionary* UpdateTrailer(int32_t highest);
  TPDFDictionary* CompleteTrailer(TPDFStructure& structure);

  // FindNextPage's view of the node that lists the page FindPage found last: the node's number (0: none
  // kept), its kids as (number, generation) ((0, 0) for an item that is no reference) and that page's
  // index among them. The next page of a long node is then one object read, not the node read again.
  int32_t FFoundParent = 0;
  std::vector<std::pair<int32_t, int32_t>> FFoundKids;
  size_t FFoundIndex = 0;
  // GetPageCount's answer while FPageCountKnown.
  int32_t FPageCount = 0;
  bool FPageCountKnown = false;
  std::unordered_map<int32_t, size_t> FChangedIndex;  // number -> index in ChangedObjects
  std::unordered_set<int32_t> FNewNumbers;            // numbers AddObject made
  int32_t FHighestChanged = 0;                        // the highest number in ChangedNumbers
  // Content, private
  // Fonts, made on first use (font programs read, objects read through ResolveForRendering).
  TPDFFontCollection& ContentFonts();
  // Object (number, generation) read into RenderStructure, decrypted as ResolveForRendering says.
  TPDFObject* ReadForOperation(int32_t number, int32_t generation);
  // The text modes of ExtractPageText that render the page to the renderer's text collection.
  static constexpr int32_t kRendererCSV = 3;
  static constexpr int32_t kRendererWords = 4;
  // The CSV lines of the renderer's text collection of the page (in the running operation), every word a
  // block of its own with words set.
  std::string CollectPageText(TPDFIndRef* page, bool words);
  // Rendering, private
  bool OwnsImageList(const TPDFImageList* list) const;
  // The page dictionary for the running operation, in RenderStructure and decrypted: a copy of the
  // changed page when there is one, else the file's.
  TPDFDictionary* PageForOperation(TPDFIndRef* page);
  // The AcroForm dictionary for the running operation, read as PageForOperation reads a page; nullptr
  // without a form.
  TPDFDictionary* AcroFormForOperation();
  // Capture, private
  // The four numbers of a box array (references read into structure); false for anything else.
  bool ReadBox(TPDFObject* box, TPDFStructure& structure, double (&values)[4]);
  // The key's value in the page (object number) or its nearest ancestor, a reference read into
  // structure; holder is the object whose key the value's strings carry (the dictionary holding the key,
  // or the referenced object). nullptr when none has it.
  TPDFObject* InheritedWithHolder(int32_t page, std::string_view key, TPDFStructure& structure, int32_t& holder);
  // A copy in Structure of a value held by object holder, for object target (0: a new object, held in the
  // clear): in an encrypted file its strings are decrypted with the holder's key and encrypted with the
  // target's.
  TPDFObject* CopyForObject(const TPDFObject* value, int32_t holder, int32_t target);
  // The object numbers of the page's content streams in order (a reference to a stream, or the
  // references of a direct or indirect array).
  void ContentStreams(TPDFDictionary* page, TPDFStructure& structure, std::vector<int32_t>& streams);
  // The page's content as the document holds it now (changed and new streams included), decoded and
  // decrypted, joined without a separator and capped in size.
  std::string CurrentPageContent(int32_t page);
  // Which page of the tree draws each content stream (-1: several), read from the whole tree once and
  // kept while nothing else changes objects: FContentChanges is the count of changed objects it holds
  // for. The capture operations keep it (TContentUseKeeper), since what they change leaves it on the safe
  // side; any other change makes it read again when next asked. So capturing page after page reads the
  // tree once.
  void BuildContentUse();
  // True when a page of the tree other than page draws the stream.
  bool DrawnElsewhere(int32_t stream, int32_t page);
  class TContentUseKeeper {
   public:
    explicit TContentUseKeeper(TSmartPDFDocument& document);
    ~TContentUseKeeper();
    TContentUseKeeper(const TContentUseKeeper&) = delete;
    TContentUseKeeper& operator=(const TContentUseKeeper&) = delete;

   private:
    TSmartPDFDocument& FDocument;
    bool FCurrent;
    int32_t FBuilds;
  };
  std::unordered_map<int32_t, int32_t> FContentDrawer;
  int32_t FContentChanges = -1;
  int32_t FContentBuilds = 0;
  int32_t FContentHolds = 0;  // capture operations running that found the record current
  // Looks for an entry naming the reference (its name answered: true) and keeps the highest number after
  // "cKVLCap" among the names.
  static bool ScanCapturedNames(TPDFDictionary* xobjects, const std::string& reference, std::string& name,
                                int64_t& highest);
  // A copy of the page's inherited resources for the page itself (a new empty dictionary when none).
  TPDFDictionary* InheritedResourcesCopy(int32_t page);
  // Extraction and merging, private
  // The page numbers of a range text (ExtractPages).
  std::vector<int32_t> ParsePageRanges(const std::string& ranges, int32_t pageCount) const;
  // The references of the pages with the given ascending numbers, in that order (a number twice gives
  // the page twice); pages that are not found are left out. One walk of the tree in page order that
  // passes over nodes whose Count ends before the next number wanted.
  std::vector<std::pair<int32_t, int32_t>> FindPagesInOrder(const std::vector<int32_t>& numbers);
  // Copies the inheritable values the page lacks from its nearest ancestor that has them.
  void CopyInheritedValues(TPDFDictionary* page, TPDFStructure& cache,
                           std::unordered_map<int32_t, TPDFDictionary*>& nodes);
  // Lists n and everything reachable from it in UsedObjects (see ExtractPages).
  void CollectUsedObjects(int32_t n, const std::unordered_set<int32_t>& keptPages);
  // The form dictionary for editing (recorded as changed), nullptr without one.
  TPDFDictionary* EditableForm();
  TPDFArray* FormArray(std::string_view key);
  std::unordered_set<int32_t> FUsedIndex;  // the numbers in UsedObjects
};

// Link
class TZeltFileStream;

// A file opened for direct access: the open file, and the reader, file information and document over it.
// Opening succeeds only for a file with a PDF header and readable cross-reference data and, when it is
// encrypted, a password that passes as user or owner password; the accepted password's key is then the
// file key of the information and the document. Every failure (missing file, a file that cannot be opened
// for reading and writing or that another handle holds, no header, no cross-reference data, a refused
// password, an encryption this engine does not read, an Encrypt entry whose dictionary cannot be read, an
// exception while opening) leaves Opened false and raises nothing; such a link holds nothing of use and
// is only freed.
class TSmartPDFLink {
 public:
  // The steps of opening over a stream the caller owns (it must outlive the link); the stream is not kept
  // in Stream and not locked.
  static std::unique_ptr<TSmartPDFLink> Create(TStream* stream, const std::string& password);
  // Opens the file for reading and writing and takes an exclusive advisory lock on it without waiting: a
  // file another link (of this or another process) holds does not open. Others may still read it. The
  // password is converted to 8-bit text (Windows-1252) for the security handler.
  static std::unique_ptr<TSmartPDFLink> CreateFromFile(const std::u16string& fileName, const std::u16string& password);
  // Frees Document, Info, Reader and Stream, in this order (closing the file ends the lock).
  virtual ~TSmartPDFLink();
  TSmartPDFLink(const TSmartPDFLink&) = delete;
  TSmartPDFLink& operator=(const TSmartPDFLink&) = delete;

  std::unique_ptr<TSmartPDFReader> Reader;      // nullptr when the file could not be read
  std::unique_ptr<TSmartPDFInfo> Info;          // nullptr when the file could not be opened
  std::unique_ptr<TSmartPDFDocument> Document;  // nullptr when the file could not be opened
  bool Opened = false;                          // reader, information and document exist; the password passed
  std::unique_ptr<TZeltFileStream> Stream;      // the open file (CreateFromFile only)
  std::u16string FileName;                      // the name CreateFromFile was given; empty for Create

  // True when FileName still leads to the file that is open (the same device and inode): false after the
  // file was renamed, replaced or removed, and for a link without a file.
  bool NamesOpenFile() const;

 private:
  TSmartPDFLink() = default;
  // Steps 3 to 5 of opening on the stream; a failure frees what was made.
  void Open(TStream* stream, const std::string& password);
  void Release();
};

}  // namespace kavrel
