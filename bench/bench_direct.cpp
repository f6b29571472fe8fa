// Page count and information of a very large file by direct access, beside the loader and beside qpdf
// and pdfinfo, every one of them as a whole process.
//
// What it measures: one generated file of 40000 pages by default (about 510 MB: a two-level page tree
// of nodes of 100 pages, each page with an unfiltered content stream of about 13 KB, a catalog, a font
// and an info dictionary with /Title and /Producer, a classic cross-reference table), written once,
// object by object, to a file in a temporary folder; KAVREL_BENCH_DIRECT_PAGES=n in the environment
// makes a file of n pages instead (n from 100 to 200000). The file cache is warm after the first run.
// Each benchmark starts a process that answers the same three questions, page count, Title and
// Producer, and waits for it: start-up and exit count in every time, so that the engine is timed as a
// user who starts a program sees it, as the peers are:
// - BM_DirectAccess: bench_direct_call direct: TSmartPDFReader over the open file (header,
//   cross-reference table, then single objects) and TSmartPDFInfo (catalog, root node, info dictionary);
// - BM_Loader: bench_direct_call loader: TPDFDocument::LoadFromStream, then PageCount and
//   GetInformation;
// - BM_QpdfShowNpages and BM_Pdfinfo: "qpdf --show-npages" and "pdfinfo", where installed.
// A process whose answers are wrong (the caller checks them) or that fails ends its benchmark with an
// error. BM_DirectAccess runs last and gives, per peer that ran, the counter "x_<peer>": the peer's time
// per run divided by the direct access's (above 1: direct access is that many times faster, below 1
// slower).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "bench/GeneratedPdf.h"

extern char** environ;

using namespace kavrel::bench;

namespace {

constexpr int kDefaultPages = 40000;
constexpr int kPagesPerNode = 100;

// The number of pages of the generated file: KAVREL_BENCH_DIRECT_PAGES when it is a number in range.
int PageCount() {
  static const int pages = [] {
    const char* given = std::getenv("KAVREL_BENCH_DIRECT_PAGES");
    const long n = given ? std::strtol(given, nullptr, 10) : 0;
    return n >= 100 && n <= 200000 ? static_cast<int>(n) : kDefaultPages;
  }();
  return pages;
}

constexpr const char* kTitle = "A very large generated file";
constexpr const char* kProducer = "bench_direct";

// The content of one page: the drawing and text of the other benchmarks' pages, with a longer text.
std::string LargeContentOf(int page) {
  std::string c = ContentOf(page);
  for (int line = 0; line < 30; ++line)
    c += "BT /F1 8 Tf 36 " + std::to_string(30 + line * 9) + " Td (Footnote " + std::to_string(line) + " of page " +
         std::to_string(page) + ", set in a small size) Tj ET\n";
  return c;
}

// The generated file in a folder of its own (mkdtemp), removed with the object.
class TLargeFile {
 public:
  TLargeFile() {
    char folder[] = "/tmp/kavrel-bench-direct-XXXXXX";
    if (!::mkdtemp(folder)) return;
    FFolder = folder;
    const std::string path = FFolder + "/large.pdf";
    if (Write(path)) Path = path;
  }
  ~TLargeFile() {
    if (FFolder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  TLargeFile(const TLargeFile&) = delete;
  TLargeFile& operator=(const TLargeFile&) = delete;

  std::string Path;  // empty when the file could not be written
  int64_t Size = 0;

 private:
  // Objects: 1 catalog, 2 root node, 3 font, 4 info, 5 .. 4 + nodes the intermediate nodes, then page i
  // and its content as two objects.
  bool Write(const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::vector<char> buffer(1 << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    const int nodes = (PageCount() + kPagesPerNode - 1) / kPagesPerNode;
    const int firstPage = 5 + nodes;
    const int objects = firstPage + 2 * PageCount();  // the next free number
    std::vector<int64_t> offsets(static_cast<size_t>(objects), 0);
    int64_t at = 0;
    bool ok = true;
    auto put = [&](const std::string& text) {
      ok = ok && std::fwrite(text.data(), 1, text.size(), out) == text.size();
      at += static_cast<int64_t>(text.size());
    };
    auto object = [&](int n, const std::string& body) {
      offsets[static_cast<size_t>(n)] = at;
      put(std::to_string(n) + " 0 obj\n" + body + "\nendobj\n");
    };
    put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int k = 0; k < nodes; ++k) kids += std::to_string(5 + k) + " 0 R ";
    object(2, "<< /Type /Pages /Count " + std::to_string(PageCount()) + " /Kids [ " + kids + "] >>");
    object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    object(4, std::string("<< /Title (") + kTitle + ") /Producer (" + kProducer + ") >>");
    for (int k = 0; k < nodes; ++k) {
      std::string own;
      const int first = k * kPagesPerNode, last = std::min(PageCount(), first + kPagesPerNode);
      for (int i = first; i < last; ++i) own += std::to_string(firstPage + 2 * i) + " 0 R ";
      object(5 + k,
             "<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(last - first) + " /Kids [ " + own + "] >>");
    }
    for (int i = 0; i < PageCount() && ok; ++i) {
      const int page = firstPage + 2 * i;
      object(page, "<< /Type /Page /Parent " + std::to_string(5 + i / kPagesPerNode) +
                       " 0 R /MediaBox [ 0 0 612 792 ] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       std::to_string(page + 1) + " 0 R >>");
      const std::string content = LargeContentOf(i);
      object(page + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const int64_t table = at;
    put("xref\n0 " + std::to_string(objects) + "\n0000000000 65535 f \n");
    for (int n = 1; n < objects; ++n)
      put(Offset10(static_cast<size_t>(offsets[static_cast<size_t>(n)])) + " 00000 n \n");
    put("trailer\n<< /Size " + std::to_string(objects) + " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" +
        std::to_string(table) + "\n%%EOF\n");
    ok = std::fclose(out) == 0 && ok;
    Size = at;
    return ok;
  }

  std::string FFolder;
};

const TLargeFile& File() {
  static TLargeFile file;
  return file;
}

// Seconds per run of every benchmark that ran, for the ratios.
std::map<std::string, double>& SecondsPerRun() {
  static std::map<std::string, double> seconds;
  return seconds;
}

void Label(benchmark::State& state) {
  state.SetLabel(std::to_string(File().Size >> 20) + " MB, " + std::to_string(PageCount()) + " pages");
}

// Times the program as a process per run: the options, then the file when fileLast.
void TimeProcess(benchmark::State& state, const char* name, const std::string& program,
                 const std::vector<std::string>& options, bool fileLast = true) {
  const std::string found = program.find('/') != std::string::npos ? program : FindProgram(program);
  if (found.empty()) {
    state.SkipWithError((program + " is not installed").c_str());
    return;
  }
  if (File().Path.empty()) {
    state.SkipWithError("the file could not be written");
    return;
  }
  std::vector<std::string> args{found};
  args.insert(args.end(), options.begin(), options.end());
  if (fileLast) args.push_back(File().Path);
  double total = 0;
  for (auto _ : state) {
    const TChildRun run = SpawnAndWait(args);
    const double seconds = run.Ok ? run.Seconds : -1;
    if (seconds < 0) {
      state.SkipWithError("the process failed or gave wrong answers");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  SecondsPerRun()[name] = total / static_cast<double>(state.iterations());
  Label(state);
}

// The caller of the engine, built beside this benchmark.
void TimeCaller(benchmark::State& state, const char* name, const char* mode) {
  TimeProcess(state, name, KAVREL_BENCH_DIRECT_CALL,
              {mode, File().Path, std::to_string(PageCount()), kTitle, kProducer}, false);
}

void BM_Loader(benchmark::State& state) {
  TimeCaller(state, "loader", "loader");
}

void BM_QpdfShowNpages(benchmark::State& state) {
  TimeProcess(state, "qpdf", "qpdf", {"--show-npages"});
}

void BM_Pdfinfo(benchmark::State& state) {
  TimeProcess(state, "pdfinfo", "pdfinfo", {});
}

void BM_DirectAccess(benchmark::State& state) {
  TimeCaller(state, "direct", "direct");
  const auto direct = SecondsPerRun().find("direct");
  if (direct == SecondsPerRun().end() || direct->second <= 0) return;
  for (const char* peer : {"loader", "qpdf", "pdfinfo"}) {
    const auto found = SecondsPerRun().find(peer);
    if (found != SecondsPerRun().end()) state.counters[std::string("x_") + peer] = found->second / direct->second;
  }
}

// Peers first: the direct access's ratios need their times.
BENCHMARK(BM_Loader)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfShowNpages)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdfinfo)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectAccess)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
