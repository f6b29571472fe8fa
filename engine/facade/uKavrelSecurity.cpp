// The facade's encryption operations on the selected document: setting up encryption for saving,
// opening with a password, removing the encryption, and exchanging a security set-up as a fingerprint.
#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"

namespace kavrel {

namespace {

// The lowest version that knows the AES crypt filter.
constexpr const char* kAESVersion = "1.6";

void UseFingerprintKey(TPDFDocument& document, const std::string& key) {
  document.SetFingerprintKey(key.empty() ? std::string(TPDFDocument::kDefaultFingerprintKey) : key);
}

}  // namespace

int32_t TKavrel::Encrypt(const std::string& ownerPassword, const std::string& userPassword, int32_t level,
                         int32_t permissions) {
  FLastErrorCode = 0;
  TPDFDocument& d = Document();
  if (d.EncryptionState() != 0) {
    FLastErrorCode = 103;
    return 0;
  }
  if (level == 2 && d.Version() < kAESVersion) d.SetVersion(kAESVersion);
  if (level < 0 || level > 2) {
    FLastErrorCode = 101;
    return 0;
  }
  const uint32_t value = static_cast<uint32_t>(permissions);
  const uint32_t low = value & 0xFF;
  if (((value >> 16) & 0xFF) != (low ^ kPermissionCheckByte)) {
    FLastErrorCode = 102;
    return 0;
  }
  int32_t answer = 1;
  if (!d.Encrypt(ownerPassword, userPassword, static_cast<uint8_t>(level), static_cast<uint8_t>(low & 15),
                 static_cast<uint8_t>(low >> 4))) {
    FLastErrorCode = 104;
    answer = 0;
  }
  // With a temporary file the document is written as set up and read again from it; a write or reload
  // that fails leaves the set-up in memory, which the next save writes.
  if (d.HasTempFile()) {
    const int32_t page = SelectedPage();
    d.EncryptFile();
    // The reload gave up the document's fonts, images and pages: the selection is made anew.
    SelectDocument(SelectedDocument());
    SelectPage(page > 0 ? page : 1);
  }
  return answer;
}

int32_t TKavrel::EncryptWithFingerprint(const std::string& fingerprint) {
  FLastErrorCode = 0;
  TPDFDocument& d = Document();
  if (d.EncryptionState() != 0) {
    FLastErrorCode = 103;
    return 0;
  }
  UseFingerprintKey(d, FFingerprintKey);
  return d.EncryptWithFingerprint(fingerprint) ? 1 : 0;
}

void TKavrel::GetEncryptionFingerprint(std::string& fingerprint) {
  TPDFDocument& d = Document();
  UseFingerprintKey(d, FFingerprintKey);
  fingerprint = d.GetEncryptionFingerprint();
}

int32_t TKavrel::SetPassword(const std::string& password) {
  TPDFDocument& d = Document();
  const int32_t state = d.EncryptionState();
  if (state == 0) return 3;
  if (state != 1) return 4;
  int32_t answer = 0;
  if (d.CheckUserPassword(password)) {
    answer = d.CheckOwnerPassword(password) ? 5 : 1;
  } else if (d.CheckOwnerPassword(password)) {
    answer = d.CheckUserPassword(password) ? 5 : 2;
  }
  if (answer != 0) d.SetPassword(password);
  return answer;
}

int32_t TKavrel::Unencrypt() {
  FProgress.SetSinglePart();
  if (!Document().Unencrypt()) return 0;
  SelectPage(SelectedPage());
  return 1;
}

int32_t TKavrel::SetFingerprintKey(const std::string& key) {
  if (key.empty()) return 0;
  FFingerprintKey = key;
  return 1;
}

}  // namespace kavrel
