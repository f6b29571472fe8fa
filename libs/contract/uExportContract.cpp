#include "libs/contract/uExportContract.h"

#include <algorithm>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The searches test 32 places at a time where the processor can (AVX2, asked at run time), else 16.
#define KAVREL_SCAN_AVX2 1
#endif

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

namespace {

constexpr size_t kNotFound = std::string_view::npos;

inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

#if KAVREL_SCAN_AVX2
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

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

// Finds a pattern in the text, or (folded) in the upper-cased text without making it. The candidates are
// the places where two bytes of the pattern, the two rarest ones, both stand where the pattern has them:
// compressed data spreads over all bytes, so one byte alone would stop the search every few hundred
// bytes, two of them about once in 64 KiB. The candidates are found 16 places at a time; a letter of a
// folded search is matched in both its cases at once (or-ing 0x20 maps exactly its two cases onto the
// lower one).
class TFinder {
 public:
  TFinder(std::string_view text, std::string_view pattern, bool folded)
      : FText(text), FPattern(pattern), FFolded(folded) {
    int best = INT32_MAX, second = INT32_MAX;
    for (size_t k = 0; k < pattern.size(); ++k) {
      const char c = pattern[k];
      // A lower-case letter matches nothing in the upper-cased text.
      if (folded && c >= 'a' && c <= 'z') FNever = true;
      const bool twoCases = folded && IsUpperLetter(c);
      const int f = twoCases ? Frequency(c) + Frequency(static_cast<char>(c - 'A' + 'a')) : Frequency(c);
      if (f < best) {
        second = best;
        FKey[1] = FKey[0];
        best = f;
        FKey[0] = {k, twoCases ? static_cast<char>(c | 0x20) : c, static_cast<char>(twoCases ? 0x20 : 0)};
      } else if (f < second) {
        second = f;
        FKey[1] = {k, twoCases ? static_cast<char>(c | 0x20) : c, static_cast<char>(twoCases ? 0x20 : 0)};
      }
    }
    if (pattern.size() < 2) FKey[1] = FKey[0];
  }

  // The first occurrence at or after from; npos when none.
  size_t Find(size_t from) const {
    const size_t n = FText.size(), m = FPattern.size();
    if (FNever || m == 0 || from > n || m > n - from) return kNotFound;
    const char* t = FText.data();
    const size_t last = n - m;  // the last start the pattern can take
    size_t s = from;
#if KAVREL_SCAN_AVX2
    if (HasAvx2()) {
      const size_t hit = FindWide(s, last);
      if (hit != kNotFound) return hit;
    }
#endif
#if defined(__SSE2__)
    const __m128i want0 = _mm_set1_epi8(FKey[0].Byte), fold0 = _mm_set1_epi8(FKey[0].Fold);
    const __m128i want1 = _mm_set1_epi8(FKey[1].Byte), fold1 = _mm_set1_epi8(FKey[1].Fold);
    for (; s + 15 <= last; s += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s + FKey[0].Index));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s + FKey[1].Index));
      const __m128i hit =
          _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fold0), want0), _mm_cmpeq_epi8(_mm_or_si128(b, fold1), want1));
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
        const size_t start = s + static_cast<size_t>(__builtin_ctz(mask));
        if (Matches(start)) return start;
      }
    }
#endif
    for (; s <= last; ++s)
      if (KeyAt(0, s) && KeyAt(1, s) && Matches(s)) return s;
    return kNotFound;
  }

 private:
  struct TKey {
    size_t Index = 0;  // in the pattern
    char Byte = 0;     // the byte, lower-cased when Fold is 0x20
    char Fold = 0;
  };

#if KAVREL_SCAN_AVX2
  // The part of Find that tests 32 places at a time, from s on; s ends where it stopped.
  __attribute__((target("avx2"))) size_t FindWide(size_t& s, size_t last) const {
    const char* t = FText.data();
    const __m256i want0 = _mm256_set1_epi8(FKey[0].Byte), fold0 = _mm256_set1_epi8(FKey[0].Fold);
    const __m256i want1 = _mm256_set1_epi8(FKey[1].Byte), fold1 = _mm256_set1_epi8(FKey[1].Fold);
    for (; s + 31 <= last; s += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + s + FKey[0].Index));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + s + FKey[1].Index));
      const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, fold0), want0),
                                           _mm256_cmpeq_epi8(_mm256_or_si256(b, fold1), want1));
      for (unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
        const size_t start = s + static_cast<size_t>(__builtin_ctz(mask));
        if (Matches(start)) return start;
      }
    }
    return kNotFound;
  }
#endif

  bool KeyAt(int key, size_t start) const {
    return static_cast<char>(FText[start + FKey[key].Index] | FKey[key].Fold) == FKey[key].Byte;
  }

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
  bool FNever = false;
  TKey FKey[2];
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

namespace {

bool IsLetter(char c) {
  return IsUpperLetter(c) || (c >= 'a' && c <= 'z');
}

// The bytes that follow the first in a pattern, as the searches that share the first byte test them: the
// second and the third, each lower-cased with its fold 0x20 when it is a letter of a folded search.
struct TFollowingKeys {
  char Byte[2] = {0, 0};
  char Fold[2] = {0, 0};
};

#if KAVREL_SCAN_AVX2
// The part of OccursEachByFirstByte that tests 32 places at a time, from s on (s ends where it stopped):
// true when no pattern is missing any more.
template <typename TFollowing, typename TTest>
__attribute__((target("avx2"))) bool OccursByFirstByteWide(const char* t, size_t n, char first, size_t& s,
                                                           std::vector<bool>& found, const TFollowing& following,
                                                           const TTest& test) {
  // The second and third bytes of the patterns still missing, with their folds: kept as bytes and
  // widened where a place of the first byte asks for them (no vector type lives in memory, none in a
  // lambda).
  std::vector<TFollowingKeys> keys;
  bool makeKeys = true;
  const __m256i firstBytes = _mm256_set1_epi8(first);
  for (; s + 34 <= n; s += 32) {
    if (makeKeys) {
      keys.clear();
      for (size_t i = 0; i < found.size(); ++i)
        if (!found[i]) keys.push_back(following(i));
      makeKeys = false;
    }
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + s));
    const __m256i atFirst = _mm256_cmpeq_epi8(a, firstBytes);
    if (_mm256_movemask_epi8(atFirst) == 0) continue;
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + s + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + s + 2));
    __m256i any = _mm256_setzero_si256();
    for (const TFollowingKeys& k : keys) {
      const __m256i second =
          _mm256_cmpeq_epi8(_mm256_or_si256(b, _mm256_set1_epi8(k.Fold[0])), _mm256_set1_epi8(k.Byte[0]));
      const __m256i third =
          _mm256_cmpeq_epi8(_mm256_or_si256(c, _mm256_set1_epi8(k.Fold[1])), _mm256_set1_epi8(k.Byte[1]));
      any = _mm256_or_si256(any, _mm256_and_si256(second, third));
    }
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(atFirst, any)));
    if (mask == 0) continue;
    const size_t missing = keys.size();
    for (; mask != 0; mask &= mask - 1)
      if (test(s + static_cast<size_t>(__builtin_ctz(mask)))) return true;
    makeKeys = std::count(found.begin(), found.end(), false) != static_cast<std::ptrdiff_t>(missing);
  }
  return false;
}
#endif

// Patterns of two bytes or more that share a first byte without a second case (names, for example) are
// looked for in one pass: the places of that byte followed by the second and third bytes of a pattern
// still missing are the candidates, found 16 or 32 places at a time.
void OccursEachByFirstByte(const std::vector<std::string_view>& patterns, std::string_view text, bool upper,
                           std::vector<bool>& found) {
  const char* t = text.data();
  const size_t n = text.size();
  const char first = patterns.front()[0];
  auto following = [&](size_t i) {
    TFollowingKeys keys;
    for (size_t k = 1; k <= 2; ++k) {
      if (k >= patterns[i].size()) {
        // A pattern of two bytes has no third: a key that every byte meets.
        keys.Byte[k - 1] = keys.Fold[k - 1] = static_cast<char>(0xFF);
        continue;
      }
      const char c = patterns[i][k];
      const bool twoCases = upper && IsUpperLetter(c);
      keys.Byte[k - 1] = twoCases ? static_cast<char>(c | 0x20) : c;
      keys.Fold[k - 1] = twoCases ? 0x20 : 0;
    }
    return keys;
  };
  auto test = [&](size_t at) {
    // Every pattern still missing is tried where the first byte stands; true when none is missing.
    bool left = false;
    for (size_t i = 0; i < patterns.size(); ++i) {
      const std::string_view p = patterns[i];
      if (found[i]) continue;
      bool match = p.size() <= n - at;
      for (size_t k = 1; k < p.size() && match; ++k) match = (upper ? Upper(t[at + k]) : t[at + k]) == p[k];
      if (match)
        found[i] = true;
      else
        left = true;
    }
    return !left;
  };
  size_t s = 0;
#if KAVREL_SCAN_AVX2
  if (HasAvx2() && OccursByFirstByteWide(t, n, first, s, found, following, test)) return;
#endif
#if defined(__SSE2__)
  struct TKey {
    __m128i Byte[2], Fold[2];
  };
  std::vector<TKey> keys;  // the second and third bytes of the patterns still missing
  auto makeKeys = [&] {
    keys.clear();
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (found[i]) continue;
      const TFollowingKeys k = following(i);
      keys.push_back(
          {{_mm_set1_epi8(k.Byte[0]), _mm_set1_epi8(k.Byte[1])}, {_mm_set1_epi8(k.Fold[0]), _mm_set1_epi8(k.Fold[1])}});
    }
  };
  makeKeys();
  const __m128i firstBytes = _mm_set1_epi8(first);
  for (; s + 18 <= n; s += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s));
    const __m128i atFirst = _mm_cmpeq_epi8(a, firstBytes);
    if (_mm_movemask_epi8(atFirst) == 0) continue;
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s + 2));
    __m128i any = _mm_setzero_si128();
    for (const TKey& k : keys)
      any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(b, k.Fold[0]), k.Byte[0]),
                                            _mm_cmpeq_epi8(_mm_or_si128(c, k.Fold[1]), k.Byte[1])));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(atFirst, any)));
    if (mask == 0) continue;
    const size_t missing = keys.size();
    for (; mask != 0; mask &= mask - 1)
      if (test(s + static_cast<size_t>(__builtin_ctz(mask)))) return;
    if (std::count(found.begin(), found.end(), false) != static_cast<std::ptrdiff_t>(missing)) makeKeys();
  }
#endif
  for (; s < n; ++s)
    if (t[s] == first && test(s)) return;
}

}  // namespace

namespace {

// Marks in found what occurs in the text among the patterns not found yet.
void OccursEachInto(const std::vector<std::string_view>& patterns, std::string_view text, bool upper,
                    std::vector<bool>& found) {
  constexpr size_t kBlock = size_t{1} << 18;
  size_t longest = 0, left = 0;
  bool oneFirst = !patterns.empty();
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string_view p = patterns[i];
    longest = std::max(longest, p.size());
    if (!p.empty() && !found[i]) ++left;
    oneFirst = oneFirst && p.size() >= 2 && p[0] == patterns.front()[0] && !IsLetter(p[0]);
  }
  if (left == 0) return;
  if (oneFirst) {
    OccursEachByFirstByte(patterns, text, upper, found);
    return;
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
}

}  // namespace

std::vector<bool> OccursEach(const std::vector<std::string_view>& patterns, std::string_view text, bool upper) {
  std::vector<bool> found(patterns.size(), false);
  OccursEachInto(patterns, text, upper, found);
  return found;
}

size_t& RawWindowBytes() {
  static size_t bytes = size_t{1} << 16;
  return bytes;
}

bool ScanFileWindows(const std::string& fileName, size_t reach, const TRawTake& take) {
  TFileStream file(fileName);
  if (file.Handle() < 0) return false;
  const int64_t size = file.GetSize();
  const size_t fresh = std::max<size_t>(RawWindowBytes(), 1);
  const size_t capacity = fresh + reach;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(capacity);
  uint64_t offset = 0;  // of the buffer's first byte
  size_t kept = 0;      // bytes of the window before that come again
  for (;;) {
    const int64_t got = file.Read(buffer.get() + kept, static_cast<int64_t>(capacity - kept));
    const size_t filled = kept + static_cast<size_t>(std::max<int64_t>(got, 0));
    const bool last = filled < capacity;
    if (last && static_cast<int64_t>(offset + filled) < size) return false;  // read short of the file's size
    TRawWindow window{std::string_view(buffer.get(), filled), offset, last ? filled : filled - reach, fileName};
    if (!take(window) || last) return true;
    // The bytes past the limit begin the next window.
    kept = filled - window.Limit;
    std::memmove(buffer.get(), buffer.get() + window.Limit, kept);
    offset += window.Limit;
  }
}

TPatternCursor::TPatternCursor(std::string_view pattern, bool folded) : FPattern(pattern), FFolded(folded) {}

size_t TPatternCursor::Next(const TRawWindow& window) const {
  if (FPattern.empty() || window.Limit == 0) return kNone;
  const uint64_t from = FNext > window.Offset ? FNext - window.Offset : 0;
  if (from >= window.Limit) return kNone;
  // The text ends where a match starting at the limit would end: every start found lies before it.
  const std::string_view text = window.Bytes.substr(0, window.Limit + FPattern.size() - 1);
  const size_t at = TFinder(text, FPattern, FFolded).Find(static_cast<size_t>(from));
  return at == kNotFound ? kNone : at;
}

TOccurrences::TOccurrences(std::vector<std::string_view> patterns, bool folded)
    : FPatterns(std::move(patterns)), FFolded(folded), FFound(FPatterns.size(), false) {
  for (std::string_view p : FPatterns) FReach = std::max(FReach, p.size());
}

bool TOccurrences::Take(const TRawWindow& window) {
  // A match that starts past the limit is found again in the next window; marking it twice is harmless.
  OccursEachInto(FPatterns, window.Bytes, FFolded, FFound);
  for (size_t i = 0; i < FPatterns.size(); ++i)
    if (!FFound[i] && !FPatterns[i].empty()) return true;
  return false;
}

bool TOccurrences::Any() const {
  return std::find(FFound.begin(), FFound.end(), true) != FFound.end();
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

int32_t RawInteger(const char* path, size_t reach, const TRawTake& take, const std::function<int32_t()>& answer) {
  std::string checked;
  if (const int32_t code = CheckPath(path, TPathForm::Trimmed, checked)) return code;
  TAttributeGuard guard(checked);
  try {
    if (!ScanFileWindows(GivenName(path, TPathForm::Trimmed, checked), reach, take)) return 0;
    return answer();
  } catch (...) {
    return 0;
  }
}

const char* RawText(const char* path, size_t reach, const TRawTake& take, const std::function<std::string()>& answer,
                    const char* failureText) {
  std::string checked;
  if (const int32_t code = CheckPath(path, TPathForm::Trimmed, checked))
    return code == kNoSuchFile ? kNoSuchFileText : kNotAPdfPathText;
  TAttributeGuard guard(checked);
  try {
    if (!ScanFileWindows(GivenName(path, TPathForm::Trimmed, checked), reach, take)) return failureText;
    return SetResultText(answer());
  } catch (...) {
    return failureText;
  }
}

}  // namespace kavrel::exports
