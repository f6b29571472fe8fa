// Files by name: text conversions for file names (UTF-16 <-> UTF-8, Windows-1252 <-> UTF-16),
// existence, size, deletion, the Windows-style attribute word and the temporary path.
//
// Names handed to the file system are UTF-8. A name that holds a NUL character names no file: every
// query on it fails instead of silently touching a shorter path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace kavrel
