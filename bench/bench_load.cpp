// Document load time beside the time to read the file.
//
// What it measures: two generated documents of 12000 pages each (about 30 MB: page dictionaries, a
// Flate-compressed content stream of about 6 KB per page, fonts, annotations), one written with a classic
// cross-reference table, one with its dictionaries packed into object streams and a cross-reference
// stream. BM_ReadFile times reading the file from disk into memory (the file cache is warm);
// BM_LoadDocument times TPDFDocument::LoadFromString on the bytes in memory (header, cross-reference
// chain, indirect objects by extent, load mode 0, page tree and page 1, the digest of every object), so
// the load costs BM_ReadFile + BM_LoadDocument in all. The label gives the file size and page count.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/GeneratedPdf.h"
#include "engine/document/uPDFDocument.h"

using namespace kavrel;

namespace {

constexpr int kPages = 12000;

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

void Label(benchmark::State& state, const TFixture& f, bool objectStreams) {
  state.SetLabel(std::to_string(f.Text.size() >> 20) + " MB, " + std::to_string(kPages) + " pages, " +
                 (objectStreams ? "object streams" : "classic table"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Text.size()));
}

void BM_ReadFile(benchmark::State& state) {
  const bool os = state.range(0) != 0;
  const TFixture& f = Fixture(os);
  for (auto _ : state) {
    std::ifstream in(f.Path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    benchmark::DoNotOptimize(ss.str().size());
  }
  Label(state, f, os);
}
BENCHMARK(BM_ReadFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadDocument(benchmark::State& state) {
  const bool os = state.range(0) != 0;
  const TFixture& f = Fixture(os);
  int32_t pages = 0;
  for (auto _ : state) {
    TPDFDocument d;
    if (!d.LoadFromString(f.Text)) state.SkipWithError("load failed");
    pages = d.PageCount();
  }
  if (pages != kPages) state.SkipWithError("wrong page count");
  Label(state, f, os);
}
BENCHMARK(BM_LoadDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (bool os : {false, true}) {
    const TFixture& f = Fixture(os);
    if (!f.Path.empty()) std::remove(f.Path.c_str());
  }
  return 0;
}
