// The decode pool: pictures are decoded off the GUI thread by a fixed number
// of slots, each with a thread of its own. A request names the picture, the
// size and mode it is shown at, the decode flags and the requester (client);
// a slot already holding that request answers at once (ready) or says it is
// still decoding (busy); otherwise the free slot used least recently takes
// the request and its thread decodes it, and the requester's notifier is
// called from that thread when it is done. With every slot decoding the
// answer is "no slot": ask again after the next notification.
//
// The pool is made once by the program and handed to every viewer; its
// threads end with it (a decode in progress is finished first).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer/picture_decode.h"

namespace quillet::viewer {

class TDecodePool {
 public:
  enum class TAnswer { kReady = 0, kBusy = 1, kNoSlot = 2 };
  using TNotify = std::function<void()>;

  static constexpr int kMainSlots = 4;

  explicit TDecodePool(int slotCount = kMainSlots);
  ~TDecodePool();
  TDecodePool(const TDecodePool&) = delete;
  TDecodePool& operator=(const TDecodePool&) = delete;

  // On kReady, *result holds the decoded picture (shared, not copied).
  // notify is called (on a pool thread) when a decode this request started
  // or found in progress ends.
  TAnswer Request(const TDecodeRequest& request, const std::string& client, TNotify notify,
                  TDecodedPicture* result);

  int SlotCount() const { return static_cast<int>(slots_.size()); }
  // Pictures decoded so far (for tests and the benchmark).
  int64_t DecodeCount() const;
  // The request a slot holds (its path; empty when never used).
  std::string SlotPath(int slot) const;

 private:
  enum class TState { kFree, kQueued, kDecoding, kDone };
  struct TSlot {
    TDecodeRequest request;
    std::string client;
    TState state = TState::kFree;
    uint64_t ticket = 0;
    TDecodedPicture result;
    std::vector<TNotify> waiting;
    std::thread thread;
  };
  static bool Same(const TSlot& s, const TDecodeRequest& r, const std::string& client);
  void Run(TSlot& slot);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::unique_ptr<TSlot>> slots_;
  uint64_t tickets_ = 0;
  int64_t decoded_ = 0;
  bool stopping_ = false;
};

}  // namespace quillet::viewer
