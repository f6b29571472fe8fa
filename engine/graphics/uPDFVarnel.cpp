// The page canvas: the two attach modes over the platform canvas, the path with its points counted as
// the full mode counts them, pens and brushes from the drawing state, clips saved as shared values, and
// the bitmap and image-stream operations.
#include "engine/graphics/uPDFVarnel.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kavrel {

namespace {

// Constant-initialized, so that a unit's initialization may install a reader whatever the order in
// which units start.
constinit std::atomic<TImageFileReader> DefaultReader{nullptr};

}  // namespace

// The release store pairs with the acquire load in DefaultImageFileReader: what a thread wrote
// before installing the reader is visible to a thread that picks it up.
void SetDefaultImageFileReader(TImageFileReader reader) {
  DefaultReader.store(reader, std::memory_order_release);
}

TImageFileReader DefaultImageFileReader() {
  return DefaultReader.load(std::memory_order_acquire);
}

// The canvas is kept by address and not owned, so it must outlive the drawing done through this
// object.
void TPDFVarnel::AttachGDI(TCanvas& canvas) {
  FCanvas = &canvas;
  FMode = vmGDI;
  canvas.SetAntiAlias(false);
}

void TPDFVarnel::AttachGDIPlus(TCanvas& canvas, const TGDIPlusSettings& settings) {
  FCanvas = &canvas;
  FMode = vmGDIPlus;
  // The full mode samples pixel centres (the half-pixel offset), as cairo does; images are filtered.
  canvas.SetAntiAlias(settings.AntiAlias != 0);
}

// Uses the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5 gives 4.
double TPDFVarnel::Round(double v) {
  return std::nearbyint(v);
}

// ---- The path -------------------------------------------------------------------------------------------

void TPDFVarnel::NewPath() {
  if (Full()) {
    // A clip set before its path is built waits for the path's ending.
    if (!FClipPending || !FCanvas->Path().Commands.empty()) EndPath();
    // Must follow EndPath, which still clips with the rule of the old path. Here a mode other than
    // 0 means winding, whereas SetFillMode changes the rule at once for 0 and 1 alone.
    FPathRule = FFillMode == 0 ? TCanvasFillRule::EvenOdd : TCanvasFillRule::Winding;
  } else if (Plain()) {
    FCanvas->NewPath();
    FFigureOpen = false;
  }
}

void TPDFVarnel::MoveTo(double x, double y) {
  if (Full()) {
    FCanvas->MoveTo(static_cast<float>(x), static_cast<float>(y));
  } else if (Plain()) {
    FCanvas->MoveTo(Round(x), Round(y));
  }
  // The figure opens with its first segment, not with the move, so that segment also counts the
  // start point. The current point is kept unrounded, so rounding in the plain mode does not add
  // up over a path.
  FFigureOpen = false;
  FCurrentX = x;
  FCurrentY = y;
}

namespace {

// A segment added to a figure that is not open starts at the current point: after ClosePath the
// current point stays the last end point, where cairo would start at the closed figure's start.
void StartFigure(TCanvas& canvas, bool open, double x, double y) {
  // Adds the missing move before a segment. A path that already ends in a move, as after MoveTo,
  // needs no second one; after ClosePath or AddEllipse the move goes to the remembered current
  // point.
  if (open) return;
  const auto& commands = canvas.Path().Commands;
  if (commands.empty() || commands.back().Kind != TCanvasPathCommand::Move) canvas.MoveTo(x, y);
}

}  // namespace

void TPDFVarnel::LineTo(double x, double y) {
  if (Full()) {
    StartFigure(*FCanvas, FFigureOpen, static_cast<float>(FCurrentX), static_cast<float>(FCurrentY));
    FCanvas->LineTo(static_cast<float>(x), static_cast<float>(y));
    // Reads FFigureOpen before the next line sets it: a move and one line count 2 points, a
    // further line makes 3.
    FPathPoints += FFigureOpen ? 1 : 2;
    FFigureOpen = true;
  } else if (Plain()) {
    StartFigure(*FCanvas, FFigureOpen, Round(FCurrentX), Round(FCurrentY));
    FCanvas->LineTo(Round(x), Round(y));
    FFigureOpen = true;
  }
  FCurrentX = x;
  FCurrentY = y;
}

void TPDFVarnel::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (Full()) {
    StartFigure(*FCanvas, FFigureOpen, static_cast<float>(FCurrentX), static_cast<float>(FCurrentY));
    FCanvas->CurveTo(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2),
                     static_cast<float>(x3), static_cast<float>(y3));
    // The first curve of a figure counts its start point, two control points and end point; a
    // following one shares the start and counts 3.
    FPathPoints += FFigureOpen ? 3 : 4;
    FFigureOpen = true;
  } else if (Plain()) {
    StartFigure(*FCanvas, FFigureOpen, Round(FCurrentX), Round(FCurrentY));
    FCanvas->CurveTo(Round(x1), Round(y1), Round(x2), Round(y2), Round(x3), Round(y3));
    FFigureOpen = true;
  }
  FCurrentX = x3;
  FCurrentY = y3;
}

// Goes through CurveTo, so mode, rounding and point count are handled there, after the conversion.
// From (0, 0) with control (3, 3) to (6, 0) the cubic's control points are (2, 2) and (4, 2).
void TPDFVarnel::QuadraticCurveTo(double cx, double cy, double x, double y) {
  CurveToForQuadratic(*this, FCurrentX, FCurrentY, cx, cy, x, y);
}

// Leaves the current point and the point count alone; clearing FFigureOpen makes the next segment
// begin a new figure through StartFigure.
void TPDFVarnel::ClosePath() {
  if (Full() || Plain()) FCanvas->ClosePath();
  FFigureOpen = false;
}

void TPDFVarnel::AddEllipse(double x1, double y1, double x2, double y2) {
  if (Full()) {
    FCanvas->Ellipse(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2));
    // Equals four joined curves by CurveTo's count, 4 + 3 + 3 + 3, and keeps a path with an
    // ellipse clear of the two-point case in CompleteTwoPoints.
    FPathPoints += 13;
  } else if (Plain()) {
    FCanvas->Ellipse(Round(x1), Round(y1), Round(x2), Round(y2));
  }
  FFigureOpen = false;
  // The current point becomes the second corner of the box, which is not on the outline; a segment
  // added next starts there.
  FCurrentX = x2;
  FCurrentY = y2;
}

// Gives a path of exactly two points a third one at the current point; after a single move and
// line this is a segment of no length. Setting the count to 3 keeps a second call, as when Stroke
// is followed by EndPath, from adding another. The mode is not tested here, so callers must be in
// the full mode.
void TPDFVarnel::CompleteTwoPoints() {
  if (FPathPoints != 2) return;
  FCanvas->LineTo(static_cast<float>(FCurrentX), static_cast<float>(FCurrentY));
  FPathPoints = 3;
}

// The order matters: the clip is taken from the finished path, so it has to come before the canvas
// drops that path. Painting methods call this last, so a waiting clip limits later drawing and not
// the fill or stroke of its own path.
void TPDFVarnel::EndPath() {
  if (!Full()) return;
  CompleteTwoPoints();
  if (FClipPending) {
    FCanvas->Clip(FPathRule);
    FClipPending = false;
  }
  FCanvas->NewPath();
  FPathPoints = 0;
  FFigureOpen = false;
}

// ---- State ------------------------------------------------------------------------------------------------

void TPDFVarnel::SetDash(const std::vector<float>& dashes, double phase) {
  FDash = dashes;
  FDashPhase = phase;
}

void TPDFVarnel::SetFillMode(int32_t mode) {
  FFillMode = mode;
  // A mode other than 0 or 1 leaves the rule of the current path as it is; it takes effect at the
  // next NewPath.
  if (Full() && (mode == 0 || mode == 1)) FPathRule = mode == 0 ? TCanvasFillRule::EvenOdd : TCanvasFillRule::Winding;
}

// Clips nothing yet: the path is applied in EndPath, which acts in the full mode only. The mode is
// shared with filling, so a later Fill uses the rule set here.
void TPDFVarnel::SetClip(int32_t mode) {
  SetFillMode(mode);
  FClipPending = true;
}

uint32_t TPDFVarnel::ColorToARGB(TColor color, double alpha) {
  // An infinite or NaN alpha counts as opaque, others are limited to 0..1. An alpha of 0.5 gives
  // 127.5, which rounds to 128 by default.
  const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
  return (static_cast<uint32_t>(std::nearbyint(a * 255)) << 24) | (uint32_t{TColorRed(color)} << 16) |
         (uint32_t{TColorGreen(color)} << 8) | TColorBlue(color);
}

// ---- Painting ---------------------------------------------------------------------------------------------

void TPDFVarnel::StrokeFull() {
  TCanvasPen pen;
  // A zero width is the thinnest line the device can draw: one pixel.
  pen.Width = FLineWidth == 0 ? 1.0 : FLineWidth;
  pen.Space = FPenSpace;
  // A cap or join other than 1 or 2 falls back to 0.
  pen.Cap = FLineCap == 1 || FLineCap == 2 ? FLineCap : 0;
  pen.Join = FLineJoin == 1 || FLineJoin == 2 ? FLineJoin : 0;
  // Without dashes the line is solid and the phase is not passed on.
  if (!FDash.empty()) {
    pen.Dashes.assign(FDash.begin(), FDash.end());
    pen.DashPhase = FDashPhase;
  }
  FCanvas->Stroke(FStrokeColor, FStrokeAlpha, pen);
}

void TPDFVarnel::StrokePlain() {
  // Dashes, opacity and the cap and join of the drawing state are not used here. The width is a
  // whole number of at least 1: 0.4 rounds to 0 and becomes 1, 2.5 becomes 2.
  TCanvasPen pen;
  pen.Width = std::max(1.0, Round(FLineWidth));
  pen.Cap = 1;
  pen.Join = 1;
  FCanvas->Stroke(FStrokeColor, 1.0, pen);
}

// With finish false the full mode keeps the path and any waiting clip, so the same path can be
// painted again. The plain mode ignores finish and starts a new path each time.
void TPDFVarnel::Stroke(bool finish) {
  if (Full()) {
    CompleteTwoPoints();
    StrokeFull();
    if (finish) EndPath();
  } else if (Plain()) {
    StrokePlain();
    NewPath();
  }
}

void TPDFVarnel::Fill(bool finish) {
  if (Full()) {
    CompleteTwoPoints();
    FCanvas->Fill(FFillColor, FFillAlpha, FPathRule);
    if (finish) EndPath();
  } else if (Plain()) {
    // The plain mode fills even-odd and opaque, whatever SetFillMode and the fill opacity say.
    FCanvas->Fill(FFillColor, 1.0, TCanvasFillRule::EvenOdd);
    NewPath();
  }
}

void TPDFVarnel::FillAndStroke() {
  if (Full()) {
    CompleteTwoPoints();
    // The fill goes first so that the stroke lies on top; the path is needed for both, so it ends
    // only afterwards.
    FCanvas->Fill(FFillColor, FFillAlpha, FPathRule);
    StrokeFull();
    EndPath();
  } else if (Plain()) {
    FCanvas->Fill(FFillColor, 1.0, TCanvasFillRule::EvenOdd);
    StrokePlain();
    NewPath();
  }
}

// ---- Coverage masks ---------------------------------------------------------------------------------------

bool TPDFVarnel::PathMasks(const std::vector<TCanvasPathCommand>& commands, const TCanvasMaskOutline* outlines,
                           size_t count) {
  // Masks use the winding rule regardless of the path's own rule, and no colour is passed;
  // FillMasks supplies the fill colour and opacity current when it is called.
  return PaintsMasks() && FCanvas->PathMasks(commands, outlines, count, TCanvasFillRule::Winding);
}

void TPDFVarnel::FillMasks(const TCanvasMaskPlace* places, size_t count) {
  if (PaintsMasks()) FCanvas->FillMasks(places, count, FFillColor, FFillAlpha);
}

// ---- Clipping ---------------------------------------------------------------------------------------------

const TCanvasClip* TPDFVarnel::SaveClip() {
  // RestoreClip ignores a null region, so a save and restore pair is harmless outside the full
  // mode.
  if (!Full()) return nullptr;
  // While the clip generation has not moved, the last saved or restored value still describes the
  // clip, so repeated saves share one entry.
  if (FSameClip && FCanvas->ClipGeneration() == FSavedGeneration) return FSameClip;
  // Each clip is held through its own pointer, so addresses already given out stay valid when the
  // vector grows.
  FSavedClips.push_back(std::make_unique<TCanvasClip>(FCanvas->SaveClip()));
  FSameClip = FSavedClips.back().get();
  FSavedGeneration = FCanvas->ClipGeneration();
  return FSameClip;
}

void TPDFVarnel::RestoreClip(const TCanvasClip* region) {
  if (!Full() || !region) return;
  FCanvas->RestoreClip(*region);
  // The restored region is now the current clip, so a save right after this returns the same
  // pointer. The generation is read after the restore so that it belongs to the restored state.
  FSameClip = region;
  FSavedGeneration = FCanvas->ClipGeneration();
}

bool TPDFVarnel::GetRegionBounds(const TCanvasClip* region, TVarnelRect& bounds) {
  if (!Full() || !region) return false;
  double x1, y1, x2, y2;
  if (!FCanvas->ClipBounds(*region, x1, y1, x2, y2)) return false;
  // Rounds outward so the whole region is covered: 1.2 to 3.1 becomes left 1, right 4, width 3.
  const double left = std::floor(x1), top = std::floor(y1), right = std::ceil(x2), bottom = std::ceil(y2);
  bounds = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
            static_cast<int32_t>(bottom - top)};
  return true;
}

// Outside the full mode the answer is false for every rectangle.
bool TPDFVarnel::IsRectVisible(int32_t x, int32_t y, int32_t width, int32_t height) const {
  return Full() && FCanvas->IsRectVisible(x, y, width, height);
}

bool TPDFVarnel::PaintableBounds(double& x1, double& y1, double& x2, double& y2) const {
  return (Full() || Plain()) && FCanvas->ClipBounds(x1, y1, x2, y2);
}

// ---- Images -------------------------------------------------------------------------------------------------

void TPDFVarnel::DrawParallelogram(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3,
                                   double y3, bool useAlpha) {
  if (bitmap.Empty()) return;
  const double w = bitmap.Width(), h = bitmap.Height();
  // Maps bitmap units to the corners: (w, 0) lands on (x2, y2) and (0, h) on (x3, y3). With w =
  // 100, x1 = 10 and x2 = 60 the step is 0.5 per pixel. The check for an empty bitmap above keeps
  // the divisors from being 0.
  const TCanvasMatrix m{(x2 - x1) / w, (y2 - y1) / w, (x3 - x1) / h, (y3 - y1) / h, x1, y1};
  FCanvas->DrawBitmap(bitmap, m, true, useAlpha);
}

void TPDFVarnel::DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) {
  if (Full()) DrawParallelogram(bitmap, x1, y1, x2, y2, x3, y3, true);
}

void TPDFVarnel::DrawDecodedImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3,
                                  double y3, bool premultiplied, bool interpolate) {
  if (!Full() || bitmap.Empty()) return;
  const double w = bitmap.Width(), h = bitmap.Height();
  const TCanvasMatrix m{(x2 - x1) / w, (y2 - y1) / w, (x3 - x1) / h, (y3 - y1) / h, x1, y1};
  FCanvas->DrawPixels(bitmap, m, premultiplied ? TCanvasPixels::Premultiplied : TCanvasPixels::Opaque, interpolate);
}

void TPDFVarnel::DrawOpacityImage(const TBitmap& opacity, TColor color, double x1, double y1, double x2, double y2,
                                  double x3, double y3, bool interpolate) {
  if (!Full() || opacity.Empty()) return;
  const double w = opacity.Width(), h = opacity.Height();
  const TCanvasMatrix m{(x2 - x1) / w, (y2 - y1) / w, (x3 - x1) / h, (y3 - y1) / h, x1, y1};
  // The colour is the argument's; the fill colour and opacity of the drawing state are not used.
  FCanvas->DrawOpacityPixels(opacity, m, color, interpolate);
}

void TPDFVarnel::DrawLayer(const TBitmap& bitmap, double x, double y, TCanvasBlend blend) {
  // The matrix only moves the layer to (x, y): one bitmap pixel covers one canvas unit.
  if (Full() && !bitmap.Empty()) FCanvas->DrawLayer(bitmap, {1, 0, 0, 1, x, y}, blend);
}

void TPDFVarnel::DrawBitmap(const TBitmap& bitmap, double x, double y, double width, double height) {
  if (bitmap.Empty()) return;
  const double w = bitmap.Width(), h = bitmap.Height();
  if (Plain()) {
    // Rounds the edges, not the size, so neighbours meet: x = 0.4 with width 10.4 ends at 11, and
    // a bitmap starting at 10.8 begins at 11 too.
    const double left = Round(x), top = Round(y), right = Round(x + width), bottom = Round(y + height);
    FCanvas->DrawBitmap(bitmap, {(right - left) / w, 0, 0, (bottom - top) / h, left, top}, false, false);
  } else if (Full()) {
    FCanvas->DrawBitmap(bitmap, {width / w, 0, 0, height / h, x, y}, true, false);
  }
}

bool TPDFVarnel::ReadImageStream(TStream& stream, TBitmap& bitmap) const {
  const std::string data = stream.ReadAll();
  // An installed reader decides alone: when it fails, the bitmap's own readers are not tried. An
  // exception it raises is not caught here.
  if (const TImageFileReader reader = Reader()) return reader(data, bitmap) && !bitmap.Empty();
  // Without a reader: the bitmap's own readers, BMP and PNM.
  try {
    return (bitmap.LoadFromBMP(data) || bitmap.LoadFromPNM(data)) && !bitmap.Empty();
  } catch (const EInvalidGraphic&) {
    return false;
  }
}

void TPDFVarnel::DrawImageStream(TStream& stream, double x, double y, double width, double height) {
  // Returns before the stream is touched, so outside the full mode nothing is read from it.
  if (!Full()) return;
  TBitmap bitmap;
  // Success implies a bitmap that is not empty, so the divisions by its width and height are
  // defined.
  if (ReadImageStream(stream, bitmap))
    FCanvas->DrawBitmap(bitmap, {width / bitmap.Width(), 0, 0, height / bitmap.Height(), x, y}, true, ReaderAlpha());
}

void TPDFVarnel::DrawImageStreamToParallelogram(TStream& stream, double x1, double y1, double x2, double y2, double x3,
                                                double y3) {
  if (!Full()) return;
  TBitmap bitmap;
  if (ReadImageStream(stream, bitmap)) DrawParallelogram(bitmap, x1, y1, x2, y2, x3, y3, ReaderAlpha());
}

void TPDFVarnel::DrawColorKeyedImageStream(TStream& stream, int32_t sourceWidth, double x1, double y1, double x2,
                                           double y2, double x3, double y3, int32_t sourceHeight, uint32_t lowKey,
                                           uint32_t highKey) {
  if (!Full() || sourceWidth <= 0 || sourceHeight <= 0) return;
  TBitmap bitmap;
  if (!ReadImageStream(stream, bitmap)) return;
  // Needs 32 bits per pixel because the alpha is read below as the fourth byte of a four-byte
  // pixel.
  const bool ownAlpha = ReaderAlpha() && bitmap.BitsPerPixel() == 32;
  // The source rectangle of the image, with the key range as alpha 0 and every other pixel opaque.
  const int32_t w = std::min(sourceWidth, bitmap.Width()), h = std::min(sourceHeight, bitmap.Height());
  // Tests one colour byte against the same byte of both keys, ends included. With keys 0x102030
  // and 0x203040 the pixel 0x182838 matches, but 0x182850 does not, since its blue 0x50 exceeds
  // 0x40, although as a whole number it lies between them.
  const auto within = [&](uint32_t value, int shift) {
    const uint32_t v = (value >> shift) & 0xFF;
    return v >= ((lowKey >> shift) & 0xFF) && v <= ((highKey >> shift) & 0xFF);
  };
  TBitmap keyed;
  keyed.SetPixelFormat(32);
  keyed.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = keyed.ScanLine(y);
    for (int32_t x = 0; x < w; ++x, out += 4) {
      const TColor c = bitmap.GetPixelColor(x, y);
      // Repacked with red in the high byte, the layout in which the keys are compared.
      const uint32_t rgb = (uint32_t{TColorRed(c)} << 16) | (uint32_t{TColorGreen(c)} << 8) | TColorBlue(c);
      out[0] = TColorBlue(c);
      out[1] = TColorGreen(c);
      out[2] = TColorRed(c);
      const uint8_t alpha = ownAlpha ? bitmap.ScanLine(y)[4 * x + 3] : 255;
      // A pixel turns transparent only when red, green and blue are all within range; otherwise it
      // keeps the image's own alpha or 255.
      out[3] = within(rgb, 16) && within(rgb, 8) && within(rgb, 0) ? 0 : alpha;
    }
  }
  // The source rectangle maps onto the whole parallelogram, as the source pixels were scaled to it.
  DrawParallelogram(keyed, x1, y1, x2, y2, x3, y3, true);
}

}  // namespace kavrel
