// Our side of the image comparisons: every image XObject of a document, each decoded with
// TPDFImageDecoder and, when it has a mask or is one, drawn once onto a canvas that keeps the bitmap it
// is handed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pfBitmap.h"

namespace kavrel {
class TPDFDocument;
class TPDFStream;
}  // namespace kavrel

namespace kavrel::test {

// True when this build has the image decoder (the tests that need it skip otherwise).
bool ImageDecoderBuilt();

struct TOurImage {
  std::string Error;  // what was raised while loading or drawing, empty when nothing was
  double CpuSeconds = 0;
  bool Decoded = false;
  int32_t Width = 0, Height = 0;  // as the decoder read them
  TBitmap Bitmap;
  bool HasMask = false;
  TBitmap Mask;
  uint8_t MaskKind = 0;
  // The bitmap drawing handed to the canvas (32 bits: blue, green, red, alpha), when it drew one (images
  // with a mask and stencil masks only).
  bool Drawn = false;
  TBitmap DrawnBitmap;
  // Inline images: a digest of the entries and bytes (equal images, equal keys); the Decode array begins
  // with 1.
  size_t Key = 0;
  bool DecodeInverted = false;
  // The bytes of plain samples the image's data holds when no image codec lies between (the general
  // filters undone); -1 when unknown or a codec is named.
  int64_t PlainBytes = -1;
};

// Loads, decodes and draws the image XObject (references resolved by the document).
TOurImage DecodeOurImage(TPDFStream* image);
// The inline images of a page's own content streams (not those of the forms it draws), in content
// order, each decoded and drawn. "BI" counts where it stands as an operator between white space.
std::vector<TOurImage> DecodeInlineImagesOfPage(TPDFDocument& document, int32_t page);

struct TImageObject {
  int32_t Number = 0, Generation = 0;
  TPDFStream* Stream = nullptr;
};
// The streams whose Subtype is /Image among the document's objects, in object order, each decrypted.
// Objects that raise while being read are passed over.
std::vector<TImageObject> ImageObjects(TPDFDocument& document);

}  // namespace kavrel::test
