// Certificates and PKCS#7 signatures over OpenSSL: a signer loaded from a PKCS#12 file (its certificate,
// private key and the certificates that came with it), the certificate chain built for it, and signed
// data made with it.
//
// All cryptography runs in a library context of the signer's own with the default and the legacy
// providers loaded into it, so that old PKCS#12 files (RC2-40, 3DES) load without changing what the rest
// of the process finds in OpenSSL's default context. The password is used for the load only and not
// kept; the private key is held until the signer is destroyed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/pfSysUtils.h"

namespace kavrel {

// A signing step that failed after the signer was loaded (building the chain, signing).
class ESigningError : public Exception {
 public:
  using Exception::Exception;
};

enum class TSignerLoadResult {
  Loaded,        // certificate and private key
  LoadFailed,    // not a PKCS#12 file, damaged, too costly to open, or the password does not open it
  NoPrivateKey,  // it opens, but holds no private key (or no certificate of that key)
};

class TPKCS12Signer {
 public:
  // Raises ELibraryUnavailable when OpenSSL cannot be loaded, ESigningError when it cannot be started.
  TPKCS12Signer();
  ~TPKCS12Signer();
  TPKCS12Signer(const TPKCS12Signer&) = delete;
  TPKCS12Signer& operator=(const TPKCS12Signer&) = delete;

  // Loads the file's bytes with the password, replacing what was loaded before. The password is tried
  // as given (and, when empty, also as the absent password). Damaged data never crashes: it fails, and so
  // does a file whose MAC asks for more than two million key derivation rounds.
  TSignerLoadResult Load(std::string_view pkcs12, std::string_view password);
  bool HasCertificate() const;
  bool HasPrivateKey() const;
  // The certificate's subject as one line (empty before a load).
  std::string SubjectName() const;

  // The chain of the certificate: the certificate first, then its issuers as far as they are found among
  // the file's certificates and the system's trusted certificates. A chain that cannot be completed ends
  // where the issuers run out (the file's certificates then follow the certificate as they are). Answers
  // the number of certificates; raises ESigningError without a loaded certificate.
  int BuildChain();
  int ChainLength() const;

  // PKCS#7 signed data, DER encoded: the content inside (not detached), a SHA-1 signature by the loaded
  // key, and the certificate with the chain of BuildChain (built now when it was not built yet).
  // Raises ESigningError when anything fails.
  std::string SignSHA1(std::string_view content);

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Lower-case hexadecimal digits of bytes, and bytes of hexadecimal digits (either case; blanks and line
// breaks between digits are skipped; an odd last digit counts as followed by 0). False for another
// character.
std::string BinaryToHex(std::string_view bytes);
bool HexToBinary(std::string_view hex, std::string& bytes);

}  // namespace kavrel
