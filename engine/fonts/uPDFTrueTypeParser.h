// The TrueType font program reader: the table directory, head, maxp, loca, glyf, post, cmap, hhea and
// hmtx of a font held in memory (an embedded font file, an installed face, a face of a collection), read
// into plain records. Nothing is written back.
//
// Every offset, count and length read from the program is checked against the data it points into:
// damaged programs never crash, hang or make allocations the data does not back. Glyph outlines are
// decoded on request from the program the parser keeps, so a claimed glyph count costs nothing until a
// glyph is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFFontConst.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

// Data that cannot be read: a read past the end of the program or of a table.
class ETrueTypeError : public Exception {
 public:
  using Exception::Exception;
};

struct TPDFTTDirectoryEntry {
  uint32_t Tag = 0;
  std::string TagText;  // the tag's four bytes
  uint32_t CheckSum = 0;
  uint32_t Offset = 0;  // from the start of the data
  uint32_t Length = 0;
};

struct TPDFTTPoint {
  int32_t X = 0, Y = 0;
};

// One component of a composite glyph.
struct TPDFTTComponent {
  int32_t Flags = 0;
  int32_t GlyphIndex = 0;
  int32_t Argument1 = 0, Argument2 = 0;
  double XScale = 1, YScale = 1, Scale01 = 0, Scale10 = 0;
};

// One glyph as stored: a simple glyph has contours and points, a composite glyph (stored with -1
// contours, here NumberOfContours 0) has components, an empty glyph (also one stored with 0 contours)
// has neither.
struct TPDFTTglyfTable {
  int32_t NumberOfContours = 0;
  int32_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  std::vector<uint16_t> EndPtsOfContours;
  std::vector<TPDFTTPoint> Points;  // absolute font units
  std::vector<uint8_t> Flags;       // one per point; bit value 1 marks a point on the curve
  std::vector<TPDFTTComponent> Components;
};

// A glyph's outline with its components placed: the points of every contour in order, in font units.
struct TPDFTTOutlinePoint {
  double X = 0, Y = 0;
  bool OnCurve = false;
};
struct TPDFTTOutline {
  std::vector<TPDFTTOutlinePoint> Points;
  std::vector<int32_t> EndPoints;  // index of the last point of each contour
};

struct TPDFTTpostTable {
  double Version = 0;
  double ItalicAngle = 0;
  int32_t UnderlinePosition = 0, UnderlineThickness = 0, IsFixedPitch = 0;
  std::vector<std::string> GlyphNames;  // one per glyph
};

struct TPDFTTEncodingRecord {
  uint16_t PlatformID = 0, EncodingID = 0;
  uint32_t Offset = 0;
  uint16_t Language = 0, Format = 0;
  std::vector<uint16_t> Codes;
  std::vector<uint16_t> GlyphIDs;  // parallel to Codes
};

struct TPDFTTcmapTable {
  uint16_t Version = 0;
  uint16_t NumTables = 0;
  std::vector<TPDFTTEncodingRecord> Records;
};

struct TPDFTThmtxTable {
  std::vector<int32_t> AdvanceWidths;  // thousandths of an em
};

// The head values with the glyph count.
struct TPDFTTHeader {
  double Version = 0, FontRevision = 0;
  uint16_t Flags = 0;
  uint16_t UnitsPerEm = 2048;
  uint32_t Created = 0, Modified = 0;  // low 32 bits of each date
  int32_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  uint16_t MacStyle = 0;
  int32_t IndexToLocFormat = 0, GlyphDataFormat = 0;
  uint16_t NumGlyphs = 0;
};

// The bytes of the table with that tag in an sfnt program (a TrueType or OpenType font, not a
// collection); empty when the directory lacks it or the table does not lie inside the data.
std::string_view FindSfntTable(std::string_view data, std::string_view tag);

class TPDFTrueTypeParser {
 public:
  // A composite glyph is placed through at most this many levels of components; one outline places at
  // most kMaxOutlineComponents components in all and stops placing them once the glyphs decoded for it
  // hold kMaxOutlineWork points and components.
  static constexpr int32_t kMaxComponentDepth = 16;
  static constexpr int32_t kMaxOutlineComponents = 4096;
  static constexpr int64_t kMaxOutlineWork = 1 << 18;
  // A cmap subtable gives at most this many codes (formats 0, 4, 6, and the 16-bit codes of format 12).
  static constexpr size_t kMaxEncodingCodes = 65536;

  // Parses the program (of a collection, the face with that index); true when the font has at least one
  // glyph. Damage that leaves no font to read gives false.
  bool LoadFromString(std::string_view data, uint32_t faceIndex = 0);
  // The parse itself; raises ETrueTypeError when the offset table or the table directory cannot be read
  // or the collection has no such face. A damaged table is dropped and the others are still read.
  void Parse(std::string_view data, uint32_t faceIndex = 0);

  // The stored glyph (NumberOfContours 0 and nothing else when the index is out of range or the glyph
  // cannot be read).
  TPDFTTglyfTable GetGlyph(int32_t index) const;
  // The glyph's outline with composite glyphs resolved into their components' points.
  TPDFTTOutline GetGlyphOutline(int32_t index) const;
  // The glyphs the program holds: numGlyphs as far as loca and glyf back it; 0 without glyf outlines.
  int32_t GlyphCount() const { return FGlyphCount; }

  // The last encoding record with both IDs, -1 when none.
  int32_t FindEncoding(uint16_t platformID, uint16_t encodingID) const;
  TPDFTTEncodingRecord GetEncodingRecord(int32_t index) const;
  int32_t EncodingCount() const { return static_cast<int32_t>(FCmap.Records.size()); }

  int32_t PostNameCount() const { return static_cast<int32_t>(FPost.GlyphNames.size()); }
  std::string GetPostName(int32_t index) const;
  // The first glyph with that post name, -1 when none.
  int32_t FindPostName(std::string_view name) const;

  // Thousandths of an em; beyond the widths the last width, 750 when there are none.
  int32_t GetAdvanceWidth(int32_t index) const;
  int32_t AdvanceWidthCount() const { return static_cast<int32_t>(FHmtx.AdvanceWidths.size()); }

  TPDFTTHeader GetHeader() const;
  const std::vector<TPDFTTDirectoryEntry>& Directory() const { return FDirectory; }
  // The bytes of the program kept (of a whole collection for a face of one).
  size_t ProgramSize() const { return FData.size(); }
  // The faces of the collection the program is, 1 for a single font.
  uint32_t FaceCount() const { return FFaceCount; }

  // hhea values, the metrics in thousandths of an em.
  int32_t Ascender() const { return FAscender; }
  int32_t Descender() const { return FDescender; }
  int32_t LineGap() const { return FLineGap; }
  int32_t AdvanceWidthMax() const { return FAdvanceWidthMax; }
  int32_t NumberOfHMetrics() const { return FNumberOfHMetrics; }

 private:
  struct TTableExtent {
    bool Present = false;
    size_t Offset = 0, End = 0;
  };
  void Clear();
  TTableExtent FindTable(std::string_view name) const;
  void ReadHead(const TTableExtent& t);
  void ReadMaxp(const TTableExtent& t);
  void ReadLoca(const TTableExtent& t);
  void ReadPost(const TTableExtent& t);
  void ReadCmap(const TTableExtent& t);
  void ReadHhea(const TTableExtent& t);
  void ReadHmtx(const TTableExtent& t);
  TPDFTTglyfTable DecodeGlyph(int32_t index) const;

  std::string FData;
  double FSfntVersion = 0;
  uint16_t FNumTables = 0, FSearchRange = 0, FEntrySelector = 0, FRangeShift = 0;
  uint32_t FFaceCount = 1;
  std::vector<TPDFTTDirectoryEntry> FDirectory;
  double FMaxpVersion = 0;
  TPDFTTHeader FHead;
  std::vector<uint32_t> FLoca;  // GlyphCount() + 1 offsets into glyf
  TTableExtent FGlyf;
  int32_t FGlyphCount = 0;
  TPDFTTpostTable FPost;
  TPDFTTcmapTable FCmap;
  int32_t FAscender = 0, FDescender = 0, FLineGap = 0, FAdvanceWidthMax = 0;
  int32_t FMinLeftSideBearing = 0, FMinRightSideBearing = 0, FXMaxExtent = 0;
  int32_t FCaretSlopeRise = 0, FCaretSlopeRun = 0, FCaretOffset = 0;
  int32_t FNumberOfHMetrics = 0;
  TPDFTThmtxTable FHmtx;
};

}  // namespace kavrel
