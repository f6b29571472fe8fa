// One page rendered at 150 dpi to a PNG file by the engine, beside pdftoppm and mutool, each as a whole
// process (start-up, loading the file, rendering one page, writing it, exit).
//
// What it measures: pages of the corpus's pdflatex, Google Docs, Arabic, CMYK-image, grayscale-image and
// GeoTopo files (with pages of patterns and of a transparency group): bench_render_call <file> <page> 150 <out.png>
// (TPDFPageRendering, PNG), "pdftoppm -r 150 -f N -l N -png" and "mutool draw -r 150 -o out.png file N" where
// installed. Every run is repeated KAVREL_BENCH_RENDER_RUNS times (3 by default) and the least CPU time (user + system)
// and the largest peak resident size are kept. The table gives both per program and page, and the engine's CPU time and
// peak memory over pdftoppm's (below 1: the engine is cheaper). A second table times the facade's Ghostscript
// methods beside the gs program (GhostscriptSection).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchPages.h"
#include "bench/BenchProcess.h"
#include "engine/facade/uKavrel.h"

using namespace kavrel::bench;

namespace {

// --- Ghostscript methods (begin) ---
// Each Ghostscript method of the facade as a whole process (bench_gs_call: the library check, then the
// method), beside the gs program with the same arguments on the same file (the facade's own command
// lines, argument 0 the gs program): page previews at 150 dpi as PNG (png16m) and JPEG, the PDF/A-2
// conversion (with the engine's PDFA_def.ps beside this program and the build's colour profile), and the
// linearized copy, which the facade has libqpdf write (judged against "qpdf --linearize" only; gs's own
// pdfwrite -dFastWebView=true is shown beside it).
const char* const kGhostscriptFiles[] = {
    "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf",
    "sample-files/011-google-doc-document/google-doc-document.pdf",
    "sample-files/003-pdflatex-image/pdflatex-image.pdf",
};

void GhostscriptSection(const std::string& corpus, const std::string& folder, int runs) {
  const std::string gs = FindProgram("gs"), qpdf = FindProgram("qpdf");
  if (gs.empty()) {
    std::printf("Ghostscript methods: gs is not installed\n");
    return;
  }
  const std::string out = folder + "/gs";
  const std::string definitionFile = kavrel::TKavrel::EngineModuleFolder() + "PDFA_def.ps";
  // The facade's command line, run by the gs program.
  auto byGs = [&](std::vector<std::string> arguments) {
    arguments[0] = gs;
    return arguments;
  };
  std::printf("\n%-44s %-19s %-19s %-19s %6s\n", "Ghostscript method (CPU time, peak memory)", "engine", "gs", "qpdf",
              "x cpu");
  double sumEngine = 0, sumPeer = 0;
  for (const char* f : kGhostscriptFiles) {
    const std::string file = corpus + "/" + f;
    const std::string name = std::string(f).substr(std::string(f).rfind('/') + 1);
    struct TRow {
      const char* Method;
      std::vector<std::string> Engine, Gs, Qpdf;
      bool QpdfWork;  // judged against the qpdf program only
    };
    const TRow rows[] = {
        {"png",
         {KAVREL_BENCH_GS_CALL, "png", file, out + ".png", "1", "150"},
         byGs(kavrel::TKavrel::GhostScriptPreviewArguments(file, out + ".png", "", 1, 150, 1)),
         {},
         false},
        {"jpeg",
         {KAVREL_BENCH_GS_CALL, "jpeg", file, out + ".jpg", "1", "150"},
         byGs(kavrel::TKavrel::GhostScriptPreviewArguments(file, out + ".jpg", "", 1, 150, 0)),
         {},
         false},
        {"pdfa",
         {KAVREL_BENCH_GS_CALL, "pdfa", file, out + "-a.pdf"},
         byGs(kavrel::TKavrel::GhostScriptPDFAArguments(file, out + "-a.pdf", definitionFile, KAVREL_PDFA_ICC_PROFILE)),
         {},
         false},
        {"linearize",
         {KAVREL_BENCH_GS_CALL, "linearize", file, out + "-l.pdf"},
         {gs, "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dFastWebView=true",
          "-sOutputFile=" + out + "-l.pdf", "-f" + file},
         qpdf.empty() ? std::vector<std::string>{}
                      : std::vector<std::string>{qpdf, "--linearize", file, out + "-q.pdf"},
         true},
    };
    for (const TRow& row : rows) {
      const TBest engine = Measure(row.Engine, runs), peer = Measure(row.Gs, runs);
      const TBest other = row.Qpdf.empty() ? TBest{} : Measure(row.Qpdf, runs);
      const std::string label = name + " " + row.Method;
      std::printf("%-44s %-19s %-19s %-19s", label.c_str(), Cell(engine).c_str(), Cell(peer).c_str(),
                  Cell(other).c_str());
      // The linearized copy is qpdf's work: judged against the qpdf program, and not at all without it.
      const TBest& judge = row.QpdfWork ? other : peer;
      if (engine.Ok && judge.Ok && judge.Cpu > 0) {
        std::printf(" %6.2f", engine.Cpu / judge.Cpu);
        sumEngine += engine.Cpu;
        sumPeer += judge.Cpu;
      }
      std::printf("\n");
    }
  }
  if (sumPeer > 0) std::printf("all Ghostscript methods: engine CPU time / peer's = %.2f\n", sumEngine / sumPeer);
}
// --- Ghostscript methods (end) ---

// --- EPS output (begin) ---
// Each page of kBenchPages written as EPS by the engine (bench_render_call <file> <page> 72 <out.eps> eps, through
// TPDFPageRendering) beside "pdftops -eps -f N -l N", both whole processes: CPU time, peak memory, the ratio of
// CPU times and the size of the EPS text of each.
void EPSSection(const std::string& corpus, const std::string& folder, int runs) {
  const std::string pdftops = FindProgram("pdftops");
  std::printf("\n%-58s %-19s %-19s %6s %9s %9s\n", "page as EPS (CPU time, peak memory)", "engine", "pdftops", "x cpu",
              "KB ours", "KB theirs");
  double sumEngine = 0, sumPeer = 0;
  const std::string ours = folder + "/ours.eps", theirs = folder + "/theirs.eps";
  for (const TBenchPage& p : kBenchPages) {
    const std::string file = corpus + "/" + p.File, page = std::to_string(p.Page);
    const TBest engine = Measure({KAVREL_BENCH_RENDER_CALL, file, page, "72", ours, "eps"}, runs);
    TBest peer;
    if (!pdftops.empty()) peer = Measure({pdftops, "-eps", "-f", page, "-l", page, file, theirs}, runs);
    auto kib = [](const std::string& path) {
      std::error_code error;
      const auto size = std::filesystem::file_size(path, error);
      return error ? 0.0 : static_cast<double>(size) / 1024;
    };
    const std::string name = std::string(p.File).substr(std::string(p.File).rfind('/') + 1) + " p" + page;
    std::printf("%-58s %-19s %-19s", name.c_str(), Cell(engine).c_str(), Cell(peer).c_str());
    if (engine.Ok && peer.Ok && peer.Cpu > 0) {
      std::printf(" %6.2f %9.0f %9.0f", engine.Cpu / peer.Cpu, kib(ours), kib(theirs));
      sumEngine += engine.Cpu;
      sumPeer += peer.Cpu;
    }
    std::printf("\n");
  }
  if (sumPeer > 0) std::printf("all pages as EPS: engine CPU time / pdftops's = %.2f\n", sumEngine / sumPeer);
}
// --- EPS output (end) ---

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
  for (const TBenchPage& p : kBenchPages) {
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
  GhostscriptSection(corpus, folder, runs);
  EPSSection(corpus, folder, runs);
  std::filesystem::remove_all(folder);
  return 0;
}
