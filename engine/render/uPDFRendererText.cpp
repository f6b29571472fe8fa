// Text showing of the renderer: the current font chosen from the resources, the text rendering matrix,
// glyph outlines added to the target's glyph path (Type 3 glyphs placed as content), the advance
// of the text matrix and the clip of the clipping render modes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "engine/fonts/uPDFType3.h"
#include "engine/object/uPDFExtra.h"
#include "engine/render/uPDFRenderTarget.h"
#include "engine/render/uPDFRenderer.h"

namespace kavrel {

namespace {

// Where the outline of a glyph goes: the target's glyph path (none for the invisible and the clip-only
// modes, and for a glyph kept only for the clip) and the outline of clipping text (one glyph's, which
// the renderer keeps whole or not at all). Glyph builders only add to the path; whatever else they ask is
// left out, so that no glyph ends the text's path.
class TGlyphSink final : public TPDFOutlineCanvas {
 public:
  TPDFGenericCanvas* Target = nullptr;
  std::vector<TPDFPathCommand>* Clip = nullptr;
  // Where the kept outlines are mapped before they are kept (the space of the target's glyph view); none
  // keeps them as given.
  const TFloatMatrix* ClipMap = nullptr;
  // The commands given to Target since the show's path began.
  size_t Commands = 0;

  void NewPath() override {}
  void MoveTo(double x, double y) override {
    if (Target) {
      Target->MoveTo(x, y);
      ++Commands;
    }
    Keep({pcMoveTo, x, y});
  }
  void LineTo(double x, double y) override {
    if (Target) {
      Target->LineTo(x, y);
      ++Commands;
    }
    Keep({pcLineTo, x, y});
  }
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override {
    if (Target) {
      Target->CurveTo(x1, y1, x2, y2, x3, y3);
      ++Commands;
    }
    Keep({pcCurveTo, x1, y1, x2, y2, x3, y3});
  }
  void QuadraticCurveTo(double cx, double cy, double x, double y) override {
    if (Target) {
      Target->QuadraticCurveTo(cx, cy, x, y);
      ++Commands;
    }
    Keep({pcQuadraticCurveTo, cx, cy, x, y});
  }
  void ClosePath() override {
    if (Target) {
      Target->ClosePath();
      ++Commands;
    }
    Keep({pcClosePath});
  }
  void DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) override {
    if (Target) Target->DrawImage(bitmap, x1, y1, x2, y2, x3, y3);
  }
  bool TakesPremultipliedImages() const override { return Target && Target->TakesPremultipliedImages(); }
  void DrawDecodedImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3,
                        bool premultiplied, bool interpolate) override {
    if (Target) Target->DrawDecodedImage(bitmap, x1, y1, x2, y2, x3, y3, premultiplied, interpolate);
  }
  bool TakesOpacityImages() const override { return Target && Target->TakesOpacityImages(); }
  void DrawOpacityImage(const TBitmap& opacity, uint32_t color, double x1, double y1, double x2, double y2, double x3,
                        double y3, bool interpolate) override {
    if (Target) Target->DrawOpacityImage(opacity, color, x1, y1, x2, y2, x3, y3, interpolate);
  }

 private:
  void Keep(TPDFPathCommand command) {
    if (!Clip) return;
    if (ClipMap) {
      const TFloatMatrix& m = *ClipMap;
      auto map = [&m](double& x, double& y) {
        const double px = x;
        x = m.A * px + m.C * y + m.E;
        y = m.B * px + m.D * y + m.F;
      };
      map(command.X1, command.Y1);
      map(command.X2, command.Y2);
      map(command.X3, command.Y3);
    }
    Clip->push_back(command);
  }
};

// The bounds of the points a glyph builder draws (control points included, which bound the curves).
class TGlyphBounds final : public TPDFOutlineCanvas {
 public:
  double X1 = INFINITY, Y1 = INFINITY, X2 = -INFINITY, Y2 = -INFINITY;

  void NewPath() override {}
  void MoveTo(double x, double y) override { Add(x, y); }
  void LineTo(double x, double y) override { Add(x, y); }
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override {
    Add(x1, y1);
    Add(x2, y2);
    Add(x3, y3);
  }
  void QuadraticCurveTo(double cx, double cy, double x, double y) override {
    Add(cx, cy);
    Add(x, y);
  }
  void ClosePath() override {}

 private:
  void Add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    X1 = std::min(X1, x);
    Y1 = std::min(Y1, y);
    X2 = std::max(X2, x);
    Y2 = std::max(Y2, y);
  }
};

// "GID:" and the number, into a reused text.
void GlyphIndexName(std::string& name, uint32_t glyph) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, glyph).ptr;
  name.assign("GID:");
  name.append(digits, end);
}

// "uni" and the character's four hexadecimal digits, into a reused text: the glyph an installed face
// has for the character.
void CharacterGlyphName(std::string& name, char16_t character) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  name.assign("uni");
  for (int32_t shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(character >> shift) & 15]);
}

}  // namespace

TPDFRenderer::TGlyphBoxes& TPDFRenderer::GlyphBoxes(const TPDFFontRasterizer& rasterizer) {
  if (const auto found = FGlyphBoxes.find(&rasterizer); found != FGlyphBoxes.end()) return *found->second;
  // A rasterizer's boxes count as its codes' and its glyphs'; past the bound all kept so far go (no show
  // holds boxes while another begins).
  if (FGlyphBoxCount + 256 > kMaxGlyphBoxes) {
    FGlyphBoxes.clear();
    FGlyphBoxCount = 0;
  }
  FGlyphBoxCount += 256;
  return *FGlyphBoxes.emplace(&rasterizer, std::make_unique<TGlyphBoxes>()).first->second;
}

const TPDFRenderer::TGlyphBox& TPDFRenderer::GlyphBox(TGlyphBoxes& boxes, TPDFFontRasterizer& rasterizer,
                                                      bool composite, uint32_t key, const std::string& glyphName) {
  TGlyphBox* box = nullptr;
  if (!composite) {
    box = &boxes.Codes[key & 0xFF];
  } else {
    if (const auto found = boxes.Glyphs.find(key); found != boxes.Glyphs.end()) return found->second;
    if (FGlyphBoxCount >= kMaxGlyphBoxes) {
      // Every rasterizer's composite boxes go; the one asked for is made again below.
      for (auto& [owner, kept] : FGlyphBoxes) kept->Glyphs.clear();
      FGlyphBoxCount = 256 * FGlyphBoxes.size();
    }
    box = &boxes.Glyphs[key];
    ++FGlyphBoxCount;
  }
  if (box->Known) return *box;
  TGlyphBounds bounds;
  const bool found = rasterizer.BuildGlyph(bounds, TFloatMatrix(), 0, 0, glyphName);
  box->Known = true;
  box->Empty = !found || !(bounds.X1 <= bounds.X2 && bounds.Y1 <= bounds.Y2);
  if (!box->Empty) {
    box->X1 = bounds.X1;
    box->Y1 = bounds.Y1;
    box->X2 = bounds.X2;
    box->Y2 = bounds.Y2;
  }
  return *box;
}

bool TPDFRenderer::KeepTextClip(const std::vector<TPDFPathCommand>& glyph) {
  constexpr size_t kLimit = kMaxTextClipBytes / sizeof(TPDFPathCommand);
  if (FTextClipFull) return false;
  const size_t need = FTextClip.size() + glyph.size();
  if (need > kLimit) {
    FTextClipFull = true;
    return false;
  }
  // Grown here, so that the capacity held never passes the budget.
  if (need > FTextClip.capacity()) FTextClip.reserve(std::min(kLimit, std::max(need, 2 * FTextClip.capacity())));
  FTextClip.insert(FTextClip.end(), glyph.begin(), glyph.end());
  return true;
}

bool TPDFRenderer::ShownBytes(std::string_view operand, std::string& bytes, double& x) {
  if (operand[0] == '(') {
    bytes = TPDFStructure::DecodeLiteralString(operand);
    return true;
  }
  if (operand[0] == '<') {
    bytes = TPDFStructure::DecodeHexString(operand);
    return true;
  }
  const double adjustment = ParsePDFNumber(operand);
  if (std::isfinite(adjustment)) x -= adjustment / 1000;
  return false;
}

void TPDFRenderer::SelectCurrentFont(bool rasterize) {
  if (!FontCollection) return;
  const std::string& name = State.FontName;
  if (FSelectedFont && FontCollection->CurrentFont() == FSelectedFont && FSelectedResources == FResources &&
      FSelectedFontName == name)
    return;
  if (rasterize) FontCollection->BuildRasterizers = true;
  if (!FontCollection->OnResolve && OnResolve) FontCollection->OnResolve = OnResolve;
  TPDFObject* font = nullptr;
  if (name.size() > 2 && name.ends_with(" R")) {
    // A gs Font entry: the reference text read back through the content's registry (once per change).
    if (Structure) font = PDFCast<TPDFIndRef>(Structure->ParseObject(name));
  } else if (name.starts_with('/')) {
    font = NamedResource(FResources, "Font", std::string_view(name).substr(1));
    // A name no resources hold: the content's first font.
    if (auto* fonts = FResources ? PDFCast<TPDFDictionary>(Resolved(FResources->GetValue("Font", false))) : nullptr;
        !font && fonts && fonts->Count() > 0)
      font = fonts->GetPair(0).second;
  }
  if (!font) return;
  FontCollection->SelectFont(font, FFontWidths, FFontCodeTexts);
  FSelectedFont = FontCollection->CurrentFont();
  FSelectedFontName = name;
  FSelectedResources = FResources;
}

namespace {

// The kept outlines of a text object let go; a large capacity is given back.
void ReleaseTextClip(std::vector<TPDFPathCommand>& clip) {
  if (clip.capacity() > 65536)
    std::vector<TPDFPathCommand>().swap(clip);
  else
    clip.clear();
}

}  // namespace

void TPDFRenderer::BeginTextObject() {
  ReleaseTextClip(FTextClip);
  FTextClipPending = false;
  FTextClipFull = false;
}

void TPDFRenderer::EndTextObject(TPDFVarnel& canvas) {
  const bool pending = FTextClipPending;
  FTextClipPending = false;
  FTextClipFull = false;
  if (!pending || FTextClip.empty()) return;
  canvas.NewPath();
  ReplayPathCommands(canvas, FTextClip, TFloatMatrix());
  canvas.SetClip(1);
  canvas.EndPath();
  ReleaseTextClip(FTextClip);
}

const std::vector<TPDFPathCommand>* TPDFRenderer::TakeTextClip() {
  const bool pending = FTextClipPending;
  FTextClipPending = false;
  FTextClipFull = false;
  return pending && !FTextClip.empty() ? &FTextClip : nullptr;
}

void TPDFRenderer::ForgetTextClip() {
  ReleaseTextClip(FTextClip);
}

void TPDFRenderer::ShowText(TPDFRenderTarget& target, const TFloatMatrix& ctm, const std::string_view* operands,
                            size_t count, const std::function<void()>& paint) {
  TPDFGraphicsState& s = State;
  const int32_t mode = s.RenderMode;
  TPDFGenericCanvas* const glyphPath = target.TakesGlyphOutlines() ? target.GlyphPath() : nullptr;
  auto newPath = [&] {
    if (glyphPath) glyphPath->NewPath();
  };
  if (mode != 7) newPath();
  if (mode >= 4 && mode <= 7) FTextClipPending = true;
  SelectCurrentFont(!target.TakesTextRuns());
  const TPDFFontCollectionData* font = FontCollection ? FontCollection->CurrentFont() : nullptr;
  const double size = s.FontSize;
  // Nothing is drawn at size 0, and nothing divides by it.
  if (!font || size == 0 || !std::isfinite(size)) return;
  const double absSize = std::fabs(size);

  TPDFFontRasterizer* rasterizer = font->Rasterizer.get();
  auto* type3 = dynamic_cast<TPDFType3Rasterizer*>(rasterizer);
  // Glyph space to text space at size 1: a Type 3 font's matrix, thousandths for all others.
  TFloatMatrix unit;
  SetMatrix(unit, 0.001, 0, 0, 0.001, 0, 0);
  double widthScale = 0.001;
  if (type3) {
    const auto& m = type3->FontMatrix;
    SetMatrix(unit, m[0], m[1], m[2], m[3], m[4], m[5]);
    widthScale = std::isfinite(m[0]) ? m[0] : 0;
  } else if (font->GlyphStretch != 1) {
    unit.A *= font->GlyphStretch;  // the glyphs alone: the advances keep the font's widths
  }
  TFloatMatrix base, scaling;
  SetMatrix(scaling, size * s.HorizontalScaling / 100, 0, 0, size, 0, s.TextRise);
  MultiplyMatrix(base, scaling, s.TextMatrix);
  MultiplyMatrix(base, base, ctm);
  const bool visible = mode != 3 && mode != 7;
  const bool clipping = mode >= 4 && mode <= 7;
  const bool drawing = rasterizer && IsRegularMatrix(base) && mode != 3;

  std::vector<TPDFPathCommand> glyphClip;  // one glyph's outline for the clip
  TGlyphSink sink;
  sink.Target = visible ? glyphPath : nullptr;
  sink.Clip = clipping ? &glyphClip : nullptr;
  TPDFGenericCanvas* const outlineTarget = sink.Target;

  // Where glyphs can show, in the space they are culled in (the target's, or the one it maps its space
  // to: the EPS page, whose canvas takes outlines in the current user space, which may change before ET),
  // widened by what anti-aliasing and a stroke (half the line width times the miter limit of 10, in the
  // matrix's largest stretch) may add around the outline. The clip's outlines are kept in that space too.
  double view[4] = {0, 0, 0, 0};
  const TFloatMatrix* viewSpace = nullptr;
  const bool anyView = target.GlyphView(view, viewSpace);
  const bool mapped = viewSpace != nullptr;
  const TFloatMatrix toView = mapped ? *viewSpace : TFloatMatrix();
  if (mapped) sink.ClipMap = &toView;
  double margin = 2;
  if (mode == 1 || mode == 2 || mode == 5 || mode == 6) {
    TFloatMatrix m;
    MultiplyMatrix(m, ctm, toView);
    margin += 5 * std::fabs(s.LineWidth) * std::sqrt(m.A * m.A + m.B * m.B + m.C * m.C + m.D * m.D);
  }
  const bool cull = std::isfinite(margin);
  // Whether the box under each of the matrices (their bounds taken together) lies wholly outside the view.
  auto outside = [&](const TGlyphBox& box, std::initializer_list<const TFloatMatrix*> matrices) {
    if (!cull) return false;
    if (!anyView) return true;
    double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
    for (const TFloatMatrix* glyph : matrices) {
      TFloatMatrix m = *glyph;
      if (mapped) MultiplyMatrix(m, *glyph, toView);
      for (const auto& [x, y] : {std::pair{box.X1, box.Y1}, {box.X2, box.Y1}, {box.X1, box.Y2}, {box.X2, box.Y2}}) {
        const double px = m.A * x + m.C * y + m.E, py = m.B * x + m.D * y + m.F;
        x1 = std::min(x1, px);
        x2 = std::max(x2, px);
        y1 = std::min(y1, py);
        y2 = std::max(y2, py);
      }
    }
    return !(x2 >= view[0] - margin && x1 <= view[2] + margin && y2 >= view[1] - margin && y1 <= view[3] + margin);
  };
  // Past the bound the glyphs shown so far are painted and the show goes on with a new path.
  auto painted = [&] {
    FTextPathPeak = std::max(FTextPathPeak, sink.Commands);
    if (sink.Commands < kMaxTextPathCommands || !paint) return;
    paint();
    newPath();
    sink.Commands = 0;
  };

  // A Type 3 glyph is a content stream the target places with the font's resources (the content's when
  // it has none); the state it changes is put back after each glyph. Its outline for the clip comes from
  // the paths of its procedure, as the font's rasterizer reads them.
  TPDFDictionary* charProcs = nullptr;
  TPDFDictionary* glyphResources = FResources;
  std::unique_ptr<TPDFGraphicsState> saved;
  const TCanvasClip* savedClip = nullptr;
  if (drawing && visible && type3 && type3->FontDictionary() && Depth < kMaxContentDepth &&
      target.RunsType3Procedures()) {
    TPDFDictionary* dictionary = type3->FontDictionary();
    charProcs = PDFCast<TPDFDictionary>(Resolved(dictionary->GetValue("CharProcs", false)));
    if (auto* own = PDFCast<TPDFDictionary>(Resolved(dictionary->GetValue("Resources", false)))) glyphResources = own;
    saved = std::make_unique<TPDFGraphicsState>(s);
    savedClip = target.SaveClip();
  }

  const bool composite = font->IsDescendant;
  TGlyphBoxes* boxes = drawing && !type3 ? &GlyphBoxes(*rasterizer) : nullptr;
  TFloatMatrix glyphBase;
  MultiplyMatrix(glyphBase, unit, base);
  const bool baseFinite = IsFiniteMatrix(glyphBase);
  // The matrix of a glyph at (at, down): the show's moved in text space (unit has no translation).
  auto glyphAt = [&](double at, double down = 0) {
    TFloatMatrix m = glyphBase;
    m.E = at * base.A + down * base.C + base.E;
    m.F = at * base.B + down * base.D + base.F;
    return m;
  };
  // The pen in text space at size 1, from the start of the show: x along a line; y down a column (a font
  // written in columns moves the pen down, the advances and adjustments going to y).
  double x = 0, y = 0;
  const bool vertical = font->Vertical != nullptr;
  // The glyph of the name at (gx, gy); key is its code (simple fonts) or glyph index (composite ones).
  auto draw = [&](const std::string& glyphName, uint32_t key, double gx, double gy) {
    if (!drawing) return;
    // A full output takes no more: nothing drawn now would be kept.
    if (!target.TakesMore()) return;
    TFloatMatrix glyph;
    if (!type3) {
      glyph = glyphAt(gx, gy);
      if (!baseFinite || !std::isfinite(glyph.E) || !std::isfinite(glyph.F)) return;
      const TGlyphBox& box = GlyphBox(*boxes, *rasterizer, composite, key, glyphName);
      if (box.Empty) return;
      if (outside(box, {&glyph})) {
        // Outside, a glyph only counts for a clip that has kept nothing yet: that clip then lies outside
        // the view too, as the glyphs' own would.
        if (!clipping || !FTextClip.empty() || FTextClipFull) return;
        sink.Target = nullptr;
      }
      glyphClip.clear();
      if (sink.Target && !clipping &&
          target.PlaceGlyph(rasterizer, key, glyphName, glyph, [&](TPDFGenericCanvas& canvas, const TFloatMatrix& m) {
            rasterizer->BuildGlyph(canvas, m, 0, 0, glyphName);
          })) {
        ++sink.Commands;
        painted();
        return;
      }
      rasterizer->BuildGlyph(sink, glyph, 0, 0, glyphName);
      sink.Target = outlineTarget;
      if (clipping) KeepTextClip(glyphClip);
      painted();
      return;
    }
    TFloatMatrix shifted = unit;
    shifted.E += gx;
    shifted.F += gy;
    MultiplyMatrix(glyph, shifted, base);
    if (!IsFiniteMatrix(glyph)) return;
    if (clipping) {
      TGlyphSink outline;
      glyphClip.clear();
      outline.Clip = &glyphClip;
      if (mapped) outline.ClipMap = &toView;
      type3->BuildGlyph(outline, glyph, 0, 0, glyphName);
      KeepTextClip(glyphClip);
    }
    if (!charProcs) return;
    auto* procedure = PDFCast<TPDFStream>(Resolved(charProcs->GetValue(glyphName, false)));
    if (!procedure) return;
    TPDFDictionary* outerGlyphResources = FGlyphResources;
    FGlyphResources = glyphResources;
    const bool outerUncoloured = FUncolouredGlyph;
    FUncolouredGlyph = outerUncoloured || type3->Uncoloured(glyphName);
    target.PlaceContent(procedure, glyph, glyph);
    FGlyphResources = outerGlyphResources;
    FUncolouredGlyph = outerUncoloured;
    State = *saved;
    target.RestoreClip(savedClip);
  };

  const double characterSpacing = std::isfinite(s.CharacterSpacing) ? s.CharacterSpacing / absSize : 0;
  const double wordSpacing = std::isfinite(s.WordSpacing) ? s.WordSpacing / absSize : 0;
  const std::string& map = font->CIDToGIDMap;
  const std::vector<char16_t>& byCharacter = font->CIDGlyphUnicode;
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view operand = operands[i];
    if (operand.empty() || !ShownBytes(operand, bytes, vertical ? y : x)) continue;
    if (!composite) {
      auto advance = [&](uint8_t code) {
        return font->Widths[code] * widthScale + characterSpacing + (code == 32 ? wordSpacing : 0);
      };
      for (size_t at = 0; at < bytes.size(); at += kTextCullRun) {
        const std::string_view run = std::string_view(bytes).substr(at, kTextCullRun);
        // A run of glyphs whose boxes together lie outside the view only advances (unless a clip that has
        // kept nothing yet is to keep one of them).
        if (boxes && cull && baseFinite && !(clipping && FTextClip.empty() && !FTextClipFull)) {
          TGlyphBox all;
          double from = INFINITY, to = -INFINITY, end = x;
          for (const char byte : run) {
            const auto code = static_cast<uint8_t>(byte);
            const TGlyphBox& box = GlyphBox(*boxes, *rasterizer, false, code, font->GlyphNames[code]);
            if (!box.Empty) {
              all.X1 = all.Empty ? box.X1 : std::min(all.X1, box.X1);
              all.Y1 = all.Empty ? box.Y1 : std::min(all.Y1, box.Y1);
              all.X2 = all.Empty ? box.X2 : std::max(all.X2, box.X2);
              all.Y2 = all.Empty ? box.Y2 : std::max(all.Y2, box.Y2);
              all.Empty = false;
              from = std::min(from, end);
              to = std::max(to, end);
            }
            end += advance(code);
          }
          const TFloatMatrix first = glyphAt(from), last = glyphAt(to);
          if (all.Empty || (IsFiniteMatrix(first) && IsFiniteMatrix(last) && outside(all, {&first, &last}))) {
            x = end;
            continue;
          }
        }
        for (const char byte : run) {
          const auto code = static_cast<uint8_t>(byte);
          draw(font->GlyphNames[code], code, x, 0);
          x += advance(code);
        }
      }
      continue;
    }
    uint32_t code = 0, cid = 0;
    size_t length = 0;
    for (size_t at = 0; font->NextCode(bytes, at, code, length, cid);) {
      // The CIDToGIDMap's entry for the CID; a CID past its end has no glyph.
      uint32_t glyph = cid;
      bool mapped = true;
      if (!map.empty()) {
        const size_t entry = 2 * static_cast<size_t>(cid);
        mapped = entry + 1 < map.size();
        if (mapped)
          glyph = static_cast<uint32_t>(static_cast<uint8_t>(map[entry])) << 8 | static_cast<uint8_t>(map[entry + 1]);
      }
      const double width = font->CIDWidths ? font->CIDWidths->Width(cid) : 1000;
      // Word spacing goes with the one-byte code 32 only.
      const double spacing = characterSpacing + (length == 1 && code == 32 ? wordSpacing : 0);
      if (mapped && drawing) {
        if (byCharacter.empty()) {
          GlyphIndexName(FGlyphName, glyph);
        } else {
          // An installed face: the glyph of the CID's character (the face's missing glyph without one).
          glyph = cid < byCharacter.size() ? byCharacter[cid] : 0;
          if (glyph != 0)
            CharacterGlyphName(FGlyphName, static_cast<char16_t>(glyph));
          else
            GlyphIndexName(FGlyphName, 0);
        }
      }
      if (!vertical) {
        if (mapped && drawing) draw(FGlyphName, glyph, x, 0);
        x += width / 1000 + spacing;
        continue;
      }
      // Down a column the glyph hangs from the pen by its position vector, and the pen moves by the
      // vertical advance (negative: downwards).
      const TPDFCIDVerticalMetrics& metrics = *font->Vertical;
      const double vx = metrics.OriginX.Listed(cid) ? metrics.OriginX.Width(cid) : width / 2;
      if (mapped && drawing) draw(FGlyphName, glyph, x - vx / 1000, y - metrics.OriginY.Width(cid) / 1000.0);
      y += metrics.Advance.Width(cid) / 1000.0 + spacing;
    }
  }

  // The advance, widths, spacing and adjustments alike scaled by the horizontal scaling, as the glyphs
  // were placed.
  TFloatMatrix advance, next;
  // Horizontal scaling applies to horizontal writing only.
  SetMatrix(advance, 1, 0, 0, 1, absSize * x * s.HorizontalScaling / 100, absSize * y);
  MultiplyMatrix(next, advance, s.TextMatrix);
  if (IsFiniteMatrix(next)) s.TextMatrix = next;
}

}  // namespace kavrel
