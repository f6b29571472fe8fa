// Shadings and patterns of the renderer over fuzzed shading objects. The first bytes choose the shading
// type (1 to 7), its colour space, its function (none, exponential, stitching, sampled from the data, a
// calculator program from the data), Extend and how it is painted ("sh" under a turned matrix, a shading
// pattern filling a path, a shading pattern stroking one, or inside a tiling cell); the text up to the
// first "~" is added to the shading's dictionary (so it may add or repeat Coords, Domain, Decode, the
// bits and the rest), and the bytes after it are the data of the mesh stream or of the function. Each
// input is drawn on a 40 x 40 bitmap.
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

const char* const kSpaces[] = {
    "/DeviceRGB",
    "/DeviceGray",
    "/DeviceCMYK",
    "[/Indexed /DeviceRGB 2 <FF000000FF000000FF>]",
    "[/Lab << /WhitePoint [0.9505 1 1.089] >>]",
    "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 1 0] /N 1 >>]",
    "[/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1 0 1] /C0 [0 0 0] /C1 [1 0 1] >>]",
    "[/ICCBased 9 0 R]",
};

// The function entry by its selector; data-based ones are object 8, a stream of the fuzzed data.
std::string FunctionEntry(uint8_t selector, int32_t inputs) {
  const std::string domain = inputs == 2 ? "[0 1 0 1]" : "[0 1]";
  switch (selector % 5) {
    case 0:
      return "";
    case 1:
      return "/Function << /FunctionType 2 /Domain " + domain + " /C0 [0 0 0] /C1 [1 0.5 1] /N 1.5 >>";
    case 2:
      return "/Function << /FunctionType 3 /Domain [0 1] /Bounds [0.4] /Encode [0 1 1 0] /Functions [<< "
             "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] >> << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] "
             "/C1 [1 1 0] >>] >>";
    default:
      return "/Function 8 0 R";
  }
}

std::string PageFile(std::string_view input) {
  const uint8_t type = static_cast<uint8_t>(1 + (input.size() > 0 ? static_cast<uint8_t>(input[0]) % 7 : 1));
  const uint8_t space = input.size() > 1 ? static_cast<uint8_t>(input[1]) % 8 : 0;
  const uint8_t function = input.size() > 2 ? static_cast<uint8_t>(input[2]) : 1;
  const uint8_t how = input.size() > 3 ? static_cast<uint8_t>(input[3]) % 4 : 0;
  std::string_view rest = input.size() > 4 ? input.substr(4) : std::string_view();
  const size_t cut = rest.find('~');
  const std::string entries(rest.substr(0, cut));
  const std::string_view data = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

  std::string dictionary = "/ShadingType " + std::to_string(type) + " /ColorSpace " + kSpaces[space] + " " +
                           FunctionEntry(function, type == 1 ? 2 : 1) + " " + entries;
  if (function & 0x80) dictionary += " /Extend [true true] /Background [0.2 0.4 0.6]";
  if (type == 2) dictionary += " /Coords [4 6 34 30]";
  if (type == 3) dictionary += " /Coords [20 20 2 26 22 18]";
  if (type == 1) dictionary += " /Matrix [30 0 0 30 5 5]";
  if (type >= 4)
    dictionary +=
        " /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /VerticesPerRow 3 /Decode [0 40 0 40 0 "
        "1 0 1 0 1 0 1]";
  std::string shading = type >= 4 ? Stream(dictionary, data) : "<< " + dictionary + " >>";
  const std::string functionData =
      (function % 5) == 3
          ? Stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [3 2] /BitsPerSample 8", data)
          : Stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", data);
  const char* const contents[] = {
      "q 0.9 0.3 -0.3 0.9 4 2 cm /Sh sh Q",
      "/Pattern cs /P scn 2 2 36 36 re f",
      "/Pattern CS /P SCN 6 w 4 4 m 36 30 l 10 36 l S",
      "/Pattern cs /T scn 0 0 40 40 re f",
  };
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 40] /Contents 4 0 R /Resources << /Shading << /Sh 5 0 R >> "
      "/Pattern << /P 6 0 R /T 7 0 R >> >> >>",
      Stream("", contents[how]),
      shading,
      "<< /PatternType 2 /Matrix [1 0 0 1 1 -1] /Shading 5 0 R >>",
      Stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 16 16] /XStep 14 /YStep 17 "
             "/Matrix [0.8 0.2 -0.2 0.8 3 3] /Resources << /Shading << /Sh 5 0 R >> >>",
             "q 0 0 12 12 re W n /Sh sh Q"),
      functionData,
      Stream("/N 3", ""),
  };
  return fuzz::PdfFileOfObjects(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  TPDFDocument document;
  if (!document.LoadFromString(PageFile(input))) return 0;
  TPDFDictionary* page = document.PageTree()->GetPage(1);
  if (!page) return 0;
  TPDFFontCollection fonts;
  TPDFRenderer renderer(&fonts);
  renderer.Page = page;
  renderer.Resolution = 72;
  try {
    renderer.RenderPage();
  } catch (const Exception&) {
    // A failure the engine reports ends the page; anything else reaches the fuzzer.
  }
  if (renderer.Bitmap.Width() != 40 || renderer.Bitmap.Height() != 40) __builtin_trap();
  if (renderer.Depth != 0) __builtin_trap();
  return 0;
}
