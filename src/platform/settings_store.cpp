/*
 * Keeps a registry-like tree of keys and typed values, one parsed file per top-level key, cached
 * in files_ under the lower-cased top-level name. Reads go through Read, which calls Refresh
 * without the file lock and reuses the cached keys while stat shows the same file. Writes go
 * through Modify: it takes mutex_ and then the flock'd TLock, re-reads the file under the lock,
 * runs a change function on the keys, and calls Write only when something changed. A file that
 * cannot be parsed is moved aside only while the lock is held.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/settings_format.h"

namespace quillet {

// --- values -----------------------------------------------------------------

TSettingsValue TSettingsValue::Dword(uint32_t v) {
  // The bytes are stored low byte first: Dword(0x01020304) gives data "\x04\x03\x02\x01".
  TSettingsValue out{TValueType::kDword, std::string(4, '\0')};
  for (int i = 0; i < 4; ++i) out.data[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

TSettingsValue TSettingsValue::Qword(uint64_t v) {
  TSettingsValue out{TValueType::kQword, std::string(8, '\0')};
  for (int i = 0; i < 8; ++i) out.data[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

uint64_t TSettingsValue::Number() const {
  uint64_t v = 0;
  // The loop walks from the highest stored byte down, which undoes that order: "\x04\x03\x02\x01"
  // gives 0x01020304. Shorter data gives a smaller number, empty data gives 0, and bytes past the
  // eighth are ignored.
  for (size_t i = std::min<size_t>(data.size(), 8); i-- > 0;)
    v = (v << 8) | static_cast<unsigned char>(data[i]);
  return v;
}

TSettingsValue TSettingsValue::Text(std::string_view s) {
  return {TValueType::kSz, std::string(s)};
}
TSettingsValue TSettingsValue::Binary(std::string_view b) {
  return {TValueType::kBinary, std::string(b)};
}

const char* SettingsStatusName(TSettingsStatus s) {
  switch (s) {
    case kSettingsOk:
      return "ok";
    case kSettingsNotFound:
      return "not found";
    case kSettingsHasSubkeys:
      return "key has subkeys";
    case kSettingsBadPath:
      return "invalid key path";
    case kSettingsIoError:
      return "cannot read or write the settings file";
  }
  // Reached only for a number outside the named statuses.
  return "unknown";
}

// --- the store ----------------------------------------------------------------

// One top-level key's file as last read or written.
struct TSettingsStore::TFile {
  std::string path;
  // A false value makes the next Refresh parse again even when the bytes equal content. A true
  // value with exists false means the file is known to be absent.
  bool known = false;  // identity below describes the file on disk
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  std::string content;  // bytes last read or written
  TSettingsKeys keys;

  // The file is as described by st.
  void Remember(const struct stat& st) {
    known = exists = true;
    dev = st.st_dev;
    ino = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
  }
  // The file described by st looks like the one remembered.
  bool LooksUnchanged(const struct stat& st) const {
    // Every field must match, down to the nanosecond of the mtime. A file renamed into place
    // carries a different inode and therefore fails the test.
    return known && exists && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
  // Nothing held: no file (isKnown) or a state that must be read again.
  void Forget(bool isKnown) {
    known = isKnown;
    exists = false;
    content.clear();
    keys.clear();
  }
};

// The cross-process lock: an flock'd lock file in the store folder, opened
// anew for each use (a descriptor inherited over fork would share the lock).
class TSettingsStore::TLock {
 public:
  explicit TLock(const std::string& dir) {
    // Any failure leaves fd_ at -1, so Held() is false and Modify returns kSettingsIoError.
    if (!MakeDirs(dir, 0700)) return;
    fd_ = open(JoinPath(dir, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Blocks until the exclusive lock is granted; a signal only restarts the wait.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~TLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

TSettingsStore::TSettingsStore(std::string dir) : dir_(std::move(dir)) {}
TSettingsStore::~TSettingsStore() = default;

std::string TSettingsStore::FilePath(std::string_view keyPath) const {
  std::vector<std::string> parts = SplitKeyPath(keyPath);
  // An empty path has no file; the first component alone picks the file.
  if (parts.empty()) return {};
  return JoinPath(dir_, SettingsFileName(parts[0]));
}

void TSettingsStore::SetBeforeRenameHook(std::function<void()> hook) {
  // Write reads beforeRename_ while mutex_ is held, so the hook is swapped under the same mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  beforeRename_ = std::move(hook);
}

namespace {

bool ReadWholeFile(const std::string& path, std::string* out, struct stat* st) {
  // fstat runs on the same descriptor that is read, so st describes the bytes returned and not a
  // file renamed over the path afterwards. The result is false on an open, fstat or read error.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, st) == 0;
  out->clear();
  char buf[65536];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

std::string TimeStamp() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char buf[32];
  // Year first and fixed width, so the names of files moved aside sort by time.
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace

// Brings the cached copy of one file up to date. Without the lock a file that
// looks unchanged (same inode, size and time) is trusted; under the lock the
// bytes are compared, so a writer never works from a stale copy.
TSettingsStore::TFile* TSettingsStore::Refresh(const std::string& top, bool underLock) {
  // The slot is made on first use and keeps its path for the life of the store.
  auto& slot = files_[top];
  if (!slot) {
    slot = std::make_unique<TFile>();
    slot->path = JoinPath(dir_, SettingsFileName(top));
  }
  TFile& f = *slot;
  struct stat st {};
  // Usually no file exists yet: the key set is empty and known absent, so a writer starts from
  // nothing.
  if (stat(f.path.c_str(), &st) != 0) {
    f.Forget(true);
    return &f;
  }
  // Readers skip reading entirely while the identity matches. Under the lock the bytes are always
  // read.
  if (!underLock && f.LooksUnchanged(st)) return &f;
  std::string content;
  // On success st is replaced by the fstat of the descriptor that was read.
  if (!ReadWholeFile(f.path, &content, &st)) {
    // Vanished between stat and open, or unreadable: work from nothing.
    f.Forget(false);
    return &f;
  }
  // Equal bytes keep the parsed keys and only renew the remembered identity, for example after the
  // file was touched.
  if (!(f.known && f.exists && content == f.content)) {
    TSettingsKeys keys;
    std::string error;
    if (!ParseSettingsFile(content, top, &keys, &error)) {
      // A reader never moves the file. It retries as a writer under the lock, so the move happens
      // under the lock and the bytes are compared again there. If the lock cannot be taken, an
      // empty key set is marked unknown so that the next call reads again.
      if (!underLock) {
        TLock lock(dir_);
        if (lock.Held()) return Refresh(top, true);
        f.Forget(false);
        return &f;
      }
      // Never overwrite what we cannot read: move it aside, start empty.
      std::string aside = f.path + ".corrupt." + TimeStamp();
      // Several moves within one second get "-1", "-2" and so on appended until a free name is
      // found.
      for (int i = 1; access(aside.c_str(), F_OK) == 0; ++i)
        aside = f.path + ".corrupt." + TimeStamp() + "-" + std::to_string(i);
      if (rename(f.path.c_str(), aside.c_str()) == 0)
        std::fprintf(
            stderr,
            "quillet: settings file %s cannot be read (%s); moved it to %s and started from defaults\n",
            f.path.c_str(), error.c_str(), aside.c_str());
      else
        std::fprintf(stderr, "quillet: settings file %s cannot be read (%s) nor moved aside: %s\n",
                     f.path.c_str(), error.c_str(), std::strerror(errno));
      // The key starts empty whether or not the rename worked.
      f.Forget(true);
      return &f;
    }
    f.keys = std::move(keys);
    f.content = std::move(content);
  }
  f.Remember(st);
  return &f;
}

TSettingsStatus TSettingsStore::Write(TFile& f) {
  // Erasing the last key, for example with DeleteKey on a top-level key, empties the map, so the
  // file is removed. An already missing file counts as success.
  if (f.keys.empty()) {
    // The top-level key is gone: so is its file.
    if (unlink(f.path.c_str()) != 0 && errno != ENOENT) return kSettingsIoError;
    f.known = true;
    f.exists = false;
    f.content.clear();
    return kSettingsOk;
  }
  std::string text = FormatSettingsFile(f.keys);
  // On failure known is cleared, so the next Refresh reads the disk instead of relying on the
  // cached identity.
  if (!ReplaceFileContents(f.path, text, 0600, beforeRename_)) {
    f.known = false;
    return kSettingsIoError;
  }
  struct stat st {};
  // Remembering the new file's identity and bytes lets the next unlocked read skip re-reading, and
  // lets a locked Refresh see equal bytes and keep the parsed keys.
  if (stat(f.path.c_str(), &st) == 0) {
    f.Remember(st);
    f.content = std::move(text);
  } else {
    f.known = false;
  }
  return kSettingsOk;
}

template <typename F>
TSettingsStatus TSettingsStore::Modify(std::string_view path, F&& change) {
  std::vector<std::string> parts = SplitKeyPath(path);
  if (parts.empty()) return kSettingsBadPath;
  // Lower-cased because files_ and ParseSettingsFile both expect the lower-cased top-level name.
  const std::string top = LowerName(parts[0]);
  // The in-process mutex is taken before the file lock, and both are held through refresh, change
  // and write. No other writer can slip in between reading the keys and writing them.
  std::lock_guard<std::mutex> guard(mutex_);
  TLock lock(dir_);
  if (!lock.Held()) return kSettingsIoError;
  TFile* f = Refresh(top, true);
  bool changed = false;
  TSettingsStatus s = change(f->keys, parts, &changed);
  // Nothing is written after an error or when nothing changed. The change functions here return
  // their errors before touching the keys.
  if (s != kSettingsOk || !changed) return s;
  return Write(*f);
}

template <typename F>
void TSettingsStore::Read(std::string_view path, F&& fn) {
  std::vector<std::string> parts = SplitKeyPath(path);
  if (parts.empty()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  // No file lock is taken here, only the in-process mutex.
  const TFile* f = Refresh(LowerName(parts[0]), false);
  fn(f->keys, LowerPath(parts));
}

bool TSettingsStore::KeyExists(std::string_view path) {
  bool found = false;
  Read(path, [&](const TSettingsKeys& keys, const std::string& lower) { found = keys.count(lower) != 0; });
  return found;
}

bool TSettingsStore::GetValue(std::string_view path, std::string_view name, TSettingsValue* out) {
  bool found = false;
  Read(path, [&](const TSettingsKeys& keys, const std::string& lower) {
    auto it = keys.find(lower);
    const TSettingsNamedValue* v = it == keys.end() ? nullptr : it->second.Find(name);
    if (!v) return;
    // out may be null to test only for presence.
    if (out) *out = v->value;
    found = true;
  });
  return found;
}

std::vector<std::string> TSettingsStore::ValueNames(std::string_view path) {
  std::vector<std::string> out;
  Read(path, [&](const TSettingsKeys& keys, const std::string& lower) {
    auto it = keys.find(lower);
    if (it == keys.end()) return;
    for (const auto& v : it->second.values) out.push_back(v.name);
  });
  return out;
}

std::vector<std::string> TSettingsStore::SubKeyNames(std::string_view path) {
  std::vector<std::string> out;
  Read(path, [&](const TSettingsKeys& keys, const std::string& lower) {
    // names.back() is the child's last path component as first written.
    for (const TSettingsKeyData* child : DirectSubKeys(keys, lower)) out.push_back(child->names.back());
  });
  return out;
}

TSettingsStatus TSettingsStore::CreateKey(std::string_view path, bool* createdNew) {
  // Apply with no changes and createKey set, so only the creation of the key can count as a
  // change.
  return Apply(path, {}, true, createdNew);
}

TSettingsStatus TSettingsStore::Apply(std::string_view path, const std::vector<TSettingsChange>& changes,
                                      bool createKey, bool* createdNew) {
  if (createdNew) *createdNew = false;
  return Modify(path, [&](TSettingsKeys& keys, const std::vector<std::string>& parts, bool* changed) {
    const std::string lower = LowerPath(parts);
    auto it = keys.find(lower);
    if (it == keys.end()) {
      if (!createKey) return kSettingsNotFound;
      // Create the key and every missing parent, names as written.
      for (size_t n = 1; n <= parts.size(); ++n) {
        std::vector<std::string> sub(parts.begin(), parts.begin() + static_cast<long>(n));
        std::string l = LowerPath(sub);
        if (!keys.count(l)) keys[l].names = sub;
      }
      it = keys.find(lower);
      *changed = true;
      if (createdNew) *createdNew = true;
    }
    for (const auto& c : changes) {
      // Any single change marks the batch as changed. Erasing a missing value returns false and is
      // not an error.
      if (c.erase)
        *changed |= it->second.Erase(c.name);
      else
        *changed |= it->second.Set(c.name, c.value);
    }
    return kSettingsOk;
  });
}

TSettingsStatus TSettingsStore::SetValue(std::string_view path, std::string_view name,
                                         const TSettingsValue& value) {
  // The key and its parents are created when missing.
  return Apply(path, {TSettingsChange{std::string(name), false, value}}, true);
}

TSettingsStatus TSettingsStore::DeleteValue(std::string_view path, std::string_view name) {
  return Modify(path, [&](TSettingsKeys& keys, const std::vector<std::string>& parts, bool* changed) {
    auto it = keys.find(LowerPath(parts));
    // Unlike Apply, a missing value is reported as kSettingsNotFound.
    if (it == keys.end() || !it->second.Erase(name)) return kSettingsNotFound;
    *changed = true;
    return kSettingsOk;
  });
}

TSettingsStatus TSettingsStore::DeleteKey(std::string_view path) {
  return Modify(path, [&](TSettingsKeys& keys, const std::vector<std::string>& parts, bool* changed) {
    const std::string lower = LowerPath(parts);
    auto it = keys.find(lower);
    if (it == keys.end()) return kSettingsNotFound;
    // Only direct children are checked, because every deeper key also has its parents in the map.
    if (!DirectSubKeys(keys, lower).empty()) return kSettingsHasSubkeys;
    keys.erase(it);
    *changed = true;
    return kSettingsOk;
  });
}

}  // namespace quillet
