/*
 * Keeps message handlers in a mutex-guarded map keyed by handles counted up from 1, with that
 * state held by shared pointer so queued deliveries can outlive the table. Post queues a copy of
 * the message for the main thread, and Send hands it over synchronously. Both end in Deliver,
 * which looks the handle up again.
 */
#include "platform/messages.h"

#include <atomic>

namespace quillet {

int64_t NextViewNumber() {
  static std::atomic<int64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

TWnd TWindowTable::Open(TMessageHandler handler) {
  std::lock_guard lock(state_->mutex);
  const TWnd handle = state_->next++;
  // The handler is held by shared_ptr so Deliver can call it after releasing the lock, even if
  // Close erases the entry meanwhile.
  state_->targets.emplace(handle, std::make_shared<TMessageHandler>(std::move(handler)));
  return handle;
}

void TWindowTable::Close(TWnd handle) {
  std::lock_guard lock(state_->mutex);
  state_->targets.erase(handle);
}

bool TWindowTable::IsOpen(TWnd handle) const {
  std::lock_guard lock(state_->mutex);
  return state_->targets.count(handle) != 0;
}

bool TWindowTable::Post(TWnd handle, uint32_t msg, std::any value) {
  if (!IsWnd(handle) || !IsOpen(handle)) return false;
  std::weak_ptr<TState> weak = state_;
  // Only a weak reference travels with the job: if the table is gone when the job runs, the
  // message is dropped.
  return main_.Post([weak, handle, m = TMessage{msg, std::move(value)}] {
    if (auto state = weak.lock()) Deliver(state, handle, m);
  });
}

bool TWindowTable::Send(TWnd handle, uint32_t msg, std::any value) {
  if (!IsWnd(handle) || !IsOpen(handle)) return false;
  const TMessage m{msg, std::move(value)};
  bool delivered = false;
  const bool ran = main_.RunSync([&] {
    // Read on the main thread at delivery time, so a target closed while the caller waited makes
    // Send return false.
    delivered = IsOpen(handle);
    Deliver(state_, handle, m);
  });
  return ran && delivered;
}

void TWindowTable::Deliver(const std::shared_ptr<TState>& state, TWnd handle, const TMessage& m) {
  std::shared_ptr<TMessageHandler> handler;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->targets.find(handle);
    if (it == state->targets.end()) return;
    handler = it->second;
  }
  // The handler runs without the table's lock: it may open, close or post.
  if (*handler) (*handler)(m);
}

}  // namespace quillet
