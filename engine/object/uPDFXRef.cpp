// The cross-reference reader. Every window is cut out of the in-memory text and every read is checked
// against its end; the chain of sections is walked with an explicit stack, so a long Prev chain cannot
// exhaust the machine stack.
#include "engine/object/uPDFXRef.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engine/object/uPDFLexer.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

namespace {

constexpr size_t kNotFound = std::string_view::npos;
constexpr size_t kEndWindow = 1024;      // searched for "%%EOF"
constexpr size_t kLookBack = 5000;       // searched back from it for the offset
constexpr size_t kSectionWindow = 40;    // around a section offset
constexpr size_t kSectionLead = 10;      // of which before the offset
constexpr size_t kHeaderWindow = 20;     // a subsection header
constexpr size_t kTrailerWindow = 2048;  // the trailer after a table
constexpr size_t kStreamWindow = 20480;  // a stream dictionary and the start of its data
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// The rows of one cross-reference stream that are read: the decoded data is cut to the larger of this
// allowance and kXRefRowsRatio times its stored size. Ordinary rows compress a few times at most (their
// offsets change in every row), while a bomb of zero rows would give millions of entries, each costing
// the document far more than its seven bytes.
constexpr size_t kXRefRowsAllowance = size_t{1} << 20;
constexpr size_t kXRefRowsRatio = 16;

inline bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The first occurrence of the pattern in the text at or after from; kNotFound when none.
size_t Find(std::string_view text, std::string_view pattern, size_t from) {
  return from >= text.size() ? kNotFound : text.find(pattern, from);
}

// A 1-based position of the first occurrence, 0 when none.
size_t Pos1(std::string_view text, std::string_view pattern) {
  const size_t i = Find(text, pattern, 0);
  return i == kNotFound ? 0 : i + 1;
}

// The value of a run of decimal digits; -1 when it is empty or greater than the limit (32 signed bits
// for numbers and counts, 64 for byte offsets).
int64_t DigitRunValue(std::string_view digits, int64_t limit = kInt32Max) {
  if (digits.empty()) return -1;
  int64_t v = 0;
  for (char c : digits) {
    const int digit = c - '0';
    if (v > (limit - digit) / 10) return -1;
    v = v * 10 + digit;
  }
  return v;
}

// A fixed-width field of a table entry: white space, decimal digits, white space; 0 when it is anything
// else. The fields are ten digits at most, so every value fits.
int64_t FieldValue(std::string_view field) {
  size_t i = 0;
  const size_t n = field.size();
  while (i < n && IsPDFWhiteSpace(field[i])) ++i;
  const size_t start = i;
  while (i < n && Digit(field[i])) ++i;
  const int64_t v = DigitRunValue(field.substr(start, i - start), kInt64Max);
  while (i < n && IsPDFWhiteSpace(field[i])) ++i;
  if (i != n || v < 0) return 0;
  return v;
}

// A big-endian unsigned field of a cross-reference stream entry. Bytes beyond the data read as 0; a
// field wider than 8 bytes reads as 0. Values beyond 63 bits are held at the largest one.
int64_t StreamField(std::string_view data, size_t pos, int64_t width) {
  if (width <= 0 || width > 8) return 0;
  uint64_t v = 0;
  for (int64_t i = 0; i < width; ++i) {
    const size_t at = pos + static_cast<size_t>(i);
    v = (v << 8) | (at < data.size() ? static_cast<unsigned char>(data[at]) : 0u);
  }
  return v > static_cast<uint64_t>(kInt64Max) ? kInt64Max : static_cast<int64_t>(v);
}

// A value held within 32 signed bits (object numbers, generations, indexes).
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -kInt32Max - 1, kInt32Max));
}

// A number taken as a byte offset: rounded as GetAsInteger rounds, held within 64 signed bits.
int64_t OffsetValue(const TPDFNumeric* n) {
  const double v = std::nearbyint(n->Value);
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return kInt64Max;
  if (v <= -9.2e18) return -kInt64Max;
  return static_cast<int64_t>(v);
}

int32_t ItemInteger(const TPDFArray* array, int32_t i) {
  auto* n = PDFNumberItem(array, i);
  return n ? n->GetAsInteger() : 0;
}

const TPDFNumeric* NumericValue(const TPDFDictionary* dict, std::string_view key) {
  return PDFCast<TPDFNumeric>(dict->GetValue(key, false, true));
}

// Whether an object header "N G obj" stands at the " obj" at q, at the start of a line (blanks before
// the number allowed) and after from; numberStart is where its number starts.
bool LineHeaderAt(std::string_view text, size_t q, size_t from, size_t& numberStart) {
  const size_t after = q + 4;
  if (after < text.size() && !IsPDFWhiteSpace(text[after]) && !IsPDFDelimiter(text[after])) return false;
  size_t i = q;
  while (i > from && IsPDFWhiteSpace(text[i - 1])) --i;
  const size_t generationEnd = i;
  while (i > from && Digit(text[i - 1])) --i;
  if (i == generationEnd || i == from || !IsPDFWhiteSpace(text[i - 1])) return false;
  while (i > from && IsPDFWhiteSpace(text[i - 1]) && text[i - 1] != '\n' && text[i - 1] != '\r') --i;
  const size_t numberEnd = i;
  while (i > from && Digit(text[i - 1])) --i;
  if (i == numberEnd || i == from) return false;
  size_t k = i;
  while (k > from && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
  if (k == from || (text[k - 1] != '\n' && text[k - 1] != '\r')) return false;
  numberStart = i;
  return true;
}

bool HasName(std::string_view text, std::string_view name) {
  for (size_t at = Find(text, name, 0); at != kNotFound; at = Find(text, name, at + 1)) {
    const size_t after = at + name.size();
    if (after >= text.size() || !IsPDFRegular(text[after])) return true;
  }
  return false;
}

}  // namespace

TPDFXRefReader::TPDFXRefReader(std::string_view source)
    : FSource(source), FByteBudget(2 * static_cast<uint64_t>(source.size()) + (1u << 20)) {}

std::string_view TPDFXRefReader::Window(size_t offset, size_t count) const {
  if (offset >= FSource.size()) return std::string_view();
  return FSource.substr(offset, std::min(count, FSource.size() - offset));
}

std::string TPDFXRefReader::ReadRange(int64_t offset, int64_t count) const {
  if (offset < 0) offset = 0;
  if (count <= 0) return std::string();
  return std::string(Window(static_cast<size_t>(offset), static_cast<size_t>(count)));
}

bool TPDFXRefReader::Charge(size_t bytes) {
  if (bytes > FByteBudget) return false;
  FByteBudget -= bytes;
  return true;
}

int64_t TPDFXRefReader::FindStartXRef() const {
  const size_t n = FSource.size();
  const size_t windowStart = n > kEndWindow ? n - kEndWindow : 0;
  const std::string_view window = FSource.substr(windowStart);
  size_t mark = window.rfind("%%EOF");
  if (mark == kNotFound) mark = window.find("%%");
  if (mark == kNotFound) return 0;
  const size_t percent = windowStart + mark;
  const size_t low = percent > kLookBack ? percent - kLookBack : 0;
  size_t i = percent;
  while (i > low && IsPDFWhiteSpace(FSource[i - 1])) --i;
  const size_t end = i;
  while (i > low && Digit(FSource[i - 1])) --i;
  const int64_t v = DigitRunValue(FSource.substr(i, end - i), kInt64Max);
  return v < 0 ? 0 : v;
}

bool TPDFXRefReader::ReadSection(int64_t offset) {
  TSectionPlace place;
  place.Offset = offset;
  return ReadChain(place);
}

// Reads a section and the sections it names, in the order section, XRefStm, Prev. A section whose own
// text cannot be read, or whose Prev chain answered false, falls back to the rebuild. A section already
// read in this load (or one beyond the section limit) ends its branch as read.
bool TPDFXRefReader::ReadChain(const TSectionPlace& start) {
  enum : uint8_t { kStart, kAfterXRefStm, kAfterPrev, kFinish };
  struct TFrame {
    TSectionPlace Place;
    uint8_t Stage = kStart;
    TOwnResult Own;
    bool Answer = false;
  };
  std::vector<TFrame> stack;
  TFrame first;
  first.Place = start;
  stack.push_back(first);
  bool answer = false;  // what the frame that finished last answered
  auto push = [&stack](int64_t offset) {
    TFrame frame;
    frame.Place.Offset = offset;
    stack.push_back(frame);
  };
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    switch (stack[top].Stage) {
      case kStart: {
        const int64_t offset = stack[top].Place.Offset;
        if (FVisited.count(offset) || FSectionsRead >= kMaxSections) {
          answer = true;
          stack.pop_back();
          break;
        }
        FVisited.insert(offset);
        ++FSectionsRead;
        Rebuilt = false;
        const TOwnResult own = ReadOwn(stack[top].Place);
        stack[top].Own = own;
        if (!own.Ok) {
          stack[top].Answer = false;
          stack[top].Stage = kFinish;
          break;
        }
        stack[top].Stage = kAfterXRefStm;
        if (own.HasXRefStm) push(own.XRefStm);
        break;
      }
      case kAfterXRefStm:
        // The XRefStm section's answer is not used.
        stack[top].Stage = kAfterPrev;
        if (stack[top].Own.HasPrev)
          push(stack[top].Own.Prev);
        else
          answer = true;
        break;
      case kAfterPrev:
        stack[top].Answer = answer;
        stack[top].Stage = kFinish;
        break;
      default:
        if (!stack[top].Answer) {
          answer = RunRebuild();
          Rebuilt = true;
          TablesSeen = true;
        } else {
          answer = true;
        }
        stack.pop_back();
        break;
    }
  }
  return answer;
}

TPDFXRefReader::TOwnResult TPDFXRefReader::ReadOwn(const TSectionPlace& place) {
  if (place.Direct) {
    if (OnSection) OnSection(place.Offset);
    StreamsSeen = true;
    return ReadXRefStream(place.StreamStart, place.StreamEnd, place.Root);
  }
  const int64_t offset = place.Offset;
  // Offsets outside the text name no section.
  if (offset < 0 || static_cast<uint64_t>(offset) >= FSource.size()) return TOwnResult{};

  const size_t at = static_cast<size_t>(offset);
  const size_t windowStart = at < kSectionLead ? 0 : at - kSectionLead;
  const std::string_view window = Window(windowStart, kSectionWindow);
  const size_t t = Pos1(window, "txref");
  size_t x = Pos1(window, "xref");
  const size_t o = Pos1(window, " obj");
  const size_t e = Pos1(window, "endobj");
  if (t > 0 && x == t + 1) x = 0;  // the "xref" of "startxref"
  if (x == 0 && o > 0) {
    if (OnSection) OnSection(offset);
    StreamsSeen = true;
    TRootRef none;
    return ReadXRefStream(windowStart + o + 3, FSource.size(), none);
  }
  if (x > 0 && (o == 0 || x < o || o < e)) {
    TablesSeen = true;
    // A table starts where its keyword stands, which may lie a few bytes beside the offset the file
    // gives: the object before it ends there, not at an offset that would cut its last bytes off.
    if (OnSection) OnSection(static_cast<int64_t>(windowStart + x - 1));
    return ReadClassicTable(windowStart + x + 3);
  }
  if (OnSection) OnSection(offset);
  return TOwnResult{};
}

TPDFXRefReader::TOwnResult TPDFXRefReader::ReadClassicTable(size_t p) {
  for (;;) {
    const std::string_view head = Window(p, kHeaderWindow);
    if (Find(head, "trailer", 0) != kNotFound) break;
    const size_t n = head.size();
    size_t i = 0;
    while (i < n && !Digit(head[i])) ++i;
    const size_t firstStart = i;
    while (i < n && Digit(head[i])) ++i;
    const size_t firstEnd = i;
    while (i < n && !Digit(head[i])) ++i;
    const size_t countStart = i;
    while (i < n && Digit(head[i])) ++i;
    const size_t countEnd = i;
    // The digits must be found within the window, the count's run must end inside it.
    if (firstStart == firstEnd || countStart == countEnd || countEnd == n) break;
    while (i < n && !Digit(head[i])) ++i;
    const int64_t first = DigitRunValue(head.substr(firstStart, firstEnd - firstStart));
    const int64_t count = std::max<int64_t>(DigitRunValue(head.substr(countStart, countEnd - countStart)), 0);
    if (first < 0 || count <= 0) break;
    if (!Charge(i)) break;
    p += i;

    // Entries are read at fixed positions: offset in bytes 0-9, generation in 11-15, kind at 17; the
    // next entry starts after any run of LF, CR and space. The count only bounds the loop: the entries
    // the text can hold (at least 18 bytes each) and the word "trailer" end it earlier.
    const std::string_view entries = Window(p, static_cast<size_t>(std::min<uint64_t>(FByteBudget, FSource.size())));
    size_t s = 0;
    for (int64_t k = 0; k < count; ++k) {
      if (entries.size() - s < 18) break;
      if (entries.compare(s, 7, "trailer") == 0) break;
      const int64_t number = first + k;
      if (number > kInt32Max) break;
      const int64_t offset = FieldValue(entries.substr(s, 10));
      const auto generation = static_cast<int32_t>(FieldValue(entries.substr(s + 11, 5)));
      const char kind = entries[s + 17];
      if (OnEntry) OnEntry(static_cast<int32_t>(number), offset, generation, kind);
      s += 18;
      // Between rows only line ends and spaces are skipped, a narrower set than white space: any other
      // byte starts the next row.
      while (s < entries.size() && (entries[s] == '\n' || entries[s] == '\r' || entries[s] == ' ')) ++s;
    }
    Charge(s);
    p += s;
  }
  return ReadTrailer(p);
}

TPDFXRefReader::TOwnResult TPDFXRefReader::ReadTrailer(size_t p) {
  TOwnResult result;
  const std::string_view window = Window(p, kTrailerWindow);
  const size_t t = Find(window, "trailer", 0);
  if (t == kNotFound) return result;
  const std::string_view rest = window.substr(t + 7);
  if (Find(rest, "<<", 0) == kNotFound || Find(rest, ">>", 0) == kNotFound) return result;
  TPDFStructure structure;
  auto* dict = PDFCast<TPDFDictionary>(structure.ParseObject(rest));
  if (!dict) return result;
  if (OnTrailer) OnTrailer(*dict);
  if (auto* n = NumericValue(dict, "XRefStm")) {
    result.HasXRefStm = true;
    result.XRefStm = OffsetValue(n);
  }
  if (auto* n = NumericValue(dict, "Prev")) {
    result.HasPrev = true;
    result.Prev = OffsetValue(n);
  }
  result.Ok = true;
  return result;
}

int TPDFXRefReader::IsXRefStreamAt(size_t p, size_t end) const {
  if (p >= end || p >= FSource.size()) return 0;
  TPDFStructure structure;
  auto* dict = PDFCast<TPDFDictionary>(structure.ParseObject(Window(p, std::min(kStreamWindow, end - p))));
  if (!dict || dict->GetType() != "XRef" || !NumericValue(dict, "Size")) return 0;
  return dict->IndexOf("Root", true) >= 0 ? 2 : 1;
}

TPDFXRefReader::TOwnResult TPDFXRefReader::ReadXRefStream(size_t p, size_t end, const TRootRef& root) {
  TOwnResult result;
  end = std::min(end, FSource.size());
  if (p >= end) return result;
  const std::string_view window = Window(p, std::min(kStreamWindow, end - p));
  TPDFStructure structure;
  size_t consumed = 0;
  auto* dict = PDFCast<TPDFDictionary>(structure.ParseObject(window, consumed));
  if (!dict || dict->GetType() != "XRef") return result;
  const TPDFNumeric* size = NumericValue(dict, "Size");
  if (!size) return result;

  // Subsections as (first number, count) pairs.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  if (auto* index = PDFCast<TPDFArray>(dict->GetValue("Index", false, true))) {
    for (int32_t i = 0; i + 1 < index->Count(); i += 2)
      pairs.emplace_back(ItemInteger(index, i), ItemInteger(index, i + 1));
  } else {
    pairs.emplace_back(0, size->GetAsInteger());
  }
  const TPDFNumeric* prev = NumericValue(dict, "Prev");
  const int64_t prevOffset = prev ? OffsetValue(prev) : 0;

  int64_t w1 = 0, w2 = 0, w3 = 0;
  bool haveWidths = false;
  if (auto* w = PDFCast<TPDFArray>(dict->GetValue("W", false, true)); w && w->Count() > 2) {
    w1 = ItemInteger(w, 0);
    w2 = ItemInteger(w, 1);
    w3 = ItemInteger(w, 2);
    haveWidths = w1 >= 0 && w2 >= 0 && w3 >= 0 && w1 + w2 + w3 > 0;
  }

  std::string decoded;
  if (haveWidths) {
    // The data follows the "stream" keyword after the dictionary (white space and comments between),
    // with its line break; a keyword further on is taken when junk stands between.
    size_t keyword = SkipPDFWhiteSpaceAndComments(window, consumed);
    if (window.substr(keyword, 6) != "stream") keyword = Find(window, "stream", consumed);
    const TPDFNumeric* length = NumericValue(dict, "Length");
    if (keyword != kNotFound && length && length->GetAsInteger() > 0) {
      size_t dataStart = p + keyword + 6;
      if (dataStart < FSource.size() && FSource[dataStart] == '\n')
        dataStart += 1;
      else if (dataStart < FSource.size() && FSource[dataStart] == '\r')
        dataStart += 2;
      const std::string_view data = Window(dataStart, static_cast<size_t>(length->GetAsInteger()));
      if (!data.empty() && Charge(data.size())) {
        TPDFStream* stream = structure.NewStream(std::string(data));
        stream->SetDictionary(dict);
        decoded = stream->GetDecodedData();
        stream->SetData(std::string());
        const size_t rowsLimit = std::max(kXRefRowsAllowance, kXRefRowsRatio * data.size());
        if (decoded.size() > rowsLimit) {
          decoded.resize(rowsLimit);
          decoded.shrink_to_fit();
        }
      }
    }
  }

  if (!decoded.empty()) {
    // Every entry takes W1 + W2 + W3 bytes whatever its type; entries must start inside the data, so
    // the counts claimed by Index never loop beyond what the data holds.
    const size_t width = static_cast<size_t>(w1 + w2 + w3);
    size_t pos = 0;
    for (const auto& [first, count] : pairs) {
      for (int64_t k = 0; k < count && pos < decoded.size(); ++k) {
        const int64_t f1 = StreamField(decoded, pos, w1);
        const int64_t f2 = StreamField(decoded, pos + static_cast<size_t>(w1), w2);
        const int32_t f3 = Clamp32(StreamField(decoded, pos + static_cast<size_t>(w1 + w2), w3));
        pos = width > decoded.size() - pos ? decoded.size() : pos + width;
        const int64_t number = static_cast<int64_t>(first) + k;
        if (number > kInt32Max) break;
        if (number < 0 || !OnEntry) continue;
        const int64_t type = w1 == 0 ? 1 : f1;
        switch (type) {
          case 0:
            OnEntry(static_cast<int32_t>(number), Clamp32(f2), f3, 'f');
            break;
          case 1:
            OnEntry(static_cast<int32_t>(number), f2, w3 == 0 ? 0 : f3, 'n');
            break;
          case 2:
            OnEntry(static_cast<int32_t>(number), Clamp32(f2), f3, 'c');
            break;
          default:
            OnEntry(static_cast<int32_t>(number), 0, 0, ' ');
        }
      }
      if (pos >= decoded.size()) break;
    }
  }
  decoded = std::string();

  if (root.Set && dict->IndexOf("Root", true) < 0)
    dict->SetValue("Root", structure.NewIndRef(root.Number, root.Generation));
  if (OnTrailer) OnTrailer(*dict);
  result.Ok = true;
  if (prevOffset >= 1) {
    result.HasPrev = true;
    result.Prev = prevOffset;
  }
  return result;
}

// The rebuild runs once per load: a later section that falls back to it gets the same answer, and one
// that falls back while it runs (its trailer's chain) ends its branch as read.
bool TPDFXRefReader::RunRebuild() {
  if (FRebuildState == 2) return FRebuildAnswer;
  if (FRebuildState == 1) return true;
  FRebuildState = 1;
  const bool answer = Rebuild();
  FRebuildAnswer = answer;
  FRebuildState = 2;
  return answer;
}

// One pass over the text from front to back. A cursor marks what is consumed: an object header is two
// numbers before " obj" that lie after the cursor, and the object runs to the first "endobj" after it
// (and the byte after that). A " obj" without its two numbers is skipped. An object whose "endobj" is
// missing ends where the next object header starts a line before that "endobj", unless the word
// "stream" comes first (stream data may hold any text, whole files among it).
bool TPDFXRefReader::Rebuild() {
  const std::string_view text = FSource;
  const size_t n = text.size();
  std::vector<THeader> headers;
  std::vector<TCandidate> xrefs;
  std::vector<TCandidate> catalogs;
  size_t cursor = 0;  // the byte after the last "endobj" found (consumed itself)
  size_t search = 1;  // the first byte is never looked at
  // The next "endobj" and "stream" found, kept while they lie ahead, so that objects without an "endobj"
  // do not search the same stretch again and again.
  size_t nextEndobj = 0, nextStream = 0;
  bool endobjKnown = false, streamKnown = false;
  auto ahead = [&text](size_t& at, bool& known, std::string_view word, size_t from) {
    if (!known || (at != kNotFound && at < from)) {
      at = Find(text, word, from);
      known = true;
    }
    return at;
  };
  for (;;) {
    const size_t p = Find(text, " obj", search);
    if (p == kNotFound) break;
    search = p + 1;
    const size_t low = cursor + 1;
    size_t i = p;
    while (i > low && IsPDFWhiteSpace(text[i - 1])) --i;
    const size_t generationEnd = i;
    while (i > low && Digit(text[i - 1])) --i;
    const size_t generationStart = i;
    while (i > low && IsPDFWhiteSpace(text[i - 1])) --i;
    const size_t numberEnd = i;
    while (i > low && Digit(text[i - 1])) --i;
    const size_t numberStart = i;
    const int64_t generation = DigitRunValue(text.substr(generationStart, generationEnd - generationStart));
    const int64_t number = DigitRunValue(text.substr(numberStart, numberEnd - numberStart));
    if (generation < 0 || number < 0) continue;

    const size_t bodyStart = p + 4;
    const size_t endobj = ahead(nextEndobj, endobjKnown, "endobj", bodyStart);
    // The next header that starts a line before the "endobj" and before any "stream".
    const size_t stream = ahead(nextStream, streamKnown, "stream", bodyStart);
    const size_t limit = std::min({endobj == kNotFound ? n : endobj, stream == kNotFound ? n : stream});
    const std::string_view region = text.substr(0, limit);
    size_t nextHeader = kNotFound;
    for (size_t q = Find(region, " obj", bodyStart); q != kNotFound; q = Find(region, " obj", q + 1)) {
      size_t start = 0;
      if (LineHeaderAt(text, q, bodyStart, start)) {
        nextHeader = start;
        search = q;
        break;
      }
    }
    const size_t objectEnd = nextHeader != kNotFound ? nextHeader : endobj == kNotFound ? n : endobj;
    const size_t bodyEnd = std::min(objectEnd, bodyStart + kStreamWindow);
    const std::string_view body = text.substr(bodyStart, bodyEnd - bodyStart);
    if (HasName(body, "/XRef")) xrefs.push_back(TCandidate{headers.size(), bodyStart, bodyEnd});
    if (HasName(body, "/Catalog")) catalogs.push_back(TCandidate{headers.size(), bodyStart, bodyEnd});
    headers.push_back(
        THeader{static_cast<int32_t>(number), static_cast<int32_t>(generation), static_cast<int64_t>(numberStart)});
    if (nextHeader != kNotFound) {
      cursor = nextHeader - 1;  // the next header's number lies after the cursor
      continue;
    }
    if (endobj == kNotFound) break;
    cursor = endobj + 6;
    search = cursor + 1;
  }

  // Every header is reported, in file order; but when an object number occurs more than once (the
  // objects of incremental updates), its last occurrence is reported first, so that the newest
  // definition is the one that counts.
  std::vector<uint32_t> order(headers.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&headers](uint32_t a, uint32_t b) { return headers[a].Number < headers[b].Number; });
  std::vector<bool> superseded(headers.size(), false);
  for (size_t k = 0; k + 1 < order.size(); ++k)
    if (headers[order[k]].Number == headers[order[k + 1]].Number) superseded[order[k]] = true;
  order = std::vector<uint32_t>();
  if (OnEntry) {
    for (int pass = 0; pass < 2; ++pass)
      for (size_t k = 0; k < headers.size(); ++k)
        if (superseded[k] == (pass == 1)) OnEntry(headers[k].Number, headers[k].Position, headers[k].Generation, 'n');
  }

  // The trailer after the last complete object; without one, the newest cross-reference stream or a
  // catalog gives it. Either way the cross-reference streams found (that the chain did not reach) are
  // read too, newest first, so that the members of object streams are known: their entries come after
  // the headers found, so a header found wins over a stream's entry of the same number.
  const size_t trailer = Find(text, "trailer", cursor);
  if (trailer != kNotFound) {
    const TOwnResult own = ReadTrailer(trailer);
    if (own.Ok) {
      if (own.HasXRefStm) ReadSection(own.XRefStm);
      const bool answer = own.HasPrev ? ReadSection(own.Prev) : true;
      ReadXRefStreams(headers, xrefs, nullptr);
      return answer;
    }
  }
  return FallbackTrailer(headers, xrefs, catalogs);
}

bool TPDFXRefReader::ReadXRefStreams(const std::vector<THeader>& headers, const std::vector<TCandidate>& xrefs,
                                     const std::function<TRootRef()>* rootForFirst) {
  bool found = false;
  for (auto it = xrefs.rbegin(); it != xrefs.rend(); ++it) {
    const int kind = IsXRefStreamAt(it->Start, it->End);
    if (kind == 0) continue;
    TSectionPlace place;
    place.Offset = headers[it->Header].Position;
    place.Direct = true;
    place.StreamStart = it->Start;
    place.StreamEnd = it->End;
    if (!found && kind == 1 && rootForFirst) place.Root = (*rootForFirst)();
    found = true;
    ReadChain(place);
  }
  return found;
}

// Without a trailer the newest cross-reference stream found gives it; when its dictionary has no Root,
// the newest object whose Type is Catalog gives one. Without any cross-reference stream, that catalog
// is the Root of a trailer made here, whose Size is one above the highest object number found.
bool TPDFXRefReader::FallbackTrailer(const std::vector<THeader>& headers, const std::vector<TCandidate>& xrefs,
                                     const std::vector<TCandidate>& catalogs) {
  const std::function<TRootRef()> findCatalog = [&]() {
    TRootRef catalog;
    for (auto it = catalogs.rbegin(); it != catalogs.rend(); ++it) {
      TPDFStructure structure;
      auto* dict = PDFCast<TPDFDictionary>(structure.ParseObject(Window(it->Start, it->End - it->Start)));
      if (dict && dict->GetType() == "Catalog") {
        catalog.Set = true;
        catalog.Number = headers[it->Header].Number;
        catalog.Generation = headers[it->Header].Generation;
        break;
      }
    }
    return catalog;
  };
  if (ReadXRefStreams(headers, xrefs, &findCatalog)) return true;

  const TRootRef catalog = findCatalog();
  if (!catalog.Set) return false;
  int32_t highest = 0;
  for (const THeader& h : headers) highest = std::max(highest, h.Number);
  TPDFStructure structure;
  TPDFDictionary* dict = structure.NewDictionary();
  dict->SetValue("Size", structure.NewNumeric(static_cast<double>(highest) + 1));
  dict->SetValue("Root", structure.NewIndRef(catalog.Number, catalog.Generation));
  if (OnTrailer) OnTrailer(*dict);
  return true;
}

}  // namespace kavrel
