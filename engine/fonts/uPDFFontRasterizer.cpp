#include "engine/fonts/uPDFFontRasterizer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

#include "engine/core/object/uPDFStructure.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/fonts/uPDFTrueTypeRasterizer.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/fonts/uPDFType3.h"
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
    std::string utf16be = "\xFE\xFF";
    for (const char16_t unit : unicode) {
      utf16be.push_back(static_cast<char>(unit >> 8));
      utf16be.push_back(static_cast<char>(unit & 0xFF));
    }
    texts[code] = PDFTextToAnsi(utf16be);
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

// The number rounded to an integer, saturated to 32 bits; 0 for NaN.
int32_t RoundedNumber(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::clamp<int64_t>(*RoundedValue(value), INT32_MIN, INT32_MAX));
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

// ---- Font collection -------------------------------------------------------------------------------------

namespace {

// The encoding kind of a predefined encoding name, -1 for any other name.
int32_t EncodingKindOfName(std::string_view name) {
  if (name == "StandardEncoding") return ekStandardEncoding;
  if (name == "WinAnsiEncoding") return ekWinAnsiEncoding;
  if (name == "MacRomanEncoding") return ekMacRomanEncoding;
  if (name == "PDFDocEncoding") return ekPDFDocEncoding;
  if (name == "MacExpertEncoding") return ekMacExpertEncoding;
  return -1;
}

// The 0-based row of StandardFontTable whose alias list holds the name followed by "*"; -1 when none
// (and for an empty name, which would find the first row by its "*" alone).
int32_t StandardFontRow(std::string_view name) {
  if (name.empty()) return -1;
  const std::string key = std::string(name) + "*";
  for (size_t row = 0; row < StandardFontTable.size(); ++row)
    if (std::string_view(StandardFontTable[row].Aliases).find(key) != std::string_view::npos)
      return static_cast<int32_t>(row);
  return -1;
}

constexpr int32_t kSymbolFont = 13;
constexpr int32_t kDingbatsFont = kStandardFontCount;
// The installed family whose Type 1 face draws the standard font Symbol (URW's metric-compatible clone).
constexpr std::string_view kSymbolFaceFamily = "Standard Symbols PS";

bool AllEmpty(const TCodeTexts& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.empty(); });
}

// ---- Embedded programs ----

// The kind of a font program as its first bytes tell it. Files put programs under the wrong key (an
// OpenType program in FontFile2 or FontFile3, a TrueType program marked Type1C, a bare CFF program in
// FontFile) often enough that the bytes decide, as other readers let them; the key's own kind serves
// only when the bytes tell none.
enum class TProgramKind { Unknown, Type1, CFF, TrueType, OpenTypeCFF };

TProgramKind ProgramKindOfData(std::string_view data) {
  const auto byte = [&](size_t i) { return i < data.size() ? static_cast<unsigned char>(data[i]) : 0u; };
  const std::string_view head = data.substr(0, 4);
  if (head == "OTTO") return TProgramKind::OpenTypeCFF;
  if (head == std::string_view("\0\1\0\0", 4) || head == "true" || head == "ttcf") return TProgramKind::TrueType;
  if (head.starts_with("%!") || (byte(0) == 0x80 && byte(1) == 1)) return TProgramKind::Type1;
  // A CFF header: major version 1, a header size of at least 4, an offset size of 1 to 4.
  if (data.size() >= 4 && byte(0) == 1 && byte(2) >= 4 && byte(3) >= 1 && byte(3) <= 4) return TProgramKind::CFF;
  return TProgramKind::Unknown;
}

// The rasterizer of an embedded program, of the kind its bytes tell (else Nominal); null when the program
// gives no glyphs, so that the installed face stands in.
std::unique_ptr<TPDFFontRasterizer> LoadProgram(TPDFStream* file, const std::string& data, TProgramKind nominal,
                                                const std::string& name, const TPDFResolverEvent& onResolve) {
  TProgramKind kind = ProgramKindOfData(data);
  if (kind == TProgramKind::Unknown) kind = nominal;
  if (kind == TProgramKind::TrueType) {
    auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(name);
    if (!rasterizer->LoadFromData(data)) return nullptr;
    return rasterizer;
  }
  auto decoder = std::make_unique<TPDFType1Decoder>(name);
  decoder->OnResolve = onResolve;
  bool loaded = false;
  if (kind == TProgramKind::Type1)
    loaded = decoder->LoadFontFile(file, &data);
  else if (kind == TProgramKind::CFF)
    loaded = decoder->LoadCFF(data);
  else if (kind == TProgramKind::OpenTypeCFF)
    loaded = decoder->LoadCFF(FindSfntTable(data, "CFF "));
  if (!loaded) return nullptr;
  return decoder;
}

}  // namespace

TPDFObject* TPDFFontCollection::Resolve(TPDFObject* object) const {
  auto* reference = PDFCast<TPDFIndRef>(object);
  if (!reference) return object;
  return OnResolve ? OnResolve(reference) : reference->Resolve();
}

TPDFObject* TPDFFontCollection::Value(const TPDFDictionary* dictionary, std::string_view key) const {
  return dictionary ? Resolve(dictionary->GetValue(key, false)) : nullptr;
}

void TPDFFontCollection::SelectFont(TPDFObject* font, TGlyphWidths& widths, TCodeTexts& codeTexts) {
  const auto* reference = PDFCast<TPDFIndRef>(font);
  if (reference) {
    for (const auto& entry : FFonts) {
      if (entry->ObjectNumber != reference->RefObjectNumber) continue;
      widths = entry->Widths;
      codeTexts = entry->CodeTexts;
      FCurrent = entry.get();
      return;
    }
  }
  const size_t before = FFonts.size();
  LoadFont(font);
  if (FFonts.size() == before) return;
  TPDFFontCollectionData& entry = *FFonts.back();
  entry.ObjectNumber = reference ? reference->RefObjectNumber : -1;
  widths = entry.Widths;
  codeTexts = entry.CodeTexts;
  FCurrent = &entry;
}

void TPDFFontCollection::LoadFont(TPDFObject* font) {
  LoadFontAt(font, false);
}

void TPDFFontCollection::LoadFontAt(TPDFObject* font, bool asDescendant) {
  auto entry = std::make_unique<TPDFFontCollectionData>();
  TPDFFontCollectionData& e = *entry;
  e.Widths.fill(750);
  GetEncodingGlyphNames(ekStandardEncoding, e.GlyphNames);
  e.FontName = "Arial";
  std::string encodingName;
  int32_t flags = 0;
  int32_t standardFont = 0;
  const TPDFArray* differences = nullptr;
  std::string subtype;
  bool symbolicTrueType = false;  // a symbolic TrueType font with its own program
  TGlyphNames differenceNames;    // its encoding's names and Differences, kept apart from the glyph names
  const auto* dictionary = PDFCast<TPDFDictionary>(Resolve(font));

  if (dictionary) {
    // A Type0 font stands for its descendant; one whose descendant is a Type0 font again (itself, or a
    // loop through other fonts) has no glyphs to give and is refused.
    if (const auto* n = PDFCast<TPDFName>(Value(dictionary, "Subtype"))) subtype = n->Value;
    if (asDescendant && subtype == "Type0") return;

    if (const auto* n = PDFCast<TPDFName>(Value(dictionary, "BaseFont")); n && !n->Value.empty()) e.FontName = n->Value;

    int32_t kind = ekStandardEncoding;
    TPDFObject* encoding = Value(dictionary, "Encoding");
    auto fromName = [&](const std::string& name) {
      const int32_t k = EncodingKindOfName(name);
      kind = k < 0 ? ekStandardEncoding : k;
      encodingName = k < 0 ? "Predefined" : name;
    };
    if (const auto* n = PDFCast<TPDFName>(encoding)) {
      fromName(n->Value);
    } else if (const auto* d = PDFCast<TPDFDictionary>(encoding)) {
      if (const auto* base = PDFCast<TPDFName>(Value(d, "BaseEncoding"))) fromName(base->Value);
      differences = PDFCast<TPDFArray>(Value(d, "Differences"));
    }
    GetEncodingGlyphNames(kind, e.GlyphNames);

    const auto* descriptor =
        subtype == "Type0" ? nullptr : PDFCast<TPDFDictionary>(Value(dictionary, "FontDescriptor"));
    if (descriptor) {
      auto number = [this](TPDFObject* object) -> const TPDFNumeric* { return PDFCast<TPDFNumeric>(Resolve(object)); };
      std::optional<double> boxHeight;
      if (const auto* box = PDFCast<TPDFArray>(Value(descriptor, "FontBBox")); box && box->Count() >= 4) {
        const TPDFNumeric* bottom = number(box->GetItem(1));
        const TPDFNumeric* top = number(box->GetItem(3));
        if (bottom && top) boxHeight = top->Value - bottom->Value;
      }
      if (const TPDFNumeric* n = number(descriptor->GetValue("Ascent", false))) e.Ascent = RoundedNumber(n->Value);
      if (boxHeight && (e.Ascent == 0 || e.Ascent > *boxHeight)) e.Ascent = *boxHeight;
      if (const TPDFNumeric* n = number(descriptor->GetValue("Descent", false))) e.Descent = RoundedNumber(n->Value);
      if (const TPDFNumeric* n = number(descriptor->GetValue("Flags", false))) flags = RoundedNumber(n->Value);
    }

    // A font program that cannot be read is treated as not embedded: the installed face stands in. Each
    // load sets the rasterizer only once it has succeeded.
    auto guarded = [](auto&& load) {
      try {
        load();
      } catch (const Exception&) {
      }
    };

    if (subtype == "Type1" || subtype == "MMType1" || subtype == "CIDFontType0") {
      if (descriptor) {
        // FontFile, then FontFile3 (which wins when both load), then FontFile2 when neither did; each
        // read as the kind its bytes tell.
        const std::pair<const char*, TProgramKind> keys[] = {
            {"FontFile", TProgramKind::Type1}, {"FontFile3", TProgramKind::CFF}, {"FontFile2", TProgramKind::TrueType}};
        for (const auto& key : keys) {
          const TProgramKind nominal = key.second;
          auto* file = PDFCast<TPDFStream>(Value(descriptor, key.first));
          if (!file || !BuildRasterizers || (nominal == TProgramKind::TrueType && e.Rasterizer)) continue;
          guarded([&] {
            if (auto rasterizer = LoadProgram(file, file->GetDecodedData(), nominal, e.FontName, OnResolve))
              e.Rasterizer = std::move(rasterizer);
          });
        }
        const auto* program = dynamic_cast<const TPDFType1Decoder*>(e.Rasterizer.get());
        if (program && (encodingName.empty() || (flags & kFontFlagSymbolic))) program->GetEncoding(e.GlyphNames);
      } else {
        const int32_t row = StandardFontRow(e.FontName);
        if (row >= 0) {
          const TStandardFont& standard = StandardFontTable[static_cast<size_t>(row)];
          standardFont = row + 1;
          e.Ascent = standard.Ascent;
          e.Descent = standard.Descent;
          // Symbol and ZapfDingbats read their codes through their own encodings unless the font names
          // one of the predefined encodings.
          if ((standardFont == kSymbolFont || standardFont == kDingbatsFont) &&
              (encodingName.empty() || encodingName == "Predefined"))
            GetEncodingGlyphNames(standardFont == kSymbolFont ? ekSymbolEncoding : ekDingbatsEncoding, e.GlyphNames);
          if (standardFont == kDingbatsFont) {
            e.FontName = "cKVLDingbats";
            if (BuildRasterizers) {
              guarded([&] {
                auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(e.FontName);
                rasterizer->LoadFromData(GetDingbatsFontData());
                e.Rasterizer = std::move(rasterizer);
              });
            }
          } else {
            e.FontName = standard.SubstituteFace;
            // Symbol is drawn with an installed Type 1 face that has its glyphs under their names.
            if (standardFont == kSymbolFont && BuildRasterizers) {
              guarded([&] {
                const std::string program = ReadType1FontFileData(kSymbolFaceFamily);
                if (program.empty()) return;
                auto decoder = std::make_unique<TPDFType1Decoder>(e.FontName);
                if (!decoder->SplitFontProgram(program)) return;
                decoder->ParseFontDictionary();
                decoder->ParsePrivateDictionary();
                if (!decoder->GlyphNames().empty()) e.Rasterizer = std::move(decoder);
              });
            }
            if (BuildRasterizers && !e.Rasterizer) {
              guarded([&] {
                auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(e.FontName);
                NormalizeFontName(rasterizer->Font(), e.FontName, flags);
                rasterizer->LoadInstalledFont();
                e.Rasterizer = std::move(rasterizer);
              });
            }
          }
        }
      }
    } else if (subtype == "TrueType" || subtype == "CIDFontType2") {
      auto* file = PDFCast<TPDFStream>(Value(descriptor, "FontFile2"));
      if (!file) file = PDFCast<TPDFStream>(Value(descriptor, "FontFile3"));
      if (file) {
        guarded([&] {
          // Without rasterizers only whether the program holds any data matters.
          bool whole = true;
          std::string data = BuildRasterizers ? file->GetDecodedData() : file->GetDecodedPrefix(1, whole);
          if (data.empty()) return;
          if (BuildRasterizers) {
            // A program that is no TrueType program (OpenType CFF, bare CFF, Type 1) is drawn as what it
            // is, its built-in encoding serving as a Type 1 font's would.
            if (const TProgramKind kind = ProgramKindOfData(data);
                kind != TProgramKind::Unknown && kind != TProgramKind::TrueType) {
              auto rasterizer = LoadProgram(file, data, kind, e.FontName, OnResolve);
              const auto* program = dynamic_cast<const TPDFType1Decoder*>(rasterizer.get());
              if (program && (encodingName.empty() || (flags & kFontFlagSymbolic))) program->GetEncoding(e.GlyphNames);
              e.Rasterizer = std::move(rasterizer);
              return;
            }
            auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(e.FontName);
            rasterizer->SetSymbolic(flags);
            // A program without glyphs leaves the font to the installed face.
            if (!rasterizer->LoadFromData(data)) return;
            e.Rasterizer = std::move(rasterizer);
          }
          if (flags & kFontFlagSymbolic) {
            symbolicTrueType = true;
            // The names the font's encoding gives its codes (none without one), for their texts.
            if (!encodingName.empty() && encodingName != "Predefined") differenceNames = e.GlyphNames;
            for (size_t code = 0; code < e.GlyphNames.size(); ++code)
              e.GlyphNames[code] = "CID:" + std::to_string(code);
            if (differences) ApplyDifferences(differenceNames, differences);
          }
        });
      }
    } else if (subtype == "Type3") {
      if (BuildRasterizers) {
        auto rasterizer = std::make_unique<TPDFType3Rasterizer>(e.FontName);
        rasterizer->OnResolve = OnResolve;
        guarded([&] {
          rasterizer->Load(const_cast<TPDFDictionary*>(dictionary));
          e.Rasterizer = std::move(rasterizer);
        });
      }
    } else if (subtype == "Type0") {
      const auto* descendants = PDFCast<TPDFArray>(Value(dictionary, "DescendantFonts"));
      if (!descendants || descendants->Count() != 1) return;
      const size_t before = FFonts.size();
      LoadFontAt(descendants->GetItem(0), true);
      if (FFonts.size() == before) return;
      TPDFFontCollectionData& descendant = *FFonts.back();
      descendant.IsDescendant = true;
      if (encodingName == "Predefined") {
        descendant.TwoByte = true;
        MapGlyphNamesToWinAnsi(e.GlyphNames, descendant.UnicodeTexts);
      }
      bool twoByte = false;
      const auto* toUnicode = PDFCast<TPDFStream>(Value(dictionary, "ToUnicode"));
      ReadToUnicodeStream(toUnicode, descendant.ToUnicode, twoByte);
      if (!descendant.TwoByte && toUnicode && twoByte) descendant.TwoByte = true;
      descendant.UnicodeTexts = CMapRangesToTexts(descendant.ToUnicode);
      descendant.CodeTexts = descendant.UnicodeTexts;
      if (AllEmpty(descendant.UnicodeTexts))
        for (size_t code = 0; code < descendant.UnicodeTexts.size(); ++code)
          descendant.UnicodeTexts[code] = std::string(1, static_cast<char>(code));
      return;
    }
  }

  // Fallback: an installed face for a font without a usable program of its own. A font object that is
  // no dictionary keeps the defaults without a rasterizer.
  if (dictionary && BuildRasterizers && !e.Rasterizer && subtype != "Type0") {
    auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(e.FontName);
    NormalizeFontName(rasterizer->Font(), e.FontName, flags);
    rasterizer->LoadInstalledFont();
    rasterizer->GetWidthsByGlyphName(e.GlyphNames, e.Widths);
    e.Rasterizer = std::move(rasterizer);
  }
  if (differences && !symbolicTrueType) ApplyDifferences(e.GlyphNames, differences);
  if (standardFont >= 1 && standardFont <= kStandardFontCount) GetStandardWidths(standardFont, e.GlyphNames, e.Widths);
  MapGlyphNamesToWinAnsi(e.GlyphNames, e.CodeTexts);

  if (dictionary) {
    if (subtype != "CIDFontType0" && subtype != "CIDFontType2") {
      const auto* first = PDFCast<TPDFNumeric>(Value(dictionary, "FirstChar"));
      const auto* last = PDFCast<TPDFNumeric>(Value(dictionary, "LastChar"));
      if (first && last) {
        e.FirstChar = RoundedNumber(first->Value);
        e.LastChar = std::min(RoundedNumber(last->Value), 255);
        if (const auto* w = PDFCast<TPDFArray>(Value(dictionary, "Widths"))) {
          // Only the elements for codes FirstChar..LastChar within 0..255 are read.
          const int64_t firstChar = e.FirstChar, lastChar = e.LastChar;
          const int64_t from = std::max<int64_t>(0, -firstChar);
          const int64_t to = std::min<int64_t>(w->Count(), lastChar - firstChar + 1);
          for (int64_t i = from; i < to; ++i) {
            const int64_t code = firstChar + i;
            if (code < 0 || code > 255) continue;
            const auto* n = PDFCast<TPDFNumeric>(Resolve(w->GetItem(static_cast<int32_t>(i))));
            e.Widths[static_cast<size_t>(code)] = n ? n->Value : 0;
          }
        }
      }
    } else {
      const auto* dw = PDFCast<TPDFNumeric>(Value(dictionary, "DW"));
      e.CIDWidths = std::make_unique<TPDFCIDWidths>(
          ReadCIDWidths(PDFCast<TPDFArray>(Value(dictionary, "W")), dw ? RoundedNumber(dw->Value) : 1000));
      if (subtype == "CIDFontType2") {
        if (const auto* map = PDFCast<TPDFStream>(Value(dictionary, "CIDToGIDMap"))) {
          try {
            bool whole = true;
            e.CIDToGIDMap = map->GetDecodedPrefix(kMaxCIDToGIDMapBytes, whole);
            if (e.CIDToGIDMap.size() > kMaxCIDToGIDMapBytes) e.CIDToGIDMap.resize(kMaxCIDToGIDMapBytes);
          } catch (const Exception&) {
            e.CIDToGIDMap.clear();
          }
        }
      }
    }
  }

  // Code and Unicode texts.
  if (symbolicTrueType) {
    if (encodingName == "Predefined") {
      e.TwoByte = true;
      MapGlyphNamesToWinAnsi(e.GlyphNames, e.UnicodeTexts);
    }
    bool twoByte = false;
    const auto* toUnicode = PDFCast<TPDFStream>(Value(dictionary, "ToUnicode"));
    ReadToUnicodeStream(toUnicode, e.ToUnicode, twoByte);
    if (!e.TwoByte && toUnicode && twoByte) e.TwoByte = true;
    // Each code's text: the ToUnicode map's; for a code it lacks, the glyph name the encoding and the
    // Differences give (through the glyph list); else the code itself.
    e.UnicodeTexts = CMapRangesToTexts(e.ToUnicode);
    TCodeTexts named;
    MapGlyphNamesToWinAnsi(differenceNames, named);
    for (size_t code = 0; code < e.UnicodeTexts.size(); ++code)
      if (e.UnicodeTexts[code].empty()) e.UnicodeTexts[code] = std::move(named[code]);
    e.CodeTexts = e.UnicodeTexts;
  } else {
    MapGlyphNamesToWinAnsi(e.GlyphNames, e.UnicodeTexts);
  }
  if (AllEmpty(e.UnicodeTexts))
    for (size_t code = 0; code < e.UnicodeTexts.size(); ++code)
      e.UnicodeTexts[code] = std::string(1, static_cast<char>(code));
  FFonts.push_back(std::move(entry));
}

void NormalizeFontName(TFontFaceRequest& font, std::string_view fontName, int32_t flags) {
  std::string name(fontName);
  if (name.size() >= 2 && name.ends_with("MT")) name.resize(name.size() - 2);
  if (const size_t at = name.find("MT-"); at != std::string::npos) name.erase(at, 3);
  if (name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    name.erase(0, 7);
  if (const size_t plus = name.find('+'); plus != std::string::npos) name.resize(plus);

  const int32_t row = StandardFontRow(name);
  if (row >= 0) {
    name = StandardFontTable[static_cast<size_t>(row)].SubstituteFace;
  } else {
    static constexpr std::pair<std::string_view, std::string_view> kStyles[] = {
        {"-BoldItalic", ",BoldItalic"}, {"-BoldOblique", ",BoldItalic"}, {"-Bold", ",Bold"},
        {"-Italic", ",Italic"},         {"-Oblique", ",Italic"},
    };
    for (const auto& [from, to] : kStyles) {
      if (name.find(from) == std::string::npos) continue;
      for (size_t at = name.find(from); at != std::string::npos; at = name.find(from, at + to.size()))
        name.replace(at, from.size(), to);
      break;
    }
  }

  bool bold = false, italic = false;
  if (name.ends_with(",Bold")) {
    bold = true;
    name.resize(name.size() - 5);
  }
  if (name.ends_with(",Italic")) {
    italic = true;
    name.resize(name.size() - 7);
  }
  if (name.ends_with(",BoldItalic")) {
    bold = italic = true;
    name.resize(name.size() - 11);
  }

  const TCaseSensitiveStringList& families = GetSystemFontFamilies();
  for (int32_t i = 0; i < families.Count(); ++i) {
    const std::string& family = families.StringRef(i);
    std::string compact;
    compact.reserve(family.size());
    for (const char c : family)
      if (c != ' ') compact += c;
    if (compact == name) {
      font.Family = family;
      font.Bold = bold;
      font.Italic = italic;
      return;
    }
  }
  font.Family = "Arial";
  if (flags & kFontFlagFixedPitch) font.Family = "Courier";
  if (flags & kFontFlagSerif) font.Family = "Times New Roman";
  font.Bold = bold;
  font.Italic = italic || (flags & kFontFlagItalic) != 0;
}

}  // namespace kavrel
