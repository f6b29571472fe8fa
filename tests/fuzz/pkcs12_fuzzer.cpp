// The PKCS#12 signer: any bytes either fail to load, load without a key, or load a key that then signs;
// nothing crashes and a loaded signer always has its certificate and key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pfSigning.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One signer (and its library context) for the whole run; each load replaces what was loaded before.
  static TPKCS12Signer signer;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const TSignerLoadResult result = signer.Load(file, "s3cret");
  if (result == TSignerLoadResult::LoadFailed) {
    if (signer.HasPrivateKey()) __builtin_trap();
    return 0;
  }
  if (result == TSignerLoadResult::NoPrivateKey) {
    if (signer.HasPrivateKey()) __builtin_trap();
    return 0;
  }
  if (!signer.HasCertificate() || !signer.HasPrivateKey()) __builtin_trap();
  if (signer.BuildChain() < 1) __builtin_trap();
  try {
    if (signer.SignSHA1("01234567890123456789").empty()) __builtin_trap();
  } catch (const ESigningError&) {
    // A key that does not sign (an odd key type) is a failure, not a crash.
  }
  return 0;
}
