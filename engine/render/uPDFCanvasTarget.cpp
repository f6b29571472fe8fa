#include "engine/render/uPDFCanvasTarget.h"

#include <cmath>

#include "engine/graphics/uPDFBlendModes.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"

namespace kavrel {

namespace {

TFloatPoint Map(const TFloatMatrix& m, double x, double y) {
  return {m.A * x + m.C * y + m.E, m.B * x + m.D * y + m.F};
}

double DeviceLength(const TFloatMatrix& m, double length) {
  const double dx = m.C * length, dy = m.D * length;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// ---- Painting ------------------------------------------------------------------------------------------

void TPDFCanvasTarget::PrepareStroke(const TFloatMatrix& ctm) {
  const TPDFGraphicsState& s = FRenderer.State;
  FVarnel.SetStrokeAlpha(s.StrokeAlpha);
  FVarnel.SetStrokeColor(s.StrokeColor);
  // Under unequal scales (or a skew) the round pen of user space is an ellipse on the device: the pen
  // takes the CTM's shape, scaled so that its width is the ellipse's longer axis (what the bounds of
  // strokes read as the line's device width).
  double unit = DeviceLength(ctm, 1.0);
  TCanvasMatrix space;
  const double p = ctm.A * ctm.A + ctm.B * ctm.B, q = ctm.C * ctm.C + ctm.D * ctm.D, r = ctm.A * ctm.C + ctm.B * ctm.D;
  const double mean = (p + q) / 2, spread = std::sqrt(((p - q) / 2) * ((p - q) / 2) + r * r);
  const double longer = std::sqrt(mean + spread), shorter = std::sqrt(std::max(mean - spread, 0.0));
  if (s.LineWidth != 0 && std::isfinite(longer) && longer > 0 && longer - shorter > 1e-6 * longer) {
    unit = longer;
    space = {ctm.A / longer, ctm.B / longer, ctm.C / longer, ctm.D / longer, 0, 0};
  }
  FVarnel.SetPenSpace(space);
  FVarnel.SetLineWidth(s.LineWidth * unit);
  // Dash lengths are user-space lengths; the canvas takes them in the pen's space (and strokes a pattern
  // below a pixel, or one it cannot use, solid).
  FDashes.clear();
  for (double d : s.DashArray) FDashes.push_back(static_cast<float>(d * unit));
  FVarnel.SetDash(FDashes, s.DashArray.empty() ? 0.0 : s.DashPhase * unit);
  FVarnel.SetLineCap(s.LineCap);
  FVarnel.SetLineJoin(s.LineJoin);
}

void TPDFCanvasTarget::PrepareFill(int32_t rule) {
  FVarnel.SetFillAlpha(FRenderer.State.FillAlpha);
  FVarnel.SetFillMode(rule);
  FVarnel.SetFillColor(FRenderer.State.FillColor);
}

bool TPDFCanvasTarget::PaintPattern(TPDFContentPlace& c, bool stroke) {
  TPDFGraphicsState& s = FRenderer.State;
  if ((stroke ? s.StrokeColorSpace : s.FillColorSpace) != "Pattern") return false;
  const std::string name = (stroke ? s.StrokePattern : s.FillPattern).Name;
  const TColor color = stroke ? s.StrokeColor : s.FillColor;
  const double alpha = stroke ? s.StrokeAlpha : s.FillAlpha;
  // Between a save and a restore of the state and the clip.
  s.SavedClip = FVarnel.SaveClip();
  s.Matrix = c.CTM;
  const TPDFGraphicsState saved = s;
  // Under a blend mode or a soft mask the pattern is composited as one object.
  const bool painted = (FComposites && FRenderer.PaintPatternAsGroup(*this, name, c.Base, stroke, color, alpha)) ||
                       FRenderer.PaintPattern(*this, name, c.Base, stroke, color, alpha);
  FRenderer.State = saved;
  Restore(c, false, TPDFRestore::Popped);
  return painted;
}

void TPDFCanvasTarget::FillPath(TPDFContentPlace& c, bool end) {
  if (c.CTMUsable && !FRenderer.PaintsNothing(false) && !PaintPattern(c, false) &&
      !(FComposites && FRenderer.PaintPathAsGroup(FVarnel, false)))
    FVarnel.Fill(false);
  if (end) EndPath(c);
}

void TPDFCanvasTarget::StrokePath(TPDFContentPlace& c, bool end) {
  if (c.CTMUsable && !FRenderer.PaintsNothing(true) && !PaintPattern(c, true) &&
      !(FComposites && FRenderer.PaintPathAsGroup(FVarnel, true)))
    FVarnel.Stroke(false);
  if (end) EndPath(c);
}

void TPDFCanvasTarget::Fill(TPDFContentPlace& c, bool evenOdd) {
  PaintGlyphs();
  PrepareFill(evenOdd ? 0 : 1);
  FillPath(c, true);
}

void TPDFCanvasTarget::Stroke(TPDFContentPlace& c) {
  PaintGlyphs();
  PrepareStroke(c.CTM);
  StrokePath(c, true);
}

void TPDFCanvasTarget::FillAndStroke(TPDFContentPlace& c, bool evenOdd) {
  PaintGlyphs();
  PrepareStroke(c.CTM);
  PrepareFill(evenOdd ? 0 : 1);
  FillPath(c, false);
  StrokePath(c, true);
}

void TPDFCanvasTarget::EndPath(TPDFContentPlace& c) {
  FVarnel.EndPath();
  c.PathStarted = false;
}

void TPDFCanvasTarget::Clip(TPDFContentPlace&, bool evenOdd) {
  PaintGlyphs();
  FVarnel.SetClip(evenOdd ? 0 : 1);
}

// ---- Path construction ------------------------------------------------------------------------------------

void TPDFCanvasTarget::NewPath(TPDFContentPlace& c) {
  FVarnel.NewPath();
  c.PathStarted = true;
}

void TPDFCanvasTarget::Point(TPDFContentPlace&, const TFloatPoint& p) {
  FRenderer.State.CurrentX = p.X;
  FRenderer.State.CurrentY = p.Y;
}

void TPDFCanvasTarget::MoveTo(TPDFContentPlace& c, double x, double y) {
  if (!c.PathStarted) NewPath(c);
  const TFloatPoint p = Map(c.CTM, x, y);
  FVarnel.MoveTo(p.X, p.Y);
  Point(c, p);
  c.SubpathStart = p;
}

void TPDFCanvasTarget::LineTo(TPDFContentPlace& c, double x, double y) {
  const TFloatPoint p = Map(c.CTM, x, y);
  FVarnel.LineTo(p.X, p.Y);
  Point(c, p);
}

void TPDFCanvasTarget::CurveTo(TPDFContentPlace& c, double x1, double y1, double x2, double y2, double x3, double y3) {
  const TFloatPoint a = Map(c.CTM, x1, y1), b = Map(c.CTM, x2, y2), e = Map(c.CTM, x3, y3);
  FVarnel.CurveTo(a.X, a.Y, b.X, b.Y, e.X, e.Y);
  Point(c, e);
}

void TPDFCanvasTarget::CurveToV(TPDFContentPlace& c, double x2, double y2, double x3, double y3) {
  const TPDFGraphicsState& s = FRenderer.State;
  const TFloatPoint b = Map(c.CTM, x2, y2), e = Map(c.CTM, x3, y3);
  FVarnel.CurveTo(s.CurrentX, s.CurrentY, b.X, b.Y, e.X, e.Y);
  Point(c, e);
}

void TPDFCanvasTarget::CurveToY(TPDFContentPlace& c, double x1, double y1, double x3, double y3) {
  const TFloatPoint a = Map(c.CTM, x1, y1), e = Map(c.CTM, x3, y3);
  FVarnel.CurveTo(a.X, a.Y, e.X, e.Y, e.X, e.Y);
  Point(c, e);
}

void TPDFCanvasTarget::ClosePath(TPDFContentPlace& c) {
  FVarnel.ClosePath();
  Point(c, c.SubpathStart);
}

void TPDFCanvasTarget::Rectangle(TPDFContentPlace& c, double x, double y, double w, double h) {
  MoveTo(c, x, y + h);
  LineTo(c, x + w, y + h);
  LineTo(c, x + w, y);
  LineTo(c, x, y);
  FVarnel.ClosePath();
  c.SubpathStart = {FRenderer.State.CurrentX, FRenderer.State.CurrentY};  // (x, y), where the subpath starts
}

// ---- State -------------------------------------------------------------------------------------------------

void TPDFCanvasTarget::Save(bool) {
  PaintGlyphs();
  FRenderer.State.SavedClip = FVarnel.SaveClip();
}

void TPDFCanvasTarget::Restore(TPDFContentPlace& c, bool, TPDFRestore how) {
  PaintGlyphs();
  if (how == TPDFRestore::Unmatched) return;
  const TPDFGraphicsState& s = FRenderer.State;
  PrepareStroke(c.CTM);
  if (s.SavedClip) FVarnel.RestoreClip(s.SavedClip);
  FVarnel.SetLineCap(s.LineCap);
  FVarnel.SetLineJoin(s.LineJoin);
  FVarnel.SetFillColor(s.FillColor);
  FVarnel.SetFillAlpha(s.FillAlpha);
  FVarnel.SetStrokeAlpha(s.StrokeAlpha);
  FVarnel.SetStrokeColor(s.StrokeColor);
}

// ---- Images, shadings, forms ----------------------------------------------------------------------------------

void TPDFCanvasTarget::DrawImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, TPDFIndRef*, TPDFStream*) {
  PaintGlyphs();
  if (c.CTMUsable && !FRenderer.DrawStencilWithPattern(*this, decoder, c) &&
      !(FComposites && FRenderer.DrawImageAsGroup(FVarnel, decoder, c.CTM)))
    decoder.DrawOnCanvas(FVarnel, c.CTM);
}

void TPDFCanvasTarget::DrawInlineImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, int32_t) {
  PaintGlyphs();
  // Composited as an image XObject is.
  if (!FRenderer.DrawStencilWithPattern(*this, decoder, c) &&
      !(c.CTMUsable && FComposites && FRenderer.DrawImageAsGroup(FVarnel, decoder, c.CTM)))
    decoder.DrawOnCanvas(FVarnel, c.CTM);
}

void TPDFCanvasTarget::PaintShading(TPDFContentPlace& c, std::string_view name) {
  PaintGlyphs();
  if (c.CTMUsable && !(FComposites && FRenderer.PaintShadingAsGroup(FVarnel, name, c.CTM)))
    FRenderer.PaintShadingResource(FVarnel, name, c.CTM);
}

void TPDFCanvasTarget::ClipToBBox(TPDFObject* content, const TFloatMatrix& m) {
  auto* stream = PDFCast<TPDFStream>(content);
  double b[4];
  if (!stream || !FRenderer.ReadBBox(stream->Dictionary()->GetValue("BBox", false), b)) return;
  // A pending clip of the content around applies first, as the painting of the Do would apply it.
  FVarnel.EndPath();
  const TFloatPoint corners[4] = {Map(m, b[0], b[1]), Map(m, b[2], b[1]), Map(m, b[2], b[3]), Map(m, b[0], b[3])};
  FVarnel.NewPath();
  FVarnel.MoveTo(corners[0].X, corners[0].Y);
  for (int32_t i = 1; i < 4; ++i) FVarnel.LineTo(corners[i].X, corners[i].Y);
  FVarnel.ClosePath();
  FVarnel.SetClip(1);
  FVarnel.EndPath();
}

void TPDFCanvasTarget::DrawForm(TPDFContentPlace& c, TPDFStream* form) {
  PaintGlyphs();
  if (c.CTMUsable) {
    ClipToBBox(form, c.CTM);
    DrawFormUnder(form, c.CTM);
  } else
    FRenderer.RenderContent(*this, form, c.CTM);
}

void TPDFCanvasTarget::DrawFormUnder(TPDFStream* form, const TFloatMatrix& ctm) {
  // Transparency groups, blend modes and soft masks are composited off the page.
  if (!FComposites || !FRenderer.DrawFormAsGroup(FVarnel, form, ctm)) FRenderer.RenderContent(*this, form, ctm);
}

void TPDFCanvasTarget::PlaceContent(TPDFObject* content, const TFloatMatrix&, const TFloatMatrix& placed) {
  PaintGlyphs();
  // An appearance is a form: it draws inside its BBox (a Type 3 glyph has none).
  if (IsRegularMatrix(placed)) ClipToBBox(content, placed);
  FRenderer.RenderContent(*this, content, placed);
}

// ---- Text ------------------------------------------------------------------------------------------------------

bool TPDFCanvasTarget::GlyphView(double view[4], const TFloatMatrix*& toView) {
  toView = nullptr;
  return FVarnel.PaintableBounds(view[0], view[1], view[2], view[3]);
}

bool TPDFCanvasTarget::PlaceGlyph(const void* font, uint32_t key, std::string_view, const TFloatMatrix& glyph,
                                  const std::function<void(TPDFGenericCanvas&, const TFloatMatrix&)>& build) {
  const TPDFGraphicsState& s = FRenderer.State;
  // A mask paints as the fill of an opaque plain colour does; any other painting fills the outline.
  if (s.RenderMode != 0 || s.FillAlpha != 1 || s.SoftMask || !FVarnel.PaintsMasks() || s.FillColorSpace == "Pattern" ||
      BlendModeIndex(s.BlendMode) != 0 || FRenderer.PaintsNothing(false))
    return false;
  // The origin rounded to a quarter pixel: the whole pixel it lies in and the quarter within it.
  constexpr int32_t phases = TPDFGlyphMasks::kPhases;
  const double qx = std::floor(glyph.E * phases + 0.5), qy = std::floor(glyph.F * phases + 0.5);
  if (!(std::fabs(qx) < kMaxCanvasCoordinate && std::fabs(qy) < kMaxCanvasCoordinate)) return false;
  const double px = std::floor(qx / phases), py = std::floor(qy / phases);
  TPDFGlyphMasks::TKey k{font,
                         key,
                         glyph.A,
                         glyph.B,
                         glyph.C,
                         glyph.D,
                         static_cast<uint8_t>(qx - px * phases),
                         static_cast<uint8_t>(qy - py * phases)};
  TPDFGlyphMasks& masks = FRenderer.GlyphMasks();
  const TPDFGlyphMasks::TEntry* entry = masks.Find(k);
  if (!entry) {
    // Recorded with its origin at the quarter within pixel (0, 0), rasterized with the other glyphs met
    // before the painting.
    TFloatMatrix at = glyph;
    at.E = static_cast<double>(k.PhaseX) / phases;
    at.F = static_cast<double>(k.PhaseY) / phases;
    const size_t first = FOutlines.Commands.size();
    FOutlines.StartOutline();
    build(FOutlines, at);
    const size_t last = FOutlines.Commands.size();
    TCanvasMask box;
    if (!CanvasMaskBox(FOutlines.Commands, first, last, TPDFGlyphMasks::kMaxSide, box)) box = TCanvasMask();
    TPDFGlyphMasks::TEntry& made = masks.Reserve(k, std::move(box), this);
    if (!made.Kept) {
      FOutlines.Commands.resize(first);
      return false;
    }
    FPending.push_back({first, last, &made.Mask});
    FPendingEntries.push_back(&made);
    entry = &made;
  } else if (!entry->Kept || (entry->PendingFor && entry->PendingFor != this)) {
    return false;
  }
  if (!FGlyphs.empty() && FGlyphColor != s.FillColor) PaintGlyphs();
  FGlyphColor = s.FillColor;
  FGlyphs.push_back({&entry->Mask, static_cast<int32_t>(px), static_cast<int32_t>(py)});
  // The outlines waiting to be rasterized stay within a bound: past it, what is laid is painted now.
  if (FOutlines.Commands.size() > kMaxPendingCommands) PaintGlyphs();
  return true;
}

void TPDFCanvasTarget::PaintGlyphs() {
  if (!FPending.empty()) {
    FVarnel.PathMasks(FOutlines.Commands, FPending.data(), FPending.size());
    FRenderer.GlyphMasks().CountBatch();
    for (TPDFGlyphMasks::TEntry* e : FPendingEntries) e->PendingFor = nullptr;
    FPending.clear();
    FPendingEntries.clear();
    FOutlines.NewPath();
  }
  if (FGlyphs.empty()) return;
  FVarnel.SetFillColor(FGlyphColor);
  FVarnel.SetFillAlpha(1);
  FVarnel.FillMasks(FGlyphs.data(), FGlyphs.size());
  FGlyphs.clear();
}

void TPDFCanvasTarget::BeginText(TPDFContentPlace& c) {
  // A text object inside the glyph procedure of another's Type 3 font keeps nothing: the outer one's path
  // stays held for its own ET.
  if (FHeldPath.Held && FHeldPath.Owner != &c) return;
  FHeldPath.Held = false;
  const TCanvasPath* path = FVarnel.Path();
  if (!c.PathStarted || !path || path->Commands.empty()) return;
  FHeldPath.Held = true;
  FHeldPath.Owner = &c;
  FHeldPath.Commands = path->Commands;
  FHeldPath.Place = c;
  FHeldPath.X = FVarnel.CurrentX();
  FHeldPath.Y = FVarnel.CurrentY();
}

void TPDFCanvasTarget::EndText(TPDFContentPlace& c) {
  PaintGlyphs();
  if (c.CTMUsable) FRenderer.EndTextObject(FVarnel);
  if (!FHeldPath.Held || FHeldPath.Owner != &c) return;
  FHeldPath.Held = false;
  // The glyphs' path is done with (painted, or taken into the clip): the path of before BT comes back.
  FVarnel.NewPath();
  AppendCanvasPath(FVarnel, FHeldPath.Commands, 0, 0);
  FHeldPath.Commands.clear();
  c.PathStarted = true;
  c.Point = FHeldPath.Place.Point;
  c.Current = FHeldPath.Place.Current;
  c.SubpathStart = FHeldPath.Place.SubpathStart;
  FRenderer.State.CurrentX = FHeldPath.X;
  FRenderer.State.CurrentY = FHeldPath.Y;
}

}  // namespace kavrel
