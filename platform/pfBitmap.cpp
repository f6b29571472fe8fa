#include "platform/pfBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kavrel {

namespace {

void CheckSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw EInvalidGraphic("Invalid bitmap size");
  if (static_cast<int64_t>(width) * height > kMaxBitmapPixels) throw EInvalidGraphic("Bitmap too large");
}

bool ValidBits(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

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

void PutLE16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutLE32(std::string& out, uint32_t v) {
  PutLE16(out, v & 0xFFFF);
  PutLE16(out, v >> 16);
}

}  // namespace

size_t TBitmap::RowBytesFor(int32_t width, int32_t bits) {
  return ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4;
}

uint8_t TBitmap::NearestIndex(TColor color) const {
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
        for (int32_t x = 0; x < keepColumns; ++x) PutIndex(to, x, FBits, GetIndex(from, x, FBits));
      }
    }
  }
  *this = std::move(grown);
}

void TBitmap::SetPixelFormat(int32_t bits) {
  if (!ValidBits(bits)) throw EInvalidGraphic("Invalid pixel format");
  if (bits == FBits) return;
  TBitmap converted;
  converted.FBits = bits;
  converted.FWidth = FWidth;
  converted.FHeight = FHeight;
  converted.FStride = RowBytesFor(FWidth, bits);
  converted.FPixels.assign(converted.FStride * static_cast<size_t>(FHeight), '\0');
  if (bits <= 8) {
    converted.FPalette = FPalette;
    if (converted.FPalette.empty() || FBits > 8) {
      if (FBits <= 8) {
        converted.FPalette = FPalette;
      } else {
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
      for (int32_t x = 0; x < FWidth; ++x) {
        to[4 * x] = from[3 * x];
        to[4 * x + 1] = from[3 * x + 1];
        to[4 * x + 2] = from[3 * x + 2];
      }
    } else if (FBits == 32 && bits == 24) {
      for (int32_t x = 0; x < FWidth; ++x) {
        to[3 * x] = from[4 * x];
        to[3 * x + 1] = from[4 * x + 1];
        to[3 * x + 2] = from[4 * x + 2];
      }
    } else if (FBits <= 8 && bits <= 8) {
      const int32_t limit = (1 << bits) - 1;
      for (int32_t x = 0; x < FWidth; ++x) {
        uint8_t index = GetIndex(from, x, FBits);
        if (index > limit) index = converted.NearestIndex(GetPixelColor(x, y));
        PutIndex(to, x, bits, index);
      }
    } else {
      for (int32_t x = 0; x < FWidth; ++x) converted.SetPixelColor(x, y, GetPixelColor(x, y));
    }
  }
  *this = std::move(converted);
}

void TBitmap::Fill(TColor color) {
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
    for (int32_t y = 1; y < FHeight; ++y) std::memcpy(ScanLine(y), row0, FStride);
    return;
  }
  const uint8_t index = NearestIndex(color);
  uint8_t pattern = index;
  if (FBits == 1) pattern = index ? 0xFF : 0x00;
  if (FBits == 4) pattern = static_cast<uint8_t>((index << 4) | index);
  std::memset(FPixels.data(), pattern, FPixels.size());
}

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

void TBitmap::StretchFrom(const TBitmap& source) {
  if (FBits != 32) SetPixelFormat(24);
  Fill(0xFFFFFF);
  if (source.Empty() || Empty()) return;
  const int32_t bpp = FBits / 8;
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
        if (bpp == 4) q[3] = sbpp == 4 ? p[3] : 0;
      }
    } else {
      for (int32_t x = 0; x < FWidth; ++x) SetPixelColor(x, y, source.GetPixelColor(columns[x], sy));
    }
  }
}

void TBitmap::Draw(const TBitmap& source, int32_t left, int32_t top) {
  const int32_t x0 = std::max(0, left);
  const int32_t y0 = std::max(0, top);
  const int64_t x1 = std::min<int64_t>(FWidth, static_cast<int64_t>(left) + source.FWidth);
  const int64_t y1 = std::min<int64_t>(FHeight, static_cast<int64_t>(top) + source.FHeight);
  for (int32_t y = y0; y < y1; ++y) {
    if (FBits == 24 && source.FBits == 24) {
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
  PutLE32(out, static_cast<uint32_t>(FHeight));
  PutLE16(out, 1);
  PutLE16(out, static_cast<uint32_t>(FBits));
  PutLE32(out, 0);
  PutLE32(out, imageBytes);
  PutLE32(out, 3780);
  PutLE32(out, 3780);
  PutLE32(out, paletteEntries);
  PutLE32(out, 0);
  for (uint32_t i = 0; i < paletteEntries; ++i) {
    const TPaletteEntry e = i < FPalette.size() ? FPalette[i] : TPaletteEntry{};
    out.push_back(static_cast<char>(e.Blue));
    out.push_back(static_cast<char>(e.Green));
    out.push_back(static_cast<char>(e.Red));
    out.push_back('\0');
  }
  for (int32_t y = FHeight - 1; y >= 0; --y) out.append(reinterpret_cast<const char*>(ScanLine(y)), FStride);
  return out;
}

bool TBitmap::LoadFromBMP(std::string_view) {
  return false;
}

bool TBitmap::LoadFromPNM(std::string_view) {
  return false;
}

}  // namespace kavrel
