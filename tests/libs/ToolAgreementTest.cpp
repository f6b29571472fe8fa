// The exports against independent tools on real files: pdfinfo for the information entries, dates and
// page sizes, qpdf for page counts, outlines, form fields, linearization and encryption.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "libs/merrin/Merrin.h"
#include "libs/ostrel/Ostrel.h"
#include "libs/pallow/Pallow.h"
#include "libs/wendak/Wendak.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel::test;

namespace {

// The files compared: every sample file and every fourth qpdf test file that is not damaged on purpose.
std::vector<std::string> ComparedFiles() {
  std::vector<std::string> files = CorpusFiles("sample-files");
  size_t index = 0;
  for (const std::string& f : CorpusFiles("qpdf/qpdf/qtest/qpdf"))
    if (f.find("bad") == std::string::npos && f.find("damaged") == std::string::npos && index++ % 4 == 0)
      files.push_back(f);
  std::vector<std::string> pdfs;
  for (const std::string& f : files) {
    std::string upper = f;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find(".PDF") != std::string::npos) pdfs.push_back(f);
  }
  return pdfs;
}

// "Key: value" lines of a pdfinfo run.
std::map<std::string, std::string> PdfInfo(const std::string& options, const std::string& file) {
  std::map<std::string, std::string> info;
  std::string out;
  if (PopplerLoopsOn(file) || !RunCapture("pdfinfo " + options + " " + ShellQuote(file) + " 2>/dev/null", out))
    return info;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    info[line.substr(0, colon)] = line.substr(v);
  }
  return info;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string QpdfJson(const std::string& key, const std::string& file) {
  std::string out;
  if (!RunCapture("qpdf --json=2 --json-key=" + key + " " + ShellQuote(file) + " 2>/dev/null", out)) return {};
  return out;
}

int Occurrences(const std::string& text, const std::string& pattern) {
  int n = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + pattern.size())) ++n;
  return n;
}

// Outline items in qpdf's JSON: each item has exactly one "object" key (strings in JSON escape their quotes,
// so a title cannot fake one).
int QpdfOutlineItems(const std::string& file) {
  const std::string json = QpdfJson("outlines", file);
  if (json.find("\"outlines\"") == std::string::npos) return -1;
  return Occurrences(json, "\"object\":");
}

// The fields of a flat form in qpdf's JSON, -1 when the form is not flat: every entry stands at the top
// (no parent) and is its own widget (the annotation's object is the field's).
int QpdfFlatFields(const std::string& file) {
  const std::string json = QpdfJson("acroform", file);
  const size_t fields = json.find("\"fields\":");
  if (fields == std::string::npos) return -1;
  // Each entry: "annotation": { ... "object": "A" ... }, then the field's "object": "F" and its "parent".
  const std::string body = json.substr(fields);
  // The quoted value after the next "object": from at (moved past it); empty when there is none.
  auto objectAfter = [&body](size_t& at, size_t limit) -> std::string {
    const std::string key = "\"object\": \"";
    const size_t k = body.find(key, at);
    if (k == std::string::npos || k >= limit) return {};
    const size_t start = k + key.size();
    const size_t end = body.find('"', start);
    if (end == std::string::npos || end == start) return {};
    at = end + 1;
    return body.substr(start, end - start);
  };
  const std::string annotationKey = "\"annotation\": {";
  const std::string parentKey = "\"parent\": ";
  int count = 0;
  for (size_t at = body.find(annotationKey); at != std::string::npos; at = body.find(annotationKey, at)) {
    size_t p = at + annotationKey.size();
    const size_t close = body.find('}', p);
    if (close == std::string::npos) break;
    const std::string annotation = objectAfter(p, close);
    if (annotation.empty()) {
      at = close;
      continue;
    }
    p = close + 1;
    const std::string field = objectAfter(p, body.size());
    const size_t parent = body.find(parentKey, p);
    if (field.empty() || parent == std::string::npos) break;
    if (annotation != field || body.compare(parent + parentKey.size(), 4, "null") != 0) return -1;
    ++count;
    at = parent + parentKey.size();
  }
  return count;
}

bool ToolsAvailable() {
  return ToolAvailable("qpdf") && ToolAvailable("pdfinfo");
}

}  // namespace

TEST(ToolAgreement, InformationPagesAndSizes) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdfinfo missing";
  int compared = 0;
  for (const std::string& f : ComparedFiles()) {
    TCommandResult npages = RunCommand("qpdf --show-npages " + ShellQuote(f) + " 2>/dev/null");
    if (npages.ExitCode != 0) continue;  // needs a password, or qpdf repairs it with warnings
    std::map<std::string, std::string> info = PdfInfo("-enc Latin1", f);
    std::map<std::string, std::string> raw = PdfInfo("-rawdates -box", f);
    if (info.empty() || raw.empty()) continue;
    if (info["Encrypted"].rfind("no", 0) != 0) continue;  // encrypted files have their own test
    ++compared;
    const char* path = f.c_str();
    EXPECT_EQ(GetPDFPageCount(path), std::atoi(npages.Output.c_str())) << f;
    // The version is the header's.
    const std::string head = ReadFileBytes(f).substr(0, 1024);
    const size_t at = head.find("%PDF-");
    if (at != std::string::npos) {
      EXPECT_EQ(GetPDFVersion(path), head.substr(at + 5, 3)) << f;
    }

    const std::pair<const char*, const char* (*)(const char*)> texts[] = {
        {"Title", GetPDFTitle},     {"Subject", GetPDFSubject},      {"Author", GetPDFAuthor},
        {"Creator", GetPDFCreator}, {"Producer", GetPDFCreatedWith}, {"Keywords", GetPDFKeywords},
    };
    for (const auto& [key, call] : texts) {
      std::string ours = call(path);
      ours = Trimmed(ours.substr(0, ours.find('\0')));
      // pdfinfo prints line breaks inside a value as they are; Latin-1 has no characters at 80..9F where
      // Windows-1252 has its extra ones, and characters outside either print differently.
      if (ours.find_first_of("\r\n?") != std::string::npos) continue;
      if (std::any_of(ours.begin(), ours.end(), [](char c) { return (c & 0xE0) == 0x80; })) continue;
      EXPECT_EQ(ours, Trimmed(info.count(key) ? info[key] : "")) << f << " " << key;
    }
    using TTextExport = const char* (*)(const char*);
    const std::pair<const char*, TTextExport> dates[] = {{"CreationDate", GetPDFCreDateTime},
                                                         {"ModDate", GetPDFModDateTime}};
    for (const auto& [key, call] : dates) {
      std::string ours = Trimmed(call(path));
      if (ours.find_first_of("\r\n") != std::string::npos) continue;
      EXPECT_EQ(ours, Trimmed(raw.count(key) ? raw[key] : "")) << f << " " << key;
    }
    if (const auto box = FourNumbers(raw["Page    1 MediaBox"])) {
      const double w = std::fabs((*box)[2] - (*box)[0]);
      const double h = std::fabs((*box)[3] - (*box)[1]);
      // pdfinfo prints two decimals; a width that close to a half is left out.
      if (std::fabs(w - std::floor(w) - 0.5) > 0.01) {
        EXPECT_EQ(GetPDFPageWidth(path), std::nearbyint(w)) << f;
      }
      if (std::fabs(h - std::floor(h) - 0.5) > 0.01) {
        EXPECT_EQ(GetPDFPageHeight(path), std::nearbyint(h)) << f;
      }
    }
  }
  EXPECT_GT(compared, 40);
  std::printf("compared %d files\n", compared);
}

TEST(ToolAgreement, OutlinesFormFieldsAndLinearization) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdfinfo missing";
  int outlines = 0, forms = 0, linearized = 0;
  for (const std::string& f : ComparedFiles()) {
    if (RunCommand("qpdf --show-npages " + ShellQuote(f) + " >/dev/null 2>&1").ExitCode != 0) continue;
    const char* path = f.c_str();
    const int items = QpdfOutlineItems(f);
    if (items >= 0) {
      ++outlines;
      EXPECT_EQ(GetPDFbmCount(path), items) << f;
    }
    const int fields = QpdfFlatFields(f);
    if (fields > 0) {
      ++forms;
      EXPECT_EQ(GetPDFffCount(path), fields) << f;
    }
    TCommandResult check = RunCommand("qpdf --check-linearization " + ShellQuote(f) + " 2>&1");
    if (check.ExitCode == 0 && check.Output.find("no linearization errors") != std::string::npos) {
      ++linearized;
      EXPECT_EQ(GetPDFfwView(path), 1) << f;
    } else if (ReadFileBytes(f).find("/Linearized") == std::string::npos) {
      EXPECT_EQ(GetPDFfwView(path), 0) << f;
    }
    // A file that is no longer linearized (updated since) still holds the marker: the raw scan answers 1
    // where qpdf says it is not linearized, on purpose.
  }
  EXPECT_GT(outlines, 10);
  EXPECT_GT(forms, 0);
  EXPECT_GT(linearized, 0);
  std::printf("outlines %d, flat forms %d, linearized %d\n", outlines, forms, linearized);
}

// Damaged or unusual one-page files: the page count and size agree with pdfinfo, and the count with
// qpdf's page list where qpdf lists the pages (qpdf 11 lists none for a catalog whose Pages is the
// page itself).
TEST(ToolAgreement, OnePageFilesOtherReadersFind) {
  TTempDir dir;
  for (const TNamedFile& f : OnePageFilesOtherReadersFind()) {
    SCOPED_TRACE(f.Name);
    const std::string file = dir.File(f.Name + ".pdf");
    WriteFileBytes(file, f.Text);
    const char* path = file.c_str();
    EXPECT_EQ(GetPDFPageCount(path), 1);
    EXPECT_EQ(GetPDFPageWidth(path), 300);
    EXPECT_EQ(GetPDFPageHeight(path), 400);
    if (ToolAvailable("pdfinfo")) {
      std::map<std::string, std::string> info = PdfInfo("", file);
      EXPECT_EQ(GetPDFPageCount(path), std::atoi(info["Pages"].c_str()));
      // "300 x 400 pts"
      double width = 0, height = 0;
      ASSERT_EQ(std::sscanf(info["Page size"].c_str(), "%lf x %lf pts", &width, &height), 2) << info["Page size"];
      EXPECT_EQ(GetPDFPageWidth(path), std::nearbyint(width));
      EXPECT_EQ(GetPDFPageHeight(path), std::nearbyint(height));
    }
    if (ToolAvailable("qpdf")) {
      // qpdf exits with 3 (warnings) on a file it repairs; its page list counts all the same.
      const TCommandResult json = RunCommand("qpdf --json=2 --json-key=pages " + ShellQuote(file) + " 2>/dev/null");
      const int listed = Occurrences(json.Output, "\"pageposfrom1\":");
      if (listed > 0) {
        EXPECT_EQ(GetPDFPageCount(path), listed);
      }
    }
  }
}

// Pages written in the Kids array itself: the count and size agree with qpdf's page list and mutool's
// page box (pdfinfo counts them but gives them no size).
TEST(ToolAgreement, PagesWrittenInTheKidsArray) {
  TTempDir dir;
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >> 3 0 R] /Count 2 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>");
  b.EndSection("/Root 1 0 R");
  const std::string file = dir.File("direct.pdf");
  WriteFileBytes(file, b.Text());
  EXPECT_EQ(GetPDFPageCount(file.c_str()), 2);
  EXPECT_EQ(GetPDFPageWidth(file.c_str()), 300);
  EXPECT_EQ(GetPDFPageHeight(file.c_str()), 400);
  if (ToolAvailable("qpdf")) {
    const TCommandResult json = RunCommand("qpdf --json=2 --json-key=pages " + ShellQuote(file) + " 2>/dev/null");
    EXPECT_EQ(Occurrences(json.Output, "\"pageposfrom1\":"), 2);
  }
  if (ToolAvailable("mutool")) {
    const TCommandResult pages = RunCommand("mutool pages " + ShellQuote(file) + " 1 2>/dev/null");
    EXPECT_NE(pages.Output.find("r=\"300\" t=\"400\""), std::string::npos) << pages.Output;
  }
}

TEST(ToolAgreement, SecurityOfQpdfEncryptedFiles) {
  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdfinfo missing";
  TTempDir dir;
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 400] >>");
  b.Add(4, "<< /Title (Secured) >>");
  b.EndSection("/Root 1 0 R /Info 4 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, b.Text());
  struct TCase {
    const char* args;
    const char* password;  // a password qpdf opens the file with
    int method, level;
  };
  const TCase cases[] = {
      {"'' owner 40", "", 1, 1},
      {"'' owner 40 --print=n --modify=n --extract=n --annotate=n", "", 1, 1},
      {"user owner 40", "user", 1, 1},
      {"'' owner 128 --use-aes=n", "", 1, 2},
      {"'' owner 128 --use-aes=n --print=low --modify=form --extract=n", "", 1, 2},
      {"user owner 128 --use-aes=n", "user", 1, 2},
      {"'' owner 128 --use-aes=y", "", 2, 3},
      {"'' owner 128 --use-aes=y --print=none --modify=annotate --assemble=n --accessibility=n", "", 2, 3},
      {"user owner 128 --use-aes=y", "user", 2, 3},
      {"'' owner 256", "", 2, 3},
      {"'' owner 256 --print=low --modify=assembly --extract=n --form=n", "", 2, 3},
      {"user owner 256", "user", 2, 3},
      {"'' '' 128 --use-aes=y", "", 2, 3},
  };
  for (const TCase& c : cases) {
    const std::string out = dir.File("secured.pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, c.args, out)) << c.args;
    std::string show;
    RunCapture("qpdf --show-encryption --password=" + ShellQuote(c.password) + " " + ShellQuote(out), show);
    auto allowed = [&](const std::string& what) { return show.find(what + ": allowed") != std::string::npos ? 1 : 0; };
    const char* path = out.c_str();
    const bool rc4With40 = c.level == 1;
    EXPECT_EQ(GetPDFPrintA(path), allowed("print low resolution")) << c.args;
    EXPECT_EQ(GetPDFCopyA(path), allowed("extract for any purpose")) << c.args;
    EXPECT_EQ(GetPDFChangeA(path), allowed("modify other")) << c.args;
    EXPECT_EQ(GetPDFCommentA(path), allowed("modify annotations")) << c.args;
    // 40-bit keys have no extended permissions: the library answers "not allowed" for them, where qpdf
    // derives them from the basic ones.
    EXPECT_EQ(GetPDFFFieldA(path), rc4With40 ? 0 : allowed("modify forms")) << c.args;
    EXPECT_EQ(GetPDFContentA(path), rc4With40 ? 0 : allowed("extract for accessibility")) << c.args;
    EXPECT_EQ(GetPDFDocAssemblyA(path), rc4With40 ? 0 : allowed("modify document assembly")) << c.args;
    const bool needsPassword = RunCommand("qpdf --requires-password " + ShellQuote(out)).ExitCode == 0;
    EXPECT_EQ(GetPDFUPassw(path), needsPassword ? 1 : 0) << c.args;
    std::string asEmpty;
    RunCapture("qpdf --show-encryption --password='' " + ShellQuote(out) + " 2>&1", asEmpty);
    const bool emptyIsOwner = asEmpty.find("Supplied password is owner password") != std::string::npos;
    EXPECT_EQ(GetPDFMPassw(path), emptyIsOwner ? 0 : 1) << c.args;
    EXPECT_EQ(GetPDFSecMethod(path), c.method) << c.args;
    EXPECT_EQ(GetPDFEncLevel(path), c.level) << c.args;
    // A user password hides the information entries; without one they read in the clear.
    EXPECT_STREQ(GetPDFTitle(path), std::string(c.password) == "user" ? "" : "Secured") << c.args;
  }
}
