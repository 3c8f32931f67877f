/*
 * Validates, edits, prints and shares out workers for server records. SetServerField parses one
 * field from text, ServerProblem checks a whole record against the others, and ServerFieldText
 * turns a field back into text. ServerWorkers splits maxConnections in list order, server 1 first,
 * and WorkerServerIndex, ExtraWorkersNeeded and ActiveServerCount are built on it, so they all
 * agree on that split.
 */
#include "common/servers.h"

#include <algorithm>
#include <cstdlib>

#include "common/host_spec.h"
#include "platform/settings_format.h"

namespace quillet {

namespace {

// Plain decimal digits only, at most ten: no sign, blank or prefix, so "-1" and " 5" fail while
// "007" gives 7; a value outside [min, max] fails and leaves *out untouched.
bool ParseInt(std::string_view text, int min, int max, int* out) {
  if (text.empty() || text.size() > 10) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// Matched after LowerName, so "Yes" and "ON" both give 1; anything else fails.
bool ParseFlag(std::string_view text, int* out) {
  const std::string t = LowerName(text);
  if (t == "1" || t == "on" || t == "yes" || t == "true") {
    *out = 1;
    return true;
  }
  if (t == "0" || t == "off" || t == "no" || t == "false") {
    *out = 0;
    return true;
  }
  return false;
}

constexpr size_t kMaxText = 1023;

}  // namespace

std::string TServerConfig::HostSpec() const {
  // A port of 0 or below returns host unchanged, keeping any port written into it.
  if (port <= 0) return host;
  const THostSpec spec = SplitHostSpec(host);
  // A colon in the bare host marks an IPv6 address, which gets brackets: host part "::1" with port
  // 563 gives "[::1]:563".
  const bool v6 = spec.host.find(':') != std::string::npos;
  return (v6 ? "[" + spec.host + "]" : spec.host) + ":" + std::to_string(port);
}

// The checks run in this order and the first that fails is reported, so a control character is
// named before an overlong name.
std::string ServerNameProblem(std::string_view name, const std::vector<TServerConfig>& others) {
  if (name.empty()) return "a server needs a name";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || c == '\\' || c == '/') return "the server name holds a character it may not";
  }
  if (name.size() > 64) return "the server name is too long: at most 64 characters";
  for (const TServerConfig& o : others) {
    if (NamesEqual(o.name, name)) return "a server named \"" + o.name + "\" exists already";
  }
  return {};
}

std::string ServerProblem(const TServerConfig& s, const std::vector<TServerConfig>& others) {
  if (std::string why = ServerNameProblem(s.name, others); !why.empty()) return why;
  const THostSpec spec = SplitHostSpec(s.host);
  if (spec.host.empty()) return "server \"" + s.name + "\" needs a host";
  for (char c : spec.host) {
    // Byte values up to 32 cover the space and every control character.
    if (static_cast<unsigned char>(c) <= 32) return "the host may not hold blanks or control characters";
  }
  if (std::string why = HostSpecProblem(s.host); !why.empty()) return "host: " + why;
  if (s.port < 0 || s.port > 65535) return "port must be 0 to 65535";
  if (s.connections < 0 || s.connections > kMaxServerConnections)
    return "connections must be 0 to " + std::to_string(kMaxServerConnections);
  if (s.level < 0 || s.level > kMaxServerLevel) return "level must be 0 to " + std::to_string(kMaxServerLevel);
  if (s.optional != 0 && s.optional != 1) return "optional must be 0 or 1";
  if (s.useSsl != 0 && s.useSsl != 1) return "tls must be 0 or 1";
  // The whole host text, port suffix included, is held to 1023 bytes; the name needs no check
  // here, since ServerNameProblem already caps it at 64.
  for (const std::string* t : {&s.host, &s.tlsCaFile, &s.username, &s.password}) {
    if (t->size() > kMaxText) return "a text is too long: at most 1023 characters";
    if (t->find('\0') != std::string::npos) return "a text holds a NUL byte";
  }
  return {};
}

bool SetServerField(TServerConfig& s, std::string_view field, std::string_view value, std::string* error) {
  const auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  // Field names match in LowerName form. A failed parse leaves the record unchanged, and text
  // fields are stored unchecked, leaving their limits to ServerProblem.
  const std::string f = LowerName(field);
  int n = 0;
  if (f == "name") {
    s.name = std::string(value);
  } else if (f == "host") {
    s.host = std::string(value);
  } else if (f == "port") {
    if (!ParseInt(value, 0, 65535, &n)) return fail("port must be 0 to 65535 (got \"" + std::string(value) + "\")");
    s.port = n;
  } else if (f == "tls") {
    if (!ParseFlag(value, &n)) return fail("tls must be 0 or 1 (got \"" + std::string(value) + "\")");
    s.useSsl = n;
  } else if (f == "cafile") {
    s.tlsCaFile = std::string(value);
  } else if (f == "user") {
    s.username = std::string(value);
  } else if (f == "password") {
    s.password = std::string(value);
  } else if (f == "connections") {
    if (!ParseInt(value, 0, kMaxServerConnections, &n))
      return fail("connections must be 0 to " + std::to_string(kMaxServerConnections) + " (got \"" +
                  std::string(value) + "\")");
    s.connections = n;
  } else if (f == "level") {
    if (!ParseInt(value, 0, kMaxServerLevel, &n))
      return fail("level must be 0 to " + std::to_string(kMaxServerLevel) + " (got \"" + std::string(value) + "\")");
    s.level = n;
  } else if (f == "optional") {
    if (!ParseFlag(value, &n)) return fail("optional must be 0 or 1 (got \"" + std::string(value) + "\")");
    s.optional = n;
  } else {
    return fail("unknown server field \"" + std::string(field) + "\"");
  }
  return true;
}

std::string ServerFieldText(const TServerConfig& s, std::string_view field, bool showPassword) {
  const std::string f = LowerName(field);
  if (f == "name") return s.name;
  if (f == "host") return s.host;
  if (f == "port") return std::to_string(s.port);
  if (f == "tls") return std::to_string(s.useSsl);
  if (f == "cafile") return s.tlsCaFile;
  if (f == "user") return s.username;
  // An empty password prints as empty, so the masked text still tells whether one is set.
  if (f == "password") return showPassword ? s.password : (s.password.empty() ? "" : "****");
  if (f == "connections") return std::to_string(s.connections);
  if (f == "level") return std::to_string(s.level);
  if (f == "optional") return std::to_string(s.optional);
  // An unknown field gives empty text, the same as an empty field.
  return {};
}

// Workers are handed out in list order until maxConnections (at least 1) is used up, each server
// wanting its connections clamped to 0..10. For example, maxConnections 5 with connections 3, 2
// and 4 gives 3, 2 and 0.
int ServerWorkers(const std::vector<TServerConfig>& servers, int maxConnections, int index) {
  if (index < 0 || index >= static_cast<int>(servers.size())) return 0;
  const int bound = std::max(maxConnections, 1);
  // Clamping to kMaxServerConnections keeps server 1 within worker numbers 0..9, below
  // kFirstExtraWorker.
  const int first = servers.empty() ? 0 : std::clamp(servers[0].connections, 0, kMaxServerConnections);
  const int firstUsed = std::min(first, bound);
  if (index == 0) return firstUsed;
  int used = firstUsed;
  for (int i = 1; i < static_cast<int>(servers.size()); ++i) {
    const int want = std::clamp(servers[static_cast<size_t>(i)].connections, 0, kMaxServerConnections);
    // Takes what is left, never more than it wants and never below 0.
    const int got = std::clamp(bound - used, 0, want);
    if (i == index) return got;
    used += got;
  }
  return 0;
}

int WorkerServerIndex(const std::vector<TServerConfig>& servers, int maxConnections, int32_t workerNumber) {
  // With shares of 3, 2 and 1: numbers 0..2 go to index 0, 3..9 to none, 10 and 11 to index 1, 12
  // to index 2, and 13 on to none.
  if (servers.empty() || workerNumber < 0) return -1;
  if (workerNumber < kFirstExtraWorker) return workerNumber < ServerWorkers(servers, maxConnections, 0) ? 0 : -1;
  int offset = workerNumber - kFirstExtraWorker;
  for (int i = 1; i < static_cast<int>(servers.size()); ++i) {
    const int n = ServerWorkers(servers, maxConnections, i);
    if (offset < n) return i;
    offset -= n;
  }
  return -1;
}

int ExtraWorkersNeeded(const std::vector<TServerConfig>& servers, int maxConnections) {
  int n = 0;
  // Index 0 is left out because its workers use numbers below kFirstExtraWorker.
  for (int i = 1; i < static_cast<int>(servers.size()); ++i) n += ServerWorkers(servers, maxConnections, i);
  return n;
}

int ActiveServerCount(const std::vector<TServerConfig>& servers, int maxConnections) {
  int n = 0;
  // A server counts only when its share is above 0, whether it got none through 0 connections or
  // through the limit.
  for (int i = 0; i < static_cast<int>(servers.size()); ++i) n += ServerWorkers(servers, maxConnections, i) > 0 ? 1 : 0;
  return n;
}

}  // namespace quillet
