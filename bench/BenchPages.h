// The corpus pages the rendering and text benchmarks time: pdflatex, Google Docs, Arabic, CMYK-image,
// grayscale-image and GeoTopo pages; the last two hold shading and tiling patterns and a transparency group
// with a soft mask, which the text benchmark leaves out (kTextPageCount).
#pragma once

#include <cstddef>

namespace kavrel::bench {

struct TBenchPage {
  const char* File;  // below the corpus folder
  int Page;
};

inline constexpr TBenchPage kBenchPages[] = {
    {"sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 1},
    {"sample-files/011-google-doc-document/google-doc-document.pdf", 1},
    {"sample-files/015-arabic/habibi.pdf", 1},
    {"sample-files/023-cmyk-image/cmyk-image.pdf", 1},
    {"sample-files/019-grayscale-image/grayscale-image.pdf", 1},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 1},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 50},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 13},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 24},
};
inline constexpr size_t kTextPageCount = 7;

}  // namespace kavrel::bench
