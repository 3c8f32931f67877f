/*
 * Implements the settings handle in two modes. In profile mode each read and write goes straight
 * to the INI helpers, with no seeding and no pending list. In registry mode, writes are collected
 * in pending with at most one change per name. Reads look at pending first and then at the store,
 * and on a key created by this open they seed the default instead. FlushSettings hands pending to
 * the store's Apply in one call. CloseSettings, which the destructor and move assignment also use,
 * flushes and then detaches. String sets are built from these calls.
 */
#include "platform/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/settings_format.h"
#include "platform/settings_profile.h"

namespace quillet {

namespace {

// The newest pending change of name, or nullptr.
const TSettingsChange* Pending(const TSettingsKey& key, std::string_view name) {
  // Searching from the back finds the newest change.
  for (auto it = key.pending.rbegin(); it != key.pending.rend(); ++it)
    if (NamesEqual(it->name, name)) return &*it;
  return nullptr;
}

// The value as the handle sees it: its own pending writes first.
bool GetRaw(TSettingsKey& key, std::string_view name, TSettingsValue* out) {
  if (const TSettingsChange* c = Pending(key, name)) {
    // A pending erase hides any value in the store.
    if (c->erase) return false;
    *out = c->value;
    return true;
  }
  // A key created by this open is not in the store yet, so only pending changes exist for it.
  if (key.createdNew) return false;
  return key.store->GetValue(key.path, name, out);
}

void Put(TSettingsKey& key, std::string_view name, TSettingsValue value) {
  // Only the newest change of a name matters.
  auto& p = key.pending;
  // Earlier changes of the name are dropped with the same case-insensitive match before appending.
  // This keeps pending to one entry per name.
  p.erase(
      std::remove_if(p.begin(), p.end(), [&](const TSettingsChange& c) { return NamesEqual(c.name, name); }),
      p.end());
  p.push_back(TSettingsChange{std::string(name), false, std::move(value)});
}

bool RegistryMode(const TSettingsKey& key) {
  // OpenSettings only sets opened together with a store, so all three must hold.
  return key.opened && key.useRegistry && key.store;
}
bool ProfileMode(const TSettingsKey& key) {
  return key.opened && !key.useRegistry;
}

// Read-or-seed: a key created by this open gets the default stored, unless
// this handle already wrote the name.
bool Seed(TSettingsKey& key, std::string_view name, const TSettingsValue& def) {
  // A true result means the default was just queued and the caller returns def itself. A second
  // read of the name then finds the seeded value through Pending.
  if (!key.createdNew || Pending(key, name)) return false;
  Put(key, name, def);
  return true;
}

}  // namespace

TSettingsKey::TSettingsKey(TSettingsKey&& other) noexcept {
  *this = std::move(other);
}

TSettingsKey& TSettingsKey::operator=(TSettingsKey&& other) noexcept {
  if (this != &other) {
    // The target's own pending writes are stored before they are replaced.
    CloseSettings(*this);
    store = other.store;
    path = std::move(other.path);
    createdNew = other.createdNew;
    iniPath = std::move(other.iniPath);
    section = std::move(other.section);
    useRegistry = other.useRegistry;
    opened = other.opened;
    pending = std::move(other.pending);
    // The source is left closed with nothing pending, so its destructor writes nothing.
    other.store = nullptr;
    other.opened = false;
    other.pending.clear();
  }
  return *this;
}

TSettingsKey::~TSettingsKey() {
  CloseSettings(*this);
}

TSettingsKey OpenProfileSettings(const std::string& iniPath, const std::string& section) {
  TSettingsKey key;
  key.useRegistry = false;
  key.iniPath = iniPath;
  key.section = section;
  key.opened = !iniPath.empty();
  return key;
}

TSettingsKey OpenSettings(TSettingsStore& store, const std::string& path) {
  TSettingsKey key;
  key.useRegistry = true;
  key.path = path;
  // A path with no non-empty parts, such as "" or "\\", leaves the handle unopened with no store.
  if (SplitKeyPath(path).empty()) return key;  // cannot be opened
  key.store = &store;
  key.opened = true;
  // Decided once at open: when the key is missing, every read seeds until the first flush.
  key.createdNew = !store.KeyExists(path);
  return key;
}

bool FlushSettings(TSettingsKey& key) {
  if (!RegistryMode(key)) return true;
  // A created key is flushed even with no pending changes, so the key itself is stored.
  if (key.pending.empty() && !key.createdNew) return true;
  bool created = false;
  TSettingsStatus s = key.store->Apply(key.path, key.pending, true, &created);
  // Pending is discarded even when Apply fails, so a later flush does not send those writes again.
  key.pending.clear();
  // The key exists now; later reads come from the store.
  key.createdNew = false;
  return s == kSettingsOk;
}

bool CloseSettings(TSettingsKey& key) {
  bool ok = FlushSettings(key);
  key.opened = false;
  key.store = nullptr;
  key.pending.clear();
  return ok;
}

int32_t ReadInt(TSettingsKey& key, std::string_view name, int32_t def) {
  if (ProfileMode(key)) {
    std::string text;
    // strtol reads leading digits only: "12abc" gives 12, and non-numeric text gives 0.
    if (!ReadProfileValue(key.iniPath, key.section, name, &text)) return def;
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  }
  if (!RegistryMode(key)) return def;
  // The cast keeps the bits: a default of -1 is stored as 0xFFFFFFFF.
  if (Seed(key, name, TSettingsValue::Dword(static_cast<uint32_t>(def)))) return def;
  TSettingsValue v;
  // The stored type is not checked: any 4-byte value reads as an integer.
  if (!GetRaw(key, name, &v) || v.data.size() != 4) return def;
  // Only the low 32 bits are used, read back as signed: 0xFFFFFFFF gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(v.Number()));
}

void WriteInt(TSettingsKey& key, std::string_view name, int32_t value) {
  if (ProfileMode(key)) {
    WriteProfileValue(key.iniPath, key.section, name, std::to_string(value));
  } else if (RegistryMode(key)) {
    Put(key, name, TSettingsValue::Dword(static_cast<uint32_t>(value)));
  }
}

int64_t ReadInt64(TSettingsKey& key, std::string_view name, int64_t def) {
  if (!RegistryMode(key)) return def;
  if (Seed(key, name, TSettingsValue::Qword(static_cast<uint64_t>(def)))) return def;
  TSettingsValue v;
  // A value of any other size, such as a 4-byte dword, yields def.
  if (!GetRaw(key, name, &v) || v.data.size() != 8) return def;
  return static_cast<int64_t>(v.Number());
}

void WriteInt64(TSettingsKey& key, std::string_view name, int64_t value) {
  if (RegistryMode(key)) Put(key, name, TSettingsValue::Qword(static_cast<uint64_t>(value)));
}

namespace {
// The double's raw bytes are kept in the machine's byte order, as an 8-byte binary value.
TSettingsValue DoubleValue(double d) {
  char bytes[8];
  std::memcpy(bytes, &d, 8);
  return TSettingsValue::Binary(std::string_view(bytes, 8));
}
}  // namespace

double ReadDouble(TSettingsKey& key, std::string_view name, double def) {
  if (ProfileMode(key)) {
    std::string text;
    if (!ReadProfileValue(key.iniPath, key.section, name, &text)) return def;
    return std::strtod(text.c_str(), nullptr);
  }
  if (!RegistryMode(key)) return def;
  if (Seed(key, name, DoubleValue(def))) return def;
  TSettingsValue v;
  // Any 8-byte value is accepted here, since the type is not checked.
  if (!GetRaw(key, name, &v) || v.data.size() != 8) return def;
  double d;
  std::memcpy(&d, v.data.data(), 8);
  return d;
}

void WriteDouble(TSettingsKey& key, std::string_view name, double value) {
  if (ProfileMode(key)) {
    char buf[64];
    // "%f" keeps six decimals: 0.1 is written as "0.100000".
    std::snprintf(buf, sizeof buf, "%f", value);
    WriteProfileValue(key.iniPath, key.section, name, buf);
  } else if (RegistryMode(key)) {
    Put(key, name, DoubleValue(value));
  }
}

std::string ReadString(TSettingsKey& key, std::string_view name, std::string_view def, size_t destSize) {
  if (ProfileMode(key)) {
    std::string text;
    if (!ReadProfileValue(key.iniPath, key.section, name, &text)) return std::string(def);
    // With destSize 0 nothing fits, so profile mode returns an empty text. Otherwise, unlike
    // registry mode, it shortens a long text instead of keeping the default: 1500 characters with
    // destSize 1024 give the first 1023.
    if (destSize == 0) return {};
    if (text.size() > destSize - 1) text.resize(destSize - 1);
    return text;
  }
  if (!RegistryMode(key)) return std::string(def);
  if (Seed(key, name, TSettingsValue::Text(def))) return std::string(def);
  TSettingsValue v;
  if (!GetRaw(key, name, &v) || v.type != TValueType::kSz) return std::string(def);
  // The text ends at the first NUL byte.
  std::string text = v.data.substr(0, v.data.find('\0'));
  // A text that does not fit the destination is not read.
  if (destSize == 0 || text.size() > destSize - 1) return std::string(def);
  return text;
}

void WriteString(TSettingsKey& key, std::string_view name, std::string_view text) {
  if (ProfileMode(key)) {
    WriteProfileValue(key.iniPath, key.section, name, text);
  } else if (RegistryMode(key)) {
    Put(key, name, TSettingsValue::Text(text));
  }
}

bool DeleteSettingsKey(TSettingsStore& store, const std::string& path) {
  return store.DeleteKey(path) == kSettingsOk;
}

bool DeleteSettingsValue(TSettingsStore& store, const std::string& path, std::string_view name) {
  return store.DeleteValue(path, name) == kSettingsOk;
}

void SaveStringSet(TSettingsStore& store, const std::string& regKey, const std::string& name,
                   const std::vector<std::string>& items) {
  TSettingsKey key = OpenSettings(store, regKey + "\\" + name);
  // The items and the count are all queued, and they reach the store in the one Apply at
  // CloseSettings. Values numbered past the new count stay in the store, but the count stops them
  // from being read.
  for (size_t i = 0; i < items.size(); ++i) WriteString(key, std::to_string(i), items[i]);
  WriteInt(key, "count", static_cast<int32_t>(items.size()));
  CloseSettings(key);
}

void LoadStringSet(TSettingsStore& store, const std::string& regKey, const std::string& name,
                   std::vector<std::string>& items) {
  TSettingsKey key = OpenSettings(store, regKey + "\\" + name);
  // On a newly created key this seeds count 0 and returns 0, so nothing is loaded.
  int32_t count = ReadInt(key, "count", 0);
  // A damaged count cannot name more texts than the key holds values.
  if (RegistryMode(key) && !key.createdNew)
    count = std::min<int64_t>(count, static_cast<int64_t>(key.store->ValueNames(key.path).size()));
  for (int32_t i = 0; i < count; ++i) {
    std::string s = ReadString(key, std::to_string(i), "");
    // Empty texts are skipped, and so are texts too long to read, since ReadString then returns
    // the "" default.
    if (!s.empty()) items.push_back(std::move(s));
  }
  CloseSettings(key);
}

}  // namespace quillet
