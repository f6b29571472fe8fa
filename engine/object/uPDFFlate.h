// zlib-format compression and decompression (the FlateDecode filter, compressed content, font and
// image streams, PNG data) and the TIFF / PNG predictors a stream's DecodeParms may name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pfSysUtils.h"

namespace kavrel {

// A zlib call failed; the message is zlib's text for the result code.
class EZLibError : public Exception {
 public:
  using Exception::Exception;
};

// Deflating failed.
class EZCompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

// zlib's text for a result code: 2 "need dictionary", 1 "stream end", 0 "", -1 "file error",
// -2 "stream error", -3 "data error", -4 "insufficient memory", -5 "buffer error",
// -6 "incompatible version"; any other code gives "".
std::string ZLibErrorMessage(int code);

// The most bytes one decode of a stream's data may produce: the larger of a fixed allowance and a
// multiple of the encoded size. Flate alone can expand data about a thousand times, and a chain of
// filters multiplies that, so a few KiB can claim GiBs; every decoder stops at this limit and keeps
// what it produced up to there. The allowance is far above the largest content, object or
// cross-reference stream of ordinary files (a few MiB decoded); the multiple lets large streams of
// ordinary compression ratios (text and page content rarely pass 10:1) decode fully.
constexpr size_t kDecodedSizeAllowance = size_t{32} << 20;
constexpr size_t kDecodedSizeRatio = 16;
constexpr size_t DecodedSizeLimit(size_t encodedSize) {
  return encodedSize > kDecodedSizeAllowance / kDecodedSizeRatio ? encodedSize * kDecodedSizeRatio
                                                                 : kDecodedSizeAllowance;
}

// The predictor entries of a stream's DecodeParms, with their defaults.
struct TPredictorParams {
  int32_t Predictor = 1;
  int32_t Colors = 1;
  int32_t BitsPerComponent = 8;
  int32_t Columns = 1;
};

// zlib compression level of a level index: 0 -> 0 (store), 1 -> 1 (fastest), 2 -> -1 (zlib's default),
// 3 -> 9 (best). Any other index raises EZCompressionError ("stream error").
int CompressionLevelOf(int levelIndex);

// Deflates inBytes bytes at inBuf into outBuf (replaced; its size is the compressed size), in the zlib
// format. Raises EZCompressionError on a zlib error; outBuf is then empty.
void CompressBuffer(const void* inBuf, size_t inBytes, std::string& outBuf, int levelIndex);

// Inflates inBytes bytes at inBuf into outBuf (replaced). outEstimate is the expected decompressed
// size, 0 when unknown; at most outLimit bytes are produced (the rest of the data is not inflated).
// Never raises for bad data: damaged data yields what was inflated before the damage, truncated data
// what was inflated up to the end of the input. Only memory exhaustion raises.
void DecompressBuffer(const void* inBuf, size_t inBytes, std::string& outBuf, size_t outEstimate = 0,
                      size_t outLimit = SIZE_MAX);

// CompressBuffer / DecompressBuffer over byte strings.
std::string CompressString(const std::string& data, int levelIndex);
std::string DecompressString(const std::string& data);

// Deflates at zlib's default level; empty input or any failure gives the empty result.
std::string FlateEncodeString(const std::string& data);

// Inflates the data as it is, to at most outLimit bytes; empty input or any failure gives the
// empty result. outEstimate, when known, is the size expected (the output buffer starts at it).
std::string FlateDecodeString(const std::string& data, size_t outLimit = SIZE_MAX, size_t outEstimate = 0);

// FlateDecodeString, then UndoPredictor.
std::string FlateDecodeWithPredictor(const std::string& data, const TPredictorParams& p, size_t outLimit = SIZE_MAX);

// Undoes the predictor named by p on already decoded data (after Flate or LZW):
// - Predictor 1: the data unchanged;
// - Predictor 2 (TIFF horizontal differencing), 1, 2, 4, 8 or 16 bits per sample, any colour count:
//   every whole row is undone, bytes after the last whole row stay as they are, the output has the
//   input's length;
// - Predictor 10 to 15 (PNG row filters, each row's own filter byte decides; an unknown filter byte
//   is None): rows = length div (row bytes + 1), a trailing partial row is dropped.
// Parameters the predictor cannot undo (another Predictor value, BitsPerComponent not 1, 2, 4, 8 or
// 16, Colors or Columns below 1, a row of more than 2^31 - 1 bytes) and any failure give the empty
// result.
std::string UndoPredictor(const std::string& decoded, const TPredictorParams& p);

// Flate data inflated and its predictor undone a piece at a time, for a reader that takes the output in
// order and never wants it whole: the bytes Read gives, put together, are FlateDecodeWithPredictor's
// result for the same data, parameters and limit. It holds zlib's state and one predictor row; the data
// stays the caller's and must outlive the reader.
class TFlateReader {
 public:
  TFlateReader(std::string_view data, const TPredictorParams& p, size_t outLimit = SIZE_MAX);
  ~TFlateReader();
  TFlateReader(const TFlateReader&) = delete;
  TFlateReader& operator=(const TFlateReader&) = delete;
  // Up to size more bytes of the output into out; the number given, fewer only where the output ends.
  size_t Read(uint8_t* out, size_t size);

 private:
  struct TInflater;
  size_t Inflate(uint8_t* out, size_t size);
  // The next predictor row undone into FDone; false at the end of the rows.
  bool NextRow();
  std::unique_ptr<TInflater> FInflater;  // null once the inflated data ended
  TPredictorParams FParams;
  size_t FLeft;  // of the limit
  size_t FRowBytes = 0, FPixelBytes = 1;
  bool FPNG = false;
  std::vector<uint8_t> FRow;    // a predictor's row as inflated (PNG: with its filter byte)
  std::vector<uint8_t> FDone;   // the row undone, served from FServed on
  std::vector<uint8_t> FAbove;  // PNG: the row undone before it (empty before the first)
  size_t FServed = 0;
  bool FRowsEnded = false;
  bool FFailed = false;  // parameters no predictor undoes: the output is empty
};

// The PNG Paeth predictor of left a, up b and upper-left c.
uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c);

}  // namespace kavrel
