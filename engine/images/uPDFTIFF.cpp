/*
 * Parses a TIFF held in memory into page records, turns a chosen page's uncompressed or LZW strips
 * into a bitmap, and wraps ready-coded image data into a one-page TIFF. Loading walks the chain of
 * directories, reads the tags of each page and copies its strip bytes, so that decoding needs the
 * page record alone. Both decoders first call PreparePage, which clears the previous result,
 * chooses a sample layout and sizes FBitmap and FAlpha; they then write their rows into those two
 * members. Reads outside the data give 0, and limits on pages, copied bytes and pixels tie the
 * work to the size of the input. The maker goes the other way and lays out header, data,
 * resolutions and directory in one string.
 */
#include "engine/images/uPDFTIFF.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/object/uPDFLZW.h"

namespace kavrel {

namespace {

// FPageCount is stored as 16 bits, so this limit keeps the cast at the end of LoadFromString
// exact.
constexpr uint32_t kMaxPages = 65535;
// Pixels a page may have however little data it stores (16,777,216); above that PreparePage allows
// 64 pixels for each stored byte.
constexpr int64_t kMinPixelCap = int64_t{16} << 20;
// The most samples per pixel a page of 8- or 16-bit samples may have (colour and extra samples).
constexpr int32_t kMaxSamples = 16;

// Bounds-checked numbers of the file in its byte order.
class TTIFFReader {
 public:
  TTIFFReader(const std::string& data, bool bigEndian) : FData(data), FBig(bigEndian) {}

  size_t Size() const { return FData.size(); }
  // The length is compared with what is left after the offset, because a sum of the two could
  // wrap. With 100 bytes, offset 98 and length 4 fail since only 2 are left.
  bool Fits(uint64_t offset, uint64_t length) const {
    return offset <= FData.size() && length <= FData.size() - offset;
  }
  uint32_t U16(uint64_t offset) const {
    if (!Fits(offset, 2)) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(FData.data()) + offset;
    return FBig ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
  }
  uint32_t U32(uint64_t offset) const {
    if (!Fits(offset, 4)) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(FData.data()) + offset;
    return FBig ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  uint32_t U8(uint64_t offset) const {
    return offset < FData.size() ? static_cast<uint8_t>(FData[static_cast<size_t>(offset)]) : 0;
  }
  const std::string& Data() const { return FData; }
  bool BigEndian() const { return FBig; }

 private:
  // A reference, not a copy: the string handed to the constructor must outlive the reader.
  const std::string& FData;
  bool FBig;
};

// One 12-byte directory entry. A Count still at 0 marks a tag that was not found, which is how
// ReadStrips notices missing strip arrays.
struct TEntry {
  uint32_t Tag = 0;
  uint32_t Type = 0;
  uint32_t Count = 0;
  uint64_t Position = 0;  // offset of the entry's value field
};

// Bytes per value of a TIFF field type. Types that get 0, such as the rationals (5), make Value
// return 0, so the resolution tags are read through their offset instead.
uint32_t TypeSize(uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    default:
      return 0;
  }
}

// Where the entry's values lie: inside the value field when they fit in its four bytes, else at the
// offset it holds.
uint64_t ValuesOffset(const TTIFFReader& r, const TEntry& e) {
  // Multiplied in 64 bits, so a huge Count cannot wrap to a small size. Two SHORTs take 4 bytes
  // and lie in the field itself; three take 6, so the field holds an offset.
  const uint64_t size = uint64_t{TypeSize(e.Type)} * e.Count;
  return size <= 4 ? e.Position : r.U32(e.Position);
}

// The index-th value of a BYTE, SHORT or LONG entry (0 for other types or outside the data).
uint32_t Value(const TTIFFReader& r, const TEntry& e, uint64_t base, uint64_t index) {
  switch (TypeSize(e.Type)) {
    case 1:
      return r.U8(base + index);
    case 2:
      return r.U16(base + 2 * index);
    case 4:
      return r.U32(base + 4 * index);
    default:
      return 0;
  }
}

// Used for tags of which one value is enough. BitsPerSample of an RGB page has three values, and
// the first stands for them all.
uint32_t FirstValue(const TTIFFReader& r, const TEntry& e) {
  return Value(r, e, ValuesOffset(r, e), 0);
}

// The rational at offset as dots per inch, or 0 when it lies outside the data or has a zero
// denominator. Unit 3 means per centimetre: 118/1 becomes 299.72 and is rounded to 300.
uint32_t Resolution(const TTIFFReader& r, uint32_t offset, uint32_t unit) {
  if (!r.Fits(offset, 8)) return 0;
  const uint32_t denominator = r.U32(uint64_t{offset} + 4);
  if (denominator == 0) return 0;
  double value = static_cast<double>(r.U32(offset)) / denominator;
  if (unit == 3) value *= 2.54;
  value = std::nearbyint(value);
  // Converting a double beyond the range of uint32_t is undefined, so large values are capped
  // before the cast.
  return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// What a page's strips may still copy, shared by all pages of one file.
struct TStripBudget {
  // Both fields start at the file's size. Strips may overlap and pages may share them, so without
  // a common budget a small file could ask for many times its size in copies.
  uint64_t Bytes = 0;
  uint64_t Count = 0;
};

// Copies the page's strips. The page is left without strips when the two arrays are missing,
// differ in length, have an unsuitable type, reach outside the data or hold more entries than the
// budget has left.
void ReadStrips(const TTIFFReader& r, const TEntry& offsets, const TEntry& counts, TStripBudget& budget,
                TTIFFPage& page) {
  if (offsets.Count != counts.Count || offsets.Count == 0) return;
  const uint32_t offsetSize = TypeSize(offsets.Type), countSize = TypeSize(counts.Type);
  if (offsetSize < 2 || countSize < 2) return;
  const uint64_t offsetBase = ValuesOffset(r, offsets), countBase = ValuesOffset(r, counts);
  // The arrays must lie inside the data: this bounds the strip count by the file's size.
  if (!r.Fits(offsetBase, uint64_t{offsets.Count} * offsetSize) ||
      !r.Fits(countBase, uint64_t{counts.Count} * countSize))
    return;
  if (offsets.Count > budget.Count) return;
  budget.Count -= offsets.Count;
  page.Strips.reserve(offsets.Count);
  for (uint32_t i = 0; i < offsets.Count; ++i) {
    const uint64_t start = Value(r, offsets, offsetBase, i);
    uint64_t length = Value(r, counts, countBase, i);
    // A strip that starts outside the data becomes empty but is still added below, because the
    // decoders derive a strip's first row from its index.
    if (start >= r.Size()) length = 0;
    // Cuts the length to the data and to the budget: in a file of 1000 bytes, a strip at 900
    // claiming 300 gets 100. The cut length is what the budget is charged.
    length = std::min({length, r.Size() - std::min<uint64_t>(start, r.Size()), budget.Bytes});
    budget.Bytes -= length;
    page.Strips.emplace_back(length ? r.Data().substr(static_cast<size_t>(start), static_cast<size_t>(length))
                                    : std::string());
  }
}

// Fills the page from the directory at ifd. Values that depend on several tags (strip height,
// strips, resolution) are settled after the loop, when all entries have been seen.
void ReadPage(const TTIFFReader& r, uint64_t ifd, TStripBudget& budget, TTIFFPage& page) {
  const uint32_t declared = r.U16(ifd);
  // Only the entries that lie inside the data.
  const uint64_t room = r.Size() > ifd + 2 ? (r.Size() - ifd - 2) / 12 : 0;
  // With 100 bytes of data and a directory at 50, (100 - 52) / 12 gives room for 4 entries,
  // whatever number is declared.
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(declared, room));
  TEntry offsets, counts;
  uint32_t xOffset = 0, yOffset = 0, unit = 2;
  bool haveRowsPerStrip = false;
  uint32_t rowsPerStrip = 0;
  for (uint32_t i = 0; i < count; ++i) {
    TEntry e;
    const uint64_t at = ifd + 2 + uint64_t{i} * 12;
    e.Tag = r.U16(at);
    e.Type = r.U16(at + 2);
    e.Count = r.U32(at + 4);
    e.Position = at + 8;
    switch (e.Tag) {
      case 256:
        page.Width = FirstValue(r, e);
        break;
      case 257:
        page.Height = FirstValue(r, e);
        break;
      case 258:
        // The cap here and in the similar cases below keeps a large unsigned value from turning
        // negative in an int32_t field.
        page.BitsPerSample = static_cast<int32_t>(std::min<uint32_t>(FirstValue(r, e), 0x7FFFFFFF));
        break;
      case 259:
        switch (FirstValue(r, e)) {
          case 1:
            page.Compression = tcNone;
            break;
          case 3:
            page.Compression = tcCCITT4;
            break;
          case 4:
            page.Compression = tcCCITT6;
            break;
          case 5:
            page.Compression = tcLZW;
            break;
          case 32773:
            page.Compression = tcPackBits;
            break;
          // A value not listed leaves Compression as the page record was initialised.
          default:
            break;
        }
        break;
      case 262: {
        const uint32_t v = FirstValue(r, e);
        page.Photometric = static_cast<uint8_t>(v & 0xFF);
        page.BlackIsZero = v == 1;
        break;
      }
      case 266:
        page.FillOrder = static_cast<int32_t>(std::min<uint32_t>(FirstValue(r, e), 0x7FFFFFFF));
        break;
      case 273:
        offsets = e;
        break;
      case 277:
        page.SamplesPerPixel = static_cast<int32_t>(std::min<uint32_t>(FirstValue(r, e), 0x7FFFFFFF));
        break;
      case 278:
        haveRowsPerStrip = true;
        rowsPerStrip = FirstValue(r, e);
        break;
      case 279:
        counts = e;
        break;
      case 282:
        // A rational takes 8 bytes and never fits in the value field, so the field holds its
        // offset. It is resolved after the loop because the unit (tag 296) comes later.
        xOffset = r.U32(e.Position);
        break;
      case 283:
        yOffset = r.U32(e.Position);
        break;
      case 292:
        // Bit 0 of the T4 options selects two-dimensional coding. The test needs tag 259 to have
        // been handled already, which holds in a directory sorted by tag, as TIFF requires.
        if ((FirstValue(r, e) & 1) && page.Compression == tcCCITT4) page.Compression = tcCCITT4_2D;
        break;
      case 296:
        unit = FirstValue(r, e);
        break;
      case 338:
        page.ExtraSample = static_cast<int32_t>(std::min<uint32_t>(FirstValue(r, e), 0x7FFFFFFF));
        break;
      case 317:
        page.Predictor = static_cast<int32_t>(std::min<uint32_t>(FirstValue(r, e), 0x7FFFFFFF));
        break;
      default:
        break;
    }
  }
  // Waits for the end of the loop because it needs the page's height. A claim of 0xFFFFFFFF rows
  // on a page 500 high becomes 500.
  if (haveRowsPerStrip) {
    // 0 is no valid strip height and anything above the image is one strip.
    if (rowsPerStrip == 0 || rowsPerStrip > page.Height) rowsPerStrip = page.Height;
    page.RowsPerStrip = static_cast<int32_t>(std::min<uint32_t>(rowsPerStrip, 0x7FFFFFFF));
  }
  page.BigEndian = r.BigEndian();
  ReadStrips(r, offsets, counts, budget, page);
  if (xOffset != 0 && yOffset != 0) {
    page.ResolutionX = Resolution(r, xOffset, unit);
    page.ResolutionY = Resolution(r, yOffset, unit);
  }
  // The order of these two lines matters: a PackBits page claiming 40 bits is first set to 0 and
  // then taken as 1 bit.
  if (page.BitsPerSample > 32) page.BitsPerSample = 0;
  if (page.BitsPerSample == 0 && page.Compression == tcPackBits) page.BitsPerSample = 1;
}

// Stores one pixel of s samples at target in the bitmap's byte order.
inline void StorePixel(const uint8_t* samples, int32_t s, bool separated, uint8_t* target) {
  switch (s) {
    case 1:
      target[0] = samples[0];
      break;
    case 3:
      target[0] = samples[2];
      target[1] = samples[1];
      target[2] = samples[0];
      break;
    default:
      if (separated) {
        target[0] = samples[3];
        target[1] = samples[2];
        target[2] = samples[1];
        target[3] = samples[0];
      } else {
        target[0] = samples[2];
        target[1] = samples[1];
        target[2] = samples[0];
        target[3] = samples[3];
      }
      break;
  }
}

// Stores a row of source pixels (samples per pixel, each of sampleBytes in the file's byte order) as
// pixels of `out` samples: the first `out` samples of each pixel, 16-bit samples by their high byte.
void StoreRow(const uint8_t* source, int32_t width, const TTIFFLayout& layout, bool separated, uint8_t* target) {
  // With nothing to drop and single-byte samples, the source pixels can be used directly; gray
  // rows are copied in one go.
  if (layout.Samples == layout.Out && layout.SampleBytes == 1) {
    if (layout.Out == 1) {
      std::memcpy(target, source, size_t(width));
      return;
    }
    for (int32_t x = 0; x < width; ++x)
      StorePixel(source + size_t(x) * layout.Out, layout.Out, separated, target + size_t(x) * layout.Out);
    return;
  }
  // Offset of the high byte within a sample: 1 for little-endian 16-bit samples, else 0. In a
  // little-endian RGB row, green's high byte lies at 1 x 2 + 1 = 3 in its pixel.
  const size_t high = layout.SampleBytes == 2 && !layout.BigEndian ? 1 : 0;
  const size_t pixelBytes = size_t(layout.Samples) * layout.SampleBytes;
  uint8_t pixel[4];
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = source + size_t(x) * pixelBytes;
    for (int32_t c = 0; c < layout.Out; ++c) pixel[c] = p[size_t(c) * layout.SampleBytes + high];
    StorePixel(pixel, layout.Out, separated, target + size_t(x) * layout.Out);
  }
}

// Stores the alpha sample of each source pixel (16-bit samples by their high byte).
void StoreAlphaRow(const uint8_t* source, int32_t width, const TTIFFLayout& layout, uint8_t* target) {
  const size_t high = layout.SampleBytes == 2 && !layout.BigEndian ? 1 : 0;
  const size_t pixelBytes = size_t(layout.Samples) * layout.SampleBytes;
  // For little-endian 16-bit RGBA, Alpha is 3 and the byte taken is 3 x 2 + 1 = 7 of each 8-byte
  // pixel.
  const size_t at = size_t(layout.Alpha) * layout.SampleBytes + high;
  for (int32_t x = 0; x < width; ++x) target[x] = source[size_t(x) * pixelBytes + at];
}

// Horizontal differencing undone in place: every sample adds the same sample of the pixel before it,
// 16-bit samples as 16-bit numbers in the file's byte order.
void UndoHorizontalDifferencing(uint8_t* row, size_t rowBytes, const TTIFFLayout& layout) {
  const size_t pixelBytes = size_t(layout.Samples) * layout.SampleBytes;
  if (layout.SampleBytes == 1) {
    // Runs left to right, so the sample a pixel back is already restored; the first pixel is
    // stored as it is. Sums wrap at 256: stored 250, 10 gives 250, 4.
    for (size_t i = pixelBytes; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - pixelBytes]);
    return;
  }
  // The two bytes are joined before adding so that the carry reaches the high byte: 0x00F0 +
  // 0x0020 = 0x0110.
  const size_t hi = layout.BigEndian ? 0 : 1, lo = 1 - hi;
  for (size_t i = pixelBytes; i + 1 < rowBytes; i += 2) {
    const uint32_t before = uint32_t{row[i - pixelBytes + hi]} << 8 | row[i - pixelBytes + lo];
    const uint32_t v = ((uint32_t{row[i + hi]} << 8 | row[i + lo]) + before) & 0xFFFF;
    row[i + hi] = static_cast<uint8_t>(v >> 8);
    row[i + lo] = static_cast<uint8_t>(v);
  }
}

}  // namespace

// An end-of-line code begins with 11 zero bits, so the leading zero bits are counted. Bytes 00 10
// give 8 + 3 = 11 and true, 00 20 give 8 + 2 = 10 and false; empty data gives false.
bool FaxDataStartsWithEOL(const std::string& data) {
  int32_t zeros = 0;
  for (const char c : data) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == 0) {
      zeros += 8;
    } else {
      zeros += std::countl_zero(byte);
      break;
    }
    if (zeros >= 11) break;
  }
  return zeros >= 11;
}

void TPDFTIFF::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  LoadFromString(stream.ReadAll());
}

// Replaces all pages. FValid says only that the byte order mark and the number 42 were right, so a
// valid file may still have no pages.
void TPDFTIFF::LoadFromString(const std::string& data) {
  FValid = false;
  FPageCount = 0;
  FPages.clear();
  if (data.size() < 8) return;
  bool big;
  if (data[0] == 'I' && data[1] == 'I')
    big = false;
  else if (data[0] == 'M' && data[1] == 'M')
    big = true;
  else
    return;
  const TTIFFReader r(data, big);
  if (r.U16(2) != 42) return;
  FValid = true;
  std::vector<uint64_t> ifds;
  // Offsets already followed, kept apart from ifds, which has to stay in page order. Sorting
  // allows a binary search, and meeting an offset again ends a chain that loops.
  std::vector<uint64_t> visited;  // sorted
  uint64_t offset = r.U32(4);
  while (offset != 0 && ifds.size() < kMaxPages && r.Fits(offset, 2)) {
    const auto it = std::lower_bound(visited.begin(), visited.end(), offset);
    if (it != visited.end() && *it == offset) break;
    visited.insert(it, offset);
    ifds.push_back(offset);
    const uint32_t count = r.U16(offset);
    // A directory without entries still counts as a page, but the chain is not followed past it.
    if (count == 0) break;
    // The offset of the next directory comes right after the 2-byte count and the 12-byte entries.
    const uint64_t next = offset + 2 + uint64_t{count} * 12;
    if (!r.Fits(next, 4)) break;
    offset = r.U32(next);
  }
  // One budget for the whole file: pages are read in order, so the earlier ones use it up first.
  TStripBudget budget{data.size(), data.size()};
  FPages.resize(ifds.size());
  for (size_t i = 0; i < ifds.size(); ++i) ReadPage(r, ifds[i], budget, FPages[i]);
  FPageCount = static_cast<uint16_t>(ifds.size());
}

// Page numbers start at 1. The record is copied with its strips, and page is left untouched when
// the number is out of range.
bool TPDFTIFF::GetPage(int32_t number, TTIFFPage& page) const {
  if (number < 1 || number > FPageCount) return false;
  page = FPages[static_cast<size_t>(number - 1)];
  return true;
}

// Sizes the bitmap for the page and gives its layout; false, with an empty bitmap, when the page cannot
// be decoded.
bool TPDFTIFF::PreparePage(int32_t number, int32_t& bits, size_t& rowBytes, int32_t& rowsPerStrip,
                           TTIFFLayout& layout) {
  // Cleared before any check, so that a failing call cannot leave the previous page's picture
  // behind.
  FBitmap = TBitmap();
  FAlpha.clear();
  FAlphaAssociated = false;
  if (number < 1 || number > FPageCount) return false;
  const TTIFFPage& page = FPages[static_cast<size_t>(number - 1)];
  if (page.Width == 0 || page.Height == 0 || page.Width > 0x7FFFFFFF || page.Height > 0x7FFFFFFF) return false;
  // Neither product nor sum can overflow, as both sides are below 2^31. A page storing 1,048,576
  // bytes may have up to 67,108,864 pixels, as long as kMaxBitmapPixels allows it.
  const int64_t pixels = int64_t{page.Width} * page.Height;
  int64_t stored = 0;
  for (const auto& strip : page.Strips) stored += static_cast<int64_t>(strip.size());
  if (pixels > kMaxBitmapPixels || pixels > std::max(kMinPixelCap, 64 * stored)) return false;
  const int32_t s = page.SamplesPerPixel;
  bits = 0;
  layout = TTIFFLayout();
  layout.BigEndian = page.BigEndian;
  if (page.BitsPerSample == 8 && (s == 1 || s == 3 || s == 4)) {
    bits = 8 * s;
    layout.Samples = layout.Out = s;
    if (s == 4 && page.Photometric == 2) layout.Alpha = 3;
  } else if (page.BitsPerSample == 1 && s == 1 && page.Compression == tcNone) {
    bits = 1;
  } else if ((page.BitsPerSample == 8 || page.BitsPerSample == 16) && s >= 1 && s <= kMaxSamples) {
    // The colour samples the photometric names, then extra samples (alpha) that are passed over; 16-bit
    // samples show by their high byte. RGB with alpha keeps the alpha as 8-bit RGBA pages do.
    const int32_t colour = page.Photometric == 2 ? 3 : page.Photometric == 5 ? 4 : page.Photometric <= 1 ? 1 : 0;
    // Examples: gray with alpha (2 samples) gives Out 1 and Alpha 1; RGB with two extra samples
    // gives Samples 5, Out 4 and Alpha 3; CMYK with one extra gives Out 4 and Alpha 4.
    if (colour > 0 && colour <= s) {
      layout.Samples = s;
      layout.SampleBytes = page.BitsPerSample / 8;
      layout.Out = colour == 3 && s >= 4 ? 4 : colour;
      if (s > colour) layout.Alpha = colour;
      bits = 8 * layout.Out;
    }
  }
  // A layout the decoders do not know: no bitmap, rather than a white one that passes for the page.
  if (bits == 0) return false;
  FBitmap.SetPixelFormat(bits);
  // The bits of a 1-bit page are copied as stored, so it is the palette's order that tells whether
  // 0 shows as white or black.
  if (bits == 1) {
    const TPaletteEntry black{0, 0, 0, 0}, white{255, 255, 255, 0};
    FBitmap.Palette() =
        page.Photometric == 0 ? std::vector<TPaletteEntry>{white, black} : std::vector<TPaletteEntry>{black, white};
  } else if (bits == 8) {
    auto& palette = FBitmap.Palette();
    palette.resize(256);
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  }
  // Bytes of a row in the strip, not in the bitmap. A width of 10 gives 2 bytes at 1 bit and 10 x
  // 4 x 2 = 80 for 16-bit RGBA.
  rowBytes = bits == 1 ? (size_t{page.Width} + 7) / 8
                       : size_t{page.Width} * static_cast<size_t>(layout.Samples) * layout.SampleBytes;
  // The samples a decoder may unpack are bounded as the pixels are, at four bytes a pixel.
  if (static_cast<uint64_t>(rowBytes) * page.Height > static_cast<uint64_t>(4 * std::max(kMinPixelCap, 64 * stored))) {
    // The pixel format and palette are already set here, so the bitmap is replaced to keep the
    // promise of an empty one.
    FBitmap = TBitmap();
    return false;
  }
  FBitmap.SetSize(static_cast<int32_t>(page.Width), static_cast<int32_t>(page.Height));
  // Without a usable strip height the whole image counts as one strip.
  rowsPerStrip = page.RowsPerStrip > 0 ? page.RowsPerStrip : FBitmap.Height();
  // Opaque until the rows say otherwise (rows no strip reaches stay opaque, as their colour stays white).
  if (layout.Alpha >= 0) FAlpha.assign(size_t{page.Width} * page.Height, '\xFF');
  // ExtraSamples value 1 means associated alpha: the colours are already multiplied by it. The
  // samples are stored unchanged, and the flag passes this on.
  FAlphaAssociated = layout.Alpha >= 0 && page.ExtraSample == 1;
  return true;
}

// Takes the strips as raw samples. Apart from the 1-bit case in PreparePage the page's Compression
// is not looked at, so the caller has to choose the right decoder.
void TPDFTIFF::DecodeUncompressedPage(int32_t number) {
  int32_t bits = 0, rowsPerStrip = 0;
  size_t rowBytes = 0;
  TTIFFLayout layout;
  if (!PreparePage(number, bits, rowBytes, rowsPerStrip, layout)) return;
  const TTIFFPage& page = FPages[static_cast<size_t>(number - 1)];
  const int32_t height = FBitmap.Height(), width = FBitmap.Width();
  const bool separated = page.Photometric == 5;
  // Filler for rows the strip does not reach, shared by all of them.
  const std::string white(rowBytes, '\xFF');
  for (size_t j = 0; j < page.Strips.size(); ++j) {
    const int64_t first = static_cast<int64_t>(j) * rowsPerStrip;
    // Strips beyond the image's last row are ignored.
    if (first >= height) break;
    const std::string& strip = page.Strips[j];
    size_t position = 0;
    for (int64_t y = first; y < std::min<int64_t>(first + rowsPerStrip, height); ++y) {
      const uint8_t* source = reinterpret_cast<const uint8_t*>(white.data());
      // position never passes the strip's size, so the subtraction cannot wrap. With 100-byte rows
      // and a 250-byte strip, two rows come whole, the third gets 50 bytes and filler, and later
      // ones are all filler.
      if (strip.size() - position >= rowBytes) source = reinterpret_cast<const uint8_t*>(strip.data()) + position;
      // A row cut by the strip's end: its bytes, then white.
      std::string partial;
      if (source == reinterpret_cast<const uint8_t*>(white.data()) && position < strip.size()) {
        partial = strip.substr(position);
        partial.resize(rowBytes, '\xFF');
        source = reinterpret_cast<const uint8_t*>(partial.data());
      }
      position = std::min(strip.size(), position + rowBytes);
      uint8_t* target = FBitmap.ScanLine(static_cast<int32_t>(y));
      if (bits == 1)
        std::memcpy(target, source, rowBytes);
      else
        StoreRow(source, width, layout, separated, target);
      // FAlpha has no padding between rows: row y starts at y x width.
      if (layout.Alpha >= 0)
        StoreAlphaRow(source, width, layout, reinterpret_cast<uint8_t*>(FAlpha.data()) + size_t(y) * size_t(width));
    }
  }
}

void TPDFTIFF::DecodeLZWPage(int32_t number) {
  int32_t bits = 0, rowsPerStrip = 0;
  size_t rowBytes = 0;
  TTIFFLayout layout;
  if (!PreparePage(number, bits, rowBytes, rowsPerStrip, layout)) return;
  const TTIFFPage& page = FPages[static_cast<size_t>(number - 1)];
  // Predictors other than horizontal differencing (floating point) are not undone: no bitmap.
  if (bits == 1 || (page.Predictor != 1 && page.Predictor != 2)) {
    // PreparePage has already sized the bitmap and filled the alpha, so both are dropped again.
    FBitmap = TBitmap();
    FAlpha.clear();
    return;
  }
  const int32_t height = FBitmap.Height(), width = FBitmap.Width();
  const bool separated = page.Photometric == 5;
  // Every strip is decoded to full height, even a last one that reaches below the image; the row
  // loop stops at the bitmap's height.
  const size_t stripBytes = size_t(rowsPerStrip) * rowBytes;
  TPDFLZWDecompressor lzw;
  // TIFF's LZW packs codes from the high bit, starts at 9 bits and widens them one code early. The
  // output limit keeps a strip from unpacking to more than its rows need.
  lzw.MSBFirst = true;
  lzw.EarlyChange = true;
  lzw.InitialCodeWidth = 9;
  lzw.OutputLimit = stripBytes;
  for (size_t j = 0; j < page.Strips.size(); ++j) {
    const int64_t first = static_cast<int64_t>(j) * rowsPerStrip;
    if (first >= height) break;
    std::string decoded = lzw.Decode(page.Strips[j]);
    // A strip that unpacks short is filled up, so that the row loop never reads past the buffer.
    if (decoded.size() < stripBytes) decoded.resize(stripBytes, '\xFF');
    auto* source = reinterpret_cast<uint8_t*>(decoded.data());
    for (int64_t y = first; y < std::min<int64_t>(first + rowsPerStrip, height); ++y, source += rowBytes) {
      // Has to come before both store calls: the differences run over all samples of a pixel,
      // including those StoreRow drops.
      if (page.Predictor == 2) UndoHorizontalDifferencing(source, rowBytes, layout);
      StoreRow(source, width, layout, separated, FBitmap.ScanLine(static_cast<int32_t>(y)));
      if (layout.Alpha >= 0)
        StoreAlphaRow(source, width, layout, reinterpret_cast<uint8_t*>(FAlpha.data()) + size_t(y) * size_t(width));
    }
  }
}

// Writes a little-endian file with the data as a single strip at offset 128. Data too large for
// 32-bit offsets writes nothing; the limit leaves 1024 bytes for everything around it.
void TPDFTIFFMaker::WriteToStream(TMemoryStream& stream) {
  if (Data.size() > 0xFFFFFC00u) return;
  auto roundUp = [](uint64_t v) { return (v + 31) / 32 * 32; };
  // With 100 bytes of data, 228 rounds up to 256 for the X resolution, Y follows at 264, and 264 +
  // 32 = 296 rounds up to 320 for the directory.
  const uint32_t xOffset = static_cast<uint32_t>(roundUp(128 + Data.size()));
  const uint32_t yOffset = xOffset + 8;
  const uint32_t ifd = static_cast<uint32_t>(roundUp(uint64_t{yOffset} + 32));
  struct TMakerEntry {
    uint16_t Tag, Type;
    uint32_t Value;
  };
  // Entries go in by ascending tag, as TIFF requires; a new one belongs at its sorted place.
  std::vector<TMakerEntry> entries;
  entries.push_back({256, 4, static_cast<uint32_t>(Columns)});
  entries.push_back({257, 4, Rows});
  entries.push_back({258, 3, 1});
  switch (Coding) {
    case tcCCITT6:
      entries.push_back({259, 3, 4});
      break;
    case tcLZW:
      entries.push_back({259, 3, 5});
      break;
    case tcCCITT4:
      // Rows without end-of-line codes are what Compression 2 describes (its rows byte-aligned; a reader
      // is told otherwise, see DecodeFaxTIFF); rows that carry them only Compression 3 reads.
      entries.push_back({259, 3, !FaxDataStartsWithEOL(Data) ? 2u : 3u});
      break;
    case tcCCITT4_2D:
      entries.push_back({259, 3, 3});
      break;
    default:
      break;
  }
  entries.push_back({262, 3, BlackIsZero ? 1u : 0u});
  entries.push_back({266, 3, 1});
  // Must match the place the data is copied to below.
  entries.push_back({273, 4, 128});
  entries.push_back({277, 3, 1});
  entries.push_back({278, 4, Rows});
  entries.push_back({279, 4, static_cast<uint32_t>(Data.size())});
  entries.push_back({282, 5, xOffset});
  entries.push_back({283, 5, yOffset});
  // Bit 2 says that fill bits make end-of-line codes end on a byte boundary; the 5 below adds bit
  // 0 for two-dimensional coding, which ReadPage tests.
  if (Coding == tcCCITT4) entries.push_back({292, 4, 4});
  if (Coding == tcCCITT4_2D) entries.push_back({292, 4, 5});
  if (Coding == tcCCITT6) entries.push_back({293, 4, 0});
  entries.push_back({296, 3, 2});

  // Filled with zeros, which the code relies on: the last four bytes stay 0 as the next
  // directory's offset, so the file has one page.
  std::string out(ifd + 2 + entries.size() * 12 + 4, '\0');
  auto put16 = [&out](size_t at, uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'I';
  out[1] = 'I';
  put16(2, 42);
  put32(4, ifd);
  std::memcpy(out.data() + 128, Data.data(), Data.size());
  put32(xOffset, static_cast<uint32_t>(ResolutionX));
  put32(xOffset + 4, 1);
  put32(yOffset, static_cast<uint32_t>(ResolutionY));
  put32(yOffset + 4, 1);
  put16(ifd, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = ifd + 2 + i * 12;
    put16(at, entries[i].Tag);
    put16(at + 2, entries[i].Type);
    put32(at + 4, 1);
    // A SHORT takes the first two bytes of the field and leaves the others 0. For type 5 the value
    // written is the offset of the rational.
    if (entries[i].Type == 3)
      put16(at + 8, entries[i].Value);
    else
      put32(at + 8, entries[i].Value);
  }
  stream.WriteString(out);
}

std::string TPDFTIFFMaker::WriteToString() {
  TMemoryStream stream;
  WriteToStream(stream);
  // The local stream is about to go, so its buffer is moved out instead of copied.
  return std::move(stream.Data());
}

}  // namespace kavrel
