// The image-list target of the page renderer (destination 6): the page interpreted in its own user
// space (the page matrix is the identity), nothing painted, and every image XObject drawn appended to
// the image list with the corners of its unit square instead: the decoded image as a BMP file (CCITT
// images: their data as a TIFF file, not decoded), its size and where the corners land on the page.
// Inline images are neither listed nor decoded; Type 3 glyphs, forms and annotation appearances are
// interpreted for the images they draw. At most TPDFRenderer::kMaxListedImages items of one page and
// kMaxListedBytes bytes of their data: an item beyond the bytes is listed with its kind, size and
// corners and no data, and items beyond the count are not listed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/object/uPDFMatrix.h"
#include "engine/render/uPDFQuietTarget.h"

namespace kavrel {

class TPDFDictionary;
class TPDFImageList;

class TPDFImageListTarget final : public TPDFQuietTarget {
 public:
  TPDFImageListTarget(TPDFRenderer& renderer, TPDFImageList& list) : TPDFQuietTarget(renderer), FList(list) {}

  // Lists the images of the page of the box (X1 left, Y1 top, X2 right, Y2 bottom).
  void RenderPage(TPDFDictionary* page, const TFloatRect& box);

  bool TakesImages() const override { return true; }
  bool KeepsEncodedImages() const override { return true; }
  void DrawImage(TPDFContentPlace& c, TPDFImageDecoder& decoder, TPDFIndRef* reference, TPDFStream* stream) override;

 private:
  TPDFImageList& FList;
  size_t FBytes = 0;   // data bytes of the page's items
  int32_t FItems = 0;  // items of the page
};

}  // namespace kavrel
