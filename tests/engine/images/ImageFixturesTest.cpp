// Small image XObjects of every colour space, bit depth, Decode array, mask kind and filter, written by the
// test into one PDF file, decoded by TPDFImageDecoder and judged by `pdfimages -png` of that file (one run
// for the whole table). The codec fixtures are made by outside encoders (cjpeg, ImageMagick's convert,
// opj_compress) and skipped when those are missing. Each fixture names the tolerance it is judged by
// (tests/engine/images/ImageJudge.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFStructure.h"
#include "tests/engine/images/ImageJudge.h"
#include "tests/engine/images/OurImages.h"
#include "tests/support/Bombs.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::Deflate;
using test::TListedImage;
using test::TOurImage;
using test::TPlainImage;

// These sizes are also written out as numbers in the fixtures below: the mask objects say /Width 7
// /Height 5, the predictor parameters say /Columns 7, and the row lengths 21 and 4 passed to
// PNGPredicted follow from a width of 7. All of them have to change together.
constexpr int32_t kWidth = 7, kHeight = 5;  // an odd width: rows of bit samples end inside a byte

// ---- Sample data and encoders ---------------------------------------------------------------------------

// Samples of `components` per pixel at `bits` each, rows padded to whole bytes, from value(x, y, c) taken
// modulo 2^bits. 16-bit samples are big-endian.
std::string Samples(int32_t width, int32_t height, int32_t components, int32_t bits,
                    const std::function<uint32_t(int32_t, int32_t, int32_t)>& value) {
  std::string out;
  const uint32_t mask = bits == 16 ? 0xFFFF : (1u << bits) - 1;
  for (int32_t y = 0; y < height; ++y) {
    // The accumulator starts afresh on each row, so no bits cross a row boundary. Bits already
    // written out may stay in its upper part; they do no harm because only the lowest `held` bits
    // are read.
    uint32_t acc = 0;
    int32_t held = 0;
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < components; ++c) {
        acc = acc << bits | (value(x, y, c) & mask);
        held += bits;
        while (held >= 8) {
          out += static_cast<char>((acc >> (held - 8)) & 0xFF);
          held -= 8;
        }
      }
    // The last partial byte is filled with zero bits on the right. Seven 1-bit samples leave held
    // at 7, so they move up by one and the lowest bit of the byte is padding.
    if (held > 0) out += static_cast<char>((acc << (8 - held)) & 0xFF);
  }
  return out;
}

// A pattern that reaches every value of small depths and spreads over 8 and 16 bits.
uint32_t Pattern(int32_t x, int32_t y, int32_t c, int32_t bits) {
  // The products are mixed so that neighbouring pixels and components differ. At x = 1, y = 0, c =
  // 0 the sum is 37: a 4-bit sample keeps 37 & 15 = 5, an 8-bit one 259 & 255 = 3, and a 16-bit
  // one 37 * 613 = 22681. The cut to the depth happens in Samples, not here.
  const uint32_t v = static_cast<uint32_t>(x * 37 + y * 91 + c * 53 + x * y * 11);
  return bits == 16 ? v * 613u : bits == 8 ? v * 7u : v;
}

std::string Samples(int32_t components, int32_t bits) {
  return Samples(kWidth, kHeight, components, bits,
                 [&](int32_t x, int32_t y, int32_t c) { return Pattern(x, y, c, bits); });
}

// PNG predictors over rows of rowBytes: each row takes its own filter (cycling None, Sub, Up, Average,
// Paeth) with bytesPerPixel as the distance of Sub.
std::string PNGPredicted(const std::string& data, size_t rowBytes, size_t bytesPerPixel) {
  std::string out;
  // The row above the first one counts as all zeros, which PNG prescribes, so Up on row 0 would
  // leave the bytes unchanged.
  std::string previous(rowBytes, '\0');
  for (size_t row = 0; row * rowBytes < data.size(); ++row) {
    const std::string line = data.substr(row * rowBytes, rowBytes);
    const int filter = static_cast<int>(row % 5);
    // The filter number goes in front of its row, so each output row is one byte longer than
    // rowBytes. With five rows every filter is used exactly once.
    out += static_cast<char>(filter);
    for (size_t i = 0; i < line.size(); ++i) {
      // The neighbours a (left), b (above) and c (above left) are taken from the unfiltered data,
      // since a decoder has those bytes already restored when it reaches x. Left of the first
      // pixel they are zero.
      const int x = static_cast<uint8_t>(line[i]),
                a = i >= bytesPerPixel ? static_cast<uint8_t>(line[i - bytesPerPixel]) : 0,
                b = static_cast<uint8_t>(previous[i]),
                c = i >= bytesPerPixel ? static_cast<uint8_t>(previous[i - bytesPerPixel]) : 0;
      int predicted = 0;
      if (filter == 1) predicted = a;
      if (filter == 2) predicted = b;
      if (filter == 3) predicted = (a + b) / 2;
      if (filter == 4) {
        // Paeth takes the neighbour nearest to a + b - c, and ties go to a, then b. For a = 10, b
        // = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is chosen.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The difference is kept modulo 256: x = 3 with a prediction of 10 gives -7, stored as 249,
      // and the decoder's addition wraps back to 3.
      out += static_cast<char>((x - predicted) & 0xFF);
    }
    // The raw row is kept, not the filtered one, because the next row is predicted from restored
    // bytes.
    previous = line;
  }
  return out;
}

// LZW with 9-bit codes only: a clear code, then every byte as its literal code, a new clear code well
// before the table would widen the codes, and the end code.
std::string LZWLiterals(const std::string& data) {
  std::string out;
  uint32_t acc = 0;
  int32_t held = 0;
  // Codes are packed with the highest bit first, the order LZWDecode reads. At most 7 bits are
  // left over from the code before, so held peaks at 16.
  auto put = [&](uint32_t code) {
    acc = acc << 9 | code;
    held += 9;
    while (held >= 8) {
      out += static_cast<char>((acc >> (held - 8)) & 0xFF);
      held -= 8;
    }
  };
  for (size_t i = 0; i < data.size(); ++i) {
    // A decoder adds one table entry for each code after the first following a clear, starting at
    // 258. With 200 literals the table ends at 456, short of the 511 region where codes become 10
    // bits wide. The test at i = 0 also puts the clear code that opens the data.
    if (i % 200 == 0) put(256);
    put(static_cast<uint8_t>(data[i]));
  }
  put(257);
  // The end code seldom finishes on a byte boundary, so its remaining bits are moved to the top of
  // a last byte.
  if (held > 0) out += static_cast<char>((acc << (8 - held)) & 0xFF);
  return out;
}

// Run-length: runs of two or more equal bytes as repeats, the rest as literal runs, then the end byte.
std::string RunLength(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size();) {
    size_t run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      // A repeat is stored as 257 minus its length: four equal bytes give 253. The limit of 128
      // gives 129 at the lowest, so a repeat cannot be mistaken for the end byte 128.
      out += static_cast<char>(257 - run);
      out += data[i];
      i += run;
      continue;
    }
    // The byte at i is known to differ from the next one, so it opens a literal run. The run grows
    // until the two bytes ahead are equal, leaving that pair to be stored as a repeat: "abcc"
    // gives the literal "ab", then a repeat of "c". At most 128 bytes are taken, so the length
    // byte stays at 127 or below.
    size_t literal = 1;
    while (i + literal < data.size() && literal < 128 &&
           !(i + literal + 1 < data.size() && data[i + literal] == data[i + literal + 1]))
      ++literal;
    out += static_cast<char>(literal - 1);
    out += data.substr(i, literal);
    i += literal;
  }
  out += static_cast<char>(128);
  return out;
}

std::string ASCIIHex(const std::string& data) {
  std::string hex = test::ToHex(data);
  // A newline goes after every 60 digits, which the filter must skip as white space. The step is
  // 61 because each inserted newline moves the following digits by one.
  for (size_t i = 60; i < hex.size(); i += 61) hex.insert(i, "\n");
  return hex + ">";
}

std::string ASCII85(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 4) {
    const size_t n = std::min<size_t>(4, data.size() - i);
    uint32_t v = 0;
    // A short last group is filled with zero bytes on the right, so its real bytes keep their high
    // positions in the 32-bit value.
    for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<uint8_t>(data[i + k]) : 0);
    // The short form z stands for four whole zero bytes. A partial group of zeros must be written
    // out in digits, otherwise the decoder would return four bytes instead of n.
    if (v == 0 && n == 4) {
      out += 'z';
      continue;
    }
    char digits[5];
    // Base-85 digits come out lowest first, so the array is filled from its end.
    for (int k = 4; k >= 0; --k) {
      digits[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    // A group of n bytes needs n + 1 digits. The single byte ff becomes the value ff000000, whose
    // first two digits are both 81, so "rr" is written and the other three are dropped.
    out.append(digits, n + 1);
  }
  return out + "~>";
}

// A binary PPM (3 components) or PGM (1) of the pattern, for the outside encoders.
std::string PNM(int32_t components) {
  // The picture is 28 x 20, four times the fixture size in each direction. Samples step by 9
  // across and 5 down, a gentler gradient than Pattern, and wrap modulo 256 where the sum passes
  // 255.
  return std::string(components == 3 ? "P6\n" : "P5\n") + std::to_string(kWidth * 4) + " " +
         std::to_string(kHeight * 4) + "\n255\n" +
         Samples(kWidth * 4, kHeight * 4, components, 8,
                 [](int32_t x, int32_t y, int32_t c) { return static_cast<uint32_t>(x * 9 + y * 5 + c * 80); });
}

// The output of an outside command that reads the input file named by {in} and writes {out}; nothing when
// the command fails or is missing.
std::optional<std::string> Encoded(const std::string& command, const std::string& input, const char* inName,
                                   const char* outName) {
  // The extension in outName matters: convert and opj_compress choose the output format from it,
  // so out.jp2 and out.j2k give different containers for the same command.
  test::TTempDir dir;
  test::WriteFileBytes(dir.File(inName), input);
  std::string line = command;
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"{in}", dir.File(inName)}, {"{out}", dir.File(outName)}}) {
    // Only the first occurrence of each placeholder is replaced, so a command names {in} and {out}
    // once each. The paths are quoted for the shell here and must not be quoted again in the
    // command.
    const size_t at = line.find(key);
    if (at != std::string::npos) line.replace(at, key.size(), test::ShellQuote(value));
  }
  if (test::RunCommand(line).ExitCode != 0) return std::nullopt;
  std::string out = test::ReadFileBytes(dir.File(outName));
  // An empty output counts as a failure even when the command reports success, so a fixture is
  // skipped rather than built around no data.
  if (out.empty()) return std::nullopt;
  return out;
}

// The strip bytes of a one-strip little- or big-endian TIFF file; empty when it has no single strip.
std::string TIFFStrip(const std::string& tiff) {
  if (tiff.size() < 8) return "";
  const bool little = tiff[0] == 'I';
  // Reads an unsigned number in the file's byte order, the most significant byte first into v. A
  // read past the end gives 0, so a cut-off directory yields zero fields and is turned down by the
  // checks at the end.
  auto u = [&](size_t at, int bytes) -> uint32_t {
    uint32_t v = 0;
    if (at + static_cast<size_t>(bytes) > tiff.size()) return 0;
    for (int k = 0; k < bytes; ++k) {
      const uint32_t b = static_cast<uint8_t>(tiff[at + static_cast<size_t>(little ? bytes - 1 - k : k)]);
      v = v << 8 | b;
    }
    return v;
  };
  const uint32_t ifd = u(4, 4);
  const uint32_t entries = u(ifd, 2);
  uint32_t offset = 0, count = 0, strips = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    // The directory starts with a 2-byte entry count, and each entry is 12 bytes: tag, type,
    // number of values, then the value field.
    const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
    const uint32_t tag = u(e, 2), type = u(e + 2, 2), n = u(e + 4, 4);
    // A 16-bit value (type 3) fills only the first two bytes of the value field. Reading four
    // bytes there would shift it up by 16 bits in a big-endian file.
    const uint32_t value = type == 3 ? u(e + 8, 2) : u(e + 8, 4);
    // The number of values of this tag is the number of strips. Only when it is 1 does the field
    // hold the offset itself; with more strips it points to a table, which is why the result is
    // refused below.
    if (tag == 273) offset = value, strips = n;
    if (tag == 279) count = value;
  }
  // The length is compared with what remains after the offset rather than added to the offset, so
  // a huge count cannot wrap round and pass.
  if (strips != 1 || offset >= tiff.size() || count > tiff.size() - offset) return "";
  return tiff.substr(offset, count);
}

// ---- The table -----------------------------------------------------------------------------------------

// One image XObject: its entries (Width, Height, Type and Subtype are added) and data, objects it refers
// to as "@1" .. "@9" (made as further objects), and the tolerance each pdfimages row of it is judged by.
struct TFixture {
  std::string Name;
  // The order of the entries is free, but they must not repeat those FixtureFile puts in front. A
  // marker such as @1 becomes a reference to Objects[0].
  std::string Entries;
  std::string Data;
  std::vector<std::pair<std::string, std::string>> Objects;  // entries (or a whole body for "<<" / "["), data
  // The default name does a second job: only fixtures with exactly "lossless" here take part in
  // the check that the two pdfimages runs show the same pixels.
  std::string Tolerance = "lossless";
  std::string MaskTolerance = "lossless";
  int32_t Width = kWidth, Height = kHeight;
  // A skipped fixture keeps its place in the table and its object number, but nothing is written
  // for it to the PDF.
  bool Skip = false;  // an outside encoder was missing
  // A decoder fault reported and waiting for a fix: a disagreement is printed, not failed. Cleared when
  // the fault is mended.
  std::string KnownFault;
};

std::string Type2(const char* c0, const char* c1) {
  return std::string("<< /FunctionType 2 /Domain [0 1] /C0 [") + c0 + "] /C1 [" + c1 + "] /N 1 >>";
}

std::vector<TFixture> Fixtures() {
  std::vector<TFixture> f;
  // The returned pointer is meant for filling in further fields at once. It points into the
  // vector, so the next add may move the fixtures and leave it dangling.
  auto add = [&](std::string name, std::string entries, std::string data, std::string tolerance = "lossless") {
    TFixture fixture;
    fixture.Name = std::move(name);
    fixture.Entries = std::move(entries);
    fixture.Data = std::move(data);
    fixture.Tolerance = std::move(tolerance);
    f.push_back(std::move(fixture));
    return &f.back();
  };
  // Device spaces at every depth.
  for (int32_t bits : {1, 2, 4, 8, 16}) {
    const std::string b = " /BitsPerComponent " + std::to_string(bits);
    // The 16-bit depth has its own tolerance, and the test also takes pdfimages' default format
    // instead of its PNG for these rows.
    add("gray " + std::to_string(bits), "/ColorSpace /DeviceGray" + b, Samples(1, bits),
        bits == 16 ? "16-bit" : "lossless");
    add("RGB " + std::to_string(bits), "/ColorSpace /DeviceRGB" + b, Samples(3, bits),
        bits == 16 ? "16-bit" : "lossless");
  }
  add("CMYK 8", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", Samples(4, 8), "CMYK");
  add("CMYK 4", "/ColorSpace /DeviceCMYK /BitsPerComponent 4", Samples(4, 4), "CMYK");
  // Decode arrays.
  add("gray 8 inverted", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", Samples(1, 8));
  add("gray 1 inverted", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", Samples(1, 1));
  // Decode maps 0 to 0.2 and 15 to 0.8, so a sample of 5 becomes 0.2 + 5 * 0.6 / 15 = 0.4.
  add("gray 4 partial", "/ColorSpace /DeviceGray /BitsPerComponent 4 /Decode [0.2 0.8]", Samples(1, 4),
      "tint transform");
  // Each component has its own pair here: red is kept, green is inverted and blue is halved, so a
  // decoder that applies the first pair to every component is caught.
  add("RGB 8 partial", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [0 1 1 0 0 0.5]", Samples(3, 8),
      "tint transform");
  // Indexed over the device spaces; indexes above hival (the pattern reaches 15 and 255).
  std::string rgbLookup, grayLookup, cmykLookup;
  // Twelve entries match the hival of 11 used below. The factors keep the bytes in range up to i =
  // 11, where the RGB entry is 220, 35, 225 and the gray one 231.
  for (int i = 0; i < 12; ++i) {
    rgbLookup += test::Bytes({i * 20, 255 - i * 20, (i * 67) & 255});
    grayLookup += static_cast<char>(i * 21);
    cmykLookup += test::Bytes({i * 20, 0, 255 - i * 20, i & 1 ? 40 : 0});
  }
  // The index x + y * 3 runs up to 18, so the lower right part of the image lies beyond the last
  // lookup entry, 11.
  add("Indexed RGB 8", "/ColorSpace [/Indexed /DeviceRGB 11 <" + test::ToHex(rgbLookup) + ">] /BitsPerComponent 8",
      Samples(kWidth, kHeight, 1, 8, [](int32_t x, int32_t y, int32_t) { return static_cast<uint32_t>(x + y * 3); }));
  add("Indexed RGB 4 above hival",
      "/ColorSpace [/Indexed /DeviceRGB 11 <" + test::ToHex(rgbLookup) + ">] /BitsPerComponent 4", Samples(1, 4));
  add("Indexed RGB 1", "/ColorSpace [/Indexed /DeviceRGB 1 <ff0000 0000ff>] /BitsPerComponent 1", Samples(1, 1));
  // Four entries of three bytes make the 12 bytes of the lookup, which is given as a stream
  // instead of a string.
  add("Indexed RGB 2 lookup stream", "/ColorSpace [/Indexed /DeviceRGB 3 @1] /BitsPerComponent 2", Samples(1, 2))
      ->Objects = {{"", rgbLookup.substr(0, 12)}};
  // The remainder keeps each index within the 12 entries, so this fixture tests the lookup alone.
  add("Indexed gray 8", "/ColorSpace [/Indexed /DeviceGray 11 <" + test::ToHex(grayLookup) + ">] /BitsPerComponent 8",
      Samples(kWidth, kHeight, 1, 8,
              [](int32_t x, int32_t y, int32_t) { return static_cast<uint32_t>((x + y) % 12); }));
  add("Indexed CMYK 8", "/ColorSpace [/Indexed /DeviceCMYK 11 <" + test::ToHex(cmykLookup) + ">] /BitsPerComponent 8",
      Samples(kWidth, kHeight, 1, 8, [](int32_t x, int32_t y, int32_t) { return static_cast<uint32_t>((x + y) % 12); }),
      "CMYK");
  // ICC-based spaces whose stream is no real profile: both sides fall back to the alternate space or N.
  add("ICCBased N 1", "/ColorSpace [/ICCBased @1] /BitsPerComponent 8", Samples(1, 8))->Objects = {
      {"/N 1", "no profile"}};
  add("ICCBased N 3", "/ColorSpace [/ICCBased @1] /BitsPerComponent 8", Samples(3, 8))->Objects = {
      {"/N 3", "no profile"}};
  add("ICCBased N 3 Alternate", "/ColorSpace [/ICCBased @1] /BitsPerComponent 8", Samples(3, 8))->Objects = {
      {"/N 3 /Alternate /DeviceRGB", "no profile"}};
  add("ICCBased N 4", "/ColorSpace [/ICCBased @1] /BitsPerComponent 8", Samples(4, 8), "CMYK")->Objects = {
      {"/N 4", "no profile"}};
  add("Indexed over ICCBased",
      "/ColorSpace [/Indexed [/ICCBased @1] 11 <" + test::ToHex(rgbLookup) + ">] /BitsPerComponent 4", Samples(1, 4))
      ->Objects = {{"/N 3", "no profile"}};
  // Calibrated spaces near sRGB (white point D65, gamma 2.2, sRGB's primaries): taken as gray and RGB by
  // us, converted by poppler. And Lab.
  add("CalGray", "/ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>] /BitsPerComponent 8",
      Samples(1, 8), "calibrated");
  add("CalRGB",
      "/ColorSpace [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] /Matrix [0.4124 0.2126 0.0193 "
      "0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>] /BitsPerComponent 8",
      Samples(3, 8), "calibrated");
  // Without a Decode array the 8-bit samples spread over 0 to 100 for L and over Range for a and
  // b, so 255 stands for a = 100 here.
  add("Lab", "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] /BitsPerComponent 8",
      Samples(3, 8), "Lab");
  // With this Range an a or b sample s means exactly s - 128. The white point also differs from
  // the fixture above.
  add("Lab D50",
      "/ColorSpace [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>] /BitsPerComponent 8",
      Samples(3, 8), "Lab");
  // Separation and DeviceN through their tint transforms.
  add("Separation type 2 to RGB",
      "/ColorSpace [/Separation /Spot /DeviceRGB " + Type2("1 1 1", "0.2 0.4 0.6") + "] /BitsPerComponent 8",
      Samples(1, 8), "tint transform");
  // The program pushes 1, swaps it under the tint and subtracts, giving 1 - t: a tint of 0.25
  // becomes gray 0.75. A type 4 function has to be a stream, hence the further object.
  add("Separation type 4 to gray", "/ColorSpace [/Separation /Spot /DeviceGray @1] /BitsPerComponent 8", Samples(1, 8),
      "tint transform")
      ->Objects = {{"/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 exch sub }"}};
  add("Separation type 2 to CMYK",
      "/ColorSpace [/Separation /Spot /DeviceCMYK " + Type2("0 0 0 0", "0.1 0.7 0.2 0.1") + "] /BitsPerComponent 8",
      Samples(1, 8), "CMYK");
  // From the stack A B the program computes the mean, rolls it to the bottom and swaps the other
  // two, leaving mean, B, A as red, green, blue. A = 1 and B = 0 give 0.5 0 1, so exchanged
  // colorants or results show up.
  add("DeviceN type 4 to RGB", "/ColorSpace [/DeviceN [/A /B] /DeviceRGB @1] /BitsPerComponent 8", Samples(2, 8),
      "tint transform")
      ->Objects = {{"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy add 2 div 3 1 roll exch }"}};
  add("DeviceN type 2 to gray 4-bit",
      "/ColorSpace [/DeviceN [/A] /DeviceGray " + Type2("1", "0") + "] /BitsPerComponent 4", Samples(1, 4),
      "tint transform");
  // The base space has one component, so each lookup entry is a single byte holding a tint. Index
  // 1 reads 55, a tint of 1/3, which the function turns into about 0.667 0.833 1.
  add("Indexed over Separation",
      "/ColorSpace [/Indexed [/Separation /Spot /DeviceRGB " + Type2("1 1 1", "0 0.5 1") +
          "] 3 <00 55 aa ff>] "
          "/BitsPerComponent 2",
      Samples(1, 2), "tint transform");
  // Masks: a soft mask, a Mask stream, the image as a stencil mask.
  TFixture* soft = add("SMask", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask @1", Samples(3, 8));
  soft->Objects = {
      {"/Type /XObject /Subtype /Image /Width 7 /Height 5 /ColorSpace /DeviceGray /BitsPerComponent 8", Samples(1, 8)}};
  TFixture* masked = add("Mask stream", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask @1", Samples(1, 8));
  masked->Objects = {
      {"/Type /XObject /Subtype /Image /Width 7 /Height 5 /ImageMask true /BitsPerComponent 1", Samples(1, 1)}};
  TFixture* maskedInverted =
      add("Mask stream Decode [1 0]", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask @1", Samples(1, 8));
  // Only the Decode array of the mask differs from the fixture above. It turns round which sample
  // value lets the image through, and the test reads it to know which way to compare.
  maskedInverted->Objects = {
      {"/Type /XObject /Subtype /Image /Width 7 /Height 5 /ImageMask true /BitsPerComponent 1 /Decode [1 0]",
       Samples(1, 1)}};
  add("stencil", "/ImageMask true /BitsPerComponent 1", Samples(1, 1));
  add("stencil Decode [1 0]", "/ImageMask true /BitsPerComponent 1 /Decode [1 0]", Samples(1, 1));
  add("both SMask and Mask: SMask wins", "/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask @1 /Mask @2",
      Samples(1, 8))
      ->Objects = {
      {"/Type /XObject /Subtype /Image /Width 7 /Height 5 /ColorSpace /DeviceGray /BitsPerComponent 8", Samples(1, 8)},
      {"/Type /XObject /Subtype /Image /Width 7 /Height 5 /ImageMask true /BitsPerComponent 1", Samples(1, 1)}};
  // The general filters.
  const std::string rgb = Samples(3, 8), gray4 = Samples(1, 4);
  add("Flate", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", Deflate(rgb));
  // Seven pixels of three 8-bit components make rows of 21 bytes, with 3 bytes from a sample to
  // the same component of the previous pixel. These must agree with Colors and Columns.
  add("Flate PNG predictors",
      "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 "
      "/Columns 7 >>",
      Deflate(PNGPredicted(rgb, 21, 3)));
  // Seven 4-bit samples are 28 bits, so a row is 4 bytes, and the predictor distance is 1 byte
  // because a pixel is smaller than that. The rows still cycle through all five filters although
  // Predictor says 12: the decoder must follow the tag on each row. Filter and DecodeParms are
  // given as arrays here.
  add("Flate PNG predictors 4-bit gray",
      "/ColorSpace /DeviceGray /BitsPerComponent 4 /Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 "
      "/BitsPerComponent 4 /Columns 7 >>]",
      Deflate(PNGPredicted(gray4, 4, 1)));
  add("LZW", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /LZWDecode", LZWLiterals(rgb));
  add("RunLength", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode",
      RunLength(Samples(kWidth, kHeight, 1, 8, [](int32_t x, int32_t y, int32_t) {
        // Each row holds four bytes of 200 followed by three different ones, so the encoder writes
        // a repeat (253, 200) and a literal run of three for every row, and both kinds are
        // decoded.
        return static_cast<uint32_t>(x < 4 ? 200 : x * 30 + y);
      })));
  add("ASCIIHex", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /ASCIIHexDecode", ASCIIHex(rgb));
  add("ASCII85", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /ASCII85Decode", ASCII85(rgb));
  // The Filter array names the filters in decoding order, so the data is encoded the other way
  // round: Flate first, ASCII85 outside.
  add("ASCII85 then Flate", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/ASCII85Decode /FlateDecode]",
      ASCII85(Deflate(rgb)));
  // The image codecs, made by outside encoders.
  const std::string ppm = PNM(3), pgm = PNM(1);
  // Adds a fixture from data that may be missing. Without data the fixture is still added but
  // marked as skipped, so the numbering of those after it does not depend on the installed tools.
  auto codec = [&](std::string name, std::string entries, const std::optional<std::string>& data, std::string tolerance,
                   int32_t width, int32_t height) {
    TFixture* fixture = add(std::move(name), std::move(entries), data.value_or(""), std::move(tolerance));
    fixture->Skip = !data;
    fixture->Width = width;
    fixture->Height = height;
  };
  codec("DCT RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
        Encoded("cjpeg -quality 95 -outfile {out} {in}", ppm, "in.ppm", "out.jpg"), "DCT or JPX", kWidth * 4,
        kHeight * 4);
  codec("DCT gray", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
        Encoded("cjpeg -quality 95 -outfile {out} {in}", pgm, "in.pgm", "out.jpg"), "DCT or JPX", kWidth * 4,
        kHeight * 4);
  codec(
      "DCT RGB through ASCIIHex", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/ASCIIHexDecode /DCTDecode]",
      [&]() -> std::optional<std::string> {
        // The missing encoder has to be passed on as nothing. Encoding an empty string would give
        // the lone end mark, and the fixture would no longer count as skipped.
        auto jpeg = Encoded("cjpeg -quality 95 -outfile {out} {in}", ppm, "in.ppm", "out.jpg");
        return jpeg ? std::optional<std::string>(ASCIIHex(*jpeg)) : std::nullopt;
      }(),
      "DCT or JPX", kWidth * 4, kHeight * 4);
  codec("DCT CMYK", "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode",
        Encoded("convert {in} -colorspace CMYK -quality 95 {out}", ppm, "in.ppm", "out.jpg"), "CMYK", kWidth * 4,
        kHeight * 4);
  // No ColorSpace or BitsPerComponent is given: for JPXDecode both may come from the JPEG 2000
  // data itself.
  codec("JPX RGB", "/Filter /JPXDecode", Encoded("opj_compress -n 2 -i {in} -o {out}", ppm, "in.ppm", "out.jp2"),
        "DCT or JPX", kWidth * 4, kHeight * 4);
  // A .j2k file is the bare codestream without the JP2 boxes that describe the colour space, so
  // here the dictionary names it.
  codec("JPX gray J2K with ColorSpace", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
        Encoded("opj_compress -n 2 -i {in} -o {out}", pgm, "in.pgm", "out.j2k"), "DCT or JPX", kWidth * 4, kHeight * 4);
  // CCITT G4: a PBM encoded by ImageMagick into a one-strip TIFF, the strip as the stream data.
  const std::string pbm = "P4\n64 16\n" + Samples(64, 16, 1, 1, [](int32_t x, int32_t y, int32_t) {
                            return static_cast<uint32_t>((x / 5 + y / 3) % 3 == 0);
                          });
  // The strip height equals the image height of 16, so the whole picture lies in the single strip
  // TIFFStrip insists on.
  auto g4 = Encoded("convert {in} -compress Group4 -define tiff:rows-per-strip=16 {out}", pbm, "in.pbm", "out.tif");
  // An encoder that failed and a TIFF without a usable strip both end as an empty string, which
  // skips the four fixtures below. They share these bytes and differ only in their dictionaries.
  const std::string strip = g4 ? TIFFStrip(*g4) : "";
  codec("CCITT G4",
        "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 /Rows "
        "16 >>",
        strip.empty() ? std::nullopt : std::optional<std::string>(strip), "lossless", 64, 16);
  codec("CCITT G4 BlackIs1",
        "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 /Rows "
        "16 /BlackIs1 true >>",
        strip.empty() ? std::nullopt : std::optional<std::string>(strip), "lossless", 64, 16);
  codec("CCITT G4 Decode [1 0]",
        "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0] /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
        "/Columns 64 /Rows 16 >>",
        strip.empty() ? std::nullopt : std::optional<std::string>(strip), "lossless", 64, 16);
  codec("CCITT G4 stencil",
        "/ImageMask true /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 /Rows 16 >>",
        strip.empty() ? std::nullopt : std::optional<std::string>(strip), "lossless", 64, 16);
  // JBIG2 generic regions (the bridge's test data: a 203 x 61 page), alone and with a globals stream.
  const std::string jbig2 = test::ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/jbig2/page.jb2"),
                    jbig2WithGlobals = test::ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/jbig2/page_g.jb2"),
                    globals = test::ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/jbig2/glob.jb2");
  codec("JBIG2", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
        jbig2.empty() ? std::nullopt : std::optional<std::string>(jbig2), "lossless", 203, 61);
  codec("JBIG2 with globals",
        "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals @1 >>",
        jbig2WithGlobals.empty() ? std::nullopt : std::optional<std::string>(jbig2WithGlobals), "lossless", 203, 61);
  // The helper returns nothing, so the globals object is attached to the last fixture in the
  // table. This line must directly follow the call that adds it.
  f.back().Objects = {{"", globals}};
  return f;
}

// The fixtures as one file: page 3 draws image i (object 10 + 10 i, its further objects following) in a
// row; returns the object number of each fixture's image.
std::string FixtureFile(const std::vector<TFixture>& fixtures, std::vector<int32_t>& numbers) {
  test::TPdfBuilder pdf;
  std::string resources, content;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const TFixture& fixture = fixtures[i];
    // Steps of ten leave numbers 1 to 4 to the catalog, page tree, page and content, and give each
    // image room for nine further objects.
    const int32_t number = 10 + 10 * static_cast<int32_t>(i);
    // The number is recorded before the skip test, so numbers[i] belongs to fixtures[i] whether or
    // not the image is written.
    numbers.push_back(number);
    if (fixture.Skip) continue;
    std::string entries = "/Type /XObject /Subtype /Image /Width " + std::to_string(fixture.Width) + " /Height " +
                          std::to_string(fixture.Height) + " " + fixture.Entries;
    for (size_t k = 0; k < fixture.Objects.size(); ++k) {
      const int32_t object = number + 1 + static_cast<int32_t>(k);
      const std::string marker = "@" + std::to_string(k + 1);
      // Each occurrence of a marker is replaced. The search is plain text, so @1 would also match
      // the start of @10; nine objects per fixture is therefore the limit.
      for (size_t at = entries.find(marker); at != std::string::npos; at = entries.find(marker))
        entries.replace(at, marker.size(), std::to_string(object) + " 0 R");
      pdf.AddStream(object, fixture.Objects[k].first, fixture.Objects[k].second);
    }
    pdf.AddStream(number, entries, fixture.Data);
    resources += "/I" + std::to_string(i) + " " + std::to_string(number) + " 0 R ";
    // Images are 10 units wide on a grid of 12 with 40 in a row: image 45 stands at x = 60, y =
    // 12. The last column ends at 478, inside the page width of 500, and eight rows fit its height
    // of 100.
    content += "q 10 0 0 10 " + std::to_string(12 * (i % 40)) + " " + std::to_string(12 * (i / 40)) + " cm /I" +
               std::to_string(i) + " Do Q\n";
  }
  pdf.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 100] /Contents 4 0 R /Resources << /XObject << " +
                 resources + ">> >> >>");
  pdf.AddStream(4, "", content);
  pdf.EndSection("/Root 1 0 R");
  return pdf.Text();
}

// Checks the PNG reader of the judge on pixels known beforehand, since the fixture comparisons
// rest on it.
TEST(ImageJudge, ReadsThePNGsImageMagickWrites) {
  if (!test::ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick missing";
  // The first row is black, red, green and the second blue, white and 128 64 32, so swapped
  // channels, rows or columns change at least one checked value.
  const std::string ppm =
      "P6\n3 2\n255\n" + test::Bytes({0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 128, 64, 32});
  struct Case {
    const char* Options;
    int32_t Channels;
  };
  // The options cover gray, truecolour, palette and both alpha colour types. Channels is what the
  // reader must return: a palette is expanded to three channels, and alpha is left out of the
  // count.
  const Case cases[] = {
      {"-define png:color-type=2 -depth 8", 3},
      {"-define png:color-type=2 -depth 16", 3},
      {"-define png:color-type=6 -depth 8", 3},
      {"-define png:color-type=3 -depth 8", 3},
      {"-colorspace Gray -define png:color-type=0 -depth 8", 1},
      {"-colorspace Gray -define png:color-type=0 -depth 16", 1},
      {"-colorspace Gray -define png:color-type=4 -depth 8", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    const std::optional<std::string> png =
        Encoded(std::string("convert {in} ") + c.Options + " {out}", ppm, "in.ppm", "out.png");
    ASSERT_TRUE(png);
    TPlainImage image;
    ASSERT_TRUE(test::ReadPNG(*png, image));
    ASSERT_EQ(image.Width, 3);
    ASSERT_EQ(image.Height, 2);
    ASSERT_EQ(image.Channels, c.Channels);
    if (c.Channels == 3) {
      EXPECT_EQ(image.At(0, 0, 0), 0);
      EXPECT_EQ(image.At(1, 0, 0), 255);
      EXPECT_EQ(image.At(2, 0, 1), 255);
      EXPECT_EQ(image.At(0, 1, 2), 255);
      EXPECT_EQ(image.At(2, 1, 0), 128);
      EXPECT_EQ(image.At(2, 1, 1), 64);
    } else {
      // Only black and white are checked in gray, because the level of the coloured pixels depends
      // on how convert weighs the components.
      EXPECT_EQ(image.At(0, 0, 0), 0);
      EXPECT_EQ(image.At(1, 1, 0), 255);
    }
  }
  TPlainImage image;
  EXPECT_FALSE(test::ReadPNG("\x89PNG\r\n\x1a\n", image));
  // A header claiming 2^31 x 2^31 pixels, and one whose data is cut short.
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  // The chunk length of 13 covers two 4-byte sizes and the five bytes after them, the first of
  // which is the bit depth 8. The reader must refuse the size without needing any pixel data.
  const std::string huge = test::U32(13) + "IHDR" + test::U32(0x7FFFFFFF) + test::U32(0x7FFFFFFF) +
                           test::Bytes({8, 0, 0, 0, 0}) + test::U32(0);
  EXPECT_FALSE(test::ReadPNG(signature + huge, image));
  // The header is plausible this time, 100 x 100 gray, but the data chunk carries just the two
  // bytes of a zlib header.
  const std::string small =
      test::U32(13) + "IHDR" + test::U32(100) + test::U32(100) + test::Bytes({8, 0, 0, 0, 0}) + test::U32(0);
  EXPECT_FALSE(
      test::ReadPNG(signature + small + test::U32(2) + "IDAT" + test::Bytes({0x78, 0x9c}) + test::U32(0), image));
}

TEST(ImageJudge, ParsesPdfimagesList) {
  // The inline image has one word, [inline], where other rows have an object number and a
  // generation, so the columns after it are shifted by one. The two heading lines must not become
  // rows.
  const std::string out =
      "page   num  type   width height color comp bpc  enc interp  object ID x-ppi y-ppi size ratio\n"
      "--------------------------------------------------------------------------------------------\n"
      "   1     0 image       1     1  gray    1   8  image  no   [inline]     600   600    0B 0.0%\n"
      "  24     1 smask     180   180  gray    1   8  jpeg   no       115  0   144   144 4052B  13%\n";
  const std::vector<TListedImage> rows = test::ParsePdfimagesList(out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].Inline);
  EXPECT_EQ(rows[1].Page, 24);
  EXPECT_EQ(rows[1].Number, 1);
  EXPECT_EQ(rows[1].Type, "smask");
  EXPECT_EQ(rows[1].Width, 180);
  EXPECT_EQ(rows[1].Encoding, "jpeg");
  EXPECT_EQ(rows[1].Object, 115);
  // Output without the table, such as an error message, has to give an empty list and not a broken
  // row.
  EXPECT_TRUE(test::ParsePdfimagesList("Syntax Error\n").empty());
}

TEST(ImageFixtures, EveryFixtureAgreesWithPdfimages) {
  if (!test::ImageDecoderBuilt()) GTEST_SKIP() << "no image decoder in this build";
  if (!test::ToolAvailable("pdfimages")) GTEST_SKIP() << "pdfimages missing";
  const std::vector<TFixture> fixtures = Fixtures();
  std::vector<int32_t> numbers;
  test::TTempDir dir;
  const std::string path = dir.File("fixtures.pdf");
  test::WriteFileBytes(path, FixtureFile(fixtures, numbers));
  test::TPdfimagesRun judge, plain;
  ASSERT_TRUE(judge.Run(path));
  // The corpus test reads pdfimages' default formats (cheaper); they must show what its PNG files show
  // for lossless images (16-bit images aside, whose PNG samples are read otherwise; the calibrated gray
  // space is converted otherwise by its PNG writer).
  ASSERT_TRUE(plain.Run(path, false));
  // Built from object number to fixture so that rows of the listing, which know only object
  // numbers, can find the tolerance.
  std::map<int32_t, const TFixture*> byObject;
  for (size_t i = 0; i < fixtures.size(); ++i) byObject.emplace(numbers[i], &fixtures[i]);
  for (const TListedImage& row : judge.Rows()) {
    const std::optional<TPlainImage> png = judge.Image(row.Number), pnm = plain.Image(row.Number);
    ASSERT_TRUE(png && pnm) << "pdfimages image " << row.Number;
    // The count test has to come before the lookup with [], which would insert a null pointer for
    // an unknown object and then follow it.
    if (row.Bits == 16 || byObject.count(row.Object) == 0 || byObject[row.Object]->Tolerance != "lossless") continue;
    // Sizes are compared first and guard the loops, so no pixel is read outside the smaller image
    // when they differ.
    bool same = png->Width == pnm->Width && png->Height == pnm->Height;
    for (int32_t y = 0; same && y < png->Height; ++y)
      for (int32_t x = 0; x < png->Width; ++x)
        for (int32_t c = 0; c < 3; ++c) same = same && png->At(x, y, c) == pnm->At(x, y, c);
    EXPECT_TRUE(same) << "pdfimages image " << row.Number << " (" << row.Type << ")";
  }
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(test::ReadFileBytes(path)));
  std::map<int32_t, const TListedImage*> imageRows, maskRows;
  // Mask rows are filed under the object number pdfimages lists, which the code below takes to be
  // that of the image they belong to. Colour and mask rows would collide under the same key in one
  // map, hence two.
  for (const TListedImage& row : judge.Rows())
    (row.Type == "image" || row.Type == "stencil" ? imageRows : maskRows).emplace(row.Object, &row);
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const TFixture& fixture = fixtures[i];
    SCOPED_TRACE(fixture.Name);
    // This must come before the object is looked up, since a skipped fixture was not written to
    // the file.
    if (fixture.Skip) {
      std::cout << "fixture " << fixture.Name << " skipped: its encoder is missing\n";
      continue;
    }
    auto* stream = PDFCast<TPDFStream>(document.ResolveObject(numbers[i], 0));
    ASSERT_NE(stream, nullptr);
    const TOurImage ours = test::DecodeOurImage(stream);
    ASSERT_TRUE(ours.Error.empty()) << ours.Error;
    ASSERT_TRUE(ours.Decoded);
    const auto imageRow = imageRows.find(numbers[i]);
    ASSERT_NE(imageRow, imageRows.end()) << "pdfimages does not list it";
    // The format is chosen by the bit depth in the listing: 16-bit images are read from pdfimages'
    // default format, the others from its PNG.
    const std::optional<TPlainImage> theirs = imageRow->second->Bits == 16
                                                  ? judge.DefaultFormatImage(imageRow->second->Number)
                                                  : judge.Image(imageRow->second->Number);
    ASSERT_TRUE(theirs);
    const bool stencil = imageRow->second->Type == "stencil";
    // Reports through EXPECT, so one disagreement does not stop the fixtures after it, whereas the
    // ASSERT checks around it end the whole test. A fixture with a KnownFault has its disagreement
    // printed instead.
    auto judged = [&](bool agrees, const std::string& difference) {
      if (!agrees && !fixture.KnownFault.empty())
        std::cout << "fixture " << fixture.Name << " (known fault: " << fixture.KnownFault << "): " << difference
                  << "\n";
      else
        EXPECT_TRUE(agrees) << difference;
    };
    auto* dict = stream->Dictionary();
    // Takes a first Decode number of 0.5 or more as inverted: [1 0] gives true, while [0 1] or no
    // Decode array gives false.
    auto decodeInverted = [](TPDFDictionary* d) {
      TPDFNumeric* first = PDFNumberItem(d ? PDFCast<TPDFArray>(d->GetValue("Decode")) : nullptr, 0);
      return first && first->GetValue() >= 0.5;
    };
    if (stencil) {
      // pdfimages writes the samples of a 1-bit mask (1 black); ours is the mask's opacity.
      ASSERT_TRUE(ours.Drawn && ours.HasMask);
      // By default a stencil paints where the sample is 0, which pdfimages writes as white, so
      // white agrees with full opacity. With Decode [1 0] the samples of 1 are painted, and the
      // comparison has to be turned round.
      const test::TDifference d = test::CompareGray(ours.Mask, *theirs, false, decodeInverted(dict));
      judged(test::Within(d, test::ToleranceNamed(fixture.Tolerance)), "stencil alpha: " + d.Describe());
    } else if (!test::JudgeSilent(*imageRow->second).empty()) {
      // The listing can name a reason why pdfimages' colours are no measure for this image. Only
      // the colour comparison is left out then; a mask is still judged below.
      std::cout << "fixture " << fixture.Name << " not compared: " << test::JudgeSilent(*imageRow->second) << "\n";
    } else {
      const test::TDifference d = test::CompareColours(ours.Bitmap, *theirs);
      const test::TTolerance& tolerance = test::ToleranceNamed(fixture.Tolerance);
      judged(test::Within(d, tolerance), d.Describe() + " [" + test::DescribeTolerance(tolerance) + "]");
    }
    const auto maskRow = maskRows.find(numbers[i]);
    // An image without a mask row is finished here, stencils included, as their opacity was judged
    // above.
    if (maskRow == maskRows.end()) continue;
    const std::optional<TPlainImage> mask = judge.Image(maskRow->second->Number);
    ASSERT_TRUE(mask);
    ASSERT_TRUE(ours.Drawn && ours.HasMask);
    // The type in the listing tells which entry pdfimages used. With both SMask and Mask present,
    // this follows the one it listed.
    auto* maskStream = PDFCast<TPDFStream>(dict->GetValue(maskRow->second->Type == "smask" ? "SMask" : "Mask"));
    // Only a Mask stream is compared the other way round for Decode [1 0], by the same rule as a
    // stencil. The samples of a soft mask are opacity already.
    const bool invert = maskRow->second->Type == "mask" && maskStream && decodeInverted(maskStream->Dictionary());
    const test::TDifference d = test::CompareGray(ours.Mask, *mask, false, invert);
    judged(test::Within(d, test::ToleranceNamed(fixture.MaskTolerance)), "mask alpha: " + d.Describe());
  }
}

}  // namespace
}  // namespace kavrel
