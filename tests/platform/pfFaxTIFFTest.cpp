/*
 * Checks fax-coded TIFF decoding against a reference bitmap, pixel by pixel. A fixture is decoded
 * as a file first; then, where a coding is given, its single strip is lifted out by LoadPage,
 * wrapped again by TPDFTIFFMaker and decoded in both colour senses. BlackBits turns a decoded
 * bitmap into packed rows, so both paths meet the reference in one form. A second test feeds input
 * that has to be refused and watches that the caller's bitmap stays as it was.
 */
#include "platform/pfFaxTIFF.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/images/uPDFTIFF.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

std::string Fixture(const std::string& name) {
  return test::ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/tiff/" + name);
}

// The page is checked with EXPECT because ASSERT needs a function returning void; on failure a
// default page comes back and the caller's own checks must catch it.
TTIFFPage LoadPage(const std::string& data) {
  TPDFTIFF tiff;
  tiff.LoadFromString(data);
  TTIFFPage page;
  EXPECT_TRUE(tiff.GetPage(1, page));
  return page;
}

// Black pixels of a bitmap as a P4 file body (1 black).
std::string BlackBits(const TBitmap& bitmap) {
  std::string out;
  // Rows are padded to whole bytes, as P4 demands: 203 pixels take (203 + 7) / 8 = 26 bytes.
  const size_t rowBytes = (size_t(bitmap.Width()) + 7) / 8;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    std::string row(rowBytes, '\0');
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      if (bitmap.GetPixelColor(x, y) == 0) row[size_t(x / 8)] = char(uint8_t(row[size_t(x / 8)]) | (0x80 >> (x % 8)));
    out += row;
  }
  return out;
}

TEST(FaxTIFFTest, FilesAndWrappedStripsMatchImageMagick) {
  const std::string pbm = Fixture("ref.pbm");
  // The pixel body is the last 26 * 61 = 1586 bytes, so the length of the text header before it
  // does not matter.
  const std::string expected = pbm.substr(pbm.size() - 26 * 61);
  struct TCase {
    const char* File;
    uint8_t Coding;
    bool Aligned;
  };
  const TCase cases[] = {{"fax_g3.tif", tcCCITT4, false}, {"fax_g3_2d.tif", tcCCITT4_2D, false},
                         {"fax_g4.tif", tcCCITT6, false}, {"fax_g3_fill.tif", tcCCITT4, true},
                         {"im_g4.tif", tcCCITT6, false},  {"fax_rle.tif", tcCCITT4, true},
                         {"fax_g4_lsb.tif", 0, false},    {"bw.tif", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string file = Fixture(c.File);
    TBitmap bitmap;
    ASSERT_TRUE(DecodeFaxTIFF(file, bitmap));
    ASSERT_EQ(bitmap.BitsPerPixel(), 1);
    ASSERT_EQ(bitmap.Width(), 203);
    ASSERT_EQ(bitmap.Height(), 61);
    EXPECT_EQ(bitmap.Palette()[0], (TPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(test::ToHex(BlackBits(bitmap)), test::ToHex(expected));
    // A coding of 0 marks a fixture that is tested as a whole file and has no wrapped variant.
    if (c.Coding == 0) continue;
    // The raw coded strip in the maker's file, in both senses of BlackIs1.
    const TTIFFPage page = LoadPage(file);
    ASSERT_EQ(page.Strips.size(), 1u);
    for (const bool blackIsZero : {false, true}) {
      TPDFTIFFMaker maker;
      maker.Data = page.Strips[0];
      maker.Columns = 203;
      maker.Rows = 61;
      maker.Coding = c.Coding;
      maker.ByteAligned = c.Aligned;
      maker.BlackIsZero = blackIsZero;
      TBitmap wrapped;
      ASSERT_TRUE(DecodeFaxTIFF(maker.WriteToString(), wrapped)) << blackIsZero;
      // The file's own sense is the one that shows the image as ImageMagick does.
      std::string want = expected;
      if (blackIsZero != page.BlackIsZero)
        for (char& ch : want) ch = char(~ch);
      std::string got = BlackBits(wrapped);
      // 203 = 25 * 8 + 3, so byte 25 of a row holds three pixels and five padding bits. Inverting
      // want also flips its padding, while BlackBits leaves it at 0, hence the mask 0xE0 on both
      // sides.
      for (size_t i = 25; i < got.size(); i += 26) {  // only 3 bits of each row's last byte are pixels
        got[i] = char(got[i] & 0xE0);
        want[i] = char(want[i] & 0xE0);
      }
      EXPECT_EQ(test::ToHex(got), test::ToHex(want)) << blackIsZero;
    }
  }
}

TEST(FaxTIFFTest, RefusesWhatItCannotDecode) {
  TBitmap bitmap;
  // A size no input has, so a decoder that touches the bitmap before failing is noticed.
  bitmap.SetSize(3, 3);
  const std::string g4 = LoadPage(Fixture("fax_g4.tif")).Strips.at(0);
  TPDFTIFFMaker huge;
  huge.Data = g4;
  huge.Columns = 60000;
  huge.Rows = 60000;
  huge.Coding = tcCCITT6;
  TPDFTIFFMaker garbage;
  garbage.Data = std::string(64, '\0');
  garbage.Columns = 100;
  garbage.Rows = 10;
  garbage.Coding = tcCCITT6;
  const std::string inputs[] = {"",
                                "not a tiff",
                                Fixture("rgb.tif"),
                                huge.WriteToString(),
                                garbage.WriteToString(),
                                Fixture("fax_g4.tif").substr(0, 200)};
  for (const auto& input : inputs) {
    EXPECT_FALSE(DecodeFaxTIFF(input, bitmap)) << input.size();
    EXPECT_EQ(bitmap.Width(), 3);  // unchanged
  }
}

}  // namespace
}  // namespace kavrel
