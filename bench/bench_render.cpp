// One page rendered at 150 dpi to a PNG file by the engine, beside pdftoppm and mutool, each as a whole
// process (start-up, loading the file, rendering one page, writing it, exit).
//
// What it measures: pages of the corpus's pdflatex, Google Docs, Arabic, CMYK-image, grayscale-image and
// GeoTopo files (with pages of patterns and of a transparency group): bench_render_call <file> <page> 150 <out.png>
// (TPDFPageRendering, PNG), "pdftoppm -r 150 -f N -l N -png" and "mutool draw -r 150 -o out.png file N" where
// installed. Every run is repeated KAVREL_BENCH_RENDER_RUNS times (3 by default) and the least CPU time (user + system)
// and the largest peak resident size are kept. The table gives both per program and page, and the engine's CPU time and
// peak memory over pdftoppm's (below 1: the engine is cheaper).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"

using namespace kavrel::bench;

namespace {

struct TPage {
  const char* File;  // below the corpus folder
  int Page;
};

const TPage kPages[] = {
    {"sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 1},
    {"sample-files/011-google-doc-document/google-doc-document.pdf", 1},
    {"sample-files/015-arabic/habibi.pdf", 1},
    {"sample-files/023-cmyk-image/cmyk-image.pdf", 1},
    {"sample-files/019-grayscale-image/grayscale-image.pdf", 1},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 1},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 50},
    // Shading and tiling patterns, and a transparency group with a soft mask.
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 13},
    {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 24},
};

}  // namespace

int main() {
  const std::string corpus = KAVREL_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s\n", corpus.c_str());
    return 1;
  }
  const int runs = RunsFromEnvironment("KAVREL_BENCH_RENDER_RUNS");
  const std::string pdftoppm = FindProgram("pdftoppm"), mutool = FindProgram("mutool");
  char folder[] = "/tmp/kavrel-bench-render-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string out = std::string(folder) + "/page";
  std::printf("%-58s %-19s %-19s %-19s %6s %6s\n", "page (150 dpi, CPU time, peak memory)", "engine", "pdftoppm",
              "mutool", "x cpu", "x mem");
  double sumEngine = 0, sumPdftoppm = 0;
  for (const TPage& p : kPages) {
    const std::string file = corpus + "/" + p.File, page = std::to_string(p.Page);
    const TBest engine = Measure({KAVREL_BENCH_RENDER_CALL, file, page, "150", out + ".png"}, runs);
    TBest poppler, mu;
    if (!pdftoppm.empty())
      poppler = Measure({pdftoppm, "-r", "150", "-f", page, "-l", page, "-png", "-singlefile", file, out}, runs);
    if (!mutool.empty()) mu = Measure({mutool, "draw", "-q", "-r", "150", "-o", out + ".png", file, page}, runs);
    std::string name = std::string(p.File).substr(std::string(p.File).rfind('/') + 1) + " p" + page;
    std::printf("%-58s %-19s %-19s %-19s", name.c_str(), Cell(engine).c_str(), Cell(poppler).c_str(), Cell(mu).c_str());
    if (engine.Ok && poppler.Ok && poppler.Cpu > 0 && poppler.PeakKiB > 0) {
      std::printf(" %6.2f %6.2f", engine.Cpu / poppler.Cpu,
                  static_cast<double>(engine.PeakKiB) / static_cast<double>(poppler.PeakKiB));
      sumEngine += engine.Cpu;
      sumPdftoppm += poppler.Cpu;
    }
    std::printf("\n");
  }
  if (sumPdftoppm > 0) std::printf("all pages: engine CPU time / pdftoppm's = %.2f\n", sumEngine / sumPdftoppm);
  std::filesystem::remove_all(folder);
  return 0;
}
