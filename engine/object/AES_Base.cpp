/*
 * Expands a key into the round key words that both cipher directions start from, and zeroes
 * contexts. Encryption uses the words as they are written here, while AESInitDecrypt hands them to
 * AESMakeDecryptKey, which rewrites the inner ones. A failed expansion leaves Rounds at 0, which
 * that function takes as no key.
 */
#include "engine/object/AES_Base.h"

#include <cstddef>

namespace kavrel {

namespace {

inline uint32_t SubWord(uint32_t w) {
  return (uint32_t(AESSBox[w >> 24]) << 24) | (uint32_t(AESSBox[(w >> 16) & 0xFF]) << 16) |
         (uint32_t(AESSBox[(w >> 8) & 0xFF]) << 8) | uint32_t(AESSBox[w & 0xFF]);
}

inline uint32_t RotWord(uint32_t w) {
  return (w << 8) | (w >> 24);
}

}  // namespace

int AESKeyExpansion(const void* key, unsigned keyBits, TAESContext& context) {
  context.BLen = 0;
  context.Flag = 0;
  context.Decrypt = 0;
  context.IncProc = nullptr;
  if (!AESValidKeyBits(keyBits) || key == nullptr) {
    context.Rounds = 0;
    context.KeyBits = 0;
    return AESErrInvalidKeySize;
  }
  const auto* k = static_cast<const uint8_t*>(key);
  const int nk = int(keyBits / 32);
  const int rounds = nk + 6;
  const int total = 4 * (rounds + 1);

  uint32_t w[4 * (AESMaxRounds + 1)];
  for (int i = 0; i < nk; ++i) w[i] = AESLoadColumn(k + 4 * i);
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    // At 128 bits the last i divisible by nk is 40, which reads AESRCon[9], the final entry;
    // longer keys stop earlier.
    if (i % nk == 0)
      temp = SubWord(RotWord(temp)) ^ AESRCon[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      temp = SubWord(temp);
    w[i] = w[i - nk] ^ temp;
  }
  for (int i = 0; i < total; ++i) context.RK[i / 4][i % 4] = w[i];
  // Shorter keys fill 44 or 52 of the 60 words; zeroing the rest drops leftovers of a longer key.
  for (int i = total; i < 4 * (AESMaxRounds + 1); ++i) context.RK[i / 4][i % 4] = 0;

  context.Rounds = uint16_t(rounds);
  context.KeyBits = uint16_t(keyBits);
  return AESOK;
}

void AESWipeContext(TAESContext& context) {
  // Volatile stores cannot be optimised away, even if the context is never read again.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&context);
  for (size_t i = 0; i < sizeof(context); ++i) p[i] = 0;
}

}  // namespace kavrel
