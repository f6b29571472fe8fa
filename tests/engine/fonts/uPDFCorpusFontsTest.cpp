// The fonts of the real files of the corpus, judged by poppler's tools:
// - every font that pdffonts lists is classified by us the same way (type, embedding, subset tag, a
//   ToUnicode map) and its embedded program reads with our parsers within a generous CPU budget;
// - on pages whose fonts map every code they show through a ToUnicode CMap, every character pdftotext
//   gives is among the characters our CMap reading gives for the strings the page shows.
// Each test runs over the whole corpus and reports all disagreements at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFCFF.h"
#include "engine/fonts/uPDFFontRasterizer.h"
#include "engine/fonts/uPDFTrueTypeParser.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/graphics/uPDFContentStreamProcessor.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::CorpusFiles;
using test::RunCommand;
using test::ShellQuote;
using test::ThreadCpuSeconds;
using test::ToolAvailable;

// CPU seconds one embedded program may take to read; far above what any sound program needs.
constexpr double kProgramCpuCeiling = 20.0;
// pdffonts and pdftotext loop on a few damaged files; such runs are cut off and the file skipped.
constexpr const char* kToolTimeout = "timeout 10 ";

// ---- pdffonts -----------------------------------------------------------------------------------------

struct TFontRow {
  std::string Name, Type;
  bool Embedded = false, Subset = false, Unicode = false;
  int32_t Number = -1, Generation = 0;
};

// The rows of pdffonts' table. The columns are cut where the dashes under the head line are.
std::vector<TFontRow> ParsePdffonts(const std::string& out) {
  std::vector<TFontRow> rows;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2 || lines[1].rfind("---", 0) != 0) return rows;
  std::vector<std::pair<size_t, size_t>> columns;  // start, length
  for (size_t i = 0; i < lines[1].size();) {
    const size_t from = lines[1].find('-', i);
    if (from == std::string::npos) break;
    size_t to = lines[1].find(' ', from);
    if (to == std::string::npos) to = lines[1].size();
    columns.emplace_back(from, to - from);
    i = to;
  }
  if (columns.size() != 7) return rows;
  auto cell = [&](const std::string& line, size_t c, bool toEnd = false) {
    if (columns[c].first >= line.size()) return std::string();
    std::string text = line.substr(columns[c].first, toEnd ? std::string::npos : columns[c].second);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    TFontRow row;
    row.Name = cell(line, 0);
    row.Type = cell(line, 1);
    row.Embedded = cell(line, 3) == "yes";
    row.Subset = cell(line, 4) == "yes";
    row.Unicode = cell(line, 5) == "yes";
    const std::vector<std::string> id = test::Words(cell(line, 6, true));
    if (id.size() == 2 && test::AllDigits(id[0]) && test::AllDigits(id[1])) {
      row.Number = std::stoi(id[0]);
      row.Generation = std::stoi(id[1]);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(CorpusFontsTool, ParsesPdffontsTable) {
  const std::string out =
      "name                                 type              encoding         emb sub uni object ID\n"
      "------------------------------------ ----------------- ---------------- --- --- --- ---------\n"
      "ABCDEF+Times New Roman               CID TrueType      Identity-H       yes yes yes     12  0\n"
      "[none]                               Type 3            Custom           yes no  no     218  0\n"
      "Helvetica                            Type 1            WinAnsi          no  no  no       6  1\n";
  const std::vector<TFontRow> rows = ParsePdffonts(out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Name, "ABCDEF+Times New Roman");
  EXPECT_EQ(rows[0].Type, "CID TrueType");
  EXPECT_TRUE(rows[0].Embedded && rows[0].Subset && rows[0].Unicode);
  EXPECT_EQ(rows[0].Number, 12);
  EXPECT_EQ(rows[1].Type, "Type 3");
  EXPECT_EQ(rows[1].Number, 218);
  EXPECT_FALSE(rows[2].Embedded || rows[2].Subset || rows[2].Unicode);
  EXPECT_EQ(rows[2].Generation, 1);
  EXPECT_TRUE(ParsePdffonts("Syntax Error: no such file\n").empty());
}

// ---- Our view of a font -------------------------------------------------------------------------------

struct TFontFacts {
  std::string Type;
  bool Embedded = false, Subset = false, Unicode = false;
  std::string ProgramError;  // empty when the embedded program read
};

bool HasSubsetTag(const std::string& name) {
  if (name.size() < 7 || name[6] != '+') return false;
  for (size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return false;
  return true;
}

// The kind of program data by its first bytes, as a reader that trusts the data over the font file
// entry sees it: "Type 1" (PFA or PFB), "TrueType" (also a collection), "CFF", "OpenType CFF" or "".
std::string ProgramKind(std::string_view data) {
  auto starts = [&](std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; };
  if (starts("%!") || (data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0x80 && data[1] == 1)) return "Type 1";
  if (starts(std::string_view("\0\1\0\0", 4)) || starts("true") || starts("ttcf")) return "TrueType";
  if (starts("OTTO")) return "OpenType CFF";
  if (data.size() >= 4 && data[0] == 1 && data[1] == 0 && data[2] >= 4) return "CFF";
  return "";
}

// The "CFF " table of an OpenType program, empty when it has none inside the data.
std::string_view OpenTypeCFFTable(std::string_view data) {
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[at]) << 8 | static_cast<uint8_t>(data[at + 1]));
  };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  if (data.size() < 12) return {};
  const uint32_t tables = u16(4);
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t entry = 12 + 16 * static_cast<size_t>(i);
    if (entry + 16 > data.size()) break;
    if (data.substr(entry, 4) != "CFF ") continue;
    const size_t offset = u32(entry + 8), length = u32(entry + 12);
    if (offset > data.size() || length > data.size() - offset) return {};
    return data.substr(offset, length);
  }
  return {};
}

// Reads the program with our parsers; an error text when it does not read.
std::string ReadProgram(const std::string& kind, std::string_view data, const TPDFDictionary* streamDict,
                        bool& cidKeyed) {
  cidKeyed = false;
  if (kind == "TrueType") {
    TPDFTrueTypeParser parser;
    return parser.LoadFromString(data) ? "" : "TrueType program does not read";
  }
  if (kind == "Type 1") {
    TPDFType1Decoder decoder;
    const int64_t l1 = streamDict ? streamDict->GetInteger("Length1", true, 0) : 0;
    const int64_t l2 = streamDict ? streamDict->GetInteger("Length2", true, 0) : 0;
    const int64_t l3 = streamDict ? streamDict->GetInteger("Length3", true, 0) : 0;
    if (!decoder.SplitFontFile(data, l1, l2, l3) && !decoder.SplitFontProgram(data))
      return "Type 1 program does not split";
    if (!decoder.ParseFontDictionary()) return "Type 1 font dictionary does not read";
    if (!decoder.ParsePrivateDictionary()) return "Type 1 private dictionary does not read";
    return "";
  }
  if (kind == "CFF" || kind == "OpenType CFF") {
    const std::string_view cff = kind == "CFF" ? data : OpenTypeCFFTable(data);
    TPDFCFFProgram program;
    program.ReadCFF(cff);
    cidKeyed = program.CIDKeyed;
    return program.CharStrings.empty() ? "CFF program has no charstrings" : "";
  }
  return "unknown program format";
}

TFontFacts Classify(TPDFDictionary* font, double& cpuSeconds) {
  TFontFacts facts;
  const std::string subtype = font->GetName("Subtype", true, "");
  facts.Subset = HasSubsetTag(font->GetName("BaseFont", true, ""));
  facts.Unicode = font->GetValue("ToUnicode") != nullptr;
  const bool type0 = subtype == "Type0";
  TPDFDictionary* described = font;
  if (subtype == "Type1" || subtype == "MMType1") {
    facts.Type = "Type 1";
  } else if (subtype == "Type1C") {
    facts.Type = "Type 1C";
  } else if (subtype == "Type3") {
    facts.Type = "Type 3";
    facts.Embedded = true;  // its glyphs are in the file
    return facts;
  } else if (subtype == "TrueType") {
    facts.Type = "TrueType";
  } else if (type0) {
    auto* descendants = PDFCast<TPDFArray>(font->GetValue("DescendantFonts"));
    described = descendants && descendants->Count() > 0 ? PDFCast<TPDFDictionary>(PDFResolved(descendants->GetItem(0)))
                                                        : nullptr;
    const std::string cid = described ? described->GetName("Subtype", true, "") : "";
    facts.Type = cid == "CIDFontType0" ? "CID Type 0" : cid == "CIDFontType2" ? "CID TrueType" : "unknown";
  } else {
    facts.Type = "unknown";
  }
  auto* descriptor = described ? PDFCast<TPDFDictionary>(described->GetValue("FontDescriptor")) : nullptr;
  if (!descriptor) return facts;
  TPDFStream* file = nullptr;
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
    if (!file) file = PDFCast<TPDFStream>(descriptor->GetValue(key));
  if (!file) return facts;
  facts.Embedded = true;
  const std::string data = file->GetDecodedData();
  const std::string kind = ProgramKind(data);
  bool cidKeyed = false;
  const double before = ThreadCpuSeconds();
  facts.ProgramError = ReadProgram(kind, data, file->Dictionary(), cidKeyed);
  cpuSeconds = ThreadCpuSeconds() - before;
  if (kind == "Type 1") {
    facts.Type = "Type 1";
  } else if (kind == "TrueType") {
    facts.Type = type0 ? "CID TrueType" : "TrueType";
  } else if (kind == "CFF") {
    facts.Type = type0 || cidKeyed ? "CID Type 0C" : "Type 1C";
  } else if (kind == "OpenType CFF") {
    facts.Type = type0 || cidKeyed ? "CID Type 0C (OT)" : "Type 1C (OT)";
  } else {
    facts.Type = "unknown";
  }
  return facts;
}

TEST(CorpusFonts, EveryListedFontAgreesWithPdffonts) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("pdffonts")) GTEST_SKIP() << "pdffonts missing";
  std::vector<std::string> disagreements, unresolved;
  size_t files = 0, fonts = 0, programs = 0;
  for (const std::string& path : CorpusFiles("")) {
    if (test::PopplerLoopsOn(path)) continue;
    const test::TCommandResult listed = RunCommand(std::string(kToolTimeout) + "pdffonts " + ShellQuote(path));
    if (listed.ExitCode != 0) continue;
    const std::vector<TFontRow> rows = ParsePdffonts(listed.Output);
    if (rows.empty()) continue;
    TPDFDocument document;
    try {
      if (!document.LoadFromString(test::ReadFileBytes(path))) {
        disagreements.push_back(path + ": pdffonts lists fonts, the document does not load");
        continue;
      }
    } catch (const Exception& e) {
      disagreements.push_back(path + ": pdffonts lists fonts, loading raises " + e.what());
      continue;
    }
    ++files;
    std::set<int32_t> seen;
    for (const TFontRow& row : rows) {
      if (row.Number < 0 || !seen.insert(row.Number).second) continue;
      const std::string where = path + " object " + std::to_string(row.Number) + " (" + row.Name + ")";
      try {
        document.GetObjectDecrypted(row.Number, row.Generation);
        auto* font = PDFCast<TPDFDictionary>(document.ResolveObject(row.Number, row.Generation));
        if (!font) {
          // A damaged file that poppler reconstructs otherwise, or one locked with a password it knows.
          unresolved.push_back(where);
          continue;
        }
        ++fonts;
        double cpu = 0;
        const TFontFacts facts = Classify(font, cpu);
        if (facts.Embedded && facts.Type != "Type 3") ++programs;
        if (facts.Type != row.Type) disagreements.push_back(where + ": type " + facts.Type + ", pdffonts " + row.Type);
        if (facts.Embedded != row.Embedded) disagreements.push_back(where + ": embedding differs");
        if (facts.Subset != row.Subset) disagreements.push_back(where + ": subset tag differs");
        if (facts.Unicode != row.Unicode) disagreements.push_back(where + ": ToUnicode presence differs");
        if (!facts.ProgramError.empty()) disagreements.push_back(where + ": " + facts.ProgramError);
        // Each program took at most 0.05 s of CPU under the sanitizers on a busy machine: 400x headroom.
        test::RecordCpu(__FILE__, __LINE__, cpu, kProgramCpuCeiling);
        if (cpu > kProgramCpuCeiling) disagreements.push_back(where + ": reading took " + std::to_string(cpu) + " s");
      } catch (const Exception& e) {
        disagreements.push_back(where + ": raises " + e.what());
      }
    }
  }
  std::string report;
  for (const std::string& d : disagreements) report += d + "\n";
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " disagreements:\n" << report;
  // Fonts pdffonts lists that our reading of the file does not reach are no disagreement of the font
  // readers; they stay few.
  std::string missing;
  for (const std::string& u : unresolved) missing += u + "\n";
  EXPECT_LE(unresolved.size() * 50, fonts) << "fonts not reached:\n" << missing;
  if (!unresolved.empty()) std::cout << "fonts not reached in damaged or locked files:\n" << missing;
  EXPECT_GT(files, 20u);
  EXPECT_GT(fonts, 100u);
  EXPECT_GT(programs, 20u);
  std::cout << files << " files, " << fonts << " fonts, " << programs << " embedded programs compared\n";
}

// ---- ToUnicode against pdftotext ---------------------------------------------------------------------

// The bytes of a literal string token "( ... )" or a hexadecimal one "< ... >".
std::string StringBytes(std::string_view token) {
  std::string out;
  if (token.size() >= 2 && token.front() == '<') {
    int32_t high = -1;
    for (char c : token.substr(1, token.size() - 2)) {
      const int32_t v = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        out += static_cast<char>(high << 4 | v);
        high = -1;
      }
    }
    if (high >= 0) out += static_cast<char>(high << 4);
    return out;
  }
  const std::string_view body =
      token.substr(1, token.size() >= 2 && token.back() == ')' ? token.size() - 2 : token.size() - 1);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    const char c = body[++i];
    if (c >= '0' && c <= '7') {
      int32_t v = 0;
      size_t n = 0;
      while (n < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7') v = v * 8 + (body[i++] - '0'), ++n;
      --i;
      out += static_cast<char>(v);
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      const char* from = "nrtbf";
      const char* to = "\n\r\t\b\f";
      const char* at = std::strchr(from, c);
      out += at ? to[at - from] : c;
    }
  }
  return out;
}

TEST(CorpusFontsTool, StringBytes) {
  struct Case {
    const char* Token;
    std::string Bytes;
  };
  for (const Case& c : {Case{"(a\\(b\\)c)", "a(b)c"}, Case{"(\\101\\0612)", "A12"}, Case{"(x\\\ny)", "xy"},
                        Case{"(\\n\\\\)", "\n\\"}, Case{"<41 42 4>", "AB@"}, Case{"<>", ""}, Case{"(open", "open"}})
    EXPECT_EQ(StringBytes(c.Token), c.Bytes) << c.Token;
}

// The characters the strings shown on a page give through its fonts' ToUnicode CMaps. A page is usable
// only when every font it shows text with is a simple font or an Identity-encoded composite font with a
// ToUnicode stream and every code it shows has a mapping; form XObjects are followed.
class TPageText {
 public:
  std::set<char16_t> Characters;
  bool Usable = true;
  size_t Codes = 0;

  void Run(const std::string& content, TPDFDictionary* resources, int32_t depth) {
    if (depth > 8) {
      Usable = false;
      return;
    }
    std::vector<std::string> strings;
    std::string lastName;
    const TFont* font = nullptr;
    TPDFContentStreamProcessor processor;
    processor.OnToken = [&](std::string_view token) {
      if (token.empty() || !Usable) return;
      const char first = token.front();
      if (first == '/') {
        lastName = std::string(token.substr(1));
      } else if (first == '(' || (first == '<' && token.rfind("<<", 0) != 0)) {
        strings.emplace_back(StringBytes(token));
      } else if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.' || first == '[' ||
                 first == ']' || first == '<') {
        // operands
      } else if (token == "Tf") {
        font = FontFor(resources, lastName);
        strings.clear();
      } else if (token == "Tj" || token == "TJ" || token == "'" || token == "\"") {
        for (const std::string& s : strings) Show(font, s);
        strings.clear();
      } else if (token == "Do") {
        Form(resources, lastName, depth);
        strings.clear();
      } else {
        strings.clear();
      }
    };
    processor.Process(content);
  }

 private:
  struct TFont {
    bool Usable = false;
    int32_t Bytes = 1;
    TPDFCMap CMap;
  };
  std::map<const TPDFDictionary*, std::unique_ptr<TFont>> FFonts;
  std::set<const TPDFStream*> FForms;

  const TFont* FontFor(TPDFDictionary* resources, const std::string& name) {
    auto* fonts = resources ? PDFCast<TPDFDictionary>(resources->GetValue("Font")) : nullptr;
    auto* dict = fonts ? PDFCast<TPDFDictionary>(fonts->GetValue(name)) : nullptr;
    if (!dict) return nullptr;
    auto& slot = FFonts[dict];
    if (slot) return slot.get();
    slot = std::make_unique<TFont>();
    const std::string subtype = dict->GetName("Subtype", true, "");
    if (subtype == "Type0") {
      const std::string encoding = dict->GetName("Encoding", true, "");
      if (encoding != "Identity-H" && encoding != "Identity-V") return slot.get();
      slot->Bytes = 2;
    } else if (subtype == "Type3") {
      return slot.get();
    }
    auto* stream = PDFCast<TPDFStream>(dict->GetValue("ToUnicode"));
    if (!stream) return slot.get();
    bool twoByte = false;
    ReadToUnicodeStream(stream, slot->CMap, twoByte);
    slot->Usable = !slot->CMap.empty();
    return slot.get();
  }

  void Show(const TFont* font, const std::string& bytes) {
    if (!font || !font->Usable) {
      Usable = false;
      return;
    }
    for (size_t i = 0; i + font->Bytes <= bytes.size(); i += font->Bytes) {
      uint32_t code = static_cast<uint8_t>(bytes[i]);
      if (font->Bytes == 2) code = code << 8 | static_cast<uint8_t>(bytes[i + 1]);
      const std::u16string text = CMapLookup(font->CMap, code);
      if (text.empty()) {
        Usable = false;
        return;
      }
      ++Codes;
      Characters.insert(text.begin(), text.end());
    }
  }

  void Form(TPDFDictionary* resources, const std::string& name, int32_t depth) {
    auto* xobjects = resources ? PDFCast<TPDFDictionary>(resources->GetValue("XObject")) : nullptr;
    auto* form = xobjects ? PDFCast<TPDFStream>(xobjects->GetValue(name)) : nullptr;
    if (!form || form->Dictionary()->GetName("Subtype", true, "") != "Form") return;
    if (!FForms.insert(form).second) return;  // each form once: its characters are already in
    auto* own = PDFCast<TPDFDictionary>(form->Dictionary()->GetValue("Resources"));
    Run(form->GetDecodedData(), own ? own : resources, depth + 1);
  }
};

// UTF-8 text as UTF-16 code units; bytes that do not decode are dropped.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
      ++i;
      continue;
    }
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string PageContent(TPDFDictionary* page) {
  TPDFObject* contents = page->GetValue("Contents");
  std::string content;
  if (auto* stream = PDFCast<TPDFStream>(contents)) return stream->GetDecodedData();
  if (auto* parts = PDFCast<TPDFArray>(contents))
    for (int32_t i = 0; i < parts->Count(); ++i)
      if (auto* part = PDFCast<TPDFStream>(PDFResolved(parts->GetItem(i)))) content += part->GetDecodedData() + "\n";
  return content;
}

// What is compared: for each usable page (see TPageText; pages with annotations are left out, since
// pdftotext also reads their appearances) every character pdftotext prints for the page, blanks and
// line breaks left out, must be among the characters our CMap lookup gives for the codes the page shows.
// pdftotext arranges text by its place on the page, so the order is not compared.
TEST(CorpusFonts, ToUnicodeTextCoversPdftotext) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  constexpr int32_t kPagesPerFile = 8;
  std::vector<std::string> disagreements;
  size_t pages = 0, codes = 0;
  for (const std::string& path : CorpusFiles("")) {
    if (test::PopplerLoopsOn(path)) continue;
    TPDFDocument document;
    try {
      if (!document.LoadFromString(test::ReadFileBytes(path)) || document.EncryptionState() != 0) continue;
      TPDFPageTree* tree = document.PageTree();
      if (!tree) continue;
      const int32_t count = std::min(tree->PageCount(), kPagesPerFile);
      for (int32_t number = 1; number <= count; ++number) {
        TPDFDictionary* page = tree->GetPage(number);
        if (!page || page->GetValue("Annots")) continue;
        TPageText text;
        auto* resources = PDFCast<TPDFDictionary>(document.FindInheritedValue(page, "Resources"));
        text.Run(PageContent(page), resources, 0);
        if (!text.Usable || text.Codes == 0) continue;
        const test::TCommandResult out =
            RunCommand(std::string(kToolTimeout) + "pdftotext -q -enc UTF-8 -f " + std::to_string(number) + " -l " +
                       std::to_string(number) + " " + ShellQuote(path) + " -");
        if (out.ExitCode != 0) continue;
        ++pages;
        codes += text.Codes;
        std::u16string missing;
        for (char16_t c : Utf8ToUtf16(out.Output)) {
          if (c == u' ' || c == u'\n' || c == u'\r' || c == u'\t' || c == u'\f') continue;
          if (!text.Characters.count(c) && missing.find(c) == std::u16string::npos) missing += c;
        }
        if (!missing.empty()) {
          std::string hex;
          for (char16_t c : missing)
            hex += " U+" + test::ToHex(std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)});
          disagreements.push_back(path + " page " + std::to_string(number) + ": pdftotext gives" + hex);
        }
      }
    } catch (const Exception& e) {
      continue;  // a file the document reader refuses has no pages to compare
    }
  }
  std::string report;
  for (const std::string& d : disagreements) report += d + "\n";
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " pages disagree:\n" << report;
  EXPECT_GT(pages, 20u);
  std::cout << pages << " pages, " << codes << " codes compared\n";
}

}  // namespace
}  // namespace kavrel
