/*
 * Builds throwaway X.509 certificates in memory with OpenSSL and hands them back as PEM text. The
 * requested kind picks the key, and that same key goes into the certificate and signs it.
 * Certificate and key are then each written to a memory BIO, whose bytes are copied into the
 * result. Nothing touches the disk unless the caller passes the text to the file writer.
 */
#include "tests/support/self_signed.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tvk::testing {
namespace {

// The bytes belong to the BIO and have no terminating NUL, so they are copied by length while the
// BIO is alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// A kind that matches none of the tests, "EC" included, gets a P-256 key. The caller owns the key;
// null means generation failed.
EVP_PKEY* generate(std::string_view kind) {
  if (kind == "RSA") return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  if (kind == "ED25519") return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (kind == "EC-P521") return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
}

}  // namespace

TestCertificate make_self_signed(std::string_view kind) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(generate(kind), EVP_PKEY_free);
  if (!key) throw std::runtime_error("key generation failed");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions such as the
  // subject alternative name.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago, which tolerates small clock differences, until 3600 * 24 * 365 =
  // 31,536,000 seconds from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject, as self-signing requires. The name is copied, so the CN must already be
  // in it.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1")) {
    // The certificate takes its own copy, so ext is still freed here.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Ed25519 does its own hashing, and X509_sign fails if given a digest for it.
  const EVP_MD* md = kind == "ED25519" ? nullptr : EVP_sha256();
  if (X509_sign(cert.get(), key.get(), md) == 0) throw std::runtime_error("signing failed");

  TestCertificate out;
  std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new(BIO_s_mem()), BIO_free), kb(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cb.get(), cert.get());
  PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.cert_pem = bio_text(cb.get());
  out.key_pem = bio_text(kb.get());
  return out;
}

void write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace tvk::testing
