// AES decryption of single blocks (the FIPS-197 equivalent inverse cipher in its table
// formulation).
#pragma once

#include <cstdint>

#include "engine/object/AES_Type.h"

namespace kavrel {

// Turns the expanded encryption round keys of context into those of the equivalent inverse
// cipher (InvMixColumns applied to round keys 1 to Rounds - 1) and sets the decrypt switch.
// Does nothing when the switch is already set or the context has no key.
void AESMakeDecryptKey(TAESContext& context);

// Key expansion and decryption key; returns AESOK or AESErrInvalidKeySize.
int AESInitDecrypt(const void* key, unsigned keyBits, TAESContext& context);

// Decrypts one 16-byte block with the decryption round keys of context; in and out may be the
// same memory.
void AESDecryptBlock(const TAESContext& context, const uint8_t* in, uint8_t* out);

}  // namespace kavrel
