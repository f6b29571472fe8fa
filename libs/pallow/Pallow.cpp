// The exports of Pallow: page size, orientation and layers through the facade, colour style, page
// layout, page mode and font names by searching the file's raw bytes.
#include "libs/pallow/Pallow.h"

#include <cmath>

#include "engine/facade/uKavrel.h"
#include "libs/contract/uExportContract.h"
#include "platform/pfFiles.h"

using namespace kavrel;
using namespace kavrel::exports;

namespace {

constexpr int64_t kPageWidthSizeLimitKB = 25000;

int32_t RoundHalfEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

int32_t Ask(const char* path, const std::function<int32_t(TKavrel&)>& question, const TGate& gate = nullptr) {
  return EngineInteger(path, TPathForm::Trimmed, question, gate);
}

int32_t ColourStyle(std::string_view content) {
  std::string_view word;
  if (const size_t p = Pos("/Device", content))
    word = Copy(content, p + 7, 4);
  else if (const size_t q = Pos("/device", content))
    word = Copy(content, q + 7, 4);
  else
    return 0;
  const std::string name = UpperCase(TrimBytes(word));
  if (name.empty()) return 0;
  if (name == "RGB") return 1;
  if (name == "CMYK") return 2;
  if (name == "GRAY") return 3;
  return 4;
}

// Only when the key occurs with one blank before its value are the words searched, anywhere in the
// upper-cased content; the last word found in the list's order wins.
int32_t NamedChoice(std::string_view content, std::string_view key, const std::string_view (&words)[4]) {
  if (Pos(key, content) == 0) return 0;
  const std::vector<bool> found = OccursEach({words[0], words[1], words[2], words[3]}, content, true);
  int32_t result = 0;
  for (int32_t i = 0; i < 4; ++i)
    if (found[static_cast<size_t>(i)]) result = i + 1;
  return result;
}

std::string FontNames(std::string_view content) {
  static constexpr std::string_view kMarker = "/BaseFont /";
  std::string result;
  const size_t p = Pos(kMarker, content);
  if (p == 0) return result;
  std::string_view first = Copy(content, p + kMarker.size(), 40);
  // The line end met first in the first name's bytes separates the names of the whole call.
  const size_t cr = first.find('\r'), lf = first.find('\n');
  const char separator = cr != std::string_view::npos && (lf == std::string_view::npos || cr < lf) ? '\r' : '\n';
  auto cut = [separator](std::string_view bytes) {
    const size_t end = bytes.find(separator);
    return end == std::string_view::npos ? std::string_view() : TrimBytes(bytes.substr(0, end));
  };
  std::string_view previous = cut(first);
  result = previous;
  size_t from = p + 10;
  while (from < content.size()) {
    const size_t q = Pos(kMarker, content.substr(0, content.size() - 1), from);
    if (q == 0) break;
    const size_t start = q + kMarker.size();
    std::string_view name = cut(Copy(content, start, 40));
    if (name != previous) {
      result += "||";
      result += name;
    }
    previous = name;
    from = start;
  }
  return result;
}

}  // namespace

KAVREL_EXPORT int KAVREL_STDCALL GetPDFPageWidth(const char* path) {
  return Ask(
      path,
      [](TKavrel& f) {
        f.SetMeasurementUnits(0);
        return RoundHalfEven(f.PageWidth());
      },
      [](const std::string& fileName, int32_t& result) {
        const int64_t size = FileSizeUtf8(fileName);
        if (size < 0) {
          result = 0;
          return true;
        }
        if (size / 1024 >= kPageWidthSizeLimitKB) {
          result = kFileTooLarge;
          return true;
        }
        return false;
      });
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFPageHeight(const char* path) {
  return Ask(path, [](TKavrel& f) {
    f.SetMeasurementUnits(0);
    return RoundHalfEven(f.PageHeight());
  });
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFFormat(const char* path) {
  return Ask(path, [](TKavrel& f) {
    f.SetMeasurementUnits(0);
    const int32_t height = RoundHalfEven(f.PageHeight());
    const int32_t width = RoundHalfEven(f.PageWidth());
    return width < height ? 1 : 2;
  });
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFLayerCount(const char* path) {
  return Ask(path, [](TKavrel& f) { return f.LayerCount(); });
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFColourStyle(const char* path) {
  return RawInteger(path, ColourStyle);
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFPageLayout(const char* path) {
  static constexpr std::string_view kWords[4] = {"SINGLEPAGE", "ONECOLUMN", "TWOCOLUMNLEFT", "TWOCOLUMNRIGHT"};
  return RawInteger(path, [](std::string_view c) { return NamedChoice(c, "/PageLayout /", kWords); });
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFPageMode(const char* path) {
  static constexpr std::string_view kWords[4] = {"USENONE", "USEOUTLINES", "USETHUMBS", "FULLSCREEN"};
  return RawInteger(path, [](std::string_view c) { return NamedChoice(c, "/PageMode /", kWords); });
}

KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFeFonts(const char* path) {
  return RawText(path, FontNames, kEmptyText);
}
