// The page tree's rendering entries: one page of a document rendered into a stream in one of the output
// kinds, onto a caller's cairo context, or a run of pages into numbered files; and the text of the
// selected page. They make a font
// collection (embedded font programs loaded as glyph rasterizers) and a renderer for the call, set them
// up from the document (progress event, the decrypting resolver of an encrypted document) and the
// caller's settings, render, and write the result; both are freed on every path. They stand above the
// page tree because they make renderers.
//
// Output kinds: 0 BMP, 1 JPEG at the given quality, 2 placeable Windows metafile (72 units per inch),
// 3 enhanced metafile, 4 EPS (the renderer's EPS text), 5 PNG with the resolution recorded, 6 GIF, any
// other BMP.
//
// Failures: every entry raises EPDFPasswordError (engine/document/uPDFDocument.h) before it draws or
// reads anything of an encrypted document that no password has opened yet; the renderer's exceptions
// (ERenderError for a page it cannot render: an output size out of its bounds, no such page) and the
// writers' pass to the caller; a file that cannot be written raises EPageOutputError. Files are written through a
// temporary file beside the target, renamed over it when complete, so a failure leaves an existing target as it was.
#pragma once

#include <cstdint>
#include <string>

#include "engine/graphics/uPDFVarnel.h"
#include "platform/pfClasses.h"
#include "platform/pfSysUtils.h"

typedef struct _cairo cairo_t;

namespace kavrel {

class TPDFDocument;
class TPDFRenderer;
class TPrinter;
class TPDFTextFunnel;

// A rendered page that could not be written: a file that could not be made, a writer that refused.
class EPageOutputError : public Exception {
 public:
  using Exception::Exception;
};

class TPDFPageRendering {
 public:
  enum : int32_t {
    okBMP = 0,
    okJPEG = 1,
    okMetafile = 2,
    okEnhancedMetafile = 3,
    okEPS = 4,
    okPNG = 5,
    okGIF = 6,
  };

  // The document must outlive this object; its page tree gives the pages and the progress event.
  explicit TPDFPageRendering(TPDFDocument& document) : FDocument(document) {}

  // Renders page pageNumber at dpi x scale dots per inch, turned by rotation degrees on top of the
  // page's /Rotate, and writes it into the stream as the kind says. True.
  bool RenderPageToStream(double dpi, int32_t pageNumber, int32_t kind, int32_t jpegQuality,
                          const TGDIPlusSettings& settings, TStream& stream, double scale, double rotation);
  // Draws the page onto the caller's context in its current user space (one unit a pixel at dpi x
  // scale), over its clip; the context's state is put back afterwards. True.
  bool RenderPage(double dpi, int32_t pageNumber, cairo_t* context, double scale, double rotation,
                  const TGDIPlusSettings& settings);
  // Renders the pages first..last (nothing when first > last), each into its own file named by
  // PageFileName, with one renderer. True.
  bool RenderDocumentToFile(double dpi, int32_t first, int32_t last, int32_t kind, int32_t jpegQuality,
                            const std::string& fileName, const TGDIPlusSettings& settings, double scale,
                            double rotation);
  // Prints the pages first..last onto the printer's running job with one renderer (destination 4) at
  // the printer's resolution (dpi, the caller's idea of it, gives way to the printer's own): a new
  // printer page before every page but the first. The options' low four bits give the fit mode (1 the
  // page fitted to the printable area, 2 only shrunk to it, any other value the natural size) and bit 4
  // turns and centres the page on the paper. True; nothing is printed when first > last. ERenderError
  // without a running job; the renderer's and the printer's exceptions pass.
  bool PrintDocumentToPrinterObject(double dpi, int32_t first, int32_t last, int32_t options,
                                    const TGDIPlusSettings& settings, TPrinter& printer);

  // The text of the page tree's selected page, interpreted for its text (renderer destination 5, one
  // renderer over its own font collection, the decrypting resolver for an encrypted document), into
  // the caller's funnel when one is given (its settings stay as the caller made them; its blocks are
  // replaced), else into the renderer's own: mode 2 as short CSV, 3 and 4 as CSV, any other as plain
  // text. True. ERenderError when there is no selected page.
  bool GetPageText(int32_t mode, TPDFTextFunnel* funnel, std::string& text);

  // The quick preview of the page tree's selected page as JPEG bytes (TPDFPreview): the decoded content
  // of its layers in order, each after a blank, drawn at width x height pixels with the page's resources,
  // the document's images and the JPEG quality (clamped to 1..100). The selected layer and the painter
  // stay as they are. EPreviewError for a size out of the preview's bounds; ERenderError when there is
  // no selected page.
  void GetPagePreview(int32_t width, int32_t height, int32_t jpegQuality, std::string& data);

  // The file of page p: the name split into folder (with its "/"), base name and extension (from the
  // last "." of the name part). When "%p" occurs in base name or extension, each of them is replaced by
  // the page number; otherwise (also with a "%p" in the folder alone, which stays as it is) the number
  // goes between base name and extension, so that every page has a file of its own.
  static std::string PageFileName(const std::string& fileName, int32_t page);

  // The renderer destination of an output kind.
  static uint8_t DestinationOf(int32_t kind);
  // Writes what the renderer made as the kind says; false when the writer refused.
  static bool WriteOutput(TPDFRenderer& renderer, int32_t kind, int32_t jpegQuality, double dpi, TStream& stream);

 private:
  void SetUp(TPDFRenderer& renderer, double dpi, const TGDIPlusSettings& settings, double scale, double rotation) const;

  TPDFDocument& FDocument;
};

}  // namespace kavrel
