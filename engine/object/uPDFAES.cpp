#include "engine/object/uPDFAES.h"

#include <cstring>

#include "engine/object/AES_Base.h"
#include "engine/object/AES_CBC.h"
#include "platform/pfRandom.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

// Wipes the key schedule when the call ends, however it ends.
struct TContextGuard {
  TAESContext Context;
  ~TContextGuard() { AESWipeContext(Context); }
};

}  // namespace

std::string AESEncryptStringBits(const std::string& key, const std::string& data, unsigned keyBits) {
  KAVREL_ASSERT(AESValidKeyBits(keyBits), "AES key size must be 128, 192 or 256 bits");
  KAVREL_ASSERT(key.size() >= keyBits / 8, "AES key is too short");

  TAESBlock iv;
  RandomBytes(iv.data(), iv.size());
  TContextGuard guard;
  AESCBCInitEncrypt(key.data(), keyBits, iv, guard.Context);

  // Vector, data and padding in one string, encrypted in place after the vector.
  const size_t pad = AESBlockSize - data.size() % AESBlockSize;
  std::string result(AESBlockSize + data.size() + pad, char(pad));
  std::memcpy(result.data(), iv.data(), AESBlockSize);
  if (!data.empty()) std::memcpy(result.data() + AESBlockSize, data.data(), data.size());
  AESCBCEncrypt(result.data() + AESBlockSize, result.data() + AESBlockSize, data.size() + pad, guard.Context);
  return result;
}

std::string AESDecryptStringBits(const std::string& key, const std::string& data, unsigned keyBits) {
  if (data.empty()) return std::string();
  KAVREL_ASSERT(AESValidKeyBits(keyBits), "AES key size must be 128, 192 or 256 bits");
  KAVREL_ASSERT(data.size() > 15, "AES data is shorter than the initialisation vector");
  KAVREL_ASSERT(key.size() == keyBits / 8, "AES key has the wrong length");

  TAESBlock iv;
  std::memcpy(iv.data(), data.data(), AESBlockSize);
  TContextGuard guard;
  AESCBCInitDecrypt(key.data(), keyBits, iv, guard.Context);

  std::string result = data.substr(AESBlockSize);
  // A length after the vector under 16 and not a multiple of 16 is refused by the CBC layer and
  // left as it is; 16 or more bytes with a partial tail are undone as ciphertext stealing.
  AESCBCDecrypt(result.data(), result.data(), result.size(), guard.Context);

  if (result.empty()) return result;
  const size_t pad = uint8_t(result.back());
  if (pad > result.size()) return std::string();
  result.resize(result.size() - pad);
  return result;
}

std::string AESEncryptString(const std::string& key, const std::string& data) {
  return AESEncryptStringBits(key, data, 128);
}

std::string AESDecryptString(const std::string& key, const std::string& data) {
  return AESDecryptStringBits(key, data, 128);
}

}  // namespace kavrel
