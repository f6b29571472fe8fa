/*
 * Stores page images in a vector and looks them up by number. The accessors for single items share
 * one index check, in Item, and turn its null result into their neutral answer.
 */
#include "engine/images/uPDFImageList.h"

namespace kavrel {

void TPDFImageList::Add(const TPDFImageListItem& item) {
  FItems.push_back(item);
}

int32_t TPDFImageList::Count() const {
  return static_cast<int32_t>(FItems.size());
}

// The pointer stays good only until the next Add, which may move the vector's storage.
const TPDFImageListItem* TPDFImageList::Item(int32_t i) const {
  // With 3 items, i = 3 gives FItems[2], while 0 and 4 give nullptr.
  if (i < 1 || static_cast<size_t>(i) > FItems.size()) return nullptr;
  return &FItems[static_cast<size_t>(i) - 1];
}

uint8_t TPDFImageList::GetKind(int32_t i) const {
  const TPDFImageListItem* item = Item(i);
  return item ? item->Kind : 0;
}

int32_t TPDFImageList::GetWidth(int32_t i) const {
  const TPDFImageListItem* item = Item(i);
  return item ? item->Width : 0;
}

int32_t TPDFImageList::GetHeight(int32_t i) const {
  const TPDFImageListItem* item = Item(i);
  return item ? item->Height : 0;
}

std::string TPDFImageList::GetData(int32_t i) const {
  const TPDFImageListItem* item = Item(i);
  return item ? item->Data : std::string();
}

double TPDFImageList::GetCorner(int32_t i, int32_t corner, bool x) const {
  const TPDFImageListItem* item = Item(i);
  if (!item || corner < 0 || corner > 3) return 0.0;
  // Corner 2 reads Corners[4] for x and Corners[5] for y.
  return item->Corners[2 * corner + (x ? 0 : 1)];
}

}  // namespace kavrel
