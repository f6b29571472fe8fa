// Files embedded at document level: the catalog's Names/EmbeddedFiles tree of file specifications whose
// EF/F streams hold the files' bytes.
#include <memory>
#include <unordered_set>
#include <utility>

#include "engine/document/uPDFDocument.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFStructureTrees.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"
#include "platform/pfTime.h"

namespace kavrel {

namespace {

// Share mode of the files read for embedding: others may read but not write them.
// The file name after the last folder separator.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file specification the tree holds for the name: a dictionary, referred to or (as some producers
// write it) held in the tree itself.
TPDFDictionary* FileSpecification(const TPDFNameTree& tree, const std::string& name) {
  return PDFCast<TPDFDictionary>(PDFResolved(tree.GetValue(name)));
}

}  // namespace

void TPDFDocument::FindEmbeddedFileStreams() {
  if (FEmbeddedFileWalkHeld || !FSecurity.NeedsEmbeddedFileStreams(FTrailer)) return;
  // The object streams the tree's parts may lie in are deciphered on the way, as object streams.
  FEmbeddedFileWalkHeld = true;
  std::unordered_set<int32_t> numbers;
  try {
    numbers = EmbeddedFileStreamNumbers(PDFCast<TPDFDictionary>(FTrailer->GetValue("Root", true)));
  } catch (const std::exception&) {
    // A catalog that does not parse names no embedded file.
  }
  FEmbeddedFileWalkHeld = false;
  FSecurity.SetEmbeddedFileStreams(std::move(numbers));
}

std::unique_ptr<TPDFNameTree> TPDFDocument::GetEmbeddedFilesTree() {
  TPDFDictionary* root = NamesTreeRoot("EmbeddedFiles", false);
  if (!root) return nullptr;
  return std::make_unique<TPDFNameTree>(FStructure.get(), root);
}

TPDFStream* TPDFDocument::GetEmbeddedFileStream(const std::string& name) {
  std::unique_ptr<TPDFNameTree> tree = GetEmbeddedFilesTree();
  if (!tree) return nullptr;
  TPDFDictionary* spec = FileSpecification(*tree, name);
  if (!spec) return nullptr;
  auto* ef = PDFCast<TPDFDictionary>(spec->GetValue("EF", true));
  return ef ? PDFCast<TPDFStream>(ef->GetValue("F", true)) : nullptr;
}

bool TPDFDocument::EmbedFile(const std::string& name, const std::u16string& path, const std::string& mimeType) {
  // The file is read first: a file that cannot be read leaves the document as it was.
  std::string bytes;
  double created = 0, modified = 0;
  {
    TZeltFileStream file(path, fmZeltReadDenyWrite);
    if (file.Handle() < 0) return false;
    if (!FileTimesOfDescriptor(file.Handle(), created, modified)) return false;
    const int64_t size = file.GetSize();
    if (size < 0) return false;
    bytes = file.ReadAll();
    if (static_cast<int64_t>(bytes.size()) != size) return false;
  }
  TPDFNameTree tree(FStructure.get(), NamesTreeRoot("EmbeddedFiles", true));
  if (tree.Contains(name)) return false;

  TPDFStream* stream = FStructure->NewStream(std::string());
  stream->StoreData(bytes, true);
  TPDFDictionary* d = stream->Dictionary();
  d->SetValue("Subtype", FStructure->NewName(mimeType));
  TPDFDictionary* params = FStructure->NewDictionary();
  params->SetValue("Size", FStructure->NewNumeric(static_cast<double>(bytes.size())));
  params->SetValue("CreationDate", FStructure->NewString(FormatPDFDate(true, UnixTimeToDateTime(created)), skLiteral));
  params->SetValue("ModDate", FStructure->NewString(FormatPDFDate(true, UnixTimeToDateTime(modified)), skLiteral));
  d->SetValue("Params", params);
  TPDFIndRef* streamRef = AddObjectReference(stream);
  FSecurity.AddEmbeddedFileStream(streamRef->RefObjectNumber);

  TPDFDictionary* spec = FStructure->NewDictionary();
  spec->SetValue("Type", FStructure->SharedName("Filespec"));
  spec->SetValue("F", FStructure->NewString(FileNamePart(WideToUtf8(path)), skLiteral));
  TPDFDictionary* ef = FStructure->NewDictionary();
  ef->SetValue("F", streamRef);
  spec->SetValue("EF", ef);
  tree.Add(name, AddObjectReference(spec));
  return true;
}

int32_t TPDFDocument::EmbeddedFileCount() {
  std::unique_ptr<TPDFNameTree> tree = GetEmbeddedFilesTree();
  return tree ? tree->Count() : 0;
}

std::string TPDFDocument::GetEmbeddedFileTitle(int32_t n) {
  std::unique_ptr<TPDFNameTree> tree = GetEmbeddedFilesTree();
  return tree ? PDFTextToAnsi(tree->NameAt(n)) : std::string();
}

std::string TPDFDocument::GetEmbeddedFileName(const std::string& name) {
  std::unique_ptr<TPDFNameTree> tree = GetEmbeddedFilesTree();
  if (!tree) return std::string();
  TPDFDictionary* spec = FileSpecification(*tree, name);
  auto* f = spec ? PDFCast<TPDFString>(spec->GetValue("F", true)) : nullptr;
  return f ? PDFTextToAnsi(f->Value) : std::string();
}

std::string TPDFDocument::GetEmbeddedFileMimeType(const std::string& name) {
  TPDFStream* stream = GetEmbeddedFileStream(name);
  auto* subtype = stream ? PDFCast<TPDFName>(stream->Dictionary()->GetValue("Subtype", false)) : nullptr;
  return subtype ? PDFTextToAnsi(subtype->Value) : std::string();
}

namespace {

TPDFDictionary* ParamsOf(TPDFStream* stream, bool resolve) {
  return stream ? PDFCast<TPDFDictionary>(stream->Dictionary()->GetValue("Params", resolve, false)) : nullptr;
}

std::string ParamsDate(TPDFStream* stream, std::string_view key) {
  TPDFDictionary* params = ParamsOf(stream, false);
  auto* s = params ? PDFCast<TPDFString>(params->GetValue(key, false)) : nullptr;
  return s ? s->Value : std::string();
}

}  // namespace

std::string TPDFDocument::GetEmbeddedFileCreationDate(const std::string& name) {
  return ParamsDate(GetEmbeddedFileStream(name), "CreationDate");
}

std::string TPDFDocument::GetEmbeddedFileModificationDate(const std::string& name) {
  return ParamsDate(GetEmbeddedFileStream(name), "ModDate");
}

int64_t TPDFDocument::GetEmbeddedFileSize(const std::string& name) {
  TPDFDictionary* params = ParamsOf(GetEmbeddedFileStream(name), true);
  auto* size = params ? PDFCast<TPDFNumeric>(params->GetValue("Size", false)) : nullptr;
  return size ? size->GetAsInteger() : 0;
}

// The stream of an embedded file whose bytes can be read: none while the file is enciphered and its key
// unknown (a document opened without the password that only its embedded files need).
TPDFStream* TPDFDocument::ReadableEmbeddedFile(const std::string& name) {
  TPDFStream* file = GetEmbeddedFileStream(name);
  if (!file || StreamLocked(*file)) return nullptr;
  // Deciphered now if it was left enciphered before its key was known.
  if (EncryptionState() == 1 && file->IsIndirect)
    if (TPDFIndObj* object = FindObject(file->ObjectNumber, file->Generation)) object->Decrypt();
  return file;
}

bool TPDFDocument::EmbeddedFileToStream(const std::string& name, TStream& stream) {
  TPDFStream* file = ReadableEmbeddedFile(name);
  if (!file) return false;
  const std::string data = file->GetDecodedData();
  return stream.Write(data.data(), static_cast<int64_t>(data.size())) == static_cast<int64_t>(data.size());
}

std::string TPDFDocument::EmbeddedFileToString(const std::string& name) {
  TPDFStream* file = ReadableEmbeddedFile(name);
  return file ? file->GetDecodedData() : std::string();
}

bool TPDFDocument::EmbeddedFileToFile(const std::string& name, const std::u16string& path) {
  // The entry is looked up first: an unknown name (or a locked file) creates no file.
  TPDFStream* file = ReadableEmbeddedFile(name);
  if (!file) return false;
  try {
    const std::string data = file->GetDecodedData();
    return WriteBytesAtomically(WideToUtf8(path), data);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kavrel
