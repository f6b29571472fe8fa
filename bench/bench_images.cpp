// Image decoding time of TPDFImageDecoder beside poppler's pdfimages on the same files.
//
// The files (argument 0 to kFiles - 1): the corpus files with the most image bytes (the stored data of
// their image XObjects), read once before timing.
// - BM_EngineImages: every image XObject of the file loaded and decoded (TPDFImageDecoder::LoadFromObject:
//   filters, codec, colour conversion, masks) and drawn once onto a recording canvas (which builds the
//   32-bit image the renderer would draw). Parsing the file is not timed.
// - BM_PdfimagesPNG and BM_PdfimagesRaw: `pdfimages -png` and `pdfimages` (PPM/PBM, no compression) run
//   as a process on the file into a private folder; the time is the process's wall time, so it includes
//   starting the program and parsing the file (a few milliseconds) besides decoding and writing every image.
// The counter "images" is the number of images decoded; "vs_png" and "vs_raw" in BM_EngineImages are our
// time divided by pdfimages' (measured once beside it), below 1 when we are faster.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFStructure.h"

#if __has_include("engine/images/uPDFImageDecoder.h")
#include "engine/images/uPDFImageDecoder.h"
#define KAVREL_BENCH_IMAGE_DECODER 1
#endif

extern char** environ;

using namespace kavrel;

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
  std::unique_ptr<TPDFDocument> Document;
  std::vector<TPDFStream*> Images;
};

// The image XObjects of a loaded document, decrypted.
std::vector<TPDFStream*> ImageStreams(TPDFDocument& document) {
  std::vector<std::pair<int32_t, int32_t>> numbers;
  for (int32_t i = 0; i < document.Objects().Count(); ++i)
    numbers.emplace_back(document.Objects().GetItem(i)->ObjectNumber, document.Objects().GetItem(i)->Generation);
  std::vector<TPDFStream*> images;
  for (const auto& [number, generation] : numbers) {
    try {
      document.GetObjectDecrypted(number, generation);
      auto* stream = PDFCast<TPDFStream>(document.ResolveObject(number, generation));
      if (stream && stream->Dictionary() && stream->Dictionary()->GetName("Subtype", true, "") == "Image")
        images.push_back(stream);
    } catch (const Exception&) {
    }
  }
  return images;
}

// The kFiles corpus files with the most image bytes, loaded.
std::vector<TImageFile>& Files() {
  static std::vector<TImageFile> files = [] {
    std::vector<TImageFile> all;
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(KAVREL_CORPUS_DIR, ec)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
      TImageFile file;
      file.Path = entry.path().string();
      file.Document = std::make_unique<TPDFDocument>();
      try {
        if (!file.Document->LoadFromString(ReadFile(file.Path))) continue;
        file.Images = ImageStreams(*file.Document);
      } catch (const Exception&) {
        continue;
      }
      for (TPDFStream* image : file.Images) file.ImageBytes += image->GetData().size();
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

// Runs pdfimages with the arguments on the file into a fresh private folder; the wall time in seconds,
// negative when it could not run.
double RunPdfimages(const std::vector<std::string>& options, const std::string& path) {
  char folder[] = "/tmp/kavrel-bench-images-XXXXXX";
  if (!mkdtemp(folder)) return -1;
  std::vector<std::string> args = {"pdfimages"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  args.push_back(std::string(folder) + "/i");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  const bool spawned = posix_spawnp(&pid, "pdfimages", &actions, nullptr, argv.data(), environ) == 0;
  if (spawned) waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Decodes and draws every image of the file once; the number decoded.
int64_t DecodeAll(const TImageFile& file) {
  int64_t decoded = 0;
#ifdef KAVREL_BENCH_IMAGE_DECODER
  for (TPDFStream* image : file.Images) {
    try {
      TPDFImageDecoder decoder;
      decoder.LoadFromObject(image);
      TPDFRecordingCanvas canvas;
      decoder.DrawOnCanvas(canvas, TFloatMatrix{});
      decoded += decoder.Decoded() ? 1 : 0;
    } catch (const Exception&) {
    }
  }
#else
  (void)file;
#endif
  return decoded;
}

const TImageFile* FileOf(benchmark::State& state) {
  const auto index = static_cast<size_t>(state.range(0));
  if (index >= Files().size()) {
    state.SkipWithError("no such corpus file with images");
    return nullptr;
  }
  const TImageFile& file = Files()[index];
  state.SetLabel(std::filesystem::path(file.Path).filename().string() + " (" + std::to_string(file.Images.size()) +
                 " images, " + std::to_string(file.ImageBytes / 1024) + " KiB)");
  return &file;
}

void BM_EngineImages(benchmark::State& state) {
  const TImageFile* file = FileOf(state);
  if (!file) return;
#ifndef KAVREL_BENCH_IMAGE_DECODER
  state.SkipWithError("no image decoder in this build");
  return;
#endif
  int64_t decoded = 0;
  const auto start = std::chrono::steady_clock::now();
  int64_t rounds = 0;
  for (auto _ : state) {
    decoded = DecodeAll(*file);
    ++rounds;
  }
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(rounds);
  state.counters["images"] = static_cast<double>(decoded);
  const double png = RunPdfimages({"-png"}, file->Path), raw = RunPdfimages({}, file->Path);
  if (png > 0) state.counters["vs_png"] = ours / png;
  if (raw > 0) state.counters["vs_raw"] = ours / raw;
}

void PdfimagesBenchmark(benchmark::State& state, const std::vector<std::string>& options) {
  const TImageFile* file = FileOf(state);
  if (!file) return;
  for (auto _ : state) {
    const double seconds = RunPdfimages(options, file->Path);
    if (seconds < 0) {
      state.SkipWithError("pdfimages did not run");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["images"] = static_cast<double>(file->Images.size());
}

void BM_PdfimagesPNG(benchmark::State& state) {
  PdfimagesBenchmark(state, {"-png"});
}
void BM_PdfimagesRaw(benchmark::State& state) {
  PdfimagesBenchmark(state, {});
}

BENCHMARK(BM_EngineImages)->DenseRange(0, kFiles - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfimagesPNG)->DenseRange(0, kFiles - 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfimagesRaw)->DenseRange(0, kFiles - 1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
