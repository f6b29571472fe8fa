// The skeleton every export of the information libraries follows: the two forms of the path, the
// existence and extension checks with their result codes, the protection of the file's attributes for
// the length of the call, the engine step through a facade made and freed within the call, the raw read
// of the whole file, and the library-wide result text.
//
// Each library links its own copy of this code, so each has its own state; calls into one library must
// not overlap.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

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
// The path as a name for the file system (the library's texts are Windows-1252).
std::u16string WidePath(std::string_view path);

// Runs the checks of an export: 0 when the call goes on (checkedPath then holds the form for the
// attribute steps), else the result code (9001, 9002).
int32_t CheckPath(const char* given, TPathForm form, std::string& checkedPath);

// Sets the file's attributes to 32 (archive only) and puts the saved word back when it goes out of
// scope, so every way out of an export restores them, exceptions included. Failures are ignored.
class TAttributeGuard {
 public:
  explicit TAttributeGuard(const std::string& path);
  ~TAttributeGuard();
  TAttributeGuard(const TAttributeGuard&) = delete;
  TAttributeGuard& operator=(const TAttributeGuard&) = delete;

 private:
  std::u16string FPath;
  bool FSaved = false;
};

// The library-wide saved attribute word of the running call.
int32_t& SavedAttributes();

// The library-wide result text of the text exports.
std::string& ResultText();
// Sets the result text and answers a pointer into it.
const char* SetResultText(std::string text);

// The content read by the last raw scan of the library.
std::string& FileContent();

// Reads the whole file at the given path into content. Only a regular file is read; a FIFO or a device
// fails at once instead of blocking. False on any failure.
bool ReadWholeFile(std::string_view path, std::string& content);

// Number of non-overlapping occurrences of the pattern in the text; 0 for an empty pattern or text.
int32_t CountOccurrences(std::string_view pattern, std::string_view text);
// 1-based position of the first occurrence of pattern in text at or after the 1-based position from,
// 0 when absent.
size_t Pos(std::string_view pattern, std::string_view text, size_t from = 1);
// A copy with the ASCII letters a to z turned into A to Z.
std::string UpperCase(std::string_view text);
// Stripped of leading and trailing bytes of code 32 or lower.
std::string_view TrimBytes(std::string_view text);
// The (up to) count bytes of text beginning at the 1-based position.
std::string_view Copy(std::string_view text, size_t position, size_t count);

// Runs after the attributes are set and before the facade is made; answering true ends the call with
// the result it set.
using TGate = std::function<bool(const char* given, int32_t& result)>;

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
