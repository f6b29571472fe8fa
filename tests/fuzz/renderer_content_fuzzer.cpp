// The renderer's content interpreter over content bytes: the input is the content of a small page whose
// resources hold graphics states, colour spaces (ICC-based, Separation with an exponential and a
// calculator tint transform, DeviceN, Indexed, CalRGB), a form that draws the page's content again (so
// the input also runs nested, and meets itself), a form that draws itself, and an image. Each input is
// drawn to a 48 x 48 bitmap, in full and in plain mode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kavrel;

namespace {

using fuzz::Stream;

std::string PageFile(std::string_view content) {
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 48] /Contents 4 0 R /Resources << "
      "/ExtGState << /G0 << /LW 3 /LC 1 /LJ 2 /CA 0.5 /ca 0.4 /BM /Multiply /SMask /None >> "
      "/G1 << /SMask << /S /Luminosity /G 6 0 R >> /Font [7 0 R 12] >> >> "
      "/ColorSpace << /CS0 [/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
      "/C1 [0 0.2 1 0] /N 1 >>] /CS1 [/Separation /Spot /DeviceRGB 8 0 R] /CS2 [/ICCBased 9 0 R] "
      "/CS3 [/DeviceN [/Cyan /Magenta] /DeviceCMYK 8 0 R] /CS4 [/Indexed /DeviceRGB 1 <FF000000FF00>] "
      "/CS5 [/CalRGB << /WhitePoint [1 1 1] >>] >> "
      "/XObject << /Fm0 5 0 R /Fm1 6 0 R /Im0 10 0 R >> >> >>",
      "",  // the content, object 4
      "",  // a form drawing the content again, object 5
      Stream("/Type /XObject /Subtype /Form /BBox [0 0 48 48] /Resources << /XObject << /Me 6 0 R >> >>",
             "0 0 1 rg 0 0 8 8 re f /Me Do"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      Stream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ dup 0.5 mul exch 1 exch sub }"),
      Stream("/N 3", ""),
      Stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
             std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12)),
  };
  std::vector<std::string> objects = bodies;
  objects[3] = Stream("", content);
  objects[4] = Stream("/Type /XObject /Subtype /Form /BBox [0 0 48 48] /Matrix [0.5 0 0 0.5 4 4]", content);
  return fuzz::PdfFileOfObjects(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  TPDFDocument document;
  if (!document.LoadFromString(PageFile(content))) return 0;
  TPDFDictionary* page = document.PageTree()->GetPage(1);
  if (!page) return 0;
  for (uint8_t full : {1, 0}) {
    TPDFFontCollection fonts;
    TPDFRenderer renderer(&fonts);
    renderer.Page = page;
    renderer.GDIPlusSettings.UseGDIPlus = full;
    renderer.Resolution = 72;
    try {
      renderer.RenderPage();
    } catch (const Exception&) {
      // A failure the engine reports (a calculator program dividing by zero, an image a decoder refuses)
      // ends the page; anything else reaches the fuzzer.
    }
    if (renderer.Bitmap.Width() != 48 || renderer.Bitmap.Height() != 48) __builtin_trap();
    if (renderer.Depth != 0) __builtin_trap();
  }
  // The text collection of the same page, in both word modes, and its outputs.
  for (const bool words : {false, true}) {
    TPDFFontCollection fonts;
    fonts.BuildRasterizers = true;
    TPDFRenderer renderer(&fonts);
    renderer.Page = page;
    renderer.Destination = TPDFRenderer::rdText;
    renderer.TextFunnel().WordMode = words;
    try {
      renderer.RenderPage();
    } catch (const Exception&) {
    }
    if (renderer.Depth != 0) __builtin_trap();
    std::string text;
    renderer.TextFunnel().GetCSVText(text);
    renderer.TextFunnel().GetPlainText(text);
    if (text.size() < 2) __builtin_trap();
  }
  return 0;
}
