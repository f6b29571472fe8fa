// The exports of Pallow: page size, orientation and layers through the facade, colour style, page
// layout, page mode and font names by searching the file's raw bytes.
#include "libs/pallow/Pallow.h"

#include <algorithm>
#include <cmath>

#include "engine/facade/uKavrel.h"
#include "libs/contract/uExportContract.h"
#include "platform/pfFiles.h"
#include "platform/pfSysUtils.h"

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

// The four bytes behind the first "/Device", or else behind the first "/device", upper-cased and trimmed:
// 1 RGB, 2 CMYK, 3 GRAY, 4 anything else; 0 without either marker or with nothing behind it. Both markers
// are looked for in one pass, as the one name in any case, and told apart where it stands.
class TColourStyle {
 public:
  static constexpr size_t kReach = 7 + 4;

  bool Take(const TRawWindow& w) {
    for (size_t at; (at = FCursor.Next(w)) != TPatternCursor::kNone;) {
      FCursor.MoveTo(w.Offset + at + 1);
      const std::string_view marker = w.Bytes.substr(at, 7);
      TMarker* found = marker == "/Device" ? &FUpper : marker == "/device" && !FLower.Found ? &FLower : nullptr;
      if (!found) continue;
      found->Found = true;
      found->Word = w.Bytes.substr(at + 7, 4);
      if (found == &FUpper) return false;
    }
    return true;
  }

  int32_t Answer() const {
    const TMarker& marker = FUpper.Found ? FUpper : FLower;
    if (!marker.Found) return 0;
    const std::string name = UpperCase(TrimBytes(marker.Word));
    if (name.empty()) return 0;
    if (name == "RGB") return 1;
    if (name == "CMYK") return 2;
    if (name == "GRAY") return 3;
    return 4;
  }

 private:
  struct TMarker {
    bool Found = false;
    std::string Word;
  };
  TPatternCursor FCursor{"/DEVICE", true};
  TMarker FUpper, FLower;
};

// Only when the key occurs with one blank before its value are the words searched, anywhere in the
// upper-cased file; the last word found in the list's order wins. Most files lack the key: the scan looks
// for it alone until it is found and for the words from there on, and reads the bytes before it again
// only for the words still missing at the end.
int32_t NamedChoice(const char* path, std::string_view key, const std::string_view (&words)[4]) {
  TOccurrences keys({key}, false);
  TOccurrences found({words[0], words[1], words[2], words[3]}, true);
  uint64_t keyWindow = 0;  // the offset of the window the key was found in
  return RawInteger(
      path, std::max(keys.Reach(), found.Reach()),
      [&](const TRawWindow& w) {
        if (!keys.Any()) {
          if (keys.Take(w)) return true;
          keyWindow = w.Offset;
        }
        const bool missing = found.Take(w);
        if (missing && w.Last() && keyWindow > 0) {
          const std::string fileName(w.FileName);
          if (!ScanFileWindows(fileName, found.Reach(), [&](const TRawWindow& before) {
                return found.Take(before) && before.Offset + before.Limit < keyWindow;
              }))
            throw Exception("the file changed while it was read");
        }
        return missing;
      },
      [&] {
        int32_t result = 0;
        if (!keys.Any()) return result;
        for (int32_t i = 0; i < 4; ++i)
          if (found.Found()[static_cast<size_t>(i)]) result = i + 1;
        return result;
      });
}

// The name behind every "/BaseFont /", cut at the line end met first in the first name's bytes, a name
// left out when it repeats the one before it; names joined by "||". Every marker but the first must end
// before the file's last byte.
class TFontNames {
 public:
  static constexpr std::string_view kMarker = "/BaseFont /";
  static constexpr size_t kReach = kMarker.size() + 40;

  bool Take(const TRawWindow& w) {
    for (size_t at; (at = FCursor.Next(w)) != TPatternCursor::kNone;) {
      const std::string_view bytes = w.Bytes.substr(at, kReach);
      if (FCount > 0 && bytes.size() <= kMarker.size()) break;  // ends at the last byte
      const std::string_view window = bytes.substr(kMarker.size());
      if (FCount == 0) {
        const size_t cr = window.find('\r'), lf = window.find('\n');
        FSeparator = cr != std::string_view::npos && (lf == std::string_view::npos || cr < lf) ? '\r' : '\n';
      }
      const size_t end = window.find(FSeparator);
      const std::string_view name =
          end == std::string_view::npos ? std::string_view() : TrimBytes(window.substr(0, end));
      if (FCount == 0) {
        FNames = name;
      } else if (name != FPrevious) {
        FNames += "||";
        FNames += name;
      }
      FPrevious = name;
      // The search after the first goes on one byte inside it.
      FCursor.MoveTo(w.Offset + at + (FCount == 0 ? kMarker.size() - 1 : kMarker.size()));
      ++FCount;
    }
    return true;
  }

  // Hands the names over: called once, at the end.
  std::string Answer() { return std::move(FNames); }

 private:
  TPatternCursor FCursor{kMarker, false};
  size_t FCount = 0;
  char FSeparator = '\n';
  std::string FPrevious;
  std::string FNames;
};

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
  TColourStyle style;
  return RawInteger(
      path, TColourStyle::kReach, [&](const TRawWindow& w) { return style.Take(w); }, [&] { return style.Answer(); });
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFPageLayout(const char* path) {
  static constexpr std::string_view kWords[4] = {"SINGLEPAGE", "ONECOLUMN", "TWOCOLUMNLEFT", "TWOCOLUMNRIGHT"};
  return NamedChoice(path, "/PageLayout /", kWords);
}

KAVREL_EXPORT int KAVREL_STDCALL GetPDFPageMode(const char* path) {
  static constexpr std::string_view kWords[4] = {"USENONE", "USEOUTLINES", "USETHUMBS", "FULLSCREEN"};
  return NamedChoice(path, "/PageMode /", kWords);
}

KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFeFonts(const char* path) {
  TFontNames names;
  return RawText(
      path, TFontNames::kReach, [&](const TRawWindow& w) { return names.Take(w); }, [&] { return names.Answer(); },
      kEmptyText);
}
