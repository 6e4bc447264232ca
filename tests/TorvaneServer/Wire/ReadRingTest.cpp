/*
 * Drives a ReadRing of 32 slots, 16384 bytes each, against an in-memory pipe. The ring posts slots
 * and waits through the pipe; the test plays the far side by filling buffers and calling
 * complete(), from a hook run inside wait() or from a second thread. Ring, pipe and test share one
 * RingLock. The caller holds its mutex across read(), so a completing thread has to take that
 * mutex and notify the condition. The deadline arithmetic is tested apart from the ring, with
 * clock values passed in.
 */
#include "TorvaneServer/Wire/ReadRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace torvane::server {
namespace {

// An in-memory bulk-in pipe: records posts; the test completes slots by hand or from a thread.
class MemoryPipe final : public ReadRingPipe {
 public:
  explicit MemoryPipe(RingLock& lock) : lock_(lock), buffers_(ReadRing::depth, std::vector<std::uint8_t>(ReadRing::slotSize)) {}

  void post(std::int64_t slot, std::int64_t count) override {
    if (failPosts) throw LinkError::closed("pipe gone");
    EXPECT_EQ(count, ReadRing::slotSize);
    posts.push_back(slot);
  }
  void wait(std::unique_lock<std::mutex>& held, const std::optional<MonotonicDeadline>& deadline) override {
    waits += 1;
    if (stopped) throw LinkError::closed("pipe shut down");
    // The hook is moved out before it runs, so it fires once and can install its own successor
    // without destroying the closure that is still executing.
    if (onWait) {
      auto action = std::exchange(onWait, nullptr);
      action();
      return;
    }
    // There is no predicate here, so wait() can return with nothing completed and the ring has to
    // look at its slots again.
    if (deadline) {
      lock_.condition.wait_until(held, deadline->wallClock());
    } else {
      lock_.condition.wait(held);
    }
    // Catches a stop set during the sleep; the check at the top catches one set earlier, whose
    // notification this wait would have missed.
    if (stopped) throw LinkError::closed("pipe shut down");
  }
  std::uint8_t* buffer(std::int64_t slot) override { return buffers_[static_cast<std::size_t>(slot)].data(); }

  void fill(std::int64_t slot, std::uint8_t value) { std::memset(buffer(slot), value, ReadRing::slotSize); }

  std::vector<std::int64_t> posts;
  int waits = 0;
  bool failPosts = false;
  bool stopped = false;
  std::function<void()> onWait;

 private:
  RingLock& lock_;
  std::vector<std::vector<std::uint8_t>> buffers_;
};

// Member order matters: pipe and ring refer to the lock, and held comes last so the mutex is
// released before anything it guards is destroyed.
struct Fixture {
  RingLock lock;
  MemoryPipe pipe{lock};
  ReadRing ring{lock, pipe};
  std::unique_lock<std::mutex> held{lock.mutex};
};

TEST(ReadRing, CountZeroPostsNothing) {
  Fixture f;
  std::uint8_t b;
  EXPECT_EQ(f.ring.read(f.held, &b, 0), 0);
  EXPECT_TRUE(f.pipe.posts.empty());
}

TEST(ReadRing, BytesLeaveInPostingOrder) {
  Fixture f;
  f.pipe.fill(0, 0xA0);
  f.pipe.fill(1, 0xB1);
  std::vector<std::uint8_t> out(20000);
  // Slot 1 alone is done: the ring keeps waiting; slot 0 completes on the second wait.
  f.pipe.onWait = [&] {
    f.ring.complete(1, {}, 16384);
    f.pipe.onWait = [&] { f.ring.complete(0, {}, 16384); };
  };
  EXPECT_EQ(f.ring.read(f.held, out.data(), 20000), 20000);
  EXPECT_EQ(f.pipe.waits, 2);
  // A lower bound, so that posting a slot again after it was read out does not break the test;
  // only the first 32 posts have a fixed order.
  ASSERT_GE(f.pipe.posts.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(f.pipe.posts[i], i);
  EXPECT_EQ(out[0], 0xA0);
  EXPECT_EQ(out[16383], 0xA0);
  EXPECT_EQ(out[16384], 0xB1);
  // Two full slots hold 32768 bytes and 20000 are gone, which leaves 12768. No hook is left and
  // nobody would notify, so a read that waited for the full count would hang here.
  EXPECT_EQ(f.ring.read(f.held, out.data(), 20000), 12768);
  EXPECT_EQ(out[12767], 0xB1);
}

TEST(ReadRing, ShortPacketsAndEmptyReads) {
  Fixture f;
  f.pipe.onWait = [&] {
    f.ring.complete(0, {}, 0);      // skipped
    f.ring.complete(1, {}, 16383);  // off the grid
    f.ring.complete(1, {}, 16384);  // a repeated report: ignored
    f.ring.complete(40, {}, 16384); // no such slot: ignored
  };
  std::vector<std::uint8_t> out(100);
  // The second pass has no hook to complete anything, so it passes only if the ring keeps the
  // error and raises it again.
  for (int i = 0; i < 2; ++i) {
    try {
      f.ring.read(f.held, out.data(), 100);
      FAIL();
    } catch (const LinkError& e) {
      EXPECT_EQ(e.kind(), LinkError::Kind::desynced);
      EXPECT_STREQ(e.what(), "a short packet from the zavod: the stream is off the 16 KB grid");
    }
  }
}

TEST(ReadRing, CountsAreClampedAndFailuresStick) {
  Fixture f;
  f.pipe.onWait = [&] {
    f.ring.complete(0, {}, 20000);
    f.ring.complete(1, {}, -1);
    f.ring.complete(2, {LinkError::closed("transfer failed")}, 0);
  };
  std::vector<std::uint8_t> out(40000);
  // Slot 2 has already failed by now, but the bytes ahead of it are delivered first and the error
  // waits its turn.
  EXPECT_EQ(f.ring.read(f.held, out.data(), 16384), 16384);  // 20000 counts as a full slot
  EXPECT_THROW(f.ring.read(f.held, out.data(), 10), LinkError);  // -1 counted as 0, then the failure
  try {
    f.ring.read(f.held, out.data(), 10);
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "transfer failed");
  }
}

TEST(ReadRing, PostFailures) {
  Fixture f;
  f.pipe.failPosts = true;
  std::uint8_t b;
  EXPECT_THROW(f.ring.read(f.held, &b, 1), LinkError);
}

TEST(ReadRing, PassedDeadlineTakesWhatIsReadyThenReturnsZero) {
  Fixture f;
  std::uint8_t b[10];
  // The deadline lies a second in the past: the slots are still posted, but the ring returns zero
  // without waiting and without an error.
  EXPECT_EQ(f.ring.read(f.held, b, 10, MonotonicDeadline(-1)), 0);
  EXPECT_EQ(f.pipe.posts.size(), 32u);
  EXPECT_EQ(f.pipe.waits, 0);
}

TEST(ReadRing, CompletionsFromAnotherThreadAndShutdown) {
  Fixture f;
  f.pipe.fill(0, 7);
  std::thread completer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The main thread owns this mutex, so the lock is granted only once read() sleeps on the
    // condition, which lets go of it.
    std::lock_guard lock(f.lock.mutex);
    f.ring.complete(0, {}, 16384);
    f.lock.condition.notify_all();
  });
  std::vector<std::uint8_t> out(16384);
  EXPECT_EQ(f.ring.read(f.held, out.data(), 16384), 16384);
  EXPECT_EQ(out[100], 7);
  f.held.unlock();
  completer.join();
  f.held.lock();

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(f.lock.mutex);
    f.pipe.stopped = true;
    f.lock.condition.notify_all();
  });
  // Slot 0 is used up and no other slot completes, so this read sleeps until the stop flag is set.
  EXPECT_THROW(f.ring.read(f.held, out.data(), 10), LinkError);
  f.held.unlock();
  stopper.join();
}

TEST(MonotonicDeadline, Arithmetic) {
  // Two seconds from uptime 100 is 102. Reaching 102 exactly counts as passed, and the remaining
  // time stops at zero instead of going negative.
  MonotonicDeadline d(2, 100);
  EXPECT_EQ(d.uptime, 102);
  EXPECT_EQ(d.remaining(101.5), 0.5);
  EXPECT_FALSE(d.passed(101.5));
  EXPECT_TRUE(d.passed(102));
  EXPECT_EQ(d.remaining(103), 0);
  auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  // One second is left at uptime 101, so the wall time is one second ahead of date; at 105 the
  // deadline is over and date itself comes back, not an earlier time.
  EXPECT_EQ(d.wallClock(101, date), date + std::chrono::seconds(1));
  EXPECT_EQ(d.wallClock(105, date), date);
  EXPECT_LT(MonotonicDeadline(1, 5), MonotonicDeadline(2, 5));
}

}  // namespace
}  // namespace torvane::server
