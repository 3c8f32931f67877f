// TConfiguration: the one settings object of the process. Built from
// defaults, the command line and the settings store, saved back when a
// settings page is confirmed, an account field changes, and at exit. It also
// owns the data-file layout: every data path is built from the program
// directory unless the store or the command line overrides it.
//
// Created once at start-up (CreateConfiguration) over the settings store the
// program made before it. The fields are the main thread's: it reads them and
// edits them in place (a settings page). Other threads read the snapshot
// (common/config_snapshot.h) that Publish() makes of the fields they need.
// Text fields hold at most kMaxText characters: every way in (store,
// command line, the Set* helpers, Save) cuts longer texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/config_snapshot.h"
#include "common/servers.h"
#include "common/string_manager.h"
#include "platform/settings_store.h"

namespace quillet {

class TSecretStore;
class TSettingsStore;
struct TSettingsKey;

class TConfiguration {
 public:
  static constexpr size_t kMaxText = 1023;
  static constexpr const char* kDefaultRegKey = "qlt";

  // Defaults with paths built from programDir (see CreateConfiguration for
  // the whole start-up sequence), read from and saved to store (which
  // outlives the configuration). secrets: where the password lives; nullptr
  // keeps it in the settings store as the value "password".
  TConfiguration(TSettingsStore& store, std::string programDir, TSecretStore* secrets = nullptr);
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;
  ~TConfiguration();

  // --- fields, in the order of the settings table ------------------------
  int loaded = 0;
  TStringManager extBlack{0, 6};  // lower-case extensions hidden by the chooser; subkey "extBlack"
  std::string regKey = kDefaultRegKey;
  std::string groupsKey = std::string(kDefaultRegKey) + "\\groups";
  std::string hostname;  // "hostname": server, optionally ":port"
  std::string username;  // "username"
  std::string password;  // the secret store, or "password" in the settings file
  std::string blacklistPath;
  std::string newsrcPath;
  std::string queuePath;
  std::string historyPath;
  std::string groupDir;  // "groupDir"
  std::string workDir;   // "workDir"
  std::string abortedLogDir;
  std::string downloadDir;                                                     // "downloadDir"
  std::string reqSubjTemplate = "REQ: $SUBJ$";                                 // "reqsubjtemplate"
  std::string reqBodyTemplate = "Please post \"$SUBJ$\". \r\n\r\nThank You!";  // "reqbodytemplate"
  std::string sigTemplate = "--$HANDLE$";                                      // "sigtemplate"
  std::string lastAttachDir;                                                   // "lastAttachDir"
  std::string programDir;
  std::string startFile;       // file named on the command line; empty: none
  std::string extBlackCustom;  // "extBlackCustom"
  int extBlackCustomEnable = 0;
  int sendAuthOnConnect = 1;
  int useSsl = 0;
  int numThreads = 3;
  int numPostThreads = 1;
  int autoPopupErrors = 1;
  int retryCount = 2;
  int multiLpp = 16000;
  int autoStart = 0;
  int autoConnectMultiPost = 1;
  std::string postEncoding = "uu";  // "postEncoding": "uu" or "yenc", how posts encode files
  int connectRetryCount = 16;
  int connectDelay = 1;
  int continueValErrors = 0;
  int recycle = 1;
  // After the download: a finished set is verified/repaired with par2,
  // renamed, joined and unpacked ("postProcess"); its archives unpacked
  // ("postUnpack"); archives and par2 files deleted after a whole success
  // ("postDeleteAfter", to the trash when "recycle" is on).
  int postProcess = 1;
  int postUnpack = 1;
  int postDeleteAfter = 1;
  int socketTimeout = 120;
  int intNzb = 1, intJpg = 1, intGif = 1, intBmp = 1, intNfo = 1;
  // PNG and WebP pictures open in the viewer too.
  int intPng = 1, intWebp = 1;
  int limitHeadersEnabled = 0;
  int limitHeadersPerGroup = 1000000;
  double delayStartTime = 0;  // days since 1899-12-30, local time; 0 = none
  double delayStartRememberTime = 0;
  int delayStartRememberMinutes = 0;
  int delayStartRemember = 0;
  int warnIncomplete = 1;
  int deleteIncomplete = 0;
  int chooserHideIncomplete = 0;
  int chooserMinSizeEnable = 0, chooserMinSize = 0;
  int chooserMaxSizeEnable = 0, chooserMaxSize = 681574400;
  int privChooser = 1;
  int privFrom = 1;
  int privSubject = 1;
  int privAddGroup = 1;
  int privGlobalSearch = 1;
  int privHistory = 1;
  int saveDebugLog = 0;
  int classifyMode = 1;
  int autoExit = 0;
  int autoShutdown = 0;
  int skin = -1;  // -1: the plain look; 0..4 the five looks
  int saveMainSize = 1, saveMainPos = 1;
  int saveGroupListCol = 1, saveChooserCol = 1, saveQueueCol = 1;
  // TLS of the news-server connection.
  int tlsVerify = 1;      // "tlsverify": verify the server certificate and host name
  std::string tlsCaFile;  // "tlscafile": extra trusted CA file; empty: none
  // Several news servers: server 1 is the account above, named "servername";
  // the servers after it are kept below the subkey "servers" (their names
  // as a list, one subkey per server, passwords in the secret store).
  std::string serverName = "main";              // "servername"
  int maxConnections = kDefaultMaxConnections;  // "maxconnections": all servers together
  std::vector<TServerConfig> servers;           // the servers after server 1, in order
  // The service that media managers drive over HTTP (quillet-cli serve, and
  // the desktop program with "desktopApi" on): where finished jobs go
  // ("completeDir", one subfolder per category and job), the watch folder
  // ("watchDir", empty: none), the address and port it answers on.
  std::string completeDir;            // "completeDir"
  std::string watchDir;               // "watchDir"
  std::string apiBind = "127.0.0.1";  // "apiBind"
  int apiPort = 8080;                 // "apiPort"
  int desktopApi = 0;                 // "desktopApi"

  // --- operations ----------------------------------------------------------
  // regKey = name, groupsKey = name + "\groups" (name cut so both fit).
  void SetRegKey(std::string_view name);
  // Reads every stored field from the key regKey (read-or-seed) and the
  // extension set; sets loaded; publishes.
  void Load();
  // Writes every stored field and the extension set, then the privacy
  // clean-up; publishes (a saved edit is a confirmed one). False when the
  // store could not be written.
  bool Save();
  // A save taken in two steps, so the writing can happen off the main
  // thread: Capture (main thread) copies what Save writes; WriteCaptured
  // (any thread; writes take turns) writes it with the privacy clean-up.
  // Save() is Publish, then WriteCaptured(Capture()).
  // A copy taken before one already written is not written (the store
  // holds newer values then).
  struct TSaveImage {
    uint64_t sequence = 0;  // order of capture
    std::string regKey;
    std::vector<TSettingsChange> values;  // every stored setting but the password
    std::string password;
    size_t passwordAt = 0;  // where the password goes among the values (settings-file store)
    std::vector<std::string> extBlack;
    int privChooser = 1, privFrom = 1, privSubject = 1, privGlobalSearch = 1, privAddGroup = 1,
        privHistory = 1;
    std::string historyPath;
    std::vector<TServerConfig> servers;  // the servers after server 1
  };
  TSaveImage Capture() const;
  bool WriteCaptured(const TSaveImage& image);
  // Main thread: makes the current field values what other threads read,
  // all at once. Call it after editing the fields (Load and Save do).
  void Publish();
  // Any thread: the snapshot published last.
  TConfigSnapshotPtr Snapshot() const { return published_.Current(); }
  // What workers and controllers are handed to read the snapshot through.
  const TConfigPublisher& Published() const { return published_; }
  // First pass: "-regkey NAME". args are the arguments after the program name.
  void ParseCommandLineFirst(const std::vector<std::string>& args);
  // Second pass: -autostart, -groupdir DIR, -delaystart MINUTES, start file.
  void ParseCommandLineSecond(const std::vector<std::string>& args);
  // Creates groupDir, workDir and downloadDir with their parents.
  void MakeDirectories();
  // Deletes the "*.msg" files left in workDir by an interrupted run. Only
  // for the process that holds the data folder's lock.
  void CleanWorkDir();
  // The privacy clean-up that ends every Save.
  void PrivacyCleanUp();

  bool IsExtBlacklisted(std::string_view ext);
  void SetExtBlacklisted(std::string_view ext, bool on);

  // programDir + "/" + name (no doubled separator).
  std::string ProgramPath(std::string_view name) const;
  // Cuts text to kMaxText characters.
  static std::string CutText(std::string_view text);
  // field = CutText(value).
  static void SetText(std::string& field, std::string_view value) { field = CutText(value); }

  TSettingsStore& Store() const { return store_; }
  TSecretStore* Secrets() const { return secrets_; }
  void SetSecrets(TSecretStore* secrets) { secrets_ = secrets; }

  // --- servers ------------------------------------------------------------
  // Server 1 as a server record (its host, user, password, TLS, CA file and
  // connections are the account's).
  TServerConfig MainServer() const;
  // Every server, server 1 first.
  std::vector<TServerConfig> AllServers() const;
  // Index into AllServers of the server of that name (any case), or -1.
  int FindServer(std::string_view name) const;
  // Replaces every server at once (server 1 first): each record checked
  // against the others and the connections against maxConnections. Server
  // 1's record goes into the account fields. False with the reason; nothing
  // changes then. The caller saves.
  bool SetServers(const std::vector<TServerConfig>& all, std::string* error);
  // Writes what the servers are made of (server 1's account values, the
  // other servers, their passwords) and nothing else, so other settings
  // another process changed meanwhile stay. Publishes first.
  bool SaveServerSettings();

  // --- the stored settings, by value name --------------------------------
  enum class TKind { kInt, kText, kDouble, kPassword };
  struct TSettingInfo {
    const char* key;  // value name in the store
    TKind kind;
    int TConfiguration::*intField;
    std::string TConfiguration::*textField;
    double TConfiguration::*doubleField;
    int64_t min, max;  // range of an int setting (checked by SetByName)
  };
  // Every stored setting, in the order of the settings table.
  static const std::vector<TSettingInfo>& StoredSettings();
  // The setting with this value name (case-insensitive), or nullptr.
  static const TSettingInfo* FindSetting(std::string_view key);
  // The setting's current value as text (the password as it is: callers
  // that show it must mask it).
  std::string ValueText(const TSettingInfo& s) const;
  // Sets a setting from text, checked against its type and range. The three
  // folders (groupDir, workDir, downloadDir) must be full paths; they are
  // created with their parents, and one that cannot be is refused with the
  // system's reason. On failure returns false and says why in *error; the
  // setting does not change.
  bool SetByName(std::string_view key, std::string_view value, std::string* error);
  // Several settings at once, as a settings dialog confirms them: each
  // checked like SetByName, in an order that lets the download and posting
  // threads change together. All or nothing: on the first value refused,
  // every value set before it is put back, false, and *error says why.
  bool SetMany(const std::vector<std::pair<std::string, std::string>>& values, std::string* error);

  // The histories the privacy settings keep, each cleared at once by
  // CleanUpNow: the combo-box histories below the program key, and the
  // download history (whose entries the caller clears; this deletes its file).
  enum class TPrivacyItem { kChooserSearch, kFrom, kSubject, kAddGroupSearch, kGlobalSearch, kHistory };
  struct TPrivacyInfo {
    TPrivacyItem item;
    const char* name;  // the name quillet-cli uses
    int TConfiguration::*field;
    const char* subKey;  // below the program key; nullptr for the history
  };
  static const std::vector<TPrivacyInfo>& PrivacyItems();
  static const TPrivacyInfo* FindPrivacyItem(std::string_view name);
  // Deletes what is stored of one history (its key, or the history file).
  void CleanUpNow(TPrivacyItem item);
  // Writes one stored setting only (no clean-up): what a single change needs,
  // and it leaves every other value as another process may have written it.
  bool SaveOne(const TSettingInfo& s);

 private:
  void LoadPassword(TSettingsKey& key);
  void LoadServers();
  bool SaveServers(const std::string& regKeyName, const std::vector<TServerConfig>& list);
  void PrivacyCleanUp(const TSaveImage& image);
  // The privacy switches and the history path that a clean-up reads.
  void CopyPrivacySettings(TSaveImage& image) const;
  // Writes one stored setting through the open handle; false when it failed.
  bool WriteSetting(TSettingsKey& key, const TSettingInfo& s);
  bool SavePassword(TSettingsKey& key);
  bool SavePassword(TSettingsKey& key, const std::string& regKeyName, const std::string& secret);

  TSettingsStore& store_;
  TConfigPublisher published_;
  TSecretStore* secrets_ = nullptr;
  std::unique_ptr<TSecretStore> ownedSecrets_;
  // What the desktop secret store holds, so unchanged passwords are not
  // written again on every save.
  // Guarded by saveMutex_ (saves may run on a saver thread).
  std::string savedSecret_;
  bool savedSecretKnown_ = false;
  // The same for the passwords of the servers after server 1, by key path.
  std::vector<std::pair<std::string, std::string>> savedServerSecrets_;
  std::vector<std::string> savedServerNames_;  // the servers stored last (removed ones are deleted)
  std::mutex saveMutex_;
  mutable std::atomic<uint64_t> captured_{0};
  uint64_t written_ = 0;  // the newest copy written (saveMutex_)
  friend std::unique_ptr<TConfiguration> CreateConfiguration(TSettingsStore&, const std::vector<std::string>&,
                                                             const std::string&, TSecretStore*);
};

// The start-up sequence: defaults from the program directory (created when
// missing), the registry key name when one is given, then the command line's
// first pass, the store, the second pass, the directories and the first
// snapshot. The work folder is not cleaned here: only the owner of the data
// folder does that (TCoreContext), since another process may be downloading
// into it. args are the arguments after the program
// name. secrets: the password store; nullptr picks one (the desktop store
// when it answers, else the settings file) that the configuration owns.
std::unique_ptr<TConfiguration> CreateConfiguration(TSettingsStore& store, const std::vector<std::string>& args,
                                                    const std::string& regKey = "",
                                                    TSecretStore* secrets = nullptr);

}  // namespace quillet
