// Reading the cross-reference information of a PDF file held in memory: the startxref offset, classic
// "xref" tables with their trailers, cross-reference streams, hybrid files (XRefStm), the Prev chain of
// incremental updates, and the rebuild of the table by scanning the text for object headers when a
// section cannot be read.
//
// The reader keeps nothing of what it reads: every entry, every trailer and every section position goes
// out at once through three events, and the owner decides which entry and which trailer win. Trailer and
// stream dictionaries are parsed by a private TPDFStructure that lives for that one parse.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kavrel {

class TPDFDictionary;

// One cross-reference entry as the document records it. An uncompressed entry has Offset and Generation;
// an entry of an object stream has StreamNumber and StreamIndex (Offset and Generation 0). Both are
// InUse.
struct TPDFXRefEntry {
  int32_t ObjectNumber = 0;
  int32_t Generation = 0;
  int64_t Offset = 0;
  bool InUse = false;
  int32_t StreamNumber = 0;
  int32_t StreamIndex = 0;
  bool Compressed = false;
};

// One entry: kind 'n' (position = byte offset, value = generation), 'c' (position = object stream number,
// value = index within it), 'f' (position = next free number, value = generation), ' ' (a stream entry of
// an unknown type; 0 and 0). A classic table reports whatever byte stands at the kind position. Byte
// offsets take 64 bits; the other positions and every value stay within 32 signed bits.
using TPDFXRefEntryEvent = std::function<void(int32_t number, int64_t position, int32_t value, char kind)>;
// One trailer dictionary (or cross-reference stream dictionary), as parsed. It lives only during the
// call, in the reader's private structure: a receiver that keeps it copies it into its own.
using TPDFXRefTrailerEvent = std::function<void(const TPDFDictionary& trailer)>;
// The file offset of a section that is about to be read.
using TPDFXRefSectionEvent = std::function<void(int64_t offset)>;

class TPDFXRefReader {
 public:
  // The source is the whole file text; it is not copied and must outlive the reader.
  explicit TPDFXRefReader(std::string_view source);
  TPDFXRefReader(const TPDFXRefReader&) = delete;
  TPDFXRefReader& operator=(const TPDFXRefReader&) = delete;

  // A classic table was chosen for some section, or the table was rebuilt.
  bool TablesSeen = false;
  // A cross-reference stream was chosen for some section.
  bool StreamsSeen = false;
  TPDFXRefEntryEvent OnEntry;
  TPDFXRefTrailerEvent OnTrailer;
  TPDFXRefSectionEvent OnSection;
  // The last section read fell back to the rebuild.
  bool Rebuilt = false;

  std::string_view Source() const { return FSource; }

  // The offset of the newest section: the number written just before the last "%%EOF" of the final
  // 1024 bytes (else before their first "%%"); 0 when there is none.
  int64_t FindStartXRef() const;
  // Reads the section at the offset and, through its XRefStm and Prev entries, the rest of the chain,
  // falling back to the rebuild when a section cannot be read. True when the chain (or the rebuild)
  // yielded a trailer.
  bool ReadSection(int64_t offset);
  bool UsesStreamsOnly() const { return StreamsSeen && !TablesSeen; }
  // True while the rebuild runs: the entries reported then come from its scan (and from the
  // cross-reference streams it finds), not from the sections of the chain.
  bool Rebuilding() const { return FRebuildState == 1; }
  // The bytes [offset, offset + count) of the text; a negative offset counts as 0, the count is cut at
  // the end of the text.
  std::string ReadRange(int64_t offset, int64_t count) const;

  // Sections read per load at most; further sections end their branch of the chain as read.
  static constexpr int32_t kMaxSections = 2048;

 private:
  // What reading one section by itself gave: whether it was readable and its links.
  struct TOwnResult {
    bool Ok = false;
    bool HasXRefStm = false;
    int64_t XRefStm = 0;
    bool HasPrev = false;
    int64_t Prev = 0;
  };
  // An object reference to put into a stream dictionary that lacks Root (rebuild only).
  struct TRootRef {
    bool Set = false;
    int32_t Number = 0;
    int32_t Generation = 0;
  };
  // Where a section's text is: found through the window at its offset, or a cross-reference stream whose
  // dictionary starts at a known position and is parsed no further than a known end.
  struct TSectionPlace {
    int64_t Offset = 0;
    bool Direct = false;
    size_t StreamStart = 0;
    size_t StreamEnd = 0;
    TRootRef Root;
  };
  // An object header found by the rebuild.
  struct THeader {
    int32_t Number;
    int32_t Generation;
    int64_t Position;
  };
  // An object the rebuild may take its trailer from: the header and the object's text after "obj", up to
  // its "endobj" (at most a dictionary window).
  struct TCandidate {
    size_t Header;
    size_t Start;
    size_t End;
  };

  std::string_view Window(size_t offset, size_t count) const;
  bool ReadChain(const TSectionPlace& place);
  TOwnResult ReadOwn(const TSectionPlace& place);
  TOwnResult ReadClassicTable(size_t p);
  TOwnResult ReadTrailer(size_t p);
  TOwnResult ReadXRefStream(size_t p, size_t end, const TRootRef& root);
  // 0: no cross-reference stream dictionary at p; 1: one without Root; 2: one with Root.
  int IsXRefStreamAt(size_t p, size_t end) const;
  bool RunRebuild();
  bool Rebuild();
  // Reads every cross-reference stream found by the rebuild that was not read yet, newest first; the
  // first one gets a Root from rootForFirst when its dictionary has none. True when there was one.
  bool ReadXRefStreams(const std::vector<THeader>& headers, const std::vector<TCandidate>& xrefs,
                       const std::function<TRootRef()>* rootForFirst);
  bool FallbackTrailer(const std::vector<THeader>& headers, const std::vector<TCandidate>& xrefs,
                       const std::vector<TCandidate>& catalogs);
  bool Charge(size_t bytes);

  std::string_view FSource;
  std::unordered_set<int64_t> FVisited;
  int32_t FSectionsRead = 0;
  // 0: not run, 1: running, 2: done (answer kept).
  int FRebuildState = 0;
  bool FRebuildAnswer = false;
  // Bytes of table entries and stream data that may still be read in this load; a sound file needs at
  // most its own size, so overlapping sections of a hostile file cannot make the reading quadratic.
  uint64_t FByteBudget;
};

}  // namespace kavrel
