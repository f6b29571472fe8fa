// Object parser throughput.
//
// What it measures: the time to parse every indirect object body of a generated PDF document of about
// 40 MB (page dictionaries, resource dictionaries, fonts with width arrays, annotation dictionaries with
// strings, number arrays and references) into one object registry, as a document load does once the
// cross-reference table is known. The object offsets are precomputed, so only parsing is timed. The
// reported rate (bytes_per_second) is object text parsed per second; the objects-per-second counter is
// the number of indirect objects parsed per second. A second case writes every parsed object back as
// PDF text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/object/uPDFStructure.h"

using namespace kavrel;

namespace {

struct TGenerated {
  std::string Text;
  std::vector<std::pair<size_t, size_t>> Objects;  // body offset and length
};

const TGenerated& Generated() {
  static const TGenerated generated = [] {
    TGenerated g;
    g.Text.reserve(48u << 20);
    g.Text += "%PDF-1.7\n";
    uint32_t seed = 7;
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    int number = 1;
    auto add = [&](const std::string& body) {
      g.Text += std::to_string(number++) + " 0 obj\n";
      g.Objects.emplace_back(g.Text.size(), body.size());
      g.Text += body;
      g.Text += "\nendobj\n";
    };
    std::string body;
    while (g.Text.size() < (40u << 20)) {
      body = "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents " + std::to_string(number + 1) +
             " 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R >> /ProcSet [ /PDF /Text /ImageB ] >> /Rotate 0 "
             "/Annots [ " +
             std::to_string(number + 2) + " 0 R ] >>";
      add(body);
      body =
          "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Liberation#20Sans /FirstChar 32 /LastChar 255 "
          "/Widths [";
      for (int i = 0; i < 224; ++i) {
        body += ' ';
        body += std::to_string(200 + next() % 800);
      }
      body += " ] /FontDescriptor 7 0 R /Encoding /WinAnsiEncoding >>";
      add(body);
      body = "<< /Type /Annot /Subtype /Link /Rect [ ";
      body += std::to_string(next() % 600) + ".25 " + std::to_string(next() % 700) +
              ".5 300.125 400 ] /Border [ 0 0 0 ] /A << /S /URI /URI "
              "(http://example.com/path\\(x\\)/" +
              std::to_string(next()) + ") >> /Contents <FEFF00480065006C006C006F> /M (D:20240101120000Z) >>";
      add(body);
      body = "[ ";
      for (int i = 0; i < 64; ++i) body += std::to_string(next() % 100) + " 0 R ";
      body += "]";
      add(body);
    }
    return g;
  }();
  return generated;
}

void BM_ParseAllObjects(benchmark::State& state) {
  const TGenerated& g = Generated();
  const std::string_view text(g.Text);
  size_t bytes = 0;
  for (const auto& o : g.Objects) bytes += o.second;
  for (auto _ : state) {
    auto s = std::make_unique<TPDFStructure>();
    for (const auto& [offset, length] : g.Objects) benchmark::DoNotOptimize(s->ParseObject(text.substr(offset)));
    benchmark::DoNotOptimize(s->Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["objects_per_second"] = benchmark::Counter(
      static_cast<double>(g.Objects.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(bytes >> 20) + " MB of object text, " + std::to_string(g.Objects.size()) + " objects");
}
BENCHMARK(BM_ParseAllObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteAllObjects(benchmark::State& state) {
  const TGenerated& g = Generated();
  const std::string_view text(g.Text);
  TPDFStructure s;
  std::vector<TPDFObject*> parsed;
  parsed.reserve(g.Objects.size());
  for (const auto& [offset, length] : g.Objects) parsed.push_back(s.ParseObject(text.substr(offset)));
  size_t written = 0;
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (TPDFObject* o : parsed) o->WriteTo(out);
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
  state.SetLabel("PDF text written from " + std::to_string(parsed.size()) + " parsed objects");
}
BENCHMARK(BM_WriteAllObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
