// The facade's Ghostscript methods: the library check, page previews, PDF/A conversion and linearized
// copies of files, each written through a temporary file that replaces the output only on success.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/object/uPDFLexer.h"
#include "engine/object/uPDFObjectCopy.h"
#include "engine/object/uPDFStructure.h"
#include "engine/object/uPDFSyntaxCheck.h"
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

// True when every page of the document reads: its dictionary, and each part of its content a stream,
// decoded.
bool EveryPageReads(TPDFDocument& document, int32_t pages) {
  TPDFPageTree* tree = document.PageTree();
  if (!tree) return false;
  for (int32_t page = 1; page <= pages; ++page) {
    TPDFDictionary* dictionary = tree->GetPage(page);
    if (!dictionary) return false;
    TPDFObject* contents = dictionary->GetValue("Contents", true);
    if (!contents) continue;
    std::vector<TPDFObject*> parts;
    if (auto* array = PDFCast<TPDFArray>(contents)) {
      for (int32_t i = 0; i < array->Count(); ++i) parts.push_back(array->GetItem(i));
    } else {
      parts.push_back(contents);
    }
    for (TPDFObject* part : parts) {
      if (auto* reference = PDFCast<TPDFIndRef>(part)) part = reference->Resolve();
      auto* stream = PDFCast<TPDFStream>(part);
      if (!stream) return false;
      stream->GetDecodedData();
    }
  }
  return true;
}

// True when every object of the file's table reads as a value: a writer that names an object it never
// filled (an empty "obj ... endobj") has written a damaged file.
bool EveryObjectReads(TPDFDocument& document) {
  document.CheckAllPlaces();
  const TPDFIndObjList& objects = document.Objects();
  for (int32_t i = 0; i < objects.Count(); ++i) {
    TPDFIndObj* object = objects.GetItem(i);
    if (object->Compressed) continue;  // read with its object stream
    TPDFObject* value = object->GetObject();
    if (!value || PDFCast<TPDFNull>(value)) return false;
  }
  return true;
}

// The first filter of a stream, empty without one.
std::string FirstFilter(const TPDFStream& stream) {
  TPDFObject* filter = stream.Dictionary()->GetValue("Filter", true);
  if (auto* list = PDFCast<TPDFArray>(filter)) filter = list->Count() > 0 ? PDFResolved(list->GetItem(0)) : nullptr;
  auto* name = PDFCast<TPDFName>(filter);
  return name ? name->Value : std::string();
}

// True when a stream is DCT data that is no JPEG (no start-of-image marker first, or, where libjpeg loads,
// no header it reads): Ghostscript may copy such data through as it stands, and no reader decodes it.
bool IsDCTWithoutJPEG(const TPDFStream& stream) {
  const std::string filter = FirstFilter(stream);
  if (filter != "DCTDecode" && filter != "DCT") return false;
  const std::string& data = stream.GetData();
  if (data.size() < 3 || static_cast<uint8_t>(data[0]) != 0xFF || static_cast<uint8_t>(data[1]) != 0xD8) return true;
  if (!JPEGLibraryLoads()) return false;
  const TJPEGData header = ReadJPEGHeader(data);
  return header.Width <= 0 || header.Height <= 0;
}

// True when a form draws nothing any reader can place: its BBox is not four finite numbers enclosing an
// area, or its Matrix is not six finite numbers that can be inverted. Ghostscript writes such a form with
// a BBox of NaNs.
bool IsDegenerateForm(const TPDFStream& stream) {
  const TPDFDictionary* d = stream.Dictionary();
  auto* subtype = PDFCast<TPDFName>(d->GetValue("Subtype", true));
  if (!subtype || subtype->Value != "Form") return false;
  // Below a ten-thousandth of a unit a side is no area: our own writer's four decimals make it 0.
  constexpr double kLeastSide = 1e-4, kLeastDeterminant = 1e-8;
  auto* box = PDFCast<TPDFArray>(d->GetValue("BBox", true));
  if (!box || box->Count() != 4) return true;
  double v[6];
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFNumberItem(box, i);
    if (!n || !std::isfinite(n->Value)) return true;
    v[i] = n->Value;
  }
  const double width = std::fabs(v[2] - v[0]), height = std::fabs(v[3] - v[1]);
  if (!std::isfinite(width) || !std::isfinite(height) || width < kLeastSide || height < kLeastSide) return true;
  TPDFObject* matrix = d->GetValue("Matrix", true);
  if (!matrix) return false;
  auto* m = PDFCast<TPDFArray>(matrix);
  if (!m || m->Count() != 6) return true;
  for (int32_t i = 0; i < 6; ++i) {
    auto* n = PDFNumberItem(m, i);
    if (!n || !std::isfinite(n->Value)) return true;
    v[i] = n->Value;
  }
  const double determinant = v[0] * v[3] - v[1] * v[2];
  return !std::isfinite(determinant) || std::fabs(determinant) < kLeastDeterminant;
}

// Ghostscript writes a MIME type that an embedded file's Params dictionary holds (a Subtype there, as some
// writers put it, "text/plain") as a name without escaping it: "/text/plain" reads as two names, and the
// dictionary loses a value. Such a type (one that holds a delimiter, white space or "#") is left out of
// the Params; true when it was. (The file's own Subtype it writes escaped.)
bool DropsUnwritableMimeType(TPDFStream& stream) {
  TPDFDictionary* d = stream.Dictionary();
  auto* type = PDFCast<TPDFName>(d->GetValue("Type", true));
  auto* params = PDFCast<TPDFDictionary>(d->GetValue("Params", true));
  auto* subtype = params ? PDFCast<TPDFName>(params->GetValue("Subtype", true)) : nullptr;
  if (!type || type->Value != "EmbeddedFile" || !subtype) return false;
  for (const char c : subtype->Value)
    if (IsPDFWhiteSpace(c) || IsPDFDelimiter(c) || c == '#' || static_cast<unsigned char>(c) < 0x21 ||
        static_cast<unsigned char>(c) > 0x7E) {
      params->DeleteKey("Subtype");
      return true;
    }
  return false;
}

// Mends, in the (deciphered) document, what Ghostscript would copy into its output as damage: a form that
// can draw nothing becomes an empty form of a unit box, DCT data that is no JPEG becomes an empty form in
// place of its image, drawing nothing, as the readers draw it, and a MIME type it would write unescaped
// is left out. True when anything was mended.
bool MendForGhostscript(TPDFDocument& document) {
  document.CheckAllPlaces();
  const TPDFIndObjList& objects = document.Objects();
  bool mended = false;
  for (int32_t i = 0; i < objects.Count(); ++i) {
    auto* stream = PDFCast<TPDFStream>(objects.GetItem(i)->GetObject());
    if (!stream) continue;
    if (DropsUnwritableMimeType(*stream)) mended = true;
    const bool noJPEG = IsDCTWithoutJPEG(*stream);
    if (!noJPEG && !IsDegenerateForm(*stream)) continue;
    TPDFDictionary* d = stream->Dictionary();
    TPDFStructure& s = *d->Owner;
    // What the stream keeps: a form's resources, nothing of an image.
    TPDFObject* kept = noJPEG ? nullptr : d->GetValue("Resources", false);
    TPDFObject* resources = kept ? CopyPDFObject(s, kept) : nullptr;
    d->Clear();
    d->SetValue("Type", s.SharedName("XObject"));
    d->SetValue("Subtype", s.SharedName("Form"));
    d->SetValue("BBox", s.NewArrayOfDoubles({0, 0, 1, 1}));
    if (resources) d->SetValue("Resources", resources);
    stream->SetData(std::string());
    mended = true;
  }
  return mended;
}

bool EveryObjectIsSound(TPDFDocument& document) {
  const TPDFIndObjList& objects = document.Objects();
  std::vector<TSyntaxFrame> frames;
  for (int32_t i = 0; i < objects.Count(); ++i) {
    TPDFIndObj* object = objects.GetItem(i);
    if (object->Compressed ? !IsPDFSyntax(object->GetSourceText(), frames)
                           : !IsPDFSyntax(document.ObjectExtent(*object), frames))
      return false;
    auto* stream = PDFCast<TPDFStream>(object->GetObject());
    if (stream && IsDCTWithoutJPEG(*stream)) return false;
  }
  return true;
}

// True when our own loader reads the file as a sound PDF/A file with the pages expected: its table read
// as written (not rebuilt), every object and every page reads, XMP metadata with the pdfaid part and at
// least one OutputIntent. (Of an input it cannot read Ghostscript writes one blank page and answers
// success.)
bool IsPDFAFile(const std::string& fileName, int32_t pages) {
  TFileStream stream(fileName);
  if (stream.Handle() < 0) return false;
  TPDFDocument document;
  if (!document.LoadFromStream(stream) || document.Rebuilt() || document.PageCount() != pages) return false;
  if (!EveryObjectReads(document) || !EveryObjectIsSound(document) || !EveryPageReads(document, pages)) return false;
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

// What Ghostscript is given to read for an input, judged by our own loader and security handler first.
// - A file our loader cannot read is left to Ghostscript (its repair may read it), without a password.
// - A file that is not encrypted, or opens with the empty user password, is read without one.
// - The password is passed only when it opens the file, as user or as owner: Ghostscript 10.0 ends the
//   process that runs it (a null pointer read) when a password opens an AES-256 file in no way. A
//   password that opens an encrypted file in no way leaves nothing to run.
// - An AES-256 file of revision 5 is never handed to Ghostscript as it is (10.0 crashes on it with its
//   right password): it gets a copy deciphered by our handler, in a folder of the call's own under the
//   temporary path, removed with the object.
// - For a PDF/A copy, an input holding what Ghostscript would copy into its output as damage (a form that
//   draws nothing, DCT data that is no JPEG) gets such a copy, mended; an encrypted input is always
//   deciphered into one (the PDF/A copy is not encrypted).
class TGhostscriptSource {
 public:
  // False when nothing is to run. With mend, what Ghostscript would copy into its output as damage (see
  // MendForGhostscript) is mended in a copy first, deciphered.
  bool Prepare(const std::string& readName, const std::string& password, bool mend = false) {
    FReadName = readName;
    FPassword.clear();
    FPageCount = -1;
    TFileStream stream(readName);
    TPDFDocument document;
    if (stream.Handle() < 0 || !document.LoadFromStream(stream)) return true;
    FPageCount = std::max(document.PageCount(), 0);
    const int32_t state = document.EncryptionState();
    if (state == 0) return !mend || !MendForGhostscript(document) || WriteCopy(document);
    if (state != 1 && password.empty()) return true;
    std::string opening;
    if (!password.empty() && (document.CheckUserPassword(password) || document.CheckOwnerPassword(password)))
      opening = password;
    else if (!document.CheckUserPassword(std::string()))
      return false;
    if (state != 1 || (document.Encryption().Revision != 5 && !mend)) {
      FPassword = opening;
      return true;
    }
    document.SetPassword(opening);
    if (!document.PasswordAccepted() || !document.Unencrypt()) return false;
    if (mend) MendForGhostscript(document);
    return WriteCopy(document);
  }
  // The name Ghostscript reads and the password it is given (empty: none).
  const std::string& ReadName() const { return FReadName; }
  const std::string& Password() const { return FPassword; }
  // The input's page count as our loader reads it; -1 when it cannot read it.
  int32_t PageCount() const { return FPageCount; }

 private:
  // The document (deciphered, or mended) written to a copy that Ghostscript reads without a password.
  bool WriteCopy(TPDFDocument& document) {
    FFolder = std::make_unique<TTemporaryFolder>("kavrel-gs-input-");
    if (FFolder->Path().empty()) return false;
    const std::string copy = FFolder->Path() + "/input.pdf";
    if (!document.SaveToFile(copy)) return false;
    FCopy = std::make_unique<TInputFile>(copy);
    if (!FCopy->Opened()) return false;
    FReadName = FCopy->ReadName();
    FPassword.clear();
    return true;
  }

  std::string FReadName;
  std::string FPassword;
  int32_t FPageCount = -1;
  // Destroyed in reverse order: the copy's descriptor closes before its folder is removed.
  std::unique_ptr<TTemporaryFolder> FFolder;
  std::unique_ptr<TInputFile> FCopy;
};

// The PostScript that has Ghostscript read the file as PDF alone, whatever it begins with: a file that
// is PostScript (named .pdf, or with a PDF header after PostScript) is never run as a program. The name
// is a hexadecimal string, so that no byte of it is PostScript syntax.
std::string RunPdfProgram(const std::string& name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string program = "<";
  program.reserve(name.size() * 2 + 24);
  for (const unsigned char c : name) {
    program += kDigits[c >> 4];
    program += kDigits[c & 15];
  }
  program += "> (r) file runpdf";
  return program;
}

// The names Ghostscript may read by name under -dSAFER (--permit-file-read): a name with "*" or "?" in
// it would be a pattern of names there.
bool PermittableName(const std::string& name) {
  return name.find_first_of("*?") == std::string::npos;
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
  arguments.push_back("--permit-file-read=" + input);
  arguments.push_back("-c");
  arguments.push_back(RunPdfProgram(input));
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
          "--permit-file-read=" + input,
          "-sOutputFile=" + DoublePercent(output),
          "-f" + definitionFile,
          "-c",
          RunPdfProgram(input)};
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

int32_t TKavrel::SetGhostScriptLimits(int32_t cpuSeconds, int32_t wallSeconds, int32_t memoryMegabytes) {
  const TGhostscriptLimits defaults;
  FGhostScriptLimits.CpuSeconds = cpuSeconds > 0 ? static_cast<uint32_t>(cpuSeconds) : defaults.CpuSeconds;
  FGhostScriptLimits.WallSeconds = wallSeconds > 0 ? static_cast<uint32_t>(wallSeconds) : defaults.WallSeconds;
  FGhostScriptLimits.MemoryBytes =
      memoryMegabytes > 0 ? static_cast<uint64_t>(memoryMegabytes) << 20 : defaults.MemoryBytes;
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
    TGhostscriptSource source;
    if (!source.Prepare(input, password) || !PermittableName(source.ReadName())) return false;
    int32_t code = 0;
    return RunGhostscript(
               FGhostScriptPath,
               GhostScriptPreviewArguments(source.ReadName(), temporary, source.Password(), page, resolution, device),
               code, nullptr, FGhostScriptLimits) &&
           code == 0 && IsImageFile(temporary, device == 1);
  });
}

int32_t TKavrel::GhostScriptGetPDFA(const std::string& inputFile, const std::string& outputFile) {
  const std::string definitionFile = EngineModuleFolder() + kPDFADefinitionFile;
  const std::string profile = KAVREL_PDFA_ICC_PROFILE;
  if (!FileExistsUtf8(definitionFile) || !FileExistsUtf8(profile)) return 0;
  return WriteGhostScriptOutput(inputFile, outputFile, [&](const std::string& input, const std::string& temporary) {
    // The copy is judged by the input's pages: an input our loader cannot read is not converted.
    TGhostscriptSource source;
    if (!source.Prepare(input, std::string(), true) || source.PageCount() < 1 || !PermittableName(source.ReadName()))
      return false;
    int32_t code = 0;
    std::string messages;
    if (!RunGhostscript(FGhostScriptPath,
                        GhostScriptPDFAArguments(source.ReadName(), temporary, definitionFile, profile), code,
                        &messages, FGhostScriptLimits) ||
        code != 0)
      return false;
    // An input Ghostscript cannot open still gives success and a blank page.
    return messages.find(kNoPagesProcessed) == std::string::npos && IsPDFAFile(temporary, source.PageCount());
  });
}

int32_t TKavrel::GhostScriptGetLinearized(const std::string& inputFile, const std::string& outputFile) {
  return WriteGhostScriptOutput(inputFile, outputFile, [&](const std::string& input, const std::string& temporary) {
    return LinearizePdfFile(input, temporary) && IsPDFFile(temporary);
  });
}

}  // namespace kavrel
