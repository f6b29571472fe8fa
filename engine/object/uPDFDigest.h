// Message digests of the engine: MD5 (RFC 1321) and SHA-1 (FIPS 180-1) over 8-bit byte strings,
// with helpers that turn a digest into a 16-byte string or into lower-case hexadecimal text.
// All state lives in the caller's context, so the routines may run in any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel {

// ---- MD5 ----

// The running MD5 computation. Count is the 64-bit number of bits fed so far, low word first;
// Buffer holds the input bytes not yet compressed (Count / 8 mod 64 of them).
struct TMD5Context {
  std::array<uint32_t, 4> State{};
  std::array<uint32_t, 2> Count{};
  std::array<uint8_t, 64> Buffer{};
};

using TMD5State = std::array<uint32_t, 4>;
// The four state words, each low byte first.
using TMD5Digest = std::array<uint8_t, 16>;

void MD5Init(TMD5Context& context);
// Feeds count bytes; any count (the bit count is kept modulo 2^64 as the standard defines it).
void MD5Update(TMD5Context& context, const void* data, size_t count);
// Pads, outputs the digest and wipes the whole context with zeros.
TMD5Digest MD5Final(TMD5Context& context);
// The RFC 1321 compression of one 64-byte block into the state.
void MD5Transform(const uint8_t* block, TMD5State& state);

TMD5Digest MD5String(std::string_view s);
TMD5Digest MD5Buffer(const void* data, size_t count);
// 32 lower-case hexadecimal digits.
std::string MD5DigestToHex(const TMD5Digest& digest);
bool MD5DigestEquals(const TMD5Digest& a, const TMD5Digest& b);
// The 16 digest bytes as a byte string of length 16.
std::string MD5DigestToString(const TMD5Digest& digest);

// ---- hexadecimal text ----

// Writes 2 * count lower-case hexadecimal digits (high nibble first) into buffer; the buffer and
// the bytes must be assigned (assertion failure otherwise). No terminating zero is written.
void BytesToHexBuffer(const void* bytes, size_t count, char* buffer);
std::string BytesToHex(const void* bytes, size_t count);

// ---- SHA-1 ----

using TSHA1State = std::array<uint32_t, 5>;
// The digest in the standard's byte order (each state word high byte first).
using TSHA1Digest = std::array<uint8_t, 20>;

// One or two padded final blocks.
struct TSHA1PaddedBlocks {
  std::array<uint8_t, 128> Data{};
  int Count = 0;  // 1 or 2 blocks of 64 bytes
};

void SHA1Init(TSHA1State& state);
// The FIPS 180-1 compression of one 64-byte block into the state.
void SHA1Transform(TSHA1State& state, const uint8_t* block);
// Compresses size / 64 blocks; size must be a multiple of 64 (assertion failure otherwise);
// does nothing for size 0 or less.
void SHA1UpdateBlocks(TSHA1State& state, const void* data, int64_t size);
// The final block(s): tail (tailLength < 64 bytes), 0x80, zeros and the bit count
// totalSize * 8 as 8 bytes, high byte first when bigEndian is on, low byte first otherwise.
TSHA1PaddedBlocks SHA1PadLastBlock(const void* tail, int tailLength, bool bigEndian, int64_t totalSize);
// Pads and compresses the tail and returns the digest of the totalSize bytes fed in all.
TSHA1Digest SHA1Final(TSHA1State& state, const void* tail, int tailLength, int64_t totalSize);
// The digest of size bytes; a negative size is an assertion failure.
TSHA1Digest SHA1Buffer(const void* data, int64_t size);
TSHA1Digest SHA1String(std::string_view s);
// 40 lower-case hexadecimal digits.
std::string SHA1DigestToHex(const TSHA1Digest& digest);

// ---- small helpers shared by the two digests ----

// The four initial words 67452301, EFCDAB89, 98BADCFE, 10325476 into state[0..3].
void InitDigestState(uint32_t* state);
// count / 4 words from bytes, low byte first.
void LoadWordsLittleEndian(const uint8_t* bytes, size_t count, uint32_t* words);
// count words to 4 * count bytes, low byte first.
void StoreWords(const uint32_t* words, size_t count, uint8_t* bytes);
inline uint32_t RotateLeft32(uint32_t x, int s) {
  return (x << s) | (x >> ((32 - s) & 31));
}
inline void RotateLeftInPlace(uint32_t& x, int s) {
  x = RotateLeft32(x, s);
}
inline uint32_t SwapEndian32(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0x0000FF00u) | ((x << 8) & 0x00FF0000u) | (x << 24);
}
void SwapEndianWords(uint32_t* words, size_t count);
// Reverses count bytes in place.
void ReverseBytes(void* bytes, size_t count);

}  // namespace kavrel
