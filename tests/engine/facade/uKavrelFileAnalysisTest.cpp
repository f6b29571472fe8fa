// The facade's analysis of a file on disk and its metadata question: the lines of an analysis line by
// line, its registry of handles, the error codes, and the answers against pdfinfo and qpdf on files
// encrypted by qpdf and on corpus files with XML metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

const std::string kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<dc:title>Analysed metadata</dc:title></x:xmpmeta><?xpacket end=\"w\"?>";

// A three-page file with every information entry, XML metadata and an optional form (the body of the
// AcroForm's Fields array and the field objects from 20 on).
std::string AnalysedSource(const std::string& fields = "", const std::vector<std::string>& fieldObjects = {}) {
  TPdfBuilder b("%PDF-1.5\n");
  const std::string form = fields.empty() ? "" : " /AcroForm << /Fields [" + fields + "] >>";
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 8 0 R" + form + " >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400] >>");
  for (int k = 3; k <= 5; ++k) b.Add(k, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
  b.AddStream(6, "", "BT /F1 12 Tf 20 200 Td (Analysed page) Tj ET");
  b.Add(7,
        "<< /Author (Ann Author) /Title (Analysed title) /Subject (The subject) /Keywords (one two) "
        "/Creator (Creator tool) /Producer (Producer tool) /CreationDate (D:20240102030405+01'00') "
        "/ModDate (D:20250607080910Z) >>");
  b.AddStream(8, "/Type /Metadata /Subtype /XML", kXmp);
  for (size_t i = 0; i < fieldObjects.size(); ++i) b.Add(20 + static_cast<int>(i), fieldObjects[i]);
  b.EndSection("/Root 1 0 R /Info 7 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

std::vector<std::string> Lines(TKavrel& k, TKavrelHandle analysis, int32_t upTo = 200) {
  std::vector<std::string> out;
  std::string line;
  for (int32_t i = 0; i < upTo; ++i) {
    // Past the last line the text is empty; an empty line inside is told apart by the next lines.
    k.GetAnalysisInfo(analysis, i, line);
    out.push_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The number of lines of an analysis: the first index past the end (the count line 32 tells it).
size_t LineCount(TKavrel& k, TKavrelHandle analysis) {
  std::string count;
  k.GetAnalysisInfo(analysis, 32, count);
  return 33 + static_cast<size_t>(std::atoi(count.c_str()));
}

// The lines of pdfinfo's output as key -> value.
std::map<std::string, std::string> PdfinfoFields(const std::string& output) {
  std::map<std::string, std::string> out;
  std::stringstream in(output);
  std::string line;
  static const std::regex field("^([A-Za-z ]+):\\s*(.*)$");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, field)) out[m[1]] = m[2];
  }
  return out;
}

// qpdf's permission lines ("print low resolution: allowed") as name -> allowed.
std::map<std::string, bool> QpdfPermissions(const std::string& output) {
  std::map<std::string, bool> out;
  std::stringstream in(output);
  std::string line;
  static const std::regex permission("^([a-z ]+): (allowed|not allowed)$");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, permission)) out[m[1]] = m[2] == "allowed";
  }
  return out;
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Every line of the analysis of an unencrypted file, for forms that give two names (two unsigned
// signature fields, with and without further fields that are not listed) and for a file without a form.
TEST(KavrelFileAnalysis, LinesOfAnUnencryptedFile) {
  const std::vector<std::string> twoSignatures = {"<< /FT /Sig /T (Approval) /Type /Annot /Subtype /Widget >>",
                                                  "<< /FT /Sig /T (Review) >>"};
  std::vector<std::string> mixed = twoSignatures;
  mixed.push_back("<< /FT /Tx /T (Name) /V (Filled) >>");
  mixed.push_back("<< /FT /Sig /T (Signed) /V << /Type /Sig >> >>");
  struct TCase {
    const char* name;
    std::string source;
    const char* fieldCount;           // line 31
    std::vector<std::string> listed;  // line 32 counts them, lines 33 on name them
  };
  const TCase cases[] = {
      {"two signature fields", AnalysedSource("20 0 R 21 0 R", twoSignatures), "2", {"Approval", "Review"}},
      {"two of four fields listed", AnalysedSource("20 0 R 21 0 R 22 0 R 23 0 R", mixed), "4", {"Approval", "Review"}},
      {"no form", AnalysedSource(), "0", {}},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    const std::string path = std::filesystem::canonical(dir.Path()).string() + "/analysed.pdf";
    WriteFileBytes(path, c.source);
    TKavrel k;
    const TKavrelHandle a = k.AnalyseFile(Utf8ToWide(path), u"");
    ASSERT_NE(a, 0) << c.name;
    EXPECT_EQ(k.LastErrorCode(), 0) << c.name;
    std::vector<std::string> expected = {
        path,
        std::to_string(c.source.size()),
        "Ann Author",
        "Analysed title",
        "The subject",
        "one two",
        "Creator tool",
        "Producer tool",
        "1.5",
        "3",
        "D:20240102030405+01'00'",
        "D:20250607080910Z",
        "",
        "None",
        "",
        "",
        "",
        "",
        "",
        "",
        "0",
        "2",
        "2",
        "4",
        "6",
        "6",
        "6",
        "6",
        "6",
        "6",
        "11",
        c.fieldCount,
        std::to_string(c.listed.size()),
    };
    expected.insert(expected.end(), c.listed.begin(), c.listed.end());
    EXPECT_EQ(LineCount(k, a), expected.size()) << c.name;
    std::vector<std::string> got;
    std::string line = "left over";
    for (size_t i = 0; i < expected.size() + 2; ++i) {
      k.GetAnalysisInfo(a, static_cast<int32_t>(i), line);
      got.push_back(line);
    }
    std::vector<std::string> want = expected;
    want.push_back("");
    want.push_back("");
    EXPECT_EQ(got, want) << c.name;
  }
}

// The two-field analysis has exactly 35 lines; a relative name and one with ".." give the full path.
TEST(KavrelFileAnalysis, ThirtyFiveLinesAndTheFullPath) {
  TTempDir dir;
  const std::string folder = std::filesystem::canonical(dir.Path()).string();
  std::filesystem::create_directory(folder + "/sub");
  const std::string full = folder + "/form.pdf";
  WriteFileBytes(full, AnalysedSource("20 0 R 21 0 R", {"<< /FT /Sig /T (One) >>", "<< /FT /Sig /T (Two) >>"}));
  TKavrel k;
  const std::string roundabout = folder + "/sub/../form.pdf";
  const TKavrelHandle a = k.AnalyseFile(Utf8ToWide(roundabout), u"");
  ASSERT_NE(a, 0);
  EXPECT_EQ(Lines(k, a).size(), 35u);
  std::string line;
  k.GetAnalysisInfo(a, 34, line);
  EXPECT_EQ(line, "Two");
  k.GetAnalysisInfo(a, 0, line);
  EXPECT_EQ(line, full);

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const TKavrelHandle relative = k.AnalyseFile(u"form.pdf", u"");
  std::filesystem::current_path(before);
  ASSERT_NE(relative, 0);
  k.GetAnalysisInfo(relative, 0, line);
  EXPECT_EQ(line, full);
}

// Failures answer no handle, set their code, leave nothing in the registry; a success afterwards resets
// the code.
TEST(KavrelFileAnalysis, FailuresAndTheirCodes) {
  TTempDir dir;
  WriteFileBytes(dir.File("garbage.pdf"), "this is not a PDF file at all\n");
  WriteFileBytes(dir.File("empty.pdf"), "");
  WriteFileBytes(dir.File("plain.pdf"), AnalysedSource());
  std::filesystem::create_directory(dir.File("folder.pdf"));
  const bool qpdf = ToolAvailable("qpdf");
  if (qpdf) {
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "user owner 128 --use-aes=y", dir.File("aes.pdf")));
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "'' owner 40", dir.File("rc4.pdf")));
  }
  struct TCase {
    const char* name;
    const char* file;
    const char16_t* password;
    bool needsQpdf;
    int32_t error;
  };
  const TCase cases[] = {
      {"missing file", "missing.pdf", u"", false, 401},
      {"a folder", "folder.pdf", u"", false, 401},
      {"not a PDF", "garbage.pdf", u"", false, 409},
      {"empty file", "empty.pdf", u"", false, 409},
      {"wrong password", "aes.pdf", u"wrong", true, 404},
      {"no password for a user password", "aes.pdf", u"", true, 404},
      // The password given is the one tried, also when the empty one would open the file.
      {"wrong password, empty user password", "rc4.pdf", u"wrong", true, 404},
      {"empty user password", "rc4.pdf", u"", true, 0},
  };
  for (const TCase& c : cases) {
    if (c.needsQpdf && !qpdf) continue;
    TKavrel k;
    // A previous code does not survive the call.
    const TKavrelHandle earlier = k.AnalyseFile(u"", u"");
    EXPECT_EQ(earlier, 0) << c.name;
    EXPECT_EQ(k.LastErrorCode(), 401) << c.name;
    const TKavrelHandle a = k.AnalyseFile(Utf8ToWide(dir.File(c.file)), c.password);
    EXPECT_EQ(k.LastErrorCode(), c.error) << c.name;
    EXPECT_EQ(a != 0, c.error == 0) << c.name;
    EXPECT_EQ(k.AnalysisCount(), c.error == 0 ? 1 : 0) << c.name;
  }
}

// Handles name analyses of the registry only: unknown handles, handle 0 and deleted handles answer
// nothing and change nothing; indexes outside the lines give empty texts.
TEST(KavrelFileAnalysis, RegistryOfHandles) {
  TTempDir dir;
  const std::string path = dir.File("plain.pdf");
  WriteFileBytes(path, AnalysedSource());
  TKavrel k;
  const TKavrelHandle first = k.AnalyseFile(Utf8ToWide(path), u"");
  const TKavrelHandle second = k.AnalyseFile(Utf8ToWide(path), u"");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(k.AnalysisCount(), 2);

  std::string text = "left over";
  struct TQuery {
    const char* name;
    TKavrelHandle handle;
    int32_t index;
    const char* expected;
  };
  const TQuery queries[] = {
      {"line 2", first, 2, "Ann Author"},        {"last line", first, 32, "0"},
      {"index past the end", first, 33, ""},     {"negative index", first, -1, ""},
      {"large index", first, 1 << 30, ""},       {"handle 0", 0, 2, ""},
      {"unknown handle", first + second, 2, ""}, {"negative handle", -first, 2, ""},
  };
  for (const TQuery& q : queries) {
    text = "left over";
    k.GetAnalysisInfo(q.handle, q.index, text);
    EXPECT_EQ(text, q.expected) << q.name;
  }

  EXPECT_EQ(k.DeleteAnalysis(0), 0);
  EXPECT_EQ(k.DeleteAnalysis(first + second), 1);  // not held: nothing changes
  EXPECT_EQ(k.AnalysisCount(), 2);
  EXPECT_EQ(k.DeleteAnalysis(first), 1);
  EXPECT_EQ(k.AnalysisCount(), 1);
  k.GetAnalysisInfo(first, 2, text);
  EXPECT_EQ(text, "");
  k.GetAnalysisInfo(second, 2, text);
  EXPECT_EQ(text, "Ann Author");
  EXPECT_EQ(k.DeleteAnalysis(first), 1);  // twice: still nothing
  EXPECT_EQ(k.AnalysisCount(), 1);
  // A new analysis never takes the handle of one deleted before.
  const TKavrelHandle third = k.AnalyseFile(Utf8ToWide(path), u"");
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

// Files encrypted by qpdf: the information entries, page count and version as pdfinfo -rawdates shows
// them, the password line, and the security answers as qpdf --show-encryption gives the permissions.
TEST(KavrelFileAnalysis, EncryptedFilesAgainstPdfinfoAndQpdf) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdfinfo")) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, AnalysedSource("20 0 R", {"<< /FT /Sig /T (Approval) >>"}));
  struct TCase {
    const char* name;
    const char* qpdfArguments;  // user owner length [options]
    const char* password;       // given to AnalyseFile
    const char* passwordLine;   // line 13
    bool emptyUserPassword;
    const char* cipher;       // line 30 (the direct-access answer: 11 for AES)
    const char* before = "";  // qpdf options before the encryption
  };
  const TCase cases[] = {
      {"RC4 40, owner password", "'' owner 40", "owner", "Owner", true, "7"},
      {"RC4 40 restricted, empty password", "'' owner 40 --print=n --modify=n", "", "User", true, "7"},
      {"RC4 128, user password", "user owner 128 --use-aes=n --print=low --annotate=n", "user", "User", false, "8"},
      {"RC4 128, owner password", "user owner 128 --use-aes=n --form=n --assemble=n", "owner", "Owner", false, "8"},
      {"AES 128, user password", "user owner 128 --use-aes=y --extract=n", "user", "User", false, "11"},
      {"AES 128 object streams", "user owner 128 --use-aes=y", "owner", "Owner", false, "11",
       "--object-streams=generate"},
  };
  for (const TCase& c : cases) {
    const std::string path = dir.File("encrypted.pdf");
    ASSERT_TRUE(QpdfRewrite(plain, std::string(c.before) + " --encrypt " + c.qpdfArguments, path)) << c.name;
    TKavrel k;
    const TKavrelHandle a = k.AnalyseFile(Utf8ToWide(path), Utf8ToWide(c.password));
    ASSERT_NE(a, 0) << c.name << ": " << k.LastErrorCode();
    const std::vector<std::string> lines = Lines(k, a);
    ASSERT_EQ(lines.size(), 34u) << c.name;

    const TCommandResult info =
        RunCommand("pdfinfo -rawdates " + std::string(std::string(c.passwordLine) == "Owner" ? "-opw " : "-upw ") +
                   ShellQuote(c.password) + " " + ShellQuote(path) + " 2>/dev/null");
    ASSERT_EQ(info.ExitCode, 0) << c.name;
    std::map<std::string, std::string> shown = PdfinfoFields(info.Output);
    const char* keys[] = {"Author", "Title", "Subject", "Keywords", "Creator", "Producer"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[2 + i], shown[keys[i]]) << c.name << " " << keys[i];
    EXPECT_EQ(lines[8], shown["PDF version"]) << c.name;
    EXPECT_EQ(lines[9], shown["Pages"]) << c.name;
    EXPECT_EQ(lines[10], shown["CreationDate"]) << c.name;
    EXPECT_EQ(lines[11], shown["ModDate"]) << c.name;
    EXPECT_EQ(lines[1], std::to_string(std::filesystem::file_size(path))) << c.name;
    EXPECT_EQ(lines[13], c.passwordLine) << c.name;

    EXPECT_EQ(lines[20], "1") << c.name;
    EXPECT_EQ(lines[21], c.emptyUserPassword ? "2" : "3") << c.name;
    EXPECT_EQ(lines[22], std::string(c.passwordLine) == "Owner" ? "2" : "3") << c.name;
    const auto encryption =
        QpdfOutput("--password=" + ShellQuote(c.password) + " --show-encryption " + ShellQuote(path));
    ASSERT_TRUE(encryption.has_value()) << c.name;
    const std::map<std::string, bool> p = QpdfPermissions(*encryption);
    ASSERT_EQ(p.size(), 9u) << c.name;
    const bool rc440 = std::string(c.cipher) == "7";
    auto code = [](bool allowed) { return allowed ? "6" : "5"; };
    const char* print = !p.at("print low resolution") ? "5" : (rc440 || p.at("print high resolution")) ? "4" : "10";
    EXPECT_EQ(lines[23], print) << c.name;
    EXPECT_EQ(lines[24], code(p.at("modify other"))) << c.name;
    EXPECT_EQ(lines[25], code(p.at("extract for any purpose"))) << c.name;
    EXPECT_EQ(lines[26], code(p.at("modify annotations"))) << c.name;
    // Forms, accessibility and assembly are the direct-access answers: asked of RC4 128-bit files alone.
    const bool extended = std::string(c.cipher) == "8";
    EXPECT_EQ(lines[27], code(extended && p.at("modify forms"))) << c.name;
    EXPECT_EQ(lines[28], code(extended && p.at("extract for accessibility"))) << c.name;
    EXPECT_EQ(lines[29], code(extended && p.at("modify document assembly"))) << c.name;
    EXPECT_EQ(lines[30], c.cipher) << c.name;
    EXPECT_EQ(lines[31], "1") << c.name;
    EXPECT_EQ(lines[32], "1") << c.name;
    EXPECT_EQ(lines[33], "Approval") << c.name;
  }
}

// The metadata of files on disk: a built file, files without metadata or with a password, and corpus
// files with XML metadata against pdfinfo -meta.
TEST(KavrelFileAnalysis, FileMetadata) {
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), AnalysedSource());
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.EndSection("/Root 1 0 R");
  WriteFileBytes(dir.File("bare.pdf"), b.Text());
  WriteFileBytes(dir.File("garbage.pdf"), "%PDF-1.4\nno objects, no table\n");
  const bool qpdf = ToolAvailable("qpdf");
  if (qpdf) {
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "user owner 128 --use-aes=y", dir.File("user.pdf")));
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "'' owner 128 --use-aes=n", dir.File("open.pdf")));
  }
  struct TCase {
    const char* name;
    const char* file;
    bool needsQpdf;
    std::string text;
    int32_t error;
  };
  const TCase cases[] = {
      {"plain", "plain.pdf", false, kXmp, 0},          {"no metadata", "bare.pdf", false, "", 0},
      {"missing file", "missing.pdf", false, "", 401}, {"no cross-reference data", "garbage.pdf", false, "", 409},
      {"user password", "user.pdf", true, "", 404},    {"empty user password", "open.pdf", true, kXmp, 0},
  };
  for (const TCase& c : cases) {
    if (c.needsQpdf && !qpdf) continue;
    TKavrel k;
    std::string text = "left over";
    k.GetFileMetadata(Utf8ToWide(dir.File(c.file)), text);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(k.LastErrorCode(), c.error) << c.name;
  }
}

TEST(KavrelFileAnalysis, CorpusMetadataAgainstPdfinfo) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  const char* files[] = {
      "sample-files/020-xmp/output_with_metadata_pymupdf.pdf",
      "sample-files/021-pdfa/crazyones-pdfa.pdf",
      "sample-files/014-outlines/mistitled_outlines_example.pdf",
      "qpdf/qpdf/qtest/qpdf/V4-aes.pdf",
      "qpdf/qpdf/qtest/qpdf/enc-R3,V2,O=master.pdf",
      "qpdf/qpdf/qtest/qpdf/lin3.pdf",
      "qpdf/qpdf/qtest/qpdf/sample-form.pdf",
      "qpdf/qpdf/qtest/qpdf/compressed-metadata-out-normal.pdf",
  };
  int compared = 0;
  for (const char* file : files) {
    const std::string path = CorpusPath(file);
    if (!std::filesystem::exists(path)) continue;
    const TCommandResult meta = RunCommand("pdfinfo -meta " + ShellQuote(path) + " 2>/dev/null");
    if (meta.ExitCode != 0) continue;
    TKavrel k;
    std::string text;
    k.GetFileMetadata(Utf8ToWide(path), text);
    EXPECT_EQ(k.LastErrorCode(), 0) << file;
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_EQ(TrimEnd(text), TrimEnd(meta.Output)) << file;
    ++compared;
  }
  EXPECT_GE(compared, 4);
}
