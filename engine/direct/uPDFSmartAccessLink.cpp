// The direct-access handle: the open file with its reader, information and document.
#include "engine/direct/uPDFSmartAccess.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// Read and write access; others may only read (the sharing bits have no effect here: the advisory lock
// takes their place).
constexpr uint16_t kReadWriteDenyWrite = 18;

}  // namespace

std::unique_ptr<TSmartPDFLink> TSmartPDFLink::Create(TStream* stream, const std::string& password) {
  std::unique_ptr<TSmartPDFLink> link(new TSmartPDFLink());
  if (stream) link->Open(stream, password);
  return link;
}

std::unique_ptr<TSmartPDFLink> TSmartPDFLink::CreateFromFile(const std::u16string& fileName,
                                                             const std::u16string& password) {
  std::unique_ptr<TSmartPDFLink> link(new TSmartPDFLink());
  link->FileName = fileName;
  if (!FileExistsWide(fileName)) return link;
  try {
    link->Stream = std::make_unique<TZeltFileStream>(fileName, kReadWriteDenyWrite);
    // A file that cannot be opened for writing, or that another holder keeps locked, does not open.
    if (link->Stream->Handle() < 0 || !LockFileDescriptor(link->Stream->Handle(), true)) {
      link->Release();
      return link;
    }
  } catch (...) {
    link->Release();
    return link;
  }
  link->Open(link->Stream.get(), WideToAnsi(password));
  if (!link->Opened) link->Release();
  return link;
}

TSmartPDFLink::~TSmartPDFLink() {
  Release();
}

void TSmartPDFLink::Release() {
  Opened = false;
  Document.reset();
  Info.reset();
  Reader.reset();
  Stream.reset();
}

void TSmartPDFLink::Open(TStream* stream, const std::string& password) {
  Opened = false;
  try {
    Reader = std::make_unique<TSmartPDFReader>(stream);
    if (Reader->Status != TSmartPDFReader::kReadable) {
      Reader.reset();
      return;
    }
    Info = std::make_unique<TSmartPDFInfo>(Reader.get());
    // A trailer that names an Encrypt dictionary which cannot be read is no file without encryption: its
    // strings and streams would be taken for plain text, and a saved copy would name a missing dictionary.
    const bool plain = Info->EncryptionState == 0 && !Reader->Encrypted;
    const bool accepted = plain || (Info->EncryptionState == 1 && Info->CheckPassword(password));
    if (!accepted) {
      Info.reset();
      Reader.reset();
      return;
    }
    Info->SetPassword(password);
    Document = std::make_unique<TSmartPDFDocument>(Reader.get());
    Document->Info = Info.get();
    Opened = true;
  } catch (...) {
    // Nothing passes on; what was made is freed in the order of destruction.
    Document.reset();
    Info.reset();
    Reader.reset();
  }
}

bool TSmartPDFLink::NamesOpenFile() const {
  return Stream && !FileName.empty() && DescriptorNamesFileWide(Stream->Handle(), FileName);
}

}  // namespace kavrel
