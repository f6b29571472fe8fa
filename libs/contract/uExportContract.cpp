#include "libs/contract/uExportContract.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/facade/uKavrel.h"
#include "platform/pfClasses.h"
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

std::string TrimmedPath(std::string_view given) {
  std::u16string wide = AnsiToWide(given);
  size_t b = 0, e = wide.size();
  while (b < e && IsBlank(wide[b])) ++b;
  while (e > b && IsBlank(wide[e - 1])) --e;
  return WideToAnsi(std::u16string_view(wide).substr(b, e - b));
}

std::string FileSystemName(std::string_view path, bool* exists) {
  std::string bytes(path);
  std::string converted = WideToUtf8(AnsiToWide(path));
  // An ASCII path reads the same both ways: one look at the file system.
  if (converted == bytes || FileExistsUtf8(bytes)) {
    if (exists) *exists = converted != bytes || FileExistsUtf8(bytes);
    return bytes;
  }
  if (exists) *exists = FileExistsUtf8(converted);
  return converted;
}

int32_t CheckPath(const char* given, TPathForm form, std::string& fileName) {
  if (!given || !*given) return kNoSuchFile;
  bool exists = false;
  fileName = FileSystemName(form == TPathForm::Trimmed ? TrimmedPath(given) : std::string(given), &exists);
  if (!exists) return kNoSuchFile;
  if (UpperCase(given).find(".PDF") == std::string::npos) return kNotAPdfPath;
  return 0;
}

TAttributeGuard::TAttributeGuard(const std::string& fileName) : FName(fileName) {
  // The saved word lives in the library-wide state as the design has it; the guard keeps the
  // restore tied to the scope of the call.
  const int32_t attributes = FileGetAttrUtf8(FName);
  if (attributes >= 0) {
    FSaved = true;
    SavedAttributes() = attributes;
  }
  FileSetAttrUtf8(FName, 32);
}

TAttributeGuard::~TAttributeGuard() {
  if (FSaved) FileSetAttrUtf8(FName, SavedAttributes());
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

TFileContent::TFileContent() : FMapping(std::make_unique<TFileMapping>()) {}

TFileContent::~TFileContent() = default;

void TFileContent::Clear() {
  FView = {};
  FCopy = std::string();
  FMapping->Reset();
}

bool TFileContent::Load(const std::string& fileName) {
  Clear();
  TFileStream file(fileName);
  if (file.Handle() < 0) return false;
  // The scans read every byte front to back, at memory speed from the mapping.
  if (FMapping->Map(file.Handle(), true)) {
    FView = FMapping->View();
    return true;
  }
  // An empty file, or one the system does not map: read it. A file that shrinks while it is read keeps
  // what was there.
  const int64_t size = file.GetSize();
  if (size > 0) FCopy.reserve(static_cast<size_t>(size));
  FCopy = file.ReadAll();
  FView = FCopy;
  return true;
}

TFileContent& FileContent() {
  static TFileContent content;
  return content;
}

namespace {

constexpr size_t kNotFound = std::string_view::npos;

inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool IsUpperLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

// How often a byte is met in a PDF file, roughly, in parts per thousand: compressed data spreads over
// all bytes, the text of dictionaries and content streams adds blanks, digits, names and lower-case
// words. Only the order matters: the searches anchor on the rarest byte of their pattern.
int Frequency(char c) {
  constexpr int kAny = 4;
  if (c == ' ') return kAny + 80;
  if (c >= '0' && c <= '9') return kAny + 25;
  if (c == '\n' || c == '\r' || c == '/' || c == '.' || c == 'e') return kAny + 15;
  if (c != 0 && std::strchr("taoinsrl", c)) return kAny + 10;
  if (c >= 'a' && c <= 'z') return kAny + 4;
  if (IsUpperLetter(c) || (c != 0 && std::strchr("<>[]()-", c))) return kAny + 2;
  return kAny;
}

// Finds a pattern in the text, or (folded) in the upper-cased text without making it. The candidates
// are the places of one byte of the pattern, the anchor, found with memchr: the rarest byte, a letter
// of a folded search counting in both its cases. Each case keeps the next place found, so the text is
// read at most once per case whatever the number of candidates or calls.
class TFinder {
 public:
  TFinder(std::string_view text, std::string_view pattern, bool folded) : FText(text), FPattern(pattern) {
    int best = INT32_MAX;
    for (size_t k = 0; k < pattern.size(); ++k) {
      const char c = pattern[k];
      // A lower-case letter matches nothing in the upper-cased text.
      if (folded && c >= 'a' && c <= 'z') FNever = true;
      const bool twoCases = folded && IsUpperLetter(c);
      const int f = twoCases ? Frequency(c) + Frequency(static_cast<char>(c - 'A' + 'a')) : Frequency(c);
      if (f < best) {
        best = f;
        FAnchor = k;
        FBytes[0] = c;
        FBytes[1] = twoCases ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
    FCases = FBytes[1] == FBytes[0] ? 1 : 2;
    FFolded = folded;
  }

  // The first occurrence at or after from; npos when none.
  size_t Find(size_t from) {
    const size_t n = FText.size(), m = FPattern.size();
    if (FNever || m == 0 || from > n || m > n - from) return kNotFound;
    const size_t last = n - m + FAnchor;  // the last place the anchor can take
    size_t at = from + FAnchor;
    for (;;) {
      size_t candidate = kNotFound;
      for (int c = 0; c < FCases; ++c) {
        if (!(FKnown[c] && FFrom[c] <= at && FNext[c] >= at)) {
          const void* hit = at <= last ? std::memchr(FText.data() + at, FBytes[c], last + 1 - at) : nullptr;
          FNext[c] = hit ? static_cast<size_t>(static_cast<const char*>(hit) - FText.data()) : kNotFound;
          FFrom[c] = at;
          FKnown[c] = true;
        }
        candidate = std::min(candidate, FNext[c]);
      }
      if (candidate == kNotFound || candidate > last) return kNotFound;
      const size_t start = candidate - FAnchor;
      if (Matches(start)) return start;
      at = candidate + 1;
    }
  }

 private:
  bool Matches(size_t start) const {
    const char* t = FText.data() + start;
    if (!FFolded) return std::memcmp(t, FPattern.data(), FPattern.size()) == 0;
    for (size_t k = 0; k < FPattern.size(); ++k)
      if (Upper(t[k]) != FPattern[k]) return false;
    return true;
  }

  std::string_view FText;
  std::string_view FPattern;
  bool FFolded = false;
  size_t FAnchor = 0;
  bool FNever = false;
  char FBytes[2] = {0, 0};
  int FCases = 1;
  bool FKnown[2] = {false, false};
  size_t FFrom[2] = {0, 0};
  size_t FNext[2] = {0, 0};
};

int32_t Count(std::string_view pattern, std::string_view text, bool folded) {
  if (pattern.empty() || text.empty()) return 0;
  TFinder finder(text, pattern, folded);
  int32_t count = 0;
  for (size_t at = finder.Find(0); at != kNotFound; at = finder.Find(at + pattern.size())) ++count;
  return count;
}

size_t Position(std::string_view pattern, std::string_view text, size_t from, bool folded) {
  if (from < 1 || pattern.empty()) return 0;
  const size_t at = TFinder(text, pattern, folded).Find(from - 1);
  return at == kNotFound ? 0 : at + 1;
}

}  // namespace

int32_t CountOccurrences(std::string_view pattern, std::string_view text) {
  return Count(pattern, text, false);
}

size_t Pos(std::string_view pattern, std::string_view text, size_t from) {
  return Position(pattern, text, from, false);
}

int32_t CountOccurrencesUpper(std::string_view pattern, std::string_view text) {
  return Count(pattern, text, true);
}

size_t PosUpper(std::string_view pattern, std::string_view text, size_t from) {
  return Position(pattern, text, from, true);
}

std::vector<bool> OccursEach(const std::vector<std::string_view>& patterns, std::string_view text, bool upper) {
  constexpr size_t kBlock = size_t{1} << 18;
  std::vector<bool> found(patterns.size(), false);
  size_t longest = 0, left = 0;
  for (std::string_view p : patterns) {
    longest = std::max(longest, p.size());
    if (!p.empty()) ++left;
  }
  // Each block is searched with the bytes a match starting in it may need beyond it.
  for (size_t at = 0; at < text.size() && left > 0; at += kBlock) {
    const std::string_view window = text.substr(at, kBlock + longest - 1);
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (found[i] || patterns[i].empty()) continue;
      const size_t hit = TFinder(window, patterns[i], upper).Find(0);
      if (hit != kNotFound && hit < kBlock) {
        found[i] = true;
        --left;
      }
    }
  }
  return found;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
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

namespace {

// The file-system name of the path as given: the checked name when both forms of the path agree.
std::string GivenName(const char* given, TPathForm form, const std::string& checked) {
  if (form == TPathForm::Given || TrimmedPath(given) == given) return checked;
  return FileSystemName(given);
}

// Loads the file into the facade; a name without a regular file leaves the facade's blank document.
void LoadFile(TKavrel& facade, const std::string& fileName) {
  TFileStream file(fileName);
  if (file.Handle() >= 0) facade.LoadFromStream(file);
}

// Releases the content of a raw scan (its mapping) on every way out of the scan.
struct TContentRelease {
  ~TContentRelease() { FileContent().Clear(); }
};

}  // namespace

int32_t EngineInteger(const char* path, TPathForm form, const std::function<int32_t(TKavrel&)>& question,
                      const TGate& gate) {
  std::string checked;
  if (const int32_t code = CheckPath(path, form, checked)) return code;
  TAttributeGuard guard(checked);
  try {
    const std::string name = GivenName(path, form, checked);
    int32_t result = 0;
    if (gate && gate(name, result)) return result;
    TKavrel facade;
    LoadFile(facade, name);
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
    LoadFile(facade, GivenName(path, form, checked));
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
    TContentRelease release;
    if (!FileContent().Load(GivenName(path, TPathForm::Trimmed, checked))) return 0;
    return scan(FileContent().View());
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
    TContentRelease release;
    if (!FileContent().Load(GivenName(path, TPathForm::Trimmed, checked))) return failureText;
    return SetResultText(scan(FileContent().View()));
  } catch (...) {
    return failureText;
  }
}

}  // namespace kavrel::exports
