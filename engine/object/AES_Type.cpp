/*
 * Computes the lookup tables that key expansion and the block functions index. Field
 * multiplication gives the inverses behind the S-box, the S-box is turned round for its inverse,
 * and both feed the Te and Td tables, which merge byte substitution with the column mix. The order
 * of the constants matters, since each table is built from those above it.
 */
#include "engine/object/AES_Type.h"

namespace kavrel {

namespace {

// The tables are derived at compile time from the field arithmetic of FIPS-197 (GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x + 1), which yields exactly the standard's tables.

constexpr uint8_t XTime(uint8_t a) {
  // When the top bit is shifted out, the polynomial's low byte 0x1B is XORed in to reduce the
  // result: 0x80 becomes 0x1B.
  return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t GFMul(uint8_t a, uint8_t b) {
  uint8_t result = 0;
  // Shift and add: a doubles each turn and is added wherever b has a bit set, so b = 3 gives a XOR
  // XTime(a).
  while (b) {
    if (b & 1) result ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return result;
}

constexpr uint8_t GFInverse(uint8_t a) {
  if (a == 0) return 0;
  // a^254 = a^-1 in GF(2^8).
  uint8_t result = 1, base = a;
  // Square and multiply: 254 has every bit but the lowest set, so the result gathers a^2, a^4 and
  // so on up to a^128.
  for (int e = 254; e; e >>= 1) {
    if (e & 1) result = GFMul(result, base);
    base = GFMul(base, base);
  }
  return result;
}

constexpr uint8_t Rotl8(uint8_t x, int s) {
  return uint8_t((x << s) | (x >> (8 - s)));
}

constexpr std::array<uint8_t, 256> MakeSBox() {
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    uint8_t b = GFInverse(uint8_t(x));
    // The affine step of the S-box; x = 0 has b = 0 and so yields 0x63.
    box[x] = uint8_t(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
  }
  return box;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

constexpr std::array<uint8_t, 256> MakeInvSBox() {
  std::array<uint8_t, 256> box{};
  // The S-box is a permutation, so every entry gets written exactly once.
  for (int x = 0; x < 256; ++x) box[kSBox[x]] = uint8_t(x);
  return box;
}

constexpr std::array<uint8_t, 256> kInvSBox = MakeInvSBox();

constexpr uint32_t Column(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | uint32_t(b3);
}

constexpr uint32_t Rotr32(uint32_t x, int s) {
  return (x >> s) | (x << (32 - s));
}

constexpr std::array<uint32_t, 256> MakeTe(int rotation) {
  std::array<uint32_t, 256> t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kSBox[x];
    // For x = 0, s is 0x63 and the word is 0xC66363A5: 2s, s, s, 3s from the high byte down.
    uint32_t w = Column(GFMul(s, 2), s, s, GFMul(s, 3));
    // Rotation 0 bypasses Rotr32, where a shift by 32 would be undefined and not a constant
    // expression.
    t[x] = rotation ? Rotr32(w, rotation) : w;
  }
  return t;
}

constexpr std::array<uint32_t, 256> MakeTd(int rotation) {
  std::array<uint32_t, 256> t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kInvSBox[x];
    // The InvMixColumns factors for a byte in row 0; the rotated tables serve rows 1 to 3.
    uint32_t w = Column(GFMul(s, 14), GFMul(s, 9), GFMul(s, 13), GFMul(s, 11));
    t[x] = rotation ? Rotr32(w, rotation) : w;
  }
  return t;
}

constexpr std::array<uint32_t, 10> MakeRCon() {
  std::array<uint32_t, 10> r{};
  uint8_t c = 1;
  // The constants double in the field: 0x80 at index 7 is followed by 0x1B and 0x36.
  for (int i = 0; i < 10; ++i, c = XTime(c)) r[i] = uint32_t(c) << 24;
  return r;
}

// Spot checks against the values printed in FIPS-197 (S-box figure and round constants).
static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16);
static_assert(kInvSBox[0x63] == 0x00 && kInvSBox[0x00] == 0x52);
static_assert(MakeRCon()[9] == 0x36000000u);

}  // namespace

// With constinit the tables are ready before any dynamic initialiser runs, so static objects
// elsewhere may already use them.
constinit const std::array<uint8_t, 256> AESSBox = kSBox;
constinit const std::array<uint8_t, 256> AESInvSBox = kInvSBox;
constinit const std::array<uint32_t, 10> AESRCon = MakeRCon();
constinit const std::array<uint32_t, 256> AESTe0 = MakeTe(0);
constinit const std::array<uint32_t, 256> AESTe1 = MakeTe(8);
constinit const std::array<uint32_t, 256> AESTe2 = MakeTe(16);
constinit const std::array<uint32_t, 256> AESTe3 = MakeTe(24);
constinit const std::array<uint32_t, 256> AESTd0 = MakeTd(0);
constinit const std::array<uint32_t, 256> AESTd1 = MakeTd(8);
constinit const std::array<uint32_t, 256> AESTd2 = MakeTd(16);
constinit const std::array<uint32_t, 256> AESTd3 = MakeTd(24);

}  // namespace kavrel
