// The settings store's in-memory keys and their text file format.
//
// One file per top-level key. Lines:
//   # comment            (also "; comment"; blank lines are ignored)
//   [qlt\groups\0]       a key: its full path, names as written
//   name=type:data       a value of the key above it
// Types: "dword" (signed decimal), "qword" (signed decimal), "sz" (text),
// "binary" (hex digits, two per byte). Names and key paths escape the bytes
// below 0x20, 0x7F and % [ ] = # ; \ as %XX (the separators between the names
// of a key path stay as they are); texts escape the bytes below 0x20,
// 0x7F and % the same way. A trailing CR is ignored. Parents of a key exist
// even when the file does not list them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

namespace quillet {

struct TSettingsNamedValue {
  std::string name;  // as written
  TSettingsValue value;
};

struct TSettingsKeyData {
  std::vector<std::string> names;  // path components as written
  std::vector<TSettingsNamedValue> values;

  const TSettingsNamedValue* Find(std::string_view name) const;
  // Sets (or adds) the value; true when something changed.
  bool Set(std::string_view name, const TSettingsValue& value);
  // True when the value existed.
  bool Erase(std::string_view name);
};

// Keys of one file by lower-cased path ("qlt\groups\0"); parents sort first.
using TSettingsKeys = std::map<std::string, TSettingsKeyData>;

// Path components, empty ones dropped.
std::vector<std::string> SplitKeyPath(std::string_view path);
std::string LowerName(std::string_view name);
std::string LowerPath(const std::vector<std::string>& parts);
bool NamesEqual(std::string_view a, std::string_view b);
// File name of a top-level key: lower-cased, bytes other than [a-z0-9_-]
// (and a leading '.') as %XX, then ".reg".
std::string SettingsFileName(std::string_view top);
std::vector<const TSettingsKeyData*> DirectSubKeys(const TSettingsKeys& keys, const std::string& lowerPath);

// top is the lower-cased top-level name every key of the file must start with.
bool ParseSettingsFile(std::string_view text, const std::string& top, TSettingsKeys* out, std::string* error);
std::string FormatSettingsFile(const TSettingsKeys& keys);

}  // namespace quillet
