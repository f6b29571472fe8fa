/*
 * Exercises text conversion, file queries, opening, mapping and atomic replacement against the
 * real file system and, for Windows-1252, against iconv. The disk tests share a fixture that makes
 * a private folder, records the names created in it and removes them afterwards, so a test that
 * creates an entry by other means has to record it itself. The atomic tests build on that fixture
 * and list the folder after a call to see that no temporary file stays behind. Tests that change
 * process state, such as the environment, the file size limit or a signal action, put it back
 * before they end.
 */
#include "platform/pfFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {
namespace {

// ---- Text conversions ----------------------------------------------------------------------------------

TEST(pfFilesText, WideToUtf8Table) {
  const struct {
    std::u16string In;
    std::string Out;
  } cases[] = {
      {u"", ""},
      {u"abc/def.pdf", "abc/def.pdf"},
      {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"a\xD800", "a\xEF\xBF\xBD"},                  // lone high surrogate at the end
      {u"\xDC00x", "\xEF\xBF\xBDx"},                  // lone low surrogate
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair in the wrong order is two lone halves
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToUtf8(c.In), c.Out);
}

TEST(pfFilesText, Utf8ToWideTable) {
  const struct {
    std::string In;
    std::u16string Out;
  } cases[] = {
      {"", u""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
      {"\xC3", u"\uFFFD"},                                // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xFFz", u"a\uFFFDz"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.In), c.Out);
}

// glibc's iconv is the judge for the bytes Windows-1252 defines.
TEST(pfFilesText, AnsiToWideAgreesWithIconv) {
  // The byte order is named in the encoding, so iconv writes no byte order mark and a converted
  // character is exactly two bytes.
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP1252";
  int undefined = 0;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* pin = &in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    // Null buffers return the converter to its initial state, so a byte refused in one round
    // cannot affect the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::u16string mine = AnsiToWide(std::string(1, in));
    ASSERT_EQ(mine.size(), 1u);
    if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == static_cast<size_t>(-1)) {
      // Left undefined by the code page: mapped to the C1 control of the same value.
      ++undefined;
      EXPECT_EQ(mine[0], static_cast<char16_t>(b)) << "byte " << b;
      continue;
    }
    ASSERT_EQ(sizeof out - outLeft, 2u);
    // The low byte comes first: byte 0x80 converts to AC 20, which is put together as 0x20AC.
    char16_t expected =
        static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
    EXPECT_EQ(mine[0], expected) << "byte " << b;
  }
  iconv_close(cd);
  // Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D without a character. The count also shows
  // that the fallback branch was really taken.
  EXPECT_EQ(undefined, 5);
}

TEST(pfFilesText, WideToAnsiRoundTripAndReplacement) {
  // Includes the five undefined bytes: they become C1 controls on the way out and have to return
  // to the same bytes, otherwise the conversion would not count as lossless.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  bool lossless = false;
  EXPECT_EQ(WideToAnsi(AnsiToWide(all), &lossless), all);
  EXPECT_TRUE(lossless);

  const struct {
    std::u16string In;
    std::string Out;
  } lossy[] = {
      {u"\u0100", "?"},     {u"a\u0080b", "a?b"},  // U+0080 is not the euro sign's byte
      {u"\U0001F600", "?"},                        // one character, one '?'
      {u"\xD800x", "?x"},   {u"\u20AC\u4E2D", "\x80?"},
  };
  for (const auto& c : lossy) {
    // Set to true before the call, so the false expected below must have been written by this
    // conversion and is not left over from the previous row.
    lossless = true;
    EXPECT_EQ(WideToAnsi(c.In, &lossless), c.Out);
    EXPECT_FALSE(lossless);
  }
  // The lossless pointer is optional.
  EXPECT_EQ(WideToAnsi(u"plain"), "plain");
}

// ---- File queries --------------------------------------------------------------------------------------

class pfFilesDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of the
    // string and not a literal.
    std::string pattern = GetTempPathUtf8() + "pfFilesTest.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern + "/";
  }
  // The kind of an entry is not recorded, so both unlink and rmdir are tried and the one that does
  // not fit simply fails. The folder goes last because rmdir needs it empty; for the same reason
  // an entry inside a subfolder would have to be recorded before that subfolder.
  void TearDown() override {
    for (const auto& name : Made) {
      ::chmod(name.c_str(), 0600);
      ::unlink(name.c_str());
      ::rmdir(name.c_str());
    }
    ::rmdir(Dir.c_str());
  }
  // Calling it twice with one name truncates and rewrites the file. The name is then recorded
  // twice, which does no harm, since the second removal just fails. The mode 0644 is still reduced
  // by the umask, so a test that needs exact bits calls chmod afterwards.
  std::string MakeFile(const std::string& name, const std::string& content) {
    std::string path = Dir + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    Made.push_back(path);
    return path;
  }
  std::string MakeDir(const std::string& name) {
    std::string path = Dir + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
    Made.push_back(path);
    return path;
  }
  std::string MakeFifo(const std::string& name) {
    std::string path = Dir + name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    Made.push_back(path);
    return path;
  }
  // Ends in a slash, so names are appended to it directly.
  std::string Dir;
  // Full paths to remove in TearDown, in the order they were made.
  std::vector<std::string> Made;
};

// A size of -1 stands for anything that is not a regular file, which keeps it apart from an empty
// file with size 0. The device and the FIFO exist but count neither as file nor as directory.
TEST_F(pfFilesDisk, ExistenceAndSizeByKind) {
  std::string file = MakeFile("a.pdf", "12345");
  std::string dir = MakeDir("sub");
  std::string fifo = MakeFifo("pipe");
  std::string missing = Dir + "missing.pdf";
  const struct {
    std::string Path;
    bool File, Directory;
    int64_t Size;
  } cases[] = {
      {file, true, false, 5},
      {dir, false, true, -1},
      {fifo, false, false, -1},
      {"/dev/null", false, false, -1},
      {missing, false, false, -1},
      {"", false, false, -1},
      {file + std::string(1, '\0') + "x", false, false, -1},  // a NUL does not shorten the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(FileExistsUtf8(c.Path), c.File);
    EXPECT_EQ(DirectoryExistsUtf8(c.Path), c.Directory);
    EXPECT_EQ(FileSizeUtf8(c.Path), c.Size);
  }
  EXPECT_TRUE(FileExistsWide(Utf8ToWide(file)));
  EXPECT_EQ(FileSizeWide(Utf8ToWide(file)), 5);
  EXPECT_TRUE(DirectoryExistsWide(Utf8ToWide(dir)));
}

TEST_F(pfFilesDisk, NonAsciiNamesReachTheFileSystemAsUtf8) {
  // The wide name and the UTF-8 bytes below spell the same path. The file is created by its bytes
  // and then found and deleted by its wide name, so a wrong conversion in between would miss it.
  std::u16string name = Utf8ToWide(Dir) + u"Gr\u00FC\u00DFe \u4E2D\U0001F600.pdf";
  std::string utf8 = Dir +
                     "Gr\xC3\xBC\xC3\x9F"
                     "e \xE4\xB8\xAD\xF0\x9F\x98\x80.pdf";
  // MakeFile puts Dir in front again, so it is cut off here.
  MakeFile(utf8.substr(Dir.size()), "x");
  EXPECT_TRUE(FileExistsWide(name));
  EXPECT_TRUE(DeleteFileWide(name));
  EXPECT_FALSE(FileExistsUtf8(utf8));
}

TEST_F(pfFilesDisk, OpenRegularFileByKind) {
  const std::string file = MakeFile("open.pdf", "12345");
  const std::string dir = MakeDir("opendir");
  const std::string fifo = MakeFifo("openpipe");  // no writer: a blocking open would hang here
  const struct {
    std::string Path;
    int Flags;
    int Error;
  } cases[] = {
      {file, O_RDONLY, 0},
      {file, O_RDWR, 0},
      {Dir + "created.bin", O_RDWR | O_CREAT | O_TRUNC, 0},
      {dir, O_RDONLY, EISDIR},
      {fifo, O_RDONLY, EINVAL},
      {"/dev/null", O_RDONLY, EINVAL},
      {Dir + "missing.pdf", O_RDONLY, ENOENT},
      {"", O_RDONLY, ENOENT},
      {file + std::string(1, '\0') + "x", O_RDONLY, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    // Starts at a value no row expects, so a success also has to store its 0.
    int error = -1;
    const int fd = OpenRegularFileUtf8(c.Path, c.Flags, &error);
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(fd >= 0, c.Error == 0);
    if (fd < 0) continue;
    // The descriptor blocks again and does not survive an exec.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
  }
  // This file was created by the call under test and not by MakeFile, so it is recorded by hand;
  // otherwise TearDown could not remove the folder.
  Made.push_back(Dir + "created.bin");
  EXPECT_EQ(FileSizeUtf8(Dir + "created.bin"), 0);
}

TEST_F(pfFilesDisk, MappingOfAWholeFile) {
  const std::string file = MakeFile("map.bin", std::string("a\0b\xFFmapped", 10));
  const std::string empty = MakeFile("empty.bin", "");
  const std::string fifo = MakeFifo("mappipe");
  TFileMapping mapping;
  {
    const int fd = OpenRegularFileUtf8(file, O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(mapping.Map(fd));
    ::close(fd);
  }
  // The bytes stay readable after the descriptor is closed.
  EXPECT_TRUE(mapping.Mapped());
  EXPECT_EQ(mapping.View(), std::string_view("a\0b\xFFmapped", 10));
  // What cannot be mapped leaves the mapping empty: an empty file, a FIFO, no descriptor.
  const int emptyFd = OpenRegularFileUtf8(empty, O_RDONLY);
  // The object still holds map.bin at this point. The empty view checked below therefore also
  // shows that a failed Map lets go of the earlier mapping.
  EXPECT_FALSE(mapping.Map(emptyFd));
  ::close(emptyFd);
  EXPECT_FALSE(mapping.Mapped());
  EXPECT_TRUE(mapping.View().empty());
  // With O_NONBLOCK a FIFO opens for reading at once even though nobody has it open for writing.
  const int pipeFd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(pipeFd, 0);
  EXPECT_FALSE(mapping.Map(pipeFd, true));
  ::close(pipeFd);
  EXPECT_FALSE(mapping.Map(-1));
  EXPECT_TRUE(mapping.View().empty());
}

TEST_F(pfFilesDisk, DeleteRemovesFilesOnly) {
  std::string file = MakeFile("del.bin", "x");
  std::string dir = MakeDir("keep");
  EXPECT_TRUE(DeleteFileUtf8(file));
  EXPECT_FALSE(FileExistsUtf8(file));
  // A second deletion reports false: a name that is already gone does not count as deleted.
  EXPECT_FALSE(DeleteFileUtf8(file));
  EXPECT_FALSE(DeleteFileUtf8(dir));
  EXPECT_TRUE(DirectoryExistsUtf8(dir));
}

TEST_F(pfFilesDisk, AttributeWord) {
  std::string file = MakeFile("attr.pdf", "x");
  std::string dir = MakeDir("adir");
  EXPECT_EQ(FileGetAttrUtf8(file), kFileAttributeArchive);
  EXPECT_EQ(FileGetAttrUtf8(dir), kFileAttributeArchive | kFileAttributeDirectory);
  EXPECT_EQ(FileGetAttrUtf8(Dir + "missing"), -1);

  // Read-only clears the owner's write bit and nothing else.
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  // Only the bit 0200 goes: 0664 becomes 0464, and the group keeps its write permission.
  EXPECT_EQ(FileSetAttrUtf8(file, kFileAttributeReadOnly | kFileAttributeArchive), 0);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0464u);
  EXPECT_EQ(FileGetAttrUtf8(file), kFileAttributeReadOnly | kFileAttributeArchive);

  // The export sets 32 (archive only) to make the file writable, then restores the saved word.
  int32_t saved = FileGetAttrWide(Utf8ToWide(file));
  // A word without the read-only bit gives the owner's write bit back: 0464 becomes 0664 again,
  // with the group and other bits untouched.
  EXPECT_EQ(FileSetAttrWide(Utf8ToWide(file), kFileAttributeArchive), 0);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_EQ(FileSetAttrUtf8(file, saved), 0);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0464u);

  // Hidden and system have no equivalent and never show up.
  EXPECT_EQ(FileSetAttrUtf8(file, kFileAttributeHidden | kFileAttributeSystem), 0);
  EXPECT_EQ(FileGetAttrUtf8(file), kFileAttributeArchive);

  EXPECT_NE(FileSetAttrUtf8(Dir + "missing", kFileAttributeArchive), 0);
}

// ---- Temporary path ------------------------------------------------------------------------------------

class ScopedEnv {
 public:
  // Sets the variable, or removes it when value is null, until the object is destroyed. The old
  // value is copied before the change because the pointer from getenv may no longer be valid after
  // setenv.
  ScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* FName;
  // Empty when the variable was not set before, which is different from being set to an empty
  // string: the destructor then unsets it again.
  std::optional<std::string> FOld;
};

TEST(pfFilesTemp, TempPathEndsInSlash) {
  const struct {
    const char* Value;
    std::string Expected;
  } cases[] = {{"/var/tmp/x", "/var/tmp/x/"}, {"/var/tmp/y/", "/var/tmp/y/"}, {"", "/tmp/"}, {nullptr, "/tmp/"}};
  for (const auto& c : cases) {
    // Lives for one round, so the original TMPDIR is back before the next row and before later
    // tests create their folders.
    ScopedEnv env("TMPDIR", c.Value);
    EXPECT_EQ(GetTempPathUtf8(), c.Expected);
  }
}

// ---- Writing a file through a temporary one -----------------------------------------------------------

class pfFilesAtomic : public pfFilesDisk {
 protected:
  // The names in the folder, the temporary files included.
  std::vector<std::string> Names() {
    // readdir promises no order, so the names are sorted to make comparison with a fixed list
    // possible. A folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    DIR* d = ::opendir(Dir.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    if (d) ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& path) {
    TFileStream f(path);
    return f.ReadAll();
  }
  // Builds a writer that writes the bytes and then gives the chosen answer. Both are captured by
  // value, because the function outlives the arguments it was made from.
  static std::function<bool(TStream&)> Writes(const std::string& bytes, bool answer = true) {
    return [bytes, answer](TStream& s) {
      s.WriteString(bytes);
      return answer;
    };
  }
};

TEST_F(pfFilesAtomic, ReplacesOnSuccessAndLeavesTheTargetOtherwise) {
  // The umask can only be read by setting one, so it is replaced and restored at once. A new file
  // is expected with 0666 & ~mask, for example 0644 under 022.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct TCase {
    const char* Name;
    mode_t Existing;  // 0: no file there before
    bool Answer;      // what the writer answers
    bool Throws;
    bool Result;
  };
  // The read-only row depends on an explicit refusal: renaming over a 0444 file needs write
  // permission on the folder and not on the file, so a plain rename would succeed.
  const TCase cases[] = {
      {"new file", 0, true, false, true},
      {"existing file", 0640, true, false, true},
      {"writer answers false", 0644, false, false, false},
      {"writer raises", 0644, true, true, false},
      {"read-only file", 0444, true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string target = Dir + "out.pdf";
    if (c.Existing) {
      // Made with 0644 less the umask; the chmod after it sets the exact bits that the replaced
      // file is expected to keep.
      MakeFile("out.pdf", "old bytes");
      ::chmod(target.c_str(), c.Existing);
    }
    bool result = false;
    if (c.Throws) {
      // The exception has to reach the caller unchanged, so result keeps its false, while the
      // half-written temporary file must still be gone.
      EXPECT_THROW(WriteFileAtomically(target,
                                       [](TStream& s) -> bool {
                                         s.WriteString("half");
                                         throw std::runtime_error("failed");
                                       }),
                   std::runtime_error);
    } else {
      result = WriteFileAtomically(target, Writes("new bytes", c.Answer));
    }
    EXPECT_EQ(result, c.Result);
    // Nothing but the target is left in the folder.
    EXPECT_EQ(Names(), (c.Existing || c.Result) ? std::vector<std::string>{"out.pdf"} : std::vector<std::string>{});
    struct stat st {};
    if (c.Result) {
      EXPECT_EQ(Read(target), "new bytes");
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.Existing ? c.Existing : (0666 & ~mask));
    } else if (c.Existing) {
      EXPECT_EQ(Read(target), "old bytes");
    }
    ::chmod(target.c_str(), 0600);
    ::unlink(target.c_str());
  }
}

TEST_F(pfFilesAtomic, RefusesWhatIsNoRegularFileOrHasNoFolder) {
  const std::string dir = MakeDir("sub");
  const std::string fifo = MakeFifo("pipe");
  // Covers a folder, a FIFO, a path whose folder is missing, a trailing slash, a name with a NUL
  // inside and a folder where no file can be created.
  for (const std::string& target : {dir, fifo, Dir + "missing/out.pdf", Dir + "sub/", std::string("a\0b", 3),
                                    std::string("/proc/kavrel-out.pdf")}) {
    SCOPED_TRACE(target);
    bool called = false;
    // The writer would answer true, so the false result must come from the target itself, and
    // called shows that the refusal happens before any writing.
    EXPECT_FALSE(WriteFileAtomically(target, [&](TStream&) { return called = true; }));
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"pipe", "sub"}));
}

TEST_F(pfFilesAtomic, ALinkKeepsNamingTheNewFile) {
  const std::string file = MakeFile("real.pdf", "old");
  const std::string link = Dir + "link.pdf";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  Made.push_back(link);
  EXPECT_TRUE(WriteFileAtomically(link, Writes("new")));
  struct stat st {};
  // lstat looks at the link itself. With stat the check could not tell a surviving link from a
  // regular file that took its name.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(file), "new");
}

// A mapping of the file that is replaced (a document loaded from it) keeps reading the old bytes.
TEST_F(pfFilesAtomic, AMappingOfTheOldFileStaysReadable) {
  const std::string target = MakeFile("doc.pdf", std::string(100000, 'a'));
  TFileStream f(target);
  TFileMapping mapping;
  // The mapping belongs to the file behind the descriptor and not to its name. Replacement gives
  // the name to another file, so the old 100000 bytes stay readable; truncating and rewriting the
  // same file would pull them away.
  ASSERT_TRUE(mapping.Map(f.Handle()));
  EXPECT_TRUE(WriteFileAtomically(target, Writes(std::string(10, 'b'))));
  EXPECT_EQ(mapping.View(), std::string(100000, 'a'));
  EXPECT_EQ(Read(target), std::string(10, 'b'));
}

// A write the file system refuses (here: past the file size limit of the process) leaves the target as
// it was and no temporary file.
TEST_F(pfFilesAtomic, AFailedWriteLeavesTheTarget) {
  const std::string target = MakeFile("doc.pdf", "old bytes");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets the
  // write fail with an error instead.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is stored and checked after the limit is restored, because a failure report
  // written to a log file would itself be subject to the small limit.
  const bool result = WriteFileAtomically(target, [](TStream& s) {
    // 65536 bytes cannot fit under the 4096 byte limit, so the count written differs from the
    // block size and the writer answers false.
    const std::string block(65536, 'x');
    return s.Write(block.data(), static_cast<int64_t>(block.size())) == static_cast<int64_t>(block.size());
  });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(result);
  EXPECT_EQ(Read(target), "old bytes");
  EXPECT_EQ(Names(), std::vector<std::string>{"doc.pdf"});
}

// A writer by name gets an empty temporary file beside the target, with the target's permission bits,
// and writes it through descriptors of its own; what it wrote replaces the target only when it answers
// true. Bytes written whole take the same road.
TEST_F(pfFilesAtomic, WritersByNameAndWholeBytes) {
  const struct {
    const char* Name;
    bool Answer;
  } cases[] = {{"the writer succeeds", true}, {"the writer fails", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The %d has to survive as plain text. A temporary name built by using the target as a format
    // string would not have the prefix expected below.
    const std::string target = MakeFile("out%d.pdf", "old bytes");
    ::chmod(target.c_str(), 0640);
    std::string seen;
    const bool result = WriteFileAtomicallyByName(target, [&](const std::string& temporary) {
      seen = temporary;
      struct stat st {};
      EXPECT_EQ(::stat(temporary.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_size, 0);
      const int fd = ::open(temporary.c_str(), O_WRONLY);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::write(fd, "new", 3), 3);
      ::close(fd);
      return c.Answer;
    });
    EXPECT_EQ(result, c.Answer);
    // rfind with position 0 tests for a prefix: the temporary file is in the target's folder, its
    // name starting with a dot and the target's full name.
    EXPECT_EQ(seen.rfind(Dir + ".out%d.pdf.", 0), 0u) << seen;
    EXPECT_EQ(Read(target), c.Answer ? "new" : "old bytes");
    EXPECT_EQ(Names(), std::vector<std::string>{"out%d.pdf"});
    ::unlink(target.c_str());
  }
  const std::string target = Dir + "bytes.bin";
  // The NUL in the middle shows that the length comes from the string and not from a terminator.
  EXPECT_TRUE(WriteBytesAtomically(target, std::string("a\0b", 3)));
  Made.push_back(target);
  EXPECT_EQ(Read(target), std::string("a\0b", 3));
}

}  // namespace
}  // namespace kavrel
