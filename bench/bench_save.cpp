// Saving time, beside qpdf rewriting the same file, each as a whole process.
//
// What it measures: two generated documents of 5000 pages each (about 13 MB: page dictionaries, a
// Flate-compressed content stream of about 6 KB per page, fonts, annotations), one with a classic
// cross-reference table, one with its dictionaries packed into object streams and a cross-reference
// stream, written to files once. Each run is a process that loads the file (load mode 0) and saves it
// (bench_save_call <mode> in.pdf out.pdf):
// - BM_SaveFull: mode full, TPDFDocument::SaveToStream into memory: every object written (unparsed
//   objects checked and copied as they stand, the members of object streams written as objects of their
//   own), one cross-reference table, the trailer; the bytes then written to the output;
// - BM_SaveFullToFile: mode file, TPDFDocument::SaveToFile: the same through a temporary file beside the
//   target, flushed to the disk and renamed over it;
// - BM_SaveIncremental: mode incremental, TPDFDocument::SaveIncToStream after 20 pages were changed: the
//   loaded bytes copied, the changed objects found among the parsed ones and written, their table;
// - BM_QpdfRewrite: `qpdf in.pdf out.pdf` (read, write), the work a user would compare a full save with,
//   where installed.
// The time of a run is the process's CPU time (user + system), start-up, loading and exit included, so
// that the engine is timed as qpdf is; the wait for the disk of SaveToFile's flush is not in it.
// The rate (bytes per second) is that of the bytes written (for qpdf: of the file read); the label gives
// the file size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/BenchProcess.h"
#include "bench/BenchTimedProcess.h"
#include "bench/GeneratedPdf.h"

using namespace kavrel::bench;

namespace {

constexpr int kPages = 5000;

using TFixture = TGeneratedFile;

// Made on first use, so that a filtered run makes only the files it needs.
const TFixture& Fixture(bool objectStreams) {
  if (objectStreams) {
    static TFixture packed(kPages, true);
    return packed;
  }
  static TFixture classic(kPages, false);
  return classic;
}

void Label(benchmark::State& state, const TFixture& f, bool objectStreams, int64_t bytes) {
  state.SetLabel(std::to_string(f.Text.size() >> 20) + " MB, " + std::to_string(kPages) + " pages, " +
                 (objectStreams ? "object streams" : "classic table"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// The size of the file; 0 when it cannot be read.
int64_t SizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

// Times bench_save_call in the mode on the fixture, the rate that of the bytes it wrote.
void TimeSave(benchmark::State& state, const char* mode) {
  const bool os = state.range(0) != 0;
  const TFixture& f = Fixture(os);
  if (f.Folder.empty()) {
    state.SkipWithError("the file could not be written");
    return;
  }
  const std::string out = f.Folder + "/" + mode + ".pdf";
  if (TimeProcessRuns(state, {KAVREL_BENCH_SAVE_CALL, mode, f.Path, out}).Ok) Label(state, f, os, SizeOf(out));
  std::remove(out.c_str());
}

void BM_SaveFull(benchmark::State& state) {
  TimeSave(state, "full");
}
BENCHMARK(BM_SaveFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SaveFullToFile(benchmark::State& state) {
  TimeSave(state, "file");
}
BENCHMARK(BM_SaveFullToFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SaveIncremental(benchmark::State& state) {
  TimeSave(state, "incremental");
}
BENCHMARK(BM_SaveIncremental)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_QpdfRewrite(benchmark::State& state) {
  const bool os = state.range(0) != 0;
  const TFixture& f = Fixture(os);
  const std::string qpdf = FindProgram("qpdf");
  if (qpdf.empty()) {
    state.SkipWithError("qpdf is not installed");
    return;
  }
  if (f.Folder.empty()) {
    state.SkipWithError("the file could not be written");
    return;
  }
  const std::string out = f.Folder + "/qpdf.pdf";
  // qpdf's exit code 3: written, with warnings.
  if (TimeProcessRuns(state, {qpdf, f.Path, out}, 3).Ok) Label(state, f, os, static_cast<int64_t>(f.Text.size()));
  std::remove(out.c_str());
}
BENCHMARK(BM_QpdfRewrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
