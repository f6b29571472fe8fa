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

std::vector<std::string> JBIG2LibraryFolders() {
  std::vector<std::string> folders;
  auto add = [&folders](std::string folder) {
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  };
  add(FolderOf(ModuleFileNameOf(reinterpret_cast<const void*>(&JBIG2LibraryFileName))));
#ifdef KAVREL_JBIG2_INSTALL_FOLDER
  add(KAVREL_JBIG2_INSTALL_FOLDER);
#endif
#ifdef KAVREL_JBIG2_BUILD_FOLDER
  add(KAVREL_JBIG2_BUILD_FOLDER);
#endif
  return folders;
}

std::string FindJBIG2Library(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::string name = folder + kJBIG2LibraryName;
    if (FileExistsUtf8(name)) return name;
  }
  return "";
}

std::string JBIG2LibraryFileName() {
  std::string folder = LibraryFolder();
  if (!folder.empty()) return folder.back() == '/' ? folder + kJBIG2LibraryName : folder + "/" + kJBIG2LibraryName;
  const std::vector<std::string> folders = JBIG2LibraryFolders();
  std::string found = FindJBIG2Library(folders);
  if (!found.empty()) return found;
  return (folders.empty() ? std::string() : folders.front()) + kJBIG2LibraryName;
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

namespace {

const char* const kRefused = "the JBIG2 decoder could not decode the image data";

bool DecodeJBIG2Data(const std::string& data, const std::string& globals, std::string& pnm, std::string& failure) {
  if (globals.empty()) {
    TMemoryStream input(data), output;
    if (JBIG2DecodeStream(input, output) != 0 || output.Data().empty()) {
      failure = kRefused;
      return false;
    }
    pnm = std::move(output.Data());
    return true;
  }
  TTemporaryFile globalsFile, dataFile, outputFile;
  if (!globalsFile.Made() || !dataFile.Made() || !outputFile.Made() || !globalsFile.WriteAll(globals) ||
      !dataFile.WriteAll(data)) {
    failure = "the JBIG2 data cannot be written to temporary files";
    return false;
  }
  std::string result;
  if (JBIG2DecodeWithGlobals(globalsFile.Name(), dataFile.Name(), outputFile.Name()) != 0 ||
      !outputFile.ReadAll(result) || result.empty()) {
    failure = kRefused;
    return false;
  }
  pnm = std::move(result);
  return true;
}

}  // namespace

bool DecodeJBIG2(const std::string& data, const std::string& globals, std::string& pnm, std::string* failure,
                 bool* refused) {
  if (refused) *refused = false;
  std::string why;
  try {
    if (DecodeJBIG2Data(data, globals, pnm, why)) return true;
  } catch (const std::exception& e) {
    why = std::string("the JBIG2 decoding failed: ") + e.what();
  }
  if (failure || refused) {
    // A library that is not there, or not loadable, says so rather than blaming the data.
    const std::string library = JBIG2LibraryFileName();
    TDynamicLibrary probe;
    const bool loads = probe.Load(library);
    if (failure) *failure = loads ? why : "the JBIG2 decoder library " + library + " cannot be loaded";
    if (refused) *refused = loads && why == kRefused;
  }
  return false;
}

}  // namespace kavrel
