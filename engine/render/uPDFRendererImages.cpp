// The image cache of the page renderer: decoders kept by their key within the cache's budget, with the
// file bytes made of them for the image list.
#include <cmath>
#include <limits>

#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"

namespace kavrel {

const std::string& TPDFRenderer::ListedFile(const TPDFImageDecoder& decoder) {
  // An image listed many times is turned into its file bytes once.
  auto found = FListedData.find(&decoder);
  if (found == FListedData.end()) found = FListedData.emplace(&decoder, decoder.GetBitmapData()).first;
  return found->second;
}

TPDFImageDecoder* TPDFRenderer::CachedImage(bool direct, uint64_t key) const {
  const auto& index = direct ? FDirectImageIndex : FImageIndex;
  const auto found = index.find(key);
  return found == index.end() ? nullptr : ImageCache[found->second].Decoder.get();
}

TPDFImageDecoder* TPDFRenderer::KeepImage(TPDFIndRef* reference, uint64_t key,
                                          std::unique_ptr<TPDFImageDecoder> decoder) {
  TPDFImageDecoder* kept = decoder.get();
  (reference ? FImageIndex : FDirectImageIndex).emplace(key, ImageCache.size());
  ImageCache.push_back({reference, std::move(decoder), key, 0});
  return kept;
}

namespace {

size_t BitmapBytes(const TBitmap* bitmap) {
  return bitmap ? bitmap->Pixels().size() : 0;
}

}  // namespace

void TPDFRenderer::ImageUsed(bool direct, uint64_t key) {
  const auto& index = direct ? FDirectImageIndex : FImageIndex;
  const auto found = index.find(key);
  if (found == index.end()) return;
  const size_t at = found->second;
  const TPDFImageDecoder* decoder = ImageCache[at].Decoder.get();
  // A drawing may have built (or rebuilt at another size) the joined bitmap, a listing the file bytes.
  TPDFImageCollection& entry = ImageCache[at];
  size_t bytes = BitmapBytes(&decoder->Bitmap()) + BitmapBytes(decoder->MaskBitmap()) +
                 BitmapBytes(&decoder->DrawingBitmap()) + decoder->Data().size() + decoder->KeptData().size();
  if (const auto listed = FListedData.find(decoder); listed != FListedData.end()) bytes += listed->second.size();
  FImageCacheBytes = FImageCacheBytes - entry.Bytes + bytes;
  entry.Bytes = bytes;
  if (FImageCacheBytes <= ImageCacheBudget) return;
  // Over the budget: the images kept longest go first, the one just used last of all.
  std::vector<bool> drop(ImageCache.size(), false);
  size_t total = FImageCacheBytes;
  for (size_t i = 0; i < ImageCache.size() && total > ImageCacheBudget; ++i) {
    if (i == at) continue;
    drop[i] = true;
    total -= ImageCache[i].Bytes;
  }
  if (total > ImageCacheBudget) {
    drop[at] = true;
    total -= entry.Bytes;
  }
  std::vector<TPDFImageCollection> kept;
  for (size_t i = 0; i < ImageCache.size(); ++i) {
    if (drop[i])
      FListedData.erase(ImageCache[i].Decoder.get());
    else
      kept.push_back(std::move(ImageCache[i]));
  }
  ImageCache = std::move(kept);
  FImageCacheBytes = total;
  FImageIndex.clear();
  FDirectImageIndex.clear();
  for (size_t i = 0; i < ImageCache.size(); ++i)
    (ImageCache[i].Reference ? FImageIndex : FDirectImageIndex).emplace(ImageCache[i].Key, i);
}

}  // namespace kavrel
