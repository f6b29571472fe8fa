// The bridge to an outside Ghostscript library, loaded at run time by file name: the six functions of
// Ghostscript's published library interface, resolved by name, and one run of a command line through
// them in a child process of its own. One library at a time is loaded in the whole process; it is
// unloaded when the engine's module is unloaded or the process ends.
//
// Not for concurrent use: the handle and the function addresses are process-wide, and two runs must not
// overlap (the engine creates no threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavrel {

// The library loaded when no file name is given.
inline constexpr const char* kDefaultGhostscriptLibrary = "libgs.so.10";

// The state of the process-wide library.
enum : uint8_t {
  kGhostscriptNotLoaded = 0,
  kGhostscriptLoadFailed = 1,  // the file could not be loaded
  kGhostscriptIncomplete = 2,  // loaded, but at least one of the six functions is missing
  kGhostscriptReady = 3        // loaded with all six functions
};

// Unloads any library loaded before, then loads the file (nullptr or empty: kDefaultGhostscriptLibrary)
// and resolves the six functions; answers the new state. A library that is incomplete stays loaded until
// UnloadGhostscript.
uint8_t LoadGhostscript(const char* fileName);
// Frees the library when one is loaded; the state is then kGhostscriptNotLoaded.
void UnloadGhostscript();
uint8_t GhostscriptState();

// Keeps the library of the file mapped (a reference of its own, apart from the state above) until the
// next run ends, so that the run does not map it anew; GhostScriptInit's check hands it on this way. A
// second call replaces the first; the reference also ends with the process or the engine's module.
void RetainGhostscriptUntilNextRun(const char* fileName);

// The bounds of one run. Ghostscript runs in a child process of its own, which the bounds end: CPU
// time (RLIMIT_CPU), wall-clock time (the parent kills the child), and memory (the parent's watch of the
// child's resident set, with RLIMIT_AS at twice the limit behind it for an allocation faster than the
// watch; the watch alone holds under AddressSanitizer, whose shadow memory makes an address-space limit
// unusable).
struct TGhostscriptLimits {
  uint32_t CpuSeconds = 120;
  uint32_t WallSeconds = 300;
  uint64_t MemoryBytes = uint64_t{2} << 30;  // 2 GiB
};

// How a run ended.
enum class TGhostscriptEnd : uint8_t {
  NotRun,       // refused, or the library is not kGhostscriptReady, or no instance could be made
  Finished,     // Ghostscript returned: the code holds its result
  Died,         // the child ended without an answer (a crash inside Ghostscript)
  TimeLimit,    // ended at the CPU or wall-clock limit
  MemoryLimit,  // ended at the memory limit
};

// One run of a command line (arguments[0] the program name, never interpreted), in a child process
// forked for it: the child loads the library from the file, makes an instance, takes everything
// Ghostscript writes to its standard output and error (nothing reaches the host's), runs the arguments
// as they stand (no shell, no quoting: each string is one argument), exits and deletes the instance,
// sends its answer to the parent through a pipe and ends with _exit (no exit handlers, no flushing of the
// host's buffers). Ghostscript's temporary folder (TMPDIR, which -dSAFER lets it read and write) is a
// folder made empty for the run under the system's temporary path and removed with everything in it
// when the run ends. Nothing Ghostscript does reaches the caller's memory, stack or standard streams;
// a crash, a hang or a run past the limits ends the child only.
//
// The child is forked, not started anew: it may run nothing that needs a lock another thread of the
// caller holds at the fork. The engine creates no threads and holds none of its own locks here;
// Ghostscript's library is loaded only in the child, and the library's own loader and allocator locks
// are made usable in the child by the C library's fork. A child that blocks all the same is ended by
// the wall-clock limit.
//
// Answers true only when the run finished, with Ghostscript's result in code, of the command line and
// then of the exit that closes the device (0 success, -101 a normal quit, other negative values errors);
// false when nothing ran (end NotRun: the library is not kGhostscriptReady, no instance could be made,
// an argument holds a NUL, or no child could be started) and when the child ended otherwise (end Died,
// TimeLimit, MemoryLimit). With messages given, it receives what Ghostscript wrote on both streams (its
// first kMaxGhostscriptMessages bytes). The bridge's state in the caller's process stays
// kGhostscriptNotLoaded; a retained reference ends with the run.
inline constexpr size_t kMaxGhostscriptMessages = 64 * 1024;
bool RunGhostscript(const std::string& libraryFile, const std::vector<std::string>& arguments, int32_t& code,
                    std::string* messages = nullptr, const TGhostscriptLimits& limits = TGhostscriptLimits(),
                    TGhostscriptEnd* end = nullptr);

}  // namespace kavrel
