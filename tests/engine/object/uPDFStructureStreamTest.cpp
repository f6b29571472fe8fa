// Stream data: storing, and decoding through the filter chain of the stream dictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/object/uPDFAscii85.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/Bombs.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The rising numbers make lines differ, so a decode that drops or repeats a part shows up in the
// comparison, while the repeated words let Flate shrink the text.
std::string Sample() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i * 7) + " of the sample text\n";
  return s;
}

// A stream whose dictionary is the given text and whose stored data are the given bytes.
TPDFStream* MakeStream(TPDFStructure& s, std::string_view dict, std::string data) {
  TPDFStream* st = s.NewStream("");
  auto* d = PDFCast<TPDFDictionary>(s.ParseObject(dict));
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot stand in
  // a function that returns one.
  EXPECT_NE(d, nullptr) << dict;
  st->SetDictionary(d);
  st->SetData(std::move(data));
  return st;
}

// Gives no closing ">", so callers add it. The loop variable is unsigned because a negative char
// would make c >> 4 a negative index into the digits.
std::string Hex(const std::string& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

// The 9-bit LZW codes of the PDF reference example, most significant bit first.
std::string LzwExample() {
  // 256 clears the table and 257 ends the data. 45 gives one "-", 258 is the first new entry "--"
  // and is used twice, 65 gives "A", 259 is "---" and 66 gives "B": 1 + 2 + 2 + 1 + 3 + 1 = 10
  // bytes.
  const int codes[] = {256, 45, 258, 258, 65, 259, 66, 257};
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    // At most 7 bits wait here when 9 more arrive, so the pending 16 fit easily. Bits already
    // written are not cleared; they drift out at the top and the mask below keeps them out of the
    // output.
    acc = (acc << 9) | static_cast<uint32_t>(c);
    bits += 9;
    while (bits >= 8) {
      out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  // Pads a last partial byte with zero bits. The eight codes above make 8 * 9 = 72 bits, exactly 9
  // bytes, so this acts only if the list of codes changes.
  if (bits > 0) out += static_cast<char>((acc << (8 - bits)) & 0xFF);
  return out;
}

}  // namespace

TEST(PDFStreamData, FilterChains) {
  const std::string plain = Sample();
  const std::string flate = FlateEncodeString(plain);
  struct Case {
    const char* name;
    std::string dict;
    std::string data;
    std::string expected;
  };
  // The run length rows pass an explicit size to std::string and split the literals after each hex
  // escape. Without the split, "\x02abc" would be read as one long escape, since a, b and c are
  // hex digits too.
  const Case cases[] = {
      {"no filter", "<< >>", plain, plain},
      {"flate", "<< /Filter /FlateDecode >>", flate, plain},
      {"abbreviated flate", "<< /Filter /Fl >>", flate, plain},
      {"ascii85 then flate", "<< /Filter [ /ASCII85Decode /FlateDecode ] >>", EncodeAscii85(flate), plain},
      {"abbreviated ascii85", "<< /Filter /A85 >>", EncodeAscii85(plain), plain},
      {"asciihex then flate", "<< /Filter [ /ASCIIHexDecode /FlateDecode ] >>", Hex(flate) + ">", plain},
      {"asciihex with blanks and odd digit", "<< /Filter /AHx >>", "48 65\n6c6c 6f2>", "Hello "},
      {"run length", "<< /Filter /RunLengthDecode >>",
       std::string("\x02"
                   "abc"
                   "\xFD"
                   "x"
                   "\x80"
                   "zz",
                   9),
       "abcxxxx"},
      {"run length truncated", "<< /Filter /RL >>",
       std::string("\x05"
                   "ab",
                   3),
       "ab"},
      {"image filter passes through", "<< /Filter /DCTDecode >>", "\xFF\xD8jpeg", "\xFF\xD8jpeg"},
      {"unknown names are skipped", "<< /Filter [ /Crypt /FlateDecode ] >>", flate, plain},
      {"non-name items are skipped", "<< /Filter [ 5 /FlateDecode ] >>", flate, plain},
      {"lzw with early change", "<< /Filter /LZWDecode >>", LzwExample(), "\x2D\x2D\x2D\x2D\x2D\x41\x2D\x2D\x2D\x42"},
      {"damaged flate gives what came before", "<< /Filter /FlateDecode >>", flate.substr(0, flate.size() / 2), ""},
  };
  for (const Case& c : cases) {
    TPDFStructure s;
    TPDFStream* st = MakeStream(s, c.dict, c.data);
    std::string decoded = st->GetDecodedData();
    // Where damaged data stop giving output depends on the decoder, so this row leaves its
    // expected field unused and asks only for a non-empty start of the plain text. The row is
    // picked by its name, which must therefore keep beginning with "damaged".
    if (std::string(c.name).rfind("damaged", 0) == 0) {
      EXPECT_FALSE(decoded.empty()) << c.name;
      EXPECT_EQ(decoded, plain.substr(0, decoded.size())) << c.name;
    } else {
      EXPECT_EQ(decoded, c.expected) << c.name;
    }
  }
}

// A decode that may stop after the first bytes: it gives the start of the full decode and says whether
// that is all; only the last filter stops early, and never through a predictor.
TEST(PDFStreamData, DecodedPrefix) {
  const std::string plain = Sample();
  const std::string flate = FlateEncodeString(plain);
  std::string runs;
  // The length byte 2 copies three bytes, so the 100 runs hold 300 decoded bytes, far more than
  // the 10 asked for below. The literals are kept apart so that the hex escape ends before "abc".
  for (int i = 0; i < 100; ++i) runs += std::string("\x02") + "abc";
  struct Case {
    const char* name;
    std::string dict;
    std::string data;
    // The number of decoded bytes asked for. It is a lower bound for a decode that stops early,
    // not an exact size.
    size_t wanted;
    bool whole;
  };
  const Case cases[] = {
      {"flate stops", "<< /Filter /FlateDecode >>", flate, 100, false},
      {"flate shorter than asked", "<< /Filter /FlateDecode >>", flate, plain.size() + 1, true},
      {"ascii85 then flate stops in flate", "<< /Filter [ /A85 /Fl ] >>", EncodeAscii85(flate), 1000, false},
      {"flate then ascii85 stops in ascii85", "<< /Filter [ /Fl /A85 ] >>", FlateEncodeString(EncodeAscii85(plain)),
       1000, false},
      {"lzw stops", "<< /Filter /LZWDecode >>", LzwExample(), 4, false},
      {"run length stops", "<< /Filter /RunLengthDecode >>", runs, 10, false},
      {"predictor 1 is none", "<< /Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>", flate, 100, false},
      {"png predictor decodes whole", "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >> >>",
       FlateEncodeString(std::string(600, '\0')), 10, true},
      {"asciihex decodes whole", "<< /Filter /AHx >>", "48656c6c6f>", 2, true},
      {"no filter", "<< >>", plain, 10, true},
      {"image filter", "<< /Filter /DCTDecode >>", "\xFF\xD8jpeg", 2, true},
      {"image filter after flate", "<< /Filter [ /Fl /DCT ] >>", flate, 10, true},
      {"flate predictor 0 decodes whole", "<< /Filter /Fl /DecodeParms << /Predictor 0 >> >>", flate, 100, true},
      {"lzw predictor 0 is none", "<< /Filter /LZW /DecodeParms << /Predictor 0 >> >>", LzwExample(), 4, false},
      {"run length with a predictor decodes whole", "<< /Filter /RL /DecodeParms << /Predictor 2 >> >>", runs, 10,
       true},
  };
  for (const Case& c : cases) {
    TPDFStructure s;
    TPDFStream* st = MakeStream(s, c.dict, c.data);
    const std::string full = st->GetDecodedData();
    // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
    // fails the check.
    bool whole = !c.whole;
    const std::string prefix = st->GetDecodedPrefix(c.wanted, whole);
    EXPECT_EQ(whole, c.whole) << c.name;
    if (whole) {
      EXPECT_EQ(prefix, full) << c.name;
    } else {
      // A decoder may run a little past the request, so the exact size is left open: at least what
      // was wanted, less than the full decode, and equal to its beginning.
      EXPECT_GE(prefix.size(), c.wanted) << c.name;
      EXPECT_LT(prefix.size(), full.size()) << c.name;
      EXPECT_EQ(prefix, full.substr(0, prefix.size())) << c.name;
    }
  }
}

// Every filter is found by its full and its abbreviated name. The image filters are not decoded here and
// leave the data as they are, as unknown names do; a prefix decode of them is whole.
TEST(PDFStreamData, FilterNames) {
  const std::string plain = Sample();
  // Each run of length byte 2 gives "abc", so unrolled is built in step with the encoded form and
  // serves as the expected 300 bytes.
  std::string runs, unrolled;
  for (int i = 0; i < 100; ++i) {
    runs += std::string("\x02") + "abc";
    unrolled += "abc";
  }
  const std::string flate = FlateEncodeString(plain);
  struct Case {
    const char* name;
    const char* abbreviated;  // nullptr when there is none
    std::string data;
    std::string expected;
    bool stops;  // a prefix decode of 4 bytes stops early
  };
  const Case cases[] = {
      {"FlateDecode", "Fl", flate, plain, true},
      {"LZWDecode", "LZW", LzwExample(), "\x2D\x2D\x2D\x2D\x2D\x41\x2D\x2D\x2D\x42", true},
      {"ASCII85Decode", "A85", EncodeAscii85(plain), plain, true},
      {"ASCIIHexDecode", "AHx", Hex(plain) + ">", plain, false},
      {"RunLengthDecode", "RL", runs, unrolled, true},
      {"DCTDecode", "DCT", "\xFF\xD8jpeg", "\xFF\xD8jpeg", false},
      {"CCITTFaxDecode", "CCF", "fax data", "fax data", false},
      {"JPXDecode", nullptr, "jpx data", "jpx data", false},
      {"JBIG2Decode", nullptr, "jbig2 data", "jbig2 data", false},
      {"Crypt", nullptr, flate, flate, false},
      {"flatedecode", nullptr, flate, flate, false},
      {"", nullptr, flate, flate, false},
  };
  for (const Case& c : cases) {
    // Both spellings run through the same checks with a new structure for each, so nothing from
    // the first name can help the second. A null abbreviation is passed over.
    for (const char* name : {c.name, c.abbreviated}) {
      if (!name) continue;
      TPDFStructure s;
      TPDFStream* st = MakeStream(s, std::string("<< /Filter /") + name + " >>", c.data);
      EXPECT_EQ(st->GetDecodedData(), c.expected) << name;
      // Set to the opposite of what is expected, so the call has to write the flag itself.
      bool whole = c.stops;
      const std::string prefix = st->GetDecodedPrefix(4, whole);
      EXPECT_EQ(whole, !c.stops) << name;
      EXPECT_EQ(prefix, c.expected.substr(0, prefix.size())) << name;
      // The comparison above holds for any shorter start of the data too, even an empty one. A
      // decode that calls itself whole must therefore also have the full length.
      if (whole) {
        EXPECT_EQ(prefix.size(), c.expected.size()) << name;
      }
    }
  }
}

// Data that claim far more than they hold stop at the limit of one decode, through every filter and
// chain, and what they give up to there is right; a prefix decode of them stops sooner still.
TEST(PDFStreamData, BombsStopAtTheDecodedSizeLimit) {
  struct Case {
    const char* name;
    const char* dict;
    std::string data;
    char byte;  // every decoded byte
  };
  // Each row holds little data that unfold to a great deal. In the last one every "z" stands for
  // four zero bytes, so 2^26 of them claim 2^28 bytes, 256 MiB, before the outer Flate layer is
  // counted.
  const Case cases[] = {
      {"flate in flate", "<< /Filter [ /FlateDecode /FlateDecode ] >>", Deflate(ZeroBomb("", 1024)), '\0'},
      {"lzw, quadratic", "<< /Filter /LZWDecode >>", LzwBomb(20000), 'a'},
      {"lzw in flate", "<< /Filter [ /FlateDecode /LZWDecode ] >>", Deflate(LzwBomb(60000)), 'a'},
      {"run length in flate", "<< /Filter [ /FlateDecode /RunLengthDecode ] >>", Deflate([] {
         std::string runs;
         // 2^23 runs of two bytes make 16 MiB of run length data. The length byte 0x81 is 129 and
         // repeats 257 - 129 = 128 times, so they claim 2^30 bytes, 1 GiB.
         for (int i = 0; i < (1 << 23); ++i)
           runs +=
               "\x81"
               "b";  // 128 copies of "b" each
         return runs;
       }()),
       'b'},
      {"ascii85 z in flate", "<< /Filter [ /FlateDecode /ASCII85Decode ] >>",
       Deflate(std::string(size_t{1} << 26, 'z')), '\0'},
  };
  for (const Case& c : cases) {
    TPDFStructure s;
    TPDFStream* st = MakeStream(s, c.dict, c.data);
    const std::string decoded = st->GetDecodedData();
    // The limit is worked out from the stored size, not from what the first filter of a chain
    // gives. MakeStream takes its data by value, so c.data still has that size here.
    EXPECT_EQ(decoded.size(), DecodedSizeLimit(c.data.size())) << c.name << " (" << c.data.size() << " bytes)";
    // Each bomb decodes to a single repeated byte, so one search for a different byte checks the
    // whole output without building an expected string of that size.
    EXPECT_EQ(decoded.find_first_not_of(c.byte), std::string::npos) << c.name;
    bool whole = true;
    const std::string prefix = st->GetDecodedPrefix(100000, whole);
    EXPECT_FALSE(whole) << c.name;
    // Leaves room for a decoder to finish the step it is in, up to twice the 100000 bytes asked
    // for, while still ruling out a decode that ran on to the limit.
    EXPECT_LT(prefix.size(), size_t{200000}) << c.name;
    EXPECT_EQ(prefix, decoded.substr(0, prefix.size())) << c.name;
  }
}

TEST(PDFStreamData, DecodeParameters) {
  // Rows of 5 bytes, each with the PNG Up filter, as cross-reference streams are stored.
  std::string rows;
  std::string plain;
  // The tag byte 2 means Up: each byte is added to the one above it, and the row above the first
  // counts as zeros. With all stored bytes 1, the rows come out as 1, 2, 3 and 4, hence r + 1. The
  // 4 * 6 = 24 stored bytes give 20 decoded ones.
  for (int r = 0; r < 4; ++r) {
    rows += '\x02';
    for (int c = 0; c < 5; ++c) {
      rows += static_cast<char>(1);
      plain += static_cast<char>(r + 1);
    }
  }
  const std::string data = FlateEncodeString(rows);
  TPDFStructure s;
  EXPECT_EQ(
      MakeStream(s, "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >> >>", data)->GetDecodedData(),
      plain);
  // DP stands in for DecodeParms only when DecodeParms is absent.
  EXPECT_EQ(MakeStream(s, "<< /Filter /FlateDecode /DP << /Predictor 12 /Columns 5 >> >>", data)->GetDecodedData(),
            plain);
  // A DecodeParms that is present but null still shuts out DP, so no predictor runs and the rows
  // come back with their tag bytes.
  EXPECT_EQ(MakeStream(s, "<< /Filter /FlateDecode /DecodeParms null /DP << /Predictor 12 /Columns 5 >> >>", data)
                ->GetDecodedData(),
            rows);
  // An array of parameters pairs up with the filters.
  EXPECT_EQ(MakeStream(s,
                       "<< /Filter [ /ASCII85Decode /FlateDecode ] /DecodeParms [ null << /Predictor 12 /Columns 5 "
                       ">> ] >>",
                       EncodeAscii85(data))
                ->GetDecodedData(),
            plain);
  // Parameters reached through a reference are resolved.
  TPDFDictionary* parms = PDFCast<TPDFDictionary>(s.ParseObject("<< /Predictor 12 /Columns 5 >>"));
  // Answers for object number 9 only and gives null for the rest. Without this hook the two checks
  // below could not reach the parameters, as the structure holds no object numbered 9 for them.
  // The dictionary comes from the same structure as the streams.
  s.OnResolve = [&](TPDFObject*, int32_t n, int32_t, TPDFObject*& o) { o = n == 9 ? parms : nullptr; };
  EXPECT_EQ(MakeStream(s, "<< /Filter /FlateDecode /DecodeParms 9 0 R >>", data)->GetDecodedData(), plain);
  EXPECT_EQ(MakeStream(s, "<< /Filter [ /FlateDecode ] /DecodeParms [ 9 0 R ] >>", data)->GetDecodedData(), plain);
}

TEST(PDFStreamData, LzwEarlyChangeOffAndPredictor) {
  // 9-bit codes without early change: the width grows only after slot 511 is made, so a short stream
  // decodes the same either way; its EarlyChange 0 must not break it.
  TPDFStructure s;
  EXPECT_EQ(MakeStream(s, "<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> >>", LzwExample())->GetDecodedData(),
            "\x2D\x2D\x2D\x2D\x2D\x41\x2D\x2D\x2D\x42");
  // LZW data with the TIFF predictor: 10 bytes as one row of 10 one-byte pixels.
  TPDFStream* st = MakeStream(s, "<< /Filter /LZWDecode /DecodeParms << /Predictor 2 /Columns 10 >> >>", LzwExample());
  // The TIFF predictor adds to each byte the one on its left, so the expected bytes are running
  // sums of the LZW output: 2D, 5A, 87, B4, E1, and so on.
  std::string expected;
  uint8_t acc = 0;
  for (char c : std::string("\x2D\x2D\x2D\x2D\x2D\x41\x2D\x2D\x2D\x42")) {
    // Sums wrap at 256, as the predictor's do: after five times 45 the sum is 225, and adding 65
    // gives 290, which is kept as 34, or 0x22.
    acc = static_cast<uint8_t>(acc + static_cast<uint8_t>(c));
    expected += static_cast<char>(acc);
  }
  expected[0] = '\x2D';
  EXPECT_EQ(st->GetDecodedData(), expected);
}

TEST(PDFStreamData, StoreData) {
  const std::string plain = Sample();
  TPDFStructure s;
  // Starts with a different filter, a predictor and a DP entry, so what StoreData leaves behind
  // from an earlier encoding becomes visible.
  TPDFStream* st = MakeStream(s, "<< /Filter /LZWDecode /DecodeParms << /Predictor 12 /Columns 5 >> /DP 1 >>", "x");
  st->StoreData(plain, true);
  EXPECT_EQ(st->Dictionary()->GetName("Filter", false, ""), "FlateDecode");
  // The old parameters no longer apply to the new data.
  EXPECT_EQ(st->Dictionary()->GetValue("DecodeParms", false), nullptr);
  EXPECT_EQ(st->Dictionary()->GetValue("DP", false), nullptr);
  // Length must count the stored, compressed bytes and not the plain ones, since it tells a reader
  // where the data end in the file.
  EXPECT_EQ(st->Dictionary()->GetInteger("Length", false, -1), static_cast<int32_t>(st->GetData().size()));
  EXPECT_LT(st->GetData().size(), plain.size());
  EXPECT_EQ(st->GetDecodedData(), plain);

  // Runs on the result of the first store: the FlateDecode set there has to go again, or the raw
  // bytes would be put through a decoder they were not written for.
  st->StoreData("raw", false);
  EXPECT_EQ(st->Dictionary()->GetValue("Filter", false), nullptr);
  EXPECT_EQ(st->GetData(), "raw");
  EXPECT_EQ(st->Dictionary()->GetInteger("Length", false, -1), 3);
  EXPECT_EQ(st->GetDecodedData(), "raw");

  // Empty data under a Flate filter are not even a valid Flate stream, yet they must decode to
  // nothing.
  TPDFStream* empty = MakeStream(s, "<< /Filter /FlateDecode >>", "");
  EXPECT_EQ(empty->GetDecodedData(), "");
}

TEST(PDFStreamData, LoadFromStream) {
  TPDFStructure s;
  TMemoryStream source(Sample());
  source.SetPosition(100);  // read from the start whatever the position
  TPDFStream* st = s.NewStream("");
  st->LoadFromStream(source, true);
  EXPECT_EQ(st->GetDecodedData(), Sample());
  EXPECT_EQ(st->Dictionary()->GetName("Filter", false, ""), "FlateDecode");
  TMemoryStream nothing;
  // The stream begins with data of its own, so loading from an empty source has to replace them
  // and bring Length down to 0, not leave the old state.
  TPDFStream* e = MakeStream(s, "<< /Filter /FlateDecode >>", "abc");
  e->LoadFromStream(nothing, true);
  EXPECT_EQ(e->GetData(), "");
  EXPECT_EQ(e->Dictionary()->GetInteger("Length", false, -1), 0);
}

// Streams of real files decoded by us and by qpdf give the same bytes.
TEST(PDFStreamData, MatchesQpdfOnCorpusStreams) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const char* files[] = {
      "sample-files/007-imagemagick-images/imagemagick-lzw.pdf",
      "sample-files/007-imagemagick-images/imagemagick-ASCII85Decode.pdf",
      "sample-files/007-imagemagick-images/imagemagick-images.pdf",
      "sample-files/013-reportlab-overlay/reportlab-overlay.pdf",
      "qpdf/qpdf/qtest/qpdf/stream-data.pdf",
      "qpdf/qpdf/qtest/qpdf/tiff-predictor.pdf",
      "qpdf/qpdf/qtest/qpdf/png-filters.pdf",
      "qpdf/qpdf/qtest/qpdf/image-streams-small.pdf",
      "qpdf/qpdf/qtest/qpdf/minimal-9.pdf",
  };
  // Streams with any other filter are left out of the comparison, since GetDecodedData passes the
  // data of such a filter through undecoded.
  const std::set<std::string> ours = {"FlateDecode",    "Fl",  "LZWDecode",       "LZW", "ASCII85Decode", "A85",
                                      "ASCIIHexDecode", "AHx", "RunLengthDecode", "RL"};
  int compared = 0, notRun = 0;  // notRun: qpdf runs that did not exit by themselves (killed, not started)
  std::set<std::string> filtersSeen;
  for (const char* rel : files) {
    const std::string path = CorpusPath(rel);
    if (!std::filesystem::exists(path)) continue;
    TTempDir dir;
    const std::string qdf = dir.File("q.pdf");
    // The QDF copy serves as an index: it lets the test find each stream and its stored bytes by
    // plain text search, while qpdf decodes from the source file itself.
    RunCommand("qpdf --qdf --object-streams=disable --stream-data=preserve " + ShellQuote(path) + " " +
               ShellQuote(qdf));
    if (!std::filesystem::exists(qdf)) {
      ++notRun;
      continue;
    }
    const std::string file = ReadFileBytes(qdf);
    // Streams keep their original numbers in the QDF file only through the "original object ID" comment.
    const std::string comment = "%% Original object ID: ";
    int perFile = 0;
    for (size_t at = file.find(comment); at != std::string::npos; at = file.find(comment, at + 1)) {
      // The comment's line "N G", then the object's line "n g obj".
      const size_t eol = file.find('\n', at);
      const size_t eol2 = eol == std::string::npos ? eol : file.find('\n', eol + 1);
      if (eol2 == std::string::npos) break;
      // The first pair is the object's number in the source file, which is the one to ask qpdf for
      // below. The second line only confirms that an object starts here.
      const std::vector<std::string> original = Words(file.substr(at + comment.size(), eol - at - comment.size()));
      const std::vector<std::string> header = Words(file.substr(eol + 1, eol2 - eol - 1));
      if (original.size() != 2 || !AllDigits(original[0]) || !AllDigits(original[1]) || header.size() != 3 ||
          !AllDigits(header[0]) || !AllDigits(header[1]) || header[2] != "obj")
        continue;
      size_t start = eol2 + 1;
      size_t end = file.find("\nendobj", start);
      if (end == std::string::npos) break;
      std::string body = file.substr(start, end - start);
      size_t sp = body.find("\nstream\n");
      // 18 is the 8 characters of the opening mark plus the 10 of "\nendstream". A shorter body
      // would make the unsigned subtraction in the next line wrap around.
      if (sp == std::string::npos || body.size() < sp + 18) continue;
      std::string raw = body.substr(sp + 8, body.size() - 10 - (sp + 8));
      TPDFStructure s;
      auto* dict = PDFCast<TPDFDictionary>(s.ParseObject(body.substr(0, sp)));
      if (!dict) continue;
      std::vector<std::string> names;
      TPDFObject* f = dict->GetValue("Filter", false);
      if (auto* n = PDFCast<TPDFName>(f)) names.push_back(n->Value);
      if (auto* a = PDFCast<TPDFArray>(f))
        for (int i = 0; i < a->Count(); ++i)
          if (auto* n = PDFCast<TPDFName>(a->GetItem(i))) names.push_back(n->Value);
      // A stream without a filter is skipped as well, since there would be nothing to decode. One
      // foreign name in a chain is enough to leave out the whole stream.
      if (names.empty() || !std::all_of(names.begin(), names.end(), [&](auto& n) { return ours.count(n) > 0; }))
        continue;
      if (dict->GetValue("DecodeParms", false) && !PDFCast<TPDFDictionary>(dict->GetValue("DecodeParms", false)) &&
          !PDFCast<TPDFArray>(dict->GetValue("DecodeParms", false)))
        continue;  // parameters behind a reference this test cannot resolve
      TCommandResult q = RunCommand("qpdf --show-object=" + original[0] + "," + original[1] +
                                    " --filtered-stream-data " + ShellQuote(path));
      if (q.ExitCode == -1) ++notRun;
      // Any exit code but 0 drops the stream, so only output that qpdf gave without complaint
      // counts as the reference.
      if (q.ExitCode != 0) continue;
      TPDFStream* st = s.NewStream("");
      st->SetDictionary(dict);
      st->SetData(raw);
      EXPECT_EQ(st->GetDecodedData(), q.Output) << rel << " object " << original[0];
      for (auto& n : names) filtersSeen.insert(n);
      ++compared;
      // Counts only streams really compared, so skipped ones do not use up the 25. The cap bounds
      // the number of comparisons for a file with many streams.
      if (++perFile >= 25) break;
    }
  }
  // The loop skips missing files and unsuitable streams silently, so without this floor the test
  // could pass having compared next to nothing. The three checks after it make sure that the main
  // filters were really met.
  EXPECT_GT(compared, 10) << notRun << " qpdf runs did not finish";
  EXPECT_TRUE(filtersSeen.count("LZWDecode"));
  EXPECT_TRUE(filtersSeen.count("ASCII85Decode"));
  EXPECT_TRUE(filtersSeen.count("FlateDecode"));
}
