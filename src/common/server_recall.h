// The stored server accounts the account page can store and recall: one
// row per server (its name, the user, whether to send the login on
// connect, whether to use TLS) in the key "server_recall" below the
// program key, in the list layout the program uses for list contents
// ("count", "caption%d", "subItemCount%d", "subitem%d_%d"). The passwords
// are not in that key: each lives in the secret store under the key's path,
// named after the server, like the main account's password. A stored list
// that still carries passwords as "dataString%d" values has them moved to
// the secret store when it is read.
#pragma once

#include <string>
#include <vector>

namespace quillet {

class TSecretStore;
class TSettingsStore;

struct TStoredServer {
  std::string host;
  std::string user;
  bool sendAuth = true;
  bool useSsl = false;
  std::string password;
};

class TServerRecall {
 public:
  // store and secrets outlive this; regKey: the program key.
  TServerRecall(TSettingsStore& store, TSecretStore& secrets, std::string regKey);

  // The stored rows in their order, passwords read from the secret store.
  std::vector<TStoredServer> Load();
  // Writes the rows (replacing what was stored); passwords go to the secret
  // store, and the secrets of servers no longer listed are erased. False
  // when the settings or a password could not be written.
  bool Save(const std::vector<TStoredServer>& rows);
  // Load, drop the row with the same server name (case-insensitive),
  // append this one, save.
  bool Store(const TStoredServer& server);

  std::string KeyPath() const { return regKey_ + "\\server_recall"; }
  // The name of a server's secret in the secret store.
  static std::string SecretName(const std::string& host);

 private:
  TSettingsStore& store_;
  TSecretStore& secrets_;
  std::string regKey_;
};

}  // namespace quillet
