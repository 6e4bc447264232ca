/*
 * Checks the server log and the small threading helpers beside it. A line at or above the
 * threshold goes to the shared ring, to the sink and to the system log, and the tests read all
 * three back. The sink, the threshold and the ring are shared by the whole process, so a capture
 * object resets the first two and the ring is judged by its change in total or its last line.
 * Repeated lines are followed through the same sink.
 */
#include "TorvaneServer/Base/ServerLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "TorvaneLog/LogRing.h"
#include "TorvaneServer/Base/Latch.h"

using namespace torvane::server;
using torvane::log::LogRing;

namespace {

// Holds the sink for one test. The sink keeps `this`, so the destructor must remove it before
// `calls` is gone; it also puts back the info threshold, which a test may have raised.
struct SinkCapture {
  std::vector<std::tuple<Log::Level, std::string, std::string>> calls;
  SinkCapture() {
    Log::setSink([this](Log::Level l, const std::string& c, const std::string& m) {
      calls.emplace_back(l, c, m);
    });
  }
  ~SinkCapture() {
    Log::setSink(nullptr);
    Log::setThreshold(Log::Level::info);
  }
};

std::string lastRingLine() {
  auto lines = LogRing::shared().lines();
  // Cuts the first 24 characters, so that what is left starts with the level. An empty ring gives
  // an empty string, and a line shorter than 24 would make substr throw.
  return lines.empty() ? "" : lines.back().substr(24);
}

}  // namespace

TEST(ServerLog, LevelsRoundTripByExactRawText) {
  EXPECT_EQ(Log::fromRaw("warning"), Log::Level::warning);
  EXPECT_EQ(Log::fromRaw("Warning"), std::nullopt);
  EXPECT_EQ(Log::name(Log::Level::debug), "DEBUG");
  EXPECT_LT(Log::Level::info, Log::Level::error);
}

TEST(ServerLog, ReachesRingAndSinkAboveThreshold) {
  SinkCapture capture;
  platform::LogCapture system;
  ServerLog log("server");
  const auto before = LogRing::shared().total();
  log.debug("hidden");
  EXPECT_EQ(LogRing::shared().total(), before);
  EXPECT_TRUE(capture.calls.empty());
  EXPECT_TRUE(system.entries().empty());

  // An empty message is still a line: the ring entry ends after the colon and space.
  log.info("");
  EXPECT_EQ(lastRingLine(), "INFO torvane.server: ");
  ASSERT_EQ(capture.calls.size(), 1u);
  EXPECT_EQ(capture.calls[0], std::make_tuple(Log::Level::info, std::string("server"), std::string()));

  // Each level keeps its own in the system log too: a warning reads as one there.
  ServerLog("session").warning("two\nlines");
  EXPECT_EQ(lastRingLine(), "WARNING torvane.session: two\nlines");
  ASSERT_FALSE(system.entries().empty());
  EXPECT_EQ(system.entries().back().category, "session");
  EXPECT_EQ(system.entries().back().level, platform::LogLevel::warning);
  ServerLog("session").error("wrong");
  EXPECT_EQ(system.entries().back().level, platform::LogLevel::error);

  Log::setThreshold(Log::Level::error);
  const auto mid = LogRing::shared().total();
  log.warning("dropped");
  EXPECT_EQ(LogRing::shared().total(), mid);
  log.error("kept");
  EXPECT_EQ(lastRingLine(), "ERROR torvane.server: kept");
}

// A line is written once for its key and its repeats counted, through the log that wrote it,
// until the count is due; a line the map has no room for makes room by writing the oldest's.
TEST(RepeatedLines, ALineIsWrittenOncePerKeyAndItsRepeatsCounted) {
  SinkCapture capture;
  // With an hour's interval no count falls due during the test, so counts come out through `flush`
  // or when room is made.
  RepeatedLines repeats(std::chrono::hours(1));
  const ServerLog session("session"), server("server");
  repeats.write(session, Log::Level::error, "dezove/1", "bad_upload: disk full");
  // This one call stands for 3 repeats, which is why the count below is 3 and not 1.
  repeats.write(session, Log::Level::error, "dezove/1", "bad_upload: disk full", 3);
  repeats.write(session, Log::Level::error, "dezove/2", "bad_upload: disk full");  // another zavod
  repeats.write(server, Log::Level::warning, "dezove/1", "another line");
  repeats.flushDue();  // nothing is due within the hour
  // Three first writes: the same key with another text and log is a line of its own. Just one of
  // them has repeats, so `flush` adds a single call.
  ASSERT_EQ(capture.calls.size(), 3u);
  repeats.flush();
  ASSERT_EQ(capture.calls.size(), 4u);
  EXPECT_EQ(capture.calls.back(),
            std::make_tuple(Log::Level::error, std::string("session"), std::string("the same again 3 times: bad_upload: disk full")));

  capture.calls.clear();
  // One key more than fits, each written twice. The first `capacity` keys fill calls 0 to capacity
  // - 1; the last key pushes out key 0, whose count lands at index `capacity`, ahead of the new
  // line. That makes capacity + 2 calls.
  for (std::size_t i = 0; i <= RepeatedLines::capacity; ++i) {
    repeats.write(server, Log::Level::info, std::to_string(i), "line");
    repeats.write(server, Log::Level::info, std::to_string(i), "line");
  }
  ASSERT_EQ(capture.calls.size(), RepeatedLines::capacity + 2);
  EXPECT_EQ(std::get<2>(capture.calls[RepeatedLines::capacity]), "the same again 1 time: line") << "the oldest made room";
}

TEST(Latch, ReleaseWakesEveryWaiterAndStays) {
  Latch latch;
  std::atomic<int> woken{0};
  std::thread a([&] { latch.wait(); ++woken; });
  std::thread b([&] { latch.wait(); ++woken; });
  // The threads may reach `wait` before or after this; both orders must let them through, and a
  // second release changes nothing.
  latch.release();
  latch.release();
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
  latch.wait();
  EXPECT_TRUE(latch.isReleased());
}

TEST(Locked, FailingBodyLeavesLockFree) {
  Locked<int> value(1);
  // The write made before the throw stays, so 5 is read back: the lock is given up but the value
  // is not rolled back.
  EXPECT_THROW(value.withLock([](int& v) -> int { v = 5; throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(value.value(), 5);
  value.setValue(7);
  EXPECT_EQ(value.withLock([](int& v) { return ++v; }), 8);
}
