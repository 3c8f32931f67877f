// Where the INN 2 test server runs, as tests/support/inn/inn-ctl start left
// it: taken from QUILLET_INN_* environment variables when QUILLET_INN_HOST is
// set, else from the env file that inn-ctl writes (build/inn.env).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

struct TInnEnv {
  std::string host;  // innd, a loopback peer: "mode reader" first
  std::uint16_t port = 119;
  std::uint16_t readerPort = 0;  // nnrpd on host, no password
  std::string authHost;          // nnrpd that wants AUTHINFO
  std::uint16_t authPort = 0;
  std::string user, password;
  std::uint16_t tlsPort = 0;  // nnrpd with implicit TLS on host
  std::string caFile;         // the test CA that signed its certificate
  std::vector<std::string> groups;
};

// The coordinates, or null when INN is not set up. Read once.
const TInnEnv* InnEnv();
// Reads coordinates from an env file ("NAME=value" lines, "#" comments,
// optional double quotes); null when the file is missing or incomplete.
std::unique_ptr<TInnEnv> ReadInnEnvFile(const std::string& path);
// True when QUILLET_REQUIRE_INN=1: a missing INN is then a failure.
bool InnRequired();

}  // namespace quillet

// For GoogleTest bodies. Skips the test when INN is not set up, or fails it when QUILLET_REQUIRE_INN=1.
// Declares `const quillet::TInnEnv& inn` for the rest of the test body.
#define QUILLET_REQUIRE_INN_OR_SKIP()                                                           \
  if (!::quillet::InnEnv()) {                                                                   \
    if (::quillet::InnRequired()) FAIL() << "INN 2 is required but not set up (inn-ctl start)"; \
    GTEST_SKIP() << "INN 2 not set up (tests/support/inn/inn-ctl start)";                       \
  }                                                                                             \
  const ::quillet::TInnEnv& inn = *::quillet::InnEnv()
