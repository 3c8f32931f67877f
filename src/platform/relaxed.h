// A copyable atomic for plain counters and states that one thread writes and
// others read for display: no torn values, no ordering promises.
#pragma once

#include <atomic>

namespace quillet {

template <typename T>
class TRelaxed {
 public:
  constexpr TRelaxed(T value = T{}) : v_(value) {}  // NOLINT: implicit like the plain field it replaces
  TRelaxed(const TRelaxed& other) : v_(other.load()) {}
  TRelaxed& operator=(const TRelaxed& other) {
    store(other.load());
    return *this;
  }
  TRelaxed& operator=(T value) {
    store(value);
    return *this;
  }
  operator T() const { return load(); }  // NOLINT: reads like the plain field
  T load() const { return v_.load(std::memory_order_relaxed); }
  void store(T value) { v_.store(value, std::memory_order_relaxed); }
  T operator+=(T d) { return v_.fetch_add(d, std::memory_order_relaxed) + d; }
  T operator++() { return *this += T{1}; }

 private:
  std::atomic<T> v_;
};

}  // namespace quillet
