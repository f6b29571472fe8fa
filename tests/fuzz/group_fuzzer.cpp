// Transparency groups and soft masks over fuzzed dictionaries: the input holds, split at its first two NUL
// bytes, the entries of a graphics state (blend mode, alphas, a soft mask dictionary whose group, backdrop
// colour and transfer function it names), the entries of a form with its Group dictionary, and the
// form's content. A page of 48 x 48 points draws the form, a fill and an image under that state, and a
// mask group that draws the form again; each input is drawn to a bitmap and through a caller's canvas.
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

std::string PageFile(std::string_view state, std::string_view form, std::string_view content) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 48] /Contents 4 0 R /Resources << "
      "/ExtGState << /S << " +
          std::string(state) +
          " >> /N << /SMask /None /BM /Normal /ca 1 >> >> /XObject << /Fm 5 0 R /Im 8 0 R >> >> >>",
      Stream("",
             "0.2 0.6 0.9 rg 0 0 48 48 re f /S gs /Fm Do 1 0 0 rg 4 4 20 20 re f q 30 0 0 30 10 10 cm /Im Do Q "
             "/N gs /Fm Do"),
      Stream("/Type /XObject /Subtype /Form /BBox [0 0 48 48] " + std::string(form) +
                 " /Resources << /ExtGState << /S 9 0 R >> /XObject << /Me 5 0 R /G 6 0 R /Im 8 0 R >> >>",
             content),
      // Mask groups: 6 draws the form again, 7 is a plain gray group.
      Stream("/Type /XObject /Subtype /Form /BBox [0 0 48 48] /Group << /S /Transparency /CS /DeviceGray >> "
             "/Resources << /XObject << /Fm 5 0 R >> >>",
             "0.7 g 0 0 30 48 re f /Fm Do"),
      Stream("/Type /XObject /Subtype /Form /BBox [8 8 40 40] /Group << /S /Transparency >>", "0.5 g 0 0 48 48 re f"),
      Stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
             std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12)),
      "<< /Type /ExtGState " + std::string(state) + " >>",
      "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>",
  };
  return fuzz::PdfFileOfObjects(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\0');
  const size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  const std::string_view state = input.substr(0, first);
  const std::string_view form =
      first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1);
  const std::string_view content = second == std::string_view::npos ? std::string_view() : input.substr(second + 1);
  TPDFDocument document;
  if (!document.LoadFromString(PageFile(state, form, content))) return 0;
  TPDFDictionary* page = document.PageTree()->GetPage(1);
  if (!page) return 0;
  for (const bool caller : {false, true}) {
    TPDFFontCollection fonts;
    TPDFRenderer renderer(&fonts);
    renderer.Page = page;
    TBitmap target;
    target.SetSize(48, 48);
    try {
      TCanvas canvas(target);
      if (caller) {
        renderer.Canvas = &canvas;
        renderer.Destination = TPDFRenderer::rdCanvas;
      }
      renderer.RenderPage();
    } catch (const Exception&) {
      // A failure the engine reports ends the page; anything else reaches the fuzzer.
    }
    if (!caller && (renderer.Bitmap.Width() != 48 || renderer.Bitmap.Height() != 48)) __builtin_trap();
    if (renderer.Depth != 0) __builtin_trap();
  }
  return 0;
}
