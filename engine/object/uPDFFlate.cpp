#include "engine/object/uPDFFlate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kavrel {

namespace {

// zlib takes its memory from the engine's heap; a request whose size overflows fails cleanly.
voidpf ZAlloc(voidpf /*opaque*/, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return std::malloc(static_cast<size_t>(items) * size);
}

void ZFree(voidpf /*opaque*/, voidpf address) {
  std::free(address);
}

// zlib counts in uInt; larger buffers are handed over in pieces of at most this size.
constexpr size_t kMaxZChunk = UINT_MAX;

uInt ZChunk(size_t n) {
  return static_cast<uInt>(std::min(n, kMaxZChunk));
}

size_t RoundUp256(size_t n) {
  if (n > SIZE_MAX - 255) return n;
  return (n + 255) & ~static_cast<size_t>(255);
}

// Ends a zlib stream on every path out of a codec function unless ended explicitly.
class TDeflateGuard {
 public:
  explicit TDeflateGuard(z_stream& zs) : FStream(zs) {}
  ~TDeflateGuard() {
    if (FActive) deflateEnd(&FStream);
  }
  int End() {
    FActive = false;
    return deflateEnd(&FStream);
  }
  TDeflateGuard(const TDeflateGuard&) = delete;
  TDeflateGuard& operator=(const TDeflateGuard&) = delete;

 private:
  z_stream& FStream;
  bool FActive = true;
};

class TInflateGuard {
 public:
  explicit TInflateGuard(z_stream& zs) : FStream(zs) {}
  ~TInflateGuard() { inflateEnd(&FStream); }
  TInflateGuard(const TInflateGuard&) = delete;
  TInflateGuard& operator=(const TInflateGuard&) = delete;

 private:
  z_stream& FStream;
};

// Grows a buffer to hold at least one more byte: by `step` at first, then by its own size, so that
// long outputs cost a logarithmic number of reallocations.
void GrowBuffer(std::string& buffer, size_t step) {
  size_t size = buffer.size();
  size_t extra = std::max(step, size);
  if (extra == 0) extra = 256;
  if (size > buffer.max_size() - extra) {
    if (size >= buffer.max_size()) throw std::bad_alloc();
    extra = buffer.max_size() - size;
  }
  buffer.resize(size + extra);
}

// Drops the unused tail of a buffer that was allocated with room to spare.
void CutToSize(std::string& buffer, size_t used) {
  buffer.resize(used);
  if (buffer.capacity() > used + used / 8 + 4096) buffer.shrink_to_fit();
}

// ---- Predictors ----

// Row geometry of a predictor; Valid false when the parameters describe no row we can undo.
struct TRowLayout {
  bool Valid = false;
  size_t RowBytes = 0;       // data bytes of one row
  size_t PixelBytes = 0;     // bytes per pixel, at least 1 (PNG filters)
  size_t SamplesPerRow = 0;  // Columns * Colors
};

TRowLayout LayoutOf(const TPredictorParams& p) {
  TRowLayout layout;
  int32_t bpc = p.BitsPerComponent;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return layout;
  if (p.Colors < 1 || p.Columns < 1) return layout;
  const uint64_t maxRowBits = static_cast<uint64_t>(INT32_MAX) * 8;
  uint64_t pixelBits = static_cast<uint64_t>(p.Colors) * static_cast<uint64_t>(bpc);
  if (static_cast<uint64_t>(p.Columns) > maxRowBits / pixelBits) return layout;
  uint64_t rowBits = pixelBits * static_cast<uint64_t>(p.Columns);
  layout.RowBytes = static_cast<size_t>((rowBits + 7) / 8);
  layout.PixelBytes = static_cast<size_t>(std::max<uint64_t>(1, pixelBits / 8));
  layout.SamplesPerRow = static_cast<size_t>(static_cast<uint64_t>(p.Columns) * static_cast<uint64_t>(p.Colors));
  layout.Valid = true;
  return layout;
}

void UndoSubRow(const uint8_t* x, uint8_t* d, size_t rowBytes, size_t bpp) {
  std::memcpy(d, x, bpp);
  for (size_t i = bpp; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(x[i] + d[i - bpp]);
}

// Undoes one PNG-filtered row: filter byte, its filtered bytes x, the row above (null: all zero) into d.
void UndoPNGRow(uint8_t filter, const uint8_t* x, const uint8_t* up, uint8_t* d, size_t rowBytes, size_t bpp) {
  switch (filter) {
    case 1:  // Sub
      UndoSubRow(x, d, rowBytes, bpp);
      break;
    case 2:  // Up
      if (!up) {
        std::memcpy(d, x, rowBytes);
      } else {
        for (size_t i = 0; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(x[i] + up[i]);
      }
      break;
    case 3:  // Average
      if (!up) {
        std::memcpy(d, x, bpp);
        for (size_t i = bpp; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(x[i] + (d[i - bpp] >> 1));
      } else {
        for (size_t i = 0; i < bpp; ++i) d[i] = static_cast<uint8_t>(x[i] + (up[i] >> 1));
        for (size_t i = bpp; i < rowBytes; ++i)
          d[i] = static_cast<uint8_t>(x[i] + ((static_cast<unsigned>(d[i - bpp]) + up[i]) >> 1));
      }
      break;
    case 4:  // Paeth; with a zero row above it predicts the left byte, as Sub does
      if (!up) {
        UndoSubRow(x, d, rowBytes, bpp);
        break;
      }
      for (size_t i = 0; i < bpp; ++i) d[i] = static_cast<uint8_t>(x[i] + up[i]);
      for (size_t i = bpp; i < rowBytes; ++i)
        d[i] = static_cast<uint8_t>(x[i] + PaethPredictor(d[i - bpp], up[i], up[i - bpp]));
      break;
    default:  // 0 (None) and unknown filter bytes
      std::memcpy(d, x, rowBytes);
      break;
  }
}

std::string UndoPNGPredictor(const std::string& decoded, const TRowLayout& layout) {
  const size_t rowBytes = layout.RowBytes;
  const size_t bpp = std::min(layout.PixelBytes, rowBytes);
  const size_t stride = rowBytes + 1;
  const size_t rows = decoded.size() / stride;
  if (rows == 0) return {};
  std::string result(rows * rowBytes, '\0');
  const auto* src = reinterpret_cast<const uint8_t*>(decoded.data());
  auto* dst = reinterpret_cast<uint8_t*>(result.data());
  for (size_t r = 0; r < rows; ++r, src += stride, dst += rowBytes)
    UndoPNGRow(src[0], src + 1, r > 0 ? dst - rowBytes : nullptr, dst, rowBytes, bpp);
  return result;
}

// Undoes TIFF horizontal differencing on one whole row in place.
void UndoTIFFRow(uint8_t* row, const TRowLayout& layout, int32_t bpc, int32_t colors) {
  const size_t rowBytes = layout.RowBytes;
  const size_t samples = layout.SamplesPerRow;
  const size_t step = static_cast<size_t>(colors);  // samples back to the same colour of the previous pixel
  switch (bpc) {
    case 8:
      for (size_t i = step; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
      break;
    case 16:
      for (size_t s = step; s < samples; ++s) {
        uint8_t* cur = row + 2 * s;
        const uint8_t* prev = row + 2 * (s - step);
        unsigned v =
            ((static_cast<unsigned>(cur[0]) << 8) | cur[1]) + ((static_cast<unsigned>(prev[0]) << 8) | prev[1]);
        cur[0] = static_cast<uint8_t>(v >> 8);
        cur[1] = static_cast<uint8_t>(v);
      }
      break;
    default: {  // 1, 2 or 4 bits: samples packed most significant first, rows start on a byte
      const unsigned bits = static_cast<unsigned>(bpc);
      const unsigned mask = (1u << bits) - 1;
      for (size_t s = step; s < samples; ++s) {
        size_t bit = s * bits;
        size_t prevBit = (s - step) * bits;
        unsigned shift = 8 - bits - static_cast<unsigned>(bit & 7);
        unsigned prevShift = 8 - bits - static_cast<unsigned>(prevBit & 7);
        unsigned value = (row[bit >> 3] >> shift) & mask;
        unsigned prev = (row[prevBit >> 3] >> prevShift) & mask;
        unsigned sum = (value + prev) & mask;
        row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~(mask << shift)) | (sum << shift));
      }
      break;
    }
  }
}

std::string UndoTIFFPredictor(const std::string& decoded, const TRowLayout& layout, int32_t bpc, int32_t colors) {
  std::string result = decoded;
  const size_t rows = result.size() / layout.RowBytes;
  auto* row = reinterpret_cast<uint8_t*>(result.data());
  for (size_t r = 0; r < rows; ++r, row += layout.RowBytes) UndoTIFFRow(row, layout, bpc, colors);
  return result;
}

}  // namespace

std::string ZLibErrorMessage(int code) {
  switch (code) {
    case Z_NEED_DICT:
      return "need dictionary";
    case Z_STREAM_END:
      return "stream end";
    case Z_OK:
      return "";
    case Z_ERRNO:
      return "file error";
    case Z_STREAM_ERROR:
      return "stream error";
    case Z_DATA_ERROR:
      return "data error";
    case Z_MEM_ERROR:
      return "insufficient memory";
    case Z_BUF_ERROR:
      return "buffer error";
    case Z_VERSION_ERROR:
      return "incompatible version";
    default:
      return "";
  }
}

int CompressionLevelOf(int levelIndex) {
  switch (levelIndex) {
    case 0:
      return Z_NO_COMPRESSION;
    case 1:
      return Z_BEST_SPEED;
    case 2:
      return Z_DEFAULT_COMPRESSION;
    case 3:
      return Z_BEST_COMPRESSION;
    default:
      throw EZCompressionError(ZLibErrorMessage(Z_STREAM_ERROR));
  }
}

void CompressBuffer(const void* inBuf, size_t inBytes, std::string& outBuf, int levelIndex) {
  outBuf.clear();
  const int level = CompressionLevelOf(levelIndex);
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  int rc = deflateInit(&zs, level);
  if (rc < 0) throw EZCompressionError(ZLibErrorMessage(rc));
  TDeflateGuard guard(zs);

  // Room for incompressible data and zlib's overhead, so one deflate call normally does it all.
  std::string out(RoundUp256(inBytes + inBytes / 10 + 12), '\0');
  size_t produced = 0;
  const auto* in = static_cast<const Bytef*>(inBuf);
  size_t inLeft = inBytes;
  for (;;) {
    if (produced == out.size()) GrowBuffer(out, 256);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = ZChunk(inLeft);
    zs.next_out = reinterpret_cast<Bytef*>(out.data()) + produced;
    zs.avail_out = ZChunk(out.size() - produced);
    const uInt inGiven = zs.avail_in;
    const uInt outGiven = zs.avail_out;
    // Z_FINISH only once the rest of the input is handed over in this call.
    rc = deflate(&zs, inLeft <= kMaxZChunk ? Z_FINISH : Z_NO_FLUSH);
    in += inGiven - zs.avail_in;
    inLeft -= inGiven - zs.avail_in;
    produced += outGiven - zs.avail_out;
    if (rc < 0) throw EZCompressionError(ZLibErrorMessage(rc));
    if (rc == Z_STREAM_END) break;
  }
  rc = guard.End();
  if (rc < 0) throw EZCompressionError(ZLibErrorMessage(rc));
  CutToSize(out, produced);
  outBuf = std::move(out);
}

void DecompressBuffer(const void* inBuf, size_t inBytes, std::string& outBuf, size_t outEstimate, size_t outLimit) {
  outBuf.clear();
  const size_t step = RoundUp256(inBytes);
  std::string out(std::min(outEstimate != 0 ? outEstimate : step, outLimit), '\0');
  size_t produced = 0;
  if (!out.empty()) {
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    if (inflateInit(&zs) == Z_OK) {
      TInflateGuard guard(zs);
      const auto* in = static_cast<const Bytef*>(inBuf);
      size_t inLeft = inBytes;
      for (;;) {
        if (produced == out.size()) {
          if (produced >= outLimit) break;
          GrowBuffer(out, step);
          if (out.size() > outLimit) out.resize(outLimit);
        }
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = ZChunk(inLeft);
        zs.next_out = reinterpret_cast<Bytef*>(out.data()) + produced;
        zs.avail_out = ZChunk(out.size() - produced);
        const uInt inGiven = zs.avail_in;
        const uInt outGiven = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t consumed = inGiven - zs.avail_in;
        const size_t written = outGiven - zs.avail_out;
        in += consumed;
        inLeft -= consumed;
        produced += written;
        // The end of the stream, damage (Z_DATA_ERROR) or any other error: keep what we have.
        if (rc != Z_OK) break;
        // No progress is possible any more.
        if (consumed == 0 && written == 0) break;
        // All input consumed and inflate had room to spare: the stream is truncated.
        if (inLeft == 0 && zs.avail_out != 0) break;
      }
    }
  }
  CutToSize(out, produced);
  outBuf = std::move(out);
}

std::string CompressString(const std::string& data, int levelIndex) {
  std::string out;
  CompressBuffer(data.data(), data.size(), out, levelIndex);
  return out;
}

std::string DecompressString(const std::string& data) {
  std::string out;
  DecompressBuffer(data.data(), data.size(), out, 0);
  return out;
}

std::string FlateEncodeString(const std::string& data) {
  if (data.empty()) return {};
  try {
    return CompressString(data, 2);
  } catch (...) {
    return {};
  }
}

std::string FlateDecodeString(const std::string& data, size_t outLimit, size_t outEstimate) {
  if (data.empty()) return {};
  // No byte is appended to the data: zlib would read it as stream content, and a truncated stream would
  // gain garbage after the bytes it really holds.
  try {
    std::string out;
    DecompressBuffer(data.data(), data.size(), out, outEstimate, outLimit);
    return out;
  } catch (...) {
    return {};
  }
}

std::string FlateDecodeWithPredictor(const std::string& data, const TPredictorParams& p, size_t outLimit) {
  return UndoPredictor(FlateDecodeString(data, outLimit), p);
}

std::string UndoPredictor(const std::string& decoded, const TPredictorParams& p) {
  if (p.Predictor == 1) return decoded;
  const bool tiff = p.Predictor == 2;
  const bool png = p.Predictor >= 10 && p.Predictor <= 15;
  if (!tiff && !png) return {};
  const TRowLayout layout = LayoutOf(p);
  if (!layout.Valid) return {};
  try {
    if (png) return UndoPNGPredictor(decoded, layout);
    return UndoTIFFPredictor(decoded, layout, p.BitsPerComponent, p.Colors);
  } catch (...) {
    return {};
  }
}

struct TFlateReader::TInflater {
  z_stream Stream{};
  const Bytef* In = nullptr;
  size_t InLeft = 0;
  ~TInflater() { inflateEnd(&Stream); }
};

TFlateReader::TFlateReader(std::string_view data, const TPredictorParams& p, size_t outLimit)
    : FParams(p), FLeft(outLimit) {
  if (p.Predictor != 1) {
    const TRowLayout layout = LayoutOf(p);
    FPNG = p.Predictor >= 10 && p.Predictor <= 15;
    FFailed = !layout.Valid || (!FPNG && p.Predictor != 2);
    if (FFailed) return;
    FRowBytes = layout.RowBytes;
    FPixelBytes = std::min(layout.PixelBytes, layout.RowBytes);
  }
  if (data.empty()) return;
  auto inflater = std::make_unique<TInflater>();
  inflater->Stream.zalloc = ZAlloc;
  inflater->Stream.zfree = ZFree;
  if (inflateInit(&inflater->Stream) != Z_OK) return;
  inflater->In = reinterpret_cast<const Bytef*>(data.data());
  inflater->InLeft = data.size();
  FInflater = std::move(inflater);
}

TFlateReader::~TFlateReader() = default;

size_t TFlateReader::Inflate(uint8_t* out, size_t size) {
  size_t produced = 0;
  size = std::min(size, FLeft);
  while (FInflater && produced < size) {
    z_stream& zs = FInflater->Stream;
    zs.next_in = const_cast<Bytef*>(FInflater->In);
    zs.avail_in = ZChunk(FInflater->InLeft);
    zs.next_out = out + produced;
    zs.avail_out = ZChunk(size - produced);
    const uInt inGiven = zs.avail_in, outGiven = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t consumed = inGiven - zs.avail_in, written = outGiven - zs.avail_out;
    FInflater->In += consumed;
    FInflater->InLeft -= consumed;
    produced += written;
    // The end of the stream, damage, no progress or truncated input: what was inflated stands.
    if (rc != Z_OK || (consumed == 0 && written == 0) || (FInflater->InLeft == 0 && zs.avail_out != 0))
      FInflater.reset();
  }
  FLeft -= produced;
  if (FLeft == 0) FInflater.reset();
  return produced;
}

bool TFlateReader::NextRow() {
  // The row as inflated grows with what arrives: a row longer than the data is never allocated whole.
  const size_t stride = FRowBytes + (FPNG ? 1 : 0);
  FRow.clear();
  while (FRow.size() < stride && FInflater) {
    const size_t have = FRow.size(), want = std::min<size_t>(stride - have, size_t{64} << 10);
    FRow.resize(have + want);
    FRow.resize(have + Inflate(FRow.data() + have, want));
  }
  if (FRow.size() < stride) {
    // A PNG row cut short is dropped, a TIFF one served as it came; nothing follows.
    FRowsEnded = true;
    if (FPNG || FRow.empty()) return false;
    FDone.swap(FRow);
  } else if (FPNG) {
    FDone.swap(FAbove);  // the row above, none before the first row
    FDone.resize(FRowBytes);
    UndoPNGRow(FRow[0], FRow.data() + 1, FAbove.empty() ? nullptr : FAbove.data(), FDone.data(), FRowBytes,
               FPixelBytes);
  } else {
    FDone.swap(FRow);
    UndoTIFFRow(FDone.data(), LayoutOf(FParams), FParams.BitsPerComponent, FParams.Colors);
  }
  FServed = 0;
  return true;
}

size_t TFlateReader::Read(uint8_t* out, size_t size) {
  if (FFailed) return 0;
  if (FParams.Predictor == 1) return Inflate(out, size);
  size_t given = 0;
  while (given < size) {
    if (FServed == FDone.size() && (FRowsEnded || !NextRow())) break;
    const size_t n = std::min(size - given, FDone.size() - FServed);
    std::copy_n(FDone.data() + FServed, n, out + given);
    FServed += n;
    given += n;
  }
  return given;
}

uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int p = static_cast<int>(a) + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

}  // namespace kavrel
