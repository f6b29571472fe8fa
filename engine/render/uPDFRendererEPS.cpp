// The EPS destination of the renderer: the page written onto EPSCanvas, its path recorded in page space,
// and what PostScript cannot say natively (shadings, patterns) painted by the bitmap code as images.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"
#include "platform/pfCanvas.h"

namespace kavrel {

// ---- Glyph outlines --------------------------------------------------------------------------------------

void TEPSGlyphTarget::NewPath() {
  FRenderer.EPSNewPath();
  // A new path has no current point, so the next segment, whatever its kind, is turned into a move
  // to its end.
  FPoint = false;
}

void TEPSGlyphTarget::MoveTo(double x, double y) {
  FRenderer.EPSCanvas.MoveTo(x, y);
  FRenderer.EPSRecord(pcMoveTo, x, y);
  FPoint = true;
}

void TEPSGlyphTarget::LineTo(double x, double y) {
  // PostScript raises an error for a lineto with no current point, so an outline that opens with a
  // segment starts at that segment's end instead.
  if (!FPoint) return MoveTo(x, y);
  FRenderer.EPSCanvas.LineTo(x, y);
  FRenderer.EPSRecord(pcLineTo, x, y);
}

void TEPSGlyphTarget::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!FPoint) return MoveTo(x3, y3);
  FRenderer.EPSCanvas.CurveTo(x1, y1, x2, y2, x3, y3);
  FRenderer.EPSRecord(pcCurveTo, x1, y1, x2, y2, x3, y3);
}

void TEPSGlyphTarget::QuadraticCurveTo(double cx, double cy, double x, double y) {
  if (!FPoint) return MoveTo(x, y);
  FRenderer.EPSCanvas.QuadraticCurveTo(cx, cy, x, y);
  FRenderer.EPSRecord(pcQuadraticCurveTo, cx, cy, x, y);
}

void TEPSGlyphTarget::ClosePath() {
  FRenderer.EPSCanvas.ClosePath();
  // FPoint is left as it is: PostScript's closepath puts the current point at the start of the
  // subpath, so a segment may follow without a move.
  FRenderer.EPSRecord(pcClosePath);
}

// ---- The page ----------------------------------------------------------------------------------------------

void TPDFRenderer::RenderEPSPage(TPDFDictionary* page, const TFloatRect& box) {
  OutputWidth = SideAfter(box.X2);
  OutputHeight = SideAfter(box.Y1);
  PageMatrix = TFloatMatrix();
  // Y grows upwards here, so Y1 holds the top edge and the height is Y1 minus Y2.
  const double left = box.X1, top = box.Y1, right = box.X2, bottom = box.Y2;
  const double W = right - left, H = top - bottom;
  // The page as shown: turned clockwise by the rotation, its lower-left corner at the origin.
  TFloatMatrix turn;
  double shown[4] = {left, bottom, right, top};
  switch (Rotation) {
    case 90:
      // This gives x' = y - bottom and y' = right - x. On a page of 600 by 800 at the origin the
      // lower-left corner goes to (0, 600), the lower-right one to (0, 0), and the shown page is
      // 800 by 600.
      turn = MakeMatrix(0, -1, 1, 0, -bottom, right);
      break;
    case 180:
      turn = MakeMatrix(-1, 0, 0, -1, right, top);
      break;
    case 270:
      turn = MakeMatrix(0, 1, -1, 0, top, -left);
      break;
    default:
      break;
  }
  // Without a rotation the box keeps its own corner, which need not be the origin, and no matrix
  // is written for it.
  if (Rotation == 90 || Rotation == 270) {
    shown[0] = shown[1] = 0;
    shown[2] = H;
    shown[3] = W;
  } else if (Rotation == 180) {
    shown[0] = shown[1] = 0;
    shown[2] = W;
    shown[3] = H;
  }
  EPSCanvas.BeginDocument(shown[0], shown[1], shown[2], shown[3]);
  if (Rotation != 0) EPSCanvas.ConcatMatrix(turn);
  FEPSPath.clear();
  // Both counters start again with the page: the first is the pixel budget EPSPaintAsImage spends,
  // the second numbers its images so that their keys differ.
  FEPSPaintPixels = 0;
  FEPSPaintCount = 0;
  FEPSStart = turn;
  std::copy(shown, shown + 4, FEPSBox);
  struct TScope {
    TPDFRenderer& R;
    // Runs when interpreting throws as well. Clearing alone would keep the path's memory, hence
    // the request to shrink it.
    ~TScope() {
      R.FEPSStart = TFloatMatrix();
      R.FEPSPath.clear();
      R.FEPSPath.shrink_to_fit();
    }
  } scope{*this};
  TPDFVarnel unattached;
  InterpretPage(unattached, page);
  EPSCanvas.EndDocument();
}

// ---- The path ----------------------------------------------------------------------------------------------

void TPDFRenderer::EPSRecord(uint8_t kind, double x1, double y1, double x2, double y2, double x3, double y3) {
  // The cap bounds the memory of the record; the canvas has been given the command by the caller
  // already.
  if (FEPSPath.size() >= kMaxEPSPathCommands) return;
  // Points are mapped by the matrix in force when they are added, so a later EPSConcat does not
  // move them, just as in a PostScript path. With a scale of 2 and a shift of 10, the point (5, 5)
  // is recorded as (20, 20).
  const TFloatMatrix& m = State.EPSMatrix;
  TPDFPathCommand c{kind};
  auto map = [&m](double x, double y, double& mx, double& my) {
    TFloatPoint p;
    TransformPoint(m, {x, y}, p);
    mx = p.X;
    my = p.Y;
  };
  map(x1, y1, c.X1, c.Y1);
  if (kind == pcCurveTo || kind == pcQuadraticCurveTo) map(x2, y2, c.X2, c.Y2);
  if (kind == pcCurveTo) map(x3, y3, c.X3, c.Y3);
  // A close has no point of its own; without this it would carry the mapped default coordinates.
  if (kind == pcClosePath) c.X1 = c.Y1 = 0;
  FEPSPath.push_back(c);
}

bool TPDFRenderer::EPSPathBounds(double box[4]) const {
  // The box starts inside out, so the first finite point sets all four sides and a path without
  // one is recognised at the end.
  double l = INFINITY, b = INFINITY, r = -INFINITY, t = -INFINITY;
  auto add = [&](double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    l = std::min(l, x);
    r = std::max(r, x);
    b = std::min(b, y);
    t = std::max(t, y);
  };
  for (const TPDFPathCommand& c : FEPSPath) {
    if (c.Kind == pcClosePath) continue;
    add(c.X1, c.Y1);
    // Control points are counted too. A Bezier curve lies within the hull of its points, so the
    // box holds the curve but may be larger than it.
    if (c.Kind == pcCurveTo || c.Kind == pcQuadraticCurveTo) add(c.X2, c.Y2);
    if (c.Kind == pcCurveTo) add(c.X3, c.Y3);
  }
  // A single point passes this test and gives a box of no area; false means that no finite point
  // was found.
  if (!(l <= r && b <= t)) return false;
  box[0] = l;
  box[1] = b;
  box[2] = r;
  box[3] = t;
  return true;
}

void TPDFRenderer::EPSNewPath() {
  EPSCanvas.WriteNewPath();
  FEPSPath.clear();
}

void TPDFRenderer::EPSMoveTo(double x, double y) {
  EPSCanvas.WriteMoveTo(x, y);
  EPSRecord(pcMoveTo, x, y);
}

void TPDFRenderer::EPSLineTo(double x, double y) {
  EPSCanvas.WriteLineTo(x, y);
  EPSRecord(pcLineTo, x, y);
}

void TPDFRenderer::EPSCurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  EPSCanvas.WriteCurveTo(x1, y1, x2, y2, x3, y3);
  EPSRecord(pcCurveTo, x1, y1, x2, y2, x3, y3);
}

void TPDFRenderer::EPSClosePath() {
  EPSCanvas.WriteClosePath();
  EPSRecord(pcClosePath);
}

// Clips the canvas by its current path and narrows State.EPSClip, a page space box around the clip
// that EPSPaintAsImage uses to limit its bitmaps. The path is not ended here; EPSClipBox does that
// for itself.
void TPDFRenderer::EPSClip(bool evenOdd) {
  EPSCanvas.Clip(evenOdd);
  double box[4];
  double* clip = State.EPSClip;
  if (!EPSPathBounds(box)) {
    // Clipping by a path without points leaves nothing visible, so the box collapses to no width
    // and no height.
    clip[2] = clip[0];
    clip[3] = clip[1];
    return;
  }
  clip[0] = std::max(clip[0], box[0]);
  clip[1] = std::max(clip[1], box[1]);
  // The outer max keeps the box from turning inside out. A clip from 0 to 100 met by a path from
  // 150 to 200 gives left 150 and right max(150, 100) = 150, an empty box.
  clip[2] = std::max(clip[0], std::min(clip[2], box[2]));
  clip[3] = std::max(clip[1], std::min(clip[3], box[3]));
}

void TPDFRenderer::EPSConcat(const TFloatMatrix& m) {
  TFloatMatrix result;
  MultiplyMatrix(result, m, State.EPSMatrix);
  // Refused before anything is written, so that the canvas's matrix and State.EPSMatrix stay in
  // step.
  if (!IsFiniteMatrix(result)) return;
  EPSCanvas.ConcatMatrix(m);
  State.EPSMatrix = result;
}

// The box is in the current user space and replaces whatever path was being built. The last
// EPSNewPath is needed because clipping leaves the rectangle as the current path, and the next
// painting would include it.
void TPDFRenderer::EPSClipBox(const double box[4]) {
  EPSNewPath();
  EPSMoveTo(box[0], box[1]);
  EPSLineTo(box[2], box[1]);
  EPSLineTo(box[2], box[3]);
  EPSLineTo(box[0], box[3]);
  EPSClosePath();
  EPSClip(false);
  EPSNewPath();
}

// ---- Images ------------------------------------------------------------------------------------------------

void TPDFRenderer::EPSImage(const TBitmap& image, const TBitmap* mask, std::string_view key) {
  // Data already written is only painted again: its pixels are not read, nor shrunk.
  if (EPSCanvas.HasImage(key)) return EPSCanvas.DrawImageData(image, mask, key);
  // Returns the source itself when it is small enough, else the caller's bitmap filled with a
  // reduced copy; that bitmap must therefore outlive the use of the result.
  auto shrunk = [](const TBitmap& source, TBitmap& small) -> const TBitmap* {
    const double pixels = static_cast<double>(source.Width()) * source.Height();
    if (pixels <= static_cast<double>(kMaxEPSImagePixels)) return &source;
    // The square root, because both sides shrink: four times the allowed pixels gives 0.5, half
    // the width and half the height. The max below keeps a very thin image at one pixel.
    const double f = std::sqrt(static_cast<double>(kMaxEPSImagePixels) / pixels);
    small.SetSize(std::max(1, static_cast<int32_t>(source.Width() * f)),
                  std::max(1, static_cast<int32_t>(source.Height() * f)));
    small.StretchFrom(source);
    return &small;
  };
  TBitmap smallImage, smallMask;
  const TBitmap* shownImage = shrunk(image, smallImage);
  const TBitmap* shownMask = mask ? shrunk(*mask, smallMask) : nullptr;
  EPSCanvas.DrawImageData(*shownImage, shownMask, key);
}

// Paints into a bitmap through the callback and writes it as an image. The area is in page space
// and the callback's matrix maps page space to pixels. A clipRule of 0 clips by the current path
// even-odd, 1 by the other rule, anything else not at all. False means that no image was written.
bool TPDFRenderer::EPSPaintAsImage(const double area[4], int32_t clipRule,
                                   const std::function<void(TPDFVarnel&, const TFloatMatrix&)>& paint) {
  const double* clip = State.EPSClip;
  const double l = std::max({area[0], clip[0], FEPSBox[0]}), b = std::max({area[1], clip[1], FEPSBox[1]});
  const double r = std::min({area[2], clip[2], FEPSBox[2]}), t = std::min({area[3], clip[3], FEPSBox[3]});
  if (!(l < r && b < t)) return false;
  TFloatMatrix inverse;
  // Needed to place the image at the end, and checked here before pixels are spent on it.
  if (!InvertMatrix(State.EPSMatrix, inverse)) return false;
  // Page space has 72 units to the inch, so a resolution of 144, for example, would mean 2 pixels
  // per unit.
  double s = kEPSPaintResolution / 72;
  const double pixels = (r - l) * s * (t - b) * s;
  if (pixels > static_cast<double>(kMaxEPSPaintPixels))
    s *= std::sqrt(static_cast<double>(kMaxEPSPaintPixels) / pixels);
  const int32_t w = std::max(1, static_cast<int32_t>(std::ceil((r - l) * s)));
  const int32_t h = std::max(1, static_cast<int32_t>(std::ceil((t - b) * s)));
  // The budget holds for the whole page, so many paintings of moderate size are bounded too.
  if (FEPSPaintPixels + static_cast<int64_t>(w) * h > kMaxEPSPagePaintPixels) return false;
  FEPSPaintPixels += static_cast<int64_t>(w) * h;

  TBitmap layer;
  layer.SetPixelFormat(32);
  layer.SetSize(w, h);
  {
    // Content the painting interprets (a tiling pattern's cell) is drawn as on a bitmap page.
    struct TDestinationScope {
      // Declared before the canvas, so the EPS destination comes back after the canvas is gone,
      // also when the painting throws.
      TPDFRenderer& R;
      int32_t Width, Height;
      ~TDestinationScope() {
        R.Destination = rdEPS;
        R.OutputWidth = Width;
        R.OutputHeight = Height;
        R.FPageMask = TPageMask();  // made over this image's pixels
      }
    } scope{*this, OutputWidth, OutputHeight};
    Destination = rdBitmap;
    // GroupBox and PageSoftMask take the output size as the extent of the target, so it must be
    // the bitmap's while painting.
    OutputWidth = w;
    OutputHeight = h;
    TCanvas target(layer, TCanvas::TBackground::Transparent);
    TPDFVarnel varnel;
    varnel.AttachGDIPlus(target, GDIPlusSettings);
    // The y axis is turned over, as bitmap rows run downwards. With l = 100, t = 300 and s = 2,
    // the point (110, 290) lands on pixel (20, 20).
    paint(varnel, MakeMatrix(s, 0, 0, -s, -l * s, t * s));
    target.Flush();
  }
  // The colours taken out of their premultiplied form; the coverage is the mask (dithered to one bit).
  TBitmap image, mask;
  image.SetSize(w, h);
  mask.SetSize(w, h);
  bool partial = false, shows = false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = layer.ScanLine(y);
    uint8_t* out = image.ScanLine(y);
    uint8_t* m = mask.ScanLine(y);
    // The division is rounded: a stored 64 with coverage 128 gives (64 * 255 + 64) / 128 = 128.
    // Pixels without coverage become white, which also avoids dividing by zero.
    for (int32_t x = 0; x < w; ++x, in += 4, out += 3, m += 3) {
      const uint32_t a = in[3];
      for (int32_t i = 0; i < 3; ++i)
        out[i] = a == 0 ? 255 : static_cast<uint8_t>(std::min<uint32_t>(255, (in[i] * 255 + a / 2) / a));
      m[0] = m[1] = m[2] = static_cast<uint8_t>(a);
      if (a) shows = true;
      if (a != 255) partial = true;
    }
  }
  if (!shows) return false;
  EPSCanvas.SaveState();
  // The clip and the matrix go to EPSCanvas directly, not through EPSClip and EPSConcat, so the
  // renderer's own state is untouched and RestoreState undoes them.
  if (clipRule == 0 || clipRule == 1) {
    EPSCanvas.Clip(clipRule == 0);
    EPSCanvas.WriteNewPath();
  }
  // The image's unit square onto its pixels in page space, written in the current user space.
  const double pw = w / s, ph = h / s;
  TFloatMatrix placed;
  MultiplyMatrix(placed, MakeMatrix(pw, 0, 0, ph, l, t - ph), inverse);
  EPSCanvas.ConcatMatrix(placed);
  // The coverage is drawn at the paint's resolution already: dithered as it is.
  EPSCanvas.DrawImageData(image, partial ? &mask : nullptr, "Paint" + std::to_string(++FEPSPaintCount), false);
  EPSCanvas.RestoreState();
  return true;
}

// False leaves the painting to the caller, and is returned just for a name that finds no pattern.
// True means handled, even when nothing could be drawn.
bool TPDFRenderer::EPSPaintPattern(bool stroke, int32_t rule, const TFloatMatrix& base) {
  const TPDFPattern& pattern = stroke ? State.StrokePattern : State.FillPattern;
  const std::string name = pattern.Name;
  // A name that finds no pattern paints the fallback colour, as the other destinations do.
  auto* patterns = FResources ? PDFCast<TPDFDictionary>(Resolved(FResources->GetValue("Pattern", false))) : nullptr;
  if (!patterns || name.size() < 2 || !patterns->GetValue(ResourceKey(name), false)) return false;
  double box[4];
  if (!EPSPathBounds(box)) return true;
  const TFloatMatrix user = State.EPSMatrix;
  // The square root of the determinant is the mean scale: a matrix scaling by 2 and 8 gives 4.
  const double unit = std::sqrt(std::fabs(user.A * user.D - user.B * user.C));
  if (stroke) {
    // The whole pen width rather than half of it, which leaves room for the corners of square
    // caps, about 0.71 of the width away under an even scale.
    const double widen = std::max(State.LineWidth, 1.0) * unit;
    box[0] -= widen;
    box[1] -= widen;
    box[2] += widen;
    box[3] += widen;
  }
  const TColor color = stroke ? State.StrokeColor : State.FillColor;
  const double alpha = stroke ? State.StrokeAlpha : State.FillAlpha;
  const double lineWidth = State.LineWidth;
  const int32_t cap = State.LineCap, join = State.LineJoin;
  // A fill is cut by the real path on the canvas, so its edge stays sharp at any resolution. A
  // stroke has no such outline, and its edge comes from the bitmap's coverage.
  EPSPaintAsImage(box, stroke ? -1 : rule, [&](TPDFVarnel& varnel, const TFloatMatrix& device) {
    varnel.NewPath();
    // The record is in page space, so the device matrix alone is right for it; the user matrix was
    // applied when the points were recorded.
    ReplayPathCommands(varnel, FEPSPath, device);
    varnel.SetFillMode(rule);
    varnel.SetFillColor(color);
    if (stroke) {
      TFloatMatrix toDevice;
      MultiplyMatrix(toDevice, user, device);
      varnel.SetLineWidth(lineWidth * std::sqrt(std::fabs(toDevice.A * toDevice.D - toDevice.B * toDevice.C)));
      varnel.SetLineCap(cap);
      varnel.SetLineJoin(join);
      varnel.SetStrokeColor(color);
    }
    TFloatMatrix patternBase;
    MultiplyMatrix(patternBase, base, device);
    PaintPattern(varnel, name, patternBase, stroke, color, alpha);
  });
  return true;
}

// False asks the caller to draw the form in the ordinary way. A bitmap is used for a soft mask, or
// for a group drawn with a fill alpha below 1, and needs a readable BBox.
bool TPDFRenderer::EPSPaintForm(TPDFStream* form) {
  TPDFDictionary* d = form->Dictionary();
  const bool group = PDFCast<TPDFDictionary>(Resolved(d->GetValue("Group", false))) != nullptr;
  // A blend mode alone changes nothing here: the image's layer has no backdrop to blend with.
  if (!State.SoftMask && !(group && State.FillAlpha < 1)) return false;
  double b[4];
  if (!ReadBBox(d->GetValue("BBox", false), b)) return false;
  // The box's corners in page space.
  const TFloatMatrix user = State.EPSMatrix;
  double area[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  // All four corners are mapped, since under a rotation or skew two opposite ones do not give the
  // extent.
  for (const auto& [x, y] : {std::pair{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}}) {
    TFloatPoint p;
    TransformPoint(user, {x, y}, p);
    area[0] = std::min(area[0], p.X);
    area[1] = std::min(area[1], p.Y);
    area[2] = std::max(area[2], p.X);
    area[3] = std::max(area[3], p.Y);
  }
  const TFloatMatrix maskSpace = State.SoftMaskMatrix;
  EPSPaintAsImage(area, -1, [&](TPDFVarnel& varnel, const TFloatMatrix& device) {
    TFloatMatrix ctm;
    MultiplyMatrix(ctm, user, device);
    // The soft mask's space was taken in page space: on the bitmap it is that space's device image.
    MultiplyMatrix(State.SoftMaskMatrix, maskSpace, device);
    // The form is drawn directly when DrawFormAsGroup declines it, for example when it has no
    // Group entry.
    if (!DrawFormAsGroup(varnel, form, ctm)) RenderContent(varnel, form, ctm);
    State.SoftMaskMatrix = maskSpace;
  });
  return true;
}

void TPDFRenderer::EPSPaintShading(std::string_view name) {
  const TFloatMatrix user = State.EPSMatrix;
  const std::string shading(name);
  // A shading has no path, so the area is the whole page box, which EPSPaintAsImage narrows to the
  // clip.
  EPSPaintAsImage(FEPSBox, -1, [&](TPDFVarnel& varnel, const TFloatMatrix& device) {
    TFloatMatrix ctm;
    MultiplyMatrix(ctm, user, device);
    PaintShadingResource(varnel, shading, ctm);
  });
}

}  // namespace kavrel
