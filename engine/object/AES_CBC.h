// AES in cipher block chaining mode with ciphertext stealing for a final partial block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/object/AES_Type.h"

namespace kavrel {

// Key expansion for encryption, then iv into the chaining block. Returns AESOK or
// AESErrInvalidKeySize.
int AESCBCInitEncrypt(const void* key, unsigned keyBits, const TAESBlock& iv, TAESContext& context);
// Key expansion, decryption key, then iv into the chaining block. Returns AESOK or
// AESErrInvalidKeySize.
int AESCBCInitDecrypt(const void* key, unsigned keyBits, const TAESBlock& iv, TAESContext& context);

// Encrypts length bytes from input into output (which may be the input itself). Whole blocks:
// C := E(P XOR chain), chain := C. A length of 16 * n + r (n >= 1, 0 < r < 16) ends with
// ciphertext stealing over the last whole block and the r-byte tail, after which the context
// takes no more data. Calls may be split at block boundaries.
// Result: AESOK; AESErrInvalidMode for a decryption context; AESErrNilPointer for a missing
// buffer with a positive length; AESErrInvalidLength for 0 < length < 16 not a multiple of 16;
// AESErrDataAfterShortBlock after a short final block; AESErrInvalidKeySize for a context
// without a key.
int AESCBCEncrypt(const void* input, void* output, size_t length, TAESContext& context);
// Decrypts what AESCBCEncrypt produced; the same result codes (AESErrInvalidMode for an
// encryption context).
int AESCBCDecrypt(const void* input, void* output, size_t length, TAESContext& context);

}  // namespace kavrel
