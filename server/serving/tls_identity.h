#pragma once
// The server's TLS identity: the PEM certificate chain and private key, checked before gRPC gets
// them so that a faulty file is reported with a clear cause.

#include <string>

#include "core/error.h"

namespace tvk::serving {

struct TlsIdentity {
  std::string cert_chain_pem;   // the certificate blocks, in file order
  std::string private_key_pem;  // the one private-key block
};

// Takes every CERTIFICATE block of the chain and the first RSA (PKCS #1), PKCS #8 or SEC 1 EC
// private-key block; accepts RSA, ECDSA (P-256, P-384) and Ed25519 keys; requires a certificate
// whose public key is the key's. The error's message is the cause text.
Result<TlsIdentity> make_tls_identity(const std::string& cert_file, const std::string& key_file);

}  // namespace tvk::serving
