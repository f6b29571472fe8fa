#include "engine/images/uPDFImageFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/graphics/uPDFVarnel.h"
#include "engine/images/uPDFImage.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfLibrary.h"

namespace kavrel {

namespace {

// The image XObject decoded as a page's image is drawn: the image and its mask joined into one 32-bit
// bitmap at their larger size (an unattached canvas takes the drawing and paints nothing).
bool DecodePlaced(TPDFStream* placed, TBitmap& bitmap) {
  TPDFImageDecoder decoder;
  decoder.OnResolveReference = [](TPDFIndRef* reference) { return reference ? reference->Resolve() : nullptr; };
  decoder.LoadFromObject(placed);
  if (!decoder.Decoded() || decoder.Bitmap().Empty()) return false;
  const TBitmap* mask = decoder.MaskBitmap();
  const int32_t width = std::max(decoder.Bitmap().Width(), mask ? mask->Width() : 0);
  const int32_t height = std::max(decoder.Bitmap().Height(), mask ? mask->Height() : 0);
  TPDFVarnel unattached;
  decoder.DrawOnCanvas(unattached, TFloatMatrix{static_cast<double>(width), 0, 0, static_cast<double>(height), 0, 0});
  if (decoder.DrawingBitmap().Empty()) return false;
  bitmap = decoder.DrawingBitmap();
  return true;
}

// The strip images of a fax page, top first, as one bitmap of the page's size. Every strip has the page's
// width and its own rows; a strip that does not decode leaves its rows white, as the page drawn shows it.
bool StackStrips(const TPDFImage& image, TBitmap& bitmap) {
  // The page claims no more pixels than its coded strips may give (the bound of a raw image's samples).
  int64_t stored = 0;
  for (const TPDFStream* strip : image.StripImages) stored += static_cast<int64_t>(strip->GetData().size());
  const int64_t pixels = static_cast<int64_t>(image.Width) * image.Height;
  if (image.Width <= 0 || image.Height <= 0 || pixels > static_cast<int64_t>(kMaxBitmapPixels) ||
      pixels > std::max(TPDFImage::kMinPixelCap, TPDFImage::kMaxPixelsPerByte * stored))
    return false;
  TBitmap page;
  page.SetPixelFormat(32);
  page.SetSize(image.Width, image.Height);
  const size_t rowBytes = static_cast<size_t>(image.Width) * 4;
  for (int32_t y = 0; y < image.Height; ++y) std::memset(page.ScanLine(y), 0xFF, rowBytes);
  int32_t top = 0;
  bool drawn = false;
  for (TPDFStream* strip : image.StripImages) {
    if (top >= image.Height) break;
    const int32_t rows = strip->Dictionary() ? strip->Dictionary()->GetInteger("Height", false, 0) : 0;
    TBitmap decoded;
    if (DecodePlaced(strip, decoded) && decoded.BitsPerPixel() == 32 && decoded.Width() == image.Width) {
      const int32_t n = std::min({decoded.Height(), rows > 0 ? rows : decoded.Height(), image.Height - top});
      for (int32_t y = 0; y < n; ++y) std::memcpy(page.ScanLine(top + y), decoded.ScanLine(y), rowBytes);
      drawn = true;
    }
    top += std::max(rows, 0);
  }
  if (!drawn) return false;
  bitmap = std::move(page);
  return true;
}

// The image of a file placed into a structure of its own: its objects numbered from 1 as they are made.
bool ReadPlacedImage(const std::string& data, TBitmap& bitmap) {
  TMemoryStream stream(data);
  const uint8_t kind = GetImageFileKind(stream);
  if (kind == ifkUnknown || kind == ifkWMF || kind == ifkEMF) return false;
  TPDFStructure structure;
  std::vector<TPDFObject*> objects;
  structure.OnAddIndirect = [&objects](TPDFObject*, int32_t& number, int32_t& generation, TPDFObject* object) {
    objects.push_back(object);
    number = static_cast<int32_t>(objects.size());
    generation = 0;
    object->SetIndirect(number, 0);
  };
  structure.OnResolve = [&objects](TPDFObject*, int32_t number, int32_t, TPDFObject*& object) {
    object = number >= 1 && static_cast<size_t>(number) <= objects.size() ? objects[static_cast<size_t>(number - 1)]
                                                                          : nullptr;
  };
  TPDFImage image(structure, "Im");
  if (image.LoadFromStream(stream, 1) != 1 || !image.ImageReference) return false;
  // A fax page stored in several strips is placed as a form that draws their images one below the
  // other: the strips stacked in the same way.
  if (!image.StripImages.empty()) return StackStrips(image, bitmap);
  auto* placed = PDFCast<TPDFStream>(image.ImageReference->Resolve());
  if (!placed || !placed->Dictionary() || placed->Dictionary()->GetName("Subtype", false, "") != "Image") return false;
  // A drawing of no more pixels than the file's bytes may give (the bound of a raw image's samples): a
  // few bytes that claim a huge screen cost no bitmap of its size.
  const int64_t pixels = static_cast<int64_t>(image.Width) * image.Height;
  if (pixels > std::max(TPDFImage::kMinPixelCap, TPDFImage::kMaxPixelsPerByte * static_cast<int64_t>(data.size())))
    return false;
  return DecodePlaced(placed, bitmap);
}

}  // namespace

bool ReadImageFile(const std::string& data, TBitmap& bitmap) {
  try {
    if (ReadPlacedImage(data, bitmap)) return true;
    // PNM is no kind a document places; the bitmap reads it itself.
    TBitmap pnm;
    if (!pnm.LoadFromPNM(data) || pnm.Empty()) return false;
    pnm.SetPixelFormat(24);
    pnm.SetPixelFormat(32);
    for (int32_t y = 0; y < pnm.Height(); ++y) {
      uint8_t* row = pnm.ScanLine(y);
      for (int32_t x = 0; x < pnm.Width(); ++x) row[4 * x + 3] = 255;
    }
    bitmap = std::move(pnm);
    return true;
  } catch (const ELibraryUnavailable&) {
    throw;  // the file's kind is read by a library that is missing
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// The unit's initialization: every canvas made without a reader reads image files as this unit does.
[[maybe_unused]] const bool kReaderInstalled = (SetDefaultImageFileReader(&ReadImageFile), true);

}  // namespace

}  // namespace kavrel
