// Peer programs run as whole processes by the benchmarks: found through PATH, started with their output
// thrown away, timed from start to end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kavrel::bench {

// The program's full path through PATH; empty when it is not installed.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

struct TChildRun {
  bool Ok = false;
  bool TimedOut = false;  // stopped at the time limit
  double Seconds = 0;     // real time from the start to the end of the process
  double CpuSeconds = 0;  // user and system time of the process
  long PeakKiB = 0;
  int ExitCode = -1;  // of a process that ended by exit, else -1
};

// Starts the program with its output thrown away and waits for it; with a time limit (seconds of real
// time, 0 for none) a program still running then is killed and counts as failed and timed out.
inline TChildRun SpawnAndWait(const std::vector<std::string>& args, double limit = 0) {
  TChildRun run;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  struct rusage usage {};
  if (limit > 0) {
    // Polled: a child that ends is seen within a millisecond, which the CPU times do not count.
    for (;;) {
      const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
      if (ended == pid) break;
      if (ended < 0) return run;
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
        run.TimedOut = true;
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (::wait4(pid, &status, 0, &usage) != pid) {
    return run;
  }
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.PeakKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  run.Ok = run.ExitCode == 0;
  return run;
}

// The least CPU time (user + system) and the largest peak resident size of a program run several times;
// not Ok when a run failed.
struct TBest {
  bool Ok = false;
  bool TimedOut = false;
  double Cpu = 0;
  long PeakKiB = 0;
};

inline TBest Measure(const std::vector<std::string>& args, int runs, double limit = 0) {
  TBest best;
  for (int i = 0; i < runs; ++i) {
    const TChildRun run = SpawnAndWait(args, limit);
    if (!run.Ok) {
      TBest failed;
      failed.TimedOut = run.TimedOut;
      return failed;
    }
    best.Cpu = best.Ok ? std::min(best.Cpu, run.CpuSeconds) : run.CpuSeconds;
    best.PeakKiB = std::max(best.PeakKiB, run.PeakKiB);
    best.Ok = true;
  }
  return best;
}

// A table cell of a measurement: "  123 ms   45 MB", or a dash for a failed one.
inline std::string Cell(const TBest& b) {
  if (!b.Ok) return "          -";
  char text[64];
  std::snprintf(text, sizeof text, "%6.0f ms %4ld MB", b.Cpu * 1000, b.PeakKiB / 1024);
  return text;
}

// How often each program runs: the environment variable's number, 1 to 100, else 3.
inline int RunsFromEnvironment(const char* variable) {
  const char* given = std::getenv(variable);
  return std::clamp(given ? std::atoi(given) : 3, 1, 100);
}

// The environment variable's number within low..high, else the fallback.
inline int NumberFromEnvironment(const char* variable, int fallback, int low, int high) {
  const char* given = std::getenv(variable);
  return given && *given ? std::clamp(std::atoi(given), low, high) : fallback;
}

// Median, geometric mean and 90th percentile (nearest rank) of ratios, all positive; zeros for none.
struct TRatioSummary {
  size_t Count = 0;
  double Median = 0, GeometricMean = 0, P90 = 0;
};

inline TRatioSummary Summarise(std::vector<double> ratios) {
  TRatioSummary s;
  s.Count = ratios.size();
  if (ratios.empty()) return s;
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  s.Median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  double logs = 0;
  for (double r : ratios) logs += std::log(r);
  s.GeometricMean = std::exp(logs / static_cast<double>(n));
  const size_t rank = (9 * n + 9) / 10;  // ceil(0.9 n)
  s.P90 = ratios[std::max<size_t>(rank, 1) - 1];
  return s;
}

}  // namespace kavrel::bench
