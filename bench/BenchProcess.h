// Peer programs run as whole processes by the benchmarks: found through PATH, started with their output
// thrown away, timed from start to end.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
  double Seconds = 0;     // real time from the start to the end of the process
  double CpuSeconds = 0;  // user and system time of the process
  long PeakKiB = 0;
};

// Starts the program with its output thrown away and waits for it.
inline TChildRun SpawnAndWait(const std::vector<std::string>& args) {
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
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.PeakKiB = usage.ru_maxrss;
  run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The least CPU time (user + system) and the largest peak resident size of a program run several times;
// not Ok when a run failed.
struct TBest {
  bool Ok = false;
  double Cpu = 0;
  long PeakKiB = 0;
};

inline TBest Measure(const std::vector<std::string>& args, int runs) {
  TBest best;
  for (int i = 0; i < runs; ++i) {
    const TChildRun run = SpawnAndWait(args);
    if (!run.Ok) return {};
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

}  // namespace kavrel::bench
