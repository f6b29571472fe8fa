/*
 * Orders and compares strings by fixed folding rules, without asking any locale. Narrow text goes
 * through a 256-entry table built at compile time; wide text is folded by range tests that cover
 * the same letters. The comparers walk the common length first and let the lengths settle a tie,
 * and the equality functions check lengths before they hand case-insensitive work to the
 * comparers.
 */
#include "platform/pfCollation.h"

#include <array>
#include <cstring>

namespace kavrel {

namespace {

// Starts from the identity, so bytes without a rule below fold to themselves, then overrides the
// upper-case letters.
constexpr std::array<unsigned char, 256> MakeAnsiFoldTable() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c + 0x20);
  // 0xD7 is the multiplication sign; adding 0x20 would make it equal to the division sign 0xF7.
  for (int c = 0xC0; c <= 0xDE; ++c)
    if (c != 0xD7) t[c] = static_cast<unsigned char>(c + 0x20);
  t[0x8A] = 0x9A;  // S caron
  t[0x8C] = 0x9C;  // OE ligature
  t[0x8E] = 0x9E;  // Z caron
  t[0x9F] = 0xFF;  // Y diaeresis
  return t;
}

constexpr std::array<unsigned char, 256> kAnsiFold = MakeAnsiFoldTable();

inline int Sign(int v) {
  return (v > 0) - (v < 0);
}

}  // namespace

unsigned char FoldAnsiChar(unsigned char c) {
  return kAnsiFold[c];
}

char16_t FoldWideChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  // These four letters do not sit 0x20 below their lower-case forms, so they are listed singly.
  switch (c) {
    case 0x0160:
      return 0x0161;
    case 0x0152:
      return 0x0153;
    case 0x017D:
      return 0x017E;
    case 0x0178:
      return 0x00FF;
    default:
      return c;
  }
}

int CompareAnsi(std::string_view a, std::string_view b, bool caseSensitive) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  if (caseSensitive) {
    // An empty view may hold a null pointer, which memcmp must not get even for length 0.
    int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (r != 0) return Sign(r);
  } else {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    for (size_t i = 0; i < n; ++i) {
      int d = static_cast<int>(kAnsiFold[pa[i]]) - static_cast<int>(kAnsiFold[pb[i]]);
      if (d != 0) return Sign(d);
    }
  }
  // With equal common parts the shorter string sorts first: "ab" before "abc".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int CompareWide(std::u16string_view a, std::u16string_view b, bool caseSensitive) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t ca = a[i], cb = b[i];
    if (!caseSensitive) {
      ca = FoldWideChar(ca);
      cb = FoldWideChar(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool AnsiEqual(std::string_view a, std::string_view b, bool caseSensitive) {
  // Folding maps one unit to one unit, so strings of different length can never be equal.
  if (a.size() != b.size()) return false;
  if (caseSensitive) return a == b;
  return CompareAnsi(a, b, false) == 0;
}

bool WideEqual(std::u16string_view a, std::u16string_view b, bool caseSensitive) {
  if (a.size() != b.size()) return false;
  if (caseSensitive) return a == b;
  return CompareWide(a, b, false) == 0;
}

}  // namespace kavrel
