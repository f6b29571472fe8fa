/*
 * Gives the tests their access to the outside world: shell commands, temporary files, the corpus
 * folder, and small builders and parsers for bytes and text. The tool helpers all end in
 * RunCommand, which goes through popen and repeats runs that did not exit by themselves; they
 * differ in which exit codes or results they count as success. Text put into a command line is
 * parsed by the shell, so paths pass through ShellQuote first. Failures come back as -1, false or
 * an empty optional, but reading or writing a file and making a temporary folder throw.
 */
#include "tests/support/TestUtil.h"

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavrel::test {

namespace {

// One run of the command; ran is false when it could not be started or did not exit by itself.
TCommandResult RunOnce(const std::string& command, bool& ran) {
  TCommandResult result;
  ran = false;
  std::string full = command + " 2>/dev/null";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return result;
  // The output is read to its end before pclose, since a command still writing would otherwise
  // lose its reader. Appending by count keeps zero bytes of binary output.
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
  const int status = pclose(pipe);
  ran = status != -1 && WIFEXITED(status);
  result.ExitCode = ran ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

TCommandResult RunCommand(const std::string& command) {
  // On a loaded machine a command can fail to start (no memory for the process) or be killed (by the
  // kernel when memory runs out) through no fault of its own: such a run is tried again, twice, so that
  // a comparison with an outside tool does not quietly lose its cases.
  bool ran = false;
  TCommandResult result = RunOnce(command, ran);
  // Only a run without an exit status is repeated; a nonzero exit code is an answer and returns at
  // once. A command may therefore run up to three times and must bear repetition. Output of an
  // abandoned run is dropped with its result.
  for (int attempt = 1; attempt < 3 && !ran; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    result = RunOnce(command, ran);
  }
  return result;
}

std::optional<std::string> RunWithInputFile(const std::string& command, const std::string& input, bool asArgument) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/kavrel-input-XXXXXX";
  // mkstemp replaces the six X in place, so path holds the real name from here on.
  const int fd = mkstemp(path.data());
  if (fd < 0) return std::nullopt;
  // A short write counts as a failure, so the command never sees a truncated input.
  const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  std::optional<std::string> result;
  if (written) {
    // Because the input is a file and not a pipe, a repeated run reads it again from the start.
    TCommandResult r = RunCommand(command + (asArgument ? " " : " < ") + ShellQuote(path));
    if (r.ExitCode == 0) result = std::move(r.Output);
  }
  unlink(path.c_str());
  return result;
}

int64_t DarkPixels(const std::string& ppm) {
  std::istringstream in(ppm);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  if (magic != "P6" || width <= 0 || height <= 0 || maxValue != 255) return -1;
  // Exactly one separator byte follows the maximum value. Skipping all white space here would
  // swallow pixel bytes that happen to have the value of a blank.
  in.get();
  const size_t start = static_cast<size_t>(in.tellg());
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  if (start + bytes > ppm.size()) return -1;
  int64_t dark = 0;
  for (size_t i = start; i < start + bytes; i += 3) {
    const int sum = static_cast<uint8_t>(ppm[i]) + static_cast<uint8_t>(ppm[i + 1]) + static_cast<uint8_t>(ppm[i + 2]);
    // The limit is 384 on the sum of the three channels: 127, 128, 128 (383) is dark, 128, 128,
    // 128 is not.
    if (sum < 3 * 128) ++dark;
  }
  return dark;
}

int64_t DarkPixelsOfFirstPage(const std::string& pdf) {
  std::string out;
  // The loop check comes first so that pdftoppm is not even started on such a file.
  if (PopplerLoopsOn(pdf) || !RunCapture("pdftoppm -r 30 -f 1 -l 1 " + ShellQuote(pdf), out)) return -1;
  return DarkPixels(out);
}

bool RunCapture(const std::string& command, std::string& out) {
  TCommandResult r = RunCommand(command);
  out = std::move(r.Output);
  return r.ExitCode == 0;
}

std::optional<std::string> QpdfOutput(const std::string& arguments) {
  TCommandResult r = RunCommand("qpdf " + arguments);
  if (r.ExitCode != 0 && r.ExitCode != 3) return std::nullopt;
  return std::move(r.Output);
}

bool QpdfEncrypt(const std::string& in, const std::string& arguments, const std::string& out) {
  return QpdfRewrite(in, "--encrypt " + arguments, out);
}

// These strings reach the shell unquoted, so '' becomes an empty argument and keeps the later ones
// in position. QpdfRewrite adds the "--" that ends the encryption options.
const TQpdfEncryption kQpdfEncryptions[6] = {
    {"rc4-40", "--encrypt '' owner 40"},
    {"rc4-128", "--encrypt '' owner 128 --use-aes=n"},
    {"aes-128", "--encrypt '' owner 128 --use-aes=y"},
    {"aes-256", "--encrypt '' owner 256"},
    {"aes-128-objstm", "--object-streams=generate --encrypt '' owner 128 --use-aes=y"},
    {"aes-256-objstm", "--object-streams=generate --encrypt '' owner 256"},
};

bool QpdfRewrite(const std::string& in, const std::string& arguments, const std::string& out) {
  // An old output must go first, because the existence of the file is the only sign of success;
  // the exit code is ignored, as qpdf also exits nonzero when it wrote the file with warnings. For
  // the same reason in and out must be different files.
  std::filesystem::remove(out);
  RunCommand("qpdf --allow-weak-crypto " + arguments + " -- " + ShellQuote(in) + " " + ShellQuote(out));
  return std::filesystem::exists(out);
}

bool ToolAvailable(const std::string& program) {
  return RunCommand("command -v " + ShellQuote(program) + " >/dev/null").ExitCode == 0;
}

bool PopplerLoopsOn(const std::string& path) {
  // A form field dictionary that is its own widget's parent, shared by two pages.
  static const char* const kFiles[] = {"qpdf/qpdf/qtest/qpdf/shared-unnamed-field.pdf"};
  for (const char* file : kFiles) {
    const std::string_view name(file);
    // Compares the end of the path, so the corpus may lie anywhere. Without the length test the
    // subtraction would wrap for a short path and compare would throw.
    if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) return true;
  }
  return false;
}

// Time spent in child processes, such as tools started by RunCommand, is not included.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped within single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: a'b becomes 'a'\''b'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string FromHex(std::string_view hex) {
  // Setting bit 0x20 folds upper case to lower, so F and f both give 15. Nothing checks the
  // characters: the input must be hexadecimal digits and blanks.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // Blanks go before the digits are paired, so "4 A" is one byte, 0x4A.
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  std::string bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(digit(digits[i]) * 16 + digit(digits[i + 1]));
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string U16(uint32_t value) {
  // Higher bits are dropped, which I16 relies on: -2 becomes FF FE.
  return std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

std::string U32(uint32_t value) {
  return U16(value >> 16) + U16(value & 0xFFFF);
}

std::string I16(int32_t value) {
  return U16(static_cast<uint32_t>(value) & 0xFFFF);
}

std::string Sfnt(const std::map<std::string, std::string>& tables, uint32_t version) {
  std::string dir = U32(version) + U16(static_cast<uint32_t>(tables.size())) + U16(0) + U16(0) + U16(0);
  std::string body;
  // Data starts after the 12-byte header and a 16-byte entry for each table, so tags must be four
  // characters long. Two tables of 5 and 8 bytes start at 44 and, after padding, 52.
  const size_t offset = 12 + 16 * tables.size();
  for (const auto& [tag, data] : tables) {
    dir += tag + U32(0) + U32(static_cast<uint32_t>(offset + body.size())) + U32(static_cast<uint32_t>(data.size()));
    body += data;
    // The outer remainder avoids four needless bytes after data that is already aligned: 5 bytes
    // get 3 zeros, 8 get none. The entry keeps the unpadded length.
    body.append((4 - data.size() % 4) % 4, '\0');
  }
  return dir + body;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string Offset10(size_t value) {
  std::string s = std::to_string(value);
  // A number of more than ten digits is returned whole; the min keeps the count of zeros from
  // wrapping.
  return std::string(10 - std::min<size_t>(10, s.size()), '0') + s;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\r\n\f\v", at);
    if (at == std::string_view::npos) break;
    // The last word may have no blank after it; npos is then cut to the end of the text.
    const size_t end = std::min(text.find_first_of(" \t\r\n\f\v", at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::array<double, 4>> FourNumbers(std::string_view text) {
  std::array<double, 4> numbers{};
  size_t run = 0;
  for (const std::string& word : Words(text)) {
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // The whole word must be consumed, so "612pt" is no number, and a digit is required because
    // strtod also accepts words such as "nan" and "inf".
    const bool number = end == word.c_str() + word.size() && word.find_first_of("0123456789") != std::string::npos;
    // Any other word restarts the count, and later numbers overwrite the stored ones: "5 x 0 0 612
    // 792" gives 0, 0, 612, 792.
    run = number ? run + 1 : 0;
    if (number) numbers[run - 1] = value;
    if (run == 4) return numbers;
  }
  return std::nullopt;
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
  std::error_code ec;
  // The error_code form answers false for a missing folder instead of throwing.
  return std::filesystem::is_directory(KAVREL_CORPUS_DIR, ec);
}

std::string CorpusMissingMessage() {
  return std::string("corpus missing: no folder ") + KAVREL_CORPUS_DIR +
         " (put the shared/corpus folder beside the checkout, or configure with -DKAVREL_CORPUS_DIR=<folder>)";
}

std::vector<std::string> CorpusFiles(const std::string& relativeFolder) {
  std::vector<std::string> files;
  std::error_code ec;
  std::filesystem::path root = CorpusPath(relativeFolder);
  if (!std::filesystem::is_directory(root, ec)) return files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // Only this copy of the extension is lower-cased, so files ending in .PDF are found too and
    // keep their real path.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".pdf") files.push_back(entry.path().string());
  }
  // Directory iteration has no defined order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavrel-test-XXXXXX";
  // mkdtemp fills in the name in place. When it fails, the constructor throws and no destructor
  // runs, so nothing is removed.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Errors are swallowed, since an exception leaving a destructor would end the test process.
  std::filesystem::remove_all(FPath, ec);
}

}  // namespace kavrel::test
