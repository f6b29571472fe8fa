// Every export of the four information libraries as a whole process, beside pdfinfo, qpdf --show-npages,
// mutool show and cat (each where installed) on the same files.
//
// What it measures: three generated files written to temporary files: 9000 pages of drawing and text
// with a classic cross-reference table (about 23 MB; below the 25000 KB limit of GetPDFPageWidth, so
// that export does its full work), 4000 pages that each draw a large image (about 38 MB, classic
// table), and the same 4000 pages with their dictionaries in object streams and a cross-reference
// stream as the only section; and, where qpdf is installed, the twins qpdf writes of each of them
// (`qpdf --object-streams=generate` and `qpdf --linearize`), written once beside them. Each benchmark starts one
// process and waits for it: for an export, bench_export_call loads the export's library and calls the export once on
// the path (path checks, attributes, then the load through the facade or the raw read and search), as a program that
// uses the library does; for a peer, the tool itself. So the time is what a user waits for, start-up and exit included,
// and the counter MiB is the child's peak resident memory (ru_maxrss). After the runs a table per file gives each
// export's time as a ratio to every peer's time (below 1: faster than the peer) and its peak memory beside the peers';
// a last table gives the worst ratios per file: of the exports that load the document to pdfinfo, of the raw scans
// (which read the file's bytes instead of loading it) to cat, and of every export's peak memory to pdfinfo's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchProcess.h"
#include "bench/GeneratedPdf.h"

extern char** environ;

using namespace kavrel::bench;

namespace {

struct TExport {
  const char* Name;
  const char* Library;
  bool Text;
};

// The exports of Ostrel and Pallow that search the file's bytes instead of loading it.
const char* const kRawScans[] = {"GetPDFImageCount",  "GetPDFfwView",      "GetPDFImages",   "GetPDFDocid",
                                 "GetPDFwwwlinks",    "GetPDFCompression", "GetPDFjs",       "GetPDFrdf",
                                 "GetPDFColourStyle", "GetPDFPageLayout",  "GetPDFPageMode", "GetPDFeFonts"};

bool IsRawScan(const TExport& e) {
  for (const char* name : kRawScans)
    if (std::string_view(name) == e.Name) return true;
  return false;
}

const TExport kExports[] = {
    {"GetPDFTitle", KAVREL_BENCH_MERRIN, true},       {"GetPDFVersion", KAVREL_BENCH_MERRIN, true},
    {"GetPDFCreDateTime", KAVREL_BENCH_MERRIN, true}, {"GetPDFPrintA", KAVREL_BENCH_WENDAK, false},
    {"GetPDFUPassw", KAVREL_BENCH_WENDAK, false},     {"GetPDFMPassw", KAVREL_BENCH_WENDAK, false},
    {"GetPDFSecMethod", KAVREL_BENCH_WENDAK, false},  {"GetPDFEncLevel", KAVREL_BENCH_WENDAK, false},
    {"GetPDFPageCount", KAVREL_BENCH_OSTREL, false},  {"GetPDFbmCount", KAVREL_BENCH_OSTREL, false},
    {"GetPDFffCount", KAVREL_BENCH_OSTREL, false},    {"GetPDFImageCount", KAVREL_BENCH_OSTREL, false},
    {"GetPDFfwView", KAVREL_BENCH_OSTREL, false},     {"GetPDFImages", KAVREL_BENCH_OSTREL, false},
    {"GetPDFDocid", KAVREL_BENCH_OSTREL, true},       {"GetPDFwwwlinks", KAVREL_BENCH_OSTREL, true},
    {"GetPDFCompression", KAVREL_BENCH_OSTREL, true}, {"GetPDFjs", KAVREL_BENCH_OSTREL, false},
    {"GetPDFrdf", KAVREL_BENCH_OSTREL, false},        {"GetPDFPageWidth", KAVREL_BENCH_PALLOW, false},
    {"GetPDFPageHeight", KAVREL_BENCH_PALLOW, false}, {"GetPDFFormat", KAVREL_BENCH_PALLOW, false},
    {"GetPDFLayerCount", KAVREL_BENCH_PALLOW, false}, {"GetPDFColourStyle", KAVREL_BENCH_PALLOW, false},
    {"GetPDFPageLayout", KAVREL_BENCH_PALLOW, false}, {"GetPDFPageMode", KAVREL_BENCH_PALLOW, false},
    {"GetPDFeFonts", KAVREL_BENCH_PALLOW, true},
};

struct TPeer {
  const char* Name;  // as the table shows it
  const char* Program;
  std::vector<std::string> Before;  // arguments before the path
  std::vector<std::string> After;   // arguments after it
};

const TPeer kPeers[] = {
    {"pdfinfo", "pdfinfo", {}, {}},
    {"qpdf --show-npages", "qpdf", {"--show-npages"}, {}},
    {"mutool show", "mutool", {"show"}, {"trailer"}},
    {"cat", "cat", {}, {}},
};

struct TFile {
  const char* Name;
  const char* Description;
  std::string (*Generate)();
  int Base = -1;  // a twin: the index of the file qpdf rewrites
  const char* QpdfOption = nullptr;
};

// Where a file was written: empty until it is, and when it could not be.
struct TWritten {
  std::string Path;
  size_t Size = 0;
  bool Tried = false;
};

const TFile gFiles[] = {
    {"pages9000", "9000 pages of drawing and text, classic table",
     [] { return kavrel::bench::GeneratePdf(9000, false); }},
    {"images4000", "4000 pages of one large image each, classic table",
     [] { return kavrel::bench::GenerateImagePdf(4000, false); }},
    {"images4000-objstm", "the same 4000 pages, object streams and a cross-reference stream",
     [] { return kavrel::bench::GenerateImagePdf(4000, true); }},
    {"pages9000-qpdf-objstm", "pages9000 as qpdf --object-streams=generate writes it", nullptr, 0,
     "--object-streams=generate"},
    {"pages9000-qpdf-linear", "pages9000 as qpdf --linearize writes it", nullptr, 0, "--linearize"},
    {"images4000-qpdf-objstm", "images4000 as qpdf --object-streams=generate writes it", nullptr, 1,
     "--object-streams=generate"},
    {"images4000-qpdf-linear", "images4000 as qpdf --linearize writes it", nullptr, 1, "--linearize"},
    {"images4000-objstm-qpdf-objstm", "images4000-objstm as qpdf --object-streams=generate writes it", nullptr, 2,
     "--object-streams=generate"},
    {"images4000-objstm-qpdf-linear", "images4000-objstm as qpdf --linearize writes it", nullptr, 2, "--linearize"},
};

TWritten gWritten[std::size(gFiles)];

TWritten& WrittenOf(const TFile& file) {
  return gWritten[&file - gFiles];
}

std::string TempName() {
  char name[] = "/tmp/kavrel-bench-XXXXXX.pdf";
  const int fd = ::mkstemps(name, 4);
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

TChildRun RunChild(const std::vector<std::string>& args);

// Written on first use, so that a filtered run writes only the files it needs; a twin is what qpdf
// writes of its base file.
const std::string& PathOf(const TFile& file) {
  TWritten& written = WrittenOf(file);
  if (written.Tried) return written.Path;
  written.Tried = true;
  std::string name = TempName();
  if (name.empty()) return written.Path;
  if (file.Base >= 0) {
    const std::string& base = PathOf(gFiles[file.Base]);
    const std::string qpdf = FindProgram("qpdf");
    // qpdf answers 3 when it wrote the file with warnings: the file written is what counts.
    if (!base.empty() && !qpdf.empty()) RunChild({qpdf, file.QpdfOption, base, name});
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && st.st_size > 0) {
      written.Path = name;
      written.Size = static_cast<size_t>(st.st_size);
    } else {
      std::remove(name.c_str());
    }
    return written.Path;
  }
  const std::string text = file.Generate();
  const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC);
  const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  if (ok) {
    written.Path = name;
    written.Size = text.size();
  } else {
    std::remove(name.c_str());
  }
  return written.Path;
}

// A child's peak resident memory counts the memory of the process it was started from as well (the
// peak of the address space it replaced when it started its program), so the children are started by a
// small process forked before the files are generated: the peaks are then the children's own.
class TSpawner {
 public:
  static TSpawner& Get() {
    static TSpawner spawner;
    return spawner;
  }
  // Forks the spawner; called first thing in main.
  void Start() {
    int requests[2], answers[2];
    if (::pipe(requests) != 0 || ::pipe(answers) != 0) return;
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
      ::close(requests[1]);
      ::close(answers[0]);
      Serve(requests[0], answers[1]);
      ::_exit(0);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    FRequests = requests[1];
    FAnswers = answers[0];
    FPid = pid;
  }
  void Stop() {
    if (FPid <= 0) return;
    ::close(FRequests);
    ::close(FAnswers);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  TChildRun Run(const std::vector<std::string>& args) {
    if (FPid <= 0) return SpawnAndWait(args);
    std::string request;
    for (const std::string& a : args) request += a + '\0';
    const uint64_t size = request.size();
    TChildRun run;
    if (!WriteAll(FRequests, &size, sizeof size) || !WriteAll(FRequests, request.data(), request.size()) ||
        !ReadAll(FAnswers, &run, sizeof run))
      return TChildRun();
    return run;
  }

 private:
  static bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t k = ::write(fd, p, n);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  static bool ReadAll(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
      const ssize_t k = ::read(fd, p, n);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  static void Serve(int requests, int answers) {
    for (;;) {
      uint64_t size = 0;
      if (!ReadAll(requests, &size, sizeof size)) return;
      std::string request(size, '\0');
      if (!ReadAll(requests, request.data(), request.size())) return;
      std::vector<std::string> args;
      for (size_t at = 0; at < request.size();) {
        const size_t end = request.find('\0', at);
        args.push_back(request.substr(at, end - at));
        at = end + 1;
      }
      const TChildRun run = SpawnAndWait(args);
      if (!WriteAll(answers, &run, sizeof run)) return;
    }
  }
  int FRequests = -1;
  int FAnswers = -1;
  pid_t FPid = -1;
};

TChildRun RunChild(const std::vector<std::string>& args) {
  return TSpawner::Get().Run(args);
}

void RunProcess(benchmark::State& state, const TFile& file, const std::vector<std::string>& before,
                const std::vector<std::string>& after) {
  const std::string& path = PathOf(file);
  if (path.empty()) {
    state.SkipWithError("could not write the file");
    return;
  }
  std::vector<std::string> args = before;
  args.push_back(path);
  args.insert(args.end(), after.begin(), after.end());
  long peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    const TChildRun run = TSpawner::Get().Run(args);
    if (!run.Ok) {
      state.SkipWithError("the process failed");
      return;
    }
    state.SetIterationTime(run.Seconds);
    cpu += run.CpuSeconds;
    peak = std::max(peak, run.PeakKiB);
  }
  state.counters["MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["cpu_ms"] = state.iterations() > 0 ? cpu * 1000 / static_cast<double>(state.iterations()) : 0;
}

struct TResult {
  double Ms = 0;
  double CpuMs = 0;
  double MiB = 0;
};

// Keeps the time and peak memory of every run for the tables.
class TTableReporter : public benchmark::ConsoleReporter {
 public:
  TTableReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0 || r.run_type != Run::RT_Iteration) continue;
      TResult& result = Results[r.run_name.function_name];
      result.Ms = r.GetAdjustedRealTime();
      const auto mib = r.counters.find("MiB");
      if (mib != r.counters.end()) result.MiB = mib->second;
      const auto cpu = r.counters.find("cpu_ms");
      if (cpu != r.counters.end()) result.CpuMs = cpu->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, TResult> Results;
};

void PrintTables(const std::map<std::string, TResult>& results) {
  for (const TFile& file : gFiles) {
    const std::string prefix = std::string(file.Name) + "/";
    std::vector<std::pair<const char*, TResult>> peers;
    for (const TPeer& peer : kPeers) {
      const auto found = results.find(prefix + peer.Name);
      if (found != results.end() && found->second.Ms > 0) peers.emplace_back(peer.Name, found->second);
    }
    bool any = false;
    for (const TExport& e : kExports) any = any || results.count(prefix + e.Name) > 0;
    if (!any) continue;
    std::printf("\n%s: %s, %.1f MB\n", file.Name, file.Description, static_cast<double>(WrittenOf(file).Size) / 1e6);
    // Real time is what a user waits for; on a busy machine the processor time of the process is the
    // steadier measure, so both are given, each with its ratios.
    std::printf("%-20s %9s %9s %8s", "export", "ms", "cpu ms", "MiB");
    for (const auto& [name, _] : peers) std::printf(" %24s", ("x " + std::string(name) + " (cpu)").c_str());
    std::printf("\n");
    for (const TExport& e : kExports) {
      const auto found = results.find(prefix + e.Name);
      if (found == results.end()) continue;
      const TResult& r = found->second;
      std::printf("%-20s %9.2f %9.2f %8.1f", e.Name, r.Ms, r.CpuMs, r.MiB);
      for (const auto& [_, peer] : peers)
        std::printf(" %15.2f (%6.2f)", r.Ms / peer.Ms, peer.CpuMs > 0 ? r.CpuMs / peer.CpuMs : 0.0);
      std::printf("\n");
    }
    for (const auto& [name, peer] : peers)
      std::printf("(%s: %.2f ms, %.2f cpu ms, %.1f MiB)\n", name, peer.Ms, peer.CpuMs, peer.MiB);
  }
}

// The worst ratio of each kind per file: the exports that load the document against pdfinfo, the raw
// scans against cat, the peak memory of every export against pdfinfo's; each with the export it is of.
void PrintWorst(const std::map<std::string, TResult>& results) {
  struct TWorst {
    double Ratio = 0;
    double CpuRatio = 0;
    const char* Name = "-";
    void Take(double ratio, double cpuRatio, const char* name) {
      if (ratio > Ratio) {
        Ratio = ratio;
        CpuRatio = cpuRatio;
        Name = name;
      }
    }
  };
  auto print = [](const TWorst& w) {
    if (w.Ratio > 0)
      std::printf(" %6.2f (%5.2f) %-18s", w.Ratio, w.CpuRatio, w.Name);
    else
      std::printf(" %6s  %5s  %-18s", "-", "", "");
  };
  bool header = false;
  for (const TFile& file : gFiles) {
    const std::string prefix = std::string(file.Name) + "/";
    const auto pdfinfo = results.find(prefix + "pdfinfo");
    const auto cat = results.find(prefix + "cat");
    const bool havePdfinfo = pdfinfo != results.end() && pdfinfo->second.Ms > 0;
    const bool haveCat = cat != results.end() && cat->second.Ms > 0;
    TWorst engine, raw, memory;
    bool any = false;
    for (const TExport& e : kExports) {
      const auto found = results.find(prefix + e.Name);
      if (found == results.end()) continue;
      any = true;
      const TResult& r = found->second;
      const auto cpu = [](double a, double b) { return b > 0 ? a / b : 0.0; };
      if (IsRawScan(e)) {
        if (haveCat) raw.Take(r.Ms / cat->second.Ms, cpu(r.CpuMs, cat->second.CpuMs), e.Name);
      } else if (havePdfinfo) {
        engine.Take(r.Ms / pdfinfo->second.Ms, cpu(r.CpuMs, pdfinfo->second.CpuMs), e.Name);
      }
      if (havePdfinfo && pdfinfo->second.MiB > 0) memory.Take(r.MiB / pdfinfo->second.MiB, 0, e.Name);
    }
    if (!any) continue;
    if (!header) {
      std::printf("\nworst ratios per file, time (cpu time) and the export (goal: 2 or below)\n");
      std::printf("%-30s %-33s %-33s %-33s\n", "file", "engine x pdfinfo", "raw scan x cat", "peak MiB x pdfinfo");
      header = true;
    }
    std::printf("%-30s", file.Name);
    print(engine);
    print(raw);
    if (memory.Ratio > 0) std::printf(" %6.2f %-25s", memory.Ratio, memory.Name);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  TSpawner::Get().Start();
  const bool haveQpdf = !FindProgram("qpdf").empty();
  for (const TFile& file : gFiles) {
    // The twins are qpdf's: without it they are left out.
    if (file.Base >= 0 && !haveQpdf) continue;
    for (const TExport& e : kExports) {
      benchmark::RegisterBenchmark(
          (std::string(file.Name) + "/" + e.Name).c_str(),
          [&file, &e](benchmark::State& state) {
            RunProcess(state, file, {KAVREL_BENCH_CALL, e.Library, e.Name, e.Text ? "text" : "int"}, {});
          })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    for (const TPeer& peer : kPeers) {
      const std::string program = FindProgram(peer.Program);
      if (program.empty()) continue;
      std::vector<std::string> before = peer.Before;
      before.insert(before.begin(), program);
      benchmark::RegisterBenchmark(
          (std::string(file.Name) + "/" + peer.Name).c_str(),
          [&file, &peer, before](benchmark::State& state) { RunProcess(state, file, before, peer.After); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  TTableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  TSpawner::Get().Stop();
  PrintTables(reporter.Results);
  PrintWorst(reporter.Results);
  for (const TWritten& written : gWritten)
    if (!written.Path.empty()) std::remove(written.Path.c_str());
  return 0;
}
