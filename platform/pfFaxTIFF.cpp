/*
 * Decodes a one-bit fax page held in a string by giving libtiff a set of callbacks that read from
 * memory. DecodeFaxTIFF opens the data with private options, checks the header fields and the
 * pixel budget before it allocates the bitmap, then copies row by row into a local bitmap. The
 * caller's bitmap is replaced at the very end, once at least one row has been decoded. The memory
 * file, the options and the TIFF handle live on that function's stack and are released in reverse
 * order.
 */
#include "platform/pfFaxTIFF.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

// clang-format off
#define KAVREL_TIFF_FUNCTIONS(X)          \
  X(TIFFClientOpenExt)                    \
  X(TIFFClose)                            \
  X(TIFFGetField)                         \
  X(TIFFGetFieldDefaulted)                \
  X(TIFFIsTiled)                          \
  X(TIFFOpenOptionsAlloc)                 \
  X(TIFFOpenOptionsFree)                  \
  X(TIFFOpenOptionsSetErrorHandlerExtR)   \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFReadScanline)                     \
  X(TIFFScanlineSize)                     \
  X(TIFFSetField)
// clang-format on
KAVREL_LAZY_API(TTiff, Tiff, KAVREL_TIFF_LIBRARY, KAVREL_TIFF_FUNCTIONS)
#undef KAVREL_TIFF_FUNCTIONS

struct TMemoryFile {
  // Borrowed, not owned: the string must outlive the TIFF handle that reads through it.
  const std::string* Data = nullptr;
  uint64_t Position = 0;
};

// Copies at most what is left: with 10 bytes of data and Position 8, a request for 4 returns 2. At
// or past the end it returns 0, which also keeps the subtraction below from wrapping.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<TMemoryFile*>(handle);
  if (size <= 0 || file->Position >= file->Data->size()) return 0;
  const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), file->Data->size() - file->Position);
  std::memcpy(buffer, file->Data->data() + file->Position, count);
  file->Position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
  return 0;
}

// Offsets are unsigned, so a sum below base means it wrapped; the seek then fails and Position
// stays. A target past the end is accepted, and ReadProc answers 0 there.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<TMemoryFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = file->Position;
  else if (whence == SEEK_END)
    base = file->Data->size();
  const uint64_t target = base + offset;
  if (target < base) return static_cast<toff_t>(-1);
  file->Position = target;
  return target;
}

// Nothing to release here, because the TMemoryFile belongs to DecodeFaxTIFF.
int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return static_cast<TMemoryFile*>(handle)->Data->size();
}

// Answering 0 says that no mapping is available, so libtiff fetches its data through ReadProc.
int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// A non-zero result tells libtiff that the message is dealt with, so it does not go on to the
// process-wide handler.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TOptionsFree {
  void operator()(TIFFOpenOptions* o) const { TiffLoaded()->TIFFOpenOptionsFree(o); }
};
struct TTIFFClose {
  void operator()(TIFF* t) const { TiffLoaded()->TIFFClose(t); }
};

constexpr int64_t kMinFaxPixels = int64_t{40} << 20;
constexpr int64_t kFaxPixelsPerByte = 512;

}  // namespace

bool DecodeFaxTIFF(const std::string& tiff, TBitmap& bitmap, bool packedRows) {
  Tiff();  // raises ELibraryUnavailable without the library
  std::unique_ptr<TIFFOpenOptions, TOptionsFree> options(Tiff()->TIFFOpenOptionsAlloc());
  if (!options) return false;
  Tiff()->TIFFOpenOptionsSetErrorHandlerExtR(options.get(), QuietHandler, nullptr);
  Tiff()->TIFFOpenOptionsSetWarningHandlerExtR(options.get(), QuietHandler, nullptr);
  // The cap is 64 MiB plus the input's length, so it grows with the file being decoded.
  Tiff()->TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>((uint64_t{64} << 20) + tiff.size()));
  TMemoryFile file{&tiff, 0};
  // Declared after options and file, so it is destroyed before them: TIFFClose may still use the
  // callbacks and the file behind them. The "m" in the mode turns memory mapping off.
  std::unique_ptr<TIFF, TTIFFClose> t(Tiff()->TIFFClientOpenExt(
      "fax", "rm", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
  if (!t) return false;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
  if (!Tiff()->TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !Tiff()->TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height))
    return false;
  Tiff()->TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  Tiff()->TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  // No default is asked for here: a file without the tag leaves the initial PHOTOMETRIC_MINISWHITE
  // in place.
  Tiff()->TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  // The upper limits keep both sizes within the int32_t that SetSize and ScanLine take.
  if (bits != 1 || samples != 1 || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  // Tiled images cannot be read with TIFFReadScanline.
  if (Tiff()->TIFFIsTiled(t.get())) return false;
  uint16_t compression = COMPRESSION_NONE;
  Tiff()->TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
  // The codec's mode for Compression 2 aligns each row to a byte; packed rows drop that.
  if (packedRows && compression == COMPRESSION_CCITTRLE &&
      !Tiff()->TIFFSetField(t.get(), TIFFTAG_FAXMODE, FAXMODE_NORTC | FAXMODE_NOEOL))
    return false;
  // Both factors are below 2^31, so the product fits in 64 bits. The check must come before
  // SetSize, since a tiny file can declare a huge image.
  const int64_t pixels = int64_t{width} * height;
  if (pixels > FaxPixelBudget(tiff.size())) return false;
  const tmsize_t lineBytes = Tiff()->TIFFScanlineSize(t.get());
  // Rounds up to whole bytes: 1728 pixels take 216 bytes, 1730 take 217. The copy loop reads that
  // many from the line buffer, so a shorter scan line is refused.
  const size_t rowBytes = (size_t{width} + 7) / 8;
  if (lineBytes <= 0 || static_cast<size_t>(lineBytes) < rowBytes) return false;

  TBitmap result;
  result.SetPixelFormat(1);
  result.Palette() = {TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}};
  result.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  // New pixels are the entry nearest to white: index 1.
  std::string line(static_cast<size_t>(lineBytes), '\0');
  // Sample 0 is white unless the file says it is black.
  const bool invert = photometric != PHOTOMETRIC_MINISBLACK;
  uint32_t decoded = 0;
  for (uint32_t y = 0; y < height; ++y) {
    // A failed row ends the loop but keeps the rows before it.
    if (Tiff()->TIFFReadScanline(t.get(), line.data(), y, 0) < 0) break;
    uint8_t* target = result.ScanLine(static_cast<int32_t>(y));
    const auto* source = reinterpret_cast<const uint8_t*>(line.data());
    // In the bitmap a 1 bit is white, so min-is-white data is flipped: 0x0F becomes 0xF0.
    for (size_t i = 0; i < rowBytes; ++i) target[i] = invert ? static_cast<uint8_t>(~source[i]) : source[i];
    ++decoded;
  }
  if (decoded == 0) return false;
  bitmap = std::move(result);
  return true;
}

int64_t FaxPixelBudget(size_t bytes) {
  // Clamping to 2^40 bytes first keeps the product at 2^49 or less, so it cannot overflow.
  const int64_t byData = static_cast<int64_t>(std::min<size_t>(bytes, size_t{1} << 40)) * kFaxPixelsPerByte;
  // The floor of 41,943,040 pixels rules up to 81,920 coded bytes; above that the data's length
  // counts, so 100,000 bytes allow 51,200,000 pixels, subject to kMaxBitmapPixels.
  return std::min(kMaxBitmapPixels, std::max(kMinFaxPixels, byData));
}

}  // namespace kavrel
