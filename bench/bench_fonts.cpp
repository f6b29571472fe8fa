// Glyph outline time of the font readers, beside FreeType and fontTools doing the same work.
//
// What it measures, for each font: loading the program and producing the outline of every glyph.
// The fonts (argument 0 to 2): DejaVu Sans (TrueType, about 6000 glyphs), Nimbus Sans as OpenType CFF
// and as Type 1 (about 850 glyphs each); argument 3 is every embedded font program of the corpus file
// with the most of them (TrueType, Type 1 and CFF streams, decoded beforehand).
// - BM_EngineGlyphs: ours. TrueType: TPDFTrueTypeParser::LoadFromString and GetGlyphOutline for every
//   glyph index. Type 1: TPDFType1Decoder::LoadFontFile from a FontFile stream; CFF:
//   TPDFType1Decoder::LoadCFF; then BuildGlyph of every glyph name onto a recording canvas (decoding,
//   the shape and its replay).
// - BM_FreeTypeGlyphs: FT_New_Memory_Face, then FT_Load_Glyph with FT_LOAD_NO_SCALE for every glyph
//   index and FT_Outline_Decompose into counting callbacks.
// - BM_FontToolsGlyphs: bench/fonts_fonttools.py run as a process: TTFont / T1Font / CFFFontSet
//   loading and every glyph drawn with a RecordingPen; the time is the one the script measures, without
//   the interpreter's start and imports.
// The label gives the font and the number of glyphs; the item count is the glyphs drawn. There is no
// CJK TrueType font among the fonts installed here; add one to kFonts when there is.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/fonts/uPDFTrueTypeParser.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/FontPrograms.h"

#ifdef KAVREL_BENCH_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#endif

extern char** environ;

using namespace kavrel;

namespace {

enum class TKind { TrueType, Type1, CFF };

struct TProgram {
  std::string Name;
  TKind Kind = TKind::TrueType;
  std::string Data;              // the font file, or the decoded stream data
  TPDFStream* Stream = nullptr;  // a Type 1 program's FontFile stream
  std::string File;              // the data as a file, for the other readers
};

struct TFontSet {
  std::string Label;
  std::vector<TProgram> Programs;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder the corpus programs are written to for FreeType and fontTools; removed at exit.
struct TScratch {
  std::string Path;
  TScratch() {
    char templ[] = "/tmp/kavrel-bench-fonts-XXXXXX";
    if (mkdtemp(templ) != nullptr) Path = templ;
  }
  ~TScratch() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
};

TScratch& Scratch() {
  static TScratch scratch;
  return scratch;
}

const char* const kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1",
};

struct TInstalled {
  TPDFStructure Structure;
  std::vector<TFontSet> Sets;
  TInstalled() {
    for (const char* path : kFonts) {
      TProgram p;
      p.Name = std::filesystem::path(path).filename().string();
      p.File = path;
      p.Data = ReadFile(path);
      const std::string ext = std::filesystem::path(path).extension().string();
      p.Kind = ext == ".ttf" ? TKind::TrueType : ext == ".otf" ? TKind::CFF : TKind::Type1;
      if (p.Kind == TKind::CFF) p.Data = test::CFFTable(p.Data);
      if (p.Kind == TKind::Type1) p.Stream = test::PfaFontFileStream(Structure, p.Data);
      Sets.push_back({p.Name, {p}});
    }
  }
};

// The embedded font programs of the corpus file that has the most.
struct TCorpus {
  std::unique_ptr<TPDFDocument> Document;
  TFontSet Set;
  TCorpus() {
    std::error_code ec;
    size_t best = 0;
    std::string bestPath;
    for (const auto& e : std::filesystem::recursive_directory_iterator(KAVREL_CORPUS_DIR, ec)) {
      if (e.path().extension() != ".pdf") continue;
      TPDFDocument document;
      try {
        if (!document.LoadFromString(ReadFile(e.path().string()))) continue;
        size_t count = 0;
        for (int32_t i = 0; i < document.Objects().Count(); ++i) {
          const auto* d = PDFCast<TPDFDictionary>(document.Objects().GetItem(i)->GetObject());
          if (d && d->GetName("Type", false, "") == "FontDescriptor")
            for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
              if (PDFCast<TPDFStream>(d->GetValue(key))) ++count;
        }
        if (count > best) best = count, bestPath = e.path().string();
      } catch (const Exception&) {
      }
    }
    if (bestPath.empty()) return;
    Document = std::make_unique<TPDFDocument>();
    Document->LoadFromString(ReadFile(bestPath));
    Set.Label = std::filesystem::path(bestPath).filename().string();
    for (int32_t i = 0; i < Document->Objects().Count(); ++i) {
      const auto* d = PDFCast<TPDFDictionary>(Document->Objects().GetItem(i)->GetObject());
      if (!d || d->GetName("Type", false, "") != "FontDescriptor") continue;
      for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        auto* stream = PDFCast<TPDFStream>(d->GetValue(key));
        if (!stream) continue;
        TProgram p;
        p.Name = Set.Label + " " + std::to_string(i);
        p.Kind = std::string(key) == "FontFile"    ? TKind::Type1
                 : std::string(key) == "FontFile2" ? TKind::TrueType
                                                   : TKind::CFF;
        if (p.Kind == TKind::CFF && stream->Dictionary()->GetName("Subtype", true, "") == "OpenType") continue;
        p.Data = stream->GetDecodedData();
        p.Stream = stream;
        p.File = Scratch().Path + "/font" + std::to_string(Set.Programs.size()) +
                 (p.Kind == TKind::TrueType ? ".ttf"
                  : p.Kind == TKind::CFF    ? ".cff"
                                            : ".pfa");
        std::ofstream(p.File, std::ios::binary) << p.Data;
        Set.Programs.push_back(std::move(p));
      }
    }
  }
};

const TFontSet& Fonts(int64_t index) {
  static TInstalled installed;
  if (index < static_cast<int64_t>(installed.Sets.size())) return installed.Sets[static_cast<size_t>(index)];
  static TCorpus corpus;
  return corpus.Set;
}

// Ours: every glyph of every program; the number of glyphs drawn.
int64_t EngineGlyphs(const TFontSet& set) {
  int64_t glyphs = 0;
  TPDFRecordingCanvas canvas;
  for (const TProgram& p : set.Programs) {
    if (p.Kind == TKind::TrueType) {
      TPDFTrueTypeParser parser;
      if (!parser.LoadFromString(p.Data)) continue;
      for (int32_t g = 0; g < parser.GlyphCount(); ++g) {
        benchmark::DoNotOptimize(parser.GetGlyphOutline(g));
        ++glyphs;
      }
      continue;
    }
    TPDFType1Decoder decoder("Bench");
    if (p.Kind == TKind::CFF)
      decoder.LoadCFF(p.Data);
    else
      decoder.LoadFontFile(p.Stream);
    for (const std::string& name : decoder.ProgramGlyphNames()) {
      canvas.Commands.clear();
      decoder.BuildGlyph(canvas, TFloatMatrix(), 0, 0, name);
      benchmark::DoNotOptimize(canvas.Commands.data());
      ++glyphs;
    }
  }
  return glyphs;
}

void Label(benchmark::State& state, const TFontSet& set, int64_t glyphs) {
  state.SetLabel(set.Label + ", " + std::to_string(set.Programs.size()) + " programs, " + std::to_string(glyphs) +
                 " glyphs");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * glyphs);
}

void BM_EngineGlyphs(benchmark::State& state) {
  const TFontSet& set = Fonts(state.range(0));
  if (set.Programs.empty()) return state.SkipWithError("font missing");
  int64_t glyphs = 0;
  for (auto _ : state) glyphs = EngineGlyphs(set);
  Label(state, set, glyphs);
}
BENCHMARK(BM_EngineGlyphs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef KAVREL_BENCH_FREETYPE
int MoveTo(const FT_Vector*, void* user) {
  ++*static_cast<int64_t*>(user);
  return 0;
}
int LineTo(const FT_Vector*, void* user) {
  ++*static_cast<int64_t*>(user);
  return 0;
}
int ConicTo(const FT_Vector*, const FT_Vector*, void* user) {
  ++*static_cast<int64_t*>(user);
  return 0;
}
int CubicTo(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* user) {
  ++*static_cast<int64_t*>(user);
  return 0;
}

void BM_FreeTypeGlyphs(benchmark::State& state) {
  const TFontSet& set = Fonts(state.range(0));
  if (set.Programs.empty()) return state.SkipWithError("font missing");
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return state.SkipWithError("FreeType does not start");
  const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  int64_t glyphs = 0, segments = 0;
  for (auto _ : state) {
    glyphs = 0;
    for (const TProgram& p : set.Programs) {
      // FreeType reads an OpenType file whole; the others as the engine gets them.
      const std::string data = p.Kind == TKind::CFF && p.File.size() > 4 && p.File.substr(p.File.size() - 4) == ".otf"
                                   ? ReadFile(p.File)
                                   : p.Data;
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()),
                             0, &face) != 0)
        continue;
      for (FT_Long g = 0; g < face->num_glyphs; ++g) {
        if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE) == 0 &&
            face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
          FT_Outline_Decompose(&face->glyph->outline, &funcs, &segments);
        ++glyphs;
      }
      FT_Done_Face(face);
    }
  }
  benchmark::DoNotOptimize(segments);
  FT_Done_FreeType(library);
  Label(state, set, glyphs);
}
BENCHMARK(BM_FreeTypeGlyphs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif

void BM_FontToolsGlyphs(benchmark::State& state) {
  const TFontSet& set = Fonts(state.range(0));
  if (set.Programs.empty()) return state.SkipWithError("font missing");
  std::vector<std::string> args = {"/usr/bin/python3", KAVREL_BENCH_FONTTOOLS};
  for (const TProgram& p : set.Programs) args.push_back(p.File);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int64_t glyphs = 0;
  for (auto _ : state) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return state.SkipWithError("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("python3 with fontTools did not run");
    double seconds = 0;
    std::istringstream(out) >> seconds >> glyphs;
    state.SetIterationTime(seconds);
  }
  Label(state, set, glyphs);
}
BENCHMARK(BM_FontToolsGlyphs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
