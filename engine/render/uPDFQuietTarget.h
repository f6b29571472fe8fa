// The base of the page renderer's targets that paint nothing (the text and the image-list targets):
// paths, paints, clips, the state's brackets and shadings go nowhere, while forms and placed contents
// (annotation appearances, Type 3 glyphs) are interpreted for what they hold.
#pragma once

#include "engine/render/uPDFRenderTarget.h"

namespace kavrel {

class TPDFRenderer;

class TPDFQuietTarget : public TPDFRenderTarget {
 public:
  explicit TPDFQuietTarget(TPDFRenderer& renderer) : R(renderer) {}

  bool TakesGlyphOutlines() const override { return false; }
  bool TakesInlineImages() const override { return false; }
  bool Concat(const TFloatMatrix&) override { return false; }

  void NewPath(TPDFContentPlace& c) override { c.PathStarted = true; }
  void MoveTo(TPDFContentPlace& c, double, double) override { c.PathStarted = true; }
  void LineTo(TPDFContentPlace&, double, double) override {}
  void CurveTo(TPDFContentPlace&, double, double, double, double, double, double) override {}
  void CurveToV(TPDFContentPlace&, double, double, double, double) override {}
  void CurveToY(TPDFContentPlace&, double, double, double, double) override {}
  void ClosePath(TPDFContentPlace&) override {}
  void Rectangle(TPDFContentPlace& c, double, double, double, double) override { c.PathStarted = true; }
  void Fill(TPDFContentPlace& c, bool) override { EndPath(c); }
  void Stroke(TPDFContentPlace& c) override { EndPath(c); }
  void FillAndStroke(TPDFContentPlace& c, bool) override { EndPath(c); }
  void EndPath(TPDFContentPlace& c) override { c.PathStarted = false; }
  void Clip(TPDFContentPlace&, bool) override {}
  void Save(bool) override {}
  void Restore(TPDFContentPlace&, bool, TPDFRestore) override {}

  void DrawInlineImage(TPDFContentPlace&, TPDFImageDecoder&, int32_t) override {}
  void PaintShading(TPDFContentPlace&, std::string_view) override {}
  void DrawForm(TPDFContentPlace& c, TPDFStream* form) override;
  void PlaceContent(TPDFObject* content, const TFloatMatrix& local, const TFloatMatrix& placed) override;
  void EndText(TPDFContentPlace& c) override;

 protected:
  TPDFRenderer& R;
};

}  // namespace kavrel
