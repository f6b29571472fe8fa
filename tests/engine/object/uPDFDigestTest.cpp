/*
 * Checks MD5, SHA-1 and the hexadecimal helpers against fixed digests, the openssl command and
 * their own results for split input. MD5 runs through a context: init, then updates of any size,
 * then final. SHA-1 keeps only a state that takes whole 64-byte blocks, and its final call
 * receives the remaining tail together with the total length. Other tests look inside: at the bit
 * counter, the wiped context, the padding bytes and the assertions raised on misuse. Generated
 * inputs are the same on every run.
 */
#include "engine/object/uPDFDigest.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/support/TestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/pfSysUtils.h"

using namespace kavrel;

namespace {

// The tool is looked up once, on the first call, and the answer is reused.
bool OpenSSLAvailable() {
  static const bool available = test::ToolAvailable("openssl");
  return available;
}

// Runs "openssl <arguments> <file>" over a temporary file holding input; the standard output,
// or nothing when the command fails.
std::optional<std::string> RunOpenSSLOnFile(const std::string& arguments, const std::string& input) {
  return kavrel::test::RunWithInputFile("openssl " + arguments, input, true);
}

// The digest openssl prints with -r: the hexadecimal text before the first blank.
std::string OpenSSLDigestHex(const std::string& algorithm, const std::string& input) {
  auto output = RunOpenSSLOnFile("dgst -" + algorithm + " -r", input);
  // A failed run becomes a text that no digest can equal, so the comparison in the caller fails
  // and shows the reason.
  if (!output) return "openssl failed";
  return output->substr(0, output->find(' '));
}

std::string RandomData(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = char(generator() & 0xFF);
  return data;
}

// Bytes (7 i + 3) mod 256, i = 0 .. length - 1: the boundary-length inputs below.
std::string PatternData(size_t length) {
  // The digests listed in BoundaryLengths belong to exactly these bytes; changing the formula
  // invalidates them. It wraps at 256: i = 36 gives 255, i = 37 gives 262 - 256 = 6.
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = char((i * 7 + 3) & 0xFF);
  return data;
}

// Shared by the MD5 and the SHA-1 tables.
const std::string kMillionA(1000000, 'a');

}  // namespace

TEST(PDFDigestMD5, RFC1321TestSuite) {
  struct Case {
    std::string Input;
    const char* Hex;
  };
  // The 62-character row needs a second block only for its padding (62 + 1 + 8 = 71), while the 80
  // digits fill one block and run into the next.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {kMillionA, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) EXPECT_EQ(MD5DigestToHex(MD5String(c.Input)), c.Hex) << "length " << c.Input.size();
}

TEST(PDFDigestSHA1, FIPS180TestVectors) {
  struct Case {
    std::string Input;
    const char* Hex;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The digests are compared as lower-case text, so the literals must be lower case too.
  for (const auto& c : cases) EXPECT_EQ(SHA1DigestToHex(SHA1String(c.Input)), c.Hex) << "length " << c.Input.size();
}

// Lengths around the 56-byte point where the bit count no longer fits the last block.
TEST(PDFDigest, BoundaryLengths) {
  struct Case {
    size_t Length;
    const char* MD5;
    const char* SHA1;
  };
  // The padding adds 1 + 8 bytes: 55 fits one block and 56 takes two, then 119 fits two (128
  // bytes) and 120 takes three.
  const Case cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc"},
      {56, "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
      {63, "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e"},
      {65, "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2"},
      {127, "acce2474d6cc8302120d09c818d17ef7", "34d5e582029e9b9b85b2febe31da3db7cdabaaea"},
      {128, "10b2da1a82f16d99a81a7203fe9f02cb", "a09133e6730ffe899efb70204cb5646cd5dc24ee"},
  };
  for (const auto& c : cases) {
    std::string data = PatternData(c.Length);
    EXPECT_EQ(MD5DigestToHex(MD5String(data)), c.MD5) << c.Length;
    EXPECT_EQ(SHA1DigestToHex(SHA1String(data)), c.SHA1) << c.Length;
  }
}

// Feeding the input in pieces of any size gives the digest of the whole.
TEST(PDFDigestMD5, UpdateInPiecesEqualsWhole) {
  // 10000 = 156 * 64 + 16, so 16 bytes are still waiting in the context when the final step pads.
  const std::string data = RandomData(10000, 1);
  const TMD5Digest whole = MD5String(data);
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 128u, 1000u, 9999u}) {
    TMD5Context context;
    MD5Init(context);
    for (size_t at = 0; at < data.size(); at += piece)
      MD5Update(context, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_TRUE(MD5DigestEquals(MD5Final(context), whole)) << "pieces of " << piece;
  }
  // Pieces of irregular sizes, with empty updates between them.
  std::mt19937 generator(7);
  TMD5Context context;
  MD5Init(context);
  for (size_t at = 0; at < data.size();) {
    // The draw can be 0; then nothing is fed, at stays where it is and the next round draws again.
    // The upper bound keeps the last piece inside the data.
    size_t piece = std::min<size_t>(generator() % 200, data.size() - at);
    MD5Update(context, data.data() + at, piece);
    MD5Update(context, nullptr, 0);
    at += piece;
  }
  EXPECT_EQ(MD5Final(context), whole);
}

// The bit count is a 64-bit number: its low word carries into the high word.
TEST(PDFDigestMD5, BitCountCarriesIntoHighWord) {
  TMD5Context context;
  MD5Init(context);
  // Presetting the counter avoids feeding 512 MB. It must be a multiple of 512 bits, so that the
  // next byte falls at the start of a block.
  context.Count = {0xFFFFFE00u, 0};  // 2^32 - 512 bits, a whole number of blocks
  const std::string block(64, 'x');
  // 64 bytes are 512 bits, which brings the low word to exactly 2^32: it becomes 0 and the high
  // word 1.
  MD5Update(context, block.data(), block.size());
  EXPECT_EQ(context.Count[0], 0u);
  EXPECT_EQ(context.Count[1], 1u);
  MD5Update(context, block.data(), 3);
  // 3 bytes are 24 bits; the high word keeps its carry.
  EXPECT_EQ(context.Count[0], 24u);
  EXPECT_EQ(context.Count[1], 1u);
}

TEST(PDFDigestMD5, FinalWipesTheContext) {
  TMD5Context context;
  MD5Init(context);
  // 17 bytes do not fill a block, so the plain text sits in Buffer until the final step; that
  // makes the Buffer check below meaningful.
  MD5Update(context, "some secret bytes", 17);
  MD5Final(context);
  const TMD5Context zero{};
  EXPECT_EQ(context.State, zero.State);
  EXPECT_EQ(context.Count, zero.Count);
  EXPECT_EQ(context.Buffer, zero.Buffer);
}

TEST(PDFDigestMD5, DigestFormsAndEquality) {
  const TMD5Digest digest = MD5String("abc");
  const std::string bytes = MD5DigestToString(digest);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(BytesToHex(bytes.data(), bytes.size()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(MD5DigestEquals(digest, MD5String("abc")));
  TMD5Digest other = digest;
  // Flips one bit in the last byte (0x72 becomes 0x73), so an equality check that stopped early
  // would be caught.
  other[15] ^= 1;
  EXPECT_FALSE(MD5DigestEquals(digest, other));
}

TEST(PDFDigestHex, LowerCaseHighNibbleFirst) {
  // 0x00 and 0x0F show that leading zeros are kept; 0xA5 and 0x10 would come out as "5a" and "01"
  // if the nibbles were swapped.
  const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF, 0x10};
  EXPECT_EQ(BytesToHex(bytes, sizeof bytes), "000fa5ff10");
  EXPECT_EQ(BytesToHex(bytes, 0), "");
  for (uint32_t seed = 0; seed < 20; ++seed) {
    std::string data = RandomData(64, seed);
    for (const std::string& hex : {MD5DigestToHex(MD5String(data)), SHA1DigestToHex(SHA1String(data))})
      EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
}

TEST(PDFDigest, MisuseFailsTheAssertions) {
  // Runs the call and looks for message inside the exception text, along with the unit name.
  // ADD_FAILURE does not end the test, so the remaining misuses are still tried. An exception of
  // another type is not caught here and fails the test.
  auto expectAssertion = [](auto&& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no assertion failure for " << message;
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(e.Message().find(message), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("(uPDFDigest, line "), std::string::npos) << e.Message();
    }
  };
  const uint8_t bytes[128] = {};
  char buffer[8];
  TSHA1State state;
  SHA1Init(state);
  expectAssertion([&] { BytesToHexBuffer(bytes, 2, nullptr); }, "Assigned (Buf)");
  expectAssertion([&] { BytesToHexBuffer(nullptr, 2, buffer); }, "Assigned (Digest)");
  // 65 is one byte more than a block; the block function takes only whole blocks.
  expectAssertion([&] { SHA1UpdateBlocks(state, bytes, 65); }, "BufSize must be multiple of 64 bytes");
  // 64 bytes would be a whole block, not a tail: a tail runs from 0 to 63 bytes.
  expectAssertion([&] { SHA1PadLastBlock(bytes, 64, true, 64); }, "Final BufSize must be less than 64 bytes");
  expectAssertion([&] { SHA1PadLastBlock(bytes, -1, true, 64); }, "Final BufSize must be less than 64 bytes");
  // The total counts the tail as well, so 9 in all cannot hold a tail of 10.
  expectAssertion([&] { SHA1PadLastBlock(bytes, 10, true, 9); }, "TotalSize >= BufSize");
  expectAssertion([&] { SHA1Buffer(bytes, -5); }, "TotalSize >= BufSize");
  // Sizes of zero or less compress nothing.
  TSHA1State before = state;
  SHA1UpdateBlocks(state, bytes, 0);
  // -64 is a multiple of 64, so it gets past the multiple-of-64 check and has to be stopped by its
  // sign.
  SHA1UpdateBlocks(state, bytes, -64);
  EXPECT_EQ(state, before);
}

TEST(PDFDigestSHA1, PadLastBlockLayout) {
  const std::string tail55 = PatternData(55);
  // 55 bytes of tail: 0x80 and the count fit one block; 1000 bytes = 8000 bits = 0x1F40.
  TSHA1PaddedBlocks one = SHA1PadLastBlock(tail55.data(), 55, true, 1000);
  // 55 + 1 + 8 = 64 bytes, exactly one block, with the count in bytes 56 to 63.
  EXPECT_EQ(one.Count, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.Data.data()), 55), tail55);
  EXPECT_EQ(one.Data[55], 0x80);
  EXPECT_EQ(BytesToHex(one.Data.data() + 56, 8), "0000000000001f40");
  // The switch off stores the count low byte first.
  TSHA1PaddedBlocks little = SHA1PadLastBlock(tail55.data(), 55, false, 1000);
  // The same 0x1F40 with its bytes reversed: 40, 1f, then zeros.
  EXPECT_EQ(BytesToHex(little.Data.data() + 56, 8), "401f000000000000");
  // 56 bytes of tail: the count moves into a second block of 56 zeros and the count.
  const std::string tail56 = PatternData(56);
  // 56 + 1 + 8 = 65 no longer fits, so the count ends the second block, at bytes 120 to 127.
  TSHA1PaddedBlocks two = SHA1PadLastBlock(tail56.data(), 56, true, 56);
  EXPECT_EQ(two.Count, 2);
  EXPECT_EQ(two.Data[56], 0x80);
  EXPECT_EQ(BytesToHex(two.Data.data() + 57, 7), "00000000000000");
  EXPECT_EQ(BytesToHex(two.Data.data() + 64, 56), std::string(112, '0'));
  // 56 bytes are 448 bits, 0x1C0.
  EXPECT_EQ(BytesToHex(two.Data.data() + 120, 8), "00000000000001c0");
  // An empty tail: 0x80 first.
  TSHA1PaddedBlocks empty = SHA1PadLastBlock(nullptr, 0, true, 0);
  // With size 0 a null pointer is accepted, unlike the null arguments in the misuse test.
  EXPECT_EQ(empty.Count, 1);
  EXPECT_EQ(empty.Data[0], 0x80);
}

TEST(PDFDigestSHA1, FinalAfterBlocksEqualsBuffer) {
  // 337 bytes: five whole blocks and a tail of 17.
  const std::string data = RandomData(64 * 5 + 17, 3);
  TSHA1State state;
  SHA1Init(state);
  // The state carries over from call to call, so the blocks must go in order: 2 blocks to offset
  // 128, then 3 more to offset 320.
  SHA1UpdateBlocks(state, data.data(), 64 * 2);
  SHA1UpdateBlocks(state, data.data() + 128, 64 * 3);
  // The last argument is the length of the whole message, 337, not of the tail, because the
  // padding stores the total bit count.
  EXPECT_EQ(SHA1Final(state, data.data() + 320, 17, int64_t(data.size())), SHA1String(data));
}

TEST(PDFDigest, AgreesWithOpenSSL) {
  if (!OpenSSLAvailable()) GTEST_SKIP() << "openssl is not installed";
  std::mt19937 generator(12345);
  std::vector<size_t> sizes = {0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 129, 1000, 65536, 300001};
  // Adds six lengths below 5000; the generator has a fixed seed, so they are the same on every
  // run.
  for (int i = 0; i < 6; ++i) sizes.push_back(generator() % 5000);
  for (size_t size : sizes) {
    // The seed depends on the size, so each length gets its own data, and a size named in a
    // failure is enough to rebuild the input.
    std::string data = RandomData(size, uint32_t(size) + 99);
    EXPECT_EQ(MD5DigestToHex(MD5String(data)), OpenSSLDigestHex("md5", data)) << "size " << size;
    EXPECT_EQ(SHA1DigestToHex(SHA1String(data)), OpenSSLDigestHex("sha1", data)) << "size " << size;
  }
}
