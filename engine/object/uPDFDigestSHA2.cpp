/*
 * Computes SHA-256, SHA-384 and SHA-512 digests, either incrementally or in one call. An Init
 * function loads the starting state, Update feeds bytes through UpdateBlocks into the transform
 * for the block size, and Final pads, writes the state out and wipes the context. SHA-384 runs on
 * the SHA-512 context, update and transform, and has only its own Init and Final. Between calls
 * the byte count alone tells how much of the buffer is in use, so the two must change together.
 */
#include "engine/object/uPDFDigestSHA2.h"

#include <algorithm>
#include <cstring>

#include "engine/object/uPDFDigest.h"

namespace kavrel {

namespace {

// ---- SHA-256 (FIPS 180-4, 6.2) ----

constexpr std::array<uint32_t, 64> kSHA256K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<uint32_t, 8> kSHA256Init = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// ---- SHA-512 and SHA-384 (FIPS 180-4, 6.4 and 6.5) ----

constexpr std::array<uint64_t, 80> kSHA512K = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

constexpr std::array<uint64_t, 8> kSHA512Init = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                                 0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                                 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr std::array<uint64_t, 8> kSHA384Init = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                                 0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                                 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};

// n must be 1 to 31: with n = 0 the left shift would be by the full 32 bits, which is undefined.
// The callers pass only constants in that range.
inline uint32_t RotR32(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}
// n must be 1 to 63, for the same reason as in RotR32.
inline uint64_t RotR64(uint64_t x, int n) {
  return (x >> n) | (x << (64 - n));
}

// Assembles the word from single bytes, high byte first, so the result depends neither on the
// host's byte order nor on the alignment of p. Each byte is widened before its shift, because
// shifting a promoted signed int by 24 could reach the sign bit.
inline uint32_t Load32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t Load64(const uint8_t* p) {
  return (uint64_t(Load32(p)) << 32) | uint64_t(Load32(p + 4));
}
inline void Store32(uint32_t w, uint8_t* p) {
  p[0] = uint8_t(w >> 24);
  p[1] = uint8_t(w >> 16);
  p[2] = uint8_t(w >> 8);
  p[3] = uint8_t(w);
}
inline void Store64(uint64_t w, uint8_t* p) {
  Store32(uint32_t(w >> 32), p);
  Store32(uint32_t(w), p + 4);
}

// Feeds bytes through a block buffer: fills a partly filled buffer first, then compresses whole
// blocks straight from the input, and keeps the rest.
template <size_t BlockSize, class State, class Transform>
void UpdateBlocks(State& state, uint64_t& countBytes, std::array<uint8_t, BlockSize>& buffer, const void* data,
                  size_t count, Transform transform) {
  // Returning here keeps a null data pointer away from the memcpy calls below, where it would be
  // invalid even for zero bytes.
  if (count == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Has to be read before countBytes grows, since the old count gives the fill level. Example with
  // 64-byte blocks: after 60 bytes, a call with 100 takes 4 to complete the buffer, compresses one
  // whole block from the input and keeps 32; the new count 160 mod 64 is also 32.
  size_t used = size_t(countBytes % BlockSize);
  countBytes += count;
  if (used > 0) {
    const size_t take = std::min(count, BlockSize - used);
    std::memcpy(buffer.data() + used, in, take);
    used += take;
    in += take;
    count -= take;
    // The input ran out before the block was full, so nothing may be compressed yet; the next call
    // or the padding continues at this fill level.
    if (used < BlockSize) return;
    transform(state, buffer.data());
  }
  // Whole blocks are compressed where they lie, without a copy through the buffer.
  while (count >= BlockSize) {
    transform(state, in);
    in += BlockSize;
    count -= BlockSize;
  }
  // The rest goes to the start of the buffer, which is free here: it was either empty on entry or
  // has just been compressed.
  if (count > 0) std::memcpy(buffer.data(), in, count);
}

// Appends 0x80, zeros and the bit count (high byte first) and compresses the last block(s).
void FinishSHA256(TSHA256Context& context) {
  // Both values are taken from Count before padding starts; the padding bytes are not part of the
  // message length.
  const uint64_t bits = context.Count * 8;
  size_t used = size_t(context.Count % 64);
  // There is always room for this byte, because used is at most 63: a full buffer is compressed as
  // soon as it fills.
  context.Buffer[used++] = 0x80;
  // The last 8 bytes of the final block are reserved for the length. A remainder of 55 bytes
  // becomes 56 with the marker and still fits in one block; a remainder of 56 becomes 57, so this
  // block is zero-filled and compressed and the length goes into a second one.
  if (used > 56) {
    std::memset(context.Buffer.data() + used, 0, 64 - used);
    SHA256Transform(context.State, context.Buffer.data());
    used = 0;
  }
  std::memset(context.Buffer.data() + used, 0, 56 - used);
  Store64(bits, context.Buffer.data() + 56);
  SHA256Transform(context.State, context.Buffer.data());
}

// Same scheme as FinishSHA256 with 128-byte blocks and a 16-byte length field, so a remainder of
// 111 bytes still fits in one block and 112 needs two.
void FinishSHA512(TSHA512Context& context) {
  const uint64_t bitsLow = context.Count << 3;
  // The three top bits that the shift by 3 pushes out of bitsLow; together the two words hold the
  // full bit count for any Count.
  const uint64_t bitsHigh = context.Count >> 61;
  size_t used = size_t(context.Count % 128);
  context.Buffer[used++] = 0x80;
  if (used > 112) {
    std::memset(context.Buffer.data() + used, 0, 128 - used);
    SHA512Transform(context.State, context.Buffer.data());
    used = 0;
  }
  std::memset(context.Buffer.data() + used, 0, 112 - used);
  Store64(bitsHigh, context.Buffer.data() + 112);
  Store64(bitsLow, context.Buffer.data() + 120);
  SHA512Transform(context.State, context.Buffer.data());
}

// Overwrites the whole object byte by byte. The volatile access keeps the compiler from dropping
// the writes as dead stores, which it could do with a plain memset on a context that is not read
// again.
template <class Context>
void Wipe(Context& context) {
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&context);
  for (size_t i = 0; i < sizeof(Context); ++i) p[i] = 0;
}

}  // namespace

// ---- SHA-256 ----

void SHA256Init(TSHA256Context& context) {
  context.State = kSHA256Init;
  context.Count = 0;
  context.Buffer.fill(0);
}

// Compresses one block in two steps: it expands the 16 message words to 64, then runs 64 rounds on
// a working copy of the state. All additions are meant to wrap modulo 2^32, which unsigned
// arithmetic guarantees.
void SHA256Transform(std::array<uint32_t, 8>& state, const uint8_t* block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = Load32(block + 4 * t);
  // Each new word depends on four earlier ones, so the loop must run upwards: w[16], for example,
  // comes from w[0], w[1], w[9] and w[14].
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = RotR32(w[t - 15], 7) ^ RotR32(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = RotR32(w[t - 2], 17) ^ RotR32(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t s1 = RotR32(e, 6) ^ RotR32(e, 11) ^ RotR32(e, 25);
    const uint32_t ch = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + ch + kSHA256K[t] + w[t];
    const uint32_t s0 = RotR32(a, 2) ^ RotR32(a, 13) ^ RotR32(a, 22);
    const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + maj;
    // The variables shift down by one place, and the order matters: each is copied before it is
    // overwritten, and e takes the old d before d receives c.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The result is added to the previous state rather than replacing it, which chains this block to
  // those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void SHA256Update(TSHA256Context& context, const void* data, size_t count) {
  UpdateBlocks<64>(context.State, context.Count, context.Buffer, data, count,
                   [](std::array<uint32_t, 8>& s, const uint8_t* b) { SHA256Transform(s, b); });
}

// The digest is copied out before the wipe, which clears the state as well. Afterwards the context
// is all zeros, not a valid starting state, so it needs SHA256Init before it is used again.
TSHA256Digest SHA256Final(TSHA256Context& context) {
  FinishSHA256(context);
  TSHA256Digest digest;
  for (int i = 0; i < 8; ++i) Store32(context.State[i], digest.data() + 4 * i);
  Wipe(context);
  return digest;
}

// ---- SHA-512 and SHA-384 ----

void SHA384Init(TSHA512Context& context) {
  context.State = kSHA384Init;
  context.Count = 0;
  context.Buffer.fill(0);
}

void SHA512Init(TSHA512Context& context) {
  context.State = kSHA512Init;
  context.Count = 0;
  context.Buffer.fill(0);
}

// Same structure as SHA256Transform, but with 64-bit words, 80 rounds and its own rotation and
// shift amounts, which must not be exchanged with the 32-bit ones.
void SHA512Transform(std::array<uint64_t, 8>& state, const uint8_t* block) {
  uint64_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = Load64(block + 8 * t);
  for (int t = 16; t < 80; ++t) {
    const uint64_t s0 = RotR64(w[t - 15], 1) ^ RotR64(w[t - 15], 8) ^ (w[t - 15] >> 7);
    const uint64_t s1 = RotR64(w[t - 2], 19) ^ RotR64(w[t - 2], 61) ^ (w[t - 2] >> 6);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 80; ++t) {
    const uint64_t s1 = RotR64(e, 14) ^ RotR64(e, 18) ^ RotR64(e, 41);
    const uint64_t ch = (e & f) ^ (~e & g);
    const uint64_t t1 = h + s1 + ch + kSHA512K[t] + w[t];
    const uint64_t s0 = RotR64(a, 28) ^ RotR64(a, 34) ^ RotR64(a, 39);
    const uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint64_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void SHA512Update(TSHA512Context& context, const void* data, size_t count) {
  UpdateBlocks<128>(context.State, context.Count, context.Buffer, data, count,
                    [](std::array<uint64_t, 8>& s, const uint8_t* b) { SHA512Transform(s, b); });
}

// Writes six of the eight state words, 6 * 8 = 48 bytes; the last two are computed but left out of
// the digest.
TSHA384Digest SHA384Final(TSHA512Context& context) {
  FinishSHA512(context);
  TSHA384Digest digest;
  for (int i = 0; i < 6; ++i) Store64(context.State[i], digest.data() + 8 * i);
  Wipe(context);
  return digest;
}

TSHA512Digest SHA512Final(TSHA512Context& context) {
  FinishSHA512(context);
  TSHA512Digest digest;
  for (int i = 0; i < 8; ++i) Store64(context.State[i], digest.data() + 8 * i);
  Wipe(context);
  return digest;
}

// ---- one-call forms ----

TSHA256Digest SHA256Buffer(const void* data, size_t count) {
  TSHA256Context context;
  SHA256Init(context);
  SHA256Update(context, data, count);
  return SHA256Final(context);
}

TSHA384Digest SHA384Buffer(const void* data, size_t count) {
  TSHA512Context context;
  SHA384Init(context);
  SHA512Update(context, data, count);
  return SHA384Final(context);
}

TSHA512Digest SHA512Buffer(const void* data, size_t count) {
  TSHA512Context context;
  SHA512Init(context);
  SHA512Update(context, data, count);
  return SHA512Final(context);
}

// The length comes from the view, so zero bytes inside the string are hashed like any others.
TSHA256Digest SHA256String(std::string_view s) {
  return SHA256Buffer(s.data(), s.size());
}
TSHA384Digest SHA384String(std::string_view s) {
  return SHA384Buffer(s.data(), s.size());
}
TSHA512Digest SHA512String(std::string_view s) {
  return SHA512Buffer(s.data(), s.size());
}

std::string SHA2DigestToHex(const uint8_t* digest, size_t count) {
  return BytesToHex(digest, count);
}

}  // namespace kavrel
