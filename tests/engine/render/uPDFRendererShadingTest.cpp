// Shadings of every type and tiling and shading patterns drawn at 150 dpi beside pdftoppm's drawing of
// the same page: axes in every direction, degenerate axes and radii, Domain, Extend and Background,
// function-based shadings of sampled and calculator functions, a stitching function of many pieces,
// meshes in RGB, gray and tints, coloured, uncoloured, nested and stroked patterns, tiles on every side of the origin;
// then hostile ones that must end quickly, the same drawings from an encrypted copy, and corpus pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TObjects = std::vector<std::pair<int, std::string>>;

// Packs numbers of a mesh stream most significant bit first; Align pads to the next byte.
class TBits {
 public:
  // Writes the low bits of value, highest first, and drops whatever lies above them: Put(5, 3)
  // into an empty stream gives 101 and leaves the byte 0xA0. Later calls go on in the same byte,
  // so fields need not start on byte edges. Returns the object so that a vertex reads as one
  // chain.
  TBits& Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // A byte is added only when a bit is about to go into it, so a stream that ends on a byte
      // edge has no spare byte after it.
      if (FBit == 0) FData.push_back('\0');
      // FBit counts from the top of the byte: 0 sets 0x80, 7 sets 0x01. Zero bits need no write,
      // because the byte was added as zero.
      if ((value >> i) & 1) FData.back() = static_cast<char>(FData.back() | (0x80 >> FBit));
      FBit = (FBit + 1) % 8;
    }
    return *this;
  }
  // Drops the rest of an open byte, whose unused bits are already zero; after a whole byte it
  // changes nothing. The meshes here use 8-bit and 16-bit fields throughout, so their vertices end
  // on a byte edge anyway.
  TBits& Align() {
    FBit = 0;
    return *this;
  }
  // A point of 16-bit coordinates over 0..144 and 8-bit components over 0..1.
  TBits& Point(double x, double y) { return Put(Coordinate(x), 16).Put(Coordinate(y), 16); }
  // Writes one byte per component, 1 becoming 255 and 0.2 becoming 51. The number of components
  // has to match the colour pairs in the mesh's Decode array, or the reader loses its place in the
  // vertices that follow. Nothing is clamped, so values belong in 0..1.
  TBits& Colour(std::initializer_list<double> components) {
    for (double c : components) Put(static_cast<uint32_t>(std::lround(c * 255)), 8);
    return *this;
  }
  const std::string& Data() const { return FData; }

 private:
  // Undoes the Decode pair 0 144: 0 gives 0, 72 gives 32768 (32767.5 rounded away from zero) and
  // 144 gives 65535. There is no clamping; Put keeps 16 bits, so a larger value would wrap round
  // to the low end.
  static uint32_t Coordinate(double v) { return static_cast<uint32_t>(std::lround(v / 144 * 65535)); }
  std::string FData;
  // The next bit to write in the last byte of FData; 0 means that no byte is open and the next bit
  // starts one.
  int FBit = 0;
};

// Entries shared by the RGB meshes. The Decode pairs are x, y and then three components, which is
// the layout that Point followed by a three-part Colour writes. BitsPerFlag is left to the
// callers, since lattices carry no flags.
const char* const kMeshEntries =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /Decode [0 144 0 144 0 1 0 1 0 1]";

// Three triangles from five vertices, using each kind of edge flag. The three vertices with flag 0
// make the first triangle.
std::string FreeFormTriangles() {
  TBits b;
  b.Put(0, 8).Point(4, 4).Colour({1, 0, 0}).Align();
  b.Put(0, 8).Point(140, 10).Colour({0, 1, 0}).Align();
  b.Put(0, 8).Point(60, 140).Colour({0, 0, 1}).Align();
  // Flag 1 goes on from the last two vertices: the triangle is (140,10), (60,140) and this point.
  b.Put(1, 8).Point(140, 140).Colour({1, 1, 0}).Align();
  // Flag 2 keeps the first and last vertex of the triangle before it, so this one is (140,10),
  // (140,140), (100,70).
  b.Put(2, 8).Point(100, 70).Colour({0, 1, 1}).Align();
  return StreamObject(std::string("/ShadingType 4 /BitsPerFlag 8 ") + kMeshEntries, b.Data());
}

// Three rows of four vertices, making six cells. A vertex carries one number, the input of the
// Function, instead of a colour, so Decode ends with a single pair for it.
std::string Lattice() {
  TBits b;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) {
      // The middle row is moved 10 points to the right, so the cells are slanted and not plain
      // rectangles; its last vertex lands exactly on x = 144, the end of the Decode range.
      b.Point(8 + col * 42 + (row == 1 ? 10 : 0), 8 + row * 64);
      // Spreads the twelve vertices evenly over the byte in integer steps: the first gets 0, row 1
      // column 1 gets 5 * 255 / 11 = 115, the last 255.
      b.Put(static_cast<uint32_t>((row * 4 + col) * 255 / 11), 8).Align();
    }
  return StreamObject(
      "/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /VerticesPerRow 4 "
      "/Decode [0 144 0 144 0 1] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.9 0] /C1 [0 0.2 0.8] /N 1 >>",
      b.Data());
}

// Two Coons patches, the second on the first one's edge through points 4 to 7.
std::string CoonsPatches() {
  TBits b;
  b.Put(0, 8);
  // Twelve control points run round the outline, neighbouring sides sharing their corner. The
  // corners are points 1, 4, 7 and 10, here (10,10), (10,130), (70,134) and (70,10), and the four
  // colours follow in that order.
  const double first[12][2] = {{10, 10},  {10, 40}, {20, 90}, {10, 130}, {30, 140}, {50, 120},
                               {70, 134}, {76, 90}, {60, 40}, {70, 10},  {50, 20},  {30, 0}};
  for (auto& p : first) b.Point(p[0], p[1]);
  b.Colour({1, 0, 0}).Colour({0, 1, 0}).Colour({0, 0, 1}).Colour({1, 1, 0}).Align();
  // Flag 1 takes over the side from (10,130) to (70,134) together with its corner colours, green
  // and blue. That is why only eight points and two colours follow; a full set of twelve and four
  // would be read as the start of another patch.
  b.Put(1, 8);
  const double second[8][2] = {{100, 140}, {120, 130}, {140, 134}, {136, 90}, {140, 40}, {134, 4}, {110, 20}, {90, 0}};
  for (auto& p : second) b.Point(p[0], p[1]);
  b.Colour({1, 0, 1}).Colour({0, 1, 1}).Align();
  return StreamObject(std::string("/ShadingType 6 /BitsPerFlag 8 ") + kMeshEntries, b.Data());
}

// A patch with 16 control points: the first twelve go round the outline as in a Coons patch and
// the last four lie inside, bending the colours within the patch. The four colours belong to the
// corners (10,10), (10,134), (134,134) and (134,10).
std::string TensorPatch() {
  TBits b;
  b.Put(0, 8);
  const double points[16][2] = {{10, 10},   {0, 50},   {20, 100},  {10, 134}, {50, 144}, {90, 120},
                                {134, 134}, {120, 90}, {144, 40},  {134, 10}, {90, 20},  {50, 0},
                                {40, 40},   {40, 100}, {100, 100}, {110, 30}};
  for (auto& p : points) b.Point(p[0], p[1]);
  b.Colour({1, 0.5, 0}).Colour({0, 0.6, 0.2}).Colour({0.1, 0, 1}).Colour({1, 1, 1}).Align();
  return StreamObject(std::string("/ShadingType 7 /BitsPerFlag 8 ") + kMeshEntries, b.Data());
}

// Two triangles of one CMYK colour over the left half of the page.
std::string OneColourCMYKTriangles() {
  TBits b;
  // The fourth vertex has flag 1 and so reuses the edge from (72,0) to (0,144); the two triangles
  // fill the left half without a gap or overlap. The components become the bytes 51, 153, 255 and
  // 102, which decode to exactly 0.2, 0.6, 1 and 0.4, so the mesh can be compared with a plain
  // fill of those numbers.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{72, 0}, std::pair{0, 144}, std::pair{72, 144}})
    b.Put(x == 72 && y == 144 ? 1 : 0, 8).Point(x, y).Colour({0.2, 0.6, 1, 0.4}).Align();
  return StreamObject(
      "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceCMYK /BitsPerCoordinate 16 /BitsPerComponent 8 "
      "/Decode [0 144 0 144 0 1 0 1 0 1 0 1]",
      b.Data());
}

// The triangles of FreeFormTriangles in DeviceGray.
std::string FreeFormTrianglesGray() {
  // Same points and flags as in the RGB mesh, but one component a vertex, so Decode has a single
  // colour pair.
  TBits b;
  b.Put(0, 8).Point(4, 4).Colour({0.1}).Align();
  b.Put(0, 8).Point(140, 10).Colour({0.9}).Align();
  b.Put(0, 8).Point(60, 140).Colour({0.5}).Align();
  b.Put(1, 8).Point(140, 140).Colour({0}).Align();
  b.Put(2, 8).Point(100, 70).Colour({1}).Align();
  return StreamObject(
      "/ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 16 /BitsPerComponent 8 "
      "/Decode [0 144 0 144 0 1]",
      b.Data());
}

// A lattice whose vertices carry the tint of a Separation space, no function.
std::string LatticeOfTints() {
  TBits b;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) {
      b.Point(8 + col * 42, 8 + row * 64 + (col == 2 ? 12 : 0));
      // Tints of 0, 85, 170 and 255, that is 0, 1/3, 2/3 and 1, moving one column along with each
      // row. The Separation space turns them into colours from white to blue by its own function.
      b.Put(static_cast<uint32_t>(((row + col) % 4) * 85), 8).Align();
    }
  return StreamObject(
      "/ShadingType 5 /ColorSpace [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] "
      "/C1 [0.1 0.3 0.8] /N 1 >>] /BitsPerCoordinate 16 /BitsPerComponent 8 /VerticesPerRow 4 /Decode [0 144 0 144 0 "
      "1]",
      b.Data());
}

// A stitching function of count pieces, alternately red and blue, over 0..1.
std::string StitchedBands(int count) {
  std::string bounds, encode, functions;
  for (int i = 0; i < count; ++i) {
    // There is one bound fewer than there are pieces, because the ends of the Domain are not
    // listed; the first piece therefore adds none.
    if (i > 0) bounds += std::to_string(static_cast<double>(i) / count) + " ";
    // Each piece maps its own stretch back onto the full 0..1 of its function.
    encode += "0 1 ";
    functions += i % 2 ? "7 0 R " : "6 0 R ";
  }
  return "<< /FunctionType 3 /Domain [0 1] /Bounds [" + bounds + "] /Encode [" + encode + "] /Functions [" + functions +
         "] >>";
}

// An exponent of 1 makes the blend linear, so halfway along the colour is equal parts red and
// blue.
const char* const kRedToBlue = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

// The coords are x0 y0 x1 y1. Entries such as Extend go in more; without it neither end is
// extended and the page beyond the axis stays bare.
std::string Axial(const std::string& coords, const std::string& more = "") {
  return std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [") + coords + "] " + kRedToBlue + " " + more +
         " >>";
}
// The coords are two circles, x0 y0 r0 x1 y1 r1, the first red and the second blue. The result is
// a whole dictionary, so it can stand as an object or be set straight into a shading pattern.
std::string Radial(const std::string& coords, const std::string& more = "") {
  return std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [") + coords + "] " + kRedToBlue + " " + more +
         " >>";
}

// A tiling pattern of the cell content; the entries given first.
std::string Tiling(const std::string& entries, const std::string& cell) {
  return StreamObject("/Type /Pattern /PatternType 1 /TilingType 1 " + entries, cell);
}

struct TFixture {
  const char* Name;
  std::string Content;
  // The inside of the page's resource dictionary, without its brackets, which FixtureFile adds.
  std::string Resources;
  TObjects Objects;  // numbered from 5
};

// A page of 144 x 144 points (300 pixels a side at 150 dpi) with the content as object 4.
std::string FixtureFile(const TFixture& f) {
  // Works on a copy, so the fixture itself keeps only its own objects and can be used for several
  // files.
  TObjects objects = f.Objects;
  objects.emplace_back(4, StreamObject("", f.Content));
  return OnePageDocument("/MediaBox [0 0 144 144] /Contents 4 0 R /Resources << " + f.Resources + " >>", "", objects);
}

// Sized for a 20 x 20 cell: red at the lower left, blue at the upper right, a smaller green square
// at the lower right and nothing at the upper left. As no two quarters are alike, a cell that is
// turned, mirrored or displaced shows in the picture.
const std::string kCheckerCell = "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 10 10 10 re f 0 0.6 0 rg 12 2 6 6 re f";

// Builds the list afresh on each call. Two tests walk it, so an entry added here must both come
// close to pdftoppm's drawing at 150 dpi and paint more than a twentieth of its page. The strings
// below name object 5 as the shading or pattern under test; objects from 6 on are what it refers
// to, such as functions or an inner pattern.
std::vector<TFixture> Fixtures() {
  const std::string sh = "/Shading << /Sh 5 0 R >>";
  const std::string pattern = "/Pattern << /P 5 0 R >>";
  // Covers the whole page, so the tiles on all sides of the pattern's origin are needed. Fixtures
  // that paint a smaller area or clip first write their own content.
  const std::string fillPattern = "/Pattern cs /P scn 0 0 144 144 re f";
  return {
      {"AxialHorizontalExtend", "/Sh sh", sh, {{5, Axial("30 0 114 0", "/Extend [true true]")}}},
      {"AxialVerticalAxisExtend", "/Sh sh", sh, {{5, Axial("0 30 0 114", "/Extend [true true]")}}},
      {"AxialDiagonalNoExtend", "q 10 10 124 124 re W n /Sh sh Q", sh, {{5, Axial("20 20 120 110")}}},
      {"AxialOneEndExtended", "/Sh sh", sh, {{5, Axial("120 30 30 100", "/Extend [false true]")}}},
      {"AxialPointAxisExtend",
       "0 1 0 rg 0 0 144 144 re f /Sh sh",
       sh,
       {{5, Axial("72 72 72 72", "/Extend [true true]")}}},
      {"AxialDomainStitched",
       "/Sh sh",
       sh,
       {{5,
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 144 144] /Domain [2 4] /Extend [true true] "
         "/Function << /FunctionType 3 /Domain [2 4] /Bounds [3] /Encode [0 1 0 1] /Functions [6 0 R 7 0 R] >> >>"},
        {6, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >>"},
        {7, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [1 0 1] /N 2 >>"}}},
      {"AxialUnderMatrixInClip",
       "q 10 10 100 120 re W n 1 0 0 1 20 10 cm 0.5 0.3 -0.2 0.8 0 0 cm /Sh sh Q",
       sh,
       {{5, Axial("0 0 140 0", "/Extend [true false]")}}},
      {"RadialExtend", "/Sh sh", sh, {{5, Radial("60 60 10 80 80 60", "/Extend [true true]")}}},
      {"RadialNoExtend", "0.9 g 0 0 144 144 re f /Sh sh", sh, {{5, Radial("50 70 5 90 70 50")}}},
      {"RadialEqualRadiiExtend", "/Sh sh", sh, {{5, Radial("40 72 30 104 72 30", "/Extend [true true]")}}},
      {"RadialTinyRadiusDifference", "/Sh sh", sh, {{5, Radial("40 72 30 104 72 30.0001", "/Extend [true true]")}}},
      {"RadialSameCentre", "/Sh sh", sh, {{5, Radial("72 72 0 72 72 60", "/Extend [false true]")}}},
      {"FunctionBased",
       "/Sh sh",
       sh,
       {{5,
         "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [120 0 0 120 12 12] /Function 6 0 R >>"},
        {6, StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy mul }")}}},
      {"FunctionBasedSampledTurned",
       "/Sh sh",
       sh,
       {{5,
         "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [100 30 -20 110 30 4] /Function 6 0 R "
         ">>"},
        {6, StreamObject("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [3 3] /BitsPerSample 8",
                         std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF"
                                     "\xFF\xFF\x00\x80\x80\x80\x00\xFF\xFF"
                                     "\x00\x00\x00\xFF\x00\xFF\xFF\xFF\xFF",
                                     27))}}},
      {"FunctionBasedCalculatorOverWideDomain",
       "/Sh sh",
       sh,
       {{5,
         "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [-2 2 -2 2] /Matrix [30 0 0 30 72 72] /Function 6 0 R "
         ">>"},
        {6, StreamObject("/FunctionType 4 /Domain [-2 2 -2 2] /Range [0 1 0 1 0 1]",
                         "{ 2 copy dup mul exch dup mul add sqrt 0.35 mul 3 1 roll 0.25 mul 0.5 add exch 0.25 mul "
                         "0.5 add exch }")}}},
      {"FreeFormTriangles", "/Sh sh", sh, {{5, FreeFormTriangles()}}},
      {"FreeFormTrianglesGray", "/Sh sh", sh, {{5, FreeFormTrianglesGray()}}},
      {"LatticeOfSeparationTints", "/Sh sh", sh, {{5, LatticeOfTints()}}},
      {"LatticeWithFunction", "/Sh sh", sh, {{5, Lattice()}}},
      {"CoonsPatches", "/Sh sh", sh, {{5, CoonsPatches()}}},
      {"TensorPatch", "/Sh sh", sh, {{5, TensorPatch()}}},
      {"IndexedSpace",
       "/Sh sh",
       sh,
       {{5,
         "<< /ShadingType 2 /ColorSpace [/Indexed /DeviceRGB 2 <FF000000C0000000FF>] /Coords [0 0 144 0] "
         "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [2] /N 1 >> >>"}}},
      {"LabSpace",
       "/Sh sh",
       sh,
       {{5,
         "<< /ShadingType 2 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] "
         "/Coords [0 0 0 144] /Function << /FunctionType 2 /Domain [0 1] /C0 [40 60 -60] /C1 [85 -50 70] /N 1 >> "
         ">>"}}},
      {"ShadingPatternWithBackground",
       "/Pattern cs /P scn 10 10 124 124 re f",
       pattern,
       {{5,
         "<< /Type /Pattern /PatternType 2 /Matrix [1 0 0 1 10 10] /Shading << /ShadingType 2 /ColorSpace "
         "/DeviceRGB /Coords [30 0 90 0] /Background [0 1 0] " +
             std::string(kRedToBlue) + " >> >>"}}},
      {"ShadingPatternStroked",
       "/Pattern CS /P SCN 10 w 20 20 m 124 124 l 124 20 l S 0 g 20 124 m 70 124 l S",
       pattern,
       {{5, "<< /PatternType 2 /Shading " + Radial("72 72 0 72 72 80", "/Extend [false true]") + " >>"}}},
      {"TilingOnEverySideOfTheOrigin",
       fillPattern,
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Matrix [1 0 0 1 71 73] /Resources << >>",
                   kCheckerCell)}}},
      {"TilingTurnedWithGaps",
       "q 10 10 124 124 re W n " + fillPattern + " Q",
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 16 16] /XStep 24 /YStep 21 /Matrix [0.866 0.5 -0.5 0.866 30 40] "
                   "/Resources << >>",
                   "1 0.5 0 rg 0 0 16 16 re f 0 0 0.5 RG 2 w 0 0 m 16 16 l S")}}},
      {"TilingMirroredWithGaps",
       "q 8 6 128 130 re W n " + fillPattern + " Q",
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 14 14] /XStep 19 /YStep 17 /Matrix [-1 0 0 -1 100.3 90.6] "
                   "/Resources << >>",
                   kCheckerCell)}}},
      {"TilingCellOverlapsItsStep",
       fillPattern,
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [-6 -6 26 26] /XStep 20 /YStep 20 /Resources << >>",
                   "0 0 1 rg -6 -6 8 8 re f 1 0 0 rg 18 18 8 8 re f")}}},
      // What a cell paints past its BBox is cut off: the gaps between the cells stay bare.
      {"TilingCellPaintsPastItsBBox",
       fillPattern,
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 14.4 14.4] /XStep 28.8 /YStep 28.8 /Matrix [1 0 0 1 7.2 7.2] "
                   "/Resources << >>",
                   "0 0 1 rg -4 -4 24 24 re f 1 0 0 rg 3 3 6 6 re f")}}},
      {"TilingNested",
       "/Pattern cs /P scn 10 10 124 124 re f",
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 40 40] /XStep 40 /YStep 40 /Resources << /Pattern << /Q 6 0 R >> >>",
                   "/Pattern cs /Q scn 0 0 30 30 re f 0 0 1 rg 30 30 10 10 re f")},
        {6, Tiling("/PaintType 1 /BBox [0 0 6 6] /XStep 6 /YStep 6 /Resources << >>", "1 0 0 rg 0 0 3 3 re f")}}},
      {"TilingUncoloured",
       "/Cs cs 0 0.5 1 /P scn 0 0 144 144 re f 1 0 0 /P scn 40 40 60 60 re f",
       pattern + " /ColorSpace << /Cs [/Pattern /DeviceRGB] >>",
       {{5, Tiling("/PaintType 2 /BBox [0 0 12 12] /XStep 12 /YStep 12 /Resources << >>",
                   "0 0 6 6 re f 6 6 m 12 9 l 6 12 l f")}}},
      {"TilingStroked",
       "/Pattern CS /P SCN 14 w 10 30 m 130 40 l 20 120 l h S",
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>", kCheckerCell)}}},
      {"TilingWithShadingInside",
       fillPattern,
       pattern + " /Shading << /S 6 0 R >>",
       {{5, Tiling("/PaintType 1 /BBox [0 0 36 36] /XStep 36 /YStep 36 /Resources << /Shading << /S 6 0 R >> >>",
                   "q 0 0 30 30 re W n /S sh Q")},
        {6, Axial("0 0 30 30")}}},
  };
}

// The file's page at 150 dpi beside pdftoppm's drawing, and the CPU time the drawing took.
double DistanceToPdftoppm(const std::string& file, double& seconds) {
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  TPageRender r(file);
  EXPECT_TRUE(r.Loaded);
  // Must be set before Render and equal the resolution given to pdftoppm below, so that both
  // bitmaps have the same scale.
  r.Renderer.Resolution = 150;
  // The clock covers the drawing alone, not the loading of the file or the run of pdftoppm.
  const double start = ThreadCpuSeconds();
  r.Render();
  seconds = ThreadCpuSeconds() - start;
  std::optional<TBitmap> theirs = PdftoppmPage(path, 1, 150);
  EXPECT_TRUE(theirs.has_value());
  // With nothing to compare against, the distance is 1.0, far above the limit of 0.04, so the
  // caller's check fails too.
  return theirs ? NormalisedRMSE(r.Renderer.Bitmap, *theirs, 4) : 1.0;
}

}  // namespace

TEST(PDFRendererShading, FixturesMatchPdftoppmAt150Dpi) {
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  for (const TFixture& f : Fixtures()) {
    SCOPED_TRACE(f.Name);
    double seconds = 0;
    const double distance = DistanceToPdftoppm(FixtureFile(f), seconds);
    // Printed for passing fixtures as well, so that a distance creeping towards the limit can be
    // noticed.
    std::printf("%-32s %.4f (%.2f s)\n", f.Name, distance, seconds);
    EXPECT_LE(distance, 0.04);
    // Took 0.20 s of CPU under the sanitizers on a busy machine: 51x headroom.
    EXPECT_CPU_TAKEN_WITHIN(seconds, 10.0);
  }
}

// An axis under a stitching function of 200 pieces, alternately red and blue, drawn at 600 dpi (bands of
// six pixels): every pixel has the colour of the piece at its centre, but where a bound lies within half
// a pixel of it. A table of a few hundred colours over the axis would move the bounds by more.
TEST(PDFRendererShading, AStitchingFunctionOfManyPiecesKeepsEveryBound) {
  // 144 points at 600 dpi are 1200 pixels, which gives each of the 200 pieces six. Objects 6 and 7
  // have equal C0 and C1, so a piece has one flat colour and a pixel shows clearly which piece it
  // was taken from.
  constexpr int kPieces = 200;
  TFixture f{
      "Bands",
      "/Sh sh",
      "/Shading << /Sh 5 0 R >>",
      {{5, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 144 0] /Function " + StitchedBands(kPieces) + " >>"},
       {6, "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 0 0] /N 1 >>"},
       {7, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 0 1] /N 1 >>"}}};
  TPageRender r(FixtureFile(f));
  r.Renderer.Resolution = 600;
  const TBitmap& page = r.Render();
  // The sums below divide by the width, and the row read, 600, is the middle of a page this size;
  // another size would make both meaningless, so the test stops here.
  ASSERT_EQ(page.Width(), 1200);
  int wrong = 0;
  for (int32_t x = 0; x < page.Width(); ++x) {
    // Measured at the pixel's centre: column 8 is 8.5 / 1200 * 200 = 1.417, inside piece 1.
    const double position = (x + 0.5) / page.Width() * kPieces;  // in pieces
    // The distance to the nearest whole piece number, turned back into pixels: for column 8 it is
    // 0.417 * 6 = 2.5, so the column is checked.
    const double pixelsToBound = std::fabs(position - std::round(position)) * page.Width() / kPieces;
    if (pixelsToBound < 0.5) continue;
    // TColor holds blue in its high byte, so 0xFF0000 is blue, the colour of the odd pieces, and
    // 0x0000FF is red.
    const TColor expected = static_cast<int>(position) % 2 ? 0xFF0000u : 0x0000FFu;
    // Counts every wrong column but names the first three, which keeps a wholly misplaced drawing
    // from flooding the output.
    if (page.GetPixelColor(x, 600) != expected && ++wrong <= 3) ADD_FAILURE() << "column " << x;
  }
  EXPECT_EQ(wrong, 0);
}

// A mesh whose vertices all carry one CMYK colour paints the colour a CMYK fill of it paints, inside
// and up to its edges.
TEST(PDFRendererShading, AMeshOfOneCMYKColourPaintsThatColour) {
  // The mesh covers the left half and an ordinary fill with the same four numbers the right half,
  // so both colours come from one drawing and no expected RGB value has to be written down.
  TPageRender r(FixtureFile({"OneColour",
                             "/Sh sh 0.2 0.6 1 0.4 k 72 0 72 144 re f",
                             "/Shading << /Sh 5 0 R >>",
                             {{5, OneColourCMYKTriangles()}}}));
  r.Renderer.Resolution = 150;
  const TBitmap& page = r.Render();
  // The page is 300 pixels wide; column 225 is the middle of the right half, well inside the plain
  // fill.
  const TColor fill = page.GetPixelColor(225, 150);
  // If neither the mesh nor the fill painted, white would match white below; this rules that out.
  EXPECT_NE(fill, 0xFFFFFFu);
  // The probes lie on both sides of the edge the triangles share and run from column 2 to column
  // 147, close to where the mesh ends at 150.
  for (int32_t y = 2; y < 298; y += 37)
    for (int32_t x = 2; x < 148; x += 29) EXPECT_EQ(page.GetPixelColor(x, y), fill) << x << ", " << y;
}

// Something is drawn at all: a blank page would sit close to pdftoppm's drawing of a small shading.
TEST(PDFRendererShading, FixturesPaintWhereThePageWouldBeBlank) {
  for (const TFixture& f : Fixtures()) {
    SCOPED_TRACE(f.Name);
    TPageRender r(FixtureFile(f));
    const TBitmap& bitmap = r.Render();
    int64_t painted = 0;
    // The comparison counts as 0 or 1, so this adds up the pixels that are not white.
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      for (int32_t x = 0; x < bitmap.Width(); ++x) painted += bitmap.GetPixelColor(x, y) != 0xFFFFFF;
    // More than one pixel in twenty must be painted, a low bar that fixtures with gaps or without
    // extended ends still have to clear.
    EXPECT_GT(painted, bitmap.Width() * bitmap.Height() / 20);
  }
}

// Patterns that refuse to tile or nest without end, and shadings whose data claims far more than it holds
// or asks for far more work than a page can take: each draws what it can and ends promptly.
TEST(PDFRendererShading, HostilePatternsAndShadingsEndPromptly) {
  std::string deepChain;
  TObjects chain;
  // Objects 5 to 44, each a tile that paints a small square and fills the rest with the next
  // object as its pattern. The last one names object 45, which the fixture does not hold.
  for (int i = 0; i < 40; ++i)
    chain.emplace_back(5 + i,
                       Tiling("/PaintType 1 /BBox [0 0 50 50] /XStep 50 /YStep 50 /Resources << /Pattern << /N " +
                                  std::to_string(6 + i) + " 0 R >> >>",
                              "0.5 g 0 0 10 10 re f /Pattern cs /N scn 10 10 40 40 re f"));
  TBits huge;
  // Flag 0 throughout makes 20,000 separate triangles with corners on the page's corners: the
  // first is (144,144), (0,0), (144,0), half the page. At 8 bytes a vertex the stream is 480,000
  // bytes long; the lattice case below reuses it while claiming four billion vertices in a row.
  for (int i = 0; i < 60000; ++i)
    huge.Put(0, 8).Point(i % 2 ? 0 : 144, i % 3 ? 0 : 144).Colour({0.5, 0.2, 0.1}).Align();
  TBits patches;
  // 3000 Coons patches of 61 bytes each. All their control points are corners of the page, so the
  // outlines cross themselves again and again and each patch spreads over a large area.
  for (int i = 0; i < 3000; ++i) {
    patches.Put(0, 8);
    for (int k = 0; k < 12; ++k) patches.Point(k % 2 ? 0 : 144, k % 3 ? 144 : 0);
    patches.Colour({1, 0, 0}).Colour({0, 1, 0}).Colour({0, 0, 1}).Colour({1, 1, 0}).Align();
  }
  const std::string pattern = "/Pattern << /P 5 0 R >>";
  const std::string fill = "/Pattern cs /P scn 0 0 144 144 re f";
  // The case with the zero step has to stay first, because the check after the loop picks it out
  // by index.
  const std::vector<TFixture> cases = {
      {"XStepZero",
       fill,
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 20 20] /XStep 0 /YStep 20 /Resources << >>", kCheckerCell)}}},
      {"YStepNotANumber",
       fill,
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 20 20] /XStep 20 /YStep /Big /Resources << >>", kCheckerCell)}}},
      {"TinyStepHugeBox",
       fill,
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [-1e9 -1e9 1e9 1e9] /XStep 1e-6 /YStep 1e-6 /Resources << >>", kCheckerCell)}}},
      {"HugeStepTinyMatrix",
       fill,
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 1e30 1e30] /XStep 1e30 /YStep 1e30 /Matrix [1e-28 0 0 1e-28 0 0] "
                   "/Resources << >>",
                   kCheckerCell)}}},
      {"PatternDrawingItself",
       fill,
       pattern,
       {{5, Tiling("/PaintType 1 /BBox [0 0 30 30] /XStep 30 /YStep 30 /Resources << /Pattern << /P 5 0 R >> >>",
                   "0 0 1 rg 0 0 10 10 re f /Pattern cs /P scn 10 10 20 20 re f")}}},
      {"FortyNestedPatterns", fill, pattern, chain},
      {"ManyPageSizedTriangles",
       "/Sh sh",
       "/Shading << /Sh 5 0 R >>",
       {{5, StreamObject(std::string("/ShadingType 4 /BitsPerFlag 8 ") + kMeshEntries, huge.Data())}}},
      {"ManyPageSizedPatches",
       "/Sh sh",
       "/Shading << /Sh 5 0 R >>",
       {{5, StreamObject(std::string("/ShadingType 6 /BitsPerFlag 8 ") + kMeshEntries, patches.Data())}}},
      {"LatticeRowOfBillions",
       "/Sh sh",
       "/Shading << /Sh 5 0 R >>",
       {{5, StreamObject(std::string("/ShadingType 5 /VerticesPerRow 4000000000 ") + kMeshEntries, huge.Data())}}},
      {"TruncatedMeshAndBadBits",
       "/Sh sh /T sh",
       "/Shading << /Sh 5 0 R /T 6 0 R >>",
       {{5, StreamObject(std::string("/ShadingType 7 /BitsPerFlag 8 ") + kMeshEntries, patches.Data().substr(0, 77))},
        {6,
         StreamObject("/ShadingType 4 /BitsPerFlag 0 /BitsPerCoordinate 64 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                      "/Decode [0 1 0 1 0 1 0 1 0 1]",
                      "abc")}}},
      {"AxialAndRadialFarOutside",
       "/A sh /B sh /C sh",
       "/Shading << /A 5 0 R /B 6 0 R /C 7 0 R >>",
       {{5, Axial("1e300 0 -1e300 0", "/Extend [true true]")},
        {6, Radial("0 0 1e300 1 1 1e300", "/Extend [true true]")},
        {7, Radial("0 0 0 0 0 0", "/Extend [true true]")}}},
  };
  // The pictures are not compared with anything here; what counts is that each drawing comes back
  // within its CPU limit.
  for (const TFixture& f : cases) {
    SCOPED_TRACE(f.Name);
    TPageRender r(FixtureFile(f));
    r.Renderer.Resolution = 150;
    // Taken after the file is built and loaded, so the limit applies to the drawing alone.
    const double start = ThreadCpuSeconds();
    r.Render();
    // Took 3.35 s of CPU under the sanitizers on a busy machine: 9x headroom.
    EXPECT_CPU_WITHIN(start, 30.0);
  }
  // A zero step draws nothing: the page stays white.
  TPageRender zero(FixtureFile(cases[0]));
  const TBitmap& page = zero.Render();
  // Looks at every seventh pixel both ways, and ASSERT stops at the first coloured one instead of
  // reporting them all.
  for (int32_t y = 0; y < page.Height(); y += 7)
    for (int32_t x = 0; x < page.Width(); x += 7) ASSERT_EQ(page.GetPixelColor(x, y), 0xFFFFFFu);
}

// Shadings with stream functions, a mesh stream and a tiling pattern, all deciphered from a copy that qpdf
// encrypts, draw what the plain file draws.
TEST(PDFRendererShading, EncryptedStreamsDrawLikeThePlainFile) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  // Each kind of stream is on the page at once: object 8 holds the samples of the axial shading's
  // function, object 6 the mesh and object 7 the pattern's cell. A stream left enciphered would
  // alter its part of the picture.
  TFixture f{"Encrypted",
             "/S sh /M sh /Pattern cs /P scn 0 0 50 144 re f",
             "/Shading << /S 5 0 R /M 6 0 R >> /Pattern << /P 7 0 R >>",
             {{5, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 144 0] /Function 8 0 R >>"},
              {6, FreeFormTriangles()},
              {7, Tiling("/PaintType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>", kCheckerCell)},
              {8, StreamObject("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8",
                               std::string("\xFF\x00\x00\x00\x80\xFF", 6))}}};
  auto [plain, encrypted] = RenderPlainAndEncrypted(FixtureFile(f));
  // An empty bitmap would equal another empty one, and the sizes are settled first so that a
  // failure tells a wrong size from wrong pixels.
  ASSERT_FALSE(plain.Empty());
  ASSERT_EQ(plain.Width(), encrypted.Width());
  ASSERT_EQ(plain.Height(), encrypted.Height());
  // Exact equality with no tolerance, as the same renderer draws the same page both times.
  EXPECT_EQ(plain.Pixels(), encrypted.Pixels());
  int64_t coloured = 0;
  for (int32_t y = 0; y < plain.Height(); ++y)
    for (int32_t x = 0; x < plain.Width(); ++x) {
      const TColor c = plain.GetPixelColor(x, y);
      // A pixel counts when its three components are not all equal, which leaves out white paper
      // as well as black and grey.
      coloured += TColorRed(c) != TColorGreen(c) || TColorGreen(c) != TColorBlue(c);
    }
  // More than half the page must be coloured, so two equally blank drawings cannot pass as a
  // match.
  EXPECT_GT(coloured, plain.Width() * plain.Height() / 2);
}
