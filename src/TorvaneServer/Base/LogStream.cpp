/*
 * Passes log lines from the logging threads to one reader through a bounded queue. The sink, the
 * stream and its Lines share the State, so the queue can outlive the LogStream. Writers change it
 * under the lock and notify afterwards; next checks it again after each wait.
 */
#include "TorvaneServer/Base/LogStream.h"

#include <deque>
#include <mutex>

#include "platform/AsyncStream.h"

namespace torvane::server {

struct LogStream::State {
  std::mutex lock;
  std::deque<std::string> queue;
  bool finished = false;
  platform::detail::StreamSignal signal;

  void yield(std::string line) {
    {
      std::lock_guard guard(lock);
      // A sink call still running during finish may arrive late; its line is dropped.
      if (finished) return;
      if (queue.size() == capacity) queue.pop_front();
      queue.push_back(std::move(line));
    }
    signal.notify();
  }
};

LogStream::LogStream(Format format) : state_(std::make_shared<State>()) {
  Log::setSink([state = state_, format = std::move(format)](Log::Level level, const std::string& category,
                                                           const std::string& message) {
    state->yield(format(level, category, message));
  });
}

void LogStream::finish() {
  Log::setSink(nullptr);
  {
    std::lock_guard guard(state_->lock);
    state_->finished = true;
  }
  state_->signal.notify();
}

platform::Async<std::optional<std::string>> LogStream::Lines::next() const {
  auto state = state_;
  for (;;) {
    {
      std::lock_guard guard(state->lock);
      if (!state->queue.empty()) {
        std::string line = std::move(state->queue.front());
        state->queue.pop_front();
        co_return std::optional<std::string>(std::move(line));
      }
      // Tested after the queue, so lines queued before finish are still delivered.
      if (state->finished) co_return std::nullopt;
    }
    // The lock is released before suspending, so writers are not blocked meanwhile.
    co_await state->signal.wait();
  }
}

}  // namespace torvane::server
