// Where account passwords are kept: the desktop's secret store (Secret
// Service, through libsecret) when one answers, else the settings store file
// (mode 0600) as the value "password" of the key. The check never blocks
// start-up: without a session bus there is no desktop store at once, and a
// bus that does not answer within a short time counts as none.
#pragma once

#include <memory>
#include <string>

namespace quillet {

class TSettingsStore;

class TSecretStore {
 public:
  virtual ~TSecretStore() = default;
  // "desktop secret store" or "settings file", for the log and `config`.
  virtual const char* Name() const = 0;
  // True for the settings-file fallback (the secret is an ordinary value).
  virtual bool InSettingsFile() const = 0;
  // The secret stored for (keyPath, name); false when there is none.
  virtual bool Read(const std::string& keyPath, const std::string& name, std::string* secret) = 0;
  virtual bool Write(const std::string& keyPath, const std::string& name, const std::string& secret) = 0;
  // True when nothing is stored afterwards.
  virtual bool Erase(const std::string& keyPath, const std::string& name) = 0;
};

// Which store to use.
enum class TSecretBackend {
  kAuto,          // the desktop store when it answers in time, else the settings file
  kSettingsFile,  // always the settings file
  kDesktop,       // the desktop store or nothing
};

// The settings-file store over the given settings store (which outlives it).
std::unique_ptr<TSecretStore> MakeSettingsFileSecretStore(TSettingsStore& store);
// The desktop store, or nullptr when there is no session bus, libsecret is
// not built in, or no Secret Service answers within timeoutMs.
std::unique_ptr<TSecretStore> MakeDesktopSecretStore(int timeoutMs = 1500);
// Picks a store by backend (kDesktop may give nullptr).
std::unique_ptr<TSecretStore> OpenSecretStore(TSecretBackend backend, TSettingsStore& store);

}  // namespace quillet
