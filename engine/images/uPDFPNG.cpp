#include "engine/images/uPDFPNG.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "engine/object/uPDFFlate.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The format's own bound on a chunk's length.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
// Chunk data is read in pieces of this size, so that a length the data does not hold costs nothing.
constexpr size_t kReadPiece = size_t{64} << 10;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t BigEndian32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

void AppendBigEndian32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Appends count bytes of the stream to out; false when fewer could be read.
bool ReadBytes(TStream& stream, size_t count, std::string& out) {
  while (count > 0) {
    const size_t piece = std::min(count, kReadPiece);
    const size_t old = out.size();
    out.resize(old + piece);
    const int64_t got = stream.Read(out.data() + old, static_cast<int64_t>(piece));
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    out.resize(old + n);
    if (n < piece) return false;
    count -= piece;
  }
  return true;
}

void AppendChunk(std::string& out, const char* type, const std::string& data) {
  AppendBigEndian32(out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out.size();
  out.append(type, 4);
  out += data;
  AppendBigEndian32(out, PNGCrc32(out.data() + typeAt, 4 + data.size()));
}

// Samples per pixel as stored in the file.
int32_t FileChannels(uint8_t colorType) {
  switch (colorType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Undoes one row's filter in place; prev is the previous unfiltered row of the same pass (zeros for
// the first), distance the bytes from a byte to the same byte of the previous pixel.
void UnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t length, size_t distance) {
  switch (filter) {
    case 1:
      for (size_t i = distance; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - distance]);
      break;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < length; ++i) {
        const unsigned a = i >= distance ? row[i - distance] : 0;
        row[i] = static_cast<uint8_t>(row[i] + ((a + prev[i]) >> 1));
      }
      break;
    case 4:
      for (size_t i = 0; i < length; ++i) {
        const uint8_t a = i >= distance ? row[i - distance] : 0;
        const uint8_t c = i >= distance ? prev[i - distance] : 0;
        row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(a, prev[i], c));
      }
      break;
    default:
      break;
  }
}

// The seven passes of Adam7: first column and row, column and row steps.
constexpr uint32_t kAdamX[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kAdamY[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t kAdamDX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t kAdamDY[7] = {8, 8, 8, 4, 4, 2, 2};

uint32_t PassExtent(uint32_t full, uint32_t start, uint32_t step) {
  return full > start ? (full - start + step - 1) / step : 0;
}

// Sample x of a packed row of the given bit depth (1, 2, 4, 8: one byte; 16: two bytes as one value).
uint32_t GetSample(const uint8_t* row, size_t x, int32_t depth) {
  switch (depth) {
    case 16:
      return (static_cast<uint32_t>(row[2 * x]) << 8) | row[2 * x + 1];
    case 8:
      return row[x];
    default: {
      const size_t bit = x * static_cast<size_t>(depth);
      const unsigned shift = 8 - static_cast<unsigned>(depth) - static_cast<unsigned>(bit & 7);
      return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
    }
  }
}

void SetSample(uint8_t* row, size_t x, int32_t depth, uint32_t value) {
  switch (depth) {
    case 16:
      row[2 * x] = static_cast<uint8_t>(value >> 8);
      row[2 * x + 1] = static_cast<uint8_t>(value);
      break;
    case 8:
      row[x] = static_cast<uint8_t>(value);
      break;
    default: {
      const size_t bit = x * static_cast<size_t>(depth);
      const unsigned shift = 8 - static_cast<unsigned>(depth) - static_cast<unsigned>(bit & 7);
      const unsigned mask = ((1u << depth) - 1) << shift;
      row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~mask) | ((value << shift) & mask));
    }
  }
}

}  // namespace

uint32_t PNGCrc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// --- TPNGReader ---

bool TPNGReader::HeaderUsable() const {
  if (FWidth == 0 || FHeight == 0) return false;
  if (static_cast<uint64_t>(FWidth) * FHeight > static_cast<uint64_t>(kMaxBitmapPixels)) return false;
  if (FCompressionMethod != 0 || FFilterMethod != 0 || FInterlaceMethod > 1) return false;
  const int32_t d = FBitDepth;
  switch (FColorType) {
    case 0:
      return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
    case 3:
      return d == 1 || d == 2 || d == 4 || d == 8;
    case 2:
    case 4:
    case 6:
      return d == 8 || d == 16;
    default:
      return false;
  }
}

void TPNGReader::ReadFromStream(TStream& stream) {
  std::string head;
  if (!ReadBytes(stream, 8, head) || head.compare(0, 8, reinterpret_cast<const char*>(kSignature), 8) != 0) return;
  std::string idat;
  bool first = true;
  bool haveHeader = false;
  for (;;) {
    std::string lengthAndType;
    if (!ReadBytes(stream, 8, lengthAndType)) break;
    const uint32_t length = BigEndian32(lengthAndType, 0);
    if (length > kMaxChunkLength) break;
    const std::string type = lengthAndType.substr(4, 4);
    if (first && type != "IHDR") break;
    first = false;
    if (type == "IEND") break;
    std::string data;
    if (type == "IDAT") {
      if (!ReadBytes(stream, length, idat)) break;
    } else if (!ReadBytes(stream, length, data)) {
      break;
    }
    std::string crc;
    if (!ReadBytes(stream, 4, crc)) break;
    if (type == "IHDR") {
      // A second IHDR would change the layout of data already read; only the first counts.
      if (haveHeader || data.size() < 13) continue;
      haveHeader = true;
      FWidth = BigEndian32(data, 0);
      FHeight = BigEndian32(data, 4);
      FBitDepth = static_cast<uint8_t>(data[8]);
      FColorType = static_cast<uint8_t>(data[9]);
      FCompressionMethod = static_cast<uint8_t>(data[10]);
      FFilterMethod = static_cast<uint8_t>(data[11]);
      FInterlaceMethod = static_cast<uint8_t>(data[12]);
    } else if (type == "PLTE") {
      const size_t entries = std::min<size_t>(data.size() / 3, 256);
      FPalette = data.substr(0, entries * 3);
      FPaletteCount = static_cast<int32_t>(entries);
    } else if (type == "tRNS") {
      FTransparency = data.substr(0, 256);
    } else if (type == "pHYs" && data.size() >= 9) {
      const uint64_t x = BigEndian32(data, 0);
      const uint64_t y = BigEndian32(data, 4);
      uint64_t rx = 96, ry = 96;
      if (static_cast<uint8_t>(data[8]) == 1) {
        rx = x * 254 / 10000;
        ry = y * 254 / 10000;
      } else if (x != 0) {
        ry = y * 96 / x;
      }
      // A resolution that comes out 0 would divide sizes by zero later; such a value is no resolution.
      if (rx >= 1) FResolutionX = static_cast<int32_t>(std::min<uint64_t>(rx, INT32_MAX));
      if (ry >= 1) FResolutionY = static_cast<int32_t>(std::min<uint64_t>(ry, INT32_MAX));
    }
  }
  if (!HeaderUsable()) {
    FWidth = 0;
    FHeight = 0;
  }
  FData = DecodeImageData(idat);
}

std::string TPNGReader::DecodeImageData(const std::string& idat) {
  FAlphaData.clear();
  if (idat.empty() || !HeaderUsable()) return {};
  if (FColorType == 3 && FPaletteCount == 0) return {};

  const int32_t depth = FBitDepth;
  const size_t channels = static_cast<size_t>(FileChannels(FColorType));
  const size_t bitsPerPixel = channels * static_cast<size_t>(depth);
  const size_t distance = std::max<size_t>(1, bitsPerPixel / 8);
  const size_t width = FWidth;
  const size_t height = FHeight;
  const size_t sampleBytes = static_cast<size_t>(depth) / 8;  // 0 below 8 bits
  const bool hasAlpha = FColorType == 4 || FColorType == 6;
  const size_t colourChannels = hasAlpha ? channels - 1 : channels;
  const size_t fullRow = (width * bitsPerPixel + 7) / 8;
  const size_t colourRow = (width * colourChannels * static_cast<size_t>(depth) + 7) / 8;
  const size_t alphaRow = hasAlpha ? width * sampleBytes : 0;

  // The passes and the inflated bytes they need, each row with its filter byte.
  const bool interlaced = FInterlaceMethod == 1;
  const int passes = interlaced ? 7 : 1;
  uint64_t need = 0;
  for (int p = 0; p < passes; ++p) {
    const uint64_t pw = interlaced ? PassExtent(FWidth, kAdamX[p], kAdamDX[p]) : FWidth;
    const uint64_t ph = interlaced ? PassExtent(FHeight, kAdamY[p], kAdamDY[p]) : FHeight;
    if (pw == 0 || ph == 0) continue;
    need += ph * ((pw * bitsPerPixel + 7) / 8 + 1);
  }
  std::string inflated;
  DecompressBuffer(idat.data(), idat.size(), inflated, 0,
                   static_cast<size_t>(std::min<uint64_t>(need, DecodedSizeLimit(idat.size()))));
  if (inflated.empty()) return {};

  const size_t budget = std::max(kZeroFillAllowance, inflated.size());
  const size_t rows = std::min(height, budget / (colourRow + alphaRow));
  if (rows == 0) return {};

  std::string colour, alpha;
  colour.reserve(rows * colourRow);
  if (hasAlpha) alpha.reserve(rows * alphaRow);
  const bool checkIndexes = FColorType == 3 && FPaletteCount < (1 << depth);

  // Splits one unfiltered full row into colour and alpha samples.
  auto emitRow = [&](const uint8_t* row) {
    if (!hasAlpha) {
      const size_t at = colour.size();
      colour.append(reinterpret_cast<const char*>(row), colourRow);
      if (checkIndexes) {
        auto* out = reinterpret_cast<uint8_t*>(colour.data() + at);
        for (size_t x = 0; x < width; ++x)
          if (GetSample(out, x, depth) >= static_cast<uint32_t>(FPaletteCount)) SetSample(out, x, depth, 0);
      }
      return;
    }
    const size_t pixelBytes = channels * sampleBytes;
    const size_t keep = colourChannels * sampleBytes;
    for (size_t x = 0; x < width; ++x) {
      const char* px = reinterpret_cast<const char*>(row) + x * pixelBytes;
      colour.append(px, keep);
      alpha.append(px + keep, sampleBytes);
    }
  };

  size_t consumed = 0;
  // The next row of a pass of the given length, unfiltered into cur against prev; bytes past the
  // inflated data are zero.
  auto nextRow = [&](std::vector<uint8_t>& cur, const std::vector<uint8_t>& prev, size_t length) {
    uint8_t filter = 0;
    std::fill(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(length), 0);
    if (consumed < inflated.size()) {
      filter = static_cast<uint8_t>(inflated[consumed]);
      const size_t have = std::min(length, inflated.size() - consumed - 1);
      std::copy_n(reinterpret_cast<const uint8_t*>(inflated.data()) + consumed + 1, have, cur.begin());
    }
    consumed += length + 1;
    UnfilterRow(filter, cur.data(), prev.data(), length, distance);
  };

  std::vector<uint8_t> cur(fullRow), prev(fullRow);
  if (!interlaced) {
    for (size_t y = 0; y < rows; ++y) {
      nextRow(cur, prev, fullRow);
      emitRow(cur.data());
      std::swap(cur, prev);
    }
  } else {
    std::vector<uint8_t> image(rows * fullRow);
    for (int p = 0; p < 7; ++p) {
      const size_t pw = PassExtent(FWidth, kAdamX[p], kAdamDX[p]);
      const size_t ph = PassExtent(FHeight, kAdamY[p], kAdamDY[p]);
      if (pw == 0 || ph == 0) continue;
      const size_t passRow = (pw * bitsPerPixel + 7) / 8;
      std::fill(prev.begin(), prev.end(), 0);
      // Only the rows of the pass that fall within the rows kept are unfiltered; the data of the others is
      // stepped over, so that a header far taller than its data costs what is kept.
      const size_t wanted =
          kAdamY[p] >= rows ? 0 : std::min<size_t>(ph, (rows - kAdamY[p] + kAdamDY[p] - 1) / kAdamDY[p]);
      for (size_t j = 0; j < wanted; ++j) {
        nextRow(cur, prev, passRow);
        const size_t y = kAdamY[p] + j * kAdamDY[p];
        if (y < rows) {
          uint8_t* target = image.data() + y * fullRow;
          for (size_t i = 0; i < pw; ++i) {
            const size_t x = kAdamX[p] + i * kAdamDX[p];
            if (bitsPerPixel >= 8) {
              std::copy_n(cur.data() + i * distance, distance, target + x * distance);
            } else {
              SetSample(target, x, depth, GetSample(cur.data(), i, depth));
            }
          }
        }
        std::swap(cur, prev);
      }
      const size_t skipped = ph - wanted;
      consumed = skipped > (inflated.size() - std::min(consumed, inflated.size())) / (passRow + 1)
                     ? inflated.size()
                     : consumed + skipped * (passRow + 1);
    }
    for (size_t y = 0; y < rows; ++y) emitRow(image.data() + y * fullRow);
  }

  if (hasAlpha) FAlphaData = FlateEncodeString(alpha);
  if (FColorType == 3) FAlphaData = PaletteAlpha(colour, colourRow);
  return FlateEncodeString(colour);
}

std::string TPNGReader::PaletteAlpha(const std::string& indexes, size_t rowBytes) const {
  const size_t entries = std::min(FTransparency.size(), static_cast<size_t>(FPaletteCount));
  bool transparent = false;
  for (size_t i = 0; i < entries && !transparent; ++i) transparent = static_cast<uint8_t>(FTransparency[i]) != 255;
  if (!transparent || rowBytes == 0) return {};
  uint8_t alphaOf[256];
  std::fill(std::begin(alphaOf), std::end(alphaOf), uint8_t{255});
  for (size_t i = 0; i < entries; ++i) alphaOf[i] = static_cast<uint8_t>(FTransparency[i]);
  const size_t width = FWidth, rows = indexes.size() / rowBytes;
  std::string alpha(rows * width, '\0');
  auto* out = reinterpret_cast<uint8_t*>(alpha.data());
  for (size_t y = 0; y < rows; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(indexes.data()) + y * rowBytes;
    if (FBitDepth == 8) {
      for (size_t x = 0; x < width; ++x) *out++ = alphaOf[row[x]];
    } else {
      for (size_t x = 0; x < width; ++x) *out++ = alphaOf[GetSample(row, x, FBitDepth) & 0xFF];
    }
  }
  return FlateEncodeString(alpha);
}

std::vector<uint32_t> TPNGReader::ColorKey() const {
  const size_t colours = FColorType == 0 ? 1 : FColorType == 2 ? 3 : 0;
  if (colours == 0 || FTransparency.size() < 2 * colours) return {};
  const uint32_t top = FBitDepth >= 16 ? 0xFFFFu : (1u << FBitDepth) - 1;
  std::vector<uint32_t> key(colours);
  for (size_t i = 0; i < colours; ++i)
    key[i] =
        ((uint32_t{static_cast<uint8_t>(FTransparency[2 * i])} << 8) | static_cast<uint8_t>(FTransparency[2 * i + 1])) &
        top;
  return key;
}

std::string TPNGReader::GetIndexedSpace() const {
  if (FPaletteCount == 0) return "/DeviceRGB 0 <000000>";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "/DeviceRGB " + std::to_string(FPaletteCount - 1) + "<";
  text.reserve(text.size() + FPalette.size() * 2 + 1);
  for (char c : FPalette) {
    const auto b = static_cast<uint8_t>(c);
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  text.push_back('>');
  return text;
}

// --- TPNGWriter ---

namespace {
bool ReadWhereItIs(const TBitmap& bitmap) {
  return bitmap.BitsPerPixel() == 24 || bitmap.BitsPerPixel() == 32;
}
}  // namespace

TPNGWriter::TPNGWriter(const TBitmap& bitmap) : FBitmap(&bitmap) {
  if (ReadWhereItIs(bitmap)) return;
  FCopy = bitmap;
  FCopy.SetPixelFormat(24);
  FBitmap = &FCopy;
}

TPNGWriter::TPNGWriter(TBitmap&& bitmap) : FCopy(std::move(bitmap)), FBitmap(&FCopy) {
  if (!ReadWhereItIs(FCopy)) FCopy.SetPixelFormat(24);
}

void TPNGWriter::SetResolution(int32_t dpi) {
  FResolution = dpi;
}

int32_t TPNGWriter::SetAlphaMask(const TBitmap* mask, bool invert) {
  if (mask == nullptr || mask->Empty()) return 0;
  TBitmap copy(*mask);
  copy.SetPixelFormat(24);
  FAlphaRows.assign(static_cast<size_t>(copy.Height()), {});
  for (int32_t y = 0; y < copy.Height(); ++y) {
    const uint8_t* line = copy.ScanLine(y);
    auto& row = FAlphaRows[static_cast<size_t>(y)];
    row.resize(static_cast<size_t>(copy.Width()));
    for (int32_t x = 0; x < copy.Width(); ++x) {
      const uint8_t blue = line[3 * static_cast<size_t>(x)];
      row[static_cast<size_t>(x)] = invert ? static_cast<uint8_t>(255 - blue) : blue;
    }
  }
  FHasAlpha = true;
  return 0;
}

namespace {
// The mask index of image index i: the extents equal, i itself; an image extent of 1, 0; else scaled.
size_t MaskIndex(size_t i, size_t imageExtent, size_t maskExtent) {
  if (imageExtent == maskExtent) return i;
  if (imageExtent <= 1) return 0;
  return static_cast<size_t>(static_cast<uint64_t>(i) * (maskExtent - 1) / (imageExtent - 1));
}

// One row of the image in PNG's order (red, green, blue, and alpha when there is a row of it) filtered
// by Sub into out: every byte less the same byte of the pixel before it (0 before the first). The row's
// pixels are Bytes apart (3 or 4, blue first; a fourth byte is not written).
template <size_t Bytes>
void FilterRow(const uint8_t* line, size_t width, const std::vector<uint8_t>* alphaRow, char* out) {
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  for (size_t x = 0; x < width; ++x, line += Bytes) {
    const uint8_t r = line[2], g = line[1], b = line[0];
    *out++ = static_cast<char>(static_cast<uint8_t>(r - red));
    *out++ = static_cast<char>(static_cast<uint8_t>(g - green));
    *out++ = static_cast<char>(static_cast<uint8_t>(b - blue));
    red = r;
    green = g;
    blue = b;
    if (alphaRow) {
      const uint8_t a = (*alphaRow)[MaskIndex(x, width, alphaRow->size())];
      *out++ = static_cast<char>(static_cast<uint8_t>(a - alpha));
      alpha = a;
    }
  }
}
}  // namespace

bool TPNGWriter::SaveToStream(TStream& stream) {
  const TBitmap& bitmap = *FBitmap;
  if (bitmap.Empty()) return false;
  const auto width = static_cast<size_t>(bitmap.Width());
  const auto height = static_cast<size_t>(bitmap.Height());
  const size_t pixelBytes = FHasAlpha ? 4 : 3;
  const bool wide = bitmap.BitsPerPixel() == 32;
  const size_t rowBytes = width * pixelBytes + 1;
  std::string compressed;
  z_stream z{};
  // Each row is filtered by Sub (every byte less the same byte of the pixel before it), which turns the
  // runs of one colour that pages are mostly made of into runs of zeros, and those are compressed as runs
  // only (zlib's run-length strategy). Against unfiltered rows at zlib's default level that costs a third
  // of the CPU on drawn pages and two fifths on photographs; a drawn page's file grows by a few kilobytes
  // at most, a photograph's shrinks by two fifths.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
  bool ok = true;
  try {
    // One row at a time through the compressor.
    std::string row(rowBytes, '\0');
    char chunk[16384];
    const size_t maskHeight = FAlphaRows.size();
    for (size_t y = 0; y < height && ok; ++y) {
      const uint8_t* line = bitmap.ScanLine(static_cast<int32_t>(y));
      row[0] = '\x01';  // Sub
      const std::vector<uint8_t>* alphaRow = FHasAlpha ? &FAlphaRows[MaskIndex(y, height, maskHeight)] : nullptr;
      if (wide)
        FilterRow<4>(line, width, alphaRow, row.data() + 1);
      else
        FilterRow<3>(line, width, alphaRow, row.data() + 1);
      const bool last = y + 1 == height;
      z.next_in = reinterpret_cast<Bytef*>(row.data());
      z.avail_in = static_cast<uInt>(rowBytes);
      int status;
      do {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) ok = false;
        compressed.append(chunk, sizeof chunk - z.avail_out);
      } while (ok && (z.avail_out == 0 || (last && status != Z_STREAM_END)));
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  deflateEnd(&z);
  if (!ok) return false;
  if (compressed.empty()) return false;

  // The chunks around the compressed rows are written on either side of them: the rows are never copied.
  std::string head(reinterpret_cast<const char*>(kSignature), 8);
  std::string header;
  AppendBigEndian32(header, static_cast<uint32_t>(width));
  AppendBigEndian32(header, static_cast<uint32_t>(height));
  header += std::string{'\x08', static_cast<char>(FHasAlpha ? 6 : 2), '\0', '\0', '\0'};
  AppendChunk(head, "IHDR", header);
  const auto perMetre =
      static_cast<uint32_t>(static_cast<int64_t>(std::max<int32_t>(FResolution, 0)) * 10000 / 254 + 1);
  std::string phys;
  AppendBigEndian32(phys, perMetre);
  AppendBigEndian32(phys, perMetre);
  phys.push_back('\x01');
  AppendChunk(head, "pHYs", phys);
  AppendBigEndian32(head, static_cast<uint32_t>(compressed.size()));
  head.append("IDAT", 4);
  std::string tail;
  AppendBigEndian32(tail, PNGCrc32(compressed.data(), compressed.size(), PNGCrc32("IDAT", 4)));
  AppendChunk(tail, "IEND", {});
  auto write = [&stream](const std::string& bytes) {
    return stream.Write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
  };
  return write(head) && write(compressed) && write(tail);
}

bool TPNGWriter::SaveToFile(const std::u16string& name) {
  return WriteFileAtomically(WideToUtf8(name), [this](TStream& s) { return SaveToStream(s); });
}

}  // namespace kavrel
