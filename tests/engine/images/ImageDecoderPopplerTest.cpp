// Image XObjects decoded by TPDFImageDecoder and by poppler from one-page files: fax data without
// end-of-line or end-of-block codes (as pdfimages extracts it), Lab with white points other than D65
// (and calibrated spaces, whose gray axis stays neutral), and JPX data of an Indexed space with samples
// of fewer than 8 bits (as pdftoppm draws them). Skipped where the poppler tool, or the encoder that
// makes a fixture, is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/images/uPDFImageDecoder.h"
#include "engine/images/uPDFTIFF.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

struct TPixel {
  int32_t R = 0, G = 0, B = 0;
};

TPixel PixelOf(TColor c) {
  return {TColorRed(c), TColorGreen(c), TColorBlue(c)};
}

// The pixels of a binary PPM (P6, 8 bits), rows top first; empty for anything else.
std::vector<TPixel> PPMPixels(const std::string& ppm, int32_t& width, int32_t& height) {
  if (ppm.size() < 2 || ppm[0] != 'P' || ppm[1] != '6') return {};
  size_t pos = 2;
  int32_t numbers[3] = {0, 0, 0};
  for (int32_t& n : numbers) {
    while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    while (pos < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[pos]))) n = n * 10 + (ppm[pos++] - '0');
  }
  ++pos;
  width = numbers[0];
  height = numbers[1];
  if (numbers[2] != 255 || ppm.size() < pos + size_t(width) * height * 3) return {};
  std::vector<TPixel> pixels;
  for (size_t i = 0; i < size_t(width) * height; ++i, pos += 3)
    pixels.push_back({uint8_t(ppm[pos]), uint8_t(ppm[pos + 1]), uint8_t(ppm[pos + 2])});
  return pixels;
}

// A one-page file showing the image (width x height samples) over a page of width x height x scale
// points.
std::string OneImageFile(const std::string& entries, const std::string& data, int32_t width, int32_t height,
                         int32_t scale) {
  const std::string w = std::to_string(width * scale), h = std::to_string(height * scale);
  const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
  return test::OnePageDocument(
      "/MediaBox [0 0 " + w + " " + h + "] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >>", "",
      {{4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
       {5, "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
               " " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"}});
}

// The image as pdftoppm draws it at 72 dpi over a page on which each sample covers scale x scale pixels:
// the pixel at the centre of each sample's square. Nothing when pdftoppm is missing or fails.
std::optional<std::vector<TPixel>> PopplerImage(const std::string& entries, const std::string& data, int32_t width,
                                                int32_t height, int32_t scale) {
  if (!test::ToolAvailable("pdftoppm")) return std::nullopt;
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in.pdf"), OneImageFile(entries, data, width, height, scale));
  if (test::RunCommand("pdftoppm -r 72 -aa no -aaVector no -singlefile " + test::ShellQuote(dir.File("in.pdf")) + " " +
                       test::ShellQuote(dir.File("out")))
          .ExitCode != 0)
    return std::nullopt;
  int32_t pw = 0, ph = 0;
  const std::vector<TPixel> page = PPMPixels(test::ReadFileBytes(dir.File("out.ppm")), pw, ph);
  if (pw != width * scale || ph != height * scale) return std::nullopt;
  std::vector<TPixel> samples;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      samples.push_back(page[size_t(y * scale + scale / 2) * pw + size_t(x * scale + scale / 2)]);
  return samples;
}

// The rows of a 1-bit image as pdfimages extracts them (a PBM's body, 1 black); nothing when pdfimages is
// missing or writes no PBM.
std::optional<std::string> PdfimagesRows(const std::string& entries, const std::string& data, int32_t width,
                                         int32_t height) {
  if (!test::ToolAvailable("pdfimages")) return std::nullopt;
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in.pdf"), OneImageFile(entries, data, width, height, 1));
  if (test::RunCommand("pdfimages " + test::ShellQuote(dir.File("in.pdf")) + " " + test::ShellQuote(dir.File("im")))
          .ExitCode != 0)
    return std::nullopt;
  const std::string pbm = test::ReadFileBytes(dir.File("im-000.pbm"));
  const size_t bytes = (size_t(width) + 7) / 8 * height;
  if (!pbm.starts_with("P4") || pbm.size() < bytes) return std::nullopt;
  return pbm.substr(pbm.size() - bytes);
}

// The image as our decoder shows it, sample by sample.
std::vector<TPixel> OurImage(const std::string& entries, const std::string& data, int32_t width, int32_t height) {
  TPDFStructure structure;
  TPDFStream* stream = structure.NewStream(data);
  stream->SetDictionary(PDFCast<TPDFDictionary>(structure.ParseObject(
      "<< /Width " + std::to_string(width) + " /Height " + std::to_string(height) + " " + entries + " >>")));
  TPDFImageDecoder decoder;
  decoder.LoadFromObject(stream);
  std::vector<TPixel> pixels;
  if (!decoder.Decoded() || decoder.Bitmap().Width() != width || decoder.Bitmap().Height() != height) return pixels;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) pixels.push_back(PixelOf(decoder.Bitmap().GetPixelColor(x, y)));
  return pixels;
}

int32_t LargestDifference(const std::vector<TPixel>& a, const std::vector<TPixel>& b) {
  if (a.size() != b.size()) return 256;
  int32_t largest = 0;
  for (size_t i = 0; i < a.size(); ++i)
    largest = std::max({largest, std::abs(a[i].R - b[i].R), std::abs(a[i].G - b[i].G), std::abs(a[i].B - b[i].B)});
  return largest;
}

// ---- Fax data ------------------------------------------------------------------------------------------

std::string TIFFFixture(const std::string& name) {
  return test::ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/tiff/" + name);
}

// The strip of a one-strip TIFF file, and whether the file names 0 black (the fax codes' white runs then
// show black, as PDF's BlackIs1 true shows them).
std::string FirstStrip(const std::string& tiff, bool* blackIsZero = nullptr) {
  TPDFTIFF reader;
  reader.LoadFromString(tiff);
  TTIFFPage page;
  if (!reader.GetPage(1, page) || page.Strips.size() != 1) return {};
  if (blackIsZero) *blackIsZero = page.BlackIsZero;
  return page.Strips[0];
}

// Fax data without fill bits rewritten bit by bit: every end-of-line code (eleven zeros, then a one) left
// out when dropEOLs, and everything from the cutAt-th such code on (1-based; 0 keeps all) left off; the
// last byte is filled with zeros.
std::string RewriteFax(const std::string& data, bool dropEOLs, int32_t cutAt) {
  std::string out;
  uint32_t acc = 0;
  int32_t held = 0;
  auto put = [&](int bit) {
    acc = acc << 1 | uint32_t(bit);
    if (++held == 8) {
      out += char(acc & 0xFF);
      held = 0;
      acc = 0;
    }
  };
  int32_t zeros = 0, codes = 0;
  for (const char c : data)
    for (int32_t b = 7; b >= 0; --b) {
      if (((uint8_t(c) >> b) & 1) == 0) {
        ++zeros;
        continue;
      }
      // Zeros before the code's eleven end the code before it (the data has no fill bits).
      const bool eol = zeros >= 11;
      if (eol) {
        for (; zeros > 11; --zeros) put(0);
        if (++codes == cutAt) {
          if (held) out += char((acc << (8 - held)) & 0xFF);
          return out;
        }
      }
      if (!(eol && dropEOLs)) {
        for (; zeros > 0; --zeros) put(0);
        put(1);
      }
      zeros = 0;
    }
  if (held) out += char((acc << (8 - held)) & 0xFF);
  return out;
}

TEST(ImageDecoderPoppler, FaxDataWithoutEndOfLineOrEndOfBlock) {
  // 203 x 61 pixels, the same picture in every coding; ref.pbm holds it (1 black).
  const std::string pbm = TIFFFixture("ref.pbm");
  const std::string rows = pbm.substr(pbm.size() - 26 * 61);
  std::vector<TPixel> expected;
  for (int32_t y = 0; y < 61; ++y)
    for (int32_t x = 0; x < 203; ++x) {
      const bool black = (uint8_t(rows[size_t(y) * 26 + x / 8]) >> (7 - x % 8)) & 1;
      expected.push_back(black ? TPixel{0, 0, 0} : TPixel{255, 255, 255});
    }
  struct TCase {
    const char* Name;
    const char* File;
    std::string Parms;
    bool DropEOLs;
    int32_t CutAt;  // the end-of-line code where the data is cut: 62 drops RTC, 1 drops EOFB
  };
  const std::vector<TCase> cases = {
      {"K 0 without end-of-line codes and RTC", "fax_g3.tif", "/K 0 /EndOfBlock false", true, 62},
      {"K 0 with end-of-line codes, no RTC", "fax_g3.tif", "/K 0 /EndOfLine true /EndOfBlock false", false, 62},
      {"K 4 with end-of-line codes, no RTC", "fax_g3_2d.tif", "/K 4 /EndOfLine true /EndOfBlock false", false, 62},
      {"K -1 without EOFB", "fax_g4.tif", "/K -1 /EndOfBlock false", false, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool blackIsZero = false;
    const std::string strip = FirstStrip(TIFFFixture(c.File), &blackIsZero);
    ASSERT_FALSE(strip.empty());
    const std::string data = RewriteFax(strip, c.DropEOLs, c.CutAt);
    const std::string entries = "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << " +
                                c.Parms + " /Columns 203 /Rows 61" + (blackIsZero ? " /BlackIs1 true" : "") + " >>";
    EXPECT_EQ(LargestDifference(OurImage(entries, data, 203, 61), expected), 0);
    if (const auto theirs = PdfimagesRows(entries, data, 203, 61)) EXPECT_EQ(test::ToHex(*theirs), test::ToHex(rows));
  }
  // Kept as a TIFF file (the document's image registry): rows without alignment or end-of-line codes
  // have no TIFF coding, so the file holds them decoded, as ImageMagick reads it.
  TPDFStructure structure;
  bool blackIsZero = false;
  TPDFStream* stream = structure.NewStream(RewriteFax(FirstStrip(TIFFFixture("fax_g3.tif"), &blackIsZero), true, 62));
  stream->SetDictionary(PDFCast<TPDFDictionary>(
      structure.ParseObject(std::string("<< /Width 203 /Height 61 /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                                        "/DecodeParms << /K 0 /Columns 203 ") +
                            (blackIsZero ? "/BlackIs1 true " : "") + ">> >>")));
  TPDFImageDecoder kept;
  kept.KeepEncoded = true;
  kept.LoadFromObject(stream);
  ASSERT_EQ(kept.KeptDataKind(), TPDFImageDecoder::kdTIFF);
  if (!test::ToolAvailable("convert")) return;
  const auto converted = test::RunWithInputFile("convert tiff:- pbm:-", kept.KeptData());
  ASSERT_TRUE(converted);
  ASSERT_GE(converted->size(), rows.size());
  EXPECT_EQ(test::ToHex(converted->substr(converted->size() - rows.size())), test::ToHex(rows));
}

// Fax data's bits are the image's samples: its colour space and Decode array show them, BlackIs1 turning
// the samples round first (an Indexed space whose first colour is white draws the black runs white).
TEST(ImageDecoderPoppler, FaxSamplesShownThroughTheirColourSpace) {
  if (!test::ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  bool blackIsZero = false;
  const std::string data = FirstStrip(TIFFFixture("fax_g4.tif"), &blackIsZero);
  ASSERT_FALSE(data.empty());
  const std::string parms =
      std::string("/DecodeParms << /K -1 /Columns 203 /Rows 61") + (blackIsZero ? " /BlackIs1 true" : "") + " >>";
  const std::string inverted =
      std::string("/DecodeParms << /K -1 /Columns 203 /Rows 61") + (blackIsZero ? "" : " /BlackIs1 true") + " >>";
  struct TCase {
    const char* Name;
    std::string Entries;
  };
  const std::vector<TCase> cases = {
      {"gray", "/ColorSpace /DeviceGray " + parms},
      {"Indexed, white first", "/ColorSpace [/Indexed /DeviceRGB 1 <ffffff000000>] " + parms},
      {"Indexed, two colours", "/ColorSpace [/Indexed /DeviceRGB 1 <ff2000004080>] " + parms},
      {"Indexed over gray, BlackIs1 turned", "/ColorSpace [/Indexed /DeviceGray 1 <ff00>] " + inverted},
      {"Indexed, Decode [1 0]", "/ColorSpace [/Indexed /DeviceRGB 1 <ffffff000000>] /Decode [1 0] " + parms},
      {"gray, Decode [1 0] and BlackIs1 turned", "/ColorSpace /DeviceGray /Decode [1 0] " + inverted},
      {"Separation",
       "/ColorSpace [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] "
       "/C1 [0 0.5 1] /N 1 >>] " +
           parms},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string entries = "/BitsPerComponent 1 /Filter /CCITTFaxDecode " + c.Entries;
    const auto theirs = PopplerImage(entries, data, 203, 61, 4);
    ASSERT_TRUE(theirs);
    const std::vector<TPixel> ours = OurImage(entries, data, 203, 61);
    ASSERT_EQ(ours.size(), theirs->size());
    // pdftoppm smooths a few edge pixels of a 1-bit image: the colours match, the pixels all but a few.
    size_t differing = 0;
    for (size_t i = 0; i < ours.size(); ++i) differing += LargestDifference({ours[i]}, {(*theirs)[i]}) > 8;
    EXPECT_LE(differing, ours.size() / 100) << differing << " of " << ours.size() << " pixels differ";
  }
}

// ---- Colour spaces ---------------------------------------------------------------------------------------

TEST(ImageDecoderPoppler, LabAndCalibratedSpacesOfAnyWhitePoint) {
  if (!test::ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  // L*, a*, b* with the Range [-128 127 -128 127]: near white, mid gray, and colours of every quarter.
  const int32_t lab[][3] = {{254, 128, 128}, {128, 128, 128}, {128, 188, 98}, {178, 88, 178},
                            {77, 148, 148},  {230, 138, 68},  {26, 128, 128}, {200, 128, 200}};
  std::string labSamples;
  for (const auto& p : lab) labSamples += test::Bytes({p[0], p[1], p[2]});
  const std::string rgbSamples = test::Bytes({255, 255, 255, 128, 128, 128, 200, 40, 90, 10, 160, 230});
  const std::string graySamples = test::Bytes({255, 128, 60, 0});
  struct TCase {
    const char* Name;
    std::string Space;
    const std::string& Samples;
    int32_t Width;
    bool Judged;  // compared with poppler (its calibrated spaces are not neutral: only the gray axis is)
  };
  const std::vector<TCase> cases = {
      {"Lab D50", "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]", labSamples, 8, true},
      {"Lab D65", "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>]", labSamples, 8, true},
      {"Lab illuminant A", "[/Lab << /WhitePoint [1.0985 1 0.3558] /Range [-128 127 -128 127] >>]", labSamples, 8,
       true},
      {"CalRGB D50", "[/CalRGB << /WhitePoint [0.9642 1 0.8249] >>]", rgbSamples, 4, false},
      {"CalGray D50", "[/CalGray << /WhitePoint [0.9642 1 0.8249] >>]", graySamples, 4, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string entries = "/ColorSpace " + c.Space + " /BitsPerComponent 8";
    const std::vector<TPixel> ours = OurImage(entries, c.Samples, c.Width, 1);
    ASSERT_EQ(ours.size(), size_t(c.Width));
    // White and gray stay neutral whatever the white point.
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_LE(std::abs(ours[i].R - ours[i].G), 1) << i;
      EXPECT_LE(std::abs(ours[i].B - ours[i].G), 1) << i;
    }
    EXPECT_GE(ours[0].G, 253);
    if (!c.Judged) continue;
    const auto theirs = PopplerImage(entries, c.Samples, c.Width, 1, 4);
    ASSERT_TRUE(theirs);
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_LE(LargestDifference({ours[i]}, {(*theirs)[i]}), 3) << i;
  }
}

// ---- JPX ---------------------------------------------------------------------------------------------------

TEST(ImageDecoderPoppler, JPXIndexedSamplesOfFewerThanEightBits) {
  if (!test::ToolAvailable("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  test::TTempDir dir;
  // 4 x 1 samples of 4 bits (raw input, one byte a sample), coded losslessly.
  test::WriteFileBytes(dir.File("in.raw"), test::Bytes({0, 5, 10, 15}));
  ASSERT_EQ(test::RunCommand("opj_compress -n 1 -F 4,1,1,4,u -i " + test::ShellQuote(dir.File("in.raw")) + " -o " +
                             test::ShellQuote(dir.File("out.jp2")) + " >/dev/null 2>&1")
                .ExitCode,
            0);
  const std::string jp2 = test::ReadFileBytes(dir.File("out.jp2"));
  std::string lookup;
  for (int32_t i = 0; i < 16; ++i) lookup += test::Bytes({i * 16, 255 - i * 16, i % 2 ? 255 : 0});
  const std::string entries =
      "/ColorSpace [/Indexed /DeviceRGB 15 <" + test::ToHex(lookup) + ">] /BitsPerComponent 4 /Filter /JPXDecode";
  std::vector<TPixel> expected;
  for (const int32_t i : {0, 5, 10, 15}) expected.push_back({i * 16, 255 - i * 16, i % 2 ? 255 : 0});
  EXPECT_EQ(LargestDifference(OurImage(entries, jp2, 4, 1), expected), 0);
  if (const auto theirs = PopplerImage(entries, jp2, 4, 1, 4)) EXPECT_EQ(LargestDifference(*theirs, expected), 0);
}

}  // namespace
}  // namespace kavrel
