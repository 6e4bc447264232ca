#pragma once
// A one-shot gate that threads wait on until it is released, a value kept under a lock, and
// the bridge that runs an asynchronous operation from a plain server thread and waits for it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <type_traits>
#include <utility>

#include "platform/MainLoop.h"
#include "platform/Task.h"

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
  // Waits at most `seconds`; true when the latch is released.
  bool waitFor(double seconds) {
    std::unique_lock guard(lock_);
    return condition_.wait_for(guard, std::chrono::duration<double>(std::max(seconds, 0.0)),
                               [&] { return released_; });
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

namespace detail {
template <class T>
struct Outcome {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
};

// Starts `operation` as a task of the main loop; its outcome lands in `box`, then `done` is
// signalled. The box outlives a caller that stopped waiting.
template <class T>
void startDetached(std::function<platform::Async<T>()> operation, std::shared_ptr<Locked<Outcome<T>>> box,
                   std::shared_ptr<std::binary_semaphore> done) {
  platform::MainLoop::current().post([operation = std::move(operation), box, done]() mutable {
    platform::Task::spawn([operation = std::move(operation), box, done]() -> platform::Async<void> {
      Outcome<T> outcome;
      try {
        if constexpr (std::is_void_v<T>) {
          co_await operation();
          outcome.value = true;
        } else {
          outcome.value.emplace(co_await operation());
        }
      } catch (...) {
        outcome.error = std::current_exception();
      }
      box->withLock([&](Outcome<T>& stored) { stored = std::move(outcome); });
      done->release();
    });
  });
}
}  // namespace detail

// Runs `operation` on the main loop and blocks the calling thread until it has finished; gives
// its result or rethrows its error. Not for the main thread, which the operation needs.
template <class T>
T blocking(std::function<platform::Async<T>()> operation) {
  auto box = std::make_shared<Locked<detail::Outcome<T>>>(detail::Outcome<T>{});
  auto done = std::make_shared<std::binary_semaphore>(0);
  detail::startDetached<T>(std::move(operation), box, done);
  done->acquire();
  auto outcome = box->withLock([](detail::Outcome<T>& stored) { return std::move(stored); });
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

// As blocking(operation), but gives nothing once `timeout` seconds have passed; the operation
// is not cancelled and its late result is dropped.
template <class T>
std::optional<T> blocking(double timeout, std::function<platform::Async<T>()> operation) {
  auto box = std::make_shared<Locked<detail::Outcome<T>>>(detail::Outcome<T>{});
  auto done = std::make_shared<std::binary_semaphore>(0);
  detail::startDetached<T>(std::move(operation), box, done);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(timeout, 0.0)));
  if (!done->try_acquire_until(deadline)) return std::nullopt;
  auto outcome = box->withLock([](detail::Outcome<T>& stored) { return std::move(stored); });
  if (outcome.error || !outcome.value) return std::nullopt;
  return std::move(*outcome.value);
}

}  // namespace torvane::server
