// The facade's page text: the text of the selected page through the renderer's text collection, the
// content and text of a page of a file on disk read by direct access, the page's text split from its
// graphics, search and replace in the selected layer's content, UTF-16 PDF text strings, and the named
// text styles of the selected document.
#include <functional>
#include <limits>

#include "engine/content/uPDFPainter.h"
#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFUnicode.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFTextFunnel.h"
#include "platform/pfFiles.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

// The text output forms of GetPageText: 0 and 1 plain text, 2 short CSV in points, 3 CSV and 4 CSV of
// single words, both in the document's units and origin.
constexpr int32_t kLastPageTextMode = 4;
constexpr int32_t kFirstFunnelMode = 3;
constexpr int32_t kWordMode = 4;

// The largest content ReplaceTag makes: a replacement much longer than what it replaces, found many times,
// cannot claim memory without end.
constexpr size_t kMaxReplacedContent = size_t{1} << 30;

// Opens the named file for reading only by direct access and, when the password opens it, hands its
// document to read; the file is closed on every path before the answer. Answers 0 when read ran, else
// the error code: 401 when the file cannot be opened or anything raises, 409 when it has no PDF header
// or no usable cross-reference data, 404 when it is encrypted and the password opens it neither as user
// nor as owner (or the engine does not read its encryption).
int32_t ReadFilePage(const std::u16string& fileName, const std::u16string& password,
                     const std::function<void(TSmartPDFDocument& document)>& read) {
  try {
    TZeltFileStream input(fileName, fmZeltReadDenyWrite);
    if (input.Handle() < 0) return 401;
    TSmartPDFReader reader(&input);
    if (reader.Status != TSmartPDFReader::kReadable) return 409;
    TSmartPDFInfo info(&reader);
    const std::string key = WideToAnsi(password);
    const bool opens = info.EncryptionState == 0 || (info.EncryptionState == 1 && info.CheckPassword(key));
    if (!opens) return 404;
    info.SetPassword(key);
    TSmartPDFDocument document(&reader);
    document.Info = &info;
    read(document);
    return 0;
  } catch (...) {
    return 401;
  }
}

}  // namespace

void TKavrel::GetPageText(int32_t mode, std::string& text) {
  FLastErrorCode = 0;
  text.clear();
  if (mode < 0 || mode > kLastPageTextMode) return;
  TPDFDocument& document = Document();
  TPDFPageRendering rendering(document);
  if (mode < kFirstFunnelMode) {
    rendering.GetPageText(mode, nullptr, text);
    return;
  }
  // The coordinates of the CSV lines in the document's units, measured from the corner its origin names.
  TPDFTextFunnel funnel;
  funnel.Origin = document.Origin;
  funnel.Scale = document.UnitFactor;
  funnel.PageWidth = PageWidth();
  funnel.PageHeight = PageHeight();
  funnel.WordMode = mode == kWordMode;
  rendering.GetPageText(mode, &funnel, text);
}

int32_t TKavrel::SplitPageText() {
  TPDFPageTree& tree = *Document().PageTree();
  tree.SplitPageText();
  // The content writer was loaded with the new layer before the text went into it: selecting the page
  // again loads it with what the layer now holds, so that later drawing continues the text.
  SelectPage(tree.SelectedPageNumber());
  return 1;
}

void TKavrel::ExtractFilePageContent(const std::u16string& fileName, const std::u16string& password, int32_t pageNumber,
                                     std::string& content) {
  content.clear();
  FLastErrorCode = 0;
  FLastErrorCode = ReadFilePage(fileName, password, [&](TSmartPDFDocument& document) {
    if (TPDFIndRef* page = document.FindPage(pageNumber)) content = document.GetPageContent(page);
  });
}

void TKavrel::ExtractFilePageText(const std::u16string& fileName, const std::u16string& password, int32_t pageNumber,
                                  int32_t mode, std::string& text) {
  text.clear();
  FLastErrorCode = 0;
  FLastErrorCode = ReadFilePage(fileName, password, [&](TSmartPDFDocument& document) {
    if (TPDFIndRef* page = document.FindPage(pageNumber)) text = document.ExtractPageText(page, mode);
  });
}

int32_t TKavrel::ReplaceTag(const std::string& searchText, const std::string& replacement) {
  std::string content;
  GetPageContent(content);
  // One pass from the start: after each replacement the search goes on behind it, so a replacement that
  // holds the search text (or makes it with the text after it) is never searched again.
  int32_t count = 0;
  std::string replaced;
  if (!searchText.empty()) {
    size_t found = 0;
    uint64_t size = content.size();
    for (size_t at = content.find(searchText); at != std::string::npos;
         at = content.find(searchText, at + searchText.size())) {
      ++found;
      size = size - searchText.size() + replacement.size();
      if (size > kMaxReplacedContent) throw Exception("The replaced page content would be too large");
    }
    if (found > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw Exception("The page content holds the search text too many times");
    count = static_cast<int32_t>(found);
  }
  if (count > 0) {
    replaced.reserve(content.size() - static_cast<size_t>(count) * searchText.size() +
                     static_cast<size_t>(count) * replacement.size());
    size_t from = 0;
    for (size_t at = content.find(searchText); at != std::string::npos; at = content.find(searchText, from)) {
      replaced.append(content, from, at - from);
      replaced += replacement;
      from = at + searchText.size();
    }
    replaced.append(content, from, std::string::npos);
    content = std::move(replaced);
  }
  SetPageContent(content);
  return count;
}

void TKavrel::ToPDFUnicode(const std::u16string& text, std::string& result) {
  result.clear();
  result.reserve(2 * text.size() + 2);
  result += '\xFE';
  result += '\xFF';
  for (char16_t unit : text) {
    result += static_cast<char>(static_cast<uint16_t>(unit) >> 8);
    result += static_cast<char>(static_cast<uint16_t>(unit) & 0xFF);
  }
}

int32_t TKavrel::SaveStyle(const std::string& styleName) {
  if (!FSelectedFont) AddStandardFont(4);
  Document().SaveStyle(styleName);
  return 1;
}

int32_t TKavrel::ApplyStyle(const std::string& styleName) {
  return Document().ApplyStyle(styleName) ? 1 : 0;
}

int32_t TKavrel::RemoveStyle(const std::string& styleName) {
  return Document().RemoveStyle(styleName) ? 1 : 0;
}

}  // namespace kavrel
