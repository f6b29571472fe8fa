// The facade's Ghostscript methods: the library check, page previews, PDF/A conversion and linearized
// copies of files, each written through a temporary file that replaces the output only on success.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFStructure.h"
#include "engine/render/uPDFGhostScript.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"
#include "platform/pfLinearizer.h"

namespace kavrel {

namespace {

// Argument 0 of every command line; Ghostscript does not interpret it.
constexpr const char* kProgramName = "kavrel";
constexpr const char* kPDFADefinitionFile = "PDFA_def.ps";
constexpr int32_t kMinResolution = 36;
constexpr int32_t kMaxResolution = 2400;
// What Ghostscript says when it could read no page of its input.
constexpr const char* kNoPagesProcessed = "No pages will be processed";

// Ghostscript's output file name syntax: "%%" stands for one "%", so that nothing in the name is a
// page-number format or a device prefix.
std::string DoublePercent(const std::string& name) {
  std::string doubled;
  doubled.reserve(name.size() + 8);
  for (const char c : name) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  return doubled;
}

// The input as Ghostscript and libqpdf are to read it: the path of an open descriptor of the caller's
// file, whose name Ghostscript's argument and file-name syntax cannot touch (a name beginning "@" is read
// as a response file, "-" as a switch, "%pipe%" even under -dSAFER as a command, "%d" as a format). Where
// the system offers no such path, the file's absolute name.
class TInputFile {
 public:
  explicit TInputFile(const std::string& name) : FStream(name) {
    if (FStream.Handle() < 0) return;
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(FStream.Handle());
    if (::access(byDescriptor.c_str(), R_OK) == 0) {
      FReadName = byDescriptor;
    } else if (!name.empty() && name[0] == '/') {
      FReadName = name;
    } else {
      char folder[PATH_MAX];
      if (::getcwd(folder, sizeof folder)) FReadName = std::string(folder) + "/" + name;
    }
  }
  bool Opened() const { return FStream.Handle() >= 0 && !FReadName.empty(); }
  const std::string& ReadName() const { return FReadName; }
  // True when the name leads to this file (the same device and inode, links followed).
  bool SameFileAs(const std::string& name) const { return DescriptorNamesFileUtf8(FStream.Handle(), name); }

 private:
  TFileStream FStream;
  std::string FReadName;
};

// True when the file begins with the bytes of magic.
bool FileStartsWith(const std::string& fileName, std::string_view magic) {
  TFileStream stream(fileName);
  if (stream.Handle() < 0) return false;
  std::string head(magic.size(), '\0');
  const int64_t count = static_cast<int64_t>(head.size());
  return stream.Read(head.data(), count) == count && head.starts_with(magic);
}

// True when the file Ghostscript wrote is an image of the device's kind.
bool IsImageFile(const std::string& fileName, bool png) {
  using namespace std::string_view_literals;
  return FileStartsWith(fileName, png ? "\x89PNG\r\n\x1a\n"sv : "\xFF\xD8\xFF"sv);
}

// The page count of a PDF file as our own loader reads it; 0 when it cannot read it.
int32_t PageCountOf(const std::string& fileName) {
  TFileStream stream(fileName);
  if (stream.Handle() < 0) return 0;
  TPDFDocument document;
  return document.LoadFromStream(stream) ? std::max(document.PageCount(), 0) : 0;
}

// True when our own loader reads the file as PDF/A with the pages expected: XMP metadata with the pdfaid
// part and at least one OutputIntent. (Of an input it cannot read Ghostscript writes one blank page and
// answers success.)
bool IsPDFAFile(const std::string& fileName, int32_t pages) {
  TFileStream stream(fileName);
  if (stream.Handle() < 0) return false;
  TPDFDocument document;
  if (!document.LoadFromStream(stream) || document.PageCount() != pages) return false;
  if (document.GetDocumentMetadata().find("pdfaid:part") == std::string::npos) return false;
  TPDFDictionary* catalog = document.GetCatalog();
  auto* intents = catalog ? PDFCast<TPDFArray>(catalog->GetValue("OutputIntents", true)) : nullptr;
  if (!intents || intents->Count() == 0) return false;
  TPDFObject* intent = intents->GetItem(0);
  if (auto* reference = PDFCast<TPDFIndRef>(intent)) intent = reference->Resolve();
  return PDFCast<TPDFDictionary>(intent) != nullptr;
}

bool IsPDFFile(const std::string& fileName) {
  return FileStartsWith(fileName, "%PDF-");
}

// The password to hand Ghostscript for the file, judged by our own security handler first: Ghostscript
// 10.0 ends the whole process (a null pointer read) when a password opens an AES-256 file neither as user
// nor as owner, even when the user password is empty. So a password is passed only when it opens the
// file; a file that is not encrypted, or opens with the empty user password, is read without one; false
// (nothing is to run) when the password opens an encrypted file in no way.
bool PasswordForGhostscript(const std::string& fileName, const std::string& password, std::string& passed) {
  passed.clear();
  if (password.empty()) return true;
  TFileStream stream(fileName);
  TPDFDocument document;
  // A file our loader cannot read is left to Ghostscript without the password.
  if (stream.Handle() < 0 || !document.LoadFromStream(stream) || document.EncryptionState() == 0) return true;
  if (document.CheckUserPassword(password) || document.CheckOwnerPassword(password)) {
    passed = password;
    return true;
  }
  return document.CheckUserPassword(std::string());
}

}  // namespace

std::vector<std::string> TKavrel::GhostScriptPreviewArguments(const std::string& input, const std::string& output,
                                                              const std::string& password, int32_t page,
                                                              int32_t resolution, int32_t device) {
  const int32_t dpi = std::min(std::max(resolution, kMinResolution), kMaxResolution);
  std::vector<std::string> arguments = {kProgramName,
                                        "-dNOPAUSE",
                                        "-dBATCH",
                                        "-dSAFER",
                                        "-dTextAlphaBits=4",
                                        "-dGraphicsAlphaBits=4",
                                        device == 1 ? "-sDEVICE=png16m" : "-sDEVICE=jpeg",
                                        "-r" + std::to_string(dpi),
                                        "-sOutputFile=" + DoublePercent(output),
                                        "-dFirstPage=" + std::to_string(page),
                                        "-dLastPage=" + std::to_string(page)};
  // A string parameter: the password is taken as it stands (-d would parse it as a PostScript token).
  if (!password.empty()) arguments.push_back("-sPDFPassword=" + password);
  arguments.push_back("-f" + input);
  return arguments;
}

std::vector<std::string> TKavrel::GhostScriptPDFAArguments(const std::string& input, const std::string& output,
                                                           const std::string& definitionFile,
                                                           const std::string& profile) {
  return {kProgramName,
          "-dPDFA=2",
          "-dNOPAUSE",
          "-dBATCH",
          "-dSAFER",
          "-dPDFACompatibilityPolicy=1",
          "-sColorConversionStrategy=RGB",
          "-sDEVICE=pdfwrite",
          "--permit-file-read=" + profile,
          "-sKavrelICCProfile=" + profile,
          "-sOutputFile=" + DoublePercent(output),
          "-f" + definitionFile,
          "-f" + input};
}

std::string TKavrel::EngineModuleFolder() {
  return FolderOf(ModuleFileNameOf(reinterpret_cast<const void*>(&TKavrel::EngineModuleFolder)));
}

int32_t TKavrel::GhostScriptInit(const std::string& libraryPath) {
  const std::string path = libraryPath.empty() ? std::string(kDefaultGhostscriptLibrary) : libraryPath;
  const bool ready = LoadGhostscript(path.c_str()) == kGhostscriptReady;
  // Mapping the library and the many it brings costs about as much as a short run: the first run after
  // the check finds it mapped still.
  if (ready) RetainGhostscriptUntilNextRun(path.c_str());
  UnloadGhostscript();
  if (!ready) return 0;
  FGhostScriptPath = path;
  return 1;
}

int32_t TKavrel::WriteGhostScriptOutput(
    const std::string& inputFile, const std::string& outputFile,
    const std::function<bool(const std::string& input, const std::string& temporary)>& write) {
  if (FGhostScriptPath.empty() || outputFile.empty()) return 0;
  try {
    const TInputFile input(inputFile);
    if (!input.Opened()) return 0;
    if (input.SameFileAs(outputFile)) return 0;
    return WriteFileAtomicallyByName(outputFile,
                                     [&](const std::string& temporary) { return write(input.ReadName(), temporary); })
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TKavrel::GhostScriptGetPagePreview(const std::string& inputFile, const std::string& outputFile,
                                           const std::string& password, int32_t page, int32_t resolution,
                                           int32_t device) {
  return WriteGhostScriptOutput(inputFile, outputFile, [&](const std::string& input, const std::string& temporary) {
    std::string passed;
    if (!PasswordForGhostscript(input, password, passed)) return false;
    int32_t code = 0;
    return RunGhostscript(FGhostScriptPath,
                          GhostScriptPreviewArguments(input, temporary, passed, page, resolution, device), code) &&
           code == 0 && IsImageFile(temporary, device == 1);
  });
}

int32_t TKavrel::GhostScriptGetPDFA(const std::string& inputFile, const std::string& outputFile) {
  const std::string definitionFile = EngineModuleFolder() + kPDFADefinitionFile;
  const std::string profile = KAVREL_PDFA_ICC_PROFILE;
  if (!FileExistsUtf8(definitionFile) || !FileExistsUtf8(profile)) return 0;
  return WriteGhostScriptOutput(inputFile, outputFile, [&](const std::string& input, const std::string& temporary) {
    // The copy is judged by the input's pages: an input our loader cannot read is not converted.
    const int32_t pages = PageCountOf(input);
    if (pages < 1) return false;
    int32_t code = 0;
    std::string messages;
    if (!RunGhostscript(FGhostScriptPath, GhostScriptPDFAArguments(input, temporary, definitionFile, profile), code,
                        &messages) ||
        code != 0)
      return false;
    // An input Ghostscript cannot open still gives success and a blank page.
    return messages.find(kNoPagesProcessed) == std::string::npos && IsPDFAFile(temporary, pages);
  });
}

int32_t TKavrel::GhostScriptGetLinearized(const std::string& inputFile, const std::string& outputFile) {
  return WriteGhostScriptOutput(inputFile, outputFile, [&](const std::string& input, const std::string& temporary) {
    return LinearizePdfFile(input, temporary) && IsPDFFile(temporary);
  });
}

}  // namespace kavrel
