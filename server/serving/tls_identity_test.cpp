#include "server/serving/tls_identity.h"

#include <gtest/gtest.h>

#include "server/serving/pem.h"
#include "tests/support/self_signed.h"

namespace tvk::serving {
namespace {

using testing::make_self_signed;

TEST(Pem, BlocksAndDamage) {
  auto blocks = parse_pem(
      "junk\n-----BEGIN A-----\nAAEC\n-----END A-----\ntext\n-----BEGIN B-----\r\nAA==\r\n-----END B-----\r\n");
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].label, "A");
  EXPECT_EQ((*blocks)[0].der, std::string("\x00\x01\x02", 3));
  EXPECT_EQ((*blocks)[1].der, std::string(1, '\0'));
  EXPECT_EQ((*blocks)[0].text, "-----BEGIN A-----\nAAEC\n-----END A-----\n");
  EXPECT_TRUE(parse_pem("no blocks at all")->empty());
  for (const char* damaged :
       {"-----BEGIN A-----\nAAEC\n", "-----BEGIN A-----\nAAEC\n-----END B-----\n",
        "-----BEGIN A-----\nA!EC\n-----END A-----\n", "-----BEGIN A-----\nAAE\n-----END A-----\n"}) {
    EXPECT_FALSE(parse_pem(damaged)) << damaged;
  }
}

TEST(TlsIdentity, AcceptsTheKeyKindsTheServerCanSignWith) {
  for (const char* kind : {"EC", "RSA", "ED25519"}) {
    auto c = make_self_signed(kind);
    auto identity = make_tls_identity("leading text\n" + c.cert_pem, c.cert_pem + c.key_pem);
    ASSERT_TRUE(identity) << kind << ": " << identity.error().message;
    EXPECT_EQ(identity->cert_chain_pem, c.cert_pem);
    EXPECT_EQ(identity->private_key_pem, c.key_pem);
  }
}

TEST(TlsIdentity, RefusalsCarryTheirCause) {
  auto c = make_self_signed("EC");
  auto other = make_self_signed("EC");
  auto p521 = make_self_signed("EC-P521");
  const std::string damaged = "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string cert, key, cause;
  };
  const Case cases[] = {
      {damaged, c.key_pem, "Error parsing TLS certificate."},
      {c.cert_pem, c.cert_pem, "Error parsing TLS private key - no RSA or PKCS8-encoded keys found."},
      {c.cert_pem, "-----BEGIN PRIVATE KEY-----\nAAEC\n",
       "Error parsing TLS private key - no RSA or PKCS8-encoded keys found."},
      {c.cert_pem, "-----BEGIN PRIVATE KEY-----\nAAEC\n-----END PRIVATE KEY-----\n",
       "failed to parse private key as RSA, ECDSA, or EdDSA"},
      {p521.cert_pem, p521.key_pem, "failed to parse private key as RSA, ECDSA, or EdDSA"},
      {"", c.key_pem, "peer sent no certificates"},
      {other.cert_pem, c.key_pem, "keys may not be consistent: KeyMismatch"},
  };
  for (const auto& k : cases) {
    auto r = make_tls_identity(k.cert, k.key);
    ASSERT_FALSE(r) << k.cause;
    EXPECT_EQ(r.error().message, k.cause);
  }
}

}  // namespace
}  // namespace tvk::serving
