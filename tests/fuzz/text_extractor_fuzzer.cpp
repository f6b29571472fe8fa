// The direct text extractor over content bytes: plain text and CSV lines, without resources and with a
// small resource dictionary whose fonts give standard widths, a Differences encoding without a blank at
// code 32 and widths of their own, a direct font dictionary, and a Type0 font with a ToUnicode CMap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/render/uPDFExtractor.h"
#include "platform/pfClasses.h"

using namespace kavrel;

namespace {

// A file with classic cross-reference table whose page (object 3) holds the resources.
std::string ResourceFile() {
  const std::string cmap =
      "1 begincodespacerange <0000> <FFFF> endcodespacerange 3 beginbfchar <0001> <0048> <0002> <0069> "
      "<0041> <00660066> endbfchar";
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R /F2 5 0 R /F3 6 0 R "
      "/F4 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Narrow /FirstChar 32 /LastChar 66 /Widths [250 100 500] "
      "/Encoding << /Differences [32 /A 66 /space] >> >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Composite /Encoding /Identity-H /DescendantFonts [7 0 R] "
      "/ToUnicode 8 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Composite /DW 1000 >>",
      "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
  };
  std::string text = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t table = text.size();
  text += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string digits = std::to_string(offset);
    text += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  text += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(table) + "\n%%EOF\n";
  return text;
}

struct TResources {
  TResources() : File(ResourceFile()), Reader(&File) {
    if (auto* page = PDFCast<TPDFDictionary>(Reader.ReadObject(3)))
      Dictionary = PDFCast<TPDFDictionary>(page->GetValue("Resources", false));
  }
  TMemoryStream File;
  TSmartPDFReader Reader;
  TPDFDictionary* Dictionary = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TResources resources;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  // What one run reads of the file goes to an owner of its own, so that runs do not accumulate objects.
  TPDFStructure run;
  auto read = [&](TPDFIndRef* reference) { return resources.Reader.ReadObject(reference->RefObjectNumber, &run); };
  TPDFFontCollection fonts;
  fonts.OnResolve = read;
  std::string text;
  for (TPDFDictionary* dictionary : {static_cast<TPDFDictionary*>(nullptr), resources.Dictionary}) {
    TPDFExtractor extractor(dictionary, &fonts);
    extractor.OnResolve = read;
    for (int32_t mode : {TPDFExtractor::kPlainText, TPDFExtractor::kCSV}) {
      extractor.ExtractText(content, mode, text);
      if (text.size() > TPDFExtractor::ResultLimit(size)) __builtin_trap();
    }
  }
  return 0;
}
