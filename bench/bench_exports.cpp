// Every export of the four information libraries on one large generated file, beside qpdf --show-npages
// and pdfinfo on the same file.
//
// What it measures: a file of 9000 pages (about 22 MB, classic cross-reference table; below the 25000 KB
// limit of GetPDFPageWidth, so that export does its full work) written to a temporary file. Each
// benchmark is one call of one export through its shared library, as a program calls it: path checks,
// attributes, then either the whole load through the facade (engine exports) or reading the whole file
// and searching it (raw scans). BM_qpdf_show_npages and BM_pdfinfo run the tools as processes on the same
// file. After the runs a table gives each export's time as a ratio to both tools' times (below 1: faster
// than the tool).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/GeneratedPdf.h"
#include "libs/merrin/Merrin.h"
#include "libs/ostrel/Ostrel.h"
#include "libs/pallow/Pallow.h"
#include "libs/wendak/Wendak.h"

namespace {

constexpr int kPages = 9000;

const std::string& FilePath() {
  static std::string path;
  if (path.empty()) {
    const std::string text = kavrel::bench::GeneratePdf(kPages, false);
    char name[] = "/tmp/kavrel-bench-XXXXXX.pdf";
    const int fd = ::mkstemps(name, 4);
    if (fd >= 0) {
      const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      if (ok) path = name;
    }
  }
  return path;
}

template <typename TResult>
void RunExport(benchmark::State& state, TResult (*call)(const char*)) {
  const std::string& path = FilePath();
  if (path.empty()) {
    state.SkipWithError("could not write the file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(call(path.c_str()));
}

void RunTool(benchmark::State& state, const std::string& command) {
  const std::string line = command + " '" + FilePath() + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(line.c_str()) != 0) state.SkipWithError("the tool failed");
}

#define EXPORT_BENCHMARK(fn)              \
  void BM_##fn(benchmark::State& state) { \
    RunExport(state, fn);                 \
  }                                       \
  BENCHMARK(BM_##fn)->Unit(benchmark::kMillisecond)->UseRealTime()

EXPORT_BENCHMARK(GetPDFTitle);
EXPORT_BENCHMARK(GetPDFVersion);
EXPORT_BENCHMARK(GetPDFCreDateTime);
EXPORT_BENCHMARK(GetPDFPrintA);
EXPORT_BENCHMARK(GetPDFUPassw);
EXPORT_BENCHMARK(GetPDFMPassw);
EXPORT_BENCHMARK(GetPDFSecMethod);
EXPORT_BENCHMARK(GetPDFEncLevel);
EXPORT_BENCHMARK(GetPDFPageCount);
EXPORT_BENCHMARK(GetPDFbmCount);
EXPORT_BENCHMARK(GetPDFffCount);
EXPORT_BENCHMARK(GetPDFImageCount);
EXPORT_BENCHMARK(GetPDFfwView);
EXPORT_BENCHMARK(GetPDFImages);
EXPORT_BENCHMARK(GetPDFDocid);
EXPORT_BENCHMARK(GetPDFwwwlinks);
EXPORT_BENCHMARK(GetPDFCompression);
EXPORT_BENCHMARK(GetPDFjs);
EXPORT_BENCHMARK(GetPDFrdf);
EXPORT_BENCHMARK(GetPDFPageWidth);
EXPORT_BENCHMARK(GetPDFPageHeight);
EXPORT_BENCHMARK(GetPDFFormat);
EXPORT_BENCHMARK(GetPDFLayerCount);
EXPORT_BENCHMARK(GetPDFColourStyle);
EXPORT_BENCHMARK(GetPDFPageLayout);
EXPORT_BENCHMARK(GetPDFPageMode);
EXPORT_BENCHMARK(GetPDFeFonts);

void BM_qpdf_show_npages(benchmark::State& state) {
  RunTool(state, "qpdf --show-npages");
}
BENCHMARK(BM_qpdf_show_npages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_pdfinfo(benchmark::State& state) {
  RunTool(state, "pdfinfo");
}
BENCHMARK(BM_pdfinfo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time per iteration of every run for the table of ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0) {
        std::string name = r.benchmark_name();
        name = name.substr(0, name.find('/'));
        Times[name] = r.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto qpdf = reporter.Times.find("BM_qpdf_show_npages");
  const auto pdfinfo = reporter.Times.find("BM_pdfinfo");
  if (qpdf != reporter.Times.end() && pdfinfo != reporter.Times.end()) {
    std::printf("\n%-26s %10s %12s %12s\n", "export", "ms", "vs qpdf", "vs pdfinfo");
    for (const auto& [name, ms] : reporter.Times) {
      if (name == qpdf->first || name == pdfinfo->first) continue;
      std::printf("%-26s %10.2f %12.3f %12.3f\n", name.substr(3).c_str(), ms, ms / qpdf->second, ms / pdfinfo->second);
    }
    std::printf("(qpdf --show-npages %.2f ms, pdfinfo %.2f ms on a %d-page file)\n", qpdf->second, pdfinfo->second,
                kPages);
  }
  if (!FilePath().empty()) std::remove(FilePath().c_str());
  return 0;
}
