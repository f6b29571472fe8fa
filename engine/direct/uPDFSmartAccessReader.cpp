// The direct-access reader: header, cross-reference sections (classic tables and streams) through fixed
// windows, objects on demand and objects inside object streams.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFDocumentLoader.h"
#include "engine/object/uPDFDigest.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFLexer.h"
#include "engine/object/uPDFObjectCopy.h"
#include "engine/object/uPDFXRef.h"

namespace kavrel {

namespace {

// Nesting of object reads (a reference read while a stream's /Length or an object stream is read).
constexpr int32_t kMaxReadDepth = 32;
// Sections of one Prev chain at most (each also needs its own offset).
constexpr size_t kMaxSections = 100000;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The decimal number of the digits at the start of the text after leading blanks; 0 when there is none.
int64_t LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t value = 0;
  bool any = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (value > (INT64_MAX - 9) / 10) return 0;
    value = value * 10 + (text[i] - '0');
    any = true;
  }
  return any ? value : 0;
}

// The integer of a number object (rounded, halves to even), or the default for anything else.
int64_t IntegerOf(const TPDFObject* object, int64_t defaultValue) {
  auto* n = PDFCast<TPDFNumeric>(object);
  if (!n || !std::isfinite(n->Value)) return defaultValue;
  const double r = std::nearbyint(n->Value);
  if (r > 9.0e18 || r < -9.0e18) return defaultValue;
  return static_cast<int64_t>(r);
}

// Restores a counter on every way out.
struct TDepthGuard {
  int32_t& Depth;
  explicit TDepthGuard(int32_t& depth) : Depth(depth) { ++Depth; }
  ~TDepthGuard() { --Depth; }
};

}  // namespace

TSmartPDFReader::TSmartPDFReader(TStream* stream) : Stream(stream), Structure(std::make_unique<TPDFStructure>()) {
  Structure->OnResolve = [this](TPDFObject*, int32_t number, int32_t generation, TPDFObject*& object) {
    RepairIfUnresolved(number, generation);
    object = ResolveThrough(number);
  };
  Open();
}

TSmartPDFReader::~TSmartPDFReader() {
  // The objects go with the structure; no resolving while they are freed.
  Structure->OnResolve = nullptr;
}

TPDFObject* TSmartPDFReader::ResolveThrough(int32_t number) {
  if (FDepth >= kMaxReadDepth) return nullptr;
  return ReadObject(number, Structure.get());
}

int64_t TSmartPDFReader::EntryLimit() const {
  // An object needs bytes of the file somewhere (a table entry, an object header, an object-stream
  // entry); a margin keeps sparse numbering of small files readable.
  return std::min<int64_t>(FSize + 65536, INT32_MAX);
}

std::string TSmartPDFReader::ReadAt(int64_t position, int64_t count) {
  std::string bytes;
  if (!Stream || position < 0 || count <= 0 || position >= FSize) return bytes;
  count = std::min(count, FSize - position);
  if (Stream->Seek(position, TSeekOrigin::soBeginning) != position) return bytes;
  bytes.resize(static_cast<size_t>(count));
  int64_t done = 0;
  while (done < count) {
    const int64_t got = Stream->Read(bytes.data() + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  bytes.resize(static_cast<size_t>(done));
  return bytes;
}

void TSmartPDFReader::Open() {
  FSize = Stream ? std::max<int64_t>(Stream->GetSize(), 0) : 0;
  if (!ReadHeader()) {
    Status = kNoHeader;
  } else if ((ReadCrossReference() && !Trailers.empty()) || ReadWholeCrossReference()) {
    Trailer = Trailers.front();
  } else {
    Status = kNoCrossReference;
  }
  SortOffsets();
  Encrypted = Trailer && Trailer->IndexOf("Encrypt") >= 0;
  // A catalog (or an info or Encrypt dictionary) that no section places, or that is not at its offset,
  // shows a table that misses its objects (as the document finds the catalog unreachable): the places are
  // repaired at once. (A compressed one is left for later: its object stream may need the key first.)
  for (const char* key : {"Root", "Info", "Encrypt"}) {
    TPDFIndRef* ref = Status == kReadable ? GetTrailerReference(key) : nullptr;
    if (!ref) continue;
    const int32_t n = ref->RefObjectNumber;
    if (n > 0 && static_cast<size_t>(n) < Entries.size() && Entries[static_cast<size_t>(n)].Kind == 'n')
      ReadObjectText(n);
    else
      RepairIfUnresolved(n, ref->RefGeneration);
  }
  FOpened = true;
}

void TSmartPDFReader::SortOffsets() {
  std::sort(Offsets.begin(), Offsets.end());
  Offsets.erase(std::unique(Offsets.begin(), Offsets.end()), Offsets.end());
}

std::string TSmartPDFReader::WholeFile() {
  std::string text = ReadAt(0, FSize);
  if (static_cast<int64_t>(text.size()) != FSize) text.clear();
  return text;
}

bool TSmartPDFReader::SectionStartsAt(std::string_view text, int64_t offset) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= text.size()) return false;
  const std::string_view at = text.substr(static_cast<size_t>(offset), kHeaderCheckWindow);
  if (at.substr(0, 4) == "xref") return true;
  // A cross-reference stream: an object header of any number.
  size_t p = 0;
  int64_t values[2] = {0, 0};
  for (int64_t& value : values) {
    while (p < at.size() && IsPDFWhiteSpace(at[p])) ++p;
    const size_t from = p;
    while (p < at.size() && IsDigit(at[p]) && p - from < 10) ++p;
    if (p == from) return false;
    value = LeadingNumber(at.substr(from, p - from));
  }
  return values[0] <= INT32_MAX && values[1] <= INT32_MAX &&
         TPDFDocumentLoader::ObjectHeaderEnd(at, static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1])) !=
             std::string_view::npos;
}

bool TSmartPDFReader::ReadWholeCrossReference() {
  // The sections could not be read through their windows: the file is read as the document reads it,
  // whole, by the document's cross-reference reader, which falls back to a scan for object headers.
  const std::string text = WholeFile();
  if (text.empty()) return false;
  const std::string_view whole(text);
  // One reading from the given section (INT64_MAX: none, the scan); true when it gave a trailer.
  auto read = [&](int64_t start, bool& rebuilt) {
    Entries.clear();
    Offsets.clear();
    Trailers.clear();
    FSectionsRead.clear();
    FSectionStarts.clear();
    FHighGenerations = false;
    TPDFXRefReader reader(whole);
    reader.OnEntry = [this](int32_t number, int64_t position, int32_t value, char kind) {
      if (number <= 0 || (kind != 'n' && kind != 'c' && kind != 'f') || !GrowEntries(static_cast<int64_t>(number) + 1))
        return;
      if (kind == 'n') AddOffset(position);
      StoreEntry(number, kind, position, value);
    };
    reader.OnTrailer = [this](const TPDFDictionary& trailer) {
      if (auto* copy = PDFCast<TPDFDictionary>(CopyPDFObject(*Structure, &trailer))) Trailers.push_back(copy);
    };
    // A section offset bounds the object before it only where a section stands: the reader tells the
    // offsets of sections it could not read as well.
    reader.OnSection = [this, whole](int64_t offset) {
      if (offset <= 0 || !SectionStartsAt(whole, offset)) return;
      AddSectionStart(offset);
      FSectionsRead.insert(offset);
    };
    const bool answer = reader.ReadSection(start);
    rebuilt = start == INT64_MAX;
    return answer && !Trailers.empty();
  };
  TPDFXRefReader tail(whole);
  const int64_t start = tail.FindStartXRef();
  if (start > 0) StartXRef = start;
  bool rebuilt = false;
  bool found = read(start, rebuilt);
  // Sections that these windows could not read, read whole, may still number their rows wrongly (a
  // count the rows do not have), and their entries come before those of a rebuild: unless every entry
  // finds its object's header, the table is not trusted and is rebuilt from the scan alone.
  if (found && !rebuilt) {
    for (size_t n = 1; n < Entries.size() && found; ++n) {
      const TSmartXRefEntry& e = Entries[n];
      if (e.Kind == 'n' &&
          (e.Offset < 0 || e.Offset >= FSize ||
           TPDFDocumentLoader::ObjectHeaderEnd(whole.substr(static_cast<size_t>(e.Offset), kHeaderCheckWindow),
                                               static_cast<int32_t>(n), e.Generation) == std::string_view::npos))
        found = false;
    }
    if (!found) found = read(INT64_MAX, rebuilt);
  }
  // After the scan alone every place comes from it already.
  FRepaired = rebuilt;
  FMended = found;
  return found;
}

bool TSmartPDFReader::Repair() {
  if (FRepaired || FSize <= 0) return false;
  FRepaired = true;
  const std::string text = WholeFile();
  if (text.empty()) return false;
  const TPDFDocumentLoader::TFoundHeaders found = TPDFDocumentLoader::ScanObjectHeaders(text);
  const std::string_view whole(text);
  bool changed = false;
  bool unsound = false;  // an entry missed its object
  for (size_t n = 1; n < Entries.size(); ++n) {
    TSmartXRefEntry& e = Entries[n];
    if (e.Kind != 'n') continue;
    if (e.Offset >= 0 && e.Offset < FSize &&
        TPDFDocumentLoader::ObjectHeaderEnd(whole.substr(static_cast<size_t>(e.Offset), kHeaderCheckWindow),
                                            static_cast<int32_t>(n), e.Generation) != std::string_view::npos)
      continue;
    unsound = true;
    const auto it = found.find(static_cast<int32_t>(n));
    if (it == found.end()) {
      // The entry names an object the file does not hold (a row numbered one off names the object of the
      // number before): it keeps no place, so that its number reads as no object rather than as another.
      e.Kind = 'f';
      e.Offset = 0;
      changed = true;
      continue;
    }
    e.Offset = it->second.first;
    e.Generation = it->second.second;
    if (e.Generation > kLargestWrittenGeneration) FHighGenerations = true;
    changed = true;
  }
  // Objects the scan found that no section names; and, in a table that missed objects (a subsection
  // numbered one off marks a live object free), those it marks free, as the document takes them.
  for (const auto& [number, place] : found) {
    if (number <= 0) continue;
    if (static_cast<size_t>(number) < Entries.size()) {
      const char kind = Entries[static_cast<size_t>(number)].Kind;
      if (kind != 0 && !(unsound && kind == 'f')) continue;
    }
    if (!GrowEntries(static_cast<int64_t>(number) + 1)) continue;
    TSmartXRefEntry& e = Entries[static_cast<size_t>(number)];
    e.Number = number;
    e.Kind = 'n';
    e.Offset = place.first;
    e.Generation = place.second;
    if (e.Generation > kLargestWrittenGeneration) FHighGenerations = true;
    changed = true;
  }
  if (!changed) return false;
  FMended = true;
  if (FOpened) ++FPlaceChanges;
  // The wrong offsets no longer bound the objects around them (nor do section offsets where no section
  // stands: they were as wrong as the entries).
  Offsets.clear();
  for (const int64_t section : FSectionStarts)
    if (SectionStartsAt(whole, section)) AddOffset(section);
  for (const TSmartXRefEntry& e : Entries)
    if (e.Kind == 'n') AddOffset(e.Offset);
  SortOffsets();
  return true;
}

bool TSmartPDFReader::IsPDFVersionNumber(std::string_view text) {
  if (text.empty()) return false;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool TSmartPDFReader::ReadHeader() {
  const std::string window = ReadAt(0, kHeaderWindow);
  std::string taken;
  size_t at = window.find("%PDF-");
  if (at != std::string::npos) {
    taken = window.substr(at + 5, 10);
  } else if ((at = window.find("%!PS-Adobe-")) != std::string::npos) {
    const std::string tail = window.substr(at + 11, 20);
    const size_t pdf = tail.find("PDF-");
    if (pdf == std::string::npos) return false;
    taken = tail.substr(pdf + 4, 10);
  } else {
    return false;
  }
  size_t n = 0;
  while (n < taken.size() && (IsDigit(taken[n]) || taken[n] == '.')) ++n;
  taken.resize(n);
  if (!IsPDFVersionNumber(taken)) return false;
  Version = taken;
  return true;
}

bool TSmartPDFReader::ReadCrossReference() {
  const int64_t n = FSize > kTailWindow ? kTailWindow : FSize - 1;
  if (n < 5) return false;
  const std::string w = ReadAt(FSize - n, n);
  const int64_t len = static_cast<int64_t>(w.size());
  if (len < 5) return false;
  const int64_t low = std::max<int64_t>(len - 1025, 0);  // lowest 0-based position searched
  const size_t eof = w.rfind("%%EOF");
  if (eof == std::string::npos || static_cast<int64_t>(eof) < low) return false;
  int64_t i = static_cast<int64_t>(eof) - 1;
  while (i >= low && !IsDigit(w[i])) --i;
  if (i < low) return false;
  const int64_t last = i;
  while (i - 1 >= low && IsDigit(w[i - 1])) --i;
  StartXRef = LeadingNumber(std::string_view(w).substr(i, last - i + 1));
  if (w.rfind("startxref", i) == std::string::npos || StartXRef <= 0) return false;

  // The chain of sections through /Prev; a section already read ends it.
  int64_t offset = StartXRef;
  while (offset > 0) {
    if (FSectionsRead.size() >= kMaxSections || !FSectionsRead.insert(offset).second) break;
    int64_t prev = 0;
    if (!ReadSection(offset, prev, false)) return false;
    offset = prev;
  }
  return true;
}

bool TSmartPDFReader::ReadSection(int64_t a, int64_t& prev, bool entriesOnly) {
  prev = 0;
  if (a <= 0 || a >= FSize) return false;
  const int64_t start = std::max<int64_t>(a - 20, 0);
  const std::string w = ReadAt(start, kSectionWindow);
  // A table exactly at the offset is taken as it is: the bytes before it (the end of the last object,
  // which may well hold "<<") do not count.
  const auto at = static_cast<size_t>(a - start);
  // The section bounds the object before it where it starts: a table at its keyword, which may lie a
  // few bytes beside the offset the file gives.
  if (w.compare(at, 4, "xref") == 0) {
    if (entriesOnly) return false;
    AddSectionStart(a);
    return ReadClassicTable(a + 4, prev);
  }
  size_t xref = w.find("xref");
  const size_t txref = w.find("txref");
  const size_t dict = w.find("<<");
  if (txref != std::string::npos && xref != std::string::npos && txref < xref && dict == std::string::npos)
    xref = w.find("xref", xref + 4);
  if (xref != std::string::npos && (dict == std::string::npos || dict > xref)) {
    if (entriesOnly) return false;
    AddSectionStart(start + static_cast<int64_t>(xref));
    return ReadClassicTable(start + static_cast<int64_t>(xref) + 4, prev);
  }
  if (dict != std::string::npos) {
    AddSectionStart(a);
    return ReadStreamSection(start + static_cast<int64_t>(dict), prev, entriesOnly);
  }
  return false;
}

bool TSmartPDFReader::GrowEntries(int64_t size) {
  if (size > EntryLimit() + 1) return false;
  if (static_cast<int64_t>(Entries.size()) < size) Entries.resize(static_cast<size_t>(size));
  return true;
}

void TSmartPDFReader::StoreEntry(int64_t number, char kind, int64_t offset, int32_t generation) {
  if (number <= 0 || number >= static_cast<int64_t>(Entries.size())) return;
  TSmartXRefEntry& e = Entries[static_cast<size_t>(number)];
  if (e.Number == number) return;  // the newest section wins
  e.Number = static_cast<int32_t>(number);
  e.Kind = kind;
  e.Offset = offset;
  e.Generation = generation;
  if (kind != 'c' && (generation < 0 || generation > kLargestWrittenGeneration)) FHighGenerations = true;
}

bool TSmartPDFReader::ReadClassicTable(int64_t position, int64_t& prev) {
  for (;;) {
    const std::string h = ReadAt(position, kSubsectionWindow);
    if (h.find("trailer") != std::string::npos) break;
    size_t i = 0;
    auto skip = [&] {
      while (i < h.size() && !IsDigit(h[i])) ++i;
    };
    auto digits = [&](int64_t defaultValue) {
      const size_t from = i;
      while (i < h.size() && IsDigit(h[i])) ++i;
      if (i == from) return defaultValue;
      return LeadingNumber(std::string_view(h).substr(from, i - from));
    };
    skip();
    const int64_t first = digits(-1);
    skip();
    const int64_t count = digits(0);
    skip();
    position += static_cast<int64_t>(i);
    if (first < 0 || count <= 0) break;
    // A subsection of more entries than the file can hold is no table this reader can use: its objects
    // would be missing, and a copy made from what is left would have no catalog.
    if (first + count > EntryLimit() + 1 || count > FSize / 18 + 1) return false;
    if (!GrowEntries(first + count)) return false;
    // Entries are read as the document reads them: offset in bytes 0-9, generation in 11-15, kind at 17,
    // and the next entry after any run of LF, CR and space (writers end them with one to three bytes).
    // The rows are read in blocks that follow the position.
    std::string block;
    size_t at = 0;
    int64_t k = 0;
    auto ahead = [&](size_t need) {
      if (block.size() - at >= need) return true;
      position += static_cast<int64_t>(at);
      const int64_t rows = std::min<int64_t>(count - k, kTableRowsPerRead);
      block = ReadAt(position, rows * 22 + 32);
      at = 0;
      return block.size() >= need;
    };
    for (; k < count; ++k) {
      if (!ahead(18) || block.compare(at, 7, "trailer") == 0) break;
      const std::string_view entry = std::string_view(block).substr(at, 18);
      const int64_t offset = LeadingNumber(entry.substr(0, 10));
      const int64_t generation = LeadingNumber(entry.substr(11, 5));
      const char kind = entry[17];
      if (kind == 'n') AddOffset(offset);
      if (kind == 'n' || kind == 'f')
        StoreEntry(first + k, kind, offset, static_cast<int32_t>(std::min<int64_t>(generation, INT32_MAX)));
      at += 18;
      while (ahead(1) && (block[at] == '\n' || block[at] == '\r' || block[at] == ' ')) ++at;
    }
    position += static_cast<int64_t>(at);
    if (k < count) return false;  // the table ends before its entries do
  }
  TPDFDictionary* trailer = ReadTrailerAt(position);
  if (!trailer) return false;
  Trailers.push_back(trailer);
  // A hybrid file keeps its compressed objects in the stream /XRefStm names: its entries come after the
  // table's and before those of /Prev.
  const int64_t xrefStream = IntegerOf(trailer->GetValue("XRefStm", false), 0);
  if (xrefStream > 0 && FSectionsRead.insert(xrefStream).second) {
    int64_t ignored = 0;
    ReadSection(xrefStream, ignored, true);
  }
  prev = std::max<int64_t>(IntegerOf(trailer->GetValue("Prev", false), 0), 0);
  return true;
}

TPDFDictionary* TSmartPDFReader::ReadTrailerAt(int64_t position) {
  std::string t = ReadAt(position, kTrailerWindow);
  const size_t open = t.find("<<");
  if (open == std::string::npos || t.find(">>") == std::string::npos) return nullptr;
  t.erase(0, open);
  // The text ends at the last ">>" of the window.
  while (!t.empty() && !(t.size() >= 2 && t.compare(t.size() - 2, 2, ">>") == 0)) t.pop_back();
  if (t.size() < 4 || t.compare(0, 2, "<<") != 0) return nullptr;
  return PDFCast<TPDFDictionary>(Structure->ParseObject(t));
}

bool TSmartPDFReader::ReadStreamSection(int64_t position, int64_t& prev, bool entriesOnly) {
  std::string w = ReadAt(position, kStreamDictionaryWindow);
  auto* dict = PDFCast<TPDFDictionary>(Structure->ParseObject(w));
  if (!dict || dict->GetName("Type", false, "") != "XRef") return false;
  if (!entriesOnly) Trailers.push_back(dict);
  if (!PDFCast<TPDFNumeric>(dict->GetValue("Size", false))) return false;
  const int64_t size = IntegerOf(dict->GetValue("Size", false), 0);
  prev = entriesOnly ? 0 : std::max<int64_t>(IntegerOf(dict->GetValue("Prev", false), 0), 0);

  std::vector<std::pair<int64_t, int64_t>> subsections;
  if (auto* index = PDFCast<TPDFArray>(dict->GetValue("Index", false))) {
    for (int32_t i = 0; i + 1 < index->Count(); i += 2)
      subsections.emplace_back(IntegerOf(index->GetItem(i), 0), IntegerOf(index->GetItem(i + 1), 0));
  } else {
    subsections.emplace_back(0, size);
  }
  auto* wArray = PDFCast<TPDFArray>(dict->GetValue("W", false));
  if (!wArray || wArray->Count() < 3) return true;
  int64_t widths[3];
  for (int32_t i = 0; i < 3; ++i) {
    widths[i] = IntegerOf(wArray->GetItem(i), 0);
    // Fields of up to 8 bytes (offsets of large files take 4 or more); others make the entries unusable.
    if (widths[i] < 0 || widths[i] > 8) return true;
  }

  // The data starts after the "stream" keyword that follows the dictionary's last ">>" (a ">>" after the
  // keyword, in the data or in the objects after it, does not matter).
  size_t keyword;
  for (;;) {
    const size_t close = w.find(">>");
    keyword = w.find("stream");
    if (close == std::string::npos || keyword == std::string::npos || close > keyword) break;
    std::fill(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(close) + 2, ' ');
  }
  if (keyword == std::string::npos) return true;
  size_t dataStart = keyword + 6;
  if (dataStart < w.size() && w[dataStart] == '\n')
    dataStart += 1;
  else if (dataStart < w.size() && w[dataStart] == '\r')
    dataStart += 2;
  const int64_t at = position + static_cast<int64_t>(dataStart);
  int64_t length = IntegerOf(dict->GetValue("Length", false), -1);
  if (!PDFCast<TPDFNumeric>(dict->GetValue("Length", false))) length = static_cast<int64_t>(w.size());
  if (length < 0) return true;
  length = std::min(length, std::max<int64_t>(FSize - at, 0));
  TPDFStream* stream = Structure->NewStream(ReadAt(at, length));
  stream->SetDictionary(dict);
  const std::string data = stream->GetDecodedData();

  const int64_t row = widths[0] + widths[1] + widths[2];
  size_t p = 0;
  auto field = [&](int64_t width) {
    uint64_t value = 0;
    for (int64_t k = 0; k < width; ++k) value = (value << 8) | static_cast<uint8_t>(data[p++]);
    return value;
  };
  for (const auto& [first, count] : subsections) {
    if (first < 0 || count <= 0) continue;
    // Only as many entries as the data holds (all of them, within the bound, for rows of no bytes).
    int64_t n = count;
    if (row > 0) n = std::min<int64_t>(n, static_cast<int64_t>((data.size() - p) / static_cast<size_t>(row)));
    if (first > EntryLimit() || n > EntryLimit() + 1 - first) n = std::max<int64_t>(EntryLimit() + 1 - first, 0);
    if (n <= 0) continue;
    GrowEntries(first + n);
    for (int64_t k = 0; k < n; ++k) {
      const uint64_t type = widths[0] ? field(widths[0]) : 1;
      const uint64_t f2 = field(widths[1]);
      const uint64_t f3 = field(widths[2]);
      const int64_t number = first + k;
      const int64_t f2s = f2 > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(f2);
      const int32_t f3s = f3 > static_cast<uint64_t>(INT32_MAX) ? 0 : static_cast<int32_t>(f3);
      if (type == 1) {
        AddOffset(f2s);
        StoreEntry(number, 'n', f2s, widths[2] ? f3s : 0);
      } else if (type == 2) {
        StoreEntry(number, 'c', f2s, f3s);
      } else {
        // Type 0, and types this reader does not know, are free entries.
        StoreEntry(number, 'f', f2s, f3s);
      }
    }
  }
  return true;
}

int32_t TSmartPDFReader::GetLastObjectNumber() const {
  return Entries.empty() ? 0 : static_cast<int32_t>(Entries.size() - 1);
}

int32_t TSmartPDFReader::GetGeneration(int32_t n) const {
  if (n <= 0 || n >= static_cast<int32_t>(Entries.size())) return 0;
  return Entries[static_cast<size_t>(n)].Generation;
}

int32_t TSmartPDFReader::WrittenGeneration(int32_t n) const {
  if (n < 1 || static_cast<size_t>(n) >= Entries.size()) return 0;
  const TSmartXRefEntry& e = Entries[static_cast<size_t>(n)];
  if (e.Kind != 'n' && e.Kind != 'f') return 0;
  return e.Generation >= 0 && e.Generation <= kLargestWrittenGeneration ? e.Generation : 0;
}

int32_t TSmartPDFReader::FileGeneration(int32_t n) const {
  if (n < 1 || static_cast<size_t>(n) >= Entries.size()) return 0;
  const TSmartXRefEntry& e = Entries[static_cast<size_t>(n)];
  return e.Kind == 'n' || e.Kind == 'f' ? e.Generation : 0;
}

bool TSmartPDFReader::GenerationRenumbered(int32_t n) const {
  if (!FHighGenerations || n < 1 || static_cast<size_t>(n) >= Entries.size()) return false;
  const TSmartXRefEntry& e = Entries[static_cast<size_t>(n)];
  return (e.Kind == 'n' || e.Kind == 'f') && e.Generation != WrittenGeneration(n);
}

void TSmartPDFReader::RenumberReferences(TPDFObject* object) const {
  if (!FHighGenerations || !object) return;
  std::vector<TPDFObject*> pending{object};
  while (!pending.empty()) {
    TPDFObject* part = pending.back();
    pending.pop_back();
    if (auto* ref = PDFCast<TPDFIndRef>(part)) {
      const int32_t n = ref->RefObjectNumber;
      if (GenerationRenumbered(n) && ref->RefGeneration == Entries[static_cast<size_t>(n)].Generation)
        ref->RefGeneration = WrittenGeneration(n);
    } else if (auto* array = PDFCast<TPDFArray>(part)) {
      for (int32_t i = 0; i < array->Count(); ++i)
        if (TPDFObject* item = array->GetItem(i)) pending.push_back(item);
    } else if (auto* dictionary = PDFCast<TPDFDictionary>(part)) {
      for (int32_t i = 0; i < dictionary->Count(); ++i)
        if (TPDFObject* value = dictionary->GetPair(i).second) pending.push_back(value);
    } else if (auto* stream = PDFCast<TPDFStream>(part)) {
      pending.push_back(stream->Dictionary());
    }
  }
}

bool TSmartPDFReader::RepairIfUnresolved(int32_t number, int32_t generation) {
  if (FRepaired || number <= 0) return false;
  if (static_cast<size_t>(number) < Entries.size()) {
    const TSmartXRefEntry& e = Entries[static_cast<size_t>(number)];
    // An object of an object stream is found by its number alone.
    if (e.Kind == 'c' || (e.Kind == 'n' && e.Generation == generation)) return false;
  }
  return Repair();
}

bool TSmartPDFReader::IsInObjectStream(int32_t n) const {
  if (n <= 0 || n >= static_cast<int32_t>(Entries.size())) return false;
  return Entries[static_cast<size_t>(n)].Kind == 'c';
}

void TSmartPDFReader::CheckReferences(const TPDFObject* object) {
  if (FRepaired || !object) return;
  std::vector<const TPDFObject*> pending{object};
  while (!pending.empty() && !FRepaired) {
    const TPDFObject* part = pending.back();
    pending.pop_back();
    if (auto* ref = PDFCast<TPDFIndRef>(part)) {
      RepairIfUnresolved(ref->RefObjectNumber, ref->RefGeneration);
    } else if (auto* array = PDFCast<TPDFArray>(part)) {
      for (int32_t i = 0; i < array->Count(); ++i)
        if (const TPDFObject* item = array->GetItem(i)) pending.push_back(item);
    } else if (auto* dictionary = PDFCast<TPDFDictionary>(part)) {
      for (int32_t i = 0; i < dictionary->Count(); ++i)
        if (const TPDFObject* value = dictionary->GetPair(i).second) pending.push_back(value);
    }
  }
}

int64_t TSmartPDFReader::NextGreaterOffset(int64_t offset) const {
  const auto it = std::upper_bound(Offsets.begin(), Offsets.end(), offset);
  return it == Offsets.end() ? -1 : *it;
}

std::string TSmartPDFReader::ReadObjectText(int32_t n) {
  if (n <= 0 || n >= static_cast<int32_t>(Entries.size())) return std::string();
  // An entry whose offset does not hold the object's own header is repaired once, then read again.
  for (int pass = 0; pass < 2; ++pass) {
    const TSmartXRefEntry e = Entries[static_cast<size_t>(n)];
    if (e.Kind == 'c') {
      if (e.Offset <= 0 || e.Offset > INT32_MAX) return std::string();
      return ReadFromObjectStream(static_cast<int32_t>(e.Offset), n, e.Generation);
    }
    // Free entries (and empty slots) name no object.
    if (e.Kind != 'n') return std::string();
    const int64_t a = e.Offset;
    if (a >= 0 && a < FSize) {
      int64_t b = NextGreaterOffset(a) - 1;
      if (b < 0 || a >= b) b = FSize - 1;
      std::string bytes = ReadAt(a, b - a + 1);
      const size_t body = TPDFDocumentLoader::ObjectHeaderEnd(bytes, n, e.Generation);
      if (body != std::string::npos) return bytes.erase(0, body);
    }
    if (!Repair()) break;
  }
  return std::string();
}

bool TSmartPDFReader::HoldsObjectHeader(int32_t n) {
  if (n <= 0 || n >= static_cast<int32_t>(Entries.size())) return false;
  const TSmartXRefEntry& e = Entries[static_cast<size_t>(n)];
  if (e.Kind != 'n' || e.Offset < 0 || e.Offset >= FSize) return false;
  return TPDFDocumentLoader::ObjectHeaderEnd(ReadAt(e.Offset, static_cast<int64_t>(kHeaderCheckWindow)), n,
                                             e.Generation) != std::string::npos;
}

bool TSmartPDFReader::LocateStreamData(std::string_view text, size_t& start, size_t& length) {
  TPDFStructure temporary;
  size_t consumed = 0;
  auto* dict = PDFCast<TPDFDictionary>(temporary.ParseObject(text, consumed));
  if (!dict || consumed > text.size()) return false;
  TPDFObject* declared = dict->GetValue("Length", false);
  if (auto* ref = PDFCast<TPDFIndRef>(declared)) {
    // The length object is parsed without looking for stream data of its own, so that a /Length that
    // names its own object ends here.
    declared = nullptr;
    if (FDepth < kMaxReadDepth) {
      TDepthGuard guard(FDepth);
      const std::string lengthText = ReadObjectText(ref->RefObjectNumber);
      if (!lengthText.empty()) declared = temporary.ParseObject(lengthText);
    }
  }
  // The data as the document finds it: the declared length when "endstream" follows it, else up to the
  // first "endstream".
  size_t at = 0;
  if (!TPDFIndObj::LocateStreamData(text.substr(consumed), declared, at, length)) return false;
  start = consumed + at;
  return true;
}

void TSmartPDFReader::DropObjectStreams() {
  if (!FLoadingStreams.empty()) return;
  ObjectStreams.clear();
  ObjectStreamNumbers.clear();
  FObjectStreamHeaders.clear();
  FStreamSlots.clear();
  FMembersByNumber.clear();
  FCachedBytes = 0;
}

TPDFObject* TSmartPDFReader::ReadObject(int32_t n, TPDFStructure* structure) {
  if (!structure) structure = Structure.get();
  if (FDepth >= kMaxReadDepth) return nullptr;
  TDepthGuard guard(FDepth);
  const std::string text = ReadObjectText(n);
  if (text.empty()) return nullptr;
  TPDFObject* object = structure->ParseObject(text);
  CheckReferences(object);
  auto* dict = PDFCast<TPDFDictionary>(object);
  size_t start = 0, length = 0;
  if (dict && LocateStreamData(text, start, length)) {
    TPDFStream* stream = structure->NewStream(text.substr(start, length));
    stream->SetDictionary(dict);
    // The Length the data was found with, as the document keeps it (a wrong or missing one, or one held
    // by another object, would not describe the data written from here).
    dict->SetValue("Length", structure->NewNumeric(static_cast<double>(length)));
    return stream;
  }
  return object;
}

std::vector<int64_t> TSmartPDFReader::ObjectStreamHeader(const TPDFStream& stream) {
  // The header of /N pairs of numbers (object number, offset after /First); read once per stream.
  std::vector<int64_t> items;
  const TPDFDictionary* d = stream.Dictionary();
  if (d->GetName("Type", false, "") != "ObjStm") return items;
  TPDFObject* nValue = d->GetValue("N", false);
  TPDFObject* firstValue = d->GetValue("First", false);
  if (!PDFCast<TPDFNumeric>(nValue) || !PDFCast<TPDFNumeric>(firstValue)) return items;
  const int64_t count = IntegerOf(nValue, 0);
  const int64_t first = IntegerOf(firstValue, -1);
  const std::string& data = stream.GetData();
  // Each pair takes four bytes at least ("1 0 "): a larger /N is no sound header.
  if (count <= 0 || first < 0 || first > static_cast<int64_t>(data.size()) || count > first / 2 + 1) return items;
  const std::string_view header(data.data(), static_cast<size_t>(first));
  items.reserve(static_cast<size_t>(2 * count) + 1);
  items.push_back(first);
  size_t i = 0;
  while (static_cast<int64_t>(items.size()) < 2 * count + 1) {
    while (i < header.size() && !IsDigit(header[i])) {
      // Only white space and comments stand between the numbers.
      if (header[i] == '%') {
        while (i < header.size() && header[i] != '\n' && header[i] != '\r') ++i;
      } else if (header[i] == ' ' || header[i] == '\n' || header[i] == '\r' || header[i] == '\t' || header[i] == '\f' ||
                 header[i] == '\0') {
        ++i;
      } else {
        return {};
      }
    }
    if (i >= header.size()) return {};
    const size_t from = i;
    while (i < header.size() && IsDigit(header[i])) ++i;
    items.push_back(LeadingNumber(header.substr(from, i - from)));
  }
  return items;
}

std::string TSmartPDFReader::ReadFromObjectStream(int32_t s, int32_t n, int32_t index) {
  if (index < 0 || s <= 0 || s >= static_cast<int32_t>(Entries.size())) return std::string();
  // An object stream is never compressed itself; one being loaded cannot hold its own length or parts.
  if (Entries[static_cast<size_t>(s)].Kind != 'n') return std::string();
  size_t slot = 0;
  const auto cached = FStreamSlots.find(s);
  if (cached != FStreamSlots.end()) {
    slot = cached->second;
  } else {
    if (std::find(FLoadingStreams.begin(), FLoadingStreams.end(), s) != FLoadingStreams.end()) return std::string();
    FLoadingStreams.push_back(s);
    TPDFStream* stream = nullptr;
    try {
      stream = PDFCast<TPDFStream>(ReadObject(s, Structure.get()));
      if (stream) {
        if (Encrypted && OnObjectStreamLoaded) OnObjectStreamLoaded(s, stream);
        // The decoded object streams kept together stay within twice the bound of one decode; past it a
        // stream keeps the first 64 KiB of its data.
        const size_t budget = 2 * DecodedSizeLimit(static_cast<size_t>(FSize));
        std::string data;
        if (FCachedBytes >= budget) {
          bool whole = false;
          data = stream->GetDecodedPrefix(kCutObjectStream, whole);
          if (data.size() > kCutObjectStream) data.resize(kCutObjectStream);
        } else {
          data = stream->GetDecodedData();
        }
        FCachedBytes += data.size();
        stream->StoreData(data, false);
      }
    } catch (...) {
      FLoadingStreams.pop_back();
      throw;
    }
    FLoadingStreams.pop_back();
    if (!stream) return std::string();
    ObjectStreams.push_back(stream);
    ObjectStreamNumbers.push_back(s);
    FObjectStreamHeaders.push_back(ObjectStreamHeader(*stream));
    slot = ObjectStreams.size() - 1;
    FStreamSlots[s] = slot;
  }
  const std::vector<int64_t>& items = FObjectStreamHeaders[slot];
  const std::string& data = ObjectStreams[slot]->GetData();
  if (items.empty()) return std::string();
  const int64_t first = items[0];
  const int64_t count = static_cast<int64_t>(items.size() - 1) / 2;
  if (index >= count || items[static_cast<size_t>(2 * index) + 1] != n) {
    auto made = FMembersByNumber.try_emplace(slot);
    std::unordered_map<int64_t, int64_t>& members = made.first->second;
    if (made.second)
      for (int64_t i = 0; i < count; ++i) members.try_emplace(items[static_cast<size_t>(2 * i) + 1], i);
    const auto found = members.find(n);
    if (found == members.end()) return std::string();
    index = static_cast<int32_t>(found->second);
  }
  const int64_t at = items[static_cast<size_t>(2 * index) + 2];
  const int64_t size = static_cast<int64_t>(data.size());
  if (at > size - first) return std::string();
  int64_t end = size;
  if (index < count - 1) {
    const int64_t next = items[static_cast<size_t>(2 * index) + 4];
    if (next >= at && next <= size - first) end = first + next;
  }
  return data.substr(static_cast<size_t>(first + at), static_cast<size_t>(end - first - at));
}

TPDFDictionary* TSmartPDFReader::GetTrailerDictionary(std::string_view name) {
  auto valueOf = [&](TPDFDictionary* trailer) -> TPDFObject* {
    if (!trailer) return nullptr;
    TPDFObject* value = trailer->GetValue(name, false);
    if (auto* ref = PDFCast<TPDFIndRef>(value)) {
      RepairIfUnresolved(ref->RefObjectNumber, ref->RefGeneration);
      return ReadObject(ref->RefObjectNumber, Structure.get());
    }
    return value;
  };
  TPDFObject* value = valueOf(Trailer);
  for (size_t i = 0; !value && i < Trailers.size(); ++i) value = valueOf(Trailers[i]);
  return PDFCast<TPDFDictionary>(value);
}

TPDFIndRef* TSmartPDFReader::GetTrailerReference(std::string_view name) {
  TPDFObject* value = Trailer ? Trailer->GetValue(name, false) : nullptr;
  for (size_t i = 0; !value && i < Trailers.size(); ++i) value = Trailers[i]->GetValue(name, false);
  return PDFCast<TPDFIndRef>(value);
}

void TSmartPDFReader::PrepareTrailer() {
  if (!Trailer) return;
  TPDFStructure* s = Trailer->Owner;
  Trailer->RemoveKey("Size");
  Trailer->SetValue("Size", s->NewNumeric(static_cast<double>(GetLastObjectNumber()) + 1));
  if (Trailer->IndexOf("Info") < 0) {
    if (TPDFIndRef* info = GetTrailerReference("Info")) Trailer->SetValue("Info", info);
  }
  if (Trailer->IndexOf("Root") < 0) {
    if (TPDFIndRef* root = GetTrailerReference("Root")) Trailer->SetValue("Root", root);
  }
  // A new identifier: the time of day, this reader's address and the clock's ticks, digested.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H%M%S", &local);
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string seed =
      std::string(clock) + std::to_string(reinterpret_cast<uintptr_t>(this)) + std::to_string(ticks);
  TPDFString* id = s->NewString(MD5DigestToHex(MD5String(seed)), skHex);
  TPDFObject* current = Trailer->GetValue("ID", false);
  if (auto* ref = PDFCast<TPDFIndRef>(current)) current = ReadObject(ref->RefObjectNumber, s);
  if (current) {
    auto* array = PDFCast<TPDFArray>(current);
    if (array && array->Count() >= 2 && PDFCast<TPDFString>(array->GetItem(1))) {
      if (array->GetItem(1) == array->GetItem(0)) {
        // One string object in both places (an identifier this reader made): the first one, which keys
        // an encryption made from it, keeps its value.
        array->SetItem(1, id);
      } else {
        auto* second = PDFCast<TPDFString>(array->GetItem(1));
        second->Value = id->Value;
        second->StrKind = skHex;
      }
    }
  } else {
    Trailer->SetValue("ID", s->NewArrayOfObjects({id, id}));
    if (OnNewIdentifier) OnNewIdentifier(this);
  }
  Trailer->RemoveKey("Prev");
}

}  // namespace kavrel
