/*
 * Tests TIFF reading, decoding and writing on two kinds of input: fixture files and files put
 * together in memory by TTiffBuilder. The bytes go into TPDFTIFF, after which a test either
 * fetches a TTIFFPage and checks its fields and strips, or runs a page decoder and checks the
 * bitmap the reader then holds. The maker test goes the other way: it writes a file, checks the
 * bytes at fixed offsets and hands the result back to the reader. In a hand-made file a blob has
 * to be added before the entry that points at it, since adding it is what yields its offset.
 */
#include "engine/images/uPDFTIFF.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

std::string Fixture(const std::string& name) {
  return test::ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/tiff/" + name);
}

// A TIFF file written field by field: the blobs first (from offset 8), then one IFD.
class TTiffBuilder {
 public:
  explicit TTiffBuilder(bool big = false) : FBig(big) {}
  // Keeps only the low 16 bits, in the file's byte order: 0x0102 becomes 01 02 when big and 02 01
  // otherwise.
  std::string N16(uint32_t v) const {
    return FBig ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
  }
  std::string N32(uint32_t v) const { return FBig ? N16(v >> 16) + N16(v & 0xFFFF) : N16(v & 0xFFFF) + N16(v >> 16); }
  // Returns the blob's offset in the finished file, which stays right because blobs are only ever
  // appended. The zero byte keeps the next blob, or the IFD, on an even offset: "AB" then "CDE"
  // land at 8 and 10, and what follows at 14. The padding is not part of the blob, so byte counts
  // must come from the caller's own data.
  uint32_t Blob(const std::string& bytes) {
    const uint32_t at = 8 + static_cast<uint32_t>(FTail.size());
    FTail += bytes;
    if (FTail.size() % 2) FTail += '\0';
    return at;
  }
  // A SHORT sits in the first two bytes of the four-byte value field in either byte order, so the
  // filler follows it.
  void Short(uint16_t tag, uint32_t value) { Entry(tag, 3, 1, N16(value) + N16(0)); }
  void Long(uint16_t tag, uint32_t value) { Entry(tag, 4, 1, N32(value)); }
  // Appends one 12-byte entry; field must be exactly four bytes or all later entries shift.
  // Entries are written in call order without sorting, so callers add tags in ascending order, as
  // TIFF requires.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, const std::string& field) {
    FEntries += N16(tag) + N16(type) + N32(count) + field;
    ++FCount;
  }
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) { Entry(tag, type, count, N32(offset)); }
  // Changes nothing in the builder, so one builder can give several files that differ only in
  // next, the offset of the following IFD (0 ends the chain). Without blobs the IFD starts at 8,
  // right after the header.
  std::string Build(uint32_t next = 0) const {
    const uint32_t ifd = 8 + static_cast<uint32_t>(FTail.size());
    return std::string(FBig ? "MM" : "II") + N16(42) + N32(ifd) + FTail + N16(FCount) + FEntries + N32(next);
  }

 private:
  bool FBig;
  std::string FTail, FEntries;
  uint32_t FCount = 0;
};

// EXPECT_TRUE is used because gtest's ASSERT macros need a function returning void; when GetPage
// fails, the test is marked failed and carries on with the page as it stands.
TTIFFPage LoadPage(const std::string& data, int32_t number = 1) {
  TPDFTIFF tiff;
  tiff.LoadFromString(data);
  TTIFFPage page;
  EXPECT_TRUE(tiff.GetPage(number, page));
  return page;
}

TEST(TIFFReaderTest, PageFieldsOfRealFiles) {
  struct TCase {
    const char* File;
    uint32_t Width, Height;
    uint8_t Compression, Photometric;
    int32_t Bits, Samples, Predictor, RowsPerStrip;
    // Follows from the rows: 7 rows at 2 a strip make 4 strips, at 4 a strip 2, at 3 a strip 3.
    size_t Strips;
  };
  const TCase cases[] = {
      {"rgb.tif", 23, 7, tcNone, 2, 8, 3, 1, 7, 1},
      {"rgb_be.tif", 23, 7, tcNone, 2, 8, 3, 1, 7, 1},
      {"rgb_strips2.tif", 23, 7, tcNone, 2, 8, 3, 1, 2, 4},
      {"rgb_lzw_p2.tif", 23, 7, tcLZW, 2, 8, 3, 2, 4, 2},
      {"rgba_lzw.tif", 23, 7, tcLZW, 2, 8, 4, 1, 7, 1},
      {"gray_lzw_p2.tif", 23, 7, tcLZW, 1, 8, 1, 2, 3, 3},
      {"bw.tif", 203, 61, tcNone, 1, 1, 1, 1, 61, 1},
      {"fax_g3.tif", 203, 61, tcCCITT4, 1, 1, 1, 1, 61, 1},
      {"fax_g3_2d.tif", 203, 61, tcCCITT4_2D, 1, 1, 1, 1, 61, 1},
      {"fax_g4.tif", 203, 61, tcCCITT6, 1, 1, 1, 1, 61, 1},
      {"im_g4.tif", 203, 61, tcCCITT6, 0, 1, 1, 1, 61, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const TTIFFPage page = LoadPage(Fixture(c.File));
    EXPECT_EQ(page.Width, c.Width);
    EXPECT_EQ(page.Height, c.Height);
    EXPECT_EQ(page.Compression, c.Compression);
    EXPECT_EQ(page.Photometric, c.Photometric);
    // Only photometric 1 sets the flag; the RGB files (2) and the white-is-zero file (0) must
    // leave it false.
    EXPECT_EQ(page.BlackIsZero, c.Photometric == 1);
    EXPECT_EQ(page.BitsPerSample, c.Bits);
    EXPECT_EQ(page.SamplesPerPixel, c.Samples);
    EXPECT_EQ(page.Predictor, c.Predictor);
    EXPECT_EQ(page.RowsPerStrip, c.RowsPerStrip);
    EXPECT_EQ(page.Strips.size(), c.Strips);
  }
}

TEST(TIFFReaderTest, HeaderAndPages) {
  TPDFTIFF tiff;
  EXPECT_FALSE(tiff.Valid());
  // In turn: nothing at all, a header cut after the byte order mark, an unknown mark, and version
  // 43 where 42 is required. The explicit length 8 keeps the zero bytes that would otherwise end
  // the literal.
  const std::vector<std::string> bad = {"", "II", std::string("XX*\0\b\0\0\0", 8),
                                        std::string("II\x2b\0\x08\0\0\0", 8)};
  for (const auto& header : bad) {
    tiff.LoadFromString(header);
    EXPECT_FALSE(tiff.Valid());
    EXPECT_EQ(tiff.PageCount(), 0);
  }
  TMemoryStream stream(Fixture("multi.tif"));
  stream.SetPosition(100);  // read from the start whatever the position
  tiff.LoadFromStream(stream);
  ASSERT_TRUE(tiff.Valid());
  ASSERT_EQ(tiff.PageCount(), 3);
  TTIFFPage page;
  // A marker value: page numbers run from 1 to PageCount, and a refused number must not write to
  // the page.
  page.Width = 12345;
  EXPECT_FALSE(tiff.GetPage(0, page));
  EXPECT_FALSE(tiff.GetPage(4, page));
  EXPECT_EQ(page.Width, 12345u);  // untouched
  // Pages are fetched out of order into the same object, so each call has to replace what the one
  // before left there.
  ASSERT_TRUE(tiff.GetPage(3, page));
  EXPECT_EQ(page.Width, 203u);
  EXPECT_EQ(page.BitsPerSample, 1);
  ASSERT_TRUE(tiff.GetPage(2, page));
  EXPECT_EQ(page.SamplesPerPixel, 1);
  EXPECT_EQ(page.BitsPerSample, 8);
}

TEST(TIFFReaderTest, CraftedEntries) {
  {  // Big-endian, BitsPerSample 8, 8, 8 at an offset; resolution in centimetres.
    TTiffBuilder b(true);
    // Three SHORTs take six bytes, too many for the value field, so the entry carries an offset.
    // The blobs land at 8, 14 and 22.
    const uint32_t bps = b.Blob(b.N16(8) + b.N16(8) + b.N16(8));
    const uint32_t x = b.Blob(b.N32(118) + b.N32(1)), y = b.Blob(b.N32(300) + b.N32(2));
    b.Long(256, 2);
    b.Long(257, 2);
    b.Entry(258, 3, 3, bps);
    b.Short(259, 1);
    b.Entry(282, 5, 1, x);
    b.Entry(283, 5, 1, y);
    b.Short(296, 3);
    const TTIFFPage page = LoadPage(b.Build());
    EXPECT_EQ(page.BitsPerSample, 8);
    // The value has to be rounded to the nearest whole number; cutting off the fraction would give
    // 299.
    EXPECT_EQ(page.ResolutionX, 300u);  // 118 x 2.54 = 299.72
    EXPECT_EQ(page.ResolutionY, 381u);  // 150 x 2.54 = 381
    EXPECT_EQ(page.RowsPerStrip, 0);    // absent
  }
  {  // Two SHORT strip offsets and counts, held in the value fields themselves.
    TTiffBuilder b;
    const uint32_t s1 = b.Blob("AB"), s2 = b.Blob("CDE");
    b.Long(256, 2);
    b.Long(257, 2);
    b.Short(259, 1);
    // Two SHORTs fill the four bytes exactly, so the reader must take the field as the values 8
    // and 10 and not as an offset.
    b.Entry(273, 3, 2, b.N16(s1) + b.N16(s2));
    b.Short(278, 1);
    b.Entry(279, 3, 2, b.N16(2) + b.N16(3));
    b.Entry(282, 5, 1, b.Blob(b.N32(300) + b.N32(1)));
    b.Entry(283, 5, 1, b.Blob(b.N32(7) + b.N32(0)));  // zero denominator
    const TTIFFPage page = LoadPage(b.Build());
    ASSERT_EQ(page.Strips.size(), 2u);
    EXPECT_EQ(page.Strips[0], "AB");
    EXPECT_EQ(page.Strips[1], "CDE");
    EXPECT_EQ(page.RowsPerStrip, 1);  // one row per strip stays one row per strip
    // With no resolution unit entry the value comes through unscaled.
    EXPECT_EQ(page.ResolutionX, 300u);
    // 7 / 0 must give 0 and not a division by zero.
    EXPECT_EQ(page.ResolutionY, 0u);
  }
  {  // Three SHORT offsets in an array, unequal counts -> no strips; T4Options bit 0 -> 2-D.
    TTiffBuilder b;
    // The first blob lies at 8, so each of these offsets is a valid place in the file; only the
    // mismatch of three offsets with two counts rules the strips out.
    const uint32_t offsets = b.Blob(b.N16(8) + b.N16(8) + b.N16(8));
    b.Long(256, 2);
    b.Long(257, 9);
    b.Short(259, 3);
    b.Entry(273, 3, 3, offsets);
    b.Long(278, 100000);  // more rows than the image: one strip
    b.Entry(279, 3, 2, b.N16(1) + b.N16(1));
    b.Long(292, 1);
    const TTIFFPage page = LoadPage(b.Build());
    EXPECT_TRUE(page.Strips.empty());
    EXPECT_EQ(page.Compression, tcCCITT4_2D);
    EXPECT_EQ(page.RowsPerStrip, 9);
  }
  {  // Unlisted compression, BitsPerSample 0 with PackBits, above 32.
    struct TBits {
      uint32_t Compression, Bits;
      uint8_t Code;
      int32_t Expected;
    };
    // A bit depth of 0 is read as 1 with PackBits but stays 0 when the compression is not known,
    // and a depth of 33 is turned into 0.
    for (const TBits c : {TBits{32773, 0, tcPackBits, 1}, TBits{7, 0, tcUnknown, 0}, TBits{1, 33, tcNone, 0}}) {
      TTiffBuilder b;
      b.Short(258, c.Bits);
      b.Short(259, c.Compression);
      const TTIFFPage page = LoadPage(b.Build());
      EXPECT_EQ(page.Compression, c.Code);
      EXPECT_EQ(page.BitsPerSample, c.Expected);
    }
  }
}

TEST(TIFFReaderTest, DamagedFilesStayBounded) {
  // An IFD chain that loops back to itself, one that points outside, an entry count beyond the data.
  TTiffBuilder loop;
  loop.Long(256, 4);
  // The builder has no blobs, so its IFD is at 8 and a next offset of 8 points back at itself. The
  // page must be counted once.
  std::string looped = loop.Build(8);
  TPDFTIFF tiff;
  tiff.LoadFromString(looped);
  EXPECT_EQ(tiff.PageCount(), 1);
  tiff.LoadFromString(loop.Build(0xFFFFFF00));
  EXPECT_EQ(tiff.PageCount(), 1);
  std::string many = loop.Build();
  // With the IFD at 8, bytes 8 and 9 are its entry count.
  many[8] = '\xFF';
  many[9] = '\xFF';  // 65535 entries claimed, one present
  tiff.LoadFromString(many);
  ASSERT_EQ(tiff.PageCount(), 1);
  TTIFFPage page;
  ASSERT_TRUE(tiff.GetPage(1, page));
  EXPECT_EQ(page.Width, 4u);

  // A million strips claimed with a short array; strips past the data; overlapping strips.
  {
    TTiffBuilder b;
    const uint32_t data = b.Blob(std::string(100, 'x'));
    // A million LONGs would need 4,000,000 bytes of array, far more than the file holds, so the
    // claimed count must not decide how much is set aside.
    b.Entry(273, 4, 1000000, data);
    b.Entry(279, 4, 1000000, data);
    EXPECT_TRUE(LoadPage(b.Build()).Strips.empty());
  }
  {
    TTiffBuilder b;
    const uint32_t data = b.Blob(std::string(100, 'x'));
    // The second strip starts at 98, and 98 + 0xFFFFFFFF wraps to 97 in 32 bits, so a bounds check
    // on that sum would let it pass. The third starts past the end of the file.
    const uint32_t offsets = b.Blob(b.N32(data) + b.N32(data + 90) + b.N32(0xFFFFFFF0));
    const uint32_t counts = b.Blob(b.N32(100) + b.N32(0xFFFFFFFF) + b.N32(10));
    b.Entry(273, 4, 3, offsets);
    b.Entry(279, 4, 3, counts);
    const TTIFFPage p = LoadPage(b.Build());
    // A strip with no data keeps its empty place, so an index still names the same strip.
    ASSERT_EQ(p.Strips.size(), 3u);
    EXPECT_EQ(p.Strips[0], std::string(100, 'x'));
    // Only the first ten bytes are compared, because the strip runs on through the arrays and the
    // IFD behind the blob.
    EXPECT_EQ(p.Strips[1].substr(0, 10), std::string(10, 'x'));  // cut at the end of the data
    EXPECT_TRUE(p.Strips[2].empty());
  }
  {  // 4000 strips each naming the whole file copy no more than the file's size in all.
    TTiffBuilder b;
    const uint32_t data = b.Blob(std::string(4000, 'x'));
    std::string offsets, counts;
    for (int i = 0; i < 4000; ++i) {
      offsets += b.N32(0);
      counts += b.N32(100000);
    }
    b.Entry(273, 4, 4000, b.Blob(offsets));
    b.Entry(279, 4, 4000, b.Blob(counts));
    // The file is 36038 bytes: 8 of header, 36000 of blobs and 30 of IFD. Cutting each strip to
    // the file on its own would still copy about 144 MB, so the limit has to hold for the sum.
    const std::string file = b.Build();
    (void)data;
    const TTIFFPage p = LoadPage(file);
    size_t total = 0;
    for (const auto& s : p.Strips) total += s.size();
    EXPECT_LE(total, file.size());
  }
}

// The pixel bytes of a bitmap row by row without padding.
std::string Rows(const TBitmap& bitmap, size_t rowBytes) {
  std::string out;
  for (int32_t y = 0; y < bitmap.Height(); ++y) out.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)), rowBytes);
  return out;
}

TEST(TIFFDecodeTest, MatchesImageMagick) {
  const std::string ppm = Fixture("ref_rgb.ppm");
  // The header's length varies, so the 483 pixel bytes are taken from the end.
  const std::string rgb = ppm.substr(ppm.size() - 23 * 7 * 3);
  std::string bgr = rgb;
  // The bitmap stores blue first while the reference stores red first; in the four-byte case
  // below, alpha stays in place.
  for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  std::string bgra = Fixture("ref_rgba.raw");
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  const std::string gray = Fixture("ref_gray.raw");
  struct TCase {
    const char* File;
    bool LZW;
    int32_t Bits;
    const std::string* Expected;
  };
  const TCase cases[] = {
      {"rgb.tif", false, 24, &bgr},        {"rgb_be.tif", false, 24, &bgr},      {"rgb_strips2.tif", false, 24, &bgr},
      {"rgb_lzw.tif", true, 24, &bgr},     {"rgb_lzw_p2.tif", true, 24, &bgr},   {"rgba.tif", false, 32, &bgra},
      {"rgba_lzw.tif", true, 32, &bgra},   {"rgba_lzw_p2.tif", true, 32, &bgra}, {"gray.tif", false, 8, &gray},
      {"gray_lzw_p2.tif", true, 8, &gray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TPDFTIFF tiff;
    tiff.LoadFromString(Fixture(c.File));
    if (c.LZW)
      tiff.DecodeLZWPage(1);
    else
      tiff.DecodeUncompressedPage(1);
    const TBitmap& bitmap = tiff.Bitmap();
    // The sizes are asserted first because Rows reads 7 lines of 23 * Bits / 8 bytes and checks no
    // bounds itself.
    ASSERT_EQ(bitmap.Width(), 23);
    ASSERT_EQ(bitmap.Height(), 7);
    ASSERT_EQ(bitmap.BitsPerPixel(), c.Bits);
    EXPECT_EQ(test::ToHex(Rows(bitmap, 23 * size_t(c.Bits / 8))), test::ToHex(*c.Expected));
  }
  // 1-bit pages: the palette shows the photometric sense.
  TPDFTIFF tiff;
  tiff.LoadFromString(Fixture("bw.tif"));
  tiff.DecodeUncompressedPage(1);
  const std::string pbm = Fixture("ref.pbm");
  // 203 pixels fill 26 bytes a row, the last 5 bits being padding.
  const std::string bits = pbm.substr(pbm.size() - 26 * 61);
  for (int32_t y = 0; y < 61; ++y)
    for (int32_t x = 0; x < 203; ++x) {
      // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5. A set bit
      // is black in a PBM.
      const bool black = (uint8_t(bits[size_t(y) * 26 + size_t(x / 8)]) >> (7 - x % 8)) & 1;
      ASSERT_EQ(tiff.Bitmap().GetPixelColor(x, y), black ? 0x000000u : 0xFFFFFFu) << x << "," << y;
    }
}

TEST(TIFFDecodeTest, ShortStripsAndEdges) {
  // An uncompressed gray page of 3 x 4 in strips of one row, the last strip cut: white fills.
  TTiffBuilder b;
  const uint32_t r0 = b.Blob("\x01\x02\x03"), r1 = b.Blob("\x04\x05\x06"), r2 = b.Blob(std::string("\x07", 1));
  b.Long(256, 3);
  b.Long(257, 4);
  b.Short(258, 8);
  b.Short(259, 1);
  b.Short(262, 1);
  b.Entry(273, 4, 3, b.Blob(b.N32(r0) + b.N32(r1) + b.N32(r2)));
  b.Short(278, 1);
  // The third strip gives one of its row's three bytes, and the fourth row has no strip at all.
  b.Entry(279, 4, 3, b.Blob(b.N32(3) + b.N32(3) + b.N32(1)));
  TPDFTIFF tiff;
  tiff.LoadFromString(b.Build());
  tiff.DecodeUncompressedPage(1);
  ASSERT_EQ(tiff.Bitmap().Height(), 4);
  EXPECT_EQ(test::ToHex(Rows(tiff.Bitmap(), 3)),
            "010203040506"
            "07ffff"
            "ffffff");
  // LZW without RowsPerStrip: one strip; decoded data short of the image: white.
  {
    // The strip: codes 256 (clear), 'a', 'b', 257 (end), 9 bits each.
    const std::string lzw = test::FromHex("80184C5010");
    TTiffBuilder l;
    // The four codes are 36 bits, filled with zeros to five bytes. Blob adds a sixth for
    // alignment, which the count in tag 279 leaves out.
    const uint32_t strip = l.Blob(lzw);
    l.Long(256, 2);
    l.Long(257, 2);
    l.Short(258, 8);
    l.Short(259, 5);
    l.Long(273, strip);
    l.Long(279, static_cast<uint32_t>(lzw.size()));
    TPDFTIFF t;
    t.LoadFromString(l.Build());
    t.DecodeLZWPage(1);
    ASSERT_EQ(t.Bitmap().Height(), 2);
    // 'a' and 'b' (61 62) fill the first row; the end code comes before anything for the second.
    EXPECT_EQ(test::ToHex(Rows(t.Bitmap(), 2)), "6162ffff");
  }
  // Pages without strips: 16-bit gray and gray with an extra sample are sized (and white); layouts the
  // decoders do not take, sizes of nothing and sizes beyond the bounds (of pixels, or of sample bytes:
  // 16 Mi pixels of 16 samples of 16 bits) leave no bitmap.
  struct TOdd {
    uint32_t Width, Height, Bits, Samples;
    bool Sized;
  };
  // 100000 x 100000 wraps to 1410065408 if multiplied in 32 bits. 20000 x 20000 at 1 bit would
  // take only 50 MB, so it is the pixel count that rules it out.
  for (const TOdd c : {TOdd{5, 5, 16, 1, true}, TOdd{5, 5, 8, 2, true}, TOdd{5, 5, 4, 1, false},
                       TOdd{5, 5, 32, 1, false}, TOdd{5, 5, 16, 17, false}, TOdd{4096, 4096, 16, 16, false},
                       TOdd{0, 5, 8, 1, false}, TOdd{100000, 100000, 8, 1, false}, TOdd{20000, 20000, 1, 1, false}}) {
    TTiffBuilder o;
    o.Long(256, c.Width);
    o.Long(257, c.Height);
    o.Short(258, c.Bits);
    o.Short(259, 1);
    o.Short(277, c.Samples);
    TPDFTIFF t;
    t.LoadFromString(o.Build());
    t.DecodeUncompressedPage(1);
    EXPECT_EQ(t.Bitmap().Empty(), !c.Sized) << c.Width << " " << c.Bits;
    t.DecodeLZWPage(1);
    EXPECT_EQ(t.Bitmap().Empty(), !c.Sized);
    // There is no page 2, and the bitmap of the call before must not survive. GetPage differs
    // here: on failure it leaves the caller's page alone.
    t.DecodeLZWPage(2);
    EXPECT_TRUE(t.Bitmap().Empty());
  }
}

TEST(TIFFMakerTest, Layout) {
  TPDFTIFFMaker maker;
  // The maker stores Data as given, so these bytes need not be a real coding of 1728 x 40 pixels.
  // They start with the bits 0101, which is no end-of-line code.
  maker.Data = std::string(1000, '\x5A');
  maker.Columns = 1728;
  maker.Rows = 40;
  struct TCase {
    uint8_t Coding;
    bool Aligned;
    // Twelve entries are common to all; a compression entry makes 13, and the fax codings add an
    // options entry (292 or 293) for 14.
    uint16_t Entries;
    int Compression;  // -1: no entry
    // Bit 0 marks two-dimensional rows, so the one-dimensional codings expect 4 and the
    // two-dimensional ones 5.
    int T4;           // -1: no entry
    bool T6;
  };
  // The data opens with no end-of-line code: T.4 one-dimensional rows without them are Compression 2,
  // aligned or not (the reader is told which).
  const TCase cases[] = {{tcCCITT6, false, 14, 4, -1, true},   {tcCCITT4, false, 14, 2, 4, false},
                         {tcCCITT4, true, 14, 2, 4, false},    {tcCCITT4_2D, false, 14, 3, 5, false},
                         {tcCCITT4_2D, true, 14, 3, 5, false}, {tcLZW, false, 13, 5, -1, false},
                         {tcNone, false, 12, -1, -1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Coding));
    maker.Coding = c.Coding;
    maker.ByteAligned = c.Aligned;
    const std::string file = maker.WriteToString();
    // Reads four little-endian bytes. The cast to uint8_t stops a byte of 0x80 or more from
    // spreading its sign over the higher bits.
    auto u32 = [&](size_t at) {
      return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 |
             uint32_t(uint8_t(file[at + 2])) << 16 | uint32_t(uint8_t(file[at + 3])) << 24;
    };
    ASSERT_EQ(file.substr(0, 4), std::string("II*\0", 4));
    // For 1000 bytes of data the layout is: data at 128, the resolution fractions 96/1 from 1152,
    // the IFD at 1216. Another data size would move the last two.
    EXPECT_EQ(u32(4), 1216u);
    EXPECT_EQ(file.substr(128, 1000), maker.Data);
    EXPECT_EQ(u32(1152), 96u);
    EXPECT_EQ(u32(1156), 1u);
    EXPECT_EQ(u32(1160), 96u);
    // An entry count, 12 bytes an entry and the next offset: 1390 bytes in all for 14 entries.
    // Asserted, as the loop below indexes by the expected number.
    ASSERT_EQ(file.size(), 1216u + 2 + 12u * c.Entries + 4);
    EXPECT_EQ(u32(1216) & 0xFFFF, c.Entries);
    int compression = -1, t4 = -1;
    bool t6 = false;
    uint32_t lastTag = 0;
    for (uint16_t i = 0; i < c.Entries; ++i) {
      const size_t at = 1218 + 12u * i;
      const uint32_t tag = u32(at) & 0xFFFF;
      // Strictly greater, so a tag written twice fails too.
      EXPECT_GT(tag, lastTag);  // ascending
      lastTag = tag;
      // The value field begins 8 bytes into the entry, after tag, type and count; a little-endian
      // SHORT is its low half.
      if (tag == 259) compression = int(u32(at + 8) & 0xFFFF);
      if (tag == 292) t4 = int(u32(at + 8));
      if (tag == 293) t6 = true;
    }
    EXPECT_EQ(compression, c.Compression);
    EXPECT_EQ(t4, c.T4);
    EXPECT_EQ(t6, c.T6);
    // Our reader takes it back.
    const TTIFFPage page = LoadPage(file);
    EXPECT_EQ(page.Width, 1728u);
    EXPECT_EQ(page.Height, 40u);
    EXPECT_EQ(page.RowsPerStrip, 40);
    EXPECT_EQ(page.ResolutionX, 96u);
    ASSERT_EQ(page.Strips.size(), 1u);
    EXPECT_EQ(page.Strips[0], maker.Data);
  }
  // One-dimensional data that opens with an end-of-line code (fill bits before it too) is Compression 3.
  for (const std::string& opening : {std::string("\x00\x10", 2), std::string("\x00\x01", 2)}) {
    TPDFTIFFMaker eol;
    eol.Data = opening + std::string(20, '\x5A');
    eol.Columns = 8;
    eol.Rows = 1;
    eol.Coding = tcCCITT4;
    EXPECT_EQ(LoadPage(eol.WriteToString()).Compression, tcCCITT4);
    // 00 10 is eleven zeros and a one, the bare code; 00 01 has fifteen zeros, four of them fill.
    EXPECT_TRUE(FaxDataStartsWithEOL(eol.Data));
  }
  // Ten zeros before the one are one too few for the code.
  EXPECT_FALSE(FaxDataStartsWithEOL(std::string("\x00\x20", 2)));
  EXPECT_FALSE(FaxDataStartsWithEOL(""));
}

}  // namespace
}  // namespace kavrel
