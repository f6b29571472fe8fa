// TrueType font resources from installed faces and font files: names, styles and code pages, the
// descriptor's metrics, widths and kerning against fontTools, the embedded program against the font
// file, embedding rights, faces bound by their file, and written documents judged by pdffonts, qpdf,
// pdftotext and pdftoppm.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "platform/pfFontFaces.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestAssertions.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/";

bool HaveLiberation() {
  return std::ifstream(kLiberation + "LiberationSans-Regular.ttf").good() &&
         std::ifstream(kLiberation + "LiberationSerif-Italic.ttf").good() &&
         std::ifstream(kLiberation + "LiberationMono-Regular.ttf").good();
}

#define SKIP_WITHOUT_LIBERATION() \
  if (!HaveLiberation()) GTEST_SKIP() << "the Liberation fonts are missing (fonts-liberation2)"

bool HaveFontTools() {
  return RunCommand("/usr/bin/python3 -c 'import fontTools.ttLib' 2>/dev/null").ExitCode == 0;
}

TPDFDictionary* Descriptor(const TPDFFont& f) {
  return f.FontDict ? PDFCast<TPDFDictionary>(f.FontDict->GetValue("FontDescriptor", true)) : nullptr;
}

TPDFStream* Program(const TPDFFont& f) {
  TPDFDictionary* d = Descriptor(f);
  return d ? PDFCast<TPDFStream>(d->GetValue("FontFile2", true)) : nullptr;
}

// A copy of a font file whose OS/2 fsType is the given value (the table checksum is left as it was,
// which readers do not check).
std::string WithFsType(const std::string& font, uint16_t fsType) {
  std::string out = font;
  if (out.size() < 12) return out;
  const size_t tables = static_cast<size_t>(static_cast<uint8_t>(out[4])) << 8 | static_cast<uint8_t>(out[5]);
  for (size_t t = 0; t < tables && 12 + t * 16 + 16 <= out.size(); ++t) {
    const size_t at = 12 + t * 16;
    if (out.compare(at, 4, "OS/2") != 0) continue;
    size_t offset = 0;
    for (size_t k = 0; k < 4; ++k) offset = offset << 8 | static_cast<uint8_t>(out[at + 8 + k]);
    if (offset + 10 <= out.size()) {
      out[offset + 8] = static_cast<char>(fsType >> 8);
      out[offset + 9] = static_cast<char>(fsType & 0xFF);
    }
  }
  return out;
}

// A copy of a font file whose Windows Unicode cmap records (3,1) are symbol records (3,0): a face of the
// symbol character set.
std::string AsSymbolFace(const std::string& font) {
  std::string out = font;
  const auto u16 = [&](size_t i) {
    return static_cast<size_t>(static_cast<uint8_t>(out[i])) << 8 | static_cast<uint8_t>(out[i + 1]);
  };
  if (out.size() < 12) return out;
  for (size_t t = 0; t < u16(4) && 12 + t * 16 + 16 <= out.size(); ++t) {
    const size_t at = 12 + t * 16;
    if (out.compare(at, 4, "cmap") != 0) continue;
    const size_t cmap = u16(at + 8) << 16 | u16(at + 10);
    if (cmap + 4 > out.size()) break;
    for (size_t r = 0; r < u16(cmap + 2) && cmap + 4 + r * 8 + 8 <= out.size(); ++r) {
      const size_t record = cmap + 4 + r * 8;
      if (u16(record) == 3 && u16(record + 2) == 1) out[record + 3] = 0;
    }
  }
  return out;
}

// The rounded value, or either neighbour of an exact half.
bool RoundedMatch(int32_t value, double exact) {
  const double scaled = std::floor(exact);
  if (std::fabs(exact - scaled - 0.5) < 1e-6) return value == scaled || value == scaled + 1;
  return value == static_cast<int32_t>(std::lround(exact));
}

}  // namespace

// ---- Names, styles and code pages -----------------------------------------------------------------------

TEST(PDFFontTrueType, NamesStylesAndCodePages) {
  SKIP_WITHOUT_LIBERATION();
  const std::string differences1250 = "[ 128 /Euro 140 /Sacute /Tcaron 143 /Zacute 156 /sacute";
  struct Case {
    const char* name;
    const char* baseFont;
    const char* encoding;  // the start of the Encoding entry's text
    const char* family;    // the installed family whose face must be measured
  };
  const Case cases[] = {
      {"Times New Roman [Italic]", "/TimesNewRoman,Italic", "/WinAnsiEncoding", "LiberationSerif-Italic"},
      {"Times New Roman [BoldItalic]", "/TimesNewRoman,BoldItalic", "/WinAnsiEncoding", "LiberationSerif-BoldItalic"},
      {"Arial [Bold] {1250}", "/Arial,Bold",
       "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [ 128 /Euro 140 /Sacute", "LiberationSans-Bold"},
      {"Arial {1253}", "/Arial", "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding >>", "LiberationSans-Regular"},
      // Everything after "{" is cut: the style suffix after the code page is lost.
      {"Arial {1250} [Bold]", "/Arial", "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [ 128",
       "LiberationSans-Regular"},
      // A code page that is not a number is 0: an Encoding dictionary without Differences.
      {"Arial {x}", "/Arial", "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding >>", "LiberationSans-Regular"},
      {"  Courier New  {1251}", "/CourierNew",
       "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [ 128 /Djecyrillic", "LiberationMono-Regular"},
      {"Arial {852}", "/Arial",
       "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [ 128 /Ccedilla /udieresis",
       "LiberationSans-Regular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    ASSERT_TRUE(f.CreateTrueTypeFont(c.name, false, false, false));
    EXPECT_EQ(f.FontName, c.name);  // the given text, braces and suffix included
    EXPECT_EQ(f.FontKind, fkTrueType);
    EXPECT_EQ(FlatEntry(f.FontDict, "Type"), "/Font");
    EXPECT_EQ(FlatEntry(f.FontDict, "Subtype"), "/TrueType");
    EXPECT_EQ(FlatEntry(f.FontDict, "BaseFont"), c.baseFont);
    EXPECT_EQ(FlatEntry(Descriptor(f), "FontName"), c.baseFont);
    EXPECT_EQ(FlatEntry(f.FontDict, "Encoding").rfind(c.encoding, 0), 0u) << FlatEntry(f.FontDict, "Encoding");
    EXPECT_EQ(Program(f), nullptr);
    ASSERT_NE(f.FontReference, nullptr);
    EXPECT_EQ(o.Numbered[f.FontReference->RefObjectNumber], f.FontDict);
    // The face measured is the style asked for: the width of "W" against the face file.
    TFontFace face;
    ASSERT_TRUE(OpenFontFile(kLiberation + c.family + ".ttf", face));
    EXPECT_EQ(f.GetCharWidth('W'), GetCharWidthW(face, u'W'));
  }
  // The 1250 table is kept as written, its repeated 216 /Rcaron included.
  TNumberedObjects o;
  TPDFFont f(o.S, "F1");
  ASSERT_TRUE(f.CreateTrueTypeFont("Arial {1250}", false, false, false));
  const std::string encoding = FlatEntry(f.FontDict, "Encoding");
  EXPECT_NE(encoding.find("213 /Odblacute 216 /Rcaron 216 /Rcaron /Uring 219"), std::string::npos) << encoding;
  EXPECT_NE(encoding.find("254 /tcedilla /dotaccent ] >>"), std::string::npos) << encoding;
  EXPECT_NE(encoding.find(differences1250), std::string::npos);
}

// The code pages with a Differences table.
constexpr int32_t kTableCodePages[] = {437, 850, 852, 1250, 1251, 1252, 1255};

// The character of each code of the code page as iconv decodes it; nothing for the codes it leaves
// undefined and for the control codes.
std::map<int32_t, char16_t> CodePageCharacters(int32_t codePage) {
  std::map<int32_t, char16_t> characters;
  for (int32_t code = 32; code < 256; ++code) {
    if (code == 127) continue;
    const std::u16string wide = CodePageToWide(std::string(1, static_cast<char>(code)), codePage);
    if (wide.size() == 1 && wide[0] != 0xFFFD && wide[0] >= 0x20 && (wide[0] < 0x7F || wide[0] > 0x9F))
      characters[code] = wide[0];
  }
  return characters;
}

// The glyph names the font's Encoding gives every code: WinAnsiEncoding under the Differences.
TGlyphNames EncodingNames(const TPDFFont& f) {
  TGlyphNames names;
  GetEncodingGlyphNames(ekWinAnsiEncoding, names);
  auto* encoding = PDFCast<TPDFDictionary>(f.FontDict->GetValue("Encoding", true));
  if (encoding) ApplyDifferences(names, PDFCast<TPDFArray>(encoding->GetValue("Differences", true)));
  return names;
}

// Every code a code page defines is named by the glyph of its character, and measured by it.
TEST(PDFFontTrueType, CodePageTablesNameTheCodePagesCharacters) {
  SKIP_WITHOUT_LIBERATION();
  TFontFace face;
  ASSERT_TRUE(OpenFontFile(kLiberation + "LiberationSans-Regular.ttf", face));
  for (const int32_t codePage : kTableCodePages) {
    SCOPED_TRACE(codePage);
    const std::map<int32_t, char16_t> characters = CodePageCharacters(codePage);
    ASSERT_GT(characters.size(), 150u);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    ASSERT_TRUE(f.CreateTrueTypeFont("Arial {" + std::to_string(codePage) + "}", false, false, false));
    const TGlyphNames names = EncodingNames(f);
    for (const auto& [code, character] : characters) {
      const std::string& name = names[static_cast<size_t>(code)];
      EXPECT_EQ(static_cast<int32_t>(GlyphNameToUnicode(name)), static_cast<int32_t>(character))
          << "code " << code << " /" << name;
      const int32_t width = GetCharWidthW(face, character);
      if (width > 0) EXPECT_EQ(f.GetCharWidth(code), width) << "code " << code;
    }
  }
}

// pdftotext reads back every character of every code page: one code a line, through an embedded face.
TEST(PDFFontTrueType, CodePageTextRoundTripsThroughPdftotext) {
  SKIP_WITHOUT_LIBERATION();
  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext is missing (poppler-utils)";
  TTempDir tmp;
  for (const int32_t codePage : kTableCodePages) {
    SCOPED_TRACE(codePage);
    const std::map<int32_t, char16_t> characters = CodePageCharacters(codePage);
    TPDFDocument d;
    ASSERT_TRUE(d.NewDocument());
    TPDFFont f(d.Structure(), "F1");
    ASSERT_TRUE(f.CreateTrueTypeFont("Arial {" + std::to_string(codePage) + "}", true, true, false));
    d.PageTree()->AddFontResource(&f);
    // 28 lines a column, columns 60 points apart.
    std::string content = "BT /F1 14 Tf\n";
    std::vector<std::string> expected;
    std::vector<int32_t> codes;
    int32_t line = 0;
    for (const auto& [code, character] : characters) {
      if (code < 128) continue;
      char move[64];
      // Between two bars, so that blanks stay on their line.
      std::snprintf(move, sizeof move, "1 0 0 1 %d %d Tm <7C%02X7C> Tj\n", 20 + 60 * (line / 28),
                    770 - 27 * (line % 28), static_cast<unsigned>(code));
      content += move;
      expected.push_back(WideToUtf8(std::u16string(1, character)));
      codes.push_back(code);
      ++line;
    }
    content += "ET\n";
    d.PageTree()->SetPageContent(content);
    const std::string path = tmp.File("codepage.pdf");
    ASSERT_TRUE(d.SaveToFile(path));
    std::string out;
    ASSERT_TRUE(RunCapture("pdftotext -raw " + ShellQuote(path) + " -", out));
    std::vector<std::string> got;
    std::istringstream in(out);
    for (std::string text; std::getline(in, text);) {
      while (!text.empty() && (text.back() == '\f' || text.back() == ' ')) text.pop_back();
      while (!text.empty() && text.front() == '\f') text.erase(0, 1);
      if (text.empty()) continue;
      // The bars, and the embedding marks pdftotext sets around right-to-left text, which it reorders.
      for (const std::string mark : {"|", "\xE2\x80\xAB", "\xE2\x80\xAC"})
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, mark.size());
      got.push_back(text);
    }
    // pdftotext -raw keeps the content order: the columns one after the other.
    ASSERT_EQ(got.size(), expected.size()) << out;
    // pdftotext gives the no-break space as a blank.
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], expected[i] == "\xC2\xA0" ? " " : expected[i]) << "code " << codes[i];
  }
}

TEST(PDFFontTrueType, DescriptorMetrics) {
  SKIP_WITHOUT_LIBERATION();
  struct Case {
    const char* name;
    const char* file;
    int32_t flags;
  };
  const Case cases[] = {
      {"Arial", "LiberationSans-Regular", 32},
      {"Times New Roman [Italic]", "LiberationSerif-Italic", 32},
      {"Courier New", "LiberationMono-Regular", 33},  // fixed pitch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    ASSERT_TRUE(f.CreateTrueTypeFont(c.name, false, false, false));
    TFontFace face;
    ASSERT_TRUE(OpenFontFile(kLiberation + std::string(c.file) + ".ttf", face));
    TOutlineTextMetrics m;
    ASSERT_TRUE(GetOutlineTextMetrics(face, m));
    TPDFDictionary* d = Descriptor(f);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(FlatText(d->WriteToString()).rfind("<< /Type /FontDescriptor /FontName ", 0), 0u);
    EXPECT_EQ(FlatEntry(d, "Flags"), std::to_string(c.flags));
    EXPECT_EQ(FlatEntry(d, "MissingWidth"), "750");
    EXPECT_EQ(FlatEntry(d, "StemV"), "0");
    EXPECT_EQ(FlatEntry(d, "ItalicAngle"), std::to_string(m.ItalicAngle / 10));
    EXPECT_EQ(FlatEntry(d, "CapHeight"), std::to_string(m.Ascent));
    EXPECT_EQ(FlatEntry(d, "Ascent"), std::to_string(m.Ascent));
    EXPECT_EQ(FlatEntry(d, "Descent"), std::to_string(-std::abs(m.Descent)));
    EXPECT_EQ(FlatEntry(d, "MaxWidth"), std::to_string(m.MaxCharWidth));
    EXPECT_EQ(FlatEntry(d, "AvgWidth"), std::to_string(m.AveCharWidth));
    EXPECT_EQ(FlatEntry(d, "FontBBox"), "[ " + std::to_string(m.FontBoxLeft) + " " + std::to_string(m.FontBoxBottom) +
                                            " " + std::to_string(m.FontBoxRight) + " " + std::to_string(m.FontBoxTop) +
                                            " ]");
    EXPECT_EQ(f.BBoxLeft, m.FontBoxLeft);
    EXPECT_EQ(f.BBoxTop, m.FontBoxTop);
    EXPECT_EQ(f.Ascent, m.Ascent);
    EXPECT_LE(f.Descent, 0);
    EXPECT_EQ(FlatEntry(f.FontDict, "FirstChar"), std::to_string(f.FirstChar));
    EXPECT_EQ(FlatEntry(f.FontDict, "LastChar"), std::to_string(f.LastChar));
    EXPECT_EQ(f.Widths.size(), static_cast<size_t>(f.LastChar - f.FirstChar + 1));
  }
  // Liberation Serif Italic's post table gives -16.33 degrees: ItalicAngle -16, cut toward zero.
  TNumberedObjects o;
  TPDFFont f(o.S, "F1");
  ASSERT_TRUE(f.CreateTrueTypeFont("Times New Roman [Italic]", false, false, false));
  EXPECT_EQ(FlatEntry(Descriptor(f), "ItalicAngle"), "-16");
}

TEST(PDFFontTrueType, SymbolFacesFlags) {
  SKIP_WITHOUT_LIBERATION();
  TTempDir tmp;
  struct Case {
    const char* file;
    int32_t flags;
  };
  for (const Case& c : {Case{"LiberationSans-Regular", 4}, Case{"LiberationMono-Regular", 5}}) {
    SCOPED_TRACE(c.file);
    const std::string path = tmp.File(std::string(c.file) + ".ttf");
    WriteFileBytes(path, AsSymbolFace(ReadFileBytes(kLiberation + c.file + ".ttf")));
    TFontFace face;
    ASSERT_TRUE(OpenFontFile(path, face));
    TOutlineTextMetrics m;
    ASSERT_TRUE(GetOutlineTextMetrics(face, m));
    ASSERT_EQ(m.CharSet, 2);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    ASSERT_TRUE(f.CreateTrueTypeFontFromFile(path, false, false, false));
    EXPECT_EQ(FlatEntry(Descriptor(f), "Flags"), std::to_string(c.flags));
  }
}

// ---- Widths and kerning against fontTools ---------------------------------------------------------------

TEST(PDFFontTrueType, WidthsAndKerningAgreeWithFontTools) {
  SKIP_WITHOUT_LIBERATION();
  if (!HaveFontTools()) GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  TTempDir tmp;
  const std::string command =
      "/usr/bin/python3 " + ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/fonts/truetype_font_metrics.py") + " " +
      ShellQuote(kLiberation + "LiberationSans-Regular.ttf") + " " + ShellQuote(tmp.File("ref.txt"));
  ASSERT_EQ(RunCommand(command).ExitCode, 0) << command;
  std::map<int32_t, double> w1252, w1250;
  std::map<int32_t, double> kern;
  std::ifstream in(tmp.File("ref.txt"));
  std::string kind;
  while (in >> kind) {
    if (kind == "W") {
      int32_t page = 0, code = 0;
      double width = 0;
      in >> page >> code >> width;
      (page == 1252 ? w1252 : w1250)[code] = width;
    } else {
      int32_t a = 0, b = 0;
      double amount = 0;
      in >> a >> b >> amount;
      kern[a * 65536 + b] = amount;
    }
  }
  ASSERT_GT(w1252.size(), 200u);
  ASSERT_GT(kern.size(), 50u);

  struct Case {
    const char* name;
    const std::map<int32_t, double>* widths;
  };
  for (const Case& c : {Case{"Arial", &w1252}, Case{"Arial {1250}", &w1250}, Case{"Arial {1252}", &w1252}}) {
    SCOPED_TRACE(c.name);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    ASSERT_TRUE(f.CreateTrueTypeFont(c.name, false, false, true));
    for (const auto& [code, exact] : *c.widths)
      EXPECT_TRUE(RoundedMatch(f.GetCharWidth(code), exact))
          << "code " << code << ": " << f.GetCharWidth(code) << " against " << exact;
    // The Widths array of the dictionary holds the same numbers.
    auto* widths = PDFCast<TPDFArray>(f.FontDict->GetValue("Widths", true));
    ASSERT_NE(widths, nullptr);
    ASSERT_EQ(widths->Count(), static_cast<int32_t>(f.Widths.size()));
    for (int32_t i = 0; i < widths->Count(); ++i)
      EXPECT_EQ(PDFCast<TPDFNumeric>(widths->GetItem(i))->GetAsInteger(), f.Widths[static_cast<size_t>(i)]);
  }
  TNumberedObjects o;
  TPDFFont f(o.S, "F1");
  ASSERT_TRUE(f.CreateTrueTypeFont("Arial", false, false, true));
  // Every kern pair of the face in WinAnsi codes, sorted by key, with the amount negated.
  ASSERT_EQ(f.KerningPairs.size(), kern.size());
  auto it = kern.begin();
  for (size_t i = 0; i < f.KerningPairs.size(); ++i, ++it) {
    EXPECT_EQ(f.KerningPairs[i].Key, it->first) << i;
    EXPECT_TRUE(RoundedMatch(-f.KerningPairs[i].Amount, it->second))
        << (it->first >> 16) << " " << (it->first & 0xFFFF) << ": " << f.KerningPairs[i].Amount;
    if (i > 0) {
      EXPECT_LT(f.KerningPairs[i - 1].Key, f.KerningPairs[i].Key);
    }
  }
  EXPECT_TRUE(f.HasKerning());
  // "AV" pulls together in the font: a positive TJ amount.
  EXPECT_GT(f.GetKerning('A', 'V'), 0);

  TPDFFont none(o.S, "F2");
  ASSERT_TRUE(none.CreateTrueTypeFont("Arial", false, false, false));
  EXPECT_FALSE(none.HasKerning());
}

// ---- The embedded program -------------------------------------------------------------------------------

TEST(PDFFontTrueType, EmbeddedProgramIsTheFontFile) {
  SKIP_WITHOUT_LIBERATION();
  const std::string file = ReadFileBytes(kLiberation + "LiberationSans-Regular.ttf");
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    f.CompressEmbedded = compress;
    ASSERT_TRUE(f.CreateTrueTypeFont("Arial", true, false, false));
    EXPECT_EQ(f.FontKind, fkTrueTypeEmbedded);
    TPDFStream* program = Program(f);
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->GetDecodedData() == file);
    EXPECT_EQ(FlatEntry(program->Dictionary(), "Length1"), std::to_string(file.size()));
    EXPECT_EQ(FlatEntry(program->Dictionary(), "Filter"), compress ? "/FlateDecode" : "(none)");
    if (compress) {
      EXPECT_LT(program->GetData().size(), file.size());
    }
    EXPECT_GT(f.GetFontFileSize(), 0);
    // The program is an indirect object of its own, the descriptor refers to it.
    EXPECT_EQ(Descriptor(f)->GetValue("FontFile2", false)->Kind(), TPDFObjectKind::IndRef);
  }
}

TEST(PDFFontTrueType, EmbeddingRightsAndFontFiles) {
  SKIP_WITHOUT_LIBERATION();
  TTempDir tmp;
  const std::string regular = ReadFileBytes(kLiberation + "LiberationSans-Regular.ttf");
  // fsType 2 (restricted licence embedding) forbids embedding; 4 (preview and print) and 8 allow it.
  struct Case {
    uint16_t fsType;
    bool embed, force, built;
  };
  const Case cases[] = {
      {2, true, false, false}, {2, true, true, true},  {2, false, false, true},
      {4, true, false, true},  {8, true, false, true}, {0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fsType " + std::to_string(c.fsType) + (c.embed ? " embed" : "") + (c.force ? " force" : ""));
    const std::string bytes = WithFsType(regular, c.fsType);
    const std::string path = tmp.File("face" + std::to_string(c.fsType) + ".ttf");
    WriteFileBytes(path, bytes);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    EXPECT_EQ(f.CreateTrueTypeFontFromFile(path, c.embed, c.force, true), c.built);
    if (!c.built) {
      EXPECT_EQ(f.FontDict, nullptr);
      EXPECT_EQ(f.FontReference, nullptr);
      continue;
    }
    EXPECT_EQ(f.FontName, "Liberation Sans");
    EXPECT_EQ(FlatEntry(f.FontDict, "BaseFont"), "/LiberationSans");
    if (c.embed) {
      // The program is the file's own bytes, not those of the installed face of the same family.
      ASSERT_NE(Program(f), nullptr);
      EXPECT_TRUE(Program(f)->GetDecodedData() == bytes);
    }
  }

  struct FileCase {
    std::string path;
    const char* fontName;
    const char* baseFont;
  };
  const FileCase files[] = {
      {kLiberation + "LiberationMono-Bold.ttf", "Liberation Mono [Bold]", "/LiberationMono,Bold"},
      {kLiberation + "LiberationSerif-Italic.ttf", "Liberation Serif [Italic]", "/LiberationSerif,Italic"},
      {kLiberation + "LiberationSans-BoldItalic.ttf", "Liberation Sans [BoldItalic]", "/LiberationSans,BoldItalic"},
  };
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.path);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    ASSERT_TRUE(f.CreateTrueTypeFontFromFile(c.path, true, false, false));
    EXPECT_EQ(f.FontName, c.fontName);
    EXPECT_EQ(FlatEntry(f.FontDict, "BaseFont"), c.baseFont);
    ASSERT_NE(Program(f), nullptr);
    EXPECT_TRUE(Program(f)->GetDecodedData() == ReadFileBytes(c.path));
  }

  // Files that are no TrueType font with glyf outlines build nothing.
  WriteFileBytes(tmp.File("text.ttf"), "not a font at all");
  WriteFileBytes(tmp.File("empty.ttf"), "");
  WriteFileBytes(tmp.File("cut.ttf"), regular.substr(0, 300));
  std::vector<std::string> refused = {tmp.File("text.ttf"), tmp.File("empty.ttf"), tmp.File("cut.ttf"),
                                      tmp.File("missing.ttf"), tmp.Path()};
  for (const char* otf : {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"})
    if (std::ifstream(otf).good()) refused.push_back(otf);  // CFF outlines: never a FontFile2 program
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    TNumberedObjects o;
    TPDFFont f(o.S, "F1");
    EXPECT_FALSE(f.CreateTrueTypeFontFromFile(path, true, false, true));
    EXPECT_EQ(f.FontDict, nullptr);
    EXPECT_FALSE(f.CreateTrueTypeFontFromFile(path, false, false, false));
  }
}

TEST(PDFFontTrueType, CollectionFaceIsEmbeddedAsASingleFont) {
  SKIP_WITHOUT_LIBERATION();
  if (!HaveFontTools()) GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  TTempDir tmp;
  const std::string ttc = tmp.File("pair.ttc");
  const std::string make =
      "/usr/bin/python3 -c 'import sys\n"
      "from fontTools.ttLib import TTFont\n"
      "from fontTools.ttLib.ttCollection import TTCollection\n"
      "c = TTCollection()\n"
      "c.fonts = [TTFont(sys.argv[1]), TTFont(sys.argv[2])]\n"
      "c.save(sys.argv[3])' " +
      ShellQuote(kLiberation + "LiberationSerif-Bold.ttf") + " " +
      ShellQuote(kLiberation + "LiberationSans-Regular.ttf") + " " + ShellQuote(ttc);
  ASSERT_EQ(RunCommand(make).ExitCode, 0) << make;
  TNumberedObjects o;
  TPDFFont f(o.S, "F1");
  ASSERT_TRUE(f.CreateTrueTypeFontFromFile(ttc, true, false, false));
  EXPECT_EQ(f.FontName, "Liberation Serif [Bold]");
  ASSERT_NE(Program(f), nullptr);
  const std::string program = Program(f)->GetDecodedData();
  EXPECT_EQ(program.substr(0, 4), std::string("\0\1\0\0", 4));
  EXPECT_NE(program, ReadFileBytes(ttc));
  // fontTools reads the program as a font of its own: the first face's glyphs and widths.
  const std::string single = tmp.File("single.ttf");
  WriteFileBytes(single, program);
  std::string out;
  ASSERT_TRUE(
      RunCapture("/usr/bin/python3 -c 'import sys\n"
                 "from fontTools.ttLib import TTFont\n"
                 "a, b = TTFont(sys.argv[1]), TTFont(sys.argv[2])\n"
                 "print(a[\"maxp\"].numGlyphs == b[\"maxp\"].numGlyphs, a[\"hmtx\"].metrics == b[\"hmtx\"].metrics)' " +
                     ShellQuote(single) + " " + ShellQuote(kLiberation + "LiberationSerif-Bold.ttf"),
                 out));
  EXPECT_EQ(out, "True True\n");
}

// ---- Written documents judged by other readers ----------------------------------------------------------

namespace {}  // namespace

TEST(PDFFontTrueType, WrittenDocumentsReadByOtherTools) {
  SKIP_WITHOUT_LIBERATION();
  for (const char* tool : {"pdffonts", "qpdf", "pdftotext", "pdftoppm"})
    if (!ToolAvailable(tool)) GTEST_SKIP() << tool << " is missing (poppler-utils, qpdf)";
  TTempDir tmp;
  struct Case {
    const char* name;
    bool embed, compress;
    const char* type;      // pdffonts' type column
    const char* embedded;  // pdffonts' emb column
    std::string bytes;     // more text, in the font's code page
    std::string utf8;      // what pdftotext gives for it
  };
  const Case cases[] = {
      {"Arial", true, true, "TrueType", "yes", "\xE9\x80", "\xC3\xA9\xE2\x82\xAC"},
      {"Arial [Bold]", true, false, "TrueType", "yes", "", ""},
      {"Times New Roman [Italic]", false, false, "TrueType", "no", "", ""},
      // Through the Differences of code page 1250: S acute, l stroke, z dot, r caron.
      {"Courier New {1250}", true, true, "TrueType", "yes", "\x8C\xB3\xBF\xF8", "\xC5\x9A\xC5\x82\xC5\xBC\xC5\x99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPDFDocument d;
    ASSERT_TRUE(d.NewDocument());
    TPDFFont f(d.Structure(), "F1");
    f.CompressEmbedded = c.compress;
    ASSERT_TRUE(f.CreateTrueTypeFont(c.name, c.embed, false, true));
    d.PageTree()->AddFontResource(&f);
    d.PageTree()->SetPageContent("BT\n/F1 36 Tf\n72 700 Td\n(Kavrel Fonts AVAWa " + c.bytes + ") Tj\nET\n");
    const std::string path = tmp.File("out.pdf");
    ASSERT_TRUE(d.SaveToFile(path));

    std::string out;
    ASSERT_TRUE(RunCapture("qpdf --check " + ShellQuote(path) + " 2>&1", out)) << out;
    ASSERT_TRUE(RunCapture("pdffonts " + ShellQuote(path), out));
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> l;
      std::istringstream in(out);
      std::string line;
      while (std::getline(in, line)) l.push_back(line);
      return l;
    }();
    ASSERT_EQ(lines.size(), 3u) << out;
    const std::vector<std::string> words = Words(lines[2]);
    ASSERT_GE(words.size(), 6u) << lines[2];
    EXPECT_EQ(words[0], FlatEntry(f.FontDict, "BaseFont").substr(1));
    EXPECT_EQ(words[1], c.type);
    EXPECT_EQ(words[words.size() - 5], c.embedded) << lines[2];

    ASSERT_TRUE(RunCapture("pdftotext " + ShellQuote(path) + " -", out));
    EXPECT_NE(out.find("Kavrel Fonts AVAWa" + (c.utf8.empty() ? "" : " " + c.utf8)), std::string::npos) << out;
    ASSERT_TRUE(RunCapture("pdftoppm -r 30 -f 1 -l 1 " + ShellQuote(path), out));
    EXPECT_GT(DarkPixels(out), 100);
  }
}
