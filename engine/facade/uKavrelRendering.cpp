// The facade's rendering methods: pages of the selected document rendered into streams, texts and
// numbered files in the output kinds, or onto a caller's cairo context, and the drawing options every
// rendering takes.
#include <algorithm>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/graphics/uPDFVarnel.h"
#include "engine/render/uPDFPageRendering.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"

namespace kavrel {

// Renders the selected document through a TPDFPageRendering built for each call, with the drawing
// settings gathered here from the facade's GDI+ fields. Page, stream and file renderings run
// inside WithPageRestored, so the caller's selected page is put back afterwards; the string form
// goes through the stream form. The previews use neither that wrapper nor these settings. The GDI+
// setters only change fields, which the next rendering reads.
TGDIPlusSettings TKavrel::RenderingSettings() const {
  TGDIPlusSettings settings;
  settings.LibraryName = FGDIPlusFileName;
  settings.AntiAlias = FGDIPlusAntiAlias;
  settings.UseGDIPlus = FUseGDIPlus;
  return settings;
}

// The upper bound is applied last: of 10 pages, 0 gives 1 and 12 gives 10, while a page count of 0
// would give 0.
int32_t TKavrel::ClampPage(int32_t page) {
  return std::min(std::max(page, 1), Document().PageCount());
}

// The selection is noted before the rendering and made again by a local object's destructor, so it
// returns on success, failure and exception alike.
int32_t TKavrel::WithPageRestored(const std::function<bool()>& render) {
  TPDFPageTree* tree = Document().PageTree();
  const int32_t selected = tree ? tree->SelectedPageNumber() : 0;
  struct TRestore {
    TKavrel& K;
    int32_t Page;
    ~TRestore() {
      if (Page < 1) return;
      // An exception leaving a destructor would end the program, so a failed reselection is
      // swallowed.
      try {
        K.SelectPage(Page);
      } catch (...) {
        // The rendering's own exception, if any, is the one the caller sees.
      }
    }
  } restore{*this, selected};
  FProgress.SetSinglePart(1.0, 0);
  return render() ? 1 : 0;
}

int32_t TKavrel::RenderPage(int32_t dpi, int32_t page, cairo_t* context, double zoom, double rotation) {
  return WithPageRestored([&] {
    return TPDFPageRendering(Document()).RenderPage(dpi, ClampPage(page), context, zoom, rotation, RenderingSettings());
  });
}

int32_t TKavrel::RenderPageToStream(int32_t dpi, int32_t page, int32_t kind, TStream& stream, double zoom,
                                    double rotation) {
  return WithPageRestored([&] {
    return TPDFPageRendering(Document())
        .RenderPageToStream(dpi, ClampPage(page), kind, FJPEGQuality, RenderingSettings(), stream, zoom, rotation);
  });
}

void TKavrel::RenderPageToString(int32_t dpi, int32_t page, int32_t kind, double zoom, double rotation,
                                 std::string& data) {
  TMemoryStream stream;
  RenderPageToStream(dpi, page, kind, stream, zoom, rotation);
  data = std::move(stream.Data());
}

int32_t TKavrel::RenderDocumentToFile(int32_t dpi, int32_t firstPage, int32_t lastPage, int32_t kind,
                                      const std::string& fileName, double zoom, double rotation) {
  return WithPageRestored([&] {
    // A reversed range is put in order before it is cut to the document: 12 to 3 of 10 pages
    // becomes 3 to 10.
    if (lastPage < firstPage) std::swap(firstPage, lastPage);
    lastPage = std::min(lastPage, Document().PageCount());
    firstPage = std::max(firstPage, 1);
    return TPDFPageRendering(Document())
        .RenderDocumentToFile(dpi, firstPage, lastPage, kind, FJPEGQuality, fileName, RenderingSettings(), zoom,
                              rotation);
  });
}

void TKavrel::GetPagePreview(int32_t width, int32_t height, std::string& jpeg) {
  FLastErrorCode = 0;
  jpeg.clear();
  TPDFPageRendering(Document()).GetPagePreview(width, height, FJPEGQuality, jpeg);
}

int32_t TKavrel::SavePagePreview(int32_t width, int32_t height, const std::u16string& fileName) {
  try {
    std::string jpeg;
    GetPagePreview(width, height, jpeg);
    // An empty preview counts as a failure, and a file already there is left alone.
    if (jpeg.empty()) return 0;
    return WriteBytesAtomically(WideToUtf8(fileName), jpeg) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TKavrel::SetGDIPlusFileName(const std::string& fileName) {
  // A name without a file is refused and the earlier library name stays in use.
  if (!FileExistsUtf8(fileName)) return 0;
  FGDIPlusFileName = fileName;
  return 1;
}

int32_t TKavrel::SetGDIPlusOptions(int32_t option, int32_t value) {
  // Both options are switches, so the value is checked before the option is looked at.
  if (value != 0 && value != 1) return 0;
  if (option == 1) {
    FGDIPlusAntiAlias = static_cast<uint8_t>(value);
  } else if (option == 0) {
    FUseGDIPlus = static_cast<uint8_t>(value);
  } else {
    return 0;
  }
  return 1;
}

}  // namespace kavrel
