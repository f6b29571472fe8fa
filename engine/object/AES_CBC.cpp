#include "engine/object/AES_CBC.h"

#include <cstring>

#include "engine/object/AES_Base.h"
#include "engine/object/AES_Decr.h"
#include "engine/object/AES_Encr.h"

namespace kavrel {

namespace {

// The checks common to both directions, in the order the result codes are documented.
int CheckCall(const void* input, void* output, size_t length, const TAESContext& context, bool decrypt) {
  if (!AESValidKeyBits(context.KeyBits) || context.Rounds == 0) return AESErrInvalidKeySize;
  if ((context.Decrypt != 0) != decrypt) return AESErrInvalidMode;
  if (length > 0 && (input == nullptr || output == nullptr)) return AESErrNilPointer;
  if (length % AESBlockSize != 0 && length < size_t(AESBlockSize)) return AESErrInvalidLength;
  if (length > 0 && (context.Flag & AESFlagShortBlock)) return AESErrDataAfterShortBlock;
  return AESOK;
}

}  // namespace

int AESCBCInitEncrypt(const void* key, unsigned keyBits, const TAESBlock& iv, TAESContext& context) {
  int result = AESInitEncrypt(key, keyBits, context);
  if (result == AESOK) context.IV = iv;
  return result;
}

int AESCBCInitDecrypt(const void* key, unsigned keyBits, const TAESBlock& iv, TAESContext& context) {
  int result = AESInitDecrypt(key, keyBits, context);
  if (result == AESOK) context.IV = iv;
  return result;
}

int AESCBCEncrypt(const void* input, void* output, size_t length, TAESContext& context) {
  if (int check = CheckCall(input, output, length, context, false); check != AESOK) return check;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  const size_t tail = length % AESBlockSize;
  const size_t blocks = length / AESBlockSize - (tail ? 1 : 0);  // blocks chained the plain way

  uint8_t* chain = context.IV.data();
  for (size_t b = 0; b < blocks; ++b, in += AESBlockSize, out += AESBlockSize) {
    AESXorBlock(in, chain, out);
    AESEncryptBlock(context, out, out);
    std::memcpy(chain, out, AESBlockSize);
  }
  if (tail == 0) return AESOK;

  // Ciphertext stealing: X := E(P XOR chain); the block position receives E(X XOR (T || 0)),
  // the tail position the first r bytes of X. Both inputs are read before anything is written,
  // so input and output may overlap exactly.
  uint8_t last[AESBlockSize], rest[AESBlockSize], x[AESBlockSize];
  std::memcpy(last, in, AESBlockSize);
  std::memcpy(rest, in + AESBlockSize, tail);
  AESXorBlock(last, chain, x);
  AESEncryptBlock(context, x, x);
  uint8_t y[AESBlockSize];
  std::memcpy(y, x, AESBlockSize);
  for (size_t i = 0; i < tail; ++i) y[i] ^= rest[i];
  AESEncryptBlock(context, y, y);
  std::memcpy(out, y, AESBlockSize);
  std::memcpy(out + AESBlockSize, x, tail);
  std::memcpy(chain, y, AESBlockSize);
  context.Flag |= AESFlagShortBlock;
  return AESOK;
}

int AESCBCDecrypt(const void* input, void* output, size_t length, TAESContext& context) {
  if (int check = CheckCall(input, output, length, context, true); check != AESOK) return check;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  const size_t tail = length % AESBlockSize;
  const size_t blocks = length / AESBlockSize - (tail ? 1 : 0);

  uint8_t* chain = context.IV.data();
  uint8_t cipher[AESBlockSize], plain[AESBlockSize];
  for (size_t b = 0; b < blocks; ++b, in += AESBlockSize, out += AESBlockSize) {
    std::memcpy(cipher, in, AESBlockSize);
    AESDecryptBlock(context, cipher, plain);
    AESXorBlock(plain, chain, out);
    std::memcpy(chain, cipher, AESBlockSize);
  }
  if (tail == 0) return AESOK;

  // Undo the stealing: Y := D(C) = X XOR (P_tail || 0); the tail ciphertext is the first r bytes
  // of X, so P_tail := Y XOR tail over r bytes, X := tail || Y[r..15], P_last := D(X) XOR chain.
  uint8_t rest[AESBlockSize], y[AESBlockSize], x[AESBlockSize];
  std::memcpy(cipher, in, AESBlockSize);
  std::memcpy(rest, in + AESBlockSize, tail);
  AESDecryptBlock(context, cipher, y);
  std::memcpy(x, y, AESBlockSize);
  std::memcpy(x, rest, tail);
  for (size_t i = 0; i < tail; ++i) y[i] ^= rest[i];
  AESDecryptBlock(context, x, plain);
  AESXorBlock(plain, chain, out);
  std::memcpy(out + AESBlockSize, y, tail);
  std::memcpy(chain, cipher, AESBlockSize);
  context.Flag |= AESFlagShortBlock;
  return AESOK;
}

}  // namespace kavrel
