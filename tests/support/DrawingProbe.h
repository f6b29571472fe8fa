// What outside tools see of drawn page content: Ghostscript's bounding box of a page, the words
// pdftotext places with their boxes, its layout text, and the barcodes zbarimg reads from a rendering.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel::test {

// A box in points, page origin at the bottom left.
struct TToolBox {
  double Left = 0;
  double Bottom = 0;
  double Right = 0;
  double Top = 0;
};

// The high-resolution bounding box of what the page draws (`gs -sDEVICE=bbox`); nothing when Ghostscript
// fails or the page draws nothing.
std::optional<TToolBox> GhostscriptBBox(const std::string& pdfFile, int page = 1);

// One word of `pdftotext -bbox`: its text and box in points with y from the top of the page, as the tool
// gives it.
struct TToolWord {
  std::string Text;
  double XMin = 0;
  double YMin = 0;
  double XMax = 0;
  double YMax = 0;
};
// The words of a page in the tool's order; empty when the tool fails.
std::vector<TToolWord> ToolWords(const std::string& pdfFile, int page = 1);

// `pdftotext -layout` of one page; empty when the tool fails.
std::string ToolLayoutText(const std::string& pdfFile, int page = 1);

// The symbols zbarimg reads from page 1 rendered by `pdftoppm -r resolution`, each as "TYPE:data" (for
// example "EAN-13:4006381333931"), in the tool's order; nothing when a tool fails to run. With an area
// (points, origin at the bottom left of a page pageHeight high) only that part of the page is rendered
// and read, which costs a fraction of the whole page.
std::optional<std::vector<std::string>> ZbarSymbols(const std::string& pdfFile, int resolution = 300,
                                                    const std::optional<TToolBox>& area = std::nullopt,
                                                    double pageHeight = 792);

}  // namespace kavrel::test
