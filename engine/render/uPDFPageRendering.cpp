#include "engine/render/uPDFPageRendering.h"

#include <cmath>
#include <limits>
#include <memory>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/images/uPDFGIF.h"
#include "engine/images/uPDFImage.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFPNG.h"
#include "engine/render/uPDFPreview.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfCanvas.h"
#include "platform/pfFiles.h"
#include "platform/pfPrinter.h"

namespace kavrel {

namespace {

void WriteBytes(TStream& stream, const std::string& bytes) {
  if (stream.Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    throw EPageOutputError("The rendered page could not be written completely");
}

// The dots per inch a PNG records: the resolution rounded, within what its field holds.
int32_t RecordedResolution(double dpi) {
  if (!std::isfinite(dpi) || dpi < 1) return 0;
  return dpi > 1e6 ? 1000000 : static_cast<int32_t>(std::lround(dpi));
}

// The document's catalog as the renderer reads it (deciphered in an encrypted document).
TPDFDictionary* CatalogOf(TPDFDocument& document, const TPDFRenderer& renderer) {
  TPDFDictionary* trailer = document.Trailer();
  return trailer ? PDFCast<TPDFDictionary>(renderer.Resolved(trailer->GetValue("Root", false))) : nullptr;
}

// The document's AcroForm dictionary as the renderer reads it.
// The renderer's setting of what the catalogue holds: the form and the optional content configuration.
void ReadCatalog(TPDFDocument& document, TPDFRenderer& renderer) {
  TPDFDictionary* catalog = CatalogOf(document, renderer);
  renderer.AcroForm =
      catalog ? PDFCast<TPDFDictionary>(renderer.Resolved(catalog->GetValue("AcroForm", false))) : nullptr;
  renderer.OptionalContent = renderer.CatalogOptionalContent(catalog);
}

// A renderer for one call over its own font collection (glyph rasterizers on).
struct TCallRenderer {
  TCallRenderer() { Fonts.BuildRasterizers = true; }
  TPDFFontCollection Fonts;
  TPDFRenderer Renderer{&Fonts};
};

}  // namespace

uint8_t TPDFPageRendering::DestinationOf(int32_t kind) {
  switch (kind) {
    case okMetafile:
      return TPDFRenderer::rdMetafile;
    case okEnhancedMetafile:
      return TPDFRenderer::rdEnhancedMetafile;
    case okEPS:
      return TPDFRenderer::rdEPS;
    default:
      return TPDFRenderer::rdBitmap;
  }
}

bool TPDFPageRendering::WriteOutput(TPDFRenderer& renderer, int32_t kind, int32_t jpegQuality, double dpi,
                                    TStream& stream) {
  switch (kind) {
    case okJPEG:
      stream.WriteString(EncodeJPEGBytes(renderer.Bitmap, jpegQuality));
      return true;
    case okMetafile:
    case okEnhancedMetafile:
      if (renderer.Metafile.Empty()) return false;
      WriteBytes(stream, renderer.Metafile.Data());
      return true;
    case okEPS:
      renderer.EPSCanvas.SaveToStream(stream);
      return true;
    case okPNG: {
      TPNGWriter png(renderer.Bitmap);
      png.SetResolution(RecordedResolution(dpi));
      return png.SaveToStream(stream);
    }
    case okGIF: {
      TPDFGIFWriter gif;
      gif.SetBitmap(renderer.Bitmap);
      return gif.SaveToStream(stream);
    }
    default:
      WriteBytes(stream, renderer.Bitmap.SaveToBMP());
      return true;
  }
}

void TPDFPageRendering::SetUp(TPDFRenderer& renderer, double dpi, const TGDIPlusSettings& settings, double scale,
                              double rotation) const {
  renderer.OnProgress = FDocument.PageTree() ? FDocument.PageTree()->OnProgress : nullptr;
  renderer.GDIPlusSettings = settings;
  renderer.Resolution = dpi;
  renderer.Scale = scale;
  renderer.ExtraRotation = rotation;
  // The objects of an encrypted document are deciphered as the renderer meets them.
  if (FDocument.EncryptionState() == 1) renderer.OnResolve = DecryptingResolver(FDocument);
  ReadCatalog(FDocument, renderer);
}

namespace {

TPDFDictionary* PageOf(TPDFDocument& document, int32_t pageNumber) {
  return document.PageTree() ? document.PageTree()->GetPage(pageNumber) : nullptr;
}

}  // namespace

bool TPDFPageRendering::RenderPageToStream(double dpi, int32_t pageNumber, int32_t kind, int32_t jpegQuality,
                                           const TGDIPlusSettings& settings, TStream& stream, double scale,
                                           double rotation) {
  FDocument.RequireContentKey();
  TCallRenderer call;
  TPDFRenderer& r = call.Renderer;
  SetUp(r, dpi, settings, scale, rotation);
  r.Destination = DestinationOf(kind);
  r.KeepsDrawnBitmap = kind == okPNG;
  r.Page = PageOf(FDocument, pageNumber);
  r.RenderPage();
  if (!WriteOutput(r, kind, jpegQuality, dpi, stream))
    throw EPageOutputError("The rendered page could not be written as output kind " + std::to_string(kind));
  return true;
}

bool TPDFPageRendering::RenderPage(double dpi, int32_t pageNumber, cairo_t* context, double scale, double rotation,
                                   const TGDIPlusSettings& settings) {
  FDocument.RequireContentKey();
  TCallRenderer call;
  TPDFRenderer& r = call.Renderer;
  SetUp(r, dpi, settings, scale, rotation);
  TCanvas canvas(context);  // puts the context's state back when it goes
  r.Destination = TPDFRenderer::rdCanvas;
  r.Canvas = &canvas;
  r.Page = PageOf(FDocument, pageNumber);
  r.RenderPage();
  return true;
}

bool TPDFPageRendering::GetPageText(int32_t mode, TPDFTextFunnel* funnel, std::string& text) {
  FDocument.RequireContentKey();
  TCallRenderer call;
  call.Fonts.TextOnly = true;
  TPDFRenderer& r = call.Renderer;
  r.OnProgress = FDocument.PageTree() ? FDocument.PageTree()->OnProgress : nullptr;
  if (FDocument.EncryptionState() == 1) r.OnResolve = DecryptingResolver(FDocument);
  ReadCatalog(FDocument, r);
  r.Destination = TPDFRenderer::rdText;
  r.Page = FDocument.PageTree() ? FDocument.PageTree()->SelectedPage() : nullptr;
  if (funnel) r.SetTextFunnel(funnel);
  r.RenderPage();
  const TPDFTextFunnel& result = r.TextFunnel();
  if (mode == 2)
    result.GetShortCSVText(text);
  else if (mode == 3 || mode == 4)
    result.GetCSVText(text);
  else
    result.GetPlainText(text);
  return true;
}

void TPDFPageRendering::GetPagePreview(int32_t width, int32_t height, int32_t jpegQuality, std::string& data) {
  data.clear();
  FDocument.RequireContentKey();
  TPDFPageTree* tree = FDocument.PageTree();
  if (!tree || !tree->SelectedPage()) throw ERenderError("Rendering failure: no page selected for the preview");
  // In an encrypted document the page and what it refers to (its layers, its resources) are deciphered
  // in place first, as the renderer's resolver does; a password given after the page was selected
  // leaves them enciphered until then.
  if (FDocument.EncryptionState() == 1) {
    if (const TPDFDictionary* page = tree->SelectedPage(); page->IsIndirect) {
      // The page's walk reaches every layer of its Contents.
      FDocument.GetObjectDecrypted(page->ObjectNumber, page->Generation);
    } else {
      for (const TPDFStream* layer : tree->Layers())
        if (layer->IsIndirect) FDocument.GetObjectDecrypted(layer->ObjectNumber, layer->Generation);
    }
  }
  std::string content;
  for (const TPDFStream* layer : tree->Layers()) {
    content += ' ';
    content += layer->GetDecodedData();
  }
  std::vector<const TPDFImage*> images;
  images.reserve(static_cast<size_t>(FDocument.ImageCount()));
  for (int32_t i = 0; i < FDocument.ImageCount(); ++i) images.push_back(FDocument.GetImage(i));
  TPDFPreview preview(tree->GetPageResources(), std::move(images));
  preview.SetJPEGQuality(jpegQuality);
  preview.RenderToJPEG(width, height, data, content, tree->PageHeight(), tree->PageWidth());
}

std::string TPDFPageRendering::PageFileName(const std::string& fileName, int32_t page) {
  const size_t slash = fileName.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = fileName.substr(0, nameStart);
  std::string name = fileName.substr(nameStart);
  const std::string number = std::to_string(page);
  // A "%p" of the folder alone is no pattern: every page would land in one file.
  if (name.find("%p") != std::string::npos) {
    std::string replaced;
    for (size_t i = 0; i < name.size();) {
      if (name.compare(i, 2, "%p") == 0) {
        replaced += number;
        i += 2;
      } else {
        replaced += name[i++];
      }
    }
    return folder + replaced;
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return folder + name + number;
  return folder + name.substr(0, dot) + number + name.substr(dot);
}

bool TPDFPageRendering::RenderDocumentToFile(double dpi, int32_t first, int32_t last, int32_t kind, int32_t jpegQuality,
                                             const std::string& fileName, const TGDIPlusSettings& settings,
                                             double scale, double rotation) {
  FDocument.RequireContentKey();
  if (first > last) return true;
  TCallRenderer call;
  TPDFRenderer& r = call.Renderer;
  SetUp(r, dpi, settings, scale, rotation);
  r.Destination = DestinationOf(kind);
  r.KeepsDrawnBitmap = kind == okPNG;
  for (int32_t p = first;; ++p) {
    r.Page = PageOf(FDocument, p);
    r.RenderPage();
    const std::string name = PageFileName(fileName, p);
    bool refused = false;
    const bool replaced = WriteFileAtomically(name, [&](TStream& file) {
      refused = !WriteOutput(r, kind, jpegQuality, dpi, file);
      return !refused;
    });
    if (!replaced) {
      throw EPageOutputError(refused ? "The rendered page could not be written as output kind " + std::to_string(kind)
                                     : "Cannot create file \"" + name + "\"");
    }
    if (p == last) break;  // also when last is the largest page number
  }
  return true;
}

bool TPDFPageRendering::PrintDocumentToPrinterObject(double dpi, int32_t first, int32_t last, int32_t options,
                                                     const TGDIPlusSettings& settings, TPrinter& printer) {
  FDocument.RequireContentKey();
  if (first > last) return true;
  TCallRenderer call;
  TPDFRenderer& r = call.Renderer;
  // The paper and its printable area come in the printer's own pixels: the page is drawn at that
  // resolution whatever the caller's dpi says (without a running job the renderer refuses the page).
  SetUp(r, printer.Printing() ? printer.Geometry().Resolution : dpi, settings, 1.0, 0);
  r.Destination = TPDFRenderer::rdPrinter;
  r.Printer = &printer;
  const int32_t fit = options & 15;
  r.FitMode = fit == 1 || fit == 2 ? static_cast<uint8_t>(fit) : 0;
  r.AutoRotate = (options & 16) != 0;
  for (int32_t p = first;; ++p) {
    if (p != first) printer.NewPage();
    r.Page = PageOf(FDocument, p);
    r.RenderPage();
    if (p == last) break;  // also when last is the largest page number
  }
  return true;
}

}  // namespace kavrel
