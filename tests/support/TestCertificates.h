// Test certificates made with the openssl tool in a temporary folder: a root CA, an intermediate CA and a
// signer with its key, packed as PKCS#12 files of several kinds.
#pragma once

#include <string>

#include "tests/support/TestUtil.h"

namespace kavrel::test {

// The password of every PKCS#12 file made here.
inline constexpr const char* kTestCertificatePassword = "s3cret";

struct TTestCertificates {
  bool Made = false;
  std::string Root;     // root.pem: the root CA certificate
  std::string Chain;    // chain.pem: intermediate and root
  std::string Leaf;     // leaf.pem: the signer's certificate
  std::string Modern;   // key, signer and chain; AES
  std::string Legacy;   // the same with RC2-40 and 3DES (openssl -legacy)
  std::string NoKey;    // the certificates without a key
  std::string Damaged;  // the modern file cut short
};

// Makes the files in the folder (once per folder); Made is false when openssl is missing or fails.
TTestCertificates MakeTestCertificates(const TTempDir& dir);

// A signer under a chain of the given number of intermediate CAs, packed with its whole chain in one
// PKCS#12 file (the password above) that is answered; empty on failure.
std::string MakeDeepChainCertificate(const TTempDir& dir, int intermediates);

}  // namespace kavrel::test
