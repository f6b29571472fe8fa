// Transparency groups and soft masks: forms and images drawn onto transparent layers of their device box
// and composited onto what lies below with the blend mode, the fill alpha and the soft mask.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/graphics/uPDFBlendModes.h"
#include "engine/render/uPDFCanvasTarget.h"
#include "engine/render/uPDFRenderer.h"

namespace kavrel {

namespace {

// Layer bytes held while a layer lives, given back when it goes.
struct TCountedLayerBytes {
  // The renderer's running total. The code that makes this object adds Bytes beforehand; the
  // destructor just takes them off, on each way out of the function.
  size_t& Total;
  size_t Bytes;
  ~TCountedLayerBytes() { Total -= Bytes; }
};

// The dictionary's Matrix (six finite numbers) applied before the matrix; the matrix alone otherwise.
TFloatMatrix WithOwnMatrix(const TPDFRenderer& r, TPDFDictionary* d, const TFloatMatrix& m) {
  auto* a = PDFCast<TPDFArray>(r.Resolved(d->GetValue("Matrix", false)));
  if (!a || a->Count() != 6) return m;
  double v[6];
  for (int32_t i = 0; i < 6; ++i) {
    auto* n = PDFCast<TPDFNumeric>(r.Resolved(a->GetItem(i)));
    // One bad entry drops the whole matrix rather than leaving a mixture of read and default
    // values.
    if (!n || !std::isfinite(n->Value)) return m;
    v[i] = n->Value;
  }
  TFloatMatrix own, result;
  SetMatrix(own, v[0], v[1], v[2], v[3], v[4], v[5]);
  MultiplyMatrix(result, own, m);
  return result;
}

TFloatMatrix Shifted(const TFloatMatrix& m, double dx, double dy) {
  TFloatMatrix r = m;
  // The shift is added after the mapping, in device pixels, and is not scaled by the matrix: with
  // a scale of 2 and dx = -5, x = 10 goes to 15.
  r.E += dx;
  r.F += dy;
  return r;
}

bool Flag(const TPDFRenderer& r, TPDFDictionary* d, const char* key) {
  auto* b = PDFCast<TPDFBoolean>(r.Resolved(d->GetValue(key, false)));
  return b && b->Value;
}

uint8_t UnitByte(double v) {
  // Clamping would let NaN through, and rounding it has no defined result, so it becomes 0 first.
  // A value of 0.5 gives 127.5, rounded to 128.
  if (!std::isfinite(v)) return 0;
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The colour of the components in the space a group names: 1 component gray, 3 RGB, 4 CMYK (the count
// of an ICCBased space's N, else the count given).
TColor GroupColor(const TPDFRenderer& r, TPDFDictionary* group, const std::vector<double>& c) {
  // Spaces not recognised below keep the number of components that were given.
  size_t count = c.size();
  if (group) {
    TPDFObject* cs = r.Resolved(group->GetValue("CS", false));
    std::string name;
    if (auto* n = PDFCast<TPDFName>(cs)) name = n->Value;
    if (auto* a = PDFCast<TPDFArray>(cs); a && a->Count() > 0) {
      if (auto* n = PDFCast<TPDFName>(r.Resolved(a->GetItem(0)))) name = n->Value;
      if (name == "ICCBased" && a->Count() > 1)
        if (auto* s = PDFCast<TPDFStream>(r.Resolved(a->GetItem(1))))
          if (auto* n = PDFCast<TPDFNumeric>(r.Resolved(s->Dictionary()->GetValue("N", false))))
            count = static_cast<size_t>(std::clamp(n->Value, 1.0, 4.0));
    }
    if (name == "DeviceGray" || name == "CalGray") count = 1;
    if (name == "DeviceRGB" || name == "CalRGB") count = 3;
    if (name == "DeviceCMYK") count = 4;
  }
  // Too few components for the space give black, which also keeps the reads below inside the
  // vector.
  if (count > c.size()) return 0;
  if (count == 1) return RGBToTColor(UnitByte(c[0]), UnitByte(c[0]), UnitByte(c[0]));
  if (count == 3) return RGBToTColor(UnitByte(c[0]), UnitByte(c[1]), UnitByte(c[2]));
  if (count == 4) {
    // Black scales down what the other inks leave: cyan 0.2 with black 0.5 gives red 0.8 * 0.5 =
    // 0.4, which is byte 102.
    const double k = 1 - std::clamp(c[3], 0.0, 1.0);
    return RGBToTColor(UnitByte((1 - c[0]) * k), UnitByte((1 - c[1]) * k), UnitByte((1 - c[2]) * k));
  }
  return 0;
}

// The canvas's blend mode of a blend mode index (BlendModeIndex); Normal for an index without one.
TCanvasBlend CanvasBlend(int32_t modeIndex) {
  if (modeIndex >= 0 && modeIndex <= 11) return static_cast<TCanvasBlend>(modeIndex);
  // The canvas's list lacks indexes 12 to 14, so the later ones move down by three: index 16
  // becomes 13.
  if (modeIndex >= 15 && modeIndex <= 18) return static_cast<TCanvasBlend>(modeIndex - 3);
  return TCanvasBlend::Normal;
}

}  // namespace

// The numbers are handed on in the order written, not sorted, so users must take the minimum and
// maximum themselves. On failure the box may be partly filled.
bool TPDFRenderer::ReadBBox(TPDFObject* object, double box[4]) const {
  auto* a = PDFCast<TPDFArray>(Resolved(object));
  if (!a || a->Count() < 4) return false;
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFCast<TPDFNumeric>(Resolved(a->GetItem(i)));
    if (!n || !std::isfinite(n->Value)) return false;
    box[i] = n->Value;
  }
  return true;
}

// Finds the bitmap canvas behind a varnel. PaintLayer registers its layers in FGroupLayers, and
// the newest match wins; otherwise the surface's backdrop is taken. Null means there is nothing to
// read pixels from or to take a size from.
TCanvas* TPDFRenderer::GroupTarget(const TPDFVarnel& varnel) const {
  for (auto it = FGroupLayers.rbegin(); it != FGroupLayers.rend(); ++it)
    if (it->Varnel == &varnel) return it->Target;
  const TSurface* surface = SurfaceOf(varnel);
  return surface ? surface->Backdrop : nullptr;
}

const TPDFRenderer::TSurface* TPDFRenderer::SurfaceOf(const TPDFVarnel& varnel) const {
  // The result points into FSurfaces and must not be kept across a change of that list.
  for (auto it = FSurfaces.rbegin(); it != FSurfaces.rend(); ++it)
    if (it->Varnel == &varnel) return &*it;
  return nullptr;
}

std::string TPDFRenderer::BlendModeOf(TPDFObject* entry) const {
  const auto known = [](std::string_view name) {
    // BlendModeIndex gives 0 both for Normal and for a name it does not know, so the two names
    // that mean Normal are tested by themselves.
    return name == "Normal" || name == "Compatible" || BlendModeIndex(name) != 0;
  };
  entry = Resolved(entry);
  if (const auto* name = PDFCast<TPDFName>(entry)) return known(name->Value) ? name->Value : "Normal";
  // An array is read up to its first known name; an item that is no name ends it, as it ends the other
  // readers' search.
  if (const auto* modes = PDFCast<TPDFArray>(entry)) {
    // An array of an unknown name and then Multiply gives Multiply; a number before Multiply gives
    // Normal.
    for (int32_t i = 0; i < modes->Count(); ++i) {
      const auto* name = PDFCast<TPDFName>(Resolved(modes->GetItem(i)));
      if (!name) break;
      if (known(name->Value)) return name->Value;
    }
  }
  return "Normal";
}

// Tells whether a graphics state reachable from the page's resources or its annotations'
// appearances sets a blend mode other than Normal. Resource dictionaries are worked off from a
// list instead of by recursion, so deeply nested forms cost no call stack.
bool TPDFRenderer::PageBlends(TPDFDictionary* page) const {
  std::vector<TPDFDictionary*> pending;
  std::unordered_set<const TPDFObject*> seen;
  auto visit = [&](TPDFObject* resources) {
    auto* d = PDFCast<TPDFDictionary>(Resolved(resources));
    // Each dictionary is queued once, which ends the search when forms refer to each other in a
    // circle. The limit bounds the work on huge files; resources beyond it are not looked at.
    if (d && seen.size() < kMaxBlendScan && seen.insert(d).second) pending.push_back(d);
  };
  // The resources of a stream, or of each stream of a dictionary of them (an appearance's states).
  auto visitStreams = [&](TPDFObject* object) {
    object = Resolved(object);
    if (auto* stream = PDFCast<TPDFStream>(object)) {
      visit(stream->Dictionary()->GetValue("Resources", false));
    } else if (auto* states = PDFCast<TPDFDictionary>(object)) {
      for (int32_t i = 0; i < states->Count(); ++i)
        if (auto* s = PDFCast<TPDFStream>(Resolved(states->GetPair(i).second)))
          visit(s->Dictionary()->GetValue("Resources", false));
    }
  };
  auto blends = [&](TPDFObject* state) {
    auto* gs = PDFCast<TPDFDictionary>(Resolved(state));
    TPDFObject* bm = gs ? Resolved(gs->GetValue("BM", false)) : nullptr;
    return bm && BlendModeIndex(BlendModeOf(bm)) != 0;
  };
  // Stops at the first entry for which f gives true.
  auto each = [&](TPDFDictionary* resources, const char* key, const auto& f) {
    if (auto* d = PDFCast<TPDFDictionary>(Resolved(resources->GetValue(key, false))))
      for (int32_t i = 0; i < d->Count(); ++i)
        if (f(Resolved(d->GetPair(i).second))) return true;
    return false;
  };
  visit(GetInheritedAttribute(page, "Resources"));
  if (auto* annots = PDFCast<TPDFArray>(Resolved(page->GetValue("Annots", false))))
    for (int32_t i = 0; i < annots->Count() && seen.size() < kMaxBlendScan; ++i)
      if (auto* annotation = PDFCast<TPDFDictionary>(Resolved(annots->GetItem(i))))
        if (auto* ap = PDFCast<TPDFDictionary>(Resolved(annotation->GetValue("AP", false))))
          visitStreams(ap->GetValue("N", false));
  while (!pending.empty()) {
    TPDFDictionary* resources = pending.back();
    pending.pop_back();
    if (each(resources, "ExtGState", blends)) return true;
    // A form's or tiling pattern's resources are merely queued here, so the answer stays false
    // until their own graphics states are examined.
    auto streams = [&](TPDFObject* object) {
      visitStreams(object);
      // A shading pattern's graphics state.
      if (auto* pattern = PDFCast<TPDFDictionary>(object)) return blends(pattern->GetValue("ExtGState", false));
      return false;
    };
    if (each(resources, "XObject", streams) || each(resources, "Pattern", streams)) return true;
  }
  return false;
}

// False means that the caller should draw the form's objects straight onto the canvas; true means
// the group was composited or had nothing to show.
bool TPDFRenderer::DrawFormAsGroup(TPDFVarnel& canvas, TPDFStream* form, const TFloatMatrix& ctm) {
  if (canvas.Mode() != TPDFVarnel::vmGDIPlus) return false;
  TPDFDictionary* d = form->Dictionary();
  auto* group = PDFCast<TPDFDictionary>(Resolved(d->GetValue("Group", false)));
  if (!group) return false;  // no group: its objects are painted one by one
  const bool isolated = Flag(*this, group, "I");
  const bool blended = BlendModeIndex(State.BlendMode) != 0;
  // A group that is not isolated, with Normal blending, full alpha and no mask looks the same when
  // painted directly, so the cost of a layer is saved.
  if (!isolated && !blended && !State.SoftMask && !(State.FillAlpha < 1)) return false;
  double box[4];
  const bool bounded = ReadBBox(d->GetValue("BBox", false), box);
  // Taken now because making a soft mask inside CompositeGroup sets ParentResources to other
  // resources. The callback sets it again on each run, and for a group that is not isolated it may
  // run twice.
  TPDFDictionary* parent = ParentResources;
  return CompositeGroup(canvas, ctm, bounded ? box : nullptr, State.FillAlpha, isolated,
                        [&](TPDFVarnel& layer, const TFloatMatrix& m) {
                          ParentResources = parent;
                          RenderFormToBitmap(form, layer, m);
                        });
}

bool TPDFRenderer::DrawImageAsGroup(TPDFVarnel& canvas, TPDFImageDecoder& decoder, const TFloatMatrix& ctm) {
  if (canvas.Mode() != TPDFVarnel::vmGDIPlus) return false;
  // An image's own soft mask (SMask, SMaskInData) takes the place of the graphics state's for it.
  TPDFDictionary* const softMask = decoder.MaskKind() == TPDFImageDecoder::mkSoftMask ? nullptr : State.SoftMask;
  if (BlendModeIndex(State.BlendMode) == 0 && !softMask && !(State.FillAlpha < 1)) return false;
  // CompositeGroup reads the mask from State, so an image with its own has to hide the state's for
  // the length of the call. The destructor puts it back even on an exception.
  struct TMaskScope {
    TPDFGraphicsState& S;
    TPDFDictionary* Kept;
    ~TMaskScope() { S.SoftMask = Kept; }
  } scope{State, State.SoftMask};
  State.SoftMask = softMask;
  // PDF images fill the unit square of their user space, which the matrix takes to the device.
  static constexpr double kUnitSquare[4] = {0, 0, 1, 1};
  return CompositeGroup(canvas, ctm, kUnitSquare, State.FillAlpha, true,
                        [&](TPDFVarnel& layer, const TFloatMatrix& m) { decoder.DrawOnCanvas(layer, m); });
}

namespace {

// The device box the canvas's current path paints, the pen's reach beyond it included (half its width, a
// miter join up to the miter limit (10) times that), one pixel more; false when there is no finite path.
bool PaintedBox(const TPDFVarnel& canvas, bool stroke, double box[4]) {
  const TCanvasPath* path = canvas.Path();
  if (!path || path->Commands.empty() || !path->Finite) return false;
  CanvasPathBox(path->Commands, box);
  // A miter reaches up to ten times half the width, so a pen of 4 adds 4 * 5 + 1 = 21 pixels and
  // one with another join 4 + 1 = 5; a fill adds 1. Pens thinner than a pixel count as one.
  const double reach = (stroke ? std::max(canvas.LineWidth(), 1.0) * (canvas.LineJoin() == 0 ? 5.0 : 1.0) : 0) + 1;
  box[0] -= reach, box[1] -= reach, box[2] += reach, box[3] += reach;
  return true;
}

}  // namespace

// Handles blend modes and soft masks; a plain alpha is left to the caller's direct painting,
// signalled by false.
bool TPDFRenderer::PaintPathAsGroup(TPDFVarnel& canvas, bool stroke) {
  if (canvas.Mode() != TPDFVarnel::vmGDIPlus) return false;
  if (BlendModeIndex(State.BlendMode) == 0 && !State.SoftMask) return false;
  const TCanvasPath* path = canvas.Path();
  double box[4];
  if (!PaintedBox(canvas, stroke, box)) return false;
  if (!(box[2] > box[0]) || !(box[3] > box[1])) return true;
  // The path is in device pixels already, so the matrix is the identity, and the callback receives
  // nothing but the shift to the layer's corner in m.E and m.F.
  return CompositeGroup(canvas, TFloatMatrix(), box, stroke ? State.StrokeAlpha : State.FillAlpha, true,
                        [&](TPDFVarnel& layer, const TFloatMatrix& m) {
                          // The path shifted into the layer, painted opaque: the alpha applies when composited.
                          layer.NewPath();
                          layer.SetFillMode(canvas.FillMode());
                          AppendCanvasPath(layer, path->Commands, m.E, m.F);
                          if (stroke) {
                            layer.SetStrokeColor(canvas.StrokeColor());
                            layer.SetLineWidth(canvas.LineWidth());
                            layer.SetPenSpace(canvas.PenSpace());
                            // Pen settings belong to each canvas, so the new layer has none of
                            // them until they are copied.
                            layer.SetLineCap(canvas.LineCap());
                            layer.SetLineJoin(canvas.LineJoin());
                            layer.SetDash(canvas.Dash(), canvas.DashPhase());
                            layer.Stroke(true);
                          } else {
                            layer.SetFillColor(canvas.FillColor());
                            layer.Fill(true);
                          }
                        });
}

// Works as PaintPathAsGroup does, with the pattern in place of a colour. A name that finds no
// pattern returns false, so that the caller can fall back.
bool TPDFRenderer::PaintPatternAsGroup(TPDFCanvasTarget& target, std::string_view name, const TFloatMatrix& baseMatrix,
                                       bool stroke, TColor color, double alpha) {
  TPDFVarnel& canvas = target.Varnel();
  if (canvas.Mode() != TPDFVarnel::vmGDIPlus) return false;
  if (BlendModeIndex(State.BlendMode) == 0 && !State.SoftMask) return false;
  if (name.size() < 2 || name[0] != '/') return false;
  TPDFObject* pattern = Resolved(NamedResource(FResources, "Pattern", ResourceKey(name)));
  if (!PDFCast<TPDFStream>(pattern) && !PDFCast<TPDFDictionary>(pattern)) return false;  // no pattern to paint
  const TCanvasPath* path = canvas.Path();
  double box[4];
  if (!PaintedBox(canvas, stroke, box)) return false;
  if (!(box[2] > box[0]) || !(box[3] > box[1])) return true;
  return CompositeGroup(canvas, TFloatMatrix(), box, alpha, true, [&](TPDFVarnel& layer, const TFloatMatrix& m) {
    // The path shifted into the layer, the pattern painted inside it opaque from a state of no blend mode
    // or soft mask: both, and the alpha, apply when the layer is composited.
    layer.NewPath();
    layer.SetFillMode(canvas.FillMode());
    AppendCanvasPath(layer, path->Commands, m.E, m.F);
    layer.SetLineWidth(canvas.LineWidth());
    layer.SetPenSpace(canvas.PenSpace());
    layer.SetLineCap(canvas.LineCap());
    layer.SetLineJoin(canvas.LineJoin());
    layer.SetDash(canvas.Dash(), canvas.DashPhase());
    // The pattern's content may set any part of the state, so the whole of it is kept. The blend
    // mode and mask are cleared because painting under them inside the layer would apply them a
    // second time.
    const TPDFGraphicsState saved = State;
    State.BlendMode = "Normal";
    State.SoftMask = nullptr;
    State.FillAlpha = State.StrokeAlpha = 1.0;
    {
      // The inner block ends this target before State is put back.
      TPDFCanvasTarget drawn(*this, layer, true);
      PaintPattern(drawn, name, Shifted(baseMatrix, m.E, m.F), stroke, color, 1.0);
    }
    State = saved;
  });
}

bool TPDFRenderer::PaintShadingAsGroup(TPDFVarnel& canvas, std::string_view name, const TFloatMatrix& ctm) {
  if (canvas.Mode() != TPDFVarnel::vmGDIPlus) return false;
  if (BlendModeIndex(State.BlendMode) == 0 && !State.SoftMask) return false;
  TPDFObject* shading = ShadingResource(name);
  // An unknown shading paints nothing, which counts as done.
  if (!shading) return true;
  auto* stream = PDFCast<TPDFStream>(shading);
  auto* d = stream ? stream->Dictionary() : PDFCast<TPDFDictionary>(shading);
  double box[4];
  // Without a BBox the layer covers the target as far as the clip allows.
  const bool bounded = d && ReadBBox(d->GetValue("BBox", false), box);
  return CompositeGroup(canvas, ctm, bounded ? box : nullptr, State.FillAlpha, true,
                        [&](TPDFVarnel& layer, const TFloatMatrix& m) { PaintShading(layer, shading, m, 1.0); });
}

// Paints an image mask filled with a pattern: coverage first, then the pattern over the image's
// square, then both joined. False means that it is no such image or that the layers would take too
// much memory.
bool TPDFRenderer::DrawStencilWithPattern(TPDFCanvasTarget& target, TPDFImageDecoder& decoder,
                                          const TPDFContentPlace& place) {
  TPDFVarnel& canvas = target.Varnel();
  if (canvas.Mode() != TPDFVarnel::vmGDIPlus || State.FillColorSpace != "Pattern" ||
      decoder.MaskKind() != TPDFImageDecoder::mkStencil)
    return false;
  static constexpr double kUnitSquare[4] = {0, 0, 1, 1};
  TVarnelRect r;
  if (!GroupBox(canvas, place.CTM, kUnitSquare, r)) return true;
  const size_t bytes = static_cast<size_t>(r.Width) * static_cast<size_t>(r.Height) * 13;
  // Written as a subtraction so that the sum cannot overflow; the first test makes sure that the
  // difference is not negative.
  if (bytes > kMaxLayerBytes || FGroupLayerBytes > kMaxLayerBytes - bytes) return false;
  FGroupLayerBytes += bytes;
  const TCountedLayerBytes counted{FGroupLayerBytes, bytes};
  // The stencil's coverage, and the pattern painted over the image's square; the pattern shows where the
  // stencil marks.
  TBitmap layer, mask, result;
  PaintLayer(
      r, [&](TPDFVarnel& v, const TFloatMatrix& m) { decoder.DrawOnCanvas(v, m); }, place.CTM, layer);
  // Must come before the second PaintLayer, which reuses the same bitmap for the pattern.
  AlphaMask(layer, nullptr, mask);
  // Name and colour are copied, since painting may change State while they are in use.
  const std::string name = State.FillPattern.Name;
  const TColor color = State.FillColor;
  PaintLayer(
      r,
      [&](TPDFVarnel& v, const TFloatMatrix& m) {
        v.NewPath();
        // The four corners of the unit square under m, in turn (0, 0), (1, 0), (1, 1) and (0, 1);
        // under a rotation or skew this is a parallelogram.
        v.MoveTo(m.E, m.F);
        v.LineTo(m.A + m.E, m.B + m.F);
        v.LineTo(m.A + m.C + m.E, m.B + m.D + m.F);
        v.LineTo(m.C + m.E, m.D + m.F);
        v.ClosePath();
        v.SetFillMode(1);
        TPDFCanvasTarget cell(*this, v, target.Composites());
        const TPDFGraphicsState saved = State;
        // PaintLayer shifts the image's matrix but knows nothing of the pattern's base, so the
        // base is moved by the same amount here to keep the pattern aligned with the page.
        PaintPattern(cell, name, Shifted(place.Base, -r.X, -r.Y), false, color, 1.0);
        State = saved;
      },
      place.CTM, layer);
  BlendLayer(0, State.FillAlpha, nullptr, layer, &mask, result);
  canvas.DrawImage(result, r.X, r.Y, r.X + r.Width, r.Y, r.X, r.Y + r.Height);
  return true;
}

// Draws a form onto a layer from a fresh graphics state and then restores the renderer's own,
// exceptions included. Blend mode, alpha and mask start neutral because the finished layer
// receives them when it is composited.
void TPDFRenderer::RenderFormToBitmap(TPDFStream* form, TPDFVarnel& layer, const TFloatMatrix& matrix) {
  struct TScope {
    TPDFRenderer& R;
    TPDFGraphicsState State;
    std::vector<TPDFGraphicsState> Stack;
    size_t Overflow;
    TPDFDictionary* Parent;
    ~TScope() {
      R.State = std::move(State);
      R.StateStack = std::move(Stack);
      R.FStateOverflow = Overflow;
      R.ParentResources = Parent;
    }
  } scope{*this, State, std::move(StateStack), FStateOverflow, ParentResources};
  // A moved-from vector has no guaranteed content, so it is emptied. With an empty stack, a
  // surplus restore in the form cannot take states saved by its caller.
  StateStack.clear();
  FStateOverflow = 0;
  State.BlendMode = "Normal";
  State.FillAlpha = State.StrokeAlpha = 1.0;
  State.SoftMask = nullptr;
  State.SavedClip = nullptr;  // the clips saved on the target are not the layer's
  TPDFCanvasTarget target(*this, layer, true);
  RenderContent(target, form, matrix);
}

// Paints into a bitmap of the box's size, whose pixel (0, 0) is the box's corner on the target. An
// optional backdrop of the same size is laid down first; one of another size is ignored.
void TPDFRenderer::PaintLayer(const TVarnelRect& box,
                              const std::function<void(TPDFVarnel&, const TFloatMatrix&)>& paint,
                              const TFloatMatrix& ctm, TBitmap& layer, const TBitmap* backdrop) {
  if (layer.BitsPerPixel() != 32) layer.SetPixelFormat(32);
  layer.SetSize(box.Width, box.Height);
  TCanvas target(layer, TCanvas::TBackground::Transparent);
  if (backdrop && backdrop->Width() == box.Width && backdrop->Height() == box.Height) {
    // The backdrop premultiplied, as cairo keeps its pixels, before anything is drawn.
    for (int32_t y = 0; y < box.Height; ++y) {
      const uint8_t* in = backdrop->ScanLine(y);
      uint8_t* out = layer.ScanLine(y);
      for (int32_t x = 0; x < box.Width; ++x, in += 4, out += 4) {
        const uint32_t a = in[3];
        // Each colour is scaled by its alpha with rounding: 200 at alpha 128 gives (25600 + 127) /
        // 255 = 100.
        for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>((in[i] * a + 127) / 255);
        out[3] = static_cast<uint8_t>(a);
      }
    }
  }
  TPDFVarnel varnel;
  varnel.AttachGDIPlus(target, GDIPlusSettings);
  // Registered while painting, so that groups nested inside find this layer through GroupTarget
  // and blend with it. The length of the list is also the nesting depth that CompositeGroup
  // limits.
  FGroupLayers.push_back({&varnel, &target});
  struct TScope {
    std::vector<TGroupLayer>& Layers;
    // This scope is declared after the varnel and the canvas, so the entry goes before the objects
    // it points to.
    ~TScope() { Layers.pop_back(); }
  } scope{FGroupLayers};
  paint(varnel, Shifted(ctm, -box.X, -box.Y));
  // Drawing must have reached the bitmap before the callers read its rows.
  target.Flush();
}

// Draws the mask's group over the box and turns the layer into one coverage byte per pixel, from
// luminosity or from alpha. False means that the dictionary gives no usable mask, and
// CompositeGroup then goes on without one.
bool TPDFRenderer::MakeSoftMask(TPDFDictionary* softMask, const TVarnelRect& box, TBitmap& mask) {
  auto* subtype = PDFCast<TPDFName>(Resolved(softMask->GetValue("S", false)));
  if (!subtype || (subtype->Value != "Luminosity" && subtype->Value != "Alpha")) return false;
  const bool luminosity = subtype->Value == "Luminosity";
  auto* g = PDFCast<TPDFStream>(Resolved(softMask->GetValue("G", false)));
  // The mask's group must be a transparency group, as other readers require.
  if (!g || !PDFCast<TPDFDictionary>(Resolved(g->Dictionary()->GetValue("Group", false)))) return false;

  uint8_t transfer[256];
  bool transferred = false;
  TPDFObject* tr = Resolved(softMask->GetValue("TR", false));
  // A name here, such as Identity, stands for no function, so the coverage is used as it comes.
  if (tr && !PDFCast<TPDFName>(tr)) {
    if (std::unique_ptr<TPDFFunction> f = CreatePDFFunction(tr)) {
      std::vector<double> in(1), out;
      try {
        // Coverage has 256 possible values, so the function is evaluated once for each of them
        // instead of once per pixel. The table counts after all entries succeed; a failure halfway
        // discards it.
        for (int32_t i = 0; i < 256; ++i) {
          in[0] = i / 255.0;
          f->Evaluate(in, out);
          transfer[i] = out.empty() ? static_cast<uint8_t>(i) : UnitByte(out[0]);
        }
        transferred = true;
      } catch (const Exception&) {
        transferred = false;  // a function that cannot be evaluated maps nothing
      }
    }
  }

  TPDFDictionary* group = PDFCast<TPDFDictionary>(Resolved(g->Dictionary()->GetValue("Group", false)));
  // The backdrop is black unless BC gives a colour, and it matters to luminosity alone, where
  // pixels the group leaves open take its brightness.
  TColor backdrop = 0;
  if (luminosity) {
    if (auto* bc = PDFCast<TPDFArray>(Resolved(softMask->GetValue("BC", false)))) {
      std::vector<double> c;
      for (int32_t i = 0; i < bc->Count() && i < 4; ++i)
        if (auto* n = PDFCast<TPDFNumeric>(Resolved(bc->GetItem(i)))) c.push_back(n->Value);
      backdrop = GroupColor(*this, group, c);
    }
  }

  // The mask stays in the space kept with it in the state, not in that of the object now being
  // painted.
  const TFloatMatrix matrix = WithOwnMatrix(*this, g->Dictionary(), State.SoftMaskMatrix);
  if (!IsRegularMatrix(matrix)) return false;
  double bbox[4];
  const bool bounded = ReadBBox(g->Dictionary()->GetValue("BBox", false), bbox);
  // Read before painting starts, so the mask's form gets the resources in force now as its
  // parent's.
  TPDFDictionary* resources = FResources;
  TBitmap layer;
  PaintLayer(
      box,
      [&](TPDFVarnel& v, const TFloatMatrix& m) {
        if (bounded) {
          // The group paints inside its BBox only.
          const double xs[4] = {bbox[0], bbox[2], bbox[2], bbox[0]}, ys[4] = {bbox[1], bbox[1], bbox[3], bbox[3]};
          v.NewPath();
          for (int i = 0; i < 4; ++i) {
            const double x = m.A * xs[i] + m.C * ys[i] + m.E, y = m.B * xs[i] + m.D * ys[i] + m.F;
            if (i == 0)
              v.MoveTo(x, y);
            else
              v.LineTo(x, y);
          }
          v.ClosePath();
          v.SetClip(1);
          // Ends the path after it has become the clip, so that the form's first path does not
          // begin with this outline.
          v.EndPath();
        }
        ParentResources = resources;
        RenderFormToBitmap(g, v, m);
      },
      matrix, layer);
  if (luminosity)
    LuminosityMask(layer, backdrop, transferred ? transfer : nullptr, mask);
  else
    AlphaMask(layer, transferred ? transfer : nullptr, mask);
  return true;
}

// Keeps one mask made for the whole output, so that many objects under the same soft mask copy
// their part instead of drawing the group again.
bool TPDFRenderer::PageSoftMask(TPDFDictionary* softMask, const TVarnelRect& box, TBitmap& mask) {
  const int64_t pixels = int64_t{OutputWidth} * OutputHeight;
  // At 5 bytes a pixel the mask may use up to a fifth of the layer limit: 1000 by 1000 pixels take
  // 5,000,000 bytes and need a limit of at least 25,000,000. Larger pages get a mask of the box
  // alone.
  if (pixels <= 0 || pixels * 5 > static_cast<int64_t>(kMaxLayerBytes / 5)) return MakeSoftMask(softMask, box, mask);
  const TFloatMatrix& m = State.SoftMaskMatrix;
  TPageMask& c = FPageMask;
  // Everything the pixels depend on is compared, the matrix exactly, as a small shift would move
  // the mask.
  if (c.Dictionary != softMask || c.Canvas != DrawingCanvas || c.Width != OutputWidth || c.Height != OutputHeight ||
      c.Matrix.A != m.A || c.Matrix.B != m.B || c.Matrix.C != m.C || c.Matrix.D != m.D || c.Matrix.E != m.E ||
      c.Matrix.F != m.F) {
    // If making the mask throws, the half-made entry then matches no dictionary and is not used
    // later.
    c.Dictionary = nullptr;  // while it is made
    // Failure is remembered as well, so a dictionary without a usable mask is not tried again for
    // each object.
    c.Masks = MakeSoftMask(softMask, TVarnelRect{0, 0, OutputWidth, OutputHeight}, c.Mask);
    c.Dictionary = softMask;
    c.Canvas = DrawingCanvas;
    c.Matrix = m;
    c.Width = OutputWidth;
    c.Height = OutputHeight;
  }
  // The copy below reads rows directly, so a box reaching outside the kept mask is refused.
  if (!c.Masks || box.X < 0 || box.Y < 0 || box.X + box.Width > c.Mask.Width() || box.Y + box.Height > c.Mask.Height())
    return false;
  if (mask.BitsPerPixel() != 8) mask.SetPixelFormat(8);
  mask.SetSize(box.Width, box.Height);
  for (int32_t y = 0; y < box.Height; ++y)
    std::memcpy(mask.ScanLine(y), c.Mask.ScanLine(box.Y + y) + box.X, static_cast<size_t>(box.Width));
  return true;
}

// Works out the whole-pixel rectangle that a group can touch: its box under the matrix, cut to the
// target and to the clip. A null box means the whole target. False means that nothing would be
// visible.
bool TPDFRenderer::GroupBox(TPDFVarnel& canvas, const TFloatMatrix& ctm, const double box[4], TVarnelRect& r) const {
  if (!IsRegularMatrix(ctm)) return false;  // nothing can be drawn under it
  TCanvas* target = GroupTarget(canvas);
  // What the target holds: a layer's own size, else the surface's, else the output.
  const TSurface* surface = SurfaceOf(canvas);
  const double limitX = target && target->Width() > 0 ? target->Width() : surface ? surface->Width : OutputWidth;
  const double limitY = target && target->Height() > 0 ? target->Height() : surface ? surface->Height : OutputHeight;
  double x1 = 0, y1 = 0, x2 = limitX, y2 = limitY;
  if (box) {
    x1 = y1 = INFINITY;
    x2 = y2 = -INFINITY;
    for (const auto& [x, y] : {std::pair{box[0], box[1]}, {box[2], box[1]}, {box[0], box[3]}, {box[2], box[3]}}) {
      const double dx = ctm.A * x + ctm.C * y + ctm.E, dy = ctm.B * x + ctm.D * y + ctm.F;
      x1 = std::min(x1, dx);
      x2 = std::max(x2, dx);
      y1 = std::min(y1, dy);
      y2 = std::max(y2, dy);
    }
    // Tested before the conversion to integers, which is undefined for infinite and NaN values.
    if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2)) return false;
    // Rounded outwards so that partly covered edge pixels are kept: 10.3 to 20.2 becomes 10 to 21,
    // a width of 11.
    x1 = std::max(std::floor(x1), 0.0);
    y1 = std::max(std::floor(y1), 0.0);
    x2 = std::min(std::ceil(x2), limitX);
    y2 = std::min(std::ceil(y2), limitY);
  }
  TVarnelRect clip;
  if (!canvas.GetRegionBounds(canvas.SaveClip(), clip)) return false;  // nothing inside the clip
  x1 = std::max(x1, static_cast<double>(clip.X));
  y1 = std::max(y1, static_cast<double>(clip.Y));
  x2 = std::min(x2, static_cast<double>(clip.X) + clip.Width);
  y2 = std::min(y2, static_cast<double>(clip.Y) + clip.Height);
  if (!(x2 > x1) || !(y2 > y1)) return false;
  // The sides are whole numbers within the target by now, so the conversion loses nothing.
  r = TVarnelRect{static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2 - x1),
                  static_cast<int32_t>(y2 - y1)};
  return true;
}

// Paints content on a transparent layer, then brings it onto the canvas with blend mode, alpha and
// soft mask. True means done, or nothing to draw; false means that nesting or memory limits
// refused the layer, with nothing painted yet.
bool TPDFRenderer::CompositeGroup(TPDFVarnel& canvas, const TFloatMatrix& ctm, const double box[4], double alpha,
                                  bool isolated, const std::function<void(TPDFVarnel&, const TFloatMatrix&)>& paint) {
  TVarnelRect r;
  if (!GroupBox(canvas, ctm, box, r)) return true;  // nothing to draw
  TCanvas* target = GroupTarget(canvas);

  // The layer, the soft mask's layer and mask, the backdrop and the result, all of the box.
  const int32_t mode = BlendModeIndex(State.BlendMode);
  TPDFDictionary* softMask = State.SoftMask;
  const size_t pixels = static_cast<size_t>(r.Width) * static_cast<size_t>(r.Height);
  // Layer, backdrop and result take 4 bytes a pixel each, 12 in all. A soft mask adds a layer of 4
  // and a mask of 1, and a group that is not isolated adds two more bitmaps. At 100 by 100 pixels
  // this runs from 120,000 to 250,000 bytes.
  const size_t bytes = pixels * ((softMask ? 17 : 12) + (isolated ? 0 : 8));
  if (static_cast<int32_t>(FGroupLayers.size()) >= kMaxGroupDepth || bytes > kMaxLayerBytes ||
      FGroupLayerBytes > kMaxLayerBytes - bytes)
    return false;
  FGroupLayerBytes += bytes;
  const TCountedLayerBytes counted{FGroupLayerBytes, bytes};

  TBitmap mask;
  // The page mask is in the coordinates of the page's canvas, so it serves drawing made directly
  // there; inside a layer the mask is made for the box.
  const bool masked = softMask && (FGroupLayers.empty() && &canvas == DrawingCanvas ? PageSoftMask(softMask, r, mask)
                                                                                    : MakeSoftMask(softMask, r, mask));
  TBitmap backdrop;
  bool readable = false;
  // A target that cannot be read (a caller's context) takes no backdrop of the box's size.
  if ((mode != 0 || !isolated) && target && target->Readable()) {
    backdrop.SetPixelFormat(32);
    backdrop.SetSize(r.Width, r.Height);
    readable = target->ReadPixels(r.X, r.Y, backdrop);
  }
  TBitmap layer;
  PaintLayer(r, paint, ctm, layer);
  if (!isolated && readable) {
    // Drawn again over its backdrop, so that its content blends with it, and the backdrop taken out.
    TBitmap over, alone = std::move(layer);
    layer = TBitmap();
    PaintLayer(r, paint, ctm, over, &backdrop);
    RemoveBackdrop(over, backdrop, alone, layer);
  }
  TBitmap result;
  const double left = r.X, top = r.Y, right = left + r.Width, bottom = top + r.Height;
  if (mode != 0 && !readable) {
    // Pixels that cannot be read (a caller's own context) are blended by cairo where they lie: the layer,
    // its alpha and mask applied, composited by the mode's operator.
    BlendLayer(0, alpha, nullptr, layer, masked ? &mask : nullptr, result);
    // The blend mode goes to the canvas here; BlendLayer was given mode 0 just above, so it is not
    // applied twice.
    canvas.DrawLayer(result, left, top, CanvasBlend(mode));
    return true;
  }
  BlendLayer(mode, alpha, readable ? &backdrop : nullptr, layer, masked ? &mask : nullptr, result);
  // The corners given are top-left, top-right and bottom-left, so the result lands pixel for pixel
  // on its box.
  canvas.DrawImage(result, left, top, right, top, left, bottom);
  return true;
}

}  // namespace kavrel
