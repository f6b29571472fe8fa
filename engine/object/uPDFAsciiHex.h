// Hexadecimal text: the ASCIIHexDecode filter of PDF streams and inline images.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// Decodes pairs of hexadecimal digits up to ">"; white space and other bytes are skipped, and a final
// single digit counts as if followed by 0. The result is at most half the text plus one byte long.
std::string DecodeASCIIHex(std::string_view data);

}  // namespace kavrel
