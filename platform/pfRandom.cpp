/*
 * Fills a caller's buffer from the kernel, looping until the full count has arrived or throwing.
 */
#include "platform/pfRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace kavrel {

void RandomBytes(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = getrandom(p + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, since building the message string may change errno.
      int error = errno;
      throw ERandomError(std::string("The system random source failed: ") + std::strerror(error));
    }
    // Zero bytes would leave done unchanged and the loop endless.
    if (got == 0) throw ERandomError("The system random source delivered no bytes");
    done += size_t(got);
  }
}

}  // namespace kavrel
