// The skeleton every export of the information libraries follows: the two forms of the path and the
// file-system name each stands for, the existence and extension checks with their result codes, the
// protection of the file's attributes for the length of the call, the engine step through a facade made
// and freed within the call, the raw read of the whole file (mapped, not copied) with its searches, and
// the library-wide result text.
//
// Each library links its own copy of this code, so each has its own state; calls into one library must
// not overlap.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32) && !defined(_WIN64)
#define KAVREL_STDCALL __stdcall
#else
#define KAVREL_STDCALL
#endif

#define KAVREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace kavrel {

class TKavrel;
class TFileMapping;

namespace exports {

// Result codes shared by all exports.
constexpr int32_t kNoSuchFile = 9001;
constexpr int32_t kNotAPdfPath = 9002;
constexpr int32_t kFileTooLarge = 9101;
extern const char* const kNoSuchFileText;     // "9001"
extern const char* const kNotAPdfPathText;    // "9002"
extern const char* const kEngineFailureText;  // "9999"
extern const char* const kEmptyText;          // ""

// Which form of the path the existence check and the attribute steps use.
enum class TPathForm { Given, Trimmed };

// The given path stripped of leading and trailing characters of code 32 or lower.
std::string TrimmedPath(std::string_view given);
// The name the file system is asked for, for a path an export was given: the bytes as given when a
// regular file has them (a UTF-8 path, as shells and file choosers hand them over), else the bytes
// read as Windows-1252 (the libraries' text encoding) and written in UTF-8. When exists is given it
// tells whether a regular file has the name answered; this is the one existence check of a path.
std::string FileSystemName(std::string_view path, bool* exists = nullptr);

// Runs the checks of an export: 0 when the call goes on (fileName then holds the file-system name of
// the form the attribute steps use), else the result code (9001, 9002).
int32_t CheckPath(const char* given, TPathForm form, std::string& fileName);

// Sets the file's attributes to 32 (archive only) and puts the saved word back when it goes out of
// scope, so every way out of an export restores them, exceptions included. Failures are ignored.
class TAttributeGuard {
 public:
  explicit TAttributeGuard(const std::string& fileName);
  ~TAttributeGuard();
  TAttributeGuard(const TAttributeGuard&) = delete;
  TAttributeGuard& operator=(const TAttributeGuard&) = delete;

 private:
  std::string FName;
  bool FSaved = false;
};

// The library-wide saved attribute word of the running call.
int32_t& SavedAttributes();

// The library-wide result text of the text exports.
std::string& ResultText();
// Sets the result text and answers a pointer into it.
const char* SetResultText(std::string text);

// The bytes of a whole file for the raw scans: a read-only mapping of it, or (when the file cannot be
// mapped) a copy read from it.
class TFileContent {
 public:
  TFileContent();
  ~TFileContent();
  TFileContent(const TFileContent&) = delete;
  TFileContent& operator=(const TFileContent&) = delete;
  std::string_view View() const { return FView; }
  // Takes the whole file of the given file-system name, mapped when it can be. Only a regular file is
  // read; a FIFO or a device fails at once instead of blocking. False (and empty) on any failure.
  bool Load(const std::string& fileName);
  void Clear();

 private:
  std::string_view FView;
  std::string FCopy;
  std::unique_ptr<TFileMapping> FMapping;
};

// The content of the running raw scan of the library (released when the scan ends).
TFileContent& FileContent();

// Number of non-overlapping occurrences of the pattern in the text; 0 for an empty pattern or text.
int32_t CountOccurrences(std::string_view pattern, std::string_view text);
// 1-based position of the first occurrence of pattern in text at or after the 1-based position from,
// 0 when absent.
size_t Pos(std::string_view pattern, std::string_view text, size_t from = 1);
// CountOccurrences and Pos over UpperCase(text), searched in place without the copy: the text's letters
// a to z match the pattern's A to Z (so a pattern with a lower-case letter never matches).
int32_t CountOccurrencesUpper(std::string_view pattern, std::string_view text);
size_t PosUpper(std::string_view pattern, std::string_view text, size_t from = 1);
// Whether each pattern occurs in the text (upper: in UpperCase(text)), as Pos or PosUpper would tell:
// one pass over the text in blocks that stay in the processor's cache, rather than one pass a pattern.
std::vector<bool> OccursEach(const std::vector<std::string_view>& patterns, std::string_view text, bool upper);
// A copy with the ASCII letters a to z turned into A to Z.
std::string UpperCase(std::string_view text);
// Stripped of leading and trailing bytes of code 32 or lower.
std::string_view TrimBytes(std::string_view text);
// The (up to) count bytes of text beginning at the 1-based position.
std::string_view Copy(std::string_view text, size_t position, size_t count);

// Runs after the attributes are set and before the facade is made, with the file-system name of the
// given path; answering true ends the call with the result it set.
using TGate = std::function<bool(const std::string& fileName, int32_t& result)>;

// An integer export answered by the facade: checks, attributes, a facade made for the call, the file
// loaded, the question asked. An exception gives 0.
int32_t EngineInteger(const char* path, TPathForm form, const std::function<int32_t(TKavrel&)>& question,
                      const TGate& gate = nullptr);
// A text export answered by the facade; an exception gives "9999".
const char* EngineText(const char* path, TPathForm form, const std::function<std::string(TKavrel&)>& question);
// An integer export answered by a raw scan of the whole file; a failure to read or scan gives 0.
int32_t RawInteger(const char* path, const std::function<int32_t(std::string_view content)>& scan);
// A text export answered by a raw scan; a failure to read or scan gives the failure text.
const char* RawText(const char* path, const std::function<std::string(std::string_view content)>& scan,
                    const char* failureText);

}  // namespace exports
}  // namespace kavrel
