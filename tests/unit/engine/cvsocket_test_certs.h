// A throw-away PKI for TLS tests, made with OpenSSL in the test itself: a CA,
// a server certificate it signed (localhost, 127.0.0.1, ::1), one for another
// name, and a self-signed one.
#pragma once

#include <string>

namespace quillet::test {

struct TestPki {
  std::string dir;
  std::string caCert;
  std::string serverCert, serverKey;
  std::string otherNameCert, otherNameKey;
  std::string selfSignedCert, selfSignedKey;
};

// Writes the PEM files into dir (which must exist). false on any failure.
bool MakeTestPki(const std::string& dir, TestPki& pki);

}  // namespace quillet::test
