// Ceilings of CPU time, for the tests that catch a hang or a cost that grows with the square of the input.
//
// Such a test bounds the CPU time its own thread spends on the work (ThreadCpuSeconds), never wall time,
// and its ceiling is at least five times what the work takes under the sanitizers on two busy cores: the
// ceiling still catches a hang or a quadratic path, and a loaded machine does not decide it. The comment
// beside each ceiling gives that measured time. With KAVREL_CPU_REPORT naming a file, every check appends
// a line to it (file:line, test, seconds taken, ceiling), which is how those times are measured again.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/TestUtil.h"

namespace kavrel::test {

// Appends one check to the KAVREL_CPU_REPORT file, when it is set; for the tests that gather the times
// over their ceilings into a tally of their own instead of asserting each.
void RecordCpu(const char* file, int line, double taken, double ceiling);

// The predicate formatter behind the macros below.
struct TCpuCeilingCheck {
  const char* File;
  int Line;
  ::testing::AssertionResult operator()(const char* takenText, const char* ceilingText, double taken,
                                        double ceiling) const;
};

}  // namespace kavrel::test

// The CPU time of this thread since `start` (a ThreadCpuSeconds() reading) is below `ceiling` seconds.
#define EXPECT_CPU_WITHIN(start, ceiling)                                     \
  EXPECT_PRED_FORMAT2((::kavrel::test::TCpuCeilingCheck{__FILE__, __LINE__}), \
                      ::kavrel::test::ThreadCpuSeconds() - static_cast<double>(start), ceiling)
// `seconds` of CPU time, measured by the caller, are below `ceiling` seconds.
#define EXPECT_CPU_TAKEN_WITHIN(seconds, ceiling) \
  EXPECT_PRED_FORMAT2((::kavrel::test::TCpuCeilingCheck{__FILE__, __LINE__}), seconds, ceiling)
