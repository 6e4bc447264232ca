/*
 * Checks how log lines travel from any thread through the one log sink into a stream that a
 * coroutine reads. Each test logs first, finishes the stream and then drains it, so the lines wait
 * in the stream's buffer until they are read. Finishing both ends the reading loop and takes the
 * sink away.
 */
#include "TorvaneServer/Base/LogStream.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/MainLoop.h"
#include "platform/Task.h"

using namespace torvane::server;

namespace {

std::string plain(Log::Level level, const std::string& category, const std::string& message) {
  return Log::name(level) + " " + category + " " + message;
}

// Reads every line until the stream ends.
std::vector<std::string> drain(platform::MainLoop& loop, const LogStream::Lines& lines) {
  std::vector<std::string> got;
  bool ended = false;
  // The coroutine fills locals of `drain`, so the loop below runs until `ended` is set before they
  // are returned.
  platform::Task::spawn([&]() -> platform::Async<void> {
    while (auto line = co_await lines.next()) got.push_back(*line);
    ended = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return ended; }));
  return got;
}

}  // namespace

TEST(LogStream, FormatsServerLinesOnTheLoggingThreadAndEndsAtFinish) {
  platform::MainLoop loop;
  LogStream stream(plain);
  ServerLog server("server");
  ServerLog session("session");
  server.info("listening on 127.0.0.1:5599");
  // Joined at once, which fixes the order of the two lines and puts this one before `finish`.
  std::thread([&] { session.warning("dropping replayed message type=8 seq=3 (last 3)"); }).join();
  server.debug("below the threshold");
  stream.finish();
  server.info("after the end");
  EXPECT_FALSE(Log::sink());
  EXPECT_EQ(drain(loop, stream.lines()),
            (std::vector<std::string>{"INFO server listening on 127.0.0.1:5599",
                                      "WARNING session dropping replayed message type=8 seq=3 (last 3)"}));
}

TEST(LogStream, LaggingConsumerKeepsTheNewestLines) {
  platform::MainLoop loop;
  LogStream stream(plain);
  ServerLog log("server");
  // Nothing reads meanwhile, so three lines more than fit are logged: 0, 1 and 2 are pushed out
  // and 3 becomes the oldest.
  for (std::size_t i = 0; i < LogStream::capacity + 3; ++i) log.info(std::to_string(i));
  stream.finish();
  auto lines = drain(loop, stream.lines());
  ASSERT_EQ(lines.size(), LogStream::capacity);
  EXPECT_EQ(lines.front(), "INFO server 3");
  EXPECT_EQ(lines.back(), "INFO server " + std::to_string(LogStream::capacity + 2));
}

TEST(LogStream, ASecondStreamTakesTheSinkAndFinishingEitherRemovesIt) {
  platform::MainLoop loop;
  LogStream first(plain);
  LogStream second([](Log::Level, const std::string&, const std::string& m) { return "second: " + m; });
  ServerLog("server").info("one");
  // The sink belongs to `second` by now, yet this removes it, so "two" reaches neither stream.
  first.finish();
  EXPECT_FALSE(Log::sink());
  ServerLog("server").info("two");
  second.finish();
  EXPECT_TRUE(drain(loop, first.lines()).empty());
  EXPECT_EQ(drain(loop, second.lines()), (std::vector<std::string>{"second: one"}));
}
