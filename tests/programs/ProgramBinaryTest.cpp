// The program files: each needs its own library at load time (and no other), does not start without it,
// finds it beside itself and in ../lib, and starts on the display with a path argument.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/programs/ProgramTestSupport.h"
#include "tests/support/TestUtil.h"

using namespace kavrel::test;
namespace fs = std::filesystem;

namespace {

std::string ProgramFile(const TExpectedProgram& p) {
  return std::string(KAVREL_PROGRAM_DIR) + "/" + p.Name;
}

// The library's file names in the build: the real file and the names that point to it.
std::vector<fs::path> LibraryFiles(const TExpectedProgram& p) {
  std::vector<fs::path> files;
  // With position 0, rfind only matches at the start of a name, so "libMerrin.so" also takes
  // libMerrin.so.0 but no name that merely contains it.
  for (const auto& entry : fs::directory_iterator(KAVREL_LIB_DIR))
    if (entry.path().filename().string().rfind(p.LibraryFile, 0) == 0) files.push_back(entry.path());
  return files;
}

// Copies the program (and, when asked, its library) into the folder.
void CopyProgram(const TExpectedProgram& p, const fs::path& folder, bool withLibrary) {
  fs::copy_file(ProgramFile(p), folder / p.Name);
  // Links are copied as links, so a relative one resolves to the copy in this folder and not to
  // the build's file.
  if (withLibrary)
    for (const fs::path& file : LibraryFiles(p))
      fs::copy(file, folder / file.filename(), fs::copy_options::copy_symlinks);
}

class ProgramBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ToolAvailable("readelf") || !ToolAvailable("ldd")) GTEST_SKIP() << "readelf or ldd missing";
  }
};

}  // namespace

TEST_F(ProgramBinary, NeedsOnlyItsOwnLibraryAndLooksBesideItself) {
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    const std::string dynamic = RunCommand("readelf -d " + ShellQuote(ProgramFile(p))).Output;
    for (const TExpectedProgram& other : ExpectedPrograms()) {
      // The closing bracket is left out of the search text so that a version may follow the name,
      // as in [libMerrin.so.0].
      const bool needed = dynamic.find("Shared library: [" + std::string(other.LibraryFile)) != std::string::npos;
      // Addresses can be compared because ExpectedPrograms returns the same static vector on each
      // call.
      EXPECT_EQ(needed, &other == &p) << other.LibraryFile;
    }
    EXPECT_NE(dynamic.find("[$ORIGIN:$ORIGIN/../lib"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find(KAVREL_LIB_DIR), std::string::npos) << "no absolute path of the build tree";
  }
}

TEST_F(ProgramBinary, DoesNotStartWithoutItsLibrary) {
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    TTempDir dir;
    CopyProgram(p, dir.Path(), false);
    // Dropping LD_LIBRARY_PATH keeps the caller's environment from leading the loader to the
    // library; 2>&1 catches the loader's complaint, which goes to stderr.
    const TCommandResult r = RunCommand("(env -u LD_LIBRARY_PATH " + ShellQuote(dir.File(p.Name)) + " 2>&1)");
    // 127 is the loader's exit code when a library cannot be found, but also the shell's for an
    // unknown command, so the output must name the library too.
    EXPECT_EQ(r.ExitCode, 127) << r.Output;
    EXPECT_NE(r.Output.find(p.LibraryFile), std::string::npos) << r.Output;
  }
}

TEST_F(ProgramBinary, FindsItsLibraryBesideItselfAndInLib) {
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    TTempDir beside;
    CopyProgram(p, beside.Path(), true);
    std::string ldd = RunCommand("env -u LD_LIBRARY_PATH ldd " + ShellQuote(beside.File(p.Name))).Output;
    EXPECT_NE(ldd.find("=> " + beside.Path() + "/" + p.LibraryFile), std::string::npos) << ldd;

    // In this layout the program's own folder holds no library, so the ../lib entry of the search
    // path has to lead to it.
    TTempDir tree;
    fs::create_directories(tree.File("bin"));
    fs::create_directories(tree.File("lib"));
    fs::copy_file(ProgramFile(p), tree.File("bin/") + p.Name);
    for (const fs::path& file : LibraryFiles(p))
      fs::copy(file, tree.File("lib/") + file.filename().string(), fs::copy_options::copy_symlinks);
    ldd = RunCommand("env -u LD_LIBRARY_PATH ldd " + ShellQuote(tree.File("bin/") + p.Name)).Output;
    EXPECT_NE(ldd.find("=> " + tree.Path() + "/bin/../lib/" + p.LibraryFile), std::string::npos) << ldd;
  }
}

TEST_F(ProgramBinary, InstalledWithTheLibraries) {
  TTempDir prefix;
  ASSERT_EQ(RunCommand(ShellQuote(KAVREL_CMAKE_COMMAND) + " --install " + ShellQuote(KAVREL_BUILD_DIR) + " --prefix " +
                       ShellQuote(prefix.Path()) + " >/dev/null")
                .ExitCode,
            0);
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    const std::string program = prefix.File("bin/") + p.Name;
    ASSERT_TRUE(fs::exists(program));
    // The library is found inside the installation, wherever its library folder is.
    const std::string ldd = RunCommand("env -u LD_LIBRARY_PATH ldd " + ShellQuote(program)).Output;
    const size_t arrow = ldd.find(std::string(p.LibraryFile) + ".0 => ");
    ASSERT_NE(arrow, std::string::npos) << ldd;
    // Cut at the end of this line, so that another library's path cannot satisfy the check below.
    const std::string resolved = ldd.substr(arrow, ldd.find('\n', arrow) - arrow);
    EXPECT_NE(resolved.find("=> " + prefix.Path() + "/"), std::string::npos) << resolved;
  }
}

TEST_F(ProgramBinary, StartsOnTheDisplayWithAPathArgument) {
  // GtkReady also points the XDG folders to a private place, and the program started below
  // inherits that environment.
  if (!GtkReady()) GTEST_SKIP() << "no display";
  TTempDir dir;
  WriteFileBytes(dir.File("doc.pdf"), RichDocument());
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    const std::string program = ProgramFile(p);
    const std::string path = dir.File("doc.pdf");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit leaves the child without running the test process's
      // exit handlers; the status reported below is then 126 * 256 = 32256.
      _exit(126);
    }
    // Running after a second: it loaded, opened the display and shows its window.
    int status = 0;
    pid_t done = 0;
    // At most 20 waits of 50 ms, one second in all; waitpid answers 0 while the program runs, and
    // another answer ends the loop.
    for (int i = 0; i < 20 && done == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = waitpid(pid, &status, WNOHANG);
    }
    EXPECT_EQ(done, 0) << "the program ended with status " << status;
    // A program that has ended was already reaped by the loop, and its pid may belong to another
    // process by now, so only a running one is signalled. The blocking waitpid then collects it.
    if (done == 0) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
  }
}
