// Files merged and pages extracted by direct access: the outputs judged against qpdf's own merge and
// extract of the same request (page count, boxes and rotation per page as pdfinfo shows them, text per
// page as pdftotext shows it, qpdf --check), the error codes, file lists merged through temporary files
// that never outlive the call, and outputs that are never left half-written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Pages showing prefix + k. With a node, the pages sit under an intermediate node that gives them a
// 200 x 250 media box and rotation 90; otherwise the root gives them 300 x 400. Fonts come from the root.
std::string LabelledPages(const std::string& prefix, int n, bool node) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int k = 1; k <= n; ++k) kids += std::to_string(10 + k) + " 0 R ";
  const std::string parent = node ? "4 0 R" : "2 0 R";
  if (node) {
    b.Add(2, "<< /Type /Pages /Kids [4 0 R] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.Add(4, "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 200 250] /Rotate 90 >>");
  } else {
    b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >> >>");
  }
  b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int k = 1; k <= n; ++k) {
    b.Add(10 + k, "<< /Type /Page /Parent " + parent + " /Contents " + std::to_string(30 + k) + " 0 R >>");
    b.AddStream(30 + k, "", "BT /F1 18 Tf 20 60 Td (" + prefix + std::to_string(k) + ") Tj ET");
  }
  b.Add(9, "<< /Title (" + prefix + ") >>");
  b.EndSection("/Root 1 0 R /Info 9 0 R");
  return b.Text();
}

// The page lines of pdfinfo -box: size, rotation and the five boxes of every page.
std::string PageBoxes(const std::string& path) {
  const TCommandResult r = RunCommand("pdfinfo -f 1 -l 100000 -box " + ShellQuote(path) + " 2>/dev/null");
  std::stringstream in(r.Output);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("Page ", 0) == 0) out += line + "\n";
  return out;
}

// The text of each page as pdftotext shows it.
std::vector<std::string> PageTexts(const std::string& path) {
  std::vector<std::string> out;
  const int32_t n = QpdfPageCount(path);
  for (int32_t k = 1; k <= n; ++k) {
    const std::string page = std::to_string(k);
    out.push_back(
        RunCommand("pdftotext -f " + page + " -l " + page + " " + ShellQuote(path) + " - 2>/dev/null").Output);
  }
  return out;
}

bool ToolsAvailable() {
  return ToolAvailable("qpdf") && ToolAvailable("pdftotext") && ToolAvailable("pdfinfo");
}

// Ours against qpdf's file for the same request: sound, same pages, boxes and text.
void ExpectSameAsQpdf(const std::string& ours, const std::string& theirs, const std::string& what) {
  const TCommandResult check = QpdfCheck(ours);
  EXPECT_EQ(check.ExitCode, 0) << what << "\n" << check.Output;
  ASSERT_GT(QpdfPageCount(theirs), 0) << what;
  EXPECT_EQ(QpdfPageCount(ours), QpdfPageCount(theirs)) << what;
  EXPECT_EQ(PageBoxes(ours), PageBoxes(theirs)) << what;
  EXPECT_EQ(PageTexts(ours), PageTexts(theirs)) << what;
}

int32_t TrailerSize(const std::string& path) {
  TOpened o{std::filesystem::path(path)};
  return o.Reader->Trailer ? o.Reader->Trailer->GetInteger("Size", false, -1) : -1;
}

int32_t LastObjectNumber(const std::string& text) {
  TOpened o(text);
  return o.Reader->GetLastObjectNumber();
}

bool FolderEmpty(const std::string& path) {
  return std::filesystem::is_empty(path);
}

TEST(KavrelFileMerging, MergeFilesOfThreeAndTwoPages) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  const std::string a = dir.File("a.pdf"), b = dir.File("b.pdf"), out = dir.File("out.pdf");
  const std::string textA = LabelledPages("A", 3, false), textB = LabelledPages("B", 2, true);
  WriteFileBytes(a, textA);
  WriteFileBytes(b, textB);
  TKavrel k;
  std::vector<int32_t> progress;
  k.OnProgress = [&](TKavrel*, int32_t p) { progress.push_back(p); };
  ASSERT_EQ(k.MergeFiles(Utf8ToWide(a), Utf8ToWide(b), Utf8ToWide(out)), 1);
  EXPECT_EQ(k.LastErrorCode(), 0);
  EXPECT_EQ(QpdfPageCount(out), 5);
  const std::vector<std::string> texts = PageTexts(out);
  ASSERT_EQ(texts.size(), 5u);
  const char* labels[] = {"A1", "A2", "A3", "B1", "B2"};
  for (size_t i = 0; i < 5; ++i) EXPECT_NE(texts[i].find(labels[i]), std::string::npos) << i << ": " << texts[i];
  EXPECT_EQ(TrailerSize(out), LastObjectNumber(textA) + LastObjectNumber(textB) + 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  // qpdf's merge of the same files: the second file's inherited box and rotation carried into its pages.
  const std::string reference = dir.File("qpdf.pdf");
  RunCommand("qpdf --empty --pages " + ShellQuote(a) + " " + ShellQuote(b) + " -- " + ShellQuote(reference));
  ExpectSameAsQpdf(out, reference, "merge A + B");
}

TEST(KavrelFileMerging, MergeFilesMatchesQpdfOnRealFiles) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  KAVREL_SKIP_WITHOUT_CORPUS();
  TTempDir dir;
  const std::string six = dir.File("six.pdf");
  WriteFileBytes(six, SixPages(true));
  const struct {
    std::string first, second;
  } cases[] = {
      {CorpusPath("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"),
       CorpusPath("sample-files/026-latex-multicolumn/multicolumn.pdf")},
      {six, CorpusPath("sample-files/015-arabic/habibi-rotated.pdf")},
      {CorpusPath("sample-files/007-imagemagick-images/imagemagick-images.pdf"), six},
      // A linearized first file: the copy is no longer linearized.
      {CorpusPath("qpdf/qpdf/qtest/qpdf/c-linearized.pdf"), six},
  };
  for (const auto& c : cases) {
    const std::string out = dir.File("out.pdf"), reference = dir.File("reference.pdf");
    TKavrel k;
    ASSERT_EQ(k.MergeFiles(Utf8ToWide(c.first), Utf8ToWide(c.second), Utf8ToWide(out)), 1)
        << c.first << " + " << c.second;
    RunCommand("qpdf --empty --pages " + ShellQuote(c.first) + " " + ShellQuote(c.second) + " -- " +
               ShellQuote(reference));
    ExpectSameAsQpdf(out, reference, c.first + " + " + c.second);
  }
}

TEST(KavrelFileMerging, MergeFilesJoinsFormFields) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  KAVREL_SKIP_WITHOUT_CORPUS();
  TTempDir dir;
  const std::string first = CorpusPath("sample-files/010-pdflatex-forms/pdflatex-forms.pdf");
  const std::string second = CorpusPath("sample-files/012-libreoffice-form/libreoffice-form.pdf");
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, LabelledPages("A", 1, false));
  // The terminal fields qpdf finds, and the first form's top-level fields.
  auto fields = [](const std::string& path) {
    const std::optional<std::string> json = QpdfOutput("--json --json-key=acroform " + ShellQuote(path));
    if (!json) return -1;
    int32_t n = 0;
    for (size_t at = json->find("\"fullname\""); at != std::string::npos; at = json->find("\"fullname\"", at + 1)) ++n;
    return n;
  };
  const struct {
    const char* name;
    std::string first, second;
    int32_t fields;  // in the output: -2 both inputs' fields, -3 the first's, -4 the second's
  } cases[] = {
      {"two forms", first, second, -2},
      {"a form and no form", first, plain, -3},  // the first form's fields alone
      {"no form first", plain, second, -4},      // the second form becomes the merged file's
  };
  for (const auto& c : cases) {
    const std::string out = dir.File("out.pdf");
    TKavrel k;
    ASSERT_EQ(k.MergeFiles(Utf8ToWide(c.first), Utf8ToWide(c.second), Utf8ToWide(out)), 1) << c.name;
    EXPECT_EQ(QpdfCheck(out).ExitCode, 0) << c.name << "\n" << QpdfCheck(out).Output;
    const int32_t expected = c.fields == -2   ? fields(c.first) + fields(c.second)
                             : c.fields == -3 ? fields(c.first)
                                              : fields(c.second);
    EXPECT_GT(expected, 0) << c.name;
    EXPECT_EQ(fields(out), expected) << c.name;
  }
}

TEST(KavrelFileMerging, MergeFilesErrorCodes) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  const std::string a = dir.File("a.pdf"), b = dir.File("b.pdf"), broken = dir.File("broken.pdf");
  const std::string encrypted = dir.File("encrypted.pdf"), locked = dir.File("locked.pdf");
  const std::string link = dir.File("link.pdf");
  WriteFileBytes(a, LabelledPages("A", 3, false));
  WriteFileBytes(b, LabelledPages("B", 2, false));
  WriteFileBytes(broken, "This is no PDF file at all.\n");
  ASSERT_TRUE(QpdfEncrypt(a, "user owner 128 --use-aes=y", encrypted));
  WriteFileBytes(locked, "old bytes");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  ASSERT_EQ(::link(b.c_str(), link.c_str()), 0);
  const struct {
    const char* name;
    std::string first, second, output;
    int32_t code;
    bool outputMade;  // the output exists afterwards (it did before only for the cases that say so)
  } cases[] = {
      {"missing first input", dir.File("none.pdf"), b, dir.File("o1.pdf"), 401, false},
      {"missing second input", a, dir.File("none.pdf"), dir.File("o2.pdf"), 401, false},
      {"read-only output", a, b, locked, 402, true},
      {"output is the first input", a, b, a, 402, true},
      {"output is the second input by another name", a, b, link, 402, true},
      {"broken input", a, broken, dir.File("o3.pdf"), 409, false},
      {"encrypted input", encrypted, b, dir.File("o4.pdf"), 410, false},
  };
  for (const auto& c : cases) {
    const bool existed = std::filesystem::exists(c.output);
    const std::string before = existed ? ReadFileBytes(c.output) : "";
    TKavrel k;
    EXPECT_EQ(k.MergeFiles(Utf8ToWide(c.first), Utf8ToWide(c.second), Utf8ToWide(c.output)), 0) << c.name;
    EXPECT_EQ(k.LastErrorCode(), c.code) << c.name;
    EXPECT_EQ(std::filesystem::exists(c.output), c.outputMade) << c.name;
    if (existed) {
      EXPECT_EQ(ReadFileBytes(c.output), before) << c.name;
    }
    // The same facade merges normally afterwards into an output that does not exist.
    const std::string fresh = dir.File(std::string("fresh-") + std::to_string(&c - cases) + ".pdf");
    EXPECT_EQ(k.MergeFiles(Utf8ToWide(a), Utf8ToWide(b), Utf8ToWide(fresh)), 1) << c.name;
    EXPECT_EQ(k.LastErrorCode(), 0) << c.name;
    EXPECT_EQ(QpdfPageCount(fresh), 5) << c.name;
  }
  // Only the outputs made on purpose are in the folder: no temporary file is left beside a target.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 6u + std::size(cases));
}

TEST(KavrelFileMerging, MergeStreamsRefusesWithoutWriting) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  const std::string a = dir.File("a.pdf"), encrypted = dir.File("e.pdf");
  WriteFileBytes(a, LabelledPages("A", 1, false));
  ASSERT_TRUE(QpdfEncrypt(a, "\"\" owner 40", encrypted));
  const std::string good = LabelledPages("A", 1, false);
  // A catalog without a root page node: no tree to graft.
  const std::string noTree = OnePageDocument("/MediaBox [0 0 10 10]");
  std::string noPages = noTree;
  noPages.replace(noPages.find("/Pages 2 0 R"), 12, "/Pagez 2 0 R");
  // The catalog names the page itself as its page tree: there are no kids to graft onto.
  std::string pageAsRoot = noTree;
  pageAsRoot.replace(pageAsRoot.find("/Pages 2 0 R"), 12, "/Pages 3 0 R");
  const struct {
    const char* name;
    std::string first, second;
    int32_t code;
  } cases[] = {
      {"encrypted second file (empty user password)", good, ReadFileBytes(encrypted), 410},
      {"no header", "garbage", good, 409},
      {"no page tree", good, noPages, 409},
      {"a page as the root node", pageAsRoot, good, 409},
  };
  for (const auto& c : cases) {
    TKavrel k;
    TMemoryStream first(c.first), second(c.second), output;
    EXPECT_EQ(k.MergeStreams(first, second, output), 0) << c.name;
    EXPECT_EQ(k.LastErrorCode(), c.code) << c.name;
    EXPECT_TRUE(output.Data().empty()) << c.name;
    // MergeStreams resets no code: a merge that works keeps the last one.
    TMemoryStream one(good), two(good), merged;
    EXPECT_EQ(k.MergeStreams(one, two, merged), 1) << c.name;
    EXPECT_EQ(k.LastErrorCode(), c.code) << c.name;
    EXPECT_EQ(PageOrderOf(merged.Data()).size(), 2u) << c.name;
  }
}

TEST(KavrelFileMerging, DanglingReferencesOfTheFirstFileStayDangling) {
  // The first file's catalog names object 6, which it lacks (its last object is 4); in the merged file
  // number 6 would be the second file's object 2, its root node.
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>");
  b.AddStream(4, "", "");
  b.EndSection("/Root 1 0 R");
  const std::string second = LabelledPages("B", 2, false);
  TKavrel k;
  TMemoryStream one(b.Text()), two(second), merged;
  ASSERT_EQ(k.MergeStreams(one, two, merged), 1);
  TOpened o(merged.Data());
  EXPECT_EQ(PageOrder(*o.Document).size(), 3u);
  auto* extra = PDFCast<TPDFIndRef>(o.Document->Root->GetValue("Extra", false));
  ASSERT_NE(extra, nullptr);
  EXPECT_GT(extra->RefObjectNumber, o.Reader->GetLastObjectNumber());
  // The grafted kid still names the second root.
  EXPECT_EQ(PageOrder(*o.Document)[1], 4 + 11);
}

TEST(KavrelFileMerging, MergeFileList) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir, temp;
  const std::string a = dir.File("a.pdf"), b = dir.File("b.pdf"), c = dir.File("c.pdf");
  const std::string broken = dir.File("broken.pdf");
  WriteFileBytes(a, LabelledPages("A", 3, false));
  WriteFileBytes(b, LabelledPages("B", 2, true));
  WriteFileBytes(c, LabelledPages("C", 3, false));
  WriteFileBytes(broken, "%PDF-1.4\nnothing else\n");
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string output;
    int32_t answer;
    int32_t pages;  // of the output; 0: no output file
    int32_t code;   // the last error code, -1: not looked at
  } cases[] = {
      {"one file", {a}, dir.File("o1.pdf"), 0, 0, -1},
      {"no list", {}, dir.File("o2.pdf"), 0, 0, -1},
      {"three files, the third broken", {a, b, broken}, dir.File("o3.pdf"), 2, 0, 409},
      {"the second missing", {a, dir.File("none.pdf"), c}, dir.File("o4.pdf"), 0, 0, 401},
      {"three files", {a, b, c}, dir.File("o5.pdf"), 3, 8, 0},
      {"two files", {c, a}, dir.File("o6.pdf"), 2, 6, 0},
      {"output is a file of the list", {a, b, c}, a, 0, 3, 402},
  };
  for (const auto& t : cases) {
    TKavrel k;
    ASSERT_EQ(k.SetTempPath(temp.Path()), 1);
    for (const std::string& f : t.files) k.AddToFileList(u"list", Utf8ToWide(f));
    const std::string before = std::filesystem::exists(t.output) ? ReadFileBytes(t.output) : "";
    std::vector<int32_t> progress;
    k.OnProgress = [&](TKavrel*, int32_t p) { progress.push_back(p); };
    EXPECT_EQ(k.MergeFileList(u"list", Utf8ToWide(t.output)), t.answer) << t.name;
    if (t.answer == 3) {
      // Two merges as two halves of one run.
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << t.name;
      EXPECT_TRUE(std::find(progress.begin(), progress.end(), 50) != progress.end()) << t.name;
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), 100) << t.name;
    }
    if (t.code >= 0) {
      EXPECT_EQ(k.LastErrorCode(), t.code) << t.name;
    }
    EXPECT_TRUE(FolderEmpty(temp.Path())) << t.name << ": a temporary file was left";
    if (t.pages == 0) {
      EXPECT_FALSE(std::filesystem::exists(t.output)) << t.name;
      continue;
    }
    EXPECT_EQ(QpdfPageCount(t.output), t.pages) << t.name;
    if (t.code == 402) {
      EXPECT_EQ(ReadFileBytes(t.output), before) << t.name;
      continue;
    }
    EXPECT_EQ(QpdfCheck(t.output).ExitCode, 0) << t.name;
    // The same pages, in the same order, as qpdf's merge of the list.
    std::string files;
    for (const std::string& f : t.files) files += ShellQuote(f) + " ";
    const std::string reference = dir.File("reference.pdf");
    RunCommand("qpdf --empty --pages " + files + "-- " + ShellQuote(reference));
    ExpectSameAsQpdf(t.output, reference, t.name);
  }
}

TEST(KavrelFileMerging, ExtractFilePagesMatchesQpdf) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  KAVREL_SKIP_WITHOUT_CORPUS();
  TTempDir dir;
  const std::string six = dir.File("six.pdf"), sixStream = dir.File("six-xref-stream.pdf");
  WriteFileBytes(six, SixPages());
  WriteFileBytes(sixStream, SixPages(true));
  const struct {
    std::string input;
    const char* ranges;
  } cases[] = {
      {six, "2,4-5"},
      {sixStream, "1-3,6"},
      {CorpusPath("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"), "2-3"},
      {CorpusPath("sample-files/006-pdflatex-outline/pdflatex-outline.pdf"), "1,3-4"},
      {CorpusPath("sample-files/014-outlines/mistitled_outlines_example.pdf"), "1,4"},
      {CorpusPath("sample-files/015-arabic/habibi-rotated.pdf"), "2,4"},
      {CorpusPath("sample-files/007-imagemagick-images/imagemagick-images.pdf"), "2,4-5"},
      {CorpusPath("sample-files/026-latex-multicolumn/multicolumn.pdf"), "3"},
      {CorpusPath("qpdf/qpdf/qtest/qpdf/c-linearized.pdf"), "1,7-9,30"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.File("out.pdf"), reference = dir.File("reference.pdf");
    TKavrel k;
    std::vector<int32_t> progress;
    k.OnProgress = [&](TKavrel*, int32_t p) { progress.push_back(p); };
    ASSERT_EQ(k.ExtractFilePages(Utf8ToWide(c.input), Utf8ToWide(out), Utf8ToWide(c.ranges)), 1) << c.input;
    EXPECT_EQ(k.LastErrorCode(), 0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << c.input;
    EXPECT_FALSE(progress.empty() || progress.back() != 100) << c.input;
    RunCommand("qpdf --empty --pages " + ShellQuote(c.input) + " " + c.ranges + " -- " + ShellQuote(reference));
    ExpectSameAsQpdf(out, reference, c.input + " " + c.ranges);
  }
}

TEST(KavrelFileMerging, EveryCorpusFileExtractsAndMergesOrFailsCleanly) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  TTempDir dir;
  const std::string six = SixPages();
  int32_t extracted = 0, merged = 0, files = 0;
  for (const std::string& file : CorpusFiles("")) {
    ++files;
    const std::string out = dir.File("out.pdf");
    std::filesystem::remove(out);
    TKavrel k;
    const int32_t answer = k.ExtractFilePages(Utf8ToWide(file), Utf8ToWide(out), u"1,3-4");
    EXPECT_TRUE(answer == 1 ? k.LastErrorCode() == 0 : k.LastErrorCode() != 0) << file;
    EXPECT_EQ(std::filesystem::exists(out), answer == 1) << file;
    if (answer == 1) {
      ++extracted;
      // What was written reads again by direct access, with at most the three pages asked for.
      TOpened o{std::filesystem::path(out)};
      EXPECT_EQ(o.Reader->Status, 0) << file;
      EXPECT_LE(PageOrder(*o.Document).size(), 3u) << file;
    }
    TMemoryStream first(ReadFileBytes(file)), second(six), output;
    try {
      if (k.MergeStreams(first, second, output) == 1) {
        ++merged;
        TOpened o(output.Data());
        EXPECT_EQ(o.Reader->Status, 0) << file;
        EXPECT_EQ(o.Document->GetPageCount(), TOpened(ReadFileBytes(file)).Document->GetPageCount() + 6) << file;
      } else {
        EXPECT_TRUE(output.Data().empty()) << file;
      }
    } catch (const Exception& e) {
      // MergeStreams lets a failure while writing pass on; MergeFiles turns it into 403.
      ADD_FAILURE() << file << ": " << e.what();
    }
  }
  // Most of the corpus is sound.
  EXPECT_GT(extracted, files / 2);
  EXPECT_GT(merged, files / 2);
}

TEST(KavrelFileMerging, ExtractFilePagesOfEncryptedFiles) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  const std::string six = dir.File("six.pdf");
  WriteFileBytes(six, SixPages());
  const struct {
    const char* name;
    const char* arguments;  // qpdf arguments that encrypt
    const char* password;   // that qpdf opens the output with
    int32_t code;           // 0: extracted
  } cases[] = {
      // The objects of object streams are held in the clear and encrypted again with the known key.
      {"AES-128, empty user password", "--object-streams=generate --encrypt \"\" owner 128 --use-aes=y", "", 0},
      {"RC4 40, empty user password", "--object-streams=generate --encrypt \"\" owner 40", "", 0},
      // Objects outside object streams are copied as they are stored: no key is needed.
      {"RC4 128 with a user password", "--object-streams=disable --encrypt user owner 128", "user", 0},
      // The catalog sits in an object stream that cannot be decrypted without the password.
      {"AES-128 with a user password in object streams",
       "--object-streams=generate --encrypt user owner 128 --use-aes=y", "user", 409},
  };
  for (const auto& c : cases) {
    const std::string input = dir.File("in.pdf"), out = dir.File("out.pdf");
    ASSERT_TRUE(QpdfRewrite(six, c.arguments, input)) << c.name;
    WriteFileBytes(out, "old bytes");
    TKavrel k;
    EXPECT_EQ(k.ExtractFilePages(Utf8ToWide(input), Utf8ToWide(out), u"2,5"), c.code == 0 ? 1 : 0) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(k.LastErrorCode(), c.code) << c.name;
      EXPECT_EQ(ReadFileBytes(out), "old bytes") << c.name;
      continue;
    }
    EXPECT_EQ(QpdfCheck(out, c.password).ExitCode, 0) << c.name << "\n" << QpdfCheck(out, c.password).Output;
    EXPECT_EQ(PagesAsPdftotext(out, c.password), (std::vector<int32_t>{2, 5})) << c.name;
  }
}

TEST(KavrelFileMerging, ExtractFilePagesErrorCodes) {
  TTempDir dir;
  const std::string six = dir.File("six.pdf"), broken = dir.File("broken.pdf"), locked = dir.File("locked.pdf");
  const std::string noTree = dir.File("no-tree.pdf");
  WriteFileBytes(six, SixPages());
  WriteFileBytes(broken, "%PDF-1.4\n1 0 obj << >> endobj\n");
  std::string text = SixPages();
  text.replace(text.find("/Type /Catalog"), 14, "/Type /Katalog");
  WriteFileBytes(noTree, text);
  const std::string pageAsRoot = dir.File("page-as-root.pdf");
  std::string one = OnePageDocument("/MediaBox [0 0 10 10]");
  one.replace(one.find("/Pages 2 0 R"), 12, "/Pages 3 0 R");
  WriteFileBytes(pageAsRoot, one);
  WriteFileBytes(locked, "old bytes");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const struct {
    const char* name;
    std::string input, output;
    int32_t code;
  } cases[] = {
      {"missing input", dir.File("none.pdf"), dir.File("o1.pdf"), 401},
      {"output is the input", six, six, 402},
      {"read-only output", six, locked, 402},
      {"no cross-reference data", broken, dir.File("o2.pdf"), 409},
      {"no catalog", noTree, dir.File("o3.pdf"), 409},
      {"a page as the root node", pageAsRoot, dir.File("o4.pdf"), 409},
  };
  for (const auto& c : cases) {
    const bool existed = std::filesystem::exists(c.output);
    const std::string before = existed ? ReadFileBytes(c.output) : "";
    TKavrel k;
    EXPECT_EQ(k.ExtractFilePages(Utf8ToWide(c.input), Utf8ToWide(c.output), u"1-2"), 0) << c.name;
    EXPECT_EQ(k.LastErrorCode(), c.code) << c.name;
    EXPECT_EQ(std::filesystem::exists(c.output), existed) << c.name;
    if (existed) {
      EXPECT_EQ(ReadFileBytes(c.output), before) << c.name;
    }
  }
  // An empty page list still gives a sound file: a tree without pages.
  TKavrel k;
  const std::string empty = dir.File("empty.pdf");
  ASSERT_EQ(k.ExtractFilePages(Utf8ToWide(six), Utf8ToWide(empty), u"0"), 1);
  TOpened o{std::filesystem::path(empty)};
  EXPECT_EQ(o.Document->GetPageCount(), 0);
}

// A range that names a page more than once ("2,2"): each mention is a page of its own (a copy of the
// page after the first), never one page object listed twice in the kids, for plain and encrypted files;
// qpdf finds the file sound without warnings, and pdftotext shows the page twice. A range naming pages of
// which the tree holds none gives no file.
TEST(KavrelFileMerging, ExtractFilePagesOfAPageNamedTwice) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf, pdftotext or pdfinfo missing";
  TTempDir dir;
  const std::string six = dir.File("six.pdf");
  WriteFileBytes(six, SixPages());
  const struct {
    const char* name;
    const char* arguments;  // qpdf arguments that encrypt; none for the plain file
    const char* password;
  } cases[] = {
      {"plain", nullptr, ""},
      {"RC4 40", "--encrypt \"\" owner 40", ""},
      {"AES-128 in object streams", "--object-streams=generate --encrypt \"\" owner 128 --use-aes=y", ""},
      {"RC4 128 with a user password", "--object-streams=disable --encrypt user owner 128", "user"},
  };
  for (const auto& c : cases) {
    const std::string input = c.arguments ? dir.File("in.pdf") : six, out = dir.File("out.pdf");
    if (c.arguments) ASSERT_TRUE(QpdfRewrite(six, c.arguments, input)) << c.name;
    const struct {
      std::u16string ranges;
      std::vector<int32_t> pages;
    } requests[] = {{u"2,2", {2, 2}}, {u"5,1-2,2,5", {1, 2, 2, 5, 5}}};
    for (const auto& [ranges, pages] : requests) {
      TKavrel k;
      ASSERT_EQ(k.ExtractFilePages(Utf8ToWide(input), Utf8ToWide(out), ranges), 1) << c.name;
      const TCommandResult check = QpdfCheck(out, c.password);
      EXPECT_EQ(check.ExitCode, 0) << c.name << "\n" << check.Output;
      EXPECT_EQ(check.Output.find("WARNING"), std::string::npos) << c.name << "\n" << check.Output;
      EXPECT_EQ(check.Output.find("more than once"), std::string::npos) << c.name << "\n" << check.Output;
      EXPECT_EQ(PagesAsPdftotext(out, c.password), pages) << c.name;
      // The direct reader sees as many distinct page objects as pages.
      TOpened o{std::filesystem::path(out), c.password};
      std::vector<int32_t> order = PageOrder(*o.Document);
      EXPECT_EQ(order.size(), pages.size()) << c.name;
      std::sort(order.begin(), order.end());
      EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end()) << c.name;
    }
  }
  // The root claims six pages and holds one.
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 6 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  for (int n = 4; n <= 9; ++n) b.Add(n, "<< >>");  // enough objects for the pages claimed
  b.EndSection("/Root 1 0 R");
  const std::string claim = dir.File("claim.pdf"), out = dir.File("claimed.pdf");
  WriteFileBytes(claim, b.Text());
  WriteFileBytes(out, "old bytes");
  TKavrel k;
  EXPECT_EQ(k.ExtractFilePages(Utf8ToWide(claim), Utf8ToWide(out), u"4-6"), 0);
  EXPECT_EQ(k.LastErrorCode(), 409);
  EXPECT_EQ(ReadFileBytes(out), "old bytes");
  ASSERT_EQ(k.ExtractFilePages(Utf8ToWide(claim), Utf8ToWide(out), u"1-6"), 1);  // the page it holds
  EXPECT_EQ(QpdfPageCount(out), 1);
}

}  // namespace
