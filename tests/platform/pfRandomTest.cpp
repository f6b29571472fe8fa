#include "platform/pfRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace kavrel;

TEST(PfRandom, FillsTheWholeBuffer) {
  // Two independent 32-byte draws agree with probability 2^-256.
  std::array<uint8_t, 32> a{}, b{};
  RandomBytes(a.data(), a.size());
  RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);

  // Every byte position is written: of 64 draws into a zeroed buffer, each position is non-zero
  // at least once (a miss has probability 256^-64 per position).
  std::vector<bool> touched(257, false);
  for (int draw = 0; draw < 64; ++draw) {
    std::vector<uint8_t> buffer(257, 0);
    RandomBytes(buffer.data(), buffer.size());
    for (size_t i = 0; i < buffer.size(); ++i)
      if (buffer[i]) touched[i] = true;
  }
  for (size_t i = 0; i < touched.size(); ++i) EXPECT_TRUE(touched[i]) << i;
}

TEST(PfRandom, ZeroBytesIsNothing) {
  RandomBytes(nullptr, 0);
  uint8_t byte = 0xAA;
  RandomBytes(&byte, 0);
  EXPECT_EQ(byte, 0xAA);
}

// The kernel delivers at most 32 MiB - 1 per call; larger requests take several reads.
TEST(PfRandom, LargeRequestsAreCompleted) {
  const size_t size = 40u << 20;
  std::string buffer(size, '\0');
  RandomBytes(buffer.data(), buffer.size());
  // The last megabyte, past the first read, is filled too.
  size_t zeros = 0;
  for (size_t i = size - (1u << 20); i < size; ++i) zeros += buffer[i] == '\0';
  EXPECT_LT(zeros, 5000u);  // about 4096 expected
  EXPECT_GT(zeros, 3000u);
}
