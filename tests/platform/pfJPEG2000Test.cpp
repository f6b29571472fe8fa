/*
 * Compares DecodeJPEG2000 with the OpenJPEG command-line tools, which are run through the shell on
 * a computed sample pattern written to a temporary folder. The pattern starts as separate planes
 * and is interleaved into a PGM or PPM, or handed over as a raw file; the coded result is then
 * read both by the decoder and by opj_decompress, or checked against the pattern itself. A further
 * test patches or cuts good files to see that they are refused. Tests whose tools are missing are
 * skipped, not failed.
 */
#include "platform/pfJPEG2000.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

using namespace kavrel;
using kavrel::test::ReadFileBytes;
using kavrel::test::RunCapture;
using kavrel::test::ShellQuote;
using kavrel::test::ToolAvailable;
using kavrel::test::TTempDir;
using kavrel::test::WriteFileBytes;

namespace {

// Odd sizes make halving round up (to 19 and 12) and leave partial tiles: 16 x 16 tiles give three
// columns and two rows, the last ones 5 wide and 7 high. The raw format strings below repeat 37,23
// as text and must change together with these.
constexpr int kWidth = 37, kHeight = 23;

// Planar samples of the test pattern: components x height x width values of the given byte size,
// big-endian, as raw files of opj_compress hold them.
std::string PatternRaw(int components, int bytesPerSample) {
  std::string raw;
  for (int c = 0; c < components; ++c)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // For c = 1, x = 2, y = 3 at one byte this is 24 + 42 + 40 = 106. Larger values wrap when
        // masked: the last pixel of plane 0 is 252 + 66 = 318 and is stored as 62.
        const uint32_t v =
            static_cast<uint32_t>((x * (7 + c * 5) + y * (3 + c * 11) + c * 40) * (bytesPerSample == 2 ? 211 : 1));
        if (bytesPerSample == 2) raw += static_cast<char>((v >> 8) & 0xFF);
        raw += static_cast<char>(v & 0xFF);
      }
  return raw;
}

// Expects planar 8-bit samples. A component count other than 1 gives a P6 header, so raw must then
// hold three planes.
std::string Pnm(const std::string& raw, int components) {
  std::string pnm = std::string(components == 1 ? "P5" : "P6") + "\n" + std::to_string(kWidth) + " " +
                    std::to_string(kHeight) + "\n255\n";
  const size_t plane = static_cast<size_t>(kWidth) * kHeight;
  // Sample i of plane c lies at c * 851 + i, so the first pixel takes bytes 0, 851 and 1702.
  for (size_t i = 0; i < plane; ++i)
    for (int c = 0; c < components; ++c) pnm += raw[c * plane + i];
  return pnm;
}

// The samples of a binary PGM/PPM (maxval 255 or 65535, the high byte kept) interleaved; false when the
// text is no such file.
bool PnmSamples(const std::string& text, int& width, int& height, int& channels, std::string& samples) {
  size_t at = 0;
  // Takes the next word of the header. A # runs up to its newline, which the outer loop then skips
  // as white space; at the end of the text the word is empty, and atoi makes 0 of it.
  auto token = [&]() {
    while (at < text.size() && (isspace(static_cast<unsigned char>(text[at])) || text[at] == '#')) {
      if (text[at] == '#')
        while (at < text.size() && text[at] != '\n') ++at;
      else
        ++at;
    }
    const size_t start = at;
    while (at < text.size() && !isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(start, at - start);
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  channels = magic == "P5" ? 1 : 3;
  width = std::atoi(token().c_str());
  height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  // Exactly one white-space byte separates the header from the samples. Skipping more would
  // swallow samples that happen to have the value of a space or newline.
  ++at;
  const size_t count = static_cast<size_t>(width) * height * channels;
  const size_t step = maxval > 255 ? 2 : 1;
  // A text of just "P5" leaves at = 3, one past the end; the unsigned difference wraps to a huge
  // number, differs from the count of 0 and is refused.
  if (text.size() - at != count * step) return false;
  samples.clear();
  // With two bytes per sample this takes the first, which is the high byte, so 16-bit output can
  // be compared with 8-bit samples.
  for (size_t i = 0; i < count; ++i) samples += text[at + i * step];
  return true;
}

// Answers -1 for different lengths, which would pass an upper limit alone; callers must check for
// 0 or more as well.
int MaxDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return -1;
  int worst = 0;
  // The casts keep 0x80 and 0x7F one apart where char is signed, instead of 255.
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
  return worst;
}

}  // namespace

// Files made by opj_compress decode to what opj_decompress writes.
TEST(PfJPEG2000, MatchesOpjDecompress) {
  if (!ToolAvailable("opj_compress") || !ToolAvailable("opj_decompress")) GTEST_SKIP() << "OpenJPEG tools missing";
  struct Case {
    const char* Name;
    int Components;
    int BytesPerSample;
    const char* RawFormat;  // for raw input; empty: PGM/PPM input
    const char* Options;
    const char* Extension;
    const char* DecodeOptions;
    // The decoded samples are also compared with the pattern itself, but just for 8-bit PGM/PPM
    // input; the raw cases are judged against opj_decompress alone.
    bool Lossless;
    int ColorSpace;  // -1: not judged
    // Largest difference allowed per sample. Lossy cases can still ask for 0, because both
    // decoders read the same coded file.
    int Tolerance;
  } cases[] = {
      {"gray lossless", 1, 1, "", "-n 3", "j2k", "", true, 1, 0},
      {"RGB lossless JP2", 3, 1, "", "-n 3", "jp2", "", true, 2, 0},
      {"RGB lossy JP2", 3, 1, "", "-n 3 -r 20", "jp2", "", false, 2, 0},
      {"gray lossy tiles", 1, 1, "", "-n 2 -t 16,16 -r 10", "j2k", "", false, 1, 0},
      {"RGB subsampled", 3, 1, "", "-n 2 -s 2,2", "j2k", "-upsample", false, -1, 0},
      {"16-bit gray", 1, 2, "37,23,1,16,u", "-n 3", "j2k", "", true, 1, 0},
      {"signed gray", 1, 1, "37,23,1,8,s", "-n 3", "j2k", "", true, 1, 0},
      {"4:2:0 YCC", 3, 1, "37,23,3,8,u@1x1:2x2:2x2", "-n 2 -mct 0", "j2k", "", false, 2, 3},
  };
  TTempDir dir;
  for (const Case& c : cases) {
    const std::string raw = PatternRaw(c.Components, c.BytesPerSample);
    std::string input = dir.File(std::string("in.") + (*c.RawFormat ? "raw" : (c.Components == 1 ? "pgm" : "ppm")));
    WriteFileBytes(input, *c.RawFormat ? raw : Pnm(raw, c.Components));
    if (std::string(c.RawFormat).find('@') != std::string::npos) {
      // Subsampled raw input holds each plane at its own size.
      std::string planes = raw.substr(0, kWidth * kHeight);
      const int w2 = (kWidth + 1) / 2, h2 = (kHeight + 1) / 2;
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h2; ++y)
          for (int x = 0; x < w2; ++x) planes += static_cast<char>(100 + p * 30 + x - y);
      WriteFileBytes(input, planes);
    }
    const std::string coded = dir.File(std::string("x.") + c.Extension);
    const std::string out = dir.File(c.Components == 1 ? "out.pgm" : "out.ppm");
    std::string ignored;
    // The paths are quoted, while the options stay unquoted because they hold several arguments.
    ASSERT_TRUE(RunCapture("opj_compress -i " + ShellQuote(input) + " -o " + ShellQuote(coded) + " " + c.Options +
                               (*c.RawFormat ? std::string(" -F ") + c.RawFormat : std::string()),
                           ignored))
        << c.Name;
    ASSERT_TRUE(RunCapture("opj_decompress -i " + ShellQuote(coded) + " -o " + ShellQuote(out) + " " + c.DecodeOptions,
                           ignored))
        << c.Name;
    int width = 0, height = 0, channels = 0;
    std::string expected;
    ASSERT_TRUE(PnmSamples(ReadFileBytes(out), width, height, channels, expected)) << c.Name;
    TJPEG2000Image image;
    ASSERT_TRUE(DecodeJPEG2000(ReadFileBytes(coded), image)) << c.Name;
    EXPECT_EQ(image.Width, width) << c.Name;
    EXPECT_EQ(image.Height, height) << c.Name;
    EXPECT_EQ(image.Components, c.Components) << c.Name;
    if (c.ColorSpace >= 0) {
      EXPECT_EQ(image.ColorSpace, c.ColorSpace) << c.Name;
    }
    EXPECT_LE(MaxDifference(image.Samples, expected), c.Tolerance) << c.Name;
    // Catches the -1 of a length mismatch, which the limit above lets through.
    EXPECT_GE(MaxDifference(image.Samples, expected), 0) << c.Name;
    if (c.Lossless && c.BytesPerSample == 1 && !std::string(c.RawFormat).size()) {
      std::string interleaved = Pnm(raw, c.Components);
      // Drops the header by keeping the last raw.size() bytes: for gray, 864 - 851 = 13 header
      // bytes go.
      interleaved = interleaved.substr(interleaved.size() - raw.size());
      EXPECT_EQ(image.Samples, interleaved) << c.Name;
    }
  }
}

// Four components (written and read back as planar raw files).
TEST(PfJPEG2000, FourComponents) {
  if (!ToolAvailable("opj_compress") || !ToolAvailable("opj_decompress")) GTEST_SKIP() << "OpenJPEG tools missing";
  TTempDir dir;
  const std::string raw = PatternRaw(4, 1);
  WriteFileBytes(dir.File("in.raw"), raw);
  for (const char* extension : {"j2k", "jp2"}) {
    const std::string coded = dir.File(std::string("x.") + extension);
    std::string ignored;
    ASSERT_TRUE(RunCapture(
        "opj_compress -i " + ShellQuote(dir.File("in.raw")) + " -o " + ShellQuote(coded) + " -n 3 -F 37,23,4,8,u",
        ignored));
    TJPEG2000Image image;
    ASSERT_TRUE(DecodeJPEG2000(ReadFileBytes(coded), image)) << extension;
    ASSERT_EQ(image.Components, 4);
    // Stops the test here on a wrong size, since the loop below indexes up to 4 * 851 samples.
    ASSERT_EQ(image.Samples.size(), raw.size());
    // Lossless: every sample equals the planar input.
    const size_t plane = static_cast<size_t>(kWidth) * kHeight;
    // Counted rather than expected one by one, so a broken decode gives one message instead of up
    // to 3404.
    int mismatches = 0;
    for (size_t i = 0; i < plane; ++i)
      for (size_t c = 0; c < 4; ++c) mismatches += image.Samples[i * 4 + c] != raw[c * plane + i];
    EXPECT_EQ(mismatches, 0) << extension;
  }
}

// Damaged or hostile data gives false (and an empty image), quickly and without big allocations.
TEST(PfJPEG2000, DamagedData) {
  if (!ToolAvailable("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  TTempDir dir;
  WriteFileBytes(dir.File("in.pgm"), Pnm(PatternRaw(1, 1), 1));
  std::string ignored;
  ASSERT_TRUE(RunCapture(
      "opj_compress -i " + ShellQuote(dir.File("in.pgm")) + " -o " + ShellQuote(dir.File("x.j2k")) + " -n 3", ignored));
  ASSERT_TRUE(RunCapture(
      "opj_compress -i " + ShellQuote(dir.File("in.pgm")) + " -o " + ShellQuote(dir.File("x.jp2")) + " -n 3", ignored));
  const std::string j2k = ReadFileBytes(dir.File("x.j2k"));
  const std::string jp2 = ReadFileBytes(dir.File("x.jp2"));
  // The fixed offsets used for patching hold only if the file starts with the SOC marker directly
  // followed by SIZ.
  ASSERT_EQ(j2k.substr(0, 4), std::string("\xFF\x4F\xFF\x51", 4));
  // SIZ fields: Xsiz at byte 8, Ysiz 12, XTsiz 24, YTsiz 28, Csiz 40.
  auto patched = [&](size_t at, const std::string& bytes) {
    // Overwrites bytes in a copy without changing the length, so the later fields keep their
    // offsets.
    std::string d = j2k;
    d.replace(at, bytes.size(), bytes);
    return d;
  };
  const size_t codestream = jp2.find(std::string("\xFF\x4F\xFF\x51", 4));
  ASSERT_NE(codestream, std::string::npos);
  std::string jp2Huge = jp2;
  // 0xEA60 is 60000, so Xsiz and Ysiz together claim 3.6 billion pixels for a small file.
  jp2Huge.replace(codestream + 8, 8, std::string("\x00\x00\xEA\x60\x00\x00\xEA\x60", 8));
  // Strings with zero bytes carry an explicit length, or they would end at the first zero. The JP2
  // without codestream is cut 8 bytes early to remove the head of the box around it as well; the
  // codestream without tiles is cut at the first SOT marker (FF 90) and closed with EOC (FF D9).
  struct Case {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"empty", ""},
      {"garbage", "garbage that is no image"},
      {"SOC and SIZ marker only", std::string("\xFF\x4F\xFF\x51", 4)},
      {"main header cut", j2k.substr(0, 30)},
      {"no components", patched(40, std::string("\x00\x00", 2))},
      {"too many components", patched(40, std::string("\x00\x11", 2))},
      {"zero tile width", patched(24, std::string(4, '\0'))},
      {"huge image claim", patched(8, std::string("\x00\x00\xEA\x60\x00\x00\xEA\x60", 8))},
      {"62500 one-pixel tiles", patched(8, std::string("\x00\x00\x00\xFA\x00\x00\x00\xFA", 8))
                                    .replace(24, 8, std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8))},
      {"JP2 without codestream", jp2.substr(0, codestream - 8)},
      {"JP2 huge image claim", jp2Huge},
      {"codestream without tiles", j2k.substr(0, j2k.find(std::string("\xFF\x90", 2))) + std::string("\xFF\xD9", 2)},
  };
  for (const Case& c : cases) {
    TJPEG2000Image image;
    // A value left from before must be cleared by the refusal, not merely stay unset.
    image.Width = 5;
    EXPECT_FALSE(DecodeJPEG2000(c.Data, image)) << c.Name;
    EXPECT_EQ(image.Width, 0) << c.Name;
    EXPECT_TRUE(image.Samples.empty()) << c.Name;
  }
  // Cut anywhere inside the tile data: no crash, and a success still has the full size.
  for (size_t cut = j2k.size() / 2; cut < j2k.size(); cut += 37) {
    TJPEG2000Image image;
    // Either answer is accepted for cut data; a success must still deliver the full 851 samples.
    if (DecodeJPEG2000(std::string_view(j2k).substr(0, cut), image)) {
      EXPECT_EQ(image.Width, kWidth);
      EXPECT_EQ(image.Samples.size(), static_cast<size_t>(kWidth) * kHeight);
    }
  }
  // The unpatched files decode, so the refusals above come from the damage and not from the files.
  // The second call reuses an image that is already filled.
  TJPEG2000Image image;
  EXPECT_TRUE(DecodeJPEG2000(j2k, image));
  EXPECT_TRUE(DecodeJPEG2000(jp2, image));
}
