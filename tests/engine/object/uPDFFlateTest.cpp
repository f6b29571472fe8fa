#include "engine/object/uPDFFlate.h"

#include <gtest/gtest.h>

#include "tests/support/TestAssertions.h"

#include <zlib.h>
#include "tests/support/TestUtil.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace kavrel {
namespace {

using test::SameBytes;

using test::RunCapture;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Text-like data that compresses well but not trivially.
std::string SampleText(size_t n) {
  static const char* const words[] = {"stream ", "endobj ",    "BT ", "/F1 12 Tf ", "(Hello) Tj ",
                                      "ET ",     "q 1 0 0 1 ", "cm ", "Q\n",        "0 0 m 100 100 l S\n"};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += words[rng() % 10];
  s.resize(n);
  return s;
}

using test::Bytes;

// zlib's own one-shot compression.
std::string ZlibCompress(const std::string& data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), level),
            Z_OK);
  out.resize(size);
  return out;
}

// zlib's own one-shot decompression; false when the data is not a complete, valid stream.
bool ZlibUncompress(const std::string& data, size_t expected, std::string& out) {
  uLongf size = static_cast<uLongf>(expected);
  out.assign(expected + 1, '\0');
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()));
  out.resize(size);
  return rc == Z_OK;
}

// What one inflate pass with ample room delivers before it stops (end, damage or end of input).
std::string ZlibInflatePrefix(const std::string& data, size_t room) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  std::string out(room, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(room);
  while (inflate(&zs, Z_NO_FLUSH) == Z_OK && zs.avail_in > 0 && zs.avail_out > 0) {
  }
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// Equality of byte strings that reports sizes and the first difference instead of the bytes.
bool IsPrefix(const std::string& prefix, const std::string& whole) {
  return prefix.size() <= whole.size() && whole.compare(0, prefix.size(), prefix) == 0;
}

// ---- zlib wrapper ----

TEST(FlateCodec, ErrorTextsAndLevels) {
  const std::pair<int, const char*> texts[] = {
      {2, "need dictionary"},      {1, "stream end"},    {0, ""},
      {-1, "file error"},          {-2, "stream error"}, {-3, "data error"},
      {-4, "insufficient memory"}, {-5, "buffer error"}, {-6, "incompatible version"}};
  for (const auto& [code, text] : texts) EXPECT_EQ(ZLibErrorMessage(code), text) << code;

  const std::pair<int, int> levels[] = {{0, 0}, {1, 1}, {2, -1}, {3, 9}};
  for (const auto& [index, level] : levels) EXPECT_EQ(CompressionLevelOf(index), level) << index;
  for (int bad : {-1, 4, 100}) {
    EXPECT_THROW(CompressionLevelOf(bad), EZCompressionError) << bad;
    EXPECT_THROW(CompressString("abc", bad), EZCompressionError) << bad;
  }
  try {
    CompressString("abc", 7);
    FAIL() << "no exception";
  } catch (const EZLibError& e) {
    EXPECT_EQ(e.Message(), "stream error");
  }
}

TEST(FlateCodec, EmptyInput) {
  EXPECT_EQ(FlateEncodeString(""), "");
  EXPECT_EQ(FlateDecodeString(""), "");
  EXPECT_EQ(DecompressString(""), "");
  // CompressString itself still writes a (valid, empty) zlib stream.
  std::string packed = CompressString("", 2);
  std::string back;
  ASSERT_TRUE(ZlibUncompress(packed, 0, back));
  EXPECT_EQ(back, "");
  EXPECT_EQ(DecompressString(packed), "");
}

TEST(FlateCodec, SmallString) {
  std::string packed = FlateEncodeString("abc");
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(static_cast<uint8_t>(packed[0]) & 0x0F, 8) << "zlib header, deflate method";
  EXPECT_EQ(FlateDecodeString(packed), "abc");
  EXPECT_EQ(DecompressString(packed), "abc");
}

// Every level index produces exactly what zlib's compress2 produces at the mapped level, and both
// directions interoperate with zlib.
TEST(FlateCodec, MatchesZlibAtEveryLevel) {
  const std::string inputs[] = {
      "a", "abc", SampleText(1000), RandomBytes(70000, 1), SampleText(300000), std::string(100000, '\0')};
  const int zlibLevel[] = {0, 1, -1, 9};
  for (const std::string& data : inputs) {
    for (int index = 0; index < 4; ++index) {
      SCOPED_TRACE("size " + std::to_string(data.size()) + " level index " + std::to_string(index));
      std::string ours = CompressString(data, index);
      EXPECT_TRUE(SameBytes(ours, ZlibCompress(data, zlibLevel[index])));
      std::string back;
      ASSERT_TRUE(ZlibUncompress(ours, data.size(), back));
      EXPECT_TRUE(SameBytes(back, data));
      EXPECT_TRUE(SameBytes(DecompressString(ZlibCompress(data, zlibLevel[index])), data));
      EXPECT_TRUE(SameBytes(FlateDecodeString(ours), data));
    }
  }
}

TEST(FlateCodec, BufferInterfaceAndEstimates) {
  const std::string data = SampleText(50000);
  std::string packed;
  CompressBuffer(data.data(), data.size(), packed, 3);
  for (size_t estimate : {size_t{0}, size_t{1}, size_t{255}, data.size(), data.size() + 1, data.size() * 3}) {
    std::string out = "stale";
    DecompressBuffer(packed.data(), packed.size(), out, estimate);
    EXPECT_TRUE(SameBytes(out, data)) << "estimate " << estimate;
  }
  std::string out = "stale";
  DecompressBuffer(nullptr, 0, out, 0);
  EXPECT_EQ(out, "");
}

// Expansion by a factor of about a thousand: the output must grow geometrically to stay fast.
TEST(FlateCodec, HighlyCompressedStream) {
  const size_t size = size_t{48} << 20;
  std::string zeros(size, '\0');
  std::string packed = CompressString(zeros, 3);
  EXPECT_LT(packed.size(), size / 500);
  std::string out = FlateDecodeString(packed);
  ASSERT_EQ(out.size(), size);
  EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
  EXPECT_TRUE(SameBytes(FlateEncodeString(out), CompressString(out, 2)));
}

TEST(FlateCodec, DamagedStreamKeepsBytesBeforeDamage) {
  const std::string data = SampleText(200000);
  const std::string packed = CompressString(data, 2);
  for (size_t at : {packed.size() / 4, packed.size() / 2, packed.size() * 3 / 4}) {
    SCOPED_TRACE(testing::Message() << "damage at " << at << " of " << packed.size());
    // What the intact bytes before the damage decode to.
    const std::string before = DecompressString(packed.substr(0, at));
    EXPECT_TRUE(IsPrefix(before, data));
    EXPECT_GT(before.size(), data.size() / 8);
    EXPECT_TRUE(SameBytes(before, ZlibInflatePrefix(packed.substr(0, at), data.size() * 2)));

    std::string flipped = packed;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    flipped[at + 1] = static_cast<char>(flipped[at + 1] ^ 0xFF);
    const std::string garbage = packed.substr(0, at) + RandomBytes(5000, static_cast<uint32_t>(at));
    for (const std::string& input : {flipped, garbage, packed.substr(0, at)}) {
      const std::string out = DecompressString(input);
      EXPECT_TRUE(IsPrefix(before, out));
      EXPECT_TRUE(SameBytes(out, ZlibInflatePrefix(input, data.size() * 2)));
      const std::string viaFilter = FlateDecodeString(input);
      EXPECT_TRUE(IsPrefix(before, viaFilter));
      EXPECT_TRUE(SameBytes(viaFilter, out));  // nothing appended: no garbage after the intact bytes
    }
  }
}

TEST(FlateCodec, StreamEdges) {
  const std::string data = SampleText(5000);
  const std::string packed = CompressString(data, 2);
  // A damaged or missing checksum still yields all the data.
  std::string badSum = packed;
  badSum.back() = static_cast<char>(badSum.back() ^ 1);
  EXPECT_TRUE(SameBytes(DecompressString(badSum), data));
  EXPECT_TRUE(SameBytes(FlateDecodeString(packed.substr(0, packed.size() - 4)), data));
  // Whatever follows the end of the stream is ignored.
  EXPECT_TRUE(SameBytes(FlateDecodeString(packed + "trailing junk"), data));
  // Not zlib data at all, a lone header, a stream that needs a preset dictionary.
  EXPECT_EQ(FlateDecodeString("plain text, not compressed"), "");
  EXPECT_EQ(FlateDecodeString(Bytes({0x78, 0x9C})), "");
  EXPECT_EQ(FlateDecodeString(Bytes({0x78, 0xBB, 0, 0, 0, 1, 0x4B, 0x04, 0})), "");
  // A stored block cut short delivers the stored bytes that arrived.
  std::string stored = CompressString(data, 0);
  std::string cut = DecompressString(stored.substr(0, 1000));
  EXPECT_TRUE(IsPrefix(cut, data));
  EXPECT_GE(cut.size(), 990u);
}

// Random and mutated input never crashes, hangs or reads out of bounds (the sanitizers watch).
TEST(FlateCodec, RandomInputIsHandledSafely) {
  const std::string packed = CompressString(SampleText(20000), 3);
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::string input;
    if (round % 2 == 0) {
      input = Bytes({0x78, 0x9C}) + RandomBytes(rng() % 2000, static_cast<uint32_t>(round));
    } else {
      input = packed.substr(0, rng() % packed.size());
      for (int k = 0; k < 3 && !input.empty(); ++k) input[rng() % input.size()] = static_cast<char>(rng());
    }
    std::string out = FlateDecodeString(input);
    EXPECT_LE(out.size(), input.size() * 1100 + 1024);
  }
}

// ---- Predictors ----

uint8_t ReferencePaeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// PNG filtering as an encoder does it, from the raw image: the row at index r uses filters[r % n].
std::string PngFilter(const std::string& raw, size_t rowBytes, size_t bpp, const std::vector<int>& filters) {
  std::string out;
  const size_t rows = raw.size() / rowBytes;
  auto at = [&](size_t r, size_t i) { return static_cast<int>(static_cast<uint8_t>(raw[r * rowBytes + i])); };
  for (size_t r = 0; r < rows; ++r) {
    int f = filters[r % filters.size()];
    out.push_back(static_cast<char>(f));
    for (size_t i = 0; i < rowBytes; ++i) {
      int a = i >= bpp ? at(r, i - bpp) : 0;
      int b = r > 0 ? at(r - 1, i) : 0;
      int c = (r > 0 && i >= bpp) ? at(r - 1, i - bpp) : 0;
      int pred = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? ReferencePaeth(a, b, c) : 0;
      out.push_back(static_cast<char>(at(r, i) - pred));
    }
  }
  return out;
}

// TIFF horizontal differencing as an encoder does it: samples unpacked, differenced, packed again.
std::string TiffDifference(const std::string& raw, int colors, int bpc, int columns) {
  const size_t samples = static_cast<size_t>(colors) * columns;
  const size_t rowBytes = (samples * bpc + 7) / 8;
  const unsigned mask = bpc == 16 ? 0xFFFF : (1u << bpc) - 1;
  std::string out = raw;
  for (size_t r = 0; r + 1 <= raw.size() / rowBytes; ++r) {
    auto* row = reinterpret_cast<uint8_t*>(out.data()) + r * rowBytes;
    std::vector<unsigned> v(samples);
    for (size_t s = 0; s < samples; ++s) {
      if (bpc == 16) {
        v[s] = (row[2 * s] << 8) | row[2 * s + 1];
      } else {
        size_t bit = s * bpc;
        v[s] = (row[bit / 8] >> (8 - bpc - bit % 8)) & mask;
      }
    }
    std::vector<unsigned> d(samples);
    for (size_t s = 0; s < samples; ++s) d[s] = s < static_cast<size_t>(colors) ? v[s] : (v[s] - v[s - colors]) & mask;
    for (size_t s = 0; s < samples; ++s) {
      if (bpc == 16) {
        row[2 * s] = static_cast<uint8_t>(d[s] >> 8);
        row[2 * s + 1] = static_cast<uint8_t>(d[s]);
      } else {
        size_t bit = s * bpc;
        unsigned shift = 8 - bpc - bit % 8;
        row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(mask << shift)) | (d[s] << shift));
      }
    }
  }
  return out;
}

TEST(FlatePredictor, PaethPredictor) {
  struct TCase {
    int A, B, C, Expected;
  };
  const TCase cases[] = {
      {0, 0, 0, 0},     {10, 20, 10, 20},     {10, 20, 20, 10}, {10, 20, 15, 15},    {255, 0, 0, 255},
      {0, 255, 0, 255}, {100, 100, 100, 100}, {50, 60, 55, 55}, {200, 10, 100, 100}, {3, 7, 5, 5},
      {1, 1, 2, 1},     {9, 3, 0, 9},         {0, 0, 255, 0},   {128, 64, 255, 64},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PaethPredictor(static_cast<uint8_t>(c.A), static_cast<uint8_t>(c.B), static_cast<uint8_t>(c.C)),
              c.Expected)
        << c.A << " " << c.B << " " << c.C;
  }
  for (int a = 0; a < 256; a += 5)
    for (int b = 0; b < 256; b += 7)
      for (int c = 0; c < 256; c += 11)
        ASSERT_EQ(PaethPredictor(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)),
                  ReferencePaeth(a, b, c));
}

TEST(FlatePredictor, CrossReferenceRowsWithUp) {
  // Five-byte rows of a cross-reference stream (type, 3-byte offset, generation), filtered with Up.
  const std::string plain = Bytes({1, 0, 0, 15, 0, 1, 0, 0, 95, 0, 1, 0, 1, 44, 0, 2, 0, 0, 9, 3, 1, 0, 2, 0, 0});
  std::string filtered = PngFilter(plain, 5, 1, {2});
  ASSERT_EQ(filtered.size(), 30u);
  TPredictorParams p;
  p.Predictor = 12;
  p.Columns = 5;
  EXPECT_EQ(FlateDecodeWithPredictor(FlateEncodeString(filtered), p), plain);
  EXPECT_EQ(UndoPredictor(filtered, p), plain);
}

TEST(FlatePredictor, PngMatchesReferenceFilter) {
  struct TCase {
    int Colors, Bpc, Columns, Rows;
  };
  const TCase cases[] = {
      {3, 8, 7, 9}, {1, 8, 32, 5}, {4, 8, 3, 4},  {3, 16, 5, 6}, {1, 16, 9, 3},
      {2, 8, 4, 4}, {1, 1, 8, 4},  {1, 1, 13, 5}, {3, 1, 5, 4},  {1, 2, 7, 6},
      {2, 2, 3, 3}, {1, 4, 5, 7},  {3, 4, 3, 4},  {5, 8, 2, 3},  {1, 8, 1, 10},
  };
  for (const TCase& c : cases) {
    const size_t pixelBits = static_cast<size_t>(c.Colors) * c.Bpc;
    const size_t rowBytes = (pixelBits * c.Columns + 7) / 8;
    const size_t bpp = std::max<size_t>(1, pixelBits / 8);
    const std::string raw =
        RandomBytes(rowBytes * c.Rows, static_cast<uint32_t>(c.Colors * 100 + c.Bpc * 10 + c.Columns));
    TPredictorParams p{15, c.Colors, c.Bpc, c.Columns};
    for (const std::vector<int>& filters : {std::vector<int>{0}, {1}, {2}, {3}, {4}, {3, 4, 1, 2, 0}, {4, 3}}) {
      SCOPED_TRACE(testing::Message() << "colors " << c.Colors << " bits " << c.Bpc << " columns " << c.Columns
                                      << " first filter " << filters[0]);
      const std::string filtered = PngFilter(raw, rowBytes, bpp, filters);
      EXPECT_TRUE(SameBytes(UndoPredictor(filtered, p), raw));
      EXPECT_TRUE(SameBytes(FlateDecodeWithPredictor(FlateEncodeString(filtered), p), raw));
      // A trailing partial row is dropped.
      EXPECT_TRUE(SameBytes(UndoPredictor(filtered + filtered.substr(0, rowBytes), p), raw));
    }
  }
}

TEST(FlatePredictor, PngSpecialCases) {
  TPredictorParams p{10, 1, 1, 8};  // 1-bit, 8 columns: rows of a filter byte and one data byte
  EXPECT_EQ(UndoPredictor(Bytes({0, 0xAA, 1, 0x55, 2, 0x0F, 0, 0xF0}), p), Bytes({0xAA, 0x55, 0x64, 0xF0}));
  // Every Predictor from 10 to 15 means: each row names its own filter.
  const std::string rows = Bytes({1, 1, 2, 3, 2, 1, 1, 1});  // Sub row, Up row, 3 columns
  for (int predictor = 10; predictor <= 15; ++predictor) {
    EXPECT_EQ(UndoPredictor(rows, TPredictorParams{predictor, 1, 8, 3}), Bytes({1, 3, 6, 2, 4, 7})) << predictor;
  }
  // An unknown filter byte passes the row through as None.
  EXPECT_EQ(UndoPredictor(Bytes({5, 7, 8, 9, 255, 1, 2, 3}), TPredictorParams{12, 1, 8, 3}), Bytes({7, 8, 9, 1, 2, 3}));
  // Less than one whole row gives nothing.
  EXPECT_EQ(UndoPredictor(Bytes({0, 1, 2}), TPredictorParams{12, 1, 8, 3}), "");
  EXPECT_EQ(FlateDecodeWithPredictor("", TPredictorParams{12, 1, 8, 3}), "");
}

TEST(FlatePredictor, TiffMatchesReferenceDifferencing) {
  // The basic case: the first pixel stays, the rest accumulate.
  TPredictorParams rgb{2, 3, 8, 2};
  EXPECT_EQ(UndoPredictor(Bytes({10, 20, 30, 1, 2, 3}), rgb), Bytes({10, 20, 30, 11, 22, 33}));
  EXPECT_EQ(FlateDecodeWithPredictor(FlateEncodeString(Bytes({10, 20, 30, 1, 2, 3})), rgb),
            Bytes({10, 20, 30, 11, 22, 33}));

  struct TCase {
    int Colors, Bpc, Columns;
  };
  const TCase cases[] = {{1, 8, 10}, {3, 8, 6}, {4, 8, 5}, {2, 8, 7}, {6, 8, 3}, {1, 16, 9}, {3, 16, 4}, {1, 1, 13},
                         {1, 1, 16}, {3, 1, 5}, {1, 2, 7}, {2, 2, 5}, {1, 4, 9}, {3, 4, 3},  {4, 2, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "colors " << c.Colors << " bits " << c.Bpc << " columns " << c.Columns);
    const size_t rowBytes = (static_cast<size_t>(c.Colors) * c.Bpc * c.Columns + 7) / 8;
    // Four whole rows and a partial one, which stays as it is.
    std::string raw =
        RandomBytes(rowBytes * 4 + rowBytes / 2, static_cast<uint32_t>(c.Colors * 31 + c.Bpc * 7 + c.Columns));
    const std::string differenced = TiffDifference(raw, c.Colors, c.Bpc, c.Columns);
    const std::string tail = raw.substr(rowBytes * 4);
    ASSERT_EQ(differenced.substr(rowBytes * 4), tail);
    TPredictorParams p{2, c.Colors, c.Bpc, c.Columns};
    std::string undone = UndoPredictor(differenced, p);
    ASSERT_EQ(undone.size(), raw.size());
    // Padding bits at a row's end are not samples: compare sample bits only.
    if ((static_cast<size_t>(c.Colors) * c.Bpc * c.Columns) % 8 == 0) {
      EXPECT_TRUE(SameBytes(undone, raw));
    } else {
      EXPECT_TRUE(SameBytes(TiffDifference(undone, c.Colors, c.Bpc, c.Columns), differenced));
    }
    EXPECT_TRUE(SameBytes(FlateDecodeWithPredictor(FlateEncodeString(differenced), p), undone));
  }
}

TEST(FlatePredictor, ParametersThatCannotBeUndone) {
  const std::string data = Bytes({2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // Predictor 1 hands the data on whatever the other entries say.
  EXPECT_EQ(UndoPredictor(data, TPredictorParams{}), data);
  EXPECT_EQ(UndoPredictor(data, TPredictorParams{1, 0, 3, -5}), data);
  EXPECT_EQ(FlateDecodeWithPredictor(FlateEncodeString(data), TPredictorParams{}), data);
  const TPredictorParams bad[] = {
      {0, 1, 8, 1},
      {3, 1, 8, 1},
      {9, 1, 8, 1},
      {16, 1, 8, 1},
      {-1, 1, 8, 1},
      {12, 1, 3, 1},
      {12, 1, 0, 1},
      {12, 1, 32, 1},
      {2, 1, 12, 1},
      {12, 0, 8, 1},
      {2, -3, 8, 1},
      {12, 1, 8, 0},
      {2, 1, 8, -1},
      {12, INT32_MAX, 16, INT32_MAX},
      {2, 1 << 20, 8, 1 << 20},
  };
  for (const TPredictorParams& p : bad) {
    EXPECT_EQ(UndoPredictor(data, p), "")
        << p.Predictor << " " << p.Colors << " " << p.BitsPerComponent << " " << p.Columns;
    EXPECT_EQ(FlateDecodeWithPredictor(FlateEncodeString(data), p), "");
  }
  // Large but representable rows are fine: no whole row, nothing to undo.
  EXPECT_EQ(UndoPredictor(data, TPredictorParams{12, 1, 8, 1 << 28}), "");
  EXPECT_EQ(UndoPredictor(data, TPredictorParams{2, 536870913, 8, 1}), data);
}

// The reader that inflates and undoes a predictor a piece at a time gives what the one-shot decoder gives,
// in whatever pieces it is asked for: whole, truncated and damaged data, every predictor, a partial last
// row, parameters nothing undoes, rows longer than the data, and the output limit.
TEST(FlatePredictor, ReaderMatchesOneShotDecodeInAnyPieces) {
  const std::string raw = RandomBytes(7 * 9 * 3 + 11, 5);  // 9 rows of 7 RGB pixels and a partial row
  const std::string png = PngFilter(raw.substr(0, 7 * 9 * 3), 7 * 3, 3, {0, 1, 2, 3, 4, 4, 3, 2, 1});
  const std::string tiff = TiffDifference(raw, 3, 8, 7);
  const std::string oneBit = TiffDifference(raw, 1, 1, 13);
  struct TCase {
    const char* Name;
    std::string Plain;
    TPredictorParams Params;
  };
  const TCase cases[] = {
      {"none", raw, {1, 1, 8, 1}},
      {"png rows", png, {15, 3, 8, 7}},
      {"png, a row cut short", png.substr(0, png.size() - 4), {12, 3, 8, 7}},
      {"tiff, a partial last row", tiff, {2, 3, 8, 7}},
      {"tiff of 1-bit samples", oneBit, {2, 1, 1, 13}},
      {"no predictor undoes it", raw, {3, 1, 8, 1}},
      {"rows longer than the data", png, {12, 1, 8, 1 << 28}},
      {"tiff rows longer than the data", tiff, {2, 1, 8, 1 << 28}},
  };
  for (const TCase& c : cases) {
    const std::string packed = FlateEncodeString(c.Plain);
    std::string damaged = packed;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
    const std::string inputs[] = {packed, packed.substr(0, packed.size() * 2 / 3), damaged, ""};
    for (const std::string& input : inputs) {
      for (const size_t limit : {SIZE_MAX, size_t{100}}) {
        const std::string expected = FlateDecodeWithPredictor(input, c.Params, limit);
        for (const size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
          SCOPED_TRACE(testing::Message()
                       << c.Name << ", input " << input.size() << " bytes, limit " << limit << ", pieces of " << piece);
          TFlateReader reader(input, c.Params, limit);
          std::string got;
          std::vector<uint8_t> buffer(piece);
          for (size_t n; (n = reader.Read(buffer.data(), piece)) > 0;) got.append(buffer.begin(), buffer.begin() + n);
          EXPECT_TRUE(SameBytes(got, expected));
          EXPECT_EQ(reader.Read(buffer.data(), piece), 0u);  // the end stays the end
        }
      }
    }
  }
}

// ---- Against qpdf on real files ----

bool HaveQpdf() {
  return kavrel::test::ToolAvailable("qpdf");
}

TEST(FlatePredictor, MatchesQpdfOnCorpusStreams) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  struct TCase {
    const char* File;
    int Object;
    TPredictorParams Params;
  };
  std::vector<TCase> cases;
  const char* pngFiles[] = {"qpdf/qpdf/qtest/qpdf/png-filters.pdf", "qpdf/qpdf/qtest/qpdf/png-filters-1-column.pdf",
                            "qpdf/qpdf/qtest/qpdf/png-filters-no-columns.pdf"};
  for (int f = 0; f < 3; ++f) {
    const int columns = f == 0 ? 32 : 1;
    for (int object = 4; object <= 48; object += 4) {
      const int colors = object == 48 ? 1 : object == 4 ? 3 : (object / 4) % 2 == 0 ? 1 : 3;
      const int bits = object == 4 ? 16 : object == 48 ? 4 : 8;
      cases.push_back({pngFiles[f], object, {15, colors, bits, columns}});
    }
  }
  cases.push_back({"qpdf/qpdf/qtest/qpdf/tiff-predictor.pdf", 9, {2, 1, 8, 40}});
  cases.push_back({"qpdf/qpdf/qtest/qpdf/minimal-9.pdf", 8, {12, 1, 8, 4}});
  cases.push_back({"qpdf/qpdf/qtest/qpdf/good17-not-qdf.pdf", 80, {12, 1, 8, 4}});
  cases.push_back({"qpdf/qpdf/qtest/qpdf/c-no-options.pdf", 79, {12, 1, 8, 4}});

  int compared = 0;
  for (const TCase& c : cases) {
    const std::string path = kavrel::test::CorpusPath(c.File);
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(testing::Message() << c.File << " object " << c.Object);
    const std::string base = "qpdf --show-object=" + std::to_string(c.Object) + " '" + path + "'";
    std::string raw, filtered;
    if (!RunCapture(base + " --raw-stream-data 2>/dev/null", raw)) continue;
    // qpdf refuses some of these parameter sets (rows that do not fit the data): nothing to compare.
    if (!RunCapture(base + " --filtered-stream-data 2>/dev/null", filtered)) continue;
    const TPredictorParams& p = c.Params;
    if (p.Predictor >= 10) {
      // qpdf also delivers a trailing partial row (filled up); we drop it.
      const size_t rowBytes = (static_cast<size_t>(p.Colors) * p.BitsPerComponent * p.Columns + 7) / 8;
      const size_t wholeRows = FlateDecodeString(raw).size() / (rowBytes + 1);
      if (filtered.size() > wholeRows * rowBytes) filtered.resize(wholeRows * rowBytes);
    }
    EXPECT_TRUE(SameBytes(FlateDecodeWithPredictor(raw, p), filtered));
    ++compared;
  }
  RecordProperty("compared", compared);
  if (compared == 0) GTEST_SKIP() << "no corpus stream could be compared";
  EXPECT_GE(compared, 12);
}

}  // namespace
}  // namespace kavrel
