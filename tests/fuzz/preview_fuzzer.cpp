// The quick page preview over fuzzed bytes: the input is the entries of a font dictionary (FirstChar,
// LastChar, Widths), a NUL, the kept data of an image (read as BMP data, and as JPEG data by a second
// image of that kind), a NUL, and the page content. The page's resources hold the fuzzed font as /F1 and
// a well-formed one as /F2; the images are named /Im1 (BMP) and /Im2 (JPEG). Each input is previewed at
// 40 x 50 pixels of a 612 x 792 page and at 7 x 3 of a page of 1 x 1 point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/images/uPDFImage.h"
#include "engine/render/uPDFPreview.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kavrel;

namespace {

std::string PageFile(std::string_view fontEntries) {
  return fuzz::PdfFileOfObjects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
      "/F1 << /Type /Font " +
          std::string(fontEntries) + " >> /F2 5 0 R >> >> >>",
      "<< /Length 0 >>\nstream\n\nendstream",
      "<< /Type /Font /FirstChar 32 /LastChar 126 /Widths [278 278 355 556 556 889] >>",
  });
}

// Splits off the part before the next NUL (the rest when there is none).
std::string_view Part(std::string_view& input) {
  const size_t end = input.find('\0');
  const std::string_view part = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view font = Part(input);
  const std::string_view imageData = Part(input);
  const std::string_view content = input;

  TPDFDocument document;
  // Fuzzed entries that break the page dictionary leave a page without the fuzzed font.
  if (!document.LoadFromString(PageFile(font)) && !document.LoadFromString(PageFile(""))) return 0;
  TPDFPageTree* tree = document.PageTree();
  if (!tree || !tree->SelectedPage()) return 0;

  // Two images with kept data, their data then replaced by the fuzzed bytes.
  document.SetNeedImagePreview(true);
  TBitmap pixel;
  pixel.SetSize(1, 1);
  TMemoryStream bmp(pixel.SaveToBMP());
  TPDFImage* bitmapImage = document.AddImage(bmp, 1, 0);
  TMemoryStream bmp2(pixel.SaveToBMP());
  TPDFImage* jpegImage = document.AddImage(bmp2, 1, 0);
  if (!bitmapImage || !jpegImage) __builtin_trap();
  bitmapImage->ResourceName = "Im1";
  bitmapImage->StoredData = std::string(imageData);
  jpegImage->ResourceName = "Im2";
  jpegImage->ImageType = 1;
  jpegImage->StoredData = std::string(imageData);

  struct TCase {
    int32_t Width, Height;
    double PageWidth, PageHeight;
  };
  for (const TCase c : {TCase{40, 50, 612, 792}, TCase{7, 3, 1, 1}}) {
    TPDFPreview preview(tree->GetPageResources(), {bitmapImage, jpegImage});
    preview.SetJPEGQuality(50);
    std::string jpeg;
    try {
      preview.RenderToJPEG(c.Width, c.Height, jpeg, content, c.PageHeight, c.PageWidth);
    } catch (const Exception&) {
      __builtin_trap();  // sizes in bounds are always drawn and written
    }
    if (jpeg.size() < 4 || static_cast<uint8_t>(jpeg[0]) != 0xFF || static_cast<uint8_t>(jpeg[1]) != 0xD8)
      __builtin_trap();
    for (const char* name : {"F1", "F2", "F3"}) {
      for (const double w : preview.FontWidths(name))
        if (!(w == w)) __builtin_trap();  // never NaN
    }
  }
  return 0;
}
