#include "platform/Date.h"

#include <gtest/gtest.h>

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
  platform::ScopedClock installed(clock);
  EXPECT_EQ(Date::now(), Date{10});
}

}  // namespace
