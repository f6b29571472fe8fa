// The canvas over cairo: the lazily loaded cairo functions, the surfaces of the three targets, paths
// replayed into cairo at each painting, clips kept as values, bitmaps and text.
#include "platform/pfCanvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pfCairoFunctions.h"
#include "platform/pfFontFaces.h"
#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

KAVREL_LAZY_API(TCairoApi, CairoApi, KAVREL_CAIRO_LIBRARY, KAVREL_CAIRO_FUNCTIONS)

// Raises ELibraryUnavailable without the library.
const TCairoApi& Cairo() {
  return *CairoApi();
}

double Clamp(double v) {
  return std::clamp(v, -kMaxCanvasCoordinate, kMaxCanvasCoordinate);
}

bool Finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// An image surface that frees itself.
struct TSurface {
  cairo_surface_t* Handle = nullptr;
  TSurface() = default;
  explicit TSurface(cairo_surface_t* handle) : Handle(handle) {}
  ~TSurface() {
    if (Handle) CairoApiLoaded()->cairo_surface_destroy(Handle);
  }
  TSurface(const TSurface&) = delete;
  TSurface& operator=(const TSurface&) = delete;
};

}  // namespace

bool CanvasLibraryAvailable() {
  return CairoApiLoaded() != nullptr;
}

// ---- The metafile recorder -----------------------------------------------------------------------------

TMetafileRecorder::TMetafileRecorder(TMetafileKind kind, int32_t width, int32_t height, int32_t unitsPerInch)
    : FKind(kind), FUnitsPerInch(unitsPerInch) {
  if (kind == TMetafileKind::None) throw ECanvasError("Canvas failure: no metafile kind");
  if (width < 1 || height < 1 || width > kMaxCanvasSide || height > kMaxCanvasSide)
    throw ECanvasError("Canvas failure: a metafile page of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels (1 to 32767 a side)");
  if (unitsPerInch < 1 || unitsPerInch > 32767) throw ECanvasError("Canvas failure: metafile units per inch");
  FPage.SetSize(width, height);
}

std::string TMetafileRecorder::Bytes() const {
  return FKind == TMetafileKind::Enhanced ? WriteEnhancedMetafile(FPage, FUnitsPerInch)
                                          : WritePlaceableMetafile(FPage, FUnitsPerInch);
}

bool TMetafileRecorder::SaveTo(TMetafile& metafile) const {
  return metafile.LoadFromBytes(Bytes());
}

// ---- The canvas -------------------------------------------------------------------------------------------

namespace {

// The canvases on bitmaps of this thread, for TCanvas::Drawing.
std::vector<TCanvas*>& BitmapCanvases() {
  thread_local std::vector<TCanvas*> canvases;
  return canvases;
}

}  // namespace

// Where an outline of a strip of masks lies on it (X negative: it has no cell).
struct TMaskCell {
  int32_t X, Y;
};

struct TCanvas::TCairo {
  cairo_surface_t* Surface = nullptr;  // owned unless the context is the caller's
  cairo_t* Context = nullptr;
  bool Borrowed = false;               // the caller's context
  cairo_path_t* CallerPath = nullptr;  // the caller's current path, which save and restore do not keep
  // The A8 strip masks are rasterized on, with its context.
  cairo_surface_t* MaskSurface = nullptr;
  cairo_t* MaskContext = nullptr;
  // The coverage of masks laid together (FillMasks), and the cells of a strip of masks (PathMasks), reused.
  std::vector<uint8_t> Laid;
  std::vector<TMaskCell> Cells;
};

TCanvas::TCanvas(TBitmap& bitmap) : F(std::make_unique<TCairo>()), FBitmap(&bitmap) {
  Open(bitmap.Width(), bitmap.Height());
}

TCanvas::TCanvas(TMetafileRecorder& recorder) : TCanvas(recorder.Page()) {}

// ---- Transparent targets ----------------------------------------------------------------------------------

TCanvas::TCanvas(TBitmap& bitmap, TBackground) : F(std::make_unique<TCairo>()), FBitmap(&bitmap), FTransparent(true) {
  if (bitmap.BitsPerPixel() != 32) throw ECanvasError("Canvas failure: a transparent canvas needs a 32-bit bitmap");
  Open(bitmap.Width(), bitmap.Height());
}

TCanvas::TCanvas(cairo_t* context) : F(std::make_unique<TCairo>()) {
  const TCairoApi& c = Cairo();
  if (!context) throw ECanvasError("Canvas failure: no drawing context");
  if (c.cairo_status(context) != CAIRO_STATUS_SUCCESS)
    throw ECanvasError(std::string("Canvas failure: the drawing context is in error: ") +
                       c.cairo_status_to_string(c.cairo_status(context)));
  F->Context = context;
  F->Borrowed = true;
  F->CallerPath = c.cairo_copy_path(context);
  // One level for the caller's state, one that a clip is restored to.
  c.cairo_save(context);
  c.cairo_save(context);
}

void TCanvas::Open(int32_t width, int32_t height) {
  const TCairoApi& c = Cairo();
  if (width < 1 || height < 1) throw ECanvasError("Canvas failure: an empty bitmap");
  if (width > kMaxCanvasSide || height > kMaxCanvasSide)
    throw ECanvasError("Canvas failure: a bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is larger than 32767 pixels a side");
  FWidth = width;
  FHeight = height;
  const cairo_format_t format = FTransparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
  FInPlace = FBitmap->BitsPerPixel() == 32 &&
             FBitmap->RowBytes() == static_cast<size_t>(c.cairo_format_stride_for_width(format, width));
  if (FTransparent && !FInPlace)
    throw ECanvasError("Canvas failure: the bitmap's rows do not suit a transparent canvas");
  if (FTransparent) std::memset(FBitmap->ScanLine(0), 0, FBitmap->RowBytes() * static_cast<size_t>(height));
  if (FInPlace) {
    F->Surface = c.cairo_image_surface_create_for_data(FBitmap->ScanLine(0), format, width, height,
                                                       static_cast<int>(FBitmap->RowBytes()));
  } else {
    F->Surface = c.cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  if (c.cairo_surface_status(F->Surface) != CAIRO_STATUS_SUCCESS) {
    const std::string why = c.cairo_status_to_string(c.cairo_surface_status(F->Surface));
    c.cairo_surface_destroy(F->Surface);
    F->Surface = nullptr;
    throw ECanvasError("Canvas failure: the drawing surface cannot be made: " + why);
  }
  if (!FInPlace) {
    // The bitmap's pixels in, as 0x00RRGGBB words.
    c.cairo_surface_flush(F->Surface);
    uint8_t* data = c.cairo_image_surface_get_data(F->Surface);
    const size_t stride = static_cast<size_t>(c.cairo_image_surface_get_stride(F->Surface));
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* out = data + static_cast<size_t>(y) * stride;
      const uint8_t* in = FBitmap->ScanLine(y);
      for (int32_t x = 0; x < width; ++x, out += 4) {
        if (FBitmap->BitsPerPixel() == 24) {
          std::memcpy(out, in + 3 * static_cast<size_t>(x), 3);
        } else {
          const TColor color = FBitmap->GetPixelColor(x, y);
          out[0] = TColorBlue(color);
          out[1] = TColorGreen(color);
          out[2] = TColorRed(color);
        }
        out[3] = 0xFF;
      }
    }
    c.cairo_surface_mark_dirty(F->Surface);
  }
  F->Context = c.cairo_create(F->Surface);
  if (c.cairo_status(F->Context) != CAIRO_STATUS_SUCCESS) {
    const std::string why = c.cairo_status_to_string(c.cairo_status(F->Context));
    c.cairo_destroy(F->Context);
    c.cairo_surface_destroy(F->Surface);
    F->Context = nullptr;
    F->Surface = nullptr;
    throw ECanvasError("Canvas failure: the drawing context cannot be made: " + why);
  }
  c.cairo_save(F->Context);
  BitmapCanvases().push_back(this);
}

TCanvas::~TCanvas() {
  const TCairoApi* c = CairoApiLoaded();
  if (!c || !F) return;
  if (F->MaskContext) c->cairo_destroy(F->MaskContext);
  if (F->MaskSurface) c->cairo_surface_destroy(F->MaskSurface);
  if (F->Borrowed) {
    if (F->Context) {
      c->cairo_new_path(F->Context);
      c->cairo_restore(F->Context);
      c->cairo_restore(F->Context);
      // In the caller's user space again, where it was copied.
      if (F->CallerPath && F->CallerPath->status == CAIRO_STATUS_SUCCESS &&
          c->cairo_status(F->Context) == CAIRO_STATUS_SUCCESS)
        c->cairo_append_path(F->Context, F->CallerPath);
    }
    if (F->CallerPath) c->cairo_path_destroy(F->CallerPath);
    return;
  }
  std::erase(BitmapCanvases(), this);
  Flush();
  if (F->Context) c->cairo_destroy(F->Context);
  if (F->Surface) c->cairo_surface_destroy(F->Surface);
}

void TCanvas::Flush() {
  if (!F->Surface) return;
  const TCairoApi& c = Cairo();
  c.cairo_surface_flush(F->Surface);
  if (FInPlace || !FBitmap || FBitmap->Width() != FWidth || FBitmap->Height() != FHeight) return;
  const uint8_t* data = c.cairo_image_surface_get_data(F->Surface);
  const size_t stride = static_cast<size_t>(c.cairo_image_surface_get_stride(F->Surface));
  const bool direct = FBitmap->BitsPerPixel() == 24;
  for (int32_t y = 0; y < FHeight; ++y) {
    const uint8_t* in = data + static_cast<size_t>(y) * stride;
    uint8_t* out = FBitmap->ScanLine(y);
    for (int32_t x = 0; x < FWidth; ++x, in += 4) {
      if (direct)
        std::memcpy(out + 3 * static_cast<size_t>(x), in, 3);
      else
        FBitmap->SetPixelColor(x, y, RGBToTColor(in[2], in[1], in[0]));
    }
  }
}

bool TCanvas::Check(const char* what) {
  const TCairoApi& c = Cairo();
  const cairo_status_t status = c.cairo_status(F->Context);
  if (status == CAIRO_STATUS_SUCCESS) return true;
  FLastError = std::string(what) + ": " + c.cairo_status_to_string(status);
  if (F->Borrowed) {
    FHealthy = false;
    return false;
  }
  // A context of our own is made again on the same surface, with the clip put back.
  c.cairo_destroy(F->Context);
  F->Context = c.cairo_create(F->Surface);
  c.cairo_save(F->Context);
  ApplyClip();
  return false;
}

void TCanvas::SetAntiAlias(bool on) {
  FAntiAlias = on;
}

// ---- The path ---------------------------------------------------------------------------------------------

void TCanvas::NewPath() {
  FPath.Commands.clear();
  FPath.Finite = true;
}

void TCanvas::MoveTo(double x, double y) {
  if (!Finite({x, y})) FPath.Finite = false;
  FPath.Commands.push_back({TCanvasPathCommand::Move, x, y});
}

void TCanvas::LineTo(double x, double y) {
  if (!Finite({x, y})) FPath.Finite = false;
  FPath.Commands.push_back({TCanvasPathCommand::Line, x, y});
}

void TCanvas::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!Finite({x1, y1, x2, y2, x3, y3})) FPath.Finite = false;
  FPath.Commands.push_back({TCanvasPathCommand::Curve, x1, y1, x2, y2, x3, y3});
}

void TCanvas::ClosePath() {
  FPath.Commands.push_back({TCanvasPathCommand::Close});
}

void TCanvas::Rectangle(double x, double y, double width, double height) {
  MoveTo(x, y);
  LineTo(x + width, y);
  LineTo(x + width, y + height);
  LineTo(x, y + height);
  ClosePath();
}

void TCanvas::Ellipse(double x1, double y1, double x2, double y2) {
  // Four quarter arcs of the unit circle's Bezier form.
  constexpr double k = 0.55228474983079;
  const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  const double rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
  MoveTo(cx + rx, cy);
  CurveTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  CurveTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  CurveTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  CurveTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  ClosePath();
}

namespace {

// The commands [first, last) added to cairo's path, each point moved by (dx, dy).
void AppendCommands(cairo_t* cr, const TCanvasPathCommand* first, const TCanvasPathCommand* last, double dx,
                    double dy) {
  const TCairoApi& c = Cairo();
  for (const TCanvasPathCommand* command = first; command != last; ++command) {
    const TCanvasPathCommand& p = *command;
    switch (p.Kind) {
      case TCanvasPathCommand::Move:
        c.cairo_move_to(cr, Clamp(p.X1 + dx), Clamp(p.Y1 + dy));
        break;
      case TCanvasPathCommand::Line:
        c.cairo_line_to(cr, Clamp(p.X1 + dx), Clamp(p.Y1 + dy));
        break;
      case TCanvasPathCommand::Curve:
        c.cairo_curve_to(cr, Clamp(p.X1 + dx), Clamp(p.Y1 + dy), Clamp(p.X2 + dx), Clamp(p.Y2 + dy), Clamp(p.X3 + dx),
                         Clamp(p.Y3 + dy));
        break;
      case TCanvasPathCommand::Close:
        c.cairo_close_path(cr);
        break;
    }
  }
}

}  // namespace

void TCanvas::Replay(const TCanvasPath& path) const {
  Cairo().cairo_new_path(F->Context);
  AppendCommands(F->Context, path.Commands.data(), path.Commands.data() + path.Commands.size(), 0, 0);
}

// ---- Painting ---------------------------------------------------------------------------------------------

void TCanvas::Fill(TColor color, double alpha, TCanvasFillRule rule) {
  if (!FHealthy || !FPath.Finite || FPath.Commands.empty()) return;
  const TCairoApi& c = Cairo();
  cairo_t* cr = F->Context;
  Replay(FPath);
  c.cairo_set_antialias(cr, FAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  c.cairo_set_fill_rule(cr, rule == TCanvasFillRule::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  c.cairo_set_source_rgba(cr, TColorRed(color) / 255.0, TColorGreen(color) / 255.0, TColorBlue(color) / 255.0,
                          std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0);
  c.cairo_fill(cr);
  Check("fill");
}

void TCanvas::Stroke(TColor color, double alpha, const TCanvasPen& pen) {
  if (!FHealthy || !FPath.Finite || FPath.Commands.empty()) return;
  const TCairoApi& c = Cairo();
  cairo_t* cr = F->Context;
  Replay(FPath);
  // The pen's own space from here to the stroke (the path stays where it was put on the device).
  const TCanvasMatrix& s = pen.Space;
  const double det = s.A * s.D - s.B * s.C;
  const bool spaced = (s.A != 1 || s.B != 0 || s.C != 0 || s.D != 1) && std::isfinite(det) && std::fabs(det) > 1e-9 &&
                      Finite({s.A, s.B, s.C, s.D});
  if (spaced) {
    const cairo_matrix_t space = {s.A, s.B, s.C, s.D, 0, 0};
    c.cairo_save(cr);
    c.cairo_transform(cr, &space);
  }
  c.cairo_set_antialias(cr, FAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // A width of 0 (or one that is no number) is the thinnest line: one pixel.
  const double width = std::isfinite(pen.Width) && pen.Width > 0 ? std::min(pen.Width, kMaxCanvasCoordinate) : 1.0;
  c.cairo_set_line_width(cr, width);
  c.cairo_set_line_cap(cr, pen.Cap == 1   ? CAIRO_LINE_CAP_ROUND
                           : pen.Cap == 2 ? CAIRO_LINE_CAP_SQUARE
                                          : CAIRO_LINE_CAP_BUTT);
  c.cairo_set_line_join(cr, pen.Join == 1   ? CAIRO_LINE_JOIN_ROUND
                            : pen.Join == 2 ? CAIRO_LINE_JOIN_BEVEL
                                            : CAIRO_LINE_JOIN_MITER);
  c.cairo_set_miter_limit(cr, std::isfinite(pen.MiterLimit) && pen.MiterLimit >= 1 ? pen.MiterLimit : 10.0);
  // The dash pattern, within the bounds of the header; anything cairo would refuse is solid.
  std::vector<double> dashes(pen.Dashes.begin(),
                             pen.Dashes.begin() + static_cast<ptrdiff_t>(std::min(pen.Dashes.size(), kMaxDashEntries)));
  if (pen.Dashes.size() > kMaxDashEntries && dashes.size() % 2 != 0) dashes.pop_back();
  double period = 0;
  bool usable = !dashes.empty();
  for (double d : dashes) {
    if (!std::isfinite(d) || d < 0) usable = false;
    period += d;
  }
  if (usable) {
    if (dashes.size() % 2 != 0) period *= 2;
    // The period's length on the device, along the shorter axis.
    double dx = period, dy = 0, ex = 0, ey = period;
    c.cairo_user_to_device_distance(cr, &dx, &dy);
    c.cairo_user_to_device_distance(cr, &ex, &ey);
    const double device = std::min(std::hypot(dx, dy), std::hypot(ex, ey));
    usable = std::isfinite(period) && period > 0 && std::isfinite(device) && device >= 1.0;
  }
  const double phase = std::isfinite(pen.DashPhase) ? std::fmod(pen.DashPhase, usable ? period : 1.0) : 0.0;
  c.cairo_set_dash(cr, usable ? dashes.data() : nullptr, usable ? static_cast<int>(dashes.size()) : 0,
                   usable ? phase : 0.0);
  c.cairo_set_source_rgba(cr, TColorRed(color) / 255.0, TColorGreen(color) / 255.0, TColorBlue(color) / 255.0,
                          std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0);
  c.cairo_stroke(cr);
  c.cairo_set_dash(cr, nullptr, 0, 0);
  if (spaced) c.cairo_restore(cr);
  Check("stroke");
}

void TCanvas::FillRect(double x1, double y1, double x2, double y2, TColor color) {
  if (!FHealthy || !Finite({x1, y1, x2, y2})) return;
  const TCairoApi& c = Cairo();
  cairo_t* cr = F->Context;
  c.cairo_new_path(cr);
  c.cairo_rectangle(cr, Clamp(std::min(x1, x2)), Clamp(std::min(y1, y2)), Clamp(std::fabs(x2 - x1)),
                    Clamp(std::fabs(y2 - y1)));
  c.cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  c.cairo_set_source_rgba(cr, TColorRed(color) / 255.0, TColorGreen(color) / 255.0, TColorBlue(color) / 255.0, 1.0);
  c.cairo_fill(cr);
  Check("rectangle");
}

// ---- Coverage masks -----------------------------------------------------------------------------------------

bool TCanvas::PaintsMasks() const {
  return FHealthy && FAntiAlias && !F->Borrowed;
}

bool CanvasMaskBox(const std::vector<TCanvasPathCommand>& commands, size_t first, size_t last, int32_t maxSide,
                   TCanvasMask& mask) {
  mask = TCanvasMask();
  if (first >= last || last > commands.size()) return false;
  double box[4] = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t i = first; i < last; ++i) {
    const TCanvasPathCommand& c = commands[i];
    if (c.Kind == TCanvasPathCommand::Close) continue;
    const double xs[3] = {c.X1, c.X2, c.X3}, ys[3] = {c.Y1, c.Y2, c.Y3};
    for (int k = 0; k < (c.Kind == TCanvasPathCommand::Curve ? 3 : 1); ++k) {
      box[0] = std::min(box[0], xs[k]), box[1] = std::min(box[1], ys[k]);
      box[2] = std::max(box[2], xs[k]), box[3] = std::max(box[3], ys[k]);
    }
  }
  if (!Finite({box[0], box[1], box[2], box[3]}) || box[0] > box[2]) return false;
  // Coverage never leaves the pixels the outline's box touches.
  const double left = std::floor(box[0]), top = std::floor(box[1]);
  const double width = std::max(1.0, std::ceil(box[2]) - left), height = std::max(1.0, std::ceil(box[3]) - top);
  if (width > maxSide || height > maxSide || std::fabs(left) > kMaxCanvasCoordinate ||
      std::fabs(top) > kMaxCanvasCoordinate)
    return false;
  mask.Left = static_cast<int32_t>(left);
  mask.Top = static_cast<int32_t>(top);
  mask.Width = static_cast<int32_t>(width);
  mask.Height = static_cast<int32_t>(height);
  return true;
}

namespace {

// The outlines rasterized together lie in rows of cells on a strip this many pixels wide and at most
// this high, a pixel apart.
constexpr int32_t kMaskStripWidth = 1024, kMaskStripHeight = 512;

}  // namespace

bool TCanvas::PathMasks(const std::vector<TCanvasPathCommand>& commands, const TCanvasMaskOutline* outlines,
                        size_t count, TCanvasFillRule rule) {
  if (!FHealthy) return false;
  const TCairoApi& c = Cairo();
  auto drop = [&] {
    if (F->MaskContext) c.cairo_destroy(F->MaskContext);
    if (F->MaskSurface) c.cairo_surface_destroy(F->MaskSurface);
    F->MaskContext = nullptr;
    F->MaskSurface = nullptr;
  };
  if (!F->MaskSurface) {
    F->MaskSurface = c.cairo_image_surface_create(CAIRO_FORMAT_A8, kMaskStripWidth, kMaskStripHeight);
    if (c.cairo_surface_status(F->MaskSurface) == CAIRO_STATUS_SUCCESS) F->MaskContext = c.cairo_create(F->MaskSurface);
    if (!F->MaskContext || c.cairo_status(F->MaskContext) != CAIRO_STATUS_SUCCESS) {
      drop();
      return false;
    }
  }
  cairo_t* cr = F->MaskContext;
  const size_t stride = static_cast<size_t>(c.cairo_image_surface_get_stride(F->MaskSurface));
  bool ok = true;
  // One strip at a time: the outlines laid out in rows, filled together, then each cell copied out.
  for (size_t from = 0; from < count;) {
    std::vector<TMaskCell>& cells = F->Cells;
    cells.clear();
    int32_t x = 0, y = 0, rowHeight = 0;
    size_t to = from;
    c.cairo_new_path(cr);
    for (; to < count; ++to) {
      const TCanvasMask& m = *outlines[to].Mask;
      if (m.Width > kMaskStripWidth || m.Height > kMaskStripHeight) {
        cells.push_back({-1, -1});  // no cell: left empty
        continue;
      }
      if (x + m.Width > kMaskStripWidth) x = 0, y += rowHeight + 1, rowHeight = 0;
      if (y + m.Height > kMaskStripHeight) break;
      cells.push_back({x, y});
      const double dx = x - m.Left, dy = y - m.Top;
      AppendCommands(cr, commands.data() + outlines[to].First, commands.data() + outlines[to].Last, dx, dy);
      x += m.Width + 1;
      rowHeight = std::max(rowHeight, m.Height);
    }
    const int32_t used = std::min(kMaskStripHeight, y + rowHeight);
    c.cairo_surface_flush(F->MaskSurface);
    uint8_t* data = c.cairo_image_surface_get_data(F->MaskSurface);
    std::memset(data, 0, stride * static_cast<size_t>(used));
    c.cairo_surface_mark_dirty(F->MaskSurface);
    c.cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    c.cairo_set_fill_rule(cr, rule == TCanvasFillRule::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    c.cairo_set_source_rgba(cr, 0, 0, 0, 1);
    c.cairo_fill(cr);
    if (c.cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      // A context in error stays so: the next strip makes a new one; these masks stay clear.
      drop();
      for (size_t i = from; i < to; ++i)
        outlines[i].Mask->Coverage.assign(
            static_cast<size_t>(outlines[i].Mask->Width) * static_cast<size_t>(outlines[i].Mask->Height), 0);
      return false;
    }
    c.cairo_surface_flush(F->MaskSurface);
    for (size_t i = from; i < to; ++i) {
      TCanvasMask& m = *outlines[i].Mask;
      const TMaskCell& cell = cells[i - from];
      const size_t w = static_cast<size_t>(m.Width);
      m.Coverage.assign(w * static_cast<size_t>(m.Height), 0);
      if (cell.X < 0) {
        ok = false;
        continue;
      }
      for (int32_t row = 0; row < m.Height; ++row)
        std::memcpy(m.Coverage.data() + static_cast<size_t>(row) * w,
                    data + static_cast<size_t>(cell.Y + row) * stride + static_cast<size_t>(cell.X), w);
    }
    // A single outline taller than the strip could never fit: it is left clear.
    if (to == from) {
      TCanvasMask& m = *outlines[from].Mask;
      m.Coverage.assign(static_cast<size_t>(m.Width) * static_cast<size_t>(m.Height), 0);
      ok = false;
      ++to;
    }
    from = to;
  }
  return ok;
}

void TCanvas::FillMasks(const TCanvasMaskPlace* places, size_t count, TColor color, double alpha) {
  if (!PaintsMasks()) return;
  // Masks are laid together while the box they share stays within a few times their own pixels (and a
  // small slack), so that no far-apart pair makes a large box be cleared and painted.
  constexpr int64_t kSlack = 128 * 128;
  size_t first = 0;
  int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, own = 0;
  for (size_t i = 0; i < count; ++i) {
    const TCanvasMask& m = *places[i].Mask;
    // Within the target only; a mask wholly outside (or without its coverage) paints nothing.
    const int64_t mx1 = std::max<int64_t>(0, int64_t{places[i].X} + m.Left);
    const int64_t my1 = std::max<int64_t>(0, int64_t{places[i].Y} + m.Top);
    const int64_t mx2 = std::min<int64_t>(FWidth, int64_t{places[i].X} + m.Left + m.Width);
    const int64_t my2 = std::min<int64_t>(FHeight, int64_t{places[i].Y} + m.Top + m.Height);
    if (mx1 >= mx2 || my1 >= my2 || m.Coverage.size() != static_cast<size_t>(m.Width) * static_cast<size_t>(m.Height)) {
      if (first == i) ++first;
      continue;
    }
    const int64_t area = (mx2 - mx1) * (my2 - my1);
    if (own > 0) {
      const int64_t nx1 = std::min(x1, mx1), ny1 = std::min(y1, my1), nx2 = std::max(x2, mx2), ny2 = std::max(y2, my2);
      if ((nx2 - nx1) * (ny2 - ny1) <= 4 * (own + area) + kSlack) {
        x1 = nx1, y1 = ny1, x2 = nx2, y2 = ny2, own += area;
        continue;
      }
      PaintMaskGroup(places + first, i - first, static_cast<int32_t>(x1), static_cast<int32_t>(y1),
                     static_cast<int32_t>(x2), static_cast<int32_t>(y2), color, alpha);
    }
    first = i;
    x1 = mx1, y1 = my1, x2 = mx2, y2 = my2, own = area;
  }
  if (own > 0)
    PaintMaskGroup(places + first, count - first, static_cast<int32_t>(x1), static_cast<int32_t>(y1),
                   static_cast<int32_t>(x2), static_cast<int32_t>(y2), color, alpha);
}

void TCanvas::PaintMaskGroup(const TCanvasMaskPlace* places, size_t count, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2, TColor color, double alpha) {
  const TCairoApi& c = Cairo();
  const int32_t w = x2 - x1, h = y2 - y1;
  const int stride = c.cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  if (stride <= 0) return;
  std::vector<uint8_t>& laid = F->Laid;
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
  laid.assign(bytes, 0);
  for (size_t i = 0; i < count; ++i) {
    const TCanvasMask& m = *places[i].Mask;
    if (m.Coverage.size() != static_cast<size_t>(m.Width) * static_cast<size_t>(m.Height)) continue;
    const int32_t mx = places[i].X + m.Left, my = places[i].Y + m.Top;
    // The rows and columns of the mask inside the box (masks outside the target are cut to it).
    const int32_t fromX = std::max(0, x1 - mx), toX = std::min(m.Width, x2 - mx);
    const int32_t fromY = std::max(0, y1 - my), toY = std::min(m.Height, y2 - my);
    if (fromX >= toX || fromY >= toY) continue;
    // Both pointers start at the first column inside the box: a mask that begins left of the box (cut at
    // the target's left edge) never forms one before the buffers.
    const size_t span = static_cast<size_t>(toX - fromX);
    for (int32_t y = fromY; y < toY; ++y) {
      const uint8_t* in =
          m.Coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(m.Width) + static_cast<size_t>(fromX);
      uint8_t* out = laid.data() + static_cast<size_t>(my + y - y1) * static_cast<size_t>(stride) +
                     static_cast<size_t>(mx + fromX - x1);
      for (size_t x = 0; x < span; ++x) {
        const uint32_t sum = uint32_t{out[x]} + in[x];
        out[x] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
      }
    }
  }
  TSurface surface(c.cairo_image_surface_create_for_data(laid.data(), CAIRO_FORMAT_A8, w, h, stride));
  if (c.cairo_surface_status(surface.Handle) != CAIRO_STATUS_SUCCESS) return;
  cairo_t* cr = F->Context;
  c.cairo_set_source_rgba(cr, TColorRed(color) / 255.0, TColorGreen(color) / 255.0, TColorBlue(color) / 255.0,
                          std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0);
  c.cairo_mask_surface(cr, surface.Handle, x1, y1);
  Check("masks");
}

// ---- Clipping ---------------------------------------------------------------------------------------------

void TCanvas::ApplyClip() const {
  const TCairoApi& c = Cairo();
  cairo_t* cr = F->Context;
  // Back to the state of the start (the whole target, or the caller's clip), then every path again.
  c.cairo_restore(cr);
  c.cairo_save(cr);
  for (const auto& [shared, rule] : FClip.Paths) {
    const TCanvasPath& path = *shared;
    if (!path.Finite) {
      // A clip to a path that cannot be drawn leaves nothing visible.
      c.cairo_new_path(cr);
      c.cairo_rectangle(cr, 0, 0, 0, 0);
      c.cairo_clip(cr);
      continue;
    }
    Replay(path);
    c.cairo_set_antialias(cr, FAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    c.cairo_set_fill_rule(cr, rule == TCanvasFillRule::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    c.cairo_clip(cr);
  }
}

void TCanvas::Clip(TCanvasFillRule rule) {
  if (!FHealthy) return;
  FClip.Paths.emplace_back(std::make_shared<const TCanvasPath>(FPath), rule);
  ++FClipGeneration;
  const TCairoApi& c = Cairo();
  cairo_t* cr = F->Context;
  if (!FPath.Finite) {
    c.cairo_new_path(cr);
    c.cairo_rectangle(cr, 0, 0, 0, 0);
  } else {
    Replay(FPath);
  }
  c.cairo_set_antialias(cr, FAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  c.cairo_set_fill_rule(cr, rule == TCanvasFillRule::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  c.cairo_clip(cr);
  Check("clip");
}

void TCanvas::RestoreClip(const TCanvasClip& clip) {
  if (!FHealthy) return;
  FClip = clip;
  ++FClipGeneration;
  ApplyClip();
  Check("clip restore");
}

bool TCanvas::ClipBounds(const TCanvasClip& clip, double& x1, double& y1, double& x2, double& y2) {
  if (!FHealthy) return false;
  TCanvasClip current = std::move(FClip);
  FClip = clip;
  ApplyClip();
  const bool any = ClipBounds(x1, y1, x2, y2);
  FClip = std::move(current);
  ApplyClip();
  return any;
}

bool TCanvas::ClipBounds(double& x1, double& y1, double& x2, double& y2) const {
  if (!FHealthy) return false;
  Cairo().cairo_clip_extents(F->Context, &x1, &y1, &x2, &y2);
  return x2 > x1 && y2 > y1;
}

bool TCanvas::IsRectVisible(double x, double y, double width, double height) const {
  double x1, y1, x2, y2;
  if (!ClipBounds(x1, y1, x2, y2) || !Finite({x, y, width, height})) return false;
  const double rx1 = std::min(x, x + width), rx2 = std::max(x, x + width);
  const double ry1 = std::min(y, y + height), ry2 = std::max(y, y + height);
  return rx1 < x2 && rx2 > x1 && ry1 < y2 && ry2 > y1;
}

// ---- Bitmaps ------------------------------------------------------------------------------------------------

TPixelSpan PixelSpan(double from, double to) {
  constexpr double kHair = 1e-3;
  const double lo = std::floor(std::min(from, to) + kHair);
  return {lo, std::max(lo + 1, std::ceil(std::max(from, to) - kHair))};
}

namespace {

cairo_operator_t BlendOperator(TCanvasBlend blend) {
  switch (blend) {
    case TCanvasBlend::Normal:
      return CAIRO_OPERATOR_OVER;
    case TCanvasBlend::Multiply:
      return CAIRO_OPERATOR_MULTIPLY;
    case TCanvasBlend::Screen:
      return CAIRO_OPERATOR_SCREEN;
    case TCanvasBlend::Overlay:
      return CAIRO_OPERATOR_OVERLAY;
    case TCanvasBlend::Darken:
      return CAIRO_OPERATOR_DARKEN;
    case TCanvasBlend::Lighten:
      return CAIRO_OPERATOR_LIGHTEN;
    case TCanvasBlend::ColorDodge:
      return CAIRO_OPERATOR_COLOR_DODGE;
    case TCanvasBlend::ColorBurn:
      return CAIRO_OPERATOR_COLOR_BURN;
    case TCanvasBlend::HardLight:
      return CAIRO_OPERATOR_HARD_LIGHT;
    case TCanvasBlend::SoftLight:
      return CAIRO_OPERATOR_SOFT_LIGHT;
    case TCanvasBlend::Difference:
      return CAIRO_OPERATOR_DIFFERENCE;
    case TCanvasBlend::Exclusion:
      return CAIRO_OPERATOR_EXCLUSION;
    case TCanvasBlend::Hue:
      return CAIRO_OPERATOR_HSL_HUE;
    case TCanvasBlend::Saturation:
      return CAIRO_OPERATOR_HSL_SATURATION;
    case TCanvasBlend::Color:
      return CAIRO_OPERATOR_HSL_COLOR;
    case TCanvasBlend::Luminosity:
      return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  return CAIRO_OPERATOR_OVER;
}

// An upright (or quarter-turned) image's square widened to whole device pixels (PixelSpan), as the other
// readers lay images: a pixel partly covered by the image's edge shows the image, not a blend with what lies under it
// (on a small image that blend is most of what it shows).
TCanvasMatrix GridFitted(const TCanvasMatrix& m, double w, double h) {
  const bool upright = m.B == 0 && m.C == 0, quarterTurned = m.A == 0 && m.D == 0;
  // A matrix that is not finite stays as it is, for the painting to refuse.
  if ((!upright && !quarterTurned) || !Finite({m.A, m.B, m.C, m.D, m.E, m.F})) return m;
  // One axis: from and to are the device positions of the image's first and last edges.
  auto fit = [](double from, double to, double& scale, double& offset, double samples) {
    const TPixelSpan span = PixelSpan(from, to);
    scale = (to >= from ? span.Hi - span.Lo : span.Lo - span.Hi) / samples;
    offset = to >= from ? span.Lo : span.Hi;
  };
  TCanvasMatrix fitted = m;
  if (upright) {
    fit(m.E, m.E + m.A * w, fitted.A, fitted.E, w);
    fit(m.F, m.F + m.D * h, fitted.D, fitted.F, h);
  } else {
    // Turned by a quarter (a page turned by 90 or 270 degrees): the rows run along the device's y axis.
    fit(m.E, m.E + m.C * h, fitted.C, fitted.E, h);
    fit(m.F, m.F + m.B * w, fitted.B, fitted.F, w);
  }
  return fitted;
}

}  // namespace

bool TCanvas::DrawBitmap(const TBitmap& bitmap, const TCanvasMatrix& m, bool smooth, bool useAlpha, double alpha) {
  return PaintBitmap(bitmap, m, smooth, TSource::Copied, useAlpha, alpha, TCanvasBlend::Normal);
}

bool TCanvas::DrawLayer(const TBitmap& bitmap, const TCanvasMatrix& m, TCanvasBlend blend) {
  return PaintBitmap(bitmap, m, true, TSource::Copied, true, 1.0, blend);
}

bool TCanvas::DrawPixels(const TBitmap& bitmap, const TCanvasMatrix& m, TCanvasPixels pixels, bool interpolate) {
  if (bitmap.BitsPerPixel() != 32) return false;
  return PaintInPlace(bitmap, m, pixels == TCanvasPixels::Opaque ? TSource::Opaque : TSource::Premultiplied,
                      interpolate, 0);
}

bool TCanvas::DrawOpacityPixels(const TBitmap& opacity, const TCanvasMatrix& m, TColor color, bool interpolate) {
  if (opacity.BitsPerPixel() != 8) return false;
  return PaintInPlace(opacity, m, TSource::Opacity, interpolate, color);
}

bool TCanvas::PaintInPlace(const TBitmap& bitmap, const TCanvasMatrix& m, TSource kind, bool interpolate,
                           TColor color) {
  // A sample enlarged along both axes covers at least a device pixel each way: nearest keeps its edges.
  // A side drawn at most two pixels short of its samples counts as enlarged: a pixel at each end is the
  // rounding of its edges (a page drawn back from its own bitmap), and smoothing would blur the whole
  // image for it.
  const double w = bitmap.Width(), h = bitmap.Height();
  const bool enlarged = std::hypot(m.A, m.B) * w >= w - 2 && std::hypot(m.C, m.D) * h >= h - 2;
  // A caller's context may be in any user space: only a bitmap of our own is laid on its pixels.
  return PaintBitmap(bitmap, F->Borrowed ? m : GridFitted(m, w, h), interpolate || !enlarged, kind, false, 1.0,
                     TCanvasBlend::Normal, color);
}

bool TCanvas::PaintBitmap(const TBitmap& bitmap, const TCanvasMatrix& m, bool smooth, TSource kind, bool useAlpha,
                          double alpha, TCanvasBlend blend, TColor color) {
  if (!FHealthy || bitmap.Empty()) return false;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w > kMaxCanvasSide || h > kMaxCanvasSide) {
    FLastError = "a bitmap larger than 32767 pixels a side is not drawn";
    return false;
  }
  // The matrix must be finite and invertible with a finite inverse, and the image must cover some of a
  // pixel: anything else would put cairo in error or draw nothing.
  const double det = m.A * m.D - m.B * m.C;
  if (!Finite({m.A, m.B, m.C, m.D, m.E, m.F, det}) || std::fabs(det) * w * h < 1e-6 || !std::isfinite(1.0 / det))
    return false;
  if (!std::isfinite(alpha)) alpha = 1.0;
  alpha = std::clamp(alpha, 0.0, 1.0);
  const TCairoApi& c = Cairo();
  const bool translucent = useAlpha && bitmap.BitsPerPixel() == 32;
  const cairo_format_t inPlace = kind == TSource::Opacity         ? CAIRO_FORMAT_A8
                                 : kind == TSource::Premultiplied ? CAIRO_FORMAT_ARGB32
                                                                  : CAIRO_FORMAT_RGB24;
  const bool placeable = bitmap.BitsPerPixel() == (kind == TSource::Opacity ? 8 : 32) &&
                         bitmap.RowBytes() == static_cast<size_t>(c.cairo_format_stride_for_width(inPlace, w));
  if (kind != TSource::Copied && !placeable) return false;
  // Opaque 32-bit rows need no copy either.
  if (kind == TSource::Copied && placeable && !translucent) kind = TSource::Opaque;
  TSurface source;
  if (kind != TSource::Copied) {
    // Rows in cairo's own format are read in place: cairo never writes to a source or a mask.
    source.Handle = c.cairo_image_surface_create_for_data(const_cast<uint8_t*>(bitmap.ScanLine(0)), inPlace, w, h,
                                                          static_cast<int>(bitmap.RowBytes()));
  } else {
    source.Handle = c.cairo_image_surface_create(translucent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
    if (c.cairo_surface_status(source.Handle) == CAIRO_STATUS_SUCCESS) {
      c.cairo_surface_flush(source.Handle);
      uint8_t* data = c.cairo_image_surface_get_data(source.Handle);
      const size_t stride = static_cast<size_t>(c.cairo_image_surface_get_stride(source.Handle));
      const int32_t bits = bitmap.BitsPerPixel();
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = data + static_cast<size_t>(y) * stride;
        const uint8_t* in = bitmap.ScanLine(y);
        for (int32_t x = 0; x < w; ++x, out += 4) {
          if (bits == 32) {
            const uint8_t* p = in + 4 * static_cast<size_t>(x);
            const uint32_t a = translucent ? p[3] : 255;
            // Premultiplied, rounded.
            out[0] = static_cast<uint8_t>((p[0] * a + 127) / 255);
            out[1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
            out[2] = static_cast<uint8_t>((p[2] * a + 127) / 255);
            out[3] = static_cast<uint8_t>(a);
          } else if (bits == 24) {
            std::memcpy(out, in + 3 * static_cast<size_t>(x), 3);
            out[3] = 0xFF;
          } else {
            const TColor color = bitmap.GetPixelColor(x, y);
            out[0] = TColorBlue(color);
            out[1] = TColorGreen(color);
            out[2] = TColorRed(color);
            out[3] = 0xFF;
          }
        }
      }
      c.cairo_surface_mark_dirty(source.Handle);
    }
  }
  if (c.cairo_surface_status(source.Handle) != CAIRO_STATUS_SUCCESS) {
    FLastError = std::string("bitmap surface: ") + c.cairo_status_to_string(c.cairo_surface_status(source.Handle));
    return false;
  }
  cairo_t* cr = F->Context;
  c.cairo_save(cr);
  const cairo_matrix_t matrix = {m.A, m.B, m.C, m.D, m.E, m.F};
  c.cairo_transform(cr, &matrix);
  // The opacities are a mask over the colour; any other bitmap is the source itself.
  cairo_pattern_t* pattern = nullptr;
  if (kind == TSource::Opacity) {
    c.cairo_set_source_rgba(cr, TColorRed(color) / 255.0, TColorGreen(color) / 255.0, TColorBlue(color) / 255.0, alpha);
    pattern = c.cairo_pattern_create_for_surface(source.Handle);
  } else {
    c.cairo_set_source_surface(cr, source.Handle, 0, 0);
    pattern = c.cairo_get_source(cr);
  }
  c.cairo_pattern_set_filter(pattern, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  // The edge pixels continue to the parallelogram's edge instead of fading into nothing.
  c.cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  c.cairo_set_antialias(cr, FAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // Normal keeps the context's own operator, as every other drawing does.
  if (blend != TCanvasBlend::Normal) c.cairo_set_operator(cr, BlendOperator(blend));
  c.cairo_new_path(cr);
  c.cairo_rectangle(cr, 0, 0, w, h);
  c.cairo_clip(cr);
  if (kind == TSource::Opacity) {
    c.cairo_mask(cr, pattern);
    c.cairo_pattern_destroy(pattern);
  } else {
    c.cairo_paint_with_alpha(cr, alpha);
  }
  c.cairo_restore(cr);
  return Check("bitmap");
}

// ---- Text -------------------------------------------------------------------------------------------------

void AppendGlyphOutline(const TGlyphOutline& outline, std::vector<TCanvasPathCommand>& commands) {
  auto add = [&commands](decltype(TCanvasPathCommand::Kind) kind, double x1 = 0, double y1 = 0, double x2 = 0,
                         double y2 = 0, double x3 = 0, double y3 = 0) {
    TCanvasPathCommand c;
    c.Kind = kind;
    c.X1 = x1, c.Y1 = y1, c.X2 = x2, c.Y2 = y2, c.X3 = x3, c.Y3 = y3;
    commands.push_back(c);
  };
  // Outline y grows upwards, the canvas's downwards.
  for (const TGlyphOutlinePolygon& polygon : outline.Polygons) {
    double cx = polygon.Start.X, cy = -polygon.Start.Y;
    add(TCanvasPathCommand::Move, cx, cy);
    for (const TGlyphOutlineRecord& record : polygon.Records) {
      const size_t n = record.Points.size();
      for (size_t i = 0; i < n; ++i) {
        const double px = record.Points[i].X, py = -record.Points[i].Y;
        if (!record.QSpline || n == 1) {
          add(TCanvasPathCommand::Line, px, py);
          cx = px;
          cy = py;
          continue;
        }
        // B-spline controls: between two controls the curve passes through their midpoint.
        double ex, ey;
        if (i + 1 < n) {
          ex = (px + record.Points[i + 1].X) / 2;
          ey = (py - record.Points[i + 1].Y) / 2;
        } else {
          break;  // the last point is on the curve: ended by the previous control
        }
        if (i + 2 == n) {
          ex = record.Points[i + 1].X;
          ey = -record.Points[i + 1].Y;
        }
        add(TCanvasPathCommand::Curve, cx + 2.0 / 3.0 * (px - cx), cy + 2.0 / 3.0 * (py - cy),
            ex + 2.0 / 3.0 * (px - ex), ey + 2.0 / 3.0 * (py - ey), ex, ey);
        cx = ex;
        cy = ey;
      }
    }
    add(TCanvasPathCommand::Close);
  }
}

bool TCanvas::TextOut(double x, double y, const std::u16string& text, const TFontFaceRequest& font, double size,
                      TColor color, double alpha) {
  if (!FHealthy || !Finite({x, y, size}) || size <= 0) return false;
  TFontFace face;
  if (!FindFontFace(font, face)) return false;
  const TCanvasPath kept = FPath;
  NewPath();
  double pen = x;
  bool read = true;
  std::vector<TCanvasPathCommand> glyph;
  for (char16_t ch : text) {
    TGlyphOutline outline;
    if (!GetGlyphOutline(face, ch, size, outline)) {
      read = false;
      break;
    }
    glyph.clear();
    AppendGlyphOutline(outline, glyph);
    AppendCanvasPath(*this, glyph, pen, y);
    pen += outline.CellIncX;
  }
  if (read) Fill(color, alpha, TCanvasFillRule::Winding);
  FPath = kept;
  return read;
}

// ---- Reading back ----------------------------------------------------------------------------------------

TCanvas* TCanvas::Drawing(const TBitmap& bitmap) {
  for (TCanvas* canvas : BitmapCanvases())
    if (canvas->FBitmap == &bitmap) return canvas;
  return nullptr;
}

bool TCanvas::Readable() const {
  return !F->Borrowed && F->Surface;
}

bool TCanvas::ReadPixels(int32_t left, int32_t top, TBitmap& pixels) {
  if (!Readable() || pixels.Empty() || pixels.BitsPerPixel() != 32) return false;
  const TCairoApi& c = Cairo();
  c.cairo_surface_flush(F->Surface);
  const uint8_t* data = c.cairo_image_surface_get_data(F->Surface);
  if (!data) return false;
  const size_t stride = static_cast<size_t>(c.cairo_image_surface_get_stride(F->Surface));
  const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min<int64_t>(int64_t{left} + pixels.Width(), FWidth);
  for (int32_t y = 0; y < pixels.Height(); ++y) {
    uint8_t* out = pixels.ScanLine(y);
    std::memset(out, 0, 4 * static_cast<size_t>(pixels.Width()));
    const int64_t sy = int64_t{top} + y;
    if (sy < 0 || sy >= FHeight || x0 >= x1) continue;
    const uint8_t* in = data + static_cast<size_t>(sy) * stride;
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* p = in + 4 * static_cast<size_t>(x);
      uint8_t* q = out + 4 * static_cast<size_t>(x - left);
      const uint32_t a = FTransparent ? p[3] : 255;
      if (a == 255) {
        q[0] = p[0], q[1] = p[1], q[2] = p[2];
      } else if (a > 0) {
        // Straight colours from premultiplied ones, rounded.
        for (int i = 0; i < 3; ++i) q[i] = static_cast<uint8_t>(std::min<uint32_t>(255, (p[i] * 255 + a / 2) / a));
      }
      q[3] = static_cast<uint8_t>(a);
    }
  }
  return true;
}

}  // namespace kavrel
