// The facade's direct-access methods: files opened as handles, their pages found, added, hidden, moved,
// resized, rotated and captured, their information entries, pages rendered and their images listed, and
// the two ways of saving.
#include <limits>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFHandleRegistry.h"
#include "engine/facade/uKavrel.h"
#include "engine/graphics/uPDFVarnel.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// New objects take the numbers after the highest one in use: true while count more still fit in the
// 32-bit object numbers.
bool RoomForObjects(const TSmartPDFDocument& document, int32_t count) {
  return static_cast<int64_t>(document.GetLastObjectNumber()) + count < std::numeric_limits<int32_t>::max();
}

}  // namespace

// The references a file handed out get facade-wide identifiers (so that one file's identifier never
// names something in another file); the file's registry keeps the reference objects alive in its
// document's structure for as long as the file is open.
struct TKavrel::TDirectAccessFile {
  struct TIssued {
    int32_t Local = 0;  // the identifier in Registry
    bool Captured = false;
  };
  std::unique_ptr<TSmartPDFLink> Link;
  TPDFHandleRegistry Registry;
  std::unordered_map<int32_t, TIssued> Issued;             // facade-wide identifier -> what it names
  std::unordered_map<int64_t, int32_t> ByLocal;            // Registry identifier and kind -> facade-wide identifier
  std::unordered_map<int32_t, TPDFImageList*> ImageLists;  // facade-wide identifier -> the document's list

  TSmartPDFDocument& Document() const { return *Link->Document; }
  static int64_t Key(int32_t local, bool captured) { return static_cast<int64_t>(local) * 2 + (captured ? 1 : 0); }
};

void TKavrel::TDirectAccessFileDeleter::operator()(TDirectAccessFile* file) const {
  // The registry's references live in the document's structure: forget them before it goes.
  if (file) file->Registry.Clear();
  std::default_delete<TDirectAccessFile>()(file);
}

TKavrel::TDirectAccessFile* TKavrel::DirectAccessFile(TKavrelHandle file) const {
  if (file == 0) return nullptr;
  auto it = FDirectAccessFiles.find(file);
  if (it == FDirectAccessFiles.end() || !it->second || !it->second->Link || !it->second->Link->Opened) return nullptr;
  return it->second.get();
}

TPDFIndRef* TKavrel::DirectAccessPage(TDirectAccessFile& file, int32_t page) const {
  auto it = file.Issued.find(page);
  if (it == file.Issued.end() || it->second.Captured) return nullptr;
  TPDFIndRef* reference = file.Registry.Reference(*file.Document().Structure, it->second.Local);
  return reference && file.Document().IsPage(reference) ? reference : nullptr;
}

int32_t TKavrel::DirectAccessReference(TDirectAccessFile& file, TPDFIndRef* reference, bool captured) {
  if (!reference) return 0;
  const int32_t local = file.Registry.ReferenceHandle(*file.Document().Structure, reference);
  if (local == 0) return 0;
  const int64_t key = TDirectAccessFile::Key(local, captured);
  auto known = file.ByLocal.find(key);
  if (known != file.ByLocal.end()) return known->second;
  if (FNextDirectAccessReference == std::numeric_limits<int32_t>::max()) return 0;
  const int32_t id = FNextDirectAccessReference++;
  file.Issued.emplace(id, TDirectAccessFile::TIssued{local, captured});
  file.ByLocal.emplace(key, id);
  return id;
}

void TKavrel::CloseDirectAccessFile(TKavrelHandle file) {
  FDirectAccessFiles.erase(file);
}

// ---------------------------------------------------------------------------------------------------
// Opening, closing, saving

TKavrelHandle TKavrel::DAOpenFile(const std::u16string& fileName, const std::string& password) {
  if (FNextDirectAccessHandle == std::numeric_limits<TKavrelHandle>::max()) return 0;
  std::unique_ptr<TSmartPDFLink> link = TSmartPDFLink::CreateFromFile(fileName, AnsiToWide(password));
  if (!link || !link->Opened) return 0;
  TDirectAccessFilePtr file(new TDirectAccessFile());
  file->Link = std::move(link);
  const TKavrelHandle handle = FNextDirectAccessHandle++;
  FDirectAccessFiles.emplace(handle, std::move(file));
  return handle;
}

int32_t TKavrel::DACloseFile(TKavrelHandle file) {
  if (!DirectAccessFile(file)) return 0;
  CloseDirectAccessFile(file);
  return 1;
}

int32_t TKavrel::DAAppendFile(TKavrelHandle file) {
  TDirectAccessFile* f = DirectAccessFile(file);
  if (!f) return 0;
  // The update belongs after the bytes the reader read: a file renamed away or replaced under the name
  // is not appended to.
  if (!f->Link->NamesOpenFile()) return 0;
  try {
    f->Document().AppendUpdate(WideToUtf8(f->Link->FileName));
  } catch (const std::exception&) {
    return 0;
  }
  CloseDirectAccessFile(file);
  return 1;
}

int32_t TKavrel::DASaveAsFile(TKavrelHandle file, const std::u16string& fileName) {
  FLastErrorCode = 0;
  TDirectAccessFile* f = DirectAccessFile(file);
  if (!f) {
    FLastErrorCode = 501;
    return 0;
  }
  // No open file is written over: not this handle's, and not another handle's, whose reader would then
  // read a file it did not open.
  std::vector<std::u16string> inputs;
  inputs.reserve(FDirectAccessFiles.size());
  for (const auto& [handle, open] : FDirectAccessFiles)
    if (open && open->Link) inputs.push_back(open->Link->FileName);
  FProgress.SetSinglePart();
  TSmartPDFDocument& document = f->Document();
  // A copy without a catalog, or without the root node of its page tree, is no PDF file of the pages:
  // nothing is written from a file whose catalog or root node cannot be read, and the call fails as a
  // failed write does.
  // (The root node is the catalog's /Pages as the file holds it, whatever its /Type says.)
  bool catalog = false;
  try {
    TPDFStructure temporary;
    auto* root = document.RootRef
                     ? PDFCast<TPDFDictionary>(document.GetObject(document.RootRef->RefObjectNumber, &temporary))
                     : nullptr;
    TPDFObject* pages = root ? root->GetValue("Pages", false) : nullptr;
    if (auto* ref = PDFCast<TPDFIndRef>(pages)) pages = document.GetObject(ref->RefObjectNumber, &temporary);
    catalog = PDFCast<TPDFDictionary>(pages) != nullptr;
  } catch (const std::exception&) {
    catalog = false;
  }
  if (!catalog) {
    FLastErrorCode = 403;
    return 0;
  }
  TSmartProgressEvent previous = document.OnProgress;
  document.OnProgress = [this](int32_t percent) { DocumentProgress(percent); };
  const int32_t code = WriteRepairedOutputFile(
      fileName, inputs, [&]() { return std::vector<const TSmartPDFReader*>{document.Reader}; },
      [&](TStream& output) {
        TSmartPDFWriter writer(&output);
        document.WriteCompleteFile(writer, "1.4");
        return true;
      });
  document.OnProgress = std::move(previous);
  if (code != 0) {
    FLastErrorCode = code < 0 ? 403 : code;
    return 0;
  }
  CloseDirectAccessFile(file);
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Pages

int32_t TKavrel::DAGetPageCount(TKavrelHandle file) {
  TDirectAccessFile* f = DirectAccessFile(file);
  return f ? f->Document().GetPageCount() : 0;
}

int32_t TKavrel::DAFindPage(TKavrelHandle file, int32_t pageNumber) {
  TDirectAccessFile* f = DirectAccessFile(file);
  if (!f || pageNumber < 1) return 0;
  return DirectAccessReference(*f, f->Document().FindPage(pageNumber), false);
}

int32_t TKavrel::DANewPage(TKavrelHandle file) {
  TDirectAccessFile* f = DirectAccessFile(file);
  if (!f || !RoomForObjects(f->Document(), 1)) return 0;
  return DirectAccessReference(*f, f->Document().NewPage(), false);
}

int32_t TKavrel::DANewPages(TKavrelHandle file, int32_t count) {
  TDirectAccessFile* f = DirectAccessFile(file);
  if (!f) return 0;
  if (count > 0 && RoomForObjects(f->Document(), count)) f->Document().NewPages(count);
  return f->Document().GetPageCount();
}

int32_t TKavrel::DAHidePage(TKavrelHandle file, int32_t page) {
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  if (!reference) return 0;
  f->Document().HidePage(reference);
  return 1;
}

int32_t TKavrel::DACapturePage(TKavrelHandle file, int32_t page) {
  return DACapturePageEx(file, page, 0);
}

int32_t TKavrel::DACapturePageEx(TKavrelHandle file, int32_t page, int32_t boxSwitch) {
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  if (!reference || !RoomForObjects(f->Document(), 1)) return 0;
  return DirectAccessReference(*f, f->Document().CapturePage(reference, boxSwitch), true);
}

int32_t TKavrel::DADrawCapturedPage(TKavrelHandle file, int32_t captured, int32_t page, double x, double y,
                                    double width, double height) {
  TDirectAccessFile* f = DirectAccessFile(file);
  if (!f) return 0;
  auto it = f->Issued.find(captured);
  if (it == f->Issued.end() || !it->second.Captured) return 0;
  TPDFIndRef* form = f->Registry.Reference(*f->Document().Structure, it->second.Local);
  TPDFIndRef* reference = DirectAccessPage(*f, page);
  if (!form || !reference || !RoomForObjects(f->Document(), 1)) return 0;
  return f->Document().DrawCapturedPage(reference, form, x, y, width, height) ? 1 : 0;
}

double TKavrel::DAGetPageWidth(TKavrelHandle file, int32_t page) {
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  return reference ? f->Document().GetPageWidth(reference) : 0.0;
}

double TKavrel::DAGetPageHeight(TKavrelHandle file, int32_t page) {
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  return reference ? f->Document().GetPageHeight(reference) : 0.0;
}

int32_t TKavrel::DASetPageSize(TKavrelHandle file, int32_t page, double width, double height) {
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  if (!reference) return 0;
  f->Document().SetPageSize(reference, width, height);
  return 1;
}

int32_t TKavrel::DAMovePage(TKavrelHandle file, int32_t page, int32_t target, int32_t after) {
  TDirectAccessFile* f = DirectAccessFile(file);
  if (!f) return 0;
  TPDFIndRef* moved = DirectAccessPage(*f, page);
  TPDFIndRef* to = DirectAccessPage(*f, target);
  if (!moved || !to) return 0;
  return f->Document().MovePage(moved, to, after == 0) != 0 ? 1 : 0;
}

int32_t TKavrel::DAPageRotation(TKavrelHandle file, int32_t page) {
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  return reference ? f->Document().GetPageRotation(reference) : 0;
}

int32_t TKavrel::DARotatePage(TKavrelHandle file, int32_t page, int32_t angle, int32_t /*unused*/) {
  if (angle % 90 != 0) return 0;
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  if (!reference) return 0;
  f->Document().SetPageRotation(reference, angle);
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Information, content and text

void TKavrel::DAGetInformation(TKavrelHandle file, const std::string& key, std::string& text) {
  text.clear();
  TDirectAccessFile* f = DirectAccessFile(file);
  if (f) text = f->Document().GetInformation(key);
}

int32_t TKavrel::DASetInformation(TKavrelHandle file, const std::string& key, const std::string& value) {
  TDirectAccessFile* f = DirectAccessFile(file);
  if (!f || !RoomForObjects(f->Document(), 1)) return 0;
  return f->Document().SetInformation(key, value) ? 1 : 0;
}

void TKavrel::DAGetPageContent(TKavrelHandle file, int32_t page, std::string& text) {
  text.clear();
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  if (reference) text = f->Document().GetPageContent(reference);
}

void TKavrel::DAExtractPageText(TKavrelHandle file, int32_t page, int32_t mode, std::string& text) {
  text.clear();
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  if (reference) text = f->Document().ExtractPageText(reference, mode);
}

// ---------------------------------------------------------------------------------------------------
// Rendering and images

void TKavrel::DARenderPageToString(TKavrelHandle file, int32_t page, int32_t format, double dpi, std::string& bytes) {
  bytes.clear();
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  if (reference) bytes = f->Document().RenderPageToString(reference, format, dpi, FJPEGQuality, RenderingSettings());
}

int32_t TKavrel::DAGetPageImageList(TKavrelHandle file, int32_t page) {
  TDirectAccessFile* f = DirectAccessFile(file);
  TPDFIndRef* reference = f ? DirectAccessPage(*f, page) : nullptr;
  if (!reference || FNextDirectAccessReference == std::numeric_limits<int32_t>::max()) return 0;
  TPDFImageList* list = f->Document().GetPageImageList(reference);
  const int32_t id = FNextDirectAccessReference++;
  f->ImageLists.emplace(id, list);
  return id;
}

namespace {

// The list an identifier of the file names; nullptr for any other number.
template <typename TFile>
const TPDFImageList* ListOf(const TFile* f, int32_t list) {
  if (!f) return nullptr;
  auto it = f->ImageLists.find(list);
  return it == f->ImageLists.end() ? nullptr : it->second;
}

}  // namespace

int32_t TKavrel::DAGetImageListCount(TKavrelHandle file, int32_t list) {
  TDirectAccessFile* f = DirectAccessFile(file);
  const TPDFImageList* l = ListOf(f, list);
  return l ? f->Document().GetImageListCount(l) : 0;
}

int32_t TKavrel::DAGetImageIntProperty(TKavrelHandle file, int32_t list, int32_t index, int32_t code) {
  TDirectAccessFile* f = DirectAccessFile(file);
  const TPDFImageList* l = ListOf(f, list);
  return l ? f->Document().GetImageIntProperty(l, index, code) : 0;
}

double TKavrel::DAGetImageDblProperty(TKavrelHandle file, int32_t list, int32_t index, int32_t code) {
  TDirectAccessFile* f = DirectAccessFile(file);
  const TPDFImageList* l = ListOf(f, list);
  return l ? f->Document().GetImageDblProperty(l, index, code) : 0.0;
}

void TKavrel::DAGetImageDataAsString(TKavrelHandle file, int32_t list, int32_t index, std::string& bytes) {
  bytes.clear();
  TDirectAccessFile* f = DirectAccessFile(file);
  const TPDFImageList* l = ListOf(f, list);
  if (l) bytes = f->Document().GetImageData(l, index);
}

int32_t TKavrel::DASaveImageDataToFile(TKavrelHandle file, int32_t list, int32_t index,
                                       const std::u16string& fileName) {
  TDirectAccessFile* f = DirectAccessFile(file);
  const TPDFImageList* l = ListOf(f, list);
  if (!l) return 0;
  const std::string data = f->Document().GetImageData(l, index);
  if (data.empty()) return 0;
  // An open file is not written over: its handle would go on reading a file that is gone.
  for (const auto& [handle, open] : FDirectAccessFiles)
    if (open && open->Link && !open->Link->FileName.empty() && SameFileWide(open->Link->FileName, fileName)) return 0;
  try {
    return WriteBytesAtomically(WideToUtf8(fileName), data) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace kavrel
