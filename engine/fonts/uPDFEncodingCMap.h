// Encoding CMaps of composite fonts: how the bytes of a shown string split into character codes (by the
// code space ranges, one to four bytes long and mixed) and which CID each code selects (cidrange,
// cidchar, notdefrange, notdefchar), with the writing mode. A CMap comes from a stream of the file, or
// from a predefined CMap installed on the machine, found by its name in a folder of CMap resources that
// holds one subfolder per character collection (Adobe-Japan1, Adobe-GB1, ...). Either builds on the
// CMap that its "usecmap" (or its stream's UseCMap entry) names, to kMaxEncodingCMapDepth levels.
//
// The readers never raise: what they cannot use is skipped. Their work and memory grow with the size of
// the text read, never with the code ranges it claims. Predefined CMaps (and the CID-to-Unicode maps of
// the collections) are read once per process and kept, all threads sharing them, while the bytes kept
// stay within kMaxPredefinedCMapBytes; past that a CMap is read for each font that asks for it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFFontRasterizer.h"

namespace kavrel {

class TPDFObject;
class TPDFStream;

// How many CMaps one CMap may build on, one through the other.
inline constexpr int32_t kMaxEncodingCMapDepth = 8;
// How many code space ranges a CMap keeps (the predefined ones have a dozen at most).
inline constexpr size_t kMaxCodeSpaceRanges = 256;
// The largest predefined CMap file read.
inline constexpr size_t kMaxPredefinedCMapFileBytes = 4 << 20;
// What the process keeps of the predefined CMaps it has read, in bytes of memory.
inline constexpr size_t kMaxPredefinedCMapBytes = 48 << 20;

class TPDFEncodingCMap {
 public:
  static constexpr size_t kMaxCodeBytes = 4;

  // The code at bytes[At] on (At below the size) and its length in bytes. The shortest length n whose n
  // bytes lie in a code space range of n bytes (each byte within the range's bounds for it) decides; a
  // code that no range holds takes the length of the shortest range, as other readers take it (one byte
  // when there are no ranges), cut to the bytes left.
  size_t ReadCode(std::string_view bytes, size_t at, uint32_t& code) const {
    const auto lead = static_cast<uint8_t>(bytes[at]);
    const size_t left = bytes.size() - at;
    uint32_t value = lead;
    const uint8_t lengths = FLeadLengths[lead];
    if (lengths & 1) {
      for (const TCodeSpace& space : FSpaces[0])
        if (lead >= space.Low[0] && lead <= space.High[0]) {
          code = value;
          return 1;
        }
    }
    for (size_t n = 2; n <= kMaxCodeBytes && n <= left; ++n) {
      value = value << 8 | static_cast<uint8_t>(bytes[at + n - 1]);
      if (!(lengths & (1u << (n - 1)))) continue;
      for (const TCodeSpace& space : FSpaces[n - 1])
        if (Holds(space, bytes, at, n)) {
          code = value;
          return n;
        }
    }
    const size_t n = std::min(FShortest, left);
    code = 0;
    for (size_t i = 0; i < n; ++i) code = code << 8 | static_cast<uint8_t>(bytes[at + i]);
    return n;
  }

  // The CID of a code of Length bytes: from the first CMap of the chain (this one, then the one it builds
  // on, ...) whose cid ranges hold the code, else from the first whose notdef ranges hold it, else 0.
  uint32_t CID(uint32_t code, size_t length) const;

  // 0 horizontal, 1 vertical: the CMap's own WMode, else the one of the CMap it builds on.
  int32_t WMode() const { return FWMode >= 0 ? FWMode : FParent ? FParent->WMode() : 0; }
  // Whether the CMap (with those it builds on) holds a code space range or a cid mapping: one without is
  // of no use and the font reads its codes as if it had none.
  bool Usable() const { return FAnyRange; }
  // What the CMap itself holds in memory (the CMaps it builds on not counted).
  size_t MemoryBytes() const;

  // ---- Building (a CMap is built once and then only read) ----

  // Makes Parent the CMap this one builds on: its code space ranges join this one's, and its mappings
  // answer for the codes this one does not map.
  void SetParent(std::shared_ptr<const TPDFEncodingCMap> Parent);
  void SetWMode(int32_t Mode) { FWMode = Mode == 1 ? 1 : 0; }
  // A code space range of Length bytes (1 to 4), the bounds of each byte given; skipped past
  // kMaxCodeSpaceRanges or when a low bound exceeds its high one.
  void AddCodeSpace(const uint8_t* Low, const uint8_t* High, size_t Length);
  // Codes First..Last of Length bytes select CIDs from CID on (the notdef ranges when Notdef is set); a
  // later range wins where it overlaps an earlier one.
  void AddRange(uint32_t First, uint32_t Last, size_t Length, uint32_t CID, bool Notdef);
  // Ends the building: the mappings are laid out for lookup. A CMap without code space ranges of its own
  // or its parent's takes its mappings' codes as its code space.
  void Finish();

 private:
  struct TCodeSpace {
    uint8_t Low[kMaxCodeBytes] = {};
    uint8_t High[kMaxCodeBytes] = {};
  };
  // Codes First..Last (the length in bytes in the top 32 bits, the code below) to CIDs from CID on.
  struct TMapping {
    uint64_t First = 0, Last = 0;
    uint32_t CID = 0;
  };
  struct TRaw {
    TMapping Mapping;
    bool Notdef = false;
  };

  static bool Holds(const TCodeSpace& space, std::string_view bytes, size_t at, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(bytes[at + i]);
      if (b < space.Low[i] || b > space.High[i]) return false;
    }
    return true;
  }
  static bool Find(const std::vector<TMapping>& mappings, uint64_t key, uint32_t& cid);
  static std::vector<TMapping> Flatten(const std::vector<TRaw>& raw, bool notdef);
  void AddSpace(const TCodeSpace& space, size_t length);

  std::array<std::vector<TCodeSpace>, kMaxCodeBytes> FSpaces;
  std::array<uint8_t, 256> FLeadLengths{};  // bit n - 1: some range of n bytes holds the lead byte
  size_t FShortest = 1;
  size_t FSpaceCount = 0;
  std::vector<TRaw> FRaw;  // while building
  std::vector<TMapping> FCIDs, FNotdefs;
  std::shared_ptr<const TPDFEncodingCMap> FParent;
  int32_t FWMode = -1;
  bool FAnyRange = false;
};

// Answers a "usecmap" name: the predefined CMap of that name, or null when there is none.
using TEncodingCMapResolver = std::function<std::shared_ptr<const TPDFEncodingCMap>(std::string_view Name)>;

// Reads the text of an encoding CMap: the sections begincodespacerange, begincidrange, begincidchar,
// beginnotdefrange and beginnotdefchar, "/WMode n def" and the first "/Name usecmap", answered by
// Resolver (when there is one) unless Parent is given (a UseCMap entry beside the text wins). Never null.
std::shared_ptr<TPDFEncodingCMap> ParseEncodingCMap(std::string_view Text, const TEncodingCMapResolver& Resolver,
                                                    std::shared_ptr<const TPDFEncodingCMap> Parent = nullptr);

// The CMap of an encoding CMap stream of the file: its decoded data, built on the CMap its UseCMap entry
// names (a stream, or the name of a predefined CMap) or its text's usecmap names; each stream read once
// in a chain, to kMaxEncodingCMapDepth levels. Resolve gives the objects of the stream dictionary's entries
// (deciphered). Null when the stream cannot be read.
std::shared_ptr<const TPDFEncodingCMap> ReadEncodingCMapStream(const TPDFStream* Stream,
                                                               const std::function<TPDFObject*(TPDFObject*)>& Resolve);

// A name that may name a file of the CMap folder: 1 to 127 printable ASCII characters, no "/", "\\" or
// "..", not starting with ".".
bool PlainCMapName(std::string_view Name);

// The predefined CMap of the name, read from the folder of CMap resources: from the subfolder of the
// collection (Registry-Ordering, "Adobe-Japan1") when one is given and holds it, else from the first of
// the known collections' subfolders that does. Identity-H and Identity-V are built in (as another CMap's
// usecmap names them). Null for a name that is not plain, one no subfolder holds, and a file that is too
// large or gives no usable CMap.
std::shared_ptr<const TPDFEncodingCMap> PredefinedEncodingCMap(std::string_view Name, std::string_view Collection = {});

// The Unicode text of the CIDs of a character collection (Registry-Ordering), as ToUnicode ranges by CID:
// from the collection's cidToUnicode file in the folder "cidToUnicode" beside the CMap folder (one
// hexadecimal value a line, line n for CID n, as poppler-data installs them), else from the collection's
// UCS2 CMap in its subfolder ("Adobe-Japan1/Adobe-Japan1-UCS2"); null when the name is not plain or
// neither is there.
std::shared_ptr<const TPDFCMap> CollectionUnicodeMap(std::string_view Collection);

// The folder of CMap resources: set here, else from the environment variable KAVREL_CMAP_FOLDER, else
// /usr/share/poppler/cMap. Setting it (an empty text brings back the default) lets go of the CMaps read
// from the folder before.
void SetPredefinedCMapFolder(const std::string& Folder);
std::string PredefinedCMapFolder();
// How many bytes of predefined CMaps the process keeps now.
size_t PredefinedCMapBytesKept();

}  // namespace kavrel
