// A PDF document in memory: the file text, the object registry, the indirect objects, the trailer, the page
// tree and the state of the standard security handler; loading, the object table and the catalog and
// information accessors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/document/uPDFDocumentLoader.h"
#include "engine/core/document/uPDFDocumentSecurity.h"
#include "engine/core/document/uPDFObjectStreams.h"
#include "engine/core/object/uPDFDigest.h"
#include "engine/core/object/uPDFStructure.h"
#include "engine/core/object/uPDFXRef.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

class TPDFDocument;
class TPDFPageTree;
class TPDFForm;
class TPDFFont;
class TPDFImage;
class TPDFNameTree;

// --- Document data (begin) ---
// One page-label range as the document reports it.
struct TPDFPageLabelDefinition {
  int32_t StartPage = 0;    // 1-based first page of the range; -1 when the document has no labels
  std::string Style;        // the S name, empty when absent
  int32_t FirstNumber = 0;  // St, 1 when absent; -1 when the document has no labels
  std::string Prefix;       // P as 8-bit text, empty when absent
};

// The label number of a page in letters (1 A, 26 Z, 27 AA, 53 AAA) and as a Roman numeral (upper case).
// Numbers below 1 give the empty text; a label that would be longer than kMaxPageLabelLength characters
// is written in decimal digits instead.
constexpr int64_t kMaxPageLabelLength = 99999;
std::string PageLabelLetters(int64_t number);
std::string PageLabelRoman(int64_t number);
// --- Document data (end) ---

using TProgressEvent = std::function<void(int32_t percent)>;

// One indirect object: known by its extent in the file text (or its place in an object stream) until it
// is first asked for, then parsed into a value owned by the document's structure.
class TPDFIndObj {
 public:
  explicit TPDFIndObj(TPDFDocument* document);

  TPDFDocument* Document;
  int32_t ObjectNumber = 0;
  int32_t Generation = 0;
  bool Parsed = false;
  TPDFObject* Value = nullptr;
  int64_t Offset = 0;
  int64_t Length = 0;
  bool Plain = false;
  bool SwappedOut = false;
  std::string SwapText;
  bool InSwapFile = false;
  bool Compressed = false;
  int32_t StreamNumber = 0;
  int32_t StreamIndex = 0;
  // The digest of the object as the load left it (what saving compares against). For an object still
  // unparsed it is worked out on first need: the digest of its extent (when it is parsed, or asked for),
  // or, after a load that takes every object as parsed, the digest of the text of its value as a parse
  // of its source gives it (when asked for, or before the object is swapped out).
  const TMD5Digest& GetDigest();
  void SetDigest(const TMD5Digest& digest) {
    FDigest = digest;
    FDigestPending = TPendingDigest::None;
  }
  void DeferDigest() { FDigestPending = TPendingDigest::Extent; }
  void DeferParsedDigest() { FDigestPending = TPendingDigest::ParsedText; }

  // The value, parsed on first use.
  TPDFObject* GetObject();
  void Parse();
  // Locates the data of a stream object in the text after the "obj" keyword.
  bool FindStreamData(std::string_view text, const TPDFDictionary* dictionary, size_t& start, size_t& length);
  // The object written out as "N G obj", the value and "endobj".
  std::string GetText();
  // The object's current text: its file extent, its object-stream entry or its swapped-out text.
  std::string GetSourceText();
  // Gives up the value and keeps its text.
  void SwapOut();
  // Decrypts the value in place once.
  void Decrypt();
  // --- Saving (begin) ---
  // Enciphers the value in place (parsing it first when needed) when it is in plain form, and marks it
  // as no longer plain.
  void Encrypt();
  // The text a full save writes for an object that is not parsed: its loaded text when that is sound as
  // it stands (its own header, one object, a stream's Length that is right, "endobj"), else the text of
  // the value that text parses into, enciphered when asked. The document's objects are left as they are.
  std::string SavedSourceText(bool encipher);
  // Whether the text of the value as it is now is the text the object had when it was loaded: the text
  // the load took its digest of, or the text its loaded source parses into (deciphered as the value is).
  bool MatchesLoadedText(const std::string& text);
  // --- Saving (end) ---

 private:
  enum class TPendingDigest : uint8_t { None, Extent, ParsedText };
  // The value its source text parses into, made in the given structure; nullptr when the text does not
  // hold this object.
  TPDFObject* ParseSource(TPDFStructure& s);
  // The text GetText gives for the value as a parse of the source makes it.
  std::string ParsedSourceText();

  TMD5Digest FDigest;
  TPendingDigest FDigestPending = TPendingDigest::None;
};

// Raised when a new indirect object finds no free object number (every number up to the largest one is
// taken).
class EPDFObjectNumbersExhausted : public Exception {
 public:
  using Exception::Exception;
};

// The indirect objects of a document, ordered by number ascending, then generation descending.
class TPDFIndObjList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TPDFIndObj* GetItem(int32_t i) const { return FItems[static_cast<size_t>(i)].get(); }
  // Binary search; when not found, index is the insertion position.
  bool Find(int32_t number, int32_t generation, int32_t& index) const;
  static int32_t Compare(const TPDFIndObj& item, int32_t number, int32_t generation);
  // Inserts at the sorted position; an object whose number and generation are present already is handed
  // back to the caller (the result is then empty).
  std::unique_ptr<TPDFIndObj> Add(std::unique_ptr<TPDFIndObj> object);
  // Takes many objects at once: sorts them and keeps the first of equal number and generation.
  void AddAll(std::vector<std::unique_ptr<TPDFIndObj>> objects);
  TPDFIndObj* FindObject(int32_t number, int32_t generation) const;
  std::unique_ptr<TPDFIndObj> Extract(TPDFIndObj* object);
  void Clear() {
    FItems.clear();
    FTakenBelow = 1;
  }
  int32_t LastNumber() const { return FItems.empty() ? 0 : FItems.back()->ObjectNumber; }
  // The number for a new object: one above the largest, or, when the largest number is the largest
  // 32-bit one, the lowest number from 1 up that no object has; 0 when every number is taken.
  int32_t NextFreeNumber() const;
  void SetCapacity(int32_t n) { FItems.reserve(static_cast<size_t>(n)); }

 private:
  std::vector<std::unique_ptr<TPDFIndObj>> FItems;
  // Every number from 1 below this one is taken: the search for a free number starts here, so that many
  // new objects in a list that reaches the largest number cost one walk over the list in all.
  mutable int32_t FTakenBelow = 1;
};

// A cross-reference entry recorded at load.
using TPDFDocXRefEntry = TPDFXRefEntry;

class TPDFDocument {
 public:
  explicit TPDFDocument(TProgressEvent onProgress = nullptr);
  ~TPDFDocument();
  TPDFDocument(const TPDFDocument&) = delete;
  TPDFDocument& operator=(const TPDFDocument&) = delete;

  // Life cycle and loading.
  void Reset();
  bool NewDocument();
  bool LoadFromString(std::string text);
  bool LoadFromStream(TStream& stream);
  void LoadAllObjects();
  bool SetTempFile(const std::string& fileName);
  void SetVersion(const std::string& version) { FVersion = version; }
  const std::string& Version() const { return FVersion; }
  void SetCheckXREFMode(uint8_t mode) { FCheckXREFMode = mode; }
  uint8_t CheckXREFMode() const { return FCheckXREFMode; }

  // Object table.
  TPDFIndObj* FindObject(int32_t number, int32_t generation) const { return FObjects.FindObject(number, generation); }
  TPDFIndObj* AddObject(TPDFObject* value);
  TPDFIndRef* AddObjectReference(TPDFObject* value);
  TPDFIndRef* NewDictionaryObject();
  void ReserveObjectNumbers(int32_t n) { FObjects.SetCapacity(FObjects.Count() + n); }
  int32_t PageCount();
  TPDFObject* FindInheritedValue(TPDFDictionary* dictionary, std::string_view key);
  // The object, parsed when needed; nullptr when unknown. Decrypts nothing.
  TPDFObject* ResolveObject(int32_t number, int32_t generation);
  // The object decrypted in place once, together with everything it refers to.
  void GetObjectDecrypted(int32_t number, int32_t generation);

  // Catalog and information.
  TPDFDictionary* GetCatalog();
  TPDFDictionary* GetPagesRoot();
  TPDFDictionary* GetInfo();
  TPDFIndObj* GetInfoObject();
  std::string GetInformation(std::string_view key);
  void SetInformation(std::string_view key, const std::string& text);
  std::string GetCatalogInformation(std::string_view key, bool caseSensitive);
  void SetCatalogInformation(std::string_view key, const std::string& value, int kind);
  std::string GetCustomInformationKeys();
  std::string GetCustomCatalogKeys();
  std::string GetDocumentMetadata();
  void SetDocumentMetadata(const std::string& text);
  TPDFArray* GetID();
  std::string GetDocumentIdentifier(int32_t index, int mode);

  // --- Interactive form (begin) ---
  bool LoadForm();
  bool ReloadForm();
  void CreateAcroForm();
  // The form built by LoadForm, nullptr before or when the catalog has no AcroForm dictionary.
  TPDFForm* Form() const { return FForm.get(); }
  bool HasForm() const { return FHasForm; }
  // --- Interactive form (end) ---

  // --- Fonts and images (begin) ---
  // A generated resource name: the prefix and 8 lower-case hexadecimal digits of a digest over the time,
  // a random byte, the raised resource counter and the document's identity.
  std::string NewResourceName(std::string_view prefix);
  // Standard font 0..13 (Courier ... ZapfDingbats) under a new "cKVLF" name; nullptr for another index.
  TPDFFont* AddStandardFont(int32_t index);
  // The standard font of a form's default resources, under the fixed short name of its index ("Cour" ..
  // "ZaDb"; an index outside 0..13 is taken as 4, Helvetica), entered in the form's default resources
  // when the document has a form. No resource counter is raised.
  TPDFFont* AddFormFont(int32_t index);
  // The reference of a new form font (AddFormFont), as the form's font event asks for it.
  TPDFIndRef* AddFormStandardFont(int32_t index);
  int32_t FontCount() const { return static_cast<int32_t>(FFonts.size()); }
  // The font at a 0-based index, nullptr outside.
  TPDFFont* GetFont(int32_t index) const;
  bool IsFont(const void* object) const;
  // Binds every font dictionary among the indirect objects that no registered font is bound to; the
  // number of font dictionaries found, registered ones included.
  int32_t FindFonts();
  // Turns the TrueType fonts of every page's Font resources into non-embedded Type1 fonts.
  void ReplaceFonts();
  // True when some page's resources (its own or inherited) have a Font dictionary.
  bool HasFontResources();
  // The fonts of HTML-styled text: kind 1 normal, 2 bold, 3 italic, 4 bold italic.
  void AddDefaultHTMLFonts();
  void PrepareHTMLFonts();
  void SetHTMLFont(int32_t kind, TPDFFont* font);
  // The HTML font of a kind 1..4; nullptr when unset.
  TPDFFont* HTMLFont(int32_t kind) const;
  void SetCompressFonts(uint8_t value) { FCompressFonts = value; }
  uint8_t CompressFonts() const { return FCompressFonts; }
  int32_t ResourceCounter() const { return FResourceCounter; }

  int32_t ImageCount() const { return static_cast<int32_t>(FImages.size()); }
  TPDFImage* GetImage(int32_t index) const;
  bool IsImage(const void* object) const;

  // Rotation of the selected page: RotatePage accepts multiples of 90 only; PageRotation follows Parent.
  bool RotatePage(int32_t angle);
  int32_t PageRotation();
  // --- Fonts and images (end) ---

  // Outlines.
  TPDFDictionary* GetOutlinesRoot();
  int32_t OutlineCount();

  // Pages and layers.
  TPDFPageTree* PageTree() const { return FPageTree.get(); }
  void CompressPage(int32_t pageNumber);
  bool CompressContent();
  void UseUnsafeLayers(bool on);
  bool RemoveSharedLayers();

  // Standard security handler.
  int32_t EncryptionState();
  void SetPassword(const std::string& password);
  bool CheckUserPassword(const std::string& password);
  bool CheckOwnerPassword(const std::string& password);
  // Decrypts the strings and streams of one indirect object's value in place.
  void DecryptObject(TPDFObject* value, int32_t number, int32_t generation);
  void DecryptReferencedObjects(TPDFObject* value);
  int32_t SecurityInfo();
  int32_t EncryptionStrength();
  // The Encrypt dictionary as read.
  const TPDFEncryptDictionary& Encryption();
  bool PasswordAccepted() const { return FSecurity.PasswordAccepted(); }
  // The password SetPassword accepted last; empty when none (or the empty one) is.
  std::string AcceptedPassword() const { return FSecurity.AcceptedPassword(); }
  // The Encrypt dictionary's P entry as a 32-bit pattern; 0 without a usable Encrypt dictionary.
  uint32_t PermissionBits();

  // --- Saving (begin) ---
  // Full save: header, every object, one cross-reference table, the trailer. Exceptions (a stream that
  // cannot take the bytes) pass to the caller.
  bool SaveToStream(TStream& stream);
  // The full save into a file (UTF-8 name) through a temporary file beside it; false on any failure,
  // with the file left as it was.
  bool SaveToFile(const std::string& fileName);
  // The full save as one text; empty when the save fails. Exceptions pass to the caller.
  bool SaveToString(std::string& text);
  // Incremental save: the loaded bytes unchanged and an update of the objects changed since the load.
  // False for a document that was not loaded from a file, and on any failure.
  bool SaveIncToStream(TStream& stream);
  bool SaveIncToFile(const std::string& fileName);
  bool SaveIncToString(std::string& text);
  // Enciphers the strings and streams of one indirect object's value in place (the mirror of
  // DecryptObject) with the keys of the security state in use.
  void EncryptObject(TPDFObject* value, int32_t number, int32_t generation);
  // --- Saving (end) ---

  // --- Document data (begin) ---
  // How new scripts are stored: 0 literal strings, 1 streams, 2 compressed streams.
  uint8_t JavaScriptMode = 0;
  // Actions and document scripts. Scripts and script names are 8-bit texts stored as PDF text strings.
  bool SetOpenActionMenu(const std::string& name);
  // The selected page's additional actions become << /O named action >>; false without a selected page.
  bool SetPageActionMenu(const std::string& name);
  bool SetOpenActionJavaScript(const std::string& script);
  std::string GetOpenActionJavaScript();
  // The catalog's additional action of the trigger ("DC", "WS", "DS", "WP", "DP") runs the script.
  bool SetDocJavaScriptAction(std::string_view trigger, const std::string& script);
  std::string GetDocJavaScript(std::string_view trigger);
  // The named scripts of the catalog's Names/JavaScript tree; a name added again has its script replaced.
  bool AddGlobalJavaScript(const std::string& name, const std::string& script);
  std::string GetGlobalJavaScript(const std::string& name);
  int32_t GlobalJavaScriptCount();
  std::string GlobalJavaScriptPackageName(int32_t n);

  // Page labels: ranges keyed by their first page (1-based) in the catalog's PageLabels number tree.
  void ClearPageLabels();
  void AddPageLabels(int32_t startPage, const std::string& style, int32_t firstNumber, const std::string& prefix);
  std::string GetPageLabel(int32_t pageNumber);
  // The definition of range index (0-based); without PageLabels StartPage and FirstNumber -1 and empty
  // texts; left as passed for an index out of range or a range that is not a dictionary.
  void GetPageLabelDefinition(int32_t index, TPDFPageLabelDefinition& definition);
  int32_t GetCountPageLabelDefinition();

  // Embedded files of the catalog's Names/EmbeddedFiles tree, named by their keys (bytes as stored).
  // EmbedFile reads the whole file before anything changes: false, with the document as it was, when the
  // file cannot be read or the name is taken.
  bool EmbedFile(const std::string& name, const std::u16string& path, const std::string& mimeType);
  int32_t EmbeddedFileCount();
  std::string GetEmbeddedFileTitle(int32_t n);
  std::string GetEmbeddedFileName(const std::string& name);
  std::string GetEmbeddedFileMimeType(const std::string& name);
  std::string GetEmbeddedFileCreationDate(const std::string& name);
  std::string GetEmbeddedFileModificationDate(const std::string& name);
  int64_t GetEmbeddedFileSize(const std::string& name);
  bool EmbeddedFileToStream(const std::string& name, TStream& stream);
  std::string EmbeddedFileToString(const std::string& name);
  // Writes through a temporary file renamed over the target on success; an unknown name creates nothing.
  bool EmbeddedFileToFile(const std::string& name, const std::u16string& path);
  std::unique_ptr<TPDFNameTree> GetEmbeddedFilesTree();
  TPDFStream* GetEmbeddedFileStream(const std::string& name);
  // --- Document data (end) ---

  // Measurement units and origin of the lengths and coordinates the facade exchanges for this document:
  // lengths are points times the factor; origin 0 bottom left, 1 top left, 2 top right, 3 bottom right.
  double UnitFactor = 1.0;
  int32_t Origin = 0;

  // Accessors.
  TPDFStructure& Structure() { return *FStructure; }
  TPDFDictionary* Trailer() const { return FTrailer; }
  const TPDFIndObjList& Objects() const { return FObjects; }
  // The file's bytes: the text given to LoadFromString, or the mapping of the file a stream was open on.
  std::string_view FileText() const { return FFileText; }
  bool Linearized() const { return FLinearized; }
  bool LoadedFromFile() const { return FLoadedFromFile; }
  const std::vector<int64_t>& SectionPositions() const { return FLoader.SectionPositions(); }
  int64_t StartXRef() const { return FLoader.StartXRef(); }
  bool Rebuilt() const { return FLoader.Rebuilt(); }

  // Used by the indirect objects.
  std::string ReadObjectText(const TPDFIndObj& object);
  std::string_view ObjectExtent(const TPDFIndObj& object) const;
  // The most objects the members of object streams may make in all (unlimited for a document that was
  // not loaded): decoded data can pack millions of tiny objects into a few bytes of file.
  size_t MemberObjectLimit() const;
  void WriteSwapRecord(int32_t number, const std::string& text);
  bool SwapRecordsEnabled() const { return !FTempFileName.empty() && FTempStream != nullptr; }
  std::string ReadSwapRecord(int32_t number);

 private:
  // The parts of the load work on the document's object list, trailer and security state.
  friend class TPDFDocumentLoader;
  friend class TPDFObjectStreams;

  void Init();
  bool LoadText();
  bool Parse();
  bool ReadHeader();
  void CheckLinearization();
  void DigestObjects();
  void CreatePageTree(TPDFDictionary* root);
  void Progress(int32_t value, int32_t& last);
  bool RecheckAcceptedPassword();
  bool GateForReading(TPDFIndObj* object);
  bool GateInformation();
  bool GateCatalog();
  std::string NewIDBytes() const;

  TProgressEvent FOnProgress;
  uint8_t FCheckXREFMode = 0;
  uint32_t FSwapCursor = 0;
  std::string FVersion;
  // The file's bytes are FOwnedText, or FMapping when the file could be mapped; FFileText views them.
  std::string_view FFileText;
  std::string FOwnedText;
  TFileMapping FMapping;
  std::unique_ptr<TPDFStructure> FStructure;
  TPDFIndObjList FObjects;
  TPDFDictionary* FTrailer = nullptr;
  std::unique_ptr<TPDFPageTree> FPageTree;
  TPDFDocumentSecurity FSecurity;
  bool FLinearized = false;
  // The load takes every object as parsed (load mode 0 on a file whose only sections are cross-reference
  // streams): the objects are parsed when first asked for, as they are in any load, and their digests are
  // those of their parsed text.
  bool FParsedDigests = false;
  std::string FTempFileName;
  std::unique_ptr<TStream> FTempStream;
  bool FUnsafeLayers = false;
  bool FFormLoaded = false;
  bool FHasForm = false;
  bool FLoadedFromFile = false;
  // The cross-reference load and the object streams (declared after what they use).
  TPDFDocumentLoader FLoader{*this};
  TPDFObjectStreams FStreams{*this};
  // --- Form members (begin) ---
  std::unique_ptr<TPDFForm> FForm;
  // --- Form members (end) ---
  // --- Font and image members (begin) ---
  std::vector<std::unique_ptr<TPDFFont>> FFonts;
  std::vector<std::unique_ptr<TPDFImage>> FImages;
  int32_t FResourceCounter = 0;
  uint8_t FCompressFonts = 0;
  // The font object identifiers of the HTML fonts (entries of FFonts); a font that is gone, or no longer
  // registered, counts as unset.
  std::array<int32_t, 4> FHTMLFonts{};
  bool FHTMLFontsSet = false;
  bool HTMLFontsSet() const;
  TPDFFont* RegisterFont(std::unique_ptr<TPDFFont> font);
  // --- Font and image members (end) ---
  // --- Saving (begin) ---
  // Writes the objects, the table and the trailer after what the stream holds already; incremental
  // writes only the changed objects after the loaded text.
  void WriteDocument(TStream& stream, bool incremental);
  // --- Saving (end) ---
  // --- Document data (begin) ---
  // A new JavaScript value as JavaScriptMode says: a literal string, or a reference to a new stream.
  TPDFObject* NewScriptValue(const std::string& script);
  // A new direct JavaScript action (Type Action when asked).
  TPDFDictionary* NewJavaScriptAction(const std::string& script, bool typed);
  // The root of a name tree under the catalog's Names, made (with Names) when asked and missing.
  TPDFDictionary* NamesTreeRoot(std::string_view key, bool create);
  // --- Document data (end) ---
};

}  // namespace kavrel
