// Real files: every corpus file loads or fails cleanly within a time bound; page counts, page sizes,
// information entries and versions agree with qpdf and pdfinfo, and the objects the loader keeps with
// qpdf's cross-reference table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/object/uPDFXRef.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"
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
  const double start = ThreadCpuSeconds();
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
  r.Seconds = ThreadCpuSeconds() - start;
  return r;
}

// pdfinfo's "Key:   value" lines.
std::map<std::string, std::string> PdfInfo(const std::string& path) {
  std::map<std::string, std::string> out;
  if (PopplerLoopsOn(path)) return out;
  TCommandResult r = RunCommand("timeout 20 pdfinfo -rawdates -enc UTF-8 -box -f 1 -l 1 " + ShellQuote(path));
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

// qpdf's cross-reference table of a file ("qpdf --show-xref").
struct TQpdfXRef {
  bool Clean = false;                                           // exit 0, nothing but cross-reference lines
  std::map<int32_t, std::pair<int64_t, int64_t>> Uncompressed;  // number -> (offset, generation)
  std::map<int32_t, std::pair<int64_t, int64_t>> Compressed;    // number -> (stream, index)
  std::set<int32_t> Duplicates;                                 // numbers qpdf lists with more than one generation
};

TQpdfXRef QpdfXRef(const std::string& path) {
  TQpdfXRef out;
  // The subshell joins qpdf's warnings to its output: any line that is not an entry marks the file.
  const auto result = RunCommand("( qpdf --show-xref " + ShellQuote(path) + " 2>&1 )");
  if (result.ExitCode != 0) return out;
  std::istringstream in(result.Output);
  std::string text;
  std::set<int32_t> seen;
  while (std::getline(in, text)) {
    int number = 0, generation = 0, consumed = 0;
    long long a = 0, b = 0;
    if (std::sscanf(text.c_str(), "%d/%d: uncompressed; offset = %lld%n", &number, &generation, &a, &consumed) == 3 &&
        static_cast<size_t>(consumed) == text.size()) {
      out.Uncompressed[number] = {a, generation};
    } else if (std::sscanf(text.c_str(), "%d/%d: compressed; stream = %lld, index = %lld%n", &number, &generation, &a,
                           &b, &consumed) == 4 &&
               static_cast<size_t>(consumed) == text.size()) {
      out.Compressed[number] = {a, b};
    } else {
      return out;
    }
    if (!seen.insert(number).second) out.Duplicates.insert(number);
  }
  out.Clean = true;
  return out;
}

// True when the object's header "number generation obj" stands at the offset of the text.
bool HeaderAt(const std::string& text, int64_t offset, int32_t number, int32_t generation) {
  if (offset <= 0 || offset >= static_cast<int64_t>(text.size())) return false;
  const std::vector<std::string> words = Words(std::string_view(text).substr(static_cast<size_t>(offset), 64));
  auto is = [](const std::string& word, int32_t value) {
    return AllDigits(word) && word.size() < 12 && std::stoll(word) == value;
  };
  return words.size() >= 3 && is(words[0], number) && is(words[1], generation) && words[2].compare(0, 3, "obj") == 0;
}

// Files where the objects the loader keeps differ from qpdf's table on purpose.
const std::map<std::string, std::string> kKnownXRefDifferences = {
    {"bad-xref.pdf",
     "entries followed by comments on their line: entries are read at fixed positions (offset in bytes 0-9, "
     "generation in 11-15, kind at 17, the next entry after the line break), qpdf reads tokens"},
};

}  // namespace

// Where qpdf reads a file's cross-reference sections without complaint, the loader keeps the same objects
// at the same places: the newest entry of each number, none whose newest entry is free.
TEST(PDFDocumentCorpus, ObjectsAgreeWithQpdfXRef) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::vector<std::string> files = CorpusFiles("");
  ASSERT_GT(files.size(), 700u);
  // qpdf runs in the background, a few files ahead of the loader.
  std::vector<std::future<TQpdfXRef>> qpdf(files.size());
  const size_t ahead = std::max(2u, std::thread::hardware_concurrency());
  size_t next = 0, compared = 0, agreed = 0, known = 0, repairs = 0;
  std::vector<std::string> disagreements;
  for (size_t i = 0; i < files.size(); ++i) {
    for (; next < files.size() && next < i + ahead; ++next)
      qpdf[next] = std::async(std::launch::async, QpdfXRef, files[next]);
    const TQpdfXRef q = qpdf[i].get();
    if (!q.Clean) continue;
    const std::string text = ReadFileBytes(files[i]);
    TPDFDocument d;
    const bool loaded = d.LoadFromString(text);
    // The repair a load leaves until an object needs it, made for every object.
    d.CheckAllPlaces();
    ++compared;
    if (!loaded || d.Rebuilt()) {
      disagreements.push_back(files[i] + (loaded ? " rebuilt" : " not loaded"));
      continue;
    }
    // A table with entries beside their objects is repaired by the loader: such entries take the place of
    // the object's header, and objects that no entry names are added where their headers stand.
    bool misplaced = false;
    for (const auto& [number, place] : q.Uncompressed)
      if (!HeaderAt(text, place.first, number, static_cast<int32_t>(place.second))) misplaced = true;
    auto repaired = [&](const TPDFIndObj& o) {
      return misplaced && HeaderAt(text, o.Offset, o.ObjectNumber, o.Generation);
    };
    std::ostringstream diff;
    std::set<int32_t> ours;
    const TPDFIndObjList& objects = d.Objects();
    for (int32_t k = 0; k < objects.Count(); ++k) {
      const TPDFIndObj& o = *objects.GetItem(k);
      // Objects the document made itself while loading (no place in the file) are not in the file's table.
      if (!o.Compressed && o.Offset == 0 && !q.Uncompressed.count(o.ObjectNumber)) continue;
      if (!ours.insert(o.ObjectNumber).second || q.Duplicates.count(o.ObjectNumber)) continue;
      if (o.Compressed) {
        auto it = q.Compressed.find(o.ObjectNumber);
        if (it == q.Compressed.end())
          diff << " " << o.ObjectNumber << (q.Uncompressed.count(o.ObjectNumber) ? ":compressed" : ":only-ours");
        else if (it->second != std::make_pair<int64_t, int64_t>(o.StreamNumber, o.StreamIndex))
          diff << " " << o.ObjectNumber << ":stream";
      } else {
        auto it = q.Uncompressed.find(o.ObjectNumber);
        if (it == q.Uncompressed.end()) {
          if (!q.Compressed.count(o.ObjectNumber) && repaired(o))
            ++repairs;
          else
            diff << " " << o.ObjectNumber << (q.Compressed.count(o.ObjectNumber) ? ":uncompressed" : ":only-ours");
        } else if (it->second.first != o.Offset || it->second.second != o.Generation) {
          // An entry whose place holds no header of its object, and whose object no scan finds, keeps no
          // place (qpdf reads that object as null).
          const bool headerAtTheirs =
              HeaderAt(text, it->second.first, o.ObjectNumber, static_cast<int32_t>(it->second.second));
          if ((repaired(o) || (misplaced && o.Offset == 0)) && !headerAtTheirs)
            ++repairs;
          else
            diff << " " << o.ObjectNumber << ":offset";
        }
      }
    }
    for (const auto* table : {&q.Uncompressed, &q.Compressed})
      for (const auto& [number, value] : *table)
        if (!ours.count(number)) diff << " " << number << ":only-qpdf";
    const std::string name = std::filesystem::path(files[i]).filename().string();
    if (diff.str().empty()) {
      ++agreed;
    } else if (kKnownXRefDifferences.count(name)) {
      ++known;
      std::printf("known difference, %s: %s\n", name.c_str(), kKnownXRefDifferences.at(name).c_str());
    } else {
      disagreements.push_back(files[i] + diff.str().substr(0, 300));
    }
  }
  for (const auto& d : disagreements) ADD_FAILURE() << d;
  std::printf("%zu files, %zu compared with qpdf, %zu agree, %zu known differences, %zu objects repaired\n",
              files.size(), compared, agreed, known, repairs);
  EXPECT_GT(compared, 400u);
}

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
    // Took 0.17 s of CPU under the sanitizers on a busy machine: 29x headroom.
    EXPECT_CPU_TAKEN_WITHIN(r.Seconds, 5.0) << f;
  }
  EXPECT_GT(loaded, static_cast<int>(files.size() * 8 / 10));
  std::printf("loaded %d of %zu corpus files; slowest %.2f s of CPU time (%s)\n", loaded, files.size(), slowest,
              slowestFile.c_str());
}

// Files whose only sections are cross-reference streams load in mode 0 with every object taken as
// parsed but parsed only when asked for: the answers, the values and the digest of every object are
// those of mode 2, which parses every object at load, whether a digest is asked for before or after the
// object is parsed.
TEST(PDFDocumentCorpus, StreamSectionFilesAnswerAsWhenEveryObjectIsParsed) {
  if (!CorpusAvailable()) GTEST_SKIP() << "no corpus";
  int compared = 0;
  for (const std::string& f : CorpusFiles("")) {
    const std::string text = ReadFileBytes(f);
    {
      TPDFXRefReader reader(text);
      reader.OnEntry = [](int32_t, int32_t, int32_t, char) {};
      reader.OnTrailer = [](const TPDFDictionary&) {};
      reader.OnSection = [](int32_t) {};
      if (!reader.ReadSection(reader.FindStartXRef()) || reader.Rebuilt || !reader.UsesStreamsOnly()) continue;
    }
    SCOPED_TRACE(f);
    TPDFDocument all;
    all.SetCheckXREFMode(2);
    TPDFDocument lazy;
    ASSERT_EQ(lazy.LoadFromString(text), all.LoadFromString(text));
    ++compared;
    EXPECT_EQ(lazy.PageCount(), all.PageCount());
    EXPECT_EQ(lazy.EncryptionState(), all.EncryptionState());
    EXPECT_EQ(lazy.Version(), all.Version());
    for (TPDFDocument* d : {&all, &lazy}) d->PageTree()->SelectPage(1);
    EXPECT_EQ(lazy.PageTree()->PageWidth(), all.PageTree()->PageWidth());
    EXPECT_EQ(lazy.PageTree()->PageHeight(), all.PageTree()->PageHeight());
    for (const char* key : {"Title", "Author", "Producer", "CreationDate"})
      EXPECT_EQ(lazy.GetInformation(key), all.GetInformation(key)) << key;
    ASSERT_EQ(lazy.Objects().Count(), all.Objects().Count());
    for (int32_t i = 0; i < all.Objects().Count(); ++i) {
      TPDFIndObj* expected = all.Objects().GetItem(i);
      TPDFIndObj* o = lazy.Objects().GetItem(i);
      ASSERT_EQ(o->ObjectNumber, expected->ObjectNumber);
      std::string digest;
      if (i % 2 == 0) digest = MD5DigestToString(o->GetDigest());
      const std::string value = o->GetText();
      if (i % 2 == 1) digest = MD5DigestToString(o->GetDigest());
      EXPECT_EQ(digest, MD5DigestToString(expected->GetDigest())) << o->ObjectNumber;
      EXPECT_TRUE(value == expected->GetText()) << o->ObjectNumber;
    }
  }
  EXPECT_GT(compared, 20);
  std::printf("compared %d files with stream sections only\n", compared);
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
