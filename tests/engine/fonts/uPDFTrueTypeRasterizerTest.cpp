// Tests of the TrueType rasterizer: the glyph lookups by name (GID, symbolic codes, Unicode, MacRoman,
// post names), the outline segments of simple, all-off-curve and composite glyphs, the path cache, the
// face of a collection, widths by glyph name, and the drawing of every DejaVu Sans glyph against
// fontTools' pen output.
#include "engine/fonts/uPDFTrueTypeRasterizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/CpuCeiling.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::I16;
using test::Sfnt;
using test::U16;
using test::U32;

// ---- Building font programs -------------------------------------------------------------------------

struct TPt {
  // Coordinates are absolute, in font units. EncodeGlyph turns them into the differences that a
  // glyf record stores.
  int X, Y;
  bool On = true;
};
using TContour = std::vector<TPt>;

// A reference to another glyph of the same plan by its index in Glyphs. DX and DY shift the
// component and are written as given, apart from Scale.
struct TComponent {
  uint16_t Glyph;
  int DX, DY;
  // Written as a signed 2.14 fixed-point number, so it has to stay below 2.
  double Scale = 0;  // 0: no scale
};

// One glyph: contours, or components, or nothing.
struct TGlyph {
  // Ignored when Components is not empty, because EncodeGlyph checks the components first.
  std::vector<TContour> Contours;
  std::vector<TComponent> Components;
};

// Builds one glyf record without padding, which BuildFont adds. The bounding box is a fixed 0 0
// 100 100 whatever the outline is, so an expected value in these tests must not depend on it.
std::string EncodeGlyph(const TGlyph& g) {
  if (!g.Components.empty()) {
    // A contour count of -1 is what marks the record as composite.
    std::string s = I16(-1) + I16(0) + I16(0) + I16(100) + I16(100);
    for (size_t i = 0; i < g.Components.size(); ++i) {
      const TComponent& c = g.Components[i];
      uint16_t flags = 1 | 2;  // word arguments, x and y values
      // Flag 8 announces one scale word for both axes. It must go together with the word appended
      // below, or a reader takes the next component's flags from the wrong place.
      if (c.Scale != 0) flags |= 8;
      // Flag 32 says that another component follows. It is left off the last one, so a reader
      // knows where the list stops.
      if (i + 1 < g.Components.size()) flags |= 32;
      s += U16(flags) + U16(c.Glyph) + I16(c.DX) + I16(c.DY);
      // 2.14 fixed point: a scale of 0.5 is stored as 0.5 * 16384 = 8192.
      if (c.Scale != 0) s += I16(static_cast<int>(c.Scale * 16384));
    }
    return s;
  }
  // An empty glyph has a record of zero length, which shows up as two equal neighbouring offsets
  // in loca.
  if (g.Contours.empty()) return "";
  std::string s = I16(static_cast<int>(g.Contours.size())) + I16(0) + I16(0) + I16(100) + I16(100);
  // The format stores the index of the last point of a contour, not a count. Starting at -1 gives
  // that directly: two contours of three points each end at 2 and 5.
  int end = -1;
  std::vector<TPt> all;
  for (const TContour& c : g.Contours) {
    end += static_cast<int>(c.size());
    s += U16(static_cast<uint32_t>(end));
    all.insert(all.end(), c.begin(), c.end());
  }
  // The length of the hinting instructions: there are none, so the flags follow at once.
  s += U16(0);
  // One flag byte a point, with just the on-curve bit. The bits for short or repeated coordinates
  // stay clear, so each x and y below must be a full 16-bit difference.
  for (const TPt& p : all) s += static_cast<char>(p.On ? 1 : 0);
  int last = 0;
  // The differences run on from one contour to the next without a reset. The x values 0, 10, 10,
  // 20, 30, 30 of two triangles become 0, 10, 0, 10, 10, 0.
  for (const TPt& p : all) s += I16(p.X - last), last = p.X;
  // The y values are a separate run that starts from 0 again.
  last = 0;
  for (const TPt& p : all) s += I16(p.Y - last), last = p.Y;
  return s;
}

// A format 4 subtable of single-code segments.
std::string Format4(const std::map<uint16_t, uint16_t>& map) {
  // The map hands its codes out in ascending order, which the format demands of its segments.
  std::vector<std::pair<uint16_t, uint16_t>> segs(map.begin(), map.end());
  // The format ends with a segment for 0xFFFF. The map must therefore not hold that code itself,
  // or it would appear twice.
  segs.emplace_back(0xFFFF, 0);
  const auto n = static_cast<uint32_t>(segs.size());
  std::string ends, starts, deltas, offsets;
  for (const auto& [code, glyph] : segs) {
    ends += U16(code);
    starts += U16(code);
    // The reader adds the delta to the code modulo 65536. Code 0xF041 for glyph 2 gives 0x0FC1,
    // and 0xF041 + 0x0FC1 wraps round to 2. The closing segment's delta of 1 takes 0xFFFF to glyph
    // 0.
    deltas += U16(code == 0xFFFF ? 1 : static_cast<uint16_t>(glyph - code));
    // A range offset of 0 means that the glyph comes from the delta alone, so no glyph index array
    // is needed.
    offsets += U16(0);
  }
  // The first word is twice the segment count. The three search helper words after it are left at
  // 0, so the tests expect a parser that does not lean on them. The zero between ends and starts
  // is the padding word of the format.
  const std::string body = U16(n * 2) + U16(0) + U16(0) + U16(0) + ends + U16(0) + starts + deltas + offsets;
  // The length counts the six bytes written here as well. One code plus the closing segment makes
  // a body of 26 bytes and a length of 32.
  return U16(4) + U16(static_cast<uint32_t>(6 + body.size())) + U16(0) + body;
}

// A format 0 subtable: all 256 codes.
std::string Format0(const std::map<uint16_t, uint16_t>& map) {
  // The fixed length of this format: 6 header bytes and 256 glyph bytes make 262.
  std::string s = U16(0) + U16(262) + U16(0);
  for (int c = 0; c < 256; ++c) {
    const auto f = map.find(static_cast<uint16_t>(c));
    // A glyph index takes one byte here, so a plan that uses this format must keep its mapped
    // glyphs below 256.
    s += static_cast<char>(f == map.end() ? 0 : f->second);
  }
  return s;
}

// A format 12 subtable of single-code groups.
std::string Format12(const std::map<uint16_t, uint16_t>& map) {
  // A group is 12 bytes: first code, last code and the glyph of the first code. Equal first and
  // last codes make it a group of one.
  std::string groups;
  for (const auto& [code, glyph] : map) groups += U32(code) + U32(code) + U32(glyph);
  // The 32-bit length includes the 16 header bytes, so a single code gives 28.
  return U16(12) + U16(0) + U32(static_cast<uint32_t>(16 + groups.size())) + U32(0) +
         U32(static_cast<uint32_t>(map.size())) + groups;
}

// A format 4 subtable whose segment arrays run past the table.
std::string DamagedFormat4() {
  // The fourth word claims 2000 / 2 = 1000 segments, yet the data stops after 18 bytes and even
  // the stated length is just 24. A parser has to notice this before it reads the arrays.
  return U16(4) + U16(24) + U16(0) + U16(2000) + U16(0) + U16(0) + U16(0) + U16(0x41) + U16(0x42);
}

// ByPlatform lets Cmap choose: format 0 for platform 1, format 12 for encoding 10 of other
// platforms, format 4 otherwise. Format4 forces that format, for instance on platform 1. Damaged
// writes the broken subtable and ignores Map.
enum class TSubKind { ByPlatform, Format4, Damaged };

struct TCmapSub {
  uint16_t Platform, Encoding;
  std::map<uint16_t, uint16_t> Map;
  TSubKind Kind = TSubKind::ByPlatform;
};

std::string Cmap(const std::vector<TCmapSub>& subs) {
  std::string head = U16(0) + U16(static_cast<uint32_t>(subs.size()));
  std::string body;
  // Subtable offsets count from the start of the cmap table, past its 4 header bytes and 8 bytes a
  // record. With two subtables the first starts at 20 and the second follows it directly.
  const size_t base = 4 + 8 * subs.size();
  for (const TCmapSub& sub : subs) {
    head += U16(sub.Platform) + U16(sub.Encoding) + U32(static_cast<uint32_t>(base + body.size()));
    if (sub.Kind == TSubKind::Damaged)
      body += DamagedFormat4();
    else if (sub.Kind == TSubKind::Format4)
      body += Format4(sub.Map);
    else
      body += sub.Platform == 1 ? Format0(sub.Map) : sub.Encoding == 10 ? Format12(sub.Map) : Format4(sub.Map);
  }
  return head + body;
}

// post format 2 with own names for every glyph (empty names for none).
std::string Post(const std::vector<std::string>& names) {
  // The fixed 32-byte header. Its version number is what tells a reader that the glyph names
  // follow.
  std::string s = U32(0x00020000) + U32(0) + I16(0) + I16(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0);
  s += U16(static_cast<uint32_t>(names.size()));
  // Indices below 258 stand for the standard Macintosh names, so glyph i refers to string number i
  // of this table as 258 + i.
  for (size_t i = 0; i < names.size(); ++i) s += U16(static_cast<uint32_t>(258 + i));
  // A string is a length byte and its characters, so a name can have 255 at most. An empty name is
  // a single zero byte and still takes up its index.
  for (const std::string& n : names) s += static_cast<char>(n.size()) + n;
  return s;
}

// The description of a whole font program that BuildFont turns into bytes. A glyph's place in
// Glyphs is its index, and the entries of PostNames and Widths follow the same order.
struct TFontPlan {
  std::vector<TGlyph> Glyphs;
  std::vector<TCmapSub> Cmaps;
  std::vector<std::string> PostNames;  // none: no post table
  // Empty leaves out both hhea and hmtx.
  std::vector<uint32_t> Widths;        // font units
  uint32_t UnitsPerEm = 1000;
};

// Lays out the glyph records, collects the tables and lets Sfnt assemble them. The tables cmap,
// post, hhea and hmtx appear when the plan has data for them, which lets a test see what a lookup
// does without them.
std::string BuildFont(const TFontPlan& plan) {
  std::string glyf, loca;
  for (const TGlyph& g : plan.Glyphs) {
    loca += U32(static_cast<uint32_t>(glyf.size()));
    glyf += EncodeGlyph(g);
    // Pads to a multiple of four. A size of 30 gets 2 bytes; the outer modulo turns the 4 that an
    // aligned size would give into 0.
    glyf.append((4 - glyf.size() % 4) % 4, '\0');
  }
  // loca has one offset more than there are glyphs, since a record's length is the distance to the
  // next offset.
  loca += U32(static_cast<uint32_t>(glyf.size()));
  // The 1 before the last word selects 32-bit loca offsets, matching the U32 values written above.
  // With 0 a reader would take them for halved 16-bit ones.
  std::string head = U32(0x00010000) + U32(0x00010000) + U32(0) + U32(0x5F0F3CF5) + U16(0) + U16(plan.UnitsPerEm) +
                     U32(0) + U32(0) + U32(0) + U32(0) + I16(0) + I16(0) + I16(100) + I16(100) + U16(0) + U16(8) +
                     I16(2) + I16(1) + I16(0);
  // The short form of maxp holds nothing but a version and the glyph count.
  std::map<std::string, std::string> tables = {
      {"head", head},
      {"maxp", U32(0x00005000) + U16(static_cast<uint32_t>(plan.Glyphs.size()))},
      {"loca", loca},
      {"glyf", glyf},
  };
  if (!plan.Cmaps.empty()) tables["cmap"] = Cmap(plan.Cmaps);
  if (!plan.PostNames.empty()) tables["post"] = Post(plan.PostNames);
  if (!plan.Widths.empty()) {
    std::string hhea = U32(0x00010000) + I16(800) + I16(-200) + I16(0) + U16(1000) + I16(0) + I16(0) + I16(0) + I16(1) +
                       I16(0) + I16(0);
    // Four reserved words and the metric data format, which bring the count of metrics to its
    // place at byte 34.
    for (int i = 0; i < 5; ++i) hhea += I16(0);
    tables["hhea"] = hhea + U16(static_cast<uint32_t>(plan.Widths.size()));
    std::string hmtx;
    // An hmtx entry is an advance width and a left side bearing, here 0.
    for (uint32_t w : plan.Widths) hmtx += U16(w) + I16(0);
    tables["hmtx"] = hmtx;
  }
  return Sfnt(tables);
}

// A square of side s at (x, y), on-curve points.
TGlyph Square(int x, int y, int s) {
  // The first point is on the curve, so a drawing starts with a MoveTo to (x, y). FirstMove and
  // NumberedGlyphs rely on that.
  return TGlyph{{{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}}, {}};
}

// The first MoveTo of a recorded drawing: tells which glyph was drawn.
TFloatPoint FirstMove(const TPDFRecordingCanvas& canvas) {
  for (const TPDFPathCommand& c : canvas.Commands)
    if (c.Kind == pcMoveTo) return {c.X1, c.Y1};
  return {-1, -1};
}

// Glyph i is a square at (10 * i, 0), so the first point drawn names the glyph.
TFontPlan NumberedGlyphs(int count) {
  TFontPlan plan;
  for (int i = 0; i < count; ++i) plan.Glyphs.push_back(Square(10 * i, 0, 5));
  return plan;
}

// Draws the glyph and reads its number back from where the drawing starts: x = 30 is glyph 3. This
// needs the default 1000 units to the em, with which coordinates reach the canvas unscaled. -1
// means that BuildGlyph refused the name.
int DrawnGlyph(TPDFTrueTypeRasterizer2& r, const std::string& name) {
  TPDFRecordingCanvas canvas;
  if (!r.BuildGlyph(canvas, TFloatMatrix(), 0, 0, name)) return -1;
  return static_cast<int>(FirstMove(canvas).X / 10);
}

// ---- Glyph lookup ------------------------------------------------------------------------------------

struct TLookupCase {
  const char* What;
  std::vector<TCmapSub> Cmaps;
  std::vector<std::string> PostNames;
  bool Symbolic;
  std::string Name;
  // The expected index; 0 also stands for a name that is not found, because such a name falls back
  // to glyph 0.
  int Glyph;
};

TEST(TrueTypeRasterizer, GlyphLookupByName) {
  // CID:65 is code 0x41 and CID:321 is 0x141. For 65 the codes F041, F141 and F241 are accepted as
  // well as 0x41 itself, but 0x0141 is not. For 321 the entry 0x1F41 shares just the low byte and
  // must lose to 0x0141.
  const std::vector<TLookupCase> cases = {
      {"GID name", {}, {}, false, "GID:3", 3},
      {"GID name that is no number", {}, {}, false, "GID:x", 0},
      {"symbolic (3,0) code F041 for CID:65", {{3, 0, {{0xF041, 2}}}}, {}, true, "CID:65", 2},
      {"symbolic code of 256 and more must match whole", {{3, 0, {{0x0141, 2}, {0x1F41, 3}}}}, {}, true, "CID:321", 2},
      {"symbolic: the code itself before F000 + code", {{3, 0, {{0x0041, 1}, {0xF041, 4}}}}, {}, true, "CID:65", 1},
      {"symbolic (3,0) code F141", {{3, 0, {{0xF141, 3}}}}, {}, true, "CID:65", 3},
      {"symbolic (3,0) code F241", {{3, 0, {{0xF241, 2}}}}, {}, true, "CID:65", 2},
      {"symbolic: another low byte does not match", {{3, 0, {{0x0141, 2}}}}, {}, true, "CID:65", 0},
      {"symbolic: a glyph index is the index", {{3, 0, {{0xF003, 1}, {3, 2}}}}, {}, true, "GID:3", 3},
      {"symbolic falls to (1,0)", {{1, 0, {{65, 3}}}}, {}, true, "CID:65", 3},
      {"symbolic falls to (3,1)", {{3, 1, {{0x41, 2}}}}, {}, true, "CID:65", 2},
      {"(3,1) by the name's Unicode value", {{3, 1, {{0x41, 2}, {0x42, 3}}}}, {}, false, "B", 3},
      {"(1,0) by MacRoman code of a Latin name", {{1, 0, {{0x8A, 4}}}}, {}, false, "adieresis", 4},
      {"(1,0) of format 4", {{1, 0, {{0x8A, 4}, {0x41, 2}}, TSubKind::Format4}}, {}, false, "adieresis", 4},
      {"(0,3) alone by the Unicode value", {{0, 3, {{0x42, 3}}}}, {}, false, "B", 3},
      {"(0,0) alone by the Unicode value", {{0, 0, {{0x42, 2}}}}, {}, false, "B", 2},
      {"uniXXXX names their Unicode value", {{3, 1, {{0x20AC, 4}}}}, {}, false, "uni20AC", 4},
      {"a damaged (3,1) gives way to (1,0)", {{3, 1, {}, TSubKind::Damaged}, {1, 0, {{0x42, 3}}}}, {}, false, "B", 3},
      {"a damaged (3,0) gives way to (3,1)",
       {{3, 0, {}, TSubKind::Damaged}, {3, 1, {{0x41, 2}}}},
       {},
       true,
       "CID:65",
       2},
      {"a damaged cmap leaves the post names", {{3, 1, {}, TSubKind::Damaged}}, {"", "", "B", ""}, false, "B", 2},
      {"a name gN is no glyph index", {{3, 1, {{0x41, 2}}}}, {}, false, "g3", 0},
      {"a post name gN", {}, {"", "", "", "", "g2"}, false, "g2", 4},
      {"post name", {{3, 1, {{0x41, 2}}}}, {"", "", "", "foo"}, false, "foo", 3},
      {"non-Latin name with (1,0) goes to the post names", {{1, 0, {{0, 1}}}}, {"", "", "foo", ""}, false, "foo", 2},
      {"unknown name draws glyph 0", {{3, 1, {{0x41, 2}}}}, {"", "", "", "foo"}, false, "nothing", 0},
      {"non-symbolic font ignores CID codes", {{3, 0, {{0xF041, 2}}}}, {}, false, "CID:65", 0},
  };
  for (const TLookupCase& c : cases) {
    TFontPlan plan = NumberedGlyphs(5);
    plan.Cmaps = c.Cmaps;
    plan.PostNames = c.PostNames;
    // Short lists are filled up with empty names, so that post describes as many glyphs as maxp
    // declares.
    if (!plan.PostNames.empty()) plan.PostNames.resize(5);
    TPDFTrueTypeRasterizer2 r("Test");
    r.SetSymbolic(c.Symbolic ? 4 : 0);
    ASSERT_TRUE(r.LoadFromData(BuildFont(plan))) << c.What;
    // The index and the drawing are checked apart, so a lookup that is right but draws another
    // glyph still fails.
    EXPECT_EQ(r.FindGlyphIndex(c.Name), c.Glyph) << c.What;
    EXPECT_EQ(DrawnGlyph(r, c.Name), c.Glyph) << c.What;
  }
}

// A font whose Unicode subtable is a (3,10) one, of format 12, is looked up through it.
TEST(TrueTypeRasterizer, FullRepertoireSubtableStandsInForTheUnicodeOne) {
  // In the second case both subtables map 0x42, to glyphs 4 and 3, and the (3,10) one is listed
  // first. Getting 3 shows that the choice goes by encoding and not by position.
  const std::vector<TLookupCase> cases = {
      {"(3,10) format 12", {{3, 10, {{0x41, 2}, {0x42, 3}}}}, {}, false, "B", 3},
      {"(3,1) comes first", {{3, 10, {{0x42, 4}}}, {3, 1, {{0x42, 3}}}}, {}, false, "B", 3},
      {"symbolic through (3,10)", {{3, 10, {{0x41, 2}}}}, {}, true, "CID:65", 2},
  };
  for (const TLookupCase& c : cases) {
    TFontPlan plan = NumberedGlyphs(5);
    plan.Cmaps = c.Cmaps;
    TPDFTrueTypeRasterizer2 r("Test");
    r.SetSymbolic(c.Symbolic ? 4 : 0);
    ASSERT_TRUE(r.LoadFromData(BuildFont(plan))) << c.What;
    EXPECT_EQ(DrawnGlyph(r, c.Name), c.Glyph) << c.What;
  }
}

// The names the font's encoding gives its codes: a symbolic code no subtable holds is looked up by its
// name, and a name of a font with only a symbol subtable by its code.
TEST(TrueTypeRasterizer, CodeNamesBridgeCodesAndNames) {
  using TCase = TLookupCase;
  // With the names set below, CID:66 is not in the subtable, becomes "foo" and is found in post as
  // glyph 3. The other way round, "A" belongs to code 65 and so reaches 0xF041 in a lone (3,0)
  // subtable, and "g2" reaches 0x43 through code 67.
  const std::vector<TCase> cases = {
      {"symbolic code by its post name", {{3, 0, {{0xF041, 1}}}}, {"", "", "", "foo", ""}, true, "CID:66", 3},
      {"symbolic code whose name no post name has",
       {{3, 0, {{0xF041, 1}}}},
       {"", "", "", "foo", ""},
       true,
       "CID:67",
       0},
      {"symbolic code in the subtable first", {{3, 0, {{0xF041, 1}}}}, {"", "", "", "", "A"}, true, "CID:65", 1},
      {"non-symbolic name by its code in a lone (3,0)", {{3, 0, {{0xF041, 4}}}}, {}, false, "A", 4},
      {"non-symbolic with (3,1) keeps to it", {{3, 0, {{0xF041, 4}}}, {3, 1, {{0x41, 2}}}}, {}, false, "A", 2},
      {"a name of no glyph list by its code in (3,1)", {{3, 1, {{0x43, 3}}}}, {}, false, "g2", 3},
      {"a post name before the code", {{3, 1, {{0x43, 3}}}}, {"", "g2", "", "", ""}, false, "g2", 1},
      {"a name at no code", {{3, 0, {{0xF041, 4}}}}, {}, false, "C", 0},
  };
  TGlyphNames names;
  names[65] = "A";
  names[66] = "foo";
  names[67] = "g2";
  for (const TCase& c : cases) {
    TFontPlan plan = NumberedGlyphs(5);
    plan.Cmaps = c.Cmaps;
    plan.PostNames = c.PostNames;
    TPDFTrueTypeRasterizer2 r("Test");
    r.SetSymbolic(c.Symbolic ? 4 : 0);
    ASSERT_TRUE(r.LoadFromData(BuildFont(plan))) << c.What;
    // The names arrive after the program is loaded, so the bridge has to work on a font that is
    // already parsed.
    r.SetCodeNames(names);
    EXPECT_EQ(DrawnGlyph(r, c.Name), c.Glyph) << c.What;
  }
}

// 4 is the symbolic bit of a font descriptor's flags and 32 the nonsymbolic one. 36 sets both, and
// the symbolic bit decides. One object goes through the four values in turn, so the state must
// also be able to go back to false.
TEST(TrueTypeRasterizer, SetSymbolicTakesFlagBit4) {
  TPDFTrueTypeRasterizer2 r("Test");
  for (const auto& [flags, symbolic] :
       std::vector<std::pair<int32_t, bool>>{{0, false}, {4, true}, {32, false}, {36, true}}) {
    r.SetSymbolic(flags);
    EXPECT_EQ(r.Symbolic(), symbolic) << flags;
  }
}

// ---- Outlines ----------------------------------------------------------------------------------------

std::vector<TPDFPathCommand> Drawn(TPDFTrueTypeRasterizer2& r, const std::string& name, const TFloatMatrix& m = {},
                                   double x = 0, double y = 0) {
  TPDFRecordingCanvas canvas;
  // A non-fatal check, because a fatal one needs a function that returns nothing. After a failure
  // the commands are returned as they are and the caller's own checks go on.
  EXPECT_TRUE(r.BuildGlyph(canvas, m, x, y, name));
  return canvas.Commands;
}

void ExpectCommands(const std::vector<TPDFPathCommand>& actual, const std::vector<TPDFPathCommand>& expected,
                    const std::string& what) {
  // Fatal, since the loop indexes both lists by the same i. It leaves this function but not the
  // calling test.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].Kind, expected[i].Kind) << what << " command " << i;
    // Compares just the coordinates that a command kind uses: four for a quadratic curve, none for
    // a close, two for the rest. The unused fields may hold anything.
    const int used = actual[i].Kind == pcQuadraticCurveTo ? 4 : actual[i].Kind == pcClosePath ? 0 : 2;
    const double a[] = {actual[i].X1, actual[i].Y1, actual[i].X2, actual[i].Y2};
    const double e[] = {expected[i].X1, expected[i].Y1, expected[i].X2, expected[i].Y2};
    for (int k = 0; k < used; ++k) EXPECT_NEAR(a[k], e[k], 1e-9) << what << " command " << i << " value " << k;
  }
}

TEST(TrueTypeRasterizer, OutlineSegments) {
  struct TCase {
    const char* What;
    TGlyph Glyph;
    uint32_t UnitsPerEm;
    std::vector<TPDFPathCommand> Expected;
  };
  // Worked values: between the controls (0, 100) and (100, 100) the implied point is (50, 100).
  // The contour without on-curve points starts halfway between its last point (0, 100) and its
  // first (0, 0), at (0, 50). A coordinate of 2048 at 2048 units to the em becomes 2048 * 1000 /
  // 2048 = 1000.
  const std::vector<TCase> cases = {
      {"on-curve square, closed without a line back",
       Square(0, 0, 100),
       1000,
       {{pcMoveTo, 0, 0}, {pcLineTo, 100, 0}, {pcLineTo, 100, 100}, {pcLineTo, 0, 100}, {pcClosePath}}},
      {"scaled to thousandths of an em",
       Square(0, 0, 2048),
       2048,
       {{pcMoveTo, 0, 0}, {pcLineTo, 1000, 0}, {pcLineTo, 1000, 1000}, {pcLineTo, 0, 1000}, {pcClosePath}}},
      {"one control between on-curve points",
       TGlyph{{{{0, 0}, {50, 100, false}, {100, 0}}}, {}},
       1000,
       {{pcMoveTo, 0, 0}, {pcQuadraticCurveTo, 50, 100, 100, 0}, {pcClosePath}}},
      {"two controls have an implied point midway",
       TGlyph{{{{0, 0}, {0, 100, false}, {100, 100, false}, {100, 0}}}, {}},
       1000,
       {{pcMoveTo, 0, 0},
        {pcQuadraticCurveTo, 0, 100, 50, 100},
        {pcQuadraticCurveTo, 100, 100, 100, 0},
        {pcClosePath}}},
      {"trailing control curves back to the start",
       TGlyph{{{{0, 0}, {100, 0}, {100, 100, false}}}, {}},
       1000,
       {{pcMoveTo, 0, 0}, {pcLineTo, 100, 0}, {pcQuadraticCurveTo, 100, 100, 0, 0}, {pcClosePath}}},
      {"a control first: the contour starts at its first on-curve point",
       TGlyph{{{{0, 100, false}, {100, 100}, {100, 0}}}, {}},
       1000,
       {{pcMoveTo, 100, 100}, {pcLineTo, 100, 0}, {pcQuadraticCurveTo, 0, 100, 100, 100}, {pcClosePath}}},
      {"all off-curve: curves between midpoints, closed",
       TGlyph{{{{0, 0, false}, {100, 0, false}, {100, 100, false}, {0, 100, false}}}, {}},
       1000,
       {{pcMoveTo, 0, 50},
        {pcQuadraticCurveTo, 0, 0, 50, 0},
        {pcQuadraticCurveTo, 100, 0, 100, 50},
        {pcQuadraticCurveTo, 100, 100, 50, 100},
        {pcQuadraticCurveTo, 0, 100, 0, 50},
        {pcClosePath}}},
      {"two contours",
       TGlyph{{{{0, 0}, {10, 0}, {10, 10}}, {{20, 20}, {30, 20}, {30, 30}}}, {}},
       1000,
       {{pcMoveTo, 0, 0},
        {pcLineTo, 10, 0},
        {pcLineTo, 10, 10},
        {pcClosePath},
        {pcMoveTo, 20, 20},
        {pcLineTo, 30, 20},
        {pcLineTo, 30, 30},
        {pcClosePath}}},
  };
  for (const TCase& c : cases) {
    TFontPlan plan;
    // Glyph 0 is a filler, so that the outline under test is a glyph of its own and not the one
    // drawn for unknown names.
    plan.Glyphs = {Square(0, 0, 1), c.Glyph};
    plan.UnitsPerEm = c.UnitsPerEm;
    TPDFTrueTypeRasterizer2 r("Test");
    ASSERT_TRUE(r.LoadFromData(BuildFont(plan))) << c.What;
    ExpectCommands(Drawn(r, "GID:1"), c.Expected, c.What);
  }
}

TEST(TrueTypeRasterizer, CompositeGlyphs) {
  TFontPlan plan;
  // Glyph 2 is glyph 1 at half size, glyph 3 places glyph 1 twice, and glyph 4 is glyph 3 moved by
  // 1000. The half-size part of glyph 3 is expected at x = 200 and not 100: the scale does not
  // touch the offset.
  plan.Glyphs = {Square(0, 0, 1), Square(0, 0, 100), TGlyph{{}, {{1, 0, 0, 0.5}}},
                 TGlyph{{}, {{1, 10, 20}, {1, 200, 0, 0.5}}}, TGlyph{{}, {{3, 1000, 0}}}};
  TPDFTrueTypeRasterizer2 r("Test");
  ASSERT_TRUE(r.LoadFromData(BuildFont(plan)));
  ExpectCommands(Drawn(r, "GID:2"),
                 {{pcMoveTo, 0, 0}, {pcLineTo, 50, 0}, {pcLineTo, 50, 50}, {pcLineTo, 0, 50}, {pcClosePath}},
                 "scale 0.5 draws the component at half size");
  ExpectCommands(Drawn(r, "GID:3"),
                 {{pcMoveTo, 10, 20},
                  {pcLineTo, 110, 20},
                  {pcLineTo, 110, 120},
                  {pcLineTo, 10, 120},
                  {pcClosePath},
                  {pcMoveTo, 200, 0},
                  {pcLineTo, 250, 0},
                  {pcLineTo, 250, 50},
                  {pcLineTo, 200, 50},
                  {pcClosePath}},
                 "two components, offset and scaled");
  // A composite of a composite is drawn whole, as other readers do.
  const auto nested = Drawn(r, "GID:4");
  // Two squares of five commands each.
  ASSERT_EQ(nested.size(), 10u);
  // The offsets add up through both levels: 1000 from glyph 4 and 10 from the first component of
  // glyph 3.
  EXPECT_DOUBLE_EQ(nested[0].X1, 1010);
}

TEST(TrueTypeRasterizer, CompositeThatIncludesItselfEnds) {
  TFontPlan plan;
  // The reference to itself comes before the one to glyph 0, so the test also shows that drawing
  // goes on with the components after it.
  plan.Glyphs = {Square(0, 0, 1), TGlyph{{}, {{1, 5, 0}, {0, 0, 0}}}};
  TPDFTrueTypeRasterizer2 r("Test");
  ASSERT_TRUE(r.LoadFromData(BuildFont(plan)));
  const auto commands = Drawn(r, "GID:1");
  EXPECT_EQ(commands.size(), 5u);  // glyph 0 once; the self-reference adds nothing
}

TEST(TrueTypeRasterizer, DrawingMatrixTranslatesFirst) {
  TFontPlan plan;
  plan.Glyphs = {Square(0, 0, 100)};
  TPDFTrueTypeRasterizer2 r("Test");
  ASSERT_TRUE(r.LoadFromData(BuildFont(plan)));
  // A, D, E and F are set below; B and C keep their defaults, so the axes stay apart.
  TFloatMatrix m;
  m.A = 2;
  m.D = 3;
  m.E = 7;
  m.F = 11;
  const auto commands = Drawn(r, "GID:0", m, 10, 20);
  ASSERT_FALSE(commands.empty());
  // The origin moves to (10, 20) first and is then scaled and shifted: 2 * 10 + 7 = 27.
  // Translating after the matrix would give 7 + 10 = 17.
  EXPECT_DOUBLE_EQ(commands[0].X1, 2 * 10 + 7);
  EXPECT_DOUBLE_EQ(commands[0].Y1, 3 * 20 + 11);
  EXPECT_DOUBLE_EQ(commands[1].X1, 2 * 110 + 7);
}

TEST(TrueTypeRasterizer, SameNameBuildsItsPathOnce) {
  TFontPlan plan = NumberedGlyphs(3);
  plan.Cmaps = {{3, 1, {{0x41, 2}}}};
  TPDFTrueTypeRasterizer2 r("Test");
  ASSERT_TRUE(r.LoadFromData(BuildFont(plan)));
  const auto first = Drawn(r, "A");
  EXPECT_EQ(r.CachedGlyphCount(), 1u);
  TFloatMatrix moved;
  // Another matrix must still use the stored path, so what is cached cannot depend on where the
  // glyph was drawn.
  moved.E = 5;
  const auto second = Drawn(r, "A", moved);
  EXPECT_EQ(r.CachedGlyphCount(), 1u);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_DOUBLE_EQ(second[0].X1, first[0].X1 + 5);
  // "A" maps to glyph 2 too, so this asks for the same outline under a second name.
  Drawn(r, "GID:2");
  EXPECT_EQ(r.CachedGlyphCount(), 2u);  // cached by name, not by glyph
}

// A damaged program of 200 glyphs that all share one record of 65535 points (repeated flags, no
// coordinates): a few kilobytes that claim 13 million points.
TEST(TrueTypeRasterizer, OutlinePointsAndRecordedPathsAreBounded) {
  // The last point has index 65534, which makes 65535 points, and there are no instructions.
  std::string record = I16(1) + I16(0) + I16(0) + I16(0) + I16(0) + U16(65534) + U16(0);
  // 256 pairs give 65536 flags, one more than the points need. The whole record comes to 14 + 512
  // = 526 bytes.
  for (int k = 0; k < 256; ++k) record += "\x39\xff";  // on the curve, x and y repeated, 256 points a pair
  const int glyphs = 200;
  // glyf holds the record twice; the offsets alternate between the two, so that every other glyph's
  // offset is below the one before and its record runs to the end of glyf.
  const auto size = static_cast<uint32_t>(record.size());
  std::string loca;
  for (int g = 0; g <= glyphs; ++g) loca += U32(g % 2 == 0 ? 0 : size);
  // Doubled after the size was taken, because the offsets above need the length of a single
  // record.
  record += record;
  const std::string head = U32(0x00010000) + U32(0x00010000) + U32(0) + U32(0x5F0F3CF5) + U16(0) + U16(1000) + U32(0) +
                           U32(0) + U32(0) + U32(0) + I16(0) + I16(0) + I16(100) + I16(100) + U16(0) + U16(8) + I16(2) +
                           I16(1) + I16(0);
  const std::string program =
      Sfnt({{"head", head}, {"maxp", U32(0x00005000) + U16(glyphs)}, {"loca", loca}, {"glyf", record}});
  TPDFTrueTypeRasterizer2 r("Test");
  ASSERT_TRUE(r.LoadFromData(program));
  ASSERT_EQ(r.Parser().GlyphCount(), glyphs);
  // The allowance is a fixed minimum plus a share for each byte of the program. Loading alone must
  // not use up any of it.
  const int64_t budget = TPDFTrueTypeRasterizer2::kMinOutlinePoints +
                         TPDFTrueTypeRasterizer2::kOutlinePointsPerByte * static_cast<int64_t>(program.size());
  EXPECT_EQ(r.OutlinePointsLeft(), budget);
  const double start = test::ThreadCpuSeconds();
  int64_t drawnPoints = 0;
  int drawnGlyphs = 0;
  size_t largestCache = 0;
  for (int g = 0; g < glyphs; ++g) {
    TPDFRecordingCanvas canvas;
    // The names differ, so no call can be answered from an earlier glyph's path. Calls after the
    // budget is spent must still return true, with an empty drawing.
    EXPECT_TRUE(r.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "GID:" + std::to_string(g)));
    drawnPoints += static_cast<int64_t>(canvas.Commands.size());
    if (!canvas.Commands.empty()) ++drawnGlyphs;
    largestCache = std::max(largestCache, r.CachedShapeBytes());
  }
  // The glyphs that fit into the budget are drawn whole; every glyph after them draws nothing.
  EXPECT_EQ(drawnGlyphs, static_cast<int>(budget / 65535)) << drawnPoints;
  // Commands are counted here, not points. The two extra a glyph leave room for commands beyond
  // one a point, such as the close.
  EXPECT_LE(drawnPoints, budget + 2 * glyphs);
  // The remainder is gone as well: a glyph that no longer fits uses it up, so later glyphs cannot
  // draw from it.
  EXPECT_EQ(r.OutlinePointsLeft(), 0);
  EXPECT_LE(largestCache, TPDFTrueTypeRasterizer2::kMaxShapeCacheBytes);
  EXPECT_LT(r.CachedGlyphCount(), static_cast<size_t>(glyphs));  // the recorded paths were dropped on the way
  // Took 1.26 s of CPU under the sanitizers on a busy machine: 24x headroom.
  EXPECT_CPU_WITHIN(start, 30.0);
}

TEST(TrueTypeRasterizer, FontWithoutGlyphsDrawsNothing) {
  // No data, text that is no font, and a font with head and a maxp of 3 glyphs but neither loca
  // nor glyf.
  for (const std::string& data : {std::string(), std::string("not a font at all"),
                                  Sfnt({{"head", std::string(54, '\0')}, {"maxp", U32(0x5000) + U16(3)}})}) {
    TPDFTrueTypeRasterizer2 r("Test");
    EXPECT_FALSE(r.LoadFromData(data));
    TPDFRecordingCanvas canvas;
    // Without a program BuildGlyph returns false. That differs from an unknown name in a loaded
    // font, which draws glyph 0 and returns true.
    EXPECT_FALSE(r.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "A"));
    EXPECT_TRUE(canvas.Commands.empty());
  }
}

TEST(TrueTypeRasterizer, CollectionDrawsTheFaceAskedFor) {
  TFontPlan a = NumberedGlyphs(1), b;
  b.Glyphs = {Square(500, 0, 5)};
  const std::string fa = BuildFont(a), fb = BuildFont(b);
  // A collection header, then the two fonts with their table offsets moved to the whole file.
  auto placed = [](const std::string& font, uint32_t at) {
    std::string f = font;
    // The table count, a big-endian word at byte 4. The casts to unsigned keep bytes above 0x7F
    // from being sign-extended.
    const uint32_t tables = (static_cast<uint8_t>(f[4]) << 8) | static_cast<uint8_t>(f[5]);
    for (uint32_t t = 0; t < tables; ++t) {
      // The directory starts at byte 12 with 16 bytes a table, and the offset is at byte 8 of an
      // entry: for table 1 at 12 + 16 + 8 = 36.
      const size_t p = 12 + 16 * t + 8;
      uint32_t off = 0;
      for (int k = 0; k < 4; ++k) off = (off << 8) | static_cast<uint8_t>(f[p + k]);
      f.replace(p, 4, U32(off + at));
    }
    return f;
  };
  // 12 fixed bytes and two 4-byte font offsets, so the first font starts at byte 20.
  const uint32_t header = 12 + 8;
  const auto second = static_cast<uint32_t>(header + fa.size());
  const std::string ttc = std::string("ttcf") + U32(0x00010000) + U32(2) + U32(header) + U32(second) +
                          placed(fa, header) + placed(fb, second);
  // Glyph 0 starts at x = 0 in the first font and at 500 in the second, which tells the faces
  // apart.
  for (const auto& [face, x] : std::vector<std::pair<uint32_t, double>>{{0, 0}, {1, 500}}) {
    TPDFTrueTypeRasterizer2 r("Test");
    ASSERT_TRUE(r.LoadFromData(ttc, face)) << face;
    TPDFRecordingCanvas canvas;
    ASSERT_TRUE(r.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "GID:0"));
    EXPECT_DOUBLE_EQ(FirstMove(canvas).X, x) << face;
  }
}

TEST(TrueTypeRasterizer, WidthsByGlyphName) {
  TFontPlan plan = NumberedGlyphs(3);
  plan.PostNames = {".notdef", "A", "B"};
  plan.Widths = {500, 600, 2000};
  // Widths are expected in thousandths of an em: 600 units become 600 * 1000 / 2000 = 300, and
  // 2000 become 1000.
  plan.UnitsPerEm = 2000;
  TPDFTrueTypeRasterizer2 r("Test");
  ASSERT_TRUE(r.LoadFromData(BuildFont(plan)));
  TGlyphNames names;
  names[65] = "A";
  names[66] = "B";
  names[67] = "C";
  TGlyphWidths widths;
  // A value that no glyph of the font yields, so that an entry left alone can be recognised. "C"
  // must keep it rather than take the 250 of .notdef.
  widths.fill(750);
  r.GetWidthsByGlyphName(names, widths);
  EXPECT_EQ(widths[65], 300);
  EXPECT_EQ(widths[66], 1000);
  EXPECT_EQ(widths[67], 750);  // not a post name
  EXPECT_EQ(widths[0], 750);   // an empty name
}

TEST(TrueTypeRasterizer, InstalledFaceHasGlyphs) {
  TPDFTrueTypeRasterizer2 r("Arial");
  r.Font().Family = "Arial";
  if (!r.LoadInstalledFont()) GTEST_SKIP() << "no installed TrueType face";
  EXPECT_GT(r.Parser().GlyphCount(), 0);
  TPDFRecordingCanvas canvas;
  EXPECT_TRUE(r.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "A"));
  EXPECT_FALSE(canvas.Commands.empty());

  // A second font standing in with the same face shares the parsed program; its own shapes are its own.
  TPDFTrueTypeRasterizer2 other("Helvetica");
  other.Font().Family = "Arial";
  ASSERT_TRUE(other.LoadInstalledFont());
  // Compares addresses: both rasterizers must refer to one parser object, although they were
  // created under different names.
  EXPECT_EQ(&other.Parser(), &r.Parser());
  EXPECT_EQ(other.CachedGlyphCount(), 0u);
  TPDFRecordingCanvas again;
  EXPECT_TRUE(other.BuildGlyph(again, TFloatMatrix(), 0, 0, "A"));
  EXPECT_EQ(again.Commands.size(), canvas.Commands.size());
  // A font's own program is never shared.
  TPDFTrueTypeRasterizer2 own("Own");
  // The load has nothing to read, and the parser must still be a separate object from the shared
  // one.
  own.LoadFromData(std::string());
  EXPECT_NE(&own.Parser(), &r.Parser());
}

// ---- Against fontTools -------------------------------------------------------------------------------

TEST(TrueTypeRasterizer, DejaVuSansOutlinesAgreeWithFontTools) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (test::RunCommand("/usr/bin/python3 -c 'import fontTools.ttLib' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  if (!std::ifstream(font)) GTEST_SKIP() << "DejaVu Sans is missing (fonts-dejavu-core)";
  test::TTempDir tmp;
  const std::string command = "/usr/bin/python3 " +
                              test::ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/fonts/outline_reference.py") + " " +
                              test::ShellQuote(tmp.File("ref.txt")) + " " + test::ShellQuote(font);
  ASSERT_EQ(test::RunCommand(command).ExitCode, 0) << command;

  TPDFTrueTypeRasterizer2 r("DejaVuSans");
  ASSERT_TRUE(r.LoadFromData(test::ReadFileBytes(font)));
  // A reference line is a letter, a blank and its values: F for the font, G for a glyph, then M,
  // L, Q and Z for the steps of its outline.
  std::ifstream in(tmp.File("ref.txt"));
  std::string line;
  // An index of -1 means that no glyph has been read yet, which makes the first call of compare do
  // nothing.
  int32_t glyphs = 0, checked = 0, index = -1;
  std::vector<TPDFPathCommand> expected;
  auto compare = [&]() {
    if (index < 0) return;
    ExpectCommands(Drawn(r, "GID:" + std::to_string(index)), expected, "glyph " + std::to_string(index));
    ++checked;
  };
  while (std::getline(in, line)) {
    // The minimum keeps substr within range for lines shorter than two characters, such as a bare
    // Z.
    std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
    const char kind = line.empty() ? ' ' : line[0];
    TPDFPathCommand c;
    switch (kind) {
      case 'F': {
        std::string path;
        s >> path >> glyphs;
        ASSERT_EQ(r.Parser().GlyphCount(), glyphs);
        break;
      }
      case 'G':
        // The steps gathered so far belong to the previous glyph, so they are compared before the
        // new index is read.
        compare();
        // Stops at the first glyph that differs, so that one fault does not fill the log with
        // thousands of messages.
        if (HasFailure()) return;
        s >> index;
        expected.clear();
        break;
      case 'M':
      case 'L':
        c.Kind = kind == 'M' ? pcMoveTo : pcLineTo;
        s >> c.X1 >> c.Y1;
        expected.push_back(c);
        break;
      case 'Q':
        c.Kind = pcQuadraticCurveTo;
        s >> c.X1 >> c.Y1 >> c.X2 >> c.Y2;
        expected.push_back(c);
        break;
      case 'Z':
        expected.push_back({pcClosePath});
        break;
      default:
        FAIL() << "unexpected reference line " << line;
    }
  }
  // The last glyph has no G line after it and is compared here.
  compare();
  // Catches a reference that ends early, which would otherwise pass with fewer glyphs.
  EXPECT_EQ(checked, glyphs);
}

}  // namespace
}  // namespace kavrel
