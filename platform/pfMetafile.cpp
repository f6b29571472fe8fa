// The metafile reader: header sizes, the EMF record walk, and placeable WMF records turned into their EMF
// forms one at a time; the writer of rendered pages as one stretched bitmap.
#include "platform/pfMetafile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

#include "platform/pfBitmap.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

constexpr uint32_t kPlaceableMagic = 0x9AC6CDD7u;
constexpr uint32_t kEMFSignature = 0x464D4520u;  // " EMF"
// Magic 4 bytes, handle 2, box 8, units per inch 2, reserved 4 and checksum 2 make 22. The
// standard WMF header starts right after them.
constexpr size_t kPlaceableSize = 22;
// The shortest enhanced header accepted. It is also the exact length of the header record that
// EnumeratePlaceable builds: 8 bytes of type and size, then 80 bytes of fields.
constexpr size_t kEMFHeaderMin = 88;

uint16_t LE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to 32 bits before its shift, because a plain int would overflow once p[3]
// is 128 or more. Reading byte by byte also works at unaligned addresses and on any byte order.
// The caller must have checked that four bytes are there. The bytes 20 45 4D 46 give 0x464D4520.
uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
int32_t SLE32(const uint8_t* p) {
  return static_cast<int32_t>(LE32(p));
}
// Bytes FF FF give -1 here but 65535 from LE16, so WMF coordinates are read with this one and
// counts, styles and indexes as unsigned values.
int16_t SLE16(const uint8_t* p) {
  return static_cast<int16_t>(LE16(p));
}
const uint8_t* UBytes(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

TMetafileRect ReadRect(const uint8_t* p) {
  return {SLE32(p), SLE32(p + 4), SLE32(p + 8), SLE32(p + 12)};
}

// Builds one EMF record in a buffer that is reused from record to record.
class TRecordBuilder {
 public:
  // The builder holds one record at a time: a new Start discards the bytes of the last one.
  void Start(uint32_t type) {
    FBuffer.clear();
    U32(type);
    U32(0);  // size, filled in by Finish
  }
  void U32(uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    FBuffer.append(b, 4);
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U16(uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    FBuffer.append(b, 2);
  }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void Raw(std::string_view bytes) { FBuffer.append(bytes); }
  void Zeros(size_t n) { FBuffer.append(n, '\0'); }
  size_t Size() const { return FBuffer.size(); }
  // Overwrites in place, so the four bytes from at onwards must already be in the buffer.
  void PutU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) FBuffer[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // The padding comes before the size is stored, so the size includes it. A text record of 3
  // characters has 76 + 6 = 82 bytes, grows to 84 and stores 84 at offset 4. The type is read back
  // from the first word, so a Start must have come before.
  TMetafileRecord Finish() {
    while (FBuffer.size() % 4 != 0) FBuffer.push_back('\0');
    PutU32(4, static_cast<uint32_t>(FBuffer.size()));
    return TMetafileRecord(LE32(UBytes(FBuffer)), FBuffer);
  }

 private:
  std::string FBuffer;
};

// The object table of a WMF: a created object takes the lowest free index; deleting frees it.
class TWMFObjectTable {
 public:
  // The set is sorted, so its first element is the lowest free index. After three creations (0, 1,
  // 2) and a deletion of 1, the next creation takes 1 and the one after it 3.
  uint32_t Take() {
    if (!FFree.empty()) {
      const uint32_t index = *FFree.begin();
      FFree.erase(FFree.begin());
      return index;
    }
    return FNext++;
  }
  // An index that was never handed out is ignored, and one released twice is in the set only once,
  // so Take cannot give it to two objects.
  void Release(uint32_t index) {
    if (index < FNext) FFree.insert(index);
  }

 private:
  std::set<uint32_t> FFree;
  uint32_t FNext = 0;
};

// WMF function numbers.
enum : uint16_t {
  metaEOF = 0x0000,
  metaSetMapMode = 0x0103,
  metaSetPolyFillMode = 0x0106,
  metaSetWindowOrg = 0x020B,
  metaSetWindowExt = 0x020C,
  metaSetViewportOrg = 0x020D,
  metaSetViewportExt = 0x020E,
  metaLineTo = 0x0213,
  metaMoveTo = 0x0214,
  metaSelectObject = 0x012D,
  metaDeleteObject = 0x01F0,
  metaCreatePenIndirect = 0x02FA,
  metaCreateFontIndirect = 0x02FB,
  metaCreateBrushIndirect = 0x02FC,
  metaPolygon = 0x0324,
  metaPolyline = 0x0325,
  metaPolyPolygon = 0x0538,
  metaTextOut = 0x0521,
  metaExtTextOut = 0x0A32,
  metaCreatePalette = 0x00F7,
  metaCreatePatternBrush = 0x01F9,
  metaDIBCreatePatternBrush = 0x0142,
  metaCreateRegion = 0x06FF,
};

// The bytes of a device-independent bitmap's header and colour table at the start of dib: false when
// the header is not one of the known sizes or the table does not fit.
bool DIBTableBytes(std::string_view dib, size_t& bytes) {
  if (dib.size() < 40) return false;
  const uint8_t* p = UBytes(dib);
  const uint32_t header = LE32(p);
  if (header != 40 && header != 52 && header != 56 && header != 108 && header != 124) return false;
  const uint16_t bits = LE16(p + 14);
  const uint32_t compression = LE32(p + 16);
  uint64_t colours = LE32(p + 32);
  // A count of zero stands for the full table of that depth. With 8 bits and a 40-byte header the
  // result is 40 + 256 * 4 = 1064 bytes; with 24 bits the count stays zero and the result is 40.
  if (colours == 0 && bits <= 8) colours = uint64_t{1} << bits;
  if (colours > 256 && bits <= 8) colours = 256;
  // From here on colours is at most 256 at any depth, so the total cannot overflow whatever count
  // the file holds.
  if (bits > 8 && colours > 256) return false;
  uint64_t total = header + colours * 4;
  // A 40-byte header has its colour masks behind it: three of 4 bytes for compression 3, four for
  // compression 6. The longer headers hold the masks themselves, so nothing is added for them.
  if (header == 40 && (compression == 3 || compression == 6)) total += compression == 3 ? 12 : 16;
  if (total > dib.size()) return false;
  bytes = static_cast<size_t>(total);
  return true;
}

// The 8-bit text of a WMF text record as the EMF text record it stands for.
TMetafileRecord TextRecord(TRecordBuilder& b, int32_t x, int32_t y, std::string_view ansi) {
  const std::u16string wide = AnsiToWide(ansi);
  // The fixed part built here is 76 bytes long, which is why the text offset is 76. ReadTextOut
  // depends on the same layout: reference point at 36, character count at 44, text offset at 48.
  b.Start(emrExtTextOutW);
  b.Zeros(16);  // bounds
  b.U32(1);     // graphics mode
  b.U32(0);     // x scale
  b.U32(0);     // y scale
  b.I32(x);     // reference point
  b.I32(y);     //
  // Counts the converted characters, which need not equal the number of 8-bit bytes.
  b.U32(static_cast<uint32_t>(wide.size()));
  b.U32(76);    // text offset
  b.U32(0);     // options
  b.Zeros(16);  // rectangle
  b.U32(0);     // no spacing array
  for (char16_t c : wide) b.U16(static_cast<uint16_t>(c));
  return b.Finish();
}

}  // namespace

// ---- Headers ----------------------------------------------------------------------------------------------

TMetafileKind DetectMetafileKind(std::string_view data) {
  const uint8_t* p = UBytes(data);
  const size_t n = data.size();
  if (n >= kPlaceableSize && LE32(p) == kPlaceableMagic) {
    uint16_t sum = 0;
    // Exclusive or of the ten words before the checksum. When it does not match the stored word,
    // control goes on to the enhanced test below.
    for (size_t i = 0; i < 20; i += 2) sum ^= LE16(p + i);
    if (sum == LE16(p + 20)) return TMetafileKind::Placeable;
  }
  // 44 bytes are just enough to reach the signature at offset 40. The full 88 bytes are demanded
  // later, by ReadMetafileHeader.
  if (n >= 44 && LE32(p) == emrHeader && LE32(p + 40) == kEMFSignature) return TMetafileKind::Enhanced;
  return TMetafileKind::None;
}

// Works on a local header and assigns it at the very end, so the caller's header is unchanged when
// the result is false. Width and Height are pixels at 96 per inch, unless an enhanced file has no
// usable frame.
bool ReadMetafileHeader(std::string_view data, TMetafileKind kind, TMetafileHeader& header) {
  const uint8_t* p = UBytes(data);
  TMetafileHeader h;
  h.Kind = kind;
  int64_t w = 0, height = 0;
  if (kind == TMetafileKind::Placeable) {
    if (data.size() < kPlaceableSize) return false;
    h.Bounds = {SLE16(p + 6), SLE16(p + 8), SLE16(p + 10), SLE16(p + 12)};
    const uint16_t inch = LE16(p + 14);
    // The value is a divisor below and again in the frame computation of EnumeratePlaceable, which
    // relies on this check.
    if (inch == 0) return false;
    h.UnitsPerInch = inch;
    // The absolute value accepts a box whose edges are swapped, and adding half of inch rounds to
    // the nearest pixel. A box 1000 units wide at 1440 units per inch gives (96000 + 720) / 1440 =
    // 67.
    w = (std::abs(int64_t{h.Bounds.Right} - h.Bounds.Left) * 96 + inch / 2) / inch;
    height = (std::abs(int64_t{h.Bounds.Bottom} - h.Bounds.Top) * 96 + inch / 2) / inch;
  } else if (kind == TMetafileKind::Enhanced) {
    if (data.size() < kEMFHeaderMin) return false;
    h.Bounds = ReadRect(p + 8);
    h.Frame = ReadRect(p + 24);
    const int64_t fw = int64_t{h.Frame.Right} - h.Frame.Left;
    const int64_t fh = int64_t{h.Frame.Bottom} - h.Frame.Top;
    if (fw > 0 && fh > 0) {
      // The frame is inclusive, in hundredths of a millimetre.
      w = ((fw + 1) * 96 + 1270) / 2540;
      // The 1270 is half the divisor, for rounding. A frame from top 0 to bottom 2539 has fh =
      // 2539, so the height is (2540 * 96 + 1270) / 2540 = 96 pixels, exactly one inch.
      height = ((fh + 1) * 96 + 1270) / 2540;
    } else {
      // With an empty or reversed frame the bounds give the size, one pixel to a unit. They
      // include both edges, so 0 to 99 is 100 wide.
      w = int64_t{h.Bounds.Right} - h.Bounds.Left + 1;
      height = int64_t{h.Bounds.Bottom} - h.Bounds.Top + 1;
    }
  } else {
    return false;
  }
  // The difference of two 32-bit edges may need 33 bits, so the sizes are computed in 64 bits and
  // narrowed only after this range check. A placeable box without width or height fails here.
  if (w <= 0 || height <= 0 || w > INT32_MAX || height > INT32_MAX) return false;
  h.Width = static_cast<int32_t>(w);
  h.Height = static_cast<int32_t>(height);
  header = h;
  return true;
}

// ---- Records ----------------------------------------------------------------------------------------------

bool TMetafileRecord::Fits(uint64_t offset, uint64_t length) const {
  // Comparing length with what is left after offset avoids the sum offset + length, which could
  // wrap round. The first test keeps the subtraction from going below zero. An offset equal to the
  // size fits with length 0.
  return offset <= FBytes.size() && length <= FBytes.size() - offset;
}

bool TMetafileRecord::ReadU32(uint64_t offset, uint32_t& value) const {
  if (!Fits(offset, 4)) return false;
  value = LE32(UBytes(FBytes) + offset);
  return true;
}

bool TMetafileRecord::ReadI32(uint64_t offset, int32_t& value) const {
  if (!Fits(offset, 4)) return false;
  value = SLE32(UBytes(FBytes) + offset);
  return true;
}

bool TMetafileRecord::ReadI16(uint64_t offset, int16_t& value) const {
  if (!Fits(offset, 2)) return false;
  value = SLE16(UBytes(FBytes) + offset);
  return true;
}

bool TMetafileRecord::ReadPoint(uint64_t offset, TMetafilePoint& point) const {
  if (!Fits(offset, 8)) return false;
  point = {SLE32(UBytes(FBytes) + offset), SLE32(UBytes(FBytes) + offset + 4)};
  return true;
}

// Points are pairs of 32-bit coordinates when wide is true, else pairs of 16-bit ones that are
// sign-extended. On failure points is left empty, because it is cleared before the check.
bool TMetafileRecord::ReadPoints(uint64_t offset, uint64_t count, bool wide,
                                 std::vector<TMetafilePoint>& points) const {
  points.clear();
  const uint64_t step = wide ? 8 : 4;
  // count is at most 2^32 here in practice; the division keeps the product from overflowing in any case.
  if (offset > FBytes.size() || count > (FBytes.size() - offset) / step) return false;
  // The check above ties count to the bytes really present, so a damaged count cannot ask for a
  // huge reservation.
  points.reserve(count);
  const uint8_t* p = UBytes(FBytes) + offset;
  for (uint64_t i = 0; i < count; ++i, p += step) {
    if (wide)
      points.push_back({SLE32(p), SLE32(p + 4)});
    else
      points.push_back({SLE16(p), SLE16(p + 2)});
  }
  return true;
}

// Polygon and polyline records share this layout: bounds at 8, count at 24, points from 28. The
// record type is not tested, so the caller must choose wide to match it; a wrong choice reads
// wrong coordinates without an error.
bool TMetafileRecord::ReadPolyPoints(bool wide, std::vector<TMetafilePoint>& points) const {
  uint32_t count = 0;
  points.clear();
  return ReadU32(24, count) && ReadPoints(28, count, wide, points);
}

// Reads the 16-bit form only. The polygon count is at 24, the total of points at 28, then one
// count per polygon and all points together. Two polygons of 3 and 4 points have their counts at
// 32 and 36 and their points from 40 to 68.
bool TMetafileRecord::ReadPolyPolygon(std::vector<std::vector<TMetafilePoint>>& polygons) const {
  polygons.clear();
  uint32_t polys = 0, total = 0;
  if (!ReadU32(24, polys) || !ReadU32(28, total)) return false;
  if (!Fits(32, uint64_t{polys} * 4)) return false;
  const uint64_t pointsAt = 32 + uint64_t{polys} * 4;
  if (!Fits(pointsAt, uint64_t{total} * 4)) return false;
  // Summed in 64 bits, since 32-bit counts from a damaged record could wrap round to the expected
  // total. Requiring equality makes the per-polygon counts cover exactly the points checked above.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < polys; ++i) sum += LE32(UBytes(FBytes) + 32 + uint64_t{i} * 4);
  if (sum != total) return false;
  polygons.reserve(polys);
  uint64_t at = pointsAt;
  std::vector<TMetafilePoint> points;
  for (uint32_t i = 0; i < polys; ++i) {
    const uint32_t n = LE32(UBytes(FBytes) + 32 + uint64_t{i} * 4);
    // points is one buffer used for each polygon in turn; ReadPoints clears it, and push_back
    // stores a copy.
    if (!ReadPoints(at, n, false, points)) {
      polygons.clear();
      return false;
    }
    polygons.push_back(points);
    at += uint64_t{n} * 4;
  }
  return true;
}

bool TMetafileRecord::ReadTextOut(TMetafilePoint& reference, std::u16string& text) const {
  uint32_t chars = 0, offset = 0;
  TMetafilePoint point;
  if (!ReadPoint(36, point) || !ReadU32(44, chars) || !ReadU32(48, offset)) return false;
  // The offset comes from the record and is counted from its start. Characters take two bytes
  // each, and the product is formed in 64 bits so that a large count cannot wrap.
  if (!Fits(offset, uint64_t{chars} * 2)) return false;
  // The outputs are touched only after all checks, so both keep their old values on failure.
  reference = point;
  text.clear();
  text.reserve(chars);
  const uint8_t* p = UBytes(FBytes) + offset;
  for (uint32_t i = 0; i < chars; ++i) text.push_back(static_cast<char16_t>(LE16(p + uint64_t{i} * 2)));
  return true;
}

bool TMetafileRecord::ReadTextOutAnsi(TMetafilePoint& reference, std::string& text) const {
  std::u16string wide;
  if (!ReadTextOut(reference, wide)) return false;
  text = WideToAnsi(wide);
  return true;
}

// Turns the embedded bitmap into a complete BMP file in memory and loads that. The destination
// comes from the fields at 24, 28, 72 and 76; the source rectangle is not read, so the caller
// receives the whole bitmap. Both outputs are set only on success.
bool TMetafileRecord::ReadStretchDIBits(TMetafileRect& destination, TBitmap& bitmap) const {
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t bmiAt = 0, bmiSize = 0, bitsAt = 0, bitsSize = 0;
  if (FType != emrStretchDIBits || !ReadI32(24, x) || !ReadI32(28, y) || !ReadU32(48, bmiAt) || !ReadU32(52, bmiSize) ||
      !ReadU32(56, bitsAt) || !ReadU32(60, bitsSize) || !ReadI32(72, width) || !ReadI32(76, height))
    return false;
  // 40 bytes is the smallest bitmap header handled here. The header and the bits are separate
  // ranges of the record, so each is checked by itself.
  if (bmiSize < 40 || !Fits(bmiAt, bmiSize) || !Fits(bitsAt, bitsSize)) return false;
  // A BMP file around the record's header and bits, read by the bitmap's own bounds-checked reader.
  std::string file;
  file.reserve(14 + size_t{bmiSize} + bitsSize);
  const uint32_t fileSize = 14 + bmiSize + bitsSize;
  // Where the pixels start in the BMP file. The colour table is part of the bmiSize bytes, so a
  // bare 40-byte header gives 54.
  const uint32_t offset = 14 + bmiSize;
  const char head[14] = {'B',
                         'M',
                         static_cast<char>(fileSize & 0xFF),
                         static_cast<char>((fileSize >> 8) & 0xFF),
                         static_cast<char>((fileSize >> 16) & 0xFF),
                         static_cast<char>(fileSize >> 24),
                         0,
                         0,
                         0,
                         0,
                         static_cast<char>(offset & 0xFF),
                         static_cast<char>((offset >> 8) & 0xFF),
                         static_cast<char>((offset >> 16) & 0xFF),
                         static_cast<char>(offset >> 24)};
  file.append(head, 14);
  file.append(FBytes.substr(bmiAt, bmiSize));
  file.append(FBytes.substr(bitsAt, bitsSize));
  // Loading into a local object leaves the caller's bitmap alone when the reader rejects the data.
  TBitmap read;
  if (!read.LoadFromBMP(file)) return false;
  // Right and bottom are origin plus size, added in 64 bits because both terms come from the file
  // and could overflow a 32-bit int.
  destination = {x, y, static_cast<int32_t>(int64_t{x} + width), static_cast<int32_t>(int64_t{y} + height)};
  bitmap = std::move(read);
  return true;
}

// ---- The metafile -----------------------------------------------------------------------------------------

bool TMetafile::LoadFromBytes(std::string data) {
  // Clearing first means that a failed load leaves an empty metafile, not the previous one.
  Clear();
  TMetafileHeader header;
  const TMetafileKind kind = DetectMetafileKind(data);
  if (kind == TMetafileKind::None || !ReadMetafileHeader(data, kind, header)) return false;
  // Moved only now, because detection and header reading still needed data.
  FData = std::move(data);
  FHeader = header;
  return true;
}

void TMetafile::Clear() {
  FData.clear();
  FHeader = TMetafileHeader();
}

// False means nothing to enumerate, no callback or malformed data. A callback that returns false
// stops the walk, but the result is still true, so a caller that must tell the two apart has to
// note the stop in context.
bool TMetafile::Enumerate(TMetafileRecordCallback callback, void* context) const {
  if (Empty() || callback == nullptr) return false;
  return FHeader.Kind == TMetafileKind::Enhanced ? EnumerateEnhanced(callback, context)
                                                 : EnumeratePlaceable(callback, context);
}

bool TMetafile::EnumerateEnhanced(TMetafileRecordCallback callback, void* context) const {
  const uint64_t total = FData.size();
  uint64_t at = 0;
  while (at < total) {
    if (total - at < 8) return false;
    const uint8_t* p = UBytes(FData) + at;
    const uint32_t type = LE32(p);
    const uint64_t size = LE32(p + 4);
    // Type and size words are counted in the size, so less than 8 is malformed; a size of 0 would
    // also keep at from moving and the loop from ending. The second test keeps the record inside
    // the data.
    if (size < 8 || size > total - at) return false;
    const TMetafileRecord record(type, std::string_view(FData).substr(at, size));
    if (!callback(record, context)) return true;
    // Whatever follows the end record is not looked at. Data that stops at a record boundary
    // without an end record also counts as complete.
    if (type == emrEOF) return true;
    at += size;
  }
  return true;
}

// Gives the callback a WMF as if it were an EMF: a built header record, then each WMF record
// either rebuilt in b or passed on raw, and at last an end record. The callback can thus have one
// set of handlers for both kinds. A false result may come after some records have already been
// delivered.
bool TMetafile::EnumeratePlaceable(TMetafileRecordCallback callback, void* context) const {
  TRecordBuilder b;
  // The header record: the placeable box as bounds, the frame from the box at its units per inch.
  {
    const TMetafileRect& box = FHeader.Bounds;
    // The product is formed in 64 bits and divided by the units per inch, which loading made
    // non-zero. An edge at 1440 with 1440 units per inch becomes 2540, one inch in hundredths of a
    // millimetre.
    const auto frame = [&](int32_t v) { return static_cast<int32_t>(int64_t{v} * 2540 / FHeader.UnitsPerInch); };
    b.Start(emrHeader);
    b.I32(box.Left);
    b.I32(box.Top);
    b.I32(box.Right);
    b.I32(box.Bottom);
    b.I32(frame(box.Left));
    b.I32(frame(box.Top));
    b.I32(frame(box.Right));
    b.I32(frame(box.Bottom));
    b.U32(kEMFSignature);
    b.U32(0x10000);  // version
    b.U32(0);        // bytes (not known for a converted file)
    b.U32(0);        // records
    b.Zeros(4);      // handles, reserved
    b.Zeros(8);      // description
    b.U32(0);        // palette entries
    b.Zeros(16);     // device size in pixels and millimetres
    if (!callback(b.Finish(), context)) return true;
  }

  const uint64_t total = FData.size();
  uint64_t at = kPlaceableSize;
  // The standard header after the placeable one: its size in 16-bit words.
  if (total - at < 18) return false;
  const uint64_t headerWords = LE16(UBytes(FData) + at + 2);
  // The header states its own length, at least 9 words or 18 bytes. The stated length is used to
  // find the first record, so a longer header is skipped correctly.
  if (headerWords < 9 || headerWords * 2 > total - at) return false;
  at += headerWords * 2;

  // Index numbers are not stored in WMF creation records, so the table repeats the numbering while
  // the records go by. It has to live for the whole walk.
  TWMFObjectTable objects;
  bool ended = false;
  while (!ended && at < total) {
    if (total - at < 6) return false;
    const uint8_t* p = UBytes(FData) + at;
    // Sizes are in 16-bit words and include the 6 bytes of size and function, so a record without
    // parameters has size 3, or 6 bytes. Widening first keeps the doubling from overflowing.
    const uint64_t size = uint64_t{LE32(p)} * 2;
    const uint16_t function = LE16(p + 4);
    if (size < 6 || size > total - at) return false;
    const uint8_t* q = p + 6;  // the parameters
    const uint64_t n = size - 6;
    // n is unsigned, so the subtractions from n in the cases below are valid only after a has
    // check for at least that many bytes.
    const auto has = [&](uint64_t bytes) { return n >= bytes; };
    // A case that finds its parameters too short, or has no EMF form, sets this to false and
    // leaves the switch; the record then goes out raw below and the walk continues.
    bool converted = true;
    switch (function) {
      case metaEOF:
        b.Start(emrEOF);
        b.Zeros(12);
        ended = true;
        break;
      case metaSetWindowOrg:
      case metaSetWindowExt:
      case metaSetViewportOrg:
      case metaSetViewportExt:
      case metaMoveTo:
      case metaLineTo: {
        if (!has(4)) {
          converted = false;
          break;
        }
        static constexpr struct {
          uint16_t function;
          uint32_t type;
        } kPointRecords[] = {{metaSetWindowOrg, emrSetWindowOrgEx},
                             {metaSetWindowExt, emrSetWindowExtEx},
                             {metaSetViewportOrg, emrSetViewportOrgEx},
                             {metaSetViewportExt, emrSetViewportExtEx},
                             {metaMoveTo, emrMoveToEx},
                             {metaLineTo, emrLineTo}};
        for (const auto& r : kPointRecords)
          if (r.function == function) b.Start(r.type);
        // The parameters come y first.
        b.I32(SLE16(q + 2));
        b.I32(SLE16(q));
        break;
      }
      case metaSetMapMode:
      case metaSetPolyFillMode:
        if (!has(2)) {
          converted = false;
          break;
        }
        b.Start(function == metaSetMapMode ? emrSetMapMode : emrSetPolyFillMode);
        b.U32(LE16(q));
        break;
      case metaSelectObject:
      case metaDeleteObject:
        if (!has(2)) {
          converted = false;
          break;
        }
        b.Start(function == metaSelectObject ? emrSelectObject : emrDeleteObject);
        // The index is passed on as it stands. This works because the creation cases number their
        // objects through Take, the way the file does.
        b.U32(LE16(q));
        if (function == metaDeleteObject) objects.Release(LE16(q));
        break;
      case metaCreatePenIndirect:
        if (!has(10)) {
          converted = false;
          break;
        }
        b.Start(emrCreatePen);
        // Take comes only after the length check and is called once, in file order. An extra or
        // missing call would shift the indexes of later objects, and select records would then
        // pick the wrong ones.
        b.U32(objects.Take());
        b.U32(LE16(q));       // style
        b.I32(SLE16(q + 2));  // width
        b.I32(SLE16(q + 4));  //
        b.U32(LE32(q + 6));   // colour
        break;
      case metaCreateBrushIndirect:
        if (!has(8)) {
          converted = false;
          break;
        }
        b.Start(emrCreateBrushIndirect);
        b.U32(objects.Take());
        b.U32(LE16(q));      // style
        b.U32(LE32(q + 2));  // colour
        b.U32(LE16(q + 6));  // hatch
        break;
      case metaCreateFontIndirect: {
        if (!has(18)) {
          converted = false;
          break;
        }
        b.Start(emrExtCreateFontIndirectW);
        b.U32(objects.Take());
        for (int i = 0; i < 5; ++i) b.I32(SLE16(q + 2 * i));  // height, width, escapement, orientation, weight
        // Eight single-byte font attributes with the same order in both formats, so they are
        // copied unchanged.
        b.Raw(std::string_view(reinterpret_cast<const char*>(q + 10), 8));
        // The face name, up to 32 bytes ending with a zero.
        std::string face(reinterpret_cast<const char*>(q + 18), std::min<uint64_t>(n - 18, 32));
        // Cuts at the first zero. Without one, find returns npos and the whole text stays.
        face = face.substr(0, face.find('\0'));
        const std::u16string wide = AnsiToWide(face);
        // The EMF field has a fixed 32 characters. Shorter names are filled up with zeros, and the
        // limit of 31 keeps the last one zero for a long name too.
        for (size_t i = 0; i < 32; ++i) b.U16(i < wide.size() && i < 31 ? static_cast<uint16_t>(wide[i]) : 0);
        break;
      }
      case metaCreatePalette:
      case metaCreatePatternBrush:
      case metaDIBCreatePatternBrush:
      case metaCreateRegion:
        // They take an index of the table but have no form the player reads.
        objects.Take();
        converted = false;
        break;
      case metaPolygon:
      case metaPolyline: {
        if (!has(2)) {
          converted = false;
          break;
        }
        // The cast back to 16 unsigned bits undoes the sign, so a count of 40000 stays 40000.
        const uint64_t count = static_cast<uint16_t>(SLE16(q));
        if (count * 4 > n - 2) {
          converted = false;
          break;
        }
        b.Start(function == metaPolygon ? emrPolygon16 : emrPolyline16);
        b.Zeros(16);
        b.U32(static_cast<uint32_t>(count));
        // WMF points are already 16-bit x, y pairs, the layout of the 16-bit EMF records, so the
        // bytes are copied as they are.
        b.Raw(std::string_view(reinterpret_cast<const char*>(q + 2), count * 4));
        break;
      }
      case metaPolyPolygon: {
        if (!has(2)) {
          converted = false;
          break;
        }
        const uint64_t polys = LE16(q);
        // The counts must be inside the record before the loop below reads them.
        if (polys * 2 > n - 2) {
          converted = false;
          break;
        }
        uint64_t points = 0;
        for (uint64_t i = 0; i < polys; ++i) points += LE16(q + 2 + 2 * i);
        // Two polygons of 3 and 4 points need 2 + 2 * 2 + 7 * 4 = 34 bytes of parameters. The
        // earlier check on polys keeps the right side from going below zero.
        if (points * 4 > n - 2 - polys * 2) {
          converted = false;
          break;
        }
        b.Start(emrPolyPolygon16);
        b.Zeros(16);
        b.U32(static_cast<uint32_t>(polys));
        b.U32(static_cast<uint32_t>(points));
        // The per-polygon counts grow from 16 to 32 bits here, while the points after them keep
        // their form.
        for (uint64_t i = 0; i < polys; ++i) b.U32(LE16(q + 2 + 2 * i));
        b.Raw(std::string_view(reinterpret_cast<const char*>(q + 2 + 2 * polys), points * 4));
        break;
      }
      case metaTextOut: {
        if (!has(2)) {
          converted = false;
          break;
        }
        const uint64_t count = static_cast<uint16_t>(SLE16(q));
        // The text is filled up to an even length and the position follows it, y first. Five
        // characters occupy 6 bytes, so the position is at q + 8 and n must be at least 12.
        const uint64_t padded = (count + 1) & ~uint64_t{1};
        if (padded + 4 > n - 2) {
          converted = false;
          break;
        }
        const std::string_view text(reinterpret_cast<const char*>(q + 2), count);
        const uint8_t* pos = q + 2 + padded;
        if (!callback(TextRecord(b, SLE16(pos + 2), SLE16(pos), text), context)) return true;
        // TextRecord has already finished its record and the callback has had it, so this case
        // advances by itself and skips the common delivery below, which would send the record a
        // second time.
        at += size;
        continue;
      }
      case metaExtTextOut: {
        if (!has(8)) {
          converted = false;
          break;
        }
        const uint64_t count = static_cast<uint16_t>(SLE16(q + 4));
        const uint16_t options = LE16(q + 6);
        // Either of these two option bits means that a rectangle of 8 bytes stands before the
        // text; it is stepped over and not passed on. With options 0x0002 and 5 characters the
        // text is at 16 and n must be at least 21. Character spacing after the text is ignored.
        const uint64_t textAt = 8 + ((options & 0x0006) != 0 ? 8 : 0);
        if (textAt > n || count > n - textAt) {
          converted = false;
          break;
        }
        const std::string_view text(reinterpret_cast<const char*>(q + textAt), count);
        if (!callback(TextRecord(b, SLE16(q + 2), SLE16(q), text), context)) return true;
        at += size;
        continue;
      }
      case kWMFStretchDIB: {
        // raster operation, colour usage, source height, width, y, x, destination height, width, y, x,
        // then the bitmap header, its colour table and the bits.
        size_t table = 0;
        // The order matters: has(22) runs first, so n - 22 cannot wrap. The table size is needed
        // to tell where the header ends and the bits begin, as a WMF record does not store it.
        if (!has(22) || !DIBTableBytes(std::string_view(reinterpret_cast<const char*>(q + 22), n - 22), table)) {
          converted = false;
          break;
        }
        const int32_t destX = SLE16(q + 20), destY = SLE16(q + 18);
        const int32_t destW = SLE16(q + 16), destH = SLE16(q + 14);
        b.Start(emrStretchDIBits);
        b.I32(destX);
        b.I32(destY);
        b.I32(destX + destW);
        b.I32(destY + destH);
        b.I32(destX);
        b.I32(destY);
        b.I32(SLE16(q + 12));  // source x, y, width, height
        b.I32(SLE16(q + 10));
        b.I32(SLE16(q + 8));
        b.I32(SLE16(q + 6));
        b.U32(80);  // the bitmap header follows the fixed fields
        b.U32(static_cast<uint32_t>(table));
        // The bytes after the fixed fields are copied in one piece, so the bits begin right behind
        // the table. For an 8-bit bitmap with 1064 bytes of header and table that is 80 + 1064 =
        // 1144.
        b.U32(static_cast<uint32_t>(80 + table));
        // Cannot go below zero, because DIBTableBytes accepts only a table that fits in these n -
        // 22 bytes.
        b.U32(static_cast<uint32_t>(n - 22 - table));
        b.U32(LE16(q + 4));  // colour usage
        b.U32(LE32(q));      // raster operation
        b.I32(destW);
        b.I32(destH);
        b.Raw(std::string_view(reinterpret_cast<const char*>(q + 22), n - 22));
        break;
      }
      default:
        converted = false;
        break;
    }
    if (converted) {
      if (!callback(b.Finish(), context)) return true;
    } else {
      // The added base marks the type as a raw WMF record, and the callback gets the untouched
      // bytes, including the 6 bytes of size and function. Offsets of the EMF readers do not apply
      // to it.
      const TMetafileRecord record(kWMFRecordTypeBase + function, std::string_view(FData).substr(at, size));
      if (!callback(record, context)) return true;
    }
    at += size;
  }
  if (!ended) {
    // A file cut short of its end record still ends for the callback.
    b.Start(emrEOF);
    b.Zeros(12);
    // The answer is ignored, as nothing is left to stop.
    callback(b.Finish(), context);
  }
  return true;
}

// ---- Writing ----------------------------------------------------------------------------------------------

namespace {

// The largest value of a signed 16-bit field. The placeable writer stores sides in such fields,
// and the enhanced writer shares the limit through CheckPicture.
constexpr int32_t kMaxWrittenSide = 32767;
constexpr uint32_t kSourceCopy = 0x00CC0020;

// Both writers call this before anything else, so a bad argument throws before memory is reserved,
// and Hundredths can divide by unitsPerInch.
void CheckPicture(const TBitmap& picture, int32_t unitsPerInch) {
  if (picture.Empty()) throw EInvalidGraphic("Metafile of an empty picture");
  if (picture.Width() > kMaxWrittenSide || picture.Height() > kMaxWrittenSide)
    throw EInvalidGraphic("Metafile picture larger than 32767 pixels a side");
  if (unitsPerInch < 1 || unitsPerInch > kMaxWrittenSide) throw EInvalidGraphic("Metafile units per inch out of range");
}

// The picture as a 40-byte bitmap header and 24-bit bottom-up rows, appended to out.
void AppendDIB(std::string& out, const TBitmap& picture) {
  const int32_t w = picture.Width(), h = picture.Height();
  const size_t row = TBitmap::RowBytesFor(w, 24);
  TRecordBuilder header;
  // Only the builder's number writing is wanted here. The 40 header bytes are a multiple of four,
  // so Finish adds no padding.
  header.Start(0);  // the builder's type and size words are cut off below
  header.U32(40);
  header.I32(w);
  header.I32(h);
  header.U16(1);
  header.U16(24);
  header.U32(0);  // no compression
  header.U32(static_cast<uint32_t>(row * static_cast<size_t>(h)));
  header.I32(2835);  // 72 dots per inch in dots per metre
  header.I32(2835);
  header.U32(0);
  header.U32(0);
  const TMetafileRecord built = header.Finish();
  out.append(built.Bytes().substr(8));
  const size_t start = out.size();
  // Filled with zeros, so the bytes of a row past its w * 3 bytes of pixels need no further
  // writing.
  out.resize(start + row * static_cast<size_t>(h), '\0');
  for (int32_t y = 0; y < h; ++y) {
    // DIB rows run from bottom to top: with h = 3, picture row 0 goes to place 2 and row 2 to
    // place 0.
    char* dst = out.data() + start + static_cast<size_t>(h - 1 - y) * row;
    if (picture.BitsPerPixel() == 24) {
      std::memcpy(dst, picture.ScanLine(y), static_cast<size_t>(w) * 3);
    } else if (picture.BitsPerPixel() == 32) {
      const uint8_t* src = picture.ScanLine(y);
      // Takes the first three bytes of each pixel and leaves out the fourth.
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(dst + 3 * static_cast<size_t>(x), src + 4 * static_cast<size_t>(x), 3);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        // Other depths go through the colour of each pixel, written blue, green, red as a 24-bit
        // DIB needs. This is slower than the copies above but works without knowing the row
        // format.
        const TColor c = picture.GetPixelColor(x, y);
        dst[3 * x] = static_cast<char>(TColorBlue(c));
        dst[3 * x + 1] = static_cast<char>(TColorGreen(c));
        dst[3 * x + 2] = static_cast<char>(TColorRed(c));
      }
    }
  }
}

void AppendLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void AppendLE16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutLE32At(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The bytes of one picture's DIB: header and rows; checked to leave room for the records around it.
uint64_t DIBBytes(const TBitmap& picture) {
  // Computed in 64 bits and limited, because the writers later narrow this size, with the record
  // fields added, to 32-bit fields.
  const uint64_t bytes = 40 + uint64_t{TBitmap::RowBytesFor(picture.Width(), 24)} * picture.Height();
  if (bytes > 0xFFFFFF00u - 4096) throw EInvalidGraphic("Metafile picture too large");
  return bytes;
}

// value x 2540 / unitsPerInch, rounded: a length in hundredths of a millimetre.
int32_t Hundredths(int64_t value, int32_t unitsPerInch) {
  // Adding half the divisor rounds to nearest for the non-negative lengths passed here. 800 pixels
  // at 96 per inch give (2032000 + 48) / 96 = 21167.
  return static_cast<int32_t>((value * 2540 + unitsPerInch / 2) / unitsPerInch);
}

}  // namespace

// Writes three records in order: header, one stretched bitmap, end. Offsets and sizes are fixed
// numbers that follow from the fields written, so adding a field means changing them too.
std::string WriteEnhancedMetafile(const TBitmap& picture, int32_t unitsPerInch) {
  CheckPicture(picture, unitsPerInch);
  const uint64_t dib = DIBBytes(picture);
  const int32_t w = picture.Width(), h = picture.Height();
  std::string out;
  // The parts around the bitmap take 108 + 80 + 20 = 208 bytes, so the string does not have to
  // grow again.
  out.reserve(static_cast<size_t>(dib) + 256);
  // The header record (108 bytes: the base header, the pixel-format fields and the size in micrometres).
  AppendLE32(out, emrHeader);
  AppendLE32(out, 108);
  for (int32_t v : {0, 0, w - 1, h - 1}) AppendLE32(out, static_cast<uint32_t>(v));
  // One less than the length, since the frame includes its last unit. 800 pixels at 96 per inch
  // end at 21166, and ReadMetafileHeader turns that back into 800.
  for (int32_t v : {0, 0, Hundredths(w, unitsPerInch) - 1, Hundredths(h, unitsPerInch) - 1})
    AppendLE32(out, static_cast<uint32_t>(v));
  AppendLE32(out, kEMFSignature);
  AppendLE32(out, 0x10000);  // version
  AppendLE32(out, 0);        // file size, filled in at the end
  AppendLE32(out, 3);        // records
  AppendLE16(out, 1);        // handles (the reserved handle 0)
  AppendLE16(out, 0);
  AppendLE32(out, 0);  // description length and offset
  AppendLE32(out, 0);
  AppendLE32(out, 0);  // palette entries
  // The reference device: the picture's pixels at unitsPerInch dots per inch.
  AppendLE32(out, static_cast<uint32_t>(w));
  AppendLE32(out, static_cast<uint32_t>(h));
  // Whole millimetres, rounded: 21167 hundredths become 212. The minimum of 1 keeps a tiny picture
  // from declaring a device of zero width.
  AppendLE32(out, static_cast<uint32_t>(std::max(1, (Hundredths(w, unitsPerInch) + 50) / 100)));
  AppendLE32(out, static_cast<uint32_t>(std::max(1, (Hundredths(h, unitsPerInch) + 50) / 100)));
  AppendLE32(out, 0);  // pixel format size and offset, no OpenGL
  AppendLE32(out, 0);
  AppendLE32(out, 0);
  AppendLE32(out, static_cast<uint32_t>(Hundredths(w, unitsPerInch) * 10));
  AppendLE32(out, static_cast<uint32_t>(Hundredths(h, unitsPerInch) * 10));
  // The picture over the whole frame.
  AppendLE32(out, emrStretchDIBits);
  AppendLE32(out, static_cast<uint32_t>(80 + dib));
  for (int32_t v : {0, 0, w - 1, h - 1}) AppendLE32(out, static_cast<uint32_t>(v));
  for (int32_t v : {0, 0, 0, 0, w, h}) AppendLE32(out, static_cast<uint32_t>(v));  // destination, source
  // The fixed fields end at 80, where the 40-byte bitmap header starts; the rows follow at 120 and
  // fill the rest of the DIB. These numbers must match what AppendDIB writes.
  AppendLE32(out, 80);
  AppendLE32(out, 40);
  AppendLE32(out, 120);
  AppendLE32(out, static_cast<uint32_t>(dib - 40));
  AppendLE32(out, 0);  // DIB_RGB_COLORS
  AppendLE32(out, kSourceCopy);
  AppendLE32(out, static_cast<uint32_t>(w));
  AppendLE32(out, static_cast<uint32_t>(h));
  AppendDIB(out, picture);
  // The end record: no palette.
  AppendLE32(out, emrEOF);
  AppendLE32(out, 20);
  AppendLE32(out, 0);
  AppendLE32(out, 16);
  AppendLE32(out, 20);
  // Offset 48 is the header's file size field, known only now that all records are in place.
  PutLE32At(out, 48, static_cast<uint32_t>(out.size()));
  return out;
}

std::string WritePlaceableMetafile(const TBitmap& picture, int32_t unitsPerInch) {
  CheckPicture(picture, unitsPerInch);
  const uint64_t dib = DIBBytes(picture);
  const int32_t w = picture.Width(), h = picture.Height();
  std::string out;
  out.reserve(static_cast<size_t>(dib) + 128);
  // The placeable header and its checksum (the exclusive or of its first ten words).
  AppendLE32(out, kPlaceableMagic);
  for (uint32_t v :
       {0u, 0u, 0u, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(unitsPerInch), 0u, 0u})
    AppendLE16(out, v);
  uint16_t sum = 0;
  // Exactly 20 bytes have been written at this point, so the loop covers them all. The checksum
  // must be added before anything else, and DetectMetafileKind repeats the same sum.
  for (size_t i = 0; i < 20; i += 2) sum ^= LE16(UBytes(out) + i);
  AppendLE16(out, sum);
  // The standard header: in memory, 9 words, version 3.0, the size in words, no objects, the largest
  // record in words.
  const uint64_t stretchWords = (6 + 22 + dib + 1) / 2;
  // In words: header 9, window origin 5, window extent 5, the bitmap record and the end record 3.
  // The 22 bytes of the placeable header are not counted.
  const uint64_t totalWords = 9 + 5 + 5 + stretchWords + 3;
  AppendLE16(out, 1);
  AppendLE16(out, 9);
  AppendLE16(out, 0x0300);
  AppendLE32(out, static_cast<uint32_t>(totalWords));
  AppendLE16(out, 0);
  AppendLE32(out, static_cast<uint32_t>(stretchWords));
  AppendLE16(out, 0);
  // Window origin (0, 0) and extent (width, height), the parameters y first.
  for (const auto& [function, first, second] :
       {std::tuple{metaSetWindowOrg, 0, 0}, std::tuple{metaSetWindowExt, h, w}}) {
    AppendLE32(out, 5);
    AppendLE16(out, function);
    AppendLE16(out, static_cast<uint32_t>(first));
    AppendLE16(out, static_cast<uint32_t>(second));
  }
  // The window was set first because the destination below is in its units: with an extent of w by
  // h, a destination of the same size fills the whole picture.
  AppendLE32(out, static_cast<uint32_t>(stretchWords));
  AppendLE16(out, kWMFStretchDIB);
  AppendLE32(out, kSourceCopy);
  AppendLE16(out, 0);  // DIB_RGB_COLORS
  // Source height, width, y, x; destination height, width, y, x.
  for (int32_t v : {h, w, 0, 0, h, w, 0, 0}) AppendLE16(out, static_cast<uint32_t>(v));
  AppendDIB(out, picture);
  if (out.size() % 2 != 0) out.push_back('\0');
  // The end record is 3 words long: two for this size and one for the function.
  AppendLE32(out, 3);
  AppendLE16(out, metaEOF);
  return out;
}

}  // namespace kavrel
