/*
 * Splits CMap text into tokens, one per call, and supplies the character tests and word and hex
 * helpers that go with them. Next skips blanks and comments, picks the token kind by the first
 * character and leaves FPos just behind the token, so repeated calls walk the text to its end.
 * Token text comes without its delimiters but otherwise undecoded.
 */
#include "engine/fonts/uPDFCMapLexer.h"

#include <cctype>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

bool IsCMapBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsCMapDelimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

void TCMapLexer::SkipBlanks() {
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

TCMapToken TCMapLexer::Next() {
  SkipBlanks();
  TCMapToken token;
  // At the end the token is returned as constructed, and further calls do the same because FPos
  // stays put.
  if (FPos >= FText.size()) return token;
  const char c = FText[FPos];
  const size_t start = FPos;
  switch (c) {
    case '<': {
      // Tested before the hex case, or "<<" would be taken for the start of a hex string.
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
    case '(': {
      SkipLiteralString();
      token.Kind = TCMapTokenKind::String;
      // Without its parentheses; an unclosed string runs to the end of the text.
      const size_t stop = FText[FPos - 1] == ')' && FPos - 1 > start ? FPos - 1 : FPos;
      // "(a(b)c)" gives "a(b)c"; backslash escapes are left in place.
      token.Text = FText.substr(start + 1, stop - start - 1);
      return token;
    }
    case '/':
      ++FPos;
      while (FPos < FText.size() && !IsCMapBlank(FText[FPos]) && !IsCMapDelimiter(FText[FPos])) ++FPos;
      token.Kind = TCMapTokenKind::Name;
      token.Text = FText.substr(start + 1, FPos - start - 1);
      return token;
    default:
      if (IsCMapDelimiter(c)) {  // ")", "{", "}"
        // The delimiter must be consumed here: the word loop below would stop on it at once, and
        // Next would never advance.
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

// FPos must stand on the opening parenthesis, which raises depth to 1 before a closing one lowers
// it.
void TCMapLexer::SkipLiteralString() {
  size_t depth = 0;
  while (FPos < FText.size()) {
    const char c = FText[FPos++];
    if (c == '\\') {
      // The escaped character is stepped over, so "\)" does not close the string.
      if (FPos < FText.size()) ++FPos;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return;
    }
  }
}

bool SameWordIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 may be.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// "00 4a" gives "004A". Empty content succeeds with no digits, an odd count is accepted, and on
// failure digits keeps those before the bad character.
bool HexDigitsOf(std::string_view content, std::string& digits) {
  digits.clear();
  for (const char c : content) {
    if (IsCMapBlank(c)) continue;
    if (!IsHexDigitChar(c)) return false;
    digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return true;
}

}  // namespace kavrel
