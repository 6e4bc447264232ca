/*
 * Checks coroutine tasks, the main loop, streams and observables. Most tests use a virtual clock,
 * so waits of minutes or hours pass at once: a spawned task waits in the loop until the test runs
 * the loop or advances the clock, and then runs on the test's own thread. Where real threads take
 * part, the test joins them or runs the loop until a condition holds. Some tests end the loop with
 * work pending, to check that suspended coroutines are destroyed and not resumed.
 */
#include "platform/AsyncStream.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Observable.h"
#include "platform/Task.h"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::Async;
using platform::CancellationError;
using platform::Task;

class TaskTest : public ::testing::Test {
 protected:
  platform::MainLoop loop;
  platform::VirtualClock clock;
  platform::ScopedClock scoped{clock};
};

TEST_F(TaskTest, SleepWaitsForVirtualTime) {
  bool woke = false;
  Task::spawn([&]() -> Async<void> {
    co_await platform::sleep(15min);
    woke = true;
  });
  // Spawning only queues the body. This run takes it to its sleep, where its timer is registered;
  // advance later wakes it without a further run of the loop.
  loop.runUntilIdle();
  EXPECT_EQ(clock.pendingTimers(), 1u);
  clock.advance(14min + 59s);
  EXPECT_FALSE(woke);
  clock.advance(1s);
  EXPECT_TRUE(woke);
}

TEST_F(TaskTest, ChainedSleepsFireWithinOneAdvanceInOrder) {
  std::vector<std::string> log;
  auto stamp = [&](const char* what) {
    // The continuous reading of the virtual clock starts at 24 hours, so taking that off gives the
    // seconds since the test began.
    auto s = std::chrono::duration_cast<std::chrono::seconds>(clock.continuous() - 24h).count();
    log.push_back(std::string(what) + "@" + std::to_string(s));
  };
  Task::spawn([&]() -> Async<void> {
    for (int i = 0; i < 3; ++i) {
      co_await platform::sleep(5s);
      stamp("a");
    }
  });
  Task::spawn([&]() -> Async<void> {
    co_await platform::sleep(7s);
    stamp("b");
  });
  // A sleep begun during the advance counts from the moment its task woke and not from the end of
  // the advance. So "a" wakes at 5, 10 and 15, with "b" at 7 in its place between them.
  clock.advance(15s);
  EXPECT_EQ(log, (std::vector<std::string>{"a@5", "b@7", "a@10", "a@15"}));
}

TEST_F(TaskTest, CancelDuringSleepThrowsCancellationAndDropsTheTimer) {
  std::string outcome;
  auto task = Task::spawn([&]() -> Async<void> {
    try {
      co_await platform::sleep(30s);
      outcome = "woke";
    } catch (const CancellationError&) {
      outcome = "cancelled";
    }
  });
  loop.runUntilIdle();
  // cancel only asks. The sleep throws CancellationError on a later turn, so the loop has to run
  // before the outcome is set.
  task.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(outcome, "cancelled");
  EXPECT_TRUE(task.isCancelled());
  EXPECT_TRUE(task.isFinished());
  // The timer is removed, not merely ignored when it fires, so cancelled sleeps do not pile up in
  // the clock.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(1min);
  EXPECT_EQ(outcome, "cancelled");
}

TEST_F(TaskTest, CancelBeforeStartMakesTheFirstAwaitThrow) {
  std::string outcome = "not run";
  auto task = Task::spawn([&]() -> Async<void> {
    outcome = "started";
    try {
      co_await platform::sleep(1s);
      outcome = "woke";
    } catch (const CancellationError&) {
      outcome = "cancelled";
    }
  });
  // The body still starts after an early cancel and sets "started"; the first sleep then throws.
  // Code before the first await therefore runs even in a cancelled task.
  task.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(outcome, "cancelled");
}

TEST_F(TaskTest, CodeAfterCatchingCancellationKeepsRunningSubCoroutines) {
  int cleanups = 0;
  auto cleanup = [&]() -> Async<void> {
    ++cleanups;
    co_return;
  };
  auto task = Task::spawn([&]() -> Async<void> {
    try {
      co_await platform::sleep(1h);
    } catch (const CancellationError&) {
    }
    // Catching the error does not clear the cancelled state. Awaiting a coroutine of one's own
    // still works, so cleanup can be done, while checkCancellation and a new sleep throw again.
    co_await cleanup();
    EXPECT_TRUE(co_await platform::isCancelled());
    EXPECT_THROW(co_await platform::checkCancellation(), CancellationError);
    EXPECT_THROW(co_await platform::sleep(1s), CancellationError);
  });
  loop.runUntilIdle();
  task.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(task.isFinished());
}

TEST_F(TaskTest, DroppingTheHandleDoesNotCancel) {
  bool woke = false;
  {
    auto task = Task::spawn([&]() -> Async<void> {
      co_await platform::sleep(1s);
      woke = true;
    });
  }
  // The task has not begun yet. advance first runs it up to its sleep and then moves the time;
  // otherwise the second would be over before the timer existed.
  clock.advance(1s);
  EXPECT_TRUE(woke);
}

TEST_F(TaskTest, EscapingErrorsEndTheTaskWithoutTouchingTheLoop) {
  auto task = Task::spawn([]() -> Async<void> {
    throw std::runtime_error("boom");
    // Never reached, but its presence makes the lambda a coroutine. Without it the error would be
    // thrown by the call itself and not from within the task.
    co_return;
  });
  bool after = false;
  loop.post([&] { after = true; });
  loop.runUntilIdle();
  EXPECT_TRUE(task.isFinished());
  EXPECT_TRUE(after);
}

TEST_F(TaskTest, JoinWaitsForTheEnd) {
  std::vector<int> order;
  auto worker = Task::spawn([&]() -> Async<void> {
    co_await platform::sleep(2s);
    order.push_back(1);
  });
  // The handle is captured by value, since a Task is a handle to shared state: joining through the
  // copy waits for the same task.
  Task::spawn([&, worker]() -> Async<void> {
    co_await worker.join();
    order.push_back(2);
  });
  clock.advance(2s);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(TaskTest, OffloadRunsOnAWorkerAndResumesOnTheMainThread) {
  auto mainThread = std::this_thread::get_id();
  std::thread::id workerThread, resumedThread;
  int result = 0;
  bool rethrown = false;
  Task::spawn([&]() -> Async<void> {
    result = co_await platform::offload([&] {
      workerThread = std::this_thread::get_id();
      return 42;
    });
    resumedThread = std::this_thread::get_id();
    try {
      // An error on the worker is carried back and thrown again at the co_await, so the coroutine
      // can catch it like a local one.
      co_await platform::offload([]() -> void { throw std::runtime_error("from worker"); });
    } catch (const std::runtime_error& e) {
      rethrown = std::string(e.what()) == "from worker";
    }
  });
  // The worker is a real thread, so the loop must wait for it. rethrown is set last, so the other
  // results are in place by then.
  ASSERT_TRUE(loop.runUntil([&] { return rethrown; }));
  EXPECT_EQ(result, 42);
  EXPECT_NE(workerThread, mainThread);
  EXPECT_EQ(resumedThread, mainThread);
}

// Lets a blocked worker job go on when its loop is being destroyed. Made after the job started,
// so it is shut down before the loop's other services. A context may shut its services down more
// than once (the loop does so before destroying it), as asio's own thread pool does.
struct ReleaseOnShutdown : boost::asio::execution_context::service {
  static inline boost::asio::execution_context::id id;
  explicit ReleaseOnShutdown(boost::asio::execution_context& owner) : service(owner) {}
  void shutdown() override {
    // The pointer is cleared before the promise is set, so a second shutdown finds null. Setting a
    // promise twice would throw.
    if (release != nullptr) std::exchange(release, nullptr)->set_value();
  }
  std::promise<void>* release = nullptr;
};

TEST(TaskLifetime, ALoopDestroyedWhileAJobRunsWaitsForTheJobAndDropsItsCompletion) {
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  bool resumed = false;
  bool frameDestroyed = false;
  {
    platform::MainLoop loop;
    Task::spawn([&]() -> Async<void> {
      // The guard lives in the coroutine's frame. Its destructor shows that the frame was
      // destroyed, although the code after the co_await never ran.
      struct Guard {
        bool& destroyed;
        ~Guard() { destroyed = true; }
      } guard{frameDestroyed};
      co_await platform::offload([&] {
        started.set_value();
        released.wait();
      });
      resumed = true;
    });
    loop.runUntilIdle();
    started.get_future().wait();
    // Without this the test would hang: the loop waits for the job, and the job waits for release.
    // Waiting for started first makes sure that the job is running when the service is created.
    boost::asio::use_service<ReleaseOnShutdown>(loop.context()).release = &release;
  }  // the job posts its completion while the loop is being destroyed
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(frameDestroyed);
}

TEST(TaskLifetime, ARemotePostAfterTheLoopIsGoneIsDropped) {
  std::shared_ptr<platform::MainLoop::Remote> remote;
  {
    platform::MainLoop loop;
    remote = loop.remote();
    bool ran = false;
    std::thread([&] { remote->post([&] { ran = true; }); }).join();
    loop.runUntilIdle();
    EXPECT_TRUE(ran);
  }
  // The closure holds a copy of this pointer. A count of 1 afterwards proves that the closure was
  // destroyed and not kept in some queue.
  auto dropped = std::make_shared<int>(0);
  std::thread([&] { remote->post([dropped] {}); }).join();
  EXPECT_EQ(dropped.use_count(), 1);
}

TEST_F(TaskTest, PostFromAnotherThreadRunsOnTheLoop) {
  std::atomic<bool> ran{false};
  std::thread::id where;
  std::thread other([&] { loop.post([&] {
    where = std::this_thread::get_id();
    ran = true;
  }); });
  // The other thread has ended before the loop runs, so the callback can only run on the test's
  // thread.
  other.join();
  ASSERT_TRUE(loop.runUntil([&] { return ran.load(); }));
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(TaskTest, StreamDeliversInOrderAcrossThreadsThenEnds) {
  platform::AsyncStream<int> stream;
  std::vector<int> received;
  bool ended = false;
  Task::spawn([&]() -> Async<void> {
    while (auto value = co_await stream.next()) received.push_back(*value);
    ended = true;
  });
  loop.runUntilIdle();
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i) stream.yield(i);
    stream.finish();
  });
  // The producer is done before the loop goes on, so the stream has to hold the 2000 values.
  // finish comes after them: the consumer gets them all before the end, and a later yield returns
  // false.
  producer.join();
  ASSERT_TRUE(loop.runUntil([&] { return ended; }));
  ASSERT_EQ(received.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(received[i], i);
  EXPECT_FALSE(stream.yield(1));
}

TEST_F(TaskTest, CancellingAStreamConsumerStopsItsWait) {
  platform::AsyncStream<int> stream;
  std::string outcome;
  auto task = Task::spawn([&]() -> Async<void> {
    try {
      co_await stream.next();
      outcome = "value";
    } catch (const CancellationError&) {
      outcome = "cancelled";
    }
  });
  loop.runUntilIdle();
  task.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(outcome, "cancelled");
  // A later consumer still gets the values.
  stream.yield(7);
  int got = 0;
  Task::spawn([&]() -> Async<void> { got = *co_await stream.next(); });
  loop.runUntilIdle();
  EXPECT_EQ(got, 7);
}

struct Counter : platform::Observable {
  int value = 0;
};

TEST(Observable, NotifiesOnChangeOnlyAndSurvivesUnregisterDuringDispatch) {
  Counter counter;
  int first = 0, second = 0;
  platform::Observable::Token secondToken = 0;
  counter.observe([&] {
    ++first;
    counter.unobserve(secondToken);
  });
  // The first callback refers to secondToken by reference, so it sees the value assigned here,
  // after it was registered.
  secondToken = counter.observe([&] { ++second; });
  // Setting the value it already has, 0, notifies nobody.
  counter.set(counter.value, 0);
  EXPECT_EQ(first, 0);
  counter.set(counter.value, 3);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);  // removed by the first callback before its turn
  int global = 0;
  auto token = platform::Observable::observeAll([&] { ++global; });
  // changed() notifies without comparing values. The first callback runs again and removes a token
  // that is already gone, which has to be harmless.
  counter.changed();
  platform::Observable::unobserveAll(token);
  counter.changed();
  EXPECT_EQ(global, 1);
}

}  // namespace

// A loop that ends with work pending destroys the suspended coroutines it holds, whose locals
// may still cancel tasks as they go (a feed whose owner stops it): the loop takes those last posts
// while it is being destroyed, and runs nothing more.
TEST(MainLoopEnd, CoroutinesDestroyedWithTheLoopMayStillCancelTasks) {
  bool resumed = false;
  {
    platform::MainLoop loop;
    // Its next turn, too, waits in the queue when the loop goes: it is destroyed unfinished.
    Task feed = Task::spawn([]() -> Async<void> {
      // Each turn posts the next one, so this task always has one waiting in the loop and never
      // ends by itself.
      for (;;) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    });
    struct StopsTheFeed {
      Task task;
      // Runs when the coroutine's frame is destroyed, which here happens during the loop's own
      // destruction, so cancel reaches a loop that is already going away.
      ~StopsTheFeed() { task.cancel(); }
    };
    // The task and the flag are passed as parameters, which are kept in the coroutine's frame.
    // Captures would be lost, as the lambda is gone at the end of this statement, before the body
    // starts.
    Task::spawn([](Task feed, bool& resumed) -> Async<void> {
      StopsTheFeed stop{feed};
      // Its next turn waits in the loop's queue when the loop goes.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      resumed = true;
    }(feed, resumed));
    // Turns are counted because the feed posts without end, so running the loop until it is idle
    // would never return.
    for (int turn = 0; turn < 2; ++turn) loop.context().run_one();  // each has started and yielded once
  }
  EXPECT_FALSE(resumed);
}
