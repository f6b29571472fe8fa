// Text showing of the renderer: the current font chosen from the resources, the text rendering matrix,
// glyph outlines added to the drawing canvas's path (Type 3 glyphs interpreted as content), the advance
// of the text matrix and the clip of the clipping render modes.
#include <charconv>
#include <cmath>

#include "engine/fonts/uPDFType3.h"
#include "engine/object/uPDFExtra.h"
#include "engine/render/uPDFRenderer.h"

namespace kavrel {

namespace {

// Where the outline of a glyph goes: the drawing canvas's path (none for the invisible and the clip-only
// modes) and the kept outlines of clipping text. Glyph builders only add to the path; whatever else they
// ask is left out, so that no glyph ends the text's path.
class TGlyphSink final : public TPDFGenericCanvas {
 public:
  TPDFGenericCanvas* Target = nullptr;
  std::vector<TPDFPathCommand>* Clip = nullptr;
  // Where the kept outlines are mapped before they are kept (the EPS page space); none keeps them as given.
  const TFloatMatrix* ClipMap = nullptr;

  void NewPath() override {}
  void MoveTo(double x, double y) override {
    if (Target) Target->MoveTo(x, y);
    Keep({pcMoveTo, x, y});
  }
  void LineTo(double x, double y) override {
    if (Target) Target->LineTo(x, y);
    Keep({pcLineTo, x, y});
  }
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override {
    if (Target) Target->CurveTo(x1, y1, x2, y2, x3, y3);
    Keep({pcCurveTo, x1, y1, x2, y2, x3, y3});
  }
  void QuadraticCurveTo(double cx, double cy, double x, double y) override {
    if (Target) Target->QuadraticCurveTo(cx, cy, x, y);
    Keep({pcQuadraticCurveTo, cx, cy, x, y});
  }
  void ClosePath() override {
    if (Target) Target->ClosePath();
    Keep({pcClosePath});
  }
  void Stroke(bool) override {}
  void Fill(bool) override {}
  void FillAndStroke() override {}
  void DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) override {
    if (Target) Target->DrawImage(bitmap, x1, y1, x2, y2, x3, y3);
  }

 private:
  void Keep(TPDFPathCommand command) {
    if (!Clip || Clip->size() >= TPDFRenderer::kMaxTextClipCommands) return;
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

// "GID:" and the number, into a reused text.
void GlyphIndexName(std::string& name, uint32_t glyph) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, glyph).ptr;
  name.assign("GID:");
  name.append(digits, end);
}

}  // namespace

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

void TPDFRenderer::SelectCurrentFont() {
  if (!FontCollection) return;
  const std::string& name = State.FontName;
  if (FSelectedFont && FontCollection->CurrentFont() == FSelectedFont && FSelectedResources == FResources &&
      FSelectedFontName == name)
    return;
  if (Destination != rdText) FontCollection->BuildRasterizers = true;
  if (!FontCollection->OnResolve && OnResolve) FontCollection->OnResolve = OnResolve;
  TPDFObject* font = nullptr;
  if (name.size() > 2 && name.ends_with(" R")) {
    // A gs Font entry: the reference text read back through the content's registry (once per change).
    if (Structure) font = PDFCast<TPDFIndRef>(Structure->ParseObject(name));
  } else if (FResources && name.starts_with('/')) {
    if (auto* fonts = PDFCast<TPDFDictionary>(Resolved(FResources->GetValue("Font", false)))) {
      font = fonts->GetValue(std::string_view(name).substr(1), false);
      if (!font && fonts->Count() > 0) font = fonts->GetPair(0).second;
    }
  }
  if (!font) return;
  FontCollection->SelectFont(font, FFontWidths, FFontCodeTexts);
  FSelectedFont = FontCollection->CurrentFont();
  FSelectedFontName = name;
  FSelectedResources = FResources;
}

void TPDFRenderer::BeginTextObject() {
  FTextClip.clear();
  FTextClipPending = false;
}

void TPDFRenderer::EndTextObject(TPDFVarnel& canvas) {
  const bool pending = FTextClipPending;
  FTextClipPending = false;
  if (!pending || FTextClip.empty()) return;
  canvas.NewPath();
  ReplayPathCommands(canvas, FTextClip, TFloatMatrix());
  canvas.SetClip(1);
  canvas.EndPath();
  FTextClip.clear();
}

void TPDFRenderer::EPSEndTextObject() {
  const bool pending = FTextClipPending;
  FTextClipPending = false;
  TFloatMatrix pageToUser;
  if (pending && !FTextClip.empty() && InvertMatrix(State.EPSMatrix, pageToUser)) {
    FEPSGlyphs.NewPath();
    ReplayPathCommands(FEPSGlyphs, FTextClip, pageToUser);
    EPSClip(false);
    EPSNewPath();
  }
  FTextClip.clear();
}

void TPDFRenderer::ShowText(TPDFVarnel& canvas, const TFloatMatrix& ctm, const std::string_view* operands,
                            size_t count) {
  TPDFGraphicsState& s = State;
  const int32_t mode = s.RenderMode;
  const bool eps = Destination == rdEPS;
  if (mode != 7) {
    if (eps)
      FEPSGlyphs.NewPath();
    else
      canvas.NewPath();
  }
  if (mode >= 4 && mode <= 7) FTextClipPending = true;
  SelectCurrentFont();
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
  }
  TFloatMatrix base, scaling;
  SetMatrix(scaling, size * s.HorizontalScaling / 100, 0, 0, size, 0, s.TextRise);
  MultiplyMatrix(base, scaling, s.TextMatrix);
  MultiplyMatrix(base, base, ctm);
  const bool visible = mode != 3 && mode != 7;
  const bool clipping = mode >= 4 && mode <= 7;
  const bool drawing = rasterizer && IsRegularMatrix(base) && mode != 3;

  TGlyphSink sink;
  sink.Target = visible ? (eps ? static_cast<TPDFGenericCanvas*>(&FEPSGlyphs) : &canvas) : nullptr;
  sink.Clip = clipping ? &FTextClip : nullptr;
  // The EPS canvas takes outlines in the current user space, which may change before ET: the clip is kept
  // in page space.
  const TFloatMatrix userToPage = State.EPSMatrix;
  if (eps) sink.ClipMap = &userToPage;

  // A Type 3 glyph is a content stream drawn on the canvas with the font's resources (the content's when
  // it has none); the state it changes is put back after each glyph. Its outline for the clip comes from
  // the paths of its procedure, as the font's rasterizer reads them.
  TPDFDictionary* charProcs = nullptr;
  TPDFDictionary* glyphResources = FResources;
  std::unique_ptr<TPDFGraphicsState> saved;
  const TCanvasClip* savedClip = nullptr;
  if (drawing && visible && type3 && type3->FontDictionary() && Depth < kMaxContentDepth) {
    TPDFDictionary* dictionary = type3->FontDictionary();
    charProcs = PDFCast<TPDFDictionary>(Resolved(dictionary->GetValue("CharProcs", false)));
    if (auto* own = PDFCast<TPDFDictionary>(Resolved(dictionary->GetValue("Resources", false)))) glyphResources = own;
    saved = std::make_unique<TPDFGraphicsState>(s);
    savedClip = canvas.SaveClip();
  }

  double x = 0;  // text space at size 1, from the start of the show
  auto draw = [&](const std::string& glyphName) {
    if (!drawing) return;
    TFloatMatrix shifted = unit, glyph;
    shifted.E += x;
    MultiplyMatrix(glyph, shifted, base);
    if (!IsFiniteMatrix(glyph)) return;
    if (!type3) {
      rasterizer->BuildGlyph(sink, glyph, 0, 0, glyphName);
      return;
    }
    if (clipping) {
      TGlyphSink outline;
      outline.Clip = &FTextClip;
      if (eps) outline.ClipMap = &userToPage;
      type3->BuildGlyph(outline, glyph, 0, 0, glyphName);
    }
    if (!charProcs) return;
    auto* procedure = PDFCast<TPDFStream>(Resolved(charProcs->GetValue(glyphName, false)));
    if (!procedure) return;
    TPDFDictionary* outerGlyphResources = FGlyphResources;
    FGlyphResources = glyphResources;
    if (eps) {
      // The glyph's space written as a cm between q and Q; its content in that space.
      EPSCanvas.SaveState();
      EPSConcat(glyph);
      RenderContent(canvas, procedure, TFloatMatrix());
      EPSCanvas.RestoreState();
    } else {
      RenderContent(canvas, procedure, glyph);
    }
    FGlyphResources = outerGlyphResources;
    State = *saved;
    if (savedClip) canvas.RestoreClip(savedClip);
  };

  const double characterSpacing = std::isfinite(s.CharacterSpacing) ? s.CharacterSpacing / absSize : 0;
  const double wordSpacing = std::isfinite(s.WordSpacing) ? s.WordSpacing / absSize : 0;
  const bool composite = font->IsDescendant;
  const size_t codeBytes = composite && font->TwoByte ? 2 : 1;
  const std::string& map = font->CIDToGIDMap;
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view operand = operands[i];
    if (operand.empty() || !ShownBytes(operand, bytes, x)) continue;
    if (!composite) {
      for (const char byte : bytes) {
        const auto code = static_cast<uint8_t>(byte);
        draw(font->GlyphNames[code]);
        x += font->Widths[code] * widthScale + characterSpacing + (code == 32 ? wordSpacing : 0);
      }
      continue;
    }
    for (size_t at = 0; at + codeBytes <= bytes.size(); at += codeBytes) {
      uint32_t code = static_cast<uint8_t>(bytes[at]);
      if (codeBytes == 2) code = code << 8 | static_cast<uint8_t>(bytes[at + 1]);
      // The CIDToGIDMap's entry for the CID; a CID past its end has no glyph.
      uint32_t glyph = code;
      bool mapped = true;
      if (!map.empty()) {
        const size_t entry = 2 * static_cast<size_t>(code);
        mapped = entry + 1 < map.size();
        if (mapped)
          glyph = static_cast<uint32_t>(static_cast<uint8_t>(map[entry])) << 8 | static_cast<uint8_t>(map[entry + 1]);
      }
      if (mapped && drawing) {
        GlyphIndexName(FGlyphName, glyph);
        draw(FGlyphName);
      }
      const double width = font->CIDWidths ? font->CIDWidths->Width(code) : 1000;
      x += width / 1000 + characterSpacing;
    }
  }

  // The advance, unscaled by the horizontal scaling (the glyphs themselves were placed with it).
  TFloatMatrix advance, next;
  SetMatrix(advance, 1, 0, 0, 1, absSize * x, 0);
  MultiplyMatrix(next, advance, s.TextMatrix);
  if (IsFiniteMatrix(next)) s.TextMatrix = next;
}

}  // namespace kavrel
