// The facade's font methods: the fresh selection, handles by place, kerning mode and pairs, encodings,
// flags, compression switch, subset and TrueType-file adders on bad input, saving the embedded program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Needed by the Type 1 half of the encodings test alone. Where the file is absent that test skips
// at that point, after its encoding and compression checks have already run.
const std::string kNimbusAfm = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm";

// The facade's getters fill a string passed by reference. Taking the getter as a member pointer
// turns the result into a value that fits straight into an EXPECT_EQ.
std::string Name(const TKavrel& k, void (TKavrel::*get)(std::string&) const) {
  std::string text;
  (k.*get)(text);
  return text;
}

// Bare names, not paths, of the direct entries. With the error_code overload, a directory that
// cannot be opened gives an empty set instead of an exception.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

TEST(KavrelFonts, FreshFacadeSelectsHelvetica) {
  TKavrel k;
  k.NewDocument();
  EXPECT_EQ(k.FontCount(), 1);
  EXPECT_EQ(Name(k, &TKavrel::FontName), "Helvetica");
  // Just the prefix is fixed here; whatever follows the first five characters is left open.
  EXPECT_EQ(Name(k, &TKavrel::FontReference).substr(0, 5), "cKVLF");
  EXPECT_EQ(k.FontType(), 2);
  EXPECT_EQ(k.FontSize(), 0);
  EXPECT_EQ(k.CharWidth('A'), 667);
  EXPECT_EQ(k.CharWidth(300), 0);
  // Places count from 1, so with a single font both 0 and 2 are out of range and answer 0.
  EXPECT_EQ(k.FontID(1), k.SelectedFont());
  EXPECT_EQ(k.FontID(0), 0);
  EXPECT_EQ(k.FontID(2), 0);
  EXPECT_EQ(k.HasFontResources(), 1);
  EXPECT_EQ(k.ReplaceFonts(), 1);
  EXPECT_GE(k.FindFonts(), 1);
  // A standard font has no embedded program to save.
  TTempDir dir;
  EXPECT_EQ(k.SaveFontToFile(dir.File("x.bin")), 0);
  // A refused save must not leave an empty file behind either.
  EXPECT_FALSE(FileExistsUtf8(dir.File("x.bin")));
  // Without a subset font the text comes back in 8 bits.
  std::string out;
  k.GetSubsetString(u"A\u00E9", out);
  EXPECT_EQ(out, "A\xE9");
}

TEST(KavrelFonts, KerningModeAndPairs) {
  TKavrel k;
  k.NewDocument();
  TPDFPainter& painter = k.Document().PageTree()->Painter();
  struct TCase {
    int32_t Mode;
    int32_t Answer;
    int32_t ModeAfter;
    bool PainterKerning;
  };
  // The rows run in order on one facade, so ModeAfter depends on the row before: 3 and -1 are
  // refused and leave the 1 set by the first row. The painter's switch is on in mode 1 and off in
  // modes 0 and 2.
  const TCase cases[] = {{1, 1, 1, true}, {3, 0, 1, true}, {-1, 0, 1, true}, {0, 1, 0, false}, {2, 1, 2, false}};
  for (const TCase& c : cases) {
    EXPECT_EQ(k.UseKerning(c.Mode), c.Answer) << c.Mode;
    EXPECT_EQ(k.KerningMode(), c.ModeAfter) << c.Mode;
    EXPECT_EQ(painter.Kerning, c.PainterKerning) << c.Mode;
  }
  EXPECT_EQ(k.FontHasKerning(), 0);
  // A pair is exactly two characters. Refused strings must not create a table entry, which the
  // FontHasKerning check after the loop confirms.
  for (const char* wrong : {"", "A", "AVA"}) {
    EXPECT_EQ(k.SetKerning(wrong, 10), 0) << wrong;
    EXPECT_EQ(k.GetKerning(wrong), 0) << wrong;
  }
  EXPECT_EQ(k.FontHasKerning(), 0);
  EXPECT_EQ(k.SetKerning("AV", -80), 1);
  EXPECT_EQ(k.SetKerning("AT", -70), 1);
  EXPECT_EQ(k.GetKerning("AV"), -80);
  EXPECT_EQ(k.GetKerning("AT"), -70);
  // Pairs are ordered: storing AV says nothing about VA. A three-character string answers 0 even
  // though it begins with a stored pair.
  EXPECT_EQ(k.GetKerning("VA"), 0);
  EXPECT_EQ(k.GetKerning("A"), 0);
  EXPECT_EQ(k.GetKerning("AVT"), 0);
  EXPECT_EQ(k.FontHasKerning(), 1);
  // Kerning pairs are not read in mode 2.
  if (k.AddTrueTypeFont("Arial", 0) != 0) {
    // Mode 2 is still in force from the last row of the table above.
    EXPECT_EQ(k.FontHasKerning(), 0);
  }
}

TEST(KavrelFonts, EncodingsFlagsAndCompression) {
  TKavrel k;
  k.NewDocument();
  TPDFFont* f = k.FindFont(k.SelectedFont());
  ASSERT_NE(f, nullptr);
  const char* names[] = {"StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding", "PDFDocEncoding",
                         "MacExpertEncoding"};
  for (int32_t e = 0; e < 5; ++e) {
    // The index into names is the encoding number itself, so the order of that array matters.
    ASSERT_EQ(k.SetFontEncoding(e), 1);
    EXPECT_EQ(f->FontDict->GetName("Encoding", true, ""), names[e]);
  }
  EXPECT_EQ(k.SetFontEncoding(6), 0);
  EXPECT_EQ(k.SetFontEncoding(-1), 0);
  // The refused numbers 6 and -1 leave the loop's last choice, number 4, in place.
  EXPECT_EQ(f->FontDict->GetName("Encoding", true, ""), "MacExpertEncoding");
  // Number 5 is valid but removes the entry instead of naming an encoding; a negative IndexOf
  // means the key is absent.
  EXPECT_EQ(k.SetFontEncoding(5), 1);
  EXPECT_LT(f->FontDict->IndexOf("Encoding"), 0);

  for (int32_t value : {-1, 2}) EXPECT_EQ(k.CompressFonts(value), 0);
  EXPECT_EQ(k.Document().CompressFonts(), 0);
  // Has to come before the Type 1 font is added, since the Filter check below relies on the switch
  // being on by then.
  EXPECT_EQ(k.CompressFonts(1), 1);
  EXPECT_EQ(k.Document().CompressFonts(), 1);

  // Flags go into the FontDescriptor of a font that has one.
  if (!FileExistsUtf8(kNimbusAfm)) GTEST_SKIP() << "fonts-urw-base35 missing";
  ASSERT_NE(k.AddType1Font(kNimbusAfm), 0);
  TPDFFont* t1 = k.FindFont(k.SelectedFont());
  auto* descriptor = PDFCast<TPDFDictionary>(t1->FontDict->GetValue("FontDescriptor", true));
  ASSERT_NE(descriptor, nullptr);
  auto* program = PDFCast<TPDFStream>(descriptor->GetValue("FontFile", true));
  ASSERT_NE(program, nullptr);
  EXPECT_GE(program->Dictionary()->IndexOf("Filter"), 0);  // compressed after CompressFonts(1)
  struct TCase {
    int32_t Switches[8];
    int32_t Flags;
  };
  // Any nonzero switch counts as on, as 5 and -1 show. The third switch gives 4 when on and 32
  // when off: the first row is 2 + 4 = 6, while all zeros still give 32.
  const TCase cases[] = {{{0, 1, 1, 0, 0, 0, 0, 0}, 6},
                         {{0, 0, 0, 0, 0, 0, 0, 0}, 32},
                         {{5, 0, 0, -1, 1, 1, 1, 1}, 1 + 32 + 8 + 64 + 65536 + 131072 + 262144}};
  for (const TCase& c : cases) {
    const int32_t* s = c.Switches;
    EXPECT_EQ(k.SetFontFlags(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]), 1);
    // Each call replaces the whole value: after 6, the all-zero row must read 32, not 38.
    EXPECT_EQ(PDFCast<TPDFNumeric>(descriptor->GetValue("Flags", true))->GetAsInteger(), c.Flags);
  }
  // The embedded program, decoded, is written to a file; a directory as target fails and stays.
  TTempDir dir;
  EXPECT_EQ(k.SaveFontToFile(dir.File("nimbus.t1")), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("nimbus.t1")), program->GetDecodedData());
  EXPECT_EQ(k.SaveFontToFile(dir.Path()), 0);
  // Comparing the whole set also catches a partial or temporary file left by the failed save.
  EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"nimbus.t1"});
}

TEST(KavrelFonts, AddersRefuseBadInputAndKeepTheSelection) {
  TKavrel k;
  k.NewDocument();
  const TKavrelHandle helvetica = k.SelectedFont();
  TTempDir dir;
  WriteFileBytes(dir.File("notafont.ttf"), "This is plain text, not a font program.\n");
  // Two bytes, shorter than the four-byte signature that opens a TrueType file.
  WriteFileBytes(dir.File("short.ttf"), "tr");
  std::string temp;
  k.GetTempPath(temp);
  // Must be taken before the first adder runs, because the loop below treats every name not in it
  // as new.
  const std::set<std::string> tempBefore = FilesIn(temp);
  for (const char* file : {"notafont.ttf", "short.ttf", "missing.ttf"})
    EXPECT_EQ(k.AddTrueTypeFontFromFile(Utf8ToWide(dir.File(file))), 0) << file;
  EXPECT_EQ(k.AddTrueTypeFontFromFile(Utf8ToWide(dir.Path())), 0);
  EXPECT_FALSE(FileExistsUtf8(temp + "cKVLTempFont.fot"));
  EXPECT_EQ(FilesIn(temp).count("cKVLTempFont.fot"), 0u);
  // (Other tests running beside this one make temporary folders of their own there.)
  for (const std::string& name : FilesIn(temp)) {
    std::error_code ec;
    // The name is appended directly, so the temp path has to end in a separator. With the
    // error_code overload, an entry that vanished since the listing does not throw.
    const std::filesystem::file_status status = std::filesystem::status(temp + name, ec);
    // A folder of another test, or one already gone again.
    const bool testFolder = name.rfind("kavrel-test-", 0) == 0 &&
                            (std::filesystem::is_directory(status) || !std::filesystem::exists(status));
    if (!testFolder) EXPECT_TRUE(tempBefore.count(name)) << "new temporary " << name;
  }
  // Character set numbers outside 1..19.
  for (int32_t charset : {0, 20, -3}) EXPECT_EQ(k.AddSubsettedFont("DejaVu Sans", charset, u"ABBA"), 0) << charset;
  // A missing Type 1 font.
  EXPECT_EQ(k.AddType1Font(dir.File("missing.afm")), 0);
  // Checked once after all the refusals, so any adder that changed the selection or kept a
  // half-built font shows up here.
  EXPECT_EQ(k.SelectedFont(), helvetica);
  EXPECT_EQ(k.FontCount(), 1);
}

TEST(KavrelFonts, SubsetCharactersAreDistinctAndAtMost255) {
  TKavrel k;
  k.NewDocument();
  struct TCase {
    std::u16string Text;
    size_t Expected;
  };
  std::u16string many;
  // 300 distinct characters, U+0100 to U+022B, which is 45 more than the limit.
  for (char16_t c = 0x100; c < 0x100 + 300; ++c) many.push_back(c);
  // ABBA holds two distinct characters. Doubling the long text adds length but no new characters,
  // so the count stays at 255.
  const TCase cases[] = {{u"ABBA", 2}, {u"", 0}, {many, 255}, {many + many, 255}};
  for (const TCase& c : cases) {
    const TKavrelHandle h = k.AddSubsettedFont("DejaVu Sans", 1, c.Text);
    // Empty text must still yield a usable font, with no glyph procedures.
    ASSERT_NE(h, 0);
    EXPECT_EQ(k.SelectedFont(), h);
    // The font built from the outlines has one glyph procedure per distinct character.
    TPDFFont* f = k.FindFont(h);
    ASSERT_NE(f, nullptr);
    // Skips the glyph count alone; the handle and selection checks have already run for this case.
    if (f->FontKind != fkType3Outlines || !f->FontDict) continue;  // no outline builder in this build
    auto* procs = PDFCast<TPDFDictionary>(f->FontDict->GetValue("CharProcs", true));
    ASSERT_NE(procs, nullptr);
    EXPECT_EQ(static_cast<size_t>(procs->Count()), c.Expected);
  }
  // The initial font plus one per case: repeating the same family and character set adds a new
  // font each time.
  EXPECT_EQ(k.FontCount(), 1 + 4);
}
