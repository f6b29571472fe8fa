// The canvas target of the page renderer: the page drawn through a TPDFVarnel onto a canvas (the page
// bitmap, a metafile's recorder, the printer's page, a caller's canvas, or a layer of the renderer's
// own). User-space paths are mapped by the CTM to device space; fills and strokes in a Pattern space
// paint the pattern, and with compositing on, transparency groups, blend modes and soft masks are
// composited off the page (uPDFRendererGroups.cpp).
#pragma once

#include <vector>

#include "engine/graphics/uPDFVarnel.h"
#include "engine/render/uPDFGlyphMasks.h"
#include "engine/render/uPDFRenderTarget.h"

namespace kavrel {

class TPDFRenderer;

class TPDFCanvasTarget final : public TPDFRenderTarget {
 public:
  // The renderer and the varnel must outlive the target. composites: groups are composited (the page
  // bitmap, the printer's page, a caller's canvas, and the layers drawn for those); prints: the annotation
  // rule of printing.
  TPDFCanvasTarget(TPDFRenderer& renderer, TPDFVarnel& varnel, bool composites, bool prints = false)
      : FRenderer(renderer), FVarnel(varnel), FComposites(composites), FPrints(prints) {}
  ~TPDFCanvasTarget() override { PaintGlyphs(); }

  TPDFVarnel& Varnel() { return FVarnel; }

  bool TakesGlyphOutlines() const override { return true; }
  bool TakesImages() const override { return true; }
  bool TakesInlineImages() const override { return true; }
  bool Composites() const override { return FComposites; }
  bool DrawsImagePixels() const override { return true; }
  bool Prints() const override { return FPrints; }

  bool Concat(const TFloatMatrix&) override { return false; }

  void NewPath(TPDFContentPlace& c) override;
  void MoveTo(TPDFContentPlace& c, double x, double y) override;
  void LineTo(TPDFContentPlace& c, double x, double y) override;
  void CurveTo(TPDFContentPlace& c, double x1, double y1, double x2, double y2, double x3, double y3) override;
  void CurveToV(TPDFContentPlace& c, double x2, double y2, double x3, double y3) override;
  void CurveToY(TPDFContentPlace& c, double x1, double y1, double x3, double y3) override;
  void ClosePath(TPDFContentPlace& c) override;
  void Rectangle(TPDFContentPlace& c, double x, double y, double w, double h) override;
  void Fill(TPDFContentPlace& c, bool evenOdd) override;
  void Stroke(TPDFContentPlace& c) override;
  void FillAndStroke(TPDFContentPlace& c, bool evenOdd) override;
  void EndPath(TPDFContentPlace& c) override;
  void Clip(TPDFContentPlace& c, bool evenOdd) override;

  void Save(bool written) override;
  void Restore(TPDFContentPlace& c, bool written, TPDFRestore how) override;
  const TCanvasClip* SaveClip() override { return FVarnel.SaveClip(); }
  void RestoreClip(const TCanvasClip* clip) override {
    PaintGlyphs();
    if (clip) FVarnel.RestoreClip(clip);
  }

  void DrawImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, TPDFIndRef* reference, TPDFStream* stream) override;
  void DrawInlineImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, int32_t position) override;
  void PaintShading(TPDFContentPlace& c, std::string_view name) override;
  void DrawForm(TPDFContentPlace& c, TPDFStream* form) override;
  // The form under a CTM that can draw: composited off the page when the group rules ask for it.
  void DrawFormUnder(TPDFStream* form, const TFloatMatrix& ctm);
  void PlaceContent(TPDFObject* content, const TFloatMatrix& local, const TFloatMatrix& placed) override;

  TPDFGenericCanvas* GlyphPath() override { return &FVarnel; }
  bool GlyphView(double view[4], const TFloatMatrix*& toView) override;
  // A glyph filled in an opaque plain colour (render mode 0, no blend mode or soft mask) on a canvas that
  // paints masks is laid from the renderer's glyph masks (rasterized on first use) with its origin
  // rounded to a quarter pixel; the glyphs laid are painted together (the masks of those met first
  // rasterized together) before anything else is drawn.
  bool PlaceGlyph(const void* font, uint32_t key, std::string_view name, const TFloatMatrix& glyph,
                  const std::function<void(TPDFGenericCanvas&, const TFloatMatrix&)>& build) override;
  void BeginText(TPDFContentPlace& c) override;
  void EndText(TPDFContentPlace& c) override;

 private:
  // Paints the glyphs laid by PlaceGlyph so far.
  void PaintGlyphs();
  void PrepareStroke(const TFloatMatrix& ctm);
  void PrepareFill(int32_t rule);
  // A fill or stroke in a Pattern space paints the pattern inside the path, the state and clip put back
  // afterwards; false when the space is another or the name finds no pattern.
  bool PaintPattern(TPDFContentPlace& c, bool stroke);
  void FillPath(TPDFContentPlace& c, bool end);
  void StrokePath(TPDFContentPlace& c, bool end);
  void Point(TPDFContentPlace& c, const TFloatPoint& p);
  // Clips to the BBox of a form (or an appearance) under the matrix: a parallelogram where the matrix
  // turns or skews it. Nothing for content without a BBox. The caller's saved clip puts it back.
  void ClipToBBox(TPDFObject* content, const TFloatMatrix& m);

  TPDFRenderer& FRenderer;
  TPDFVarnel& FVarnel;
  bool FComposites;
  bool FPrints;
  std::vector<float> FDashes;  // reused by every stroke
  // The glyphs laid and not yet painted, in one colour; the outlines of the glyphs among them met first,
  // whose masks are rasterized together before they are painted.
  std::vector<TCanvasMaskPlace> FGlyphs;
  TColor FGlyphColor = 0;
  TGlyphOutlineRecorder FOutlines;
  static constexpr size_t kMaxPendingCommands = size_t{1} << 16;
  std::vector<TCanvasMaskOutline> FPending;
  std::vector<TPDFGlyphMasks::TEntry*> FPendingEntries;
  // The path begun before BT, in canvas coordinates, with its place, put back at the ET of the content
  // that held it (Owner, the place of its interpretation).
  struct THeldPath {
    bool Held = false;
    const TPDFContentPlace* Owner = nullptr;
    std::vector<TCanvasPathCommand> Commands;
    TPDFContentPlace Place;
    double X = 0, Y = 0;
  } FHeldPath;
};

}  // namespace kavrel
