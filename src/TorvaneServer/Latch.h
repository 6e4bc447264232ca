#pragma once
// A one-shot gate that threads wait on until it is released, and a value kept under a lock.
#include <condition_variable>
#include <mutex>
#include <utility>

namespace torvane::server {

class Latch {
 public:
  void release() {
    {
      std::lock_guard guard(lock_);
      released_ = true;
    }
    condition_.notify_all();
  }
  void wait() {
    std::unique_lock guard(lock_);
    condition_.wait(guard, [&] { return released_; });
  }
  bool isReleased() {
    std::lock_guard guard(lock_);
    return released_;
  }

 private:
  std::mutex lock_;
  std::condition_variable condition_;
  bool released_ = false;
};

template <class T>
class Locked {
 public:
  explicit Locked(T value) : stored_(std::move(value)) {}

  // Runs `body` with the value under the lock; an exception releases the lock and passes on.
  template <class Body>
  decltype(auto) withLock(Body&& body) {
    std::lock_guard guard(lock_);
    return std::forward<Body>(body)(stored_);
  }
  T value() const {
    std::lock_guard guard(lock_);
    return stored_;
  }
  void setValue(T value) {
    std::lock_guard guard(lock_);
    stored_ = std::move(value);
  }

 private:
  mutable std::mutex lock_;
  T stored_;
};

}  // namespace torvane::server
