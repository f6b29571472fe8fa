// Every rewrite of a file keeps what the file holds when its cross-reference table is damaged: a
// subsection numbered one off, a table shorter than the file, a damaged second subsection header, and a
// table row whose generation (99999) misses the one the object's header and references give (100000).
// Each damaged copy goes through every rewrite, plain and as an encrypted copy, and the output is judged
// by qpdf --check, pdftotext and pdfimages -list against the file's clean twin.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// One page of 200 x 200 points: object 1 an 8 x 8 RGB image, 2 the catalog, 3 the root node, 4 the page,
// 5 its content (drawing the image and the text "Hello page"), 6 the font. The content has the
// generation `contentGeneration` in its header and in the page's reference; its table row says
// `rowGeneration`. A classic table of one subsection 0 7.
std::string ImagePage(int32_t contentGeneration = 0, int32_t rowGeneration = 0) {
  std::string image;
  for (int i = 0; i < 8 * 8 * 3; ++i) image += static_cast<char>((i * 30) % 256);
  const std::string content = "q 100 0 0 100 50 50 cm /Im1 Do Q BT /F1 18 Tf 20 20 Td (Hello page) Tj ET";
  const std::string G = std::to_string(contentGeneration);
  auto stream = [](const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  const std::vector<std::string> bodies = {
      stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8", image),
      "<< /Type /Catalog /Pages 3 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Contents 5 " + G +
          " R /Resources << /Font << /F1 6 0 R >> /XObject << /Im1 1 0 R >> >> >>",
      stream("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string text = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::string rows = "0000000000 65535 f \n";
  for (size_t i = 0; i < bodies.size(); ++i) {
    const int32_t n = static_cast<int32_t>(i + 1);
    char row[32];
    std::snprintf(row, sizeof row, "%010zu %05d n \n", text.size(), n == 5 ? rowGeneration : 0);
    rows += row;
    text += std::to_string(n) + " " + (n == 5 ? G : "0") + " obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t table = text.size();
  return text + "xref\n0 7\n" + rows + "trailer\n<< /Size 7 /Root 2 0 R >>\nstartxref\n" + std::to_string(table) +
         "\n%%EOF\n";
}

// The newest classic table of a file (one subsection from 0, 20-byte rows, as ImagePage and qpdf write
// it) rewritten by damage (its rows in, the text of the table's subsections out); the trailer and the
// rest stay. The text as it is when there is no such table.
std::string WithTable(const std::string& text, const std::function<std::string(std::vector<std::string>)>& damage) {
  const size_t at = text.rfind("startxref");
  if (at == std::string::npos) return text;
  const size_t table = std::stoul(text.substr(at + 9));
  const size_t trailer = text.find("trailer", table);
  if (text.compare(table, 5, "xref\n") != 0 || trailer == std::string::npos) return text;
  const size_t rowsStart = text.find('\n', table + 5) + 1;
  std::vector<std::string> rows;
  for (size_t p = rowsStart; p + 20 <= trailer; p += 20) rows.push_back(text.substr(p, 20));
  return text.substr(0, table) + "xref\n" + damage(rows) + text.substr(trailer);
}

std::string Joined(const std::vector<std::string>& rows, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < rows.size(); ++i) out += rows[i];
  return out;
}

struct TShape {
  const char* Name;
  std::function<std::string(const std::string& clean)> Damage;
  bool Encrypted;  // the damage is also made on an encrypted copy of the clean twin
  // SaveIncToFile and DAAppendFile write a complete table of their own (the loaded one missed objects);
  // not when an object has a generation no table line holds: the update then keeps leading to the loaded
  // table.
  bool UpdateMendsTheTable;
};

const std::vector<TShape>& Shapes() {
  static const std::vector<TShape> shapes = {
      // "1 7" where the objects are 0 to 6: every row names the number after its object's, and the row
      // of object 0 marks object 1 (the image) free.
      {"first-number-off",
       [](const std::string& clean) {
         return WithTable(clean, [](std::vector<std::string> rows) {
           return "1 " + std::to_string(rows.size()) + "\n" + Joined(rows, 0, rows.size());
         });
       },
       true, true},
      // The table lists objects 0 to 2 only; the file holds more.
      {"shorter-than-the-file",
       [](const std::string& clean) {
         return WithTable(clean, [](std::vector<std::string> rows) { return "0 3\n" + Joined(rows, 0, 3); });
       },
       true, true},
      // Two subsections, the second one's header damaged: its count reads 0, which ends the table
      // before the rows of objects 3 on.
      {"second-header-damaged",
       [](const std::string& clean) {
         return WithTable(clean, [](std::vector<std::string> rows) {
           return "0 3\n" + Joined(rows, 0, 3) + "3 0\n" + Joined(rows, 3, rows.size());
         });
       },
       true, true},
      // Generation 100000 in the content's header and reference, 99999 in its row (as this engine's
      // writer once wrote it); there is no encrypted copy of this shape, the keys depend on the generation.
      {"generation-beyond-the-row", [](const std::string&) { return ImagePage(100000, 99999); }, false, false},
  };
  return shapes;
}

enum class TRewrite { Save, Incremental, DASaveAs, DAAppend, Encrypt, Decrypt, Extract, MergeFiles, MergeDocument };

struct TRewriteCase {
  const char* Name;
  TRewrite Rewrite;
  int32_t Copies;         // how many times the input's page is in the output
  int32_t PlainRefusal;   // the last error code of a refusal for a plain input (0: it writes)
  int32_t CipherRefusal;  // the same for an encrypted input
};

const TRewriteCase kRewrites[] = {
    {"SaveToFile", TRewrite::Save, 1, 0, 0},
    {"SaveIncToFile", TRewrite::Incremental, 1, 0, 0},
    {"DASaveAsFile", TRewrite::DASaveAs, 1, 0, 0},
    {"DAAppendFile", TRewrite::DAAppend, 1, 0, 0},
    {"EncryptFile", TRewrite::Encrypt, 1, 0, 406},
    {"DecryptFile", TRewrite::Decrypt, 1, 405, 0},
    {"ExtractFilePages", TRewrite::Extract, 1, 0, 0},
    {"MergeFiles", TRewrite::MergeFiles, 2, 0, 410},
    {"MergeDocument", TRewrite::MergeDocument, 2, 0, 0},
};

// The password that opens an output: the encrypted copies (and EncryptFile's output) have the empty user
// password.
int32_t RunRewrite(TKavrel& k, const TRewriteCase& c, const std::string& input, const std::string& output) {
  const std::u16string in = Utf8ToWide(input), out = Utf8ToWide(output);
  switch (c.Rewrite) {
    case TRewrite::Save:
      return k.LoadFromFile(in) == 1 ? k.SaveToFile(out) : 0;
    case TRewrite::Incremental:
      return k.LoadFromFile(in) == 1 ? k.SaveIncToFile(out) : 0;
    case TRewrite::DASaveAs: {
      const TKavrelHandle h = k.DAOpenFile(in, "");
      return h ? k.DASaveAsFile(h, out) : 0;
    }
    case TRewrite::DAAppend: {
      WriteFileBytes(output, ReadFileBytes(input));
      const TKavrelHandle h = k.DAOpenFile(out, "");
      if (!h || k.DASetInformation(h, "Title", "Appended") != 1) return 0;
      return k.DAAppendFile(h);
    }
    case TRewrite::Encrypt:
      return k.EncryptFile(in, out, u"owner", u"", 2, TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1));
    case TRewrite::Decrypt:
      return k.DecryptFile(in, out, u"owner");
    case TRewrite::Extract:
      return k.ExtractFilePages(in, out, u"1");
    case TRewrite::MergeFiles:
      return k.MergeFiles(in, in, out);
    case TRewrite::MergeDocument: {
      if (k.LoadFromFile(in) != 1) return 0;
      const TKavrelHandle first = k.SelectedDocument();
      if (k.LoadFromFile(in) != 1) return 0;
      const TKavrelHandle second = k.SelectedDocument();
      return k.SelectDocument(first) && k.MergeDocument(second, 0) ? k.SaveToFile(out) : 0;
    }
  }
  return 0;
}

// What the readers find in a file: its words (pdftotext) and the rows of pdfimages -list.
struct TFound {
  std::map<std::string, int> Words;
  int32_t Images = -1;
};

TFound Found(const std::string& path) {
  TFound found;
  const TCommandResult text = RunCommand("pdftotext -q " + ShellQuote(path) + " -");
  if (text.ExitCode == 0)
    for (const std::string& w : kavrel::test::Words(text.Output)) ++found.Words[w];
  const TCommandResult list = RunCommand("pdfimages -list " + ShellQuote(path) + " 2>/dev/null");
  if (list.ExitCode == 0) {
    // Two lines of heading, then one line per image.
    found.Images = 0;
    int32_t line = 0;
    size_t from = 0;
    for (size_t end; (end = list.Output.find('\n', from)) != std::string::npos; from = end + 1)
      if (++line > 2 && end > from) ++found.Images;
  }
  return found;
}

class KavrelFileOutputDamagedTables : public testing::TestWithParam<size_t> {};

}  // namespace

// Every rewrite of a damaged copy (and of its encrypted copy) writes the page, its text and its image as
// the clean twin holds them, in a file qpdf finds sound (an update over a table with a generation no line
// holds keeps leading to it, where qpdf may warn but still reads the page), or refuses as the method
// refuses such an input (EncryptFile an encrypted one, DecryptFile a plain one, MergeFiles an encrypted
// one). An update by direct access shows the title it sets.
TEST_P(KavrelFileOutputDamagedTables, EveryRewriteKeepsThePageTextAndImage) {
  for (const char* tool : {"qpdf", "pdftotext", "pdfimages"})
    if (!ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
  const TShape& shape = Shapes()[GetParam()];
  TTempDir dir;
  const std::string clean = ImagePage();
  const std::string cleanPath = dir.File("clean.pdf");
  WriteFileBytes(cleanPath, clean);
  const TFound twin = Found(cleanPath);
  ASSERT_EQ(twin.Words.count("Hello"), 1u);
  ASSERT_EQ(twin.Images, 1);

  struct TInput {
    std::string Name, Path;
    bool Encrypted;
  };
  std::vector<TInput> inputs;
  inputs.push_back({"plain", dir.File("damaged.pdf"), false});
  WriteFileBytes(inputs.back().Path, shape.Damage(clean));
  ASSERT_NE(ReadFileBytes(inputs.back().Path), clean);
  if (shape.Encrypted) {
    const std::string encryptedClean = dir.File("encrypted-clean.pdf");
    ASSERT_TRUE(QpdfRewrite(cleanPath, "--object-streams=disable --encrypt '' owner 128 --use-aes=n", encryptedClean));
    const std::string damaged = shape.Damage(ReadFileBytes(encryptedClean));
    ASSERT_NE(damaged, ReadFileBytes(encryptedClean));
    inputs.push_back({"encrypted", dir.File("damaged-encrypted.pdf"), true});
    WriteFileBytes(inputs.back().Path, damaged);
  }

  for (const TInput& input : inputs) {
    for (const TRewriteCase& c : kRewrites) {
      const std::string what = std::string(shape.Name) + ", " + input.Name + ", " + c.Name;
      const std::string output = dir.File(std::string(c.Name) + "-" + input.Name + ".pdf");
      TKavrel k;
      const int32_t answer = RunRewrite(k, c, input.Path, output);
      const int32_t refusal = input.Encrypted ? c.CipherRefusal : c.PlainRefusal;
      if (refusal != 0) {
        EXPECT_EQ(answer, 0) << what;
        EXPECT_EQ(k.LastErrorCode(), refusal) << what;
        continue;
      }
      ASSERT_EQ(answer, 1) << what << ", last error code " << k.LastErrorCode();
      const TCommandResult check = RunCommand("qpdf --check " + ShellQuote(output) + " 2>&1");
      // An update keeps the loaded bytes, the damaged table among them; it carries a complete table of its
      // own where it can (no Prev: qpdf then reads that table alone).
      const bool update = c.Rewrite == TRewrite::Incremental || c.Rewrite == TRewrite::DAAppend;
      if (update && !shape.UpdateMendsTheTable) {
        EXPECT_TRUE(check.ExitCode == 0 || check.ExitCode == 3) << what << "\n" << check.Output;
      } else {
        EXPECT_EQ(check.ExitCode, 0) << what << "\n" << check.Output;
      }
      // The update is what readers read: the title it sets shows.
      if (c.Rewrite == TRewrite::DAAppend && ToolAvailable("pdfinfo")) {
        EXPECT_NE(RunCommand("pdfinfo " + ShellQuote(output) + " 2>&1").Output.find("Appended"), std::string::npos)
            << what;
      }
      const TFound found = Found(output);
      EXPECT_EQ(found.Images, twin.Images * c.Copies) << what;
      for (const auto& [word, count] : twin.Words) {
        const auto it = found.Words.find(word);
        EXPECT_EQ(it == found.Words.end() ? 0 : it->second, count * c.Copies) << what << ": " << word;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KavrelFileOutputDamagedTables, testing::Range<size_t>(0, 4),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string name = Shapes()[info.param].Name;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// A file whose catalog names a root node that the file does not hold (no scan finds it): every
// direct-access rewrite fails with its code and writes nothing, rather than a file of the catalog alone.
TEST(KavrelFileOutput, RewritesWithoutTheRootNodeFail) {
  TTempDir dir;
  std::string text = ImagePage();
  const size_t pages = text.find("/Pages 3 0 R");
  ASSERT_NE(pages, std::string::npos);
  text.replace(pages, 12, "/Pages 9 0 R");
  const std::string input = dir.File("no-root-node.pdf");
  WriteFileBytes(input, text);
  struct TCase {
    TRewrite Rewrite;
    int32_t Code;
  };
  for (const TCase c : {TCase{TRewrite::DASaveAs, 403}, TCase{TRewrite::Encrypt, 409}, TCase{TRewrite::Extract, 409},
                        TCase{TRewrite::MergeFiles, 409}}) {
    const TRewriteCase* rewrite = nullptr;
    for (const TRewriteCase& r : kRewrites)
      if (r.Rewrite == c.Rewrite) rewrite = &r;
    ASSERT_NE(rewrite, nullptr);
    const std::string output = dir.File(std::string(rewrite->Name) + ".pdf");
    TKavrel k;
    EXPECT_EQ(RunRewrite(k, *rewrite, input, output), 0) << rewrite->Name;
    EXPECT_EQ(k.LastErrorCode(), c.Code) << rewrite->Name;
    EXPECT_FALSE(std::filesystem::exists(output)) << rewrite->Name;
  }
}
