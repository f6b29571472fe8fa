// What outside tools see of optional content in a saved file: the page rendered in gray by pdftoppm, and
// the catalog's OCProperties as qpdf's JSON gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::test {

// A gray raster: one byte a pixel, rows from the top.
struct TGrayRaster {
  int Width = 0;
  int Height = 0;
  double Resolution = 0;  // pixels per inch
  std::vector<uint8_t> Pixels;
  // The mean gray (0 black .. 255 white) of the pixels inside a rectangle given in points of a page whose
  // origin is the bottom left corner; -1 when the rectangle holds no pixel.
  double MeanGray(double left, double bottom, double width, double height) const;
};

// Page 1 of the file rendered by `pdftoppm -r resolution -gray`; nothing when pdftoppm fails or its
// output is no binary gray map.
std::optional<TGrayRaster> RenderGray(const std::string& pdfFile, int resolution);

// The file's OCProperties as qpdf --json shows it, one line a key, the groups by their Name:
//   ocgs=A,B,C  order=A,B,C  base=/ON  on=none  off=B
// ("none" for a missing array or BaseState). Nothing when qpdf or python3 fails.
std::optional<std::string> OCPropertiesSummary(const std::string& pdfFile);

}  // namespace kavrel::test
