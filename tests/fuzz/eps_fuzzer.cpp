// The renderer's EPS destination over content bytes: the input is the content of a small page whose
// resources hold a form with a Matrix and a BBox (drawing the content again, so it also runs nested), an
// image with a soft mask, a direct image stream, a tiling and a shading pattern, a shading, a soft mask
// and a blend mode, and a Separation colour whose colorant name holds PostScript delimiters. Each input is
// written as EPS, upright and turned, and the text is checked to be whole: its header and its end, its q
// and Q paired, and the colorant never outside its string.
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

std::string PageFile(std::string_view content, int rotate) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 40] /Rotate " + std::to_string(rotate) +
          " /Contents 4 0 R /Resources << "
          "/ExtGState << /G0 << /LW 3 /LC 7 /LJ -2 /ca 0.5 /BM /Multiply >> "
          "/G1 << /SMask << /S /Luminosity /G 6 0 R >> >> /G2 << /SMask /None /BM /Normal >> >> "
          "/ColorSpace << /CS0 [/Separation /Go#29ld#0A#28 /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
          "/C0 [0 0 0 0] /C1 [0 0.2 1 0] /N 1 >>] /CS1 [/Pattern /DeviceRGB] >> "
          "/Pattern << /P0 8 0 R /P1 << /PatternType 2 /Shading 9 0 R >> >> "
          "/Shading << /Sh0 9 0 R >> "
          "/XObject << /Fm0 5 0 R /Fm1 6 0 R /Im0 7 0 R /Im1 " +
          Stream("/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x10\xF0") +
          " >> >> >>",
      "",  // the content, object 4
      "",  // a form drawing the content again, object 5
      Stream("/Type /XObject /Subtype /Form /BBox [0 0 48 40] /Group << /S /Transparency >>",
             "0 0 1 rg 0 0 20 20 re f"),
      Stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
             "/SMask 10 0 R",
             std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12)),
      Stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /Resources << >>",
             "1 0 0 rg 0 0 2 2 re f"),
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 48 0] /Function << /FunctionType 2 /Domain [0 1] "
      "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true true] >>",
      Stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string("\x00\x80\xFF\x40", 4)),
  };
  objects[3] = Stream("", content);
  objects[4] = Stream("/Type /XObject /Subtype /Form /BBox [2 2 40 30] /Matrix [0.5 0 0 0.5 4 4]", content);
  return fuzz::PdfFileOfObjects(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  for (int rotate : {0, 90}) {
    TPDFDocument document;
    if (!document.LoadFromString(PageFile(content, rotate))) return 0;
    TPDFDictionary* page = document.PageTree()->GetPage(1);
    if (!page) return 0;
    TPDFFontCollection fonts;
    TPDFRenderer renderer(&fonts);
    renderer.Page = page;
    renderer.Destination = TPDFRenderer::rdEPS;
    bool done = false;
    try {
      renderer.RenderPage();
      done = true;
    } catch (const Exception&) {
      // A failure the engine reports ends the page; anything else reaches the fuzzer.
    }
    if (renderer.Depth != 0) __builtin_trap();
    const std::string& eps = renderer.EPSCanvas.Text();
    if (eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0) != 0) __builtin_trap();
    if (done && !eps.ends_with("\r\n%%EOF\r\n")) __builtin_trap();
    // Every q has its Q and no Q comes before its q: a Q too many would restore a state of the document
    // that includes the EPS.
    if (done) {
      int64_t open = 0;
      for (size_t at = eps.find("\r\n"); at != std::string::npos; at = eps.find("\r\n", at + 1)) {
        const std::string_view line = std::string_view(eps).substr(at + 2, 3);
        if (line == "q\r\n") ++open;
        if (line == "Q\r\n" && --open < 0) __builtin_trap();
      }
      if (open != 0) __builtin_trap();
    }
    // The colorant's ")" and line break stay inside its string.
    if (eps.find("Go)ld") != std::string::npos || eps.find("ld\n(") != std::string::npos) __builtin_trap();
  }
  return 0;
}
