/*
 * Expands run-length data in one pass, a length byte at a time, until the limit, the end mark or
 * the end of the input.
 */
#include "engine/object/uPDFRunLength.h"

#include <algorithm>

namespace kavrel {

std::string DecodeRunLength(std::string_view data, size_t limit) {
  std::string out;
  out.reserve(std::min(data.size() * 2, limit));
  size_t i = 0;
  const size_t n = data.size();
  while (i < n && out.size() < limit) {
    const unsigned len = static_cast<unsigned char>(data[i++]);
    if (len == 128) break;
    if (len < 128) {
      const size_t count = std::min<size_t>(len + 1, n - i);
      out.append(data.substr(i, count));
      i += count;
      if (count < len + 1) break;
    } else {
      if (i >= n) break;
      out.append(257 - len, data[i++]);
    }
  }
  // The last run can overshoot the limit by up to 127 bytes.
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace kavrel
