// The character classes of PDF text, and the readers that share them.
#include "engine/object/uPDFLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/object/uPDFStructure.h"

using namespace kavrel;

namespace {

// The classes are usable where a constant is needed.
static_assert(IsPDFWhiteSpace('\f') && IsPDFDelimiter('%') && IsPDFRegular('#'));

constexpr std::string_view kWhiteSpace("\0\t\n\f\r ", 6);
constexpr std::string_view kDelimiters = "()<>[]{}/%";

}  // namespace

// Every byte is in exactly one class: the six white-space bytes, the ten delimiters, and the rest.
TEST(PDFLexer, ClassOfEveryByte) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool white = kWhiteSpace.find(c) != std::string_view::npos;
    const bool delimiter = kDelimiters.find(c) != std::string_view::npos;
    EXPECT_EQ(IsPDFWhiteSpace(c), white) << i;
    EXPECT_EQ(IsPDFDelimiter(c), delimiter) << i;
    EXPECT_EQ(IsPDFRegular(c), !white && !delimiter) << i;
    EXPECT_EQ(PDFCharClass(c), white       ? TPDFCharClass::WhiteSpace
                               : delimiter ? TPDFCharClass::Delimiter
                                           : TPDFCharClass::Regular)
        << i;
  }
}

// Bytes that other tokenizers treat as separators are regular in PDF text.
TEST(PDFLexer, BytesThatAreRegular) {
  const struct {
    const char* name;
    char byte;
  } cases[] = {
      {"vertical tab", '\v'}, {"backspace", '\b'},  {"escape", '\x1B'},    {"delete", '\x7F'},
      {"next line", '\x85'},  {"no-break", '\xA0'}, {"high byte", '\xFF'}, {"number sign", '#'},
      {"backslash", '\\'},    {"comma", ','},       {"quote", '\''},       {"digit", '0'},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(IsPDFRegular(c.byte)) << c.name;
    EXPECT_FALSE(IsPDFWhiteSpace(c.byte)) << c.name;
    EXPECT_FALSE(IsPDFDelimiter(c.byte)) << c.name;
  }
}

// The parser ends a name at every white-space byte and delimiter and at no other byte.
TEST(PDFLexer, ParserEndsNamesAtTheClasses) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    TPDFStructure s;
    auto* name = PDFCast<TPDFName>(s.ParseObject(std::string("/A") + c + "B"));
    ASSERT_NE(name, nullptr) << i;
    EXPECT_EQ(name->Value, IsPDFRegular(c) ? std::string("A") + c + "B" : "A") << i;
  }
}

// A name holding any byte is written so that the parser reads the same name back: every byte that is
// not regular (and "#", control bytes, bytes past "~") as #xx.
TEST(PDFLexer, NamesRoundTripEveryByte) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    TPDFStructure s;
    const std::string value = std::string("A") + c + "B";
    const std::string text = s.NewName(value)->WriteToString();
    const bool plain = i > 0x20 && i < 0x7F && c != '#' && IsPDFRegular(c);
    static const char kHex[] = "0123456789ABCDEF";
    const std::string escaped = std::string("/A#") + kHex[i >> 4] + kHex[i & 15] + "B";
    EXPECT_EQ(text, plain ? "/" + value : escaped) << i;
    auto* back = PDFCast<TPDFName>(s.ParseObject(text));
    ASSERT_NE(back, nullptr) << i;
    EXPECT_EQ(back->Value, value) << i;
  }
}

// White space and comments are passed over together; a comment ends at either line end, which is
// white space itself.
TEST(PDFLexer, SkipsWhiteSpaceAndComments) {
  struct TCase {
    std::string_view text;
    size_t from, at;
  };
  const TCase cases[] = {
      {"stream", 0, 0},
      {" \r\n\tstream", 0, 4},
      {"% a\nstream", 0, 4},
      {"%a\r%b\r\nstream", 0, 7},
      {">> % note\nstream", 2, 10},
      {"% only a comment", 0, 16},
      {std::string_view("\0%\0\n x", 6), 0, 5},
      {"", 0, 0},
      {"x", 3, 3},
  };
  for (const TCase& c : cases) EXPECT_EQ(SkipPDFWhiteSpaceAndComments(c.text, c.from), c.at) << c.text;
  static_assert(SkipPDFWhiteSpaceAndComments("%\n1", 0) == 2);
}
