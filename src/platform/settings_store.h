// The settings store: a registry of keys and typed values below one folder
// ($XDG_CONFIG_HOME/corvane), standing in for the current user's
// Software\Corvane registry key.
//
// Keys are paths with "\" between the names ("qlt\groups\0"). Key and value
// names compare without regard to ASCII case and are kept as first written.
// Each top-level key lives in its own text file, "<name>.reg" (see
// docs/ARCHITECTURE.md for the format). Every change is written whole: a
// temporary file, fsync, rename over the old file. Writers take an flock'd
// lock file and re-read the file under it, so two processes never lose each
// other's changes. A file that cannot be parsed is moved aside as
// "<file>.corrupt.<timestamp>" with a message on stderr, and the key starts
// empty. The folder is made with mode 0700, files with 0600.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Value types, numbered as the registry numbers them.
enum class TValueType : uint32_t {
  kSz = 1,      // text (bytes, no terminator stored)
  kBinary = 3,  // bytes
  kDword = 4,   // 32-bit, little-endian in data
  kQword = 11,  // 64-bit, little-endian in data
};

struct TSettingsValue {
  TValueType type = TValueType::kSz;
  std::string data;  // raw bytes

  static TSettingsValue Dword(uint32_t v);
  static TSettingsValue Qword(uint64_t v);
  static TSettingsValue Text(std::string_view s);
  static TSettingsValue Binary(std::string_view bytes);
  // The data read as an unsigned little-endian number (its first 8 bytes):
  // the value of a DWORD or QWORD.
  uint64_t Number() const;
  bool operator==(const TSettingsValue&) const = default;
};

// Outcome of a store operation.
enum TSettingsStatus : int {
  kSettingsOk = 0,
  kSettingsNotFound = -1,    // no such key or value
  kSettingsHasSubkeys = -2,  // a key with subkeys cannot be deleted
  kSettingsBadPath = -3,     // empty path or a name that cannot be a key
  kSettingsIoError = -4,     // the file or folder could not be read or written
};
const char* SettingsStatusName(TSettingsStatus s);

// One change of a batch applied to one key.
struct TSettingsChange {
  std::string name;
  bool erase = false;  // delete the value instead of setting it
  TSettingsValue value;
};

// The program creates one store at start-up (over ConfigDirPath()) and hands
// it to everything that reads or writes settings; a test makes its own over a
// temporary folder. Two stores over one folder stay correct (each re-reads
// under the lock before it writes), they only keep two in-process copies.
class TSettingsStore {
 public:
  explicit TSettingsStore(std::string dir);
  TSettingsStore(const TSettingsStore&) = delete;
  TSettingsStore& operator=(const TSettingsStore&) = delete;
  ~TSettingsStore();

  const std::string& Dir() const { return dir_; }
  // The file that holds the key path ("" for an invalid path).
  std::string FilePath(std::string_view keyPath) const;

  bool KeyExists(std::string_view path);
  // Reads one value; false when the key or value is missing.
  bool GetValue(std::string_view path, std::string_view name, TSettingsValue* out);
  // Names as written, in file order.
  std::vector<std::string> ValueNames(std::string_view path);
  std::vector<std::string> SubKeyNames(std::string_view path);

  // Creates the key and its missing parents; createdNew tells whether it did
  // not exist before.
  TSettingsStatus CreateKey(std::string_view path, bool* createdNew = nullptr);
  // Applies the changes in order to the key in one write, creating the key
  // (and its parents) first when createKey is set. Erasing a missing value is
  // not an error.
  TSettingsStatus Apply(std::string_view path, const std::vector<TSettingsChange>& changes, bool createKey,
                        bool* createdNew = nullptr);
  TSettingsStatus SetValue(std::string_view path, std::string_view name, const TSettingsValue& value);
  // kSettingsNotFound when the key or the value is missing.
  TSettingsStatus DeleteValue(std::string_view path, std::string_view name);
  // Deletes a key without subkeys (and its values).
  TSettingsStatus DeleteKey(std::string_view path);

  // For tests: runs after the temporary file was written and synced, just
  // before it is renamed over the old file.
  void SetBeforeRenameHook(std::function<void()> hook);

 private:
  struct TFile;
  class TLock;

  TFile* Refresh(const std::string& top, bool underLock);
  TSettingsStatus Write(TFile& file);
  // Calls fn(keys, lower-cased key path) with the current keys of path's file
  // under the store's lock; not at all for a path that names no key.
  template <typename F>
  void Read(std::string_view path, F&& fn);
  template <typename F>
  TSettingsStatus Modify(std::string_view path, F&& change);

  std::string dir_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<TFile>> files_;  // by lower-cased top-level name
  std::function<void()> beforeRename_;
};

}  // namespace quillet
