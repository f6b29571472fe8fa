// Facade methods of document-level data: information and catalog entries, custom data, metadata,
// scripts, embedded files and page labels.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/facade/uKavrelText.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"
#include "platform/pfTime.h"

namespace kavrel {

namespace {

// Each key stands between slashes, because IsProtected looks for "/" followed by the key.
// GetCustomInformation and SetCustomInformation refuse these keys. A key added here needs its
// slash in front, or it will not be matched.
constexpr std::string_view kProtectedInformationKeys = "/Author/Title/Subject/Keywords/Creator/Producer/";
// The two literals join into one string. The second starts with a slash so that "/AA" and "/URI"
// stay separate keys.
constexpr std::string_view kProtectedCatalogKeys =
    "/Type/Version/Pages/PageLabels/Names/Dests/ViewerPreferences/PageLayout/PageMode/Outlines/Threads/OpenAction/AA"
    "/URI/AcroForm/Metadata/StructTreeRoot/MarkInfo/Lang/SpiderInfo/OutputIntents/PieceInfo/OCProperties/Perms/Legal";
// SetInformation uses its code as the index here, so the order is part of the interface. Slot 0 is
// a placeholder: code 0 sets the version and returns before the table is read.
constexpr const char* kInformationKeys[] = {"",         "Author",  "Title",    "Subject",
                                            "Keywords", "Creator", "Producer", "CreationDate"};
// AddPageLabels indexes this table by style, and GetPageLabelDefinition searches entries 1 to 5 to
// turn a style text back into its number. Both directions depend on the same order, and index 0
// stands for no style.
constexpr const char* kLabelStyles[] = {"", "D", "R", "r", "A", "a"};

// A key is protected when "/" and the key occur anywhere in the list, so leading parts of listed keys
// (and the empty key) are protected too.
bool IsProtected(std::string_view list, std::string_view key, bool caseSensitive = true) {
  // The slash ties the match to the start of a listed key. "Page" becomes "/Page" and is found
  // within "/Pages", while "ages" becomes "/ages" and is not found.
  std::string probe = "/";
  probe += key;
  if (caseSensitive) return list.find(probe) != std::string_view::npos;
  // Both sides are raised to upper case, so "lang" is compared as "/LANG" and matches the entry
  // "/Lang".
  return Upper(list).find(Upper(probe)) != std::string::npos;
}

// Reads n decimal digits at position p; false when there are fewer.
bool Digits(std::string_view text, size_t& p, size_t n, int32_t& value) {
  // The length is checked before any character is read. On failure p stays where it was, because
  // it moves only after all n digits are accepted, but value may already hold part of the number.
  if (p + n > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[p + i];
    if (c < '0' || c > '9') return false;
    // For "2024" value runs through 2, 20, 202 and 2024. The callers here ask for at most four
    // digits, so it cannot overflow.
    value = value * 10 + (c - '0');
  }
  p += n;
  return true;
}

// Decides by the first character alone whether the text after the date may stand. The zone itself
// is not parsed, so its offset does not shift the time: "+02'00'" and "Z" are both accepted and
// leave the fields as read.
bool ZoneOrEnd(std::string_view rest) {
  if (rest.empty()) return true;
  const char c = rest.front();
  return c == 'Z' || c == 'z' || c == '+' || c == '-' || c == '\'';
}

}  // namespace

// A date and time written as a PDF date or in ISO 8601; false for any other text or an impossible date.
static bool ParseDateText(std::string_view text, TDateTimeParts& parts) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Month and day start at 1 because a text may stop after the year and zero would not form a
  // date. "D:2024" therefore means the first of January.
  parts = TDateTimeParts{};
  parts.Month = parts.Day = 1;
  size_t p = 0;
  const bool pdf = text.substr(0, 2) == "D:";
  if (pdf) p = 2;
  if (!Digits(text, p, 4, parts.Year)) return false;
  // Without the "D:" prefix, the character after the year selects the form: "20240315" is read as
  // digit pairs here, "2024-03-15" goes to the ISO branch. With the prefix, the text stays in this
  // branch even if nothing follows the year.
  if (pdf || (p < text.size() && text[p] >= '0' && text[p] <= '9')) {
    // yyyy[mm[dd[hh[mm[ss]]]]]
    int32_t* fields[] = {&parts.Month, &parts.Day, &parts.Hour, &parts.Minute, &parts.Second};
    // The fields are filled in order until something other than a digit starts a pair, which is
    // then left for the zone check. "D:202403" stops after the month and keeps day 1, while
    // "D:20243" fails because a lone digit is not a pair.
    for (int32_t* f : fields) {
      if (p >= text.size() || text[p] < '0' || text[p] > '9') break;
      if (!Digits(text, p, 2, *f)) return false;
    }
  } else {
    // yyyy-mm-dd[(T| )hh:mm[:ss]]
    if (p >= text.size() || text[p] != '-') return false;
    ++p;
    // The order of the tests matters: Digits moves p past the month, and the separator is then
    // looked for at the new position.
    if (!Digits(text, p, 2, parts.Month) || p >= text.size() || text[p] != '-') return false;
    ++p;
    if (!Digits(text, p, 2, parts.Day)) return false;
    if (p < text.size() && (text[p] == 'T' || text[p] == 't' || text[p] == ' ')) {
      ++p;
      // Once a time is started it needs both hour and minute, so "2024-03-15T10" is refused.
      if (!Digits(text, p, 2, parts.Hour) || p >= text.size() || text[p] != ':') return false;
      ++p;
      if (!Digits(text, p, 2, parts.Minute)) return false;
      // Seconds are optional; without the colon the text goes straight to the zone check.
      if (p < text.size() && text[p] == ':') {
        ++p;
        if (!Digits(text, p, 2, parts.Second)) return false;
        // A fraction of the second is dropped.
        if (p < text.size() && (text[p] == '.' || text[p] == ',')) {
          ++p;
          while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
        }
      }
    }
  }
  // Whatever is left must be empty or begin like a zone. "2024-03-15T10:30+02:00" leaves "+02:00"
  // and passes, while "2024-03-15 noon" has already failed at the hour.
  if (!ZoneOrEnd(text.substr(p))) return false;
  // The encoded value is discarded. The call serves to test the fields together, which refuses
  // dates such as 30 February that pass digit by digit.
  TDateTime t = 0;
  return TryEncodeDateTime(parts, t);
}

// ---------------------------------------------------------------------------------------------------
// Information and catalog entries

int32_t TKavrel::SetInformation(int32_t code, const std::string& text) {
  // The code is cleared first, so after a return of 0 the caller can tell the cases apart: 201 for
  // a document with a nonzero encryption state, 202 for a code outside 0 to 7, and otherwise a
  // value that did not read back as written.
  FLastErrorCode = 0;
  TPDFDocument& d = Document();
  if (d.EncryptionState() != 0) {
    FLastErrorCode = 201;
    return 0;
  }
  // This check also guards the later index into kInformationKeys, which has eight entries.
  if (code < 0 || code > 7) {
    FLastErrorCode = 202;
    return 0;
  }
  std::string written = text;
  if (code == 0) {
    static const char* const kVersions[] = {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8"};
    // A version outside the list is replaced by "1.6" and still passed to the document. For "2.0"
    // the document is given "1.6", and the comparison with the requested text decides the result.
    bool known = false;
    for (const char* v : kVersions) known = known || text == v;
    d.SetVersion(known ? text : "1.6");
    return d.Version() == text ? 1 : 0;
  }
  // The creation date is rewritten in one form before it is stored. "2024-03-15T10:30+02:00"
  // becomes "D:20240315103000", so the zone is lost. The result has 16 characters, which fits the
  // buffer with its terminator.
  if (code == 7) {
    TDateTimeParts parts;
    // Unlike the other refusals in this method, a bad date throws instead of returning 0. Nothing
    // has been written to the document by then.
    if (!ParseDateText(text, parts)) throw Exception("Not a date and time: " + text);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "D:%04d%02d%02d%02d%02d%02d", parts.Year, parts.Month, parts.Day, parts.Hour,
                  parts.Minute, parts.Second);
    written = stamp;
  }
  d.SetInformation(kInformationKeys[code], written);
  // The entry is read back, so 1 means that the document returns exactly the written text. For a
  // date the comparison uses the rewritten stamp, not the caller's text.
  return d.GetInformation(kInformationKeys[code]) == written ? 1 : 0;
}

// A protected key gives an empty text without asking the document, since standard entries are not
// served through the custom methods.
void TKavrel::GetCustomInformation(const std::string& key, std::string& text) {
  text.clear();
  if (IsProtected(kProtectedInformationKeys, key)) return;
  text = Document().GetInformation(key);
}

// A protected key returns 0 and changes nothing. FLastErrorCode is left as it was, so the return
// value is the sole sign of refusal.
int32_t TKavrel::SetCustomInformation(const std::string& key, const std::string& text) {
  if (IsProtected(kProtectedInformationKeys, key)) return 0;
  Document().SetInformation(key, text);
  return 1;
}

// The protection test uses the same case rule as the lookup. Otherwise a lookup that ignores case
// could reach a protected entry through a different spelling, such as "lang" for "Lang".
void TKavrel::GetCatalogInformation(const std::string& key, uint8_t caseSensitive, std::string& text) {
  text.clear();
  if (IsProtected(kProtectedCatalogKeys, key, caseSensitive != 0)) return;
  text = Document().GetCatalogInformation(key, caseSensitive != 0);
}

// Stores with type 0; StoreCustomData is the way to pass another type. The protection test here is
// case-sensitive.
int32_t TKavrel::SetCatalogInformation(const std::string& key, const std::string& text) {
  if (IsProtected(kProtectedCatalogKeys, key)) return 0;
  Document().SetCatalogInformation(key, text, 0);
  return 1;
}

// Kind 1 lists the information keys and kind 2 the catalog keys. Any other kind leaves the text
// empty, with no separate error.
void TKavrel::GetCustomKeys(int32_t kind, std::string& text) {
  text.clear();
  if (kind == 1)
    text = Document().GetCustomInformationKeys();
  else if (kind == 2)
    text = Document().GetCustomCatalogKeys();
}

// The type matters for catalog entries alone (kind 2), where a value outside 0 to 2 is taken as 0.
// Information entries (kind 1) ignore it, and other kinds return 0.
int32_t TKavrel::StoreCustomData(const std::string& key, const std::string& text, int32_t kind, int32_t type) {
  if (kind == 1) return SetCustomInformation(key, text);
  if (kind != 2 || IsProtected(kProtectedCatalogKeys, key)) return 0;
  Document().SetCatalogInformation(key, text, type >= 0 && type <= 2 ? type : 0);
  return 1;
}

// Catalog keys are looked up case-sensitively here. An unknown kind, like a protected key, gives
// an empty text.
void TKavrel::RetrieveCustomData(const std::string& key, int32_t kind, std::string& text) {
  text.clear();
  if (kind == 1)
    GetCustomInformation(key, text);
  else if (kind == 2)
    GetCatalogInformation(key, 1, text);
}

int32_t TKavrel::StoreCustomDataFromFile(const std::string& key, const std::u16string& fileName, int32_t kind,
                                         int32_t type) {
  try {
    TZeltFileStream file(fileName, fmZeltReadDenyWrite);
    // A negative handle means there is no open file to read, so nothing is stored.
    if (file.Handle() < 0) return 0;
    const std::string text = file.ReadAll();
    // The store is inside the try block, so an exception from it becomes 0 just like a read error.
    return StoreCustomData(key, text, kind, type);
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TKavrel::RetrieveCustomDataToFile(const std::string& key, const std::u16string& fileName, int32_t kind) {
  try {
    std::string text;
    RetrieveCustomData(key, kind, text);
    // An empty value counts as nothing to write: a protected key, an unknown kind and an entry
    // with empty text all return 0, and no file is written.
    if (text.empty()) return 0;
    return WriteBytesAtomically(WideToUtf8(fileName), text) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TKavrel::SetDocumentMetadata(const std::string& xml) {
  Document().SetDocumentMetadata(xml);
  return 1;
}

void TKavrel::GetDocumentMetadata(std::string& text) {
  text = Document().GetDocumentMetadata();
}

// ---------------------------------------------------------------------------------------------------
// Scripts

int32_t TKavrel::SetJavaScriptMode(int32_t mode) {
  // A mode outside 0 to 2 is set as 0, and the method still returns 1, so the result does not show
  // the substitution.
  Document().JavaScriptMode = static_cast<uint8_t>(mode >= 0 && mode <= 2 ? mode : 0);
  return 1;
}

int32_t TKavrel::SetOpenActionMenu(const std::string& menuItem) {
  return Document().SetOpenActionMenu(menuItem) ? 1 : 0;
}

int32_t TKavrel::SetPageActionMenu(const std::string& menuItem) {
  return Document().SetPageActionMenu(menuItem) ? 1 : 0;
}

void TKavrel::GetDocumentIdentifier(int32_t part, int32_t format, std::string& text) {
  text = Document().GetDocumentIdentifier(part, format);
}

int32_t TKavrel::Linearized() {
  FLastErrorCode = 0;
  return Document().Linearized() ? 1 : 0;
}

int32_t TKavrel::SaveState() {
  // This is the painter that PagePainter returns to the drawing methods, so saving and loading the
  // state affect the same content they write to.
  Document().PageTree()->Painter().SaveState();
  return 1;
}

int32_t TKavrel::LoadState() {
  Document().PageTree()->Painter().LoadState();
  return 1;
}

int32_t TKavrel::SetOpenActionJavaScript(const std::string& script) {
  return Document().SetOpenActionJavaScript(script) ? 1 : 0;
}

void TKavrel::GetOpenActionJavaScript(std::string& text) {
  text = Document().GetOpenActionJavaScript();
}

int32_t TKavrel::DocJavaScriptAction(const std::string& actionName, const std::string& script) {
  // The names are compared exactly, so "ws" returns 0 without reaching the document.
  // GetDocJavaScript makes no such check and passes any name on.
  if (actionName != "DC" && actionName != "WS" && actionName != "DS" && actionName != "WP" && actionName != "DP")
    return 0;
  return Document().SetDocJavaScriptAction(actionName, script) ? 1 : 0;
}

void TKavrel::GetDocJavaScript(const std::string& actionName, std::string& text) {
  text = Document().GetDocJavaScript(actionName);
}

int32_t TKavrel::AddGlobalJavaScript(const std::string& name, const std::string& script) {
  // Scripts are stored and fetched by name, so one without a name is refused.
  if (name.empty()) return 0;
  return Document().AddGlobalJavaScript(name, script) ? 1 : 0;
}

void TKavrel::GetGlobalJavaScript(const std::string& name, std::string& text) {
  text = Document().GetGlobalJavaScript(name);
}

int32_t TKavrel::GlobalJavaScriptCount() {
  return Document().GlobalJavaScriptCount();
}

void TKavrel::GlobalJavaScriptPackageName(int32_t n, std::string& text) {
  text = Document().GlobalJavaScriptPackageName(n);
}

// ---------------------------------------------------------------------------------------------------
// Embedded files

int32_t TKavrel::EmbedFile(const std::string& title, const std::string& fileName, const std::string& mimeType) {
  // Both conditions are tested before the document is touched. The title is required because the
  // other methods find the embedded file by it.
  if (title.empty() || !FileExistsUtf8(fileName)) return 0;
  return Document().EmbedFile(title, Utf8ToWide(fileName), mimeType) ? 1 : 0;
}

int32_t TKavrel::EmbeddedFileCount() {
  return Document().EmbeddedFileCount();
}

void TKavrel::GetEmbeddedFileTitle(int32_t n, std::string& text) {
  text = Document().GetEmbeddedFileTitle(n);
}

void TKavrel::GetEmbeddedFileMimeType(const std::string& title, std::string& text) {
  text = Document().GetEmbeddedFileMimeType(title);
}

void TKavrel::GetEmbeddedFileCreationDate(const std::string& title, std::string& text) {
  text = Document().GetEmbeddedFileCreationDate(title);
}

void TKavrel::GetEmbeddedFileModificationDate(const std::string& title, std::string& text) {
  text = Document().GetEmbeddedFileModificationDate(title);
}

void TKavrel::GetEmbeddedFileName(const std::string& title, std::string& text) {
  text = Document().GetEmbeddedFileName(title);
}

int32_t TKavrel::GetEmbeddedFileSize(const std::string& title) {
  return static_cast<int32_t>(Document().GetEmbeddedFileSize(title));
}

int32_t TKavrel::EmbeddedFileToFile(const std::string& title, const std::u16string& fileName) {
  return Document().EmbeddedFileToFile(title, fileName) ? 1 : 0;
}

void TKavrel::EmbeddedFileToString(const std::string& title, std::string& text) {
  text = Document().EmbeddedFileToString(title);
}

int32_t TKavrel::EmbeddedFileToStream(const std::string& title, TStream& stream) {
  return Document().EmbeddedFileToStream(title, stream) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------
// Page labels

int32_t TKavrel::AddPageLabels(int32_t firstPage, int32_t style, int32_t startNumber, const std::string& prefix) {
  // The range matches the six entries of kLabelStyles and keeps the index inside it. Style 0
  // passes an empty text.
  if (style < 0 || style > 5) return 0;
  Document().AddPageLabels(firstPage, kLabelStyles[style], startNumber, prefix);
  return 1;
}

void TKavrel::GetPageLabel(int32_t pageNumber, std::string& text) {
  text = Document().GetPageLabel(pageNumber);
}

int32_t TKavrel::GetPageLabelDefinition(int32_t index, int32_t& firstPage, int32_t& style, int32_t& startNumber,
                                        std::string& prefix) {
  // The definition is left as passed when there is no such range, and says -1 without page labels.
  constexpr int32_t kUnfilled = INT32_MIN;
  TPDFPageLabelDefinition definition;
  // The start page is preset to a value that no page number takes. If it is still there after the
  // call, the document had no definition for this index.
  definition.StartPage = kUnfilled;
  Document().GetPageLabelDefinition(index, definition);
  if (definition.StartPage == kUnfilled || (definition.StartPage == -1 && definition.FirstNumber == -1)) return 0;
  // The caller's variables are first written here, after the check, so a return of 0 leaves all
  // four untouched.
  firstPage = definition.StartPage;
  style = 0;
  // Finds the style number by its text, so "r" gives 3. A text that is not in the table leaves the
  // style at 0.
  for (int32_t i = 1; i <= 5; ++i)
    if (definition.Style == kLabelStyles[i]) style = i;
  startNumber = definition.FirstNumber;
  prefix = definition.Prefix;
  return 1;
}

int32_t TKavrel::GetCountPageLabelDefinition() {
  return Document().GetCountPageLabelDefinition();
}

int32_t TKavrel::ClearPageLabels() {
  Document().ClearPageLabels();
  return 1;
}

}  // namespace kavrel
