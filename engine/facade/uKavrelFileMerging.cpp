// The facade's file-level merging and page extraction by direct access: two files merged into a third,
// the files of a named list merged in turn through temporary files, and an extract of chosen pages.
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFObjectCopy.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

constexpr int32_t kInputUnreadable = 401;
constexpr int32_t kWriteFailed = 403;
constexpr int32_t kStructureUnreadable = 409;
constexpr int32_t kInputEncrypted = 410;

// The input file open for reading; nullptr when it does not exist or cannot be opened.
std::unique_ptr<TFileStream> OpenInput(const std::u16string& name) {
  if (!FileExistsWide(name)) return nullptr;
  auto stream = std::make_unique<TFileStream>(WideToUtf8(name));
  if (stream->Handle() < 0) return nullptr;
  return stream;
}

// Every byte of the source from its start into the target; false on a short write or a failed read.
bool CopyStreamBytes(TStream& source, TStream& target) {
  if (source.Seek(0, TSeekOrigin::soBeginning) != 0) return false;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const int64_t n = source.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n < 0) return false;
    if (n == 0) return true;
    if (target.Write(buffer.data(), n) != n) return false;
  }
}

// The object n of the document for copying into another file, in structure; nullptr for an object that
// cannot be read, for the file's cross-reference and object streams (the copy has its own table and
// every compressed object is written by itself) and for its linearization parameters, which describe
// the old file's layout only.
TPDFObject* ObjectForCopy(TSmartPDFDocument& document, int32_t n, TPDFStructure& structure) {
  TPDFObject* object = nullptr;
  try {
    object = document.GetObject(n, &structure);
  } catch (const Exception&) {
    return nullptr;
  }
  if (IsStorageStream(object)) return nullptr;
  if (auto* dictionary = PDFCast<TPDFDictionary>(object); dictionary && dictionary->IndexOf("Linearized") >= 0)
    return nullptr;
  return object;
}

// References of the first file's object to numbers past its last object named nothing there; in the
// merged file those numbers are the second file's, so they are moved to a number past the merged table,
// where they name nothing again.
void KeepDanglingReferences(TPDFObject* object, int32_t last, int32_t beyond) {
  std::vector<TPDFObject*> parts{object};
  while (!parts.empty()) {
    TPDFObject* part = parts.back();
    parts.pop_back();
    if (auto* ref = PDFCast<TPDFIndRef>(part)) {
      if (ref->RefObjectNumber > last) ref->RefObjectNumber = beyond;
    } else if (auto* array = PDFCast<TPDFArray>(part)) {
      for (int32_t i = 0; i < array->Count(); ++i)
        if (TPDFObject* item = array->GetItem(i)) parts.push_back(item);
    } else if (auto* dictionary = PDFCast<TPDFDictionary>(part)) {
      for (int32_t i = 0; i < dictionary->Count(); ++i)
        if (TPDFObject* value = dictionary->GetPair(i).second) parts.push_back(value);
    } else if (auto* stream = PDFCast<TPDFStream>(part)) {
      if (stream->Dictionary()) parts.push_back(stream->Dictionary());
    }
  }
}

// The second file's form becomes the first file's, which has none, so that the second file's fields
// stay fields: the catalog's /AcroForm names it with the second file's numbers raised by offset.
void AdoptForm(TSmartPDFDocument& first, TSmartPDFDocument& second, int32_t offset) {
  if (!first.RootRef || !second.Root) return;
  const int32_t number = first.RootRef->RefObjectNumber;
  auto* catalog = PDFCast<TPDFDictionary>(first.GetObject(number));
  TPDFObject* form = second.Root->GetValue("AcroForm", false);
  if (!catalog || !form) return;
  TPDFObject* copy = CopyPDFObject(*first.Structure, form);
  copy->ShiftObjectNumbers(offset);
  catalog->SetValue("AcroForm", copy);
  first.SetChangedObject(number, catalog);
  first.Root = catalog;
}

// True when the document's root page node has a /Kids array (direct or indirect): the tree that the
// merge grafts onto and the extract rebuilds.
bool HasRootKids(TSmartPDFDocument& document) {
  if (!document.PagesRef) return false;
  TPDFStructure temporary;
  auto* root = PDFCast<TPDFDictionary>(document.GetObject(document.PagesRef->RefObjectNumber, &temporary));
  TPDFObject* kids = root ? root->GetValue("Kids", false) : nullptr;
  if (auto* ref = PDFCast<TPDFIndRef>(kids)) kids = document.GetObject(ref->RefObjectNumber, &temporary);
  return PDFCast<TPDFArray>(kids) != nullptr;
}

// A private file in a folder, removed when it goes out of scope.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(const std::string& folder) {
    std::string name = folder + "kavrel-merge-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return;
    ::close(fd);
    FPath = name;
  }
  ~TTemporaryFile() {
    if (!FPath.empty()) DeleteFileUtf8(FPath);
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  bool Made() const { return !FPath.empty(); }
  std::u16string Name() const { return Utf8ToWide(FPath); }

 private:
  std::string FPath;
};

}  // namespace

int32_t TKavrel::MergeStreams(TStream& first, TStream& second, TStream& output) {
  TSmartPDFReader reader1(&first), reader2(&second);
  return MergeReaders(reader1, reader2, output);
}

int32_t TKavrel::MergeReaders(TSmartPDFReader& reader1, TSmartPDFReader& reader2, TStream& output) {
  TSmartPDFInfo info1(&reader1), info2(&reader2);
  if (info1.GetSecurityInfo(0) != "0" || info2.GetSecurityInfo(0) != "0") {
    FLastErrorCode = kInputEncrypted;
    return 0;
  }
  if (reader1.Status != TSmartPDFReader::kReadable || reader2.Status != TSmartPDFReader::kReadable ||
      !reader1.Trailer || !reader2.Trailer) {
    FLastErrorCode = kStructureUnreadable;
    return 0;
  }
  TSmartPDFDocument document1(&reader1), document2(&reader2);
  document1.Info = &info1;
  document2.Info = &info2;
  // Without both root nodes there is no page tree to graft.
  if (!HasRootKids(document1) || !HasRootKids(document2)) {
    FLastErrorCode = kStructureUnreadable;
    return 0;
  }
  const int32_t last1 = document1.GetLastObjectNumber();
  const int32_t last2 = document2.GetLastObjectNumber();
  const int64_t size = static_cast<int64_t>(last1) + last2 + 1;
  if (size > INT32_MAX || last1 > reader1.EntryLimit() || last2 > reader2.EntryLimit()) {
    FLastErrorCode = kStructureUnreadable;
    return 0;
  }
  reader1.PrepareTrailer();
  reader2.PrepareTrailer();
  TSmartPDFWriter writer(&output);
  writer.WriteHeader(reader1.Version > reader2.Version ? reader1.Version : reader2.Version);

  // The second root node becomes a kid of the first; its parent is named before its renumbering by
  // last1, so that it names the first root once shifted.
  document2.ResolveInheritedPageBoxes();
  // (Both references name the generations the roots are written with.)
  document2.SetPagesParent(document1.PagesRef->RefObjectNumber - last1,
                           document1.WrittenGeneration(document1.PagesRef->RefObjectNumber));
  document1.AppendPageTree(document2.PagesRef->RefObjectNumber + last1,
                           document2.WrittenGeneration(document2.PagesRef->RefObjectNumber), document2.GetPageCount());
  if (TPDFArray* fields = document2.GetFormFields()) {
    if (document1.GetFormFields()) {
      document1.MergeFormFields(fields, document2.GetCalculationOrder(), last1);
    } else {
      AdoptForm(document1, document2, last1);
    }
  }

  auto progress = [this](int32_t percent) { DocumentProgress(percent); };
  FProgress.Scale = 0.75;
  FProgress.Offset = 0;
  WriteObjectSeries(
      writer, last1,
      [&](int32_t i) {
        return TSmartSeriesItem{i, i, document1.WrittenGeneration(i)};
      },
      [&](int32_t n, TPDFStructure& s) {
        TPDFObject* object = ObjectForCopy(document1, n, s);
        // The changed objects are the ones that name the second file's objects on purpose.
        if (object && object->Owner == &s) KeepDanglingReferences(object, last1, static_cast<int32_t>(size));
        return object;
      },
      [&](const TSmartSeriesItem& item, TPDFObject* object) {
        return document1.SavedText(item.Source, item.Generation, object);
      },
      progress);
  FProgress.Scale = 0.25;
  FProgress.Offset = 75;
  WriteObjectSeries(
      writer, last2,
      [&](int32_t i) {
        return TSmartSeriesItem{i, i + last1, document2.WrittenGeneration(i)};
      },
      [&](int32_t n, TPDFStructure& s) {
        TPDFObject* object = ObjectForCopy(document2, n, s);
        // A changed object is shifted in a copy; the document keeps its own.
        return object && object->Owner != &s ? CopyPDFObject(s, object) : object;
      },
      [&](const TSmartSeriesItem& item, TPDFObject* object) {
        // Generations are renumbered by the numbers of the second file, before they are shifted.
        reader2.RenumberReferences(object);
        object->ShiftObjectNumbers(last1);
        return document2.SavedText(item.Source, item.Generation, object, false);
      },
      progress);

  TPDFDictionary* trailer = reader1.Trailer;
  reader1.RenumberReferences(trailer);
  TSmartPDFWriter::RemoveStreamKeys(trailer);
  trailer->RemoveKey("Size");
  trailer->SetValue("Size", trailer->Owner->NewNumeric(static_cast<double>(size)));
  writer.WriteTrailer(trailer, 0, false);
  return 1;
}

int32_t TKavrel::MergeFiles(const std::u16string& first, const std::u16string& second, const std::u16string& output) {
  FLastErrorCode = 0;
  std::unique_ptr<TFileStream> input1, input2;
  try {
    input1 = OpenInput(first);
    input2 = OpenInput(second);
  } catch (...) {
    input1.reset();
  }
  if (!input1 || !input2) {
    FLastErrorCode = kInputUnreadable;
    return 0;
  }
  // The readers serve every attempt of the write (a second one when a reader repaired its places).
  std::unique_ptr<TSmartPDFReader> reader1, reader2;
  const int32_t code = WriteRepairedOutputFile(
      output, {first, second},
      [&]() {
        std::vector<const TSmartPDFReader*> readers;
        if (reader1) readers.push_back(reader1.get());
        if (reader2) readers.push_back(reader2.get());
        return readers;
      },
      [&](TStream& out) {
        if (!reader1) reader1 = std::make_unique<TSmartPDFReader>(input1.get());
        if (!reader2) reader2 = std::make_unique<TSmartPDFReader>(input2.get());
        return MergeReaders(*reader1, *reader2, out) == 1;
      });
  return OutputAnswer(code);
}

int32_t TKavrel::CopyFile(const std::u16string& source, const std::u16string& target) {
  try {
    std::unique_ptr<TFileStream> input = OpenInput(source);
    if (!input) return 0;
    const int64_t size = FileSizeWide(source);
    const bool written =
        WriteFileAtomically(WideToUtf8(target), [&](TStream& out) { return CopyStreamBytes(*input, out); });
    return written && size >= 0 && FileSizeWide(target) == size ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TKavrel::MergeFileList(const std::u16string& listName, const std::u16string& outputName) {
  const TFileList* list = FindFileList(listName);
  if (TestTempPath() != 1 || !list || list->Files.size() < 2) return 0;
  // A copy: the list may not change under the merge, but nothing here should depend on that.
  const std::vector<std::u16string> files = list->Files;
  const TTemporaryFile merged(FTempPath), previous(FTempPath);
  if (!merged.Made() || !previous.Made()) return 0;
  struct TProgressReset {
    TKavrel& Facade;
    ~TProgressReset() {
      Facade.FProgress.SetSinglePart();
      Facade.DocumentProgress(100);
    }
  } reset{*this};
  FProgress.Part = 1;
  FProgress.Parts = static_cast<int32_t>(files.size() - 1);
  int32_t answer = 0;
  int32_t merging = MergeFiles(files[0], files[1], merged.Name());
  if (merging == 1) answer = 2;
  for (size_t i = 2; i < files.size() && merging == 1; ++i) {
    FProgress.Part = static_cast<int32_t>(i);
    if (CopyFile(merged.Name(), previous.Name()) != 1) {
      FLastErrorCode = kWriteFailed;
      merging = 0;
      break;
    }
    merging = MergeFiles(previous.Name(), files[i], merged.Name());
    if (merging == 1) answer = static_cast<int32_t>(i + 1);
  }
  if (merging != 1) return answer;
  // Every merge succeeded: the output is written whole or not at all.
  const int32_t code = WriteOutputFile(outputName, files, [&](TStream& out) {
    std::unique_ptr<TFileStream> input = OpenInput(merged.Name());
    if (!input || !CopyStreamBytes(*input, out)) throw ESmartPDFWriteError("The merged file could not be copied");
    return true;
  });
  if (code == 0) return answer;
  FLastErrorCode = code > 0 ? code : kWriteFailed;
  return 0;
}

int32_t TKavrel::ExtractFilePages(const std::u16string& inputName, const std::u16string& outputName,
                                  const std::u16string& ranges) {
  FLastErrorCode = 0;
  const std::string rangeText = WideToUtf8(ranges);
  return CopyFileByDirectAccess(inputName, outputName, [&](TSmartPDFReader& reader, TStream& out) {
    reader.PrepareTrailer();
    TPDFDictionary* trailer = reader.Trailer;
    trailer->RemoveKey("Prev");
    TSmartPDFWriter::RemoveStreamKeys(trailer);
    TSmartPDFInfo info(&reader);
    // Objects held in the clear (those of object streams) are encrypted again with the key of the empty
    // user password; without it such a file cannot be extracted (the writer raises).
    if (info.EncryptionState == 1) info.SetPassword("");
    TSmartPDFDocument document(&reader);
    document.Info = &info;
    if (!document.RootRef || !HasRootKids(document)) {
      FLastErrorCode = kStructureUnreadable;
      return false;
    }
    TSmartPDFWriter writer(&out);
    writer.WriteHeader(reader.Version);
    auto progress = [this](int32_t percent) { DocumentProgress(percent); };
    FProgress.SetSinglePart(0.5, 0);
    document.OnProgress = progress;
    // A request for pages that the tree does not hold gives no file of no pages.
    if (!document.ExtractPages(rangeText)) {
      FLastErrorCode = kStructureUnreadable;
      return false;
    }
    FProgress.Offset = 50;
    WriteObjectSeries(
        writer, document.UsedObjectCount(),
        [&](int32_t i) {
          const int32_t n = document.GetUsedObject(i);
          return TSmartSeriesItem{n, n, document.WrittenGeneration(n)};
        },
        [&](int32_t n, TPDFStructure& s) { return ObjectForCopy(document, n, s); },
        [&](const TSmartSeriesItem& item, TPDFObject* object) {
          return document.SavedText(item.Source, item.Generation, object);
        },
        progress);
    reader.RenumberReferences(trailer);
    writer.WriteTrailer(trailer, 0, true);
    return true;
  });
}

}  // namespace kavrel
