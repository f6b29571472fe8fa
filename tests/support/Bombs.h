// Small encoded data that decode to very much more, for the tests of the decoded-size limits.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel::test {

// A zlib stream of the prefix followed by zeroMiB MiB of zero bytes, about 1 KiB per MiB, built in
// about its own size of work.
std::string ZeroBomb(const std::string& prefix, int64_t zeroMiB);

// As ZeroBomb with `count` copies of the unit instead of the zeros (units of 1 MiB of repetitive text
// deflate to about 1 KiB each).
std::string RepeatBomb(const std::string& prefix, const std::string& unit, int64_t count);

// The data as one zlib stream (level 9).
std::string Deflate(const std::string& data);

// LZWDecode data (9- to 12-bit codes, early change) that first fill the table with ever longer runs of
// "a" and then give `codesAfterFull` more codes: with the table full each code repeats the newest
// string with one byte more, so n codes decode to about n^2/2 bytes (20000 codes, 30 KB: 200 MB).
std::string LzwBomb(int codesAfterFull);

}  // namespace kavrel::test
