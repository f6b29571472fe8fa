// The class library's drawing canvas, over cairo: a canvas is made on one of our bitmaps, on a metafile
// recorder (a page bitmap that becomes an EMF or placeable WMF picture), or on a caller's cairo context.
// It draws paths (filled with the winding or even-odd rule, stroked with width, caps, joins, miter limit
// and dashes), clips to paths (intersecting; saved and restored as values), solid colours with alpha,
// bitmaps under an affine matrix (nearest or smooth; laid over the target with a PDF blend mode, which
// cairo composites on the target's own pixels), and text from the outlines of installed fonts.
//
// cairo is loaded on the first canvas made (platform/pfLazyLibrary.h), so a process that draws nothing
// never maps it or what it pulls in (X11, xcb, pixman). Without it a canvas cannot be made: ECanvasError.
// A program that links cairo in (platform/linked) draws with that one and loads nothing; a caller's
// context handed to such a program's canvas must come from the same linked-in cairo.
//
// What the canvas never hands cairo, since a cairo context in error stays so for the rest of the page:
// a path with a coordinate that is not finite (the path paints nothing), a bitmap matrix that is singular
// or not finite (the bitmap is not drawn), a dash pattern that is negative, not finite or all zero
// (stroked solid). Coordinates are clamped to +-kMaxCanvasCoordinate, within cairo's fixed-point range.
// A dash pattern whose period is below one device pixel is stroked solid, and at most kMaxDashEntries
// entries are used (the first ones, cut to an even count), so no dash array makes a stroke cost seconds.
// cairo's status is checked after each drawing; a context of our own that fails is made again on the
// same surface with the clip put back, a caller's context is left alone and the canvas stops drawing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pfBitmap.h"
#include "platform/pfMetafile.h"
#include "platform/pfSysUtils.h"

typedef struct _cairo cairo_t;

namespace kavrel {

struct TFontFaceRequest;

// A canvas that cannot be made: cairo missing, a target too large or empty, a surface cairo refuses.
class ECanvasError : public Exception {
 public:
  using Exception::Exception;
};

// cairo's image surfaces hold at most this many pixels a side.
constexpr int32_t kMaxCanvasSide = 32767;
// Dash entries used of a longer dash array.
constexpr size_t kMaxDashEntries = 64;
// Coordinates beyond this are clamped (cairo keeps 24.8 fixed-point numbers).
constexpr double kMaxCanvasCoordinate = 4194304.0;

// Whether cairo can be loaded (it is loaded by this call when it was not yet).
bool CanvasLibraryAvailable();

enum class TCanvasFillRule : uint8_t { EvenOdd = 0, Winding = 1 };

// How DrawLayer lays a bitmap over what the target holds: source over (Normal) or one of the PDF blend
// modes, in the PDF format's order. cairo composites them on the target's own pixels, so they work on
// any target, a caller's context too.
enum class TCanvasBlend : uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity
};

// How DrawPixels reads the rows of a 32-bit bitmap: opaque (the fourth byte is never read) or with cairo's
// premultiplied alpha in the fourth byte (no colour byte above it).
enum class TCanvasPixels : uint8_t { Opaque, Premultiplied };

// An affine matrix (A, B, C, D, E, F) mapping (x, y) to (A x + C y + E, B x + D y + F).
struct TCanvasMatrix {
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
};

// The whole device pixels an upright (or quarter-turned) image's side from one device position to another
// covers, as a bitmap canvas lays images: every pixel its edges touch, a hair's width past a pixel edge not counted,
// and at least one. Lo and Hi are pixel edges (Lo < Hi, possibly not finite for a position that is not).
struct TPixelSpan {
  double Lo, Hi;
};
TPixelSpan PixelSpan(double from, double to);

// The pen of a stroke. Cap and join take the PDF codes: cap 0 butt, 1 round, 2 projecting square; join 0
// miter, 1 round, 2 bevel; empty dashes are solid.
// The width and dash lengths are lengths of the pen's space, whose A, B, C and D map them onto the
// canvas (E and F are not read): the identity strokes with a round pen of device pixels; another
// matrix with the pen it maps the round one to (an ellipse under unequal scales). A space that maps
// onto less than a line (its determinant near 0) counts as the identity.
struct TCanvasPen {
  double Width = 1.0;
  int32_t Cap = 0;
  int32_t Join = 0;
  double MiterLimit = 10.0;
  std::vector<double> Dashes;
  double DashPhase = 0.0;
  TCanvasMatrix Space;
};

// One command of a path, in the canvas's coordinates.
struct TCanvasPathCommand {
  enum : uint8_t { Move, Line, Curve, Close } Kind = Move;
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0;
};

// The box {x1, y1, x2, y2} of the commands' points, control points included; x1 > x2 when there are
// none.
inline void CanvasPathBox(const std::vector<TCanvasPathCommand>& commands, double box[4]) {
  box[0] = box[1] = HUGE_VAL;
  box[2] = box[3] = -HUGE_VAL;
  const auto grow = [box](double x, double y) {
    box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
  };
  for (const TCanvasPathCommand& c : commands) {
    if (c.Kind == TCanvasPathCommand::Close) continue;
    grow(c.X1, c.Y1);
    if (c.Kind == TCanvasPathCommand::Curve) grow(c.X2, c.Y2), grow(c.X3, c.Y3);
  }
}

// Adds the commands to the path of a target with the canvas's path calls (a TCanvas or a drawing canvas
// of the engine), each point moved by (dx, dy).
template <class TTarget>
void AppendCanvasPath(TTarget& target, const std::vector<TCanvasPathCommand>& commands, double dx, double dy) {
  for (const TCanvasPathCommand& c : commands) {
    switch (c.Kind) {
      case TCanvasPathCommand::Move:
        target.MoveTo(c.X1 + dx, c.Y1 + dy);
        break;
      case TCanvasPathCommand::Line:
        target.LineTo(c.X1 + dx, c.Y1 + dy);
        break;
      case TCanvasPathCommand::Curve:
        target.CurveTo(c.X1 + dx, c.Y1 + dy, c.X2 + dx, c.Y2 + dy, c.X3 + dx, c.Y3 + dy);
        break;
      case TCanvasPathCommand::Close:
        target.ClosePath();
        break;
    }
  }
}

struct TGlyphOutline;

// Appends the glyph's outline (pfFontFaces.h) as path commands with its origin at (0, 0) and y growing
// downwards, as the canvas draws text: a figure per polygon, its quadratic splines as cubics, each figure
// closed. AppendCanvasPath then places it at a pen position.
void AppendGlyphOutline(const TGlyphOutline& outline, std::vector<TCanvasPathCommand>& commands);

// A coverage mask: one byte a pixel (0 uncovered to 255 covered), Width bytes a row, its top-left pixel
// Left and Top pixels from the whole pixel the path was rasterized against (TCanvas::PathMasks).
struct TCanvasMask {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<uint8_t> Coverage;
};

// The box of the mask of commands [first, last) (canvas coordinates) grown to whole pixels: its Left, Top,
// Width and Height, its coverage left empty. False, the mask empty, for no commands, a coordinate that
// is not finite or a box above maxSide pixels a side.
bool CanvasMaskBox(const std::vector<TCanvasPathCommand>& commands, size_t first, size_t last, int32_t maxSide,
                   TCanvasMask& mask);

// An outline to rasterize: commands [First, Last) of a list, into the mask (TCanvas::PathMasks).
struct TCanvasMaskOutline {
  size_t First = 0, Last = 0;
  TCanvasMask* Mask = nullptr;
};

// A mask laid with the pixel it was rasterized against at (X, Y) (TCanvas::FillMasks).
struct TCanvasMaskPlace {
  const TCanvasMask* Mask = nullptr;
  int32_t X = 0, Y = 0;
};

// A path as the canvas keeps it.
struct TCanvasPath {
  std::vector<TCanvasPathCommand> Commands;
  bool Finite = true;  // false once a coordinate was not finite: such a path paints nothing
};

// A clip as a value: the paths intersected since the canvas was made, each with its fill rule. The
// empty clip is the whole target (for a caller's context: the clip the caller had). The paths are shared
// between copies, so keeping many saved clips costs a pointer a path each.
struct TCanvasClip {
  std::vector<std::pair<std::shared_ptr<const TCanvasPath>, TCanvasFillRule>> Paths;
};

// A picture being recorded: a page bitmap (24 bits, white) that a canvas draws on, written as a metafile
// of one stretched bitmap when the drawing is done.
class TMetafileRecorder {
 public:
  // Raises ECanvasError for a size outside 1..kMaxCanvasSide or units per inch outside 1..32767.
  TMetafileRecorder(TMetafileKind kind, int32_t width, int32_t height, int32_t unitsPerInch = 72);

  TMetafileKind Kind() const { return FKind; }
  int32_t UnitsPerInch() const { return FUnitsPerInch; }
  TBitmap& Page() { return FPage; }
  const TBitmap& Page() const { return FPage; }
  // The metafile's bytes (call once the canvas on the recorder is flushed or gone).
  std::string Bytes() const;
  // Loads the recorded metafile into the metafile object; false when it does not read.
  bool SaveTo(TMetafile& metafile) const;

 private:
  TMetafileKind FKind;
  int32_t FUnitsPerInch;
  TBitmap FPage;
};

class TCanvas {
 public:
  // On a bitmap, which must outlive the canvas and keep its size while it lives. A 32-bit bitmap is
  // drawn in place (its fourth byte is cairo's after drawing); other formats are drawn on a surface of
  // the canvas's own and written back by Flush and by the destructor (indexed formats take the nearest
  // palette entry). Raises ECanvasError for an empty bitmap or a side above kMaxCanvasSide.
  explicit TCanvas(TBitmap& bitmap);
  // On a recorder's page.
  explicit TCanvas(TMetafileRecorder& recorder);
  // On a caller's context, drawing in its current user space over its clip: its state and its current
  // path are saved now and restored by the destructor; the caller keeps owning it. Raises ECanvasError
  // for a null context or one in error.
  explicit TCanvas(cairo_t* context);
  // ---- Transparent targets -----------------------------------------------------------------------------
  // On a 32-bit bitmap that starts transparent (every byte is set to 0): drawn in place as cairo's
  // premultiplied ARGB (bytes blue, green, red, alpha; no colour byte above the alpha), so what is drawn
  // keeps its coverage in the fourth byte and the picture can be laid over another (patterns, masks).
  // Raises ECanvasError for a bitmap that is not 32 bits a pixel, empty, or above kMaxCanvasSide a side.
  enum class TBackground : uint8_t { Transparent };
  TCanvas(TBitmap& bitmap, TBackground background);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // The target's size in pixels (0 for a caller's context).
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // False once a caller's context went into error (nothing more is drawn); the message says why.
  bool Healthy() const { return FHealthy; }
  const std::string& LastError() const { return FLastError; }

  // Anti-aliased edges (the default) or none.
  void SetAntiAlias(bool on);
  bool AntiAlias() const { return FAntiAlias; }

  // ---- The path --------------------------------------------------------------------------------------
  void NewPath();
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void ClosePath();
  void Rectangle(double x, double y, double width, double height);
  // The ellipse inside the box, as four Bezier arcs, a figure of its own.
  void Ellipse(double x1, double y1, double x2, double y2);
  const TCanvasPath& Path() const { return FPath; }

  // ---- Painting (the path stays) ----------------------------------------------------------------------
  void Fill(TColor color, double alpha, TCanvasFillRule rule);
  void Stroke(TColor color, double alpha, const TCanvasPen& pen);
  // Fills the rectangle with the colour, opaque, without anti-aliasing and whatever the path.
  void FillRect(double x1, double y1, double x2, double y2, TColor color);

  // ---- Coverage masks (glyphs rasterized once and laid again) ------------------------------------------
  // Whether masks paint as the canvas's fills do: anti-aliased, on pixels of the canvas's own (a caller's
  // context may be in any user space).
  bool PaintsMasks() const;
  // Rasterizes each outline (its commands, in canvas coordinates, filled by the rule and anti-aliased
  // as Fill does) into its mask, whose box CanvasMaskBox set: the outlines are laid side by side on a
  // strip and filled together, a strip at a time; the canvas's own path and clip are not touched. Every
  // mask gets its coverage; false when some stayed clear (cairo failed, or a box too large for the strip).
  bool PathMasks(const std::vector<TCanvasPathCommand>& commands, const TCanvasMaskOutline* outlines, size_t count,
                 TCanvasFillRule rule);
  // Paints the colour with the alpha through the masks under the clip, as Fill paints a path: masks that
  // overlap add their coverage (up to full). Masks lying near each other are laid together and painted at
  // once, so the pixels painted stay within a few times the masks' own.
  void FillMasks(const TCanvasMaskPlace* places, size_t count, TColor color, double alpha);

  // ---- Clipping ----------------------------------------------------------------------------------------
  // The clip becomes its intersection with the path (filled by the rule).
  void Clip(TCanvasFillRule rule);
  const TCanvasClip& SaveClip() const { return FClip; }
  void RestoreClip(const TCanvasClip& clip);
  // Counts the changes of the clip (Clip and RestoreClip).
  uint64_t ClipGeneration() const { return FClipGeneration; }
  // The clip's bounding box in the canvas's coordinates; false when it is empty.
  bool ClipBounds(double& x1, double& y1, double& x2, double& y2) const;
  // The same for a saved clip (the current clip stays).
  bool ClipBounds(const TCanvasClip& clip, double& x1, double& y1, double& x2, double& y2);
  // Whether any part of the rectangle lies inside the clip's bounding box.
  bool IsRectVisible(double x, double y, double width, double height) const;

  // ---- Bitmaps and text --------------------------------------------------------------------------------
  // Draws the bitmap's pixel square (0, 0)-(width, height) mapped by the matrix. smooth filters bilinearly
  // (nearest pixel otherwise); useAlpha takes the fourth byte of a 32-bit bitmap as its (straight) alpha;
  // alpha scales the whole. False, drawing nothing, for an empty bitmap, a side above kMaxCanvasSide, a
  // matrix that is not finite or singular (the image would cover less than a millionth of a pixel).
  bool DrawBitmap(const TBitmap& bitmap, const TCanvasMatrix& matrix, bool smooth, bool useAlpha, double alpha = 1.0);
  // Draws a 32-bit bitmap as DrawBitmap does, its rows read in place as the pixels say (no copy is made),
  // filtered as the matrix draws it: an image enlarged along both axes (or drawn at most two pixels short
  // of its size) keeps its sample edges (nearest pixel) unless interpolate is set; one reduced along either
  // axis, or any with interpolate, is smoothed.
  // False, drawing nothing, where DrawBitmap is false and for a bitmap that is not 32 bits a pixel.
  bool DrawPixels(const TBitmap& bitmap, const TCanvasMatrix& matrix, TCanvasPixels pixels, bool interpolate);
  // Paints the colour through an 8-bit bitmap of opacities (255 paints the colour whole, 0 leaves the target),
  // its rows read in place, laid and filtered as DrawPixels lays a 32-bit bitmap. False, drawing nothing,
  // where DrawPixels is false and for a bitmap that is not 8 bits a pixel.
  bool DrawOpacityPixels(const TBitmap& opacity, const TCanvasMatrix& matrix, TColor color, bool interpolate);
  // As DrawBitmap, smooth and with the fourth byte of a 32-bit bitmap as its straight alpha, the result
  // composited onto the target by the blend mode (B(Cb, Cs) weighted by both alphas, as the PDF format
  // composites). The separable modes per channel, Hue, Saturation, Color and Luminosity through the luma
  // 0.30 R + 0.59 G + 0.11 B.
  bool DrawLayer(const TBitmap& bitmap, const TCanvasMatrix& matrix, TCanvasBlend blend);
  // Draws the text with its baseline starting at (x, y) (y grows downwards), size pixels to the em, from
  // the outlines of the installed face the request finds. False when no face can be read.
  bool TextOut(double x, double y, const std::u16string& text, const TFontFaceRequest& font, double size, TColor color,
               double alpha = 1.0);

  // Makes the drawing visible in the target: written back into a bitmap that is not drawn in place.
  void Flush();

  // ---- Reading back ------------------------------------------------------------------------------------
  // Copies the target's pixels of the rectangle with its top-left corner at (left, top) and the
  // bitmap's size into the bitmap (32 bits, straight alpha: 255 on an opaque target); what lies outside
  // the target becomes transparent. False, the bitmap untouched, on a caller's context (its pixels are
  // not ours to read) and for an empty or non-32-bit bitmap.
  bool ReadPixels(int32_t left, int32_t top, TBitmap& pixels);
  // Whether ReadPixels can read the target: false on a caller's context.
  bool Readable() const;
  // The canvas made on this thread that draws on the bitmap (or a recorder's page) now; nullptr when none.
  static TCanvas* Drawing(const TBitmap& bitmap);

 private:
  struct TCairo;
  void Open(int32_t width, int32_t height);
  // Copied: any bitmap, converted; Opaque and Premultiplied: 32-bit rows in place; Opacity: 8-bit rows in place,
  // the opacities the colour is painted through.
  enum class TSource : uint8_t { Copied, Opaque, Premultiplied, Opacity };
  bool PaintBitmap(const TBitmap& bitmap, const TCanvasMatrix& matrix, bool smooth, TSource source, bool useAlpha,
                   double alpha, TCanvasBlend blend, TColor color = 0);
  // The matrix and filter DrawPixels and DrawOpacityPixels lay their rows by.
  bool PaintInPlace(const TBitmap& bitmap, const TCanvasMatrix& matrix, TSource source, bool interpolate, TColor color);
  void Replay(const TCanvasPath& path) const;
  void ApplyClip() const;
  // Paints the colour through the masks laid together in the box (x1, y1)-(x2, y2), within the target.
  void PaintMaskGroup(const TCanvasMaskPlace* places, size_t count, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      TColor color, double alpha);
  bool Check(const char* what);

  std::unique_ptr<TCairo> F;
  TBitmap* FBitmap = nullptr;
  bool FInPlace = false;
  bool FTransparent = false;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FAntiAlias = true;
  bool FHealthy = true;
  std::string FLastError;
  TCanvasPath FPath;
  TCanvasClip FClip;
  uint64_t FClipGeneration = 0;
};

}  // namespace kavrel
