/*
 * Turns CMap text into sorted tables that map character codes to CIDs, and shares the CMaps read
 * from the resource folder. ParseEncodingCMap walks the tokens and hands each section to
 * ReadSection, which feeds a TPDFEncodingCMap through AddCodeSpace and AddRange; Finish then lays
 * the ranges out, and only after it do ReadCode and CID give answers. A CMap may hold a parent,
 * which must be finished first because its code spaces are copied and its mappings are searched
 * after the child's. Process-wide results sit in one cache under a mutex, while files are read
 * outside that lock.
 */
#include "engine/fonts/uPDFEncodingCMap.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "engine/fonts/uPDFCMapLexer.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfClasses.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

// ---- The CMap ----------------------------------------------------------------------------------------------

void TPDFEncodingCMap::SetParent(std::shared_ptr<const TPDFEncodingCMap> Parent) {
  // Call this before Finish, which copies the parent's code spaces. The shared pointer keeps the
  // whole chain alive for later lookups.
  FParent = std::move(Parent);
}

void TPDFEncodingCMap::AddSpace(const TCodeSpace& space, size_t length) {
  // The count covers all lengths together. Finish adds the parent's ranges after the CMap's own,
  // so at the limit it is the parent's that are dropped.
  if (FSpaceCount >= kMaxCodeSpaceRanges) return;
  FSpaces[length - 1].push_back(space);
  ++FSpaceCount;
  // Each lead byte records which lengths can start with it, so ReadCode skips the others. A
  // two-byte range with lead bytes 81 to 9F sets bit 1 for those bytes. The counter is wider than
  // a byte because a high bound of FF would otherwise wrap to 0 and never end the loop.
  for (uint32_t b = space.Low[0]; b <= space.High[0]; ++b) FLeadLengths[b] |= static_cast<uint8_t>(1u << (length - 1));
}

void TPDFEncodingCMap::AddCodeSpace(const uint8_t* Low, const uint8_t* High, size_t Length) {
  if (Length < 1 || Length > kMaxCodeBytes) return;
  TCodeSpace space;
  for (size_t i = 0; i < Length; ++i) {
    // Bounds hold per byte, not for the code as one number: <81FC> to <9F40> is dropped because FC
    // exceeds 40, although 81FC is the smaller number.
    if (Low[i] > High[i]) return;
    space.Low[i] = Low[i];
    space.High[i] = High[i];
  }
  AddSpace(space, Length);
}

void TPDFEncodingCMap::AddRange(uint32_t First, uint32_t Last, size_t Length, uint32_t CID, bool Notdef) {
  if (Length < 1 || Length > kMaxCodeBytes || Last < First) return;
  // Refuses a code too big for its length, such as 0x1FF with Length 1. Length 4 is tested first
  // because shifting a 32-bit value by 32 bits is undefined.
  if (Length < kMaxCodeBytes && Last >> (8 * Length) != 0) return;
  // The length goes above the code, so <41> becomes 0x100000041 and <0041> becomes 0x200000041.
  // Codes of different lengths thus never match or overlap, and one sorted table serves all four
  // lengths.
  const uint64_t key = uint64_t{Length} << 32;
  FRaw.push_back({{key | First, key | Last, CID}, Notdef});
}

// The pieces stay disjoint after every step, which Find relies on. Example: 20..7F from CID 1,
// then 41 to CID 500, leaves 20..40 from 1, 41 to 500, and 42..7F from 35, since 1 + (42 - 20 hex)
// is 35.
std::vector<TPDFEncodingCMap::TMapping> TPDFEncodingCMap::Flatten(const std::vector<TRaw>& raw, bool notdef) {
  // Laid out in order, a later range cutting away what it overlaps of earlier ones: each range erases the
  // pieces it covers (each piece once) and splits at most one at either end, so the work is n log n.
  std::map<uint64_t, TMapping> pieces;  // by first code
  for (const TRaw& r : raw) {
    // Cid and notdef ranges are laid out in separate tables, so a notdef range never cuts away a
    // cid range.
    if (r.Notdef != notdef) continue;
    const TMapping& m = r.Mapping;
    auto it = pieces.upper_bound(m.First);
    // As the pieces are disjoint, only the nearest one starting at or before m.First can reach
    // into the new range from the left.
    if (it != pieces.begin()) {
      auto before = std::prev(it);
      if (before->second.Last >= m.First) {
        // Copied first, because the piece is shortened or erased before its end and CID are needed
        // for the tail.
        TMapping old = before->second;
        if (old.First < m.First) {
          before->second.Last = m.First - 1;
        } else {
          pieces.erase(before);
        }
        if (old.Last > m.Last) {
          const uint64_t tail = m.Last + 1;
          // The tail's CID moves on by as many codes as were cut off in front of it, so each
          // remaining code keeps the CID it had.
          pieces[tail] = {tail, old.Last, static_cast<uint32_t>(old.CID + (tail - old.First))};
        }
      }
    }
    it = pieces.lower_bound(m.First);
    // Takes the pieces that start inside the new range. One that runs past its end leaves a tail
    // and must be the last, as the next piece starts beyond it.
    while (it != pieces.end() && it->first <= m.Last) {
      const TMapping old = it->second;
      it = pieces.erase(it);
      if (old.Last > m.Last) {
        const uint64_t tail = m.Last + 1;
        pieces[tail] = {tail, old.Last, static_cast<uint32_t>(old.CID + (tail - old.First))};
        break;
      }
    }
    pieces[m.First] = m;
  }
  std::vector<TMapping> flat;
  flat.reserve(pieces.size());
  for (const auto& [first, m] : pieces) flat.push_back(m);
  return flat;
}

// Run once, after the last AddRange: a second run would add the parent's code spaces again and
// rebuild the tables from an emptied FRaw.
void TPDFEncodingCMap::Finish() {
  if (FParent) {
    for (size_t n = 1; n <= kMaxCodeBytes; ++n)
      for (const TCodeSpace& space : FParent->FSpaces[n - 1]) AddSpace(space, n);
    // A child that only names a usable parent and adds nothing is itself usable.
    FAnyRange = FParent->FAnyRange;
  }
  // Tested after the parent's ranges have joined, so a child with mappings but no code space takes
  // its parent's code space before deriving one.
  if (FSpaceCount == 0) {
    // No code space: the codes of the mappings make it.
    for (const TRaw& r : FRaw) {
      const size_t n = static_cast<size_t>(r.Mapping.First >> 32);
      const auto first = static_cast<uint32_t>(r.Mapping.First), last = static_cast<uint32_t>(r.Mapping.Last);
      TCodeSpace space;
      bool ok = true;
      for (size_t i = 0; i < n; ++i) {
        const size_t shift = 8 * (n - 1 - i);
        space.Low[i] = static_cast<uint8_t>(first >> shift);
        space.High[i] = static_cast<uint8_t>(last >> shift);
        // Bytes after the first that differ span their whole range.
        if (i > 0 && (first >> (shift + 8)) != (last >> (shift + 8))) {
          // When the leading bytes differ, this byte runs through all its values in between. Codes
          // 8140 to 82FC include 8200, so the second byte must span 00 to FF and not 40 to FC.
          space.Low[i] = 0;
          space.High[i] = 0xFF;
        }
        ok = ok && space.Low[i] <= space.High[i];
      }
      if (ok) AddSpace(space, n);
    }
  }
  // ReadCode uses this length for codes outside all ranges. It stays at least 1, so a reader moves
  // forward even when there is no code space.
  FShortest = 1;
  for (size_t n = 1; n <= kMaxCodeBytes; ++n)
    if (!FSpaces[n - 1].empty()) {
      FShortest = n;
      break;
    }
  FCIDs = Flatten(FRaw, false);
  FNotdefs = Flatten(FRaw, true);
  FAnyRange = FAnyRange || FSpaceCount > 0 || !FCIDs.empty() || !FNotdefs.empty();
  // The swap gives the memory back, which clear would not; a CMap may live in the cache as long as
  // the process.
  std::vector<TRaw>().swap(FRaw);
}

// Needs the table sorted and disjoint, as Flatten leaves it: the last mapping starting at or
// before the key is then the only one that can hold it. On failure cid is left as it was.
bool TPDFEncodingCMap::Find(const std::vector<TMapping>& mappings, uint64_t key, uint32_t& cid) {
  auto it = std::upper_bound(mappings.begin(), mappings.end(), key,
                             [](uint64_t k, const TMapping& m) { return k < m.First; });
  if (it == mappings.begin()) return false;
  --it;
  if (it->Last < key) return false;
  cid = static_cast<uint32_t>(it->CID + (key - it->First));
  return true;
}

uint32_t TPDFEncodingCMap::CID(uint32_t code, size_t length) const {
  const uint64_t key = uint64_t{length} << 32 | code;
  uint32_t cid = 0;
  // The whole chain is searched for cid ranges before any notdef range is tried, so a parent's
  // real mapping beats the child's notdef mapping for the same code.
  for (const TPDFEncodingCMap* m = this; m; m = m->FParent.get())
    if (Find(m->FCIDs, key, cid)) return cid;
  for (const TPDFEncodingCMap* m = this; m; m = m->FParent.get())
    if (Find(m->FNotdefs, key, cid)) return cid;
  return 0;
}

size_t TPDFEncodingCMap::MemoryBytes() const {
  // Counts capacity and not size, since this is what the cache charges against its budget.
  size_t bytes = sizeof(*this) + (FCIDs.capacity() + FNotdefs.capacity()) * sizeof(TMapping);
  for (const auto& spaces : FSpaces) bytes += spaces.capacity() * sizeof(TCodeSpace);
  return bytes;
}

// ---- Reading CMap text -------------------------------------------------------------------------------------

namespace {

// A code of a hex string: its bytes (one to four), big-endian.
bool CodeOf(std::string_view content, std::string& digits, uint32_t& code, size_t& length) {
  // Leading zeros count towards the length: "41" is a one-byte code and "0041" a two-byte code of
  // the same value. An odd number of digits is refused, not padded.
  if (!HexDigitsOf(content, digits) || digits.empty() || digits.size() > 8 || digits.size() % 2 != 0) return false;
  code = 0;
  for (const char c : digits) code = code << 4 | HexValue(c);
  length = digits.size() / 2;
  return true;
}

// A CID: a non-negative integer of the 32-bit range.
bool NumberOf(const TCMapToken& token, uint32_t& value) {
  if (token.Kind != TCMapTokenKind::Word || token.Text.empty()) return false;
  const char* end = token.Text.data() + token.Text.size();
  const auto [ptr, ec] = std::from_chars(token.Text.data(), end, value);
  // The whole word must be digits: "12a" fails because the scan stops early, "-1" because the type
  // is unsigned, and 4294967296 because it overflows.
  return ec == std::errc() && ptr == end;
}

// The order matters: ReadSection uses the value as an index into its table of end words.
enum class TSection { CodeSpace, CIDRange, CIDChar, NotdefRange, NotdefChar };

// Reads the entries of one section up to its end word; false when the text ends first.
bool ReadSection(TCMapLexer& lexer, TSection section, TPDFEncodingCMap& cmap) {
  static constexpr std::string_view kEnd[] = {"endcodespacerange", "endcidrange", "endcidchar", "endnotdefrange",
                                              "endnotdefchar"};
  // The entry count written before the begin word is not used; only the end word or the end of the
  // text closes a section.
  const std::string_view end = kEnd[static_cast<int>(section)];
  const bool ranged =
      section == TSection::CodeSpace || section == TSection::CIDRange || section == TSection::NotdefRange;
  std::string digits;
  TCMapToken token;
  for (;;) {
    token = lexer.Next();
    if (token.Kind == TCMapTokenKind::End) return false;
    if (token.Kind == TCMapTokenKind::Word && SameWordIgnoringCase(token.Text, end)) return true;
    if (token.Kind != TCMapTokenKind::Hex) continue;  // not an entry's first token: skipped
    uint32_t low = 0, high = 0;
    size_t lowLength = 0, highLength = 0;
    // A bad low code is noted but not acted on yet, so the rest of the entry is still consumed and
    // the next entry is read from its own start.
    const bool lowOk = CodeOf(token.Text, digits, low, lowLength);
    if (ranged) {
      token = lexer.Next();
      if (token.Kind == TCMapTokenKind::End) return false;
      if (token.Kind != TCMapTokenKind::Hex) {
        // The end word must be recognised even where a code or a CID was due; otherwise a cut-off
        // entry would let this section swallow those that follow.
        if (token.Kind == TCMapTokenKind::Word && SameWordIgnoringCase(token.Text, end)) return true;
        continue;
      }
      // A damaged entry is skipped; its CID, a word, is passed over as no entry's first token.
      if (!CodeOf(token.Text, digits, high, highLength) || !lowOk || highLength != lowLength) continue;
    } else {
      // A single code becomes a range of one, so all mapping sections share the code below.
      high = low;
      highLength = lowLength;
    }
    if (section == TSection::CodeSpace) {
      uint8_t lo[4], hi[4];
      for (size_t i = 0; i < lowLength; ++i) {
        const size_t shift = 8 * (lowLength - 1 - i);
        lo[i] = static_cast<uint8_t>(low >> shift);
        hi[i] = static_cast<uint8_t>(high >> shift);
      }
      cmap.AddCodeSpace(lo, hi, lowLength);
      continue;
    }
    token = lexer.Next();
    uint32_t cid = 0;
    if (!NumberOf(token, cid)) {
      if (token.Kind == TCMapTokenKind::End) return false;
      if (token.Kind == TCMapTokenKind::Word && SameWordIgnoringCase(token.Text, end)) return true;
      continue;
    }
    if (lowOk)
      cmap.AddRange(low, high, lowLength, cid, section == TSection::NotdefRange || section == TSection::NotdefChar);
  }
}

// How many predefined CMaps are being read on this thread, one inside the other (through usecmap), and
// whether the depth bound cut the chain of the outermost one short (which is then not kept: a CMap
// read inside a cycle is not what its name gives).
thread_local int32_t tPredefinedDepth = 0;
// Both are per thread because nested reads are calls within one thread; reads on other threads
// must not add to the depth.
thread_local bool tPredefinedCut = false;

}  // namespace

// The order of usecmap and the sections does not matter, since the parent's data is joined only in
// Finish. Each path out runs Finish exactly once.
std::shared_ptr<TPDFEncodingCMap> ParseEncodingCMap(std::string_view Text, const TEncodingCMapResolver& Resolver,
                                                    std::shared_ptr<const TPDFEncodingCMap> Parent) {
  static constexpr std::pair<std::string_view, TSection> kBegin[] = {{"begincodespacerange", TSection::CodeSpace},
                                                                     {"begincidrange", TSection::CIDRange},
                                                                     {"begincidchar", TSection::CIDChar},
                                                                     {"beginnotdefrange", TSection::NotdefRange},
                                                                     {"beginnotdefchar", TSection::NotdefChar}};
  auto cmap = std::make_shared<TPDFEncodingCMap>();
  const bool given = Parent != nullptr;
  if (given) cmap->SetParent(std::move(Parent));
  TCMapLexer lexer(Text);
  TCMapToken previous;
  bool used = false;
  for (;;) {
    const TCMapToken token = lexer.Next();
    if (token.Kind == TCMapTokenKind::End) break;
    if (token.Kind == TCMapTokenKind::Word) {
      // The value is recognised by the name token just before it, which is why previous is kept.
      if (previous.Kind == TCMapTokenKind::Name && previous.Text == "WMode") {
        uint32_t mode = 0;
        if (NumberOf(token, mode)) cmap->SetWMode(static_cast<int32_t>(mode));
      } else if (token.Text == "usecmap" && previous.Kind == TCMapTokenKind::Name && !used) {
        // Only the first usecmap counts: a chain, never a tree.
        used = true;
        if (!given && Resolver)
          if (std::shared_ptr<const TPDFEncodingCMap> parent = Resolver(previous.Text)) cmap->SetParent(parent);
      } else {
        for (const auto& [word, section] : kBegin) {
          if (!SameWordIgnoringCase(token.Text, word)) continue;
          if (!ReadSection(lexer, section, *cmap)) {
            // The text ended inside a section; the entries read so far are still laid out and
            // used.
            cmap->Finish();
            return cmap;
          }
          break;
        }
      }
    }
    previous = token;
  }
  cmap->Finish();
  return cmap;
}

namespace {

std::shared_ptr<const TPDFEncodingCMap> ReadStreamChain(const TPDFStream* stream,
                                                        const std::function<TPDFObject*(TPDFObject*)>& resolve,
                                                        std::unordered_set<const TPDFStream*>& seen, int32_t depth) {
  // The set ends cycles between streams. A repeated stream gives no parent, and the CMap that
  // named it is still read with its own ranges.
  if (!stream || depth >= kMaxEncodingCMapDepth || !seen.insert(stream).second) return nullptr;
  std::string data;
  try {
    data = stream->GetDecodedData();
  } catch (const Exception&) {
    return nullptr;
  }
  // The UseCMap entry: another stream, or the name of a predefined CMap.
  std::shared_ptr<const TPDFEncodingCMap> parent;
  if (const TPDFDictionary* dictionary = stream->Dictionary()) {
    TPDFObject* use = dictionary->GetValue("UseCMap", false);
    if (resolve) use = resolve(use);
    if (const auto* s = PDFCast<TPDFStream>(use))
      parent = ReadStreamChain(s, resolve, seen, depth + 1);
    else if (const auto* n = PDFCast<TPDFName>(use))
      parent = PredefinedEncodingCMap(n->Value);
  }
  // If the UseCMap entry gave no parent, the pointer is null and the text's own usecmap is tried
  // instead.
  return ParseEncodingCMap(
      data, [](std::string_view name) { return PredefinedEncodingCMap(name); }, parent);
}

}  // namespace

std::shared_ptr<const TPDFEncodingCMap> ReadEncodingCMapStream(const TPDFStream* Stream,
                                                               const std::function<TPDFObject*(TPDFObject*)>& Resolve) {
  std::unordered_set<const TPDFStream*> seen;
  return ReadStreamChain(Stream, Resolve, seen, 0);
}

// ---- Predefined CMaps ---------------------------------------------------------------------------------------

bool PlainCMapName(std::string_view Name) {
  // The name becomes the last part of a file path, so separators and ".." are kept out to stay
  // within the chosen subfolder.
  if (Name.empty() || Name.size() > 127 || Name[0] == '.' || Name.find("..") != std::string_view::npos) return false;
  for (const char c : Name)
    if (c <= ' ' || c > '~' || c == '/' || c == '\\') return false;
  return true;
}

namespace {

const char* const kDefaultFolder = "/usr/share/poppler/cMap";

// The collections whose subfolders are searched for a predefined CMap, in this order.
constexpr std::string_view kCollections[] = {"Adobe-Japan1", "Adobe-GB1", "Adobe-CNS1",
                                             "Adobe-Korea1", "Adobe-KR",  "Adobe-Japan2"};

// Lock guards every other member. Bytes is one budget for both maps of results.
struct TPredefinedCache {
  std::mutex Lock;
  std::string Folder;
  bool FolderSet = false;  // false until the first use, and after a reset to the default
  std::unordered_map<std::string, std::shared_ptr<const TPDFEncodingCMap>> CMaps;
  std::unordered_map<std::string, std::shared_ptr<const TPDFCMap>> Unicode;
  size_t Bytes = 0;
};

TPredefinedCache& Cache() {
  static TPredefinedCache cache;
  return cache;
}

// The folder, under the cache's lock.
const std::string& FolderLocked(TPredefinedCache& cache) {
  // Settled on first use and then kept, so later changes of the environment variable count only
  // after a reset. An empty variable counts as unset.
  if (!cache.FolderSet) {
    const char* fromEnvironment = std::getenv("KAVREL_CMAP_FOLDER");
    cache.Folder = fromEnvironment && *fromEnvironment ? fromEnvironment : kDefaultFolder;
    cache.FolderSet = true;
  }
  return cache.Folder;
}

// The bytes of a file of the folder (a regular file no larger than the bound); false when there is none.
bool ReadResource(const std::string& path, std::string& data) {
  TFileStream file(path);
  if (file.Handle() < 0) return false;
  const int64_t size = file.GetSize();
  if (size <= 0 || size > static_cast<int64_t>(kMaxPredefinedCMapFileBytes)) return false;
  data.resize(static_cast<size_t>(size));
  size_t got = 0;
  // A read may return less than was asked for, so it is repeated until the size is reached or
  // nothing more comes; data then shrinks to what arrived.
  while (got < data.size()) {
    const int64_t n = file.Read(data.data() + got, static_cast<int64_t>(data.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return got > 0;
}

size_t UnicodeMapBytes(const TPDFCMap& map) {
  size_t bytes = sizeof(map) + map.capacity() * sizeof(TPDFCMapRange);
  for (const TPDFCMapRange& r : map) bytes += r.Unicode.capacity() * sizeof(char16_t);
  return bytes;
}

// A cidToUnicode file: line n holds the Unicode value of CID n in hexadecimal (0, or what is no
// character, for none). Runs of CIDs whose values follow each other become one range.
void ReadCIDToUnicodeLines(std::string_view data, TPDFCMap& map) {
  uint32_t cid = 0;
  for (size_t at = 0; at < data.size(); ++cid) {
    size_t end = data.find('\n', at);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && IsCMapBlank(line.back())) line.remove_suffix(1);
    while (!line.empty() && IsCMapBlank(line.front())) line.remove_prefix(1);
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
    if (ec != std::errc() || ptr != line.data() + line.size() || value == 0 || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
      continue;
    if (value >= 0x10000) {
      // Values above FFFF become a surrogate pair: 20B9F leaves 10B9F, giving D842 and DF9F. Each
      // stays a range of its own, as only one-unit texts are extended below.
      const uint32_t v = value - 0x10000;
      map.push_back(
          {cid, cid, {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))}});
      continue;
    }
    if (!map.empty()) {
      TPDFCMapRange& last = map.back();
      if (last.LastCode + 1 == cid && last.Unicode.size() == 1 && last.Unicode[0] + (cid - last.FirstCode) == value) {
        last.LastCode = cid;
        continue;
      }
    }
    map.push_back({cid, cid, std::u16string(1, static_cast<char16_t>(value))});
  }
}

// The folder beside the CMap folder that holds the collections' cidToUnicode files.
std::string CIDToUnicodeFolder(const std::string& folder) {
  // Trailing slashes go first, so "/usr/share/poppler/cMap/" also leads to
  // "/usr/share/poppler/cidToUnicode". A bare "cMap" gives "./cidToUnicode".
  std::string parent = folder;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  parent = slash == std::string::npos ? std::string(".") : parent.substr(0, slash);
  return parent + "/cidToUnicode";
}

}  // namespace

std::shared_ptr<const TPDFEncodingCMap> PredefinedEncodingCMap(std::string_view Name, std::string_view Collection) {
  // Identity-H and Identity-V are built in: two bytes a code, each code its own CID.
  if (Name == "Identity-H" || Name == "Identity-V") {
    // Built once on first use and kept outside the cache, so these two need no files, no lock and
    // no budget, and survive a change of folder.
    static const std::shared_ptr<const TPDFEncodingCMap> kIdentity[2] = {
        ParseEncodingCMap("1 begincodespacerange <0000> <FFFF> endcodespacerange "
                          "1 begincidrange <0000> <FFFF> 0 endcidrange /WMode 0 def",
                          nullptr),
        ParseEncodingCMap("1 begincodespacerange <0000> <FFFF> endcodespacerange "
                          "1 begincidrange <0000> <FFFF> 0 endcidrange /WMode 1 def",
                          nullptr)};
    return kIdentity[Name == "Identity-V" ? 1 : 0];
  }
  if (!PlainCMapName(Name) || (!Collection.empty() && !PlainCMapName(Collection))) return nullptr;
  TPredefinedCache& cache = Cache();
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(cache.Lock);
    if (const auto found = cache.CMaps.find(std::string(Name)); found != cache.CMaps.end()) return found->second;
    // Copied under the lock, because another thread may set a new folder during the read; the copy
    // is compared again before the result is kept.
    folder = FolderLocked(cache);
  }
  // Read outside the lock, so that a usecmap inside can ask for another; the depth ends a cycle. Only
  // the outermost CMap read is kept, whole.
  if (tPredefinedDepth >= kMaxEncodingCMapDepth) {
    tPredefinedCut = true;
    return nullptr;
  }
  const bool outermost = tPredefinedDepth == 0;
  if (outermost) tPredefinedCut = false;
  std::string data;
  bool read = false;
  if (!Collection.empty()) read = ReadResource(folder + "/" + std::string(Collection) + "/" + std::string(Name), data);
  for (size_t i = 0; i < std::size(kCollections) && !read; ++i)
    if (kCollections[i] != Collection)
      read = ReadResource(folder + "/" + std::string(kCollections[i]) + "/" + std::string(Name), data);
  // A miss is not remembered, so a file installed later is found by the next request.
  if (!read) return nullptr;
  ++tPredefinedDepth;
  std::shared_ptr<const TPDFEncodingCMap> cmap =
      ParseEncodingCMap(data, [](std::string_view name) { return PredefinedEncodingCMap(name); });
  --tPredefinedDepth;
  if (!cmap->Usable()) return nullptr;
  // A nested result may lack ancestors that the depth bound cut off, so it goes to its caller
  // without being kept.
  if (!outermost || tPredefinedCut) return cmap;
  std::lock_guard<std::mutex> lock(cache.Lock);
  // Kept unless the folder changed meanwhile or the budget is spent; another thread's copy wins.
  if (FolderLocked(cache) != folder) return cmap;
  // Returning the copy already kept lets all fonts share one object and charges its bytes only
  // once.
  if (const auto found = cache.CMaps.find(std::string(Name)); found != cache.CMaps.end()) return found->second;
  const size_t bytes = cmap->MemoryBytes();
  if (cache.Bytes + bytes <= kMaxPredefinedCMapBytes) {
    cache.Bytes += bytes;
    cache.CMaps.emplace(std::string(Name), cmap);
  }
  return cmap;
}

std::shared_ptr<const TPDFCMap> CollectionUnicodeMap(std::string_view Collection) {
  if (!PlainCMapName(Collection)) return nullptr;
  TPredefinedCache& cache = Cache();
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(cache.Lock);
    if (const auto found = cache.Unicode.find(std::string(Collection)); found != cache.Unicode.end())
      return found->second;
    folder = FolderLocked(cache);
  }
  // The collection's cidToUnicode file beside the CMap folder, as poppler reads it; else its UCS2 CMap.
  const std::string collection(Collection);
  std::string data;
  auto map = std::make_shared<TPDFCMap>();
  if (ReadResource(CIDToUnicodeFolder(folder) + "/" + collection, data)) ReadCIDToUnicodeLines(data, *map);
  // Also tried when the first file exists but yields no usable line.
  if (map->empty() && ReadResource(folder + "/" + collection + "/" + collection + "-UCS2", data)) {
    bool twoByte = false;
    ParseToUnicodeCMap(data, *map, twoByte);
  }
  if (map->empty()) return nullptr;
  std::lock_guard<std::mutex> lock(cache.Lock);
  if (FolderLocked(cache) != folder) return map;
  if (const auto found = cache.Unicode.find(collection); found != cache.Unicode.end()) return found->second;
  const size_t bytes = UnicodeMapBytes(*map);
  if (cache.Bytes + bytes <= kMaxPredefinedCMapBytes) {
    cache.Bytes += bytes;
    cache.Unicode.emplace(collection, map);
  }
  return map;
}

void SetPredefinedCMapFolder(const std::string& Folder) {
  TPredefinedCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Lock);
  // An empty folder leaves this false, so the next FolderLocked reads the environment again. CMaps
  // already handed out stay valid through their shared pointers.
  cache.FolderSet = !Folder.empty();
  cache.Folder = Folder;
  cache.CMaps.clear();
  cache.Unicode.clear();
  cache.Bytes = 0;
}

std::string PredefinedCMapFolder() {
  TPredefinedCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Lock);
  // Returns a copy made while the lock is still held, not a reference into the cache.
  return FolderLocked(cache);
}

size_t PredefinedCMapBytesKept() {
  TPredefinedCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Lock);
  return cache.Bytes;
}

}  // namespace kavrel
