#include "tests/support/Bombs.h"

#include <zlib.h>

namespace kavrel::test {

std::string ZeroBomb(const std::string& prefix, int64_t zeroMiB) {
  return RepeatBomb(prefix, std::string(size_t{1} << 20, '\0'), zeroMiB);
}

// The unit is deflated once and ended by a full flush (so the block depends on nothing before it),
// then repeated; the Adler-32 of the whole is combined from the parts.
std::string RepeatBomb(const std::string& prefix, const std::string& unit, int64_t count) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  auto run = [&zs](const std::string& in, int flush) {
    std::string out(in.size() + 4096, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, flush);
    out.resize(out.size() - zs.avail_out);
    return out;
  };
  std::string raw = "\x78\xDA";
  raw += run(prefix, Z_FULL_FLUSH);
  const std::string block = run(unit, Z_FULL_FLUSH);
  for (int64_t i = 0; i < count; ++i) raw += block;
  raw += run(std::string(), Z_FINISH);
  deflateEnd(&zs);
  uLong adler =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
  const uLong units =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(unit.data()), static_cast<uInt>(unit.size()));
  for (int64_t i = 0; i < count; ++i) adler = adler32_combine(adler, units, static_cast<z_off_t>(unit.size()));
  for (int shift = 24; shift >= 0; shift -= 8) raw += static_cast<char>((adler >> shift) & 0xFF);
  return raw;
}

std::string Deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

std::string LzwBomb(int codesAfterFull) {
  std::string out;
  uint64_t acc = 0;
  int bits = 0;
  int width = 9;
  auto put = [&](uint32_t code) {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  };
  put(256);  // clear
  put('a');
  // Each code names the slot about to be made: the previous string and its own first byte. The width
  // grows once the slot one below the next power of two is made (early change).
  uint32_t next = 258;
  const auto total = static_cast<int64_t>(4095 - 258) + codesAfterFull;
  for (int64_t i = 0; i < total; ++i) {
    put(next);
    if (next == (1u << width) - 2 && width < 12) ++width;
    if (next < 4095) ++next;
  }
  put(257);  // end
  if (bits > 0) out += static_cast<char>((acc << (8 - bits)) & 0xFF);
  return out;
}

}  // namespace kavrel::test
