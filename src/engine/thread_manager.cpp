/*
 * Implements the registry of long-running threads and their stop and wake protocol. Each
 * registered thread gets a heap record that lives as long as the manager, and its fields are
 * changed under the recursive lock. State changes go through SetStateLocked, which tells the
 * change observer and posts a TThreadStateNotice to the record's notify window; StopPoint also
 * announces through the reflector. RequestStop sets either a graceful flag, counted in
 * gracefulPending_, or the stop flag, and HonourGracefulStop turns the first into the second. The
 * thread then blocks in StopPoint on its wake semaphore until Wake clears both flags and releases
 * it.
 */
#include "engine/thread_manager.h"

namespace quillet {

namespace {

// StateText's colours: red for stopped, uninitialized, graceful stop and unknown states, green for
// running and woke-up, purple for idle.
constexpr TColour kRed{255, 0, 0};
constexpr TColour kGreen{0, 128, 0};
constexpr TColour kPurple{128, 0, 128};

}  // namespace

TThreadManager::TThreadManager(TWindowTable* windows, TMsgReflector* reflector)
    : windows_(windows), reflector_(reflector) {}

void TThreadManager::SetStateMessage(uint32_t msg) {
  std::lock_guard lock(mutex_);
  stateMessage_ = msg;
}

void TThreadManager::SetChangeObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  changeObserver_ = std::move(observer);
}

void TThreadManager::ChangedLocked() {
  if (changeObserver_) changeObserver_();
}

// The record is built before the lock is taken. The returned pointer stays valid because records_
// holds unique_ptrs: growing the vector moves the pointers, never the records.
TThreadRec* TThreadManager::RegisterThread(int32_t number, int32_t kind, TThread* thread) {
  auto rec = std::make_unique<TThreadRec>();
  rec->number = number;
  rec->kind = kind;
  rec->thread = thread;
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(rec));
  ChangedLocked();
  return records_.back().get();
}

// Only the thread pointer is cleared. The record stays in records_, so the thread list keeps its
// row.
void TThreadManager::ThreadEnded(TThreadRec* rec) {
  std::lock_guard lock(mutex_);
  rec->thread = nullptr;
}

void TThreadManager::SetNotify(TThreadRec* rec, TWnd window, uint32_t msg) {
  std::lock_guard lock(mutex_);
  rec->notifyWnd = window;
  rec->notifyMsg = msg;
}

bool TThreadManager::IsRegistered(int32_t number) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    if (r->number == number) return true;
  }
  return false;
}

// Caller holds mutex_. The state is stored and the observer told even when no post goes out
// because there is no window table or no live window.
void TThreadManager::SetStateLocked(TThreadRec* rec, int32_t state) {
  rec->state = state;
  ChangedLocked();
  if (windows_ != nullptr && IsWnd(rec->notifyWnd)) {
    windows_->Post(rec->notifyWnd, rec->notifyMsg,
                   TThreadStateNotice{rec->number, state, rec->statusText, rec->idleText});
  }
}

// Keeps gracefulPending_ equal to the number of records with gracefulStop set. It decrements only
// when the flag really was set, so repeated calls cannot drive the count down twice.
bool TThreadManager::ClearGracefulLocked(TThreadRec* rec) {
  if (rec->gracefulStop == 0) return false;
  rec->gracefulStop = 0;
  --gracefulPending_;
  return true;
}

void TThreadManager::SetState(TThreadRec* rec, int32_t state) {
  std::lock_guard lock(mutex_);
  SetStateLocked(rec, state);
}

void TThreadManager::SetStatusText(TThreadRec* rec, std::string_view text) {
  std::lock_guard lock(mutex_);
  // A text of 1024 characters or more is emptied, not cut: a 1500-character text leaves statusText
  // empty.
  if (text.size() < 1024) {
    rec->statusText.assign(text);
  } else {
    rec->statusText.clear();
  }
  // Re-posts the unchanged state so the window receives the new text.
  SetStateLocked(rec, rec->state);
}

void TThreadManager::Idle(TThreadRec* rec, std::string_view idleText, TWaitable* wake) {
  {
    std::lock_guard lock(mutex_);
    // Unlike SetStatusText, the idle text is cut to its first 1023 characters.
    rec->idleText.assign(idleText.substr(0, 1023));
    SetStateLocked(rec, thread_state::idle);
  }
  // The wait runs outside the lock so other threads can change the record meanwhile. With no
  // thread object, for example after ThreadEnded, it is a plain one-second sleep that termination
  // cannot end early.
  if (rec->thread != nullptr && wake != nullptr) {
    rec->thread->WaitOr(*wake, 1000);
  } else if (rec->thread != nullptr) {
    rec->thread->Sleep(1000);
  } else {
    SleepMs(1000);
  }
}

// The message number is copied under the lock, but the reflector is called outside it. Nothing is
// reflected until SetStateMessage set a number.
void TThreadManager::Announce() {
  uint32_t msg;
  {
    std::lock_guard lock(mutex_);
    msg = stateMessage_;
  }
  if (reflector_ != nullptr && msg != kNoMessage) reflector_->Reflect(msg);
}

void TThreadManager::StopPoint(TThreadRec* rec) {
  bool wait = false;
  {
    std::lock_guard lock(mutex_);
    // Without the stop flag the thread does not block. It still passes through and shows woke-up,
    // with both announcements.
    if (rec->stopFlag != 0) {
      // Counts left from Wakes that came while the thread was already leaving
      // an earlier stop point are stale: only a Wake from now on may pass it.
      while (rec->wakeSemaphore.TryWait()) {
      }
      // waiting is set under the same lock Wake takes. A Wake after this point sees waiting and
      // releases the semaphore; a Wake before it already cleared stopFlag, so no wait starts.
      rec->waiting = 1;
      SetStateLocked(rec, thread_state::stopped);
      // A thread told to terminate does not block: nobody would wake it.
      wait = rec->thread == nullptr || !rec->thread->Terminated();
    }
  }
  Announce();
  if (wait) {
    if (rec->thread != nullptr) {
      rec->thread->WaitOr(rec->wakeSemaphore);
    } else {
      rec->wakeSemaphore.Wait();
    }
  }
  {
    // Reached after a Wake, after termination, or at once when no wait was needed.
    std::lock_guard lock(mutex_);
    rec->waiting = 0;
    SetStateLocked(rec, thread_state::woke_up);
  }
  Announce();
}

// Every record with the number is handled, and records already hard-stopped are skipped. A
// repeated graceful request is ignored, so each record counts once in gracefulPending_. A forced
// request changes no state: the thread shows stopped only when it reaches StopPoint.
void TThreadManager::RequestStop(int32_t number, bool graceful) {
  std::lock_guard lock(mutex_);
  for (auto& r : records_) {
    if (r->number != number || r->stopFlag != 0) continue;
    if (graceful) {
      if (r->gracefulStop != 0) continue;
      SetStateLocked(r.get(), thread_state::graceful_stop);
      r->gracefulStop = 1;
      ++gracefulPending_;
    } else {
      ClearGracefulLocked(r.get());
      r->stopFlag = 1;
      ChangedLocked();
    }
  }
}

// If no graceful stop is pending, for example because Wake withdrew it, the stop flag is left
// unchanged.
void TThreadManager::HonourGracefulStop(TThreadRec* rec) {
  std::lock_guard lock(mutex_);
  if (ClearGracefulLocked(rec)) {
    rec->stopFlag = 1;
    ChangedLocked();
  }
}

// The stop flag is cleared even for a thread not yet at its stop point, so it will pass straight
// through. The semaphore is released only for a waiting thread, so counts do not pile up.
void TThreadManager::Wake(int32_t number) {
  std::lock_guard lock(mutex_);
  for (auto& r : records_) {
    if (r->number != number) continue;
    ClearGracefulLocked(r.get());
    r->stopFlag = 0;
    ChangedLocked();
    if (r->waiting != 0) r->wakeSemaphore.Release(1);
  }
}

int32_t TThreadManager::GracefulPending() const {
  std::lock_guard lock(mutex_);
  return gracefulPending_;
}

bool TThreadManager::NoneRunning() const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    if (r->state == thread_state::running) return false;
  }
  return true;
}

// A record whose thread ended or has not yet reached its stop point still counts, since its
// waiting is 0.
int32_t TThreadManager::ActiveOfKind(int32_t kind) const {
  std::lock_guard lock(mutex_);
  int32_t n = 0;
  for (const auto& r : records_) {
    if (r->kind == kind && r->waiting == 0) ++n;
  }
  return n;
}

// Records cleared by ThreadEnded are skipped, because their thread object may be gone.
void TThreadManager::TerminateAll() {
  std::lock_guard lock(mutex_);
  for (auto& r : records_) {
    if (r->thread != nullptr) r->thread->Terminate();
  }
}

bool TThreadManager::StopRequested(const TThreadRec* rec) const {
  std::lock_guard lock(mutex_);
  return rec->stopFlag != 0;
}

TThreadRecView TThreadManager::Snapshot(const TThreadRec* rec) const {
  std::lock_guard lock(mutex_);
  return TThreadRecView{rec->number,  rec->kind,  rec->gracefulStop, rec->stopFlag,
                        rec->waiting, rec->state, rec->statusText,   rec->idleText};
}

// StateText(r.get(), ...) takes mutex_ again while it is held; this works only because the mutex
// is recursive.
std::vector<TThreadListRow> TThreadManager::FillThreadList() const {
  std::lock_guard lock(mutex_);
  std::vector<TThreadListRow> rows;
  rows.reserve(records_.size());
  for (const auto& r : records_) {
    rows.push_back({std::to_string(r->number), KindName(r->kind), StateText(r.get(), r->state),
                    std::to_string(r->gracefulStop), std::to_string(r->stopFlag),
                    std::to_string(r->waiting)});
  }
  return rows;
}

// A null record gives an empty idle text, so the idle state reads "idle".
std::string TThreadManager::StateText(const TThreadRec* rec, int32_t state, TColour* colour) const {
  std::lock_guard lock(mutex_);
  return StateText(rec != nullptr ? std::string_view(rec->idleText) : std::string_view(), state, colour);
}

std::string TThreadManager::StateText(std::string_view idleText, int32_t state, TColour* colour) {
  TColour c = kRed;
  std::string text;
  switch (state) {
    case thread_state::uninitialized:
      text = "uninitialized";
      break;
    case thread_state::stopped:
      text = "stopped -- press <connect> to start";
      break;
    case thread_state::running:
      text = "running";
      c = kGreen;
      break;
    case thread_state::idle:
      text = idleText.empty() ? std::string("idle") : std::string(idleText);
      c = kPurple;
      break;
    case thread_state::woke_up:
      text = "woke-up";
      c = kGreen;
      break;
    case thread_state::graceful_stop:
      text = "graceful stop in progress... <disconnect> again to force";
      break;
    default:
      text = "unknown";
      break;
  }
  if (colour != nullptr) *colour = c;
  return text;
}

// Any kind not listed reads "unknown".
const char* TThreadManager::KindName(int32_t kind) {
  switch (kind) {
    case thread_kind::worker:
      return "worker";
    case thread_kind::headdl:
      return "headdl";
    case thread_kind::msgdl:
      return "msgdl";
    case thread_kind::multipost:
      return "multipost";
    case thread_kind::validator:
      return "validator";
    case thread_kind::xpat:
      return "xpat";
    case thread_kind::mapper:
      return "mapper";
    default:
      return "unknown";
  }
}

}  // namespace quillet
