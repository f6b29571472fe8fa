/*
 * Checks RC4 against four independent sources: published keystreams, known text pairs, its own
 * inverse, and the openssl command line. The one-shot RC4Encrypt and RC4Decrypt carry most tests
 * and also serve as the reference for the streaming pair, where RC4Init must fill a TRC4State
 * before RC4Process advances it. Random keys and data come from generators with fixed seeds, so a
 * failure repeats on the next run. The openssl comparison skips itself where the tool or the
 * cipher is unavailable.
 */
#include "engine/object/uPDFEncrypt.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/support/TestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "engine/object/uPDFDigest.h"

using namespace kavrel;

namespace {

using test::FromHex;
using test::ToHex;

// The generator is taken by reference and moves on, so successive calls give different bytes while
// the whole sequence still depends only on the seed.
std::string RandomData(size_t size, std::mt19937& generator) {
  std::string data(size, '\0');
  for (auto& c : data) c = char(generator() & 0xFF);
  return data;
}

// Runs "openssl <arguments>" with the bytes of input on its standard input (through a temporary
// file); the standard output, or nothing when the command fails.
std::optional<std::string> RunOpenSSL(const std::string& arguments, const std::string& input) {
  return kavrel::test::RunWithInputFile("openssl " + arguments, input);
}

}  // namespace

// Keystream bytes at several offsets (RFC 6229 test vectors, 40- and 128-bit keys).
TEST(PDFEncryptRC4, RFC6229Keystream) {
  struct Case {
    const char* Key;
    size_t Offset;
    const char* Keystream;
  };
  const Case cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405", 496, "42b7d0cdd918a8a33dd51781c81f4041"},
      {"0102030405", 512, "6459844432a7da923cfb3eb4980661f6"},
      {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
      {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
      {"0102030405060708090a0b0c0d0e0f10", 496, "b6d1e6c4a5e4771cad79538df295fb11"},
      {"0102030405060708090a0b0c0d0e0f10", 512, "c68c1d5c559a974123df1dbc52a43b89"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const auto& c : cases) {
    // RC4 XORs the keystream onto the data, so zero bytes come out as the keystream itself. For
    // offset 240 the input is 256 zeros, and substr(240) leaves exactly the 16 bytes to compare.
    std::string keystream = RC4Encrypt(FromHex(c.Key), std::string(c.Offset + 16, '\0'));
    EXPECT_EQ(ToHex(keystream.substr(c.Offset)), c.Keystream) << c.Key << " at " << c.Offset;
  }
}

TEST(PDFEncryptRC4, TextVectors) {
  struct Case {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  };
  const Case cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const auto& c : cases) {
    // Keys here are raw characters, not hex as in the keystream table: "Key" is a three-byte key.
    EXPECT_EQ(ToHex(RC4Encrypt(c.Key, c.Plain)), c.Cipher);
    EXPECT_EQ(RC4Decrypt(c.Key, FromHex(c.Cipher)), c.Plain);
  }
}

TEST(PDFEncryptRC4, DecryptUndoesEncrypt) {
  std::mt19937 generator(5);
  // Lengths 255, 256 and 300 lie around the 256 steps of the key schedule; 0 below covers empty
  // data.
  for (size_t keyLength : {1u, 5u, 16u, 32u, 255u, 256u, 300u}) {
    const std::string key = RandomData(keyLength, generator);
    for (size_t size : {0u, 1u, 17u, 1000u}) {
      const std::string data = RandomData(size, generator);
      const std::string cipher = RC4Encrypt(key, data);
      ASSERT_EQ(cipher.size(), data.size());
      // Short data may equal its cipher by chance: one byte does so whenever its keystream byte is
      // 0.
      if (size >= 17) {
        EXPECT_NE(cipher, data);
      }
      EXPECT_EQ(RC4Decrypt(key, cipher), data) << keyLength << "/" << size;
    }
  }
}

// The key schedule cycles the key over 256 steps: a key and its repetition agree, and bytes
// beyond the 256th do not count.
TEST(PDFEncryptRC4, KeyRepeatsOverTheSchedule) {
  const std::string data(64, 'q');
  EXPECT_EQ(RC4Encrypt("A", data), RC4Encrypt(std::string(256, 'A'), data));
  EXPECT_EQ(RC4Encrypt("A", data), RC4Encrypt(std::string(7, 'A'), data));
  std::string ab;
  // 128 rounds of two characters fill the 256 steps exactly, so the tail added below starts at the
  // first byte that no longer counts.
  for (int i = 0; i < 128; ++i) ab += "ab";
  EXPECT_EQ(RC4Encrypt("ab", data), RC4Encrypt(ab, data));
  EXPECT_EQ(RC4Encrypt(ab, data), RC4Encrypt(ab + "tail ignored", data));
  EXPECT_NE(RC4Encrypt("A", data), RC4Encrypt("B", data));
}

TEST(PDFEncryptRC4, EmptyKeyRaises) {
  EXPECT_THROW(RC4Encrypt("", "data"), ERC4KeyError);
  // Empty data must not bypass the key check.
  EXPECT_THROW(RC4Decrypt("", ""), Exception);
  TRC4State state;
  // The length argument decides, even though the pointer leads to a character.
  EXPECT_THROW(RC4Init(state, "x", 0), ERC4KeyError);
}

// The stream interface continues the keystream across calls and works in place.
TEST(PDFEncryptRC4, StreamInPiecesEqualsWhole) {
  std::mt19937 generator(9);
  const std::string key = RandomData(16, generator);
  const std::string data = RandomData(5000, generator);
  TRC4State state;
  RC4Init(state, key.data(), key.size());
  std::string pieces = data;
  for (size_t at = 0; at < pieces.size();) {
    // A draw of 0 gives an empty piece, which must leave the state unchanged; the loop then simply
    // draws again. The minimum keeps the last piece inside the buffer.
    size_t piece = std::min<size_t>(generator() % 300, pieces.size() - at);
    RC4Process(state, pieces.data() + at, pieces.data() + at, piece);
    at += piece;
  }
  EXPECT_EQ(pieces, RC4Encrypt(key, data));
}

TEST(PDFEncryptRC4, AgreesWithOpenSSL) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  // RC4 sits in the legacy provider of OpenSSL 3; older builds have it by default.
  const std::string probeKey = "000102030405060708090a0b0c0d0e0f";
  std::string cipherOption;
  // Naming a provider stops OpenSSL from loading the default one by itself, so the second choice
  // lists both.
  for (const char* option : {"-rc4", "-rc4 -provider legacy -provider default"}) {
    if (RunOpenSSL(std::string("enc ") + option + " -K " + probeKey, "probe")) {
      cipherOption = option;
      break;
    }
  }
  if (cipherOption.empty()) GTEST_SKIP() << "this openssl build offers no RC4";

  std::mt19937 generator(77);
  for (size_t size : {1u, 16u, 255u, 256u, 4097u, 100000u}) {
    // openssl's rc4 takes a 16-byte key.
    const std::string key = RandomData(16, generator);
    const std::string data = RandomData(size, generator);
    auto expected = RunOpenSSL("enc " + cipherOption + " -K " + ToHex(key), data);
    // The probe has already succeeded with these options, so a failure here is an error, not a
    // reason to skip. It must also stop the test before expected is dereferenced.
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(RC4Encrypt(key, data), *expected) << "size " << size;
  }
}
