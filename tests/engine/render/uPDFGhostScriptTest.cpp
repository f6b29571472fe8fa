// The Ghostscript bridge: the load states of real and foreign libraries, one library at a time, runs
// that unload on every path and keep Ghostscript's output away from the host's standard streams, runs in
// a child process whose crash or runaway ends only it, and a private temporary folder for each run.
#include "engine/render/uPDFGhostScript.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/GhostscriptSupport.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::GhostscriptInstalled;

// True when the library is mapped into the process now (nothing is loaded by asking).
bool LibraryMapped(const char* fileName) {
  void* handle = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

// Ends a process of its own (GoogleTest's threadsafe death-test style runs this executable again for the
// one test, so no other test has pinned the library there): exit code 0 when no check failed, else 1
// with the first failure on standard error. _exit: the allocations Ghostscript leaves are not the
// question there.
[[noreturn]] void EndChecks(const std::string& failure) {
  if (!failure.empty()) std::fputs(failure.c_str(), stderr);
  std::fflush(stderr);
  ::_exit(failure.empty() ? 0 : 1);
}

std::string SecondLoadChecks() {
  if (LibraryMapped(kDefaultGhostscriptLibrary)) return "mapped before any load";
  if (LoadGhostscript(nullptr) != kGhostscriptReady || LoadGhostscript(nullptr) != kGhostscriptReady)
    return "not ready";
  if (!LibraryMapped(kDefaultGhostscriptLibrary)) return "not mapped after two loads";
  // One unload frees it: the second load did not take a second reference.
  UnloadGhostscript();
  if (LibraryMapped(kDefaultGhostscriptLibrary)) return "still mapped after one unload";
  // A failed load after a good one leaves nothing loaded either.
  if (LoadGhostscript(nullptr) != kGhostscriptReady) return "not ready again";
  if (LoadGhostscript("/nonexistent/libgs.so") != kGhostscriptLoadFailed) return "missing file not state 1";
  if (LibraryMapped(kDefaultGhostscriptLibrary)) return "still mapped after a failed load";
  UnloadGhostscript();
  return {};
}

std::string RetainChecks() {
  RetainGhostscriptUntilNextRun(nullptr);
  if (!LibraryMapped(kDefaultGhostscriptLibrary)) return "not mapped while retained";
  if (GhostscriptState() != kGhostscriptNotLoaded) return "retaining changed the state";
  int32_t code = -1;
  if (!RunGhostscript(kDefaultGhostscriptLibrary,
                      {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dNODISPLAY", "-c", "quit"}, code))
    return "did not run";
  if (LibraryMapped(kDefaultGhostscriptLibrary)) return "still mapped after the run";
  // A run that cannot start ends the reference as well.
  struct TRefused {
    const char* LibraryFile;
    std::vector<std::string> Arguments;
  };
  const TRefused refused[] = {
      {"libz.so.1", {"bridge"}},
      // Refused before anything is loaded, the reference still ends.
      {kDefaultGhostscriptLibrary, {"bridge", std::string("-sOutputFile=a\0b", 16)}},
  };
  for (const TRefused& r : refused) {
    RetainGhostscriptUntilNextRun(nullptr);
    if (!LibraryMapped(kDefaultGhostscriptLibrary))
      return std::string("not mapped while retained before ") + r.LibraryFile;
    if (RunGhostscript(r.LibraryFile, r.Arguments, code)) return std::string("ran with ") + r.LibraryFile;
    if (LibraryMapped(kDefaultGhostscriptLibrary))
      return std::string("still mapped after a run that did not start, with ") + r.LibraryFile;
  }
  return {};
}

std::string ThreeRunChecks() {
  test::TTempDir dir;
  for (int i = 0; i < 3; ++i) {
    const std::string output = dir.File("page" + std::to_string(i) + ".ps");
    int32_t code = -1;
    if (!RunGhostscript(kDefaultGhostscriptLibrary,
                        {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ps2write", "-sOutputFile=" + output,
                         "-c", "newpath 0 0 moveto 100 100 lineto stroke showpage"},
                        code))
      return "run " + std::to_string(i) + " did not run";
    if (code != 0) return "run " + std::to_string(i) + " answered " + std::to_string(code);
    if (test::ReadFileBytes(output).empty()) return "run " + std::to_string(i) + " wrote nothing";
    if (GhostscriptState() != kGhostscriptNotLoaded || LibraryMapped(kDefaultGhostscriptLibrary))
      return "run " + std::to_string(i) + " left the library loaded";
  }
  return {};
}

TEST(GhostscriptBridge, LoadStatesAndUnload) {
  struct TCase {
    const char* FileName;
    uint8_t State;
    bool NeedsGhostscript;
  };
  const TCase cases[] = {
      {"libz.so.1", kGhostscriptIncomplete, false},  // a library, but not Ghostscript's
      {"/nonexistent/folder/libgs.so.10", kGhostscriptLoadFailed, false},
      {"", kGhostscriptReady, true},  // the default library
      {nullptr, kGhostscriptReady, true},
      {kDefaultGhostscriptLibrary, kGhostscriptReady, true},
  };
  const bool installed = GhostscriptInstalled();
  test::PinGhostscriptLibrary();
  for (const TCase& c : cases) {
    if (c.NeedsGhostscript && !installed) continue;
    SCOPED_TRACE(c.FileName ? c.FileName : "(nullptr)");
    EXPECT_EQ(LoadGhostscript(c.FileName), c.State);
    EXPECT_EQ(GhostscriptState(), c.State);
    UnloadGhostscript();
    EXPECT_EQ(GhostscriptState(), kGhostscriptNotLoaded);
  }
}

// Run at exit after the static objects made later are destroyed: exit code 0 when the library was
// unloaded by then.
void CheckUnloadedAtExit() {
  ::_exit(LibraryMapped(kDefaultGhostscriptLibrary) ? 1 : 0);
}

// A library still loaded when the process ends (or the engine's module is unloaded) is freed.
TEST(GhostscriptBridgeDeathTest, LibraryStillLoadedIsFreedAtExit) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the bridge's process-wide state exists, so it runs after that is destroyed.
        std::atexit(CheckUnloadedAtExit);
        if (LoadGhostscript(nullptr) != kGhostscriptReady || !LibraryMapped(kDefaultGhostscriptLibrary)) ::_exit(2);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(GhostscriptBridgeDeathTest, SecondLoadReplacesTheFirst) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndChecks(SecondLoadChecks()), ::testing::ExitedWithCode(0), "");
}

TEST(GhostscriptBridgeDeathTest, RetainedLibraryStaysMappedUntilTheNextRun) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndChecks(RetainChecks()), ::testing::ExitedWithCode(0), "");
}

TEST(GhostscriptBridgeDeathTest, RunsThreeTimesInOneProcessAndUnloadsAfterEach) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndChecks(ThreeRunChecks()), ::testing::ExitedWithCode(0), "");
}

TEST(GhostscriptBridge, NoRunWithoutACompleteLibrary) {
  struct TCase {
    const char* FileName;
    std::vector<std::string> Arguments;
  };
  const TCase cases[] = {
      {"/nonexistent/libgs.so.10", {"bridge", "-dBATCH"}},
      {"libz.so.1", {"bridge", "-dBATCH"}},
      // An argument with a NUL in it is refused before anything is loaded.
      {kDefaultGhostscriptLibrary, {"bridge", std::string("-sOutputFile=a\0b", 16)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FileName);
    int32_t code = 7;
    EXPECT_FALSE(RunGhostscript(c.FileName, c.Arguments, code));
    EXPECT_EQ(GhostscriptState(), kGhostscriptNotLoaded);
  }
}

// Everything Ghostscript writes, on its standard output and its error output, is discarded or kept for
// the caller: the process's descriptors 1 and 2 receive nothing, for runs that print and runs that fail.
TEST(GhostscriptBridge, OutputAndErrorsNeverReachTheHostStreams) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  test::PinGhostscriptLibrary();
  int32_t printed = 1, failed = 0, kept = 1, flooded = 1;
  std::string messages, flood;
  bool ranPrinted = false, ranFailed = false, ranKept = false, ranFlooded = false;
  const std::string captured = test::CapturedStreams([&] {
    ranPrinted = RunGhostscript(
        kDefaultGhostscriptLibrary,
        {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-c", "(hello from gs) = flush"}, printed);
    ranFailed = RunGhostscript(
        kDefaultGhostscriptLibrary,
        {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-f/nonexistent/input.pdf"}, failed);
    // Kept for the caller when asked for, and bounded.
    ranKept = RunGhostscript(kDefaultGhostscriptLibrary,
                             {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-c",
                              "(hello from gs) = flush", "-f/nonexistent/input.pdf"},
                             kept, &messages);
    ranFlooded = RunGhostscript(kDefaultGhostscriptLibrary,
                                {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-c",
                                 "0 1 20000 { pop (0123456789) = } for"},
                                flooded, &flood);
  });
  EXPECT_TRUE(ranPrinted);
  EXPECT_EQ(printed, 0);
  EXPECT_TRUE(ranFailed);
  EXPECT_LT(failed, 0);
  EXPECT_EQ(captured, "");
  EXPECT_TRUE(ranKept);
  EXPECT_LT(kept, 0);
  EXPECT_NE(messages.find("hello from gs"), std::string::npos) << messages;
  EXPECT_NE(messages.find("/nonexistent/input.pdf"), std::string::npos) << messages;
  EXPECT_TRUE(ranFlooded);
  EXPECT_EQ(flooded, 0);
  EXPECT_EQ(flood.size(), kMaxGhostscriptMessages);
  EXPECT_NE(flood.find("0123456789\n0123456789\n"), std::string::npos);
}

// Runs past a limit end the child, each case by the one watch it tests and within a bound of its own,
// nothing reaches the host's streams, and a plain run afterwards still works:
// - CPU time: Ghostscript spins with the wall clock out of reach (RLIMIT_CPU);
// - wall-clock time: a stand-in library idles, using no CPU time, for longer than the case allows (the
//   parent's clock);
// - memory: the stand-in touches fresh pages far past the limit, through no allocator that could fail
//   first (the parent's watch of the resident set; the address-space limit behind it lies twice as far).
// A stand-in that no watch ends idles 10 s and answers success, so that each case fails, and fails its
// bound, without the watch it tests.
TEST(GhostscriptBridge, RunawayRunsEndAtTheirLimits) {
  struct TCase {
    const char* Name;
    bool Fake;
    const char* Run;  // what the stand-in does ($KAVREL_FAKE_GS_RUN)
    TGhostscriptLimits Limits;
    TGhostscriptEnd End;
    double MaxSeconds;
  };
  const TCase cases[] = {
      {"CPU time", false, nullptr, {1, 120, uint64_t{2} << 30}, TGhostscriptEnd::TimeLimit, 8},
      {"wall-clock time", true, "sleep", {120, 1, uint64_t{2} << 30}, TGhostscriptEnd::TimeLimit, 4},
      {"memory", true, "allocate", {120, 120, uint64_t{64} << 20}, TGhostscriptEnd::MemoryLimit, 4},
  };
  const std::vector<std::string> spin = {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage",
                                         "-c",     "{} loop"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.Fake && !GhostscriptInstalled()) continue;
    if (!c.Fake) test::PinGhostscriptLibrary();
    if (c.Run) ::setenv("KAVREL_FAKE_GS_RUN", c.Run, 1);
    int32_t code = 0;
    bool ran = true;
    std::string messages;
    TGhostscriptEnd end = TGhostscriptEnd::Finished;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(test::CapturedStreams([&] {
                ran =
                    RunGhostscript(c.Fake ? KAVREL_FAKE_GHOSTSCRIPT : kDefaultGhostscriptLibrary,
                                   c.Fake ? std::vector<std::string>{"bridge"} : spin, code, &messages, c.Limits, &end);
              }),
              "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::unsetenv("KAVREL_FAKE_GS_RUN");
    EXPECT_FALSE(ran);
    EXPECT_EQ(end, c.End);
    EXPECT_LT(seconds, c.MaxSeconds);
    EXPECT_EQ(GhostscriptState(), kGhostscriptNotLoaded);
  }
  if (!GhostscriptInstalled()) return;
  int32_t code = -1;
  TGhostscriptEnd end = TGhostscriptEnd::NotRun;
  EXPECT_TRUE(RunGhostscript(kDefaultGhostscriptLibrary,
                             {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-c", "quit"}, code,
                             nullptr, TGhostscriptLimits{5, 30, uint64_t{1} << 30}, &end));
  EXPECT_EQ(end, TGhostscriptEnd::Finished);
}

// A crash inside Ghostscript (a page tree whose walk overflows its stack) ends the child, and the run
// answers false with the end Died; a library that is not Ghostscript's runs nothing (NotRun).
TEST(GhostscriptBridge, ACrashEndsOnlyTheChild) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  test::PinGhostscriptLibrary();
  test::TTempDir dir;
  const std::string deep = dir.File("deep.pdf");
  test::WriteFileBytes(deep, test::DeepPageTreePdf());
  int32_t code = 0;
  TGhostscriptEnd end = TGhostscriptEnd::Finished;
  bool ran = true;
  EXPECT_EQ(test::CapturedStreams([&] {
              ran = RunGhostscript(kDefaultGhostscriptLibrary,
                                   {"bridge", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-f" + deep},
                                   code, nullptr, TGhostscriptLimits(), &end);
            }),
            "");
  EXPECT_FALSE(ran);
  EXPECT_EQ(end, TGhostscriptEnd::Died);
  EXPECT_FALSE(RunGhostscript("libz.so.1", {"bridge", "-dBATCH"}, code, nullptr, TGhostscriptLimits(), &end));
  EXPECT_EQ(end, TGhostscriptEnd::NotRun);
}

// Each run has a temporary folder of its own (the one -dSAFER lets Ghostscript read and write), made
// under the temporary path and removed after the run; the temporary path itself is out of reach.
TEST(GhostscriptBridge, EachRunHasAPrivateTemporaryFolder) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  test::PinGhostscriptLibrary();
  test::TTempDir dir;
  const test::TTemporaryPathIn temporaryPath(dir.Path());
  const std::string escaped = dir.File("escaped.txt");
  int32_t code = -1;
  std::string messages;
  // Ghostscript's own temporary file, its name printed.
  ASSERT_TRUE(RunGhostscript(kDefaultGhostscriptLibrary,
                             {"bridge", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-c",
                              "null (w) .tempfile closefile print flush"},
                             code, &messages));
  EXPECT_EQ(code, 0) << messages;
  const std::filesystem::path made(messages);
  EXPECT_EQ(made.parent_path().parent_path(), std::filesystem::path(dir.Path())) << messages;
  EXPECT_TRUE(made.parent_path().filename().string().starts_with("kavrel-gs-")) << messages;
  // A file named in the temporary path itself may not be written.
  ASSERT_TRUE(RunGhostscript(kDefaultGhostscriptLibrary,
                             {"bridge", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-c",
                              "(" + escaped + ") (w) file closefile"},
                             code, &messages));
  EXPECT_LT(code, 0);
  EXPECT_NE(messages.find("invalidfileaccess"), std::string::npos) << messages;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace kavrel
