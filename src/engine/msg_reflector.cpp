/*
 * Lets any thread post a message number and value to every window subscribed to that number. A
 * mutex guards the subscription list for subscribe, unsubscribe and reflect.
 */
#include "engine/msg_reflector.h"

#include <algorithm>

namespace quillet {

void TMsgReflector::Subscribe(TWnd window, uint32_t msg) {
  std::lock_guard lock(mutex_);
  subscriptions_.push_back({window, msg});
}

void TMsgReflector::UnsubscribeWindow(TWnd window) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscriptions_, [window](const TSubscription& s) { return s.window == window; });
}

int TMsgReflector::Reflect(uint32_t msg, const std::any& value) {
  // Posting under the lock: a window cannot be unsubscribed halfway through.
  std::lock_guard lock(mutex_);
  int posted = 0;
  for (const auto& s : subscriptions_) {
    // A post that fails is skipped and not counted.
    if (s.msg == msg && windows_.Post(s.window, msg, value)) ++posted;
  }
  return posted;
}

}  // namespace quillet
