// TThreadManager: the registry of the long-running threads (workers and
// controllers) with their numbers, kinds, states and stop flags, and the
// stop/wake protocol behind Connect and Disconnect: a graceful stop lets a
// controller finish its unit of work, a second request forces the stop, and a
// wake releases a thread waiting at its stop point.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/msg_reflector.h"
#include "platform/messages.h"
#include "platform/semaphore.h"
#include "platform/thread.h"

namespace quillet {

// Thread numbers.
namespace thread_number {
inline constexpr int32_t first_worker = 0;  // workers are 0..9
inline constexpr int32_t worker_count = 10;
inline constexpr int32_t header_download = 101;
inline constexpr int32_t message_download = 121;
inline constexpr int32_t multi_post = 141;
inline constexpr int32_t validator = 161;
inline constexpr int32_t xpat = 181;
inline constexpr int32_t mapper = 201;
}  // namespace thread_number

// Thread kinds.
namespace thread_kind {
inline constexpr int32_t worker = 0;
inline constexpr int32_t headdl = 1;
inline constexpr int32_t msgdl = 2;
inline constexpr int32_t multipost = 3;
inline constexpr int32_t validator = 4;
inline constexpr int32_t xpat = 5;
inline constexpr int32_t mapper = 6;
}  // namespace thread_kind

// Thread states.
namespace thread_state {
inline constexpr int32_t uninitialized = -1;
inline constexpr int32_t stopped = 0;
inline constexpr int32_t running = 1;
inline constexpr int32_t idle = 2;
inline constexpr int32_t woke_up = 3;
inline constexpr int32_t graceful_stop = 4;
}  // namespace thread_state

struct TColour {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TColour&) const = default;
};

// One registered thread. Its fields are guarded by the manager's lock; read
// them through TThreadManager::Snapshot from other threads.
struct TThreadRec {
  int32_t number = 0;
  int32_t kind = 0;
  int32_t gracefulStop = 0;  // "GSS"
  int32_t stopFlag = 1;      // "SS"
  int32_t waiting = 0;       // "Stopped"
  int32_t state = thread_state::stopped;
  std::string statusText;
  std::string idleText;
  TWnd notifyWnd = kNoWnd;
  uint32_t notifyMsg = 0;
  TSemaphore wakeSemaphore{0, 1024};
  TThread* thread = nullptr;
};

// A copy of a record's displayable fields.
struct TThreadRecView {
  int32_t number = 0;
  int32_t kind = 0;
  int32_t gracefulStop = 0;
  int32_t stopFlag = 0;
  int32_t waiting = 0;
  int32_t state = 0;
  std::string statusText;
  std::string idleText;
};

// The value of a thread's state message (the header and message download
// controllers' and the post thread's): copied under the manager's lock when
// the state changed, so the receiver reads nothing the thread still writes.
struct TThreadStateNotice {
  int32_t number = 0;
  int32_t state = 0;
  std::string statusText;
  std::string idleText;
};

// One row of the thread list ("Number", "Type", "State", "GSS", "SS", "Stopped").
struct TThreadListRow {
  std::string number, type, state, gss, ss, stopped;
};

class TThreadManager {
 public:
  // windows: where state posts go (null: none); reflector: announces state
  // changes once the message number is set (null: none).
  TThreadManager(TWindowTable* windows, TMsgReflector* reflector);
  TThreadManager(const TThreadManager&) = delete;
  TThreadManager& operator=(const TThreadManager&) = delete;

  // The reflector number announcing state changes (start-up hands out 1131).
  void SetStateMessage(uint32_t msg);
  // Called whenever a row of the thread list changes or is added (state,
  // texts, stop flags, waiting), on the thread that changed it and with the
  // manager's lock held: it must be quick and must not call back into the
  // manager. A view posts itself a refresh from it. Null: none.
  void SetChangeObserver(std::function<void()> observer);

  // Registers a thread: stop flag set, state "stopped", no notify window.
  // Records live as long as the manager.
  TThreadRec* RegisterThread(int32_t number, int32_t kind, TThread* thread);
  // Called at the end of a registered thread's body: its object may be
  // destroyed from now on, so the record (which stays, as a row of the
  // list) no longer points at it and TerminateAll leaves it alone.
  void ThreadEnded(TThreadRec* rec);
  // Where the record's state posts go.
  void SetNotify(TThreadRec* rec, TWnd window, uint32_t msg);
  // True once a thread registered under this number.
  bool IsRegistered(int32_t number) const;

  // State change; posts notifyMsg with a TThreadStateNotice.
  void SetState(TThreadRec* rec, int32_t state);
  // The status text (not stored when 1024 characters or longer: it becomes
  // empty); posts as SetState with the current state.
  void SetStatusText(TThreadRec* rec, std::string_view text);
  // Idle cycle: idleText (empty for none), state idle, then a one-second
  // sleep that ends early when the thread is terminated, or when `wake` can
  // be acquired (a worker waits for work this way).
  void Idle(TThreadRec* rec, std::string_view idleText = {}, TWaitable* wake = nullptr);
  // Called by a thread that saw its stop flag: shows "stopped" and blocks until
  // woken (or terminated), then shows "woke-up". Announces both changes.
  void StopPoint(TThreadRec* rec);
  // Graceful: state 4 and a pending graceful stop; forced: stop flag set (a
  // pending graceful stop is cleared). Nothing when the stop flag is set.
  void RequestStop(int32_t number, bool graceful);
  // Turns a pending graceful stop into the stop flag.
  void HonourGracefulStop(TThreadRec* rec);
  // Clears both stop requests and releases a thread waiting at its stop point.
  void Wake(int32_t number);
  int32_t GracefulPending() const;
  // No record is in state running.
  bool NoneRunning() const;
  // Records of that kind not waiting at their stop point.
  int32_t ActiveOfKind(int32_t kind) const;
  // Sets every registered thread's terminate flag and releases those waiting
  // at their stop point; waits for none of them.
  void TerminateAll();

  bool StopRequested(const TThreadRec* rec) const;
  TThreadRecView Snapshot(const TThreadRec* rec) const;
  std::vector<TThreadListRow> FillThreadList() const;

  // The state's text (idleText or "idle" for state 2) and colour. The
  // record's idle text is read under the lock: its thread may be writing it.
  std::string StateText(const TThreadRec* rec, int32_t state, TColour* colour = nullptr) const;
  static std::string StateText(std::string_view idleText, int32_t state, TColour* colour = nullptr);
  static const char* KindName(int32_t kind);

  // The manager's (re-entrant) lock, for readers that need several fields to
  // agree.
  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

 private:
  void SetStateLocked(TThreadRec* rec, int32_t state);
  // Withdraws a pending graceful stop of rec; false when none was pending.
  bool ClearGracefulLocked(TThreadRec* rec);
  void Announce();
  void ChangedLocked();

  TWindowTable* windows_;
  TMsgReflector* reflector_;
  mutable std::recursive_mutex mutex_;
  int32_t gracefulPending_ = 0;
  std::vector<std::unique_ptr<TThreadRec>> records_;
  uint32_t stateMessage_ = kNoMessage;
  std::function<void()> changeObserver_;
};

}  // namespace quillet
