// The exports of Ostrel: three counts through the facade, the rest by searching the file's raw bytes.
#include "libs/ostrel/Ostrel.h"

#include "engine/facade/uKavrel.h"
#include "libs/contract/uExportContract.h"

using namespace kavrel;
using namespace kavrel::exports;

namespace {

bool Occurs(std::string_view pattern, std::string_view content) {
  return Pos(pattern, content) > 0;
}

int32_t Ask(const char* path, const std::function<int32_t(TKavrel&)>& question) {
  return EngineInteger(path, TPathForm::Trimmed, question);
}

// The file identifier: the bytes from the angle bracket behind "ID[<" or (winning when present) "ID [<",
// 120 at most and cut behind the first ">]", without the first and last byte, split at "><".
std::string DocumentId(std::string_view content) {
  std::string_view text;
  auto take = [&](std::string_view marker, size_t skip) {
    if (const size_t p = Pos(marker, content)) {
      text = Copy(content, p + skip, 120);
      if (const size_t end = Pos(">]", text)) text = text.substr(0, end);
    }
  };
  take("ID[<", 3);
  take("ID [<", 4);
  if (text.empty()) return {};
  std::string_view inner = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
  const size_t u = Pos("><", inner);
  std::string_view first = u > 0 ? inner.substr(0, u - 1) : std::string_view();
  std::string_view second = u > 0 ? Copy(inner, u + 2, std::string_view::npos) : Copy(inner, 2, std::string_view::npos);
  std::string result(first);
  result += " - ";
  result += second;
  return result;
}

// The value of a link: the (up to) 100 bytes from the 1-based position, cut before the first ")";
// without a ")" among them the value is empty.
std::string_view LinkValue(std::string_view content, size_t position) {
  std::string_view value = Copy(content, position, 100);
  const size_t close = Pos(")", value);
  return close > 0 ? value.substr(0, close - 1) : std::string_view();
}

std::string WebLinks(std::string_view content) {
  static constexpr std::string_view kMarker = "/URI (";
  std::string result;
  const size_t p = Pos(kMarker, content);
  if (p == 0 || !Occurs("http:", content)) return result;
  result += LinkValue(content, p + kMarker.size());
  result += "||";
  size_t from = p + 5;
  while (from < content.size()) {
    // The search leaves out the content's last byte.
    const size_t q = Pos(kMarker, content.substr(0, content.size() - 1), from);
    if (q == 0) break;
    const size_t value = q + kMarker.size();
    result += LinkValue(content, value);
    result += "||";
    from = value;
  }
  return result;
}

std::string Compression(std::string_view content) {
  const std::vector<bool> found = OccursEach(
      {"/STANDARD", "/FLATEDECODE", "/DCTDECODE", "/LZWDECODE", "/CCITTFAXDECODE", "/ASCII85DECODE"}, content, true);
  std::string result;
  for (bool f : found) result += f ? '1' : '0';
  return result;
}

}  // namespace

KAVREL_EXPORT int KAVREL_STDCALL GetPDFPageCount(const char* path) {
  return Ask(path, [](TKavrel& f) { return f.PageCount(); });
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFbmCount(const char* path) {
  return Ask(path, [](TKavrel& f) { return f.OutlineCount(); });
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFffCount(const char* path) {
  return Ask(path, [](TKavrel& f) { return f.FormFieldCount(); });
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFImageCount(const char* path) {
  return RawInteger(path, [](std::string_view c) { return CountOccurrencesUpper("BITSPERCOMPONENT", c); });
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFfwView(const char* path) {
  return RawInteger(path, [](std::string_view c) { return Occurs("/Linearized", c) ? 1 : 0; });
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFImages(const char* path) {
  return RawInteger(path, [](std::string_view c) { return Occurs("/Image", c) ? 1 : 0; });
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFjs(const char* path) {
  return RawInteger(path, [](std::string_view c) {
    return Occurs("/JS", c) || Occurs("/JavaScript", c) || Occurs("/javascript", c) ? 1 : 0;
  });
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFrdf(const char* path) {
  return RawInteger(path, [](std::string_view c) { return Occurs("<rdf:", c) || Occurs("<RDF:", c) ? 1 : 0; });
}

KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFDocid(const char* path) {
  return RawText(path, DocumentId, kEmptyText);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFwwwlinks(const char* path) {
  return RawText(path, WebLinks, kEmptyText);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFCompression(const char* path) {
  return RawText(path, Compression, kEmptyText);
}
