// A file of more than 2 GiB: a stream of 2.2 GB of zeros, with the page tree, the information dictionary
// and the cross-reference section after it, so every offset the answers need lies beyond 32 bits. The
// file is sparse (its zeros are a hole), so it costs no disk space; the test skips where the file system
// cannot hold such a file. The answers must be those of any small file, and cost what they read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "libs/merrin/Merrin.h"
#include "libs/ostrel/Ostrel.h"
#include "libs/pallow/Pallow.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"

using namespace kavrel;

namespace {

constexpr int64_t kHoleSize = 2200000000;

// A sparse temporary file made of head, a hole of kHoleSize zeros and a tail; removed at the end of its
// life. Path() is empty when the file system could not make it sparse.
class TSparseFile {
 public:
  TSparseFile(const std::string& head, const std::string& tail) {
    std::string name = GetTempPathUtf8() + "kavrel-large-XXXXXX.pdf";
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return;
    FPath = name;
    const off_t end = static_cast<off_t>(head.size()) + kHoleSize;
    bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) && ::ftruncate(fd, end) == 0 &&
              ::lseek(fd, end, SEEK_SET) == end &&
              ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
    struct stat st;
    // A file system without holes would have written the zeros: 64 MiB of blocks at most.
    ok = ok && ::fstat(fd, &st) == 0 && static_cast<int64_t>(st.st_blocks) * 512 < (int64_t{64} << 20);
    ::close(fd);
    if (!ok) {
      ::unlink(FPath.c_str());
      FPath.clear();
    }
  }
  ~TSparseFile() {
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }
  TSparseFile(const TSparseFile&) = delete;
  TSparseFile& operator=(const TSparseFile&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

struct TLargeFile {
  std::string Head, Tail;
  int64_t InfoOffset = 0;
};

// The stream first, then catalog, pages, page and information, then a classic cross-reference table.
TLargeFile MakeLargeFile() {
  TLargeFile f;
  f.Head = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Length " + std::to_string(kHoleSize) + " >>\nstream\n";
  const int64_t base = static_cast<int64_t>(f.Head.size()) + kHoleSize;
  int64_t offsets[6] = {};
  offsets[1] = static_cast<int64_t>(f.Head.find("1 0 obj"));
  f.Tail = "\nendstream\nendobj\n";
  const char* bodies[] = {nullptr,
                          nullptr,
                          "<< /Type /Catalog /Pages 3 0 R >>",
                          "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 595 842] >>",
                          "<< /Title (Beyond Two GiB) /Author (Sparse) >>"};
  for (int n = 2; n <= 5; ++n) {
    offsets[n] = base + static_cast<int64_t>(f.Tail.size());
    f.Tail += std::to_string(n) + " 0 obj\n" + bodies[n] + "\nendobj\n";
  }
  f.InfoOffset = offsets[5];
  const int64_t section = base + static_cast<int64_t>(f.Tail.size());
  f.Tail += "xref\n0 6\n0000000000 65535 f \n";
  for (int n = 1; n <= 5; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offsets[n]));
    f.Tail += line;
  }
  f.Tail += "trailer\n<< /Size 6 /Root 2 0 R /Info 5 0 R >>\n";
  f.Tail += "startxref\n" + std::to_string(section) + "\n%%EOF\n";
  return f;
}

double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

TEST(LargeFile, AnswersBeyondTwoGiBCostWhatTheyRead) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "a 32-bit address space cannot map the file";
  const TLargeFile made = MakeLargeFile();
  TSparseFile file(made.Head, made.Tail);
  if (file.Path().empty()) GTEST_SKIP() << "the temporary folder cannot hold a sparse file";
  const char* path = file.Path().c_str();
  const double start = CpuSeconds();

  // The engine: the objects lie beyond 32 bits and load without a rebuild.
  {
    TKavrel facade;
    ASSERT_EQ(facade.LoadFromFile(Utf8ToWide(file.Path())), 1);
    TPDFDocument& d = facade.Document();
    EXPECT_FALSE(d.Rebuilt());
    ASSERT_NE(d.FindObject(5, 0), nullptr);
    EXPECT_EQ(d.FindObject(5, 0)->Offset, made.InfoOffset);
    EXPECT_GT(d.StartXRef(), int64_t{INT32_MAX});
    std::string title;
    facade.GetInformation(2, title);
    EXPECT_EQ(title, "Beyond Two GiB");
    EXPECT_EQ(facade.PageCount(), 1);
    EXPECT_EQ(facade.PageWidth(), 595);
    EXPECT_EQ(facade.PageHeight(), 842);
  }

  // The exports.
  EXPECT_STREQ(GetPDFTitle(path), "Beyond Two GiB");
  EXPECT_STREQ(GetPDFAuthor(path), "Sparse");
  EXPECT_STREQ(GetPDFVersion(path), "1.5");
  EXPECT_EQ(GetPDFPageCount(path), 1);
  EXPECT_EQ(GetPDFPageHeight(path), 842);
  EXPECT_EQ(GetPDFFormat(path), 1);
  // The size limit of the page width answers before any load.
  EXPECT_EQ(GetPDFPageWidth(path), 9101);

  // Reading the whole file (copying, digesting or scanning it) would take many seconds.
  // Took 0.02 s of CPU under the sanitizers on a busy machine: 278x headroom.
  EXPECT_CPU_TAKEN_WITHIN(CpuSeconds() - start, 5.0);
}
