// The engine's own CCITT fax decoder (DecodeCCITTFax) and the CCITTFaxDecode images it serves: fax data
// coded by libtiff's tiffcp from a picture with runs of every length and rows that take every mode,
// rewritten bit by bit where PDF allows what TIFF does not (two-dimensional rows without end-of-line
// codes, rows aligned to bytes), judged against the picture, against pdfimages and mutool (pixel for
// pixel) and pdftoppm (which smooths the image), and damaged. Skipped where ImageMagick's convert or tiffcp (which make
// the fixtures) is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/images/uPDFFaxDecoder.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/images/uPDFTIFF.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// ---- The picture ------------------------------------------------------------------------------------------

// Wider than the longest make-up code (2560), so that a run needs two of them.
constexpr int32_t kWidth = 2650;

struct TPicture {
  int32_t Height = 0;
  std::vector<std::vector<uint8_t>> Rows;  // kWidth pixels a row, 1 black

  // Rows [first, first + count) packed as a PBM holds them (1 black, rows padded to bytes with 0).
  std::string Packed(int32_t first, int32_t count, bool invert = false) const {
    std::string out;
    for (int32_t y = first; y < first + count; ++y) {
      std::string row((kWidth + 7) / 8, '\0');
      for (int32_t x = 0; x < kWidth; ++x)
        if (Rows[size_t(y)][size_t(x)] != (invert ? 1 : 0)) row[size_t(x / 8)] |= char(0x80 >> (x % 8));
      out += row;
    }
    return out;
  }
  std::string Pbm() const {
    return "P4\n" + std::to_string(kWidth) + " " + std::to_string(Height) + "\n" + Packed(0, Height);
  }
};

// Rows of runs of every length that takes one terminating code (1 to 63), every multiple of 64 up to
// 2624 (make-up codes with the terminating code 0, two make-up codes past 2560) and one more length
// beside each, in both colours, broken over rows (a row that starts black opens with the white run 0);
// then rows of strokes leaning 0 to 3 pixels a row either way (vertical modes), a disc, dashes on every
// other row (pass modes), noise (horizontal modes), pixels at both edges, a black row and a white row.
TPicture MakePicture() {
  TPicture p;
  p.Rows.emplace_back(kWidth, 0);
  std::vector<int32_t> runs;
  for (int32_t t = 1; t < 64; ++t) runs.insert(runs.end(), {t, t});
  for (int32_t m = 1; m <= 41; ++m)
    runs.insert(runs.end(), {m * 64, m * 64, m * 64 + m * 29 % 64, m * 64 + m * 29 % 64});
  std::vector<uint8_t> row;
  uint8_t colour = 0;
  for (const int32_t run : runs) {
    for (int32_t i = 0; i < run; ++i) {
      row.push_back(colour);
      if (int32_t(row.size()) == kWidth) {
        p.Rows.push_back(row);
        row.clear();
      }
    }
    colour ^= 1;
  }
  row.resize(kWidth, 0);
  p.Rows.push_back(row);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int32_t y = 0; y < 64; ++y) {
    std::vector<uint8_t> r(kWidth, 0);
    for (int32_t s = -3; s <= 3; ++s)
      for (int32_t x = 200 + (s + 3) * 300 + s * y, e = x + 4; x < e; ++x) r[size_t(x)] = 1;
    for (int32_t x = 2200; x < 2300; ++x)
      if ((x - 2250) * (x - 2250) + (y - 32) * (y - 32) <= 900) r[size_t(x)] = 1;
    if (y % 2 == 0)
      for (int32_t x = 2320; x < 2400; x += 10) r[size_t(x)] = r[size_t(x + 1)] = 1;
    for (int32_t x = 2420; x < 2640; ++x) r[size_t(x)] = next() % 3 == 0;
    if (y % 5 == 0) r[0] = 1;
    if (y % 7 == 0) r[kWidth - 1] = 1;
    p.Rows.push_back(r);
  }
  p.Rows.emplace_back(kWidth, 1);
  p.Rows.emplace_back(kWidth, 0);
  p.Height = int32_t(p.Rows.size());
  return p;
}

const TPicture& Picture() {
  static const TPicture picture = MakePicture();
  return picture;
}

// ---- Fixtures ---------------------------------------------------------------------------------------------

// The picture coded by tiffcp with the compression given ("g4", "g3:1d", "g3:2d", "g3:2d:fill") in one
// strip of a TIFF file that names 0 white: the strip's bytes, or nothing when a tool is missing.
std::optional<std::string> TiffcpStrip(const std::string& compression) {
  static std::vector<std::pair<std::string, std::string>> made;
  for (const auto& [c, strip] : made)
    if (c == compression) return strip;
  if (!test::ToolAvailable("convert") || !test::ToolAvailable("tiffcp")) return std::nullopt;
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in.pbm"), Picture().Pbm());
  if (test::RunCommand("convert " + test::ShellQuote(dir.File("in.pbm")) +
                       " -define quantum:polarity=min-is-white -compress none " + test::ShellQuote(dir.File("in.tif")))
              .ExitCode != 0 ||
      test::RunCommand("tiffcp -c " + compression + " -r 100000 " + test::ShellQuote(dir.File("in.tif")) + " " +
                       test::ShellQuote(dir.File("out.tif")))
              .ExitCode != 0)
    return std::nullopt;
  TPDFTIFF reader;
  reader.LoadFromString(test::ReadFileBytes(dir.File("out.tif")));
  TTIFFPage page;
  if (!reader.GetPage(1, page) || page.Strips.size() != 1 || page.BlackIsZero || page.FillOrder != 1) {
    ADD_FAILURE() << "tiffcp -c " << compression << " made no one-strip fax TIFF that names 0 white";
    return std::nullopt;
  }
  made.emplace_back(compression, page.Strips[0]);
  return page.Strips[0];
}

struct TRewritten {
  std::string Data;
  std::vector<uint64_t> RowStarts;   // the bit where each row begins (its tag bit when the data has them)
  std::vector<bool> OneDimensional;  // each row's tag (mixed data only)
};

// Fax data with an end-of-line code before every row and no fill bits, rewritten bit by bit: the rows'
// end-of-line codes left out when dropEOLs, each row moved to the next byte boundary when align (with the
// code kept, the fill goes before it so that it ends on one), the end-of-block codes after the last row
// kept only when keepEndOfBlock, the first row's kept when keepFirstEOL. mixed: every end-of-line code is
// followed by a tag bit.
TRewritten Rewrite(const std::string& data, int32_t rows, bool mixed, bool dropEOLs, bool align, bool keepEndOfBlock,
                   bool keepFirstEOL = false) {
  TRewritten out;
  uint64_t bitsOut = 0;
  uint32_t acc = 0;
  auto put = [&](int bit) {
    acc = acc << 1 | uint32_t(bit);
    if (++bitsOut % 8 == 0) {
      out.Data += char(acc & 0xFF);
      acc = 0;
    }
  };
  int32_t zeros = 0, codes = 0;
  bool wantTag = false, done = false;
  for (size_t i = 0; i < data.size() && !done; ++i)
    for (int32_t b = 7; b >= 0 && !done; --b) {
      const int bit = (uint8_t(data[i]) >> b) & 1;
      if (wantTag) {
        out.OneDimensional.push_back(bit == 1);
        wantTag = false;
      }
      if (bit == 0) {
        ++zeros;
        continue;
      }
      if (zeros >= 11) {
        // Zeros before the code's eleven end the code before it.
        for (; zeros > 11; --zeros) put(0);
        zeros = 0;
        ++codes;
        if (codes > rows && !keepEndOfBlock) {
          done = true;
          break;
        }
        if (align && dropEOLs)
          while (bitsOut % 8) put(0);
        if (align && !dropEOLs)
          while ((bitsOut + 12) % 8) put(0);
        if (!dropEOLs || codes > rows || (keepFirstEOL && codes == 1)) {
          for (int32_t z = 0; z < 11; ++z) put(0);
          put(1);
        }
        if (codes <= rows) {
          out.RowStarts.push_back(bitsOut);
          wantTag = mixed;
        }
        continue;
      }
      for (; zeros > 0; --zeros) put(0);
      put(1);
    }
  while (bitsOut % 8) put(0);
  return out;
}

// The rows of a 1-bit bitmap (index 1 white) packed as a PBM holds them: 1 where the index is 0, or where
// it is 1 when invert; the bits past the width 0.
std::string PackedRows(const TBitmap& bitmap, int32_t first, int32_t count, bool invert = false) {
  std::string out;
  const size_t bytes = (size_t(bitmap.Width()) + 7) / 8;
  for (int32_t y = first; y < first + count; ++y) {
    const uint8_t* line = bitmap.ScanLine(y);
    for (size_t i = 0; i < bytes; ++i) {
      uint8_t v = invert ? line[i] : uint8_t(~line[i]);
      if (i + 1 == bytes && bitmap.Width() % 8) v &= uint8_t(0xFF << (8 - bitmap.Width() % 8));
      out += char(v);
    }
  }
  return out;
}

// Which rows differ, for the failure message: "rows 3, 4, 9 (of 155)".
std::string DifferentRows(const std::string& a, const std::string& b) {
  const size_t row = (kWidth + 7) / 8;
  std::string list;
  int32_t shown = 0;
  for (size_t y = 0; y * row < std::max(a.size(), b.size()) && shown < 12; ++y)
    if (a.substr(y * row, row) != b.substr(y * row, row)) {
      list += (list.empty() ? "rows " : ", ") + std::to_string(y);
      ++shown;
    }
  return list.empty() ? "none" : list;
}

// ---- The decoder -----------------------------------------------------------------------------------------

struct TCodingCase {
  const char* Name;
  const char* Compression;  // tiffcp's
  int32_t K;
  bool EndOfLine, EncodedByteAlign;
  bool DropEOLs, KeepEndOfBlock, Rewritten;
};

TEST(FaxDecoder, DecodesEveryCodingOfThePicture) {
  const TPicture& picture = Picture();
  const std::vector<TCodingCase> cases = {
      {"T.6", "g4", -1, false, false, false, false, false},
      {"T.4 1D with end-of-line codes", "g3:1d", 0, true, false, false, true, false},
      {"T.4 1D packed rows", "g3:1d", 0, false, false, true, false, true},
      {"T.4 1D rows aligned to bytes", "g3:1d", 0, false, true, true, false, true},
      {"T.4 2D with end-of-line codes", "g3:2d", 2, true, false, false, true, false},
      {"T.4 2D with end-of-line codes not promised", "g3:2d", 2, false, false, false, true, false},
      {"T.4 2D with fill bits before the end-of-line codes", "g3:2d:fill", 2, true, true, false, true, false},
      {"T.4 2D without end-of-line codes", "g3:2d", 2, false, false, true, false, true},
      {"T.4 2D without end-of-line codes, RTC kept", "g3:2d", 2, false, false, true, true, true},
      {"T.4 2D without end-of-line codes, rows aligned to bytes", "g3:2d", 2, false, true, true, false, true},
      {"T.4 2D without end-of-line codes, aligned, RTC kept", "g3:2d", 2, false, true, true, true, true},
  };
  for (const TCodingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto strip = TiffcpStrip(c.Compression);
    if (!strip) GTEST_SKIP() << "convert or tiffcp is not installed";
    const std::string data =
        c.Rewritten ? Rewrite(*strip, picture.Height, c.K > 0, c.DropEOLs, c.EncodedByteAlign, c.KeepEndOfBlock).Data
                    : *strip;
    for (const bool blackIs1 : {false, true}) {
      SCOPED_TRACE(blackIs1 ? "BlackIs1" : "black 0");
      TFaxParameters p;
      p.K = c.K;
      p.EndOfLine = c.EndOfLine;
      p.EncodedByteAlign = c.EncodedByteAlign;
      p.Columns = kWidth;
      // With an end-of-block code the decoder stops there: the rows below stay white.
      p.Rows = picture.Height + (c.KeepEndOfBlock ? 7 : 0);
      p.BlackIs1 = blackIs1;
      TBitmap bitmap;
      int32_t rows = 0;
      ASSERT_TRUE(DecodeCCITTFax(data, p, bitmap, &rows));
      ASSERT_EQ(bitmap.Width(), kWidth);
      ASSERT_EQ(bitmap.Height(), p.Rows);
      EXPECT_EQ(rows, picture.Height);
      const std::string ours = PackedRows(bitmap, 0, picture.Height, blackIs1);
      const std::string expected = picture.Packed(0, picture.Height);
      EXPECT_TRUE(ours == expected) << DifferentRows(ours, expected);
      if (p.Rows > picture.Height)
        EXPECT_TRUE(PackedRows(bitmap, picture.Height, 7) == std::string(7 * ((kWidth + 7) / 8), '\0'));
    }
  }
}

// ---- Images -------------------------------------------------------------------------------------------------

// A one-page file showing the image over a page of as many points as it has samples.
std::string OneImageFile(const std::string& entries, const std::string& data, int32_t height) {
  const std::string w = std::to_string(kWidth), h = std::to_string(height);
  const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
  return test::OnePageDocument(
      "/MediaBox [0 0 " + w + " " + h + "] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >>", "",
      {{4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
       {5, "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h + " " + entries + " /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"}});
}

// Pixels packed as a PBM holds them: 1 where dark(x, y).
template <typename TDark>
std::string PackDark(int32_t height, TDark dark) {
  std::string out;
  for (int32_t y = 0; y < height; ++y) {
    std::string row((kWidth + 7) / 8, '\0');
    for (int32_t x = 0; x < kWidth; ++x)
      if (dark(x, y)) row[size_t(x / 8)] |= char(0x80 >> (x % 8));
    out += row;
  }
  return out;
}

// The page as mutool draws it in gray at 72 dpi (a pixel a sample), dark pixels as 1.
std::optional<std::string> MutoolRows(const std::string& file, int32_t height) {
  if (!test::ToolAvailable("mutool")) return std::nullopt;
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in.pdf"), file);
  if (test::RunCommand("mutool draw -q -r 72 -c gray -o " + test::ShellQuote(dir.File("out.pgm")) + " " +
                       test::ShellQuote(dir.File("in.pdf")) + " 1")
          .ExitCode != 0)
    return std::nullopt;
  const std::string pgm = test::ReadFileBytes(dir.File("out.pgm"));
  const std::string header = "P5\n" + std::to_string(kWidth) + " " + std::to_string(height) + "\n255\n";
  if (!pgm.starts_with(header) || pgm.size() < header.size() + size_t(kWidth) * height) return std::nullopt;
  return PackDark(
      height, [&](int32_t x, int32_t y) { return uint8_t(pgm[header.size() + size_t(y) * kWidth + size_t(x)]) < 128; });
}

// The image's rows as pdfimages extracts them (a PBM's body, 1 black).
std::optional<std::string> PdfimagesRows(const std::string& file, int32_t height) {
  if (!test::ToolAvailable("pdfimages")) return std::nullopt;
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in.pdf"), file);
  if (test::RunCommand("pdfimages " + test::ShellQuote(dir.File("in.pdf")) + " " + test::ShellQuote(dir.File("im")))
          .ExitCode != 0)
    return std::nullopt;
  const std::string pbm = test::ReadFileBytes(dir.File("im-000.pbm"));
  const size_t bytes = (size_t(kWidth) + 7) / 8 * height;
  if (!pbm.starts_with("P4") || pbm.size() < bytes) return std::nullopt;
  // The bits past the width (pdfimages sets them) cleared.
  std::string rows = pbm.substr(pbm.size() - bytes);
  for (size_t at = (kWidth + 7) / 8 - 1; at < rows.size(); at += (kWidth + 7) / 8)
    rows[at] = char(uint8_t(rows[at]) & uint8_t(0xFF << (8 - kWidth % 8)));
  return rows;
}

TPDFStream* ImageStream(TPDFStructure& structure, const std::string& entries, const std::string& data, int32_t height) {
  TPDFStream* stream = structure.NewStream(data);
  stream->SetDictionary(PDFCast<TPDFDictionary>(structure.ParseObject(
      "<< /Width " + std::to_string(kWidth) + " /Height " + std::to_string(height) + " " + entries + " >>")));
  return stream;
}

// The image as our image decoder shows it, dark samples as 1; empty when it is not drawn at its size.
std::string OurRows(const std::string& entries, const std::string& data, int32_t height) {
  TPDFStructure structure;
  TPDFImageDecoder decoder;
  decoder.LoadFromObject(ImageStream(structure, entries, data, height));
  const TBitmap& b = decoder.Bitmap();
  if (!decoder.Decoded() || b.Width() != kWidth || b.Height() != height) return {};
  return PackDark(height, [&](int32_t x, int32_t y) { return TColorRed(b.GetPixelColor(x, y)) < 128; });
}

struct TImageCase {
  const char* Name;
  std::string Parms;  // inside DecodeParms, after /Columns
  bool Align, KeepEndOfBlock, KeepFirstEOL;
  bool PopplerJudges;  // poppler takes an end-of-line code before the first row for a promise of more
  bool Inverted;       // the image shows the picture inverted
};

TEST(FaxDecoder, TwoDimensionalRowsWithoutEndOfLineCodesShowAsPdfimagesAndMutoolShowThem) {
  const TPicture& picture = Picture();
  const auto strip = TiffcpStrip("g3:2d");
  if (!strip) GTEST_SKIP() << "convert or tiffcp is not installed";
  const std::vector<TImageCase> cases = {
      {"K 2", "/K 2", false, false, false, true, false},
      {"K 2, rows aligned to bytes", "/K 2 /EncodedByteAlign true", true, false, false, true, false},
      {"K 2 with RTC", "/K 2 /EndOfBlock true", false, true, false, true, false},
      {"K 2, aligned, with RTC", "/K 2 /EncodedByteAlign true", true, true, false, true, false},
      {"K 2 BlackIs1", "/K 2 /BlackIs1 true", false, false, false, true, true},
      {"K 5 without EndOfBlock, Rows", "/K 5 /EndOfBlock false /Rows " + std::to_string(picture.Height), false, false,
       false, true, false},
      // libtiff (and poppler) read the first row after the code, then look for the next code in vain.
      {"K 2, an end-of-line code before the first row only", "/K 2", false, false, true, false, false},
  };
  for (const TImageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string data =
        Rewrite(*strip, picture.Height, true, true, c.Align, c.KeepEndOfBlock, c.KeepFirstEOL).Data;
    const std::string entries =
        "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << "
        "/Columns " +
        std::to_string(kWidth) + " " + c.Parms + " >>";
    const std::string expected = picture.Packed(0, picture.Height, c.Inverted);
    const std::string ours = OurRows(entries, data, picture.Height);
    EXPECT_TRUE(ours == expected) << DifferentRows(ours, expected);
    const std::string file = OneImageFile(entries, data, picture.Height);
    if (const auto theirs = c.PopplerJudges ? PdfimagesRows(file, picture.Height) : std::nullopt)
      EXPECT_TRUE(*theirs == expected) << "pdfimages: " << DifferentRows(*theirs, expected);
    if (const auto drawn = MutoolRows(file, picture.Height))
      EXPECT_TRUE(*drawn == expected) << "mutool: " << DifferentRows(*drawn, expected);
  }
}

TEST(FaxDecoder, KeptAndEncryptedImagesShowTheRows) {
  const TPicture& picture = Picture();
  const auto strip = TiffcpStrip("g3:2d");
  if (!strip) GTEST_SKIP() << "convert or tiffcp is not installed";
  const std::string data = Rewrite(*strip, picture.Height, true, true, false, false).Data;
  const std::string entries =
      "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K 2 /Columns " +
      std::to_string(kWidth) + " >>";
  const std::string expected = picture.Packed(0, picture.Height);
  // Kept as a TIFF file (the document's image registry): such rows have no TIFF coding, so the file holds
  // them decoded, as ImageMagick reads it. So do rows with an end-of-line code before the first one only,
  // which a g3:2d file's readers would stop after.
  const std::vector<std::pair<const char*, std::string>> keptCases = {
      {"no end-of-line codes", data},
      {"an end-of-line code before the first row only",
       Rewrite(*strip, picture.Height, true, true, false, false, true).Data},
  };
  for (const auto& [name, keptData] : keptCases) {
    SCOPED_TRACE(name);
    TPDFStructure structure;
    TPDFImageDecoder kept;
    kept.KeepEncoded = true;
    kept.LoadFromObject(ImageStream(structure, entries, keptData, picture.Height));
    ASSERT_EQ(kept.KeptDataKind(), TPDFImageDecoder::kdTIFF);
    if (test::ToolAvailable("convert")) {
      const auto converted = test::RunWithInputFile("convert tiff:- pbm:-", kept.KeptData());
      ASSERT_TRUE(converted);
      ASSERT_GE(converted->size(), expected.size());
      const std::string rows = converted->substr(converted->size() - expected.size());
      EXPECT_TRUE(rows == expected) << DifferentRows(rows, expected);
    }
  }
  // The page drawn from the file and from its encrypted copy (the image stream read deciphered), beside
  // the readers' drawings and a blank page. Drawn a sample a pixel, ours keeps the samples as mutool does;
  // pdftoppm smooths the one-pixel runs (its drawing lies 0.17 from mutool's exact one): near means
  // nearer than that to one of them.
  if (!test::ToolAvailable("qpdf") || !test::ToolAvailable("pdftoppm")) GTEST_SKIP() << "qpdf or pdftoppm is missing";
  const std::string file = OneImageFile(entries, data, picture.Height);
  const auto [plain, encrypted] = test::RenderPlainAndEncrypted(file);
  ASSERT_EQ(plain.Width(), kWidth);
  ASSERT_EQ(plain.Height(), picture.Height);
  EXPECT_TRUE(encrypted.Pixels() == plain.Pixels());
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in.pdf"), file);
  const auto poppler = test::PdftoppmPage(dir.File("in.pdf"), 1, 72);
  ASSERT_TRUE(poppler);
  TBitmap blank;
  blank.SetSize(kWidth, picture.Height);
  blank.Fill(0xFFFFFF);
  const auto mupdf = test::ToolAvailable("mutool") ? test::MutoolPage(dir.File("in.pdf"), 1, 72) : std::nullopt;
  const double distance = std::min(test::NormalisedRMSE(plain, *poppler, 4),
                                   mupdf ? test::NormalisedRMSE(plain, *mupdf, 4) : 1.0),
               blankDistance = test::NormalisedRMSE(blank, *poppler, 4);
  EXPECT_LT(distance, 0.15);
  EXPECT_GT(blankDistance, 0.1);
}

// Codes written as '0' and '1' characters (spaces between codes ignored), each string starting on a byte
// boundary (zero fill before it).
std::string AlignedCodes(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& spaced : rows) {
    std::string row = spaced;
    std::erase(row, ' ');
    for (size_t i = 0; i < row.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t b = 0; b < 8; ++b) byte = uint8_t(byte << 1 | (i + b < row.size() && row[i + b] == '1'));
      out += char(byte);
    }
  }
  return out;
}

struct TAlignedCase {
  const char* Name;
  std::string Parms;  // inside DecodeParms, after /Columns
  bool EndOfBlock;
  bool Inverted;
};

TEST(FaxDecoder, TwoDimensionalRowsAlignedToBytesShowAsPdfimagesAndMutoolShowThem) {
  // T.6 rows on byte boundaries, as scanners write them: blank rows of one code and seven fill bits, a
  // horizontal code with make-up runs, vertical codes, a row of exactly one byte (the next follows with no
  // fill), a pass code. A TIFF file cannot say that such rows are aligned.
  const std::vector<std::string> rows = {
      "1",
      "1",
      "001 11011 00110101 0000001111 0000110111 1",  // white 64, black 64: black 64-127
      "111",                                         // the same
      "000011 1 1",                                  // VR2: black 66-127
      "011 011 1",                                   // VR1 twice: black 67-128
      "0001 1",                                      // pass: white
      "1",
  };
  const int32_t height = int32_t(rows.size());
  auto dark = [](int32_t x, int32_t y) {
    const int32_t from[] = {0, 0, 64, 64, 66, 67, 0, 0}, to[] = {0, 0, 128, 128, 128, 129, 0, 0};
    return x >= from[y] && x < to[y];
  };
  const std::string eofb = "000000000001 000000000001";
  const std::vector<TAlignedCase> cases = {
      {"K -1, EOFB", "/K -1 /EncodedByteAlign true", true, false},
      {"K -1, no EOFB", "/K -1 /EncodedByteAlign true /EndOfBlock false", false, false},
      {"K -1, BlackIs1", "/K -1 /EncodedByteAlign true /BlackIs1 true", true, true},
      {"K -1, every parameter given", "/BlackIs1 false /EncodedByteAlign true /EndOfLine false /K -1 /Rows 8", true,
       false},
  };
  for (const TAlignedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> codes = rows;
    if (c.EndOfBlock) codes.push_back(eofb);
    const std::string data = AlignedCodes(codes);
    const std::string entries =
        "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /Columns " +
        std::to_string(kWidth) + " " + c.Parms + " >>";
    const std::string expected = PackDark(height, [&](int32_t x, int32_t y) { return dark(x, y) != c.Inverted; });
    const std::string ours = OurRows(entries, data, height);
    EXPECT_TRUE(ours == expected) << DifferentRows(ours, expected);
    const std::string file = OneImageFile(entries, data, height);
    if (const auto theirs = PdfimagesRows(file, height))
      EXPECT_TRUE(*theirs == expected) << "pdfimages: " << DifferentRows(*theirs, expected);
    if (const auto drawn = MutoolRows(file, height))
      EXPECT_TRUE(*drawn == expected) << "mutool: " << DifferentRows(*drawn, expected);
    // Kept as a TIFF file (the document's image registry), the rows are stored decoded.
    TPDFStructure structure;
    TPDFImageDecoder kept;
    kept.KeepEncoded = true;
    kept.LoadFromObject(ImageStream(structure, entries, data, height));
    ASSERT_EQ(kept.KeptDataKind(), TPDFImageDecoder::kdTIFF);
    if (test::ToolAvailable("convert")) {
      const auto converted = test::RunWithInputFile("convert tiff:- pbm:-", kept.KeptData());
      ASSERT_TRUE(converted);
      ASSERT_GE(converted->size(), expected.size());
      const std::string keptRows = converted->substr(converted->size() - expected.size());
      EXPECT_TRUE(keptRows == expected) << DifferentRows(keptRows, expected);
    }
  }
}

// ---- Damage and bounds -------------------------------------------------------------------------------------

// count bits from bit first set to the value; the data cut there when truncate.
std::string Damaged(std::string data, uint64_t first, uint64_t count, int bit, bool truncate) {
  if (truncate) return data.substr(0, size_t(first / 8));
  for (uint64_t b = first; b < first + count && b / 8 < data.size(); ++b) {
    const uint8_t mask = uint8_t(0x80 >> (b % 8));
    data[size_t(b / 8)] = char(bit ? uint8_t(data[size_t(b / 8)]) | mask : uint8_t(data[size_t(b / 8)]) & ~mask);
  }
  return data;
}

struct TDamageCase {
  const char* Name;
  bool KeepEOLs;  // and EndOfLine
  int32_t DamagedRowsBeforeError;
  enum { dTruncated, dZeros, dOnes } Damage;
  // After the damage: the rows decode again from the next one-dimensional row, or decoding goes on to
  // the last row (zeros end in what reads as an end-of-line code, so the rows after may lie a row lower).
  enum { aStops, aGoesOn, aRecovers } After;
};

TEST(FaxDecoder, DamagedDataKeepsTheRowsBeforeTheDamage) {
  const TPicture& picture = Picture();
  const auto strip = TiffcpStrip("g3:2d");
  if (!strip) GTEST_SKIP() << "convert or tiffcp is not installed";
  const std::vector<TDamageCase> cases = {
      {"truncated, no end-of-line codes", false, 0, TDamageCase::dTruncated, TDamageCase::aStops},
      {"zeros, no end-of-line codes", false, 0, TDamageCase::dZeros, TDamageCase::aStops},
      {"ones, no end-of-line codes", false, 0, TDamageCase::dOnes, TDamageCase::aStops},
      {"truncated, end-of-line codes", true, 4, TDamageCase::dTruncated, TDamageCase::aStops},
      {"zeros, end-of-line codes, no damaged row tolerated", true, 0, TDamageCase::dZeros, TDamageCase::aStops},
      {"ones, end-of-line codes, no damaged row tolerated", true, 0, TDamageCase::dOnes, TDamageCase::aStops},
      {"zeros, end-of-line codes, four damaged rows tolerated", true, 4, TDamageCase::dZeros, TDamageCase::aGoesOn},
      {"ones, end-of-line codes, four damaged rows tolerated", true, 4, TDamageCase::dOnes, TDamageCase::aRecovers},
  };
  const size_t rowBytes = (kWidth + 7) / 8;
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRewritten fax = Rewrite(*strip, picture.Height, true, !c.KeepEOLs, false, false);
    ASSERT_EQ(fax.RowStarts.size(), size_t(picture.Height));
    // The damage: 64 bits inside the longest row of the middle (clear of the end-of-line code after it).
    int32_t row = 0;
    for (int32_t y = 40; y < 140; ++y)
      if (fax.RowStarts[size_t(y) + 1] - fax.RowStarts[size_t(y)] >
          fax.RowStarts[size_t(row) + 1] - fax.RowStarts[size_t(row)])
        row = y;
    ASSERT_GT(fax.RowStarts[size_t(row) + 1] - fax.RowStarts[size_t(row)], 30u + 64 + 12);
    const std::string data = Damaged(fax.Data, fax.RowStarts[size_t(row)] + 30, 64, c.Damage == TDamageCase::dOnes,
                                     c.Damage == TDamageCase::dTruncated);
    TFaxParameters p;
    p.K = 2;
    p.EndOfLine = c.KeepEOLs;
    p.Columns = kWidth;
    p.Rows = picture.Height;
    p.DamagedRowsBeforeError = c.DamagedRowsBeforeError;
    TBitmap bitmap;
    int32_t rows = 0;
    ASSERT_TRUE(DecodeCCITTFax(data, p, bitmap, &rows));
    ASSERT_EQ(bitmap.Height(), picture.Height);
    const std::string before = PackedRows(bitmap, 0, row), expectedBefore = picture.Packed(0, row);
    EXPECT_TRUE(before == expectedBefore) << DifferentRows(before, expectedBefore);
    if (c.After == TDamageCase::aGoesOn) {
      EXPECT_EQ(rows, picture.Height);
    } else if (c.After == TDamageCase::aRecovers) {
      EXPECT_EQ(rows, picture.Height);
      int32_t next = row + 1;
      while (next < picture.Height && !fax.OneDimensional[size_t(next)]) ++next;
      ASSERT_LT(next, picture.Height - 10);
      const std::string after = PackedRows(bitmap, next, picture.Height - next);
      const std::string expectedAfter = picture.Packed(next, picture.Height - next);
      EXPECT_TRUE(after == expectedAfter) << "from row " << next << ": " << DifferentRows(after, expectedAfter);
    } else {
      // Ones may read as codes past the damaged row; zeros and the data's end are no code.
      if (c.Damage != TDamageCase::dOnes || c.KeepEOLs) EXPECT_LE(rows, row + 1);
      EXPECT_GE(rows, row);
      const int32_t white = std::max(rows, row + 1);
      EXPECT_TRUE(PackedRows(bitmap, white, picture.Height - white) ==
                  std::string(rowBytes * size_t(picture.Height - white), '\0'));
    }
  }
}

struct TBoundsCase {
  const char* Name;
  int32_t K, Columns, Rows;
  std::string Data;
  bool Decodes;
  int32_t RowsDecoded;
};

TEST(FaxDecoder, SizesAreBoundedByTheData) {
  // White run 0 (00110101) and black run 0 (0000110111) over and over: a row that never moves on.
  std::string noRuns;
  for (int32_t i = 0; i < 1000; ++i) noRuns += test::FromHex("350DCD437350DCD437");
  const std::vector<TBoundsCase> cases = {
      {"no columns", -1, 0, 10, std::string(10, '\xFF'), false, 0},
      {"negative columns", -1, -8, 10, std::string(10, '\xFF'), false, 0},
      {"no rows", -1, 8, 0, std::string(10, '\xFF'), false, 0},
      {"columns past what the data can fill", -1, 1 << 28, 1, std::string(16, '\xFF'), false, 0},
      {"rows past what the data can fill", -1, 1728, 1 << 20, std::string(16, '\xFF'), false, 0},
      {"blank rows of a bit each, then the data's end", -1, 1728, 10000, std::string(1000, '\xFF'), true, 8000},
      {"blank rows past Rows", -1, 1728, 100, std::string(1000, '\xFF'), true, 100},
      {"no code at all", 0, 1728, 100, std::string(100000, '\0'), false, 0},
      {"no code at all, two-dimensional", 3, 1728, 100, std::string(100000, '\0'), false, 0},
      {"runs of no pixels only", 0, 1728, 100, noRuns, true, 1},
  };
  for (const TBoundsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFaxParameters p;
    p.K = c.K;
    p.Columns = c.Columns;
    p.Rows = c.Rows;
    TBitmap bitmap;
    int32_t rows = -1;
    EXPECT_EQ(DecodeCCITTFax(c.Data, p, bitmap, &rows), c.Decodes);
    EXPECT_EQ(rows, c.RowsDecoded);
    if (!c.Decodes) {
      EXPECT_TRUE(bitmap.Empty());
      continue;
    }
    ASSERT_EQ(bitmap.Width(), c.Columns);
    ASSERT_EQ(bitmap.Height(), c.Rows);
    EXPECT_TRUE(PackedRows(bitmap, 0, c.Rows) == std::string((size_t(c.Columns) + 7) / 8 * size_t(c.Rows), '\0'));
  }
}

}  // namespace
}  // namespace kavrel
