// The news servers articles are fetched from. Server 1 is the account
// (hostname, username, password, usessl, tlscafile, numthreads: the values
// every build stores); further servers sit beside it, each with its own
// connections, and a level: articles by message-id are asked of the level-0
// servers first and, when they have not got them, of the servers of the next
// levels in turn. Groups, overviews, the group list and posts stay on
// server 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct TServerConfig {
  std::string name;
  std::string host;  // host name or address, optionally ":port" (as the account's hostname)
  int port = 0;      // 0: the port of `host`, else the default of the connection kind
  int useSsl = 0;
  std::string tlsCaFile;  // extra trusted CA file; empty: none
  std::string username;
  std::string password;  // in the secret store
  int connections = 2;   // 0 turns the server off
  int level = 1;         // 0 main; 1, 2, ... backups tried in order
  int optional = 0;      // unreachable: skipped without making the part fail for it

  // What the socket connects to: host, with ":port" when a port is set.
  std::string HostSpec() const;
};

inline constexpr int kMaxServerConnections = 10;
inline constexpr int kMaxServerLevel = 9;
inline constexpr int kMaxExtraServers = 8;
inline constexpr int kDefaultMaxConnections = 20;
inline constexpr int kMaxTotalConnections = 90;
// Worker numbers: 0..9 serve server 1, the servers after it are served by
// the workers from here on (in list order, `connections` each).
inline constexpr int32_t kFirstExtraWorker = 10;
// How long a server that refused the login or could not be reached is left
// alone while other servers are there to ask.
inline constexpr uint32_t kServerPauseMs = 30000;

// The fields `server set` and the edit dialog know, by name.
inline constexpr const char* kServerFields[] = {"name",     "host",        "port",  "tls",     "cafile",
                                                "user",     "password",    "connections", "level", "optional"};

// Empty when the record may stand among `others` (every server but itself,
// server 1 included); otherwise why not.
std::string ServerProblem(const TServerConfig& server, const std::vector<TServerConfig>& others);
// Empty when the name may stand among `others`; otherwise why not.
std::string ServerNameProblem(std::string_view name, const std::vector<TServerConfig>& others);
// Sets one field from text (see kServerFields); false with the reason.
bool SetServerField(TServerConfig& server, std::string_view field, std::string_view value, std::string* error);
// The field as text (the password masked unless asked for).
std::string ServerFieldText(const TServerConfig& server, std::string_view field, bool showPassword = false);

// The server (index into `servers`, server 1 at 0) a worker is bound to, or
// -1 when it has none (disabled). Server 1 keeps workers 0..connections-1;
// each further server gets the next block of numbers from kFirstExtraWorker;
// no worker beyond maxConnections in all serves.
int WorkerServerIndex(const std::vector<TServerConfig>& servers, int maxConnections, int32_t workerNumber);
// How many workers from kFirstExtraWorker on the servers after server 1 use.
int ExtraWorkersNeeded(const std::vector<TServerConfig>& servers, int maxConnections);
// How many workers serve the server at that index.
int ServerWorkers(const std::vector<TServerConfig>& servers, int maxConnections, int index);
// Servers that have at least one worker.
int ActiveServerCount(const std::vector<TServerConfig>& servers, int maxConnections);

// The next server an article goes to: the first by (level, list order) that
// has workers, is not in `tried` and is not paused; -1 when none is left.
template <typename Paused>
int NextServer(const std::vector<TServerConfig>& servers, int maxConnections, const std::vector<std::string>& tried,
               Paused&& paused) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(servers.size()); ++i) {
    const TServerConfig& s = servers[static_cast<size_t>(i)];
    if (ServerWorkers(servers, maxConnections, i) <= 0) continue;
    bool done = false;
    for (const std::string& t : tried) done = done || t == s.name;
    if (done || paused(s.name)) continue;
    if (best < 0 || s.level < servers[static_cast<size_t>(best)].level) best = i;
  }
  return best;
}

}  // namespace quillet
