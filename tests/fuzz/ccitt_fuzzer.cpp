// The engine's own CCITT fax decoder: the first five bytes choose the filter's parameters (K, the flags,
// Columns, Rows, DamagedRowsBeforeError), the rest is the coded data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/uPDFFaxDecoder.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static constexpr int32_t kKs[] = {-1, 0, 1, 4};
  TFaxParameters parameters;
  parameters.K = kKs[data[0] & 3];
  parameters.EndOfLine = (data[0] & 4) != 0;
  parameters.EncodedByteAlign = (data[0] & 8) != 0;
  parameters.BlackIs1 = (data[0] & 16) != 0;
  // Up to 8191 columns and 2047 rows; a zero shows the refusal of an empty size.
  parameters.Columns = ((data[0] >> 5) << 10 | data[1] << 2 | data[2] >> 6) & 0x1FFF;
  parameters.Rows = ((data[2] & 0x3F) << 5 | data[3] >> 3) & 0x7FF;
  parameters.DamagedRowsBeforeError = data[4] & 0x0F;
  const std::string coded(reinterpret_cast<const char*>(data + 5), size - 5);
  TBitmap bitmap;
  int32_t rows = -1;
  const bool decoded = DecodeCCITTFax(coded, parameters, bitmap, &rows);
  if (rows < 0 || rows > parameters.Rows) __builtin_trap();
  if (decoded != (rows > 0)) __builtin_trap();
  if (decoded &&
      (bitmap.Width() != parameters.Columns || bitmap.Height() != parameters.Rows || bitmap.BitsPerPixel() != 1))
    __builtin_trap();
  return 0;
}
