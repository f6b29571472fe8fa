// The exports of Ostrel: three counts through the facade, the rest by searching the file's raw bytes.
#include "libs/ostrel/Ostrel.h"

#include "engine/facade/uKavrel.h"
#include "libs/contract/uExportContract.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;
using namespace kavrel::exports;

namespace {

int32_t Ask(const char* path, const std::function<int32_t(TKavrel&)>& question) {
  return EngineInteger(path, TPathForm::Trimmed, question);
}

// Whether any of the patterns occurs in the file, exactly as written: 1 or 0; the scan stops at the first.
int32_t AnyOccurs(const char* path, std::vector<std::string_view> patterns) {
  TOccurrences occurrences(std::move(patterns), false);
  return RawInteger(
      path, occurrences.Reach(), [&](const TRawWindow& w) { return occurrences.Take(w) && !occurrences.Any(); },
      [&] { return occurrences.Any() ? 1 : 0; });
}

// The file identifier: the bytes from the angle bracket behind the first "ID[<" or (winning when present)
// the first "ID [<", 120 at most and cut behind the first ">]", without the first and last byte, split at
// "><".
class TDocumentId {
 public:
  static constexpr size_t kReach = 5 + 120;

  bool Take(const TRawWindow& w) {
    FTight.Take(w);
    FSpaced.Take(w);
    return !(FTight.Found && FSpaced.Found);
  }

  std::string Answer() const {
    std::string_view text = FSpaced.Found ? FSpaced.Text : FTight.Text;
    if (const size_t end = Pos(">]", text)) text = text.substr(0, end);
    if (text.empty()) return {};
    std::string_view inner = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
    const size_t u = Pos("><", inner);
    std::string_view first = u > 0 ? inner.substr(0, u - 1) : std::string_view();
    std::string_view second =
        u > 0 ? Copy(inner, u + 2, std::string_view::npos) : Copy(inner, 2, std::string_view::npos);
    std::string result(first);
    result += " - ";
    result += second;
    return result;
  }

 private:
  struct TMarker {
    TPatternCursor Cursor;
    size_t Skip;  // from the marker's start to its angle bracket
    bool Found = false;
    std::string Text;

    void Take(const TRawWindow& w) {
      if (Found) return;
      const size_t at = Cursor.Next(w);
      if (at == TPatternCursor::kNone) return;
      Found = true;
      Text = w.Bytes.substr(at + Skip, 120);
    }
  };
  TMarker FTight{TPatternCursor("ID[<", false), 3, false, {}};
  TMarker FSpaced{TPatternCursor("ID [<", false), 4, false, {}};
};

// The value of a link: the (up to) 100 bytes behind its marker, cut before the first ")"; without a ")"
// among them the value is empty.
std::string_view LinkValue(std::string_view bytes) {
  std::string_view value = bytes.substr(0, 100);
  const size_t close = Pos(")", value);
  return close > 0 ? value.substr(0, close - 1) : std::string_view();
}

// The value behind every "/URI (", each followed by "||", when the file holds "http:" anywhere. Every
// marker but the first must end before the file's last byte. The gate is answered by the links
// themselves when one holds "http:" among the bytes taken with it; only a file whose links show none is
// searched for it again.
class TWebLinks {
 public:
  static constexpr std::string_view kMarker = "/URI (";
  static constexpr size_t kReach = kMarker.size() + 100;
  static constexpr size_t kAnswerRoom = size_t{1} << 20;

  bool Take(const TRawWindow& w) {
    for (size_t at; (at = FCursor.Next(w)) != TPatternCursor::kNone;) {
      const std::string_view bytes = w.Bytes.substr(at, kReach);
      if (FCount > 0 && bytes.size() <= kMarker.size()) break;  // ends at the last byte
      FHttp = FHttp || bytes.find("http:") != std::string_view::npos;
      // Room that is only touched as the links fill it: the answer grows without being copied.
      if (FCount == 0) FLinks.reserve(kAnswerRoom);
      FLinks += LinkValue(bytes.substr(kMarker.size()));
      FLinks += "||";
      // The search after the first goes on one byte inside it.
      FCursor.MoveTo(w.Offset + at + (FCount == 0 ? kMarker.size() - 1 : kMarker.size()));
      ++FCount;
    }
    if (w.Last() && FCount > 0 && !FHttp) {
      TOccurrences http({"http:"}, false);
      if (!ScanFileWindows(std::string(w.FileName), http.Reach(),
                           [&](const TRawWindow& again) { return http.Take(again); }))
        throw Exception("the file changed while it was read");
      FHttp = http.Any();
    }
    return true;
  }

  // Hands the links over: called once, at the end.
  std::string Answer() { return FCount > 0 && FHttp ? std::move(FLinks) : std::string(); }

 private:
  TPatternCursor FCursor{kMarker, false};
  bool FHttp = false;
  size_t FCount = 0;
  std::string FLinks;
};

const char* Compression(const char* path) {
  TOccurrences found({"/STANDARD", "/FLATEDECODE", "/DCTDECODE", "/LZWDECODE", "/CCITTFAXDECODE", "/ASCII85DECODE"},
                     true);
  return RawText(
      path, found.Reach(), [&](const TRawWindow& w) { return found.Take(w); },
      [&] {
        std::string result;
        for (bool f : found.Found()) result += f ? '1' : '0';
        return result;
      },
      kEmptyText);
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
  // Every BitsPerComponent in any case, not overlapping.
  TPatternCursor cursor("BITSPERCOMPONENT", true);
  int32_t count = 0;
  return RawInteger(
      path, cursor.Size(),
      [&](const TRawWindow& w) {
        for (size_t at; (at = cursor.Next(w)) != TPatternCursor::kNone; ++count)
          cursor.MoveTo(w.Offset + at + cursor.Size());
        return true;
      },
      [&] { return count; });
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFfwView(const char* path) {
  return AnyOccurs(path, {"/Linearized"});
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFImages(const char* path) {
  return AnyOccurs(path, {"/Image"});
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFjs(const char* path) {
  return AnyOccurs(path, {"/JS", "/JavaScript", "/javascript"});
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFrdf(const char* path) {
  return AnyOccurs(path, {"<rdf:", "<RDF:"});
}

KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFDocid(const char* path) {
  TDocumentId id;
  return RawText(
      path, TDocumentId::kReach, [&](const TRawWindow& w) { return id.Take(w); }, [&] { return id.Answer(); },
      kEmptyText);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFwwwlinks(const char* path) {
  TWebLinks links;
  return RawText(
      path, TWebLinks::kReach, [&](const TRawWindow& w) { return links.Take(w); }, [&] { return links.Answer(); },
      kEmptyText);
}
KAVREL_EXPORT const char* KAVREL_STDCALL GetPDFCompression(const char* path) {
  return Compression(path);
}
