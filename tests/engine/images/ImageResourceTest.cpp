// Image resources: file kinds, the JPEG header walk, the XObjects built from bitmaps, fax and PackBits
// pages and metafiles, masks, inversion, optional content and saving the kept source bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/images/uPDFImage.h"
#include "engine/images/uPDFTIFF.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFRunLength.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A structure whose indirect objects get numbers from 1 and resolve again, as a document's do.
class TImageStructure : public ::testing::Test {
 protected:
  // Both callbacks work on the same Objects vector: adding an object appends it and numbers it by
  // position plus one, and resolving subtracts that one again. The lambdas capture this, so the
  // fixture must stay where it was built for as long as the callbacks can be called.
  TImageStructure() {
    S.OnAddIndirect = [this](TPDFObject*, int32_t& number, int32_t& generation, TPDFObject* object) {
      Objects.push_back(object);
      // Read after the push, so the first object gets number 1. Number 0 is never handed out.
      number = static_cast<int32_t>(Objects.size());
      generation = 0;
      object->SetIndirect(number, 0);
    };
    S.OnResolve = [this](TPDFObject*, int32_t number, int32_t, TPDFObject*& object) {
      // Numbers outside 1..size resolve to null instead of indexing past the vector; the test that
      // binds an image to 999 relies on this.
      object = number >= 1 && number <= static_cast<int32_t>(Objects.size()) ? Objects[number - 1] : nullptr;
    };
  }
  // Each call gives a new image on the same structure, so whatever it registers lands in the
  // fixture's Objects. The name is 14 characters long, the same shape the fax test expects of the
  // strip names.
  std::unique_ptr<TPDFImage> Image() { return std::make_unique<TPDFImage>(S, "cKVLIm00000001"); }
  // Reads the entry without following a reference, so an indirect value shows as text such as "7 1
  // R". A missing dictionary and a missing key both give an empty string, which is why "" in the
  // tables below means that the entry must be absent.
  std::string Entry(const TPDFImage& image, const char* key) {
    TPDFObject* value = image.ImageDict ? image.ImageDict->GetValue(key, false) : nullptr;
    return value ? FlatText(value->WriteToString()) : std::string();
  }
  // Goes through the reference and the fixture's resolver, so it also proves that the image was
  // registered. It gives null for an image that was never built; tests that use the result at once
  // depend on a load that succeeded.
  TPDFStream* StreamOf(const TPDFImage& image) {
    return image.ImageReference ? PDFCast<TPDFStream>(image.ImageReference->Resolve()) : nullptr;
  }

  TPDFStructure S;
  // Object number n sits at index n - 1, so nothing may be removed or reordered during a test. The
  // pointers are not deleted here. Some tests push a stream by hand and then use the new size as
  // its number.
  std::vector<TPDFObject*> Objects;
};

// The length field counts its own two bytes but not the marker: a body of 64 bytes is announced as
// 66.
std::string Segment(int marker, const std::string& body) {
  return Bytes({0xFF, marker}) + U16(static_cast<uint32_t>(body.size() + 2)) + body;
}

// Height comes before width in a frame header. The body is 1 + 2 + 2 + 1 bytes plus three per
// component, so three components give 15 bytes and a length field of 17.
std::string Sof(int width, int height, int components) {
  return Segment(0xC0, Bytes({8}) + U16(height) + U16(width) + Bytes({components}) + std::string(3 * components, '\1'));
}

// The explicit length 5 keeps the zero byte that ends the identifier; a plain literal would lose
// it. Version 1.2 comes next, then the unit, the two densities and a thumbnail size of 0 x 0.
std::string Jfif(int unit, int dx, int dy) {
  return Segment(0xE0, std::string("JFIF\0", 5) + Bytes({1, 2, unit}) + U16(dx) + U16(dy) + Bytes({0, 0}));
}

const std::string kSoi = Bytes({0xFF, 0xD8});

// A little-endian TIFF with one IFD holding resolution tags, as an Exif block carries it.
std::string ExifTiff(uint32_t xres, uint32_t yres) {
  // The high byte is not masked, so v must fit in 16 bits; le32 splits its value in two before
  // calling this.
  auto le16 = [](uint32_t v) { return Bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8)}); };
  auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  std::string t = "II" + le16(42) + le32(8);
  // Offset of the first byte behind the directory: 8 for the header, 2 for the entry count, 3 x 12
  // for the entries and 4 for the link to the next directory, 50 in all. The X resolution lies at
  // 50 and the Y resolution at 58.
  const uint32_t data = 8 + 2 + 3 * 12 + 4;
  t += le16(3);
  // A rational takes 8 bytes and does not fit the 4-byte value field, so the entry holds an offset
  // to it. Adding or removing an entry changes the 3 x 12 above as well as the count.
  t += le16(0x011A) + le16(5) + le32(1) + le32(data);
  t += le16(0x011B) + le16(5) + le32(1) + le32(data + 8);
  // The unit is a single 16-bit value and is stored in the entry itself; written as a
  // little-endian 32-bit number, its 2 (inch) falls in the first two bytes, where a reader looks
  // for it.
  t += le16(0x0128) + le16(3) + le32(1) + le32(2);
  t += le32(0);
  t += le32(xres) + le32(1) + le32(yres) + le32(1);
  return t;
}

// Builds a 22-byte placeable header and 18 zero bytes in the place of the metafile header. The
// left and top edges are 0, so right and bottom are the size in units, and inch says how many
// units make an inch.
std::string Placeable(int16_t right, int16_t bottom, uint16_t inch) {
  std::string h = Bytes({0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0});
  h += Bytes({right & 0xFF, (right >> 8) & 0xFF, bottom & 0xFF, (bottom >> 8) & 0xFF, inch & 0xFF, inch >> 8});
  h += Bytes({0, 0, 0, 0});
  // The checksum is the XOR of the ten little-endian words before it, so it has to be worked out
  // after the first 20 bytes are complete and appended last.
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2)
    sum ^= static_cast<uint16_t>(static_cast<uint8_t>(h[i]) | (static_cast<uint8_t>(h[i + 1]) << 8));
  h += Bytes({sum & 0xFF, sum >> 8});
  return h + std::string(18, '\0');
}

// An EMF header record of exactly the 88 bytes it announces: 24 up to the bounds, 16 for the
// frame, 4 for the signature and 44 zeros. Change the padding and the size field together.
std::string Emf(int32_t frameRight, int32_t frameBottom) {
  auto le32 = [](int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return Bytes({static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF),
                  static_cast<int>(u >> 24)});
  };
  std::string h = le32(1) + le32(88) + le32(0) + le32(0) + le32(99) + le32(49);  // type, size, bounds
  h += le32(0) + le32(0) + le32(frameRight) + le32(frameBottom);                 // frame (0.01 mm)
  h += le32(0x464D4520) + std::string(44, '\0');
  return h;
}

// Ten pixels need two bytes per row at 1 bit, so the second byte is only partly used. This is the
// width that shows whether rows are rounded up to whole bytes.
TBitmap Bitmap1(const std::vector<TPaletteEntry>& palette) {
  TBitmap b;
  b.SetPixelFormat(1);
  b.Palette() = palette;
  b.SetSize(10, 2);
  b.ScanLine(0)[0] = 0xA5;
  return b;
}

}  // namespace

TEST(ImageFileKind, RecognisesEachKindByItsFirstBytes) {
  const struct {
    std::string data;
    uint8_t kind;
  } cases[] = {
      {Placeable(100, 100, 96), ifkWMF},
      {Emf(2540, 2540), ifkEMF},
      {"BM" + std::string(4, '\x10') + std::string(4, '\0') + "xxxx", ifkBMP},
      {"BM" + std::string(4, '\x10') + Bytes({1, 0, 0, 0}), ifkUnknown},  // reserved word not 0
      {kSoi + "xx", ifkJPEG},
      {"MM\0*", ifkTIFF},
      {"II*\0", ifkTIFF},
      {"\x89PNG\r\n\x1A\nrest", ifkPNG},
      {"GIF89a....", ifkGIF},
      {"GIF88a....", ifkUnknown},
      {"", ifkUnknown},
      {"\xFF", ifkUnknown},
  };
  for (const auto& c : cases) {
    TMemoryStream stream(c.data);
    // Starting at position 1 proves that the kind is read from the beginning wherever the stream
    // stands. The check for 0 afterwards matters to loaders that read on from the same stream.
    stream.SetPosition(1);
    EXPECT_EQ(GetImageFileKind(stream), c.kind) << ToHex(c.data.substr(0, 12));
    EXPECT_EQ(stream.GetPosition(), 0);
  }
  // A placeable header with a wrong checksum is no metafile.
  std::string bad = Placeable(100, 100, 96);
  // Offset 20 is the low byte of the checksum, behind the 20 bytes it covers, so the header itself
  // stays intact and only the sum disagrees.
  bad[20] ^= 1;
  TMemoryStream stream(bad);
  EXPECT_EQ(GetImageFileKind(stream), ifkUnknown);
}

// What the walk never finds keeps its default: size 0 x 0, three components, density 0 and unit
// -1. Densities come back in the file's own unit, so 118 per cm stays 118. A length below 2 cannot
// even cover its own field and ends the walk, as does a byte other than 0xFF where a marker is
// due; the valid frame header behind either must then not be reported.
TEST(ImageJPEGInfo, HeaderWalkTable) {
  const struct {
    const char* what;
    std::string data;
    TJPEGInfo expected;
  } cases[] = {
      {"JFIF dpi", kSoi + Jfif(1, 300, 300) + Sof(640, 480, 3), {640, 480, 3, 300, 300, 1}},
      {"JFIF cm", kSoi + Jfif(2, 118, 59) + Sof(2, 3, 1), {2, 3, 1, 118, 59, 2}},
      {"no density", kSoi + Sof(5, 6, 4), {5, 6, 4, 0, 0, -1}},
      {"fill bytes and stand-alone markers",
       kSoi + Bytes({0xFF, 0xFF, 0xD0, 0xFF, 0x01}) + Segment(0xFE, "comment") + Sof(7, 8, 3),
       {7, 8, 3, 0, 0, -1}},
      {"progressive frame", kSoi + Segment(0xC2, Bytes({8}) + U16(9) + U16(10) + Bytes({3})), {10, 9, 3, 0, 0, -1}},
      {"no frame header", kSoi + Jfif(1, 72, 72) + Segment(0xDB, std::string(64, '\0')), {0, 0, 3, 72, 72, 1}},
      {"not JPEG", "\x89PNG", {0, 0, 3, 0, 0, -1}},
      {"truncated segment", kSoi + Bytes({0xFF, 0xE0, 0x40}), {0, 0, 3, 0, 0, -1}},
      {"length below 2", kSoi + Bytes({0xFF, 0xFE, 0, 1}) + Sof(1, 1, 1), {0, 0, 3, 0, 0, -1}},
      {"truncated frame", kSoi + Bytes({0xFF, 0xC0, 0, 17, 8, 0}), {0, 0, 3, 0, 0, -1}},
      {"marker run ends the walk", kSoi + Bytes({0x00}) + Sof(1, 1, 1), {0, 0, 3, 0, 0, -1}},
      {"broken Exif", kSoi + Segment(0xE1, std::string("Exif\0\0", 6) + "garbage") + Sof(3, 3, 3), {3, 3, 3, 0, 0, -1}},
  };
  for (const auto& c : cases) {
    TMemoryStream stream(c.data);
    const TJPEGInfo info = ReadJPEGInfo(stream);
    EXPECT_EQ(info.Width, c.expected.Width) << c.what;
    EXPECT_EQ(info.Height, c.expected.Height) << c.what;
    EXPECT_EQ(info.Components, c.expected.Components) << c.what;
    EXPECT_EQ(info.DensityX, c.expected.DensityX) << c.what;
    EXPECT_EQ(info.DensityY, c.expected.DensityY) << c.what;
    EXPECT_EQ(info.DensityUnit, c.expected.DensityUnit) << c.what;
  }
}

// The two resolutions differ so that swapping X and Y would show. The inch is unit 2 in the TIFF
// block but comes back as 1, the JFIF value, so callers deal with one numbering whichever block
// the density came from. The frame header follows the Exif segment, so the walk must also go on
// past it.
TEST(ImageJPEGInfo, ExifResolutionGivesUnitOne) {
  const std::string data = kSoi + Segment(0xE1, std::string("Exif\0\0", 6) + ExifTiff(240, 120)) + Sof(4, 4, 3);
  TMemoryStream stream(data);
  const TJPEGInfo info = ReadJPEGInfo(stream);
  EXPECT_EQ(info.Width, 4);
  EXPECT_EQ(info.DensityUnit, 1);
  EXPECT_EQ(info.DensityX, 240);
  EXPECT_EQ(info.DensityY, 120);
}

// The stream must equal the file byte for byte, end marker included, since DCTDecode takes a whole
// JPEG file. Four components get a Decode array that inverts each channel. The JFIF inch, 1, turns
// into ResolutionUnit 2, so the two fields use different numberings.
TEST_F(TImageStructure, JPEGIsStoredUnchangedWithItsColourSpace) {
  const struct {
    int components;
    const char* space;
    const char* decode;
  } cases[] = {{1, "/DeviceGray", ""}, {3, "/DeviceRGB", ""}, {4, "/DeviceCMYK", "[ 1 0 1 0 1 0 1 0 ]"}};
  for (const auto& c : cases) {
    const std::string data = kSoi + Jfif(1, 300, 300) + Sof(20, 10, c.components) + Bytes({0xFF, 0xD9});
    auto image = Image();
    image->KeepData = true;
    TMemoryStream stream(data);
    ASSERT_EQ(image->LoadFromStream(stream, 0), 1);
    EXPECT_EQ(image->ImageType, 1);
    EXPECT_EQ(image->Width, 20);
    EXPECT_EQ(image->Height, 10);
    EXPECT_EQ(image->ResolutionUnit, 2);
    EXPECT_EQ(image->ResolutionX, 300);
    EXPECT_EQ(Entry(*image, "ColorSpace"), c.space);
    EXPECT_EQ(Entry(*image, "Decode"), c.decode);
    EXPECT_EQ(Entry(*image, "Filter"), "/DCTDecode");
    EXPECT_EQ(StreamOf(*image)->GetData(), data);
    EXPECT_EQ(image->StoredData, data);
  }
  // Without JFIF or Exif the unit is 0; without a frame header nothing is made.
  auto plain = Image();
  TMemoryStream noDensity(kSoi + Sof(1, 1, 3));
  ASSERT_EQ(plain->LoadFromStream(noDensity, 1), 1);
  EXPECT_EQ(plain->ResolutionUnit, 0);
  EXPECT_TRUE(plain->StoredData.empty());
  // Counted after the image before it has added its own objects, so equality below shows that the
  // refused load registered nothing.
  const size_t before = Objects.size();
  auto none = Image();
  TMemoryStream noFrame(kSoi + Jfif(1, 1, 1));
  EXPECT_EQ(none->LoadFromStream(noFrame, 1), 0);
  EXPECT_EQ(Objects.size(), before);
}

// The palette decides the colour space. Two-colour black and white stays at 1 bit, with Decode
// telling which index is black; an exact gray ramp stays at one byte per pixel; other palettes are
// expanded to RGB.
TEST_F(TImageStructure, BitmapSamplesAndColourSpaces) {
  std::vector<TPaletteEntry> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  std::vector<TPaletteEntry> other = ramp;
  // One entry out of 256 that is off the ramp must be enough to give up gray, which takes the same
  // 3 x 2 pixels from 6 bytes to 18.
  other[7].Red = 9;
  const TPaletteEntry black{0, 0, 0, 0}, white{255, 255, 255, 0}, red{255, 0, 0, 0}, blue{0, 0, 255, 0};

  // sampleBytes is the size without row padding: a 3 x 2 RGB image takes 3 x 2 x 3 = 18 bytes,
  // where rows padded to four bytes would take 24. At 1 bit, 10 pixels round up to 2 bytes per
  // row, 4 in all.
  struct TCase {
    const char* what;
    TBitmap bitmap;
    const char* space;
    int bits;
    const char* decode;
    size_t sampleBytes;
  };
  TBitmap gray8;
  gray8.SetPixelFormat(8);
  gray8.Palette() = ramp;
  gray8.SetSize(3, 2);
  TBitmap color8 = gray8;
  color8.Palette() = other;
  TBitmap rgb;
  rgb.SetSize(3, 2);
  rgb.SetPixelColor(0, 0, RGBToTColor(1, 2, 3));
  TBitmap four;
  four.SetPixelFormat(4);
  four.Palette() = {red, blue};
  four.SetSize(5, 1);
  TBitmap argb;
  argb.SetPixelFormat(32);
  argb.SetSize(2, 2);
  TCase cases[] = {
      {"1-bit black first", Bitmap1({black, white}), "/DeviceGray", 1, "[ 0 1 ]", 2 * 2},
      {"1-bit white first", Bitmap1({white, black}), "/DeviceGray", 1, "[ 1 0 ]", 2 * 2},
      {"1-bit colours", Bitmap1({red, blue}), "/DeviceRGB", 8, "", 10 * 2 * 3},
      {"8-bit gray ramp", gray8, "/DeviceGray", 8, "", 3 * 2},
      {"8-bit other palette", color8, "/DeviceRGB", 8, "", 3 * 2 * 3},
      {"4-bit", four, "/DeviceRGB", 8, "", 5 * 3},
      {"24-bit", rgb, "/DeviceRGB", 8, "", 3 * 2 * 3},
      {"32-bit without a CMYK page", argb, "/DeviceRGB", 8, "", 2 * 2 * 3},
  };
  for (auto& c : cases) {
    auto image = Image();
    // Compression is left at its default here, so no Filter is written and the length of the
    // stream is the length of the bare samples.
    image->LoadFromBitmap(c.bitmap, nullptr, false);
    EXPECT_EQ(image->ImageType, 2) << c.what;
    EXPECT_EQ(Entry(*image, "ColorSpace"), c.space) << c.what;
    EXPECT_EQ(Entry(*image, "BitsPerComponent"), std::to_string(c.bits)) << c.what;
    EXPECT_EQ(Entry(*image, "Decode"), c.decode) << c.what;
    EXPECT_EQ(Entry(*image, "Filter"), "") << c.what;
    EXPECT_EQ(StreamOf(*image)->GetData().size(), c.sampleBytes) << c.what;
  }
  // RGB order, rows without padding; compression on gives Flate.
  auto image = Image();
  image->Compression = 1;
  image->KeepData = true;
  image->LoadFromBitmap(rgb, nullptr, false);
  EXPECT_EQ(Entry(*image, "Filter"), "/FlateDecode");
  const std::string samples = FlateDecodeString(StreamOf(*image)->GetData());
  EXPECT_EQ(ToHex(samples.substr(0, 3)), "010203");
  // The kept bytes of a bitmap are a BMP file, not the samples placed in the stream.
  EXPECT_EQ(image->StoredData.substr(0, 2), "BM");
}

// The page passed along changes the reading of the same bitmap: with photometric 5, 32-bit pixels
// are CMYK and the image type is 3, whereas without a page they became RGB of type 2.
TEST_F(TImageStructure, TIFFBitmapsFollowThePage) {
  TTIFFPage page;
  page.Photometric = 5;
  TBitmap cmyk;
  cmyk.SetPixelFormat(32);
  cmyk.SetSize(1, 1);
  cmyk.ScanLine(0)[0] = 1, cmyk.ScanLine(0)[1] = 2, cmyk.ScanLine(0)[2] = 3, cmyk.ScanLine(0)[3] = 4;
  auto image = Image();
  image->LoadFromBitmap(cmyk, &page, false);
  EXPECT_EQ(image->ImageType, 3);
  EXPECT_EQ(Entry(*image, "ColorSpace"), "/DeviceCMYK");
  // The four bytes of a pixel are written in reverse order. DeviceCMYK starts with cyan, so byte 3
  // of the bitmap's pixel is cyan and byte 0 is black.
  EXPECT_EQ(ToHex(StreamOf(*image)->GetData()), "04030201");
  // 1-bit pages: the page's photometric decides, not the palette.
  for (bool blackIsZero : {true, false}) {
    TTIFFPage bw;
    bw.BlackIsZero = blackIsZero;
    // The palette is black first in both passes, so the change of Decode can only come from
    // BlackIsZero.
    TBitmap b = Bitmap1({TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}});
    auto one = Image();
    one->LoadFromBitmap(b, &bw, false);
    EXPECT_EQ(Entry(*one, "Decode"), blackIsZero ? "[ 0 1 ]" : "[ 1 0 ]");
  }
}

// Nine rows at three per strip give three fax streams, since each strip is coded on its own. They
// are stacked in a form whose box is the unit square, so the form is placed with the same matrix
// as a single image.
TEST_F(TImageStructure, FaxPagesBecomeOneImageOrAStackOfStrips) {
  TTIFFPage page;
  page.Width = 16;
  page.Height = 9;
  page.Compression = tcCCITT4;
  page.RowsPerStrip = 3;
  page.BlackIsZero = true;
  page.FillOrder = 2;
  page.Strips = {Bytes({0x01}), Bytes({0x02}), Bytes({0x80})};
  auto image = Image();
  ASSERT_TRUE(image->LoadCCITTPage(page));
  EXPECT_EQ(Entry(*image, "Subtype"), "/Form");
  EXPECT_EQ(Entry(*image, "BBox"), "[ 0 0 1 1 ]");
  const std::string content = FlateDecodeString(StreamOf(*image)->GetData());
  auto* xobjects = PDFCast<TPDFDictionary>(
      PDFCast<TPDFDictionary>(image->ImageDict->GetValue("Resources", true))->GetValue("XObject", true));
  ASSERT_EQ(xobjects->Count(), 3);
  // PDF's y axis points up, so the first strip, the top of the page, has the largest offset: its
  // lower edge is at 6/9 of the height, written 0.6666, and the last strip stands at 0.
  const char* ys[] = {"0.6666", "0.3333", "0"};
  size_t at = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const std::string name = xobjects->GetPair(i).first->Value;
    EXPECT_EQ(name.substr(0, 6), "cKVLIm");
    EXPECT_EQ(name.size(), 14u);
    const std::string line = "q 1 0 0 0.3333 0 " + std::string(ys[i]) + " cm /" + name + " Do Q\n";
    EXPECT_EQ(content.substr(at, line.size()), line);
    at += line.size();
    auto* strip = PDFCast<TPDFStream>(PDFResolved(xobjects->GetPair(i).second));
    ASSERT_TRUE(strip);
    // Rows is the height of the strip, not of the page, and BlackIsZero on the page becomes
    // BlackIs1 true. The single-strip cases below have it false and expect no BlackIs1 entry at
    // all.
    EXPECT_EQ(FlatText(strip->Dictionary()->GetValue("DecodeParms", true)->WriteToString()),
              "<< /K 0 /Columns 16 /Rows 3 /BlackIs1 true >>");
    // Fill order 2: bits reversed in every byte.
    EXPECT_EQ(ToHex(strip->GetData()), i == 0 ? "80" : i == 1 ? "40" : "01");
  }
  // The three lines must make up the whole content; anything written before, between or after them
  // fails here or above.
  EXPECT_EQ(at, content.size());

  // One strip is the image itself; K by the coding.
  const struct {
    uint8_t coding;
    const char* k;
  } codings[] = {{tcCCITT6, "-1"}, {tcCCITT4, "0"}, {tcCCITT4_2D, "1"}};
  // With RowsPerStrip at -1 the only strip spans the page, so Rows must be the page height, 9. K
  // is negative for Group 4, 0 for one-dimensional Group 3 and positive for mixed coding.
  for (const auto& c : codings) {
    TTIFFPage one = page;
    one.Compression = c.coding;
    one.Strips = {"x"};
    one.RowsPerStrip = -1;
    one.BlackIsZero = false;
    auto single = Image();
    ASSERT_TRUE(single->LoadCCITTPage(one));
    EXPECT_EQ(Entry(*single, "Filter"), "/CCITTFaxDecode");
    EXPECT_EQ(Entry(*single, "DecodeParms"), "<< /K " + std::string(c.k) + " /Columns 16 /Rows 9 >>");
  }
  // A page without strips or without a size is refused.
  TTIFFPage empty = page;
  empty.Strips.clear();
  EXPECT_FALSE(Image()->LoadCCITTPage(empty));
  TTIFFPage flat = page;
  flat.Height = 0;
  EXPECT_FALSE(Image()->LoadCCITTPage(flat));
}

// PackBits and RunLengthDecode share their run format except for the byte 0x80: a no-op in
// PackBits, the end of data in PDF. Copied through, the 0x80 that opens the first strip would end
// the image before its first pixel.
TEST_F(TImageStructure, PackBitsPagesAsRunLengthData) {
  TTIFFPage page;
  page.Width = 8;
  page.Height = 2;
  page.Compression = tcPackBits;
  page.BitsPerSample = 1;
  page.Photometric = 0;
  // Row 1: a no-op byte then a literal; row 2: a repeat. A last run cut short loses only itself.
  page.Strips = {Bytes({0x80, 0x00, 0x0F}), Bytes({0xFF, 0xF0, 0x02, 0x11})};
  auto image = Image();
  ASSERT_TRUE(image->LoadPackBitsPage(page));
  // Filters are listed in the order they are undone: Flate gives back the run lengths, which are
  // then expanded. The test below does the same by hand.
  EXPECT_EQ(Entry(*image, "Filter"), "[ /FlateDecode /RunLengthDecode ]");
  EXPECT_EQ(Entry(*image, "Decode"), "[ 1 0 ]");
  EXPECT_EQ(Entry(*image, "ColorSpace"), "/DeviceGray");
  const std::string runs = FlateDecodeString(StreamOf(*image)->GetData());
  // Traced: 00 0F is a literal of one byte, 0F. FF F0 repeats F0 257 - 255 = 2 times. 02 announces
  // three literal bytes but only 11 is there, and it is kept. Only the first four bytes are
  // compared, so whatever follows them is left open.
  EXPECT_EQ(DecodeRunLength(std::string_view(runs), SIZE_MAX).substr(0, 4), Bytes({0x0F, 0xF0, 0xF0, 0x11}));

  // Gray goes with one sample and RGB with exactly three. A fourth sample, gray with three
  // samples, or a depth of 3 bits is refused, because the runs are handed over as they are and
  // extra samples could not be taken out.
  const struct {
    uint8_t photometric;
    int32_t samples, bits;
    bool ok;
    const char* space;
  } cases[] = {
      {1, 1, 8, true, "/DeviceGray"}, {2, 3, 8, true, "/DeviceRGB"}, {2, 4, 8, false, ""},
      {1, 3, 8, false, ""},           {1, 1, 3, false, ""},
  };
  for (const auto& c : cases) {
    TTIFFPage p = page;
    p.Photometric = c.photometric;
    p.SamplesPerPixel = c.samples;
    p.BitsPerSample = c.bits;
    auto one = Image();
    EXPECT_EQ(one->LoadPackBitsPage(p), c.ok) << int(c.photometric) << " " << c.samples;
    if (c.ok) {
      EXPECT_EQ(Entry(*one, "ColorSpace"), c.space);
      EXPECT_EQ(Entry(*one, "Decode"), "");
    }
  }
  TTIFFPage none = page;
  none.Strips.clear();
  EXPECT_FALSE(Image()->LoadPackBitsPage(none));
}

// Sizes are reported at 96 pixels per inch. 1440 x 720 units at 1440 per inch are 1 x 0.5 inch, so
// 96 x 48. The EMF frame is in 0.01 mm: 25.39 mm comes to 95.96 and 12.69 mm to 47.96, reported as
// 96 and 48.
TEST_F(TImageStructure, MetafilesBecomeForms) {
  const struct {
    std::string data;
    int32_t width, height;
  } cases[] = {{Placeable(1440, 720, 1440), 96, 48}, {Emf(2539, 1269), 96, 48}};
  for (const auto& c : cases) {
    auto image = Image();
    TMemoryStream stream(c.data);
    ASSERT_EQ(image->LoadFromStream(stream, 1), 1);
    EXPECT_EQ(image->ImageType, 0);
    EXPECT_EQ(image->Width, c.width);
    EXPECT_EQ(image->Height, c.height);
    EXPECT_EQ(Entry(*image, "Subtype"), "/Form");
    EXPECT_EQ(Entry(*image, "BBox"), "[ 0 0 1000 1000 ]");
    // The matrix scales the 1000 x 1000 box to the unit square, so the form fills the same area as
    // an ordinary image under the same placement.
    EXPECT_EQ(Entry(*image, "Matrix"), "[ 0.001 0 0 0.001 0 0 ]");
    // The metafile's bytes are kept even though KeepData was not set; StoredData, which does
    // depend on it, stays empty.
    EXPECT_EQ(image->MetafileData, c.data);
    EXPECT_TRUE(image->StoredData.empty());
    TMemoryStream again(c.data);
    EXPECT_EQ(CountImagePages(again), 0);
  }
  // A placeable header with 0 units per inch cannot be sized.
  TMemoryStream bad(Placeable(10, 10, 0));
  EXPECT_EQ(Image()->LoadFromStream(bad, 1), 0);
}

// Metafiles count as 0 pages although they load, so 0 does not mean that a file is unusable. Nor
// does 1 promise a successful load: a bare GIF signature counts as one page, while a JPEG needs
// its frame header.
TEST(ImagePages, CountTable) {
  const struct {
    std::string data;
    int32_t pages;
  } cases[] = {
      {kSoi + Sof(1, 1, 3), 1}, {kSoi, 0}, {"GIF89a", 1}, {Placeable(10, 10, 96), 0}, {"nothing", 0}, {"", 0},
  };
  for (const auto& c : cases) {
    TMemoryStream stream(c.data);
    EXPECT_EQ(CountImagePages(stream), c.pages) << ToHex(c.data.substr(0, 8));
  }
}

// The three lower limits come first and the three upper limits second, and the Mask array pairs
// them per channel: red 128..255, green 0..26, blue 0..0. Values outside 0..1 are clamped. Halves
// go to the even neighbour: 127.5 to 128 and 25.5 to 26, but 76.5 to 76 and 178.5 to 178. Rounding
// them up would break the CMYK line.
TEST_F(TImageStructure, ColourKeyMasks) {
  auto image = Image();
  TBitmap b;
  b.SetSize(1, 1);
  image->LoadFromBitmap(b, nullptr, false);
  image->SetMask(0.5, 0, 0, 1.2, 0.1, 0);
  EXPECT_EQ(Entry(*image, "Mask"), "[ 128 255 0 26 0 0 ]");
  image->SetMaskCMYK(-1, 0.2, 0.3, 0.4, 2, 0.6, 0.7, 0.8);
  EXPECT_EQ(Entry(*image, "Mask"), "[ 0 255 51 153 76 178 102 204 ]");
  image->RemoveMasks();
  EXPECT_EQ(Entry(*image, "Mask"), "");
}

// Kind 1 is a stencil, 2 a soft mask and 0 neither. SetAsMask(3) returns 0, so the rows with mode
// 3 exercise GetMaskKind alone: an inverted Decode is still a stencil, while a partial range or a
// Mask entry is not. The second row shows that a refused request leaves 8-bit gray as it was,
// usable as a soft mask.
TEST_F(TImageStructure, StencilAndSoftMaskKinds) {
  const struct {
    const char* dict;
    int mode;
    int result;
    uint8_t kindAfter;
  } cases[] = {
      {"<< /ColorSpace /DeviceGray /BitsPerComponent 1 >>", 1, 1, 1},
      {"<< /ColorSpace /DeviceGray /BitsPerComponent 8 >>", 1, 0, 2},
      {"<< /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 3 0 R >>", 2, 1, 2},
      {"<< /ColorSpace /DeviceRGB /BitsPerComponent 1 >>", 1, 0, 0},
      {"<< /ImageMask true /BitsPerComponent 1 >>", 2, 1, 2},
      {"<< /ImageMask true /BitsPerComponent 1 >>", 1, 1, 1},
      {"<< /ImageMask true /BitsPerComponent 1 /Decode [ 1 0 ] >>", 3, 0, 1},
      {"<< /ImageMask true /Decode [ 0 0.5 ] >>", 3, 0, 0},
      {"<< /ImageMask true /Mask [ 0 1 ] >>", 3, 0, 0},
      {"<< >>", 2, 0, 0},
  };
  for (const auto& c : cases) {
    auto image = Image();
    TPDFStream* stream = S.NewStream("");
    stream->SetDictionary(PDFCast<TPDFDictionary>(S.ParseObject(c.dict)));
    Objects.push_back(stream);
    // The stream has to be in Objects before this call, because the image finds it by number
    // through the fixture's resolver; after the push, the size of the vector is that number.
    image->AssignObject(static_cast<int32_t>(Objects.size()), 0, 1, 1);
    // The image works on the stream's own dictionary rather than a copy, so changes made through
    // the image reach the stream.
    ASSERT_EQ(image->ImageDict, stream->Dictionary());
    EXPECT_EQ(image->SetAsMask(c.mode), c.result) << c.dict;
    EXPECT_EQ(image->GetMaskKind(), c.kindAfter) << c.dict;
  }
  // Binding to a number that is no stream gives a detached dictionary.
  auto loose = Image();
  loose->AssignObject(999, 0, 4, 5);
  ASSERT_TRUE(loose->ImageDict);
  EXPECT_EQ(loose->Width, 4);
  // The first two arguments are the number and generation of the mask, the third its kind. Kind 2
  // is written as SMask; 3 is refused.
  EXPECT_TRUE(loose->SetMaskImage(7, 1, 2));
  EXPECT_EQ(Entry(*loose, "SMask"), "7 1 R");
  EXPECT_FALSE(loose->SetMaskImage(7, 1, 3));
}

// The result tells whether a full Decode array was there to flip, not whether anything changed:
// without one, Reverse(false) returns false and still writes the inverted array. Arrays that mix
// directions, have too few pairs or use a partial range stay untouched, and an Indexed space gets
// no array.
TEST_F(TImageStructure, ReverseTable) {
  const struct {
    const char* dict;
    bool result;
    const char* decode;
  } cases[] = {
      {"<< /ColorSpace /DeviceRGB >>", false, "[ 1 0 1 0 1 0 ]"},
      {"<< /ColorSpace /DeviceRGB /Decode [ 1 0 1 0 1 0 ] >>", true, "[ 0 1 0 1 0 1 ]"},
      {"<< /ColorSpace /DeviceGray >>", false, "[ 1 0 ]"},
      {"<< /ColorSpace /DeviceCMYK /Decode [ 0 1 0 1 0 1 0 1 ] >>", true, "[ 1 0 1 0 1 0 1 0 ]"},
      {"<< /ImageMask true /Decode [ 0 1 ] >>", true, "[ 1 0 ]"},
      {"<< /ColorSpace /DeviceRGB /Decode [ 0 1 1 0 0 1 ] >>", false, "[ 0 1 1 0 0 1 ]"},
      {"<< /ColorSpace /DeviceRGB /Decode [ 0 1 ] >>", false, "[ 0 1 ]"},
      {"<< /ColorSpace /DeviceGray /Decode [ 0 0.5 ] >>", false, "[ 0 0.5 ]"},
      {"<< /ColorSpace /Indexed >>", false, ""},
  };
  for (const auto& c : cases) {
    auto image = Image();
    TPDFStream* stream = S.NewStream("");
    stream->SetDictionary(PDFCast<TPDFDictionary>(S.ParseObject(c.dict)));
    Objects.push_back(stream);
    image->AssignObject(static_cast<int32_t>(Objects.size()), 0, 1, 1);
    EXPECT_EQ(image->Reverse(false), c.result) << c.dict;
    EXPECT_EQ(Entry(*image, "Decode"), c.decode) << c.dict;
    // Passing true drops the Decode entry whatever it held, including the arrays that could not be
    // flipped, and reports success even if there was none.
    EXPECT_TRUE(image->Reverse(true));
    EXPECT_EQ(Entry(*image, "Decode"), "");
  }
}

TEST_F(TImageStructure, OptionalContentHoldsItsOwnReference) {
  auto image = Image();
  TBitmap b;
  b.SetSize(1, 1);
  image->LoadFromBitmap(b, nullptr, false);
  TPDFIndRef* group = S.NewIndRef(12, 0);
  image->SetOptionalContent(group);
  EXPECT_EQ(Entry(*image, "OC"), "12 0 R");
  // Same target, different object: the dictionary must not hold the caller's own reference.
  EXPECT_NE(image->ImageDict->GetValue("OC", false), group);
}

TEST_F(TImageStructure, SavingTheKeptBytes) {
  TTempDir dir;
  const std::string target = dir.File("out.jpg");
  // The target exists beforehand, so a save with nothing to write would be caught if it emptied
  // the file before checking. The successful save further down shows that an existing file is
  // replaced.
  WriteFileBytes(target, "old");
  auto image = Image();
  // Nothing kept: 0, and the file stays as it was.
  EXPECT_EQ(image->SaveToFile(Utf8ToWide(target)), 0);
  EXPECT_EQ(ReadFileBytes(target), "old");
  TMemoryStream none;
  EXPECT_FALSE(image->SaveToStream(none));

  image->StoredData = "bytes of the file";
  EXPECT_EQ(image->SaveToFile(Utf8ToWide(target)), 1);
  EXPECT_EQ(ReadFileBytes(target), "bytes of the file");
  TMemoryStream out;
  EXPECT_TRUE(image->SaveToStream(out));
  EXPECT_EQ(out.Data(), "bytes of the file");
  // A folder that does not exist: 0, no exception.
  EXPECT_EQ(image->SaveToFile(Utf8ToWide(dir.File("missing/x.jpg"))), 0);
  EXPECT_EQ(image->SaveToFile(u""), 0);
  // Nothing is left beside the target.
  int files = 0;
  // Regular files are counted after both the good and the failed saves, so a temporary file left
  // behind by either would raise the count above the one target.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(TImageStructure, UnrecognisedAndInvalidFilesMakeNothing) {
  const std::string cases[] = {"", "plain text", "GIF89a\x01", "BM" + std::string(20, '\0'), "II*\0garbage"};
  for (const auto& data : cases) {
    auto image = Image();
    TMemoryStream stream(data);
    // Starts at -1 so that only a returned 0 or a caught Exception can satisfy the check;
    // exceptions of other types are not caught and fail the test.
    int32_t result = -1;
    try {
      result = image->LoadFromStream(stream, 1);
    } catch (const Exception&) {
      result = 0;  // a reader's error passes; nothing is made either way
    }
    EXPECT_EQ(result, 0) << ToHex(data.substr(0, 8));
    // Checked after a thrown error too: a load that fails part of the way must not leave a size or
    // a reference behind.
    EXPECT_EQ(image->Width, 0);
    EXPECT_FALSE(image->ImageReference);
  }
}

// TIFF pages of 16-bit samples and of extra (alpha) samples, made by ImageMagick, placed with the colour
// ImageMagick gives them at 8 bits (alpha is not carried over); layouts the reader does not know are
// refused rather than placed white.
TEST_F(TImageStructure, TIFFPagesOfSixteenBitsAndExtraSamples) {
  if (!ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TTempDir dir;
  const std::string source = std::string(KAVREL_TEST_DATA_DIR) + "/tiff/ref_rgb.ppm";  // 23 x 7
  // Masked is false unless a row says otherwise, and false is a claim of its own: such a row must
  // have no SMask at all.
  struct TCase {
    const char* Name;
    std::string Options;  // what makes the TIFF from the RGB picture
    const char* Raw;      // ImageMagick's 8-bit samples of the colour: rgb, gray or cmyk
    const char* Space;
    bool Masked = false;  // an alpha below opaque: the soft mask
  };
  // Rows with "-alpha set" alone carry an alpha channel that is opaque everywhere, and those must
  // not get a soft mask. Rows that also set the channel to 30, 50 or 70 percent must.
  const std::vector<TCase> cases = {
      {"RGBA 16", "-alpha set -channel A -evaluate set 50% +channel -depth 16", "rgb", "/DeviceRGB", true},
      {"RGBA 8 LZW", "-alpha set -channel A -evaluate set 70% +channel -depth 8 -compress lzw", "rgb", "/DeviceRGB",
       true},
      {"RGBA 16 big-endian", "-alpha set -depth 16 -endian MSB", "rgb", "/DeviceRGB"},
      {"RGB 16 LZW with predictor", "-depth 16 -compress lzw -define tiff:predictor=2", "rgb", "/DeviceRGB"},
      {"RGBA 16 LZW with predictor", "-alpha set -depth 16 -compress lzw -define tiff:predictor=2", "rgb",
       "/DeviceRGB"},
      {"gray with alpha", "-colorspace gray -alpha set -channel A -evaluate set 30% +channel -depth 8", "gray",
       "/DeviceGray", true},
      {"gray 16 with alpha", "-colorspace gray -alpha set -depth 16 -compress lzw", "gray", "/DeviceGray"},
      {"gray 16", "-colorspace gray -depth 16", "gray", "/DeviceGray"},
      {"CMYK 16 with alpha", "-colorspace cmyk -alpha set -depth 16", "cmyk", "/DeviceCMYK"},
      {"CMYK 8 with alpha", "-colorspace cmyk -alpha set -depth 8 -compress lzw", "cmyk", "/DeviceCMYK"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string tif = dir.File("page.tif");
    ASSERT_EQ(RunCommand("convert " + ShellQuote(source) + " " + c.Options + " " + ShellQuote(tif)).ExitCode, 0);
    // The reference is read back from the same TIFF, not from the source picture, so changes made
    // by the conversion do not count as differences. The output has no header: 23 x 7 pixels are
    // 483 bytes as RGB, 161 as gray and 644 as CMYK.
    const auto raw = RunWithInputFile("convert - -alpha off -depth 8 " + std::string(c.Raw) + ":-", ReadFileBytes(tif));
    ASSERT_TRUE(raw);
    auto image = Image();
    TMemoryStream stream(ReadFileBytes(tif));
    ASSERT_EQ(image->LoadFromStream(stream, 1), 1);
    EXPECT_EQ(image->Width, 23);
    EXPECT_EQ(image->Height, 7);
    EXPECT_EQ(Entry(*image, "ColorSpace"), c.Space);
    TPDFStream* placed = StreamOf(*image);
    ASSERT_TRUE(placed);
    // 16-bit samples show by their high byte, ImageMagick rounds: one level apart at most.
    const std::string samples = placed->GetDecodedData();
    // Has to stop the test on a mismatch, since the loop below indexes both buffers by the length
    // of the first.
    ASSERT_EQ(samples.size(), raw->size());
    int32_t largest = 0;
    // For example, the 16-bit value 0x12FF shows as 18 by its high byte and as 19 when rounded.
    // Samples pass through uint8_t first because char may be signed; 0x7F and 0x80 would then look
    // 255 apart instead of 1.
    for (size_t i = 0; i < samples.size(); ++i)
      largest = std::max(largest, std::abs(int32_t(uint8_t(samples[i])) - int32_t(uint8_t((*raw)[i]))));
    EXPECT_LE(largest, 1);
    // An alpha that hides something is the soft mask, as ImageMagick extracts the alpha channel.
    auto* mask = PDFCast<TPDFStream>(placed->Dictionary()->GetValue("SMask", true));
    // Compared in both directions, so an unexpected mask fails as well as a missing one.
    ASSERT_EQ(mask != nullptr, c.Masked);
    if (!mask) continue;
    const auto alpha = RunWithInputFile("convert - -alpha extract -depth 8 gray:-", ReadFileBytes(tif));
    ASSERT_TRUE(alpha);
    const std::string ours = mask->GetDecodedData();
    ASSERT_EQ(ours.size(), alpha->size());
    // Reset, so that the mask is judged by its own differences and not by those of the colours.
    largest = 0;
    for (size_t i = 0; i < ours.size(); ++i)
      largest = std::max(largest, std::abs(int32_t(uint8_t(ours[i])) - int32_t(uint8_t((*alpha)[i]))));
    EXPECT_LE(largest, 1);
  }
  // 4-bit gray and 32-bit samples: nothing is placed.
  for (const char* options : {"-colorspace gray -depth 4", "-depth 32"}) {
    SCOPED_TRACE(options);
    const std::string tif = dir.File("odd.tif");
    ASSERT_EQ(RunCommand("convert " + ShellQuote(source) + " " + options + " " + ShellQuote(tif)).ExitCode, 0);
    auto image = Image();
    TMemoryStream stream(ReadFileBytes(tif));
    // Nothing is caught here, so the refusal has to be a plain 0; an exception would fail the
    // test.
    EXPECT_EQ(image->LoadFromStream(stream, 1), 0);
    EXPECT_FALSE(image->ImageReference);
  }
}
