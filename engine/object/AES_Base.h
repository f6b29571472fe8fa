// The basic AES operations both directions share: key expansion, block helpers and the wiping
// of a context.
#pragma once

#include <cstdint>

#include "engine/object/AES_Type.h"

namespace kavrel {

// True for 128, 192 and 256.
constexpr bool AESValidKeyBits(unsigned keyBits) {
  return keyBits == 128 || keyBits == 192 || keyBits == 256;
}

// FIPS-197 key expansion of keyBits / 8 key bytes into the encryption round keys of context;
// Rounds := keyBits / 32 + 6. Clears the byte count, the flags, the decrypt switch and the
// increment procedure. Returns AESOK, or AESErrInvalidKeySize (context left unkeyed) for a size
// other than 128, 192 or 256 bits.
int AESKeyExpansion(const void* key, unsigned keyBits, TAESContext& context);

// out := a XOR b over one block; any of the three may be the same memory.
inline void AESXorBlock(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  for (int i = 0; i < AESBlockSize; ++i) out[i] = uint8_t(a[i] ^ b[i]);
}

// The four columns of a block as words (first byte of a column in the high bits) and back.
inline uint32_t AESLoadColumn(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void AESStoreColumn(uint32_t w, uint8_t* p) {
  p[0] = uint8_t(w >> 24);
  p[1] = uint8_t(w >> 16);
  p[2] = uint8_t(w >> 8);
  p[3] = uint8_t(w);
}

// Overwrites the whole context (round keys included) with zeros.
void AESWipeContext(TAESContext& context);

}  // namespace kavrel
