/*
 * Builds the message texts of two of the engine's exceptions and throws them, so neither function
 * returns to its caller.
 */
#include "platform/pfSysUtils.h"

#include <cstring>

namespace kavrel {

void RaiseAssertion(const char* message, const char* unit, int line) {
  const char* base = std::strrchr(unit, '/');
  std::string name = base ? base + 1 : unit;
  // Only the last extension goes: "src/a.b.cpp" is reported as "a.b".
  if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  throw EAssertionFailed(std::string(message) + " (" + name + ", line " + std::to_string(line) + ")");
}

void RaiseListIndexError(long long index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace kavrel
