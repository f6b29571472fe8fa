#include "engine/object/AES_Encr.h"

#include "engine/object/AES_Base.h"

namespace kavrel {

int AESInitEncrypt(const void* key, unsigned keyBits, TAESContext& context) {
  return AESKeyExpansion(key, keyBits, context);
}

void AESEncryptBlock(const TAESContext& context, const uint8_t* in, uint8_t* out) {
  const auto& rk = context.RK;
  // Rounds outside 10..14 cannot come from key set-up; clamp so that a damaged context never
  // reads past the round keys.
  const int rounds = context.Rounds <= AESMaxRounds ? context.Rounds : AESMaxRounds;

  uint32_t s0 = AESLoadColumn(in) ^ rk[0][0];
  uint32_t s1 = AESLoadColumn(in + 4) ^ rk[0][1];
  uint32_t s2 = AESLoadColumn(in + 8) ^ rk[0][2];
  uint32_t s3 = AESLoadColumn(in + 12) ^ rk[0][3];

  // SubBytes, ShiftRows and MixColumns of a round: 16 lookups and XORs.
  for (int r = 1; r < rounds; ++r) {
    const auto& k = rk[r];
    uint32_t t0 = AESTe0[s0 >> 24] ^ AESTe1[(s1 >> 16) & 0xFF] ^ AESTe2[(s2 >> 8) & 0xFF] ^ AESTe3[s3 & 0xFF] ^ k[0];
    uint32_t t1 = AESTe0[s1 >> 24] ^ AESTe1[(s2 >> 16) & 0xFF] ^ AESTe2[(s3 >> 8) & 0xFF] ^ AESTe3[s0 & 0xFF] ^ k[1];
    uint32_t t2 = AESTe0[s2 >> 24] ^ AESTe1[(s3 >> 16) & 0xFF] ^ AESTe2[(s0 >> 8) & 0xFF] ^ AESTe3[s1 & 0xFF] ^ k[2];
    uint32_t t3 = AESTe0[s3 >> 24] ^ AESTe1[(s0 >> 16) & 0xFF] ^ AESTe2[(s1 >> 8) & 0xFF] ^ AESTe3[s2 & 0xFF] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }

  // The last round has no MixColumns: the S-box alone.
  const auto& k = rk[rounds];
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t(AESSBox[a >> 24]) << 24) | (uint32_t(AESSBox[(b >> 16) & 0xFF]) << 16) |
           (uint32_t(AESSBox[(c >> 8) & 0xFF]) << 8) | uint32_t(AESSBox[d & 0xFF]);
  };
  AESStoreColumn(last(s0, s1, s2, s3) ^ k[0], out);
  AESStoreColumn(last(s1, s2, s3, s0) ^ k[1], out + 4);
  AESStoreColumn(last(s2, s3, s0, s1) ^ k[2], out + 8);
  AESStoreColumn(last(s3, s0, s1, s2) ^ k[3], out + 12);
}

}  // namespace kavrel
