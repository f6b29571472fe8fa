// What a directly accessed page looks like: the page rendered to the bytes of an image file, and the
// list of the images it draws.
#include <cmath>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/images/uPDFGIF.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFPNG.h"
#include "engine/object/uPDFObjectCopy.h"
#include "engine/render/uPDFRenderer.h"

namespace kavrel {

namespace {

// The temporary owner of one operation: RenderStructure points to it while the operation runs and is
// nullptr again when it ends, on every path. References met inside what is read (a stream's indirect
// length or parameters) are read into it as well.
class TOperationStructure {
 public:
  TOperationStructure(TPDFStructure*& slot, const std::function<TPDFObject*(int32_t, int32_t)>& read) : FSlot(slot) {
    FStructure.OnResolve = [read](TPDFObject*, int32_t number, int32_t generation, TPDFObject*& object) {
      object = read(number, generation);
    };
    FSlot = &FStructure;
  }
  ~TOperationStructure() { FSlot = nullptr; }
  TOperationStructure(const TOperationStructure&) = delete;
  TOperationStructure& operator=(const TOperationStructure&) = delete;
  TPDFStructure& Structure() { return FStructure; }

 private:
  TPDFStructure*& FSlot;
  TPDFStructure FStructure;
};

uint8_t DestinationOf(int32_t kind) {
  switch (kind) {
    case 2:
      return TPDFRenderer::rdMetafile;
    case 3:
      return TPDFRenderer::rdEnhancedMetafile;
    case 4:
      return TPDFRenderer::rdEPS;
    default:
      return TPDFRenderer::rdBitmap;
  }
}

// The PNG resolution of a dpi: rounded, within what the format's field holds.
int32_t WholeDpi(double dpi) {
  if (!std::isfinite(dpi) || dpi < 0) return 0;
  return dpi > 1e6 ? 1000000 : static_cast<int32_t>(std::nearbyint(dpi));
}

}  // namespace

TPDFDictionary* TSmartPDFDocument::PageForOperation(TPDFIndRef* page) {
  if (!page || !RenderStructure) return nullptr;
  const int32_t n = page->RefObjectNumber;
  if (FChangedIndex.count(n) == 0) return PDFCast<TPDFDictionary>(ReadForOperation(n, page->RefGeneration));
  auto* changed = PDFCast<TPDFDictionary>(ChangedObjects[FChangedIndex[n]]);
  if (!changed) return nullptr;
  // The kept object holds the file's encrypted strings unless it is held in the clear: the copy is
  // decrypted, the kept object stays as it will be saved.
  auto* copy = PDFCast<TPDFDictionary>(CopyPDFObject(*RenderStructure, changed));
  if (copy && Info && Info->Crypt && Info->Crypt->State == 1 && !HeldInClear(n))
    Info->DecryptObject(copy, n, page->RefGeneration);
  return copy;
}

TPDFDictionary* TSmartPDFDocument::AcroFormForOperation() {
  TPDFDictionary* catalog = RootRef ? PageForOperation(RootRef) : nullptr;
  TPDFObject* form = catalog ? catalog->GetValue("AcroForm", false) : nullptr;
  if (auto* reference = PDFCast<TPDFIndRef>(form)) return PageForOperation(reference);
  return PDFCast<TPDFDictionary>(form);
}

std::string TSmartPDFDocument::RenderPageToString(TPDFIndRef* page, int32_t kind, double dpi, int32_t quality,
                                                  const TGDIPlusSettings& settings) {
  TOperationStructure operation(RenderStructure, [this](int32_t n, int32_t g) { return ReadForOperation(n, g); });
  // Drawing builds glyph rasterizers, which keep pointers into the objects they were made from: the fonts
  // of a drawing live as long as its temporary owner, in a collection of the operation's own (the
  // handle's collection keeps widths and code texts only).
  TPDFFontCollection fonts;
  fonts.OnResolve = [this](TPDFIndRef* reference) { return ResolveForRendering(reference); };
  TPDFRenderer renderer(&fonts);
  renderer.GDIPlusSettings = settings;
  renderer.Resolution = dpi;
  renderer.Destination = DestinationOf(kind);
  renderer.OnResolve = [this](TPDFIndRef* reference) { return ResolveForRendering(reference); };
  renderer.OptionalContent = renderer.CatalogOptionalContent(Root);
  renderer.Page = PageForOperation(page);
  // Fields without appearances are drawn from their values with the form's fonts.
  renderer.AcroForm = AcroFormForOperation();
  renderer.RenderPage();
  TMemoryStream output;
  switch (kind) {
    case 0:
      return renderer.Bitmap.SaveToBMP();
    case 1:
      return EncodeJPEGBytes(renderer.Bitmap, quality);
    case 5: {
      TPNGWriter png(renderer.Bitmap);
      png.SetResolution(WholeDpi(dpi));
      if (!png.SaveToStream(output)) throw ERenderError("Rendering failure: the page could not be written as PNG");
      break;
    }
    case 6: {
      TPDFGIFWriter gif;
      gif.SetBitmap(renderer.Bitmap);
      if (!gif.SaveToStream(output)) throw ERenderError("Rendering failure: the page could not be written as GIF");
      break;
    }
    case 2:
    case 3:
      return renderer.Metafile.Data();
    case 4:
      return renderer.EPSCanvas.Text();
    default:
      break;
  }
  return std::move(output.Data());
}

TPDFImageList* TSmartPDFDocument::GetPageImageList(TPDFIndRef* page) {
  ImageLists.push_back(std::make_unique<TPDFImageList>());
  TPDFImageList* list = ImageLists.back().get();
  TOperationStructure operation(RenderStructure, [this](int32_t n, int32_t g) { return ReadForOperation(n, g); });
  // Drawing builds glyph rasterizers, which keep pointers into the objects they were made from: the fonts
  // of a drawing live as long as its temporary owner, in a collection of the operation's own (the
  // handle's collection keeps widths and code texts only).
  TPDFFontCollection fonts;
  fonts.OnResolve = [this](TPDFIndRef* reference) { return ResolveForRendering(reference); };
  TPDFRenderer renderer(&fonts);
  renderer.Resolution = 72.0;
  renderer.Destination = TPDFRenderer::rdImageList;
  renderer.ImageList = list;
  renderer.OnResolve = [this](TPDFIndRef* reference) { return ResolveForRendering(reference); };
  renderer.OptionalContent = renderer.CatalogOptionalContent(Root);
  renderer.Page = PageForOperation(page);
  renderer.RenderPage();
  return list;
}

bool TSmartPDFDocument::OwnsImageList(const TPDFImageList* list) const {
  if (!list) return false;
  for (const auto& own : ImageLists)
    if (own.get() == list) return true;
  return false;
}

int32_t TSmartPDFDocument::GetImageListCount(const TPDFImageList* list) const {
  return OwnsImageList(list) ? list->Count() : 0;
}

std::string TSmartPDFDocument::GetImageData(const TPDFImageList* list, int32_t i) const {
  return OwnsImageList(list) ? list->GetData(i) : std::string();
}

int32_t TSmartPDFDocument::GetImageIntProperty(const TPDFImageList* list, int32_t i, int32_t code) const {
  if (!OwnsImageList(list)) return 0;
  switch (code) {
    case 400:
      return list->GetKind(i) & 0x7F;
    case 401:
      return list->GetWidth(i);
    case 402:
      return list->GetHeight(i);
    default:
      return 0;
  }
}

double TSmartPDFDocument::GetImageDblProperty(const TPDFImageList* list, int32_t i, int32_t code) const {
  if (!OwnsImageList(list) || code < 501 || code > 508) return 0.0;
  // Codes in pairs of x and y: corners 0, 1, 3, 2 of the list (upper left, upper right, lower right,
  // lower left: around the image).
  static constexpr int32_t kCorner[4] = {0, 1, 3, 2};
  const int32_t at = code - 501;
  return list->GetCorner(i, kCorner[at / 2], at % 2 == 0);
}

}  // namespace kavrel
