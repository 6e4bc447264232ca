#pragma once
// Background app refresh stand-in. The app registers a launch handler per task identifier and
// submits a request with the earliest time it may run; the scheduler runs the handler once that
// time has come (on Clock::current(), while the app runs) with a task that the handler must
// complete. A task still running when its time is up gets its expiration handler called.
// One pending request per identifier: a new submission replaces it. Main loop only.
#include "platform/Clock.h"
#include "platform/Date.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::background {

// One run of a refresh handler.
class RefreshTask {
 public:
  explicit RefreshTask(std::string identifier) : identifier_(std::move(identifier)) {}

  const std::string& identifier() const { return identifier_; }
  // Called when the task's time is up; the handler then ends its work and completes the task.
  // Cleared once called and when the task completes, so it may hold the task.
  std::function<void()> expirationHandler;
  // Reports the end of the work; later calls are ignored.
  void setTaskCompleted(bool success);

  bool isCompleted() const { return success_.has_value(); }
  std::optional<bool> success() const { return success_; }

 private:
  std::string identifier_;
  std::optional<bool> success_;
};

// The submission could not be accepted (no handler registered for the identifier).
class SchedulerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RefreshScheduler {
 public:
  using LaunchHandler = std::function<void(std::shared_ptr<RefreshTask>)>;
  // How long a run may take before it is expired.
  static constexpr auto runTime = std::chrono::seconds(30);

  RefreshScheduler() = default;
  ~RefreshScheduler();
  RefreshScheduler(const RefreshScheduler&) = delete;
  RefreshScheduler& operator=(const RefreshScheduler&) = delete;

  // The app's scheduler; tests install their own.
  static RefreshScheduler& current();
  static void setCurrent(RefreshScheduler* scheduler);  // nullptr restores the app's

  // Registers the handler of an identifier; false when one is registered already.
  bool registerHandler(std::string identifier, LaunchHandler handler);
  // Asks for a run no earlier than `earliestBegin`. Throws SchedulerError for an identifier
  // without a handler.
  void submit(std::string_view identifier, Date earliestBegin);
  // The earliest begin of the pending request of an identifier.
  std::optional<Date> pending(std::string_view identifier) const;
  // The latest run of an identifier (running or completed); null before the first.
  std::shared_ptr<RefreshTask> lastRun(std::string_view identifier) const;

 private:
  struct Entry {
    LaunchHandler handler;
    std::optional<Date> earliestBegin;
    TimerHandle start;
    TimerHandle expiry;
    std::shared_ptr<RefreshTask> task;
  };
  void launch(const std::string& identifier);

  std::map<std::string, Entry, std::less<>> entries_;
};

// Installs a scheduler for the lifetime of the guard (tests).
class ScopedRefreshScheduler {
 public:
  explicit ScopedRefreshScheduler(RefreshScheduler& scheduler) { RefreshScheduler::setCurrent(&scheduler); }
  ~ScopedRefreshScheduler() { RefreshScheduler::setCurrent(nullptr); }
  ScopedRefreshScheduler(const ScopedRefreshScheduler&) = delete;
  ScopedRefreshScheduler& operator=(const ScopedRefreshScheduler&) = delete;
};

}  // namespace platform::background
