#pragma once
// A point in time as the platform's coders hold it: a double of seconds since the reference
// date, 2001-01-01 00:00:00 UTC. Records keep dates in this form so that a date read from
// JSON writes back to exactly the same number.
#include "platform/Clock.h"

#include <chrono>
#include <compare>

namespace platform {

struct Date {
  // Seconds from 1970-01-01 to the reference date.
  static constexpr double referenceDateSince1970 = 978307200.0;

  double sinceReferenceDate = 0;

  static constexpr Date fromSince1970(double seconds) { return Date{seconds - referenceDateSince1970}; }
  static Date from(std::chrono::system_clock::time_point time) {
    return fromSince1970(std::chrono::duration<double>(time.time_since_epoch()).count());
  }
  // The current wall-clock time of Clock::current().
  static Date now() { return from(Clock::current().now()); }

  constexpr double since1970() const { return sinceReferenceDate + referenceDateSince1970; }
  std::chrono::system_clock::time_point timePoint() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(since1970())));
  }

  friend constexpr bool operator==(const Date&, const Date&) = default;
  friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace platform
