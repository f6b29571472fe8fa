// The facade's image methods: adding image files to the selected document, the registered images and the
// selected one, placing and fitting it on the selected page, masks, inversion, optional content,
// replacing and saving.
#include <algorithm>
#include <cmath>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/images/uPDFImage.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// The bytes of a file, or of a part of it; false when it cannot be opened or read.
bool ReadFilePart(const std::u16string& fileName, int64_t offset, int64_t length, std::string& data) {
  // Tells failure by returning false, but exceptions from the stream pass through; both callers
  // catch them.
  const std::string path = WideToUtf8(fileName);
  if (!FileExistsUtf8(path)) return false;
  TFileStream file(path);
  const int64_t size = file.GetSize();
  if (size < 0) return false;
  // One negative value is enough to ask for the whole file, which is how callers without a range
  // use it with -1, -1.
  if (offset < 0 || length < 0) {
    offset = 0;
    length = size;
  }
  // An offset equal to the size passes and gives an empty result with success; only one beyond the
  // end fails.
  if (offset > size) return false;
  // Cuts the part at the end of the file: with 100 bytes, offset 90 and length 50, 10 bytes are
  // read. Subtracting from the size avoids the overflow that offset + length could cause.
  length = std::min(length, size - offset);
  if (file.Seek(offset, TSeekOrigin::soBeginning) != offset) return false;
  data.assign(static_cast<size_t>(length), '\0');
  // A short read counts as failure, although data has already been resized by then, so callers
  // must not use it after false.
  return file.Read(data.data(), length) == length;
}

}  // namespace

// ---- Adding ----------------------------------------------------------------------------------------------

TKavrelHandle TKavrel::SelectAddedImage(TPDFImage* image) {
  // A failed add returns 0 and leaves the earlier selection in place; a successful one makes the
  // new image the selected one.
  if (!image) return 0;
  FSelectedImage = image;
  return image->ImageId();
}

TKavrelHandle TKavrel::AddImageData(const std::string& data, int32_t index) {
  TMemoryStream stream(data);
  TPDFDocument& d = Document();
  // The compression setting is read at each add, so changing it through CompressImages affects
  // later images only in this path.
  return SelectAddedImage(d.AddImage(stream, index, d.CompressImages()));
}

// The two -1 values make ReadFilePart take the whole file.
TKavrelHandle TKavrel::AddImageFromFile(const std::u16string& fileName, int32_t index) {
  return AddImageFromFileOffset(fileName, -1, -1, index);
}

// Reads from the caller's stream directly instead of a memory copy. There is no try block here, so
// exceptions reach the caller, unlike in the file variants.
TKavrelHandle TKavrel::AddImageFromStream(TStream& stream, int32_t index) {
  TPDFDocument& d = Document();
  return SelectAddedImage(d.AddImage(stream, index, d.CompressImages()));
}

TKavrelHandle TKavrel::AddImageFromString(const std::string& data, int32_t index) {
  return AddImageData(data, index);
}

TKavrelHandle TKavrel::AddImageFromFileOffset(const std::u16string& fileName, int64_t offset, int64_t length,
                                              int32_t index) {
  // Covers both reading the file and adding the image, so an exception from either becomes the
  // result 0.
  try {
    std::string data;
    if (!ReadFilePart(fileName, offset, length, data)) return 0;
    return AddImageData(data, index);
  } catch (...) {
    return 0;
  }
}

// The BMP, JPEG and TIFF variants for files all make this same call with index 1; the format in
// the name is not passed on.
TKavrelHandle TKavrel::AddBMPImageFromFile(const std::u16string& fileName) {
  return AddImageFromFile(fileName, 1);
}

TKavrelHandle TKavrel::AddJPEGImageFromFile(const std::u16string& fileName) {
  return AddImageFromFile(fileName, 1);
}

TKavrelHandle TKavrel::AddTIFFImageFromFile(const std::u16string& fileName) {
  return AddImageFromFile(fileName, 1);
}

// As with the file variants, the three string variants differ in name only and pass index 1.
TKavrelHandle TKavrel::AddBMPImageFromString(const std::string& data) {
  return AddImageData(data, 1);
}

TKavrelHandle TKavrel::AddJPEGImageFromString(const std::string& data) {
  return AddImageData(data, 1);
}

TKavrelHandle TKavrel::AddTIFFImageFromString(const std::string& data) {
  return AddImageData(data, 1);
}

// Works on the file alone: no document is consulted, no image is added and the selection stays as
// it is.
int32_t TKavrel::GetImagePageCount(const std::u16string& fileName) {
  try {
    std::string data;
    if (!ReadFilePart(fileName, -1, -1, data)) return 0;
    // The bytes are moved into the stream, so data must not be used after this line.
    TMemoryStream stream(std::move(data));
    return CountImagePages(stream);
  } catch (...) {
    return 0;
  }
}

int32_t TKavrel::CompressImages(int32_t compress) {
  // Values other than 0 and 1 are refused before the document's setting is touched.
  if (compress != 0 && compress != 1) return 0;
  Document().SetCompressImages(static_cast<uint8_t>(compress));
  return 1;
}

int32_t TKavrel::NeedImagePreview(int32_t value) {
  // Only 1 switches the preview on; other values switch it off, and the call still returns 1.
  Document().SetNeedImagePreview(value == 1);
  return 1;
}

// ---- The registered images -------------------------------------------------------------------------------

int32_t TKavrel::FindImages() {
  return Document().FindImages();
}

int32_t TKavrel::ImageCount() {
  FLastErrorCode = 0;
  return Document().ImageCount();
}

TKavrelHandle TKavrel::ImageID(int32_t imageNumber) {
  FLastErrorCode = 0;
  // Callers count images from 1 and the document from 0, so number 1 asks for index 0. A number
  // for which the document gives no image returns 0.
  TPDFImage* image = Document().GetImage(imageNumber - 1);
  return image ? image->ImageId() : 0;
}

TPDFImage* TKavrel::FindImage(TKavrelHandle image) const {
  // Tests the selected document itself, so a lookup with none selected simply finds nothing.
  return FSelectedDocument ? FSelectedDocument->FindImageById(image) : nullptr;
}

TPDFImage* TKavrel::CurrentImage() const {
  // The selected image is a plain pointer that can outlast a change of document. It is handed out
  // only while the selected document still lists it, so the methods here should use CurrentImage
  // and not read FSelectedImage directly.
  return FSelectedImage && FSelectedDocument && FSelectedDocument->IsImage(FSelectedImage) ? FSelectedImage : nullptr;
}

int32_t TKavrel::SelectImage(TKavrelHandle image) {
  TPDFImage* found = FindImage(image);
  // An unknown handle leaves the current selection unchanged.
  if (!found) return 0;
  FSelectedImage = found;
  return 1;
}

TKavrelHandle TKavrel::SelectedImage() const {
  TPDFImage* image = CurrentImage();
  return image ? image->ImageId() : 0;
}

int32_t TKavrel::ImageWidth() {
  FLastErrorCode = 0;
  TPDFImage* image = CurrentImage();
  // With no usable selection the result is 0, the rule for all the property getters below.
  return image ? image->Width : 0;
}

int32_t TKavrel::ImageHeight() {
  FLastErrorCode = 0;
  TPDFImage* image = CurrentImage();
  return image ? image->Height : 0;
}

int32_t TKavrel::ImageType() {
  FLastErrorCode = 0;
  TPDFImage* image = CurrentImage();
  return image ? image->ImageType : 0;
}

int32_t TKavrel::ImageHorizontalResolution() {
  TPDFImage* image = CurrentImage();
  return image ? image->ResolutionX : 0;
}

int32_t TKavrel::ImageVerticalResolution() {
  TPDFImage* image = CurrentImage();
  return image ? image->ResolutionY : 0;
}

int32_t TKavrel::ImageResolutionUnits() {
  TPDFImage* image = CurrentImage();
  return image ? image->ResolutionUnit : 0;
}

int32_t TKavrel::ImageFillColor() {
  FLastErrorCode = 0;
  TPDFImage* image = CurrentImage();
  return image ? static_cast<int32_t>(image->FillColor) : 0;
}

// ---- Placing ---------------------------------------------------------------------------------------------

int32_t TKavrel::PlaceImage(const std::function<void(TPDFImage&)>& draw) {
  // Shared by the three plain drawing methods: it checks the selection once, so their lambdas
  // receive a valid image and can leave out the test.
  TPDFImage* image = CurrentImage();
  if (!image) return 0;
  // Page content refers to an image by its name in the page's resources, so the image is entered
  // there before anything is drawn.
  Document().PageTree()->AddImageResource(image);
  draw(*image);
  return 1;
}

int32_t TKavrel::DrawImage(double x, double y, double width, double height) {
  return PlaceImage([&](TPDFImage& image) {
    Document().PageTree()->Painter().DrawImage(&image, XToPoints(x), YToPoints(y), UnitsToPoints(width),
                                               UnitsToPoints(height));
  });
}

int32_t TKavrel::DrawScaledImage(double x, double y, double scale) {
  return PlaceImage([&](TPDFImage& image) {
    // The size comes from the pixels and is not converted from the document's units: an image 300
    // pixels wide at scale 0.5 is 150 points wide whatever the unit. Only the position is
    // converted.
    Document().PageTree()->Painter().DrawImage(&image, XToPoints(x), YToPoints(y), scale * image.Width,
                                               scale * image.Height);
  });
}

int32_t TKavrel::DrawRotatedImage(double x, double y, double width, double height, double angle) {
  return PlaceImage([&](TPDFImage& image) {
    // The angle is passed on unchanged; only position and size are converted to points.
    Document().PageTree()->Painter().DrawRotatedImage(&image, XToPoints(x), YToPoints(y), UnitsToPoints(width),
                                                      UnitsToPoints(height), angle);
  });
}

int32_t TKavrel::FitImage(int32_t horizontalAlign, int32_t verticalAlign, double x, double y, double boxWidth,
                          double boxHeight, int32_t rotation) {
  TPDFImage* image = CurrentImage();
  if (!image || horizontalAlign < 0 || horizontalAlign > 2 || verticalAlign < 0 || verticalAlign > 2 || rotation < 0 ||
      rotation > 3)
    return 0;
  double w = image->Width, h = image->Height;
  // Evens out pixels that are not square by changing the width alone: 1000 pixels at 200 by 100
  // resolution count as 500. A zero resolution skips this, which also avoids dividing by zero.
  if (image->ResolutionX != image->ResolutionY && image->ResolutionX != 0 && image->ResolutionY != 0)
    w = std::nearbyint(w * image->ResolutionY / image->ResolutionX);
  // An image of no pixels has no scale that fits it.
  if (w <= 0 || h <= 0) return 0;
  // Rotations 1 and 2 lay the image on its side, so its height runs across the box and its width
  // down it. Rotation 3 turns it upside down and keeps the sides as they are.
  const bool quarterTurn = rotation == 1 || rotation == 2;
  const double across = quarterTurn ? h : w, down = quarterTurn ? w : h;
  double X = XToPoints(x), Y = YToPoints(y);
  const double W = UnitsToPoints(boxWidth), H = UnitsToPoints(boxHeight);
  // The smaller ratio lets the whole image fit with its proportions kept. An image of 200 by 100
  // in a box of 100 by 100 points gets min(0.5, 1) = 0.5 and is drawn 100 by 50.
  const double s = std::min(W / across, H / down);
  if (horizontalAlign == 1)
    X += (W - across * s) / 2;
  else if (horizontalAlign == 2)
    X += W - across * s;
  // Y is the top edge and points grow upwards, so moving down means subtracting. With a box height
  // of 100 and a drawn height of 50, centring lowers Y by 25 and bottom alignment by 50.
  if (verticalAlign == 1)
    Y -= (H - down * s) / 2;
  else if (verticalAlign == 2)
    Y += -H + down * s;
  TPDFPageTree& tree = *Document().PageTree();
  tree.AddImageResource(image);
  // These are the sides before turning; across and down are the sides as seen in the box.
  const double iw = w * s, ih = h * s;
  TPDFPainter& painter = tree.Painter();
  if (rotation == 0) {
    painter.DrawImage(image, X, Y, iw, ih);
    return 1;
  }
  // The shifts below suit a counter-clockwise turn about the image's lower left corner, and bring
  // the turned image back under the top left corner (X, Y). For rotation 1 with sides 100 by 50,
  // the corner moves 50 right and 100 down, so the image covers 50 across and 100 down.
  double angle = 0;
  if (rotation == 1) {
    angle = 90;
    Y -= iw;
    X += ih;
  } else if (rotation == 2) {
    angle = -90;
  } else {
    angle = 180;
    X += iw;
  }
  painter.DrawRotatedImage(image, X, Y, iw, ih, angle);
  return 1;
}

// ---- Changing and saving ---------------------------------------------------------------------------------

int32_t TKavrel::SetImageMask(double min1, double min2, double min3, double max1, double max2, double max3) {
  TPDFImage* image = CurrentImage();
  if (!image) return 0;
  // The three lower bounds come first and then the three upper ones, not pairs; the values are
  // passed on as given.
  image->SetMask(min1, min2, min3, max1, max2, max3);
  return 1;
}

int32_t TKavrel::SetImageMaskCMYK(double min1, double min2, double min3, double min4, double max1, double max2,
                                  double max3, double max4) {
  TPDFImage* image = CurrentImage();
  if (!image) return 0;
  image->SetMaskCMYK(min1, min2, min3, min4, max1, max2, max3, max4);
  return 1;
}

int32_t TKavrel::SetImageAsMask(int32_t kind) {
  TPDFImage* image = CurrentImage();
  // Only kinds 1 and 2 are accepted. The result is then the image's own answer, so this can still
  // fail.
  if (!image || (kind != 1 && kind != 2)) return 0;
  return image->SetAsMask(kind);
}

int32_t TKavrel::SetImageMaskFromImage(TKavrelHandle maskImage) {
  TPDFImage* image = CurrentImage();
  TPDFImage* mask = FindImage(maskImage);
  // The selected image receives the mask, and the mask is found by its handle. It needs a
  // reference of its own, because the link is made by object number and generation.
  if (!image || !mask || !mask->ImageReference) return 0;
  const uint8_t kind = mask->GetMaskKind();
  // The other image must already have a mask kind; kind 0 is refused here.
  if (kind == 0) return 0;
  return image->SetMaskImage(mask->ImageReference->RefObjectNumber, mask->ImageReference->RefGeneration, kind) ? 1 : 0;
}

int32_t TKavrel::ReverseImage(int32_t reset) {
  TPDFImage* image = CurrentImage();
  if (!image) return 0;
  return image->Reverse(reset == 1) ? 1 : 0;
}

int32_t TKavrel::ReplaceImage(TKavrelHandle originalImage, TKavrelHandle newImage) {
  TPDFImage* original = FindImage(originalImage);
  TPDFImage* replacement = FindImage(newImage);
  // Both handles must belong to the selected document. The selected image plays no part and is not
  // changed here.
  if (!original || !replacement) return 0;
  return Document().PageTree()->ReplaceImage(original, replacement) ? 1 : 0;
}

int32_t TKavrel::SetImageOptional(TKavrelHandle group) {
  TPDFImage* image = CurrentImage();
  if (!image) return 0;
  // The group is checked before the image is touched, so a bad handle changes nothing.
  TPDFIndRef* reference = CheckOptionalContentGroup(group);
  if (!reference) return 0;
  image->SetOptionalContent(reference);
  return 1;
}

int32_t TKavrel::SaveImageToFile(const std::u16string& fileName) {
  TPDFImage* image = CurrentImage();
  return image ? image->SaveToFile(fileName) : 0;
}

int32_t TKavrel::SaveImageToStream(TStream& stream) {
  TPDFImage* image = CurrentImage();
  return image && image->SaveToStream(stream) ? 1 : 0;
}

int32_t TKavrel::SetJPEGQuality(int32_t quality) {
  // Out of range values are pulled to the nearest limit instead of being refused: 0 becomes 1 and
  // 150 becomes 100.
  FJPEGQuality = std::clamp(quality, 1, 100);
  return 1;
}

}  // namespace kavrel
