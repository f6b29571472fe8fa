#include "engine/render/uPDFEPSTarget.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/graphics/uPDFBlendModes.h"
#include "engine/graphics/uPDFFunctions.h"
#include "engine/render/uPDFCanvasTarget.h"
#include "engine/render/uPDFColorSpaceEntry.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"
#include "platform/pfCanvas.h"

namespace kavrel {

namespace {

uint8_t CapOrJoin(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 2));
}

void Numbers(std::string& text, const double* values, size_t count) {
  text += "[ ";
  for (size_t i = 0; i < count; ++i) TPDFEPSExport::AppendNumber(text, values[i]);
  text += "] ";
}

void MatrixText(std::string& text, const TFloatMatrix& m) {
  const double v[6] = {m.A, m.B, m.C, m.D, m.E, m.F};
  Numbers(text, v, 6);
}

// A glyph's outline written as path operators alone: what else a glyph builder asks is left out, and a
// segment without a current point starts a figure at its end.
class TOutlineWriter final : public TPDFOutlineCanvas {
 public:
  explicit TOutlineWriter(TPDFEPSExport& eps) : E(eps) {}
  void NewPath() override {}
  void MoveTo(double x, double y) override {
    E.MoveTo(x, y);
    FPoint = true;
  }
  void LineTo(double x, double y) override {
    if (!FPoint) return MoveTo(x, y);
    E.LineTo(x, y);
  }
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override {
    if (!FPoint) return MoveTo(x3, y3);
    E.CurveTo(x1, y1, x2, y2, x3, y3);
  }
  void QuadraticCurveTo(double cx, double cy, double x, double y) override {
    if (!FPoint) return MoveTo(x, y);
    E.QuadraticCurveTo(cx, cy, x, y);
  }
  void ClosePath() override { E.ClosePath(); }

 private:
  TPDFEPSExport& E;
  bool FPoint = false;
};

// A value within 1e-9 of a whole number as that number, so that the cut to four decimals keeps it.
double Snapped(double v) {
  const double whole = std::round(v);
  return std::fabs(v - whole) < 1e-9 ? whole : v;
}

bool SameMatrix(const TFloatMatrix& a, const TFloatMatrix& b) {
  return a.A == b.A && a.B == b.B && a.C == b.C && a.D == b.D && a.E == b.E && a.F == b.F;
}

// An exponential function, or a stitching of such functions, as a PostScript function dictionary of
// that type giving the outputs; false for anything else, and for what PostScript would refuse (an
// exponent it cannot raise the Domain to, bounds out of order).
bool FunctionText(const TPDFFunction& function, size_t outputs, std::string& text) {
  const std::vector<double>& domain = function.Domain();
  if (domain.size() < 2 || !(domain[0] <= domain[1])) return false;
  std::string out = "<< /Domain ";
  Numbers(out, domain.data(), 2);
  if (function.Range().size() >= 2 * outputs) {
    out += "/Range ";
    Numbers(out, function.Range().data(), 2 * outputs);
  }
  if (const auto* e = dynamic_cast<const TPDFType2Function*>(&function)) {
    const double n = e->N();
    if (e->C0().size() != outputs || e->C1().size() != outputs || !std::isfinite(n)) return false;
    if ((n != std::floor(n) && domain[0] < 0) || (n < 0 && domain[0] <= 0 && domain[1] >= 0)) return false;
    out += "/FunctionType 2 /C0 ";
    Numbers(out, e->C0().data(), outputs);
    out += "/C1 ";
    Numbers(out, e->C1().data(), outputs);
    out += "/N ";
    TPDFEPSExport::AppendNumber(out, n);
  } else if (const auto* st = dynamic_cast<const TPDFType3Function*>(&function)) {
    const auto k = static_cast<size_t>(st->FunctionCount());
    const std::vector<double>& bounds = st->Bounds();
    if (k == 0 || bounds.size() != k - 1 || st->Encode().size() < 2 * k) return false;
    for (size_t i = 0; i < bounds.size(); ++i)
      if (!(bounds[i] > (i == 0 ? domain[0] : bounds[i - 1])) || !(bounds[i] < domain[1])) return false;
    out += "/FunctionType 3 /Functions [\n";
    for (size_t i = 0; i < k; ++i) {
      const TPDFFunction* sub = st->Function(static_cast<int32_t>(i));
      if (!sub || !FunctionText(*sub, outputs, out)) return false;
      out += "\n";
    }
    out += "] /Bounds ";
    Numbers(out, bounds.data(), bounds.size());
    out += "/Encode ";
    Numbers(out, st->Encode().data(), 2 * k);
  } else {
    return false;
  }
  out += ">>";
  text += out;
  return true;
}

// Whether a mask (its opacity in the red byte, or in the palette of an indexed bitmap) holds an opacity
// other than 0 and 255: one that a one-bit mask cannot show.
bool PartialOpacity(const TBitmap& mask) {
  const int32_t bits = mask.BitsPerPixel();
  auto partial = [](uint8_t v) { return v != 0 && v != 255; };
  if (bits == 24 || bits == 32) {
    const int32_t step = bits / 8;
    for (int32_t y = 0; y < mask.Height(); ++y) {
      const uint8_t* row = mask.ScanLine(y);
      for (int32_t x = 0; x < mask.Width(); ++x)
        if (partial(row[x * step + 2])) return true;
    }
    return false;
  }
  // The indexed formats: the palette's opacities, then the indexes used.
  bool entry[256] = {};
  bool any = false;
  const std::vector<TPaletteEntry>& palette = mask.Palette();
  for (size_t i = 0; i < palette.size() && i < 256; ++i) any |= entry[i] = partial(palette[i].Red);
  if (!any) return false;
  if (bits == 1) return true;
  for (int32_t y = 0; y < mask.Height(); ++y) {
    const uint8_t* row = mask.ScanLine(y);
    for (int32_t x = 0; x < mask.Width(); ++x)
      if (entry[bits == 8 ? row[x] : (x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4)]) return true;
  }
  return false;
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
  FCompositing = false;
  FStart = turn;
  std::copy(shown, shown + 4, FBox);
  StartPageState();
  // Every EPS page starts from PostScript's own colours, whatever the previous page left.
  R.State.FillPostScript = R.State.StrokePostScript = "0 setgray";
  R.InterpretPage(*this, page);
  if (FCompositing) WritePageAsImage(page);
  FEPS.EndDocument();
}

void TPDFEPSTarget::StartPageState() {
  FPath.clear();
  FPaintPixels = 0;
  FPaintCount = 0;
  FPatterns.clear();
  FPatternCount = 0;
  FGlyphProcedures.clear();
  FUncoloured = false;
  FSpace.Matrix = FStart;
  std::copy(FBox, FBox + 4, FSpace.Clip);
  FStack.clear();
}

void TPDFEPSTarget::WritePageAsImage(TPDFDictionary* page) {
  FCompositing = false;
  FEPS.BeginDocument(FBox[0], FBox[1], FBox[2], FBox[3]);
  if (R.Rotation != 0) FEPS.ConcatMatrix(FStart);
  StartPageState();
  const TFloatMatrix start = FStart;
  struct TPageScope {
    TPDFRenderer& R;
    ~TPageScope() { R.PageMatrix = TFloatMatrix(); }
  } scope{R};
  PaintAsImage(
      FBox, -1,
      [&](TPDFCanvasTarget& drawn, const TFloatMatrix& device) {
        // The page's own space onto the layer: its turn on the EPS page, then the layer's pixels.
        MultiplyMatrix(R.PageMatrix, start, device);
        R.State.FillPostScript = R.State.StrokePostScript = "0 setgray";
        R.InterpretPage(drawn, page);
      },
      kPageResolution, kMaxPagePixels, true);
}

void TPDFEPSTarget::NoteCompositing(bool fill, bool stroke) {
  if (!fill && !stroke) return;
  const TPDFGraphicsState& s = R.State;
  if ((fill && s.FillAlpha < 1) || (stroke && s.StrokeAlpha < 1) || s.SoftMask || BlendModeIndex(s.BlendMode) != 0)
    FCompositing = true;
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
  // A colour that marks nothing (the colorant None) leaves the paper as it is; the path ends all the same.
  if (R.PaintsNothing(false)) return FEPS.WriteNewPath();
  if (s.FillColorSpace == "Pattern") {
    const TPatternWritten written = WritePatternColor(false, base);
    if (written == kPatternSet) return FEPS.FillPath(evenOdd);
    if (written == kPatternNone) return;
    if (PaintPattern(false, evenOdd ? 0 : 1, base)) return;
  }
  if (!FUncoloured) FEPS.SetColor(s.FillPostScript);
  FEPS.FillPath(evenOdd);
}

void TPDFEPSTarget::StrokePattern(const TFloatMatrix& base) {
  const TPDFGraphicsState& s = R.State;
  if (R.PaintsNothing(true)) return FEPS.WriteNewPath();
  if (s.StrokeColorSpace == "Pattern") {
    const TPatternWritten written = WritePatternColor(true, base);
    if (written == kPatternSet) return FEPS.StrokePath();
    if (written == kPatternNone) return;
    if (PaintPattern(true, 1, base)) return;
  }
  if (!FUncoloured) FEPS.SetColor(s.StrokePostScript);
  FEPS.StrokePath();
}

void TPDFEPSTarget::Fill(TPDFContentPlace& c, bool evenOdd) {
  NoteCompositing(true, false);
  FillPattern(evenOdd, c.Base);
  EndPath(c);
}

void TPDFEPSTarget::Stroke(TPDFContentPlace& c) {
  NoteCompositing(false, true);
  StrokePattern(c.Base);
  EndPath(c);
}

// Fill and stroke: the fill between q and Q, so that the stroke still has the path.
void TPDFEPSTarget::FillAndStroke(TPDFContentPlace& c, bool evenOdd) {
  NoteCompositing(true, true);
  if (R.State.FillColorSpace != "Pattern" && !FUncoloured) FEPS.SetColor(R.State.FillPostScript);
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

void TPDFEPSTarget::NoteImage(const TPDFImageDecoder& decoder) {
  NoteCompositing(true, false);
  // A soft mask of the image's own, or a stencil filled with a pattern, is drawn by the canvas too.
  const uint8_t kind = decoder.MaskKind();
  if (kind == TPDFImageDecoder::mkStencil && R.State.FillColorSpace == "Pattern") FCompositing = true;
  if (kind == TPDFImageDecoder::mkSoftMask && !FCompositing && decoder.MaskBitmap() &&
      PartialOpacity(*decoder.MaskBitmap()))
    FCompositing = true;
}

void TPDFEPSTarget::DrawImage(TPDFContentPlace&, TPDFImageDecoder& decoder, TPDFIndRef* reference, TPDFStream* stream) {
  if (!decoder.Decoded() || FUncoloured) return;
  NoteImage(decoder);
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
  if (!decoder.Decoded() || FUncoloured) return;
  NoteImage(decoder);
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

bool TPDFEPSTarget::PlaceGlyph(const void* font, uint32_t key, std::string_view name, const TFloatMatrix& glyph,
                               const std::function<void(TPDFGenericCanvas&, const TFloatMatrix&)>& build) {
  // A fill or stroke by a pattern may be painted from the recorded path, which a placed glyph adds nothing to.
  const int32_t mode = R.State.RenderMode & 3;
  NoteCompositing(mode == 0 || mode == 2, mode == 1 || mode == 2);
  if (R.State.FillColorSpace == "Pattern" || R.State.StrokeColorSpace == "Pattern" || FEPS.Full() || FCompositing)
    return false;
  // The font's address and the key in their bytes (of fixed width), then the name.
  FGlyphKey.assign(reinterpret_cast<const char*>(&font), sizeof font);
  FGlyphKey.append(reinterpret_cast<const char*>(&key), sizeof key);
  FGlyphKey.append(name);
  auto found = FGlyphProcedures.find(FGlyphKey);
  if (found == FGlyphProcedures.end()) {
    // Written where it runs at once: not in a procedure, whose text runs later.
    if (FEPS.InProcedure() || FGlyphProcedures.size() >= kMaxGlyphProcedures) return false;
    TFloatMatrix first = glyph, inverse;
    first.E = first.F = 0;
    if (!InvertMatrix(first, inverse) || !IsFiniteMatrix(inverse)) return false;
    const auto number = static_cast<int32_t>(FGlyphProcedures.size()) + 1;
    // As a procedure of the text, so that a budget spent inside takes it back whole.
    FEPS.BeginProcedure();
    FEPS.AddLine("/G" + std::to_string(number) + " { matrix currentmatrix exch concat");
    TOutlineWriter outline(FEPS);
    build(outline, first);
    FEPS.EndProcedure("setmatrix } def");
    if (FEPS.Full()) return true;  // nothing more is written: the glyph counts as placed
    found = FGlyphProcedures.emplace(FGlyphKey, TGlyphProcedure{number, inverse}).first;
  }
  TFloatMatrix placed;
  MultiplyMatrix(placed, found->second.Inverse, glyph);
  placed.A = Snapped(placed.A);
  placed.B = Snapped(placed.B);
  placed.C = Snapped(placed.C);
  placed.D = Snapped(placed.D);
  FEPS.CallUnderMatrix(placed, "G", found->second.Number);
  return true;
}

bool TPDFEPSTarget::TakesMore() const {
  // A page to be written as one image takes nothing more of this first writing.
  return !FEPS.Full() && !FCompositing;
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
                                 const std::function<void(TPDFCanvasTarget&, const TFloatMatrix&)>& paint,
                                 double resolution, int64_t maxPixels, bool overPaper) {
  // A page to be written as one image paints nothing more in this first writing.
  if (FCompositing) return false;
  const double* clip = FSpace.Clip;
  const double l = std::max({area[0], clip[0], FBox[0]}), b = std::max({area[1], clip[1], FBox[1]});
  const double r = std::min({area[2], clip[2], FBox[2]}), t = std::min({area[3], clip[3], FBox[3]});
  if (!(l < r && b < t)) return false;
  TFloatMatrix inverse;
  if (!InvertMatrix(FSpace.Matrix, inverse)) return false;
  double s = resolution / 72;
  const double pixels = (r - l) * s * (t - b) * s;
  if (pixels > static_cast<double>(maxPixels)) s *= std::sqrt(static_cast<double>(maxPixels) / pixels);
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
    {
      // The target goes (its held glyphs painted) inside the surface's scope, before the layer is flushed.
      // Over paper the layer's own pixels are the backdrop that blend modes read, as on the page bitmap.
      const TPDFRenderer::TSurfaceScope surface(R, varnel, w, h, overPaper ? &target : nullptr);
      TPDFCanvasTarget drawn(R, varnel, true);
      paint(drawn, MakeMatrix(s, 0, 0, -s, -l * s, t * s));
    }
    target.Flush();
  }
  // The colours taken out of their premultiplied form; the coverage is the mask (dithered to one bit).
  // Over paper: the premultiplied colours over white, opaque.
  TBitmap image, mask;
  image.SetSize(w, h);
  bool partial = false, shows = false;
  if (overPaper) {
    shows = true;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* in = layer.ScanLine(y);
      uint8_t* out = image.ScanLine(y);
      for (int32_t x = 0; x < w; ++x, in += 4, out += 3)
        for (int32_t i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(std::min(255, in[i] + 255 - in[3]));
    }
  } else {
    mask.SetSize(w, h);
  }
  for (int32_t y = 0; y < h && !overPaper; ++y) {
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
  if (name.size() < 2 || !R.NamedResource(R.FResources, "Pattern", TPDFRenderer::ResourceKey(name))) return false;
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
  const TPDFGraphicsState& State = R.State;
  const bool group = PDFCast<TPDFDictionary>(R.Resolved(form->Dictionary()->GetValue("Group", false))) != nullptr;
  // A form under a soft mask, or a group drawn with an alpha, composites as a whole: the page is then
  // written as one image, and the form is not written here.
  if (!State.SoftMask && !(group && State.FillAlpha < 1)) return false;
  FCompositing = true;
  return true;
}

void TPDFEPSTarget::PaintShading(TPDFContentPlace&, std::string_view name) {
  // An uncoloured cell paints its coverage only.
  if (FUncoloured) return;
  NoteCompositing(true, false);
  const std::string shading(name);
  if (shading.size() >= 2 && shading[0] == '/') {
    std::string text;
    if (TPDFObject* object = R.ShadingResource(shading); object && ShadingText(object, text)) {
      WriteLines(text + " shfill");
      FEPS.ForgetColor();
      return;
    }
  }
  const TFloatMatrix user = FSpace.Matrix;
  PaintAsImage(FBox, -1, [&](TPDFCanvasTarget& drawn, const TFloatMatrix& device) {
    TFloatMatrix ctm;
    MultiplyMatrix(ctm, user, device);
    R.PaintShadingResource(drawn.Varnel(), shading, ctm);
  });
}

// ---- Shadings and patterns as PostScript ---------------------------------------------------------------------

void TPDFEPSTarget::WriteLines(std::string_view text) {
  FEPS.AddLines(text);
}

bool TPDFEPSTarget::ShadingText(TPDFObject* object, std::string& text) {
  auto* stream = PDFCast<TPDFStream>(object);
  TPDFDictionary* d = stream ? stream->Dictionary() : PDFCast<TPDFDictionary>(object);
  if (!d) return false;
  auto numbers = [&](const char* key, double* out, int32_t count) {
    auto* a = PDFCast<TPDFArray>(R.Resolved(d->GetValue(key, false)));
    if (!a || a->Count() < count) return false;
    for (int32_t i = 0; i < count; ++i) {
      auto* n = PDFCast<TPDFNumeric>(R.Resolved(a->GetItem(i)));
      if (!n || !std::isfinite(n->Value)) return false;
      out[i] = n->Value;
    }
    return true;
  };
  auto* typeNumber = PDFCast<TPDFNumeric>(R.Resolved(d->GetValue("ShadingType", false)));
  const int32_t type = typeNumber && std::isfinite(typeNumber->Value) ? static_cast<int32_t>(typeNumber->Value) : 0;
  if (type != 2 && type != 3) return false;
  double coords[6], domain[2] = {0, 1};
  if (!numbers("Coords", coords, type == 2 ? 4 : 6)) return false;
  if (type == 3 && (coords[2] < 0 || coords[5] < 0)) return false;
  if (PDFCast<TPDFArray>(R.Resolved(d->GetValue("Domain", false))) && !numbers("Domain", domain, 2)) return false;
  if (!(domain[0] != domain[1])) return false;
  bool extend[2] = {false, false};
  if (auto* e = PDFCast<TPDFArray>(R.Resolved(d->GetValue("Extend", false)))) {
    for (int32_t i = 0; i < 2 && i < e->Count(); ++i)
      if (auto* b = PDFCast<TPDFBoolean>(R.Resolved(e->GetItem(i)))) extend[i] = b->Value;
  }
  auto resolve = [this](TPDFObject* o) { return R.Resolved(o); };
  std::unique_ptr<TPDFColorSpaceEntry> space = TPDFColorSpaceEntry::Create(d->GetValue("ColorSpace", false), resolve);
  if (!space) return false;
  using TKind = TPDFColorSpaceEntry::TKind;
  const TKind kind = space->Kind();
  const bool device = kind == TKind::Gray || kind == TKind::RGB || kind == TKind::CMYK;
  const size_t components = space->Components();
  if (components == 0 || components > TPDFColorSpaceEntry::kMaxComponents) return false;
  std::vector<std::unique_ptr<TPDFFunction>> functions;
  TPDFObject* function = R.Resolved(d->GetValue("Function", false));
  if (auto* list = PDFCast<TPDFArray>(function)) {
    if (static_cast<size_t>(list->Count()) != components) return false;
    for (int32_t i = 0; i < list->Count(); ++i) functions.push_back(CreatePDFFunction(R.Resolved(list->GetItem(i))));
  } else {
    functions.push_back(CreatePDFFunction(function));
  }
  for (const auto& f : functions)
    if (!f) return false;

  const char* spaceName = !device               ? "/DeviceRGB"
                          : kind == TKind::Gray ? "/DeviceGray"
                          : kind == TKind::RGB  ? "/DeviceRGB"
                                                : "/DeviceCMYK";
  const size_t outputs = device ? components : 3;
  text = "<< /ShadingType ";
  text += type == 2 ? "2" : "3";
  text += " /ColorSpace ";
  text += spaceName;
  text += "\n/Coords ";
  Numbers(text, coords, type == 2 ? 4 : 6);
  text += "/Domain ";
  Numbers(text, domain, 2);
  text += extend[0] ? "/Extend [ true " : "/Extend [ false ";
  text += extend[1] ? "true ] " : "false ] ";
  if (double box[4]; numbers("BBox", box, 4)) {
    const double normal[4] = {std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]),
                              std::max(box[1], box[3])};
    text += "/BBox ";
    Numbers(text, normal, 4);
  }
  // The colour of components, in the space written.
  auto written = [&](const double* values, size_t count, double* out) {
    if (device) {
      for (size_t i = 0; i < outputs; ++i) out[i] = std::clamp(i < count ? values[i] : 0.0, 0.0, 1.0);
    } else {
      space->ToRGB(values, count, out);
    }
  };
  if (auto* background = PDFCast<TPDFArray>(R.Resolved(d->GetValue("Background", false)));
      background && static_cast<size_t>(background->Count()) >= components) {
    double values[TPDFColorSpaceEntry::kMaxComponents] = {}, shown[4] = {};
    for (size_t i = 0; i < components; ++i) {
      auto* n = PDFCast<TPDFNumeric>(R.Resolved(background->GetItem(static_cast<int32_t>(i))));
      values[i] = n && std::isfinite(n->Value) ? n->Value : 0;
    }
    written(values, components, shown);
    text += "/Background ";
    Numbers(text, shown, outputs);
  }
  text += "\n/Function ";
  if (device && functions.size() == 1 && FunctionText(*functions[0], outputs, text)) {
    text += "\n>>";
    return true;
  }
  // Sampled over the Domain: each sample the functions' outputs (one function a component, or one for all)
  // in the space written, eight bits a value.
  text += "<< /FunctionType 0 /Order 1 /BitsPerSample 8 /Size [ ";
  text += std::to_string(kShadingSamples);
  text += " ] /Domain ";
  Numbers(text, domain, 2);
  text += "/Range [";
  for (size_t i = 0; i < outputs; ++i) text += " 0 1";
  text += " ]\n/DataSource <";
  std::vector<double> inputs(1), results;
  double values[TPDFColorSpaceEntry::kMaxComponents], shown[4];
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t column = 0;
  for (int32_t i = 0; i < kShadingSamples; ++i) {
    inputs[0] = domain[0] + (domain[1] - domain[0]) * i / (kShadingSamples - 1);
    std::fill(values, values + components, 0.0);
    try {
      if (functions.size() == 1) {
        functions[0]->Evaluate(inputs, results);
        std::copy_n(results.begin(), std::min(results.size(), components), values);
      } else {
        for (size_t c = 0; c < components; ++c) {
          functions[c]->Evaluate(inputs, results);
          values[c] = results.empty() ? 0.0 : results[0];
        }
      }
    } catch (const EPDFFunctionError&) {
      std::fill(values, values + components, 0.0);
    }
    for (size_t c = 0; c < components; ++c)
      if (!std::isfinite(values[c])) values[c] = 0;
    written(values, components, shown);
    for (size_t c = 0; c < outputs; ++c) {
      const auto byte = static_cast<uint8_t>(std::lround(std::clamp(shown[c], 0.0, 1.0) * 255));
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
      if (++column == 48) {
        text += "\n";
        column = 0;
      }
    }
  }
  text += "> >>\n>>";
  return true;
}

TPDFEPSTarget::TPatternWritten TPDFEPSTarget::WritePatternColor(bool stroke, const TFloatMatrix& base) {
  const TPDFGraphicsState& State = R.State;
  const std::string& name = (stroke ? State.StrokePattern : State.FillPattern).Name;
  TPDFObject* object = name.size() >= 2
                           ? R.Resolved(R.NamedResource(R.FResources, "Pattern", TPDFRenderer::ResourceKey(name)))
                           : nullptr;
  auto* stream = PDFCast<TPDFStream>(object);
  TPDFDictionary* d = stream ? stream->Dictionary() : PDFCast<TPDFDictionary>(object);
  if (!d) return kPatternUnsaid;
  auto number = [&](const char* key, double fallback) {
    auto* n = PDFCast<TPDFNumeric>(R.Resolved(d->GetValue(key, false)));
    return n && std::isfinite(n->Value) ? n->Value : fallback;
  };
  const int32_t type = static_cast<int32_t>(number("PatternType", stream ? 1 : 2));
  const bool uncoloured = stream && number("PaintType", 1) == 2;
  // The pattern space: its Matrix under the content's own space; written relative to the user space.
  TFloatMatrix matrix, placed, inverse, relative;
  if (auto* m = PDFCast<TPDFArray>(R.Resolved(d->GetValue("Matrix", false))); m && m->Count() == 6) {
    double v[6];
    for (int32_t i = 0; i < 6; ++i) {
      auto* n = PDFCast<TPDFNumeric>(R.Resolved(m->GetItem(i)));
      v[i] = n && std::isfinite(n->Value) ? n->Value : (i == 0 || i == 3 ? 1 : 0);
    }
    SetMatrix(matrix, v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  MultiplyMatrix(placed, matrix, base);
  if (!InvertMatrix(FSpace.Matrix, inverse)) return kPatternNone;
  MultiplyMatrix(relative, placed, inverse);
  if (!IsRegularMatrix(placed) || !IsRegularMatrix(relative)) return kPatternNone;

  std::string instance;
  const bool cached = !FEPS.InProcedure();
  if (cached) {
    for (const TPatternInstance& p : FPatterns)
      if (p.Pattern == object && SameMatrix(p.Placed, placed)) instance = p.Name;
  }
  if (instance.empty()) {
    std::string name = "KP" + std::to_string(++FPatternCount);
    if (type == 2 && !stream) {
      std::string shading;
      if (!ShadingText(R.Resolved(d->GetValue("Shading", false)), shading)) return kPatternUnsaid;
      std::string text = "/" + name + " << /PatternType 2 /Shading " + shading + " >>\n";
      MatrixText(text, relative);
      text += "makepattern def";
      WriteLines(text);
    } else if (type == 1 && stream) {
      if (!WriteTilingPattern(stream, placed, relative, name)) return kPatternNone;
    } else {
      return kPatternNone;
    }
    if (FEPS.Full()) return kPatternNone;
    if (cached && FPatterns.size() < kMaxPatternInstances) FPatterns.push_back({object, placed, name});
    instance = std::move(name);
  }
  // In an uncoloured cell only the coverage counts: the pattern is not set there.
  if (FUncoloured) return kPatternSet;
  if (uncoloured) {
    const TColor color = stroke ? State.StrokeColor : State.FillColor;
    std::string text = "[ /Pattern /DeviceRGB ] setcolorspace ";
    for (const uint8_t c : {TColorRed(color), TColorGreen(color), TColorBlue(color)})
      TPDFEPSExport::AppendNumber(text, c / 255.0);
    FEPS.SetColor(text + instance + " setcolor");
  } else {
    FEPS.SetColor("/Pattern setcolorspace " + instance + " setcolor");
  }
  return kPatternSet;
}

bool TPDFEPSTarget::WriteTilingPattern(TPDFStream* pattern, const TFloatMatrix& placed, const TFloatMatrix& relative,
                                       const std::string& name) {
  TPDFDictionary* d = pattern->Dictionary();
  auto number = [&](const char* key, double fallback) {
    auto* n = PDFCast<TPDFNumeric>(R.Resolved(d->GetValue(key, false)));
    return n && std::isfinite(n->Value) ? n->Value : fallback;
  };
  if (R.FPatternDepth >= TPDFRenderer::kMaxPatternDepth) return false;
  double b[4];
  if (!R.ReadBBox(d->GetValue("BBox", false), b)) return false;
  const double box[4] = {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
  const double xStep = std::fabs(number("XStep", 0)), yStep = std::fabs(number("YStep", 0));
  if (!(xStep > 0) || !(yStep > 0) || !std::isfinite(xStep) || !std::isfinite(yStep) || !(box[2] > box[0]) ||
      !(box[3] > box[1]))
    return false;
  const bool uncoloured = number("PaintType", 1) == 2;
  const int32_t tiling = std::clamp(static_cast<int32_t>(number("TilingType", 1)), 1, 3);

  FEPS.BeginProcedure();
  std::string head = "/" + name + " << /PatternType 1 /PaintType " + (uncoloured ? "2" : "1") + " /TilingType " +
                     std::to_string(tiling) + "\n/BBox ";
  Numbers(head, box, 4);
  head += "/XStep ";
  TPDFEPSExport::AppendNumber(head, xStep);
  head += "/YStep ";
  TPDFEPSExport::AppendNumber(head, yStep);
  head += "\n/PaintProc { pop\n";
  // The cell starts from the default state, whatever the state where the instance is made.
  head += "1 w 0 J 0 j [ ] 0 setdash 10 setmiterlimit";
  WriteLines(head);
  if (!uncoloured) FEPS.SetColor("0 setgray");
  {
    // The cell's own graphics state, and the target's space and path, put back afterwards.
    struct TScope {
      TPDFEPSTarget& T;
      TPDFRenderer& R;
      TPDFGraphicsState State;
      size_t Stack, Overflow;
      TSpace Space;
      std::vector<TSpace> Spaces;
      std::vector<TPDFPathCommand> Path;
      double Box[4];
      bool Uncoloured;
      ~TScope() {
        if (R.StateStack.size() > Stack)
          R.StateStack.erase(R.StateStack.begin() + static_cast<ptrdiff_t>(Stack), R.StateStack.end());
        R.State = std::move(State);
        R.FStateOverflow = Overflow;
        --R.FPatternDepth;
        T.FSpace = Space;
        T.FStack = std::move(Spaces);
        T.FPath = std::move(Path);
        std::copy(Box, Box + 4, T.FBox);
        T.FUncoloured = Uncoloured;
      }
    } scope{*this,
            R,
            R.State,
            R.StateStack.size(),
            R.FStateOverflow,
            FSpace,
            std::move(FStack),
            std::move(FPath),
            {FBox[0], FBox[1], FBox[2], FBox[3]},
            FUncoloured};
    ++R.FPatternDepth;
    R.FStateOverflow = 0;
    R.State = TPDFGraphicsState();
    R.State.FontName = scope.State.FontName;
    R.State.FontSize = scope.State.FontSize;
    R.State.FillPostScript = R.State.StrokePostScript = "0 setgray";
    FUncoloured = FUncoloured || uncoloured;
    FStack.clear();
    FPath.clear();
    // The cell's box in page space bounds what the cell shows (one tile's place).
    double area[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& [x, y] : {std::pair{box[0], box[1]}, {box[2], box[1]}, {box[0], box[3]}, {box[2], box[3]}}) {
      TFloatPoint p;
      TransformPoint(placed, {x, y}, p);
      area[0] = std::min(area[0], p.X);
      area[1] = std::min(area[1], p.Y);
      area[2] = std::max(area[2], p.X);
      area[3] = std::max(area[3], p.Y);
    }
    std::copy(area, area + 4, FBox);
    std::copy(area, area + 4, FSpace.Clip);
    FSpace.Matrix = placed;
    R.RenderContent(*this, pattern, TFloatMatrix());
  }
  R.SelectCurrentFont();
  std::string tail = "} >>\n";
  MatrixText(tail, relative);
  tail += "makepattern def";
  FEPS.EndProcedure(tail);
  return true;
}

}  // namespace kavrel
