// Posted window messages. A message target (a window, or whatever stands in
// for one) is known by a handle from a table, never by a pointer, so a post to
// a target that has closed is dropped instead of reaching freed memory. A
// message is its number and one typed value (a copy: a row index, a status
// block, a state), handled on the main thread. No address travels in a
// message: what a receiver needs is copied in when the message is posted.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/main_thread.h"

namespace quillet {

using TWnd = std::int64_t;  // handle of a message target
inline constexpr TWnd kNoWnd = -1;

// Handles are positive; -1 and 0 both mean "no target".
inline bool IsWnd(TWnd h) {
  return h > 0;
}

// A message: its number and the value its kind carries (empty for the kinds
// that carry nothing). The value types of the kinds sit next to their senders
// (TTaskNotice, TThreadStateNotice, TWorkerStatusNotice, TGroupChange,
// THeaderChange, TValidateResult) or below.
struct TMessage {
  uint32_t msg = 0;
  std::any value;

  // The value when it is a T, else null (a message of another kind, or one
  // that carries nothing).
  template <typename T>
  const T* Value() const {
    return std::any_cast<T>(&value);
  }
};

// A row of a list: a group's list index, a queue entry's index, a post item's
// number.
struct TRowValue {
  int32_t row = 0;
};
// A share of a job done, 0 to 100.
struct TPercentValue {
  int32_t percent = 0;
};
// Which view made a change: a number each view draws once (never an address),
// so that it can tell its own announcements from the others'.
struct TViewValue {
  int64_t view = 0;
};
// Text another instance of the program handed over, with its kind.
struct TCopyDataValue {
  uint32_t id = 0;
  std::string text;
};
// Draws a fresh view number (never 0, never reused in this process).
int64_t NextViewNumber();

// Runs on the main thread for every message delivered to the target.
using TMessageHandler = std::function<void(const TMessage&)>;

// The window messages of the program. Senders and receivers use these values
// whatever the platform: WM_USER (1024) plus an offset.
inline constexpr uint32_t WM_USER = 1024;
inline constexpr uint32_t UM_WORKER_STATUS = 1125;
inline constexpr uint32_t UM_CONNTEST_RESULT = 1126;
inline constexpr uint32_t UM_HEADDL_STATE = 1127;
inline constexpr uint32_t UM_VIEWER_PRIVATE = 1128;  // the picture viewer, to itself
inline constexpr uint32_t UM_GROUP_CHANGED = 1129;
inline constexpr uint32_t UM_GROUP_LIST_CHANGED = 1130;
inline constexpr uint32_t UM_THREAD_STATE = 1131;
inline constexpr uint32_t UM_QUEUE_ENTRY_CHANGED = 1132;
inline constexpr uint32_t UM_QUEUE_LIST_CHANGED = 1133;
inline constexpr uint32_t UM_MSGDL_STATE = 1134;
inline constexpr uint32_t UM_QUEUE_ACTIVE_CHANGED = 1135;
inline constexpr uint32_t UM_HEADER_CHANGED = 1136;
inline constexpr uint32_t UM_NEWSRC_RESULT = 1137;
inline constexpr uint32_t UM_HISTORY_LIST_CHANGED = 1138;
inline constexpr uint32_t UM_HISTORY_ENTRY_CHANGED = 1139;
inline constexpr uint32_t UM_HISTORY_ACTIVE_CHANGED = 1140;
inline constexpr uint32_t UM_AFTER_CREATE = 1141;
inline constexpr uint32_t UM_GROUP_LIST_REORDERED = 1142;
inline constexpr uint32_t UM_READER_RESULT = 1143;
inline constexpr uint32_t UM_POST_RESULT = 1144;
inline constexpr uint32_t UM_POSTITEM_FLAGS = 1145;
inline constexpr uint32_t UM_MULTIPOST_STATE = 1146;
inline constexpr uint32_t UM_POSTQUEUE_ENTRY_CHANGED = 1147;
inline constexpr uint32_t UM_POSTQUEUE_LIST_CHANGED = 1148;
inline constexpr uint32_t UM_POSTQUEUE_ACTIVE_CHANGED = 1149;
inline constexpr uint32_t UM_TRAY_ICON = 1150;
inline constexpr uint32_t UM_VALIDATE_RESULT = 1152;
inline constexpr uint32_t UM_SEARCH_DONE = 1153;
inline constexpr uint32_t UM_SEARCH_PROGRESS = 1154;
inline constexpr uint32_t UM_QUEUE_STATS = 1159;
inline constexpr uint32_t UM_IPC_COPYDATA = 1161;
inline constexpr uint32_t UM_QUEUE_VIEW_CHANGED = 1163;
// "No message" for objects whose number is handed out at start-up.
inline constexpr uint32_t kNoMessage = 0xFFFFFFFFu;

// The table of message targets. One exists per process (created at start-up
// and passed to whoever posts); tests make their own.
class TWindowTable {
 public:
  explicit TWindowTable(TMainThread& mainThread) : main_(mainThread) {}
  TWindowTable(const TWindowTable&) = delete;
  TWindowTable& operator=(const TWindowTable&) = delete;

  // Registers a target; returns its handle (positive, never reused).
  TWnd Open(TMessageHandler handler);
  // Unregisters a target. Messages already posted to it are dropped. Call it
  // on the main thread (where the handler runs), so that no delivery to the
  // target is in progress once it returns.
  void Close(TWnd handle);
  bool IsOpen(TWnd handle) const;

  // Queues the message for the target's handler on the main thread. False
  // when the handle names no open target or the main thread is shutting down.
  bool Post(TWnd handle, uint32_t msg, std::any value = {});
  // Delivers at once when called on the main thread, else like Post but
  // waits until the handler has run; false when it did not run.
  bool Send(TWnd handle, uint32_t msg, std::any value = {});

  TMainThread& MainThread() const { return main_; }

 private:
  // Shared with queued deliveries, so that a delivery still queued when the
  // table is destroyed finds nothing instead of a dangling table.
  struct TState {
    std::mutex mutex;
    std::unordered_map<TWnd, std::shared_ptr<TMessageHandler>> targets;
    TWnd next = 1;
  };
  // Looks the target up again at delivery time; a closed one gets nothing.
  static void Deliver(const std::shared_ptr<TState>& state, TWnd handle, const TMessage& m);

  TMainThread& main_;
  std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

}  // namespace quillet
