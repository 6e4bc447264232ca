/*
 * One worker thread alternates between sleeping on the condition and spinning in short slices. A
 * pulse only stamps the time and wakes the thread, which rereads the stamp before each slice;
 * closing sets a flag and joins. Everything the threads share lives in State and is touched under
 * its lock.
 */
#include "TorvaneORT/CPUKeepWarm.h"

#include <algorithm>
#include <chrono>

namespace torvane::ort {

double CPUKeepWarm::uptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CPUKeepWarm::CPUKeepWarm() : state_(std::make_shared<State>()) {
  thread_ = server::NamedThread(
      "torvane-cpu-keepwarm", [state = state_] { loop(*state); }, 0, server::ThreadClass::userInteractive);
}

CPUKeepWarm::~CPUKeepWarm() { close(); }

void CPUKeepWarm::pulse() {
  std::lock_guard guard(state_->lock);
  state_->lastPulse = uptime();
  state_->condition.notify_all();
}

void CPUKeepWarm::close() {
  {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
    state_->condition.notify_all();
  }
  thread_.join();
}

std::uint64_t CPUKeepWarm::slices() const {
  std::lock_guard guard(state_->lock);
  return state_->slices;
}

void CPUKeepWarm::loop(State& state) {
  for (;;) {
    double lastPulse = 0;
    {
      std::unique_lock lock(state.lock);
      state.condition.wait(lock, [&] { return state.closed || uptime() - state.lastPulse <= idleSeconds; });
      if (state.closed) return;
      lastPulse = state.lastPulse;
      ++state.slices;
    }
    // A pulse at 10.00 seen at 10.97 spins until 11.00, not 11.02, so the last slice stops with
    // the idle window.
    spin(state, std::min(lastPulse + idleSeconds, uptime() + 0.05));
  }
}

void CPUKeepWarm::spin(State& state, double until) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::uint64_t batches = 0;
  while (uptime() < until) {
    for (int i = 0; i < 256; ++i) x = x * 0x5851F42D4C957F2Dull + 1;
    // Taking the lock only every 16 batches keeps the spin mostly arithmetic while still noticing
    // a close within the slice.
    if (++batches % 16 == 0) {
      std::lock_guard guard(state.lock);
      if (state.closed) break;
    }
  }
  std::lock_guard guard(state.lock);
  // Storing the result gives the arithmetic a visible use, so it cannot be optimized away.
  state.sink ^= x;
}

}  // namespace torvane::ort
