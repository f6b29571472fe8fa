// The character classes of PDF text, one table for every reader of it: white space (NUL, TAB, LF, FF,
// CR, SPACE) separates tokens, delimiters (( ) < > [ ] { } / %) end a token and start another, and every
// other byte is a regular character, part of a name, number or keyword.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavrel {

enum class TPDFCharClass : uint8_t { Regular, WhiteSpace, Delimiter };

namespace detail {

constexpr std::array<TPDFCharClass, 256> MakePDFCharClasses() {
  std::array<TPDFCharClass, 256> table{};
  for (unsigned char c : {0, 9, 10, 12, 13, 32}) table[c] = TPDFCharClass::WhiteSpace;
  for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) table[c] = TPDFCharClass::Delimiter;
  return table;
}

}  // namespace detail

inline constexpr std::array<TPDFCharClass, 256> kPDFCharClasses = detail::MakePDFCharClasses();

constexpr TPDFCharClass PDFCharClass(char c) {
  return kPDFCharClasses[static_cast<unsigned char>(c)];
}
constexpr bool IsPDFWhiteSpace(char c) {
  return PDFCharClass(c) == TPDFCharClass::WhiteSpace;
}
constexpr bool IsPDFDelimiter(char c) {
  return PDFCharClass(c) == TPDFCharClass::Delimiter;
}
// Neither white space nor a delimiter: a byte that continues the token it is in.
constexpr bool IsPDFRegular(char c) {
  return PDFCharClass(c) == TPDFCharClass::Regular;
}

// The first position at or after pos that is neither white space nor part of a comment: a comment runs
// from "%" to the end of its line, and the line end that closes it is white space. The end of the text
// when only white space and comments follow.
constexpr size_t SkipPDFWhiteSpaceAndComments(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    if (IsPDFWhiteSpace(text[pos])) {
      ++pos;
    } else if (text[pos] == '%') {
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// The position just after the literal string that opens at pos: nested parentheses are counted and the
// byte after a backslash is skipped; an unterminated string runs to the end of the text.
constexpr size_t SkipPDFLiteralString(std::string_view text, size_t pos) {
  int64_t depth = 0;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '\\') {
      if (pos < text.size()) ++pos;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) break;
    }
  }
  return pos;
}

}  // namespace kavrel
