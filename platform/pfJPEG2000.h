// JPEG 2000 decoding (a raw J2K codestream or a JP2 file) over OpenJPEG, from memory, on one thread.
//
// The data is a codestream when it begins with FF 4F FF 51 (SOC, SIZ), else it is read as a JP2 file.
// Before the library sees the data, its image and tile header is checked: at most kMaxJPEG2000Components
// components, at most kMaxBitmapPixels pixels, at most max(2^25, 32 x the data size) samples over all
// components (palette channels of a JP2 file included; a tiny file could otherwise claim an image whose
// planes take gigabytes), and tile x component slots at most max(4096, the data size / 4) (the library
// keeps state for each before it reads any tile). Data beyond these decodes to false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel {

constexpr int32_t kMaxJPEG2000Components = 16;

struct TJPEG2000Image {
  int32_t Width = 0, Height = 0, Components = 0;
  // 0 unknown, 1 gray, 2 sRGB, 3 sYCC (converted to RGB before return, then 2), 4 CMYK. Data that names
  // no colour space counts as gray with one or two components, as sYCC with three whose first is full size and whose
  // second and third are subsampled, else unknown.
  int32_t ColorSpace = 0;
  // 8-bit, interleaved, Components per pixel, rows top first, each component scaled to 8 bits (signed
  // components offset by half their range first; see keepValues) and upsampled to full size by repeating samples.
  std::string Samples;
};

// Raises ELibraryUnavailable when OpenJPEG cannot be loaded; otherwise decodes the first image of the
// data; false (image cleared) when it cannot or the data is beyond the
// caps above. Width and Height are the image area on the reference grid. With keepValues, components
// of fewer than 8 bits keep their coded values instead of being scaled, and a JP2 file's own palette
// (with its channel map and definitions) is not applied (palette indexes of the caller's palette).
bool DecodeJPEG2000(std::string_view data, TJPEG2000Image& image, bool keepValues = false);

}  // namespace kavrel
