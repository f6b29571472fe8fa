// An image placed into the document being written: an image XObject (or, for metafiles and fax images
// stored in several strips, a form XObject that draws like one) made indirect in the document's
// structure, with the values the content writer and the facade read (size, resolution, kind of source,
// fill colour, the source bytes kept for saving).
//
// The image files recognised by content: JPEG (stored unchanged), BMP, GIF, TIFF (uncompressed, LZW,
// PackBits and fax pages), PNG, placeable Windows metafiles and enhanced metafiles. PNG alpha channels and
// GIF transparency are carried over as a soft mask (SMask), so a placed image shows as its source does.
//
// Every size read from a file is checked before anything is allocated: a bitmap holds at most
// kMaxBitmapPixels pixels, and raw samples never claim more pixels than the limit of the document's stream
// decoding allows for the data at hand (kMaxPixelsPerByte pixels per byte of source data, at least
// kMinPixelCap).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/object/uPDFStructure.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"

namespace kavrel {

class TPDFTIFF;
struct TTIFFPage;

// Kinds of image files, as GetImageFileKind answers them.
enum : uint8_t {
  ifkUnknown = 0,
  ifkJPEG = 1,
  ifkBMP = 2,
  ifkTIFF = 3,
  ifkPNG = 4,
  ifkWMF = 5,  // placeable Windows metafile
  ifkEMF = 6,  // enhanced metafile
  ifkGIF = 7,
};

// The header values of a JPEG file (ReadJPEGInfo). Components is 3 when no frame header is found;
// DensityUnit is -1 when neither a JFIF nor an Exif block gives one (JFIF: 0 no unit, 1 dots per inch,
// 2 dots per centimetre; Exif: 1).
struct TJPEGInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 3;
  int32_t DensityX = 0;
  int32_t DensityY = 0;
  int32_t DensityUnit = -1;
};

// The kind of the image file at the start of the stream (tested in the order WMF, EMF, BMP, JPEG, TIFF,
// PNG, GIF); the stream is at position 0 afterwards.
uint8_t GetImageFileKind(TStream& stream);
// Walks the JPEG markers from position 0 up to the first frame header (SOF0..SOF3); the JFIF or Exif
// densities met on the way fill the density fields. Damaged or truncated data leaves the defaults.
TJPEGInfo ReadJPEGInfo(TStream& stream);
// The number of pages of the image file: 1 for a JPEG with a size, a BMP that loads, a PNG with a size
// and a GIF; the page count of a TIFF file; 0 for metafiles and files not recognised. Never raises.
int32_t CountImagePages(TStream& stream);

// Metafile sizes read from their headers: placeable WMF from the bounding box and its units per inch,
// EMF from the frame (hundredths of a millimetre; the bounds in device pixels when the frame is empty),
// both in pixels at 96 dpi. False for data that is no such metafile.
bool ReadMetafileSize(const std::string& data, uint8_t kind, int32_t& width, int32_t& height);

class TPDFImage {
 public:
  // Raw samples claim at most this many pixels per byte of the stored data (a 1-bit image compressed by
  // Flate 1:1000 reaches 8000), and never fewer than kMinPixelCap pixels.
  static constexpr int64_t kMaxPixelsPerByte = 8 * 1024;
  static constexpr int64_t kMinPixelCap = int64_t{16} << 20;

  // Turns a metafile into content drawing it in the unit square scaled by 1000 (the form's BBox is
  // [0 0 1000 1000]). The content layer sets it; without it a metafile's form is empty (its bytes are
  // kept in MetafileData for a later player).
  using TMetafilePlayer =
      std::function<std::string(const std::string& metafile, uint8_t kind, int32_t width, int32_t height)>;
  static TMetafilePlayer MetafilePlayer;

  // No data, 0 x 0, kind 0, compression 0, no kept data, resolution 0, fill colour white.
  TPDFImage(TPDFStructure& structure, const std::string& resourceName);
  TPDFImage(const TPDFImage&) = delete;
  TPDFImage& operator=(const TPDFImage&) = delete;
  ~TPDFImage();

  // Recognises the file and builds the XObject of its page or frame number (1-based; 0 or less counts as
  // 1, a number above the page count as the last page; only TIFF files have several). 1 on success, 0 for
  // a file not recognised or not loadable (nothing is made indirect then). Errors of the readers pass.
  int32_t LoadFromStream(TStream& stream, int32_t number);
  // Builds an image from a bitmap; page is the TIFF page it came from (or nullptr), gray makes an 8-bit
  // bitmap a DeviceGray image whatever its palette. The bitmap may be converted in place.
  void LoadFromBitmap(TBitmap& bitmap, const TTIFFPage* page, bool gray);
  // Builds a page of a TIFF file (1-based, in range); false when the page cannot be built (no strips, a
  // size of 0, a page the reader cannot decode).
  bool LoadTIFFPage(TPDFTIFF& tiff, int32_t number);
  bool LoadCCITTPage(const TTIFFPage& page);
  bool LoadPackBitsPage(const TTIFFPage& page);
  // Binds the image to an existing XObject: a new reference, the size; ImageDict is the dictionary of the
  // stream the reference resolves to, or of a new (direct) empty stream when it is not a stream.
  void AssignObject(int32_t objectNumber, int32_t generation, int32_t width, int32_t height);

  // Colour-key masks: each value clamped to 0..1 and scaled to 0..255 (rounded half to even); Mask
  // becomes [min1 max1 min2 max2 min3 max3] (four pairs for CMYK).
  void SetMask(double min1, double min2, double min3, double max1, double max2, double max3);
  void SetMaskCMYK(double min1, double min2, double min3, double min4, double max1, double max2, double max3,
                   double max4);
  // Mode 1 makes a 1-bit DeviceGray image a stencil mask, mode 2 makes a DeviceGray image (or stencil
  // mask) a gray image again; the masks are removed either way. 1 on success, 0 otherwise (no change).
  int32_t SetAsMask(int32_t mode);
  // Mask (kind 1) or SMask (kind 2) becomes a reference to the object; false and no change otherwise.
  bool SetMaskImage(int32_t objectNumber, int32_t generation, int32_t kind);
  // 1 when the image can serve as a stencil mask, 2 when it can serve as a soft mask, 0 otherwise.
  uint8_t GetMaskKind() const;
  void RemoveMasks();
  // reset: Decode removed, true. Otherwise a Decode array of 0s and 1s alternating for the colour space
  // is flipped (true); without a Decode array the inverting one of DeviceGray, DeviceRGB or DeviceCMYK is
  // written and the answer is false (so a second call flips it back and answers true).
  bool Reverse(bool reset);
  // Writes StoredData to the file through a temporary file beside it: 1, or 0 when there is nothing
  // stored or anything fails (the file is then left as it was). Never raises.
  int32_t SaveToFile(const std::u16string& fileName);
  // Writes StoredData; true when the stream took all of it (and there was something to write).
  bool SaveToStream(TStream& stream);
  void SetResourceName(const std::string& name) { ResourceName = name; }
  const std::string& GetResourceName() const { return ResourceName; }
  // OC becomes the group (a reference to it is held by ImageDict).
  void SetOptionalContent(TPDFObject* group);

  // A process-unique identifier (1 or more) by which the facade hands the image out.
  int32_t ImageId() const { return FImageId; }

  std::string StoredData;
  TPDFStructure& Structure;
  std::string ResourceName;
  TPDFIndRef* ImageReference = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  TPDFDictionary* ImageDict = nullptr;
  // A fax page stored in several strips is a form (ImageReference) that draws each strip's image, one
  // below the other: those images, top first (objects of the structure). Empty for every other image.
  std::vector<TPDFStream*> StripImages;
  // 0 none (and metafiles), 1 JPEG, 2 bitmap (BMP, GIF, an image found in a document), 3 TIFF (or a fax
  // image found in a document), 4 PNG.
  uint8_t ImageType = 0;
  // 1: samples built from a bitmap are Flate-compressed.
  int32_t Compression = 0;
  // Keep the source bytes in StoredData.
  bool KeepData = false;
  int32_t ResolutionX = 0;
  int32_t ResolutionY = 0;
  // 0 unknown, 1 no unit (aspect ratio only), 2 dots per inch, 3 dots per centimetre.
  int32_t ResolutionUnit = 0;
  TColor FillColor = 0xFFFFFF;
  // The metafile of a metafile image (kind 5 or 6), kept for drawing it later.
  std::string MetafileData;
  uint8_t MetafileKind = 0;

 private:
  // Makes the object indirect (through the structure's OnAddIndirect) and answers a reference to it.
  TPDFIndRef* MakeIndirect(TPDFObject* object);
  // Makes the stream the image: indirect, referenced, its dictionary ImageDict.
  void SetImageStream(TPDFStream* stream);
  TPDFDictionary* NewImageDictionary(int32_t width, int32_t height);
  // The soft mask of 8-bit (or depth-bit) alpha samples, Flate-compressed already when compressed.
  void AttachSoftMask(const std::string& samples, int32_t bits, bool compressed);
  void LoadJPEG(const std::string& data, const TJPEGInfo& info);
  bool LoadPNG(TStream& stream);
  bool LoadGIF(TStream& stream);
  bool LoadMetafile(const std::string& data, uint8_t kind);
  void SetColorKey(const double* values, int32_t count);

  int32_t FImageId;
};

}  // namespace kavrel
