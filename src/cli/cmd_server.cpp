// quillet-cli server list|add|set|remove|up|down|test: the news servers.
// Server 1 is the account ("config" shows its values under their own
// names); further servers are tried for articles server 1 has not got, level
// by level. Passwords are read from standard input ("password -"), never
// taken from the command line.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_settings.h"
#include "cli/command.h"
#include "cli/connection_test.h"
#include "cli/read_password.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "engine/bandwidth_counters.h"
#include "engine/log_router.h"
#include "engine/task.h"
#include "engine/task_master.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/settings_format.h"
#include "platform/settings_store.h"
#include "platform/terminal_text.h"

namespace quillet::cli {
namespace {

// Prints every verb's usage to standard error, with the program name filled into each of the six
// usage lines; the caller then returns exit status 2.
void Usage(const std::string& program) {
  std::fprintf(stderr,
               "usage: %s server list\n"
               "       %s server add NAME HOST [FIELD VALUE]...\n"
               "       %s server set NAME FIELD VALUE [FIELD VALUE]...\n"
               "       %s server remove NAME\n"
               "       %s server up|down NAME\n"
               "       %s server test NAME\n"
               "fields: name host port tls cafile user password connections level optional\n"
               "(password -: read from standard input)\n",
               program.c_str(), program.c_str(), program.c_str(), program.c_str(), program.c_str(),
               program.c_str());
}

// The workers a server uses, as "0-2", "10-13" or "-" (none).
std::string WorkerRange(const std::vector<TServerConfig>& all, int bound, int index) {
  // Keeps the lowest and highest worker number assigned to `index`. For example, workers 10 to 13
  // give "10-13", a single worker 5 gives "5", and no worker at all gives "-".
  int first = -1, last = -1;
  // Tries every worker number below kFirstExtraWorker + kMaxTotalConnections. WorkerServerIndex
  // decides each worker's server from the list and the bound on connections.
  for (int n = 0; n < kFirstExtraWorker + kMaxTotalConnections; ++n) {
    if (WorkerServerIndex(all, bound, n) != index) continue;
    if (first < 0) first = n;
    last = n;
  }
  if (first < 0) return "-";
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// Prints a header row, then one row per server numbered from 1, then the bound that WorkerRange
// uses. Names, hosts and users are printed with control characters escaped, because they come from
// stored settings.
void PrintList(const TConfiguration& cfg) {
  const auto all = cfg.AllServers();
  std::printf("%-3s %-16s %-32s %-4s %-5s %-6s %-9s %-8s %s\n", "#", "NAME", "HOST", "TLS", "CONN", "LEVEL",
              "OPTIONAL", "WORKERS", "USER");
  for (size_t i = 0; i < all.size(); ++i) {
    const TServerConfig& s = all[i];
    std::printf("%-3zu %-16s %-32s %-4s %-5d %-6d %-9s %-8s %s\n", i + 1, EscapeControlChars(s.name).c_str(),
                EscapeControlChars(s.HostSpec()).c_str(), s.useSsl ? "yes" : "no", s.connections, s.level,
                s.optional ? "yes" : "no", WorkerRange(all, cfg.maxConnections, static_cast<int>(i)).c_str(),
                EscapeControlChars(s.username).c_str());
  }
  std::printf("maxconnections %d\n", cfg.maxConnections);
}

// Applies FIELD VALUE pairs from words[from] on; a password "-" is read from
// standard input. False with the reason printed.
bool ApplyFields(const TCliArgs& args, size_t from, TServerConfig& s) {
  const auto& w = args.words;
  // An odd number of words from `from` on means the last field has no value. This is checked
  // before any field is applied.
  if ((w.size() - from) % 2 != 0) {
    std::fprintf(stderr, "%s: every field needs a value\n", args.program.c_str());
    return false;
  }
  // Fields are applied one by one, so a later failure leaves `s` partly changed. The caller then
  // returns 1 before SetServers, so nothing is stored.
  for (size_t i = from; i + 1 < w.size(); i += 2) {
    std::string value = w[i + 1];
    // The field name is compared in lower case, so "Password" or "PASSWORD" also has to be "-".
    if (LowerName(w[i]) == "password") {
      if (value != "-") {
        std::fprintf(stderr,
                     "%s: the password is not taken from the command line (others could read it there);\n"
                     "use \"password -\" and give it on standard input\n",
                     args.program.c_str());
        return false;
      }
      // The "-" is replaced by the line read from standard input before it reaches SetServerField.
      if (!ReadPassword(&value)) {
        std::fprintf(stderr, "%s: no password on standard input\n", args.program.c_str());
        return false;
      }
    }
    std::string why;
    // SetServerField checks and converts the value; its reason is printed as it is given.
    if (!SetServerField(s, w[i], value, &why)) {
      std::fprintf(stderr, "%s: %s\n", args.program.c_str(), why.c_str());
      return false;
    }
  }
  return true;
}

int RunServer(const TCliArgs& args) {
  const auto& w = args.words;
  // With no words the verb is "list", so a plain "server" prints the table.
  const std::string verb = w.empty() ? "list" : w[0];
  // Checks the word counts: "list" takes nothing more; "add" needs at least NAME HOST; "set" needs
  // at least NAME FIELD VALUE; the other verbs take exactly NAME. ApplyFields checks whether the
  // pairs are complete.
  const bool ok = (verb == "list" && w.size() <= 1) || (verb == "add" && w.size() >= 3) ||
                  (verb == "set" && w.size() >= 4) || ((verb == "remove" || verb == "up" || verb == "down" ||
                                                        verb == "test") && w.size() == 2);
  if (!ok) {
    Usage(args.program);
    return 2;
  }
  // "test" runs before the settings are opened. RunConnectionTest opens its own read-only session
  // and returns 2 for an unknown name.
  if (verb == "test") return RunConnectionTest(args, &w[1]);

  const std::unique_ptr<TCliSettings> settings = OpenCliSettings(args);
  if (!settings) return 1;
  const std::unique_ptr<TSecretStore>& secrets = settings->secrets;
  TConfiguration& cfg = settings->cfg;
  if (verb == "list") {
    PrintList(cfg);
    return 0;
  }
  // Edits work on a copy of the list; cfg changes only when SetServers accepts the result.
  std::vector<TServerConfig> all = cfg.AllServers();
  // FindServer gives a 0-based index, where 0 is server 1, or a negative value when no server has
  // that name.
  const int index = verb == "add" ? -1 : cfg.FindServer(w[1]);
  if (verb != "add" && index < 0) {
    std::fprintf(stderr, "%s: no server named \"%s\"\n", args.program.c_str(), w[1].c_str());
    return 1;
  }
  const auto at = [&all](int i) -> TServerConfig& { return all[static_cast<size_t>(i)]; };
  if (verb == "add") {
    TServerConfig s;
    s.name = w[1];
    s.host = w[2];
    if (!ApplyFields(args, 3, s)) return 1;
    all.push_back(s);
  } else if (verb == "set") {
    if (!ApplyFields(args, 2, at(index))) return 1;
  } else if (verb == "remove") {
    if (index == 0) {
      std::fprintf(stderr, "%s: server 1 is the account and stays; \"connections\" of another turns it off\n",
                   args.program.c_str());
      return 1;
    }
    // `index` is at least 1 here, so the account is never erased.
    all.erase(all.begin() + index);
  } else {
    // Server 1 stays first: the others move among themselves.
    const int to = verb == "up" ? index - 1 : index + 1;
    // For example, with three servers, "up" on index 1 would give 0 and "down" on index 2 would
    // give 3; both are refused.
    if (index == 0 || to < 1 || to >= static_cast<int>(all.size())) {
      std::fprintf(stderr, "%s: server \"%s\" cannot move %s\n", args.program.c_str(), w[1].c_str(), verb.c_str());
      return 1;
    }
    std::swap(at(index), at(to));
  }
  std::string why;
  // SetServers may reject the whole edited list with a reason; nothing is saved then.
  if (!cfg.SetServers(all, &why)) {
    std::fprintf(stderr, "%s: %s\n", args.program.c_str(), why.c_str());
    return 1;
  }
  if (!cfg.SaveServerSettings()) {
    // The message names the secret store, the place where the passwords were to be written.
    std::fprintf(stderr, "%s: the servers could not be stored (passwords: %s)\n", args.program.c_str(),
                 secrets->Name());
    return 1;
  }
  // The list printed after a change comes from cfg, so it shows what SetServers made of the edit.
  PrintList(cfg);
  return 0;
}

}  // namespace

QUILLET_CLI_COMMAND("server", "server [list | add NAME HOST [FIELD VALUE]... | set NAME FIELD VALUE... | remove NAME | up NAME | down NAME | test NAME]",
                    "the news servers: server 1 is the account, others fill in articles it has not got",
                    RunServer);

}  // namespace quillet::cli
