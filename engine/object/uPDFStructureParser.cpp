// The object parser: reads the text of one PDF object into objects of a structure. It never raises for
// malformed text; it stops at the first token it cannot read, except in a dictionary, which reads on
// past a stray token.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "engine/object/uPDFAsciiHex.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFLexer.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

namespace {

inline bool Digit(char c) {
  return c >= '0' && c <= '9';
}
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What one parsed object takes in memory at most, but for the bytes of a string or name: the largest
// object the parser makes, its slot in the registry and its place in a dictionary.
constexpr size_t kObjectBytes =
    std::max({sizeof(TPDFNull), sizeof(TPDFBoolean), sizeof(TPDFNumeric), sizeof(TPDFString), sizeof(TPDFName),
              sizeof(TPDFIndRef), sizeof(TPDFArray), sizeof(TPDFDictionary)}) +
    sizeof(void*) + sizeof(TPDFDictionary::TPair);

class TParser {
 public:
  TParser(TPDFStructure& s, std::string_view text) : S(s), T(text), FRegistered(static_cast<size_t>(s.Count())) {}

  TPDFObject* Parse(size_t& consumed) {
    SkipWhiteSpaceAndComments();
    TPDFObject* result = Scan(0);
    consumed = P;
    return result;
  }

 private:
  TPDFStructure& S;
  std::string_view T;
  size_t P = 0;
  size_t FRegistered;  // objects registered in the structure, counted up as they are made

  bool At(size_t i, char c) const { return i < T.size() && T[i] == c; }

  void SkipWhiteSpaceAndComments() {
    const size_t n = T.size();
    for (;;) {
      bool moved = false;
      // The last character of the text is never skipped.
      while (P + 1 < n && IsPDFWhiteSpace(T[P])) {
        ++P;
        moved = true;
      }
      if (P + 1 < n && T[P] == '%') {
        size_t q = P + 1;
        while (q < n && T[q] != '\n' && T[q] != '\r') ++q;
        if (q >= n) {
          P = n;
          return;
        }
        if (T[q] == '\r' && q + 1 < n && T[q + 1] == '\n') ++q;
        P = q + 1;
        moved = true;
      }
      if (!moved) return;
    }
  }

  bool MatchesKeyword(std::string_view keyword) const {
    if (T.substr(P, keyword.size()) != keyword) return false;
    size_t after = P + keyword.size();
    return after >= T.size() || !IsPDFRegular(T[after]);
  }

  TPDFObject* Scan(int depth) {
    if (P >= T.size()) return nullptr;
    if (FRegistered >= S.ObjectLimit() || !S.SpendBytes(kObjectBytes)) {
      S.MarkObjectLimitReached();
      P = T.size();
      return nullptr;
    }
    ++FRegistered;
    const char c = T[P];
    if (c == '<' && At(P + 1, '<')) return depth < kMaxParseDepth ? ScanDictionary(depth + 1) : nullptr;
    if (c == '[') return depth < kMaxParseDepth ? ScanArray(depth + 1) : nullptr;
    if (c == 't' && MatchesKeyword("true")) {
      P += 4;
      return S.NewBoolean(true);
    }
    if (c == 'f' && MatchesKeyword("false")) {
      P += 5;
      return S.NewBoolean(false);
    }
    if (c == 'n' && MatchesKeyword("null")) {
      P += 4;
      return S.NewNull();
    }
    if (c == '-' || c == '+' || c == '.' || Digit(c)) return ScanNumber();
    if (c == '(') return ScanLiteral();
    if (c == '<') return ScanHex();
    if (c == '/') return ScanName();
    return nullptr;
  }

  // Past a token no object starts with, as other readers do: a stray delimiter (")", "]", ">", "{", "}")
  // or a word that is no keyword of an object. False, without moving, where the dictionary ends: at
  // ">>", at the end of the text, at a keyword that ends the object ("endobj", "stream", ...), at a
  // string that never closes or at the nesting bound.
  bool SkipBadToken() {
    if (P >= T.size() || (At(P, '>') && At(P + 1, '>'))) return false;
    const char c = T[P];
    if (c == ')' || c == ']' || c == '>' || c == '{' || c == '}') {
      ++P;
      return true;
    }
    if (!IsPDFRegular(c)) return false;
    size_t q = P;
    while (q < T.size() && IsPDFRegular(T[q])) ++q;
    const std::string_view word = T.substr(P, q - P);
    for (std::string_view end : {"endobj", "stream", "endstream", "obj", "xref", "trailer", "startxref"})
      if (word == end) return false;
    P = q;
    return true;
  }

  TPDFObject* ScanDictionary(int depth) {
    P += 2;
    TPDFDictionary* dict = S.NewDictionary();
    for (;;) {
      SkipWhiteSpaceAndComments();
      if (At(P, '>') && At(P + 1, '>')) break;
      TPDFObject* key = Scan(depth);
      if (!key) {
        if (!SkipBadToken()) break;
        continue;
      }
      // A key that is no name is passed over, and what follows it is read as the next key.
      auto* name = PDFCast<TPDFName>(key);
      if (!name) continue;
      SkipWhiteSpaceAndComments();
      TPDFObject* value = Scan(depth);
      if (!value) {
        // The entry whose value cannot be read is dropped; the entries after it are kept.
        if (!SkipBadToken()) break;
        continue;
      }
      dict->AddPair(name, value);
    }
    if (At(P, '>') && At(P + 1, '>')) P += 2;
    return dict;
  }

  TPDFObject* ScanArray(int depth) {
    ++P;
    TPDFArray* array = S.NewArray();
    for (;;) {
      SkipWhiteSpaceAndComments();
      TPDFObject* item = Scan(depth);
      if (!item) break;
      array->Add(item);
    }
    if (At(P, ']')) ++P;
    return array;
  }

  // A number token: a sign ("+" or "-"), "." or a digit first, then digits and at most one "."; and,
  // after a digit, an exponent ("e" or "E", a sign or none, digits), which some writers put in although
  // PDF has none, as other readers take it.
  std::string_view ReadNumberToken() {
    const size_t start = P;
    bool dot = T[P] == '.';
    bool digits = Digit(T[P]);
    ++P;
    while (P < T.size()) {
      const char c = T[P];
      if (Digit(c)) {
        digits = true;
        ++P;
      } else if (c == '.' && !dot) {
        dot = true;
        ++P;
      } else {
        break;
      }
    }
    if (digits && (At(P, 'e') || At(P, 'E'))) {
      size_t q = P + 1;
      if (At(q, '+') || At(q, '-')) ++q;
      if (q < T.size() && Digit(T[q])) {
        while (q < T.size() && Digit(T[q])) ++q;
        P = q;
      }
    }
    return T.substr(start, P - start);
  }

  struct TNumberValue {
    double Value = 0;
    bool Real = false;
    // An integer whose value no double holds exactly: its digits are kept.
    bool KeepDigits = false;
  };

  // The token's value with all its digits (a sign or "." alone gives 0). Integers beyond 32 bits keep
  // their value (file offsets past 2 GB, P entries written unsigned), which the double of a number holds
  // exactly up to 2^53; one beyond that is read as the nearest double and keeps its digits. An exponent
  // whose value no double holds gives 0, as an overlong real does.
  static TNumberValue TokenValue(std::string_view token) {
    TNumberValue result;
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (token.find_first_of("eE") != std::string_view::npos) {
      result.Real = true;
      double v = 0;
      const auto [p, ec] = std::from_chars(first, last, v, std::chars_format::general);
      result.Value = ec == std::errc() && p == last && std::isfinite(v) && v != 0 ? v : 0;
      return result;
    }
    result.Real = token.find('.') != std::string_view::npos;
    if (result.Real) {
      result.Value = ParsePDFNumber(token);
      return result;
    }
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(first, last, v);
    if (ec == std::errc::result_out_of_range) {
      result.Value = ParsePDFNumber(token);
      result.KeepDigits = true;
      return result;
    }
    if (ec != std::errc() || p != last) return result;
    constexpr int64_t kExactLimit = int64_t{1} << 53;
    result.Value = static_cast<double>(v);
    result.KeepDigits = v > kExactLimit || v < -kExactLimit;
    return result;
  }

  TPDFObject* ScanNumber() {
    const std::string_view token = ReadNumberToken();
    const TNumberValue first = TokenValue(token);
    if (first.Real || first.Value > INT32_MAX || first.Value < INT32_MIN) {
      // A number read is written again with all the digits it was read with (not cut to the registry's
      // decimals), so that a save keeps it.
      TPDFNumeric* number = S.NewNumeric(first.Value);
      number->Exact = true;
      if (first.KeepDigits) {
        const std::string_view digits = token.front() == '+' ? token.substr(1) : token;
        S.SpendBytes(digits.size());
        number->SetDigits(digits);
      }
      return number;
    }
    const size_t afterFirst = P;
    SkipWhiteSpaceAndComments();
    if (P < T.size() && Digit(T[P])) {
      const TNumberValue second = TokenValue(ReadNumberToken());
      SkipWhiteSpaceAndComments();
      if (At(P, 'R') && second.Value <= INT32_MAX) {
        ++P;
        return S.NewIndRef(static_cast<int32_t>(first.Value), static_cast<int32_t>(second.Value));
      }
    }
    P = afterFirst;
    return S.NewNumeric(first.Value);
  }

  TPDFObject* ScanLiteral() {
    const size_t n = T.size();
    int depth = 1;
    size_t q = P + 1;
    for (; q < n; ++q) {
      const char c = T[q];
      if (c == '\\') {
        if (q + 2 < n && (T[q + 1] == '(' || T[q + 1] == ')' || T[q + 1] == '\\')) ++q;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) break;
      }
    }
    if (q >= n) return nullptr;
    std::string_view content = T.substr(P + 1, q - P - 1);
    P = q + 1;
    S.SpendBytes(content.size());
    return S.NewString(DecodeContent(content), skLiteral);
  }

  static std::string DecodeContent(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
      const char c = s[i];
      if (c == '\r') {
        out += '\n';
        if (i + 1 < n && s[i + 1] == '\n') ++i;
        continue;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i + 1 >= n) {
        out += '\\';
        break;
      }
      const char e = s[++i];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case '(':
        case ')':
        case '\\':
          out += e;
          break;
        case '\n':
          break;
        case '\r':
          if (i + 1 < n && s[i + 1] == '\n') ++i;
          break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k) v = v * 8 + (s[++i] - '0');
            out += static_cast<char>(v & 0xFF);
          } else {
            out += e;
          }
      }
    }
    return out;
  }

  TPDFObject* ScanHex() {
    const size_t n = T.size();
    size_t close = T.find('>', P + 1);
    std::string_view content;
    if (close == std::string_view::npos) {
      content = P + 1 < n ? T.substr(P + 1, n - P - 2) : std::string_view();
      P = n;
    } else {
      content = T.substr(P + 1, close - P - 1);
      P = close + 1;
    }
    // The content holds no ">", so the codec reads all of it.
    S.SpendBytes(content.size() / 2);
    std::string out = DecodeASCIIHex(content);
    return S.NewString(std::move(out), skHex);
  }

  TPDFObject* ScanName() {
    const size_t n = T.size();
    size_t q = P + 1;
    while (q < n && IsPDFRegular(T[q])) ++q;
    std::string_view raw = T.substr(P + 1, q - P - 1);
    P = q;
    S.SpendBytes(raw.size());
    std::string value;
    value.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '#' && i + 2 < raw.size()) {
        const int h = HexValue(raw[i + 1]);
        const int l = HexValue(raw[i + 2]);
        if (h >= 0 && l >= 0) {
          value += static_cast<char>(h * 16 + l);
          i += 2;
          continue;
        }
      }
      value += raw[i];
    }
    return S.NewName(std::move(value));
  }
};

}  // namespace

bool IsDigitChar(char c) {
  return Digit(c);
}
bool IsHexDigitChar(char c) {
  return HexValue(c) >= 0;
}

uint8_t HexPairToByte(char high, char low) {
  int h = HexValue(high), l = HexValue(low);
  return static_cast<uint8_t>(16 * (h < 0 ? 0 : h) + (l < 0 ? 0 : l));
}

bool IsOctalEscape(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '7') return false;
  return true;
}

TPDFObject* TPDFStructure::ParseObject(std::string_view text) {
  size_t consumed = 0;
  return ParseObject(text, consumed);
}

TPDFObject* TPDFStructure::ParseObject(std::string_view text, size_t& consumed) {
  consumed = 0;
  if (text.empty()) return nullptr;
  TParser parser(*this, text);
  return parser.Parse(consumed);
}

std::string TPDFStructure::DecodeLiteralString(std::string_view token) {
  std::string out;
  if (token.size() < 2) return out;
  std::string_view s = token.substr(1, token.size() - 2);
  out.reserve(s.size());
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= n) break;  // a lone backslash at the end is dropped
    const char e = s[i + 1];
    switch (e) {
      case 'b':
        out += '\b';
        ++i;
        break;
      case 't':
        out += '\t';
        ++i;
        break;
      case 'n':
        out += '\n';
        ++i;
        break;
      case 'f':
        out += '\f';
        ++i;
        break;
      case 'r':
        out += '\r';
        ++i;
        break;
      case '(':
      case ')':
      case '\\':
        out += e;
        ++i;
        break;
      case '\r':
        ++i;
        if (i + 1 < n && s[i + 1] == '\n') ++i;
        break;
      case '\n':
        ++i;
        break;
      default:
        if (e >= '0' && e <= '7') {
          int v = 0;
          int k = 0;
          while (k < 3 && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '7') {
            v = v * 8 + (s[++i] - '0');
            ++k;
          }
          out += static_cast<char>(v & 0xFF);
        }
        // any other character: the backslash is dropped and the character is read normally
    }
  }
  return out;
}

std::string HexStringToBytes(std::string_view token) {
  std::string out;
  if (token.size() < 2 || token.front() != '<' || token.back() != '>') return out;
  std::string_view s = token.substr(1, token.size() - 2);
  out.reserve(s.size() / 2 + 1);
  char pending = 0;
  bool havePending = false;
  for (char c : s) {
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (u < '0' || u > 'F') continue;
    if (!havePending) {
      pending = u;
      havePending = true;
    } else {
      out += static_cast<char>(HexPairToByte(pending, u));
      havePending = false;
    }
  }
  if (havePending) out += static_cast<char>(HexPairToByte(pending, '0'));
  return out;
}

std::string TPDFStructure::DecodeHexString(std::string_view token) {
  return HexStringToBytes(token);
}

}  // namespace kavrel
