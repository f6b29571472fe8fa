// The plain text of one page taken by the engine, beside pdftotext and mutool, each as a whole process
// (start-up, loading the file, extracting one page's text, writing it, exit).
//
// What it measures: the pages bench_render renders, of the corpus's pdflatex, Google Docs, Arabic,
// CMYK-image, grayscale-image and GeoTopo files: bench_text_call <file> <page> <out.txt>
// (TPDFPageRendering.GetPageText, plain text), "pdftotext -f N -l N file out.txt" and "mutool draw -F txt
// -o out.txt file N" where installed. Every run is repeated KAVREL_BENCH_TEXT_RUNS times (3 by default)
// and the least CPU time (user + system) and the largest peak resident size are kept. The table gives
// both per program and page, and the engine's CPU time and peak memory over pdftotext's (below 1: the
// engine is cheaper). A second table times the direct-access text of the same pages in its modes 0 to 2
// (bench_text_call <file> <page> <out.txt> d0..d2: TSmartPDFDocument.ExtractPageText, which reads the
// pages' fonts with their programs' encodings). KAVREL_BENCH_TEXT_CALL in the environment names another
// build's bench_text_call to time instead (the same pages measured for an older engine). Every row is
// written as soon as it is measured.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench/BenchPages.h"
#include "bench/BenchProcess.h"

using namespace kavrel::bench;

int main() {
  const std::string corpus = KAVREL_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s\n", corpus.c_str());
    return 1;
  }
  const int runs = RunsFromEnvironment("KAVREL_BENCH_TEXT_RUNS");
  const char* other = std::getenv("KAVREL_BENCH_TEXT_CALL");
  const std::string call = other && *other ? other : KAVREL_BENCH_TEXT_CALL;
  const std::string pdftotext = FindProgram("pdftotext"), mutool = FindProgram("mutool");
  char folder[] = "/tmp/kavrel-bench-text-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string out = std::string(folder) + "/page";
  std::printf("%-58s %-19s %-19s %-19s %6s %6s\n", "page text (CPU time, peak memory)", "engine", "pdftotext", "mutool",
              "x cpu", "x mem");
  double sumEngine = 0, sumPdftotext = 0;
  for (const TBenchPage& p : std::span(kBenchPages, kTextPageCount)) {
    const std::string file = corpus + "/" + p.File, page = std::to_string(p.Page);
    const TBest engine = Measure({call, file, page, out + ".txt"}, runs);
    TBest poppler, mu;
    if (!pdftotext.empty()) poppler = Measure({pdftotext, "-f", page, "-l", page, file, out + ".txt"}, runs);
    if (!mutool.empty()) mu = Measure({mutool, "draw", "-q", "-F", "txt", "-o", out + ".txt", file, page}, runs);
    std::string name = std::string(p.File).substr(std::string(p.File).rfind('/') + 1) + " p" + page;
    std::printf("%-58s %-19s %-19s %-19s", name.c_str(), Cell(engine).c_str(), Cell(poppler).c_str(), Cell(mu).c_str());
    if (engine.Ok && poppler.Ok && poppler.Cpu > 0 && poppler.PeakKiB > 0) {
      std::printf(" %6.2f %6.2f", engine.Cpu / poppler.Cpu,
                  static_cast<double>(engine.PeakKiB) / static_cast<double>(poppler.PeakKiB));
      sumEngine += engine.Cpu;
      sumPdftotext += poppler.Cpu;
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  if (sumPdftotext > 0) std::printf("all pages: engine CPU time / pdftotext's = %.2f\n", sumEngine / sumPdftotext);
  std::printf("\n%-58s %-19s %-19s %-19s\n", "direct-access text (CPU time, peak memory)", "mode 0", "mode 1",
              "mode 2");
  for (const TBenchPage& p : std::span(kBenchPages, kTextPageCount)) {
    const std::string file = corpus + "/" + p.File, page = std::to_string(p.Page);
    std::string name = std::string(p.File).substr(std::string(p.File).rfind('/') + 1) + " p" + page;
    std::printf("%-58s", name.c_str());
    for (const char* mode : {"d0", "d1", "d2"})
      std::printf(" %-19s", Cell(Measure({call, file, page, out + ".txt", mode}, runs)).c_str());
    std::printf("\n");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
