/*
 * Holds a picture in memory as rows of 1, 4, 8, 24 or 32 bits a pixel, and converts, resizes,
 * fills, stretches and draws it, writes it as BMP and reads BMP and PNM data. Row 0 is the top
 * row, each row is padded to four bytes, 24 and 32 bit pixels lie as blue, green, red, and the
 * smaller formats store indexes into the palette. Colours going into an indexed bitmap pass
 * through NearestIndex, colours coming out through GetPixelColor. Operations that need a new
 * layout build a second bitmap and move it over this one at the end, so a loader that answers
 * false leaves the old picture as it was.
 */
#include "platform/pfBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kavrel {

namespace {

// Zero is allowed and gives an empty bitmap. The product is taken in 64 bits because 65536 x 65536
// would wrap to 0 in 32 bits and pass the limit.
void CheckSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw EInvalidGraphic("Invalid bitmap size");
  if (static_cast<int64_t>(width) * height > kMaxBitmapPixels) throw EInvalidGraphic("Bitmap too large");
}

bool ValidBits(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

// The leftmost pixel sits in the highest bits of its byte: at 1 bit, x = 10 is byte 1 shifted
// right by 5; at 4 bits, x = 3 is the low half of byte 1. The caller keeps x inside the row and
// passes no more than 8 bits.
uint8_t GetIndex(const uint8_t* row, int32_t x, int32_t bits) {
  switch (bits) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default:
      return row[x];
  }
}

// The mirror of GetIndex. Below 8 bits the other pixels of the byte are kept, and an index too
// large for the format loses its upper bits, so callers reduce it first where that matters.
void PutIndex(uint8_t* row, int32_t x, int32_t bits, uint8_t index) {
  switch (bits) {
    case 1: {
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = (index & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask);
      break;
    }
    case 4:
      row[x >> 1] = (x & 1) ? ((row[x >> 1] & 0xF0) | (index & 0x0F)) : ((row[x >> 1] & 0x0F) | (index << 4));
      break;
    default:
      row[x] = index;
  }
}

// Written byte by byte, so the result does not depend on the byte order of the machine.
void PutLE16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutLE32(std::string& out, uint32_t v) {
  PutLE16(out, v & 0xFFFF);
  PutLE16(out, v >> 16);
}

}  // namespace

// Rounds the row up to whole 32-bit words, the row rule of BMP files too: 5 pixels of 24 bits are
// 120 bits, so 4 words or 16 bytes. The casts come before the product so that it is not computed
// in 32 bits.
size_t TBitmap::RowBytesFor(int32_t width, int32_t bits) {
  return ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4;
}

// The distance is the sum of the three channel differences, at most 765, so the first entry beats
// the start value. On a tie the lower index wins. An empty palette gives 0.
uint8_t TBitmap::NearestIndex(TColor color) const {
  // Entries the pixel format cannot address are left out: a 4-bit bitmap may carry 256 entries
  // after a conversion, but only the first 16 can be chosen.
  const int32_t limit = FBits <= 8 ? (1 << FBits) : 0;
  const int32_t count = std::min<int32_t>(static_cast<int32_t>(FPalette.size()), limit);
  int32_t best = 0;
  int32_t bestDistance = 1 << 30;
  for (int32_t i = 0; i < count; ++i) {
    const TPaletteEntry& e = FPalette[i];
    const int32_t d = std::abs(e.Red - TColorRed(color)) + std::abs(e.Green - TColorGreen(color)) +
                      std::abs(e.Blue - TColorBlue(color));
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

// Keeps the top left part that fits both sizes and shows white elsewhere. The size is checked
// before anything changes, and the same size returns at once.
void TBitmap::SetSize(int32_t width, int32_t height) {
  CheckSize(width, height);
  if (width == FWidth && height == FHeight) return;
  TBitmap grown;
  grown.FBits = FBits;
  grown.FPalette = FPalette;
  grown.FWidth = width;
  grown.FHeight = height;
  grown.FStride = RowBytesFor(width, FBits);
  grown.FPixels.assign(grown.FStride * static_cast<size_t>(height), '\0');
  // On an indexed bitmap this is the palette entry nearest to white, hence the palette is copied
  // first.
  grown.Fill(0xFFFFFF);
  const int32_t keepRows = std::min(height, FHeight);
  const int32_t keepColumns = std::min(width, FWidth);
  if (keepColumns > 0) {
    for (int32_t y = 0; y < keepRows; ++y) {
      const uint8_t* from = ScanLine(y);
      uint8_t* to = grown.ScanLine(y);
      if (FBits >= 8) {
        std::memcpy(to, from, static_cast<size_t>(keepColumns) * (FBits / 8));
      } else {
        // Pixel by pixel, because the kept width can end inside a byte; copying that whole byte
        // would bring cut-off pixels into the new white area.
        for (int32_t x = 0; x < keepColumns; ++x) PutIndex(to, x, FBits, GetIndex(from, x, FBits));
      }
    }
  }
  *this = std::move(grown);
}

// Only 32 to 24 bits works in place; the other conversions build a second bitmap, so both pixel
// buffers exist for a while. Throws for an unknown depth and does nothing when the depth is
// already right.
void TBitmap::SetPixelFormat(int32_t bits) {
  if (!ValidBits(bits)) throw EInvalidGraphic("Invalid pixel format");
  if (bits == FBits) return;
  if (FBits == 32 && bits == 24) {
    // In place: each row moves to an earlier or the same place, read before anything overwrites it.
    const size_t stride = RowBytesFor(FWidth, 24);
    auto* pixels = reinterpret_cast<uint8_t*>(FPixels.data());
    for (int32_t y = 0; y < FHeight; ++y) {
      const uint8_t* from = pixels + static_cast<size_t>(y) * FStride;
      uint8_t* to = pixels + static_cast<size_t>(y) * stride;
      for (int32_t x = 0; x < FWidth; ++x) {
        to[3 * x] = from[4 * x];
        to[3 * x + 1] = from[4 * x + 1];
        to[3 * x + 2] = from[4 * x + 2];
      }
      // The buffer is reused, so the padding still holds old pixel bytes. For 5 pixels the new row
      // has 16 bytes and one is cleared. The new row never ends after the old one, so the next row
      // is still unread and untouched.
      std::memset(to + 3 * static_cast<size_t>(FWidth), 0, stride - 3 * static_cast<size_t>(FWidth));
    }
    FPixels.resize(stride * static_cast<size_t>(FHeight));
    FPixels.shrink_to_fit();  // what the bitmap holds is what a byte budget counts
    FStride = stride;
    FBits = 24;
    return;
  }
  TBitmap converted;
  converted.FBits = bits;
  converted.FWidth = FWidth;
  converted.FHeight = FHeight;
  converted.FStride = RowBytesFor(FWidth, bits);
  converted.FPixels.assign(converted.FStride * static_cast<size_t>(FHeight), '\0');
  if (bits <= 8) {
    // An indexed source hands its palette on whole, so indexes that fit the new depth keep their
    // colour without a search.
    converted.FPalette = FPalette;
    if (converted.FPalette.empty() || FBits > 8) {
      if (FBits <= 8) {
        converted.FPalette = FPalette;
      } else {
        // A true colour source has no palette to take over and gets an even grey ramp: black and
        // white at 1 bit, steps of 17 at 4 bits, steps of 1 at 8 bits.
        const int32_t n = 1 << bits;
        converted.FPalette.resize(n);
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t v = static_cast<uint8_t>(i * 255 / (n - 1));
          converted.FPalette[i] = {v, v, v, 0};
        }
      }
    }
  }
  for (int32_t y = 0; y < FHeight; ++y) {
    const uint8_t* from = ScanLine(y);
    uint8_t* to = converted.ScanLine(y);
    if (FBits == 24 && bits == 32) {
      // The fourth byte is left at the 0 that the new buffer was filled with.
      for (int32_t x = 0; x < FWidth; ++x) {
        to[4 * x] = from[3 * x];
        to[4 * x + 1] = from[3 * x + 1];
        to[4 * x + 2] = from[3 * x + 2];
      }
    } else if (FBits <= 8 && bits >= 24) {
      // Through the palette, indexes past it black (as GetPixelColor reads them).
      const size_t bpp = static_cast<size_t>(bits / 8);
      for (int32_t x = 0; x < FWidth; ++x) {
        const uint8_t index = GetIndex(from, x, FBits);
        if (index >= FPalette.size()) continue;
        const TPaletteEntry& e = FPalette[index];
        uint8_t* p = to + bpp * static_cast<size_t>(x);
        p[0] = e.Blue, p[1] = e.Green, p[2] = e.Red;
      }
    } else if (FBits <= 8 && bits <= 8) {
      // Going from 8 to 4 bits, index 9 is stored as it is, while index 200 is above 15 and is
      // replaced by the nearest of the first 16 colours.
      const int32_t limit = (1 << bits) - 1;
      for (int32_t x = 0; x < FWidth; ++x) {
        uint8_t index = GetIndex(from, x, FBits);
        if (index > limit) index = converted.NearestIndex(GetPixelColor(x, y));
        PutIndex(to, x, bits, index);
      }
    } else {
      // What remains is 24 or 32 bits down to an index, with a palette search for each pixel.
      // Against the 8-bit grey ramp the middle channel decides: 200, 100, 50 differs least, by
      // 150, from grey 100.
      for (int32_t x = 0; x < FWidth; ++x) converted.SetPixelColor(x, y, GetPixelColor(x, y));
    }
  }
  *this = std::move(converted);
}

// Overwrites the padding along with the pixels. An indexed bitmap gets the palette entry nearest
// to the colour, which need not be the colour itself.
void TBitmap::Fill(TColor color) {
  // Without pixels there is no row 0 to build the pattern in.
  if (FPixels.empty()) return;
  if (FBits >= 24) {
    const int32_t bpp = FBits / 8;
    uint8_t* row0 = ScanLine(0);
    for (int32_t x = 0; x < FWidth; ++x) {
      row0[bpp * x] = TColorBlue(color);
      row0[bpp * x + 1] = TColorGreen(color);
      row0[bpp * x + 2] = TColorRed(color);
      if (bpp == 4) row0[bpp * x + 3] = 0;
    }
    // The first row is the pattern for the rest, copied at full stride.
    for (int32_t y = 1; y < FHeight; ++y) std::memcpy(ScanLine(y), row0, FStride);
    return;
  }
  const uint8_t index = NearestIndex(color);
  uint8_t pattern = index;
  // One byte must stand for all the pixels it holds: index 1 becomes 0xFF at 1 bit, and index 5
  // becomes 0x55 at 4 bits.
  if (FBits == 1) pattern = index ? 0xFF : 0x00;
  if (FBits == 4) pattern = static_cast<uint8_t>((index << 4) | index);
  std::memset(FPixels.data(), pattern, FPixels.size());
}

// A place outside the bitmap and an index past the palette both read as 0, black, so a caller
// cannot tell them from a black pixel.
TColor TBitmap::GetPixelColor(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
  const uint8_t* row = ScanLine(y);
  if (FBits >= 24) {
    const int32_t bpp = FBits / 8;
    return RGBToTColor(row[bpp * x + 2], row[bpp * x + 1], row[bpp * x]);
  }
  const uint8_t index = GetIndex(row, x, FBits);
  if (index < FPalette.size()) {
    const TPaletteEntry& e = FPalette[index];
    return RGBToTColor(e.Red, e.Green, e.Blue);
  }
  return 0;
}

// A place outside is ignored. At 32 bits the fourth byte keeps its value, unlike in Fill; in an
// indexed bitmap each call searches the palette.
void TBitmap::SetPixelColor(int32_t x, int32_t y, TColor color) {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
  uint8_t* row = ScanLine(y);
  if (FBits >= 24) {
    const int32_t bpp = FBits / 8;
    row[bpp * x] = TColorBlue(color);
    row[bpp * x + 1] = TColorGreen(color);
    row[bpp * x + 2] = TColorRed(color);
    return;
  }
  PutIndex(row, x, FBits, NearestIndex(color));
}

// Scales the source to the size this bitmap already has, by picking source pixels without
// blending. The bitmap becomes 24 bits unless it has 32, since picked colours may not be in its
// palette.
void TBitmap::StretchFrom(const TBitmap& source) {
  if (FBits != 32) SetPixelFormat(24);
  Fill(0xFFFFFF);
  // Comes after the fill, so an empty source leaves a white picture.
  if (source.Empty() || Empty()) return;
  const int32_t bpp = FBits / 8;
  // The source column of each target column, worked out once for all rows and rounded down, so it
  // stays below the source width. From 4 to 8 pixels the columns are 0, 0, 1, 1, 2, 2, 3, 3; from
  // 4 to 2 they are 0 and 2.
  std::vector<int32_t> columns(static_cast<size_t>(FWidth));
  for (int32_t x = 0; x < FWidth; ++x)
    columns[x] = static_cast<int32_t>(static_cast<int64_t>(x) * source.FWidth / FWidth);
  for (int32_t y = 0; y < FHeight; ++y) {
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * source.FHeight / FHeight);
    uint8_t* row = ScanLine(y);
    if (source.FBits >= 24) {
      const uint8_t* from = source.ScanLine(sy);
      const int32_t sbpp = source.FBits / 8;
      for (int32_t x = 0; x < FWidth; ++x) {
        const uint8_t* p = from + static_cast<size_t>(columns[x]) * sbpp;
        uint8_t* q = row + static_cast<size_t>(x) * bpp;
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        // The fourth byte is carried over only when both sides have one.
        if (bpp == 4) q[3] = sbpp == 4 ? p[3] : 0;
      }
    } else {
      for (int32_t x = 0; x < FWidth; ++x) SetPixelColor(x, y, source.GetPixelColor(columns[x], sy));
    }
  }
}

// Copies the source unscaled with its top left corner at the given place, clipped to this bitmap.
// With left = -2 drawing starts in column 0 with source column 2. The far edges are 64-bit sums,
// so a large offset cannot overflow.
void TBitmap::Draw(const TBitmap& source, int32_t left, int32_t top) {
  const int32_t x0 = std::max(0, left);
  const int32_t y0 = std::max(0, top);
  const int64_t x1 = std::min<int64_t>(FWidth, static_cast<int64_t>(left) + source.FWidth);
  const int64_t y1 = std::min<int64_t>(FHeight, static_cast<int64_t>(top) + source.FHeight);
  for (int32_t y = y0; y < y1; ++y) {
    if (FBits == 24 && source.FBits == 24) {
      // When the source lies wholly to the side, x1 - x0 is zero or negative, and a negative count
      // would turn into a huge size.
      if (x1 > x0)
        std::memcpy(ScanLine(y) + 3 * static_cast<size_t>(x0),
                    source.ScanLine(y - top) + 3 * static_cast<size_t>(x0 - left), 3 * static_cast<size_t>(x1 - x0));
      continue;
    }
    for (int32_t x = x0; x < x1; ++x) SetPixelColor(x, y, source.GetPixelColor(x - left, y - top));
  }
}

std::string TBitmap::SaveToBMP() const {
  const uint32_t paletteEntries = FBits <= 8 ? (1u << FBits) : 0;
  // The pixels follow the 14-byte file header, the 40-byte info header and a full palette: byte 54
  // at 24 bits, 62 at 1 bit, 1078 at 8 bits.
  const uint32_t offset = 14 + 40 + 4 * paletteEntries;
  const uint32_t imageBytes = static_cast<uint32_t>(FStride * static_cast<size_t>(FHeight));
  std::string out;
  out.reserve(offset + imageBytes);
  out += "BM";
  PutLE32(out, offset + imageBytes);
  PutLE32(out, 0);
  PutLE32(out, offset);
  PutLE32(out, 40);
  PutLE32(out, static_cast<uint32_t>(FWidth));
  // A positive height tells readers that the bottom row comes first, which is why the rows are
  // written in reverse below.
  PutLE32(out, static_cast<uint32_t>(FHeight));
  PutLE16(out, 1);
  PutLE16(out, static_cast<uint32_t>(FBits));
  PutLE32(out, 0);
  PutLE32(out, imageBytes);
  // Pixels per metre across and then down, about 96 to the inch.
  PutLE32(out, 3780);
  PutLE32(out, 3780);
  PutLE32(out, paletteEntries);
  PutLE32(out, 0);
  for (uint32_t i = 0; i < paletteEntries; ++i) {
    // The header promises a full table, so missing entries are written as black; otherwise the
    // pixels would not start at the offset given.
    const TPaletteEntry e = i < FPalette.size() ? FPalette[i] : TPaletteEntry{};
    out.push_back(static_cast<char>(e.Blue));
    out.push_back(static_cast<char>(e.Green));
    out.push_back(static_cast<char>(e.Red));
    out.push_back('\0');
  }
  // The rows go out with their padding, as the stride in memory is the one the file needs.
  for (int32_t y = FHeight - 1; y >= 0; --y) out.append(reinterpret_cast<const char*>(ScanLine(y)), FStride);
  return out;
}

namespace {

// The caller makes sure both bytes exist. Each goes through uint8_t first, because a signed char
// of 0xFF would otherwise spread ones over the upper bits.
uint32_t LE16(std::string_view d, size_t at) {
  return static_cast<uint8_t>(d[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8);
}
uint32_t LE32(std::string_view d, size_t at) {
  return LE16(d, at) | (LE16(d, at + 2) << 16);
}

// One channel of a bit-field pixel: where it lies and how wide it is. A channel wider than 8 bits keeps
// its top 8 bits; a narrower one is widened by repeating its bits (5 bits 10101 give 10101101).
struct TChannelMask {
  uint32_t Mask = 0;
  int32_t Shift = 0;
  int32_t Bits = 0;

  explicit TChannelMask(uint32_t mask) : Mask(mask) {
    // A mask without bits would keep the search for the lowest one from ending. It leaves Bits at
    // 0, for which Get answers 0.
    if (mask == 0) return;
    while (((mask >> Shift) & 1) == 0) ++Shift;
    uint32_t rest = mask >> Shift;
    // Counts from the lowest to the highest set bit: 0x03E0 gives a shift of 5 and 5 bits.
    while (rest != 0) {
      ++Bits;
      rest >>= 1;
    }
  }
  uint8_t Get(uint32_t pixel) const {
    if (Bits == 0) return 0;
    uint32_t v = (pixel & Mask) >> Shift;
    if (Bits >= 8) return static_cast<uint8_t>(v >> (Bits - 8));
    uint32_t out = 0;
    int32_t filled = 0;
    // Repeating the bits maps the full range onto 0 to 255: with 5 bits, 31 gives 255 and 0 stays
    // 0. Two rounds make 10 bits, of which the top 8 are kept.
    while (filled < 8) {
      out = (out << Bits) | v;
      filled += Bits;
    }
    return static_cast<uint8_t>(out >> (filled - 8));
  }
};

// Run-length data of a BMP (RLE8, or RLE4 when nibbles is set) into the rows of an indexed bitmap that
// is already sized and set to index 0; the file's first row is the bitmap's bottom row. Runs past the
// end of a row are clipped, rows past the top end the data, as does damaged or short data.
void DecodeBMPRunLength(std::string_view d, bool nibbles, TBitmap& b) {
  const int32_t width = b.Width();
  const int32_t height = b.Height();
  const int32_t bits = b.BitsPerPixel();
  int32_t x = 0;
  int32_t y = 0;
  size_t pos = 0;
  // The loop condition keeps y below the height, so only x needs a test here. x stops at the
  // width, which also keeps width - x from going negative in the runs.
  auto put = [&](uint8_t index) {
    if (x < width) PutIndex(b.ScanLine(height - 1 - y), x, bits, index);
    if (x < width) ++x;
  };
  while (pos + 2 <= d.size() && y < height) {
    const uint8_t count = static_cast<uint8_t>(d[pos]);
    const uint8_t value = static_cast<uint8_t>(d[pos + 1]);
    pos += 2;
    if (count > 0) {
      const int32_t n = std::min<int32_t>(count, width - x);
      // In nibble mode the two halves of the value alternate, high half first: count 5 with value
      // 0x3A gives 3, A, 3, A, 3.
      for (int32_t i = 0; i < n; ++i) put(nibbles ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // move right and up
      if (pos + 2 > d.size()) return;
      x = std::min<int32_t>(width, x + static_cast<uint8_t>(d[pos]));
      // Can go past the top row; the loop condition then ends the decoding before anything is
      // written.
      y += static_cast<uint8_t>(d[pos + 1]);
      pos += 2;
    } else {  // literal pixels, padded to an even number of bytes
      // Five literal nibbles take 3 bytes plus one of padding, so the position moves on by 4. It
      // moves by the full length even when pixels were clipped, or the next pair would be read
      // from the wrong place.
      const size_t bytes = nibbles ? (value + 1u) / 2 : value;
      const size_t have = std::min(bytes, d.size() - pos);
      for (int32_t i = 0; i < value; ++i) {
        const size_t at = nibbles ? static_cast<size_t>(i / 2) : static_cast<size_t>(i);
        if (at >= have || x >= width) break;
        const uint8_t byte = static_cast<uint8_t>(d[pos + at]);
        put(nibbles ? ((i & 1) ? (byte & 0x0F) : (byte >> 4)) : byte);
      }
      // The pixels that were present have been stored; the picture is kept as far as the data
      // went.
      if (have < bytes) return;
      pos += bytes + (bytes & 1);
    }
  }
}

}  // namespace

// Checks the header, then the sizes, then the amount of data, and allocates pixels only after
// that. A false answer or an exception on the way leaves this bitmap unchanged.
bool TBitmap::LoadFromBMP(std::string_view d) {
  constexpr int32_t kBIRGB = 0, kBIRLE8 = 1, kBIRLE4 = 2, kBIBitFields = 3, kBIAlphaBitFields = 6;
  // 26 bytes are the file header and the shortest info header of 12, enough for the size field and
  // the core fields read below.
  if (d.size() < 14 + 12 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t offBits = LE32(d, 10);
  const uint32_t headerSize = LE32(d, 14);
  const bool core = headerSize == 12;
  if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
    return false;
  if (d.size() < 14 + static_cast<size_t>(headerSize)) return false;
  int64_t width = 0, height = 0;
  int32_t bits = 0;
  int32_t compression = kBIRGB;
  uint32_t colorsUsed = 0;
  size_t paletteAt = 14 + headerSize;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool hasMasks = false;
  if (core) {
    width = LE16(d, 18);
    height = LE16(d, 20);
    bits = static_cast<int32_t>(LE16(d, 24));
  } else {
    // Signed in the longer headers, where a negative height marks a file whose first row is the
    // top one. The 12-byte header has unsigned 16-bit sizes instead.
    width = static_cast<int32_t>(LE32(d, 18));
    height = static_cast<int32_t>(LE32(d, 22));
    bits = static_cast<int32_t>(LE16(d, 28));
    compression = static_cast<int32_t>(LE32(d, 30));
    colorsUsed = LE32(d, 46);
    if (compression == kBIBitFields || compression == kBIAlphaBitFields) {
      // The masks follow a 40-byte header (three, or four with alpha) and lie inside the longer ones
      // (the 52-byte header without alpha); either way from byte 54 on.
      int32_t count = headerSize == 52 ? 3 : 4;
      if (headerSize == 40) {
        count = compression == kBIAlphaBitFields ? 4 : 3;
        if (d.size() < 54 + 4 * static_cast<size_t>(count)) return false;
        paletteAt += 4 * static_cast<size_t>(count);
      }
      for (int32_t i = 0; i < count; ++i) masks[i] = LE32(d, 54 + 4 * static_cast<size_t>(i));
      hasMasks = true;
    }
  }
  // The height is held in 64 bits, so negating the lowest 32-bit value is possible too.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return false;
  if (width * height > kMaxBitmapPixels) return false;
  switch (compression) {
    case kBIRGB:
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
      break;
    case kBIRLE8:
      if (bits != 8 || topDown) return false;
      break;
    case kBIRLE4:
      if (bits != 4 || topDown) return false;
      break;
    case kBIBitFields:
    case kBIAlphaBitFields:
      if (bits != 16 && bits != 32) return false;
      break;
    default:
      return false;
  }
  if (core && bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  // The pixels may not begin inside the headers or masks. This also keeps the palette space,
  // offBits - paletteAt, from going negative further down.
  if (offBits < paletteAt || offBits >= d.size()) return false;
  const std::string_view image = d.substr(offBits);

  TBitmap b;
  b.FWidth = static_cast<int32_t>(width);
  b.FHeight = static_cast<int32_t>(height);
  // There is no 16-bit format in memory, so such files are widened to 24 bits. The file's stride
  // is therefore kept apart from the bitmap's: 3 pixels take 8 bytes a row in the file and 12
  // here.
  b.FBits = bits == 16 ? 24 : bits;
  b.FStride = RowBytesFor(b.FWidth, b.FBits);
  const size_t fileStride = RowBytesFor(b.FWidth, bits);
  const size_t rowPixelBytes = (static_cast<size_t>(width) * bits + 7) / 8;

  if (compression == kBIRLE8 || compression == kBIRLE4) {
    // Runs can describe far more pixels than they take bytes: the bitmap is limited by the data.
    const size_t limit = std::max<size_t>(size_t{16} << 20, 64 * image.size());
    // With 1 MiB of runs the bitmap may take up to 64 MiB; below 256 KiB of data the floor of 16
    // MiB applies.
    if (b.FStride * static_cast<size_t>(height) > limit) return false;
  } else {
    // Every row must be there; only the padding of the last row may be missing.
    if (fileStride * static_cast<size_t>(height - 1) + rowPixelBytes > image.size()) return false;
  }

  if (bits <= 8) {
    const uint32_t entries = 1u << bits;
    // Zero, or a count too large for the depth, means a full table. The count is then cut to what
    // fits between the headers and the pixels, so pixel data is not read as colours.
    uint32_t count = colorsUsed != 0 && colorsUsed < entries ? colorsUsed : entries;
    const size_t entrySize = core ? 3 : 4;
    count = static_cast<uint32_t>(std::min<size_t>(count, (offBits - paletteAt) / entrySize));
    // Indexes past the file's palette show black.
    b.FPalette.assign(entries, TPaletteEntry{});
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = paletteAt + i * entrySize;
      // The file stores blue, green, red; the entry takes red first.
      b.FPalette[i] = {static_cast<uint8_t>(d[at + 2]), static_cast<uint8_t>(d[at + 1]), static_cast<uint8_t>(d[at]),
                       0};
    }
  }
  // The zeros matter for run-length data, where skipped pixels keep index 0.
  b.FPixels.assign(b.FStride * static_cast<size_t>(height), '\0');

  if (compression == kBIRLE8 || compression == kBIRLE4) {
    DecodeBMPRunLength(image, compression == kBIRLE4, b);
    *this = std::move(b);
    return true;
  }
  // Without masks in the file the customary layouts apply: 5 bits a channel at 16 bits, 8 bits a
  // channel at 32.
  if (!hasMasks) {
    if (bits == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else if (bits == 32) {
      masks[0] = 0x00FF0000;
      masks[1] = 0x0000FF00;
      masks[2] = 0x000000FF;
    }
  }
  const TChannelMask red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  // With these masks the file's bytes already lie as the bitmap's do, so they are copied without
  // taking each channel apart.
  const bool plain32 = bits == 32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF &&
                       (masks[3] == 0 || masks[3] == 0xFF000000);
  for (int64_t row = 0; row < height; ++row) {
    const uint8_t* from = reinterpret_cast<const uint8_t*>(image.data()) + static_cast<size_t>(row) * fileStride;
    // The rows are read in file order and placed from the bottom up, unless the file is top-down.
    uint8_t* to = b.ScanLine(static_cast<int32_t>(topDown ? row : height - 1 - row));
    if (bits <= 24) {
      if (bits != 16) {
        // Copies the pixel bytes without the padding, since the last row's padding may be missing
        // from the data. Depths up to 8 and 24 bits share the bitmap's layout.
        std::memcpy(to, from, rowPixelBytes);
        continue;
      }
      for (int32_t x = 0; x < b.FWidth; ++x) {
        const uint32_t p = from[2 * x] | (static_cast<uint32_t>(from[2 * x + 1]) << 8);
        to[3 * x] = blue.Get(p);
        to[3 * x + 1] = green.Get(p);
        to[3 * x + 2] = red.Get(p);
      }
    } else if (plain32) {
      for (int32_t x = 0; x < b.FWidth; ++x) {
        to[4 * x] = from[4 * x];
        to[4 * x + 1] = from[4 * x + 1];
        to[4 * x + 2] = from[4 * x + 2];
        to[4 * x + 3] = masks[3] != 0 ? from[4 * x + 3] : 0;
      }
    } else {
      for (int32_t x = 0; x < b.FWidth; ++x) {
        const uint32_t p = from[4 * x] | (static_cast<uint32_t>(from[4 * x + 1]) << 8) |
                           (static_cast<uint32_t>(from[4 * x + 2]) << 16) |
                           (static_cast<uint32_t>(from[4 * x + 3]) << 24);
        to[4 * x] = blue.Get(p);
        to[4 * x + 1] = green.Get(p);
        to[4 * x + 2] = red.Get(p);
        // Gives 0 when the file has no alpha mask.
        to[4 * x + 3] = alpha.Get(p);
      }
    }
  }
  *this = std::move(b);
  return true;
}

namespace {

// Reads the portable any-map text parts: blanks, line breaks and comments ("#" to the end of the line)
// between decimal numbers.
class TPNMScanner {
 public:
  explicit TPNMScanner(std::string_view data, size_t pos) : FData(data), FPos(pos) {}
  size_t Position() const { return FPos; }
  // The position starts inside the data and moves forward only after a byte was found there, so
  // this cannot wrap.
  size_t Remaining() const { return FData.size() - FPos; }
  void SkipSpace() {
    while (FPos < FData.size()) {
      const char c = FData[FPos];
      // The comment stops before its line break, which the next round skips as a blank.
      if (c == '#') {
        while (FPos < FData.size() && FData[FPos] != '\n' && FData[FPos] != '\r') ++FPos;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++FPos;
      } else {
        return;
      }
    }
  }
  // A decimal number of at most the limit; false for none or a larger one.
  bool Number(uint32_t limit, uint32_t& value) {
    SkipSpace();
    if (FPos >= FData.size() || FData[FPos] < '0' || FData[FPos] > '9') return false;
    uint64_t v = 0;
    while (FPos < FData.size() && FData[FPos] >= '0' && FData[FPos] <= '9') {
      v = v * 10 + static_cast<uint32_t>(FData[FPos] - '0');
      // Tested after each digit, so v stays within the 32-bit limit and the next step cannot
      // overflow 64 bits, however long the number is.
      if (v > limit) return false;
      ++FPos;
    }
    value = static_cast<uint32_t>(v);
    return true;
  }
  // One plain-PBM digit, which needs no separator from the next.
  bool Bit(uint8_t& bit) {
    SkipSpace();
    if (FPos >= FData.size() || (FData[FPos] != '0' && FData[FPos] != '1')) return false;
    bit = FData[FPos++] == '1';
    return true;
  }
  // The single blank after the header of a raw format.
  bool OneSpace() {
    if (FPos >= FData.size()) return false;
    const char c = FData[FPos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    ++FPos;
    return true;
  }

 private:
  std::string_view FData;
  size_t FPos;
};

}  // namespace

// Reads the six kinds P1 to P6: bitmap, grey and colour as text, then the same three as raw bytes.
// A false answer leaves this bitmap unchanged, also when text samples run out halfway.
bool TBitmap::LoadFromPNM(std::string_view d) {
  if (d.size() < 2 || d[0] != 'P' || d[1] < '1' || d[1] > '6') return false;
  const int32_t kind = d[1] - '0';
  const bool plain = kind <= 3;
  const bool bitmapKind = kind == 1 || kind == 4;
  const int32_t samples = (kind == 3 || kind == 6) ? 3 : 1;
  TPNMScanner scan(d, 2);
  // The bitmap kinds have no maxval in their header and keep the 1 set here.
  uint32_t width = 0, height = 0, maxval = 1;
  if (!scan.Number(0x7FFFFFFF, width) || !scan.Number(0x7FFFFFFF, height)) return false;
  if (!bitmapKind && (!scan.Number(65535, maxval) || maxval == 0)) return false;
  if (width == 0 || height == 0) return false;
  if (static_cast<int64_t>(width) * height > kMaxBitmapPixels) return false;
  if (!plain && !scan.OneSpace()) return false;
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  // The data must be able to hold every sample before anything is allocated: a raw sample takes one or
  // two bytes (a raw bitmap row one bit a pixel, padded to a byte), a plain one at least a digit and all
  // but the last a separator.
  const uint64_t bytesPerSample = maxval > 255 ? 2 : 1;
  // Two colour pixels as text need 2 * 2 * 3 - 1 = 11 characters, as in "1 2 3 4 5 6"; a raw grey
  // picture of 4 x 4 with maxval 1000 needs 32 bytes.
  uint64_t needed = 0;
  if (kind == 4)
    needed = (width + 7) / 8 * static_cast<uint64_t>(height);
  else if (kind == 1)
    needed = pixels;
  else if (plain)
    needed = 2 * pixels * samples - 1;
  else
    needed = pixels * samples * bytesPerSample;
  if (needed > scan.Remaining()) return false;

  TBitmap b;
  b.FWidth = static_cast<int32_t>(width);
  b.FHeight = static_cast<int32_t>(height);
  b.FBits = bitmapKind ? 1 : (samples == 1 ? 8 : 24);
  b.FStride = RowBytesFor(b.FWidth, b.FBits);
  if (bitmapKind) {
    // A 1 in the file means black, so with white as entry 0 the bits can be stored as they come.
    b.FPalette = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  } else if (samples == 1) {
    // Entry i is grey level i, so a scaled sample serves directly as the index.
    b.FPalette.resize(256);
    for (int32_t i = 0; i < 256; ++i)
      b.FPalette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  }
  b.FPixels.assign(b.FStride * static_cast<size_t>(height), '\0');

  if (kind == 4) {
    // File rows end on a byte, rows in memory on four: 10 pixels are 2 bytes in the file and 4
    // here, so each row is copied by itself.
    const size_t rowBytes = (width + 7) / 8;
    const char* from = d.data() + scan.Position();
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(b.ScanLine(static_cast<int32_t>(y)), from + y * rowBytes, rowBytes);
    *this = std::move(b);
    return true;
  }
  // Samples above maxval count as maxval; the rest scale to 0..255, rounded.
  std::vector<uint8_t> scale;
  if (maxval != 255 && maxval <= 255) {
    scale.resize(maxval + 1);
    for (uint32_t v = 0; v <= maxval; ++v) scale[v] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
  }
  // With maxval 100 a sample of 50 gives (12750 + 50) / 100 = 128. Up to 255 the results come from
  // the table; larger ranges are computed in 64 bits for each sample.
  auto reduce = [&](uint32_t v) -> uint8_t {
    if (v > maxval) v = maxval;
    if (maxval == 255) return static_cast<uint8_t>(v);
    if (!scale.empty()) return scale[v];
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + maxval / 2) / maxval);
  };
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(d.data()) + scan.Position();
  size_t rawPos = 0;
  // Raw samples are read without a bounds check, because the size test above has shown that they
  // are all there. Text samples can still fail here.
  auto next = [&](uint32_t& v) -> bool {
    if (kind == 1) {
      uint8_t bit = 0;
      if (!scan.Bit(bit)) return false;
      v = bit;
      return true;
    }
    // The limit is wide on purpose of the clamping: a sample above maxval is accepted here and
    // lowered by reduce.
    if (plain) return scan.Number(0xFFFFFFFF, v);
    if (bytesPerSample == 2) {
      // Two-byte samples have the high byte first.
      v = (static_cast<uint32_t>(raw[rawPos]) << 8) | raw[rawPos + 1];
      rawPos += 2;
    } else {
      v = raw[rawPos++];
    }
    return true;
  };
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = b.ScanLine(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      if (kind == 1) {
        uint32_t v = 0;
        if (!next(v)) return false;
        PutIndex(row, static_cast<int32_t>(x), 1, static_cast<uint8_t>(v));
      } else if (samples == 1) {
        uint32_t v = 0;
        if (!next(v)) return false;
        row[x] = reduce(v);
      } else {
        uint32_t r = 0, g = 0, bl = 0;
        if (!next(r) || !next(g) || !next(bl)) return false;
        // The file gives red, green, blue; the row stores them the other way round.
        row[3 * x] = reduce(bl);
        row[3 * x + 1] = reduce(g);
        row[3 * x + 2] = reduce(r);
      }
    }
  }
  *this = std::move(b);
  return true;
}

}  // namespace kavrel
