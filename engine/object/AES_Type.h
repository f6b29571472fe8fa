// The types and the lookup tables of the AES block cipher (FIPS-197): the block, the round keys,
// the cipher context, the result codes of the block-level operations, the S-boxes, the round
// constants and the four round tables of each direction.
#pragma once

#include <array>
#include <cstdint>

namespace kavrel {

constexpr int AESBlockSize = 16;
constexpr int AESMaxRounds = 14;

using TAESBlock = std::array<uint8_t, AESBlockSize>;
// One round key: the four columns as 32-bit words, the column's first byte in the high bits.
using TAESRoundKey = std::array<uint32_t, 4>;
// Room for the round keys of the longest key; Rounds + 1 of them are used.
using TAESRoundKeys = std::array<TAESRoundKey, AESMaxRounds + 1>;
// Steps a counter block (counter mode); cleared at key set-up, never called by CBC.
using TAESIncProc = void (*)(TAESBlock& counter);

struct TAESContext {
  TAESRoundKeys RK{};    // round keys (of encryption, or of the equivalent inverse cipher)
  TAESBlock IV{};        // chaining block: the initialisation vector, then the last ciphertext block
  TAESBlock Buf{};       // work block
  uint16_t BLen = 0;     // bytes in the work block
  uint16_t Rounds = 0;   // 10, 12 or 14
  uint16_t KeyBits = 0;  // 128, 192 or 256
  uint8_t Decrypt = 0;   // non-zero when RK holds the decryption round keys
  uint8_t Flag = 0;      // bit 0: a short final block was processed; no more data is taken
  TAESIncProc IncProc = nullptr;
};

// Result codes of the block-level operations.
constexpr int AESOK = 0;
constexpr int AESErrInvalidKeySize = -1;       // key size other than 128, 192 or 256 bits
constexpr int AESErrInvalidMode = -2;          // context prepared for the other direction
constexpr int AESErrInvalidLength = -3;        // length not a multiple of 16 and under 16
constexpr int AESErrDataAfterShortBlock = -4;  // more data after a short final block
constexpr int AESErrNilPointer = -6;           // missing buffer with a positive length

constexpr uint8_t AESFlagShortBlock = 1;

// The S-box and its inverse.
extern const std::array<uint8_t, 256> AESSBox;
extern const std::array<uint8_t, 256> AESInvSBox;
// Round constants of the key expansion as words (x^(i) in the high byte), i = 0..9.
extern const std::array<uint32_t, 10> AESRCon;
// Encryption round tables: Te0[x] is the column (2s, s, s, 3s) for s = S(x); Te1..Te3 are Te0
// rotated right by 8, 16 and 24 bits.
extern const std::array<uint32_t, 256> AESTe0, AESTe1, AESTe2, AESTe3;
// Decryption round tables: Td0[x] is the column (14s, 9s, 13s, 11s) for s = InvS(x); Td1..Td3
// are Td0 rotated right by 8, 16 and 24 bits.
extern const std::array<uint32_t, 256> AESTd0, AESTd1, AESTd2, AESTd3;

}  // namespace kavrel
