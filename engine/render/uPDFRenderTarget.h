// The output interface of the page renderer. The content interpreter keeps the operator switch, the
// operand stack and the graphics state; everything it would draw it hands to one target, chosen once
// by RenderPage: paths in user space with the CTM beside them (a target maps them or writes them as they
// stand), painting and clipping, save and restore, images, shadings, forms and shown text. The targets
// built so far: the canvas target (bitmap, metafiles, printer, a caller's canvas, with the group
// compositing), the EPS target, the text target (the text funnel) and the image-list target.
//
// A target answers what it takes through its capability queries, never through a destination code:
// the interpreter asks before it decodes an image, builds glyph outlines, runs a Type 3 procedure or
// works out PostScript colours. Calls come per operator or per path, never per pixel or per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/object/uPDFMatrix.h"

namespace kavrel {

class TPDFGenericCanvas;
class TPDFImageDecoder;
class TPDFIndRef;
class TPDFObject;
class TPDFStream;
struct TCanvasClip;

// What one content's interpretation keeps for its target: the CTM (the matrix from user space to the
// target's space) and whether anything can be drawn under it, the content's own space (the parent space
// of its patterns, in the target's space), and the path being built: whether it has begun, whether it
// has a current point, that point and the start of its subpath (each target in the space it keeps them).
struct TPDFContentPlace {
  TFloatMatrix CTM;
  bool CTMUsable = true;
  TFloatMatrix Base;
  bool PathStarted = false;
  bool Point = false;
  TFloatPoint Current, SubpathStart;
  // The stamp of the content's data (0 for a page): tells its inline images from those of others.
  uint64_t ContentStamp = 0;
};

// How a restore went: a state popped, none to pop (the stack was empty: the state stays), or the q it
// matches was beyond the stack's bound and saved nothing.
enum class TPDFRestore : uint8_t { Popped, Empty, Unmatched };

class TPDFRenderTarget {
 public:
  virtual ~TPDFRenderTarget() = default;

  // ---- What the target takes --------------------------------------------------------------------------
  // Glyph outlines of shown text (into GlyphPath); false: glyphs add no outline.
  virtual bool TakesGlyphOutlines() const = 0;
  // Shown text as runs of the operands (ShowTextRun) instead of glyphs; fonts are then not rasterized.
  virtual bool TakesTextRuns() const { return false; }
  // Type 3 glyph procedures interpreted as content (DrawGlyphProcedure).
  virtual bool RunsType3Procedures() const { return !TakesTextRuns(); }
  // Image XObjects decoded and handed over (DrawImage); with KeepsEncodedImages their data kept as read.
  virtual bool TakesImages() const = 0;
  virtual bool KeepsEncodedImages() const { return false; }
  // Images drawn as pixels of the target's device: a JPEG may be decoded at the size it is drawn there.
  virtual bool DrawsImagePixels() const { return false; }
  // Inline images decoded and handed over (DrawInlineImage).
  virtual bool TakesInlineImages() const = 0;
  // Colours worked out as PostScript operators too (FillPostScript and StrokePostScript of the state).
  virtual bool WantsPostScriptColors() const { return false; }
  // Transparency groups, blend modes and soft masks composited off the page.
  virtual bool Composites() const { return false; }
  // The annotation flags read by the printing rule.
  virtual bool Prints() const { return false; }

  // ---- Matrices ----------------------------------------------------------------------------------------
  // A cm, a form's Matrix: true when the target takes the matrix itself (writes it and keeps its own),
  // so that the CTM it is handed stays; false when the interpreter applies it to the CTM.
  virtual bool Concat(const TFloatMatrix& m) = 0;
  // The content's own space for a content starting under ctm.
  virtual TFloatMatrix ContentSpace(const TFloatMatrix& ctm) const { return ctm; }
  // The space a soft mask set now is drawn in.
  virtual TFloatMatrix MaskSpace(const TFloatMatrix& ctm) const { return ctm; }

  // ---- Paths in user space -------------------------------------------------------------------------------
  virtual void NewPath(TPDFContentPlace& c) = 0;
  virtual void MoveTo(TPDFContentPlace& c, double x, double y) = 0;
  virtual void LineTo(TPDFContentPlace& c, double x, double y) = 0;
  virtual void CurveTo(TPDFContentPlace& c, double x1, double y1, double x2, double y2, double x3, double y3) = 0;
  // v: the current point is the first control point; y: the end point is the second.
  virtual void CurveToV(TPDFContentPlace& c, double x2, double y2, double x3, double y3) = 0;
  virtual void CurveToY(TPDFContentPlace& c, double x1, double y1, double x3, double y3) = 0;
  virtual void ClosePath(TPDFContentPlace& c) = 0;
  virtual void Rectangle(TPDFContentPlace& c, double x, double y, double w, double h) = 0;
  // Painting ends the path; the interpreter's graphics state gives colours, pen and alphas.
  virtual void Fill(TPDFContentPlace& c, bool evenOdd) = 0;
  virtual void Stroke(TPDFContentPlace& c) = 0;
  virtual void FillAndStroke(TPDFContentPlace& c, bool evenOdd) = 0;
  virtual void EndPath(TPDFContentPlace& c) = 0;
  // W and W*: the path clips once it ends.
  virtual void Clip(TPDFContentPlace& c, bool evenOdd) = 0;

  // ---- The graphics state ------------------------------------------------------------------------------
  // A state pushed (written: by q rather than by the interpreter's own brackets).
  virtual void Save(bool written) = 0;
  // A restore (written: by Q), the CTM restored already.
  virtual void Restore(TPDFContentPlace& c, bool written, TPDFRestore how) = 0;
  // The brackets of a Do, outside the state's own save and restore.
  virtual void BeginXObject() {}
  virtual void EndXObject(TPDFContentPlace& c) { (void)c; }
  // Line width, cap, join and dash as they change (w, J, j, d and gs).
  virtual void LineWidthSet(double width) { (void)width; }
  virtual void LineCapSet(int32_t cap) { (void)cap; }
  virtual void LineJoinSet(int32_t join) { (void)join; }
  virtual void DashSet() {}
  // The clip as it stands, to be put back after a content that may change it (nullptr: nothing kept).
  virtual const TCanvasClip* SaveClip() { return nullptr; }
  virtual void RestoreClip(const TCanvasClip* clip) { (void)clip; }

  // ---- Images, shadings, forms ----------------------------------------------------------------------------
  // An image XObject (found under the reference, nullptr for a direct stream) in the unit square.
  virtual void DrawImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, TPDFIndRef* reference, TPDFStream* stream) = 0;
  // An inline image found at the position of the content.
  virtual void DrawInlineImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, int32_t position) = 0;
  // "sh": the Shading resource of the name (with its "/") over the clip.
  virtual void PaintShading(TPDFContentPlace& c, std::string_view name) = 0;
  // A form XObject whose Matrix is applied already (to the CTM, or taken by Concat).
  virtual void DrawForm(TPDFContentPlace& c, TPDFStream* form) = 0;
  // A content placed by a matrix of its own (an annotation's appearance, a Type 3 glyph): local is the
  // placement in the current user space, placed that placement under the CTM.
  virtual void PlaceContent(TPDFObject* content, const TFloatMatrix& local, const TFloatMatrix& placed) = 0;

  // ---- Text ------------------------------------------------------------------------------------------
  // Where glyph outlines go (in the target's space), when TakesGlyphOutlines.
  virtual TPDFGenericCanvas* GlyphPath() { return nullptr; }
  // Where glyphs can show: the bounds (left, top or bottom, right, bottom or top) in the space toView
  // maps the target's space to (nullptr: the target's own); false when nothing can show.
  virtual bool GlyphView(double view[4], const TFloatMatrix*& toView) {
    (void)view;
    toView = nullptr;
    return false;
  }
  // A glyph of a font (its rasterizer, the glyph's key and name) under the matrix, for a target that
  // writes each glyph's outline once and places it again: true when the target added the glyph to its
  // glyph path itself (build gives the outline under a matrix onto a canvas); false, and the outline
  // goes to GlyphPath as usual. Not asked for glyphs that clip.
  virtual bool PlaceGlyph(const void* font, uint32_t key, std::string_view name, const TFloatMatrix& glyph,
                          const std::function<void(TPDFGenericCanvas&, const TFloatMatrix&)>& build) {
    (void)font;
    (void)key;
    (void)name;
    (void)glyph;
    (void)build;
    return false;
  }
  // A show began a new path of glyphs (every render mode but 7): the path's current point is gone.
  virtual void GlyphPathBegun(TPDFContentPlace& c) { (void)c; }
  // False once the target takes no more (its output is full): no glyph is drawn then.
  virtual bool TakesMore() const { return true; }
  // The pieces of text of a show, when TakesTextRuns.
  virtual void ShowTextRun(const TFloatMatrix& ctm, const std::string_view* operands, size_t count) {
    (void)ctm;
    (void)operands;
    (void)count;
  }
  // BT: a path begun before it and not yet painted goes on after ET, where an operator may paint it (as
  // the readers keep it); a target whose glyph outlines share the path keeps it aside meanwhile.
  virtual void BeginText(TPDFContentPlace& c) { (void)c; }
  // ET: the clip of the text object's clipping glyphs.
  virtual void EndText(TPDFContentPlace& c) = 0;
};

}  // namespace kavrel
