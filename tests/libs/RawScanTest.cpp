// The raw-scan exports of Ostrel and Pallow on small byte fixtures: they answer what the fixed byte
// searches find, windows, gates and quirks included, not what a parser would see.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/contract/uExportContract.h"
#include "libs/ostrel/Ostrel.h"
#include "libs/pallow/Pallow.h"
#include "tests/support/TestUtil.h"

using namespace kavrel::test;

namespace {

using TIntExport = int (*)(const char*);
using TTextExport = const char* (*)(const char*);

struct TCase {
  const char* name;
  std::variant<TIntExport, TTextExport> call;
  std::string content;
  std::variant<int, std::string> expected;
};

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// Puts the window size of the raw scans back at the end of a test.
struct TRawWindowSize {
  size_t Saved = kavrel::exports::RawWindowBytes();
  ~TRawWindowSize() { kavrel::exports::RawWindowBytes() = Saved; }
};

std::string LongIdentifier() {
  // 200 hexadecimal digits after "ID [<": the window keeps the bracket and 119 digits.
  return "trailer << /ID [<" + Repeat('A', 200) + "> ] >>";
}

}  // namespace

TEST(RawScan, ExportsAnswerFromTheirByteSearches) {
  const TCase cases[] = {
      // Image count: every BitsPerComponent in any case, non-overlapping.
      {"image count mixed case", GetPDFImageCount, "/BitsPerComponent 8 /bitspercomponent 1 /BITSPERCOMPONENT", 3},
      {"image count adjacent", GetPDFImageCount, "BitsPerComponentBitsPerComponent", 2},
      {"image count none", GetPDFImageCount, "%PDF-1.4 nothing", 0},
      // Linearized, images, JavaScript, RDF: case-sensitive markers.
      {"linearized", GetPDFfwView, "<< /Linearized 1 /L 100 >>", 1},
      {"linearized lower case", GetPDFfwView, "<< /linearized 1 >>", 0},
      {"image mask counts as image", GetPDFImages, "<< /ImageMask true >>", 1},
      {"image lower case", GetPDFImages, "<< /image 1 >>", 0},
      {"js", GetPDFjs, "<< /S /JavaScript /JS (app.alert(1)) >>", 1},
      {"javascript only", GetPDFjs, "<< /Names << /JavaScript 5 0 R >> >>", 1},
      {"javascript lower case", GetPDFjs, "<< /javascript 1 >>", 1},
      {"javascript upper case", GetPDFjs, "<< /JAVASCRIPT 1 >>", 0},
      {"rdf", GetPDFrdf, "<x:xmpmeta><rdf:RDF></rdf:RDF>", 1},
      {"rdf upper case", GetPDFrdf, "<RDF:RDF>", 1},
      {"rdf mixed case", GetPDFrdf, "<Rdf:RDF>", 0},
      // Document identifier.
      {"id", GetPDFDocid, "trailer << /ID[<A1B2><C3D4>] >>", std::string("A1B2 - C3D4")},
      {"id with blank wins", GetPDFDocid, "/ID[<AAAA><BBBB>] later /ID [<CCCC><DDDD>]", std::string("CCCC - DDDD")},
      {"id blank between strings", GetPDFDocid, "/ID [<A1B2> <C3D4>]", std::string(" - 1B2> <C3D4")},
      {"id longer than the window", GetPDFDocid, LongIdentifier(), std::string(" - ") + Repeat('A', 117)},
      {"id none", GetPDFDocid, "trailer << /Size 3 >>", std::string("")},
      // Web links.
      {"two links", GetPDFwwwlinks, "/URI (http://a.example/x) ... /URI (mailto:b@example)",
       std::string("http://a.example/x||mailto:b@example||")},
      {"links without http gate", GetPDFwwwlinks, "/URI (https://a.example)", std::string("")},
      {"http gate far from the links", GetPDFwwwlinks, "(http:)" + Repeat('x', 300) + "/URI (mailto:a) /URI (b)",
       std::string("mailto:a||b||")},
      {"http gate behind the links", GetPDFwwwlinks,
       "/URI (mailto:a) " + Repeat('x', 200) + "http:", std::string("mailto:a||")},
      {"link without blank not found", GetPDFwwwlinks, "/URI(http://a.example)", std::string("")},
      {"link without closing parenthesis", GetPDFwwwlinks, "http: /URI (" + Repeat('x', 120) + ")", std::string("||")},
      {"escaped parenthesis cuts", GetPDFwwwlinks, "/URI (http://a/\\(b\\)c)", std::string("http://a/\\(b\\||")},
      // Compression markers on the upper-cased content.
      {"standard encoding counts as standard", GetPDFCompression, "/Encoding /StandardEncoding", std::string("100000")},
      {"flate and dct", GetPDFCompression, "/Filter [/FlateDecode /DCTDecode]", std::string("011000")},
      {"lower case filters", GetPDFCompression, "/lzwdecode /ccittfaxdecode /ascii85decode", std::string("000111")},
      {"no markers", GetPDFCompression, "%PDF-1.4", std::string("000000")},
      // Colour style: the four bytes behind the first "/Device".
      {"rgb", GetPDFColourStyle, "/ColorSpace /DeviceRGB /Width 1", 1},
      {"rgb followed by slash", GetPDFColourStyle, "/ColorSpace/DeviceRGB/Width 1", 4},
      {"cmyk", GetPDFColourStyle, "/DeviceCMYK/", 2},
      {"gray", GetPDFColourStyle, "[/DeviceGray]", 3},
      {"lower case device", GetPDFColourStyle, "/devicergb\n", 1},
      {"only the first counts", GetPDFColourStyle, "/DeviceN [/A] /DeviceRGB ", 4},
      {"device at the end", GetPDFColourStyle, "/Device", 0},
      {"no device", GetPDFColourStyle, "/ColorSpace /CalRGB", 0},
      {"upper-case device after a lower-case one", GetPDFColourStyle, "/devicecmyk /DEVICE /DeviceGray ", 3},
      {"lower-case device only", GetPDFColourStyle, "/DEVICERGB /devicegray ", 3},
      // Page layout and page mode: a gate, then words anywhere, the last in list order winning.
      {"layout one column", GetPDFPageLayout, "/PageLayout /OneColumn", 2},
      {"layout both words", GetPDFPageLayout, "(SinglePage) /PageLayout /OneColumn", 2},
      {"layout two column right", GetPDFPageLayout, "/PageLayout /TwoColumnRight", 4},
      {"layout without blank", GetPDFPageLayout, "/PageLayout/OneColumn", 0},
      {"layout two page not known", GetPDFPageLayout, "/PageLayout /TwoPageLeft", 0},
      {"mode use outlines", GetPDFPageMode, "/PageMode /UseOutlines", 2},
      {"mode full screen inside another key", GetPDFPageMode,
       "/PageMode /UseOutlines /ViewerPreferences << /NonFullScreenPageMode /UseNone >>", 4},
      {"mode without key", GetPDFPageMode, "/UseThumbs", 0},
      {"mode word long before the key", GetPDFPageMode, "/UseThumbs " + Repeat('x', 300) + " /PageMode /UseNone", 3},
      {"mode word only before the key", GetPDFPageMode, "(fullscreen)" + Repeat('x', 200) + " /PageMode /Other", 4},
      // Font names.
      {"fonts A A B", GetPDFeFonts, "/BaseFont /A\n/BaseFont /A\n/BaseFont /B\n", std::string("A||B")},
      {"fonts A B B", GetPDFeFonts, "/BaseFont /A\n/BaseFont /B\n/BaseFont /B\n", std::string("A||B")},
      {"fonts A B A", GetPDFeFonts, "/BaseFont /A\n/BaseFont /B\n/BaseFont /A\n", std::string("A||B||A")},
      {"fonts cut at CR", GetPDFeFonts, "/BaseFont /Helvetica\r\n/BaseFont /Courier \r\n",
       std::string("Helvetica||Courier")},
      {"font without line end in its window", GetPDFeFonts, "/BaseFont /" + Repeat('F', 50), std::string("")},
      {"font without blank not found", GetPDFeFonts, "/BaseFont/Helvetica\n", std::string("")},
  };
  TTempDir dir;
  const std::string path = dir.File("fixture.pdf");
  // The file is read in windows of 64 KiB: behind a padding that puts the first window's
  // edge at each byte of the case, every marker and every byte taken behind one lies across it once.
  const size_t edge = kavrel::exports::RawWindowBytes();
  for (const TCase& c : cases) {
    for (size_t before = 0; before <= c.content.size() + 1; ++before) {
      const bool padded = before <= c.content.size();
      WriteFileBytes(path, (padded ? Repeat('x', edge - (c.content.size() - before)) : std::string()) + c.content);
      const std::string what =
          std::string(c.name) + (padded ? ", edge " + std::to_string(before) + " bytes before its end" : "");
      if (auto* f = std::get_if<TIntExport>(&c.call))
        EXPECT_EQ((*f)(path.c_str()), std::get<int>(c.expected)) << what;
      else
        EXPECT_EQ(std::string(std::get<TTextExport>(c.call)(path.c_str())), std::get<std::string>(c.expected)) << what;
    }
  }
}

// The windows of a raw scan, with windows of a few bytes: together they hold the file once, each holds
// the reach behind its limit, and the cursors find across their edges what a search of the whole text
// finds.
TEST(RawScan, WindowsHoldEachMatchWithItsReach) {
  using namespace kavrel::exports;
  const TRawWindowSize restore;
  TTempDir dir;
  const std::string path = dir.File("windows.pdf");
  const std::string text = "aaaa /Font /FONT /font aaa /Fon";
  WriteFileBytes(path, text);
  for (size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
    RawWindowBytes() = window;
    for (size_t reach : {size_t{1}, size_t{4}, size_t{9}}) {
      std::string seen;
      uint64_t offset = 0;
      bool last = false;
      ASSERT_TRUE(ScanFileWindows(path, reach, [&](const TRawWindow& w) {
        EXPECT_EQ(w.Offset, offset);
        EXPECT_EQ(w.Bytes, std::string_view(text).substr(w.Offset, w.Bytes.size()));
        last = w.Limit == w.Bytes.size();
        if (!last) EXPECT_EQ(w.Bytes.size() - w.Limit, reach);
        seen += w.Bytes.substr(0, w.Limit);
        offset += w.Limit;
        return true;
      }));
      EXPECT_TRUE(last);
      EXPECT_EQ(seen, text) << window << " " << reach;
    }
    // Counting with the cursor, overlapping ("aa" in "aaaa" three times) and not, folded and exact.
    struct TCount {
      std::string_view pattern;
      bool folded;
      bool overlapping;
      int32_t expected;
    };
    for (const TCount& c :
         {TCount{"aa", false, true, 5}, TCount{"aa", false, false, 3}, TCount{"/FONT", true, false, 3},
          TCount{"/Font", false, false, 1}, TCount{"/FON", true, false, 4}}) {
      TPatternCursor cursor(c.pattern, c.folded);
      int32_t count = 0;
      ASSERT_TRUE(ScanFileWindows(path, cursor.Size(), [&](const TRawWindow& w) {
        for (size_t at; (at = cursor.Next(w)) != TPatternCursor::kNone; ++count)
          cursor.MoveTo(w.Offset + at + (c.overlapping ? 1 : cursor.Size()));
        return true;
      }));
      EXPECT_EQ(count, c.expected) << c.pattern << ", windows of " << window;
    }
    // Occurrences, and a scan that stops reads no further.
    TOccurrences occurrences({"/font", "/Fon", "/FONTS"}, false);
    ASSERT_TRUE(ScanFileWindows(path, occurrences.Reach(), [&](const TRawWindow& w) { return occurrences.Take(w); }));
    EXPECT_EQ(occurrences.Found(), (std::vector<bool>{true, true, false}));
    TOccurrences first({"/Fon"}, false);
    size_t read = 0;
    ASSERT_TRUE(ScanFileWindows(path, first.Reach(), [&](const TRawWindow& w) {
      read = w.Offset + w.Bytes.size();
      return first.Take(w) && !first.Any();
    }));
    EXPECT_TRUE(first.Any());
    // Found in the first window that holds it whole, though it starts past its limit.
    if (window == 1) EXPECT_EQ(read, text.find("/Fon") + 4);
  }
  EXPECT_FALSE(ScanFileWindows(dir.File("missing.pdf"), 4, [](const TRawWindow&) { return true; }));
}

TEST(RawScan, EmptyFileFindsNothing) {
  TTempDir dir;
  const std::string path = dir.File("empty.pdf");
  WriteFileBytes(path, "");
  for (TIntExport f : {GetPDFImageCount, GetPDFfwView, GetPDFImages, GetPDFjs, GetPDFrdf, GetPDFColourStyle,
                       GetPDFPageLayout, GetPDFPageMode})
    EXPECT_EQ(f(path.c_str()), 0);
  EXPECT_STREQ(GetPDFDocid(path.c_str()), "");
  EXPECT_STREQ(GetPDFwwwlinks(path.c_str()), "");
  EXPECT_STREQ(GetPDFCompression(path.c_str()), "000000");
  EXPECT_STREQ(GetPDFeFonts(path.c_str()), "");
}

TEST(RawScan, TextResultsShareOneBuffer) {
  TTempDir dir;
  const std::string a = dir.File("a.pdf"), b = dir.File("b.pdf");
  WriteFileBytes(a, "/ID [<AA><BB>]");
  WriteFileBytes(b, "/FlateDecode");
  const char* id = GetPDFDocid(a.c_str());
  EXPECT_STREQ(id, "AA - BB");
  const char* compression = GetPDFCompression(b.c_str());
  EXPECT_STREQ(compression, "010000");
  EXPECT_STREQ(id, "010000");
}

TEST(RawScan, ObjectStreamsHideTheirMarkers) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), packed = dir.File("packed.pdf");
  WriteFileBytes(plain,
                 "%PDF-1.5\n1 0 obj << /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >> endobj\n"
                 "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                 "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /Font << /F1 4 0 R >> >> >> "
                 "endobj\n4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica\n>> endobj\n"
                 "trailer << /Root 1 0 R >>\n%%EOF\n");
  RunCommand("qpdf --object-streams=generate --compress-streams=y " + ShellQuote(plain) + " " + ShellQuote(packed));
  ASSERT_TRUE(std::filesystem::exists(packed));
  EXPECT_STREQ(GetPDFeFonts(plain.c_str()), "Helvetica");
  EXPECT_EQ(GetPDFPageMode(plain.c_str()), 2);
  // Everything but the cross-reference stream and the trailer data is compressed now.
  EXPECT_STREQ(GetPDFeFonts(packed.c_str()), "");
  EXPECT_EQ(GetPDFPageMode(packed.c_str()), 0);
}

// The searches of the upper-cased content run in place; they must find what a search of an upper-cased
// copy finds, on crafted bytes and on every corpus file.
TEST(RawScan, InPlaceUpperSearchesAgreeWithTheUpperCasedCopy) {
  using kavrel::exports::CountOccurrences;
  using kavrel::exports::CountOccurrencesUpper;
  using kavrel::exports::Pos;
  using kavrel::exports::PosUpper;
  using kavrel::exports::UpperCase;
  const std::string_view scanned[] = {"BITSPERCOMPONENT", "/STANDARD",       "/FLATEDECODE",   "/DCTDECODE",
                                      "/LZWDECODE",       "/CCITTFAXDECODE", "/ASCII85DECODE", "SINGLEPAGE",
                                      "ONECOLUMN",        "TWOCOLUMNLEFT",   "TWOCOLUMNRIGHT", "USENONE",
                                      "USEOUTLINES",      "USETHUMBS",       "FULLSCREEN"};
  const std::vector<std::string_view> patterns(std::begin(scanned), std::end(scanned));
  // The block-wise search of many patterns tells what each search by itself tells.
  auto agreeEach = [&patterns](std::string_view text, const std::string& what) {
    const std::vector<bool> upper = kavrel::exports::OccursEach(patterns, text, true);
    const std::vector<bool> exact = kavrel::exports::OccursEach(patterns, text, false);
    for (size_t i = 0; i < patterns.size(); ++i) {
      EXPECT_EQ(upper[i], PosUpper(patterns[i], text) > 0) << what << " " << patterns[i];
      EXPECT_EQ(exact[i], Pos(patterns[i], text) > 0) << what << " " << patterns[i];
    }
  };
  auto agree = [](std::string_view pattern, std::string_view text, const std::string& what) {
    const std::string upper = UpperCase(text);
    EXPECT_EQ(CountOccurrencesUpper(pattern, text), CountOccurrences(pattern, upper)) << what << " " << pattern;
    for (size_t from : {size_t{0}, size_t{1}, size_t{2}, text.size() / 2 + 1, text.size(), text.size() + 1})
      EXPECT_EQ(PosUpper(pattern, text, from), Pos(pattern, upper, from)) << what << " " << pattern << " " << from;
  };
  struct TFixture {
    const char* name;
    std::string text;
    std::vector<std::string_view> patterns;  // besides the scanned ones
  };
  const TFixture fixtures[] = {
      {"mixed case", "/BitsPerComponent 8 /bItSpErCoMpOnEnT 1 /flateDecode /FLATEDECODE /FlAtEdEcOdE", {}},
      {"at the very start and end", "BITSPERCOMPONENT .. /ascii85decode", {}},
      {"cut at the end", "/BitsPerComponent 8 /BitsPerComponen", {}},
      {"overlapping candidates", "aaaa AAA aAaA aab AAB aaab", {"AA", "AAB", "AAAB", "A"}},
      {"anchors that do not match", "////x /f/F /FLATE/ /FLATEDECOD /FLATEDECODE", {"/F", "F/", "E/"}},
      {"anchor not first", "a/b A/B a/B xa/bx", {"A/B", "XA/BX", "/B"}},
      {"bytes that are no ASCII letters",
       std::string("\xE9\xC9\x00/FlateDecode\x00\xFF /FLATE\xC9", 25),
       {"\xC9", std::string_view("\x00/", 2), "\xFF"}},
      {"lower-case pattern never matches", "abc ABC aBc", {"abc", "aBC", "ABC"}},
      {"pattern longer than the text", "/Fla", {"/FLATEDECODE"}},
      {"empty text", "", {"A"}},
  };
  for (const TFixture& f : fixtures) {
    for (std::string_view p : scanned) agree(p, f.text, f.name);
    for (std::string_view p : f.patterns) agree(p, f.text, f.name);
    agreeEach(f.text, f.name);
  }
  // Matches across the blocks of the block-wise search (a quarter of a MiB) and at the end of a long text.
  for (size_t at : {(size_t{1} << 18) - 5, (size_t{1} << 18) - 1, size_t{1} << 18, (size_t{3} << 18) - 7}) {
    std::string text(at, 'x');
    text += "/FlateDecode /UseNone";
    agreeEach(text, "across blocks at " + std::to_string(at));
    agreeEach(text.substr(0, at + 5), "cut across blocks at " + std::to_string(at));
  }
  EXPECT_EQ(CountOccurrencesUpper("", "abc"), 0);
  EXPECT_EQ(PosUpper("", "abc"), 0u);

  // Against a plain search of the upper-cased copy, at every place of texts longer and shorter than the
  // 16 places the searches test at once, for single patterns and for a set of names that share their
  // first byte (searched together in one pass).
  const std::vector<std::string_view> names = {"/STANDARD",  "/FLATEDECODE", "/DCTDECODE", "/FL",
                                               "/LZWDECODE", "/F",           "/X"};
  for (size_t length : {size_t{9}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{33}, size_t{70}}) {
    for (size_t at = 0; at + 3 <= length; ++at) {
      std::string text(length, '\xC6');  // the lower-case twin of no letter
      const std::string_view mark = "/fLa";
      text.replace(at, std::min(mark.size(), length - at), mark.substr(0, length - at));
      const std::string upper = UpperCase(text);
      const std::string what = "length " + std::to_string(length) + " at " + std::to_string(at);
      for (std::string_view p : {std::string_view("/FLA"), std::string_view("FL"), std::string_view("/F")}) {
        const size_t expected = upper.find(p);
        EXPECT_EQ(PosUpper(p, text), expected == std::string::npos ? 0 : expected + 1) << what << " " << p;
      }
      const std::vector<bool> each = kavrel::exports::OccursEach(names, text, true);
      for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(each[i], upper.find(names[i]) != std::string::npos) << what << " " << names[i];
    }
  }

  if (!CorpusAvailable()) GTEST_SKIP() << "no corpus";
  for (const std::string& file : CorpusFiles("")) {
    const std::string text = ReadFileBytes(file);
    const std::string upper = UpperCase(text);
    for (std::string_view p : scanned) {
      EXPECT_EQ(CountOccurrencesUpper(p, text), CountOccurrences(p, upper)) << file << " " << p;
      EXPECT_EQ(PosUpper(p, text), Pos(p, upper)) << file << " " << p;
    }
    agreeEach(text, file);
  }
}
