// Decoding hexadecimal text.
#include "engine/object/uPDFAsciiHex.h"

#include <gtest/gtest.h>

#include <string>

using namespace kavrel;

TEST(PDFAsciiHex, Decodes) {
  const struct {
    const char* name;
    // A std::string with an explicit length, because one row holds a NUL byte in its text and
    // another begins its expected bytes with one; a plain C string would stop there.
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"end mark only", ">", ""},
      {"both cases", "4a4B>", "JK"},
      {"white space and other bytes skipped", std::string("4\n1 \t4 2\0zq>", 12), "AB"},
      {"odd digit counts as followed by 0", "414>", "A@"},
      {"stops at the end mark", "41>42", "A"},
      {"no end mark", "4142", "AB"},
      {"every byte value", "00ff7F80", std::string("\x00\xFF\x7F\x80", 4)},
  };
  // Three digits 414 read as the bytes 41 and 40, hence "A@".
  for (const auto& c : cases) EXPECT_EQ(DecodeASCIIHex(c.text), c.expected) << c.name;
}
