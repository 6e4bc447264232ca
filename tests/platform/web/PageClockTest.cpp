#include "platform/web/PageClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace web = platform::web;

namespace {

// One exchange of a page whose clock reads `offset` ms less than this side's: a ping stamped
// `sent` (page time) that takes `up` ms to arrive, answered at once, the answer taking `down` ms
// back; a message 1 ms later tells when the page heard it.
struct PingExchange {
  double sent;
  double up;
  double down;
};

struct ClockCase {
  std::string name;
  double offset;
  std::vector<PingExchange> exchanges;
  // The message judged: made at this page time, arriving this long after.
  double made;
  double delay;
  double leastAtLeast, leastAtMost;  // where the least age must fall
  double mostAtLeast, mostAtMost;    // and the most
};

TEST(PageClock, BoundsAMessagesAgeFromBothSidesWithinTheQuickestRoundTrip) {
  const std::vector<ClockCase> cases = {
      // Over loopback both ways are quick: the age is known to a millisecond.
      {"quick both ways", 5000, {{0, 0.2, 0.3}, {500, 0.4, 0.2}}, 1000, 40, 38, 40, 40, 41},
      // A link slow one way: the bounds hold, the interval as wide as the quickest way up and
      // the quickest way down.
      {"slow up", -300, {{0, 400, 1}, {500, 350, 2}}, 1000, 350, -1, 350, 350, 353},
      {"slow down", 10, {{0, 1, 400}, {500, 2, 350}}, 1000, 2, -1, 2, 2, 353},
      // Pings held by a stall loosen nothing: the quick ones before it keep the bounds tight.
      {"stalled pings", 0, {{0, 0.5, 0.5}, {500, 9500, 0.5}, {1000, 9000, 0.5}}, 1500, 8600, 8580, 8600, 8600, 8601},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    web::PageClock clock;
    for (const PingExchange& e : c.exchanges) {
      const double arrival = e.sent + c.offset + e.up;  // this side's time
      clock.arrived(e.sent, arrival);
      const double heard = arrival - c.offset + e.down;  // the page's time
      clock.heard(arrival, heard, heard + c.offset + 1);
    }
    const double now = c.made + c.offset + c.delay;
    const auto age = clock.age(c.made, now);
    ASSERT_TRUE(age.has_value());
    EXPECT_GE(age->least, c.leastAtLeast);
    EXPECT_LE(age->least, c.leastAtMost);
    ASSERT_TRUE(age->most.has_value());
    EXPECT_GE(*age->most, c.mostAtLeast);
    EXPECT_LE(*age->most, c.mostAtMost);
  }
}

TEST(PageClock, NothingIsKnownBeforeAMessageAndTheMostOnlyOnceAnAnswerWasHeard) {
  web::PageClock clock;
  EXPECT_FALSE(clock.age(0, 100).has_value());
  clock.arrived(10, 1010);
  auto age = clock.age(20, 1500);
  ASSERT_TRUE(age.has_value());
  EXPECT_NEAR(age->least, 480, 1);
  EXPECT_FALSE(age->most.has_value());
  // An answer "written" after the page says it heard it is no answer of this side's.
  clock.heard(5000, 30, 1600);
  EXPECT_FALSE(clock.age(20, 1600)->most.has_value());
}

TEST(PageClock, BoundsLoosenWithTimeByTheMostTheClocksCanDrift) {
  web::PageClock clock;
  clock.arrived(0, 1000);
  clock.heard(1000, 0, 1000);
  // An hour later with nothing heard, either bound has moved by at most a thousandth of it.
  const double hour = 3600e3;
  auto age = clock.age(hour - 100, 1000 + hour);
  ASSERT_TRUE(age && age->most);
  EXPECT_NEAR(age->least, 100 - web::PageClock::kMaxDrift * hour, 0.01);
  EXPECT_NEAR(*age->most, 100 + web::PageClock::kMaxDrift * hour, 0.01);
  // A fresh exchange tightens them again.
  clock.arrived(hour, 1000 + hour);
  clock.heard(1000 + hour, hour, 1000 + hour);
  age = clock.age(hour - 100, 1000 + hour);
  EXPECT_NEAR(age->least, 100, 0.01);
  EXPECT_NEAR(*age->most, 100, 0.01);
}

TEST(PageClock, ClocksThatJumpStartAfreshFromTheNewestSample) {
  web::PageClock clock;
  clock.arrived(0, 1000);      // the offset is at most 1000
  clock.heard(1000, 1, 1001);  // and at least 999
  // The page's clock jumps back by a minute: the page says it heard an answer 60 s before this
  // side wrote it in the old reckoning. The bounds cross, and the old ones are let go.
  clock.heard(2001, 2001 - 62000, 2002);
  clock.arrived(3000 - 62000, 3000.5);
  const auto age = clock.age(3000 - 62000, 3000.5);
  ASSERT_TRUE(age && age->most);
  EXPECT_NEAR(age->least, 0, 0.1);
  EXPECT_GE(*age->most, 0.5);
  EXPECT_LE(*age->most, 2);
}

}  // namespace
