// The decoder of one image of a PDF file: an image XObject met by "Do", an inline image of a content
// stream or of a Type 3 glyph, or an image the document's registry lists. It reads the image's entries
// (size, colour space, bit depth, Decode array, masks), undoes the filter chain, turns the samples or
// the codec's output into a 24-bit bitmap (and a mask bitmap at the mask's own depth), and draws the
// result onto a canvas, gives the bitmap as BMP bytes or the colour of its centre pixel.
//
// A decoder is made for one image, loaded once (LoadFromObject or LoadInlineImage), then drawn or read
// any number of times.
//
// Colour: every colour space converts to RGB: DeviceGray, CalGray (as gray), DeviceRGB, CalRGB (as
// RGB), DeviceCMYK (through the colour manager), Lab (below), ICCBased (by its Alternate, else by N),
// Indexed over any of these, Separation and DeviceN through their alternate space and tint transform
// ("All" paints as black ink, an image whose colorants are all "None" paints nothing). The Decode array
// applies to every colour space and bit depth 1, 2, 4, 8 and 16 (16-bit samples convert by their
// high byte, as other readers show them; colour keys compare all 16 bits); an Indexed image's Decode maps to indexes.
// Lab goes to RGB as: L* a* b* to XYZ scaled by the space's WhitePoint (CIE formulas with the linear part below 6/29),
// the white point adapted to D65 (Bradford), XYZ to linear RGB by the sRGB matrix, clipped to 0..1, then the sRGB
// transfer curve: a* = b* = 0 is neutral whatever the white point. CalGray and CalRGB samples are taken as gray
// and RGB, as poppler and MuPDF show them.
//
// Masks: the mask bitmap is held at the mask's own size and depth and shows its opacity: the gray of a
// pixel (its red byte) is 255 where the image shows, 0 where it is dropped, the mask's Decode already
// applied. One-bit masks (stencils, Mask streams, one-bit SMasks, CCITT and JBIG2 masks, colour keys)
// are 1-bit bitmaps whose two palette entries give the opacity of each bit; other masks are 4-bit or
// 8-bit indexed bitmaps whose palette gives the opacity of each index. A stencil's image is a 1-bit bitmap of its size
// whose palette holds the mask colour twice. Colour keys (Mask arrays) compare the samples before Decode.
//
// Drawing joins image and mask into one 32-bit bitmap at the larger width and the larger height of the
// two (nearest pixel). A joint size beyond kDrawingPixels pixels is composed smaller: at the size the
// canvas shows the image (the lengths of the matrix's two axes in canvas units, within the joint size),
// enlarged toward the joint size up to max(kDrawingPixels, those lengths' product) pixels. So a drawing
// costs at most max(kDrawingPixels, the pixels drawn), and a huge mask of a tiny image is never blown
// up to its full size in 32 bits. On a canvas that reads the drawing's rows as they are (the page
// canvas: TakesPremultipliedImages) the drawing is no larger than the canvas shows it either, so an
// image drawn smaller than its samples is composed at the size it covers; a drawing smaller than the
// image or the mask takes the mean of the pixels each of its pixels covers (nearest pixel otherwise).
// A stencil drawn on a canvas that takes opacity images (TakesOpacityImages) is drawn as its opacities alone,
// an 8-bit bitmap of that size, the canvas painting the mask colour through it.
//
// Bounds: an image whose Width x Height (or its mask's) exceeds kMaxBitmapPixels is not decoded. Plain
// samples are decoded only up to max(kMinSamplePixels, kPixelsPerDataByte x decoded bytes) pixels; a
// larger claim is not decoded, and rows the data does not reach are zero samples. Filter steps produce
// at most DecodedSizeLimit(stored size) bytes each. Palette indexes are checked against the lookup,
// colour-space arrays are followed at most kMaxColorSpaceDepth levels deep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/images/uPDFColorManagement.h"
#include "engine/object/uPDFMatrix.h"
#include "platform/pfBitmap.h"

namespace kavrel {

class TPDFObject;
class TPDFStream;
class TPDFIndRef;
class TPDFDictionary;
class TPDFArray;
class TPDFGenericCanvas;
class TPDFStructure;

// A colour space as the decoder converts it to RGB. Components read as in PDF after Decode: gray, RGB
// and CMYK 0..1, Lab L* 0..100 and a*, b* within Range, an Indexed index, tints 0..1.
struct TImageColorSpace {
  enum TFamily : uint8_t { cfUnknown, cfGray, cfRGB, cfCMYK, cfLab, cfIndexed, cfTint };
  TFamily Family = cfUnknown;
  int32_t Components = 1;
  double WhitePoint[3] = {0.9505, 1.0, 1.089};
  double Range[4] = {-100, 100, -100, 100};  // Lab a* and b*
  // Lab: XYZ relative to WhitePoint to linear sRGB (white point adapted to D65); the sRGB matrix for D65.
  double XYZToRGB[3][3] = {
      {3.240449, -1.537136, -0.498531}, {-0.969265, 1.876011, 0.041556}, {0.055643, -0.204026, 1.057229}};
  std::unique_ptr<TImageColorSpace> Base;  // Indexed: the base; tints: the alternate space
  std::string Lookup;                      // Indexed
  int32_t High = -1;                       // Indexed: hival, -1 when not a number
  // Tints: the tint transform (empty when it could not be read), whether a colorant is "All" and
  // whether every colorant is "None".
  std::function<bool(const std::vector<double>&, std::vector<double>&)> Tint;
  bool AllColorant = false;
  bool NoneColorant = false;
};

// An inline image cut out of a content text (BI ... ID ... EI). Texts keep the PDF form with the
// abbreviations of colour spaces and filters expanded ("/DeviceRGB", "[ /ASCII85Decode /DCTDecode ]").
struct TPDFInlineImage {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerComponent = 0;
  std::string ColorSpace;
  TPDFObject* ColorSpaceObject = nullptr;  // reserved, never filled
  std::string Filter;
  std::string DecodeParms;  // always an array text
  std::string ImageBytes;
  int32_t DataStart = 0;  // 1-based positions in the content text around ImageBytes
  int32_t DataEnd = 0;
  bool ImageMask = false;
  bool Interpolate = false;  // /I true
  std::string Decode;
};

// Abbreviated colour-space and filter names of inline images in full ("/G" -> "/DeviceGray", "/Fl" ->
// "/FlateDecode", ...); any other token unchanged.
std::string ExpandInlineAbbreviation(std::string_view token);

// Reads the inline image that follows "BI": position (1-based) points just after "BI" on entry. True
// with the position just after "EI" when an image was found; false otherwise (the record then holds
// what was read, the position is unchanged). Never reads outside the content.
bool ParseInlineImage(std::string_view content, int32_t& position, TPDFInlineImage& image);

class TPDFImageDecoder {
 public:
  // Mask kinds.
  enum : uint8_t { mkNone = 0, mkStencil = 1, mkMaskImage = 2, mkSoftMask = 3, mkColorKey = 4 };
  // Kinds of kept encoded data.
  enum : uint8_t { kdNone = 0, kdTIFF = 3 };
  // Plain samples: the pixel count allowed whatever the data, and the pixels allowed per decoded byte.
  static constexpr int64_t kMinSamplePixels = int64_t{16} << 20;
  static constexpr int64_t kPixelsPerDataByte = 64;
  static constexpr int32_t kMaxColorSpaceDepth = 8;
  // Drawings up to this many pixels join image and mask at the full joint size.
  static constexpr int64_t kDrawingPixels = int64_t{4} << 20;
  // Plain-sample images of at least this many pixels are decoded reduced toward the size they are drawn.
  static constexpr int64_t kReducedFrom = int64_t{64} << 10;

  TPDFImageDecoder();
  ~TPDFImageDecoder();
  TPDFImageDecoder(const TPDFImageDecoder&) = delete;
  TPDFImageDecoder& operator=(const TPDFImageDecoder&) = delete;

  // Uses the given converter (the caller keeps it alive) instead of the decoder's own.
  void SetColorManager(TPDFColorManager* manager);
  // The colour a stencil mask is painted with.
  void SetMaskColor(TColor color);
  // When set, every indirect reference met while reading is resolved through it; otherwise through the
  // reference's own resolution.
  std::function<TPDFObject*(TPDFIndRef*)> OnResolveReference;
  // A CCITT image then keeps its TIFF file (KeptData, kind 3) instead of being drawn.
  bool KeepEncoded = false;
  // The drawn size divided by the renderer's scale (0 unset); gives a CCITT image's TIFF resolution.
  double DisplayWidth = 0;
  double DisplayHeight = 0;
  // The device pixels the image is drawn over along its width and its height (0 unset): a JPEG is then
  // decoded at the largest reduction of libjpeg's that keeps them (not stencils, nor JPEGs whose samples
  // go through an Indexed space or a Decode array); DecodeScale tells which.
  double DrawnWidth = 0;
  double DrawnHeight = 0;
  // The matrix the first drawing maps the unit square with, on a canvas that reads the drawing's rows as
  // they are (when known): plain samples reduced for it take exactly the size that drawing composes.
  TFloatMatrix DrawnMatrix{};
  bool DrawnMatrixKnown = false;
  // Not used by the decoder: the Type 3 rasterizer keeps the content position after the image here.
  int32_t ContentPosition = 0;

  // Loads an image XObject (nothing happens without a dictionary). Errors of the object model pass to
  // the caller; damaged image data only leaves the image undecoded or partly white, except where its
  // codec is missing or refuses it (Failure() tells).
  void LoadFromObject(TPDFStream* image);
  void LoadInlineImage(const TPDFInlineImage& image);

  // Draws the image onto the unit square the matrix maps (image row 0 at y = 1), no more: one 32-bit
  // bitmap joining image and mask (sizes above): blue, green, red and alpha (255 without a mask), the
  // colours premultiplied by the alpha for a canvas that takes them so (TakesPremultipliedImages: the
  // page canvas reads the rows in place), built at the first drawing and kept for every later drawing
  // that wants the same size and form, handed to the canvas with the image's Interpolate entry
  // (TPDFGenericCanvas::DrawDecodedImage). Nothing when nothing was decoded.
  void DrawOnCanvas(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix);
  // The bitmap as a BMP file.
  std::string GetBitmapData() const;
  // The bitmap's pixel at (Width div 2, Height div 2); black when that lies outside the bitmap.
  TColor GetCenterColor() const;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  const TBitmap& Bitmap() const { return FBitmap; }
  // The mask as its opacity (see Masks above), at its own size; nullptr when there is none.
  const TBitmap* MaskBitmap() const { return FMaskBitmap.get(); }
  uint8_t MaskKind() const { return FMaskKind; }
  bool Decoded() const { return FDecoded; }
  // Why the image (or its mask) could not be decoded where the caller must not take the result for the
  // image: its codec is missing or refused the data (JBIG2). Empty otherwise, also for damaged data of
  // the other kinds, which leaves the image undecoded or partly white.
  const std::string& Failure() const { return FFailure; }
  // With a failure: the codec ran and could not decode the data (damaged or unsupported data), rather
  // than being missing. The image is then left out of a drawing, as other readers leave it.
  bool DataRefused() const { return FDataRefused; }
  const std::string& KeptData() const { return FKeptData; }
  uint8_t KeptDataKind() const { return FKeptDataKind; }

  // What was read, for callers and tests.
  const std::string& ColorSpaceName() const { return FColorSpace; }
  const std::string& LookupSpace() const { return FLookupSpace; }
  int32_t IndexHigh() const { return FIndexHigh; }
  const std::string& Filter() const { return FFilter; }
  const std::string& DecodeParms() const { return FDecodeParms; }
  const std::string& Decode() const { return FDecode; }
  // The mask's Decode text (already applied to the mask bitmap).
  const std::string& MaskDecode() const { return FMaskDecode; }
  int32_t BitsPerComponent() const { return FBitsPerComponent; }
  const std::vector<double>& ColorKey() const { return FColorKey; }
  // The image's data after the general filters, kept for a JPEG only (the codec's input, decoded again
  // at another reduction); empty once any other image is decoded.
  const std::string& Data() const { return FData; }
  // The bitmap the last drawing built or reused (empty before): 32-bit, its colours premultiplied by the
  // alpha where DrawingPremultiplied, else straight; a stencil's 8-bit opacities where DrawingOpacities.
  const TBitmap& DrawingBitmap() const { return FDrawing; }
  bool DrawingPremultiplied() const { return FDrawingPremultiplied; }
  bool DrawingOpacities() const { return FDrawingOpacities; }
  // The JPEG's reduction: decoded at 1 / 2^DecodeScale of its size (0 for every other image).
  uint8_t DecodeScale() const { return FDecodeScale; }
  // Plain samples decoded for their drawing (ReducedSize): the bitmap is 32-bit opaque at the size the
  // drawing composes (a mask's 8-bit), each pixel the mean of the samples it covers; the samples were
  // read a row at a time and never held whole (a Flate stream last in the chain is inflated row by row).
  bool ReducedSamples() const { return FReducedSamples; }
  // The most bytes of decoded plain samples the last decode held at once (one row when streamed).
  size_t HeldSampleBytes() const { return FHeldSampleBytes; }
  // The bytes the last decode inflated row by row (a Flate step last in the chain, ReducedSamples): the
  // samples are inflated once, and never past the decode bound of the stored size.
  size_t InflatedSampleBytes() const { return FInflatedSampleBytes; }
  // A drawing over width x height device pixels: a JPEG or plain samples decoded reduced for a smaller
  // drawing are decoded again at the size the larger drawing wants (the drawn size then stays the larger
  // of the two).
  void WantDrawnSize(double width, double height, const TFloatMatrix* matrix = nullptr);
  // The image's Interpolate entry (/I of an inline image).
  bool Interpolate() const { return FInterpolate; }

  // PDF RunLengthDecode, limited to `limit` output bytes.
  static std::string RunLengthDecode(std::string_view data, size_t limit = SIZE_MAX);

 private:
  friend struct TImageDecoderAccess;
  TPDFObject* ResolveReference(TPDFObject* object) const;
  std::string GetColorSpaceName(TPDFObject* object);
  void ReadImageDictionary();
  void LoadMask(TPDFStream* mask, uint8_t kind);
  void DecodeRawSamples();
  // The size plain samples are decoded at when they are read a row at a time and averaged to the size
  // they are drawn (true), or false when they are decoded whole: an image XObject (no stencil, image mask
  // or colour key) of at least kReducedFrom pixels, or the soft mask of one, whose drawing is known: one
  // without a mask always (it becomes its drawing), one with a mask where it is held smaller so.
  bool ReducedSize(int32_t& width, int32_t& height) const;
  // Plain samples averaged row by row into a 32-bit opaque bitmap of width x height, the rows taken from
  // FData as decoded, or inflated one at a time from FData when FStreamFlate; rows the data does not
  // reach are zero samples. Inflated rows are counted as they come: when they end before `enough` bytes
  // and their count does not carry the claim (SamplePixelBudget), nothing is decoded (0: no count needed).
  void DecodeReducedSamples(int32_t width, int32_t height, uint64_t rowBytes, size_t enough);
  // A JPEG without a mask decoded at the reduction a row at a time and averaged into the drawing's size
  // (where the drawing is known, the JPEG is gray or colour and its decoded size at least kReducedFrom
  // pixels): true when done so.
  bool DecodeDCTForDrawing(uint8_t scale, int32_t decodedWidth, int32_t decodedHeight);
  // The bytes of one row of plain samples as DecodeRawSamples reads them (0 without a width).
  uint64_t RawRowBytes() const;
  void DecodeFilters();
  void DecodeDCT();
  void DecodeJPX();
  void DecodeJBIG2();
  void DecodeCCITT(const std::vector<std::pair<std::string, std::string>>& parameters);
  // Fits a codec's bitmap to Width x Height and applies the Decode-array inversion of 1-component data.
  void FinishCodecBitmap(bool invert);
  // A codec's one-bit samples (after Decode) shown through the image's colour space where that is no
  // gray: an Indexed space's two first colours, a one-component space's colours of 0 and 1.
  void ColourOneBitSamples();
  // Converts samples (8-bit, interleaved, components per pixel) of the colour space into FBitmap.
  void ConvertSamples(const std::string& samples, int32_t width, int32_t height, int32_t components,
                      const TImageColorSpace& space, bool applyDecode);
  void BuildColorKeyMask(const std::string& data, size_t rowBytes, int32_t components, int32_t bits);
  // Folds the mask into the fourth byte of reduced 32-bit samples of its size, in place: they become the
  // drawing. UnfoldSamples reads image and mask again from their streams.
  void FoldMaskIntoSamples(bool premultiplied);
  void UnfoldSamples();
  // A stencil's mask from the bitmap of its samples as they look (sample 0 black), and its image.
  void MakeStencil(TBitmap&& samples);
  // The drawing of width x height pixels; averaged, a reduced drawing is the mean of the samples under
  // each of its pixels (else each takes its nearest sample); opacities: a stencil's mask alone, 8 bits a pixel.
  void BuildDrawing(int32_t width, int32_t height, bool premultiplied, bool averaged, bool opacities);
  // The size a drawing through the matrix is composed at, for image and mask joined at the joint size
  // (rowsAsTheyAre: on a canvas that reads the drawing's rows as they are).
  static void DrawingSize(const TFloatMatrix& matrix, int64_t jointWidth, int64_t jointHeight, bool rowsAsTheyAre,
                          int64_t& width, int64_t& height);
  int64_t SamplePixelBudget(size_t bytes) const;

  TPDFStream* FImageObject = nullptr;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::string FColorSpace;
  TBitmap FBitmap;
  std::string FFilter;
  int32_t FBitsPerComponent = 0;
  std::string FLookupSpace;
  std::string FIndexLookup;
  int32_t FIndexHigh = -1;
  std::string FData;
  std::string FDecodeParms;
  std::string FDecode;
  bool FDecoded = false;
  std::unique_ptr<TBitmap> FMaskBitmap;
  std::string FMaskDecode;
  std::vector<double> FColorKey;
  std::unique_ptr<TPDFColorManager> FOwnColorManager;
  TPDFColorManager* FColorManager = nullptr;
  TColor FMaskColor = 0;
  uint8_t FMaskKind = mkNone;
  bool FIsMask = false;
  std::string FKeptData;
  uint8_t FKeptDataKind = kdNone;
  TBitmap FDrawing;
  bool FDrawingBuilt = false;
  bool FDrawingPremultiplied = false;
  bool FDrawingOpacities = false;
  // The reduced samples hold the drawing: the mask folded into their fourth byte (premultiplied where
  // FDrawingPremultiplied), drawn at their own size.
  bool FSamplesFolded = false;
  bool FInterpolate = false;
  uint8_t FDecodeScale = 0;
  bool FReducedSamples = false;
  size_t FHeldSampleBytes = 0;
  size_t FInflatedSampleBytes = 0;
  bool FMaskReduced = false;  // the soft mask was decoded reduced
  double FDrawnForWidth = 0;  // the drawn size the image and its mask were read for
  double FDrawnForHeight = 0;
  int32_t FReducedForWidth = 0;  // the size the samples were reduced to (INT32_MAX when whole)
  int32_t FReducedForHeight = 0;
  int64_t FWantedWidth = 0;  // the largest size a later drawing composes at
  int64_t FWantedHeight = 0;
  // The chain's last Flate step is left to DecodeReducedSamples, which inflates a row at a time.
  bool FStreamFlate = false;
  int32_t FStreamPredictor[4] = {1, 1, 8, 1};     // Predictor, Colors, BitsPerComponent, Columns
  std::string_view FStreamInput;                  // what that step inflates (the stream's data or FData)
  int32_t FDrawingWidth = 0, FDrawingHeight = 0;  // the size the drawing was built for
  std::string FJBIG2Globals;
  std::string FFailure;
  bool FDataRefused = false;

  // Beyond the record of the image: the colour space as read, the dictionary's objects that inline
  // images lack, and what the paths decided.
  std::unique_ptr<TImageColorSpace> FSpace;
  bool FImageMaskInMask = false;  // a mask decoder reading an image mask
  bool FDecodeApplied = false;    // the samples already went through the Decode array
  bool FPaintsNothing = false;    // all colorants "None"
  int32_t FSMaskInData = 0;
  size_t FStoredSize = 0;
  TPDFObject* FFilterObject = nullptr;  // the dictionary's Filter and DecodeParms (XObjects only)
  TPDFObject* FParmsObject = nullptr;
  std::unique_ptr<TPDFStructure> FInlineStructure;  // holds what an inline image's texts parse to
};

}  // namespace kavrel
