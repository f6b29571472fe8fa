#include "engine/images/JBig2.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"

namespace kavrel {

namespace {

using TDecodeGlobals = int32_t (*)(const char*, const char*, const char*);
using TInit = int32_t (*)();
using TWrite = int32_t (*)(const void*, int32_t);
using TRead = int32_t (*)(void*, int32_t);
using TClose = int32_t (*)();

constexpr int32_t kPieceSize = 1024;

std::string& LibraryFolder() {
  static std::string folder;
  return folder;
}

bool LoadJBIG2Library(TDynamicLibrary& library) {
  return library.Load(JBIG2LibraryFileName());
}

// A file made by mkstemp in the temporary folder, removed by the destructor.
class TTemporaryFile {
 public:
  TTemporaryFile() {
    std::string pattern = GetTempPathUtf8() + "kavrel-jbig2-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      FName = pattern;
      FHandle = fd;
    }
  }
  ~TTemporaryFile() {
    if (FHandle >= 0) close(FHandle);
    if (!FName.empty()) unlink(FName.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  bool Made() const { return FHandle >= 0; }
  const std::string& Name() const { return FName; }
  bool WriteAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(FHandle, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads the file by its name: the library may have replaced it.
  bool ReadAll(std::string& bytes) {
    bytes.clear();
    TFileStream file(FName);
    if (file.Handle() < 0) return false;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(file.Handle(), buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  std::string FName;
  int FHandle = -1;
};

}  // namespace

void SetJBIG2LibraryFolder(const std::string& folder) {
  LibraryFolder() = folder;
}

std::string JBIG2LibraryFileName() {
  std::string folder = LibraryFolder();
  if (folder.empty())
    folder = FolderOf(ModuleFileNameOf(reinterpret_cast<const void*>(&JBIG2LibraryFileName)));
  else if (folder.back() != '/')
    folder += '/';
  return folder + kJBIG2LibraryName;
}

int32_t JBIG2DecodeWithGlobals(const std::string& globalsFile, const std::string& dataFile,
                               const std::string& outputFile) {
  TDynamicLibrary library;
  if (!LoadJBIG2Library(library)) return 1;
  const auto decode = reinterpret_cast<TDecodeGlobals>(library.Symbol("jbig2decodeglobals"));
  if (!decode) return 1;
  return decode(globalsFile.c_str(), dataFile.c_str(), outputFile.c_str());
}

int32_t JBIG2DecodeStream(TStream& input, TStream& output) {
  TDynamicLibrary library;
  if (!LoadJBIG2Library(library)) return 1;
  const auto init = reinterpret_cast<TInit>(library.Symbol("jbig2image_init"));
  const auto writePiece = reinterpret_cast<TWrite>(library.Symbol("jbig2image_write"));
  const auto readPiece = reinterpret_cast<TRead>(library.Symbol("jbig2image_read"));
  const auto closeRun = reinterpret_cast<TClose>(library.Symbol("jbig2image_close"));
  if (!init || !writePiece || !readPiece || !closeRun) return 1;
  if (init() != 0) return 1;
  struct TRunCloser {
    TClose Close;
    ~TRunCloser() { Close(); }
  } closer{closeRun};
  char buffer[kPieceSize];
  input.SetPosition(0);
  const int64_t size = input.GetSize();
  while (input.GetPosition() < size) {
    const int64_t n = input.Read(buffer, kPieceSize);
    if (n <= 0) break;
    writePiece(buffer, static_cast<int32_t>(n));
  }
  int32_t n = readPiece(buffer, kPieceSize);
  if (n == 0) return 1;
  while (n > 0) {
    output.Write(buffer, std::min<int32_t>(n, kPieceSize));
    n = readPiece(buffer, kPieceSize);
  }
  return 0;
}

bool DecodeJBIG2(const std::string& data, const std::string& globals, std::string& pnm) {
  try {
    if (globals.empty()) {
      TMemoryStream input(data), output;
      if (JBIG2DecodeStream(input, output) != 0 || output.Data().empty()) return false;
      pnm = std::move(output.Data());
      return true;
    }
    TTemporaryFile globalsFile, dataFile, outputFile;
    if (!globalsFile.Made() || !dataFile.Made() || !outputFile.Made()) return false;
    if (!globalsFile.WriteAll(globals) || !dataFile.WriteAll(data)) return false;
    if (JBIG2DecodeWithGlobals(globalsFile.Name(), dataFile.Name(), outputFile.Name()) != 0) return false;
    std::string result;
    if (!outputFile.ReadAll(result) || result.empty()) return false;
    pnm = std::move(result);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kavrel
