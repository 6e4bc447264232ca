/*
 * Times frames on the monotonic clock and condenses one session's totals into a fixed histogram,
 * so memory does not grow with the number of frames. Each recorded total updates the counters and
 * one bucket; the summary then reads its percentiles back from the buckets, to the whole
 * millisecond.
 */
#include "TorvaneServer/Session/SessionTrips.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "TorvaneServer/Host/FrameStats.h"
#include "platform/Checked.h"
#include "platform/Clock.h"

namespace torvane::server {

std::uint64_t monotonicNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        platform::Clock::current().monotonic().time_since_epoch())
                                        .count());
}

std::uint32_t microseconds(std::uint64_t startNanoseconds) {
  std::uint64_t now = monotonicNanoseconds();
  // A start later than now gives 0 instead of wrapping around to a huge unsigned difference.
  std::uint64_t us = now > startNanoseconds ? (now - startNanoseconds) / 1000 : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(us, std::numeric_limits<std::uint32_t>::max()));
}

SessionTrips::SessionTrips(double started) : started_(started) {}

void SessionTrips::record(std::uint32_t totalUs) {
  count_ += 1;
  if (totalUs > FrameStats::slowUs) slow_ += 1;
  maxUs_ = std::max(maxUs_, totalUs);
  // 31900 us lands in bucket 31; 1000000 us and beyond share bucket 1000.
  buckets_[std::min<std::size_t>(bucketCount - 1, totalUs / 1000)] += 1;
}

std::int64_t SessionTrips::percentile(double fraction) const {
  // The 1-based rank of the wanted frame: with 1200 frames, 0.99 * 1199 = 1187.01 gives rank 1188.
  // Needs at least one frame, which summary() checks first.
  const auto target = static_cast<std::int64_t>(fraction * static_cast<double>(count_ - 1)) + 1;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < bucketCount; ++i) {
    sum += buckets_[i];
    if (sum >= target) return static_cast<std::int64_t>(i);
  }
  return static_cast<std::int64_t>(bucketCount - 1);
}

std::optional<std::string> SessionTrips::summary(double now) const {
  if (count_ <= 0) return std::nullopt;
  const auto seconds = platform::checkedRound<std::int64_t>(now - started_).value_or(0);
  return fmt::format("{} frames in {} s, total p50 {} p99 {} max {} ms, {} slow", count_, seconds, percentile(0.5),
                     percentile(0.99), maxUs_ / 1000, slow_);
}

}  // namespace torvane::server
