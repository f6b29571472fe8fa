/*
 * Checks the SHA-256, SHA-384 and SHA-512 functions against fixed digests, against the openssl
 * command and against themselves when the input arrives in pieces. One helper hashes an input with
 * all three functions and returns hexadecimal text, which is compared with the literals or with
 * what openssl prints. Random inputs come from fixed seeds, so a failure repeats on the next run.
 * The comparison with openssl is skipped where the tool is not available.
 */
#include "engine/object/uPDFDigestSHA2.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/support/TestUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

using namespace kavrel;

namespace {

// The local static does the lookup on the first call and keeps the answer for the rest of the
// process.
bool OpenSSLAvailable() {
  static const bool available = test::ToolAvailable("openssl");
  return available;
}

// The hexadecimal digest "openssl dgst -<algorithm> -r" prints for input (kept in a temporary file).
std::optional<std::string> OpenSSLDigestHex(const std::string& algorithm, const std::string& input) {
  std::optional<std::string> output = kavrel::test::RunWithInputFile("openssl dgst -" + algorithm + " -r", input, true);
  // With -r the digest comes first and the file name follows a blank, so the cut leaves only the
  // digits. Without a blank, find gives npos and the whole output stays.
  if (output) output = output->substr(0, output->find(' '));
  return output;
}

// Each byte is the low 8 bits of one draw. The standard fixes the output of mt19937, so equal size
// and seed give equal data on every platform.
std::string RandomData(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = char(generator() & 0xFF);
  return data;
}

struct THexDigests {
  std::string SHA256, SHA384, SHA512;
};

// The braces fill the fields by position. All three are strings, so swapped calls would still
// compile and only the comparisons would show it.
THexDigests OurDigests(const std::string& data) {
  return {SHA2DigestToHex(SHA256String(data)), SHA2DigestToHex(SHA384String(data)),
          SHA2DigestToHex(SHA512String(data))};
}

// 56 bytes, or 448 bits: with the 0x80 byte and the 8-byte length this makes 65, one more than a
// SHA-256 block holds, so padding needs a second block.
const char kMessage448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same case for SHA-384/512: 112 bytes + 1 + a 16-byte length = 129, one more than the
// 128-byte block.
const char kMessage896[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

}  // namespace

// The example messages of FIPS 180-4 (and the million "a" of the older test suite).
TEST(PDFDigestSHA2, FIPSTestVectors) {
  struct Case {
    std::string Input;
    const char* SHA256;
    const char* SHA384;
    const char* SHA512;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
       "81a538327af927da3e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
      {kMessage448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd7"
       "0354ec631238ca3445"},
      {kMessage896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26"
       "545e96e55b874be909"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa"
       "2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    const THexDigests ours = OurDigests(c.Input);
    // A failure names the length to tell the rows apart, since one input is a million bytes long.
    EXPECT_EQ(ours.SHA256, c.SHA256) << "length " << c.Input.size();
    EXPECT_EQ(ours.SHA384, c.SHA384) << "length " << c.Input.size();
    EXPECT_EQ(ours.SHA512, c.SHA512) << "length " << c.Input.size();
  }
}

// Lengths around the points where the length field no longer fits the last block (56 of 64 bytes
// for SHA-256, 112 of 128 for SHA-384/512) and a few larger inputs, judged by openssl.
TEST(PDFDigestSHA2, BoundaryLengthsAgreeWithOpenSSL) {
  if (!OpenSSLAvailable()) GTEST_SKIP() << "openssl not available";
  // 55 + 1 + 8 = 64 just fills a SHA-256 block and 56 spills over; 111 + 1 + 16 = 128 does the
  // same for SHA-384/512. 119 is 64 + 55, the last SHA-256 length that fits two blocks.
  for (size_t length :
       {1u, 55u, 56u, 57u, 63u, 64u, 65u, 111u, 112u, 113u, 119u, 127u, 128u, 129u, 255u, 256u, 1000u, 65537u}) {
    const std::string data = RandomData(length, uint32_t(length));
    const THexDigests ours = OurDigests(data);
    // The fallback text can equal no hexadecimal digest, so a failed openssl run fails the test
    // instead of passing unnoticed.
    EXPECT_EQ(ours.SHA256, OpenSSLDigestHex("sha256", data).value_or("openssl failed")) << length;
    EXPECT_EQ(ours.SHA384, OpenSSLDigestHex("sha384", data).value_or("openssl failed")) << length;
    EXPECT_EQ(ours.SHA512, OpenSSLDigestHex("sha512", data).value_or("openssl failed")) << length;
  }
}

// Feeding the input in pieces of any size (empty pieces included) gives the digest of the whole,
// and the final step leaves a wiped context.
TEST(PDFDigestSHA2, UpdateInPiecesEqualsWhole) {
  // 5000 is 78 * 64 + 8 and also 39 * 128 + 8, so the final step has a tail of 8 bytes to pad for
  // both block sizes.
  const std::string data = RandomData(5000, 7);
  const TSHA256Digest whole256 = SHA256String(data);
  const TSHA384Digest whole384 = SHA384String(data);
  const TSHA512Digest whole512 = SHA512String(data);
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 111u, 127u, 128u, 129u, 4999u}) {
    TSHA256Context c256;
    // SHA-384 shares the context type and the update function of SHA-512; only its init and final
    // calls differ.
    TSHA512Context c384, c512;
    SHA256Init(c256);
    SHA384Init(c384);
    SHA512Init(c512);
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece is cut to what is left: with pieces of 3, the last one holds 2 bytes.
      const size_t n = std::min(piece, data.size() - at);
      SHA256Update(c256, data.data() + at, n);
      SHA512Update(c384, data.data() + at, n);
      SHA512Update(c512, data.data() + at, n);
      SHA256Update(c256, nullptr, 0);
    }
    EXPECT_EQ(SHA256Final(c256), whole256) << piece;
    EXPECT_EQ(SHA384Final(c384), whole384) << piece;
    EXPECT_EQ(SHA512Final(c512), whole512) << piece;
    // These reads must follow the final calls. Before them Count reflects 5000 bytes of input, so
    // a zero here can only come from the wipe.
    EXPECT_EQ(c256.Count, 0u);
    EXPECT_EQ(c512.State[0], 0u);
  }
}

TEST(PDFDigestSHA2, DigestToString) {
  const TSHA256Digest d = SHA256String("abc");
  const std::string bytes = SHA2DigestToString(d);
  ASSERT_EQ(bytes.size(), 32u);
  // The cast matters where char is signed: 0xBA would otherwise read as -70 and never equal 186.
  EXPECT_EQ(uint8_t(bytes[0]), 0xBA);
  EXPECT_EQ(uint8_t(bytes[31]), 0xAD);
  EXPECT_EQ(SHA2DigestToString(SHA512String("abc")).size(), 64u);
  // Two digits a byte: 48 bytes give 96.
  EXPECT_EQ(SHA2DigestToHex(SHA384String("abc")).size(), 96u);
}
