// Image resources: recognising image files, the JPEG header walk, and the XObjects built from JPEG, BMP,
// GIF, TIFF, PNG and metafile sources; masks, inversion, optional content and saving the source bytes.
#include "engine/images/uPDFImage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "engine/images/uPDFGIF.h"
#include "engine/images/uPDFPNG.h"
#include "engine/images/uPDFTIFF.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFFlate.h"
#include "platform/pfFiles.h"
#include "platform/pfMetafile.h"

namespace kavrel {

// One hook shared by the whole class. LoadMetafile hands it the raw bytes, the kind and the size
// and stores the text it returns as the form's content; while no hook is set, a metafile still
// loads, with empty content.
TPDFImage::TMetafilePlayer TPDFImage::MetafilePlayer;

namespace {

// The constructor takes the next number for each image. LoadCCITTPage puts it into the text it
// hashes for strip names, so two images with the same ResourceName hash different texts. Atomic,
// so that images built on different threads cannot draw the same number.
std::atomic<int32_t> NextImageId{1};

// Put together byte by byte, so neither the alignment of p nor the byte order of the machine
// matters. The caller must have checked that the bytes are there.
uint16_t LE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t LE32(const uint8_t* p) {
  // The bytes are widened before the shift: a plain byte is promoted to a signed int, and a value
  // of 128 or more shifted by 24 would not fit in one.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Reads up to count bytes from position 0 and puts the stream back at 0.
std::string ReadHead(TStream& stream, size_t count) {
  stream.SetPosition(0);
  std::string head(count, '\0');
  const int64_t got = stream.Read(head.data(), static_cast<int64_t>(count));
  // A short stream gives a short string, an empty one an empty string. GetImageFileKind relies on
  // that and tests the size before it looks at any byte.
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  stream.SetPosition(0);
  return head;
}

std::string ReadWhole(TStream& stream) {
  stream.SetPosition(0);
  return stream.ReadAll();
}

// A byte reader over a stream that answers -1 at the end.
class TByteReader {
 public:
  explicit TByteReader(TStream& stream) : FStream(stream) {}
  int Next() {
    uint8_t b = 0;
    return FStream.Read(&b, 1) == 1 ? b : -1;
  }
  // A big-endian 16-bit value; -1 at the end.
  int32_t Next16() {
    // Two statements fix the order of the two reads; inside one expression the compiler could call
    // them either way round. Bytes 0x01 0x2C give 300.
    const int hi = Next();
    const int lo = Next();
    return hi < 0 || lo < 0 ? -1 : (hi << 8) | lo;
  }
  // False when fewer than count bytes are left; out then still has count bytes, the unread ones
  // zero, and some of the stream has been used up.
  bool ReadBytes(std::string& out, size_t count) {
    out.assign(count, '\0');
    return FStream.Read(out.data(), static_cast<int64_t>(count)) == static_cast<int64_t>(count);
  }
  int64_t Position() { return FStream.GetPosition(); }
  void Seek(int64_t position) { FStream.SetPosition(position); }

 private:
  TStream& FStream;
};

int32_t Scale255(double value) {
  // Values outside 0 to 1 are pulled to the nearest end, so the result lies in 0 to 255. 0.2 gives
  // 51; 0.5 is 127.5, which the default rounding mode takes to 128.
  value = std::clamp(value, 0.0, 1.0);
  return static_cast<int32_t>(std::nearbyint(value * 255.0));
}

// The gray ramp test of 8-bit bitmaps: 256 entries with red = green = blue = index.
bool IsGrayRamp(const std::vector<TPaletteEntry>& palette) {
  if (palette.size() != 256) return false;
  for (size_t i = 0; i < 256; ++i) {
    const TPaletteEntry& e = palette[i];
    if (e.Red != i || e.Green != i || e.Blue != i) return false;
  }
  return true;
}

// A ramp from white down to black (the gray palette of samples where white is zero).
bool IsInverseGrayRamp(const std::vector<TPaletteEntry>& palette) {
  if (palette.size() != 256) return false;
  for (size_t i = 0; i < 256; ++i) {
    const TPaletteEntry& e = palette[i];
    if (e.Red != 255 - i || e.Green != 255 - i || e.Blue != 255 - i) return false;
  }
  return true;
}

bool IsBlack(const TPaletteEntry& e) {
  return e.Red == 0 && e.Green == 0 && e.Blue == 0;
}

bool IsWhite(const TPaletteEntry& e) {
  return e.Red == 255 && e.Green == 255 && e.Blue == 255;
}

uint8_t ReverseBits(uint8_t b) {
  // Swaps the two halves, then the pairs in each half, then the neighbours in each pair. 0x16
  // (00010110) becomes 01100001, then 10010100, then 01101000, which is 0x68.
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

// Appends PackBits data as run-length data: the no-op header 128 (the end-of-data code of run-length
// data) is dropped, a run cut short by the end of the data is cut to what is there.
void AppendPackBitsAsRunLength(const std::string& in, std::string& out) {
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t n = static_cast<uint8_t>(in[i++]);
    if (n < 128) {
      // A header n below 128 announces n + 1 literal bytes. If the header is 4 but three bytes
      // remain, a header of 2 and those three bytes are written, so the output never promises more
      // than it holds.
      const size_t count = std::min<size_t>(n + 1u, in.size() - i);
      if (count == 0) break;
      out.push_back(static_cast<char>(count - 1));
      out.append(in, i, count);
      i += count;
    } else if (n > 128) {
      // A repeat header without its byte is dropped. Kept, it would make the decoder take the next
      // strip's first header as the byte to repeat, because LoadPackBitsPage joins the strips into
      // one run of data.
      if (i >= in.size()) break;
      out.push_back(static_cast<char>(n));
      out.push_back(in[i++]);
    }
  }
}

// A number as PDF text: cut to the structure's decimals, no trailing zeros.
std::string NumberText(const TPDFStructure& structure, double x) {
  std::string text = FormatPDFNumber(0, structure.Decimals, x);
  // Zeros are cut only behind a decimal point: "0.500" becomes "0.5" and "1.000" becomes "1",
  // while "100" keeps its zeros.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A value that rounds to nothing can leave "-0" once its zeros are cut. The running y in
  // LoadCCITTPage may end a hair below 0 through rounding, and this writes it as a plain 0.
  if (text.empty() || text == "-" || text == "-0") return std::string(1, '0');
  return text;
}

// A stable 32-bit hash (FNV-1a) for the names of strip images.
uint32_t NameHash(const std::string& text) {
  uint32_t h = 2166136261u;
  // Read as unsigned char, so a byte of 128 or more is not sign-extended into the upper bits of
  // the hash. The multiplication wraps at 32 bits, which is well defined for unsigned values.
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

// ---- File kinds and headers ------------------------------------------------------------------------------

uint8_t GetImageFileKind(TStream& stream) {
  // 44 bytes reach the furthest field tested below, the enhanced metafile signature at offsets 40
  // to 43. The stream is back at 0 afterwards, so a loader can start reading at once.
  const std::string head = ReadHead(stream, 44);
  const auto* p = reinterpret_cast<const uint8_t*>(head.data());
  const size_t n = head.size();
  if (n >= 22 && LE32(p) == 0x9AC6CDD7u) {
    uint16_t sum = 0;
    // The first ten 16-bit words, combined with exclusive or, must give the eleventh. A file with
    // the right opening number but a wrong checksum is not taken for a metafile.
    for (size_t i = 0; i < 20; i += 2) sum ^= LE16(p + i);
    if (sum == LE16(p + 20)) return ifkWMF;
  }
  if (n >= 44 && LE32(p) == 1 && LE32(p + 40) == 0x464D4520u) return ifkEMF;
  // The letters BM alone could open an ordinary text, so the four reserved bytes at offsets 6 to 9
  // must be zero as well.
  if (n >= 10 && p[0] == 'B' && p[1] == 'M' && LE16(p + 6) == 0 && LE16(p + 8) == 0) return ifkBMP;
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xD8) return ifkJPEG;
  if (n >= 2 && ((p[0] == 'M' && p[1] == 'M') || (p[0] == 'I' && p[1] == 'I'))) return ifkTIFF;
  if (n >= 8 && head.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) return ifkPNG;
  if (n >= 6 && (head.compare(0, 6, "GIF87a") == 0 || head.compare(0, 6, "GIF89a") == 0)) return ifkGIF;
  return ifkUnknown;
}

// Walks from marker to marker up to the first frame header, which ends the walk; density segments
// are therefore seen only if they come before it. A damaged file leaves the sizes unset, and the
// callers treat a width or height that is not positive as failure.
TJPEGInfo ReadJPEGInfo(TStream& stream) {
  TJPEGInfo info;
  stream.SetPosition(0);
  TByteReader in(stream);
  if (in.Next() != 0xFF || in.Next() != 0xD8) return info;
  int b = in.Next();
  while (b == 0xFF) {
    int marker = in.Next();
    // Fill bytes and stand-alone markers can follow one another in any mix, so both tests repeat
    // until a marker with a length, or -1 at the end of the data, remains.
    for (;;) {
      while (marker == 0xFF) marker = in.Next();  // fill bytes
      // Stand-alone markers carry no length: the next byte is the next marker.
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        marker = in.Next();
        continue;
      }
      break;
    }
    if (marker < 0) break;
    // The length counts its own two bytes, so the position is taken before reading it and segment
    // + length is where the next marker starts. A length field at offset 4 holding 16 leads to
    // offset 20.
    const int64_t segment = in.Position();
    const int32_t length = in.Next16();
    // Anything below 2 cannot cover the length field itself, and the -1 of a stream that ended is
    // caught here too.
    if (length < 2) break;
    if (marker >= 0xC0 && marker <= 0xC3) {
      if (in.Next() < 0) break;  // precision
      const int32_t height = in.Next16();
      const int32_t width = in.Next16();
      const int components = in.Next();
      // The sizes are stored only after the whole header has been read, so a file cut off in the
      // middle leaves no half-filled result.
      if (height < 0 || width < 0 || components < 0) break;
      info.Height = height;
      info.Width = width;
      info.Components = components;
      break;
    }
    if (marker == 0xE0 || marker == 0xE1) {
      std::string id;
      // Two length bytes and a five-byte identifier make 7, the shortest segment worth reading.
      // The identifiers below are built with an explicit count because they contain a zero byte,
      // at which a plain C string would stop.
      if (length >= 7 && in.ReadBytes(id, 5)) {
        if (marker == 0xE0 && id == std::string("JFIF\0", 5)) {
          // The two version bytes are passed over; the unit and the two densities follow.
          in.Next();
          in.Next();
          const int unit = in.Next();
          const int32_t dx = in.Next16();
          const int32_t dy = in.Next16();
          if (unit >= 0 && dx >= 0 && dy >= 0) {
            info.DensityUnit = unit;
            info.DensityX = dx;
            info.DensityY = dy;
          }
        } else if (marker == 0xE1 && id == std::string("Exif\0", 5) && length > 8) {
          // One padding byte follows the identifier. With the length field (2) and the identifier
          // (5) that makes 8 bytes before the TIFF data, hence length - 8 below and the test for
          // more than 8 above.
          in.Next();
          std::string tiffData;
          if (in.ReadBytes(tiffData, static_cast<size_t>(length - 8))) {
            // A damaged Exif block only leaves the densities as they were.
            try {
              TPDFTIFF tiff;
              tiff.LoadFromString(tiffData);
              TTIFFPage page;
              if (tiff.PageCount() >= 1 && tiff.GetPage(1, page)) {
                // Unit 1 is dots per inch in the JFIF numbering, which LoadJPEG expects. An Exif
                // block that comes after a JFIF segment replaces the densities read from it.
                info.DensityUnit = 1;
                info.DensityX = static_cast<int32_t>(std::min<uint32_t>(page.ResolutionX, INT32_MAX));
                info.DensityY = static_cast<int32_t>(std::min<uint32_t>(page.ResolutionY, INT32_MAX));
              }
            } catch (const std::exception&) {
            }
          }
        }
      }
    }
    // An absolute seek, so it does not matter how much of the segment the branches above have
    // read, or whether they gave up halfway.
    in.Seek(segment + length);
    b = in.Next();
  }
  stream.SetPosition(0);
  return info;
}

// width and height are written only on success. A kind other than the two metafile kinds is passed
// on as None.
bool ReadMetafileSize(const std::string& data, uint8_t kind, int32_t& width, int32_t& height) {
  TMetafileHeader header;
  const TMetafileKind mk = kind == ifkWMF   ? TMetafileKind::Placeable
                           : kind == ifkEMF ? TMetafileKind::Enhanced
                                            : TMetafileKind::None;
  if (!ReadMetafileHeader(data, mk, header)) return false;
  width = header.Width;
  height = header.Height;
  return true;
}

// Tells the caller which page numbers LoadFromStream can tell apart: more than 1 is possible only
// for TIFF. An exception from a reader counts as no pages, whereas LoadFromStream lets it through.
int32_t CountImagePages(TStream& stream) {
  try {
    switch (GetImageFileKind(stream)) {
      case ifkJPEG: {
        const TJPEGInfo info = ReadJPEGInfo(stream);
        return info.Width > 0 && info.Height > 0 ? 1 : 0;
      }
      case ifkBMP: {
        TBitmap bitmap;
        return bitmap.LoadFromBMP(ReadWhole(stream)) ? 1 : 0;
      }
      case ifkTIFF: {
        TPDFTIFF tiff;
        tiff.LoadFromStream(stream);
        return tiff.PageCount();
      }
      case ifkPNG: {
        TPNGReader reader;
        reader.ReadFromStream(stream);
        return reader.Width() > 0 && reader.Height() > 0 ? 1 : 0;
      }
      // A GIF is counted from its signature without decoding it, so LoadGIF can still refuse the
      // file.
      case ifkGIF:
        return 1;
      default:
        return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {

// Colour samples premultiplied by their alpha (one byte a pixel, rows top first) divided back: an
// 8-, 24- or 32-bit bitmap's first one or three bytes of each pixel; a pixel of alpha 0 keeps its bytes.
void UnpremultiplyRows(TBitmap& bitmap, const std::string& alpha) {
  const int32_t bits = bitmap.BitsPerPixel();
  if (bits != 8 && bits != 24 && bits != 32) return;
  // A 32-bit pixel is stepped over as four bytes but only its first three are changed.
  const size_t step = static_cast<size_t>(bits / 8), colours = bits == 8 ? 1 : 3;
  const size_t width = static_cast<size_t>(bitmap.Width());
  const auto* a = reinterpret_cast<const uint8_t*>(alpha.data());
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    // The alpha pointer runs on from row to row without a gap, while row is fetched anew for each
    // line. The alpha data must therefore hold exactly one byte for each pixel, which LoadTIFFPage
    // checks before calling.
    for (size_t x = 0; x < width; ++x, ++a, row += step) {
      // Alpha 0 would divide by zero, and alpha 255 would change nothing.
      if (*a == 0 || *a == 255) continue;
      // Half the alpha is added to round to the nearest value: a sample of 64 under alpha 128
      // gives (16320 + 64) / 128 = 128. A sample larger than its alpha would pass 255 and is held
      // there.
      for (size_t c = 0; c < colours; ++c) row[c] = static_cast<uint8_t>(std::min(255u, (row[c] * 255u + *a / 2) / *a));
    }
  }
}

}  // namespace

// ---- The image -------------------------------------------------------------------------------------------

TPDFImage::TPDFImage(TPDFStructure& structure, const std::string& resourceName)
    : Structure(structure), ResourceName(resourceName), FImageId(NextImageId.fetch_add(1)) {}

TPDFImage::~TPDFImage() = default;

// The hook fills in the number and generation of the new object. Without a hook the reference
// stays 0 0.
TPDFIndRef* TPDFImage::MakeIndirect(TPDFObject* object) {
  int32_t number = 0, generation = 0;
  if (Structure.OnAddIndirect) Structure.OnAddIndirect(object, number, generation, object);
  return Structure.NewIndRef(number, generation);
}

// The dictionary must already be set on the stream, because ImageDict is taken from it here.
// Masks, Decode and optional content are later written through ImageDict, so loaders call this
// before AttachSoftMask. For stacked strips and metafiles it is the dictionary of the form.
void TPDFImage::SetImageStream(TPDFStream* stream) {
  ImageReference = MakeIndirect(stream);
  ImageDict = stream->Dictionary();
}

// Holds just the entries that images, strips and soft masks have in common. The caller adds the
// colour space, depth and filter.
TPDFDictionary* TPDFImage::NewImageDictionary(int32_t width, int32_t height) {
  TPDFDictionary* d = Structure.NewDictionary();
  d->SetValue("Type", Structure.SharedName("XObject"));
  d->SetValue("Subtype", Structure.SharedName("Image"));
  d->SetValue("Width", Structure.NewNumeric(width));
  d->SetValue("Height", Structure.NewNumeric(height));
  return d;
}

// Returns 1 when an image was made and 0 when it was not. The number counts pages from 1 and
// matters only for TIFF. Exceptions thrown by the readers reach the caller.
int32_t TPDFImage::LoadFromStream(TStream& stream, int32_t number) {
  const uint8_t kind = GetImageFileKind(stream);
  switch (kind) {
    case ifkJPEG: {
      const TJPEGInfo info = ReadJPEGInfo(stream);
      if (info.Width <= 0 || info.Height <= 0) return 0;
      LoadJPEG(ReadWhole(stream), info);
      return 1;
    }
    case ifkBMP: {
      TBitmap bitmap;
      if (!bitmap.LoadFromBMP(ReadWhole(stream)) || bitmap.Empty()) return 0;
      LoadFromBitmap(bitmap, nullptr, false);
      ImageType = 2;
      return 1;
    }
    case ifkTIFF: {
      TPDFTIFF tiff;
      tiff.LoadFromStream(stream);
      const int32_t pages = tiff.PageCount();
      if (pages < 1) return 0;
      // A page outside the file is moved to the nearest one: in a file of 3 pages, 0 loads page 1
      // and 9 loads page 3.
      number = std::clamp(number, 1, pages);
      TTIFFPage page;
      if (!tiff.GetPage(number, page)) return 0;
      // The page's resolution is stored before the load, so the old values are kept to be put back
      // if the page turns out not to be loadable.
      const int32_t oldX = ResolutionX, oldY = ResolutionY, oldUnit = ResolutionUnit;
      ResolutionX = static_cast<int32_t>(std::min<uint32_t>(page.ResolutionX, INT32_MAX));
      ResolutionY = static_cast<int32_t>(std::min<uint32_t>(page.ResolutionY, INT32_MAX));
      ResolutionUnit = 2;
      if (!LoadTIFFPage(tiff, number)) {
        ResolutionX = oldX, ResolutionY = oldY, ResolutionUnit = oldUnit;
        return 0;
      }
      ImageType = 3;
      return 1;
    }
    case ifkPNG:
      return LoadPNG(stream) ? 1 : 0;
    case ifkWMF:
    case ifkEMF:
      return LoadMetafile(ReadWhole(stream), kind) ? 1 : 0;
    case ifkGIF:
      return LoadGIF(stream) ? 1 : 0;
    default:
      return 0;
  }
}

// The compressed bytes become the stream as they are, with DCTDecode as the filter, so nothing is
// decoded and no quality is lost.
void TPDFImage::LoadJPEG(const std::string& data, const TJPEGInfo& info) {
  // JFIF counts 0 for no unit, 1 for inch and 2 for centimetre. Adding 1 gives the scale used by
  // the other loaders, where 2 means inch.
  ResolutionUnit = info.DensityUnit + 1;
  ResolutionX = info.DensityX;
  ResolutionY = info.DensityY;
  Width = info.Width;
  Height = info.Height;
  ImageType = 1;
  if (KeepData) StoredData = data;
  TPDFStream* stream = Structure.NewStream(data);
  TPDFDictionary* d = NewImageDictionary(Width, Height);
  // A component count other than 1 or 4 is written as RGB.
  const char* space = info.Components == 1 ? "DeviceGray" : info.Components == 4 ? "DeviceCMYK" : "DeviceRGB";
  d->SetValue("ColorSpace", Structure.SharedName(space));
  d->SetValue("BitsPerComponent", Structure.NewNumeric(8));
  d->SetValue("Filter", Structure.SharedName("DCTDecode"));
  // Adobe's CMYK JPEG files hold inverted samples; viewers undo that through Decode.
  if (info.Components == 4) d->SetValue("Decode", Structure.NewArrayOfIntegers({1, 0, 1, 0, 1, 0, 1, 0}));
  stream->SetDictionary(d);
  stream->SetData(data);
  SetImageStream(stream);
}

// Brings the bitmap to one of four layouts (1-bit, 8-bit gray, 24-bit, 32-bit CMYK) and copies its
// rows into an image stream. page is given for TIFF and null for other sources. The bitmap may be
// converted in place, so the caller must not count on its old format.
void TPDFImage::LoadFromBitmap(TBitmap& bitmap, const TTIFFPage* page, bool gray) {
  // Taken before any conversion below, so the saved copy has the format the bitmap came in.
  if (KeepData) StoredData = bitmap.SaveToBMP();
  Width = bitmap.Width();
  Height = bitmap.Height();
  const int32_t bits = bitmap.BitsPerPixel();
  // Both ramps count as gray. The descending one keeps its samples and is put right by the Decode
  // array further down.
  if (!gray && bits == 8) gray = IsGrayRamp(bitmap.Palette()) || IsInverseGrayRamp(bitmap.Palette());
  const bool cmyk = bits == 32 && page && page->Photometric == 5;
  bool twoLevel = bits == 1;
  if (twoLevel && !page) {
    // A 1-bit bitmap whose colours are not black and white shows its colours only in RGB.
    const auto& pal = bitmap.Palette();
    const bool bw = pal.size() >= 2 && ((IsBlack(pal[0]) && IsWhite(pal[1])) || (IsWhite(pal[0]) && IsBlack(pal[1])));
    // With this cleared, the conversion below turns the two palette colours into 24-bit pixels. A
    // palette with fewer than two entries stays two-level.
    if (!bw && pal.size() >= 2) twoLevel = false;
  }
  if ((bits == 8 && !gray) || bits == 4 || (bits == 32 && !cmyk) || (bits == 1 && !twoLevel)) bitmap.SetPixelFormat(24);
  if (bitmap.BitsPerPixel() == 8 && !gray) bitmap.SetPixelFormat(24);

  const size_t w = static_cast<size_t>(Width);
  std::string samples;
  std::string space;
  int32_t bpc = 8;
  TPDFArray* decode = nullptr;
  switch (bitmap.BitsPerPixel()) {
    case 24: {
      // The size is worked out in size_t, so a large image does not overflow a 32-bit product.
      // Bitmap rows hold blue, green, red; the loop writes them as red, green, blue.
      samples.resize(w * 3 * static_cast<size_t>(Height));
      char* out = samples.data();
      for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (size_t x = 0; x < w; ++x, row += 3) {
          *out++ = static_cast<char>(row[2]);
          *out++ = static_cast<char>(row[1]);
          *out++ = static_cast<char>(row[0]);
        }
      }
      space = "DeviceRGB";
      break;
    }
    case 32: {
      samples.resize(w * 4 * static_cast<size_t>(Height));
      char* out = samples.data();
      for (int32_t y = 0; y < Height; ++y) {
        // The four bytes are written in reverse, since the bitmap holds black first and cyan last
        // while DeviceCMYK wants cyan first.
        const uint8_t* row = bitmap.ScanLine(y);
        for (size_t x = 0; x < w; ++x, row += 4) {
          *out++ = static_cast<char>(row[3]);
          *out++ = static_cast<char>(row[2]);
          *out++ = static_cast<char>(row[1]);
          *out++ = static_cast<char>(row[0]);
        }
      }
      space = "DeviceCMYK";
      break;
    }
    case 1: {
      // Rows start on a byte boundary in a PDF image: 10 pixels take (10 + 7) / 8 = 2 bytes.
      // Copying just these leaves out any padding at the end of a bitmap row.
      const size_t rowBytes = (w + 7) / 8;
      samples.reserve(rowBytes * static_cast<size_t>(Height));
      for (int32_t y = 0; y < Height; ++y) samples.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)), rowBytes);
      space = "DeviceGray";
      bpc = 1;
      bool identity;
      if (page)
        identity = page->BlackIsZero;
      else
        identity = !bitmap.Palette().empty() && bitmap.Palette()[0].Red == 0;
      // DeviceGray shows 0 as black. When bit 0 means black the array is 0 1 and changes nothing;
      // otherwise 1 0 swaps the two. Without a page, the red of the first palette entry is enough
      // to tell, as the colours were found to be black and white above.
      decode = identity ? Structure.NewArrayOfIntegers({0, 1}) : Structure.NewArrayOfIntegers({1, 0});
      break;
    }
    default: {  // 8-bit gray
      samples.reserve(w * static_cast<size_t>(Height));
      for (int32_t y = 0; y < Height; ++y) samples.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)), w);
      space = "DeviceGray";
      // On a descending ramp, sample 0 stands for white. The array 1 0 makes the viewer show
      // sample s as 255 - s, so the samples need no rewriting.
      if (IsInverseGrayRamp(bitmap.Palette())) decode = Structure.NewArrayOfIntegers({1, 0});
      break;
    }
  }
  TPDFDictionary* d = NewImageDictionary(Width, Height);
  d->SetValue("ColorSpace", Structure.SharedName(space));
  d->SetValue("BitsPerComponent", Structure.NewNumeric(bpc));
  const bool compress = Compression == 1;
  if (compress) d->SetValue("Filter", Structure.SharedName("FlateDecode"));
  if (decode) d->SetValue("Decode", decode);
  TPDFStream* stream = Structure.NewStream(std::string());
  stream->SetDictionary(d);
  stream->SetData(compress ? FlateEncodeString(samples) : std::move(samples));
  SetImageStream(stream);
  ImageType = page ? 3 : 2;
}

bool TPDFImage::LoadPNG(TStream& stream) {
  TPNGReader reader;
  reader.ReadFromStream(stream);
  // The reader's sizes can be larger than the signed 32-bit fields hold; such an image is refused
  // before the casts below.
  if (reader.Width() == 0 || reader.Height() == 0 || reader.Width() > INT32_MAX || reader.Height() > INT32_MAX)
    return false;
  const uint8_t type = reader.ColorType();
  TPDFObject* space = nullptr;
  if (type == 0 || type == 4) {
    space = Structure.SharedName("DeviceGray");
  } else if (type == 2 || type == 6) {
    space = Structure.SharedName("DeviceRGB");
  } else if (type == 3) {
    space = Structure.ParseObject("[ /Indexed " + reader.GetIndexedSpace() + " ]");
    // The last test that can refuse the file. The image's own fields change only after it, so a
    // rejected PNG leaves them as they were.
    if (!PDFCast<TPDFArray>(space)) return false;
  } else {
    return false;
  }
  Width = static_cast<int32_t>(reader.Width());
  Height = static_cast<int32_t>(reader.Height());
  ResolutionX = reader.ResolutionX();
  ResolutionY = reader.ResolutionY();
  ResolutionUnit = 2;
  ImageType = 4;
  // The file itself is what a saved copy should be (the samples alone make no file of any kind).
  if (KeepData) StoredData = ReadWhole(stream);
  TPDFDictionary* d = NewImageDictionary(Width, Height);
  d->SetValue("ColorSpace", space);
  d->SetValue("BitsPerComponent", Structure.NewNumeric(reader.BitDepth()));
  d->SetValue("Filter", Structure.SharedName("FlateDecode"));
  TPDFStream* image = Structure.NewStream(std::string());
  image->SetDictionary(d);
  // The reader's data goes in unchanged under FlateDecode and without predictor parameters, so it
  // has to be deflated rows with no PNG row filters left in them.
  image->SetData(reader.Data());
  SetImageStream(image);
  // Must come after SetImageStream, which sets the ImageDict that receives the mask. The alpha
  // data is already deflated, hence the true.
  if (!reader.AlphaData().empty()) AttachSoftMask(reader.AlphaData(), reader.AlphaBitDepth(), true);
  // A gray or RGB image's tRNS colour: the one colour that shows what lies below.
  if (const std::vector<uint32_t> key = reader.ColorKey(); !key.empty()) {
    TPDFArray* ranges = Structure.NewArray();
    // A colour key mask holds a lowest and a highest value for each component. An exact colour has
    // the two equal: 10, 20, 30 becomes 10 10 20 20 30 30.
    for (const uint32_t v : key) {
      ranges->Add(Structure.NewNumeric(v));
      ranges->Add(Structure.NewNumeric(v));
    }
    d->SetValue("Mask", ranges);
  }
  return true;
}

// The mask gets the size of the image, so Width, Height and ImageDict must be set already and
// samples must cover that size at the given depth. compressed says that samples are deflated and
// must not be deflated again.
void TPDFImage::AttachSoftMask(const std::string& samples, int32_t bits, bool compressed) {
  TPDFDictionary* d = NewImageDictionary(Width, Height);
  d->SetValue("ColorSpace", Structure.SharedName("DeviceGray"));
  d->SetValue("BitsPerComponent", Structure.NewNumeric(bits));
  d->SetValue("Filter", Structure.SharedName("FlateDecode"));
  TPDFStream* mask = Structure.NewStream(std::string());
  mask->SetDictionary(d);
  mask->SetData(compressed ? samples : FlateEncodeString(samples));
  ImageDict->SetValue("SMask", MakeIndirect(mask));
}

bool TPDFImage::LoadGIF(TStream& stream) {
  TPDFGIFDecoder decoder;
  decoder.LoadFromStream(stream);
  if (!decoder.Valid() || decoder.ScreenWidth() == 0 || decoder.ScreenHeight() == 0) return false;
  TBitmap bitmap;
  TBitmap alpha;
  const bool transparent = decoder.HasTransparency();
  decoder.Draw(bitmap, transparent ? &alpha : nullptr);
  if (bitmap.Empty()) return false;
  const int32_t saved = Compression;
  // Flate is forced for the samples of a GIF, whatever the caller chose. The caller's setting is
  // put back on both ways out, also when loading throws.
  Compression = 1;
  try {
    // With KeepData set, this stores a BMP of the drawn picture, so a saved GIF image comes out as
    // a bitmap file.
    LoadFromBitmap(bitmap, nullptr, false);
  } catch (...) {
    Compression = saved;
    throw;
  }
  Compression = saved;
  ImageType = 2;
  // An alpha bitmap of another size could not be matched pixel by pixel, so the image then goes
  // without a mask.
  if (transparent && alpha.Width() == Width && alpha.Height() == Height) {
    if (alpha.BitsPerPixel() != 8) alpha.SetPixelFormat(8);
    std::string samples;
    const size_t w = static_cast<size_t>(Width);
    samples.reserve(w * static_cast<size_t>(Height));
    for (int32_t y = 0; y < Height; ++y) samples.append(reinterpret_cast<const char*>(alpha.ScanLine(y)), w);
    // Only a mask that hides something is worth carrying.
    if (samples.find_first_not_of('\xFF') != std::string::npos) AttachSoftMask(samples, 8, false);
  }
  return true;
}

// Two routes. Fax and PackBits pages keep their runs and are wrapped for the viewer to decode;
// uncompressed and LZW pages are decoded into the reader's bitmap and go through LoadFromBitmap.
bool TPDFImage::LoadTIFFPage(TPDFTIFF& tiff, int32_t number) {
  TTIFFPage page;
  if (!tiff.GetPage(number, page)) return false;
  switch (page.Compression) {
    case tcCCITT6:
    case tcCCITT4:
    case tcCCITT4_2D:
      return LoadCCITTPage(page);
    case tcPackBits:
      return LoadPackBitsPage(page);
    case tcNone:
      tiff.DecodeUncompressedPage(number);
      break;
    case tcLZW:
      tiff.DecodeLZWPage(number);
      break;
    default:
      break;
  }
  TBitmap& bitmap = tiff.Bitmap();
  // A page the reader could not decode leaves no bitmap: no 0 x 0 image is made of it.
  if (bitmap.Empty()) return false;
  // An alpha sample that hides something becomes the soft mask; colours premultiplied by it are divided
  // back, as the image's samples are straight.
  const std::string& alpha = tiff.Alpha();
  const bool masked = alpha.size() == static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(bitmap.Height()) &&
                      alpha.find_first_not_of('\xFF') != std::string::npos;
  // Done before LoadFromBitmap copies the samples out. CMYK pages are left alone: the division
  // handles three colour bytes of a pixel and would miss the fourth.
  if (masked && tiff.AlphaAssociated() && page.Photometric != 5) UnpremultiplyRows(bitmap, alpha);
  // Gray for gray pages (with or without alpha): the samples of a palette page are indexes.
  LoadFromBitmap(bitmap, &page, page.BitsPerSample >= 8 && page.Photometric <= 1 && bitmap.BitsPerPixel() == 8);
  // Comes last because it needs the Width, Height and ImageDict that LoadFromBitmap sets.
  if (masked) AttachSoftMask(alpha, 8, false);
  return true;
}

bool TPDFImage::LoadCCITTPage(const TTIFFPage& page) {
  if (page.Width == 0 || page.Height == 0 || page.Strips.empty() || page.Width > INT32_MAX || page.Height > INT32_MAX)
    return false;
  Width = static_cast<int32_t>(page.Width);
  Height = static_cast<int32_t>(page.Height);
  ImageType = 3;
  const int64_t stripCount = static_cast<int64_t>(page.Strips.size());
  int64_t rowsPerStrip = page.RowsPerStrip;
  // Without a row count the height is shared out, rounded up: 100 rows in 3 strips give 34, so the
  // strips take 34, 34 and 32 rows.
  if (rowsPerStrip <= 0) rowsPerStrip = (Height + stripCount - 1) / stripCount;
  // The K of the fax filter: below zero is Group 4, zero is one-dimensional Group 3 and above zero
  // is mixed one- and two-dimensional Group 3.
  const int k = page.Compression == tcCCITT6 ? -1 : page.Compression == tcCCITT4 ? 0 : 1;

  auto makeStrip = [&](const std::string& bytes, int32_t rows) {
    std::string data = bytes;
    // Fill order 2 puts the first pixel in the lowest bit of a byte, while the filter reads from
    // the highest, so each byte is turned round.
    if (page.FillOrder == 2)
      for (char& c : data) c = static_cast<char>(ReverseBits(static_cast<uint8_t>(c)));
    TPDFDictionary* d = NewImageDictionary(Width, rows);
    d->SetValue("ColorSpace", Structure.SharedName("DeviceGray"));
    d->SetValue("BitsPerComponent", Structure.NewNumeric(1));
    d->SetValue("Filter", Structure.SharedName("CCITTFaxDecode"));
    TPDFDictionary* parms = Structure.NewDictionary();
    parms->SetValue("K", Structure.NewNumeric(k));
    parms->SetValue("Columns", Structure.NewNumeric(Width));
    parms->SetValue("Rows", Structure.NewNumeric(rows));
    // By default the filter writes black runs as 0, which DeviceGray shows as black. On a page
    // where 0 is black those runs stand for 1, and BlackIs1 makes the filter write them so.
    if (page.BlackIsZero) parms->SetValue("BlackIs1", Structure.NewBoolean(true));
    d->SetValue("DecodeParms", parms);
    TPDFStream* stream = Structure.NewStream(std::string());
    stream->SetDictionary(d);
    stream->SetData(std::move(data));
    return stream;
  };

  if (stripCount == 1) {
    SetImageStream(makeStrip(page.Strips[0], Height));
    return true;
  }
  // Several strips: a form that stacks them from the top.
  TPDFDictionary* xobjects = Structure.NewDictionary();
  std::string content;
  int64_t left = Height;
  double y = 1;
  for (int64_t i = 0; i < stripCount && left > 0; ++i) {
    // The last strip covers what is left, and a row count larger than the page is cut to the page.
    // Strips beyond the last row are ignored because the loop ends when left reaches 0.
    const auto rows = static_cast<int32_t>(std::min(left, rowsPerStrip));
    left -= rows;
    std::string name;
    // If two names collide, the salt moves on by the strip count, so no two tries hash the same
    // number: with 3 strips, strip 1 tries 1, then 4, then 7.
    for (uint32_t salt = 0; name.empty() || xobjects->IndexOf(name) >= 0; ++salt) {
      // Eight hexadecimal digits and the closing zero.
      char hex[9];
      std::snprintf(
          hex, sizeof hex, "%08x",
          NameHash(ResourceName + ":" + std::to_string(FImageId) + ":" + std::to_string(i + salt * stripCount)));
      name = std::string("cKVLIm") + hex;
    }
    TPDFStream* strip = makeStrip(page.Strips[static_cast<size_t>(i)], rows);
    xobjects->SetValue(name, MakeIndirect(strip));
    StripImages.push_back(strip);
    // Heights are fractions of a unit square and y starts at its top edge. 100 rows in strips of
    // 40 give heights 0.4, 0.4 and 0.2, placed at y 0.6, 0.2 and 0.
    const double h = static_cast<double>(rows) / Height;
    y -= h;
    // Each strip is wrapped in q and Q, so its matrix starts from the form's own space and does
    // not pile up on that of the strip before.
    content += "q 1 0 0 " + NumberText(Structure, h) + " 0 " + NumberText(Structure, y) + " cm /" + name + " Do Q\n";
  }
  TPDFDictionary* d = Structure.NewDictionary();
  d->SetValue("Type", Structure.SharedName("XObject"));
  d->SetValue("Subtype", Structure.SharedName("Form"));
  // The unit square is the space an image is drawn in, so the form can be placed with the same
  // matrix as a single image.
  d->SetValue("BBox", Structure.NewArrayOfIntegers({0, 0, 1, 1}));
  TPDFDictionary* resources = Structure.NewDictionary();
  resources->SetValue("XObject", xobjects);
  d->SetValue("Resources", resources);
  TPDFStream* form = Structure.NewStream(std::string());
  form->SetDictionary(d);
  form->StoreData(content, true);
  SetImageStream(form);
  return true;
}

bool TPDFImage::LoadPackBitsPage(const TTIFFPage& page) {
  if (page.Width == 0 || page.Height == 0 || page.Strips.empty() || page.Width > INT32_MAX || page.Height > INT32_MAX)
    return false;
  const bool rgb = page.Photometric == 2;
  // Samples that do not fit the colour space would be read as something else.
  if (page.SamplesPerPixel != (rgb ? 3 : 1)) return false;
  const int32_t bits = page.BitsPerSample;
  // These are the depths a PDF image may have. The checks up to here come before the fields are
  // set, so a refused page changes nothing in this method.
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
  Width = static_cast<int32_t>(page.Width);
  Height = static_cast<int32_t>(page.Height);
  ResolutionX = static_cast<int32_t>(std::min<uint32_t>(page.ResolutionX, INT32_MAX));
  ResolutionY = static_cast<int32_t>(std::min<uint32_t>(page.ResolutionY, INT32_MAX));
  ResolutionUnit = 2;
  ImageType = 3;
  std::string runs;
  for (const std::string& strip : page.Strips) AppendPackBitsAsRunLength(strip, runs);
  // One end-of-data code closes the joined strips. The strips' own 128 bytes were dropped because
  // the first of them would have ended the image there.
  runs.push_back(static_cast<char>(128));
  TPDFDictionary* d = NewImageDictionary(Width, Height);
  d->SetValue("ColorSpace", Structure.SharedName(rgb ? "DeviceRGB" : "DeviceGray"));
  d->SetValue("BitsPerComponent", Structure.NewNumeric(bits));
  // Filters are listed in the order of decoding: the viewer inflates first and expands the runs
  // second, the reverse of how the data is built below.
  d->SetValue("Filter", Structure.NewArrayOfObjects(
                            {Structure.SharedName("FlateDecode"), Structure.SharedName("RunLengthDecode")}));
  // White is zero: gray samples count up towards black.
  if (!rgb && page.Photometric == 0) d->SetValue("Decode", Structure.NewArrayOfIntegers({1, 0}));
  TPDFStream* stream = Structure.NewStream(std::string());
  stream->SetDictionary(d);
  stream->SetData(FlateEncodeString(runs));
  SetImageStream(stream);
  return true;
}

bool TPDFImage::LoadMetafile(const std::string& data, uint8_t kind) {
  int32_t width = 0, height = 0;
  if (!ReadMetafileSize(data, kind, width, height)) return false;
  Width = width;
  Height = height;
  ImageType = 0;
  MetafileData = data;
  MetafileKind = kind;
  TPDFDictionary* d = Structure.NewDictionary();
  d->SetValue("Type", Structure.SharedName("XObject"));
  d->SetValue("Subtype", Structure.SharedName("Form"));
  d->SetValue("FormType", Structure.NewNumeric(1));
  // The content is drawn on a grid of 1000 by 1000, and the matrix scales it by 0.001 to the unit
  // square, so a metafile is placed like any other image.
  d->SetValue("BBox", Structure.NewArrayOfIntegers({0, 0, 1000, 1000}));
  d->SetValue("Matrix", Structure.NewArrayOfDoubles({0.001, 0, 0, 0.001, 0, 0}));
  TPDFStream* form = Structure.NewStream(std::string());
  form->SetDictionary(d);
  form->StoreData(MetafilePlayer ? MetafilePlayer(data, kind, width, height) : std::string(), true);
  SetImageStream(form);
  return true;
}

// Takes over an object that is already in the document. The width and height are stored as given
// and are not compared with its dictionary.
void TPDFImage::AssignObject(int32_t objectNumber, int32_t generation, int32_t width, int32_t height) {
  ImageReference = Structure.NewIndRef(objectNumber, generation);
  Width = width;
  Height = height;
  // If the reference does not lead to a stream, ImageDict becomes the dictionary of a new,
  // unconnected stream: the setters below still run but change nothing in the referenced object.
  if (auto* stream = PDFCast<TPDFStream>(ImageReference->Resolve()))
    ImageDict = stream->Dictionary();
  else
    ImageDict = Structure.NewStream(std::string())->Dictionary();
}

// ---- Masks, inversion, optional content -----------------------------------------------------------------

void TPDFImage::SetColorKey(const double* values, int32_t count) {
  if (!ImageDict) return;
  TPDFArray* mask = Structure.NewArray();
  // values holds the count lowest values first and then the count highest, and they are written in
  // pairs. Lows of 0 and highs of 0.2 for three components give 0 51 0 51 0 51.
  for (int32_t i = 0; i < count; ++i) {
    mask->Add(Structure.NewNumeric(Scale255(values[i])));
    mask->Add(Structure.NewNumeric(Scale255(values[count + i])));
  }
  ImageDict->SetValue("Mask", mask);
}

void TPDFImage::SetMask(double min1, double min2, double min3, double max1, double max2, double max3) {
  const double values[6] = {min1, min2, min3, max1, max2, max3};
  SetColorKey(values, 3);
}

void TPDFImage::SetMaskCMYK(double min1, double min2, double min3, double min4, double max1, double max2, double max3,
                            double max4) {
  const double values[8] = {min1, min2, min3, min4, max1, max2, max3, max4};
  SetColorKey(values, 4);
}

namespace {

bool IsTrue(const TPDFDictionary* d, std::string_view key) {
  // A missing key or a value that is not a boolean counts as false.
  auto* b = PDFCast<TPDFBoolean>(d->GetValue(key, true));
  return b && b->Value;
}

}  // namespace

// Mode 1 turns a 1-bit gray image into a stencil mask, and mode 2 marks a gray image as an
// ordinary one again. Returns 1 when the change was made and 0 when the image does not qualify.
int32_t TPDFImage::SetAsMask(int32_t mode) {
  // Only the two modes may touch the dictionary.
  if (!ImageDict || (mode != 1 && mode != 2)) return 0;
  auto* bitsValue = PDFCast<TPDFNumeric>(ImageDict->GetValue("BitsPerComponent", true));
  const double bits = bitsValue ? bitsValue->Value : 0;
  auto* spaceName = PDFCast<TPDFName>(ImageDict->GetValue("ColorSpace", true));
  std::string space = spaceName ? spaceName->Value : std::string();
  // Mode 1 deletes the colour space, so a stencil mask would fail the tests below. Putting
  // DeviceGray back first lets mode 2 undo mode 1, and lets mode 1 be repeated.
  if (IsTrue(ImageDict, "ImageMask") && !ImageDict->GetValue("ColorSpace", false) && bits == 1) {
    ImageDict->SetValue("ColorSpace", Structure.SharedName("DeviceGray"));
    space = "DeviceGray";
  }
  if (mode == 1 && space == "DeviceGray" && bits == 1) {
    ImageDict->SetValue("ImageMask", Structure.NewBoolean(true));
    // A stencil mask paints with the current colour and must have no colour space; nor may a mask
    // carry masks of its own.
    ImageDict->DeleteKey("ColorSpace");
    RemoveMasks();
    return 1;
  }
  if (mode == 2 && space == "DeviceGray") {
    ImageDict->SetValue("ImageMask", Structure.NewBoolean(false));
    RemoveMasks();
    return 1;
  }
  return 0;
}

// Kind 1 writes Mask and kind 2 writes SMask; the other key stays as it is. The object number is
// not looked up here, so GetMaskKind on the mask's own image is the way to test it first.
bool TPDFImage::SetMaskImage(int32_t objectNumber, int32_t generation, int32_t kind) {
  if (!ImageDict || (kind != 1 && kind != 2)) return false;
  ImageDict->SetValue(kind == 1 ? "Mask" : "SMask", Structure.NewIndRef(objectNumber, generation));
  return true;
}

// Tells how this image could serve another one: 1 as a stencil mask, 2 as a gray soft mask, 0 not
// at all.
uint8_t TPDFImage::GetMaskKind() const {
  if (!ImageDict) return 0;
  // An image that is itself masked cannot be used as a mask.
  if (ImageDict->GetValue("Mask", false) || ImageDict->GetValue("SMask", false)) return 0;
  const bool imageMask = IsTrue(ImageDict, "ImageMask");
  if (imageMask) {
    TPDFObject* bitsObject = ImageDict->GetValue("BitsPerComponent", true);
    auto* bits = PDFCast<TPDFNumeric>(bitsObject);
    // A missing depth is accepted, since a stencil mask is always 1 bit deep; a stated one must be
    // 1.
    if (bits && bits->Value != 1) return 0;
    if (TPDFObject* decodeObject = ImageDict->GetValue("Decode", true)) {
      auto* decode = PDFCast<TPDFArray>(decodeObject);
      if (!decode || decode->Count() != 2) return 0;
      auto* a = PDFCast<TPDFNumeric>(decode->GetItem(0));
      auto* b = PDFCast<TPDFNumeric>(decode->GetItem(1));
      // Only 0 1 and 1 0 are allowed for a stencil mask, as its samples either paint or do not.
      if (!a || !b || !((a->Value == 0 && b->Value == 1) || (a->Value == 1 && b->Value == 0))) return 0;
    }
    if (PDFCast<TPDFName>(ImageDict->GetValue("ColorSpace", true))) return 0;
    return 1;
  }
  auto* space = PDFCast<TPDFName>(ImageDict->GetValue("ColorSpace", true));
  return space && space->Value == "DeviceGray" ? 2 : 0;
}

void TPDFImage::RemoveMasks() {
  if (!ImageDict) return;
  ImageDict->DeleteKey("Mask");
  ImageDict->DeleteKey("SMask");
}

bool TPDFImage::Reverse(bool reset) {
  if (!ImageDict) return false;
  if (reset) {
    // Without a Decode array the samples have their default meaning, so deleting it undoes an
    // earlier inversion, and also any Decode set while loading.
    ImageDict->DeleteKey("Decode");
    return true;
  }
  auto* spaceName = PDFCast<TPDFName>(ImageDict->GetValue("ColorSpace", true));
  const std::string space = spaceName ? spaceName->Value : std::string();
  if (auto* decode = PDFCast<TPDFArray>(ImageDict->GetValue("Decode", true))) {
    const int32_t n = space == "DeviceCMYK"                                     ? 4
                      : space == "DeviceRGB"                                    ? 3
                      : space == "DeviceGray" || IsTrue(ImageDict, "ImageMask") ? 1
                                                                                : 0;
    // Decode needs a pair for each component. In a space that is not one of these, such as an
    // indexed one, n is 0 and the array is left as it is.
    if (n == 0 || decode->Count() != 2 * n) return false;
    double first = -1;
    for (int32_t i = 0; i < decode->Count(); ++i) {
      auto* v = PDFCast<TPDFNumeric>(PDFResolved(decode->GetItem(i)));
      // Partial ranges such as 0 0.5 are refused, and the old array stays in place because nothing
      // is written until each entry has passed.
      if (!v || (v->Value != 0 && v->Value != 1)) return false;
      if (i == 0) first = v->Value;
      // Even positions all hold the first value, odd positions the other.
      if (v->Value != (i % 2 == 0 ? first : 1 - first)) return false;
    }
    TPDFArray* flipped = Structure.NewArray();
    // With first = 0, the array 0 1 0 1 0 1 becomes 1 0 1 0 1 0; a second call turns it back.
    for (int32_t i = 0; i < decode->Count(); ++i) flipped->Add(Structure.NewNumeric(i % 2 == 0 ? 1 - first : first));
    ImageDict->SetValue("Decode", flipped);
    return true;
  }
  if (space == "DeviceGray")
    ImageDict->SetValue("Decode", Structure.NewArrayOfIntegers({1, 0}));
  else if (space == "DeviceRGB")
    ImageDict->SetValue("Decode", Structure.NewArrayOfIntegers({1, 0, 1, 0, 1, 0}));
  else if (space == "DeviceCMYK")
    ImageDict->SetValue("Decode", Structure.NewArrayOfIntegers({1, 0, 1, 0, 1, 0, 1, 0}));
  return false;
}

void TPDFImage::SetOptionalContent(TPDFObject* group) {
  // A null group is ignored, so it cannot be used to take an existing entry away.
  if (!ImageDict || !group) return;
  // The dictionary holds a reference of its own: the caller's stays the caller's.
  if (auto* ref = PDFCast<TPDFIndRef>(group))
    ImageDict->SetValue("OC", Structure.NewIndRef(ref->RefObjectNumber, ref->RefGeneration));
  else
    ImageDict->SetValue("OC", group);
}

// ---- Saving ----------------------------------------------------------------------------------------------

int32_t TPDFImage::SaveToFile(const std::u16string& fileName) {
  // StoredData is filled only if KeepData was set before loading. JPEG and PNG keep the source
  // bytes and decoded bitmaps a BMP copy; fax, PackBits and metafile loads do not fill it.
  if (StoredData.empty()) return 0;
  try {
    return WriteBytesAtomically(WideToUtf8(fileName), StoredData) ? 1 : 0;
  } catch (...) {
    // Exceptions while writing turn into the same 0 as a failed write, so the caller has one
    // result to test.
    return 0;
  }
}

bool TPDFImage::SaveToStream(TStream& stream) {
  if (StoredData.empty()) return false;
  // A short write counts as failure, though the bytes that did go out remain in the stream.
  return stream.Write(StoredData.data(), static_cast<int64_t>(StoredData.size())) ==
         static_cast<int64_t>(StoredData.size());
}

}  // namespace kavrel
