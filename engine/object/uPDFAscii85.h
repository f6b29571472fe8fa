// ASCII85 (base-85) text: the ASCII85Decode filter of PDF streams and inline images, and the
// encoding of binary data in PostScript output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pfClasses.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

// Malformed ASCII85 text (raised inside the decoder, which turns it into an empty result).
class EAscii85Error : public Exception {
 public:
  using Exception::Exception;
};

// The value of a group of five base-85 digits (each 0 to 84), most significant first. Raises
// EAscii85Error when the value exceeds 2^32 - 1.
uint32_t SumAscii85Group(const std::array<uint8_t, 5>& digits);

// The four bytes of a group of five digits, most significant first (raises as SumAscii85Group).
std::array<uint8_t, 4> DecodeAscii85Group(const std::array<uint8_t, 5>& digits);

// Decodes ASCII85 text up to its "~" (bytes below "!" are skipped; "z" stands for four zero bytes;
// a final partial group of n digits gives n - 1 bytes). Text that ends without "~" ends there and the
// digits of an unfinished group are dropped. Any malformed input gives the empty result. At most
// `limit` bytes are produced (the rest of the text is still checked).
std::string DecodeAscii85(std::string_view text, size_t limit = SIZE_MAX);

// Encodes bytes as ASCII85 text through EncodeAscii85Stream.
std::string EncodeAscii85(const std::string& data);

// Encodes the whole source stream (read from its start) to the target: groups of four bytes as five
// characters ("z" for four zero bytes), a final group of k bytes as k + 1 characters, a CR LF after
// the group that takes a line past 70 characters, and "~>" at the end of the last line.
void EncodeAscii85Stream(TStream& source, TStream& target);

}  // namespace kavrel
