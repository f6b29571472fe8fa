// Cryptographically strong random bytes from the operating system.
#pragma once

#include <cstddef>

#include "platform/pfSysUtils.h"

namespace kavrel {

// The kernel's random source could not deliver.
class ERandomError : public Exception {
 public:
  using Exception::Exception;
};

// Fills count bytes of buffer from the kernel's random source (getrandom(2)); short reads and
// interrupted calls are continued. Raises ERandomError when the kernel refuses.
void RandomBytes(void* buffer, size_t count);

}  // namespace kavrel
