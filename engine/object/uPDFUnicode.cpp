/*
 * Passes file, font and comparison calls on wide strings to the platform layer, converting names
 * to UTF-8 where that layer expects it. The file stream opens its descriptor first and hands it to
 * the base class, which works on it from then on. The string collection keeps each entry in its
 * own heap item, and its indexed access is checked before an item is touched.
 */
#include "engine/object/uPDFUnicode.h"

#include <fcntl.h>
#include <system_error>

#include "platform/pfCollation.h"
#include "platform/pfFiles.h"
#include "platform/pfFonts.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

int OpenZeltFile(const std::u16string& FileName, uint16_t Mode) {
  std::string name = WideToUtf8(FileName);
  int error = 0;
  // Must be tested before the access bits are masked: 0xFFFF & 3 is 3, which the switch below
  // turns away as no access mode.
  if (Mode == fmZeltCreate) {
    const int fd = OpenRegularFileUtf8(name, O_RDWR | O_CREAT | O_TRUNC, &error);
    if (fd < 0) throw EFCreateError("Cannot create file \"" + name + "\". " + std::system_category().message(error));
    return fd;
  }
  int access;
  // Higher bits drop out here, so fmZeltReadDenyWrite (32) gives 0 and opens for reading.
  switch (Mode & 3) {
    case 0:
      access = O_RDONLY;
      break;
    case 1:
      access = O_WRONLY;
      break;
    case 2:
      access = O_RDWR;
      break;
    default:
      return -1;  // no such access mode
  }
  // The error code is not passed on; a negative descriptor is all the stream learns of a failure.
  return OpenRegularFileUtf8(name, access, &error);
}

}  // namespace

// The file is opened while the base is being initialised, so when creation throws, no stream
// object comes into being.
TZeltFileStream::TZeltFileStream(const std::u16string& FileName, uint16_t Mode)
    : TFileStream(OpenZeltFile(FileName, Mode)) {}

TZeltFileStream::~TZeltFileStream() = default;

bool WideFileExists(std::u16string_view Path) {
  return FileExistsWide(Path);
}

bool WideDirectoryExists(std::u16string_view Path) {
  return DirectoryExistsWide(Path);
}

bool WideDeleteFile(std::u16string_view Path) {
  return DeleteFileWide(Path);
}

bool WideCreateScalableFontResource(uint32_t Hidden, std::u16string_view ResourceFile, std::u16string_view FontFile,
                                    std::u16string_view CurrentPath) {
  return CreateFontResourceFile(Hidden, WideToUtf8(ResourceFile), WideToUtf8(FontFile), WideToUtf8(CurrentPath));
}

int32_t WideAddFontResource(std::u16string_view Path) {
  return AddFontResourceUtf8(WideToUtf8(Path));
}

bool WideRemoveFontResource(std::u16string_view Path) {
  return RemoveFontResourceUtf8(WideToUtf8(Path));
}

int CompareWideStrings(std::u16string_view S1, std::u16string_view S2, bool CaseSensitive) {
  return CompareWide(S1, S2, CaseSensitive);
}

const TZeltStringItem& TZeltStringCollection::Item(int32_t Index) const {
  // The sign is tested before the cast below, which would turn -1 into a huge index.
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return *Items[static_cast<size_t>(Index)];
}

const std::u16string& TZeltStringCollection::GetString(int32_t Index) const {
  return Item(Index).Text;
}

void* TZeltStringCollection::GetObject(int32_t Index) const {
  return Item(Index).Object;
}

void TZeltStringCollection::AddObject(std::u16string Text, void* AObject) {
  Items.push_back(std::make_unique<TZeltStringItem>(std::move(Text), AObject));
}

void TZeltStringCollection::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  // Frees the item but not its attached object, and moves later items down by one. References from
  // GetString to other items stay valid, because only the pointers move.
  Items.erase(Items.begin() + Index);
}

int32_t TZeltStringCollection::IndexOf(std::u16string_view Text) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (WideEqual(Items[i]->Text, Text, true)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace kavrel
