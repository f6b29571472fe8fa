// Every image of a file decoded as a user's program decodes them: the whole process is timed, start-up,
// loading the file and exit included, as pdfimages is beside it.
//
// Usage: bench_images_call <file> <report>
// Every image XObject of the file is loaded and decoded (TPDFImageDecoder::LoadFromObject: filters, codec,
// colour conversion, masks) and drawn once onto a recording canvas (which builds the 32-bit image the
// renderer would draw); the report gets "<decoded> <images>", the number of images decoded and of image
// XObjects found. Exit code 0 on success, 1 when the file could not be loaded or the report not written,
// 2 for a wrong call.
#include <cstdio>
#include <exception>
#include <vector>

#include "bench/BenchImages.h"
#include "engine/document/uPDFDocument.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfClasses.h"

using namespace kavrel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <file> <report>\n", argv[0]);
    return 2;
  }
  size_t found = 0, decoded = 0;
  try {
    TFileStream input(argv[1]);
    TPDFDocument document;
    if (!document.LoadFromStream(input)) return 1;
    const std::vector<TPDFStream*> images = bench::ImageStreams(document);
    found = images.size();
    for (TPDFStream* image : images) {
      try {
        TPDFImageDecoder decoder;
        decoder.LoadFromObject(image);
        TPDFRecordingCanvas canvas;
        decoder.DrawOnCanvas(canvas, TFloatMatrix{});
        decoded += decoder.Decoded() ? 1 : 0;
      } catch (const Exception&) {
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  FILE* report = std::fopen(argv[2], "wb");
  if (!report) return 1;
  const bool written = std::fprintf(report, "%zu %zu\n", decoded, found) > 0;
  return std::fclose(report) == 0 && written ? 0 : 1;
}
