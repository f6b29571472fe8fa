#include "engine/fonts/uPDFFontRasterizer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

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

// ---- Tokens of CMap text ----------------------------------------------------------------------------------

enum class TCMapTokenKind : uint8_t { End, Hex, ArrayOpen, ArrayClose, Name, Word, Other };

struct TCMapToken {
  TCMapTokenKind Kind = TCMapTokenKind::End;
  std::string_view Text;  // the digits of a hex string, a name without "/", a word
};

bool IsCMapBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsCMapDelimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Splits CMap text into PDF tokens. Every call consumes at least one character until the end.
class TCMapLexer {
 public:
  explicit TCMapLexer(std::string_view text) : FText(text) {}

  size_t Position() const { return FPos; }

  void SkipBlanks() {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (IsCMapBlank(c)) {
        ++FPos;
      } else if (c == '%') {
        while (FPos < FText.size() && FText[FPos] != '\r' && FText[FPos] != '\n') ++FPos;
      } else {
        break;
      }
    }
  }

  TCMapToken Next() {
    SkipBlanks();
    TCMapToken token;
    if (FPos >= FText.size()) return token;
    const char c = FText[FPos];
    const size_t start = FPos;
    switch (c) {
      case '<': {
        if (FPos + 1 < FText.size() && FText[FPos + 1] == '<') {
          FPos += 2;
          token.Kind = TCMapTokenKind::Other;
          return token;
        }
        const size_t close = FText.find('>', FPos + 1);
        if (close == std::string_view::npos) {
          FPos = FText.size();
          token.Kind = TCMapTokenKind::Other;
          return token;
        }
        token.Kind = TCMapTokenKind::Hex;
        token.Text = FText.substr(FPos + 1, close - FPos - 1);
        FPos = close + 1;
        return token;
      }
      case '>':
        FPos += (FPos + 1 < FText.size() && FText[FPos + 1] == '>') ? 2 : 1;
        token.Kind = TCMapTokenKind::Other;
        return token;
      case '[':
        ++FPos;
        token.Kind = TCMapTokenKind::ArrayOpen;
        return token;
      case ']':
        ++FPos;
        token.Kind = TCMapTokenKind::ArrayClose;
        return token;
      case '(':
        SkipLiteralString();
        token.Kind = TCMapTokenKind::Other;
        return token;
      case '/':
        ++FPos;
        while (FPos < FText.size() && !IsCMapBlank(FText[FPos]) && !IsCMapDelimiter(FText[FPos])) ++FPos;
        token.Kind = TCMapTokenKind::Name;
        token.Text = FText.substr(start + 1, FPos - start - 1);
        return token;
      default:
        if (IsCMapDelimiter(c)) {  // ")", "{", "}"
          ++FPos;
          token.Kind = TCMapTokenKind::Other;
          return token;
        }
        while (FPos < FText.size() && !IsCMapBlank(FText[FPos]) && !IsCMapDelimiter(FText[FPos])) ++FPos;
        token.Kind = TCMapTokenKind::Word;
        token.Text = FText.substr(start, FPos - start);
        return token;
    }
  }

 private:
  void SkipLiteralString() {
    size_t depth = 0;
    while (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c == '\\') {
        if (FPos < FText.size()) ++FPos;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return;
      }
    }
  }

  std::string_view FText;
  size_t FPos = 0;
};

bool SameWordIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// The hexadecimal digits of a hex string's content, blanks dropped, upper case; false when it holds any
// other character.
bool HexDigitsOf(std::string_view content, std::string& digits) {
  digits.clear();
  for (const char c : content) {
    if (IsCMapBlank(c)) continue;
    if (!IsHexDigitChar(c)) return false;
    digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return true;
}

uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>(c - 'A' + 10);
}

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

}  // namespace kavrel
