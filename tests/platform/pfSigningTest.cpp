// Signers from PKCS#12 files and their PKCS#7 signed data, judged by the openssl tool.
#include "platform/pfSigning.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <string>

#include "tests/support/CpuCeiling.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Each test gets a fresh fixture object and so its own directory and newly made certificates;
// files a test adds to Dir cannot disturb another. A skip in SetUp keeps the test body from
// running, so the bodies may take the certificate files as given.
class SigningCertificates : public ::testing::Test {
 protected:
  void SetUp() override {
    Certificates = MakeTestCertificates(Dir);
    if (!Certificates.Made) GTEST_SKIP() << "openssl is missing or could not make the test certificates";
  }
  TTempDir Dir;
  TTestCertificates Certificates;
};

// The subjects of the certificates a DER signed-data message carries.
std::string CarriedCertificates(const TTempDir& dir, const std::string& der) {
  // Each call overwrites the same file, so the result belongs to the message just passed in.
  const std::string file = dir.File("message.der");
  WriteFileBytes(file, der);
  return RunCommand("openssl pkcs7 -inform DER -print_certs -noout -in " + ShellQuote(file)).Output;
}

}  // namespace

TEST_F(SigningCertificates, LoadAnswersWhatTheFileHolds) {
  struct Case {
    const char* what;
    std::string file;
    std::string password;
    TSignerLoadResult expected;
  };
  // The two failures are kept apart: a file that opens but holds no key answers NoPrivateKey,
  // while a wrong password, cut-off data or a file that is not PKCS#12 answers LoadFailed.
  const Case cases[] = {
      {"modern", Certificates.Modern, kTestCertificatePassword, TSignerLoadResult::Loaded},
      {"legacy RC2-40", Certificates.Legacy, kTestCertificatePassword, TSignerLoadResult::Loaded},
      {"wrong password", Certificates.Modern, "wrong", TSignerLoadResult::LoadFailed},
      {"wrong password, legacy", Certificates.Legacy, "", TSignerLoadResult::LoadFailed},
      {"no key", Certificates.NoKey, kTestCertificatePassword, TSignerLoadResult::NoPrivateKey},
      {"cut short", Certificates.Damaged, kTestCertificatePassword, TSignerLoadResult::LoadFailed},
      {"a PEM file", Certificates.Leaf, kTestCertificatePassword, TSignerLoadResult::LoadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPKCS12Signer signer;
    EXPECT_EQ(signer.Load(ReadFileBytes(c.file), c.password), c.expected);
    EXPECT_EQ(signer.HasPrivateKey(), c.expected == TSignerLoadResult::Loaded);
  }
}

TEST_F(SigningCertificates, LegacyFilesLeaveTheDefaultContextAlone) {
  // A null context means OpenSSL's default one, which the whole process shares. RC2-40 needs the
  // legacy provider, and loading it there would change which algorithms other code can use. The
  // state is compared with the one before, not with false, since something else may have loaded
  // the provider already.
  const bool before = OSSL_PROVIDER_available(nullptr, "legacy") == 1;
  TPKCS12Signer signer;
  ASSERT_EQ(signer.Load(ReadFileBytes(Certificates.Legacy), kTestCertificatePassword), TSignerLoadResult::Loaded);
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy") == 1, before);
}

TEST_F(SigningCertificates, TooManyKeyDerivationRoundsAreRefused) {
  // Just past the bound: opening it would hold the caller for a second per two million rounds.
  ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path()) +
                       " && openssl pkcs12 -export -inkey leaf.key -in leaf.pem -iter 2000001 -out costly.p12 "
                       "-passout pass:" +
                       kTestCertificatePassword + " >/dev/null 2>&1")
                .ExitCode,
            0);
  TPKCS12Signer signer;
  const double start = ThreadCpuSeconds();
  // The password is right and the file is whole, so the number of rounds is the only reason for
  // the refusal. The CPU limit shows that it comes before the key derivation and not after it.
  EXPECT_EQ(signer.Load(ReadFileBytes(Dir.File("costly.p12")), kTestCertificatePassword),
            TSignerLoadResult::LoadFailed);
  // Took 0.01 s of CPU under the sanitizers on a busy machine: 500x headroom.
  EXPECT_CPU_WITHIN(start, 5.0);
}

TEST_F(SigningCertificates, ALoadReplacesTheOneBefore) {
  TPKCS12Signer signer;
  ASSERT_EQ(signer.Load(ReadFileBytes(Certificates.Modern), kTestCertificatePassword), TSignerLoadResult::Loaded);
  EXPECT_NE(signer.SubjectName().find("Kavrel Test leaf"), std::string::npos) << signer.SubjectName();
  // The second load fails for want of a key, and the first signer's key must not survive it.
  // Otherwise the object would go on signing under the earlier identity.
  EXPECT_EQ(signer.Load(ReadFileBytes(Certificates.NoKey), kTestCertificatePassword), TSignerLoadResult::NoPrivateKey);
  EXPECT_FALSE(signer.HasPrivateKey());
  EXPECT_THROW(signer.SignSHA1("x"), ESigningError);
}

TEST_F(SigningCertificates, SignedDataVerifiesAndCarriesTheChain) {
  const std::string digest = "0123456789abcdefghij";  // 20 bytes, as a SHA-1 digest
  for (const std::string& file : {Certificates.Modern, Certificates.Legacy}) {
    SCOPED_TRACE(file);
    TPKCS12Signer signer;
    ASSERT_EQ(signer.Load(ReadFileBytes(file), kTestCertificatePassword), TSignerLoadResult::Loaded);
    // The result counts the certificates in the chain: leaf, intermediate and root. The chain is
    // built before signing because the message is to carry it.
    EXPECT_EQ(signer.BuildChain(), 3);
    const std::string der = signer.SignSHA1(digest);
    ASSERT_FALSE(der.empty());
    const std::string message = Dir.File("signed.der"), content = Dir.File("content.bin");
    WriteFileBytes(message, der);
    // Not detached: the content comes out of the message itself.
    const auto verify = RunCommand("openssl cms -verify -inform DER -binary -in " + ShellQuote(message) + " -CAfile " +
                                   ShellQuote(Certificates.Root) + " -out " + ShellQuote(content) + " 2>/dev/null");
    // Only the root is passed to openssl, so success also shows that the intermediate was found in
    // the message.
    EXPECT_EQ(verify.ExitCode, 0);
    // The signed content is the 20 digest bytes themselves. The -binary switch keeps openssl from
    // translating line ends, so they can be compared byte for byte.
    EXPECT_EQ(ReadFileBytes(content), digest);
    const std::string certificates = CarriedCertificates(Dir, der);
    for (const char* name : {"Kavrel Test leaf", "Kavrel Test inter", "Kavrel Test root"})
      EXPECT_NE(certificates.find(std::string("subject=CN = ") + name), std::string::npos)
          << name << " in " << certificates;
    const std::string printed = RunCommand("openssl cms -cmsout -print -inform DER -in " + ShellQuote(message)).Output;
    // The message's and the signer's digest algorithm.
    EXPECT_NE(printed.find("digestAlgorithms:\n        algorithm: sha1"), std::string::npos) << printed;
    // The singular name is the signer's own entry, the plural one above the message's list. Both
    // texts repeat the tool's layout exactly, including the blank after this colon.
    EXPECT_NE(printed.find("digestAlgorithm: \n          algorithm: sha1"), std::string::npos) << printed;
  }
}

TEST_F(SigningCertificates, AChainThatCannotBeCompletedStillSigns) {
  const std::string file = Dir.File("partial.p12");
  // The file gets the leaf and, through -certfile, the intermediate, but not the root.
  ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path()) +
                       " && openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile inter.pem -out partial.p12 "
                       "-passout pass:" +
                       kTestCertificatePassword + " >/dev/null 2>&1")
                .ExitCode,
            0);
  TPKCS12Signer signer;
  ASSERT_EQ(signer.Load(ReadFileBytes(file), kTestCertificatePassword), TSignerLoadResult::Loaded);
  // The chain stops at the intermediate, which makes two certificates. That is no error: signing
  // goes on, and the message carries just what was found.
  EXPECT_EQ(signer.BuildChain(), 2);
  const std::string certificates = CarriedCertificates(Dir, signer.SignSHA1("12345678901234567890"));
  EXPECT_NE(certificates.find("subject=CN = Kavrel Test inter"), std::string::npos);
  EXPECT_EQ(certificates.find("subject=CN = Kavrel Test root"), std::string::npos);
}

TEST(SigningHex, DigitsAndBytes) {
  // The length is given because the bytes start with a zero, at which a plain C string would end.
  EXPECT_EQ(BinaryToHex(std::string("\x00\x7f\xab\xff", 4)), "007fabff");
  struct Case {
    const char* hex;
    bool ok;
    std::string bytes;
  };
  // Digits of either case are read, while BinaryToHex writes small ones. In the second case the
  // digits 0, 1 and 2 remain: 01 makes the first byte and the lone 2 becomes 20. Empty text is
  // valid and gives no bytes.
  const Case cases[] = {
      {"007FabFF", true, std::string("\x00\x7f\xab\xff", 4)},
      {"0 1\r\n2", true, std::string("\x01\x20", 2)},  // blanks skipped, odd last digit followed by 0
      {"", true, ""},
      {"0g", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string bytes;
    EXPECT_EQ(HexToBinary(c.hex, bytes), c.ok);
    // After a refusal only the return value counts; what bytes then holds is left open.
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}
