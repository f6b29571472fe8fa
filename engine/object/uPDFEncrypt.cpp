/*
 * Implements RC4: RC4Init turns a key into a permutation, and RC4Process advances it one step per
 * byte, so successive calls on one state continue the same keystream.
 */
#include "engine/object/uPDFEncrypt.h"

#include <numeric>
#include <utility>

namespace kavrel {

void RC4Init(TRC4State& state, const void* key, size_t keyLength) {
  if (keyLength == 0 || key == nullptr) throw ERC4KeyError("RC4 key is empty");
  const auto* k = static_cast<const uint8_t*>(key);
  std::iota(state.S.begin(), state.S.end(), uint8_t(0));
  uint8_t j = 0;
  size_t keyIndex = 0;
  for (int i = 0; i < 256; ++i) {
    // uint8_t arithmetic supplies the modulo 256. Short keys repeat through keyIndex; bytes beyond
    // the 256th are not used.
    j = uint8_t(j + state.S[i] + k[keyIndex]);
    std::swap(state.S[i], state.S[j]);
    if (++keyIndex == keyLength) keyIndex = 0;
  }
  state.I = 0;
  state.J = 0;
}

void RC4Process(TRC4State& state, const void* input, void* output, size_t count) {
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  uint8_t i = state.I, j = state.J;
  auto& s = state.S;
  for (size_t n = 0; n < count; ++n) {
    i = uint8_t(i + 1);
    uint8_t si = s[i];
    j = uint8_t(j + si);
    uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    // Reads in[n] before writing out[n], which makes in-place use work.
    out[n] = in[n] ^ s[uint8_t(si + sj)];
  }
  state.I = i;
  state.J = j;
}

// Builds a fresh state per call, so each string starts at the beginning of the keystream.
std::string RC4Encrypt(const std::string& key, const std::string& data) {
  TRC4State state;
  RC4Init(state, key.data(), key.size());
  std::string result(data.size(), '\0');
  RC4Process(state, data.data(), result.data(), data.size());
  return result;
}

std::string RC4Decrypt(const std::string& key, const std::string& data) {
  return RC4Encrypt(key, data);
}

}  // namespace kavrel
