/*
 * Holds the program's settings as fields of TConfiguration and moves them between those fields, a
 * settings store, an optional secret store and the command line. One table of TSettingInfo entries
 * maps each stored key to a member pointer, a kind and a range, so Load, Capture, WriteSetting,
 * SetByName and ValueText all walk or search the same list. Saving is split in two: Capture builds
 * a sequenced TSaveImage from the fields, and WriteCaptured writes it under saveMutex_ and skips
 * images older than one already written. Publish copies the fields that workers read into a
 * snapshot. CreateConfiguration fixes the call order: choose the key, Load, apply command-line
 * overrides, create folders, publish.
 */
#include "common/configuration.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/host_spec.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/settings.h"
#include "platform/settings_format.h"
#include "platform/tick.h"

namespace quillet {

namespace {

using C = TConfiguration;
using K = TConfiguration::TKind;

// Builds a table entry whose value lives in an int member; min and max bound what SetByName
// accepts, and Load does not consult them.
C::TSettingInfo IntSetting(const char* key, int C::*field, int64_t min, int64_t max) {
  return {key, K::kInt, field, nullptr, nullptr, min, max};
}
// A flag is an int setting with range 0 to 1; SetByName detects exactly that range to word its
// error as "0 or 1".
C::TSettingInfo Flag(const char* key, int C::*field) {
  return IntSetting(key, field, 0, 1);
}
// Text entries carry only a string member pointer; min and max stay 0 and are unused.
C::TSettingInfo TextSetting(const char* key, std::string C::*field) {
  return {key, K::kText, nullptr, field, nullptr, 0, 0};
}
// Double entries carry only a double member pointer; SetByName applies its own rule instead of min
// and max.
C::TSettingInfo DoubleSetting(const char* key, double C::*field) {
  return {key, K::kDouble, nullptr, nullptr, field, 0, 0};
}

// Drops one dash from a double-dash argument before LowerName, so "--regkey" and "-regkey" give
// the same option name.
std::string OptionName(const std::string& arg) {
  std::string o = (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') ? arg.substr(1) : arg;
  return LowerName(o);
}

// The next argument counts as a value only if it exists, is not empty and does not start with '-';
// so in "-regkey -autostart" -regkey has no value, and "-5" is never taken as a value.
bool HasValue(const std::vector<std::string>& args, size_t i) {
  return i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-';
}

// Only these three options consume the following argument; both command-line passes use this so
// they step over values the same way.
bool TakesValue(const std::string& option) {
  return option == "-regkey" || option == "-groupdir" || option == "-delaystart";
}

// Accepts an optional sign followed by decimal digits and nothing else. The digit check after the
// sign rejects leading spaces and a lone "+" that strtoll would skip or read as 0, and end must
// reach the terminator so "12x" fails. Twenty characters fit a sign plus the 19 digits of the
// largest int64 value; errno catches anything beyond long long.
bool ParseWhole(std::string_view text, int64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  // Copied because a string_view need not be null-terminated and strtoll reads up to a terminator.
  std::string s(text);
  const char* p = s.c_str();
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

// Built once on first call. Its order is the order Load reads and Capture queues values, which
// matters for the password entry, whose position Capture records. The ranges here, such as
// numthreads 1 to 10, are what SetByName enforces.
const std::vector<TConfiguration::TSettingInfo>& TConfiguration::StoredSettings() {
  static const std::vector<TSettingInfo> settings = {
      TextSetting("hostname", &C::hostname),
      TextSetting("username", &C::username),
      {"password", K::kPassword, nullptr, &C::password, nullptr, 0, 0},
      TextSetting("groupDir", &C::groupDir),
      TextSetting("workDir", &C::workDir),
      TextSetting("downloadDir", &C::downloadDir),
      TextSetting("reqsubjtemplate", &C::reqSubjTemplate),
      TextSetting("reqbodytemplate", &C::reqBodyTemplate),
      TextSetting("sigtemplate", &C::sigTemplate),
      TextSetting("lastAttachDir", &C::lastAttachDir),
      TextSetting("extBlackCustom", &C::extBlackCustom),
      Flag("extBlackCustomEnable", &C::extBlackCustomEnable),
      Flag("sendauthonconnect", &C::sendAuthOnConnect),
      Flag("usessl", &C::useSsl),
      IntSetting("numthreads", &C::numThreads, 1, 10),
      IntSetting("numpostthreads", &C::numPostThreads, 1, 5),
      Flag("autopopuperrors", &C::autoPopupErrors),
      IntSetting("retrycount", &C::retryCount, 0, 100),
      IntSetting("multiLPP", &C::multiLpp, 30, 32000),
      Flag("autoConnectMultiPost", &C::autoConnectMultiPost),
      TextSetting("postEncoding", &C::postEncoding),
      IntSetting("connectretrycount", &C::connectRetryCount, 0, 100),
      IntSetting("connectdelay", &C::connectDelay, 0, 60),
      Flag("continuevalerrors", &C::continueValErrors),
      Flag("recycle", &C::recycle),
      Flag("postProcess", &C::postProcess),
      Flag("postUnpack", &C::postUnpack),
      Flag("postDeleteAfter", &C::postDeleteAfter),
      Flag("intNzb", &C::intNzb),
      Flag("intJpg", &C::intJpg),
      Flag("intGif", &C::intGif),
      Flag("intBmp", &C::intBmp),
      Flag("intNfo", &C::intNfo),
      Flag("intPng", &C::intPng),
      Flag("intWebp", &C::intWebp),
      Flag("enablelimitheaderspergroup", &C::limitHeadersEnabled),
      IntSetting("limitheaderspergroup", &C::limitHeadersPerGroup, 0, INT_MAX),
      DoubleSetting("delayStartRememberTime", &C::delayStartRememberTime),
      IntSetting("delayStartRememberMinutes", &C::delayStartRememberMinutes, 0, INT_MAX),
      IntSetting("delayStartRemember", &C::delayStartRemember, 0, INT_MAX),
      Flag("warnIncomplete", &C::warnIncomplete),
      Flag("deleteIncomplete", &C::deleteIncomplete),
      Flag("chooserHideIncomplete", &C::chooserHideIncomplete),
      Flag("chooserMinSizeEnable", &C::chooserMinSizeEnable),
      IntSetting("chooserMinSize", &C::chooserMinSize, 0, 2000000000),
      Flag("chooserMaxSizeEnable", &C::chooserMaxSizeEnable),
      IntSetting("chooserMaxSize", &C::chooserMaxSize, 0, 2000000000),
      Flag("privChooser", &C::privChooser),
      Flag("privFrom", &C::privFrom),
      Flag("privSubject", &C::privSubject),
      Flag("privAddGroup", &C::privAddGroup),
      Flag("privGlobalSearch", &C::privGlobalSearch),
      Flag("privHistory", &C::privHistory),
      Flag("savedebuglog", &C::saveDebugLog),
      IntSetting("classifyMode", &C::classifyMode, 0, 2),
      IntSetting("skin", &C::skin, -1, 4),
      Flag("savemainsize", &C::saveMainSize),
      Flag("savemainpos", &C::saveMainPos),
      Flag("savegrouplistcol", &C::saveGroupListCol),
      Flag("savechoosercol", &C::saveChooserCol),
      Flag("savequeuecol", &C::saveQueueCol),
      Flag("tlsverify", &C::tlsVerify),
      TextSetting("tlscafile", &C::tlsCaFile),
      TextSetting("servername", &C::serverName),
      IntSetting("maxconnections", &C::maxConnections, 1, kMaxTotalConnections),
      TextSetting("completeDir", &C::completeDir),
      TextSetting("watchDir", &C::watchDir),
      TextSetting("apiBind", &C::apiBind),
      IntSetting("apiPort", &C::apiPort, 1, 65535),
      Flag("desktopApi", &C::desktopApi),
  };
  return settings;
}

// Linear search using NamesEqual; returns a pointer into the static table, which lives for the
// whole program, or nullptr when no key matches.
const TConfiguration::TSettingInfo* TConfiguration::FindSetting(std::string_view key) {
  for (const auto& s : StoredSettings())
    if (NamesEqual(s.key, key)) return &s;
  return nullptr;
}

// Defaults each path to a file or folder under programDir. Load later overwrites those that are
// stored settings (groupDir, workDir, downloadDir, completeDir, lastAttachDir), while
// blacklistPath, newsrcPath, queuePath, historyPath and abortedLogDir stay derived from
// programDir.
TConfiguration::TConfiguration(TSettingsStore& store, std::string dir, TSecretStore* secrets)
    : programDir(CutText(dir)), store_(store), secrets_(secrets) {
  blacklistPath = ProgramPath("blacklist.txt");
  newsrcPath = ProgramPath("newsrc.txt");
  queuePath = ProgramPath("queue.txt");
  historyPath = ProgramPath("history.txt");
  groupDir = ProgramPath("groups");
  workDir = ProgramPath("work");
  abortedLogDir = ProgramPath("aborted_logs");
  downloadDir = ProgramPath("download");
  completeDir = ProgramPath("complete");
  lastAttachDir = programDir;
  while (lastAttachDir.size() > 1 && lastAttachDir.back() == '/') lastAttachDir.pop_back();
  // Publishing here means a snapshot exists even before Load runs.
  Publish();
}

// Copies the fields that connection and worker code read into one TConfigSnapshot and hands it to
// published_ as a single object. Servers go in as AllServers, main server first. Any change those
// readers must see needs a Publish afterwards.
void TConfiguration::Publish() {
  TConfigSnapshot s;
  s.hostname = hostname;
  s.username = username;
  s.password = password;
  s.sendAuthOnConnect = sendAuthOnConnect;
  s.useSsl = useSsl;
  s.tlsVerify = tlsVerify;
  s.tlsCaFile = tlsCaFile;
  s.socketTimeout = socketTimeout;
  s.numThreads = numThreads;
  s.numPostThreads = numPostThreads;
  s.retryCount = retryCount;
  s.connectRetryCount = connectRetryCount;
  s.connectDelay = connectDelay;
  s.limitHeadersEnabled = limitHeadersEnabled;
  s.limitHeadersPerGroup = limitHeadersPerGroup;
  s.continueValErrors = continueValErrors;
  s.autoPopupErrors = autoPopupErrors;
  s.workDir = workDir;
  s.abortedLogDir = abortedLogDir;
  s.downloadDir = downloadDir;
  s.classifyMode = classifyMode;
  s.deleteIncomplete = deleteIncomplete;
  s.recycle = recycle;
  s.postProcess = postProcess;
  s.postUnpack = postUnpack;
  s.postDeleteAfter = postDeleteAfter;
  s.saveDebugLog = saveDebugLog;
  // Includes the main server built from the top-level fields, so the snapshot's server list is
  // never empty.
  s.servers = AllServers();
  s.maxConnections = maxConnections;
  published_.Publish(std::move(s));
}

TConfiguration::~TConfiguration() = default;

// Truncates to kMaxText characters; text read from the store or the command line passes through
// here before it is kept.
std::string TConfiguration::CutText(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kMaxText)));
}

std::string TConfiguration::ProgramPath(std::string_view name) const {
  return CutText(JoinPath(programDir, name));
}

// Shortens the name so that regKey plus "\groups" still fits in kMaxText; groupsKey is always
// regKey with that suffix.
void TConfiguration::SetRegKey(std::string_view name) {
  static constexpr std::string_view kGroups = "\\groups";
  regKey = std::string(name.substr(0, std::min(name.size(), kMaxText - kGroups.size())));
  groupsKey = regKey + std::string(kGroups);
}

// Called from Load with the open settings key. With no secret store, or one that keeps secrets in
// the settings file, the password is an ordinary string value. Otherwise the secret store is read
// first, and savedSecret_ records what it holds so SavePassword can skip rewriting an unchanged
// password.
void TConfiguration::LoadPassword(TSettingsKey& key) {
  std::lock_guard guard(saveMutex_);
  if (!secrets_ || secrets_->InSettingsFile()) {
    password = CutText(ReadString(key, "password", password));
    return;
  }
  std::string secret;
  if (secrets_->Read(regKey, "password", &secret)) {
    password = CutText(secret);
    savedSecret_ = password;
    savedSecretKnown_ = true;
  }
  // A password left in the settings file (from a run without the desktop
  // store) moves into the desktop store and leaves the file.
  TSettingsValue v;
  // createdNew means the key was just made and holds no old value; only a string-typed value is
  // moved.
  if (!key.createdNew && key.store && key.store->GetValue(key.path, "password", &v) &&
      v.type == TValueType::kSz) {
    // A password already found in the secret store wins, and the copy in the file is then only
    // deleted.
    if (!savedSecretKnown_) {
      password = CutText(v.data);
      // An empty password needs no write. If the write fails, savedSecretKnown_ stays false and
      // the value stays in the file instead of being lost.
      if (password.empty() || secrets_->Write(regKey, "password", password)) {
        savedSecret_ = password;
        savedSecretKnown_ = true;
      }
    }
    if (savedSecretKnown_) key.store->DeleteValue(key.path, "password");
  }
}

// Takes saveMutex_ because savedSecret_ and savedSecretKnown_ are shared with WriteCaptured, which
// calls the three-argument form under the same lock.
bool TConfiguration::SavePassword(TSettingsKey& key) {
  std::lock_guard guard(saveMutex_);
  return SavePassword(key, regKey, password);
}

// Caller must hold saveMutex_. An empty password erases the stored secret rather than writing an
// empty one. A failed write leaves savedSecret_ unchanged, so the next save tries again.
bool TConfiguration::SavePassword(TSettingsKey& key, const std::string& regKeyName, const std::string& text) {
  const std::string secret = CutText(text);
  if (!secrets_ || secrets_->InSettingsFile()) {
    WriteString(key, "password", secret);
    return true;
  }
  // Skips the secret store when it is known to hold this exact text; saving twice with no password
  // change touches it once.
  if (savedSecretKnown_ && savedSecret_ == secret) return true;
  const bool ok = secret.empty() ? secrets_->Erase(regKeyName, "password")
                                 : secrets_->Write(regKeyName, "password", secret);
  if (ok) {
    savedSecret_ = secret;
    savedSecretKnown_ = true;
  } else {
    std::fprintf(stderr, "quillet: the password could not be stored in the %s\n", secrets_->Name());
  }
  return ok;
}

// Reads each table entry with the current field as the default, so a key missing from the store
// keeps the constructor's value. regKey must be set first because it picks the store path. Servers
// are read after the main fields because LoadServers compares their names against serverName.
void TConfiguration::Load() {
  TSettingsKey key = OpenSettings(store_, regKey);
  for (const auto& s : StoredSettings()) {
    switch (s.kind) {
      case TKind::kInt:
        this->*s.intField = ReadInt(key, s.key, this->*s.intField);
        break;
      case TKind::kText:
        this->*s.textField = CutText(ReadString(key, s.key, this->*s.textField));
        break;
      case TKind::kDouble:
        this->*s.doubleField = ReadDouble(key, s.key, this->*s.doubleField);
        break;
      case TKind::kPassword:
        LoadPassword(key);
        break;
    }
  }
  CloseSettings(key);
  LoadServers();
  // Cleared first so a second Load replaces the set instead of merging into it.
  extBlack.Clear();
  LoadStringSet(store_, regKey, "extBlack", extBlack);
  loaded = 1;
  // The snapshot then carries the loaded values and servers.
  Publish();
}

// Writes one entry through an open key. Only the password kind can report failure here, from the
// secret store; it also takes saveMutex_.
bool TConfiguration::WriteSetting(TSettingsKey& key, const TSettingInfo& s) {
  switch (s.kind) {
    case TKind::kInt:
      WriteInt(key, s.key, this->*s.intField);
      return true;
    case TKind::kText:
      WriteString(key, s.key, CutText(this->*s.textField));
      return true;
    case TKind::kDouble:
      WriteDouble(key, s.key, this->*s.doubleField);
      return true;
    case TKind::kPassword:
      return SavePassword(key);
  }
  return false;
}

// Publishes first so running code uses the values being saved, then captures and writes in one
// step.
bool TConfiguration::Save() {
  Publish();
  return WriteCaptured(Capture());
}

// Builds a detached image. Values are collected by issuing writes on a TSettingsKey that is marked
// opened and never closed, so they only collect in key.pending. The password is kept out of that
// list; passwordAt records how many values came before it, so WriteCaptured can restore table
// order. Each call takes the next sequence number from captured_.
TConfiguration::TSaveImage TConfiguration::Capture() const {
  TSaveImage image;
  image.sequence = ++captured_;
  image.regKey = regKey;
  // The values as a write handle would queue them, taken before they reach
  // the store.
  TSettingsKey key;
  key.store = &store_;
  key.path = regKey;
  key.opened = true;
  for (const auto& s : StoredSettings()) {
    switch (s.kind) {
      case TKind::kInt:
        WriteInt(key, s.key, this->*s.intField);
        break;
      case TKind::kText:
        WriteString(key, s.key, CutText(this->*s.textField));
        break;
      case TKind::kDouble:
        WriteDouble(key, s.key, this->*s.doubleField);
        break;
      case TKind::kPassword:
        image.password = CutText(password);
        image.passwordAt = key.pending.size();
        break;
    }
  }
  // Takes the queued values and then detaches the handle, leaving it with nothing to apply.
  image.values = std::move(key.pending);
  key.pending.clear();
  key.opened = false;
  key.store = nullptr;
  // The cast is needed because Capture is const and Texts is called on extBlack.
  image.extBlack = const_cast<TStringManager&>(extBlack).Texts();
  CopyPrivacySettings(image);
  image.servers = servers;
  return image;
}

// Writes an image under saveMutex_. An image whose sequence is below written_ is older than one
// already saved and is dropped as a success, while sequence 0 skips the ordering check. If images
// 5 then 4 arrive, 5 is written and 4 returns true untouched; a second image 5 is written again.
bool TConfiguration::WriteCaptured(const TSaveImage& image) {
  std::lock_guard guard(saveMutex_);
  if (image.sequence != 0 && image.sequence < written_) return true;
  if (image.sequence != 0) written_ = image.sequence;
  TSettingsKey key = OpenSettings(store_, image.regKey);
  // Splits the queued values at passwordAt so the password is written at its place in the table,
  // between the values before and after it. Clamping to values.size() keeps the split inside the
  // vector.
  const size_t at = std::min(image.passwordAt, image.values.size());
  key.pending.assign(image.values.begin(), image.values.begin() + static_cast<std::ptrdiff_t>(at));
  const bool written = SavePassword(key, image.regKey, image.password);
  key.pending.insert(key.pending.end(), image.values.begin() + static_cast<std::ptrdiff_t>(at),
                     image.values.end());
  // With &&, SaveServers runs only if the close and the password succeeded. The extBlack set and
  // the privacy clean-up run either way and do not affect the result.
  const bool ok = CloseSettings(key) && written && SaveServers(image.regKey, image.servers);
  SaveStringSet(store_, image.regKey, "extBlack", image.extBlack);
  PrivacyCleanUp(image);
  return ok;
}

// Writes a single setting with its own open and close; it takes no lock itself, but a password
// entry's SavePassword does.
bool TConfiguration::SaveOne(const TSettingInfo& s) {
  TSettingsKey key = OpenSettings(store_, regKey);
  const bool written = WriteSetting(key, s);
  return CloseSettings(key) && written;
}

// ---- Servers ---------------------------------------------------------------

namespace {

// Each extra server's record is its own subkey; regKey "Q" and name "alt" give "Q\servers\alt".
std::string ServerKey(const std::string& regKeyName, const std::string& name) {
  return regKeyName + "\\servers\\" + name;
}

}  // namespace

// Server 1 has no record of its own: it is assembled from the top-level fields, with level 0 and
// not optional.
TServerConfig TConfiguration::MainServer() const {
  TServerConfig s;
  s.name = serverName;
  s.host = hostname;
  s.port = 0;
  s.useSsl = useSsl;
  s.tlsCaFile = tlsCaFile;
  s.username = username;
  s.password = password;
  s.connections = numThreads;
  s.level = 0;
  s.optional = 0;
  return s;
}

// The main server comes first, matching FindServer's index 0 and the order SetServers expects.
std::vector<TServerConfig> TConfiguration::AllServers() const {
  std::vector<TServerConfig> all;
  all.reserve(servers.size() + 1);
  all.push_back(MainServer());
  all.insert(all.end(), servers.begin(), servers.end());
  return all;
}

// Returns the index in AllServers order: 0 for the main server, i+1 for servers[i], or -1 when the
// name matches nothing.
int TConfiguration::FindServer(std::string_view name) const {
  if (NamesEqual(serverName, name)) return 0;
  for (size_t i = 0; i < servers.size(); ++i)
    if (NamesEqual(servers[i].name, name)) return static_cast<int>(i) + 1;
  return -1;
}

// Checks the whole list before changing anything, so a refused list leaves every field as it was.
// all[0] becomes the top-level main-server fields and the rest replaces servers. It neither saves
// nor publishes; SaveServerSettings does both.
bool TConfiguration::SetServers(const std::vector<TServerConfig>& all, std::string* error) {
  const auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (all.empty()) return fail("server 1 cannot be removed");
  if (all.size() > static_cast<size_t>(kMaxExtraServers) + 1)
    return fail("at most " + std::to_string(kMaxExtraServers + 1) + " servers");
  int total = 0;
  // Each server is checked by ServerProblem against all the others, so a clash between two entries
  // is found from either side.
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<TServerConfig> others;
    for (size_t j = 0; j < all.size(); ++j)
      if (j != i) others.push_back(all[j]);
    TServerConfig checked = all[i];
    // Server 1 may have no host yet: an account not set up.
    if (i == 0 && checked.host.empty()) checked.host = "localhost";
    if (std::string why = ServerProblem(checked, others); !why.empty()) return fail(why);
    total += all[i].connections;
  }
  const TServerConfig& main = all[0];
  // The main server needs at least numPostThreads connections, and at least 1; numPostThreads 3
  // with main.connections 2 is refused.
  if (main.connections < std::max(1, numPostThreads))
    return fail("server 1 needs at least " + std::to_string(std::max(1, numPostThreads)) +
                " connection(s) (numthreads cannot be below numpostthreads)");
  if (main.level != 0) return fail("server 1 is the main server: its level is 0");
  // total counts every server's connections, main included; 4 + 2 + 3 = 9 against a maxConnections
  // of 8 fails.
  if (total > maxConnections)
    return fail("the servers' connections (" + std::to_string(total) + ") exceed maxconnections (" +
                std::to_string(maxConnections) + ")");
  serverName = main.name;
  hostname = main.HostSpec();
  useSsl = main.useSsl;
  tlsCaFile = main.tlsCaFile;
  username = main.username;
  password = main.password;
  numThreads = main.connections;
  servers.assign(all.begin() + 1, all.end());
  return true;
}

// Saves the seven main-server settings one by one, then the extra servers under saveMutex_.
// Publish comes first, so workers use the new servers even if a write fails.
bool TConfiguration::SaveServerSettings() {
  Publish();
  bool ok = true;
  for (const char* name : {"servername", "hostname", "username", "password", "usessl", "tlscafile", "numthreads"}) {
    const TSettingInfo* s = FindSetting(name);
    // ok is placed last so a failed setting does not stop the remaining ones from being saved.
    ok = s != nullptr && SaveOne(*s) && ok;
  }
  std::lock_guard guard(saveMutex_);
  return SaveServers(regKey, servers) && ok;
}

// Rebuilds servers from the store: the names list first, then each name's record, up to
// kMaxExtraServers. It holds saveMutex_ while reading because it fills savedServerSecrets_, which
// SaveServers also uses. Stored values are clamped: port 0 to 65535, connections 0 to
// kMaxServerConnections (default 2), level 0 to kMaxServerLevel (default 1).
void TConfiguration::LoadServers() {
  servers.clear();
  const std::string listKey = regKey + "\\servers";
  // A settings folder without servers stays as it is: nothing is seeded.
  if (!store_.KeyExists(listKey)) return;
  std::vector<std::string> names;
  LoadStringSet(store_, regKey, "servers", names);
  std::lock_guard guard(saveMutex_);
  for (const std::string& name : names) {
    if (static_cast<int>(servers.size()) >= kMaxExtraServers) break;
    const std::string path = ServerKey(regKey, name);
    // A listed name with no record of its own is skipped.
    if (!store_.KeyExists(path)) continue;
    TSettingsKey key = OpenSettings(store_, path);
    TServerConfig s;
    s.name = CutText(name);
    s.host = CutText(ReadString(key, "host", ""));
    s.port = std::clamp(ReadInt(key, "port", 0), 0, 65535);
    s.useSsl = ReadInt(key, "usessl", 0) != 0 ? 1 : 0;
    s.tlsCaFile = CutText(ReadString(key, "tlscafile", ""));
    s.username = CutText(ReadString(key, "username", ""));
    s.connections = std::clamp(ReadInt(key, "connections", 2), 0, kMaxServerConnections);
    s.level = std::clamp(ReadInt(key, "level", 1), 0, kMaxServerLevel);
    s.optional = ReadInt(key, "optional", 0) != 0 ? 1 : 0;
    if (!secrets_ || secrets_->InSettingsFile()) {
      s.password = CutText(ReadString(key, "password", ""));
    } else {
      std::string secret;
      if (secrets_->Read(path, "password", &secret)) {
        s.password = CutText(secret);
        savedServerSecrets_.emplace_back(path, s.password);
      }
    }
    CloseSettings(key);
    // Two entries of one name (a hand-edited file): the first counts.
    bool taken = NamesEqual(s.name, serverName);
    for (const TServerConfig& o : servers) taken = taken || NamesEqual(o.name, s.name);
    // An entry with the main server's name or with no name is dropped as well.
    if (!taken && !s.name.empty()) servers.push_back(std::move(s));
  }
  // Records the names just loaded, so the next SaveServers knows which records to delete.
  savedServerNames_.clear();
  for (const TServerConfig& s : servers) savedServerNames_.push_back(s.name);
}

// Writes each server's record, then the names list, then deletes the records and secrets of names
// that were known at the last load or save but are absent now.
bool TConfiguration::SaveServers(const std::string& regKeyName, const std::vector<TServerConfig>& list) {
  // Call with saveMutex_ held.
  const std::string listKey = regKeyName + "\\servers";
  // A setup that never had extra servers is left alone, so no empty servers key is created.
  if (list.empty() && savedServerNames_.empty() && !store_.KeyExists(listKey)) return true;
  bool ok = true;
  std::vector<std::string> names;
  for (const TServerConfig& s : list) {
    names.push_back(s.name);
    const std::string path = ServerKey(regKeyName, s.name);
    TSettingsKey key = OpenSettings(store_, path);
    WriteString(key, "host", CutText(s.host));
    WriteInt(key, "port", s.port);
    WriteInt(key, "usessl", s.useSsl);
    WriteString(key, "tlscafile", CutText(s.tlsCaFile));
    WriteString(key, "username", CutText(s.username));
    WriteInt(key, "connections", s.connections);
    WriteInt(key, "level", s.level);
    WriteInt(key, "optional", s.optional);
    const std::string secret = CutText(s.password);
    if (!secrets_ || secrets_->InSettingsFile()) {
      WriteString(key, "password", secret);
    } else {
      auto it = std::find_if(savedServerSecrets_.begin(), savedServerSecrets_.end(),
                             [&path](const auto& p) { return p.first == path; });
      // The secret store is written only when this path's password differs from what it is known
      // to hold; on success the remembered copy is added or updated.
      if (it == savedServerSecrets_.end() || it->second != secret) {
        const bool done = secret.empty() ? secrets_->Erase(path, "password") : secrets_->Write(path, "password", secret);
        if (done) {
          if (it == savedServerSecrets_.end()) {
            savedServerSecrets_.emplace_back(path, secret);
          } else {
            it->second = secret;
          }
        } else {
          std::fprintf(stderr, "quillet: the password of server %s could not be stored in the %s\n", s.name.c_str(),
                       secrets_->Name());
          ok = false;
        }
      }
    }
    ok = CloseSettings(key) && ok;
  }
  // The list first, so a reader never meets a name without its record...
  TSettingsKey listHandle = OpenSettings(store_, listKey);
  // Queues deletion of the old numbered entries above the new count, capped at 64; an old count of
  // 5 with 3 names deletes entries "3" and "4".
  const int32_t oldCount = ReadInt(listHandle, "count", 0);
  for (int32_t i = static_cast<int32_t>(names.size()); i < oldCount && i < 64; ++i) {
    listHandle.pending.push_back(TSettingsChange{std::to_string(i), true, {}});
  }
  CloseSettings(listHandle);
  SaveStringSet(store_, regKeyName, "servers", names);
  // ...then the records of servers no longer there, and their passwords.
  for (const std::string& old : savedServerNames_) {
    bool kept = false;
    for (const std::string& n : names) kept = kept || NamesEqual(n, old);
    if (kept) continue;
    const std::string path = ServerKey(regKeyName, old);
    DeleteSettingsKey(store_, path);
    if (secrets_ && !secrets_->InSettingsFile()) {
      secrets_->Erase(path, "password");
      std::erase_if(savedServerSecrets_, [&path](const auto& p) { return p.first == path; });
    }
  }
  savedServerNames_ = names;
  return ok;
}

// Copies the privacy flags and the history path so clean-up can run from an image without reading
// live fields.
void TConfiguration::CopyPrivacySettings(TSaveImage& image) const {
  image.privChooser = privChooser;
  image.privFrom = privFrom;
  image.privSubject = privSubject;
  image.privGlobalSearch = privGlobalSearch;
  image.privAddGroup = privAddGroup;
  image.privHistory = privHistory;
  image.historyPath = historyPath;
}

// Runs the clean-up at once against the current fields, with regKey as the base.
void TConfiguration::PrivacyCleanUp() {
  TSaveImage image;
  image.regKey = regKey;
  CopyPrivacySettings(image);
  PrivacyCleanUp(image);
}

// Each flag that is 0 deletes that item's remembered entries. Add-group search also erases values
// searchhistory0 to searchhistory15 directly under regKey, and a cleared history flag unlinks the
// history file.
void TConfiguration::PrivacyCleanUp(const TSaveImage& image) {
  const std::string base = image.regKey + "\\";
  if (!image.privChooser) DeleteSettingsKey(store_, base + "comboboxchoosersearch");
  if (!image.privFrom) DeleteSettingsKey(store_, base + "writer_from_combo");
  if (!image.privSubject) DeleteSettingsKey(store_, base + "write_subj_combo");
  if (!image.privGlobalSearch) DeleteSettingsKey(store_, base + "comboboxchoosersearch_global");
  if (!image.privAddGroup) {
    DeleteSettingsKey(store_, base + "comboboxgroupsearch");
    std::vector<TSettingsChange> erase;
    for (int i = 0; i < 16; ++i)
      erase.push_back(TSettingsChange{"searchhistory" + std::to_string(i), true, {}});
    store_.Apply(image.regKey, erase, false);
  }
  if (!image.privHistory) unlink(image.historyPath.c_str());
}

// Runs before Load: only -regkey acts here, because it chooses which settings are read; the value
// after each value-taking option is stepped over.
void TConfiguration::ParseCommandLineFirst(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string o = OptionName(args[i]);
    if (!TakesValue(o) || !HasValue(args, i)) continue;
    if (o == "-regkey") SetRegKey(args[i + 1]);
    ++i;
  }
}

// Runs after Load, so command-line values override stored ones. -regkey's value is stepped over
// here like the others, and any other argument not starting with '-' becomes startFile, with the
// last one winning.
void TConfiguration::ParseCommandLineSecond(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string o = OptionName(arg);
    if (o == "-autostart") {
      autoStart = 1;
    } else if (TakesValue(o)) {
      if (!HasValue(args, i)) continue;  // an option without its value does nothing
      const std::string& value = args[++i];
      if (o == "-groupdir") {
        groupDir = CutText(value);
      } else if (o == "-delaystart") {
        long minutes = std::strtol(value.c_str(), nullptr, 10);
        // strtol gives 0 for text that is not a number. Minutes are clamped to 0 through ten
        // 366-day years (5,270,400). The time is counted in days, so 90 minutes adds 0.0625.
        minutes = std::clamp(minutes, 0L, 60L * 24 * 366 * 10);
        delayStartTime = NowLocalDateTime() + static_cast<double>(minutes) / 1440.0;
      }
    } else if (!arg.empty() && arg[0] != '-') {
      startFile = CutText(arg);
    }
  }
}

// Only these three folders are created at start-up; completeDir and watchDir are created when set
// through SetByName.
void TConfiguration::MakeDirectories() {
  MakeDirs(groupDir);
  MakeDirs(workDir);
  MakeDirs(downloadDir);
}

// Deletes leftover files whose name ends in ".msg", compared after LowerName, from workDir.
// Directories are never removed, and lstat means a symlink with that ending is unlinked itself
// rather than followed.
void TConfiguration::CleanWorkDir() {
  DIR* d = opendir(workDir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 4 || LowerName(name.substr(name.size() - 4)) != ".msg") continue;
    const std::string path = JoinPath(workDir, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
  }
  closedir(d);
}

bool TConfiguration::IsExtBlacklisted(std::string_view ext) {
  // Contains() through Find() counts a reference; the set's users do not rely on it.
  return extBlack.Contains(LowerName(ext));
}

// Keeps one entry per extension: Intern runs only when Find misses.
void TConfiguration::SetExtBlacklisted(std::string_view ext, bool on) {
  const std::string lower = LowerName(ext);
  if (on) {
    if (!extBlack.Find(lower)) extBlack.Intern(lower);
  } else {
    extBlack.Remove(lower, true);
  }
}

// Gives the current value as text; SetMany uses it to restore values. Doubles use ten significant
// digits, so 0.1234567890123 becomes "0.123456789".
std::string TConfiguration::ValueText(const TSettingInfo& s) const {
  switch (s.kind) {
    case TKind::kInt:
      return std::to_string(this->*s.intField);
    case TKind::kText:
    case TKind::kPassword:
      return this->*s.textField;
    case TKind::kDouble: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.10g", this->*s.doubleField);
      return buf;
    }
  }
  return {};
}

namespace {

// The four folders that must be full paths and are created when set. watchDir is checked
// separately because it may be empty.
bool IsFolderSetting(const TConfiguration::TSettingInfo& s) {
  return s.textField == &C::groupDir || s.textField == &C::workDir || s.textField == &C::downloadDir ||
         s.textField == &C::completeDir;
}

// Why the folder cannot be used; creates it with its parents when missing.
std::string FolderProblem(const std::string& path) {
  // "data" is refused for not starting with /. errno is cleared first so a failure that sets none
  // is reported as ENOTDIR.
  if (path.empty()) return "no folder given";
  if (path[0] != '/') return "\"" + path + "\" is not a full path (it must start with /)";
  errno = 0;
  if (MakeDirs(path)) return {};
  const int err = errno != 0 ? errno : ENOTDIR;
  return "cannot create \"" + path + "\": " + std::strerror(err);
}

}  // namespace

// Checks one value and assigns it only when every check passes, so a refused value leaves the
// field unchanged; nothing is saved or published here.
bool TConfiguration::SetByName(std::string_view key, std::string_view value, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  const TSettingInfo* s = FindSetting(key);
  if (!s) return fail("unknown setting \"" + std::string(key) + "\"");
  switch (s->kind) {
    case TKind::kInt: {
      int64_t v = 0;
      const bool flag = s->min == 0 && s->max == 1;
      const std::string range =
          flag ? "0 or 1" : "a whole number from " + std::to_string(s->min) + " to " + std::to_string(s->max);
      if (!ParseWhole(value, &v) || v < s->min || v > s->max)
        return fail(std::string(s->key) + " must be " + range + " (got \"" + std::string(value) + "\")");
      // numpostthreads may not exceed numthreads, and numthreads may not drop below
      // numpostthreads, so raising both needs numthreads first.
      if (s->intField == &C::numPostThreads && v > numThreads)
        return fail("numpostthreads cannot be above numthreads (" + std::to_string(numThreads) + ")");
      if (s->intField == &C::numThreads && v < numPostThreads)
        return fail("numthreads cannot be below numpostthreads (" + std::to_string(numPostThreads) +
                    "); lower numpostthreads first");
      // Raising numThreads or lowering maxConnections must keep the sum of all connections within
      // the bound. With numThreads 4, extra servers of 2 and 2, and maxConnections 8, setting
      // numthreads to 5 gives 9 and is refused.
      if (s->intField == &C::numThreads || s->intField == &C::maxConnections) {
        int total = s->intField == &C::numThreads ? static_cast<int>(v) : numThreads;
        for (const TServerConfig& o : servers) total += o.connections;
        const int bound = s->intField == &C::maxConnections ? static_cast<int>(v) : maxConnections;
        if (total > bound)
          return fail("the servers' connections (" + std::to_string(total) + ") would exceed maxconnections (" +
                      std::to_string(bound) + ")");
      }
      this->*s->intField = static_cast<int>(v);
      return true;
    }
    case TKind::kText:
    case TKind::kPassword:
      // Text and password values share the length and NUL checks.
      if (value.size() > kMaxText)
        return fail(std::string(s->key) + " is too long: at most " + std::to_string(kMaxText) +
                    " characters");
      if (value.find('\0') != std::string_view::npos)
        return fail(std::string(s->key) + " contains a NUL byte");
      if (s->textField == &C::postEncoding) {
        const std::string lower = LowerName(value);
        if (lower != "uu" && lower != "yenc")
          return fail("postEncoding must be uu or yenc (got \"" + std::string(value) + "\")");
        // Stored lower-case, so "YEnc" is kept as "yenc".
        postEncoding = lower;
        return true;
      }
      if (s->textField == &C::serverName) {
        if (std::string why = ServerNameProblem(value, servers); !why.empty()) return fail("servername: " + why);
      }
      if (s->textField == &C::apiBind && value.empty()) return fail("apiBind: no address given");
      if (s->textField == &C::hostname) {
        // Refused here, where it is entered, rather than at the next connect.
        if (std::string why = HostSpecProblem(value); !why.empty()) return fail("hostname: " + why);
      }
      // The watch folder may be switched off (empty); otherwise it is a folder like the others.
      if (IsFolderSetting(*s) || (s->textField == &C::watchDir && !value.empty())) {
        if (std::string why = FolderProblem(std::string(value)); !why.empty())
          return fail(std::string(s->key) + ": " + why);
      }
      this->*s->textField = std::string(value);
      return true;
    case TKind::kDouble: {
      std::string text(value);
      char* end = nullptr;
      errno = 0;
      // An empty value is refused on its own, since strtod would turn it into 0. Trailing text,
      // range errors, infinity, NaN and negative numbers are all refused.
      const double d = text.empty() ? NAN : std::strtod(text.c_str(), &end);
      if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(d) || d < 0)
        return fail(std::string(s->key) + " must be a number of days, 0 or more (got \"" + text + "\")");
      this->*s->doubleField = d;
      return true;
    }
  }
  return fail("unsupported setting");
}

// Applies several values together. Every key is looked up first, so an unknown key changes
// nothing. If a value is refused, all changes are undone in reverse order from the ValueText
// copies.
bool TConfiguration::SetMany(const std::vector<std::pair<std::string, std::string>>& values, std::string* error) {
  struct TOld {
    const TSettingInfo* s;
    std::string text;
  };
  std::vector<TOld> old;
  for (const auto& [key, value] : values) {
    const TSettingInfo* s = FindSetting(key);
    if (s == nullptr) {
      if (error) *error = "unknown setting \"" + key + "\"";
      return false;
    }
    old.push_back({s, ValueText(*s)});
  }
  auto restore = [&] {
    for (auto it = old.rbegin(); it != old.rend(); ++it) {
      const TSettingInfo& s = *it->s;
      if (s.kind == TKind::kInt) {
        this->*s.intField = static_cast<int>(std::strtol(it->text.c_str(), nullptr, 10));
      } else if (s.kind == TKind::kDouble) {
        this->*s.doubleField = std::strtod(it->text.c_str(), nullptr);
      } else {
        this->*s.textField = it->text;
      }
    }
  };
  // Folders last (they are created when set); the thread counts in the
  // order their pairing allows: a value refused only because of the other
  // one is tried again once the rest is in.
  std::vector<size_t> order;
  for (size_t i = 0; i < values.size(); ++i)
    if (!IsFolderSetting(*old[i].s)) order.push_back(i);
  for (size_t i = 0; i < values.size(); ++i)
    if (IsFolderSetting(*old[i].s)) order.push_back(i);
  std::vector<size_t> waiting;
  std::string why;
  for (size_t i : order) {
    if (!SetByName(values[i].first, values[i].second, &why)) {
      // A refused thread count waits for a retry. Moving numthreads from 2 to 6 and numpostthreads
      // from 1 to 5, given in that reverse order: numpostthreads 5 fails against 2, numthreads 6
      // succeeds, then numpostthreads 5 passes on the retry.
      const bool threads = old[i].s->intField == &C::numThreads || old[i].s->intField == &C::numPostThreads;
      if (!threads) {
        restore();
        if (error) *error = why;
        return false;
      }
      waiting.push_back(i);
    }
  }
  for (size_t i : waiting) {
    if (!SetByName(values[i].first, values[i].second, &why)) {
      restore();
      if (error) *error = why;
      return false;
    }
  }
  return true;
}

// Links each privacy flag to its user-facing name and its settings subkey; history has no subkey
// because it is a file.
const std::vector<TConfiguration::TPrivacyInfo>& TConfiguration::PrivacyItems() {
  static const std::vector<TPrivacyInfo> items = {
      {TPrivacyItem::kChooserSearch, "chooser", &C::privChooser, "comboboxchoosersearch"},
      {TPrivacyItem::kFrom, "from", &C::privFrom, "writer_from_combo"},
      {TPrivacyItem::kSubject, "subject", &C::privSubject, "write_subj_combo"},
      {TPrivacyItem::kAddGroupSearch, "addgroup", &C::privAddGroup, "comboboxgroupsearch"},
      {TPrivacyItem::kGlobalSearch, "globalsearch", &C::privGlobalSearch, "comboboxchoosersearch_global"},
      {TPrivacyItem::kHistory, "history", &C::privHistory, nullptr},
  };
  return items;
}

const TConfiguration::TPrivacyInfo* TConfiguration::FindPrivacyItem(std::string_view name) {
  for (const auto& p : PrivacyItems())
    if (NamesEqual(p.name, name)) return &p;
  return nullptr;
}

// Clears one item at once whatever its flag, unlike PrivacyCleanUp, which clears only items whose
// flag is 0. For add-group search it deletes only the subkey, not the searchhistory values.
void TConfiguration::CleanUpNow(TPrivacyItem item) {
  for (const auto& p : PrivacyItems()) {
    if (p.item != item) continue;
    if (p.subKey != nullptr) {
      DeleteSettingsKey(store_, regKey + "\\" + p.subKey);
    } else if (!historyPath.empty()) {
      unlink(historyPath.c_str());
    }
  }
}

// Builds a ready configuration in the order the rest requires. An explicit regKey comes first, and
// -regkey on the command line overrides it. Load then reads that key, the second pass overrides
// loaded values, folders are created and the final state is published. ProgramDirPath is the
// fallback when EnsureProgramDir returns empty.
std::unique_ptr<TConfiguration> CreateConfiguration(TSettingsStore& store, const std::vector<std::string>& args,
                                                    const std::string& regKey, TSecretStore* secrets) {
  std::string dir = EnsureProgramDir();
  if (dir.empty()) dir = ProgramDirPath();
  auto cfg = std::make_unique<TConfiguration>(store, dir, secrets);
  // Without a caller-supplied store it opens one and keeps ownership in ownedSecrets_. This
  // happens before Load so passwords are read through it.
  if (!secrets) {
    cfg->ownedSecrets_ = OpenSecretStore(TSecretBackend::kAuto, store);
    cfg->secrets_ = cfg->ownedSecrets_.get();
  }
  if (!regKey.empty()) cfg->SetRegKey(regKey);
  cfg->ParseCommandLineFirst(args);
  cfg->Load();
  cfg->ParseCommandLineSecond(args);
  cfg->MakeDirectories();
  cfg->Publish();
  return cfg;
}

}  // namespace quillet
