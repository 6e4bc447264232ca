/*
 * Keeps recent log lines in two parallel arrays used as a ring, guarded by one mutex. Appending
 * overwrites the oldest slot once the ring is full, while a running total numbers every line ever
 * added. Readers use that total as their cursor, so it must never be reset or reduced.
 */
#include "TorvaneLog/LogRing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <ctime>

namespace torvane::log {

double wallClockNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string logTimestamp(double time, const std::string& separator) {
  const double whole = std::floor(time);
  const auto seconds = static_cast<std::time_t>(whole);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  // Flooring keeps the fraction positive before 1970: -0.25 gives second -1 and 750 ms. The cap
  // covers a fraction that rounds up to 1.0, which would print four digits.
  const int millis = std::min(static_cast<int>((time - whole) * 1000.0), 999);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{}{:03d}", fields.tm_year + 1900,
                     fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                     fields.tm_sec, separator, std::max(millis, 0));
}

LogRing::LogRing(std::int64_t capacity)
    : capacity_(std::max<std::int64_t>(capacity, 1)),
      times_(static_cast<std::size_t>(capacity_), 0.0),
      texts_(static_cast<std::size_t>(capacity_)) {
  // Where assertions are compiled out, a smaller capacity has already been raised to 1, so the
  // modulo never divides by zero.
  assert(capacity >= 1);
}

LogRing& LogRing::shared() {
  static LogRing ring(5000);
  return ring;
}

void LogRing::append(std::string text, double time) {
  std::lock_guard guard(lock_);
  const auto slot = static_cast<std::size_t>(next_);
  times_[slot] = time;
  texts_[slot] = std::move(text);
  next_ = (next_ + 1) % capacity_;
  count_ = std::min(count_ + 1, capacity_);
  ++total_;
}

LogRing::Lines LogRing::lines(std::int64_t after) const {
  std::vector<std::pair<double, std::string>> copied;
  Lines result;
  {
    std::lock_guard guard(lock_);
    // Number of lines already overwritten, which is also the cursor of the oldest one held. With
    // capacity 3 and five lines added, total is 5, dropped 2 and oldest slot 2; after = 4 gives
    // start 2 and reads slot 1, the fifth line.
    const std::int64_t dropped = total_ - count_;
    // Clamp before subtracting so the most negative number cannot overflow.
    const std::int64_t from = std::max<std::int64_t>(after, dropped);
    // A cursor past the total gives an empty result.
    const std::int64_t start = std::min(from - dropped, count_);
    const std::int64_t oldest = (next_ - count_ + capacity_) % capacity_;
    copied.reserve(static_cast<std::size_t>(count_ - start));
    for (std::int64_t i = start; i < count_; ++i) {
      const auto slot = static_cast<std::size_t>((oldest + i) % capacity_);
      copied.emplace_back(times_[slot], texts_[slot]);
    }
    result.next = total_;
  }
  // Formatting runs on the copies after the lock is released, so it does not hold up appends.
  result.lines.reserve(copied.size());
  for (auto& [time, text] : copied) result.lines.push_back(logTimestamp(time, ".") + " " + text);
  return result;
}

std::int64_t LogRing::count() const {
  std::lock_guard guard(lock_);
  return count_;
}

std::int64_t LogRing::total() const {
  std::lock_guard guard(lock_);
  return total_;
}

}  // namespace torvane::log
