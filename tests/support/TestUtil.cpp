#include "tests/support/TestUtil.h"

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavrel::test {

TCommandResult RunCommand(const std::string& command) {
  TCommandResult result;
  std::string full = command + " 2>/dev/null";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
  int status = pclose(pipe);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<std::string> RunWithInputFile(const std::string& command, const std::string& input, bool asArgument) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/kavrel-input-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return std::nullopt;
  const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  std::optional<std::string> result;
  if (written) {
    TCommandResult r = RunCommand(command + (asArgument ? " " : " < ") + ShellQuote(path));
    if (r.ExitCode == 0) result = std::move(r.Output);
  }
  unlink(path.c_str());
  return result;
}

bool RunCapture(const std::string& command, std::string& out) {
  TCommandResult r = RunCommand(command);
  out = std::move(r.Output);
  return r.ExitCode == 0;
}

bool QpdfEncrypt(const std::string& in, const std::string& arguments, const std::string& out) {
  std::filesystem::remove(out);
  RunCommand("qpdf --allow-weak-crypto --encrypt " + arguments + " -- " + ShellQuote(in) + " " + ShellQuote(out));
  return std::filesystem::exists(out);
}

bool ToolAvailable(const std::string& program) {
  return RunCommand("command -v " + ShellQuote(program) + " >/dev/null").ExitCode == 0;
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string CorpusPath(const std::string& relative) {
  return std::string(KAVREL_CORPUS_DIR) + "/" + relative;
}

bool CorpusAvailable() {
  return std::filesystem::is_directory(KAVREL_CORPUS_DIR);
}

std::vector<std::string> CorpusFiles(const std::string& relativeFolder) {
  std::vector<std::string> files;
  std::error_code ec;
  std::filesystem::path root = CorpusPath(relativeFolder);
  if (!std::filesystem::is_directory(root, ec)) return files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".pdf") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavrel-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

}  // namespace kavrel::test
