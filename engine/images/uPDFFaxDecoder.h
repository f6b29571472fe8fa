// The engine's own decoder of CCITT fax data (ITU-T T.4 one- and two-dimensional, T.6) as a PDF
// CCITTFaxDecode filter carries it: every combination of K, EndOfLine, EncodedByteAlign, EndOfBlock and
// DamagedRowsBeforeError, including two-dimensional T.4 rows without end-of-line codes, which no TIFF
// coding describes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pfBitmap.h"

namespace kavrel {

// The filter's parameters, with their defaults.
struct TFaxParameters {
  // Below 0: T.6 (every row two-dimensional); 0: T.4 one-dimensional; above 0: T.4 mixed, each row
  // opening with a tag bit (1: one-dimensional, 0: two-dimensional).
  int32_t K = 0;
  // End-of-line codes are expected before the rows: with K >= 0, a row after the first that does not
  // follow one means the row above was damaged (see DamagedRowsBeforeError). Either way, an end-of-line
  // code found between rows is passed over (with the zero fill bits before it), except with
  // EncodedByteAlign and no EndOfLine, where fill bits and the next row's leading zeros could pass for one.
  bool EndOfLine = false;
  // Each row begins on a byte boundary (one that follows an end-of-line code begins right after it).
  bool EncodedByteAlign = false;
  int32_t Columns = 1728;
  // The most rows decoded (the image's height). Decoding also ends at an end-of-block code (two
  // end-of-line codes in a row, as EOFB and RTC are), whether or not the filter's EndOfBlock promises
  // one: no row begins with an end-of-line code.
  int32_t Rows = 0;
  // Black runs are samples 1 (bitmap index 1) instead of 0.
  bool BlackIs1 = false;
  // With EndOfLine and K >= 0: how many damaged rows are passed over (decoding goes on after the next
  // end-of-line code) before the rest of the image is given up.
  int32_t DamagedRowsBeforeError = 0;
};

// Decodes the fax data into a 1-bit bitmap of Columns x Rows pixels with the palette {black, white},
// each pixel's index being its sample value: white runs give 1 and black runs 0 (the other way round
// with BlackIs1). Rows after the end of the data, after an end-of-block code, or after a damaged row
// (the row itself keeps the pixels decoded before the damage) are index 1. rowsDecoded, when given,
// receives the number of rows decoded, a damaged one included. False, with the bitmap unchanged, when
// not even one row decodes, when Columns or Rows is not positive, or when Columns x Rows is more than
// FaxPixelBudget(data.size()) (a blank row of two-dimensional data costs a single bit). Damaged data
// never reads outside the buffer, and the work is linear in the data's bits and the bitmap's bytes.
bool DecodeCCITTFax(const std::string& data, const TFaxParameters& parameters, TBitmap& bitmap,
                    int32_t* rowsDecoded = nullptr);

}  // namespace kavrel
