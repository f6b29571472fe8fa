// Runs export calls in a forked child under a time and memory watch, for the resource-bound tests.
//
// Every call runs in a child process, so a crash, a hang or a runaway allocation ends only that child.
// Per call the child measures:
// - the CPU time of the call (user and system time of the child, from getrusage), which is what the
//   time bound judges: on a loaded machine the wall time of a call can be many times its CPU time;
// - the wall time of the call, for the report;
// - the growth of its resident set during the call: the high-water mark is reset before the call
//   ("5" written to /proc/self/clear_refs sets VmHWM to the present VmRSS), and VmHWM read after it,
//   minus the VmRSS before it;
// - under AddressSanitizer, the peak of live heap bytes during the call, counted by the sanitizer's
//   allocation hooks. The resident set of a sanitized process holds far more than the program's own
//   data (freed blocks wait in the quarantine, up to 256 MiB by default; every heap byte has redzones
//   and one eighth of a shadow byte), so there the live-heap peak is the measure compared with the
//   bound, and the resident growth only has to stay within a loose multiple of it.
// After the last call the child asks LeakSanitizer (when present) for a leak check.
//
// The parent polls the child and follows which call is running (the records it has received): when the
// CPU time the child spent on the running call (from /proc/<pid>/stat) passes the limit of a call, when
// the call's wall time passes a generous ceiling (kWallPerCpuLimit times that limit, so that a call that
// hangs without spending CPU, asleep or blocked, is still caught), or when the child's resident set
// passes a hard ceiling (long before the machine runs short), it kills the child, and the outcome says
// which call was running. The leak check after the last call is held to the same limits.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/libs/ExportTable.h"

#if defined(__SANITIZE_ADDRESS__)
#define KAVREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVREL_TEST_ASAN 1
#endif
#endif

#ifdef KAVREL_TEST_ASAN
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __lsan_do_recoverable_leak_check() __attribute__((weak));
}
#endif

namespace kavrel::test {

constexpr bool kUnderSanitizer =
#ifdef KAVREL_TEST_ASAN
    true;
#else
    false;
#endif

// What one call did.
struct TCallRecord {
  int32_t Index = -1;
  double CpuSeconds = 0;       // user and system time of the call
  double Seconds = 0;          // wall time of the call
  int64_t ResidentGrowth = 0;  // bytes
  int64_t HeapPeak = -1;       // bytes of live heap above the level before the call; -1 when not counted
  char Answer[96] = {};
};

// What a batch of calls did.
struct TBatchOutcome {
  std::vector<TCallRecord> Calls;  // the calls that ended, in order
  bool Exited = false;             // the child ended by itself with status 0
  bool TimedOut = false;           // killed past the CPU time limit or the wall-time ceiling
  bool WallCeiling = false;        // it was the wall-time ceiling (a child that hangs without CPU)
  double CpuSeconds = 0;           // user and system time of the whole child
  bool MemoryCeiling = false;      // killed at the resident-set ceiling
  int Signal = 0;                  // the signal that ended the child, when one did
  bool Leaked = false;             // LeakSanitizer found leaks
  int64_t MaxResident = 0;         // the largest resident set the parent saw, bytes
  int32_t Running() const { return static_cast<int32_t>(Calls.size()); }  // index of the call cut short
};

namespace bounded_detail {

inline std::atomic<int64_t> gLive{0};
inline std::atomic<int64_t> gPeak{0};

#ifdef KAVREL_TEST_ASAN
inline void MallocHook(const volatile void*, size_t size) {
  const int64_t now =
      gLive.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) + static_cast<int64_t>(size);
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
inline void FreeHook(const volatile void* p) {
  if (p) gLive.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}
#endif

// A field of /proc/<pid>/status in bytes; -1 when absent.
inline int64_t StatusField(const std::string& file, const char* field) {
  std::ifstream in(file);
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stoll(line.substr(n + 1)) * 1024;
  }
  return -1;
}

// User and system time of this process so far.
inline double CpuSecondsOf(const rusage& usage) {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
inline double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return CpuSecondsOf(usage);
}

// User and system time of a running process from /proc/<pid>/stat (fields 14 and 15, in clock ticks);
// -1 when it cannot be read.
inline double ProcessCpuSeconds(const std::string& statFile) {
  std::ifstream in(statFile);
  std::string text;
  std::getline(in, text);
  // The command name (field 2) is in parentheses and may hold blanks: count the fields after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace bounded_detail

// One call of a batch: it answers a short text (the export's answer) for the report.
using TBoundedCall = std::function<std::string()>;

// A hang that spends no CPU is caught at this multiple of the CPU time limit in wall time.
constexpr double kWallPerCpuLimit = 10;

// Runs the calls one after the other in a forked child. callLimitSeconds bounds the CPU time of each
// call, and kWallPerCpuLimit times it the wall time of each call; residentCeiling is the resident set at which the
// child is killed. Resetting the high-water mark walks every page of the process (slow in a sanitized process with its
// large shadow); with residentPerCall false it is reset once before the first call, and each call's resident growth is
// the growth since then (an upper bound of its own).
inline TBatchOutcome RunBoundedBatch(const std::vector<TBoundedCall>& calls, double callLimitSeconds,
                                     int64_t residentCeiling, bool residentPerCall = true) {
  using namespace bounded_detail;
  TBatchOutcome outcome;
  int fds[2];
  if (::pipe(fds) != 0) return outcome;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return outcome;
  }
  if (child == 0) {
    ::close(fds[0]);
#ifdef KAVREL_TEST_ASAN
    __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
#endif
    int64_t before = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      TCallRecord record;
      record.Index = static_cast<int32_t>(i);
      if (residentPerCall || i == 0) {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.close();
        before = StatusField("/proc/self/status", "VmRSS");
      }
      gPeak.store(gLive.load());
      const int64_t liveBefore = gLive.load();
      const double cpuStart = OwnCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      const std::string answer = calls[i]();
      record.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      record.CpuSeconds = OwnCpuSeconds() - cpuStart;
      record.ResidentGrowth = StatusField("/proc/self/status", "VmHWM") - before;
      record.HeapPeak = kUnderSanitizer ? gPeak.load() - liveBefore : -1;
      std::snprintf(record.Answer, sizeof record.Answer, "%s", answer.c_str());
      WriteAll(fds[1], &record, sizeof record);
    }
    char leaked = 0;
#ifdef KAVREL_TEST_ASAN
    if (__lsan_do_recoverable_leak_check) leaked = __lsan_do_recoverable_leak_check() != 0 ? 1 : 0;
#endif
    TCallRecord last;
    last.Index = -2;
    last.Answer[0] = leaked;
    WriteAll(fds[1], &last, sizeof last);
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const std::string status = "/proc/" + std::to_string(child) + "/status";
  const std::string stat = "/proc/" + std::to_string(child) + "/stat";
  std::string buffer;
  // Where the running call started: the records received then, the child's CPU time and the clock.
  size_t records = 0;
  double callCpuStart = 0;
  auto callStart = std::chrono::steady_clock::now();
  int waitStatus = 0;
  rusage usage{};
  bool ended = false;
  auto drain = [&] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  };
  while (!ended) {
    drain();
    const pid_t r = ::wait4(child, &waitStatus, WNOHANG, &usage);
    if (r == child) {
      ended = true;
      break;
    }
    const int64_t resident = StatusField(status, "VmRSS");
    if (resident > outcome.MaxResident) outcome.MaxResident = resident;
    const double cpu = ProcessCpuSeconds(stat);
    const auto now = std::chrono::steady_clock::now();
    if (buffer.size() / sizeof(TCallRecord) != records) {
      records = buffer.size() / sizeof(TCallRecord);
      callCpuStart = cpu;
      callStart = now;
    }
    if (resident > residentCeiling) outcome.MemoryCeiling = true;
    if (cpu - callCpuStart > callLimitSeconds) outcome.TimedOut = true;
    if (std::chrono::duration<double>(now - callStart).count() > kWallPerCpuLimit * callLimitSeconds)
      outcome.TimedOut = outcome.WallCeiling = true;
    if (outcome.MemoryCeiling || outcome.TimedOut) {
      ::kill(child, SIGKILL);
      ::wait4(child, &waitStatus, 0, &usage);
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.CpuSeconds = CpuSecondsOf(usage);
  ::fcntl(fds[0], F_SETFL, 0);
  drain();
  ::close(fds[0]);
  for (size_t at = 0; at + sizeof(TCallRecord) <= buffer.size(); at += sizeof(TCallRecord)) {
    TCallRecord record;
    std::memcpy(&record, buffer.data() + at, sizeof record);
    if (record.Index == -2) {
      outcome.Leaked = record.Answer[0] != 0;
    } else {
      outcome.Calls.push_back(record);
    }
  }
  if (WIFSIGNALED(waitStatus)) outcome.Signal = WTERMSIG(waitStatus);
  outcome.Exited = !outcome.TimedOut && !outcome.MemoryCeiling && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
  return outcome;
}

// The resource bounds of one export call on a file of fileSize bytes: the memory the call may take
// beyond what the process held before it, and the CPU time it may take. The multiple covers the file's
// bytes, their copies and one stream decoded to its limit of 16 times its stored size (with the
// buffer growth on the way); the allowance covers decodes held to their fixed allowance (32 MiB) with
// their copies, and the engine's own fixed costs.
constexpr int64_t kMemoryPerFileByte = 64;
constexpr int64_t kMemoryAllowance = int64_t{256} << 20;
// The slowest call of the tests (an export on a crafted file whose object-stream member is an array of 16
// million numbers) took 5.9 s of CPU under the sanitizers on a busy machine: 30 s is five times that.
constexpr double kSecondsPerCall = 30;
inline int64_t MemoryBound(int64_t fileSize) {
  return kMemoryPerFileByte * fileSize + kMemoryAllowance;
}
// The resident set at which a watched child is killed: far above every bound, far below the machine.
constexpr int64_t kResidentCeiling = int64_t{3} << 30;

// A call of the export on the path that answers its result as text.
inline TBoundedCall ExportCall(const TExportEntry& e, const std::string& path) {
  return [e, path]() -> std::string { return CallExport(e, path.c_str()); };
}

// Checks an outcome against the bounds, call i being on a file of sizes[i] bytes; empty when it holds,
// else what went wrong. names[i] names call i.
inline std::string CheckBounds(const TBatchOutcome& outcome, const std::vector<std::string>& names,
                               const std::vector<int64_t>& sizes) {
  std::string faults;
  auto name = [&](int32_t i) {
    return i >= 0 && i < static_cast<int32_t>(names.size()) ? names[static_cast<size_t>(i)] : std::string("?");
  };
  for (const TCallRecord& r : outcome.Calls) {
    const int64_t bound = MemoryBound(
        r.Index >= 0 && r.Index < static_cast<int32_t>(sizes.size()) ? sizes[static_cast<size_t>(r.Index)] : 0);
    if (r.CpuSeconds > kSecondsPerCall)
      faults += name(r.Index) + ": " + std::to_string(r.CpuSeconds) + " s of CPU time; ";
    // Under the sanitizer the live heap is held to the bound and the resident set to a loose multiple
    // of it (quarantine, redzones, shadow); without it the resident set is held to the bound.
    const int64_t residentBound = kUnderSanitizer ? 3 * bound + (int64_t{256} << 20) : bound;
    if (r.ResidentGrowth > residentBound)
      faults += name(r.Index) + ": resident growth " + std::to_string(r.ResidentGrowth >> 20) + " MiB; ";
    if (r.HeapPeak > bound) faults += name(r.Index) + ": heap peak " + std::to_string(r.HeapPeak >> 20) + " MiB; ";
  }
  if (outcome.TimedOut)
    faults += std::string(outcome.WallCeiling ? "hung (wall-time ceiling) in " : "out of CPU time in ") +
              name(outcome.Running()) + "; ";
  if (outcome.MemoryCeiling) faults += "memory ceiling reached in " + name(outcome.Running()) + "; ";
  if (outcome.Signal != 0 && !outcome.TimedOut && !outcome.MemoryCeiling)
    faults += "signal " + std::to_string(outcome.Signal) + " in " + name(outcome.Running()) + "; ";
  if (!outcome.Exited && outcome.Signal == 0 && !outcome.TimedOut && !outcome.MemoryCeiling)
    faults += "child failed in " + name(outcome.Running()) + "; ";
  if (outcome.Leaked) faults += "leaks; ";
  return faults;
}

// CheckBounds with every call on one file of fileSize bytes.
inline std::string CheckBounds(const TBatchOutcome& outcome, const std::vector<std::string>& names, int64_t fileSize) {
  return CheckBounds(outcome, names, std::vector<int64_t>(names.size(), fileSize));
}

}  // namespace kavrel::test
