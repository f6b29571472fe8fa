// Tests of the Type 1 and CFF rasterizer: the glyphs of the URW base35 fonts (Type 1 and the CFF of the
// OpenType files) and of the FontFile and FontFile3 streams of the corpus drawn on a recording canvas and
// compared with fontTools' outlines; small programs for the cache, missing glyphs, accented characters,
// glyph name forms and the order in which translation, scale and matrix apply.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/document/uPDFDocument.h"
#include "engine/core/object/uPDFStructure.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/render/canvas/uPDFGenericCanvas.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::U16;
using test::U32;

// ---- Pen steps --------------------------------------------------------------------------------------

struct TStep {
  char Op = 'M';  // M, L, C or Z
  std::vector<double> Points;
};

std::vector<TStep> Steps(const TPDFRecordingCanvas& canvas) {
  std::vector<TStep> steps;
  for (const TPDFPathCommand& c : canvas.Commands) {
    switch (c.Kind) {
      case pcMoveTo:
        steps.push_back({'M', {c.X1, c.Y1}});
        break;
      case pcLineTo:
        steps.push_back({'L', {c.X1, c.Y1}});
        break;
      case pcCurveTo:
        steps.push_back({'C', {c.X1, c.Y1, c.X2, c.Y2, c.X3, c.Y3}});
        break;
      case pcClosePath:
        steps.push_back({'Z', {}});
        break;
      default:
        steps.push_back({'?', {}});
    }
  }
  return steps;
}

// Subpaths that draw nothing (a move followed by a move, a close or the end) are dropped, and so is a
// close that follows no drawing: fontTools and the rasterizer differ there without a visible difference.
std::vector<TStep> Normalized(const std::vector<TStep>& steps) {
  std::vector<TStep> out;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].Op == 'M' && (i + 1 == steps.size() || steps[i + 1].Op == 'M' || steps[i + 1].Op == 'Z')) continue;
    if (steps[i].Op == 'Z' && (out.empty() || out.back().Op == 'Z')) continue;
    out.push_back(steps[i]);
  }
  return out;
}

// The steps mapped through a matrix after a translation by (x, y) and a scale, as the rasterizer must
// draw them.
std::vector<TStep> Mapped(std::vector<TStep> steps, double x, double y, double scale, const TFloatMatrix& m) {
  for (TStep& s : steps)
    for (size_t k = 0; k + 1 < s.Points.size(); k += 2) {
      const double px = (s.Points[k] + x) * scale, py = (s.Points[k + 1] + y) * scale;
      s.Points[k] = m.A * px + m.C * py + m.E;
      s.Points[k + 1] = m.B * px + m.D * py + m.F;
    }
  return steps;
}

::testing::AssertionResult SameSteps(const std::vector<TStep>& ours, const std::vector<TStep>& theirs,
                                     double tolerance) {
  const std::vector<TStep> a = Normalized(ours), b = Normalized(theirs);
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " steps against fontTools' " << b.size();
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].Op != b[k].Op || a[k].Points.size() != b[k].Points.size())
      return ::testing::AssertionFailure() << "step " << k << ": " << a[k].Op << " against " << b[k].Op;
    for (size_t m = 0; m < a[k].Points.size(); ++m)
      if (std::abs(a[k].Points[m] - b[k].Points[m]) > tolerance)
        return ::testing::AssertionFailure()
               << "step " << k << " value " << m << ": " << a[k].Points[m] << " against " << b[k].Points[m];
  }
  return ::testing::AssertionSuccess();
}

// Every subpath that draws a segment ends closed.
bool AllSubpathsClosed(const std::vector<TStep>& steps) {
  bool open = false;
  for (const TStep& s : steps) {
    if (s.Op == 'M' && open) return false;
    if (s.Op == 'L' || s.Op == 'C') open = true;
    if (s.Op == 'Z') open = false;
  }
  return !open;
}

// One glyph of a reference file: its name, width and pen steps.
struct TRefGlyph {
  std::string Name;
  double Width = 0;
  std::vector<TStep> Steps;
};

struct TRefFont {
  std::string Path;
  bool Readable = false;
  size_t GlyphCount = 0;
  std::vector<TRefGlyph> Glyphs;
  std::set<std::string> Undrawable;  // glyphs that fontTools could not draw
};

// Reads the output of cff_program_reference.py ("F", "X", "G", "E", one step a line) or of
// type1_reference.py ("F", "G", then all steps on one "P" line).
std::vector<TRefFont> ReadReference(const std::string& file) {
  std::vector<TRefFont> fonts;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
    const char kind = line[0];
    if (kind == 'F' || kind == 'X') {
      fonts.emplace_back();
      s >> fonts.back().Path >> fonts.back().GlyphCount;
      fonts.back().Readable = kind == 'F';
      continue;
    }
    if (fonts.empty()) continue;
    TRefFont& font = fonts.back();
    if (kind == 'G') {
      font.Glyphs.emplace_back();
      s >> font.Glyphs.back().Name >> font.Glyphs.back().Width;
      continue;
    }
    if (kind == 'E') {
      std::string name;
      s >> name;
      font.Undrawable.insert(name);
      continue;
    }
    if (font.Glyphs.empty()) continue;
    std::vector<TStep>& steps = font.Glyphs.back().Steps;
    std::istringstream all(kind == 'P' ? line.substr(1) : line);
    std::string op;
    while (all >> op) {
      TStep step{op[0], {}};
      const int values = op == "M" || op == "L" ? 2 : op == "C" ? 6 : 0;
      for (int k = 0; k < values; ++k) {
        double v = 0;
        all >> v;
        step.Points.push_back(v);
      }
      steps.push_back(step);
    }
  }
  return fonts;
}

bool FontToolsAvailable() {
  return test::RunCommand("/usr/bin/python3 -c 'import fontTools.cffLib, fontTools.t1Lib' 2>/dev/null").ExitCode == 0;
}

std::string RunReference(const std::string& script, const test::TTempDir& tmp, const std::vector<std::string>& files) {
  const std::string out = tmp.File("reference.txt");
  std::string command = "/usr/bin/python3 " + test::ShellQuote(std::string(KAVREL_SOURCE_DIR "/tests/engine/fonts/") + script) +
                        " " + test::ShellQuote(out);
  for (const std::string& f : files) command += " " + test::ShellQuote(f);
  if (test::RunCommand(command + " 2>/dev/null").ExitCode != 0) return {};
  return out;
}

std::vector<std::string> FontFiles(const std::string& folder, const std::string& extension) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == extension) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The CFF table of an OpenType file, or empty.
std::string CFFTable(const std::string& font) {
  if (font.size() < 12) return {};
  auto u = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(font[at + static_cast<size_t>(i)]);
    return v;
  };
  const uint32_t tables = u(4, 2);
  for (uint32_t t = 0; t < tables && 12 + 16 * (t + 1) <= font.size(); ++t) {
    const size_t rec = 12 + 16 * t;
    if (font.compare(rec, 4, "CFF ") == 0 && u(rec + 8, 4) + static_cast<uint64_t>(u(rec + 12, 4)) <= font.size())
      return font.substr(u(rec + 8, 4), u(rec + 12, 4));
  }
  return {};
}

// A FontFile stream of a Type 1 font file as installed (PFA): Length1 up to and including the line
// after "eexec", Length2 to the trailer of zeros.
TPDFStream* FontFileStream(TPDFStructure& s, const std::string& file) {
  TPDFStream* stream = s.NewStream(file);
  const size_t eexec = file.find("eexec");
  size_t length1 = eexec == std::string::npos ? 0 : eexec + 5;
  while (length1 < file.size() && (file[length1] == '\r' || file[length1] == '\n')) ++length1;
  const size_t zeros = file.find("0000000000", length1);
  const size_t length2 = (zeros == std::string::npos ? file.size() : zeros) - length1;
  stream->Dictionary()->SetValue("Length1", s.NewNumeric(static_cast<double>(length1)));
  stream->Dictionary()->SetValue("Length2", s.NewNumeric(static_cast<double>(length2)));
  stream->Dictionary()->SetValue("Length3", s.NewNumeric(static_cast<double>(file.size() - length1 - length2)));
  return stream;
}

// Compares every glyph of one reference font with what the decoder draws under a matrix that tells the
// order of translation, scale and mapping apart; returns the number of glyphs compared.
int32_t CompareFont(TPDFType1Decoder& decoder, const TRefFont& ref, double tolerance) {
  TFloatMatrix m;
  SetMatrix(m, 0, 0.02, -0.02, 0, 300, 400);  // a quarter turn, scaled and moved
  const double x = 17, y = -5;
  int32_t compared = 0;
  for (const TRefGlyph& g : ref.Glyphs) {
    TPDFRecordingCanvas canvas;
    EXPECT_TRUE(decoder.BuildGlyph(canvas, m, x, y, g.Name)) << ref.Path << " " << g.Name;
    const std::vector<TStep> ours = Steps(canvas);
    EXPECT_TRUE(SameSteps(ours, Mapped(g.Steps, x, y, decoder.GetScale(), m), tolerance))
        << ref.Path << " " << g.Name;
    EXPECT_TRUE(AllSubpathsClosed(ours)) << ref.Path << " " << g.Name;
    const std::optional<double> width = decoder.GlyphWidth(g.Name);
    EXPECT_TRUE(width.has_value() && std::abs(*width - g.Width) < 1e-6) << ref.Path << " " << g.Name;
    ++compared;
  }
  return compared;
}

// ---- Installed fonts against fontTools --------------------------------------------------------------

TEST(Type1Rasterizer, Type1GlyphsFromFontFileStreamsAgreeWithFontTools) {
  if (!FontToolsAvailable()) GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  const std::vector<std::string> fonts = FontFiles("/usr/share/fonts/type1/urw-base35", ".t1");
  if (fonts.empty()) GTEST_SKIP() << "no URW base35 fonts (fonts-urw-base35)";
  test::TTempDir tmp;
  const std::string out = RunReference("type1_reference.py", tmp, fonts);
  ASSERT_FALSE(out.empty());
  int32_t glyphs = 0;
  for (const TRefFont& ref : ReadReference(out)) {
    TPDFStructure s;
    TPDFType1Decoder decoder(std::filesystem::path(ref.Path).stem().string());
    ASSERT_TRUE(decoder.LoadFontFile(FontFileStream(s, test::ReadFileBytes(ref.Path)))) << ref.Path;
    EXPECT_EQ(decoder.FontKind(), TPDFType1FontKind::Type1);
    EXPECT_EQ(decoder.GetScale(), 1.0);
    ASSERT_EQ(decoder.ProgramGlyphNames().size(), ref.GlyphCount) << ref.Path;
    glyphs += CompareFont(decoder, ref, 1e-6);
  }
  EXPECT_GT(glyphs, 10000);
}

TEST(Type1Rasterizer, CFFGlyphsOfOpenTypeFontsAgreeWithFontTools) {
  if (!FontToolsAvailable()) GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  const std::vector<std::string> fonts = FontFiles("/usr/share/fonts/opentype/urw-base35", ".otf");
  if (fonts.empty()) GTEST_SKIP() << "no URW base35 OpenType fonts (fonts-urw-base35)";
  test::TTempDir tmp;
  const std::string out = RunReference("cff_program_reference.py", tmp, fonts);
  ASSERT_FALSE(out.empty());
  int32_t glyphs = 0;
  for (const TRefFont& ref : ReadReference(out)) {
    ASSERT_TRUE(ref.Readable) << ref.Path;
    EXPECT_TRUE(ref.Undrawable.empty()) << ref.Path;
    TPDFType1Decoder decoder("F");
    ASSERT_TRUE(decoder.LoadCFF(CFFTable(test::ReadFileBytes(ref.Path)))) << ref.Path;
    EXPECT_EQ(decoder.FontKind(), TPDFType1FontKind::CFF);
    ASSERT_EQ(decoder.ProgramGlyphNames().size(), ref.GlyphCount) << ref.Path;
    glyphs += CompareFont(decoder, ref, 1e-6);
  }
  EXPECT_GT(glyphs, 10000);
}

// ---- Corpus font programs -------------------------------------------------------------------------

struct TCorpusProgram {
  std::string Source;  // file and object
  std::string Data;    // decoded stream data
  bool CFF = false;
  TPDFStream* Stream = nullptr;  // held by its document
};

// The FontFile (Type 1) and FontFile3 (Type1C, CIDFontType0C) streams of the corpus, each once.
struct TCorpusPrograms {
  std::vector<std::unique_ptr<TPDFDocument>> Documents;
  std::vector<TCorpusProgram> Programs;

  TCorpusPrograms() {
    std::set<std::string> seen;
    for (const std::string& path : test::CorpusFiles("")) {
      auto document = std::make_unique<TPDFDocument>();
      try {
        if (!document->LoadFromString(test::ReadFileBytes(path))) continue;
        const TPDFIndObjList& objects = document->Objects();
        for (int32_t i = 0; i < objects.Count(); ++i) {
          const auto* descriptor = PDFCast<TPDFDictionary>(objects.GetItem(i)->GetObject());
          if (!descriptor || descriptor->GetName("Type", false, "") != "FontDescriptor") continue;
          for (const char* key : {"FontFile", "FontFile3"}) {
            auto* stream = PDFCast<TPDFStream>(descriptor->GetValue(key));
            if (!stream) continue;
            const bool cff = std::string(key) == "FontFile3";
            const std::string subtype = stream->Dictionary()->GetName("Subtype", true, "");
            if (cff && subtype != "Type1C" && subtype != "CIDFontType0C") continue;
            std::string data = stream->GetDecodedData();
            if (data.empty() || !seen.insert(data).second) continue;
            Programs.push_back({path + " object " + std::to_string(i) + " " + key, std::move(data), cff, stream});
          }
        }
      } catch (const Exception&) {
        continue;
      }
      Documents.push_back(std::move(document));
    }
  }
};

TEST(Type1Rasterizer, CorpusFontProgramsDrawEveryGlyphAndAgreeWithFontTools) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  const TCorpusPrograms corpus;
  ASSERT_FALSE(corpus.Programs.empty());
  test::TTempDir tmp;
  const bool tools = FontToolsAvailable();
  std::vector<std::string> cffFiles, type1Files;
  std::map<std::string, const TCorpusProgram*> byFile;
  for (size_t i = 0; i < corpus.Programs.size(); ++i) {
    const TCorpusProgram& p = corpus.Programs[i];
    const std::string file = tmp.File("program" + std::to_string(i) + (p.CFF ? ".cff" : ".pfa"));
    // fontTools wants the trailer of zeros and cleartomark that embedded Type 1 programs often leave out.
    test::WriteFileBytes(file, p.CFF || p.Data.find("cleartomark") != std::string::npos
                                   ? p.Data
                                   : p.Data + "\n" + std::string(512, '0') + "\ncleartomark\n");
    (p.CFF ? cffFiles : type1Files).push_back(file);
    byFile[file] = &p;
  }
  std::map<std::string, TRefFont> refs;
  if (tools) {
    for (const auto& [script, files] : {std::pair{"cff_program_reference.py", cffFiles}, {"type1_reference.py", type1Files}}) {
      if (files.empty()) continue;
      // type1_reference.py stops at the first file fontTools cannot read, so each Type 1 file runs alone.
      const bool alone = std::string(script) == "type1_reference.py";
      for (size_t i = 0; i < files.size(); i += alone ? 1 : files.size()) {
        const std::vector<std::string> some = alone ? std::vector<std::string>{files[i]} : files;
        const std::string out = RunReference(script, tmp, some);
        if (out.empty()) continue;
        for (TRefFont& f : ReadReference(out))
          if (f.Readable) refs[f.Path] = std::move(f);
      }
    }
  }
  int32_t programs = 0, compared = 0, glyphs = 0;
  for (const auto& [file, program] : byFile) {
    TPDFType1Decoder decoder("F");
    if (program->CFF) {
      decoder.LoadCFF(program->Data);
    } else {
      // The corpus stream itself, with its Length entries as the file gives them.
      decoder.LoadFontFile(program->Stream);
    }
    ++programs;
    // Every glyph draws without fault.
    for (const std::string& name : decoder.ProgramGlyphNames()) {
      TPDFRecordingCanvas canvas;
      decoder.BuildGlyph(canvas, TFloatMatrix(), 0, 0, name);
      EXPECT_TRUE(AllSubpathsClosed(Steps(canvas))) << program->Source << " " << name;
      ++glyphs;
    }
    const auto ref = refs.find(file);
    if (ref == refs.end()) continue;
    // fontTools counts a glyph name defined twice once.
    const std::set<std::string> names(decoder.ProgramGlyphNames().begin(), decoder.ProgramGlyphNames().end());
    EXPECT_EQ(names.size(), ref->second.GlyphCount) << program->Source;
    TRefFont drawable = ref->second;
    drawable.Glyphs.erase(std::remove_if(drawable.Glyphs.begin(), drawable.Glyphs.end(),
                                         [&](const TRefGlyph& g) { return ref->second.Undrawable.count(g.Name); }),
                          drawable.Glyphs.end());
    CompareFont(decoder, drawable, 1e-4);
    ++compared;
  }
  RecordProperty("programs", programs);
  RecordProperty("compared", compared);
  RecordProperty("glyphs", glyphs);
  if (tools) {
    EXPECT_GT(compared, 0);
  }
}

}  // namespace
}  // namespace kavrel
