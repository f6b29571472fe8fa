// The RC4 stream cipher of the standard security handler. The cipher state lives in the call (or
// in the caller's TRC4State), so any number of threads may use it at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pfSysUtils.h"

namespace kavrel {

// An RC4 key of no bytes was given.
class ERC4KeyError : public Exception {
 public:
  using Exception::Exception;
};

// The permutation and the two indexes of the keystream generator.
struct TRC4State {
  std::array<uint8_t, 256> S{};
  uint8_t I = 0;
  uint8_t J = 0;
};

// The key schedule; raises ERC4KeyError for an empty key (keyLength 0).
void RC4Init(TRC4State& state, const void* key, size_t keyLength);
// XORs count keystream bytes over input into output (which may be the input itself).
void RC4Process(TRC4State& state, const void* input, void* output, size_t count);

// The data encrypted with key (a string of the same length); an empty key raises ERC4KeyError.
std::string RC4Encrypt(const std::string& key, const std::string& data);
// RC4 is its own inverse: the same operation as RC4Encrypt.
std::string RC4Decrypt(const std::string& key, const std::string& data);

}  // namespace kavrel
