/*
 * Supplies the time and timers behind Clock::current(), either from the system or from a virtual
 * clock. System timers wait on the current main loop's io_context. Virtual ones sit in a map
 * ordered by deadline, and advance() moves the elapsed time from one deadline to the next, running
 * the loop in between. Cancel handles hold only weak references, so they keep neither a timer nor
 * a clock's state alive.
 */
#include "platform/Clock.h"

#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <mutex>

#include "platform/MainLoop.h"

namespace platform {

namespace asio = boost::asio;

namespace {
SystemClock& systemClock() {
  static SystemClock clock;
  return clock;
}
// Not owned: whoever installs a clock must keep it alive until another, or nullptr, replaces it.
Clock* currentClock = nullptr;
}  // namespace

Clock& Clock::current() { return currentClock != nullptr ? *currentClock : systemClock(); }

void Clock::setCurrent(Clock* clock) { currentClock = clock; }

// --- SystemClock

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point SystemClock::monotonic() const {
  return std::chrono::steady_clock::now();
}

Duration SystemClock::continuous() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TimerHandle SystemClock::schedule(Duration after, std::function<void()> fire) {
  auto timer = std::make_shared<asio::steady_timer>(MainLoop::current().context());
  timer->expires_after(std::max(after, Duration::zero()));
  // The handler's own copy of the pointer keeps the timer alive while it waits, so dropping the
  // TimerHandle does not cancel it. A cancelled wait completes with an error and skips fire.
  timer->async_wait([timer, fire = std::move(fire)](const boost::system::error_code& ec) {
    if (!ec) fire();
  });
  return TimerHandle([weak = std::weak_ptr<asio::steady_timer>(timer)] {
    if (auto t = weak.lock()) t->cancel();
  });
}

// --- VirtualClock

struct VirtualClock::State {
  mutable std::mutex mutex;
  std::chrono::system_clock::time_point wallStart;
  Duration elapsed{0};
  // Breaks ties between equal deadlines and keeps keys unique, so a late cancel can't erase a
  // different timer.
  std::uint64_t nextId = 1;
  // Ordered by deadline, then by scheduling order.
  std::map<std::pair<Duration, std::uint64_t>, std::function<void()>> timers;
};

VirtualClock::VirtualClock(std::chrono::system_clock::time_point start) : state_(std::make_shared<State>()) {
  state_->wallStart = start;
}

VirtualClock::~VirtualClock() = default;

std::chrono::system_clock::time_point VirtualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(state_->elapsed);
}

std::chrono::steady_clock::time_point VirtualClock::monotonic() const {
  std::lock_guard lock(state_->mutex);
  // An origin far from zero, so code that subtracts intervals never goes negative.
  return std::chrono::steady_clock::time_point(std::chrono::hours(24)) +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(state_->elapsed);
}

Duration VirtualClock::continuous() const {
  std::lock_guard lock(state_->mutex);
  // Same origin as monotonic(): virtual time has no suspension, so the two readings advance
  // together.
  return std::chrono::hours(24) + state_->elapsed;
}

TimerHandle VirtualClock::schedule(Duration after, std::function<void()> fire) {
  std::lock_guard lock(state_->mutex);
  // A negative delay counts as zero, so no deadline lies before the current elapsed time.
  auto key = std::make_pair(state_->elapsed + std::max(after, Duration::zero()), state_->nextId++);
  state_->timers.emplace(key, std::move(fire));
  return TimerHandle([weak = std::weak_ptr<State>(state_), key] {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->timers.erase(key);
    }
  });
}

void VirtualClock::advance(Duration d) {
  auto& loop = MainLoop::current();
  Duration target;
  {
    std::lock_guard lock(state_->mutex);
    target = state_->elapsed + std::max(d, Duration::zero());
  }
  // With timers due at 2s and 5s, advance(3s) from zero fires the first at 2s. If that work
  // schedules another 1s ahead, its deadline of 3s is not past the target, so it fires too; the 5s
  // one stays.
  for (;;) {
    loop.runUntilIdle();
    std::function<void()> fire;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->timers.begin();
      if (it == state_->timers.end() || it->first.first > target) break;
      // Time stands at the timer's own deadline while it fires, so delays it schedules count from
      // there.
      state_->elapsed = it->first.first;
      fire = std::move(it->second);
      state_->timers.erase(it);
    }
    // Called with the mutex released, because the fired work may read this clock or schedule on
    // it, and the mutex is not recursive.
    fire();
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->elapsed = target;
  }
  loop.runUntilIdle();
}

bool VirtualClock::advanceToNextTimer() {
  Duration next;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->timers.empty()) return false;
    next = state_->timers.begin()->first.first - state_->elapsed;
  }
  // Timers sharing that deadline all fire, not just the first.
  advance(next);
  return true;
}

std::size_t VirtualClock::pendingTimers() const {
  std::lock_guard lock(state_->mutex);
  return state_->timers.size();
}

}  // namespace platform
