// The page renderer: page box, rotation, page matrices, the content of a page, and the annotations drawn
// after it. The targets of the destinations are built in uPDFRendererPage.cpp, the content interpreter
// is in uPDFRendererContent.cpp, colour spaces in uPDFRendererColor.cpp.
#include "engine/render/uPDFRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/content/uPDFAnnotationLook.h"
#include "engine/document/uPDFDocument.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFExtra.h"
#include "engine/render/uPDFRendererMath.h"
#include "platform/pfPrinter.h"

namespace kavrel {

namespace {

constexpr int32_t kMaxParentChain = 256;

// first applied, then the matrix built so far.
void ApplyBefore(TFloatMatrix& built, const TFloatMatrix& first) {
  MultiplyMatrix(built, first, built);
}

// A box entry: an array whose first four items are numbers, normalised to left <= right, top >= bottom.
bool ReadBox(TPDFObject* object, const TPDFRenderer& renderer, TFloatRect& box) {
  auto* array = PDFCast<TPDFArray>(object);
  if (!array || array->Count() < 4) return false;
  double v[4];
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFCast<TPDFNumeric>(renderer.Resolved(array->GetItem(i)));
    if (!n || !std::isfinite(n->Value)) return false;
    v[i] = n->Value;
  }
  TFloatRect read = FloatRect(v[0], v[3], v[2], v[1]);
  NormalizeFloatRect(read, box);
  return true;
}

}  // namespace

std::string FormatPSNumber(double value) {
  std::string text = FormatPDFNumber(0, 3, value);
  size_t end = text.size();
  if (text.find('.') != std::string::npos) {
    while (end > 0 && text[end - 1] == '0') --end;
    if (end > 0 && text[end - 1] == '.') --end;
  }
  if (end == 0 || (end == 1 && text[0] == '-')) return std::string("0 ");
  text.resize(end);
  text.push_back(' ');
  return text;
}

TPDFResolverEvent DecryptingResolver(TPDFDocument& document) {
  return [&document](TPDFIndRef* reference) -> TPDFObject* {
    if (!reference) return nullptr;
    document.GetObjectDecrypted(reference->RefObjectNumber, reference->RefGeneration);
    return document.ResolveObject(reference->RefObjectNumber, reference->RefGeneration);
  };
}

TPDFRenderer::TPDFRenderer(TPDFFontCollection* fontCollection) : FontCollection(fontCollection) {}

TPDFRenderer::~TPDFRenderer() = default;

TPDFObject* TPDFRenderer::ResolveObject(TPDFIndRef* reference) const {
  if (!reference) return nullptr;
  return OnResolve ? OnResolve(reference) : reference->Resolve();
}

TPDFObject* TPDFRenderer::Resolved(TPDFObject* object) const {
  if (auto* r = PDFCast<TPDFIndRef>(object)) return ResolveObject(r);
  return object;
}

TPDFObject* TPDFRenderer::GetInheritedAttribute(TPDFDictionary* dictionary, std::string_view key) const {
  if (!dictionary) throw ERenderError("Rendering failure: no dictionary to read \"" + std::string(key) + "\" from");
  for (int32_t step = 0; dictionary && step < kMaxParentChain; ++step) {
    if (dictionary->IndexOf(key) >= 0) return Resolved(dictionary->GetValue(key, false));
    dictionary = PDFCast<TPDFDictionary>(Resolved(dictionary->GetValue("Parent", false)));
  }
  return nullptr;
}

TFloatRect TPDFRenderer::GetPageBox() const {
  auto* page = PDFCast<TPDFDictionary>(Resolved(Page));
  TFloatRect crop, media;
  // A box without area is no box: the page falls back to the MediaBox, then to Letter, as other
  // readers draw it.
  auto usable = [](const TFloatRect& b) { return b.X2 > b.X1 && b.Y1 > b.Y2; };
  const bool hasCrop = ReadBox(GetInheritedAttribute(page, "CropBox"), *this, crop) && usable(crop);
  const bool hasMedia = ReadBox(GetInheritedAttribute(page, "MediaBox"), *this, media) && usable(media);
  if (hasCrop && hasMedia) {
    // The intersection of boxes taken with Y1 <= Y2; the CropBox when they share no area (the page
    // then shows nothing, as other readers show it).
    TFloatRect a = FloatRect(crop.X1, crop.Y2, crop.X2, crop.Y1);
    TFloatRect b = FloatRect(media.X1, media.Y2, media.X2, media.Y1);
    TFloatRect both = a;
    if (IntersectFloatRect(both, a, b) && both.X2 > both.X1 && both.Y2 > both.Y1)
      return FloatRect(both.X1, both.Y2, both.X2, both.Y1);
    return crop;
  }
  if (hasCrop) return crop;
  if (hasMedia) return media;
  return FloatRect(0, 792, 612, 0);
}

int32_t TPDFRenderer::OutputSide(double points) const {
  const double exact = points * Resolution * Scale;
  const double side = exact / 72;
  if (!std::isfinite(side)) throw ERenderError("Rendering failure: the output size is not a finite number");
  if (side > kMaxCanvasSide + 1.0)
    throw ERenderError("Rendering failure: the output would be more than " + std::to_string(kMaxCanvasSide) +
                       " pixels wide or high");
  double rounded = std::nearbyint(side);
  if (rounded * 72 < exact) rounded += 1;
  if (rounded < 1) throw ERenderError("Rendering failure: the output would be empty");
  if (rounded > kMaxCanvasSide)
    throw ERenderError("Rendering failure: the output would be more than " + std::to_string(kMaxCanvasSide) +
                       " pixels wide or high");
  return static_cast<int32_t>(rounded);
}

TFloatMatrix TPDFRenderer::ScreenPageMatrix(const TFloatRect& box, int32_t rotation, double resolution, double scale) {
  const double s = resolution / 72;
  // The box's sides as drawn, unrounded: the box's corner that comes to the top left lies on the
  // output's corner, and the bitmap's last row or column takes what is left of a pixel.
  double width = std::fabs(box.X2 - box.X1) * scale * s, height = std::fabs(box.Y1 - box.Y2) * scale * s;
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  TFloatMatrix o;
  switch (rotation) {
    case 90:
      o = MakeMatrix(0, s, s, 0, 0, 0);
      break;
    case 180:
      o = MakeMatrix(-s, 0, 0, s, width, 0);
      break;
    case 270:
      o = MakeMatrix(0, -s, -s, 0, width, height);
      break;
    default:
      o = MakeMatrix(s, 0, 0, -s, 0, height);
      break;
  }
  // The page's lower-left corner to the origin, then the zoom, then the orientation.
  TFloatMatrix t = MakeMatrix(scale, 0, 0, scale, -box.X1 * scale, -box.Y2 * scale);
  TFloatMatrix result;
  MultiplyMatrix(result, t, o);
  return result;
}

TFloatMatrix TPDFRenderer::PrinterPageMatrix(const TFloatRect& box, const TPrinterPage& printer) const {
  const double left = box.X1, bottom = box.Y2;
  double W = std::fabs(box.X2 - box.X1), H = std::fabs(box.Y1 - box.Y2);
  const double R = Resolution;
  if (!(R > 0) || !std::isfinite(R)) throw ERenderError("Rendering failure: the resolution is not a positive number");
  const double s = R / 72, k = 72 / R;
  const double pw = printer.PrintableWidth, ph = printer.PrintableHeight;
  const double t = printer.PhysicalWidth, u = printer.PhysicalHeight;
  const double offX = printer.OffsetX, offY = printer.OffsetY;
  TFloatMatrix m = MakeMatrix(1, 0, 0, 1, -offX, u - offY);
  ApplyBefore(m, MakeMatrix(s, 0, 0, -s, 0, 0));
  ApplyBefore(m, MakeMatrix(1, 0, 0, 1, -left, -bottom));
  auto differ = [&]() { return (W > H && pw < ph) || (W < H && pw > ph); };
  auto centre = [&](double a, double b, double& dx, double& dy) {
    dx = (W - a * k) / 2 - offX * k;
    dy = (H - b * k) / 2 - (u - b - offY) * k;
  };
  double c = 1;
  const bool fit = FitMode == 1 || FitMode == 2;
  if (fit) {
    const bool crosswise = AutoRotate && differ();
    const double pairedW = crosswise ? H : W, pairedH = crosswise ? W : H;
    // A page side or printable side of 0 gives no factor to fit by.
    if (pairedW > 0 && pairedH > 0 && pw > 0 && ph > 0) {
      c = std::min(pw * k / pairedW, ph * k / pairedH);
      if (!std::isfinite(c) || !(c > 0)) c = 1;
      if (FitMode == 2 && c > 1) c = 1;
    }
    W *= c;
    H *= c;
    if (!AutoRotate) {
      double dx, dy;
      centre(pw, ph, dx, dy);
      ApplyBefore(m, MakeMatrix(1, 0, 0, 1, -dx, -dy));
    }
  }
  if (AutoRotate) {
    double dx, dy;
    if (differ()) {
      if (c != 1) {
        centre(ph, pw, dx, dy);
      } else {
        dx = (W - u * k) / 2;
        dy = (H - t * k) / 2;
      }
      ApplyBefore(m, MakeMatrix(0, 1, -1, 0, H - dy, -dx));
    } else {
      if (c != 1) {
        centre(pw, ph, dx, dy);
      } else {
        dx = (W - t * k) / 2;
        dy = (H - u * k) / 2;
      }
      ApplyBefore(m, MakeMatrix(1, 0, 0, 1, -dx, -dy));
    }
  }
  if (!fit && !AutoRotate) ApplyBefore(m, MakeMatrix(1, 0, 0, 1, 0, u * k - H));
  if (c != 1) ApplyBefore(m, MakeMatrix(c, 0, 0, c, 0, 0));
  return m;
}

void TPDFRenderer::ResetGraphicsState() {
  TPDFGraphicsState& s = State;
  s.CurrentX = s.CurrentY = -1;
  s.FillColor = s.StrokeColor = 0;
  s.FillColorSpace = s.StrokeColorSpace = "DeviceGray";
  s.Flatness = s.Smoothness = 1.0;
  s.StrokeAdjustment = s.FillOverprint = s.StrokeOverprint = false;
  s.OverprintMode = 0;
  s.LineWidth = 1.0;
  s.LineCap = s.LineJoin = 0;
  s.TextMatrix = s.TextLineMatrix = TFloatMatrix();
  s.HorizontalScaling = 100.0;
  s.FontSize = 12.0;
  s.FontName.clear();
  s.Leading = 0;
  s.TextRise = 0;
  s.RenderMode = 0;
  s.StrokeAlpha = s.FillAlpha = 1.0;
  s.BlendMode = "Normal";
  s.AlphaIsShape = false;
  s.SoftMask = nullptr;
  // A saved clip belongs to the drawing canvas of one page.
  s.SavedClip = nullptr;
}

bool TPDFRenderer::AnnotationShown(int32_t flags, bool printing) {
  if (flags & 2) return false;
  if (printing) return (flags & 4) != 0;
  return (flags & 32) == 0;
}

void TPDFRenderer::InterpretPage(TPDFRenderTarget& target, TPDFDictionary* page) {
  struct TCanvasScope {
    TPDFRenderer& R;
    ~TCanvasScope() {
      // Saved clips belong to the canvas that goes now.
      R.State.SavedClip = nullptr;
      // States a page saved and never restored are not the next page's.
      R.StateStack.clear();
      R.StateStack.shrink_to_fit();
      R.FStateOverflow = 0;
    }
  } scope{*this};
  StateStack.clear();
  FStateOverflow = 0;
  // Glyph boxes belong to the rasterizers of this page's drawing.
  FGlyphBoxes.clear();
  FGlyphBoxCount = 0;
  FGlyphMasks.Clear();
  FLastProgress = -1;
  ResetGraphicsState();
  RenderContent(target, page, PageMatrix);
}

// ---- Content of a page or stream ------------------------------------------------------------------------

TPDFObject* TPDFRenderer::NamedResource(const TPDFDictionary* resources, std::string_view category,
                                        std::string_view key) const {
  auto find = [&](const TPDFDictionary* r) -> TPDFObject* {
    auto* entries = r ? PDFCast<TPDFDictionary>(Resolved(r->GetValue(category, false))) : nullptr;
    return entries ? entries->GetValue(key, false) : nullptr;
  };
  if (TPDFObject* found = find(resources)) return found;
  for (auto at = FEnclosingResources.rbegin(); at != FEnclosingResources.rend(); ++at)
    if (*at != resources)
      if (TPDFObject* found = find(*at)) return found;
  return nullptr;
}

TPDFDictionary* TPDFRenderer::ContentResources(TPDFObject* content) {
  if (auto* stream = PDFCast<TPDFStream>(content)) {
    TPDFDictionary* d = stream->Dictionary();
    if (auto* resources = PDFCast<TPDFDictionary>(GetInheritedAttribute(d, "Resources"))) return resources;
    if (d->GetName("Type", true, "") == "XObject") return ParentResources;
    return FGlyphResources;  // a Type 3 glyph's procedure takes its font's resources
  }
  if (auto* page = PDFCast<TPDFDictionary>(content))
    return PDFCast<TPDFDictionary>(GetInheritedAttribute(page, "Resources"));
  return nullptr;
}

namespace {

bool HasFilter(const TPDFStream* stream) {
  return stream->Dictionary() && stream->Dictionary()->IndexOf("Filter") >= 0;
}

}  // namespace

void TPDFRenderer::ReadContent(TPDFObject* content, TContentText& text) {
  text = TContentText();
  if (auto* stream = PDFCast<TPDFStream>(content)) {
    if (!HasFilter(stream)) {
      text.View = std::string_view(stream->GetData()).substr(0, kMaxContentBytes);
      return;
    }
    auto found = FFormContent.find(stream->DataStamp());
    if (found != FFormContent.end()) {
      text.Shared = found->second;
    } else {
      std::string decoded = stream->GetDecodedData();
      if (decoded.size() > kMaxContentBytes) decoded.resize(kMaxContentBytes);
      auto shared = std::make_shared<const std::string>(std::move(decoded));
      if (FFormContentBytes + shared->size() <= kFormContentBudget) {
        FFormContentBytes += shared->size();
        FFormContent.emplace(stream->DataStamp(), shared);
      }
      text.Shared = std::move(shared);
    }
    text.View = *text.Shared;
    return;
  }
  auto* page = PDFCast<TPDFDictionary>(content);
  if (!page) return;
  TPDFObject* contents = page->GetValue("Contents", false);
  auto* reference = PDFCast<TPDFIndRef>(contents);
  if (reference) contents = ResolveObject(reference);
  if (auto* stream = PDFCast<TPDFStream>(contents)) {
    if (reference && OnContentStream) OnContentStream(stream, reference);
    if (HasFilter(stream)) {
      text.Owned = stream->GetDecodedData();
      if (text.Owned.size() > kMaxContentBytes) text.Owned.resize(kMaxContentBytes);
      text.View = text.Owned;
    } else {
      text.View = std::string_view(stream->GetData()).substr(0, kMaxContentBytes);
    }
    if (reference && OnContentStream) OnContentStream(stream, reference);
    return;
  }
  auto* array = PDFCast<TPDFArray>(contents);
  if (!array) return;
  std::string& joined = text.Owned;
  joined = "q\n";
  bool first = true;
  for (int32_t i = 0; i < array->Count() && joined.size() < kMaxContentBytes; ++i) {
    TPDFObject* item = array->GetItem(i);
    auto* itemReference = PDFCast<TPDFIndRef>(item);
    if (itemReference) item = ResolveObject(itemReference);
    auto* stream = PDFCast<TPDFStream>(item);
    if (!stream) continue;
    if (itemReference && OnContentStream) OnContentStream(stream, itemReference);
    if (!first) joined += ' ';
    first = false;
    if (HasFilter(stream)) {
      const std::string decoded = stream->GetDecodedData();
      joined.append(decoded, 0, kMaxContentBytes - std::min(joined.size(), kMaxContentBytes));
    } else {
      joined.append(stream->GetData(), 0, kMaxContentBytes - std::min(joined.size(), kMaxContentBytes));
    }
  }
  joined += "\nQ\n";
  text.View = joined;
}

// ---- Annotations ------------------------------------------------------------------------------------------

void TPDFRenderer::DrawAnnotations(TPDFRenderTarget& target, TPDFDictionary* page, const TFloatMatrix& matrix) {
  auto* annots = PDFCast<TPDFArray>(Resolved(page->GetValue("Annots", false)));
  if (!annots) return;
  // Appearances built for annotations that have none live as long as the drawing of this page's.
  TPDFAnnotationLook look(AcroForm, OnResolve);
  FAnnotationLook = &look;
  struct TLookScope {
    TPDFAnnotationLook*& Look;
    ~TLookScope() { Look = nullptr; }
  } lookScope{FAnnotationLook};
  for (int32_t i = 0; i < annots->Count(); ++i) {
    // An annotation written inside the array is drawn as one given by reference is.
    auto* annotation = PDFCast<TPDFDictionary>(Resolved(annots->GetItem(i)));
    if (!annotation || annotation == page) continue;
    int32_t flags = 0;
    if (auto* f = PDFCast<TPDFNumeric>(Resolved(annotation->GetValue("F", false)))) flags = ClampedRound(f->Value);
    // NoRotate (bit 5): the annotation stays upright on a turned page; the printer's page is not turned.
    const bool upright = (flags & 16) != 0 && Rotation != 0 && !target.Prints();
    if (AnnotationShown(flags, target.Prints()) && !ContentHidden(annotation->GetValue("OC", false)))
      DrawAnnotationAppearance(target, annotation, matrix, upright);
  }
}

// ---- Optional content ----------------------------------------------------------------------------------

bool TPDFRenderer::GroupShown(TPDFObject* group) {
  // A group written in place is listed nowhere: it shows.
  auto* reference = PDFCast<TPDFIndRef>(group);
  if (!reference || !OptionalContent) return true;
  if (!FHiddenGroupsRead) {
    FHiddenGroups = TPDFDocument::HiddenOptionalContentGroups(*OptionalContent);
    FHiddenGroupsRead = true;
  }
  const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(reference->RefObjectNumber)) << 32 |
                       static_cast<uint32_t>(reference->RefGeneration);
  return FHiddenGroups.count(key) == 0;
}

bool TPDFRenderer::VisibilityExpressionShows(TPDFObject* expression, int32_t depth) {
  auto* terms = PDFCast<TPDFArray>(Resolved(expression));
  if (!terms) return GroupShown(expression);
  if (depth >= kMaxVisibilityDepth || terms->Count() < 1) return true;
  auto* op = PDFCast<TPDFName>(Resolved(terms->GetItem(0)));
  if (!op) return true;
  if (op->Value == "Not") return terms->Count() < 2 || !VisibilityExpressionShows(terms->GetItem(1), depth + 1);
  const bool all = op->Value == "And";
  if (!all && op->Value != "Or") return true;
  for (int32_t i = 1; i < terms->Count(); ++i)
    if (VisibilityExpressionShows(terms->GetItem(i), depth + 1) != all) return !all;
  return all;
}

bool TPDFRenderer::MembershipShows(TPDFDictionary& membership) {
  if (TPDFObject* expression = membership.GetValue("VE", false))
    if (PDFCast<TPDFArray>(Resolved(expression))) return VisibilityExpressionShows(expression, 0);
  TPDFObject* groups = membership.GetValue("OCGs", false);
  auto* list = PDFCast<TPDFArray>(Resolved(groups));
  std::string policy = "AnyOn";
  if (auto* p = PDFCast<TPDFName>(Resolved(membership.GetValue("P", false)))) policy = p->Value;
  const bool wantOn = policy == "AnyOn" || policy == "AllOn";
  const bool any = policy == "AnyOn" || policy == "AnyOff";
  if (!wantOn && policy != "AllOff" && policy != "AnyOff") return true;
  int32_t named = 0, matching = 0;
  auto take = [&](TPDFObject* group) {
    if (!PDFCast<TPDFDictionary>(Resolved(group))) return;
    ++named;
    if (GroupShown(group) == wantOn) ++matching;
  };
  if (list) {
    for (int32_t i = 0; i < list->Count(); ++i) take(list->GetItem(i));
  } else if (groups) {
    take(groups);
  }
  if (named == 0) return true;
  return any ? matching > 0 : matching == named;
}

TPDFDictionary* TPDFRenderer::CatalogOptionalContent(TPDFDictionary* catalog) const {
  return catalog ? PDFCast<TPDFDictionary>(Resolved(catalog->GetValue("OCProperties", false))) : nullptr;
}

bool TPDFRenderer::ContentHidden(TPDFObject* entry) {
  if (!OptionalContent || !entry) return false;
  auto* dictionary = PDFCast<TPDFDictionary>(Resolved(entry));
  if (!dictionary) return false;
  auto* type = PDFCast<TPDFName>(Resolved(dictionary->GetValue("Type", false)));
  if (type && type->Value == "OCMD") return !MembershipShows(*dictionary);
  return !GroupShown(entry);
}

void TPDFRenderer::DrawAnnotationAppearance(TPDFRenderTarget& target, TPDFDictionary* annotation,
                                            const TFloatMatrix& matrix, bool upright) {
  auto* rect = PDFCast<TPDFArray>(Resolved(annotation->GetValue("Rect", false)));
  if (!rect || rect->Count() < 4) return;
  double r[4];
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFCast<TPDFNumeric>(Resolved(rect->GetItem(i)));
    if (!n) return;
    r[i] = n->Value;
  }
  // The annotation's own appearance, or one built from its entries when it has none.
  TPDFStream* appearance = FAnnotationLook ? FAnnotationLook->NormalAppearance(annotation) : nullptr;
  if (!appearance) return;
  auto* bbox = PDFCast<TPDFArray>(Resolved(appearance->Dictionary()->GetValue("BBox", false)));
  if (!bbox || bbox->Count() < 4) return;
  double b[4];
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFCast<TPDFNumeric>(Resolved(bbox->GetItem(i)));
    if (!n) return;
    b[i] = n->Value;
  }
  // An appearance built from the annotation's points lies where they are.
  if (FAnnotationLook->InPlace(appearance)) std::copy(b, b + 4, r);
  // The appearance's Matrix (six numbers, else the identity) takes its BBox to a box whose bounds are
  // then fitted onto the Rect: Matrix first, then that fit.
  TFloatMatrix form = MakeMatrix(1, 0, 0, 1, 0, 0);
  if (auto* m = PDFCast<TPDFArray>(Resolved(appearance->Dictionary()->GetValue("Matrix", false)))) {
    double v[6];
    bool complete = m->Count() == 6;
    for (int32_t i = 0; complete && i < 6; ++i) {
      auto* n = PDFCast<TPDFNumeric>(Resolved(m->GetItem(i)));
      complete = n && std::isfinite(n->Value);
      if (complete) v[i] = n->Value;
    }
    if (complete) form = MakeMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  double left = INFINITY, bottom = INFINITY, right = -INFINITY, top = -INFINITY;
  for (const auto& [x, y] : {std::pair{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}}) {
    const double tx = form.A * x + form.C * y + form.E, ty = form.B * x + form.D * y + form.F;
    left = std::min(left, tx);
    right = std::max(right, tx);
    bottom = std::min(bottom, ty);
    top = std::max(top, ty);
  }
  const double x1 = std::min(r[0], r[2]), x2 = std::max(r[0], r[2]);
  const double y1 = std::min(r[1], r[3]), y2 = std::max(r[1], r[3]);
  // A box without width or height is not stretched along that side.
  const double sx = right > left ? (x2 - x1) / (right - left) : 1.0;
  const double sy = top > bottom ? (y2 - y1) / (top - bottom) : 1.0;
  const TFloatMatrix fit = MakeMatrix(sx, 0, 0, sy, x1 - left * sx, y1 - bottom * sy);
  TFloatMatrix m, placed;
  MultiplyMatrix(m, form, fit);
  if (upright) {
    // Turned back by the page's rotation about the Rect's upper-left corner, which stays where it is.
    const double c = Rotation == 180 ? -1 : 0, s = Rotation == 90 ? 1 : Rotation == 270 ? -1 : 0;
    const TFloatMatrix back = MakeMatrix(c, s, -s, c, x1 - c * x1 + s * y2, y2 - s * x1 - c * y2);
    const TFloatMatrix fitted = m;
    MultiplyMatrix(m, fitted, back);
  }
  MultiplyMatrix(placed, m, matrix);
  if (!IsFiniteMatrix(placed)) return;
  // What the appearance sets (colours, widths, its clip) ends with it, as it does for a form between q
  // and Q: the next appearance starts from the same state.
  const TPDFGraphicsState saved = State;
  const TCanvasClip* savedClip = target.SaveClip();
  target.PlaceContent(appearance, m, placed);
  State = saved;
  target.RestoreClip(savedClip);
}

}  // namespace kavrel
