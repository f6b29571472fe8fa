/*
 * Computes MD5 and SHA-1 digests and turns them into hexadecimal or raw byte strings. MD5 is
 * incremental: a context goes through MD5Init, any number of MD5Update calls and MD5Final, and
 * input that does not fill a 64-byte block waits in the context. SHA-1 keeps only the five state
 * words, so its caller feeds whole blocks and hands the remaining tail and the total length to
 * SHA1Final. Both share the first four initial words, but MD5 reads and writes words low byte
 * first and SHA-1 high byte first.
 */
#include "engine/object/uPDFDigest.h"

#include <cstring>
#include <utility>

#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// ---- MD5 auxiliary functions and steps (RFC 1321, 3.4) ----

inline uint32_t MD5RoundF(uint32_t x, uint32_t y, uint32_t z) {
  // A bitwise choice: each bit comes from y where x has a 1 and from z where it has a 0.
  return (x & y) | (~x & z);
}
inline uint32_t MD5RoundG(uint32_t x, uint32_t y, uint32_t z) {
  // The same choice with z as the selector, between x and y.
  return (x & z) | (y & ~z);
}
inline uint32_t MD5RoundH(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t MD5RoundI(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

// a := b + ((a + f(b, c, d) + word + constant) rotated left by s)
inline void MD5StepFF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a += MD5RoundF(b, c, d) + x + t;
  RotateLeftInPlace(a, s);
  a += b;
}
// The three steps below differ from MD5StepFF only in the mixing function; the additions wrap
// modulo 2^32, which the algorithm relies on.
inline void MD5StepGG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a += MD5RoundG(b, c, d) + x + t;
  RotateLeftInPlace(a, s);
  a += b;
}
inline void MD5StepHH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a += MD5RoundH(b, c, d) + x + t;
  RotateLeftInPlace(a, s);
  a += b;
}
inline void MD5StepII(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a += MD5RoundI(b, c, d) + x + t;
  RotateLeftInPlace(a, s);
  a += b;
}

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to signed int, where shifting a high
  // byte by 24 would reach the sign bit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void StoreBigEndian32(uint32_t w, uint8_t* p) {
  p[0] = uint8_t(w >> 24);
  p[1] = uint8_t(w >> 16);
  p[2] = uint8_t(w >> 8);
  p[3] = uint8_t(w);
}

}  // namespace

// ---- helpers ----

void InitDigestState(uint32_t* state) {
  state[0] = 0x67452301u;
  state[1] = 0xEFCDAB89u;
  state[2] = 0x98BADCFEu;
  state[3] = 0x10325476u;
}

// Here count is in bytes, while StoreWords counts words. Building each word from single bytes
// gives the same result on any processor and needs no alignment.
void LoadWordsLittleEndian(const uint8_t* bytes, size_t count, uint32_t* words) {
  for (size_t i = 0; i < count / 4; ++i, bytes += 4)
    words[i] = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

void StoreWords(const uint32_t* words, size_t count, uint8_t* bytes) {
  for (size_t i = 0; i < count; ++i, bytes += 4) {
    bytes[0] = uint8_t(words[i]);
    bytes[1] = uint8_t(words[i] >> 8);
    bytes[2] = uint8_t(words[i] >> 16);
    bytes[3] = uint8_t(words[i] >> 24);
  }
}

// Reverses the bytes inside each word and leaves the order of the words alone: 0x01020304 becomes
// 0x04030201.
void SwapEndianWords(uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) words[i] = SwapEndian32(words[i]);
}

void ReverseBytes(void* bytes, size_t count) {
  auto* p = static_cast<uint8_t*>(bytes);
  // The test is written as i + 1 < j so that a count of 0 ends at once; j - 1 would wrap around.
  // The middle byte of an odd count stays in place.
  for (size_t i = 0, j = count; i + 1 < j; ++i, --j) std::swap(p[i], p[j - 1]);
}

// ---- MD5 ----

void MD5Init(TMD5Context& context) {
  // Needed again before a context is reused, since MD5Final leaves it all zeros and that is not a
  // valid starting state.
  InitDigestState(context.State.data());
  context.Count = {0, 0};
  context.Buffer.fill(0);
}

// Runs 64 steps in four rounds of 16. Each step changes one variable, and the argument order
// rotates (a, d, c, b) instead of the values being moved. Every round uses all 16 words once: the
// first in order, the second from word 1 in strides of 5, the third from 5 in strides of 3, the
// fourth from 0 in strides of 7, all modulo 16. Word, shift and constant belong to their step, so
// lines must not be reordered.
void MD5Transform(const uint8_t* block, TMD5State& state) {
  uint32_t x[16];
  LoadWordsLittleEndian(block, 64, x);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1
  MD5StepFF(a, b, c, d, x[0], 7, 0xd76aa478u);
  MD5StepFF(d, a, b, c, x[1], 12, 0xe8c7b756u);
  MD5StepFF(c, d, a, b, x[2], 17, 0x242070dbu);
  MD5StepFF(b, c, d, a, x[3], 22, 0xc1bdceeeu);
  MD5StepFF(a, b, c, d, x[4], 7, 0xf57c0fafu);
  MD5StepFF(d, a, b, c, x[5], 12, 0x4787c62au);
  MD5StepFF(c, d, a, b, x[6], 17, 0xa8304613u);
  MD5StepFF(b, c, d, a, x[7], 22, 0xfd469501u);
  MD5StepFF(a, b, c, d, x[8], 7, 0x698098d8u);
  MD5StepFF(d, a, b, c, x[9], 12, 0x8b44f7afu);
  MD5StepFF(c, d, a, b, x[10], 17, 0xffff5bb1u);
  MD5StepFF(b, c, d, a, x[11], 22, 0x895cd7beu);
  MD5StepFF(a, b, c, d, x[12], 7, 0x6b901122u);
  MD5StepFF(d, a, b, c, x[13], 12, 0xfd987193u);
  MD5StepFF(c, d, a, b, x[14], 17, 0xa679438eu);
  MD5StepFF(b, c, d, a, x[15], 22, 0x49b40821u);

  // Round 2
  MD5StepGG(a, b, c, d, x[1], 5, 0xf61e2562u);
  MD5StepGG(d, a, b, c, x[6], 9, 0xc040b340u);
  MD5StepGG(c, d, a, b, x[11], 14, 0x265e5a51u);
  MD5StepGG(b, c, d, a, x[0], 20, 0xe9b6c7aau);
  MD5StepGG(a, b, c, d, x[5], 5, 0xd62f105du);
  MD5StepGG(d, a, b, c, x[10], 9, 0x02441453u);
  MD5StepGG(c, d, a, b, x[15], 14, 0xd8a1e681u);
  MD5StepGG(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
  MD5StepGG(a, b, c, d, x[9], 5, 0x21e1cde6u);
  MD5StepGG(d, a, b, c, x[14], 9, 0xc33707d6u);
  MD5StepGG(c, d, a, b, x[3], 14, 0xf4d50d87u);
  MD5StepGG(b, c, d, a, x[8], 20, 0x455a14edu);
  MD5StepGG(a, b, c, d, x[13], 5, 0xa9e3e905u);
  MD5StepGG(d, a, b, c, x[2], 9, 0xfcefa3f8u);
  MD5StepGG(c, d, a, b, x[7], 14, 0x676f02d9u);
  MD5StepGG(b, c, d, a, x[12], 20, 0x8d2a4c8au);

  // Round 3
  MD5StepHH(a, b, c, d, x[5], 4, 0xfffa3942u);
  MD5StepHH(d, a, b, c, x[8], 11, 0x8771f681u);
  MD5StepHH(c, d, a, b, x[11], 16, 0x6d9d6122u);
  MD5StepHH(b, c, d, a, x[14], 23, 0xfde5380cu);
  MD5StepHH(a, b, c, d, x[1], 4, 0xa4beea44u);
  MD5StepHH(d, a, b, c, x[4], 11, 0x4bdecfa9u);
  MD5StepHH(c, d, a, b, x[7], 16, 0xf6bb4b60u);
  MD5StepHH(b, c, d, a, x[10], 23, 0xbebfbc70u);
  MD5StepHH(a, b, c, d, x[13], 4, 0x289b7ec6u);
  MD5StepHH(d, a, b, c, x[0], 11, 0xeaa127fau);
  MD5StepHH(c, d, a, b, x[3], 16, 0xd4ef3085u);
  MD5StepHH(b, c, d, a, x[6], 23, 0x04881d05u);
  MD5StepHH(a, b, c, d, x[9], 4, 0xd9d4d039u);
  MD5StepHH(d, a, b, c, x[12], 11, 0xe6db99e5u);
  MD5StepHH(c, d, a, b, x[15], 16, 0x1fa27cf8u);
  MD5StepHH(b, c, d, a, x[2], 23, 0xc4ac5665u);

  // Round 4
  MD5StepII(a, b, c, d, x[0], 6, 0xf4292244u);
  MD5StepII(d, a, b, c, x[7], 10, 0x432aff97u);
  MD5StepII(c, d, a, b, x[14], 15, 0xab9423a7u);
  MD5StepII(b, c, d, a, x[5], 21, 0xfc93a039u);
  MD5StepII(a, b, c, d, x[12], 6, 0x655b59c3u);
  MD5StepII(d, a, b, c, x[3], 10, 0x8f0ccc92u);
  MD5StepII(c, d, a, b, x[10], 15, 0xffeff47du);
  MD5StepII(b, c, d, a, x[1], 21, 0x85845dd1u);
  MD5StepII(a, b, c, d, x[8], 6, 0x6fa87e4fu);
  MD5StepII(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
  MD5StepII(c, d, a, b, x[6], 15, 0xa3014314u);
  MD5StepII(b, c, d, a, x[13], 21, 0x4e0811a1u);
  MD5StepII(a, b, c, d, x[4], 6, 0xf7537e82u);
  MD5StepII(d, a, b, c, x[11], 10, 0xbd3af235u);
  MD5StepII(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
  MD5StepII(b, c, d, a, x[9], 21, 0xeb86d391u);

  // The result is added to the old state, not stored over it; this chains each block to the ones
  // before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Tops up the buffered bytes to a full block, compresses further whole blocks directly and buffers
// the rest. With 10 bytes waiting and 130 arriving, 54 complete the buffer, 64 are compressed in
// place and 12 are left at the buffer's start.
void MD5Update(TMD5Context& context, const void* data, size_t count) {
  if (count == 0) return;
  const auto* input = static_cast<const uint8_t*>(data);
  // The fill of the buffer is derived from the bit count, so it must be read before the count is
  // raised.
  size_t index = (context.Count[0] >> 3) & 63;

  // The bit count is a 64-bit number modulo 2^64; size_t arithmetic keeps counts above 4 GiB.
  uint64_t bits = (uint64_t(context.Count[1]) << 32) | context.Count[0];
  bits += uint64_t(count) << 3;
  context.Count[0] = uint32_t(bits);
  context.Count[1] = uint32_t(bits >> 32);

  size_t partLength = 64 - index;
  size_t i = 0;
  if (count >= partLength) {
    // With an empty buffer i stays 0 and the loop below takes the first block from the input too.
    if (index != 0) {
      std::memcpy(&context.Buffer[index], input, partLength);
      MD5Transform(context.Buffer.data(), context.State);
      i = partLength;
    }
    // Whole blocks straight from the caller's bytes.
    for (; count - i >= 64; i += 64) MD5Transform(input + i, context.State);
    index = 0;
  }
  // Fewer bytes remain than the buffer has room for, so this copy never completes a block.
  if (i < count) std::memcpy(&context.Buffer[index], input + i, count - i);
}

TMD5Digest MD5Final(TMD5Context& context) {
  uint8_t bits[8];
  // The length must be saved first, because the padding goes through MD5Update and raises Count as
  // well.
  StoreWords(context.Count.data(), 2, bits);
  size_t index = (context.Count[0] >> 3) & 63;
  // Brings the length to 56 modulo 64, leaving room for the 8 length bytes. At least one byte is
  // always added: index 55 gives 1, index 56 gives 64, the full size of kPadding.
  size_t padLength = index < 56 ? 56 - index : 120 - index;
  static const uint8_t kPadding[64] = {0x80};
  MD5Update(context, kPadding, padLength);
  // These 8 bytes complete the last block, so State holds the final value from here on.
  MD5Update(context, bits, 8);

  TMD5Digest digest;
  StoreWords(context.State.data(), 4, digest.data());
  // Leave nothing of the computation behind.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&context);
  // Writing through a volatile pointer keeps the compiler from dropping stores to an object that
  // is not read again. The digest has been copied out by now.
  for (size_t k = 0; k < sizeof(context); ++k) p[k] = 0;
  return digest;
}

TMD5Digest MD5Buffer(const void* data, size_t count) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, data, count);
  return MD5Final(context);
}

TMD5Digest MD5String(std::string_view s) {
  return MD5Buffer(s.data(), s.size());
}

std::string MD5DigestToHex(const TMD5Digest& digest) {
  return BytesToHex(digest.data(), digest.size());
}

bool MD5DigestEquals(const TMD5Digest& a, const TMD5Digest& b) {
  return a == b;
}

std::string MD5DigestToString(const TMD5Digest& digest) {
  // The length is passed explicitly because a digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// ---- hexadecimal text ----

void BytesToHexBuffer(const void* bytes, size_t count, char* buffer) {
  KAVREL_ASSERT(buffer != nullptr, "Assigned (Buf)");
  KAVREL_ASSERT(bytes != nullptr, "Assigned (Digest)");
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    // The byte 0x4F becomes "4" and then "f".
    buffer[2 * i] = kHexDigits[p[i] >> 4];
    buffer[2 * i + 1] = kHexDigits[p[i] & 15];
  }
}

std::string BytesToHex(const void* bytes, size_t count) {
  std::string result(2 * count, '\0');
  BytesToHexBuffer(bytes, count, result.data());
  return result;
}

// ---- SHA-1 ----

void SHA1Init(TSHA1State& state) {
  InitDigestState(state.data());
  // InitDigestState fills only the four words shared with MD5; the fifth belongs to SHA-1 alone.
  state[4] = 0xC3D2E1F0u;
}

void SHA1Transform(TSHA1State& state, const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian32(block + 4 * t);
  // Stretches the 16 message words to 80; w[16], for example, mixes w[13], w[8], w[2] and w[0].
  // Each word depends on earlier ones, so the loop must run upwards.
  for (int t = 16; t < 80; ++t) w[t] = RotateLeft32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  // Five steps per iteration with the roles of the variables rotated instead of the values
  // moved: e += rotl(a, 5) + f(b, c, d) + k + w; b := rotl(b, 30).
#define KAVREL_SHA1_FIVE(F, K, t)                      \
  e += RotateLeft32(a, 5) + F(b, c, d) + K + w[t];     \
  b = RotateLeft32(b, 30);                             \
  d += RotateLeft32(e, 5) + F(a, b, c) + K + w[t + 1]; \
  a = RotateLeft32(a, 30);                             \
  c += RotateLeft32(d, 5) + F(e, a, b) + K + w[t + 2]; \
  e = RotateLeft32(e, 30);                             \
  b += RotateLeft32(c, 5) + F(d, e, a) + K + w[t + 3]; \
  d = RotateLeft32(d, 30);                             \
  a += RotateLeft32(b, 5) + F(c, d, e) + K + w[t + 4]; \
  c = RotateLeft32(c, 30);
  // Picks bits of y where x has a 1 and bits of z elsewhere, the same choice as MD5RoundF with one
  // operation less.
  auto choose = [](uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); };
  auto parity = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  auto majority = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); };
  // After five steps every variable is back in its first role, so the macro can be repeated with t
  // advanced by 5. Each of the four stages covers 20 steps, a multiple of five.
  for (int t = 0; t < 20; t += 5) {
    KAVREL_SHA1_FIVE(choose, 0x5A827999u, t)
  }
  for (int t = 20; t < 40; t += 5) {
    KAVREL_SHA1_FIVE(parity, 0x6ED9EBA1u, t)
  }
  for (int t = 40; t < 60; t += 5) {
    KAVREL_SHA1_FIVE(majority, 0x8F1BBCDCu, t)
  }
  for (int t = 60; t < 80; t += 5) {
    KAVREL_SHA1_FIVE(parity, 0xCA62C1D6u, t)
  }
#undef KAVREL_SHA1_FIVE

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void SHA1UpdateBlocks(TSHA1State& state, const void* data, int64_t size) {
  // Comes before the multiple-of-64 check, so a negative size returns quietly instead of failing
  // the assertion.
  if (size <= 0) return;
  KAVREL_ASSERT(size % 64 == 0, "BufSize must be multiple of 64 bytes");
  const auto* p = static_cast<const uint8_t*>(data);
  for (int64_t i = 0; i < size; i += 64) SHA1Transform(state, p + i);
}

TSHA1PaddedBlocks SHA1PadLastBlock(const void* tail, int tailLength, bool bigEndian, int64_t totalSize) {
  KAVREL_ASSERT(tailLength >= 0 && tailLength < 64, "Final BufSize must be less than 64 bytes");
  KAVREL_ASSERT(totalSize >= tailLength, "TotalSize >= BufSize");
  // Data starts out as zeros, which already supplies the padding between the 0x80 byte and the
  // length.
  TSHA1PaddedBlocks result;
  if (tailLength > 0) std::memcpy(result.Data.data(), tail, size_t(tailLength));
  result.Data[size_t(tailLength)] = 0x80;
  // The 0x80 byte and the 8 length bytes must fit behind the tail: 55 bytes still fit in one
  // block, 56 need a second.
  result.Count = tailLength + 1 > 56 ? 2 : 1;

  uint64_t bits = uint64_t(totalSize) << 3;
  // The length takes the last 8 bytes of the last block used, at offset 56 or 120.
  uint8_t* count = result.Data.data() + 64 * result.Count - 8;
  for (int k = 0; k < 8; ++k) count[k] = uint8_t(bits >> (8 * k));
  if (bigEndian) ReverseBytes(count, 8);
  return result;
}

// The state must already contain every whole block before the tail, and totalSize counts those
// blocks too. The state is changed in place, so it needs SHA1Init before another message.
TSHA1Digest SHA1Final(TSHA1State& state, const void* tail, int tailLength, int64_t totalSize) {
  TSHA1PaddedBlocks blocks = SHA1PadLastBlock(tail, tailLength, true, totalSize);
  SHA1UpdateBlocks(state, blocks.Data.data(), 64 * blocks.Count);
  TSHA1Digest digest;
  for (int k = 0; k < 5; ++k) StoreBigEndian32(state[k], digest.data() + 4 * k);
  return digest;
}

TSHA1Digest SHA1Buffer(const void* data, int64_t size) {
  KAVREL_ASSERT(size >= 0, "TotalSize >= BufSize");
  TSHA1State state;
  SHA1Init(state);
  // For 150 bytes this is 128, leaving a tail of 22; below 64 bytes it is 0 and everything goes to
  // SHA1Final.
  int64_t whole = size - size % 64;
  SHA1UpdateBlocks(state, data, whole);
  return SHA1Final(state, static_cast<const uint8_t*>(data) + whole, int(size - whole), size);
}

TSHA1Digest SHA1String(std::string_view s) {
  return SHA1Buffer(s.data(), int64_t(s.size()));
}

std::string SHA1DigestToHex(const TSHA1Digest& digest) {
  return BytesToHex(digest.data(), digest.size());
}

}  // namespace kavrel
