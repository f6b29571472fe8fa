// The bridge to an outside Ghostscript library, loaded at run time by file name: the six functions of
// Ghostscript's published library interface, resolved by name, and one run of a command line through
// them. One library at a time is loaded in the whole process; it is unloaded after every run and when
// the engine's module is unloaded or the process ends.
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

// One run of a command line (arguments[0] the program name, never interpreted): loads the library from
// the file, makes an instance, discards everything Ghostscript writes to its standard output and error
// (nothing reaches the host's), runs the arguments as they stand (no shell, no quoting: each string is
// one argument), then exits and deletes the instance and unloads the library, on every path. Answers
// false when nothing ran (the library is not kGhostscriptReady, no instance could be made, or an
// argument holds a NUL); otherwise true with Ghostscript's result in code, of the command line and
// then of the exit that closes the device (0 success, -101 a normal quit, other negative values errors).
// With messages given, it receives what Ghostscript wrote on both streams (its first
// kMaxGhostscriptMessages bytes), which still reaches neither of the host's.
inline constexpr size_t kMaxGhostscriptMessages = 64 * 1024;
bool RunGhostscript(const std::string& libraryFile, const std::vector<std::string>& arguments, int32_t& code,
                    std::string* messages = nullptr);

}  // namespace kavrel
