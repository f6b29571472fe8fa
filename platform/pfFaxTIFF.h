// Fax (CCITT) TIFF decoding through libtiff.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pfBitmap.h"

namespace kavrel {

// Raises ELibraryUnavailable when libtiff cannot be loaded; otherwise decodes page 1 of a TIFF file in memory holding a
// 1-bit, 1-sample image (CCITT T.4 one- or two-dimensional, T.6, or any other compression libtiff reads) into a 1-bit
// bitmap with the palette {black, white}, showing the image as it looks: the photometric tag decides which sample value
// is black. Rows after a damaged row stay white. False, with the bitmap unchanged, when the data is no such TIFF, when
// not even the first row decodes, or when the image has more than min(kMaxBitmapPixels, max(40 Mi, 512 x the data's
// length)) pixels (a blank fax row costs a single bit). libtiff's messages go to handlers of this one open (never the
// process-wide ones) and its single allocations are capped. With packedRows, the rows of a Compression 2 (modified
// Huffman) page follow each other without byte alignment, as one-dimensional fax data without end-of-line codes and
// without EncodedByteAlign has them in PDF (no TIFF tag says so).
bool DecodeFaxTIFF(const std::string& tiff, TBitmap& bitmap, bool packedRows = false);

// The most pixels a fax image of that many coded bytes may have: min(kMaxBitmapPixels, max(40 Mi, 512 x
// bytes)). A letter or A4 page at 600 dpi (about 34 million pixels) fits whatever its coded size.
int64_t FaxPixelBudget(size_t bytes);

}  // namespace kavrel
