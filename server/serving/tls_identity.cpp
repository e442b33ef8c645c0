#include "server/serving/tls_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "server/serving/pem.h"

namespace tvk::serving {
namespace {

constexpr const char* kBadCertificate = "Error parsing TLS certificate.";
constexpr const char* kNoKey = "Error parsing TLS private key - no RSA or PKCS8-encoded keys found.";
constexpr const char* kUnusableKey = "failed to parse private key as RSA, ECDSA, or EdDSA";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key load_key(const PemBlock& block) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
  const long len = static_cast<long>(block.der.size());
  EVP_PKEY* key = nullptr;
  if (block.label == "PRIVATE KEY") {
    key = d2i_AutoPrivateKey(nullptr, &p, len);
  } else if (block.label == "RSA PRIVATE KEY") {
    key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len);
  } else {
    key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len);
  }
  return Key(key, EVP_PKEY_free);
}

// The kinds the server can sign with: RSA, ECDSA on P-256 or P-384, Ed25519.
bool can_sign_with(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "ED25519")) return true;
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char curve[64] = {};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &len) != 1) return false;
  const std::string_view name(curve, len);
  return name == "prime256v1" || name == "P-256" || name == "secp384r1" || name == "P-384";
}

}  // namespace

Result<TlsIdentity> make_tls_identity(const std::string& cert_file, const std::string& key_file) {
  auto chain = parse_pem(cert_file);
  if (!chain) return unexpected(Error::plain(kBadCertificate));
  auto key_blocks = parse_pem(key_file);
  if (!key_blocks) return unexpected(Error::plain(kNoKey));

  const PemBlock* key_block = nullptr;
  for (const auto& b : *key_blocks) {
    if (b.label == "RSA PRIVATE KEY" || b.label == "PRIVATE KEY" || b.label == "EC PRIVATE KEY") {
      key_block = &b;
      break;
    }
  }
  if (!key_block) return unexpected(Error::plain(kNoKey));
  Key key = load_key(*key_block);
  if (!key || !can_sign_with(key.get())) return unexpected(Error::plain(kUnusableKey));

  TlsIdentity identity;
  const PemBlock* first = nullptr;
  for (const auto& b : *chain) {
    if (b.label != "CERTIFICATE") continue;
    if (!first) first = &b;
    identity.cert_chain_pem += b.text;
  }
  if (!first) return unexpected(Error::plain("peer sent no certificates"));

  const auto* p = reinterpret_cast<const unsigned char*>(first->der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(first->der.size())),
                                                   X509_free);
  if (!cert) return unexpected(Error::plain(kBadCertificate));
  if (EVP_PKEY* pub = X509_get0_pubkey(cert.get()); pub && EVP_PKEY_eq(pub, key.get()) != 1)
    return unexpected(Error::plain("keys may not be consistent: KeyMismatch"));
  identity.private_key_pem = key_block->text;
  return identity;
}

}  // namespace tvk::serving
