// The SHA-2 message digests SHA-256, SHA-384 and SHA-512 (FIPS 180-4) over 8-bit byte strings. The
// AES-256 security handler of PDF derives its keys with them. All state lives in the caller's
// context, so the routines may run in any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel {

// The digests in the standard's byte order (each state word high byte first).
using TSHA256Digest = std::array<uint8_t, 32>;
using TSHA384Digest = std::array<uint8_t, 48>;
using TSHA512Digest = std::array<uint8_t, 64>;

// The running SHA-256 computation. Count is the number of bytes fed so far; Buffer holds the
// Count mod 64 bytes not yet compressed.
struct TSHA256Context {
  std::array<uint32_t, 8> State{};
  uint64_t Count = 0;
  std::array<uint8_t, 64> Buffer{};
};

// The running SHA-512 or SHA-384 computation (the two differ only in their initial state and in
// the length of the digest). Count is the number of bytes fed so far (the standard's 128-bit bit
// count is formed from it); Buffer holds the Count mod 128 bytes not yet compressed.
struct TSHA512Context {
  std::array<uint64_t, 8> State{};
  uint64_t Count = 0;
  std::array<uint8_t, 128> Buffer{};
};

void SHA256Init(TSHA256Context& context);
// Feeds count bytes (any count; data may be nullptr when count is 0).
void SHA256Update(TSHA256Context& context, const void* data, size_t count);
// Pads, outputs the digest and wipes the context with zeros.
TSHA256Digest SHA256Final(TSHA256Context& context);
// The compression of one 64-byte block into the state.
void SHA256Transform(std::array<uint32_t, 8>& state, const uint8_t* block);

void SHA384Init(TSHA512Context& context);
void SHA512Init(TSHA512Context& context);
// Feeds count bytes into a SHA-384 or SHA-512 computation.
void SHA512Update(TSHA512Context& context, const void* data, size_t count);
// Pad, output the digest (the first 48 state bytes for SHA-384) and wipe the context with zeros.
TSHA384Digest SHA384Final(TSHA512Context& context);
TSHA512Digest SHA512Final(TSHA512Context& context);
// The compression of one 128-byte block into the state.
void SHA512Transform(std::array<uint64_t, 8>& state, const uint8_t* block);

TSHA256Digest SHA256Buffer(const void* data, size_t count);
TSHA384Digest SHA384Buffer(const void* data, size_t count);
TSHA512Digest SHA512Buffer(const void* data, size_t count);
TSHA256Digest SHA256String(std::string_view s);
TSHA384Digest SHA384String(std::string_view s);
TSHA512Digest SHA512String(std::string_view s);

// The digest bytes as a byte string (32, 48 or 64 bytes).
template <size_t N>
std::string SHA2DigestToString(const std::array<uint8_t, N>& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), N);
}
// The digest as lower-case hexadecimal text (64, 96 or 128 digits).
std::string SHA2DigestToHex(const uint8_t* digest, size_t count);
template <size_t N>
std::string SHA2DigestToHex(const std::array<uint8_t, N>& digest) {
  return SHA2DigestToHex(digest.data(), N);
}

}  // namespace kavrel
