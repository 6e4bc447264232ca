/*
 * Checks a date kept as seconds from 2001-01-01 00:00:00 UTC, and the reading of internet date
 * texts into it. The first tests convert to and from Unix time and the system clock, and read the
 * present from an installed virtual clock. The others give the same texts to two parsers, one
 * yielding a Date and one a time point, which must accept and refuse alike.
 */
#include "platform/Date.h"
#include "platform/InternetDate.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using platform::Date;
using std::chrono::system_clock;

TEST(Date, CountsFromTheReferenceDate) {
  EXPECT_EQ(Date::fromSince1970(0).sinceReferenceDate, -978307200.0);
  // 2001-01-02 00:00:00 UTC.
  Date nextDay = Date::from(system_clock::time_point(std::chrono::seconds(978307200 + 86400)));
  EXPECT_EQ(nextDay.sinceReferenceDate, 86400.0);
  EXPECT_EQ(nextDay.since1970(), 978393600.0);
  EXPECT_EQ(nextDay.timePoint(), system_clock::time_point(std::chrono::seconds(978393600)));
  EXPECT_LT(Date{1}, Date{1.5});
  EXPECT_EQ(Date{2}, Date{2});
}

TEST(Date, NowFollowsTheInstalledClock) {
  platform::VirtualClock clock(system_clock::time_point(std::chrono::seconds(978307200 + 10)));
  // Declared after `clock`, so it is destroyed before the clock it refers to.
  platform::ScopedClock installed(clock);
  EXPECT_EQ(Date::now(), Date{10});
}

TEST(InternetDate, ReadsBothFormsAndNothingElse) {
  const double noon = 1772366400;  // 2026-03-01 12:00:00 UTC
  struct Case {
    const char* text;
    std::optional<double> since1970;
  };
  // An offset is taken away to reach UTC: 14:00 at +02:00 and 07:30 at -04:30 are both noon.
  // Second 60 is accepted and runs into the next day, 2017-01-01 00:00:00, but 61 is refused. A
  // time before 1970 is a valid negative number, not a failure. "+026" guards against a number
  // reader that takes a sign as part of the year.
  for (const Case& c : {
           Case{"2026-03-01T12:00:00Z", noon},
           Case{"2026-03-01t12:00:00z", noon},
           Case{"2026-03-01T12:00:00.250Z", noon + 0.25},
           Case{"2026-03-01T12:00:00.123456789Z", noon + 0.123456789},
           Case{"2026-03-01T14:00:00+02:00", noon},
           Case{"2026-03-01T07:30:00-04:30", noon},
           Case{"2026-03-01T12:00:00+00:00", noon},
           Case{"2024-02-29T00:00:00Z", 1709164800},
           Case{"2016-12-31T23:59:60Z", 1483228800},
           Case{"1969-12-31T23:59:59Z", -1},
           Case{"", std::nullopt},
           Case{"2026-03-01", std::nullopt},
           Case{"2026-03-01T12:00:00", std::nullopt},
           Case{"2026-03-01 12:00:00Z", std::nullopt},
           Case{"2026-02-29T12:00:00Z", std::nullopt},
           Case{"2026-02-30T12:00:00Z", std::nullopt},
           Case{"2026-13-01T12:00:00Z", std::nullopt},
           Case{"2026-00-01T12:00:00Z", std::nullopt},
           Case{"2026-03-01T24:00:00Z", std::nullopt},
           Case{"2026-03-01T12:60:00Z", std::nullopt},
           Case{"2026-03-01T12:00:61Z", std::nullopt},
           Case{"2026-03-01T12:00:00.Z", std::nullopt},
           Case{"2026-03-01T12:00:00+2:00", std::nullopt},
           Case{"2026-03-01T12:00:00+24:00", std::nullopt},
           Case{"2026-03-01T12:00:00+02:60", std::nullopt},
           Case{"2026-03-01T12:00:00+0200", std::nullopt},
           Case{"2026-03-01T12:00:00Zjunk", std::nullopt},
           Case{"+026-03-01T12:00:00Z", std::nullopt},
           Case{"1772366400", std::nullopt},
       }) {
    const auto date = platform::parseInternetDate(c.text);
    // An assertion, since a mismatch here would leave one of the two optionals empty for the
    // comparison below.
    ASSERT_EQ(date.has_value(), c.since1970.has_value()) << c.text;
    if (date) EXPECT_DOUBLE_EQ(date->since1970(), *c.since1970) << c.text;
    EXPECT_EQ(platform::parseInternetTime(c.text).has_value(), c.since1970.has_value()) << c.text;
  }
}

TEST(InternetDate, KeepsNanoseconds) {
  const auto whole = platform::parseInternetTime("2026-03-01T12:00:00Z");
  const auto later = platform::parseInternetTime("2026-03-01T12:00:00.000000001Z");
  ASSERT_TRUE(whole && later);
  // A double of this size, about 1.77e9 seconds, has steps of some 238 ns, so one nanosecond would
  // vanish in it; the time point must be built without passing through one.
  EXPECT_EQ(*later - *whole, std::chrono::nanoseconds(1));
  EXPECT_EQ(whole->time_since_epoch(), std::chrono::seconds(1772366400));
}

}  // namespace
