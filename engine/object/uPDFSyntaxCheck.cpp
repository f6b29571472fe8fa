// The syntax check of an object's text: one pass over its tokens with a stack of the open containers.
#include "engine/object/uPDFSyntaxCheck.h"

#include <cctype>

#include "engine/object/uPDFLexer.h"

namespace kavrel {

bool IsPDFSyntax(std::string_view text, std::vector<TSyntaxFrame>& frames) {
  frames.clear();
  enum class TToken : uint8_t { Number, Other, Open, Close };
  // Takes one token of the kind in the innermost container; false when it breaks the container's form.
  auto take = [&frames](TToken kind, bool name, bool referenceMark) {
    if (frames.empty() || !frames.back().Dictionary) return true;
    TSyntaxFrame& f = frames.back();
    if (f.ReferenceStage == 1 && kind == TToken::Number) {
      f.ReferenceStage = 2;
      return true;
    }
    if (f.ReferenceStage == 2) {
      f.ReferenceStage = 0;
      return referenceMark;
    }
    f.ReferenceStage = 0;
    if (referenceMark) return false;
    if (f.ExpectKey) {
      if (!name) return false;
      f.ExpectKey = false;
      return true;
    }
    f.ExpectKey = true;
    if (kind == TToken::Number) f.ReferenceStage = 1;
    return true;
  };
  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    const char c = text[p];
    if (IsPDFWhiteSpace(c)) {
      ++p;
    } else if (c == '%') {
      while (p < n && text[p] != '\n' && text[p] != '\r') ++p;
    } else if (c == '(') {
      int depth = 0;
      for (; p < n; ++p) {
        if (text[p] == '\\') {
          ++p;
        } else if (text[p] == '(') {
          ++depth;
        } else if (text[p] == ')' && --depth == 0) {
          break;
        }
      }
      if (p >= n || !take(TToken::Other, false, false)) return false;
      ++p;
    } else if ((c == '<' && p + 1 < n && text[p + 1] == '<') || c == '[') {
      // A container is a value: in a dictionary it takes the value's place, and is closed later.
      if (!frames.empty() && frames.back().Dictionary) {
        TSyntaxFrame& f = frames.back();
        if (f.ReferenceStage == 2 || f.ExpectKey) return false;
        f.ReferenceStage = 0;
        f.ExpectKey = true;
      }
      frames.push_back({c != '[', true, 0});
      p += c == '[' ? 1 : 2;
    } else if ((c == '>' && p + 1 < n && text[p + 1] == '>') || c == ']') {
      if (frames.empty() || frames.back().Dictionary != (c != ']')) return false;
      const TSyntaxFrame& f = frames.back();
      if (f.Dictionary && (!f.ExpectKey || f.ReferenceStage == 2)) return false;
      frames.pop_back();
      p += c == ']' ? 1 : 2;
    } else if (c == '<') {
      const size_t close = text.find('>', p);
      if (close == std::string_view::npos) return false;
      for (size_t q = p + 1; q < close; ++q)
        if (!IsPDFWhiteSpace(text[q]) && !std::isxdigit(static_cast<unsigned char>(text[q]))) return false;
      if (!take(TToken::Other, false, false)) return false;
      p = close + 1;
    } else if (c == '/') {
      ++p;
      while (p < n && !IsPDFWhiteSpace(text[p]) && !IsPDFDelimiter(text[p])) ++p;
      if (!take(TToken::Other, true, false)) return false;
    } else if (c == '{' || c == '}' || IsPDFDelimiter(c)) {
      return false;  // a brace outside a stream, a stray ")" or ">"
    } else {
      const size_t start = p;
      while (p < n && !IsPDFWhiteSpace(text[p]) && !IsPDFDelimiter(text[p])) ++p;
      const std::string_view word = text.substr(start, p - start);
      // The data of a stream is not PDF syntax: the object's text ends for this check there.
      if (word == "stream") return frames.empty();
      if (word == "obj" || word == "endobj") {
        if (!frames.empty()) return false;
        continue;
      }
      if (word == "R") {
        if (!take(TToken::Other, false, true)) return false;
        continue;
      }
      if (word == "true" || word == "false" || word == "null") {
        if (!take(TToken::Other, false, false)) return false;
        continue;
      }
      // A number: a sign, digits and at most one point, at least one digit.
      size_t q = word[0] == '+' || word[0] == '-' ? 1 : 0;
      bool digits = false, point = false;
      for (; q < word.size(); ++q) {
        if (word[q] >= '0' && word[q] <= '9') {
          digits = true;
        } else if (word[q] == '.' && !point) {
          point = true;
        } else {
          return false;
        }
      }
      if (!digits || !take(TToken::Number, false, false)) return false;
    }
  }
  return frames.empty();
}

}  // namespace kavrel
