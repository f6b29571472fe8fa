// The image cache of the page renderer: decoders kept by their key within the cache's budget, with the
// file bytes made of them for the image list.
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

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
  // Decoded again after its counted uses were over: more uses come than the contents told.
  if (reference && FImagesLetGo.count(key) != 0) FImagesRecurring.insert(key);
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
  // A large image goes after the last use the page's contents hold.
  bool lastUse = false;
  if (!direct && bytes > kImageLetGoBytes && FImagesRecurring.count(key) == 0) {
    const auto ahead = FImageUsesAhead.find(key);
    lastUse = ahead == FImageUsesAhead.end() || --ahead->second <= 0;
    if (lastUse) FImagesLetGo.insert(key);
  } else if (!direct) {
    if (const auto ahead = FImageUsesAhead.find(key); ahead != FImageUsesAhead.end() && ahead->second > 0)
      --ahead->second;
  }
  if (!lastUse && FImageCacheBytes <= ImageCacheBudget) return;
  std::vector<bool> drop(ImageCache.size(), false);
  size_t total = FImageCacheBytes;
  if (lastUse) {
    drop[at] = true;
    total -= entry.Bytes;
  }
  // Over the budget: the images kept longest go first, the one just used last of all.
  for (size_t i = 0; i < ImageCache.size() && total > ImageCacheBudget; ++i) {
    if (i == at) continue;
    drop[i] = true;
    total -= ImageCache[i].Bytes;
  }
  if (total > ImageCacheBudget && !drop[at]) {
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

void TPDFRenderer::CountImageUses(std::string_view text, TPDFDictionary* resources) {
  auto* xobjects = resources ? PDFCast<TPDFDictionary>(Resolved(resources->GetValue("XObject", false))) : nullptr;
  if (!xobjects) return;
  auto white = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
  auto delimiter = [](char c) { return std::string_view("()<>[]{}/%").find(c) != std::string_view::npos; };
  // Each "Do" standing alone after a name: the name's uses (a Do inside a string or an inline image's
  // data may count too: an image then stays a little longer).
  std::unordered_map<std::string_view, int64_t> uses;
  for (size_t at = text.find("Do"); at != std::string_view::npos; at = text.find("Do", at + 2)) {
    const size_t end = at + 2;
    if (at == 0 || !white(text[at - 1]) || (end < text.size() && !white(text[end]) && !delimiter(text[end]))) continue;
    size_t nameEnd = at;
    while (nameEnd > 0 && white(text[nameEnd - 1])) --nameEnd;
    size_t nameStart = nameEnd;
    while (nameStart > 0 && !white(text[nameStart - 1]) && !delimiter(text[nameStart - 1])) --nameStart;
    if (nameStart == 0 || text[nameStart - 1] != '/') continue;
    ++uses[text.substr(nameStart - 1, nameEnd - nameStart + 1)];
  }
  for (const auto& [name, count] : uses) {
    const auto* reference = PDFCast<TPDFIndRef>(xobjects->GetValue(ResourceKey(name), false));
    if (!reference) continue;
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(reference->RefObjectNumber)) << 32) |
                         static_cast<uint32_t>(reference->RefGeneration);
    FImageUsesAhead[key] += count;
  }
}

}  // namespace kavrel
