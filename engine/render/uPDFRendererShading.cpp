// Shadings and patterns of the renderer: the shading dictionaries and mesh streams read into a painter
// that colours device pixels, the tiling cells drawn once onto a transparent surface and repeated, and
// the painting of a device area in strips, masked by the path being filled or stroked.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/render/uPDFCanvasTarget.h"
#include "engine/render/uPDFRenderer.h"

namespace kavrel {

namespace {

// Colours of the table over the parameter of axial, radial and mesh shadings with a function: at least
// kTableSize, kTableEntriesPerPiece for every piece of a stitching function, at most kMaxTableSize.
constexpr int32_t kTableSize = 512;
constexpr int32_t kTableEntriesPerPiece = 16;
constexpr int32_t kMaxTableSize = 16384;
constexpr size_t kMaxShadingValues = TPDFColorSpaceEntry::kMaxComponents;
// A function-based shading samples its function at the nodes of a grid over its domain, one node every
// kGridSpacing device pixels and at most kMaxGridCells cells a side, and interpolates between them.
constexpr double kGridSpacing = 2;
constexpr int32_t kMaxGridCells = 256;
// Cuts of a patch side, at most.
constexpr int32_t kMaxPatchGrid = 24;

uint8_t UnitByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(std::nearbyint(v * 255));
}

// A straight-alpha pixel of a 32-bit strip (bytes blue, green, red, alpha).
inline void PutPixel(uint8_t* p, const uint8_t rgb[3]) {
  p[0] = rgb[2];
  p[1] = rgb[1];
  p[2] = rgb[0];
  p[3] = 255;
}

// Reads numbers of a mesh stream most significant bit first; a read past the end fails.
class TBitReader {
 public:
  explicit TBitReader(const std::string& data) : FData(data) {}
  bool Read(int32_t bits, uint32_t& value) {
    if (bits < 1 || bits > 32) return false;
    if (FBit + static_cast<uint64_t>(bits) > static_cast<uint64_t>(FData.size()) * 8) return false;
    uint64_t v = 0;
    for (int32_t left = bits; left > 0;) {
      const size_t byte = static_cast<size_t>(FBit >> 3);
      const int32_t offset = static_cast<int32_t>(FBit & 7);
      const int32_t take = std::min(left, 8 - offset);
      const uint32_t chunk = (static_cast<uint8_t>(FData[byte]) >> (8 - offset - take)) & ((1u << take) - 1);
      v = (v << take) | chunk;
      left -= take;
      FBit += static_cast<uint64_t>(take);
    }
    value = static_cast<uint32_t>(v);
    return true;
  }
  void Align() { FBit = (FBit + 7) & ~uint64_t{7}; }
  bool AtEnd() const { return FBit >= static_cast<uint64_t>(FData.size()) * 8; }

 private:
  const std::string& FData;
  uint64_t FBit = 0;
};

// Mesh vertices carry at most this many colour values (a function's parameter, or the components).
constexpr size_t kMaxVertexValues = 8;

struct TVertex {
  double X = 0, Y = 0;  // device
  double V[kMaxVertexValues] = {};
  double Rgb[3] = {};  // without a function: the colour of V, red, green, blue in 0..1
};

// A corner of a triangle as the mesh keeps it for painting: with a function its parameter in C[0], without
// one its colour, red, green, blue in 0..1 (a third of a read vertex's bytes: a mesh may hold many).
struct TMeshPoint {
  double X = 0, Y = 0;  // device
  double C[3] = {};
};

// One shading read from its object, able to colour device pixels.
class TShadingPainter {
 public:
  TShadingPainter(TPDFRenderer& renderer, TPDFObject* object, const TFloatMatrix& matrix) : R(renderer), M(matrix) {
    Usable = Read(R.Resolved(object));
  }

  bool Usable = false;
  int32_t Type = 0;
  bool HasBackground = false;

  // Colours the strip's pixels (device origin x0, y0) that the shading covers; with background the
  // others get the Background colour (within the BBox). Counts the pixels visited into work.
  void Paint(TBitmap& strip, int32_t x0, int32_t y0, bool background, int64_t& work);

 private:
  bool Read(TPDFObject* object);
  bool ReadFunctions(TPDFObject* entry, int32_t inputs);
  // The components of the inputs through the functions (or, without any, the inputs), their count.
  size_t Components(const double* inputs, size_t count, double* components);
  // Their colour.
  void Colour(const double* inputs, size_t count, uint8_t rgb[3]);
  void BuildTable(double t0, double t1);
  bool ReadMesh(TPDFStream* stream);
  // Adds a triangle of vertices whose colours (without a function) are converted already.
  void AddTriangle(const TVertex& a, const TVertex& b, const TVertex& c);
  void AddPatch(const TFloatPoint (&points)[16], const double (&corner)[4][kMaxShadingValues]);
  void PaintAxialRadial(TBitmap& strip, int32_t x0, int32_t y0, bool background, int64_t& work);
  void PaintFunction(TBitmap& strip, int32_t x0, int32_t y0, bool background, int64_t& work);
  void PaintMesh(TBitmap& strip, int32_t x0, int32_t y0, bool background, int64_t& work);
  bool InBBox(double x, double y) const {
    return !FHasBBox || (x >= FBBox[0] && x <= FBBox[2] && y >= FBBox[1] && y <= FBBox[3]);
  }
  // Samples the nodes of row j of a function-based shading's grid.
  void FillGridRow(int32_t j);

  TPDFRenderer& R;
  TFloatMatrix M, FInverse;
  std::unique_ptr<TPDFColorSpaceEntry> FSpace;
  std::vector<std::unique_ptr<TPDFFunction>> FFunctions;
  size_t FComponents = 1;
  std::vector<double> FInputs, FOutputs;
  double FCoords[6] = {};
  double FDomain[4] = {0, 1, 0, 1};
  bool FExtend[2] = {false, false};
  uint8_t FBackground[3] = {255, 255, 255};
  bool FHasBBox = false;
  double FBBox[4] = {};
  TFloatMatrix FFunctionInverse;  // type 1: shading space to the function's domain
  // Type 1: (FGridCells[0] + 1) x (FGridCells[1] + 1) nodes over the domain, red, green, blue in 0..255,
  // a row sampled when a pixel first needs it (FGridDone, a flag a row).
  int32_t FGridCells[2] = {1, 1};
  std::vector<float> FGrid;
  std::vector<uint8_t> FGridDone;
  std::vector<uint8_t> FTable;  // FTableSize colours over the parameter
  int32_t FTableSize = kTableSize;
  double FTableLow = 0, FTableHigh = 1;
  // Meshes: device triangles, values per vertex.
  size_t FValues = 0;
  std::vector<TMeshPoint> FTriangles;  // three per triangle
  double FMeshBounds[4] = {0, 0, 0, 0};
};

bool TShadingPainter::Read(TPDFObject* object) {
  auto* stream = PDFCast<TPDFStream>(object);
  TPDFDictionary* d = stream ? stream->Dictionary() : PDFCast<TPDFDictionary>(object);
  if (!d || !InvertMatrix(M, FInverse)) return false;
  auto resolve = [this](TPDFObject* o) { return R.Resolved(o); };
  auto number = [&](TPDFObject* o, double fallback) {
    auto* n = PDFCast<TPDFNumeric>(R.Resolved(o));
    return n && std::isfinite(n->Value) ? n->Value : fallback;
  };
  auto numbers = [&](const char* key, double* out, int32_t count) {
    auto* a = PDFCast<TPDFArray>(R.Resolved(d->GetValue(key, false)));
    if (!a || a->Count() < count) return false;
    double read[6];
    for (int32_t i = 0; i < count; ++i) {
      auto* n = PDFCast<TPDFNumeric>(R.Resolved(a->GetItem(i)));
      if (!n || !std::isfinite(n->Value)) return false;
      read[i] = n->Value;
    }
    std::copy(read, read + count, out);
    return true;
  };
  Type = static_cast<int32_t>(number(d->GetValue("ShadingType", false), 0));
  if (Type < 1 || Type > 7 || (Type >= 4 && !stream)) return false;
  FSpace = TPDFColorSpaceEntry::Create(d->GetValue("ColorSpace", false), resolve);
  if (!FSpace) return false;
  FComponents = std::min(FSpace->Components(), kMaxShadingValues);
  if (TPDFObject* bg = R.Resolved(d->GetValue("Background", false))) {
    if (auto* a = PDFCast<TPDFArray>(bg)) {
      double c[kMaxShadingValues] = {};
      const size_t n = std::min(static_cast<size_t>(a->Count()), FComponents);
      for (size_t i = 0; i < n; ++i) c[i] = number(a->GetItem(static_cast<int32_t>(i)), 0);
      double rgb[3];
      FSpace->ToRGB(c, n, rgb);
      for (int i = 0; i < 3; ++i) FBackground[i] = UnitByte(rgb[i]);
      HasBackground = n > 0;
    }
  }
  if (numbers("BBox", FBBox, 4)) {
    FHasBBox = true;
    if (FBBox[0] > FBBox[2]) std::swap(FBBox[0], FBBox[2]);
    if (FBBox[1] > FBBox[3]) std::swap(FBBox[1], FBBox[3]);
  }
  TPDFObject* function = d->GetValue("Function", false);
  if (Type == 1) {
    numbers("Domain", FDomain, 4);
    TFloatMatrix fm;
    double m[6];
    if (numbers("Matrix", m, 6)) SetMatrix(fm, m[0], m[1], m[2], m[3], m[4], m[5]);
    if (!InvertMatrix(fm, FFunctionInverse)) return false;
    if (!ReadFunctions(function, 2)) return false;
    // The domain's sides on the device give the grid's cells.
    TFloatMatrix toDevice;
    MultiplyMatrix(toDevice, fm, M);
    const double sideX = std::hypot(toDevice.A, toDevice.B) * std::fabs(FDomain[1] - FDomain[0]);
    const double sideY = std::hypot(toDevice.C, toDevice.D) * std::fabs(FDomain[3] - FDomain[2]);
    for (int32_t axis = 0; axis < 2; ++axis) {
      const double cells = std::ceil((axis == 0 ? sideX : sideY) / kGridSpacing);
      FGridCells[axis] = std::isfinite(cells) ? static_cast<int32_t>(std::clamp(cells, 1.0, double{kMaxGridCells})) : 1;
    }
    const size_t nodes = static_cast<size_t>(FGridCells[0] + 1) * static_cast<size_t>(FGridCells[1] + 1);
    FGrid.assign(3 * nodes, 0.0f);
    FGridDone.assign(static_cast<size_t>(FGridCells[1] + 1), 0);
    return true;
  }
  if (Type == 2 || Type == 3) {
    if (!numbers("Coords", FCoords, Type == 2 ? 4 : 6)) return false;
    FDomain[0] = 0;
    FDomain[1] = 1;
    numbers("Domain", FDomain, 2);
    if (auto* e = PDFCast<TPDFArray>(R.Resolved(d->GetValue("Extend", false)))) {
      for (int32_t i = 0; i < 2 && i < e->Count(); ++i)
        if (auto* b = PDFCast<TPDFBoolean>(R.Resolved(e->GetItem(i)))) FExtend[i] = b->Value;
    }
    if (!ReadFunctions(function, 1)) return false;
    BuildTable(FDomain[0], FDomain[1]);
    return true;
  }
  // Meshes: a function is optional.
  if (function && !ReadFunctions(function, 1)) return false;
  return ReadMesh(stream);
}

bool TShadingPainter::ReadFunctions(TPDFObject* entry, int32_t inputs) {
  TPDFObject* f = R.Resolved(entry);
  if (!f) return false;
  if (auto* list = PDFCast<TPDFArray>(f)) {
    if (static_cast<size_t>(list->Count()) != FComponents) return false;
    for (int32_t i = 0; i < list->Count(); ++i) {
      std::unique_ptr<TPDFFunction> one = CreatePDFFunction(R.Resolved(list->GetItem(i)));
      if (!one) return false;
      FFunctions.push_back(std::move(one));
    }
  } else {
    std::unique_ptr<TPDFFunction> one = CreatePDFFunction(f);
    if (!one) return false;
    FFunctions.push_back(std::move(one));
  }
  (void)inputs;
  return true;
}

size_t TShadingPainter::Components(const double* inputs, size_t count, double* components) {
  size_t n = FComponents;
  if (FFunctions.empty()) {
    n = std::min(count, kMaxShadingValues);
    std::copy(inputs, inputs + n, components);
    return n;
  }
  FInputs.assign(inputs, inputs + count);
  try {
    if (FFunctions.size() == 1) {
      FFunctions[0]->Evaluate(FInputs, FOutputs);
      n = std::min(FOutputs.size(), kMaxShadingValues);
      std::copy(FOutputs.begin(), FOutputs.begin() + static_cast<ptrdiff_t>(n), components);
    } else {
      for (size_t i = 0; i < FFunctions.size() && i < kMaxShadingValues; ++i) {
        FFunctions[i]->Evaluate(FInputs, FOutputs);
        components[i] = FOutputs.empty() ? 0.0 : FOutputs[0];
      }
    }
  } catch (const EPDFFunctionError&) {
    std::fill(components, components + kMaxShadingValues, 0.0);
  }
  return n;
}

void TShadingPainter::Colour(const double* inputs, size_t count, uint8_t rgb[3]) {
  double components[kMaxShadingValues] = {};
  const size_t n = Components(inputs, count, components);
  double out[3];
  FSpace->ToRGB(components, n, out);
  for (int i = 0; i < 3; ++i) rgb[i] = UnitByte(out[i]);
}

void TShadingPainter::BuildTable(double t0, double t1) {
  FTableLow = t0;
  FTableHigh = t1;
  // A stitching function of many pieces gets entries enough for each of them.
  int64_t pieces = 1;
  for (const auto& f : FFunctions)
    if (auto* stitching = dynamic_cast<const TPDFType3Function*>(f.get()))
      pieces = std::max<int64_t>(pieces, stitching->FunctionCount());
  FTableSize = static_cast<int32_t>(std::clamp<int64_t>(pieces * kTableEntriesPerPiece, kTableSize, kMaxTableSize));
  FTable.resize(3 * static_cast<size_t>(FTableSize));
  for (int32_t i = 0; i < FTableSize; ++i) {
    const double t = t0 + (t1 - t0) * i / (FTableSize - 1);
    Colour(&t, 1, &FTable[3 * static_cast<size_t>(i)]);
  }
}

void TShadingPainter::Paint(TBitmap& strip, int32_t x0, int32_t y0, bool background, int64_t& work) {
  if (!Usable) return;
  if (Type == 2 || Type == 3)
    PaintAxialRadial(strip, x0, y0, background, work);
  else if (Type == 1)
    PaintFunction(strip, x0, y0, background, work);
  else
    PaintMesh(strip, x0, y0, background, work);
}

void TShadingPainter::PaintAxialRadial(TBitmap& strip, int32_t x0, int32_t y0, bool background, int64_t& work) {
  const int32_t w = strip.Width(), h = strip.Height();
  work += static_cast<int64_t>(w) * h;
  const TFloatMatrix& n = FInverse;
  const double ax = FCoords[0], ay = FCoords[1];
  // Axial: the parameter is the projection on the axis. Radial: the largest s whose circle holds the
  // point (centre c0 + s (c1 - c0), radius r0 + s (r1 - r0) not negative).
  const double dx = Type == 2 ? FCoords[2] - ax : FCoords[3] - ax;
  const double dy = Type == 2 ? FCoords[3] - ay : FCoords[4] - ay;
  const double r0 = Type == 3 ? FCoords[2] : 0, dr = Type == 3 ? FCoords[5] - FCoords[2] : 0;
  const double length2 = dx * dx + dy * dy;
  const double a = length2 - dr * dr;
  // An axis of no length (a point) paints the colour of its start everywhere, as other readers do.
  const bool point = Type == 2 && !(length2 > 0 && std::isfinite(length2));
  auto accept = [&](double s, double& out) {
    if (!std::isfinite(s) || r0 + s * dr < 0) return false;
    if (s < 0) {
      if (!FExtend[0]) return false;
      s = 0;
    } else if (s > 1) {
      if (!FExtend[1]) return false;
      s = 1;
    }
    out = s;
    return true;
  };
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = strip.ScanLine(y);
    const double py = y0 + y + 0.5;
    for (int32_t x = 0; x < w; ++x) {
      const double px = x0 + x + 0.5;
      const double sx = n.A * px + n.C * py + n.E, sy = n.B * px + n.D * py + n.F;
      if (!InBBox(sx, sy)) continue;
      double s = 0;
      bool covered = false;
      if (Type == 2) {
        if (point) {
          covered = true;
        } else {
          const double t = ((sx - ax) * dx + (sy - ay) * dy) / length2;
          covered = accept(t, s);
        }
      } else {
        const double qx = sx - ax, qy = sy - ay;
        const double b = qx * dx + qy * dy + r0 * dr;
        const double c = qx * qx + qy * qy - r0 * r0;
        if (a == 0) {
          if (b != 0) covered = accept(c / (2 * b), s);
        } else {
          const double disc = b * b - a * c;
          if (disc >= 0) {
            // The two roots in a stable form; the larger is tried first.
            const double root = std::sqrt(disc);
            const double q = b + (b >= 0 ? root : -root);
            double s1 = q / a, s2 = q != 0 ? c / q : s1;
            if (s1 < s2) std::swap(s1, s2);
            covered = accept(s1, s) || accept(s2, s);
          }
        }
      }
      uint8_t* p = row + 4 * static_cast<size_t>(x);
      if (covered) {
        const int32_t index = std::clamp(static_cast<int32_t>(std::nearbyint(s * (FTableSize - 1))), 0, FTableSize - 1);
        PutPixel(p, &FTable[3 * static_cast<size_t>(index)]);
      } else if (background && HasBackground) {
        PutPixel(p, FBackground);
      }
    }
  }
}

void TShadingPainter::FillGridRow(int32_t j) {
  FGridDone[static_cast<size_t>(j)] = 1;
  const size_t columns = static_cast<size_t>(FGridCells[0] + 1);
  for (int32_t i = 0; i <= FGridCells[0]; ++i) {
    const double in[2] = {FDomain[0] + (FDomain[1] - FDomain[0]) * i / FGridCells[0],
                          FDomain[2] + (FDomain[3] - FDomain[2]) * j / FGridCells[1]};
    double components[kMaxShadingValues] = {};
    const size_t n = Components(in, 2, components);
    double out[3];
    FSpace->ToRGB(components, n, out);
    float* rgb = &FGrid[3 * (static_cast<size_t>(j) * columns + static_cast<size_t>(i))];
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<float>(std::clamp(out[k], 0.0, 1.0) * 255);
  }
}

void TShadingPainter::PaintFunction(TBitmap& strip, int32_t x0, int32_t y0, bool background, int64_t& work) {
  const int32_t w = strip.Width(), h = strip.Height();
  work += static_cast<int64_t>(w) * h;
  TFloatMatrix n;
  MultiplyMatrix(n, FInverse, FFunctionInverse);
  const double lowX = std::min(FDomain[0], FDomain[1]), highX = std::max(FDomain[0], FDomain[1]);
  const double lowY = std::min(FDomain[2], FDomain[3]), highY = std::max(FDomain[2], FDomain[3]);
  // Domain to grid: node (i, j) at i, j.
  const double spanX = FDomain[1] - FDomain[0], spanY = FDomain[3] - FDomain[2];
  const double toGridX = spanX != 0 ? FGridCells[0] / spanX : 0, toGridY = spanY != 0 ? FGridCells[1] / spanY : 0;
  const size_t columns = static_cast<size_t>(FGridCells[0] + 1);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = strip.ScanLine(y);
    const double py = y0 + y + 0.5;
    for (int32_t x = 0; x < w; ++x) {
      const double px = x0 + x + 0.5;
      if (FHasBBox) {
        const double sx = FInverse.A * px + FInverse.C * py + FInverse.E,
                     sy = FInverse.B * px + FInverse.D * py + FInverse.F;
        if (!InBBox(sx, sy)) continue;
      }
      const double u = n.A * px + n.C * py + n.E, v = n.B * px + n.D * py + n.F;
      uint8_t rgb[3] = {0, 0, 0};
      if (u >= lowX && u <= highX && v >= lowY && v <= highY) {
        // The point among the grid's nodes, and the colours of the four around it interpolated.
        const double gx = (u - FDomain[0]) * toGridX, gy = (v - FDomain[2]) * toGridY;
        const int32_t i = std::clamp(static_cast<int32_t>(gx), 0, FGridCells[0] - 1);
        const int32_t j = std::clamp(static_cast<int32_t>(gy), 0, FGridCells[1] - 1);
        if (!FGridDone[static_cast<size_t>(j)]) FillGridRow(j);
        if (!FGridDone[static_cast<size_t>(j) + 1]) FillGridRow(j + 1);
        const float fx = static_cast<float>(std::clamp(gx - i, 0.0, 1.0));
        const float fy = static_cast<float>(std::clamp(gy - j, 0.0, 1.0));
        const float* top = &FGrid[3 * (static_cast<size_t>(j) * columns + static_cast<size_t>(i))];
        const float* bottom = top + 3 * columns;
        for (int k = 0; k < 3; ++k) {
          const float upper = top[k] + fx * (top[k + 3] - top[k]);
          const float lower = bottom[k] + fx * (bottom[k + 3] - bottom[k]);
          rgb[k] = static_cast<uint8_t>(upper + fy * (lower - upper) + 0.5f);
        }
      } else if (background && HasBackground) {
        std::copy(FBackground, FBackground + 3, rgb);
      } else {
        continue;
      }
      PutPixel(row + 4 * static_cast<size_t>(x), rgb);
    }
  }
}

// ---- Meshes ---------------------------------------------------------------------------------------------

void TShadingPainter::AddTriangle(const TVertex& a, const TVertex& b, const TVertex& c) {
  if (static_cast<int64_t>(FTriangles.size() / 3) >= TPDFRenderer::kMaxMeshTriangles) return;
  for (const TVertex* v : {&a, &b, &c})
    if (!std::isfinite(v->X) || !std::isfinite(v->Y)) return;
  // Without a function the vertices' colours (converted as they were read) are interpolated on the device.
  for (const TVertex* v : {&a, &b, &c}) {
    TMeshPoint& point = FTriangles.emplace_back();
    point.X = v->X;
    point.Y = v->Y;
    if (!FFunctions.empty())
      point.C[0] = v->V[0];
    else
      std::copy(v->Rgb, v->Rgb + 3, point.C);
  }
}

// The patch's 16 points in their stream order (the 12 of the boundary, then the 4 inside), corner values
// in the order of the points 1, 4, 7 and 10, cut into a grid of triangles whose size follows the patch's
// size on the device.
void TShadingPainter::AddPatch(const TFloatPoint (&pt)[16], const double (&corner)[4][kMaxShadingValues]) {
  // p[i][j]: i along u, j along v.
  TFloatPoint p[4][4];
  static constexpr int32_t kOrder[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2},
                                            {3, 1}, {3, 0}, {2, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1}};
  for (int32_t k = 0; k < 16; ++k) p[kOrder[k][0]][kOrder[k][1]] = pt[k];
  double x1 = p[0][0].X, x2 = x1, y1 = p[0][0].Y, y2 = y1;
  for (auto& row : p)
    for (auto& q : row) {
      x1 = std::min(x1, q.X);
      x2 = std::max(x2, q.X);
      y1 = std::min(y1, q.Y);
      y2 = std::max(y2, q.Y);
    }
  if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2)) return;
  const double extent = std::max(x2 - x1, y2 - y1);
  const int32_t grid = std::clamp(static_cast<int32_t>(std::ceil(extent / 4)), 1, kMaxPatchGrid);
  auto bernstein = [](double t, double b[4]) {
    const double s = 1 - t;
    b[0] = s * s * s;
    b[1] = 3 * t * s * s;
    b[2] = 3 * t * t * s;
    b[3] = t * t * t;
  };
  std::vector<TVertex> points(static_cast<size_t>((grid + 1) * (grid + 1)));
  for (int32_t i = 0; i <= grid; ++i) {
    const double u = static_cast<double>(i) / grid;
    double bu[4];
    bernstein(u, bu);
    for (int32_t j = 0; j <= grid; ++j) {
      const double v = static_cast<double>(j) / grid;
      double bv[4];
      bernstein(v, bv);
      TVertex& out = points[static_cast<size_t>(i * (grid + 1) + j)];
      double x = 0, y = 0;
      for (int32_t a = 0; a < 4; ++a)
        for (int32_t b = 0; b < 4; ++b) {
          x += p[a][b].X * bu[a] * bv[b];
          y += p[a][b].Y * bu[a] * bv[b];
        }
      out.X = M.A * x + M.C * y + M.E;
      out.Y = M.B * x + M.D * y + M.F;
      // Corners: (0,0) point 1, (0,1) point 4, (1,1) point 7, (1,0) point 10.
      for (size_t c = 0; c < FValues; ++c)
        out.V[c] = (1 - u) * (1 - v) * corner[0][c] + (1 - u) * v * corner[1][c] + u * v * corner[2][c] +
                   u * (1 - v) * corner[3][c];
      // Each point of the grid is converted once, for the triangles it is a corner of.
      if (FFunctions.empty()) FSpace->ToRGB(out.V, FValues, out.Rgb);
    }
  }
  for (int32_t i = 0; i < grid; ++i)
    for (int32_t j = 0; j < grid; ++j) {
      const TVertex& a = points[static_cast<size_t>(i * (grid + 1) + j)];
      const TVertex& b = points[static_cast<size_t>(i * (grid + 1) + j + 1)];
      const TVertex& c = points[static_cast<size_t>((i + 1) * (grid + 1) + j)];
      const TVertex& d = points[static_cast<size_t>((i + 1) * (grid + 1) + j + 1)];
      AddTriangle(a, b, c);
      AddTriangle(b, d, c);
    }
}

bool TShadingPainter::ReadMesh(TPDFStream* stream) {
  TPDFDictionary* d = stream->Dictionary();
  auto integer = [&](const char* key) {
    auto* n = PDFCast<TPDFNumeric>(R.Resolved(d->GetValue(key, false)));
    return n && std::isfinite(n->Value) ? static_cast<int64_t>(n->Value) : int64_t{-1};
  };
  const int64_t coordinateBits = integer("BitsPerCoordinate"), componentBits = integer("BitsPerComponent");
  const int64_t flagBits = Type == 5 ? 0 : integer("BitsPerFlag");
  const int64_t perRow = Type == 5 ? integer("VerticesPerRow") : 0;
  auto validBits = [](int64_t b) { return b >= 1 && b <= 32; };
  if (!validBits(coordinateBits) || !validBits(componentBits) || (Type != 5 && !validBits(flagBits))) return false;
  if (Type == 5 && perRow < 2) return false;
  const size_t streamValues = FFunctions.empty() ? FComponents : 1;
  FValues = std::min(streamValues, kMaxVertexValues);
  auto* decode = PDFCast<TPDFArray>(R.Resolved(d->GetValue("Decode", false)));
  const int32_t wanted = 4 + 2 * static_cast<int32_t>(streamValues);
  if (!decode || decode->Count() < wanted) return false;
  double ranges[4 + 2 * kMaxShadingValues];
  for (int32_t i = 0; i < wanted; ++i) {
    auto* n = PDFCast<TPDFNumeric>(R.Resolved(decode->GetItem(i)));
    if (!n || !std::isfinite(n->Value)) return false;
    ranges[i] = n->Value;
  }
  if (!FFunctions.empty()) BuildTable(ranges[4], ranges[5]);
  std::string data;
  try {
    data = stream->GetDecodedData();
  } catch (const Exception&) {
    return false;
  }
  TBitReader bits(data);
  const double coordinateMax = std::ldexp(1.0, static_cast<int>(coordinateBits)) - 1;
  const double componentMax = std::ldexp(1.0, static_cast<int>(componentBits)) - 1;
  auto readPoint = [&](TFloatPoint& q) {
    uint32_t x, y;
    if (!bits.Read(static_cast<int32_t>(coordinateBits), x) || !bits.Read(static_cast<int32_t>(coordinateBits), y))
      return false;
    q.X = ranges[0] + x * (ranges[1] - ranges[0]) / coordinateMax;
    q.Y = ranges[2] + y * (ranges[3] - ranges[2]) / coordinateMax;
    return true;
  };
  auto readValues = [&](double* out) {
    // Values beyond what a vertex keeps are read and dropped.
    for (size_t c = 0; c < streamValues; ++c) {
      uint32_t raw;
      if (!bits.Read(static_cast<int32_t>(componentBits), raw)) return false;
      if (c < kMaxVertexValues)
        out[c] = ranges[4 + 2 * c] + raw * (ranges[5 + 2 * c] - ranges[4 + 2 * c]) / componentMax;
    }
    return true;
  };
  auto readVertex = [&](TVertex& v) {
    TFloatPoint q;
    if (!readPoint(q) || !readValues(v.V)) return false;
    v.X = M.A * q.X + M.C * q.Y + M.E;
    v.Y = M.B * q.X + M.D * q.Y + M.F;
    // Converted once here, for every triangle the vertex is a corner of.
    if (FFunctions.empty()) FSpace->ToRGB(v.V, FValues, v.Rgb);
    return true;
  };
  auto full = [&]() { return static_cast<int64_t>(FTriangles.size() / 3) >= TPDFRenderer::kMaxMeshTriangles; };
  if (Type == 4) {
    TVertex a, b, c;
    int32_t pending = 3;  // vertices still wanted by a new triangle
    while (!bits.AtEnd() && !full()) {
      uint32_t flag;
      TVertex v;
      if (!bits.Read(static_cast<int32_t>(flagBits), flag) || !readVertex(v)) break;
      bits.Align();
      if (pending > 0 || flag == 0) {
        if (flag == 0 && pending == 0) pending = 3;
        (pending == 3 ? a : pending == 2 ? b : c) = v;
        if (--pending == 0) AddTriangle(a, b, c);
      } else if (flag == 1) {
        a = b;
        b = c;
        c = v;
        AddTriangle(a, b, c);
      } else {
        b = c;
        c = v;
        AddTriangle(a, b, c);
      }
    }
  } else if (Type == 5) {
    std::vector<TVertex> previous, current;
    const size_t row = static_cast<size_t>(std::min<int64_t>(perRow, int64_t{1} << 20));
    while (!bits.AtEnd() && !full()) {
      current.clear();
      for (size_t i = 0; i < row; ++i) {
        TVertex v;
        if (!readVertex(v)) break;
        bits.Align();
        current.push_back(v);
      }
      if (current.size() < row) break;
      if (!previous.empty())
        for (size_t i = 0; i + 1 < row; ++i) {
          AddTriangle(previous[i], previous[i + 1], current[i]);
          AddTriangle(previous[i + 1], current[i + 1], current[i]);
        }
      previous.swap(current);
    }
  } else {
    TFloatPoint last[16];
    double lastCorner[4][kMaxShadingValues] = {};
    bool havePrevious = false;
    while (!bits.AtEnd() && !full()) {
      uint32_t flag;
      if (!bits.Read(static_cast<int32_t>(flagBits), flag)) break;
      TFloatPoint pt[16];
      double corner[4][kMaxShadingValues] = {};
      int32_t firstPoint = 0, firstCorner = 0;
      if (flag != 0) {
        if (!havePrevious || flag > 3) break;
        // The shared edge: points 4-7, 7-10 or 10-12 and 1 of the previous patch, with its two corners.
        static constexpr int32_t kEdge[3][4] = {{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
        static constexpr int32_t kCorners[3][2] = {{1, 2}, {2, 3}, {3, 0}};
        for (int32_t k = 0; k < 4; ++k) pt[k] = last[kEdge[flag - 1][k]];
        for (int32_t k = 0; k < 2; ++k)
          std::copy(lastCorner[kCorners[flag - 1][k]], lastCorner[kCorners[flag - 1][k]] + kMaxShadingValues,
                    corner[k]);
        firstPoint = 4;
        firstCorner = 2;
      }
      const int32_t stored = Type == 6 ? 12 : 16;
      bool whole = true;
      for (int32_t k = firstPoint; k < stored && whole; ++k) whole = readPoint(pt[k]);
      for (int32_t k = firstCorner; k < 4 && whole; ++k) whole = readValues(corner[k]);
      if (!whole) break;
      bits.Align();
      if (Type == 6) {
        // The inside points of a Coons patch from its boundary.
        TFloatPoint p[4][4];
        static constexpr int32_t kOrder[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                                  {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
        for (int32_t k = 0; k < 12; ++k) p[kOrder[k][0]][kOrder[k][1]] = pt[k];
        auto inner = [&](int32_t i, int32_t j) {
          // (i, j) among (1,1), (1,2), (2,2), (2,1); c: its corner, a and b the neighbours on the edges.
          const int32_t ci = i == 1 ? 0 : 3, cj = j == 1 ? 0 : 3;
          const int32_t oi = 3 - ci, oj = 3 - cj;
          TFloatPoint r;
          for (int32_t axis = 0; axis < 2; ++axis) {
            auto at = [&](int32_t a, int32_t b) { return axis == 0 ? p[a][b].X : p[a][b].Y; };
            const double v = -4 * at(ci, cj) + 6 * (at(ci, j) + at(i, cj)) - 2 * (at(ci, oj) + at(oi, cj)) +
                             3 * (at(oi, j) + at(i, oj)) - at(oi, oj);
            (axis == 0 ? r.X : r.Y) = v / 9;
          }
          return r;
        };
        pt[12] = inner(1, 1);
        pt[13] = inner(1, 2);
        pt[14] = inner(2, 2);
        pt[15] = inner(2, 1);
      }
      AddPatch(pt, corner);
      std::copy(pt, pt + 16, last);
      for (int32_t k = 0; k < 4; ++k) std::copy(corner[k], corner[k] + kMaxShadingValues, lastCorner[k]);
      havePrevious = true;
    }
  }
  if (FTriangles.empty()) return !HasBackground ? false : true;
  FMeshBounds[0] = FMeshBounds[2] = FTriangles[0].X;
  FMeshBounds[1] = FMeshBounds[3] = FTriangles[0].Y;
  for (const TMeshPoint& v : FTriangles) {
    FMeshBounds[0] = std::min(FMeshBounds[0], v.X);
    FMeshBounds[2] = std::max(FMeshBounds[2], v.X);
    FMeshBounds[1] = std::min(FMeshBounds[1], v.Y);
    FMeshBounds[3] = std::max(FMeshBounds[3], v.Y);
  }
  return true;
}

void TShadingPainter::PaintMesh(TBitmap& strip, int32_t x0, int32_t y0, bool background, int64_t& work) {
  const int32_t w = strip.Width(), h = strip.Height();
  if (background && HasBackground) {
    work += static_cast<int64_t>(w) * h;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = strip.ScanLine(y);
      const double py = y0 + y + 0.5;
      for (int32_t x = 0; x < w; ++x) {
        const double px = x0 + x + 0.5;
        const double sx = FInverse.A * px + FInverse.C * py + FInverse.E;
        const double sy = FInverse.B * px + FInverse.D * py + FInverse.F;
        if (InBBox(sx, sy)) PutPixel(row + 4 * static_cast<size_t>(x), FBackground);
      }
    }
  }
  if (FTriangles.empty() || FMeshBounds[2] < x0 || FMeshBounds[0] > x0 + w || FMeshBounds[3] < y0 ||
      FMeshBounds[1] > y0 + h)
    return;
  const bool parameter = !FFunctions.empty();
  const double span = FTableHigh - FTableLow;
  for (size_t t = 0; t + 2 < FTriangles.size(); t += 3) {
    if (work > TPDFRenderer::kMaxMeshPixels) return;
    const TMeshPoint& a = FTriangles[t];
    const TMeshPoint& b = FTriangles[t + 1];
    const TMeshPoint& c = FTriangles[t + 2];
    const double area = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
    if (!(std::fabs(area) > 1e-12)) continue;
    const double left = std::min({a.X, b.X, c.X}) - x0, right = std::max({a.X, b.X, c.X}) - x0;
    const double top = std::min({a.Y, b.Y, c.Y}) - y0, bottom = std::max({a.Y, b.Y, c.Y}) - y0;
    const int32_t ix1 = static_cast<int32_t>(std::max(0.0, std::floor(left)));
    const int32_t ix2 = static_cast<int32_t>(std::min(static_cast<double>(w - 1), std::ceil(right)));
    const int32_t iy1 = static_cast<int32_t>(std::max(0.0, std::floor(top)));
    const int32_t iy2 = static_cast<int32_t>(std::min(static_cast<double>(h - 1), std::ceil(bottom)));
    if (ix1 > ix2 || iy1 > iy2) continue;
    work += static_cast<int64_t>(ix2 - ix1 + 1) * (iy2 - iy1 + 1);
    // Barycentric weights, linear along a row (a step of one pixel adds the same to each) and summing to
    // the area; a small tolerance closes the seams between neighbours.
    const double tolerance = -1e-9 * std::fabs(area);
    const double sign = area < 0 ? -1 : 1, inverse = 1 / std::fabs(area);
    const double stepA = sign * (b.Y - c.Y), stepB = sign * (c.Y - a.Y), stepC = sign * (a.Y - b.Y);
    for (int32_t y = iy1; y <= iy2; ++y) {
      uint8_t* row = strip.ScanLine(y);
      const double py = y0 + y + 0.5, px = x0 + ix1 + 0.5;
      double wa = sign * ((b.X - px) * (c.Y - py) - (c.X - px) * (b.Y - py));
      double wb = sign * ((c.X - px) * (a.Y - py) - (a.X - px) * (c.Y - py));
      double wc = sign * ((a.X - px) * (b.Y - py) - (b.X - px) * (a.Y - py));
      for (int32_t x = ix1; x <= ix2; ++x, wa += stepA, wb += stepB, wc += stepC) {
        if (wa < tolerance || wb < tolerance || wc < tolerance) continue;
        uint8_t rgb[3] = {0, 0, 0};
        if (parameter) {
          // The parameter interpolated picks the colour of the function's table.
          const double value = (wa * a.C[0] + wb * b.C[0] + wc * c.C[0]) * inverse;
          const double s = span != 0 ? (value - FTableLow) / span : 0;
          const int32_t index =
              std::isfinite(s)
                  ? std::clamp(static_cast<int32_t>(std::nearbyint(s * (FTableSize - 1))), 0, FTableSize - 1)
                  : 0;
          std::copy(&FTable[3 * static_cast<size_t>(index)], &FTable[3 * static_cast<size_t>(index)] + 3, rgb);
        } else {
          for (int k = 0; k < 3; ++k) rgb[k] = UnitByte((wa * a.C[k] + wb * b.C[k] + wc * c.C[k]) * inverse);
        }
        PutPixel(row + 4 * static_cast<size_t>(x), rgb);
      }
    }
  }
}

// ---- Painting a device area -------------------------------------------------------------------------------

// What a painting is masked by: the path, filled by its rule or stroked with the pen.
struct TPathMask {
  const TCanvasPath* Path = nullptr;
  bool Stroke = false;
  TCanvasFillRule Rule = TCanvasFillRule::Winding;
  TCanvasPen Pen;
  bool AntiAlias = true;
};

TCanvasPen CanvasPen(const TPDFVarnel& canvas) {
  TCanvasPen pen;
  pen.Width = canvas.LineWidth() == 0 ? 1.0 : canvas.LineWidth();
  pen.Space = canvas.PenSpace();
  pen.Cap = canvas.LineCap() == 1 || canvas.LineCap() == 2 ? canvas.LineCap() : 0;
  pen.Join = canvas.LineJoin() == 1 || canvas.LineJoin() == 2 ? canvas.LineJoin() : 0;
  pen.Dashes.assign(canvas.Dash().begin(), canvas.Dash().end());
  pen.DashPhase = canvas.DashPhase();
  return pen;
}

// The device pixels of the path (stroked: widened by the pen) within the rectangle; false when none. With
// bounds, also the path's own device box (stroked: widened by half the pen) within the rectangle.
bool PathArea(const TPathMask& mask, TVarnelRect& area, double* bounds = nullptr) {
  const TCanvasPath& path = *mask.Path;
  if (!path.Finite || path.Commands.empty()) return false;
  double box[4];
  CanvasPathBox(path.Commands, box);
  double x1 = box[0], y1 = box[1], x2 = box[2], y2 = box[3];
  if (x1 > x2) return false;
  if (bounds) {
    const double half = mask.Stroke && std::isfinite(mask.Pen.Width) ? std::fabs(mask.Pen.Width) / 2 : 0;
    bounds[0] = std::max(x1 - half, static_cast<double>(area.X));
    bounds[1] = std::max(y1 - half, static_cast<double>(area.Y));
    bounds[2] = std::min(x2 + half, static_cast<double>(area.X) + area.Width);
    bounds[3] = std::min(y2 + half, static_cast<double>(area.Y) + area.Height);
  }
  if (mask.Stroke) {
    const double grow = (std::isfinite(mask.Pen.Width) ? mask.Pen.Width : 1.0) * 5 + 2;
    x1 -= grow;
    y1 -= grow;
    x2 += grow;
    y2 += grow;
  }
  const double left = std::max(std::floor(x1), static_cast<double>(area.X));
  const double top = std::max(std::floor(y1), static_cast<double>(area.Y));
  const double right = std::min(std::ceil(x2), static_cast<double>(area.X) + area.Width);
  const double bottom = std::min(std::ceil(y2), static_cast<double>(area.Y) + area.Height);
  if (!(right > left) || !(bottom > top)) return false;
  area = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
  return true;
}

// The canvas's clip in device pixels, within its target; false when nothing is visible.
bool ClipArea(TPDFVarnel& canvas, TVarnelRect& area) {
  if (canvas.Mode() != TPDFVarnel::vmGDIPlus) return false;
  if (!canvas.GetRegionBounds(canvas.SaveClip(), area)) return false;
  return area.Width > 0 && area.Height > 0;
}

}  // namespace

// Paints the area strip by strip: paint fills each strip (straight alpha, transparent where it paints
// nothing), the mask and the alpha scale it, and the canvas lays it over the page within its clip.
template <class TPaint>
static void PaintDeviceArea(TPDFRenderer& renderer, TPDFVarnel& canvas, const TVarnelRect& area, const TPathMask* mask,
                            double alpha, int64_t& budget, TPaint&& paint) {
  if (area.Width <= 0 || area.Height <= 0 || area.Width > kMaxCanvasSide) return;
  const uint32_t scale =
      static_cast<uint32_t>(std::nearbyint((std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0) * 255));
  if (scale == 0) return;
  const int32_t rows = static_cast<int32_t>(
      std::clamp<size_t>(TPDFRenderer::kMaxPaintStripPixels / static_cast<size_t>(area.Width), 1, kMaxCanvasSide));
  for (int32_t y0 = area.Y; y0 < area.Y + area.Height; y0 += rows) {
    const int32_t h = std::min(rows, area.Y + area.Height - y0);
    budget += static_cast<int64_t>(area.Width) * h;
    if (budget > TPDFRenderer::kMaxPatternPixels) return;
    TBitmap strip;
    strip.SetPixelFormat(32);
    strip.SetSize(area.Width, h);
    std::memset(strip.ScanLine(0), 0, strip.RowBytes() * static_cast<size_t>(h));
    paint(strip, area.X, y0);
    if (mask) {
      TBitmap coverage;
      coverage.SetPixelFormat(32);
      coverage.SetSize(area.Width, h);
      {
        TCanvas m(coverage, TCanvas::TBackground::Transparent);
        m.SetAntiAlias(mask->AntiAlias);
        const double dx = -area.X, dy = -y0;
        AppendCanvasPath(m, mask->Path->Commands, dx, dy);
        if (mask->Stroke)
          m.Stroke(0, 1.0, mask->Pen);
        else
          m.Fill(0, 1.0, mask->Rule);
        m.Flush();
      }
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = strip.ScanLine(y);
        const uint8_t* c = coverage.ScanLine(y);
        for (int32_t x = 0; x < area.Width; ++x, p += 4, c += 4)
          p[3] = static_cast<uint8_t>((p[3] * c[3] * scale + 32512) / 65025);
      }
    } else if (scale != 255) {
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = strip.ScanLine(y);
        for (int32_t x = 0; x < area.Width; ++x, p += 4) p[3] = static_cast<uint8_t>((p[3] * scale + 127) / 255);
      }
    }
    canvas.DrawImage(strip, area.X, y0, area.X + area.Width, y0, area.X, y0 + h);
  }
  (void)renderer;
}

void TPDFRenderer::PaintShading(TPDFVarnel& canvas, TPDFObject* shading, const TFloatMatrix& matrix, double alpha,
                                bool background) {
  TVarnelRect area;
  if (!IsRegularMatrix(matrix) || !ClipArea(canvas, area)) return;
  TShadingPainter painter(*this, shading, matrix);
  if (!painter.Usable) return;
  int64_t work = 0;
  PaintDeviceArea(*this, canvas, area, nullptr, alpha, FPatternPixels,
                  [&](TBitmap& strip, int32_t x0, int32_t y0) { painter.Paint(strip, x0, y0, background, work); });
}

TPDFObject* TPDFRenderer::ShadingResource(std::string_view name) const {
  if (name.size() < 2 || name[0] != '/') return nullptr;
  return Resolved(NamedResource(FResources, "Shading", name.substr(1)));
}

void TPDFRenderer::PaintShadingResource(TPDFVarnel& canvas, std::string_view name, const TFloatMatrix& ctm) {
  if (TPDFObject* shading = ShadingResource(name)) PaintShading(canvas, shading, ctm, State.FillAlpha, false);
}

bool TPDFRenderer::PaintPattern(TPDFCanvasTarget& target, std::string_view name, const TFloatMatrix& baseMatrix,
                                bool stroke, TColor color, double alpha) {
  TPDFVarnel& canvas = target.Varnel();
  if (name.size() < 2 || name[0] != '/') return false;
  TPDFObject* object = Resolved(NamedResource(FResources, "Pattern", ResourceKey(name)));
  auto* stream = PDFCast<TPDFStream>(object);
  TPDFDictionary* d = stream ? stream->Dictionary() : PDFCast<TPDFDictionary>(object);
  if (!d) return false;
  auto number = [&](TPDFDictionary* in, const char* k, double fallback) {
    auto* n = PDFCast<TPDFNumeric>(Resolved(in->GetValue(k, false)));
    return n && std::isfinite(n->Value) ? n->Value : fallback;
  };
  // The pattern space: its Matrix under the content's own space.
  TFloatMatrix patternMatrix, toDevice;
  if (auto* m = PDFCast<TPDFArray>(Resolved(d->GetValue("Matrix", false))); m && m->Count() == 6) {
    double v[6];
    for (int32_t i = 0; i < 6; ++i) {
      auto* n = PDFCast<TPDFNumeric>(Resolved(m->GetItem(i)));
      v[i] = n && std::isfinite(n->Value) ? n->Value : (i == 0 || i == 3 ? 1 : 0);
    }
    SetMatrix(patternMatrix, v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  MultiplyMatrix(toDevice, patternMatrix, baseMatrix);
  const int32_t patternType = static_cast<int32_t>(number(d, "PatternType", stream ? 1 : 2));
  TVarnelRect area;
  const TCanvasPath* path = canvas.Path();
  if (!path || !ClipArea(canvas, area)) return true;
  TPathMask mask;
  mask.Path = path;
  mask.Stroke = stroke;
  mask.Rule = canvas.FillMode() == 0 ? TCanvasFillRule::EvenOdd : TCanvasFillRule::Winding;
  mask.Pen = CanvasPen(canvas);
  mask.AntiAlias = GDIPlusSettings.AntiAlias != 0;
  double painted[4];
  if (!PathArea(mask, area, painted)) return true;
  if (!IsRegularMatrix(toDevice)) return true;

  if (!stream) {
    if (patternType != 2) return true;
    TPDFObject* shading = Resolved(d->GetValue("Shading", false));
    TShadingPainter painter(*this, shading, toDevice);
    if (!painter.Usable) return true;
    int64_t work = 0;
    PaintDeviceArea(*this, canvas, area, &mask, alpha, FPatternPixels,
                    [&](TBitmap& strip, int32_t x0, int32_t y0) { painter.Paint(strip, x0, y0, true, work); });
    return true;
  }
  if (patternType != 1) return true;

  // ---- A tiling pattern ----
  if (FPatternDepth >= kMaxPatternDepth) return true;
  double box[4];
  auto* boxArray = PDFCast<TPDFArray>(Resolved(d->GetValue("BBox", false)));
  if (!boxArray || boxArray->Count() < 4) return true;
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFCast<TPDFNumeric>(Resolved(boxArray->GetItem(i)));
    if (!n || !std::isfinite(n->Value)) return true;
    box[i] = n->Value;
  }
  if (box[0] > box[2]) std::swap(box[0], box[2]);
  if (box[1] > box[3]) std::swap(box[1], box[3]);
  const double xStep = std::fabs(number(d, "XStep", 0)), yStep = std::fabs(number(d, "YStep", 0));
  const double boxWidth = box[2] - box[0], boxHeight = box[3] - box[1];
  if (!(xStep > 0) || !(yStep > 0) || !std::isfinite(xStep) || !std::isfinite(yStep) || !(boxWidth > 0) ||
      !(boxHeight > 0) || !std::isfinite(boxWidth) || !std::isfinite(boxHeight))
    return true;
  const bool uncoloured = number(d, "PaintType", 1) == 2;

  // An upright cell whose box is its step is laid on whole pixels, as other readers draw it: its
  // period is its step rounded to whole device pixels (the cell drawn at its own scale from the tile's
  // origin corner, cut or padded to that size), and the lattice
  // starts at a pixel edge next to the first cell that reaches the painted area, each tile exactly one
  // period after the last. Turned cells, and cells with gaps or overlaps, keep their exact places.
  bool snapped = false;
  int32_t periodX = 0, periodY = 0;
  int64_t anchorX = 0, anchorY = 0;
  if (toDevice.B == 0 && toDevice.C == 0 && boxWidth == xStep && boxHeight == yStep) {
    const double px = std::round(xStep * std::fabs(toDevice.A)), py = std::round(yStep * std::fabs(toDevice.D));
    if (px >= 1 && py >= 1 && px <= kMaxCanvasSide && py <= kMaxCanvasSide &&
        px * py <= static_cast<double>(kMaxPatternCellPixels)) {
      // The painted area in pattern space, and the first column and row of cells over it.
      const double ux1 = (painted[0] - toDevice.E) / toDevice.A, ux2 = (painted[2] - toDevice.E) / toDevice.A;
      const double uy1 = (painted[1] - toDevice.F) / toDevice.D, uy2 = (painted[3] - toDevice.F) / toDevice.D;
      const double column = std::ceil((std::min(ux1, ux2) - box[2]) / xStep);
      const double row = std::ceil((std::min(uy1, uy2) - box[3]) / yStep);
      const double dx = toDevice.A * (box[0] + column * xStep) + toDevice.E;
      const double dy = toDevice.D * (box[1] + row * yStep) + toDevice.F;
      constexpr double kFar = 1e12;
      if (std::fabs(dx) < kFar && std::fabs(dy) < kFar) {
        // A tile running leftwards ends on the pixel edge at or right of its origin; one running up the
        // device (its cell rows are laid top down) on the edge below the pixel its origin falls in.
        anchorX = static_cast<int64_t>(toDevice.A < 0 ? std::ceil(dx) : std::floor(dx));
        anchorY = static_cast<int64_t>(std::floor(dy)) + (toDevice.D < 0 ? 1 : 0);
        periodX = static_cast<int32_t>(px);
        periodY = static_cast<int32_t>(py);
        snapped = true;
      }
    }
  }

  // The cell's box at device resolution (lower when the surface would pass its bounds), over at most
  // kMaxPatternFold periods a side: cells whose box reaches over their step overlap their neighbours.
  const double scaleX = std::hypot(toDevice.A, toDevice.B), scaleY = std::hypot(toDevice.C, toDevice.D);
  const double reachX = std::min(boxWidth, xStep * kMaxPatternFold),
               reachY = std::min(boxHeight, yStep * kMaxPatternFold);
  double kx = std::max(scaleX, 1e-9), ky = std::max(scaleY, 1e-9);
  double surfaceW = std::max(1.0, std::ceil(reachX * kx)), surfaceH = std::max(1.0, std::ceil(reachY * ky));
  if (snapped) {
    surfaceW = periodX;
    surfaceH = periodY;
  }
  const double shrink = std::min({1.0, std::sqrt(static_cast<double>(kMaxPatternCellPixels) / (surfaceW * surfaceH)),
                                  kMaxCanvasSide / surfaceW, kMaxCanvasSide / surfaceH});
  if (!std::isfinite(shrink) || !(shrink > 0)) return true;
  if (shrink < 1 && !snapped) {
    kx *= shrink;
    ky *= shrink;
    surfaceW = std::clamp(std::ceil(reachX * kx), 1.0, static_cast<double>(kMaxCanvasSide));
    surfaceH = std::clamp(std::ceil(reachY * ky), 1.0, static_cast<double>(kMaxCanvasSide));
    if (surfaceW * surfaceH > 2.0 * kMaxPatternCellPixels) return true;
  }
  const int32_t sw = static_cast<int32_t>(surfaceW), sh = static_cast<int32_t>(surfaceH);
  FPatternPixels += static_cast<int64_t>(sw) * sh;
  if (FPatternPixels > kMaxPatternPixels) return true;
  TFloatMatrix cellMatrix;
  SetMatrix(cellMatrix, kx, 0, 0, ky, -kx * box[0], -ky * box[1]);

  // The cell, drawn once with a graphics state of its own.
  TBitmap surface;
  surface.SetPixelFormat(32);
  surface.SetSize(sw, sh);
  {
    TCanvas cellCanvas(surface, TCanvas::TBackground::Transparent);
    TPDFVarnel cell;
    cell.AttachGDIPlus(cellCanvas, GDIPlusSettings);
    cell.NewPath();
    cell.MoveTo(0, 0);
    cell.LineTo(boxWidth * kx, 0);
    cell.LineTo(boxWidth * kx, boxHeight * ky);
    cell.LineTo(0, boxHeight * ky);
    cell.ClosePath();
    cell.SetClip(1);
    cell.EndPath();
    struct TStateScope {
      TPDFRenderer& R;
      TPDFGraphicsState Saved;
      size_t Stack;
      size_t Overflow;
      ~TStateScope() {
        if (R.StateStack.size() > Stack)
          R.StateStack.erase(R.StateStack.begin() + static_cast<ptrdiff_t>(Stack), R.StateStack.end());
        R.State = std::move(Saved);
        R.FStateOverflow = Overflow;
        --R.FPatternDepth;
      }
    } scope{*this, State, StateStack.size(), FStateOverflow};
    ++FPatternDepth;
    FStateOverflow = 0;
    State = TPDFGraphicsState();
    State.FontName = scope.Saved.FontName;
    State.FontSize = scope.Saved.FontSize;
    if (uncoloured) State.FillColor = State.StrokeColor = color;
    cell.SetFillColor(State.FillColor);
    cell.SetStrokeColor(State.StrokeColor);
    {
      // Gone (its held glyphs painted) before the cell is flushed.
      TPDFCanvasTarget cellTarget(*this, cell, target.Composites());
      RenderContent(cellTarget, stream, cellMatrix);
    }
    cellCanvas.Flush();
  }
  SelectCurrentFont();

  // The surface turned to straight alpha in its own memory (an uncoloured cell in the colour given): blue,
  // green, red and alpha bytes, read as one 32-bit texel each, 0 where the cell is clear. Its rows of
  // 32-bit pixels follow each other without padding.
  const uint8_t given[3] = {TColorRed(color), TColorGreen(color), TColorBlue(color)};
  for (int32_t v = 0; v < sh; ++v) {
    uint8_t* in = surface.ScanLine(v);
    for (int32_t u = 0; u < sw; ++u, in += 4) {
      const uint32_t a = in[3];
      for (int32_t k = 0; k < 3; ++k)
        in[k] =
            a == 0 ? 0 : static_cast<uint8_t>(uncoloured ? given[2 - k] : std::min(255u, (in[k] * 255u + a / 2) / a));
    }
  }
  const auto* texture = reinterpret_cast<const uint32_t*>(surface.ScanLine(0));

  // Every device pixel takes the cell pixels its centre falls on, the lattice running on every side: the
  // cell of its period, and the earlier cells whose boxes reach over it (later cells lie over earlier).
  TFloatMatrix inverse;
  if (!InvertMatrix(toDevice, inverse)) return true;
  const int32_t foldX = std::max(1, static_cast<int32_t>(std::ceil(reachX / xStep))),
                foldY = std::max(1, static_cast<int32_t>(std::ceil(reachY / yStep)));
  auto sample = [&](double lx, double ly, uint32_t& out) {
    const double u = lx * kx, v = ly * ky;
    if (!(u >= 0 && v >= 0 && u < sw && v < sh)) return false;
    out = texture[static_cast<size_t>(v) * static_cast<size_t>(sw) + static_cast<size_t>(u)];
    return true;
  };
  // Overlapping cells: the cell's pixels weighed by their distance to the point (premultiplied colour and
  // alpha), so that the cell's edges stay where they fall between device pixels.
  auto blend = [&](double lx, double ly, double(&out)[4]) {
    const double u = lx * kx - 0.5, v = ly * ky - 0.5;
    if (!(u > -1 && v > -1 && u < sw && v < sh)) return false;
    const double u0 = std::floor(u), v0 = std::floor(v), fu = u - u0, fv = v - v0;
    const int32_t i0 = static_cast<int32_t>(u0), j0 = static_cast<int32_t>(v0);
    std::fill(out, out + 4, 0.0);
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t row = j0 + j;
      if (row < 0 || row >= sh) continue;
      for (int32_t i = 0; i < 2; ++i) {
        const int32_t column = i0 + i;
        if (column < 0 || column >= sw) continue;
        const uint32_t p = texture[static_cast<size_t>(row) * static_cast<size_t>(sw) + static_cast<size_t>(column)];
        const double w = (i ? fu : 1 - fu) * (j ? fv : 1 - fv) * ((p >> 24) / 255.0);
        for (int32_t k = 0; k < 3; ++k) out[k] += w * ((p >> (8 * k)) & 0xFF);
        out[3] += w;
      }
    }
    return out[3] > 0;
  };
  if (snapped) {
    // Whole-pixel tiles: each device pixel takes the cell pixel at its offset within its tile.
    auto offset = [](int64_t from, int32_t period) {
      const int64_t m = from % period;
      return static_cast<size_t>(m < 0 ? m + period : m);
    };
    PaintDeviceArea(*this, canvas, area, &mask, alpha, FPatternPixels, [&](TBitmap& strip, int32_t x0, int32_t y0) {
      for (int32_t y = 0; y < strip.Height(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(strip.ScanLine(y));
        const int64_t py = static_cast<int64_t>(y0) + y;
        const size_t v = offset(toDevice.D > 0 ? py - anchorY : anchorY - 1 - py, periodY);
        const uint32_t* cells = &texture[v * static_cast<size_t>(sw)];
        for (int32_t x = 0; x < strip.Width(); ++x) {
          const int64_t px = static_cast<int64_t>(x0) + x;
          const uint32_t found = cells[offset(toDevice.A > 0 ? px - anchorX : anchorX - 1 - px, periodX)];
          if (found) std::memcpy(&row[x], &found, 4);
        }
      }
    });
    return true;
  }
  PaintDeviceArea(*this, canvas, area, &mask, alpha, FPatternPixels, [&](TBitmap& strip, int32_t x0, int32_t y0) {
    for (int32_t y = 0; y < strip.Height(); ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(strip.ScanLine(y));
      const double py = y0 + y + 0.5;
      for (int32_t x = 0; x < strip.Width(); ++x) {
        const double px = x0 + x + 0.5;
        double lx = inverse.A * px + inverse.C * py + inverse.E - box[0];
        double ly = inverse.B * px + inverse.D * py + inverse.F - box[1];
        if (!std::isfinite(lx) || !std::isfinite(ly)) continue;
        lx -= xStep * std::floor(lx / xStep);
        ly -= yStep * std::floor(ly / yStep);
        uint32_t found = 0;
        if (foldX == 1 && foldY == 1) {
          sample(lx, ly, found);
        } else {
          // Premultiplied "over", earliest cell first.
          double acc[4] = {0, 0, 0, 0};
          for (int32_t jy = foldY - 1; jy >= 0; --jy)
            for (int32_t jx = foldX - 1; jx >= 0; --jx) {
              double p[4];
              if (!blend(lx + jx * xStep, ly + jy * yStep, p)) continue;
              for (int32_t k = 0; k < 3; ++k) acc[k] = p[k] + acc[k] * (1 - p[3]);
              acc[3] = p[3] + acc[3] * (1 - p[3]);
            }
          if (acc[3] > 0) {
            uint32_t c[3];
            for (int32_t k = 0; k < 3; ++k)
              c[k] = static_cast<uint32_t>(std::clamp(std::nearbyint(acc[k] / acc[3]), 0.0, 255.0));
            found = c[0] | (c[1] << 8) | (c[2] << 16) |
                    (static_cast<uint32_t>(std::clamp(std::nearbyint(acc[3] * 255), 0.0, 255.0)) << 24);
          }
        }
        if (found) std::memcpy(&row[x], &found, 4);
      }
    }
  });
  return true;
}

}  // namespace kavrel
