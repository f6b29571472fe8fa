// ToUnicode CMaps and the W arrays of CID fonts: mappings of many CMap styles, widths of both W forms,
// damaged CMaps and W arrays (bounded work and memory), agreement with pdftotext on CMaps of real files,
// and every ToUnicode stream of the corpus read within a CPU-time bound.
#include "engine/fonts/uPDFFontRasterizer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestAssertions.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Texts are compared as UTF-8 so that a failed check prints readable characters instead of a list
// of 16-bit units.
std::string Utf8(const std::u16string& text) {
  return WideToUtf8(text);
}

// A CMap of the usual frame around the given sections.
std::string Framed(const std::string& sections) {
  // The sections must end with a line break, since "endcmap" is appended straight after them and
  // would otherwise fuse with their last word.
  return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
         "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n" +
         sections + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Four hex digits per bound make this a two-byte codespace. That is enough to turn the two-byte
// flag on, even when no bfchar or bfrange entry follows.
const std::string kTwoByteSpace = "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";

// One CMap text with what the parser must make of it. TwoByte is the expected flag: in these
// tables sources or codespace bounds of four digits set it, while two-digit and eight-digit ones
// leave it false.
struct TCMapCase {
  const char* Name;
  std::string Text;
  std::map<uint32_t, std::u16string> Expected;  // codes that map, with their text
  std::vector<uint32_t> Unmapped;               // codes that give no text
  bool TwoByte;
};

// Parses into a fresh range list and looks codes up one by one, so a case checks the visible
// result and not how many ranges were built. Without a resolver, usecmap names have nothing to be
// looked up with.
void CheckCase(const TCMapCase& c, const TCMapResolver& resolver = nullptr) {
  TPDFCMap ranges;
  bool twoByte = false;
  ParseToUnicodeCMap(c.Text, ranges, twoByte, resolver);
  for (const auto& [code, text] : c.Expected)
    EXPECT_EQ(Utf8(CMapLookup(ranges, code)), Utf8(text)) << c.Name << " code " << code;
  for (const uint32_t code : c.Unmapped) EXPECT_EQ(Utf8(CMapLookup(ranges, code)), "") << c.Name << " code " << code;
  EXPECT_EQ(twoByte, c.TwoByte) << c.Name;
  // The list must stay ordered by first code. Equal neighbours are allowed, because a code defined
  // twice keeps both entries. Starting at 1 keeps an empty list out of the comparison.
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i - 1].FirstCode, ranges[i].FirstCode) << c.Name;
}

TEST(ToUnicodeCMap, MapsTheCodesOfEveryCMapStyle) {
  // In a range with a start string, the distance from the first code is added to the last UTF-16
  // unit: <20> <7E> <0020> gives code 0x41 the text 0x20 + 0x21 = 0x41, "A", and a range starting
  // at <D835DC00> gives its third code D835 DC02. Where entries overlap, the single code wins:
  // with <00> <FF> <0041>, code 0x10 would be "Q", but the bfchar makes it "Z", while its
  // neighbours 0x0F and 0x11 stay "P" and "R".
  const std::vector<TCMapCase> cases = {
      {"bfchar one-byte source", "1 beginbfchar\n<01> <0041>\nendbfchar\n", {{1, u"A"}}, {0, 2}, false},
      {"bfchar two-byte source",
       Framed(kTwoByteSpace + "2 beginbfchar\n<0003> <0048>\n<0004> <0069>\nendbfchar\n"),
       {{3, u"H"}, {4, u"i"}},
       {5},
       true},
      {"bfrange start string",
       "1 beginbfrange\n<20> <7E> <0020>\nendbfrange\n",
       {{0x20, u" "}, {0x41, u"A"}, {0x7E, u"~"}},
       {0x1F, 0x7F},
       false},
      {"bfrange array",
       "1 beginbfrange\n<0003> <0005> [<0041> <0042> <0043>]\nendbfrange\n",
       {{3, u"A"}, {4, u"B"}, {5, u"C"}},
       {2, 6},
       true},
      {"bfrange array of ligatures",
       "1 beginbfrange\n<0010> <0011> [<00660069> <0066006C>]\nendbfrange\n",
       {{0x10, u"fi"}, {0x11, u"fl"}},
       {0x12},
       true},
      {"surrogate pair", "1 beginbfchar\n<0001> <D835DC00>\nendbfchar\n", {{1, u"\xD835\xDC00"}}, {}, true},
      {"surrogate pairs by range",
       "1 beginbfrange\n<0010> <0012> <D835DC00>\nendbfrange\n",
       {{0x10, u"\xD835\xDC00"}, {0x12, u"\xD835\xDC02"}},
       {0x13},
       true},
      {"ligatures",
       "2 beginbfchar\n<05> <00660069>\n<06> <006600660069>\nendbfchar\n",
       {{5, u"fi"}, {6, u"ffi"}},
       {},
       false},
      {"one-byte codespace",
       Framed("1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
              "1 beginbfchar\n<41> <0061>\nendbfchar\n"),
       {{0x41, u"a"}},
       {0x0041 + 1},
       false},
      {"two-byte codespace without entries", Framed(kTwoByteSpace), {}, {0, 1}, true},
      {"one-byte destination", "1 beginbfchar\n<01> <41>\nendbfchar\n", {{1, u"A"}}, {}, false},
      {"several entries on one line, tabs and CR line breaks",
       "2 beginbfchar\r<01>\t<0041><02><0042>\rendbfchar\r",
       {{1, u"A"}, {2, u"B"}},
       {},
       false},
      {"entry split over lines, blanks inside tokens",
       "1 beginbfrange\n<00 01>\n<00\n03>\n\n<0061>\nendbfrange",
       {{1, u"a"}, {3, u"c"}},
       {4},
       true},
      {"comments, also ones holding the end word",
       "% a comment\n2 beginbfchar % endbfchar here ends nothing\n<01> <0041> % <02> <0058>\n<03> <0043>\nendbfchar\n",
       {{1, u"A"}, {3, u"C"}},
       {2},
       false},
      {"end word on the last line, no line break", "1 beginbfchar\n<01> <0041>\nendbfchar", {{1, u"A"}}, {}, false},
      {"end word with blanks after it", "1 beginbfchar\n<01> <0041>\nendbfchar   \n", {{1, u"A"}}, {}, false},
      {"keywords in upper case", "1 BEGINBFCHAR\n<01> <0041>\nENDBFCHAR\n", {{1, u"A"}}, {}, false},
      {"lower-case hex digits", "1 beginbfchar\n<0a> <00e9>\nendbfchar\n", {{10, u"\u00E9"}}, {}, false},
      {"single code inside a range wins",
       "1 beginbfrange\n<00> <FF> <0041>\nendbfrange\n1 beginbfchar\n<10> <005A>\nendbfchar\n",
       {{0x0F, u"P"}, {0x10, u"Z"}, {0x11, u"R"}},
       {},
       false},
      {"later entry of the same code wins",
       "2 beginbfchar\n<01> <0041>\n<01> <0042>\nendbfchar\n",
       {{1, u"B"}},
       {},
       false},
      {"entries out of order",
       "3 beginbfchar\n<09> <0039>\n<02> <0032>\n<05> <0035>\nendbfchar\n",
       {{2, u"2"}, {5, u"5"}, {9, u"9"}},
       {3},
       false},
      {"strings and dictionaries skipped",
       "/X (beginbfchar <01> <0058>) def << /A <02> >>\n1 beginbfchar\n<04> <0044>\nendbfchar\n",
       {{4, u"D"}},
       {1, 2},
       false},
      {"four-byte source", "1 beginbfchar\n<00010002> <0041>\nendbfchar\n", {{0x10002, u"A"}}, {2}, false},
  };
  for (const TCMapCase& c : cases) CheckCase(c);
}

// Damaged CMaps, each with what survives of it.
TEST(ToUnicodeCMap, DamagedCMapsKeepWhatIsUsable) {
  // Four digits make one UTF-16 unit, so this token holds exactly kMaxCMapDestinationUnits units:
  // all zero but the last, which is "A".
  const std::string longest = "<" + std::string(kMaxCMapDestinationUnits * 4 - 4, '0') + "0041>";
  // One unit more than the limit. Such an entry is dropped as a whole and not cut to the limit, so
  // its code has no text at all.
  const std::string tooLong = "<" + std::string(kMaxCMapDestinationUnits * 4, '0') + "0041>";
  // A bad entry costs itself and not the entries after it. An array ends at its first unusable
  // token, so in [<0041> /x <0G> <0044>] only code 1 gets text. Some unmapped codes catch specific
  // slips: 0x02030405 would appear if a five-byte source were cut to 32 bits, and 0x41 if the
  // destination after the bad source <0Z> were taken for a source. The binary text gives its
  // length because it starts with a NUL byte.
  const std::vector<TCMapCase> cases = {
      {"array runs out of tokens", "1 beginbfrange\n<01> <05> [<0041> <0042>", {{1, u"A"}, {2, u"B"}}, {3, 5}, false},
      {"array holds more than the range",
       "1 beginbfrange\n<01> <02> [<0041> <0042> <0043>]\n<10> <10> <0058>\nendbfrange\n",
       {{1, u"A"}, {2, u"B"}, {0x10, u"X"}},
       {3},
       false},
      {"array with a name and a bad token",
       "1 beginbfrange\n<01> <03> [<0041> /x <0G> <0044>]\nendbfrange\n",
       {{1, u"A"}},
       {2, 3, 4},
       false},
      {"reversed range",
       "2 beginbfrange\n<05> <01> <0041>\n<10> <11> <0058>\nendbfrange\n",
       {{0x10, u"X"}, {0x11, u"Y"}},
       {1, 3, 5},
       false},
      {"reversed range with an array",
       "2 beginbfrange\n<05> <01> [<0041>]\n<10> <10> <0058>\nendbfrange\n",
       {{0x10, u"X"}},
       {1, 5},
       false},
      {"odd-length destination", "2 beginbfchar\n<01> <041>\n<02> <0042>\nendbfchar\n", {{2, u"B"}}, {1}, false},
      {"destination of six digits", "1 beginbfchar\n<01> <004100>\nendbfchar\n", {}, {1}, false},
      {"empty destination", "1 beginbfchar\n<01> <>\nendbfchar\n", {}, {1}, false},
      {"longest destination kept, longer one skipped",
       "2 beginbfchar\n<01> " + longest + "\n<02> " + tooLong + "\nendbfchar\n",
       {{1, std::u16string(kMaxCMapDestinationUnits - 1, u'\0') + u"A"}},
       {2},
       false},
      {"source of more than four bytes",
       "2 beginbfchar\n<0102030405> <0041>\n<03> <0043>\nendbfchar\n",
       {{3, u"C"}},
       {0x02030405, 5},
       false},
      {"non-hex characters",
       "2 beginbfchar\n<0Z> <0041>\n<03> <00X3>\n<04> <0044>\nendbfchar\n",
       {{4, u"D"}},
       {0, 3, 0x41},
       false},
      {"unterminated token", "1 beginbfchar\n<01> <0041", {}, {1}, false},
      {"unterminated source", "1 beginbfchar\n<01", {}, {1}, false},
      {"glyph name destination", "2 beginbfchar\n<01> /space\n<02> <0042>\nendbfchar\n", {{2, u"B"}}, {1}, false},
      {"section without end word", "1 beginbfrange\n<01> <02> <0041>\n", {{1, u"A"}, {2, u"B"}}, {3}, false},
      {"stray tokens between entries",
       "2 beginbfchar\n<01> <0041> junk 12 ] [ <02> <0042>\nendbfchar\n",
       {{1, u"A"}, {2, u"B"}},
       {},
       false},
      {"end word of another section",
       "1 beginbfchar\n<01> <0041>\nendbfrange\n<02> <0042>\nendbfchar\n",
       {{1, u"A"}, {2, u"B"}},
       {},
       false},
      {"empty text", "", {}, {0, 1}, false},
      {"binary junk", std::string("\0\xFF<<>>[[]](((\\", 14), {}, {0}, false},
  };
  for (const TCMapCase& c : cases) CheckCase(c);
}

// Ranges as wide as the codes go cost one range, never a walk over the codes.
TEST(ToUnicodeCMap, HugeRangesCostNothing) {
  // The clock starts before the first parse, so the bound at the end covers the small cases, the
  // building of the large text and its parsing together.
  const double before = ThreadCpuSeconds();
  TPDFCMap ranges;
  bool twoByte = false;
  ParseToUnicodeCMap("1 beginbfrange\n<00000000> <FFFFFFFF> <0041>\nendbfrange\n", ranges, twoByte);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(Utf8(CMapLookup(ranges, 0)), "A");
  // The offset is added in 16 bits and wraps: 0x41 + 0xFFFF = 0x10040, which is cut to 0x0040. The
  // last code of the widest range still gives one unit.
  EXPECT_EQ(CMapLookup(ranges, 0xFFFFFFFF), std::u16string(1, static_cast<char16_t>(0x41 + 0xFFFF)));
  // With an array, the number of entries limits the work and not the width of the range: two
  // strings give two ranges, for codes 0 and 1. The count of 2 also shows that a parse clears what
  // the list held before.
  ParseToUnicodeCMap("1 beginbfrange\n<00000000> <FFFFFFFF> [<0041> <0042>]\nendbfrange\n", ranges, twoByte);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(Utf8(CMapLookup(ranges, 1)), "B");
  EXPECT_EQ(Utf8(CMapLookup(ranges, 2)), "");
  // Many such entries, and many entries in reverse order, stay quick.
  std::string text = "beginbfrange\n";
  // Each of these lines names all 32-bit codes but holds one string, so it may add just one range,
  // for code 0.
  for (int i = 0; i < 20000; ++i) text += "<00000000> <FFFFFFFF> [<0041>]\n";
  text += "endbfrange\nbeginbfchar\n";
  // Falling codes are the worst order for a sorted list: putting each entry in its place on
  // arrival would shift all the larger ones already there.
  for (int i = 40000; i > 0; --i) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "<%04X> <0041>\n", static_cast<unsigned>(i));
    text += entry;
  }
  text += "endbfchar\n";
  ParseToUnicodeCMap(text, ranges, twoByte);
  // 20000 ranges for code 0 plus 40000 single codes; repeated codes are kept and not merged.
  EXPECT_EQ(ranges.size(), 60000u);
  // ASSERT stops at the first pair out of order, where EXPECT could print tens of thousands of
  // failures.
  for (size_t i = 1; i < ranges.size(); ++i) ASSERT_LE(ranges[i - 1].FirstCode, ranges[i].FirstCode);
  // Took 0.39 s of CPU under the sanitizers on a busy machine: 25x headroom.
  EXPECT_CPU_WITHIN(before, 10.0);
}

TEST(ToUnicodeCMap, UseCMapReadsTheNamedCMapToABoundedDepth) {
  const std::string base = "1 beginbfrange\n<0001> <0003> <0061>\nendbfrange\n";
  // Code 2 is mapped by both texts: the used CMap gives "b", the own entry "X". The own entry has
  // to win, while codes 1 and 3 come from the used CMap.
  const std::string derived = "/Base usecmap\n1 beginbfchar\n<0002> <0058>\nendbfchar\n";
  int calls = 0;
  // Stands in for the lookup of a CMap by name and counts its calls, since the count is what shows
  // that recursion is bounded. Names it does not know give nullopt.
  const TCMapResolver resolver = [&](std::string_view name) -> std::optional<std::string> {
    ++calls;
    if (name == "Base") return base;
    if (name == "Self") return "/Self usecmap\n1 beginbfchar\n<0009> <0039>\nendbfchar\n";
    return std::nullopt;
  };
  CheckCase({"used CMap under the own entries", derived, {{1, u"a"}, {2, u"X"}, {3, u"c"}}, {4}, true}, resolver);
  EXPECT_EQ(calls, 1);
  calls = 0;
  CheckCase({"CMap that uses itself", "/Self usecmap\n", {{9, u"9"}}, {1}, true}, resolver);
  // A CMap that names itself is fetched again until the depth limit stops it. The entries read on
  // the way stay usable, so code 9 still has its text.
  EXPECT_EQ(calls, kMaxUseCMapDepth);
  // Several usecmap lines in a CMap that uses itself: still one chain, not a tree of calls.
  calls = 0;
  // Each returned text names four more CMaps. Following every one of them would multiply the calls
  // by four per level; the expected total of kMaxUseCMapDepth allows one fetch per level.
  const TCMapResolver multiple = [&](std::string_view) -> std::optional<std::string> {
    ++calls;
    return std::string(20, ' ') + "/A usecmap /B usecmap /C usecmap /D usecmap";
  };
  CheckCase({"many usecmap lines", "/A usecmap /B usecmap", {}, {0}, false}, multiple);
  EXPECT_EQ(calls, kMaxUseCMapDepth);
  // A name the resolver cannot supply is passed over, and the entries after the usecmap line are
  // still read.
  CheckCase({"unknown name", "/Nothing usecmap\n1 beginbfchar\n<01> <0041>\nendbfchar\n", {{1, u"A"}}, {}, false},
            resolver);
  // Without a resolver only the own entry remains: code 2 has its text, and codes 1 and 3, which
  // the used CMap would have supplied, have none.
  CheckCase({"usecmap without a resolver", derived, {{2, u"X"}}, {1, 3}, true});
}

TEST(ToUnicodeCMap, StreamsFollowTheirUseCMapEntryEachOnce) {
  TObjects o;
  o.Add(1, "<< /UseCMap 2 0 R >>");
  o.Add(2, "<< /UseCMap 1 0 R >>");
  auto* first = o.S.NewStream("1 beginbfchar\n<0001> <0041>\nendbfchar\n");
  auto* second = o.S.NewStream("1 beginbfrange\n<0001> <0002> <0061>\nendbfrange\n");
  // The dictionaries are parsed first and then attached to streams, because the builder's objects
  // 1 and 2 start out as plain dictionaries.
  first->SetDictionary(PDFCast<TPDFDictionary>(o.Numbered[1]));
  second->SetDictionary(PDFCast<TPDFDictionary>(o.Numbered[2]));
  // Both dictionaries name the other stream: a loop, read once each.
  o.Numbered[1] = first;
  // From here on "1 0 R" and "2 0 R" lead to the streams themselves. Without this exchange
  // /UseCMap would find a bare dictionary, and the loop under test would not exist.
  o.Numbered[2] = second;
  TPDFCMap ranges;
  bool twoByte = false;
  // Both streams map code 1: the first to "A", the used one to "a". The stream that was asked for
  // wins. Code 2 comes from the used stream alone, as 0x61 + 1 = "b".
  ReadToUnicodeStream(first, ranges, twoByte);
  EXPECT_EQ(Utf8(CMapLookup(ranges, 1)), "A");
  EXPECT_EQ(Utf8(CMapLookup(ranges, 2)), "b");
  EXPECT_TRUE(twoByte);
  // A null stream leaves an empty list, not the ranges of the call before.
  ReadToUnicodeStream(nullptr, ranges, twoByte);
  EXPECT_TRUE(ranges.empty());
}

TEST(ToUnicodeCMap, ReadHexTokenTakesOneStringToken) {
  // Blanks and a comment before the token are skipped, blanks inside it are dropped and the digits
  // are raised to upper case. The view then starts right behind the closing bracket, so calls can
  // follow one another.
  std::string_view text = "  % note\n <00 4a> rest";
  std::string digits;
  ASSERT_TRUE(ReadHexToken(text, digits));
  EXPECT_EQ(digits, "004A");
  EXPECT_EQ(text, " rest");
  for (const char* bad : {"rest <01>", "<< /A 1 >>", "<01", "<0x1>", ""}) {
    std::string_view t = bad;
    EXPECT_FALSE(ReadHexToken(t, digits)) << bad;
    // On failure the view must be untouched, blanks included, so that the caller can try to read
    // the same place as something else.
    EXPECT_EQ(t, bad);
  }
}

TEST(ToUnicodeCMap, ParseCMapSectionAndAddCMapRangeKeepTheOrder) {
  TPDFCMap ranges;
  // Ranges are placed by first code, and those with an equal one stay in the order they were
  // added: "a" from 1 comes first, then "x" and "y", both from 5. That order is what lets a later
  // entry override an earlier one.
  AddCMapRange(5, 5, u"x", ranges);
  AddCMapRange(1, 9, u"a", ranges);
  AddCMapRange(5, 6, u"y", ranges);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].Unicode, u"a");
  EXPECT_EQ(ranges[1].Unicode, u"x");
  EXPECT_EQ(ranges[2].Unicode, u"y");
  bool twoByte = false;
  // Section kind 3 takes pairs of source and destination. The new codes 3 and 0 are sorted in
  // among the three ranges already there, giving first codes 0, 1, 3, 5, 5.
  ParseCMapSection(3, "<03> <0043> <00> <0030>", ranges, twoByte);
  ASSERT_EQ(ranges.size(), 5u);
  EXPECT_EQ(ranges[0].FirstCode, 0u);
  EXPECT_EQ(ranges[2].FirstCode, 3u);
  EXPECT_FALSE(twoByte);
  // Kind 1 is a codespace section: its four-digit bounds set the two-byte flag, but it adds no
  // range.
  ParseCMapSection(1, "<0000> <FFFF>", ranges, twoByte);
  EXPECT_TRUE(twoByte);
  EXPECT_EQ(ranges.size(), 5u);
  // An unknown kind is ignored, even when its content would make a good bfchar pair.
  ParseCMapSection(7, "<01> <0041>", ranges, twoByte);
  EXPECT_EQ(ranges.size(), 5u);
}

TEST(ToUnicodeCMap, RangesToTextsGiveWindows1252Text) {
  TPDFCMap ranges;
  // Code 70 lies five past the start, so it gets "a" + 5 = "f", and code 71 is outside the range.
  AddCMapRange(65, 70, u"a", ranges);
  AddCMapRange(1, 1, u"fi", ranges);
  AddCMapRange(2, 2, u"\u20AC", ranges);
  // This ideograph has no Windows-1252 byte and comes out as "?", while the euro sign above has
  // one, 0x80. A code without any mapping gives an empty string instead, so the two cases stay
  // distinguishable.
  AddCMapRange(3, 3, u"\u4E2D", ranges);
  const std::array<std::string, 256> texts = CMapRangesToTexts(ranges);
  EXPECT_EQ(texts[65], "a");
  EXPECT_EQ(texts[70], "f");
  EXPECT_EQ(texts[71], "");
  EXPECT_EQ(texts[1], "fi");
  EXPECT_EQ(texts[2], "\x80");
  EXPECT_EQ(texts[3], "?");
  for (int code = 4; code < 65; ++code) EXPECT_EQ(texts[static_cast<size_t>(code)], "") << code;
  for (const std::string& text : CMapRangesToTexts({})) EXPECT_EQ(text, "");
}

// ---- W arrays ---------------------------------------------------------------------------------------------

struct TWidthCase {
  const char* Name;
  const char* W;  // nullptr for a font without one
  double DW;
  std::map<uint32_t, int32_t> Expected;  // CID to width
  // Number of different CIDs given a width by W; those falling back to DW do not count. For [ 1
  // [500 600] 10 20 700 ] that is 2 + 11 = 13.
  size_t Listed;
};

TEST(CIDWidths, ReadsBothFormsOfTheWArray) {
  // Three outcomes must be kept apart. Malformed items, such as a name where a CID is due, end the
  // reading, and later entries are lost. Reversed ranges and first CIDs in 65536..4294967295 are
  // skipped, and reading goes on. Ranges or lists that run past 65535 are cut there: 65530 to
  // 4294967295 lists 6 CIDs. A name inside a list still uses up its position, so in [500 /x 700]
  // from CID 1 the 700 belongs to CID 3.
  const std::vector<TWidthCase> cases = {
      {"both forms",
       "[ 1 [500 600] 10 20 700 ]",
       900,
       {{0, 900}, {1, 500}, {2, 600}, {3, 900}, {10, 700}, {20, 700}, {21, 900}},
       13},
      {"default of 1000", "[ 3 [250] ]", 1000, {{3, 250}, {4, 1000}}, 1},
      {"no W array", nullptr, 750, {{0, 750}, {65535, 750}}, 0},
      {"name stops the reading", "[ 5 /x 10 ]", 900, {{5, 900}, {10, 900}}, 0},
      {"missing width stops the reading", "[ 1 [300] 4 5 ]", 1000, {{1, 300}, {4, 1000}}, 1},
      {"negative first CID stops the reading", "[ -1 [500] 3 [400] ]", 1000, {{0, 1000}, {3, 1000}}, 0},
      {"names inside a list skipped", "[ 1 [500 /x 700] ]", 1000, {{1, 500}, {2, 1000}, {3, 700}}, 2},
      {"first CID listed wins", "[ 1 [500] 1 [600] 0 3 800 ]", 1000, {{0, 800}, {1, 500}, {2, 800}, {3, 800}}, 4},
      {"numbers rounded", "[ 1.6 [499.5 -20.4] ]", 1000, {{2, 500}, {3, -20}}, 2},
      // Halves go to the even neighbour, as the factory rounds DW, Ascent and FirstChar.
      {"halves to even", "[ 1 [1062.5 1063.5 -0.5] 4.5 [7] ]", 1000, {{1, 1062}, {2, 1064}, {3, 0}, {4, 7}}, 4},
      {"DW halves to even", "[ ]", 1062.5, {{0, 1062}}, 0},
      {"reversed range skipped", "[ 10 5 700 3 [400] ]", 1000, {{3, 400}, {5, 1000}, {10, 1000}}, 1},
      {"last CID 65535", "[ 0 65535 500 ]", 1000, {{0, 500}, {65535, 500}}, 65536},
      {"range past 65535 cut there", "[ 65530 4294967295 500 ]", 1000, {{65529, 1000}, {65530, 500}, {65535, 500}}, 6},
      {"first CID past 65535 skipped", "[ 65536 [500] 70000 80000 600 7 [100] ]", 1000, {{7, 100}}, 1},
      {"list running past 65535 cut there", "[ 65534 [1 2 3 4] ]", 1000, {{65534, 1}, {65535, 2}}, 2},
      {"first CID past 32 bits skipped", "[ 4294967296 [5] ]", 1000, {{0, 1000}}, 0},
      {"huge width stops the reading", "[ 1 2 9999999999999 ]", 1000, {{1, 1000}}, 0},
      {"CID given by reference", "[ 7 0 R [ 300 ] ]", 1000, {{7, 1000}}, 0},
      {"DW rounded", "[ ]", 499.6, {{0, 500}}, 0},
  };
  for (const TWidthCase& c : cases) {
    TObjects o;
    // A null C string becomes a null array, which is how a font without W reaches ReadCIDWidths;
    // every CID then has the default width.
    const TPDFArray* w = c.W ? PDFCast<TPDFArray>(o.Parse(c.W)) : nullptr;
    const TPDFCIDWidths widths = ReadCIDWidths(w, c.DW);
    for (const auto& [cid, width] : c.Expected) EXPECT_EQ(widths.Width(cid), width) << c.Name << " CID " << cid;
    EXPECT_EQ(widths.ListedCount(), c.Listed) << c.Name;
  }
  EXPECT_EQ(ReadCIDWidths(nullptr).Default(), 1000);
  // CIDs beyond 65535 cannot be listed, yet asking for one must give the default and not read
  // outside the table.
  EXPECT_EQ(ReadCIDWidths(nullptr).Width(70000), 1000);
}

// A W array of many full-width ranges costs about one pass over the CIDs, not one per range.
TEST(CIDWidths, OverlappingRangesStayCheap) {
  TObjects o;
  std::string text = "[";
  // Every range covers all CIDs and has its own width, counting up from 1. As the first listing of
  // a CID wins, only the first range may have an effect. Writing each one out would take 100000 x
  // 65536, about 6.5 billion steps.
  for (int i = 0; i < 100000; ++i) text += " 0 4294967295 " + std::to_string(i + 1);
  text += " ]";
  const TPDFArray* w = PDFCast<TPDFArray>(o.Parse(text));
  // Taken after the parsing of the long array text, so that only ReadCIDWidths is measured.
  const double before = ThreadCpuSeconds();
  const TPDFCIDWidths widths = ReadCIDWidths(w, 1000);
  // Took 0.04 s of CPU under the sanitizers on a busy machine: 135x headroom.
  EXPECT_CPU_WITHIN(before, 5.0);
  EXPECT_EQ(widths.Width(0), 1);
  EXPECT_EQ(widths.Width(65535), 1);
  EXPECT_EQ(widths.ListedCount(), 65536u);
}

// ---- Against pdftotext --------------------------------------------------------------------------------------

// A file with one Type0 font under Identity-H with the CMap as its ToUnicode stream, showing the codes.
std::string FileShowing(const std::string& cmap, const std::vector<uint32_t>& codes) {
  std::string shown;
  for (const uint32_t code : codes) {
    char hex[8];
    // Under Identity-H each code is two bytes, hence four digits. Codes above 0xFFFF must not be
    // passed: a fifth digit would shift all codes after it.
    std::snprintf(hex, sizeof hex, "%04X", code);
    shown += hex;
  }
  const std::string content = "BT /F1 12 Tf 20 100 Td <" + shown + "> Tj ET\n";
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1200 200] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>");
  b.AddStream(4, "", content);
  // The font is not embedded, so the text has to come from the ToUnicode stream in object 7.
  // Without a W array each code advances by DW, 12 units at this font size, which keeps a short
  // line well inside the page.
  b.Add(5,
        "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H /DescendantFonts [6 0 R] "
        "/ToUnicode 7 0 R >>");
  b.Add(6,
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /DW 1000 /CIDToGIDMap /Identity >>");
  b.AddStream(7, "", cmap);
  // Size is the highest object number plus one: objects 1 to 7 and the free entry 0.
  b.EndSection("/Size 8 /Root 1 0 R");
  return b.Text();
}

// What pdftotext reads of the file, its trailing line break and form feed dropped.
std::optional<std::string> PdftotextOf(const std::string& file) {
  TTempDir dir;
  const std::string path = dir.File("shown.pdf");
  WriteFileBytes(path, file);
  std::string out;
  // A failed run gives nullopt, so that it cannot be mistaken for a page without text.
  if (!RunCapture("pdftotext -q -enc UTF-8 " + ShellQuote(path) + " -", out)) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\f' || out.back() == ' ')) out.pop_back();
  return out;
}

// Characters that pdftotext writes as they are, in the order given: letters, digits and punctuation of
// the Latin, Greek and Cyrillic blocks and CJK ideographs.
bool PlainText(const std::u16string& text) {
  if (text.empty()) return false;
  for (const char16_t c : text) {
    // Upper bounds are exclusive. 0xD7 and 0xF7, the multiplication and division signs, sit among
    // the accented letters and are taken out. The test goes unit by unit, so text with a surrogate
    // pair is refused, as neither half is in a listed block.
    const bool latin = (c >= 0x21 && c < 0x7F) || (c >= 0xC0 && c < 0x250 && c != 0xD7 && c != 0xF7);
    const bool other = (c >= 0x391 && c < 0x3CA) || (c >= 0x410 && c < 0x450) || (c >= 0x4E00 && c < 0xA000);
    if (!latin && !other) return false;
  }
  return true;
}

// Up to ten codes of a two-byte CMap whose texts pdftotext should give as they are, spread over the CMap.
std::vector<uint32_t> PlainCodes(const TPDFCMap& ranges) {
  std::vector<uint32_t> candidates;
  std::set<uint32_t> seen;
  for (const TPDFCMapRange& r : ranges) {
    // At most four codes per range are tried, so one wide range cannot crowd out the others.
    // Counting in 64 bits keeps FirstCode + 4 from wrapping near the top of the 32-bit codes.
    for (uint64_t code = r.FirstCode; code <= r.LastCode && code <= 0xFFFF && code < uint64_t{r.FirstCode} + 4;
         ++code) {
      const auto c = static_cast<uint32_t>(code);
      // The text comes from CMapLookup and not from the range at hand, since another entry may
      // override it. The set keeps a code covered by several ranges from being listed twice.
      if (code > 0 && seen.insert(c).second && PlainText(CMapLookup(ranges, c))) candidates.push_back(c);
    }
  }
  std::vector<uint32_t> chosen;
  // With 35 candidates the step is 3, which picks indexes 0, 3, ... 27. The minimum of 1 keeps the
  // loop moving when there are fewer than ten.
  const size_t step = std::max<size_t>(1, candidates.size() / 10);
  for (size_t i = 0; i < candidates.size() && chosen.size() < 10; i += step) chosen.push_back(candidates[i]);
  return chosen;
}

// Both readers get the same CMap and the same codes, and the whole line is compared, so order
// counts too. The ASSERT leaves only this helper; the calling test goes on with its next CMap.
void ExpectAgreement(const std::string& name, const std::string& cmap, const std::vector<uint32_t>& codes) {
  TPDFCMap ranges;
  bool twoByte = false;
  ParseToUnicodeCMap(cmap, ranges, twoByte);
  std::string ours;
  for (const uint32_t code : codes) ours += Utf8(CMapLookup(ranges, code));
  const std::optional<std::string> theirs = PdftotextOf(FileShowing(cmap, codes));
  ASSERT_TRUE(theirs.has_value()) << name;
  EXPECT_EQ(ours, *theirs) << name;
}

TEST(ToUnicodeCMapAgreement, GeneratedCMapsReadAsPdftotextReadsThem) {
  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  ExpectAgreement("bfchar", Framed(kTwoByteSpace + "2 beginbfchar\n<0001> <0048>\n<0002> <0069>\nendbfchar\n"), {1, 2});
  // Code 16 is the last of the range and tests the offset at its end: 0x41 + 15 = 0x50, "P".
  ExpectAgreement("bfrange start", Framed(kTwoByteSpace + "1 beginbfrange\n<0001> <0010> <0041>\nendbfrange\n"),
                  {1, 2, 16});
  // The codes are shown out of order, so the text must follow the page and not the order of the
  // array.
  ExpectAgreement("bfrange array",
                  Framed(kTwoByteSpace + "1 beginbfrange\n<0001> <0003> [<0058> <00E9> <0416>]\nendbfrange\n"),
                  {3, 1, 2});
  ExpectAgreement("ligature", Framed(kTwoByteSpace + "1 beginbfchar\n<0001> <00660069>\nendbfchar\n"), {1, 1});
  ExpectAgreement("surrogate pair", Framed(kTwoByteSpace + "1 beginbfchar\n<0001> <D835DC00>\nendbfchar\n"), {1});
  ExpectAgreement("comments and odd breaks",
                  Framed(kTwoByteSpace + "2 beginbfchar % two\r<0001>\t<0051>\r\n<0002>   <0052> % done\nendbfchar\n"),
                  {2, 1});
  ExpectAgreement("bfchar overrides a range",
                  Framed(kTwoByteSpace + "1 beginbfrange\n<0001> <0005> <0061>\nendbfrange\n"
                                         "1 beginbfchar\n<0003> <005A>\nendbfchar\n"),
                  {1, 3, 5});
}

// The ToUnicode streams of the corpus files (their decoded data, by object).
std::vector<std::pair<std::string, std::string>> CorpusToUnicodeStreams() {
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& path : CorpusFiles("")) {
    TPDFDocument document;
    try {
      // A file that does not load, or throws while being read, is passed over; streams already
      // collected from it stay in the list.
      if (!document.LoadFromString(ReadFileBytes(path))) continue;
      const TPDFIndObjList& objects = document.Objects();
      for (int32_t i = 0; i < objects.Count(); ++i) {
        const auto* font = PDFCast<TPDFDictionary>(objects.GetItem(i)->GetObject());
        if (!font) continue;
        const auto* stream = PDFCast<TPDFStream>(font->GetValue("ToUnicode"));
        if (!stream) continue;
        // The decoded data is stored as a string of its own, because the document it came from
        // ends with this round of the loop.
        found.emplace_back(path + " object " + std::to_string(i), stream->GetDecodedData());
      }
    } catch (const Exception&) {
    }
  }
  return found;
}

TEST(ToUnicodeCMapAgreement, CorpusCMapsParseQuicklyAndAgreeWithPdftotext) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  const auto streams = CorpusToUnicodeStreams();
  // A corpus without any ToUnicode stream fails here, as the loop below would otherwise pass
  // without checking anything.
  ASSERT_FALSE(streams.empty());
  size_t compared = 0;
  std::set<std::string> comparedData;
  const bool tool = ToolAvailable("pdftotext");
  for (const auto& [name, data] : streams) {
    const double before = ThreadCpuSeconds();
    TPDFCMap ranges;
    bool twoByte = false;
    ParseToUnicodeCMap(data, ranges, twoByte);
    (void)CMapRangesToTexts(ranges);
    // Took 0.01 s of CPU under the sanitizers on a busy machine: 1000x headroom.
    EXPECT_CPU_WITHIN(before, 10.0) << name;
    // Every stream is timed, but only up to 12 different ones go through pdftotext. One-byte CMaps
    // are left out because FileShowing writes two bytes per code. The insert stands last, so data
    // is marked as used only once the other conditions hold.
    if (!tool || !twoByte || compared >= 12 || !comparedData.insert(data).second) continue;
    const std::vector<uint32_t> codes = PlainCodes(ranges);
    // Fewer than two plain codes make too weak a comparison; such a stream does not count towards
    // the 12.
    if (codes.size() < 2) continue;
    ExpectAgreement(name, data, codes);
    ++compared;
  }
  if (tool) {
    // Guards against a run in which the filters above leave next to nothing to compare. It applies
    // only where pdftotext is installed.
    EXPECT_GE(compared, 5u);
  }
}

}  // namespace
