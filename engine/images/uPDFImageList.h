// The images met while rendering a page for image extraction, in the order they were met: an
// append-only list with 1-based accessors that answer 0, 0.0 or empty data for an index out of range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel {

// Kinds of item data.
enum : uint8_t {
  ilkBMP = 2,      // the decoded image as a BMP file
  ilkFaxTIFF = 3,  // a TIFF file wrapping the image's CCITT fax data unchanged
};

struct TPDFImageListItem {
  uint8_t Kind = 0;
  int32_t Width = 0, Height = 0;  // pixels
  std::string Data;               // as Kind says
  // Where the corners of the image's unit square land on the page: x then y of corners 0 to 3, in the
  // renderer's order.
  double Corners[8] = {};
};

class TPDFImageList {
 public:
  // Appends a copy of the item.
  void Add(const TPDFImageListItem& item);
  int32_t Count() const;
  // Item i, 1 <= i <= Count().
  uint8_t GetKind(int32_t i) const;
  int32_t GetWidth(int32_t i) const;
  int32_t GetHeight(int32_t i) const;
  std::string GetData(int32_t i) const;
  // x (or y when x is false) of corner 0..3 of item i; 0.0 for an item or corner out of range.
  double GetCorner(int32_t i, int32_t corner, bool x) const;

 private:
  const TPDFImageListItem* Item(int32_t i) const;
  std::vector<TPDFImageListItem> FItems;
};

}  // namespace kavrel
