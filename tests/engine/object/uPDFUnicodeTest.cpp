/*
 * Checks file streams opened by wide path, path queries, private font registration, the string
 * collection and the string comparison. Tests that need real files share a fixture, which makes a
 * fresh temporary folder, hands out paths below it and removes them afterwards. Files are prepared
 * and read back with plain POSIX calls, so the code under test is measured against the disk and
 * not against itself. The collection and comparison tests need no folder and stand alone.
 */
#include "engine/object/uPDFUnicode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/pfFiles.h"
#include "platform/pfFonts.h"
#include "platform/pfSysUtils.h"

namespace kavrel {
namespace {

// GoogleTest builds a new object of this class for each test, so Dir and Made start out empty each
// time and no test sees another's files.
class uPDFUnicodeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
    // writable buffer that ends in them.
    std::string pattern = GetTempPathUtf8() + "uPDFUnicodeTest.XXXXXX";
    // A fatal failure here keeps the test body from running, so no test builds paths on an empty
    // Dir.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern + "/";
  }
  void TearDown() override {
    // Going backwards removes what was made inside a folder before the folder itself. Made does
    // not say whether a path is a file or a folder, so both calls are tried; the one that does not
    // fit fails, and that is ignored.
    for (auto it = Made.rbegin(); it != Made.rend(); ++it) {
      ::unlink(it->c_str());
      ::rmdir(it->c_str());
    }
    ::rmdir(Dir.c_str());
  }
  // The path of a file in the test folder, removed at the end.
  std::string Path(const std::string& name) {
    // The path is recorded even if the test creates nothing there or deletes it itself; removing a
    // missing path merely fails.
    Made.push_back(Dir + name);
    return Dir + name;
  }
  std::u16string Wide(const std::string& name) { return Utf8ToWide(Path(name)); }
  std::string MakeFile(const std::string& name, const std::string& content) {
    std::string path = Path(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // The write happens inside the check, which also catches a short write.
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    return path;
  }
  static std::string Content(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY);
    // This text keeps a missing file apart from an empty one, which gives "".
    if (fd < 0) return "<missing>";
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
  // fcntl fails on a closed descriptor. The number could be handed out again by a later open, so
  // the check belongs right after the close.
  static bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

  // Ends with a slash, so names are appended directly.
  std::string Dir;
  std::vector<std::string> Made;
};

TEST_F(uPDFUnicodeFiles, CreateTruncatesAndWrites) {
  std::string path = MakeFile("doc.pdf", "old content that is long");
  // Declared outside the block so that the number outlives the stream and can be tested after its
  // destructor has run.
  int fd = -1;
  {
    TZeltFileStream s(Utf8ToWide(path), fmZeltCreate);
    fd = s.Handle();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    s.WriteString("%PDF-1.4");
    // Reading back through the same stream shows that create mode opens for reading as well as for
    // writing.
    s.SetPosition(0);
    EXPECT_EQ(s.ReadAll(), "%PDF-1.4");
  }
  EXPECT_FALSE(IsOpen(fd));  // the destructor closed it
  EXPECT_EQ(Content(path), "%PDF-1.4");

  // The name has a blank, an accented letter and a character that takes two UTF-16 units, so the
  // conversion to UTF-8 must join a surrogate pair.
  std::u16string fresh = Wide("new \u00E9\U0001F600.pdf");
  { TZeltFileStream s(fresh, fmZeltCreate); }
  EXPECT_TRUE(WideFileExists(fresh));
  EXPECT_EQ(FileSizeWide(fresh), 0);
}

TEST_F(uPDFUnicodeFiles, CreateFailureRaises) {
  std::string missingDir = Dir + "no/such/dir/x.pdf";
  try {
    TZeltFileStream s(Utf8ToWide(missingDir), fmZeltCreate);
    // Without this line a constructor that succeeded would let the test pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    std::string prefix = "Cannot create file \"" + missingDir + "\". ";
    EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
    EXPECT_GT(e.Message().size(), prefix.size());  // the system's reason follows
  }
  std::string dir = Path("folder");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  EXPECT_THROW(TZeltFileStream(Utf8ToWide(dir), fmZeltCreate), EFCreateError);
  EXPECT_THROW(TZeltFileStream(u"", fmZeltCreate), EFCreateError);
}

TEST_F(uPDFUnicodeFiles, OpenModes) {
  std::string path = MakeFile("in.pdf", "abcdef");
  // The two lowest bits of the mode decide the access in these rows: 0 reads, 1 writes, 2 does
  // both. For example 18 is 16 + 2 and behaves like 2, while 16 and 32 behave like 0.
  const struct {
    uint16_t Mode;
    bool CanRead, CanWrite;
  } cases[] = {{32, true, false}, {16, true, false}, {0, true, false},  {1, false, true},
               {18, true, true},  {2, true, true},   {0x42, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    TZeltFileStream s(Utf8ToWide(path), c.Mode);
    ASSERT_GE(s.Handle(), 0);
    EXPECT_EQ(s.GetSize(), 6);  // opening never truncates
    char buf[3] = {};
    // A stream without read access reports 0 bytes and does not throw.
    EXPECT_EQ(s.Read(buf, 3), c.CanRead ? 3 : 0);
    s.SetPosition(6);
    EXPECT_EQ(s.Write("g", 1), c.CanWrite ? 1 : 0);
    // The write at position 6 made the file 7 bytes long; cutting it back restores the 6 bytes
    // that the next row expects.
    if (c.CanWrite) {
      ASSERT_EQ(::ftruncate(s.Handle(), 6), 0);
    }
  }
  EXPECT_EQ(Content(path), "abcdef");
}

TEST_F(uPDFUnicodeFiles, OpenFailureLeavesAnEmptyStream) {
  std::string dir = Path("adir");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string file = MakeFile("f.pdf", "xyz");
  const struct {
    std::string Name;
    uint16_t Mode;
  } cases[] = {
      {Dir + "missing.pdf", 32},  // missing
      {dir, 32},                  // a directory is no file
      {fifo, 32},                 // nor is a FIFO (and opening it must not wait for a writer)
      {file, 3},                  // no such access mode
      {"", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Opening does not throw on failure, unlike creating; the caller learns of it from the handle.
    TZeltFileStream s(Utf8ToWide(c.Name), c.Mode);
    EXPECT_EQ(s.Handle(), -1);
    EXPECT_EQ(s.GetSize(), -1);
    EXPECT_EQ(s.GetPosition(), -1);
    char buf[4];
    EXPECT_EQ(s.Read(buf, 4), 0);
    EXPECT_EQ(s.ReadAll(), "");
  }
  EXPECT_EQ(Content(file), "xyz");
}

TEST_F(uPDFUnicodeFiles, PathQueries) {
  std::string file = MakeFile("q.pdf", "1");
  std::string dir = Path("qdir");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::string fifo = Path("qfifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string Path;
    bool File, Directory;
  } cases[] = {{file, true, false}, {dir, false, true}, {fifo, false, false}, {Dir + "none", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(WideFileExists(Utf8ToWide(c.Path)), c.File);
    EXPECT_EQ(WideDirectoryExists(Utf8ToWide(c.Path)), c.Directory);
  }
  EXPECT_FALSE(WideDeleteFile(Utf8ToWide(dir)));
  EXPECT_TRUE(WideDeleteFile(Utf8ToWide(file)));
  EXPECT_FALSE(WideFileExists(Utf8ToWide(file)));
  EXPECT_FALSE(WideDeleteFile(Utf8ToWide(file)));
}

// Counts exact matches of the path in the private font list, so a file registered twice counts as
// 2.
int Registrations(const std::string& path) {
  auto files = GetPrivateFontFiles();
  return static_cast<int>(std::count(files.begin(), files.end(), path));
}

TEST_F(uPDFUnicodeFiles, FontResources) {
  const struct {
    const char* Name;
    // The strings with zero bytes are built with an explicit length, since a plain literal would
    // end at the first zero. The empty g.ttf adds nothing, so the extension alone does not make a
    // font.
    std::string Head;
    int32_t Added;
  } cases[] = {
      {"a.ttf", std::string("\x00\x01\x00\x00rest", 8), 1},
      {"b.ttf", "true....", 1},
      {"c.otf", "OTTO....", 1},
      {"d.ttc", "ttcf....", 1},
      {"e.pfb", std::string("\x80\x01\x10\x00\x00\x00%!PS", 10), 1},
      {"f.txt", "hello world", 0},
      {"g.ttf", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = MakeFile(c.Name, c.Head);
    uint64_t generation = GetPrivateFontGeneration();
    EXPECT_EQ(WideAddFontResource(Utf8ToWide(path)), c.Added);
    EXPECT_EQ(Registrations(path), c.Added);
    // The generation number must change exactly when a font was added, so that a change can serve
    // as the sign of a new font set.
    EXPECT_EQ(GetPrivateFontGeneration() != generation, c.Added == 1);
    EXPECT_EQ(WideRemoveFontResource(Utf8ToWide(path)), c.Added == 1);
    EXPECT_EQ(Registrations(path), 0);
  }
  EXPECT_EQ(WideAddFontResource(Utf8ToWide(Dir + "missing.ttf")), 0);
  EXPECT_EQ(WideAddFontResource(Utf8ToWide(Dir)), 0);
  EXPECT_FALSE(WideRemoveFontResource(Utf8ToWide(Dir + "missing.ttf")));

  // Two registrations need two removals.
  std::string font = MakeFile("twice.ttf", std::string("\x00\x01\x00\x00", 4));
  EXPECT_EQ(WideAddFontResource(Utf8ToWide(font)), 1);
  EXPECT_EQ(WideAddFontResource(Utf8ToWide(font)), 1);
  EXPECT_EQ(Registrations(font), 2);
  EXPECT_TRUE(WideRemoveFontResource(Utf8ToWide(font)));
  EXPECT_TRUE(WideRemoveFontResource(Utf8ToWide(font)));
  EXPECT_FALSE(WideRemoveFontResource(Utf8ToWide(font)));
}

TEST_F(uPDFUnicodeFiles, ScalableFontResourceFiles) {
  std::string font = MakeFile("font.ttf", std::string("\x00\x01\x00\x00", 4));
  std::string res = Path("font.fot");
  ASSERT_TRUE(WideCreateScalableFontResource(1, Utf8ToWide(res), Utf8ToWide(font), u""));
  // Adding the resource file registers the font it names, and removing it by the resource's path
  // takes that same font out again.
  EXPECT_EQ(WideAddFontResource(Utf8ToWide(res)), 1);
  EXPECT_EQ(Registrations(font), 1);  // the font set gets the font file itself
  EXPECT_TRUE(WideRemoveFontResource(Utf8ToWide(res)));
  EXPECT_EQ(Registrations(font), 0);

  // A relative font name is found in the current path.
  std::string res2 = Path("rel.fot");
  ASSERT_TRUE(WideCreateScalableFontResource(0, Utf8ToWide(res2), u"font.ttf", Utf8ToWide(Dir)));
  EXPECT_EQ(WideAddFontResource(Utf8ToWide(res2)), 1);
  EXPECT_TRUE(WideRemoveFontResource(Utf8ToWide(res2)));

  EXPECT_FALSE(WideCreateScalableFontResource(0, Utf8ToWide(Path("x.fot")), Utf8ToWide(Dir + "none.ttf"), u""));
  EXPECT_FALSE(WideFileExists(Utf8ToWide(Dir + "x.fot")));
  EXPECT_FALSE(WideCreateScalableFontResource(0, Utf8ToWide(Dir + "no/dir/y.fot"), Utf8ToWide(font), u""));

  // A resource whose font has gone adds nothing.
  std::string res3 = Path("gone.fot");
  std::string doomed = MakeFile("doomed.ttf", "OTTO");
  ASSERT_TRUE(WideCreateScalableFontResource(0, Utf8ToWide(res3), Utf8ToWide(doomed), u""));
  // The font is deleted after the resource was written, so the resource itself is readable and
  // just its target is missing.
  ASSERT_TRUE(WideDeleteFile(Utf8ToWide(doomed)));
  EXPECT_EQ(WideAddFontResource(Utf8ToWide(res3)), 0);
}

TEST(uPDFUnicodeCollection, ItemsAndLookup) {
  int x = 1, y = 2;
  TZeltStringCollection c;
  c.Add(u"Files");
  c.AddObject(u"files", &x);
  c.AddObject(u"Files", &y);  // the same text twice gives two items
  ASSERT_EQ(c.Count(), 3);
  EXPECT_EQ(c.IndexOf(u"Files"), 0);
  EXPECT_EQ(c.IndexOf(u"files"), 1);
  EXPECT_EQ(c.IndexOf(u"FILES"), -1);  // differs only in case
  EXPECT_EQ(c.GetObject(0), nullptr);
  EXPECT_EQ(c.GetObject(2), &y);
  EXPECT_EQ(c.GetString(1), u"files");
  // These are the two nearest indexes outside the valid range 0 to 2.
  for (int32_t bad : {-1, 3}) {
    EXPECT_THROW(c.GetString(bad), EListError);
    EXPECT_THROW(c.GetObject(bad), EListError);
    EXPECT_THROW(c.Delete(bad), EListError);
  }
  // Later items move down by one: the second "Files" goes from index 2 to 1, and the item holding
  // x becomes index 0.
  c.Delete(0);
  EXPECT_EQ(c.IndexOf(u"Files"), 1);
  EXPECT_EQ(c.GetObject(0), &x);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(x + y, 3);  // attached objects are not the collection's
}

// The last argument turns case sensitivity on. Then "abc" is greater than "ABC" because the code
// of a is above that of A; without it the two are equal, also for letters outside ASCII.
TEST(uPDFUnicodeCollection, CompareWideStrings) {
  EXPECT_EQ(CompareWideStrings(u"abc", u"ABC", true), 1);
  EXPECT_EQ(CompareWideStrings(u"abc", u"ABC", false), 0);
  EXPECT_EQ(CompareWideStrings(u"\u0160kola", u"\u0161KOLA", false), 0);
  EXPECT_EQ(CompareWideStrings(u"ab", u"abc", false), -1);
  EXPECT_EQ(CompareWideStrings(u"coop", u"co-op", true), 1);  // no locale collation: the hyphen counts
}

}  // namespace
}  // namespace kavrel
