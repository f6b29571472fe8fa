// Every file of the shared corpus through every export of the four libraries: no call crashes, leaks,
// or passes the time and memory bounds of BoundedCall.h. The calls run in forked children (see
// BoundedCall.h for what is measured), each call timed by itself; a child takes a group of files, so
// that the fork and the leak check (each costly in a sanitized process) are paid once per group. The
// corpus is dealt out to a few shards, each a test of its own, so that the shards run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/libs/BoundedCall.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/TestUtil.h"

using namespace kavrel::test;

namespace {

// Files whose calls run in one child.
constexpr size_t kFilesPerChild = 12;
// Shards of the corpus: file i belongs to shard i % kShards.
constexpr int kShards = 4;

class CorpusReplay : public ::testing::TestWithParam<int> {};

TEST_P(CorpusReplay, EveryExportOnEveryCorpusFile) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  const std::vector<std::string> corpus = CorpusFiles("");
  ASSERT_FALSE(corpus.empty());
  std::vector<std::string> files;
  for (size_t i = static_cast<size_t>(GetParam()); i < corpus.size(); i += kShards) files.push_back(corpus[i]);
  const auto start = std::chrono::steady_clock::now();
  double slowest = 0;
  std::string slowestName;
  int64_t largestHeap = 0;
  size_t callCount = 0;
  for (size_t group = 0; group < files.size(); group += kFilesPerChild) {
    std::vector<TBoundedCall> calls;
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    for (size_t i = group; i < std::min(files.size(), group + kFilesPerChild); ++i) {
      const std::string& file = files[i];
      std::error_code ec;
      const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file, ec));
      for (const TExportEntry& e : AllExports()) {
        calls.push_back(ExportCall(e, file));
        names.push_back(std::string(e.Name) + " on " + file);
        sizes.push_back(size);
      }
    }
    callCount += calls.size();
    const TBatchOutcome outcome = RunBoundedBatch(calls, kSecondsPerCall, kResidentCeiling, /*residentPerCall=*/false);
    EXPECT_EQ(CheckBounds(outcome, names, sizes), "");
    EXPECT_EQ(outcome.Calls.size(), calls.size());
    for (const TCallRecord& r : outcome.Calls) {
      // Each call took at most 0.32 s of CPU under the sanitizers on a busy machine: 90x headroom.
      RecordCpu(__FILE__, __LINE__, r.CpuSeconds, kSecondsPerCall);
      if (r.CpuSeconds > slowest) {
        slowest = r.CpuSeconds;
        slowestName = names[static_cast<size_t>(r.Index)];
      }
      largestHeap = std::max(largestHeap, r.HeapPeak);
    }
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "[ replay   ] shard %d: %zu files, %zu calls, %.1f s; slowest call %.3f s of CPU time (%s); largest heap peak "
      "%lld KiB\n",
      GetParam(), files.size(), callCount, total, slowest, slowestName.c_str(),
      static_cast<long long>(largestHeap >> 10));
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusReplay, ::testing::Range(0, kShards));

}  // namespace
