/*
 * Checks AES at three levels: single blocks and key expansion, CBC over buffers with ciphertext
 * stealing, and the PDF string layout, where a 16-byte vector precedes the padded ciphertext.
 * Fixed vectors pin the exact bytes, round trips cover many lengths, and the openssl command
 * serves as an independent implementation where it is installed. A context must be set up for one
 * direction before use and carries the chaining block from call to call, so the order of calls on
 * it matters. Buffer-level misuse is reported by result codes, string-level misuse by an assertion
 * exception.
 */
#include "engine/object/uPDFAES.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/support/TestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "engine/object/AES_Base.h"
#include "engine/object/AES_CBC.h"
#include "engine/object/AES_Decr.h"
#include "engine/object/AES_Encr.h"
#include "engine/object/AES_Type.h"
#include "engine/object/uPDFDigest.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

namespace {

using test::FromHex;
using test::ToHex;

// Draws one generator word per byte and keeps its low 8 bits. The callers seed the generator with
// constants, so a failing length or key size comes back with the same bytes on the next run.
std::string RandomData(size_t size, std::mt19937& generator) {
  std::string data(size, '\0');
  for (auto& c : data) c = char(generator() & 0xFF);
  return data;
}

// The block starts zeroed, so fewer than 16 bytes are padded with zeros and anything past 16 is
// dropped.
TAESBlock ToBlock(const std::string& bytes) {
  TAESBlock block{};
  std::memcpy(block.data(), bytes.data(), std::min<size_t>(16, bytes.size()));
  return block;
}

// The static local makes the probe run once per process; later tests reuse the answer.
bool OpenSSLAvailable() {
  static const bool available = test::ToolAvailable("openssl");
  return available;
}

// Runs "openssl <arguments>" with the bytes of input on its standard input (through a temporary
// file); the standard output, or nothing when the command fails.
std::optional<std::string> RunOpenSSL(const std::string& arguments, const std::string& input) {
  return kavrel::test::RunWithInputFile("openssl " + arguments, input);
}

// "enc -aes-<bits>-cbc -K <key> -iv <iv> [more]": openssl's CBC with PKCS#7 padding unless more
// says -nopad, decryption when more says -d.
std::optional<std::string> OpenSSLCBC(unsigned bits, const std::string& key, const std::string& iv,
                                      const std::string& more, const std::string& input) {
  // openssl takes the key and vector as hex digits, hence ToHex. The key must hold exactly bits /
  // 8 bytes to match the cipher name. With the key given directly, no password derivation takes
  // place and the output is ciphertext alone.
  return RunOpenSSL("enc -aes-" + std::to_string(bits) + "-cbc -K " + ToHex(key) + " -iv " + ToHex(iv) + " " + more,
                    input);
}

// CBC over a whole string with a fresh context; the result code must be AESOK.
std::string CBCEncrypt(const std::string& key, unsigned bits, const std::string& iv, const std::string& data) {
  TAESContext context;
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and cannot
  // be used in a function returning a string.
  EXPECT_EQ(AESCBCInitEncrypt(key.data(), bits, ToBlock(iv), context), AESOK);
  // The output is as long as the input even with a partial last block, since stealing adds no
  // padding. Data of 1 to 15 bytes is refused by the cipher and would fail the expectation below.
  std::string out(data.size(), '\0');
  EXPECT_EQ(AESCBCEncrypt(data.data(), out.data(), data.size(), context), AESOK);
  return out;
}

// Counterpart of CBCEncrypt. It needs its own set-up call because a context prepared for
// encryption is refused by AESCBCDecrypt.
std::string CBCDecrypt(const std::string& key, unsigned bits, const std::string& iv, const std::string& data) {
  TAESContext context;
  EXPECT_EQ(AESCBCInitDecrypt(key.data(), bits, ToBlock(iv), context), AESOK);
  std::string out(data.size(), '\0');
  EXPECT_EQ(AESCBCDecrypt(data.data(), out.data(), data.size(), context), AESOK);
  return out;
}

// Passes only if the call throws EAssertionFailed with a message naming the uPDFAES unit. Another
// exception type is not caught here and reaches gtest, which fails the test.
template <typename Call>
void ExpectAESAssertion(Call&& call, const char* what) {
  try {
    call();
    ADD_FAILURE() << "no assertion failure: " << what;
  } catch (const EAssertionFailed& e) {
    // The text stops before the line number, so edits that move the assertion within its unit do
    // not break the tests.
    EXPECT_NE(e.Message().find("(uPDFAES, line "), std::string::npos) << e.Message();
  }
}

const std::string kKey128 = FromHex("000102030405060708090a0b0c0d0e0f");

}  // namespace

// ---- block cipher ----

TEST(PDFAESBlock, FIPS197Vectors) {
  struct Case {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  };
  const Case cases[] = {
      // Appendix B
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      // Appendix C.1 to C.3
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    const std::string key = FromHex(c.Key);
    // The key size follows from the hex text: 16, 24 or 32 bytes give 128, 192 or 256 bits.
    const unsigned bits = unsigned(key.size() * 8);
    // The direction is fixed at set-up, so encrypting and decrypting take separate contexts.
    TAESContext encrypt, decrypt;
    ASSERT_EQ(AESInitEncrypt(key.data(), bits, encrypt), AESOK);
    ASSERT_EQ(AESInitDecrypt(key.data(), bits, decrypt), AESOK);
    // Gives 10, 12 and 14 rounds for 128, 192 and 256 bits.
    EXPECT_EQ(encrypt.Rounds, bits / 32 + 6);
    EXPECT_EQ(encrypt.KeyBits, bits);
    EXPECT_EQ(encrypt.Decrypt, 0);
    EXPECT_NE(decrypt.Decrypt, 0);

    std::string block = FromHex(c.Plain);
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    AESEncryptBlock(encrypt, p, p);  // in place
    EXPECT_EQ(ToHex(block), c.Cipher) << bits;
    // The buffer now holds the ciphertext from the step above, so this must restore the plaintext,
    // again in place.
    AESDecryptBlock(decrypt, p, p);
    EXPECT_EQ(ToHex(block), c.Plain) << bits;
  }
}

// The last round key of the FIPS-197 key expansion examples (Appendix A).
TEST(PDFAESBlock, KeyExpansionExamples) {
  struct Case {
    const char* Key;
    TAESRoundKey Last;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", {0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6}},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", {0xe98ba06f, 0x448c773c, 0x8ecc7204, 0x01002202}},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       {0xfe4890d1, 0xe6188d0b, 0x046df344, 0x706c631e}},
  };
  for (const auto& c : cases) {
    const std::string key = FromHex(c.Key);
    TAESContext context;
    ASSERT_EQ(AESKeyExpansion(key.data(), unsigned(key.size() * 8), context), AESOK);
    // Rounds doubles as the index of the last round key, for example RK[10] for a 128-bit key.
    // Each word of the expansion depends on earlier ones, so a mistake along the way shows up
    // here.
    EXPECT_EQ(context.RK[context.Rounds], c.Last) << c.Key;
    // The expansion starts with the cipher key itself, so the first word is simply the first four
    // key bytes.
    EXPECT_EQ(context.RK[0][0], AESLoadColumn(reinterpret_cast<const uint8_t*>(key.data())));
  }
}

TEST(PDFAESBlock, KeySetUpResetsAndRejectsBadSizes) {
  TAESContext context;
  // Dirties the context with leftovers of an earlier message. If key set-up kept them, a reused
  // context could refuse new data as following a short block.
  context.Flag = AESFlagShortBlock;
  context.BLen = 5;
  context.IncProc = [](TAESBlock&) {};
  ASSERT_EQ(AESKeyExpansion(kKey128.data(), 128, context), AESOK);
  EXPECT_EQ(context.Flag, 0);
  EXPECT_EQ(context.BLen, 0);
  EXPECT_EQ(context.IncProc, nullptr);

  // 64 bytes cover the largest size tried, 512 bits, so the pointer stays valid for that many bits
  // even if the key were read.
  const std::string longKey(64, 'k');
  // 160 and 224 are key sizes of Rijndael but not of AES, and 127 and 129 sit right beside a valid
  // one.
  for (unsigned bits : {0u, 64u, 127u, 129u, 160u, 224u, 512u}) {
    EXPECT_EQ(AESKeyExpansion(longKey.data(), bits, context), AESErrInvalidKeySize) << bits;
    EXPECT_EQ(AESInitDecrypt(longKey.data(), bits, context), AESErrInvalidKeySize) << bits;
    EXPECT_EQ(AESCBCInitEncrypt(longKey.data(), bits, TAESBlock{}, context), AESErrInvalidKeySize) << bits;
  }
  // A context whose set-up failed processes nothing.
  uint8_t buffer[16] = {};
  // The same context was set up successfully with 128 bits at the start of this test; the later
  // failures must override that.
  EXPECT_EQ(AESCBCEncrypt(buffer, buffer, 16, context), AESErrInvalidKeySize);
}

// ---- CBC ----

TEST(PDFAESCBC, SP800_38AVector) {
  const std::string key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string iv = FromHex("000102030405060708090a0b0c0d0e0f");
  // Two blocks, so the second one also proves the chaining; a single block would only exercise the
  // vector.
  const std::string plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const std::string cipher = CBCEncrypt(key, 128, iv, plain);
  EXPECT_EQ(ToHex(cipher), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  EXPECT_EQ(CBCDecrypt(key, 128, iv, cipher), plain);
}

TEST(PDFAESCBC, ResultCodes) {
  TAESContext encrypt, decrypt;
  ASSERT_EQ(AESCBCInitEncrypt(kKey128.data(), 128, TAESBlock{}, encrypt), AESOK);
  ASSERT_EQ(AESCBCInitDecrypt(kKey128.data(), 128, TAESBlock{}, decrypt), AESOK);
  uint8_t buffer[64] = {};
  // The direction is checked first, then the buffers, then the length.
  EXPECT_EQ(AESCBCEncrypt(buffer, buffer, 16, decrypt), AESErrInvalidMode);
  EXPECT_EQ(AESCBCDecrypt(buffer, buffer, 16, encrypt), AESErrInvalidMode);
  // Wrong direction, null buffers and a bad length all at once: the direction decides the code.
  // The same call on the encrypting context below falls through to the null check.
  EXPECT_EQ(AESCBCEncrypt(nullptr, nullptr, 5, decrypt), AESErrInvalidMode);
  EXPECT_EQ(AESCBCEncrypt(nullptr, buffer, 16, encrypt), AESErrNilPointer);
  EXPECT_EQ(AESCBCDecrypt(buffer, nullptr, 16, decrypt), AESErrNilPointer);
  EXPECT_EQ(AESCBCEncrypt(nullptr, nullptr, 5, encrypt), AESErrNilPointer);
  // Null buffers are accepted when there is nothing to process.
  EXPECT_EQ(AESCBCEncrypt(nullptr, nullptr, 0, encrypt), AESOK);
  // A partial block needs a whole block before it to steal from, so 1 to 15 bytes alone cannot be
  // processed.
  for (size_t length : {1u, 5u, 15u}) {
    EXPECT_EQ(AESCBCEncrypt(buffer, buffer, length, encrypt), AESErrInvalidLength) << length;
    EXPECT_EQ(AESCBCDecrypt(buffer, buffer, length, decrypt), AESErrInvalidLength) << length;
  }
  // The refused calls left the contexts untouched; a short final block closes them.
  EXPECT_EQ(encrypt.IV, TAESBlock{});
  // 20 is one whole block plus 4 bytes, so this call ends in a short block and uses stealing.
  EXPECT_EQ(AESCBCEncrypt(buffer, buffer, 20, encrypt), AESOK);
  EXPECT_EQ(AESCBCDecrypt(buffer, buffer, 20, decrypt), AESOK);
  EXPECT_EQ(AESCBCEncrypt(buffer, buffer, 16, encrypt), AESErrDataAfterShortBlock);
  EXPECT_EQ(AESCBCDecrypt(buffer, buffer, 32, decrypt), AESErrDataAfterShortBlock);
  // The length check comes before the short-block check: 5 bytes still report a bad length on a
  // closed context, and zero bytes still succeed.
  EXPECT_EQ(AESCBCEncrypt(buffer, buffer, 5, encrypt), AESErrInvalidLength);
  EXPECT_EQ(AESCBCEncrypt(buffer, buffer, 0, encrypt), AESOK);
}

// Whole blocks may be fed over several calls; the chaining block carries over.
TEST(PDFAESCBC, SplitCallsEqualOneCall) {
  std::mt19937 generator(21);
  // One 32-byte key serves the three sizes; the smaller ones use its first 16 or 24 bytes.
  const std::string key = RandomData(32, generator);
  const std::string iv = RandomData(16, generator);
  // 151 bytes: nine whole blocks and a 7-byte tail.
  const std::string data = RandomData(16 * 9 + 7, generator);
  for (unsigned bits : {128u, 192u, 256u}) {
    const std::string whole = CBCEncrypt(key, bits, iv, data);
    TAESContext context;
    ASSERT_EQ(AESCBCInitEncrypt(key.data(), bits, ToBlock(iv), context), AESOK);
    std::string pieces = data;
    ASSERT_EQ(AESCBCEncrypt(pieces.data(), pieces.data(), 16, context), AESOK);
    ASSERT_EQ(AESCBCEncrypt(pieces.data() + 16, pieces.data() + 16, 48, context), AESOK);
    // The tail must come in the last call together with a whole block before it. Here 87 bytes
    // remain, five blocks and 7 bytes.
    ASSERT_EQ(AESCBCEncrypt(pieces.data() + 64, pieces.data() + 64, pieces.size() - 64, context), AESOK);
    EXPECT_EQ(pieces, whole) << bits;

    // Pieces now holds the ciphertext. It is decrypted with a different split, 32 and then 119
    // bytes, so the cuts need not match those used for encrypting.
    ASSERT_EQ(AESCBCInitDecrypt(key.data(), bits, ToBlock(iv), context), AESOK);
    ASSERT_EQ(AESCBCDecrypt(pieces.data(), pieces.data(), 32, context), AESOK);
    ASSERT_EQ(AESCBCDecrypt(pieces.data() + 32, pieces.data() + 32, pieces.size() - 32, context), AESOK);
    EXPECT_EQ(pieces, data) << bits;
  }
}

TEST(PDFAESCBC, CiphertextStealingRoundTrip) {
  std::mt19937 generator(33);
  const std::string key = RandomData(32, generator);
  const std::string iv = RandomData(16, generator);
  for (unsigned bits : {128u, 192u, 256u}) {
    // Covers each tail of 1 to 15 bytes after one to four whole blocks, and the whole-block
    // lengths between them, where nothing is stolen.
    for (size_t length = 16; length <= 80; ++length) {
      const std::string data = RandomData(length, generator);
      const std::string cipher = CBCEncrypt(key, bits, iv, data);
      EXPECT_EQ(CBCDecrypt(key, bits, iv, cipher), data) << bits << "/" << length;
      // The same in place.
      std::string inPlace = cipher;
      // Decrypting in place overwrites ciphertext that the next block still needs for chaining, so
      // this catches a block that is not saved in time.
      TAESContext context;
      ASSERT_EQ(AESCBCInitDecrypt(key.data(), bits, ToBlock(iv), context), AESOK);
      ASSERT_EQ(AESCBCDecrypt(inPlace.data(), inPlace.data(), inPlace.size(), context), AESOK);
      EXPECT_EQ(inPlace, data) << bits << "/" << length;
    }
  }
}

TEST(PDFAESCBC, AgreesWithOpenSSL) {
  if (!OpenSSLAvailable()) GTEST_SKIP() << "openssl is not installed";
  std::mt19937 generator(44);
  for (unsigned bits : {128u, 192u, 256u}) {
    for (size_t blocks : {1u, 2u, 7u, 4096u}) {
      const std::string key = RandomData(bits / 8, generator);
      const std::string iv = RandomData(16, generator);
      const std::string data = RandomData(16 * blocks, generator);
      const std::string cipher = CBCEncrypt(key, bits, iv, data);
      // The helper's CBC adds no padding, hence -nopad. A failed openssl command yields an empty
      // optional, which never equals a string, so it fails the test too.
      EXPECT_EQ(OpenSSLCBC(bits, key, iv, "-nopad", data), cipher) << bits << "/" << blocks;
      EXPECT_EQ(OpenSSLCBC(bits, key, iv, "-d -nopad", cipher), data) << bits << "/" << blocks;
    }
  }
}

// Ciphertext stealing against plain CBC: with the tail padded by zeros, openssl's last two blocks
// are X and E(X XOR (tail || 0)); stealing puts the second first and keeps r bytes of X.
TEST(PDFAESCBC, CiphertextStealingMatchesOpenSSLBlocks) {
  if (!OpenSSLAvailable()) GTEST_SKIP() << "openssl is not installed";
  std::mt19937 generator(55);
  for (unsigned bits : {128u, 256u}) {
    for (size_t length : {17u, 31u, 33u, 40u, 63u, 100u}) {
      const std::string key = RandomData(bits / 8, generator);
      const std::string iv = RandomData(16, generator);
      const std::string data = RandomData(length, generator);
      // For length 40, r is 8 and whole is 32. The lengths avoid multiples of 16, where r would be
      // 0 and a full block of zeros would be appended.
      const size_t r = length % 16, whole = length - r;
      auto plain = OpenSSLCBC(bits, key, iv, "-nopad", data + std::string(16 - r, '\0'));
      ASSERT_TRUE(plain.has_value());
      // For length 40 openssl returns blocks C0, C1, C2; the expected text is C0, C2, then the
      // first 8 bytes of C1, 40 bytes again. For length 17 the leading part is empty.
      const std::string expected =
          plain->substr(0, whole - 16) + plain->substr(whole, 16) + plain->substr(whole - 16, r);
      EXPECT_EQ(ToHex(CBCEncrypt(key, bits, iv, data)), ToHex(expected)) << bits << "/" << length;
    }
  }
}

// ---- the PDF string layout ----

TEST(PDFAESString, Lengths) {
  std::mt19937 generator(66);
  struct Case {
    size_t Plain, Encrypted;
  };
  // Encrypted size is 16 for the vector plus the text padded to the next multiple of 16, with at
  // least one padding byte. So 15 gives 16 + 16, 16 gives 16 + 32, and 1000 gives 16 + 1008.
  const Case cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48}, {31, 48}, {32, 64}, {1000, 1024}};
  for (const auto& c : cases) {
    const std::string data = RandomData(c.Plain, generator);
    const std::string encrypted = AESEncryptString(kKey128, data);
    EXPECT_EQ(encrypted.size(), c.Encrypted) << c.Plain;
    EXPECT_EQ(AESDecryptString(kKey128, encrypted), data) << c.Plain;
  }
}

TEST(PDFAESString, EmptyTextIsOneBlockOfPadding) {
  const std::string encrypted = AESEncryptString(kKey128, "");
  ASSERT_EQ(encrypted.size(), 32u);
  // Raw CBC leaves the padding in place, so it becomes visible here: 16 bytes of value 16.
  EXPECT_EQ(CBCDecrypt(kKey128, 128, encrypted.substr(0, 16), encrypted.substr(16)), std::string(16, '\x10'));
  EXPECT_EQ(AESDecryptString(kKey128, encrypted), "");
  // Empty input is returned as empty text, whereas 1 to 15 bytes fail the assertion.
  EXPECT_EQ(AESDecryptString(kKey128, ""), "");
}

TEST(PDFAESString, FreshVectorEveryCall) {
  const std::string data = "the same text twice";
  const std::string a = AESEncryptString(kKey128, data), b = AESEncryptString(kKey128, data);
  // The vector is the first 16 bytes of the result. Repeating it would give equal ciphertext for
  // equal text under the same key.
  EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a.substr(16), b.substr(16));
}

// A key longer than 16 bytes: the first 16 are the AES key.
TEST(PDFAESString, EncryptUsesFirstSixteenKeyBytes) {
  // 21 bytes are accepted for encryption only; decryption insists on exactly 16, so the check
  // below must pass the short key.
  const std::string longKey = kKey128 + "extra";
  const std::string encrypted = AESEncryptString(longKey, "text");
  EXPECT_EQ(AESDecryptString(kKey128, encrypted), "text");
}

// The texts are encrypted with raw CBC to put a chosen value in the last byte, which
// AESEncryptString would not allow.
TEST(PDFAESString, PaddingRule) {
  const std::string iv(16, '\x07');
  // A last byte of 0 keeps the whole decrypted text.
  std::string plain = std::string(31, 'p') + '\0';
  EXPECT_EQ(AESDecryptString(kKey128, iv + CBCEncrypt(kKey128, 128, iv, plain)), plain);
  // A last byte larger than the text empties it.
  plain = std::string(31, 'p') + char(200);
  // The byte has to be read as unsigned: 200 exceeds the 32 bytes of text, while as a signed char
  // it would be negative.
  EXPECT_EQ(AESDecryptString(kKey128, iv + CBCEncrypt(kKey128, 128, iv, plain)), "");
  // The boundary case: 32 equals the text length, so removing the padding leaves nothing. A count
  // above one block is not refused.
  plain = std::string(31, 'p') + char(32);
  EXPECT_EQ(AESDecryptString(kKey128, iv + CBCEncrypt(kKey128, 128, iv, plain)), "");
  // The padding bytes themselves are not checked.
  plain = std::string(29, 'p') + "\x09\x01\x03";
  // The last byte, 3, removes three bytes of the 32 although the other two do not hold 3.
  EXPECT_EQ(AESDecryptString(kKey128, iv + CBCEncrypt(kKey128, 128, iv, plain)), std::string(29, 'p'));
  // A vector with nothing after it.
  EXPECT_EQ(AESDecryptString(kKey128, iv), "");
}

TEST(PDFAESString, MisuseFailsTheAssertion) {
  for (size_t length = 1; length <= 15; ++length)
    ExpectAESAssertion([&] { AESDecryptString(kKey128, std::string(length, 'd')); }, "short data");
  const std::string data(32, 'd');
  // Decryption needs exactly 16 key bytes, so 17 and 32 fail as well; encryption below only
  // refuses fewer than 16.
  for (size_t keyLength : {0u, 5u, 15u, 17u, 32u})
    ExpectAESAssertion([&] { AESDecryptString(std::string(keyLength, 'k'), data); }, "key length");
  for (size_t keyLength : {0u, 1u, 15u})
    ExpectAESAssertion([&] { AESEncryptString(std::string(keyLength, 'k'), data); }, "short key");
  ExpectAESAssertion([&] { AESEncryptStringBits(kKey128, data, 100); }, "key bits");
  ExpectAESAssertion([&] { AESDecryptStringBits(kKey128, data, 64); }, "key bits");
  // 256 is a valid size, but the key has only 16 of the 32 bytes it needs.
  ExpectAESAssertion([&] { AESDecryptStringBits(kKey128, data, 256); }, "key shorter than 256 bits");
}

// Lengths after the vector that no encryption produces.
TEST(PDFAESString, MalformedLengths) {
  const std::string iv(16, '\x01');
  // 16 or more bytes with a partial tail are ciphertext stealing.
  std::string plain = std::string(20, 'm') + '\0';
  // 21 bytes, one block and 5 more; the final 0 removes nothing.
  EXPECT_EQ(AESDecryptString(kKey128, iv + CBCEncrypt(kKey128, 128, iv, plain)), plain);
  plain = std::string(36, 'm') + '\x04';
  // 37 bytes end in 4, so 33 remain.
  EXPECT_EQ(AESDecryptString(kKey128, iv + CBCEncrypt(kKey128, 128, iv, plain)), std::string(33, 'm'));
  // Under 16 bytes nothing is decrypted; the padding rule still applies to the raw bytes.
  EXPECT_EQ(AESDecryptString(kKey128, iv + std::string("\x05\x06\x07\x08\x02", 5)), "\x05\x06\x07");
  // The explicit length keeps the zero byte in the string; as the last byte it means nothing is
  // removed.
  EXPECT_EQ(AESDecryptString(kKey128, iv + std::string("abc\0", 4)), std::string("abc\0", 4));
  // 9 exceeds the 4 raw bytes, so the result is empty.
  EXPECT_EQ(AESDecryptString(kKey128, iv + "abc\x09"), "");
}

TEST(PDFAESString, AgreesWithOpenSSL) {
  if (!OpenSSLAvailable()) GTEST_SKIP() << "openssl is not installed";
  std::mt19937 generator(88);
  for (unsigned bits : {128u, 192u, 256u}) {
    // The sizes sit around block boundaries, where the amount of padding changes; 65537 is one
    // byte past 64 KiB.
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 32u, 1000u, 65537u}) {
      const std::string key = RandomData(bits / 8, generator);
      const std::string data = RandomData(size, generator);
      // Ours to openssl: the vector, then standard CBC with PKCS#7 padding.
      const std::string encrypted = AESEncryptStringBits(key, data, bits);
      const std::string iv = encrypted.substr(0, 16);
      // Without -nopad openssl checks and strips the padding itself, so wrong padding bytes fail
      // the command and with it the comparison.
      EXPECT_EQ(OpenSSLCBC(bits, key, iv, "-d", encrypted.substr(16)), data) << bits << "/" << size;
      // openssl's to ours.
      const std::string otherIV = RandomData(16, generator);
      auto cipher = OpenSSLCBC(bits, key, otherIV, "", data);
      ASSERT_TRUE(cipher.has_value());
      EXPECT_EQ(AESDecryptStringBits(key, otherIV + *cipher, bits), data) << bits << "/" << size;
      // AESDecryptString takes 16-byte keys only, so it can be compared just for this size.
      if (bits == 128) {
        EXPECT_EQ(AESDecryptString(key, otherIV + *cipher), data) << size;
      }
    }
  }
}
