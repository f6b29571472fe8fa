// AES strings and streams in the layout PDF's security handler uses (AESV2 with 128-bit keys,
// and the same layout for 192- and 256-bit keys): a 16-byte random initialisation vector
// followed by the CBC ciphertext of the data padded with 1 to 16 bytes of the pad length.
// Every call keeps its cipher context and vector to itself, so the operations are thread-safe.
#pragma once

#include <string>

namespace kavrel {

// The vector followed by the ciphertext (length of data rounded up to the next multiple of 16,
// plus 16 for the vector, plus 16 when data was already a multiple of 16). The AES key is the
// first 16 bytes of key; a shorter key is an assertion failure.
std::string AESEncryptString(const std::string& key, const std::string& data);
// The plain text of data in the layout above. Empty data gives an empty result; data of 1 to 15
// bytes or a key of another length than 16 bytes is an assertion failure. The padding bytes are
// not checked: the last decrypted byte n removes n bytes (all when n exceeds the length).
std::string AESDecryptString(const std::string& key, const std::string& data);

// The same with keyBits 128, 192 or 256 (assertion failure otherwise): encryption uses the first
// keyBits / 8 bytes of key, decryption needs a key of exactly keyBits / 8 bytes.
std::string AESEncryptStringBits(const std::string& key, const std::string& data, unsigned keyBits);
std::string AESDecryptStringBits(const std::string& key, const std::string& data, unsigned keyBits);

}  // namespace kavrel
