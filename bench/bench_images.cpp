// Image decoding time of the engine beside poppler's pdfimages on the same files, each as a whole process.
//
// The files (argument 0 to kFiles - 1): the corpus files with the most image bytes (the stored data of
// their image XObjects), found once before timing.
// - BM_EngineImages: bench_images_call <file> <report>: the file loaded, every image XObject of it loaded
//   and decoded (TPDFImageDecoder::LoadFromObject: filters, codec, colour conversion, masks) and drawn
//   once onto a recording canvas (which builds the 32-bit image the renderer would draw).
// - BM_PdfimagesPNG and BM_PdfimagesRaw: `pdfimages -png` and `pdfimages` (PPM/PBM, no compression) on
//   the file into a private folder, where installed.
// Every run is one process, and its time is the process's CPU time (user + system): starting the program,
// loading the file, decoding (and for pdfimages writing) every image and exiting.
// The counter "images" is the number of images decoded (for pdfimages: of image XObjects); "vs_png" and
// "vs_raw" in BM_EngineImages are our least CPU time over its runs divided by pdfimages' least CPU time
// over KAVREL_BENCH_IMAGES_RUNS runs (3 by default) measured beside it, below 1 when we are faster.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchImages.h"
#include "bench/BenchProcess.h"
#include "bench/BenchTimedProcess.h"
#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFStructure.h"

using namespace kavrel;
using namespace kavrel::bench;

namespace {

constexpr int kFiles = 4;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TImageFile {
  std::string Path;
  size_t ImageBytes = 0;
  size_t Images = 0;
};

// The kFiles corpus files with the most image bytes.
const std::vector<TImageFile>& Files() {
  static const std::vector<TImageFile> files = [] {
    std::vector<TImageFile> all;
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(KAVREL_CORPUS_DIR, ec)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
      TImageFile file;
      file.Path = entry.path().string();
      try {
        TPDFDocument document;
        if (!document.LoadFromString(ReadFile(file.Path))) continue;
        const std::vector<TPDFStream*> images = ImageStreams(document);
        file.Images = images.size();
        for (TPDFStream* image : images) file.ImageBytes += image->GetData().size();
      } catch (const Exception&) {
        continue;
      }
      if (file.ImageBytes > 0) all.push_back(std::move(file));
    }
    std::sort(all.begin(), all.end(), [](const TImageFile& a, const TImageFile& b) {
      return a.ImageBytes != b.ImageBytes ? a.ImageBytes > b.ImageBytes : a.Path < b.Path;
    });
    if (all.size() > kFiles) all.resize(kFiles);
    return all;
  }();
  return files;
}

// A private folder (mkdtemp) for the outputs of the runs, removed with the object.
class TScratchFolder {
 public:
  TScratchFolder() {
    char folder[] = "/tmp/kavrel-bench-images-XXXXXX";
    if (::mkdtemp(folder)) Path = folder;
  }
  ~TScratchFolder() {
    if (Path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  std::string Path;  // empty when no folder could be made
};

// pdfimages with the options on the file, writing into the folder; empty when pdfimages is not installed.
std::vector<std::string> PdfimagesArguments(const std::vector<std::string>& options, const std::string& path,
                                            const std::string& folder) {
  const std::string pdfimages = FindProgram("pdfimages");
  if (pdfimages.empty()) return {};
  std::vector<std::string> args = {pdfimages};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  args.push_back(folder + "/i");
  return args;
}

const TImageFile* FileOf(benchmark::State& state, const TScratchFolder& scratch) {
  const auto index = static_cast<size_t>(state.range(0));
  if (index >= Files().size()) {
    state.SkipWithError("no such corpus file with images");
    return nullptr;
  }
  if (scratch.Path.empty()) {
    state.SkipWithError("no private folder for the outputs");
    return nullptr;
  }
  const TImageFile& file = Files()[index];
  state.SetLabel(std::filesystem::path(file.Path).filename().string() + " (" + std::to_string(file.Images) +
                 " images, " + std::to_string(file.ImageBytes / 1024) + " KiB)");
  return &file;
}

void BM_EngineImages(benchmark::State& state) {
  const TScratchFolder scratch;
  const TImageFile* file = FileOf(state, scratch);
  if (!file) return;
  const std::string report = scratch.Path + "/report.txt";
  const TBest ours = TimeProcessRuns(state, {KAVREL_BENCH_IMAGES_CALL, file->Path, report});
  if (!ours.Ok) return;
  size_t decoded = 0;
  std::ifstream(report) >> decoded;
  state.counters["images"] = static_cast<double>(decoded);
  // pdfimages measured once a file and kind of output, however often the benchmark is called.
  static std::map<std::pair<size_t, std::string>, TBest> peers;
  const int runs = RunsFromEnvironment("KAVREL_BENCH_IMAGES_RUNS");
  for (const auto& [counter, options] : {std::pair<std::string, std::vector<std::string>>{"vs_png", {"-png"}},
                                         std::pair<std::string, std::vector<std::string>>{"vs_raw", {}}}) {
    const std::vector<std::string> args = PdfimagesArguments(options, file->Path, scratch.Path);
    if (args.empty()) continue;
    const auto key = std::make_pair(static_cast<size_t>(state.range(0)), counter);
    auto known = peers.find(key);
    if (known == peers.end()) known = peers.emplace(key, Measure(args, runs)).first;
    const TBest& theirs = known->second;
    if (theirs.Ok && theirs.Cpu > 0) state.counters[counter] = std::max(ours.Cpu, 1e-6) / theirs.Cpu;
  }
}

void PdfimagesBenchmark(benchmark::State& state, const std::vector<std::string>& options) {
  const TScratchFolder scratch;
  const TImageFile* file = FileOf(state, scratch);
  if (!file) return;
  const std::vector<std::string> args = PdfimagesArguments(options, file->Path, scratch.Path);
  if (args.empty()) {
    state.SkipWithError("pdfimages is not installed");
    return;
  }
  if (TimeProcessRuns(state, args).Ok) state.counters["images"] = static_cast<double>(file->Images);
}

void BM_PdfimagesPNG(benchmark::State& state) {
  PdfimagesBenchmark(state, {"-png"});
}
void BM_PdfimagesRaw(benchmark::State& state) {
  PdfimagesBenchmark(state, {});
}

BENCHMARK(BM_EngineImages)->DenseRange(0, kFiles - 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfimagesPNG)->DenseRange(0, kFiles - 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfimagesRaw)->DenseRange(0, kFiles - 1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
