// The article chooser without its window: the filter built from the settings
// and the user's choices, the "seen" mark a group gets when it is opened, and
// the filtered, sorted list (THeaderList) of the group's store, built on the
// calling thread or on the session's builder thread. The desktop program's
// chooser page and quillet-cli's list, pick and read commands all list rows
// through it, so a row number means the same record everywhere.
//
// A background build carries a generation number; a build that a later
// request (or Cancel, or the session's end) overtook is dropped when it
// finishes instead of being shown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/header_list.h"

namespace quillet {

class TCoreContext;
class TNewsGroup;

// What the user chose on top of the settings' chooser rules.
struct TChooserChoice {
  int ageMode = 0;         // an index of AgeModeName
  std::string searchText;  // matched without regard to case
  int sortMode = kSortNumber;
  bool descending = false;
  int64_t minSize = -1;         // bytes; -1: the settings' minimum rule
  int64_t maxSize = -1;         // bytes; -1: the settings' maximum rule
  bool hideIncomplete = false;  // hides incomplete files even when the setting does not
};

// The chooser's filter of a group: the settings' size and completeness rules
// ("chooserMinSize", "chooserMaxSize", "chooserHideIncomplete" with their
// switches), "since last session" from the article the group was loaded at,
// the blacklist and the hidden extensions, with the choice on top. Main
// thread (it reads the settings' fields).
THeaderFilter BuildChooserFilter(TCoreContext& core, const TNewsGroup& group, const TChooserChoice& choice);

// Opening a group in the chooser marks everything it holds now as seen for
// the next run: the group's pointer moves to its last article and the group
// list is saved. Returns whether the mark moved.
bool MarkGroupSeen(TCoreContext& core, TNewsGroup& group);

class TChooserSession {
 public:
  // Called on the main thread with the finished list of the latest request.
  using TReady = std::function<void(THeaderList list, uint64_t generation)>;

  explicit TChooserSession(TCoreContext& core);
  // Drops a build in hand and waits for the builder thread.
  ~TChooserSession();
  TChooserSession(const TChooserSession&) = delete;
  TChooserSession& operator=(const TChooserSession&) = delete;

  TChooserChoice& Choice() { return choice_; }
  const TChooserChoice& Choice() const { return choice_; }
  // The group listed from now on (null: none).
  void Open(TNewsGroup* group) { group_ = group; }
  TNewsGroup* Group() const { return group_; }
  // MarkGroupSeen on the open group (the desktop chooser does it whenever it
  // lists the group); false without a group or when nothing moved.
  bool MarkSeen();

  // The list of the group with the current choice, built on this thread
  // (empty without a group).
  THeaderList BuildNow();
  // Starts building the list on the builder thread and returns the build's
  // generation. onReady gets it on the main thread, unless a later Request
  // or Cancel came first: then the list is dropped. A request made while an
  // older one waits replaces it. A store smaller than the background
  // threshold (or no group) is listed at once: onReady runs before Request
  // returns, as the round trip would only delay a list that takes
  // milliseconds.
  uint64_t Request(TReady onReady);
  // Stores of at least this many records are listed on the builder thread.
  static constexpr int64_t kDefaultBackgroundRecords = 50000;
  void SetBackgroundThreshold(int64_t records) { backgroundRecords_ = records; }
  // Drops every build requested so far.
  void Cancel();
  // Cancel, then waits until the builder thread holds no build: the rules a
  // list is built with that no lock guards (the blacklist's entries, the
  // hidden extensions) may then change on the main thread.
  void Quiesce();
  // The generation of the latest request (0 before the first).
  uint64_t Generation() const { return generation_; }
  // True from a request until its list was handed over or dropped.
  bool Building() const { return building_; }

  // For tests: runs on the builder thread before each build, with its
  // generation.
  void SetBuildHook(std::function<void(uint64_t generation)> hook);

 private:
  struct TJob;
  struct TShared;
  void BuilderLoop();
  void Deliver(uint64_t generation, std::shared_ptr<THeaderList> list, const TReady& onReady);

  TCoreContext& core_;
  TChooserChoice choice_;
  TNewsGroup* group_ = nullptr;
  // Main thread only.
  uint64_t generation_ = 0;
  bool building_ = false;
  int64_t backgroundRecords_ = kDefaultBackgroundRecords;
  // What the builder thread shares with the main thread's deliveries; a
  // delivery that outlives the session finds it marked gone.
  std::shared_ptr<TShared> shared_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<TJob> pending_;
  bool stop_ = false;
  bool inBuild_ = false;  // the builder thread holds a build
  std::condition_variable idle_;
  std::function<void(uint64_t)> buildHook_;
  std::thread builder_;
};

}  // namespace quillet
