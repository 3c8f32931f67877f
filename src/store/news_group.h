// The subscribed newsgroups: TNewsGroup (one group with its header store),
// TNewsGroups (the ordered list, kept in the settings store under the
// configuration's groups key) and TTempGroups (groups an NZB file names that
// the user has not subscribed to; never saved).
//
// Group objects are never freed while their list lives: RemoveGroups only
// unlinks them, so a thread still holding a group (a running download, a
// details window) keeps a valid pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/task.h"
#include "platform/messages.h"

namespace quillet {

class TMsgReflector;
class TPSTable;
class THeaderFlagLock;
class THeaderManager;
class THeaderLoader;
class TNewsGroups;
class TSettingsStore;
struct TNzbFile;
struct TNzbHeaderInfo;

// AddGroup flags.
inline constexpr int kGroupTemporary = 0x10;         // not saved
inline constexpr int kGroupNoHeaderDownload = 0x20;  // skipped by the header download

// Lower-cases ASCII letters.
std::string LowerGroupName(std::string_view name);

class TNewsGroup final : public TTaskGroup {
 public:
  TNewsGroup(TPSTable& strings, THeaderFlagLock& flagLock, std::string_view name);
  ~TNewsGroup() override;
  TNewsGroup(const TNewsGroup&) = delete;
  TNewsGroup& operator=(const TNewsGroup&) = delete;

  THeaderManager& Headers() const { return *headers_; }

  // The name never changes once the group is in a list.
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name); }
  int32_t Id() const { return id_.load(); }
  // Sets the id and the store's header file path "<groupDir>/<id>.hdr".
  void SetId(int32_t id, const std::string& groupDir);

  // The share of the server's range held as parts, 0..100.
  int LoadedPercent() const;
  // "enabled" or "disabled".
  const char* StatusText() const;
  // Unlinked from its list by RemoveGroups (or a temporary group of no list).
  bool Removed() const { return removed_.load(); }
  // Posts the group-changed message through the owning list (if any).
  void NotifyChanged() const;

  // TTaskGroup: what a worker sees.
  std::string GroupName() const override { return name_; }
  void SetArticleRange(int64_t first, int64_t last) override;
  TOverviewSink* OverviewSink() override;
  bool SetOnServer(bool onServer) override;

  // Fields written as whole values by any thread.
  std::atomic<int64_t> firstArt{-1};  // the server's range at the last update
  std::atomic<int64_t> lastArt{-1};
  std::atomic<int64_t> pointer{-1};  // lastArt when the user last looked at the group
  // The highest article up to which every chunk of the header updates since
  // start-up arrived; the next update starts there. -1: not known yet (the
  // next update starts at the highest stored article).
  std::atomic<int64_t> wholeTo{-1};
  int64_t pointerAtLoad = -1;  // pointer as read at start-up; never saved
  std::atomic<int32_t> enabled{1};
  std::atomic<int32_t> noHeaderDownload{0};
  // The server answered that it does not carry the group (411) in this run.
  std::atomic<int32_t> notOnServer{0};
  std::atomic<int32_t> notSaved{0};
  std::atomic<int32_t> updateRequested{1};
  std::atomic<int32_t> reloadRequested{0};
  std::atomic<int32_t> index{0};  // position in the list

 private:
  friend class TNewsGroups;
  friend class TTempGroups;
  std::string name_;
  std::atomic<int32_t> id_{-1};
  std::unique_ptr<THeaderManager> headers_;
  std::atomic<bool> removed_{false};
  TNewsGroups* owner_ = nullptr;
};

// A row of the group list by column code: 0 name, 1 status, 2 first
// article, 3 last article, 4 "reload" when a full reload is requested, else
// the loaded share as "%d%%" when above 0, else empty. "(null)" without a
// group.
std::string GroupColumnText(const TNewsGroup* group, int code);

// The value of UM_GROUP_CHANGED: the group's list index and its name.
struct TGroupChange {
  int32_t index = 0;
  std::string name;
};

class TNewsGroups {
 public:
  // settings: the store holding the list under groupsKey ("qlt\groups").
  // reflector: where the three messages go (null: none). loader: reads the
  // header files for LoadAllHeaders (null: nothing is queued).
  TNewsGroups(TSettingsStore& settings, std::string groupsKey, std::string groupDir, TPSTable& strings,
              THeaderFlagLock& flagLock, TMsgReflector* reflector = nullptr, THeaderLoader* loader = nullptr);
  ~TNewsGroups();
  TNewsGroups(const TNewsGroups&) = delete;
  TNewsGroups& operator=(const TNewsGroups&) = delete;

  // Message numbers handed out at start-up (kNoMessage: do not post).
  void SetMessages(uint32_t groupChanged, uint32_t listChanged, uint32_t orderChanged);
  // Posts the list-changed message once, so a view that just registered fills.
  void AnnounceListChanged() const;

  // Replaces the list with the stored one; list changed.
  void Load();
  // Writes the groups that are not temporary; false when the store failed.
  bool Save();

  // Returns the group of that name (compared in lower case), else creates and
  // appends one (flags kGroupTemporary, kGroupNoHeaderDownload) and saves.
  // Null for a name that cannot be a group (empty, longer than 1023
  // characters, white space or control characters).
  TNewsGroup* AddGroup(std::string_view name, int flags = 0);
  // Deletes the groups' header files and unlinks them; saves; list changed.
  void RemoveGroups(std::span<TNewsGroup* const> groups);
  void SetEnabled(std::span<TNewsGroup* const> groups, int value);
  void RequestReload(std::span<TNewsGroup* const> groups);
  void RequestScan(std::span<TNewsGroup* const> groups);
  // Sets every group's update request (no message, no save).
  void RequestUpdateAll(int value);

  // Reordering: the groups in list order. Saves afterwards.
  void MoveUp(std::span<TNewsGroup* const> groups);
  void MoveDown(std::span<TNewsGroup* const> groups);
  void MoveToTop(std::span<TNewsGroup* const> groups);
  void MoveToBottom(std::span<TNewsGroup* const> groups);
  // Sorts by name without regard to case; does not save.
  void SortByName();

  TNewsGroup* FindByName(std::string_view name) const;
  TNewsGroup* FindById(int32_t id) const;
  // The group at that position, or null outside 0..Count()-1.
  TNewsGroup* GetAt(int position);
  TNewsGroup* First() const;
  // The following group; null at the end, and for a group that was removed.
  TNewsGroup* Next(const TNewsGroup* group) const;
  int Count() const;
  int32_t IdCounter() const;
  // The groups in list order.
  std::vector<TNewsGroup*> Groups() const;

  // Marks every store as not loaded and queues it on the loader, in list
  // order; group changed for each.
  void LoadAllHeaders();

  // NZB import: the group of that name, taken out of the list first when
  // replace is set; a new temporary group when none remains. The NZB file
  // then gets a record in the group's store.
  TNewsGroup* ReplaceForNzb(std::string_view name, const TNzbFile* file, const TNzbHeaderInfo& info,
                            int64_t article, bool replace);

  // Posts the group-changed message for the group.
  void NotifyGroupChanged(const TNewsGroup* group) const;

  const std::string& GroupDir() const { return groupDir_; }

 private:
  TNewsGroup* NewGroupLocked(std::string_view name);
  void RenumberLocked();
  // MoveToTop (top) or MoveToBottom.
  void MoveToEnd(std::span<TNewsGroup* const> groups, bool top);
  TNewsGroup* FindByNameLocked(std::string_view lowered) const;
  void Post(uint32_t msg, const std::any& value = {}) const;
  void NotifyEveryGroupChanged() const;
  bool SaveLocked();

  TSettingsStore& settings_;
  const std::string groupsKey_;
  const std::string groupDir_;
  TPSTable& strings_;
  THeaderFlagLock& flagLock_;
  TMsgReflector* reflector_;
  THeaderLoader* loader_;

  mutable std::recursive_mutex lock_;
  // The list order; every group's index is its position here.
  std::vector<TNewsGroup*> order_;
  std::vector<std::unique_ptr<TNewsGroup>> owned_;  // every group ever made, removed ones too
  int32_t idCounter_ = 0;
  // What the last Save (or Load) left in the store, so that a save writes
  // only the values that changed: groups\i -> its six values.
  struct TStoredGroup {
    int32_t id = 0;
    std::string name;
    int32_t enabled = 1;
    int64_t firstArt = -1, lastArt = -1, pointer = -1;
    bool operator==(const TStoredGroup&) const = default;
  };
  std::vector<TStoredGroup> stored_;
  int32_t storedCount_ = -1;
  int32_t storedIdCounter_ = -1;
  std::atomic<uint32_t> msgGroupChanged_{kNoMessage};
  std::atomic<uint32_t> msgListChanged_{kNoMessage};
  std::atomic<uint32_t> msgOrderChanged_{kNoMessage};
};

// Groups named by NZB files but not subscribed: id -1, never loaded or
// saved, alive until the object ends.
class TTempGroups {
 public:
  TTempGroups(TPSTable& strings, THeaderFlagLock& flagLock) : strings_(strings), flagLock_(flagLock) {}
  TTempGroups(const TTempGroups&) = delete;
  TTempGroups& operator=(const TTempGroups&) = delete;

  // The group of that (lower-cased) name, made when absent; null for a name
  // that cannot be a group (empty, white space, control characters).
  TNewsGroup* Get(std::string_view name);
  int Count() const;

 private:
  TPSTable& strings_;
  THeaderFlagLock& flagLock_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, std::unique_ptr<TNewsGroup>> groups_;
};

}  // namespace quillet
