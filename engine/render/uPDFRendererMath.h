// Rounding the renderer's files share: numbers of the content and page edges taken to the 32-bit integers
// without passing their range (a cast of a double beyond it is undefined).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kavrel {

// round(v) (halves to even) held within the 32-bit integers; 0 for what is not a number.
inline int32_t ClampedRound(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::nearbyint(v);
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// round(v) + 1 held within the 32-bit integers (0 for what is not a number): an output side that reaches
// past a page edge at v.
inline int32_t SideAfter(double v) {
  if (!std::isfinite(v)) return 0;
  const double next = std::nearbyint(v) + 1;
  if (next >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (next <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(next);
}

}  // namespace kavrel
