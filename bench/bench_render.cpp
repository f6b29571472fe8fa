// One page rendered to a PNG file by the engine, beside pdftoppm and mutool, each as a whole process
// (start-up, loading the file, rendering one page, writing it, exit).
//
// What it measures: pages of the corpus's pdflatex, Google Docs, Arabic, CMYK-image, grayscale-image and
// GeoTopo files (with pages of patterns and of a transparency group), at 72 and 150 dpi:
// bench_render_call <file> <page> <dpi> <out.png> (TPDFPageRendering, PNG), "pdftoppm -r DPI -f N -l N -png"
// and "mutool draw -r DPI -o out.png file N" where installed. Every run is repeated KAVREL_BENCH_RENDER_RUNS
// times (3 by default) and the least CPU time (user + system) and the largest peak resident size are kept.
// The table gives both per program and page, and the engine's CPU time and peak memory over each reader's
// (below 1: the engine is cheaper), then the median, geometric mean and 90th percentile of those ratios.
//
// A second table does the same over the first page of every PDF file below ../shared/wide (the folder
// beside the corpus; the table is left out, with a line that says so, when it is missing), at 72 and
// 150 dpi; the pages where a reader fails (or the engine does) are left out of that reader's ratios and
// counted. KAVREL_BENCH_WIDE_FILES=n takes the first n files only (in name order; 0 leaves the table
// out), which is what bounds the run: 348 files x 2 resolutions x 3 programs x the runs.
// Every process is stopped after KAVREL_BENCH_RENDER_TIMEOUT seconds (60 by default), and then counts as
// failed and timed out.
//
// A third table writes each page as EPS beside pdftops (EPSSection), and the last times the facade's
// Ghostscript methods beside the gs program (GhostscriptSection).
#include <algorithm>
#include <cctype>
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
void EPSSection(const std::string& corpus, const std::string& folder, int runs, double limit) {
  const std::string pdftops = FindProgram("pdftops");
  std::printf("\n%-58s %-19s %-19s %6s %9s %9s %6s\n", "page as EPS (CPU time, peak memory)", "engine", "pdftops",
              "x cpu", "KB ours", "KB theirs", "x size");
  double sumEngine = 0, sumPeer = 0, worstCpu = 0, worstSize = 0;
  const std::string ours = folder + "/ours.eps", theirs = folder + "/theirs.eps";
  for (const TBenchPage& p : kBenchPages) {
    const std::string file = corpus + "/" + p.File, page = std::to_string(p.Page);
    const TBest engine = Measure({KAVREL_BENCH_RENDER_CALL, file, page, "72", ours, "eps"}, runs, limit);
    TBest peer;
    if (!pdftops.empty()) peer = Measure({pdftops, "-eps", "-f", page, "-l", page, file, theirs}, runs, limit);
    auto kib = [](const std::string& path) {
      std::error_code error;
      const auto size = std::filesystem::file_size(path, error);
      return error ? 0.0 : static_cast<double>(size) / 1024;
    };
    const std::string name = std::string(p.File).substr(std::string(p.File).rfind('/') + 1) + " p" + page;
    std::printf("%-58s %-19s %-19s", name.c_str(), Cell(engine).c_str(), Cell(peer).c_str());
    if (engine.Ok && peer.Ok && peer.Cpu > 0) {
      const double size = kib(theirs) > 0 ? kib(ours) / kib(theirs) : 0;
      std::printf(" %6.2f %9.0f %9.0f %6.2f", engine.Cpu / peer.Cpu, kib(ours), kib(theirs), size);
      sumEngine += engine.Cpu;
      sumPeer += peer.Cpu;
      worstCpu = std::max(worstCpu, engine.Cpu / peer.Cpu);
      worstSize = std::max(worstSize, size);
    }
    std::printf("\n");
  }
  if (sumPeer > 0)
    std::printf("all pages as EPS: engine CPU time / pdftops's = %.2f; the most on one page: %.2f x CPU, %.2f x size\n",
                sumEngine / sumPeer, worstCpu, worstSize);
}
// --- EPS output (end) ---

// ---- Ratios over the readers (begin) ----
// The engine's CPU time and peak memory over one reader's, page by page, and the pages left out.
struct TReaderRatios {
  std::vector<double> Cpu, Memory;
  int Failed = 0, TimedOut = 0;  // pages the reader failed on, of them stopped at the time limit
};

// One page: the engine's measurement over the reader's; a page the engine failed on is counted by the
// caller and left out here.
void AddRatios(TReaderRatios& ratios, const TBest& engine, const TBest& reader) {
  if (!engine.Ok) return;
  if (!reader.Ok) {
    ++ratios.Failed;
    ratios.TimedOut += reader.TimedOut;
    return;
  }
  // A CPU time below the clock's grain counts as one microsecond.
  ratios.Cpu.push_back(std::max(engine.Cpu, 1e-6) / std::max(reader.Cpu, 1e-6));
  if (engine.PeakKiB > 0 && reader.PeakKiB > 0)
    ratios.Memory.push_back(static_cast<double>(engine.PeakKiB) / static_cast<double>(reader.PeakKiB));
}

void PrintRatios(const char* reader, const TReaderRatios& ratios) {
  const TRatioSummary cpu = Summarise(ratios.Cpu), memory = Summarise(ratios.Memory);
  std::printf(
      "  engine / %-8s %4zu pages: CPU median %.2f geomean %.2f p90 %.2f; peak memory median %.2f geomean "
      "%.2f p90 %.2f; %d left out (reader failed, %d of them timed out)\n",
      reader, cpu.Count, cpu.Median, cpu.GeometricMean, cpu.P90, memory.Median, memory.GeometricMean, memory.P90,
      ratios.Failed, ratios.TimedOut);
}

// The ratio cells of one page: CPU and memory over pdftoppm's and over mutool's.
void PrintRatioCells(const TBest& engine, const TBest& poppler, const TBest& mu) {
  for (const TBest* reader : {&poppler, &mu}) {
    if (engine.Ok && reader->Ok && reader->Cpu > 0 && reader->PeakKiB > 0)
      std::printf(" %6.2f %6.2f", engine.Cpu / reader->Cpu,
                  static_cast<double>(engine.PeakKiB) / static_cast<double>(reader->PeakKiB));
    else
      std::printf(" %6s %6s", "-", "-");
  }
}

struct TReaders {
  std::string Pdftoppm, Mutool;
};

struct TPageRuns {
  TBest Engine, Poppler, Mu;
};

TPageRuns MeasurePage(const TReaders& readers, const std::string& file, int page, int dpi, const std::string& out,
                      int runs, double limit) {
  const std::string number = std::to_string(page), resolution = std::to_string(dpi);
  TPageRuns r;
  r.Engine = Measure({KAVREL_BENCH_RENDER_CALL, file, number, resolution, out + ".png"}, runs, limit);
  if (!readers.Pdftoppm.empty())
    r.Poppler =
        Measure({readers.Pdftoppm, "-r", resolution, "-f", number, "-l", number, "-png", "-singlefile", file, out},
                runs, limit);
  if (!readers.Mutool.empty())
    r.Mu = Measure({readers.Mutool, "draw", "-q", "-r", resolution, "-o", out + ".png", file, number}, runs, limit);
  return r;
}

// The engine's failures on a set of pages and its ratios over each reader's.
struct TPageSetRatios {
  int Pages = 0, EngineFailed = 0, EngineTimedOut = 0;
  TReaderRatios Poppler, Mu;
  void Add(const TPageRuns& r) {
    ++Pages;
    if (!r.Engine.Ok) {
      ++EngineFailed;
      EngineTimedOut += r.Engine.TimedOut;
    }
    AddRatios(Poppler, r.Engine, r.Poppler);
    AddRatios(Mu, r.Engine, r.Mu);
  }
  void Print(const char* what, int dpi, const TReaders& readers) const {
    std::printf("%s at %d dpi: %d pages, the engine failed on %d (%d timed out)\n", what, dpi, Pages, EngineFailed,
                EngineTimedOut);
    if (!readers.Pdftoppm.empty()) PrintRatios("pdftoppm", Poppler);
    if (!readers.Mutool.empty()) PrintRatios("mutool", Mu);
  }
};
// ---- Ratios over the readers (end) ----

// ---- The wide table (begin) ----
// The first page of every PDF file below the folder, in name order, at most `limit` files.
std::vector<std::string> WideFiles(const std::string& folder, int limit) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string extension = it->path().extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".pdf" && it->is_regular_file(error)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.size() > static_cast<size_t>(limit)) files.resize(static_cast<size_t>(limit));
  return files;
}

void WideSection(const std::string& corpus, const TReaders& readers, const std::string& out, int runs, double limit) {
  std::filesystem::path beside(corpus);
  if (beside.filename().empty()) beside = beside.parent_path();  // a trailing "/"
  const std::string folder = (beside.parent_path() / "wide").lexically_normal().string();
  const int count = NumberFromEnvironment("KAVREL_BENCH_WIDE_FILES", 1 << 20, 0, 1 << 20);
  if (count == 0) {
    std::printf("\nfirst pages of %s: left out (KAVREL_BENCH_WIDE_FILES=0)\n", folder.c_str());
    return;
  }
  if (!std::filesystem::is_directory(folder)) {
    std::printf("\nfirst pages of %s: no such folder, left out\n", folder.c_str());
    return;
  }
  const std::vector<std::string> files = WideFiles(folder, count);
  std::printf("\nfirst pages of the %zu files of %s (least CPU of %d runs, at most %.0f s a process)\n", files.size(),
              folder.c_str(), runs, limit);
  for (const int dpi : {72, 150}) {
    TPageSetRatios set;
    struct TWorst {
      double Ratio;
      std::string File;
    };
    std::vector<TWorst> worst, heaviest;
    std::vector<std::string> failed;  // by the engine
    for (const std::string& file : files) {
      const TPageRuns r = MeasurePage(readers, file, 1, dpi, out, runs, limit);
      set.Add(r);
      if (!r.Engine.Ok) failed.push_back(file.substr(folder.size() + 1));
      if (r.Engine.Ok && r.Mu.Ok) worst.push_back({std::max(r.Engine.Cpu, 1e-6) / std::max(r.Mu.Cpu, 1e-6), file});
      if (r.Engine.Ok && r.Poppler.Ok)
        heaviest.push_back({static_cast<double>(r.Engine.PeakKiB) / std::max(r.Poppler.PeakKiB, 1L), file});
    }
    set.Print("wide first pages", dpi, readers);
    // The pages that cost most against mutool's CPU time and pdftoppm's memory, for a look at what they hold.
    auto printWorst = [&folder](std::vector<TWorst>& pages, const char* what) {
      std::sort(pages.begin(), pages.end(), [](const TWorst& a, const TWorst& b) { return a.Ratio > b.Ratio; });
      for (size_t i = 0; i < pages.size() && i < 5; ++i)
        std::printf("    %.2f x %s: %s\n", pages[i].Ratio, what, pages[i].File.substr(folder.size() + 1).c_str());
    };
    printWorst(worst, "mutool's CPU");
    printWorst(heaviest, "pdftoppm's peak memory");
    // And those the engine gives no page of (the first 12).
    for (size_t i = 0; i < failed.size() && i < 12; ++i) std::printf("    the engine failed: %s\n", failed[i].c_str());
  }
}
// ---- The wide table (end) ----

}  // namespace

int main() {
  const std::string corpus = KAVREL_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s\n", corpus.c_str());
    return 1;
  }
  const int runs = RunsFromEnvironment("KAVREL_BENCH_RENDER_RUNS");
  const double limit = NumberFromEnvironment("KAVREL_BENCH_RENDER_TIMEOUT", 60, 1, 86400);
  const TReaders readers{FindProgram("pdftoppm"), FindProgram("mutool")};
  char folder[] = "/tmp/kavrel-bench-render-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string out = std::string(folder) + "/page";
  for (const int dpi : {72, 150}) {
    char title[64];
    std::snprintf(title, sizeof title, "page (%d dpi, CPU time, peak memory)", dpi);
    std::printf("%-58s %-19s %-19s %-19s %13s %13s\n", title, "engine", "pdftoppm", "mutool", "x pdftoppm", "x mutool");
    TPageSetRatios set;
    for (const TBenchPage& p : kBenchPages) {
      const std::string file = corpus + "/" + p.File;
      const TPageRuns r = MeasurePage(readers, file, p.Page, dpi, out, runs, limit);
      set.Add(r);
      const std::string name =
          std::string(p.File).substr(std::string(p.File).rfind('/') + 1) + " p" + std::to_string(p.Page);
      std::printf("%-58s %-19s %-19s %-19s", name.c_str(), Cell(r.Engine).c_str(), Cell(r.Poppler).c_str(),
                  Cell(r.Mu).c_str());
      PrintRatioCells(r.Engine, r.Poppler, r.Mu);
      std::printf("\n");
    }
    set.Print("benchmark pages", dpi, readers);
    std::printf("\n");
  }
  WideSection(corpus, readers, out, runs, limit);
  EPSSection(corpus, folder, runs, limit);
  GhostscriptSection(corpus, folder, runs);
  std::filesystem::remove_all(folder);
  return 0;
}
