// Tests of the installed font faces: finding faces (the Windows family names, substitutes, CFF faces that
// do not count), the metrics, widths, kerning pairs and outlines of the Liberation and DejaVu files against
// fontTools' reading of them, small built fonts for the table rules and for damaged data, collections,
// fonts registered for the process and code page conversion.

#include "platform/pfFontFaces.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pfFiles.h"
#include "platform/pfFonts.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// These packages may be absent, so the tests look for a file with Exists and skip or leave out
// cases when it is missing. Each path ends in a slash because file names are appended directly.
const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kUrwOtf = "/usr/share/fonts/opentype/urw-base35/";

bool Exists(const std::string& path) {
  return std::filesystem::is_regular_file(path);
}
std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}
// Importing the module is the test itself: a missing interpreter and a missing package both give a
// non-zero exit code.
bool HaveFontTools() {
  return test::RunCommand("/usr/bin/python3 -c 'import fontTools.ttLib' 2>/dev/null").ExitCode == 0;
}
std::string Lower(std::string s) {
  // The cast to unsigned char matters where char is signed: tolower is undefined for negative
  // values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- Building small fonts ---------------------------------------------------------------------------

using test::I16;
using test::Sfnt;
using test::U16;
using test::U32;

// A collection of the fonts: each font's table offsets moved to where its tables land in the collection.
std::string Collection(const std::vector<std::string>& fonts) {
  std::string out = "ttcf" + U32(0x00010000) + U32(static_cast<uint32_t>(fonts.size()));
  // The fonts begin after the 12 byte header and one 4 byte offset per font: with two fonts the
  // first starts at 12 + 8 = 20.
  size_t at = out.size() + 4 * fonts.size();
  std::vector<size_t> starts;
  for (const auto& f : fonts) {
    starts.push_back(at);
    at += f.size();
  }
  for (size_t s : starts) out += U32(static_cast<uint32_t>(s));
  for (size_t i = 0; i < fonts.size(); ++i) {
    std::string f = fonts[i];
    // The number of tables is the big-endian 16 bit value at bytes 4 and 5 of the font.
    uint32_t n = (static_cast<uint8_t>(f[4]) << 8) | static_cast<uint8_t>(f[5]);
    for (uint32_t t = 0; t < n; ++t) {
      // A directory record has 16 bytes after the 12 byte font header, with the table's offset 8
      // bytes in: record 0 keeps it at byte 20, record 1 at byte 36.
      size_t rec = 12 + 16 * t + 8;
      uint32_t off = (static_cast<uint8_t>(f[rec]) << 24) | (static_cast<uint8_t>(f[rec + 1]) << 16) |
                     (static_cast<uint8_t>(f[rec + 2]) << 8) | static_cast<uint8_t>(f[rec + 3]);
      // Offsets in a collection count from the start of the whole file, so each grows by the
      // position of its font. Without this, the tables of the second font would be looked up
      // inside the first.
      f.replace(rec, 4, U32(static_cast<uint32_t>(off + starts[i])));
    }
    out += f;
  }
  return out;
}

// The 54 bytes of a head table. Only the units per em and the bounding box vary; the index format
// near the end is fixed at 0, meaning short glyph offsets.
std::string Head(uint32_t unitsPerEm, int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax) {
  return U32(0x00010000) + U32(0x00010000) + U32(0) + U32(0x5F0F3CF5) + U16(0) + U16(unitsPerEm) + U32(0) + U32(0) +
         U32(0) + U32(0) + I16(xMin) + I16(yMin) + I16(xMax) + I16(yMax) + U16(0) + U16(8) + I16(2) + I16(0) + I16(0);
}
// The last field says how many full entries hmtx holds. It has to agree with the advances given to
// Hmtx, or widths would be read from the wrong place.
std::string Hhea(int32_t ascender, int32_t descender, uint32_t advanceMax, uint32_t numberOfHMetrics) {
  return U32(0x00010000) + I16(ascender) + I16(descender) + I16(0) + U16(advanceMax) + I16(0) + I16(0) + I16(0) +
         I16(1) + I16(0) + I16(0) + I16(0) + I16(0) + I16(0) + I16(0) + I16(0) + U16(numberOfHMetrics);
}
std::string Os2(uint32_t fsType, int32_t avg, uint32_t first, uint32_t last, int32_t typoAsc, int32_t typoDesc) {
  std::string s = U16(3) + I16(avg) + U16(400) + U16(5) + U16(fsType);
  // Fields the tests do not need are left as zeros, but the padding keeps positions right: the
  // first character index must be at byte 64, and a version 3 table has 96 bytes in all.
  s.append(64 - s.size(), '\0');
  s += U16(first) + U16(last) + I16(typoAsc) + I16(typoDesc) + I16(0) + U16(0) + U16(0);
  s.append(96 - s.size(), '\0');
  return s;
}
// The angle is a 16.16 fixed point number in degrees. Table version 3 carries no glyph names, so
// nothing follows these fields.
std::string Post(int32_t angleFixed, uint32_t fixedPitch) {
  return U32(0x00030000) + U32(static_cast<uint32_t>(angleFixed)) + I16(0) + I16(0) + U32(fixedPitch) + U32(0) +
         U32(0) + U32(0) + U32(0);
}
// Version 0.5 consists of the glyph count alone.
std::string Maxp(uint32_t numGlyphs) {
  return U32(0x00005000) + U16(numGlyphs);
}
// One entry per glyph: the advance, then a left side bearing of zero.
std::string Hmtx(const std::vector<uint32_t>& advances) {
  std::string s;
  for (uint32_t a : advances) s += U16(a) + I16(0);
  return s;
}
// A cmap of one format 4 subtable (platform, encoding) mapping [first, first + count) to glyphs 1...
std::string Cmap4(uint32_t platform, uint32_t encoding, uint32_t first, uint32_t count) {
  // One segment for the codes and one for 0xFFFF, with which a format 4 table has to end.
  uint32_t segCount = 2;
  std::string sub = U16(4) + U16(0) + U16(0) + U16(segCount * 2) + U16(2) + U16(0) + U16(0);
  sub += U16(first + count - 1) + U16(0xFFFF) + U16(0);
  sub += U16(first) + U16(0xFFFF);
  // The glyph is the code plus this delta, modulo 65536. With first = 0x20 the delta is -31, so
  // 0x20 gives glyph 1 and 0x21 gives glyph 2. For the closing segment 0xFFFF + 1 wraps to 0, the
  // missing glyph.
  sub += I16(static_cast<int32_t>(1 - first)) + I16(1);
  sub += U16(0) + U16(0);
  // The length is known only once the subtable is complete, so the placeholder at byte 2 is
  // overwritten now. Replacing two bytes with two moves nothing else.
  sub.replace(2, 2, U16(static_cast<uint32_t>(sub.size())));
  // The subtable starts at byte 12, after the 4 byte table header and one 8 byte encoding record.
  return U16(0) + U16(1) + U16(platform) + U16(encoding) + U32(12) + sub;
}
// A claimed value other than 0 replaces the pair count in the header, while the length field still
// describes the real data. This builds a table that promises more pairs than it holds.
std::string KernSub(const std::vector<std::array<int32_t, 3>>& pairs, uint32_t claimed = 0) {
  uint32_t n = claimed ? claimed : static_cast<uint32_t>(pairs.size());
  std::string s = U16(n) + U16(0) + U16(0) + U16(0);
  for (const auto& p : pairs) s += U16(static_cast<uint32_t>(p[0])) + U16(static_cast<uint32_t>(p[1])) + I16(p[2]);
  // The length includes this 6 byte header, so one pair gives 6 + 8 + 6 = 20. The coverage word
  // 0x0001 means horizontal kerning in format 0.
  return U16(0) + U16(static_cast<uint32_t>(6 + s.size())) + U16(0x0001) + s;
}
std::string Kern(const std::vector<std::string>& subtables) {
  std::string s = U16(0) + U16(static_cast<uint32_t>(subtables.size()));
  for (const auto& t : subtables) s += t;
  return s;
}

// A font of 1 + count glyphs whose cmap maps [first, first + count) to glyphs 1.. (glyph g advances 100 g).
std::map<std::string, std::string> SmallFont(uint32_t unitsPerEm, uint32_t platform, uint32_t encoding, uint32_t first,
                                             uint32_t count) {
  std::vector<uint32_t> advances;
  // Glyph 0, the missing glyph, gets 100 units and glyph g gets 100 * (g + 1). The first mapped
  // code is therefore 200 units wide and the second 300, and a width of 100 shows that a code was
  // not found.
  for (uint32_t g = 0; g <= count; ++g) advances.push_back(100 * (g + 1));
  // The glyf entry is only a few zero bytes and there is no loca table, so these fonts serve for
  // metrics, widths and kerning and not for drawing glyphs.
  return {{"head", Head(unitsPerEm, -100, -300, 1900, 1700)},
          {"hhea", Hhea(1500, -500, 2000, count + 1)},
          {"hmtx", Hmtx(advances)},
          {"maxp", Maxp(count + 1)},
          {"cmap", Cmap4(platform, encoding, first, count)},
          {"OS/2", Os2(0, 1000, first, first + count - 1, 1600, -400)},
          {"post", Post(0, 0)},
          {"glyf", std::string(4, '\0')}};
}

// ---- Finding faces ----------------------------------------------------------------------------------

// A request for a family, its file and the style bits.
struct TFaceCase {
  const char* Family;
  bool Bold, Italic;
  const char* File;
};

// Finds the face a case asks for into face: an exact match, from the file the case names.
void ExpectExactFace(const TFaceCase& c, TFontFace& face) {
  // ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise they
  // would go on with a face that was not found.
  TFontFaceRequest r;
  r.Family = c.Family;
  r.Bold = c.Bold;
  r.Italic = c.Italic;
  bool exact = false;
  ASSERT_TRUE(FindFontFace(r, face, &exact));
  EXPECT_TRUE(exact);
  EXPECT_EQ(FileName(face.Path), c.File);
}

TEST(FontFaces, WindowsFamilyNamesFindTheLiberationFiles) {
  if (!Exists(kLiberation + "LiberationSans-Regular.ttf")) GTEST_SKIP() << "fonts-liberation2 is missing";
  // The spelling varies in case on purpose of the lookup, which ignores it. The face is then
  // expected to carry the family as the request spelled it, so "arial" comes back as "arial"
  // although the file calls itself something else.
  const TFaceCase cases[] = {
      {"Arial", false, false, "LiberationSans-Regular.ttf"},
      {"arial", true, false, "LiberationSans-Bold.ttf"},
      {"Arial", false, true, "LiberationSans-Italic.ttf"},
      {"Arial", true, true, "LiberationSans-BoldItalic.ttf"},
      {"Times New Roman", false, false, "LiberationSerif-Regular.ttf"},
      {"Times New Roman", true, false, "LiberationSerif-Bold.ttf"},
      {"TIMES NEW ROMAN", false, true, "LiberationSerif-Italic.ttf"},
      {"Times New Roman", true, true, "LiberationSerif-BoldItalic.ttf"},
      {"Courier New", false, false, "LiberationMono-Regular.ttf"},
      {"Courier New", true, false, "LiberationMono-Bold.ttf"},
      {"Courier New", false, true, "LiberationMono-Italic.ttf"},
      {"Courier New", true, true, "LiberationMono-BoldItalic.ttf"},
      {"Liberation Sans", true, false, "LiberationSans-Bold.ttf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Family) + (c.Bold ? " bold" : "") + (c.Italic ? " italic" : ""));
    TFontFace face;
    ASSERT_NO_FATAL_FAILURE(ExpectExactFace(c, face));
    EXPECT_EQ(face.Family, c.Family);
    EXPECT_EQ(face.Bold, c.Bold);
    EXPECT_EQ(face.Italic, c.Italic);
    EXPECT_EQ(face.Index, 0);
    EXPECT_FALSE(face.InCollection);
  }
}

TEST(FontFaces, DejaVuFamiliesPickTheirOwnFaces) {
  if (!Exists(kDejaVu + "DejaVuSans.ttf")) GTEST_SKIP() << "fonts-dejavu-core is missing";
  // "DejaVu Sans" also holds the condensed and extra-light faces; the plain request wants neither, while
  // their own family names find them.
  const TFaceCase cases[] = {
      {"DejaVu Sans", false, false, "DejaVuSans.ttf"},
      {"DejaVu Sans", true, false, "DejaVuSans-Bold.ttf"},
      {"DejaVu Sans", true, true, "DejaVuSans-BoldOblique.ttf"},
      {"DejaVu Sans Condensed", false, false, "DejaVuSansCondensed.ttf"},
      {"DejaVu Sans Condensed", false, true, "DejaVuSansCondensed-Oblique.ttf"},
      {"DejaVu Sans Light", false, false, "DejaVuSans-ExtraLight.ttf"},
      {"DejaVu Sans Mono", true, false, "DejaVuSansMono-Bold.ttf"},
  };
  // Read once before the loop; each family that can be found by name also has to appear in this
  // list.
  std::vector<std::string> families = InstalledFontFamilies();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Family);
    // The condensed and light faces may be installed separately, so a missing file drops its row
    // and not the whole test.
    if (!Exists(kDejaVu + c.File)) continue;
    TFontFace face;
    ASSERT_NO_FATAL_FAILURE(ExpectExactFace(c, face));
    EXPECT_NE(std::find(families.begin(), families.end(), c.Family), families.end());
  }
}

TEST(FontFaces, UnknownFamilyGivesASubstituteWithOutlines) {
  TFontFaceRequest r;
  r.Family = "Kavrel No Such Family";
  TFontFace face;
  // Starts as true, so the false expected below must have been written by the call.
  bool exact = true;
  ASSERT_TRUE(FindFontFace(r, face, &exact));
  EXPECT_FALSE(exact);
  EXPECT_FALSE(face.Family.empty());
  EXPECT_NE(face.Family, r.Family);
  // A substitute is useful only if its file can be opened as a font, so the path is tried as well.
  TFontFace opened;
  EXPECT_TRUE(OpenFontFile(face.Path, opened)) << face.Path;

  // An empty family is not an error either: it gets a substitute, marked as not exact.
  r.Family.clear();
  ASSERT_TRUE(FindFontFace(r, face, &exact));
  EXPECT_FALSE(exact);
}

// Whether the library of that file name is loaded in this process (without loading it).
bool Loaded(const char* soname) {
  // RTLD_NOLOAD yields a handle only for a library that is already in the process. Such a handle
  // still adds a reference, which dlclose gives back, so asking the question changes nothing.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// FreeType and fontconfig are loaded by the first question that needs them, not with the engine: the
// tables of a font in memory need neither, its outlines FreeType, the installed faces fontconfig too.
// Judged in a process of its own (the death test runs this test again, alone), where no font was read.
TEST(FontFacesLoadDeathTest, EachLibraryIsLoadedByTheFirstQuestionThatNeedsIt) {
  const std::string file = kLiberation + "LiberationSans-Regular.ttf";
  if (!Exists(file)) GTEST_SKIP() << "fonts-liberation2 is missing";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The steps run in one fixed order, since a library once loaded would spoil the earlier checks.
  // A failing step leaves with its own exit code from 1 to 6 and a message, and code 0 is reached
  // only after the last one.
  EXPECT_EXIT(
      {
        auto fail = [](int code, const char* what) {
          std::fprintf(stderr, "%s\n", what);
          std::_Exit(code);
        };
        if (Loaded("libfreetype.so.6") || Loaded("libfontconfig.so.1")) fail(1, "loaded at start-up");
        const std::string bytes = test::ReadFileBytes(file);
        TOutlineTextMetrics metrics;
        if (!ReadOutlineTextMetrics(bytes, 0, metrics)) fail(2, "no metrics");
        if (Loaded("libfreetype.so.6")) fail(3, "FreeType loaded for the tables");
        TGlyphOutline outline;
        if (!ReadGlyphOutline(bytes, 0, u'A', 1000, outline) || outline.Polygons.empty()) fail(4, "no outline");
        if (!Loaded("libfreetype.so.6") || Loaded("libfontconfig.so.1")) fail(5, "the outline loaded the wrong ones");
        TFontFaceRequest request;
        request.Family = "Arial";
        TFontFace face;
        if (!FindFontFace(request, face, nullptr) || !Loaded("libfontconfig.so.1")) fail(6, "no face found");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(FontFaces, CffOpenTypeFacesDoNotCount) {
  const std::string otf = kUrwOtf + "NimbusSans-Regular.otf";
  if (!Exists(otf)) GTEST_SKIP() << "fonts-urw-base35 is missing";
  TFontFace face;
  EXPECT_FALSE(OpenFontFile(otf, face));
  EXPECT_FALSE(HasGlyfOutlines(test::ReadFileBytes(otf), 0));
  // These families are looked for in a package whose OpenType files keep their outlines in a CFF
  // table. A request has to end in a substitute with glyf outlines instead of the CFF file, even
  // though the name matches.
  for (const char* family : {"Nimbus Sans", "Nimbus Roman", "C059", "Standard Symbols PS"}) {
    SCOPED_TRACE(family);
    TFontFaceRequest r;
    r.Family = family;
    bool exact = true;
    ASSERT_TRUE(FindFontFace(r, face, &exact));
    EXPECT_FALSE(exact);
    EXPECT_TRUE(HasGlyfOutlines(ReadFontFileData(face, false), face.Index)) << face.Path;
  }
  std::vector<std::string> families = InstalledFontFamilies();
  EXPECT_EQ(std::find(families.begin(), families.end(), "Nimbus Sans"), families.end());
}

// The Type 1 file of a family: an installed PFA or PFB file of it, nothing for a family without one (a
// TrueType family, an unknown one) or a file at the size limit.
TEST(FontFaces, Type1FileOfAFamily) {
  if (!Exists("/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1")) GTEST_SKIP() << "fonts-urw-base35 is missing";
  const std::string program = ReadType1FontFileData("standard symbols ps");
  ASSERT_GT(program.size(), 1000u);
  // A PFA file is text from its first line, while a PFB file wraps the program in segments that
  // start with the byte 0x80.
  EXPECT_TRUE(program.rfind("%!PS-AdobeFont", 0) == 0 || static_cast<unsigned char>(program[0]) == 0x80);
  EXPECT_NE(program.find("/FontName /StandardSymbolsPS"), std::string::npos);
  // The program was shown above to be longer than 1000 bytes, so this limit has to turn it away.
  EXPECT_TRUE(ReadType1FontFileData("Standard Symbols PS", 1000).empty());
  EXPECT_TRUE(ReadType1FontFileData("Liberation Sans").empty());
  EXPECT_TRUE(ReadType1FontFileData("No Such Family").empty());
  EXPECT_TRUE(ReadType1FontFileData("").empty());
}

// URW's programs by file name in the folders searched: an OpenType file before a Type 1 one whatever the
// folders' order, the first folder that holds it, nothing for a name that is no plain file name, a file
// at the size limit or a program no folder holds; the folders put back find the installed ones again.
TEST(FontFaces, URWProgramsByFileName) {
  test::TTempDir first, second;
  // The Type 1 file is in the folder searched first and the OpenType file in the second, so the
  // expected "OTTO second" shows that the kind of file decides before the folder does.
  test::WriteFileBytes(first.File("Alpha.t1"), "%!PS-AdobeFont first");
  test::WriteFileBytes(second.File("Alpha.otf"), "OTTO second");
  test::WriteFileBytes(second.File("Beta.pfb"), "\x80\x01 second");
  test::WriteFileBytes(first.File("Gamma.otf"), "OTTO first");
  test::WriteFileBytes(second.File("Gamma.otf"), "OTTO second");
  // An empty file counts as no program, so the search goes on and takes the one in the second
  // folder.
  test::WriteFileBytes(first.File("Empty.t1"), "");
  test::WriteFileBytes(second.File("Empty.t1"), "%!PS-AdobeFont second");
  // The folder list is shared by the whole process. It is kept here and put back before the skip
  // further down, so later tests find the installed fonts.
  const std::vector<std::string> saved = URWFontFolders();
  SetURWFontFolders({first.Path(), second.Path()});
  struct TCase {
    const char* Name;
    size_t MaxSize;
    std::string Program;
  };
  const std::vector<TCase> cases = {
      {"Alpha", 0x1000, "OTTO second"},
      {"Beta", 0x1000, "\x80\x01 second"},
      {"Gamma", 0x1000, "OTTO first"},
      {"Empty", 0x1000, "%!PS-AdobeFont second"},
      {"Delta", 0x1000, ""},
      {"Gamma", 5, ""},  // at the limit
      {"", 0x1000, ""},
      {"../Alpha", 0x1000, ""},
      {"Alpha.t1", 0x1000, ""},
      {"Al pha", 0x1000, ""},
  };
  // The bytes read, empty for none.
  const auto bytes = [](std::string_view name, size_t maxSize = 0x1000000) {
    // A null result and an empty string become the same here, which lets the table state "nothing
    // found" as an empty program.
    const std::shared_ptr<const std::string> program = ReadURWFontProgram(name, maxSize);
    return program ? *program : std::string();
  };
  for (const TCase& c : cases) EXPECT_EQ(bytes(c.Name, c.MaxSize), c.Program) << c.Name;
  // Every caller shares the one copy read, which stays theirs when the folders change.
  const std::shared_ptr<const std::string> alpha = ReadURWFontProgram("Alpha");
  ASSERT_NE(alpha, nullptr);
  // The pointers are compared, not the bytes: a second read has to hand out the same copy.
  EXPECT_EQ(ReadURWFontProgram("Alpha"), alpha);
  SetURWFontFolders({});
  EXPECT_EQ(ReadURWFontProgram("Alpha"), nullptr);
  // The holder's shared pointer keeps the bytes alive after the folders, and with them the lookup,
  // have changed.
  EXPECT_EQ(*alpha, "OTTO second");
  SetURWFontFolders(saved);
  if (!Exists("/usr/share/fonts/type1/urw-base35/D050000L.t1") || !Exists(kUrwOtf + "NimbusSans-Regular.otf"))
    GTEST_SKIP() << "fonts-urw-base35 is missing";
  EXPECT_EQ(bytes("NimbusSans-Regular"), test::ReadFileBytes(kUrwOtf + "NimbusSans-Regular.otf"));
  SetURWFontFolders({"/usr/share/fonts/type1/urw-base35"});
  EXPECT_NE(bytes("D050000L").find("/FontName /D050000L"), std::string::npos);
  SetURWFontFolders(saved);
}

TEST(FontFaces, OpenFontFileReadsFamilyAndStyle) {
  if (!Exists(kDejaVu + "DejaVuSans-BoldOblique.ttf")) GTEST_SKIP() << "fonts-dejavu-core is missing";
  test::TTempDir tmp;
  test::WriteFileBytes(tmp.File("text.ttf"), "not a font, only a name that looks like one\n");
  // The first 300 bytes begin like a real font, so recognising the signature is not enough to
  // accept the file.
  test::WriteFileBytes(tmp.File("cut.ttf"), test::ReadFileBytes(kDejaVu + "DejaVuSans.ttf").substr(0, 300));
  struct TCase {
    std::string Path;
    bool Ok;
    const char* Family;
    bool Bold, Italic;
  };
  const TCase cases[] = {
      {kDejaVu + "DejaVuSans.ttf", true, "DejaVu Sans", false, false},
      {kDejaVu + "DejaVuSans-BoldOblique.ttf", true, "DejaVu Sans", true, true},
      {kLiberation + "LiberationSerif-Italic.ttf", true, "Liberation Serif", false, true},
      {tmp.File("text.ttf"), false, "", false, false},
      {tmp.File("cut.ttf"), false, "", false, false},
      {tmp.File("missing.ttf"), false, "", false, false},
      {tmp.Path(), false, "", false, false},
      {"", false, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    // Only rows that expect success are dropped when their file is missing; for the others a
    // missing or unusable file is the point.
    if (c.Ok && !Exists(c.Path)) continue;
    TFontFace face;
    ASSERT_EQ(OpenFontFile(c.Path, face), c.Ok);
    if (!c.Ok) continue;
    EXPECT_EQ(face.Path, c.Path);
    EXPECT_EQ(face.Family, c.Family);
    EXPECT_EQ(face.Bold, c.Bold);
    EXPECT_EQ(face.Italic, c.Italic);
    EXPECT_FALSE(face.InCollection);
  }
}

TEST(FontFaces, FamilyListHoldsTheWindowsNamesOnce) {
  if (!Exists(kLiberation + "LiberationSans-Regular.ttf")) GTEST_SKIP() << "fonts-liberation2 is missing";
  std::vector<std::string> families = InstalledFontFamilies();
  for (const char* name : {"Arial", "Times New Roman", "Courier New", "Liberation Sans", "Liberation Mono"})
    EXPECT_NE(std::find(families.begin(), families.end(), name), families.end()) << name;
  std::vector<std::string> lower;
  // Lower case puts names that differ only in case next to each other after sorting, so
  // adjacent_find catches those duplicates as well as exact ones.
  for (const auto& f : families) lower.push_back(Lower(f));
  std::sort(lower.begin(), lower.end());
  EXPECT_EQ(std::adjacent_find(lower.begin(), lower.end()), lower.end());
}

// ---- Agreement with fontTools ----------------------------------------------------------------------

struct TReference {
  std::string Path;
  // Eleven numbers in the order in which the test lists its own values, from the ascent to the
  // fixed pitch flag. A change on one side needs the same change on the other.
  std::vector<int32_t> Metrics;
  // One entry per code from 32 to 255, so the width of code c is at index c - 32.
  std::vector<int32_t> Widths;
  // The first code, the second code and the amount.
  std::vector<std::array<int32_t, 3>> Kerning;
  struct TGlyph {
    char32_t Code = 0;
    double Advance = 0;
    std::vector<std::vector<TGlyphContourPoint>> Contours;
  };
  std::vector<TGlyph> Glyphs;
};

// A line is a letter, a space and numbers. F opens a font, and the lines after it belong to that
// font: M metrics, W widths, K one kerning pair, O a glyph with code and advance, C one contour of
// the latest glyph as triples of x, y and an on-curve flag. So O has to come before its C lines;
// lines ahead of their F or O are ignored.
std::vector<TReference> ReadReference(const std::string& file) {
  std::vector<TReference> refs;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 1) continue;
    // The minimum keeps a line of one letter from raising: substr throws when its start lies
    // beyond the end of the string.
    std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
    char kind = line[0];
    if (kind == 'F') {
      refs.emplace_back();
      s >> refs.back().Path;
      continue;
    }
    if (refs.empty()) continue;
    TReference& r = refs.back();
    if (kind == 'M' || kind == 'W') {
      int32_t v;
      while (s >> v) (kind == 'M' ? r.Metrics : r.Widths).push_back(v);
    } else if (kind == 'K') {
      std::array<int32_t, 3> k{};
      s >> k[0] >> k[1] >> k[2];
      r.Kerning.push_back(k);
    } else if (kind == 'O') {
      TReference::TGlyph g;
      uint32_t code = 0;
      s >> code >> g.Advance;
      g.Code = code;
      r.Glyphs.push_back(g);
    } else if (kind == 'C' && !r.Glyphs.empty()) {
      std::vector<TGlyphContourPoint> contour;
      TGlyphContourPoint p;
      int on = 0;
      while (s >> p.X >> p.Y >> on) {
        p.OnCurve = on != 0;
        contour.push_back(p);
      }
      r.Glyphs.back().Contours.push_back(contour);
    }
  }
  return refs;
}

// The contour's points as the native polygon gives them again: the start, then every record point.
std::vector<TGlyphContourPoint> PolygonPoints(const TGlyphOutlinePolygon& polygon) {
  std::vector<TGlyphContourPoint> points{{polygon.Start.X, polygon.Start.Y, true}};
  // In a spline record only the last point lies on the curve; in a line record they all do. A
  // spline of (5,5), (6,5), (10,0) therefore gives two off-curve points and one on-curve point.
  for (const auto& record : polygon.Records) {
    for (size_t i = 0; i < record.Points.size(); ++i)
      points.push_back({record.Points[i].X, record.Points[i].Y, !record.QSpline || i + 1 == record.Points.size()});
  }
  return points;
}

// The reference contour turned to begin at its first on-curve point.
std::vector<TGlyphContourPoint> Rotated(std::vector<TGlyphContourPoint> contour) {
  // The native polygon starts on the curve wherever the contour has such a point, while the file
  // may start elsewhere. Turning the list keeps its cyclic order, and a contour with no on-curve
  // point is returned unchanged.
  auto on = std::find_if(contour.begin(), contour.end(), [](const TGlyphContourPoint& p) { return p.OnCurve; });
  if (on != contour.end()) std::rotate(contour.begin(), on, contour.end());
  return contour;
}

TEST(FontFaces, MetricsWidthsKerningAndOutlinesAgreeWithFontTools) {
  if (!HaveFontTools()) GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  std::vector<std::string> fonts;
  for (const std::string& f : {kLiberation + "LiberationSans-Regular.ttf", kLiberation + "LiberationSerif-Italic.ttf",
                               kLiberation + "LiberationSerif-Bold.ttf", kLiberation + "LiberationMono-Regular.ttf",
                               kDejaVu + "DejaVuSans.ttf", kDejaVu + "DejaVuSans-Oblique.ttf"})
    if (Exists(f)) fonts.push_back(f);
  if (fonts.empty()) GTEST_SKIP() << "no Liberation or DejaVu fonts";
  // The letter A has to stay first, because the check through the bytes at the end of the loop
  // compares it with the first reference glyph.
  const std::u16string chars = u"Ag&o\u00E9Q\u20AC%";
  test::TTempDir tmp;
  std::string command = "/usr/bin/python3 " +
                        test::ShellQuote(KAVREL_SOURCE_DIR "/tests/platform/fontfaces_reference.py") + " " +
                        test::ShellQuote(tmp.File("ref.txt")) + " " + test::ShellQuote(WideToUtf8(chars));
  for (const auto& f : fonts) command += " " + test::ShellQuote(f);
  ASSERT_EQ(test::RunCommand(command).ExitCode, 0) << command;
  std::vector<TReference> refs = ReadReference(tmp.File("ref.txt"));
  // One entry per font that was passed. Fewer would mean that some fonts were silently left out of
  // the comparison below.
  ASSERT_EQ(refs.size(), fonts.size());
  // Comparing alone would also pass if every value were zero, so these record that a slant, a
  // fixed pitch and kerning were really seen.
  bool sawItalic = false, sawFixed = false, sawKerning = false;
  for (const auto& ref : refs) {
    SCOPED_TRACE(ref.Path);
    TFontFace face;
    ASSERT_TRUE(OpenFontFile(ref.Path, face));
    TOutlineTextMetrics m;
    ASSERT_TRUE(GetOutlineTextMetrics(face, m));
    ASSERT_EQ(ref.Metrics.size(), 11u);
    std::vector<int32_t> got = {m.Ascent,       m.Descent,      m.ItalicAngle,       static_cast<int32_t>(m.fsType),
                                m.FontBoxLeft,  m.FontBoxTop,   m.FontBoxRight,      m.FontBoxBottom,
                                m.MaxCharWidth, m.AveCharWidth, m.FixedPitch ? 1 : 0};
    EXPECT_EQ(got, ref.Metrics);
    sawItalic |= m.ItalicAngle != 0;
    sawFixed |= m.FixedPitch;
    EXPECT_EQ(m.CharSet, 0);
    EXPECT_EQ(m.FirstChar, 32);
    EXPECT_EQ(m.LastChar, 255);

    std::vector<int32_t> widths;
    ASSERT_TRUE(GetCharWidths(face, 32, 255, widths));
    EXPECT_EQ(widths, ref.Widths);
    std::u16string euro = CodePageToWide("\x80", 1252);
    // Byte 0x80 is the euro sign in code page 1252, so asking by its Unicode value must give the
    // width stored at index 0x80 - 32 = 96.
    EXPECT_EQ(GetCharWidthW(face, euro[0]), ref.Widths[0x80 - 32]);

    std::vector<std::array<int32_t, 3>> kerning;
    for (const auto& k : GetKerningPairs(face)) kerning.push_back({k.First, k.Second, k.Amount});
    EXPECT_EQ(kerning, ref.Kerning);
    sawKerning |= !kerning.empty();

    ASSERT_EQ(ref.Glyphs.size(), chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
      const auto& g = ref.Glyphs[i];
      SCOPED_TRACE(static_cast<uint32_t>(g.Code));
      TGlyphOutline outline;
      ASSERT_TRUE(GetGlyphOutline(face, chars[i], 1000, outline));
      // The reference advance is not rounded, while CellIncX is a whole number.
      EXPECT_EQ(outline.CellIncX, std::lround(g.Advance));
      ASSERT_EQ(outline.Polygons.size(), g.Contours.size());
      for (size_t c = 0; c < g.Contours.size(); ++c) {
        std::vector<TGlyphContourPoint> want = Rotated(g.Contours[c]);
        std::vector<TGlyphContourPoint> have = PolygonPoints(outline.Polygons[c]);
        // A contour ending off the curve closes with a spline back to its start point.
        if (!want.empty() && !want.back().OnCurve && have.size() > 1) {
          EXPECT_EQ(have.back().X, have.front().X);
          EXPECT_EQ(have.back().Y, have.front().Y);
          // The closing spline repeats the start, which the reference contour lists once. Without
          // dropping it, the counts below would differ by one.
          have.pop_back();
        }
        ASSERT_EQ(have.size(), want.size()) << "contour " << c;
        for (size_t p = 0; p < want.size(); ++p) {
          EXPECT_NEAR(have[p].X, want[p].X, 1e-9) << "contour " << c << " point " << p;
          EXPECT_NEAR(have[p].Y, want[p].Y, 1e-9) << "contour " << c << " point " << p;
          EXPECT_EQ(have[p].OnCurve, want[p].OnCurve) << "contour " << c << " point " << p;
        }
      }
    }
    // The space has no outline, only its advance.
    TGlyphOutline space;
    // A glyph without contours still succeeds; failure is kept for fonts that cannot be read.
    ASSERT_TRUE(GetGlyphOutline(face, u' ', 1000, space));
    EXPECT_TRUE(space.Polygons.empty());
    EXPECT_EQ(space.CellIncX, ref.Widths[0]);
    // The same through the bytes.
    TGlyphOutline fromBytes;
    ASSERT_TRUE(ReadGlyphOutline(test::ReadFileBytes(ref.Path), 0, u'A', 1000, fromBytes));
    EXPECT_EQ(fromBytes.Polygons.size(), ref.Glyphs[0].Contours.size());
  }
  EXPECT_TRUE(sawItalic);
  EXPECT_TRUE(sawKerning);
  EXPECT_TRUE(sawFixed || !Exists(kLiberation + "LiberationMono-Regular.ttf"));
}

// ---- Table rules on built fonts --------------------------------------------------------------------

TEST(FontFaces, BuiltFontGivesTheGdiValues) {
  auto tables = SmallFont(2000, 3, 1, 0x20, 0x60);
  // The odd values 1001, 1601 and -399 fall on halves when scaled from 2000 units per em to 1000,
  // which makes the rounding rule visible.
  tables["OS/2"] = Os2(2 | 4 | 8, 1001, 0x20, 0xFFFC, 1601, -399);
  tables["post"] = Post(-12 * 65536 - 32768, 1);  // -12.5 degrees
  std::string font = Sfnt(tables);
  TOutlineTextMetrics m;
  ASSERT_TRUE(ReadOutlineTextMetrics(font, 0, m));
  EXPECT_EQ(m.Ascent, 801);    // 1601 / 2 rounds away from zero
  EXPECT_EQ(m.Descent, -200);  // -399 / 2
  // The angle is reported in tenths of a degree: the stored -12.5 becomes -125.
  EXPECT_EQ(m.ItalicAngle, -125);
  // The table stores 2 | 4 | 8 = 14 and the metrics must say 3, so this field is translated and
  // not passed through.
  EXPECT_EQ(m.fsType, 3u);
  EXPECT_EQ(m.FontBoxLeft, -50);
  EXPECT_EQ(m.FontBoxBottom, -150);
  EXPECT_EQ(m.FontBoxRight, 950);
  EXPECT_EQ(m.FontBoxTop, 850);
  EXPECT_EQ(m.MaxCharWidth, 1000);
  EXPECT_EQ(m.AveCharWidth, 501);
  EXPECT_TRUE(m.FixedPitch);
  EXPECT_EQ(m.CharSet, 0);
  EXPECT_EQ(m.FirstChar, 32);
  // OS/2 names 0xFFFC as the last character, but the result stays within single byte codes.
  EXPECT_EQ(m.LastChar, 255);

  std::vector<int32_t> widths;
  ASSERT_TRUE(ReadCharWidths(font, 0, 30, 34, widths));
  // Codes 30 and 31 have no glyph: the missing glyph's 100 units; code 32 is glyph 1 (200 units).
  EXPECT_EQ(widths, (std::vector<int32_t>{50, 50, 100, 150, 200}));
  // The exclamation mark is code 0x21, hence glyph 2 with 300 units, or 150 after scaling. The
  // Cyrillic letter on the next line is not in the cmap and gets the missing glyph's 100 units, or
  // 50.
  EXPECT_EQ(ReadCharWidthW(font, 0, u'!'), 150);
  EXPECT_EQ(ReadCharWidthW(font, 0, u'\u0416'), 50);
  // A negative start, an end before the start and an end above 255 are refused as a whole and not
  // cut down to the valid part.
  for (auto [first, last] : {std::pair{-1, 10}, std::pair{10, 9}, std::pair{0, 256}})
    EXPECT_FALSE(ReadCharWidths(font, 0, first, last, widths)) << first << ".." << last;
}

TEST(FontFaces, UnitsPerEmZeroReadsAs2048) {
  std::string font = Sfnt(SmallFont(0, 3, 1, 0x20, 0x60));
  TOutlineTextMetrics m;
  ASSERT_TRUE(ReadOutlineTextMetrics(font, 0, m));
  EXPECT_EQ(m.MaxCharWidth, 977);  // 2000 * 1000 / 2048
  // The space is glyph 1 with 200 units: 200 * 1000 / 2048 = 97.66, rounded to 98. Without the
  // replacement value this would divide by zero.
  EXPECT_EQ(ReadCharWidthW(font, 0, u' '), 98);
}

TEST(FontFaces, SymbolFontUsesItsOwnCodes) {
  // Platform 3 with encoding 0 marks a symbol font, and its codes lie from 0xF020 upwards. With
  // 1000 units per em the widths come out unscaled.
  auto tables = SmallFont(1000, 3, 0, 0xF020, 0x60);
  tables["OS/2"] = Os2(0, 500, 0xF020, 0xF07F, 800, -200);
  std::string font = Sfnt(tables);
  TOutlineTextMetrics m;
  ASSERT_TRUE(ReadOutlineTextMetrics(font, 0, m));
  EXPECT_EQ(m.CharSet, 2);
  // The first and last characters are reported as the low bytes of 0xF020 and 0xF07F.
  EXPECT_EQ(m.FirstChar, 0x20);
  EXPECT_EQ(m.LastChar, 0x7F);
  std::vector<int32_t> widths;
  ASSERT_TRUE(ReadCharWidths(font, 0, 0x1F, 0x21, widths));
  // Code 0x1F has no glyph and takes the missing glyph's 100. Code 0x20 is looked up as 0xF020 and
  // gives glyph 1 with 200, and 0x21 gives glyph 2 with 300.
  EXPECT_EQ(widths, (std::vector<int32_t>{100, 200, 300}));
  EXPECT_EQ(ReadCharWidthW(font, 0, 0xF021), 300);
  // The plain code and its counterpart at 0xF021 name the same glyph.
  EXPECT_EQ(ReadCharWidthW(font, 0, 0x21), 300);
}

TEST(FontFaces, KerningPairsFromFormat0Subtables) {
  auto tables = SmallFont(2000, 3, 1, 0x41, 4);  // 'A'..'D' are glyphs 1..4
  struct TCase {
    const char* Name;
    std::string Kern;
    std::vector<std::array<int32_t, 3>> Want;
  };
  // The font has 2000 units per em, so amounts are halved and halves go away from zero: -51
  // becomes -26. Amounts for the same pair are added across subtables: -100 and -60 give -80.
  // Results are named by character and not by glyph, so a pair whose glyph has no code disappears.
  const TCase cases[] = {
      {"one subtable, sorted by codes",
       Kern({KernSub({{2, 1, -100}, {1, 2, -51}, {1, 3, 40}})}),
       {{'A', 'B', -26}, {'A', 'C', 20}, {'B', 'A', -50}}},
      {"two subtables add up",
       Kern({KernSub({{1, 2, -100}}), KernSub({{1, 2, -60}, {3, 4, 10}})}),
       {{'A', 'B', -80}, {'C', 'D', 5}}},
      {"glyphs without a code and the missing glyph are left out", Kern({KernSub({{0, 1, -100}, {1, 9, -100}})}), {}},
      {"a count beyond the data reads the pairs there", Kern({KernSub({{1, 2, -100}}, 60000)}), {{'A', 'B', -50}}},
      {"a cross-stream subtable is skipped",
       U16(0) + U16(1) + U16(0) + U16(20) + U16(0x0005) + U16(1) + U16(0) + U16(0) + U16(0) + U16(1) + U16(2) + I16(-9),
       {}},
      {"an Apple version 1 table is not read", U32(0x00010000) + U32(1) + KernSub({{1, 2, -100}}), {}},
      {"a truncated header", U16(0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tables["kern"] = c.Kern;
    std::vector<std::array<int32_t, 3>> got;
    // The font is built anew for each row because the table's length changes the layout of the
    // file.
    for (const auto& k : ReadKerningPairs(Sfnt(tables), 0)) got.push_back({k.First, k.Second, k.Amount});
    EXPECT_EQ(got, c.Want);
  }
}

TEST(FontFaces, CollectionFaceBecomesASingleFont) {
  std::string a = Sfnt(SmallFont(1000, 3, 1, 0x20, 0x10));
  std::string b = Sfnt(SmallFont(2000, 3, 1, 0x20, 0x20));
  // The two faces differ in units per em, so their maximum widths of 2000 and 1000 tell which one
  // was read.
  std::string ttc = Collection({a, b});
  TOutlineTextMetrics fromCollection, fromSingle;
  ASSERT_TRUE(ReadOutlineTextMetrics(ttc, 1, fromCollection));
  EXPECT_EQ(fromCollection.MaxCharWidth, 1000);
  EXPECT_TRUE(HasGlyfOutlines(ttc, 1));
  std::string single = ExtractFontFace(ttc, 1);
  ASSERT_FALSE(single.empty());
  EXPECT_EQ(single.substr(0, 4), U32(0x00010000));
  EXPECT_EQ(single, ExtractFontFace(b, 0));  // the same tables in the same places
  ASSERT_TRUE(ReadOutlineTextMetrics(single, 0, fromSingle));
  EXPECT_EQ(fromSingle.MaxCharWidth, fromCollection.MaxCharWidth);
  EXPECT_EQ(ReadCharWidthW(single, 0, u'!'), ReadCharWidthW(ttc, 1, u'!'));
  EXPECT_TRUE(ExtractFontFace(ttc, 2).empty());
  EXPECT_TRUE(ExtractFontFace(ttc, -1).empty());
  // The limit is exclusive: a result of exactly that many bytes is refused, while one byte more
  // lets it through.
  EXPECT_TRUE(ExtractFontFace(ttc, 1, single.size()).empty());
  EXPECT_EQ(ExtractFontFace(ttc, 1, single.size() + 1), single);

  // Through the file: one face, or the whole collection.
  test::TTempDir tmp;
  test::WriteFileBytes(tmp.File("two.ttc"), ttc);
  TFontFace face;
  // The face is filled in by hand, since lookup by family would not find a file in a temporary
  // folder.
  face.Path = tmp.File("two.ttc");
  face.Index = 1;
  face.InCollection = true;
  // The second argument chooses the form: false cuts the one face out of the collection, true
  // gives the file as it is.
  EXPECT_EQ(ReadFontFileData(face, false), single);
  EXPECT_EQ(ReadFontFileData(face, true), ttc);
  EXPECT_TRUE(ReadFontFileData(face, true, ttc.size()).empty());
  TOutlineTextMetrics m;
  ASSERT_TRUE(GetOutlineTextMetrics(face, m));
  EXPECT_EQ(m.MaxCharWidth, 1000);
  // The same path with another index must not be answered with what was just read for index 1.
  face.Index = 0;
  ASSERT_TRUE(GetOutlineTextMetrics(face, m));
  EXPECT_EQ(m.MaxCharWidth, 2000);
}

TEST(FontFaces, DamagedDataGivesNoResults) {
  std::string good = Sfnt(SmallFont(1000, 3, 1, 0x20, 0x60));
  std::string huge = good;
  huge.replace(4, 2, U16(0xFFFF));  // a table count the data cannot hold
  auto badOffsets = SmallFont(1000, 3, 1, 0x20, 0x60);
  std::string offsets = Sfnt(badOffsets);
  // An offset this close to 2^32 also tests the bounds check itself: adding a length of 256 or
  // more in 32 bits would wrap to a small number. The hmtx table here, with 97 entries of 4 bytes,
  // is that long.
  for (size_t t = 0; t < badOffsets.size(); ++t) offsets.replace(12 + 16 * t + 8, 4, U32(0xFFFFFF00));
  // Only 16 bytes of data stand behind the claimed count. Multiplying that count by 4 for the size
  // of the offset list overflows 32 bits, so a check done that way could be misled.
  std::string ttcMany = "ttcf" + U32(0x00010000) + U32(0xFFFFFFFF) + U32(16);
  struct TCase {
    const char* Name;
    std::string Data;
  };
  const TCase cases[] = {
      {"empty", ""},
      {"garbage", "this is not a font file at all, just text"},
      {"a header only", good.substr(0, 12)},
      {"a directory cut short", good.substr(0, 40)},
      {"too many tables", huge},
      {"tables outside the data", offsets},
      {"a collection claiming four billion faces", ttcMany},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOutlineTextMetrics m;
    EXPECT_FALSE(ReadOutlineTextMetrics(c.Data, 0, m));
    EXPECT_TRUE(ReadKerningPairs(c.Data, 0).empty());
    std::vector<int32_t> widths;
    EXPECT_FALSE(ReadCharWidths(c.Data, 0, 32, 255, widths));
    // Data that cannot be read gives -1, which no glyph width in these fonts can be mistaken for;
    // a readable font without the character gives the missing glyph's width instead.
    EXPECT_EQ(ReadCharWidthW(c.Data, 0, u'A'), -1);
    TGlyphOutline outline;
    EXPECT_FALSE(ReadGlyphOutline(c.Data, 0, u'A', 1000, outline));
    EXPECT_TRUE(outline.Polygons.empty());
  }
  // Cut real fonts at every few kilobytes: whatever is read, nothing crashes.
  const std::string real = kDejaVu + "DejaVuSans.ttf";
  if (!Exists(real)) return;
  std::string bytes = test::ReadFileBytes(real);
  // The added 1 keeps the step above zero for a tiny file and limits the loop to at most 37 cuts,
  // beginning with no bytes at all.
  for (size_t cut = 0; cut < bytes.size(); cut += bytes.size() / 37 + 1) {
    std::string part = bytes.substr(0, cut);
    TOutlineTextMetrics m;
    // Results are ignored on purpose of this loop: a cut after the tables in question may still
    // give valid answers, so only returning normally counts.
    ReadOutlineTextMetrics(part, 0, m);
    ReadKerningPairs(part, 0);
    std::vector<int32_t> widths;
    ReadCharWidths(part, 0, 0, 255, widths);
    TGlyphOutline outline;
    ReadGlyphOutline(part, 0, u'g', 1000, outline);
    ExtractFontFace(part, 0);
  }
}

TEST(FontFaces, ARewrittenFileIsReadAgain) {
  test::TTempDir tmp;
  TFontFace face;
  face.Path = tmp.File("font.ttf");
  // Width 2000 at 1000 units per em now, and 1000 once the file is replaced by one with 2000
  // units, so an answer from the old contents would be recognised.
  test::WriteFileBytes(face.Path, Sfnt(SmallFont(1000, 3, 1, 0x20, 0x10)));
  TOutlineTextMetrics m;
  ASSERT_TRUE(GetOutlineTextMetrics(face, m));
  EXPECT_EQ(m.MaxCharWidth, 2000);
  EXPECT_EQ(GetCharWidthW(face, u' '), 200);
  // Another font under the same name (and of another length, so that the change shows at once).
  test::WriteFileBytes(face.Path, Sfnt(SmallFont(2000, 3, 1, 0x20, 0x30)));
  ASSERT_TRUE(GetOutlineTextMetrics(face, m));
  EXPECT_EQ(m.MaxCharWidth, 1000);
  EXPECT_EQ(GetCharWidthW(face, u' '), 100);
  std::filesystem::remove(face.Path);
  // A file that is gone must not be answered from what was read before, although the face itself
  // has not changed.
  EXPECT_FALSE(GetOutlineTextMetrics(face, m));
  EXPECT_EQ(GetCharWidthW(face, u' '), -1);
  TGlyphOutline outline;
  EXPECT_FALSE(GetGlyphOutline(face, u'A', 1000, outline));
}

TEST(FontFaces, ThreadsGetTheSameAnswers) {
  // More faces than the functions keep open, read from several threads at once.
  std::vector<TFontFace> faces;
  for (const char* file : {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSerif-Regular.ttf",
                           "LiberationSerif-Italic.ttf", "LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf"}) {
    TFontFace face;
    if (OpenFontFile(kLiberation + file, face)) faces.push_back(face);
  }
  if (faces.size() < 2) GTEST_SKIP() << "fonts-liberation2 is missing";
  // Puts widths, an outline's advance and record counts, and the number of kerning pairs into one
  // list, so a thread can compare everything with a single test.
  auto answer = [](const TFontFace& face) {
    std::vector<int32_t> values;
    GetCharWidths(face, 32, 255, values);
    TGlyphOutline outline;
    GetGlyphOutline(face, u'&', 1000, outline);
    values.push_back(outline.CellIncX);
    for (const auto& polygon : outline.Polygons) values.push_back(static_cast<int32_t>(polygon.Records.size()));
    values.push_back(static_cast<int32_t>(GetKerningPairs(face).size()));
    return values;
  };
  std::vector<std::vector<int32_t>> want;
  // The expected answers are computed before the threads start, while nothing else is reading the
  // fonts.
  for (const auto& f : faces) want.push_back(answer(f));
  // One counter per thread, sized before the first thread starts and not resized afterwards. As a
  // thread writes only its own element, no lock is needed.
  std::vector<int32_t> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    // t is captured by value, because the loop goes on changing it while the thread runs; the
    // other captures outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < faces.size(); ++i) {
          // Threads start at different faces: with six faces, thread 0 goes 0, 1, 2 and thread 2
          // goes 2, 3, 4. So different files are asked for at the same moment.
          size_t k = (i + t) % faces.size();
          if (answer(faces[k]) != want[k]) ++mismatches[t];
          TFontFaceRequest r;
          r.Family = "Arial";
          TFontFace found;
          if (!FindFontFace(r, found)) ++mismatches[t];
        }
      }
    });
  }
  // Joining comes before the counters are read, as reading them while a thread may still write
  // would be a data race.
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// ---- Native polygons --------------------------------------------------------------------------------

TEST(FontFaces, NativePolygonsFromContourPoints) {
  using P = TGlyphContourPoint;
  struct TWant {
    TGlyphOutlinePoint Start;
    // The flag tells whether the record is a spline; the points are those after the start or after
    // the previous record.
    std::vector<std::pair<bool, std::vector<TGlyphOutlinePoint>>> Records;
  };
  struct TCase {
    const char* Name;
    std::vector<P> Points;
    // The index of the last point of each contour; the next contour begins one after it.
    std::vector<int32_t> Ends;
    std::vector<TWant> Want;
  };
  // With no point on the curve the start is the middle of the last and first points: (0,0) and
  // (0,10) give (0,5). In the last row the ends 1, 2, 1, 4, 9 and -1 give the contours 0..1 and
  // 3..4: point 2 stands alone, the second 1 runs backwards, 9 is beyond the five points and -1 is
  // negative. The backward end does not move the next start, which stays at 3.
  const TCase cases[] = {
      {"straight lines: one record of the further points",
       {{0, 0, true}, {10, 0, true}, {10, 10, true}},
       {2},
       {{{0, 0}, {{false, {{10, 0}, {10, 10}}}}}}},
      {"a spline ends at the next on-curve point",
       {{0, 0, true}, {5, 5, false}, {6, 5, false}, {10, 0, true}, {10, -5, true}},
       {4},
       {{{0, 0}, {{true, {{5, 5}, {6, 5}, {10, 0}}}, {false, {{10, -5}}}}}}},
      {"a closing spline ends at the start",
       {{0, 0, true}, {10, 0, true}, {10, 10, false}},
       {2},
       {{{0, 0}, {{false, {{10, 0}}}, {true, {{10, 10}, {0, 0}}}}}}},
      {"an off-curve first point: start at the first on-curve point",
       {{5, 5, false}, {10, 0, true}, {0, 0, true}},
       {2},
       {{{10, 0}, {{false, {{0, 0}}}, {true, {{5, 5}, {10, 0}}}}}}},
      {"no on-curve point: start midway between last and first",
       {{0, 10, false}, {10, 10, false}, {10, 0, false}, {0, 0, false}},
       {3},
       {{{0, 5}, {{true, {{0, 10}, {10, 10}, {10, 0}, {0, 0}, {0, 5}}}}}}},
      {"two contours; a single point and bad ends are skipped",
       {{0, 0, true}, {1, 1, true}, {7, 7, true}, {2, 2, true}, {3, 3, true}},
       {1, 2, 1, 4, 9, -1},
       {{{0, 0}, {{false, {{1, 1}}}}}, {{2, 2}, {{false, {{3, 3}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGlyphOutline outline;
    AppendNativePolygons(c.Points, c.Ends, outline);
    ASSERT_EQ(outline.Polygons.size(), c.Want.size());
    for (size_t i = 0; i < c.Want.size(); ++i) {
      const auto& have = outline.Polygons[i];
      const auto& want = c.Want[i];
      EXPECT_EQ(have.Start.X, want.Start.X);
      EXPECT_EQ(have.Start.Y, want.Start.Y);
      ASSERT_EQ(have.Records.size(), want.Records.size()) << "polygon " << i;
      for (size_t r = 0; r < want.Records.size(); ++r) {
        EXPECT_EQ(have.Records[r].QSpline, want.Records[r].first);
        ASSERT_EQ(have.Records[r].Points.size(), want.Records[r].second.size());
        for (size_t p = 0; p < want.Records[r].second.size(); ++p) {
          EXPECT_EQ(have.Records[r].Points[p].X, want.Records[r].second[p].X);
          EXPECT_EQ(have.Records[r].Points[p].Y, want.Records[r].second[p].Y);
        }
      }
    }
  }
}

// ---- Registered fonts -------------------------------------------------------------------------------

TEST(FontFaces, RegisteredFontJoinsTheFacesUntilRemoved) {
  const std::string source = kDejaVu + "DejaVuSans.ttf";
  if (!Exists(source)) GTEST_SKIP() << "fonts-dejavu-core is missing";
  if (!HaveFontTools()) GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  test::TTempDir tmp;
  // A copy under a family name of its own, so that no installed face answers for it.
  std::string copy = tmp.File("f") + std::to_string(::getpid());
  // Name IDs 1 and 16 are family names and 4 is the full name, so all three must change or the old
  // family could still match. ID 6 is the PostScript name, which may not contain spaces.
  std::string script =
      "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
      "for r in f['name'].names:\n"
      "    if r.nameID in (1, 4, 16): r.string = 'Kavrel Private Sans'\n"
      "    if r.nameID == 6: r.string = 'KavrelPrivateSans'\n"
      "f.save(sys.argv[2])\n";
  test::WriteFileBytes(tmp.File("rename.py"), script);
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + test::ShellQuote(tmp.File("rename.py")) + " " +
                             test::ShellQuote(source) + " " + test::ShellQuote(copy))
                .ExitCode,
            0);
  TFontFaceRequest r;
  r.Family = "Kavrel Private Sans";
  TFontFace face;
  bool exact = true;
  // Asked before registration: only a substitute answers, which ties the exact match found later
  // to the registered file.
  ASSERT_TRUE(FindFontFace(r, face, &exact));
  EXPECT_FALSE(exact);

  // The result is the number of faces added, one for a file that is not a collection.
  ASSERT_EQ(AddFontResourceUtf8(copy), 1);
  ASSERT_TRUE(FindFontFace(r, face, &exact));
  EXPECT_TRUE(exact);
  EXPECT_EQ(face.Path, copy);
  std::vector<std::string> families = InstalledFontFamilies();
  EXPECT_NE(std::find(families.begin(), families.end(), "Kavrel Private Sans"), families.end());
  TOutlineTextMetrics m;
  EXPECT_TRUE(GetOutlineTextMetrics(face, m));

  // Removal has to undo both the lookup and the family list, and it happens while the temporary
  // file still exists.
  ASSERT_TRUE(RemoveFontResourceUtf8(copy));
  ASSERT_TRUE(FindFontFace(r, face, &exact));
  EXPECT_FALSE(exact);
  EXPECT_NE(face.Path, copy);
  families = InstalledFontFamilies();
  EXPECT_EQ(std::find(families.begin(), families.end(), "Kavrel Private Sans"), families.end());
}

// ---- Code pages ------------------------------------------------------------------------------------

TEST(FontFaces, CodePagesToUtf16) {
  struct TCase {
    int32_t CodePage;
    std::string Text;
    std::u16string Want;
  };
  // Undefined bytes become U+FFFD here and do not end the conversion: in the longer Hebrew row the
  // byte after 0xFF is still converted. Code page 0 and an unknown number both give the euro sign
  // for 0x80, just as 1252 does.
  const TCase cases[] = {
      {1252, "A\x80\x9F", u"A\u20AC\u0178"},
      {0, "\x80", u"\u20AC"},
      {1250, "\x8A\xF5", u"\u0160\u0151"},
      {1251, "\xC0\xFF", u"\u0410\u044F"},
      {1253, "\xC1\xAA", u"\u0391\uFFFD"},  // 0xAA is undefined in Greek
      {1255, "\xE0", u"\u05D0"},
      {1255, "\xE0\xE1\xFF\xE2", u"\u05D0\u05D1\uFFFD\u05D2"},  // 0xFF is undefined in Hebrew
      {437, "\x80\xE1", u"\u00C7\u00DF"},
      {850, "\x9B", u"\u00F8"},
      {852, "\x8A", u"\u0150"},
      {99999, "\x80", u"\u20AC"},  // unknown: as 1252
      {1251, "", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CodePage);
    EXPECT_EQ(CodePageToWide(c.Text, c.CodePage), c.Want);
  }
}

}  // namespace
}  // namespace kavrel
