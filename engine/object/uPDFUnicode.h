// Files by wide (UTF-16) names and a collection of wide strings with attached objects.
//
// Wide names are converted to UTF-8 for the file system, so any name is usable (there is no code-page
// restriction as with 8-bit names on Windows).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pfClasses.h"

namespace kavrel {

// The mode that creates a file (replacing an existing one) for reading and writing.
constexpr uint16_t fmZeltCreate = 0xFFFF;
// The mode that opens an existing file for reading while others may only read it.
constexpr uint16_t fmZeltReadDenyWrite = 32;

// A file stream over a file opened by a wide name.
//
// Mode fmZeltCreate creates or truncates the file with read and write access; when that fails,
// EFCreateError is raised. Any other mode opens an existing regular file with the access of its two low
// bits (0 read, 1 write, 2 read and write); the sharing bits 4..7 have no POSIX counterpart and are
// ignored. A file that cannot be opened (missing, a directory, a FIFO or device, access mode 3) raises
// nothing: the stream holds the invalid handle, reads deliver nothing and size and position read -1.
class TZeltFileStream : public TFileStream {
 public:
  TZeltFileStream(const std::u16string& FileName, uint16_t Mode);
  ~TZeltFileStream() override;
  TZeltFileStream(const TZeltFileStream&) = delete;
  TZeltFileStream& operator=(const TZeltFileStream&) = delete;
};

// True only for an existing regular file: directories, FIFOs, devices and missing paths give false.
bool WideFileExists(std::u16string_view Path);
bool WideDirectoryExists(std::u16string_view Path);
// Removes a file (not a directory); true on success.
bool WideDeleteFile(std::u16string_view Path);

// The private font resources of the process (pfFonts.h).
// Writes a resource file naming FontFile (relative to CurrentPath when that is not empty).
bool WideCreateScalableFontResource(uint32_t Hidden, std::u16string_view ResourceFile, std::u16string_view FontFile,
                                    std::u16string_view CurrentPath);
// The number of fonts added: 1 for a font file or a resource file naming one, else 0.
int32_t WideAddFontResource(std::u16string_view Path);
bool WideRemoveFontResource(std::u16string_view Path);

// -1, 0 or 1: UTF-16 code unit order, or after Windows-1252 case folding when not case-sensitive.
int CompareWideStrings(std::u16string_view S1, std::u16string_view S2, bool CaseSensitive);

// One entry of a TZeltStringCollection: the text and an attached object that is not owned.
class TZeltStringItem {
 public:
  TZeltStringItem() = default;
  TZeltStringItem(std::u16string AText, void* AObject) : Text(std::move(AText)), Object(AObject) {}
  virtual ~TZeltStringItem() = default;

  std::u16string Text;
  void* Object = nullptr;
};

// Wide strings with attached objects in insertion order, searched case-sensitively. The collection owns
// its items, not the objects attached to them. A bad index raises EListError.
class TZeltStringCollection {
 public:
  TZeltStringCollection() = default;
  virtual ~TZeltStringCollection() = default;
  TZeltStringCollection(const TZeltStringCollection&) = delete;
  TZeltStringCollection& operator=(const TZeltStringCollection&) = delete;

  void Clear() { Items.clear(); }
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  const std::u16string& GetString(int32_t Index) const;
  void* GetObject(int32_t Index) const;
  void Add(std::u16string Text) { AddObject(std::move(Text), nullptr); }
  void AddObject(std::u16string Text, void* AObject);
  void Delete(int32_t Index);
  // The first item whose text equals Text (case-sensitively), -1 when none.
  int32_t IndexOf(std::u16string_view Text) const;

  bool Sorted() const { return false; }
  bool CaseSensitive() const { return true; }
  bool OwnsObjects() const { return false; }

  std::vector<std::unique_ptr<TZeltStringItem>> Items;

 private:
  const TZeltStringItem& Item(int32_t Index) const;
};

}  // namespace kavrel
