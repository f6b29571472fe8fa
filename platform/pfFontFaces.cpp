/*
 * Answers questions about TrueType faces: which installed file serves a family, and what its
 * metrics, widths, kerning and glyph shapes are. Functions given font bytes parse them anew on
 * every call, while those given a found face go through a small cache keyed by path, index and
 * file stamp; both end in the same readers over parsed tables. A face search first brings the
 * fontconfig listing up to date, then tries the family, an alias and a substitute. FreeType is
 * used for contours and for opening a named file. One lock guards fonts, caches and fontconfig,
 * and a second one the code page converters.
 */
#include "platform/pfFontFaces.h"

#include <fontconfig/fontconfig.h>
#include <freetype/freetype.h>
#include <freetype/ftoutln.h>
#include <freetype/tttables.h>
#include <freetype/tttags.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "platform/pfFiles.h"
#include "platform/pfFonts.h"
#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

// FreeType and fontconfig are loaded on first use: only text and font questions need them, and with
// them come libpng and brotli, which every other call would load and relocate. A library that cannot be
// loaded finds no installed face and reads no outline. fontconfig brings the same libfreetype.so.6 in.
// clang-format off
#define KAVREL_FREETYPE_FUNCTIONS(X) \
  X(FT_Done_Face)                    \
  X(FT_Init_FreeType)                \
  X(FT_Load_Glyph)                   \
  X(FT_Load_Sfnt_Table)              \
  X(FT_New_Face)                     \
  X(FT_New_Memory_Face)
#define KAVREL_FONTCONFIG_FUNCTIONS(X) \
  X(FcCharSetHasChar)                  \
  X(FcConfigAppFontAddFile)            \
  X(FcConfigAppFontClear)              \
  X(FcConfigDestroy)                   \
  X(FcConfigSubstitute)                \
  X(FcDefaultSubstitute)               \
  X(FcFontList)                        \
  X(FcFontSetDestroy)                  \
  X(FcFontSort)                        \
  X(FcInitLoadConfigAndFonts)          \
  X(FcObjectSetBuild)                  \
  X(FcObjectSetDestroy)                \
  X(FcPatternAddInteger)               \
  X(FcPatternAddString)                \
  X(FcPatternCreate)                   \
  X(FcPatternDestroy)                  \
  X(FcPatternGetCharSet)               \
  X(FcPatternGetInteger)               \
  X(FcPatternGetString)
// clang-format on
KAVREL_LAZY_API(TFreeType, FreeType, KAVREL_FREETYPE_LIBRARY, KAVREL_FREETYPE_FUNCTIONS)
KAVREL_LAZY_API(TFontconfig, Fontconfig, KAVREL_FONTCONFIG_LIBRARY, KAVREL_FONTCONFIG_FUNCTIONS)
#undef KAVREL_FREETYPE_FUNCTIONS
#undef KAVREL_FONTCONFIG_FUNCTIONS

// The loaded libraries; each raises ELibraryUnavailable without its library.
const TFreeType& Ft() {
  return *FreeType();
}
const TFontconfig& Fc() {
  return *Fontconfig();
}

// ---- Bounds-checked reading of big-endian values ----------------------------------------------------

uint32_t Get8(std::string_view d, size_t off) {
  return off < d.size() ? static_cast<uint8_t>(d[off]) : 0;
}
uint32_t Get16(std::string_view d, size_t off) {
  // The offset is compared before the subtraction, because both are unsigned and a larger offset
  // would wrap to a huge remainder and pass.
  if (off > d.size() || d.size() - off < 2) return 0;
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[off])) << 8) | static_cast<uint8_t>(d[off + 1]);
}
// The cast through 16 bits brings the sign back: 0xFF38 reads as -200.
int32_t GetS16(std::string_view d, size_t off) {
  return static_cast<int16_t>(static_cast<uint16_t>(Get16(d, off)));
}
uint32_t Get32(std::string_view d, size_t off) {
  if (off > d.size() || d.size() - off < 4) return 0;
  return (Get16(d, off) << 16) | Get16(d, off + 2);
}
// Compares the remainder instead of off + len, so a very large length cannot overflow the sum and
// seem to fit.
bool Has(std::string_view d, size_t off, size_t len) {
  return off <= d.size() && d.size() - off >= len;
}

// Packs four characters the way a big-endian read of the file gives them, so a tag compares
// directly with Get32: "glyf" is 0x676C7966. The array size of 5 admits just four characters and
// the closing zero.
constexpr uint32_t Tag(const char (&t)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8) | static_cast<uint8_t>(t[3]);
}

// ---- The table directory ----------------------------------------------------------------------------

struct TTableRecord {
  uint32_t Tag = 0;
  uint32_t CheckSum = 0;
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

struct TTableDirectory {
  uint32_t Version = 0;
  std::vector<TTableRecord> Tables;
};

// Reads bytes [offset, offset + length) of a font file into out; false when they are not all there.
using TByteSource = std::function<bool(uint64_t offset, size_t length, std::string& out)>;

bool IsSfntVersion(uint32_t v) {
  return v == 0x00010000 || v == Tag("true") || v == Tag("OTTO") || v == Tag("typ1");
}

// The directory of the face: for a collection the face's offset table, else the font's own.
bool ReadDirectory(const TByteSource& source, int32_t faceIndex, TTableDirectory& dir) {
  std::string head;
  // The first 12 bytes serve both cases: they are the start of a collection header or the whole
  // offset table of a single font.
  if (faceIndex < 0 || !source(0, 12, head)) return false;
  uint64_t dirOffset = 0;
  if (Get32(head, 0) == Tag("ttcf")) {
    uint32_t numFonts = Get32(head, 8);
    if (static_cast<uint32_t>(faceIndex) >= numFonts) return false;
    std::string entry;
    // The 4-byte face offsets follow the 12-byte collection header, so face 2 has its entry at
    // byte 20. The 64-bit sum keeps a large index from wrapping.
    if (!source(12 + 4 * static_cast<uint64_t>(faceIndex), 4, entry)) return false;
    dirOffset = Get32(entry, 0);
    // Replaces the collection header with the face's own offset table, so the code below reads
    // both kinds of file alike.
    if (!source(dirOffset, 12, head)) return false;
  } else if (faceIndex != 0) {
    // A single font has face 0 and no other.
    return false;
  }
  dir.Version = Get32(head, 0);
  if (!IsSfntVersion(dir.Version)) return false;
  uint32_t numTables = Get16(head, 4);
  std::string records;
  // A directory longer than the data fails in the source, so nothing larger than the data is allocated.
  if (!source(dirOffset + 12, 16 * static_cast<size_t>(numTables), records)) return false;
  dir.Tables.clear();
  dir.Tables.reserve(numTables);
  for (uint32_t i = 0; i < numTables; ++i) {
    TTableRecord r;
    r.Tag = Get32(records, 16 * i);
    r.CheckSum = Get32(records, 16 * i + 4);
    r.Offset = Get32(records, 16 * i + 8);
    r.Length = Get32(records, 16 * i + 12);
    dir.Tables.push_back(r);
  }
  return true;
}

// The returned source holds the view, not a copy of the bytes, so the font data must outlive it.
TByteSource ViewSource(std::string_view data) {
  return [data](uint64_t offset, size_t length, std::string& out) {
    if (offset > data.size() || data.size() - offset < length) return false;
    out.assign(data.substr(static_cast<size_t>(offset), length));
    return true;
  };
}

// A file read piece by piece, so that one face of a large collection can be taken out without reading all.
class TFileSource {
 public:
  explicit TFileSource(const std::string& path) : Stream(path, std::ios::binary) {
    if (Stream) {
      // The size is taken once at opening and bounds the later reads. A file that did not open
      // keeps size 0, so any read of one or more bytes fails.
      Stream.seekg(0, std::ios::end);
      auto end = Stream.tellg();
      Size = end < 0 ? 0 : static_cast<uint64_t>(end);
    }
  }
  bool Good() const { return static_cast<bool>(Stream); }
  uint64_t FileSize() const { return Size; }
  bool Read(uint64_t offset, size_t length, std::string& out) {
    // Rejects a range outside the file before resizing, so a false length in a font cannot cause a
    // large allocation.
    if (offset > Size || Size - offset < length) return false;
    out.resize(length);
    // An earlier read that hit the end leaves error flags set, and seekg would then do nothing;
    // clearing them keeps the source usable after a failed read.
    Stream.clear();
    Stream.seekg(static_cast<std::streamoff>(offset));
    if (length > 0) Stream.read(out.data(), static_cast<std::streamsize>(length));
    // A short read counts as failure. A zero length skips the read, so gcount says nothing about
    // it and it is accepted separately.
    return static_cast<size_t>(Stream.gcount()) == length || length == 0;
  }

 private:
  std::ifstream Stream;
  uint64_t Size = 0;
};

bool DirectoryHasGlyf(const TTableDirectory& dir) {
  for (const auto& t : dir.Tables)
    if (t.Tag == Tag("glyf")) return true;
  return false;
}

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// The face as a single font, from a source of dataSize bytes. A table running past the end of the data
// is kept as far as it goes; one starting outside it becomes empty.
std::string BuildSingleFont(const TByteSource& source, uint64_t dataSize, int32_t faceIndex, size_t maxSize) {
  // Works in two passes over the directory: the first settles lengths and total size, the second
  // copies. The offsets have to be written anew, since those in the source count from the start of
  // the whole file.
  TTableDirectory dir;
  if (!ReadDirectory(source, faceIndex, dir)) return {};
  uint32_t n = static_cast<uint32_t>(dir.Tables.size());
  uint64_t total = 12 + 16 * static_cast<uint64_t>(n);
  std::vector<uint32_t> lengths;
  lengths.reserve(n);
  for (const auto& t : dir.Tables) {
    // The offset is tested first so that the subtraction cannot go below zero. With 1000 bytes of
    // data, a table at 900 of length 300 keeps 100 bytes, and one at 1000 keeps none.
    uint64_t length = t.Offset >= dataSize ? 0 : std::min<uint64_t>(t.Length, dataSize - t.Offset);
    lengths.push_back(static_cast<uint32_t>(length));
    // Rounds each table up to a multiple of 4, as the copying below pads it: 5 bytes take 8, and 8
    // bytes take 8.
    total += (length + 3) & ~uint64_t{3};
    // The limit is exclusive, and it is tested inside the loop so that an oversized face is given
    // up before anything is allocated for it or read.
    if (total >= maxSize) return {};
  }
  // Finds the largest power of two not above the table count. For 10 tables entrySelector is 3,
  // searchRange is 8 * 16 = 128, and the last header field is 160 - 128 = 32.
  uint32_t entrySelector = 0;
  while (n > 0 && (2u << entrySelector) <= n) ++entrySelector;
  uint32_t searchRange = n == 0 ? 0 : (1u << entrySelector) * 16;
  std::string out;
  out.reserve(static_cast<size_t>(total));
  Put32(out, dir.Version);
  Put16(out, n);
  Put16(out, searchRange);
  Put16(out, entrySelector);
  Put16(out, n * 16 - searchRange);
  // Data starts right behind the directory. This running offset must grow by the same rounding as
  // the padding below, or the entries would point beside their tables.
  uint64_t offset = 12 + 16 * static_cast<uint64_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    Put32(out, dir.Tables[i].Tag);
    Put32(out, dir.Tables[i].CheckSum);
    Put32(out, static_cast<uint32_t>(offset));
    Put32(out, lengths[i]);
    offset += (static_cast<uint64_t>(lengths[i]) + 3) & ~uint64_t{3};
  }
  std::string piece;
  for (uint32_t i = 0; i < n; ++i) {
    piece.clear();
    // An empty table is not asked of the source, because its offset may lie outside the data and
    // would make the read fail.
    if (lengths[i] > 0 && !source(dir.Tables[i].Offset, lengths[i], piece)) return {};
    out += piece;
    // The outer remainder turns a padding of 4 into 0: a piece of 5 bytes gets 3 zeros, one of 8
    // gets none.
    out.append((4 - piece.size() % 4) % 4, '\0');
  }
  return out;
}

// ---- The tables of one face -------------------------------------------------------------------------

class TFaceTables {
 public:
  // Stores views into the given bytes and copies nothing, so the data must stay in place as long
  // as this object is used. It is meant to be called once on a fresh object, since the character
  // maps found earlier are not reset.
  bool Open(std::string_view data, int32_t faceIndex) {
    Data = data;
    TTableDirectory dir;
    if (!ReadDirectory(ViewSource(data), faceIndex, dir)) return false;
    Dir = std::move(dir.Tables);
    Head = Table(Tag("head"));
    Hhea = Table(Tag("hhea"));
    Hmtx = Table(Tag("hmtx"));
    Maxp = Table(Tag("maxp"));
    Os2 = Table(Tag("OS/2"));
    Post = Table(Tag("post"));
    Kern = Table(Tag("kern"));
    FindCmaps(Table(Tag("cmap")));
    UnitsPerEm = Get16(Head, 18);
    // A missing head table or a stored 0 would make Scale divide by zero, so a usual em size
    // stands in.
    if (UnitsPerEm == 0) UnitsPerEm = 2048;
    // Without a glyph count the limit is set to the top of the 16-bit range, so GlyphOf does not
    // turn down ordinary glyphs.
    NumGlyphs = Has(Maxp, 4, 2) ? Get16(Maxp, 4) : 0xFFFF;
    NumHMetrics = Get16(Hhea, 34);
    return true;
  }

  // The table's bytes, cut at the end of the data; empty when missing or outside it.
  std::string_view Table(uint32_t tag) const {
    // The first entry with the tag decides; a repeated tag later in the directory is not looked
    // at.
    for (const auto& t : Dir) {
      if (t.Tag != tag) continue;
      if (t.Offset >= Data.size()) return {};
      return Data.substr(t.Offset, std::min<size_t>(t.Length, Data.size() - t.Offset));
    }
    return {};
  }

  // Converts font units to thousandths of the em, rounded to nearest: 1229 units at 2048 per em
  // are 600.1 and give 600.
  int32_t Scale(double fontUnits) const { return static_cast<int32_t>(std::lround(fontUnits * 1000.0 / UnitsPerEm)); }

  // A symbol character map, once present, takes over all lookups; the Unicode map is then not
  // consulted even if the face has one.
  bool IsSymbol() const { return !SymbolCmap.empty(); }

  // The glyph of a character code; 0 when the face has none.
  uint32_t GlyphOf(uint32_t ch) const {
    uint32_t g = 0;
    if (IsSymbol()) {
      g = Lookup(SymbolCmap, ch);
      // Symbol fonts commonly keep their codes in the private area from 0xF000, so code 0x41 is
      // tried as it is and then as 0xF041.
      if (g == 0 && ch < 0x100) g = Lookup(SymbolCmap, 0xF000 + ch);
    } else {
      g = Lookup(UnicodeCmap, ch);
    }
    // A map can name a glyph the face does not have; that counts as no glyph, so callers never
    // pass on an index at or past the count.
    return g < NumGlyphs ? g : 0;
  }
  // The glyph of an 8-bit code: through Windows-1252, or the symbol face's own codes.
  uint32_t GlyphOfCode(uint8_t code) const {
    // Code and glyph belong together directly in a symbol face, so conversion through a code page
    // would look up the wrong character.
    if (IsSymbol()) return GlyphOf(code);
    char c = static_cast<char>(code);
    std::u16string w = AnsiToWide(std::string_view(&c, 1));
    return w.empty() ? 0 : GlyphOf(w[0]);
  }

  // The sizes are those of the full head and hhea tables. Without this check Advance would still
  // answer, with 0, and a caller could not tell that from a real zero width.
  bool HasMetrics() const { return Has(Head, 0, 54) && Has(Hhea, 0, 36) && NumHMetrics > 0 && !Hmtx.empty(); }

  // The advance of a glyph in font units; glyphs past the long metrics take the last one.
  uint32_t Advance(uint32_t glyph) const {
    if (NumHMetrics == 0) return 0;
    // With 3 long metrics, glyph 10 takes entry 2. This is how fonts with one fixed width store it
    // a single time.
    uint32_t i = std::min(glyph, NumHMetrics - 1);
    // A hmtx shorter than its count: the last long metric the table holds.
    if (!Has(Hmtx, 4 * static_cast<size_t>(i), 2)) {
      if (Hmtx.size() < 4) return 0;
      // Entries are 4 bytes long, advance and side bearing. A table of 10 bytes holds two whole
      // entries, so the last usable index is 10 / 4 - 1 = 1.
      i = static_cast<uint32_t>(Hmtx.size() / 4 - 1);
    }
    return Get16(Hmtx, 4 * static_cast<size_t>(i));
  }

  std::string_view Data;
  std::vector<TTableRecord> Dir;
  std::string_view Head, Hhea, Hmtx, Maxp, Os2, Post, Kern;
  // UnicodeCmap and SymbolCmap run from their subtable's start to the end of the cmap table, not
  // to the subtable's own end, so Lookup checks bounds against the table.
  std::string_view UnicodeCmap, SymbolCmap;
  uint32_t UnitsPerEm = 2048;
  uint32_t NumGlyphs = 0;
  uint32_t NumHMetrics = 0;

 private:
  // Walks the encoding records once and keeps the best-ranked Unicode subtable and the first
  // symbol one. The loop stops at the end of the data, whatever the record count claims.
  void FindCmaps(std::string_view cmap) {
    uint32_t n = Get16(cmap, 2);
    int best = 0;
    for (uint32_t i = 0; i < n && Has(cmap, 4 + 8 * static_cast<size_t>(i), 8); ++i) {
      uint32_t platform = Get16(cmap, 4 + 8 * i), encoding = Get16(cmap, 6 + 8 * i);
      uint32_t offset = Get32(cmap, 8 + 8 * i);
      if (offset >= cmap.size()) continue;
      std::string_view sub = cmap.substr(offset);
      uint32_t format = Get16(sub, 0);
      // Formats that Lookup cannot read are passed over before ranking, so they never displace a
      // readable subtable.
      if (format != 0 && format != 4 && format != 6 && format != 12) continue;
      if (platform == 3 && encoding == 0) {
        if (SymbolCmap.empty()) SymbolCmap = sub;
        continue;
      }
      int rank = 0;
      if (platform == 3 && encoding == 10)
        rank = 5;
      else if (platform == 3 && encoding == 1)
        rank = 4;
      else if (platform == 0 && (encoding == 4 || encoding == 6))
        rank = 3;
      else if (platform == 0)
        rank = 2;
      // The strict comparison lets the first of two equally ranked subtables win. Rank 0 is never
      // taken, which leaves out platforms other than 0 and 3.
      if (rank > best) {
        best = rank;
        UnicodeCmap = sub;
      }
    }
  }

  // Maps a character through one subtable by its format and gives 0 for no glyph. The result is
  // not checked against the glyph count here; GlyphOf does that.
  static uint32_t Lookup(std::string_view sub, uint32_t ch) {
    switch (Get16(sub, 0)) {
      case 0:
        return ch < 256 ? Get8(sub, 6 + ch) : 0;
      case 6: {
        uint32_t first = Get16(sub, 6), count = Get16(sub, 8);
        if (ch < first || ch - first >= count) return 0;
        return Get16(sub, 10 + 2 * static_cast<size_t>(ch - first));
      }
      case 4: {
        if (ch > 0xFFFF) return 0;
        // The field holds twice the segment count. With 3 segments the end codes start at 14, the
        // start codes at 14 + 6 + 2 = 22, the deltas at 28 and the range offsets at 34; the extra
        // 2 skips a padding field.
        uint32_t segCount = Get16(sub, 6) / 2;
        size_t ends = 14, starts = ends + 2 * static_cast<size_t>(segCount) + 2;
        size_t deltas = starts + 2 * static_cast<size_t>(segCount), ranges = deltas + 2 * static_cast<size_t>(segCount);
        // When the four arrays do not fit in the data the map is treated as empty, since values
        // read from it would be partly zeros.
        if (!Has(sub, ranges, 2 * static_cast<size_t>(segCount))) segCount = 0;
        for (uint32_t i = 0; i < segCount; ++i) {
          uint32_t end = Get16(sub, ends + 2 * i);
          // Segments are sorted by end code, so the first one whose end is not below the character
          // is the only candidate. If it starts above the character, there is no glyph.
          if (ch > end) continue;
          uint32_t start = Get16(sub, starts + 2 * i);
          if (ch < start) return 0;
          uint32_t delta = Get16(sub, deltas + 2 * i);
          uint32_t range = Get16(sub, ranges + 2 * i);
          // The delta is added modulo 65536, which lets it act as a negative number: 0x41 + 0xFFE4
          // is 0x10025, and the mask leaves glyph 0x25.
          if (range == 0) return (ch + delta) & 0xFFFF;
          // The range offset counts from the place where it is stored, not from the start of the
          // subtable, hence the position of entry i in the sum.
          size_t at = ranges + 2 * static_cast<size_t>(i) + range + 2 * static_cast<size_t>(ch - start);
          uint32_t g = Get16(sub, at);
          // A 0 in the glyph array means no glyph and must not have the delta added, or it would
          // turn into some other glyph.
          return g == 0 ? 0 : (g + delta) & 0xFFFF;
        }
        return 0;
      }
      case 12: {
        uint32_t groups = Get32(sub, 12);
        // The group count is a 32-bit number from the file, so the loop also ends where the data
        // ends.
        for (uint32_t i = 0; i < groups && Has(sub, 16 + 12 * static_cast<size_t>(i), 12); ++i) {
          size_t at = 16 + 12 * static_cast<size_t>(i);
          uint32_t start = Get32(sub, at), end = Get32(sub, at + 4);
          // Glyphs run on with the characters of a group: a group from 0x4E00 with first glyph 500
          // gives 513 for 0x4E0D.
          if (ch >= start && ch <= end) return Get32(sub, at + 8) + (ch - start);
        }
        return 0;
      }
      default:
        return 0;
    }
  }
};

// ---- FreeType ---------------------------------------------------------------------------------------

// Everything below the public functions runs under this lock: fontconfig state, FreeType and the caches.
std::recursive_mutex gLock;

// nullptr when FreeType cannot be started; raises ELibraryUnavailable when it cannot be loaded.
FT_Library Library() {
  // FreeType is asked for before the static is set up, so a failure to load is raised and not
  // recorded. A failed FT_Init_FreeType is recorded: later calls get nullptr without another
  // attempt.
  const TFreeType* freeType = FreeType();
  static FT_Library library = [freeType] {
    FT_Library lib = nullptr;
    if (freeType->FT_Init_FreeType(&lib) != 0) lib = nullptr;
    return lib;
  }();
  return library;
}

// Lets a unique_ptr close the face. A non-null face can only have come from the library already
// loaded, so the deleter asks for that one.
struct TFaceCloser {
  void operator()(FT_Face face) const {
    if (face) FreeTypeLoaded()->FT_Done_Face(face);
  }
};
using TFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, TFaceCloser>;

bool OutlineFromFreeType(FT_Face ftFace, const TFaceTables& tables, char16_t ch, double emPixels,
                         TGlyphOutline& outline) {
  outline = TGlyphOutline();
  // A character without a glyph gives 0 here, and glyph 0, the font's sign for a missing
  // character, is then loaded like any other.
  uint32_t glyph = tables.GlyphOf(ch);
  if (Ft().FT_Load_Glyph(ftFace, glyph,
                         FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) != 0)
    return false;
  FT_GlyphSlot slot = ftFace->glyph;
  // FT_LOAD_NO_SCALE leaves coordinates in font units, and this factor turns them into pixels: at
  // 16 pixels per em and 2048 units, 1024 units become 8.
  double scale = emPixels / tables.UnitsPerEm;
  // The advance is rounded to whole pixels while the points keep their fractions: 1139 units at
  // that scale are 8.9 and give 9.
  outline.CellIncX = static_cast<int32_t>(std::lround(static_cast<double>(slot->metrics.horiAdvance) * scale));
  // A glyph without contours to offer still counts as success: the caller gets its advance and no
  // polygons.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return true;
  const FT_Outline& o = slot->outline;
  std::vector<TGlyphContourPoint> points;
  std::vector<int32_t> ends;
  points.reserve(static_cast<size_t>(o.n_points));
  for (int i = 0; i < static_cast<int>(o.n_points); ++i) {
    TGlyphContourPoint p;
    p.X = static_cast<double>(o.points[i].x) * scale;
    p.Y = static_cast<double>(o.points[i].y) * scale;
    p.OnCurve = FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON;
    points.push_back(p);
  }
  // FreeType gives the index of the last point of each contour, the form AppendNativePolygons
  // expects.
  for (int c = 0; c < static_cast<int>(o.n_contours); ++c) ends.push_back(static_cast<int32_t>(o.contours[c]));
  AppendNativePolygons(points, ends, outline);
  return true;
}

// FreeType reads from the caller's bytes and does not copy them, so the data must stay alive and
// unmoved until the returned face is closed.
TFacePtr OpenMemoryFace(std::string_view data, int32_t faceIndex) {
  FT_Library lib = Library();
  FT_Face face = nullptr;
  if (!lib || data.empty() ||
      Ft().FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()),
                              faceIndex, &face) != 0)
    return nullptr;
  return TFacePtr(face);
}

// ---- Cached font files ------------------------------------------------------------------------------

struct TCachedFace {
  std::string Path;
  int32_t Index = 0;
  int64_t Size = -1;
  int64_t MTime = 0;
  std::string Data;
  TFaceTables Tables;
  bool TablesOk = false;
  TFacePtr FtFace;  // opened on first need
  // Remembers a failed attempt too, so that a font FreeType refuses is not parsed again for every
  // glyph.
  bool FtTried = false;
};

// The list is kept with the most recently used face first, and faces beyond this count drop off
// the end. A list is needed because its entries keep their address when others come and go.
constexpr size_t kCacheFaces = 4;
std::list<TCachedFace> gFaceCache;

bool FileStamp(const std::string& path, int64_t& size, int64_t& mtime) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<int64_t>(st.st_size);
  // Nanoseconds are kept, so two writes within the same second can still be told apart: 2 s and
  // 500 ns give 2000000500.
  mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// The file's data and tables (lock held); nullptr when the file cannot be read.
TCachedFace* CachedFace(const TFontFace& face) {
  int64_t size = 0, mtime = 0;
  // The file is asked for its stamp on every call, so a replaced file no longer matches its old
  // entry and is read again. The old entry ages out of the list.
  if (!FileStamp(face.Path, size, mtime)) return nullptr;
  for (auto it = gFaceCache.begin(); it != gFaceCache.end(); ++it) {
    if (it->Path == face.Path && it->Index == face.Index && it->Size == size && it->MTime == mtime) {
      // Moves the entry to the front without copying it, so pointers and views into it stay good.
      gFaceCache.splice(gFaceCache.begin(), gFaceCache, it);
      return &gFaceCache.front();
    }
  }
  TFontFace whole = face;
  // The whole collection is read, because Index is later used to find the face inside these bytes.
  std::string data = ReadFontFileData(whole, true);
  if (data.empty()) return nullptr;
  gFaceCache.emplace_front();
  TCachedFace& c = gFaceCache.front();
  c.Path = face.Path;
  c.Index = face.Index;
  c.Size = size;
  c.MTime = mtime;
  c.Data = std::move(data);
  // Open must come after Data has reached its final place in the list entry. A file that does not
  // parse stays cached with TablesOk false, which spares a second read.
  c.TablesOk = c.Tables.Open(c.Data, c.Index);
  while (gFaceCache.size() > kCacheFaces) gFaceCache.pop_back();
  return &c;
}

// ---- Readers over bytes, shared by both forms -------------------------------------------------------

bool MetricsOf(const TFaceTables& t, TOutlineTextMetrics& m) {
  // The check comes before the result is reset, so a failure leaves the caller's metrics as they
  // were.
  if (!Has(t.Head, 0, 54)) return false;
  m = TOutlineTextMetrics();
  m.FontBoxLeft = t.Scale(GetS16(t.Head, 36));
  m.FontBoxBottom = t.Scale(GetS16(t.Head, 38));
  m.FontBoxRight = t.Scale(GetS16(t.Head, 40));
  m.FontBoxTop = t.Scale(GetS16(t.Head, 42));
  m.MaxCharWidth = t.Scale(Get16(t.Hhea, 10));
  // These are starting values from hhea; when OS/2 is long enough to hold its own pair, that pair
  // replaces them below.
  int32_t ascender = GetS16(t.Hhea, 4), descender = GetS16(t.Hhea, 6);
  bool symbol = t.IsSymbol();
  m.CharSet = symbol ? 2 : 0;
  if (Has(t.Os2, 0, 10)) {
    m.AveCharWidth = t.Scale(GetS16(t.Os2, 2));
    uint32_t fsType = Get16(t.Os2, 8);
    // Only two bits are carried over, each moved down by one: a stored 6 gives 3, a stored 8 gives
    // 0.
    m.fsType = ((fsType & 2) ? 1u : 0u) | ((fsType & 4) ? 2u : 0u);
  }
  // The code range and the typographic heights lie at bytes 64 to 71, so a shorter OS/2 table
  // leaves the hhea heights and the default codes in place.
  if (Has(t.Os2, 0, 72)) {
    ascender = GetS16(t.Os2, 68);
    descender = GetS16(t.Os2, 70);
    uint32_t first = Get16(t.Os2, 64), last = Get16(t.Os2, 66);
    if (symbol) {
      // Symbol fonts place their codes at 0xF000 + code.
      m.FirstChar =
          static_cast<uint8_t>(first >= 0xF000 && first <= 0xF0FF ? first - 0xF000 : (first > 0xFF ? 0 : first));
      // A last code of 0xF0FF becomes 0xFF. A code outside both ranges widens to the full range, 0
      // for the first and 0xFF for the last.
      m.LastChar = static_cast<uint8_t>(last >= 0xF000 && last <= 0xF0FF ? last - 0xF000 : (last > 0xFF ? 0xFF : last));
    } else {
      // A first code that does not fit in a byte falls back to the space character, and a last
      // code is cut at 0xFF, so 0xFFFF gives 255.
      m.FirstChar = static_cast<uint8_t>(first > 0xFF ? 0x20 : first);
      m.LastChar = static_cast<uint8_t>(std::min<uint32_t>(last, 0xFF));
    }
    if (m.LastChar < m.FirstChar) m.LastChar = m.FirstChar;
  }
  // Fonts differ in the sign they store, so it is forced: Ascent is never negative and Descent
  // never positive. A descender stored as 434 at 2048 units gives -212.
  m.Ascent = std::abs(t.Scale(ascender));
  m.Descent = -std::abs(t.Scale(descender));
  if (Has(t.Post, 0, 16)) {
    // The angle is a signed 16.16 number, kept in tenths of a degree: 0xFFF40000 is -12.0 and
    // gives -120.
    double angle = static_cast<double>(static_cast<int32_t>(Get32(t.Post, 4))) / 65536.0;
    m.ItalicAngle = static_cast<int32_t>(std::lround(angle * 10.0));
    m.FixedPitch = Get32(t.Post, 12) != 0;
  }
  return true;
}

// Kern tables name glyphs, while callers want character codes, so the map from codes to glyphs is
// turned round first and each glyph pair is spread over the codes that lead to it.
std::vector<TFontKerningPair> KerningOf(const TFaceTables& t) {
  std::vector<TFontKerningPair> result;
  std::string_view k = t.Kern;
  if (!Has(k, 0, 4) || Get16(k, 0) != 0) return result;
  // The 8-bit codes of each glyph.
  std::unordered_map<uint32_t, std::vector<uint8_t>> codes;
  for (uint32_t c = 0; c < 256; ++c) {
    uint32_t g = t.GlyphOfCode(static_cast<uint8_t>(c));
    // Several codes may share a glyph, as space and no-break space often do, and each gets its
    // pairs. Glyph 0 is left out, or every unmapped code would take part in its kerning.
    if (g != 0) codes[g].push_back(static_cast<uint8_t>(c));
  }
  std::map<uint32_t, int32_t> amounts;  // first code << 8 | second code
  uint32_t nTables = Get16(k, 2);
  size_t at = 4;
  for (uint32_t i = 0; i < nTables && Has(k, at, 6); ++i) {
    uint32_t length = Get16(k, at + 2), coverage = Get16(k, at + 4);
    uint32_t format = coverage >> 8;
    bool horizontal = (coverage & 1) != 0, minimum = (coverage & 2) != 0, cross = (coverage & 4) != 0;
    // Only plain horizontal pair lists are used. Minimum values and cross-stream shifts mean
    // something else and cannot be added to a horizontal amount.
    if (format == 0 && horizontal && !minimum && !cross) {
      uint32_t nPairs = Get16(k, at + 6);
      // The pairs start after the 6-byte subtable header and 8 bytes holding the pair count and
      // search fields.
      size_t pairs = at + 14;
      // The count rules, not the 16-bit length that large subtables overflow; only pairs in the data count.
      for (uint32_t p = 0; p < nPairs && Has(k, pairs + 6 * static_cast<size_t>(p), 6); ++p) {
        size_t q = pairs + 6 * static_cast<size_t>(p);
        auto l = codes.find(Get16(k, q));
        if (l == codes.end()) continue;
        auto r = codes.find(Get16(k, q + 2));
        if (r == codes.end()) continue;
        int32_t value = GetS16(k, q + 4);
        // Amounts from several subtables add up, still in font units, so rounding happens once at
        // the end. For codes 65 and 86 the key is 65 * 256 + 86 = 16726.
        for (uint8_t a : l->second)
          for (uint8_t b : r->second) amounts[(static_cast<uint32_t>(a) << 8) | b] += value;
      }
      // With a single subtable there is no next one to find, so its length field is not needed.
      if (nTables == 1) break;
    }
    // A length shorter than the header cannot be right, and 0 would read the same subtable again
    // and count its pairs twice.
    if (length < 6) break;
    at += length;
  }
  result.reserve(amounts.size());
  // The map runs in key order, so the pairs come out sorted by first code and then by second.
  for (const auto& [key, value] : amounts) {
    TFontKerningPair pair;
    pair.First = static_cast<uint16_t>(key >> 8);
    pair.Second = static_cast<uint16_t>(key & 0xFF);
    pair.Amount = t.Scale(value);
    result.push_back(pair);
  }
  return result;
}

// Gives one width per code, both ends included, so 32 to 126 fills 95 entries. A code without a
// glyph gets the width of glyph 0. On failure the caller's vector is left alone.
bool WidthsOf(const TFaceTables& t, int32_t first, int32_t last, std::vector<int32_t>& widths) {
  if (first < 0 || last > 255 || first > last || !t.HasMetrics()) return false;
  widths.clear();
  widths.reserve(static_cast<size_t>(last - first + 1));
  for (int32_t c = first; c <= last; ++c) widths.push_back(t.Scale(t.Advance(t.GlyphOfCode(static_cast<uint8_t>(c)))));
  return true;
}

// -1 means that the face has no usable metrics; a character without a glyph still gets the width
// of glyph 0.
int32_t WidthOf(const TFaceTables& t, char16_t ch) {
  if (!t.HasMetrics()) return -1;
  return t.Scale(t.Advance(t.GlyphOf(ch)));
}

// ---- fontconfig -------------------------------------------------------------------------------------

struct TInstalledFace {
  std::string Path;
  int32_t Index = 0;
  std::vector<std::string> Families;  // as fontconfig names them, the first one first
  std::vector<std::string> Lower;     // the same in lower case
  int32_t Weight = FC_WEIGHT_REGULAR;
  int32_t Width = FC_WIDTH_NORMAL;
  bool Bold = false;
  bool Italic = false;
  uint32_t Scripts = 0;  // bit i: covers the probe character of kScriptProbes[i]
};

// The row number of a probe is its bit in Scripts, so the table can hold at most 32 rows. Rows may
// share a probe, as 134 and 136 do, and such character sets cannot be told apart by coverage.
struct TScriptProbe {
  uint8_t CharSet;
  char32_t Probe;
};
// One characteristic character for each Windows character set.
constexpr TScriptProbe kScriptProbes[] = {
    {238, 0x0150}, {204, 0x0416}, {161, 0x03A9}, {162, 0x011E}, {177, 0x05D0}, {178, 0x0627}, {186, 0x0112},
    {222, 0x0E01}, {163, 0x01B0}, {128, 0x3042}, {129, 0xAC00}, {134, 0x4E2D}, {136, 0x4E2D}, {130, 0xAC00},
};

// Everything here is read and changed under gLock. Faces and Substitutes belong together, since
// the latter stores indexes into the former, while Config is created once and kept across
// rebuilds.
struct TFontSet {
  ~TFontSet() {
    if (Config) Fc().FcConfigDestroy(Config);
  }
  FcConfig* Config = nullptr;
  bool Built = false;
  // The private font generation this set was built from; a different number makes BuildFontSet
  // list the faces again.
  uint64_t Generation = 0;
  std::vector<TInstalledFace> Faces;
  std::vector<std::string> AppFiles;
  // The substitutes already chosen (an index of Faces, -1 for none), by family, bold and italic: asking
  // fontconfig to sort its fonts is slow, and the same unknown families come back again and again.
  std::map<std::tuple<std::string, bool, bool, uint8_t>, int32_t> Substitutes;
};
TFontSet gSet;
// Keeps the answer for each file and face index outside gSet, so a rebuild does not open every
// installed font again.
std::map<std::pair<std::string, int32_t>, bool> gGlyfKnown;

// Folds ASCII letters only and leaves all other bytes alone, so UTF-8 names stay intact. It
// depends on no locale, and both sides of a comparison must pass through it.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Reads just the header and the table directory, which keeps listing many fonts cheap. A file that
// cannot be opened or parsed is recorded as having no outlines.
bool FileFaceHasGlyf(const std::string& path, int32_t index) {
  auto key = std::make_pair(path, index);
  auto it = gGlyfKnown.find(key);
  if (it != gGlyfKnown.end()) return it->second;
  TFileSource file(path);
  TTableDirectory dir;
  bool glyf =
      file.Good() &&
      ReadDirectory([&file](uint64_t o, size_t l, std::string& out) { return file.Read(o, l, out); }, index, dir) &&
      DirectoryHasGlyf(dir);
  gGlyfKnown[key] = glyf;
  return glyf;
}

void BuildFontSet() {
  // Without fontconfig no installed face can be found: ELibraryUnavailable, also over a set built before.
  Fontconfig();
  // The generation is read before the file list. A font added in between then leaves an older
  // number stored, and the next call rebuilds instead of missing it.
  uint64_t generation = GetPrivateFontGeneration();
  if (gSet.Built && generation == gSet.Generation) return;
  if (!gSet.Config) {
    gSet.Config = Fc().FcInitLoadConfigAndFonts();
    // Built stays false here, so the next call tries again to start fontconfig.
    if (!gSet.Config) return;
  }
  std::vector<std::string> files = GetPrivateFontFiles();
  // The private files are registered again only when their list has changed; otherwise the
  // configuration already knows them.
  if (!gSet.Built || files != gSet.AppFiles) {
    Fc().FcConfigAppFontClear(gSet.Config);
    for (const auto& f : files) Fc().FcConfigAppFontAddFile(gSet.Config, reinterpret_cast<const FcChar8*>(f.c_str()));
    gSet.AppFiles = files;
  }
  gSet.Generation = generation;
  gSet.Built = true;
  gSet.Faces.clear();
  // The cached substitutes are indexes into the old face list and would point to other faces after
  // the rebuild.
  gSet.Substitutes.clear();

  FcPattern* pattern = Fc().FcPatternCreate();
  // The argument list is variadic, so its end must be a null of pointer type; a plain 0 would be
  // passed as an int.
  FcObjectSet* objects = Fc().FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_CHARSET,
                                               FC_FONTFORMAT, static_cast<char*>(nullptr));
  FcFontSet* list = (pattern && objects) ? Fc().FcFontList(gSet.Config, pattern, objects) : nullptr;
  if (list) {
    for (int i = 0; i < list->nfont; ++i) {
      FcPattern* p = list->fonts[i];
      FcChar8* file = nullptr;
      if (Fc().FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      FcChar8* format = nullptr;
      // A pattern with another stated format is dropped. One that states none goes on, and the
      // glyf check below decides.
      if (Fc().FcPatternGetString(p, FC_FONTFORMAT, 0, &format) == FcResultMatch && format &&
          std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0)
        continue;
      int index = 0;
      Fc().FcPatternGetInteger(p, FC_INDEX, 0, &index);
      // The upper 16 bits of the index number the named instances: 0x00020000 is the second
      // instance of face 0.
      if ((index >> 16) != 0) continue;  // a named instance of a variable font: its base face is listed
      TInstalledFace f;
      f.Path = reinterpret_cast<const char*>(file);
      f.Index = index & 0xFFFF;
      // Done before the names are read, since a face without TrueType outlines is of no use to the
      // readers here.
      if (!FileFaceHasGlyf(f.Path, f.Index)) continue;
      FcChar8* family = nullptr;
      for (int n = 0; Fc().FcPatternGetString(p, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
        if (!family) continue;
        // The names belong to the fontconfig pattern and vanish with the list, so they are copied.
        // Families and Lower grow together and keep the same positions.
        f.Families.emplace_back(reinterpret_cast<const char*>(family));
        f.Lower.push_back(Lower(f.Families.back()));
      }
      // The sort below and FindFontFace use the first name without asking, so each stored face
      // must have one.
      if (f.Families.empty()) continue;
      int value = 0;
      if (Fc().FcPatternGetInteger(p, FC_WEIGHT, 0, &value) == FcResultMatch) f.Weight = value;
      // Any slant other than roman counts as italic, oblique included.
      if (Fc().FcPatternGetInteger(p, FC_SLANT, 0, &value) == FcResultMatch) f.Italic = value != FC_SLANT_ROMAN;
      if (Fc().FcPatternGetInteger(p, FC_WIDTH, 0, &value) == FcResultMatch) f.Width = value;
      f.Bold = f.Weight >= FC_WEIGHT_DEMIBOLD;
      FcCharSet* charset = nullptr;
      if (Fc().FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) == FcResultMatch && charset) {
        for (size_t s = 0; s < std::size(kScriptProbes); ++s)
          if (Fc().FcCharSetHasChar(charset, kScriptProbes[s].Probe)) f.Scripts |= 1u << s;
      }
      gSet.Faces.push_back(std::move(f));
    }
    Fc().FcFontSetDestroy(list);
  }
  if (objects) Fc().FcObjectSetDestroy(objects);
  if (pattern) Fc().FcPatternDestroy(pattern);
  // A stable order, whatever order fontconfig lists its files in.
  std::sort(gSet.Faces.begin(), gSet.Faces.end(), [](const TInstalledFace& a, const TInstalledFace& b) {
    // Path and index settle ties between faces of one family. BestOfFamily keeps the first of
    // equal faces, so this order also decides which one it returns.
    return std::tie(a.Lower[0], a.Path, a.Index) < std::tie(b.Lower[0], b.Path, b.Index);
  });
}

// Asked and Installed are both written in lower case, because they are compared with names that
// went through Lower.
struct TFamilyAlias {
  const char* Asked;
  const char* Installed;
};
constexpr TFamilyAlias kAliases[] = {
    {"arial", "liberation sans"},
    {"times new roman", "liberation serif"},
    {"courier new", "liberation mono"},
};

// A character set without a probe counts as covered, so it adds no penalty to any face.
bool ScriptCovered(const TInstalledFace& f, uint8_t charSet) {
  bool any = false;
  for (size_t s = 0; s < std::size(kScriptProbes); ++s) {
    if (kScriptProbes[s].CharSet != charSet) continue;
    any = true;
    if (f.Scripts & (1u << s)) return true;
  }
  return !any;
}

// Lower is better.
int32_t StyleDistance(const TInstalledFace& f, const TFontFaceRequest& r, bool firstName) {
  int32_t d = 0;
  if (f.Bold != r.Bold) d += 1000;
  if (f.Italic != r.Italic) d += 1000;
  d += std::abs(f.Weight - (r.Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR));
  d += std::abs(f.Width - FC_WIDTH_NORMAL);
  if (!ScriptCovered(f, r.CharSet)) d += 500;
  if (!firstName) d += 5;
  return d;
}

// The best face of the family (lower case); nullptr when none has that family.
const TInstalledFace* BestOfFamily(const std::string& family, const TFontFaceRequest& r) {
  const TInstalledFace* best = nullptr;
  int32_t bestDistance = 0;
  for (const auto& f : gSet.Faces) {
    auto it = std::find(f.Lower.begin(), f.Lower.end(), family);
    if (it == f.Lower.end()) continue;
    int32_t d = StyleDistance(f, r, it == f.Lower.begin());
    if (!best || d < bestDistance) {
      best = &f;
      bestDistance = d;
    }
  }
  return best;
}

const char* AliasOf(const std::string& lowerFamily) {
  for (const auto& a : kAliases)
    if (lowerFamily == a.Asked) return a.Installed;
  return nullptr;
}

const TInstalledFace* SortedSubstitute(const TFontFaceRequest& r);

// Wraps SortedSubstitute with the cache. The family enters the key as written, so two spellings
// that differ in case get separate entries.
const TInstalledFace* Substitute(const TFontFaceRequest& r) {
  auto key = std::make_tuple(r.Family, r.Bold, r.Italic, r.CharSet);
  auto known = gSet.Substitutes.find(key);
  if (known != gSet.Substitutes.end())
    return known->second < 0 ? nullptr : &gSet.Faces[static_cast<size_t>(known->second)];
  const TInstalledFace* found = SortedSubstitute(r);
  // An index is stored, not the pointer, and -1 records that nothing was found, so that a
  // fruitless search is not repeated either.
  gSet.Substitutes.emplace(std::move(key), found ? static_cast<int32_t>(found - gSet.Faces.data()) : -1);
  return found;
}

// The fontconfig language of a CJK Windows character set; null for the others.
const char* CharSetLanguage(uint8_t charSet) {
  switch (charSet) {
    case 128:
      return "ja";
    case 129:
    case 130:
      return "ko";
    case 134:
      return "zh-cn";
    case 136:
      return "zh-tw";
    default:
      return nullptr;
  }
}

const TInstalledFace* SortedSubstitute(const TFontFaceRequest& r) {
  const TInstalledFace* found = nullptr;
  if (!gSet.Config) return nullptr;
  FcPattern* p = Fc().FcPatternCreate();
  if (p) {
    Fc().FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(r.Family.c_str()));
    Fc().FcPatternAddInteger(p, FC_WEIGHT, r.Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    Fc().FcPatternAddInteger(p, FC_SLANT, r.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // A CJK character set asks for a face of its language, as other readers ask fontconfig.
    if (const char* language = CharSetLanguage(r.CharSet))
      Fc().FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    // The configuration's rules run before the defaults are filled in; the other way round the
    // defaults would already occupy values that the rules may want to set.
    Fc().FcConfigSubstitute(gSet.Config, p, FcMatchPattern);
    Fc().FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = Fc().FcFontSort(gSet.Config, p, FcFalse, nullptr, &result);
    if (sorted) {
      // The sorted list also contains fonts that BuildFontSet left out, such as those without glyf
      // outlines. The first one that is also in gSet.Faces is therefore taken, not simply the
      // first.
      for (int i = 0; i < sorted->nfont && !found; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        if (Fc().FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        Fc().FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
        std::string path = reinterpret_cast<const char*>(file);
        for (const auto& f : gSet.Faces) {
          if (f.Path == path && f.Index == (index & 0xFFFF)) {
            found = &f;
            break;
          }
        }
      }
      Fc().FcFontSetDestroy(sorted);
    }
    Fc().FcPatternDestroy(p);
  }
  // The last resorts are Liberation Sans in the nearest style and then the first face of the list,
  // so the result is null only when fontconfig did not start or no usable face is installed.
  if (!found) found = BestOfFamily("liberation sans", r);
  if (!found && !gSet.Faces.empty()) found = &gSet.Faces.front();
  return found;
}

// ---- Code pages -------------------------------------------------------------------------------------

// One converter a code page, opened on first use; an iconv_t is (iconv_t)-1 when iconv lacks the page.
class TConverter {
 public:
  explicit TConverter(const std::string& from) : Cd(iconv_open("UTF-16LE", from.c_str())) {}
  ~TConverter() {
    if (Valid()) iconv_close(Cd);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  bool Valid() const { return Cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Cd;
};
// A descriptor carries conversion state between calls, so this lock is held for a whole conversion
// and not only for the map lookup.
std::mutex gIconvLock;
// Converters that could not be opened are kept too, so an unsupported page is not tried again.
std::map<int32_t, std::unique_ptr<TConverter>> gIconv;

std::string IconvName(int32_t codePage) {
  switch (codePage) {
    case 10000:
      return "MACINTOSH";
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 65001:
      return "UTF-8";
    case 932:
      return "CP932";
    case 936:
      return "GBK";
    case 949:
      return "CP949";
    case 950:
      return "BIG5";
    default:
      break;
  }
  // The ISO pages are numbered in sequence, so 28605 gives ISO-8859-15. Any other page takes the
  // CP prefix, as 1251 becomes CP1251, and iconv decides whether it knows that name.
  if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

}  // namespace

// ---- Public functions over bytes --------------------------------------------------------------------

bool HasGlyfOutlines(std::string_view fontData, int32_t faceIndex) {
  TTableDirectory dir;
  return ReadDirectory(ViewSource(fontData), faceIndex, dir) && DirectoryHasGlyf(dir);
}

// Gives an empty string for a font that cannot be read as well as for one of maxSize bytes or
// more.
std::string ExtractFontFace(std::string_view fontData, int32_t faceIndex, size_t maxSize) {
  return BuildSingleFont(ViewSource(fontData), fontData.size(), faceIndex, maxSize);
}

bool ReadOutlineTextMetrics(std::string_view fontData, int32_t faceIndex, TOutlineTextMetrics& metrics) {
  // The parsed tables are views into fontData and end with this call. No shared state is touched,
  // so no lock is taken, and the same holds for the other byte readers that do without FreeType.
  TFaceTables t;
  return t.Open(fontData, faceIndex) && MetricsOf(t, metrics);
}

std::vector<TFontKerningPair> ReadKerningPairs(std::string_view fontData, int32_t faceIndex) {
  TFaceTables t;
  // An unreadable font and one without kerning both give an empty list.
  if (!t.Open(fontData, faceIndex)) return {};
  return KerningOf(t);
}

bool ReadCharWidths(std::string_view fontData, int32_t faceIndex, int32_t first, int32_t last,
                    std::vector<int32_t>& widths) {
  TFaceTables t;
  return t.Open(fontData, faceIndex) && WidthsOf(t, first, last, widths);
}

int32_t ReadCharWidthW(std::string_view fontData, int32_t faceIndex, char16_t ch) {
  TFaceTables t;
  if (!t.Open(fontData, faceIndex)) return -1;
  return WidthOf(t, ch);
}

bool ReadGlyphOutline(std::string_view fontData, int32_t faceIndex, char16_t ch, double emPixels,
                      TGlyphOutline& outline) {
  outline = TGlyphOutline();
  TFaceTables t;
  // Fonts with another kind of outline are refused here, although FreeType could load them,
  // because the polygons are built from TrueType curves.
  if (!t.Open(fontData, faceIndex) || t.Table(Tag("glyf")).empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(gLock);
  // Declared after the lock, so the face is closed while the lock is still held.
  TFacePtr face = OpenMemoryFace(fontData, faceIndex);
  return face && OutlineFromFreeType(face.get(), t, ch, emPixels, outline);
}

void AppendNativePolygons(const std::vector<TGlyphContourPoint>& points, const std::vector<int32_t>& contourEnds,
                          TGlyphOutline& outline) {
  // Polygons are added to those already in the outline; the caller clears it. Each contour starts
  // where the last accepted one ended.
  size_t begin = 0;
  for (int32_t endIndex : contourEnds) {
    // A contour end outside the points, or before the current start, is skipped without moving the
    // start, so the next good end takes in the points left over.
    if (endIndex < 0 || static_cast<size_t>(endIndex) >= points.size() || static_cast<size_t>(endIndex) < begin) {
      continue;
    }
    size_t end = static_cast<size_t>(endIndex) + 1;
    size_t n = end - begin;
    const TGlyphContourPoint* c = points.data() + begin;
    begin = end;
    // A single point encloses nothing. The start has already moved past it, so the next contour is
    // not affected.
    if (n < 2) continue;
    // Start at the first on-curve point; with none, at the midpoint of the last and first points.
    size_t first = n;
    for (size_t i = 0; i < n; ++i) {
      if (c[i].OnCurve) {
        first = i;
        break;
      }
    }
    TGlyphOutlinePolygon polygon;
    size_t count;  // the points after the start, in order, before the contour closes
    size_t from;
    if (first < n) {
      polygon.Start = {c[first].X, c[first].Y};
      from = first + 1;
      count = n - 1;
    } else {
      // Two neighbouring off-curve points imply an on-curve point halfway between them: a last
      // point (10, 4) and a first point (0, 0) give the start (5, 2). All n points are then still
      // to be walked.
      polygon.Start = {(c[n - 1].X + c[0].X) / 2, (c[n - 1].Y + c[0].Y) / 2};
      from = 0;
      count = n;
    }
    // Cuts the contour into runs. From on A, on B, off C, off D, the start is A, then a line
    // record with B, then a spline record with C, D and A, which closes it.
    size_t k = 0;
    while (k < count) {
      // The index wraps round, because a contour may begin with off-curve points that belong to
      // the end of the walk from the start point.
      const TGlyphContourPoint& p = c[(from + k) % n];
      TGlyphOutlineRecord record;
      record.QSpline = !p.OnCurve;
      if (p.OnCurve) {
        while (k < count && c[(from + k) % n].OnCurve) {
          record.Points.push_back({c[(from + k) % n].X, c[(from + k) % n].Y});
          ++k;
        }
      } else {
        while (k < count && !c[(from + k) % n].OnCurve) {
          record.Points.push_back({c[(from + k) % n].X, c[(from + k) % n].Y});
          ++k;
        }
        // The run ends at the next on-curve point, or closes at the start.
        if (k < count) {
          // The on-curve point belongs to the spline as its end and is consumed here, so the next
          // record starts with the point after it.
          record.Points.push_back({c[(from + k) % n].X, c[(from + k) % n].Y});
          ++k;
        } else {
          record.Points.push_back(polygon.Start);
        }
      }
      polygon.Records.push_back(std::move(record));
    }
    outline.Polygons.push_back(std::move(polygon));
  }
}

// ---- Public functions over installed faces ----------------------------------------------------------

std::vector<std::string> InstalledFontFamilies() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  BuildFontSet();
  std::vector<std::string> families;
  // Lower-case names seen so far, kept sorted for the binary search. The first spelling met is the
  // one that appears in the result.
  std::vector<std::string> seen;
  auto add = [&](const std::string& name) {
    std::string lower = Lower(name);
    auto it = std::lower_bound(seen.begin(), seen.end(), lower);
    if (it != seen.end() && *it == lower) return;
    seen.insert(it, lower);
    families.push_back(name);
  };
  // Every name a face goes by: a face of a larger family ("DejaVu Sans") also names its own ("DejaVu Sans
  // Condensed"), as the Windows enumeration lists it.
  for (const auto& f : gSet.Faces)
    for (const auto& name : f.Families) add(name);
  // The default request serves only to ask whether the family exists; the style of the face found
  // does not matter here.
  TFontFaceRequest r;
  for (const auto& a : kAliases) {
    if (BestOfFamily(a.Installed, r)) {
      static const std::map<std::string, std::string> names = {
          {"arial", "Arial"}, {"times new roman", "Times New Roman"}, {"courier new", "Courier New"}};
      // Each row of kAliases needs its display spelling in this map, since at throws for a missing
      // key. A name that is really installed was added above and is not doubled.
      add(names.at(a.Asked));
    }
  }
  std::sort(families.begin(), families.end(),
            [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return families;
}

bool FindFontFace(const TFontFaceRequest& request, TFontFace& face, bool* exact) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  BuildFontSet();
  if (exact) *exact = false;
  std::string lower = Lower(request.Family);
  // The names are tried in order: the family itself, its alias, then a substitute. The first two
  // count as exact, so a request for Arial met by Liberation Sans is reported as exact.
  const TInstalledFace* found = lower.empty() ? nullptr : BestOfFamily(lower, request);
  std::string familyName = request.Family;
  if (!found) {
    if (const char* alias = AliasOf(lower)) found = BestOfFamily(alias, request);
  }
  bool isExact = found != nullptr;
  if (!found) {
    found = Substitute(request);
    if (!found) return false;
    // Only a substitute reports its own name. A face found by name or alias carries the family as
    // the caller spelled it.
    familyName = found->Families.front();
  }
  // The result is touched only after a face has been found, so the caller's value survives a
  // failure, apart from exact, which is then false.
  face = TFontFace();
  face.Path = found->Path;
  face.Index = found->Index;
  face.Family = familyName;
  face.Bold = found->Bold;
  face.Italic = found->Italic;
  std::string head;
  TFileSource file(found->Path);
  face.InCollection = file.Read(0, 4, head) && Get32(head, 0) == Tag("ttcf");
  if (exact) *exact = isExact;
  return true;
}

bool OpenFontFile(const std::string& path, TFontFace& face) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  // A path with a zero character inside would be cut there by c_str(), and a different file would
  // be opened.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  FT_Library lib = Library();
  FT_Face ft = nullptr;
  if (!lib || Ft().FT_New_Face(lib, path.c_str(), 0, &ft) != 0) return false;
  // From here on every return closes the face, and does so before the lock, declared earlier, is
  // released.
  TFacePtr holder(ft);
  FT_ULong length = 0;
  // With no buffer and a length of 0, FreeType only reports the size of the table, so this asks
  // whether glyf exists without loading it.
  if (!FT_IS_SFNT(ft) || Ft().FT_Load_Sfnt_Table(ft, TTAG_glyf, 0, nullptr, &length) != 0) return false;
  face = TFontFace();
  face.Path = path;
  face.Index = 0;
  face.Family = ft->family_name ? ft->family_name : "";
  face.Bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  face.Italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  std::string head;
  TFileSource file(path);
  face.InCollection = file.Read(0, 4, head) && Get32(head, 0) == Tag("ttcf");
  return true;
}

std::string ReadFontFileData(const TFontFace& face, bool wholeCollection, size_t maxSize) {
  TFileSource file(face.Path);
  if (!file.Good()) return {};
  std::string head;
  bool collection = file.Read(0, 4, head) && Get32(head, 0) == Tag("ttcf");
  if (!collection || wholeCollection) {
    // The limit is exclusive and is tested on the file size before anything is read.
    if (file.FileSize() >= maxSize) return {};
    std::string data;
    if (!file.Read(0, static_cast<size_t>(file.FileSize()), data)) return {};
    return data;
  }
  // Only the directory and the tables of the wanted face are read, and they come back as a font of
  // their own, in which the face has index 0.
  return BuildSingleFont([&file](uint64_t o, size_t l, std::string& out) { return file.Read(o, l, out); },
                         file.FileSize(), face.Index, maxSize);
}

std::string ReadType1FontFileData(std::string_view family, size_t maxSize) {
  // A program is read from its file once: every font of a document that names the family asks again.
  static std::map<std::string, std::string, std::less<>> read;
  std::lock_guard<std::recursive_mutex> lock(gLock);
  const auto known = read.find(family);
  // The limit is tested again, since this call may ask with a smaller one than the call that
  // filled the entry.
  if (known != read.end()) return known->second.size() < maxSize ? known->second : std::string();
  // The empty entry is made before the search, so every later return without a program also
  // records that none was found. References into a map stay good while other entries are added.
  std::string& data = read[std::string(family)];
  std::vector<std::string> paths;
  {
    BuildFontSet();
    if (!gSet.Config || family.empty()) return {};
    const std::string name(family);
    FcPattern* pattern = Fc().FcPatternCreate();
    // Asks fontconfig anew instead of using gSet.Faces, which holds only faces with TrueType
    // outlines.
    FcObjectSet* objects = Fc().FcObjectSetBuild(FC_FILE, FC_FONTFORMAT, static_cast<char*>(nullptr));
    if (pattern) Fc().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcFontSet* list = (pattern && objects) ? Fc().FcFontList(gSet.Config, pattern, objects) : nullptr;
    if (list) {
      for (int i = 0; i < list->nfont; ++i) {
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        if (Fc().FcPatternGetString(list->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        if (Fc().FcPatternGetString(list->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch || !format ||
            std::strcmp(reinterpret_cast<const char*>(format), "Type 1") != 0)
          continue;
        paths.emplace_back(reinterpret_cast<const char*>(file));
      }
      Fc().FcFontSetDestroy(list);
    }
    if (objects) Fc().FcObjectSetDestroy(objects);
    if (pattern) Fc().FcPatternDestroy(pattern);
  }
  // Makes the choice among several files independent of the order in which fontconfig lists them.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    TFileSource file(path);
    if (!file.Good() || file.FileSize() == 0 || file.FileSize() >= maxSize) continue;
    // The read goes straight into the cache entry, and a copy is returned. A failed read may leave
    // a part behind, which is cleared before the next path is tried.
    if (file.Read(0, static_cast<size_t>(file.FileSize()), data)) return data;
    data.clear();
  }
  return {};
}

namespace {

std::vector<std::string> gURWFolders = {"/usr/share/fonts/type1/urw-base35", "/usr/share/fonts/opentype/urw-base35",
                                        "/usr/share/fonts/urw-base35"};
// The programs read so far, by name, shared with the callers that asked; a null one was looked for and not
// found.
std::map<std::string, std::shared_ptr<const std::string>, std::less<>> gURWPrograms;

// The name becomes part of a path. With letters, digits and hyphens alone it holds no slash or
// dot, so it stays a plain file name inside the folder.
bool PlainProgramName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::shared_ptr<const std::string> ReadURWFontProgram(std::string_view name, size_t maxSize) {
  if (!PlainProgramName(name)) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(gLock);
  if (const auto known = gURWPrograms.find(name); known != gURWPrograms.end())
    return known->second && known->second->size() < maxSize ? known->second : nullptr;
  // Creates a null entry that stands for not found until a file has been read; the reference then
  // fills that entry in place.
  std::shared_ptr<const std::string>& kept = gURWPrograms[std::string(name)];
  // OpenType files first, in every folder, then Type 1 ones: the same outlines, whose compact form is read
  // without deciphering the whole program. A file at the size limit is passed over (the limit keeps out
  // what is no font program); a name no folder holds below it stays not found for later calls, which all
  // ask with the same limit.
  static const std::vector<std::vector<std::string_view>> kExtensions = {{".otf"}, {".t1", ".pfb", ".pfa"}};
  for (const auto& extensions : kExtensions) {
    for (const std::string& folder : gURWFolders) {
      for (const std::string_view ext : extensions) {
        TFileSource file(folder + "/" + std::string(name) + std::string(ext));
        if (!file.Good() || file.FileSize() == 0 || file.FileSize() >= maxSize) continue;
        std::string data;
        if (!file.Read(0, static_cast<size_t>(file.FileSize()), data)) continue;
        kept = std::make_shared<const std::string>(std::move(data));
        // The caller shares ownership, so the program stays alive for it even after
        // SetURWFontFolders has emptied the map.
        return kept;
      }
    }
  }
  return nullptr;
}

std::vector<std::string> URWFontFolders() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  return gURWFolders;
}

void SetURWFontFolders(std::vector<std::string> folders) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  gURWFolders = std::move(folders);
  // Both the programs found and the misses depend on the folders, so all are looked up again after
  // a change.
  gURWPrograms.clear();
}

bool FontconfigStarted() {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  // Only looks at the present state; asking does not load or start fontconfig.
  return gSet.Config != nullptr;
}

bool GetOutlineTextMetrics(const TFontFace& face, TOutlineTextMetrics& metrics) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  // The pointer into the cache is good only while the lock is held, because a later lookup may
  // drop the entry. The functions below follow the same pattern and return values, not references.
  TCachedFace* c = CachedFace(face);
  return c && c->TablesOk && MetricsOf(c->Tables, metrics);
}

std::vector<TFontKerningPair> GetKerningPairs(const TFontFace& face) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  TCachedFace* c = CachedFace(face);
  if (!c || !c->TablesOk) return {};
  return KerningOf(c->Tables);
}

bool GetCharWidths(const TFontFace& face, int32_t first, int32_t last, std::vector<int32_t>& widths) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  TCachedFace* c = CachedFace(face);
  return c && c->TablesOk && WidthsOf(c->Tables, first, last, widths);
}

int32_t GetCharWidthW(const TFontFace& face, char16_t ch) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  TCachedFace* c = CachedFace(face);
  // The same -1 covers a file that cannot be read, one that does not parse and one without width
  // tables.
  if (!c || !c->TablesOk) return -1;
  return WidthOf(c->Tables, ch);
}

bool GetGlyphOutline(const TFontFace& face, char16_t ch, double emPixels, TGlyphOutline& outline) {
  std::lock_guard<std::recursive_mutex> lock(gLock);
  outline = TGlyphOutline();
  TCachedFace* c = CachedFace(face);
  if (!c || !c->TablesOk || c->Tables.Table(Tag("glyf")).empty()) return false;
  if (!c->FtTried) {
    // Set before the attempt, so it counts as made whatever its outcome. The face then stays open
    // with the cache entry and serves the glyphs that follow.
    c->FtTried = true;
    c->FtFace = OpenMemoryFace(c->Data, c->Index);
  }
  return c->FtFace && OutlineFromFreeType(c->FtFace.get(), c->Tables, ch, emPixels, outline);
}

std::u16string CodePageToWide(std::string_view text, int32_t codePage) {
  // The Windows-1252 text takes the direct way without iconv or its lock. The same conversion
  // stands in below when iconv does not know the page.
  if (codePage == 0 || codePage == 1252) return AnsiToWide(text);
  std::lock_guard<std::mutex> lock(gIconvLock);
  auto it = gIconv.find(codePage);
  if (it == gIconv.end()) it = gIconv.emplace(codePage, std::make_unique<TConverter>(IconvName(codePage))).first;
  if (!it->second->Valid()) return AnsiToWide(text);
  iconv_t cd = it->second->Cd;
  // Returns the kept descriptor to its initial state, so nothing held back from an earlier text
  // runs into this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::u16string result;
  std::string in(text);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char buffer[256];
  // Joins byte pairs with the low byte first, as UTF-16LE has them: 0x16 0x04 gives U+0416. The
  // result does not depend on the byte order of the machine.
  auto take = [&result, &buffer](size_t produced) {
    for (size_t i = 0; i + 1 < produced; i += 2)
      result.push_back(
          static_cast<char16_t>(static_cast<uint8_t>(buffer[i]) | (static_cast<uint8_t>(buffer[i + 1]) << 8)));
  };
  // Code pages with combining marks (1255, 1258) hold back the last character until flushed.
  auto flush = [&]() {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    take(sizeof buffer - outLeft);
  };
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Taken before the error is looked at, because iconv may have converted many characters before
    // it stopped.
    take(sizeof buffer - outLeft);
    if (r == static_cast<size_t>(-1)) {
      // The 256-byte buffer was full and has just been emptied. iconv has moved inPtr past what it
      // used, so the loop goes on from there.
      if (errno == E2BIG) continue;
      // A byte the code page lacks, or a sequence cut short at the end.
      flush();
      result.push_back(u'\xFFFD');
      // Skips a single byte and tries again from the next, so one bad byte costs one U+FFFD and
      // the rest of the text is still converted.
      ++inPtr;
      --inLeft;
    }
  }
  flush();
  return result;
}

}  // namespace kavrel
