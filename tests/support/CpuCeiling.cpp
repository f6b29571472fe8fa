/*
 * Compares measured CPU seconds with a ceiling and logs the pair to the report file when one is
 * named.
 */
#include "tests/support/CpuCeiling.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavrel::test {

void RecordCpu(const char* file, int line, double taken, double ceiling) {
  const char* report = std::getenv("KAVREL_CPU_REPORT");
  if (!report || !*report) return;
  if (FILE* out = std::fopen(report, "a")) {
    // Outside a running test gtest gives null here, and the line then carries "?" as its test
    // name.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
    std::fprintf(out, "%s:%d %s %.3f %.3f\n", file, line, name.c_str(), taken, ceiling);
    std::fclose(out);
  }
}

::testing::AssertionResult TCpuCeilingCheck::operator()(const char* takenText, const char* ceilingText, double taken,
                                                        double ceiling) const {
  // Recorded before the comparison, so checks that fail reach the report too; a time equal to the
  // ceiling fails.
  RecordCpu(File, Line, taken, ceiling);
  if (taken < ceiling) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the work took " << taken << " s of CPU time (" << takenText
                                       << "), over its ceiling of " << ceiling << " s (" << ceilingText << ")";
}

}  // namespace kavrel::test
