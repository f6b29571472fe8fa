// What every export shares: the path checks and their codes, the two forms of the path, the file's
// attributes during and after a call, the answers of the blank document for files that do not load, the
// size limit of the page width, the visibility of the four libraries' symbols, and the libraries they
// leave to be loaded on first use.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/facade/uKavrel.h"
#include "libs/contract/uExportContract.h"
#include "libs/merrin/Merrin.h"
#include "libs/ostrel/Ostrel.h"
#include "libs/pallow/Pallow.h"
#include "libs/wendak/Wendak.h"
#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"
#include "tests/libs/ExportTable.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using TIntExport = int (*)(const char*);

// One page of the given media box, with title T and author A.
std::string OnePage(const std::string& media = "0 0 612 792") {
  return OnePageDocument("/MediaBox [" + media + "]", "", {{4, "<< /Title (T) /Author (A) >>"}}, "/Info 4 0 R");
}

}  // namespace

TEST(ExportContract, PathChecks) {
  TTempDir dir;
  std::filesystem::create_directory(dir.File("folder.pdf"));
  WriteFileBytes(dir.File("plain.txt"), OnePage());
  ASSERT_EQ(::mkfifo(dir.File("fifo.pdf").c_str(), 0600), 0);
  struct TPathCase {
    const char* name;
    std::string path;
    const char* expected;
  };
  const TPathCase cases[] = {
      {"missing", dir.File("missing.pdf"), "9001"},
      {"missing without .PDF", dir.File("missing.txt"), "9001"},
      {"folder named .pdf", dir.File("folder.pdf"), "9001"},
      {"fifo named .pdf", dir.File("fifo.pdf"), "9001"},
      {"empty", "", "9001"},
      {"without .PDF", dir.File("plain.txt"), "9002"},
  };
  for (const TExportEntry& e : AllExports()) {
    for (const TPathCase& c : cases) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(CallExport(e, c.path.c_str()), c.expected) << e.Name << ": " << c.name;
      // Wall time, as a FIFO would block the call without spending CPU; a refusal takes microseconds, so five
      // seconds is no bound on its cost, only on a wait that must not happen.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << e.Name << ": " << c.name;
    }
    EXPECT_EQ(CallExport(e, nullptr), "9001") << e.Name;
  }
}

// The layout answers of a page whose MediaBox has no area are those of the Letter page drawn for it.
TEST(ExportContract, APageBoxWithoutAreaMeasuresAsLetter) {
  TTempDir dir;
  for (const char* media : {"0 0 0 0", "0 0 300 0"}) {
    const std::string path = dir.File("empty.pdf");
    WriteFileBytes(path, OnePage(media));
    EXPECT_EQ(GetPDFPageWidth(path.c_str()), 612) << media;
    EXPECT_EQ(GetPDFPageHeight(path.c_str()), 792) << media;
    EXPECT_EQ(GetPDFFormat(path.c_str()), 1) << media;
  }
}

TEST(ExportContract, ExtensionIsASubstringOfThePath) {
  TTempDir dir;
  std::filesystem::create_directory(dir.File("in.pdf.d"));
  const std::string inFolder = dir.File("in.pdf.d/doc.bin");
  const std::string backup = dir.File("doc.PDF.txt");
  WriteFileBytes(inFolder, OnePage("0 0 200 100"));
  WriteFileBytes(backup, OnePage("0 0 200 100"));
  for (const std::string& path : {inFolder, backup}) {
    EXPECT_EQ(GetPDFPageWidth(path.c_str()), 200) << path;
    EXPECT_STREQ(GetPDFTitle(path.c_str()), "T") << path;
  }
}

TEST(ExportContract, LeadingBlanksPassOnlyTheTrimmedCheck) {
  TTempDir dir;
  WriteFileBytes(dir.File("doc.pdf"), OnePage("0 0 200 100") + "/BaseFont /X\n");
  // A relative path with a blank in front: the trimmed form names the file, the given form does not.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const char* path = " doc.pdf";
  EXPECT_STREQ(GetPDFTitle(path), "9001");
  EXPECT_STREQ(GetPDFSubject(path), "9001");
  // The load uses the given path and fails: the blank document answers.
  EXPECT_STREQ(GetPDFAuthor(path), "");
  EXPECT_STREQ(GetPDFVersion(path), "1.4");
  EXPECT_EQ(GetPDFPageHeight(path), 792);
  EXPECT_EQ(GetPDFPageCount(path), 1);
  // The size check of the page width takes the given path too: its size cannot be read.
  EXPECT_EQ(GetPDFPageWidth(path), 0);
  // The raw read uses the given path and fails.
  EXPECT_EQ(GetPDFImages(path), 0);
  EXPECT_STREQ(GetPDFeFonts(path), "");
  // Without the blank every export finds the file.
  EXPECT_STREQ(GetPDFTitle("doc.pdf"), "T");
  EXPECT_STREQ(GetPDFeFonts("doc.pdf"), "X");
  std::filesystem::current_path(cwd);
}

TEST(ExportContract, FilesThatDoNotLoadAnswerFromTheBlankDocument) {
  TTempDir dir;
  for (const char* content : {"", "just some text, no PDF at all\n"}) {
    const std::string path = dir.File("nopdf.pdf");
    WriteFileBytes(path, content);
    EXPECT_STREQ(GetPDFVersion(path.c_str()), "1.4");
    EXPECT_STREQ(GetPDFTitle(path.c_str()), "");
    EXPECT_STREQ(GetPDFCreator(path.c_str()), kDefaultProducerText);
    EXPECT_STREQ(GetPDFCreatedWith(path.c_str()), kDefaultProducerText);
    EXPECT_EQ(std::string(GetPDFCreDateTime(path.c_str())).rfind("D:", 0), 0u);
    EXPECT_EQ(GetPDFPageCount(path.c_str()), 1);
    EXPECT_EQ(GetPDFbmCount(path.c_str()), 0);
    EXPECT_EQ(GetPDFffCount(path.c_str()), 0);
    EXPECT_EQ(GetPDFPageWidth(path.c_str()), 612);
    EXPECT_EQ(GetPDFPageHeight(path.c_str()), 792);
    EXPECT_EQ(GetPDFFormat(path.c_str()), 1);
    EXPECT_EQ(GetPDFLayerCount(path.c_str()), 1);
    for (TIntExport f :
         {GetPDFPrintA, GetPDFCopyA, GetPDFChangeA, GetPDFCommentA, GetPDFFFieldA, GetPDFContentA, GetPDFDocAssemblyA})
      EXPECT_EQ(f(path.c_str()), 1);
    for (TIntExport f : {GetPDFUPassw, GetPDFMPassw, GetPDFSecMethod, GetPDFEncLevel}) EXPECT_EQ(f(path.c_str()), 0);
  }
}

TEST(ExportContract, MerrinTextsShareOneBuffer) {
  TTempDir dir;
  const std::string path = dir.File("doc.pdf");
  WriteFileBytes(path, OnePage());
  const char* title = GetPDFTitle(path.c_str());
  EXPECT_STREQ(title, "T");
  GetPDFAuthor(path.c_str());
  EXPECT_STREQ(title, "A");
}

TEST(ExportContract, AttributesAreRestored) {
  TTempDir dir;
  const std::string path = dir.File("locked.pdf");
  WriteFileBytes(path, OnePage());
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  for (const TExportEntry& e : AllExports()) {
    CallExport(e, path.c_str());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << e.Name;
  }
  // During the call the file is writable for its owner (attributes 32), and an exception leaving the
  // work restores the read-only state.
  bool writableInside = false;
  EXPECT_THROW(
      {
        exports::TAttributeGuard guard(path);
        struct stat st;
        ::stat(path.c_str(), &st);
        writableInside = (st.st_mode & S_IWUSR) != 0;
        throw std::runtime_error("failure inside the call");
      },
      std::runtime_error);
  EXPECT_TRUE(writableInside);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // The engine steps catch what the question raises and still restore.
  EXPECT_EQ(exports::EngineInteger(path.c_str(), exports::TPathForm::Trimmed,
                                   [](TKavrel&) -> int32_t { throw std::runtime_error("question failed"); }),
            0);
  EXPECT_STREQ(exports::EngineText(path.c_str(), exports::TPathForm::Given,
                                   [](TKavrel&) -> std::string { throw std::runtime_error("question failed"); }),
               "9999");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ::chmod(path.c_str(), 0644);
}

TEST(ExportContract, PathsInUtf8AndInWindows1252) {
  // Files are named in UTF-8, as shells and file choosers name them. A path names a file by its bytes as
  // given; only when no file has those bytes are they read as Windows-1252. A file whose name is the
  // Windows-1252 bytes themselves (not UTF-8) wins over the UTF-8 reading of those bytes.
  TTempDir dir;
  const std::string cafeUtf8 = dir.File("caf\xC3\xA9.pdf"), cafeAnsi = dir.File("caf\xE9.pdf");
  const std::string omegaUtf8 = dir.File("\xCE\xA9.pdf");
  const std::string bothUtf8 = dir.File("cr\xC3\xA8me.pdf"), bothAnsi = dir.File("cr\xE8me.pdf");
  WriteFileBytes(cafeUtf8, OnePage("0 0 200 100") + "/BaseFont /Cafe\n");
  WriteFileBytes(omegaUtf8, OnePage("0 0 300 100") + "/BaseFont /Omega\n");
  WriteFileBytes(bothUtf8, OnePage("0 0 400 100") + "/BaseFont /Utf8\n");
  WriteFileBytes(bothAnsi, OnePage("0 0 500 100") + "/BaseFont /Ansi\n");
  ASSERT_EQ(::chmod(cafeUtf8.c_str(), 0444), 0);
  struct TCase {
    const char* name;
    std::string path;
    int width;  // 0: no such file
    const char* fonts;
  };
  const TCase cases[] = {
      {"UTF-8 bytes of a UTF-8 name", cafeUtf8, 200, "Cafe"},
      {"Windows-1252 bytes of a UTF-8 name", cafeAnsi, 200, "Cafe"},
      {"UTF-8 name outside Windows-1252", omegaUtf8, 300, "Omega"},
      {"that name as the programs send it", dir.File("?.pdf"), 0, ""},
      {"UTF-8 bytes where both names exist", bothUtf8, 400, "Utf8"},
      {"Windows-1252 bytes where both names exist", bothAnsi, 500, "Ansi"},
  };
  for (const TCase& c : cases) {
    const char* path = c.path.c_str();
    if (c.width == 0) {
      EXPECT_STREQ(GetPDFTitle(path), "9001") << c.name;
      EXPECT_EQ(GetPDFImages(path), 9001) << c.name;
      continue;
    }
    EXPECT_STREQ(GetPDFTitle(path), "T") << c.name;
    EXPECT_EQ(GetPDFPageWidth(path), c.width) << c.name;  // the size check finds the file too
    EXPECT_EQ(GetPDFPageHeight(path), 100) << c.name;
    EXPECT_STREQ(GetPDFeFonts(path), c.fonts) << c.name;
  }
  // The attributes of the file found are the ones set and restored.
  struct stat st;
  ASSERT_EQ(::stat(cafeUtf8.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ::chmod(cafeUtf8.c_str(), 0644);
}

TEST(ExportContract, PageWidthSizeLimit) {
  TTempDir dir;
  const std::string below = dir.File("below.pdf"), at = dir.File("at.pdf");
  for (const auto& [path, size] : {std::pair{below, 25599999ul}, std::pair{at, 25600000ul}}) {
    // A small PDF file followed by padding up to the size; the padding is a comment line.
    std::string content = OnePage("0 0 300 400");
    content += "%";
    content.resize(size - 1, 'x');
    content += "\n";
    WriteFileBytes(path, content);
  }
  EXPECT_EQ(GetPDFPageWidth(below.c_str()), 300);
  EXPECT_EQ(GetPDFPageWidth(at.c_str()), 9101);
  EXPECT_EQ(GetPDFPageHeight(at.c_str()), 400);
}

TEST(ExportContract, CountOccurrences) {
  using exports::CountOccurrences;
  EXPECT_EQ(CountOccurrences("aa", "aaaa"), 2);
  EXPECT_EQ(CountOccurrences("aa", "aaa"), 1);
  EXPECT_EQ(CountOccurrences("", "abc"), 0);
  EXPECT_EQ(CountOccurrences("a", ""), 0);
  EXPECT_EQ(CountOccurrences("ab", "xabyabzab"), 3);
}

TEST(ExportContract, EachLibraryExportsOnlyItsFunctions) {
  std::map<std::string, std::vector<std::string>> libraries;
  for (const TExportEntry& e : AllExports()) libraries[e.Library].push_back(e.Name);
  ASSERT_EQ(libraries.size(), 4u);
  for (const auto& [name, functions] : libraries) {
    const std::string file = std::string(KAVREL_LIB_DIR) + "/lib" + name + ".so";
    if (ToolAvailable("nm")) {
      std::string out;
      ASSERT_TRUE(RunCapture("nm -D --defined-only " + ShellQuote(file) + " | awk '{print $3}' | sort", out));
      std::vector<std::string> expected = functions;
      std::sort(expected.begin(), expected.end());
      std::string joined;
      for (const std::string& f : expected) joined += f + "\n";
      EXPECT_EQ(out, joined) << name;
    }
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    for (const std::string& f : functions) EXPECT_NE(::dlsym(handle, f.c_str()), nullptr) << name << " " << f;
    EXPECT_EQ(::dlsym(handle, "_ZN6kavrel7TKavrelC1Ev"), nullptr) << name;
    ::dlclose(handle);
  }
}

// The libraries only some questions need are loaded on their first use (platform/pfLazyLibrary.h), never
// with an information library: a caller that loads one for a single call pays for none of them.
TEST(ExportContract, NoLibraryLoadedOnFirstUseIsNeededAtStartUp) {
  if (!ToolAvailable("readelf")) GTEST_SKIP() << "readelf is missing";
  const char* const lazy[] = {"libfreetype", "libfontconfig", "libjpeg",  "libpng",  "libbrotli", "libexpat",
                              "libxml2",     "libcrypto",     "libcairo", "libtiff", "libopenjp2"};
  for (const char* name : {"Merrin", "Wendak", "Ostrel", "Pallow"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(KAVREL_LIB_DIR) + "/lib" + name + ".so";
    std::string out;
    ASSERT_TRUE(RunCapture("readelf -d " + ShellQuote(file) + " | grep NEEDED", out));
    EXPECT_NE(out.find("libc.so"), std::string::npos) << out;
    for (const char* library : lazy) EXPECT_EQ(out.find(std::string("[") + library), std::string::npos) << out;
  }
}

// Each library's document of its answers lies beside the library as built (and so beside an installed
// one): it names every function of the library and the codes it answers, and reads as our own text.
TEST(ExportContract, EachLibraryHasItsDocumentBesideIt) {
  const struct {
    const char* Library;
    const void* Function;
    std::vector<const char*> Codes;
  } libraries[] = {
      {"Merrin", reinterpret_cast<const void*>(&GetPDFTitle), {"9001", "9002", "9999"}},
      {"Wendak", reinterpret_cast<const void*>(&GetPDFPrintA), {"9001", "9002"}},
      {"Ostrel", reinterpret_cast<const void*>(&GetPDFPageCount), {"9001", "9002"}},
      {"Pallow", reinterpret_cast<const void*>(&GetPDFPageWidth), {"9001", "9002", "9101"}},
  };
  auto lower = [](std::string name) {
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return name;
  };
  for (const auto& library : libraries) {
    SCOPED_TRACE(library.Library);
    const std::string folder = FolderOf(ModuleFileNameOf(library.Function));
    ASSERT_NE(folder.find("lib"), std::string::npos) << folder;
    const std::string document = folder + library.Library + ".txt";
    ASSERT_TRUE(FileExistsUtf8(document)) << document;
    const std::string text = ReadFileBytes(document);
    EXPECT_EQ(text, ReadFileBytes(std::string(KAVREL_SOURCE_DIR) + "/libs/" + lower(library.Library) + "/" +
                                  library.Library + ".txt"))
        << "the copy beside the library is the source's";
    for (const TExportEntry& e : AllExports()) {
      if (std::string(e.Library) == library.Library) {
        EXPECT_NE(text.find(e.Name), std::string::npos) << e.Name;
      }
    }
    for (const char* code : library.Codes) EXPECT_NE(text.find(code), std::string::npos) << code;
    EXPECT_NE(text.find("CANNOT BE READ"), std::string::npos) << "what a file that does not load answers";
    for (const char* word : {"specification", "Specification", "Part "})
      EXPECT_EQ(text.find(word), std::string::npos) << word;
  }
}
