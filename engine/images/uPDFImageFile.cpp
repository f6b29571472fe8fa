#include "engine/images/uPDFImageFile.h"

#include <algorithm>
#include <vector>

#include "engine/graphics/uPDFVarnel.h"
#include "engine/images/uPDFImage.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfLibrary.h"

namespace kavrel {

namespace {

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
  // A fax page stored in several strips is placed as a form that draws them: no image to decode.
  auto* placed = PDFCast<TPDFStream>(image.ImageReference->Resolve());
  if (!placed || !placed->Dictionary() || placed->Dictionary()->GetName("Subtype", false, "") != "Image") return false;
  TPDFImageDecoder decoder;
  decoder.OnResolveReference = [](TPDFIndRef* reference) { return reference ? reference->Resolve() : nullptr; };
  decoder.LoadFromObject(placed);
  if (!decoder.Decoded() || decoder.Bitmap().Empty()) return false;
  // Drawing joins the image and its mask into one 32-bit bitmap at their larger size; an unattached
  // canvas takes the drawing and paints nothing.
  const TBitmap* mask = decoder.MaskBitmap();
  const int32_t width = std::max(decoder.Bitmap().Width(), mask ? mask->Width() : 0);
  const int32_t height = std::max(decoder.Bitmap().Height(), mask ? mask->Height() : 0);
  TPDFVarnel unattached;
  decoder.DrawOnCanvas(unattached, TFloatMatrix{static_cast<double>(width), 0, 0, static_cast<double>(height), 0, 0});
  if (decoder.DrawingBitmap().Empty()) return false;
  bitmap = decoder.DrawingBitmap();
  return true;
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

}  // namespace kavrel
