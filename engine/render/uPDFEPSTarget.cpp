#include "engine/render/uPDFEPSTarget.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/render/uPDFCanvasTarget.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"
#include "platform/pfCanvas.h"

namespace kavrel {

namespace {

uint8_t CapOrJoin(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 2));
}

}  // namespace

TPDFEPSTarget::TPDFEPSTarget(TPDFRenderer& renderer) : R(renderer), FEPS(renderer.EPSCanvas) {}

// ---- Glyph outlines --------------------------------------------------------------------------------------

void TPDFEPSTarget::TGlyphWriter::NewPath() {
  FTarget.WriteNewPath();
  FPoint = false;
}

void TPDFEPSTarget::TGlyphWriter::MoveTo(double x, double y) {
  FTarget.FEPS.MoveTo(x, y);
  FTarget.Record(pcMoveTo, x, y);
  FPoint = true;
}

void TPDFEPSTarget::TGlyphWriter::LineTo(double x, double y) {
  if (!FPoint) return MoveTo(x, y);
  FTarget.FEPS.LineTo(x, y);
  FTarget.Record(pcLineTo, x, y);
}

void TPDFEPSTarget::TGlyphWriter::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!FPoint) return MoveTo(x3, y3);
  FTarget.FEPS.CurveTo(x1, y1, x2, y2, x3, y3);
  FTarget.Record(pcCurveTo, x1, y1, x2, y2, x3, y3);
}

void TPDFEPSTarget::TGlyphWriter::QuadraticCurveTo(double cx, double cy, double x, double y) {
  if (!FPoint) return MoveTo(x, y);
  FTarget.FEPS.QuadraticCurveTo(cx, cy, x, y);
  FTarget.Record(pcQuadraticCurveTo, cx, cy, x, y);
}

void TPDFEPSTarget::TGlyphWriter::ClosePath() {
  FTarget.FEPS.ClosePath();
  FTarget.Record(pcClosePath);
}

// ---- The page ----------------------------------------------------------------------------------------------

void TPDFEPSTarget::RenderPage(TPDFDictionary* page, const TFloatRect& box) {
  R.OutputWidth = SideAfter(box.X2);
  R.OutputHeight = SideAfter(box.Y1);
  R.PageMatrix = TFloatMatrix();
  const double left = box.X1, top = box.Y1, right = box.X2, bottom = box.Y2;
  const double W = right - left, H = top - bottom;
  // The page as shown: turned clockwise by the rotation, its lower-left corner at the origin.
  TFloatMatrix turn;
  double shown[4] = {left, bottom, right, top};
  const int32_t rotation = R.Rotation;
  switch (rotation) {
    case 90:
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
  if (rotation == 90 || rotation == 270) {
    shown[0] = shown[1] = 0;
    shown[2] = H;
    shown[3] = W;
  } else if (rotation == 180) {
    shown[0] = shown[1] = 0;
    shown[2] = W;
    shown[3] = H;
  }
  FEPS.BeginDocument(shown[0], shown[1], shown[2], shown[3]);
  if (rotation != 0) FEPS.ConcatMatrix(turn);
  FPath.clear();
  FPaintPixels = 0;
  FPaintCount = 0;
  FStart = turn;
  std::copy(shown, shown + 4, FBox);
  FSpace.Matrix = FStart;
  std::copy(FBox, FBox + 4, FSpace.Clip);
  FStack.clear();
  // Every EPS page starts from PostScript's own colours, whatever the previous page left.
  R.State.FillPostScript = R.State.StrokePostScript = "0 setgray";
  R.InterpretPage(*this, page);
  FEPS.EndDocument();
}

// ---- Matrices and state --------------------------------------------------------------------------------------

bool TPDFEPSTarget::Concat(const TFloatMatrix& m) {
  TFloatMatrix result;
  MultiplyMatrix(result, m, FSpace.Matrix);
  if (!IsFiniteMatrix(result)) return true;
  FEPS.ConcatMatrix(m);
  FSpace.Matrix = result;
  return true;
}

void TPDFEPSTarget::Save(bool written) {
  // A q the state stack cannot take is not written either (this is not called), nor is its Q.
  if (written) FEPS.SaveState();
  FStack.push_back(FSpace);
}

void TPDFEPSTarget::Restore(TPDFContentPlace& c, bool written, TPDFRestore how) {
  if (how == TPDFRestore::Popped) {
    // Only a Q that pops a state is written: one past the stack's bottom would pop the state of the
    // document that includes the EPS, and one matching an unwritten q has no q to match.
    if (written) FEPS.RestoreState();
    if (!FStack.empty()) {
      FSpace = FStack.back();
      FStack.pop_back();
    }
  }
  if (written) EndPath(c);
}

void TPDFEPSTarget::BeginXObject() {
  FEPS.SaveState();
}

void TPDFEPSTarget::EndXObject(TPDFContentPlace& c) {
  FEPS.RestoreState();
  EndPath(c);
}

void TPDFEPSTarget::LineWidthSet(double width) {
  FEPS.SetLineWidth(width);
}

void TPDFEPSTarget::LineCapSet(int32_t cap) {
  FEPS.SetLineCap(CapOrJoin(cap));
}

void TPDFEPSTarget::LineJoinSet(int32_t join) {
  FEPS.SetLineJoin(CapOrJoin(join));
}

void TPDFEPSTarget::DashSet() {
  const TPDFGraphicsState& s = R.State;
  std::string line = "[ ";
  bool visible = false;
  for (double d : s.DashArray) {
    TPDFEPSExport::AppendNumber(line, std::fabs(d));
    if (std::isfinite(d) && d != 0) visible = true;
  }
  // PostScript refuses a pattern of zeros: that is a solid line.
  if (!visible) line = "[ ";
  line += "] ";
  TPDFEPSExport::AppendNumber(line, visible ? s.DashPhase : 0.0);
  line += "setdash";
  FEPS.AddLine(line);
}

// ---- The path ----------------------------------------------------------------------------------------------

void TPDFEPSTarget::Record(uint8_t kind, double x1, double y1, double x2, double y2, double x3, double y3) {
  if (FPath.size() >= kMaxPathCommands) return;
  const TFloatMatrix& m = FSpace.Matrix;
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
  if (kind == pcClosePath) c.X1 = c.Y1 = 0;
  FPath.push_back(c);
}

bool TPDFEPSTarget::PathBounds(double box[4]) const {
  double l = INFINITY, b = INFINITY, r = -INFINITY, t = -INFINITY;
  auto add = [&](double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    l = std::min(l, x);
    r = std::max(r, x);
    b = std::min(b, y);
    t = std::max(t, y);
  };
  for (const TPDFPathCommand& c : FPath) {
    if (c.Kind == pcClosePath) continue;
    add(c.X1, c.Y1);
    if (c.Kind == pcCurveTo || c.Kind == pcQuadraticCurveTo) add(c.X2, c.Y2);
    if (c.Kind == pcCurveTo) add(c.X3, c.Y3);
  }
  if (!(l <= r && b <= t)) return false;
  box[0] = l;
  box[1] = b;
  box[2] = r;
  box[3] = t;
  return true;
}

void TPDFEPSTarget::WriteNewPath() {
  FEPS.WriteNewPath();
  FPath.clear();
}

void TPDFEPSTarget::WriteMoveTo(double x, double y) {
  FEPS.WriteMoveTo(x, y);
  Record(pcMoveTo, x, y);
}

void TPDFEPSTarget::WriteLineTo(double x, double y) {
  FEPS.WriteLineTo(x, y);
  Record(pcLineTo, x, y);
}

void TPDFEPSTarget::WriteClosePath() {
  FEPS.WriteClosePath();
  Record(pcClosePath);
}

void TPDFEPSTarget::WriteClip(bool evenOdd) {
  FEPS.Clip(evenOdd);
  double box[4];
  double* clip = FSpace.Clip;
  if (!PathBounds(box)) {
    clip[2] = clip[0];
    clip[3] = clip[1];
    return;
  }
  clip[0] = std::max(clip[0], box[0]);
  clip[1] = std::max(clip[1], box[1]);
  clip[2] = std::max(clip[0], std::min(clip[2], box[2]));
  clip[3] = std::max(clip[1], std::min(clip[3], box[3]));
}

void TPDFEPSTarget::ClipBox(const double box[4]) {
  WriteNewPath();
  WriteMoveTo(box[0], box[1]);
  WriteLineTo(box[2], box[1]);
  WriteLineTo(box[2], box[3]);
  WriteLineTo(box[0], box[3]);
  WriteClosePath();
  WriteClip(false);
  WriteNewPath();
}

void TPDFEPSTarget::NewPath(TPDFContentPlace& c) {
  WriteNewPath();
  c.PathStarted = true;
  c.Point = false;
}

void TPDFEPSTarget::MoveTo(TPDFContentPlace& c, double x, double y) {
  if (!c.PathStarted) NewPath(c);
  WriteMoveTo(x, y);
  c.Point = true;
  c.Current = c.SubpathStart = {x, y};
}

void TPDFEPSTarget::LineTo(TPDFContentPlace& c, double x, double y) {
  // PostScript has no segment without a current point.
  if (!c.Point) return;
  WriteLineTo(x, y);
  c.Current = {x, y};
}

void TPDFEPSTarget::CurveTo(TPDFContentPlace& c, double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!c.Point) return;
  FEPS.WriteCurveTo(x1, y1, x2, y2, x3, y3);
  Record(pcCurveTo, x1, y1, x2, y2, x3, y3);
  c.Current = {x3, y3};
}

void TPDFEPSTarget::CurveToV(TPDFContentPlace& c, double x2, double y2, double x3, double y3) {
  if (!c.Point) return;
  FEPS.WriteCurveToV(x2, y2, x3, y3);
  // Recorded with the current point as its first control point.
  Record(pcCurveTo, c.Current.X, c.Current.Y, x2, y2, x3, y3);
  c.Current = {x3, y3};
}

void TPDFEPSTarget::CurveToY(TPDFContentPlace& c, double x1, double y1, double x3, double y3) {
  if (!c.Point) return;
  FEPS.WriteCurveToY(x1, y1, x3, y3);
  Record(pcCurveTo, x1, y1, x3, y3, x3, y3);
  c.Current = {x3, y3};
}

void TPDFEPSTarget::ClosePath(TPDFContentPlace& c) {
  // The current point after a closed subpath is its start.
  WriteClosePath();
  c.Current = c.SubpathStart;
}

void TPDFEPSTarget::Rectangle(TPDFContentPlace& c, double x, double y, double w, double h) {
  if (!c.PathStarted) NewPath(c);
  WriteMoveTo(x, y);
  WriteLineTo(x + w, y);
  WriteLineTo(x + w, y + h);
  WriteLineTo(x, y + h);
  WriteClosePath();
  c.Point = true;
  c.Current = c.SubpathStart = {x, y};
}

// ---- Painting ----------------------------------------------------------------------------------------------

void TPDFEPSTarget::FillPattern(bool evenOdd, const TFloatMatrix& base) {
  const TPDFGraphicsState& s = R.State;
  if (!(s.FillColorSpace == "Pattern" && PaintPattern(false, evenOdd ? 0 : 1, base))) {
    FEPS.SetColor(s.FillPostScript);
    FEPS.FillPath(evenOdd);
  }
}

void TPDFEPSTarget::StrokePattern(const TFloatMatrix& base) {
  const TPDFGraphicsState& s = R.State;
  if (!(s.StrokeColorSpace == "Pattern" && PaintPattern(true, 1, base))) {
    FEPS.SetColor(s.StrokePostScript);
    FEPS.StrokePath();
  }
}

void TPDFEPSTarget::Fill(TPDFContentPlace& c, bool evenOdd) {
  FillPattern(evenOdd, c.Base);
  EndPath(c);
}

void TPDFEPSTarget::Stroke(TPDFContentPlace& c) {
  StrokePattern(c.Base);
  EndPath(c);
}

// Fill and stroke: the fill between q and Q, so that the stroke still has the path.
void TPDFEPSTarget::FillAndStroke(TPDFContentPlace& c, bool evenOdd) {
  if (R.State.FillColorSpace != "Pattern") FEPS.SetColor(R.State.FillPostScript);
  FEPS.SaveState();
  FillPattern(evenOdd, c.Base);
  FEPS.RestoreState();
  StrokePattern(c.Base);
  EndPath(c);
}

void TPDFEPSTarget::EndPath(TPDFContentPlace& c) {
  c.PathStarted = false;
  c.Point = false;
}

void TPDFEPSTarget::Clip(TPDFContentPlace&, bool evenOdd) {
  WriteClip(evenOdd);
}

// ---- Images, forms and placed content ------------------------------------------------------------------------

void TPDFEPSTarget::DrawImage(TPDFContentPlace&, TPDFImageDecoder& decoder, TPDFIndRef* reference, TPDFStream* stream) {
  if (!decoder.Decoded()) return;
  // Each image its own key: the reference's text ("12.0.R"), or the direct stream's data stamp.
  std::string name;
  if (reference) {
    name = reference->WriteToString();
    std::replace(name.begin(), name.end(), ' ', '.');
  } else {
    name = "Direct" + std::to_string(stream->DataStamp());
  }
  Image(decoder.Bitmap(), decoder.MaskBitmap(), name);
}

void TPDFEPSTarget::DrawInlineImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, int32_t position) {
  if (!decoder.Decoded()) return;
  // Between q and Q, so that the image's colour space does not stay for what follows.
  FEPS.SaveState();
  Image(decoder.Bitmap(), decoder.MaskBitmap(),
        "Inline" + std::to_string(c.ContentStamp) + "." + std::to_string(position));
  FEPS.RestoreState();
}

void TPDFEPSTarget::DrawForm(TPDFContentPlace& c, TPDFStream* form) {
  // The form's box clips what it draws; the Do's q and Q bracket both.
  if (double b[4]; R.ReadBBox(form->Dictionary()->GetValue("BBox", false), b)) {
    const double box[4] = {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
    ClipBox(box);
  }
  if (!PaintForm(form)) R.RenderContent(*this, form, c.CTM);
}

void TPDFEPSTarget::PlaceContent(TPDFObject* content, const TFloatMatrix& local, const TFloatMatrix&) {
  // The placement written as a cm between q and Q; the content in its own space. The Q puts back all
  // the content set (width, colours, caps, the matrix, the clip), and so does the space kept here.
  const TSpace saved = FSpace;
  FEPS.SaveState();
  Concat(local);
  // An appearance is a form: it draws inside its BBox (a Type 3 glyph has none).
  auto* stream = PDFCast<TPDFStream>(content);
  if (double b[4]; stream && R.ReadBBox(stream->Dictionary()->GetValue("BBox", false), b)) {
    const double box[4] = {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
    ClipBox(box);
  }
  R.RenderContent(*this, content, TFloatMatrix());
  FEPS.RestoreState();
  FSpace = saved;
}

// ---- Text ------------------------------------------------------------------------------------------------------

bool TPDFEPSTarget::GlyphView(double view[4], const TFloatMatrix*& toView) {
  // The clip's bounds within the page box, in page space.
  const double* clip = FSpace.Clip;
  view[0] = std::max(clip[0], FBox[0]);
  view[1] = std::max(clip[1], FBox[1]);
  view[2] = std::min(clip[2], FBox[2]);
  view[3] = std::min(clip[3], FBox[3]);
  toView = &FSpace.Matrix;
  return view[0] <= view[2] && view[1] <= view[3];
}

bool TPDFEPSTarget::TakesMore() const {
  return !FEPS.Full();
}

void TPDFEPSTarget::EndText(TPDFContentPlace&) {
  // The clip of the clipping glyphs written as a path of their outlines (kept in page space, written in
  // the user space of ET) and "clip".
  const std::vector<TPDFPathCommand>* clip = R.TakeTextClip();
  TFloatMatrix pageToUser;
  if (clip && InvertMatrix(FSpace.Matrix, pageToUser)) {
    FGlyphs.NewPath();
    ReplayPathCommands(FGlyphs, *clip, pageToUser);
    WriteClip(false);
    WriteNewPath();
  }
  R.ForgetTextClip();
}

// ---- Images ------------------------------------------------------------------------------------------------

void TPDFEPSTarget::Image(const TBitmap& image, const TBitmap* mask, std::string_view key) {
  // Data already written is only painted again: its pixels are not read, nor shrunk.
  if (FEPS.HasImage(key)) return FEPS.DrawImageData(image, mask, key);
  auto shrunk = [](const TBitmap& source, TBitmap& small) -> const TBitmap* {
    const double pixels = static_cast<double>(source.Width()) * source.Height();
    if (pixels <= static_cast<double>(kMaxImagePixels)) return &source;
    const double f = std::sqrt(static_cast<double>(kMaxImagePixels) / pixels);
    small.SetSize(std::max(1, static_cast<int32_t>(source.Width() * f)),
                  std::max(1, static_cast<int32_t>(source.Height() * f)));
    small.StretchFrom(source);
    return &small;
  };
  TBitmap smallImage, smallMask;
  const TBitmap* shownImage = shrunk(image, smallImage);
  const TBitmap* shownMask = mask ? shrunk(*mask, smallMask) : nullptr;
  FEPS.DrawImageData(*shownImage, shownMask, key);
}

bool TPDFEPSTarget::PaintAsImage(const double area[4], int32_t clipRule,
                                 const std::function<void(TPDFCanvasTarget&, const TFloatMatrix&)>& paint) {
  const double* clip = FSpace.Clip;
  const double l = std::max({area[0], clip[0], FBox[0]}), b = std::max({area[1], clip[1], FBox[1]});
  const double r = std::min({area[2], clip[2], FBox[2]}), t = std::min({area[3], clip[3], FBox[3]});
  if (!(l < r && b < t)) return false;
  TFloatMatrix inverse;
  if (!InvertMatrix(FSpace.Matrix, inverse)) return false;
  double s = kPaintResolution / 72;
  const double pixels = (r - l) * s * (t - b) * s;
  if (pixels > static_cast<double>(kMaxPaintPixels)) s *= std::sqrt(static_cast<double>(kMaxPaintPixels) / pixels);
  const int32_t w = std::max(1, static_cast<int32_t>(std::ceil((r - l) * s)));
  const int32_t h = std::max(1, static_cast<int32_t>(std::ceil((t - b) * s)));
  if (FPaintPixels + static_cast<int64_t>(w) * h > kMaxPagePaintPixels) return false;
  FPaintPixels += static_cast<int64_t>(w) * h;

  TBitmap layer;
  layer.SetPixelFormat(32);
  layer.SetSize(w, h);
  {
    // Drawn by a canvas target of its own onto the layer, which composites as the page bitmap does.
    TCanvas target(layer, TCanvas::TBackground::Transparent);
    TPDFVarnel varnel;
    varnel.AttachGDIPlus(target, R.GDIPlusSettings);
    TPDFCanvasTarget drawn(R, varnel, true);
    const TPDFRenderer::TSurfaceScope surface(R, varnel, w, h);
    paint(drawn, MakeMatrix(s, 0, 0, -s, -l * s, t * s));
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
  FEPS.SaveState();
  if (clipRule == 0 || clipRule == 1) {
    FEPS.Clip(clipRule == 0);
    FEPS.WriteNewPath();
  }
  // The image's unit square onto its pixels in page space, written in the current user space.
  const double pw = w / s, ph = h / s;
  TFloatMatrix placed;
  MultiplyMatrix(placed, MakeMatrix(pw, 0, 0, ph, l, t - ph), inverse);
  FEPS.ConcatMatrix(placed);
  // The coverage is drawn at the paint's resolution already: dithered as it is.
  FEPS.DrawImageData(image, partial ? &mask : nullptr, "Paint" + std::to_string(++FPaintCount), false);
  FEPS.RestoreState();
  return true;
}

bool TPDFEPSTarget::PaintPattern(bool stroke, int32_t rule, const TFloatMatrix& base) {
  const TPDFGraphicsState& State = R.State;
  const TPDFPattern& pattern = stroke ? State.StrokePattern : State.FillPattern;
  const std::string name = pattern.Name;
  // A name that finds no pattern paints the fallback colour, as the other destinations do.
  auto* patterns =
      R.FResources ? PDFCast<TPDFDictionary>(R.Resolved(R.FResources->GetValue("Pattern", false))) : nullptr;
  if (!patterns || name.size() < 2 || !patterns->GetValue(TPDFRenderer::ResourceKey(name), false)) return false;
  double box[4];
  if (!PathBounds(box)) return true;
  const TFloatMatrix user = FSpace.Matrix;
  const double unit = std::sqrt(std::fabs(user.A * user.D - user.B * user.C));
  if (stroke) {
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
  PaintAsImage(box, stroke ? -1 : rule, [&](TPDFCanvasTarget& drawn, const TFloatMatrix& device) {
    TPDFVarnel& varnel = drawn.Varnel();
    varnel.NewPath();
    ReplayPathCommands(varnel, FPath, device);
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
    R.PaintPattern(drawn, name, patternBase, stroke, color, alpha);
  });
  return true;
}

bool TPDFEPSTarget::PaintForm(TPDFStream* form) {
  TPDFGraphicsState& State = R.State;
  TPDFDictionary* d = form->Dictionary();
  const bool group = PDFCast<TPDFDictionary>(R.Resolved(d->GetValue("Group", false))) != nullptr;
  // A blend mode alone changes nothing here: the image's layer has no backdrop to blend with.
  if (!State.SoftMask && !(group && State.FillAlpha < 1)) return false;
  double b[4];
  if (!R.ReadBBox(d->GetValue("BBox", false), b)) return false;
  // The box's corners in page space.
  const TFloatMatrix user = FSpace.Matrix;
  double area[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& [x, y] : {std::pair{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}}) {
    TFloatPoint p;
    TransformPoint(user, {x, y}, p);
    area[0] = std::min(area[0], p.X);
    area[1] = std::min(area[1], p.Y);
    area[2] = std::max(area[2], p.X);
    area[3] = std::max(area[3], p.Y);
  }
  const TFloatMatrix maskSpace = State.SoftMaskMatrix;
  PaintAsImage(area, -1, [&](TPDFCanvasTarget& drawn, const TFloatMatrix& device) {
    TFloatMatrix ctm;
    MultiplyMatrix(ctm, user, device);
    // The soft mask's space was taken in page space: on the bitmap it is that space's device image.
    MultiplyMatrix(State.SoftMaskMatrix, maskSpace, device);
    drawn.DrawFormUnder(form, ctm);
    State.SoftMaskMatrix = maskSpace;
  });
  return true;
}

void TPDFEPSTarget::PaintShading(TPDFContentPlace&, std::string_view name) {
  const TFloatMatrix user = FSpace.Matrix;
  const std::string shading(name);
  PaintAsImage(FBox, -1, [&](TPDFCanvasTarget& drawn, const TFloatMatrix& device) {
    TFloatMatrix ctm;
    MultiplyMatrix(ctm, user, device);
    R.PaintShadingResource(drawn.Varnel(), shading, ctm);
  });
}

}  // namespace kavrel
