/*
 * Runs the pool under one mutex: Request matches or claims a slot and marks it kQueued, the slot's
 * own thread in Run picks it up, decodes with the lock released, stores the result as kDone and
 * then calls every notifier queued meanwhile, also outside the lock. Tickets from a counter bumped
 * on each request order the slots for reuse.
 */
#include "viewer/decode_pool.h"

#include <utility>

namespace quillet::viewer {

TDecodePool::TDecodePool(int slotCount) {
  // All slots exist before any thread starts, so slots_ is not resized while a thread reads it.
  for (int i = 0; i < slotCount; ++i) slots_.push_back(std::make_unique<TSlot>());
  for (auto& s : slots_) {
    TSlot* slot = s.get();
    slot->thread = std::thread([this, slot] { Run(*slot); });
  }
}

TDecodePool::~TDecodePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& s : slots_) s->thread.join();
}

bool TDecodePool::Same(const TSlot& s, const TDecodeRequest& r, const std::string& client) {
  return s.state != TState::kFree && s.request.path == r.path && s.request.area == r.area &&
         s.request.mode == r.mode && s.request.flags == r.flags && s.client == client;
}

TDecodePool::TAnswer TDecodePool::Request(const TDecodeRequest& request, const std::string& client,
                                          TNotify notify, TDecodedPicture* result) {
  std::unique_lock<std::mutex> lock(mutex_);
  TSlot* slot = nullptr;
  for (auto& s : slots_) {
    if (Same(*s, request, client)) {
      slot = s.get();
      break;
    }
  }
  if (slot == nullptr) {
    // The least recently used slot that is not decoding.
    for (auto& s : slots_) {
      // kFree and kDone slots can be taken; the smallest ticket marks the one asked for least
      // recently, and a kDone slot's old picture is dropped.
      if (s->state == TState::kQueued || s->state == TState::kDecoding) continue;
      if (slot == nullptr || s->ticket < slot->ticket) slot = s.get();
    }
    if (slot == nullptr) return TAnswer::kNoSlot;
    slot->request = request;
    slot->client = client;
    slot->result = {};
    slot->waiting.clear();
    slot->state = TState::kQueued;
    // Wakes every slot thread; only the one whose slot is kQueued passes its wait predicate.
    wake_.notify_all();
  }
  slot->ticket = ++tickets_;
  if (slot->state != TState::kDone) {
    if (notify) slot->waiting.push_back(std::move(notify));
    return TAnswer::kBusy;
  }
  if (result != nullptr) *result = slot->result;
  return TAnswer::kReady;
}

void TDecodePool::Run(TSlot& slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || slot.state == TState::kQueued; });
    if (stopping_) return;
    slot.state = TState::kDecoding;
    const TDecodeRequest request = slot.request;
    lock.unlock();
    TDecodedPicture picture = DecodePicture(request);
    lock.lock();
    slot.result = std::move(picture);
    slot.state = TState::kDone;
    ++decoded_;
    std::vector<TNotify> waiting;
    // The notifiers are taken out and called unlocked, so a notifier can call Request again
    // without blocking on mutex_.
    waiting.swap(slot.waiting);
    lock.unlock();
    for (TNotify& n : waiting) n();
    lock.lock();
  }
}

int64_t TDecodePool::DecodeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoded_;
}

std::string TDecodePool::SlotPath(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot < 0 || slot >= SlotCount()) return {};
  return slots_[static_cast<size_t>(slot)]->request.path;
}

}  // namespace quillet::viewer
