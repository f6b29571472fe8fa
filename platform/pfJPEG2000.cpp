/*
 * Turns a JPEG 2000 image held in memory into interleaved 8-bit samples, with OpenJPEG doing the
 * decoding through a table of functions loaded on first use. The size fields are first read by
 * hand, from the codestream or through the boxes of a JP2 file, so that oversized claims are
 * refused before the library allocates for them. The library then pulls the bytes through three
 * callbacks sharing one read position. Its planes, which may differ in size, depth and sign, are
 * finally spread to full size, scaled, and converted from sYCC to RGB where needed. The library's
 * objects sit in owners that release them on every return.
 */
#include "platform/pfJPEG2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/pfBitmap.h"
#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

// clang-format off
#define KAVREL_OPENJPEG_FUNCTIONS(X)    \
  X(opj_create_decompress)              \
  X(opj_decode)                         \
  X(opj_destroy_codec)                  \
  X(opj_end_decompress)                 \
  X(opj_image_destroy)                  \
  X(opj_read_header)                    \
  X(opj_set_default_decoder_parameters) \
  X(opj_set_error_handler)              \
  X(opj_set_info_handler)               \
  X(opj_set_warning_handler)            \
  X(opj_setup_decoder)                  \
  X(opj_stream_create)                  \
  X(opj_stream_destroy)                 \
  X(opj_stream_set_read_function)       \
  X(opj_stream_set_seek_function)       \
  X(opj_stream_set_skip_function)       \
  X(opj_stream_set_user_data)           \
  X(opj_stream_set_user_data_length)
// clang-format on
KAVREL_LAZY_API(TOpenJPEG, OpenJPEG, KAVREL_OPENJPEG_LIBRARY, KAVREL_OPENJPEG_FUNCTIONS)
#undef KAVREL_OPENJPEG_FUNCTIONS

constexpr int64_t kMinSampleCap = int64_t{1} << 25;
// The scaled limit overtakes the fixed floor of 2^25 samples once the data passes 1 MiB (2^20
// bytes x 32 = 2^25).
constexpr int64_t kSamplesPerByte = 32;
constexpr int64_t kMinTileSlots = 4096;

// Big-endian, as the format stores its numbers. The caller must have checked that at + 1 is inside
// d. The casts to uint8_t keep bytes from 0x80 up from being sign-extended where char is signed.
uint32_t Read16(std::string_view d, size_t at) {
  return (uint32_t{static_cast<uint8_t>(d[at])} << 8) | static_cast<uint8_t>(d[at + 1]);
}
uint32_t Read32(std::string_view d, size_t at) {
  return (Read16(d, at) << 16) | Read16(d, at + 2);
}

bool IsCodestream(std::string_view d) {
  return d.size() >= 4 && static_cast<uint8_t>(d[0]) == 0xFF && static_cast<uint8_t>(d[1]) == 0x4F &&
         static_cast<uint8_t>(d[2]) == 0xFF && static_cast<uint8_t>(d[3]) == 0x51;
}

// Both members are views into the data given to ReadBoxes and copy nothing, so they are valid only
// as long as that data. Content leaves out the 8 or 16 header bytes.
struct TBox {
  std::string_view Type;
  std::string_view Content;
};

// The boxes of a box sequence; stops at the first box that does not fit.
std::vector<TBox> ReadBoxes(std::string_view d) {
  std::vector<TBox> boxes;
  size_t at = 0;
  // at never passes d.size(), because a box is accepted only when it fits in the rest, so this
  // subtraction cannot wrap.
  while (d.size() - at >= 8) {
    uint64_t length = Read32(d, at);
    size_t header = 8;
    // A length of 1 means that the real length follows the type as 64 bits, and 0 means that the
    // box runs to the end of the data.
    if (length == 1) {
      if (d.size() - at < 16) break;
      length = (uint64_t{Read32(d, at + 8)} << 32) | Read32(d, at + 12);
      header = 16;
    } else if (length == 0) {
      length = d.size() - at;
    }
    // A length smaller than its own header would make the content size below wrap, and a length of
    // 0 would never advance the loop.
    if (length < header || length > d.size() - at) break;
    boxes.push_back({d.substr(at + 4, 4), d.substr(at + header, static_cast<size_t>(length) - header)});
    at += static_cast<size_t>(length);
  }
  return boxes;
}

// The header checks of the codestream (and of a JP2 file's palette) before the library allocates.
bool HeaderWithinCaps(std::string_view data) {
  std::string_view codestream;
  uint32_t paletteChannels = 0;
  if (IsCodestream(data)) {
    codestream = data;
  } else {
    for (const TBox& box : ReadBoxes(data)) {
      if (box.Type == "jp2h") {
        for (const TBox& inner : ReadBoxes(box.Content))
          if (inner.Type == "pclr" && inner.Content.size() >= 3)
            paletteChannels = std::max<uint32_t>(paletteChannels, static_cast<uint8_t>(inner.Content[2]));
      } else if (box.Type == "jp2c" && codestream.empty()) {
        // Only the first codestream box counts. Without one, codestream stays empty and fails the
        // signature test below.
        codestream = box.Content;
      }
    }
    if (!IsCodestream(codestream)) return false;
  }
  // SOC, then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz, components.
  if (codestream.size() < 4 + 38) return false;
  // Offsets in siz count from Lsiz, just after the two markers: Xsiz is at 4, the component count
  // at 36, and from 38 on each component has three bytes, depth then horizontal and vertical step.
  const std::string_view siz = codestream.substr(4);
  const uint64_t xsiz = Read32(siz, 4), ysiz = Read32(siz, 8), xo = Read32(siz, 12), yo = Read32(siz, 16);
  const uint64_t xt = Read32(siz, 20), yt = Read32(siz, 24), xto = Read32(siz, 28), yto = Read32(siz, 32);
  const uint32_t count = Read16(siz, 36);
  // These tests also keep the later subtractions from wrapping: xto <= xo < xsiz makes both xsiz -
  // xo and xsiz - xto positive, and likewise for the rows.
  if (xsiz <= xo || ysiz <= yo || xt == 0 || yt == 0 || xto > xo || yto > yo) return false;
  if (count == 0 || count > static_cast<uint32_t>(kMaxJPEG2000Components)) return false;
  if (siz.size() < 38 + 3 * size_t{count}) return false;
  const uint64_t width = xsiz - xo, height = ysiz - yo;
  if (width * height > static_cast<uint64_t>(kMaxBitmapPixels)) return false;
  const uint64_t sampleCap =
      static_cast<uint64_t>(std::max(kMinSampleCap, static_cast<int64_t>(data.size()) * kSamplesPerByte));
  uint64_t samples = 0;
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t dx = static_cast<uint8_t>(siz[38 + 3 * c + 1]), dy = static_cast<uint8_t>(siz[38 + 3 * c + 2]);
    if (dx == 0 || dy == 0) return false;
    // A component has samples only at grid positions that are multiples of its step, so its width
    // is ceil(xsiz / dx) - ceil(xo / dx). With xo = 1, xsiz = 6 and dx = 2 that is 3 - 1 = 2, the
    // columns 2 and 4.
    samples += ((xsiz + dx - 1) / dx - (xo + dx - 1) / dx) * ((ysiz + dy - 1) / dy - (yo + dy - 1) / dy);
  }
  // Palette channels are full-size planes made from the first component.
  samples += uint64_t{paletteChannels} * width * height;
  if (samples > sampleCap) return false;
  // Tiles are counted from the tile origin and rounded up: 1000 columns from origin 0 with tiles
  // 256 wide give (1000 + 255) / 256 = 4.
  const uint64_t tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
  const uint64_t slotCap = static_cast<uint64_t>(std::max(kMinTileSlots, static_cast<int64_t>(data.size() / 4)));
  return tiles * (count + 1) <= slotCap;
}

// The user data of the three stream callbacks. They keep Position at or below Data.size(), which
// their subtractions rely on.
struct TMemorySource {
  std::string_view Data;
  size_t Position = 0;
};

// Gives fewer bytes than asked for near the end. With nothing left it returns -1, which is
// OpenJPEG's sign for the end of the stream; 0 would not be taken as that.
OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<TMemorySource*>(user);
  const size_t left = s->Data.size() - s->Position;
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min<size_t>(count, left);
  std::memcpy(buffer, s->Data.data() + s->Position, n);
  s->Position += n;
  return n;
}

// Moves by count in either direction, stopping at the start or the end of the data, and returns
// the signed distance really moved.
OPJ_OFF_T SkipSource(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<TMemorySource*>(user);
  if (count < 0) {
    const size_t back = std::min<size_t>(static_cast<size_t>(-count), s->Position);
    s->Position -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const size_t n = std::min<size_t>(static_cast<size_t>(count), s->Data.size() - s->Position);
  s->Position += n;
  return static_cast<OPJ_OFF_T>(n);
}

// A position equal to the size is accepted: it is the end, where the next read reports the end of
// the stream.
OPJ_BOOL SeekSource(OPJ_OFF_T position, void* user) {
  auto* s = static_cast<TMemorySource*>(user);
  if (position < 0 || static_cast<uint64_t>(position) > s->Data.size()) return OPJ_FALSE;
  s->Position = static_cast<size_t>(position);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

// The deleters use OpenJPEGLoaded() because it is noexcept, whereas OpenJPEG() may raise, which
// must not happen while a destructor runs.
struct TCodecDeleter {
  void operator()(opj_codec_t* c) const { OpenJPEGLoaded()->opj_destroy_codec(c); }
};
struct TStreamDeleter {
  void operator()(opj_stream_t* s) const { OpenJPEGLoaded()->opj_stream_destroy(s); }
};
struct TImageDeleter {
  void operator()(opj_image_t* i) const { OpenJPEGLoaded()->opj_image_destroy(i); }
};

uint8_t ClampByte(double v) {
  return static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : std::lround(v)));
}

// Checks the image that the library really produced, independently of the header check. Every
// refusal comes before out is written.
bool Convert(const opj_image_t& img, TJPEG2000Image& out, bool keepValues) {
  const uint32_t numcomps = img.numcomps;
  if (numcomps == 0 || numcomps > static_cast<uint32_t>(kMaxJPEG2000Components) || !img.comps) return false;
  if (img.x1 <= img.x0 || img.y1 <= img.y0) return false;
  const uint64_t width = img.x1 - img.x0, height = img.y1 - img.y0;
  if (width * height > static_cast<uint64_t>(kMaxBitmapPixels)) return false;
  // The output holds every component at full size, so subsampled planes grow here. With 16
  // components, this allows only a quarter of the pixels that 4 components may have.
  if (width * height * numcomps > static_cast<uint64_t>(kMaxBitmapPixels) * 4) return false;
  for (uint32_t c = 0; c < numcomps; ++c) {
    const opj_image_comp_t& comp = img.comps[c];
    // A depth of 0 would make the sign offset shift by -1 and the scaling divide by zero, and w or
    // h of 0 would wrap the w - 1 and h - 1 limits.
    if (!comp.data || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0 || comp.prec == 0 || comp.prec > 31)
      return false;
  }
  out.Width = static_cast<int32_t>(width);
  out.Height = static_cast<int32_t>(height);
  out.Components = static_cast<int32_t>(numcomps);
  out.Samples.assign(static_cast<size_t>(width * height * numcomps), '\0');
  std::vector<uint32_t> columns(static_cast<size_t>(width));
  for (uint32_t c = 0; c < numcomps; ++c) {
    const opj_image_comp_t& comp = img.comps[c];
    const int64_t maxValue = (int64_t{1} << comp.prec) - 1;
    // Moves signed values into the unsigned range: at 8 bits, -128..127 plus 128 becomes 0..255.
    const int64_t offset = comp.sgnd ? (int64_t{1} << (comp.prec - 1)) : 0;
    // The component's first sample lies at reference-grid column ceil(x0 / dx).
    const uint64_t firstX = (uint64_t{img.x0} + comp.dx - 1) / comp.dx;
    const uint64_t firstY = (uint64_t{img.y0} + comp.dy - 1) / comp.dy;
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t cx = (img.x0 + x) / comp.dx - firstX;
      columns[static_cast<size_t>(x)] = static_cast<uint32_t>(std::min<uint64_t>(cx, comp.w - 1));
    }
    for (uint64_t y = 0; y < height; ++y) {
      const uint64_t cy = std::min<uint64_t>((img.y0 + y) / comp.dy - firstY, comp.h - 1);
      const OPJ_INT32* row = comp.data + cy * comp.w;
      char* target = out.Samples.data() + (y * width) * numcomps + c;
      for (uint64_t x = 0; x < width; ++x, target += numcomps) {
        int64_t v = int64_t{row[columns[static_cast<size_t>(x)]]} + offset;
        v = std::clamp<int64_t>(v, 0, maxValue);
        int64_t b;
        // Deeper samples lose their low bits (12 bits: 4095 >> 4 = 255). Shallower ones are
        // stretched with rounding, so that the largest value becomes 255: at 4 bits, 7 gives (7 *
        // 255 + 7) / 15 = 119.
        if (comp.prec == 8)
          b = v;
        else if (comp.prec > 8)
          b = v >> (comp.prec - 8);
        else if (keepValues)
          b = v;
        else
          b = (v * 255 + maxValue / 2) / maxValue;
        *target = static_cast<char>(b);
      }
    }
  }
  bool sycc = img.color_space == OPJ_CLRSPC_SYCC || img.color_space == OPJ_CLRSPC_EYCC;
  switch (img.color_space) {
    case OPJ_CLRSPC_GRAY:
      out.ColorSpace = 1;
      break;
    case OPJ_CLRSPC_SRGB:
      out.ColorSpace = 2;
      break;
    case OPJ_CLRSPC_CMYK:
      out.ColorSpace = 4;
      break;
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC:
      out.ColorSpace = 3;
      break;
    default:
      if (numcomps <= 2) {
        out.ColorSpace = 1;
      } else if (numcomps == 3 && img.comps[0].dx == 1 && img.comps[0].dy == 1 && img.comps[1].dx != 1) {
        out.ColorSpace = 3;
        sycc = true;
      }
  }
  if (sycc && numcomps >= 3) {
    auto* p = reinterpret_cast<uint8_t*>(out.Samples.data());
    for (uint64_t i = 0; i < width * height; ++i, p += numcomps) {
      // All three values are read before any is written, since the conversion works in place.
      // Chroma is centred on 128, and components after the third are left as they are.
      const double y = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
      p[0] = ClampByte(y + 1.402 * cr);
      p[1] = ClampByte(y - 0.344136 * cb - 0.714136 * cr);
      p[2] = ClampByte(y + 1.772 * cb);
    }
    out.ColorSpace = 2;
  } else if (sycc) {
    // With fewer than three components there is no chroma pair to convert, so the colour space is
    // reported as unknown.
    out.ColorSpace = 0;
  }
  return true;
}

}  // namespace

bool DecodeJPEG2000(std::string_view data, TJPEG2000Image& image, bool keepValues) {
  image = TJPEG2000Image();
  // Comes before the header check, so a missing library is reported even for data that would be
  // refused.
  OpenJPEG();  // raises ELibraryUnavailable without the library
  if (!HeaderWithinCaps(data)) return false;
  // Declared before the stream, which keeps a pointer to it, so that it is destroyed after the
  // stream.
  TMemorySource source{data, 0};
  std::unique_ptr<opj_stream_t, TStreamDeleter> stream(
      OpenJPEG()->opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) return false;
  OpenJPEG()->opj_stream_set_user_data(stream.get(), &source, nullptr);
  OpenJPEG()->opj_stream_set_user_data_length(stream.get(), data.size());
  OpenJPEG()->opj_stream_set_read_function(stream.get(), ReadSource);
  OpenJPEG()->opj_stream_set_skip_function(stream.get(), SkipSource);
  OpenJPEG()->opj_stream_set_seek_function(stream.get(), SeekSource);

  // Uses the same signature test as HeaderWithinCaps, so the library reads the data in the form
  // that was checked.
  std::unique_ptr<opj_codec_t, TCodecDeleter> codec(
      OpenJPEG()->opj_create_decompress(IsCodestream(data) ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec) return false;
  OpenJPEG()->opj_set_info_handler(codec.get(), Quiet, nullptr);
  OpenJPEG()->opj_set_warning_handler(codec.get(), Quiet, nullptr);
  OpenJPEG()->opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t parameters;
  OpenJPEG()->opj_set_default_decoder_parameters(&parameters);
  // Palette indexes are wanted as they are coded: a JP2 file's own palette is not applied to them.
  if (keepValues) parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!OpenJPEG()->opj_setup_decoder(codec.get(), &parameters)) return false;

  opj_image_t* raw = nullptr;
  if (!OpenJPEG()->opj_read_header(stream.get(), codec.get(), &raw)) {
    // No owner holds raw yet, so an image left by a failed header read is released by hand.
    if (raw) OpenJPEG()->opj_image_destroy(raw);
    return false;
  }
  std::unique_ptr<opj_image_t, TImageDeleter> img(raw);
  if (!OpenJPEG()->opj_decode(codec.get(), stream.get(), img.get()) ||
      !OpenJPEG()->opj_end_decompress(codec.get(), stream.get()))
    return false;
  if (!Convert(*img, image, keepValues)) {
    image = TJPEG2000Image();
    return false;
  }
  return true;
}

}  // namespace kavrel
