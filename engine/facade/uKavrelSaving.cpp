// The facade's saving methods: the selected document saved in full or as an update, to a file, a text or
// a stream.
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFExtra.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// The Author a full save into a file gives a document that has none.
constexpr const char* kDefaultAuthorText = "Tarvelin Pro";
// The last error code of a save that produced nothing.
constexpr int32_t kEmptySaveError = 999;

}  // namespace

void TKavrel::StampModificationDate() {
  Document().SetInformation("ModDate", FormatPDFDateNow());
}

int32_t TKavrel::SaveToFile(const std::u16string& fileName) {
  FLastErrorCode = 0;
  TPDFDocument& d = Document();
  // An encrypted document ignores changes of its information entries.
  if (d.GetInformation("Producer").empty()) d.SetInformation("Producer", kDefaultProducerText);
  if (d.GetInformation("Creator").empty()) d.SetInformation("Creator", kDefaultProducerText);
  if (d.GetInformation("Author").empty()) d.SetInformation("Author", kDefaultAuthorText);
  if (d.GetInformation("CreationDate").empty()) d.SetInformation("CreationDate", FormatPDFDateNow());
  StampModificationDate();
  return d.SaveToFile(WideToUtf8(fileName)) ? 1 : 0;
}

int32_t TKavrel::SaveIncToFile(const std::u16string& fileName) {
  FLastErrorCode = 0;
  StampModificationDate();
  return Document().SaveIncToFile(WideToUtf8(fileName)) ? 1 : 0;
}

void TKavrel::SaveToString(std::string& text) {
  FLastErrorCode = 0;
  text.clear();
  StampModificationDate();
  Document().SaveToString(text);
  if (text.empty()) FLastErrorCode = kEmptySaveError;
}

void TKavrel::SaveIncToString(std::string& text) {
  FLastErrorCode = 0;
  text.clear();
  StampModificationDate();
  Document().SaveIncToString(text);
  if (text.empty()) FLastErrorCode = kEmptySaveError;
}

int32_t TKavrel::SaveToStream(TStream& stream) {
  FLastErrorCode = 0;
  StampModificationDate();
  try {
    if (Document().SaveToStream(stream)) return 1;
  } catch (...) {
    // The failure passes on, recorded as a save that produced nothing.
    FLastErrorCode = kEmptySaveError;
    throw;
  }
  FLastErrorCode = kEmptySaveError;
  return 0;
}

int32_t TKavrel::SaveIncToStream(TStream& stream) {
  std::string text;
  SaveIncToString(text);
  if (text.empty()) return 0;
  // A stream that takes less than the whole text has not been saved to.
  if (stream.Write(text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size())) {
    FLastErrorCode = kEmptySaveError;
    return 0;
  }
  return 1;
}

int32_t TKavrel::CheckObjects() {
  if (FSelectedDocument) FSelectedDocument->LoadAllObjects();
  return 1;
}

}  // namespace kavrel
