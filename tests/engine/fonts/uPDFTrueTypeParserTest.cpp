// Tests of the TrueType parser: the outlines and advance widths of the installed Liberation and DejaVu
// fonts against fontTools' reading of them, and small built programs for the table formats and for
// damaged programs (truncated tables, counts the data does not hold, offsets outside the data, composite
// glyphs that include themselves, a unitsPerEm of 0, collections).

#include "engine/fonts/uPDFTrueTypeParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CpuCeiling.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// ---- Building font programs -------------------------------------------------------------------------

using test::I16;
using test::Sfnt;
using test::U16;
using test::U32;

// Builds a 54-byte head table. Tests rely on its field positions: unitsPerEm sits at byte 18 and
// indexToLocFormat at byte 50, so cutting the table to 16 bytes removes both while the version and
// the magic number stay. The default format 1 means 32-bit loca offsets, which is what Loca()
// writes.
std::string Head(uint32_t unitsPerEm, int32_t indexToLocFormat = 1) {
  return U32(0x00010000) + U32(0x00010000) + U32(0) + U32(0x5F0F3CF5) + U16(0) + U16(unitsPerEm) + U32(0) + U32(0) +
         U32(0) + U32(0) + I16(0) + I16(0) + I16(100) + I16(100) + U16(0) + U16(8) + I16(2) + I16(indexToLocFormat) +
         I16(0);
}
// The version 0.5 form of maxp, which ends after numGlyphs: 6 bytes in all.
std::string Maxp(uint32_t numGlyphs) {
  return U32(0x00005000) + U16(numGlyphs);
}
// Takes one offset more than there are glyphs, because a glyph's length is the distance from its
// offset to the next one.
std::string Loca(const std::vector<uint32_t>& offsets) {
  std::string s;
  for (uint32_t o : offsets) s += U32(o);
  return s;
}
// Builds a 36-byte hhea table with the ascender fixed at 800 font units, the number the Ascender()
// checks start from. The count goes last and is written as given, so a test can make it disagree
// with the hmtx table.
std::string Hhea(uint32_t numberOfHMetrics) {
  std::string s =
      U32(0x00010000) + I16(800) + I16(-200) + I16(0) + U16(1000) + I16(0) + I16(0) + I16(0) + I16(1) + I16(0) + I16(0);
  // Four reserved words and metricDataFormat, which bring the count to its place at byte 34.
  for (int i = 0; i < 5; ++i) s += I16(0);
  return s + U16(numberOfHMetrics);
}
// Writes full records, an advance width and a left side bearing of 0, 4 bytes for each glyph.
std::string Hmtx(const std::vector<uint32_t>& widths) {
  std::string s;
  for (uint32_t w : widths) s += U16(w) + I16(0);
  return s;
}

// A simple glyph of one contour through the points, all on the curve, coordinates as 16-bit deltas.
std::string SimpleGlyph(const std::vector<std::pair<int, int>>& points) {
  // The last point's index stands for the point count, so there must be at least one point. With
  // the contour count, the bounding box and the instruction length this header takes 14 bytes; the
  // bounding box is a fixed 0..100 whatever the points are.
  std::string s =
      I16(1) + I16(0) + I16(0) + I16(100) + I16(100) + U16(static_cast<uint32_t>(points.size() - 1)) + U16(0);
  // Flag 1 alone says "on the curve". With the short and same bits clear, each coordinate is a
  // signed 16-bit delta, so a point costs 5 bytes and a four-point glyph is 14 + 4 + 8 + 8 = 34
  // bytes long.
  s.append(points.size(), '\x01');
  int last = 0;
  // The format stores the x deltas of all points before the first y delta, hence two loops. The
  // comma keeps the update of last inside the loop body; each delta is taken from the point
  // before, and the first one from 0.
  for (const auto& p : points) s += I16(p.first - last), last = p.first;
  last = 0;
  for (const auto& p : points) s += I16(p.second - last), last = p.second;
  return s;
}
// A composite glyph placing the glyphs at x offsets (word arguments, x and y values).
std::string CompositeGlyph(const std::vector<std::pair<int, int>>& components) {
  // A contour count of -1 marks a composite glyph.
  std::string s = I16(-1) + I16(0) + I16(0) + I16(100) + I16(100);
  for (size_t i = 0; i < components.size(); ++i) {
    // Bit 1 makes the arguments words, bit 2 makes them x and y offsets, and bit 32 announces
    // another component. The last component must leave 32 out, or a reader would go on past the
    // end of the record. Two components get the flags 35 and 3.
    const uint32_t flags = 1 | 2 | (i + 1 < components.size() ? 32 : 0);
    s += U16(flags) + U16(static_cast<uint32_t>(components[i].first)) + I16(components[i].second) + I16(0);
  }
  return s;
}

// A font of the glyphs with loca in long format and widths of 500 font units each.
std::map<std::string, std::string> FontTables(const std::vector<std::string>& glyphs, uint32_t unitsPerEm = 1000) {
  // Lays the glyphs out one after another and records where each ends. An empty string adds
  // nothing, so its two loca offsets are equal and the glyph is empty. There is no cmap or post
  // table; tests that need one add it to the returned map.
  std::string glyf;
  std::vector<uint32_t> loca{0};
  for (const std::string& g : glyphs) {
    glyf += g;
    // Pads to a multiple of 4, so that the short loca format, which stores halved offsets, can
    // also describe this layout. A 34-byte square gets 2 zero bytes and ends at 36; the outer % 4
    // keeps an already aligned glyph from getting 4 more.
    glyf.append((4 - glyf.size() % 4) % 4, '\0');
    loca.push_back(static_cast<uint32_t>(glyf.size()));
  }
  const auto n = static_cast<uint32_t>(glyphs.size());
  return {{"head", Head(unitsPerEm)}, {"maxp", Maxp(n)},
          {"loca", Loca(loca)},       {"glyf", glyf},
          {"hhea", Hhea(n)},          {"hmtx", Hmtx(std::vector<uint32_t>(n, 500))}};
}

// The third point is the corner (size, size). Tests read Points[2] to tell which square they were
// given.
std::string Square(int size) {
  return SimpleGlyph({{0, 0}, {0, size}, {size, size}, {size, 0}});
}

// A collection of the programs (each a whole sfnt, its table offsets moved to its place).
std::string Collection(const std::vector<std::map<std::string, std::string>>& faces) {
  std::string header = "ttcf" + U16(1) + U16(0) + U32(static_cast<uint32_t>(faces.size()));
  // The first face starts behind the 12-byte header and one 4-byte offset for each face: at 20 for
  // two faces. This has to be worked out before the loop, since header grows inside it.
  size_t at = header.size() + 4 * faces.size();
  std::string body;
  for (const auto& tables : faces) {
    header += U32(static_cast<uint32_t>(at + body.size()));
    // Offsets in a collection count from the start of the file.
    const size_t base = at + body.size();
    std::string face = Sfnt(tables);
    for (size_t i = 0; i < tables.size(); ++i) {
      // The offset table takes 12 bytes and each directory record 16: tag, checksum, offset and
      // length, with the offset at byte 8 of the record. For the first table that is byte 20 of
      // the face.
      const size_t field = 12 + 16 * i + 8;
      uint32_t off = 0;
      // Big-endian read. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended
      // and setting the higher bits of off.
      for (int k = 0; k < 4; ++k) off = (off << 8) | static_cast<uint8_t>(face[field + k]);
      face.replace(field, 4, U32(static_cast<uint32_t>(off + base)));
    }
    body += face;
  }
  return header + body;
}

// ---- Agreement with fontTools -------------------------------------------------------------------------

std::vector<std::string> InstalledFonts() {
  std::vector<std::string> files;
  for (const char* dir : {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation",
                          "/usr/share/fonts/truetype/dejavu"}) {
    // With an error_code a missing directory gives an empty range instead of an exception, so a
    // machine with only some of these directories still yields its fonts.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.path().extension() == ".ttf") files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting gives the reference script and the failure messages
  // the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs a Python script over the fonts and compares its text output line by line. The first letter
// gives the kind of line: F for a font, G for a glyph, E for its contour ends and P for its
// points. State carries over between lines: F loads the font that the G lines read, and G sets the
// outline that E and P are checked against, so the order of the lines matters.
TEST(TrueTypeParser, OutlinesAndWidthsAgreeWithFontTools) {
  // Without the Python module there is nothing to compare with, so the test is skipped rather than
  // failed. The same holds for a machine without the fonts.
  if (test::RunCommand("/usr/bin/python3 -c 'import fontTools.ttLib' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  const std::vector<std::string> fonts = InstalledFonts();
  if (fonts.empty()) GTEST_SKIP() << "no Liberation or DejaVu fonts (fonts-liberation2, fonts-dejavu-core)";
  test::TTempDir tmp;
  std::string command = "/usr/bin/python3 " +
                        test::ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/fonts/truetype_reference.py") + " " +
                        test::ShellQuote(tmp.File("ref.txt"));
  for (const std::string& f : fonts) command += " " + test::ShellQuote(f);
  ASSERT_EQ(test::RunCommand(command).ExitCode, 0) << command;

  std::ifstream in(tmp.File("ref.txt"));
  std::string line;
  TPDFTrueTypeParser parser;
  std::string font;
  int32_t unitsPerEm = 0, checkedFonts = 0, checkedComposites = 0;
  TPDFTTOutline outline;
  int32_t index = -1;
  while (std::getline(in, line)) {
    // The values start after the letter and a space. The std::min keeps substr from throwing on a
    // line shorter than two characters.
    std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
    // An empty line is mapped to a blank and so ends in the default case, which fails the test.
    switch (line.empty() ? ' ' : line[0]) {
      case 'F': {
        int32_t glyphs = 0;
        s >> font >> unitsPerEm >> glyphs;
        ASSERT_TRUE(parser.LoadFromString(test::ReadFileBytes(font))) << font;
        ASSERT_EQ(parser.GlyphCount(), glyphs) << font;
        ASSERT_EQ(parser.GetHeader().UnitsPerEm, unitsPerEm) << font;
        ++checkedFonts;
        break;
      }
      case 'G': {
        int32_t advance = 0, points = 0;
        s >> index >> advance >> points;
        // Widths are compared in thousandths of the em, with the division rounding toward zero: an
        // advance of 1139 at 2048 units per em gives 1139000 / 2048 = 556.
        ASSERT_EQ(parser.GetAdvanceWidth(index), advance * 1000 / unitsPerEm) << font << " glyph " << index;
        outline = parser.GetGlyphOutline(index);
        // Checked before the points are: the P case loops over the parser's own points, and would
        // not notice reference points left over at the end of its line.
        ASSERT_EQ(static_cast<int32_t>(outline.Points.size()), points) << font << " glyph " << index;
        // The parser reports a composite as 0 contours, so 0 contours together with points in the
        // outline identifies one.
        if (parser.GetGlyph(index).NumberOfContours == 0 && points > 0) ++checkedComposites;
        break;
      }
      case 'E': {
        std::vector<int32_t> ends;
        for (int32_t e; s >> e;) ends.push_back(e);
        ASSERT_EQ(outline.EndPoints, ends) << font << " glyph " << index;
        break;
      }
      case 'P': {
        for (const TPDFTTOutlinePoint& p : outline.Points) {
          double x = 0, y = 0;
          int on = 0;
          s >> x >> y >> on;
          ASSERT_NEAR(p.X, x, 1e-9) << font << " glyph " << index;
          ASSERT_NEAR(p.Y, y, 1e-9) << font << " glyph " << index;
          ASSERT_EQ(p.OnCurve, on == 1) << font << " glyph " << index;
        }
        break;
      }
      default:
        FAIL() << "unexpected reference line: " << line;
    }
  }
  // Guards against reference output that is empty or stops early, which the loop above would
  // accept without a failure. The second check makes sure that composites were really among the
  // glyphs compared.
  EXPECT_EQ(checkedFonts, static_cast<int32_t>(fonts.size()));
  EXPECT_GT(checkedComposites, 0);
}

// ---- Table formats ------------------------------------------------------------------------------------

TEST(TrueTypeParser, ReadsSimpleAndCompositeGlyphs) {
  TPDFTrueTypeParser p;
  // Glyph 0 is a square, glyph 1 is empty, and glyph 2 places glyph 0 twice, the second time 100
  // units to the right.
  ASSERT_TRUE(p.LoadFromString(Sfnt(FontTables({Square(10), "", CompositeGlyph({{0, 0}, {0, 100}})}))));
  ASSERT_EQ(p.GlyphCount(), 3);
  const TPDFTTglyfTable square = p.GetGlyph(0);
  EXPECT_EQ(square.NumberOfContours, 1);
  ASSERT_EQ(square.Points.size(), 4u);
  EXPECT_EQ(square.Points[2].X, 10);
  EXPECT_EQ(square.Points[2].Y, 10);
  EXPECT_TRUE(p.GetGlyph(1).Points.empty());  // equal loca offsets: an empty glyph
  const TPDFTTglyfTable composite = p.GetGlyph(2);
  // GetGlyph returns the record as stored, with components and a contour count of 0;
  // GetGlyphOutline is what resolves the components into points.
  EXPECT_EQ(composite.NumberOfContours, 0);
  ASSERT_EQ(composite.Components.size(), 2u);
  EXPECT_EQ(composite.Components[1].Argument1, 100);
  const TPDFTTOutline outline = p.GetGlyphOutline(2);
  ASSERT_EQ(outline.Points.size(), 8u);
  // Contour ends are renumbered as components are joined: the second square's end 3 becomes 3 + 4
  // = 7.
  EXPECT_EQ(outline.EndPoints, (std::vector<int32_t>{3, 7}));
  // Point 6 is the third point of the second copy, so its x is 10 + 100 = 110.
  EXPECT_EQ(outline.Points[6].X, 110);
  // One past the last glyph and -1 both give an empty glyph, so callers may pass an index outside
  // the font.
  EXPECT_EQ(p.GetGlyph(3).NumberOfContours, 0);
  EXPECT_TRUE(p.GetGlyph(-1).Points.empty());
}

TEST(TrueTypeParser, RepeatedFlagsCoverTheFollowingPoints) {
  // Four points from one flag byte 0x09 (on the curve, repeat) with the count 3; 16-bit coordinates.
  std::string g = I16(1) + I16(0) + I16(0) + I16(0) + I16(0) + U16(3) + U16(0) + "\x09\x03";
  // Four x deltas of 1, then four y deltas of 2. Added up, the last point is at (4, 8), which also
  // shows that the coordinates are read from right behind the two flag bytes.
  for (int i = 0; i < 4; ++i) g += I16(1);
  for (int i = 0; i < 4; ++i) g += I16(2);
  TPDFTrueTypeParser p;
  ASSERT_TRUE(p.LoadFromString(Sfnt(FontTables({g}))));
  const TPDFTTglyfTable glyph = p.GetGlyph(0);
  // The flags are expanded to one for each point, and the repeat bit stays set in the copies.
  EXPECT_EQ(glyph.Flags, (std::vector<uint8_t>(4, 0x09)));
  ASSERT_EQ(glyph.Points.size(), 4u);
  EXPECT_EQ(glyph.Points[3].X, 4);
  EXPECT_EQ(glyph.Points[3].Y, 8);
}

TEST(TrueTypeParser, PostNames) {
  struct TCase {
    const char* Name;
    std::string Post;
    std::vector<std::string> Names;
  };
  // The 28 bytes that follow the version in each post table; format-specific data starts at byte
  // 32.
  const std::string header = U32(0) + I16(0) + I16(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0);
  // In version 2 an index below 258 picks a standard Macintosh name and a higher one picks string
  // index - 258 from the length-prefixed strings: 258 is "one", 259 is "two", and 65240 has no
  // string and gives an empty name. A string cut off by the end of the table is empty too, without
  // spoiling the other names. Version 2.5 stores a signed distance from the glyph's own index:
  // glyph 3 with 2 gives name 5, quotedbl. Version 3 holds no names.
  const std::vector<TCase> cases = {
      {"version 1", U32(0x00010000) + header, {".notdef", ".null", "nonmarkingreturn", "space"}},
      {"version 2",
       U32(0x00020000) + header + U16(4) + U16(0) + U16(258) + U16(259) + U16(65240) + "\x03one\x03two",
       {".notdef", "one", "two", ""}},
      {"version 2, strings cut off",
       U32(0x00020000) + header + U16(4) + U16(3) + U16(258) + U16(259) + U16(0) + "\x03one\x09tw",
       {"space", "one", "", ".notdef"}},
      {"version 2.5",
       U32(0x00025000) + header + U16(4) + std::string("\x00\x00\x00\x02", 4),
       {"", ".null", "nonmarkingreturn", "quotedbl"}},
      {"version 3", U32(0x00030000) + header, {}},
  };
  for (const TCase& c : cases) {
    auto tables = FontTables({Square(1), Square(2), Square(3), Square(4)});
    tables["post"] = c.Post;
    TPDFTrueTypeParser p;
    ASSERT_TRUE(p.LoadFromString(Sfnt(tables))) << c.Name;
    ASSERT_EQ(p.PostNameCount(), static_cast<int32_t>(c.Names.size())) << c.Name;
    for (size_t i = 0; i < c.Names.size(); ++i) EXPECT_EQ(p.GetPostName(static_cast<int32_t>(i)), c.Names[i]) << c.Name;
  }
  auto tables = FontTables({Square(1), Square(2)});
  tables["post"] = cases[1].Post;
  TPDFTrueTypeParser p;
  ASSERT_TRUE(p.LoadFromString(Sfnt(tables)));
  EXPECT_EQ(p.FindPostName("one"), 1);
  EXPECT_EQ(p.FindPostName("two"), -1);  // the post table names more glyphs than the font has
}

std::string Format4(const std::vector<std::array<int, 4>>& segments, const std::vector<uint16_t>& glyphIds = {}) {
  // Each segment: start, end, idDelta, idRangeOffset.
  const auto segCount = static_cast<uint32_t>(segments.size());
  // The format lists the end codes of all segments first, then a padding word, the start codes,
  // the deltas and the range offsets. The glyph IDs must follow the range offsets directly,
  // because a range offset is counted in bytes from its own position.
  std::string s;
  for (const auto& g : segments) s += U16(static_cast<uint32_t>(g[1]));
  s += U16(0);
  for (const auto& g : segments) s += U16(static_cast<uint32_t>(g[0]));
  for (const auto& g : segments) s += I16(g[2]);
  for (const auto& g : segments) s += U16(static_cast<uint32_t>(g[3]));
  for (uint16_t id : glyphIds) s += U16(id);
  // The fixed part is seven words, hence the 14 in the length. The segment count is stored
  // doubled, and the three binary search fields are left at 0.
  return U16(4) + U16(static_cast<uint32_t>(14 + s.size())) + U16(0) + U16(segCount * 2) + U16(0) + U16(0) + U16(0) + s;
}
// Each group: first code, last code, first glyph.
std::string Format12(const std::vector<std::array<uint32_t, 3>>& groups) {
  // A group takes 12 bytes and the header 16. Nothing orders or checks the groups, so tests can
  // pass reversed or overlapping ones.
  std::string s;
  for (const auto& g : groups) s += U32(g[0]) + U32(g[1]) + U32(g[2]);
  return U16(12) + U16(0) + U32(static_cast<uint32_t>(16 + s.size())) + U32(0) +
         U32(static_cast<uint32_t>(groups.size())) + s;
}
std::string Cmap(const std::vector<std::pair<uint32_t, std::string>>& subtables) {
  std::string records, body;
  // Subtable offsets count from the start of the cmap table, so the first one is behind the 4-byte
  // header and the 8-byte records: at 20 for two subtables. The first member of each pair holds
  // the platform ID in its upper 16 bits and the encoding ID in the lower.
  const size_t start = 4 + 8 * subtables.size();
  for (const auto& [ids, data] : subtables) {
    records += U16(ids >> 16) + U16(ids & 0xFFFF) + U32(static_cast<uint32_t>(start + body.size()));
    body += data;
  }
  return U16(0) + U16(static_cast<uint32_t>(subtables.size())) + records + body;
}

TEST(TrueTypeParser, CmapSubtables) {
  // CodeCount is the exact number of codes expected, including codes mapped to glyph 0. Mapped
  // lists only the pairs worth checking and may be empty.
  struct TCase {
    const char* Name;
    std::string Subtable;
    size_t CodeCount;
    std::vector<std::pair<uint16_t, uint16_t>> Mapped;  // code, glyph
  };
  std::string format0 = U16(0) + U16(262) + U16(0);
  for (int i = 0; i < 256; ++i) format0 += static_cast<char>(i == 65 ? 3 : 0);
  std::string format6 = U16(6) + U16(16) + U16(0) + U16(0x41) + U16(3) + U16(7) + U16(8) + U16(9);
  // 0x41..0x43 through the glyph ID array: idRangeOffset points at the array from the segment's own
  // entry (two segments: 2 * (segCount - j) bytes on from idRangeOffset[0] is the array's start).
  const std::vector<TCase> cases = {
      {"format 0", format0, 256, {{65, 3}, {66, 0}}},
      {"format 4 delta", Format4({{0x20, 0x7E, -29, 0}, {0xFFFF, 0xFFFF, 1, 0}}), 95, {{0x41, 36}, {0x20, 3}}},
      {"format 4 array",
       Format4({{0x41, 0x43, 1, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {10, 0, 30}),
       3,
       {{0x41, 11}, {0x42, 0}, {0x43, 31}}},
      {"format 4 index beyond the array",
       Format4({{0x41, 0x50, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {5}),
       16,
       {{0x41, 5}, {0x42, 0}, {0x50, 0}}},
      {"format 6", format6, 3, {{0x41, 7}, {0x43, 9}}},
      {"format 4 overlapping segments give at most 65536 codes",
       Format4(std::vector<std::array<int, 4>>(400, {0, 0xFFFE, 0, 0})),
       TPDFTrueTypeParser::kMaxEncodingCodes,
       {}},
      {"format 4 segment count beyond the data",
       U16(4) + U16(100) + U16(0) + U16(65534) + U16(0) + U16(0) + U16(0),
       0,
       {}},
      {"format 6 count beyond the data", U16(6) + U16(10) + U16(0) + U16(0) + U16(65535) + U16(1), 0, {}},
      {"format 0 cut off", U16(0) + U16(262) + U16(0) + std::string(10, '\x01'), 0, {}},
      {"format 12",
       Format12({{0x41, 0x43, 5}, {0x1F600, 0x1F601, 9}, {0xFFFE, 0x10002, 20}, {0x50, 0x40, 1}}),
       5,
       {{0x41, 5}, {0x43, 7}, {0xFFFE, 20}, {0xFFFF, 21}}},
      {"format 12 group of every code gives at most 65536 codes",
       Format12({{0, 0xFFFFFFFF, 0}}),
       TPDFTrueTypeParser::kMaxEncodingCodes,
       {{0x41, 0x41}}},
      {"format 12 glyphs beyond 16 bits", Format12({{0x41, 0x50, 0xFFFE}}), 2, {{0x41, 0xFFFE}, {0x42, 0xFFFF}}},
      {"format 12 groups beyond the data", U16(12) + U16(0) + U32(16) + U32(0) + U32(100000) + U32(0), 0, {}},
      {"unknown format", U16(13) + U16(0) + U16(0), 0, {}},
  };
  for (const TCase& c : cases) {
    auto tables = FontTables({Square(1)});
    // The subtable under test comes first and an intact format 6 one second, so each case also
    // shows that a damaged subtable leaves the next record findable.
    tables["cmap"] = Cmap({{0x00030001, c.Subtable}, {0x00010000, format6}});
    TPDFTrueTypeParser p;
    ASSERT_TRUE(p.LoadFromString(Sfnt(tables))) << c.Name;
    // FindEncoding takes the platform and encoding IDs and returns the record's index in table
    // order, or -1 when there is none.
    ASSERT_EQ(p.FindEncoding(3, 1), 0) << c.Name;
    EXPECT_EQ(p.FindEncoding(1, 0), 1) << c.Name;
    EXPECT_EQ(p.FindEncoding(3, 0), -1) << c.Name;
    const TPDFTTEncodingRecord r = p.GetEncodingRecord(0);
    ASSERT_EQ(r.Codes.size(), c.CodeCount) << c.Name;
    ASSERT_EQ(r.GlyphIDs.size(), c.CodeCount) << c.Name;
    for (const auto& [code, glyph] : c.Mapped) {
      // Codes and GlyphIDs are parallel arrays, so the position of the code is also the position
      // of its glyph.
      const auto at = std::find(r.Codes.begin(), r.Codes.end(), code);
      ASSERT_NE(at, r.Codes.end()) << c.Name << " code " << code;
      EXPECT_EQ(r.GlyphIDs[static_cast<size_t>(at - r.Codes.begin())], glyph) << c.Name << " code " << code;
    }
    // Only records 0 and 1 exist; an index past them gives an empty record.
    EXPECT_EQ(p.GetEncodingRecord(2).Codes.size(), 0u);
  }
}

TEST(TrueTypeParser, AdvanceWidths) {
  auto tables = FontTables({Square(1), Square(2), Square(3)}, 2000);
  tables["hhea"] = Hhea(2);
  // Two full records for three glyphs; the third has only a left side bearing, as the format
  // allows once the widths stop changing.
  tables["hmtx"] = Hmtx({1000, 3000}) + I16(5);
  TPDFTrueTypeParser p;
  ASSERT_TRUE(p.LoadFromString(Sfnt(tables)));
  // With 2000 units per em a width of 1000 becomes 1000 * 1000 / 2000 = 500. The ascender is
  // scaled the same way, from 800 to 400.
  EXPECT_EQ(p.GetAdvanceWidth(0), 500);
  EXPECT_EQ(p.GetAdvanceWidth(1), 1500);
  EXPECT_EQ(p.GetAdvanceWidth(2), 1500);  // beyond numberOfHMetrics: the last width
  EXPECT_EQ(p.Ascender(), 400);
  tables.erase("hmtx");
  // The same parser loads a second program, so the 750 expected without hmtx also shows that the
  // 500 read before is not kept.
  ASSERT_TRUE(p.LoadFromString(Sfnt(tables)));
  EXPECT_EQ(p.GetAdvanceWidth(0), 750);
}

// ---- Damaged programs --------------------------------------------------------------------------------

TEST(TrueTypeParser, DamagedProgramsAreReadWithinTheirData) {
  // Each case gives the state expected after loading, also when loading fails: no glyphs, and a
  // unitsPerEm that is 2048 unless a usable head table was read.
  struct TCase {
    const char* Name;
    std::string Program;
    bool Loads;
    int32_t Glyphs;
    int32_t UnitsPerEm;
  };
  const std::string good = Sfnt(FontTables({Square(10), Square(20)}));
  // Replaces a table of the two-square font, or adds it when the font has none, as with post and
  // cmap. The directory is built afterwards and fits the new data, so only the table's content is
  // damaged.
  auto withTable = [](const char* tag, std::string data) {
    auto t = FontTables({Square(10), Square(20)});
    t[tag] = std::move(data);
    return Sfnt(t);
  };
  auto without = [](const char* tag) {
    auto t = FontTables({Square(10), Square(20)});
    t.erase(tag);
    return Sfnt(t);
  };
  std::string hugeDirectory = good;
  // Bytes 4 and 5 of the offset table hold numTables.
  hugeDirectory.replace(4, 2, U16(0xFFFF));
  std::string directoryOutside = good;
  directoryOutside.replace(12 + 8, 4, U32(0xFFFFFF00));  // the first table (glyf) lies outside the data
  // A font loads only if it ends up with at least one glyph, so a missing glyf, loca or maxp makes
  // it fail even though head was read and unitsPerEm is 1000. The glyph count is limited by loca:
  // three offsets give 2 glyphs whatever maxp claims, and one offset gives none. Damage to hmtx,
  // hhea, post or cmap leaves the font loadable. Cutting the program inside glyf also loses head,
  // which lies behind it, hence 2048 there.
  const std::vector<TCase> cases = {
      {"intact", good, true, 2, 1000},
      {"empty", "", false, 0, 2048},
      {"offset table cut off", good.substr(0, 7), false, 0, 2048},
      {"table directory cut off", good.substr(0, 40), false, 0, 2048},
      {"numTables beyond the data", hugeDirectory, false, 0, 2048},
      {"table offset outside the data", directoryOutside, false, 0, 1000},
      {"program cut in glyf", good.substr(0, 12 + 16 * 6 + 20), false, 0, 2048},
      {"no head: unitsPerEm 2048", without("head"), true, 2, 2048},
      {"unitsPerEm 0 read as 2048", withTable("head", Head(0)), true, 2, 2048},
      {"head cut off", withTable("head", Head(1000).substr(0, 16)), true, 2, 2048},
      {"no glyf: no glyphs", without("glyf"), false, 0, 1000},
      {"no loca: no glyphs", without("loca"), false, 0, 1000},
      {"numGlyphs 65535 with a loca of three offsets", withTable("maxp", Maxp(65535)), true, 2, 1000},
      {"loca cut to one offset", withTable("loca", U32(0)), false, 0, 1000},
      {"no maxp", without("maxp"), false, 0, 1000},
      {"hmtx count beyond the data", withTable("hhea", Hhea(65535)), true, 2, 1000},
      {"hhea cut off", withTable("hhea", Hhea(2).substr(0, 10)), true, 2, 1000},
      {"post cut off", withTable("post", U32(0x00020000) + U32(0)), true, 2, 1000},
      {"cmap with 65535 subtables claimed", withTable("cmap", U16(0) + U16(65535) + U16(3) + U16(1) + U32(0xFFFFFFF0)),
       true, 2, 1000},
      {"unknown sfnt version", Sfnt(FontTables({Square(10)}), 0x12345678), false, 0, 2048},
  };
  for (const TCase& c : cases) {
    TPDFTrueTypeParser p;
    EXPECT_EQ(p.LoadFromString(c.Program), c.Loads) << c.Name;
    EXPECT_EQ(p.GlyphCount(), c.Glyphs) << c.Name;
    EXPECT_EQ(p.GetHeader().UnitsPerEm, c.UnitsPerEm) << c.Name;
    // Runs from one below the first glyph to one past the last, on programs that failed to load as
    // well. The results are not looked at; the calls only have to stay within the data.
    for (int32_t i = -1; i <= p.GlyphCount(); ++i) p.GetGlyphOutline(i);
  }
  TPDFTrueTypeParser p;
  ASSERT_TRUE(p.LoadFromString(withTable("head", Head(0))));
  // The fallback of 2048 is also what the scaling uses: 500 * 1000 / 2048 = 244, and 390 for the
  // ascender.
  EXPECT_EQ(p.GetAdvanceWidth(0), 500 * 1000 / 2048);
  EXPECT_EQ(p.Ascender(), 800 * 1000 / 2048);
}

TEST(TrueTypeParser, DamagedGlyphsAreEmpty) {
  struct TCase {
    const char* Name;
    std::vector<uint32_t> Loca;
    size_t Points;  // of glyph 0
  };
  // Joined without padding, so the squares start at 0 and 34 and the end is at 68; the loca tables
  // below are made from these numbers.
  const std::string glyf = Square(10) + Square(20);
  const auto size = static_cast<uint32_t>(Square(10).size());
  // Bad offsets do not keep the font from loading; they affect single glyphs. An end beyond glyf
  // is cut back to the end of the table, so a start at 34 still reads the second square. A start
  // outside glyf gives nothing, and neither does a glyph that lacks its last 3 bytes: its points
  // are dropped as a whole, not returned in part.
  const std::vector<TCase> cases = {
      {"intact", {0, size, 2 * size}, 4},
      {"loca pointing outside glyf", {0xFFFFFF00, 0xFFFFFFF0, 2 * size}, 0},
      {"loca running past the end of glyf", {size, 0xFFFFFFF0, 0xFFFFFFF8}, 4},
      // An offset below the one before: the glyph may run to the end of glyf, as FreeType reads it.
      {"decreasing loca", {size, 0, 2 * size}, 4},
      {"glyph cut in its coordinates", {0, size - 3, 2 * size}, 0},
      {"glyph cut in its header", {0, 6, 2 * size}, 0},
  };
  for (const TCase& c : cases) {
    auto tables = FontTables({Square(10), Square(20)});
    tables["glyf"] = glyf;
    tables["loca"] = Loca(c.Loca);
    TPDFTrueTypeParser p;
    ASSERT_TRUE(p.LoadFromString(Sfnt(tables))) << c.Name;
    EXPECT_EQ(p.GetGlyph(0).Points.size(), c.Points) << c.Name;
    EXPECT_EQ(p.GetGlyphOutline(0).Points.size(), c.Points) << c.Name;
  }
  // A point count the data cannot hold.
  std::string huge = I16(1) + I16(0) + I16(0) + I16(0) + I16(0) + U16(65535) + U16(0) + "\x01\x01";
  TPDFTrueTypeParser p;
  ASSERT_TRUE(p.LoadFromString(Sfnt(FontTables({huge}))));
  EXPECT_TRUE(p.GetGlyph(0).Points.empty());
}

// Heads and glyph records that break the format the way real files do, read as FreeType reads them.
TEST(TrueTypeParser, DamagedHeadsAndGlyphRecordsAreReadAsOtherReadersDo) {
  std::string shortLoca;
  const auto padded = static_cast<uint32_t>((Square(10).size() + 3) / 4 * 4);  // as FontTables lays glyphs out
  // The offsets below use one stride for both squares, so their padded sizes must be equal: 36
  // bytes each.
  ASSERT_EQ(padded, (Square(20).size() + 3) / 4 * 4);
  // Short offsets are stored halved: 0, 36 and 72 become 0, 18 and 36.
  for (const uint32_t o : {0u, padded, 2 * padded}) shortLoca += U16(o / 2);
  struct TCase {
    const char* Name;
    int32_t LocaFormat;
    std::string Loca;  // the loca table; the long one of FontTables when empty
    std::vector<std::string> Glyphs;
    int32_t GlyphCount;
    std::vector<size_t> Points;  // of each glyph's outline
  };
  const std::string zeros(12, '\0');
  // Format 256 appears once with the long loca and once with the short one, and both must give the
  // same glyphs, so the format value alone cannot decide. For two glyphs the tables differ in
  // size: three offsets take 12 bytes in the long form and 6 in the short one.
  const std::vector<TCase> cases = {
      {"long format", 1, "", {Square(10), Square(20)}, 2, {4, 4}},
      {"format 256 with a long loca", 256, "", {Square(10), Square(20)}, 2, {4, 4}},
      {"format -1 with a long loca", -1, "", {Square(10), Square(20)}, 2, {4, 4}},
      {"format 256 with a short loca", 256, shortLoca, {Square(10), Square(20)}, 2, {4, 4}},
      {"short format", 0, shortLoca, {Square(10), Square(20)}, 2, {4, 4}},
      // A record of zeros has no contours: an empty glyph, not a composite of glyph 0.
      {"zero-filled glyph records", 1, "", {Square(10), zeros, zeros, Square(20)}, 4, {4, 0, 0, 4}},
      {"another negative contour count", 1, "", {Square(10), I16(-2) + std::string(10, '\0')}, 2, {4, 0}},
  };
  for (const TCase& c : cases) {
    auto tables = FontTables(c.Glyphs);
    tables["head"] = Head(1000, c.LocaFormat);
    if (!c.Loca.empty()) tables["loca"] = c.Loca;
    TPDFTrueTypeParser p;
    ASSERT_TRUE(p.LoadFromString(Sfnt(tables))) << c.Name;
    ASSERT_EQ(p.GlyphCount(), c.GlyphCount) << c.Name;
    for (size_t g = 0; g < c.Points.size(); ++g) {
      EXPECT_EQ(p.GetGlyphOutline(static_cast<int32_t>(g)).Points.size(), c.Points[g]) << c.Name << " glyph " << g;
      // No case here holds a real composite. A record of zeros or one with a count of -2 that was
      // taken for a composite would show up here as components.
      EXPECT_TRUE(p.GetGlyph(static_cast<int32_t>(g)).Components.empty()) << c.Name << " glyph " << g;
    }
  }
}

TEST(TrueTypeParser, CompositeGlyphsEndOnCyclesAndBudgets) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Glyphs;
    size_t Points;  // of glyph 1's outline
  };
  // Glyph 2 places glyph 3 twice, glyph 3 places glyph 4 twice, ... 20 levels: 2^20 copies of the square.
  std::vector<std::string> deep{Square(1), CompositeGlyph({{2, 0}})};
  for (int i = 0; i < 20; ++i) deep.push_back(CompositeGlyph({{i + 3, 0}, {i + 3, 5}}));
  deep.push_back(Square(2));
  // A component that would include a glyph already being placed is left out, but its neighbours
  // stay: in the first case glyph 1 keeps its two squares, 8 points. In the second, glyph 2 adds
  // one square without going back into glyph 1, and glyph 1 adds the other. A points value of 0
  // means that the exact number is not checked.
  const std::vector<TCase> cases = {
      {"includes itself", {Square(1), CompositeGlyph({{0, 0}, {1, 10}, {0, 20}})}, 8},
      {"two glyphs including each other",
       {Square(1), CompositeGlyph({{2, 0}, {0, 0}}), CompositeGlyph({{1, 0}, {0, 5}})},
       8},
      {"component outside the font", {Square(1), CompositeGlyph({{0, 0}, {9999, 0}})}, 4},
      {"deep doubling stops at its limits", deep, 0},
  };
  for (const TCase& c : cases) {
    TPDFTrueTypeParser p;
    ASSERT_TRUE(p.LoadFromString(Sfnt(FontTables(c.Glyphs)))) << c.Name;
    const double cpu = test::ThreadCpuSeconds();
    const TPDFTTOutline outline = p.GetGlyphOutline(1);
    // Took 0.02 s of CPU under the sanitizers on a busy machine: 870x headroom.
    EXPECT_CPU_WITHIN(cpu, 20.0) << c.Name;
    if (c.Points != 0) {
      EXPECT_EQ(outline.Points.size(), c.Points) << c.Name;
    }
    EXPECT_LE(outline.Points.size(), static_cast<size_t>(TPDFTrueTypeParser::kMaxOutlineComponents) * 4) << c.Name;
    // Each square has 4 points and one contour end, so this also holds for an outline that stopped
    // at a limit: squares are added whole or not at all.
    ASSERT_EQ(outline.EndPoints.size() * 4, outline.Points.size()) << c.Name;
  }
}

TEST(TrueTypeParser, CompositeOutlinesStopAtTheirWorkBudget) {
  // Glyph 0 has 65536 points from 512 bytes of repeated flags without coordinates; glyph 1 places it
  // 4000 times.
  std::string big = I16(1) + I16(0) + I16(0) + I16(0) + I16(0) + U16(65535) + U16(0);
  // Flag 0x39 is on the curve, repeat, and "same as before" for x and y, so no coordinate bytes
  // are needed. The count 0xFF adds 255 repeats: 256 points from each pair of bytes, and 256 pairs
  // make 65536.
  for (int i = 0; i < 256; ++i) big += "\x39\xFF";
  // Without a budget this would be 4000 * 65536, about 262 million points, from a font of some 33
  // kilobytes.
  std::vector<std::pair<int, int>> copies(4000, {0, 0});
  TPDFTrueTypeParser p;
  ASSERT_TRUE(p.LoadFromString(Sfnt(FontTables({big, CompositeGlyph(copies)}))));
  ASSERT_EQ(p.GetGlyph(0).Points.size(), 65536u);
  ASSERT_EQ(p.GetGlyph(1).Components.size(), 4000u);
  const double cpu = test::ThreadCpuSeconds();
  const TPDFTTOutline outline = p.GetGlyphOutline(1);
  // Took 0.08 s of CPU under the sanitizers on a busy machine: 238x headroom.
  EXPECT_CPU_WITHIN(cpu, 20.0);
  // The outline is cut short, not discarded. The upper bound allows one more glyph of 65536 points
  // on top of the budget, for the copy that crosses it.
  EXPECT_GT(outline.Points.size(), 0u);
  EXPECT_LE(outline.Points.size(), static_cast<size_t>(TPDFTrueTypeParser::kMaxOutlineWork) + 65536);
}

TEST(TrueTypeParser, CollectionsGiveTheFaceAskedFor) {
  const std::string ttc =
      Collection({FontTables({Square(1), Square(2)}), FontTables({Square(3), Square(4), Square(5)})});
  struct TCase {
    uint32_t Face;
    bool Loads;
    int32_t Glyphs;
    int32_t FirstPointX;  // of glyph 0's third point
  };
  for (const TCase& c :
       std::vector<TCase>{{0, true, 2, 1}, {1, true, 3, 3}, {2, false, 0, 0}, {0xFFFFFFFF, false, 0, 0}}) {
    TPDFTrueTypeParser p;
    EXPECT_EQ(p.LoadFromString(ttc, c.Face), c.Loads) << c.Face;
    EXPECT_EQ(p.GlyphCount(), c.Glyphs) << c.Face;
    if (c.Loads) {
      EXPECT_EQ(p.FaceCount(), 2u);
      EXPECT_EQ(p.GetGlyph(0).Points.at(2).X, c.FirstPointX) << c.Face;
    }
  }
  // A collection claiming 2^32 - 1 faces with two offsets: the faces present are still read.
  std::string huge = ttc;
  // The face count is at byte 8, behind the tag and the two version words. The offset of face
  // 100000 would be at byte 12 + 400000, far outside this collection, so that face must fail
  // although the count covers it.
  huge.replace(8, 4, U32(0xFFFFFFFF));
  TPDFTrueTypeParser p;
  EXPECT_TRUE(p.LoadFromString(huge, 1));
  EXPECT_FALSE(p.LoadFromString(huge, 100000));
  EXPECT_FALSE(p.LoadFromString(Sfnt(FontTables({Square(1)})), 1));  // a single font has one face

  // A collection that fontTools wrote (the fuzz seed): a Liberation Sans subset of five glyphs and a
  // DejaVu Serif subset of three, each face read as the single font it came from.
  const std::string seeds = KAVREL_SOURCE_DIR "/tests/fuzz/seeds/truetype/";
  const std::string collection = test::ReadFileBytes(seeds + "two-faces.ttc");
  // In the order of the faces in the collection, since the loop uses the face index for both.
  const char* const singles[] = {"liberation-sans-3.ttf", "dejavu-serif-3.ttf"};
  for (uint32_t face = 0; face < 2; ++face) {
    TPDFTrueTypeParser fromCollection, single;
    ASSERT_TRUE(fromCollection.LoadFromString(collection, face)) << face;
    ASSERT_TRUE(single.LoadFromString(test::ReadFileBytes(seeds + singles[face]))) << face;
    EXPECT_EQ(fromCollection.FaceCount(), 2u);
    ASSERT_EQ(fromCollection.GlyphCount(), face == 0 ? 5 : 3);
    ASSERT_EQ(fromCollection.GlyphCount(), single.GlyphCount());
    // Outlines are compared by their number of points, widths by value.
    for (int32_t i = 0; i < single.GlyphCount(); ++i) {
      EXPECT_EQ(fromCollection.GetGlyphOutline(i).Points.size(), single.GetGlyphOutline(i).Points.size()) << face;
      EXPECT_EQ(fromCollection.GetAdvanceWidth(i), single.GetAdvanceWidth(i)) << face;
    }
  }
}

}  // namespace
}  // namespace kavrel
