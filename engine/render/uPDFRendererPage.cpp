// The page renderer's choice of target: RenderPage works out the page's box and rotation and builds the
// one target of the destination asked for (uPDFRenderTarget.h), which the page is interpreted onto. This
// is the only place that reads Destination.
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/object/uPDFExtra.h"
#include "engine/render/uPDFCanvasTarget.h"
#include "engine/render/uPDFEPSTarget.h"
#include "engine/render/uPDFImageListTarget.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"
#include "engine/render/uPDFTextTarget.h"
#include "platform/pfPrinter.h"

namespace kavrel {

bool TPDFRenderer::AnnotationVisible(int32_t flags) const {
  return AnnotationShown(flags, Destination == rdPrinter);
}

void TPDFRenderer::RenderPage() {
  if (Destination > rdCanvas) throw ERenderError("Rendering failure: Destination type not supported");
  auto* page = PDFCast<TPDFDictionary>(Resolved(Page));
  if (!page) throw ERenderError("Rendering failure: no page to render");
  const TFloatRect box = GetPageBox();
  const double W = std::fabs(box.X2 - box.X1), H = std::fabs(box.Y1 - box.Y2);
  int32_t pageRotation = 0;
  if (auto* rotate = PDFCast<TPDFNumeric>(GetInheritedAttribute(page, "Rotate")))
    pageRotation = NormalizeRotation(ClampedRound(rotate->Value));
  const int32_t extra = NormalizeRotation(ClampedRound(ExtraRotation));
  Rotation = NormalizeRotation(extra + pageRotation);
  if (Destination == rdImageList) {
    if (!ImageList) throw ERenderError("Rendering failure: no image list to fill");
    TPDFImageListTarget target(*this, *ImageList);
    target.RenderPage(page, box);
    return;
  }
  if (Destination == rdText) {
    TPDFTextTarget target(*this, *FTextFunnel);
    target.RenderPage(page, box);
    return;
  }
  if (Destination == rdEPS) {
    TPDFEPSTarget target(*this);
    target.RenderPage(page, box);
    return;
  }
  const bool metafile = Destination == rdMetafile || Destination == rdEnhancedMetafile;
  const bool printer = Destination == rdPrinter;
  if (Destination == rdCanvas && !Canvas) throw ERenderError("Rendering failure: no canvas to draw on");
  if (printer && (!Printer || !Printer->Printing()))
    throw ERenderError("Rendering failure: no printer page to draw on");

  if (metafile) Metafile.Clear();  // a page that fails leaves no picture

  int32_t width = 0, height = 0;
  TPrinterPage paper;
  if (printer) {
    // The paper's physical size in device pixels; the page is placed on it by PrinterPageMatrix.
    const TPrinterGeometry g = Printer->Geometry();
    paper = TPrinterPage{g.PrintableWidth, g.PrintableHeight, g.PhysicalWidth, g.PhysicalHeight, g.OffsetX, g.OffsetY};
    width = g.PhysicalWidth;
    height = g.PhysicalHeight;
  } else {
    width = OutputSide(W);
    height = OutputSide(H);
    if (Rotation == 90 || Rotation == 270) std::swap(width, height);
    if (static_cast<int64_t>(width) * height > kMaxBitmapPixels)
      throw ERenderError("Rendering failure: the output would have more than 2^28 pixels");
  }

  std::unique_ptr<TMetafileRecorder> recorder;
  std::unique_ptr<TCanvas> own;
  TCanvas* target = printer ? &Printer->Canvas() : Canvas;
  // A page that blends is drawn on a transparent layer first, laid over the white bitmap at the end.
  TBitmap layer;
  const bool overPaper = Destination == rdBitmap && GDIPlusSettings.UseGDIPlus && PageBlends(page);
  if (Destination == rdBitmap) {
    // Drawn in place at 32 bits, the canvas's own format (no second page of pixels), and made 24 bits
    // once drawn unless the caller keeps it so. A new bitmap's pixels are white; a page that blends is
    // laid over white in its layer's own pixels, which then become the bitmap.
    Bitmap = TBitmap();
    TBitmap& surface = overPaper ? layer : Bitmap;
    surface.SetPixelFormat(32);
    surface.SetSize(width, height);
    own = overPaper ? std::make_unique<TCanvas>(layer, TCanvas::TBackground::Transparent)
                    : std::make_unique<TCanvas>(Bitmap);
    target = own.get();
  } else if (metafile) {
    recorder = std::make_unique<TMetafileRecorder>(
        Destination == rdMetafile ? TMetafileKind::Placeable : TMetafileKind::Enhanced, width, height, 72);
    own = std::make_unique<TCanvas>(*recorder);
    target = own.get();
  }
  // A printed page that blends is drawn over the bare paper, as the bitmap's is over its transparent
  // layer: the job's page composites what the page blends over nothing as the source paints it.
  const bool printedBlends = printer && GDIPlusSettings.UseGDIPlus && PageBlends(page);
  OutputWidth = width;
  OutputHeight = height;
  if (!overPaper && !printedBlends) target->FillRect(0, 0, width, height, 0xFFFFFF);
  PageMatrix = printer ? PrinterPageMatrix(box, paper) : ScreenPageMatrix(box, Rotation, Resolution, Scale);

  TPDFVarnel varnel;
  // The page bitmap, a caller's canvas and the printer's page composite groups; the bitmap's pixels can
  // be read back, the others' not (cairo composites there by the blend mode's operator, which the
  // printer's job keeps as the blend mode of what it draws).
  const bool composites = Destination == rdBitmap || Destination == rdCanvas || printer;
  TCanvas* backdrop = Destination == rdBitmap ? own.get() : Destination == rdCanvas ? Canvas : nullptr;
  if (GDIPlusSettings.UseGDIPlus) {
    varnel.AttachGDIPlus(*target, GDIPlusSettings);
    varnel.EndPath();
    varnel.NewPath();
    varnel.MoveTo(0, 0);
    varnel.LineTo(width, 0);
    varnel.LineTo(width, height);
    varnel.LineTo(0, height);
    varnel.ClosePath();
    varnel.SetClip(1);
    varnel.EndPath();
  } else {
    varnel.AttachGDI(*target);
  }
  {
    // The target goes (its held glyphs painted) inside the surface's scope.
    const TSurfaceScope surface(*this, varnel, width, height, backdrop);
    TPDFCanvasTarget drawn(*this, varnel, composites, printer);
    struct TCanvasScope {
      TPDFRenderer& R;
      ~TCanvasScope() { R.DrawingCanvas = nullptr; }
    } scope{*this};
    DrawingCanvas = &varnel;
    InterpretPage(drawn, page);
  }
  target->Flush();
  if (overPaper) {
    // The layer's premultiplied pixels over white, in place.
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* p = layer.ScanLine(y);
      for (int32_t x = 0; x < width; ++x, p += 4) {
        for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::min(255, p[i] + 255 - p[3]));
        p[3] = 255;
      }
    }
  }
  // A caller's context that went into error drew nothing from there on: the page is not drawn.
  if (!target->Healthy()) throw ERenderError("Rendering failure: " + target->LastError());
  if (recorder && !recorder->SaveTo(Metafile)) throw ERenderError("Rendering failure: the metafile could not be made");
  if (Destination == rdBitmap) {
    own.reset();
    if (overPaper) Bitmap = std::move(layer);
    if (!KeepsDrawnBitmap) Bitmap.SetPixelFormat(24);
  }
}

}  // namespace kavrel
