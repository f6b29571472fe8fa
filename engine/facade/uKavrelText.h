// Text helpers the facade's method families share.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// The text with its ASCII letters a..z in upper case; every other byte as it is (8-bit text stays
// bytes, as the facade's names and keys compare).
inline std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace kavrel
