/*
 * Keeps a list of server rows as values under one settings key, with their passwords in a secret
 * store that may be separate or live in that same key. Load reads the rows in list layout and,
 * when any row still carries a dataString value, calls Save at once to rewrite the list. Save
 * builds one batch of changes, queues removal of every other value, erases stale secrets and then
 * applies the batch. Store is Load, then replacing a row by host without regard to case, then
 * Save.
 */
#include "common/server_recall.h"

#include <algorithm>
#include <set>

#include "platform/secret_store.h"
#include "platform/settings.h"
#include "platform/settings_store.h"

namespace quillet {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Num(const char* name, size_t i) {
  return name + std::to_string(i);
}

}  // namespace

TServerRecall::TServerRecall(TSettingsStore& store, TSecretStore& secrets, std::string regKey)
    : store_(store), secrets_(secrets), regKey_(std::move(regKey)) {}

// Lower-cased so a server's secret is found however its host was typed: "News.Host" and
// "news.host" both give "server:news.host".
std::string TServerRecall::SecretName(const std::string& host) {
  return "server:" + Lower(host);
}

std::vector<TStoredServer> TServerRecall::Load() {
  std::vector<TStoredServer> rows;
  const std::string path = KeyPath();
  if (!store_.KeyExists(path)) return rows;
  bool plainPasswords = false;
  {
    // The inner block ends this key's life before Save reads and rewrites the same path.
    TSettingsKey key = OpenSettings(store_, path);
    const int count = ReadInt(key, "count", 0);
    // At most 10000 rows are read, whatever count says; a negative count reads none.
    for (int i = 0; i < count && i < 10000; ++i) {
      const size_t n = static_cast<size_t>(i);
      TStoredServer row;
      row.host = ReadString(key, Num("caption", n), "");
      // Columns beyond the row's subItemCount read as empty, so a row with subItemCount 1 keeps
      // its user and gets sendAuth and useSsl false.
      const int subItems = ReadInt(key, Num("subItemCount", n), 0);
      auto sub = [&](int column) {
        return column < subItems
                   ? ReadString(key, "subitem" + std::to_string(i) + "_" + std::to_string(column), "")
                   : std::string();
      };
      row.user = sub(0);
      // A column that is missing counts as "no".
      row.sendAuth = sub(1) == "yes";
      row.useSsl = sub(2) == "yes";
      TSettingsValue plain;
      // A plain dataString value wins over the secret store and marks the whole list for
      // rewriting.
      if (store_.GetValue(path, Num("dataString", n), &plain)) {
        plainPasswords = true;
        row.password = plain.data;
      } else {
        secrets_.Read(path, SecretName(row.host), &row.password);
      }
      rows.push_back(std::move(row));
    }
  }
  // Passwords found in the clear move to the secret store.
  if (plainPasswords) Save(rows);
  return rows;
}

// Every value this call writes also goes into wanted, so the clean-up pass can tell it from
// leftovers; the bool in each change marks a removal.
bool TServerRecall::Save(const std::vector<TStoredServer>& rows) {
  const std::string path = KeyPath();
  std::set<std::string> wanted;
  std::vector<TSettingsChange> changes;
  auto set = [&](std::string name, TSettingsValue v) {
    wanted.insert(name);
    changes.push_back({std::move(name), false, std::move(v)});
  };
  std::set<std::string> keptSecrets;
  bool ok = true;
  set("count", TSettingsValue::Dword(static_cast<uint32_t>(rows.size())));
  for (size_t i = 0; i < rows.size(); ++i) {
    const TStoredServer& r = rows[i];
    set(Num("caption", i), TSettingsValue::Text(r.host));
    set(Num("subItemCount", i), TSettingsValue::Dword(3));
    const std::string sub = "subitem" + std::to_string(i) + "_";
    set(sub + "0", TSettingsValue::Text(r.user));
    set(sub + "1", TSettingsValue::Text(r.sendAuth ? "yes" : "no"));
    set(sub + "2", TSettingsValue::Text(r.useSsl ? "yes" : "no"));
    const std::string secret = SecretName(r.host);
    keptSecrets.insert(secret);
    // With the settings-file fallback the secret is a value of this key.
    if (secrets_.InSettingsFile()) {
      wanted.insert(secret);
      changes.push_back({secret, false, TSettingsValue::Text(r.password)});
    } else if (!secrets_.Write(path, secret, r.password)) {
      // A failed secret write does not stop the loop; the settings are still applied, and the
      // failure shows only in the result.
      ok = false;
    }
  }
  // Everything else in the key goes: rows past the new count, passwords in
  // the clear, secrets of servers no longer stored.
  for (const std::string& name : store_.ValueNames(path)) {
    if (wanted.count(name) != 0) continue;
    // With a separate secret store, any "server:" names found in this key are left alone.
    if (name.rfind("server:", 0) == 0 && !secrets_.InSettingsFile()) continue;
    changes.push_back({name, true, {}});
  }
  // Reads the count and captions still stored, before Apply replaces them, so the secrets of hosts
  // dropped from the list can still be found and erased.
  if (!secrets_.InSettingsFile()) {
    TSettingsKey key = OpenSettings(store_, path);
    const int count = ReadInt(key, "count", 0);
    for (int i = 0; i < count && i < 10000; ++i) {
      const std::string host = ReadString(key, Num("caption", static_cast<size_t>(i)), "");
      const std::string secret = SecretName(host);
      if (keptSecrets.count(secret) == 0) secrets_.Erase(path, secret);
    }
  }
  return store_.Apply(path, changes, true) == kSettingsOk && ok;
}

bool TServerRecall::Store(const TStoredServer& server) {
  std::vector<TStoredServer> rows = Load();
  const std::string host = Lower(server.host);
  // The replaced row loses its place and the new one goes last: storing "b" into [a, B, c] gives
  // [a, c, b].
  std::erase_if(rows, [&](const TStoredServer& r) { return Lower(r.host) == host; });
  rows.push_back(server);
  return Save(rows);
}

}  // namespace quillet
