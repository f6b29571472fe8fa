// Facade methods that look at a PDF file on disk by direct access, without loading it as a document: the
// analysis of a file (information entries, version, page count, security answers, form field names) kept
// in a registry of analyses, and the XML metadata of a file.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// The information entries of lines 2 to 7 of an analysis.
constexpr const char* kAnalysisEntries[] = {"Author", "Title", "Subject", "Keywords", "Creator", "Producer"};
// The security questions of lines 20 to 30.
constexpr int32_t kSecurityQuestions = 11;
// Empty lines between the password line and the security answers.
constexpr int kReservedLines = 6;

// The name as a full path: made absolute against the working folder, "." and ".." resolved (links are
// not followed).
std::string FullPath(const std::u16string& fileName) {
  const std::filesystem::path path(WideToUtf8(fileName));
  return std::filesystem::absolute(path).lexically_normal().string();
}

// Opens the named file by direct access and, when the password opens it, hands its reader and information
// (password set) to read. Answers 0 when read ran, else the error code: 401 when the file cannot be
// opened (or anything raises), 409 when its structure is unreadable, 404 when the password is wrong.
int32_t ReadFileInformation(const std::u16string& fileName, const std::string& password,
                            const std::function<void(TSmartPDFReader& reader, TSmartPDFInfo& info)>& read) {
  try {
    TZeltFileStream input(fileName, fmZeltReadDenyWrite);
    if (input.Handle() < 0) return 401;
    TSmartPDFReader reader(&input);
    if (reader.Status != TSmartPDFReader::kReadable) return 409;
    TSmartPDFInfo info(&reader);
    const bool opens = info.EncryptionState == 0 || (info.EncryptionState == 1 && info.CheckPassword(password));
    if (!opens) return 404;
    info.SetPassword(password);
    read(reader, info);
    return 0;
  } catch (...) {
    return 401;
  }
}

}  // namespace

TKavrelHandle TKavrel::RegisterAnalysis(std::vector<std::string> lines) {
  // Counting up from the last handle given, back to 1 after the largest; a handle still in use is passed.
  for (;;) {
    const TKavrelHandle handle = FNextAnalysisHandle;
    FNextAnalysisHandle = handle >= std::numeric_limits<TKavrelHandle>::max() || handle < 1 ? 1 : handle + 1;
    if (handle >= 1 && FAnalyses.count(handle) == 0) {
      FAnalyses.emplace(handle, std::move(lines));
      return handle;
    }
  }
}

TKavrelHandle TKavrel::AnalyseFile(const std::u16string& fileName, const std::u16string& password) {
  std::vector<std::string> lines;
  FLastErrorCode =
      ReadFileInformation(fileName, WideToAnsi(password), [&](TSmartPDFReader& reader, TSmartPDFInfo& info) {
        // The lines are made whole before the registry holds them: a failure on the way leaves nothing.
        lines.push_back(FullPath(fileName));
        lines.push_back(std::to_string(std::max<int64_t>(reader.FileSize(), 0)));
        for (const char* key : kAnalysisEntries) lines.push_back(info.GetInfoValue(key));
        lines.push_back(info.Version);
        lines.push_back(std::to_string(info.PageCount));
        lines.push_back(info.GetInfoValue("CreationDate"));
        lines.push_back(info.GetInfoValue("ModDate"));
        lines.emplace_back();
        if (info.GetSecurityInfo(0) == "0")
          lines.emplace_back("None");
        else
          lines.emplace_back(info.CheckOwnerPassword() ? "Owner" : "User");
        for (int i = 0; i < kReservedLines; ++i) lines.emplace_back();
        for (int32_t q = 0; q < kSecurityQuestions; ++q) lines.push_back(info.GetSecurityInfo(q));
        lines.push_back(std::to_string(info.FormFieldCount));
        info.ListFormFields(lines);
      });
  if (FLastErrorCode != 0) return 0;
  try {
    return RegisterAnalysis(std::move(lines));
  } catch (...) {
    FLastErrorCode = 401;
    return 0;
  }
}

int32_t TKavrel::DeleteAnalysis(TKavrelHandle analysis) {
  if (analysis == 0) return 0;
  FAnalyses.erase(analysis);
  return 1;
}

void TKavrel::GetAnalysisInfo(TKavrelHandle analysis, int32_t index, std::string& text) {
  text.clear();
  auto it = FAnalyses.find(analysis);
  if (analysis == 0 || it == FAnalyses.end()) return;
  const std::vector<std::string>& lines = it->second;
  if (index < 0 || static_cast<size_t>(index) >= lines.size()) return;
  text = lines[static_cast<size_t>(index)];
}

void TKavrel::GetFileMetadata(const std::u16string& fileName, std::string& text) {
  text.clear();
  FLastErrorCode = ReadFileInformation(fileName, std::string(),
                                       [&](TSmartPDFReader&, TSmartPDFInfo& info) { text = info.GetMetadata(); });
  if (FLastErrorCode != 0) text.clear();
}

}  // namespace kavrel
