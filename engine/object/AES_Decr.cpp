/*
 * Derives the decryption round keys and decrypts single blocks with them. AESInitDecrypt expands
 * the key and then converts it in place, so one context serves one direction only. AESDecryptBlock
 * does not look at the Decrypt switch: it relies on the caller having run the conversion first.
 */
#include "engine/object/AES_Decr.h"

#include "engine/object/AES_Base.h"

namespace kavrel {

void AESMakeDecryptKey(TAESContext& context) {
  // A second pass would apply InvMixColumns again and spoil the keys, so the switch makes repeated
  // calls harmless.
  if (context.Decrypt || context.Rounds == 0) return;
  const int rounds = context.Rounds <= AESMaxRounds ? context.Rounds : AESMaxRounds;
  // InvMixColumns(w) = Td0[S(b0)] ^ Td1[S(b1)] ^ Td2[S(b2)] ^ Td3[S(b3)], since Td applies InvS.
  for (int r = 1; r < rounds; ++r) {
    // Only the inner keys change, because AESDecryptBlock XORs them in after InvMixColumns; keys 0
    // and Rounds meet no such step and stay as expanded.
    for (auto& w : context.RK[r]) {
      w = AESTd0[AESSBox[w >> 24]] ^ AESTd1[AESSBox[(w >> 16) & 0xFF]] ^ AESTd2[AESSBox[(w >> 8) & 0xFF]] ^
          AESTd3[AESSBox[w & 0xFF]];
    }
  }
  context.Decrypt = 1;
}

int AESInitDecrypt(const void* key, unsigned keyBits, TAESContext& context) {
  int result = AESKeyExpansion(key, keyBits, context);
  if (result == AESOK) AESMakeDecryptKey(context);
  return result;
}

void AESDecryptBlock(const TAESContext& context, const uint8_t* in, uint8_t* out) {
  const auto& rk = context.RK;
  const int rounds = context.Rounds <= AESMaxRounds ? context.Rounds : AESMaxRounds;

  // The round keys are used from the last to the first.
  uint32_t s0 = AESLoadColumn(in) ^ rk[rounds][0];
  uint32_t s1 = AESLoadColumn(in + 4) ^ rk[rounds][1];
  uint32_t s2 = AESLoadColumn(in + 8) ^ rk[rounds][2];
  uint32_t s3 = AESLoadColumn(in + 12) ^ rk[rounds][3];

  // InvSubBytes, InvShiftRows and InvMixColumns of a round: 16 lookups and XORs.
  for (int r = rounds - 1; r > 0; --r) {
    const auto& k = rk[r];
    // InvShiftRows shows in the choice of columns: row n of column c comes from column c - n
    // modulo 4, so t0 draws on s0, s3, s2 and s1.
    uint32_t t0 = AESTd0[s0 >> 24] ^ AESTd1[(s3 >> 16) & 0xFF] ^ AESTd2[(s2 >> 8) & 0xFF] ^ AESTd3[s1 & 0xFF] ^ k[0];
    uint32_t t1 = AESTd0[s1 >> 24] ^ AESTd1[(s0 >> 16) & 0xFF] ^ AESTd2[(s3 >> 8) & 0xFF] ^ AESTd3[s2 & 0xFF] ^ k[1];
    uint32_t t2 = AESTd0[s2 >> 24] ^ AESTd1[(s1 >> 16) & 0xFF] ^ AESTd2[(s0 >> 8) & 0xFF] ^ AESTd3[s3 & 0xFF] ^ k[2];
    uint32_t t3 = AESTd0[s3 >> 24] ^ AESTd1[(s2 >> 16) & 0xFF] ^ AESTd2[(s1 >> 8) & 0xFF] ^ AESTd3[s0 & 0xFF] ^ k[3];
    // Each new column needs all four old ones, so the state is replaced only once t0 to t3 are
    // complete.
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }

  // The last round: the inverse S-box alone.
  const auto& k = rk[0];
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t(AESInvSBox[a >> 24]) << 24) | (uint32_t(AESInvSBox[(b >> 16) & 0xFF]) << 16) |
           (uint32_t(AESInvSBox[(c >> 8) & 0xFF]) << 8) | uint32_t(AESInvSBox[d & 0xFF]);
  };
  // The input was fully read into s0 to s3 before this first write, which is why in and out may
  // coincide.
  AESStoreColumn(last(s0, s3, s2, s1) ^ k[0], out);
  AESStoreColumn(last(s1, s0, s3, s2) ^ k[1], out + 4);
  AESStoreColumn(last(s2, s1, s0, s3) ^ k[2], out + 8);
  AESStoreColumn(last(s3, s2, s1, s0) ^ k[3], out + 12);
}

}  // namespace kavrel
