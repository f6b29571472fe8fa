/*
 * Maps a document's percent onto the running operation's share and passes it on, capped at 100,
 * only when the mapped value differs from the last one.
 */
#include "engine/facade/uKavrelProgress.h"

#include <algorithm>
#include <cmath>

namespace kavrel {

void TKavrelProgress::Report(int32_t p) {
  const int32_t parts = Parts > 0 ? Parts : 1;
  const double scaled = std::nearbyint(p * Scale + Offset);
  const int64_t rounded = std::isfinite(scaled) ? static_cast<int64_t>(std::clamp(scaled, -1e9, 1e9)) : 0;
  // Part 2 of 2 at 50 percent gives 50 / 2 + 100 / 2 = 75.
  const int64_t value = rounded / parts + static_cast<int64_t>(Part - 1) * 100 / parts;
  if (value == FLast) return;
  const int32_t clamped = static_cast<int32_t>(std::min<int64_t>(value, 100));
  if (OnProgress) OnProgress(clamped);
  FLast = static_cast<int32_t>(value);
}

}  // namespace kavrel
