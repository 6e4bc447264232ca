#pragma once
// The stop of the engine host's jobs, and the runtime's calls no stop can interrupt (opening a
// large model's sessions takes seconds): such a call runs on a thread of its own while the job
// waits for it, so that a stop ends the job at once and leaves the call to end alone, what it
// made then dropped on its thread.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace torvane::server {

// A job ended because the server stops.
class JobStopped : public std::runtime_error {
 public:
  JobStopped() : std::runtime_error("the server stopped") {}
};

class JobStop {
 public:
  // Raised by the server's stop, from any thread; it stays raised.
  void raise();
  bool raised() const;
  // Throws JobStopped when raised.
  void check() const;

  // The stop of the job this thread runs, or none.
  static const std::shared_ptr<JobStop>& current();
  // Puts `stop` over the calling thread's steps until it ends.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<JobStop> stop);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<JobStop> outer_;
  };

  // What `body` gives (or throws), `body` run on a thread named `name` while this thread waits;
  // under a job's stop raised meanwhile (or before), JobStopped at once, and the thread, left
  // running, drops what `body` gives when it ends. Outside a job `body` runs here. `body` is
  // moved onto its thread: it must own everything it uses, as it may outlast the caller.
  template <class Body>
  static auto outlast(std::string name, Body body) -> decltype(body()) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
      await(std::move(name), std::move(body));
    } else {
      auto result = std::make_shared<std::optional<Result>>();
      await(std::move(name), [result, body = std::move(body)]() mutable { result->emplace(body()); });
      return std::move(**result);
    }
  }

  // The threads of calls a stop left that have not ended yet, in this process. While there are
  // any, the process ends without its static destructors, which would tear down the runtime
  // under them.
  static int leftRunning();

 private:
  static void await(std::string name, std::function<void()> body);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace torvane::server
