#pragma once
// Keeps one CPU core busy for a second after each pulse, on a thread of its own
// ("torvane-cpu-keepwarm"), so the core is still fast when the next frame comes. Between
// pulses the thread sleeps on a condition variable.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "TorvaneServer/Base/NamedThread.h"

namespace torvane::ort {

class CPUKeepWarm {
 public:
  static constexpr double idleSeconds = 1.0;

  CPUKeepWarm();
  ~CPUKeepWarm();  // closes
  CPUKeepWarm(const CPUKeepWarm&) = delete;
  CPUKeepWarm& operator=(const CPUKeepWarm&) = delete;

  void pulse();
  // Ends the thread (within one 50 ms slice while spinning) and waits for it.
  void close();

  // Spin slices run so far; for diagnostics.
  std::uint64_t slices() const;

  // Seconds of monotonic uptime.
  static double uptime();

 private:
  struct State {
    mutable std::mutex lock;
    std::condition_variable condition;
    double lastPulse = 0;
    bool closed = false;
    std::uint64_t sink = 0;
    std::uint64_t slices = 0;
  };
  static void loop(State& state);
  static void spin(State& state, double until);

  std::shared_ptr<State> state_;
  server::NamedThread thread_;
};

}  // namespace torvane::ort
