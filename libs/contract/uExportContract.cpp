#include "libs/contract/uExportContract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"

namespace kavrel::exports {

const char* const kNoSuchFileText = "9001";
const char* const kNotAPdfPathText = "9002";
const char* const kEngineFailureText = "9999";
const char* const kEmptyText = "";

namespace {

bool IsBlank(char16_t c) {
  return c <= 32;
}

}  // namespace

std::u16string WidePath(std::string_view path) {
  return AnsiToWide(path);
}

std::string TrimmedPath(std::string_view given) {
  std::u16string wide = AnsiToWide(given);
  size_t b = 0, e = wide.size();
  while (b < e && IsBlank(wide[b])) ++b;
  while (e > b && IsBlank(wide[e - 1])) --e;
  return WideToAnsi(std::u16string_view(wide).substr(b, e - b));
}

int32_t CheckPath(const char* given, TPathForm form, std::string& checkedPath) {
  if (!given || !*given) return kNoSuchFile;
  checkedPath = form == TPathForm::Trimmed ? TrimmedPath(given) : std::string(given);
  if (!FileExistsWide(WidePath(checkedPath))) return kNoSuchFile;
  if (UpperCase(given).find(".PDF") == std::string::npos) return kNotAPdfPath;
  return 0;
}

TAttributeGuard::TAttributeGuard(const std::string& path) : FPath(WidePath(path)) {
  // The saved word lives in the library-wide state as the design has it; the guard keeps the
  // restore tied to the scope of the call.
  const int32_t attributes = FileGetAttrWide(FPath);
  if (attributes >= 0) {
    FSaved = true;
    SavedAttributes() = attributes;
  }
  FileSetAttrWide(FPath, 32);
}

TAttributeGuard::~TAttributeGuard() {
  if (FSaved) FileSetAttrWide(FPath, SavedAttributes());
}

int32_t& SavedAttributes() {
  static int32_t attributes = 0;
  return attributes;
}

std::string& ResultText() {
  static std::string text;
  return text;
}

const char* SetResultText(std::string text) {
  ResultText() = std::move(text);
  return ResultText().c_str();
}

std::string& FileContent() {
  static std::string content;
  return content;
}

bool ReadWholeFile(std::string_view path, std::string& content) {
  content.clear();
  const std::string name = WideToUtf8(WidePath(path));
  if (name.find('\0') != std::string::npos) return false;
  // Non-blocking open: a FIFO without a writer or a device must not hold the call.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  content.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A file that shrank while it was read keeps what was there.
  content.resize(done);
  return true;
}

int32_t CountOccurrences(std::string_view pattern, std::string_view text) {
  if (pattern.empty() || text.empty()) return 0;
  int32_t count = 0;
  for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + pattern.size()))
    ++count;
  return count;
}

size_t Pos(std::string_view pattern, std::string_view text, size_t from) {
  if (from < 1 || pattern.empty()) return 0;
  const size_t at = text.find(pattern, from - 1);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Every byte up to the space, a wider set than PDF white space, is trimmed from the raw text found.
std::string_view TrimBytes(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

std::string_view Copy(std::string_view text, size_t position, size_t count) {
  if (position < 1 || position > text.size()) return {};
  return text.substr(position - 1, count);
}

int32_t EngineInteger(const char* path, TPathForm form, const std::function<int32_t(TKavrel&)>& question,
                      const TGate& gate) {
  std::string checked;
  if (const int32_t code = CheckPath(path, form, checked)) return code;
  TAttributeGuard guard(checked);
  try {
    int32_t result = 0;
    if (gate && gate(path, result)) return result;
    TKavrel facade;
    facade.LoadFromFile(WidePath(path));
    return question(facade);
  } catch (...) {
    return 0;
  }
}

const char* EngineText(const char* path, TPathForm form, const std::function<std::string(TKavrel&)>& question) {
  std::string checked;
  if (const int32_t code = CheckPath(path, form, checked))
    return code == kNoSuchFile ? kNoSuchFileText : kNotAPdfPathText;
  TAttributeGuard guard(checked);
  try {
    TKavrel facade;
    facade.LoadFromFile(WidePath(path));
    return SetResultText(question(facade));
  } catch (...) {
    return kEngineFailureText;
  }
}

int32_t RawInteger(const char* path, const std::function<int32_t(std::string_view content)>& scan) {
  std::string checked;
  if (const int32_t code = CheckPath(path, TPathForm::Trimmed, checked)) return code;
  TAttributeGuard guard(checked);
  try {
    if (!ReadWholeFile(path, FileContent())) return 0;
    return scan(FileContent());
  } catch (...) {
    return 0;
  }
}

const char* RawText(const char* path, const std::function<std::string(std::string_view content)>& scan,
                    const char* failureText) {
  std::string checked;
  if (const int32_t code = CheckPath(path, TPathForm::Trimmed, checked))
    return code == kNoSuchFile ? kNoSuchFileText : kNotAPdfPathText;
  TAttributeGuard guard(checked);
  try {
    if (!ReadWholeFile(path, FileContent())) return failureText;
    return SetResultText(scan(FileContent()));
  } catch (...) {
    return failureText;
  }
}

}  // namespace kavrel::exports
