#include "platform/pfCollation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pfFiles.h"

namespace kavrel {
namespace {

struct AnsiCase {
  std::string A, B;
  int Sensitive, Insensitive;
};

TEST(pfCollation, CompareAnsiTable) {
  const AnsiCase cases[] = {
      {"", "", 0, 0},
      {"", "a", -1, -1},
      {"abc", "abc", 0, 0},
      {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},
      {"a", "B", 1, -1},  // byte order puts upper case first; folded, 'a' < 'b'
      {"ABC", "abc", -1, 0},
      {"Z", "_", -1, 1},    // folding goes to lower case: 'z' (7A) is above '_' (5F)
      {"\xE9", "z", 1, 1},  // bytes compare unsigned
      {"\xC0", "\xE0", -1, 0},
      {"\xDE", "\xFE", -1, 0},
      {"\xD7", "\xF7", -1, -1},  // multiplication and division signs are no letters
      {"\xDF", "\xFF", -1, -1},  // sharp s has no upper case here
      {"\x8A", "\x9A", -1, 0},
      {"\x8C", "\x9C", -1, 0},
      {"\x8E", "\x9E", -1, 0},
      {"\x9F", "\xFF", -1, 0},
      {"coop", "co-op", 1, 1},  // no locale collation: the hyphen counts
      {std::string("a\0b", 3), std::string("a\0c", 3), -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.A + " | " + c.B);
    EXPECT_EQ(CompareAnsi(c.A, c.B, true), c.Sensitive);
    EXPECT_EQ(CompareAnsi(c.B, c.A, true), -c.Sensitive);
    EXPECT_EQ(CompareAnsi(c.A, c.B, false), c.Insensitive);
    EXPECT_EQ(CompareAnsi(c.B, c.A, false), -c.Insensitive);
    EXPECT_EQ(AnsiEqual(c.A, c.B, true), c.Sensitive == 0);
    EXPECT_EQ(AnsiEqual(c.A, c.B, false), c.Insensitive == 0);
  }
}

struct WideCase {
  std::u16string A, B;
  int Sensitive, Insensitive;
};

TEST(pfCollation, CompareWideTable) {
  const WideCase cases[] = {
      {u"", u"", 0, 0},
      {u"abc", u"ABC", 1, 0},
      {u"a", u"B", 1, -1},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", -1, 0},
      {u"\u00D7", u"\u00F7", -1, -1},
      {u"\u0160", u"\u0161", -1, 0},
      {u"\u0152", u"\u0153", -1, 0},
      {u"\u017D", u"\u017E", -1, 0},
      {u"\u0178", u"\u00FF", 1, 0},
      {u"\u0100", u"\u0101", -1, -1},      // beyond the Windows-1252 letters nothing folds
      {u"\U00010000", u"\uE000", -1, -1},  // code unit order: D800 sorts before E000
      {u"ab", u"abc", -1, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(CompareWide(c.A, c.B, true), c.Sensitive);
    EXPECT_EQ(CompareWide(c.B, c.A, true), -c.Sensitive);
    EXPECT_EQ(CompareWide(c.A, c.B, false), c.Insensitive);
    EXPECT_EQ(WideEqual(c.A, c.B, false), c.Insensitive == 0);
  }
}

// The wide folding is the 8-bit folding carried over to the code points of Windows-1252.
TEST(pfCollation, WideFoldingMatchesAnsiFolding) {
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::u16string wide = AnsiToWide(byte);
    std::u16string folded = AnsiToWide(std::string(1, static_cast<char>(FoldAnsiChar(static_cast<unsigned char>(b)))));
    EXPECT_EQ(FoldWideChar(wide[0]), folded[0]) << "byte " << b;
  }
  int letters = 0;
  for (int b = 0; b < 256; ++b) letters += FoldAnsiChar(static_cast<unsigned char>(b)) != b;
  EXPECT_EQ(letters, 26 + 30 + 4);
}

}  // namespace
}  // namespace kavrel
