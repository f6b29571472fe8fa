// Helpers shared by the tests: running outside tools, temporary folders, fixture paths.
#pragma once

#include <array>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::test {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> FOld;
};

struct TCommandResult {
  int ExitCode = -1;
  std::string Output;  // standard output
};

// Runs a command line through the shell; standard error is discarded. A run that could not start or that
// was ended by a signal is tried again (twice); ExitCode is -1 when no run exited by itself.
TCommandResult RunCommand(const std::string& command);
// Writes the input to a private temporary file and runs the command with that file as standard input
// (or, with asArgument, as its last argument); the standard output when the command exits 0.
std::optional<std::string> RunWithInputFile(const std::string& command, const std::string& input,
                                            bool asArgument = false);
// Runs a command; true when it exits with status 0. Its standard output goes to out.
bool RunCapture(const std::string& command, std::string& out);
// The standard output of a qpdf command line (the arguments after "qpdf") when qpdf succeeds: exit code 0,
// or 3 (success with warnings).
std::optional<std::string> QpdfOutput(const std::string& arguments);
// True when the program is on the PATH.
bool ToolAvailable(const std::string& program);
// True for the corpus files on which poppler's tools (pdfinfo without -meta, pdffonts, pdfimages,
// pdftotext, pdftoppm) loop, busy, until their time limit: a comparison with them skips such a file at once,
// as it would once the time limit ended the tool.
bool PopplerLoopsOn(const std::string& path);
// The number of pixels darker than mid-grey of a binary PPM (P6) image, -1 when it is no such image.
int64_t DarkPixels(const std::string& ppm);
// The dark pixels of page 1 of a PDF file as pdftoppm draws it at 30 dpi; -1 when pdftoppm fails.
int64_t DarkPixelsOfFirstPage(const std::string& pdf);
// Writes "out" as "in" encrypted by qpdf with the --encrypt arguments (user owner length [options]);
// true when the file was made.
bool QpdfEncrypt(const std::string& in, const std::string& arguments, const std::string& out);
// Writes "out" as qpdf makes it from "in" with the arguments (any options, weak ciphers allowed, for
// example "--object-streams=generate --encrypt user owner 128 --use-aes=y"); true when it was made.
bool QpdfRewrite(const std::string& in, const std::string& arguments, const std::string& out);
// The encrypted copies a test makes of a file with QpdfRewrite: every cipher with an empty user password
// and the owner password "owner", classic and (for AES) in object streams.
struct TQpdfEncryption {
  const char* Name;
  const char* Arguments;
};
extern const TQpdfEncryption kQpdfEncryptions[6];
// The CPU time the calling thread has used, in seconds: what a test that bounds the time of work judges,
// so that a loaded machine does not decide.
double ThreadCpuSeconds();
// Quotes a path for the shell.
std::string ShellQuote(const std::string& text);

// Bytes from hexadecimal digits, two a byte (blanks are passed over, a last odd digit is dropped), and
// bytes as lower-case hexadecimal digits.
std::string FromHex(std::string_view hex);
std::string ToHex(std::string_view bytes);
// The bytes of the given values (each cut to 8 bits).
std::string Bytes(std::initializer_list<int> values);
// Big-endian 16- and 32-bit values, as font programs store their numbers.
std::string U16(uint32_t value);
std::string U32(uint32_t value);
// A signed 16-bit value in two big-endian bytes (two's complement).
std::string I16(int32_t value);
// An sfnt font program of the tables (tag -> data), in tag order, each padded to four bytes; the table
// checksums are 0.
std::string Sfnt(const std::map<std::string, std::string>& tables, uint32_t version = 0x00010000);
// A number written with ten digits, zeros in front (as a cross-reference entry writes an offset).
std::string Offset10(size_t value);
// The words of a text: its runs of characters other than blanks, tabs and line breaks.
std::vector<std::string> Words(std::string_view text);
// True when the text is one or more decimal digits.
bool AllDigits(std::string_view text);
// The first four numbers in a row among the words of a text ("0.00 0.00 612.00 792.00", as pdfinfo
// prints a box), if there are four.
std::optional<std::array<double, 4>> FourNumbers(std::string_view text);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The corpus of real PDF files: the folder the build names in KAVREL_CORPUS_DIR (by default the
// shared/corpus folder beside the checkout). The path of a file in it, and whether the folder exists.
std::string CorpusPath(const std::string& relative);
bool CorpusAvailable();
// Why a corpus test is skipped: the folder that is missing and how to name another.
std::string CorpusMissingMessage();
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

// Skips the running GoogleTest test, with CorpusMissingMessage(), when the corpus folder is missing. The
// switch keeps the macro one statement, safe after an unbraced if.
#define KAVREL_SKIP_WITHOUT_CORPUS()         \
  switch (0)                                 \
  case 0:                                    \
  default:                                   \
    if (::kavrel::test::CorpusAvailable()) { \
    } else                                   \
      GTEST_SKIP() << ::kavrel::test::CorpusMissingMessage()
