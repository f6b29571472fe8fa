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

#include "engine/document/uPDFDocument.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/FontPrograms.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::U16;
using test::U32;

// ---- Pen steps --------------------------------------------------------------------------------------

struct TStep {
  // Steps also writes '?' for a command kind that this rasterizer is not expected to draw.
  char Op = 'M';  // M, L, C or Z
  // x and y in turn: one pair for M and L, three pairs for C, none for Z.
  std::vector<double> Points;
};

// Turns recorded canvas commands into the form in which ReadReference delivers fontTools'
// outlines, so that SameSteps can compare the two.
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
        // Kept instead of skipped, so that an unexpected kind, a quadratic curve for example,
        // shows up as a difference from the reference.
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
    // A move is kept just when a drawing step follows it. In M M L the first move goes and the
    // second stays.
    if (steps[i].Op == 'M' && (i + 1 == steps.size() || steps[i + 1].Op == 'M' || steps[i + 1].Op == 'Z')) continue;
    // Works together with the rule above. In M Z M L Z the first move is dropped because a close
    // follows, and that close then finds nothing before it and goes too, leaving M L Z.
    if (steps[i].Op == 'Z' && (out.empty() || out.back().Op == 'Z')) continue;
    out.push_back(steps[i]);
  }
  return out;
}

// The steps mapped through a matrix after a translation by (x, y) and a scale, as the rasterizer must
// draw them.
std::vector<TStep> Mapped(std::vector<TStep> steps, double x, double y, double scale, const TFloatMatrix& m) {
  // The steps are a copy taken by value, so they can be rewritten in place while the caller keeps
  // the reference outline.
  for (TStep& s : steps)
    for (size_t k = 0; k + 1 < s.Points.size(); k += 2) {
      // Both values are worked out before either coordinate is overwritten, because each result
      // needs the old x and the old y.
      const double px = (s.Points[k] + x) * scale, py = (s.Points[k + 1] + y) * scale;
      s.Points[k] = m.A * px + m.C * py + m.E;
      s.Points[k + 1] = m.B * px + m.D * py + m.F;
    }
  return steps;
}

::testing::AssertionResult SameSteps(const std::vector<TStep>& ours, const std::vector<TStep>& theirs,
                                     double tolerance) {
  // Both sides are normalized, so the counts and the step numbers in a message refer to the
  // shortened lists and not to the raw commands.
  const std::vector<TStep> a = Normalized(ours), b = Normalized(theirs);
  // The lengths have to agree before the loop may index both lists with the same k.
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " steps against fontTools' " << b.size();
  for (size_t k = 0; k < a.size(); ++k) {
    // Checking the number of values here makes the inner loop's indexing valid for both steps.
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
  // Set by a line or a curve and not by a move, so a move that draws nothing needs no close. The
  // steps are taken unnormalized, as the canvas recorded them.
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
  // In the units of the font program, like the result of GlyphWidth.
  double Width = 0;
  std::vector<TStep> Steps;
};

struct TRefFont {
  std::string Path;
  // False for a font announced by an "X" line, one that has no outlines to compare with.
  bool Readable = false;
  // The number stated on the font's header line, kept apart from Glyphs so that the two sources
  // can be checked against the decoder separately.
  size_t GlyphCount = 0;
  std::vector<TRefGlyph> Glyphs;
  std::set<std::string> Undrawable;  // glyphs that fontTools could not draw
};

// Reads the output of cff_program_reference.py ("F", "X", "G", "E", one step a line) or of
// type1_reference.py ("F", "G", then all steps on one "P" line).
std::vector<TRefFont> ReadReference(const std::string& file) {
  // A small state reader: a font line opens an entry in the list, a "G" line opens a glyph in the
  // last font, and step lines extend the last glyph of that font.
  std::vector<TRefFont> fonts;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Skips the letter and the blank. The minimum avoids an out-of-range substr on a line of one
    // character.
    std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
    const char kind = line[0];
    if (kind == 'F' || kind == 'X') {
      // An "X" line adds an entry too, so that lines after it cannot end up in the font before it.
      fonts.emplace_back();
      s >> fonts.back().Path >> fonts.back().GlyphCount;
      fonts.back().Readable = kind == 'F';
      continue;
    }
    // Lines ahead of the first font line have nowhere to go and are passed over.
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
    // The same for steps that come before a glyph was opened.
    if (font.Glyphs.empty()) continue;
    std::vector<TStep>& steps = font.Glyphs.back().Steps;
    // On a "P" line the letter is a prefix and is cut off. On a line with one step the first
    // letter is the operator itself, so the whole line is read.
    std::istringstream all(kind == 'P' ? line.substr(1) : line);
    std::string op;
    while (all >> op) {
      TStep step{op[0], {}};
      // How many numbers follow the operator: 2 for a move or a line, 6 for a curve, 0 for a
      // close.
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
  // Tries both modules the reference scripts depend on, fontTools.cffLib and fontTools.t1Lib. A
  // failing import makes the exit code non-zero and the callers skip or reduce their checks.
  return test::RunCommand("/usr/bin/python3 -c 'import fontTools.cffLib, fontTools.t1Lib' 2>/dev/null").ExitCode == 0;
}

std::string RunReference(const std::string& script, const test::TTempDir& tmp, const std::vector<std::string>& files) {
  // The output has the same name in each run, so a caller must read the result before it starts
  // another run with the same temporary directory.
  const std::string out = tmp.File("reference.txt");
  std::string command = "/usr/bin/python3 " +
                        test::ShellQuote(std::string(KAVREL_SOURCE_DIR "/tests/engine/fonts/") + script) + " " +
                        test::ShellQuote(out);
  for (const std::string& f : files) command += " " + test::ShellQuote(f);
  // An empty path tells the caller that the script failed. The message of the script itself is
  // discarded.
  if (test::RunCommand(command + " 2>/dev/null").ExitCode != 0) return {};
  return out;
}

// Compares every glyph of one reference font with what the decoder draws under a matrix that tells the
// order of translation, scale and mapping apart; returns the number of glyphs compared.
int32_t CompareFont(TPDFType1Decoder& decoder, const TRefFont& ref, double tolerance) {
  TFloatMatrix m;
  // The glyph origin with scale 1 goes to (17, -5) and then to (300 + 0.02 * 5, 400 + 0.02 * 17) =
  // (300.1, 400.34). Swapping the translation and the matrix would land elsewhere.
  SetMatrix(m, 0, 0.02, -0.02, 0, 300, 400);  // a quarter turn, scaled and moved
  const double x = 17, y = -5;
  int32_t compared = 0;
  for (const TRefGlyph& g : ref.Glyphs) {
    TPDFRecordingCanvas canvas;
    EXPECT_TRUE(decoder.BuildGlyph(canvas, m, x, y, g.Name)) << ref.Path << " " << g.Name;
    const std::vector<TStep> ours = Steps(canvas);
    // The expected outline is computed from the untransformed reference with the decoder's own
    // scale. A wrong scale is therefore not noticed here, and the tests check GetScale on its own.
    EXPECT_TRUE(SameSteps(ours, Mapped(g.Steps, x, y, decoder.GetScale(), m), tolerance)) << ref.Path << " " << g.Name;
    EXPECT_TRUE(AllSubpathsClosed(ours)) << ref.Path << " " << g.Name;
    const std::optional<double> width = decoder.GlyphWidth(g.Name);
    // The width must come back without scale or matrix. Testing has_value first keeps an empty
    // result from being dereferenced.
    EXPECT_TRUE(width.has_value() && std::abs(*width - g.Width) < 1e-6) << ref.Path << " " << g.Name;
    // Counts the glyph even when a check failed, since the checks above do not stop the loop.
    ++compared;
  }
  return compared;
}

// ---- Installed fonts against fontTools --------------------------------------------------------------

TEST(Type1Rasterizer, Type1GlyphsFromFontFileStreamsAgreeWithFontTools) {
  if (!FontToolsAvailable()) GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  const std::vector<std::string> fonts = test::FilesWithExtension("/usr/share/fonts/type1/urw-base35", ".t1");
  if (fonts.empty()) GTEST_SKIP() << "no URW base35 fonts (fonts-urw-base35)";
  test::TTempDir tmp;
  const std::string out = RunReference("type1_reference.py", tmp, fonts);
  ASSERT_FALSE(out.empty());
  int32_t glyphs = 0;
  for (const TRefFont& ref : ReadReference(out)) {
    TPDFStructure s;
    TPDFType1Decoder decoder(std::filesystem::path(ref.Path).stem().string());
    // The font goes through a FontFile stream built from the .t1 file, so that the loading path of
    // embedded programs is tested and not a reader for font files.
    ASSERT_TRUE(decoder.LoadFontFile(test::PfaFontFileStream(s, test::ReadFileBytes(ref.Path)))) << ref.Path;
    EXPECT_EQ(decoder.FontKind(), TPDFType1FontKind::Type1);
    EXPECT_EQ(decoder.GetScale(), 1.0);
    // The glyph counts are compared as well, since CompareFont walks the reference and would not
    // notice extra glyphs in the decoder.
    ASSERT_EQ(decoder.ProgramGlyphNames().size(), ref.GlyphCount) << ref.Path;
    glyphs += CompareFont(decoder, ref, 1e-6);
  }
  // A floor for the total, so that a reference with few or no glyphs cannot let the test pass.
  EXPECT_GT(glyphs, 10000);
}

TEST(Type1Rasterizer, CFFGlyphsOfOpenTypeFontsAgreeWithFontTools) {
  if (!FontToolsAvailable()) GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  const std::vector<std::string> fonts = test::FilesWithExtension("/usr/share/fonts/opentype/urw-base35", ".otf");
  if (fonts.empty()) GTEST_SKIP() << "no URW base35 OpenType fonts (fonts-urw-base35)";
  test::TTempDir tmp;
  const std::string out = RunReference("cff_program_reference.py", tmp, fonts);
  ASSERT_FALSE(out.empty());
  int32_t glyphs = 0;
  for (const TRefFont& ref : ReadReference(out)) {
    // These fonts must be readable and, as checked next, fully drawable by fontTools. Unlike the
    // corpus test, this one leaves nothing out.
    ASSERT_TRUE(ref.Readable) << ref.Path;
    EXPECT_TRUE(ref.Undrawable.empty()) << ref.Path;
    TPDFType1Decoder decoder("F");
    // The decoder takes a bare CFF program, so the table is first cut out of the OpenType file.
    ASSERT_TRUE(decoder.LoadCFF(test::CFFTable(test::ReadFileBytes(ref.Path)))) << ref.Path;
    EXPECT_EQ(decoder.FontKind(), TPDFType1FontKind::CFF);
    ASSERT_EQ(decoder.ProgramGlyphNames().size(), ref.GlyphCount) << ref.Path;
    glyphs += CompareFont(decoder, ref, 1e-6);
  }
  EXPECT_GT(glyphs, 10000);
}

// ---- Small programs ----------------------------------------------------------------------------------

// A Type 1 program of a few glyphs: "A" (a closed line from (50, 100) to (250, 100)), "acute" (a line
// at (20, 600)), "Aacute" composed of them by seac with the accent moved by (100, 50), and "open", a
// subpath without closepath. Returns the clear-text and the encrypted part.
std::pair<std::string, std::string> SmallType1Program() {
  // Numbers come first and the operator after them: 13 sets side bearing and width, 21 moves, 5
  // draws a line, 9 closes, 14 ends the glyph, and 12 6 is seac. "A" starts at its side bearing
  // (50, 0), moves by (0, 100) and draws by (200, 0).
  const std::vector<std::pair<std::string, test::TType1CharString>> glyphs = {
      {"A", test::TType1CharString().N(50).N(500).Op(13).N(0).N(100).Op(21).N(200).N(0).Op(5).Op(9).Op(14)},
      {"acute", test::TType1CharString().N(20).N(300).Op(13).N(0).N(600).Op(21).N(10).N(10).Op(5).Op(9).Op(14)},
      {"Aacute", test::TType1CharString().N(50).N(500).Op(13).N(20).N(100).N(50).N(65).N(194).Op(12).Op(6)},
      {"open", test::TType1CharString().N(0).N(100).Op(13).N(10).N(10).Op(21).N(5).N(0).Op(5).Op(14)},
  };
  // The encrypted part begins with four filler bytes, which a reader drops after decryption. RD,
  // ND and NP are defined because the glyph entries below use RD and ND.
  std::string priv =
      "xxxxdup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
      "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/Subrs 0 array\nND\n"
      "2 index /CharStrings " +
      std::to_string(glyphs.size()) + " dict dup begin\n";
  for (const auto& [name, cs] : glyphs) {
    // A charstring is encrypted on its own with the key 4330 and has its own four filler bytes. It
    // is then encrypted again with the rest of the private part.
    const std::string e = test::Type1Encrypt("xxxx" + cs.Bytes, 4330);
    // The length counts the filler bytes as well. Exactly one blank may stand between RD and the
    // binary data, because the data starts right after it.
    priv += "/" + name + " " + std::to_string(e.size()) + " RD " + e + " ND\n";
  }
  priv += "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n";
  return {"%!FontType1-1.0: Small\n/FontName /Small def\n/Encoding StandardEncoding def\ncurrentfile eexec\n",
          test::Type1Encrypt(priv, 55665)};
}

TPDFStream* SmallType1Stream(TPDFStructure& s) {
  // The two parts are kept apart until here because their sizes become Length1 and Length2.
  const auto [clear, encrypted] = SmallType1Program();
  TPDFStream* stream = s.NewStream(clear + encrypted);
  stream->Dictionary()->SetValue("Length1", s.NewNumeric(static_cast<double>(clear.size())));
  stream->Dictionary()->SetValue("Length2", s.NewNumeric(static_cast<double>(encrypted.size())));
  // The program has no trailer of zeros, so its third part is empty.
  stream->Dictionary()->SetValue("Length3", s.NewNumeric(0));
  return stream;
}

// A bare CFF program: glyph 0 ".notdef" and glyph 1, which moves to (10, 20) and draws a line to
// (40, 20); FontMatrix [0.0005 0 0 0.0005 0 0]. A CID-keyed program gives glyph 1 the CID 17.
std::string SmallCFF(bool cidKeyed) {
  // The lengths are given explicitly in strings that contain zero bytes, as a plain literal would
  // end at the first one.
  const std::string header("\x01\x00\x04\x04", 4);
  const std::string names("\x00\x01\x01\x01\x02T", 6);
  const std::string half("\x1e\x0a\x00\x05\xff", 5);  // the real 0.0005
  // In a CFF dictionary a byte from 32 to 246 stands for its value less 139, so 0x8B is the number
  // 0.
  const std::string zero("\x8b");
  // The operator that makes a program CID-keyed. The format wants it first in the top dictionary,
  // which is why it leads the concatenation below.
  const std::string ros = cidKeyed ? std::string("\x8b\x8b\x8b\x0c\x1e") : std::string();
  const std::string matrix = half + zero + zero + half + zero + zero + "\x0c\x07";
  // Two charstrings, of 1 and 7 bytes, at offsets 1, 2 and 9. The second one pushes 0x95 - 139 =
  // 10 and 0x9F - 139 = 20 for the move, then 30 and 0 for the line, which ends at (40, 20).
  const std::string charStrings =
      std::string("\x00\x02\x01\x01\x02\x09", 6) + "\x0e" + std::string("\x95\x9f\x15\xa9\x8b\x05\x0e", 7);
  // Format 0 lists the CIDs from glyph 1 on; glyph 0 is implied. The plain program names no
  // charset and gets the predefined one, in which glyph 1 is "space".
  const std::string charset = std::string("\x00", 1) + U16(17);
  // The size is needed before the dictionary exists, because the offsets inside it depend on it.
  // Written as a five-byte integer plus an operator, an offset takes 6 bytes whatever its value,
  // so the sum holds.
  const size_t topSize = ros.size() + matrix.size() + 6 + (cidKeyed ? 6 : 0);
  // An index of one entry has 5 bytes ahead of its data: a two-byte count, the offset size and two
  // offsets.
  const size_t topIndexSize = 5 + topSize;
  // The 4 bytes are the empty string index and the empty global subroutine index, 2 bytes each.
  // For the plain program this gives 4 + 6 + 27 + 4 = 41.
  const size_t csOffset = header.size() + names.size() + topIndexSize + 4;
  const size_t charsetOffset = csOffset + charStrings.size();
  std::string top = ros + matrix + "\x1d" + U32(static_cast<uint32_t>(csOffset)) + "\x11";
  if (cidKeyed) top += "\x1d" + U32(static_cast<uint32_t>(charsetOffset)) + "\x0f";
  // The end offset counts from 1 and is a single byte, so the dictionary has to stay below 255
  // bytes. It has 22 in the plain program and 33 in the CID-keyed one.
  const std::string topIndex = std::string("\x00\x01\x01\x01", 4) + static_cast<char>(1 + top.size()) + top;
  return header + names + topIndex + std::string(4, '\0') + charStrings + (cidKeyed ? charset : std::string());
}

TEST(Type1Rasterizer, OutlinesOfSmallType1Glyphs) {
  TPDFStructure s;
  TPDFType1Decoder d("Small");
  ASSERT_TRUE(d.LoadFontFile(SmallType1Stream(s)));
  struct TCase {
    const char* Glyph;
    std::vector<TStep> Want;
    double Width;
  };
  // The accent of "Aacute" begins at x = 20 + 50 + 100 - 20 = 150: its own first point, the side
  // bearing of the composed glyph, the offset, less the accent's side bearing given to seac. Its y
  // is 600 + 50 = 650.
  const std::vector<TCase> cases = {
      {"A", {{'M', {50, 100}}, {'L', {250, 100}}, {'Z', {}}}, 500},
      // The accent sits at its offset plus the base glyph's side bearing; its own hsbw moves nothing.
      {"Aacute",
       {{'M', {50, 100}}, {'L', {250, 100}}, {'Z', {}}, {'M', {150, 650}}, {'L', {160, 660}}, {'Z', {}}},
       500},
      // A subpath left open is closed.
      {"open", {{'M', {10, 10}}, {'L', {15, 10}}, {'Z', {}}}, 100},
  };
  for (const TCase& c : cases) {
    TPDFRecordingCanvas canvas;
    EXPECT_TRUE(d.BuildGlyph(canvas, TFloatMatrix(), 0, 0, c.Glyph)) << c.Glyph;
    // Normalizing drops steps but adds none, so the close expected for "open" has to come from the
    // decoder.
    EXPECT_TRUE(SameSteps(Steps(canvas), c.Want, 1e-9)) << c.Glyph;
    EXPECT_EQ(d.GlyphWidth(c.Glyph), c.Width) << c.Glyph;
  }
}

TEST(Type1Rasterizer, EachGlyphIsDecodedOnce) {
  TPDFStructure s;
  TPDFType1Decoder d("Small");
  ASSERT_TRUE(d.LoadFontFile(SmallType1Stream(s)));
  TPDFRecordingCanvas canvas;
  ASSERT_TRUE(d.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "A"));
  const size_t once = canvas.Commands.size();
  // Drawn on the same canvas again, so the commands of both calls stand one after the other.
  ASSERT_TRUE(d.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "A"));
  EXPECT_EQ(d.DecodedGlyphCount(), 1u);
  // The second call must draw from the cache the same number of commands as the first, not skip
  // the drawing.
  ASSERT_EQ(canvas.Commands.size(), 2 * once);
  for (size_t k = 0; k < once; ++k) EXPECT_EQ(canvas.Commands[k].Kind, canvas.Commands[once + k].Kind);

  // A glyph the font lacks draws nothing and is reported missing every time.
  TPDFRecordingCanvas none;
  EXPECT_FALSE(d.BuildGlyph(none, TFloatMatrix(), 0, 0, "nosuch"));
  EXPECT_FALSE(d.BuildGlyph(none, TFloatMatrix(), 0, 0, "nosuch"));
  EXPECT_FALSE(d.GlyphWidth("nosuch").has_value());
  EXPECT_TRUE(none.Commands.empty());
  // One entry for "A" and one for "nosuch". The miss is remembered as well, so three requests for
  // it add a single entry.
  EXPECT_EQ(d.DecodedGlyphCount(), 2u);
}

TEST(Type1Rasterizer, FontFileStreamsLoadDespiteWrongLengths) {
  const auto [clear, encrypted] = SmallType1Program();
  // A PFB segment is the byte 0x80, a type (1 for text, 2 for binary data) and a 32-bit length
  // with the low byte first. A length of 300 is written as 2C 01 00 00. The bytes 80 03 end the
  // file.
  const auto pfbSegment = [](int type, const std::string& bytes) {
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    return std::string("\x80") + static_cast<char>(type) + static_cast<char>(n & 0xFF) +
           static_cast<char>(n >> 8 & 0xFF) + static_cast<char>(n >> 16 & 0xFF) + static_cast<char>(n >> 24) + bytes;
  };
  std::string hex;
  // Two hexadecimal digits a byte, the high half first.
  for (unsigned char c : encrypted) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  struct TCase {
    const char* Name;
    std::string Data;
    int64_t Length1, Length2;  // -1: the entry is missing
    bool Loads;
  };
  // Lengths of 40 and 90 would cut the clear text in the middle, so the decoder has to find the
  // start of the encrypted part by itself. The hexadecimal cases place a line break before or
  // within the digits, and it must not count as data.
  const std::vector<TCase> cases = {
      {"exact lengths", clear + encrypted, static_cast<int64_t>(clear.size()), static_cast<int64_t>(encrypted.size()),
       true},
      {"no lengths", clear + encrypted, -1, -1, true},
      {"lengths of another file", clear + encrypted, 40, 90, true},
      {"PFB segments left in", pfbSegment(1, clear) + pfbSegment(2, encrypted) + "\x80\x03",
       static_cast<int64_t>(clear.size()), static_cast<int64_t>(encrypted.size()), true},
      {"hexadecimal encrypted part", clear + hex, static_cast<int64_t>(clear.size()), static_cast<int64_t>(hex.size()),
       true},
      {"hexadecimal encrypted part after its line break", clear.substr(0, clear.size() - 1) + "\r\n" + hex,
       static_cast<int64_t>(clear.size() - 1), static_cast<int64_t>(hex.size() + 2), true},
      {"hexadecimal encrypted part in lines", clear + hex.substr(0, 64) + "\n" + hex.substr(64),
       static_cast<int64_t>(clear.size()), static_cast<int64_t>(hex.size() + 1), true},
      {"no program", "just some bytes", 4, 4, false},
      {"empty", "", 0, 0, false},
  };
  for (const TCase& c : cases) {
    TPDFStructure s;
    TPDFStream* stream = s.NewStream(c.Data);
    if (c.Length1 >= 0) stream->Dictionary()->SetValue("Length1", s.NewNumeric(static_cast<double>(c.Length1)));
    if (c.Length2 >= 0) stream->Dictionary()->SetValue("Length2", s.NewNumeric(static_cast<double>(c.Length2)));
    TPDFType1Decoder d("Small");
    EXPECT_EQ(d.LoadFontFile(stream), c.Loads) << c.Name;
    TPDFRecordingCanvas canvas;
    // Drawing must succeed exactly when loading did, so a program that was accepted but misread
    // does not pass.
    EXPECT_EQ(d.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "A"), c.Loads) << c.Name;
  }
  TPDFType1Decoder d("Small");
  // A font without a stream is refused with false.
  EXPECT_FALSE(d.LoadFontFile(nullptr));
}

TEST(Type1Rasterizer, IndirectLengthsAreResolvedThroughTheResolver) {
  const auto [clear, encrypted] = SmallType1Program();
  TPDFStructure s;
  // The lengths are indirect; the decoder must ask its resolver, not the structure, for them.
  TPDFStream* stream = s.NewStream(clear + encrypted);
  stream->Dictionary()->SetValue("Length1", s.NewIndRef(7, 0));
  stream->Dictionary()->SetValue("Length2", s.NewIndRef(8, 0));
  // The values are handed out by the resolver below under the numbers 7 and 8 that the references
  // carry.
  TPDFNumeric* length1 = s.NewNumeric(static_cast<double>(clear.size()));
  TPDFNumeric* length2 = s.NewNumeric(static_cast<double>(encrypted.size()));
  std::vector<int32_t> asked;
  TPDFType1Decoder d("Small");
  d.OnResolve = [&](TPDFIndRef* r) -> TPDFObject* {
    asked.push_back(r->RefObjectNumber);
    return r->RefObjectNumber == 7 ? length1 : r->RefObjectNumber == 8 ? length2 : nullptr;
  };
  EXPECT_TRUE(d.LoadFontFile(stream));
  // Success alone proves little, since the same program also loads without its lengths. The record
  // of the numbers asked for shows that both references went through the resolver.
  EXPECT_NE(std::find(asked.begin(), asked.end(), 7), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), 8), asked.end());
}

// A Type 1 program's FontMatrix maps its glyphs to thousandths of the text size.
TEST(Type1Rasterizer, FontMatrixOfType1Programs) {
  const auto [clear, encrypted] = SmallType1Program();
  struct TCase {
    const char* Name;
    std::string Matrix;  // the FontMatrix entry; none when empty
    // The expected GetScale: the first matrix value times 1000, or 1 when the matrix is missing or
    // unusable.
    double Scale;
    std::vector<TStep> Want;  // of glyph "A", a line from (50, 100) to (250, 100)
  };
  // With 1 / 2048 the scale is 0.48828125 and x = 50 becomes 24.4140625. The slanted matrix takes
  // (50, 100) to x = 50 + 0.2 * 100 + 10 = 80 and y = 100 - 20 = 80. A matrix of zeros and one
  // with three values are expected to act like thousandths.
  const std::vector<TCase> cases = {
      {"none", "", 1, {{'M', {50, 100}}, {'L', {250, 100}}, {'Z', {}}}},
      {"thousandths",
       "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n",
       1,
       {{'M', {50, 100}}, {'L', {250, 100}}, {'Z', {}}}},
      {"2048 units to the em",
       "/FontMatrix [0.00048828125 0 0 0.00048828125 0 0] readonly def\n",
       0.48828125,
       {{'M', {24.4140625, 48.828125}}, {'L', {122.0703125, 48.828125}}, {'Z', {}}}},
      {"slanted and moved",
       "/FontMatrix {0.001 0 0.0002 0.001 0.01 -0.02} readonly def\n",
       1,
       {{'M', {80, 80}}, {'L', {280, 80}}, {'Z', {}}}},
      {"degenerate", "/FontMatrix [0 0 0 0 0 0] def\n", 1, {{'M', {50, 100}}, {'L', {250, 100}}, {'Z', {}}}},
      {"too short", "/FontMatrix [0.002 0 0] def\n", 1, {{'M', {50, 100}}, {'L', {250, 100}}, {'Z', {}}}},
  };
  for (const TCase& c : cases) {
    // The matrix belongs to the clear text, so Length1 is taken from this string while the
    // encrypted part stays the same.
    const std::string withMatrix = "%!FontType1-1.0: Small\n/FontName /Small def\n" + c.Matrix +
                                   "/Encoding StandardEncoding def\ncurrentfile eexec\n";
    TPDFStructure s;
    TPDFStream* stream = s.NewStream(withMatrix + encrypted);
    stream->Dictionary()->SetValue("Length1", s.NewNumeric(static_cast<double>(withMatrix.size())));
    stream->Dictionary()->SetValue("Length2", s.NewNumeric(static_cast<double>(encrypted.size())));
    TPDFType1Decoder d("Small");
    ASSERT_TRUE(d.LoadFontFile(stream)) << c.Name;
    EXPECT_DOUBLE_EQ(d.GetScale(), c.Scale) << c.Name;
    TPDFRecordingCanvas canvas;
    ASSERT_TRUE(d.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "A")) << c.Name;
    EXPECT_TRUE(SameSteps(Steps(canvas), c.Want, 1e-9)) << c.Name;
    EXPECT_EQ(d.GlyphWidth("A"), 500) << c.Name;  // in the program's units
  }
}

// The glyph is translated by (x, y) in glyph units, then scaled, then mapped by the matrix.
TEST(Type1Rasterizer, TranslationScaleAndMatrixApplyInThatOrder) {
  TPDFType1Decoder d("Small");
  ASSERT_TRUE(d.LoadCFF(SmallCFF(false)));
  EXPECT_EQ(d.FontKind(), TPDFType1FontKind::CFF);
  // The FontMatrix value 0.0005 times 1000.
  EXPECT_DOUBLE_EQ(d.GetScale(), 0.5);
  TFloatMatrix m;
  SetMatrix(m, 0, 1, -1, 0, 100, 200);
  TPDFRecordingCanvas canvas;
  ASSERT_TRUE(d.BuildGlyph(canvas, m, 4, 6, "space"));
  // (10, 20) -> (14, 26) -> (7, 13) -> (87, 207); (40, 20) -> (44, 26) -> (22, 13) -> (87, 222).
  EXPECT_TRUE(SameSteps(Steps(canvas), {{'M', {87, 207}}, {'L', {87, 222}}, {'Z', {}}}, 1e-9));
  TGlyphNames encoding;
  // The program states no encoding, so the standard one applies. It names code 65 "A" although the
  // font has no such glyph: the encoding is independent of the glyphs present.
  d.GetEncoding(encoding);
  EXPECT_EQ(encoding[32], "space");
  EXPECT_EQ(encoding[65], "A");
}

TEST(Type1Rasterizer, GlyphNameForms) {
  TPDFType1Decoder plain("Small"), cid("Small");
  ASSERT_TRUE(plain.LoadCFF(SmallCFF(false)));
  ASSERT_TRUE(cid.LoadCFF(SmallCFF(true)));
  EXPECT_FALSE(plain.CIDKeyed());
  EXPECT_TRUE(cid.CIDKeyed());
  // Glyph 1 is listed under its CID 17 and not under its index.
  EXPECT_EQ(cid.ProgramGlyphNames(), (std::vector<std::string>{"GID:0", "GID:17"}));
  struct TCase {
    TPDFType1Decoder* Decoder;
    const char* Name;
    bool Draws;
  };
  // In the plain program the number after "GID:" is the glyph index, and the "CID:" form is
  // refused. In the CID-keyed one both forms take the CID, so 17 draws while 1 does not, and
  // "space" means nothing there.
  const std::vector<TCase> cases = {
      {&plain, "space", true},  {&plain, "GID:1", true}, {&plain, "GID:2", false}, {&plain, "GID:x", false},
      {&plain, "CID:1", false}, {&cid, "GID:17", true},  {&cid, "CID:17", true},   {&cid, "GID:1", false},
      {&cid, "CID:", false},    {&cid, "space", false},
  };
  for (const TCase& c : cases) {
    TPDFRecordingCanvas canvas;
    EXPECT_EQ(c.Decoder->BuildGlyph(canvas, TFloatMatrix(), 0, 0, c.Name), c.Draws) << c.Name;
    // A move, a line and the close, which the decoder adds because the charstring has no operator
    // for it.
    EXPECT_EQ(canvas.Commands.size(), c.Draws ? 3u : 0u) << c.Name;
  }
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
    // Decoded data met so far, over the whole corpus and not for one document. A font embedded in
    // several files is thus tested once.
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
            // FontFile3 can also hold a complete OpenType font. That is passed over, because
            // LoadCFF is given bare CFF programs here.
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
  // Without fontTools the test still runs and draws the glyphs; just the comparison falls away.
  const bool tools = FontToolsAvailable();
  std::vector<std::string> cffFiles, type1Files;
  // Ties the written file back to its program. ReadReference reports the same path, so refs can be
  // searched with the same key.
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
    for (const auto& [script, files] :
         {std::pair{"cff_program_reference.py", cffFiles}, {"type1_reference.py", type1Files}}) {
      if (files.empty()) continue;
      // type1_reference.py stops at the first file fontTools cannot read, so each Type 1 file runs alone.
      const bool alone = std::string(script) == "type1_reference.py";
      // The step is 1 for Type 1 files and the whole list for CFF files, which makes the CFF case
      // a single pass that hands all files to the script.
      for (size_t i = 0; i < files.size(); i += alone ? 1 : files.size()) {
        const std::vector<std::string> some = alone ? std::vector<std::string>{files[i]} : files;
        const std::string out = RunReference(script, tmp, some);
        // A file that fontTools cannot read leaves no reference. Its program is still drawn below,
        // without a comparison.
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
      // Closed subpaths can be checked without fontTools, so this holds for programs that have no
      // reference too.
      EXPECT_TRUE(AllSubpathsClosed(Steps(canvas))) << program->Source << " " << name;
      ++glyphs;
    }
    const auto ref = refs.find(file);
    if (ref == refs.end()) continue;
    // fontTools counts a glyph name defined twice once.
    const std::set<std::string> names(decoder.ProgramGlyphNames().begin(), decoder.ProgramGlyphNames().end());
    EXPECT_EQ(names.size(), ref->second.GlyphCount) << program->Source;
    // A copy, as the glyphs fontTools could not draw have to go: CompareFont takes each entry it
    // gets as an outline to match. The count above still includes them.
    TRefFont drawable = ref->second;
    drawable.Glyphs.erase(std::remove_if(drawable.Glyphs.begin(), drawable.Glyphs.end(),
                                         [&](const TRefGlyph& g) { return ref->second.Undrawable.count(g.Name); }),
                          drawable.Glyphs.end());
    // The tolerance is wider than the 1e-6 used for the installed fonts.
    CompareFont(decoder, drawable, 1e-4);
    ++compared;
  }
  // The counts go into the test report, so that a run which covered less of the corpus can be told
  // from a full one.
  RecordProperty("programs", programs);
  RecordProperty("compared", compared);
  RecordProperty("glyphs", glyphs);
  // With fontTools present at least one program must have been compared. This catches scripts that
  // fail for each file.
  if (tools) {
    EXPECT_GT(compared, 0);
  }
}

}  // namespace
}  // namespace kavrel
