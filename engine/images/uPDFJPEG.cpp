/*
 * Decodes and encodes JPEG data through libjpeg, for an image object and for free functions
 * working on byte strings. DecodeRows does the decoding for both: it reads the header, picks an
 * output layout, checks the size, then fills a bitmap or feeds a row sink. TPDFJPEGImage holds
 * compressed bytes in FData and a decoded bitmap in FBitmap; GetBitmap makes the second from the
 * first on demand, and Compress goes the other way. Fatal library errors return by longjmp, so
 * each function calling libjpeg for an image sets its own jump target before creating the libjpeg
 * object.
 */
#include "engine/images/uPDFJPEG.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

// libjpeg is loaded on first use: most calls decode no JPEG image. Without it every decoding and encoding
// raises ELibraryUnavailable: a missing library is no damaged image. jpeg_create_decompress and jpeg_create_compress
// are macros over jpeg_CreateDecompress and jpeg_CreateCompress, which check the version and structure size the code
// was built with; the calls below pass them the same way.
// clang-format off
#define KAVREL_JPEG_FUNCTIONS(X)  \
  X(jpeg_calc_output_dimensions) \
  X(jpeg_CreateCompress)         \
  X(jpeg_CreateDecompress)       \
  X(jpeg_destroy_compress)       \
  X(jpeg_destroy_decompress)     \
  X(jpeg_finish_compress)        \
  X(jpeg_finish_decompress)      \
  X(jpeg_has_multiple_scans)     \
  X(jpeg_mem_src)                \
  X(jpeg_read_header)            \
  X(jpeg_read_scanlines)         \
  X(jpeg_set_colorspace)         \
  X(jpeg_set_defaults)           \
  X(jpeg_set_quality)            \
  X(jpeg_start_compress)         \
  X(jpeg_start_decompress)       \
  X(jpeg_std_error)              \
  X(jpeg_write_scanlines)
// clang-format on
KAVREL_LAZY_API(TLibJpeg, LibJpeg, KAVREL_JPEG_LIBRARY, KAVREL_JPEG_FUNCTIONS)
#undef KAVREL_JPEG_FUNCTIONS

// The loaded library; raises ELibraryUnavailable without it.
const TLibJpeg& Jpeg() {
  return *LibJpeg();
}

constexpr int64_t kMinPixelCap = int64_t{1} << 24;
constexpr int64_t kPixelsPerByte = 1024;
constexpr int64_t kMaxScans = 1000;

// The largest pixel count accepted for a file of this size. Up to 16384 bytes the floor of
// 16777216 pixels holds; 20000 bytes allow 20480000, and kMaxBitmapPixels bounds the result from
// above. Limiting bytes to 2^30 first keeps the product at 2^40 or less, well inside int64_t.
int64_t PixelCap(size_t bytes) {
  const int64_t bySize = static_cast<int64_t>(std::min<size_t>(bytes, size_t{1} << 30)) * kPixelsPerByte;
  return std::min(kMaxBitmapPixels, std::max(kMinPixelCap, bySize));
}

// The error manager: fatal errors jump back to the frame that set Jump; messages go nowhere.
struct TJPEGErrorManager {
  // Must stay the first member: libjpeg knows only the address of Pub, and ErrorExit casts that
  // address back to the whole structure.
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
};

// libjpeg requires that error_exit does not return. The function that called setjmp on Jump must
// still be running when this is called.
void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TJPEGErrorManager*>(cinfo->err)->Jump, 1);
}
// Replaces the standard hook, which counts warnings and may print them. A warning about damaged
// data therefore leaves decoding to go on.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) {
  buffer[0] = '\0';
}
void ResetErrorManager(j_common_ptr cinfo) {
  cinfo->err->msg_code = 0;
  cinfo->err->num_warnings = 0;
}

// Fills in the standard manager first, then replaces the five hooks, since jpeg_std_error would
// overwrite them. The result goes into cinfo.err before the create call, which can itself report
// an error and which keeps err while clearing the rest of the structure. The manager must outlive
// that structure.
jpeg_error_mgr* SilentErrors(TJPEGErrorManager& manager) {
  Jpeg().jpeg_std_error(&manager.Pub);
  manager.Pub.error_exit = ErrorExit;
  manager.Pub.emit_message = EmitMessage;
  manager.Pub.output_message = OutputMessage;
  manager.Pub.format_message = FormatMessage;
  manager.Pub.reset_error_mgr = ResetErrorManager;
  return &manager.Pub;
}

// Ends decoding of data with more scans than any encoder writes (each scan passes over the whole image).
void ScanLimit(j_common_ptr cinfo) {
  // The cast is valid only for a decompressor, so that test comes first. Scan 1000 still passes;
  // scan 1001 leaves through error_exit and so ends at the caller's setjmp.
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    cinfo->err->error_exit(cinfo);
}

// Fills data from the header without decoding pixels. Empty bytes or an unreadable header leave
// the fields as they were, so callers pass a fresh TJPEGData.
void ReadHeader(const std::string& bytes, TJPEGData& data) {
  if (bytes.empty()) return;
  const TLibJpeg& j = Jpeg();
  jpeg_decompress_struct cinfo;
  TJPEGErrorManager errors;
  cinfo.err = SilentErrors(errors);
  if (setjmp(errors.Jump)) {
    j.jpeg_destroy_decompress(&cinfo);
    return;
  }
  j.jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
  // The library reads directly from the string's memory, which must stay unchanged until the
  // destroy call.
  j.jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
  // TRUE demands an image: data holding only tables is a fatal error and goes to the setjmp
  // branch.
  if (j.jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
    data.Width = static_cast<int32_t>(cinfo.image_width);
    data.Height = static_cast<int32_t>(cinfo.image_height);
    data.Components = cinfo.num_components;
    data.Grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    data.Progressive = j.jpeg_has_multiple_scans(&cinfo) != 0;
  }
  j.jpeg_destroy_decompress(&cinfo);
}

struct TDecodeSettings {
  bool Grayscale = false;
  bool Quantize = false;
  bool Smoothing = true;
  bool Fast = false;
  uint8_t Scale = 0;
};

enum class TOutputKind { Gray, Color, Indexed, CMYK };

struct TDecodeResult {
  TOutputKind Kind = TOutputKind::Color;
  int32_t Rows = 0;
  bool Adobe = false;
  std::vector<TPaletteEntry> ColorMap;
};

// Decodes bytes into bitmap (8 bits for gray and indexed output, 32 bits holding C, M, Y, K for CMYK
// output, else 24 bits B, G, R). False when no row was produced; the bitmap is then empty.
// With a row sink, the bitmap holds one batch of rows (those libjpeg decodes at once) and each decoded row
// goes to the sink in turn, with the decoded size.
using TRowSink = std::function<void(const uint8_t* row, int32_t width, int32_t height)>;

// Data that breaks off midway still counts as success once a row has come out; result.Rows says
// how many are real. With a sink, those rows have already been delivered by then, so a sink may
// see fewer rows than the height it is told.
bool DecodeRows(const std::string& bytes, const TDecodeSettings& settings, TBitmap& bitmap, TDecodeResult& result,
                const TRowSink* sink = nullptr) {
  bitmap = TBitmap();
  if (bytes.empty() || bytes.size() > std::numeric_limits<unsigned long>::max()) return false;
  const TLibJpeg& j = Jpeg();
  jpeg_decompress_struct cinfo;
  TJPEGErrorManager errors;
  jpeg_progress_mgr progress{};
  // Declared before setjmp, so that a jump back passes over no destructor.
  std::vector<JSAMPROW> rows;
  // Changed after setjmp and read after a jump; without volatile its value would then be
  // indeterminate.
  volatile int32_t produced = 0;
  cinfo.err = SilentErrors(errors);
  // Fatal errors from the calls below land here. Rows finished before the error are kept.
  if (setjmp(errors.Jump)) {
    j.jpeg_destroy_decompress(&cinfo);
    result.Rows = produced;
    if (produced == 0) bitmap = TBitmap();
    return produced > 0;
  }
  j.jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
  // The memory budget for libjpeg's own buffers: 256 MiB plus 32 bytes for each input byte, so a 1
  // MiB file gets 288 MiB. It is set after the create call, which builds the memory manager.
  cinfo.mem->max_memory_to_use = (256L << 20) + 32L * static_cast<long>(std::min<size_t>(bytes.size(), 1u << 30));
  progress.progress_monitor = ScanLimit;
  cinfo.progress = &progress;
  j.jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
  bool ok = j.jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  if (ok) {
    result.Adobe = cinfo.saw_Adobe_marker != 0;
    // The stored colour space decides the layout. CMYK and YCCK stay at four channels, because
    // libjpeg turns YCCK into CMYK but neither into RGB. Grayscale and Quantize matter only for
    // RGB and YCbCr, and Grayscale wins when both are set.
    switch (cinfo.jpeg_color_space) {
      case JCS_GRAYSCALE:
        result.Kind = TOutputKind::Gray;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        result.Kind = TOutputKind::CMYK;
        break;
      case JCS_RGB:
      case JCS_YCbCr:
        result.Kind =
            settings.Grayscale ? TOutputKind::Gray : (settings.Quantize ? TOutputKind::Indexed : TOutputKind::Color);
        break;
      default:
        ok = false;
    }
  }
  if (ok) {
    switch (result.Kind) {
      case TOutputKind::Gray:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
      case TOutputKind::CMYK:
        cinfo.out_color_space = JCS_CMYK;
        break;
      case TOutputKind::Indexed:
        cinfo.out_color_space = JCS_RGB;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        break;
      case TOutputKind::Color:
        // Samples arrive in the bitmap's own B, G, R order, so rows are decoded straight into it
        // without swapping. This colour space is a libjpeg-turbo extension.
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    }
    cinfo.scale_num = 1;
    // Scales 0, 1, 2 and 3 divide each side by 1, 2, 4 and 8; a larger value counts as 3.
    cinfo.scale_denom = 1u << std::min<uint8_t>(settings.Scale, 3);
    cinfo.do_block_smoothing = settings.Smoothing ? TRUE : FALSE;
    cinfo.buffered_image = FALSE;
    if (settings.Fast) {
      cinfo.dct_method = JDCT_IFAST;
      cinfo.two_pass_quantize = FALSE;
      cinfo.dither_mode = JDITHER_ORDERED;
    }
    // Computes the scaled size without starting the decoder, so the limits are tested before the
    // large allocations.
    j.jpeg_calc_output_dimensions(&cinfo);
    const int64_t cap = PixelCap(bytes.size());
    // Scaling shrinks the output but not the work on the source, so both sizes are held to the
    // cap. A small file announcing 20000 x 20000 at scale 3 gives only 2500 x 2500 output pixels,
    // yet its 400000000 source pixels are refused.
    ok = cinfo.output_width > 0 && cinfo.output_height > 0 &&
         int64_t{cinfo.output_width} * cinfo.output_height <= cap &&
         int64_t{cinfo.image_width} * cinfo.image_height <= cap;
  }
  if (ok) {
    // A failed allocation becomes ok = false, so that the branch below still destroys the libjpeg
    // object.
    try {
      bitmap.SetPixelFormat(result.Kind == TOutputKind::CMYK ? 32 : (result.Kind == TOutputKind::Color ? 24 : 8));
      const int32_t batch = std::max(cinfo.rec_outbuf_height, 1);
      // Without a sink the bitmap takes the whole image; with one it is only as high as a batch
      // and is reused.
      bitmap.SetSize(static_cast<int32_t>(cinfo.output_width),
                     sink ? std::min<int32_t>(batch, static_cast<int32_t>(cinfo.output_height))
                          : static_cast<int32_t>(cinfo.output_height));
      rows.resize(static_cast<size_t>(batch) + 4);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    j.jpeg_destroy_decompress(&cinfo);
    bitmap = TBitmap();
    return false;
  }
  // For data with several scans this call reads all of them, with ScanLimit called along the way.
  j.jpeg_start_decompress(&cinfo);
  // The colour map exists only after the start call and belongs to cinfo, so it is copied out
  // before the destroy call. It is indexed by component first, then by entry.
  if (result.Kind == TOutputKind::Indexed && cinfo.colormap) {
    result.ColorMap.resize(static_cast<size_t>(std::clamp(cinfo.actual_number_of_colors, 0, 256)));
    for (size_t i = 0; i < result.ColorMap.size(); ++i) {
      result.ColorMap[i].Red = cinfo.colormap[0][i];
      result.ColorMap[i].Green = cinfo.colormap[1][i];
      result.ColorMap[i].Blue = cinfo.colormap[2][i];
    }
  }
  const auto height = static_cast<int32_t>(cinfo.output_height);
  while (produced < height) {
    // The last batch may be shorter: 101 rows in batches of 2 end with a batch of 1. The limit by
    // bitmap.Height() keeps row pointers inside the small sink bitmap.
    const int32_t batch =
        std::min<int32_t>(std::min(std::max(cinfo.rec_outbuf_height, 1), bitmap.Height()), height - produced);
    // With a sink each batch starts again at row 0 of the bitmap, overwriting rows already handed
    // on.
    for (int32_t i = 0; i < batch; ++i) rows[static_cast<size_t>(i)] = bitmap.ScanLine(sink ? i : produced + i);
    const JDIMENSION got = j.jpeg_read_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(batch));
    // Without progress the loop would never end.
    if (got == 0) break;
    if (sink)
      for (JDIMENSION i = 0; i < got; ++i) (*sink)(bitmap.ScanLine(static_cast<int32_t>(i)), bitmap.Width(), height);
    produced = produced + static_cast<int32_t>(got);
  }
  // Stored before finishing, which is a fatal error in libjpeg when rows are still unread. The
  // jump then leads to the setjmp branch, which gives the same count and answer.
  result.Rows = produced;
  j.jpeg_finish_decompress(&cinfo);
  j.jpeg_destroy_decompress(&cinfo);
  return produced > 0;
}

uint8_t UnitToByte(double v) {
  // NaN and values below 0 give 0.
  const double limited = v >= 1 ? 1.0 : (v > 0 ? v : 0.0);
  // Rounds to the nearest integer: 0.2 gives 51.
  return static_cast<uint8_t>(std::nearbyint(limited * 255));
}

// Rows 0..rows - 1 of a 32-bit C, M, Y, K bitmap become B, G, R, 0; then the bitmap is set to 24 bits
// (rows never decoded are white there already).
void CMYKRowsToRGB(TBitmap& bitmap, int32_t rows, bool inkSense, const TPDFColorManager& manager) {
  const int32_t width = bitmap.Width();
  // Runs of one colour are common (backgrounds): the last conversion is kept.
  bool known = false;
  uint32_t lastKey = 0;
  uint8_t last[3] = {};
  for (int32_t y = 0; y < std::min(rows, bitmap.Height()); ++y) {
    uint8_t* p = bitmap.ScanLine(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      uint32_t key;
      std::memcpy(&key, p, 4);
      // The four bytes are compared as one integer, for equality only, so byte order does not
      // matter. Without known, a first pixel of four zero bytes would match the initial lastKey
      // and take the unset colour in last.
      if (!known || key != lastKey) {
        TCMYKColor cmyk;
        // In ink sense a byte of 255 means full ink (1.0); otherwise it means none (0.0), and 0 is
        // full ink.
        if (inkSense) {
          cmyk = {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
        } else {
          cmyk = {1 - p[0] / 255.0, 1 - p[1] / 255.0, 1 - p[2] / 255.0, 1 - p[3] / 255.0};
        }
        TRGBColor rgb;
        manager.CMYKToRGB(cmyk, rgb);
        last[0] = UnitToByte(rgb.B);
        last[1] = UnitToByte(rgb.G);
        last[2] = UnitToByte(rgb.R);
        lastKey = key;
        known = true;
      }
      p[0] = last[0];
      p[1] = last[1];
      p[2] = last[2];
      p[3] = 0;
    }
  }
  // Comes after the last row, because the loop steps through pixels of four bytes.
  bitmap.SetPixelFormat(24);
}

// A memory destination whose buffer this unit owns, so that a fatal error midway frees it (the library's
// own memory destination loses its current buffer then).
struct TMemoryDestination {
  // Must stay first: the three callbacks cast cinfo->dest back to the whole structure.
  jpeg_destination_mgr Pub;
  unsigned char* Buffer = nullptr;
  size_t Capacity = 0;
  size_t Size = 0;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = d->Capacity;
}

// Called by libjpeg when the buffer is full; the whole capacity counts as written, whatever
// free_in_buffer says. A full buffer of 65536 bytes grows to 131072, and writing goes on at offset
// 65536 with 65536 bytes free. If realloc fails, the old block is still in d->Buffer, where
// Compress finds it to free it.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  const size_t capacity = d->Capacity * 2;
  auto* grown = static_cast<unsigned char*>(std::realloc(d->Buffer, capacity));
  if (!grown) cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  d->Buffer = grown;
  d->Pub.next_output_byte = grown + d->Capacity;
  d->Pub.free_in_buffer = capacity - d->Capacity;
  d->Capacity = capacity;
  return TRUE;
}

// Runs from jpeg_finish_compress, so Size is valid only after that call. A capacity of 131072 with
// 31072 bytes free gives 100000.
void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  d->Size = d->Capacity - d->Pub.free_in_buffer;
}

// Lets 8-bit gray samples serve as palette indexes. Inverted, sample 0 shows as 255 and sample 255
// as 0.
std::vector<TPaletteEntry> GrayPalette(bool inverted) {
  std::vector<TPaletteEntry> palette(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(inverted ? 255 - i : i);
    palette[static_cast<size_t>(i)] = {v, v, v, 0};
  }
  return palette;
}

}  // namespace

// FData starts as an empty record and is not null afterwards, which the other methods rely on when
// they use it unchecked.
TPDFJPEGImage::TPDFJPEGImage()
    : FData(std::make_shared<TJPEGData>()),
      FOwnColorManager(std::make_unique<TPDFSimpleColorManager>()),
      FColorManager(FOwnColorManager.get()) {}

TPDFJPEGImage::~TPDFJPEGImage() = default;

// The image does not own a manager passed in, so the caller keeps it alive as long as the image
// may decode. Null keeps the present manager. A CMYK bitmap decoded earlier keeps its colours,
// since GetBitmap returns it as it is.
void TPDFJPEGImage::SetColorManager(TPDFColorManager* manager) {
  if (!manager) return;
  FColorManager = manager;
  FOwnColorManager.reset();
}

// Takes everything from the current position to the end; a position past the end loads an empty
// image.
void TPDFJPEGImage::LoadFromStream(TStream& stream) {
  const int64_t size = stream.GetSize() - stream.GetPosition();
  ReadStream(stream, std::max<int64_t>(size, 0));
}

// Builds a new record instead of changing the present one, which other images may share after
// Assign. Bytes with an unreadable header are stored too, with the size fields left at their
// defaults. Dropping the bitmap makes the next GetBitmap decode the new bytes.
void TPDFJPEGImage::LoadFromString(std::string bytes) {
  auto data = std::make_shared<TJPEGData>();
  data->Bytes = std::move(bytes);
  ReadHeader(data->Bytes, *data);
  FData = std::move(data);
  FBitmap.reset();
}

void TPDFJPEGImage::ReadStream(TStream& stream, int64_t size) {
  std::string bytes;
  if (size > 0) {
    // The allocation follows what the stream holds, not the announced size.
    const int64_t available = stream.GetSize() - stream.GetPosition();
    if (available < size) throw EJPEGReadError("Stream read error");
    bytes.resize(static_cast<size_t>(size));
    if (stream.Read(bytes.data(), size) != size) throw EJPEGReadError("Stream read error");
  }
  LoadFromString(std::move(bytes));
}

// Reads the form WriteData writes: a length of four bytes, lowest first, then the JPEG data. The
// length bytes 0, 1, 0, 0 mean 256.
void TPDFJPEGImage::ReadData(TStream& stream) {
  uint8_t length[4];
  if (stream.Read(length, 4) != 4) throw EJPEGReadError("Stream read error");
  // The casts to uint32_t keep a top byte of 128 or more from being shifted into the sign bit of
  // an int.
  const uint32_t size =
      length[0] | (uint32_t{length[1]} << 8) | (uint32_t{length[2]} << 16) | (uint32_t{length[3]} << 24);
  ReadStream(stream, size);
}

void TPDFJPEGImage::WriteData(TStream& stream) const {
  const auto size = static_cast<uint32_t>(std::min<size_t>(FData->Bytes.size(), UINT32_MAX));
  const uint8_t length[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  stream.Write(length, 4);
  stream.Write(FData->Bytes.data(), size);
}

// An image made from a bitmap has no bytes yet and is compressed here; loaded bytes are written
// back unchanged, without a new loss of quality.
void TPDFJPEGImage::SaveToStream(TStream& stream) {
  if (FData->Bytes.empty()) Compress();
  stream.WriteString(FData->Bytes);
}

// The new empty record discards the old compressed bytes, so a later SaveToStream encodes this
// bitmap.
void TPDFJPEGImage::Assign(const TBitmap& bitmap) {
  FData = std::make_shared<TJPEGData>();
  FBitmap = std::make_unique<TBitmap>(bitmap);
}

// The compressed record is shared, which works because methods here replace FData and do not write
// into it. The bitmap is copied, together with the flag saying in which sense it was decoded.
void TPDFJPEGImage::Assign(const TPDFJPEGImage& other) {
  if (&other == this) return;
  FData = other.FData;
  if (other.FBitmap) {
    FBitmap = std::make_unique<TBitmap>(*other.FBitmap);
    FPDFSamples = other.FPDFSamples;
  } else {
    FBitmap.reset();
  }
}

void TPDFJPEGImage::AssignTo(TBitmap& target) {
  target = GetBitmap();
}

// Switches to the PDF reading of samples: CMYK bytes as ink amounts and gray through an inverted
// palette. A bitmap decoded before the switch has the other sense, so it is dropped and decoded
// again; later calls do nothing.
void TPDFJPEGImage::DecodePDFSamples() {
  if (FPDFSamples) return;
  FBitmap.reset();
  FPDFSamples = true;
  GetBitmap();
}

// Decodes once and keeps the result, so changes to Scale, Grayscale and the other settings have no
// effect while a bitmap is held. A failed decoding keeps an empty bitmap, which saves trying the
// same bytes again.
const TBitmap& TPDFJPEGImage::GetBitmap() {
  if (FBitmap) return *FBitmap;
  auto bitmap = std::make_unique<TBitmap>();
  TDecodeSettings settings;
  settings.Grayscale = Grayscale;
  settings.Quantize = PixelFormat == 1;
  settings.Smoothing = Smoothing;
  settings.Fast = Performance == 1;
  settings.Scale = Scale;
  TDecodeResult result;
  if (DecodeRows(FData->Bytes, settings, *bitmap, result)) {
    switch (result.Kind) {
      case TOutputKind::Gray:
        bitmap->Palette() = GrayPalette(FPDFSamples);
        break;
      case TOutputKind::Indexed:
        bitmap->Palette() = result.ColorMap;
        break;
      case TOutputKind::CMYK:
        // Stored first, because ConvertCMYKToRGB works on FBitmap. Only the rows really decoded
        // are converted.
        FBitmap = std::move(bitmap);
        ConvertCMYKToRGB(result.Rows);
        return *FBitmap;
      case TOutputKind::Color:
        break;
    }
  }
  FBitmap = std::move(bitmap);
  return *FBitmap;
}

void TPDFJPEGImage::ConvertCMYKToRGB(int32_t rows) {
  CMYKRowsToRGB(*FBitmap, rows, FPDFSamples, *FColorManager);
}

// Stretches the image to the rectangle before drawing: left 10 and right 110 give a width of 100.
// An empty or reversed rectangle draws nothing.
void TPDFJPEGImage::Draw(TBitmap& target, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const TBitmap& source = GetBitmap();
  if (right <= left || bottom <= top || source.Empty()) return;
  TBitmap stretched;
  stretched.SetSize(right - left, bottom - top);
  stretched.StretchFrom(source);
  target.Draw(stretched, left, top);
}

// Before decoding this is the header's width, afterwards the bitmap's, so it can change: a width
// of 1001 becomes 501 once decoded with Scale 1.
int32_t TPDFJPEGImage::Width() {
  return FBitmap ? FBitmap->Width() : FData->Width;
}

int32_t TPDFJPEGImage::Height() {
  return FBitmap ? FBitmap->Height() : FData->Height;
}

bool TPDFJPEGImage::Empty() const {
  if (!FData->Bytes.empty()) return false;
  return !FBitmap || FBitmap->Empty();
}

// If either side lacks bytes, only images sharing one record are equal; two images given the same
// bitmap separately are not.
bool TPDFJPEGImage::Equals(const TPDFJPEGImage& other) const {
  if (!FData->Bytes.empty() && !other.FData->Bytes.empty()) return FData->Bytes == other.FData->Bytes;
  return FData == other.FData;
}

// Encodes FBitmap into a new record and leaves the bitmap in place. With no bitmap, or after a
// library error, FData becomes an empty record.
void TPDFJPEGImage::Compress() {
  auto data = std::make_shared<TJPEGData>();
  if (!FBitmap || FBitmap->Empty()) {
    FData = std::move(data);
    return;
  }
  // A copy, so that the change to 24 bits, needed for the B, G, R input below, does not touch
  // FBitmap.
  TBitmap copy(*FBitmap);
  copy.SetPixelFormat(24);
  const volatile bool gray = Grayscale;
  const volatile int quality = std::clamp(CompressionQuality, 1, 100);
  const TLibJpeg& j = Jpeg();

  jpeg_compress_struct cinfo;
  TJPEGErrorManager errors;
  TMemoryDestination destination;
  destination.Capacity = 65536;
  // Allocated with malloc because EmptyOutputBuffer grows it with realloc.
  destination.Buffer = static_cast<unsigned char*>(std::malloc(destination.Capacity));
  if (!destination.Buffer) throw std::bad_alloc();
  destination.Pub.init_destination = InitDestination;
  destination.Pub.empty_output_buffer = EmptyOutputBuffer;
  destination.Pub.term_destination = TermDestination;
  std::vector<JSAMPROW> rows(static_cast<size_t>(copy.Height()));
  for (int32_t y = 0; y < copy.Height(); ++y) rows[static_cast<size_t>(y)] = copy.ScanLine(y);
  cinfo.err = SilentErrors(errors);
  if (setjmp(errors.Jump)) {
    j.jpeg_destroy_compress(&cinfo);
    std::free(destination.Buffer);
    FData = std::move(data);
    return;
  }
  j.jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
  // Set after the create call, which clears the structure.
  cinfo.dest = &destination.Pub;
  cinfo.image_width = static_cast<JDIMENSION>(copy.Width());
  cinfo.image_height = static_cast<JDIMENSION>(copy.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  // Picks its defaults from in_color_space, so that comes before; it would also overwrite the
  // quality and colour space set below.
  j.jpeg_set_defaults(&cinfo);
  j.jpeg_set_quality(&cinfo, quality, TRUE);
  if (gray) j.jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  j.jpeg_start_compress(&cinfo, TRUE);
  // The library may take fewer rows than offered; next_scanline tells where to resume.
  while (cinfo.next_scanline < cinfo.image_height)
    j.jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
  j.jpeg_finish_compress(&cinfo);
  j.jpeg_destroy_compress(&cinfo);
  try {
    // The string may fail to allocate, and the malloc buffer has no owner to free it then.
    data->Bytes.assign(reinterpret_cast<const char*>(destination.Buffer), destination.Size);
  } catch (...) {
    std::free(destination.Buffer);
    throw;
  }
  std::free(destination.Buffer);
  data->Width = copy.Width();
  data->Height = copy.Height();
  data->Components = gray ? 1 : 3;
  data->Grayscale = gray;
  FData = std::move(data);
}

// Picks the strongest reduction that still has at least as many pixels as are drawn. For 1000 x
// 800 drawn at 200 x 160, scale 3 gives a width of only 125, while scale 2 gives 250 x 200 and is
// chosen. Sizes that are not positive or not finite give 0, full size.
uint8_t JPEGScaleFor(int32_t width, int32_t height, double drawnWidth, double drawnHeight) {
  if (width <= 0 || height <= 0 || !std::isfinite(drawnWidth) || !std::isfinite(drawnHeight) || drawnWidth <= 0 ||
      drawnHeight <= 0)
    return 0;
  uint8_t scale = 3;
  for (; scale > 0; --scale) {
    const int64_t divisor = int64_t{1} << scale;
    // Rounds up, as libjpeg does for its scaled output size.
    if ((width + divisor - 1) / divisor >= drawnWidth && (height + divisor - 1) / divisor >= drawnHeight) break;
  }
  return scale;
}

TJPEGData ReadJPEGHeader(const std::string& jpeg) {
  TJPEGData data;
  ReadHeader(jpeg, data);
  return data;
}

bool JPEGLibraryLoads() {
  return LibJpeg() != nullptr;
}

// Delivers 24-bit pixels whatever the source: gray goes through a palette first, CMYK through the
// simple colour manager. Quantize stays off, so indexed output does not arise.
bool DecodeJPEGBytes(const std::string& jpeg, TBitmap& bitmap, uint8_t scale) {
  TDecodeResult result;
  TDecodeSettings settings;
  settings.Scale = scale;
  if (!DecodeRows(jpeg, settings, bitmap, result)) return false;
  switch (result.Kind) {
    case TOutputKind::Gray:
      bitmap.Palette() = GrayPalette(false);
      bitmap.SetPixelFormat(24);
      break;
    case TOutputKind::CMYK:
      // With an Adobe marker the CMYK bytes are read as inverted, 255 meaning no ink; without one
      // they are ink amounts.
      CMYKRowsToRGB(bitmap, result.Rows, !result.Adobe, TPDFSimpleColorManager());
      break;
    case TOutputKind::Indexed:
    case TOutputKind::Color:
      break;
  }
  return true;
}

// Hands rows on without holding the whole image. The pointer given to row is valid only during
// that call, as its buffer is reused. False can also follow after some rows were delivered.
bool DecodeJPEGRows(const std::string& jpeg, uint8_t scale,
                    const std::function<void(const uint8_t* bgr, int32_t width, int32_t height)>& row) {
  TDecodeResult result;
  TDecodeSettings settings;
  settings.Scale = scale;
  TBitmap batch;
  std::vector<uint8_t> colours;
  // Gray rows as blue, green and red bytes; CMYK is not taken.
  bool refused = false;
  // Captures batch by reference: DecodeRows sets its pixel format before the first row, and the
  // depth read here tells gray, colour and CMYK apart.
  const TRowSink sink = [&](const uint8_t* samples, int32_t width, int32_t height) {
    if (refused) return;
    if (batch.BitsPerPixel() == 32) {
      refused = true;
      return;
    }
    if (batch.BitsPerPixel() == 24) return row(samples, width, height);
    colours.resize(3 * static_cast<size_t>(width));
    for (size_t x = 0; x < static_cast<size_t>(width); ++x)
      colours[3 * x] = colours[3 * x + 1] = colours[3 * x + 2] = samples[x];
    row(colours.data(), width, height);
  };
  return DecodeRows(jpeg, settings, batch, result, &sink) && !refused && result.Kind != TOutputKind::CMYK;
}

// The fresh image has no bytes, so SaveToStream compresses the bitmap. An empty bitmap or a failed
// encoding gives an empty string.
std::string EncodeJPEGBytes(const TBitmap& bitmap, int32_t quality) {
  TPDFJPEGImage jpeg;
  jpeg.CompressionQuality = quality;
  jpeg.Assign(bitmap);
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  return std::move(stream.Data());
}

}  // namespace kavrel
