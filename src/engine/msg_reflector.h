// TMsgReflector: windows subscribe to message numbers; any thread posts a
// number with its value to every window subscribed to it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/messages.h"

namespace quillet {

class TMsgReflector {
 public:
  explicit TMsgReflector(TWindowTable& windows) : windows_(windows) {}
  TMsgReflector(const TMsgReflector&) = delete;
  TMsgReflector& operator=(const TMsgReflector&) = delete;

  // A window may subscribe to several numbers.
  void Subscribe(TWnd window, uint32_t msg);
  // Removes every subscription of the window.
  void UnsubscribeWindow(TWnd window);
  // Posts to every window subscribed to msg, in subscription order; a failed
  // post is ignored. Each subscriber gets its own copy of the value.
  // Returns how many posts were queued.
  int Reflect(uint32_t msg, const std::any& value = {});

 private:
  struct TSubscription {
    TWnd window;
    uint32_t msg;
  };
  TWindowTable& windows_;
  std::mutex mutex_;
  std::vector<TSubscription> subscriptions_;
};

}  // namespace quillet
