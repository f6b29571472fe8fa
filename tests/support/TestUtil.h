// Helpers shared by the tests: running outside tools, temporary folders, fixture paths.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel::test {

struct TCommandResult {
  int ExitCode = -1;
  std::string Output;  // standard output
};

// Runs a command line through the shell; standard error is discarded.
TCommandResult RunCommand(const std::string& command);
// Writes the input to a private temporary file and runs the command with that file as standard input
// (or, with asArgument, as its last argument); the standard output when the command exits 0.
std::optional<std::string> RunWithInputFile(const std::string& command, const std::string& input,
                                            bool asArgument = false);
// Runs a command; true when it exits with status 0. Its standard output goes to out.
bool RunCapture(const std::string& command, std::string& out);
// True when the program is on the PATH.
bool ToolAvailable(const std::string& program);
// Writes "out" as "in" encrypted by qpdf with the --encrypt arguments (user owner length [options]);
// true when the file was made.
bool QpdfEncrypt(const std::string& in, const std::string& arguments, const std::string& out);
// Quotes a path for the shell.
std::string ShellQuote(const std::string& text);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The path of a file of the shared corpus, and whether it exists.
std::string CorpusPath(const std::string& relative);
bool CorpusAvailable();
// Every PDF file below a folder of the corpus, sorted.
std::vector<std::string> CorpusFiles(const std::string& relativeFolder);

// A private temporary folder (mkdtemp), removed with its content at the end of its life.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

}  // namespace kavrel::test
