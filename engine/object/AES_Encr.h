// AES encryption of single blocks (the FIPS-197 cipher in its table formulation).
#pragma once

#include <cstdint>

#include "engine/object/AES_Type.h"

namespace kavrel {

// Key expansion for encryption; returns AESOK or AESErrInvalidKeySize.
int AESInitEncrypt(const void* key, unsigned keyBits, TAESContext& context);

// Encrypts one 16-byte block with the encryption round keys of context; in and out may be the
// same memory.
void AESEncryptBlock(const TAESContext& context, const uint8_t* in, uint8_t* out);

}  // namespace kavrel
