// The facade's direct-access methods: the checks of handles and references (handle 0, closed handles,
// references of another handle, page numbers out of range, rotation angles), pages moved, hidden, added,
// resized and rotated and information set, then saved as an update appended to the file or as a complete
// new file that qpdf and pdftotext judge, files encrypted by qpdf edited and saved both ways, and the
// saves that must not happen (onto an open file, over a file that changed) keeping the handle open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/facade/uKavrel.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/GhostscriptEPS.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string Information(TKavrel& k, TKavrelHandle h, const std::string& key) {
  std::string text = "stale";
  k.DAGetInformation(h, key, text);
  return text;
}

std::string Content(TKavrel& k, TKavrelHandle h, int32_t page) {
  std::string text = "stale";
  k.DAGetPageContent(h, page, text);
  return text;
}

// The "Page k" numbers of the pages in order, read through the handle (0 for a page without such text).
std::vector<int32_t> Order(TKavrel& k, TKavrelHandle h) {
  std::vector<int32_t> out;
  const int32_t count = k.DAGetPageCount(h);
  for (int32_t n = 1; n <= count && n <= 100; ++n) {
    const std::string text = Content(k, h, k.DAFindPage(h, n));
    const size_t at = text.find("(Page ");
    out.push_back(at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6));
  }
  return out;
}

// The text of one page as `pdftotext -f n -l n` gives it, "Page k" as k.
int32_t PdftotextPage(const std::string& path, int32_t n, const std::string& password = "") {
  const std::string pw = password.empty() ? "" : "-upw " + ShellQuote(password) + " ";
  const std::string range = "-f " + std::to_string(n) + " -l " + std::to_string(n) + " ";
  const TCommandResult r = RunCommand("pdftotext " + pw + range + ShellQuote(path) + " - 2>/dev/null");
  const size_t at = r.Output.find("Page ");
  return at == std::string::npos ? 0 : std::atoi(r.Output.c_str() + at + 5);
}

// The edits of the saving tests on the six-page file: page 6 moved before page 1, page 3 hidden, a new
// page at the end, page 2 resized to 300 x 400, page 4 rotated by -90, the title changed. The pages then
// read 6, 1, 2, 4, 5, new.
void Edit(TKavrel& k, TKavrelHandle h) {
  ASSERT_EQ(k.DAGetPageCount(h), 6);
  const int32_t p1 = k.DAFindPage(h, 1), p2 = k.DAFindPage(h, 2), p3 = k.DAFindPage(h, 3);
  const int32_t p4 = k.DAFindPage(h, 4), p6 = k.DAFindPage(h, 6);
  ASSERT_TRUE(p1 && p2 && p3 && p4 && p6);
  EXPECT_EQ(k.DAMovePage(h, p6, p1, 0), 1);
  EXPECT_EQ(k.DAHidePage(h, p3), 1);
  EXPECT_NE(k.DANewPage(h), 0);
  EXPECT_EQ(k.DASetPageSize(h, p2, 300, 400), 1);
  EXPECT_EQ(k.DARotatePage(h, p4, -90, 0), 1);
  EXPECT_EQ(k.DASetInformation(h, "Title", "Edited title"), 1);
  EXPECT_EQ(Order(k, h), (std::vector<int32_t>{6, 1, 2, 4, 5, 0}));
}

// What Edit did, seen through a handle on the saved file.
void ExpectEdited(TKavrel& k, TKavrelHandle h, const std::string& what) {
  ASSERT_NE(h, 0) << what;
  EXPECT_EQ(Order(k, h), (std::vector<int32_t>{6, 1, 2, 4, 5, 0})) << what;
  EXPECT_EQ(Information(k, h, "Title"), "Edited title") << what;
  const int32_t second = k.DAFindPage(h, 3);  // the old page 2
  EXPECT_DOUBLE_EQ(k.DAGetPageWidth(h, second), 300) << what;
  EXPECT_DOUBLE_EQ(k.DAGetPageHeight(h, second), 400) << what;
  EXPECT_EQ(k.DAPageRotation(h, k.DAFindPage(h, 4)), -90) << what;
  EXPECT_EQ(k.DAPageRotation(h, k.DAFindPage(h, 2)), 90) << what;  // inherited from its node
  const int32_t added = k.DAFindPage(h, 6);
  EXPECT_DOUBLE_EQ(k.DAGetPageWidth(h, added), 612) << what;
  EXPECT_DOUBLE_EQ(k.DAGetPageHeight(h, added), 792) << what;
}

// qpdf and pdftotext on a saved file: sound, six pages, the page order of Edit.
void ExpectToolsAgree(const std::string& path, const std::string& password, const std::string& what) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) return;
  const TCommandResult check = QpdfCheck(path, password);
  EXPECT_EQ(check.ExitCode, 0) << what << "\n" << check.Output;
  if (password.empty()) {
    EXPECT_EQ(QpdfPageCount(path), 6) << what;
  }
  EXPECT_EQ(PagesAsPdftotext(path, password), (std::vector<int32_t>{6, 1, 2, 4, 5, 0})) << what;
  EXPECT_EQ(PdftotextPage(path, 1, password), 6) << what;
  EXPECT_EQ(PdftotextPage(path, 4, password), 4) << what;
}

struct TFiles {
  TTempDir Dir;
  std::string Path(const std::string& name, const std::string& text = SixPages()) const {
    const std::string path = Dir.File(name);
    WriteFileBytes(path, text);
    return path;
  }
};

}  // namespace

// Every method fails on handle 0, on a closed handle, on a reference that another open handle gave out,
// and on a reference never given out; a failed call changes nothing.
TEST(KavrelDirect, ArgumentChecks) {
  TFiles files;
  TKavrel k;
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(files.Path("a.pdf")), "");
  const TKavrelHandle other = k.DAOpenFile(Utf8ToWide(files.Path("b.pdf")), "");
  const TKavrelHandle closed = k.DAOpenFile(Utf8ToWide(files.Path("c.pdf")), "");
  ASSERT_TRUE(h && other && closed);
  EXPECT_NE(h, other);
  // Both open files hand out references to their first pages, so that a reference of one of them that
  // were only looked up in the other's list would name a page there.
  const int32_t page = k.DAFindPage(h, 1), target = k.DAFindPage(h, 2);
  const int32_t otherPage = k.DAFindPage(other, 1), otherTarget = k.DAFindPage(other, 2);
  const int32_t closedPage = k.DAFindPage(closed, 1);
  ASSERT_TRUE(page && target && otherPage && otherTarget && closedPage);
  EXPECT_EQ(k.DAFindPage(h, 1), page);  // the same page keeps its identifier
  EXPECT_EQ(k.DACloseFile(closed), 1);
  EXPECT_EQ(k.DACloseFile(closed), 0);

  // One call of a method with a handle and a page reference; the answer as a number (texts: their
  // length). check says whether the valid call answers something other than 0 (methods whose engine part
  // is not there yet answer 0 either way).
  struct TMethod {
    const char* name;
    std::function<double(TKavrelHandle, int32_t)> call;
    bool check;
  };
  auto text = [](std::string s) { return static_cast<double>(s.size()); };
  const std::vector<TMethod> methods = {
      {"DAHidePage", [&](TKavrelHandle f, int32_t p) { return k.DAHidePage(f, p); }, false},
      {"DACapturePage", [&](TKavrelHandle f, int32_t p) { return k.DACapturePage(f, p); }, false},
      {"DACapturePageEx", [&](TKavrelHandle f, int32_t p) { return k.DACapturePageEx(f, p, 1); }, false},
      {"DAGetPageWidth", [&](TKavrelHandle f, int32_t p) { return k.DAGetPageWidth(f, p); }, true},
      {"DAGetPageHeight", [&](TKavrelHandle f, int32_t p) { return k.DAGetPageHeight(f, p); }, true},
      {"DASetPageSize", [&](TKavrelHandle f, int32_t p) { return k.DASetPageSize(f, p, 10, 20); }, false},
      {"DAMovePage (page)", [&](TKavrelHandle f, int32_t p) { return k.DAMovePage(f, p, target, 1); }, false},
      {"DAMovePage (target)", [&](TKavrelHandle f, int32_t p) { return k.DAMovePage(f, target, p, 1); }, false},
      {"DAPageRotation", [&](TKavrelHandle f, int32_t p) { return k.DAPageRotation(f, p); }, true},
      {"DARotatePage", [&](TKavrelHandle f, int32_t p) { return k.DARotatePage(f, p, 180, 0); }, false},
      {"DAGetPageContent",
       [&](TKavrelHandle f, int32_t p) {
         std::string s = "stale";
         k.DAGetPageContent(f, p, s);
         return text(s);
       },
       true},
      {"DAExtractPageText",
       [&](TKavrelHandle f, int32_t p) {
         std::string s = "stale";
         k.DAExtractPageText(f, p, 0, s);
         return text(s);
       },
       true},
      {"DADrawCapturedPage (page given as captured page)",
       [&](TKavrelHandle f, int32_t p) { return k.DADrawCapturedPage(f, p, target, 0, 0, 10, 10); }, false},
  };
  const struct {
    const char* name;
    TKavrelHandle file;
    int32_t page;
  } bad[] = {
      {"handle 0", 0, page},
      {"closed handle", closed, closedPage},
      {"closed handle, page of an open one", closed, page},
      {"page of another handle", h, otherPage},
      {"target of another handle", h, otherTarget},
      {"page 0", h, 0},
      {"reference never given out", h, 1000000},
      {"negative reference", h, -1},
  };
  for (const TMethod& m : methods) {
    for (const auto& b : bad) {
      EXPECT_EQ(m.call(b.file, b.page), 0.0) << m.name << ": " << b.name;
    }
  }
  // The failed calls changed nothing in either file.
  EXPECT_EQ(k.DAGetPageCount(h), 6);
  EXPECT_EQ(k.DAGetPageCount(other), 6);
  EXPECT_EQ(Order(k, h), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Order(k, other), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_DOUBLE_EQ(k.DAGetPageWidth(other, otherPage), 200);
  EXPECT_EQ(k.DAPageRotation(other, otherPage), 90);
  // The valid calls answer (the table means something).
  for (const TMethod& m : methods)
    if (m.check) {
      EXPECT_NE(m.call(h, page), 0.0) << m.name;
    }

  // Methods with a handle only.
  for (TKavrelHandle f : {TKavrelHandle(0), closed, TKavrelHandle(12345)}) {
    EXPECT_EQ(k.DAGetPageCount(f), 0) << f;
    EXPECT_EQ(k.DAFindPage(f, 1), 0) << f;
    EXPECT_EQ(k.DANewPage(f), 0) << f;
    EXPECT_EQ(k.DANewPages(f, 2), 0) << f;
    EXPECT_EQ(Information(k, f, "Title"), "") << f;
    EXPECT_EQ(k.DASetInformation(f, "Title", "x"), 0) << f;
    EXPECT_EQ(k.DACloseFile(f), 0) << f;
    EXPECT_EQ(k.DAAppendFile(f), 0) << f;
    EXPECT_EQ(k.DASaveAsFile(f, Utf8ToWide(files.Dir.File("never.pdf"))), 0) << f;
    EXPECT_EQ(k.LastErrorCode(), 501) << f;
    EXPECT_FALSE(std::filesystem::exists(files.Dir.File("never.pdf"))) << f;
  }

  // Page numbers and rotation angles.
  const struct {
    int32_t number;
    bool found;
  } numbers[] = {{0, false}, {-1, false}, {1, true}, {6, true}, {7, false}, {1000, false}};
  for (const auto& n : numbers) {
    EXPECT_EQ(k.DAFindPage(h, n.number) != 0, n.found) << n.number;
  }
  const struct {
    int32_t angle;
    int32_t answer;
  } angles[] = {{45, 0}, {-45, 0}, {91, 0}, {-90, 1}, {450, 1}, {0, 1}, {270, 1}, {-360, 1}};
  for (const auto& a : angles) {
    const int32_t before = k.DAPageRotation(h, page);
    EXPECT_EQ(k.DARotatePage(h, page, a.angle, 7), a.answer) << a.angle;
    EXPECT_EQ(k.DAPageRotation(h, page), a.answer ? a.angle : before) << a.angle;
  }
  EXPECT_EQ(k.DARotatePage(0, page, 45, 0), 0);
}

// Opening: missing files, files that are not PDF files and refused passwords give 0; a file that is open
// does not open again (in this facade or another) until it is closed, also by freeing the facade.
TEST(KavrelDirect, OpeningAndHolding) {
  TFiles files;
  const std::string path = files.Path("six.pdf");
  TKavrel k;
  EXPECT_EQ(k.DAOpenFile(Utf8ToWide(files.Dir.File("missing.pdf")), ""), 0);
  EXPECT_EQ(k.DAOpenFile(Utf8ToWide(files.Path("text.pdf", "no PDF here\n")), ""), 0);
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(path), "");
  ASSERT_NE(h, 0);
  EXPECT_EQ(k.DAOpenFile(Utf8ToWide(path), ""), 0);
  {
    TKavrel second;
    EXPECT_EQ(second.DAOpenFile(Utf8ToWide(path), ""), 0);
    // The loader still reads it.
    EXPECT_EQ(second.LoadFromFile(Utf8ToWide(path)), 1);
    EXPECT_EQ(second.PageCount(), 6);
  }
  EXPECT_EQ(k.DACloseFile(h), 1);
  {
    TKavrel holder;
    ASSERT_NE(holder.DAOpenFile(Utf8ToWide(path), ""), 0);
    EXPECT_EQ(k.DAOpenFile(Utf8ToWide(path), ""), 0);
  }  // freeing the facade closes its files
  const TKavrelHandle again = k.DAOpenFile(Utf8ToWide(path), "");
  EXPECT_NE(again, 0);
  EXPECT_NE(again, h);  // handles are not reused
}

// A page found before an edit and the page found by number after it: the number counts in the tree as it
// is now, whatever was found last.
TEST(KavrelDirect, FindPageAfterEdits) {
  TFiles files;
  TKavrel k;
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(files.Path("six.pdf")), "");
  ASSERT_NE(h, 0);
  const int32_t second = k.DAFindPage(h, 2);
  const int32_t first = k.DAFindPage(h, 1);
  ASSERT_EQ(k.DAMovePage(h, second, first, 0), 1);  // 2, 1, 3, ...
  EXPECT_EQ(k.DAFindPage(h, 2), first);
  EXPECT_EQ(Order(k, h), (std::vector<int32_t>{2, 1, 3, 4, 5, 6}));
  // Hidden and added pages.
  const int32_t fourth = k.DAFindPage(h, 4);
  EXPECT_EQ(k.DAHidePage(h, k.DAFindPage(h, 3)), 1);
  EXPECT_EQ(k.DAFindPage(h, 3), fourth);
  EXPECT_EQ(k.DANewPages(h, 2), 7);
  EXPECT_EQ(k.DANewPages(h, 0), 7);
  EXPECT_EQ(Order(k, h), (std::vector<int32_t>{2, 1, 4, 5, 6, 0, 0}));
  // Moving after a target.
  EXPECT_EQ(k.DAMovePage(h, k.DAFindPage(h, 1), k.DAFindPage(h, 5), 1), 1);
  EXPECT_EQ(Order(k, h), (std::vector<int32_t>{1, 4, 5, 6, 2, 0, 0}));
}

// Edits saved as an update appended to the file: the original bytes stay, the file opens again with the
// changes, the older trailer is reached through /Prev, and qpdf and pdftotext agree.
TEST(KavrelDirect, AppendFile) {
  TFiles files;
  for (bool xrefStream : {false, true}) {
    const std::string original = SixPages(xrefStream);
    const std::string path = files.Path(xrefStream ? "update-xs.pdf" : "update.pdf", original);
    TKavrel k;
    const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(path), "");
    ASSERT_NE(h, 0);
    Edit(k, h);
    EXPECT_EQ(k.DAAppendFile(h), 1);
    EXPECT_EQ(k.DAGetPageCount(h), 0);  // closed
    EXPECT_EQ(k.DACloseFile(h), 0);
    const std::string saved = ReadFileBytes(path);
    ASSERT_GT(saved.size(), original.size());
    EXPECT_EQ(saved.compare(0, original.size(), original), 0);
    {
      TFileStream stream(path);
      TSmartPDFReader reader(&stream);
      ASSERT_EQ(reader.Status, 0);
      ASSERT_EQ(reader.Trailers.size(), 2u);
      auto* prev = PDFCast<TPDFNumeric>(reader.Trailer->GetValue("Prev", false));
      ASSERT_NE(prev, nullptr);
      TMemoryStream before(original);
      TSmartPDFReader originalReader(&before);
      EXPECT_EQ(static_cast<int64_t>(prev->GetAsInteger()), originalReader.StartXRef);
    }
    const TKavrelHandle back = k.DAOpenFile(Utf8ToWide(path), "");
    ExpectEdited(k, back, xrefStream ? "update, xref stream" : "update");
    EXPECT_EQ(k.DACloseFile(back), 1);
    ExpectToolsAgree(path, "", path);
  }
  // An update without changes is still written: a table with the line of object 0, and the trailer.
  const std::string path = files.Path("unchanged.pdf");
  const std::string original = ReadFileBytes(path);
  TKavrel k;
  EXPECT_EQ(k.DAAppendFile(k.DAOpenFile(Utf8ToWide(path), "")), 1);
  const std::string saved = ReadFileBytes(path);
  ASSERT_GT(saved.size(), original.size());
  EXPECT_NE(saved.find("xref\n0 1\n0000000000 65535 f", original.size()), std::string::npos);
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(QpdfCheck(path).ExitCode, 0);
  }
}

// An append that cannot be made leaves the file as it is and the handle open.
TEST(KavrelDirect, AppendFileRefused) {
  TFiles files;
  TKavrel k;
  // The file grew after it was opened.
  const std::string grown = files.Path("grown.pdf");
  TKavrelHandle h = k.DAOpenFile(Utf8ToWide(grown), "");
  ASSERT_NE(h, 0);
  Edit(k, h);
  WriteFileBytes(grown, SixPages() + "% more\n");
  EXPECT_EQ(k.DAAppendFile(h), 0);
  EXPECT_EQ(ReadFileBytes(grown), SixPages() + "% more\n");
  EXPECT_EQ(k.DAGetPageCount(h), 6);  // still open, the edits kept
  // The file was renamed and another took its name: neither is appended to.
  const std::string moved = files.Path("moved.pdf");
  h = k.DAOpenFile(Utf8ToWide(moved), "");
  ASSERT_NE(h, 0);
  std::filesystem::rename(moved, files.Dir.File("elsewhere.pdf"));
  WriteFileBytes(moved, SixPages());
  EXPECT_EQ(k.DAAppendFile(h), 0);
  EXPECT_EQ(ReadFileBytes(moved), SixPages());
  EXPECT_EQ(ReadFileBytes(files.Dir.File("elsewhere.pdf")), SixPages());
  EXPECT_EQ(k.DAGetPageCount(h), 6);
}

// Edits saved as a complete new file: version 1.4, sound for qpdf, the page order asked for; numbers that
// name no object (and the source's cross-reference stream) are free entries, not objects; progress runs
// to 100.
TEST(KavrelDirect, SaveAsFile) {
  TFiles files;
  for (bool xrefStream : {false, true}) {
    const std::string source = files.Path(xrefStream ? "source-xs.pdf" : "source.pdf", SixPages(xrefStream));
    const std::string target = files.Dir.File(xrefStream ? "saved-xs.pdf" : "saved.pdf");
    TKavrel k;
    std::vector<int32_t> progress;
    k.OnProgress = [&](TKavrel*, int32_t p) { progress.push_back(p); };
    const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(source), "");
    ASSERT_NE(h, 0);
    Edit(k, h);
    EXPECT_EQ(k.DASaveAsFile(h, Utf8ToWide(target)), 1);
    EXPECT_EQ(k.LastErrorCode(), 0);
    EXPECT_EQ(k.DAGetPageCount(h), 0);  // closed
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(ReadFileBytes(source), SixPages(xrefStream));
    const std::string saved = ReadFileBytes(target);
    EXPECT_EQ(saved.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_EQ(saved.find("null"), std::string::npos);
    EXPECT_EQ(saved.find("/XRef"), std::string::npos);
    {
      TMemoryStream stream(saved);
      TSmartPDFReader reader(&stream);
      ASSERT_EQ(reader.Status, 0);
      // The new page takes the number after the source's last one (the cross-reference stream is 30).
      const int32_t added = xrefStream ? 31 : 27;
      std::vector<int32_t> free = {5, 6, 7, 8, 10, 17, 18, 19, 20};
      if (xrefStream) free.insert(free.end(), {27, 28, 29, 30});
      ASSERT_EQ(reader.GetLastObjectNumber(), added);
      for (int32_t n : free) {
        EXPECT_EQ(reader.Entries[static_cast<size_t>(n)].Kind, 'f') << n;
      }
      for (int32_t n : {1, 2, 3, 4, 9, 11, 16, 21, 26, added})
        EXPECT_EQ(reader.Entries[static_cast<size_t>(n)].Kind, 'n') << n;
    }
    const TKavrelHandle back = k.DAOpenFile(Utf8ToWide(target), "");
    ExpectEdited(k, back, target);
    EXPECT_EQ(k.DACloseFile(back), 1);
    ExpectToolsAgree(target, "", target);
  }
}

// A save that may not or cannot be made: LastErrorCode 402 or 403, the target as it was, the handle open
// and a later save to a sound target still possible.
TEST(KavrelDirect, SaveAsFileRefused) {
  TFiles files;
  TKavrel k;
  const std::string path = files.Path("open.pdf");
  const std::string otherPath = files.Path("other.pdf");
  const std::string readOnly = files.Path("read-only.pdf", "old bytes");
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(path), "");
  const TKavrelHandle other = k.DAOpenFile(Utf8ToWide(otherPath), "");
  ASSERT_TRUE(h && other);
  Edit(k, h);
  const struct {
    const char* name;
    std::string target;
    int32_t code;
    std::string bytes;  // what the target holds afterwards; empty: no file
  } cases[] = {
      {"the handle's own file", path, 402, SixPages()},
      {"the same file by another name", files.Dir.File("./open.pdf"), 402, SixPages()},
      {"the file of another open handle", otherPath, 402, SixPages()},
      {"a read-only file", readOnly, 402, "old bytes"},
      {"a folder that does not exist", files.Dir.File("missing/out.pdf"), 403, ""},
      {"a folder", files.Dir.Path(), 403, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k.DASaveAsFile(h, Utf8ToWide(c.target)), 0) << c.name;
    EXPECT_EQ(k.LastErrorCode(), c.code) << c.name;
    if (!c.bytes.empty()) {
      EXPECT_EQ(ReadFileBytes(c.target), c.bytes) << c.name;
    }
    EXPECT_EQ(k.DAGetPageCount(h), 6) << c.name;  // still open, with its edits
  }
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(files.Dir.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // no temporary file left behind
  const std::string target = files.Dir.File("saved.pdf");
  EXPECT_EQ(k.DASaveAsFile(h, Utf8ToWide(target)), 1);
  EXPECT_EQ(k.LastErrorCode(), 0);
  const TKavrelHandle back = k.DAOpenFile(Utf8ToWide(target), "");
  ExpectEdited(k, back, "after refused saves");
  // The other handle's file is untouched and its handle still works.
  EXPECT_EQ(Order(k, other), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// Files encrypted by qpdf (RC4 40 and 128, AES-128) edited and saved both ways: qpdf checks them with the
// password, pdftotext reads the page order, and the handle reads the changes back with the password.
TEST(KavrelDirect, EncryptedFilesEditedAndSaved) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  TFiles files;
  const std::string plain = files.Path("plain.pdf");
  const struct {
    const char* name;
    const char* arguments;
    const char* password;  // the one the handle opens the file with
    const char* user;      // the user password, which the tools are given
  } cases[] = {
      {"rc4-40", "'' owner 40", "", ""},
      {"rc4-128", "user owner 128 --use-aes=n", "user", "user"},
      {"aes-128", "user owner 128 --use-aes=y", "owner", "user"},
      {"aes-128, object streams", "user owner 128 --use-aes=y", "user", "user"},
  };
  // The same pages with their objects in object streams.
  const std::string packed = files.Dir.File("packed.pdf");
  RunCommand("qpdf --object-streams=generate " + ShellQuote(plain) + " " + ShellQuote(packed));
  ASSERT_TRUE(std::filesystem::exists(packed));
  for (const auto& c : cases) {
    const std::string source = files.Dir.File("encrypted.pdf");
    const bool objectStreams = std::string(c.name).find("object streams") != std::string::npos;
    ASSERT_TRUE(QpdfEncrypt(objectStreams ? packed : plain, c.arguments, source)) << c.name;
    const std::string original = ReadFileBytes(source);
    const std::string update = files.Path("update.pdf", original);
    const std::string complete = files.Dir.File("complete.pdf");
    TKavrel k;
    EXPECT_EQ(k.DAOpenFile(Utf8ToWide(source), "wrong"), 0) << c.name;
    const TKavrelHandle forUpdate = k.DAOpenFile(Utf8ToWide(update), c.password);
    const TKavrelHandle forCopy = k.DAOpenFile(Utf8ToWide(source), c.password);
    ASSERT_TRUE(forUpdate && forCopy) << c.name;
    EXPECT_EQ(Information(k, forCopy, "Title"), "Six pages") << c.name;
    Edit(k, forUpdate);
    Edit(k, forCopy);
    EXPECT_EQ(k.DAAppendFile(forUpdate), 1) << c.name;
    EXPECT_EQ(k.DASaveAsFile(forCopy, Utf8ToWide(complete)), 1) << c.name;
    EXPECT_EQ(ReadFileBytes(update).compare(0, original.size(), original), 0) << c.name;
    // The complete file holds every object by itself: no object streams, no cross-reference stream.
    EXPECT_EQ(ReadFileBytes(complete).find("/ObjStm"), std::string::npos) << c.name;
    EXPECT_EQ(ReadFileBytes(complete).find("/XRef"), std::string::npos) << c.name;
    const std::string password = c.password;
    for (const std::string& file : {update, complete}) {
      const std::string what = std::string(c.name) + " " + file;
      ExpectToolsAgree(file, c.user, what);
      const TKavrelHandle back = k.DAOpenFile(Utf8ToWide(file), password);
      ExpectEdited(k, back, what);
      EXPECT_EQ(k.DACloseFile(back), 1);
      // The new title is stored encrypted, as every string of the file.
      EXPECT_EQ(ReadFileBytes(file).find("Edited title"), std::string::npos) << what;
    }
  }
}

// The page content and the page text through the handle.
TEST(KavrelDirect, PageContent) {
  TFiles files;
  TKavrel k;
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(files.Path("six.pdf")), "");
  ASSERT_NE(h, 0);
  const int32_t fourth = k.DAFindPage(h, 4);
  EXPECT_EQ(Content(k, h, fourth), "BT /F1 18 Tf 20 60 Td (Page 4) Tj ET");
  const struct {
    int32_t mode;
    const char* text;  // what the answer holds of the page's text; nullptr: the answer is empty
  } modes[] = {{0, "Page 4"}, {1, "Page 4"}, {2, "Page 4"}, {3, "\"Page 4\""}, {4, "\"Page\""}, {-1, nullptr}};
  for (const auto& m : modes) {
    std::string text = "stale";
    k.DAExtractPageText(h, fourth, m.mode, text);
    if (m.text) {
      EXPECT_NE(text.find(m.text), std::string::npos) << m.mode << ": " << text;
    } else {
      EXPECT_EQ(text, "") << m.mode;
    }
  }
  const int32_t added = k.DANewPage(h);
  ASSERT_NE(added, 0);
  EXPECT_EQ(Content(k, h, added), "");
}

// Real files opened as handles and saved as complete new files: each one opens or answers 0 without
// harm (a file whose catalog the reader cannot find is not saved); a saved copy (of a sample) of a file qpdf finds
// sound is sound too and has the pages qpdf finds in the original. Damaged files whose tables miss their objects
// (rows without their blanks, offsets counted from a header after junk) are always saved: their objects are found by
// the repair, and the copy is sound with the pages qpdf recovers. Left out, as the document reads them too: comments
// after the rows, which shift the next rows so that one reads as a free entry, and an object stream that holds itself.
TEST(KavrelDirect, CorpusFilesSavedComplete) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  const std::set<std::string> recoveredByQpdfOnly = {"bad-xref.pdf", "object-stream-self-ref.pdf"};
  const std::set<std::string> repaired = {"no-space-in-xref.pdf", "leading-junk.pdf"};
  int32_t repairedSaved = 0;
  TTempDir dir;
  const std::string copy = dir.File("copy.pdf");
  const std::string target = dir.File("saved.pdf");
  int32_t opened = 0, compared = 0;
  for (const std::string& f : CorpusFiles("")) {
    if (FileSizeUtf8(f) > 1024 * 1024) continue;
    if (recoveredByQpdfOnly.count(std::filesystem::path(f).filename().string())) continue;
    std::filesystem::remove(target);
    WriteFileBytes(copy, ReadFileBytes(f));
    TKavrel k;
    const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(copy), "");
    if (h == 0) continue;
    // Every file is opened; every fourth one that opens is saved and judged (the tools take their time).
    const bool damaged = repaired.count(std::filesystem::path(f).filename().string()) > 0;
    if (opened++ % 4 != 0 && !damaged) continue;
    if (k.DASaveAsFile(h, Utf8ToWide(target)) != 1) {
      // Only a file whose catalog the reader cannot read is refused (a failed write), and then nothing is
      // written.
      EXPECT_EQ(k.LastErrorCode(), 403) << f << ": not saved";
      EXPECT_FALSE(std::filesystem::exists(target)) << f;
      continue;
    }
    // One shell for the four answers: exit code of the check and page count, of the original and the copy.
    const TCommandResult r = RunCommand("for f in " + ShellQuote(copy) + " " + ShellQuote(target) +
                                        "; do qpdf --check \"$f\" >/dev/null 2>&1; echo $?; "
                                        "n=$(qpdf --show-npages \"$f\" 2>/dev/null); echo \"${n:--1}\"; done");
    const std::vector<std::string> answers = Words(r.Output);
    ASSERT_EQ(answers.size(), 4u) << f << "\n" << r.Output;
    if (damaged) {
      ++repairedSaved;
      EXPECT_EQ(answers[2], "0") << f;
      EXPECT_EQ(answers[3], answers[1]) << f;
      continue;
    }
    if (answers[0] != "0") continue;
    ++compared;
    EXPECT_EQ(answers[2], "0") << f;
    EXPECT_EQ(answers[3], answers[1]) << f;
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(compared, 0);
  EXPECT_EQ(repairedSaved, static_cast<int32_t>(repaired.size()));
}

namespace {

// The plain file and, where qpdf is installed, copies encrypted by qpdf (RC4 40 with an empty user
// password, AES-128 with one), each with the password the handle opens it with.
struct TVariant {
  std::string Name;
  std::string Path;
  std::string Password;
};
std::vector<TVariant> PlainAndEncrypted(const TFiles& files, const std::string& name, const std::string& text) {
  std::vector<TVariant> out{{name + " (plain)", files.Path(name + ".pdf", text), ""}};
  if (!ToolAvailable("qpdf")) return out;
  const std::string rc4 = files.Dir.File(name + "-rc4.pdf"), aes = files.Dir.File(name + "-aes.pdf");
  if (QpdfEncrypt(out[0].Path, "'' owner 40", rc4)) out.push_back({name + " (RC4 40)", rc4, ""});
  if (QpdfEncrypt(out[0].Path, "user owner 128 --use-aes=y", aes)) out.push_back({name + " (AES-128)", aes, "user"});
  return out;
}

// The six pages as the handle reads them, saved as a complete file that qpdf finds sound and pdftotext
// reads page by page.
void ExpectSixPagesSaved(TKavrel& k, TKavrelHandle h, const TFiles& files, const std::string& password,
                         const std::string& what) {
  ASSERT_NE(h, 0) << what;
  EXPECT_EQ(k.DAGetPageCount(h), 6) << what;
  EXPECT_EQ(Order(k, h), (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << what;
  EXPECT_EQ(Information(k, h, "Title"), "Six pages") << what;
  const std::string saved = files.Dir.File("saved.pdf");
  std::filesystem::remove(saved);
  ASSERT_EQ(k.DASaveAsFile(h, Utf8ToWide(saved)), 1) << what << " " << k.LastErrorCode();
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) return;
  const TCommandResult check = QpdfCheck(saved, password);
  EXPECT_EQ(check.ExitCode, 0) << what << "\n" << check.Output;
  EXPECT_EQ(PagesAsPdftotext(saved, password), (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << what;
}

// The root node's /Count as the direct reader reads the file.
int32_t RootCount(const std::string& path, const char* password = "") {
  TOpened o{std::filesystem::path(path), password};
  return o.Document->PagesRef ? o.Document->GetPageCount() : -1;
}

}  // namespace

// A cross-reference table whose subsection cannot be read as it stands (a header "0 999999999", whose
// rows the count then numbers wrongly) is read as the document reads it: rebuilt from a scan for object
// headers. The handle opens it with its six pages and saves it whole, and the encrypted, decrypted and
// extracted copies hold every page. A file whose catalog cannot be read opens but is not saved as a
// complete file (a failed write), and the file at the output stays as it was.
TEST(KavrelDirect, UnreadableTablesAreReadByTheScan) {
  TFiles files;
  const int32_t all = TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1);
  const std::vector<TVariant> variants = PlainAndEncrypted(files, "six", SixPages());
  for (size_t i = 0; i < variants.size(); ++i) {
    const TVariant& v = variants[i];
    const std::string broken = files.Path("broken.pdf", WithUnreadableSubsection(ReadFileBytes(v.Path)));
    ASSERT_NE(ReadFileBytes(broken), ReadFileBytes(v.Path)) << v.Name;
    TKavrel k;
    ExpectSixPagesSaved(k, k.DAOpenFile(Utf8ToWide(broken), v.Password), files, v.Password, v.Name);
    if (!ToolAvailable("pdftotext")) continue;
    const std::vector<int32_t> six = {1, 2, 3, 4, 5, 6};
    const std::string out = files.Dir.File("out.pdf");
    if (i == 0) {
      ASSERT_EQ(k.EncryptFile(Utf8ToWide(broken), Utf8ToWide(out), u"o", u"u", 1, all), 1) << k.LastErrorCode();
      EXPECT_EQ(PagesAsPdftotext(out, "u"), six) << v.Name;
      ASSERT_EQ(k.ExtractFilePages(Utf8ToWide(broken), Utf8ToWide(out), u"1-6"), 1) << k.LastErrorCode();
      EXPECT_EQ(PagesAsPdftotext(out), six) << v.Name;
    } else {
      ASSERT_EQ(k.DecryptFile(Utf8ToWide(broken), Utf8ToWide(out), Utf8ToWide(v.Password)), 1) << k.LastErrorCode();
      EXPECT_EQ(PagesAsPdftotext(out), six) << v.Name;
    }
  }
  // The catalog's number names no object.
  std::string text = SixPages();
  text.replace(text.find("/Root 1 0 R"), 11, "/Root 8 0 R");
  const std::string noCatalog = files.Path("no-catalog.pdf", text);
  const std::string good = files.Path("good.pdf");
  TKavrel k;
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(noCatalog), "");
  ASSERT_NE(h, 0);
  EXPECT_EQ(k.DASaveAsFile(h, Utf8ToWide(good)), 0);
  EXPECT_EQ(k.LastErrorCode(), 403);  // a failed write: no copy without a catalog
  EXPECT_EQ(ReadFileBytes(good), SixPages());
  EXPECT_EQ(k.DACloseFile(h), 1);  // the handle stayed open
}

// Page counts at the top of the 32-bit range: new pages, and counts raised through a node, are held at
// 2^31 - 1 (they wrapped round to -2^31), in the handle and in the saved file.
TEST(KavrelDirect, PageCountsStayWithin32Bits) {
  TFiles files;
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 2147483647 /MediaBox [0 0 300 400] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 2147483646 >>");
  b.Add(5, "<< /Type /Page /Parent 4 0 R >>");
  b.EndSection("/Root 1 0 R");
  for (const TVariant& v : PlainAndEncrypted(files, "huge-count", b.Text())) {
    ASSERT_EQ(RootCount(v.Path, v.Password.c_str()), 2147483647) << v.Name;
    const std::string saved = files.Dir.File("saved.pdf");
    TKavrel k;
    const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(v.Path), v.Password);
    ASSERT_NE(h, 0) << v.Name;
    EXPECT_NE(k.DANewPage(h), 0) << v.Name;
    EXPECT_EQ(k.DAGetPageCount(h), 2147483647) << v.Name;
    EXPECT_EQ(k.DANewPages(h, 5), 2147483647) << v.Name;
    EXPECT_EQ(k.DASaveAsFile(h, Utf8ToWide(saved)), 1) << v.Name;
    EXPECT_EQ(RootCount(saved, v.Password.c_str()), 2147483647) << v.Name;
  }
  // A page moved into the node below the root raises the node's count and the root's, each held.
  TOpened o(b.Text());
  TSmartPDFDocument& d = *o.Document;
  o.Document->AdjustPageCount(4, 5);
  TPDFStructure s;
  EXPECT_EQ(PDFCast<TPDFDictionary>(d.GetObject(4, &s))->GetInteger("Count", false, 0), 2147483647);
  EXPECT_EQ(d.GetPageCount(), 2147483647);
  // And a count lowered below 0 stays at 0.
  o.Document->AdjustPageCount(4, -2147483647);
  o.Document->AdjustPageCount(4, -2147483647);
  EXPECT_EQ(PDFCast<TPDFDictionary>(d.GetObject(4, &s))->GetInteger("Count", false, -1), 0);
  EXPECT_EQ(d.GetPageCount(), 0);
}

// Information set on a file without /Info: a new information dictionary that the handle reads back,
// that both ways of saving name in the trailer (encrypted with the file's key in an encrypted file), and
// that pdfinfo shows. A /Info that names something other than a dictionary answers 0.
TEST(KavrelDirect, InformationOfAFileWithoutInfo) {
  TFiles files;
  for (const TVariant& v : PlainAndEncrypted(files, "no-info", ManyKids(2))) {
    for (const bool append : {true, false}) {
      const std::string what = v.Name + (append ? " appended" : " saved");
      const std::string source = files.Path("source.pdf", ReadFileBytes(v.Path));
      const std::string saved = append ? source : files.Dir.File("saved.pdf");
      TKavrel k;
      const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(source), v.Password);
      ASSERT_NE(h, 0) << what;
      EXPECT_EQ(Information(k, h, "Title"), "") << what;
      EXPECT_EQ(k.DASetInformation(h, "Title", "Given later"), 1) << what;
      EXPECT_EQ(k.DASetInformation(h, "Author", "Someone"), 1) << what;
      EXPECT_EQ(Information(k, h, "Title"), "Given later") << what;
      EXPECT_EQ(append ? k.DAAppendFile(h) : k.DASaveAsFile(h, Utf8ToWide(saved)), 1) << what;
      const TKavrelHandle back = k.DAOpenFile(Utf8ToWide(saved), v.Password);
      ASSERT_NE(back, 0) << what;
      EXPECT_EQ(Information(k, back, "Title"), "Given later") << what;
      EXPECT_EQ(Information(k, back, "Author"), "Someone") << what;
      EXPECT_EQ(k.DAGetPageCount(back), 2) << what;
      EXPECT_EQ(k.DACloseFile(back), 1);
      if (v.Name.find("(plain)") == std::string::npos) {
        EXPECT_EQ(ReadFileBytes(saved).find("Given later"), std::string::npos) << what;
      }
      if (ToolAvailable("pdfinfo") && ToolAvailable("qpdf")) {
        const std::string pw = v.Password.empty() ? "" : "-upw " + ShellQuote(v.Password) + " ";
        const std::string info = RunCommand("pdfinfo " + pw + ShellQuote(saved) + " 2>&1").Output;
        EXPECT_NE(info.find("Given later"), std::string::npos) << what << "\n" << info;
        EXPECT_EQ(QpdfCheck(saved, v.Password).ExitCode, 0) << what << "\n" << QpdfCheck(saved, v.Password).Output;
      }
    }
  }
  const std::string wrong = files.Dir.File("info-not-a-dictionary.pdf");
  {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.Add(4, "42");
    b.EndSection("/Root 1 0 R /Info 4 0 R");
    WriteFileBytes(wrong, b.Text());
  }
  TKavrel k;
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(wrong), "");
  ASSERT_NE(h, 0);
  EXPECT_EQ(k.DASetInformation(h, "Title", "Nowhere"), 0);
  EXPECT_EQ(Information(k, h, "Title"), "");
}

// A captured page drawn answers 1 only when it was drawn: a size or coordinate that is not finite, or
// a size of 0, answers 0 and draws nothing (the saved page draws the captured page once, for the one
// call that answered 1).
TEST(KavrelDirect, DrawCapturedPageAnswersWhatItDid) {
  TFiles files;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const TVariant& v : PlainAndEncrypted(files, "six", SixPages())) {
    TKavrel k;
    const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(v.Path), v.Password);
    ASSERT_NE(h, 0) << v.Name;
    const int32_t target = k.DAFindPage(h, 1);
    const int32_t captured = k.DACapturePage(h, k.DAFindPage(h, 2));
    ASSERT_TRUE(target && captured) << v.Name;
    const std::string content = Content(k, h, target);
    const struct {
      double x, y, width, height;
    } refused[] = {{0, 0, nan, 100}, {0, 0, 100, nan}, {nan, 0, 100, 100}, {0, 0, inf, 100},
                   {0, 0, 0, 100},   {0, 0, 100, 0},   {0, inf, 100, 100}};
    for (const auto& r : refused) {
      EXPECT_EQ(k.DADrawCapturedPage(h, captured, target, r.x, r.y, r.width, r.height), 0)
          << v.Name << " " << r.x << " " << r.width << " " << r.height;
    }
    EXPECT_EQ(k.DADrawCapturedPage(h, captured, target, 10, 10, 100, 125), 1) << v.Name;
    const std::string saved = files.Dir.File("drawn.pdf");
    ASSERT_EQ(k.DASaveAsFile(h, Utf8ToWide(saved)), 1) << v.Name;
    const TKavrelHandle back = k.DAOpenFile(Utf8ToWide(saved), v.Password);
    ASSERT_NE(back, 0) << v.Name;
    const std::string drawn = Content(k, back, k.DAFindPage(back, 1));
    EXPECT_EQ(drawn.compare(0, content.size(), content), 0) << v.Name;
    size_t draws = 0;
    for (size_t at = drawn.find(" Do Q"); at != std::string::npos; at = drawn.find(" Do Q", at + 1)) ++draws;
    EXPECT_EQ(draws, 1u) << v.Name << "\n" << drawn;
  }
}

// The page count is read once: a loop over the pages of a root node of 30,000 kids that asks the count
// on every turn is linear (it read the whole node on every call: 52-63 ms a call), and the count follows
// every change of the tree.
TEST(KavrelDirect, PageCountIsReadOnce) {
  constexpr int32_t kPages = 30000;
  TFiles files;
  for (const TVariant& v : PlainAndEncrypted(files, "many", ManyKids(kPages))) {
    TKavrel k;
    const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(v.Path), v.Password);
    ASSERT_NE(h, 0) << v.Name;
    const double start = ThreadCpuSeconds();
    int32_t found = 0;
    for (int32_t n = 1; n <= k.DAGetPageCount(h) && n <= 3000; ++n) {
      if (k.DAFindPage(h, n) != 0) ++found;
      if (ThreadCpuSeconds() - start > 60) break;  // so that a failure ends
    }
    EXPECT_EQ(found, 3000) << v.Name;
    // Took 0.63 s of CPU under the sanitizers on a busy machine: 32x headroom.
    EXPECT_CPU_WITHIN(start, 20.0) << v.Name;
    EXPECT_EQ(k.DAGetPageCount(h), kPages) << v.Name;
    EXPECT_EQ(k.DAHidePage(h, k.DAFindPage(h, 7)), 1) << v.Name;
    EXPECT_EQ(k.DAGetPageCount(h), kPages - 1) << v.Name;
    EXPECT_NE(k.DANewPage(h), 0) << v.Name;
    EXPECT_EQ(k.DAGetPageCount(h), kPages) << v.Name;
    EXPECT_EQ(k.DANewPages(h, 3), kPages + 3) << v.Name;
    EXPECT_NE(k.DACapturePage(h, k.DAFindPage(h, 1)), 0) << v.Name;
    EXPECT_EQ(k.DAGetPageCount(h), kPages + 2) << v.Name;
  }
}

// Page trees deeper than 256 levels, which qpdf and poppler read: the page is found and its content
// read, and an extract holds it.
TEST(KavrelDirect, DeepPageTreesAreFollowed) {
  TFiles files;
  for (const int levels : {300, 1000}) {
    for (const TVariant& v : PlainAndEncrypted(files, "deep" + std::to_string(levels), DeepPageTree(levels))) {
      TKavrel k;
      const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(v.Path), v.Password);
      ASSERT_NE(h, 0) << v.Name;
      EXPECT_EQ(k.DAGetPageCount(h), 1) << v.Name;
      const int32_t page = k.DAFindPage(h, 1);
      ASSERT_NE(page, 0) << v.Name;
      EXPECT_NE(Content(k, h, page).find("(Page 1)"), std::string::npos) << v.Name;
      EXPECT_DOUBLE_EQ(k.DAGetPageWidth(h, page), 200) << v.Name;
      EXPECT_EQ(k.DACloseFile(h), 1);
      if (!v.Password.empty()) continue;  // an extract needs the empty user password
      const std::string out = files.Dir.File("extract.pdf");
      ASSERT_EQ(k.ExtractFilePages(Utf8ToWide(v.Path), Utf8ToWide(out), u"1"), 1) << v.Name;
      if (ToolAvailable("qpdf") && ToolAvailable("pdftotext")) {
        EXPECT_EQ(QpdfCheck(out).ExitCode, 0) << v.Name << "\n" << QpdfCheck(out).Output;
        EXPECT_EQ(PagesAsPdftotext(out), (std::vector<int32_t>{1})) << v.Name;
      }
    }
  }
}

namespace {

// The numbers of the last "/KVLNumbers [ ... ]" of a file's text (the newest revision), read by the C
// library: an independent reading of the digits written.
std::vector<double> WrittenNumbers(const std::string& text) {
  std::vector<double> out;
  const size_t key = text.rfind("/KVLNumbers");
  if (key == std::string::npos) return out;
  const size_t open = text.find('[', key), close = text.find(']', key);
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  std::istringstream items(text.substr(open + 1, close - open - 1));
  for (std::string item; items >> item;) out.push_back(std::strtod(item.c_str(), nullptr));
  return out;
}

}  // namespace

// Real numbers of an object nobody changed keep every digit through every rewrite: the full and the
// incremental save, and the direct-access copies (save-as, merge, extract, encrypt, decrypt), the
// encrypted ones included. Font matrices of 1/2048 units, offsets beyond 32 bits and values of more than
// 15 significant digits come back as the same doubles.
TEST(KavrelDirect, NumbersKeepTheirDigitsThroughEveryRewrite) {
  const std::string numbers =
      ".00100000005 .00048828125 3000000000.5 99999999999.0 -.000030517578125 "
      "12345678901234.56 -3000000000.25 0.1";
  const std::vector<double> expected = {0.00100000005,      0.00048828125,     3000000000.5,   99999999999.0,
                                        -0.000030517578125, 12345678901234.56, -3000000000.25, 0.1};
  TFiles files;
  const std::string source =
      files.Path("numbers.pdf", OnePageDocument("/MediaBox [0 0 300 400] /KVLNumbers [ " + numbers + " ]"));
  ASSERT_EQ(WrittenNumbers(ReadFileBytes(source)), expected);
  const std::u16string src = Utf8ToWide(source);
  const std::u16string encrypted = Utf8ToWide(files.Dir.File("encrypted.pdf"));

  struct TCase {
    const char* name;
    std::function<int32_t(TKavrel&, const std::u16string& out, const std::string& outPath)> write;
  };
  const TCase cases[] = {
      {"full save",
       [&](TKavrel& k, const std::u16string& out, const std::string&) {
         if (k.LoadFromFile(src) != 1 || k.RotatePage(90) != 1) return 0;
         return k.SaveToFile(out);
       }},
      {"incremental save",
       [&](TKavrel& k, const std::u16string& out, const std::string&) {
         if (k.LoadFromFile(src) != 1 || k.RotatePage(90) != 1) return 0;
         return k.SaveIncToFile(out);
       }},
      {"save-as",
       [&](TKavrel& k, const std::u16string& out, const std::string&) {
         const TKavrelHandle h = k.DAOpenFile(src, "");
         return h != 0 && k.DARotatePage(h, k.DAFindPage(h, 1), 90, 0) == 1 ? k.DASaveAsFile(h, out) : 0;
       }},
      {"merge", [&](TKavrel& k, const std::u16string& out, const std::string&) { return k.MergeFiles(src, src, out); }},
      {"extract",
       [&](TKavrel& k, const std::u16string& out, const std::string&) { return k.ExtractFilePages(src, out, u"1"); }},
      {"encrypt",
       [&](TKavrel& k, const std::u16string&, const std::string& outPath) {
         if (k.EncryptFile(src, encrypted, u"owner", u"user", 2, TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1)) != 1)
           return 0;
         WriteFileBytes(outPath, ReadFileBytes(files.Dir.File("encrypted.pdf")));
         return 1;
       }},
      {"decrypt", [&](TKavrel& k, const std::u16string& out,
                      const std::string&) { return k.DecryptFile(encrypted, out, u"user"); }},
      {"full save of the encrypted file",
       [&](TKavrel& k, const std::u16string& out, const std::string&) {
         if (k.LoadFromFile(encrypted) != 1 || k.SetPassword("user") != 1 || k.RotatePage(90) != 1) return 0;
         return k.SaveToFile(out);
       }},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = files.Dir.File("out" + std::to_string(++n) + ".pdf");
    TKavrel k;
    ASSERT_EQ(c.write(k, Utf8ToWide(out), out), 1) << k.LastErrorCode();
    EXPECT_EQ(WrittenNumbers(ReadFileBytes(out)), expected);
  }
}

// Rendering and image lists through handles: every method fails on a bad handle, page, list or index;
// a list answers only the handle that made it, and only while that handle is open.
TEST(KavrelDirect, ImageListsAndTheirChecks) {
  TFiles files;
  TKavrel k;
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(files.Path("images.pdf", ImagePage())), "");
  const TKavrelHandle other = k.DAOpenFile(Utf8ToWide(files.Path("other.pdf", ImagePage())), "");
  ASSERT_TRUE(h && other);
  const int32_t page = k.DAFindPage(h, 1), otherPage = k.DAFindPage(other, 1);
  const int32_t list = k.DAGetPageImageList(h, page), otherList = k.DAGetPageImageList(other, otherPage);
  ASSERT_TRUE(list && otherList);
  EXPECT_NE(list, otherList);
  const std::vector<TPlacedImage> expected = ImagePagePlacements();
  ASSERT_EQ(k.DAGetImageListCount(h, list), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const int32_t n = static_cast<int32_t>(i) + 1;
    EXPECT_EQ(k.DAGetImageIntProperty(h, list, n, 400), 2);
    EXPECT_EQ(k.DAGetImageIntProperty(h, list, n, 401), expected[i].Width);
    EXPECT_EQ(k.DAGetImageIntProperty(h, list, n, 402), expected[i].Height);
    EXPECT_DOUBLE_EQ(k.DAGetImageDblProperty(h, list, n, 501), expected[i].Corners[0]);
    EXPECT_DOUBLE_EQ(k.DAGetImageDblProperty(h, list, n, 506), expected[i].Corners[7]);
  }
  std::string data;
  k.DAGetImageDataAsString(h, list, 2, data);
  ASSERT_FALSE(data.empty());
  const std::string saved = files.Dir.File("image.bmp");
  EXPECT_EQ(k.DASaveImageDataToFile(h, list, 2, Utf8ToWide(saved)), 1);
  EXPECT_EQ(ReadFileBytes(saved), data);
  // No image bytes, or the file of an open handle: nothing is written.
  const std::string beyond = files.Dir.File("beyond.bmp");
  EXPECT_EQ(k.DASaveImageDataToFile(h, list, 5, Utf8ToWide(beyond)), 0);
  EXPECT_FALSE(std::filesystem::exists(beyond));
  EXPECT_EQ(k.DASaveImageDataToFile(h, list, 1, Utf8ToWide(files.Dir.File("other.pdf"))), 0);
  EXPECT_EQ(ReadFileBytes(files.Dir.File("other.pdf")), ImagePage());

  std::string bytes;
  k.DARenderPageToString(h, page, 5, 36, bytes);
  EXPECT_EQ(bytes.compare(0, 4, "\x89PNG"), 0);

  // Bad handles, pages, lists and indexes.
  const struct {
    const char* name;
    TKavrelHandle file;
    int32_t list;
    int32_t index;
  } badLists[] = {
      {"handle 0", 0, list, 1},
      {"list of another handle", h, otherList, 1},
      {"list 0", h, 0, 1},
      {"list never given out", h, 999999, 1},
      {"a page given as list", h, page, 1},
      {"index 0", h, list, 0},
      {"index beyond", h, list, 5},
      {"unknown handle", 4242, list, 1},
  };
  for (const auto& b : badLists) {
    EXPECT_EQ(k.DAGetImageIntProperty(b.file, b.list, b.index, 401), 0) << b.name;
    EXPECT_EQ(k.DAGetImageDblProperty(b.file, b.list, b.index, 501), 0.0) << b.name;
    std::string s = "stale";
    k.DAGetImageDataAsString(b.file, b.list, b.index, s);
    EXPECT_EQ(s, "") << b.name;
    const std::string target = files.Dir.File("bad.bmp");
    EXPECT_EQ(k.DASaveImageDataToFile(b.file, b.list, b.index, Utf8ToWide(target)), 0) << b.name;
    EXPECT_FALSE(std::filesystem::exists(target)) << b.name;
    if (b.index == 1) {
      EXPECT_EQ(k.DAGetImageListCount(b.file, b.list), 0) << b.name;
    }
  }
  const struct {
    const char* name;
    TKavrelHandle file;
    int32_t page;
  } badPages[] = {{"handle 0", 0, page},
                  {"page of another handle", h, otherPage},
                  {"page 0", h, 0},
                  {"a list given as page", h, list},
                  {"negative", h, -1}};
  for (const auto& b : badPages) {
    EXPECT_EQ(k.DAGetPageImageList(b.file, b.page), 0) << b.name;
    std::string s = "stale";
    k.DARenderPageToString(b.file, b.page, 0, 72, s);
    EXPECT_EQ(s, "") << b.name;
  }
  // A closed handle's lists are gone with it.
  EXPECT_EQ(k.DACloseFile(other), 1);
  EXPECT_EQ(k.DAGetImageListCount(other, otherList), 0);
  EXPECT_EQ(k.DAGetImageListCount(h, list), 4);
}

// A page rendered through a handle as pdftoppm draws it, from the plain file and from a copy qpdf
// encrypted with AES-256 (opened with the user password); kinds whose output is not built raise.
TEST(KavrelDirect, RenderedPagesMatchPdftoppm) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdftoppm or qpdf is not installed";
  TFiles files;
  const std::string plain = files.Path("plain.pdf", ImagePage(true));
  const std::string encrypted = files.Dir.File("encrypted.pdf");
  ASSERT_TRUE(QpdfEncrypt(plain, "u o 256", encrypted));
  const std::optional<TBitmap> theirs = PdftoppmPage(plain, 1, 72);
  ASSERT_TRUE(theirs.has_value());
  TKavrel k;
  for (const auto& [path, password] : {std::pair<std::string, std::string>{plain, ""}, {encrypted, "u"}}) {
    const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(path), password);
    ASSERT_NE(h, 0) << path;
    const int32_t page = k.DAFindPage(h, 1);
    std::string bytes;
    k.DARenderPageToString(h, page, 0, 72, bytes);
    TBitmap ours;
    ASSERT_TRUE(ours.LoadFromBMP(bytes)) << path;
    EXPECT_LE(NormalisedRMSE(ours, *theirs, 4), 0.04) << path;
    // EPS of the page, the encrypted one read deciphered: gs draws it as pdftoppm draws the page.
    k.DARenderPageToString(h, page, 4, 72, bytes);
    EXPECT_EQ(bytes.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u) << path;
    if (GhostscriptAvailable()) {
      const std::string eps = files.Dir.File("page.eps");
      WriteFileBytes(eps, bytes);
      const std::optional<TBitmap> drawn = GhostscriptEPSPage(eps, 72);
      ASSERT_TRUE(drawn.has_value()) << path;
      EXPECT_LE(NormalisedRMSE(*drawn, *theirs, 4), 0.04) << path;
    }
    // A changed page renders as it stands now.
    EXPECT_EQ(k.DASetPageSize(h, page, 100, 50), 1);
    k.DARenderPageToString(h, page, 0, 72, bytes);
    ASSERT_TRUE(ours.LoadFromBMP(bytes)) << path;
    EXPECT_EQ(ours.Width(), 100) << path;
    EXPECT_EQ(ours.Height(), 50) << path;
    EXPECT_EQ(k.DACloseFile(h), 1);
  }
}

// Stream lengths the file gets wrong (missing, short, long, zero): every stream's data runs to its
// "endstream", as the document reads it, so the page text is there, and the complete copy is sound and
// shows every page's text; the same for copies encrypted by qpdf whose lengths were broken after.
TEST(KavrelDirect, StreamDataRunsToItsEndstream) {
  TFiles files;
  for (const TVariant& v : PlainAndEncrypted(files, "six", SixPages())) {
    const std::string sound = ReadFileBytes(v.Path);
    for (const char* length : {"", "3", "99", "0"}) {
      const std::string what = v.Name + " with /Length '" + length + "'";
      const std::string damaged = WithStreamLengths(sound, length);
      ASSERT_NE(damaged, sound) << what;
      ASSERT_EQ(damaged.size(), sound.size()) << what;
      const std::string path = files.Path("damaged.pdf", damaged);
      TKavrel k;
      const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(path), v.Password);
      ASSERT_NE(h, 0) << what;
      EXPECT_NE(Content(k, h, k.DAFindPage(h, 1)).find("(Page 1) Tj ET"), std::string::npos) << what;
      ExpectSixPagesSaved(k, h, files, v.Password, what);
    }
  }
}

// Table entries that miss their objects (every offset a few bytes off, every offset that of the first
// object, the root node's offset beyond the file, rows of 21 bytes), a /Prev 30 to 34 bytes before its
// section and a catalog without /Type: the handle reads the file as the document does (the entries
// repaired by a scan for object headers, the sections read whole), and the complete copy holds the six
// pages, not copies of the object at a wrong offset. Plain and encrypted by qpdf.
TEST(KavrelDirect, DamagedTablesAreReadAsTheDocumentReadsThem) {
  TFiles files;
  for (const TVariant& v : PlainAndEncrypted(files, "six", SixPages())) {
    const std::string sound = ReadFileBytes(v.Path);
    int64_t first = -1, root = -1;
    WithTableRows(sound, [&](int32_t n, int64_t at) {
      if (first < 0) first = at;
      return at;
    });
    // The root node's number: the catalog's /Pages.
    TOpened opened{std::filesystem::path(v.Path), v.Password.c_str()};
    ASSERT_NE(opened.Document->PagesRef, nullptr) << v.Name;
    root = opened.Document->PagesRef->RefObjectNumber;
    // A second section: the title set and appended through a handle.
    std::string updated;
    {
      const std::string path = files.Path("updated.pdf", sound);
      TKavrel k;
      const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(path), v.Password);
      ASSERT_EQ(k.DASetInformation(h, "Title", "Six pages"), 1);
      ASSERT_EQ(k.DAAppendFile(h), 1);
      updated = ReadFileBytes(path);
    }
    std::vector<std::pair<std::string, std::string>> cases = {
        {"every offset 3 after", WithTableRows(sound, [](int32_t, int64_t at) { return at + 3; })},
        {"every offset that of the first object", WithTableRows(sound, [&](int32_t, int64_t) { return first; })},
        {"the root node beyond the file",
         WithTableRows(sound, [&](int32_t n, int64_t at) { return n == root ? int64_t{4294967295} : at; })},
        {"rows of 21 bytes", WithTableRows(
                                 sound, [](int32_t, int64_t at) { return at; }, "\r\n")},
    };
    for (int64_t before = 30; before <= 34; ++before) {
      std::string text = updated;
      const size_t at = text.rfind("/Prev ");
      ASSERT_NE(at, std::string::npos) << v.Name;
      const int64_t prev = std::atoll(text.c_str() + at + 6);
      const std::string was = "/Prev " + std::to_string(prev);
      std::string now = "/Prev " + std::to_string(prev - before);
      now.resize(was.size(), ' ');
      text.replace(at, was.size(), now);
      cases.emplace_back("/Prev " + std::to_string(before) + " bytes before its section", text);
    }
    if (v.Password.empty() && sound.find("/Type /Catalog") != std::string::npos) {
      std::string text = sound;
      text.replace(text.find("/Type /Catalog"), 14, std::string(14, ' '));
      cases.emplace_back("a catalog without /Type", text);
    }
    for (const auto& [name, text] : cases) {
      const std::string what = v.Name + ": " + name;
      ASSERT_NE(text, sound) << what;
      const std::string path = files.Path("damaged.pdf", text);
      TKavrel k;
      ExpectSixPagesSaved(k, k.DAOpenFile(Utf8ToWide(path), v.Password), files, v.Password, what);
    }
  }
}

namespace {

// Two pages: page 1 (object 3) draws content 5 with font 6, page 2 (object 4) content 7 with font 6;
// the content of page 1, the font and the info dictionary 8 ("High") have the generation g, and every
// reference to them names it. Classic table for g < 100000, else a cross-reference stream (object 9)
// whose third field takes 3 bytes.
std::string HighGenerationPages(int32_t g) {
  const std::string G = std::to_string(g);
  const std::string resources = " /Resources << /Font << /F1 6 " + G + " R >> >>";
  auto stream = [](const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  const std::vector<std::pair<int32_t, std::string>> objects = {
      {0, "<< /Type /Catalog /Pages 2 0 R >>"},
      {0, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 200] >>"},
      {0, "<< /Type /Page /Parent 2 0 R /Contents 5 " + G + " R" + resources + " >>"},
      {0, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R" + resources + " >>"},
      {g, stream("BT /F1 18 Tf 20 60 Td (Page 1) Tj ET")},
      {g, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {0, stream("BT /F1 18 Tf 20 60 Td (Page 2) Tj ET")},
      {g, "<< /Title (High) >>"},
  };
  std::string text = "%PDF-1.5\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text +=
        std::to_string(i + 1) + " " + std::to_string(objects[i].first) + " obj\n" + objects[i].second + "\nendobj\n";
  }
  const size_t section = text.size();
  const std::string trailer = "/Size 10 /Root 1 0 R /Info 8 " + G + " R";
  if (g < 100000) {
    text += "xref\n0 9\n0000000000 65535 f \n";
    for (size_t i = 0; i < objects.size(); ++i) {
      char row[32];
      std::snprintf(row, sizeof row, "%010zu %05d n \n", offsets[i], objects[i].first);
      text += row;
    }
    return text + "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
  }
  auto be = [](uint64_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  std::string rows = be(0, 1) + be(0, 4) + be(65535, 3);
  for (size_t i = 0; i < objects.size(); ++i) rows += be(1, 1) + be(offsets[i], 4) + be(objects[i].first, 3);
  rows += be(1, 1) + be(section, 4) + be(0, 3);
  return text + "9 0 obj\n<< /Type /XRef /W [1 4 3] " + trailer + " /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
}

// A written copy of the two pages: sound to qpdf, both pages' text there (so content and font were
// found), the generations renumbered in headers and references alike.
void ExpectTwoPages(const std::string& path, const std::string& password, const std::string& what,
                    const std::vector<int32_t>& pages = {1, 2}) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) return;
  const TCommandResult check = QpdfCheck(path, password);
  EXPECT_EQ(check.ExitCode, 0) << what << "\n" << check.Output;
  EXPECT_EQ(check.Output.find("WARNING"), std::string::npos) << what << "\n" << check.Output;
  EXPECT_EQ(PagesAsPdftotext(path, password), pages) << what;
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text.find("70000 "), std::string::npos) << what;
  EXPECT_EQ(text.find("100000 "), std::string::npos) << what;
}

}  // namespace

// Objects of generations no table line of a copy may hold (70000 in a classic table, 100000 in a
// cross-reference stream): the copies direct access writes (save as, encrypt, decrypt, merge, extract)
// write them as generation 0 and their references with them, encrypted with the keys of the generation
// written (the font and the content were lost, their references naming a generation no object had);
// an update, whose older references keep the file's generation, is refused for such an object, and goes
// on for the others.
TEST(KavrelDirect, GenerationsBeyondTheTableAreRenumberedWithTheirReferences) {
  TFiles files;
  const int32_t all = TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1);
  for (const int32_t g : {70000, 100000}) {
    const std::string G = std::to_string(g);
    const std::string plain = files.Path("high-" + G + ".pdf", HighGenerationPages(g));
    TKavrel k;
    {
      const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(plain), "");
      ASSERT_NE(h, 0) << G;
      EXPECT_EQ(Information(k, h, "Title"), "High") << G;
      const std::string saved = files.Dir.File("saved.pdf");
      ASSERT_EQ(k.DASaveAsFile(h, Utf8ToWide(saved)), 1) << G;
      ExpectTwoPages(saved, "", "save as " + G);
      EXPECT_NE(ReadFileBytes(saved).find("/Contents 5 0 R"), std::string::npos) << G;
    }
    const std::string encrypted = files.Dir.File("encrypted.pdf");
    ASSERT_EQ(k.EncryptFile(Utf8ToWide(plain), Utf8ToWide(encrypted), u"owner", u"user", 2, all), 1) << G;
    ExpectTwoPages(encrypted, "user", "encrypt " + G);
    const std::string merged = files.Dir.File("merged.pdf");
    ASSERT_EQ(k.MergeFiles(Utf8ToWide(plain), Utf8ToWide(plain), Utf8ToWide(merged)), 1) << G;
    ExpectTwoPages(merged, "", "merge " + G, {1, 2, 1, 2});
    const std::string extract = files.Dir.File("extract.pdf");
    ASSERT_EQ(k.ExtractFilePages(Utf8ToWide(plain), Utf8ToWide(extract), u"1"), 1) << G;
    ExpectTwoPages(extract, "", "extract " + G, {1});
    // An update: the info dictionary of generation g is not written renumbered; a page of generation 0 is.
    {
      const std::string path = files.Path("update.pdf", HighGenerationPages(g));
      const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(path), "");
      EXPECT_EQ(k.DASetInformation(h, "Title", "Changed"), 1);
      EXPECT_EQ(k.DAAppendFile(h), 0) << G;
      EXPECT_EQ(ReadFileBytes(path), HighGenerationPages(g)) << G;
      EXPECT_EQ(k.DACloseFile(h), 1);
      const TKavrelHandle again = k.DAOpenFile(Utf8ToWide(path), "");
      EXPECT_EQ(k.DASetPageSize(again, k.DAFindPage(again, 2), 100, 100), 1);
      EXPECT_EQ(k.DAAppendFile(again), 1) << G;
      if (ToolAvailable("qpdf")) {
        EXPECT_EQ(QpdfCheck(path).ExitCode, 0) << G;
      }
    }
  }
  // A file the document encrypted with generation 70000 kept (its table line holds five digits): the
  // handle's copy and the decrypted copy renumber it, its strings and streams moved to the keys of
  // generation 0.
  const std::string plain = files.Path("high.pdf", HighGenerationPages(70000));
  const std::string encrypted = files.Dir.File("by-document.pdf");
  {
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(plain)), 1);
    ASSERT_EQ(k.Encrypt("owner", "user", 2, all), 1);
    ASSERT_EQ(k.SaveToFile(Utf8ToWide(encrypted)), 1);
  }
  ASSERT_NE(ReadFileBytes(encrypted).find("70000 obj"), std::string::npos);
  TKavrel k;
  const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(encrypted), "user");
  ASSERT_NE(h, 0);
  EXPECT_EQ(Information(k, h, "Title"), "High");
  const std::string saved = files.Dir.File("saved.pdf");
  ASSERT_EQ(k.DASaveAsFile(h, Utf8ToWide(saved)), 1);
  ExpectTwoPages(saved, "user", "save as, encrypted");
  const std::string decrypted = files.Dir.File("decrypted.pdf");
  ASSERT_EQ(k.DecryptFile(Utf8ToWide(encrypted), Utf8ToWide(decrypted), u"user"), 1);
  ExpectTwoPages(decrypted, "", "decrypt");
  if (ToolAvailable("pdfinfo")) {
    const TCommandResult info = RunCommand("pdfinfo -upw user " + ShellQuote(saved) + " 2>&1");
    EXPECT_NE(info.Output.find("High"), std::string::npos) << info.Output;
  }
}

// An update appended to a file that ends with "%%EOF" and no line end starts on a line of its own (it
// was written as "%%EOF3 0 obj"), and its offsets count the line end; plain and encrypted.
TEST(KavrelDirect, AnUpdateAfterAFinalEOFStartsOnItsOwnLine) {
  TFiles files;
  for (const TVariant& v : PlainAndEncrypted(files, "six", SixPages())) {
    std::string text = ReadFileBytes(v.Path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    ASSERT_EQ(text.compare(text.size() - 5, 5, "%%EOF"), 0) << v.Name;
    const std::string path = files.Path("no-line-end.pdf", text);
    TKavrel k;
    TKavrelHandle h = k.DAOpenFile(Utf8ToWide(path), v.Password);
    ASSERT_NE(h, 0) << v.Name;
    ASSERT_EQ(k.DASetInformation(h, "Title", "Appended"), 1) << v.Name;
    ASSERT_EQ(k.DAAppendFile(h), 1) << v.Name;
    const std::string updated = ReadFileBytes(path);
    EXPECT_EQ(updated.compare(0, text.size() + 1, text + "\n"), 0) << v.Name;
    EXPECT_TRUE(updated[text.size() + 1] >= '0' && updated[text.size() + 1] <= '9') << v.Name;
    if (ToolAvailable("qpdf")) {
      const TCommandResult check = QpdfCheck(path, v.Password);
      EXPECT_EQ(check.ExitCode, 0) << v.Name << "\n" << check.Output;
      EXPECT_EQ(check.Output.find("WARNING"), std::string::npos) << v.Name << "\n" << check.Output;
    }
    h = k.DAOpenFile(Utf8ToWide(path), v.Password);
    EXPECT_EQ(Information(k, h, "Title"), "Appended") << v.Name;
    EXPECT_EQ(Order(k, h), (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << v.Name;
  }
}

// A page rendered through a handle takes the facade's drawing options as the facade's own rendering
// does: without anti-aliasing (or in plain mode) a black triangle's edges have no grey pixel.
TEST(KavrelDirect, RenderingTakesTheDrawingOptions) {
  TFiles files;
  const std::string page = OnePageDocument("/MediaBox [0 0 60 60] /Contents 4 0 R", "",
                                           {{4, StreamObject("", "0 g 5 5 m 55 10 l 20 55 l h f")}});
  auto greys = [](const std::string& bmp) {
    TBitmap b;
    EXPECT_TRUE(b.LoadFromBMP(bmp));
    size_t count = 0;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x)
        if (const TColor c = b.GetPixelColor(x, y); c != 0 && c != 0xFFFFFF) ++count;
    return count;
  };
  for (const TVariant& v : PlainAndEncrypted(files, "triangle", page)) {
    TKavrel k;
    const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(v.Path), v.Password);
    ASSERT_NE(h, 0) << v.Name;
    const int32_t p = k.DAFindPage(h, 1);
    const struct {
      int32_t option, value;
      bool smoothed;
    } cases[] = {{1, 1, true}, {1, 0, false}, {0, 0, false}, {1, 1, false}, {0, 1, true}};
    for (const auto& c : cases) {
      ASSERT_EQ(k.SetGDIPlusOptions(c.option, c.value), 1);
      std::string bytes;
      k.DARenderPageToString(h, p, 0, 72, bytes);
      EXPECT_EQ(greys(bytes) > 20, c.smoothed) << v.Name << " " << c.option << "," << c.value;
    }
  }
}
