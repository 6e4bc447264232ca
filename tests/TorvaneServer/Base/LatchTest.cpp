/*
 * Checks that a plain thread can run a coroutine through `blocking` and get its value, its
 * exception or, after a time limit, nothing, while the test's thread drives the main loop and
 * joins the plain thread before reading its results.
 */
#include "TorvaneServer/Base/Latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/AsyncStream.h"

using namespace torvane::server;

namespace {
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace

TEST(Blocking, PassesValueAndErrorToAPlainThread) {
  platform::MainLoop loop;
  std::atomic<bool> finished{false};
  int value = 0;
  std::string error;
  std::thread plain([&] {
    value = blocking<int>([]() -> platform::Async<int> { co_return 42; });
    try {
      blocking<void>([]() -> platform::Async<void> {
        throw Refused("the model is gone");
        // Not reached, but a co_return in the body is what makes this lambda a coroutine, so the
        // throw travels through the Async.
        co_return;
      });
    } catch (const Refused& e) {
      error = e.what();
    }
    finished = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return finished.load(); }));
  plain.join();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(error, "the model is gone");
}

TEST(Blocking, TimeoutGivesNothingAndTheLateResultIsDropped) {
  platform::MainLoop loop;
  platform::AsyncStream<int> gate;
  std::atomic<bool> finished{false};
  std::atomic<bool> operationEnded{false};
  // Starts at 7 so that the nullopt found later must come from the call that timed out.
  std::optional<int> result = 7;
  std::thread plain([&] {
    result = blocking<int>(0.05, [&]() -> platform::Async<int> {
      auto v = co_await gate.next();
      operationEnded = true;
      co_return v.value_or(0);
    });
    finished = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return finished.load(); }));
  plain.join();
  EXPECT_EQ(result, std::nullopt);
  // The coroutine outlives the time limit and refers to locals here, so it is let go and run to
  // its end before they are destroyed.
  gate.yield(1);
  EXPECT_TRUE(loop.runUntil([&] { return operationEnded.load(); }));
}
