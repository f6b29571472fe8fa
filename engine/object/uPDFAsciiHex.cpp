/*
 * Turns hexadecimal text into bytes in one pass, holding the first digit of a pair until its
 * partner arrives.
 */
#include "engine/object/uPDFAsciiHex.h"

namespace kavrel {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodeASCIIHex(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 2 + 1);
  // Holds -1 while no digit waits, since 0 is a valid digit.
  int high = -1;
  for (char c : data) {
    if (c == '>') break;
    const int v = HexDigitValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  // "4A7>" gives the bytes 4A and 70.
  if (high >= 0) out += static_cast<char>(high * 16);
  return out;
}

}  // namespace kavrel
