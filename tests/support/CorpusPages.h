// The pages of the shared corpus that the drawing tests compare with pdftoppm: text of several font kinds,
// vector drawing, images of several filters and colour spaces, shadings, shading and tiling patterns,
// transparency groups, soft masks and translucent fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrel::test {

struct TCorpusPage {
  const char* File;  // below the corpus folder
  int32_t Page;      // 1-based
  const char* What;  // what the page exercises
};

inline constexpr TCorpusPage kPages[] = {
    {"sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 2, "pdflatex text, Type 1 fonts"},
    {"sample-files/003-pdflatex-image/pdflatex-image.pdf", 1, "DCT RGB image beside text"},
    {"sample-files/019-grayscale-image/grayscale-image.pdf", 1, "Flate image in an ICC gray space"},
    {"sample-files/023-cmyk-image/cmyk-image.pdf", 1, "Flate image, Indexed over DeviceCMYK"},
    {"sample-files/011-google-doc-document/google-doc-document.pdf", 1,
     "Type 3 and CID TrueType fonts, images with soft-mask images, table rules"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 40, "Type 3 font, drawings in forms"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 50, "dense vector drawing in a form"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 97, "coloured vector drawing in forms"},
    {"sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 1, "TrueType text"},
    {"sample-files/013-reportlab-overlay/reportlab-overlay.pdf", 1, "TrueType and standard Type 1 text"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 1, "axial and radial shadings"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 13, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 23, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 32, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 33, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 39, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 42, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 43, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 48, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 55, "patterns"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 79, "patterns"},
    {"qpdf/qpdf/qtest/qpdf/i3.pdf", 1, "isolated groups under luminosity soft masks"},
    {"qpdf/qpdf/qtest/qpdf/nested-images.pdf", 1, "an alpha soft mask over an image"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 24, "a page group"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 57, "fills at ca 0.5"},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 81, "fills and strokes at ca 0.5"},
};

// Every PDF file of the corpus, as paths below the corpus folder: the parameters of tests that take one
// corpus file a test, so that the shards of a test executable share the corpus.
std::vector<std::string> CorpusPdfFiles();
// The name of such a test: its index and the file's name with every character other than a letter or a
// digit made "_".
std::string CorpusFileTestName(const ::testing::TestParamInfo<std::string>& info);

}  // namespace kavrel::test
