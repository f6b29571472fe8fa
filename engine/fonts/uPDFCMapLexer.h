// The tokens of CMap text, shared by the readers of ToUnicode maps and of encoding CMaps: hexadecimal
// strings, arrays, names, literal strings and bare words, with blanks and comments between them.
//
// The lexer never raises and never reads past its text; every call of Next consumes at least one
// character until the end, so a reader's work is linear in the size of its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel {

enum class TCMapTokenKind : uint8_t { End, Hex, ArrayOpen, ArrayClose, Name, String, Word, Other };

struct TCMapToken {
  TCMapTokenKind Kind = TCMapTokenKind::End;
  // The content of a hex string (without "<" and ">"), a name without "/", the content of a literal
  // string (without its parentheses, escapes left as written), a word.
  std::string_view Text;
};

bool IsCMapBlank(char c);
bool IsCMapDelimiter(char c);

class TCMapLexer {
 public:
  explicit TCMapLexer(std::string_view text) : FText(text) {}

  size_t Position() const { return FPos; }
  // Moves past blanks and comments.
  void SkipBlanks();
  TCMapToken Next();

 private:
  void SkipLiteralString();

  std::string_view FText;
  size_t FPos = 0;
};

bool SameWordIgnoringCase(std::string_view a, std::string_view b);

// The hexadecimal digits of a hex string's content, blanks dropped, upper case; false when it holds any
// other character.
bool HexDigitsOf(std::string_view content, std::string& digits);

// The value of one upper-case hexadecimal digit.
inline uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>(c - 'A' + 10);
}

}  // namespace kavrel
