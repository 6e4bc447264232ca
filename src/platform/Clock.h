#pragma once
// The one source of time: wall time, monotonic time, continuous time (which keeps running
// while the machine is suspended) and timers. Tests install a VirtualClock so that long waits
// run instantly and in a known order.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace platform {

using Duration = std::chrono::nanoseconds;

// A scheduled timer; cancel() is idempotent and safe after the timer fired.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  void cancel() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  // Time since an arbitrary origin that also counts while suspended (CLOCK_BOOTTIME).
  virtual Duration continuous() const = 0;
  // Runs `fire` on the main loop once `after` has passed. Main loop only.
  virtual TimerHandle schedule(Duration after, std::function<void()> fire) = 0;

  // The clock everything uses. Defaults to SystemClock; tests install a VirtualClock.
  static Clock& current();
  static void setCurrent(Clock* clock);  // nullptr restores the system clock
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  Duration continuous() const override;
  TimerHandle schedule(Duration after, std::function<void()> fire) override;
};

// A clock that moves only when told. advance() fires the timers it passes in deadline order
// (then in scheduling order) and runs the current main loop until idle before and after each
// fire, so timers scheduled by the fired work are honoured within the same advance.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::chrono::system_clock::time_point start =
                            std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  ~VirtualClock() override;
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  Duration continuous() const override;
  TimerHandle schedule(Duration after, std::function<void()> fire) override;

  // Moves time forward by `d`, firing due timers in order.
  void advance(Duration d);
  // Moves time to the next pending deadline and fires it; false when no timer is pending.
  bool advanceToNextTimer();
  std::size_t pendingTimers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { Clock::setCurrent(&clock); }
  ~ScopedClock() { Clock::setCurrent(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
