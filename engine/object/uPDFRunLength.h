// Run-length data: the RunLengthDecode filter of PDF streams and inline images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel {

// Decodes run-length data: a length byte 0..127 copies the next length + 1 bytes, 129..255 repeats the
// next byte 257 - length times, 128 ends the data. Truncated data yields what was decoded. At most
// `limit` bytes are produced: decoding stops there and the result is cut to it.
std::string DecodeRunLength(std::string_view data, size_t limit = SIZE_MAX);

}  // namespace kavrel
