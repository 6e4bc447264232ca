#pragma once
// The timing of served frames on the monotonic clock, and the round trips of one session.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace torvane::server {

// Nanoseconds of the monotonic clock, the clock of every frame timing.
std::uint64_t monotonicNanoseconds();
// Microseconds since `startNanoseconds` (read from monotonicNanoseconds()), saturated at the
// largest 32-bit value.
std::uint32_t microseconds(std::uint64_t startNanoseconds);

// Round-trip statistics of the frames one session served: whole-millisecond buckets (the last
// one also holds every frame of a second or more), the slow frames and the longest frame.
class SessionTrips {
 public:
  static constexpr std::size_t bucketCount = 1001;

  // `started`: seconds of uptime when the session began.
  explicit SessionTrips(double started);

  void record(std::uint32_t totalUs);
  std::int64_t count() const { return count_; }
  // "1200 frames in 60 s, total p50 31 p99 48 max 72 ms, 2 slow"; nullopt before any frame.
  std::optional<std::string> summary(double now) const;

 private:
  std::int64_t percentile(double fraction) const;

  std::array<std::uint32_t, bucketCount> buckets_{};
  std::int64_t count_ = 0;
  std::int64_t slow_ = 0;
  std::uint32_t maxUs_ = 0;
  double started_;
};

}  // namespace torvane::server
