// Facade methods that encrypt or decrypt a whole PDF file by direct access: the input is read object by
// object and each object written to the output at once, so that a file of any size is copied without
// being loaded. The output goes through the facade's one writer of output files.
#include <algorithm>
#include <memory>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFObjectCopy.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// The lowest versions that know RC4 keys of 128 bits and the AES crypt filter.
constexpr const char* kLongKeyVersion = "1.4";
constexpr const char* kAESVersion = "1.6";

// The object's text with a stream's /Length set to its data (encrypting or decrypting changes it).
std::string ObjectText(TPDFObject* object) {
  if (auto* stream = PDFCast<TPDFStream>(object)) {
    stream->Dictionary()->SetValue("Length", stream->Owner->NewNumeric(static_cast<double>(stream->GetData().size())));
  }
  return object->WriteToString();
}

// The trailer written after the copied objects: a copy of the reader's (prepared) trailer without the
// keys of a cross-reference stream and without the keys named.
TPDFDictionary* CopiedTrailer(TSmartPDFReader& reader, TPDFStructure& structure,
                              std::initializer_list<const char*> dropped) {
  auto* trailer = PDFCast<TPDFDictionary>(CopyPDFObject(structure, reader.Trailer));
  if (!trailer) return nullptr;
  TSmartPDFWriter::RemoveStreamKeys(trailer);
  for (const char* key : dropped) trailer->RemoveKey(key);
  return trailer;
}

// True when the catalog reads as a dictionary and its /Pages as the root node: a table that names
// neither (the direct reader does not repair tables) would give a copy without pages.
bool HasDocumentStructure(TSmartPDFReader& reader, const TSmartPDFInfo& info) {
  if (!info.Root) return false;
  TPDFObject* pages = info.Root->GetValue("Pages", false);
  if (auto* ref = PDFCast<TPDFIndRef>(pages)) {
    TPDFStructure temporary;
    return PDFCast<TPDFDictionary>(reader.ReadObject(ref->RefObjectNumber, &temporary)) != nullptr;
  }
  return PDFCast<TPDFDictionary>(pages) != nullptr;
}

}  // namespace

int32_t TKavrel::EncryptFile(const std::u16string& inputName, const std::u16string& outputName,
                             const std::u16string& ownerPassword, const std::u16string& userPassword, int32_t level,
                             int32_t permissions) {
  FLastErrorCode = 0;
  if (level < 0 || level > 2) {
    FLastErrorCode = 407;
    return 0;
  }
  const uint32_t value = static_cast<uint32_t>(permissions);
  const uint32_t low = value & 0xFF;
  if (((value >> 16) & 0xFF) != (low ^ kPermissionCheckByte)) {
    FLastErrorCode = 408;
    return 0;
  }
  const auto options = static_cast<uint8_t>(low & 15);
  const auto options2 = static_cast<uint8_t>(low >> 4);
  return CopyFileByDirectAccess(inputName, outputName, [&](TSmartPDFReader& reader, TStream& output) {
    TSmartPDFInfo info(&reader);
    if (info.EncryptionState != 0) {
      FLastErrorCode = 406;
      return false;
    }
    if (!HasDocumentStructure(reader, info)) {
      FLastErrorCode = 409;
      return false;
    }
    // A new second identifier first: the keys of the new encryption are made from the identifier.
    reader.PrepareTrailer();
    const int32_t last = reader.GetLastObjectNumber();
    TPDFDictionary* encrypt = info.CreateEncryptDictionary(WideToAnsi(ownerPassword), WideToAnsi(userPassword),
                                                           static_cast<uint8_t>(level), options, options2, last + 1);
    if (!encrypt) {
      FLastErrorCode = 409;
      return false;
    }
    std::string version = info.Version;
    if (level == 1 && version < kLongKeyVersion) version = kLongKeyVersion;
    if (level == 2 && version < kAESVersion) version = kAESVersion;
    TSmartPDFWriter writer(&output);
    writer.WriteHeader(version);
    FProgress.SetSinglePart();
    WriteObjectSeries(
        writer, last,
        [&](int32_t i) {
          return TSmartSeriesItem{i, i, reader.WrittenGeneration(i)};
        },
        [&](int32_t n, TPDFStructure& s) { return reader.ReadObject(n, &s); },
        [&](const TSmartSeriesItem& item, TPDFObject* object) -> std::string {
          if (IsStorageStream(object)) return "null";
          // Every object of an unencrypted file is plain, also those of object streams.
          reader.RenumberReferences(object);
          info.EncryptObject(object, item.Target, item.Generation);
          return ObjectText(object);
        },
        [&](int32_t percent) { DocumentProgress(percent); });
    writer.WriteObject(last + 1, 0, encrypt->WriteToString());
    TPDFStructure trailerStructure;
    TPDFDictionary* trailer = CopiedTrailer(reader, trailerStructure, {"Prev"});
    if (!trailer) throw ESmartPDFWriteError("The file has no trailer to write");
    reader.RenumberReferences(trailer);
    writer.WriteTrailer(trailer, 0, false);
    return true;
  });
}

int32_t TKavrel::DecryptFile(const std::u16string& inputName, const std::u16string& outputName,
                             const std::u16string& password) {
  FLastErrorCode = 0;
  return CopyFileByDirectAccess(inputName, outputName, [&](TSmartPDFReader& reader, TStream& output) {
    TSmartPDFInfo info(&reader);
    // An Encrypt dictionary of another handler, or of a version this handler does not read, leaves the
    // record empty: that file is not one the standard handler decrypts.
    if (info.EncryptionState != 1 || info.Encryption.Algorithm == 0) {
      FLastErrorCode = 405;
      return false;
    }
    const std::string secret = WideToAnsi(password);
    if (!info.CheckPassword(secret)) {
      FLastErrorCode = 404;
      return false;
    }
    info.SetPassword(secret);
    // (Read with the key in force: the catalog may lie in an object stream.)
    if (!HasDocumentStructure(reader, info)) {
      FLastErrorCode = 409;
      return false;
    }
    int32_t encryptNumber = 0;
    if (TPDFIndRef* ref = reader.GetTrailerReference("Encrypt")) encryptNumber = ref->RefObjectNumber;
    reader.PrepareTrailer();
    const int32_t last = reader.GetLastObjectNumber();
    TSmartPDFWriter writer(&output);
    writer.WriteHeader(info.Version);
    FProgress.SetSinglePart();
    WriteObjectSeries(
        writer, last,
        [&](int32_t i) {
          // The Encrypt dictionary has no place in the plain copy.
          return TSmartSeriesItem{i == encryptNumber ? 0 : i, i, reader.WrittenGeneration(i)};
        },
        [&](int32_t n, TPDFStructure& s) { return reader.ReadObject(n, &s); },
        [&](const TSmartSeriesItem& item, TPDFObject* object) -> std::string {
          if (IsStorageStream(object)) return "null";
          // Objects of object streams came out of a stream decrypted as a whole: they are plain already.
          // The others carry the keys of the generation the file gives them.
          if (!reader.IsInObjectStream(item.Source))
            info.DecryptObject(object, item.Source, reader.FileGeneration(item.Source));
          reader.RenumberReferences(object);
          return ObjectText(object);
        },
        [&](int32_t percent) { DocumentProgress(percent); });
    TPDFStructure trailerStructure;
    TPDFDictionary* trailer = CopiedTrailer(reader, trailerStructure, {"Prev", "Encrypt"});
    if (!trailer) throw ESmartPDFWriteError("The file has no trailer to write");
    reader.RenumberReferences(trailer);
    writer.WriteTrailer(trailer, 0, false);
    return true;
  });
}

}  // namespace kavrel
