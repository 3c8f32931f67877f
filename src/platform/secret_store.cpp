/*
 * Provides two password stores behind TSecretStore. One keeps the secret as a text value in the
 * settings store. The other, built only with libsecret, asks the desktop secret service over the
 * session bus. Every libsecret call runs under a TCancelAfter that cancels it once its time limit
 * passes. OpenSecretStore picks a store for the backend setting; in the automatic case it probes
 * the desktop service first and falls back to the settings file.
 */
#include "platform/secret_store.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/settings_store.h"

#ifdef QUILLET_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace quillet {

namespace {

// The fallback: the secret is the value `name` of the key in the settings
// store, whose files are mode 0600.
class TSettingsFileSecretStore : public TSecretStore {
 public:
  explicit TSettingsFileSecretStore(TSettingsStore& store) : store_(store) {}
  const char* Name() const override { return "settings file"; }
  bool InSettingsFile() const override { return true; }

  bool Read(const std::string& keyPath, const std::string& name, std::string* secret) override {
    TSettingsValue v;
    // Only text values count; a value of another type reads as absent.
    if (!Store().GetValue(keyPath, name, &v) || v.type != TValueType::kSz) return false;
    *secret = v.data;
    return true;
  }
  bool Write(const std::string& keyPath, const std::string& name, const std::string& secret) override {
    return Store().SetValue(keyPath, name, TSettingsValue::Text(secret)) == kSettingsOk;
  }
  bool Erase(const std::string& keyPath, const std::string& name) override {
    TSettingsStatus s = Store().DeleteValue(keyPath, name);
    // Erasing a value that is not there still succeeds, so Erase can be repeated.
    return s == kSettingsOk || s == kSettingsNotFound;
  }

 private:
  TSettingsStore& Store() { return store_; }
  TSettingsStore& store_;
};

#ifdef QUILLET_HAVE_LIBSECRET

const SecretSchema* Schema() {
  // Secrets are matched on two string attributes, the key path and the value name; the null entry
  // ends the attribute list.
  static const SecretSchema schema = {"net.corvane.quillet.Password",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Cancels a libsecret call that has not finished within the time limit, so a
// bus or service that does not answer never blocks the caller for long.
class TCancelAfter {
 public:
  explicit TCancelAfter(int timeoutMs) : cancellable_(g_cancellable_new()) {
    // The timer thread waits timeoutMs for done_. If the destructor has not set it by then, it
    // cancels the call in progress, which then returns with an error.
    timer_ = std::thread([this, timeoutMs] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  // Runs after the guarded call has returned. Setting done_ and joining keeps the timer thread
  // from outliving the cancellable it may cancel.
  ~TCancelAfter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    timer_.join();
    g_object_unref(cancellable_);
  }
  TCancelAfter(const TCancelAfter&) = delete;
  TCancelAfter& operator=(const TCancelAfter&) = delete;
  GCancellable* Get() { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

class TDesktopSecretStore : public TSecretStore {
 public:
  explicit TDesktopSecretStore(int timeoutMs) : timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "desktop secret store"; }
  bool InSettingsFile() const override { return false; }

  // Whether the service answers a lookup at all (found or not).
  bool Answers() {
    std::string ignored;
    // Looks up a fixed probe pair. Found and not stored both mean the service replied; only an
    // error or a timeout counts as no answer.
    return Lookup("quillet-probe", "probe", &ignored) >= 0;
  }

  bool Read(const std::string& keyPath, const std::string& name, std::string* secret) override {
    return Lookup(keyPath, name, secret) > 0;
  }

  bool Write(const std::string& keyPath, const std::string& name, const std::string& secret) override {
    TCancelAfter cancel(timeoutMs_);
    GError* error = nullptr;
    const std::string label = "Quillet news server password (" + keyPath + ")";
    // The label is what desktop tools show for the entry. The key and name attributes let Lookup
    // and Erase find it again.
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), cancel.Get(), &error, "key", keyPath.c_str(),
                                             "name", name.c_str(), nullptr);
    if (error) g_error_free(error);
    return ok;
  }

  bool Erase(const std::string& keyPath, const std::string& name) override {
    TCancelAfter cancel(timeoutMs_);
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), cancel.Get(), &error, "key", keyPath.c_str(), "name", name.c_str(),
                               nullptr);
    // Success means no error, whether or not an entry was removed.
    const bool ok = error == nullptr;
    if (error) g_error_free(error);
    return ok;
  }

 private:
  // 1 found, 0 not stored, -1 no answer.
  int Lookup(const std::string& keyPath, const std::string& name, std::string* secret) {
    TCancelAfter cancel(timeoutMs_);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), cancel.Get(), &error, "key", keyPath.c_str(), "name",
                                               name.c_str(), nullptr);
    // An error, including cancellation by the timer, yields -1 and frees any result so nothing
    // leaks.
    if (error) {
      g_error_free(error);
      if (found) secret_password_free(found);
      return -1;
    }
    if (!found) return 0;
    *secret = found;
    secret_password_free(found);
    return 1;
  }

  int timeoutMs_;
};

#endif  // QUILLET_HAVE_LIBSECRET

}  // namespace

std::unique_ptr<TSecretStore> MakeSettingsFileSecretStore(TSettingsStore& store) {
  return std::make_unique<TSettingsFileSecretStore>(store);
}

std::unique_ptr<TSecretStore> MakeDesktopSecretStore(int timeoutMs) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return nullptr;  // no session bus: no desktop store, at once
#ifdef QUILLET_HAVE_LIBSECRET
  auto store = std::make_unique<TDesktopSecretStore>(timeoutMs);
  // The service must answer the probe within the time limit; otherwise no desktop store is
  // returned.
  if (store->Answers()) return store;
#else
  (void)timeoutMs;
#endif
  return nullptr;
}

std::unique_ptr<TSecretStore> OpenSecretStore(TSecretBackend backend, TSettingsStore& store) {
  switch (backend) {
    case TSecretBackend::kSettingsFile:
      return MakeSettingsFileSecretStore(store);
    case TSecretBackend::kDesktop:
      // An explicit desktop choice gets no fallback: the result is null when the service is
      // unavailable.
      return MakeDesktopSecretStore();
    case TSecretBackend::kAuto:
      break;
  }
  // The automatic choice, and any backend value not listed above, tries the desktop store first
  // and falls back to the settings file.
  if (auto desktop = MakeDesktopSecretStore()) return desktop;
  return MakeSettingsFileSecretStore(store);
}

}  // namespace quillet
