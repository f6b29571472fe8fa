#include "engine/object/uPDFAscii85.h"

#include <gtest/gtest.h>

#include "tests/support/TestAssertions.h"

#include "tests/support/TestUtil.h"

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kavrel {
namespace {

using test::SameBytes;

using test::RunCapture;

using test::Bytes;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  // Some runs of zero bytes, so that "z" groups occur.
  for (size_t i = 0; i + 8 < n; i += 97) s.replace(i, 8, 8, '\0');
  return s;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

// ---- Decoding ----

TEST(Ascii85Codec, DecodeCases) {
  const struct {
    const char* Text;
    std::string Expected;
  } cases[] = {
      {"z~>", std::string(4, '\0')},
      {"zz~>", std::string(8, '\0')},
      {"!!!!!~>", std::string(4, '\0')},
      {"s8W-!~>", Bytes({0xFF, 0xFF, 0xFF, 0xFF})},  // 2^32 - 1
      {"5l~>", "A"},                                 // a final group of two digits gives one byte
      {"5sb~>", "AB"},
      {"5sdp~>", "ABC"},
      {"5sdq,~>", "ABCD"},
      {"5sdq,5l~>", "ABCDA"},
      {" 5s\r\ndq\t,\n~>", "ABCD"},  // white space and control bytes are skipped
      {"5sdq,~", "ABCD"},            // "~" ends the data, the ">" is not needed
      {"5sdq,~>garbage{}", "ABCD"},  // nothing after "~" is looked at
      {"5sdq,5l", "ABCD"},           // no "~": the unfinished group is dropped
      {"5sdq,", "ABCD"},
      {"", ""},
      {"~>", ""},
      {"z5sdq,z~>", std::string(4, '\0') + "ABCD" + std::string(4, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAscii85(c.Text), c.Expected) << c.Text;
}

TEST(Ascii85Codec, MalformedInputGivesEmptyResult) {
  const char* cases[] = {
      "!!z~>",      // "z" inside a group
      "5sdq,!z~>",  // also after complete groups: nothing decoded so far is kept
      "!~>",        // a final group of one digit
      "5sdq,5~>",
      "s8W-\"~>",  // 2^32
      "uuuuu~>",   // far beyond 2^32 - 1
      "5sdq,s8W-\"~>",
      "s8~>",     // a final group whose filled-up value exceeds 2^32 - 1
      "5sdq{~>",  // characters outside the alphabet
      "abc|~>",        "5sdq,v~>", "5sdq,y~>",
  };
  for (const char* text : cases) EXPECT_EQ(DecodeAscii85(text), "") << text;
  EXPECT_EQ(DecodeAscii85(std::string("5sdq,\x80~>")), "");
  EXPECT_EQ(DecodeAscii85(std::string("5sd\xFFq,~>")), "");
  // A NUL byte is a control byte and skipped.
  EXPECT_EQ(DecodeAscii85(std::string("5sd\0q,~>", 8)), "ABCD");
}

// A limit keeps the first bytes only, yet the whole text is still checked: malformed text past the
// limit gives the empty result as without a limit. "z" runs (four bytes a character) stop at the limit.
TEST(Ascii85Codec, DecodeLimit) {
  const struct {
    std::string Text;
    size_t Limit;
    std::string Expected;
  } cases[] = {
      {"5sdq,5sdq,~>", 6, "ABCDAB"},      {"5sdq,5sdq,~>", 4, "ABCD"}, {"5sdq,5sdq,~>", 0, ""},
      {"5sdq,5sdq,~>", 100, "ABCDABCD"},  {"5sdq,5sb~>", 6, "ABCDAB"},  // the final partial group is cut too
      {"zzz~>", 5, std::string(5, '\0')}, {"5sdq,5sdq,!z~>", 4, ""},    // the malformed group lies past the limit
      {"5sdq,5sdq,{~>", 2, ""},           {"5sdq,5sdq,!~>", 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAscii85(c.Text, c.Limit), c.Expected) << c.Text << " " << c.Limit;
  // A million "z" (four MB decoded) held to 1000 bytes.
  const std::string zeros(1000000, 'z');
  EXPECT_EQ(DecodeAscii85(zeros, 1000), std::string(1000, '\0'));
}

TEST(Ascii85Codec, GroupHelpers) {
  EXPECT_EQ(SumAscii85Group({0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(SumAscii85Group({1, 0, 0, 0, 0}), 52200625u);
  EXPECT_EQ(SumAscii85Group({82, 23, 54, 12, 0}), 4294967295u);
  EXPECT_EQ(DecodeAscii85Group({82, 23, 54, 12, 0}), (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(DecodeAscii85Group({20, 82, 67, 80, 11}), (std::array<uint8_t, 4>{'A', 'B', 'C', 'D'}));
  try {
    SumAscii85Group({82, 23, 54, 12, 1});
    FAIL() << "no exception";
  } catch (const EAscii85Error& e) {
    EXPECT_EQ(e.Message(), "The value represented by a CCCCC group cannot be greater than 2^32 - 1.");
  }
  EXPECT_THROW(DecodeAscii85Group({84, 84, 84, 84, 84}), EAscii85Error);
}

// ---- Encoding ----

TEST(Ascii85Codec, EncodeCases) {
  const struct {
    std::string Data;
    const char* Expected;
  } cases[] = {
      {"", "~>"},
      {std::string(4, '\0'), "z~>"},
      {"A", "5l~>"},
      {"AB", "5sb~>"},
      {"ABC", "5sdp~>"},
      {"ABCD", "5sdq,~>"},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "s8W-!~>"},
      {std::string(3, '\0'), "!!!!~>"},  // a partial group of zeros is not "z"
      {std::string(5, '\0'), "z!!~>"},
      {"Man ", "9jqo^~>"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeAscii85(c.Data), c.Expected) << c.Expected;
}

TEST(Ascii85Codec, EncodedLines) {
  // 200 bytes: 50 groups of five characters, a line break after every 15 groups (75 characters).
  std::string data(200, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
  const std::string text = EncodeAscii85(data);
  const std::vector<std::string> lines = SplitLines(text);
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 75u) << i;
  EXPECT_EQ(lines.back().size(), 25u + 2u);
  EXPECT_EQ(lines.back().substr(25), "~>");
  EXPECT_EQ(text.substr(text.size() - 2), "~>");

  // With zero groups mixed in, every line is 71 to 75 characters; a text that ends right after a line
  // break puts "~>" on a line of its own.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const std::string mixed = RandomBytes(100 + seed * 37, seed);
    const std::vector<std::string> mixedLines = SplitLines(EncodeAscii85(mixed));
    for (size_t i = 0; i + 1 < mixedLines.size(); ++i) {
      EXPECT_GE(mixedLines[i].size(), 71u);
      EXPECT_LE(mixedLines[i].size(), 75u);
    }
    EXPECT_LE(mixedLines.back().size(), 72u);
  }
  const std::string exact(60, 'x');  // 15 groups: exactly one full line
  EXPECT_EQ(SplitLines(EncodeAscii85(exact)).back(), "~>");
}

// A source that delivers its bytes a few at a time, positioned at its end on entry.
class TTrickleStream : public TStream {
 public:
  explicit TTrickleStream(std::string data) : FData(std::move(data)), FPosition(static_cast<int64_t>(FData.size())) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::min<int64_t>({count, 3, static_cast<int64_t>(FData.size()) - FPosition});
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? FPosition
                                                      : static_cast<int64_t>(FData.size());
    FPosition = base + offset;
    return FPosition;
  }

 private:
  std::string FData;
  int64_t FPosition;
};

TEST(Ascii85Codec, StreamEncoder) {
  const std::string data = RandomBytes(200003, 77);
  TTrickleStream source(data);
  TMemoryStream target;
  target.WriteString("%!PS\n");
  EncodeAscii85Stream(source, target);
  EXPECT_TRUE(SameBytes(target.Data(), "%!PS\n" + EncodeAscii85(data)));
}

TEST(Ascii85Codec, RoundTrips) {
  for (size_t n = 0; n <= 64; ++n) {
    const std::string data = RandomBytes(n, static_cast<uint32_t>(n) + 1000);
    EXPECT_EQ(DecodeAscii85(EncodeAscii85(data)), data) << n;
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::string data = RandomBytes(300000 + seed, seed);
    const std::string text = EncodeAscii85(data);
    EXPECT_TRUE(SameBytes(DecodeAscii85(text), data));
    // Line breaks and spaces inserted anywhere do not change the decoded bytes.
    std::string spaced;
    std::mt19937 rng(seed);
    for (char c : text) {
      spaced.push_back(c);
      if (rng() % 7 == 0) spaced += (rng() % 2 ? " " : "\n");
    }
    EXPECT_TRUE(SameBytes(DecodeAscii85(spaced), data));
  }
}

// ---- Against independent tools ----

bool HaveTool(const char* name) {
  return kavrel::test::ToolAvailable(name);
}

// Python's base64.a85encode writes the same groups ("z" for zero groups, k + 1 characters for a final
// group of k bytes), without line breaks or the "~>" marker.
TEST(Ascii85Codec, MatchesPythonEncoder) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::vector<size_t> sizes = {1, 2, 3, 4, 5, 99, 4096, 100001};
  const auto dir = std::filesystem::temp_directory_path();
  std::vector<std::string> paths;
  std::string command =
      "python3 -c 'import base64,sys\nfor p in sys.argv[1:]: print(base64.a85encode(open(p,\"rb\").read()).decode())'";
  for (size_t n : sizes) {
    paths.push_back((dir / ("a85-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".bin")).string());
    std::ofstream(paths.back(), std::ios::binary) << RandomBytes(n, static_cast<uint32_t>(n));
    command += " '" + paths.back() + "'";
  }
  std::string output;
  const bool ran = RunCapture(command, output);
  for (const std::string& path : paths) std::filesystem::remove(path);
  if (!ran) GTEST_SKIP() << "python3 could not encode";
  size_t start = 0;
  for (size_t n : sizes) {
    const size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string expected = output.substr(start, end - start);
    start = end + 1;
    std::string ours = EncodeAscii85(RandomBytes(n, static_cast<uint32_t>(n)));
    ASSERT_GE(ours.size(), 2u);
    ours.resize(ours.size() - 2);
    std::string joined;
    for (const std::string& line : SplitLines(ours)) joined += line;
    EXPECT_TRUE(SameBytes(joined, expected)) << n;
  }
}

TEST(Ascii85Codec, MatchesQpdfOnCorpusStreams) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::pair<const char*, int> cases[] = {
      {"sample-files/007-imagemagick-images/imagemagick-ASCII85Decode.pdf", 8},
      {"sample-files/007-imagemagick-images/imagemagick-ASCII85Decode.pdf", 11},
      {"sample-files/007-imagemagick-images/imagemagick-ASCII85Decode.pdf", 13},
      {"sample-files/007-imagemagick-images/imagemagick-images.pdf", 11},
  };
  int compared = 0;
  for (const auto& [file, object] : cases) {
    const std::string path = kavrel::test::CorpusPath(file);
    if (!std::filesystem::exists(path)) continue;
    const std::string base = "qpdf --show-object=" + std::to_string(object) + " '" + path + "'";
    std::string raw, filtered;
    if (!RunCapture(base + " --raw-stream-data 2>/dev/null", raw)) continue;
    if (!RunCapture(base + " --filtered-stream-data 2>/dev/null", filtered)) continue;
    EXPECT_TRUE(SameBytes(DecodeAscii85(raw), filtered)) << file << " object " << object;
    ++compared;
  }
  RecordProperty("compared", compared);
  if (compared == 0) GTEST_SKIP() << "no corpus stream could be compared";
}

}  // namespace
}  // namespace kavrel
