// The facade's progress relay.
#include <gtest/gtest.h>

#include <vector>

#include "engine/facade/uKavrelProgress.h"

using namespace kavrel;

TEST(KavrelProgress, ScalesOffsetsAndSplitsIntoParts) {
  struct Case {
    double scale, offset;
    int32_t part, parts;
    std::vector<int32_t> inputs, reported;
  };
  const Case cases[] = {
      {0, 0, 1, 1, {10, 50, 100}, {}},                 // no reporting operation: nothing
      {1, 0, 1, 1, {10, 10, 50, 100}, {10, 50, 100}},  // each value once
      {0.5, 50, 1, 1, {0, 50, 100}, {50, 75, 100}},
      {1, 0, 2, 2, {0, 50, 100}, {50, 75, 100}},   // the second half of a two-part operation
      {2, 0, 1, 1, {40, 60, 80}, {80, 100, 100}},  // above 100 is clamped, but still a change
  };
  for (const Case& c : cases) {
    TKavrelProgress p;
    std::vector<int32_t> seen;
    p.OnProgress = [&](int32_t v) { seen.push_back(v); };
    p.Scale = c.scale;
    p.Offset = c.offset;
    p.Part = c.part;
    p.Parts = c.parts;
    for (int32_t v : c.inputs) p.Report(v);
    EXPECT_EQ(seen, c.reported) << c.scale << " " << c.offset << " " << c.part << "/" << c.parts;
  }
  TKavrelProgress silent;  // no event: remembers the value all the same
  silent.Scale = 1;
  silent.Report(30);
  EXPECT_EQ(silent.LastReported(), 30);
}
