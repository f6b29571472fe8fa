/*
 * Converts file names between encodings and wraps the POSIX calls for querying, locking, mapping
 * and replacing files. The Wide functions convert their names to UTF-8 and call the Utf8 ones,
 * where path queries pass through one check that refuses empty names and names with a NUL.
 * Replacing a file follows a fixed order: make a temporary file beside the target, set its mode,
 * fill it, sync it, rename it over the target and sync the folder. The two writer functions differ
 * just in the fill step they plug into that sequence. Temporary folders and mappings are released
 * by their destructors.
 */
#include "platform/pfFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kavrel {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Unicode values of the bytes 0x80..0x9F of Windows-1252.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte of a code point in Windows-1252, or -1.
int AnsiByteOf(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  // These bytes map to themselves and must be caught here, because the range test below would
  // reject them.
  if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) return static_cast<int>(c);
  // 0x0152 and 0x2122 are the lowest and highest of the remaining table values, so other
  // characters skip the search.
  if (c < 0x0152 || c > 0x2122) return -1;
  // The position gives the byte: U+20AC is entry 0 and becomes 0x80, U+2122 is entry 25 and
  // becomes 0x99.
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; WideToUtf8 sees to both. Example:
// U+20AC gives the three bytes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A path usable with the C interfaces: false when it holds a NUL (it would name a different file).
bool UsablePath(const std::string& path) {
  // Refusing an empty path also lets ReplaceThroughTemporary call back() on the name afterwards.
  return !path.empty() && path.find('\0') == std::string::npos;
}

// Follows symbolic links. When the path is unusable stat is not called, so errno then says nothing
// about this path.
bool StatPath(const std::string& path, struct stat& st) {
  return UsablePath(path) && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
      // step of i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // 80..BF are continuation bytes and C0, C1 could start only overlong forms, so they get length
    // 0. F5 and above fall into the three-byte case here, which the next line corrects.
    int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (b >= 0xF5) len = 0;
    char32_t c = len == 4 ? (b & 0x07) : len == 3 ? (b & 0x0F) : (b & 0x1F);
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
      if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        ok = false;
    }
    if (!ok) {
      out.push_back(kReplacement);
      // Moves on by one byte, not by len, so a valid character after a broken sequence survives:
      // E2 82 41 gives two U+FFFD and then "A".
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // The reverse of the pairing in WideToUtf8: U+1F600 less 0x10000 is 0xF600, which splits
      // into D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += static_cast<size_t>(len);
  }
  return out;
}

std::u16string AnsiToWide(std::string_view text) {
  // Each byte gives exactly one UTF-16 unit, so the length is known in advance.
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    out[i] = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

std::string WideToAnsi(std::u16string_view text, bool* lossless) {
  std::string out;
  out.reserve(text.size());
  bool all = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    int b = AnsiByteOf(c);
    if (b < 0) {
      all = false;
      // A surrogate pair is one character and gives one '?'.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
      b = '?';
    }
    out.push_back(static_cast<char>(b));
  }
  if (lossless) *lossless = all;
  return out;
}

bool FileExistsUtf8(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISREG(st.st_mode);
}

// A NUL in the wide name survives the conversion as a zero byte, so the Utf8 function still
// refuses it. The same holds for the other Wide functions.
bool FileExistsWide(std::u16string_view path) {
  return FileExistsUtf8(WideToUtf8(path));
}

bool DirectoryExistsUtf8(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool DirectoryExistsWide(std::u16string_view path) {
  return DirectoryExistsUtf8(WideToUtf8(path));
}

bool DeleteFileUtf8(const std::string& path) {
  // unlink acts on the name itself: for a symbolic link the link goes and its target stays.
  return UsablePath(path) && ::unlink(path.c_str()) == 0;
}

bool DeleteFileWide(std::u16string_view path) {
  return DeleteFileUtf8(WideToUtf8(path));
}

int64_t FileSizeUtf8(const std::string& path) {
  struct stat st;
  // -1 keeps a missing or non-regular file apart from an empty one, whose size is 0.
  if (!StatPath(path, st) || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t FileSizeWide(std::u16string_view path) {
  return FileSizeUtf8(WideToUtf8(path));
}

bool SameFileUtf8(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Both names must exist; even two identical names give false when nothing is there.
  if (!StatPath(a, sa) || !StatPath(b, sb)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameFileWide(std::u16string_view a, std::u16string_view b) {
  return SameFileUtf8(WideToUtf8(a), WideToUtf8(b));
}

// Detects that a name has moved on to another file: after WriteFileAtomically replaces it, a
// descriptor opened earlier still refers to the old inode and the answer is false.
bool DescriptorNamesFileUtf8(int fd, const std::string& name) {
  struct stat open, named;
  if (fd < 0 || ::fstat(fd, &open) != 0 || !StatPath(name, named)) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool DescriptorNamesFileWide(int fd, std::u16string_view name) {
  return DescriptorNamesFileUtf8(fd, WideToUtf8(name));
}

bool LockFileDescriptor(int fd, bool exclusive) {
  if (fd < 0) return false;
  int rc;
  // Retries only when a signal interrupted the call. A conflicting lock fails at once because of
  // LOCK_NB and ends the loop.
  do {
    rc = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int32_t FileGetAttrUtf8(const std::string& path) {
  struct stat st;
  if (!StatPath(path, st)) return -1;
  // Examples: a file with mode 0444 gives 33, a directory with mode 0755 gives 48.
  int32_t attr = kFileAttributeArchive;
  if (!(st.st_mode & S_IWUSR)) attr |= kFileAttributeReadOnly;
  if (S_ISDIR(st.st_mode)) attr |= kFileAttributeDirectory;
  return attr;
}

int32_t FileGetAttrWide(std::u16string_view path) {
  return FileGetAttrUtf8(WideToUtf8(path));
}

int FileSetAttrUtf8(const std::string& path, int32_t attributes) {
  struct stat st;
  // errno is meaningful only if stat ran, so an unusable path gets ENOENT instead.
  if (!StatPath(path, st)) return UsablePath(path) ? errno : ENOENT;
  mode_t mode = st.st_mode & 07777;
  // Only the owner's write bit changes: 0644 becomes 0444 and back, and group and other bits stay
  // as they are.
  mode_t wanted = (attributes & kFileAttributeReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
  // Skipping chmod when nothing changes lets the call succeed on files whose mode the user may not
  // change.
  if (wanted == mode) return 0;
  return ::chmod(path.c_str(), wanted) == 0 ? 0 : errno;
}

int FileSetAttrWide(std::u16string_view path, int32_t attributes) {
  return FileSetAttrUtf8(WideToUtf8(path), attributes);
}

std::string GetTempPathUtf8() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  if (path.back() != '/') path.push_back('/');
  return path;
}

TTemporaryFolder::TTemporaryFolder(const std::string& prefix, const std::string& parent) {
  std::string pattern = parent.empty() ? GetTempPathUtf8() : parent;
  if (pattern.back() != '/') pattern.push_back('/');
  pattern += prefix + "XXXXXX";
  // mkdtemp puts the real name in place of the X characters inside pattern, so FPath is copied
  // afterwards. On failure FPath stays empty and the destructor removes nothing.
  if (pattern.find('\0') == std::string::npos && ::mkdtemp(pattern.data())) FPath = pattern;
}

TTemporaryFolder::~TTemporaryFolder() {
  if (FPath.empty()) return;
  std::error_code ignored;
  // The error_code form reports failures without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(FPath, ignored);
}

TFileMapping::~TFileMapping() {
  Reset();
}

// Ends the life of every view taken from View(). Clearing both fields makes a second call do
// nothing.
void TFileMapping::Reset() {
  if (FData) ::munmap(FData, FSize);
  FData = nullptr;
  FSize = 0;
}

bool TFileMapping::Map(int fd, bool sequential) {
  // Dropping the old mapping first means that each failure below leaves the object empty.
  Reset();
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  if (static_cast<uintmax_t>(st.st_size) > SIZE_MAX) return false;
  const auto size = static_cast<size_t>(st.st_size);
  // Bytes read front to back are mapped in at once: faulting them in page by page costs more than
  // reading them.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (sequential ? MAP_POPULATE : 0), fd, 0);
  // MAP_FAILED is not a null pointer; stored in FData it would make Mapped() answer true.
  if (data == MAP_FAILED) return false;
  if (sequential) ::madvise(data, size, MADV_SEQUENTIAL);
  FData = data;
  FSize = size;
  return true;
}

namespace {

mode_t CurrentUmask() {
  // umask has no separate read call, so the mask is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The folder of a path ("." when it names none) and the name in it.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder.assign(1, '.');
    name = path;
  } else {
    // A slash in first place is kept: "/a" gives the folder "/", while "dir/a" gives "dir".
    folder = path.substr(0, slash == 0 ? 1 : slash);
    name = path.substr(slash + 1);
  }
}

// The common road of WriteFileAtomically and WriteFileAtomicallyByName: fill gets the descriptor of the
// new temporary file (and owns it: it closes it, with every byte on the disk when it answers true) and
// its name.
bool ReplaceThroughTemporary(const std::string& fileName,
                             const std::function<bool(int fd, const std::string& temporary)>& fill) {
  if (!UsablePath(fileName) || fileName.back() == '/') return false;
  // The file that is replaced: a symbolic link is followed, so that the link keeps naming the new file.
  std::string target = fileName;
  struct stat st;
  bool exists = false;
  // lstat looks at the link itself, where stat would already have followed it.
  if (::lstat(fileName.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char* resolved = ::realpath(fileName.c_str(), nullptr);
      if (resolved) {
        target = resolved;
        std::free(resolved);
        // st still describes the link; the type and permission checks below need the file behind
        // it.
        if (::stat(target.c_str(), &st) != 0) return false;
        exists = true;
      } else {
        // A dangling link: its target may be made, through the link's own folder.
        char buffer[4096];
        const ssize_t n = ::readlink(fileName.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0) return false;
        // readlink adds no terminating NUL, so the string is built from the returned length.
        const std::string link(buffer, static_cast<size_t>(n));
        std::string folder, name;
        SplitPath(fileName, folder, name);
        // A relative target counts from the link's folder: /a/l pointing to b/c means /a/b/c.
        target = link.front() == '/' ? link : folder + "/" + link;
      }
    } else {
      exists = true;
    }
  } else if (errno != ENOENT) {
    return false;
  }
  if (exists) {
    if (!S_ISREG(st.st_mode)) return false;
    // Read-only as the attribute word tells it: its owner may not write it.
    if (!(st.st_mode & S_IWUSR)) return false;
  }
  std::string folder, name;
  SplitPath(target, folder, name);
  if (name.empty()) return false;
  // The temporary file must share the target's folder, because rename cannot cross file systems.
  // For /data/a.txt the pattern is /data/.a.txt.XXXXXX, which mkstemp completes in place.
  std::string temporary = (folder == "/" ? std::string("/") : folder + "/") + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp makes the file with mode 0600, so the intended mode has to be set: with a umask of 022
  // a new file gets 0644.
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  bool ok = ::fchmod(fd, mode) == 0;
  // Once fill is called the descriptor is its business; it is closed here only when fchmod failed
  // and fill never ran. An exception still removes the temporary file before it passes on.
  try {
    if (ok)
      ok = fill(fd, temporary);
    else
      ::close(fd);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // fill closed the descriptor; the bytes are on the disk when ok is still true.
  if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself last through a crash. Its result is not reported,
  // since the target has already been replaced by then.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& fileName, const std::function<bool(TStream&)>& write) {
  return ReplaceThroughTemporary(fileName, [&](int fd, const std::string&) {
    TFileStream stream(fd);
    // A false answer from write skips the sync. fsync runs while the stream is still in scope, and
    // both must succeed before the rename.
    return write(stream) && ::fsync(fd) == 0;
  });
}

bool WriteBytesAtomically(const std::string& fileName, std::string_view bytes) {
  return WriteFileAtomically(fileName, [bytes](TStream& out) {
    // A short write counts as failure, so the old file stays.
    return out.Write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
  });
}

bool WriteFileAtomicallyByName(const std::string& fileName,
                               const std::function<bool(const std::string& temporaryName)>& write) {
  return ReplaceThroughTemporary(fileName, [&](int fd, const std::string& temporary) {
    ::close(fd);
    // The writer works by name, so the first descriptor is closed before it starts.
    if (!write(temporary)) return false;
    // The writer may have written through descriptors of its own: what the name holds now reaches the disk.
    const int written = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (written < 0) return false;
    const bool synced = ::fsync(written) == 0;
    ::close(written);
    return synced;
  });
}

// Document data
bool FileTimesOfDescriptor(int fd, double& created, double& modified) {
  if (fd < 0) return false;
#ifdef STATX_BTIME
  struct statx sx {};
  // The returned mask tells which times were filled in. Without a modification time, or when statx
  // fails, the fstat code below takes over.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0 && (sx.stx_mask & STATX_MTIME)) {
    // Seconds and nanoseconds are joined: 10 s and 500,000,000 ns give 10.5.
    modified = static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec / 1e9;
    created =
        (sx.stx_mask & STATX_BTIME) ? static_cast<double>(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec / 1e9 : modified;
    return true;
  }
#endif
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  modified = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  // struct stat has no birth time here, so the modification time stands in for it.
  created = modified;
  return true;
}

}  // namespace kavrel
