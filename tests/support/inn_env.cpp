/*
 * Loads the test INN server's host, ports, credentials, CA file and groups, either from
 * QUILLET_INN_* environment variables or from a file of NAME=value lines. Both sources end in
 * FromValues, which returns null unless every field except the group list is set. InnEnv computes
 * the result once and keeps it for the rest of the process.
 */
#include "support/inn_env.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#ifndef QUILLET_INN_ENV_FILE
#define QUILLET_INN_ENV_FILE ""
#endif

namespace quillet {

namespace {

std::uint16_t Port(const std::string& s) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 10);
  // Only a whole decimal number from 1 to 65535 is a port; "0", "119x" or an absent value give 0,
  // which FromValues treats as missing.
  return (end && *end == '\0' && v > 0 && v < 65536) ? static_cast<std::uint16_t>(v) : 0;
}

std::unique_ptr<TInnEnv> FromValues(const std::map<std::string, std::string>& v) {
  // An absent name reads as an empty string, so absent and empty values are treated alike.
  auto get = [&](const char* name) {
    auto it = v.find(name);
    return it == v.end() ? std::string() : it->second;
  };
  auto env = std::make_unique<TInnEnv>();
  env->host = get("QUILLET_INN_HOST");
  env->port = Port(get("QUILLET_INN_PORT"));
  env->readerPort = Port(get("QUILLET_INN_READER_PORT"));
  env->authHost = get("QUILLET_INN_AUTH_HOST");
  env->authPort = Port(get("QUILLET_INN_AUTH_PORT"));
  env->user = get("QUILLET_INN_USER");
  env->password = get("QUILLET_INN_PASS");
  env->tlsPort = Port(get("QUILLET_INN_TLS_PORT"));
  env->caFile = get("QUILLET_INN_CA");
  std::istringstream groups(get("QUILLET_INN_GROUPS"));
  // Groups are separated by whitespace; an empty list does not make the result null.
  for (std::string g; groups >> g;) env->groups.push_back(g);
  if (env->host.empty() || !env->port || !env->readerPort || env->authHost.empty() || !env->authPort ||
      env->user.empty() || env->password.empty() || !env->tlsPort || env->caFile.empty())
    return nullptr;
  return env;
}

constexpr const char* kNames[] = {"QUILLET_INN_HOST",      "QUILLET_INN_PORT",      "QUILLET_INN_READER_PORT",
                                  "QUILLET_INN_AUTH_HOST", "QUILLET_INN_AUTH_PORT", "QUILLET_INN_USER",
                                  "QUILLET_INN_PASS",      "QUILLET_INN_TLS_PORT",  "QUILLET_INN_CA",
                                  "QUILLET_INN_GROUPS"};

}  // namespace

std::unique_ptr<TInnEnv> ReadInnEnvFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    // Comment lines and lines without "=" are skipped; the name is everything before the first
    // "=", taken verbatim, and a later line for the same name replaces an earlier one.
    if (line.empty() || line[0] == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // Double quotes are removed only when the value both starts and ends with one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return FromValues(values);
}

const TInnEnv* InnEnv() {
  // The function-local static is initialized thread-safely on the first call only; later changes
  // to the environment are not seen.
  static const std::unique_ptr<TInnEnv> env = [] {
    // When QUILLET_INN_HOST is set and non-empty, only the environment is used and no file is
    // read.
    if (const char* host = std::getenv("QUILLET_INN_HOST"); host && *host) {
      std::map<std::string, std::string> values;
      for (const char* name : kNames)
        if (const char* v = std::getenv(name)) values[name] = v;
      return FromValues(values);
    }
    const char* file = std::getenv("QUILLET_INN_ENV_FILE");
    // A non-empty QUILLET_INN_ENV_FILE variable replaces the compiled-in path; a file that cannot
    // be opened gives null.
    return ReadInnEnvFile(file && *file ? file : QUILLET_INN_ENV_FILE);
  }();
  return env.get();
}

bool InnRequired() {
  const char* v = std::getenv("QUILLET_REQUIRE_INN");
  // Only the exact value "1" counts.
  return v && std::string(v) == "1";
}

}  // namespace quillet
