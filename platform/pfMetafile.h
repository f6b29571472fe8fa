// A bounds-checked reader of Windows metafiles: enhanced metafiles (EMF) and placeable Windows metafiles
// (WMF with the 22-byte placeable header). It stands in for the platform's metafile object and its record
// enumeration: a metafile is loaded from bytes, answers its size, and hands its records in file order to
// a callback together with the caller's context. The writer at the end makes the metafiles of rendered
// pages: one stretched bitmap of the page.
//
// Records reach the callback in the EMF numbering and field layout. A placeable WMF is handed over as an
// EMF would be: first a header record (type 1) whose bounds are the placeable box, then its records turned
// into their EMF forms (window and viewport origin and extent, map mode, fill mode, move-to, line-to,
// select and delete object, pen, brush and font creation, polygon, polyline, poly-polygon, text output,
// stretched bitmaps),
// and an end-of-file record (type 14). A WMF record without an EMF form is handed over unchanged with the
// type kWMFRecordTypeBase + its function number.
//
// Nothing here trusts a size field: every record size, point count and text offset is checked against the
// record (and the record against the data) in 64-bit arithmetic. Enumeration stops at the first record
// whose size does not fit; records built from a WMF are no larger than 64 KiB more than their source
// (poly-polygons) and are built one at a time, so memory follows the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

class TBitmap;

enum class TMetafileKind : uint8_t { None = 0, Enhanced = 1, Placeable = 2 };

// Record types of the enhanced-metafile numbering that the reader builds or checks.
enum : uint32_t {
  emrHeader = 1,
  emrPolyBezierTo = 5,
  emrSetWindowExtEx = 9,
  emrSetWindowOrgEx = 10,
  emrSetViewportExtEx = 11,
  emrSetViewportOrgEx = 12,
  emrEOF = 14,
  emrSetMapMode = 17,
  emrSetPolyFillMode = 19,
  emrMoveToEx = 27,
  emrSelectObject = 37,
  emrCreatePen = 38,
  emrCreateBrushIndirect = 39,
  emrDeleteObject = 40,
  emrLineTo = 54,
  emrBeginPath = 59,
  emrEndPath = 60,
  emrCloseFigure = 61,
  emrFillPath = 62,
  emrStretchDIBits = 81,
  emrExtCreateFontIndirectW = 82,
  emrExtTextOutW = 84,
  emrPolygon16 = 86,
  emrPolyline16 = 87,
  emrPolyBezierTo16 = 88,
  emrPolyPolygon16 = 91,
};
// WMF records without an EMF form come with this plus their function number as type.
constexpr uint32_t kWMFRecordTypeBase = 0x10000;
// The WMF stretched-bitmap record (META_STRETCHDIB), handed over as an emrStretchDIBits record.
constexpr uint16_t kWMFStretchDIB = 0x0F43;

struct TMetafileRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

struct TMetafilePoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// What the header of a metafile says.
struct TMetafileHeader {
  TMetafileKind Kind = TMetafileKind::None;
  // EMF: the bounds in device units (inclusive); WMF: the placeable box in its logical units.
  TMetafileRect Bounds;
  // EMF: the frame in hundredths of a millimetre (inclusive); WMF: zero.
  TMetafileRect Frame;
  // WMF: the logical units per inch of the placeable box; EMF: 0.
  int32_t UnitsPerInch = 0;
  // The size in pixels at 96 dpi: EMF from the frame (from the bounds when the frame is empty), WMF from
  // the box and its units per inch. Both above 0 for a header that reads.
  int32_t Width = 0;
  int32_t Height = 0;
};

// The kind of metafile at the start of the data: a placeable header with its magic number and checksum,
// or an EMF header record (type 1 with the " EMF" signature at offset 40). None otherwise.
TMetafileKind DetectMetafileKind(std::string_view data);
// Reads the header of a metafile of the kind. False, with the header left as it was, for data too short
// for the header, 0 units per inch, or a size that is not above 0 or does not fit 32 bits. The signature
// is not checked here (DetectMetafileKind does).
bool ReadMetafileHeader(std::string_view data, TMetafileKind kind, TMetafileHeader& header);

// One record in the EMF layout: the type and size words followed by the fields. The bytes are valid only
// during the callback. Every accessor checks the field against the record and answers false (or an
// empty result) when it does not fit; offsets count from the record's start, as in the file.
class TMetafileRecord {
 public:
  TMetafileRecord(uint32_t type, std::string_view bytes) : FType(type), FBytes(bytes) {}

  uint32_t Type() const { return FType; }
  std::string_view Bytes() const { return FBytes; }
  size_t Size() const { return FBytes.size(); }

  bool ReadU32(uint64_t offset, uint32_t& value) const;
  bool ReadI32(uint64_t offset, int32_t& value) const;
  bool ReadI16(uint64_t offset, int16_t& value) const;
  // A point of two 32-bit values at the offset.
  bool ReadPoint(uint64_t offset, TMetafilePoint& point) const;
  // count points at the offset, 32-bit (wide) or 16-bit pairs. False, with the list empty, when they do
  // not all lie inside the record.
  bool ReadPoints(uint64_t offset, uint64_t count, bool wide, std::vector<TMetafilePoint>& points) const;

  // The point list of a poly record of the 16- or 32-bit kind (bounds rectangle, count, points): false
  // when the count goes beyond the record.
  bool ReadPolyPoints(bool wide, std::vector<TMetafilePoint>& points) const;
  // The polygons of a poly-polygon record (type 91, 16-bit points): the point counts must add up to the
  // total, and counts and points must lie inside the record.
  bool ReadPolyPolygon(std::vector<std::vector<TMetafilePoint>>& polygons) const;

  // The text output record (type 84): reference point, and the nChars UTF-16 characters at offString.
  // False when the offset or the length lies outside the record.
  bool ReadTextOut(TMetafilePoint& reference, std::u16string& text) const;
  // The same text converted to Windows-1252, '?' for a character without a byte.
  bool ReadTextOutAnsi(TMetafilePoint& reference, std::string& text) const;

  // The stretched-bitmap record (type 81): the destination rectangle (left, top, right = left + width,
  // bottom = top + height in logical units) and the bitmap of its device-independent bitmap. False when
  // the bitmap header or bits lie outside the record or do not read as a bitmap.
  bool ReadStretchDIBits(TMetafileRect& destination, TBitmap& bitmap) const;

 private:
  bool Fits(uint64_t offset, uint64_t length) const;

  uint32_t FType;
  std::string_view FBytes;
};

// Called for each record in file order with the caller's context; answer true to go on, false to stop.
using TMetafileRecordCallback = bool (*)(const TMetafileRecord& record, void* context);

class TMetafile {
 public:
  // Loads an EMF or a placeable WMF (the data is kept). False, with the metafile emptied, when the data
  // is neither or its header does not read.
  bool LoadFromBytes(std::string data);
  void Clear();

  bool Empty() const { return FHeader.Kind == TMetafileKind::None; }
  TMetafileKind Kind() const { return FHeader.Kind; }
  const TMetafileHeader& Header() const { return FHeader; }
  int32_t Width() const { return FHeader.Width; }
  int32_t Height() const { return FHeader.Height; }
  const std::string& Data() const { return FData; }

  // Hands the records in file order to the callback. True when the walk reached the end of the data or an
  // end-of-file record, or the callback stopped it; false when a record's size did not fit (records
  // before it have been handed over) or nothing is loaded.
  bool Enumerate(TMetafileRecordCallback callback, void* context) const;

 private:
  bool EnumerateEnhanced(TMetafileRecordCallback callback, void* context) const;
  bool EnumeratePlaceable(TMetafileRecordCallback callback, void* context) const;

  std::string FData;
  TMetafileHeader FHeader;
};

// ---- Writing ----------------------------------------------------------------------------------------------
// A rendered page is written as one picture: the bitmap stretched over the whole metafile, in a single
// stretched-bitmap record of 24-bit bottom-up rows. unitsPerInch says how large a pixel is (72: a pixel
// is a point). Both raise EInvalidGraphic for an empty bitmap, a side above 32767 pixels, units per inch
// outside 1..32767, or a file that would not fit 32-bit sizes.

// An enhanced metafile: the header (bounds 0, 0, width - 1, height - 1 in device pixels; the frame in
// hundredths of a millimetre at unitsPerInch, inclusive; a reference device of unitsPerInch dots per
// inch), one emrStretchDIBits record and the end-of-file record.
std::string WriteEnhancedMetafile(const TBitmap& picture, int32_t unitsPerInch);
// A placeable WMF: the placeable header (box 0, 0, width, height at unitsPerInch), the standard header,
// the window origin and extent, one META_STRETCHDIB record and the end record.
std::string WritePlaceableMetafile(const TBitmap& picture, int32_t unitsPerInch);

}  // namespace kavrel
