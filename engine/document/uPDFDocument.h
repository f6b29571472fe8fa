// A PDF document in memory: the file text, the object registry, the indirect objects, the trailer, the page
// tree; loading, the object table and the catalog and information accessors. The document composes its
// components: the loader (cross-reference sections, their merge and repair), the object-stream store
// (decoded object streams, their members and budgets) and the security state of the standard handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/document/uPDFDocumentLoader.h"
#include "engine/document/uPDFDocumentSecurity.h"
#include "engine/document/uPDFHandleRegistry.h"
#include "engine/document/uPDFObjectStreams.h"
#include "engine/object/uPDFDigest.h"
#include "engine/object/uPDFStructure.h"
#include "engine/object/uPDFXRef.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

class TPDFDocument;
class TPDFPageTree;
class TPDFForm;
class TPDFFont;
class TPDFImage;
class TPDFCapturedPage;
class TPDFNameTree;

// Page labels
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
  // A member of an object stream is plain from the start; this notes that the decrypting walk has
  // followed its references once (the objects they name are stored enciphered on their own).
  bool ReferencesDecrypted = false;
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
  // The same for a Length already resolved (nullptr when there is none): the text after the stream's
  // dictionary holds "stream" and a line end, then the data; a declared Length is taken when "endstream"
  // follows it, else the data runs to the first "endstream"; with no "endstream" at all, a declared Length
  // the text holds is taken still. False when there is none of these.
  static bool LocateStreamData(std::string_view text, const TPDFObject* declaredLength, size_t& start, size_t& length);
  // The object written out as "N G obj", the value and "endobj".
  std::string GetText();
  // The object's current text: its file extent, its object-stream entry or its swapped-out text.
  std::string GetSourceText();
  // Gives up the value and keeps its text.
  void SwapOut();
  // Decrypts the value in place once.
  void Decrypt();
  // Saving
  // Enciphers the value in place (parsing it first when needed) when it is in plain form, and marks it
  // as no longer plain.
  void Encrypt();
  // The text a full save writes for an object that is not parsed: its loaded text when that is sound as
  // it stands (its own header, one object, a stream's Length that is right, "endobj"), else the text of
  // the value that text parses into, enciphered when asked. The document's objects are left as they are.
  std::string SavedSourceText(bool encipher);
  // The text a full save writes for the object under another generation than its own (one no table line
  // can hold): its value (or a parse of its source) copied, its references changed by renumber,
  // enciphered with the keys of the written generation when asked (a value stored enciphered is
  // deciphered with those of its own first; without the keys that raises). The object stays as it is.
  std::string RenumberedText(int32_t written, bool encipher, const std::function<void(TPDFObject&)>& renumber);
  // Whether the text of the value as it is now is the text the object had when it was loaded: the text
  // the load took its digest of, or the text its loaded source parses into (deciphered as the value is).
  bool MatchesLoadedText(const std::string& text);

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

// Raised by what needs the deciphered content of a document (drawing, text, previews, printing) while the
// document is encrypted and no password that opens it has been given: its content cannot be read.
class EPDFPasswordError : public Exception {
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

class TPDFDocument final : private TPDFDocumentLoader::THost, private TPDFObjectStreams::THost {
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
  // The object of that number and generation; nullptr when unknown. A number the sections do not name may
  // be an object a broken table lost: a repair still pending is made first (the const form only looks).
  TPDFIndObj* FindObject(int32_t number, int32_t generation);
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

  // Interactive form
  bool LoadForm();
  bool ReloadForm();
  void CreateAcroForm();
  // The form built by LoadForm, nullptr before or when the catalog has no AcroForm dictionary.
  TPDFForm* Form() const { return FForm.get(); }
  bool HasForm() const { return FHasForm; }

  // Fonts and images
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
  // The adders of fonts whose program comes from outside the document. Each raises the resource counter
  // for its new "cKVLF" name before the font is built (also when the build then fails); a new font gets
  // CompressEmbedded when the compress-fonts switch is 1. A font whose build fails is freed and not
  // registered: the answer is nullptr, or the builder's exception passes on after the font was freed.
  // An installed TrueType face (nullptr when embedding was asked for a face that may not be embedded).
  TPDFFont* AddTrueTypeFont(const std::string& name, bool embed, bool forceEmbed, bool kerning);
  // The face of a TrueType font file, bound by its path (nullptr when the file holds no usable face).
  TPDFFont* AddTrueTypeFontFromFile(const std::string& path, bool embed, bool forceEmbed, bool kerning);
  // A packaged font file; raises when the file cannot be read or is damaged.
  TPDFFont* AddPackagedFont(const std::string& fileName);
  // A Type 1 font from its metrics file (".pfm" or ".afm") and the program beside it; nullptr when a
  // file is missing.
  TPDFFont* AddType1Font(const std::string& metricsFileName);
  // A Type 3 font drawn from the outlines of the characters of an installed face.
  TPDFFont* AddSubsettedFont(const std::string& faceName, uint8_t charSet, std::u16string_view characters);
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
  // Image registry
  // A new image named "cKVLIm..." loaded from the image file in the stream (the page of a TIFF file,
  // 1-based; 0 or less counts as 1), with the compression given (1: samples made from bitmaps are
  // Flate-compressed) and the preview switch; registered and answered, or nullptr (nothing registered)
  // when the file is not recognised or cannot be loaded. Errors of the image readers pass.
  TPDFImage* AddImage(TStream& stream, int32_t number, int32_t compression);
  // Registers every image XObject the pages use through their own XObject resources (forms searched
  // too) as a new image bound to it; answers the number registered. Every call registers them again.
  // EPDFPasswordError for an encrypted document that no password has opened (RequireContentKey).
  int32_t FindImages();
  // The image registered with the process-unique identifier, nullptr when this document has none.
  TPDFImage* FindImageById(int32_t id) const;
  void SetCompressImages(uint8_t value) { FCompressImages = value; }
  uint8_t CompressImages() const { return FCompressImages; }
  // Images added afterwards keep their source bytes (for saving or previewing them).
  void SetNeedImagePreview(bool value) { FNeedImagePreview = value; }
  bool NeedImagePreview() const { return FNeedImagePreview; }

  // Rotation of the selected page: RotatePage accepts multiples of 90 only; PageRotation follows Parent.
  bool RotatePage(int32_t angle);
  int32_t PageRotation();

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
  // True when the stream is enciphered and its key is not known (see TPDFDocumentSecurity::StreamLocked).
  bool StreamLocked(const TPDFStream& stream);
  void DecryptReferencedObjects(TPDFObject* value);
  int32_t SecurityInfo();
  int32_t EncryptionStrength();
  // The Encrypt dictionary as read.
  const TPDFEncryptDictionary& Encryption();
  bool PasswordAccepted() const { return FSecurity.PasswordAccepted(); }
  // Raises EPDFPasswordError when the standard handler enciphers the document and no password has opened
  // it (the empty one is tried at load): its content streams, fonts and images cannot be deciphered,
  // even where its page tree reads without the key.
  void RequireContentKey();
  // The password SetPassword accepted last; empty when none (or the empty one) is.
  std::string AcceptedPassword() const { return FSecurity.AcceptedPassword(); }
  // The Encrypt dictionary's P entry as a 32-bit pattern; 0 without a usable Encrypt dictionary.
  uint32_t PermissionBits();

  // Page editing and merging
  // Appends every page of another document (whose objects reached from its pages, form fields and
  // optional content groups are copied): directly into the root's Kids, or below a new node that takes
  // this document's pages. False when either has no page root, and when either is encrypted and its
  // password was not accepted (the source cannot be read; what this document receives could not be
  // enciphered).
  bool MergeDocument(TPDFDocument& source, bool attachDirectly);
  // Appends copies of the source pages that a page-range text lists; only the objects those pages reach
  // are copied, references to pages that are not copied become null. A document whose only page is
  // blank loses that page. Raises when the source is encrypted and cannot be decrypted, or this document
  // is encrypted and its password was not accepted.
  void CopyPageRanges(TPDFDocument& source, const std::string& ranges);
  // The page numbers of a page-range text such as "1,3-5" (at most kMaxPageRangeEntries).
  static std::vector<int32_t> ParsePageRanges(std::string_view text);
  static constexpr size_t kMaxPageRangeEntries = 99999;
  // Selects every page and copies its inherited attributes onto it.
  void MaterializeAllPages();
  // Turns the selected page into a Form XObject (box choice 1: its CropBox, else its MediaBox); the
  // handle of the captured page, 0 when nothing was made (the page then keeps its content).
  int32_t CapturePage(int32_t boxChoice);
  // The captured page of a handle; nullptr for a handle that is not (or no longer) one of this document.
  TPDFCapturedPage* FindCapturedPage(int32_t handle) const;
  bool IsCapturedPage(int32_t handle) const { return FindCapturedPage(handle) != nullptr; }
  bool DeleteCapturedPage(int32_t handle);
  // Saving
  // Whether the saves can write the document whole (see CatalogUnread and the budget of member bytes):
  // every save answers false, writing nothing, when they cannot.
  bool CanBeSaved() const;
  // Full save: header, every object, one cross-reference table, the trailer. Exceptions (a stream that
  // cannot take the bytes) pass to the caller.
  bool SaveToStream(TStream& stream);
  // The full save into a file (UTF-8 name) through a temporary file beside it; false on any failure,
  // with the file left as it was.
  bool SaveToFile(const std::string& fileName);
  // The full save as one text; empty when the save fails. Exceptions pass to the caller.
  bool SaveToString(std::string& text);
  // Incremental save: the loaded bytes unchanged and an update of the objects changed since the load.
  // False for a document that was not loaded from a file, after its encryption was set up, applied from
  // a fingerprint or removed (the loaded revision would stay in the file, in the clear or under the old
  // keys: such a document is saved in full), and on any failure.
  bool SaveIncToStream(TStream& stream);
  bool SaveIncToFile(const std::string& fileName);
  bool SaveIncToString(std::string& text);
  // The saves of an encrypted document opened with a password are written only when what they wrote
  // loads: the same encryption, opened by that password through the file's U or O entry, the same page
  // count. Otherwise (a file opened without its keys, whose entries other readers refuse) they answer
  // false and write nothing.
  bool SavedTextLoads(const std::string& text);
  // Enciphers the strings and streams of one indirect object's value in place (the mirror of
  // DecryptObject) with the keys of the security state in use.
  void EncryptObject(TPDFObject* value, int32_t number, int32_t generation);

  // Optional content and graphics states
  // Optional content groups, listed in the catalog's OCProperties (OCGs, and the default configuration D
  // with its Order, BaseState, ON and OFF). A group is named by a reference to its dictionary; the
  // references these answer belong to the document's structure and live as long as it does.
  // A new group << /Type /OCG /Name (name) >> entered in OCGs and Order, OCProperties, D, OCGs and Order
  // made when missing; nullptr without a catalog.
  TPDFIndRef* NewOptionalContentGroup(const std::string& name);
  // Enters a group that exists already (a reference with its number and generation) in OCGs and Order.
  TPDFIndRef* AddOptionalContentGroupReference(const TPDFIndRef* reference);
  int32_t OptionalContentGroupCount();
  // Item index - 1 of OCGs when it is a reference; nullptr otherwise.
  TPDFIndRef* GetOptionalContentGroupID(int32_t index);
  // The groups listed in the OCGs of an OCProperties dictionary that its default configuration D hides
  // (by the rule of IsOptionalContentGroupVisible), each as its number << 32 | generation: one pass over
  // OCGs, ON and OFF. Empty without a D dictionary.
  static std::unordered_set<uint64_t> HiddenOptionalContentGroups(const TPDFDictionary& properties);
  // The group's Name as 8-bit text; empty when the reference names no dictionary with a string Name.
  std::string GetOptionalContentGroupName(const TPDFIndRef* reference);
  // Whether the default configuration shows the group. Reads only; false when there is no default
  // configuration to read.
  bool IsOptionalContentGroupVisible(const TPDFIndRef* reference, bool& visible);
  // Shows or hides the group in the default configuration, which is brought to the form BaseState ON
  // with the hidden groups in OFF and no ON array; every other group keeps the state it had.
  bool SetOptionalContentGroupVisible(const TPDFIndRef* reference, bool visible);
  // Takes the group out of OCGs and OFF (Order keeps it); false without OCProperties or OCGs.
  bool DeleteOptionalContentGroup(const TPDFIndRef* reference);
  // Handles of groups for callers outside the engine: identifiers that are never reused in the process;
  // the same group (number and generation) always gets the same handle from a document. 0 for nullptr.
  int32_t OptionalContentGroupHandle(const TPDFIndRef* reference);
  // The group a handle of this document stands for; nullptr for a handle it did not give.
  TPDFIndRef* FindOptionalContentGroupHandle(int32_t handle) const;

  // Graphics states, separation colours and text styles made once per document and used again.
  struct TPDFTransparency {
    int32_t Value = 0;  // opacity in percent, as asked for
    std::string ResourceName;
    TPDFIndRef* Reference = nullptr;
  };
  struct TPDFBlendModeGS {
    uint8_t Mode = 0;  // as asked for
    std::string ResourceName;
    TPDFIndRef* Reference = nullptr;
  };
  struct TPDFSeparationColor {
    std::string Name;  // the colorant
    std::string ResourceName;
    TPDFIndRef* Reference = nullptr;  // the colour-space array
  };
  // The painter's text and line settings under a name.
  struct TPDFStyle {
    std::string Name;
    int32_t Font = 0;  // the object identifier of a font of the document; 0 for none
    double FontSize = 0;
    std::string TextColor;
    uint8_t Alignment = 0;
    double TextScaling = 100;
    double CharSpacing = 0;
    double WordSpacing = 0;
    double LineSpacing = 0;
    uint8_t HighlightMode = 0;
    uint8_t UnderlineMode = 0;
    std::string HighlightColor;
    std::string UnderlineColor;
    double UnderlineDash = 0;
    double UnderlineGap = 0;
    int32_t TextMode = 0;
    std::string LineColor;
    double LineWidth = 1;
    std::string LineDash;
    double TextRise = 0;
    double UnderlineWidth = 0;
    double UnderlineDistance = 0;
    bool Kerning = false;
  };
  // Selects the graphics state of that opacity (written clamped to 0..1) on the selected page: entered in
  // the page's ExtGState resources and set through the painter.
  void SetTransparency(int32_t percent);
  // The same for a blend mode 0..15 (Normal ... Luminosity); another mode writes Normal.
  void SetBlendMode(uint8_t mode);
  void SaveStyle(const std::string& name);
  bool ApplyStyle(const std::string& name);
  bool RemoveStyle(const std::string& name);
  // Index in Styles(), -1 when absent; names compare exactly.
  int32_t FindStyle(const std::string& name) const;
  const std::vector<TPDFStyle>& Styles() const { return FStyles; }
  // A separation colour space with a CMYK tint function; false when the name is taken.
  bool AddSeparationColor(const std::string& name, double cyan, double magenta, double yellow, double black);
  // A copy of the colour of that name; a record with an empty name when there is none.
  TPDFSeparationColor FindSeparationColor(const std::string& name) const;
  // A new PostScript XObject holding the code, Flate-compressed.
  TPDFIndRef* NewPostScriptXObject(const std::string& code);
  // Encryption
  // Sets up encryption with the standard handler for the next save: cipher 0 RC4 with a 40-bit key, 1 RC4
  // with a 128-bit key, 2 AES with a 128-bit key; the permission sets are those of the security record.
  // A document without ID gets one. The objects stay in plain form in memory (saving enciphers them);
  // with a temporary file they are swapped out as they are passed. False, changing nothing, for a cipher
  // outside 0..2 and for an encrypted document whose objects cannot be deciphered (no password accepted,
  // or a handler not read); an encrypted document that is open is deciphered first and set up anew.
  bool Encrypt(const std::string& ownerPassword, const std::string& userPassword, uint8_t cipher,
               uint8_t standardPermissions, uint8_t extendedPermissions);
  // With a temporary file: saves the document as set up and loads it again from the saved text, open with
  // the password it was open with. Nothing happens without a temporary file. False when the save fails or
  // its text does not load; the document is then left as it was.
  bool EncryptFile();
  bool HasTempFile() const { return !FTempFileName.empty(); }
  // One pass over every object: each object of an unencrypted document is counted as plain (saving then
  // enciphers it under a set-up); DecryptAllObjects deciphers those of an open encrypted document in place
  // and reports progress in percent. With swap and a temporary file set, each object is then swapped out
  // (its value given up; the page tree is built anew). An object that fails stays as it was.
  void EncryptAllObjects(bool swap);
  void DecryptAllObjects(bool swap);
  // Removes the encryption of an open encrypted document: every object deciphered, the Encrypt entry and
  // its object gone. False, changing nothing, when the state is not 1 or no password is accepted.
  bool Unencrypt();
  // The security set-up of an open encrypted document as a fingerprint text (hexadecimal digits); empty
  // when the document is not encrypted, no password is accepted or the set-up is not one a fingerprint
  // can put back (AES-256).
  std::string GetEncryptionFingerprint();
  // Puts the set-up of a fingerprint on the document (same O, U, P, file key and first ID; a new second
  // ID). False, changing nothing, when the text is not a complete, sound fingerprint under the key.
  bool EncryptWithFingerprint(const std::string& text);
  // The key under which fingerprints are made and read, unless the document is given another.
  static constexpr const char* kDefaultFingerprintKey = "wLomBirch";
  void SetFingerprintKey(const std::string& key) { FFingerprintKey = key; }
  const std::string& FingerprintKey() const { return FFingerprintKey; }
  // True when the encryption was set up, applied or removed since the load: an incremental save is refused.
  bool EncryptionRewritten() const { return FSecurity.Rewritten(); }
  // Navigation
  // Outline items are named by indirect references. An operation given an item that does not name a
  // dictionary does nothing and answers nullptr, the empty text or false. Positions are in points of
  // default user space; page numbers count from 1. Every walk over the links of the tree remembers what it
  // has visited, so damaged (cyclic) trees end.
  TPDFIndRef* NewOutline(TPDFIndRef* parent, const std::string& title, int32_t pageNumber, double top);
  TPDFIndRef* NewStaticOutline(TPDFIndRef* parent, const std::string& title);
  // The n-th item (from 1) in document order: an item, the items below it, then its next sibling.
  TPDFIndRef* GetOutlineReference(int32_t n);
  std::string GetOutlineTitle(TPDFIndRef* item);
  void SetOutlineTitle(TPDFIndRef* item, const std::string& title);
  void SetOutlineColor(TPDFIndRef* item, double red, double green, double blue);
  void SetOutlineStyle(TPDFIndRef* item, bool italic, bool bold);
  // Zoom codes: -1 fit the page, -2 fit its width at top, 0 to 1600 the zoom in percent at top (0 keeps
  // the viewer's); another code writes the page alone. The item's action goes.
  void SetOutlineDestination(TPDFIndRef* item, int32_t pageNumber, double top, int32_t zoom);
  void SetOutlineJavaScript(TPDFIndRef* item, const std::string& script);
  void SetOutlineWebLink(TPDFIndRef* item, const std::string& uri);
  void SetOutlineOpenFile(TPDFIndRef* item, const std::string& path);
  // The item's destination as an explicit array (named ones looked up), nullptr when none.
  TPDFArray* GetOutlineDest(TPDFIndRef* item);
  std::string GetOutlineOpenFile(TPDFIndRef* item);
  std::string GetOutlineWebLink(TPDFIndRef* item);
  TPDFIndRef* GetFirstOutline();
  TPDFIndRef* GetFirstChildOutline(TPDFIndRef* item);
  TPDFIndRef* GetNextOutline(TPDFIndRef* item);
  TPDFIndRef* GetPrevOutline(TPDFIndRef* item);
  TPDFIndRef* GetParentOutline(TPDFIndRef* item);
  // Closing hides the item's descendants, opening shows them; the counts of the ancestors that show the
  // item follow.
  void CloseOutline(TPDFIndRef* item);
  void OpenOutline(TPDFIndRef* item);
  // Unlinks the item with its descendants; the object stays in the document.
  bool RemoveOutline(TPDFIndRef* item);
  // Moves the item with its descendants before or after the target; false (and nothing changed) when the
  // target is no item in a tree, or is the item or one of its descendants.
  bool MoveOutline(TPDFIndRef* item, TPDFIndRef* target, bool before);
  // The number of pages before the referenced page; 0 when it cannot be followed.
  int32_t GetPageNumber(TPDFIndRef* page);
  // The 0-based index of the referenced page in the page tree; -1 when it names no page of the tree.
  int32_t PageIndexOfReference(TPDFIndRef* page);
  static bool IsValidReference(const TPDFObject* value) { return PDFCast<TPDFIndRef>(value) != nullptr; }

  // Viewer settings. Page modes: 0 UseNone, 1 UseOutlines, 2 UseThumbs, 3 FullScreen; page layouts:
  // 0 SinglePage, 1 OneColumn, 2 TwoColumnLeft, 3 TwoColumnRight.
  bool SetPageMode(int32_t code);
  int32_t GetPageMode();
  bool SetPageLayout(int32_t code);
  int32_t GetPageLayout();
  bool SetViewerPreferenceFlag(std::string_view key, bool value);
  bool SetViewerPreferenceName(std::string_view key, std::string_view name);
  TPDFObject* GetViewerPreferences(std::string_view key);

  // Destinations: the catalog's Dests dictionary, the name tree of a key of the catalog's Names, and the
  // explicit destination array a destination value stands for (an array itself; a string through the
  // Dests name tree; a name through the Dests dictionary), nullptr when there is none.
  TPDFDictionary* GetDestsDictionary();
  TPDFDictionary* GetNameTreeRoot(std::string_view key);
  TPDFArray* GetNamedDestination(TPDFObject* value);
  // The catalog's open action becomes a go-to action to the page (zoom codes as above, at the page's
  // height); false, with nothing changed, for a page number out of range. The page becomes the current one.
  bool SetOpenActionDestination(int32_t pageNumber, int32_t zoom);
  TPDFArray* GetOpenActionDestination();
  // How new scripts are stored: 0 literal strings, 1 streams, 2 compressed streams.
  uint8_t JavaScriptMode = 0;

  // The identifiers under which outline items and destinations cross the programming interface.
  int32_t OutlineHandle(TPDFIndRef* item) { return item ? FOutlineHandles.ReferenceHandle(*FStructure, item) : 0; }
  TPDFIndRef* OutlineFromHandle(int32_t handle) const { return FOutlineHandles.Reference(*FStructure, handle); }
  int32_t DestinationHandle(TPDFObject* destination) {
    return destination ? FDestinationHandles.ObjectHandle(*FStructure, destination) : 0;
  }
  TPDFObject* DestinationFromHandle(int32_t handle) const { return FDestinationHandles.Object(*FStructure, handle); }
  // (How new scripts are stored: JavaScriptMode, above.)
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
  // The embedded file's stream when its bytes can be read; nullptr while it is enciphered and its key is
  // unknown (the document opened without the password only its embedded files need).
  TPDFStream* ReadableEmbeddedFile(const std::string& name);

  // Measurement units and origin of the lengths and coordinates the facade exchanges for this document:
  // lengths are points times the factor; origin 0 bottom left, 1 top left, 2 top right, 3 bottom right.
  double UnitFactor = 1.0;
  int32_t Origin = 0;
  // Set by the facade when a fill colour is given; barcodes read and clear it to draw black by default.
  bool FillColorSet = false;
  // The text that breaks lines of wrapped text.
  std::string BreakText = "\r\n";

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
  // True when the loaded table missed objects that a repair placed.
  bool Repaired() const { return FLoader.Repaired(); }

  // Used by the indirect objects.
  std::string ReadObjectText(const TPDFIndObj& object);
  // The object's text in the file (empty for members of object streams and objects without a place).
  // Asking for the text of an object not parsed yet repairs the places first when the text does not
  // start with the object's own header and a repair is still pending.
  std::string_view ObjectExtent(const TPDFIndObj& object);
  // Every object's place checked, and the places repaired when one misses (the repair a load leaves until
  // an object needs it). Called before every walk over all objects, so that no walk sees the object list
  // change under it.
  void CheckAllPlaces() { FLoader.CheckAllPlaces(); }
  // The object streams of the load with the budget of the objects parsed from their members.
  TPDFObjectStreams& ObjectStreams() { return FStreams; }
  // Whether the objects the file names as its catalog and page tree could not be read (a member cut by
  // the budget, a member of a stream still locked): such a document cannot be saved.
  bool CatalogUnread() const { return FCatalogUnread; }
  void WriteSwapRecord(int32_t number, const std::string& text);
  bool SwapRecordsEnabled() const { return !FTempFileName.empty() && FTempStream != nullptr; }
  std::string ReadSwapRecord(int32_t number);

 private:
  // What the loader and the object-stream store ask of the document.
  void TakeTrailer(TPDFDictionary* trailer) override { FTrailer = trailer; }
  void PlaceObjects(const std::vector<TPDFObjectPlace>& places) override;
  void RepairPlaces(const std::vector<TPDFObjectPlace>& places) override;
  void LoadProgress(int32_t percent) override;
  // An object of the file, not parsed yet, at its place.
  std::unique_ptr<TPDFIndObj> NewPlacedObject(const TPDFObjectPlace& place);
  // The digest an object of the file gets until it is parsed, as the load gives it.
  void DeferLoadDigest(TPDFIndObj& object);
  TPDFStream* ObjectStreamObject(int32_t number, bool& locked) override;
  bool ObjectLimitReached() override { return FStructure->ObjectLimitReached(); }
  // The load's modes after the cross-reference information is read: every object parsed (mode 2), or
  // every object taken as parsed when the file's only sections are cross-reference streams (mode 0).
  void ApplyLoadMode();

  void Init();
  bool LoadText();
  bool Parse();
  bool ReadHeader();
  void CheckLinearization();
  void DigestObjects();
  void CreatePageTree(TPDFDictionary* root);
  void CheckCatalogRead();
  void Progress(int32_t value, int32_t& last);
  bool RecheckAcceptedPassword();
  void ReadLockedMembersAgain();
  bool GateForReading(TPDFIndObj* object);
  bool GateInformation();
  bool GateCatalog();
  // Tells the security state which streams the file specifications of the EmbeddedFiles tree hold as
  // embedded files, when it needs them and does not know them yet (see
  // TPDFDocumentSecurity::NeedsEmbeddedFileStreams); what deciphers or enciphers a stream asks first.
  void FindEmbeddedFileStreams();
  // Before an embedded file stream of object number is enciphered with EFF's crypt filter: gives it its
  // Type and a Crypt filter naming EFF's crypt filter when its dictionary says neither.
  void NameEmbeddedFileCryptFilter(TPDFStream& stream, int32_t number);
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
  // No walk of FindEmbeddedFileStreams now: it is reading the tree, or an object stream (no embedded file,
  // and perhaps the holder of the tree) is being deciphered.
  bool FEmbeddedFileWalkHeld = false;
  bool FLinearized = false;
  bool FCatalogUnread = false;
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
  TPDFDocumentLoader FLoader;
  TPDFObjectStreams FStreams{*this};
  // Form members
  std::unique_ptr<TPDFForm> FForm;
  // Font and image members
  std::vector<std::unique_ptr<TPDFFont>> FFonts;
  std::vector<std::unique_ptr<TPDFImage>> FImages;
  uint8_t FCompressImages = 0;
  bool FNeedImagePreview = false;
  int32_t FResourceCounter = 0;
  uint8_t FCompressFonts = 0;
  // The font object identifiers of the HTML fonts (entries of FFonts); a font that is gone, or no longer
  // registered, counts as unset.
  std::array<int32_t, 4> FHTMLFonts{};
  bool FHTMLFontsSet = false;
  bool HTMLFontsSet() const;
  TPDFFont* RegisterFont(std::unique_ptr<TPDFFont> font);
  // A new font under a new "cKVLF" name with the compress-fonts switch applied; the registry adds it
  // when build answers true.
  TPDFFont* AddBuiltFont(const std::function<bool(TPDFFont&)>& build);
  // Page editing and merging members
  struct TCapturedPageDeleter {
    void operator()(TPDFCapturedPage* page) const;
  };
  struct TCapturedPageEntry {
    int32_t Handle;
    std::unique_ptr<TPDFCapturedPage, TCapturedPageDeleter> Page;
  };
  std::vector<TCapturedPageEntry> FCapturedPages;
  int32_t FNextCapturedPageHandle = 1;
  // Saving
  // Writes the objects, the table and the trailer after what the stream holds already; incremental
  // writes only the changed objects after the loaded text.
  void WriteDocument(TStream& stream, bool incremental);
  // WriteDocument, checked by SavedTextLoads first for an encrypted document opened with a password: false,
  // with nothing written to the stream, when the output would not load.
  bool WriteCheckedDocument(TStream& stream, bool incremental);
  // Optional content and graphics state members
  // Forgets the caches and handles (their references belong to a structure a reset frees).
  void ClearGraphicsStates();
  std::vector<TPDFTransparency> FTransparencies;
  std::vector<TPDFBlendModeGS> FBlendModes;
  std::vector<TPDFSeparationColor> FSeparationColors;
  std::vector<TPDFStyle> FStyles;
  // Group handles: handle -> reference, and (number, generation) -> handle.
  std::unordered_map<int32_t, TPDFIndRef*> FGroupHandles;
  std::unordered_map<uint64_t, int32_t> FGroupHandlesByObject;
  // Encryption
  std::string FFingerprintKey = kDefaultFingerprintKey;
  // Makes every object plain for a new set-up; false when the objects cannot be deciphered.
  bool PrepareForNewEncryption();
  // Replaces the trailer's Encrypt entry by a new indirect object holding the dictionary of the set-up.
  void WriteEncryptDictionary(bool fingerprintOrder);
  // Opens the swap store (a temporary file made beside the temporary file name, private to this process)
  // and passes over the objects.
  void PassOverObjects(bool swap, bool decrypting);
  // Navigation
  TPDFHandleRegistry FOutlineHandles;
  TPDFHandleRegistry FDestinationHandles;
  // A new destination array [page form]: the page by reference, or by its 0-based index when the
  // document has no such page.
  TPDFArray* NewDestinationArray(int32_t pageNumber, double top, int32_t zoom);
  // A new JavaScript entry as the script mode says.
  TPDFObject* NewJavaScriptEntry(const std::string& script);
  // Moves the counts of the ancestors from the parent up by an item (with what it shows) that enters or
  // leaves the parent's children.
  void ChangeOutlineCounts(TPDFDictionary* parent, int32_t amount, bool entering);
  // A new item as the parent's last child (the outline root's when no parent is given), with a destination
  // on the page when asked.
  TPDFIndRef* AddOutlineItem(TPDFIndRef* parent, const std::string& title, bool withDestination, int32_t pageNumber,
                             double top);
  // The dictionary the reference names, its strings deciphered first in an encrypted document (so that
  // what is read is plain text, and what is written is enciphered again when the document is saved).
  TPDFDictionary* ReadableDictionary(const TPDFIndRef* reference);
  // Unlinks the item from its neighbours and its parent, keeping its children when asked.
  void UnlinkOutline(TPDFDictionary* item, const TPDFIndRef* reference, bool keepChildren);
  // Scripts
  // A new JavaScript value as JavaScriptMode says: a literal string, or a reference to a new stream.
  TPDFObject* NewScriptValue(const std::string& script);
  // A new direct JavaScript action (Type Action when asked).
  TPDFDictionary* NewJavaScriptAction(const std::string& script, bool typed);
  // The root of a name tree under the catalog's Names, made (with Names) when asked and missing.
  TPDFDictionary* NamesTreeRoot(std::string_view key, bool create);
};

}  // namespace kavrel
