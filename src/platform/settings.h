// The settings handle every part of the program uses to read and write its
// settings below the settings store's root (Software\Corvane), and the
// profile-file (INI) mode.
//
// Read-or-seed: when the handle's key was created by this open, every read
// stores the default as the value and returns it, so a first run fills the
// store with every default. Otherwise the stored value is returned, or the
// default when it is missing or cannot be read.
//
// Writes through one handle are collected and land in the store together
// when the handle is closed (CloseSettings, or its destructor), so saving a
// whole dialog costs one file write. Reads through the same handle see them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

namespace quillet {

// Size of the text buffers of the described program: 1023 characters and
// the terminator.
constexpr size_t kSettingsTextSize = 1024;

struct TSettingsKey {
  TSettingsStore* store = nullptr;  // registry mode: the store; nullptr when not open
  std::string path;                 // registry mode: key path below the root
  bool createdNew = false;          // the open created the key
  std::string iniPath;              // profile mode: the file
  std::string section;              // profile mode: the section
  bool useRegistry = true;
  bool opened = false;
  std::vector<TSettingsChange> pending;  // registry writes not yet in the store

  TSettingsKey() = default;
  TSettingsKey(TSettingsKey&& other) noexcept;
  TSettingsKey& operator=(TSettingsKey&& other) noexcept;
  TSettingsKey(const TSettingsKey&) = delete;
  TSettingsKey& operator=(const TSettingsKey&) = delete;
  ~TSettingsKey();  // closes
};

// Registry mode: opens path below the store's root, creating it when missing
// (the creation lands with the first flush). A key that cannot be opened
// gives a handle whose reads return defaults and whose writes do nothing
// (opened stays false).
TSettingsKey OpenSettings(TSettingsStore& store, const std::string& path);
// Profile mode: the section of an INI file (not opened for an empty path).
TSettingsKey OpenProfileSettings(const std::string& iniPath, const std::string& section);
// Writes what is pending and closes. False when the pending writes could not
// be stored.
bool CloseSettings(TSettingsKey& key);
// Writes what is pending and keeps the handle open.
bool FlushSettings(TSettingsKey& key);

int32_t ReadInt(TSettingsKey& key, std::string_view name, int32_t def);
void WriteInt(TSettingsKey& key, std::string_view name, int32_t value);
// 64-bit values: registry mode only (profile mode returns def, writes nothing).
int64_t ReadInt64(TSettingsKey& key, std::string_view name, int64_t def);
void WriteInt64(TSettingsKey& key, std::string_view name, int64_t value);
// Stored as 8 bytes holding the IEEE double; profile mode as "%f" text.
double ReadDouble(TSettingsKey& key, std::string_view name, double def);
void WriteDouble(TSettingsKey& key, std::string_view name, double value);
// A stored text of destSize bytes or more (it does not fit destSize - 1
// characters) is not read: the default stays.
std::string ReadString(TSettingsKey& key, std::string_view name, std::string_view def,
                       size_t destSize = kSettingsTextSize);
void WriteString(TSettingsKey& key, std::string_view name, std::string_view text);

// Deletes a key that has no subkeys; false when it has subkeys or is missing.
bool DeleteSettingsKey(TSettingsStore& store, const std::string& path);
// Deletes one value of a key; false when the key or the value is missing.
bool DeleteSettingsValue(TSettingsStore& store, const std::string& path, std::string_view name);

// String-set persistence below regKey\name: "0", "1", ... and "count".
// Loading adds the non-empty texts to items.
void SaveStringSet(TSettingsStore& store, const std::string& regKey, const std::string& name,
                   const std::vector<std::string>& items);
void LoadStringSet(TSettingsStore& store, const std::string& regKey, const std::string& name,
                   std::vector<std::string>& items);

}  // namespace quillet
