// Saving time, beside qpdf rewriting the same file.
//
// What it measures: two generated documents of 5000 pages each (about 13 MB: page dictionaries, a
// Flate-compressed content stream of about 6 KB per page, fonts, annotations), one with a classic
// cross-reference table, one with its dictionaries packed into object streams and a cross-reference
// stream. Each is loaded once (load mode 0); then
// - BM_SaveFull times TPDFDocument::SaveToStream into memory: every object written (unparsed objects
//   checked and copied as they stand, the members of object streams written as objects of their own),
//   one cross-reference table, the trailer;
// - BM_SaveFullToFile times TPDFDocument::SaveToFile: the same through a temporary file beside the
//   target, flushed to the disk and renamed over it;
// - BM_SaveIncremental times TPDFDocument::SaveIncToStream after 20 pages were changed: the loaded bytes
//   copied, the changed objects found among the parsed ones and written, their table;
// - BM_QpdfRewrite times `qpdf in.pdf out.pdf` as a whole process (start, read, write, exit), the work a
//   user would compare a full save with.
// The rate (bytes per second) is that of the bytes written (for qpdf: of the file read); the label gives
// the file size.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "bench/GeneratedPdf.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "platform/pfClasses.h"

extern char** environ;

using namespace kavrel;

using namespace kavrel::bench;

namespace {

constexpr int kPages = 5000;

using TFixture = bench::TGeneratedFile;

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

void BM_SaveFull(benchmark::State& state) {
  const bool os = state.range(0) != 0;
  const TFixture& f = Fixture(os);
  TPDFDocument d;
  if (!d.LoadFromString(f.Text)) state.SkipWithError("load failed");
  int64_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream out;
    out.Data().reserve(f.Text.size() * 2);
    d.SaveToStream(out);
    bytes = out.GetSize();
  }
  Label(state, f, os, bytes);
}
BENCHMARK(BM_SaveFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveFullToFile(benchmark::State& state) {
  const bool os = state.range(0) != 0;
  const TFixture& f = Fixture(os);
  TPDFDocument d;
  if (!d.LoadFromString(f.Text)) state.SkipWithError("load failed");
  const std::string out = f.Folder + "/full.pdf";
  for (auto _ : state)
    if (!d.SaveToFile(out)) state.SkipWithError("save failed");
  TFileStream written(out);
  Label(state, f, os, written.GetSize());
  std::remove(out.c_str());
}
BENCHMARK(BM_SaveFullToFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveIncremental(benchmark::State& state) {
  const bool os = state.range(0) != 0;
  const TFixture& f = Fixture(os);
  TPDFDocument d;
  if (!d.LoadFromString(f.Text)) state.SkipWithError("load failed");
  for (int32_t page = 1; page <= kPages; page += kPages / 20)
    if (TPDFDictionary* p = d.PageTree()->GetPage(page)) p->SetValue("Rotate", d.Structure().NewNumeric(90));
  int64_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream out;
    out.Data().reserve(f.Text.size() + (1 << 20));
    if (!d.SaveIncToStream(out)) state.SkipWithError("save failed");
    bytes = out.GetSize();
  }
  Label(state, f, os, bytes);
}
BENCHMARK(BM_SaveIncremental)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfRewrite(benchmark::State& state) {
  const bool os = state.range(0) != 0;
  const TFixture& f = Fixture(os);
  const std::string qpdf = FindProgram("qpdf");
  if (qpdf.empty()) {
    state.SkipWithError("qpdf is not installed");
    return;
  }
  const std::string out = f.Folder + "/qpdf.pdf";
  std::vector<std::string> args = {qpdf, f.Path, out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
      state.SkipWithError("qpdf failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Label(state, f, os, static_cast<int64_t>(f.Text.size()));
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
