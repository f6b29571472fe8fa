// The metafile player: the coordinate mapping and its degenerate windows, the path records, pens and
// brushes with their tables, Bezier runs, poly-polygons, text records, the notes, damaged records, WMF
// files, the stored stream; and metafile images placed through the facade, saved, checked by qpdf and
// rendered by pdftoppm with their filled areas where the records put them.
#include "engine/content/uPDFMetafile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/images/uPDFImage.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "platform/pfMetafile.h"
#include "tests/support/MetafileFixtures.h"
#include "tests/support/OptionalContentProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

constexpr uint32_t kSolid = 0, kNull = 5, kHollow = 1;

TMetafile Load(const std::string& data) {
  TMetafile mf;
  EXPECT_TRUE(mf.LoadFromBytes(data));
  return mf;
}

std::string PlayBytes(const std::string& data, TPDFMetafile* player = nullptr) {
  TPDFMetafile own;
  return (player ? *player : own).Play(Load(data));
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The last line of the content that is one of the paint operators.
std::string LastPaint(const std::string& content) {
  std::string last;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    for (const char* op : {"f", "f*", "S", "B", "B*", "n"})
      if (line == op) last = line;
    start = end + 1;
  }
  return last;
}

// A 101 x 51 pixel EMF (bounds 0, 0, 100, 50 and no frame): the window starts as 0, 0 .. 100, 50.
TEmfBuilder Emf100x50() {
  return TEmfBuilder(100, 50, 0, 0);
}

}  // namespace

TEST(MetafilePlayer, CoordinateMapping) {
  const struct {
    const char* name;
    std::string data;
    double x, y, mappedX, mappedY;
  } cases[] = {
      {"no window: the size, top left", Emf100x50().Bytes(), 0, 0, 0, 1000},
      {"no window: the size, bottom right", Emf100x50().Bytes(), 100, 50, 1000, 0},
      {"no window: the middle", Emf100x50().Bytes(), 50, 25, 500, 500},
      {"window origin and extent", Emf100x50().WindowOrg(-100, 10).WindowExt(201, 101).Bytes(), 100, 110, 1000, 0},
      {"window origin maps to the corner", Emf100x50().WindowOrg(-100, 10).WindowExt(201, 101).Bytes(), -100, 10, 0,
       1000},
      // An extent of 1 leaves no width: the header's bounds take over on that axis only.
      {"x window of no width takes the bounds", Emf100x50().WindowExt(1, 11).Bytes(), 100, 10, 1000, 0},
      {"y window of no height takes the bounds", Emf100x50().WindowExt(11, 1).Bytes(), 10, 50, 1000, 0},
      // Neither the window nor the bounds have an extent: every coordinate goes to the box's start.
      {"nothing to scale by", TEmfBuilder(0, 0, 0, 0).Bytes(), 5, 5, 0, 1000},
      {"nothing to scale by, window of 1", TEmfBuilder(0, 0, 0, 0).WindowExt(1, 1).Bytes(), -7, 9, 0, 1000},
      // The viewport and the map mode take no part.
      {"viewport ignored", Emf100x50().ViewportExt(7, 7).ViewportOrg(3, 3).MapMode(1).Bytes(), 100, 50, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPDFMetafile player;
    PlayBytes(c.data, &player);
    EXPECT_NEAR(player.MapX(c.x), c.mappedX, 1e-9);
    EXPECT_NEAR(player.MapY(c.y), c.mappedY, 1e-9);
  }
}

TEST(MetafilePlayer, PathSequenceFillsEvenOddWithoutStroke) {
  TEmfBuilder b = Emf100x50();
  b.Brush(1, kSolid, 0x0000FF).Select(1).Pen(2, kNull, 1, 0).Select(2);
  b.BeginPath().MoveTo(10, 10).LineTo(90, 10).LineTo(50, 40).CloseFigure().EndPath().FillPath();
  const std::string content = PlayBytes(b.Bytes());
  EXPECT_NE(content.find("1 0 0 rg\n"), std::string::npos) << content;
  EXPECT_NE(content.find("0 0 m\n100 800 m\n900 800 l\n500 200 l\nh\nf*\n"), std::string::npos) << content;
  EXPECT_EQ(Count(content, "S\n"), 0u) << content;

  // The nonzero rule for fill mode 2, and a pen that strokes.
  TEmfBuilder w = Emf100x50();
  w.FillMode(2).Brush(1, kSolid, 0).Select(1).Pen(2, kSolid, 2, 0).Select(2);
  w.BeginPath().MoveTo(10, 10).LineTo(90, 10).LineTo(50, 40).CloseFigure().FillPath();
  EXPECT_EQ(LastPaint(PlayBytes(w.Bytes())), "B");
}

TEST(MetafilePlayer, PaintFollowsPenBrushAndFillMode) {
  const std::vector<TFixturePoint> triangle = {{10, 10}, {90, 10}, {50, 40}};
  const struct {
    const char* name;
    uint32_t penStyle;
    int32_t penWidth;
    uint32_t brushStyle;
    uint32_t fillMode;
    uint32_t record;
    const char* paint;
  } cases[] = {
      {"polygon, solid pen and brush", kSolid, 3, kSolid, 1, 86, "B*"},
      {"polygon, winding", kSolid, 3, kSolid, 2, 86, "B"},
      // A pen of width 0 is stored as "None": selecting it turns stroking off.
      {"polygon, pen of width 0", kSolid, 0, kSolid, 1, 86, "f*"},
      {"polygon, null pen", kNull, 3, kSolid, 1, 86, "f*"},
      {"polygon, hollow brush", kSolid, 3, kHollow, 1, 86, "S"},
      {"polygon, neither", kNull, 3, kHollow, 1, 86, "n"},
      {"polyline never fills", kSolid, 3, kSolid, 1, 87, "S"},
      {"polyline with a null pen", kNull, 3, kSolid, 1, 87, "n"},
      {"poly-polygon", kSolid, 3, kSolid, 1, 91, "B*"},
      {"poly-polygon, winding, no pen", kSolid, 0, kSolid, 2, 91, "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEmfBuilder b = Emf100x50();
    b.FillMode(c.fillMode).Pen(1, c.penStyle, c.penWidth, 0xFF).Select(1).Brush(2, c.brushStyle, 0xFF00).Select(2);
    if (c.record == 91)
      b.PolyPolygon({triangle, {}, {{20, 20}, {30, 20}, {30, 30}}});
    else
      b.Poly(c.record, triangle);
    const std::string content = PlayBytes(b.Bytes());
    EXPECT_EQ(LastPaint(content), c.paint) << content;
    EXPECT_EQ(Count(content, "h\n"), c.record == 87 ? 0u : c.record == 91 ? 2u : 1u) << content;
    if (c.record == 91) {
      EXPECT_EQ(Count(content, " m\n"), 2u) << content;
    }
  }
}

TEST(MetafilePlayer, PenWidthsInBoxUnits) {
  const struct {
    const char* name;
    std::string before;
    int32_t width;
    double lineWidth;
  } cases[] = {
      // The width over the window's width (100 here), in box units.
      {"window of the size", "", 50, 0.5},
      {"window of 1000", TEmfBuilder::I32(1001) + TEmfBuilder::I32(11), 500, 0.5},
      // A window of width 1 takes the header's bounds, and without them the width as it is.
      {"window of width 1", TEmfBuilder::I32(1) + TEmfBuilder::I32(1), 20, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEmfBuilder b = Emf100x50();
    if (!c.before.empty()) b.Record(9, c.before);
    b.Pen(1, kSolid, c.width, 0);
    TPDFMetafile player;
    PlayBytes(b.Bytes(), &player);
    EXPECT_NEAR(player.Painter().GetLineWidth(), c.lineWidth, 1e-9);
  }
  TEmfBuilder none(0, 0, 0, 0);
  none.WindowExt(1, 1).Pen(1, kSolid, 3, 0).Select(1).Poly(86, {{0, 0}, {1, 1}, {2, 0}});
  TPDFMetafile player;
  const std::string content = PlayBytes(none.Bytes(), &player);
  EXPECT_TRUE(std::isfinite(player.Painter().GetLineWidth()));
  EXPECT_NEAR(player.Painter().GetLineWidth(), 3, 1e-9);
  EXPECT_EQ(content.find("nan"), std::string::npos) << content;
  EXPECT_EQ(content.find("inf"), std::string::npos) << content;

  // Selecting a pen puts back its colour and width after other pens changed them.
  TEmfBuilder again = Emf100x50();
  again.Pen(1, kSolid, 30, 0x0000FF).Pen(2, kSolid, 70, 0xFF0000).Select(1);
  TPDFMetafile p2;
  PlayBytes(again.Bytes(), &p2);
  EXPECT_NEAR(p2.Painter().GetLineWidth(), 0.3, 1e-9);
  EXPECT_EQ(p2.Painter().GetLineColorOperator(), "1 0 0 RG");
}

TEST(MetafilePlayer, LineToOutsideAPathStrokesAtOnce) {
  TEmfBuilder b = Emf100x50();
  b.Pen(1, kNull, 1, 0).Select(1).MoveTo(0, 0).LineTo(100, 50).LineTo(50, 50);
  const std::string content = PlayBytes(b.Bytes());
  // Two stroked lines, the second from where the first ended, whatever the pen.
  EXPECT_EQ(Count(content, "S\n"), 2u) << content;
  EXPECT_NE(content.find("0 1000 m 1000 0 l S\n"), std::string::npos) << content;
  EXPECT_NE(content.find("1000 0 m 500 0 l S\n"), std::string::npos) << content;
}

TEST(MetafilePlayer, BezierToPlaysEveryCurve) {
  const struct {
    const char* name;
    uint32_t type;
    size_t points;
    size_t curves;
  } cases[] = {
      {"one curve, 16-bit", 88, 3, 1}, {"three curves, 16-bit", 88, 9, 3}, {"two curves and a spare point", 88, 7, 2},
      {"two curves, 32-bit", 5, 6, 2}, {"too few points", 5, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TFixturePoint> pts;
    for (size_t i = 0; i < c.points; ++i) pts.push_back({static_cast<int32_t>(10 * i), 20});
    TEmfBuilder b = Emf100x50();
    b.Brush(1, kSolid, 0).Select(1).BeginPath().MoveTo(0, 20).Poly(c.type, pts).CloseFigure().FillPath();
    const std::string content = PlayBytes(b.Bytes());
    EXPECT_EQ(Count(content, " c\n"), c.curves) << content;
    if (c.curves > 0) {
      // The last curve ends at the last point of its three.
      const std::string end = std::to_string(10 * (3 * c.curves - 1) * 10) + " 600 c\n";
      EXPECT_NE(content.find(end), std::string::npos) << content;
    }
  }
}

TEST(MetafilePlayer, Notes) {
  TEmfBuilder b = Emf100x50();
  b.WindowExt(200, 100).WindowOrg(-3, 4).ViewportExt(50, 60).ViewportOrg(7, -8).MapMode(8);
  b.Record(43, std::string(16, '\0')).Record(43, std::string(16, '\0')).Record(42, std::string(16, '\0'));
  b.Record(70, "").Record(43, std::string(16, '\0'));
  TPDFMetafile player;
  const std::string content = PlayBytes(b.Bytes(), &player);
  const std::vector<std::string> notes = {
      "%SetWindowExt(200,100)", "%SetWindowOrg(-3,4)", "%SetViewportExt(50,60)", "%SetViewportOrg(7,-8)",
      "%SetMapMode(8)",         "%unknown iType: 43",  "%unknown iType: 42",     "%unknown iType: 70",
  };
  EXPECT_EQ(player.Notes(), notes);
  // Notes stay out of the content.
  EXPECT_EQ(content.find('%'), std::string::npos) << content;
  // A second play starts afresh.
  PlayBytes(Emf100x50().Record(43, std::string(16, '\0')).Bytes(), &player);
  EXPECT_EQ(player.Notes(), std::vector<std::string>{"%unknown iType: 43"});
}

TEST(MetafilePlayer, BrushTableColoursSelectionAndDeletion) {
  // Brush colours: red in the low byte.
  TEmfBuilder colours = Emf100x50();
  colours.Brush(3, kSolid, 0x00FF8000).Select(3).Poly(86, {{0, 0}, {10, 0}, {10, 10}});
  const std::string coloured = PlayBytes(colours.Bytes());
  EXPECT_NE(coloured.find("0 0.5019 1 rg\n"), std::string::npos) << coloured;

  // A deleted brush is gone: selecting its index changes nothing; stock objects are ignored.
  TEmfBuilder deleted = Emf100x50();
  deleted.Brush(1, kSolid, 0xFF).Select(1).Delete(1).Brush(2, kHollow, 0).Select(2).Select(1).Select(0x80000000u);
  deleted.Poly(86, {{0, 0}, {10, 0}, {10, 10}});
  EXPECT_EQ(LastPaint(PlayBytes(deleted.Bytes())), "n");

  // An index created again holds the new object.
  TEmfBuilder replaced = Emf100x50();
  replaced.Brush(1, kHollow, 0).Delete(1).Brush(1, kSolid, 0xFF).Select(1).Poly(86, {{0, 0}, {10, 0}, {10, 10}});
  EXPECT_EQ(LastPaint(PlayBytes(replaced.Bytes())), "f*");

  // A pen and a brush under different indexes: deleting the pen's index leaves the brush.
  TEmfBuilder both = Emf100x50();
  both.Brush(1, kSolid, 0xFF).Pen(2, kSolid, 5, 0).Delete(2).Select(2).Select(1).Poly(86, {{0, 0}, {5, 5}, {9, 0}});
  EXPECT_EQ(LastPaint(PlayBytes(both.Bytes())), "f*");
}

TEST(MetafilePlayer, DamagedRecordsAreSkipped) {
  const std::string bounds(16, '\0');
  const auto I32 = TEmfBuilder::I32;
  const struct {
    const char* name;
    uint32_t type;
    std::string fields;
  } cases[] = {
      {"polygon count beyond the record", 86, bounds + I32(50) + std::string(8, '\0')},
      {"polyline count beyond the record", 87, bounds + I32(0x40000000) + std::string(8, '\0')},
      {"poly-polygon counts beyond", 91, bounds + I32(2) + I32(6) + I32(3) + I32(3) + std::string(4, '\0')},
      {"Bezier-to cut short", 5, bounds + I32(3) + std::string(12, '\0')},
      {"pen cut short", 38, I32(1) + I32(0)},
      {"brush cut short", 39, I32(1)},
      {"window extent cut short", 9, I32(5)},
      {"select cut short", 37, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEmfBuilder b = Emf100x50();
    b.Brush(1, kSolid, 0).Select(1).BeginPath().MoveTo(1, 1).Record(c.type, c.fields);
    TPDFMetafile player;
    const std::string content = PlayBytes(b.Bytes(), &player);
    EXPECT_EQ(LastPaint(content), "") << content;
    EXPECT_TRUE(player.Notes().empty());
  }
  // A record size beyond the data ends the play; what came before stays.
  TEmfBuilder cut = Emf100x50();
  cut.Brush(1, kSolid, 0).Select(1).Poly(86, {{0, 0}, {1, 0}, {1, 1}}).RawRecord(86, 4000, bounds);
  cut.Poly(86, {{0, 0}, {1, 0}, {1, 1}});
  EXPECT_EQ(Count(PlayBytes(cut.Bytes()), "f*\n"), 1u);
}

// A header whose frame and reference-device sizes multiply past 64 bits (found by the fuzzer) plays
// at its own size; under the sanitizers the overflow itself fails the test.
TEST(MetafilePlayer, HugeReferenceDeviceSizesPlayWithoutOverflow) {
  const std::string data =
      ReadFileBytes(std::string(KAVREL_SOURCE_DIR) + "/tests/fuzz/seeds/metafile/frame-overflow.emf");
  ASSERT_FALSE(data.empty());
  TMetafile mf;
  if (!mf.LoadFromBytes(data)) GTEST_SKIP() << "the header no longer loads";
  TPDFMetafile player;
  player.Play(mf);
}

TEST(MetafilePlayer, TextRecords) {
  TPDFStructure structure;
  TPDFFont font(structure, "F1");
  font.CreateStandardFont("Helvetica", 5);
  font.SetStandardMetrics(5);
  const struct {
    const char* name;
    bool withFont;
    int32_t height;
    double size;
  } cases[] = {
      {"negative height", true, -10, 23},
      {"positive height", true, 10, 14},
      {"no font", false, -10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEmfBuilder b = Emf100x50();
    b.Font(1, c.height).Select(1).TextOut(50, 25, u"Hi\u20AC");
    TPDFMetafile player;
    if (c.withFont) player.SetFont(&font);
    const std::string content = PlayBytes(b.Bytes(), &player);
    if (!c.withFont) {
      EXPECT_EQ(content.find("BT"), std::string::npos) << content;
      EXPECT_EQ(content, "\n");
      continue;
    }
    EXPECT_NEAR(player.Painter().GetFontSize(), c.size, 1e-9);
    EXPECT_NE(content.find("/F1 " + std::to_string(static_cast<int>(c.size)) + " Tf"), std::string::npos) << content;
    EXPECT_NE(content.find("(Hi\x80)"), std::string::npos) << content;
    // The baseline lies the text height below the mapped reference point.
    const double height = player.Painter().GetTextHeight();
    EXPECT_GT(height, 0);
    EXPECT_NEAR(player.Painter().LastTextY, 500 - height, 1e-3) << content;
  }
}

TEST(MetafilePlayer, PlaceableFilesPlayInTheirBox) {
  const auto I16 = TEmfBuilder::I16;
  const auto I32 = TEmfBuilder::I32;
  // A 2 x 1 inch box at 1440 units per inch with no window record: the box is the window.
  std::string r = WmfRecord(0x02FC, I16(0) + I32(0) + I16(0)) + WmfRecord(0x012D, I16(0));
  r += WmfRecord(0x0324, I16(4) + I16(0) + I16(0) + I16(1440) + I16(0) + I16(1440) + I16(720) + I16(0) + I16(720));
  const std::string content = PlayBytes(PlaceableWmf(2880, 1440, 1440, r));
  EXPECT_NE(content.find("0 1000 m\n500.1736 1000 l\n500.1736 499.6525 l\n0 499.6525 l\nh\nf*\n"), std::string::npos)
      << content;
  // With its window records the file's own window counts.
  std::string w = WmfRecord(0x020C, I16(100) + I16(200)) + r;
  EXPECT_NE(PlayBytes(PlaceableWmf(2880, 1440, 1440, w)).find("7236.1809 "), std::string::npos);
}

// libEMF's file of a path with one Bezier-to record of two curves, then a line outside the path.
TEST(MetafilePlayer, LibEMFCurves) {
  const std::string data = LibEmfScene("curves");
  if (data.empty()) GTEST_SKIP() << "no libEMF fixture writer";
  TPDFMetafile player;
  const std::string content = PlayBytes(data, &player);
  EXPECT_EQ(Count(content, " c\n"), 2u) << content;
  EXPECT_NE(content.find("0 0 m\n0 0 m\n0 1000 500 1000 500 500 c\n500 0 1000 0 1000 1000 c\nh\nB*\n"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find("0 1000 m 1000 0 l S\n"), std::string::npos) << content;
  EXPECT_EQ(player.Notes(), (std::vector<std::string>{"%SetWindowOrg(0,0)", "%SetWindowExt(101,51)"}));
}

// Each play reaches its own player through the walk's context: two players at once on two threads keep
// their records apart.
TEST(MetafilePlayer, PlayersAtOnceKeepTheirOwnRecords) {
  TEmfBuilder a = Emf100x50(), b = Emf100x50();
  a.Brush(1, kSolid, 0xFF).Select(1);
  b.Pen(1, kSolid, 10, 0xFF00).Select(1);
  for (int i = 0; i < 400; ++i) {
    a.Poly(86, {{i % 100, 0}, {50, 50}, {0, i % 50}});
    b.MoveTo(i % 100, 0).LineTo(0, i % 50);
  }
  const std::string alone[2] = {PlayBytes(a.Bytes()), PlayBytes(b.Bytes())};
  const TMetafile files[2] = {Load(a.Bytes()), Load(b.Bytes())};
  for (int round = 0; round < 4; ++round) {
    std::string together[2];
    std::thread first([&] { together[0] = TPDFMetafile().Play(files[0]); });
    std::thread second([&] { together[1] = TPDFMetafile().Play(files[1]); });
    first.join();
    second.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
  }
}

TEST(MetafilePlayer, PlayIntoStreamStoresCompressedContent) {
  TEmfBuilder b = Emf100x50();
  b.Brush(1, kSolid, 0).Select(1).Poly(86, {{0, 0}, {100, 0}, {100, 50}});
  const TMetafile mf = Load(b.Bytes());
  TPDFStructure structure;
  TPDFStream* stream = structure.NewStream(std::string());
  TPDFMetafile player;
  player.PlayIntoStream(mf, *stream);
  TPDFMetafile again;
  const std::string expected = again.Play(mf);
  EXPECT_EQ(stream->Dictionary()->GetValue("Filter")->WriteToString(), "/FlateDecode");
  EXPECT_NE(stream->GetData(), expected);
  EXPECT_EQ(FlateDecodeString(stream->GetData()), expected);
}

TEST(MetafileImages, DocumentsRegisterThePlayer) {
  TKavrel k;
  k.NewDocument();
  ASSERT_TRUE(static_cast<bool>(TPDFImage::MetafilePlayer));
  TEmfBuilder b = Emf100x50();
  b.Brush(1, kSolid, 0).Select(1).Poly(86, {{0, 0}, {100, 0}, {100, 50}});
  EXPECT_EQ(TPDFImage::MetafilePlayer(b.Bytes(), ifkEMF, 101, 51), PlayBytes(b.Bytes()));
  EXPECT_EQ(TPDFImage::MetafilePlayer("no metafile", ifkEMF, 1, 1), "");
}

// Metafiles placed through the facade's image methods, saved, and rendered: the filled areas are dark
// where the records put them and the rest of the image's box stays light.
TEST(MetafileImages, PlacedMetafilesRenderWhereTheirRecordsFill) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdftoppm or qpdf missing";
  const auto I16 = TEmfBuilder::I16;
  const auto I32 = TEmfBuilder::I32;
  // EMF: 101 x 51 pixels; a black rectangle over the left half (x 0..50) and a black triangle in the
  // right half's lower part, drawn as a path.
  TEmfBuilder emf = Emf100x50();
  emf.Brush(1, kSolid, 0).Select(1).Pen(2, kNull, 0, 0).Select(2);
  emf.Poly(86, {{0, 0}, {50, 0}, {50, 50}, {0, 50}});
  emf.BeginPath().MoveTo(60, 50).LineTo(100, 50).LineTo(100, 30).CloseFigure().EndPath().FillPath();
  // WMF: 2 x 1 inch box, window 200 x 100; a black square in the top right quarter (x 100..200, y 0..50)
  // as a poly-polygon, under a null pen.
  std::string r = WmfRecord(0x020B, I16(0) + I16(0)) + WmfRecord(0x020C, I16(100) + I16(200));
  r += WmfRecord(0x02FC, I16(0) + I32(0) + I16(0)) + WmfRecord(0x012D, I16(0));
  r += WmfRecord(0x02FA, I16(5) + I16(0) + I16(0) + I32(0)) + WmfRecord(0x012D, I16(1));
  r += WmfRecord(0x0538,
                 I16(1) + I16(4) + I16(100) + I16(0) + I16(200) + I16(0) + I16(200) + I16(50) + I16(100) + I16(50));
  const std::string wmf = PlaceableWmf(2880, 1440, 1440, r);

  struct TBox {
    double l, b, w, h;
    bool dark;
  };
  struct TCase {
    std::string name;
    std::string data;
    std::string file;
    // Boxes in fractions of the image: left, bottom, width, height (y up), and whether they are dark.
    std::vector<TBox> boxes;
  };
  const std::vector<TBox> shapeBoxes = {{0.05, 0.1, 0.4, 0.8, true},
                                        {0.55, 0.55, 0.4, 0.4, false},
                                        {0.85, 0.03, 0.12, 0.12, true},
                                        {0.62, 0.3, 0.1, 0.2, false}};
  std::vector<TCase> cases = {
      {"emf", emf.Bytes(), "shapes.emf", shapeBoxes},
      {"wmf",
       wmf,
       "square.wmf",
       {{0.55, 0.55, 0.4, 0.4, true},
        {0.05, 0.05, 0.4, 0.9, false},
        {0.55, 0.05, 0.4, 0.4, false},
        {0.6, 0.6, 0.3, 0.3, true}}},
  };
  // The same shapes as libEMF writes them.
  if (const std::string written = LibEmfScene("shapes"); !written.empty())
    cases.push_back({"libEMF", written, "libemf.emf", shapeBoxes});
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.file);
    WriteFileBytes(path, c.data);
    TKavrel k;
    k.NewDocument();
    ASSERT_NE(k.AddImageFromFile(Utf8ToWide(path), 1), 0);
    // The image's box: left 100, bottom 400, 300 x 150 points (origin at the bottom left).
    const double left = 100, bottom = 400, width = 300, height = 150;
    ASSERT_EQ(k.DrawImage(left, bottom + height, width, height), 1);
    const std::string pdf = dir.File(c.name + ".pdf");
    ASSERT_EQ(k.SaveToFile(Utf8ToWide(pdf)), 1);
    EXPECT_EQ(ToolCheckProblems(pdf), "");
    const auto raster = RenderGray(pdf, 72);
    ASSERT_TRUE(raster.has_value());
    for (const auto& box : c.boxes) {
      const double gray =
          raster->MeanGray(left + box.l * width, bottom + box.b * height, box.w * width, box.h * height);
      if (box.dark)
        EXPECT_LT(gray, 40) << box.l << "," << box.b;
      else
        EXPECT_GT(gray, 215) << box.l << "," << box.b;
    }
    // Outside the image the page is white.
    EXPECT_GT(raster->MeanGray(left, bottom + height + 20, width, 50), 250);
  }
}
