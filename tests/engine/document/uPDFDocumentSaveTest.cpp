// Saving documents: the full save and the incremental save judged by qpdf (structure, offsets, no
// warnings), pdfinfo (pages and boxes) and pdftoppm (rendering), the bytes an update keeps and adds,
// encrypted documents, and saving to files that must survive every failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/object/uPDFDigest.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/EncryptedFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// qpdf --check with its warnings: the exit code and everything it printed.
TCommandResult QpdfCheck(const std::string& path) {
  return RunCommand("sh -c 'qpdf --check \"$0\" 2>&1' " + ShellQuote(path));
}

// A clean check: exit 0 and no line that warns or reports an error.
bool CleanCheck(const TCommandResult& r) {
  return r.ExitCode == 0 && r.Output.find("WARNING") == std::string::npos &&
         r.Output.find("No syntax or stream encoding errors found") != std::string::npos;
}

// The uncompressed objects of qpdf --show-xref: number -> offset.
std::map<int64_t, int64_t> QpdfOffsets(const std::string& path) {
  std::map<int64_t, int64_t> offsets;
  auto out = QpdfOutput("--show-xref " + ShellQuote(path));
  if (!out) return offsets;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    // "12/0: uncompressed; offset = 345"
    long long number = 0, generation = 0, offset = 0;
    if (std::sscanf(line.c_str(), "%lld/%lld: uncompressed; offset = %lld", &number, &generation, &offset) == 3)
      offsets[number] = offset;
  }
  return offsets;
}

// The offsets the last table of a saved text names for its objects in use, read back from the text.
std::map<int64_t, int64_t> WrittenOffsets(const std::string& text) {
  std::map<int64_t, int64_t> offsets;
  const size_t startxref = text.rfind("startxref");
  const int64_t table = std::stoll(text.substr(startxref + 10));
  size_t p = static_cast<size_t>(table) + 5;  // after "xref\n"
  while (p < text.size() && text.compare(p, 7, "trailer") != 0) {
    const size_t eol = text.find('\n', p);
    long long first = 0, count = 0;
    std::sscanf(text.c_str() + p, "%lld %lld", &first, &count);
    p = eol + 1;
    for (long long k = 0; k < count; ++k, p += 20)
      if (text[p + 17] == 'n') offsets[first + k] = std::stoll(text.substr(p, 10));
  }
  return offsets;
}

// The subsections of the last table: (first number, count).
std::vector<std::pair<int64_t, int64_t>> Subsections(const std::string& text) {
  std::vector<std::pair<int64_t, int64_t>> result;
  const size_t startxref = text.rfind("startxref");
  size_t p = static_cast<size_t>(std::stoll(text.substr(startxref + 10))) + 5;
  while (p < text.size() && text.compare(p, 7, "trailer") != 0) {
    long long first = 0, count = 0;
    std::sscanf(text.c_str() + p, "%lld %lld", &first, &count);
    result.emplace_back(first, count);
    p = text.find('\n', p) + 1 + static_cast<size_t>(count) * 20;
  }
  return result;
}

// A small three-page file with an information dictionary, written by the test builder.
std::string ThreePageSource() {
  TPdfBuilder b("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 /MediaBox [0 0 400 500] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.AddStream(4, "", "0 0 1 rg 10 10 100 100 re f");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 6 0 R >>");
  b.AddStream(6, "", "1 0 0 rg 20 20 50 50 re f");
  b.Add(7, "<< /Type /Page /Parent 2 0 R /CropBox [10 10 390 490] /Rotate 90 >>");
  b.Add(8, "<< /Title (Three pages) /Producer (tests) >>");
  b.Add(9, "[ 1 2 3 ]");
  b.EndSection("/Root 1 0 R /Info 8 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

std::string Saved(TPDFDocument& d) {
  std::string text;
  EXPECT_TRUE(d.SaveToString(text));
  return text;
}

std::string SavedInc(TPDFDocument& d) {
  std::string text;
  EXPECT_TRUE(d.SaveIncToString(text));
  return text;
}

std::string PdfinfoBoxes(const std::string& path) {
  std::string out;
  RunCapture("pdfinfo -box -f 1 -l 999 " + ShellQuote(path), out);
  // Lines that name the file itself or its dates and producer differ between the two files.
  std::istringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line))
    if (line.rfind("Pages:", 0) == 0 || line.find("Box:") != std::string::npos ||
        line.find("rot:") != std::string::npos)
      kept += line + "\n";
  return kept;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The full save

TEST(PDFDocumentSave, NewDocumentIsWrittenByteForByte) {
  TPDFDocument d;
  d.NewDocument();
  // Objects 1 to 4 and the engine layer that selecting the first page gave it.
  const int32_t last = d.Objects().LastNumber();
  ASSERT_GE(last, 4);
  const std::string text = Saved(d);
  ASSERT_EQ(text.rfind("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", 0), 0u);
  const size_t xref = text.rfind("\nxref\n") + 1;
  EXPECT_EQ(text.substr(xref, 8 + std::to_string(last + 1).size() + 20),
            "xref\n0 " + std::to_string(last + 1) + "\n0000000000 65535 f \n");
  EXPECT_NE(text.find("trailer\n<<\n"), std::string::npos);
  EXPECT_NE(text.find("/Size " + std::to_string(last + 1) + "\n"), std::string::npos);
  for (const char* key : {"/Root 3 0 R", "/Info 4 0 R", "/ID ["}) EXPECT_NE(text.find(key), std::string::npos) << key;
  EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");
  EXPECT_EQ(text.substr(text.rfind("startxref\n") + 10), std::to_string(xref) + "\n%%EOF\n");
  // Every entry line is 20 bytes and names the offset of its object's header.
  const auto offsets = WrittenOffsets(text);
  ASSERT_EQ(offsets.size(), static_cast<size_t>(last));
  for (const auto& [number, offset] : offsets)
    EXPECT_EQ(text.substr(static_cast<size_t>(offset), std::to_string(number).size() + 6),
              std::to_string(number) + " 0 obj");
  // An incremental save needs a loaded file.
  std::string inc = "x";
  EXPECT_FALSE(d.SaveIncToString(inc));
  EXPECT_TRUE(inc.empty());
}

TEST(PDFDocumentSave, QpdfFindsNewAndLoadedDocumentsClean) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  struct TCase {
    const char* Name;
    std::string Text;  // empty: a new document
  };
  const TCase cases[] = {{"new", ""}, {"three pages", ThreePageSource()}, {"one page", OnePageDocument("")}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFDocument d;
    if (c.Text.empty())
      d.NewDocument();
    else
      ASSERT_TRUE(d.LoadFromString(c.Text));
    const std::string path = dir.File("out.pdf");
    WriteFileBytes(path, Saved(d));
    const TCommandResult r = QpdfCheck(path);
    EXPECT_TRUE(CleanCheck(r)) << r.Output;
    EXPECT_EQ(QpdfOffsets(path), WrittenOffsets(ReadFileBytes(path)));
  }
}

TEST(PDFDocumentSave, TrailerSizeCoversTheLargestNumberAndNoPrevRemains) {
  TPDFDocument d;
  // The trailer claims a Size far too small and names an earlier section that the full save does not keep.
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.Add(40, "(far away)");
  b.EndSection("/Root 1 0 R");
  std::string source = b.Text();
  const size_t size = source.find("/Size ");
  source.replace(size, source.find_first_of(" /\n>", size + 6) - size, "/Size 2");
  ASSERT_TRUE(d.LoadFromString(source));
  d.SaveIncToString(source);  // sets Prev in the trailer
  const std::string text = Saved(d);
  EXPECT_GE(d.Objects().LastNumber(), 40);
  EXPECT_NE(text.find("/Size " + std::to_string(d.Objects().LastNumber() + 1) + "\n"), std::string::npos);
  EXPECT_EQ(text.find("/Prev"), std::string::npos);
}

TEST(PDFDocumentSave, HugeObjectNumberMakesRunsNotBillionsOfEntries) {
  TPDFDocument d;
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.Add(2000000000, "(last)");
  b.EndSection("/Root 1 0 R");
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  const double started = ThreadCpuSeconds();
  const std::string text = Saved(d);
  // Took 0.01 s of CPU under the sanitizers on a busy machine: 500x headroom.
  EXPECT_CPU_WITHIN(started, 5.0);
  EXPECT_LT(text.size(), 4096u);
  // The engine layer of the first page took the next number.
  ASSERT_EQ(d.Objects().LastNumber(), 2000000001);
  const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 1}, {1, 3}, {2000000000, 2}};
  EXPECT_EQ(Subsections(text), expected);
  EXPECT_NE(text.find("/Size 2000000002\n"), std::string::npos);
  if (ToolAvailable("qpdf")) {
    TTempDir dir;
    WriteFileBytes(dir.File("huge.pdf"), text);
    const auto offsets = QpdfOffsets(dir.File("huge.pdf"));
    EXPECT_EQ(offsets, WrittenOffsets(text));
  }
}

// Files qpdf reads in full where the loader keeps less (a save writes what the load kept).
const std::map<std::string, const char*> kKnownLoadDifferences = {
    {"bad-xref.pdf", "entries followed by comments on their line are read at fixed positions: object 2 is lost"},
    {"leading-junk.pdf", "offsets counted from the junk before the header: the extent of one object ends early"},
    {"object-stream-self-ref.pdf", "an object stream listed as its own member reads as invalid: its members are null"},
    {"bad35.pdf", "the object stream of the catalog is not one: the members read as null"},
    {"bad40.pdf", "the object stream of the catalog is not one: the members read as null"},
};

size_t CountOf(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

// Every corpus file that loads is saved in full. Where qpdf finds the file itself clean, it finds the
// saved one free of errors and warnings as well; where the file has faults of its own that a save keeps
// (damaged stream data, broken page trees), the saved one has no more warnings than the file. qpdf reads
// the objects at the offsets written.
TEST(PDFDocumentSave, CorpusFullSavesCheckClean) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::vector<std::string> files = CorpusFiles("");
  ASSERT_GT(files.size(), 700u);
  TTempDir dir;
  size_t saved = 0, refused = 0, clean = 0;
  double slowest = 0;
  std::vector<std::string> failures;
  struct TPending {
    std::string File;
    std::string Path, IncPath;
    std::string Text, IncText;
    // qpdf on the file, the full save and the update.
    std::future<std::array<TCommandResult, 3>> Checks;
  };
  std::vector<TPending> pending;
  auto settle = [&](TPending& p) {
    const auto [original, r, inc] = p.Checks.get();
    const std::string name = std::filesystem::path(p.File).filename().string();
    if (kKnownLoadDifferences.count(name)) {
      std::printf("known difference, %s: %s\n", name.c_str(), kKnownLoadDifferences.at(name));
    } else if (CleanCheck(original)) {
      ++clean;
      if (!CleanCheck(r))
        failures.push_back(p.File + ": " + r.Output.substr(0, 400));
      else if (QpdfOffsets(p.Path) != WrittenOffsets(p.Text))
        failures.push_back(p.File + ": qpdf reads other offsets");
      // The update: clean as well, and qpdf finds its objects where its table says.
      if (!p.IncText.empty()) {
        if (!CleanCheck(inc)) {
          failures.push_back(p.File + " (update): " + inc.Output.substr(0, 400));
        } else {
          const auto written = WrittenOffsets(p.IncText);
          const auto read = QpdfOffsets(p.IncPath);
          for (const auto& [number, offset] : written)
            if (!read.count(number) || read.at(number) != offset)
              failures.push_back(p.File + " (update): object " + std::to_string(number) + " read elsewhere");
        }
      }
    } else if (original.ExitCode == 0 || original.ExitCode == 3) {
      if ((r.ExitCode != 0 && r.ExitCode != 3) || CountOf(r.Output, "WARNING") > CountOf(original.Output, "WARNING"))
        failures.push_back(p.File + " (not clean itself): " + r.Output.substr(0, 400));
    }
    DeleteFileUtf8(p.Path);
    DeleteFileUtf8(p.IncPath);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string source = ReadFileBytes(files[i]);
    TPDFDocument d;
    if (!d.LoadFromString(source)) continue;
    std::string text, inc;
    // An update that changes the catalog (when the document reads as open) keeps the loaded bytes.
    if (d.EncryptionState() == 0 || d.PasswordAccepted()) {
      d.GetCatalog()->SetValue("KavrelSaved", d.Structure().NewBoolean(true));
      if (d.SaveIncToString(inc)) {
        EXPECT_EQ(inc.compare(0, source.size(), source), 0) << files[i];
      }
    }
    const double started = ThreadCpuSeconds();
    try {
      // A document whose catalog or page tree could not be read is refused rather than saved without it.
      if (!d.SaveToString(text)) {
        EXPECT_FALSE(d.CanBeSaved()) << files[i];
        ++refused;
        continue;
      }
    } catch (const Exception&) {
      // Only the members of object streams of an encrypted file that is not open cannot be written.
      EXPECT_NE(d.EncryptionState(), 0) << files[i];
      ++refused;
      continue;
    }
    slowest = std::max(slowest, ThreadCpuSeconds() - started);
    ++saved;
    TPending p;
    p.File = files[i];
    p.Path = dir.File(std::to_string(i) + ".pdf");
    p.IncPath = dir.File(std::to_string(i) + "-inc.pdf");
    WriteFileBytes(p.Path, text);
    WriteFileBytes(p.IncPath, inc);
    p.Text = std::move(text);
    p.IncText = std::move(inc);
    p.Checks = std::async(std::launch::async, [file = files[i], path = p.Path, incPath = p.IncPath] {
      return std::array<TCommandResult, 3>{QpdfCheck(file), QpdfCheck(path), QpdfCheck(incPath)};
    });
    pending.push_back(std::move(p));
    if (pending.size() >= 3) {
      settle(pending.front());
      pending.erase(pending.begin());
    }
  }
  for (TPending& p : pending) settle(p);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  std::printf(
      "saved %zu corpus files (%zu refused), %zu of them clean in qpdf's eyes, %zu failures; slowest save %.2f s "
      "of CPU time\n",
      saved, refused, clean, failures.size(), slowest);
  EXPECT_GT(saved, 400u);
  EXPECT_GT(clean, 300u);
  // Took 0.41 s of CPU under the sanitizers on a busy machine: 49x headroom.
  EXPECT_CPU_TAKEN_WITHIN(slowest, 20.0);
}

// ---------------------------------------------------------------------------------------------------
// The incremental save

TEST(PDFDocumentSave, IncrementalKeepsTheLoadedBytesAndAddsExactlyTheChangedObjects) {
  const std::string source = ThreePageSource();
  const int64_t startxref = std::stoll(source.substr(source.rfind("startxref") + 10));
  struct TCase {
    const char* Name;
    uint8_t Mode;                 // cross-reference check mode of the load
    std::vector<int32_t> Change;  // objects whose value is changed
    bool Add;                     // one object is added
    std::vector<std::pair<int64_t, int64_t>> Subsections;
  };
  const TCase cases[] = {
      // A table needs a subsection to be read: the update with nothing in it names entry 0.
      {"nothing changed", 0, {}, false, {{0, 1}}},
      {"nothing changed, every object parsed at load", 2, {}, false, {{0, 1}}},
      {"objects 5, 6 and 9 changed", 0, {5, 6, 9}, false, {{5, 2}, {9, 1}}},
      {"objects 5, 6 and 9 changed, parsed at load", 2, {5, 6, 9}, false, {{5, 2}, {9, 1}}},
      {"one object added", 0, {}, true, {{11, 1}}},
      {"object 1 changed and one added", 0, {1}, true, {{1, 1}, {11, 1}}},
      // The first page refers to the engine layer its selection at load gave it: both are written.
      {"the first page changed", 0, {3}, false, {{3, 1}, {10, 1}}},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFDocument d;
    d.SetCheckXREFMode(c.Mode);
    ASSERT_TRUE(d.LoadFromString(source));
    // Reading parses objects without changing them: none of these belongs in the update.
    EXPECT_EQ(d.GetInformation("Title"), "Three pages");
    EXPECT_EQ(d.PageCount(), 3);
    d.LoadAllObjects();
    ASSERT_EQ(d.Objects().LastNumber(), 10);
    for (int32_t number : c.Change) {
      TPDFObject* v = d.ResolveObject(number, 0);
      if (auto* dict = PDFCast<TPDFDictionary>(v)) dict->SetValue("Changed", d.Structure().NewNumeric(number));
      if (auto* st = PDFCast<TPDFStream>(v)) st->SetData("0 0 0 rg 0 0 5 5 re f");
      if (auto* a = PDFCast<TPDFArray>(v)) a->Add(d.Structure().NewNumeric(4));
    }
    if (c.Add) d.AddObject(d.Structure().NewString("added", skLiteral));
    const std::string saved = SavedInc(d);
    ASSERT_GE(saved.size(), source.size());
    EXPECT_EQ(saved.substr(0, source.size()), source);
    EXPECT_EQ(Subsections(saved), c.Subsections);
    EXPECT_NE(saved.find("/Prev " + std::to_string(startxref) + "\n", source.size()), std::string::npos);
    if (c.Add) {
      EXPECT_NE(saved.find("11 0 obj\n(added)", source.size()), std::string::npos);
    }
    if (!ToolAvailable("qpdf")) continue;
    const std::string path = dir.File("inc.pdf");
    WriteFileBytes(path, saved);
    const TCommandResult r = QpdfCheck(path);
    EXPECT_TRUE(CleanCheck(r)) << r.Output;
    // qpdf sees the new objects at the offsets the update names, and the others where they were.
    std::map<int64_t, int64_t> expected = WrittenOffsets(source);
    for (const auto& [number, offset] : WrittenOffsets(saved)) expected[number] = offset;
    EXPECT_EQ(QpdfOffsets(path), expected);
  }
}

TEST(PDFDocumentSave, EveryIncrementalSaveExtendsTheLoadedFile) {
  const std::string source = ThreePageSource();
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(source));
  PDFCast<TPDFArray>(d.ResolveObject(9, 0))->Add(d.Structure().NewNumeric(4));
  const std::string first = SavedInc(d);
  const std::string second = SavedInc(d);
  EXPECT_EQ(first, second);
  const std::string prev =
      "/Prev " + source.substr(source.rfind("startxref") + 10, source.size() - source.rfind("startxref") - 16);
  EXPECT_NE(second.find(prev, source.size()), std::string::npos) << prev;
}

TEST(PDFDocumentSave, IncrementalSaveOfARebuiltFileWritesACompleteTable) {
  // The table and startxref point nowhere: the load rebuilds the table by scanning.
  std::string source = ThreePageSource();
  source.replace(source.rfind("startxref") + 10, 3, "999");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(source));
  ASSERT_TRUE(d.Rebuilt());
  PDFCast<TPDFArray>(d.ResolveObject(9, 0))->Add(d.Structure().NewNumeric(4));
  const std::string saved = SavedInc(d);
  EXPECT_EQ(saved.substr(0, source.size()), source);
  const size_t update = saved.find("xref", source.size());
  EXPECT_EQ(saved.find("/Prev", update), std::string::npos);
  const auto offsets = WrittenOffsets(saved);
  EXPECT_EQ(offsets.size(), 9u);
  EXPECT_GE(offsets.at(9), static_cast<int64_t>(source.size()));
  if (!ToolAvailable("qpdf")) return;
  TTempDir dir;
  WriteFileBytes(dir.File("rebuilt.pdf"), saved);
  const TCommandResult r = QpdfCheck(dir.File("rebuilt.pdf"));
  EXPECT_TRUE(CleanCheck(r)) << r.Output;
  EXPECT_EQ(QpdfOffsets(dir.File("rebuilt.pdf")), offsets);
}

TEST(PDFDocumentSave, UpdateStartsOnALineOfItsOwn) {
  std::string source = ThreePageSource();
  source.resize(source.size() - 1);  // no line break after %%EOF
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(source));
  d.AddObject(d.Structure().NewNumeric(1));
  const std::string saved = SavedInc(d);
  EXPECT_EQ(saved.substr(0, source.size() + 10), source + "\n11 0 obj\n");
}

// ---------------------------------------------------------------------------------------------------
// Round trips

// The pages of a saved file render as those of the loaded one: at 20 pixels per inch, page by page, no
// pixel differs (both files go through the same renderer, so even antialiased edges agree).
TEST(PDFDocumentSave, RoundTripKeepsPagesBoxesAndRendering) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  for (const char* tool : {"pdfinfo", "pdftoppm", "compare"})
    if (!ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
  TTempDir dir;
  std::vector<std::string> files = CorpusFiles("sample-files");
  files.push_back("");  // the three-page file of the builder
  size_t rendered = 0, pages = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string source = f.empty() ? ThreePageSource() : ReadFileBytes(f);
    if (source.size() > (4u << 20)) continue;
    const std::string in = dir.File("in.pdf");
    WriteFileBytes(in, source);
    if (PdfinfoBoxes(in).empty()) continue;  // not a file poppler reads
    TPDFDocument d;
    if (!d.LoadFromString(source) || d.EncryptionState() != 0) continue;
    // A damaged file the loader reads otherwise than poppler (other pages) says nothing about saving.
    const std::string boxes = PdfinfoBoxes(in);
    if (boxes.rfind("Pages:", 0) != 0 || std::stoi(boxes.substr(6)) != d.PageCount()) continue;
    const std::string full = dir.File("full.pdf");
    WriteFileBytes(full, Saved(d));
    EXPECT_EQ(PdfinfoBoxes(full), PdfinfoBoxes(in));
    if (rendered >= 12) continue;  // rendering is the slow part: a dozen files show it
    ++rendered;
    std::string ignored;
    ASSERT_TRUE(RunCapture("pdftoppm -r 20 -l 3 " + ShellQuote(in) + " " + ShellQuote(dir.File("a")), ignored));
    ASSERT_TRUE(RunCapture("pdftoppm -r 20 -l 3 " + ShellQuote(full) + " " + ShellQuote(dir.File("b")), ignored));
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("a-", 0) != 0) continue;
      const std::string other = dir.File("b-" + name.substr(2));
      ASSERT_TRUE(FileExistsUtf8(other)) << name;
      ++pages;
      const TCommandResult r = RunCommand("sh -c 'compare -metric AE \"$0\" \"$1\" null: 2>&1' " +
                                          ShellQuote(entry.path().string()) + " " + ShellQuote(other));
      EXPECT_EQ(r.Output.substr(0, r.Output.find_first_of(" \n")), "0") << name << ": " << r.Output;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      if (entry.path().extension() == ".ppm") std::filesystem::remove(entry.path());
  }
  EXPECT_GT(rendered, 5u);
  EXPECT_GT(pages, rendered);
}

// ---------------------------------------------------------------------------------------------------
// Encrypted documents

// Files encrypted by qpdf, opened with their user password, keep their encryption when saved: the full
// save enciphers every object it deciphered (and the members of object streams, written as objects of
// their own), an update enciphers the changed objects; qpdf opens both with the password and finds them
// clean, and pdfinfo reads the information entries and the changed page box through the encryption.
TEST(PDFDocumentSave, EncryptedDocumentsSaveReadableWithTheirPassword) {
  for (const char* tool : {"qpdf", "pdfinfo"})
    if (!ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  const std::string packed = dir.File("packed.pdf");
  WriteFileBytes(plain, ThreePageSource());
  std::string ignored;
  ASSERT_TRUE(RunCapture("qpdf --object-streams=generate " + ShellQuote(plain) + " " + ShellQuote(packed), ignored));
  struct TCase {
    const char* Name;
    const char* Source;
    const char* Args;
  };
  const TCase cases[] = {
      {"rc4-128", "plain.pdf", "u o 128 --use-aes=n"},
      {"aes-128", "plain.pdf", "u o 128 --use-aes=y"},
      {"aes-256", "plain.pdf", "u o 256"},
      {"rc4-40", "plain.pdf", "u o 40"},
      // The members of object streams are read at load, with the empty password.
      {"aes-128, object streams", "packed.pdf", "'' o 128 --use-aes=y"},
      {"aes-256, object streams", "packed.pdf", "'' o 256"},
      {"rc4-128, empty user password", "plain.pdf", "'' o 128 --use-aes=n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string encrypted = dir.File("encrypted.pdf");
    ASSERT_TRUE(QpdfEncrypt(dir.File(c.Source), c.Args, encrypted));
    const std::string password = std::string(c.Args).rfind("''", 0) == 0 ? "" : "u";
    for (const bool incremental : {false, true}) {
      SCOPED_TRACE(incremental ? "incremental" : "full");
      TPDFDocument d;
      ASSERT_TRUE(d.LoadFromString(ReadFileBytes(encrypted)));
      d.SetPassword(password);
      ASSERT_TRUE(d.PasswordAccepted());
      EXPECT_EQ(d.GetInformation("Title"), "Three pages");
      d.PageTree()->NotifyPageObject();
      d.PageTree()->SelectPage(2);
      TPDFDictionary* page = d.PageTree()->SelectedPage();
      ASSERT_NE(page, nullptr);
      page->SetValue("MediaBox", d.Structure().NewArrayOfIntegers({0, 0, 250, 150}));
      // An object made in memory holds plain strings: it is written enciphered like the others.
      TPDFIndRef* note = d.AddObjectReference(d.Structure().NewString("Added in memory", skLiteral));
      page->SetValue("KavrelNote", note);
      std::string text;
      ASSERT_TRUE(incremental ? d.SaveIncToString(text) : d.SaveToString(text));
      // The values in memory stay plain after the save.
      EXPECT_EQ(d.GetInformation("Title"), "Three pages");
      const std::string out = dir.File("out.pdf");
      WriteFileBytes(out, text);
      const TCommandResult r = RunCommand("sh -c 'qpdf --password=\"$0\" --check \"$1\" 2>&1' " + ShellQuote(password) +
                                          " " + ShellQuote(out));
      EXPECT_TRUE(CleanCheck(r)) << r.Output;
      std::string info;
      ASSERT_TRUE(RunCapture("pdfinfo -box -f 2 -l 2 -upw " + ShellQuote(password) + " " + ShellQuote(out), info));
      EXPECT_NE(info.find("Title:           Three pages"), std::string::npos) << info;
      EXPECT_NE(info.find("Encrypted:       yes"), std::string::npos) << info;
      EXPECT_NE(info.find("Page    2 size:  250 x 150 pts"), std::string::npos) << info;
      const auto shown = QpdfOutput("--password=" + ShellQuote(password) +
                                    " --show-object=" + std::to_string(note->RefObjectNumber) + " " + ShellQuote(out));
      ASSERT_TRUE(shown.has_value());
      EXPECT_NE(shown->find("(Added in memory)"), std::string::npos) << *shown;
      EXPECT_EQ(text.find("Added in memory"), std::string::npos);
      if (incremental) {
        EXPECT_EQ(text.substr(0, FileSizeUtf8(encrypted)), ReadFileBytes(encrypted));
      } else {
        // The secret page text never appears in the clear.
        EXPECT_EQ(text.find("re f"), std::string::npos);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Streams and files

namespace {

// A stream that takes a given number of bytes and then no more.
class TShortStream : public TStream {
 public:
  explicit TShortStream(int64_t room) : FRoom(room) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    const int64_t n = std::min(count, FRoom);
    FRoom -= n;
    return n;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

 private:
  int64_t FRoom;
};

}  // namespace

TEST(PDFDocumentSave, AStreamThatTakesTooLittleFailsTheSave) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ThreePageSource()));
  for (const int64_t room : {int64_t{0}, int64_t{100}, int64_t{900}}) {
    SCOPED_TRACE(room);
    TShortStream full(room);
    EXPECT_THROW(d.SaveToStream(full), Exception);
    TShortStream inc(room);
    EXPECT_FALSE(d.SaveIncToStream(inc));
  }
}

// Saving over the file the document was loaded from (and mapped) works for both saves, and the
// document can be saved again afterwards from the bytes it loaded.
TEST(PDFDocumentSave, SavesOverTheLoadedFile) {
  TTempDir dir;
  const std::string path = dir.File("doc.pdf");
  const std::string source = ThreePageSource();
  for (const bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    WriteFileBytes(path, source);
    TPDFDocument d;
    {
      TFileStream stream(path);
      ASSERT_TRUE(d.LoadFromStream(stream));
    }
    PDFCast<TPDFArray>(d.ResolveObject(9, 0))->Add(d.Structure().NewNumeric(4));
    ASSERT_TRUE(incremental ? d.SaveIncToFile(path) : d.SaveToFile(path));
    const std::string written = ReadFileBytes(path);
    EXPECT_NE(written.find("[ 1 2 3 4 ]"), std::string::npos);
    if (incremental) {
      EXPECT_EQ(written.substr(0, source.size()), source);
    }
    // The loaded bytes are still there to read: the second save gives the same file.
    ASSERT_TRUE(incremental ? d.SaveIncToFile(path) : d.SaveToFile(path));
    EXPECT_EQ(ReadFileBytes(path), written);
    TPDFDocument again;
    ASSERT_TRUE(again.LoadFromString(written));
    EXPECT_EQ(again.PageCount(), 3);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"doc.pdf"});
  }
}

TEST(PDFDocumentSave, AFailedFileSaveLeavesTheTarget) {
  TTempDir dir;
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ThreePageSource()));
  const std::string target = dir.File("target.pdf");
  WriteFileBytes(target, "precious");
  ::chmod(target.c_str(), 0444);
  std::filesystem::create_directory(dir.File("folder.pdf"));
  for (const std::string& name :
       {target, dir.File("folder.pdf"), dir.File("missing/x.pdf"), std::string("/proc/x.pdf")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(d.SaveToFile(name));
    EXPECT_FALSE(d.SaveIncToFile(name));
  }
  EXPECT_EQ(ReadFileBytes(target), "precious");
  // The write itself fails: past the file size limit of the process.
  ::chmod(target.c_str(), 0644);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool full = d.SaveToFile(target);
  const bool inc = d.SaveIncToFile(target);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(full);
  EXPECT_FALSE(inc);
  EXPECT_EQ(ReadFileBytes(target), "precious");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.pdf", "target.pdf"}));
}

// Enciphering one object is the mirror of deciphering it: the stored bytes come back, the object is no
// longer plain, a second call changes nothing; the Encrypt dictionary is never enciphered.
TEST(PDFDocumentSave, EncryptIsTheMirrorOfDecrypt) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), ThreePageSource());
  for (const char* args : {"'' o 128 --use-aes=n", "'' o 40"}) {
    SCOPED_TRACE(args);
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), args, dir.File("e.pdf")));
    const std::string source = ReadFileBytes(dir.File("e.pdf"));
    TPDFDocument stored, d;
    ASSERT_TRUE(stored.LoadFromString(source));
    ASSERT_TRUE(d.LoadFromString(source));
    TPDFIndObj* info = d.GetInfoObject();
    ASSERT_NE(info, nullptr);
    const std::string cipher =
        PDFCast<TPDFString>(
            PDFCast<TPDFDictionary>(stored.FindObject(info->ObjectNumber, info->Generation)->GetObject())
                ->GetValue("Title"))
            ->Value;
    EXPECT_EQ(d.GetInformation("Title"), "Three pages");  // deciphers the information dictionary
    ASSERT_TRUE(info->Plain);
    auto title = [&] { return PDFCast<TPDFString>(PDFCast<TPDFDictionary>(info->Value)->GetValue("Title"))->Value; };
    info->Encrypt();
    EXPECT_FALSE(info->Plain);
    EXPECT_EQ(title(), cipher);
    info->Encrypt();
    EXPECT_EQ(title(), cipher);
    info->Decrypt();
    EXPECT_EQ(title(), "Three pages");
    auto* ref = PDFCast<TPDFIndRef>(d.Trailer()->GetValue("Encrypt", false));
    ASSERT_NE(ref, nullptr);
    TPDFIndObj* encrypt = d.FindObject(ref->RefObjectNumber, ref->RefGeneration);
    const std::string before = encrypt->GetText();
    encrypt->Decrypt();
    encrypt->Encrypt();
    EXPECT_EQ(encrypt->GetText(), before);
  }
}

// The members of object streams become objects of their own with table entries; the object streams and
// the cross-reference stream they needed are left out.
TEST(PDFDocumentSave, FullSaveOfObjectStreamsWritesEveryObjectPlainly) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), ThreePageSource());
  std::string ignored;
  ASSERT_TRUE(RunCapture(
      "qpdf --object-streams=generate " + ShellQuote(dir.File("plain.pdf")) + " " + ShellQuote(dir.File("packed.pdf")),
      ignored));
  const auto packed = QpdfOutput("--show-xref " + ShellQuote(dir.File("packed.pdf")));
  ASSERT_TRUE(packed.has_value());
  ASSERT_NE(packed->find("compressed"), std::string::npos);
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(ReadFileBytes(dir.File("packed.pdf"))));
  const std::string text = Saved(d);
  EXPECT_EQ(text.find("/ObjStm"), std::string::npos);
  EXPECT_EQ(text.find("/XRef"), std::string::npos);
  WriteFileBytes(dir.File("out.pdf"), text);
  const TCommandResult r = QpdfCheck(dir.File("out.pdf"));
  EXPECT_TRUE(CleanCheck(r)) << r.Output;
  const auto xref = QpdfOutput("--show-xref " + ShellQuote(dir.File("out.pdf")));
  ASSERT_TRUE(xref.has_value());
  EXPECT_EQ(xref->find(": compressed"), std::string::npos) << *xref;
  EXPECT_EQ(QpdfOffsets(dir.File("out.pdf")), WrittenOffsets(text));
  TPDFDocument again;
  ASSERT_TRUE(again.LoadFromString(text));
  EXPECT_EQ(again.PageCount(), 3);
  EXPECT_EQ(again.GetInformation("Title"), "Three pages");
}

// Reading an encrypted document deciphers objects in memory; an update still holds only what changed,
// for RC4 and for AES alike (whose enciphering differs each time).
TEST(PDFDocumentSave, UpdatesOfEncryptedDocumentsHoldOnlyTheChanges) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), ThreePageSource());
  for (const char* args : {"u o 128 --use-aes=n", "u o 128 --use-aes=y", "u o 256"}) {
    SCOPED_TRACE(args);
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), args, dir.File("e.pdf")));
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(dir.File("e.pdf"))));
    d.SetPassword("u");
    EXPECT_EQ(d.GetInformation("Title"), "Three pages");
    d.PageTree()->NotifyPageObject();
    const std::string unchanged = SavedInc(d);
    EXPECT_EQ(Subsections(unchanged), (std::vector<std::pair<int64_t, int64_t>>{{0, 1}}));
    TPDFIndObj* info = d.GetInfoObject();
    PDFCast<TPDFDictionary>(info->GetObject())->SetValue("Subject", d.Structure().NewString("Changed", skLiteral));
    const std::string changed = SavedInc(d);
    const auto written = WrittenOffsets(changed);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin()->first, info->ObjectNumber);
    WriteFileBytes(dir.File("inc.pdf"), changed);
    std::string out;
    ASSERT_TRUE(RunCapture("pdfinfo -upw u " + ShellQuote(dir.File("inc.pdf")), out));
    EXPECT_NE(out.find("Subject:         Changed"), std::string::npos) << out;
    EXPECT_NE(out.find("Title:           Three pages"), std::string::npos) << out;
  }
}

namespace {

// A one-page file of 300 x 400 points that shows "Hello World" in Helvetica: catalog 1, pages 2, page 3,
// content 4, font 5 (its dictionary's entries given). The content stream is the last object, its Length
// two short of the 43 bytes before "endstream" and "endobj xref" on one line; the file gives the table's
// offset `short` bytes before the table.
std::string ShortLengthFile(size_t shortBy,
                            const std::string& font = "/Type /Font /Subtype /Type1 /BaseFont /Helvetica") {
  std::string text = "%PDF-1.4\n";
  std::vector<size_t> offsets(6, 0);
  auto add = [&](int number, const std::string& body) {
    offsets[static_cast<size_t>(number)] = text.size();
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  add(3,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
  add(5, "<< " + font + " >>");
  offsets[4] = text.size();
  const std::string data = "BT /F1 24 Tf 40 300 Td (Hello World) Tj ET\n";
  text += "4 0 obj\n<< /Length " + std::to_string(data.size() - 2) + " >>\nstream\n" + data + "endstream\nendobj ";
  const size_t table = text.size();
  text += "xref\n0 6\n0000000000 65535 f \n";
  for (int n = 1; n <= 5; ++n) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[static_cast<size_t>(n)]);
    text += line;
  }
  text += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(table - shortBy) + "\n%%EOF\n";
  return text;
}

// The text pdftotext reads from the PDF text, blanks and line ends dropped; "(pdftotext failed)" when it
// fails.
std::string TextOf(const std::string& pdf) {
  TTempDir dir;
  WriteFileBytes(dir.File("in.pdf"), pdf);
  std::string text;
  if (!RunCapture("pdftotext -q " + ShellQuote(dir.File("in.pdf")) + " -", text)) return "(pdftotext failed)";
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\f') out += c;
  return out;
}

}  // namespace

// A stream whose Length is short and whose file gives the table's offset a few bytes early (inside
// "endstream") is read up to its "endstream", as other readers read it; the full save keeps its data.
TEST(PDFDocumentSave, StreamCutByAnEarlyTableOffsetIsRecovered) {
  for (size_t shortBy : {size_t{0}, size_t{2}, size_t{8}, size_t{12}, size_t{17}}) {
    const std::string file = ShortLengthFile(shortBy);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(file)) << shortBy;
    auto* stream = PDFCast<TPDFStream>(d.ResolveObject(4, 0));
    ASSERT_NE(stream, nullptr) << shortBy;
    EXPECT_EQ(stream->GetDecodedData(), "BT /F1 24 Tf 40 300 Td (Hello World) Tj ET\n") << shortBy;
    std::string saved;
    ASSERT_TRUE(d.SaveToString(saved)) << shortBy;
    TPDFDocument again;
    ASSERT_TRUE(again.LoadFromString(saved)) << shortBy;
    auto* kept = PDFCast<TPDFStream>(again.ResolveObject(4, 0));
    ASSERT_NE(kept, nullptr) << shortBy;
    EXPECT_EQ(kept->GetDecodedData(), stream->GetDecodedData()) << shortBy;
    if (ToolAvailable("pdftotext")) {
      EXPECT_EQ(TextOf(saved), "HelloWorld") << shortBy;
    }
  }
}

// A font dictionary with a stray token keeps the entries after it, as other readers read it: the saved
// file still shows the page's text in its font.
TEST(PDFDocumentSave, FontDictionaryPastABadTokenKeepsItsEntries) {
  const char* fonts[] = {
      "/BaseFont /Helvetica ) /Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding",
      "/BaseFont /Helvetica } /Type /Font /Subtype /Type1",
      "/BaseFont /Helvetica Bold /Type /Font /Subtype /Type1",
      "/BaseFont /Helvetica /Encoding WinAnsiEncoding /Type /Font /Subtype /Type1",
  };
  for (const char* font : fonts) {
    const std::string file = ShortLengthFile(0, font);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(file)) << font;
    auto* dict = PDFCast<TPDFDictionary>(d.ResolveObject(5, 0));
    ASSERT_NE(dict, nullptr) << font;
    EXPECT_EQ(FlatEntry(dict, "Subtype"), "/Type1") << font;
    EXPECT_EQ(FlatEntry(dict, "Type"), "/Font") << font;
    EXPECT_EQ(FlatEntry(dict, "BaseFont"), "/Helvetica") << font;
    std::string saved;
    ASSERT_TRUE(d.SaveToString(saved)) << font;
    if (ToolAvailable("pdftotext")) {
      EXPECT_EQ(TextOf(saved), "HelloWorld") << font;
    }
    if (ToolAvailable("pdffonts")) {
      const auto fontsText = RunWithInputFile("pdffonts", saved, true);
      ASSERT_TRUE(fontsText.has_value()) << font;
      EXPECT_NE(fontsText->find("Helvetica"), std::string::npos) << *fontsText;
      EXPECT_NE(fontsText->find("Type 1"), std::string::npos) << *fontsText;
    }
  }
}

// An object of a generation above 65535 (a table entry holds five digits, and qpdf reads such a file as
// it stands) is written with the same generation in its header and in its table entry, so that qpdf
// finds the table sound instead of rebuilding it; its references still find it.
TEST(PDFDocumentSave, AGenerationAbove65535IsTheSameInHeaderAndTable) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 65536 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 65536);
  b.Add(3, "<< /Type /Page /Parent 2 65536 R /MediaBox [0 0 200 100] >>");
  b.EndSection("/Root 1 0 R");
  TTempDir dir;
  const std::string source = dir.File("source.pdf");
  WriteFileBytes(source, b.Text());
  ASSERT_TRUE(CleanCheck(QpdfCheck(source))) << QpdfCheck(source).Output;
  for (const bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(b.Text()));
    ASSERT_EQ(d.PageTree()->PageCount(), 1);
    // The node is changed, so that the update writes it too.
    auto* node = PDFCast<TPDFDictionary>(d.FindObject(2, 65536)->GetObject());
    ASSERT_NE(node, nullptr);
    node->SetValue("KVLChanged", d.Structure().NewBoolean(true));
    const std::string text = incremental ? SavedInc(d) : Saved(d);
    ASSERT_NE(text.rfind("2 65536 obj"), std::string::npos);
    const auto written = WrittenOffsets(text);
    ASSERT_EQ(written.count(2), 1u);
    EXPECT_EQ(text.compare(static_cast<size_t>(written.at(2)), 12, "2 65536 obj\n"), 0);
    const std::string path = dir.File("saved.pdf");
    WriteFileBytes(path, text);
    const TCommandResult check = QpdfCheck(path);
    EXPECT_TRUE(CleanCheck(check)) << check.Output;
    EXPECT_EQ(QpdfOutput("--show-npages " + ShellQuote(path)).value_or(""), "1\n");
    // The table names the generation of the header.
    const std::string xref = QpdfOutput("--show-xref " + ShellQuote(path)).value_or("");
    EXPECT_NE(xref.find("2/65536: uncompressed"), std::string::npos) << xref;
  }
}

// A generation no table line can hold (100000, given by a cross-reference stream): a full save writes
// the object as generation 0, in its header, its table entry and every reference to it alike (it wrote
// 99999 in the table under a header of 100000), also when the save enciphers it; an update that would
// write it, whose older references keep the old number, is refused.
TEST(PDFDocumentSave, AGenerationBeyondFiveDigitsIsRenumberedWithItsReferences) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string objects[] = {
      "1 0 obj\n<< /Type /Catalog /Pages 2 100000 R >>\nendobj\n",
      "2 100000 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
      "3 0 obj\n<< /Type /Page /Parent 2 100000 R /MediaBox [0 0 200 100] /Contents 4 100000 R >>\nendobj\n",
      "4 100000 obj\n<< /Length 5 >>\nstream\n0 0 m\nendstream\nendobj\n",
  };
  std::string text = "%PDF-1.5\n";
  std::string rows = std::string("\0\0\0\0\0\xFF\xFF\xFF", 8);
  auto be = [](uint64_t v, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  for (const std::string& o : objects) {
    const int generation = o.find(" 100000 obj") != std::string::npos ? 100000 : 0;
    rows += be(1, 1) + be(text.size(), 4) + be(generation, 3);
    text += o;
  }
  const size_t section = text.size();
  rows += be(1, 1) + be(section, 4) + be(0, 3);
  text += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 3] /Root 1 0 R /Length " + std::to_string(rows.size()) +
          " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
  TTempDir dir;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "enciphered" : "plain");
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(text));
    ASSERT_EQ(d.PageTree()->PageCount(), 1);
    // An update that does not write the object needs no line for it; one that writes it is refused.
    std::string update;
    EXPECT_TRUE(d.SaveIncToString(update));
    auto* node = PDFCast<TPDFDictionary>(d.FindObject(2, 100000)->GetObject());
    ASSERT_NE(node, nullptr);
    node->SetValue("KVLChanged", d.Structure().NewBoolean(true));
    EXPECT_FALSE(d.SaveIncToString(update));
    if (encrypted) ASSERT_TRUE(d.Encrypt("owner", "user", 2, 0xFF, 0xFF));
    const std::string saved = Saved(d);
    // Looked for as numbers of references, headers and table lines: the enciphered file's hex
    // strings (its /ID, /O and /U) may hold any run of digits.
    for (const char* number : {" 100000 R", " 100000 obj", " 99999 n", " 99999 R", " 99999 obj"})
      EXPECT_EQ(saved.find(number), std::string::npos) << number;
    EXPECT_NE(saved.find("/Pages 2 0 R"), std::string::npos);
    const std::string path = dir.File("saved.pdf");
    WriteFileBytes(path, saved);
    const TCommandResult check = RunCommand("sh -c 'qpdf --password=user --check \"$0\" 2>&1' " + ShellQuote(path));
    EXPECT_TRUE(CleanCheck(check)) << check.Output;
    const std::string xref = QpdfOutput("--password=user --show-xref " + ShellQuote(path)).value_or("");
    EXPECT_NE(xref.find("2/0: uncompressed"), std::string::npos) << xref;
    EXPECT_NE(xref.find("4/0: uncompressed"), std::string::npos) << xref;
    // The content stream is still found and, enciphered, still deciphers to its data.
    const std::string content =
        QpdfOutput("--password=user --show-object=4 --filtered-stream-data " + ShellQuote(path)).value_or("");
    EXPECT_EQ(content, "0 0 m") << content;
  }
}

// An update of a linearized file whose sections are cross-reference streams names at least the Size of
// the file it extends and one more than its highest number, which may be a number the document holds
// no object for; qpdf finds the update sound.
TEST(PDFDocumentSave, UpdateOfALinearizedFileKeepsItsSize) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), ThreePageSource());
  ASSERT_TRUE(QpdfOutput("--linearize --object-streams=generate " + ShellQuote(dir.File("plain.pdf")) + " " +
                         ShellQuote(dir.File("linearized.pdf"))));
  const std::string source = ReadFileBytes(dir.File("linearized.pdf"));
  // The highest number the file holds, and the Size its newest section names.
  int64_t highest = 0;
  {
    std::istringstream lines(QpdfOutput("--show-xref " + ShellQuote(dir.File("linearized.pdf"))).value_or(""));
    for (std::string line; std::getline(lines, line);) highest = std::max<int64_t>(highest, std::atoll(line.c_str()));
  }
  ASSERT_GT(highest, 0);
  auto sizeOf = [](const std::string& text, size_t from) {
    const size_t at = text.find("/Size ", from);
    return at == std::string::npos ? int64_t{-1} : std::atoll(text.c_str() + at + 6);
  };
  const size_t startxref = source.rfind("startxref");
  const int64_t loadedSize = sizeOf(source, static_cast<size_t>(std::atoll(source.c_str() + startxref + 10)));
  ASSERT_GT(loadedSize, 0);

  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(source));
  TPDFIndObj* info = d.GetInfoObject();
  ASSERT_NE(info, nullptr);
  PDFCast<TPDFDictionary>(info->GetObject())->SetValue("Subject", d.Structure().NewString("Changed", skLiteral));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first update" : "second update");
    const std::string text = SavedInc(d);
    const int64_t size = sizeOf(text, text.rfind("trailer"));
    EXPECT_GE(size, loadedSize);
    EXPECT_GT(size, highest);
    const std::string path = dir.File("updated.pdf");
    WriteFileBytes(path, text);
    const TCommandResult check = QpdfCheck(path);
    EXPECT_TRUE(CleanCheck(check)) << check.Output;
  }
}

// The saves of encrypted documents write only what opens as the loaded file opens:
// - A file whose trailer names its ID array through a reference (poppler and mutool read it, qpdf refuses
//   the empty password): reading its identifier once made a new ID, and the save a file no reader
//   opened. The ID stays; the output opens in poppler and mutool with its text and the same first ID.
// - An ID or a U entry changed in memory after the keys were taken from them: the output would name
//   other keys than those its objects are enciphered with; every save fails and writes nothing.
// - A damaged Encrypt dictionary that leaves the content plain (opened with no keys, as poppler opens
//   it): written as stored, with its entries, and read as the loaded file is read.
TEST(PDFDocumentSave, ASaveWhoseOutputWouldNotLoadFails) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext") || !ToolAvailable("mutool"))
    GTEST_SKIP() << "qpdf, pdftotext or mutool missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), target = dir.File("target.pdf");
  WriteFileBytes(plain, DamagedPlainEncryptionFile(false));
  auto text = [](const std::string& file) {
    return std::make_pair(RunCommand("pdftotext -q " + ShellQuote(file) + " -").Output,
                          RunCommand("mutool draw -q -F txt -o - " + ShellQuote(file) + " 1 2>/dev/null").Output);
  };
  for (const char* cipher : {"'' owner 128 --use-aes=n", "'' owner 128 --use-aes=y"}) {
    SCOPED_TRACE(cipher);
    const std::string encrypted = dir.File("encrypted.pdf"), input = dir.File("indirect-id.pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, cipher, encrypted));
    const std::string indirect = WithIndirectID(ReadFileBytes(encrypted));
    ASSERT_FALSE(indirect.empty());
    WriteFileBytes(input, indirect);
    // The shape: poppler and mutool read the page, qpdf refuses the empty password.
    EXPECT_NE(text(input).first.find("Hello plain"), std::string::npos);
    EXPECT_NE(text(input).second.find("Hello plain"), std::string::npos);
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(input)).ExitCode, 2);
    {
      TPDFDocument d;
      ASSERT_TRUE(d.LoadFromString(indirect));
      ASSERT_TRUE(d.PasswordAccepted());
      const std::string id = d.GetDocumentIdentifier(0, 0);
      EXPECT_EQ(id, d.Encryption().FirstID);
      ASSERT_TRUE(d.SaveToFile(target));
      const auto [poppler, mutool] = text(target);
      EXPECT_NE(poppler.find("Hello plain"), std::string::npos) << poppler;
      EXPECT_NE(mutool.find("Hello plain"), std::string::npos) << mutool;
      TPDFDocument reread;
      ASSERT_TRUE(reread.LoadFromString(ReadFileBytes(target)));
      EXPECT_EQ(reread.Encryption().FirstID, id);
    }
    // Entries changed after the keys were taken: nothing is written.
    for (const bool changeId : {true, false}) {
      SCOPED_TRACE(changeId ? "ID changed" : "U changed");
      WriteFileBytes(target, "old bytes");
      TPDFDocument d;
      TFileStream stream(encrypted);
      ASSERT_TRUE(d.LoadFromStream(stream));
      ASSERT_TRUE(d.PasswordAccepted());
      EXPECT_EQ(d.PageCount(), 1);
      if (changeId) {
        PDFCast<TPDFString>(d.GetID()->GetItem(0))->Value = std::string(16, 'x');
      } else {
        auto* encrypt = PDFCast<TPDFDictionary>(d.Trailer()->GetValue("Encrypt", true));
        ASSERT_NE(encrypt, nullptr);
        encrypt->SetValue("U", d.Structure().NewString(std::string(32, 'u'), skHex));
      }
      EXPECT_FALSE(d.SaveToFile(target));
      std::string saved = "x";
      EXPECT_FALSE(d.SaveToString(saved));
      EXPECT_EQ(saved, "");
      TMemoryStream memory;
      EXPECT_FALSE(d.SaveToStream(memory));
      EXPECT_EQ(memory.Data(), "");
      EXPECT_FALSE(d.SaveIncToFile(target));
      EXPECT_EQ(ReadFileBytes(target), "old bytes");
    }
  }
  // Opened without keys: saved as stored, read as the loaded file is.
  const std::string damaged = dir.File("damaged.pdf");
  WriteFileBytes(damaged, DamagedPlainEncryptionFile());
  EXPECT_NE(text(damaged).first.find("Hello plain"), std::string::npos);
  EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(damaged)).ExitCode, 2);
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(DamagedPlainEncryptionFile()));
  ASSERT_TRUE(d.PasswordAccepted());
  ASSERT_TRUE(d.SaveToFile(target));
  EXPECT_NE(text(target).first.find("Hello plain"), std::string::npos);
  TPDFDocument reread;
  ASSERT_TRUE(reread.LoadFromString(ReadFileBytes(target)));
  EXPECT_EQ(reread.Encryption().U, d.Encryption().U);
}
