#pragma once
// Self-signed certificates made on the fly for TLS tests (subject and SAN "localhost", 127.0.0.1).

#include <string>
#include <string_view>

namespace tvk::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS #8 "PRIVATE KEY" block
};

// kind: "EC" (P-256), "EC-P521", "RSA" (2048 bits) or "ED25519".
TestCertificate make_self_signed(std::string_view kind = "EC");

// Writes text to a file, replacing it.
void write_file(const std::string& path, std::string_view text);

}  // namespace tvk::testing
