/*
 * Builds certificate chains by running openssl command lines one after another in a temporary
 * folder. The steps hand their results on as files there: issuing a certificate leaves name.key
 * and name.pem, which the next one uses as its issuer and the packing steps read again. So the
 * order matters, and the first step that fails ends the sequence.
 */
#include "tests/support/TestCertificates.h"

namespace kavrel::test {

namespace {

// The cd lets commands use bare file names. The braces put the whole command under the outer
// redirection, while one inside it, such as cat into chain.pem, still takes effect.
bool Run(const TTempDir& dir, const std::string& command) {
  return RunCommand("cd " + ShellQuote(dir.Path()) + " && { " + command + "; } >/dev/null 2>&1").ExitCode == 0;
}

const char* const kCaExtensions =
    "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n'";
const char* const kLeafExtensions =
    "printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature,nonRepudiation\\n'";

// A key and a certificate named name, issued by issuer (a self-signed CA when issuer is empty).
bool MakeCertificate(const TTempDir& dir, const std::string& name, const std::string& issuer, bool ca) {
  const std::string subject = "/CN=Kavrel Test " + name;
  if (issuer.empty())
    return Run(dir, "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                        ".pem -days 3650 -subj '" + subject +
                        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  // The serial has to differ only among certificates of one issuer, and each CA here issues a
  // single one. "inter" gets 1000 + 5 * 7 + 114 = 1149, "leaf" 1000 + 4 * 7 + 102 = 1130.
  return Run(dir, "openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj '" +
                      subject + "'") &&
         Run(dir, std::string(ca ? kCaExtensions : kLeafExtensions) + " > " + name + ".ext") &&
         Run(dir, "openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
                      ".key -set_serial " + std::to_string(1000 + name.size() * 7 + name.back()) + " -out " + name +
                      ".pem -days 3650 -extfile " + name + ".ext");
}

}  // namespace

TTestCertificates MakeTestCertificates(const TTempDir& dir) {
  TTestCertificates c;
  if (!ToolAvailable("openssl")) return c;
  const std::string pass = std::string(" -passout pass:") + kTestCertificatePassword;
  // chain.pem must exist before the packing, and damaged.p12 is the first 700 bytes of modern.p12.
  // An openssl that rejects -legacy fails the whole set, not just that file.
  const bool ok =
      MakeCertificate(dir, "root", "", true) && MakeCertificate(dir, "inter", "root", true) &&
      MakeCertificate(dir, "leaf", "inter", false) && Run(dir, "cat inter.pem root.pem > chain.pem") &&
      Run(dir, "openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile chain.pem -out modern.p12" + pass) &&
      Run(dir,
          "openssl pkcs12 -export -legacy -inkey leaf.key -in leaf.pem -certfile chain.pem -out legacy.p12" + pass) &&
      Run(dir, "openssl pkcs12 -export -nokeys -in leaf.pem -certfile chain.pem -out nokey.p12" + pass) &&
      Run(dir, "head -c 700 modern.p12 > damaged.p12");
  if (!ok) return c;
  c.Made = true;
  c.Root = dir.File("root.pem");
  c.Chain = dir.File("chain.pem");
  c.Leaf = dir.File("leaf.pem");
  c.Modern = dir.File("modern.p12");
  c.Legacy = dir.File("legacy.p12");
  c.NoKey = dir.File("nokey.p12");
  c.Damaged = dir.File("damaged.p12");
  return c;
}

std::string MakeDeepChainCertificate(const TTempDir& dir, int intermediates) {
  if (!ToolAvailable("openssl") || !MakeCertificate(dir, "deep0", "", true)) return std::string();
  std::string chain = "deep0.pem";
  std::string issuer = "deep0";
  for (int i = 1; i <= intermediates; ++i) {
    const std::string name = "deep" + std::to_string(i);
    if (!MakeCertificate(dir, name, issuer, true)) return std::string();
    // Each new CA goes in front, so the nearest issuer comes first: two intermediates give
    // "deep2.pem deep1.pem deep0.pem". With none, deep0 itself issues the leaf.
    chain = name + ".pem " + chain;
    issuer = name;
  }
  if (!MakeCertificate(dir, "deepleaf", issuer, false) || !Run(dir, "cat " + chain + " > deepchain.pem") ||
      !Run(dir, std::string("openssl pkcs12 -export -inkey deepleaf.key -in deepleaf.pem -certfile deepchain.pem "
                            "-out deep.p12 -passout pass:") +
                    kTestCertificatePassword))
    return std::string();
  return dir.File("deep.p12");
}

}  // namespace kavrel::test
