#include "tests/engine/images/OurImages.h"

#include "engine/core/document/uPDFDocument.h"
#include "engine/core/object/uPDFStructure.h"
#include "engine/render/canvas/uPDFGenericCanvas.h"
#include "tests/support/TestUtil.h"

#if __has_include("engine/images/uPDFImageDecoder.h")
#include "engine/images/uPDFImageDecoder.h"
#define KAVREL_TEST_IMAGE_DECODER 1
#endif

namespace kavrel::test {

namespace {

// Keeps the first bitmap it is asked to draw.
class TKeepingCanvas : public TPDFRecordingCanvas {
 public:
  void DrawImage(const TBitmap& bitmap, double, double, double, double, double, double) override {
    if (Images++ == 0) Kept = bitmap;
  }
  TBitmap Kept;
};

}  // namespace

bool ImageDecoderBuilt() {
#ifdef KAVREL_TEST_IMAGE_DECODER
  return true;
#else
  return false;
#endif
}

TOurImage DecodeOurImage(TPDFStream* image) {
  TOurImage result;
#ifdef KAVREL_TEST_IMAGE_DECODER
  const double before = ThreadCpuSeconds();
  try {
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(image);
    result.Decoded = decoder.Decoded();
    result.Width = decoder.Width();
    result.Height = decoder.Height();
    result.Bitmap = decoder.Bitmap();
    if (const TBitmap* mask = decoder.MaskBitmap()) {
      result.HasMask = true;
      result.Mask = *mask;
    }
    result.MaskKind = decoder.MaskKind();
    TKeepingCanvas canvas;
    decoder.DrawOnCanvas(canvas, TFloatMatrix{});
    if (canvas.Images > 0) {
      result.Drawn = true;
      result.DrawnBitmap = std::move(canvas.Kept);
    }
  } catch (const Exception& e) {
    result.Error = e.what();
  } catch (const std::exception& e) {
    result.Error = std::string("not an engine exception: ") + e.what();
  }
  result.CpuSeconds = ThreadCpuSeconds() - before;
#else
  (void)image;
  result.Error = "no image decoder in this build";
#endif
  return result;
}

std::vector<TImageObject> ImageObjects(TPDFDocument& document) {
  std::vector<TImageObject> images;
  const TPDFIndObjList& objects = document.Objects();
  std::vector<std::pair<int32_t, int32_t>> numbers;
  for (int32_t i = 0; i < objects.Count(); ++i)
    numbers.emplace_back(objects.GetItem(i)->ObjectNumber, objects.GetItem(i)->Generation);
  for (const auto& [number, generation] : numbers) {
    try {
      document.GetObjectDecrypted(number, generation);
      auto* stream = PDFCast<TPDFStream>(document.ResolveObject(number, generation));
      if (!stream || !stream->Dictionary()) continue;
      if (stream->Dictionary()->GetName("Subtype", true, "") != "Image") continue;
      images.push_back({number, generation, stream});
    } catch (const Exception&) {
    }
  }
  return images;
}

}  // namespace kavrel::test
