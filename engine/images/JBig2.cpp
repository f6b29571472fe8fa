/*
 * Decodes JBIG2 image data to PNM bytes through a dynamic library that is looked up and loaded
 * anew for each run. Data without globals is streamed through the library's init, write, read and
 * close exports in memory; data with globals goes through three temporary files handed over by
 * name. Both ways report a TJBIG2Outcome, which DecodeJBIG2 turns into a result, a failure text or
 * an ELibraryUnavailable exception. The folder set by SetJBIG2LibraryFolder is shared by the whole
 * process and read at every lookup.
 */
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

// The most bytes passed to or asked from the library in one call, and the size of the buffer used
// in both directions.
constexpr int32_t kPieceSize = 1024;

// How one decoding went. Only kRefused is the data's fault: the library ran on it and gave no page.
enum class TJBIG2Outcome {
  kDecoded,
  kRefused,
  kNotLoaded,    // the library cannot be loaded
  kNoExports,    // it lacks an export the way needs
  kNotStarted,   // the run did not start
  kNoTemporary,  // the files of the globals way cannot be made
};

// The static inside the function is built on first use, so the folder can be set or read while
// other units are still initializing.
std::string& LibraryFolder() {
  static std::string folder;
  return folder;
}

// False, with the system's reason in failure (when given), when the library cannot be loaded.
bool LoadJBIG2Library(TDynamicLibrary& library, std::string* failure = nullptr) {
  if (library.Load(JBIG2LibraryFileName())) return true;
  if (failure) *failure = library.LoadFailure();
  return false;
}

// A file made by mkstemp in the temporary folder, removed by the destructor.
class TTemporaryFile {
 public:
  TTemporaryFile() {
    std::string pattern = GetTempPathUtf8() + "kavrel-jbig2-XXXXXX";
    // mkstemp replaces the X's in place, so the name is taken from pattern only after the call.
    // When it fails, FName stays empty and the destructor removes nothing.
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
  // A copy would close the same descriptor and remove the same file a second time.
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  bool Made() const { return FHandle >= 0; }
  const std::string& Name() const { return FName; }
  // write may take fewer bytes than asked: if 4096 of 10000 go out, the next round starts at
  // offset 4096 with 5904 left. An interrupted call is repeated, and empty input succeeds at once.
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

// Takes effect at the next lookup. An empty folder brings back the search through
// JBIG2LibraryFolders.
void SetJBIG2LibraryFolder(const std::string& folder) {
  LibraryFolder() = folder;
}

std::vector<std::string> JBIG2LibraryFolders() {
  std::vector<std::string> folders;
  // Gives each folder one trailing slash before comparing, so "/a/lib" and "/a/lib/" count as one
  // entry. The order of adding is the order of searching.
  auto add = [&folders](std::string folder) {
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  };
  // The address of a function in this unit identifies the module holding this code, so its own
  // folder is searched first.
  add(FolderOf(ModuleFileNameOf(reinterpret_cast<const void*>(&JBIG2LibraryFileName))));
#ifdef KAVREL_JBIG2_INSTALL_FOLDER
  add(KAVREL_JBIG2_INSTALL_FOLDER);
#endif
#ifdef KAVREL_JBIG2_BUILD_FOLDER
  add(KAVREL_JBIG2_BUILD_FOLDER);
#endif
  return folders;
}

// The folders must end in a slash, because the name is appended directly. An empty result means
// that none of them holds the library.
std::string FindJBIG2Library(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::string name = folder + kJBIG2LibraryName;
    if (FileExistsUtf8(name)) return name;
  }
  return "";
}

// The search folder's redirection wins, then the folder set by the caller, then the first listed
// folder that holds the file. A folder set by the caller is used without checking for the file, so
// a wrong one makes loading fail instead of falling back to the list.
std::string JBIG2LibraryFileName() {
  std::string redirected = LibraryInSearchFolder(kJBIG2LibraryName);
  if (!redirected.empty()) return redirected;
  std::string folder = LibraryFolder();
  if (!folder.empty()) return folder.back() == '/' ? folder + kJBIG2LibraryName : folder + "/" + kJBIG2LibraryName;
  const std::vector<std::string> folders = JBIG2LibraryFolders();
  std::string found = FindJBIG2Library(folders);
  if (!found.empty()) return found;
  // Nothing was found, yet a full name is still returned, so the load failure can say where the
  // library was expected.
  return (folders.empty() ? std::string() : folders.front()) + kJBIG2LibraryName;
}

namespace {

TJBIG2Outcome DecodeWithGlobalsRun(const std::string& globalsFile, const std::string& dataFile,
                                   const std::string& outputFile, std::string* failure = nullptr) {
  TDynamicLibrary library;
  if (!LoadJBIG2Library(library, failure)) return TJBIG2Outcome::kNotLoaded;
  const auto decode = reinterpret_cast<TDecodeGlobals>(library.Symbol("jbig2decodeglobals"));
  if (!decode) return TJBIG2Outcome::kNoExports;
  return decode(globalsFile.c_str(), dataFile.c_str(), outputFile.c_str()) == 0 ? TJBIG2Outcome::kDecoded
                                                                                : TJBIG2Outcome::kRefused;
}

TJBIG2Outcome DecodeStreamRun(TStream& input, TStream& output, std::string* failure = nullptr) {
  TDynamicLibrary library;
  if (!LoadJBIG2Library(library, failure)) return TJBIG2Outcome::kNotLoaded;
  const auto init = reinterpret_cast<TInit>(library.Symbol("jbig2image_init"));
  const auto writePiece = reinterpret_cast<TWrite>(library.Symbol("jbig2image_write"));
  const auto readPiece = reinterpret_cast<TRead>(library.Symbol("jbig2image_read"));
  const auto closeRun = reinterpret_cast<TClose>(library.Symbol("jbig2image_close"));
  if (!init || !writePiece || !readPiece || !closeRun) return TJBIG2Outcome::kNoExports;
  if (init() != 0) return TJBIG2Outcome::kNotStarted;
  // Declared after library and so destroyed before it: the run is closed while the library object
  // still exists, on every way out, including an exception from a stream. It is set up only once
  // init has succeeded.
  struct TRunCloser {
    TClose Close;
    ~TRunCloser() { Close(); }
  } closer{closeRun};
  char buffer[kPieceSize];
  // The whole input is decoded, wherever its position stood. An input of 2500 bytes is written in
  // pieces of 1024, 1024 and 452.
  input.SetPosition(0);
  const int64_t size = input.GetSize();
  while (input.GetPosition() < size) {
    const int64_t n = input.Read(buffer, kPieceSize);
    if (n <= 0) break;
    writePiece(buffer, static_cast<int32_t>(n));
  }
  // The first read decides: zero bytes here means that the library made no page, while zero after
  // some output is just its end.
  int32_t n = readPiece(buffer, kPieceSize);
  if (n == 0) return TJBIG2Outcome::kRefused;
  while (n > 0) {
    // The limit keeps the copy inside buffer even if the library reports more bytes than it was
    // asked for.
    output.Write(buffer, std::min<int32_t>(n, kPieceSize));
    n = readPiece(buffer, kPieceSize);
  }
  return TJBIG2Outcome::kDecoded;
}

// pnm is assigned only on success and keeps its earlier content otherwise. The choice between the
// two ways rests solely on whether globals is empty.
TJBIG2Outcome DecodeJBIG2Data(const std::string& data, const std::string& globals, std::string& pnm,
                              std::string& failure) {
  if (globals.empty()) {
    TMemoryStream input(data), output;
    const TJBIG2Outcome outcome = DecodeStreamRun(input, output, &failure);
    if (outcome != TJBIG2Outcome::kDecoded) return outcome;
    if (output.Data().empty()) return TJBIG2Outcome::kRefused;
    pnm = std::move(output.Data());
    return outcome;
  }
  // All three files are made before the library runs, and their destructors remove them on every
  // return.
  TTemporaryFile globalsFile, dataFile, outputFile;
  if (!globalsFile.Made() || !dataFile.Made() || !outputFile.Made() || !globalsFile.WriteAll(globals) ||
      !dataFile.WriteAll(data))
    return TJBIG2Outcome::kNoTemporary;
  const TJBIG2Outcome outcome = DecodeWithGlobalsRun(globalsFile.Name(), dataFile.Name(), outputFile.Name(), &failure);
  if (outcome != TJBIG2Outcome::kDecoded) return outcome;
  std::string result;
  // The output file was created empty, so if it is still empty after a run reported as successful,
  // no page was written, and that counts as a refusal.
  if (!outputFile.ReadAll(result) || result.empty()) return TJBIG2Outcome::kRefused;
  pnm = std::move(result);
  return outcome;
}

}  // namespace

// Returns 0 on success and 1 for every other outcome, so a library that cannot be loaded looks the
// same here as data it refused.
int32_t JBIG2DecodeWithGlobals(const std::string& globalsFile, const std::string& dataFile,
                               const std::string& outputFile) {
  return DecodeWithGlobalsRun(globalsFile, dataFile, outputFile) == TJBIG2Outcome::kDecoded ? 0 : 1;
}

int32_t JBIG2DecodeStream(TStream& input, TStream& output) {
  return DecodeStreamRun(input, output) == TJBIG2Outcome::kDecoded ? 0 : 1;
}

// Returns true with pnm filled, or false with the optional failure text. refused becomes true only
// when the library ran and gave no page, which lets a caller tell bad data from trouble with
// temporary files or an exception.
bool DecodeJBIG2(const std::string& data, const std::string& globals, std::string& pnm, std::string* failure,
                 bool* refused) {
  if (refused) *refused = false;
  TJBIG2Outcome outcome = TJBIG2Outcome::kRefused;
  std::string why;
  // Only the decoding is inside the try. The ELibraryUnavailable exceptions are thrown after it,
  // so this handler cannot turn them into a plain false.
  try {
    outcome = DecodeJBIG2Data(data, globals, pnm, why);
    if (outcome == TJBIG2Outcome::kDecoded) return true;
  } catch (const std::exception& e) {
    if (failure) *failure = std::string("the JBIG2 decoding failed: ") + e.what();
    return false;
  }
  // The library's faults are the installation's, not the data's: the decoding that needs it fails.
  switch (outcome) {
    case TJBIG2Outcome::kNotLoaded:
      throw ELibraryUnavailable(JBIG2LibraryFileName(), why.empty() ? "the system cannot load it" : why);
    case TJBIG2Outcome::kNoExports:
      throw ELibraryUnavailable(JBIG2LibraryFileName(), "it lacks the decoding exports");
    case TJBIG2Outcome::kNotStarted:
      throw ELibraryUnavailable(JBIG2LibraryFileName(), "it did not start a decoding");
    // Only kRefused and kNoTemporary get here, and the failure text below tells them apart.
    default:
      break;
  }
  if (refused) *refused = outcome == TJBIG2Outcome::kRefused;
  if (!failure) return false;
  *failure = outcome == TJBIG2Outcome::kRefused ? "the JBIG2 decoder could not decode the image data"
                                                : "the JBIG2 data cannot be written to temporary files";
  return false;
}

}  // namespace kavrel
