#include "engine/fonts/uPDFFontRasterizer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

#include "engine/fonts/uPDFCMapLexer.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

TPDFFontRasterizer::TPDFFontRasterizer(std::string name) : FFontName(std::move(name)) {
  if (FFontName.empty()) throw EAssertionFailed("Font name cannot be empty");
}

TPDFObject* TPDFFontRasterizer::Resolve(TPDFObject* object) const {
  auto* reference = PDFCast<TPDFIndRef>(object);
  if (!reference) return object;
  return OnResolve ? OnResolve(reference) : reference->Resolve();
}

namespace {

// A source code: one to eight digits (one to four bytes).
std::optional<uint32_t> SourceCode(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : digits) value = (value << 4) | HexValue(c);
  return value;
}

// A destination: UTF-16BE code units, four digits each (a single byte of two digits stands for one code
// unit of that value), at most kMaxCMapDestinationUnits of them.
std::optional<std::u16string> DestinationText(std::string_view digits) {
  if (digits.size() == 2)
    return std::u16string(1, static_cast<char16_t>((HexValue(digits[0]) << 4) | HexValue(digits[1])));
  if (digits.empty() || digits.size() % 4 != 0 || digits.size() / 4 > kMaxCMapDestinationUnits) return std::nullopt;
  std::u16string text;
  text.reserve(digits.size() / 4);
  for (size_t i = 0; i < digits.size(); i += 4) {
    const uint32_t unit = (HexValue(digits[i]) << 12) | (HexValue(digits[i + 1]) << 8) |
                          (HexValue(digits[i + 2]) << 4) | HexValue(digits[i + 3]);
    text.push_back(static_cast<char16_t>(unit));
  }
  return text;
}

// Reads the next token: false when it is not a hex string (the token is then in Token). A hex string whose
// content is damaged still counts as the entry's token; Ok tells whether its digits are usable.
bool NextHex(TCMapLexer& lexer, TCMapToken& token, std::string& digits, bool& ok) {
  token = lexer.Next();
  if (token.Kind != TCMapTokenKind::Hex) return false;
  ok = HexDigitsOf(token.Text, digits);
  return true;
}

// The entries of one section, appended to Ranges unsorted. Every step consumes at least one token, so the
// work is linear in the section's size.
void ReadSectionEntries(int32_t kind, std::string_view section, TPDFCMap& ranges, bool& twoByte) {
  TCMapLexer lexer(section);
  TCMapToken token;
  std::string low;
  std::string high;
  std::string destination;
  bool lowOk = false;
  bool highOk = false;
  bool destinationOk = false;
  for (;;) {
    if (!NextHex(lexer, token, low, lowOk)) {
      if (token.Kind == TCMapTokenKind::End) return;
      continue;  // not an entry's first token: skip it
    }
    if (kind == 3) {
      if (!NextHex(lexer, token, destination, destinationOk)) {
        if (token.Kind == TCMapTokenKind::End) return;
        continue;  // a glyph name or a stray token: no text for this code
      }
      const std::optional<uint32_t> source = lowOk ? SourceCode(low) : std::nullopt;
      if (!source || !destinationOk) continue;
      if (low.size() == 4) twoByte = true;
      if (std::optional<std::u16string> text = DestinationText(destination))
        ranges.push_back({*source, *source, std::move(*text)});
      continue;
    }
    if (!NextHex(lexer, token, high, highOk)) {
      if (token.Kind == TCMapTokenKind::End) return;
      continue;
    }
    uint32_t first = 0;
    uint32_t last = 0;
    bool usable = false;
    if (lowOk && highOk) {
      const std::optional<uint32_t> from = SourceCode(low);
      const std::optional<uint32_t> to = SourceCode(high);
      if (from && to && *to >= *from) {
        first = *from;
        last = *to;
        usable = true;
      }
    }
    if (kind == 1) {
      if (usable && high.size() == 4) twoByte = true;
      continue;
    }
    // bfrange: one destination string, or an array of them.
    token = lexer.Next();
    if (token.Kind == TCMapTokenKind::Hex) {
      if (!usable || !HexDigitsOf(token.Text, destination)) continue;
      if (high.size() == 4) twoByte = true;
      if (std::optional<std::u16string> text = DestinationText(destination))
        ranges.push_back({first, last, std::move(*text)});
      continue;
    }
    if (token.Kind != TCMapTokenKind::ArrayOpen) {
      if (token.Kind == TCMapTokenKind::End) return;
      continue;
    }
    if (usable && high.size() == 4) twoByte = true;
    // One code per element present, never more than the range holds.
    const uint64_t count = usable ? uint64_t{last} - first + 1 : 0;
    uint64_t index = 0;
    for (;;) {
      token = lexer.Next();
      if (token.Kind == TCMapTokenKind::End || token.Kind == TCMapTokenKind::ArrayClose) break;
      const uint64_t at = index++;
      if (token.Kind != TCMapTokenKind::Hex || at >= count || !HexDigitsOf(token.Text, destination)) continue;
      if (std::optional<std::u16string> text = DestinationText(destination)) {
        const auto code = static_cast<uint32_t>(first + at);
        ranges.push_back({code, code, std::move(*text)});
      }
    }
    if (token.Kind == TCMapTokenKind::End) return;
  }
}

void SortRanges(TPDFCMap& ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const TPDFCMapRange& a, const TPDFCMapRange& b) { return a.FirstCode < b.FirstCode; });
}

// Reads one CMap text, appending its entries unsorted; "usecmap" reads the named CMap in place.
void ReadCMapText(std::string_view text, TPDFCMap& ranges, bool& twoByte, const TCMapResolver& resolver,
                  int32_t depth) {
  static constexpr std::string_view kBegin[] = {"begincodespacerange", "beginbfrange", "beginbfchar"};
  static constexpr std::string_view kEnd[] = {"endcodespacerange", "endbfrange", "endbfchar"};
  TCMapLexer lexer(text);
  std::string_view lastName;
  bool haveName = false;
  bool usedOne = false;
  for (;;) {
    const TCMapToken token = lexer.Next();
    if (token.Kind == TCMapTokenKind::End) return;
    if (token.Kind == TCMapTokenKind::Name) {
      lastName = token.Text;
      haveName = true;
      continue;
    }
    if (token.Kind != TCMapTokenKind::Word) {
      haveName = false;
      continue;
    }
    if (token.Text == "usecmap") {
      // Only the first usecmap of a CMap counts: a chain, never a tree of them.
      if (haveName && resolver && depth < kMaxUseCMapDepth && !usedOne) {
        usedOne = true;
        if (std::optional<std::string> used = resolver(lastName))
          ReadCMapText(*used, ranges, twoByte, resolver, depth + 1);
      }
      haveName = false;
      continue;
    }
    haveName = false;
    for (int32_t kind = 1; kind <= 3; ++kind) {
      if (!SameWordIgnoringCase(token.Text, kBegin[kind - 1])) continue;
      // The section runs to its end word (a token, not one inside a comment or string) or to the end.
      const size_t start = lexer.Position();
      size_t stop = text.size();
      for (;;) {
        const size_t before = lexer.Position();
        const TCMapToken inner = lexer.Next();
        if (inner.Kind == TCMapTokenKind::End) break;
        if (inner.Kind == TCMapTokenKind::Word && SameWordIgnoringCase(inner.Text, kEnd[kind - 1])) {
          stop = before;
          break;
        }
      }
      ReadSectionEntries(kind, text.substr(start, stop - start), ranges, twoByte);
      break;
    }
  }
}

}  // namespace

bool ReadHexToken(std::string_view& Text, std::string& Digits) {
  TCMapLexer lexer(Text);
  const TCMapToken token = lexer.Next();
  if (token.Kind != TCMapTokenKind::Hex || !HexDigitsOf(token.Text, Digits)) {
    Digits.clear();
    return false;
  }
  Text.remove_prefix(lexer.Position());
  return true;
}

void ParseToUnicodeCMap(std::string_view Text, TPDFCMap& Ranges, bool& TwoByte, const TCMapResolver& Resolver) {
  Ranges.clear();
  ReadCMapText(Text, Ranges, TwoByte, Resolver, 0);
  SortRanges(Ranges);
}

void ReadToUnicodeStream(const TPDFStream* Stream, TPDFCMap& Ranges, bool& TwoByte) {
  Ranges.clear();
  // The chain of UseCMap streams, each once, to a bounded depth; read from the innermost out so that a
  // CMap's own entries come after those it builds on.
  std::vector<const TPDFStream*> chain;
  std::unordered_set<const TPDFStream*> seen;
  for (const TPDFStream* s = Stream; s && chain.size() <= static_cast<size_t>(kMaxUseCMapDepth);) {
    if (!seen.insert(s).second) break;
    chain.push_back(s);
    const TPDFDictionary* dictionary = s->Dictionary();
    s = dictionary ? PDFCast<TPDFStream>(dictionary->GetValue("UseCMap")) : nullptr;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::string data;
    try {
      data = (*it)->GetDecodedData();
    } catch (const Exception&) {
      continue;
    }
    ReadCMapText(data, Ranges, TwoByte, nullptr, kMaxUseCMapDepth);
  }
  SortRanges(Ranges);
}

void ParseCMapSection(int32_t Kind, std::string_view Section, TPDFCMap& Ranges, bool& TwoByte) {
  if (Kind < 1 || Kind > 3) return;
  const size_t before = Ranges.size();
  ReadSectionEntries(Kind, Section, Ranges, TwoByte);
  if (Ranges.size() != before) SortRanges(Ranges);
}

void AddCMapRange(uint32_t FirstCode, uint32_t LastCode, std::u16string Unicode, TPDFCMap& Ranges) {
  const auto at = std::upper_bound(Ranges.begin(), Ranges.end(), FirstCode,
                                   [](uint32_t code, const TPDFCMapRange& r) { return code < r.FirstCode; });
  Ranges.insert(at, TPDFCMapRange{FirstCode, LastCode, std::move(Unicode)});
}

std::u16string CMapLookup(const TPDFCMap& Ranges, uint32_t Code) {
  auto it = std::upper_bound(Ranges.begin(), Ranges.end(), Code,
                             [](uint32_t code, const TPDFCMapRange& r) { return code < r.FirstCode; });
  while (it != Ranges.begin()) {
    --it;
    if (it->LastCode < Code || it->Unicode.empty()) continue;
    std::u16string text = it->Unicode;
    text.back() = static_cast<char16_t>(text.back() + (Code - it->FirstCode));
    return text;
  }
  return {};
}

std::array<std::string, 256> CMapRangesToTexts(const TPDFCMap& Ranges) {
  std::array<std::string, 256> texts;
  if (Ranges.empty()) return texts;
  for (uint32_t code = 0; code < 256; ++code) {
    const std::u16string unicode = CMapLookup(Ranges, code);
    if (unicode.empty()) continue;
    texts[code] = UnicodeToAnsiText(unicode);
  }
  return texts;
}

// ---- CID widths ------------------------------------------------------------------------------------------

int32_t TPDFCIDWidths::Width(uint32_t CID) const {
  if (CID < FWidths.size() && FWidths[CID] != kUnset) return FWidths[CID];
  return FDefault;
}

bool TPDFCIDWidths::Listed(uint32_t CID) const {
  return CID < FWidths.size() && FWidths[CID] != kUnset;
}

uint32_t TPDFCIDWidths::NextFree(uint32_t CID) {
  // The first CID from CID on without a width (FWidths.size() when all are set), with path halving.
  while (CID < FNext.size() && FNext[CID] != CID) {
    const uint32_t next = FNext[CID];
    if (next < FNext.size()) FNext[CID] = FNext[next];
    CID = next;
  }
  return CID;
}

void TPDFCIDWidths::SetRange(uint32_t First, uint32_t Last, int32_t Width) {
  if (First > kMaxCID || Last < First) return;
  Last = std::min(Last, kMaxCID);
  if (FWidths.size() <= Last) {
    const size_t old = FWidths.size();
    FWidths.resize(size_t{Last} + 1, kUnset);
    FNext.resize(size_t{Last} + 1);
    for (size_t i = old; i < FNext.size(); ++i) FNext[i] = static_cast<uint32_t>(i);
  }
  for (uint32_t cid = NextFree(First); cid <= Last; cid = NextFree(cid)) {
    FWidths[cid] = Width;
    ++FListed;
    FNext[cid] = cid + 1;  // set: its next free CID is at least the following one
  }
}

namespace {

// The one rounding of the font readers: to the nearest integer, halves to even (as numbers are read as
// integers everywhere in the engine), for magnitudes up to 2^53; nothing for other values.
std::optional<int64_t> RoundedValue(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 9007199254740992.0) return std::nullopt;
  return static_cast<int64_t>(std::nearbyint(value));
}

// A number of the array rounded to an integer, for magnitudes up to 2^53; nothing for other items.
std::optional<int64_t> RoundedNumber(const TPDFArray* array, int32_t index) {
  const TPDFNumeric* number = PDFNumberItem(array, index);
  if (!number) return std::nullopt;
  return RoundedValue(number->GetValue());
}

// A width: a rounded number within the 32-bit range.
std::optional<int32_t> WidthNumber(const TPDFArray* array, int32_t index) {
  const std::optional<int64_t> value = RoundedNumber(array, index);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*value);
}

}  // namespace

int32_t RoundedNumber(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::clamp<int64_t>(*RoundedValue(value), INT32_MIN, INT32_MAX));
}

TPDFCIDWidths ReadCIDWidths(const TPDFArray* W, double DW) {
  int32_t defaultWidth = 1000;
  if (std::isfinite(DW) && DW >= -2147483648.0 && DW <= 2147483647.0) defaultWidth = RoundedNumber(DW);
  TPDFCIDWidths widths(defaultWidth);
  if (!W) return widths;
  const int32_t count = W->Count();
  int32_t i = 0;
  while (i < count - 1) {
    const std::optional<int64_t> first = RoundedNumber(W, i);
    if (!first || *first < 0) break;
    const TPDFObject* next = PDFResolved(W->GetItem(i + 1));
    if (PDFCast<TPDFNumeric>(next)) {
      const std::optional<int64_t> last = RoundedNumber(W, i + 1);
      const std::optional<int32_t> width = WidthNumber(W, i + 2);
      if (!last || !width) break;
      if (*last >= *first && *first <= TPDFCIDWidths::kMaxCID)
        widths.SetRange(static_cast<uint32_t>(*first),
                        static_cast<uint32_t>(std::min<int64_t>(*last, TPDFCIDWidths::kMaxCID)), *width);
      i += 3;
    } else if (const auto* list = PDFCast<TPDFArray>(next)) {
      const int32_t n = list->Count();
      for (int32_t k = 0; k < n && *first + k <= TPDFCIDWidths::kMaxCID; ++k) {
        if (const std::optional<int32_t> width = WidthNumber(list, k)) {
          const auto cid = static_cast<uint32_t>(*first + k);
          widths.SetRange(cid, cid, *width);
        }
      }
      i += 2;
    } else {
      break;
    }
  }
  return widths;
}

TPDFCIDVerticalMetrics ReadCIDVerticalMetrics(const TPDFArray* W2, const TPDFArray* DW2) {
  int32_t vy = 880, w1y = -1000;
  if (DW2 && DW2->Count() >= 2) {
    const std::optional<int32_t> first = WidthNumber(DW2, 0), second = WidthNumber(DW2, 1);
    if (first && second) {
      vy = *first;
      w1y = *second;
    }
  }
  TPDFCIDVerticalMetrics metrics{TPDFCIDWidths(w1y), TPDFCIDWidths(vy), TPDFCIDWidths(0)};
  if (!W2) return metrics;
  auto set = [&](uint32_t first, uint32_t last, int32_t advance, int32_t x, int32_t y) {
    metrics.Advance.SetRange(first, last, advance);
    metrics.OriginX.SetRange(first, last, x);
    metrics.OriginY.SetRange(first, last, y);
  };
  const int32_t count = W2->Count();
  int32_t i = 0;
  while (i < count - 1) {
    const std::optional<int64_t> first = RoundedNumber(W2, i);
    if (!first || *first < 0) break;
    const TPDFObject* next = PDFResolved(W2->GetItem(i + 1));
    if (PDFCast<TPDFNumeric>(next)) {
      const std::optional<int64_t> last = RoundedNumber(W2, i + 1);
      const std::optional<int32_t> advance = WidthNumber(W2, i + 2), x = WidthNumber(W2, i + 3),
                                   y = WidthNumber(W2, i + 4);
      if (!last || !advance || !x || !y) break;
      if (*last >= *first && *first <= TPDFCIDWidths::kMaxCID)
        set(static_cast<uint32_t>(*first), static_cast<uint32_t>(std::min<int64_t>(*last, TPDFCIDWidths::kMaxCID)),
            *advance, *x, *y);
      i += 5;
    } else if (const auto* list = PDFCast<TPDFArray>(next)) {
      const int32_t n = list->Count();
      for (int32_t k = 0; k + 2 < n && *first + k / 3 <= TPDFCIDWidths::kMaxCID; k += 3) {
        const std::optional<int32_t> advance = WidthNumber(list, k), x = WidthNumber(list, k + 1),
                                     y = WidthNumber(list, k + 2);
        if (!advance || !x || !y) continue;
        const auto cid = static_cast<uint32_t>(*first + k / 3);
        set(cid, cid, *advance, *x, *y);
      }
      i += 2;
    } else {
      break;
    }
  }
  return metrics;
}

}  // namespace kavrel
