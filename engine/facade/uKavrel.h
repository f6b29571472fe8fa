// The engine's programming interface: one object with a list of open documents, a selection (document,
// page, image, font), the measurement units and origin of the selected document, the progress relay, the
// last error code and the temporary folder, and the document questions the information libraries ask.
//
// Documents and fonts cross this interface as handles: 32-bit identifiers that are looked up in the
// registry of their kind (the facade's document list, the selected document's fonts), never pointers.
// The handle 0 stands for "none".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/facade/uKavrelProgress.h"
#include "engine/render/uPDFGhostScript.h"

typedef struct _cairo cairo_t;

namespace kavrel {

class TPDFDocument;
class TPDFFont;
class TPDFImage;
class TStream;
class TPDFIndRef;
class TPDFArray;
struct TGDIPlusSettings;
class TPrinter;
class TPDFCustomPrinter;

// The product identification written as Producer and Creator of the documents the facade makes.
inline constexpr const char* kDefaultProducerText = "Kavrel PDF Engine 1.01";
// The version text of the facade.
inline constexpr const char* kLibraryVersionText = "1.01";
// The 8-bit check constant of permission values (Permissions, and the encryption methods that take them).
inline constexpr uint32_t kPermissionCheckByte = 0x5A;

using TKavrelHandle = int32_t;

class TKavrel {
 public:
  TKavrel();
  ~TKavrel();
  TKavrel(const TKavrel&) = delete;
  TKavrel& operator=(const TKavrel&) = delete;

  // Overall progress in percent; nothing inside the engine assigns it.
  std::function<void(TKavrel* sender, int32_t percent)> OnProgress;

  // ---- documents ----
  TKavrelHandle NewDocument();
  int32_t LoadFromFile(const std::u16string& fileName);
  int32_t LoadFromStream(TStream& stream);
  int32_t LoadFromString(const std::string& text);
  int32_t SelectDocument(TKavrelHandle document);
  TKavrelHandle SelectedDocument() const;
  int32_t DocumentCount() const { return static_cast<int32_t>(FDocuments.size()); }
  TKavrelHandle DocumentID(int32_t index) const;
  int32_t RemoveDocument(TKavrelHandle document);

  // ---- pages and fonts ----
  int32_t SelectPage(int32_t pageNumber);
  int32_t SelectedPage() const;
  TKavrelHandle AddStandardFont(int32_t standardFont);
  int32_t SelectFont(TKavrelHandle font);
  TKavrelHandle SelectedFont() const;
  int32_t FontCount() const;

  // ---- units, origin, precision ----
  int32_t SetMeasurementUnits(int32_t unitCode);
  int32_t SetOrigin(int32_t originCode);
  int32_t GetOrigin() const;
  int32_t SetPrecision(int32_t decimals);

  // ---- errors, temporary folder, settings ----
  int32_t LastErrorCode() const { return FLastErrorCode; }
  void GetTempPath(std::string& path) const;
  int32_t SetTempPath(const std::string& path);
  int32_t TestTempPath();
  int32_t SetTempFile(const std::string& fileName);
  void SetCheckXREFMode(uint8_t mode) { FCheckXREFMode = mode; }
  void LibraryVersion(std::string& text) const;

  // ---- document questions ----
  void GetInformation(int32_t code, std::string& text);
  int32_t SecurityInfo(int32_t question);
  int32_t Encrypted();
  int32_t EncryptionStrength();
  static int32_t Permissions(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t p6, int32_t p7,
                             int32_t p8);
  int32_t PageCount();
  double PageWidth();
  double PageHeight();
  int32_t LayerCount();
  int32_t OutlineCount();
  int32_t FormFieldCount();

  // Page editing and merging
  // Pages of the selected document; the methods that add or delete pages select a page and the selected
  // font again afterwards.
  int32_t NewPage();
  int32_t NewPages(int32_t count);
  int32_t InsertPages(int32_t position, int32_t count);
  int32_t DeletePages(int32_t first, int32_t count);
  int32_t MovePage(int32_t position);
  int32_t HidePage();
  int32_t ClonePages(int32_t first, int32_t last, int32_t times);
  // A new document (selected) with copies of pages of the selected one.
  int32_t ExtractPages(int32_t first, int32_t count);
  int32_t ExtractPageRanges(const std::string& ranges);
  // The selected document receives copies of the pages of another open document. Both refuse (0, nothing
  // changed) while either document is encrypted without its password accepted: what the selected one
  // received would be written in the clear inside its enciphered file.
  int32_t CopyPageRanges(TKavrelHandle document, const std::string& ranges);
  // Appends the pages and form fields of another open document and removes that document.
  int32_t MergeDocument(TKavrelHandle document, uint8_t flag);
  int32_t SetPageSize(const std::string& paperName);
  int32_t SetPageDimensions(double width, double height);
  int32_t SetCropBox(double x, double y, double width, double height);
  double GetPageBox(int32_t box, int32_t coordinate);
  int32_t HasPageBox(int32_t box);
  int32_t PageRotation();
  int32_t RotatePage(int32_t angle);
  int32_t SetScale(double factor);
  int32_t MultiplyScale(double factor);
  void GetPageContent(std::string& text);
  int32_t SetPageContent(const std::string& text);
  int32_t CompressContent();
  int32_t CompressPage();
  int32_t SetPageTransparencyGroup(int32_t colorSpace, int32_t isolated, int32_t knockout);
  // The selected image becomes the selected page's thumbnail (its Thumb refers to the image's object); 0
  // without a selected image or when the image is no image XObject (a metafile is a form).
  int32_t SetPageThumbnail();
  // Named lists of file names.
  int32_t AddToFileList(const std::u16string& listName, const std::u16string& fileName);
  int32_t ClearFileList(const std::u16string& listName);
  int32_t FileListCount(const std::u16string& listName) const;
  void FileListItem(const std::u16string& listName, int32_t index, std::u16string& fileName) const;
  // Loads every file of a list, merges them into the first and saves that to the output; the number of
  // documents in the output (0 when it was not written). The list name + "Result" gets one line a file:
  // empty, "File does not exist" or "File could not be opened".
  int32_t MergeFileListFast(const std::u16string& listName, const std::u16string& outputName);
  // Captured pages: a page of the selected document turned into a Form XObject and taken out of the page
  // tree. The handle is looked up among the selected document's captured pages; 0 stands for none.
  TKavrelHandle CapturePage(int32_t pageNumber);
  TKavrelHandle CapturePageEx(int32_t pageNumber, int32_t box);
  int32_t DeleteCapturedPage(TKavrelHandle capturedPage);
  // The captured page's Form XObject shows only while the group is shown (its OC entry names the group);
  // 0 when a handle is invalid or the XObject is not a stream.
  int32_t SetCapturedPageOptional(TKavrelHandle capturedPage, TKavrelHandle group);
  // Document data
  // Information entries: code 0 the version, 1 Author, 2 Title, 3 Subject, 4 Keywords, 5 Creator,
  // 6 Producer, 7 CreationDate. The date of code 7 is read as a PDF date ("D:" and digits yyyymmddhhmmss,
  // trailing fields optional, a zone part ignored) or as ISO 8601 (yyyy-mm-dd, optionally followed by "T"
  // or a blank and hh:mm or hh:mm:ss, a zone part ignored), whatever the locale; another text raises.
  // 1 when the entry now reads as written; last error 201 for an encrypted document, 202 for a bad code.
  int32_t SetInformation(int32_t code, const std::string& text);
  // Custom entries of the information dictionary and the catalog; the standard keys (and any leading part
  // of one) are refused.
  void GetCustomInformation(const std::string& key, std::string& text);
  int32_t SetCustomInformation(const std::string& key, const std::string& text);
  void GetCatalogInformation(const std::string& key, uint8_t caseSensitive, std::string& text);
  int32_t SetCatalogInformation(const std::string& key, const std::string& text);
  // Kind 1 the information dictionary's custom keys, 2 the catalog's: each in double quotes, separated by
  // commas.
  void GetCustomKeys(int32_t kind, std::string& text);
  // Kind 1 an information entry, 2 a catalog entry stored as type 0 text string, 1 stream, 2 compressed
  // stream.
  int32_t StoreCustomData(const std::string& key, const std::string& text, int32_t kind, int32_t type);
  void RetrieveCustomData(const std::string& key, int32_t kind, std::string& text);
  int32_t StoreCustomDataFromFile(const std::string& key, const std::u16string& fileName, int32_t kind, int32_t type);
  // Writes the data (through a temporary file renamed over the target) only when there is some; 0, with
  // any existing file left alone, when there is none.
  int32_t RetrieveCustomDataToFile(const std::string& key, const std::u16string& fileName, int32_t kind);
  int32_t SetDocumentMetadata(const std::string& xml);
  void GetDocumentMetadata(std::string& text);

  // Scripts: mode 0 literal strings, 1 streams, 2 compressed streams; document actions "DC", "WS", "DS",
  // "WP", "DP"; named document scripts.
  int32_t SetJavaScriptMode(int32_t mode);
  // The open action becomes a named menu command or a script.
  int32_t SetOpenActionMenu(const std::string& menuItem);
  // The selected page's open action becomes the named menu action; 0 without a selected page.
  int32_t SetPageActionMenu(const std::string& menuItem);
  // The trailer's ID string at the 0-based place: its bytes, or for format 1 two upper-case hexadecimal
  // digits a byte; empty outside the array.
  void GetDocumentIdentifier(int32_t part, int32_t format, std::string& text);
  // 1 when the load recognised the document as linearized.
  int32_t Linearized();
  // The content writer of the selected page saves ("q") and restores ("Q") the graphics state.
  int32_t SaveState();
  int32_t LoadState();
  int32_t SetOpenActionJavaScript(const std::string& script);
  void GetOpenActionJavaScript(std::string& text);
  int32_t DocJavaScriptAction(const std::string& actionName, const std::string& script);
  void GetDocJavaScript(const std::string& actionName, std::string& text);
  int32_t AddGlobalJavaScript(const std::string& name, const std::string& script);
  void GetGlobalJavaScript(const std::string& name, std::string& text);
  int32_t GlobalJavaScriptCount();
  void GlobalJavaScriptPackageName(int32_t n, std::string& text);

  // Embedded files, named by their titles. The file name of EmbedFile is UTF-8.
  int32_t EmbedFile(const std::string& title, const std::string& fileName, const std::string& mimeType);
  int32_t EmbeddedFileCount();
  void GetEmbeddedFileTitle(int32_t n, std::string& text);
  void GetEmbeddedFileMimeType(const std::string& title, std::string& text);
  void GetEmbeddedFileCreationDate(const std::string& title, std::string& text);
  void GetEmbeddedFileModificationDate(const std::string& title, std::string& text);
  void GetEmbeddedFileName(const std::string& title, std::string& text);
  int32_t GetEmbeddedFileSize(const std::string& title);
  int32_t EmbeddedFileToFile(const std::string& title, const std::u16string& fileName);
  void EmbeddedFileToString(const std::string& title, std::string& text);
  int32_t EmbeddedFileToStream(const std::string& title, TStream& stream);

  // Page labels: styles 0 none, 1 decimal, 2 upper-case Roman, 3 lower-case Roman, 4 upper-case letters,
  // 5 lower-case letters.
  int32_t AddPageLabels(int32_t firstPage, int32_t style, int32_t startNumber, const std::string& prefix);
  void GetPageLabel(int32_t pageNumber, std::string& text);
  int32_t GetPageLabelDefinition(int32_t index, int32_t& firstPage, int32_t& style, int32_t& startNumber,
                                 std::string& prefix);
  int32_t GetCountPageLabelDefinition();
  int32_t ClearPageLabels();

  // Annotations of the selected page, in the document's units and origin: rectangles by their left and
  // top edges, width and height.
  int32_t AddLinkToPage(int32_t targetPage, int32_t border, double left, double top, double width, double height,
                        double destinationTop);
  int32_t AddLinkToWeb(const std::string& uri, int32_t border, double left, double top, double width, double height);
  int32_t AddLinkToJavaScript(const std::string& script, int32_t border, double left, double top, double width,
                              double height);
  int32_t AddLinkToFile(const std::string& fileName, int32_t pageNumber, double left, double top, double width,
                        double height, double destinationTop, int32_t newWindow, int32_t border);
  int32_t AddNoteAnnotation(int32_t icon, const std::string& title, double left, double top, double popupLeft,
                            double popupTop, double popupWidth, double popupHeight, const std::string& contents,
                            double red, double green, double blue, int32_t open);
  int32_t AddSVGAnnotationFromFile(const std::u16string& fileName, int32_t unused, double left, double top,
                                   double width, double height);
  // Cleans the selected page's Annots; always answers 0, whether or not entries were removed.
  int32_t CheckPageAnnots();
  // Page actions "O" (opened) and "C" (closed), stored as the JavaScript mode says.
  int32_t PageJavaScriptAction(const std::string& actionName, const std::string& script);
  void GetPageJavaScript(const std::string& actionName, std::string& text);

  // Saving
  // The selected document saved in full into a file (a UTF-16 name), after the missing information
  // entries are filled in and ModDate is set; 1 on success, 0 with the file left as it was.
  int32_t SaveToFile(const std::u16string& fileName);
  // The loaded bytes of the selected document with an update of its changes appended, into a file that
  // is created or replaced; ModDate is set first. 1 or 0; 0 also (for the texts and streams as well) after
  // Encrypt, EncryptWithFingerprint or Unencrypt changed the document's security without reloading it:
  // the loaded revision would stay in the file beside it, so such a document is saved in full.
  int32_t SaveIncToFile(const std::u16string& fileName);
  // The whole document (respectively the loaded bytes and the update) as one text; an empty text sets
  // the last error code 999.
  void SaveToString(std::string& text);
  void SaveIncToString(std::string& text);
  // The full save (respectively the text of SaveIncToString) written to a stream; 1 or 0, with 999 when
  // nothing was saved.
  int32_t SaveToStream(TStream& stream);
  int32_t SaveIncToStream(TStream& stream);
  // Parses every indirect object of the selected document not parsed yet; 1.
  int32_t CheckObjects();
  // Encryption
  // Sets up encryption of the selected document for its next save: level 0 RC4 40 bits, 1 RC4 128 bits,
  // 2 AES 128 bits; the permission value as Permissions builds it. 1, or 0 with the last error code 101
  // (level), 102 (check byte), 103 (already encrypted) or 104 (the set-up failed).
  int32_t Encrypt(const std::string& ownerPassword, const std::string& userPassword, int32_t level,
                  int32_t permissions);
  // Puts a security set-up saved as a fingerprint on the selected document: 1, or 0 (103 when the
  // document is encrypted).
  int32_t EncryptWithFingerprint(const std::string& fingerprint);
  // The security set-up of the selected, opened encrypted document as a fingerprint; empty otherwise.
  void GetEncryptionFingerprint(std::string& fingerprint);
  // Opens the selected encrypted document with a password: 0 neither user nor owner password, 1 user
  // only, 2 owner only, 5 both, 3 not encrypted, 4 a handler not read.
  int32_t SetPassword(const std::string& password);
  // Removes the encryption of the selected document: 1, or 0 when it is not open and encrypted.
  int32_t Unencrypt();
  // The key fingerprints are made and read under (TPDFDocument::kDefaultFingerprintKey unless set);
  // 1, or 0 for an empty key, which is refused.
  int32_t SetFingerprintKey(const std::string& key);

  // Optional content and graphics states
  // ---- layers of the selected page ----
  int32_t NewLayer();
  int32_t SelectLayer(int32_t layerNumber);
  int32_t DeleteLayer();
  int32_t MoveLayer(int32_t fromLayer, int32_t toLayer);
  int32_t CombineLayers();
  int32_t EncapsulateLayer();
  int32_t EditableLayer();
  int32_t LayerSafe();
  int32_t UseUnsafeLayers(int32_t switchOn);
  int32_t RemoveSharedLayers();
  // ---- optional content groups (handles: see TPDFDocument::OptionalContentGroupHandle) ----
  TKavrelHandle NewOptionalContentGroup(const std::string& groupName);
  int32_t OptionalContentGroupCount();
  TKavrelHandle GetOptionalContentGroupID(int32_t groupNumber);
  void GetOptionalContentGroupName(TKavrelHandle group, std::string& text);
  int32_t SetOptionalContentGroupVisible(TKavrelHandle group, int32_t visible);
  int32_t DeleteOptionalContentGroup(TKavrelHandle group);
  int32_t SetLayerOptional(TKavrelHandle group);
  // The group reference a handle of the selected document stands for; nullptr for any other handle.
  class TPDFIndRef* CheckOptionalContentGroup(TKavrelHandle group) const;

  // Navigation
  // Outline items and destinations cross as handles of the selected document (0 for none); positions are
  // in the document's units from its origin, page numbers count from 1.
  TKavrelHandle NewOutline(TKavrelHandle parent, const std::string& title, int32_t pageNumber, double y);
  TKavrelHandle NewStaticOutline(TKavrelHandle parent, const std::string& title);
  TKavrelHandle OutlineID(int32_t number);
  TKavrelHandle GetFirstOutline();
  TKavrelHandle GetFirstChildOutline(TKavrelHandle outline);
  TKavrelHandle GetNextOutline(TKavrelHandle outline);
  TKavrelHandle GetPrevOutline(TKavrelHandle outline);
  TKavrelHandle GetParentOutline(TKavrelHandle outline);
  void OutlineTitle(TKavrelHandle outline, std::string& title);
  int32_t SetOutlineTitle(TKavrelHandle outline, const std::string& title);
  int32_t SetOutlineColor(TKavrelHandle outline, double red, double green, double blue);
  int32_t SetOutlineStyle(TKavrelHandle outline, int32_t italic, int32_t bold);
  int32_t SetOutlineDestination(TKavrelHandle outline, int32_t pageNumber, double y);
  // Zoom codes: -1 fit the page, -2 fit its width, 0 to 1600 the zoom in percent (0 keeps the viewer's).
  int32_t SetOutlineDestinationZoom(TKavrelHandle outline, int32_t pageNumber, double y, int32_t zoom);
  int32_t SetOutlineJavaScript(TKavrelHandle outline, const std::string& script);
  int32_t SetOutlineWebLink(TKavrelHandle outline, const std::string& uri);
  int32_t SetOutlineOpenFile(TKavrelHandle outline, const std::string& fileName);
  void GetOutlineWebLink(TKavrelHandle outline, std::string& uri);
  void GetOutlineOpenFile(TKavrelHandle outline, std::string& fileName);
  int32_t OpenOutline(TKavrelHandle outline);
  int32_t CloseOutline(TKavrelHandle outline);
  int32_t MoveOutlineAfter(TKavrelHandle outline, TKavrelHandle other);
  int32_t MoveOutlineBefore(TKavrelHandle outline, TKavrelHandle other);
  int32_t RemoveOutline(TKavrelHandle outline);
  TKavrelHandle GetOutlineDest(TKavrelHandle outline);
  int32_t GetOutlinePage(TKavrelHandle outline);
  // Destination types: 1 XYZ, 2 Fit, 3 FitH, 4 FitV, 5 FitR, 6 FitB, 7 FitBH, 8 FitBV, 0 another.
  int32_t GetDestPage(TKavrelHandle destination);
  int32_t GetDestType(TKavrelHandle destination);
  // Kinds: 1 left, 2 top, 3 bottom, 4 right (in units from the origin), 5 zoom in percent.
  double GetDestValue(TKavrelHandle destination, int32_t kind);

  // Viewer settings. Preferences: 1 HideToolbar, 2 HideMenubar, 3 HideWindowUI, 4 FitWindow,
  // 5 CenterWindow, 6 DisplayDocTitle (0 or 1), 7 NonFullScreenPageMode (0 UseNone, 1 UseOutlines,
  // 2 UseThumbs).
  int32_t SetViewerPreferences(int32_t option, int32_t value);
  int32_t GetViewerPreferences(int32_t option);
  int32_t SetPageLayout(int32_t layout);
  int32_t GetPageLayout();
  int32_t SetPageMode(int32_t mode);
  int32_t GetPageMode();
  int32_t SetOpenActionDestination(int32_t pageNumber, int32_t zoom);
  TKavrelHandle GetOpenActionDestination();

  // Fonts
  // Every adder selects the new font and answers its handle, or answers 0 and leaves the selection.
  // An installed TrueType face: mode 1 embeds its program, mode 2 embeds it even when the face forbids
  // embedding, other modes do not embed. Kerning pairs are read unless the kerning mode is 2.
  TKavrelHandle AddTrueTypeFont(const std::string& fontName, int32_t embed);
  // The TrueType face of a font file, bound by its own path and embedded; 0 for a file that is no font.
  TKavrelHandle AddTrueTypeFontFromFile(const std::u16string& fontFile);
  // An embedded Type 1 font from its metrics file (".pfm" or ".afm") and the program beside it.
  TKavrelHandle AddType1Font(const std::string& fontFile);
  // A packaged font file; a damaged file raises.
  TKavrelHandle AddPackagedFont(const std::string& fontFile);
  // A Type 3 font from the outlines of the distinct characters of the text (at most 255, in order of
  // first appearance); character set numbers 1..19 stand for the Windows character sets ANSI, default,
  // symbol, Shift-JIS, Hangul, GB2312, Big5, OEM, Johab, Hebrew, Arabic, Greek, Turkish, Vietnamese, Thai,
  // Central European, Cyrillic, Mac and Baltic; 0 for another number.
  TKavrelHandle AddSubsettedFont(const std::string& fontName, int32_t charsetIndex, const std::u16string& subsetChars);
  // The registered font at a 1-based place, 0 outside.
  TKavrelHandle FontID(int32_t fontNumber);
  // Registers the font dictionaries of the document not registered yet; the number found in all.
  int32_t FindFonts();
  // The selected font's base font name and resource name (empty without a font).
  void FontName(std::string& text) const;
  void FontReference(std::string& text) const;
  // The selected font's kind + 1 (0 without a font): 1 unclassified, 2 standard, 3 TrueType, 4 embedded
  // TrueType, 5 packaged, 6 Type 1, 7 subset (Type 3 from outlines), 8 Type 3, 9 and 10 Type0 with a
  // CIDFontType0 or CIDFontType2 descendant.
  int32_t FontType() const;
  // The stored length of the selected font's embedded TrueType program, 0 without one.
  int32_t FontSize() const;
  int32_t CharWidth(int32_t charCode) const;
  int32_t HasFontResources();
  // Encodings 0 Standard, 1 MacRoman, 2 WinAnsi, 3 PDFDoc, 4 MacExpert, 5 none (the entry removed);
  // 0 without a font or for another number.
  int32_t SetFontEncoding(int32_t encoding);
  // FontDescriptor Flags from the switches (not 0 counts as on); 0 without a font.
  int32_t SetFontFlags(int32_t fixedWidth, int32_t serif, int32_t symbolic, int32_t script, int32_t italic,
                       int32_t allCap, int32_t smallCap, int32_t forceBold);
  // The compress-fonts switch (0 or 1) for fonts added afterwards; 0 for another value.
  int32_t CompressFonts(int32_t compress);
  int32_t ReplaceFonts();
  // Writes the selected font's embedded program to the file (through a temporary beside it): 1 or 0.
  int32_t SaveFontToFile(const std::string& fileName);
  // The codes of the text in the selected subset font; without a font the text in 8 bits.
  void GetSubsetString(const std::u16string& text, std::string& out) const;
  // Kerning mode 0 (pairs read, not applied), 1 (read and applied by the content writer), 2 (not read);
  // 0 for another mode.
  int32_t UseKerning(int32_t kern);
  int32_t KerningMode() const { return FKerningMode; }
  int32_t FontHasKerning() const;
  // The amount stored for a pair of exactly two 8-bit characters; 0 otherwise.
  int32_t GetKerning(const std::string& pair) const;
  int32_t SetKerning(const std::string& pair, int32_t amount);

  // Images
  // Image files (JPEG, BMP, TIFF, PNG, GIF, metafiles, recognised by content) added to the selected
  // document; index is the 1-based page or frame (0 or less counts as 1, beyond the last as the last).
  // A successful add selects the new image and answers its handle; a failed one answers 0 and leaves the
  // selection. The file variants answer 0 on any exception; the others let exceptions pass.
  TKavrelHandle AddImageFromFile(const std::u16string& fileName, int32_t index);
  TKavrelHandle AddImageFromStream(TStream& stream, int32_t index);
  TKavrelHandle AddImageFromString(const std::string& data, int32_t index);
  TKavrelHandle AddImageFromFileOffset(const std::u16string& fileName, int64_t offset, int64_t length, int32_t index);
  TKavrelHandle AddBMPImageFromFile(const std::u16string& fileName);
  TKavrelHandle AddJPEGImageFromFile(const std::u16string& fileName);
  TKavrelHandle AddTIFFImageFromFile(const std::u16string& fileName);
  TKavrelHandle AddBMPImageFromString(const std::string& data);
  TKavrelHandle AddJPEGImageFromString(const std::string& data);
  TKavrelHandle AddTIFFImageFromString(const std::string& data);
  // Pages or frames of an image file; 0 when it does not exist, is not recognised, or on an exception.
  int32_t GetImagePageCount(const std::u16string& fileName);
  // The compress-images switch (0 or 1) for images added afterwards; 0 for another value.
  int32_t CompressImages(int32_t compress);
  // Images added afterwards keep their source bytes (value 1) or not; always 1.
  int32_t NeedImagePreview(int32_t value);
  // Registers the image XObjects the pages use; the number registered. EPDFPasswordError for an encrypted
  // document that no password has opened.
  int32_t FindImages();
  int32_t ImageCount();
  // The registered image at a 1-based place, 0 outside.
  TKavrelHandle ImageID(int32_t imageNumber);
  int32_t SelectImage(TKavrelHandle image);
  TKavrelHandle SelectedImage() const;
  // Values of the selected image; 0 without one.
  int32_t ImageWidth();
  int32_t ImageHeight();
  int32_t ImageType();
  int32_t ImageHorizontalResolution();
  int32_t ImageVerticalResolution();
  int32_t ImageResolutionUnits();
  int32_t ImageFillColor();
  // Placing the selected image on the selected page (entered in its resources first): x, y is the top
  // left corner in the document's units and origin. 0 without a selected image.
  int32_t DrawImage(double x, double y, double width, double height);
  // The size is scale x the pixel size, in points whatever the units.
  int32_t DrawScaledImage(double x, double y, double scale);
  int32_t DrawRotatedImage(double x, double y, double width, double height, double angle);
  // Fits the image, keeping its aspect ratio, into the box with top left (x, y): alignments 0 left/top,
  // 1 centre, 2 right/bottom; rotation 0..3 (none, 90, -90, 180 degrees). 0 for values out of range or
  // an image of no pixels.
  int32_t FitImage(int32_t horizontalAlign, int32_t verticalAlign, double x, double y, double boxWidth,
                   double boxHeight, int32_t rotation);
  int32_t SetImageMask(double min1, double min2, double min3, double max1, double max2, double max3);
  int32_t SetImageMaskCMYK(double min1, double min2, double min3, double min4, double max1, double max2, double max3,
                           double max4);
  // 1 makes a 1-bit gray image a stencil mask, 2 makes it a gray image again; 0 otherwise.
  int32_t SetImageAsMask(int32_t kind);
  // The selected image's Mask (a stencil-capable mask image) or SMask (a gray one) refers to the image.
  int32_t SetImageMaskFromImage(TKavrelHandle maskImage);
  // reset 1 removes Decode; another value writes or flips the inverting Decode array.
  int32_t ReverseImage(int32_t reset);
  int32_t ReplaceImage(TKavrelHandle originalImage, TKavrelHandle newImage);
  int32_t SetImageOptional(TKavrelHandle group);
  // The selected image's kept source bytes to a file (written through a temporary beside it) or stream;
  // 0 when there are none.
  int32_t SaveImageToFile(const std::u16string& fileName);
  int32_t SaveImageToStream(TStream& stream);
  // The JPEG quality of rendered pages, clamped to 1..100; always 1.
  int32_t SetJPEGQuality(int32_t quality);
  int32_t JPEGQuality() const { return FJPEGQuality; }
  // The registered image of the selected document with the handle, nullptr otherwise.
  TPDFImage* FindImage(TKavrelHandle image) const;

  // Rendering
  // Pages of the selected document rendered at dpi x zoom dots per inch, turned by rotation degrees on
  // top of the page's own /Rotate. A page number below 1 renders page 1, one above the page count the
  // last page. The selected page is selected again afterwards, also when the rendering raises; the
  // engine's exceptions pass (for example ERenderError for an output size beyond the renderer's
  // bounds, EPDFPasswordError for an encrypted document that no password has opened). Progress runs as one
  // part. Kinds: 0 BMP, 1 JPEG at JPEGQuality(), 2 placeable Windows metafile (72 units per inch), 3
  // enhanced metafile, 4 EPS, 5 PNG with the resolution recorded, 6 GIF, any other BMP.
  //
  // Draws the page onto the caller's cairo context in its current user space, one unit a pixel; the
  // context's state is as it was afterwards. 1.
  int32_t RenderPage(int32_t dpi, int32_t page, cairo_t* context, double zoom, double rotation);
  // Writes the rendered page into the stream as the kind says. 1.
  int32_t RenderPageToStream(int32_t dpi, int32_t page, int32_t kind, TStream& stream, double zoom, double rotation);
  // The bytes RenderPageToStream writes.
  void RenderPageToString(int32_t dpi, int32_t page, int32_t kind, double zoom, double rotation, std::string& data);
  // Renders the pages firstPage..lastPage (exchanged when lastPage is below firstPage, then cut to
  // 1..page count) each into its own file: every "%p" of the name part replaced by the page number
  // when the name holds one, else the number between name and extension (page.png: page1.png, ...). 1.
  int32_t RenderDocumentToFile(int32_t dpi, int32_t firstPage, int32_t lastPage, int32_t kind,
                               const std::string& fileName, double zoom, double rotation);
  // Keeps the name of an existing file as the drawing library's name (which changes nothing drawn); 0,
  // with the name unchanged, when the file does not exist.
  int32_t SetGDIPlusFileName(const std::string& fileName);
  const std::string& GDIPlusFileName() const { return FGDIPlusFileName; }
  // Option 1 sets the anti-alias switch, option 0 the full-drawing switch (off: later renderings draw in
  // plain mode, without anti-aliasing), to value 1 or 0; 0 for another option or value.
  int32_t SetGDIPlusOptions(int32_t option, int32_t value);
  // The quick preview of the selected page (TPDFPreview): the content of its layers drawn at width x
  // height pixels by a small interpreter of its own (paths, colours, text in "Arial" at the fonts'
  // widths, and only the images added while NeedImagePreview was on), white where nothing is drawn, as
  // JPEG bytes at JPEGQuality(). Resets LastErrorCode; jpeg is emptied first. Raises EPreviewError for
  // a side outside 1..32767 or more than 2^28 pixels, EPDFPasswordError for an encrypted document that no
  // password has opened; the engine's other exceptions pass too.
  void GetPagePreview(int32_t width, int32_t height, std::string& jpeg);
  // Writes GetPagePreview's bytes into the file through a temporary file beside it: 1 when written; 0
  // on any failure (an exception included), and the file is then as it was.
  int32_t SavePagePreview(int32_t width, int32_t height, const std::u16string& fileName);

  // Printing
  // Pages of the selected document printed as one job on a printer of the print service (CUPS,
  // platform/pfPrinter.h), each page drawn by the renderer onto the printer's page at the printer's
  // resolution. FirstPage below 1 becomes 1, LastPage below FirstPage becomes FirstPage, above the page
  // count the page count. Options (PrintOptions): bits 0-3 the scaling (1 the page fitted to the
  // printable area, 2 only shrunk to it, any other value its natural size), bit 4 turns and centres the
  // page on the paper, bits 8-23 450 + the index of the job title among the print titles (a value below
  // 450 or an index beyond the list: the title "Kavrel Document"). The selected page is selected again
  // afterwards.
  //
  // 1 when the whole job went to the printer. 0 when it did not, the job then cancelled at the print
  // service so that nothing of it prints: FirstPage beyond the page count (no job is made), a printer
  // name that neither a printer nor a custom printer has, a stopped printer or one that does not accept
  // jobs, the print service refusing the job or its data, a page that could not be drawn (the engine's
  // exceptions while drawing are answered so, not passed on). An encrypted document that no password has
  // opened raises EPDFPasswordError before any job is made.
  //
  // The printer of the name (a custom printer's name first, upper-cased, whose options are applied to
  // its printer), with the printer's default settings otherwise.
  int32_t PrintDocument(const std::string& printerName, int32_t firstPage, int32_t lastPage, int32_t options);
  // The same on a printer object the caller selected and set up (no job may be running on it).
  int32_t PrintDocumentToPrinterObject(TPrinter& printer, int32_t firstPage, int32_t lastPage, int32_t options);
  // The most print titles kept, and the most bytes they take: the options integer holds 450 + index in
  // 16 bits, so 65086 titles at most.
  static constexpr size_t kMaxPrintTitles = 65535 - 450 + 1;
  static constexpr size_t kMaxPrintTitleBytes = size_t{8} << 20;
  // (Scaling and 15) or (16 when Turn = 1) or ((450 + index of the title) shl 8). A title already in the
  // print titles (the same bytes) keeps its index; a new one is appended while the list is within
  // kMaxPrintTitles and kMaxPrintTitleBytes; beyond them the title bits stay 0 (the default title).
  int32_t PrintOptions(int32_t scaling, int32_t turn, const std::string& title);
  int32_t PrintTitleCount() const { return static_cast<int32_t>(FPrintTitles.size()); }
  // A custom printer (engine/render/uPDFPrinting.h) for the printer name, filed under a new name: the
  // upper-case hexadecimal MD5 digest of the number of custom printers and the local date and time
  // ("yyyy/mm/dd hh:nn:ss"), 32 characters, which is the answer.
  void NewCustomPrinter(const std::string& printerName, std::string& name);
  // SetOption on the custom printer filed under the upper-cased name; 0 when there is none or the value
  // is refused.
  int32_t SetupCustomPrinter(const std::string& customPrinter, int32_t option, int32_t value);
  // The custom printer filed under the upper-cased name; nullptr when none.
  TPDFCustomPrinter* FindCustomPrinter(const std::string& customPrinter) const;
  // The names of the print service's printers, each in double quotes, separated by commas; empty when
  // there are none.
  void GetPrinterNames(std::string& text);
  // Selects the printer as PrintDocument does (without applying a custom printer's options) and answers
  // its paper bins (TPDFCustomPrinter::GetPrinterBinList); empty for a name no printer has.
  void GetPrinterBins(const std::string& printerName, std::string& text);
  // The current printer of the facade's printer object: the print service's default until a printing
  // method selects another; empty when there is none.
  void GetDefaultPrinterName(std::string& text);
  // The facade's printer object (made on first use, with the print service's default printer).
  TPrinter& Printer();

  // Drawing
  // Shapes, paths, colours and line style on the selected page. Coordinates and lengths are in the
  // selected document's units and origin; angles are degrees (arcs clockwise from the top, rotations
  // counter-clockwise), colour components 0..1. Draw options of shapes: 0 stroke, 1 fill, 2 both; arcs
  // also 3 (both, outline closed); other values paint neither (the path is ended unpainted). Unless said
  // otherwise a method answers 1.
  int32_t StartPath(double x, double y);
  int32_t MovePath(double x, double y);
  int32_t AddLineToPath(double x, double y);
  int32_t AddCurveToPath(double x1, double y1, double x2, double y2, double x3, double y3);
  // An arc about the centre from the current point, by the angle (positive clockwise on the page). 0, with
  // nothing added, for an angle of 0 or not finite, or when the current point is the centre.
  int32_t AddArcToPath(double centerX, double centerY, double totalAngle);
  int32_t ClosePath();
  int32_t DrawPath(int32_t drawOptions);
  int32_t DrawPathEvenOdd(int32_t drawOptions);
  int32_t SetClippingPath();
  int32_t SetClippingPathEvenOdd();
  int32_t DrawLine(double x1, double y1, double x2, double y2);
  // Rectangles by their top left corner.
  int32_t DrawBox(double x, double y, double width, double height, int32_t drawOptions);
  int32_t DrawRoundedBox(double x, double y, double width, double height, double radius, int32_t drawOptions);
  // Circles and ellipses by their centre.
  int32_t DrawCircle(double x, double y, double radius, int32_t drawOptions);
  int32_t DrawEllipse(double x, double y, double width, double height, int32_t drawOptions);
  // Pie 1 draws a pie from the centre. 0, with nothing drawn, when the angles differ by more than 360,
  // are equal or are not finite, or for a radius not above 0.
  int32_t DrawArc(double x, double y, double radius, double startAngle, double endAngle, int32_t pie,
                  int32_t drawOptions);
  // The same on the ellipse of that width and height; 0 also for a width or height of 0.
  int32_t DrawEllipticArc(double x, double y, double width, double height, double startAngle, double endAngle,
                          int32_t pie, int32_t drawOptions);
  int32_t SetLineWidth(double width);
  // 0 and no change unless 0..3.
  int32_t SetLineCap(int32_t lineCap);
  int32_t SetLineJoin(int32_t lineJoin);
  // A dash or gap below 0.1 point draws solid lines.
  int32_t SetLineDash(double dashLength, double spaceLength);
  // Lengths separated by ",", taken up to the first that is not above 0; 0, with no change, when there
  // is none.
  int32_t SetCustomLineDash(const std::string& dashPattern, double phase);
  // The fill colour; the document remembers that one was set (barcodes are black otherwise).
  int32_t SetFillColor(double red, double green, double blue);
  int32_t SetFillColorCMYK(double c, double m, double y, double k);
  int32_t SetLineColor(double red, double green, double blue);
  int32_t SetLineColorCMYK(double c, double m, double y, double k);
  // A separation colour space with a CMYK alternate; 0 when the document has one of that name.
  int32_t AddSeparationColor(const std::string& colorName, double c, double m, double y, double k);
  // The tint of a separation colour of the document; 0 when it has none of that name.
  int32_t SetFillColorSep(const std::string& colorName, double tint);
  int32_t SetLineColorSep(const std::string& colorName, double tint);
  // 0 unless 0..100: the opacity becomes (100 - transparency) %.
  int32_t SetTransparency(int32_t transparency);
  // 0 unless 0..15: Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, HardLight,
  // SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity.
  int32_t SetBlendMode(int32_t blendMode);
  // A PostScript XObject of the trimmed text; its handle among the selected document's PostScript
  // XObjects (never reused), 0 for none.
  TKavrelHandle NewPostScriptXObject(const std::string& postScript);
  // Places it on the selected page; 0 for a handle that is not one of them.
  int32_t DrawPostScriptXObject(TKavrelHandle handle);
  // A captured page (CapturePage) placed into the box with top left (x, y); 0 for an invalid handle or
  // on an exception.
  int32_t DrawCapturedPage(TKavrelHandle capturedPage, double x, double y, double width, double height);
  // The same turned by the angle about (x, y), which is the box's lower left corner before the turn.
  int32_t DrawRotatedCapturedPage(TKavrelHandle capturedPage, double x, double y, double width, double height,
                                  double angle);

  // Barcodes
  // A barcode into the box with top left (x, y) on the selected page: type 1 Code 39, 2 EAN-13, 3 Code 128,
  // 4 Postnet, 5 Interleaved 2 of 5. A text ending in "/RC", "/RA" or "/RU" is turned clockwise,
  // counter-clockwise or upside down (the suffix is not encoded). Options: EAN-13 1 longer guard bars, 2 also
  // the digits, 3 also the ">" mark; Interleaved 2 of 5 1 and 3 append a check digit, 2 and 3 draw bearer
  // bars; 10 added to an option makes the bars 10 % narrower. Black unless a fill colour was set on the
  // document. 1 when drawn; 0 otherwise, with LastErrorCode 301 (type and option do not match), 302 (a
  // non-digit in an EAN-13 text), 303 (wrong EAN-13 check digit) or 0 (any other text the type refuses).
  // The content writer's state is the same afterwards, also when an exception passes.
  int32_t DrawBarcode(const std::string& text, int32_t barcodeType, double x, double y, double width, double height,
                      int32_t options);
  // The drawn width of a barcode whose narrow element (Code 39, Interleaved 2 of 5) or module is
  // narrowWidth wide; 0 for a type outside 1..5 or a text the type refuses (EAN-13 sets 302 and 303 as
  // DrawBarcode does, without clearing the last error code first). An orientation suffix is not measured.
  double GetBarcodeWidth(const std::string& text, int32_t barcodeType, double narrowWidth);
  // A Data Matrix (ECC 200, ASCII) symbol with its top left corner at (x, y), modules moduleWidth square;
  // symbolSize 0 chooses the size, 1..29 the sizes from 10 x 10 on. 0 unless encoding is 1, symbolSize
  // 0..29 and reserved 0, and 0 with nothing drawn when the text needs more codewords than the size holds.
  int32_t DrawDataMatrixSymbol(const std::string& text, double x, double y, double moduleWidth, int32_t encoding,
                               int32_t symbolSize, int32_t reserved);

  // Text output
  // Text on the selected page through its content writer, in the selected document's units and origin.
  // Texts are 8-bit and converted for the selected font; a document without fonts first gets the standard
  // font 4. Methods answer 1 unless said otherwise. The wrapping methods answer their empty result when the
  // width of "W" passes the width given (the Get* forms also when it equals it); the box methods answer 0 for
  // a negative height, and the drawing ones for a scaling of 0 with a justified alignment.
  int32_t DrawText(const std::string& text, double x, double y);
  int32_t AppendText(const std::string& text);
  // Moves the end of the last run right by count x the text height (points).
  int32_t AppendSpace(double count);
  // Character i at (x + spacing x i, y).
  int32_t DrawSpacedText(const std::string& text, double x, double y, double spacing);
  // 0 for an empty text or an angle outside 0..360.
  int32_t DrawRotatedText(const std::string& text, double x, double y, double angle);
  // Along the circle around (x, y), inside (1) or outside (0); 0 for an empty text, another inside value or
  // a radius not above 0.
  int32_t DrawTextArc(const std::string& text, double x, double y, double radius, double startAngle, int32_t inside);
  // Lines split at the separator.
  int32_t DrawMultiLineText(const std::string& separator, const std::string& text, double x, double y);
  int32_t DrawWrappedText(const std::string& text, double x, double y, double width);
  // The wrapped lines, each followed by the separator (GetWrappedTextBreakString: a line that ended at the
  // line-break text followed by it first).
  void GetWrappedText(const std::string& separator, const std::string& text, double width, std::string& result);
  void GetWrappedTextBreakString(const std::string& separator, const std::string& text, double width,
                                 std::string& result);
  double GetWrappedTextHeight(const std::string& text, double width);
  int32_t GetWrappedTextLineCount(const std::string& text, double width);
  // Box codes 0 centre, 1 top, 2 bottom, 3..5 the same on one line; the number of lines drawn.
  int32_t DrawTextBox(const std::string& text, double x, double y, double width, double height, int32_t boxCode);
  int32_t DrawRotatedTextBox(const std::string& text, double x, double y, double width, double height, double angle,
                             int32_t boxCode);
  // Codes 0, 1, 2 and 100..102 (no line but the last cut inside a word); the size shrinks until it fits.
  int32_t FitTextBox(const std::string& text, double x, double y, double width, double height, int32_t boxCode);
  int32_t FitRotatedTextBox(const std::string& text, double x, double y, double width, double height, double angle,
                            int32_t boxCode);
  // Measures in the document's units; the last error code becomes 0.
  double GetTextWidth(const std::string& text);
  double GetTextHeight();
  double GetTextAscent();
  double GetTextDescent();
  // 1 left, 2 top, 3 right, 4 bottom of the font box.
  double GetTextBound(int32_t which);
  // The font size in points.
  double GetTextSize();
  // 0 without a selected font.
  int32_t SetTextSize(double size);
  int32_t SetTextColor(double red, double green, double blue);
  int32_t SetTextColorCMYK(double c, double m, double y, double k);
  // 0 when the document has no separation colour of the name.
  int32_t SetTextColorSep(const std::string& colorName, double tint);
  int32_t SetTextHighlightColorSep(const std::string& colorName, double tint);
  int32_t SetTextUnderlineColorSep(const std::string& colorName, double tint);
  int32_t SetTextHighlightColor(double red, double green, double blue);
  int32_t SetTextUnderlineColor(double red, double green, double blue);
  int32_t SetTextHighlightColorCMYK(double c, double m, double y, double k);
  int32_t SetTextUnderlineColorCMYK(double c, double m, double y, double k);
  // 1 box, 2 rounded box, another value none.
  int32_t SetTextHighlight(int32_t style);
  // 1 underline, 2 double, 3 strike-out, 4 over-line, another value none.
  int32_t SetTextUnderline(int32_t style);
  int32_t SetTextUnderlineDash(double dashOn, double dashOff);
  // 1 centre, 2 right, 3..5 justified kinds, another value left.
  int32_t SetTextAlign(int32_t align);
  int32_t SetTextMode(int32_t mode);
  int32_t SetTextScaling(double percent);
  // Points.
  int32_t SetTextRise(double rise);
  // Lengths: extra space between lines, word and character spacing.
  int32_t SetTextSpacing(double spacing);
  int32_t SetTextWordSpacing(double spacing);
  int32_t SetTextCharSpacing(double spacing);
  int32_t ClearTextFormatting();
  // The selected document's line-break text of wrapping (may be empty).
  int32_t SetBreakString(const std::string& breakText);

  // Page text and text styles
  // The text of the selected page as the renderer's text collection finds it (the last error code becomes
  // 0): modes 0 and 1 plain text, a line per run of blocks on one baseline; 2 short CSV lines in points
  // from the page's lower left corner; 3 CSV lines with the four corners of every block in the document's
  // units, measured from the corner its origin names; 4 the same with every word a block of its own. Any
  // other mode gives an empty text. EPDFPasswordError for an encrypted document that no password has
  // opened.
  void GetPageText(int32_t mode, std::string& text);
  // The selected page's text and graphics put into two layers: the graphics, then the text (the page's
  // layers are combined first); the content writer continues the text layer. 1.
  int32_t SplitPageText();
  // The decoded content (respectively the text in a direct-access extraction mode: 0 plain text, 1 and 2
  // CSV lines, 3 and 4 the CSV lines of the renderer's text collection in points, 4 word by word) of page
  // pageNumber (1-based) of a file on disk, read by direct access without loading it. The file is opened
  // for reading only and closed before the answer. The text is cleared first and stays empty for a page
  // the file does not have. The last error code: 0, 401 (no such file, it cannot be read, or reading it
  // raised), 409 (no PDF header or no usable cross-reference data), 404 (encrypted, and the password,
  // taken as Windows-1252, opens it neither as user nor as owner, or a handler this engine does not read).
  void ExtractFilePageContent(const std::u16string& fileName, const std::u16string& password, int32_t pageNumber,
                              std::string& content);
  void ExtractFilePageText(const std::u16string& fileName, const std::u16string& password, int32_t pageNumber,
                           int32_t mode, std::string& text);
  // Replaces every occurrence of the search text in the selected layer's content, in one pass from its
  // start: the search goes on behind each inserted replacement, so text that a replacement holds, or forms
  // with the text around it, is never replaced again. The content is written back also when nothing was
  // replaced; the answer is the number of replacements (0 for an empty search text). Raises, changing
  // nothing, when the content would grow beyond 1 GiB.
  int32_t ReplaceTag(const std::string& searchText, const std::string& replacement);
  // The bytes FE FF and then each UTF-16 code unit of the text, high byte first.
  void ToPDFUnicode(const std::u16string& text, std::string& result);
  // Named text styles of the selected document (names compared exactly). SaveStyle stores the content
  // writer's text state under the name, replacing a style of that name (the standard font 4 is added
  // first when no font is selected); 1. ApplyStyle puts a style back on the content writer and the page:
  // 1, or 0 when the document has no style of the name. RemoveStyle: 1 when a style was removed, else 0.
  int32_t SaveStyle(const std::string& styleName);
  int32_t ApplyStyle(const std::string& styleName);
  int32_t RemoveStyle(const std::string& styleName);

  // HTML text
  // HTML-styled text on the selected page in the document's four HTML fonts (made as Helvetica and its
  // styles when unset), positions and lengths in the document's units and origin. The content writer's
  // state is kept across each call, also when it fails. A width not above 0 answers 0 and does nothing.
  int32_t DrawHTMLText(const std::string& text, double x, double y, double width);
  // rest is emptied first and then receives the text that did not fit, led by its format stack text.
  int32_t DrawHTMLTextBox(const std::string& text, double x, double y, double width, double height, std::string& rest);
  // The height the text takes in the column, in units; nothing is drawn. 0 for an empty text.
  double GetHTMLTextHeight(const std::string& text, double width);
  // The document's HTML font of a kind; the first of these calls of a document sets all four. 0 when the
  // handle is no font of the selected document. The first argument is not used.
  int32_t SetHTMLNormalFont(int32_t reserved, TKavrelHandle font);
  int32_t SetHTMLBoldFont(int32_t reserved, TKavrelHandle font);
  int32_t SetHTMLItalicFont(int32_t reserved, TKavrelHandle font);
  int32_t SetHTMLBoldItalicFont(int32_t reserved, TKavrelHandle font);

  // Form fields
  // Fields of the selected document's form by a 1-based number (plain) or a sub-field number of a
  // check-box or radio widget (0x55000000 + field * 256 + sub-entry); 0 or empty without a form.
  // Methods marked "plain" take only plain numbers and answer 0 or empty for a sub-field number; the
  // others take both. Setters answer 1 when the field was found and the arguments were in range.
  // The 1-based number of the first field whose full title equals the title (case-sensitive); 0 for none.
  int32_t FindFormFieldByTitle(const std::string& title);
  void GetFormFieldTitle(int32_t field, std::string& text);                 // plain: the full title
  void GetFormFieldChildTitle(int32_t field, std::string& text);            // plain: the field's own partial name
  int32_t SetFormFieldChildTitle(int32_t field, const std::string& title);  // plain
  // The field type 0..6 (unknown, text, push button, check box, radio group, choice, signature).
  int32_t GetFormFieldType(int32_t field);
  // Plain: 2 for a combo box (Ff bit 18), 1 for another field, 0 without one.
  int32_t GetFormFieldChoiceType(int32_t field);
  void GetFormFieldValue(int32_t field, std::string& text);            // plain
  int32_t SetFormFieldValue(int32_t field, const std::string& value);  // plain
  void GetFormFieldValueByTitle(const std::string& title, std::string& text);
  // 1 when at least one field of that full title took the value.
  int32_t SetFormFieldValueByTitle(const std::string& title, const std::string& value);
  void GetFormFieldDefaultValue(int32_t field, std::string& text);
  int32_t SetFormFieldDefaultValue(int32_t field, const std::string& value);
  // Plain: the sub-entries of a check box, radio group ("Off" first, then the states) or choice (options).
  int32_t GetFormFieldSubCount(int32_t field);
  void GetFormFieldSubName(int32_t field, int32_t sub, std::string& text);  // sub is 1-based
  // The sub-field number of sub-entry sub of a check box or radio group; 0 when the field or the
  // sub-entry is out of range or the numbers do not fit the packing (field above 65535, sub above 255).
  int32_t GetFormFieldSubTempIndex(int32_t field, int32_t sub);
  // Adds a radio button with the state name to a radio group, places it on the selected page and answers
  // its sub-field number; 0 for another field or when the number would not fit the packing.
  int32_t AddFormFieldSub(int32_t field, const std::string& stateName);
  int32_t GetFormFieldKidCount(int32_t field);
  int32_t FormFieldHasParent(int32_t field);
  // A new field of type 1..6 (dots are taken out of the title) on the selected page (a radio group gets
  // its widgets through AddFormFieldSub); creates the form when the document has none. Answers the new
  // field's number, 0 on failure.
  int32_t NewFormField(const std::string& title, int32_t type);
  // Plain: takes the field out of the form and its widgets out of their pages' Annots.
  int32_t DeleteFormField(int32_t field);
  // Draws the field's appearance into its page's content and deletes the field (a plain number);
  // 0 for a signature or unknown field.
  int32_t FlattenFormField(int32_t field);
  int32_t GetFormFieldFlags(int32_t field);                 // plain
  int32_t SetFormFieldFlags(int32_t field, int32_t flags);  // plain
  int32_t GetFormFieldReadOnly(int32_t field);              // plain
  int32_t SetFormFieldReadOnly(int32_t field, int32_t readOnly);
  int32_t GetFormFieldRequired(int32_t field);  // plain
  int32_t SetFormFieldRequired(int32_t field, int32_t required);
  // Plain: the no-export bit (Ff bit 3).
  int32_t GetFormFieldExportable(int32_t field);
  int32_t SetFormFieldExportable(int32_t field, int32_t noExport);
  // Kind 1 multiline, 2 password, 3 file select, 4 do not spell check, 5 do not scroll, 6 comb: the bit of
  // the field's own flags; 0 for other kinds.
  int32_t GetFormFieldTextFlags(int32_t field, int32_t kind);
  // Each argument 1 sets its bit, anything else clears it; the comb bit is cleared.
  int32_t SetFormFieldTextFlags(int32_t field, int32_t multiline, int32_t password, int32_t fileSelect,
                                int32_t doNotSpellCheck, int32_t doNotScroll);
  int32_t GetFormFieldComb(int32_t field);
  int32_t SetFormFieldComb(int32_t field, int32_t comb);
  int32_t GetFormFieldAnnotFlags(int32_t field);
  int32_t SetFormFieldAnnotFlags(int32_t field, int32_t flags);
  int32_t GetFormFieldVisible(int32_t field);
  int32_t SetFormFieldVisible(int32_t field, int32_t visible);  // plain
  int32_t GetFormFieldPrintable(int32_t field);
  int32_t SetFormFieldPrintable(int32_t field, int32_t printable);  // plain
  // Kind 0 left, 1 top, 2 width, 3 height in the document's units and origin; 0.0 for other kinds.
  double GetFormFieldBound(int32_t field, int32_t kind);
  int32_t SetFormFieldBounds(int32_t field, double left, double top, double width, double height);
  // The 1-based number of the page whose Annots hold the widget; 0 when none does.
  int32_t GetFormFieldPage(int32_t field);
  // Moves the widget to the page's Annots; the selected page stays selected.
  int32_t SetFormFieldPage(int32_t field, int32_t page);
  // The 1-based position of the widget in its page's Annots; 0 when it is not there.
  int32_t GetFormFieldTabOrder(int32_t field);
  int32_t SetFormFieldTabOrder(int32_t field, int32_t position);
  // The field's place in the calculation order (0-based, negative: last).
  int32_t SetFormFieldCalcOrder(int32_t field, int32_t position);
  void GetFormFieldDescription(int32_t field, std::string& text);                  // plain
  int32_t SetFormFieldDescription(int32_t field, const std::string& description);  // plain
  void GetFormFieldCaption(int32_t field, std::string& text);
  int32_t SetFormFieldCaption(int32_t field, const std::string& caption);
  int32_t GetFormFieldAlignment(int32_t field);
  int32_t SetFormFieldAlignment(int32_t field, int32_t alignment);  // 0..3
  int32_t GetFormFieldMaxLen(int32_t field);
  int32_t SetFormFieldMaxLen(int32_t field, int32_t maxLen);  // maxLen >= 0
  int32_t GetFormFieldRotation(int32_t field);
  int32_t SetFormFieldRotation(int32_t field, int32_t angle);  // a multiple of 90
  // The fonts of the form's default resources (n is 1-based).
  int32_t GetFormFontCount();
  void GetFormFontName(int32_t n, std::string& text);
  // Enters a font of the selected document in the default resources; the font count, 0 for another handle.
  int32_t AddFormFont(TKavrelHandle font);
  void GetFormFieldFontName(int32_t field, std::string& text);
  int32_t SetFormFieldFont(int32_t field, int32_t n);                     // n: 1..GetFormFontCount()
  int32_t SetFormFieldStandardFont(int32_t field, int32_t standardFont);  // 0..13
  double GetFormFieldTextSize(int32_t field);                             // points
  // Points; a form without default-resource fonts first gets Helvetica.
  int32_t SetFormFieldTextSize(int32_t field, double size);
  // Colours: components 0..1 (checked for the text colour), component numbers 1..3.
  double GetFormFieldColor(int32_t field, int32_t component);
  int32_t SetFormFieldColor(int32_t field, double red, double green, double blue);
  int32_t SetFormFieldColorCMYK(int32_t field, double cyan, double magenta, double yellow, double black);
  // Separation colours of the document (AddSeparationColor) by name, registered in the form's resources.
  int32_t SetFormFieldColorSep(int32_t field, const std::string& colorName, double tint);
  int32_t SetFormFieldBackgroundColor(int32_t field, double red, double green, double blue);
  int32_t SetFormFieldBackgroundColorCMYK(int32_t field, double cyan, double magenta, double yellow, double black);
  int32_t SetFormFieldBackgroundColorSep(int32_t field, const std::string& colorName, double tint);
  double GetFormFieldBackgroundColor(int32_t field, int32_t component);
  int32_t SetFormFieldBorderColor(int32_t field, double red, double green, double blue);
  int32_t SetFormFieldBorderColorCMYK(int32_t field, double cyan, double magenta, double yellow, double black);
  int32_t SetFormFieldBorderColorSep(int32_t field, const std::string& colorName, double tint);
  double GetFormFieldBorderColor(int32_t field, int32_t component);
  // Style 0 solid, 1 dashed, 2 beveled, 3 inset, 4 underline (others: solid); lengths in units.
  int32_t SetFormFieldBorderStyle(int32_t field, int32_t style, double width, double dash, double gap);
  int32_t GetFormFieldBorderStyle(int32_t field);
  // Kind 1 width, 2 dash length, 3 gap length in units; 0.0 for other kinds.
  double GetFormFieldBorderProperty(int32_t field, int32_t kind);
  // Mode 0 none, 1 invert, 2 outline, 3 push (others: none).
  int32_t SetFormFieldHighlightMode(int32_t field, int32_t mode);
  // Kind 0 normal, 1 rollover, 2 down; the captured page (CapturePage) becomes the icon.
  int32_t SetFormFieldIcon(int32_t field, int32_t iconKind, TKavrelHandle capturedPage);
  // Caption position 0..6; scale-when 0 always, 1 bigger, 2 smaller, 3 never; scale type 0 anamorphic,
  // 1 proportional; the icon's place in percent (clamped to 0..100).
  int32_t SetFormFieldIconStyle(int32_t field, int32_t captionPosition, int32_t scaleWhen, int32_t scaleType,
                                int32_t xPercent, int32_t yPercent);
  // Style 0 cross, 1 check, 2 dot, 3 styled check, 4 styled dot; alignment 0 left, 1 centre, 2 right.
  int32_t SetFormFieldCheckStyle(int32_t field, int32_t checkStyle, int32_t alignment);
  // The optional content group (NewOptionalContentGroup) governs the widget.
  int32_t SetFormFieldOptional(int32_t field, TKavrelHandle group);
  // Plain: the trigger's script ("U": the field's action, other names: its additional actions), stored
  // as the document's JavaScript mode says.
  int32_t FormFieldJavaScriptAction(int32_t field, const std::string& trigger, const std::string& script);
  void GetFormFieldJavaScript(int32_t field, const std::string& trigger, std::string& text);  // plain
  int32_t FormFieldWebLinkAction(int32_t field, const std::string& trigger, const std::string& uri);
  void GetFormFieldWebLink(int32_t field, const std::string& trigger, std::string& text);
  // NeedAppearances of the form: on when the flag is not 0; 0 without a form.
  int32_t SetNeedAppearances(int32_t flag);
  int32_t UpdateAppearanceStream(int32_t field);
  int32_t RemoveAppearanceStream(int32_t field);

  // Annotations and XFA
  // The annotations of the selected page (numbers 1-based; codes as TPDFAnnots lists them). The
  // rectangle codes 105..108 of GetAnnotDblProperty come in the document's units, left (105) and bottom
  // (106) measured from the document's origin. Unknown numbers or codes answer 0 or the empty text.
  int32_t AnnotationCount();
  double GetAnnotDblProperty(int32_t annotation, int32_t code);
  int32_t GetAnnotIntProperty(int32_t annotation, int32_t code);
  void GetAnnotStrProperty(int32_t annotation, int32_t code, std::string& text);
  // 1 when the annotation took the contents.
  int32_t SetAnnotContents(int32_t annotation, const std::string& text);
  // XFA data of the selected document's form. "getxfa:name" reads the packet of the name (the single
  // XFA stream for an empty name), "setxfa:name" writes one; other paths name a data value (dotted
  // path). Without a form: the empty text, 0.
  void GetXFAFormFieldValue(const std::string& path, std::string& value);
  int32_t SetXFAFormFieldValue(const std::string& path, const std::string& value);
  // Access 1 nonInteractive, 2 open, 3 protected, 4 readOnly; another value answers 0.
  int32_t SetXFAFormFieldAccess(const std::string& path, int32_t access);
  // The width in the document's units; 0 or less hides the border.
  int32_t SetXFAFormFieldBorderWidth(const std::string& path, double width);
  // Components 0..1.
  int32_t SetXFAFormFieldBorderColor(const std::string& path, double red, double green, double blue);
  // Presence 1 visible, 2 invisible, 3 hidden; another value answers 0.
  int32_t SetXFAFormFieldBorderPresence(const std::string& path, int32_t presence);

  // Signing
  // Signs the selected document with the certificate and key of a PKCS#12 file and writes the signed
  // document to the output file: a new signature field (visible with the image and the signer's text in
  // the box x, y, width, height of the document's units and origin; invisible when width or height is 0),
  // an update saved with a placeholder for the signature, the SHA-1 digest of everything around the
  // placeholder signed as PKCS#7 signed data (the chain included) and written into it. Texts are 8-bit,
  // file names UTF-8. Result: 0 signed (the document is then removed from the facade); 1 no output file
  // name; 2 no certificate file name; 3 the certificate file does not exist; 4 it could not be loaded
  // (damaged, wrong password); 5 it holds no private key; 6 any failure while signing. On 1 to 6 the
  // document stays open and selected as it was (on 6 the signature field and its appearance page are
  // taken away again) and no output file is written: the file is replaced only by a signed document.
  int32_t DigiSign(const std::string& outputFile, const std::string& imageFile, const std::string& signerName,
                   const std::string& reason, const std::string& location, const std::string& contactInfo,
                   const std::string& certificateFile, const std::string& certificatePassword, int32_t x, int32_t y,
                   int32_t width, int32_t height);
  // The text of a visible signature, lines separated by CR LF: the signer and the date always,
  // then the reason, the location and the contact information each when not empty.
  static std::string SignatureAppearanceText(const std::string& signerName, const std::string& date,
                                             const std::string& reason, const std::string& location,
                                             const std::string& contactInfo);
  // The name of a new signature field among the titles of the existing signature fields: "Signature1"
  // without any; else the title with the highest number (its digits read as one number) gives its other
  // characters followed by that number plus 1 (counted as a decimal text, so any number of digits
  // counts on). False when no title has digits.
  static bool NextSignatureFieldName(const std::vector<std::string>& signatureTitles, std::string& name);
  // Ghostscript
  // Methods that run an outside Ghostscript library (engine/render/uPDFGhostScript.h) on files, not on
  // loaded documents. GhostScriptInit loads the library once to check it: with all six functions it
  // keeps the path (an empty path: the default library) and answers 1 (the library stays mapped until
  // the next run, which then does not map it anew), else 0 and the path accepted before stays. Without
  // an accepted path the other methods answer 0 and touch nothing.
  //
  // The working methods never run a shell and never let a name be more than a name: the input is read
  // through a descriptor of it (so that "@", "-" and "%" device prefixes mean nothing), Ghostscript
  // always runs with -dSAFER and writes a temporary file beside the output (every "%" of its name
  // doubled), which replaces the output only when the run succeeded and its result was checked. On every
  // failure the output stays as it was and no temporary file is left. An output that is the input (the
  // same file by device and inode, whatever its name) is refused. Nothing reaches standard output or
  // error. Every exception is caught (answer 0).
  //
  // The input is only ever read as PDF: Ghostscript opens it with its PDF interpreter (runpdf), so a
  // file that is PostScript, or PostScript before a PDF header, never runs as a program. Each run is a
  // child process of its own under the limits below, with a temporary folder of its own (removed after
  // it), so that nothing Ghostscript does can crash, hang or write into the caller. An AES-256 file of
  // revision 5 is handed to Ghostscript as a copy our own handler deciphers (in a folder of the call's
  // own under the temporary path, removed on every path).
  int32_t GhostScriptInit(const std::string& libraryPath);
  const std::string& GhostScriptPath() const { return FGhostScriptPath; }
  // Page (1-based) of the input as a JPEG (device other than 1) or 24-bit PNG (device 1) file at the
  // resolution, raised to 36 dpi and limited to 2400; a password opens an encrypted input. 1 when the
  // output is that image.
  int32_t GhostScriptGetPagePreview(const std::string& inputFile, const std::string& outputFile,
                                    const std::string& password, int32_t page, int32_t resolution, int32_t device);
  // The input converted to PDF/A-2 with an sRGB output intent; 1 only when our own loader reads the
  // output whole (its table as written, every object and every page with its content), it carries the
  // pdfaid part in its XMP metadata and an OutputIntent and has the input's pages (an input our own
  // loader cannot read is not converted).
  int32_t GhostScriptGetPDFA(const std::string& inputFile, const std::string& outputFile);
  // The bounds of every Ghostscript run (which runs in a child process of its own, so that a crash, a
  // hang or a runaway allocation inside Ghostscript ends the run, never the caller): CPU seconds,
  // wall-clock seconds and memory in MiB; a value below 1 stands for its default (120 s, 300 s,
  // 2048 MiB). A run past a bound answers 0.
  int32_t SetGhostScriptLimits(int32_t cpuSeconds, int32_t wallSeconds, int32_t memoryMegabytes);
  const TGhostscriptLimits& GhostScriptLimits() const { return FGhostScriptLimits; }
  // A linearized copy of the input (libqpdf writes it; Ghostscript's own linearized files fail their
  // hint tables); the path of an accepted Ghostscript library is still the precondition.
  int32_t GhostScriptGetLinearized(const std::string& inputFile, const std::string& outputFile);
  // The command lines of the two Ghostscript methods, argument 0 the program name: input is the name
  // Ghostscript reads (passed joined to "-f"), output the name it writes (every "%" doubled in
  // -sOutputFile, so that no "%d" or "%pipe%" of it is interpreted).
  static std::vector<std::string> GhostScriptPreviewArguments(const std::string& input, const std::string& output,
                                                              const std::string& password, int32_t page,
                                                              int32_t resolution, int32_t device);
  // definitionFile is the PDFA_def.ps beside the engine's module, profile the ICC profile it embeds.
  static std::vector<std::string> GhostScriptPDFAArguments(const std::string& input, const std::string& output,
                                                           const std::string& definitionFile,
                                                           const std::string& profile);
  // The folder of the engine's module with its trailing "/" (where PDFA_def.ps lies).
  static std::string EngineModuleFolder();

  // Direct access
  // PDF files worked on directly while they stay open, without loading them into a document. A file
  // handle, a page reference and a captured-page reference are 32-bit identifiers, never addresses:
  // handles are looked up among the open files, references among those the same file handed out (a
  // reference of one file given to another file's method fails), and identifiers are never reused. A page
  // reference must also still name a page of the file. Every method answers 0, 0.0 or an empty text when
  // its handle or one of its references is not valid; no exception comes from these checks. Lengths and
  // positions are in points. Changes stay in memory until DAAppendFile or DASaveAsFile writes them;
  // DACloseFile discards them; a successful save closes the handle.
  //
  // Opens the file for reading and writing and holds it (another handle, of this or another process, does
  // not open it until it is closed; others may still read it); 0 for every reason of failure (missing,
  // in use, not a PDF file, unreadable cross-reference data, a refused password, an encryption this
  // engine does not read). Damaged cross-reference data is read as a loaded document reads it (entries
  // that miss their objects repaired by a scan for object headers, sections the reader's windows miss
  // read from the whole file), and stream data runs to its "endstream" when /Length does not end it.
  TKavrelHandle DAOpenFile(const std::u16string& fileName, const std::string& password);
  // Closes the file and forgets its references; 1, or 0 for an unknown handle.
  int32_t DACloseFile(TKavrelHandle file);
  // Appends the changes to the open file as an incremental update (written even without changes) and
  // closes the handle: 1 only when the update was written. The file must still be the one opened, of the
  // size it had; a failed append cuts the file back to that size and keeps the handle open. The update
  // starts on a line of its own. A changed object whose generation no table line may hold (above 65535)
  // is not written (the file's references keep that generation): the append fails.
  int32_t DAAppendFile(TKavrelHandle file);
  // Writes a complete new file (header version "1.4"; numbers without an object become free entries of
  // the table) and closes the handle; 1 when written. LastErrorCode: 0 written, 501 unknown handle, 402
  // the target may not be replaced (it is the file of this or another open handle, or read-only), 403 the
  // writing failed (also when the file's catalog cannot be read: a copy would be no PDF file, so nothing
  // is written). The target is replaced only by a complete file; on failure the handle stays open.
  // Progress runs from 0 to 100 as one part.
  int32_t DASaveAsFile(TKavrelHandle file, const std::u16string& fileName);
  // The root node's /Count (1 when missing); read once and kept while the page tree does not change.
  int32_t DAGetPageCount(TKavrelHandle file);
  // The reference of page n (1-based); 0 for 0 or a number above the page count.
  int32_t DAFindPage(TKavrelHandle file, int32_t pageNumber);
  // A new page of 612 x 792 points at the end; its reference. The methods that make objects (new pages,
  // captured pages, drawn captured pages) make none when the object numbers would run past 2^31 - 1.
  int32_t DANewPage(TKavrelHandle file);
  // Appends count new pages; the page count after it.
  int32_t DANewPages(TKavrelHandle file, int32_t count);
  // Takes the page out of the page tree (the page object stays); 1 for a valid page.
  int32_t DAHidePage(TKavrelHandle file, int32_t page);
  // The page's content becomes a new Form XObject (its box the media box, or with boxSwitch 1 the crop
  // box when there is one) and the page leaves the tree; the captured-page reference, 0 on failure.
  int32_t DACapturePage(TKavrelHandle file, int32_t page);
  int32_t DACapturePageEx(TKavrelHandle file, int32_t page, int32_t boxSwitch);
  // Draws a page captured from the same file scaled into the rectangle with lower-left corner (x, y); 0
  // when nothing was drawn (a coordinate or size that is not finite, a size of 0, a captured page
  // without a usable box).
  int32_t DADrawCapturedPage(TKavrelHandle file, int32_t captured, int32_t page, double x, double y, double width,
                             double height);
  // The inherited media box's width and height (0 without one).
  double DAGetPageWidth(TKavrelHandle file, int32_t page);
  double DAGetPageHeight(TKavrelHandle file, int32_t page);
  // Media box and crop box [0 0 width height]; 1 for a valid page.
  int32_t DASetPageSize(TKavrelHandle file, int32_t page, double width, double height);
  // Moves the page before the target (after it when after is not 0); 1 when both are valid pages listed
  // by their parents.
  int32_t DAMovePage(TKavrelHandle file, int32_t page, int32_t target, int32_t after);
  // The inherited /Rotate (0 without one).
  int32_t DAPageRotation(TKavrelHandle file, int32_t page);
  // Sets /Rotate to the angle as given (negative and above 360 accepted); 0 at once for an angle that is
  // not a multiple of 90. The fourth argument is not used.
  int32_t DARotatePage(TKavrelHandle file, int32_t page, int32_t angle, int32_t unused);
  // An entry of the information dictionary ("Title", "Author", ...) as 8-bit text, and a new value (a
  // file without an information dictionary gets one; 0 when /Info names something else).
  void DAGetInformation(TKavrelHandle file, const std::string& key, std::string& text);
  int32_t DASetInformation(TKavrelHandle file, const std::string& key, const std::string& value);
  // The decoded content streams of the page, joined.
  void DAGetPageContent(TKavrelHandle file, int32_t page, std::string& text);
  // The page's text: mode 0 plain text, 1 and 2 CSV lines of the direct text extractor; 3 the CSV lines
  // of the renderer's text collection (points of the page's user space), 4 the same word by word; other
  // modes an empty text.
  void DAExtractPageText(TKavrelHandle file, int32_t page, int32_t mode, std::string& text);
  // The page rendered at dpi dots per inch as the bytes of a file of the format: 0 BMP, 1 JPEG (of
  // JPEGQuality), 2 and 3 metafiles, 4 EPS text, 5 PNG (the dpi as its resolution), 6 GIF; any other
  // format an empty text. The renderer's failures pass on as ERenderError: a page or dpi whose output
  // would be empty or beyond the renderer's bounds. The drawing options are the facade's
  // (SetGDIPlusOptions), as for the facade's own rendering.
  // Encrypted files are decrypted as they are read.
  void DARenderPageToString(TKavrelHandle file, int32_t page, int32_t format, double dpi, std::string& bytes);
  // A new list of the images the page draws (image XObjects, in drawing order); its identifier stays
  // valid until the handle is closed, for that handle only. 0 for an invalid handle or page.
  int32_t DAGetPageImageList(TKavrelHandle file, int32_t page);
  // The number of images in the list.
  int32_t DAGetImageListCount(TKavrelHandle file, int32_t list);
  // Image index (1-based) of the list: 400 its kind (2 the decoded image as a BMP file, 3 CCITT fax data
  // as a TIFF file), 401 its width, 402 its height in pixels; other codes 0.
  int32_t DAGetImageIntProperty(TKavrelHandle file, int32_t list, int32_t index, int32_t code);
  // Where the image lies on the page, in points of the page's user space: 501/502 x/y of its upper-left
  // corner, 503/504 the upper-right, 505/506 the lower-right, 507/508 the lower-left; other codes 0.
  double DAGetImageDblProperty(TKavrelHandle file, int32_t list, int32_t index, int32_t code);
  // The image's bytes as its kind says.
  void DAGetImageDataAsString(TKavrelHandle file, int32_t list, int32_t index, std::string& bytes);
  // The image's bytes written to the file (through a temporary file beside it that replaces it only when
  // complete); 0 when there are no bytes or the writing fails.
  int32_t DASaveImageDataToFile(TKavrelHandle file, int32_t list, int32_t index, const std::u16string& fileName);

  // File merging and extraction
  // Files merged and pages extracted by direct access: the inputs are read object by object and never
  // loaded as documents, and every output file is written through WriteOutputFile (a temporary file
  // beside it that replaces it only when complete).
  //
  // MergeStreams: the first file's objects keep their numbers, the second's follow them (number + L1,
  // L1 the first file's last object number); the second file's root node becomes the last kid of the
  // first one's, its pages carrying their inherited boxes and rotation; the second form's fields join the
  // first form when both files have one, and the second form becomes the merged file's when only it
  // exists. The copies leave out cross-reference streams, object streams (their objects are written one
  // by one) and linearization parameters. Answers 1 when written, 0 with 410 when either file is
  // encrypted, 0 with 409 when either file's header, cross-reference data, catalog or root node with its
  // kids cannot be read, or when L1 + L2 + 1 does not fit in 31 bits or a reader's entry limit. Resets no error code;
  // a failure while writing passes on as an exception.
  int32_t MergeStreams(TStream& first, TStream& second, TStream& output);
  // MergeStreams on two readers made already.
  int32_t MergeReaders(class TSmartPDFReader& reader1, class TSmartPDFReader& reader2, TStream& output);
  // MergeStreams on two files into a third. Answers 1 or 0 with the last error code: 401 an input is
  // missing or unreadable, 402 the output may not be replaced (read-only, or one of the inputs), 403
  // writing failed, 409 and 410 as MergeStreams. On failure the output stays as it was.
  int32_t MergeFiles(const std::u16string& first, const std::u16string& second, const std::u16string& output);
  // Merges the files of a named list in order (each step through a private temporary file in the
  // temporary folder, removed on every path) and writes the output only when every merge succeeded. The
  // answer is the number of files merged before the first failure (0 without a usable temporary folder
  // or a list of at least two files); the output written last may still fail (402, 403), which answers
  // 0. Progress runs over the merges as parts.
  int32_t MergeFileList(const std::u16string& listName, const std::u16string& outputName);
  // Writes a file holding the pages of the range text (as TSmartPDFDocument::ExtractPages reads it) and
  // every object they still use, with the input's numbers. 1 when written; 0 with 401 (input missing or
  // unreadable), 402 (output read-only or the input itself), 403 (writing failed, or any exception: no
  // partial output is left) or 409 (no readable header, cross-reference data, catalog, or root node with
  // its kids, or a range naming pages of which the tree holds none). A page named
  // more than once is written once per mention, each mention after the first as a copy of the page.
  int32_t ExtractFilePages(const std::u16string& inputName, const std::u16string& outputName,
                           const std::u16string& ranges);

  // File analysis and file security
  // Reads a file by direct access (without loading it) and keeps an analysis of it, answered by a handle
  // of the facade's registry of analyses (0 for none). The lines, by 0-based index: 0 the full path of
  // the name (absolute, "." and ".." resolved, UTF-8); 1 the file size in bytes; 2 to 7 the information
  // entries Author, Title, Subject, Keywords, Creator, Producer; 8 the header's version text; 9 the /Count
  // of the root page-tree node; 10 and 11 CreationDate and ModDate as stored; 12 empty; 13 "None" for an
  // unencrypted file, else "Owner" when the password is the owner's, else "User"; 14 to 19 empty; 20 to
  // 30 the file's security answers 0 to 10 (TSmartPDFInfo::GetSecurityInfo); 31 the number of entries of
  // the AcroForm's Fields array; 32 the number of names that follow; 33 on the full names of the unsigned
  // signature fields among them. The registry keeps the analysis only when every line was made.
  // Sets the last error code to 0 first; on failure the answer is 0 with 401 (no such file, it cannot be
  // read, or reading it raised), 409 (no header or cross-reference data), 404 (encrypted, and the password
  // opens it neither as user nor as owner, or a handler this engine does not read).
  TKavrelHandle AnalyseFile(const std::u16string& fileName, const std::u16string& password);
  // Removes and frees an analysis: 0 for the handle 0, else 1 (also for a handle the registry does not
  // hold, which changes nothing).
  int32_t DeleteAnalysis(TKavrelHandle analysis);
  // Line index of an analysis; empty (the text is cleared first) for an unknown handle or an index
  // outside the lines.
  void GetAnalysisInfo(TKavrelHandle analysis, int32_t index, std::string& text);
  // The number of analyses the registry holds.
  int32_t AnalysisCount() const { return static_cast<int32_t>(FAnalyses.size()); }
  // The decoded XML metadata stream of the catalog of a file on disk (the text is cleared first; empty
  // when there is none). The last error code is set to 0 first; 401 no such file or reading raised, 409
  // no header or cross-reference data, 404 encrypted and the empty password does not open it.
  void GetFileMetadata(const std::u16string& fileName, std::string& text);
  // Writes an encrypted copy of an unencrypted file, object by object: level 0 RC4 40 bits, 1 RC4 128
  // bits, 2 AES 128 bits; the permission value as Permissions builds it (its first option set from bits 0
  // to 3, the second from bits 4 to 7). The header names the file's version, raised to "1.4" for level 1
  // and "1.6" for level 2 when it compares below them; the Encrypt dictionary is the object after the
  // file's last; cross-reference and object streams are written as null (their objects are written one by
  // one, each encrypted with its own key), and the file ends with a classic table. Passwords are taken as
  // Windows-1252 bytes. 1 when the output was written; 0 with the last error code 407 (level), 408 (check
  // byte), 401 (input missing or unreadable), 402 (the output is the input, or read-only), 409 (no header
  // or cross-reference data, or they name no readable catalog and root page node: the direct reader does
  // not repair tables, and a copy without them would hold no pages), 406 (already encrypted), 403
  // (creating or writing failed, or an exception).
  // The output file is replaced only when it was written whole; on every failure it stays as it was.
  int32_t EncryptFile(const std::u16string& inputName, const std::u16string& outputName,
                      const std::u16string& ownerPassword, const std::u16string& userPassword, int32_t level,
                      int32_t permissions);
  // Writes an unencrypted copy of a file encrypted with the standard security handler, object by object,
  // with the password given (user or owner): the trailer without Encrypt and Prev, the Encrypt dictionary,
  // cross-reference and object streams written as null, the header's version kept. 1 when written; 0 with
  // 401, 402, 409 as EncryptFile, 405 (not encrypted, or with a handler this engine does not read), 404
  // (the password opens it neither as user nor as owner), 403. The output is replaced only when complete.
  int32_t DecryptFile(const std::u16string& inputName, const std::u16string& outputName,
                      const std::u16string& password);

  // ---- used by the other facade families ----
  double UnitsToPoints(double length) const;
  double XToPoints(double x) const;
  double YToPoints(double y) const;
  void DocumentProgress(int32_t percent) { FProgress.Report(percent); }
  TKavrelProgress& Progress() { return FProgress; }
  // The selected document; raises when none is selected (after the last one was removed).
  TPDFDocument& Document() const;
  TPDFDocument* FindDocument(TKavrelHandle document) const;
  TPDFFont* FindFont(TKavrelHandle font) const;

 private:
  struct TDocumentEntry {
    TKavrelHandle Handle;
    std::unique_ptr<TPDFDocument> Document;
  };
  std::unique_ptr<TPDFDocument> MakeDocument();
  TKavrelHandle AppendDocument(std::unique_ptr<TPDFDocument> document);
  int32_t IndexOfDocument(TKavrelHandle document) const;
  int32_t LoadDocument(const std::function<bool(TPDFDocument&)>& load);

  uint8_t FCheckXREFMode = 0;
  std::vector<TDocumentEntry> FDocuments;
  TKavrelHandle FNextDocumentHandle = 1;
  TPDFDocument* FSelectedDocument = nullptr;
  TPDFImage* FSelectedImage = nullptr;
  TPDFFont* FSelectedFont = nullptr;
  int32_t FLastErrorCode = 0;
  std::string FTempPath;
  TKavrelProgress FProgress;
  // Drawing, private
  // The content writer of the selected page of the selected document.
  class TPDFPainter& PagePainter() const;
  // The PostScript XObjects handed out, by the handle of their document.
  std::unordered_map<TKavrelHandle, std::unique_ptr<class TPDFHandleRegistry>> FPostScriptHandles;
  // Barcodes, private
  // Checks and prepares the text of a barcode type (digits kept, check digits appended); false when the
  // type refuses it, with the EAN-13 codes 302 and 303 set. forWidth: the Interleaved 2 of 5 rule of
  // GetBarcodeWidth (an odd count always gets its check digit).
  bool PrepareBarcodeText(std::string& text, int32_t barcodeType, int32_t option, bool forWidth);
  // Text output, private
  // Adds the standard font 4 to a document without fonts.
  void TextFontGuard();
  // The text converted for the selected font (as it is without one).
  std::string EncodeForFont(std::string_view text) const;
  // Converted in the parts between occurrences of the break text, which stays as it is.
  std::string EncodeWithBreaks(std::string_view text, std::string_view breakText) const;
  // The width of "W" in the document's units.
  double WidthOfW();
  // The separation colour of the name registered on the selected page and its resource name; false when
  // the document has none of that name.
  bool RegisterSeparation(const std::string& colorName, std::string& resourceName);
  // A scaling of 0 with a justified alignment, which the drawing methods refuse.
  bool ScalingRefused();
  // HTML text, private
  // Runs the drawing with the content writer's state saved before and put back after, also on failure;
  // the graphics state is reset first and, with clearFormatting, the text formatting too.
  void WithHTMLState(bool clearFormatting, const std::function<void(class TPDFPainter&)>& draw);
  int32_t SetHTMLFontOfKind(int32_t kind, TKavrelHandle font);
  // Page editing and merging
  struct TFileList {
    std::u16string Name;
    std::vector<std::u16string> Files;
  };
  std::vector<TFileList> FFileLists;
  const TFileList* FindFileList(const std::u16string& name) const;
  // Appends a new document with the pages of a range text of the selected document and selects it.
  int32_t ExtractRanges(const std::string& ranges);
  // Saving
  // Sets the selected document's ModDate to the current time.
  void StampModificationDate();

  // Optional content and graphics state members
  // The selected layer's content replaced, in the layer and in the content writer.
  void StoreLayerContent(const std::string& text);
  // Selects the selected font again after the content writer was loaded with another layer.
  void ReselectFont();
  // Image members
  int32_t FJPEGQuality = 100;
  // The selected image when it still belongs to the selected document, else nullptr.
  TPDFImage* CurrentImage() const;
  TKavrelHandle SelectAddedImage(TPDFImage* image);
  TKavrelHandle AddImageData(const std::string& data, int32_t index);
  int32_t PlaceImage(const std::function<void(TPDFImage&)>& draw);
  // Rendering members
  std::string FGDIPlusFileName = "gdiplus.dll";
  uint8_t FGDIPlusAntiAlias = 1;
  uint8_t FUseGDIPlus = 1;
  TGDIPlusSettings RenderingSettings() const;
  // Runs a rendering of the selected document with progress as one part and the selected page selected
  // again afterwards, also on an exception.
  int32_t WithPageRestored(const std::function<bool()>& render);
  // A page number below 1 becomes 1, then one above the page count the page count.
  int32_t ClampPage(int32_t page);
  // Printing members
  std::vector<std::string> FPrintTitles;
  std::unordered_map<std::string, int32_t> FPrintTitleIndex;
  size_t FPrintTitleBytes = 0;
  std::unordered_map<std::string, std::unique_ptr<TPDFCustomPrinter>> FCustomPrinters;
  std::unique_ptr<TPrinter> FPrinter;
  // Selects the printer of the name on the printer object as PrintDocument does; false when none has it.
  bool SelectPrinter(TPrinter& printer, const std::string& printerName, bool applyOptions);
  // Font members
  uint8_t FKerningMode = 0;
  // Selects an added font and answers its handle; 0 for none.
  TKavrelHandle SelectAddedFont(TPDFFont* font);
  // Encryption
  std::string FFingerprintKey;  // empty: the document's default
  // Navigation
  // The outline item or destination of a handle of the selected document; nullptr for none.
  TPDFIndRef* OutlineItem(TKavrelHandle outline) const;
  TPDFArray* Destination(TKavrelHandle destination) const;
  int32_t MoveOutline(TKavrelHandle outline, TKavrelHandle other, bool before);
  // Form fields, private
  // A field named by a number: a field of the form's list, or a widget made for this call (owned here).
  struct TFormFieldRef {
    class TPDFField* Field = nullptr;
    std::unique_ptr<class TPDFField> Kid;
    explicit operator bool() const { return Field != nullptr; }
    class TPDFField* operator->() const {
      return Field;
    }
  };
  // The selected document's form, loaded; nullptr when it has none.
  class TPDFForm* SelectedForm();
  // A plain number's field of the list; nullptr for any other number.
  class TPDFField* PlainFormField(int32_t field);
  // A plain or sub-field number's field.
  TFormFieldRef FormFieldByNumber(int32_t field);
  // 1 after the change ran on the field that the number names (any number, respectively a plain number
  // only), 0 when it names none.
  int32_t ChangeFormField(int32_t field, const std::function<void(class TPDFField&)>& change);
  int32_t ChangePlainFormField(int32_t field, const std::function<void(class TPDFField&)>& change);
  // Places the Form XObject of a widget on its page (flattening); nothing without a drawable appearance.
  void PlaceFlattenedAppearance(class TPDFField& widget, TPDFIndRef* appearance);
  // The separation colour registered with the form's resources, its resource name in resourceName;
  // false when the document has no colour of that name or no form.
  bool RegisterFormSeparation(const std::string& colorName, std::string& resourceName);
  // Annotations and XFA, private
  // The selected document's form, nullptr without one.
  class TPDFForm* XFAForm() const;
  // Signing, private
  // Ghostscript, private
  std::string FGhostScriptPath;  // empty until GhostScriptInit accepts a library
  TGhostscriptLimits FGhostScriptLimits;
  // The common road of the working methods: the output written by write (given the name the input is
  // read by and the temporary file's name) through a temporary file beside it; 1 when written.
  int32_t WriteGhostScriptOutput(
      const std::string& inputFile, const std::string& outputFile,
      const std::function<bool(const std::string& input, const std::string& temporary)>& write);
  // File output
  // Writes the output file of a file-level method through a temporary file beside it that replaces the
  // target only when write answers true; on every other path the target stays as it was and no temporary
  // file is left. Answers 0 when written; -1 when write answered false (the caller has set its code);
  // 402 when the target may not be replaced: it is one of the inputs (the same file by device and inode,
  // whatever its name) or an existing file its owner may not write; 403 when creating or writing fails
  // or write raises (nothing passes on).
  int32_t WriteOutputFile(const std::u16string& outputName, const std::vector<std::u16string>& inputs,
                          const std::function<bool(TStream& output)>& write);
  // The skeleton of the file-level methods that copy one input file into one output by direct access:
  // opens the input for reading (401 when it cannot be), reads its header and cross-reference data into a
  // reader (409 when they are unreadable or there is no trailer; no output is made), then copy writes the
  // output from the reader through WriteOutputFile and answers false to refuse (its code set). Answers 1
  // when written, else 0 with LastErrorCode.
  int32_t CopyFileByDirectAccess(const std::u16string& inputName, const std::u16string& outputName,
                                 const std::function<bool(class TSmartPDFReader& reader, TStream& output)>& copy);
  // WriteOutputFile for a copy made from direct-access readers: when the places of a reader change while
  // write runs (a reference needed an object the table does not place, and the reader repaired its
  // places from a scan of the file), the objects written before came from the old places, so that
  // attempt is dropped and write runs once more from the start (a reader repairs once). readers gives
  // the readers of the moment (none yet is allowed: write may make them on its first call).
  int32_t WriteRepairedOutputFile(const std::u16string& outputName, const std::vector<std::u16string>& inputs,
                                  const std::function<std::vector<const class TSmartPDFReader*>()>& readers,
                                  const std::function<bool(TStream& output)>& write);
  // The answer of a file-level method from WriteOutputFile's code: 1 when written; otherwise 0 with the
  // code as LastErrorCode (a refusal keeps the code the writer set).
  int32_t OutputAnswer(int32_t code) {
    if (code == 0) return 1;
    if (code > 0) FLastErrorCode = code;
    return 0;
  }
  // Direct access, private
  // One open file with the references it handed out (engine/facade/uKavrelDirect.cpp).
  struct TDirectAccessFile;
  struct TDirectAccessFileDeleter {
    void operator()(TDirectAccessFile* file) const;
  };
  using TDirectAccessFilePtr = std::unique_ptr<TDirectAccessFile, TDirectAccessFileDeleter>;
  // The open file of a handle; nullptr for 0, a closed or an unknown handle.
  TDirectAccessFile* DirectAccessFile(TKavrelHandle file) const;
  // The page a reference of the file names, when it still is one; nullptr otherwise.
  TPDFIndRef* DirectAccessPage(TDirectAccessFile& file, int32_t page) const;
  // The identifier of a reference the file hands out (captured pages apart from pages); 0 for none.
  int32_t DirectAccessReference(TDirectAccessFile& file, TPDFIndRef* reference, bool captured);
  void CloseDirectAccessFile(TKavrelHandle file);
  // The open files by handle; freeing the facade closes them.
  std::unordered_map<TKavrelHandle, TDirectAccessFilePtr> FDirectAccessFiles;
  TKavrelHandle FNextDirectAccessHandle = 1;
  int32_t FNextDirectAccessReference = 1;
  // File merging and extraction, private
  // Copies the source file into the target (through a temporary file beside it, so that the target is
  // never left cut short); 1 when the target then has the source's size, 0 when the source is missing
  // or anything fails.
  int32_t CopyFile(const std::u16string& source, const std::u16string& target);
  // File analysis and file security, private
  // The analyses by handle; handles are counted up from 1, never 0 and never one in use.
  std::unordered_map<TKavrelHandle, std::vector<std::string>> FAnalyses;
  TKavrelHandle FNextAnalysisHandle = 1;
  TKavrelHandle RegisterAnalysis(std::vector<std::string> lines);
};

}  // namespace kavrel
