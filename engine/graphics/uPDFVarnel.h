// The canvas that puts rendered pages and decoded images on a TCanvas (platform/pfCanvas.h: a bitmap, a
// metafile recorder or a caller's cairo context). It implements the ten operations of TPDFGenericCanvas
// in two modes chosen when it is attached:
//
// - plain mode (AttachGDI): every coordinate rounded to the nearest integer (halves to even), no
//   anti-aliasing, opaque colours, round caps and joins at a whole-pixel pen width (0 is one pixel), no
//   dashes, the even-odd rule for every fill, no clipping; a painting consumes the path.
// - full mode (AttachGDIPlus): the path kept in single precision, fills by the path's rule, pens with
//   width, caps, joins and dashes, alpha, clipping, anti-aliasing as the settings say, bitmaps under a
//   matrix with smooth filtering.
//
// Dash lengths are absolute device lengths here (never divided or multiplied by the line width); a dash
// pattern below a pixel, or one the canvas cannot use, strokes solid, and at most kMaxDashEntries entries
// are used (platform/pfCanvas.h). A 32-bit bitmap handed to DrawImage carries its alpha in the fourth
// byte (straight), as the image decoder joins an image and its mask; other bitmaps are opaque.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "platform/pfCanvas.h"
#include "platform/pfClasses.h"

namespace kavrel {

// The drawing options the facade keeps and copies into every renderer, canvas and image decoder: the
// anti-alias switch of full mode, and the switch the renderer reads to attach its canvas in full mode
// (set) or plain mode. The library name is kept and copied; it changes nothing.
struct TGDIPlusSettings {
  std::string LibraryName = "gdiplus.dll";
  uint8_t AntiAlias = 1;
  uint8_t UseGDIPlus = 1;
};

// A rectangle of whole device pixels.
struct TVarnelRect {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
};

// Reads an encoded image file into a bitmap for the canvas's stream operations: a 32-bit bitmap carries
// its straight alpha in the fourth byte. False when the data is no image the reader reads.
using TImageFileReader = bool (*)(const std::string& data, TBitmap& bitmap);

// The reader of every canvas that was given none. The image layer installs its own (ReadImageFile,
// engine/images/uPDFImageFile.h: every kind the engine places, with their transparency) when it starts
// (its unit's initialization, which runs in every product that links the engine whole); before that, and
// in a program without the image layer, there is none and the canvas reads what the bitmap reads itself
// (BMP and PNM, opaque). Installing nullptr takes the reader away again.
void SetDefaultImageFileReader(TImageFileReader reader);
TImageFileReader DefaultImageFileReader();

class TPDFVarnel : public TPDFGenericCanvas {
 public:
  enum : uint8_t { vmNone = 0, vmGDI = 1, vmGDIPlus = 2 };

  // Not attached: every drawing operation does nothing (the current point still follows the path).
  // The stream operations read image files through the default reader (DefaultImageFileReader).
  TPDFVarnel() = default;
  // As above, the stream operations reading image files through the reader, with its alpha (nullptr:
  // the default reader).
  explicit TPDFVarnel(TImageFileReader reader) : FImageReader(reader) {}

  // Attaches to the canvas, which must outlive this object; once, before drawing.
  void AttachGDI(TCanvas& canvas);
  void AttachGDIPlus(TCanvas& canvas, const TGDIPlusSettings& settings);
  uint8_t Mode() const { return FMode; }

  // ---- The ten operations ----------------------------------------------------------------------------
  void NewPath() override;
  void MoveTo(double x, double y) override;
  void LineTo(double x, double y) override;
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override;
  void QuadraticCurveTo(double cx, double cy, double x, double y) override;
  void ClosePath() override;
  // A line width of exactly 0 strokes one pixel wide in the stroke colour and stroke alpha (full mode).
  void Stroke(bool finish) override;
  void Fill(bool finish) override;
  void FillAndStroke() override;
  // Full mode only: the bitmap onto the parallelogram of its upper-left, upper-right and lower-left
  // corners; a matrix that is singular or not finite draws nothing.
  void DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) override;
  // Full mode only: the decoded image's rows handed to the canvas as they are (TCanvas::DrawPixels), so
  // premultiplied in full mode.
  bool TakesPremultipliedImages() const override { return FMode == vmGDIPlus; }
  void DrawDecodedImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3,
                        bool premultiplied, bool interpolate) override;
  // Full mode only, as DrawDecodedImage (TCanvas::DrawOpacityPixels).
  bool TakesOpacityImages() const override { return FMode == vmGDIPlus; }
  void DrawOpacityImage(const TBitmap& opacity, TColor color, double x1, double y1, double x2, double y2, double x3,
                        double y3, bool interpolate) override;
  // Full mode only: a 32-bit bitmap (straight alpha) with its top-left corner at (x, y), a pixel a unit,
  // composited onto what the canvas holds by the blend mode (TCanvas::DrawLayer).
  void DrawLayer(const TBitmap& bitmap, double x, double y, TCanvasBlend blend);

  // ---- Coverage masks (full mode) ------------------------------------------------------------------------
  // Whether the canvas paints coverage masks as it fills (TCanvas::PaintsMasks).
  bool PaintsMasks() const { return Full() && FCanvas->PaintsMasks(); }
  // The outlines (canvas coordinates) rasterized by the winding rule into their masks (TCanvas::PathMasks);
  // false when the canvas paints no masks.
  bool PathMasks(const std::vector<TCanvasPathCommand>& commands, const TCanvasMaskOutline* outlines, size_t count);
  // The masks painted in the fill colour with the fill alpha (TCanvas::FillMasks); the path stays.
  void FillMasks(const TCanvasMaskPlace* places, size_t count);

  // ---- Drawing state ----------------------------------------------------------------------------------
  void SetFillColor(TColor color) { FFillColor = color; }
  void SetStrokeColor(TColor color) { FStrokeColor = color; }
  void SetFillAlpha(double alpha) { FFillAlpha = alpha; }
  void SetStrokeAlpha(double alpha) { FStrokeAlpha = alpha; }
  void SetLineWidth(double width) { FLineWidth = width; }
  // The space the line width and dash lengths are lengths of (see TCanvasPen); the identity, device
  // pixels, until set.
  void SetPenSpace(const TCanvasMatrix& space) { FPenSpace = space; }
  // PDF codes: 0 butt, 1 round, 2 projecting square.
  void SetLineCap(int32_t cap) { FLineCap = cap; }
  // PDF codes: 0 miter, 1 round, 2 bevel.
  void SetLineJoin(int32_t join) { FLineJoin = join; }
  // Device lengths (copied); empty is solid.
  void SetDash(const std::vector<float>& dashes, double phase);
  // 0 even-odd, 1 non-zero winding; in full mode 0 and 1 also set the rule of the path being built.
  void SetFillMode(int32_t mode);
  // SetFillMode, then the path's next ending (EndPath, NewPath, a finishing painting) clips to it: the
  // renderer's W passes 1, W* passes 0. A clip set while the path is empty clips to the path built after
  // it (NewPath does not end an empty path then).
  void SetClip(int32_t mode);
  // Full mode: applies a pending clip and empties the path.
  void EndPath();

  TColor FillColor() const { return FFillColor; }
  TColor StrokeColor() const { return FStrokeColor; }
  double FillAlpha() const { return FFillAlpha; }
  double StrokeAlpha() const { return FStrokeAlpha; }
  double LineWidth() const { return FLineWidth; }
  const TCanvasMatrix& PenSpace() const { return FPenSpace; }
  int32_t LineCap() const { return FLineCap; }
  int32_t LineJoin() const { return FLineJoin; }
  const std::vector<float>& Dash() const { return FDash; }
  double DashPhase() const { return FDashPhase; }
  int32_t FillMode() const { return FFillMode; }
  bool ClipPending() const { return FClipPending; }
  double CurrentX() const { return FCurrentX; }
  double CurrentY() const { return FCurrentY; }
  // The path being built (full mode), for the renderer's saved path and for tests.
  const TCanvasPath* Path() const { return FCanvas && FMode == vmGDIPlus ? &FCanvas->Path() : nullptr; }

  // ---- Clipping ---------------------------------------------------------------------------------------
  // Full mode: the current clip, kept until this object goes (a clip unchanged since the last save or
  // restore gives the region saved or restored then); plain mode: nullptr.
  const TCanvasClip* SaveClip();
  // Full mode and a region: the clip becomes the region.
  void RestoreClip(const TCanvasClip* region);
  // Full mode: the region's bounds in whole device pixels (rounded outwards); false otherwise or when
  // the region is empty.
  bool GetRegionBounds(const TCanvasClip* region, TVarnelRect& bounds);
  // Full mode: whether any part of the rectangle lies inside the clip's bounds; plain mode: false.
  bool IsRectVisible(int32_t x, int32_t y, int32_t width, int32_t height) const;
  // Attached: the bounds of what a painting can reach now (the clip's bounds within the target, in the
  // canvas's coordinates); false when unattached or when nothing can be painted.
  bool PaintableBounds(double& x1, double& y1, double& x2, double& y2) const;

  // An ellipse in the box added to the path as a figure of its own (plain mode: the box rounded); the
  // current point becomes (x2, y2).
  void AddEllipse(double x1, double y1, double x2, double y2);
  // (Round(alpha x 255) shl 24) or (red shl 16) or (green shl 8) or blue.
  static uint32_t ColorToARGB(TColor color, double alpha);

  // ---- Images ---------------------------------------------------------------------------------------------
  // The whole bitmap stretched into the rectangle, opaque: plain mode to the rounded rectangle by nearest
  // pixel, full mode filtered.
  void DrawBitmap(const TBitmap& bitmap, double x, double y, double width, double height);
  // Full mode only: an encoded image read from the stream (from its position to its end) by the
  // canvas's image file reader, drawn into the rectangle or onto the parallelogram; data the reader does
  // not read draws nothing.
  void DrawImageStream(TStream& stream, double x, double y, double width, double height);
  void DrawImageStreamToParallelogram(TStream& stream, double x1, double y1, double x2, double y2, double x3,
                                      double y3);
  // As DrawImageStreamToParallelogram with the source rectangle (0, 0, source width, source height) and
  // every pixel whose red, green and blue each lie between those of the two ARGB keys transparent (the
  // others keep the alpha the reader gives them).
  void DrawColorKeyedImageStream(TStream& stream, int32_t sourceWidth, double x1, double y1, double x2, double y2,
                                 double x3, double y3, int32_t sourceHeight, uint32_t lowKey, uint32_t highKey);

 private:
  // The image of the stream by the image file reader; false when it reads none.
  bool ReadImageStream(TStream& stream, TBitmap& bitmap) const;
  // The reader given, else the default one; nullptr when there is neither.
  TImageFileReader Reader() const { return FImageReader ? FImageReader : DefaultImageFileReader(); }
  // Whether bitmaps of the reader carry their alpha.
  bool ReaderAlpha() const { return Reader() != nullptr; }
  bool Full() const { return FMode == vmGDIPlus && FCanvas; }
  bool Plain() const { return FMode == vmGDI && FCanvas; }
  // Plain mode coordinates: rounded, halves to even.
  static double Round(double v);
  // Full mode: the path's points (as the full-mode path counts them) and the completion of a path of
  // exactly two points by a zero-length line at the current point.
  void CompleteTwoPoints();
  void StrokeFull();
  void StrokePlain();
  void DrawParallelogram(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3,
                         bool useAlpha);

  double FCurrentX = 0, FCurrentY = 0;
  TColor FFillColor = 0;
  TColor FStrokeColor = 0;
  double FLineWidth = 0;
  TCanvasMatrix FPenSpace;
  int32_t FLineCap = 0;
  int32_t FLineJoin = 0;
  std::vector<float> FDash;
  double FDashPhase = 0;
  uint8_t FMode = vmNone;
  TImageFileReader FImageReader = nullptr;
  TCanvas* FCanvas = nullptr;
  double FStrokeAlpha = 1.0;
  double FFillAlpha = 1.0;
  int32_t FFillMode = 0;
  bool FClipPending = false;
  // The rule of the full-mode path: even-odd until set.
  TCanvasFillRule FPathRule = TCanvasFillRule::EvenOdd;
  // Points of the full-mode path, and whether its current figure has any.
  int64_t FPathPoints = 0;
  bool FFigureOpen = false;
  std::vector<std::unique_ptr<TCanvasClip>> FSavedClips;
  // The saved region equal to the clip while the canvas's clip generation is still FSavedGeneration.
  const TCanvasClip* FSameClip = nullptr;
  uint64_t FSavedGeneration = 0;
};

}  // namespace kavrel
