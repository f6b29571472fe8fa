// The quick page preview: a fast, approximate picture of a page the engine wrote, drawn by a small
// interpreter of its own onto a 24-bit bitmap of the size asked for (white where nothing is drawn) and
// answered as JPEG bytes. It reads paths (m l re c h, painted by S f F f* B B* b b*), the colours rg and
// RG (K, which would set only the brush that every fill sets to the fill colour, is passed over), text
// positioned by Tf Tm Td TD TL T* Tz ' " and shown by Tj and TJ (every font drawn in the "Arial" face at
// the PDF font's advance widths), cm as the rectangle of the next image and Do for the images of the
// document's image list that kept their source bytes (JPEG and BMP data; a PNG file's image is drawn
// from the samples of its own stream, as its bytes make no bitmap). Everything else is passed over;
// inline images (BI .. EI) are skipped. A Tm always moves the text to its origin; it
// sets the text scale only when it neither turns nor skews (b and c round to 0, a and d agree to 0.01).
// Images are drawn upright, stretched into the rectangle the last cm gives.
//
// Tokens: PDF white space separates them; "(" starts a literal string up to its closing parenthesis
// (nesting counted, a character after a backslash not), "<" (not "<<") a hex string up to ">", "%" a
// comment up to the line's end; "[", "]", "'" and the double quote are tokens of one character. The
// content is read once from the front (a position moves on; nothing is copied or removed).
//
// A page point (x, y) is drawn at (Round(x * sx), height - Round(y * sy)) with sx = width / page width,
// sy = height / page height, Round to the nearest integer with halves to even (a page side that is not
// a positive finite number counts as the bitmap's side).
//
// Bounds: a preview side outside 1..kMaxCanvasSide or more than kMaxPreviewPixels pixels is refused
// (EPreviewError) before anything is allocated; a font's widths are read for the codes 0..255 only
// (FirstChar and LastChar clamped there), whatever the file claims; an image is decoded only when its
// header gives at most kMaxPreviewImagePixels pixels (JPEG data: at the scale it is decoded at), once
// per preview and scale (kept within kImageCacheBytes); a glyph's outline is read from the face once per
// character and canvas font size (kept within kGlyphCacheBytes), glyphs wholly outside the bitmap are
// passed over (they still advance), and a show's glyphs are filled in parts of at most about
// kMaxTextPathCommands path commands; coordinates and sizes are clamped before they become integers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/pfBitmap.h"
#include "platform/pfFontFaces.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

class TPDFDictionary;
class TPDFImage;
class TCanvas;

// A preview that cannot be made: a size out of bounds, a JPEG writer that made nothing.
class EPreviewError : public Exception {
 public:
  using Exception::Exception;
};

class TPDFPreview {
 public:
  // The renderer's bound: a 16384 x 16384 preview.
  static constexpr int64_t kMaxPreviewPixels = kMaxBitmapPixels;
  // An image whose data claims more pixels is not drawn.
  static constexpr int64_t kMaxPreviewImagePixels = int64_t{1} << 26;
  // Decoded images kept for later Do operators of the same preview.
  static constexpr size_t kImageCacheBytes = size_t{256} << 20;
  // Glyph outlines kept for later shows of the same preview, in bytes.
  static constexpr size_t kGlyphCacheBytes = size_t{32} << 20;
  // Past this many path commands a show's glyphs so far are filled, and the show goes on with a new path.
  static constexpr size_t kMaxTextPathCommands = size_t{1} << 16;

  // The page's resource dictionary (may be null) and the document's images (may be empty); neither is
  // owned, both must outlive the preview. JPEG quality 75.
  TPDFPreview(TPDFDictionary* resources, std::vector<const TPDFImage*> images);
  ~TPDFPreview();
  TPDFPreview(const TPDFPreview&) = delete;
  TPDFPreview& operator=(const TPDFPreview&) = delete;

  // Values below 1 become 1, above 100 become 100.
  void SetJPEGQuality(int32_t quality);
  int32_t JPEGQuality() const { return FJPEGQuality; }

  // Draws the content on a width x height bitmap and sets data to its JPEG bytes. EPreviewError for a
  // size out of bounds (data empty then) or when no JPEG could be written.
  void RenderToJPEG(int32_t width, int32_t height, std::string& data, std::string_view content, double pageHeight,
                    double pageWidth);
  // The same drawing, the bitmap itself (24 bits) instead of its JPEG bytes.
  void RenderToBitmap(int32_t width, int32_t height, TBitmap& bitmap, std::string_view content, double pageHeight,
                      double pageWidth);

  // The canvas font size Tf gives: Round(fontSize * textScale * scaleX * 0.75) - 1 (points of a 96 dpi
  // canvas, so an em of size * 4 / 3 pixels), within 1..65535.
  static int32_t CanvasFontSize(double fontSize, double textScale, double scaleX);

  // The advance widths (1000 units to the em) of the codes 0..255 of the font under the resource name
  // in the resources' Font dictionary: entry c is Widths[c - FirstChar] for FirstChar <= c <= LastChar
  // (non-numbers and codes outside 0; FirstChar and LastChar clamped to 0..255). All zeros when the font,
  // FirstChar or LastChar is missing (and then not kept: a later call looks again).
  const std::array<double, 256>& FontWidths(std::string_view fontName);

  // The glyph outlines read from the face so far (a kept outline read again costs none).
  size_t OutlineRequests() const { return FOutlineRequests; }
  // The most path commands of text the canvas held at once.
  size_t TextPathPeak() const { return FTextPathPeak; }

 private:
  struct TState;
  struct TDecodedImage {
    TBitmap Bitmap;
    bool Drawable = false;
  };
  void Draw(TState& s, std::string_view content);
  // The bytes (Windows-1252) drawn in the "Arial" face with the pen starting at the page's x.
  void DrawText(TState& s, double x, std::string_view bytes);
  // The outline of the character at the canvas font size as path commands from its origin (y down), its
  // box and advance in pixels; read on first use. Nullptr when the face cannot be read.
  struct TGlyphPath;
  const TGlyphPath* Glyph(char16_t ch, int32_t canvasFontSize);
  void DrawImages(TState& s, std::string_view name);
  // The image decoded for a rectangle of width x height pixels: JPEG data at the smallest of the
  // library's scales (1, 1/2, 1/4, 1/8) that still covers the rectangle. The JPEG header is read once
  // per image; the data is loaded only when the image is not decoded at that scale yet.
  const TDecodedImage& Decoded(const TPDFImage* image, int32_t width, int32_t height);

  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };

  TPDFDictionary* FResources;
  // The images by resource name, each name's in the order of the list.
  std::unordered_map<std::string, std::vector<const TPDFImage*>, TNameHash, std::equal_to<>> FImages;
  // The width and height the JPEG header of an image gives (0 x 0 when it cannot be read).
  std::unordered_map<const TPDFImage*, std::pair<int32_t, int32_t>> FJPEGSides;
  std::unordered_map<std::string, std::array<double, 256>, TNameHash, std::equal_to<>> FWidths;
  std::array<double, 256> FNoWidths{};
  // By image and JPEG scale.
  std::map<std::pair<const TPDFImage*, int32_t>, std::unique_ptr<TDecodedImage>> FDecoded;
  size_t FDecodedBytes = 0;
  int32_t FJPEGQuality = 75;
  // The face text is drawn in (looked up once), and the outlines read from it by character and size.
  bool FFaceTried = false, FFaceReadable = false;
  TFontFace FFace;
  std::unordered_map<uint64_t, std::unique_ptr<TGlyphPath>> FGlyphs;
  size_t FGlyphBytes = 0;
  size_t FOutlineRequests = 0;
  size_t FTextPathPeak = 0;
};

}  // namespace kavrel
