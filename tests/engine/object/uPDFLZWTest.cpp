#include "engine/object/uPDFLZW.h"

#include "engine/object/uPDFAscii85.h"

#include <gtest/gtest.h>

#include "tests/support/TestAssertions.h"

#include "tests/support/TestUtil.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavrel {
namespace {

using test::SameBytes;

using test::RunCapture;

using test::Bytes;

std::string RandomBytes(size_t n, uint32_t seed, int range = 256) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % static_cast<unsigned>(range));
  return s;
}

std::string SampleText(size_t n, uint32_t seed = 3) {
  static const char* const words[] = {"0 0 1 rg ",  "BT ",        "/F2 9 Tf ", "(LZW) Tj ", "ET\n",
                                      "100 200 m ", "300 400 l ", "S\n",       "q ",        "Q "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 10];
  s.resize(n);
  return s;
}

// Packs codes of given widths, most or least significant bit first; the last byte is zero-padded.
class TBitWriter {
 public:
  explicit TBitWriter(bool msbFirst) : FMSBFirst(msbFirst) {}
  void Put(unsigned code, unsigned width) {
    if (FMSBFirst) {
      FBits = (FBits << width) | code;
      FCount += width;
      while (FCount >= 8) {
        FCount -= 8;
        FOut.push_back(static_cast<char>(FBits >> FCount));
      }
    } else {
      FBits |= static_cast<uint64_t>(code) << FCount;
      FCount += width;
      while (FCount >= 8) {
        FOut.push_back(static_cast<char>(FBits));
        FBits >>= 8;
        FCount -= 8;
      }
    }
  }
  std::string Finish() {
    if (FCount > 0) FOut.push_back(static_cast<char>(FMSBFirst ? FBits << (8 - FCount) : FBits));
    FCount = 0;
    return FOut;
  }

 private:
  bool FMSBFirst;
  uint64_t FBits = 0;
  unsigned FCount = 0;
  std::string FOut;
};

// A plain LZW encoder. The code width grows after the entry in slot 2^width - 2 (early change) or
// 2^width - 1 is made; since the decoder makes each entry one code later than the encoder, the
// encoder applies the growth for an entry after emitting the following code.
struct TEncodeOptions {
  bool MSBFirst = true;
  bool EarlyChange = true;
  int Width = 9;
  bool LeadingClear = true;
  bool EndCode = true;
  bool ClearWhenFull = true;  // false: stop making entries once the table is full
};

std::string LZWEncode(const std::string& data, const TEncodeOptions& o) {
  TBitWriter w(o.MSBFirst);
  const unsigned clear = 1u << (o.Width - 1);
  unsigned width = static_cast<unsigned>(o.Width);
  unsigned next = clear + 2;
  int pendingSlot = -1;
  std::unordered_map<uint32_t, unsigned> dict;
  auto limit = [&] { return (1u << width) - (o.EarlyChange ? 2u : 1u); };
  auto emit = [&](unsigned code) {
    w.Put(code, width);
    if (pendingSlot >= 0 && static_cast<unsigned>(pendingSlot) == limit() && width < 12) ++width;
    pendingSlot = -1;
  };
  auto reset = [&] {
    dict.clear();
    width = static_cast<unsigned>(o.Width);
    next = clear + 2;
    pendingSlot = -1;
  };
  if (o.LeadingClear) emit(clear);
  int prefix = -1;
  for (unsigned char b : data) {
    if (b >= clear) b = static_cast<unsigned char>(b % clear);
    if (prefix < 0) {
      prefix = b;
      continue;
    }
    const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | b;
    auto it = dict.find(key);
    if (it != dict.end()) {
      prefix = static_cast<int>(it->second);
      continue;
    }
    emit(static_cast<unsigned>(prefix));
    if (next < 4095) {
      dict.emplace(key, next);
      pendingSlot = static_cast<int>(next++);
      if (next == 4095 && o.ClearWhenFull) {
        emit(clear);
        reset();
      }
    }
    prefix = b;
  }
  if (prefix >= 0) emit(static_cast<unsigned>(prefix));
  if (o.EndCode) emit(clear + 1);
  return w.Finish();
}

// The decoding rules written out plainly over a table of strings, as a second opinion.
std::string ModelDecode(const std::string& data, bool msbFirst, bool earlyChange, int initialWidth) {
  if (initialWidth < 2 || initialWidth > 12) return "";
  const std::string in = data + std::string(3, '\0');
  const uint64_t bits = data.size() * 8;
  size_t pos = 0;
  unsigned offset = 0, width = static_cast<unsigned>(initialWidth);
  const int clear = 1 << (initialWidth - 1), end = clear + 1;
  unsigned next = static_cast<unsigned>(clear) + 2;
  auto limitOf = [&](unsigned w) { return (1u << w) - (earlyChange ? 2u : 1u); };
  unsigned limit = limitOf(width);
  std::vector<std::string> table(4096);
  for (int i = 0; i < clear; ++i) table[static_cast<size_t>(i)] = std::string(1, static_cast<char>(i));
  auto read = [&]() -> int {
    if (pos * 8 + offset + width > bits) return end;
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(in[i])); };
    const uint32_t mask = (1u << width) - 1;
    int code;
    if (msbFirst) {
      code = static_cast<int>((((b(pos) << 16) | (b(pos + 1) << 8) | b(pos + 2)) >> (24 - offset - width)) & mask);
    } else {
      code = static_cast<int>(((b(pos) | (b(pos + 1) << 8) | (b(pos + 2) << 16)) >> offset) & mask);
    }
    offset += width;
    while (offset > 7) {
      ++pos;
      offset -= 8;
    }
    return code;
  };
  std::string out;
  int prev = read();
  if (prev == clear) prev = read();
  if (prev == end) return out;
  out += table[static_cast<size_t>(prev)];
  for (;;) {
    const int c = read();
    if (c == end) break;
    if (c == clear) {
      width = static_cast<unsigned>(initialWidth);
      limit = limitOf(width);
      next = static_cast<unsigned>(clear) + 1;
      continue;
    }
    if (static_cast<unsigned>(c) < next) {
      out += table[static_cast<size_t>(c)];
      if (!table[static_cast<size_t>(c)].empty())
        table[next] = table[static_cast<size_t>(prev)] + table[static_cast<size_t>(c)][0];
    } else {
      std::string s = table[static_cast<size_t>(prev)];
      if (!s.empty()) s += s[0];
      out += s;
      table[next] = s;
    }
    if (next == limit && width < 12) limit = limitOf(++width);
    if (next < 4095) ++next;
    prev = c;
  }
  return out;
}

std::string Decode(const std::string& data, bool msbFirst, bool earlyChange, int width = 9) {
  TPDFLZWDecompressor d;
  d.MSBFirst = msbFirst;
  d.EarlyChange = earlyChange;
  d.InitialCodeWidth = width;
  return d.Decode(data);
}

// ---- Fixed examples ----

TEST(LZWDecoder, DefaultsAndReferenceExample) {
  TPDFLZWDecompressor d;
  EXPECT_TRUE(d.MSBFirst);
  EXPECT_FALSE(d.EarlyChange);
  EXPECT_EQ(d.InitialCodeWidth, 9);
  // The 9-bit codes 256 45 258 258 65 259 66 257.
  const std::string packed = Bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01});
  const std::string expected = Bytes({45, 45, 45, 45, 45, 65, 45, 45, 45, 66});
  EXPECT_EQ(Decode(packed, true, true), expected);
  EXPECT_EQ(Decode(packed, true, false), expected);
  // Without the leading clear code the result is the same.
  TBitWriter w(true);
  for (unsigned code : {45u, 258u, 258u, 65u, 259u, 66u, 257u}) w.Put(code, 9);
  EXPECT_EQ(Decode(w.Finish(), true, true), expected);
}

TEST(LZWDecoder, GifOrderExample) {
  // A 10 x 10 four-colour GIF image: minimum code size 2, so 3-bit codes, clear code 4, end code 5.
  const std::string packed = Bytes({0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02, 0x75,
                                    0xEC, 0x95, 0xFA, 0xA8, 0xDE, 0x60, 0x8C, 0x04, 0x91, 0x4C, 0x01});
  const char* rows[] = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                        "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
  std::string expected;
  for (const char* row : rows)
    for (const char* p = row; *p; ++p) expected.push_back(static_cast<char>(*p - '0'));
  EXPECT_EQ(Decode(packed, false, false, 3), expected);
  TEncodeOptions gif;
  gif.MSBFirst = false;
  gif.EarlyChange = false;
  gif.Width = 3;
  EXPECT_EQ(LZWEncode(expected, gif), packed) << "the test encoder agrees with the GIF example";
}

TEST(LZWDecoder, EmptyAndDegenerateInput) {
  for (bool msb : {true, false}) {
    auto codes = [msb](std::initializer_list<unsigned> list) {
      TBitWriter w(msb);
      for (unsigned code : list) w.Put(code, 9);
      return w.Finish();
    };
    const std::pair<const char*, std::string> cases[] = {
        {"no data", ""},
        {"one byte: no whole code", Bytes({0xFF})},
        {"clear and end", codes({256, 257})},
        {"end only", codes({257})},
        {"end first, more after it", codes({257, 65, 66})},
        {"clear, end, more after it", codes({256, 257, 65, 66})},
    };
    for (const auto& [name, data] : cases) EXPECT_EQ(Decode(data, msb, true), "") << name << " msb " << msb;
    // Two zero codes of 9 bits in three bytes, then no end code.
    EXPECT_EQ(Decode(Bytes({0, 0, 0}), msb, true), Bytes({0, 0})) << msb;
  }
  // Widths outside 2..12 decode nothing.
  const std::string packed = LZWEncode("abcabcabc", TEncodeOptions{});
  for (int width : {-1, 0, 1, 13, 32}) EXPECT_EQ(Decode(packed, true, true, width), "") << width;
  EXPECT_EQ(Decode(packed, true, true, 9), "abcabcabc");
}

// Without an end code decoding stops where no whole code is left: the zero bits padding the last
// byte never become extra output.
TEST(LZWDecoder, DataWithoutEndCode) {
  for (bool msb : {true, false}) {
    for (size_t n = 1; n <= 40; ++n) {
      const std::string data = SampleText(n, static_cast<uint32_t>(n));
      TEncodeOptions o;
      o.MSBFirst = msb;
      o.EndCode = false;
      o.LeadingClear = n % 2 == 0;
      EXPECT_EQ(Decode(LZWEncode(data, o), msb, true), data) << "msb " << msb << " length " << n;
    }
  }
}

TEST(LZWDecoder, EarlyChangeSwitchesWidthOneCodeSooner) {
  // Clear, then n codes "A" (each makes a new entry from the second on), then "B" and the end code
  // at 10 bits. With early change the entry in slot 510 is made by the 254th code, so the 255th is
  // the first 10-bit code; without it the entry in slot 511 is made by the 255th code.
  auto build = [](int nineBitCodes) {
    TBitWriter w(true);
    w.Put(256, 9);
    for (int i = 0; i < nineBitCodes; ++i) w.Put('A', 9);
    w.Put('B', 10);
    w.Put(257, 10);
    return w.Finish();
  };
  const std::string early = build(254), late = build(255);
  EXPECT_EQ(Decode(early, true, true), std::string(254, 'A') + "B");
  EXPECT_EQ(Decode(late, true, false), std::string(255, 'A') + "B");
  EXPECT_NE(Decode(early, true, false), std::string(254, 'A') + "B");
  EXPECT_NE(Decode(late, true, true), std::string(255, 'A') + "B");
}

TEST(LZWDecoder, ClearCodeRestartsTheTable) {
  // A B <clear> C D 258: after the clear, slot 258 is rebuilt as "CD".
  TBitWriter w(true);
  for (unsigned code : {256u, 65u, 66u, 256u, 67u, 68u, 258u, 257u}) w.Put(code, 9);
  EXPECT_EQ(Decode(w.Finish(), true, true), "ABCDCD");
  // A code not yet defined right after a clear repeats the string before the clear.
  TBitWriter w2(true);
  for (unsigned code : {256u, 65u, 256u, 300u, 257u}) w2.Put(code, 9);
  EXPECT_EQ(Decode(w2.Finish(), true, true), "AAA");
}

// Writes a clear code and then 3839 codes "A", which fill the table up to slot 4095 (code k, counted
// from 1 after the clear, makes the entry in slot 256 + k). The width grows once the entries in slots
// 510/511, 1022/1023 and 2046/2047 are made.
void FillTable(TBitWriter& w, bool early) {
  const int shift = early ? 0 : 1;
  auto widthOf = [&](int k) { return k <= 254 + shift ? 9 : k <= 766 + shift ? 10 : k <= 1790 + shift ? 11 : 12; };
  w.Put(256, 9);
  for (int k = 1; k <= 3839; ++k) w.Put('A', static_cast<unsigned>(widthOf(k)));
}

// Once slot 4095 is reached every new entry overwrites it; codes stay 12 bits wide.
TEST(LZWDecoder, FullTableOverwritesLastSlot) {
  for (bool early : {true, false}) {
    TBitWriter w(true);
    FillTable(w, early);
    for (int i = 0; i < 5; ++i) w.Put(4095, 12);
    w.Put('B', 12);
    w.Put(4095, 12);
    w.Put(257, 12);
    const std::string packed = w.Finish();
    // 3839 single "A"s, then "AA", "AAA", ... "AAAAAA", then "B", then "BB".
    const std::string expected = std::string(3839 + 2 + 3 + 4 + 5 + 6, 'A') + "B" + "BB";
    EXPECT_EQ(Decode(packed, true, early), expected) << "early " << early;
    EXPECT_EQ(ModelDecode(packed, true, early, 9), expected);
  }
  // An encoder that stops making entries when the table is full decodes fine.
  for (bool msb : {true, false}) {
    TEncodeOptions o;
    o.MSBFirst = msb;
    o.ClearWhenFull = false;
    const std::string data = RandomBytes(60000, 5, 16);
    EXPECT_TRUE(SameBytes(Decode(LZWEncode(data, o), msb, true), data));
  }
}

// ---- Round trips and a second opinion ----

TEST(LZWDecoder, RoundTrips) {
  struct TCase {
    bool MSBFirst, EarlyChange;
    int Width;
  };
  const TCase variants[] = {{true, true, 9},   {true, false, 9},  {false, false, 9}, {false, false, 3},
                            {false, false, 5}, {false, false, 8}, {false, true, 9}};
  for (const TCase& v : variants) {
    const int range = 1 << (v.Width - 1);
    const std::string inputs[] = {std::string(1, 'x'), RandomBytes(3000, 1, range), RandomBytes(100000, 2, range),
                                  SampleText(300000),  std::string(200000, 'A'),    RandomBytes(50000, 3, 4)};
    for (const std::string& raw : inputs) {
      std::string data = raw;
      for (auto& c : data) c = static_cast<char>(static_cast<uint8_t>(c) % range);
      SCOPED_TRACE(testing::Message() << "msb " << v.MSBFirst << " early " << v.EarlyChange << " width " << v.Width
                                      << " size " << data.size());
      TEncodeOptions o;
      o.MSBFirst = v.MSBFirst;
      o.EarlyChange = v.EarlyChange;
      o.Width = v.Width;
      EXPECT_TRUE(SameBytes(Decode(LZWEncode(data, o), v.MSBFirst, v.EarlyChange, v.Width), data));
    }
  }
}

// Garbage, mutated data and code streams full of undefined codes: the decoder must agree with the
// plain model, never read past the input (the sanitizers watch) and never hang.
TEST(LZWDecoder, AgreesWithModelOnArbitraryInput) {
  std::mt19937 rng(2024);
  const std::string packed = LZWEncode(SampleText(40000), TEncodeOptions{});
  TPDFLZWDecompressor reused;  // one decoder for every round: no state may leak between calls
  for (int round = 0; round < 400; ++round) {
    std::string data;
    switch (round % 4) {
      case 0:
        data = RandomBytes(rng() % 3000, rng());
        break;
      case 1:
        data = RandomBytes(20000 + rng() % 40000, rng());
        break;
      case 2:
        data = packed.substr(0, rng() % packed.size());
        for (int k = 0; k < 4 && !data.empty(); ++k) data[rng() % data.size()] = static_cast<char>(rng());
        break;
      default:
        data = RandomBytes(rng() % 500, rng(), 2);
        break;  // mostly zero bits: codes 0 and long chains
    }
    const bool msb = rng() % 2 == 0, early = rng() % 2 == 0;
    const int width = 2 + static_cast<int>(rng() % 11);
    reused.MSBFirst = msb;
    reused.EarlyChange = early;
    reused.InitialCodeWidth = width;
    ASSERT_TRUE(SameBytes(reused.Decode(data), ModelDecode(data, msb, early, width)))
        << "round " << round << " msb " << msb << " early " << early << " width " << width;
  }
}

TEST(LZWDecoder, LongChainsAndManyCodes) {
  // Repeated undefined codes after a full table make ever longer strings in slot 4095.
  TBitWriter w(true);
  FillTable(w, true);
  for (int i = 0; i < 3000; ++i) w.Put(4095, 12);
  const std::string data = w.Finish();
  const std::string out = Decode(data, true, true);
  EXPECT_EQ(out.size(), 3839u + (2u + 3001u) * 3000u / 2u);
  EXPECT_TRUE(SameBytes(out, ModelDecode(data, true, true, 9)));
  // A large, very repetitive input (many compactions of the table's storage).
  const std::string big = SampleText(4 << 20, 11);
  EXPECT_TRUE(SameBytes(Decode(LZWEncode(big, TEncodeOptions{}), true, true), big));
}

// Packs 9-bit-start codes, most significant bit first, at the widths the decoder will read them:
// the width grows when the entry in slot 2^width - 2 (early change) or 2^width - 1 is made, and a
// clear code returns it to 9 bits.
std::string PackCodes(const std::vector<unsigned>& codes, bool early) {
  TBitWriter w(true);
  unsigned width = 9, next = 258;
  bool first = true;
  for (unsigned code : codes) {
    w.Put(code, width);
    if (code == 256) {
      width = 9;
      next = first ? 258 : 257;
      continue;
    }
    if (first) {
      first = false;
      continue;
    }
    if (next == (1u << width) - (early ? 2u : 1u) && width < 12) ++width;
    if (next < 4095) ++next;
  }
  return w.Finish();
}

// An entry made long before survives hundreds of clear codes (later tables never reach its slot)
// while the decoder's storage is compacted several times; an undefined code then reaches it again.
TEST(LZWDecoder, StaleEntriesSurviveStorageCompaction) {
  std::vector<unsigned> codes = {256};
  for (int i = 0; i < 300; ++i) codes.push_back('B');
  codes.push_back(256);
  codes.push_back('A');
  for (unsigned c = 258; c <= 500; ++c) codes.push_back(c);  // slot c holds c - 256 letters "A"
  codes.push_back(256);
  for (int cycle = 0; cycle < 700; ++cycle) {
    for (int i = 0; i < 50; ++i) codes.push_back('C');
    codes.push_back(256);
  }
  for (unsigned c : {unsigned{'C'}, 500u, 500u, 257u}) codes.push_back(c);
  const std::string data = PackCodes(codes, true);
  const std::string out = Decode(data, true, true);
  EXPECT_TRUE(SameBytes(out, ModelDecode(data, true, true, 9)));
  EXPECT_EQ(out.substr(out.size() - 248), "CCC" + std::string(245, 'A'));
}

// ---- Against qpdf on real files ----

bool HaveQpdf() {
  return kavrel::test::ToolAvailable("qpdf");
}

TEST(LZWDecoder, MatchesQpdfOnCorpusStreams) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  struct TCase {
    const char* File;
    int Object;
    bool Ascii85First;  // the stream's filters are ASCII85Decode, then LZWDecode
  };
  const TCase cases[] = {
      {"sample-files/007-imagemagick-images/imagemagick-lzw.pdf", 8, false},
      {"sample-files/007-imagemagick-images/imagemagick-lzw.pdf", 13, false},
      {"sample-files/007-imagemagick-images/imagemagick-images.pdf", 24, false},
      {"sample-files/007-imagemagick-images/imagemagick-images.pdf", 88, false},
      {"qpdf/qpdf/qtest/qpdf/lin5.pdf", 149, true},
      {"qpdf/qpdf/qtest/qpdf/lin7.pdf", 161, true},
  };
  int compared = 0;
  for (const TCase& c : cases) {
    const std::string path = kavrel::test::CorpusPath(c.File);
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(testing::Message() << c.File << " object " << c.Object);
    const std::string base = "qpdf --show-object=" + std::to_string(c.Object) + " '" + path + "'";
    std::string raw, filtered;
    if (!RunCapture(base + " --raw-stream-data 2>/dev/null", raw)) continue;
    if (!RunCapture(base + " --filtered-stream-data 2>/dev/null", filtered)) continue;
    if (c.Ascii85First) raw = DecodeAscii85(raw);
    EXPECT_TRUE(SameBytes(Decode(raw, true, true), filtered));  // EarlyChange 1 when absent
    ++compared;
  }
  RecordProperty("compared", compared);
  if (compared == 0) GTEST_SKIP() << "no corpus stream could be compared";
}

// Damaged LZW streams of the corpus decode without crashing, and like the model.
TEST(LZWDecoder, DamagedCorpusStreams) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  const std::pair<const char*, int> cases[] = {{"qpdf/qpdf/qtest/qpdf/damaged-stream.pdf", 5},
                                               {"qpdf/qpdf/qtest/qpdf/bad-data.pdf", 4},
                                               {"qpdf/qpdf/qtest/qpdf/split-exp-1.pdf", 4}};
  int decoded = 0;
  for (const auto& [file, object] : cases) {
    const std::string path = kavrel::test::CorpusPath(file);
    std::string raw;
    if (!std::filesystem::exists(path) ||
        !RunCapture("qpdf --show-object=" + std::to_string(object) + " '" + path + "' --raw-stream-data 2>/dev/null",
                    raw))
      continue;
    EXPECT_TRUE(SameBytes(Decode(raw, true, true), ModelDecode(raw, true, true, 9))) << file;
    ++decoded;
  }
  if (decoded == 0) GTEST_SKIP() << "no corpus stream found";
}

}  // namespace
}  // namespace kavrel
