#pragma once
// A single-consumer asynchronous stream: producers (any thread) yield values, one coroutine on
// the main loop awaits them in order. Unbounded; finish() ends it after the queued values.
#include "platform/Async.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

namespace detail {
// The untyped waiting part of a stream, implemented once in Task.cpp.
class StreamSignal {
 public:
  StreamSignal();
  ~StreamSignal();
  // Wakes the waiting consumer, if any. Any thread.
  void notify();
  // Suspends until notify() (or returns at once if notified since the last wait).
  // Throws CancellationError when the awaiting task is cancelled.
  Async<void> wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
}  // namespace detail

template <class T>
class AsyncStream {
 public:
  AsyncStream() : state_(std::make_shared<State>()) {}

  // Queues a value; false when the stream is already finished. Any thread.
  bool yield(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finished) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->signal.notify();
    return true;
  }

  // Ends the stream: next() returns nullopt once the queue is drained. Any thread.
  void finish() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->finished = true;
    }
    state_->signal.notify();
  }

  bool isFinished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  // The next value, or nullopt once finished and drained. One consumer at a time.
  Async<std::optional<T>> next() const {
    auto state = state_;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (!state->queue.empty()) {
          T value = std::move(state->queue.front());
          state->queue.pop_front();
          co_return std::optional<T>(std::move(value));
        }
        if (state->finished) co_return std::nullopt;
      }
      co_await state->signal.wait();
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<T> queue;
    bool finished = false;
    detail::StreamSignal signal;
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform
