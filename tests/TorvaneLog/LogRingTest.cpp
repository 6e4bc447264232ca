/*
 * Checks a ring that keeps the newest lines up to its capacity, and the time stamp put before
 * them. Appended lines are numbered from 0; lines(n) returns the kept ones from number n on, with
 * next as the cursor for the following call. Stamps use local time, so tests comparing them whole
 * fix the zone first.
 */
#include "TorvaneLog/LogRing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

using torvane::log::LogRing;
using torvane::log::logTimestamp;

namespace {

// Runs the test body in a fixed local time zone and restores the previous one.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The old value is copied before setenv(), which may invalidate the pointer from getenv().
    if (const char* old = std::getenv("TZ")) previous_ = old, hadPrevious_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (hadPrevious_) setenv("TZ", previous_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// 2026-03-01 14:05:09 UTC
constexpr double kStamp = 1772373909.0;

}  // namespace

TEST(LogRing, NewRingHasNoLines) {
  LogRing ring(4);
  for (std::int64_t n : {-5, 0, 3, 100}) {
    auto got = ring.lines(n);
    EXPECT_EQ(got.next, 0);
    EXPECT_TRUE(got.lines.empty());
  }
}

TEST(LogRing, CursorReturnsOnlyNewLinesAndSkipsLostOnes) {
  ZoneGuard zone("UTC0");
  LogRing ring(3);
  for (int i = 0; i < 5; ++i) ring.append("line " + std::to_string(i), kStamp);
  EXPECT_EQ(ring.count(), 3);
  EXPECT_EQ(ring.total(), 5);
  auto all = ring.lines(0);
  ASSERT_EQ(all.lines.size(), 3u);
  EXPECT_EQ(all.lines.front(), "2026-03-01 14:05:09.000 line 2");
  EXPECT_EQ(all.next, 5);
  EXPECT_TRUE(ring.lines(5).lines.empty());
  // A cursor beyond the end is brought back to 5.
  EXPECT_EQ(ring.lines(99).next, 5);
  EXPECT_EQ(ring.lines(-7).lines.size(), 3u);
  EXPECT_EQ(ring.lines(std::numeric_limits<std::int64_t>::min()).lines.size(), 3u);
  ring.append("line 5", kStamp);
  auto fresh = ring.lines(all.next);
  ASSERT_EQ(fresh.lines.size(), 1u);
  EXPECT_EQ(fresh.lines[0], "2026-03-01 14:05:09.000 line 5");
}

TEST(LogRing, SharedRingKeepsFiveThousand) {
  LogRing ring(5000);
  for (int i = 0; i < 5001; ++i) ring.append(std::to_string(i), kStamp);
  EXPECT_EQ(ring.count(), 5000);
  EXPECT_EQ(ring.total(), 5001);
  // The stamp has 23 characters and a space follows.
  EXPECT_EQ(ring.lines().front().substr(24), "1");
  EXPECT_EQ(LogRing::shared().capacity(), 5000);
}

TEST(LogTimestamp, MillisecondsYearsAndLocalZone) {
  ZoneGuard zone("UTC0");
  EXPECT_EQ(logTimestamp(kStamp + 0.042, "."), "2026-03-01 14:05:09.042");
  // Milliseconds are cut off, not rounded: .9996 stays .999.
  EXPECT_EQ(logTimestamp(kStamp + 0.9996, "."), "2026-03-01 14:05:09.999");
  EXPECT_EQ(logTimestamp(kStamp + 0.0004, ","), "2026-03-01 14:05:09,000");
  // 0987-06-15 12:00:00 UTC
  EXPECT_EQ(logTimestamp(-31006152000.0, "."), "0987-06-15 12:00:00.000");
  {
    // In POSIX zone texts a minus means east of UTC, so 14:05 becomes 16:05.
    ZoneGuard plusTwo("XXX-2");
    EXPECT_EQ(logTimestamp(kStamp, "."), "2026-03-01 16:05:09.000");
  }
}
