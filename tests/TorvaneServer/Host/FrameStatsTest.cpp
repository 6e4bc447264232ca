/*
 * Checks the per-frame timing summaries: how recorded microsecond figures become rounded
 * milliseconds, rates and counts over a window. The tests feed record() with total, GPU, a third
 * stage and send time, then ask summary() for a window in seconds plus a frame count that is
 * passed straight through. Time comes from a clock function handed to the constructor, so no test
 * waits for a window to pass.
 */
#include "TorvaneServer/Host/FrameStats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace torvane::server {
namespace {

// Frame statistics on a clock the test moves.
struct Clocked {
  // The lambda holds `this`, so a copy of a Clocked would still read the clock of the object it
  // was copied from.
  double now = 100;
  FrameStats stats{[this] { return now; }};
};

TEST(FrameStats, NothingInTheWindowGivesNothing) {
  Clocked c;
  EXPECT_EQ(c.stats.summary(1, 0), std::nullopt);
  c.stats.record(1000, 500, 100, 10);
  // The frame is now 1.5 s old: outside a 1 s window, inside a 2 s one.
  c.now += 1.5;
  EXPECT_EQ(c.stats.summary(1, 7), std::nullopt);
  EXPECT_TRUE(c.stats.summary(2, 7));
}

TEST(FrameStats, OneFrameInAOneSecondWindow) {
  Clocked c;
  c.stats.record(12345, 8000, 1000, 500);
  auto event = c.stats.summary(1, 42);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->frames, 42);
  EXPECT_EQ(event->fps, 1.0);
  // Served time is total plus send: 12345 + 500 = 12845 µs, shown as 12.85 ms.
  EXPECT_EQ(event->servedMs, (StatsEvent::Total{12.85, 12.85, 12.85}));
  // The double nearest 12.345 lies just above it.
  EXPECT_EQ(event->totalMs, (StatsEvent::Total{12.35, 12.35, 12.35}));
  // The third figure is what the total leaves after the other two: 12345 − 8000 − 1000 = 3345 µs.
  EXPECT_EQ(event->stagesMs, (StatsEvent::Stages{1.0, 8.0, 3.35, 0.5}));
  EXPECT_EQ(event->gpuMs, StatsEvent::Mean{8.0});
  EXPECT_EQ(event->slow, 0);
  EXPECT_EQ(event->windowS, 1.0);
}

TEST(FrameStats, ASampleExactlyAtTheCutoffIsInside) {
  Clocked c;
  // Halves are exact in binary, so 12.5 − 2 is precisely 10.5 and the test really meets the
  // boundary.
  c.now = 10.5;
  c.stats.record(1000, 0, 0, 0);
  c.now = 12.5;
  auto event = c.stats.summary(2, 0);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->fps, 0.5);
}

TEST(FrameStats, SlowMeansOverSixtyMilliseconds) {
  Clocked c;
  for (std::uint32_t total : {59999u, 60000u, 60001u, 4294967295u}) c.stats.record(total, 0, 0, 0);
  auto event = c.stats.summary(1, 0);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->slow, 2);
  // Served time sums total and send without wrapping.
  c.stats.record(4294967295u, 0, 0, 4294967295u);
  EXPECT_EQ(c.stats.summary(1, 0)->servedMs.max, 8589934.59);
}

TEST(FrameStats, OtherNeverGoesBelowZero) {
  Clocked c;
  // 1000 − 900 − 300 would be −200 µs.
  c.stats.record(1000, 900, 300, 0);
  EXPECT_EQ(c.stats.summary(1, 0)->stagesMs.other, 0.0);
}

TEST(FrameStats, NinetyNinthPercentileIsAnOrderStatistic) {
  struct Case {
    std::uint32_t count;
    double p99;
  };
  // Totals 1, 2, ... count milliseconds recorded in reverse: index trunc(0.99 × (count − 1)).
  for (Case c : {Case{1, 1.0}, Case{10, 9.0}, Case{100, 99.0}, Case{201, 199.0}}) {
    Clocked clocked;
    // Descending order catches a lookup without sorting: for ten frames index 8 must give 9 ms,
    // where the unsorted list holds 2.
    for (std::uint32_t i = c.count; i >= 1; --i) clocked.stats.record(i * 1000, 0, 0, 0);
    auto event = clocked.stats.summary(1, 0);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->totalMs->p99, c.p99) << c.count;
    EXPECT_EQ(event->totalMs->max, static_cast<double>(c.count)) << c.count;
  }
}

TEST(FrameStats, KeepsTheNewestTwoThousandOnceAQuarterMoreGathered) {
  Clocked c;
  for (std::uint32_t i = 1; i <= 2500; ++i) c.stats.record(i, 0, 0, 0);
  EXPECT_EQ(c.stats.summary(1, 0)->fps, 2500.0);
  c.stats.record(2501, 0, 0, 0);
  auto event = c.stats.summary(1, 0);
  EXPECT_EQ(event->fps, 2000.0);
  // The newest 2000: totals 502 to 2501 microseconds.
  EXPECT_EQ(event->totalMs->max, 2.5);
  EXPECT_EQ(event->totalMs->mean, round2((502.0 + 2501.0) / 2 / 1000));
}

TEST(FrameStats, WindowIsRoundedToOneDecimalWithTiesToEven) {
  struct Case {
    double window, shown;
  };
  // 0.25 is an exact tie and goes to the even 0.2. The double nearest 0.35 lies just below it, so
  // 0.3 is plain rounding.
  for (Case c : {Case{0.25, 0.2}, Case{10, 10.0}, Case{1.04, 1.0}, Case{0.35, 0.3}}) {
    Clocked clocked;
    clocked.stats.record(1000, 0, 0, 0);
    EXPECT_EQ(clocked.stats.summary(c.window, 0)->windowS, c.shown) << c.window;
  }
}

TEST(FrameStats, RecordsFromSeveralThreadsAreAllKept) {
  // 4 × 400 = 1600 frames stay below the 2000 that trimming keeps, so a lower count means a lost
  // record.
  std::atomic<double> now{5};
  FrameStats stats([&] { return now.load(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) stats.record(1000, 0, 0, 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stats.summary(1, 0)->fps, 1600.0);
}

}  // namespace
}  // namespace torvane::server
