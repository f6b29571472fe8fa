// The skeleton every export of the information libraries follows: the two forms of the path and the
// file-system name each stands for, the existence and extension checks with their result codes, the
// protection of the file's attributes for the length of the call, the engine step through a facade made
// and freed within the call, the raw read of the file in windows with its searches, and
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

// A raw scan reads the file once, front to back, in windows that stay in the processor's cache, so that
// neither its time nor its memory grows beyond what reading the file costs. Each window begins with the
// last bytes of the one before it (as many as the scan's reach), so a match that starts in a window finds
// in it every byte it may need: the scan takes the matches that start before the window's limit, and the
// rest come again at the front of the next window.
struct TRawWindow {
  std::string_view Bytes;
  uint64_t Offset = 0;        // of the first byte in the file
  size_t Limit = 0;           // matches taken in this window start before it; in the last window, its size
  std::string_view FileName;  // of the file read, for a scan that reads a part of it again
  bool Last() const { return Limit == Bytes.size(); }
};

// Takes the next window; false once the scan knows its answer and needs no more of the file.
using TRawTake = std::function<bool(const TRawWindow& window)>;

// Reads the regular file of the given file-system name in windows for a scan whose matches need at most
// reach bytes from their start. False when the file cannot be opened or reads short of its size.
bool ScanFileWindows(const std::string& fileName, size_t reach, const TRawTake& take);

// The number of new bytes each window reads (the reach comes on top); tests make it small to put every
// match across a window's edge.
size_t& RawWindowBytes();

// The places of one pattern (folded: in the upper-cased text) in the windows of a scan, front to back:
// Next answers the next start, relative to the window, at or after the cursor and before the limit.
class TPatternCursor {
 public:
  TPatternCursor(std::string_view pattern, bool folded);
  static constexpr size_t kNone = std::string_view::npos;
  size_t Size() const { return FPattern.size(); }
  size_t Next(const TRawWindow& window) const;
  // The next start looked for is at or after the file offset.
  void MoveTo(uint64_t offset) { FNext = offset; }

 private:
  std::string_view FPattern;
  bool FFolded;
  uint64_t FNext = 0;
};

// Whether each of the patterns occurs in the file (folded: in the upper-cased file), gathered window by
// window in one pass.
class TOccurrences {
 public:
  TOccurrences(std::vector<std::string_view> patterns, bool folded);
  size_t Reach() const { return FReach; }
  // Marks what occurs in the window; true while some pattern is still missing.
  bool Take(const TRawWindow& window);
  bool Any() const;
  const std::vector<bool>& Found() const { return FFound; }

 private:
  std::vector<std::string_view> FPatterns;
  bool FFolded;
  size_t FReach = 1;
  std::vector<bool> FFound;
};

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
// An integer export answered by a raw scan: checks, attributes, the file's windows handed to take, then
// the answer; a failure to read or scan gives 0.
int32_t RawInteger(const char* path, size_t reach, const TRawTake& take, const std::function<int32_t()>& answer);
// A text export answered by a raw scan; a failure to read or scan gives the failure text.
const char* RawText(const char* path, size_t reach, const TRawTake& take, const std::function<std::string()>& answer,
                    const char* failureText);

}  // namespace exports
}  // namespace kavrel
