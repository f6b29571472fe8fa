// The engine's JPEG graphic: JPEG bytes decoded into a TBitmap on first need, and a bitmap compressed into
// JPEG bytes, over libjpeg (decompression and compression objects of interface version 62).
//
// - CMYK (and YCCK) data is turned into RGB through a colour manager (TPDFColorManager). With PDF sample
//   sense (DecodePDFSamples) each CMYK byte is an ink amount (byte / 255) and the gray of a one-component
//   image is shown inverted (255 - v); without it, CMYK bytes are taken as inverted ink (1 - byte / 255),
//   as files from other sources store them, and gray shows as stored.
// - Nothing raises from inside the library: its message routines are silent and a fatal error ends the
//   decoding with the rows produced so far (rows never reached stay white; no rows at all gives an empty
//   bitmap). A fatal error while compressing leaves no JPEG bytes.
// - Sizes are capped before anything is allocated: the output may hold at most
//   min(kMaxBitmapPixels, max(2^24, 1024 x the JPEG byte count)) pixels (a sequential Huffman-coded JPEG
//   spends at least two bits on every 8 x 8 block, so no such file reaches the factor), the library's own
//   working memory (the coefficients of progressive data) at most 256 MiB + 32 x the byte count, and the
//   data at most 1000 scans. Larger data decodes to an empty bitmap.
// - Progress reporting of the library is not passed on (no caller listens).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/images/uPDFColorManagement.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"

namespace kavrel {

// A stream delivered fewer bytes than a length announced.
class EJPEGReadError : public Exception {
 public:
  using Exception::Exception;
};

// The JPEG bytes and what their header says; shared (never changed) by the images assigned from one
// another. Width and height are 0 when there are no bytes or the header cannot be read.
struct TJPEGData {
  std::string Bytes;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 0;
  bool Grayscale = false;
  bool Progressive = false;
};

class TPDFJPEGImage {
 public:
  // No bytes, no bitmap; the settings at their defaults; an own TPDFSimpleColorManager.
  TPDFJPEGImage();
  ~TPDFJPEGImage();
  TPDFJPEGImage(const TPDFJPEGImage&) = delete;
  TPDFJPEGImage& operator=(const TPDFJPEGImage&) = delete;

  // The converter for CMYK data; it must outlive this image. Null is ignored (the current one stays).
  void SetColorManager(TPDFColorManager* manager);

  // The rest of the stream (size minus position) as JPEG bytes: replaces the bytes, drops the bitmap and
  // reads the header (width, height, components, gray, several scans).
  void LoadFromStream(TStream& stream);
  void LoadFromString(std::string bytes);
  // Exactly size bytes from the stream as JPEG bytes; EJPEGReadError (nothing changed) when the stream
  // holds fewer.
  void ReadStream(TStream& stream, int64_t size);
  // Writes the JPEG bytes, compressing the bitmap first when there are none (nothing is written when
  // there is neither bytes nor a non-empty bitmap).
  void SaveToStream(TStream& stream);
  // Stored data: a 32-bit little-endian length, then that many JPEG bytes (length 0 when none; no
  // compression). Reading raises EJPEGReadError when the stream is short.
  void ReadData(TStream& stream);
  void WriteData(TStream& stream) const;

  // A copy of the bitmap; the JPEG bytes are dropped (a new empty data block).
  void Assign(const TBitmap& bitmap);
  // Shares the other image's bytes; copies its bitmap (and the sample sense it was decoded with) when it
  // has one, else drops this image's bitmap.
  void Assign(const TPDFJPEGImage& other);
  // The decoded bitmap copied into target.
  void AssignTo(TBitmap& target);

  // Switches to PDF sample sense and decodes again at once; nothing when the sense is already on.
  void DecodePDFSamples();
  bool PDFSamples() const { return FPDFSamples; }

  // The decoded (or assigned) bitmap; decodes on first need. Indexed 8-bit output (gray, or PixelFormat
  // 1) has its palette; colour output is 24 bits. An empty bitmap when nothing could be decoded.
  const TBitmap& GetBitmap();
  // Stretches the decoded bitmap into the rectangle [left, right) x [top, bottom) of target.
  void Draw(TBitmap& target, int32_t left, int32_t top, int32_t right, int32_t bottom);

  // Of the bitmap when there is one, else of the JPEG header.
  int32_t Width();
  int32_t Height();
  // The component count of the JPEG header (0 without bytes).
  int32_t Components() const { return FData->Components; }
  bool Progressive() const { return FData->Progressive; }
  // False when JPEG bytes exist; else true when there is no bitmap or it is empty.
  bool Empty() const;
  // Both hold JPEG bytes: the bytes are equal; otherwise both share one data block.
  bool Equals(const TPDFJPEGImage& other) const;
  const std::string& JPEGBytes() const { return FData->Bytes; }

  // Compression quality 1..100 (values outside are limited).
  int32_t CompressionQuality = 90;
  // Decode to gray (not for CMYK data, which always decodes in colour) / compress as gray.
  bool Grayscale = false;
  // Block smoothing while decoding.
  bool Smoothing = true;
  // 0: 24-bit colour output; 1: 8-bit output with a palette of at most 236 colours (CMYK data stays 24-bit).
  uint8_t PixelFormat = 0;
  // 0 best quality; 1 best speed (fast integer DCT, one-pass quantisation, ordered dithering).
  uint8_t Performance = 0;
  // Output scale 1 / 2^Scale, 0..3 (larger values count as 3).
  uint8_t Scale = 0;

 private:
  void Compress();
  void ConvertCMYKToRGB(int32_t rows);

  std::shared_ptr<const TJPEGData> FData;
  std::unique_ptr<TBitmap> FBitmap;
  bool FPDFSamples = false;
  std::unique_ptr<TPDFColorManager> FOwnColorManager;
  TPDFColorManager* FColorManager = nullptr;
};

// The JPEG as an image viewer shows it, as a 24-bit bitmap: gray as gray, CMYK and YCCK data converted by
// the plain CMYK formula, its bytes taken as inverted ink when the data carries an Adobe marker (as
// Adobe applications write them) and as ink amounts otherwise, at 1 / 2^scale of its size (scale 0..3, as
// TPDFJPEGImage::Scale). The caps of TPDFJPEGImage apply; rows a fatal error leaves undecoded stay white.
// False, with the bitmap empty, when nothing decodes.
bool DecodeJPEGBytes(const std::string& jpeg, TBitmap& bitmap, uint8_t scale = 0);
// DecodeJPEGBytes a row at a time for gray and colour JPEGs: each decoded row goes to `row` in turn as
// blue, green, red bytes, with the decoded size, and only the rows libjpeg decodes at once are held. False
// when nothing decodes or the JPEG holds CMYK or YCCK data (rows may have gone to `row` by then); rows a
// fatal error leaves undecoded never come.
bool DecodeJPEGRows(const std::string& jpeg, uint8_t scale,
                    const std::function<void(const uint8_t* bgr, int32_t width, int32_t height)>& row);

// libjpeg's scaled decoding for an image of width x height samples drawn over drawnWidth x drawnHeight
// device pixels: the largest reduction 1 / 2^scale (scale 0..3) whose output, ceil(side / 2^scale), still
// holds the drawn size along both sides. 0 (full size) when a size is not positive or not finite.
uint8_t JPEGScaleFor(int32_t width, int32_t height, double drawnWidth, double drawnHeight);
// The header of the JPEG bytes (width and height 0 when it cannot be read), without copying them.
TJPEGData ReadJPEGHeader(const std::string& jpeg);
// True when libjpeg loads (on first use), so that a header ReadJPEGHeader cannot read is not a JPEG.
bool JPEGLibraryLoads();

// The bitmap compressed into JPEG bytes at quality (limited to 1..100), as TPDFJPEGImage writes it; empty
// when nothing could be written (an empty bitmap, a fatal error of the library).
std::string EncodeJPEGBytes(const TBitmap& bitmap, int32_t quality);

}  // namespace kavrel
