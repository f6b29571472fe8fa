// The image-list destination of the page renderer: the page interpreted in its own user space without
// a canvas, every image XObject it draws recorded with the corners of its placement instead of drawn.
#include <cmath>
#include <limits>

#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"

namespace kavrel {

void TPDFRenderer::RenderImageList(TPDFDictionary* page, const TFloatRect& box) {
  if (!ImageList) throw ERenderError("Rendering failure: no image list to fill");
  // No pixels are made: the output's size is the page's right and top edge in points.
  OutputWidth = SideAfter(box.X2);
  OutputHeight = SideAfter(box.Y1);
  PageMatrix = TFloatMatrix();
  FListedBytes = 0;
  FListedItems = 0;
  // A canvas attached to nothing: paths, fills and clips follow the content and draw nothing.
  TPDFVarnel varnel;
  InterpretPage(varnel, page);
}

void TPDFRenderer::ListImage(const TPDFImageDecoder& decoder, const TFloatMatrix& matrix) {
  if (!ImageList || FListedItems >= kMaxListedImages) return;
  ++FListedItems;
  TPDFImageListItem item;
  item.Width = decoder.Width();
  item.Height = decoder.Height();
  const bool fax = decoder.KeptDataKind() == TPDFImageDecoder::kdTIFF && !decoder.KeptData().empty();
  item.Kind = fax ? ilkFaxTIFF : ilkBMP;
  // The corners of the unit square: upper left, upper right, lower left, lower right.
  static constexpr double kCorners[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  for (int32_t i = 0; i < 4; ++i) {
    const double x = kCorners[i][0], y = kCorners[i][1];
    item.Corners[2 * i] = matrix.A * x + matrix.C * y + matrix.E;
    item.Corners[2 * i + 1] = matrix.B * x + matrix.D * y + matrix.F;
  }
  // An image drawn many times is turned into its file bytes once.
  const std::string* data = nullptr;
  if (fax) {
    data = &decoder.KeptData();
  } else if (decoder.Decoded()) {
    auto found = FListedData.find(&decoder);
    if (found == FListedData.end()) found = FListedData.emplace(&decoder, decoder.GetBitmapData()).first;
    data = &found->second;
  }
  if (data && data->size() <= kMaxListedBytes - FListedBytes) {
    FListedBytes += data->size();
    item.Data = *data;
  }
  ImageList->Add(item);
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
