// Every file of the shared corpus through the four libraries: no call crashes, leaks, or passes the
// time and memory bounds of BoundedCall.h. The calls run in forked children (see BoundedCall.h for
// what is measured), each call timed by itself; a child takes a group of files, so that the fork and
// the leak check (each costly in a sanitized process) are paid once per group.
//
// Every export loads the file anew, and the 27 engine exports differ only in the question asked of the
// loaded document; under the sanitizers 27 loads of each of several hundred files take far too long.
// So every raw-scan export runs on every file, every engine export runs on the first files, and on
// the others one facade call stands for all the engine exports: it loads the file as the exports do
// and asks every question they ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/facade/uKavrel.h"
#include "libs/BoundedCall.h"
#include "libs/contract/uExportContract.h"
#include "support/TestUtil.h"

using namespace kavrel::test;

namespace {

// Files that go through all the engine exports.
constexpr size_t kFilesWithEveryExport = 40;
// Files whose calls run in one child.
constexpr size_t kFilesPerChild = 12;

// Loads the file through the facade as the engine exports do and asks every question they ask.
std::string EveryEngineQuestion(const std::string& path) {
  kavrel::TKavrel facade;
  std::string answers;
  // Each question by itself: as in the exports, one that raises answers nothing but ends nothing.
  auto ask = [&answers](const std::function<std::string()>& question) {
    try {
      answers += question();
    } catch (...) {
      answers += "!";
    }
    answers += ",";
  };
  ask([&] { return std::to_string(facade.LoadFromFile(kavrel::exports::WidePath(path))); });
  for (int32_t code = 0; code <= 8; ++code)
    ask([&] {
      std::string text;
      facade.GetInformation(code, text);
      return std::to_string(text.size());
    });
  for (int32_t question = 0; question <= 10; ++question)
    ask([&] { return std::to_string(facade.SecurityInfo(question)); });
  ask([&] { return std::to_string(facade.SetMeasurementUnits(0)); });
  ask([&] { return std::to_string(facade.PageCount()); });
  ask([&] { return std::to_string(facade.OutlineCount()); });
  ask([&] { return std::to_string(facade.FormFieldCount()); });
  ask([&] { return std::to_string(facade.PageWidth()); });
  ask([&] { return std::to_string(facade.PageHeight()); });
  ask([&] { return std::to_string(facade.LayerCount()); });
  return answers;
}

TEST(CorpusReplay, EveryExportOnEveryCorpusFile) {
  if (!CorpusAvailable()) GTEST_SKIP() << "no corpus";
  const std::vector<std::string> files = CorpusFiles("");
  ASSERT_FALSE(files.empty());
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
      const bool every = i < kFilesWithEveryExport;
      for (const TExportEntry& e : AllExports()) {
        if (e.Engine && !every) continue;
        calls.push_back(ExportCall(e, file));
        names.push_back(std::string(e.Name) + " on " + file);
        sizes.push_back(size);
      }
      if (!every) {
        calls.push_back([file] { return EveryEngineQuestion(file); });
        names.push_back("the facade's every engine question on " + file);
        sizes.push_back(size);
      }
    }
    callCount += calls.size();
    const TBatchOutcome outcome = RunBoundedBatch(calls, kSecondsPerCall * static_cast<double>(calls.size()),
                                                  kResidentCeiling, /*residentPerCall=*/false);
    EXPECT_EQ(CheckBounds(outcome, names, sizes), "");
    EXPECT_EQ(outcome.Calls.size(), calls.size());
    for (const TCallRecord& r : outcome.Calls) {
      if (r.Seconds > slowest) {
        slowest = r.Seconds;
        slowestName = names[static_cast<size_t>(r.Index)];
      }
      largestHeap = std::max(largestHeap, r.HeapPeak);
    }
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ replay   ] %zu files, %zu calls, %.1f s; slowest call %.3f s (%s); largest heap peak %lld KiB\n",
              files.size(), callCount, total, slowest, slowestName.c_str(), static_cast<long long>(largestHeap >> 10));
}

}  // namespace
