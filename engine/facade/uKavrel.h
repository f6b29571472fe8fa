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
#include <vector>

#include "engine/facade/uKavrelProgress.h"

namespace kavrel {

class TPDFDocument;
class TPDFFont;
class TPDFImage;
class TStream;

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

  // --- Document data (begin) ---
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
  // 1 when the clean-up ran (a selected page with an Annots array).
  int32_t CheckPageAnnots();
  // Page actions "O" (opened) and "C" (closed), stored as the JavaScript mode says.
  int32_t PageJavaScriptAction(const std::string& actionName, const std::string& script);
  void GetPageJavaScript(const std::string& actionName, std::string& text);
  // --- Document data (end) ---

  // --- Saving (begin) ---
  // The selected document saved in full into a file (a UTF-16 name), after the missing information
  // entries are filled in and ModDate is set; 1 on success, 0 with the file left as it was.
  int32_t SaveToFile(const std::u16string& fileName);
  // The loaded bytes of the selected document with an update of its changes appended, into a file that
  // is created or replaced; ModDate is set first. 1 or 0.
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
  // --- Saving (end) ---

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
  // --- Saving (begin) ---
  // Sets the selected document's ModDate to the current time.
  void StampModificationDate();
  // --- Saving (end) ---
};

}  // namespace kavrel
