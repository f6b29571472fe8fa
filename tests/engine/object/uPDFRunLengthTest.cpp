// Decoding run-length data.
#include "engine/object/uPDFRunLength.h"

#include <gtest/gtest.h>

#include <string>

using namespace kavrel;

namespace {

// Takes plain ints so that length bytes above 127 can be written as numbers; the cast keeps the
// low eight bits, so 253 becomes the byte 0xFD.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace

// A length byte n up to 127 copies the next n + 1 bytes, and one above 128 repeats the next byte
// 257 - n times: 253 gives 257 - 253 = 4 times "x". The limit counts decoded bytes and may fall
// inside a run.
TEST(PDFRunLength, Decodes) {
  const struct {
    const char* name;
    std::string data;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"empty", "", SIZE_MAX, ""},
      {"copy", Bytes({2, 'a', 'b', 'c'}), SIZE_MAX, "abc"},
      {"repeat", Bytes({253, 'x'}), SIZE_MAX, "xxxx"},
      {"longest copy", Bytes({127}) + std::string(128, 'q'), SIZE_MAX, std::string(128, 'q')},
      {"longest repeat", Bytes({129, 'r'}), SIZE_MAX, std::string(128, 'r')},
      {"end mark ends the data", Bytes({0, 'a', 128, 0, 'b'}), SIZE_MAX, "a"},
      {"truncated copy gives what is there", Bytes({5, 'a', 'b'}), SIZE_MAX, "ab"},
      {"repeat without its byte", Bytes({0, 'a', 200}), SIZE_MAX, "a"},
      {"limit cuts a repeat", Bytes({129, 'r', 0, 's'}), 10, std::string(10, 'r')},
      {"limit cuts a copy", Bytes({3, 'a', 'b', 'c', 'd'}), 2, "ab"},
      {"limit at a run's end", Bytes({1, 'a', 'b', 0, 'c'}), 2, "ab"},
      {"limit zero", Bytes({0, 'a'}), 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeRunLength(c.data, c.limit), c.expected) << c.name;
}
