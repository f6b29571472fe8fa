// Real files: every corpus file loads or fails cleanly within a time bound, and page counts, page sizes,
// information entries and versions agree with qpdf and pdfinfo.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

#include "engine/core/document/uPDFDocument.h"
#include "engine/core/document/uPDFPageTree.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

struct TLoaded {
  bool Ok = false;
  int32_t Pages = 0;
  double Width = 0, Height = 0;
  std::string Version;
  std::map<std::string, std::string> Info;
  int32_t State = 0;
  double Seconds = 0;
};

TLoaded Load(const std::string& path) {
  TLoaded r;
  const auto start = std::chrono::steady_clock::now();
  TPDFDocument d;
  r.Ok = d.LoadFromString(ReadFileBytes(path));
  r.Pages = d.PageCount();
  d.PageTree()->SelectPage(1);
  r.Width = d.PageTree()->PageWidth();
  r.Height = d.PageTree()->PageHeight();
  r.Version = d.Version();
  r.State = d.EncryptionState();
  for (const char* key : {"Title", "Subject", "Author", "Creator", "Producer", "Keywords", "CreationDate", "ModDate"})
    r.Info[key] = d.GetInformation(key);
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// pdfinfo's "Key:   value" lines.
std::map<std::string, std::string> PdfInfo(const std::string& path) {
  std::map<std::string, std::string> out;
  TCommandResult r = RunCommand("pdfinfo -rawdates -enc UTF-8 -box -f 1 -l 1 " + ShellQuote(path));
  if (r.ExitCode != 0) return out;
  size_t pos = 0;
  while (pos < r.Output.size()) {
    size_t eol = r.Output.find('\n', pos);
    if (eol == std::string::npos) eol = r.Output.size();
    std::string line = r.Output.substr(pos, eol - pos);
    pos = eol + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t v = line.find_first_not_of(' ', colon + 1);
    out[line.substr(0, colon)] = v == std::string::npos ? "" : line.substr(v);
  }
  return out;
}

}  // namespace

TEST(PDFDocumentCorpus, EveryFileLoadsOrFailsCleanlyInTime) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  std::vector<std::string> files = CorpusFiles("");
  ASSERT_GT(files.size(), 100u);
  int loaded = 0;
  double slowest = 0;
  std::string slowestFile;
  for (const std::string& f : files) {
    TLoaded r = Load(f);
    loaded += r.Ok;
    if (r.Seconds > slowest) {
      slowest = r.Seconds;
      slowestFile = f;
    }
    EXPECT_LT(r.Seconds, 5.0) << f;
  }
  EXPECT_GT(loaded, static_cast<int>(files.size() * 8 / 10));
  std::printf("loaded %d of %zu corpus files; slowest %.2f s (%s)\n", loaded, files.size(), slowest,
              slowestFile.c_str());
}

// Where a reader and qpdf both open a file, the page counts, the first page's size, the version and the
// information entries agree.
TEST(PDFDocumentCorpus, AgreesWithQpdfAndPdfinfo) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdfinfo")) GTEST_SKIP() << "qpdf or pdfinfo missing";
  std::vector<std::string> files = CorpusFiles("sample-files");
  for (const std::string& f : CorpusFiles("qpdf/qpdf/qtest/qpdf"))
    if (f.find("bad") == std::string::npos && f.find("damaged") == std::string::npos) files.push_back(f);
  // Keep the run short: every sample file and every fourth qpdf test file.
  int compared = 0, pageMismatch = 0, sizeMismatch = 0, infoMismatch = 0;
  size_t index = 0;
  for (const std::string& f : files) {
    const bool sample = f.find("sample-files") != std::string::npos;
    if (!sample && (index++ % 4) != 0) continue;
    TCommandResult npages = RunCommand("qpdf --show-npages " + ShellQuote(f));
    if (npages.ExitCode != 0) continue;  // qpdf needs a password, or repairs with warnings (exit 3)
    std::map<std::string, std::string> info = PdfInfo(f);
    if (info.empty()) continue;
    TLoaded r = Load(f);
    if (r.State != 0) continue;  // encrypted files are covered by their own test
    ++compared;
    EXPECT_TRUE(r.Ok) << f;
    const int qpdfPages = std::atoi(npages.Output.c_str());
    // Our count is the root's Count; both tools count the pages they find. They differ only for trees
    // whose Count is wrong.
    if (r.Pages != qpdfPages) {
      ++pageMismatch;
      ADD_FAILURE() << f << ": pages " << r.Pages << " vs qpdf " << qpdfPages;
    }
    if (const auto box = FourNumbers(info["Page    1 MediaBox"])) {
      const double w = std::fabs((*box)[2] - (*box)[0]);
      const double h = std::fabs((*box)[3] - (*box)[1]);
      if (std::fabs(w - r.Width) > 0.01 || std::fabs(h - r.Height) > 0.01) {
        ++sizeMismatch;
        ADD_FAILURE() << f << ": size " << r.Width << "x" << r.Height << " vs " << w << "x" << h;
      }
    }
    EXPECT_EQ(r.Version, info["PDF version"]) << f;
    for (const char* key :
         {"Title", "Subject", "Author", "Creator", "Producer", "Keywords", "CreationDate", "ModDate"}) {
      auto it = info.find(key);
      std::string theirs = it == info.end() ? "" : it->second;
      theirs = theirs.substr(0, theirs.find('\0'));
      // pdfinfo trims trailing white space of a value and prints a line break inside it as a line break.
      std::string ours = r.Info[key];
      ours = ours.substr(0, ours.find('\0'));  // the tool prints C strings: a NUL byte ends the value
      while (!ours.empty() && (ours.back() == ' ' || ours.back() == '\n' || ours.back() == '\r')) ours.pop_back();
      if (ours.find_first_of("\r\n") != std::string::npos) continue;
      // Our texts are Windows-1252 (characters outside it become "?"); the tool prints UTF-8.
      if (ours.find('?') != std::string::npos) continue;
      ours = WideToUtf8(AnsiToWide(ours));
      if (ours != theirs) {
        ++infoMismatch;
        ADD_FAILURE() << f << ": " << key << " \"" << ours << "\" vs pdfinfo \"" << theirs << "\"";
      }
    }
  }
  EXPECT_GT(compared, 40);
  std::printf("compared %d files: %d page, %d size, %d information mismatches\n", compared, pageMismatch, sizeMismatch,
              infoMismatch);
}
