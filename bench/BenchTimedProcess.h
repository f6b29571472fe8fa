// A program timed as a whole process inside a Google Benchmark: one run an iteration, the iteration's
// time the process's CPU time (start-up, work and exit), as the peers beside it are timed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"

namespace kavrel::bench {

// Runs the program once an iteration of a benchmark registered with UseManualTime; the time of each
// iteration is the process's CPU time (user + system). A run that fails (an exit code other than 0 and
// `alsoSuccess`, for peers whose warnings have a code of their own) ends the benchmark with an error.
// The least CPU time and the largest peak resident size of the runs; not Ok when a run failed.
inline TBest TimeProcessRuns(benchmark::State& state, const std::vector<std::string>& args, int alsoSuccess = 0) {
  TBest best;
  bool failed = false;
  for (auto _ : state) {
    const TChildRun run = SpawnAndWait(args);
    if (!run.Ok && (alsoSuccess == 0 || run.ExitCode != alsoSuccess)) {
      state.SkipWithError((std::filesystem::path(args.front()).filename().string() + " failed").c_str());
      failed = true;
      break;
    }
    // A CPU time below the clock's grain counts as one microsecond.
    state.SetIterationTime(std::max(run.CpuSeconds, 1e-6));
    best.Cpu = best.Ok ? std::min(best.Cpu, run.CpuSeconds) : run.CpuSeconds;
    best.PeakKiB = std::max(best.PeakKiB, run.PeakKiB);
    best.Ok = true;
  }
  return failed ? TBest{} : best;
}

}  // namespace kavrel::bench
