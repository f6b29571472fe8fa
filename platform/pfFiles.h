// Files by name: text conversions for file names (UTF-16 <-> UTF-8, Windows-1252 <-> UTF-16),
// existence, size, deletion, the Windows-style attribute word, the temporary path and read-only mappings of whole
// files.
//
// Names handed to the file system are UTF-8. A name that holds a NUL character names no file: every
// query on it fails instead of silently touching a shorter path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pfClasses.h"

namespace kavrel {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; each byte of an invalid, overlong or surrogate sequence becomes U+FFFD.
std::u16string Utf8ToWide(std::string_view text);

// Windows-1252 to UTF-16. The five bytes that code page leaves undefined (81, 8D, 8F, 90, 9D) map to
// the C1 control code points of the same value, so every byte round-trips.
std::u16string AnsiToWide(std::string_view text);
// UTF-16 to Windows-1252; a character without a byte (a surrogate pair counts as one) becomes '?'.
// When lossless is given it tells whether every character had its byte.
std::string WideToAnsi(std::u16string_view text, bool* lossless = nullptr);

// The attribute word of Windows files as far as it has a meaning here.
constexpr int32_t kFileAttributeReadOnly = 1;
constexpr int32_t kFileAttributeHidden = 2;
constexpr int32_t kFileAttributeSystem = 4;
constexpr int32_t kFileAttributeDirectory = 16;
constexpr int32_t kFileAttributeArchive = 32;

// True only for an existing regular file (symbolic links followed); directories, FIFOs, sockets and
// devices give false.
bool FileExistsUtf8(const std::string& path);
bool FileExistsWide(std::u16string_view path);
bool DirectoryExistsUtf8(const std::string& path);
bool DirectoryExistsWide(std::u16string_view path);
// Removes a file (not a directory); true on success.
bool DeleteFileUtf8(const std::string& path);
bool DeleteFileWide(std::u16string_view path);
// The size in bytes of a regular file, -1 when there is none.
int64_t FileSizeUtf8(const std::string& path);
int64_t FileSizeWide(std::u16string_view path);

// The attribute word: read-only when the owner may not write, directory for directories, archive
// always; hidden and system never. -1 when the path does not exist.
int32_t FileGetAttrUtf8(const std::string& path);
int32_t FileGetAttrWide(std::u16string_view path);
// Applies the read-only bit of the word to the owner's write permission (any word without it, such as
// 32, grants the write bit); the other bits have no equivalent. Returns 0 or the errno value of the
// failure; callers normally ignore it.
int FileSetAttrUtf8(const std::string& path, int32_t attributes);
int FileSetAttrWide(std::u16string_view path, int32_t attributes);

// The directory for temporary files: $TMPDIR when set and not empty, else /tmp; always ends in "/".
std::string GetTempPathUtf8();

// A folder of its own for one operation: made empty (mkdtemp, mode 0700) under a parent folder (by
// default GetTempPathUtf8()) with the prefix in its name, and removed with everything in it when the
// object ends. Path() is empty when it could not be made.
class TTemporaryFolder {
 public:
  explicit TTemporaryFolder(const std::string& prefix, const std::string& parent = std::string());
  ~TTemporaryFolder();
  TTemporaryFolder(const TTemporaryFolder&) = delete;
  TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;
  // The folder's name without a trailing "/".
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// A read-only private mapping of a whole regular file: its bytes, read as they are touched, with no
// copy. The mapping stays valid after the descriptor is closed and until the object is reset or
// destroyed.
class TFileMapping {
 public:
  TFileMapping() = default;
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  // Maps the whole file open on the descriptor, replacing any previous mapping. False (and empty) when
  // the descriptor is no regular file, the file is empty or larger than the address space, or the
  // system refuses the mapping. sequential tells that every byte will be read, front to back: the
  // mapping is then filled at once.
  bool Map(int fd, bool sequential = false);
  void Reset();
  bool Mapped() const { return FData != nullptr; }
  std::string_view View() const { return {static_cast<const char*>(FData), FSize}; }

 private:
  void* FData = nullptr;
  size_t FSize = 0;
};

// Writes a file through a temporary file made with mkstemp beside it, renamed over the target when
// write answers true and every byte reached the disk; the temporary file is removed on every other path
// (an exception from write passes on after the removal). The target is never touched before the rename:
// a failure leaves it as it was, and a reader of the old file (a mapping of it included) keeps reading
// the old bytes. An existing target keeps its permission bits; a new one gets 0666 less the umask. A
// symbolic link is followed: the file it names is replaced, the link stays. Refused (false, nothing
// made) for a name that holds a NUL, a directory, something else that is not a regular file, and an
// existing file its owner may not write (read-only).
bool WriteFileAtomically(const std::string& fileName, const std::function<bool(TStream&)>& write);
// The same with the bytes as the whole new content.
bool WriteBytesAtomically(const std::string& fileName, std::string_view bytes);
// The same for a writer that writes a file by name (an outside library or program): write gets the name
// of the new, empty temporary file beside the target, made with mkstemp with the target's permission
// bits, and writes it through descriptors of its own.
bool WriteFileAtomicallyByName(const std::string& fileName,
                               const std::function<bool(const std::string& temporaryName)>& write);

// True when both names lead to one existing file (the same device and inode; links followed).
bool SameFileUtf8(const std::string& a, const std::string& b);
bool SameFileWide(std::u16string_view a, std::u16string_view b);
// True when the name leads to the file open on the descriptor (the same device and inode; links followed).
bool DescriptorNamesFileUtf8(int fd, const std::string& name);
bool DescriptorNamesFileWide(int fd, std::u16string_view name);
// Takes an advisory lock on the whole file open on the descriptor without waiting: exclusive for a
// writer, shared for readers. False when another holder's lock excludes it. The lock ends when the
// descriptor is closed.
bool LockFileDescriptor(int fd, bool exclusive);

// Document data
// The times of the file open on the descriptor as seconds since 1970-01-01 00:00 UTC (with fractions):
// created is the birth time where the file system records it (statx), else the last modification;
// modified is the last modification. False when the descriptor names no file.
bool FileTimesOfDescriptor(int fd, double& created, double& modified);

}  // namespace kavrel
