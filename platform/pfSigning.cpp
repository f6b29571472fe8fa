// Signers from PKCS#12 files and PKCS#7 signed data over OpenSSL 3, in a library context of their own.
#include "platform/pfSigning.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <climits>

#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

// libcrypto is loaded on first use. The typed stacks of its headers (sk_X509_num and the like) are
// macros over the untyped OPENSSL_sk_ functions, and BIO_get_mem_data is a BIO_ctrl: the table holds
// the functions underneath, and the stack operations below go through them.
// clang-format off
#define KAVREL_CRYPTO_FUNCTIONS(X)   \
  X(ASN1_INTEGER_get_int64)          \
  X(BIO_ctrl)                        \
  X(BIO_free)                        \
  X(BIO_new)                         \
  X(BIO_new_mem_buf)                 \
  X(BIO_s_mem)                       \
  X(d2i_PKCS12)                      \
  X(ERR_clear_error)                 \
  X(EVP_MD_fetch)                    \
  X(EVP_MD_free)                     \
  X(EVP_PKEY_free)                   \
  X(i2d_PKCS7)                       \
  X(OPENSSL_cleanse)                 \
  X(OPENSSL_sk_new_null)             \
  X(OPENSSL_sk_num)                  \
  X(OPENSSL_sk_pop_free)             \
  X(OPENSSL_sk_push)                 \
  X(OPENSSL_sk_value)                \
  X(OSSL_LIB_CTX_free)               \
  X(OSSL_LIB_CTX_new)                \
  X(OSSL_PROVIDER_load)              \
  X(OSSL_PROVIDER_unload)            \
  X(PKCS12_free)                     \
  X(PKCS12_get0_mac)                 \
  X(PKCS12_init_ex)                  \
  X(PKCS12_mac_present)              \
  X(PKCS12_parse)                    \
  X(PKCS7_add_certificate)           \
  X(PKCS7_final)                     \
  X(PKCS7_free)                      \
  X(PKCS7_sign_add_signer)           \
  X(PKCS7_sign_ex)                   \
  X(X509_NAME_print_ex)              \
  X(X509_STORE_CTX_free)             \
  X(X509_STORE_CTX_get0_param)       \
  X(X509_STORE_CTX_get1_chain)       \
  X(X509_STORE_CTX_init)             \
  X(X509_STORE_CTX_new_ex)           \
  X(X509_STORE_add_cert)             \
  X(X509_STORE_free)                 \
  X(X509_STORE_new)                  \
  X(X509_STORE_set_default_paths_ex) \
  X(X509_VERIFY_PARAM_set_flags)     \
  X(X509_cmp)                        \
  X(X509_free)                       \
  X(X509_get_subject_name)           \
  X(X509_self_signed)                \
  X(X509_up_ref)                     \
  X(X509_verify_cert)
// clang-format on
KAVREL_LAZY_API(TCrypto, LibCrypto, KAVREL_CRYPTO_LIBRARY, KAVREL_CRYPTO_FUNCTIONS)
#undef KAVREL_CRYPTO_FUNCTIONS

// The loaded library; raises ELibraryUnavailable without it.
const TCrypto& Crypto() {
  return *LibCrypto();
}
// The library for freeing what it made (it is there), never raising: for destructors.
const TCrypto& Freeing() noexcept {
  return *LibCryptoLoaded();
}

int StackSize(const STACK_OF(X509) * stack) {
  return Crypto().OPENSSL_sk_num(ossl_check_const_X509_sk_type(stack));
}
X509* StackAt(const STACK_OF(X509) * stack, int index) {
  return static_cast<X509*>(Crypto().OPENSSL_sk_value(ossl_check_const_X509_sk_type(stack), index));
}
int StackPush(STACK_OF(X509) * stack, X509* certificate) {
  return Crypto().OPENSSL_sk_push(ossl_check_X509_sk_type(stack), ossl_check_X509_type(certificate));
}
STACK_OF(X509) * NewStack() {
  return reinterpret_cast<STACK_OF(X509)*>(Crypto().OPENSSL_sk_new_null());
}

struct TFreeX509 {
  void operator()(X509* x) const { Freeing().X509_free(x); }
};
struct TFreeKey {
  void operator()(EVP_PKEY* k) const { Freeing().EVP_PKEY_free(k); }
};
struct TFreeStack {
  void operator()(STACK_OF(X509) * s) const {
    Freeing().OPENSSL_sk_pop_free(ossl_check_X509_sk_type(s), ossl_check_X509_freefunc_type(Freeing().X509_free));
  }
};
struct TFreePKCS12 {
  void operator()(PKCS12* p) const { Freeing().PKCS12_free(p); }
};
struct TFreePKCS7 {
  void operator()(PKCS7* p) const { Freeing().PKCS7_free(p); }
};
struct TFreeBIO {
  void operator()(BIO* b) const { Freeing().BIO_free(b); }
};
struct TFreeStore {
  void operator()(X509_STORE* s) const { Freeing().X509_STORE_free(s); }
};
struct TFreeStoreContext {
  void operator()(X509_STORE_CTX* c) const { Freeing().X509_STORE_CTX_free(c); }
};
struct TFreeMD {
  void operator()(EVP_MD* m) const { Freeing().EVP_MD_free(m); }
};

using TX509Ptr = std::unique_ptr<X509, TFreeX509>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, TFreeKey>;
using TStackPtr = std::unique_ptr<STACK_OF(X509), TFreeStack>;

// A copy of a secret that is wiped when it goes.
class TSecret {
 public:
  explicit TSecret(std::string_view text) : FText(text) {}
  ~TSecret() {
    if (FText.empty()) return;
    if (const TCrypto* crypto = LibCryptoLoaded())
      crypto->OPENSSL_cleanse(FText.data(), FText.size());
    else
      std::fill(FText.begin(), FText.end(), '\0');
  }
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  const char* CString() const { return FText.c_str(); }
  bool Empty() const { return FText.empty(); }

 private:
  std::string FText;
};

// Adds a reference of the certificate to the stack; false when the stack refuses it.
bool PushCopy(STACK_OF(X509) * stack, X509* certificate) {
  if (!Crypto().X509_up_ref(certificate)) return false;
  if (StackPush(stack, certificate) > 0) return true;
  Crypto().X509_free(certificate);
  return false;
}

bool StackHolds(STACK_OF(X509) * stack, X509* certificate) {
  for (int i = 0; i < StackSize(stack); ++i)
    if (Crypto().X509_cmp(StackAt(stack, i), certificate) == 0) return true;
  return false;
}

// Key derivations of PKCS#12 files take about a second for two million rounds; a file that asks for
// more is refused rather than let hold the caller (real files use a few thousand up to some hundred
// thousand).
constexpr int64_t kMaxMacIterations = 2000000;

// The MAC's iteration count is within the bound (1 when the file names none).
bool MacIterationsAllowed(const PKCS12* file) {
  if (!Crypto().PKCS12_mac_present(file)) return true;
  const ASN1_INTEGER* iterations = nullptr;
  Crypto().PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, file);
  if (!iterations) return true;
  int64_t n = 0;
  return Crypto().ASN1_INTEGER_get_int64(&n, iterations) == 1 && n >= 1 && n <= kMaxMacIterations;
}

}  // namespace

struct TPKCS12Signer::TState {
  OSSL_LIB_CTX* Context = nullptr;
  OSSL_PROVIDER* DefaultProvider = nullptr;
  OSSL_PROVIDER* LegacyProvider = nullptr;
  TX509Ptr Certificate;
  TKeyPtr Key;
  TStackPtr FileCertificates;  // the other certificates of the file
  TStackPtr Chain;             // the certificate first
  ~TState() {
    Chain.reset();
    FileCertificates.reset();
    Key.reset();
    Certificate.reset();
    if (LegacyProvider) Freeing().OSSL_PROVIDER_unload(LegacyProvider);
    if (DefaultProvider) Freeing().OSSL_PROVIDER_unload(DefaultProvider);
    if (Context) Freeing().OSSL_LIB_CTX_free(Context);
  }
};

TPKCS12Signer::TPKCS12Signer() : FState(std::make_unique<TState>()) {
  LibCrypto();  // raises ELibraryUnavailable without the library
  FState->Context = Crypto().OSSL_LIB_CTX_new();
  if (!FState->Context) throw ESigningError("The signing library could not start");
  FState->DefaultProvider = Crypto().OSSL_PROVIDER_load(FState->Context, "default");
  if (!FState->DefaultProvider) throw ESigningError("The signing library could not start");
  // Without the legacy provider only files with current ciphers load.
  FState->LegacyProvider = Crypto().OSSL_PROVIDER_load(FState->Context, "legacy");
  Crypto().ERR_clear_error();
}

TPKCS12Signer::~TPKCS12Signer() = default;

TSignerLoadResult TPKCS12Signer::Load(std::string_view pkcs12, std::string_view password) {
  TState& s = *FState;
  s.Chain.reset();
  s.FileCertificates.reset();
  s.Key.reset();
  s.Certificate.reset();
  if (pkcs12.empty() || pkcs12.size() > static_cast<size_t>(INT_MAX)) return TSignerLoadResult::LoadFailed;

  // The PKCS#12 object is made in the own context first, so that its MAC, its bags and its keys are
  // worked on with the providers loaded there.
  PKCS12* raw = Crypto().PKCS12_init_ex(NID_pkcs7_data, s.Context, nullptr);
  if (!raw) return TSignerLoadResult::LoadFailed;
  const auto* p = reinterpret_cast<const unsigned char*>(pkcs12.data());
  if (!Crypto().d2i_PKCS12(&raw, &p, static_cast<long>(pkcs12.size()))) {
    // A failed decode has freed the object and set the pointer to nullptr.
    Crypto().PKCS12_free(raw);
    Crypto().ERR_clear_error();
    return TSignerLoadResult::LoadFailed;
  }
  std::unique_ptr<PKCS12, TFreePKCS12> file(raw);
  if (!MacIterationsAllowed(file.get())) return TSignerLoadResult::LoadFailed;

  const TSecret secret(password);
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* others = nullptr;
  // An empty password is tried as the empty text and as no password at all.
  const bool parsed =
      Crypto().PKCS12_parse(file.get(), secret.Empty() ? nullptr : secret.CString(), &key, &certificate, &others) == 1;
  Crypto().ERR_clear_error();
  s.Key.reset(key);
  s.Certificate.reset(certificate);
  s.FileCertificates.reset(others);
  if (!parsed) {
    s.Key.reset();
    s.Certificate.reset();
    s.FileCertificates.reset();
    return TSignerLoadResult::LoadFailed;
  }
  if (!s.FileCertificates) s.FileCertificates.reset(NewStack());
  if (!s.FileCertificates) return TSignerLoadResult::LoadFailed;
  if (!s.Key || !s.Certificate) return TSignerLoadResult::NoPrivateKey;
  return TSignerLoadResult::Loaded;
}

bool TPKCS12Signer::HasCertificate() const {
  return FState->Certificate != nullptr;
}

bool TPKCS12Signer::HasPrivateKey() const {
  return FState->Key != nullptr && FState->Certificate != nullptr;
}

std::string TPKCS12Signer::SubjectName() const {
  if (!FState->Certificate) return std::string();
  std::unique_ptr<BIO, TFreeBIO> out(Crypto().BIO_new(Crypto().BIO_s_mem()));
  if (!out) return std::string();
  Crypto().X509_NAME_print_ex(out.get(), Crypto().X509_get_subject_name(FState->Certificate.get()), 0, XN_FLAG_ONELINE);
  char* data = nullptr;
  // BIO_get_mem_data(out, &data), a macro over BIO_ctrl.
  const long size = Crypto().BIO_ctrl(out.get(), BIO_CTRL_INFO, 0, &data);
  return size > 0 && data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

int TPKCS12Signer::BuildChain() {
  TState& s = *FState;
  if (!s.Certificate) throw ESigningError("No certificate to build a chain for");
  TStackPtr chain;
  std::unique_ptr<X509_STORE, TFreeStore> store(Crypto().X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, TFreeStoreContext> context(Crypto().X509_STORE_CTX_new_ex(s.Context, nullptr));
  if (store && context) {
    // The system's trusted certificates, and the file's own roots: the chain is assembled here, not judged.
    Crypto().X509_STORE_set_default_paths_ex(store.get(), s.Context, nullptr);
    for (int i = 0; i < StackSize(s.FileCertificates.get()); ++i) {
      X509* c = StackAt(s.FileCertificates.get(), i);
      if (Crypto().X509_self_signed(c, 0) == 1) Crypto().X509_STORE_add_cert(store.get(), c);
    }
    if (Crypto().X509_STORE_CTX_init(context.get(), store.get(), s.Certificate.get(), s.FileCertificates.get()) == 1) {
      Crypto().X509_VERIFY_PARAM_set_flags(Crypto().X509_STORE_CTX_get0_param(context.get()),
                                           X509_V_FLAG_NO_CHECK_TIME);
      Crypto().X509_verify_cert(context.get());
      // Complete or not, what was built starts with the certificate.
      chain.reset(Crypto().X509_STORE_CTX_get1_chain(context.get()));
    }
  }
  Crypto().ERR_clear_error();
  if (!chain || StackSize(chain.get()) < 1 || Crypto().X509_cmp(StackAt(chain.get(), 0), s.Certificate.get()) != 0) {
    chain.reset(NewStack());
    if (!chain || !PushCopy(chain.get(), s.Certificate.get())) throw ESigningError("The chain could not be built");
  }
  // The file's certificates that the chain did not reach follow; they may still help a reader.
  if (StackSize(chain.get()) < 2 || Crypto().X509_self_signed(StackAt(chain.get(), StackSize(chain.get()) - 1), 0) != 1)
    for (int i = 0; i < StackSize(s.FileCertificates.get()); ++i) {
      X509* c = StackAt(s.FileCertificates.get(), i);
      if (!StackHolds(chain.get(), c) && !PushCopy(chain.get(), c)) throw ESigningError("The chain could not be built");
    }
  s.Chain = std::move(chain);
  return StackSize(s.Chain.get());
}

int TPKCS12Signer::ChainLength() const {
  return FState->Chain ? StackSize(FState->Chain.get()) : 0;
}

std::string TPKCS12Signer::SignSHA1(std::string_view content) {
  TState& s = *FState;
  if (!s.Key || !s.Certificate) throw ESigningError("No private key to sign with");
  if (content.size() > static_cast<size_t>(INT_MAX)) throw ESigningError("The content is too large to sign");
  if (!s.Chain) BuildChain();
  constexpr int kFlags = PKCS7_PARTIAL | PKCS7_BINARY | PKCS7_NOSMIMECAP;
  std::unique_ptr<EVP_MD, TFreeMD> sha1(Crypto().EVP_MD_fetch(s.Context, "SHA1", nullptr));
  std::unique_ptr<PKCS7, TFreePKCS7> message(
      sha1 ? Crypto().PKCS7_sign_ex(nullptr, nullptr, nullptr, nullptr, kFlags, s.Context, nullptr) : nullptr);
  bool ok =
      message && Crypto().PKCS7_sign_add_signer(message.get(), s.Certificate.get(), s.Key.get(), sha1.get(), kFlags);
  for (int i = 1; ok && i < StackSize(s.Chain.get()); ++i)
    ok = Crypto().PKCS7_add_certificate(message.get(), StackAt(s.Chain.get(), i)) == 1;
  std::unique_ptr<BIO, TFreeBIO> data(ok ? Crypto().BIO_new_mem_buf(content.data(), static_cast<int>(content.size()))
                                         : nullptr);
  ok = data && Crypto().PKCS7_final(message.get(), data.get(), kFlags) == 1;
  std::string der;
  if (ok) {
    const int size = Crypto().i2d_PKCS7(message.get(), nullptr);
    if (size > 0) {
      der.resize(static_cast<size_t>(size));
      auto* out = reinterpret_cast<unsigned char*>(der.data());
      ok = Crypto().i2d_PKCS7(message.get(), &out) == size;
    } else {
      ok = false;
    }
  }
  Crypto().ERR_clear_error();
  if (!ok) throw ESigningError("The signed data could not be made");
  return der;
}

std::string BinaryToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool HexToBinary(std::string_view hex, std::string& bytes) {
  bytes.clear();
  bytes.reserve(hex.size() / 2 + 1);
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == '\r' || c == '\n' || c == '\t')
      continue;
    else
      return false;
    if (high < 0) {
      high = v;
    } else {
      bytes += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0) bytes += static_cast<char>(high * 16);
  return true;
}

}  // namespace kavrel
