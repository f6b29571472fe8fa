// The EPS target of the page renderer: the page written onto the renderer's EPSCanvas. BeginDocument
// with the page box (left, bottom, right, top), the content with its coordinates as written and cm, q/Q,
// w, J, j, d and the colours as PostScript operators (line caps and joins limited to 0..2, a segment
// without a current point left out), glyph outlines through the canvas operations, images through
// DrawImageData, then EndDocument. Every page starts from "0 setgray" for fill and stroke. A page turned
// by /Rotate (or ExtraRotation) gets the box (0, 0, width, height) of the page as shown and a first cm
// that turns it. A form's Matrix is written as a cm and its BBox as a clip; annotation appearances and
// Type 3 glyphs are placed by a cm of their own between q and Q. Image keys are unique: "12.0.R" for a
// reference, "Direct" and the data stamp for a direct stream, "Inline", the content's data stamp and the
// position for an inline image (painted between q and Q, which keep its colour space from what follows).
//
// The target takes every matrix itself: the CTM the interpreter hands it stays the current user space,
// and the target keeps that space in page space, the bounds of the clip in page space and the path
// written since the last new path (recorded in page space), with a save stack of its own.
//
// Glyph outlines (of fonts other than Type 3, shown in a render mode that does not clip, in a colour
// space other than Pattern) are written once a page as a procedure "/G<n> { ... } def" of the outline
// under the glyph's first matrix without its offset, and each glyph as "[ matrix ] G<n>", the matrix
// that takes that outline to the glyph's place (at most kMaxGlyphProcedures procedures; none is begun
// inside a pattern cell, whose procedures run later). The procedure adds to the path under the matrix
// and leaves the CTM as it found it.
//
// Axial and radial shadings are written as PostScript shading dictionaries: "sh" as shfill, a shading
// pattern as a PatternType 2 pattern. Their function is written as it is when the colour space is
// DeviceGray, DeviceRGB or DeviceCMYK (or an ICCBased space of 1, 3 or 4 components) and the function
// is exponential (type 2) or stitches such functions (type 3); any other function, or colour space, is
// sampled at kShadingSamples points of the Domain into a sampled function (in the device space, or as
// RGB). Tiling patterns are written with makepattern: the cell's content once, as the PaintProc of a
// pattern (an uncoloured one with its colour given at each use through [/Pattern /DeviceRGB]), an
// instance made once per pattern and placement on the page (at most kMaxPatternInstances kept; beyond
// them each use makes its own). The cell starts from the default graphics state; an uncoloured cell
// writes no colour of its own and leaves out its shadings and images. Cells nest as deep as the
// renderer's kMaxPatternDepth; deeper ones paint nothing.
//
// What PostScript cannot say natively is drawn by a canvas target onto a layer of the area (at
// kPaintResolution dots per inch, at most kMaxPaintPixels pixels: fewer dots per inch for a larger area)
// and placed as an image under the clip, with its coverage as the mask where it leaves pixels uncovered
// (dithered to one bit, so that partial coverage shows as a share of the pixels): other shadings of
// "sh" over the clip's bounds, and fills and strokes in a Pattern space of other shadings inside their
// path (q, the path, W n, the image, Q).
//
// Compositing needs what lies below: a page that paints anything with a fill or stroke alpha below 1
// (ca, CA), under a soft mask or a blend mode other than Normal, an image whose own soft mask holds
// opacities between 0 and 1, or a stencil mask filled with a pattern is written as one image of the whole page, drawn
// by a canvas target over white paper as the page bitmap is (at kPageResolution dots per inch, at most kMaxPagePixels
// pixels; no mask, so no dithering). The page is interpreted once as PostScript; when it meets such content it is
// interpreted again onto the layer. Text render modes as the EPS column has them: 4 to 6 paint as 0 to 2, 3 and 7 paint
// nothing, and 4 to 7 clip what follows ET.
//
// Bounds: one image takes at most kMaxImagePixels pixels (a larger one is written shrunk), the painted
// images of a page at most kMaxPagePaintPixels pixels in all (what lies beyond paints nothing), a
// recorded path kMaxPathCommands commands (beyond them the painted area is the bounds of what was
// recorded), the text TPDFEPSExport::MaxTextBytes; a q beyond the renderer's kMaxStateDepth is not
// written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/graphics/uPDFVarnel.h"
#include "engine/render/uPDFEPS.h"
#include "engine/render/uPDFRenderTarget.h"

namespace kavrel {

class TPDFCanvasTarget;
class TPDFDictionary;
class TPDFRenderer;

class TPDFEPSTarget final : public TPDFRenderTarget {
 public:
  static constexpr double kPaintResolution = 150.0;
  static constexpr int64_t kMaxPaintPixels = int64_t{1} << 22;
  static constexpr double kPageResolution = 300.0;
  static constexpr int64_t kMaxPagePixels = int64_t{1} << 23;
  static constexpr int64_t kMaxImagePixels = TPDFEPSExport::kMaxImagePixels;
  static constexpr int64_t kMaxPagePaintPixels = int64_t{1} << 26;
  static constexpr size_t kMaxPathCommands = size_t{1} << 20;
  static constexpr int32_t kShadingSamples = 256;
  static constexpr size_t kMaxPatternInstances = 256;
  static constexpr size_t kMaxGlyphProcedures = 65536;

  explicit TPDFEPSTarget(TPDFRenderer& renderer);

  // Writes the page of the box (X1 left, Y1 top, X2 right, Y2 bottom) turned by the renderer's Rotation.
  void RenderPage(TPDFDictionary* page, const TFloatRect& box);

  bool TakesGlyphOutlines() const override { return true; }
  bool TakesImages() const override { return true; }
  bool TakesInlineImages() const override { return true; }
  bool WantsPostScriptColors() const override { return true; }

  bool Concat(const TFloatMatrix& m) override;
  TFloatMatrix ContentSpace(const TFloatMatrix&) const override { return FSpace.Matrix; }
  TFloatMatrix MaskSpace(const TFloatMatrix&) const override { return FSpace.Matrix; }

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
  void BeginXObject() override;
  void EndXObject(TPDFContentPlace& c) override;
  void LineWidthSet(double width) override;
  void LineCapSet(int32_t cap) override;
  void LineJoinSet(int32_t join) override;
  void DashSet() override;

  void DrawImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, TPDFIndRef* reference, TPDFStream* stream) override;
  void DrawInlineImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, int32_t position) override;
  void PaintShading(TPDFContentPlace& c, std::string_view name) override;
  void DrawForm(TPDFContentPlace& c, TPDFStream* form) override;
  void PlaceContent(TPDFObject* content, const TFloatMatrix& local, const TFloatMatrix& placed) override;

  TPDFGenericCanvas* GlyphPath() override { return &FGlyphs; }
  bool GlyphView(double view[4], const TFloatMatrix*& toView) override;
  void GlyphPathBegun(TPDFContentPlace& c) override { c.Point = false; }
  bool PlaceGlyph(const void* font, uint32_t key, std::string_view name, const TFloatMatrix& glyph,
                  const std::function<void(TPDFGenericCanvas&, const TFloatMatrix&)>& build) override;
  bool TakesMore() const override;
  void EndText(TPDFContentPlace& c) override;

 private:
  // The glyph outlines: written through the EPS canvas's canvas operations (in the user space of the
  // text) and recorded in page space with the path.
  class TGlyphWriter final : public TPDFOutlineCanvas {
   public:
    explicit TGlyphWriter(TPDFEPSTarget& target) : FTarget(target) {}
    void NewPath() override;
    void MoveTo(double x, double y) override;
    void LineTo(double x, double y) override;
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override;
    void QuadraticCurveTo(double cx, double cy, double x, double y) override;
    void ClosePath() override;

   private:
    TPDFEPSTarget& FTarget;
    // Whether the path has a current point: a segment without one starts a figure at its end instead, as
    // PostScript has no segment without a current point.
    bool FPoint = false;
  };
  // The user space in page space (what the cm, form and glyph matrices written so far make of it), and
  // the bounds of the clip in page space (left, bottom, right, top): saved and restored with the state.
  struct TSpace {
    TFloatMatrix Matrix;
    double Clip[4] = {0, 0, 0, 0};
  };

  bool PathBounds(double box[4]) const;
  void Record(uint8_t kind, double x1 = 0, double y1 = 0, double x2 = 0, double y2 = 0, double x3 = 0, double y3 = 0);
  void WriteNewPath();
  void WriteMoveTo(double x, double y);
  void WriteLineTo(double x, double y);
  void WriteClosePath();
  void WriteClip(bool evenOdd);
  void ClipBox(const double box[4]);
  // Fill and stroke by the colour, or in a Pattern space by the pattern (base: the content's own space).
  void FillPattern(bool evenOdd, const TFloatMatrix& base);
  void StrokePattern(const TFloatMatrix& base);
  // One image painted into the unit square of the user space under the key.
  void Image(const TBitmap& image, const TBitmap* mask, std::string_view key);
  // What paint draws (through a canvas target on a bitmap layer whose matrix maps page space to it)
  // painted as an image over the page-space box within the clip's bounds; clipRule 0 or 1 first clips to
  // the current path (even-odd or winding). False when nothing was painted (an empty area, the page's
  // budget spent).
  // The layer is drawn at resolution dots per inch (fewer for more than maxPixels pixels); overPaper
  // lays it over white and writes no mask.
  bool PaintAsImage(const double box[4], int32_t clipRule,
                    const std::function<void(TPDFCanvasTarget&, const TFloatMatrix&)>& paint,
                    double resolution = kPaintResolution, int64_t maxPixels = kMaxPaintPixels, bool overPaper = false);
  // Notes content that needs compositing: a fill (or stroke) painted with an alpha below 1, under a soft
  // mask or a blend mode; the page is then written as one image.
  void NoteCompositing(bool fill, bool stroke);
  // The page written anew as one image of the page drawn by a canvas target.
  // What a page's writing starts from: no path, paints, patterns or glyph procedures, the page's matrix
  // and box (FStart, FBox) as the space, an empty stack.
  void StartPageState();
  void WritePageAsImage(TPDFDictionary* page);
  // Notes an image that needs compositing: drawn with an alpha below 1, under a soft mask or a blend
  // mode, with a soft mask of its own that holds partial opacities, or a stencil filled with a pattern.
  void NoteImage(const TPDFImageDecoder& decoder);
  // A fill (or stroke) in a Pattern space: the pattern painted inside the path; base is the content's
  // own space in page space. False for a name that finds no pattern.
  bool PaintPattern(bool stroke, int32_t rule, const TFloatMatrix& base);
  // A form that needs compositing (the page is then written as one image); false when it is to be
  // written as content.
  bool PaintForm(TPDFStream* form);
  // The PostScript shading dictionary of an axial or radial shading, in lines split by "\n"; false for
  // other shadings and for what cannot be read.
  bool ShadingText(TPDFObject* shading, std::string& text);
  // The colour of a fill (or stroke) in a Pattern space set to a PostScript pattern: kPatternSet when
  // the path is then to be painted as usual, kPatternNone when it paints nothing, kPatternUnsaid when
  // the pattern is to be painted as an image.
  enum TPatternWritten : uint8_t { kPatternSet, kPatternNone, kPatternUnsaid };
  TPatternWritten WritePatternColor(bool stroke, const TFloatMatrix& base);
  // Writes "/<name> << pattern >> [ matrix ] makepattern def" for the tiling pattern whose space is
  // placed in page space; false when it paints nothing.
  bool WriteTilingPattern(TPDFStream* pattern, const TFloatMatrix& placed, const TFloatMatrix& relative,
                          const std::string& name);
  // Lines split by "\n".
  void WriteLines(std::string_view text);

  TPDFRenderer& R;
  TPDFEPSExport& FEPS;
  TGlyphWriter FGlyphs{*this};
  TSpace FSpace;
  std::vector<TSpace> FStack;
  std::vector<TPDFPathCommand> FPath;  // since the last new path, page space
  TFloatMatrix FStart;                 // the page's first user space in EPS space (its rotation)
  double FBox[4] = {0, 0, 0, 0};       // the bounding box of the EPS page
  int64_t FPaintPixels = 0;            // pixels of the page's painted images so far
  int32_t FPaintCount = 0;             // keys of the painted images
  // The PostScript pattern instances of the page: the pattern object and its space in page space.
  struct TPatternInstance {
    const TPDFObject* Pattern;
    TFloatMatrix Placed;
    std::string Name;
  };
  std::vector<TPatternInstance> FPatterns;
  // The glyph outlines written as procedures: their number and the inverse of the matrix they were
  // built under, by font, key and name.
  struct TGlyphProcedure {
    int32_t Number;
    TFloatMatrix Inverse;
  };
  std::unordered_map<std::string, TGlyphProcedure> FGlyphProcedures;
  std::string FGlyphKey;      // the key of the glyph being placed, its buffer kept from glyph to glyph
  int32_t FPatternCount = 0;  // names of the instances written
  bool FUncoloured = false;   // inside the cell of an uncoloured tiling pattern
  bool FCompositing = false;  // the page met content that PostScript cannot composite
};

}  // namespace kavrel
