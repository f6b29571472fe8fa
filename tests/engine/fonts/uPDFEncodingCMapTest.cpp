// Encoding CMaps: codes read by code space ranges of one to four bytes mixed, the CIDs of cid and notdef
// ranges, usecmap and UseCMap chains (bounded, without cycles), the predefined CMaps of the installed
// CMap folder against their own files, the folder setting and the names it refuses, the cache, the
// vertical metrics of W2 and DW2, and damaged CMaps at bounded cost.
#include "engine/fonts/uPDFEncodingCMap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The codes of a string: each its value, length and CID.
struct TCode {
  uint32_t Code;
  size_t Length;
  uint32_t CID;
  bool operator==(const TCode&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TCode& c) {
  return out << "{" << std::hex << c.Code << std::dec << "/" << c.Length << " -> " << c.CID << "}";
}

std::vector<TCode> Codes(const TPDFEncodingCMap& cmap, std::string_view bytes) {
  std::vector<TCode> codes;
  for (size_t at = 0; at < bytes.size();) {
    uint32_t code = 0;
    const size_t length = cmap.ReadCode(bytes, at, code);
    if (length == 0) break;
    codes.push_back({code, length, cmap.CID(code, length)});
    at += length;
  }
  return codes;
}

const char* const kMixedSpaces =
    "4 begincodespacerange <00> <80> <8140> <9FFC> <A0> <DF> <E040> <FCFC> endcodespacerange\n";

// Predefined CMaps are looked up in this folder (the default unless the environment names another).
std::string InstalledFolder() {
  return PredefinedCMapFolder();
}

bool Installed(const std::string& relative) {
  return FileExistsUtf8(InstalledFolder() + "/" + relative);
}

// Sets the CMap folder for the test's life, and brings back the default at its end.
struct TFolderSetting {
  explicit TFolderSetting(const std::string& folder) { SetPredefinedCMapFolder(folder); }
  ~TFolderSetting() { SetPredefinedCMapFolder(""); }
};

}  // namespace

TEST(EncodingCMap, ReadsCodesByTheirCodeSpaceAndMapsThemToCIDs) {
  struct TCase {
    const char* Name;
    std::string CMap;
    std::string Bytes;
    std::vector<TCode> Expected;
  } cases[] = {
      {"one and two bytes mixed, as Shift-JIS",
       std::string(kMixedSpaces) + "3 begincidrange <20> <7d> 231 <8140> <817e> 633 <a0> <df> 326 endcidrange\n",
       "A\x81\x40\xA1\x81\x41z",
       {{0x41, 1, 264}, {0x8140, 2, 633}, {0xA1, 1, 327}, {0x8141, 2, 634}, {0x7A, 1, 321}}},
      // A byte pair whose second byte lies outside every range of two bytes is no code of two bytes: the
      // pair reads as a code that no range holds, of the shortest length (one byte).
      {"a code no range holds takes the shortest length",
       std::string(kMixedSpaces) + "1 begincidchar <81> 7 endcidchar\n",
       "\x81\x20",
       {{0x81, 1, 7}, {0x20, 1, 0}}},
      {"three and four bytes",
       "2 begincodespacerange <000000> <0FFFFF> <80000000> <8FFFFFFF> endcodespacerange\n"
       "2 begincidrange <000100> <0001FF> 10 <80000000> <800000FF> 1000 endcidrange\n",
       std::string("\x00\x01\x05\x80\x00\x00\x02", 7),
       {{0x105, 3, 15}, {0x80000002, 4, 1002}}},
      {"codes of different lengths are different codes",
       "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
       "2 begincidchar <41> 1 <8041> 2 endcidchar\n",
       "A\x80\x41",
       {{0x41, 1, 1}, {0x8041, 2, 2}}},
      {"a later entry wins where it overlaps an earlier one",
       "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
       "2 begincidrange <0000> <00FF> 100 <0010> <0011> 5 endcidrange 1 begincidchar <0020> 9 endcidchar\n",
       std::string("\x00\x0F\x00\x10\x00\x11\x00\x12\x00\x20", 10),
       {{0x0F, 2, 115}, {0x10, 2, 5}, {0x11, 2, 6}, {0x12, 2, 118}, {0x20, 2, 9}}},
      {"notdef ranges answer for codes no cid range holds",
       "1 begincodespacerange <00> <FF> endcodespacerange 1 beginnotdefrange <00> <1F> 231 endnotdefrange\n"
       "1 beginnotdefchar <FF> 2 endnotdefchar 1 begincidrange <20> <7E> 1 endcidrange\n",
       "\x05\x41\xFF\x90",
       {{0x05, 1, 236}, {0x41, 1, 34}, {0xFF, 1, 2}, {0x90, 1, 0}}},
      {"without code space ranges the mappings' codes make it",
       "1 begincidrange <8140> <817E> 633 endcidrange 1 begincidchar <41> 34 endcidchar\n",
       "A\x81\x40",
       {{0x41, 1, 34}, {0x8140, 2, 633}}},
      {"a code cut short by the string's end takes what is left",
       "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidrange <4100> <41FF> 1 endcidrange\n",
       "\x41",
       {{0x41, 1, 0}}},
      {"damaged entries are skipped, the rest kept",
       "2 begincodespacerange <00> <7F> <0080> endcodespacerange\n"
       "4 begincidrange <20> <0030> 5 <40> <41> x <30> <20> 7 <41> <42> 50 endcidrange\n",
       "\x20\x41\x42",
       {{0x20, 1, 0}, {0x41, 1, 50}, {0x42, 1, 51}}},
      {"section words end a section wherever they stand, comments do not",
       "1 begincodespacerange <00> <FF> %endcodespacerange\nendcodespacerange "
       "1 begincidchar <41> 3 % <42> 4\nendcidchar",
       "AB",
       {{0x41, 1, 3}, {0x42, 1, 0}}},
  };
  for (const TCase& c : cases) {
    const auto cmap = ParseEncodingCMap(c.CMap, nullptr);
    EXPECT_TRUE(cmap->Usable()) << c.Name;
    EXPECT_EQ(Codes(*cmap, c.Bytes), c.Expected) << c.Name;
  }
  EXPECT_FALSE(ParseEncodingCMap("%!PS no CMap here\n/WMode 1 def", nullptr)->Usable());
}

TEST(EncodingCMap, WritingModeAndUseCMapChains) {
  const std::string parent = std::string(kMixedSpaces) + "/WMode 0 def 1 begincidrange <20> <7d> 231 endcidrange\n";
  const std::string child =
      "/Parent usecmap /WMode 1 def 1 begincidrange <8141> <8142> 7887 endcidrange\n"
      "1 begincidchar <41> 5 endcidchar\n";
  int asked = 0;
  const TEncodingCMapResolver resolver = [&](std::string_view name) -> std::shared_ptr<const TPDFEncodingCMap> {
    ++asked;
    return name == "Parent" ? ParseEncodingCMap(parent, nullptr) : nullptr;
  };
  const auto cmap = ParseEncodingCMap(child, resolver);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(cmap->WMode(), 1);
  // The parent's code spaces and mappings, the child's own winning.
  EXPECT_EQ(Codes(*cmap, "AB\x81\x41"), (std::vector<TCode>{{0x41, 1, 5}, {0x42, 1, 265}, {0x8141, 2, 7887}}));
  // The writing mode of the CMap built on, when the CMap names none.
  const auto inherits = ParseEncodingCMap("/Parent usecmap", [&](std::string_view) {
    return ParseEncodingCMap("/WMode 1 def 1 begincidchar <41> 2 endcidchar", nullptr);
  });
  EXPECT_EQ(inherits->WMode(), 1);
  EXPECT_EQ(Codes(*inherits, "A"), (std::vector<TCode>{{0x41, 1, 2}}));
  // Only the first usecmap counts; a parent given beside the text wins over it.
  asked = 0;
  const auto two = ParseEncodingCMap("/Parent usecmap /Other usecmap", resolver);
  EXPECT_EQ(asked, 1);
  const auto given =
      ParseEncodingCMap("/Parent usecmap", resolver, ParseEncodingCMap("1 begincidchar <41> 77 endcidchar", nullptr));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Codes(*given, "A"), (std::vector<TCode>{{0x41, 1, 77}}));
}

TEST(EncodingCMap, StreamsFollowTheirUseCMapEntryEachOnce) {
  TPDFStructure s;
  auto stream = [&](const std::string& data) {
    TPDFStream* st = s.NewStream(data);
    st->SetDictionary(s.NewDictionary());
    return st;
  };
  TPDFStream* first = stream("1 begincodespacerange <00> <FF> endcodespacerange 1 begincidchar <41> 1 endcidchar");
  TPDFStream* second = stream("1 begincidchar <42> 2 endcidchar");
  TPDFStream* third = stream("1 begincidchar <43> 3 endcidchar");
  ASSERT_TRUE(first && second && third);
  // third builds on second, which builds on first, which builds on third again: each read once.
  second->Dictionary()->SetValue("UseCMap", first);
  third->Dictionary()->SetValue("UseCMap", second);
  first->Dictionary()->SetValue("UseCMap", third);
  const auto cmap = ReadEncodingCMapStream(third, nullptr);
  ASSERT_TRUE(cmap);
  EXPECT_EQ(Codes(*cmap, "ABC"), (std::vector<TCode>{{0x41, 1, 1}, {0x42, 1, 2}, {0x43, 1, 3}}));
  // A chain deeper than the bound is cut off: the deepest CMaps are not read.
  std::vector<TPDFStream*> chain;
  for (int i = 0; i < kMaxEncodingCMapDepth + 4; ++i) {
    chain.push_back(stream("1 begincidchar <" + std::string(1, "0123456789ABCDEF"[i % 16]) + "0> " +
                           std::to_string(i + 1) + " endcidchar"));
    if (i > 0) chain[i - 1]->Dictionary()->SetValue("UseCMap", chain[i]);
  }
  const auto deep = ReadEncodingCMapStream(chain[0], nullptr);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->CID(0x00, 1), 1u);
  EXPECT_EQ(deep->CID(0x70, 1), 8u);
  EXPECT_EQ(deep->CID(0x80, 1), 0u);
}

TEST(EncodingCMap, PredefinedCMapsAsTheirFilesMapThem) {
  if (!Installed("Adobe-Japan1/90ms-RKSJ-H")) GTEST_SKIP() << "poppler-data is not installed";
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::vector<TCode> Expected;
    int32_t WMode;
  } cases[] = {
      // <20> <7d> 231, <8140> <817e> 633, <a0> <df> 326 of 90ms-RKSJ-H; the -V CMap builds on it.
      {"90ms-RKSJ-H", "A\x81\x40\xA1", {{0x41, 1, 264}, {0x8140, 2, 633}, {0xA1, 1, 327}}, 0},
      {"90ms-RKSJ-V", "A\x81\x41\x81\x40", {{0x41, 1, 264}, {0x8141, 2, 7887}, {0x8140, 2, 633}}, 1},
      // <0020> <007e> 1 of UniGB-UCS2-H.
      {"UniGB-UCS2-H", std::string("\x00\x48\x00\x7E", 4), {{0x48, 2, 41}, {0x7E, 2, 95}}, 0},
      {"UniGB-UCS2-V", std::string("\x00\x48", 2), {{0x48, 2, 41}}, 1},
      {"UniJIS-UCS2-H", std::string("\x00\x41", 2), {{0x41, 2, 34}}, 0},
      // <21> <7e> 814 and <b0a1> <b0fe> 940 of GBK-EUC-H.
      {"GBK-EUC-H", "A\xB0\xA1", {{0x41, 1, 846}, {0xB0A1, 2, 940}}, 0},
  };
  for (const TCase& c : cases) {
    const auto cmap = PredefinedEncodingCMap(c.Name);
    ASSERT_TRUE(cmap) << c.Name;
    EXPECT_EQ(Codes(*cmap, c.Bytes), c.Expected) << c.Name;
    EXPECT_EQ(cmap->WMode(), c.WMode) << c.Name;
  }
  // Identity-H and Identity-V are built in, whatever the folder holds.
  for (const char* name : {"Identity-H", "Identity-V"}) {
    const auto identity = PredefinedEncodingCMap(name);
    ASSERT_TRUE(identity) << name;
    EXPECT_EQ(Codes(*identity, std::string("\x12\x34\x00", 3)), (std::vector<TCode>{{0x1234, 2, 0x1234}, {0, 1, 0}}));
    EXPECT_EQ(identity->WMode(), name[9] == 'V' ? 1 : 0) << name;
  }
  // Read once: the second lookup shares the first's CMap, from any thread.
  const auto once = PredefinedEncodingCMap("90ms-RKSJ-H");
  std::vector<std::shared_ptr<const TPDFEncodingCMap>> seen(4);
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] { slot = PredefinedEncodingCMap("90ms-RKSJ-H", "Adobe-Japan1"); });
  for (auto& t : threads) t.join();
  for (const auto& other : seen) EXPECT_EQ(other.get(), once.get());
  EXPECT_GT(PredefinedCMapBytesKept(), 0u);
  EXPECT_LE(PredefinedCMapBytesKept(), kMaxPredefinedCMapBytes);
  // The Unicode text of a collection's CIDs.
  const auto unicode = CollectionUnicodeMap("Adobe-Japan1");
  ASSERT_TRUE(unicode);
  EXPECT_EQ(CMapLookup(*unicode, 264), u"A");
  EXPECT_EQ(CMapLookup(*unicode, 34), u"A");
  EXPECT_EQ(CollectionUnicodeMap("Adobe-Japan1").get(), unicode.get());
}

TEST(EncodingCMap, TheFolderIsASettingAndOnlyPlainNamesAreLookedUp) {
  TTempDir dir;
  const std::string folder = dir.File("cmaps");
  std::filesystem::create_directories(folder + "/Adobe-Japan1");
  std::filesystem::create_directories(folder + "/Adobe-GB1");
  WriteFileBytes(folder + "/Adobe-Japan1/Mine-H",
                 "1 begincodespacerange <00> <FF> endcodespacerange\n"
                 "1 begincidchar <41> 42 endcidchar");
  WriteFileBytes(folder + "/Adobe-GB1/Mine-H", "1 begincidchar <41> 43 endcidchar");
  // Two predefined CMaps that build on each other: the cycle ends at the depth bound.
  WriteFileBytes(folder + "/Adobe-Japan1/Loop-A", "/Loop-B usecmap 1 begincidchar <41> 1 endcidchar");
  WriteFileBytes(folder + "/Adobe-Japan1/Loop-B", "/Loop-A usecmap 1 begincidchar <42> 2 endcidchar");
  WriteFileBytes(folder + "/Secret", "1 begincidchar <41> 666 endcidchar");
  WriteFileBytes(folder + "/Adobe-Japan1/Empty", "");
  WriteFileBytes(folder + "/Adobe-Japan1/Big", std::string(kMaxPredefinedCMapFileBytes + 1, ' '));
  TFolderSetting setting(folder);
  EXPECT_EQ(PredefinedCMapFolder(), folder);
  // The collection named first, then the known collections in their order; kept under the name.
  const auto gb = PredefinedEncodingCMap("Mine-H", "Adobe-GB1");
  ASSERT_TRUE(gb);
  EXPECT_EQ(gb->CID(0x41, 1), 43u);
  EXPECT_EQ(PredefinedEncodingCMap("Mine-H").get(), gb.get());
  SetPredefinedCMapFolder(folder);
  const auto mine = PredefinedEncodingCMap("Mine-H");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->CID(0x41, 1), 42u);
  const auto loop = PredefinedEncodingCMap("Loop-A");
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->CID(0x41, 1), 1u);
  EXPECT_EQ(loop->CID(0x42, 1), 2u);
  for (const char* name : {"../Secret", "Adobe-Japan1/../../Secret", "/etc/passwd", "..", ".Mine-H", "", "Mine H",
                           "Secret\\x", "Empty", "Big", "Missing-H"})
    EXPECT_FALSE(PredefinedEncodingCMap(name)) << name;
  EXPECT_FALSE(PredefinedEncodingCMap("Secret", ".."));
  EXPECT_FALSE(CollectionUnicodeMap("../x"));
  // A collection's text: its cidToUnicode file beside the folder (line n for CID n), else its UCS2 CMap.
  std::filesystem::create_directories(dir.File("cidToUnicode"));
  std::filesystem::create_directories(folder + "/Adobe-Other");
  WriteFileBytes(dir.File("cidToUnicode/Adobe-Test"), "0000\n0041\n0042\nzz\n1F600\r\n0044\nD800\n");
  WriteFileBytes(folder + "/Adobe-Other/Adobe-Other-UCS2", "1 beginbfchar <0005> <0058> endbfchar");
  const auto lines = CollectionUnicodeMap("Adobe-Test");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 3u);
  for (const auto& [cid, text] : std::vector<std::pair<uint32_t, std::u16string>>{
           {0, u""}, {1, u"A"}, {2, u"B"}, {3, u""}, {4, u"\U0001F600"}, {5, u"D"}, {6, u""}})
    EXPECT_EQ(CMapLookup(*lines, cid), text) << cid;
  const auto ucs2 = CollectionUnicodeMap("Adobe-Other");
  ASSERT_TRUE(ucs2);
  EXPECT_EQ(CMapLookup(*ucs2, 5), u"X");
  EXPECT_FALSE(CollectionUnicodeMap("Adobe-None"));
  for (const auto& [name, plain] : std::vector<std::pair<std::string, bool>>{{"90ms-RKSJ-H", true},
                                                                             {"UniJIS-UCS2-H", true},
                                                                             {"a/b", false},
                                                                             {"a..b", false},
                                                                             {std::string(128, 'a'), false},
                                                                             {std::string("a\0b", 3), false},
                                                                             {"\xC3\xA9", false}})
    EXPECT_EQ(PlainCMapName(name), plain) << name;
  // Setting the folder lets go of what was read from the one before.
  SetPredefinedCMapFolder(dir.File("none"));
  EXPECT_FALSE(PredefinedEncodingCMap("Mine-H"));
  EXPECT_EQ(PredefinedCMapBytesKept(), 0u);
}

TEST(EncodingCMap, DamagedAndHugeCMapsCostWhatTheyHold) {
  // Ranges that claim every code cost one mapping; many overlapping ones no more than their count.
  const auto huge = ParseEncodingCMap(
      "1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange\n"
      "1 begincidrange <00000000> <FFFFFFFF> 0 endcidrange",
      nullptr);
  EXPECT_EQ(huge->CID(0xFFFFFFFF, 4), 0xFFFFFFFFu);
  EXPECT_LT(huge->MemoryBytes(), 4096u);
  std::string overlapping = "1 begincodespacerange <0000> <FFFF> endcodespacerange 20000 begincidrange\n";
  for (int i = 0; i < 20000; ++i) overlapping += "<0000> <FFFF> " + std::to_string(i) + "\n";
  overlapping += "endcidrange";
  const auto many = ParseEncodingCMap(overlapping, nullptr);
  EXPECT_EQ(many->CID(0x10, 2), 19999u + 0x10);
  EXPECT_LT(many->MemoryBytes(), 4096u);
  // Code space ranges past the bound are dropped; a damaged text never raises.
  std::string spaces = "300 begincodespacerange\n";
  for (int i = 0; i < 300; ++i) spaces += "<00> <FF>\n";
  const auto bounded = ParseEncodingCMap(spaces + "endcodespacerange", nullptr);
  EXPECT_LT(bounded->MemoryBytes(), 300 * 8u + 4096u);
  for (const char* text :
       {"begincidrange <00", "begincodespacerange <00> <FF", "<41> <42> 1 endcidrange", "begincidchar (<41> 2) <41",
        "/WMode", "/WMode x def", "usecmap", "[ [ [ <", "begincidrange <41> <41> 99999999999999999999 endcidrange"}) {
    const auto cmap = ParseEncodingCMap(text, nullptr);
    uint32_t code = 0;
    EXPECT_EQ(cmap->ReadCode("AB", 0, code), 1u) << text;
  }
}

TEST(CIDVerticalMetrics, ReadsBothFormsOfW2AndDW2) {
  TPDFStructure s;
  struct TCase {
    const char* W2;
    const char* DW2;
    uint32_t CID;
    int32_t Advance, X, Y;
    bool Listed;
  } cases[] = {
      {"[]", "[]", 5, -1000, 0, 880, false},
      {"[]", "[900 -1100]", 5, -1100, 0, 900, false},
      {"[]", "[900]", 5, -1000, 0, 880, false},
      {"[10 [-500 250 800 -600 300 700]]", "[]", 11, -600, 300, 700, true},
      {"[10 [-500 250 800 -600 300 700]]", "[]", 12, -1000, 0, 880, false},
      {"[10 20 -700 500 900]", "[]", 15, -700, 500, 900, true},
      // A range past the largest CID is cut there; an element that fits no form ends the reading.
      {"[65530 70000 -1 2 3]", "[]", 65535, -1, 2, 3, true},
      {"[1 2 -1 2 3 /x 5 5 -9 9 9]", "[]", 5, -1000, 0, 880, false},
      {"[1 [-1 2]]", "[]", 1, -1000, 0, 880, false},
  };
  for (const TCase& c : cases) {
    const auto* w2 = PDFCast<TPDFArray>(s.ParseObject(c.W2));
    const auto* dw2 = PDFCast<TPDFArray>(s.ParseObject(c.DW2));
    const TPDFCIDVerticalMetrics m = ReadCIDVerticalMetrics(w2, dw2);
    EXPECT_EQ(m.Advance.Width(c.CID), c.Advance) << c.W2 << " " << c.DW2;
    EXPECT_EQ(m.OriginX.Width(c.CID), c.X) << c.W2;
    EXPECT_EQ(m.OriginY.Width(c.CID), c.Y) << c.W2;
    EXPECT_EQ(m.OriginX.Listed(c.CID), c.Listed) << c.W2;
  }
  const TPDFCIDVerticalMetrics none = ReadCIDVerticalMetrics(nullptr, nullptr);
  EXPECT_EQ(none.Advance.Width(0), -1000);
  EXPECT_EQ(none.OriginY.Width(0), 880);
}
