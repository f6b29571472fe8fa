// The metafile reader: header sizes of EMF and placeable WMF files, the record walk in file order with the
// caller's context, the bounds-checked field readers on sound and damaged records, and WMF records handed
// over in their EMF form.
#include "platform/pfMetafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pfBitmap.h"
#include "tests/support/MetafileFixtures.h"

namespace kavrel {
namespace {

using test::LibEmfScene;
using test::PlaceableWmf;
using test::TEmfBuilder;
using test::WmfRecord;

std::string I32(int32_t v) {
  return TEmfBuilder::I32(v);
}
std::string I16(int16_t v) {
  return TEmfBuilder::I16(v);
}

// Every record the walk hands over, copied out of the callback.
struct TCollected {
  // Types and Bytes run in parallel: entry i of both belongs to the same record, which lets the
  // tests rebuild it after the walk.
  std::vector<uint32_t> Types;
  std::vector<std::string> Bytes;
  // The default is never reached, so the walk runs to its end.
  size_t StopAfter = SIZE_MAX;
};

bool Collect(const TMetafileRecord& record, void* context) {
  auto* c = static_cast<TCollected*>(context);
  c->Types.push_back(record.Type());
  c->Bytes.emplace_back(record.Bytes());
  // The record is stored before the limit is checked: with StopAfter 3 the third call answers
  // false and three records are kept.
  return c->Types.size() < c->StopAfter;
}

// Loading must succeed even for files whose records are damaged; expectOk is about the walk alone.
// The records handed over before a failure are still returned.
TCollected Walk(const std::string& data, bool expectOk = true, size_t stopAfter = SIZE_MAX) {
  TMetafile mf;
  TCollected c;
  c.StopAfter = stopAfter;
  EXPECT_TRUE(mf.LoadFromBytes(data));
  EXPECT_EQ(mf.Enumerate(&Collect, &c), expectOk);
  return c;
}

TEST(MetafileReader, HeaderSizes) {
  // 60 bytes are less than the 88 of the smallest EMF header.
  std::string shortEmf = TEmfBuilder(10, 10, 100, 100).Bytes().substr(0, 60);
  std::string badSum = PlaceableWmf(100, 100, 96, "");
  // Byte 20 is the low byte of the checksum that closes the 22-byte placeable header, so flipping
  // one bit of it spoils nothing else.
  badSum[20] ^= 1;
  // The kind and the success of loading are separate expectations: a file can be recognised as EMF
  // or WMF and still be refused. Placeable sizes are scaled to 96 per inch, so 720 units at 1440
  // per inch give 720 * 96 / 1440 = 48.
  const struct {
    const char* name;
    std::string data;
    TMetafileKind kind;
    bool reads;
    int32_t width, height;
  } cases[] = {
      // 2540 hundredths of a millimetre are an inch: 96 pixels (the frame is inclusive).
      {"emf frame", TEmfBuilder(99, 49, 2539, 1269).Bytes(), TMetafileKind::Enhanced, true, 96, 48},
      {"emf empty frame takes bounds", TEmfBuilder(199, 99, 0, 0).Bytes(), TMetafileKind::Enhanced, true, 200, 100},
      {"emf nothing at all", TEmfBuilder(-1, -1, 0, 0).Bytes(), TMetafileKind::Enhanced, false, 0, 0},
      {"emf too short", shortEmf, TMetafileKind::Enhanced, false, 0, 0},
      {"wmf 1440 per inch", PlaceableWmf(1440, 720, 1440, ""), TMetafileKind::Placeable, true, 96, 48},
      {"wmf 96 per inch", PlaceableWmf(300, 200, 96, ""), TMetafileKind::Placeable, true, 300, 200},
      {"wmf no units", PlaceableWmf(300, 200, 0, ""), TMetafileKind::Placeable, false, 0, 0},
      {"wmf bad checksum", badSum, TMetafileKind::None, false, 0, 0},
      {"no metafile", std::string("GIF89a") + std::string(100, '\0'), TMetafileKind::None, false, 0, 0},
      {"empty", "", TMetafileKind::None, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectMetafileKind(c.data), c.kind);
    TMetafile mf;
    ASSERT_EQ(mf.LoadFromBytes(c.data), c.reads);
    // A refused load must leave the object empty, with both sizes 0 and a walk that fails.
    EXPECT_EQ(mf.Empty(), !c.reads);
    EXPECT_EQ(mf.Width(), c.width);
    EXPECT_EQ(mf.Height(), c.height);
    TCollected none;
    if (!c.reads) {
      EXPECT_FALSE(mf.Enumerate(&Collect, &none));
    }
  }
  TMetafileHeader h;
  ASSERT_TRUE(ReadMetafileHeader(PlaceableWmf(1440, 720, 1440, ""), TMetafileKind::Placeable, h));
  // The header keeps the box in the file's own units: 1440 here, where Width() answers 96 for the
  // same file.
  EXPECT_EQ(h.Bounds.Right, 1440);
  EXPECT_EQ(h.Bounds.Bottom, 720);
  EXPECT_EQ(h.UnitsPerInch, 1440);
}

TEST(MetafileReader, EnhancedRecordsInFileOrderWithTheirFields) {
  TEmfBuilder b(99, 99, 2539, 2539);
  b.WindowOrg(-5, 7).WindowExt(200, 100).Pen(1, 0, 3, 0x0000FF).Brush(2, 0, 0x00FF00).Select(2);
  // The first polygon is written with 16-bit points (type 86), the second with 32-bit ones (type
  // 5); 100000 would not fit into 16 bits.
  b.Poly(86, {{1, 2}, {3, -4}, {5, 6}}).Poly(5, {{100000, -100000}, {1, 2}, {3, 4}});
  // The empty polygon in the middle must survive reading, so that the ones after it keep their
  // place.
  b.PolyPolygon({{{0, 0}, {1, 1}, {2, 0}}, {}, {{5, 5}, {6, 6}}}).TextOut(10, 20, u"A\u20AC\u03A9z");
  const TCollected c = Walk(b.Bytes());
  // The leading 1 and the closing 14 are the header and end records, which the builder adds
  // unasked. The indexes given to rec below count from that header.
  const std::vector<uint32_t> types = {1, 10, 9, 38, 39, 37, 86, 5, 91, 84, 14};
  EXPECT_EQ(c.Types, types);

  // Rebuilds record i from the copies, so its fields can be read once the walk is over.
  const auto rec = [&](size_t i) { return TMetafileRecord(c.Types[i], c.Bytes[i]); };
  TMetafilePoint p;
  // Offset 8 is the first field of a record, behind the 32-bit type and the 32-bit size.
  ASSERT_TRUE(rec(1).ReadPoint(8, p));
  EXPECT_EQ(p.X, -5);
  EXPECT_EQ(p.Y, 7);
  uint32_t u = 0;
  // In a pen record the handle, the style and the two-part width fill bytes 8 to 23, which puts
  // the colour at 24.
  ASSERT_TRUE(rec(3).ReadU32(24, u));
  EXPECT_EQ(u, 0x0000FFu);
  std::vector<TMetafilePoint> pts;
  ASSERT_TRUE(rec(6).ReadPolyPoints(false, pts));
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[1].X, 3);
  EXPECT_EQ(pts[1].Y, -4);
  // The flag selects 32-bit points. The vector still holds the three points of the previous read,
  // so a size of 3 shows that they were replaced and not added to.
  ASSERT_TRUE(rec(7).ReadPolyPoints(true, pts));
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].X, 100000);
  EXPECT_EQ(pts[0].Y, -100000);
  std::vector<std::vector<TMetafilePoint>> polys;
  ASSERT_TRUE(rec(8).ReadPolyPolygon(polys));
  ASSERT_EQ(polys.size(), 3u);
  EXPECT_EQ(polys[0].size(), 3u);
  EXPECT_TRUE(polys[1].empty());
  ASSERT_EQ(polys[2].size(), 2u);
  EXPECT_EQ(polys[2][1].X, 6);
  std::u16string wide;
  ASSERT_TRUE(rec(9).ReadTextOut(p, wide));
  EXPECT_EQ(wide, u"A\u20AC\u03A9z");
  EXPECT_EQ(p.X, 10);
  EXPECT_EQ(p.Y, 20);
  std::string ansi;
  ASSERT_TRUE(rec(9).ReadTextOutAnsi(p, ansi));
  // The euro sign has a byte in Windows-1252, omega has none.
  EXPECT_EQ(ansi, "A\x80?z");

  // The callback's answer stops the walk, which still counts as a good one.
  EXPECT_EQ(Walk(b.Bytes(), true, 3).Types.size(), 3u);
}

// Sizes, counts and offsets that do not fit their record, including values whose 32-bit products wrap.
TEST(MetafileReader, DamagedRecordsAreRefused) {
  // Drawing records begin with a bounding rectangle of four 32-bit values; its content does not
  // matter here.
  const std::string bounds(16, '\0');
  // The wrapping cases are chosen so that 32-bit arithmetic would accept them. 0x40000001 points
  // of 4 bytes come to 4, just the bytes present; 0x80000001 characters of 2 bytes come to 2. A
  // text offset of 0xFFFFFFFE plus 4 bytes of text ends at 2. The valid text offset is 76, right
  // behind the fixed fields.
  const struct {
    const char* name;
    uint32_t type;
    std::string fields;
  } cases[] = {
      {"polygon count beyond the record", 86, bounds + I32(3) + I16(1) + I16(2) + I16(3) + I16(4)},
      {"polygon count wrapping 32 bits", 86, bounds + I32(0x40000001) + I16(1) + I16(2)},
      {"Bezier count beyond the record", 5, bounds + I32(2) + I32(1) + I32(2)},
      {"polygon without its count", 86, std::string(10, '\0')},
      {"poly-polygon counts beyond the record", 91, bounds + I32(1000) + I32(1000) + I32(1)},
      {"poly-polygon counts not adding up", 91, bounds + I32(1) + I32(2) + I32(3) + std::string(12, '\0')},
      {"poly-polygon points beyond the record", 91, bounds + I32(1) + I32(3) + I32(3) + std::string(8, '\0')},
      {"text offset outside", 84,
       bounds + std::string(12, '\0') + I32(0) + I32(0) + I32(1) + I32(5000) + std::string(24, '\0') + "ab"},
      {"text length beyond the record", 84,
       bounds + std::string(12, '\0') + I32(0) + I32(0) + I32(40) + I32(76) + std::string(24, '\0') + "ab"},
      {"text length wrapping 32 bits", 84,
       bounds + std::string(12, '\0') + I32(0) + I32(0) + I32(static_cast<int32_t>(0x80000001u)) + I32(76) +
           std::string(24, '\0') + "abcd"},
      {"text offset at the end of 32 bits", 84,
       bounds + std::string(12, '\0') + I32(0) + I32(0) + I32(2) + I32(-2) + std::string(24, '\0') + "abcd"},
      {"text record cut short", 84, bounds + std::string(8, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEmfBuilder b(9, 9, 0, 0);
    b.Record(c.type, c.fields);
    const TCollected got = Walk(b.Bytes());
    // Header, damaged record and end record: bad contents do not stop the walk, as long as the
    // record's size is right.
    ASSERT_EQ(got.Types.size(), 3u);
    const TMetafileRecord r(got.Types[1], got.Bytes[1]);
    std::vector<TMetafilePoint> pts;
    std::vector<std::vector<TMetafilePoint>> polys;
    // Set beforehand so that the check on p.X shows that a refused read leaves it alone.
    TMetafilePoint p{7, 7};
    std::u16string wide = u"kept";
    std::string ansi;
    if (c.type == 86 || c.type == 5) {
      EXPECT_FALSE(r.ReadPolyPoints(c.type == 5, pts));
      EXPECT_TRUE(pts.empty());
    } else if (c.type == 91) {
      EXPECT_FALSE(r.ReadPolyPolygon(polys));
      EXPECT_TRUE(polys.empty());
    } else {
      EXPECT_FALSE(r.ReadTextOut(p, wide));
      EXPECT_FALSE(r.ReadTextOutAnsi(p, ansi));
      EXPECT_EQ(p.X, 7);
    }
    uint32_t u = 0;
    // Four bytes starting three before the end overrun the record by one.
    EXPECT_FALSE(r.ReadU32(r.Size() - 3, u));
    // This offset plus 4 wraps to 2 in 64 bits, so a plain check of offset + 4 against the size
    // would pass.
    EXPECT_FALSE(r.ReadU32(UINT64_MAX - 1, u));
    // The count times 8 bytes, plus the offset of 8, comes to exactly 0 in 64-bit arithmetic.
    EXPECT_FALSE(r.ReadPoints(8, UINT64_MAX / 2, true, pts));
  }

  // Record sizes that do not fit the data end the walk after the records before them.
  const struct {
    const char* name;
    // A size of 0 would never advance the walk, and 4 is less than the 8 bytes of type and size.
    // The damaged record starts at 88 + 12 = 100, where adding 0xFFFFFFFC in 32 bits would lead
    // back to 96.
    uint32_t sizeWord;
  } sizes[] = {{"size beyond the data", 4000},
               {"size below the record head", 4},
               {"size 0", 0},
               {"size at the end of 32 bits", 0xFFFFFFFCu}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.name);
    TEmfBuilder b(9, 9, 0, 0);
    // The damaged record has the same type as its neighbours, so a second 17 in the result would
    // mean that it, or the one after it, was handed over.
    b.MapMode(8).RawRecord(17, s.sizeWord, I32(8)).MapMode(1);
    const TCollected got = Walk(b.Bytes(), false);
    EXPECT_EQ(got.Types, (std::vector<uint32_t>{1, 17}));
  }
  // A file cut inside a record head.
  const std::string cut = TEmfBuilder(9, 9, 0, 0).MapMode(8).Bytes();
  // The cut leaves the 88-byte header, the 12-byte map mode record and 5 of the 8 bytes that open
  // the end record.
  EXPECT_EQ(Walk(cut.substr(0, 88 + 12 + 5), false).Types, (std::vector<uint32_t>{1, 17}));
}

TEST(MetafileReader, PlaceableRecordsComeInTheirEnhancedForm) {
  // WMF parameters are 16-bit words, and most coordinate pairs come with y first. The point lists
  // of polygons and polylines are the exception, with x first.
  std::string r;
  r += WmfRecord(0x020B, I16(7) + I16(-3));                          // window origin, y first
  r += WmfRecord(0x020C, I16(500) + I16(1000));                      // window extent
  r += WmfRecord(0x020D, I16(1) + I16(2));                           // viewport origin
  r += WmfRecord(0x020E, I16(30) + I16(40));                         // viewport extent
  r += WmfRecord(0x0103, I16(8));                                    // map mode
  r += WmfRecord(0x0106, I16(2));                                    // fill mode
  // WMF creation records carry no handle: an object takes the lowest free index. The EMF form
  // states the handle, so the reader has to keep count.
  r += WmfRecord(0x02FA, I16(0) + I16(5) + I16(0) + I32(0x0000FF));  // pen: index 0
  r += WmfRecord(0x02FC, I16(0) + I32(0x00FF00) + I16(0));           // brush: index 1
  // This frees index 0 while 1 stays in use, so the next brush must get 0 and the font after it 2.
  r += WmfRecord(0x01F0, I16(0));                                    // delete the pen
  r += WmfRecord(0x02FC, I16(1) + I32(0) + I16(0));                  // brush: takes index 0 again
  // The height and 16 further bytes of font fields come before the face name, which therefore
  // starts at byte 18.
  r += WmfRecord(0x02FB, I16(-12) + std::string(16, '\0') + "Arial" + std::string(3, '\0'));  // font: 2
  r += WmfRecord(0x012D, I16(1));                                                             // select
  r += WmfRecord(0x0214, I16(10) + I16(20));                                                  // move to (20, 10)
  r += WmfRecord(0x0213, I16(30) + I16(40));                                                  // line to (40, 30)
  r += WmfRecord(0x0324, I16(3) + I16(1) + I16(2) + I16(3) + I16(4) + I16(5) + I16(6));
  r += WmfRecord(0x0325, I16(2) + I16(1) + I16(2) + I16(3) + I16(4));
  // Two polygons of 1 and 2 points: all the counts come first, then the points (9, 9), (1, 1) and
  // (2, 2) in one run.
  r += WmfRecord(0x0538, I16(2) + I16(1) + I16(2) + I16(9) + I16(9) + I16(1) + I16(1) + I16(2) + I16(2));
  // A string of odd length is padded to a full word before the position that follows it.
  r += WmfRecord(0x0521, I16(3) + "Ab\x80" + std::string(1, '\0') + I16(50) + I16(60));       // text out at (60, 50)
  // The option value 4 announces a clipping rectangle of 8 bytes between the fixed fields and the
  // text.
  r += WmfRecord(0x0A32, I16(70) + I16(80) + I16(2) + I16(4) + std::string(8, '\0') + "xy");  // clipped
  r += WmfRecord(0x041B, I16(1) + I16(2) + I16(3) + I16(4));  // rectangle: no EMF form here
  const TCollected c = Walk(PlaceableWmf(1000, 500, 1440, r));
  // The 20 records above plus a header at the front, which the WMF file does not hold in this
  // form, and the end record. A function without an EMF form appears as the base plus its function
  // number.
  const std::vector<uint32_t> types = {
      1, 10, 9, 12, 11, 17, 19, 38, 39, 40, 39, 82, 37, 27, 54, 86, 87, 91, 84, 84, kWMFRecordTypeBase + 0x041B, 14};
  // The checks below use fixed indexes, so a different list of types must end the test here.
  ASSERT_EQ(c.Types, types);
  const auto rec = [&](size_t i) { return TMetafileRecord(c.Types[i], c.Bytes[i]); };
  for (size_t i = 0; i < c.Types.size(); ++i) {
    if (c.Types[i] >= kWMFRecordTypeBase) continue;  // handed over as it is in the file
    uint32_t size = 0;
    // A converted record is built anew, so the size stated in its head must match the bytes handed
    // over.
    ASSERT_TRUE(rec(i).ReadU32(4, size));
    EXPECT_EQ(size, c.Bytes[i].size()) << i;
  }
  int32_t v = 0;
  TMetafilePoint p;
  // The header's bounds are the placeable box.
  ASSERT_TRUE(rec(0).ReadI32(16, v));
  EXPECT_EQ(v, 1000);
  ASSERT_TRUE(rec(0).ReadI32(20, v));
  EXPECT_EQ(v, 500);
  // These records hold their pair at offset 8, now with x first: the viewport extent written as
  // 30, 40 reads as x 40, y 30.
  const struct {
    size_t record;
    int32_t x, y;
  } points[] = {{1, -3, 7}, {2, 1000, 500}, {3, 2, 1}, {4, 40, 30}, {13, 20, 10}, {14, 40, 30}};
  for (const auto& pt : points) {
    ASSERT_TRUE(rec(pt.record).ReadPoint(8, p));
    EXPECT_EQ(p.X, pt.x) << pt.record;
    EXPECT_EQ(p.Y, pt.y) << pt.record;
  }
  // Offset 8 holds the handle in the object records. The entries for records 7 to 12 follow the
  // index bookkeeping: pen 0, brush 1, delete 0, brush 0 again, font 2, select 1.
  const struct {
    size_t record;
    uint64_t offset;
    uint32_t value;
  } words[] = {{5, 8, 8},         {6, 8, 2}, {7, 8, 0},  {7, 16, 5},  {7, 24, 0x0000FF}, {8, 8, 1},
               {8, 16, 0x00FF00}, {9, 8, 0}, {10, 8, 0}, {10, 12, 1}, {11, 8, 2},        {12, 8, 1}};
  for (const auto& w : words) {
    uint32_t u = 0;
    ASSERT_TRUE(rec(w.record).ReadU32(w.offset, u));
    EXPECT_EQ(u, w.value) << w.record << " @" << w.offset;
  }
  // The font height follows the handle and must keep its sign when widened from 16 to 32 bits.
  ASSERT_TRUE(rec(11).ReadI32(12, v));
  EXPECT_EQ(v, -12);
  std::vector<TMetafilePoint> pts;
  ASSERT_TRUE(rec(15).ReadPolyPoints(false, pts));
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[2].X, 5);
  EXPECT_EQ(pts[2].Y, 6);
  ASSERT_TRUE(rec(16).ReadPolyPoints(false, pts));
  EXPECT_EQ(pts.size(), 2u);
  std::vector<std::vector<TMetafilePoint>> polys;
  ASSERT_TRUE(rec(17).ReadPolyPolygon(polys));
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(polys[0].size(), 1u);
  ASSERT_EQ(polys[1].size(), 2u);
  EXPECT_EQ(polys[1][1].X, 2);
  std::string ansi;
  ASSERT_TRUE(rec(18).ReadTextOutAnsi(p, ansi));
  // The converted record is of the wide text type, so byte 0x80 has to survive the way to a wide
  // character and back.
  EXPECT_EQ(ansi, "Ab\x80");
  EXPECT_EQ(p.X, 60);
  EXPECT_EQ(p.Y, 50);
  ASSERT_TRUE(rec(19).ReadTextOutAnsi(p, ansi));
  // Reading "xy" shows that the clipping rectangle was skipped and not taken for text.
  EXPECT_EQ(ansi, "xy");
  EXPECT_EQ(p.X, 80);
  EXPECT_EQ(p.Y, 70);
}

TEST(MetafileReader, DamagedPlaceableFiles) {
  // Records whose parameters are too short for their function are handed over unconverted.
  std::string shortOnes = WmfRecord(0x020C, I16(5)) + WmfRecord(0x0324, I16(100) + I16(1) + I16(2)) +
                          WmfRecord(0x0538, I16(3) + I16(1)) + WmfRecord(0x0521, I16(50) + "ab") +
                          WmfRecord(0x0A32, I16(1) + I16(2) + I16(9) + I16(0) + "ab");
  // In turn: an extent with one coordinate, a polygon claiming 100 points but holding one, three
  // polygons with a single count, 50 characters with two present, and 9 characters with two
  // present. The walk still succeeds, because the record sizes themselves are right.
  TCollected c = Walk(PlaceableWmf(100, 100, 96, shortOnes));
  EXPECT_EQ(c.Types, (std::vector<uint32_t>{1, kWMFRecordTypeBase + 0x020C, kWMFRecordTypeBase + 0x0324,
                                            kWMFRecordTypeBase + 0x0538, kWMFRecordTypeBase + 0x0521,
                                            kWMFRecordTypeBase + 0x0A32, 14}));
  // A file without its end record still ends; a record size beyond the data stops the walk.
  EXPECT_EQ(Walk(PlaceableWmf(100, 100, 96, WmfRecord(0x0103, I16(8)), false)).Types,
            (std::vector<uint32_t>{1, 17, 14}));
  // WMF sizes count 16-bit words, so 5000 stands for 10000 bytes.
  std::string beyond = WmfRecord(0x0103, I16(8)) + I32(5000) + I16(0x0103) + I16(1);
  EXPECT_EQ(Walk(PlaceableWmf(100, 100, 96, beyond, false), false).Types, (std::vector<uint32_t>{1, 17}));
  // One word is less than the three that a record head takes, so the walk has to stop here too.
  std::string tiny = WmfRecord(0x0103, I16(8)) + I32(1) + I16(0x0103) + I16(1);
  EXPECT_EQ(Walk(PlaceableWmf(100, 100, 96, tiny, false), false).Types, (std::vector<uint32_t>{1, 17}));
  // No room for the standard header.
  EXPECT_EQ(Walk(PlaceableWmf(100, 100, 96, "").substr(0, 30), false).Types, (std::vector<uint32_t>{1}));
}

// Files of an independent writer (libEMF) walk with the records it wrote.
TEST(MetafileReader, LibEMFFilesWalk) {
  const struct {
    const char* scene;
    std::vector<uint32_t> types;
    // Index of the Bezier record in types; 0 means that there is none to check, as index 0 is the
    // header.
    size_t bezierRecord;
  } cases[] = {
      {"shapes", {1, 10, 9, 39, 37, 37, 86, 59, 27, 54, 54, 61, 60, 62, 14}, 0},
      {"curves", {1, 10, 9, 39, 37, 38, 37, 59, 27, 88, 61, 60, 62, 27, 54, 14}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    const std::string data = LibEmfScene(c.scene);
    // An empty answer means that the fixture writer is not there, which skips the test instead of
    // failing it.
    if (data.empty()) GTEST_SKIP() << "no libEMF fixture writer";
    TMetafile mf;
    ASSERT_TRUE(mf.LoadFromBytes(data));
    // A frame of 1 x 0.5 inch.
    EXPECT_EQ(mf.Width(), 96);
    EXPECT_EQ(mf.Height(), 48);
    const TCollected got = Walk(data);
    EXPECT_EQ(got.Types, c.types);
    // The comparison of types above does not end the test on a mismatch, so the index is checked
    // before it is used.
    if (c.bezierRecord > 0 && got.Types.size() > c.bezierRecord) {
      std::vector<TMetafilePoint> pts;
      ASSERT_TRUE(TMetafileRecord(got.Types[c.bezierRecord], got.Bytes[c.bezierRecord]).ReadPolyPoints(false, pts));
      // Six points are two cubic segments, each of two control points and an end point; the start
      // comes from the current position.
      EXPECT_EQ(pts.size(), 6u);
    }
  }
}

// ---- The writer of rendered pages ---------------------------------------------------------------------

// A 3 x 2 picture of six colours, in the format asked.
TBitmap Picture(int32_t bits) {
  TBitmap b;
  b.SetPixelFormat(bits);
  b.SetSize(3, 2);
  if (bits == 8)
    b.Palette() = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 0, 0}, {0, 255, 255, 0}, {9, 8, 7, 0}};
  // Red is in the low byte, so 0x070809 is palette entry {9, 8, 7}. All six colours are in the
  // 8-bit palette, and no two are alike, so a flipped or shifted row would show up in a
  // comparison.
  const TColor colours[6] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x070809};
  for (int i = 0; i < 6; ++i) b.SetPixelColor(i % 3, i / 3, colours[i]);
  return b;
}

// Types gets an entry for each record, the other two just for records that yield a bitmap.
// Destinations and Bitmaps match each other by index, but not Types.
struct TPictures {
  std::vector<uint32_t> Types;
  std::vector<TMetafileRect> Destinations;
  std::vector<TBitmap> Bitmaps;
};

bool CollectPictures(const TMetafileRecord& record, void* context) {
  auto* p = static_cast<TPictures*>(context);
  p->Types.push_back(record.Type());
  TMetafileRect destination;
  TBitmap bitmap;
  // False both for records of another type and for bitmap records that are damaged, so a refused
  // picture shows up as a missing entry.
  if (record.ReadStretchDIBits(destination, bitmap)) {
    p->Destinations.push_back(destination);
    p->Bitmaps.push_back(std::move(bitmap));
  }
  // The walk is never stopped from here, so Types lists whatever the reader hands over.
  return true;
}

TEST(MetafileWriter, RoundTripThroughTheReader) {
  const struct {
    const char* name;
    bool enhanced;
    int32_t bits;
    int32_t unitsPerInch;
    std::vector<uint32_t> types;
    // EMF bounds include the last pixel, so 3 x 2 pixels end at 2 and 1; the placeable box
    // excludes it and ends at 3 and 2.
    TMetafileRect bounds;
    int32_t width, height;  // at 96 dpi
  } cases[] = {
      // 3 x 2 pixels at 72 per inch: 4 x 3 at 96 dpi (the frame is 106 x 71 hundredths of a millimetre).
      {"emf 24 bits", true, 24, 72, {emrHeader, emrStretchDIBits, emrEOF}, {0, 0, 2, 1}, 4, 3},
      {"emf 32 bits", true, 32, 72, {emrHeader, emrStretchDIBits, emrEOF}, {0, 0, 2, 1}, 4, 3},
      {"emf 8 bits", true, 8, 96, {emrHeader, emrStretchDIBits, emrEOF}, {0, 0, 2, 1}, 3, 2},
      {"wmf 24 bits",
       false,
       24,
       72,
       {emrHeader, emrSetWindowOrgEx, emrSetWindowExtEx, emrStretchDIBits, emrEOF},
       {0, 0, 3, 2},
       4,
       3},
      {"wmf 8 bits at 96",
       false,
       8,
       96,
       {emrHeader, emrSetWindowOrgEx, emrSetWindowExtEx, emrStretchDIBits, emrEOF},
       {0, 0, 3, 2},
       3,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TBitmap picture = Picture(c.bits);
    const std::string data =
        c.enhanced ? WriteEnhancedMetafile(picture, c.unitsPerInch) : WritePlaceableMetafile(picture, c.unitsPerInch);
    EXPECT_EQ(DetectMetafileKind(data), c.enhanced ? TMetafileKind::Enhanced : TMetafileKind::Placeable);
    TMetafile mf;
    ASSERT_TRUE(mf.LoadFromBytes(data));
    EXPECT_EQ(mf.Header().Bounds.Left, c.bounds.Left);
    EXPECT_EQ(mf.Header().Bounds.Right, c.bounds.Right);
    EXPECT_EQ(mf.Header().Bounds.Bottom, c.bounds.Bottom);
    EXPECT_EQ(mf.Width(), c.width);
    EXPECT_EQ(mf.Height(), c.height);
    if (c.enhanced) {
      // The header's file size and record count are the file's.
      uint32_t bytes = 0, records = 0;
      // The whole file is passed as the record's bytes. That works because the header comes first,
      // so its offsets are also file offsets.
      TMetafileRecord header(emrHeader, data);
      ASSERT_TRUE(header.ReadU32(48, bytes));
      ASSERT_TRUE(header.ReadU32(52, records));
      EXPECT_EQ(bytes, data.size());
      EXPECT_EQ(records, 3u);
    } else {
      EXPECT_EQ(mf.Header().UnitsPerInch, c.unitsPerInch);
    }
    TPictures got;
    ASSERT_TRUE(mf.Enumerate(&CollectPictures, &got));
    EXPECT_EQ(got.Types, c.types);
    // Must end the test on failure, as the lines below take the first element of both lists.
    ASSERT_EQ(got.Bitmaps.size(), 1u);
    EXPECT_EQ(got.Destinations[0].Left, 0);
    // The destination excludes its right and bottom edges in both formats, unlike the EMF bounds.
    EXPECT_EQ(got.Destinations[0].Right, 3);
    EXPECT_EQ(got.Destinations[0].Bottom, 2);
    const TBitmap& back = got.Bitmaps[0];
    ASSERT_EQ(back.Width(), 3);
    ASSERT_EQ(back.Height(), 2);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(back.GetPixelColor(x, y), picture.GetPixelColor(x, y)) << x << "," << y;
  }
}

// Four reasons to refuse: a picture without pixels, a width of 32768 (one more than a signed
// 16-bit value holds), a resolution of 0, and one of 40000, which is above that 16-bit limit too.
TEST(MetafileWriter, RefusesPicturesItCannotWrite) {
  TBitmap empty, wide;
  wide.SetSize(32768, 1);
  EXPECT_THROW(WriteEnhancedMetafile(empty, 72), EInvalidGraphic);
  EXPECT_THROW(WritePlaceableMetafile(wide, 72), EInvalidGraphic);
  EXPECT_THROW(WriteEnhancedMetafile(Picture(24), 0), EInvalidGraphic);
  EXPECT_THROW(WritePlaceableMetafile(Picture(24), 40000), EInvalidGraphic);
}

TEST(MetafileWriter, DamagedBitmapRecordsAreRefused) {
  const std::string good = WriteEnhancedMetafile(Picture(24), 72);
  const size_t record = 108;  // the stretched bitmap follows the header
  const auto patched = [&](size_t at, uint32_t value) {
    std::string d = good;
    // Writes the value with its low byte first, at an offset counted from the start of the bitmap
    // record.
    for (int i = 0; i < 4; ++i) d[record + at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return d;
  };
  // The record keeps offset and size of the bitmap header at 48 and 52, and those of the bits at
  // 56 and 60. A row of three 24-bit pixels takes 9 bytes, padded to 12, so the two rows need 24
  // and a size of 4 is too small. A header size of 12 is below the 40 bytes of the usual bitmap
  // header.
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"bits beyond the record", patched(60, 0xFFFFFF00u)},
      {"bits offset beyond the record", patched(56, 0x7FFFFFFFu)},
      {"header too small", patched(52, 12)},
      {"header offset beyond the record", patched(48, 0xFFFFFFF0u)},
      {"too few bits for the rows", patched(60, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMetafile mf;
    // Loading still succeeds, since the damage lies behind the file header.
    ASSERT_TRUE(mf.LoadFromBytes(c.data));
    TPictures got;
    mf.Enumerate(&CollectPictures, &got);
    EXPECT_TRUE(got.Bitmaps.empty());
  }
  // A placeable file whose bitmap record is cut short is handed over unconverted.
  std::string wmf = WritePlaceableMetafile(Picture(24), 72);
  // Skips the placeable header (22 bytes), the standard header (18) and the window origin and
  // extent records, each 10 bytes: five words for size, function and two parameters.
  const size_t stretch = 22 + 18 + 10 + 10;
  wmf[stretch] = 14;  // 14 words: the fixed parameters without the bitmap header
  // The size is a 32-bit value, so its three upper bytes are cleared to make it exactly 14.
  wmf[stretch + 1] = wmf[stretch + 2] = wmf[stretch + 3] = 0;
  TMetafile mf;
  ASSERT_TRUE(mf.LoadFromBytes(wmf));
  TPictures got;
  // What follows the shortened record is the old bitmap data and no real record, so the result of
  // the walk is not judged.
  mf.Enumerate(&CollectPictures, &got);
  EXPECT_TRUE(got.Bitmaps.empty());
  EXPECT_NE(std::find(got.Types.begin(), got.Types.end(), kWMFRecordTypeBase + kWMFStretchDIB), got.Types.end());
}

}  // namespace
}  // namespace kavrel
