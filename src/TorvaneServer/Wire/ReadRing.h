#pragma once
// Keeps up to 32 reads of 16 KiB outstanding on a USB bulk-in pipe and hands the bytes of the
// finished reads to one reader, in the order the reads were posted, in whatever amounts it asks.
// A read that ends short of 16 KiB without being empty means the stream is off the grid.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "TorvaneServer/Wire/MessageLink.h"

namespace torvane::server {

// An instant on the monotonic clock, in seconds of uptime.
struct MonotonicDeadline {
  double uptime = 0;

  MonotonicDeadline(double in, double now = MonotonicDeadline::now()) : uptime(now + in) {}
  static double now();
  double remaining(double now = MonotonicDeadline::now()) const { return uptime - now > 0 ? uptime - now : 0; }
  bool passed(double now = MonotonicDeadline::now()) const { return now >= uptime; }
  // The same instant as a wall-clock time (what a timed condition wait takes).
  std::chrono::system_clock::time_point wallClock(
      double now = MonotonicDeadline::now(),
      std::chrono::system_clock::time_point date = std::chrono::system_clock::now()) const;

  auto operator<=>(const MonotonicDeadline& other) const { return uptime <=> other.uptime; }
  bool operator==(const MonotonicDeadline& other) const { return uptime == other.uptime; }
};

// The lock and condition shared by a ring and its pipe.
struct RingLock {
  std::mutex mutex;
  std::condition_variable condition;
};

// The pipe a ring drives. post() starts a read into a slot's buffer; when it finishes the pipe
// calls ReadRing::complete once for that slot, with the ring's lock held, then notifies the
// condition. wait() is called with the lock held (`held`) and returns once a completion may
// have been recorded or the deadline passed; it throws when the pipe can deliver no more.
class ReadRingPipe {
 public:
  virtual ~ReadRingPipe() = default;
  virtual void post(std::int64_t slot, std::int64_t count) = 0;
  virtual void wait(std::unique_lock<std::mutex>& held, const std::optional<MonotonicDeadline>& deadline) = 0;
  virtual std::uint8_t* buffer(std::int64_t slot) = 0;
};

class ReadRing {
 public:
  static constexpr std::int64_t slotSize = Wire::gadgetTxAlign;
  static constexpr std::int64_t depth = 32;

  struct Completion {
    std::optional<LinkError> failure;  // absent: the read delivered `count` bytes
  };

  // The pipe must outlive the ring.
  ReadRing(RingLock& lock, ReadRingPipe& pipe);

  // With the lock held by `held`: copies 1 to `count` bytes as soon as any are ready, or
  // returns 0 when `count` < 1 or the deadline passed first. Throws a slot's recorded failure
  // (every later read throws it again) or the pipe's error.
  std::int64_t read(std::unique_lock<std::mutex>& held, std::uint8_t* into, std::int64_t count,
                    const std::optional<MonotonicDeadline>& deadline = std::nullopt);
  // Records the end of one posted read; reports for slots not posted are ignored. Lock held.
  void complete(std::int64_t slot, const Completion& completion, std::int64_t count);

  RingLock& lock() const { return lock_; }

 private:
  enum class Slot { idle, posted, done };

  std::int64_t take(std::uint8_t* into, std::int64_t count);
  void refill();

  RingLock& lock_;
  ReadRingPipe& pipe_;
  std::array<Slot, depth> state_{};
  std::array<std::int64_t, depth> actual_{};
  std::array<std::optional<LinkError>, depth> failures_{};
  std::int64_t head_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t used_ = 0;
};

}  // namespace torvane::server
